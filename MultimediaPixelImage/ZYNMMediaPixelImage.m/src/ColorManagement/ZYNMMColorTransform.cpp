// ZYNMMColorTransform: construction, copies, CreateTransform and the image
// transforms (in place, and from a file).  The single-pixel Lab conversions
// and the colour differences are in ZYNMMColorTransformLab.cpp.
#include "ZYNMMColorTransform.h"

#include "ZYNMMRasterAdministrator.h"

#include "ColorManagement/ZYNMMColorProfileContext.h"
#include "ZYNMMColorProfile.h"
#include "ZYNMMColorProfileFactory.h"
#include "ZYNPixelImage.h"

#include <lcms2.h>

#include <cstdio>
#include <limits>
#include <new>

ZYN_IMPLEMENT_TS_CLASS(ZYNMMColorTransform, ZYNSysTSBaseUnknown, "MultimediaPixelImage")

static_assert(ZYNMM_TYPE_RGB_8 == TYPE_RGB_8, "pixel format values are LittleCMS's");
static_assert(ZYNMM_TYPE_RGBA_8 == TYPE_RGBA_8, "pixel format values are LittleCMS's");
static_assert(ZYNMM_TYPE_CMYK_8 == TYPE_CMYK_8, "pixel format values are LittleCMS's");
static_assert(ZYNMM_TYPE_Lab_DBL == TYPE_Lab_DBL, "pixel format values are LittleCMS's");

namespace
{
constexpr cmsUInt32Number kTransformFlags = cmsFLAGS_BLACKPOINTCOMPENSATION;

cmsHPROFILE Handle(const ZYNMMColorProfile *profile)
{
    return profile ? static_cast<cmsHPROFILE>(profile->GetProfileHandle()) : nullptr;
}

// The transform is shared by copies of the object; the last one deletes it.
std::shared_ptr<void> ShareTransform(cmsHTRANSFORM handle)
{
    if (!handle) return nullptr;
    try {
        return std::shared_ptr<void>(handle, [](void *h) { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(h)); });
    } catch (...) {
        // shared_ptr has already deleted the transform through the deleter.
        return nullptr;
    }
}

// Bytes one pixel of a chunky LittleCMS format takes; 0 for planar formats
// and formats this library cannot walk pixel by pixel.
size_t FormatBytesPerPixel(int format)
{
    const cmsUInt32Number f = static_cast<cmsUInt32Number>(format);
    if (T_PLANAR(f)) return 0;
    const size_t sampleBytes = T_BYTES(f) == 0 ? sizeof(double) : T_BYTES(f);
    return sampleBytes * (T_CHANNELS(f) + T_EXTRA(f));
}

// An image with a profile of its own is converted in the layout it holds.
bool FormatOfImage(ZYNPixelImageFormat format, int &pixelFormat)
{
    switch (format) {
    case RGB: pixelFormat = TYPE_RGB_8; return true;
    case RGBA: pixelFormat = TYPE_RGBA_8; return true;
    // The stored RGB formats would read blue as red.
    case BGR: pixelFormat = TYPE_BGR_8; return true;
    case BGRA: pixelFormat = TYPE_BGRA_8; return true;
    default: return false;
    }
}

bool HasBytePixels(ZYNPixelImage &image)
{
    const ZYNPixelImageFormat format = image.GetFormat();
    const ZYNPixelFormatInfo *info = ZYNGetPixelFormatInfo(format);
    return info && info->buffer == ZYN_BUFFER_BYTES && !image.IsReadOnly() && image.GetPixelsToRead();
}

void RunInPlace(cmsHTRANSFORM transform, unsigned char *pixels, size_t count, size_t bytesPerPixel)
{
    // LittleCMS counts pixels in 32 bits.
    const size_t chunk = std::numeric_limits<cmsUInt32Number>::max();
    while (count > 0) {
        const size_t n = count < chunk ? count : chunk;
        cmsDoTransform(transform, pixels, pixels, static_cast<cmsUInt32Number>(n));
        pixels += n * bytesPerPixel;
        count -= n;
    }
}
} // namespace

