// What a file format stores of an image: the one rule every writer of the
// library follows (the entry points of both roads, the file front end, the
// raster engines, the format libraries and the codec bridge), and the
// converted copy an image is written through.
//
// The rule keeps alpha wherever the format can hold it: PNG and TIFF store
// grey with alpha as it is; BMP (32-bit), GIF (transparency), TGA, PSD,
// PCX, PICT and Sun raster files store it as colour with alpha; only the
// formats without any alpha drop it.  Floating-point images are written to
// byte formats by clamp-and-round (each value clamped to [0, 1], then
// round(v x 255)); a tone map, where one is wanted, is the caller's to
// apply first.  S3TC images are written decoded.  CALS and IOCA files are
// black and white, XPM files grey or black and white, XWD files colour,
// grey or black and white; JPEG, TGA and PICT have no black and white, so
// those images go as grey.  BGR and BGRA images keep their layout: the
// encoders read both byte orders, so the pixels are swapped once, as they
// are stored.
//
// Engine tier (include/engine/): for the library and the engine libraries
// of RasterLibraries/ and the engine kit (which link the library), so that
// no writer keeps its own copy; built with the library, not installed.
#pragma once

#include "ZYNMMImageFormat.h"
#include "ZYNPixelImageFormat.h"

class ZYNPixelImage;

namespace ZYNWritableLayout
{
// The layout an image in `layout` is written in to a file of `format`.
// Byte layouts, BILEVEL and (for Radiance HDR only) the float layouts come
// back; BADFORMAT and values outside the table stay as they are.  Formats
// the table does not name keep the byte form of the layout.
ZYNPixelImageFormat For(ZYNPixelImageFormat layout, ZYNMMImageFormat format);

// The layout the codec bridge takes for such a file: L, RGB, RGBA or
// BILEVEL (the bridge has neither grey with alpha nor blue-first pixels).
ZYNPixelImageFormat ForBridge(ZYNPixelImageFormat layout, ZYNMMImageFormat format);

// For writers that store grey levels whatever the image (the grey TIFF
// writers): L, or LA when the image has alpha and the format holds it.
ZYNPixelImageFormat Grey(ZYNPixelImageFormat layout, ZYNMMImageFormat format);

// True when files of the format keep alpha (an alpha channel or, for GIF,
// a transparent index).
bool HoldsAlpha(ZYNMMImageFormat format);

// The byte layout an image of `layout` is decoded or rounded to: S3TC
// layouts decode to RGB (RGB_S3TC_DXT1) or RGBA, RGB_f and RGBA_f round to
// RGB and RGBA, L_f to L; every other layout is its own.
ZYNPixelImageFormat Decoded(ZYNPixelImageFormat layout);

// A new image (one reference for the caller) holding `image` in `target`,
// or null when no such copy can be made.  Float images are rounded to
// bytes first (clamp-and-round); blue-first images reach grey with alpha
// through RGBA.  The copy keeps the pixel sizes.
ZYNPixelImage *Convert(const ZYNPixelImage &image, ZYNPixelImageFormat target);
} // namespace ZYNWritableLayout

// An image in the layout it is written in, for as long as the object lives:
// the image itself when it has that layout, otherwise a converted copy that
// the object releases.  Get() is null when the copy could not be made.
class ZYNWritableImage
{
public:
    ZYNWritableImage(const ZYNPixelImage *image, ZYNPixelImageFormat target);
    ~ZYNWritableImage();
    ZYNWritableImage(const ZYNWritableImage &) = delete;
    ZYNWritableImage &operator=(const ZYNWritableImage &) = delete;
    const ZYNPixelImage *Get() const { return _image; }

private:
    const ZYNPixelImage *_image = nullptr;
    ZYNPixelImage *_copy = nullptr;
};
