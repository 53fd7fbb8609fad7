// Fuzz target of the PCX reader and of DCX files (pages as frames) of the
// codec layer (see FuzzCodecFrames.h).
#include "FuzzCodecFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const zyncodec::RawFormat format = zyncodec::Bitmap::Sniff(data, size);
    return zynfuzz::FuzzOneFormat(format == zyncodec::RawFormat::DCX ? format : zyncodec::RawFormat::PCX, data, size);
}
