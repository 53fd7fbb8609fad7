// Fuzz target of the TIFF reader (pages) of the codec layer (see FuzzCodecFrames.h).
#include "FuzzCodecFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return zynfuzz::FuzzOneFormat(zyncodec::RawFormat::TIFF, data, size);
}
