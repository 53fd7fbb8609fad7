// What the two roads of the format plug-in entry points share: the names and
// contracts of the format libraries' functions, the guarded call into them,
// the checks every writer makes, and the writers through the raster
// administrator.  Internal to the library (never installed); the tests use
// the contracts to stand in for the libraries.
#pragma once

#include "ZYNFormatPlugins.h"
#include "ZYNMMImageFormat.h"
#include "ZYNString.h"

class ZYNPixelImage;

constexpr const char *kZYNFormatLibrary = "ZYNMMediaRasterFormats_SB";
constexpr const char *kZYNFormatFileLibrary = "ZYNMMediaRasterFormats_SB_File";

// The contracts of the format libraries' functions (plain functions with C
// linkage).  A path travels as a pointer to a ZYNString holding it; images
// come back new, with one reference for the caller.
typedef ZYNPixelImage *(*ZYNReadGenericBitmapFunction)(const ZYNString *path, int page);
typedef ZYNPixelImage *(*ZYNReadMemGeneralFunction)(void *block, int length, int page);
typedef ZYNPixelImage *(*ZYNReadMemFormatFunction)(void *block, int length);
typedef int (*ZYNWriteBMPFunction)(const ZYNString *path, const ZYNPixelImage *image, int compressed);
typedef int (*ZYNWriteJPEGFunction)(const ZYNString *path, const ZYNPixelImage *image, int quality, int fourth);
typedef int (*ZYNWriteFormatFunction)(const ZYNString *path, const ZYNPixelImage *image);
typedef int (*ZYNWriteTIFFFunction)(const ZYNString *path, const ZYNPixelImage *image, CodingFormat coding);
// The memory writers make the block (array new) and answer its length.
typedef int (*ZYNWriteMemFormatFunction)(unsigned char **block, const ZYNPixelImage *image, int last);
typedef int (*ZYNWriteMemJPEGFunction)(unsigned char **block, const ZYNPixelImage *image, int quality, int last);
typedef int (*ZYNWriteMemTIFFFunction)(unsigned char **block, const ZYNPixelImage *image, CodingFormat coding,
                                       int last);
typedef int (*ZYNReadBitmapFileTypeFunction)(const ZYNString *path);
typedef const char *(*ZYNReadBitmapBaseTypeFunction)(const ZYNString *path);
typedef int (*ZYNReadNumberOfPagesFunction)(const ZYNString *path);
typedef int (*ZYNReadMemNumberOfPagesFunction)(void *block, int length);

namespace ZYNEntryPoints
{
// Runs a call into an outside library.  A ZYNInternalError raised inside is
// discarded and false returned; any other error is raised on.
template <class Body>
bool GuardedLibraryCall(Body &&body);

// False for a path that names something other than a regular file (a
// folder, a device, a pipe); a path that does not exist yet is accepted.
bool IsFileOrAbsent(const char *path);
bool IsFileOrAbsent(const ZYNUnicodeString &path);

// The null, BADFORMAT and size checks of every writer: 0 when the image may
// be written, else the writer result.
int CheckWritable(const ZYNPixelImage *image);

// The horizontal resolution in whole dots per inch, rounded, so that a
// file's 72 dpi is written back as 72; 0 when the image has none (see
// ZYNFileDescription::DotsPerInch).
int ResolutionOf(const ZYNPixelImage *image);

// The scale that makes the larger physical side `size` long; 0 when the
// image has no extent.
float FixedSizeHPRTLScale(const ZYNPixelImage *image, float size);

// The new road's writer: to `path`, or, without one, to a new block.  The
// image is written through a copy in the layout the format needs.
int WritePixelImageThroughAdministrator(const ZYNPixelImage *image, const char *path, unsigned char **block,
                                        int *length, ZYNMMImageFormat format, ZYNMMImageCompression compression,
                                        ZYNMMImageBPP depth, int quality, float field9, int resolution,
                                        float field11);
// The memory writer of TGA and TIFF: no copy, option word 130; 1 for a null
// argument, the old road or a failure.
int WriteToMemoryThroughAdministrator(const ZYNPixelImage *image, unsigned char **block, int *length,
                                      ZYNMMImageFormat format, ZYNMMImageCompression compression,
                                      ZYNMMImageBPP depth);

// The compression and depth that a coding gives a TIFF of each kind.
enum TIFFKind { kTIFFTrueColor, kTIFFGrey, kTIFFBilevel };
ZYNMMImageCompression TIFFCompression(TIFFKind kind, int coding);
ZYNMMImageBPP TIFFDepth(TIFFKind kind, int coding);

// The file type of a format and compression found by the administrator.
int FileTypeOf(ZYNMMImageFormat format, ZYNMMImageCompression compression);

// The old road's halves of the entry points (ZYNEntryPointsOldRoad.cpp).
namespace OldRoad
{
ZYNPixelImage *ReadThroughLibrary(const char *path, int page);
ZYNPixelImage *ReadBMP(const char *path);
ZYNPixelImage *ReadRGB(const char *path);
ZYNPixelImage *ReadPicture(const char *path);
ZYNPixelImage *ReadGeneric(const char *path, int page, int *status);
ZYNPixelImage *ReadMem(const char *function, void *block, int length, int page, bool generic);
int WriteThroughLibrary(const ZYNPixelImage *image, const char *path, ZYNMMImageFormat format, const char *function,
                        const char *library);
int WriteBilevelThroughLibrary(const ZYNPixelImage *image, const char *path, const char *function);
int WriteBMP(const ZYNPixelImage *image, const char *path, int compressed);
int WriteJPEG(const ZYNPixelImage *image, const char *path, int quality, int fourth);
int WriteTIFF(const ZYNPixelImage *image, const char *path, const char *function, CodingFormat coding);
int WriteToMemory(const ZYNPixelImage *image, unsigned char **block, int *length, ZYNMMImageFormat format,
                  int quality, int last);
int WriteToMemoryTIFF(const ZYNPixelImage *image, unsigned char **block, int *length, int coding, int last);
int GetBitmapFileType(const char *path);
int GetNumberOfPages(const char *path);
int GetNumberOfPages(void *block, int length);
} // namespace OldRoad
} // namespace ZYNEntryPoints

// ---------------------------------------------------------------------------

#include "ZYNErrors.h"

#include <utility>

template <class Body>
bool ZYNEntryPoints::GuardedLibraryCall(Body &&body)
{
    ZYNError *error = ZYNGuardedCall(std::forward<Body>(body));
    if (!error) return true;
    if (error->IsAKindOf("ZYNInternalError")) {
        delete error;
        return false;
    }
    ZYNThrow(error);
}
