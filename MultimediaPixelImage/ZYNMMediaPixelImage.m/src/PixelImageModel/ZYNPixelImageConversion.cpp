// Format conversion of ZYNPixelImage: changing the format in place,
// converted copies and the derived layouts handed to other software.
//   ChangeFormat, ChangeFormatBilevel, Duplicate(format), CreateBitmap,
//   ChangeRGB_fToRGB, GetSecondaryPixelsToRead, CreateUncompressedBitmap
// The pixel loops live in ZYNPixelConversionKernels.
#include "ZYNPixelImage.h"

#include "PixelImageModel/ZYNErrorKeys.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNMMPIPixelColorSpec.h"
#include "ZYNMMPISpec.h"
#include "ZYNPixelBufferAllocation.h"
#include "ZYNPixelBufferTrace.h"
#include "conversion/ZYNPixelConversionKernels.h"

#include <climits>
#include <cstring>
#include <new>

namespace
{
// The format a decoded S3TC image passes through on its way to `target`:
// the layout that keeps what the blocks hold and what the target needs.
ZYNPixelImageFormat S3TCIntermediate(ZYNPixelImageFormat source, ZYNPixelImageFormat target)
{
    switch (source) {
    case RGB_S3TC_DXT1: return target == RGBA ? RGBA : RGB;
    case RGBA_S3TC_DXT1: return target == RGB ? RGB : RGBA;
    default: return RGBA; // DXT3 and DXT5 carry alpha
    }
}

// A value the format table does not know is as good as BADFORMAT.
bool IsUnknownFormat(ZYNPixelImageFormat format)
{
    return format == BADFORMAT || !ZYNGetPixelFormatInfo(format);
}
} // namespace

// Gives back every buffer the image holds and adopts `pixels` (array new)
// as its byte buffer in `format`.
static void AdoptConverted(ZYNPixelImage &image, ZYNPixelImageFormat format, unsigned char *pixels)
{
    ZYNPixelImageAccess::SafeDonePrimary(image);
    ZYNPixelImageAccess::Format(image) = format;
    ZYNPixelImageAccess::Pixels(image) = pixels;
    ZYNPixelImageAccess::Deallocation(image) = DEALLOCATE_WITH_DELETE;
}

int ZYNPixelImage::ChangeFormat(ZYNPixelImageFormat format)
{
    if (_format == RGBA_f || _format == L_f || ZYNIsFloatFormat(format)) return 20;
    if (_format == RGB_f) {
        if (format != RGB) return 20;
        // Floats become bytes even on a read-only image: the lock guards
        // the pixels' values, which this step keeps.
        ChangeRGB_fToRGB();
        if (_format == RGB_f) return 20;
    }
    if (_format == format) return 0;
    if (IsUnknownFormat(format) || _format == BADFORMAT) return 20;
    if (IsReadOnly()) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::ReadOnly);
        return 10;
    }

    if (ZYNIsS3TCFormat(_format)) {
        const ZYNPixelImageFormat intermediate = S3TCIntermediate(_format, format);
        unsigned char *decoded = CreateBitmap(intermediate);
        if (!decoded) return 20;
        AdoptConverted(*this, intermediate, decoded);
        ZYNPixelImageAccess::RenewSpec(*this);
        SafeDoneSecondary();
        SetImagePixelsModification();
        // The blocks are gone either way: if the rest of the way fails, the
        // image stays decoded in the intermediate format.
        ChangeFormat(format);
        return 0;
    }

    if (_format == BILEVEL) {
        const ZYNPixelImageFormat intermediate = ZYNIsS3TCFormat(format) ? RGB : format;
        unsigned char *decoded = CreateBitmap(intermediate);
        if (!decoded) return 20;
        AdoptConverted(*this, intermediate, decoded);
        ZYNPixelImageAccess::RenewSpec(*this);
        SafeDoneSecondary();
        SetImagePixelsModification();
        if (ZYNIsS3TCFormat(format)) ChangeFormat(format);
        return 0;
    }

    unsigned char *converted = nullptr;
    if (format == BILEVEL) {
        return ChangeFormatBilevel(DITHER_ERROR_DIFFUSION);
    } else if (ZYNIsS3TCFormat(format)) {
        ZYNPixelImage *copy = Duplicate(format == RGB_S3TC_DXT1 ? RGB : RGBA);
        if (!copy) return 20;
        converted = copy->CreateDXTnCompression(format);
        copy->Release();
    } else {
        converted = CreateBitmap(format);
    }
    if (!converted) return 20;
    AdoptConverted(*this, format, converted);
    ZYNPixelImageAccess::RenewSpec(*this);
    SafeDoneSecondary();
    SetImagePixelsModification();
    return 0;
}

