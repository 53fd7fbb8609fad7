// Tests of ZYNMMColorTransform and of the colour-profile operations of
// ZYNPixelImage: colour differences against LittleCMS's own formulas,
// creating transforms, image transforms between real profiles checked pixel
// by pixel against cmsDoTransform on the same pixels, the single-pixel Lab
// routes, and copies that share the LittleCMS transform and the profiles.
#include "ColorProfileTestSupport.h"

#include "ZYNMMColorTransform.h"
#include "ZYNMMRasterAdministrator.h"
#include "ZYNThrLibraryManager.h"
#include "ZYNMMPIColorSpace.h"
#include "ZYNPixelImage.h"

#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace colortest;

// Reaches the layout-code routes of the single-pixel conversions, which no
// colour space of the library selects yet.
class ZYNMMColorTransformTest
{
public:
    static HRESULT ToLab(int code, ZYNMMColorProfile *p, const unsigned char *pixel, double lab[3])
    {
        return ZYNMMColorTransform::PixelToLab(code, p, pixel, lab);
    }
    static HRESULT FromLab(const double lab[3], int code, ZYNMMColorProfile *p, unsigned char *pixel)
    {
        return ZYNMMColorTransform::PixelFromLab(lab, code, p, pixel);
    }
};

namespace
{
struct ImageRelease
{
    void operator()(ZYNPixelImage *p) const
    {
        if (p) p->Release();
    }
};
using ImagePtr = std::unique_ptr<ZYNPixelImage, ImageRelease>;

struct TransformRelease
{
    void operator()(ZYNMMColorTransform *t) const
    {
        if (t) t->Release();
    }
};
using TransformPtr = std::unique_ptr<ZYNMMColorTransform, TransformRelease>;

struct SpaceRelease
{
    void operator()(ZYNMMPIColorSpace *s) const
    {
        if (s) s->Release();
    }
};
using SpacePtr = std::unique_ptr<ZYNMMPIColorSpace, SpaceRelease>;

ProfilePtr Sample(const char *relative)
{
    ProfilePtr p(ZYNMMColorProfileFactory::CreateColorProfileFromFile(ZYNUnicodeString(SamplePath(relative).c_str())));
    EXPECT_TRUE(p) << relative;
    return p;
}

ProfilePtr SRGB() { return ProfilePtr(ZYNMMColorProfileFactory::CreateSRGBColorProfile()); }

unsigned long References(ZYNMMColorProfile *p)
{
    const unsigned long n = p->AddRef();
    p->Release();
    return n - 1;
}

cmsHPROFILE H(const ProfilePtr &p) { return static_cast<cmsHPROFILE>(p->GetProfileHandle()); }

// Every byte value shows up, in a pattern that differs per channel.
ImagePtr PatternImage(int width, int height, ZYNPixelImageFormat format)
{
    ImagePtr image(new ZYNPixelImage(width, height, format));
    unsigned char *p = image->GetPixelsToModify();
    const size_t bytes = static_cast<size_t>(width) * height * image->GetBytesPerPixel();
    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>((i * 37 + i / 7) & 0xFF);
    return image;
}

std::vector<unsigned char> Pixels(ZYNPixelImage &image)
{
    int w = 0, h = 0;
    image.GetSize(w, h);
    const unsigned char *p = image.GetPixelsToRead();
    return std::vector<unsigned char>(p, p + static_cast<size_t>(w) * h * image.GetBytesPerPixel());
}

// What LittleCMS itself makes of the pixels, with the library's flags.
std::vector<unsigned char> Expected(cmsHPROFILE in, cmsUInt32Number inFormat, cmsHPROFILE out,
                                    cmsUInt32Number outFormat, int intent, std::vector<unsigned char> pixels,
                                    size_t count)
{
    cmsHTRANSFORM t = cmsCreateTransform(in, inFormat, out, outFormat, intent, cmsFLAGS_BLACKPOINTCOMPENSATION);
    EXPECT_NE(t, nullptr);
    if (t) {
        cmsDoTransform(t, pixels.data(), pixels.data(), static_cast<cmsUInt32Number>(count));
        cmsDeleteTransform(t);
    }
    return pixels;
}

using ColorTransformTest = LeakCheckedTest;

// ---------------------------------------------------------------------------
// Colour differences.

TEST_F(ColorTransformTest, DeltaE76OfAThreeFourFiveTriangleIsFive)
{
    double a[3] = {50, 0, 0}, b[3] = {50, 3, 4};
    double d = -1;
    EXPECT_EQ(ZYNMMColorTransform::ComputeDeltaE(a, b, DELTA_E_CIE76, d, 0, nullptr), S_OK);
    EXPECT_DOUBLE_EQ(d, 5.0);
}

TEST_F(ColorTransformTest, DeltaEWithAParameterCountThatDoesNotFitIsZero)
{
    struct Case
    {
        DELTA_E_METHOD method;
        double count;
    };
    const Case cases[] = {{DELTA_E_CMC, 0}, {DELTA_E_CMC, 3}, {DELTA_E_CIE2000, 2}, {DELTA_E_CIE2000, 0},
                          {DELTA_E_CIE76, 2}, {DELTA_E_BFD, 1}, {DELTA_E_CIE94, 3}, {DELTA_E_CMC, 2.5}};
    double a[3] = {50, 0, 0}, b[3] = {60, 30, -40};
    double params[3] = {2, 1, 1};
    for (const Case &c : cases) {
        double d = -1;
        EXPECT_EQ(ZYNMMColorTransform::ComputeDeltaE(a, b, c.method, d, c.count, params), S_OK)
            << c.method << " " << c.count;
        EXPECT_EQ(d, 0.0) << c.method << " " << c.count;
    }
}

TEST_F(ColorTransformTest, DeltaEMethodAboveTheLastFails)
{
    double a[3] = {50, 0, 0}, b[3] = {50, 3, 4};
    for (unsigned int method : {5u, 6u, 0xFFFFFFFFu}) {
        double d = -1;
        EXPECT_EQ(ZYNMMColorTransform::ComputeDeltaE(a, b, static_cast<DELTA_E_METHOD>(method), d, 0, nullptr),
                  E_FAIL);
        EXPECT_EQ(d, 0.0);
    }
}

TEST_F(ColorTransformTest, DeltaEWithMissingParametersOrColoursFails)
{
    double a[3] = {50, 0, 0}, b[3] = {50, 3, 4};
    double d = -1;
    EXPECT_EQ(ZYNMMColorTransform::ComputeDeltaE(a, b, DELTA_E_CMC, d, 2, nullptr), E_FAIL);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(ZYNMMColorTransform::ComputeDeltaE(nullptr, b, DELTA_E_CIE76, d, 0, nullptr), E_FAIL);
    EXPECT_EQ(ZYNMMColorTransform::ComputeDeltaE(a, nullptr, DELTA_E_CIE76, d, 0, nullptr), E_FAIL);
}

TEST_F(ColorTransformTest, EveryMethodMatchesLittleCMSOnATableOfPairs)
{
    const double pairs[][6] = {
        {50, 0, 0, 50, 3, 4},           {50, 2.6772, -79.7751, 50, 0, -82.7485},
        {50, -1.3802, -84.2814, 50, 0, -82.7485}, {50, 2.5, 0, 56, -27, -3},
        {60.2574, -34.0099, 36.2677, 60.4626, -34.1751, 39.4387}, {22.7233, 20.0904, -46.694, 23.0331, 14.973, -42.5619},
        {0, 0, 0, 100, 0, 0},           {95, 80, 90, 5, -80, -90},
        {35, 10, 10, 35, 10, 10},
    };
    const double cmc[2] = {2, 1};
    const double de2000[3] = {1, 1, 1};
    const double de2000Textiles[3] = {2, 1, 1};
    for (const auto &row : pairs) {
        double a[3] = {row[0], row[1], row[2]}, b[3] = {row[3], row[4], row[5]};
        const cmsCIELab la = {row[0], row[1], row[2]}, lb = {row[3], row[4], row[5]};
        double d = -1;
        double params[3];

        ASSERT_EQ(ZYNMMColorTransform::ComputeDeltaE(a, b, DELTA_E_CIE76, d, 0, nullptr), S_OK);
        EXPECT_DOUBLE_EQ(d, cmsDeltaE(&la, &lb));
        std::memcpy(params, cmc, sizeof cmc);
        ASSERT_EQ(ZYNMMColorTransform::ComputeDeltaE(a, b, DELTA_E_CMC, d, 2, params), S_OK);
        EXPECT_DOUBLE_EQ(d, cmsCMCdeltaE(&la, &lb, 2, 1));
        ASSERT_EQ(ZYNMMColorTransform::ComputeDeltaE(a, b, DELTA_E_BFD, d, 0, nullptr), S_OK);
        EXPECT_DOUBLE_EQ(d, cmsBFDdeltaE(&la, &lb));
        ASSERT_EQ(ZYNMMColorTransform::ComputeDeltaE(a, b, DELTA_E_CIE94, d, 0, nullptr), S_OK);
        EXPECT_DOUBLE_EQ(d, cmsCIE94DeltaE(&la, &lb));
        std::memcpy(params, de2000, sizeof de2000);
        ASSERT_EQ(ZYNMMColorTransform::ComputeDeltaE(a, b, DELTA_E_CIE2000, d, 3, params), S_OK);
        EXPECT_DOUBLE_EQ(d, cmsCIE2000DeltaE(&la, &lb, 1, 1, 1));
        std::memcpy(params, de2000Textiles, sizeof de2000Textiles);
        ASSERT_EQ(ZYNMMColorTransform::ComputeDeltaE(a, b, DELTA_E_CIE2000, d, 3, params), S_OK);
        EXPECT_DOUBLE_EQ(d, cmsCIE2000DeltaE(&la, &lb, 2, 1, 1));
    }
}

TEST_F(ColorTransformTest, IdenticalColoursDifferByZeroWithEveryMethod)
{
    double a[3] = {41.5, -12.25, 33}, b[3] = {41.5, -12.25, 33};
    double params[3] = {1, 1, 1};
    const double counts[] = {0, 2, 0, 0, 3};
    for (unsigned int m = 0; m <= DELTA_E_CIE2000; ++m) {
        double d = -1;
        EXPECT_EQ(ZYNMMColorTransform::ComputeDeltaE(a, b, static_cast<DELTA_E_METHOD>(m), d, counts[m], params), S_OK);
        EXPECT_NEAR(d, 0.0, 1e-9) << m;
    }
}

// ---------------------------------------------------------------------------
// Creating transforms.

TEST_F(ColorTransformTest, NewTransformHoldsTwoEmptyProfilesAndNoTransform)
{
    TransformPtr t(new ZYNMMColorTransform());
    ASSERT_NE(t->GetInputProfile(), nullptr);
    ASSERT_NE(t->GetOutputProfile(), nullptr);
    EXPECT_FALSE(t->GetInputProfile()->exist());
    EXPECT_FALSE(t->GetOutputProfile()->exist());
    EXPECT_EQ(t->GetInputFormat(), ZYNMM_TYPE_RGB_8);
    EXPECT_EQ(t->GetOutputFormat(), ZYNMM_TYPE_RGB_8);
    EXPECT_EQ(t->GetIntent(), 0);
    EXPECT_FALSE(t->exist());
    EXPECT_EQ(t->getZYNPixelImage(), nullptr);
    ImagePtr image = PatternImage(4, 3, RGB);
    EXPECT_EQ(t->DoTransform(image.get()), E_FAIL);
}

TEST_F(ColorTransformTest, WithoutOutputProfileTheInputIsSRGBAndTheProfileTheTarget)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ProfilePtr wide = Sample("compact-icc-profiles/AdobeCompat-v4.icc");
    TransformPtr t(new ZYNMMColorTransform());
    const unsigned long before = References(wide.get());
    EXPECT_EQ(t->CreateTransform(wide.get(), nullptr, 1), S_OK);
    EXPECT_TRUE(t->exist());
    EXPECT_EQ(t->GetOutputProfile(), wide.get());
    EXPECT_EQ(References(wide.get()), before + 1);
    ASSERT_NE(t->GetInputProfile(), nullptr);
    EXPECT_NE(t->GetInputProfile(), wide.get());
    EXPECT_EQ(t->GetInputProfile()->getProfileColorSpaceSignature(), ZYNcmsSigRgbData);
    EXPECT_EQ(Utf8(t->GetInputProfile()->getProfileName()), Utf8(SRGB()->getProfileName()));
    EXPECT_EQ(t->GetIntent(), 1);

