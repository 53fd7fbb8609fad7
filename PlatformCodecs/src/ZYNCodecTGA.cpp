// The Targa reader: image types 1, 2 and 3 (colour-mapped, true colour and
// grey, uncompressed) and their run-length twins 9, 10 and 11; 8 and 16-bit
// colour-map indices, 15, 16, 24 and 32-bit colour, 8-bit grey and grey with
// an attribute byte; colour maps of 15, 16, 24 and 32-bit entries from any
// first index, and maps that a true-colour or grey file carries without
// using them (skipped); all four origins; the TGA 2.0 footer and the
// attributes type of its extension area.
//
// Alpha.  The stored alpha (the attribute bit of 16-bit pixels and map
// entries, the fourth byte of 32-bit pixels and map entries, the second
// byte of 16-bit grey) is the picture's only where the descriptor names
// attribute bits; colour maps of 32-bit entries carry theirs whatever the
// descriptor says (their writers leave the count at 0, the pixels being
// indices).  An extension area that calls the alpha undefined (attributes
// type 1 or 2) drops it; type 0 ("no alpha") drops it only where the
// descriptor names none either, since a zero is also what a writer leaves
// in an extension area it fills in part; type 4 marks premultiplied colour,
// handed out straight.  A stored alpha that is 0 everywhere is a writer that
// never set it: such a file reads opaque.
//
// Everything the pixels depend on is checked when the file is opened: the
// header, the colour map and the whole pixel stream (a run-length stream is
// walked packet by packet), so that decoding fails only on bad arguments.  A
// packet may run across the end of a row, as the format allows; one that
// runs past the last pixel is cut there, as the common readers cut it.
// Pixel data that ends before the last pixel is a truncated file: Corrupt,
// nothing is guessed.  Colour-map indices outside the map read as opaque
// black.
#include "ZYNCodecBMP.h"
#include "ZYNCodecInternal.h"

#include <algorithm>
#include <new>

namespace zyncodec
{
namespace
{

constexpr size_t kHeaderSize = 18;
constexpr size_t kFooterSize = 26;
constexpr char kFooterSignature[18] = "TRUEVISION-XFILE."; // with its closing NUL
constexpr size_t kExtensionSize = 495;
constexpr size_t kAttributesTypeAt = 494;

// Attributes types of the extension area.
constexpr int kNoAttributes = -1; // no footer or no sound extension area
constexpr int kNoAlpha = 0;
constexpr int kUndefinedIgnorable = 1;
constexpr int kUndefinedRetained = 2;
constexpr int kPremultiplied = 4;

constexpr uint8_t kRightToLeft = 0x10;
constexpr uint8_t kTopDown = 0x20;
constexpr uint8_t kInterleaving = 0xC0;
constexpr uint8_t kAlphaBitsMask = 0x0F;

inline uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t *p) { return uint32_t(Get16(p)) | (uint32_t(Get16(p + 2)) << 16); }

inline uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

struct Header
{
    uint8_t idLength = 0;
    uint8_t mapType = 0;
    uint8_t imageType = 0;
    uint16_t mapFirst = 0;
    uint16_t mapLength = 0;
    uint8_t mapBits = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t pixelBits = 0;
    uint8_t descriptor = 0;

