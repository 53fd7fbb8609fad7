// ZYNMMColorTransform, stateless part: one pixel to and from CIE Lab in the
// layout a colour space selects, and the five colour-difference formulas.
//   DoTransformToLab, DoTransformFromLab, PixelToLab, PixelFromLab, ComputeDeltaE
#include "ZYNMMColorTransform.h"

#include "ColorManagement/ZYNMMColorProfileContext.h"
#include "ZYNMMColorProfile.h"
#include "ZYNMMPIColorSpace.h"

#include <lcms2.h>

#include <cstdio>
#include <cstring>

namespace
{
// The colour-space layout code of an XYZ triple of doubles.
constexpr int kLayoutXYZ = 10;
constexpr int kLayoutRGB = 0;
constexpr int kLayoutRGBA = 1;

// The LittleCMS layout of a pixel of the profile, or 0 when the pair has
// none (nothing is then converted).
cmsUInt32Number PixelLayout(const ZYNMMColorProfile &profile, int layoutCode)
{
    switch (profile.getProfileColorSpaceSignature()) {
    case ZYNcmsSigRgbData:
        if (layoutCode == kLayoutRGB) return TYPE_RGB_8;
        if (layoutCode == kLayoutRGBA) return TYPE_RGBA_8;
        return 0;
    case ZYNcmsSigCmykData: return TYPE_CMYK_8;
    default: return 0;
    }
}

size_t LayoutBytes(cmsUInt32Number layout) { return layout == TYPE_RGB_8 ? 3 : 4; }

// Bytes written back from Lab: RGBA keeps its fourth byte.
size_t LayoutColourBytes(cmsUInt32Number layout) { return layout == TYPE_CMYK_8 ? 4 : 3; }

bool IntentServes(cmsHPROFILE profile, cmsUInt32Number direction)
{
    if (cmsIsIntentSupported(profile, INTENT_PERCEPTUAL, direction)) return true;
    std::printf("Intent not supported");
    std::fflush(stdout);
    return false;
}

// Converts one pixel between the profile and Lab (D50) either way.
bool ConvertOne(cmsHPROFILE profile, cmsUInt32Number layout, bool toLab, const void *in, void *out)
{
    cmsContext context = ZYNMMColorProfileContext::Get();
    cmsHPROFILE lab = cmsCreateLab4ProfileTHR(context, nullptr);
    if (!lab) return false;
    cmsHTRANSFORM transform =
        toLab ? cmsCreateTransformTHR(context, profile, layout, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL,
                                      cmsFLAGS_BLACKPOINTCOMPENSATION)
              : cmsCreateTransformTHR(context, lab, TYPE_Lab_DBL, profile, layout, INTENT_PERCEPTUAL,
                                      cmsFLAGS_BLACKPOINTCOMPENSATION);
    if (transform) {
        cmsDoTransform(transform, in, out, 1);
        cmsDeleteTransform(transform);
    }
    cmsCloseProfile(lab);
    return transform != nullptr;
}

cmsCIELab ToCIELab(const double lab[3]) { return cmsCIELab{lab[0], lab[1], lab[2]}; }
} // namespace

HRESULT ZYNMMColorTransform::DoTransformToLab(ZYNMMPIColorSpace *space, unsigned char *pixel, double lab[3])
{
    if (!space || !pixel || !lab) return E_FAIL;
    const int layoutCode = space->GetPixelLayout();
    ZYNMMColorProfile *profile = layoutCode == kLayoutXYZ ? nullptr : space->GetColorProfile();
    const HRESULT result = PixelToLab(layoutCode, profile, pixel, lab);
    if (profile) profile->Release();
    return result;
}

HRESULT ZYNMMColorTransform::DoTransformFromLab(double lab[3], ZYNMMPIColorSpace *space, unsigned char *pixel)
{
    if (!space || !pixel || !lab) return E_FAIL;
    const int layoutCode = space->GetPixelLayout();
    ZYNMMColorProfile *profile = layoutCode == kLayoutXYZ ? nullptr : space->GetColorProfile();
    const HRESULT result = PixelFromLab(lab, layoutCode, profile, pixel);
    if (profile) profile->Release();
    return result;
}

