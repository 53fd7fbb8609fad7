// The CALS type 1 raster reader: a 2048-byte text header of 128-byte
// records ("rtype: 1", "rorient: 000,270", "rpelcnt: 001728,002200",
// "rdensty: 0200", ...), then one Group 4 stream of the whole picture.
// libtiff decodes the stream, handed to it as the single strip of a TIFF
// made in memory; the picture is then turned upright by the orientation of
// the header (pel path and line progression).
//
// A header without a picture size, or with a size the data could not hold
// at one bit per line (the least a Group 4 line can take), is Corrupt when
// opened.  A stream that libtiff finds damaged or too short for the
// picture, even where it warns and goes on, makes the decode Corrupt.
#include "ZYNCodecTIFFIO.h"

#include <cctype>
#include <new>

namespace zyncodec
{
namespace
{

using tiffio::Diagnostics;
using tiffio::TiffPtr;

constexpr size_t kHeaderBytes = 2048;
constexpr size_t kRecordBytes = 128;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;

// Where the stored rows go, as the corner codes of TIFF: 1 rows from the
// top and pels from the left (the usual "000,270"), 2 to 4 mirrored or
// upside down, 5 to 8 with rows as columns.
struct Orientation
{
    unsigned pelPath;
    unsigned lineProgression;
    int code;
};
const Orientation kOrientations[] = {
    {0, 270, 1}, {180, 90, 2}, {180, 270, 3}, {0, 90, 4}, {270, 90, 5}, {270, 270, 6}, {90, 90, 7}, {90, 270, 8},
};

struct Header
{
    uint32_t pels = 0;  // per stored line
    uint32_t lines = 0; // stored lines
    int orientation = 1;
    unsigned dpi = 0;
    bool typeSeen = false;
    uint64_t type = 1;
    bool sizeSeen = false;
};

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(uint8_t c) { return c == '\r' || c == '\n' || c == '\0'; }

// Decimal numbers separated by commas or spaces; false for anything else,
// for more than `most` numbers or for a number above 2^31.
bool ParseNumbers(const uint8_t *p, size_t n, uint64_t *values, size_t most, size_t *count)
{
    *count = 0;
    size_t i = 0;
    while (i < n)
    {
        if (IsSpace(p[i]) || p[i] == ',')
        {
            ++i;
            continue;
        }
        if (p[i] < '0' || p[i] > '9' || *count == most)
            return false;
        uint64_t v = 0;
        for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i)
        {
            v = v * 10 + uint64_t(p[i] - '0');
            if (v > (uint64_t(1) << 31))
                return false;
        }
        values[(*count)++] = v;
    }
    return true;
}

bool KeyIs(const uint8_t *p, size_t n, const char *key)
{
    const size_t k = std::strlen(key);
    if (n != k)
        return false;
    for (size_t i = 0; i < k; ++i)
        if (std::tolower(p[i]) != key[i])
            return false;
    return true;
}

// The keyword of a line ("rtype" of "rtype: 1"), or false when the line has none.
bool SplitLine(const uint8_t *p, size_t n, size_t *keyLength, const uint8_t **value, size_t *valueLength)
{
    size_t colon = 0;
    while (colon < n && p[colon] != ':')
        ++colon;
    if (colon == 0 || colon == n)
        return false;
    size_t start = colon + 1, end = n;
    while (start < end && IsSpace(p[start]))
        ++start;
    while (end > start && IsSpace(p[end - 1]))
        --end;
    *keyLength = colon;
    *value = p + start;
    *valueLength = end - start;
    return true;
}

Status TakeField(const uint8_t *key, size_t keyLength, const uint8_t *value, size_t valueLength, Header &h)
{
    uint64_t v[2];
    size_t count = 0;
    if (KeyIs(key, keyLength, "rtype"))
    {
        if (!ParseNumbers(value, valueLength, v, 1, &count) || count != 1)
            return Status::Corrupt;
        h.typeSeen = true;
        h.type = v[0];
    }
    else if (KeyIs(key, keyLength, "rpelcnt"))
    {
        if (!ParseNumbers(value, valueLength, v, 2, &count) || count != 2 || v[0] == 0 || v[1] == 0)
            return Status::Corrupt;
        h.pels = uint32_t(v[0]);
        h.lines = uint32_t(v[1]);
        h.sizeSeen = true;
    }
    else if (KeyIs(key, keyLength, "rorient"))
    {
        // An orientation outside the eight of the format leaves the usual
        // one: the pixels are still sound.
        if (ParseNumbers(value, valueLength, v, 2, &count) && count == 2)
            for (const Orientation &o : kOrientations)
                if (o.pelPath == v[0] && o.lineProgression == v[1])
                    h.orientation = o.code;
    }
    else if (KeyIs(key, keyLength, "rdensty"))
    {
        // Some writers give the density twice; both are the same by definition.
        if (ParseNumbers(value, valueLength, v, 2, &count) && count >= 1 && v[0] <= 100000)
            h.dpi = unsigned(v[0]);
    }
    return Status::Ok;
}

// Calls `line` for every line of the header: a line ends at a CR, an LF or
// a NUL, and at the end of its 128-byte record.
template <typename Line> Status ForEachLine(const uint8_t *header, size_t size, Line &&line)
{
    for (size_t record = 0; record < size; record += kRecordBytes)
    {
        const size_t end = std::min(size, record + kRecordBytes);
        size_t start = record;
        while (start < end)
        {
            size_t stop = start;
            while (stop < end && !IsLineEnd(header[stop]))
                ++stop;
            Status s = line(header + start, stop - start);
            if (s != Status::Ok)
                return s;
            start = stop + 1;
        }
    }
    return Status::Ok;
}

Status ParseHeader(const Input &in, const Limits &limits, Header &h, FrameInfo &info)
{
    if (in.size <= kHeaderBytes)
        return Status::Corrupt;
    Status s = ForEachLine(in.data, kHeaderBytes, [&](const uint8_t *p, size_t n) {
        size_t keyLength = 0, valueLength = 0;
        const uint8_t *value = nullptr;
        return SplitLine(p, n, &keyLength, &value, &valueLength) ? TakeField(p, keyLength, value, valueLength, h)
                                                                 : Status::Ok;
    });
    if (s != Status::Ok)
        return s;
    if (!h.sizeSeen)
        return Status::Corrupt;
    // Type 2 holds tiles of several codings; only the single Group 4 stream is read.
    if (h.type != 1)
        return Status::Unsupported;
    const bool turned = h.orientation >= 5;
    const uint32_t width = turned ? h.lines : h.pels, height = turned ? h.pels : h.lines;
    s = CheckFrameSize(width, height, limits);
    if (s != Status::Ok)
        return s;
    const uint64_t dataBytes = in.size - kHeaderBytes;
    if (dataBytes > 0xFFFFFFFFu)
        return Status::TooLarge;
    if (uint64_t(h.lines) > dataBytes * 8)
        return Status::Corrupt;
    info = FrameInfo();
    info.width = width;
    info.height = height;
    info.pixelFormat = PixelFormat::Indexed1;
    info.palette = {kWhite, kBlack};
    info.dpiX = info.dpiY = h.dpi;
    info.compression = Compression::CCITTG4;
    info.bitsPerSample = 1;
    info.samplesPerPixel = 1;
    return Status::Ok;
}

void Put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t *p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// A little-endian TIFF of one strip: the directory, then the stream.
std::vector<uint8_t> WrapInTIFF(const Header &h, const uint8_t *stream, size_t size)
{
    struct Entry
    {
        uint16_t tag, type;
        uint32_t value;
    };
    constexpr uint16_t kShort = 3, kLong = 4;
    const Entry entries[] = {
        {256, kLong, h.pels},   {257, kLong, h.lines}, {258, kShort, 1}, {259, kShort, 4}, // Group 4
        {262, kShort, 0},                                                                  // 0 is white
        {273, kLong, 0},        {277, kShort, 1},      {278, kLong, h.lines},
        {279, kLong, uint32_t(size)},
    };
    constexpr size_t count = sizeof entries / sizeof entries[0];
    const size_t dataOffset = 8 + 2 + count * 12 + 4;
    std::vector<uint8_t> tiff(dataOffset + size, 0);
    std::memcpy(tiff.data(), "II*\0", 4);
    Put32(tiff.data() + 4, 8);
    Put16(tiff.data() + 8, count);
    uint8_t *e = tiff.data() + 10;
    for (const Entry &entry : entries)
    {
        Put16(e, entry.tag);
        Put16(e + 2, entry.type);
        Put32(e + 4, 1);
        const uint32_t value = entry.tag == 273 ? uint32_t(dataOffset) : entry.value;
        if (entry.type == kShort)
            Put16(e + 8, value);
        else
            Put32(e + 8, value);
        e += 12;
    }
    std::memcpy(tiff.data() + dataOffset, stream, size);
    return tiff;
}

// The stored picture, one bit per pel (1 black), rows of (pels + 7) / 8 bytes.
Status DecodeStream(const Input &in, const Header &h, const Limits &limits, std::vector<uint8_t> &bits)
{
    const size_t rowBytes = (size_t(h.pels) + 7) / 8;
    std::vector<uint8_t> tiff = WrapInTIFF(h, in.data + kHeaderBytes, in.size - kHeaderBytes);
    bits.assign(rowBytes * h.lines, 0);
    Diagnostics diagnostics;
    const uint64_t cap = std::max<uint64_t>(uint64_t(64) << 20, limits.maxPixels / 4);
    tiffio::Options options(&diagnostics, cap);
    if (!options.Get())
        return Status::OutOfMemory;
    tiffio::ReadSource source;
    source.data = tiff.data();
    source.size = tiff.size();
    TiffPtr tif(TIFFClientOpenExt("cals", "r", &source, tiffio::SourceRead, tiffio::SourceWrite,
                                  tiffio::SourceSeek, tiffio::SourceClose, tiffio::SourceSize, tiffio::SourceMap,
                                  tiffio::SourceUnmap, options.Get()));
    if (!tif)
        return Status::Corrupt;
    const int warningsBefore = diagnostics.warnings, errorsBefore = diagnostics.errors;
    const tmsize_t want = tmsize_t(bits.size());
    const tmsize_t got = TIFFReadEncodedStrip(tif.get(), 0, bits.data(), want);
    if (got != want || diagnostics.errors != errorsBefore || diagnostics.warnings != warningsBefore)
        return Status::Corrupt;
    return Status::Ok;
}

// The stored line and pel of picture pixel (x, y).
inline void StoredPlace(int orientation, const Header &h, uint32_t x, uint32_t y, uint32_t &line, uint32_t &pel)
{
    switch (orientation)
    {
    case 2: line = y, pel = h.pels - 1 - x; break;
    case 3: line = h.lines - 1 - y, pel = h.pels - 1 - x; break;
    case 4: line = h.lines - 1 - y, pel = x; break;
    case 5: line = x, pel = y; break;
    case 6: line = h.lines - 1 - x, pel = y; break;
    case 7: line = h.lines - 1 - x, pel = h.pels - 1 - y; break;
    case 8: line = x, pel = h.pels - 1 - y; break;
    default: line = y, pel = x; break;
    }
}

class CALSBitmap final : public Bitmap
{
public:
    CALSBitmap(const Input &in, const Limits &limits) : _in(in), _limits(limits) {}

