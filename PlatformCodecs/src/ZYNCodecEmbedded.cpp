// What a file carries besides its pixels, for the readers and encoders of
// the layer: resolutions kept in pixels per metre, the test of an ICC
// profile against the written picture's colour model, and the EXIF block of
// a TIFF file, read and written.  A TIFF file keeps IFD0's descriptive tags and the Exif
// IFD of the block; the file's own description of its pixels (size, samples,
// strips, resolution) is never taken from the block.
#include "ZYNCodecInternal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zyncodec
{

double DpiOfPixelsPerMetre(uint32_t ppm)
{
    const double dpi = ppm * 0.0254;
    const double whole = std::floor(dpi + 0.5);
    return whole >= 1.0 && std::floor(whole / 0.0254 + 0.5) == double(ppm) ? whole : dpi;
}

bool IccFits(const std::vector<uint8_t> &icc, bool grey)
{
    // The header is 128 bytes; its data colour space sits at 16.
    if (icc.size() < 132 || icc.size() > kMaxEmbeddedIcc)
        return false;
    const uint8_t *space = icc.data() + 16;
    return std::memcmp(space, grey ? "GRAY" : "RGB ", 4) == 0;
}

namespace
{

// One IFD entry with its value in little-endian order.
struct Entry
{
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> value; // count x the type's width
    // A value that stays where it is in the file being rewritten.
    bool kept = false;
    uint32_t keptAt = 0;
};

// Bytes of one value of a TIFF field type, and of the units byte swapping
// works on; 0 for a type this reader does not know.
unsigned TypeWidth(uint16_t type, unsigned *unit)
{
    switch (type)
    {
    case 1: case 2: case 6: case 7: *unit = 1; return 1;
    case 3: case 8: *unit = 2; return 2;
    case 4: case 9: case 11: case 13: *unit = 4; return 4;
    case 5: case 10: *unit = 4; return 8;
    case 12: *unit = 8; return 8;
    default: *unit = 0; return 0;
    }
}

class BlockReader
{
public:
    BlockReader(const uint8_t *data, size_t size, bool bigEndian) : _d(data), _n(size), _be(bigEndian) {}

    bool U16(size_t at, uint16_t &v) const
    {
        if (at > _n || _n - at < 2)
            return false;
        v = _be ? uint16_t(_d[at] << 8 | _d[at + 1]) : uint16_t(_d[at + 1] << 8 | _d[at]);
        return true;
    }
    bool U32(size_t at, uint32_t &v) const
    {
        if (at > _n || _n - at < 4)
            return false;
        const uint8_t *p = _d + at;
        v = _be ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        return true;
    }

    // The entries of the IFD at `offset`, values converted to little-endian;
    // entries of unknown types, or whose value leaves the block, are skipped.
    bool ReadIFD(uint32_t offset, std::vector<Entry> &entries) const
    {
        uint16_t n = 0;
        if (!U16(offset, n))
            return false;
        for (uint32_t i = 0; i < n; ++i)
        {
            const size_t at = size_t(offset) + 2 + 12 * size_t(i);
            Entry e;
            uint32_t field = 0;
            if (!U16(at, e.tag) || !U16(at + 2, e.type) || !U32(at + 4, e.count) || !U32(at + 8, field))
                return true; // the IFD is cut short: what was read stays
            unsigned unit = 0;
            const unsigned width = TypeWidth(e.type, &unit);
            if (width == 0 || e.count == 0 || e.count > _n / width)
                continue;
            const size_t bytes = size_t(e.count) * width;
            const size_t from = bytes <= 4 ? at + 8 : size_t(field);
            if (from > _n || _n - from < bytes)
                continue;
            e.value.assign(_d + from, _d + from + bytes);
            if (_be && unit > 1)
                for (size_t k = 0; k + unit <= bytes; k += unit)
                    std::reverse(e.value.begin() + ptrdiff_t(k), e.value.begin() + ptrdiff_t(k + unit));
            entries.push_back(std::move(e));
        }
        return true;
    }

private:
    const uint8_t *_d;
    size_t _n;
    bool _be;
};

constexpr uint16_t kExifIFDTag = 34665;

// IFD0 tags of an EXIF block that describe the picture rather than how a
// file stores it, and so travel into a written TIFF's own IFD0.
bool CarriedIntoTiff(uint16_t tag)
{
    switch (tag)
    {
    case 270:   // ImageDescription
    case 271:   // Make
    case 272:   // Model
    case 274:   // Orientation
    case 305:   // Software
    case 306:   // DateTime
    case 315:   // Artist
    case 316:   // HostComputer
    case 318:   // WhitePoint
    case 319:   // PrimaryChromaticities
    case 33432: // Copyright
        return true;
    default: return false;
    }
}

// IFD0's descriptive entries and the Exif IFD of a TIFF structure (an EXIF
// block, or a whole TIFF file); false when it has no classic TIFF header.
bool ParseExifBlock(const uint8_t *data, size_t size, std::vector<Entry> &ifd0, std::vector<Entry> &exif)
{
    if (size < 8)
        return false;
    bool bigEndian;
    if (data[0] == 'I' && data[1] == 'I')
        bigEndian = false;
    else if (data[0] == 'M' && data[1] == 'M')
        bigEndian = true;
    else
        return false;
    const BlockReader r(data, size, bigEndian);
    uint16_t magic = 0;
    uint32_t first = 0;
    if (!r.U16(2, magic) || magic != 42 || !r.U32(4, first))
        return false;
    std::vector<Entry> all;
    if (!r.ReadIFD(first, all))
        return false;
    for (Entry &e : all)
    {
        if (e.tag == kExifIFDTag && e.value.size() == 4)
        {
            const uint32_t at = uint32_t(e.value[0]) | uint32_t(e.value[1]) << 8 | uint32_t(e.value[2]) << 16 |
                                uint32_t(e.value[3]) << 24;
            if (at != first)
                r.ReadIFD(at, exif);
        }
        else if (CarriedIntoTiff(e.tag))
            ifd0.push_back(std::move(e));
    }
    // Pointers to further IFDs (GPS, interoperability) would point nowhere.
    exif.erase(std::remove_if(exif.begin(), exif.end(),
                              [](const Entry &e) { return e.tag == 34853 || e.tag == 40965 || e.tag == kExifIFDTag; }),
               exif.end());
    return true;
}

void Put16(std::vector<uint8_t> &out, size_t at, uint16_t v)
{
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t> &out, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out[at + size_t(k)] = uint8_t(v >> (8 * k));
}

// Appends one IFD (entries sorted by tag) and the values that do not fit
// its entries, at the end of `file`, word-aligned; its offset in *offset.
bool AppendIFD(std::vector<uint8_t> &file, std::vector<Entry> entries, uint32_t next, uint32_t *offset)
{
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
    // Later duplicates of a tag are dropped: an IFD holds each tag once.
    entries.erase(std::unique(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.tag == b.tag; }),
                  entries.end());
    if (entries.size() > 0xFFFF)
        return false;
    std::vector<uint32_t> valueAt(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (entries[i].kept || entries[i].value.size() <= 4)
            continue;
        if (file.size() % 2)
            file.push_back(0);
        valueAt[i] = uint32_t(file.size());
        file.insert(file.end(), entries[i].value.begin(), entries[i].value.end());
    }
    if (file.size() % 2)
        file.push_back(0);
    const size_t at = file.size();
    file.resize(at + 2 + 12 * entries.size() + 4, 0);
    Put16(file, at, uint16_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const size_t e = at + 2 + 12 * i;
        Put16(file, e, entries[i].tag);
        Put16(file, e + 2, entries[i].type);
        Put32(file, e + 4, entries[i].count);
        if (entries[i].kept)
            Put32(file, e + 8, entries[i].keptAt);
        else if (entries[i].value.size() <= 4)
            std::copy(entries[i].value.begin(), entries[i].value.end(), file.begin() + ptrdiff_t(e + 8));
        else
            Put32(file, e + 8, valueAt[i]);
    }
    Put32(file, at + 2 + 12 * entries.size(), next);
    *offset = uint32_t(at);
    return file.size() <= std::numeric_limits<uint32_t>::max();
}

} // namespace

