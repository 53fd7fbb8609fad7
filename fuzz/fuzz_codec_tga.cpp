// Fuzz target of the Targa reader: the input is opened as a memory block
// with limits of about one megapixel; a block it opens is decoded into
// ARGB32 and into one other layout chosen by the last input byte (bottom-up
// through a negative stride when its bit 3 is set).  Every check is made
// when the file is opened, so both decodes must succeed; RGBA32 must be the
// ARGB32 pixels reordered, and a frame without alpha must be opaque.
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
const int kLayoutBytes[] = {1, 2, 3, 4, 2};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    volatile uint32_t sink = 0;
    Limits limits;
    limits.maxWidth = 4096;
    limits.maxHeight = 4096;
    limits.maxPixels = 1u << 20;
    // Other formats have targets of their own.
    if (Bitmap::Sniff(data, size) != RawFormat::TGA)
        return 0;
    Status status;
    auto bitmap = Bitmap::FromMemory(data, size, &status, limits);
    if (!bitmap)
    {
        if (status == Status::Ok)
            std::abort();
        return 0;
    }
    const FrameInfo info = bitmap->GetFrameInfo();
    if (info.width == 0 || info.height == 0 || uint64_t(info.width) * info.height > limits.maxPixels)
        std::abort(); // the limits were not applied
    const size_t w = info.width, h = info.height;
    std::vector<uint8_t> argb(w * h * 4);
    if (bitmap->Decode(Layout::ARGB32, argb.data(), ptrdiff_t(w * 4)) != Status::Ok)
        std::abort();
    for (size_t i = 0; i < w * h && !info.hasAlpha; ++i)
        if (argb[4 * i + 3] != 255)
            std::abort();
    sink = sink + Sum(argb);

    const uint8_t choice = data[size - 1];
    const unsigned k = choice % 5;
    const size_t rowBytes = w * size_t(kLayoutBytes[k]);
    std::vector<uint8_t> other(rowBytes * h);
    const Status s = (choice & 8) ? bitmap->Decode(kLayouts[k], other.data() + (h - 1) * rowBytes, -ptrdiff_t(rowBytes))
                                  : bitmap->Decode(kLayouts[k], other.data(), ptrdiff_t(rowBytes));
    if (kLayouts[k] == Layout::Gray16 ? s != Status::InvalidArgument : s != Status::Ok)
        std::abort();
    if (kLayouts[k] == Layout::RGBA32)
        for (size_t y = 0; y < h; ++y)
        {
            const uint8_t *row = other.data() + ((choice & 8) ? h - 1 - y : y) * rowBytes;
            for (size_t x = 0; x < w; ++x)
            {
                const uint8_t *a = &argb[4 * (y * w + x)], *r = row + 4 * x;
                if (r[0] != a[2] || r[1] != a[1] || r[2] != a[0] || r[3] != a[3])
                    std::abort();
            }
        }
    sink = sink + Sum(other) + uint32_t(info.palette.size());
    (void)sink;
    return 0;
}