int ZYNPixelImage::ChangeFormatBilevel(DITHER_MODE mode)
{
    if (_format == BADFORMAT) return 20;
    if (IsReadOnly()) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::ReadOnly);
        return 10;
    }
    ChangeFormat(L);
    // Without grey bytes (float images, S3TC blocks that could not be
    // decoded) there is nothing to code: the image stays as it is.
    if (_format != L || !_pixels) return 20;

    if (mode == DITHER_ERROR_DIFFUSION)
        Dither();
    else if (mode == DITHER_AVERAGE_THRESHOLD)
        DitherAverageThreshold();

    // The grey rows stay held aside while the image, now BILEVEL, codes
    // them into its row tables.
    unsigned char *grey = _pixels;
    const ZYNDeallocatePixels greyDeallocation = _deallocation;
    _pixels = nullptr;
    _format = BILEVEL;
    if (!CreateBiLevelBuffers(_width, _height, grey, 1)) {
        // The conversion to grey and the halftoning have happened; the image
        // cannot be kept half-way and becomes invalid.
        _format = L;
        _pixels = grey;
        _deallocation = greyDeallocation;
        InitAsInvalid();
        return 20;
    }
    ZYNPixelImageAccess::GiveBack(grey, greyDeallocation);
    _deallocation = DEALLOCATE_WITH_DELETE;
    ZYNPixelImageAccess::RenewSpec(*this);
    SafeDoneSecondary();
    SetImagePixelsModification();
    return 0;
}

ZYNPixelImage *ZYNPixelImage::Duplicate(ZYNPixelImageFormat format) const
{
    if (IsUnknownFormat(format) || _format == BADFORMAT || ZYNIsFloatFormat(format) || UsingFloatFormat())
        return nullptr;
    if (format == _format) return Duplicate();

    ZYNPixelImage *result = nullptr;
    if (format == BILEVEL) {
        ZYNPixelImage *grey = Duplicate(L);
        if (!grey) return nullptr;
        grey->Dither();
        result = ZYNPixelImageAccess::NewBiLevelFromGrey(grey->_width, grey->_height, grey->_pixels);
        grey->Release();
    } else {
        unsigned char *pixels = CreateBitmap(format);
        if (!pixels) return nullptr;
        result = new (std::nothrow) ZYNPixelImage(_width, _height, format, pixels, DEALLOCATE_WITH_DELETE);
        // An image that refused the buffer never took it over.
        if (!result || result->_pixels != pixels) delete[] pixels;
    }
    if (!DiscardInvalid(result)) return nullptr;
    result->_xPixelSize = _xPixelSize;
    result->_yPixelSize = _yPixelSize;
    result->_dxtnDirect = _dxtnDirect;
    return result;
}

unsigned char *ZYNPixelImage::CreateBitmap(ZYNPixelImageFormat format) const
{
    if (_format == BILEVEL) {
        if (!_runsLength || !_runs) return nullptr;
        return ZYNPixelConversion::ExpandBiLevel(format, _width, _height, _runsLength, _runs);
    }
    if (!_pixels) return nullptr;
    if (ZYNIsS3TCFormat(_format))
        return UncompressDXTn(format, _format, _pixels, _width, _height, _dxtnDirect ? 0 : 1);
    const unsigned int count = ZYNCheckBufferSize(_width, _height, 1);
    if (count == 0 || count > static_cast<unsigned int>(INT_MAX)) return nullptr;
    return ZYNPixelConversion::ConvertRun(_format, format, static_cast<int>(count), _pixels);
}

