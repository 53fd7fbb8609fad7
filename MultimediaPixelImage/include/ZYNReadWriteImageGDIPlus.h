// The codec bridge: reads and writes BMP, PNG, GIF, TIFF and JPEG files and
// memory blocks through the platform codec layer, maps the layer's pixel
// formats onto pixel image formats and back, carries resolutions over as
// pixel sizes and picks the encoder and its parameters for writing.
//
// Every function returns S_OK or E_FAIL (no error key is left behind) and
// reports, as a fatal-error text, when the engine choice setting is not
// ZYNGDIPlusOn_RMOff; it then carries on.  Images come back with one
// reference for the caller, row 0 the bottom row of the picture.
#pragma once

#include "ZYNPixelImageFormat.h"
#include "ZYNString.h"
#include "ZYNSysTypes.h"

#include <cstdint>

class ZYNPixelImage;

// The file kind handled by the bridge; values are stored by callers.
enum ZYNReadWriteGPIPlusFormat : int32_t
{
    GPI_OTHER = 0, // anything else (writing fails)
    GPI_BMP = 1,
    GPI_PNG = 2,
    GPI_GIF = 3,
    GPI_TIFF = 4,        // uncompressed
    GPI_TIFF_RLE = 5,    // CCITT modified Huffman run lengths (bilevel images only)
    GPI_TIFF_CCITT4 = 6, // CCITT Group 4 (bilevel images only)
    GPI_TIFF_CCITT3 = 7, // CCITT Group 3 (bilevel images only)
    GPI_TIFF_LZW = 8,
    GPI_JPEG = 9,
};

// Reads frame `frame` (a TIFF page, from 0; other values read the first) of
// a file whose extension is png, gif, jpg, jpeg, tif, tiff or bmp (any case).
// Any image already in `image` is released first; on failure `image` is null.
// Only regular files are read: a folder, a pipe or a device is refused.
HRESULT ZYNReadImageGDIPlus(ZYNUnicodeString path, ZYNPixelImage *&image, int frame);
// The same for a memory block of `size` bytes (read in place, not kept).
// The reader proper, on a bitmap of the codec layer, is in the engine tier
// (engine/ZYNGDIPlusBridgeBitmap.h).
HRESULT ZYNReadImageMemGDIPlus(const unsigned char *data, int size, ZYNPixelImage *&image, int frame);

// Pages of a file (TIFF directories; 1 for the other formats).
HRESULT ZYNReadImageNumberOfPagesGDIPlus(ZYNUnicodeString path, int &pages);
// The kind of a file: GPI_OTHER with S_OK, without opening anything, for an
// extension outside the list above; otherwise the kind its bytes announce
// (E_FAIL when the file cannot be opened or read).
HRESULT ZYNReadImageTypeGDIPlus(ZYNUnicodeString path, ZYNReadWriteGPIPlusFormat &type);

// Writes an L, RGB, RGBA or BILEVEL image to `path`, to a new memory block
// (`*data` from array new, the caller's, and `*size`), or both; the block
// is filled only when there is no path or the file was written, and stays
// null otherwise.  The CCITT kinds need a BILEVEL image: other images go out
// as uncompressed TIFF.  `quality` (0 to 100) is used for JPEG.  The file
// is written all or nothing: a write that fails leaves a file it was to
// replace as it was (the system's reason is the thread's last file failure,
// ZYNAtomicFile.h); a folder, pipe or device path, a link that names
// nothing and a read-only file are refused.  The encoder parameters are
// kept per thread: writes from several threads at once (to distinct files)
// do not change each other's.
HRESULT ZYNWriteImageGDIPlus(const ZYNPixelImage *image, ZYNReadWriteGPIPlusFormat type,
                             const ZYNUnicodeString *path, unsigned char **data, int *size, int quality);

// The writer without the engine-choice report, for the raster engine that
// serves the same formats with the bridge's rules on the new road (where the
// engine choice setting says nothing about it); its reader, on a bitmap of
// the codec layer, is in the engine tier (engine/ZYNGDIPlusBridgeBitmap.h).
// Results and ownership as ZYNWriteImageGDIPlus, except that it tells a file
// that could not be made (ZYNMM_E_FILECREATE) from one that could not be
// written in full (ZYNMM_E_FILEWRITE).
HRESULT ZYNGDIPlusBridgeWrite(const ZYNPixelImage *image, ZYNReadWriteGPIPlusFormat type,
                              const ZYNUnicodeString *path, unsigned char **data, int *size, int quality);

// What a file holds, for information requests: the first frame, without
// decoding pixels.
struct ZYNGDIPlusImageInfo
{
    ZYNReadWriteGPIPlusFormat type = GPI_OTHER;
    int width = 0;
    int height = 0;
    const char *pixelFormat = "";            // the codec layer's name: "Indexed8", "RGB24", "ARGB32", ...
    ZYNPixelImageFormat target = BADFORMAT;  // what the readers make of it (BADFORMAT: not readable)
    const char *compression = "";            // "none", "deflate", "LZW", "JPEG", "CCITT G4", ...
    int bitsPerSample = 0;
    int samplesPerPixel = 0;
    int pages = 0;  // frames along pages (TIFF directories)
    int times = 0;  // frames along time (GIF frames)
    double dpiX = 0.0; // 0 when the file holds no resolution
    double dpiY = 0.0;
    int iccProfileBytes = 0; // 0: no embedded ICC profile
    int exifBytes = 0;       // 0: no EXIF block
};

// Fills `info` for a file (extension checked as for reading) or a memory
// block; E_FAIL when it cannot be opened.
HRESULT ZYNReadImageInfoGDIPlus(ZYNUnicodeString path, ZYNGDIPlusImageInfo &info);
HRESULT ZYNReadImageInfoMemGDIPlus(const unsigned char *data, int size, ZYNGDIPlusImageInfo &info);
