// Plain functions between pixel images, DIB pixel arrays and 1-bit rasters:
// GetDIBPixelsFromPixelImage, CreatePixelImageFromRaster and rastopix.
#include "ZYNDIBBridge.h"

#include "CCITT.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNErrors.h"
#include "ZYNPixelImage.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace
{
// ------------------------------------------------------------ DIB rows

// Complements the first `width` bits of a decoded row, turning "set = black"
// into the DIB's "set = white"; the bits of a last partial byte past the
// width are cleared.  Single bytes up to 4-byte alignment, then words.
void InvertBitRow(unsigned char *row, unsigned int width)
{
    size_t whole = width / 8;
    unsigned char *p = row;
    while (whole > 0 && reinterpret_cast<uintptr_t>(p) % 4 != 0) {
        *p = static_cast<unsigned char>(~*p);
        ++p;
        --whole;
    }
    for (; whole >= 4; whole -= 4, p += 4) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        word = ~word;
        std::memcpy(p, &word, 4);
    }
    for (; whole > 0; --whole, ++p) *p = static_cast<unsigned char>(~*p);
    const unsigned int k = width % 8;
    if (k != 0) *p = static_cast<unsigned char>(~*p & (0xFFu << (8 - k)));
}

void FillBiLevelRows(const ZYNPixelImage &image, unsigned char *dest, int width, int height, int stride)
{
    if (width < 0 || (static_cast<size_t>(width) + 7) / 8 > static_cast<size_t>(stride)) {
        ZYNAssertText("width>=0 && (width+7)/8<=stride");
        return;
    }
    CCITT::build_decoding_states();
    unsigned char *row = dest;
    for (int r = 0; r < height; ++r, row += stride) {
        // Rows past the image's height have no coded data and stay white.
        const unsigned char *code = image.GetPixelsRuns(r);
        if (code) {
            const int length = image.GetPixelsRunsLength(r);
            CCITT::decode(row, code, length > 0 ? static_cast<unsigned int>(length) : 0u,
                          static_cast<unsigned int>(width));
        }
        InvertBitRow(row, static_cast<unsigned int>(width));
    }
    CCITT::destroy_decoding_states();
}

// Copies `rowBytes` of each image row into the DIB rows; with RedFirst the
// first and third byte of every Group-byte pixel are swapped so that the
// row reads blue, green, red (alpha).
template <int Group, bool RedFirst>
void CopyByteRows(const unsigned char *src, size_t rows, unsigned char *dest, int stride, int rowBytes)
{
    const size_t groups = (static_cast<size_t>(rowBytes) + Group - 1) / Group;
    unsigned char *row = dest;
    for (size_t r = 0; r < rows; ++r, src += rowBytes, row += stride) {
        std::memcpy(row, src, static_cast<size_t>(rowBytes));
        if (RedFirst) {
            // A last partial pixel is only swapped while it stays in the row.
            for (size_t g = 0; g < groups && g * Group + 2 < static_cast<size_t>(stride); ++g) {
                unsigned char *px = row + g * Group;
                const unsigned char red = px[0];
                px[0] = px[2];
                px[2] = red;
            }
        }
    }
}

void FillByteRows(const ZYNPixelImage &image, ZYNPixelImageFormat format, int bits, unsigned char *dest,
                  int height, int stride, int rowBytes)
{
    const unsigned char *src = image.GetPixelsToRead();
    if (!src) return; // the float formats have no byte buffer
    if (rowBytes < 0 || rowBytes > stride) {
        ZYNAssertText("rowBytes>=0 && rowBytes<=stride");
        return;
    }
    int width = 0, imageHeight = 0;
    image.GetSize(width, imageHeight);
    const size_t available = ZYNPixelBufferSize(width, imageHeight, format);
    size_t rows = static_cast<size_t>(height);
    if (rowBytes > 0 && rows * static_cast<size_t>(rowBytes) > available) {
        ZYNAssertText("height*rowBytes<=imageBufferSize");
        rows = available / static_cast<size_t>(rowBytes);
    }
    switch (bits) {
    case 8: CopyByteRows<1, false>(src, rows, dest, stride, rowBytes); break;
    case 24:
        if (format == RGB)
            CopyByteRows<3, true>(src, rows, dest, stride, rowBytes);
        else
            CopyByteRows<3, false>(src, rows, dest, stride, rowBytes);
        break;
    case 32:
        if (format == RGBA)
            CopyByteRows<4, true>(src, rows, dest, stride, rowBytes);
        else
            CopyByteRows<4, false>(src, rows, dest, stride, rowBytes);
        break;
    default: break;
    }
}

// ------------------------------------------------------------ rasters

// One raster row (0 white, 1 black) into grey bytes, run by run.
void RasterRowToGrey(const unsigned char *bits, unsigned char *out, unsigned int width)
{
    unsigned int position = 0;
    while (position < width) {
        const unsigned int white = CCITT::find_zero_run(bits, position, width);
        std::memset(out + position, 255, white);
        position += white;
        if (position >= width) break;
        const unsigned int black = CCITT::find_one_run(bits, position, width);
        std::memset(out + position, 0, black);
        position += black;
    }
}

bool FitsInt(long value) { return value >= INT_MIN && value <= INT_MAX; }
} // namespace

void GetDIBPixelsFromPixelImage(const ZYNPixelImage *image, unsigned char *dest, int width, int height, int stride,
                                int rowBytes)
{
    if (!image || !dest || height < 1 || stride < 1) return;
    std::memset(dest, 0, static_cast<size_t>(height) * static_cast<size_t>(stride));

    // Asking an invalid image for its depth would leave an error key behind.
    const ZYNPixelImageFormat format = ZYNPixelImageAccess::Format(*image);
    if (format == BADFORMAT || !ZYNGetPixelFormatInfo(format)) return;

    const int bits = image->GetBitsPerPixel();
    if (bits == 1)
        FillBiLevelRows(*image, dest, width, height, stride);
    else if (bits == 8 || bits == 24 || bits == 32)
        FillByteRows(*image, format, bits, dest, height, stride, rowBytes);
}

ZYNPixelImage *CreatePixelImageFromRaster(unsigned char *raster, int width, int height, ZYNReadOnlyState state)
{
    if (!raster) return nullptr;
    // Every pixel is written from the raster below: no zero fill first.
    ZYNPixelImage *image = ZYNPixelImageAccess::NewOverwrittenImage(width, height, L);
    if (!image) return nullptr;
    unsigned char *pixels = image->GetPixelsToModify();
    if (!pixels) {
        image->Release();
        return nullptr;
    }
    // The sizes are at least 1 here: the image has its pixels.
    const size_t rasterRow = (static_cast<size_t>(width) + 7) / 8;
    for (int i = 0; i < height; ++i)
        RasterRowToGrey(raster + static_cast<size_t>(i) * rasterRow, pixels + static_cast<size_t>(i) * width,
                        static_cast<unsigned int>(width));
    if (state == READ_ONLY) image->LockAsReadOnly();
    return image;
}

int rastopix(unsigned char *raster, long *width, long *height, ZYNPixelImage **image, int *status)
{
    if (!width || !height || !image) return 0;
    if (status) *status = 0;
    // A size that does not fit an int would be cut to another size.
    *image = FitsInt(*width) && FitsInt(*height)
                 ? CreatePixelImageFromRaster(raster, static_cast<int>(*width), static_cast<int>(*height), READ_WRITE)
                 : nullptr;
    if (!*image && status) *status = 100;
    return 0;
}