    // The pixels are taken as sRGB.
    ImagePtr image = PatternImage(16, 9, RGB);
    ProfilePtr srgb = SRGB();
    const std::vector<unsigned char> want =
        Expected(H(srgb), TYPE_RGB_8, H(wide), TYPE_RGB_8, 1, Pixels(*image), 16 * 9);
    EXPECT_EQ(t->DoTransform(image.get()), S_OK);
    EXPECT_EQ(Pixels(*image), want);
}

TEST_F(ColorTransformTest, UnsupportedIntentPrintsItsNumberAndHoldsNoTransform)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    // A device-to-Lab table for the perceptual intent only.
    ProfilePtr lut = Sample("little-cms/test3.icc");
    ProfilePtr srgb = SRGB();
    testing::internal::CaptureStdout();
    TransformPtr t(new ZYNMMColorTransform(srgb.get(), lut.get(), 1));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Intent 1 non supporte");
    EXPECT_FALSE(t->exist());
    testing::internal::CaptureStdout();
    EXPECT_EQ(t->CreateTransform(srgb.get(), lut.get(), 1), E_FAIL);
    testing::internal::GetCapturedStdout();

    // The intent it has works, and a later failure drops that transform.
    testing::internal::CaptureStdout();
    EXPECT_EQ(t->CreateTransform(srgb.get(), lut.get(), 0), S_OK);
    EXPECT_TRUE(t->exist());
    EXPECT_EQ(t->CreateTransform(lut.get(), srgb.get(), 2), E_FAIL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Intent 2 non supporte");
    EXPECT_FALSE(t->exist());
}

