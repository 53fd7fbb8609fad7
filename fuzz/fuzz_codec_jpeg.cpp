// Fuzz target of the JPEG reader of the codec layer (see FuzzCodecFrames.h).
#include "FuzzCodecFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return zynfuzz::FuzzOneFormat(zyncodec::RawFormat::JPEG, data, size);
}
