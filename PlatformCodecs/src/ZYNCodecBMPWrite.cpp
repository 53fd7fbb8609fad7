// The BMP writers.  EncodeBMP writes bottom-up rows padded to 4 bytes:
// 1 and 8-bit pictures with their palette and 24-bit pictures under a
// BITMAPINFOHEADER (BI_RGB), 32-bit pictures under a BITMAPV4HEADER with
// BI_BITFIELDS and an alpha mask, the form that keeps alpha when other
// readers (this one, Pillow, stb_image, browsers, the platform's own) read
// it back; a 32-bit BI_RGB file would lose it in most of them.  Grey
// pictures with alpha, which the format cannot hold as such, are written
// as 32-bit pixels with the grey in all three colours.  EncodeBMPRLE writes
// palette pictures run-length coded: RLE4 when every index fits in 4 bits
// and the palette has at most 16 entries, RLE8 otherwise.
#include "ZYNCodecBMP.h"

#include <new>

namespace zyncodec
{
namespace
{
using namespace bmp;

constexpr uint64_t kMaxFileSize = 0xFFFFFFFFu;

uint32_t PixelsPerMetre(double dpi)
{
    if (!(dpi > 0.0))
        return 0;
    const double v = dpi / 0.0254 + 0.5;
    return v >= 2147483647.0 ? 2147483647u : static_cast<uint32_t>(v);
}

Status CheckSource(const EncodeSource &source, int *bpp)
{
    if (!source.top || source.width == 0 || source.height == 0 || source.width > 0x7FFFFFFFu ||
        source.height > 0x7FFFFFFFu)
        return Status::InvalidArgument;
    switch (source.pixelFormat)
    {
    case PixelFormat::Indexed1: *bpp = 1; break;
    case PixelFormat::Indexed8: *bpp = 8; break;
    case PixelFormat::RGB24: *bpp = 24; break;
    case PixelFormat::ARGB32:
    case PixelFormat::GrayAlpha16: *bpp = 32; break;
    default: return Status::InvalidArgument;
    }
    if (*bpp <= 8 && (source.palette.empty() || source.palette.size() > (size_t(1) << *bpp)))
        return Status::InvalidArgument;
    return Status::Ok;
}

const uint8_t *SourceRow(const EncodeSource &source, uint32_t y) { return source.top + ptrdiff_t(y) * source.stride; }

// A row of R, G, B[, A] pixels stored as the file's B, G, R[, A].
void SwapRedBlue(uint8_t *d, const uint8_t *s, uint32_t width, int bytes)
{
    for (uint32_t x = 0; x < width; ++x, d += bytes, s += bytes)
    {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        if (bytes == 4)
            d[3] = s[3];
    }
}

// A row of grey, alpha pixels as the file's B, G, R, A.
void SpreadGrey(uint8_t *d, const uint8_t *s, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x, d += 4, s += 2)
    {
        d[0] = d[1] = d[2] = s[0];
        d[3] = s[1];
    }
}

// File header, info header (40 bytes, or the V4 header for 32-bit alpha)
// and palette at the start of `out`, which is already sized.
void WriteHeaders(const EncodeSource &source, int bpp, uint32_t compression, uint32_t headerSize,
                  const std::vector<uint32_t> &palette, uint32_t imageBytes, std::vector<uint8_t> &out)
{
    uint8_t *d = out.data();
    const uint32_t paletteBytes = static_cast<uint32_t>(4 * palette.size());
    d[0] = 'B';
    d[1] = 'M';
    Put32(d + 2, static_cast<uint32_t>(out.size()));
    Put32(d + 10, static_cast<uint32_t>(kFileHeaderSize + headerSize + paletteBytes));
    uint8_t *h = d + kFileHeaderSize;
    Put32(h, headerSize);
    Put32(h + 4, source.width);
    Put32(h + 8, source.height); // positive: bottom-up rows
    Put16(h + 12, 1);
    Put16(h + 14, static_cast<uint32_t>(bpp));
    Put32(h + 16, compression);
    Put32(h + 20, imageBytes);
    Put32(h + 24, PixelsPerMetre(source.dpiX));
    Put32(h + 28, PixelsPerMetre(source.dpiY));
    Put32(h + 32, static_cast<uint32_t>(palette.size()));
    if (headerSize == kV4HeaderSize)
    {
        Put32(h + 40, 0x00FF0000u);
        Put32(h + 44, 0x0000FF00u);
        Put32(h + 48, 0x000000FFu);
        Put32(h + 52, 0xFF000000u);
        Put32(h + 56, kColorSpaceSRGB);
    }
    uint8_t *e = h + headerSize;
    for (uint32_t v : palette)
    {
        e[0] = uint8_t(v);
        e[1] = uint8_t(v >> 8);
        e[2] = uint8_t(v >> 16);
        e[3] = 0;
        e += 4;
    }
}

// ---------------------------------------------------------------------------
// Run-length coding of one row of indices.

void PutAbsolute4(const uint8_t *px, size_t n, std::vector<uint8_t> &out)
{
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(n));
    const size_t bytes = (n + 1) / 2;
    for (size_t i = 0; i < n; i += 2)
        out.push_back(static_cast<uint8_t>((px[i] << 4) | (i + 1 < n ? px[i + 1] : 0)));
    if (bytes & 1)
        out.push_back(0);
}

