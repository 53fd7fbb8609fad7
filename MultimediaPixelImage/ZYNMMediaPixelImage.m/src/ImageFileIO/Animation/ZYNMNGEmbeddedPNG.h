// The decoder of the PNG images that the MNG interpreter cuts out of a
// stream (and of a single PNG given as a memory block).  One function
// pointer, so that the interpreter has a single place where PNG decoding is
// chosen and the tests can watch each block that is decoded.
#pragma once

class ZYNPixelImage;

// A new image for the caller, or null.  `block` is a complete PNG stream.
typedef ZYNPixelImage *(*ZYNEmbeddedPNGDecoder)(const unsigned char *block, int length);

// The library's PNG reader for memory blocks, writable result.
ZYNPixelImage *ZYNDecodeEmbeddedPNG(const unsigned char *block, int length);

// The decoder the interpreter calls: ZYNDecodeEmbeddedPNG unless replaced.
ZYNEmbeddedPNGDecoder ZYNGetEmbeddedPNGDecoder();
// Puts `decoder` in place (null puts ZYNDecodeEmbeddedPNG back) and returns
// the one it replaces.  Not synchronised: set it while nothing decodes.
ZYNEmbeddedPNGDecoder ZYNSetEmbeddedPNGDecoder(ZYNEmbeddedPNGDecoder decoder);
