// Fuzz target of the PNG reader: the input is opened as a memory block with
// limits of about one megapixel, decoded into ARGB32 and into one more
// layout chosen by the last byte, and its profile and EXIF block are read.
// A picture that decodes (up to a quarter megapixel) is written again as RGBA and must read back with
// the same pixels.  Every output byte is summed.
#include "ZYNPlatformCodecs.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace zyncodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    volatile uint32_t sink = 0;
    // Other formats belong to their own targets (and keep other promises).
    if (Bitmap::Sniff(data, size) != RawFormat::PNG)
        return 0;
    Limits limits;
    limits.maxWidth = 4096;
    limits.maxHeight = 4096;
    limits.maxPixels = uint64_t(1) << 20;
    Status status;
    auto bitmap = Bitmap::FromMemory(data, size, &status, limits);
    if (!bitmap)
        return 0;
    static const Layout kOther[] = {Layout::Gray8, Layout::GrayAlpha8, Layout::RGB24, Layout::RGBA32, Layout::Gray16};
    const Layout other = kOther[data[size - 1] % 5];
    for (uint8_t b : bitmap->GetIccProfile())
        sink = sink + b;
    for (uint8_t b : bitmap->GetExifBlock())
        sink = sink + b;
    const FrameInfo &info = bitmap->GetFrameInfo();
    const size_t pixels = size_t(info.width) * info.height;
    if (pixels == 0 || pixels > limits.maxPixels)
        std::abort();
    std::vector<uint8_t> argb(pixels * 4), more(pixels * 4);
    const bool decoded = bitmap->Decode(Layout::ARGB32, argb.data(), ptrdiff_t(info.width) * 4) == Status::Ok;
    const Status s2 = bitmap->Decode(other, more.data(), ptrdiff_t(info.width) * 4);
    if (other == Layout::Gray16 && info.pixelFormat != PixelFormat::Gray16 && s2 != Status::InvalidArgument)
        std::abort();
    for (size_t i = 0; i < argb.size(); i += 7)
        sink = sink + argb[i] + more[i];
    if (!decoded || pixels > (size_t(1) << 18))
        return 0;

    EncodeSource source;
    source.width = info.width;
    source.height = info.height;
    source.pixelFormat = PixelFormat::ARGB32; // B, G, R, A bytes: ARGB32 in host order
    source.top = argb.data();
    source.stride = ptrdiff_t(info.width) * 4;
    std::vector<uint8_t> file;
    if (Encode("image/png", source, EncodeOptions(), file) != Status::Ok)
        std::abort();
    auto again = Bitmap::FromMemory(file.data(), file.size(), &status, limits);
    if (!again)
        std::abort();
    std::vector<uint8_t> back(argb.size());
    if (again->Decode(Layout::ARGB32, back.data(), source.stride) != Status::Ok || back != argb)
        std::abort();
    (void)sink;
    return 0;
}
