// The writable-layout rule: what each format stores of each layout, and the
// copies images are written through (float images rounded by
// clamp-and-round, blue-first images reaching grey with alpha).
#include "engine/ZYNWritableLayout.h"
#include "ImageFileIO/FileIOTestSupport.h"

#include <cmath>
#include <limits>

using namespace fileio;

TEST(WritableLayout, WhatEachFormatStores)
{
    struct Case
    {
        ZYNPixelImageFormat layout;
        ZYNMMImageFormat format;
        ZYNPixelImageFormat stored;
    };
    const Case cases[] = {
        // Grey with alpha: as such where the format has it, as colour with
        // alpha where it has only that, as grey where it has no alpha.
        {LA, MMIF_PNG, LA},
        {LA, MMIF_TIFF, LA},
        {LA, MMIF_SGI, LA},
        {LA, MMIF_BMP, RGBA},
        {LA, MMIF_GIF, RGBA},
        {LA, MMIF_TGA, RGBA},
        {LA, MMIF_PSD, RGBA},
        {LA, MMIF_JPEG, L},
        {LA, MMIF_IFF, L},
        // Colour with alpha.
        {RGBA, MMIF_BMP, RGBA},
        {BGRA, MMIF_BMP, BGRA},
        {RGBA, MMIF_PNG, RGBA},
        {RGBA, MMIF_JPEG, RGB},
        {BGRA, MMIF_JPEG, BGR},
        {RGBA, MMIF_IFF, RGB},
        {RGBA, MMIF_XWD, RGB},
        {RGBA, MMIF_XPM, L},
        {BGR, MMIF_TIFF, BGR},
        // Black and white.
        {BILEVEL, MMIF_PNG, BILEVEL},
        {BILEVEL, MMIF_JPEG, L},
        {BILEVEL, MMIF_TGA, L},
        {RGB, MMIF_CALS, BILEVEL},
        {RGBA, MMIF_IOCA, BILEVEL},
        // Floats round to bytes, except for Radiance HDR.
        {RGB_f, MMIF_PNG, RGB},
        {RGBA_f, MMIF_TIFF, RGBA},
        {RGBA_f, MMIF_JPEG, RGB},
        {L_f, MMIF_BMP, L},
        {RGBA_f, MMIF_HDR, RGBA_f},
        {L, MMIF_HDR, L},
        {BILEVEL, MMIF_HDR, L},
        // S3TC images are written decoded.
        {RGB_S3TC_DXT1, MMIF_PNG, RGB},
        {RGBA_S3TC_DXT5, MMIF_BMP, RGBA},
        {RGBA_S3TC_DXT3, MMIF_JPEG, RGB},
        // Nothing to write.
        {BADFORMAT, MMIF_PNG, BADFORMAT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(_GetFormat(c.layout)) + " to format " + std::to_string(c.format));
        EXPECT_EQ(ZYNWritableLayout::For(c.layout, c.format), c.stored);
        // The rule is settled once applied: a writer that applies it again
        // to the copy makes no second copy.
        if (c.stored != BADFORMAT) EXPECT_EQ(ZYNWritableLayout::For(c.stored, c.format), c.stored);
    }
    EXPECT_TRUE(ZYNWritableLayout::HoldsAlpha(MMIF_GIF));
    EXPECT_FALSE(ZYNWritableLayout::HoldsAlpha(MMIF_JPEG));
}

TEST(WritableLayout, TheBridgeAndTheGreyWritersGetWhatTheyTake)
{
    const struct
    {
        ZYNPixelImageFormat layout;
        ZYNMMImageFormat format;
        ZYNPixelImageFormat bridge, grey;
    } cases[] = {
        {LA, MMIF_PNG, RGBA, LA},    {RGBA, MMIF_TIFF, RGBA, LA}, {BGR, MMIF_BMP, RGB, L},
        {BGRA, MMIF_JPEG, RGB, L},   {RGB_f, MMIF_PNG, RGB, L},   {BILEVEL, MMIF_TIFF, BILEVEL, L},
        {LA, MMIF_JPEG, L, L},       {L, MMIF_GIF, L, L},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(_GetFormat(c.layout)) + " to format " + std::to_string(c.format));
        EXPECT_EQ(ZYNWritableLayout::ForBridge(c.layout, c.format), c.bridge);
        EXPECT_EQ(ZYNWritableLayout::Grey(c.layout, c.format), c.grey);
    }
}

