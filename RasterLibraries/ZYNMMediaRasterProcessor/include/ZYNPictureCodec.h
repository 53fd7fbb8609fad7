// The host's picture files in memory (layout in PICTURE-FORMAT.md): a
// 24-byte header and three planes, red, green and blue, of width x height
// bytes each, top row first.
#pragma once

#include "ZYNSysTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class ZYNPixelImage;

namespace ZYNPicture
{
constexpr size_t kHeaderBytes = 24;
constexpr int kVersion = 1;
constexpr int kKindPlanarRGB = 1; // the only kind version 1 stores

struct Header
{
    int version = 0;
    int kind = 0;
    int width = 0;
    int height = 0;
};

// Checks the header and that the block holds all three planes.
bool ReadHeader(const uint8_t *data, size_t size, Header &header);

// The size that a factor pair reads: every fx-th column and every fy-th row
// starting with the first, so ceil(width / fx) x ceil(height / fy).  False
// for factors below 1.
bool ReducedSize(const Header &header, int fx, int fy, int &width, int &height);

// Copies the reduced planes into `block` (3 x width x height bytes of the
// reduced size, same plane order, top row first).
bool ReadPlanes(const uint8_t *data, size_t size, const Header &header, int fx, int fy, uint8_t *block);

// The picture as a new RGB image (one reference for the caller; the
// planes' top row is the image's last row), or null with *result set:
// ZYNMM_E_INVALIDFILE for a file the reader refuses, the decoding budget's
// result for a picture over the budget, E_OUTOFMEMORY.
ZYNPixelImage *MakeImage(const uint8_t *data, size_t size, HRESULT *result);

// A whole file from three planes of width x height bytes.  False for sizes
// below 1 or planes of more than 2^31 - 1 bytes in all, or without memory.
bool Encode(const uint8_t *block, int width, int height, std::vector<uint8_t> &out);
} // namespace ZYNPicture
