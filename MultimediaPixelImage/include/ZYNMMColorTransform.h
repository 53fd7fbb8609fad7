// ZYNMMColorTransform: converts pixels from one ICC profile to another with
// LittleCMS 2 (whole images in place, also read from a file, and single
// pixels to and from CIE Lab), and measures the difference of two Lab
// colours.  A thread-safe counted object made with one reference.
#pragma once

#include "ZYNString.h"
#include "ZYNSysTSBaseUnknown.h"
#include "ZYNSysTypes.h"

#include <cstdint>
#include <memory>

class ZYNMMColorProfile;
class ZYNMMPIColorSpace;
class ZYNPixelImage;

// The LittleCMS pixel formats the library names itself (values of the
// LittleCMS format encoding, so any other LittleCMS format may be passed
// as well: TYPE_GRAY_8, TYPE_BGR_8, ...).
constexpr int ZYNMM_TYPE_RGB_8 = 0x40019;    // 3 bytes R, G, B
constexpr int ZYNMM_TYPE_RGBA_8 = 0x40099;   // 4 bytes R, G, B, extra channel
constexpr int ZYNMM_TYPE_CMYK_8 = 0x60021;   // 4 bytes C, M, Y, K
constexpr int ZYNMM_TYPE_Lab_DBL = 0x4A0018; // 3 doubles L, a, b

// ICC rendering intents.
constexpr int ZYNMM_INTENT_PERCEPTUAL = 0;
constexpr int ZYNMM_INTENT_RELATIVE_COLORIMETRIC = 1;
constexpr int ZYNMM_INTENT_SATURATION = 2;
constexpr int ZYNMM_INTENT_ABSOLUTE_COLORIMETRIC = 3;

// Colour-difference formulas of ComputeDeltaE, with the number of
// parameters each expects.
enum DELTA_E_METHOD : unsigned int
{
    DELTA_E_CIE76 = 0,   // CIE 1976; no parameter
    DELTA_E_CMC = 1,     // CMC l:c; 2 parameters: l, c
    DELTA_E_BFD = 2,     // BFD; no parameter
    DELTA_E_CIE94 = 3,   // CIE 1994; no parameter
    DELTA_E_CIE2000 = 4, // CIEDE2000; 3 parameters: kL, kC, kH
};

class ZYNMMColorTransform : public ZYNSysTSBaseUnknown
{
    ZYN_DECLARE_TS_CLASS

public:
    // Two empty profiles (no LittleCMS profile), TYPE_RGB_8 both ways,
    // perceptual intent, no transform.
    ZYNMMColorTransform();
    // CreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, intent).
    ZYNMMColorTransform(ZYNMMColorProfile *in, ZYNMMColorProfile *out, int intent);
    // CreateTransform(in, inFormat, out, outFormat, intent).
    ZYNMMColorTransform(ZYNMMColorProfile *in, int inFormat, ZYNMMColorProfile *out, int outFormat, int intent);
    // Copies share the LittleCMS transform, the profiles and the result image
    // (each holder keeps its own reference), and start with one reference.
    ZYNMMColorTransform(const ZYNMMColorTransform &other);
    ZYNMMColorTransform &operator=(const ZYNMMColorTransform &other);

    // Replaces the transform and the profiles.  With `out` null, pixels are
    // taken as sRGB and converted into `in`.  Black-point compensation is
    // always on.  S_OK when a transform is held afterwards, else E_FAIL (a
    // profile that cannot serve the intent prints "Intent N non supporte").
    HRESULT CreateTransform(ZYNMMColorProfile *in, ZYNMMColorProfile *out, int intent);
    HRESULT CreateTransform(ZYNMMColorProfile *in, int inFormat, ZYNMMColorProfile *out, int outFormat, int intent);

    // Converts the image's pixels in place, from the image's own profile
    // when it has one (the pixel formats then follow the image: RGB, RGBA,
    // BGR, BGRA), otherwise from the held input profile.  Alpha stays as it
    // was.  On success the result image is a second image over the same
    // pixels, which keeps `image` alive while it is held.  E_FAIL for null,
    // for an image without writable byte pixels, or when a pixel format does
    // not take exactly the image's bytes per pixel; the image is then not
    // touched.
    HRESULT DoTransform(ZYNPixelImage *image);
    // Reads the file (ZYNPixelImage::CreateFromFile) and converts it; the
    // result image holds the pixels.  E_FAIL when the file cannot be read.
    HRESULT DoTransform(const ZYNUnicodeString &path);
    // The image made by the last successful DoTransform, no reference added.
    ZYNPixelImage *getZYNPixelImage();
    // True when a LittleCMS transform is held.
    bool exist();

    // The held profiles (no reference added), formats and intent.
    ZYNMMColorProfile *GetInputProfile() const { return _inputProfile; }
    ZYNMMColorProfile *GetOutputProfile() const { return _outputProfile; }
    int GetInputFormat() const { return _inputFormat; }
    int GetOutputFormat() const { return _outputFormat; }
    int GetIntent() const { return _intent; }

    // One pixel to and from CIE Lab (D50), in the layout the colour space's
    // pixel-layout code and profile select: 10 is an XYZ triple of doubles;
    // with an "RGB " profile 0 is 3 bytes R, G, B and 1 is 4 bytes whose
    // fourth is left alone; a "CMYK" profile takes 4 bytes C, M, Y, K.  Any
    // other combination converts nothing and gives S_OK.  E_FAIL for null
    // arguments, a colour space without profile, or a profile that cannot
    // serve the perceptual intent ("Intent not supported" is printed).
    static HRESULT DoTransformToLab(ZYNMMPIColorSpace *space, unsigned char *pixel, double lab[3]);
    static HRESULT DoTransformFromLab(double lab[3], ZYNMMPIColorSpace *space, unsigned char *pixel);

    // The difference of two Lab colours.  `count` must be the number of
    // parameters the method expects (read from `params`); otherwise deltaE
    // is 0 and the result still S_OK.  E_FAIL for a method above
    // DELTA_E_CIE2000, and for null colours or null parameters where some
    // are expected.
    static HRESULT ComputeDeltaE(double lab1[3], double lab2[3], DELTA_E_METHOD method, double &deltaE, double count,
                                 double *params);

protected:
    // Deletes the transform and releases the profiles and the result image.
    ~ZYNMMColorTransform() override;

private:
    friend class ZYNMMColorTransformTest;

    // The single-pixel conversions behind the colour space: `layoutCode` is
    // the colour space's pixel-layout code, `profile` its profile (ignored
    // for code 10).
    static HRESULT PixelToLab(int layoutCode, ZYNMMColorProfile *profile, const unsigned char *pixel, double lab[3]);
    static HRESULT PixelFromLab(const double lab[3], int layoutCode, ZYNMMColorProfile *profile, unsigned char *pixel);

    void HoldProfiles(ZYNMMColorProfile *in, ZYNMMColorProfile *out);
    void HoldResult(ZYNPixelImage *result, ZYNPixelImage *source);

    std::shared_ptr<void> _transform; // cmsHTRANSFORM, deleted with its last holder
    ZYNMMColorProfile *_inputProfile;  // counted
    int _inputFormat;
    ZYNMMColorProfile *_outputProfile; // counted
    int _outputFormat;
    int _intent;
    ZYNPixelImage *_resultImage; // counted
    // The image whose pixels the result image shows, kept alive with it.
    ZYNPixelImage *_resultSource; // counted
};
