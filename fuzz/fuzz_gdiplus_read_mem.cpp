// Fuzz target of the codec bridge's memory reader: the input is read as a
// memory block (frame chosen by the last byte), the image checked against
// what the codec layer reports, written again losslessly (PNG or LZW TIFF)
// and read back, which must give the same pixels.  Pictures are capped
// around one megapixel by probing the block with the codec layer's limits
// first.  Any other outcome aborts.
#include "ZYNDIBBridge.h"
#include "ZYNFormatPlugins.h"
#include "ZYNPixelImage.h"
#include "ZYNPlatformCodecs.h"
#include "ZYNReadWriteImageGDIPlus.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
struct Held
{
    ZYNPixelImage *image = nullptr;
    ~Held()
    {
        if (image) image->Release();
    }
};

struct Block
{
    unsigned char *data = nullptr;
    int size = 0;
    ~Block() { delete[] data; }
};

// The image's pixels in buffer order; bilevel rows through the DIB filler.
std::vector<unsigned char> PixelsOf(ZYNPixelImage *image)
{
    int w = 0, h = 0;
    image->GetSize(w, h);
    if (image->GetFormat() == BILEVEL) {
        const int stride = ((w + 7) / 8 + 3) / 4 * 4;
        std::vector<unsigned char> dib(static_cast<size_t>(stride) * static_cast<size_t>(h));
        GetDIBPixelsFromPixelImage(image, dib.data(), w, h, stride, 0);
        return dib;
    }
    const unsigned char *p = image->GetPixelsToRead();
    if (!p) std::abort();
    return std::vector<unsigned char>(p, p + static_cast<size_t>(w) * h * image->GetBytesPerPixel());
}

// Whether the frame the reader will take fits the cap.
bool Fits(const uint8_t *data, size_t size, int frame)
{
    zyncodec::Limits limits;
    limits.maxWidth = 4096;
    limits.maxHeight = 4096;
    limits.maxPixels = 1u << 20;
    zyncodec::Status status;
    std::unique_ptr<zyncodec::Bitmap> probe = zyncodec::Bitmap::FromMemory(data, size, &status, limits);
    if (!probe) return false;
    if (frame > 0 && static_cast<unsigned>(frame) < probe->GetFrameCount(zyncodec::FrameDimension::Page))
        return probe->SelectActiveFrame(zyncodec::FrameDimension::Page, static_cast<unsigned>(frame)) ==
               zyncodec::Status::Ok;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool activated = (ZYNGDIPlus_RM_SetActivation(ZYNGDIPlusOn_RMOff), true);
    (void)activated;
    if (size == 0 || size > static_cast<size_t>(INT_MAX)) return 0;
    const int frame = data[size - 1] % 4;
    if (!Fits(data, size, frame)) return 0;

    volatile uint32_t sink = 0;
    ZYNGDIPlusImageInfo info;
    if (ZYNReadImageInfoMemGDIPlus(data, static_cast<int>(size), info) == S_OK)
        sink = sink + static_cast<uint32_t>(info.width + info.height + info.pages + info.times + info.iccProfileBytes +
                                            info.exifBytes);

    Held image;
    if (ZYNReadImageMemGDIPlus(data, static_cast<int>(size), image.image, frame) != S_OK) {
        if (image.image) std::abort();
        return 0;
    }
    if (!image.image) std::abort();
    const ZYNPixelImageFormat format = image.image->GetFormat();
    if (format != L && format != RGB && format != RGBA && format != BILEVEL) std::abort();
    int w = 0, h = 0;
    image.image->GetSize(w, h);
    if (w < 1 || h < 1 || static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > (1u << 20)) std::abort();
    const std::vector<unsigned char> pixels = PixelsOf(image.image);
    for (unsigned char b : pixels) sink = sink * 31 + b;

    // Lossless kinds must give the pixels back.
    const ZYNReadWriteGPIPlusFormat kind = (data[size - 1] & 4) ? GPI_TIFF_LZW : GPI_PNG;
    Block block;
    if (ZYNWriteImageGDIPlus(image.image, kind, nullptr, &block.data, &block.size, 75) != S_OK || !block.data)
        std::abort();
    Held back;
    if (ZYNReadImageMemGDIPlus(block.data, block.size, back.image, 0) != S_OK) std::abort();
    if (back.image->GetFormat() != format || PixelsOf(back.image) != pixels) std::abort();
    (void)sink;
    return 0;
}
