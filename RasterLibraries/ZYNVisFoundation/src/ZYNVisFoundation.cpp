// UncompressDXTNPixelImage: the S3TC blocks of a pixel image decoded by the
// shared block decoders into a padded buffer of whole blocks, cut to size,
// and handed out as a new RGBA image.
#include "ZYNVisFoundation.h"

#include "ZYNPixelBufferAllocation.h"
#include "ZYNPixelImage.h"
#include "ZYNS3TCBlockDecoding.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace
{
// RGBA for every source: DXT1 keeps its transparent index, DXT3 and DXT5
// their alpha.
constexpr int kBytesPerPixel = 4;

int Decode(ZYNPixelImage *blocks, ZYNPixelImage **pixels)
{
    if (!blocks || !pixels) return 0;
    const ZYNPixelImageFormat format = blocks->GetFormat();
    if (!ZYNS3TCDecoding::CanDecode(format, kBytesPerPixel)) return 0;
    int width = 0, height = 0;
    blocks->GetSize(width, height);
    const unsigned char *data = blocks->GetPixelsToRead();
    if (!data || width < 1 || height < 1) return 0;

    const int across = ZYNS3TCBlockCount(width), down = ZYNS3TCBlockCount(height);
    // Whole blocks of a size near INT_MAX do not fit in an int.
    if (across > INT32_MAX / 4 || down > INT32_MAX / 4) return 0;
    const int paddedWidth = 4 * across, paddedHeight = 4 * down;
    const unsigned int paddedSize = ZYNCheckBufferSize(paddedWidth, paddedHeight, kBytesPerPixel);
    const unsigned int size = ZYNCheckBufferSize(width, height, kBytesPerPixel);
    if (paddedSize == 0 || size == 0) return 0;
    std::unique_ptr<unsigned char[]> padded(ZYNNewPixelBuffer(paddedSize, PIXELS_UNFILLED));
    if (!padded) return 0;
    const bool inverted = blocks->GetDXTnLineProgression() != PROGRESSION_DIRECT;
    if (!ZYNS3TCDecoding::DecodeBlocks(format, kBytesPerPixel, data, across, down, inverted, padded.get())) return 0;

    std::unique_ptr<unsigned char[]> result;
    if (width == paddedWidth && height == paddedHeight) {
        result = std::move(padded);
    } else {
        result.reset(ZYNNewPixelBuffer(size, PIXELS_UNFILLED));
        if (!result) return 0;
        // Inverted blocks fill the padded buffer from the bottom: the picture
        // is its last rows.
        const int firstRow = inverted ? paddedHeight - height : 0;
        const size_t rowBytes = static_cast<size_t>(width) * kBytesPerPixel;
        const size_t paddedStride = static_cast<size_t>(paddedWidth) * kBytesPerPixel;
        for (int y = 0; y < height; ++y)
            std::memcpy(result.get() + static_cast<size_t>(y) * rowBytes,
                        padded.get() + static_cast<size_t>(firstRow + y) * paddedStride, rowBytes);
    }

    ZYNPixelImage *image = new (std::nothrow) ZYNPixelImage(width, height, RGBA, result.get(), DEALLOCATE_WITH_DELETE);
    if (!image) return 0;
    // An image that refused the buffer never took it over.
    if (image->GetPixelsToRead() != result.get()) {
        image->Release();
        return 0;
    }
    result.release();
    *pixels = image;
    return 1;
}
} // namespace

extern "C" int UncompressDXTNPixelImage(ZYNPixelImage *blocks, ZYNPixelImage **pixels)
{
    try {
        return Decode(blocks, pixels);
    } catch (...) {
        return 0;
    }
}
