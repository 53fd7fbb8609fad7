// Format conversion of the pixel image: every cell of the conversion matrix
// on chosen pixels (through ChangeFormat and Duplicate, with the trace line
// of each kernel), the refused cells and formats, the float to byte
// rounding, conversions to and from BILEVEL through the bilevel coder, the
// unpacked bilevel rows, the secondary layouts and their cache.  Expected
// bytes are worked out by hand from the luminance (3 R + 6 G + B) / 10.
#include "PixelImageModel/PixelImageTestSupport.h"
#include "ZYNPixelBufferTrace.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"

#include "CCITT.h"
#include "ZYNMMImageMetadata.h"
#include "ZYNMMPIPixelColorSpec.h"
#include "ZYNMMPISpec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Access = ZYNPixelImageAccess;
using Bytes = std::vector<unsigned char>;

// An image of `format` adopting a copy of `pixels` (array new).
ZYNImagePtr MakeImage(int width, int height, ZYNPixelImageFormat format, const Bytes &pixels)
{
    unsigned char *buffer = new unsigned char[pixels.size()];
    std::memcpy(buffer, pixels.data(), pixels.size());
    return ZYNImagePtr(new ZYNPixelImage(width, height, format, buffer, DEALLOCATE_WITH_DELETE));
}

// A BILEVEL image coded from packed rows (1 = black).
ZYNImagePtr MakeBiLevel(int width, int height, const Bytes &packed)
{
    return MakeImage(width, height, BILEVEL, packed);
}

Bytes PixelsOf(const ZYNPixelImage &image, size_t count)
{
    const unsigned char *p = image.GetPixelsToRead();
    return p ? Bytes(p, p + count) : Bytes();
}

Bytes PixelsOf(const ZYNPixelImage &image)
{
    int width, height;
    image.GetSize(width, height);
    return PixelsOf(image, static_cast<size_t>(width) * height * image.GetBytesPerPixel());
}

// The image's rows unpacked to bits (the caller's buffer is released here).
Bytes Unpacked(const ZYNPixelImage &image, int alignRows, PhotometricInterpretation sense, size_t count)
{
    unsigned char *bits = image.CreateUncompressedBitmap(alignRows, sense);
    if (!bits) return Bytes();
    Bytes result(bits, bits + count);
    delete[] bits;
    return result;
}

// What the buffer trace channel receives while `action` runs with the
// channel switched on.
template <class Action>
std::string Traced(Action action)
{
    ZYNTrace *channel = ZYNPixelBufferTraces();
    const bool wasActive = channel && channel->IsActive();
    if (channel) channel->SetActive(true);
    ::testing::internal::CaptureStderr();
    action();
    const std::string written = ::testing::internal::GetCapturedStderr();
    if (channel) channel->SetActive(wasActive);
    return written;
}

bool CompressionSwitchedOn() { return std::getenv("ZYNVizUseDXTCCompression") != nullptr; }

class ConversionTest : public ::testing::Test
{
protected:
    void SetUp() override { TakeLastError(); }
};

// ---------------------------------------------------------------------------
// The conversion matrix between byte layouts.
//
// Source pixels, four per layout:
//   L     0, 127, 255, 18
//   LA    (0, 1), (127, 2), (255, 3), (18, 40)
//   RGB   red, green, blue, (10, 20, 30)
//   RGBA  red, green, blue, (10, 20, 30), alphas 1, 2, 3, 40
//   BGR   the same colours as RGB, bytes in reverse order
//   BGRA  the same colours and alphas as RGBA, colour bytes reversed
// Luminance: red (765) 76, green (1530) 153, blue (255) 25,
// (10, 20, 30): (30 + 120 + 30) / 10 = 18.

const Bytes kL = {0, 127, 255, 18};
const Bytes kLA = {0, 1, 127, 2, 255, 3, 18, 40};
const Bytes kRGB = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
const Bytes kRGBA = {255, 0, 0, 1, 0, 255, 0, 2, 0, 0, 255, 3, 10, 20, 30, 40};
const Bytes kBGR = {0, 0, 255, 0, 255, 0, 255, 0, 0, 30, 20, 10};
const Bytes kBGRA = {0, 0, 255, 1, 0, 255, 0, 2, 255, 0, 0, 3, 30, 20, 10, 40};

const Bytes kLumaOfColours = {76, 153, 25, 18};
const Bytes kGreyAsColour = {0, 0, 0, 127, 127, 127, 255, 255, 255, 18, 18, 18};
const Bytes kGreyAsColourOpaque = {0, 0, 0, 255, 127, 127, 127, 255, 255, 255, 255, 255, 18, 18, 18, 255};
const Bytes kGreyAsColourAlpha = {0, 0, 0, 1, 127, 127, 127, 2, 255, 255, 255, 3, 18, 18, 18, 40};
const Bytes kRGBOpaque = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255};
const Bytes kBGROpaque = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 30, 20, 10, 255};

struct CellCase
{
    ZYNPixelImageFormat from, to;
    Bytes source, expected;
    const char *trace; // the kernel's message, or null when it writes no line
    const char *traceName;
};

const char *const kPrefix = "##PixelBuffer:   New conversion ";