TEST_F(ColorTransformTest, IntentOutsideTheFourICCIntentsIsRefused)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ProfilePtr srgb = SRGB();
    ProfilePtr wide = Sample("compact-icc-profiles/AdobeCompat-v4.icc");
    for (int intent : {4, 99, -1, 0x7FFFFFFF}) {
        testing::internal::CaptureStdout();
        TransformPtr t(new ZYNMMColorTransform(srgb.get(), wide.get(), intent));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Intent " + std::to_string(intent) + " non supporte");
        EXPECT_FALSE(t->exist()) << intent;
    }
}

TEST_F(ColorTransformTest, PixelFormatsThatDoNotFitTheProfilesGiveNoTransform)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ProfilePtr srgb = SRGB();
    ProfilePtr cmyk = Sample("little-cms/test1.icc");
    TransformPtr t(new ZYNMMColorTransform(srgb.get(), ZYNMM_TYPE_CMYK_8, cmyk.get(), ZYNMM_TYPE_CMYK_8, 0));
    EXPECT_FALSE(t->exist());
    EXPECT_EQ(t->CreateTransform(srgb.get(), ZYNMM_TYPE_RGB_8, cmyk.get(), ZYNMM_TYPE_CMYK_8, 0), S_OK);
    EXPECT_EQ(t->GetOutputFormat(), ZYNMM_TYPE_CMYK_8);
}

TEST_F(ColorTransformTest, MissingOrEmptyProfilesGiveNoTransform)
{
    ProfilePtr srgb = SRGB();
    TransformPtr t(new ZYNMMColorTransform(nullptr, srgb.get(), 0));
    EXPECT_FALSE(t->exist());
    EXPECT_EQ(t->GetInputProfile(), nullptr);
    EXPECT_EQ(t->CreateTransform(nullptr, nullptr, 0), E_FAIL);
    EXPECT_EQ(t->GetOutputProfile(), nullptr);
}

// ---------------------------------------------------------------------------
// Image transforms against cmsDoTransform on the same pixels.

struct ImageCase
{
    const char *name;
    ZYNPixelImageFormat format;
    const char *from; // null: the built-in sRGB profile
    const char *to;
    cmsUInt32Number inFormat;
    cmsUInt32Number outFormat;
    int intent;
    bool imageHasProfile; // the image is labelled `from`, the transform made for it
};

const ImageCase kImageCases[] = {
    {"srgb-to-adobe", RGB, nullptr, "compact-icc-profiles/AdobeCompat-v4.icc", TYPE_RGB_8, TYPE_RGB_8, 0, false},
    {"t61-to-prophoto-relative", RGB, "little-cms/ibm-t61.icc", "compact-icc-profiles/ProPhoto-v4.icc",
     TYPE_RGB_8, TYPE_RGB_8, 1, false},
    {"rec709-to-p3-absolute", RGB, "compact-icc-profiles/Rec709-v4.icc", "compact-icc-profiles/DisplayP3-v4.icc",
     TYPE_RGB_8, TYPE_RGB_8, 3, false},
    {"crayons-to-lut-rgb", RGB, "little-cms/crayons.icc", "little-cms/test4.icc", TYPE_RGB_8, TYPE_RGB_8, 0, false},
    {"labelled-rgba", RGBA, "compact-icc-profiles/sRGB-v4.icc", "compact-icc-profiles/WideGamutCompat-v4.icc",
     TYPE_RGBA_8, TYPE_RGBA_8, 0, true},
    {"labelled-bgr", BGR, "little-cms/ibm-t61.icc", "compact-icc-profiles/Rec2020-v4.icc", TYPE_BGR_8, TYPE_BGR_8,
     1, true},
    {"labelled-bgra", BGRA, "compact-icc-profiles/sRGB-v4.icc", "icc-profiles-free/LStar-RGB.icc", TYPE_BGRA_8,
     TYPE_BGRA_8, 0, true},
    {"grey", L, "icc-profiles-free/Gray.icc", "compact-icc-profiles/sGrey-v4.icc", TYPE_GRAY_8, TYPE_GRAY_8, 0,
     false},
    {"grey-alpha", LA, "compact-icc-profiles/sGrey-v2-magic.icc", "icc-profiles-free/Gray.icc", TYPE_GRAYA_8,
     TYPE_GRAYA_8, 1, false},
    {"cmyk-to-cmyk", RGBA, "little-cms/test1.icc", "little-cms/test2.icc", TYPE_CMYK_8, TYPE_CMYK_8, 0, false},
};