    Status Open() { return ParseHeader(_in, _limits, _header, _info); }

    RawFormat GetRawFormat() const override { return RawFormat::CALS; }
    unsigned GetFrameCount(FrameDimension) const override { return 1; }
    Status SelectActiveFrame(FrameDimension, unsigned index) override
    {
        return index == 0 ? Status::Ok : Status::InvalidArgument;
    }
    const FrameInfo &GetFrameInfo() const override { return _info; }
    Status Decode(Layout layout, uint8_t *top, ptrdiff_t stride) override;
    std::vector<uint8_t> GetIccProfile() const override { return {}; }
    std::vector<uint8_t> GetExifBlock() const override { return {}; }

private:
    Input _in;
    Limits _limits;
    Header _header;
    FrameInfo _info;
};

Status CALSBitmap::Decode(Layout layout, uint8_t *top, ptrdiff_t stride)
{
    if (!top || LayoutBytes(layout) == 0 || layout == Layout::Gray16)
        return Status::InvalidArgument;
    const uint32_t width = _info.width, height = _info.height;
    const ptrdiff_t pitch = stride < 0 ? -stride : stride;
    if (size_t(pitch) < size_t(width) * size_t(LayoutBytes(layout)))
        return Status::InvalidArgument;
    try
    {
        std::vector<uint8_t> bits;
        Status s = DecodeStream(_in, _header, _limits, bits);
        if (s != Status::Ok)
            return s;
        const size_t rowBytes = (size_t(_header.pels) + 7) / 8;
        std::vector<uint8_t> indices(width);
        const int o = _header.orientation;
        for (uint32_t y = 0; y < height; ++y)
        {
            if (o == 1)
            {
                const uint8_t *row = bits.data() + size_t(y) * rowBytes;
                for (uint32_t x = 0; x < width; ++x)
                    indices[x] = (row[x >> 3] >> (7 - (x & 7))) & 1u;
            }
            else
            {
                for (uint32_t x = 0; x < width; ++x)
                {
                    uint32_t line = 0, pel = 0;
                    StoredPlace(o, _header, x, y, line, pel);
                    indices[x] = (bits[size_t(line) * rowBytes + (pel >> 3)] >> (7 - (pel & 7))) & 1u;
                }
            }
            ConvertRow(RowKind::Indexed8, indices.data(), width, _info.palette.data(), _info.palette.size(), layout,
                       top + ptrdiff_t(y) * stride);
        }
        return Status::Ok;
    }
    catch (const std::bad_alloc &)
    {
        return Status::OutOfMemory;
    }
}

bool StartsWithKeyword(const uint8_t *p, size_t n)
{
    static const char *const kKeywords[] = {"srcdocid", "dstdocid", "txtfilid", "figid", "srcgph", "doccls",
                                            "docls",    "rtype",    "rorient",  "rpelcnt", "rdensty", "notes",
                                            "version"};
    size_t colon = 0;
    while (colon < n && colon < 16 && p[colon] != ':')
        ++colon;
    if (colon == n || p[colon] != ':')
        return false;
    for (const char *k : kKeywords)
        if (KeyIs(p, colon, k))
            return true;
    return false;
}

} // namespace

bool LooksLikeCALS(const uint8_t *p, size_t size) { return p && StartsWithKeyword(p, size); }

std::unique_ptr<Bitmap> OpenCALS(const Input &in, const Limits &limits, Status *status)
{
    try
    {
        auto bitmap = std::make_unique<CALSBitmap>(in, limits);
        *status = bitmap->Open();
        if (*status != Status::Ok)
            return nullptr;
        return bitmap;
    }
    catch (const std::bad_alloc &)
    {
        *status = Status::OutOfMemory;
        return nullptr;
    }
}

} // namespace zyncodec