const CellCase kCells[] = {
    {L, LA, kL, {0, 255, 127, 255, 255, 255, 18, 255}, "L->LA ", "LA"},
    {L, RGB, kL, kGreyAsColour, "L->RGB ", "RGB"},
    {L, RGBA, kL, kGreyAsColourOpaque, "L->RGBA ", "RGBA"},
    {L, BGR, kL, kGreyAsColour, "L->RGB ", "RGB"},
    {L, BGRA, kL, kGreyAsColourOpaque, "L->RGBA ", "RGBA"},

    {LA, L, kLA, kL, "LA->L", "L"},
    {LA, RGB, kLA, kGreyAsColour, "LA->RGB ", "RGB"},
    {LA, RGBA, kLA, kGreyAsColourAlpha, "LA->RGBA ", "RGBA"},
    {LA, BGR, kLA, kGreyAsColour, "LA->RGB ", "RGB"},
    {LA, BGRA, kLA, kGreyAsColourAlpha, "LA->RGBA ", "RGBA"},

    {RGB, L, kRGB, kLumaOfColours, "RGB->L ", "L"},
    {RGB, LA, kRGB, {76, 255, 153, 255, 25, 255, 18, 255}, "RGB->LA ", "LA"},
    {RGB, RGBA, kRGB, kRGBOpaque, "RGB->RGBA ", "RGBA"},
    {RGB, BGR, kRGB, kBGR, nullptr, nullptr},
    {RGB, BGRA, kRGB, kBGROpaque, nullptr, nullptr},

    {RGBA, L, kRGBA, kLumaOfColours, "RGBA->L ", "L"},
    {RGBA, LA, kRGBA, {76, 1, 153, 2, 25, 3, 18, 40}, "RGBA->LA ", "LA"},
    {RGBA, RGB, kRGBA, kRGB, "RGBA->RGB ", "RGB"},
    {RGBA, BGR, kRGBA, kBGR, nullptr, nullptr},
    {RGBA, BGRA, kRGBA, kBGRA, nullptr, nullptr},

    {BGR, L, kBGR, kLumaOfColours, "BGR->L ", "L"},
    {BGR, RGB, kBGR, kRGB, nullptr, nullptr},
    {BGR, RGBA, kBGR, kRGBOpaque, nullptr, nullptr},
    // Adding alpha keeps the byte order: the RGB kernel serves, and so does its line.
    {BGR, BGRA, kBGR, kBGROpaque, "RGB->RGBA ", "RGBA"},

    {BGRA, L, kBGRA, kLumaOfColours, "BGRA->L ", "L"},
    {BGRA, RGB, kBGRA, kRGB, nullptr, nullptr},
    {BGRA, RGBA, kBGRA, kRGBA, nullptr, nullptr},
    {BGRA, BGR, kBGRA, kBGR, "RGBA->RGB ", "RGB"},
};

class MatrixCellTest : public ::testing::TestWithParam<CellCase>
{
protected:
    void SetUp() override { TakeLastError(); }

    std::string ExpectedTrace() const
    {
        const CellCase &c = GetParam();
        if (!c.trace) return "";
        return std::string(kPrefix) + c.trace + "Sz:" + std::to_string(c.expected.size()) + "(" + c.traceName +
               ")\n";
    }
};

TEST_P(MatrixCellTest, DuplicateConvertsTheFourPixels)
{
    const CellCase &c = GetParam();
    ZYNImagePtr source = MakeImage(2, 2, c.from, c.source);
    source->SetXPixelSize(0.5f);
    source->SetYPixelSize(0.25f);
    source->LockAsReadOnly();
    ZYNImagePtr copy;
    EXPECT_EQ(Traced([&] { copy.reset(source->Duplicate(c.to)); }), ExpectedTrace());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetFormat(), c.to);
    EXPECT_EQ(PixelsOf(*copy), c.expected);
    EXPECT_FALSE(copy->IsReadOnly());
    EXPECT_FLOAT_EQ(copy->GetXPixelSize(), 0.5f);
    EXPECT_FLOAT_EQ(copy->GetYPixelSize(), 0.25f);
    EXPECT_EQ(Access::Deallocation(*copy), DEALLOCATE_WITH_DELETE);
    EXPECT_EQ(PixelsOf(*source), c.source);
}

TEST_P(MatrixCellTest, ChangeFormatConvertsInPlace)
{
    const CellCase &c = GetParam();
    ZYNImagePtr image = MakeImage(4, 1, c.from, c.source);
    int result = -1;
    EXPECT_EQ(Traced([&] { result = image->ChangeFormat(c.to); }), ExpectedTrace());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(image->GetFormat(), c.to);
    EXPECT_EQ(image->GetFormatStr(), ZYNString(_GetFormat(c.to)));
    EXPECT_EQ(PixelsOf(*image), c.expected);
    EXPECT_EQ(Access::Deallocation(*image), DEALLOCATE_WITH_DELETE);
    // The new spec describes the new layout.
    ASSERT_NE(image->getSpec(), nullptr);
    ASSERT_NE(image->getSpec()->GetConstPixelColorSpec(), nullptr);
    EXPECT_EQ(image->getSpec()->GetConstPixelColorSpec()->ChannelsGetNB(),
              static_cast<unsigned int>(ZYNGetPixelFormatInfo(c.to)->channels));
    EXPECT_EQ(TakeLastError(), "");
}

INSTANTIATE_TEST_SUITE_P(EveryByteCell, MatrixCellTest, ::testing::ValuesIn(kCells),
                         [](const ::testing::TestParamInfo<CellCase> &info) {
                             return std::string(_GetFormat(info.param.from)) + "_to_" + _GetFormat(info.param.to);
                         });

