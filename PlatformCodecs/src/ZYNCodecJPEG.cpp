// The JPEG reader of the codec layer: a marker walk of its own over the
// headers (frame size, components, JFIF density, Adobe transform, the EXIF
// block and the ICC profile chunks) and pixel decoding with TurboJPEG
// straight into the caller's rows wherever a TurboJPEG pixel format matches
// the layout asked for.
//
// Damaged data: a fatal libjpeg error refuses the decode (Corrupt); a
// warning (typically a truncated entropy-coded segment, which libjpeg fills
// with flat grey) keeps the pixels TurboJPEG produced and succeeds, as most
// readers do.  Progressive files with an unreasonable number of scans are
// refused, so that a small file cannot keep the decoder busy for minutes.
//
// Memory is bounded before libjpeg allocates it.  A Huffman-coded frame
// spends at least one bit on every 8 x 8 block of its first scan of each
// component, so a file whose entropy-coded data is shorter than an eighth of
// a byte a block cannot fill its frame.  Its frame information still comes
// from the headers, but a picture of more than kMaxGuessedBytes is not
// decoded from it (Corrupt): a few kilobytes claiming a gigapixel would
// otherwise be decoded into a huge picture of flat grey.  A smaller damaged
// file keeps what libjpeg makes of it, as does any file cut short after its
// data could fill the frame.  (Arithmetic coding can spend less than a bit
// on a block, so its frames are not held to this.)  A progressive or
// multi-scan frame makes libjpeg keep every coefficient of the picture, 128
// bytes a block: over the limits' working bytes, Decode answers TooLarge
// before anything is allocated.
#include "ZYNCodecInternal.h"

#include <turbojpeg.h>

#include <algorithm>
#include <map>
#include <new>