ZYNMMColorTransform::ZYNMMColorTransform()
    : ZYNSysTSBaseUnknown(1), _inputProfile(new (std::nothrow) ZYNMMColorProfile()), _inputFormat(TYPE_RGB_8),
      _outputProfile(new (std::nothrow) ZYNMMColorProfile()), _outputFormat(TYPE_RGB_8), _intent(0),
      _resultImage(nullptr), _resultSource(nullptr)
{
}

ZYNMMColorTransform::ZYNMMColorTransform(ZYNMMColorProfile *in, ZYNMMColorProfile *out, int intent)
    : ZYNMMColorTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, intent)
{
}

ZYNMMColorTransform::ZYNMMColorTransform(ZYNMMColorProfile *in, int inFormat, ZYNMMColorProfile *out, int outFormat,
                                         int intent)
    : ZYNSysTSBaseUnknown(1), _inputProfile(nullptr), _inputFormat(TYPE_RGB_8), _outputProfile(nullptr),
      _outputFormat(TYPE_RGB_8), _intent(0), _resultImage(nullptr), _resultSource(nullptr)
{
    CreateTransform(in, inFormat, out, outFormat, intent);
}

ZYNMMColorTransform::ZYNMMColorTransform(const ZYNMMColorTransform &other)
    : ZYNSysTSBaseUnknown(1), _inputProfile(nullptr), _inputFormat(TYPE_RGB_8), _outputProfile(nullptr),
      _outputFormat(TYPE_RGB_8), _intent(0), _resultImage(nullptr), _resultSource(nullptr)
{
    *this = other;
}

ZYNMMColorTransform &ZYNMMColorTransform::operator=(const ZYNMMColorTransform &other)
{
    if (this == &other) return *this;
    _transform = other._transform;
    HoldProfiles(other._inputProfile, other._outputProfile);
    _inputFormat = other._inputFormat;
    _outputFormat = other._outputFormat;
    _intent = other._intent;
    HoldResult(other._resultImage, other._resultSource);
    return *this;
}

ZYNMMColorTransform::~ZYNMMColorTransform()
{
    _transform.reset();
    HoldProfiles(nullptr, nullptr);
    HoldResult(nullptr, nullptr);
}

// New references are taken before the old ones are dropped, so that holding
// what is already held (or a profile of the other side) cannot free it.
void ZYNMMColorTransform::HoldProfiles(ZYNMMColorProfile *in, ZYNMMColorProfile *out)
{
    if (in) in->AddRef();
    if (out) out->AddRef();
    if (_inputProfile) _inputProfile->Release();
    if (_outputProfile) _outputProfile->Release();
    _inputProfile = in;
    _outputProfile = out;
}

void ZYNMMColorTransform::HoldResult(ZYNPixelImage *result, ZYNPixelImage *source)
{
    if (result) result->AddRef();
    if (source) source->AddRef();
    // The result shows the source's pixels: it goes first.
    if (_resultImage) _resultImage->Release();
    if (_resultSource) _resultSource->Release();
    _resultImage = result;
    _resultSource = source;
}

HRESULT ZYNMMColorTransform::CreateTransform(ZYNMMColorProfile *in, ZYNMMColorProfile *out, int intent)
{
    return CreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, intent);
}

HRESULT ZYNMMColorTransform::CreateTransform(ZYNMMColorProfile *in, int inFormat, ZYNMMColorProfile *out,
                                             int outFormat, int intent)
{
    _transform.reset();
    if (out) {
        HoldProfiles(in, out);
    } else {
        // Without a target, pixels are taken as sRGB and converted into `in`.
        ZYNMMColorProfile *srgb = ZYNMMColorProfileFactory::CreateSRGBColorProfile();
        HoldProfiles(srgb, in);
        if (srgb) srgb->Release();
    }
    _inputFormat = inFormat;
    _outputFormat = outFormat;
    _intent = intent;

    cmsHPROFILE input = Handle(_inputProfile);
    cmsHPROFILE output = Handle(_outputProfile);
    if (input && output) {
        const cmsUInt32Number usedIntent = static_cast<cmsUInt32Number>(intent);
        // LittleCMS looks intents up in tables of the four ICC intents
        // without a range check: any other number is refused here.
        if (intent >= INTENT_PERCEPTUAL && intent <= INTENT_ABSOLUTE_COLORIMETRIC &&
            cmsIsIntentSupported(input, usedIntent, LCMS_USED_AS_INPUT) &&
            cmsIsIntentSupported(output, usedIntent, LCMS_USED_AS_OUTPUT)) {
            _transform = ShareTransform(cmsCreateTransformTHR(
                ZYNMMColorProfileContext::Get(), input, static_cast<cmsUInt32Number>(inFormat), output,
                static_cast<cmsUInt32Number>(outFormat), usedIntent, kTransformFlags));
        } else {
            std::printf("Intent %d non supporte", intent);
            std::fflush(stdout);
        }
    }
    return _transform ? S_OK : E_FAIL;
}

