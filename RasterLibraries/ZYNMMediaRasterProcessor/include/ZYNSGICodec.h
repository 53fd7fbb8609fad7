// Silicon Graphics image files in memory: the header and table checks, the
// decoder (verbatim and RLE, 1 or 2 bytes per channel, 1 to 4 channels) and
// the 8-bit RLE encoder.  The file functions of the library and the fuzz
// target both work on these, so nothing here touches a file.
#pragma once

#include "ZYNPixelImageFormat.h"
#include "ZYNSysTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class ZYNPixelImage;

namespace ZYNSGI
{
constexpr int kMagic = 474;
constexpr size_t kHeaderBytes = 512;
constexpr int kMaxChannels = 4;

struct Header
{
    int storage = 0;          // 0 verbatim, 1 RLE
    int bytesPerChannel = 0;  // 1 or 2
    int dimension = 0;        // 1, 2 or 3 as stored
    int width = 0;
    int height = 0;           // 1 for a one-dimensional file
    int channels = 0;         // 1 for dimensions 1 and 2
    bool littleEndianTables = false; // RLE tables written in the wrong byte order
};

// Reads and checks everything that decides whether the pixels can be
// decoded: the header fields and, for RLE files, every offset and length
// of the tables against the block (in the stored big-endian order, or in
// little-endian order when only that fits).  Returns false for anything
// the decoder would refuse on size grounds, before any pixel is allocated.
bool ReadHeader(const uint8_t *data, size_t size, Header &header);

// Bytes of the decoded image: width x height x channels, or 0 when that
// does not fit the buffer size test of the image model.
size_t DecodedBytes(const Header &header);

// Decodes into `out` (DecodedBytes(header) bytes): channels interleaved per
// pixel, row 0 the bottom row of the picture (the file's first row), 16-bit
// values reduced to their high byte.  False when a run leaves its row, a
// row falls short, or a row's data is outside the block.
bool DecodePixels(const uint8_t *data, size_t size, const Header &header, uint8_t *out);

// The image format of a file's channels: L, LA, RGB or RGBA.
ZYNPixelImageFormat FormatOf(const Header &header);

// The decoded file as a new image (one reference for the caller), or null
// with *result set: ZYNMM_E_INVALIDFILE for a file the decoder refuses, the
// decoding budget's result for a picture over the budget (checked from the
// header, before anything is allocated), E_OUTOFMEMORY.
ZYNPixelImage *MakeImage(const uint8_t *data, size_t size, HRESULT *result);

// Encodes interleaved 8-bit pixels (row 0 bottom) as an RLE file with 1 to
// 4 channels.  False for sizes the format cannot hold (above 65535, or a
// file of 4 GiB or more) and on allocation failure.
bool Encode(const uint8_t *pixels, int width, int height, int channels, std::vector<uint8_t> &out);
} // namespace ZYNSGI
