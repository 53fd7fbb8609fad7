// The writable-layout rule and the copies images are written through.  See
// ZYNWritableLayout.h.
#include "engine/ZYNWritableLayout.h"

#include "engine/ZYNFileDescription.h"

#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNPixelBufferAllocation.h"
#include "ZYNPixelImage.h"
#include "conversion/ZYNPixelConversionKernels.h"

#include <new>

namespace
{
bool HasAlphaLayout(ZYNPixelImageFormat layout)
{
    const ZYNPixelFormatInfo *info = ZYNGetPixelFormatInfo(layout);
    return info && info->hasAlpha;
}

// What a file of one format can hold besides grey levels.
struct Capacity
{
    bool colour;    // colour (else its grey levels are written)
    bool alpha;     // an alpha channel or a transparent index
    bool greyAlpha; // grey with alpha as such (else as colour with alpha)
    bool bilevel;   // black and white as such (else as grey)
};

Capacity CapacityOf(ZYNMMImageFormat format)
{
    switch (format) {
    case MMIF_PNG:
    case MMIF_TIFF:
    case MMIF_SGI: return {true, true, true, true};
    case MMIF_BMP:
    case MMIF_GIF:
    case MMIF_PSD:
    case MMIF_PCX:
    case MMIF_RAST: return {true, true, false, true};
    // These writers have no black and white: their grey form is written.
    case MMIF_TGA:
    case MMIF_PICT: return {true, true, false, false};
    case MMIF_JPEG:
    case MMIF_HDR: return {true, false, false, false};
    // The X pixmap writer stores grey levels and black and white only.
    case MMIF_XPM: return {false, false, false, true};
    default: return {true, false, false, true};
    }
}

// The grey layout of the same picture.
ZYNPixelImageFormat GreyOf(ZYNPixelImageFormat layout) { return HasAlphaLayout(layout) ? LA : L; }


// The same colours without alpha.
ZYNPixelImageFormat Opaque(ZYNPixelImageFormat layout)
{
    switch (layout) {
    case LA: return L;
    case RGBA: return RGB;
    case BGRA: return BGR;
    default: return layout;
    }
}

bool IsByteLayout(ZYNPixelImageFormat layout) { return ZYNIsBaseFormat(layout); }

// Float pixels rounded into a new byte image of the matching layout.
ZYNPixelImage *RoundFloats(const ZYNPixelImage &image)
{
    const ZYNPixelImageFormat source = ZYNPixelImageAccess::Format(image);
    const ZYNPixelImageFormat target = ZYNWritableLayout::Decoded(source);
    const float *values = ZYNPixelImageAccess::FloatPixels(image);
    int width = 0, height = 0;
    image.GetSize(width, height);
    const unsigned int bytes = ZYNPixelBufferSize(width, height, target);
    if (!values || bytes == 0) return nullptr;
    unsigned char *pixels = ZYNNewPixelBuffer(bytes, PIXELS_UNFILLED);
    if (!pixels) return nullptr;
    // Every value is clamped to [0, 1] and rounded: v x 255 + 0.5, truncated.
    ZYNPixelConversion::FloatsToBytes(values, pixels, bytes);
    ZYNPixelImage *made = new (std::nothrow) ZYNPixelImage(width, height, target, pixels, DEALLOCATE_WITH_DELETE);
    if (!made) {
        delete[] pixels;
        return nullptr;
    }
    if (made->GetPixelsToRead() != pixels) {
        made->Release();
        return nullptr;
    }
    made->SetXPixelSize(image.GetXPixelSize());
    made->SetYPixelSize(image.GetYPixelSize());
    return made;
}

ZYNPixelImage *Release(ZYNPixelImage *image)
{
    if (image) image->Release();
    return nullptr;
}

// A copy in `target` by Duplicate, through RGBA where no kernel joins the
// two layouts directly (blue-first to grey with alpha, grey to blue-first).
ZYNPixelImage *Duplicated(const ZYNPixelImage &image, ZYNPixelImageFormat target)
{
    ZYNPixelImage *copy = image.Duplicate(target);
    if (copy && ZYNPixelImageAccess::Format(*copy) == target) return copy;
    Release(copy);
    const ZYNPixelImageFormat source = ZYNPixelImageAccess::Format(image);
    if (!IsByteLayout(target) || source == RGBA || target == RGBA) return nullptr;
    ZYNPixelImage *colour = image.Duplicate(RGBA);
    if (!colour || ZYNPixelImageAccess::Format(*colour) != RGBA) return Release(colour);
    copy = colour->Duplicate(target);
    colour->Release();
    if (copy && ZYNPixelImageAccess::Format(*copy) == target) return copy;
    return Release(copy);
}
} // namespace

