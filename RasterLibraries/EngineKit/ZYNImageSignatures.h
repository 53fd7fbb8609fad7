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

} // namespace zynsig