TEST_F(ConversionTest, LuminanceOfChosenColours)
{
    // red, green, blue, white, (1, 1, 1), (10, 10, 10)
    ZYNImagePtr image = MakeImage(3, 2, RGB, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 1, 1, 1, 10, 10, 10});
    ASSERT_EQ(image->ChangeFormat(L), 0);
    EXPECT_EQ(PixelsOf(*image), Bytes({76, 153, 25, 255, 1, 10}));
}

TEST_F(ConversionTest, LuminanceTakesEveryBlendOfTheWeights)
{
    // Sums just below and at multiples of ten, and the largest sum.
    // (3, 0, 0) = 9 -> 0; (0, 0, 10) = 10 -> 1; (1, 1, 0) = 9 -> 0;
    // (1, 1, 1) = 10 -> 1; (254, 255, 255) = 2547 -> 254; (0, 0, 9) -> 0.
    ZYNImagePtr image = MakeImage(6, 1, BGRA, {0, 0, 3, 7, 10, 0, 0, 7, 0, 1, 1, 7, 1, 1, 1, 7, 255, 255, 254, 7,
                                               9, 0, 0, 7});
    ASSERT_EQ(image->ChangeFormat(L), 0);
    EXPECT_EQ(PixelsOf(*image), Bytes({0, 1, 0, 1, 254, 0}));
}

TEST_F(ConversionTest, LuminanceMatchesItsDefinitionForEveryChannelValue)
{
    // Every value of every channel, in many blends, against the definition
    // itself: the kernels compute it through tables and word moves.
    struct Layout
    {
        ZYNPixelImageFormat format, target;
        int bytes, r, g, b;
    };
    const Layout layouts[] = {{RGB, L, 3, 0, 1, 2},  {BGR, L, 3, 2, 1, 0},  {RGBA, L, 4, 0, 1, 2},
                              {BGRA, L, 4, 2, 1, 0}, {RGB, LA, 3, 0, 1, 2}, {RGBA, LA, 4, 0, 1, 2}};
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(std::string(_GetFormat(layout.format)) + " to " + _GetFormat(layout.target));
        Bytes pixels(256 * 256 * layout.bytes, 77);
        Bytes expected;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                unsigned char *p = &pixels[(y * 256 + x) * layout.bytes];
                const int r = x, g = y, b = (x * 7 + y * 13) & 255;
                p[layout.r] = static_cast<unsigned char>(r);
                p[layout.g] = static_cast<unsigned char>(g);
                p[layout.b] = static_cast<unsigned char>(b);
                expected.push_back(static_cast<unsigned char>((3 * r + 6 * g + b) / 10));
                if (layout.target == LA) expected.push_back(layout.bytes == 4 ? 77 : 255);
            }
        ZYNImagePtr image = MakeImage(256, 256, layout.format, pixels);
        ASSERT_EQ(image->ChangeFormat(layout.target), 0);
        ASSERT_EQ(PixelsOf(*image), expected);
    }
}

TEST_F(ConversionTest, CellsWithoutKernelAreRefused)
{
    struct Refused
    {
        ZYNPixelImageFormat from, to;
    };
    const Refused refused[] = {{BGR, LA}, {BGRA, LA}};
    for (const Refused &r : refused) {
        SCOPED_TRACE(std::string(_GetFormat(r.from)) + " to " + _GetFormat(r.to));
        ZYNImagePtr image(new ZYNPixelImage(2, 1, r.from));
        unsigned char *pixels = image->GetPixelsToModify();
        pixels[0] = 9;
        EXPECT_EQ(image->ChangeFormat(r.to), 20);
        EXPECT_EQ(image->GetFormat(), r.from);
        EXPECT_EQ(image->GetPixelsToRead(), pixels);
        EXPECT_EQ(pixels[0], 9);
        EXPECT_EQ(ZYNImagePtr(image->Duplicate(r.to)), nullptr);
        EXPECT_EQ(TakeLastError(), "");
    }
}

TEST_F(ConversionTest, CreateBitmapMakesOnlyByteLayouts)
{
    ZYNImagePtr image(new ZYNPixelImage(4, 4, RGBA));
    const ZYNPixelImageFormat never[] = {BILEVEL, BADFORMAT, RGB_S3TC_DXT1, RGBA_S3TC_DXT5, RGB_f, RGBA_f, L_f,
                                         RGBA, static_cast<ZYNPixelImageFormat>(15)};
    for (ZYNPixelImageFormat f : never) EXPECT_EQ(Access::CreateBitmap(*image, f), nullptr) << f;

    ZYNImagePtr floats(new ZYNPixelImage(2, 2, RGB_f));
    EXPECT_EQ(Access::CreateBitmap(*floats, RGB), nullptr);
    ZYNImagePtr empty(new ZYNPixelImage());
    EXPECT_EQ(Access::CreateBitmap(*empty, RGB), nullptr);
}

// ---------------------------------------------------------------------------
// ChangeFormat's refusals and the read-only lock.

TEST_F(ConversionTest, FloatFormatsAreNeverATarget)
{
    const ZYNPixelImageFormat sources[] = {L, RGB, RGBA, BGRA, BILEVEL, RGB_S3TC_DXT1, RGB_f, RGBA_f, L_f};
    for (ZYNPixelImageFormat f : sources) {
        ZYNImagePtr image(new ZYNPixelImage(4, 4, f));
        EXPECT_EQ(image->ChangeFormat(RGBA_f), 20) << f;
        EXPECT_EQ(image->ChangeFormat(L_f), 20) << f;
        EXPECT_EQ(image->GetFormat(), f);
        EXPECT_EQ(ZYNImagePtr(image->Duplicate(RGB_f)), nullptr) << f;
    }
}