namespace zyncodec
{
namespace
{

enum class JpegKind
{
    Gray,  // one component
    Color, // YCbCr or RGB
    Cmyk,  // CMYK or YCCK (four components)
};

// What the marker walk finds before the first scan.
struct JpegHeader
{
    int sofMarker = -1;
    int precision = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 0;
    int densityUnit = 0;
    uint16_t densityX = 0;
    uint16_t densityY = 0;
    bool jfif = false;
    bool adobe = false;
    uint8_t hSampling[4] = {1, 1, 1, 1};
    uint8_t vSampling[4] = {1, 1, 1, 1};
    int firstScanComponents = 0; // components of the first scan
    size_t scanData = 0;         // bytes from the first scan's data to the end of the file
    std::vector<uint8_t> exif;
    std::vector<uint8_t> icc;
};

inline uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

bool IsSofMarker(int m)
{
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// ICC profiles larger than one segment are split into numbered chunks; the
// profile is kept only when every chunk of 1..count is there exactly once.
class IccChunks
{
public:
    void Add(const uint8_t *payload, size_t size)
    {
        if (size < 14)
        {
            _broken = true;
            return;
        }
        const int seq = payload[12];
        const int count = payload[13];
        if (seq == 0 || count == 0 || seq > count || (_count != 0 && count != _count) || _chunks.count(seq))
        {
            _broken = true;
            return;
        }
        _count = count;
        _chunks[seq].assign(payload + 14, payload + size);
    }
    std::vector<uint8_t> Join() const
    {
        std::vector<uint8_t> out;
        if (_broken || _count == 0 || _chunks.size() != size_t(_count))
            return out;
        for (const auto &chunk : _chunks)
            out.insert(out.end(), chunk.second.begin(), chunk.second.end());
        return out;
    }

private:
    std::map<int, std::vector<uint8_t>> _chunks;
    int _count = 0;
    bool _broken = false;
};

void ReadApplicationSegment(int marker, const uint8_t *p, size_t n, JpegHeader &h, IccChunks &icc)
{
    if (marker == 0xE0 && !h.jfif && n >= 14 && std::memcmp(p, "JFIF\0", 5) == 0)
    {
        h.jfif = true;
        h.densityUnit = p[7];
        h.densityX = Be16(p + 8);
        h.densityY = Be16(p + 10);
    }
    else if (marker == 0xE1 && h.exif.empty() && n >= 14 && std::memcmp(p, "Exif\0\0", 6) == 0)
    {
        // Only a block that starts with a TIFF byte-order mark is an EXIF block.
        const uint8_t *t = p + 6;
        if (std::memcmp(t, "II*\0", 4) == 0 || std::memcmp(t, "MM\0*", 4) == 0)
            h.exif.assign(t, p + n);
    }
    else if (marker == 0xE2 && n >= 12 && std::memcmp(p, "ICC_PROFILE\0", 12) == 0)
    {
        icc.Add(p, n);
    }
    else if (marker == 0xEE && n >= 12 && std::memcmp(p, "Adobe", 5) == 0)
    {
        h.adobe = true;
    }
}

// Walks the markers from SOI to the first SOS.  Every segment length is
// checked against the span; a file that ends before its first scan, or
// whose first scan comes without a frame header, is Corrupt.
Status WalkMarkers(const Input &in, JpegHeader &h)
{
    const uint8_t *d = in.data;
    const size_t size = in.size;
    if (size < 2 || d[0] != 0xFF || d[1] != 0xD8)
        return Status::UnknownFormat;
    IccChunks icc;
    size_t pos = 2;
    for (;;)
    {
        if (pos >= size || d[pos] != 0xFF)
            return Status::Corrupt;
        while (pos < size && d[pos] == 0xFF)
            ++pos;
        if (pos >= size)
            return Status::Corrupt;
        const int marker = d[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0xD9 || marker == 0xD8 || marker == 0x00)
            return Status::Corrupt;
        if (size - pos < 2)
            return Status::Corrupt;
        const size_t length = Be16(d + pos);
        if (length < 2 || length > size - pos)
            return Status::Corrupt;
        const uint8_t *p = d + pos + 2;
        const size_t n = length - 2;
        pos += length;
        if (IsSofMarker(marker))
        {
            if (h.sofMarker >= 0 || n < 6)
                return Status::Corrupt;
            h.sofMarker = marker;
            h.precision = p[0];
            h.height = Be16(p + 1);
            h.width = Be16(p + 3);
            h.components = p[5];
            if (n < 6 + 3 * size_t(h.components))
                return Status::Corrupt;
            for (int c = 0; c < h.components; ++c)
            {
                const int hs = p[7 + 3 * c] >> 4, vs = p[7 + 3 * c] & 15;
                if (hs < 1 || hs > 4 || vs < 1 || vs > 4)
                    return Status::Corrupt;
                if (c < 4)
                {
                    h.hSampling[c] = uint8_t(hs);
                    h.vSampling[c] = uint8_t(vs);
                }
            }
        }
        else if (marker == 0xDA)
        {
            if (h.sofMarker < 0 || n < 1)
                return Status::Corrupt;
            h.firstScanComponents = p[0];
            h.scanData = size - pos;
            h.icc = icc.Join();
            return Status::Ok;
        }
        else if (marker >= 0xE0 && marker <= 0xEF)
        {
            ReadApplicationSegment(marker, p, n, h, icc);
        }
    }
}

// The 8 x 8 blocks of every component of the frame, each component padded
// to whole blocks only (the least any scan order codes), and the blocks as
// libjpeg's whole-picture coefficient buffer holds them (padded to whole
// sampling units).  Only 1, 3 and 4 components reach here.
void CountBlocks(const JpegHeader &h, uint64_t &coded, uint64_t &buffered)
{
    int hMax = 1, vMax = 1;
    for (int c = 0; c < h.components && c < 4; ++c)
    {
        hMax = std::max<int>(hMax, h.hSampling[c]);
        vMax = std::max<int>(vMax, h.vSampling[c]);
    }
    coded = buffered = 0;
    for (int c = 0; c < h.components && c < 4; ++c)
    {
        const uint64_t hs = h.hSampling[c], vs = h.vSampling[c];
        const uint64_t width = (uint64_t(h.width) * hs + hMax - 1) / hMax;
        const uint64_t height = (uint64_t(h.height) * vs + vMax - 1) / vMax;
        const uint64_t across = (width + 7) / 8, down = (height + 7) / 8;
        coded += across * down;
        buffered += (across + hs - 1) / hs * hs * ((down + vs - 1) / vs * vs);
    }
}

bool IsArithmetic(int sofMarker) { return sofMarker >= 0xC9; }

// Decoded bytes a file too short for its frame may still be decoded into.
constexpr uint64_t kMaxGuessedBytes = uint64_t(16) << 20;

// A file whose data cannot fill a picture larger than kMaxGuessedBytes.
bool TooShortForFrame(const JpegHeader &h)
{
    if (IsArithmetic(h.sofMarker))
        return false;
    uint64_t coded = 0, buffered = 0;
    CountBlocks(h, coded, buffered);
    const uint64_t decoded = uint64_t(h.width) * h.height * uint64_t(h.components);
    return h.scanData < coded / 8 && decoded > kMaxGuessedBytes;
}
bool IsProgressive(int sofMarker) { return sofMarker == 0xC2 || sofMarker == 0xCA; }

double DensityToDpi(int unit, uint16_t density)
{
    if (unit == 1)
        return density;
    if (unit == 2)
        return density * 2.54;
    return 0.0;
}

// Owns a TurboJPEG instance.
struct TjHandle
{
    tjhandle h = nullptr;
    TjHandle() = default;
    TjHandle(const TjHandle &) = delete;
    TjHandle &operator=(const TjHandle &) = delete;
    ~TjHandle()
    {
        if (h)
            tjDestroy(h);
    }
};

// TurboJPEG's packed formats that read as one 0xAARRGGBB word in host order.
constexpr int kTjArgbWord =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    TJPF_ARGB;
#else
    TJPF_BGRA;
#endif

// Inverted (Adobe) CMYK stores 255 for no ink: channel = stored * K / 255.
inline uint8_t InkTimesBlack(unsigned v, unsigned k) { return static_cast<uint8_t>((v * k + 127u) / 255u); }

// One CMYK row from TurboJPEG to R, G, B, A; in place is allowed (same size).
void CmykRowToRgba(const uint8_t *s, uint8_t *d, uint32_t width, bool inverted)
{
    for (uint32_t x = 0; x < width; ++x, s += 4, d += 4)
    {
        unsigned c = s[0], m = s[1], y = s[2], k = s[3];
        if (!inverted)
        {
            c = 255u - c;
            m = 255u - m;
            y = 255u - y;
            k = 255u - k;
        }
        d[0] = InkTimesBlack(c, k);
        d[1] = InkTimesBlack(m, k);
        d[2] = InkTimesBlack(y, k);
        d[3] = 255;
    }
}

class JpegBitmap final : public Bitmap
{
public:
    JpegBitmap(const Input &in, JpegHeader header, JpegKind kind, uint64_t maxBytes)
        : _in(in), _header(std::move(header)), _kind(kind), _maxBytes(maxBytes)
    {
        FrameInfo &f = _info;
        f.width = _header.width;
        f.height = _header.height;
        f.compression = Compression::JPEG;
        f.bitsPerSample = 8;
        f.samplesPerPixel = _header.components;
        f.dpiX = _header.jfif ? DensityToDpi(_header.densityUnit, _header.densityX) : 0.0;
        f.dpiY = _header.jfif ? DensityToDpi(_header.densityUnit, _header.densityY) : 0.0;
        switch (kind)
        {
        case JpegKind::Gray:
            f.pixelFormat = PixelFormat::Indexed8;
            f.grayColorSpace = true;
            f.palette.resize(256);
            for (uint32_t k = 0; k < 256; ++k)
                f.palette[k] = 0xFF000000u | (k * 0x010101u);
            break;
        case JpegKind::Color: f.pixelFormat = PixelFormat::RGB24; break;
        case JpegKind::Cmyk: f.pixelFormat = PixelFormat::RGB32; break;
        }
    }

    RawFormat GetRawFormat() const override { return RawFormat::JPEG; }
    unsigned GetFrameCount(FrameDimension) const override { return 1; }
    Status SelectActiveFrame(FrameDimension, unsigned index) override
    {
        return index == 0 ? Status::Ok : Status::InvalidArgument;
    }
    const FrameInfo &GetFrameInfo() const override { return _info; }
    std::vector<uint8_t> GetIccProfile() const override { return _header.icc; }
    std::vector<uint8_t> GetExifBlock() const override { return _header.exif; }

    Status Decode(Layout layout, uint8_t *top, ptrdiff_t stride) override;

private:
    Status Decompress(int pixelFormat, uint8_t *top, ptrdiff_t stride);
    Status DecodeThroughBuffer(int pixelFormat, Layout layout, uint8_t *top, ptrdiff_t stride);

    Input _in;
    JpegHeader _header;
    JpegKind _kind;
    uint64_t _maxBytes;
    FrameInfo _info;
    TjHandle _tj;
};

// Decodes the whole picture in a TurboJPEG pixel format into rows at
// top + y * stride.  TurboJPEG takes only positive pitches, so rows that run
// upwards are handed over as a bottom-up buffer starting at the last row.
Status JpegBitmap::Decompress(int pixelFormat, uint8_t *top, ptrdiff_t stride)
{
    const uint32_t w = _info.width, h = _info.height;
    const ptrdiff_t pitch = stride < 0 ? -stride : stride;
    if (pitch > std::numeric_limits<int>::max() || size_t(pitch) < size_t(w) * tjPixelSize[pixelFormat])
        return Status::InvalidArgument;
    if (_in.size > std::numeric_limits<unsigned long>::max())
        return Status::TooLarge;
    if (!_tj.h)
    {
        _tj.h = tjInitDecompress();
        if (!_tj.h)
            return Status::OutOfMemory;
    }
    // libjpeg keeps the whole picture's coefficients when the frame comes in
    // several scans.
    if (IsProgressive(_header.sofMarker) || _header.firstScanComponents < _header.components)
    {
        uint64_t coded = 0, buffered = 0;
        CountBlocks(_header, coded, buffered);
        if (buffered > _maxBytes / 128)
            return Status::TooLarge;
    }
    int flags = TJFLAG_LIMITSCANS;
    uint8_t *base = top;
    if (stride < 0)
    {
        base = top + ptrdiff_t(h - 1) * stride;
        flags |= TJFLAG_BOTTOMUP;
    }
    if (tjDecompress2(_tj.h, _in.data, static_cast<unsigned long>(_in.size), base, int(w), int(pitch), int(h),
                      pixelFormat, flags) == 0)
        return Status::Ok;
    // A warning still leaves a whole picture behind.
    return tjGetErrorCode(_tj.h) == TJERR_WARNING ? Status::Ok : Status::Corrupt;
}

// Layouts TurboJPEG cannot produce directly: decode the picture into a
// scratch buffer and convert row by row.
Status JpegBitmap::DecodeThroughBuffer(int pixelFormat, Layout layout, uint8_t *top, ptrdiff_t stride)
{
    const uint32_t w = _info.width, h = _info.height;
    const size_t pixelBytes = size_t(tjPixelSize[pixelFormat]);
    size_t rowBytes = 0, total = 0;
    if (!CheckedMulAdd(w, pixelBytes, 0, &rowBytes) || !CheckedMulAdd(rowBytes, h, 0, &total) ||
        rowBytes > size_t(std::numeric_limits<int>::max()) || total > _maxBytes)
        return Status::TooLarge;
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[total]);
    std::unique_ptr<uint8_t[]> rgba;
    if (!scratch)
        return Status::OutOfMemory;
    if (pixelFormat == TJPF_CMYK)
    {
        rgba.reset(new (std::nothrow) uint8_t[size_t(w) * 4]);
        if (!rgba)
            return Status::OutOfMemory;
    }
    Status s = Decompress(pixelFormat, scratch.get(), ptrdiff_t(rowBytes));
    if (s != Status::Ok)
        return s;
    for (uint32_t y = 0; y < h; ++y)
    {
        const uint8_t *row = scratch.get() + size_t(y) * rowBytes;
        uint8_t *d = top + ptrdiff_t(y) * stride;
        if (pixelFormat == TJPF_CMYK)
        {
            CmykRowToRgba(row, rgba.get(), w, _header.adobe);
            ConvertRow(RowKind::RGBA32, rgba.get(), w, nullptr, 0, layout, d);
        }
        else if (pixelFormat == TJPF_GRAY)
            ConvertRow(RowKind::Gray8, row, w, nullptr, 0, layout, d);
        else
            ConvertRow(RowKind::RGB24, row, w, nullptr, 0, layout, d);
    }
    return Status::Ok;
}

Status JpegBitmap::Decode(Layout layout, uint8_t *top, ptrdiff_t stride)
{
    if (!top || LayoutBytes(layout) == 0)
        return Status::InvalidArgument;
    if (layout == Layout::Gray16)
        return Status::InvalidArgument;
    if (TooShortForFrame(_header))
        return Status::Corrupt;
    const uint32_t w = _info.width, h = _info.height;

    if (_kind == JpegKind::Cmyk)
    {
        if (layout != Layout::ARGB32 && layout != Layout::RGBA32)
            return DecodeThroughBuffer(TJPF_CMYK, layout, top, stride);
        // Four bytes a pixel either way: decode CMYK into the rows and convert in place.
        Status s = Decompress(TJPF_CMYK, top, stride);
        if (s != Status::Ok)
            return s;
        for (uint32_t y = 0; y < h; ++y)
        {
            uint8_t *d = top + ptrdiff_t(y) * stride;
            CmykRowToRgba(d, d, w, _header.adobe);
            if (layout == Layout::ARGB32)
                ConvertRow(RowKind::RGBA32, d, w, nullptr, 0, layout, d);
        }
        return Status::Ok;
    }

    switch (layout)
    {
    case Layout::ARGB32: return Decompress(kTjArgbWord, top, stride);
    case Layout::RGB24: return Decompress(TJPF_RGB, top, stride);
    case Layout::RGBA32: return Decompress(TJPF_RGBA, top, stride);
    case Layout::Gray8:
        if (_kind == JpegKind::Gray)
            return Decompress(TJPF_GRAY, top, stride);
        return DecodeThroughBuffer(TJPF_RGB, layout, top, stride);
    case Layout::GrayAlpha8:
        if (_kind == JpegKind::Gray)
        {
            // Grey bytes first, then widened in place from the right end of each row.
            const ptrdiff_t pitch = stride < 0 ? -stride : stride;
            if (size_t(pitch) < 2 * size_t(w))
                return Status::InvalidArgument;
            Status s = Decompress(TJPF_GRAY, top, stride);
            if (s != Status::Ok)
                return s;
            for (uint32_t y = 0; y < h; ++y)
            {
                uint8_t *d = top + ptrdiff_t(y) * stride;
                for (uint32_t x = w; x-- > 0;)
                {
                    d[2 * size_t(x)] = d[x];
                    d[2 * size_t(x) + 1] = 255;
                }
            }
            return Status::Ok;
        }
        return DecodeThroughBuffer(TJPF_RGB, layout, top, stride);
    case Layout::Gray16: break;
    }
    return Status::InvalidArgument;
}

} // namespace

std::unique_ptr<Bitmap> OpenJPEG(const Input &in, const Limits &limits, Status *status)
{
    JpegHeader header;
    Status s = WalkMarkers(in, header);
    if (s != Status::Ok)
    {
        *status = s;
        return nullptr;
    }
    // Lossless, hierarchical and non-8-bit frames are beyond the 8-bit library.
    const int m = header.sofMarker;
    const bool supportedProcess = m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC9 || m == 0xCA;
    if (!supportedProcess || header.precision != 8)
    {
        *status = Status::Unsupported;
        return nullptr;
    }
    s = CheckFrameSize(header.width, header.height, limits);
    if (s != Status::Ok)
    {
        *status = s;
        return nullptr;
    }
    JpegKind kind;
    switch (header.components)
    {
    case 1: kind = JpegKind::Gray; break;
    case 3: kind = JpegKind::Color; break;
    case 4: kind = JpegKind::Cmyk; break;
    default: *status = Status::Unsupported; return nullptr;
    }
    try
    {
        *status = Status::Ok;
        return std::make_unique<JpegBitmap>(in, std::move(header), kind, limits.maxBytes);
    }
    catch (const std::bad_alloc &)
    {
        *status = Status::OutOfMemory;
        return nullptr;
    }
}

} // namespace zyncodec
