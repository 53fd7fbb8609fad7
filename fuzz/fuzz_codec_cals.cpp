// Fuzz target of the CALS type 1 reader (text header, Group 4 through
// libtiff, orientation) of the codec layer (see FuzzCodecFrames.h).
#include "FuzzCodecFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return zynfuzz::FuzzOneFormat(zyncodec::RawFormat::CALS, data, size);
}
