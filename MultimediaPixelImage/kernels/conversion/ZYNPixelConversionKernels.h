// The pixel kernels behind the format conversions of ZYNPixelImage: the run
// kernels between the byte layouts (L, LA, RGB, RGBA, BGR, BGRA), the
// expansion of run-coded bilevel rows into bytes or packed bits, the
// reordering of 32-bit secondary layouts and the float-to-byte conversion.
// Every kernel is one pass in integer arithmetic (the float conversion
// aside); buffers they return come from array new and belong to the caller.
// Where the compiler targets SSE2 (always on x86-64) the run kernels and the
// float conversion have vector twins that give the same bytes as the scalar
// kernels; a switch forces the scalar ones.  Never installed.
#pragma once

#include "ZYNPixelImageFormat.h"

#include <cstddef>

namespace ZYNPixelConversion
{
// True when a run kernel converts `from` to `to` (the supported cells of the
// conversion matrix between byte layouts).
bool HasRunKernel(ZYNPixelImageFormat from, ZYNPixelImageFormat to);

// `count` pixels of `from` at `source`, converted into a new buffer of `to`.
// Null when the pair has no kernel, when the size test refuses `count`
// pixels of the target or when memory runs out; nothing is reported.  Writes
// the kernel's trace line (short form) for every buffer it makes.
unsigned char *ConvertRun(ZYNPixelImageFormat from, ZYNPixelImageFormat to, int count,
                          const unsigned char *source);

// The kernel of ConvertRun on buffers the caller owns: `count` pixels of
// `from` at `source` written to `target`, which holds `count` pixels of
// `to`.  False, and nothing written, when the pair has no kernel.  No trace.
bool ConvertRunInto(ZYNPixelImageFormat from, ZYNPixelImageFormat to, size_t count, const unsigned char *source,
                    unsigned char *target);

// The run-coded rows of a BILEVEL image (`lengths` and `runs`, one entry
// per row) as a new buffer of `width` x `height` pixels of `to` (L, LA, RGB
// or RGBA): white pixels 255 in every byte, black ones 0 in the colour
// bytes, alpha 255.  Rows without string, and the rest of a malformed row
// from its faulty run on, are white.  Null for another target, a refused
// size or no memory.  Writes the trace line of the new buffer.
unsigned char *ExpandBiLevel(ZYNPixelImageFormat to, int width, int height, const int *lengths,
                             const unsigned char *const *runs);

// The kernel of ExpandBiLevel on a buffer the caller owns, `width` x
// `height` pixels of `to`, every byte of which is written.  False, and
// nothing written, for another target or missing rows.  No trace.
bool ExpandBiLevelInto(ZYNPixelImageFormat to, unsigned char *target, int width, int height, const int *lengths,
                       const unsigned char *const *runs);

// Decodes the run-coded rows into `out`, `height` rows of `rowBytes` bytes
// each (rowBytes >= (width + 7) / 8), one bit per pixel, most significant
// bit first, set for black.  `out` must be zeroed; bits and bytes past the
// width are not written.
void UnpackBiLevel(unsigned char *out, size_t rowBytes, int width, int height, const int *lengths,
                   const unsigned char *const *runs);

// Inverts every bit of `count` bytes.
void InvertBits(unsigned char *bytes, size_t count);

// Rewrites `count` R, G, B, A pixels in place as A, B, G, R.
void RGBAToABGR(unsigned char *pixels, size_t count);
// Rewrites `count` R, G, B, A pixels in place as A, R, G, B.
void RGBAToARGB(unsigned char *pixels, size_t count);

// True while every conversion uses the scalar kernels: from the first call
// on when the environment variable ZYN_FORCE_SCALAR_KERNELS is defined, or
// as ForceScalarKernels last said.  For comparing the twins and for telling
// which of them a fault lies in.
bool ScalarKernelsForced();
void ForceScalarKernels(bool force);

// True while the vector kernels are the SSE2 baseline ones even where the
// processor offers the SSSE3 and AVX2 twins (always true where it does not):
// for testing the baseline twins on any machine.  Off unless forced.
bool BaselineVectorKernelsForced();
void ForceBaselineVectorKernels(bool force);

// `count` float values into bytes: at most 1.0, times 255, plus 0.5,
// integer part kept; values at or below 0 (and NaN) give 0.
void FloatsToBytes(const float *values, unsigned char *bytes, size_t count);
} // namespace ZYNPixelConversion