TEST_F(ConversionTest, FloatImagesOnlyBecomeRgbFromRgbF)
{
    ZYNImagePtr rgba(new ZYNPixelImage(2, 2, RGBA_f));
    EXPECT_EQ(rgba->ChangeFormat(RGBA), 20);
    ZYNImagePtr grey(new ZYNPixelImage(2, 2, L_f));
    EXPECT_EQ(grey->ChangeFormat(L), 20);
    EXPECT_EQ(grey->GetFormat(), L_f);

    ZYNImagePtr rgb(new ZYNPixelImage(2, 2, RGB_f));
    float *floats = rgb->GetFloatingPixelsToModify();
    EXPECT_EQ(rgb->ChangeFormat(L), 20);
    EXPECT_EQ(rgb->GetFormat(), RGB_f);
    EXPECT_EQ(rgb->GetFloatingPixelsToModify(), floats);
    EXPECT_EQ(ZYNImagePtr(rgb->Duplicate(RGB)), nullptr);
    EXPECT_EQ(ZYNImagePtr(rgb->Duplicate()), nullptr);
}

TEST_F(ConversionTest, OwnFormatIsDoneEvenWhenReadOnly)
{
    ZYNImagePtr image = MakeImage(2, 1, RGB, {1, 2, 3, 4, 5, 6});
    const unsigned char *pixels = image->GetPixelsToRead();
    image->LockAsReadOnly();
    EXPECT_EQ(image->ChangeFormat(RGB), 0);
    EXPECT_EQ(image->GetPixelsToRead(), pixels);
    EXPECT_EQ(TakeLastError(), "");
}

TEST_F(ConversionTest, ReadOnlyImagesRefuseEveryChange)
{
    ZYNImagePtr image = MakeImage(2, 1, RGB, {1, 2, 3, 4, 5, 6});
    const unsigned char *pixels = image->GetPixelsToRead();
    image->LockAsReadOnly();
    EXPECT_EQ(image->ChangeFormat(L), 10);
    EXPECT_EQ(TakeLastError(), CatalogMessage("ReadOnly"));
    EXPECT_EQ(image->ChangeFormat(BILEVEL), 10);
    EXPECT_EQ(TakeLastError(), CatalogMessage("ReadOnly"));
    EXPECT_EQ(image->ChangeFormatBilevel(DITHER_NONE), 10);
    EXPECT_EQ(TakeLastError(), CatalogMessage("ReadOnly"));
    EXPECT_EQ(image->GetFormat(), RGB);
    EXPECT_EQ(image->GetPixelsToRead(), pixels);
    EXPECT_EQ(PixelsOf(*image), Bytes({1, 2, 3, 4, 5, 6}));
}

TEST_F(ConversionTest, UnknownFormatsAreRefused)
{
    ZYNImagePtr image(new ZYNPixelImage(2, 2, RGB));
    EXPECT_EQ(image->ChangeFormat(BADFORMAT), 20);
    // 15 is the first value past the format table (and still a value of the type).
    EXPECT_EQ(image->ChangeFormat(static_cast<ZYNPixelImageFormat>(15)), 20);
    EXPECT_EQ(image->GetFormat(), RGB);
    EXPECT_EQ(ZYNImagePtr(image->Duplicate(BADFORMAT)), nullptr);
    EXPECT_EQ(ZYNImagePtr(image->Duplicate(static_cast<ZYNPixelImageFormat>(15))), nullptr);

    ZYNImagePtr empty(new ZYNPixelImage());
    EXPECT_EQ(empty->ChangeFormat(RGB), 20);
    EXPECT_EQ(empty->ChangeFormatBilevel(DITHER_NONE), 20);
    EXPECT_EQ(ZYNImagePtr(empty->Duplicate(RGB)), nullptr);
}

TEST_F(ConversionTest, ChangeFormatRenewsTheSpecAndGivesTheOldBufferBack)
{
    // The caller's buffer stays the caller's: the image lets go of it.
    unsigned char callers[6] = {10, 20, 30, 10, 20, 30};
    ZYNImagePtr image(new ZYNPixelImage(2, 1, RGB, callers, DO_NOT_DEALLOCATE));
    ZYNMMImageMetadata *metadata = new ZYNMMImageMetadata();
    image->SetMetadata(metadata);
    ASSERT_EQ(image->ChangeFormat(LA), 0);
    EXPECT_EQ(image->GetMetadata(), nullptr);
    EXPECT_EQ(metadata->GetRefCount(), 1u);
    metadata->Release();
    EXPECT_NE(image->GetPixelsToRead(), callers);
    EXPECT_EQ(Access::Deallocation(*image), DEALLOCATE_WITH_DELETE);
    EXPECT_EQ(PixelsOf(*image), Bytes({18, 255, 18, 255}));
    EXPECT_EQ(callers[0], 10);
}

