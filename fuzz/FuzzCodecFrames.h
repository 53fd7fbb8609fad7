// What the frame-walking codec fuzz targets share: the input is opened as a
// memory block (pictures capped around one megapixel) when it is of the
// target's format, every frame along pages and time (at most 64 of each) is
// decoded into ARGB32 and into one more layout chosen by the last input byte
// (bottom-up through a negative stride when its bit 3 is set), and the ICC
// profile and EXIF block are read.  Every output byte is summed so that
// nothing is optimised away.
#pragma once

#include "ZYNPlatformCodecs.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace zynfuzz
{
constexpr unsigned kMaxFramesWalked = 64;

const zyncodec::Layout kOtherLayouts[] = {zyncodec::Layout::Gray16, zyncodec::Layout::Gray8,
                                          zyncodec::Layout::GrayAlpha8, zyncodec::Layout::RGB24,
                                          zyncodec::Layout::RGBA32};
const int kLayoutBytes[] = {2, 1, 2, 3, 4};

inline uint32_t Sum(const std::vector<uint8_t> &bytes)
{
    uint32_t s = 0;
    for (uint8_t b : bytes)
        s = s * 31u + b;
    return s;
}

inline uint32_t WalkFrames(zyncodec::Bitmap &bitmap, zyncodec::FrameDimension dimension, uint8_t choice)
{
    uint32_t sum = 0;
    const unsigned frames = bitmap.GetFrameCount(dimension);
    for (unsigned i = 0; i < frames && i < kMaxFramesWalked; ++i)
    {
        if (bitmap.SelectActiveFrame(dimension, i) != zyncodec::Status::Ok)
            continue;
        const zyncodec::FrameInfo &info = bitmap.GetFrameInfo();
        if (info.width == 0 || info.height == 0 || uint64_t(info.width) * info.height > (1u << 20))
            std::abort(); // the limits were not applied
        const size_t w = info.width, h = info.height;
        std::vector<uint8_t> argb(w * h * 4);
        bitmap.Decode(zyncodec::Layout::ARGB32, argb.data(), ptrdiff_t(w * 4));
        sum += Sum(argb);
        const unsigned k = choice % 5;
        const size_t rowBytes = w * size_t(kLayoutBytes[k]);
        std::vector<uint8_t> other(rowBytes * h);
        // Bit 3 of the choice hands the rows over bottom-up, through a negative stride.
        if (choice & 8)
            bitmap.Decode(kOtherLayouts[k], other.data() + (h - 1) * rowBytes, -ptrdiff_t(rowBytes));
        else
            bitmap.Decode(kOtherLayouts[k], other.data(), ptrdiff_t(rowBytes));
        sum += Sum(other) + uint32_t(info.palette.size());
    }
    return sum;
}
inline int FuzzOneFormat(zyncodec::RawFormat format, const uint8_t *data, size_t size)
{
    volatile uint32_t sink = 0;
    zyncodec::Limits limits;
    limits.maxWidth = 4096;
    limits.maxHeight = 4096;
    limits.maxPixels = 1u << 20;
    // Other formats have targets of their own.
    if (zyncodec::Bitmap::Sniff(data, size) != format)
        return 0;
    zyncodec::Status status;
    std::unique_ptr<zyncodec::Bitmap> bitmap = zyncodec::Bitmap::FromMemory(data, size, &status, limits);
    if (!bitmap)
        return 0;
    const uint8_t choice = data[size - 1];
    uint32_t sum = WalkFrames(*bitmap, zyncodec::FrameDimension::Page, choice);
    sum += WalkFrames(*bitmap, zyncodec::FrameDimension::Time, choice);
    sum += Sum(bitmap->GetIccProfile()) + Sum(bitmap->GetExifBlock());
    sink = sink + sum;
    (void)sink;
    return 0;
}
} // namespace zynfuzz
