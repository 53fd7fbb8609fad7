// How raster formats without a common codec announce themselves in their
// first bytes, kept once for the broad-format engine (which picks a coder by
// them) and the file-facts library (which numbers file types by them).
// Each test reads only within [p, p + n).
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>

namespace zynsig
{
inline unsigned LE16(const unsigned char *p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }
inline uint32_t LE32(const unsigned char *p) { return uint32_t(LE16(p)) | uint32_t(LE16(p + 2)) << 16; }
inline uint32_t BE32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline bool IsPNM(const unsigned char *p, size_t n)
{
    return n >= 3 && p[0] == 'P' && p[1] >= '1' && p[1] <= '7' && std::isspace(p[2]);
}

inline bool IsXWD(const unsigned char *p, size_t n)
{
    return n >= 100 && ((BE32(p) >= 100 && BE32(p + 4) == 7) || (LE32(p) >= 100 && LE32(p + 4) == 7));
}

inline bool IsPICT(const unsigned char *p, size_t n)
{
    // After the 512-byte application header: the picture's size and frame,
    // then the version opcode (version 2 or version 1).
    return n >= 528 && ((p[522] == 0x00 && p[523] == 0x11 && p[524] == 0x02 && p[525] == 0xFF) ||
                        (p[522] == 0x11 && p[523] == 0x01));
}

// Targa has no signature: a header whose every field is one a Targa file
// may have (an optional TGA 2.0 footer makes no difference to the check).
inline bool IsTGA(const unsigned char *p, size_t n)
{
    if (n <= 18)
        return false;
    const unsigned cmapType = p[1], type = p[2], cmapLength = LE16(p + 5), cmapBits = p[7];
    const unsigned width = LE16(p + 12), height = LE16(p + 14), bits = p[16], descriptor = p[17];
    if (cmapType > 1 || width == 0 || height == 0 || (descriptor & 0xC0) != 0)
        return false;
    const bool mapped = type == 1 || type == 9, grey = type == 3 || type == 11, colour = type == 2 || type == 10;
    if (!mapped && !grey && !colour)
        return false;
    if (cmapType == 1 && (cmapLength == 0 || (cmapBits != 15 && cmapBits != 16 && cmapBits != 24 && cmapBits != 32)))
        return false;
    if (mapped)
        return cmapType == 1 && (bits == 8 || bits == 16);
    if (grey)
        return bits == 8 || bits == 16;
    return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}
} // namespace zynsig
