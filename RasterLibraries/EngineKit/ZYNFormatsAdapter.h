// What the two format libraries share: the broad-format engine (GetEngineSB
// loaded once by name), the checks every exported function makes on its
// path and image, the engine's results turned into writer results, images
// converted for a writer (ZYNWritableImage of the library's writable-layout
// rule), and the palette of the run-length BMP writer.  A static library
// linked privately into both format libraries.
#pragma once

#include "ZYNMMImageFormat.h"
#include "ZYNMMImageProp.h"
#include "ZYNPixelImageFormat.h"
#include "ZYNString.h"
#include "ZYNSysTypes.h"

#include <cstdint>
#include <string>
#include <vector>

class ZYNMMRasterEngine;
class ZYNPixelImage;

namespace zynformats
{

// The engine, loaded on the first call and kept for the process; null when
// its library is missing.
ZYNMMRasterEngine *Engine();

// The path text of a ZYNString, empty for a null or empty one.
std::string PathOf(const ZYNString *path);
// True when the path may be opened or created: it names a regular file or
// nothing yet.  Folders, devices, pipes and sockets are refused before
// anything opens them.
bool IsFileOrAbsent(const std::string &path);
// True when the path names an existing regular file.
bool IsRegularFile(const std::string &path);

// The layout of an image (the image's own accessor is not const).
ZYNPixelImageFormat LayoutOf(const ZYNPixelImage *image);
// 0 when the image may be written, else the writer result: -1 for null or
// an invalid image, 6 for a width or height below 1.
int CheckImage(const ZYNPixelImage *image);
// The writer result of an engine result.
int WriterResult(HRESULT result);

// The engine's readers: a new image for the caller or null.
ZYNPixelImage *ReadFile(const std::string &path, int page);
ZYNPixelImage *ReadBlock(const void *block, int length, int page);

// A write request with the engine's defaults for everything but these.
ZYNMMImageWriteProp Request(ZYNMMImageFormat format, ZYNMMImageCompression compression, ZYNMMImageBPP depth,
                            int quality = 80);
// Writes through the engine; a writer result.
int WriteFile(const ZYNPixelImage *image, const std::string &path, const ZYNMMImageWriteProp &prop);
// Encodes through the engine into a block (array new) handed to *block;
// the block's length, or 0 when nothing was made.
int WriteBlock(const ZYNPixelImage *image, unsigned char **block, const ZYNMMImageWriteProp &prop);
// Hands bytes to the caller as a new block; the length or 0.
int HandOver(const std::vector<uint8_t> &bytes, unsigned char **block);
// Writes bytes as the whole file; a writer result.
int WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes);

// An image as palette indices: rows from the top of the picture, one byte
// per pixel.  Grey and black-and-white images keep their levels exactly;
// colour images with at most 256 colours keep them exactly too (the codec
// layer's quantiser); others come back with exact false and no indices.
struct Indexed
{
    int width = 0;
    int height = 0;
    std::vector<uint32_t> palette; // 0xFFRRGGBB
    std::vector<uint8_t> indices;  // width x height, top row first
    bool grey = false;             // the palette is grey level k at index k
    bool exact = true;             // false when the image has more than 256 colours
};
// False when the image cannot be read or memory runs out.
bool MakeIndexed(const ZYNPixelImage *image, Indexed &out);

} // namespace zynformats