HRESULT ZYNMMColorTransform::PixelToLab(int layoutCode, ZYNMMColorProfile *profile, const unsigned char *pixel,
                                        double lab[3])
{
    if (!pixel || !lab) return E_FAIL;
    if (layoutCode == kLayoutXYZ) {
        // The pixel's bytes need not be aligned for doubles.
        cmsCIEXYZ xyz;
        std::memcpy(&xyz, pixel, sizeof xyz);
        cmsCIELab out;
        cmsXYZ2Lab(nullptr, &out, &xyz);
        lab[0] = out.L;
        lab[1] = out.a;
        lab[2] = out.b;
        return S_OK;
    }
    cmsHPROFILE handle = profile ? static_cast<cmsHPROFILE>(profile->GetProfileHandle()) : nullptr;
    if (!handle) return E_FAIL;
    const cmsUInt32Number layout = PixelLayout(*profile, layoutCode);
    if (!IntentServes(handle, LCMS_USED_AS_INPUT)) return E_FAIL;
    if (layout == 0) return S_OK;

    unsigned char in[4] = {};
    std::memcpy(in, pixel, LayoutBytes(layout));
    double out[3] = {};
    if (!ConvertOne(handle, layout, true, in, out)) return E_FAIL;
    std::memcpy(lab, out, sizeof out);
    return S_OK;
}

HRESULT ZYNMMColorTransform::PixelFromLab(const double lab[3], int layoutCode, ZYNMMColorProfile *profile,
                                          unsigned char *pixel)
{
    if (!pixel || !lab) return E_FAIL;
    if (layoutCode == kLayoutXYZ) {
        const cmsCIELab in = ToCIELab(lab);
        cmsCIEXYZ xyz;
        cmsLab2XYZ(nullptr, &xyz, &in);
        std::memcpy(pixel, &xyz, sizeof xyz);
        return S_OK;
    }
    cmsHPROFILE handle = profile ? static_cast<cmsHPROFILE>(profile->GetProfileHandle()) : nullptr;
    if (!handle) return E_FAIL;
    const cmsUInt32Number layout = PixelLayout(*profile, layoutCode);
    if (!IntentServes(handle, LCMS_USED_AS_OUTPUT)) return E_FAIL;
    if (layout == 0) return S_OK;

    const double in[3] = {lab[0], lab[1], lab[2]};
    unsigned char out[4] = {};
    std::memcpy(out, pixel, LayoutBytes(layout));
    if (!ConvertOne(handle, layout, false, in, out)) return E_FAIL;
    std::memcpy(pixel, out, LayoutColourBytes(layout));
    return S_OK;
}

HRESULT ZYNMMColorTransform::ComputeDeltaE(double lab1[3], double lab2[3], DELTA_E_METHOD method, double &deltaE,
                                           double count, double *params)
{
    deltaE = 0.0;
    if (!lab1 || !lab2) return E_FAIL;
    const cmsCIELab a = ToCIELab(lab1);
    const cmsCIELab b = ToCIELab(lab2);
    static const double kExpected[] = {0.0, 2.0, 0.0, 0.0, 3.0};
    if (static_cast<unsigned int>(method) > DELTA_E_CIE2000) return E_FAIL;
    if (count != kExpected[method]) return S_OK;
    if (count > 0.0 && !params) return E_FAIL;

    switch (method) {
    case DELTA_E_CIE76: deltaE = cmsDeltaE(&a, &b); break;
    case DELTA_E_CMC: deltaE = cmsCMCdeltaE(&a, &b, params[0], params[1]); break;
    case DELTA_E_BFD: deltaE = cmsBFDdeltaE(&a, &b); break;
    case DELTA_E_CIE94: deltaE = cmsCIE94DeltaE(&a, &b); break;
    case DELTA_E_CIE2000: deltaE = cmsCIE2000DeltaE(&a, &b, params[0], params[1], params[2]); break;
    }
    return S_OK;
}
