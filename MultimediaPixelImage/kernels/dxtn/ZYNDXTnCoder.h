// The S3TC (DXTn) block coder behind ZYNPixelImage's compression and its own
// decoders: the three process-wide switches, the error-diffused
// quantisation to 5/6/5 colours, block gathering in both line progressions,
// the colour and alpha block coders, and the block decoders with their
// padded buffers.  Every step is integer work; buffers handed out come from
// array new and belong to the caller.  The block coders have SSE2 twins of
// their scalar searches and, where the processor has SSSE3, a sort on byte
// vectors, all giving the same bytes; the scalar and baseline switches of
// the conversion kernels choose between them.  Never installed.
#pragma once

#include "ZYNPixelImageFormat.h"

#include <cstdint>

class ZYNPixelImage;

namespace ZYNDXTn
{
// ---------------------------------------------------------------------------
// Process-wide switches, each read from the environment on its first use and
// kept for the life of the process.

// "ZYNVizUseDXTCCompression" is defined: compression is performed at all.
bool CompressionEnabled();
// "ZYNVizUseDXTCDecompression" is defined: the run-time decoder is not tried.
bool RuntimeDecoderBypassed();
// "ZYNVizDoNotUseDXTCDecompression" is defined: the own decoders are not used.
bool OwnDecodersDisabled();
// Forgets what the switches read, so that each one reads the environment
// again on its next use.  For tests only: production code never calls it.
void ForgetSwitches();


// ---------------------------------------------------------------------------
// The run-time decoder: "UncompressDXTNPixelImage" of the library
// "ZYNVisFoundation".  It receives an image holding the blocks (left
// unchanged) and the address of an image pointer; on success it returns 1
// and sets the pointer to a new RGB or RGBA image of the same size, rows in
// stored order, with one reference for the caller.
typedef int (*UncompressDXTNPixelImageFunction)(ZYNPixelImage *blocks, ZYNPixelImage **pixels);
extern const char *const kRuntimeDecoderLibrary;
extern const char *const kRuntimeDecoderFunction;

// ---------------------------------------------------------------------------
// Blocks.  A block's 16 entries are in block order: entry 4 * r + c is
// column c of block row r.  A 16-bit colour holds R5 in bits 15 to 11, G6 in
// bits 10 to 5 and B5 in bits 4 to 0.

enum KeyChannel
{
    KEY_RED = 0,
    KEY_GREEN = 1,
    KEY_BLUE = 2,
};

// The channel to sort `count` entries by: the largest value of each channel,
// scaled to 8 bits (red and blue x 8, green x 4), decides; red wins ties
// with both, green wins a tie with blue.
KeyChannel ChooseKeyChannel(const unsigned char *red, const unsigned char *green, const unsigned char *blue, int count);

// Sorts entries lo to hi of the three parallel arrays in place, ascending by
// the key channel, all three moving together.  Entries with equal keys end
// in the order this particular quicksort leaves them in, which the block
// coders depend on.  Ranges of up to 16 entries take the block coders' own
// sort of the current path, so that its moves can be checked here.
void SortBlockChannels(unsigned char *red, unsigned char *green, unsigned char *blue, int lo, int hi, KeyChannel key);

// The 8-byte colour block of 16 colours read in the four-colour way
// (c0 >= c1).
void EncodeDXTnColorBlock(const uint16_t colours[16], unsigned char block[8]);
// The 8-byte colour block of a DXT1 block with transparent entries (opaque[i]
// is 0 for a transparent entry): the three-colour reading (c0 <= c1), index
// 3 for every transparent entry.
void EncodeDXTnTransparentBlock(const uint16_t colours[16], const unsigned char opaque[16], unsigned char block[8]);
// The 8-byte explicit alpha block of 16 values 0 to 15.
void EncodeExplicitAlphaBlock(const unsigned char alpha[16], unsigned char block[8]);
// The 8-byte interpolated alpha block of 16 alpha bytes (eight-value
// palette from the block's largest and smallest alpha; each entry takes the
// largest palette value not above it).
void EncodeInterpolatedAlphaBlock(const unsigned char alpha[16], unsigned char block[8]);

// Decodes one block of `source` (an S3TC format) into 16 R, G, B, A pixels
// in block order.  DXT1 blocks with c0 <= c1 are read in the three-colour
// way, index 3 giving (0, 0, 0, 0); DXT3 and DXT5 colours always in the
// four-colour way.  Alpha is 255 where the format has none.
void DecodeBlock(ZYNPixelImageFormat source, const unsigned char *block, unsigned char rgba[64]);

// ---------------------------------------------------------------------------
// Whole images.

// The error-diffused quantisation of the coder for `format` (an S3TC
// format; RGB_S3TC_DXT1 works on 3-byte pixels, the others on 4-byte ones).
// `work` (width x height pixels, rows in stored order) receives the diffused
// errors; `colours` receives width x height 16-bit colours and, for the alpha
// formats, `alpha` width x height values: the opaque flag (1 above 128) for
// RGBA_S3TC_DXT1, the value >> 4 (its error diffused too) for
// RGBA_S3TC_DXT3, the byte itself for RGBA_S3TC_DXT5.
void QuantiseWithErrorDiffusion(ZYNPixelImageFormat format, unsigned char *work, int width, int height,
                                uint16_t *colours, unsigned char *alpha);

// The 16 entries of block (bx, by) of quantised arrays of width x height:
// block row r is image row 4 * by + r (direct) or height - 1 - (4 * by + r)
// (inverted); entries outside the image repeat the block's first entry.
// `alpha` and `blockAlpha` may be null.
void GatherBlock(const uint16_t *colours, const unsigned char *alpha, int width, int height, int bx, int by,
                 bool inverted, uint16_t blockColours[16], unsigned char blockAlpha[16]);

// The coder for `format`: the pixels of `width` x `height` (RGB for
// RGB_S3TC_DXT1, RGBA for the other three) as a new block buffer, block rows
// in the order of `inverted`.  The image is quantised and coded row by row
// (the same bytes as QuantiseWithErrorDiffusion, GatherBlock and the block
// coders give); the trace line still names the working buffer that a whole
// copy of the pixels would take.  Null for another format, an empty size, no
// pixels, a size the buffer size test refuses or no memory.
unsigned char *CompressPixels(ZYNPixelImageFormat format, const unsigned char *pixels, int width, int height,
                              bool inverted);

// The own decoders: the blocks of `source` for `width` x `height` as a new
// buffer of `target` pixels, rows in stored order.  DXT1 blocks decode to RGB
// or RGBA, DXT3 and DXT5 blocks to RGBA only.  The blocks are decoded into a
// padded buffer of whole blocks (its trace line is written), which is
// returned as it is when the size is a multiple of 4, else cut to size.
// Null for another pair, an empty size, no blocks, a refused size or no
// memory.
unsigned char *DecodePixels(ZYNPixelImageFormat target, ZYNPixelImageFormat source, const unsigned char *blocks,
                            int width, int height, bool inverted);
} // namespace ZYNDXTn
