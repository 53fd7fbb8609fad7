// Fuzz target of the BMP reader: the input is opened as a memory block with
// limits of about one megapixel, every frame is decoded into ARGB32 and into
// one other layout chosen by the last input byte, and the ICC and EXIF
// blocks are read.  The two decodes must agree, and a decoded picture
// written again as a 32-bit BMP must read back with the same pixels.
#include "ZYNPlatformCodecs.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace zyncodec;

namespace
{
uint32_t Sum(const std::vector<uint8_t> &bytes)
{
    uint32_t sum = 0;
    for (uint8_t b : bytes)
        sum = sum * 31 + b;
    return sum;
}

const Layout kLayouts[] = {Layout::Gray8, Layout::GrayAlpha8, Layout::RGB24, Layout::RGBA32, Layout::Gray16};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    volatile uint32_t sink = 0;
    Limits limits;
    limits.maxWidth = 4096;
    limits.maxHeight = 4096;
    limits.maxPixels = 1u << 20;
    // Other formats have targets of their own.
    if (Bitmap::Sniff(data, size) != RawFormat::BMP)
        return 0;
    Status status;
    auto bitmap = Bitmap::FromMemory(data, size, &status, limits);
    if (!bitmap)
    {
        if (status == Status::Ok)
            std::abort();
        return 0;
    }
    const Layout other = kLayouts[size ? data[size - 1] % 5 : 0];
    for (unsigned frame = 0; frame < bitmap->GetFrameCount(FrameDimension::Page); ++frame)
    {
        if (bitmap->SelectActiveFrame(FrameDimension::Page, frame) != Status::Ok)
            continue;
        const FrameInfo info = bitmap->GetFrameInfo();
        if (info.width == 0 || info.height == 0 || uint64_t(info.width) * info.height > limits.maxPixels)
            std::abort();
        std::vector<uint8_t> argb(size_t(info.width) * info.height * 4);
        if (bitmap->Decode(Layout::ARGB32, argb.data(), ptrdiff_t(info.width) * 4) != Status::Ok)
            std::abort(); // every check is made when the file is opened
        sink = sink + Sum(argb);

        std::vector<uint8_t> pixels(size_t(info.width) * info.height * 4);
        const Status s = bitmap->Decode(other, pixels.data(), ptrdiff_t(info.width) * 4);
        if (s != Status::Ok && !(other == Layout::Gray16 && s == Status::InvalidArgument))
            std::abort();
        if (other == Layout::RGBA32)
            for (size_t i = 0; i < argb.size(); i += 4)
                if (pixels[i] != argb[i + 2] || pixels[i + 1] != argb[i + 1] || pixels[i + 2] != argb[i] ||
                    pixels[i + 3] != argb[i + 3])
                    std::abort();
        sink = sink + Sum(pixels);

        // Written again with alpha and read back: the same pixels.
        EncodeSource source;
        source.width = info.width;
        source.height = info.height;
        source.pixelFormat = PixelFormat::ARGB32;
        source.top = argb.data();
        source.stride = ptrdiff_t(info.width) * 4;
        source.dpiX = info.dpiX;
        source.dpiY = info.dpiY;
        std::vector<uint8_t> file;
        if (Encode("image/bmp", source, EncodeOptions(), file) != Status::Ok)
            std::abort();
        auto again = Bitmap::FromMemory(file.data(), file.size(), &status, limits);
        if (!again)
            std::abort();
        std::vector<uint8_t> back(argb.size());
        if (again->Decode(Layout::ARGB32, back.data(), ptrdiff_t(info.width) * 4) != Status::Ok || back != argb)
            std::abort();
    }
    sink = sink + Sum(bitmap->GetIccProfile()) + Sum(bitmap->GetExifBlock());
    (void)sink;
    return 0;
}
