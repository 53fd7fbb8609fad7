// Silicon Graphics image files in memory.  Files are big-endian; the RLE
// offset and length tables follow the header, one entry per row and channel
// (row + channel x height), and rows may share their data.
#include "ZYNSGICodec.h"

#include "ZYNPixelImageFormat.h"

#include <cstring>
#include <new>

namespace ZYNSGI
{
namespace
{
uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32BE(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint32_t Get32LE(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[1]) << 8) | p[0];
}
void Put16(std::vector<uint8_t> &out, size_t at, uint32_t v)
{
    out[at] = static_cast<uint8_t>(v >> 8);
    out[at + 1] = static_cast<uint8_t>(v);
}
void Put32(std::vector<uint8_t> &out, size_t at, uint32_t v)
{
    out[at] = static_cast<uint8_t>(v >> 24);
    out[at + 1] = static_cast<uint8_t>(v >> 16);
    out[at + 2] = static_cast<uint8_t>(v >> 8);
    out[at + 3] = static_cast<uint8_t>(v);
}

size_t RowCount(const Header &h) { return static_cast<size_t>(h.height) * static_cast<size_t>(h.channels); }

// The fewest bytes that can expand to one full row: each packet gives at
// most 127 values for one control unit and one value unit.  A table entry
// shorter than this cannot hold its row, so the file is refused before the
// image (which may be far larger than the file) is allocated.
size_t MinimalRowBytes(const Header &h)
{
    const size_t packets = (static_cast<size_t>(h.width) + 126) / 127;
    return packets * 2 * static_cast<size_t>(h.bytesPerChannel);
}

typedef uint32_t (*Get32Function)(const uint8_t *);

bool TablesFit(const uint8_t *data, size_t size, const Header &h, Get32Function get)
{
    const size_t rows = RowCount(h);
    const uint8_t *starts = data + kHeaderBytes;
    const uint8_t *lengths = starts + rows * 4;
    const size_t minimal = MinimalRowBytes(h);
    const size_t dataStart = kHeaderBytes + rows * 8;
    for (size_t i = 0; i < rows; ++i) {
        const size_t offset = get(starts + 4 * i);
        const size_t length = get(lengths + 4 * i);
        if (offset < dataStart || offset > size || length > size - offset || length < minimal) return false;
    }
    return true;
}

// One row of RLE data, `unit` bytes per value, into every `stride`-th byte
// of `out`.  The row must give exactly `width` values.
bool DecodeRLERow(const uint8_t *in, size_t length, int unit, int width, uint8_t *out, int stride)
{
    size_t pos = 0;
    int filled = 0;
    while (filled < width) {
        if (length - pos < static_cast<size_t>(unit)) return false;
        const int control = in[pos + unit - 1] & 0xff;
        pos += unit;
        const int count = control & 0x7f;
        if (count == 0) return false; // the row ended early
        if (count > width - filled) return false;
        if (control & 0x80) {
            const size_t need = static_cast<size_t>(count) * unit;
            if (length - pos < need) return false;
            for (int i = 0; i < count; ++i) out[static_cast<size_t>(filled + i) * stride] = in[pos + i * unit];
            pos += need;
        } else {
            if (length - pos < static_cast<size_t>(unit)) return false;
            const uint8_t value = in[pos];
            pos += unit;
            for (int i = 0; i < count; ++i) out[static_cast<size_t>(filled + i) * stride] = value;
        }
        filled += count;
    }
    return true;
}

// Appends one row (every `stride`-th byte of `row`, `width` values) in
// 8-bit RLE, with the terminating zero.
void EncodeRLERow(const uint8_t *row, int width, int stride, std::vector<uint8_t> &out)
{
    auto at = [&](int i) { return row[static_cast<size_t>(i) * stride]; };
    int i = 0;
    while (i < width) {
        // A repeat is worth a packet from three equal values on.
        int run = 1;
        while (i + run < width && run < 127 && at(i + run) == at(i)) ++run;
        if (run >= 3 || i + run == width) {
            out.push_back(static_cast<uint8_t>(run));
            out.push_back(at(i));
            i += run;
            continue;
        }
        int literal = 0;
        while (i + literal < width && literal < 127) {
            const int j = i + literal;
            if (j + 2 < width && at(j) == at(j + 1) && at(j) == at(j + 2)) break;
            ++literal;
        }
        out.push_back(static_cast<uint8_t>(0x80 | literal));
        for (int k = 0; k < literal; ++k) out.push_back(at(i + k));
        i += literal;
    }
    out.push_back(0);
}
} // namespace