TEST_F(ConversionTest, CompressionSwitchedOffLeavesTheImageAsItWas)
{
    if (CompressionSwitchedOn()) GTEST_SKIP() << "ZYNVizUseDXTCCompression is set";
    ZYNImagePtr image = MakeImage(1, 1, RGBA, {1, 2, 3, 4});
    const unsigned char *pixels = image->GetPixelsToRead();
    EXPECT_EQ(image->ChangeFormat(RGBA_S3TC_DXT5), 20);
    EXPECT_EQ(image->ChangeFormat(RGB_S3TC_DXT1), 20);
    EXPECT_EQ(image->GetFormat(), RGBA);
    EXPECT_EQ(image->GetPixelsToRead(), pixels);
    EXPECT_EQ(PixelsOf(*image), Bytes({1, 2, 3, 4}));
}

// ---------------------------------------------------------------------------
// Floats to bytes.

TEST_F(ConversionTest, RgbFloatsRoundToBytes)
{
    // 0.5 * 255 + 0.5 = 128; 0.2 -> 51.5 -> 51; 0.498 -> 127.49 -> 127;
    // 1.0 and above -> 255; at or below 0 -> 0.
    float values[12] = {0.0f, 0.5f, 1.0f, 3.0f, 0.2f, 0.498f, -0.25f, 1.0001f, 0.998f, -100.0f, 0.002f, 0.0019f};
    ZYNImagePtr image(new ZYNPixelImage(2, 2, RGB_f, values, DO_NOT_DEALLOCATE));
    image->LockAsReadOnly();
    EXPECT_EQ(image->ChangeFormat(RGB), 0);
    EXPECT_EQ(image->GetFormat(), RGB);
    EXPECT_TRUE(image->IsReadOnly());
    // 0.998 -> 254.99 -> 254; 0.002 -> 1.01 -> 1; 0.0019 -> 0.98 -> 0.
    EXPECT_EQ(PixelsOf(*image), Bytes({0, 128, 255, 255, 51, 127, 0, 255, 254, 0, 1, 0}));
    EXPECT_EQ(Access::FloatPixels(*image), nullptr);
    EXPECT_EQ(Access::Deallocation(*image), DEALLOCATE_WITH_DELETE);
    ASSERT_NE(image->getSpec(), nullptr);
    ASSERT_NE(image->getSpec()->GetConstPixelColorSpec(), nullptr);
    EXPECT_EQ(image->getSpec()->GetConstPixelColorSpec()->ChannelsGetNB(), 3u);
}

// ---------------------------------------------------------------------------
// BILEVEL to bytes and back.

// A 10 x 2 image: row 0 black at pixels 0, 1, 5 and 9 (1100 0100 01..),
// row 1 white.
ZYNImagePtr TenByTwo() { return MakeBiLevel(10, 2, {0xC4, 0x40, 0x00, 0x00}); }

struct BiLevelCase
{
    ZYNPixelImageFormat to;
    Bytes white, black; // one pixel of each
};

const BiLevelCase kBiLevelCases[] = {
    {L, {255}, {0}},
    {LA, {255, 255}, {0, 255}},
    {RGB, {255, 255, 255}, {0, 0, 0}},
    {RGBA, {255, 255, 255, 255}, {0, 0, 0, 255}},
};

class BiLevelTargetTest : public ::testing::TestWithParam<BiLevelCase>
{
};

TEST_P(BiLevelTargetTest, RunsBecomeWhiteAndBlackPixels)
{
    const BiLevelCase &c = GetParam();
    const bool black[10] = {true, true, false, false, false, true, false, false, false, true};
    Bytes expected;
    for (int x = 0; x < 10; ++x) expected.insert(expected.end(), (black[x] ? c.black : c.white).begin(),
                                                 (black[x] ? c.black : c.white).end());
    for (int x = 0; x < 10; ++x) expected.insert(expected.end(), c.white.begin(), c.white.end());

    ZYNImagePtr image = TenByTwo();
    ZYNImagePtr copy;
    const std::string line = "##PixelBuffer:   New PixelImage from BILEVEL Sz:" + std::to_string(expected.size()) +
                             "(10 x2," + _GetFormat(c.to) + ")\n";
    EXPECT_EQ(Traced([&] { copy.reset(image->Duplicate(c.to)); }), line);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(PixelsOf(*copy), expected);

    ASSERT_EQ(image->ChangeFormat(c.to), 0);
    EXPECT_EQ(image->GetFormat(), c.to);
    EXPECT_EQ(PixelsOf(*image), expected);
    EXPECT_EQ(Access::Runs(*image), nullptr);
    EXPECT_EQ(Access::RunsLength(*image), nullptr);
}

INSTANTIATE_TEST_SUITE_P(ByteTargets, BiLevelTargetTest, ::testing::ValuesIn(kBiLevelCases),
                         [](const ::testing::TestParamInfo<BiLevelCase> &info) {
                             return std::string(_GetFormat(info.param.to));
                         });

TEST_F(ConversionTest, EmptyBilevelRowsAreWhite)
{
    ZYNImagePtr image(new ZYNPixelImage(3, 2, BILEVEL));
    ASSERT_EQ(image->ChangeFormat(LA), 0);
    EXPECT_EQ(PixelsOf(*image), Bytes(12, 255));
}

TEST_F(ConversionTest, BilevelHasNoBgrLayouts)
{
    ZYNImagePtr image = TenByTwo();
    EXPECT_EQ(image->ChangeFormat(BGR), 20);
    EXPECT_EQ(image->ChangeFormat(BGRA), 20);
    EXPECT_EQ(ZYNImagePtr(image->Duplicate(BGRA)), nullptr);
    EXPECT_EQ(image->GetFormat(), BILEVEL);
    EXPECT_NE(Access::Runs(*image), nullptr);
}