namespace ZYNWritableLayout
{

ZYNPixelImageFormat Decoded(ZYNPixelImageFormat layout)
{
    switch (layout) {
    case RGB_S3TC_DXT1:
    case RGB_f: return RGB;
    case RGBA_S3TC_DXT1:
    case RGBA_S3TC_DXT3:
    case RGBA_S3TC_DXT5:
    case RGBA_f: return RGBA;
    case L_f: return L;
    default: return layout;
    }
}

bool HoldsAlpha(ZYNMMImageFormat format) { return CapacityOf(format).alpha; }

ZYNPixelImageFormat For(ZYNPixelImageFormat layout, ZYNMMImageFormat format)
{
    if (!ZYNGetPixelFormatInfo(layout) || layout == BADFORMAT) return layout;
    switch (format) {
    // Black-and-white formats.
    case MMIF_CALS:
    case MMIF_IOCA: return BILEVEL;
    case MMIF_HDR:
        // The HDR generator reads every byte and float layout itself.
        if (ZYNIsFloatFormat(layout)) return layout;
        if (layout == BILEVEL) return L;
        return Decoded(layout);
    default: break;
    }
    const Capacity capacity = CapacityOf(format);
    layout = Decoded(layout);
    if (layout == BILEVEL) return capacity.bilevel ? BILEVEL : L;
    if (!capacity.colour) layout = GreyOf(layout);
    if (!HasAlphaLayout(layout)) return layout;
    if (!capacity.alpha) return Opaque(layout);
    if (layout == LA && !capacity.greyAlpha) return RGBA;
    return layout;
}

ZYNPixelImageFormat ForBridge(ZYNPixelImageFormat layout, ZYNMMImageFormat format)
{
    switch (const ZYNPixelImageFormat stored = For(layout, format)) {
    case LA:
    case BGRA: return RGBA;
    case BGR: return RGB;
    case L:
    case RGB:
    case RGBA:
    case BILEVEL:
    case BADFORMAT: return stored;
    default: return RGB; // a float layout of a format the bridge does not write
    }
}

ZYNPixelImageFormat Grey(ZYNPixelImageFormat layout, ZYNMMImageFormat format)
{
    return HasAlphaLayout(Decoded(layout)) && CapacityOf(format).greyAlpha ? LA : L;
}

ZYNPixelImage *Convert(const ZYNPixelImage &image, ZYNPixelImageFormat target)
{
    const ZYNPixelImageFormat source = ZYNPixelImageAccess::Format(image);
    if (source == BADFORMAT || !ZYNGetPixelFormatInfo(target) || target == BADFORMAT) return nullptr;
    if (source == target) return image.Duplicate();
    if (!ZYNIsFloatFormat(source)) return Duplicated(image, target);
    ZYNPixelImage *rounded = RoundFloats(image);
    if (!rounded || ZYNPixelImageAccess::Format(*rounded) == target) return rounded;
    ZYNPixelImage *copy = Duplicated(*rounded, target);
    rounded->Release();
    return copy;
}

} // namespace ZYNWritableLayout

ZYNWritableImage::ZYNWritableImage(const ZYNPixelImage *image, ZYNPixelImageFormat target) : _image(image)
{
    if (!image || ZYNPixelImageAccess::Format(*image) == target) return;
    _copy = ZYNWritableLayout::Convert(*image, target);
    // The copy is what the writer sees: it carries the picture's metadata
    // and, where the colour model stays, its profile.
    if (_copy) ZYNFileDescription::CarryEmbedded(*image, *_copy);
    _image = _copy;
}

ZYNWritableImage::~ZYNWritableImage()
{
    if (_copy) _copy->Release();
}
