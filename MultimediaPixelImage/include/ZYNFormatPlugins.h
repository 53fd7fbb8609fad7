// The plain functions of the file roads: the engine choice setting, the
// choice between the new road (through the raster administrator) and the
// old one (straight to the format libraries), file extensions and the image
// directories where bare image names are looked up.
#pragma once

#include "ZYNPixelImageFormat.h"
#include "ZYNString.h"

#include <cstdint>

// Which outside codecs serve file requests.
enum ZYNGDIPlus_RM : int
{
    ZYNGDIPlusOff_RMOff = 0,
    ZYNGDIPlusOn_RMOff = 1,
    ZYNGDIPlusOff_RMOn = 2,
};

// The environment ("ZYNGDIPlusOn_RMOff", "ZYNGDIPlusOff_RMOn", the second
// winning) is read on the first call and, when it named a choice, wins over
// the settable value, which starts at ZYNGDIPlusOff_RMOn.
ZYNGDIPlus_RM ZYNGDIPlus_RM_Activation();
void ZYNGDIPlus_RM_SetActivation(ZYNGDIPlus_RM value);

// 1 for the new road, 0 when "UseOldImageAPI" was defined at the first call.
int UseNewImageAPI();

// The text after the last '.'; when that text reads as a whole number
// (a.tif.002), the text between the two last dots.  Empty for a path shorter
// than two characters or without a dot.  Case is kept.
ZYNUnicodeString GetFileExtension(const ZYNUnicodeString &path);

// Looks for `fileName` in each ';'-separated folder of the variable, then in
// its "normal" and "small" sub-folders; the first that exists is returned in
// a buffer of this thread that the next call overwrites.  Null when the
// variable is undefined or nothing is found.  A candidate longer than the
// buffer is skipped, never cut.
char *ZYNGetPathNameFromEnv(const char *variable, const char *fileName);
// The same for "ZYNGraphicPath".
char *ZYNGetImagePathName(const char *fileName);

// ---------------------------------------------------------------------------
// The format plug-in entry points: readers and writers of one format each,
// and the facts of a file.  Each call takes the road UseNewImageAPI() says:
// the new one goes through the raster administrator, the old one to the
// format libraries "ZYNMMediaRasterFormats_SB" and
// "ZYNMMediaRasterFormats_SB_File" (engine choice ZYNGDIPlusOff_RMOn) or to
// the GDI+ bridge (ZYNGDIPlusOn_RMOff); any other engine choice does nothing
// on the old road.  None of them sets the last error: ZYNPixelImage's file
// front end turns their results into error keys.
//
// Threads: every function here may be called from many threads at once,
// with distinct output files and blocks; an image given to a writer is only
// read, so several threads may write the same image at once.  The road and
// the environment's engine choice are read once, also when the first calls
// come together; ZYNGDIPlus_RM_SetActivation changes the choice of the calls
// that start afterwards.

class ZYNPixelImage;

// How the TIFF writers code the rows (the RGB writer takes one as well and
// ignores it).
enum CodingFormat : int32_t
{
    CF_NONE = 0,
    CF_PACKBITS = 1,
    CF_INDEXED = 2,
    CF_INDEXED_PACKBITS = 3,
    CF_RGB = 4,
    CF_RGBA = 5,
    CF_TIFF = 6,
    CF_TIFF_PACKBITS = 7,
    CF_TIFF_G4 = 8,
    CF_TIFF_INDEXED = 9,
    CF_TIFF_INDEXED_PACKBITS = 10,
};

// Results of the writers.
constexpr int ZYN_WRITE_OK = 0;
constexpr int ZYN_WRITE_BAD_ARGUMENT = -1;    // null image or path, BADFORMAT, no block, a road that does nothing
constexpr int ZYN_WRITE_FILE_CREATE = 1;      // the file could not be created
constexpr int ZYN_WRITE_COMP_NOT_SUPPORT = 3; // compression not supported
constexpr int ZYN_WRITE_MEMORY = 4;           // memory exhausted
constexpr int ZYN_WRITE_EMPTY_IMAGE = 6;      // width or height below 1
constexpr int ZYN_WRITE_OTHER_FAILURE = 7;    // any other failure of the administrator
constexpr int ZYN_WRITE_NO_COPY = 9;          // the converted copy of the image could not be made
constexpr int ZYN_WRITE_NO_LIBRARY = -444;    // the library function is missing
constexpr int ZYN_WRITE_LIBRARY_ERROR = -445; // the library raised an internal error
constexpr int ZYN_WRITE_GDIPLUS_NO_FORMAT = -991; // the GDI+ road does not write this format
constexpr int ZYN_WRITE_GDIPLUS_FAILED = -992;    // the GDI+ bridge failed

