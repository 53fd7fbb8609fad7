// Hand-made PNG and MNG streams for the animation tests: a tiny PNG encoder
// (IHDR, one IDAT made with zlib's compress(), IEND) and an MNG builder
// that appends chunks with their CRCs.  Pixels are given top row first, as
// the files store them.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mngtest
{
using Bytes = std::vector<unsigned char>;

inline void PutU32(Bytes &b, uint32_t v)
{
    b.push_back(static_cast<unsigned char>(v >> 24));
    b.push_back(static_cast<unsigned char>(v >> 16));
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}

inline void PutU16(Bytes &b, uint32_t v)
{
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}

// One chunk: length, type, data, CRC-32 over type and data.
inline Bytes Chunk(const char *type, const Bytes &data)
{
    Bytes b;
    PutU32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, b.data() + 4, static_cast<uInt>(4 + data.size()));
    PutU32(b, static_cast<uint32_t>(crc));
    return b;
}

inline void Append(Bytes &to, const Bytes &what) { to.insert(to.end(), what.begin(), what.end()); }

// PNG colour types with 8-bit samples.
enum ColourType : unsigned char
{
    kGrey = 0,
    kRGB = 2,
    kGreyAlpha = 4,
    kRGBA = 6,
};

inline int Channels(ColourType t) { return t == kGrey ? 1 : t == kGreyAlpha ? 2 : t == kRGB ? 3 : 4; }

// The chunks of a PNG image (no signature): IHDR, IDAT, IEND.
inline Bytes PNGChunks(int width, int height, ColourType type, const Bytes &topDown)
{
    Bytes ihdr;
    PutU32(ihdr, static_cast<uint32_t>(width));
    PutU32(ihdr, static_cast<uint32_t>(height));
    ihdr.push_back(8);
    ihdr.push_back(type);
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(0);
    const size_t row = static_cast<size_t>(width) * Channels(type);
    Bytes raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0); // filter: none
        raw.insert(raw.end(), topDown.begin() + static_cast<long>(y * row),
                   topDown.begin() + static_cast<long>((y + 1) * row));
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize);
    compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    Bytes out = Chunk("IHDR", ihdr);
    Append(out, Chunk("IDAT", packed));
    Append(out, Chunk("IEND", {}));
    return out;
}

// A picture of one colour (`pixel` holds one pixel's samples).
inline Bytes Solid(int width, int height, const Bytes &pixel)
{
    Bytes b;
    for (int i = 0; i < width * height; ++i) b.insert(b.end(), pixel.begin(), pixel.end());
    return b;
}

inline Bytes PNGFile(int width, int height, ColourType type, const Bytes &topDown)
{
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Append(b, PNGChunks(width, height, type, topDown));
    return b;
}

// An MNG stream: signature and MHDR on construction, chunks appended.
struct MNG
{
    Bytes bytes;

    MNG(uint32_t width, uint32_t height, uint32_t ticks, uint32_t profile = 0)
    {
        bytes = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        Bytes m;
        PutU32(m, width);
        PutU32(m, height);
        PutU32(m, ticks);
        PutU32(m, 0);
        PutU32(m, 0);
        PutU32(m, 0);
        PutU32(m, profile);
        Append(bytes, Chunk("MHDR", m));
    }
    MNG &Add(const char *type, const Bytes &data)
    {
        Append(bytes, Chunk(type, data));
        return *this;
    }
    MNG &Image(int width, int height, ColourType type, const Bytes &topDown)
    {
        Append(bytes, PNGChunks(width, height, type, topDown));
        return *this;
    }
    // FRAM with a mode only.
    MNG &Fram(unsigned char mode) { return Add("FRAM", {mode}); }
    // FRAM with a mode, a name, and an interframe delay.
    MNG &Fram(unsigned char mode, const std::string &name, uint32_t delay, const std::vector<uint32_t> &syncIds = {})
    {
        Bytes d = {mode};
        d.insert(d.end(), name.begin(), name.end());
        d.push_back(0);
        d.push_back(2);                          // change the interframe delay
        d.push_back(0);                          // timeout and termination
        d.push_back(0);                          // clipping boundaries
        d.push_back(syncIds.empty() ? 0 : 2);    // sync ids
        PutU32(d, delay);
        for (uint32_t id : syncIds) PutU32(d, id);
        return Add("FRAM", d);
    }
    MNG &Back(unsigned char r, unsigned char g, unsigned char b, int mandatory = -1)
    {
        Bytes d;
        PutU16(d, r * 257u);
        PutU16(d, g * 257u);
        PutU16(d, b * 257u);
        if (mandatory >= 0) d.push_back(static_cast<unsigned char>(mandatory));
        return Add("BACK", d);
    }
    MNG &Term(uint32_t delay, uint32_t iterations)
    {
        Bytes d = {3, 0};
        PutU32(d, delay);
        PutU32(d, iterations);
        return Add("TERM", d);
    }
    MNG &Mend() { return Add("MEND", {}); }
};

// Where each chunk of an MNG or PNG stream starts (after the signature).
struct ChunkSpan
{
    size_t offset;
    uint32_t length;
    std::string type;
};

inline std::vector<ChunkSpan> Chunks(const Bytes &s)
{
    std::vector<ChunkSpan> out;
    size_t p = 8;
    while (p + 12 <= s.size()) {
        const uint32_t len = (uint32_t(s[p]) << 24) | (uint32_t(s[p + 1]) << 16) | (uint32_t(s[p + 2]) << 8) | s[p + 3];
        if (len > s.size() - p - 12) break;
        out.push_back({p, len, std::string(s.begin() + static_cast<long>(p + 4), s.begin() + static_cast<long>(p + 8))});
        p += 12 + len;
    }
    return out;
}
} // namespace mngtest