TEST_F(ConversionTest, MalformedBilevelRowsDecodeAsWhiteFromTheFault)
{
    // Row 0's string is replaced by bits that begin no code.
    ZYNImagePtr image = TenByTwo();
    unsigned char *&run = image->GetPixelsRuns(0);
    delete[] run;
    run = new unsigned char[2]{0x00, 0x00};
    image->GetPixelsRunsLength(0) = 2;
    EXPECT_EQ(Unpacked(*image, 0, WHITE_IS_ZERO, 4), Bytes(4, 0x00));
    ASSERT_EQ(image->ChangeFormat(L), 0);
    EXPECT_EQ(PixelsOf(*image), Bytes(20, 255));
}

TEST_F(ConversionTest, BilevelToS3TCStopsAtRgbWhenCompressionIsOff)
{
    if (CompressionSwitchedOn()) GTEST_SKIP() << "ZYNVizUseDXTCCompression is set";
    ZYNImagePtr image = TenByTwo();
    EXPECT_EQ(image->ChangeFormat(RGB_S3TC_DXT1), 0);
    EXPECT_EQ(image->GetFormat(), RGB);
    EXPECT_EQ(PixelsOf(*image, 6), Bytes({0, 0, 0, 0, 0, 0}));
}

TEST_F(ConversionTest, ThresholdWithoutHalftoningSplitsAt128)
{
    ZYNImagePtr image = MakeImage(4, 1, L, {127, 128, 0, 255});
    int result = -1;
    const std::string trace = Traced([&] { result = image->ChangeFormatBilevel(static_cast<DITHER_MODE>(3)); });
    ASSERT_EQ(result, 0);
    EXPECT_EQ(trace, "##PixelBuffer:   New PixelImage Sz:1(BILEVEL)\n");
    EXPECT_EQ(image->GetFormat(), BILEVEL);
    EXPECT_EQ(image->GetPixelsToRead(), nullptr);
    EXPECT_EQ(Access::Deallocation(*image), DEALLOCATE_WITH_DELETE);
    ASSERT_NE(image->getSpec(), nullptr);
    // black, white, black, white
    EXPECT_EQ(Unpacked(*image, 0, WHITE_IS_ZERO, 1), Bytes({0xA0}));
}

TEST_F(ConversionTest, BlackAndWhitePixelsSurviveTheRoundTrip)
{
    // Pure black and white pass any halftoning unchanged (no error to spread).
    ZYNImagePtr image = MakeImage(3, 2, RGB, {255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255});
    ASSERT_EQ(image->ChangeFormat(BILEVEL), 0);
    EXPECT_EQ(image->GetFormat(), BILEVEL);
    EXPECT_EQ(Unpacked(*image, 0, WHITE_IS_ZERO, 2), Bytes({0x40, 0xC0}));
    ASSERT_EQ(image->ChangeFormat(RGB), 0);
    EXPECT_EQ(PixelsOf(*image),
              Bytes({255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255}));
}

TEST_F(ConversionTest, ACallersGreyBufferGoesBackAsItsModeSays)
{
    unsigned char *grey = static_cast<unsigned char *>(std::malloc(2));
    grey[0] = 0;
    grey[1] = 255;
    ZYNImagePtr image(new ZYNPixelImage(2, 1, L, grey, DEALLOCATE_WITH_FREE));
    ASSERT_EQ(image->ChangeFormatBilevel(DITHER_NONE), 0); // ASan checks the free
    EXPECT_EQ(Unpacked(*image, 0, WHITE_IS_ZERO, 1), Bytes({0x80}));
}

TEST_F(ConversionTest, FloatImagesCannotBecomeBilevel)
{
    ZYNImagePtr image(new ZYNPixelImage(2, 2, L_f));
    EXPECT_EQ(image->ChangeFormatBilevel(DITHER_NONE), 20);
    EXPECT_EQ(image->GetFormat(), L_f);
    EXPECT_NE(image->GetFloatingPixelsToModify(), nullptr);
    EXPECT_EQ(image->ChangeFormat(BILEVEL), 20);
    EXPECT_EQ(ZYNImagePtr(image->Duplicate(BILEVEL)), nullptr);
}

TEST_F(ConversionTest, DuplicateAsBilevelCarriesTheSourceSettings)
{
    ZYNImagePtr source = MakeImage(3, 1, BGR, {0, 0, 0, 255, 255, 255, 0, 0, 0});
    source->SetXPixelSize(0.5f);
    source->SetYPixelSize(0.125f);
    source->SetDXTnLineProgression(PROGRESSION_INVERTED);
    source->LockAsReadOnly();
    ZYNImagePtr copy(source->Duplicate(BILEVEL));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetFormat(), BILEVEL);
    int width, height;
    copy->GetSize(width, height);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 1);
    EXPECT_FLOAT_EQ(copy->GetXPixelSize(), 0.5f);
    EXPECT_FLOAT_EQ(copy->GetYPixelSize(), 0.125f);
    EXPECT_EQ(copy->GetDXTnLineProgression(), PROGRESSION_INVERTED);
    EXPECT_FALSE(copy->IsReadOnly());
    EXPECT_NE(copy->getSpec(), nullptr);
    EXPECT_EQ(Unpacked(*copy, 0, WHITE_IS_ZERO, 1), Bytes({0xA0}));
    EXPECT_EQ(source->GetFormat(), BGR);
}

