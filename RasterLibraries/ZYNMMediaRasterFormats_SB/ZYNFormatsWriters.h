// The writer of the format library that does not go through the engine:
// run-length coded BMP on the codec layer.  It encodes into memory.
#pragma once

#include "ZYNFormatsAdapter.h"

#include <cstdint>
#include <vector>

namespace zynformats
{

// A run-length coded BMP of the image's palette indices; a writer result.
// `tooManyColours` is true when the image has more than 256 colours and so cannot
// be coded by runs (nothing is encoded then).
int EncodeRLEBMP(const ZYNPixelImage *image, std::vector<uint8_t> &out, bool &tooManyColours);

} // namespace zynformats
