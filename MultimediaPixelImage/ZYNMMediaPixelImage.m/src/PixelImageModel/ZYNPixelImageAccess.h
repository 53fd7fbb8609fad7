// The private door to ZYNPixelImage for the library's own code and its tests:
// raw field access, the private members that free helpers and other units
// need, and the small services every concern file shares (the last-error
// report, new specs, giving buffers back, storing coded bilevel rows).
// Never installed.
#pragma once

#include "ZYNPixelImage.h"

#include <cstddef>

struct ZYNPixelImageAccess
{
    // Error and trace services shared by the concern files.

    // Leaves `key` as the last error (through the last-error holder; nothing
    // happens while the holder does not exist).
    static void SetError(const char *key);
    // A new spec for `format` with a pooled colour spec and no profile or
    // metadata; null when it cannot be made.
    static ZYNMMPISpec *NewSpec(ZYNPixelImageFormat format);
    // Replaces the image's spec by a new one for its current format.
    static void RenewSpec(ZYNPixelImage &image);

    // Gives a byte buffer back the way `mode` says (array delete, free, or
    // nothing); null is accepted.  `bytes` is what the buffer held for its
    // image (0 when not known): a large array-delete buffer of the library's
    // own may then be kept for the next image of about that size.
    static void GiveBack(unsigned char *buffer, ZYNDeallocatePixels mode, size_t bytes = 0);
    static void GiveBack(float *buffer, ZYNDeallocatePixels mode);

    // Bytes of one row of a base-format image (width x bytes per pixel), or
    // of one row of 4 x 4 blocks of an S3TC image; 0 for other formats.
    static size_t RowBytes(int width, ZYNPixelImageFormat format);

    // Moves a row coded by the CCITT encoders (global operator new) into an
    // array-new string of `length` bytes, the form every entry of the run
    // table has; the coder's buffer is released.  Null when `coded` is null,
    // `length` is 0 or memory runs out.
    static unsigned char *AdoptCodedRow(unsigned char *coded, unsigned int length);

    // Sets every field the way a constructor starts: the given size, format,
    // deallocation and pixel sizes, writable, no buffers, no secondary image,
    // no spec, DXTn line progression direct.  Nothing is given back.
    static void InitFields(ZYNPixelImage &i, int width, int height, ZYNPixelImageFormat format,
                           ZYNDeallocatePixels mode, float pixelSize);

    // Raw fields.
    static int &Width(ZYNPixelImage &i) { return i._width; }
    static int &Height(ZYNPixelImage &i) { return i._height; }
    static ZYNPixelImageFormat &Format(ZYNPixelImage &i) { return i._format; }
    static unsigned char *&Pixels(ZYNPixelImage &i) { return i._pixels; }
    static int *&RunsLength(ZYNPixelImage &i) { return i._runsLength; }
    static unsigned char **&Runs(ZYNPixelImage &i) { return i._runs; }
    static float *&FloatPixels(ZYNPixelImage &i) { return i._floatPixels; }
    static int &Writable(ZYNPixelImage &i) { return i._writable; }
    static ZYNDeallocatePixels &Deallocation(ZYNPixelImage &i) { return i._deallocation; }
    static ZYNPixelImage *&Secondary(ZYNPixelImage &i) { return i._secondary; }
    static ZYNLineProgression &SecondaryProgression(ZYNPixelImage &i) { return i._secondaryProgression; }
    static ZYNSecondaryPixelImageFormat &SecondaryFormat(ZYNPixelImage &i) { return i._secondaryFormat; }
    static ZYNMMPISpec *&Spec(ZYNPixelImage &i) { return i._spec; }
    static float &XPixelSize(ZYNPixelImage &i) { return i._xPixelSize; }
    static float &YPixelSize(ZYNPixelImage &i) { return i._yPixelSize; }
    static unsigned char &DXTnDirect(ZYNPixelImage &i) { return i._dxtnDirect; }

    static const unsigned char *Pixels(const ZYNPixelImage &i) { return i._pixels; }
    static const int *RunsLength(const ZYNPixelImage &i) { return i._runsLength; }
    static const unsigned char *const *Runs(const ZYNPixelImage &i) { return i._runs; }
    static const float *FloatPixels(const ZYNPixelImage &i) { return i._floatPixels; }
    static ZYNDeallocatePixels Deallocation(const ZYNPixelImage &i) { return i._deallocation; }
    static const ZYNPixelImage *Secondary(const ZYNPixelImage &i) { return i._secondary; }
    static const ZYNMMPISpec *Spec(const ZYNPixelImage &i) { return i._spec; }
    static ZYNPixelImageFormat Format(const ZYNPixelImage &i) { return i._format; }