// Halftoning itself is tested with the tone operations; here only that the
// conversions ask for it (plain thresholds would give other pixels).
TEST_F(ConversionTest, DuplicateAsBilevelIsDithered)
{
    // Grey 128 and 128 (RGB 128s: 1280 / 10): error diffusion gives white,
    // then 128 - 127 * 7 / 16 = 73, black.
    ZYNImagePtr source = MakeImage(2, 1, RGB, {128, 128, 128, 128, 128, 128});
    ZYNImagePtr copy(source->Duplicate(BILEVEL));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Unpacked(*copy, 0, WHITE_IS_ZERO, 1), Bytes({0x40}));

    ASSERT_EQ(source->ChangeFormat(BILEVEL), 0);
    EXPECT_EQ(Unpacked(*source, 0, WHITE_IS_ZERO, 1), Bytes({0x40}));
}

TEST_F(ConversionTest, MeanThresholdMode)
{
    // mean (10 + 200 + 100 + 50) / 4 = 90: 200 and 100 are white.
    ZYNImagePtr image = MakeImage(4, 1, L, {10, 200, 100, 50});
    ASSERT_EQ(image->ChangeFormatBilevel(DITHER_AVERAGE_THRESHOLD), 0);
    EXPECT_EQ(Unpacked(*image, 0, WHITE_IS_ZERO, 1), Bytes({0x90}));
}

// ---------------------------------------------------------------------------
// Unpacked bilevel rows.

