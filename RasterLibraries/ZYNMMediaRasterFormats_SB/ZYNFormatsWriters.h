// The writers of the format library that do not go through the engine:
// run-length coded BMP and indexed TIFF on the codec layer, and the
// InterLeave BitMap encoder of our own.  Each encodes into memory.
#pragma once

#include "ZYNFormatsAdapter.h"

#include <cstdint>
#include <vector>

namespace zynformats
{

// A run-length coded BMP of the image's palette indices; a writer result.
// `colour` is true when the image has more than 256 colours and so cannot
// be coded by runs (nothing is encoded then).
int EncodeRLEBMP(const ZYNPixelImage *image, std::vector<uint8_t> &out, bool &tooManyColours);

// An 8-bit TIFF with a colour map (uncompressed or PackBits); a writer result.
int EncodeIndexedTIFF(const ZYNPixelImage *image, bool packBits, std::vector<uint8_t> &out);

// FORM ILBM: BMHD, CMAP for indexed pictures, BODY coded with ByteRun1; a
// writer result (7 for a side beyond the 65535 pixels the format can hold).
int EncodeILBM(const ZYNPixelImage *image, std::vector<uint8_t> &out);

// ByteRun1 (PackBits) of one row, appended to `out`.
void AppendByteRun1(const uint8_t *row, size_t length, std::vector<uint8_t> &out);

} // namespace zynformats
