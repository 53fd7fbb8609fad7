// The run-time S3TC decoder that ZYNMMediaPixelImage looks up by name
// ("UncompressDXTNPixelImage" in "ZYNVisFoundation").
#pragma once

class ZYNPixelImage;

// Decodes the blocks of `blocks` (an image in one of the four S3TC formats,
// left unchanged) into a new RGBA image of the same size with one reference
// for the caller, stored in *pixels; returns 1.  Block rows are read in the
// image's DXTn line progression, so that row 0 of the result is row 0 of the
// picture the blocks were made from; the main library always hands over
// direct blocks.  DXT1 blocks read in the three-colour way give (0, 0, 0, 0)
// for index 3, as the library's own decoders do.  Returns 0 and leaves
// *pixels alone for a missing or invalid image, another format, a size the
// buffer size test refuses or no memory; nothing is thrown.
extern "C" int UncompressDXTNPixelImage(ZYNPixelImage *blocks, ZYNPixelImage **pixels);