    bool Mapped() const { return imageType == 1 || imageType == 9; }
    bool Grey() const { return imageType == 3 || imageType == 11; }
    bool Colour() const { return imageType == 2 || imageType == 10; }
    bool RunLength() const { return (imageType & 8) != 0; }
    int AlphaBits() const { return descriptor & kAlphaBitsMask; }
    // Bytes of the colour map in the file, used or not.
    uint64_t MapBytes() const { return mapType == 1 ? uint64_t(mapLength) * ((mapBits + 7u) / 8u) : 0; }
    uint64_t DataOffset() const { return kHeaderSize + uint64_t(idLength) + MapBytes(); }
};

Header ReadHeader(const uint8_t *p)
{
    Header h;
    h.idLength = p[0];
    h.mapType = p[1];
    h.imageType = p[2];
    h.mapFirst = Get16(p + 3);
    h.mapLength = Get16(p + 5);
    h.mapBits = p[7];
    // Bytes 8 to 11 are the picture's place on a screen: not the reader's business.
    h.width = Get16(p + 12);
    h.height = Get16(p + 14);
    h.pixelBits = p[16];
    h.descriptor = p[17];
    return h;
}

bool IsMapEntrySize(unsigned bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// Every field is one a Targa file of the types read here may have.
bool FieldsValid(const Header &h)
{
    if (!h.Mapped() && !h.Grey() && !h.Colour())
        return false;
    if (h.mapType > 1 || h.width == 0 || h.height == 0 || (h.descriptor & kInterleaving) != 0)
        return false;
    if (h.mapType == 1 && h.mapLength > 0 && !IsMapEntrySize(h.mapBits))
        return false;
    if (h.Mapped())
        return h.mapType == 1 && h.mapLength > 0 && (h.pixelBits == 8 || h.pixelBits == 16);
    if (h.Grey())
        return h.pixelBits == 8 || h.pixelBits == 16;
    return h.pixelBits == 15 || h.pixelBits == 16 || h.pixelBits == 24 || h.pixelBits == 32;
}

bool HasFooter(const uint8_t *data, size_t size)
{
    return size >= kHeaderSize + kFooterSize &&
           std::memcmp(data + size - sizeof kFooterSignature, kFooterSignature, sizeof kFooterSignature) == 0;
}

// The attributes type of the extension area, or kNoAttributes when the file
// has no footer or its extension area does not lie whole inside the file
// (a damaged extension area is left out: the pixels do not depend on it).
int AttributesType(const Input &in)
{
    if (!HasFooter(in.data, in.size))
        return kNoAttributes;
    const size_t footer = in.size - kFooterSize;
    const uint32_t at = Get32(in.data + footer);
    if (at < kHeaderSize || at > footer || footer - at < kExtensionSize)
        return kNoAttributes;
    if (Get16(in.data + at) < kExtensionSize)
        return kNoAttributes;
    return in.data[at + kAttributesTypeAt];
}

// Where the ID, the colour map and the pixels must end: at the extension
// area, which follows them, or at the footer, when the file has them.
size_t DataEnd(const Input &in)
{
    if (!HasFooter(in.data, in.size))
        return in.size;
    const size_t footer = in.size - kFooterSize;
    const uint32_t extension = Get32(in.data + footer);
    return extension >= kHeaderSize && extension < footer ? extension : footer;
}

// 5-bit channels to 8 bits, rounded to nearest (as the BMP reader scales them).
struct FiveBits
{
    uint8_t value[32];
    constexpr FiveBits() : value()
    {
        for (unsigned v = 0; v < 32; ++v)
            value[v] = static_cast<uint8_t>((v * 510u + 31u) / 62u);
    }
};
constexpr FiveBits kFive;

// A 16-bit A RRRRR GGGGG BBBBB word; a set attribute bit is opaque.
inline uint32_t FromWord(uint16_t w, bool alpha)
{
    const uint32_t a = !alpha || (w & 0x8000u) ? 255u : 0u;
    return Argb(a, kFive.value[(w >> 10) & 31u], kFive.value[(w >> 5) & 31u], kFive.value[w & 31u]);
}

uint32_t MapEntry(const uint8_t *e, unsigned bits)
{
    switch (bits)
    {
    case 15: return FromWord(Get16(e), false);
    case 16: return FromWord(Get16(e), true);
    case 24: return Argb(255, e[2], e[1], e[0]);
    default: return Argb(e[3], e[2], e[1], e[0]);
    }
}

inline uint8_t Unpremultiply(uint32_t c, uint32_t a)
{
    if (a == 0)
        return 0;
    return c >= a ? 255 : static_cast<uint8_t>((c * 255u + a / 2u) / a);
}

inline uint32_t UnpremultiplyArgb(uint32_t v)
{
    const uint32_t a = v >> 24;
    return Argb(a, Unpremultiply((v >> 16) & 0xFF, a), Unpremultiply((v >> 8) & 0xFF, a), Unpremultiply(v & 0xFF, a));
}

// How the stored pixels are laid out.
enum class Stored
{
    Index8,    // 8-bit colour-map indices
    Index16,   // 16-bit colour-map indices
    Gray8,     // grey levels
    GrayAlpha, // grey level, then the attribute byte
    Word,      // 15 and 16-bit A RRRRR GGGGG BBBBB
    BGR24,
    BGRA32,
};

struct Parsed
{
    Header h;
    Stored stored = Stored::BGR24;
    size_t pixelBytes = 3;
    size_t dataOffset = 0;
    size_t dataEnd = 0;
    bool alpha = false;         // the stored alpha is handed out
    bool premultiplied = false; // ... after dividing the colour by it
    std::vector<uint32_t> map;  // 16-bit indices: the entries from the first index on
    FrameInfo info;             // the palette of 8-bit indices and grey
};

// Whether the stored alpha may be the picture's, before looking at it.
bool AlphaDeclared(const Header &h, int attributes)
{
    const bool storedAlpha = h.Mapped() ? (h.mapBits == 16 || h.mapBits == 32)
                                        : h.pixelBits == 16 || h.pixelBits == 32;
    if (!storedAlpha)
        return false;
    const bool named = h.AlphaBits() > 0;
    const bool declared = named || (h.Mapped() && h.mapBits == 32);
    switch (attributes)
    {
    case kUndefinedIgnorable:
    case kUndefinedRetained: return false;
    case kNoAlpha: return named;
    default: return declared;
    }
}

// True when any pixel value of `count` stored pixels has a non-zero alpha.
bool AnyAlpha(Stored stored, const uint8_t *p, size_t count)
{
    switch (stored)
    {
    case Stored::Word:
        for (size_t i = 0; i < count; ++i)
            if (p[2 * i + 1] & 0x80)
                return true;
        return false;
    case Stored::GrayAlpha:
        for (size_t i = 0; i < count; ++i)
            if (p[2 * i + 1])
                return true;
        return false;
    case Stored::BGRA32:
        for (size_t i = 0; i < count; ++i)
            if (p[4 * i + 3])
                return true;
        return false;
    default: return false;
    }
}

// Walks a run-length stream of `total` pixels of `pixelBytes` bytes each and
// hands every packet to take(values, count, run): a run packet's one value
// to repeat `count` times, or `count` literal values.  A packet that runs
// past the last pixel is cut there; Corrupt when the stream ends first.
template <typename Take>
Status WalkRunLength(const uint8_t *s, size_t n, size_t pixelBytes, uint64_t total, Take &&take)
{
    size_t p = 0;
    uint64_t done = 0;
    while (done < total)
    {
        if (p >= n)
            return Status::Corrupt;
        const uint8_t head = s[p++];
        const bool run = (head & 0x80) != 0;
        uint64_t count = (head & 0x7Fu) + 1u;
        if (count > total - done)
            count = total - done;
        const size_t bytes = run ? pixelBytes : static_cast<size_t>(count) * pixelBytes;
        if (n - p < bytes)
            return Status::Corrupt;
        take(s + p, static_cast<uint32_t>(count), run);
        p += bytes;
        done += count;
    }
    return Status::Ok;
}

Status ParseMap(const Input &in, Parsed &p)
{
    const Header &h = p.h;
    const size_t entryBytes = (h.mapBits + 7u) / 8u;
    const uint8_t *entries = in.data + kHeaderSize + h.idLength;
    if (p.stored == Stored::Index8)
    {
        // 8-bit indices reach the first 256 entries; entries below the
        // first index are not in the file.
        if (h.mapFirst >= 256)
            return Status::Corrupt;
        const size_t size = std::min<size_t>(256, size_t(h.mapFirst) + h.mapLength);
        p.info.palette.assign(size, Argb(255, 0, 0, 0));
        for (size_t i = h.mapFirst; i < size; ++i)
            p.info.palette[i] = MapEntry(entries + (i - h.mapFirst) * entryBytes, h.mapBits);
        return Status::Ok;
    }
    p.map.resize(h.mapLength);
    for (size_t i = 0; i < h.mapLength; ++i)
        p.map[i] = MapEntry(entries + i * entryBytes, h.mapBits);
    return Status::Ok;
}

// Decides the alpha of a mapped file from its map entries, and makes the
// entries say it.
void SettleMapAlpha(Parsed &p)
{
    std::vector<uint32_t> &entries = p.stored == Stored::Index8 ? p.info.palette : p.map;
    const size_t from = p.stored == Stored::Index8 ? p.h.mapFirst : 0;
    bool any = false;
    for (size_t i = from; i < entries.size() && !any; ++i)
        any = (entries[i] >> 24) != 0;
    p.alpha = p.alpha && any;
    for (uint32_t &e : entries)
        e = !p.alpha ? (e | 0xFF000000u) : p.premultiplied ? UnpremultiplyArgb(e) : e;
}

Status CheckPixels(const Input &in, Parsed &p)
{
    const uint64_t total = uint64_t(p.h.width) * p.h.height;
    const uint8_t *data = in.data + p.dataOffset;
    const size_t available = p.dataEnd - p.dataOffset;
    const bool scan = p.alpha && (p.stored == Stored::Word || p.stored == Stored::GrayAlpha || p.stored == Stored::BGRA32);
    bool any = false;
    if (p.h.RunLength())
    {
        Status s = WalkRunLength(data, available, p.pixelBytes, total, [&](const uint8_t *v, uint32_t count, bool run) {
            if (scan && !any)
                any = AnyAlpha(p.stored, v, run ? 1 : count);
        });
        if (s != Status::Ok)
            return s;
    }
    else
    {
        if (total * p.pixelBytes > available)
            return Status::Corrupt;
        if (scan)
            any = AnyAlpha(p.stored, data, static_cast<size_t>(total));
    }
    if (scan)
        p.alpha = any;
    return Status::Ok;
}

void Describe(Parsed &p)
{
    FrameInfo &info = p.info;
    info.width = p.h.width;
    info.height = p.h.height;
    info.compression = p.h.RunLength() ? Compression::TargaRLE : Compression::None;
    info.hasAlpha = p.alpha;
    info.bitsPerSample = 8;
    auto greyPalette = [&info] {
        info.palette.resize(256);
        for (uint32_t k = 0; k < 256; ++k)
            info.palette[k] = Argb(255, k, k, k);
        info.pixelFormat = PixelFormat::Indexed8;
        info.grayColorSpace = true;
    };
    switch (p.stored)
    {
    case Stored::Index8:
        info.pixelFormat = PixelFormat::Indexed8;
        info.samplesPerPixel = 1;
        break;
    case Stored::Index16:
        info.pixelFormat = p.alpha ? PixelFormat::ARGB32 : PixelFormat::RGB24;
        info.bitsPerSample = 16;
        info.samplesPerPixel = 1;
        break;
    case Stored::Gray8:
        greyPalette();
        info.samplesPerPixel = 1;
        break;
    case Stored::GrayAlpha:
        // The attribute byte is stored even where it is not handed out.
        info.samplesPerPixel = 2;
        if (p.alpha)
            info.pixelFormat = PixelFormat::ARGB32;
        else
            greyPalette();
        break;
    case Stored::Word:
        info.pixelFormat = p.alpha ? PixelFormat::ARGB1555 : PixelFormat::RGB555;
        info.bitsPerSample = 5;
        info.samplesPerPixel = p.alpha ? 4 : 3;
        // 15-bit pixels take 16 bits too.
        info.bitsPerPixel = 16;
        break;
    case Stored::BGR24:
        info.pixelFormat = PixelFormat::RGB24;
        info.samplesPerPixel = 3;
        break;
    case Stored::BGRA32:
        info.pixelFormat = !p.alpha ? PixelFormat::RGB32 : p.premultiplied ? PixelFormat::PARGB32 : PixelFormat::ARGB32;
        info.samplesPerPixel = 4;
        break;
    }
}

Status Parse(const Input &in, const Limits &limits, Parsed &p)
{
    if (!in.data || in.size < kHeaderSize)
        return Status::Corrupt;
    Header &h = p.h;
    h = ReadHeader(in.data);
    if (!FieldsValid(h))
        return Status::Corrupt;
    Status s = CheckFrameSize(h.width, h.height, limits);
    if (s != Status::Ok)
        return s;
    if (h.DataOffset() > in.size)
        return Status::Corrupt;
    p.dataOffset = static_cast<size_t>(h.DataOffset());
    p.dataEnd = DataEnd(in);
    if (p.dataOffset > p.dataEnd)
        return Status::Corrupt;

    if (h.Mapped())
        p.stored = h.pixelBits == 8 ? Stored::Index8 : Stored::Index16;
    else if (h.Grey())
        p.stored = h.pixelBits == 8 ? Stored::Gray8 : Stored::GrayAlpha;
    else
        p.stored = h.pixelBits == 24 ? Stored::BGR24 : h.pixelBits == 32 ? Stored::BGRA32 : Stored::Word;
    p.pixelBytes = (h.pixelBits + 7u) / 8u;

    const int attributes = AttributesType(in);
    p.alpha = AlphaDeclared(h, attributes);
    p.premultiplied = p.alpha && attributes == kPremultiplied;
    if (h.Mapped())
    {
        s = ParseMap(in, p);
        if (s != Status::Ok)
            return s;
        SettleMapAlpha(p);
    }
    s = CheckPixels(in, p);
    if (s != Status::Ok)
        return s;
    // With a single attribute bit there is nothing to divide by.
    p.premultiplied = p.premultiplied && p.alpha && p.stored != Stored::Word;
    Describe(p);
    return Status::Ok;
}

// ---------------------------------------------------------------------------
// Decoding

class TGABitmap final : public Bitmap
{
public:
    TGABitmap(const Input &in, Parsed parsed) : _in(in), _p(std::move(parsed)) {}

    RawFormat GetRawFormat() const override { return RawFormat::TGA; }
    unsigned GetFrameCount(FrameDimension) const override { return 1; }
    Status SelectActiveFrame(FrameDimension, unsigned index) override
    {
        return index == 0 ? Status::Ok : Status::InvalidArgument;
    }
    const FrameInfo &GetFrameInfo() const override { return _p.info; }
    std::vector<uint8_t> GetIccProfile() const override { return {}; }
    std::vector<uint8_t> GetExifBlock() const override { return {}; }

    Status Decode(Layout layout, uint8_t *top, ptrdiff_t stride) override
    {
        // No Targa frame is 16-bit grey.
        if (!top || layout == Layout::Gray16)
            return Status::InvalidArgument;
        try
        {
            return DecodeRows(layout, top, stride);
        }
        catch (const std::bad_alloc &)
        {
            return Status::OutOfMemory;
        }
    }

private:
    Status DecodeRows(Layout layout, uint8_t *top, ptrdiff_t stride);
    void PutRow(const uint8_t *stored, uint32_t fileRow, Layout layout, uint8_t *top, ptrdiff_t stride);

    Input _in;
    Parsed _p;
    std::vector<uint8_t> _reversed; // a right-to-left row in picture order
    std::vector<uint8_t> _wide;     // a row widened to ARGB32 or narrowed to grey
};

Status TGABitmap::DecodeRows(Layout layout, uint8_t *top, ptrdiff_t stride)
{
    const uint32_t width = _p.h.width, height = _p.h.height;
    const size_t rowBytes = size_t(width) * _p.pixelBytes;
    if (_p.h.descriptor & kRightToLeft)
        _reversed.resize(rowBytes);
    _wide.resize(size_t(width) * 4);
    const uint8_t *data = _in.data + _p.dataOffset;
    if (!_p.h.RunLength())
    {
        for (uint32_t r = 0; r < height; ++r)
            PutRow(data + size_t(r) * rowBytes, r, layout, top, stride);
        return Status::Ok;
    }
    std::vector<uint8_t> row(rowBytes);
    const size_t pb = _p.pixelBytes;
    uint32_t x = 0, fileRow = 0;
    return WalkRunLength(data, _p.dataEnd - _p.dataOffset, pb, uint64_t(width) * height,
                         [&](const uint8_t *values, uint32_t count, bool run) {
                             while (count > 0)
                             {
                                 const uint32_t k = std::min(count, width - x);
                                 uint8_t *d = row.data() + size_t(x) * pb;
                                 if (!run)
                                 {
                                     std::memcpy(d, values, size_t(k) * pb);
                                     values += size_t(k) * pb;
                                 }
                                 else if (pb == 1)
                                     std::memset(d, values[0], k);
                                 else
                                     for (uint32_t i = 0; i < k; ++i, d += pb)
                                         std::memcpy(d, values, pb);
                                 x += k;
                                 count -= k;
                                 if (x == width)
                                 {
                                     PutRow(row.data(), fileRow++, layout, top, stride);
                                     x = 0;
                                 }
                             }
                         });
}

// One stored row (file order) into its picture row of the hand-out layout.
void TGABitmap::PutRow(const uint8_t *stored, uint32_t fileRow, Layout layout, uint8_t *top, ptrdiff_t stride)
{
    const uint32_t width = _p.h.width;
    const size_t pb = _p.pixelBytes;
    const uint32_t y = (_p.h.descriptor & kTopDown) ? fileRow : _p.h.height - 1 - fileRow;
    uint8_t *d = top + ptrdiff_t(y) * stride;
    const uint8_t *s = stored;
    if (_p.h.descriptor & kRightToLeft)
    {
        for (uint32_t x = 0; x < width; ++x)
            std::memcpy(_reversed.data() + size_t(x) * pb, stored + size_t(width - 1 - x) * pb, pb);
        s = _reversed.data();
    }
    uint8_t *wide = _wide.data();
    auto putArgb = [&](auto &&pixel) {
        for (uint32_t x = 0; x < width; ++x)
        {
            const uint32_t v = pixel(x);
            std::memcpy(wide + 4 * size_t(x), &v, 4);
        }
        ConvertRow(RowKind::ARGB32, wide, width, nullptr, 0, layout, d);
    };
    switch (_p.stored)
    {
    case Stored::Index8:
        ConvertRow(RowKind::Indexed8, s, width, _p.info.palette.data(), _p.info.palette.size(), layout, d);
        return;
    case Stored::Index16:
    {
        const std::vector<uint32_t> &map = _p.map;
        const uint32_t first = _p.h.mapFirst;
        putArgb([&](uint32_t x) {
            const uint32_t index = Get16(s + 2 * size_t(x));
            return index >= first && index - first < map.size() ? map[index - first] : Argb(255, 0, 0, 0);
        });
        return;
    }
    case Stored::Gray8: ConvertRow(RowKind::Gray8, s, width, nullptr, 0, layout, d); return;
    case Stored::GrayAlpha:
        if (!_p.alpha)
        {
            for (uint32_t x = 0; x < width; ++x)
                wide[x] = s[2 * size_t(x)];
            ConvertRow(RowKind::Gray8, wide, width, nullptr, 0, layout, d);
        }
        else if (_p.premultiplied)
        {
            for (uint32_t x = 0; x < width; ++x)
            {
                wide[2 * size_t(x)] = Unpremultiply(s[2 * size_t(x)], s[2 * size_t(x) + 1]);
                wide[2 * size_t(x) + 1] = s[2 * size_t(x) + 1];
            }
            ConvertRow(RowKind::GrayAlpha8, wide, width, nullptr, 0, layout, d);
        }
        else
            ConvertRow(RowKind::GrayAlpha8, s, width, nullptr, 0, layout, d);
        return;
    case Stored::Word:
    {
        const bool alpha = _p.alpha;
        putArgb([&](uint32_t x) { return FromWord(Get16(s + 2 * size_t(x)), alpha); });
        return;
    }
    case Stored::BGR24:
        if (layout == Layout::RGB24)
            bmp::SwapBGRRow(s, d, width);
        else
            ConvertRow(RowKind::BGR24, s, width, nullptr, 0, layout, d);
        return;
    case Stored::BGRA32:
        if (_p.alpha && !_p.premultiplied)
        {
            ConvertRow(RowKind::BGRA32, s, width, nullptr, 0, layout, d);
            return;
        }
        putArgb([&](uint32_t x) {
            const uint8_t *q = s + 4 * size_t(x);
            const uint32_t v = Argb(_p.alpha ? q[3] : 255u, q[2], q[1], q[0]);
            return _p.premultiplied ? UnpremultiplyArgb(v) : v;
        });
        return;
    }
}

} // namespace

bool LooksLikeTGA(const uint8_t *data, size_t size)
{
    if (!data || size < kHeaderSize)
        return false;
    const Header h = ReadHeader(data);
    if (!FieldsValid(h))
        return false;
    return h.DataOffset() <= size || HasFooter(data, size);
}

std::unique_ptr<Bitmap> OpenTGA(const Input &in, const Limits &limits, Status *status)
{
    try
    {
        Parsed parsed;
        Status s = Parse(in, limits, parsed);
        if (s != Status::Ok)
        {
            *status = s;
            return nullptr;
        }
        *status = Status::Ok;
        return std::make_unique<TGABitmap>(in, std::move(parsed));
    }
    catch (const std::bad_alloc &)
    {
        *status = Status::OutOfMemory;
        return nullptr;
    }
}

} // namespace zyncodec