// Each value clamped to [0, 1], then round(v x 255); NaN counts as 0.
TEST(WritableLayout, FloatImagesAreRoundedByClampAndRound)
{
    const float values[] = {-0.5f, 0.0f, 0.1f, 0.5f, 127.4f / 255.0f, 1.0f, 3.0f,
                            std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    const unsigned char expected[] = {0, 0, 26, 128, 127, 255, 255, 0, 255};
    constexpr int n = sizeof(values) / sizeof(values[0]);
    static_assert(n % 3 == 0, "whole RGB pixels");
    ZYNImagePtr image(new ZYNPixelImage(n / 3, 1, RGB_f));
    float *pixels = ZYNPixelImageAccess::FloatPixels(*image);
    ASSERT_NE(pixels, nullptr);
    std::copy(values, values + n, pixels);
    image->SetXPixelSize(0.1f);
    image->SetYPixelSize(0.2f);

    ZYNImagePtr rgb(ZYNWritableLayout::Convert(*image, RGB));
    ASSERT_NE(rgb, nullptr);
    ASSERT_EQ(LayoutOf(rgb.get()), RGB);
    EXPECT_EQ(0, std::memcmp(rgb->GetPixelsToRead(), expected, n));
    EXPECT_FLOAT_EQ(rgb->GetXPixelSize(), 0.1f);
    EXPECT_FLOAT_EQ(rgb->GetYPixelSize(), 0.2f);
    EXPECT_EQ(LayoutOf(image.get()), RGB_f); // the caller's image is left alone

    // On to another layout in the same step: alpha 255 is added.
    ZYNImagePtr rgba(ZYNWritableLayout::Convert(*image, RGBA));
    ASSERT_NE(rgba, nullptr);
    const unsigned char *p = rgba->GetPixelsToRead();
    for (int i = 0; i < n / 3; ++i) {
        EXPECT_EQ(0, std::memcmp(p + 4 * i, expected + 3 * i, 3));
        EXPECT_EQ(p[4 * i + 3], 255);
    }

    // Grey and colour with alpha keep their alpha values.
    ZYNImagePtr la(new ZYNPixelImage(1, 1, RGBA_f));
    float *v = ZYNPixelImageAccess::FloatPixels(*la);
    v[0] = v[1] = v[2] = 0.25f;
    v[3] = 0.75f;
    ZYNImagePtr grey(ZYNWritableLayout::Convert(*la, LA));
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(grey->GetPixelsToRead()[0], 64);
    EXPECT_EQ(grey->GetPixelsToRead()[1], 191);
}

TEST(WritableLayout, ConvertedCopiesReachEveryByteLayout)
{
    // Blue-first images have no kernel to grey with alpha: the copy goes
    // through RGBA and keeps the alpha.
    ZYNImagePtr bgra(new ZYNPixelImage(1, 1, BGRA));
    unsigned char *p = bgra->GetPixelsToModify();
    p[0] = 30, p[1] = 20, p[2] = 10, p[3] = 40; // B, G, R, A
    ZYNImagePtr la(ZYNWritableLayout::Convert(*bgra, LA));
    ASSERT_NE(la, nullptr);
    ASSERT_EQ(LayoutOf(la.get()), LA);
    EXPECT_EQ(la->GetPixelsToRead()[0], (3 * 10 + 6 * 20 + 30) / 10);
    EXPECT_EQ(la->GetPixelsToRead()[1], 40);

    for (ZYNPixelImageFormat target : {L, LA, RGB, RGBA, BGR, BGRA, BILEVEL}) {
        SCOPED_TRACE(_GetFormat(target));
        for (ZYNPixelImageFormat source : {L, LA, RGB, RGBA, BGR, BGRA, BILEVEL, RGB_f, RGBA_f, L_f}) {
            SCOPED_TRACE(_GetFormat(source));
            ZYNImagePtr image = MakeImage(5, 3, source);
            const ZYNWritableImage writable(image.get(), target);
            ASSERT_NE(writable.Get(), nullptr);
            EXPECT_EQ(LayoutOf(writable.Get()), target);
            // An image already in the layout is written as it is.
            if (source == target) EXPECT_EQ(writable.Get(), image.get());
        }
    }
    ZYNImagePtr invalid(new ZYNPixelImage());
    EXPECT_EQ(ZYNWritableLayout::Convert(*invalid, RGB), nullptr);
    const ZYNWritableImage none(invalid.get(), RGB);
    EXPECT_EQ(none.Get(), nullptr);
}