// Readers: a new image for the caller (locked read-only when READ_ONLY is
// asked for), or null.  ReadJPEGPixelImage and ReadPNGPixelImage read any
// format.  ReadMemGenericPixelImage sets *status to 0, or -2 when nothing
// was read; on the old road ReadGenericPixelImage sets -1 for a file it
// refuses by name or type and -2 when the read failed, and
// ReadTIFFPixelImage sets 0.  A status pointer may be null.
ZYNPixelImage *ReadBMPPixelImage(const char *path, ZYNReadOnlyState state);
ZYNPixelImage *ReadJPEGPixelImage(const char *path, ZYNReadOnlyState state);
ZYNPixelImage *ReadPNGPixelImage(const char *path, ZYNReadOnlyState state);
ZYNPixelImage *ReadTIFFPixelImage(const char *path, ZYNReadOnlyState state, int page, int *status);
ZYNPixelImage *ReadRGBPixelImage(const char *path, ZYNReadOnlyState state);
ZYNPixelImage *ReadPicturePixelImage(const char *path, ZYNReadOnlyState state);
ZYNPixelImage *ReadGenericPixelImage(const char *path, ZYNReadOnlyState state, int page, int *status);
ZYNPixelImage *ReadMemBMPPixelImage(void *block, int length, ZYNReadOnlyState state);
ZYNPixelImage *ReadMemTGAPixelImage(void *block, int length, ZYNReadOnlyState state);
ZYNPixelImage *ReadMemTIFFPixelImage(void *block, int length, ZYNReadOnlyState state);
ZYNPixelImage *ReadMemoryPNGPixelImage(void *block, int length, ZYNReadOnlyState state);
ZYNPixelImage *ReadMemoryJPEGPixelImage(const unsigned char *block, int length, ZYNReadOnlyState state);
ZYNPixelImage *ReadMemGenericPixelImage(void *block, int length, ZYNReadOnlyState state, int page, int *status);

// Writers: ZYN_WRITE_OK or one of the codes above (on the old road a format
// library's own result is passed on).  Images in layouts that a format
// cannot hold are written through a converted copy.
int WriteBMPPixelImage(const ZYNPixelImage *image, const char *path, int compressed);
int WriteJPEGPixelImage(const ZYNPixelImage *image, const char *path, int quality, int fourth);
int WriteCALSPixelImage(const ZYNPixelImage *image, const char *path);
// GIF: one frame; the exact colours up to 256, a median-cut palette with
// error diffusion above; pixels with alpha below 128 become transparent.
int WriteGIFPixelImage(const ZYNPixelImage *image, const char *path);
int WriteIFFPixelImage(const ZYNPixelImage *image, const char *path);
int WriteIOCAPixelImage(const ZYNPixelImage *image, const char *path);
int WritePCXPixelImage(const ZYNPixelImage *image, const char *path);
int WritePICTPixelImage(const ZYNPixelImage *image, const char *path);
int WritePNGPixelImage(const ZYNPixelImage *image, const char *path);
int WritePSDPixelImage(const ZYNPixelImage *image, const char *path);
int WriteRASTPixelImage(const ZYNPixelImage *image, const char *path);
int WriteTGAPixelImage(const ZYNPixelImage *image, const char *path);
int WriteXPMPixelImage(const ZYNPixelImage *image, const char *path);
int WriteXWDPixelImage(const ZYNPixelImage *image, const char *path);
int WriteRGBPixelImage(const ZYNPixelImage *image, const char *path, CodingFormat coding);
// By layout: L and LA grey, RGB and RGBA true colour, BILEVEL bilevel; -1
// for any other layout.  The grey and bilevel writers (and the true-colour
// writer on the old road) delete an existing file at the path first.
int WriteTIFFPixelImage(const ZYNPixelImage *image, const char *path, CodingFormat coding);
int WriteTIFFTrueColorPixelImage(const ZYNPixelImage *image, const char *path, CodingFormat coding);
int WriteTIFFGreyPixelImage(const ZYNPixelImage *image, const char *path, CodingFormat coding);
int WriteTIFFBWPixelImage(const ZYNPixelImage *image, const char *path, CodingFormat coding);
// HP-RTL is written by neither road today: 7 on the new road (the
// administrator refuses the format), -1 on the old one.
int WriteHPRTLPixelImage(const ZYNPixelImage *image, const char *path, float scale, int resolution, float third);
// The scale is `size` over the larger physical side (pixel size x pixels).
int WriteFixedSizeHPRTLPixelImage(const ZYNPixelImage *image, const char *path, float size, int resolution,
                                  float third);
// The block (array new) is the caller's once the codec made it, whatever the
// result.
int WriteToMemoryBMPPixelImage(const ZYNPixelImage *image, unsigned char **block, int *length, int last);
int WriteToMemoryPNGPixelImage(const ZYNPixelImage *image, unsigned char **block, int *length, int last);
int WriteToMemoryTGAPixelImage(const ZYNPixelImage *image, unsigned char **block, int *length, int last);
int WriteToMemoryJPEGPixelImage(const ZYNPixelImage *image, unsigned char **block, int *length, int quality,
                                int last);
int WriteToMemoryTIFFPixelImage(const ZYNPixelImage *image, unsigned char **block, int *length, int coding,
                                int last);

// File facts.  The type numbers are those of the format libraries (1 BMP,
// 43 PNG, 100 SGI, 101 picture, ...); -1 for a file that is not an image.
int GetBitmapFileType(const char *path);
int GetNumberOfPages(const char *path);
int GetNumberOfPages(void *block, int length);
// By the end of the name, any case: 100 for .rgb and .sgi, 101 for
// .picture, -1 for .htm, .html, .ppt, .zynpart and an empty path, else 0.
int FilterBitmapExtension(const ZYNString &path);

// Writes through ZYNPixelImage::WriteToFile to any path.  A path that is not
// plain ASCII is written under a temporary name and then moved or copied
// into place; an existing file is kept as a backup until the new one stands.
// 0 on success, the writer's non-zero result, or -1 for a refused argument,
// path or file operation.
int WritePixelImageToFile(const ZYNPixelImage *image, const ZYNString *format, const ZYNUnicodeString *path);
