// ZYNMMPIPaddedBGR: 24-bit bottom-up DIB pixel arrays from RGB, BGR, RGBA
// and BGRA images (sizes, conversion into a caller's array, a new array).
#include "ZYNMMPIPaddedBGR.h"

#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNErrors.h"
#include "ZYNPixelImage.h"
#include "ZYNPixelBufferAllocation.h"

#include <cstring>
#include <limits>
#include <new>

namespace
{
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

// One kernel per source layout: Bytes per source pixel, and whether the
// source is in red-first order (so bytes 2, 1, 0 make blue, green, red).
template <int Bytes, bool RedFirst>
void WriteBGRRows(const unsigned char *src, unsigned char *dst, const ZYNMMPIPaddedBGR::DIBParam &p,
                  bool clearPadding)
{
    for (uint32_t y = 0; y < p.h; ++y) {
        for (uint32_t x = 0; x < p.w; ++x, src += Bytes, dst += 3) {
            dst[0] = src[RedFirst ? 2 : 0];
            dst[1] = src[1];
            dst[2] = src[RedFirst ? 0 : 2];
        }
        if (clearPadding) std::memset(dst, 0, p.padSz);
        dst += p.padSz;
    }
}

ZYNPixelImageFormat FormatOf(const ZYNPixelImage &image) { return ZYNPixelImageAccess::Format(image); }

// True when converting with `p` stays inside the image's pixels and inside
// the p.bufferSz bytes of the destination.  Descriptions made by
// ComputePaddedBGR for the same image always do.
bool DescribesImage(const ZYNPixelImage &image, const ZYNMMPIPaddedBGR::DIBParam &p)
{
    int width = 0, height = 0;
    image.GetSize(width, height);
    if (width < 1 || height < 1) return false;
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (static_cast<uint64_t>(p.w) * p.h > pixels) return false;
    if (p.h == 0) return true;
    const uint64_t step = 3ull * p.w + p.padSz;
    const uint64_t end = step * (p.h - 1) + 3ull * p.w;
    return end <= p.bufferSz;
}

bool Convert(const ZYNPixelImage &image, const ZYNMMPIPaddedBGR::DIBParam &p, void *dest, bool clearPadding)
{
    if (!ZYNMMPIPaddedBGR::CheckSupportImageForConversion(image)) return false;
    if (p.w == 0 || p.lineSz == 0 || p.bufferSz == 0 || !dest) {
        ZYNAssertText("iDIBParams.w>0 && iDIBParams.w>0 && iDIBParams.lineSz>0 && iDIBParams.bufferSz>0 && "
                      "iopDestBuffer");
        return false;
    }
    const unsigned char *bits = image.GetPixelsToRead();
    if (!bits) return false;
    const int bpp = image.GetbytesPerPixel();
    if (bpp <= 0) {
        ZYNAssertText("pDest && bitsTemp && bpp && sourceLineSize");
        return false;
    }
    if (!DescribesImage(image, p)) {
        ZYNAssertText("iDIBParams.w*iDIBParams.h<=imagePixels && rowsEnd<=iDIBParams.bufferSz");
        return false;
    }

    unsigned char *out = static_cast<unsigned char *>(dest);
    switch (FormatOf(image)) {
    case RGB: WriteBGRRows<3, true>(bits, out, p, clearPadding); break;
    case BGR: WriteBGRRows<3, false>(bits, out, p, clearPadding); break;
    case RGBA: WriteBGRRows<4, true>(bits, out, p, clearPadding); break;
    case BGRA: WriteBGRRows<4, false>(bits, out, p, clearPadding); break;
    default: return false;
    }
    return true;
}
} // namespace

bool ZYNMMPIPaddedBGR::CheckSupportImageForConversion(const ZYNPixelImage &image)
{
    const ZYNPixelImageFormat format = FormatOf(image);
    return format == RGB || format == BGR || format == RGBA || format == BGRA;
}

bool ZYNMMPIPaddedBGR::ComputePaddedBGR(const ZYNPixelImage &image, DIBParam &params)
{
    if (!CheckSupportImageForConversion(image)) return false;
    int width = 0, height = 0;
    image.GetSize(width, height);
    params.w = static_cast<uint32_t>(width);
    params.h = static_cast<uint32_t>(height);
    if (width < 1 || height < 1) return false;

    // 3 x w rounded up to a multiple of 4.  Worked out in 64 bits: a row or
    // an array too large for the 32-bit fields counts as a size of 0 rather
    // than wrapping round to a small one.
    const uint64_t line = ((24ull * params.w + 31) >> 3) & ~uint64_t(3);
    const uint64_t buffer = line * params.h;
    const bool fits = line <= kMax32 && buffer <= kMax32;
    params.lineSz = fits ? static_cast<uint32_t>(line) : 0;
    params.bufferSz = fits ? static_cast<uint32_t>(buffer) : 0;
    if (params.lineSz == 0 || params.bufferSz == 0) {
        ZYNAssertText("ioDIBParams.lineSz>0 && ioDIBParams.bufferSz>0");
        return false;
    }
    params.padSz = params.lineSz - 3 * params.w;
    return true;
}

bool ZYNMMPIPaddedBGR::ConvertBuffer(const ZYNPixelImage &image, const DIBParam &params, void *dest)
{
    // The caller's padding bytes are left as they are.
    return Convert(image, params, dest, false);
}

unsigned char *ZYNMMPIPaddedBGR::BuildAndConvertBuffer(const ZYNPixelImage &image, DIBParam *params)
{
    DIBParam own{};
    if (!ComputePaddedBGR(image, own)) return nullptr;
    if (params) {
        params->w = own.w;
        params->h = own.h;
        params->bufferSz = own.lineSz * own.h;
        params->lineSz = own.lineSz;
    }
    unsigned char *buffer = ZYNNewPixelBuffer(own.bufferSz, PIXELS_UNFILLED);
    if (!buffer) return nullptr;
    // A new array's padding is cleared: it would otherwise carry whatever the
    // heap held into files and clipboards.
    if (!Convert(image, own, buffer, true)) {
        delete[] buffer;
        return nullptr;
    }
    return buffer;
}