class ImageTransformTest : public ColorTransformTest, public testing::WithParamInterface<ImageCase>
{
};

TEST_P(ImageTransformTest, PixelsMatchLittleCMS)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const ImageCase &c = GetParam();
    ProfilePtr from = c.from ? Sample(c.from) : SRGB();
    ProfilePtr to = Sample(c.to);
    ASSERT_TRUE(from && to);
    const int w = 37, h = 23;
    ImagePtr image = PatternImage(w, h, c.format);
    if (c.imageHasProfile) image->AssignColorProfile(from.get(), 0);
    const std::vector<unsigned char> before = Pixels(*image);
    const std::vector<unsigned char> want =
        Expected(H(from), c.inFormat, H(to), c.outFormat, c.intent, before, static_cast<size_t>(w) * h);
    ASSERT_NE(want, before) << "the case must change pixels to show anything";

    // An image with a profile of its own is converted from it whatever the
    // transform was made for; the stored formats give way to the image's.
    TransformPtr t(c.imageHasProfile
                       ? new ZYNMMColorTransform(nullptr, to.get(), c.intent)
                       : new ZYNMMColorTransform(from.get(), static_cast<int>(c.inFormat), to.get(),
                                                 static_cast<int>(c.outFormat), c.intent));
    ASSERT_EQ(t->DoTransform(image.get()), S_OK);
    EXPECT_TRUE(t->exist());
    EXPECT_EQ(Pixels(*image), want);
    if (c.format == RGBA && c.inFormat == TYPE_RGBA_8) {
        for (size_t i = 3; i < want.size(); i += 4) ASSERT_EQ(want[i], before[i]) << "alpha at " << i;
    }

    // The result image shows the converted pixels of the same buffer.
    ZYNPixelImage *result = t->getZYNPixelImage();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetFormat(), c.format);
    EXPECT_EQ(result->GetPixelsToRead(), image->GetPixelsToRead());
    int rw = 0, rh = 0;
    result->GetSize(rw, rh);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ImageTransformTest, testing::ValuesIn(kImageCases),
                         [](const testing::TestParamInfo<ImageCase> &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

TEST_F(ColorTransformTest, AlphaIsCarriedThroughUnchanged)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ProfilePtr srgb = SRGB();
    ProfilePtr wide = Sample("compact-icc-profiles/ProPhoto-v4.icc");
    ImagePtr image = PatternImage(64, 8, RGBA);
    image->AssignColorProfile(srgb.get(), 0);
    const std::vector<unsigned char> before = Pixels(*image);
    image->ApplyColorProfile(wide.get(), 0);
    const std::vector<unsigned char> after = Pixels(*image);
    ASSERT_NE(after, before);
    for (size_t i = 3; i < before.size(); i += 4) ASSERT_EQ(after[i], before[i]) << "alpha at " << i;
}

TEST_F(ColorTransformTest, ImagesTheTransformCannotWalkAreRefusedUntouched)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ProfilePtr srgb = SRGB();
    ProfilePtr wide = Sample("compact-icc-profiles/AdobeCompat-v4.icc");
    ProfilePtr cmyk = Sample("little-cms/test1.icc");
    struct Case
    {
        const char *name;
        ZYNPixelImageFormat format;
        ZYNMMColorProfile *in;
        int inFormat;
        ZYNMMColorProfile *out;
        int outFormat;
    };
    const Case cases[] = {
        // Fewer bytes per pixel than the input format.
        {"grey-as-rgb", L, srgb.get(), ZYNMM_TYPE_RGB_8, wide.get(), ZYNMM_TYPE_RGB_8},
        {"grey-alpha-as-rgb", LA, srgb.get(), ZYNMM_TYPE_RGB_8, wide.get(), ZYNMM_TYPE_RGB_8},
        // The output would run past the buffer.
        {"rgb-to-cmyk", RGB, srgb.get(), ZYNMM_TYPE_RGB_8, cmyk.get(), ZYNMM_TYPE_CMYK_8},
        // Three-byte pixels walked over four-byte ones.
        {"rgba-as-rgb", RGBA, srgb.get(), ZYNMM_TYPE_RGB_8, wide.get(), ZYNMM_TYPE_RGB_8},
    };
    for (const Case &c : cases) {
        TransformPtr t(new ZYNMMColorTransform(c.in, c.inFormat, c.out, c.outFormat, 0));
        ASSERT_TRUE(t->exist()) << c.name;
        ImagePtr image = PatternImage(5, 4, c.format);
        const std::vector<unsigned char> before = Pixels(*image);
        EXPECT_EQ(t->DoTransform(image.get()), E_FAIL) << c.name;
        EXPECT_EQ(Pixels(*image), before) << c.name;
        EXPECT_EQ(t->getZYNPixelImage(), nullptr) << c.name;
    }

    TransformPtr t(new ZYNMMColorTransform(srgb.get(), wide.get(), 0));
    EXPECT_EQ(t->DoTransform(static_cast<ZYNPixelImage *>(nullptr)), E_FAIL);
    for (ZYNPixelImageFormat f : {BILEVEL, RGB_f, RGBA_f, L_f, RGB_S3TC_DXT1, RGBA_S3TC_DXT5}) {
        ImagePtr image(new ZYNPixelImage(8, 8, f));
        EXPECT_EQ(t->DoTransform(image.get()), E_FAIL) << f;
    }
    ImagePtr locked = PatternImage(5, 4, RGB);
    const std::vector<unsigned char> before = Pixels(*locked);
    locked->LockAsReadOnly();
    ZYNPixelImage::GetLastError(); // whatever making the images left
    EXPECT_EQ(t->DoTransform(locked.get()), E_FAIL);
    EXPECT_EQ(Pixels(*locked), before);
    const ZYNUnicodeString *message = ZYNPixelImage::GetLastError();
    EXPECT_EQ(message ? Utf8(*message) : std::string(), "") << "no error key is reported";
}