HRESULT ZYNMMColorTransform::DoTransform(ZYNPixelImage *image)
{
    if (!image || !HasBytePixels(*image)) return E_FAIL;
    int width = 0, height = 0;
    image->GetSize(width, height);
    const ZYNPixelImageFormat format = image->GetFormat();

    // The image's own profile is the source when it has one.
    if (ZYNMMColorProfile *own = image->GetColorProfile()) {
        // Without a target profile there is nothing to convert into (a null
        // target would turn the pair into sRGB to the image's profile).
        if (own->exist() && _outputProfile) {
            int inFormat = _inputFormat, outFormat = _outputFormat;
            int imageFormat = 0;
            if (FormatOfImage(format, imageFormat)) inFormat = outFormat = imageFormat;
            CreateTransform(own, inFormat, _outputProfile, outFormat, _intent);
        }
        own->Release();
    }
    if (!_transform) return E_FAIL;

    // The transform walks the buffer pixel by pixel in both formats, in
    // place: each must take exactly the image's bytes per pixel, or pixels
    // are misread and a larger output runs past the buffer.
    const size_t imageBytes = static_cast<size_t>(image->GetBytesPerPixel());
    if (imageBytes == 0 || FormatBytesPerPixel(_inputFormat) != imageBytes ||
        FormatBytesPerPixel(_outputFormat) != imageBytes || width < 1 || height < 1)
        return E_FAIL;
    unsigned char *pixels = image->GetPixelsToModify();
    if (!pixels) return E_FAIL;

    RunInPlace(static_cast<cmsHTRANSFORM>(_transform.get()), pixels,
               static_cast<size_t>(width) * static_cast<size_t>(height), imageBytes);
    // The pixels are in the output profile's space now: the image says so,
    // and a file written from it embeds that profile.
    if (_outputProfile && _outputProfile->exist()) image->AssignColorProfile(_outputProfile, 0);

    ZYNPixelImage *result = new (std::nothrow) ZYNPixelImage(width, height, format, pixels, DO_NOT_DEALLOCATE);
    if (result && _outputProfile && _outputProfile->exist()) result->AssignColorProfile(_outputProfile, 0);
    // Converting the result image again: the pixels still belong to the
    // image it shows, so that image stays the one kept alive.
    ZYNPixelImage *owner = (image == _resultImage && _resultSource) ? _resultSource : image;
    HoldResult(result, result ? owner : nullptr);
    if (result) result->Release(); // HoldResult took the reference kept
    // The pixels were converted whether or not a result image could be made;
    // a result image left from an earlier call does not count as success.
    return S_OK;
}

HRESULT ZYNMMColorTransform::DoTransform(const ZYNUnicodeString &path)
{
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    if (!administrator) return E_FAIL;
    ZYNPixelImage *image = nullptr;
    if (FAILED(administrator->Read(path, image, 0, 0)) || !image) {
        if (image) image->Release();
        return E_FAIL;
    }
    const HRESULT result = DoTransform(image);
    // On success the result image keeps the read image alive.
    image->Release();
    return result;
}

ZYNPixelImage *ZYNMMColorTransform::getZYNPixelImage() { return _resultImage; }

bool ZYNMMColorTransform::exist() { return _transform != nullptr; }