std::vector<uint8_t> ExifBlockOfTiff(const uint8_t *file, size_t size)
{
    std::vector<Entry> ifd0, exif;
    if (!ParseExifBlock(file, size, ifd0, exif) || (ifd0.empty() && exif.empty()))
        return {};
    // Little-endian: the Exif IFD first, so that IFD0 can point at it.
    std::vector<uint8_t> block = {'I', 'I', 42, 0, 0, 0, 0, 0};
    if (!exif.empty())
    {
        uint32_t exifAt = 0;
        if (!AppendIFD(block, std::move(exif), 0, &exifAt))
            return {};
        Entry pointer;
        pointer.tag = kExifIFDTag;
        pointer.type = 4;
        pointer.count = 1;
        pointer.value = {uint8_t(exifAt), uint8_t(exifAt >> 8), uint8_t(exifAt >> 16), uint8_t(exifAt >> 24)};
        ifd0.push_back(std::move(pointer));
    }
    uint32_t ifdAt = 0;
    if (!AppendIFD(block, std::move(ifd0), 0, &ifdAt))
        return {};
    Put32(block, 4, ifdAt);
    return block;
}

Status AddExifToTiff(std::vector<uint8_t> &file, const std::vector<uint8_t> &block)
{
    std::vector<Entry> carried, exif;
    if (block.empty() || !ParseExifBlock(block.data(), block.size(), carried, exif) || (carried.empty() && exif.empty()))
        return Status::Ok; // nothing usable: the file is written without
    // The encoder's own file: little-endian classic TIFF, one IFD.
    if (file.size() < 8 || file[0] != 'I' || file[1] != 'I' || file[2] != 42 || file[3] != 0)
        return Status::InvalidArgument;
    const BlockReader own(file.data(), file.size(), false);
    uint32_t first = 0, next = 0;
    uint16_t n = 0;
    if (!own.U32(4, first) || !own.U16(first, n) || !own.U32(size_t(first) + 2 + 12 * size_t(n), next))
        return Status::InvalidArgument;
    // The file's own entries stay as written (their values stay where they
    // are), unless the block carries the same tag.
    std::vector<Entry> ifd0;
    for (uint32_t i = 0; i < n; ++i)
    {
        const size_t at = size_t(first) + 2 + 12 * size_t(i);
        Entry e;
        own.U16(at, e.tag);
        if (std::any_of(carried.begin(), carried.end(), [&](const Entry &c) { return c.tag == e.tag; }))
            continue;
        own.U16(at + 2, e.type);
        own.U32(at + 4, e.count);
        unsigned unit = 0;
        const uint64_t bytes = uint64_t(e.count) * TypeWidth(e.type, &unit);
        if (bytes > 0 && bytes <= 4)
            e.value.assign(file.begin() + ptrdiff_t(at + 8), file.begin() + ptrdiff_t(at + 8 + bytes));
        else
        {
            e.kept = true;
            own.U32(at + 8, e.keptAt);
        }
        ifd0.push_back(std::move(e));
    }
    try
    {
        uint32_t exifAt = 0;
        if (!exif.empty())
        {
            if (!AppendIFD(file, exif, 0, &exifAt))
                return Status::TooLarge;
            Entry pointer;
            pointer.tag = kExifIFDTag;
            pointer.type = 4; // LONG
            pointer.count = 1;
            pointer.value = {uint8_t(exifAt), uint8_t(exifAt >> 8), uint8_t(exifAt >> 16), uint8_t(exifAt >> 24)};
            ifd0.push_back(std::move(pointer));
        }
        for (Entry &c : carried)
            ifd0.push_back(std::move(c));
        uint32_t ifdAt = 0;
        if (!AppendIFD(file, std::move(ifd0), next, &ifdAt))
            return Status::TooLarge;
        Put32(file, 4, ifdAt);
    }
    catch (const std::bad_alloc &)
    {
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

} // namespace zyncodec