TEST_F(ColorTransformTest, ResultImageKeepsTheConvertedPixelsAliveAndIsReplaced)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ProfilePtr srgb = SRGB();
    ProfilePtr wide = Sample("compact-icc-profiles/AdobeCompat-v4.icc");
    TransformPtr t(new ZYNMMColorTransform(srgb.get(), wide.get(), 0));
    ZYNPixelImage *image = PatternImage(9, 7, RGB).release();
    const std::vector<unsigned char> want =
        Expected(H(srgb), TYPE_RGB_8, H(wide), TYPE_RGB_8, 0, Pixels(*image), 9 * 7);
    ASSERT_EQ(t->DoTransform(image), S_OK);
    // The caller's reference goes; the result image still shows the pixels.
    image->Release();
    ASSERT_NE(t->getZYNPixelImage(), nullptr);
    EXPECT_EQ(Pixels(*t->getZYNPixelImage()), want);

    // The converted pixels are labelled with the output profile, so that a
    // file written from them embeds it.
    ProfilePtr labelled(t->getZYNPixelImage()->GetColorProfile());
    EXPECT_EQ(labelled.get(), wide.get());

    // Converting the result image itself replaces it safely; its pixels are
    // taken as what they now are, in the output profile.
    ASSERT_EQ(t->DoTransform(t->getZYNPixelImage()), S_OK);
    ASSERT_NE(t->getZYNPixelImage(), nullptr);
    EXPECT_EQ(Pixels(*t->getZYNPixelImage()),
              Expected(H(wide), TYPE_RGB_8, H(wide), TYPE_RGB_8, 0, want, 9 * 7));

    // A failed call keeps the last result but does not report success.
    ImagePtr grey = PatternImage(3, 3, L);
    EXPECT_EQ(t->DoTransform(grey.get()), E_FAIL);
    EXPECT_NE(t->getZYNPixelImage(), nullptr);
}

TEST_F(ColorTransformTest, TransformFromAFileThatCannotBeReadFails)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ProfilePtr srgb = SRGB();
    ProfilePtr wide = Sample("compact-icc-profiles/AdobeCompat-v4.icc");
    TransformPtr t(new ZYNMMColorTransform(srgb.get(), wide.get(), 0));
    TempFolder folder;
    const std::string missing = folder.Path() + "/missing.png";
    EXPECT_EQ(t->DoTransform(ZYNUnicodeString(missing.c_str())), E_FAIL);
    // A profile is no picture.
    EXPECT_EQ(t->DoTransform(ZYNUnicodeString(SamplePath("icc-profiles-free/sRGB.icc").c_str())), E_FAIL);
    EXPECT_EQ(t->getZYNPixelImage(), nullptr);
    ZYNPixelImage::GetLastError(); // the reader's error is not this test's concern
}

// The file road reads through the raster administrator: with the
// open-library engine built, a real PNG is converted like the same pixels in
// memory.
TEST_F(ColorTransformTest, TransformFromAFileConvertsWhatTheAdministratorReads)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    if (!ZYNThrLibraryManager::GetFunctionAddress("ZYNMMRasterEngineOpenAPI", "GetEngineOpenAPI"))
        GTEST_SKIP() << "the open-library engine is not built";
    const std::string png = std::string(ZYN_SHARED_TESTDATA) + "/png/pngsuite/basn2c08.png";
    ZYNMMRasterAdministrator *admin = ZYNMMRasterAdministrator::GetInstance();
    ASSERT_NE(admin, nullptr);
    ZYNPixelImage *raw = nullptr;
    if (FAILED(admin->Read(ZYNUnicodeString(png.c_str()), raw, 0, 0)) || !raw)
        GTEST_SKIP() << "sample not readable here: " << png;
    ImagePtr read(raw);
    ASSERT_EQ(read->GetFormat(), RGB);
    int width = 0, height = 0;
    read->GetSize(width, height);
    ProfilePtr srgb = SRGB();
    ProfilePtr wide = Sample("compact-icc-profiles/AdobeCompat-v4.icc");
    TransformPtr t(new ZYNMMColorTransform(srgb.get(), wide.get(), 0));
    ASSERT_TRUE(t->exist());
    const std::vector<unsigned char> want =
        Expected(H(srgb), TYPE_RGB_8, H(wide), TYPE_RGB_8, 0, Pixels(*read), static_cast<size_t>(width) * height);

    ASSERT_EQ(t->DoTransform(ZYNUnicodeString(png.c_str())), S_OK);
    ZYNPixelImage *result = t->getZYNPixelImage();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(Pixels(*result), want);
    ZYNMMRasterAdministrator::DestroyInstance();
}

// ---------------------------------------------------------------------------
// ApplyColorProfile and AssignColorProfile.

