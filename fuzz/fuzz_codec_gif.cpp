// Fuzz target of the GIF reader: the input is opened as a memory block with
// limits of about one megapixel; every frame is selected and decoded into
// ARGB32 and one more layout chosen by the last byte (work capped at a few
// million pixels in all).  The first frame of a small picture is written
// again as GIF, which must open with the same size.  Every output byte is
// summed.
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
    if (Bitmap::Sniff(data, size) != RawFormat::GIF)
        return 0;
    Limits limits;
    limits.maxWidth = 4096;
    limits.maxHeight = 4096;
    limits.maxPixels = uint64_t(1) << 20;
    Status status;
    auto bitmap = Bitmap::FromMemory(data, size, &status, limits);
    if (!bitmap)
        return 0;
    static const Layout kOther[] = {Layout::Gray8, Layout::GrayAlpha8, Layout::RGB24, Layout::RGBA32};
    const Layout other = kOther[data[size - 1] % 4];
    sink = sink + unsigned(bitmap->GetLoopCount()) + bitmap->GetIccProfile().size() + bitmap->GetExifBlock().size();
    const unsigned frames = bitmap->GetFrameCount(FrameDimension::Time);
    if (frames == 0 || bitmap->GetFrameCount(FrameDimension::Page) != 1)
        std::abort();
    uint64_t work = 0;
    for (unsigned k = 0; k < frames && work < (uint64_t(8) << 20); ++k)
    {
        if (bitmap->SelectActiveFrame(FrameDimension::Time, k) != Status::Ok)
            std::abort();
        const FrameInfo &info = bitmap->GetFrameInfo();
        const size_t pixels = size_t(info.width) * info.height;
        if (pixels == 0 || pixels > limits.maxPixels || info.palette.empty() || info.palette.size() > 256)
            std::abort();
        work += pixels;
        std::vector<uint8_t> argb(pixels * 4), more(pixels * 4);
        if (bitmap->Decode(Layout::ARGB32, argb.data(), ptrdiff_t(info.width) * 4) != Status::Ok)
            break;
        if (bitmap->Decode(other, more.data(), ptrdiff_t(info.width) * 4) != Status::Ok)
            std::abort(); // the same frame decoded a moment ago
        for (size_t i = 0; i < argb.size(); i += 5)
            sink = sink + argb[i] + more[i];
        if (k == 0 && pixels <= 4096)
        {
            EncodeSource source;
            source.width = info.width;
            source.height = info.height;
            source.pixelFormat = PixelFormat::ARGB32;
            source.top = argb.data();
            source.stride = ptrdiff_t(info.width) * 4;
            std::vector<uint8_t> file;
            if (Encode("image/gif", source, EncodeOptions(), file) != Status::Ok)
                std::abort();
            auto again = Bitmap::FromMemory(file.data(), file.size(), &status, limits);
            if (!again || again->GetFrameInfo().width != info.width || again->GetFrameInfo().height != info.height)
                std::abort();
        }
    }
    (void)sink;
    return 0;
}