TEST_F(ConversionTest, UnpackedRowsInBothSenses)
{
    ZYNImagePtr black = MakeBiLevel(9, 1, {0xFF, 0x80});
    std::string trace;
    Bytes aligned;
    trace = Traced([&] { aligned = Unpacked(*black, 1, WHITE_IS_ZERO, 4); });
    EXPECT_EQ(aligned, Bytes({0xFF, 0x80, 0x00, 0x00}));
    EXPECT_EQ(trace, "##PixelBuffer:   New PixelImage Sz:4(4 x1,BILEVEL)\n");
    EXPECT_EQ(Unpacked(*black, 1, BLACK_IS_ZERO, 4), Bytes({0x00, 0x7F, 0xFF, 0xFF}));
    EXPECT_EQ(Unpacked(*black, 0, WHITE_IS_ZERO, 2), Bytes({0xFF, 0x80}));
    EXPECT_EQ(Unpacked(*black, 0, BLACK_IS_ZERO, 2), Bytes({0x00, 0x7F}));

    // Two rows: the first row of the buffer is row 0, each padded to 4 bytes.
    ZYNImagePtr two = MakeBiLevel(10, 2, {0xC4, 0x40, 0x00, 0x00});
    EXPECT_EQ(Unpacked(*two, 1, WHITE_IS_ZERO, 8), Bytes({0xC4, 0x40, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ConversionTest, UnpackedRowsNeedABilevelImage)
{
    ZYNImagePtr grey(new ZYNPixelImage(8, 1, L));
    EXPECT_EQ(grey->CreateUncompressedBitmap(0, WHITE_IS_ZERO), nullptr);
    ZYNImagePtr empty(new ZYNPixelImage());
    EXPECT_EQ(empty->CreateUncompressedBitmap(0, WHITE_IS_ZERO), nullptr);
    EXPECT_EQ(TakeLastError(), "");
}

// ---------------------------------------------------------------------------
// Secondary layouts.

// A 1 x 2 RGBA image: row 0 (1, 2, 3, 4), row 1 (5, 6, 7, 8).
ZYNImagePtr TwoRows() { return MakeImage(1, 2, RGBA, {1, 2, 3, 4, 5, 6, 7, 8}); }

struct SecondaryCase
{
    ZYNPixelImageFormat source;
    ZYNSecondaryPixelImageFormat format;
    ZYNLineProgression progression;
    Bytes expected;
};

const SecondaryCase kSecondaryCases[] = {
    {RGBA, SECONDARY_ARGB, PROGRESSION_INVERTED, {8, 5, 6, 7, 4, 1, 2, 3}},
    {RGBA, SECONDARY_ARGB, PROGRESSION_DIRECT, {4, 1, 2, 3, 8, 5, 6, 7}},
    {RGBA, SECONDARY_ABGR, PROGRESSION_DIRECT, {4, 3, 2, 1, 8, 7, 6, 5}},
    {RGBA, SECONDARY_ABGR, PROGRESSION_INVERTED, {8, 7, 6, 5, 4, 3, 2, 1}},
    {RGBA, SECONDARY_RGBA, PROGRESSION_INVERTED, {5, 6, 7, 8, 1, 2, 3, 4}},
    {RGBA, SECONDARY_RGB, PROGRESSION_DIRECT, {1, 2, 3, 5, 6, 7}},
    {RGBA, SECONDARY_RGB, PROGRESSION_INVERTED, {5, 6, 7, 1, 2, 3}},
    {RGB, SECONDARY_ARGB, PROGRESSION_INVERTED, {255, 5, 6, 7, 255, 1, 2, 3}},
    {RGB, SECONDARY_ABGR, PROGRESSION_DIRECT, {255, 3, 2, 1, 255, 7, 6, 5}},
    {RGB, SECONDARY_RGBA, PROGRESSION_DIRECT, {1, 2, 3, 255, 5, 6, 7, 255}},
    {RGB, SECONDARY_RGB, PROGRESSION_INVERTED, {5, 6, 7, 1, 2, 3}},
};

class SecondaryLayoutTest : public ::testing::TestWithParam<SecondaryCase>
{
};

TEST_P(SecondaryLayoutTest, IsACachedCopyInTheAskedOrder)
{
    const SecondaryCase &c = GetParam();
    const Bytes pixels = c.source == RGBA ? Bytes({1, 2, 3, 4, 5, 6, 7, 8}) : Bytes({1, 2, 3, 5, 6, 7});
    ZYNImagePtr image = MakeImage(1, 2, c.source, pixels);
    const unsigned char *layout = image->GetSecondaryPixelsToRead(c.format, c.progression);
    ASSERT_NE(layout, nullptr);
    EXPECT_NE(layout, image->GetPixelsToRead());
    EXPECT_EQ(Bytes(layout, layout + c.expected.size()), c.expected);
    EXPECT_EQ(image->GetSecondaryPixelsToRead(c.format, c.progression), layout);
    EXPECT_EQ(Bytes(layout, layout + c.expected.size()), c.expected);
    EXPECT_EQ(PixelsOf(*image), pixels);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SecondaryLayoutTest, ::testing::ValuesIn(kSecondaryCases));

TEST_F(ConversionTest, SecondaryLayoutOfTheImagesOwnOrderIsItsBuffer)
{
    ZYNImagePtr rgb(new ZYNPixelImage(2, 2, RGB));
    EXPECT_EQ(rgb->GetSecondaryPixelsToRead(SECONDARY_RGB, PROGRESSION_DIRECT), rgb->GetPixelsToRead());
    ZYNImagePtr rgba(new ZYNPixelImage(2, 2, RGBA));
    EXPECT_EQ(rgba->GetSecondaryPixelsToRead(SECONDARY_RGBA, PROGRESSION_DIRECT), rgba->GetPixelsToRead());
    EXPECT_EQ(Access::Secondary(*rgba), nullptr);
}

TEST_F(ConversionTest, SecondaryLayoutIsRebuiltAfterTheImageChanged)
{
    ZYNImagePtr image = TwoRows();
    const unsigned char *layout = image->GetSecondaryPixelsToRead(SECONDARY_ARGB, PROGRESSION_DIRECT);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(Bytes(layout, layout + 8), Bytes({4, 1, 2, 3, 8, 5, 6, 7}));

    image->GetPixelsToModify()[0] = 9;
    layout = image->GetSecondaryPixelsToRead(SECONDARY_ARGB, PROGRESSION_DIRECT);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(Bytes(layout, layout + 8), Bytes({4, 9, 2, 3, 8, 5, 6, 7}));

    // Another layout replaces it; coming back builds the first one afresh.
    layout = image->GetSecondaryPixelsToRead(SECONDARY_ABGR, PROGRESSION_DIRECT);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(Bytes(layout, layout + 8), Bytes({4, 3, 2, 9, 8, 7, 6, 5}));
    layout = image->GetSecondaryPixelsToRead(SECONDARY_ARGB, PROGRESSION_DIRECT);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(Bytes(layout, layout + 8), Bytes({4, 9, 2, 3, 8, 5, 6, 7}));

    ASSERT_EQ(image->ChangeFormat(RGB), 0);
    EXPECT_EQ(Access::Secondary(*image), nullptr);
    layout = image->GetSecondaryPixelsToRead(SECONDARY_ARGB, PROGRESSION_DIRECT);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(Bytes(layout, layout + 8), Bytes({255, 9, 2, 3, 255, 5, 6, 7}));
}

TEST_F(ConversionTest, SecondaryLayoutNeverTouchesASharedBuffer)
{
    // A read-only image over the caller's buffer: its plain copies share the
    // buffer, its secondary layout must not.
    unsigned char callers[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ZYNImagePtr image(new ZYNPixelImage(1, 2, RGBA, callers, DO_NOT_DEALLOCATE));
    image->LockAsReadOnly();
    const unsigned char *layout = image->GetSecondaryPixelsToRead(SECONDARY_RGBA, PROGRESSION_INVERTED);
    ASSERT_NE(layout, nullptr);
    EXPECT_NE(layout, callers);
    EXPECT_EQ(Bytes(layout, layout + 8), Bytes({5, 6, 7, 8, 1, 2, 3, 4}));
    EXPECT_EQ(Bytes(callers, callers + 8), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    layout = image->GetSecondaryPixelsToRead(SECONDARY_ARGB, PROGRESSION_DIRECT);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(Bytes(layout, layout + 8), Bytes({4, 1, 2, 3, 8, 5, 6, 7}));
    EXPECT_EQ(Bytes(callers, callers + 8), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(ConversionTest, SecondaryLayoutNeedsAnRgbOrRgbaImage)
{
    const ZYNPixelImageFormat refused[] = {L, LA, BGR, BGRA, BILEVEL, RGB_f};
    for (ZYNPixelImageFormat f : refused) {
        ZYNImagePtr image(new ZYNPixelImage(2, 2, f));
        EXPECT_EQ(image->GetSecondaryPixelsToRead(SECONDARY_RGBA, PROGRESSION_DIRECT), nullptr) << f;
        EXPECT_EQ(TakeLastError(), CatalogMessage("Format")) << f;
    }
}
} // namespace