TEST_F(ColorTransformTest, ApplyWithoutCurrentProfileOnlyAssigns)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ProfilePtr wide = Sample("compact-icc-profiles/AdobeCompat-v4.icc");
    ImagePtr image = PatternImage(6, 5, RGB);
    ASSERT_EQ(image->GetColorProfile(), nullptr);
    const std::vector<unsigned char> before = Pixels(*image);
    image->ApplyColorProfile(wide.get(), 0);
    EXPECT_EQ(Pixels(*image), before);
    ProfilePtr now(image->GetColorProfile());
    EXPECT_EQ(now.get(), wide.get());
}

TEST_F(ColorTransformTest, ApplyNullWithoutCurrentProfileGivesTheWorkingSRGB)
{
    ImagePtr image = PatternImage(6, 5, RGB);
    const std::vector<unsigned char> before = Pixels(*image);
    image->ApplyColorProfile(nullptr, 0);
    EXPECT_EQ(Pixels(*image), before);
    ProfilePtr now(image->GetColorProfile());
    ASSERT_TRUE(now);
    EXPECT_EQ(now->getProfileColorSpaceSignature(), ZYNcmsSigRgbData);
}

TEST_F(ColorTransformTest, ApplyConvertsFromTheCurrentProfileAndAssigns)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ProfilePtr current = Sample("little-cms/ibm-t61.icc");
    ProfilePtr target = Sample("compact-icc-profiles/ProPhoto-v4.icc");
    ImagePtr image = PatternImage(31, 17, RGB);
    image->AssignColorProfile(current.get(), 0);
    const std::vector<unsigned char> want =
        Expected(H(current), TYPE_RGB_8, H(target), TYPE_RGB_8, 1, Pixels(*image), 31 * 17);
    image->ApplyColorProfile(target.get(), 1);
    EXPECT_EQ(Pixels(*image), want);
    ProfilePtr now(image->GetColorProfile());
    EXPECT_EQ(now.get(), target.get());
}

TEST_F(ColorTransformTest, ApplyNullConvertsIntoSRGB)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ProfilePtr current = SRGB();
    ImagePtr image = PatternImage(16, 16, RGB);
    image->AssignColorProfile(current.get(), 0);
    const std::vector<unsigned char> want =
        Expected(H(current), TYPE_RGB_8, H(current), TYPE_RGB_8, 0, Pixels(*image), 16 * 16);
    image->ApplyColorProfile(nullptr, 0);
    EXPECT_EQ(Pixels(*image), want);
    ProfilePtr now(image->GetColorProfile());
    ASSERT_TRUE(now);
    EXPECT_EQ(Utf8(now->getProfileName()), Utf8(current->getProfileName()));

    // From a wide profile into sRGB, the pixels really change.
    ProfilePtr wide = Sample("compact-icc-profiles/WideGamutCompat-v4.icc");
    image->AssignColorProfile(wide.get(), 0);
    const std::vector<unsigned char> before = Pixels(*image);
    const std::vector<unsigned char> intoSRGB =
        Expected(H(wide), TYPE_RGB_8, H(current), TYPE_RGB_8, 0, before, 16 * 16);
    ASSERT_NE(intoSRGB, before);
    image->ApplyColorProfile(nullptr, 0);
    EXPECT_EQ(Pixels(*image), intoSRGB);
}

TEST_F(ColorTransformTest, ApplyThatCannotConvertStillAssigns)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ProfilePtr grey = Sample("icc-profiles-free/Gray.icc");
    ProfilePtr wide = Sample("compact-icc-profiles/AdobeCompat-v4.icc");
    ImagePtr image = PatternImage(4, 4, RGB);
    image->AssignColorProfile(grey.get(), 0);
    const std::vector<unsigned char> before = Pixels(*image);
    image->ApplyColorProfile(wide.get(), 0);
    EXPECT_EQ(Pixels(*image), before);
    ProfilePtr now(image->GetColorProfile());
    EXPECT_EQ(now.get(), wide.get());
}

TEST_F(ColorTransformTest, AssignRelabelsWithoutConverting)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ProfilePtr wide = Sample("compact-icc-profiles/AdobeCompat-v4.icc");
    ProfilePtr other = Sample("compact-icc-profiles/Rec2020-v4.icc");
    ImagePtr image = PatternImage(6, 5, RGBA);
    const std::vector<unsigned char> before = Pixels(*image);
    image->AssignColorProfile(wide.get(), 12345);
    image->AssignColorProfile(other.get(), 0);
    EXPECT_EQ(Pixels(*image), before);
    ProfilePtr now(image->GetColorProfile());
    EXPECT_EQ(now.get(), other.get());
}

// ---------------------------------------------------------------------------
// Single pixels to and from Lab.

TEST_F(ColorTransformTest, D50WhiteInXYZIsLabWhite)
{
    const double xyz[3] = {0.9642, 1.0, 0.8249};
    unsigned char pixel[sizeof xyz];
    std::memcpy(pixel, xyz, sizeof xyz);
    double lab[3] = {-1, -1, -1};
    ASSERT_EQ(ZYNMMColorTransformTest::ToLab(10, nullptr, pixel, lab), S_OK);
    EXPECT_NEAR(lab[0], 100.0, 1e-3);
    EXPECT_NEAR(lab[1], 0.0, 1e-2);
    EXPECT_NEAR(lab[2], 0.0, 1e-2);

    const double grey[3] = {50, 0, 0};
    unsigned char back[sizeof xyz] = {};
    ASSERT_EQ(ZYNMMColorTransformTest::FromLab(grey, 10, nullptr, back), S_OK);
    double out[3];
    std::memcpy(out, back, sizeof out);
    cmsCIEXYZ want;
    const cmsCIELab in = {50, 0, 0};
    cmsLab2XYZ(nullptr, &want, &in);
    EXPECT_DOUBLE_EQ(out[0], want.X);
    EXPECT_DOUBLE_EQ(out[1], want.Y);
    EXPECT_DOUBLE_EQ(out[2], want.Z);
}

struct PixelRoute
{
    const char *name;
    int code;
    const char *profile; // null: built-in sRGB
    cmsUInt32Number layout; // 0: nothing is converted
};

