// The PCX and DCX reader: the 128-byte header; 1 bit in 1 to 4 planes (2 to
// 16 colours, black and white for one plane, the header's EGA palette for
// more), 2 and 4 bits in one plane (header palette), 8 bits in one plane
// (the 256-colour palette after the 0x0C marker at the end, grey levels when
// it is missing), 8 bits in 3 planes (RGB) and in 4 planes (RGB and alpha);
// version 3 files carry no palette and get the default EGA one.  A DCX file
// is a table of page offsets, each page a PCX picture, read as frames along
// pages.
//
// The run-length data is one stream over all rows and planes: a run that
// goes on past the end of a plane or a row carries on into the next, as the
// long-lived readers take it.  A stream that ends before the last row is
// Corrupt when decoding.  Everything the header says is checked when a page
// is opened or selected, including that the data could hold the picture at
// the format's best compression, before anything is allocated.
#include "ZYNCodecInternal.h"

#include <algorithm>
#include <new>

namespace zyncodec
{
namespace
{

constexpr size_t kHeaderSize = 128;
constexpr uint8_t kManufacturer = 0x0A;
constexpr uint8_t kEncodingRLE = 1;
constexpr uint8_t kVersionWithoutPalette = 3;
constexpr size_t kHeaderPalette = 16; // 16 RGB entries at this offset
constexpr size_t kVGAPaletteBytes = 769; // the marker and 256 RGB entries
constexpr uint8_t kVGAPaletteMarker = 0x0C;
constexpr uint32_t kDCXMagic = 987654321u;
constexpr size_t kMaxDCXPages = 1023;
// A run byte carries at most 63 copies of the byte after it.
constexpr uint64_t kLongestRun = 63;

inline uint32_t LE16(const uint8_t *p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
inline uint32_t LE32(const uint8_t *p) { return LE16(p) | (LE16(p + 2) << 16); }

bool KnownVersion(uint8_t v) { return v == 0 || v == 2 || v == 3 || v == 4 || v == 5; }
bool KnownBits(uint8_t b) { return b == 1 || b == 2 || b == 4 || b == 8; }

// How a row's planes become pixels.
enum class Kind
{
    BitPlanes, // 1 bit in each of 1 to 4 planes, plane k giving bit k of the index
    Packed,    // 2 or 4-bit indices in one plane, most significant first
    Indexed8,  // one index byte
    RGB,       // three planes of 8 bits
    RGBA,      // four planes of 8 bits
};

struct Page
{
    FrameInfo info;
    Kind kind = Kind::Indexed8;
    unsigned bits = 8;
    unsigned planes = 1;
    size_t bytesPerLine = 0;
    const uint8_t *data = nullptr; // the run-length stream, to the end of the page
    size_t dataSize = 0;
};

// The palette of the 16-colour EGA display, the default of files without one.
const uint32_t kEGA[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                           0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

uint32_t Opaque(const uint8_t *rgb) { return 0xFF000000u | (uint32_t(rgb[0]) << 16) | (uint32_t(rgb[1]) << 8) | rgb[2]; }

void SetPalette(const uint8_t *page, size_t size, Page &p)
{
    std::vector<uint32_t> &palette = p.info.palette;
    if (p.kind == Kind::BitPlanes && p.planes == 1)
    {
        // Monochrome pictures are black and white whatever the header
        // holds (writers commonly leave it zero).
        palette = {0xFF000000u, 0xFFFFFFFFu};
        return;
    }
    if (p.kind == Kind::Indexed8)
    {
        palette.resize(256);
        const uint8_t *vga = size >= kHeaderSize + kVGAPaletteBytes ? page + size - kVGAPaletteBytes : nullptr;
        if (vga && vga[0] == kVGAPaletteMarker)
        {
            for (size_t k = 0; k < 256; ++k)
                palette[k] = Opaque(vga + 1 + 3 * k);
        }
        else
        {
            for (uint32_t k = 0; k < 256; ++k)
                palette[k] = 0xFF000000u | (k * 0x010101u);
            p.info.grayColorSpace = true;
        }
        return;
    }
    const size_t colours = size_t(1) << (p.bits * p.planes);
    palette.resize(colours);
    const bool defaultPalette = page[1] == kVersionWithoutPalette;
    for (size_t k = 0; k < colours; ++k)
        palette[k] = defaultPalette ? 0xFF000000u | kEGA[k] : Opaque(page + kHeaderPalette + 3 * k);
}

Status ParsePage(const uint8_t *page, size_t size, const Limits &limits, Page &p)
{
    if (size < kHeaderSize || page[0] != kManufacturer || !KnownVersion(page[1]))
        return Status::Corrupt;
    const uint8_t bits = page[3], planes = page[65];
    if (!KnownBits(bits) || planes < 1 || planes > 4)
        return Status::Corrupt;
    if (page[2] != kEncodingRLE)
        return Status::Unsupported;
    if (bits == 1)
        p.kind = Kind::BitPlanes;
    else if (bits < 8 && planes == 1)
        p.kind = Kind::Packed;
    else if (bits == 8 && planes == 1)
        p.kind = Kind::Indexed8;
    else if (bits == 8 && planes == 3)
        p.kind = Kind::RGB;
    else if (bits == 8 && planes == 4)
        p.kind = Kind::RGBA;
    else
        return Status::Unsupported; // 2 or 4 bits in several planes, 8 bits in 2
    p.bits = bits;
    p.planes = planes;

    const uint32_t xMin = LE16(page + 4), yMin = LE16(page + 6), xMax = LE16(page + 8), yMax = LE16(page + 10);
    if (xMax < xMin || yMax < yMin)
        return Status::Corrupt;
    const uint64_t width = uint64_t(xMax - xMin) + 1, height = uint64_t(yMax - yMin) + 1;
    Status s = CheckFrameSize(width, height, limits);
    if (s != Status::Ok)
        return s;
    p.bytesPerLine = LE16(page + 66);
    if (p.bytesPerLine < (width * bits + 7) / 8)
        return Status::Corrupt;
    p.data = page + kHeaderSize;
    p.dataSize = size - kHeaderSize;
    // The stream cannot be shorter than the picture coded in the longest runs.
    const uint64_t streamBytes = uint64_t(p.bytesPerLine) * planes * height;
    if (p.dataSize < streamBytes / kLongestRun * 2)
        return Status::Corrupt;

    FrameInfo &info = p.info;
    info = FrameInfo();
    info.width = uint32_t(width);
    info.height = uint32_t(height);
    info.compression = Compression::PCXRLE;
    info.bitsPerSample = bits;
    info.samplesPerPixel = planes;
    info.dpiX = LE16(page + 12);
    info.dpiY = LE16(page + 14);
    switch (p.kind)
    {
    case Kind::RGB: info.pixelFormat = PixelFormat::RGB24; break;
    case Kind::RGBA:
        info.pixelFormat = PixelFormat::ARGB32;
        info.hasAlpha = true;
        break;
    case Kind::Indexed8: info.pixelFormat = PixelFormat::Indexed8; break;
    default: info.pixelFormat = bits * planes == 1 ? PixelFormat::Indexed1 : PixelFormat::Indexed4; break;
    }
    if (p.kind != Kind::RGB && p.kind != Kind::RGBA)
        SetPalette(page, size, p);
    return Status::Ok;
}

// The run-length stream, read a row at a time; a run left over at the end of
// one row goes on in the next.
class RunReader
{
public:
    RunReader(const uint8_t *data, size_t size) : _data(data), _size(size) {}

    bool Fill(uint8_t *out, size_t count)
    {
        size_t done = 0;
        while (done < count)
        {
            if (_runLeft)
            {
                const size_t n = std::min<size_t>(_runLeft, count - done);
                std::memset(out + done, _runValue, n);
                done += n;
                _runLeft -= unsigned(n);
                continue;
            }
            if (_pos >= _size)
                return false;
            const uint8_t b = _data[_pos++];
            if ((b & 0xC0) != 0xC0)
            {
                out[done++] = b;
                continue;
            }
            if (_pos >= _size)
                return false;
            _runValue = _data[_pos++];
            _runLeft = b & 0x3Fu;
        }
        return true;
    }

private:
    const uint8_t *_data;
    size_t _size;
    size_t _pos = 0;
    uint8_t _runValue = 0;
    unsigned _runLeft = 0;
};

// One decoded row of planes into palette indices.
void RowIndices(const Page &p, const uint8_t *line, uint32_t width, uint8_t *indices)
{
    if (p.kind == Kind::Packed)
    {
        const unsigned perByte = 8 / p.bits, mask = (1u << p.bits) - 1;
        for (uint32_t x = 0; x < width; ++x)
            indices[x] = uint8_t((line[x / perByte] >> (8 - p.bits * (x % perByte + 1))) & mask);
        return;
    }
    std::memset(indices, 0, width);
    for (unsigned k = 0; k < p.planes; ++k)
    {
        const uint8_t *plane = line + k * p.bytesPerLine;
        for (uint32_t x = 0; x < width; ++x)
            indices[x] |= uint8_t(((plane[x >> 3] >> (7 - (x & 7))) & 1u) << k);
    }
}

// One decoded row of 8-bit planes into R, G, B (and A) pixels.
void RowSamples(const Page &p, const uint8_t *line, uint32_t width, uint8_t *pixels)
{
    const unsigned channels = p.planes;
    for (unsigned k = 0; k < channels; ++k)
    {
        const uint8_t *plane = line + k * p.bytesPerLine;
        uint8_t *d = pixels + k;
        for (uint32_t x = 0; x < width; ++x, d += channels)
            *d = plane[x];
    }
}

Status DecodePage(const Page &p, Layout layout, uint8_t *top, ptrdiff_t stride)
{
    const uint32_t width = p.info.width, height = p.info.height;
    const size_t lineBytes = p.bytesPerLine * p.planes;
    std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[lineBytes]);
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[size_t(width) * 4]);
    if (!line || !row)
        return Status::OutOfMemory;
    const std::vector<uint32_t> &palette = p.info.palette;
    RunReader runs(p.data, p.dataSize);
    for (uint32_t y = 0; y < height; ++y)
    {
        if (!runs.Fill(line.get(), lineBytes))
            return Status::Corrupt;
        uint8_t *d = top + ptrdiff_t(y) * stride;
        switch (p.kind)
        {
        case Kind::Indexed8:
            ConvertRow(RowKind::Indexed8, line.get(), width, palette.data(), palette.size(), layout, d);
            break;
        case Kind::BitPlanes:
        case Kind::Packed:
            RowIndices(p, line.get(), width, row.get());
            ConvertRow(RowKind::Indexed8, row.get(), width, palette.data(), palette.size(), layout, d);
            break;
        case Kind::RGB:
        case Kind::RGBA:
            RowSamples(p, line.get(), width, row.get());
            ConvertRow(p.kind == Kind::RGB ? RowKind::RGB24 : RowKind::RGBA32, row.get(), width, nullptr, 0, layout,
                       d);
            break;
        }
    }
    return Status::Ok;
}

// Where each page of a file lies: one span for a PCX file, the spans the
// table of a DCX file gives (each to the next page or the end).
struct Span
{
    size_t offset;
    size_t size;
};

class PCXBitmap final : public Bitmap
{
public:
    PCXBitmap(const Input &in, const Limits &limits, RawFormat format, std::vector<Span> pages)
        : _in(in), _limits(limits), _format(format), _pages(std::move(pages))
    {
    }