void PutAbsolute8(const uint8_t *px, size_t n, std::vector<uint8_t> &out)
{
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), px, px + n);
    if (n & 1)
        out.push_back(0);
}

// RLE8: runs of one index; stretches without a run of three become
// absolute runs (at least three pixels, which is what the escape allows).
void EncodeRowRLE8(const uint8_t *px, size_t w, std::vector<uint8_t> &out)
{
    size_t i = 0;
    while (i < w)
    {
        size_t run = 1;
        while (i + run < w && run < 255 && px[i + run] == px[i])
            ++run;
        if (run >= 2)
        {
            out.push_back(static_cast<uint8_t>(run));
            out.push_back(px[i]);
            i += run;
            continue;
        }
        size_t j = i;
        while (j < w && j - i < 255 && !(j + 2 < w && px[j] == px[j + 1] && px[j] == px[j + 2]))
            ++j;
        const size_t n = j - i;
        if (n >= 3)
            PutAbsolute8(px + i, n, out);
        else
            for (size_t k = 0; k < n; ++k)
            {
                out.push_back(1);
                out.push_back(px[i + k]);
            }
        i = j;
    }
}

// RLE4: an encoded run repeats a pair of indices, so runs of alternating
// indices (one index being the common case) are coded as runs.
void EncodeRowRLE4(const uint8_t *px, size_t w, std::vector<uint8_t> &out)
{
    size_t i = 0;
    while (i < w)
    {
        size_t run = 1;
        while (i + run < w && run < 255 && (run < 2 || px[i + run] == px[i + (run & 1)]))
            ++run;
        if (run >= 4 || i + run == w)
        {
            out.push_back(static_cast<uint8_t>(run));
            out.push_back(static_cast<uint8_t>((px[i] << 4) | (run > 1 ? px[i + 1] : 0)));
            i += run;
            continue;
        }
        size_t j = i;
        while (j < w && j - i < 255 && !(j + 3 < w && px[j + 2] == px[j] && px[j + 3] == px[j + 1]))
            ++j;
        const size_t n = j - i;
        if (n >= 3)
            PutAbsolute4(px + i, n, out);
        else
        {
            out.push_back(static_cast<uint8_t>(n));
            out.push_back(static_cast<uint8_t>((px[i] << 4) | (n > 1 ? px[i + 1] : 0)));
        }
        i = j;
    }
}

void UnpackBits(const uint8_t *s, uint32_t w, uint8_t *indices)
{
    for (uint32_t x = 0; x < w; ++x)
        indices[x] = (s[x / 8] >> (7 - x % 8)) & 1;
}

} // namespace