const PixelRoute kPixelRoutes[] = {
    {"rgb-code-0", 0, nullptr, TYPE_RGB_8},
    {"rgba-code-1", 1, "compact-icc-profiles/AdobeCompat-v4.icc", TYPE_RGBA_8},
    {"rgb-code-15", 15, nullptr, 0},
    {"rgb-code-7", 7, "little-cms/ibm-t61.icc", 0},
    {"cmyk-code-15", 15, "little-cms/test1.icc", TYPE_CMYK_8},
    {"cmyk-code-0", 0, "little-cms/test2.icc", TYPE_CMYK_8},
    {"grey-code-0", 0, "icc-profiles-free/Gray.icc", 0},
};

TEST_F(ColorTransformTest, SinglePixelRoutesMatchLittleCMS)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    for (const PixelRoute &r : kPixelRoutes) {
        SCOPED_TRACE(r.name);
        ProfilePtr p = r.profile ? Sample(r.profile) : SRGB();
        ASSERT_TRUE(p);
        unsigned char pixel[4] = {200, 40, 90, 77};
        double lab[3] = {-7, -7, -7};
        ASSERT_EQ(ZYNMMColorTransformTest::ToLab(r.code, p.get(), pixel, lab), S_OK);
        double labBack[3] = {55, 20, -30};
        unsigned char out[4] = {1, 2, 3, 4};
        ASSERT_EQ(ZYNMMColorTransformTest::FromLab(labBack, r.code, p.get(), out), S_OK);
        if (r.layout == 0) {
            EXPECT_EQ(lab[0], -7);
            EXPECT_EQ(lab[1], -7);
            EXPECT_EQ(lab[2], -7);
            EXPECT_EQ(out[0], 1);
            EXPECT_EQ(out[3], 4);
            continue;
        }
        cmsHPROFILE labProfile = cmsCreateLab4Profile(nullptr);
        cmsHTRANSFORM to = cmsCreateTransform(H(p), r.layout, labProfile, TYPE_Lab_DBL, 0,
                                              cmsFLAGS_BLACKPOINTCOMPENSATION);
        cmsHTRANSFORM from = cmsCreateTransform(labProfile, TYPE_Lab_DBL, H(p), r.layout, 0,
                                                cmsFLAGS_BLACKPOINTCOMPENSATION);
        ASSERT_TRUE(to && from);
        unsigned char in[4] = {200, 40, 90, 77};
        double wantLab[3];
        cmsDoTransform(to, in, wantLab, 1);
        unsigned char wantOut[4] = {1, 2, 3, 4};
        cmsDoTransform(from, labBack, wantOut, 1);
        cmsDeleteTransform(to);
        cmsDeleteTransform(from);
        cmsCloseProfile(labProfile);
        EXPECT_DOUBLE_EQ(lab[0], wantLab[0]);
        EXPECT_DOUBLE_EQ(lab[1], wantLab[1]);
        EXPECT_DOUBLE_EQ(lab[2], wantLab[2]);
        EXPECT_EQ(out[0], wantOut[0]);
        EXPECT_EQ(out[1], wantOut[1]);
        EXPECT_EQ(out[2], wantOut[2]);
        // CMYK writes four bytes; RGB three; RGBA keeps its fourth.
        EXPECT_EQ(out[3], r.layout == TYPE_CMYK_8 ? wantOut[3] : 4);
    }
}

TEST_F(ColorTransformTest, SinglePixelWithAProfileThatCannotServePerceptualFails)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    // A CMYK-to-Lab table that only reads device colours.
    ProfilePtr inputOnly = Sample("compact-icc-profiles/CGATS001Compat-v2-micro.icc");
    unsigned char pixel[4] = {10, 20, 30, 40};
    double lab[3] = {50, 10, 10};
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZYNMMColorTransformTest::FromLab(lab, 15, inputOnly.get(), pixel), E_FAIL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Intent not supported");
    EXPECT_EQ(pixel[0], 10);
    EXPECT_EQ(pixel[3], 40);
    // Reading it works.
    EXPECT_EQ(ZYNMMColorTransformTest::ToLab(15, inputOnly.get(), pixel, lab), S_OK);
    EXPECT_GE(lab[0], 0.0);
    EXPECT_LE(lab[0], 100.0);
}

TEST_F(ColorTransformTest, SinglePixelThroughAColourSpace)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    unsigned char pixel[4] = {200, 40, 90, 77};
    double lab[3] = {-7, -7, -7};
    EXPECT_EQ(ZYNMMColorTransform::DoTransformToLab(nullptr, pixel, lab), E_FAIL);
    EXPECT_EQ(ZYNMMColorTransform::DoTransformFromLab(lab, nullptr, pixel), E_FAIL);

    // Colour spaces made here rather than taken from the pool: a pooled one
    // goes back with its profile and would hand it to the next image made.
    // No profile: nothing to convert with.
    SpacePtr none(new ZYNMMPIColorSpace());
    ASSERT_EQ(ProfilePtr(none->GetColorProfile()), nullptr);
    EXPECT_EQ(ZYNMMColorTransform::DoTransformToLab(none.get(), pixel, lab), E_FAIL);
    EXPECT_EQ(ZYNMMColorTransform::DoTransformFromLab(lab, none.get(), pixel), E_FAIL);
    EXPECT_EQ(ZYNMMColorTransform::DoTransformToLab(none.get(), nullptr, lab), E_FAIL);

    // The library's colour spaces keep layout code 15: an RGB profile
    // converts nothing, a CMYK profile its first four bytes.
    ProfilePtr srgb = SRGB();
    SpacePtr rgbSpace(new ZYNMMPIColorSpace());
    rgbSpace->SetColorProfile(srgb.get());
    EXPECT_EQ(ZYNMMColorTransform::DoTransformToLab(rgbSpace.get(), pixel, lab), S_OK);
    EXPECT_EQ(lab[0], -7);

    ProfilePtr cmyk = Sample("little-cms/test1.icc");
    SpacePtr cmykSpace(new ZYNMMPIColorSpace());
    cmykSpace->SetColorProfile(cmyk.get());
    ASSERT_EQ(cmykSpace->GetPixelLayout(), 15);
    EXPECT_EQ(ZYNMMColorTransform::DoTransformToLab(cmykSpace.get(), pixel, lab), S_OK);
    double want[3];
    ASSERT_EQ(ZYNMMColorTransformTest::ToLab(15, cmyk.get(), pixel, want), S_OK);
    EXPECT_DOUBLE_EQ(lab[0], want[0]);
    EXPECT_DOUBLE_EQ(lab[1], want[1]);
    EXPECT_DOUBLE_EQ(lab[2], want[2]);
    EXPECT_NE(lab[0], -7);

    // Lab back into CMYK and again to Lab lands near where it started.
    double target[3] = {60, 10, -20};
    unsigned char ink[4] = {};
    ASSERT_EQ(ZYNMMColorTransform::DoTransformFromLab(target, cmykSpace.get(), ink), S_OK);
    double again[3];
    ASSERT_EQ(ZYNMMColorTransform::DoTransformToLab(cmykSpace.get(), ink, again), S_OK);
    double d = 0;
    ZYNMMColorTransform::ComputeDeltaE(target, again, DELTA_E_CIE76, d, 0, nullptr);
    EXPECT_LT(d, 5.0);
    EXPECT_EQ(References(cmyk.get()), 2u) << "the conversions give their profile references back";
}

