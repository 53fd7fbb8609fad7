// What the BMP reader and writer share: the on-disk constants of the file
// and info headers, little-endian field access, and the switch between the
// vector and scalar row kernels.
#pragma once

#include "ZYNCodecInternal.h"

namespace zyncodec
{
namespace bmp
{

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;    // OS/2 1.x
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kV2HeaderSize = 52;      // info header plus RGB masks
constexpr uint32_t kV3HeaderSize = 56;      // info header plus RGBA masks
constexpr uint32_t kOS2MinHeaderSize = 16;  // OS/2 2.x headers may stop after any field
constexpr uint32_t kOS2MaxHeaderSize = 64;
constexpr uint32_t kV4HeaderSize = 108;
constexpr uint32_t kV5HeaderSize = 124;

// Compression codes of the info header.
constexpr uint32_t kRGB = 0;
constexpr uint32_t kRLE8 = 1;
constexpr uint32_t kRLE4 = 2;
constexpr uint32_t kBitFields = 3;      // OS/2 2.x: Huffman 1D
constexpr uint32_t kJPEG = 4;           // OS/2 2.x: RLE24
constexpr uint32_t kPNG = 5;
constexpr uint32_t kAlphaBitFields = 6;

// Colour space types of the V4/V5 header.
constexpr uint32_t kColorSpaceSRGB = 0x73524742;     // 'sRGB'
constexpr uint32_t kProfileEmbedded = 0x4D424544;    // 'MBED'

inline uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void Put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// True while the row kernels run their scalar twins: from the first call on
// when the environment variable ZYN_FORCE_SCALAR_KERNELS is defined, or as
// ForceScalarRowKernels last said.  Tests run both ways and compare.
bool ScalarRowKernelsForced();
void ForceScalarRowKernels(bool force);

// B, G, R pixels to R, G, B (the hot path of 24-bit files); `count` pixels.
void SwapBGRRow(const uint8_t *source, uint8_t *destination, size_t count);

} // namespace bmp
} // namespace zyncodec
