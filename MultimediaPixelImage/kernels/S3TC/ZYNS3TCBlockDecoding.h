// The S3TC block decoders, shared by the library's own decoders and by the
// run-time decoder library: one block to 16 RGBA pixels, and a whole grid of
// blocks into a padded buffer of whole blocks.  Plain integer work on the
// caller's buffers: nothing is allocated, traced or reported here.
// Never installed.
#pragma once

#include "ZYNPixelImageFormat.h"

namespace ZYNS3TCDecoding
{
// Decodes one block of `source` (an S3TC format) into 16 R, G, B, A pixels in
// block order (entry 4 * r + c is column c of block row r).  DXT1 blocks with
// c0 <= c1 are read in the three-colour way, index 3 giving (0, 0, 0, 0);
// DXT3 and DXT5 colours always in the four-colour way.  Alpha is 255 where
// the format has none.  Any other format gives 64 zero bytes.
void DecodeBlock(ZYNPixelImageFormat source, const unsigned char *block, unsigned char rgba[64]);

// Whether the blocks of `source` decode to pixels of `bytesPerPixel` bytes:
// DXT1 to 3 (RGB) or 4 (RGBA), DXT3 and DXT5 to 4 only.
bool CanDecode(ZYNPixelImageFormat source, int bytesPerPixel);

// Decodes `across` x `down` blocks of `source`, block rows in stored order,
// into `padded`: 4 * across x 4 * down pixels of `bytesPerPixel` bytes, row
// 0 first.  Block row `by` fills rows 4 * by to 4 * by + 3 (direct) or the
// rows mirrored from the bottom of the buffer (inverted), as the coder
// gathers them.  False (nothing written) for a pair CanDecode refuses or a
// grid that is not positive.
bool DecodeBlocks(ZYNPixelImageFormat source, int bytesPerPixel, const unsigned char *blocks, int across, int down,
                  bool inverted, unsigned char *padded);
} // namespace ZYNS3TCDecoding