// ---------------------------------------------------------------------------
// Copies and assignment.

TEST_F(ColorTransformTest, CopiesShareTheTransformAndHoldTheirOwnReferences)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ProfilePtr srgb = SRGB();
    ProfilePtr wide = Sample("compact-icc-profiles/AdobeCompat-v4.icc");
    const unsigned long srgbRefs = References(srgb.get());
    const unsigned long wideRefs = References(wide.get());
    ImagePtr sample = PatternImage(13, 11, RGB);
    const std::vector<unsigned char> want =
        Expected(H(srgb), TYPE_RGB_8, H(wide), TYPE_RGB_8, 0, Pixels(*sample), 13 * 11);

    ZYNMMColorTransform *original = new ZYNMMColorTransform(srgb.get(), wide.get(), 0);
    ASSERT_EQ(original->DoTransform(sample.get()), S_OK);
    const long long blocksWithOne = ZYNMMColorProfileContext::GetLiveBlocks();

    ZYNMMColorTransform *copy = new ZYNMMColorTransform(*original);
    ZYNMMColorTransform *assigned = new ZYNMMColorTransform();
    *assigned = *original;
    // Sharing the LittleCMS transform costs LittleCMS nothing; the empty
    // profiles the assigned object started with are gone.
    EXPECT_EQ(ZYNMMColorProfileContext::GetLiveBlocks(), blocksWithOne);
    EXPECT_EQ(References(srgb.get()), srgbRefs + 3);
    // Three transforms, and the converted image and its result image, which
    // are labelled with the output profile.
    EXPECT_EQ(References(wide.get()), wideRefs + 5);
    EXPECT_TRUE(copy->exist());
    EXPECT_TRUE(assigned->exist());
    EXPECT_EQ(copy->getZYNPixelImage(), original->getZYNPixelImage());
    EXPECT_EQ(assigned->GetIntent(), 0);
    EXPECT_EQ(assigned->GetOutputProfile(), wide.get());

    // Self-assignment changes nothing.
    *assigned = *assigned;
    EXPECT_TRUE(assigned->exist());
    EXPECT_EQ(References(wide.get()), wideRefs + 5);

    // The original goes; the copies still convert with the shared transform.
    original->Release();
    ImagePtr a = PatternImage(13, 11, RGB);
    ImagePtr b = PatternImage(13, 11, RGB);
    ASSERT_EQ(copy->DoTransform(a.get()), S_OK);
    copy->Release();
    ASSERT_EQ(assigned->DoTransform(b.get()), S_OK);
    EXPECT_EQ(Pixels(*a), want);
    EXPECT_EQ(Pixels(*b), want);

    // Re-creating the transform of one holder leaves the other's alone.
    ZYNMMColorTransform *second = new ZYNMMColorTransform(*assigned);
    EXPECT_EQ(assigned->CreateTransform(wide.get(), srgb.get(), 0), S_OK);
    ImagePtr c = PatternImage(13, 11, RGB);
    ASSERT_EQ(second->DoTransform(c.get()), S_OK);
    EXPECT_EQ(Pixels(*c), want);
    second->Release();
    assigned->Release();

    EXPECT_EQ(References(srgb.get()), srgbRefs);
    // The four converted images are labelled with the output profile until they go.
    EXPECT_EQ(References(wide.get()), wideRefs + 4);
    sample.reset();
    a.reset();
    b.reset();
    c.reset();
    EXPECT_EQ(References(wide.get()), wideRefs);
    // The fixture checks that every LittleCMS block came back.
}

TEST_F(ColorTransformTest, AssigningOverAHeldTransformGivesTheOldOneBack)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ProfilePtr srgb = SRGB();
    ProfilePtr wide = Sample("compact-icc-profiles/AdobeCompat-v4.icc");
    ProfilePtr t61 = Sample("little-cms/ibm-t61.icc");
    TransformPtr first(new ZYNMMColorTransform(srgb.get(), wide.get(), 0));
    TransformPtr second(new ZYNMMColorTransform(t61.get(), srgb.get(), 1));
    const unsigned long t61Refs = References(t61.get());
    *second = *first;
    EXPECT_EQ(References(t61.get()), t61Refs - 1);
    EXPECT_EQ(second->GetInputProfile(), srgb.get());
    EXPECT_EQ(second->GetIntent(), 0);
    EXPECT_TRUE(second->exist());
}
} // namespace
