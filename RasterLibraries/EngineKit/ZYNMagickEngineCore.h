// The broad-format raster engine, kept once for the two engine libraries
// that export it ("Snowbound" and "ImageMagick").  BMP, PNG, GIF, TIFF and
// JPEG go through the open-library engine core, so that the default engine
// reads them as fast as the open-library engine does, and so do Targa,
// PCX, DCX and CALS files, which the codec layer reads (MagickWand only
// writes them).  Every other format goes through MagickWand, but only
// through the coders of the engine's own list: the format is found from the
// first bytes (and, for the formats without a signature, the path's
// extension) and that coder is forced, so no other coder, delegate or
// script reader ever sees outside input.
// MagickWand is set up once per process with resource limits that refuse a
// small file claiming a huge picture before its pixels are allocated.
#pragma once

#include "ZYNMMRasterEngine.h"

#include <cstddef>
#include <cstdint>

namespace zynmagick
{

// A new engine (one reference) or null.
ZYNMMRasterEngine *CreateEngine();

// The limits every MagickWand read runs under.
// The limits every MagickWand read runs under, besides the library's
// decoding budget (pixels and bytes of a frame, MagickWand's memory).
struct Limits
{
    static constexpr uint64_t kMaxSide = 1u << 16;
    static constexpr size_t kMaxFileBytes = size_t(1) << 30;
    // Frames MagickWand may hold at once: each costs it an image structure
    // besides its pixels, so the animation budget allows one frame a
    // mebibyte (4096 frames with the default budget).
    static constexpr uint64_t FramesOf(uint64_t animationBytes)
    {
        const uint64_t frames = animationBytes >> 20;
        return frames < 16 ? 16 : frames > (uint64_t(1) << 20) ? (uint64_t(1) << 20) : frames;
    }
};

// The coder the engine would use for these bytes (the first bytes of a
// file or block, with the path for its extension, or null), or null when
// none of its coders takes them.  The formats of the codec layer answer
// "CORE"; SGI and picture files, read with the raster processor's code,
// "PROCESSOR".  For tests and the fuzz target.
const char *CoderFor(const unsigned char *bytes, size_t size, const char *path);

} // namespace zynmagick
