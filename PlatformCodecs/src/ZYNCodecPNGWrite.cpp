// PNG writing: the chunks are written here and the image data compressed in
// one piece with libdeflate (zlib when it is missing).  Indexed pictures keep
// their palette (a grey ramp is written as grey), grey pictures with alpha
// become grey with alpha (colour type 4), 24-bit pictures RGB and 32-bit
// ones RGBA; the resolution goes into pHYs, the ICC profile into iCCP and
// the EXIF block into eXIf.
//
// Rows of colour and grey-with-alpha pictures get the filter whose output has the smallest sum of
// absolute signed bytes, the heuristic libpng uses by default; indexed and
// grey rows are not filtered, which compresses them best.  With libdeflate at
// level 4 this writes photographs within a few per cent of the size libpng's
// defaults (zlib level 6) give, several times faster.
#include "ZYNCodecInternal.h"

#include <zlib.h>
#if defined(ZYN_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include <cmath>
#include <cstdlib>

namespace zyncodec
{

namespace
{

constexpr int kDeflateLevel = 4;
constexpr size_t kIdatChunk = size_t(1) << 20;

void PutBE32(std::vector<uint8_t> &out, uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

void PutChunk(std::vector<uint8_t> &out, const char *type, const uint8_t *data, size_t size)
{
    PutBE32(out, uint32_t(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size)
        out.insert(out.end(), data, data + size);
    uLong crc = crc32(0, out.data() + start, uInt(out.size() - start));
    PutBE32(out, uint32_t(crc));
}

// The iCCP chunk of a profile: a name, compression method 0, the profile
// deflated; empty when it cannot be made.
std::vector<uint8_t> IccpChunk(const std::vector<uint8_t> &icc)
{
    static const char kName[] = "ICC Profile";
    uLongf packed = compressBound(uLong(icc.size()));
    std::vector<uint8_t> chunk(sizeof kName + 1 + packed);
    std::memcpy(chunk.data(), kName, sizeof kName); // with its terminating zero
    chunk[sizeof kName] = 0;                         // deflate
    if (compress2(chunk.data() + sizeof kName + 1, &packed, icc.data(), uLong(icc.size()), 9) != Z_OK)
        return {};
    chunk.resize(sizeof kName + 1 + packed);
    return chunk;
}

inline uint8_t Paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return uint8_t((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

inline uint32_t Cost(const uint8_t *row, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const int v = int8_t(row[i]);
        sum += uint32_t(v < 0 ? -v : v);
    }
    return sum;
}

// Filters one row of `n` bytes with `bpp` bytes per pixel; `prev` is the row
// above (zeros for the first).  `trial` holds four rows of scratch.  Writes
// the filter type and the filtered bytes to `out`.
void FilterRow(const uint8_t *cur, const uint8_t *prev, size_t n, size_t bpp, uint8_t *trial, uint8_t *out)
{
    uint8_t *sub = trial, *up = trial + n, *avg = trial + 2 * n, *paeth = trial + 3 * n;
    for (size_t i = 0; i < bpp; ++i)
    {
        sub[i] = cur[i];
        up[i] = uint8_t(cur[i] - prev[i]);
        avg[i] = uint8_t(cur[i] - (prev[i] >> 1));
        paeth[i] = uint8_t(cur[i] - prev[i]);
    }
    for (size_t i = bpp; i < n; ++i)
        sub[i] = uint8_t(cur[i] - cur[i - bpp]);
    for (size_t i = bpp; i < n; ++i)
        up[i] = uint8_t(cur[i] - prev[i]);
    for (size_t i = bpp; i < n; ++i)
        avg[i] = uint8_t(cur[i] - ((unsigned(cur[i - bpp]) + prev[i]) >> 1));
    for (size_t i = bpp; i < n; ++i)
        paeth[i] = uint8_t(cur[i] - Paeth(cur[i - bpp], prev[i], prev[i - bpp]));
    const uint8_t *candidates[5] = {cur, sub, up, avg, paeth};
    int best = 0;
    uint32_t bestCost = Cost(cur, n);
    for (int f = 1; f < 5; ++f)
    {
        const uint32_t c = Cost(candidates[f], n);
        if (c < bestCost)
        {
            bestCost = c;
            best = f;
        }
    }
    out[0] = uint8_t(best);
    std::memcpy(out + 1, candidates[best], n);
}

Status Compress(const std::vector<uint8_t> &raw, std::vector<uint8_t> &z)
{
#if defined(ZYN_HAVE_LIBDEFLATE)
    libdeflate_compressor *c = libdeflate_alloc_compressor(kDeflateLevel);
    if (!c)
        return Status::OutOfMemory;
    const size_t bound = libdeflate_zlib_compress_bound(c, raw.size());
    try
    {
        z.resize(bound);
    }
    catch (const std::bad_alloc &)
    {
        libdeflate_free_compressor(c);
        return Status::OutOfMemory;
    }
    const size_t n = libdeflate_zlib_compress(c, raw.data(), raw.size(), z.data(), z.size());
    libdeflate_free_compressor(c);
    if (n == 0)
        return Status::OutOfMemory;
    z.resize(n);
    return Status::Ok;
#else
    if (uint64_t(raw.size()) != uLong(raw.size()))
        return Status::TooLarge;
    uLongf n = compressBound(uLong(raw.size()));
    z.resize(n);
    if (compress2(z.data(), &n, raw.data(), uLong(raw.size()), kDeflateLevel) != Z_OK)
        return Status::OutOfMemory;
    z.resize(n);
    return Status::Ok;
#endif
}

// True when every entry k of the palette is the opaque grey of a ramp of
// 2^depth levels, so the picture can be written as grey.
bool IsGreyRamp(const std::vector<uint32_t> &palette, int depth)
{
    const unsigned levels = 1u << depth;
    if (palette.size() != levels)
        return false;
    for (unsigned k = 0; k < levels; ++k)
    {
        const unsigned g = k * 255u / (levels - 1);
        if (palette[k] != (0xFF000000u | (g << 16) | (g << 8) | g))
            return false;
    }
    return true;
}

struct PngLayout
{
    int depth = 8;
    int colorType = 2;
    size_t channels = 3; // bytes per pixel for filtering (1 for sub-byte depths)
    size_t rowBytes = 0;
};

// One row of the source in the file's sample order.
void SourceRow(const EncodeSource &src, const PngLayout &l, uint32_t y, uint8_t *out)
{
    const uint8_t *s = src.top + ptrdiff_t(y) * src.stride;
    const uint32_t w = src.width;
    if (src.rgbOrder && (src.pixelFormat == PixelFormat::RGB24 || src.pixelFormat == PixelFormat::ARGB32))
    {
        std::memcpy(out, s, l.rowBytes); // already R, G, B[, A]
        return;
    }
    switch (src.pixelFormat)
    {
    case PixelFormat::RGB24:
        for (uint32_t x = 0; x < w; ++x, s += 3, out += 3)
        {
            out[0] = s[2];
            out[1] = s[1];
            out[2] = s[0];
        }
        return;
    case PixelFormat::ARGB32:
        for (uint32_t x = 0; x < w; ++x, s += 4, out += 4)
        {
            out[0] = s[2];
            out[1] = s[1];
            out[2] = s[0];
            out[3] = s[3];
        }
        return;
    default: std::memcpy(out, s, l.rowBytes); return; // indices or grey and alpha, already as PNG stores them
    }
}

} // namespace

Status EncodePNG(const EncodeSource &src, const EncodeOptions &, std::vector<uint8_t> &out)
{
    out.clear();
    if (src.width > 0x7FFFFFFFu || src.height > 0x7FFFFFFFu)
        return Status::TooLarge;
    PngLayout l;
    std::vector<uint8_t> plte, trns;
    switch (src.pixelFormat)
    {
    case PixelFormat::RGB24: l.colorType = 2; break;
    case PixelFormat::GrayAlpha16:
        l.colorType = 4;
        l.channels = 2;
        break;
    case PixelFormat::ARGB32:
        l.colorType = 6;
        l.channels = 4;
        break;
    case PixelFormat::Indexed1:
    case PixelFormat::Indexed8:
    {
        l.depth = src.pixelFormat == PixelFormat::Indexed1 ? 1 : 8;
        l.channels = 1;
        const size_t maxEntries = size_t(1) << l.depth;
        if ((src.grayPalette && l.depth == 8) || IsGreyRamp(src.palette, l.depth))
        {
            l.colorType = 0;
            break;
        }
        l.colorType = 3;
        size_t entries = std::min(src.palette.size(), maxEntries);
        // An index past the palette reads as opaque black: pad the palette
        // with it so that the file stays valid.
        if (l.depth == 8)
        {
            for (uint32_t y = 0; y < src.height && entries < maxEntries; ++y)
            {
                const uint8_t *row = src.top + ptrdiff_t(y) * src.stride;
                for (uint32_t x = 0; x < src.width; ++x)
                    entries = std::max(entries, size_t(row[x]) + 1);
            }
        }
        else
            entries = maxEntries;
        size_t lastTranslucent = 0;
        for (size_t k = 0; k < entries; ++k)
        {
            const uint32_t v = k < src.palette.size() ? src.palette[k] : 0xFF000000u;
            plte.push_back(uint8_t(v >> 16));
            plte.push_back(uint8_t(v >> 8));
            plte.push_back(uint8_t(v));
            trns.push_back(uint8_t(v >> 24));
            if ((v >> 24) != 0xFF)
                lastTranslucent = k + 1;
        }
        trns.resize(lastTranslucent);
        break;
    }
    default: return Status::InvalidArgument;
    }
    l.rowBytes = l.depth == 1 ? (size_t(src.width) + 7) / 8 : size_t(src.width) * l.channels;

    size_t rawSize = 0;
    if (!CheckedMulAdd(l.rowBytes + 1, src.height, 0, &rawSize))
        return Status::TooLarge;
    std::vector<uint8_t> raw, rows, z;
    try
    {
        raw.resize(rawSize);
        rows.resize(l.rowBytes * 6);
    }
    catch (const std::bad_alloc &)
    {
        return Status::OutOfMemory;
    }
    uint8_t *cur = rows.data(), *prev = cur + l.rowBytes, *trial = prev + l.rowBytes;
    std::memset(prev, 0, l.rowBytes);
    const bool filter = l.colorType == 2 || l.colorType == 4 || l.colorType == 6;
    for (uint32_t y = 0; y < src.height; ++y)
    {
        uint8_t *o = raw.data() + size_t(y) * (l.rowBytes + 1);
        SourceRow(src, l, y, cur);
        if (filter)
            FilterRow(cur, prev, l.rowBytes, l.channels, trial, o);
        else
        {
            o[0] = 0;
            std::memcpy(o + 1, cur, l.rowBytes);
        }
        std::swap(cur, prev);
    }
    Status s = Compress(raw, z);
    if (s != Status::Ok)
        return s;
    std::vector<uint8_t>().swap(raw);

    try
    {
        out.reserve(z.size() + z.size() / kIdatChunk * 12 + plte.size() + 256);
        static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        out.insert(out.end(), signature, signature + 8);
        const uint8_t ihdr[13] = {uint8_t(src.width >> 24), uint8_t(src.width >> 16), uint8_t(src.width >> 8),
                                  uint8_t(src.width), uint8_t(src.height >> 24), uint8_t(src.height >> 16),
                                  uint8_t(src.height >> 8), uint8_t(src.height), uint8_t(l.depth),
                                  uint8_t(l.colorType), 0, 0, 0};
        PutChunk(out, "IHDR", ihdr, sizeof ihdr);
        // A profile must match the colour type: grey types take grey profiles.
        if (IccFits(src.iccProfile, l.colorType == 0 || l.colorType == 4))
        {
            const std::vector<uint8_t> iccp = IccpChunk(src.iccProfile);
            if (!iccp.empty())
                PutChunk(out, "iCCP", iccp.data(), iccp.size());
        }
        if (!plte.empty())
            PutChunk(out, "PLTE", plte.data(), plte.size());
        if (!trns.empty())
            PutChunk(out, "tRNS", trns.data(), trns.size());
        double dpiX = src.dpiX > 0 ? src.dpiX : src.dpiY, dpiY = src.dpiY > 0 ? src.dpiY : src.dpiX;
        if (dpiX > 0 && dpiY > 0)
        {
            auto ppm = [](double dpi) {
                const double v = std::floor(dpi / 0.0254 + 0.5);
                return uint32_t(v > 2147483647.0 ? 2147483647.0 : v);
            };
            const uint32_t px = ppm(dpiX), py = ppm(dpiY);
            const uint8_t phys[9] = {uint8_t(px >> 24), uint8_t(px >> 16), uint8_t(px >> 8), uint8_t(px),
                                     uint8_t(py >> 24), uint8_t(py >> 16), uint8_t(py >> 8), uint8_t(py), 1};
            PutChunk(out, "pHYs", phys, sizeof phys);
        }
        const std::vector<uint8_t> &exif = src.exifBlock;
        if (exif.size() >= 8 && exif.size() <= 0x7FFFFFFFu &&
            (std::memcmp(exif.data(), "II*\0", 4) == 0 || std::memcmp(exif.data(), "MM\0*", 4) == 0))
            PutChunk(out, "eXIf", exif.data(), exif.size());
        for (size_t pos = 0; pos < z.size(); pos += kIdatChunk)
            PutChunk(out, "IDAT", z.data() + pos, std::min(kIdatChunk, z.size() - pos));
        PutChunk(out, "IEND", nullptr, 0);
    }
    catch (const std::bad_alloc &)
    {
        out.clear();
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

} // namespace zyncodec
