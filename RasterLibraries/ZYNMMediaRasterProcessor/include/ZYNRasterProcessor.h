// The raster processor library "ZYNMMediaRasterProcessor": Silicon Graphics
// image files, the host's picture files, HP-RTL output and bitmap handles.
//
// The main library finds these functions by name at run time, so they are
// exported with plain (unmangled) names while keeping C++ parameter types.
// Every function catches everything raised inside it: failures come back as
// results, never as exceptions.
#pragma once

#include "ZYNHBITMAP.h"
#include "ZYNString.h"

class ZYNPixelImage;

extern "C" {

// --- Silicon Graphics image files -----------------------------------------
// A new image with one reference for the caller, or null.  Verbatim and RLE
// files of 1 or 2 bytes per channel; 1, 2, 3 or 4 channels give L, LA, RGB
// or RGBA; 16-bit values keep their high byte; the file's first row (the
// bottom of the picture) is row 0.  Colour-map, dithered and screen files
// and files of more than 4 channels are refused.
ZYNPixelImage *ReadRGB(const ZYNString *path);
// What ReadRGB would make, from the header and the RLE tables only (no
// pixel is decoded): size[0] width, size[1] height, *channels 1 to 4.
// Results: kSGIDone, kSGIBadArgument, kSGINotOpened, kSGIInvalid (below).
int ReadRGBInfo(const ZYNString *path, int *size, int *channels);
// Writes an 8-bit RLE file: L as 1 channel, LA as 2 (grey, alpha), RGB and
// BGR as 3, RGBA and BGRA as 4; BILEVEL is written as grey and the other
// formats as RGB or RGBA after the image model converts them.  Results:
// kSGIDone, kSGIBadArgument, kSGIPathRefused, kSGINotCreated,
// kSGIWriteFailed, kSGICannotStore (below).
int WriteRGB(const ZYNString *path, const ZYNPixelImage *image);

// --- picture files (PICTURE-FORMAT.md) -------------------------------------
int ripicrhd(const char *path, int *kind, int *size);
int ripicrdt(const char *path, int *kind, int *factor, int *size, unsigned char *block);
int wripicdt(const char *path, int *kind, int *size, const unsigned char *block);

// --- HP-RTL output (HPRTL-FORMAT.md) ----------------------------------------
int WritePixels2HPRTL(unsigned char *pixels, int width, int height, float xPixelSize, float yPixelSize,
                      const char *path, float horizontalScale, int resolution, float verticalScale);

// --- bitmap handles ---------------------------------------------------------
// The bitmap of a handle is a 24-bit bottom-up DIB: blue, green, red, rows
// padded to a multiple of 4 bytes (zero padding), row 0 the bottom row of
// the picture, as the RGB pixels came.  Only live handles are accepted: a
// deleted or foreign one gives kBitmapBadArgument and is never followed.
int WritePixels2HBITMAP(const unsigned char *pixels, int width, int height, HBITMAP *handle);
int GetHBITMAPInfo(HBITMAP handle, ZYNHBITMAPInfo *info);
int DeleteHBITMAP(HBITMAP handle);

} // extern "C"

// Results of the functions above.
namespace ZYNRasterProcessorResults
{
// WriteRGB
constexpr int kSGIDone = 0;
constexpr int kSGIBadArgument = -1;
constexpr int kSGIPathRefused = 1;      // a folder, a device, a pipe or a socket
constexpr int kSGINotCreated = 2;       // the file could not be created
constexpr int kSGIWriteFailed = 3;      // writing failed (an existing file is left as it was)
constexpr int kSGICannotStore = 4;      // too large for the format, or no memory
// ReadRGBInfo
constexpr int kSGINotOpened = -2;       // missing, refused (not a regular file) or unreadable
constexpr int kSGIInvalid = -3;         // not an SGI file the reader takes

// ripicrhd, ripicrdt, wripicdt
constexpr int kPictureDone = 0;
constexpr int kPictureBadArgument = -1;
constexpr int kPictureNotOpened = -2;   // missing, refused (not a regular file) or not created
constexpr int kPictureInvalid = -3;     // not a picture file, or broken
constexpr int kPictureSizeMismatch = -4; // the size pair is not the reduced size
constexpr int kPictureWriteFailed = -5;
constexpr int kPictureNoMemory = -6;

// WritePixels2HPRTL
constexpr int kHPRTLDone = 0;
constexpr int kHPRTLFailure = -1;       // the library could not work: no memory
constexpr int kHPRTLWriteFailed = -2;   // writing failed (an existing file is left as it was)
constexpr int kHPRTLBadArgument = -3;   // null pixels or path, sizes or scales out of range
constexpr int kHPRTLNotOpened = -10;    // refused path or the file could not be created

// bitmap handles
constexpr int kBitmapDone = 0;
constexpr int kBitmapBadArgument = -1;  // null argument, unknown or deleted handle
constexpr int kBitmapTooLarge = -2;
constexpr int kBitmapNoMemory = -3;
} // namespace ZYNRasterProcessorResults

// Function types, for callers that look the functions up by name.
typedef ZYNPixelImage *(*ZYNReadRGBFunction)(const ZYNString *path);
typedef int (*ZYNWriteRGBFunction)(const ZYNString *path, const ZYNPixelImage *image);
typedef int (*ZYNReadRGBInfoFunction)(const ZYNString *path, int *size, int *channels);
typedef int (*ZYNPictureHeaderFunction)(const char *path, int *kind, int *size);
typedef int (*ZYNPictureDataFunction)(const char *path, int *kind, int *factor, int *size, unsigned char *block);
typedef int (*ZYNPictureWriteFunction)(const char *path, int *kind, int *size, const unsigned char *block);
typedef int (*ZYNWritePixels2HPRTLFunction)(unsigned char *pixels, int width, int height, float xPixelSize,
                                            float yPixelSize, const char *path, float horizontalScale,
                                            int resolution, float verticalScale);