    Status Open() { return Load(0, _page); }

    RawFormat GetRawFormat() const override { return _format; }
    unsigned GetFrameCount(FrameDimension d) const override
    {
        return d == FrameDimension::Page ? unsigned(_pages.size()) : 1;
    }
    Status SelectActiveFrame(FrameDimension d, unsigned index) override
    {
        if (index >= GetFrameCount(d))
            return Status::InvalidArgument;
        if (d == FrameDimension::Time || index == _active)
            return Status::Ok;
        // Parsed aside, so that a bad page leaves the active one as it was.
        Page page;
        Status s = Load(index, page);
        if (s != Status::Ok)
            return s;
        _page = std::move(page);
        _active = index;
        return Status::Ok;
    }
    const FrameInfo &GetFrameInfo() const override { return _page.info; }
    Status Decode(Layout layout, uint8_t *top, ptrdiff_t stride) override
    {
        if (!top || LayoutBytes(layout) == 0 || layout == Layout::Gray16)
            return Status::InvalidArgument;
        const ptrdiff_t pitch = stride < 0 ? -stride : stride;
        if (size_t(pitch) < size_t(_page.info.width) * size_t(LayoutBytes(layout)))
            return Status::InvalidArgument;
        return DecodePage(_page, layout, top, stride);
    }
    std::vector<uint8_t> GetIccProfile() const override { return {}; }
    std::vector<uint8_t> GetExifBlock() const override { return {}; }

private:
    Status Load(unsigned index, Page &page) const
    {
        const Span &span = _pages[index];
        return ParsePage(_in.data + span.offset, span.size, _limits, page);
    }