    // Private members.
    static unsigned char IsValid(const ZYNPixelImage &i) { return i.IsValid(); }
    static ZYNPixelImage *DiscardInvalid(const ZYNPixelImage &by, ZYNPixelImage *&image)
    {
        return by.DiscardInvalid(image);
    }
    // A BILEVEL image from grey rows (one byte per pixel, 128 and above
    // white); the grey rows stay the caller's.  One reference for the caller,
    // possibly invalid: pass it through DiscardInvalid.
    static ZYNPixelImage *NewBiLevelFromGrey(int width, int height, const unsigned char *grey);

    // CreateBitmapBuffer without the zero fill (same checks, error, trace
    // line and deallocation), for a caller that writes every byte before
    // anything reads the buffer.
    static unsigned char CreateOverwrittenBitmapBuffer(ZYNPixelImage &i, int width, int height);
    // The image the (width, height, format) constructor makes, except that a
    // byte, S3TC or float buffer is left unfilled for a caller that writes all
    // of it; BILEVEL and bad formats go to that constructor unchanged.  One
    // reference for the caller, possibly invalid: pass it through
    // DiscardInvalid.
    static ZYNPixelImage *NewOverwrittenImage(int width, int height, ZYNPixelImageFormat format);

    static unsigned char CreateBitmapBuffer(ZYNPixelImage &i, int width, int height)
    {
        return i.CreateBitmapBuffer(width, height);
    }
    static unsigned char CreateBitmapBuffer(ZYNPixelImage &i, int width, int height, const unsigned char *source)
    {
        return i.CreateBitmapBuffer(width, height, source);
    }
    static unsigned char AssignBitmapBuffer(ZYNPixelImage &i, int width, int height, unsigned char *buffer,
                                            ZYNDeallocatePixels mode)
    {
        return i.AssignBitmapBuffer(width, height, buffer, mode);
    }
    static unsigned char CreateBiLevelBuffers(ZYNPixelImage &i, int height) { return i.CreateBiLevelBuffers(height); }
    static unsigned char CreateBiLevelBuffers(ZYNPixelImage &i, int width, int height, const unsigned char *data,
                                              unsigned char grey)
    {
        return i.CreateBiLevelBuffers(width, height, data, grey);
    }
    static unsigned char CreateBiLevelBuffers(ZYNPixelImage &i, int height, const int *lengths,
                                              const unsigned char *const *runs)
    {
        return i.CreateBiLevelBuffers(height, lengths, runs);
    }
    static void SafeDoneBitmap(ZYNPixelImage &i) { i.SafeDoneBitmap(); }
    static void SafeDoneBiLevel(ZYNPixelImage &i) { i.SafeDoneBiLevel(); }
    static void SafeDonePrimary(ZYNPixelImage &i) { i.SafeDonePrimary(); }
    static void SafeDoneSecondary(ZYNPixelImage &i) { i.SafeDoneSecondary(); }
    static void SafeDone(ZYNPixelImage &i) { i.SafeDone(); }
    static void InitAsInvalid(ZYNPixelImage &i) { i.InitAsInvalid(); }
    static unsigned char UsingBaseFormat(const ZYNPixelImage &i) { return i.UsingBaseFormat(); }
    static unsigned char UsingFloatFormat(const ZYNPixelImage &i) { return i.UsingFloatFormat(); }

    static unsigned char *CreateBitmap(const ZYNPixelImage &i, ZYNPixelImageFormat format)
    {
        return i.CreateBitmap(format);
    }
    static void ChangeRGB_fToRGB(ZYNPixelImage &i) { i.ChangeRGB_fToRGB(); }
    static unsigned char *CreateDXTnCompression(const ZYNPixelImage &i, ZYNPixelImageFormat format)
    {
        return i.CreateDXTnCompression(format);
    }
    static unsigned char *UncompressDXTn(ZYNPixelImageFormat target, ZYNPixelImageFormat source,
                                         const unsigned char *pixels, int width, int height, int inverted)
    {
        return ZYNPixelImage::UncompressDXTn(target, source, pixels, width, height, inverted);
    }
    static int FlipBitmap(ZYNPixelImage &i) { return i.FlipBitmap(); }
    static int FlipBiLevel(ZYNPixelImage &i) { return i.FlipBiLevel(); }
};
