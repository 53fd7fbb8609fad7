// Fuzz target of the colour transforms with an outside ICC profile: the
// profile (all bytes but the last) is made the target and the source of
// transforms with sRGB, which then convert small images of the layouts its
// colour space calls for in place (and through ApplyColorProfile), and one
// pixel goes to Lab and back through a colour space holding the profile.
// The last byte picks the intent (bits 0-1, values 4-7 out of range when
// bit 2 is set) and whether the image carries its own profile (bit 3).
#include "ZYNMMColorProfile.h"
#include "ZYNMMColorProfileFactory.h"
#include "ZYNMMColorTransform.h"
#include "ZYNMMPIColorSpace.h"
#include "ZYNPixelImage.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
constexpr size_t kMaxInput = 1u << 20;
constexpr int kSide = 16;

// LittleCMS pixel formats for the profile's colour space and the image
// layout that takes them byte for byte; false when none fits.
bool LayoutFor(ZYNcmsColorSpaceSignature space, int &format, ZYNPixelImageFormat &image)
{
    switch (space) {
    case ZYNcmsSigRgbData: format = ZYNMM_TYPE_RGB_8; image = RGB; return true;
    case ZYNcmsSigCmykData: format = ZYNMM_TYPE_CMYK_8; image = RGBA; return true;
    // TYPE_GRAY_8: one byte of grey.
    case ZYNcmsSigGrayData: format = (3 << 16) | (1 << 3) | 1; image = L; return true;
    default: return false;
    }
}

unsigned long Sum(ZYNPixelImage *image)
{
    unsigned long sum = 0;
    if (!image) return sum;
    int w = 0, h = 0;
    image->GetSize(w, h);
    const unsigned char *p = image->GetPixelsToRead();
    if (!p) return sum;
    const size_t n = static_cast<size_t>(w) * h * image->GetBytesPerPixel();
    for (size_t i = 0; i < n; ++i) sum = sum * 31 + p[i];
    return sum;
}

ZYNPixelImage *Pattern(ZYNPixelImageFormat format)
{
    ZYNPixelImage *image = new ZYNPixelImage(kSide, kSide, format);
    unsigned char *p = image->GetPixelsToModify();
    if (p) {
        const size_t n = static_cast<size_t>(kSide) * kSide * image->GetBytesPerPixel();
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(i * 37);
    }
    return image;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > kMaxInput) return 0;
    const uint8_t options = data[size - 1];
    ZYNMMColorProfile *profile =
        ZYNMMColorProfileFactory::CreateColorProfileFromBuffer(data, static_cast<unsigned int>(size - 1));
    if (!profile) return 0;
    ZYNMMColorProfile *srgb = ZYNMMColorProfileFactory::CreateSRGBColorProfile();
    const int intent = (options & 4) ? 4 + (options & 3) : (options & 3);
    volatile unsigned long sink = 0;

    int format = 0;
    ZYNPixelImageFormat layout = RGB;
    const bool fits = LayoutFor(profile->getProfileColorSpaceSignature(), format, layout);

    // sRGB into the profile, and the profile into sRGB.
    ZYNMMColorTransform *into = new ZYNMMColorTransform(profile, nullptr, intent);
    ZYNPixelImage *rgb = Pattern(RGB);
    if (options & 8) rgb->AssignColorProfile(srgb, 0);
    into->DoTransform(rgb);
    sink = sink + Sum(into->getZYNPixelImage());
    rgb->Release();
    into->Release();

    if (fits) {
        ZYNMMColorTransform *out = new ZYNMMColorTransform(profile, format, srgb, ZYNMM_TYPE_RGB_8, intent);
        ZYNPixelImage *image = Pattern(layout);
        out->DoTransform(image);
        ZYNMMColorTransform *same = new ZYNMMColorTransform(profile, format, profile, format, intent);
        *out = *same;
        same->Release();
        out->DoTransform(image);
        sink = sink + Sum(image);
        out->Release();
        image->Release();
    }

    // The image's own profile into sRGB.
    ZYNPixelImage *labelled = Pattern(fits ? layout : RGB);
    labelled->AssignColorProfile(profile, 0);
    labelled->ApplyColorProfile(nullptr, intent);
    sink = sink + Sum(labelled);
    labelled->Release();

    ZYNMMPIColorSpace *space = new ZYNMMPIColorSpace();
    space->SetColorProfile(profile);
    unsigned char pixel[4] = {data[0], data[size / 2], data[size - 2], options};
    double lab[3] = {50, 10, -10};
    ZYNMMColorTransform::DoTransformToLab(space, pixel, lab);
    ZYNMMColorTransform::DoTransformFromLab(lab, space, pixel);
    unsigned char labBytes[sizeof lab];
    std::memcpy(labBytes, lab, sizeof lab);
    for (unsigned char b : labBytes) sink = sink * 31 + b;
    sink = sink + pixel[0] + pixel[3];
    space->Release();

    (void)sink;
    if (srgb) srgb->Release();
    profile->Release();
    return 0;
}