    Input _in;
    Limits _limits;
    RawFormat _format;
    std::vector<Span> _pages;
    unsigned _active = 0;
    Page _page;
};

// The page spans of a DCX table.  The table ends at a zero offset, after
// the most pages the format allows, or at the first offset that does not
// point past the table into the file: the pages before it are kept.
std::vector<Span> DCXPages(const Input &in)
{
    std::vector<size_t> offsets;
    size_t at = 4;
    for (; offsets.size() < kMaxDCXPages && at + 4 <= in.size; at += 4)
    {
        const uint32_t offset = LE32(in.data + at);
        if (offset == 0)
            break;
        offsets.push_back(offset);
    }
    const size_t tableEnd = std::min(at + 4, in.size);
    size_t valid = 0;
    while (valid < offsets.size() && offsets[valid] >= tableEnd && offsets[valid] < in.size)
        ++valid;
    offsets.resize(valid);
    std::vector<size_t> sorted(offsets);
    std::sort(sorted.begin(), sorted.end());
    std::vector<Span> spans;
    spans.reserve(valid);
    for (size_t offset : offsets)
    {
        // A page ends where the nearest page after it begins.
        const auto next = std::upper_bound(sorted.begin(), sorted.end(), offset);
        const size_t end = next == sorted.end() ? in.size : *next;
        spans.push_back(Span{offset, end - offset});
    }
    return spans;
}

std::unique_ptr<Bitmap> OpenPages(const Input &in, const Limits &limits, RawFormat format, std::vector<Span> pages,
                                  Status *status)
{
    if (pages.empty())
    {
        *status = Status::Corrupt;
        return nullptr;
    }
    std::unique_ptr<PCXBitmap> bitmap(new (std::nothrow) PCXBitmap(in, limits, format, std::move(pages)));
    if (!bitmap)
    {
        *status = Status::OutOfMemory;
        return nullptr;
    }
    *status = bitmap->Open();
    if (*status != Status::Ok)
        return nullptr;
    return bitmap;
}

} // namespace

bool LooksLikePCX(const uint8_t *p, size_t size)
{
    if (!p || size < kHeaderSize || p[0] != kManufacturer || !KnownVersion(p[1]) || p[2] != kEncodingRLE)
        return false;
    return KnownBits(p[3]) && p[65] >= 1 && p[65] <= 4 && LE16(p + 8) >= LE16(p + 4) && LE16(p + 10) >= LE16(p + 6);
}

bool LooksLikeDCX(const uint8_t *p, size_t size) { return p && size >= 8 && LE32(p) == kDCXMagic; }

std::unique_ptr<Bitmap> OpenPCX(const Input &in, const Limits &limits, Status *status)
{
    try
    {
        return OpenPages(in, limits, RawFormat::PCX, {Span{0, in.size}}, status);
    }
    catch (const std::bad_alloc &)
    {
        *status = Status::OutOfMemory;
        return nullptr;
    }
}

std::unique_ptr<Bitmap> OpenDCX(const Input &in, const Limits &limits, Status *status)
{
    try
    {
        if (!LooksLikeDCX(in.data, in.size))
        {
            *status = Status::Corrupt;
            return nullptr;
        }
        return OpenPages(in, limits, RawFormat::DCX, DCXPages(in), status);
    }
    catch (const std::bad_alloc &)
    {
        *status = Status::OutOfMemory;
        return nullptr;
    }
}

} // namespace zyncodec