void ZYNPixelImage::ChangeRGB_fToRGB()
{
    if (_format != RGB_f || !_floatPixels) return;
    const unsigned int size = ZYNCheckBufferSize(_width, _height, 3);
    if (size == 0) return;
    unsigned char *bytes = ZYNNewPixelBuffer(size, PIXELS_UNFILLED);
    if (!bytes) return;
    ZYNMMPIPixelColorSpec *colorSpec = ZYNMMPIPixelColorSpec::GetDefaultRGBPixelColorSpec();
    if (!colorSpec) {
        delete[] bytes;
        return;
    }
    ZYNPixelConversion::FloatsToBytes(_floatPixels, bytes, size);
    delete[] _floatPixels;
    _floatPixels = nullptr;
    delete _spec;
    _spec = new (std::nothrow) ZYNMMPISpec(colorSpec);
    if (!_spec) colorSpec->Release();
    _format = RGB;
    ZYNPixelImageAccess::GiveBack(_pixels, _deallocation);
    _pixels = bytes;
    _deallocation = DEALLOCATE_WITH_DELETE;
}

const unsigned char *ZYNPixelImage::GetSecondaryPixelsToRead(ZYNSecondaryPixelImageFormat format,
                                                             ZYNLineProgression progression)
{
    if (_format != RGB && _format != RGBA) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::Format);
        return nullptr;
    }
    // Any row order but the stored one is the inverted one.
    if (progression != PROGRESSION_DIRECT) progression = PROGRESSION_INVERTED;
    if (progression == PROGRESSION_DIRECT &&
        ((format == SECONDARY_RGB && _format == RGB) || (format == SECONDARY_RGBA && _format == RGBA)))
        return _pixels;

    if (_secondary && _secondaryFormat == format && _secondaryProgression == progression)
        return _secondary->_pixels;
    SafeDoneSecondary();

    ZYNPixelImage *secondary = Duplicate(format == SECONDARY_RGB ? RGB : RGBA);
    if (!secondary) return nullptr;
    // A copy of a read-only image over the caller's buffer shares it; the
    // secondary layout is rewritten in place and needs pixels of its own.
    if (secondary->_pixels == _pixels &&
        !ZYNPixelImageAccess::CreateBitmapBuffer(*secondary, _width, _height, _pixels)) {
        secondary->Release();
        return nullptr;
    }
    if (progression == PROGRESSION_INVERTED && secondary->InvertLineProgression() != 0) {
        secondary->Release();
        return nullptr;
    }
    _secondary = secondary;
    _secondaryFormat = format;
    _secondaryProgression = progression;
    unsigned char *pixels = _secondary->_pixels;
    if (!pixels) return nullptr;

    const size_t count = static_cast<size_t>(_width) * static_cast<size_t>(_height);
    if (format == SECONDARY_ABGR)
        ZYNPixelConversion::RGBAToABGR(pixels, count);
    else if (format == SECONDARY_ARGB)
        ZYNPixelConversion::RGBAToARGB(pixels, count);
    return pixels;
}

unsigned char *ZYNPixelImage::CreateUncompressedBitmap(int alignRows, PhotometricInterpretation sense) const
{
    if (_format != BILEVEL || !IsValid()) return nullptr;
    size_t rowBytes = (static_cast<size_t>(_width) + 7) / 8;
    if (alignRows) rowBytes = (rowBytes + 3) / 4 * 4;
    const unsigned int size =
        rowBytes <= static_cast<size_t>(INT_MAX) ? ZYNCheckBufferSize(static_cast<int>(rowBytes), _height, 1) : 0;
    // Fill bits and fill bytes of aligned rows stay 0: the buffer starts zeroed.
    unsigned char *bits = ZYNNewPixelBuffer(size, PIXELS_ZEROED);
    if (!bits) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::MemoryAllocFail);
        return nullptr;
    }
    const int traceSize = static_cast<int>(size);
    const int traceRow = static_cast<int>(rowBytes);
    const ZYNPixelImageFormat traceFormat = BILEVEL;
    ZYNTraceNewPixelBuffer("##PixelBuffer:   New PixelImage ", &traceSize, &traceRow, &_height, &traceFormat);
    ZYNPixelConversion::UnpackBiLevel(bits, rowBytes, _width, _height, _runsLength, _runs);
    if (sense == BLACK_IS_ZERO) ZYNPixelConversion::InvertBits(bits, size);
    return bits;
}