bool ReadHeader(const uint8_t *data, size_t size, Header &header)
{
    if (!data || size < kHeaderBytes) return false;
    if (Get16(data) != kMagic) return false;
    Header h;
    h.storage = data[2];
    h.bytesPerChannel = data[3];
    h.dimension = Get16(data + 4);
    h.width = Get16(data + 6);
    h.height = Get16(data + 8);
    h.channels = Get16(data + 10);
    const uint32_t colormap = Get32BE(data + 104);
    if (h.storage > 1 || h.bytesPerChannel < 1 || h.bytesPerChannel > 2) return false;
    // Dithered, screen and colour-map files hold no image of their own.
    if (colormap != 0) return false;
    switch (h.dimension) {
    case 1: h.height = 1; h.channels = 1; break;
    case 2: h.channels = 1; break;
    case 3: break;
    default: return false;
    }
    if (h.width < 1 || h.height < 1 || h.channels < 1 || h.channels > kMaxChannels) return false;
    if (DecodedBytes(h) == 0) return false;

    const size_t rows = RowCount(h);
    if (h.storage == 0) {
        const size_t need = rows * static_cast<size_t>(h.width) * h.bytesPerChannel;
        if (size - kHeaderBytes < need) return false;
    } else {
        if ((size - kHeaderBytes) / 8 < rows) return false;
        if (TablesFit(data, size, h, Get32BE)) {
            h.littleEndianTables = false;
        } else if (TablesFit(data, size, h, Get32LE)) {
            h.littleEndianTables = true;
        } else {
            return false;
        }
    }
    header = h;
    return true;
}

size_t DecodedBytes(const Header &h)
{
    return ZYNCheckBufferSize(h.width, h.height, h.channels);
}

bool DecodePixels(const uint8_t *data, size_t size, const Header &h, uint8_t *out)
{
    if (!data || !out || size < kHeaderBytes || DecodedBytes(h) == 0) return false;
    const size_t width = static_cast<size_t>(h.width);
    const size_t rowValues = width * h.channels;
    const int unit = h.bytesPerChannel;
    if (h.storage == 0) {
        const size_t planeRowBytes = width * unit;
        if ((size - kHeaderBytes) / planeRowBytes < RowCount(h)) return false;
        for (int c = 0; c < h.channels; ++c) {
            for (int y = 0; y < h.height; ++y) {
                const uint8_t *in = data + kHeaderBytes + (static_cast<size_t>(c) * h.height + y) * planeRowBytes;
                uint8_t *row = out + y * rowValues + c;
                // The high byte of a big-endian 16-bit value comes first.
                for (size_t x = 0; x < width; ++x) row[x * h.channels] = in[x * unit];
            }
        }
        return true;
    }
    const size_t rows = RowCount(h);
    if ((size - kHeaderBytes) / 8 < rows) return false;
    const Get32Function get = h.littleEndianTables ? Get32LE : Get32BE;
    const uint8_t *starts = data + kHeaderBytes;
    const uint8_t *lengths = starts + rows * 4;
    for (int c = 0; c < h.channels; ++c) {
        for (int y = 0; y < h.height; ++y) {
            const size_t index = static_cast<size_t>(c) * h.height + y;
            const size_t offset = get(starts + 4 * index);
            const size_t length = get(lengths + 4 * index);
            if (offset > size || length > size - offset) return false;
            if (!DecodeRLERow(data + offset, length, unit, h.width, out + y * rowValues + c, h.channels))
                return false;
        }
    }
    return true;
}

bool Encode(const uint8_t *pixels, int width, int height, int channels, std::vector<uint8_t> &out)
{
    if (!pixels || width < 1 || height < 1 || width > 0xffff || height > 0xffff || channels < 1 ||
        channels > kMaxChannels)
        return false;
    try {
        const size_t rows = static_cast<size_t>(height) * channels;
        const size_t rowValues = static_cast<size_t>(width) * channels;
        out.assign(kHeaderBytes + rows * 8, 0);
        Put16(out, 0, kMagic);
        out[2] = 1; // RLE
        out[3] = 1; // one byte per channel
        Put16(out, 4, channels == 1 ? 2 : 3);
        Put16(out, 6, static_cast<uint32_t>(width));
        Put16(out, 8, static_cast<uint32_t>(height));
        Put16(out, 10, static_cast<uint32_t>(channels));
        Put32(out, 12, 0);
        Put32(out, 16, 255);
        std::memcpy(&out[24], "no name", 7);
        for (int c = 0; c < channels; ++c) {
            for (int y = 0; y < height; ++y) {
                const size_t index = static_cast<size_t>(c) * height + y;
                const size_t start = out.size();
                if (start > 0xffffffffu) return false;
                EncodeRLERow(pixels + y * rowValues + c, width, channels, out);
                const size_t length = out.size() - start;
                if (out.size() > 0xffffffffu) return false;
                Put32(out, kHeaderBytes + 4 * index, static_cast<uint32_t>(start));
                Put32(out, kHeaderBytes + 4 * (rows + index), static_cast<uint32_t>(length));
            }
        }
        return true;
    } catch (const std::bad_alloc &) {
        out.clear();
        return false;
    }
}
} // namespace ZYNSGI
