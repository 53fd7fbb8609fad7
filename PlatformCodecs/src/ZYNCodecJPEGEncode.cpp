// The JPEG writer of the codec layer, on TurboJPEG.  Colour sources are
// handed to the library in their own byte order (B, G, R[, A]); indexed
// sources go through their palette, to a grey JPEG when every entry is grey.
// Chroma is subsampled 4:2:0 below quality 90 and kept whole (4:4:4) from
// 90 up, as the common encoders choose by default.  The resolution goes
// into the JFIF header as dots per inch; the EXIF block and the ICC profile
// follow it as APP1 and APP2 segments.
#include "ZYNCodecInternal.h"

#include <turbojpeg.h>

#include <cmath>
#include <new>

namespace zyncodec
{
namespace
{

struct TjCompressor
{
    tjhandle h = tjInitCompress();
    unsigned char *buffer = nullptr;
    TjCompressor() = default;
    TjCompressor(const TjCompressor &) = delete;
    TjCompressor &operator=(const TjCompressor &) = delete;
    ~TjCompressor()
    {
        if (buffer)
            tjFree(buffer);
        if (h)
            tjDestroy(h);
    }
};

bool PaletteIsGrey(const std::vector<uint32_t> &palette)
{
    for (uint32_t v : palette)
        if (((v >> 16) & 0xFF) != ((v >> 8) & 0xFF) || ((v >> 8) & 0xFF) != (v & 0xFF))
            return false;
    return true;
}

bool PaletteIsIdentityGrey(const std::vector<uint32_t> &palette)
{
    for (size_t k = 0; k < palette.size(); ++k)
        if ((palette[k] & 0xFFFFFFu) != uint32_t(k) * 0x010101u)
            return false;
    return true;
}

inline unsigned IndexAt(const EncodeSource &s, const uint8_t *row, uint32_t x)
{
    if (s.pixelFormat == PixelFormat::Indexed1)
        return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    return row[x];
}

// An index past the palette writes opaque black, as it reads.
inline uint32_t PaletteEntry(const EncodeSource &s, unsigned index)
{
    return index < s.palette.size() ? s.palette[index] : 0xFF000000u;
}

// A buffer of h rows of w pixels of `bytes` each, for rows converted before
// compression.
Status MakeRows(uint32_t w, uint32_t h, size_t bytes, std::unique_ptr<uint8_t[]> &rows)
{
    size_t total = 0;
    if (!CheckedMulAdd(size_t(w) * bytes, h, 0, &total))
        return Status::TooLarge;
    rows.reset(new (std::nothrow) uint8_t[total]);
    return rows ? Status::Ok : Status::OutOfMemory;
}

// Writes the dots per inch into the JFIF header TurboJPEG put right after SOI.
void WriteJfifDensity(std::vector<uint8_t> &out, double dpiX, double dpiY)
{
    if (!(dpiX > 0.0) || !(dpiY > 0.0) || out.size() < 20)
        return;
    uint8_t *p = out.data();
    if (p[2] != 0xFF || p[3] != 0xE0 || std::memcmp(p + 6, "JFIF\0", 5) != 0)
        return;
    auto density = [](double dpi) {
        const double r = std::floor(dpi + 0.5);
        return static_cast<uint16_t>(r < 1.0 ? 1.0 : (r > 65535.0 ? 65535.0 : r));
    };
    const uint16_t x = density(dpiX), y = density(dpiY);
    p[13] = 1;
    p[14] = uint8_t(x >> 8);
    p[15] = uint8_t(x);
    p[16] = uint8_t(y >> 8);
    p[17] = uint8_t(y);
}

void PutSegment(std::vector<uint8_t> &segments, uint8_t marker, const char *header, size_t headerSize,
                const uint8_t *data, size_t size, const uint8_t *extra = nullptr, size_t extraSize = 0)
{
    const size_t length = 2 + headerSize + extraSize + size;
    const uint8_t start[4] = {0xFF, marker, uint8_t(length >> 8), uint8_t(length)};
    segments.insert(segments.end(), start, start + 4);
    segments.insert(segments.end(), header, header + headerSize);
    if (extraSize)
        segments.insert(segments.end(), extra, extra + extraSize);
    segments.insert(segments.end(), data, data + size);
}

// APP1 "Exif" (skipped when the block does not fit one segment) and the
// profile in numbered APP2 ICC_PROFILE chunks, inserted after the JFIF
// segment TurboJPEG wrote.
void InsertEmbedded(std::vector<uint8_t> &out, const EncodeSource &source, bool grey)
{
    constexpr size_t kSegmentData = 65533;
    std::vector<uint8_t> segments;
    const std::vector<uint8_t> &exif = source.exifBlock;
    if (exif.size() >= 8 && exif.size() <= kSegmentData - 6)
        PutSegment(segments, 0xE1, "Exif\0", 6, exif.data(), exif.size());
    const std::vector<uint8_t> &icc = source.iccProfile;
    if (IccFits(icc, grey))
    {
        constexpr size_t kChunk = kSegmentData - 14;
        const size_t chunks = (icc.size() + kChunk - 1) / kChunk;
        for (size_t k = 0; k < chunks; ++k)
        {
            const uint8_t numbers[2] = {uint8_t(k + 1), uint8_t(chunks)};
            const size_t from = k * kChunk;
            PutSegment(segments, 0xE2, "ICC_PROFILE", 12, icc.data() + from, std::min(kChunk, icc.size() - from),
                       numbers, 2);
        }
    }
    if (segments.empty() || out.size() < 4)
        return;
    // After SOI and, when TurboJPEG wrote one, the JFIF APP0 segment.
    size_t at = 2;
    if (out[2] == 0xFF && out[3] == 0xE0 && out.size() >= 6)
        at = std::min(out.size(), 4 + size_t(out[4] << 8 | out[5]));
    out.insert(out.begin() + ptrdiff_t(at), segments.begin(), segments.end());
}

} // namespace

Status EncodeJPEG(const EncodeSource &source, const EncodeOptions &options, std::vector<uint8_t> &out)
{
    if (options.jpegQuality < 0 || options.jpegQuality > 100)
        return Status::InvalidArgument;
    const int quality = options.jpegQuality < 1 ? 1 : options.jpegQuality;
    const uint32_t w = source.width, h = source.height;
    if (w > 65500 || h > 65500)
        return Status::TooLarge;
    const int colourSubsampling = quality < 90 ? TJSAMP_420 : TJSAMP_444;

    // Rows handed to TurboJPEG: the source's own, or converted from the palette.
    const uint8_t *pixels = source.top;
    ptrdiff_t stride = source.stride;
    int pixelFormat = TJPF_BGR;
    int subsampling = colourSubsampling;
    std::unique_ptr<uint8_t[]> converted;

    switch (source.pixelFormat)
    {
    case PixelFormat::RGB24:
        if (std::abs(stride) < ptrdiff_t(3) * ptrdiff_t(w))
            return Status::InvalidArgument;
        pixelFormat = source.rgbOrder ? TJPF_RGB : TJPF_BGR;
        break;
    case PixelFormat::ARGB32:
        if (std::abs(stride) < ptrdiff_t(4) * ptrdiff_t(w))
            return Status::InvalidArgument;
        pixelFormat = source.rgbOrder ? TJPF_RGBX : TJPF_BGRX;
        break;
    case PixelFormat::GrayAlpha16:
    {
        // The format has no alpha: the grey levels alone.
        if (std::abs(stride) < ptrdiff_t(2) * ptrdiff_t(w))
            return Status::InvalidArgument;
        const Status made = MakeRows(w, h, 1, converted);
        if (made != Status::Ok)
            return made;
        for (uint32_t y = 0; y < h; ++y)
        {
            const uint8_t *row = source.top + ptrdiff_t(y) * source.stride;
            uint8_t *d = converted.get() + size_t(y) * w;
            for (uint32_t x = 0; x < w; ++x)
                d[x] = row[2 * size_t(x)];
        }
        pixels = converted.get();
        stride = ptrdiff_t(w);
        pixelFormat = TJPF_GRAY;
        subsampling = TJSAMP_GRAY;
        break;
    }
    case PixelFormat::Indexed1:
    case PixelFormat::Indexed8:
    {
        const bool grey = PaletteIsGrey(source.palette);
        const size_t minRow = source.pixelFormat == PixelFormat::Indexed1 ? (size_t(w) + 7) / 8 : size_t(w);
        if (size_t(std::abs(stride)) < minRow)
            return Status::InvalidArgument;
        if (grey)
        {
            pixelFormat = TJPF_GRAY;
            subsampling = TJSAMP_GRAY;
            // Indices of an identity grey palette are the grey levels already.
            if (source.pixelFormat == PixelFormat::Indexed8 && PaletteIsIdentityGrey(source.palette) &&
                source.palette.size() == 256)
                break;
        }
        const size_t bytes = grey ? 1 : 3;
        const Status made = MakeRows(w, h, bytes, converted);
        if (made != Status::Ok)
            return made;
        for (uint32_t y = 0; y < h; ++y)
        {
            const uint8_t *row = source.top + ptrdiff_t(y) * source.stride;
            uint8_t *d = converted.get() + size_t(y) * w * bytes;
            for (uint32_t x = 0; x < w; ++x)
            {
                const uint32_t v = PaletteEntry(source, IndexAt(source, row, x));
                if (grey)
                    d[x] = uint8_t(v);
                else
                {
                    d[3 * size_t(x)] = uint8_t(v);
                    d[3 * size_t(x) + 1] = uint8_t(v >> 8);
                    d[3 * size_t(x) + 2] = uint8_t(v >> 16);
                }
            }
        }
        pixels = converted.get();
        stride = ptrdiff_t(size_t(w) * bytes);
        break;
    }
    default: return Status::InvalidArgument;
    }

    const ptrdiff_t pitch = stride < 0 ? -stride : stride;
    if (pitch > std::numeric_limits<int>::max())
        return Status::TooLarge;
    int flags = 0;
    const uint8_t *base = pixels;
    if (stride < 0)
    {
        base = pixels + ptrdiff_t(h - 1) * stride;
        flags |= TJFLAG_BOTTOMUP;
    }
    TjCompressor tj;
    if (!tj.h)
        return Status::OutOfMemory;
    unsigned long size = 0;
    if (tjCompress2(tj.h, base, int(w), int(pitch), int(h), pixelFormat, &tj.buffer, &size, subsampling, quality,
                    flags) != 0)
        return Status::OutOfMemory; // the arguments were checked: what is left is memory
    try
    {
        out.assign(tj.buffer, tj.buffer + size);
    }
    catch (const std::bad_alloc &)
    {
        return Status::OutOfMemory;
    }
    WriteJfifDensity(out, source.dpiX, source.dpiY);
    try
    {
        InsertEmbedded(out, source, pixelFormat == TJPF_GRAY);
    }
    catch (const std::bad_alloc &)
    {
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

} // namespace zyncodec