Status EncodeBMP(const EncodeSource &source, const EncodeOptions &options, std::vector<uint8_t> &out)
{
    if (options.bmpRunLength &&
        (source.pixelFormat == PixelFormat::Indexed1 || source.pixelFormat == PixelFormat::Indexed8))
        return EncodeBMPRLE(source, out);
    out.clear();
    int bpp = 0;
    Status s = CheckSource(source, &bpp);
    if (s != Status::Ok)
        return s;
    const std::vector<uint32_t> none;
    const std::vector<uint32_t> &palette = bpp <= 8 ? source.palette : none;
    const uint32_t headerSize = bpp == 32 ? kV4HeaderSize : kInfoHeaderSize;
    const uint64_t rowBits = uint64_t(source.width) * unsigned(bpp);
    const uint64_t rowBytes = (rowBits + 31) / 32 * 4;
    const uint64_t imageBytes = rowBytes * source.height;
    const uint64_t total = kFileHeaderSize + headerSize + 4 * palette.size() + imageBytes;
    if (imageBytes / source.height != rowBytes || total > kMaxFileSize)
        return Status::TooLarge;
    try
    {
        out.assign(static_cast<size_t>(total), 0);
    }
    catch (const std::bad_alloc &)
    {
        out.clear();
        return Status::OutOfMemory;
    }
    WriteHeaders(source, bpp, bpp == 32 ? kBitFields : kRGB, headerSize, palette, static_cast<uint32_t>(imageBytes),
                 out);
    uint8_t *pixels = out.data() + (total - imageBytes);
    const size_t used = static_cast<size_t>((rowBits + 7) / 8);
    for (uint32_t r = 0; r < source.height; ++r)
    {
        uint8_t *d = pixels + size_t(r) * static_cast<size_t>(rowBytes);
        const uint8_t *row = SourceRow(source, source.height - 1 - r);
        if (source.pixelFormat == PixelFormat::GrayAlpha16)
            SpreadGrey(d, row, source.width);
        else if (source.rgbOrder && bpp >= 24)
            SwapRedBlue(d, row, source.width, bpp / 8);
        else
            std::memcpy(d, row, used);
        // Bits past the width of a 1-bit row are padding: keep them clear.
        if (bpp == 1 && (source.width & 7))
            d[used - 1] &= static_cast<uint8_t>(0xFF00u >> (source.width & 7));
    }
    return Status::Ok;
}

Status EncodeBMPRLE(const EncodeSource &source, std::vector<uint8_t> &out)
{
    out.clear();
    int bpp = 0;
    Status s = CheckSource(source, &bpp);
    if (s != Status::Ok)
        return s;
    if (bpp > 8)
        return Status::InvalidArgument;
    try
    {
        const uint32_t w = source.width, h = source.height;
        std::vector<uint8_t> indices(w);
        bool fits4 = source.palette.size() <= 16;
        if (fits4 && bpp == 8)
            for (uint32_t y = 0; y < h && fits4; ++y)
            {
                const uint8_t *row = SourceRow(source, y);
                for (uint32_t x = 0; x < w; ++x)
                    if (row[x] > 15)
                    {
                        fits4 = false;
                        break;
                    }
            }
        const size_t start = kFileHeaderSize + kInfoHeaderSize + 4 * source.palette.size();
        out.assign(start, 0);
        for (uint32_t r = 0; r < h; ++r)
        {
            const uint8_t *row = SourceRow(source, h - 1 - r);
            if (bpp == 1)
            {
                UnpackBits(row, w, indices.data());
                row = indices.data();
            }
            if (fits4)
                EncodeRowRLE4(row, w, out);
            else
                EncodeRowRLE8(row, w, out);
            out.push_back(0);
            out.push_back(r + 1 < h ? 0 : 1); // end of line, end of bitmap after the last row
            if (out.size() > kMaxFileSize)
            {
                out.clear();
                return Status::TooLarge;
            }
        }
        WriteHeaders(source, fits4 ? 4 : 8, fits4 ? kRLE4 : kRLE8, kInfoHeaderSize, source.palette,
                     static_cast<uint32_t>(out.size() - start), out);
    }
    catch (const std::bad_alloc &)
    {
        out.clear();
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

} // namespace zyncodec
