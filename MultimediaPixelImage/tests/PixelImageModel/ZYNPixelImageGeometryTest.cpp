// Geometry of pixel images: quarter turns of the byte layouts and of bilevel
// images (checked pixel by pixel against where each pixel must land, and by
// round trips), cut rectangles, and the pastes: clipping, the colour key,
// the key pixel, alpha blending with hand-computed bytes, the bit-exact
// bilevel paste, and every refusal.  Byte pixels encode their (x, y), so a
// geometry fault shows as an exact wrong number.
#include "PixelImageModel/PixelImageTestSupport.h"
#include "bilevel/ZYNBiLevelRowWork.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"

#include "CCITT.h"
#include "ZYNErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Access = ZYNPixelImageAccess;

constexpr const char *kWrongModeText = "Wrong transparency parameter  value given to ZYNPixelImage::InsertPixelImage.";

// ---------------------------------------------------------------------------
// Byte images whose pixels say where they are.

// Byte c of pixel (x, y): one channel tells every pixel of a 16 x 16 image
// apart, and the channels differ from each other.
unsigned char PixelByte(int x, int y, int c) { return static_cast<unsigned char>(x + 16 * y + 64 * c); }

ZYNImagePtr MakeBytes(ZYNPixelImageFormat format, int width, int height)
{
    ZYNImagePtr image(new ZYNPixelImage(width, height, format));
    unsigned char *p = image->GetPixelsToModify();
    const int b = image->GetBytesPerPixel();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < b; ++c) p[(y * width + x) * b + c] = PixelByte(x, y, c);
    return image;
}

// Every byte of an image set to `value`.
ZYNImagePtr MakeFilled(ZYNPixelImageFormat format, int width, int height, unsigned char value)
{
    ZYNImagePtr image(new ZYNPixelImage(width, height, format));
    std::memset(image->GetPixelsToModify(), value,
                static_cast<size_t>(width) * height * static_cast<size_t>(image->GetBytesPerPixel()));
    return image;
}

const unsigned char *PixelAt(const ZYNPixelImage &image, int x, int y)
{
    int w, h;
    image.GetSize(w, h);
    return image.GetPixelsToRead() + (static_cast<size_t>(y) * w + x) * image.GetBytesPerPixel();
}

std::vector<unsigned char> AllBytes(const ZYNPixelImage &image)
{
    int w, h;
    image.GetSize(w, h);
    const unsigned char *p = image.GetPixelsToRead();
    return std::vector<unsigned char>(p, p + static_cast<size_t>(w) * h * image.GetBytesPerPixel());
}

// ---------------------------------------------------------------------------
// Bilevel images as grids of pixels (1 black).

using Grid = std::vector<std::vector<int>>; // [y][x]

// A pattern with runs of many lengths, a row starting black, an all-black
// row and all-white rows.
Grid Pattern(int width, int height)
{
    Grid g(static_cast<size_t>(height), std::vector<int>(static_cast<size_t>(width), 0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (y % 6 == 2) g[y][x] = 1;
            else if (y % 6 == 4) g[y][x] = 0;
            else g[y][x] = ((x * x + 3 * y + x * y) % 7) < 3;
        }
    return g;
}

ZYNImagePtr MakeBiLevel(const Grid &g)
{
    const int height = static_cast<int>(g.size()), width = static_cast<int>(g[0].size());
    const int rowBytes = (width + 7) / 8;
    unsigned char *packed = new unsigned char[static_cast<size_t>(rowBytes) * height]();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (g[y][x]) packed[y * rowBytes + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    ZYNImagePtr image(new ZYNPixelImage(width, height, BILEVEL, packed, DEALLOCATE_WITH_DELETE));
    EXPECT_TRUE(Access::IsValid(*image));
    return image;
}

// What the image's rows say, read with the decoder; a row without code is white.
Grid ReadGrid(const ZYNPixelImage &image)
{
    int width, height;
    image.GetSize(width, height);
    Grid g(static_cast<size_t>(height), std::vector<int>(static_cast<size_t>(width), 0));
    CCITT::build_decoding_states();
    std::vector<unsigned char> bits(static_cast<size_t>((width + 7) / 8));
    for (int y = 0; y < height; ++y) {
        std::fill(bits.begin(), bits.end(), 0);
        if (image.GetPixelsRuns(y) && image.GetPixelsRunsLength(y) > 0)
            CCITT::decode(bits.data(), image.GetPixelsRuns(y), static_cast<unsigned int>(image.GetPixelsRunsLength(y)),
                          static_cast<unsigned int>(width));
        for (int x = 0; x < width; ++x) g[y][x] = (bits[x / 8] >> (7 - x % 8)) & 1;
    }
    CCITT::destroy_decoding_states();
    return g;
}

// Replaces row `row` of a bilevel image by `bytes` (or by no code at all).
void SetRow(ZYNPixelImage &image, int row, const std::vector<unsigned char> &bytes)
{
    delete[] Access::Runs(image)[row];
    Access::Runs(image)[row] = nullptr;
    Access::RunsLength(image)[row] = 0;
    if (bytes.empty()) return;
    Access::Runs(image)[row] = new unsigned char[bytes.size()];
    std::memcpy(Access::Runs(image)[row], bytes.data(), bytes.size());
    Access::RunsLength(image)[row] = static_cast<int>(bytes.size());
}

// Where target pixel (tx, ty) of a turned image comes from.
void SourceOf(int angle, int width, int height, int tx, int ty, int &sx, int &sy)
{
    if (angle == 90) {
        sx = ty;
        sy = height - 1 - tx;
    } else if (angle == 180) {
        sx = width - 1 - tx;
        sy = height - 1 - ty;
    } else {
        sx = width - 1 - ty;
        sy = tx;
    }
}

class GeometryTest : public ::testing::Test
{
protected:
    void SetUp() override { TakeLastError(); }
};

// ---------------------------------------------------------------------------
// Rotation of the byte layouts.

struct RotateCase
{
    ZYNPixelImageFormat format;
    int angle;
};

class RotateBytesTest : public ::testing::TestWithParam<RotateCase>
{
};

TEST_P(RotateBytesTest, EveryPixelLandsWhereTheTurnPutsIt)
{
    const RotateCase c = GetParam();
    const int w = 7, h = 5;
    ZYNImagePtr source = MakeBytes(c.format, w, h);
    source->SetXPixelSize(0.5f);
    source->SetYPixelSize(0.25f);
    ZYNImagePtr turned(source->CreateRotatedImage(c.angle));
    ASSERT_NE(turned, nullptr);
    int tw, th;
    turned->GetSize(tw, th);
    EXPECT_EQ(tw, c.angle == 180 ? w : h);
    EXPECT_EQ(th, c.angle == 180 ? h : w);
    EXPECT_EQ(turned->GetFormat(), c.format);
    // A new image's pixel sizes, not the source's.
    EXPECT_FLOAT_EQ(turned->GetXPixelSize(), 0.278f);
    EXPECT_FLOAT_EQ(turned->GetYPixelSize(), 0.278f);
    const int b = source->GetBytesPerPixel();
    for (int ty = 0; ty < th; ++ty)
        for (int tx = 0; tx < tw; ++tx) {
            int sx, sy;
            SourceOf(c.angle, w, h, tx, ty, sx, sy);
            for (int k = 0; k < b; ++k)
                ASSERT_EQ(PixelAt(*turned, tx, ty)[k], PixelByte(sx, sy, k))
                    << "angle " << c.angle << " target (" << tx << ", " << ty << ") byte " << k;
        }
}

TEST_P(RotateBytesTest, RoundTripsGiveTheSourceBack)
{
    const RotateCase c = GetParam();
    // Larger than one walking tile and not a multiple of it.
    ZYNImagePtr source = MakeBytes(c.format, 37, 45);
    const std::vector<unsigned char> original = AllBytes(*source);
    ZYNImagePtr once(source->CreateRotatedImage(c.angle));
    ASSERT_NE(once, nullptr);
    ZYNImagePtr back(once->CreateRotatedImage(c.angle == 180 ? 180 : 360 - c.angle));
    ASSERT_NE(back, nullptr);
    int w, h;
    back->GetSize(w, h);
    EXPECT_EQ(w, 37);
    EXPECT_EQ(h, 45);
    EXPECT_EQ(AllBytes(*back), original);

    // Four turns by the same angle always come back.
    ZYNImagePtr turned(source->CreateRotatedImage(c.angle));
    for (int i = 1; i < 4 && turned; ++i) turned.reset(turned->CreateRotatedImage(c.angle));
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(AllBytes(*turned), original);
}

std::vector<RotateCase> RotateCases()
{
    std::vector<RotateCase> cases;
    for (ZYNPixelImageFormat f : {L, LA, RGB, RGBA, BGR, BGRA})
        for (int angle : {90, 180, 270}) cases.push_back({f, angle});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, RotateBytesTest, ::testing::ValuesIn(RotateCases()),
                         [](const ::testing::TestParamInfo<RotateCase> &info) {
                             return std::string(_GetFormat(info.param.format)) + "_" +
                                    std::to_string(info.param.angle);
                         });

TEST_F(GeometryTest, OneByNTurnsIntoNByOne)
{
    ZYNImagePtr column = MakeBytes(RGB, 1, 9);
    ZYNImagePtr row(column->CreateRotatedImage(90));
    ASSERT_NE(row, nullptr);
    int w, h;
    row->GetSize(w, h);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(h, 1);
    // Source row 8 (the top) comes first.
    for (int x = 0; x < 9; ++x) EXPECT_EQ(PixelAt(*row, x, 0)[0], PixelByte(0, 8 - x, 0));

    Grid g(9, std::vector<int>(1, 0));
    g[0][0] = g[3][0] = g[4][0] = 1;
    ZYNImagePtr bilevel = MakeBiLevel(g);
    ZYNImagePtr bilevelRow(bilevel->CreateRotatedImage(270));
    ASSERT_NE(bilevelRow, nullptr);
    bilevelRow->GetSize(w, h);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(ReadGrid(*bilevelRow), Grid({{1, 0, 0, 1, 1, 0, 0, 0, 0}}));
}

TEST_F(GeometryTest, RotationRefusals)
{
    ZYNImagePtr image = MakeBytes(RGB, 4, 3);
    for (int angle : {0, -90, 45, 360, 450}) {
        EXPECT_EQ(image->CreateRotatedImage(angle), nullptr) << angle;
        EXPECT_EQ(TakeLastError(), CatalogMessage("BadRotated")) << angle;
    }
    // Images it cannot turn are refused without a word.
    ZYNImagePtr invalid(new ZYNPixelImage());
    ZYNImagePtr blocks(new ZYNPixelImage(8, 8, RGBA_S3TC_DXT5));
    ZYNImagePtr floats(new ZYNPixelImage(4, 4, RGB_f));
    TakeLastError();
    for (ZYNPixelImage *refused : {invalid.get(), blocks.get(), floats.get()}) {
        EXPECT_EQ(refused->CreateRotatedImage(90), nullptr);
        EXPECT_EQ(TakeLastError(), "");
    }
}

// ---------------------------------------------------------------------------
// Rotation of bilevel images.

class RotateBiLevelTest : public ::testing::TestWithParam<int>
{
};

TEST_P(RotateBiLevelTest, EveryPixelLandsWhereTheTurnPutsIt)
{
    const int angle = GetParam();
    const int w = 29, h = 13;
    const Grid g = Pattern(w, h);
    ZYNImagePtr source = MakeBiLevel(g);
    ZYNImagePtr turned(source->CreateRotatedImage(angle));
    ASSERT_NE(turned, nullptr);
    int tw, th;
    turned->GetSize(tw, th);
    ASSERT_EQ(tw, angle == 180 ? w : h);
    ASSERT_EQ(th, angle == 180 ? h : w);
    const Grid t = ReadGrid(*turned);
    for (int ty = 0; ty < th; ++ty) {
        EXPECT_GT(turned->GetPixelsRunsLength(ty), 0) << "row " << ty << " was not coded";
        for (int tx = 0; tx < tw; ++tx) {
            int sx, sy;
            SourceOf(angle, w, h, tx, ty, sx, sy);
            ASSERT_EQ(t[ty][tx], g[sy][sx]) << "target (" << tx << ", " << ty << ")";
        }
    }
}

TEST_P(RotateBiLevelTest, RoundTripsGiveTheSourceBack)
{
    const int angle = GetParam();
    const Grid g = Pattern(70, 23); // rows longer than 64 pixels need make-up codes
    ZYNImagePtr source = MakeBiLevel(g);
    ZYNImagePtr once(source->CreateRotatedImage(angle));
    ASSERT_NE(once, nullptr);
    ZYNImagePtr back(once->CreateRotatedImage(angle == 180 ? 180 : 360 - angle));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(ReadGrid(*back), g);

    ZYNImagePtr turned(source->CreateRotatedImage(angle));
    for (int i = 1; i < 4 && turned; ++i) turned.reset(turned->CreateRotatedImage(angle));
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(ReadGrid(*turned), g);
}

INSTANTIATE_TEST_SUITE_P(Angles, RotateBiLevelTest, ::testing::Values(90, 180, 270));

TEST_F(GeometryTest, BlankBiLevelTurnsIntoEmptyRows)
{
    ZYNImagePtr blank(new ZYNPixelImage(10, 4, BILEVEL));
    for (int angle : {90, 180, 270}) {
        ZYNImagePtr turned(blank->CreateRotatedImage(angle));
        ASSERT_NE(turned, nullptr);
        int w, h;
        turned->GetSize(w, h);
        EXPECT_EQ(w, angle == 180 ? 10 : 4);
        for (int y = 0; y < h; ++y) {
            EXPECT_EQ(turned->GetPixelsRuns(y), nullptr);
            EXPECT_EQ(turned->GetPixelsRunsLength(y), 0);
        }
    }
}

TEST_F(GeometryTest, BiLevelWithoutCodeInItsFirstRowStillTurnsItsOtherRows)
{
    // Row 0 empty, black elsewhere: the turn must keep the black pixels.
    Grid g = Pattern(12, 7);
    ZYNImagePtr source = MakeBiLevel(g);
    SetRow(*source, 0, {});
    SetRow(*source, 4, {});
    g[0].assign(12, 0);
    g[4].assign(12, 0);
    for (int angle : {90, 180, 270}) {
        ZYNImagePtr turned(source->CreateRotatedImage(angle));
        ASSERT_NE(turned, nullptr);
        ZYNImagePtr back(turned->CreateRotatedImage(angle == 180 ? 180 : 360 - angle));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(ReadGrid(*back), g) << angle;
    }
}

TEST_F(GeometryTest, MalformedBiLevelRowsTurnAsTheDecoderReadsThem)
{
    const Grid g = Pattern(20, 6);
    ZYNImagePtr source = MakeBiLevel(g);
    // Bits that begin no code; a row cut short; a run past the width (white 64
    // then white 10 in a 20-pixel row).
    SetRow(*source, 1, {0x00, 0x00});
    SetRow(*source, 3, {Access::Runs(*source)[3][0]});
    SetRow(*source, 5, {0xD9, 0xC0});
    const Grid read = ReadGrid(*source);
    for (int angle : {90, 180, 270}) {
        ZYNImagePtr turned(source->CreateRotatedImage(angle));
        ASSERT_NE(turned, nullptr);
        ZYNImagePtr back(turned->CreateRotatedImage(angle == 180 ? 180 : 360 - angle));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(ReadGrid(*back), read) << angle;
    }
}

// ---------------------------------------------------------------------------
// Cut.

struct CutCase
{
    int x0, y0, x1, y1;
};

const CutCase kCuts[] = {{0, 0, 7, 5}, {2, 1, 5, 4}, {0, 0, 1, 1}, {6, 4, 7, 5}, {3, 0, 4, 5}, {0, 2, 7, 3}};

TEST_F(GeometryTest, CutCopiesTheRectangle)
{
    for (ZYNPixelImageFormat f : {L, LA, RGB, RGBA, BGR, BGRA}) {
        ZYNImagePtr source = MakeBytes(f, 7, 5);
        source->SetXPixelSize(0.5f);
        source->SetYPixelSize(0.25f);
        for (const CutCase &c : kCuts) {
            ZYNImagePtr cut(source->CreateSubImage(c.x0, c.y0, c.x1, c.y1));
            ASSERT_NE(cut, nullptr);
            int w, h;
            cut->GetSize(w, h);
            ASSERT_EQ(w, c.x1 - c.x0);
            ASSERT_EQ(h, c.y1 - c.y0);
            EXPECT_EQ(cut->GetFormat(), f);
            EXPECT_FLOAT_EQ(cut->GetXPixelSize(), 0.5f);
            EXPECT_FLOAT_EQ(cut->GetYPixelSize(), 0.25f);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int k = 0; k < source->GetBytesPerPixel(); ++k)
                        ASSERT_EQ(PixelAt(*cut, x, y)[k], PixelByte(c.x0 + x, c.y0 + y, k))
                            << _GetFormat(f) << " (" << x << ", " << y << ")";
        }
    }
}

TEST_F(GeometryTest, BiLevelCutOfEveryRectangleMatchesTheSourcePixels)
{
    // Every rectangle of a small image, so that cuts start and end inside
    // runs, on run boundaries, on a row that starts black and on an all-black row.
    const int w = 13, h = 6;
    const Grid g = Pattern(w, h);
    ZYNImagePtr source = MakeBiLevel(g);
    for (int x0 = 0; x0 < w; ++x0)
        for (int x1 = x0 + 1; x1 <= w; ++x1)
            for (int y0 = 0; y0 < h; y0 += 2) {
                const int y1 = h;
                ZYNImagePtr cut(source->CreateSubImage(x0, y0, x1, y1));
                ASSERT_NE(cut, nullptr);
                const Grid c = ReadGrid(*cut);
                for (int y = 0; y < y1 - y0; ++y)
                    for (int x = 0; x < x1 - x0; ++x)
                        ASSERT_EQ(c[y][x], g[y0 + y][x0 + x])
                            << "cut (" << x0 << ", " << y0 << ", " << x1 << ", " << y1 << ") at (" << x << ", " << y
                            << ")";
            }
}

TEST_F(GeometryTest, BiLevelCutLeavesRowsWithoutCodeWithout)
{
    ZYNImagePtr source = MakeBiLevel(Pattern(16, 4));
    SetRow(*source, 2, {});
    ZYNImagePtr cut(source->CreateSubImage(3, 1, 11, 4));
    ASSERT_NE(cut, nullptr);
    EXPECT_GT(cut->GetPixelsRunsLength(0), 0);
    EXPECT_EQ(cut->GetPixelsRuns(1), nullptr);
    EXPECT_EQ(cut->GetPixelsRunsLength(1), 0);
    EXPECT_GT(cut->GetPixelsRunsLength(2), 0);
}

TEST_F(GeometryTest, CutRefusals)
{
    ZYNImagePtr image = MakeBytes(RGB, 7, 5);
    const CutCase bad[] = {{2, 2, 2, 5}, {3, 1, 2, 4}, {-1, 0, 2, 2}, {0, 0, 8, 5},
                           {0, 0, 7, 6}, {0, -1, 3, 2}, {7, 0, 7, 5}, {INT_MIN, 0, INT_MAX, 5}};
    for (const CutCase &c : bad) {
        EXPECT_EQ(image->CreateSubImage(c.x0, c.y0, c.x1, c.y1), nullptr) << c.x0 << "," << c.y0;
        EXPECT_EQ(TakeLastError(), CatalogMessage("ImageSizeNull"));
    }
    ZYNImagePtr invalid(new ZYNPixelImage());
    ZYNImagePtr blocks(new ZYNPixelImage(8, 8, RGB_S3TC_DXT1));
    ZYNImagePtr floats(new ZYNPixelImage(4, 4, L_f));
    for (ZYNPixelImage *refused : {invalid.get(), blocks.get(), floats.get()}) {
        EXPECT_EQ(refused->CreateSubImage(0, 0, 1, 1), nullptr);
        EXPECT_EQ(TakeLastError(), CatalogMessage("Format"));
    }
}

// ---------------------------------------------------------------------------
// Pastes: clipping, by both forms.

// Pastes a 5 x 5 source of encoded pixels at (x, y) into an 8 x 6 target of
// 200s and checks every target pixel: source (x', y') where it landed, 200
// elsewhere.
struct ClipCase
{
    int x, y;
};

const ClipCase kClips[] = {{-3, -3}, {2, 1}, {5, 3}, {-4, 2}, {6, -4}, {0, 0}};

void ExpectPasted(const ZYNPixelImage &target, int x, int y, int sw, int sh, const char *what)
{
    int w, h;
    target.GetSize(w, h);
    const int b = target.GetBytesPerPixel();
    for (int ty = 0; ty < h; ++ty)
        for (int tx = 0; tx < w; ++tx) {
            const int sx = tx - x, sy = ty - y;
            const bool inside = sx >= 0 && sx < sw && sy >= 0 && sy < sh;
            for (int k = 0; k < b; ++k)
                ASSERT_EQ(PixelAt(target, tx, ty)[k], inside ? PixelByte(sx, sy, k) : 200)
                    << what << " at (" << x << ", " << y << "), target (" << tx << ", " << ty << ") byte " << k;
        }
}

TEST_F(GeometryTest, PastesClipTheSourceToTheTarget)
{
    for (const ClipCase &c : kClips) {
        ZYNImagePtr source = MakeBytes(RGB, 5, 5);
        ZYNImagePtr opaque = MakeFilled(RGB, 8, 6, 200);
        EXPECT_EQ(opaque->InsertPixelImage(c.x, c.y, source.get(), 0), 0);
        ExpectPasted(*opaque, c.x, c.y, 5, 5, "mode 0");

        // Keys no source pixel has: every pixel is copied.
        ZYNImagePtr keyed = MakeFilled(RGB, 8, 6, 200);
        EXPECT_EQ(keyed->InsertPixelImage(c.x, c.y, *source, 1, 2, 3), 0);
        ExpectPasted(*keyed, c.x, c.y, 5, 5, "colour key");
    }
}

TEST_F(GeometryTest, PastesOutsideTheTargetChangeNothing)
{
    ZYNImagePtr source = MakeBytes(RGB, 5, 5);
    const ClipCase outside[] = {{8, 0}, {-5, 0}, {0, 6}, {0, -5}, {INT_MIN, INT_MIN}, {INT_MAX, 0}};
    for (const ClipCase &c : outside) {
        ZYNImagePtr target = MakeFilled(RGB, 8, 6, 200);
        const std::vector<unsigned char> before = AllBytes(*target);
        EXPECT_EQ(target->InsertPixelImage(c.x, c.y, source.get(), 0), 0);
        EXPECT_EQ(target->InsertPixelImage(c.x, c.y, *source, 1, 2, 3), 0);
        EXPECT_EQ(AllBytes(*target), before) << c.x << ", " << c.y;
    }
}

// ---------------------------------------------------------------------------
// The colour-keyed paste.

TEST_F(GeometryTest, ColourKeySkipsMatchingPixelsAndNeverTouchesAlpha)
{
    struct KeyCase
    {
        ZYNPixelImageFormat format;
        int keyBytes;  // bytes compared with the key
        int copyBytes; // bytes copied
    } cases[] = {{L, 1, 1}, {LA, 1, 1}, {RGB, 3, 3}, {RGBA, 3, 3}, {BGR, 3, 3}, {BGRA, 3, 3}};
    for (const KeyCase &c : cases) {
        ZYNImagePtr source = MakeBytes(c.format, 4, 4);
        // Pixel (1, 2) matches the key; pixel (2, 1) matches it except in its
        // last compared byte.
        const unsigned char key[3] = {PixelByte(1, 2, 0), PixelByte(1, 2, 1), PixelByte(1, 2, 2)};
        unsigned char *s = source->GetPixelsToModify();
        const int b = source->GetBytesPerPixel();
        unsigned char *near = s + (1 * 4 + 2) * b;
        for (int k = 0; k < c.keyBytes - 1; ++k) near[k] = key[k];
        ZYNImagePtr target = MakeFilled(c.format, 4, 4, 200);
        EXPECT_EQ(target->InsertPixelImage(0, 0, *source, key[0], key[1], key[2]), 0);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                for (int k = 0; k < b; ++k) {
                    const bool skipped = x == 1 && y == 2;
                    const unsigned char want = skipped || k >= c.copyBytes ? 200 : source->GetPixelsToRead()[(y * 4 + x) * b + k];
                    ASSERT_EQ(PixelAt(*target, x, y)[k], want)
                        << _GetFormat(c.format) << " (" << x << ", " << y << ") byte " << k;
                }
    }
}

TEST_F(GeometryTest, ColourKeyConvertsTheSourceToTheTargetsFormat)
{
    ZYNImagePtr grey = MakeFilled(L, 3, 2, 90);
    grey->GetPixelsToModify()[0] = 7; // the key: stays out
    ZYNImagePtr target = MakeFilled(RGBA, 4, 4, 200);
    EXPECT_EQ(target->InsertPixelImage(1, 1, *grey, 7, 7, 7), 0);
    EXPECT_EQ(std::vector<unsigned char>(PixelAt(*target, 1, 1), PixelAt(*target, 1, 1) + 4),
              std::vector<unsigned char>({200, 200, 200, 200}));
    EXPECT_EQ(std::vector<unsigned char>(PixelAt(*target, 2, 1), PixelAt(*target, 2, 1) + 4),
              std::vector<unsigned char>({90, 90, 90, 200}));
    EXPECT_EQ(std::vector<unsigned char>(PixelAt(*target, 3, 2), PixelAt(*target, 3, 2) + 4),
              std::vector<unsigned char>({90, 90, 90, 200}));
}

TEST_F(GeometryTest, ColourKeyRefusals)
{
    ZYNImagePtr source = MakeBytes(RGB, 2, 2);
    ZYNImagePtr target = MakeFilled(RGB, 4, 4, 200);
    const std::vector<unsigned char> before = AllBytes(*target);

    EXPECT_EQ(target->InsertPixelImage(0, 0, *target, 1, 2, 3), 2);

    target->LockAsReadOnly();
    EXPECT_EQ(target->InsertPixelImage(0, 0, *source, 1, 2, 3), 10);
    EXPECT_EQ(TakeLastError(), CatalogMessage("ReadOnly"));
    target->Unlock();

    ZYNImagePtr invalid(new ZYNPixelImage());
    EXPECT_EQ(target->InsertPixelImage(0, 0, *invalid, 1, 2, 3), 1);
    EXPECT_EQ(TakeLastError(), CatalogMessage("InternalErrorNULL"));
    // A float source cannot be converted.
    ZYNImagePtr floats(new ZYNPixelImage(2, 2, RGB_f));
    EXPECT_EQ(target->InsertPixelImage(0, 0, *floats, 1, 2, 3), 1);
    EXPECT_EQ(TakeLastError(), CatalogMessage("InternalErrorNULL"));
    EXPECT_EQ(AllBytes(*target), before);

    // Targets the key cannot work on, refused without a word.
    ZYNImagePtr bilevel(new ZYNPixelImage(4, 4, BILEVEL));
    ZYNImagePtr blocks(new ZYNPixelImage(4, 4, RGB_S3TC_DXT1));
    ZYNImagePtr floatTarget(new ZYNPixelImage(4, 4, RGBA_f));
    TakeLastError();
    for (ZYNPixelImage *refused : {bilevel.get(), blocks.get(), floatTarget.get()}) {
        EXPECT_EQ(refused->InsertPixelImage(0, 0, *source, 1, 2, 3), 1);
        EXPECT_EQ(TakeLastError(), "");
    }
}

// ---------------------------------------------------------------------------
// The paste with a transparency mode on byte layouts.

TEST_F(GeometryTest, ModeOneSkipsPixelsEqualToTheFirstPixelOfTheLastRow)
{
    for (ZYNPixelImageFormat f : {L, LA, RGB, RGBA}) {
        ZYNImagePtr source = MakeBytes(f, 3, 3);
        const int b = source->GetBytesPerPixel();
        unsigned char *s = source->GetPixelsToModify();
        // The key is pixel (0, 2); pixel (2, 0) becomes equal to it, pixel
        // (1, 1) equal but for its last byte.
        std::memcpy(s + 2 * b, s + 6 * b, b);
        std::memcpy(s + 4 * b, s + 6 * b, b - 1);
        ZYNImagePtr target = MakeFilled(f, 3, 3, 200);
        EXPECT_EQ(target->InsertPixelImage(0, 0, source.get(), 1), 0);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                const bool skipped = (x == 0 && y == 2) || (x == 2 && y == 0);
                for (int k = 0; k < b; ++k)
                    ASSERT_EQ(PixelAt(*target, x, y)[k], skipped ? 200 : s[(y * 3 + x) * b + k])
                        << _GetFormat(f) << " (" << x << ", " << y << ")";
            }
    }
}

TEST_F(GeometryTest, UnknownModeIsLoggedAndActsAsModeOne)
{
    ZYNImagePtr source = MakeBytes(RGB, 3, 3);
    ZYNImagePtr modeOne = MakeFilled(RGB, 5, 5, 200);
    ASSERT_EQ(modeOne->InsertPixelImage(1, 1, source.get(), 1), 0);
    for (int mode : {7, -1, 3}) {
        ZYNResetReports();
        ZYNImagePtr target = MakeFilled(RGB, 5, 5, 200);
        EXPECT_EQ(target->InsertPixelImage(1, 1, source.get(), mode), 0);
        EXPECT_EQ(ZYNGetLastAbendLog(), kWrongModeText);
        EXPECT_EQ(AllBytes(*target), AllBytes(*modeOne));
    }
    // Known modes log nothing.
    ZYNResetReports();
    ZYNImagePtr target = MakeFilled(RGB, 5, 5, 200);
    for (int mode : {0, 1, 2}) target->InsertPixelImage(1, 1, source.get(), mode);
    EXPECT_EQ(ZYNGetLastAbendLog(), "");
}

// Blends one RGBA source pixel over one target pixel.
std::vector<unsigned char> BlendOne(ZYNPixelImageFormat targetFormat, const std::vector<unsigned char> &target,
                                    const std::vector<unsigned char> &source)
{
    ZYNImagePtr t(new ZYNPixelImage(1, 1, targetFormat));
    std::memcpy(t->GetPixelsToModify(), target.data(), target.size());
    ZYNImagePtr s(new ZYNPixelImage(1, 1, RGBA));
    std::memcpy(s->GetPixelsToModify(), source.data(), 4);
    EXPECT_EQ(t->InsertPixelImage(0, 0, s.get(), 2), 0);
    return AllBytes(*t);
}

TEST_F(GeometryTest, ModeTwoBlendsInSinglePrecisionAndRoundsUp)
{
    // Worked by hand, f = a / 255, w = 1 - f, v = w t + (s a) / 255, ceil:
    //  a 128: w = 0.49803919; t 100, s 200: 49.803917 + 100.39216 = 150.19608 -> 151;
    //         alpha t 10, s = a = 128: 4.980392 + 64.25098 = 69.23138 -> 70;
    //         t 33, s 199: 16.435293 + 99.890196 = 116.32549 -> 117; t 0, s 0 -> 0.
    //  a 77:  w = 0.69803917; t 33, s 199: 23.035294 + 60.090195 = 83.12549 -> 84.
    //  a 4:   exactly (251 t + 4 s) / 255 = 5 for t = s = 5, but in single
    //         precision w = 0.98431373 and 4.9215689 + 0.078431375 = 5.0000005
    //         -> 6.  Likewise t = s = 160 -> 160.000015 -> 161.
    EXPECT_EQ(BlendOne(RGBA, {100, 0, 255, 10}, {200, 0, 255, 128}), std::vector<unsigned char>({151, 0, 255, 70}));
    EXPECT_EQ(BlendOne(RGB, {100, 33, 0}, {200, 199, 0, 128}), std::vector<unsigned char>({151, 117, 0}));
    EXPECT_EQ(BlendOne(RGB, {33, 0, 0}, {199, 0, 0, 77}), std::vector<unsigned char>({84, 0, 0}));
    EXPECT_EQ(BlendOne(RGB, {5, 160, 0}, {5, 160, 0, 4}), std::vector<unsigned char>({6, 161, 0}));
    // Alpha 255 copies the source (its alpha too); alpha 0 changes nothing.
    EXPECT_EQ(BlendOne(RGBA, {1, 2, 3, 4}, {90, 80, 70, 255}), std::vector<unsigned char>({90, 80, 70, 255}));
    EXPECT_EQ(BlendOne(RGB, {1, 2, 3}, {90, 80, 70, 255}), std::vector<unsigned char>({90, 80, 70}));
    EXPECT_EQ(BlendOne(RGBA, {1, 2, 3, 4}, {90, 80, 70, 0}), std::vector<unsigned char>({1, 2, 3, 4}));
}

TEST_F(GeometryTest, ModeTwoMatchesThePlainFormulaForEveryAlpha)
{
    // One pixel per alpha value, each with other target and source bytes.
    ZYNImagePtr source(new ZYNPixelImage(256, 1, RGBA));
    ZYNImagePtr target(new ZYNPixelImage(256, 1, RGBA));
    unsigned char *s = source->GetPixelsToModify(), *t = target->GetPixelsToModify();
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 4; ++c) {
            s[4 * a + c] = c == 3 ? static_cast<unsigned char>(a) : static_cast<unsigned char>(a * 37 + c * 91);
            t[4 * a + c] = static_cast<unsigned char>(a * 53 + c * 17 + 5);
        }
    const std::vector<unsigned char> before = AllBytes(*target);
    ASSERT_EQ(target->InsertPixelImage(0, 0, source.get(), 2), 0);
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 4; ++c) {
            volatile float f = static_cast<float>(a) / 255.0f;
            volatile float w = 1.0f - f;
            volatile float keep = w * static_cast<float>(before[4 * a + c]);
            volatile float add = static_cast<float>(s[4 * a + c] * a) / 255.0f;
            volatile float v = keep + add;
            ASSERT_EQ(target->GetPixelsToRead()[4 * a + c], static_cast<unsigned char>(std::ceil(v)))
                << "alpha " << a << " channel " << c;
        }
}

TEST_F(GeometryTest, ModeTwoWithoutAnRGBASourceActsAsModeOne)
{
    ZYNImagePtr source = MakeBytes(RGB, 3, 3);
    ZYNImagePtr modeOne = MakeFilled(RGB, 4, 4, 200);
    ZYNImagePtr modeTwo = MakeFilled(RGB, 4, 4, 200);
    ASSERT_EQ(modeOne->InsertPixelImage(1, 0, source.get(), 1), 0);
    ASSERT_EQ(modeTwo->InsertPixelImage(1, 0, source.get(), 2), 0);
    EXPECT_EQ(AllBytes(*modeTwo), AllBytes(*modeOne));
    // The key pixel (0, 2) stayed out.
    EXPECT_EQ(PixelAt(*modeTwo, 1, 2)[0], 200);
    EXPECT_EQ(PixelAt(*modeTwo, 2, 2)[0], PixelByte(1, 2, 0));

    // An RGBA source into a BGRA target is converted, then keyed.
    ZYNImagePtr rgba = MakeBytes(RGBA, 2, 2);
    ZYNImagePtr bgra = MakeFilled(BGRA, 2, 2, 200);
    ASSERT_EQ(bgra->InsertPixelImage(0, 0, rgba.get(), 2), 0);
    EXPECT_EQ(PixelAt(*bgra, 0, 1)[0], 200);                 // the key pixel
    EXPECT_EQ(PixelAt(*bgra, 1, 0)[0], PixelByte(1, 0, 2));  // blue first
    EXPECT_EQ(PixelAt(*bgra, 1, 0)[2], PixelByte(1, 0, 0));
}

TEST_F(GeometryTest, ModeZeroConvertsTheSource)
{
    ZYNImagePtr source = MakeBytes(RGBA, 2, 2);
    ZYNImagePtr target = MakeFilled(RGB, 3, 3, 200);
    ASSERT_EQ(target->InsertPixelImage(1, 1, source.get(), 0), 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(PixelAt(*target, 2, 2)[k], PixelByte(1, 1, k));
    EXPECT_EQ(PixelAt(*target, 0, 0)[0], 200);
}

TEST_F(GeometryTest, ModePasteRefusals)
{
    ZYNImagePtr source = MakeBytes(RGB, 2, 2);
    ZYNImagePtr target = MakeFilled(RGB, 4, 4, 200);
    const std::vector<unsigned char> before = AllBytes(*target);

    EXPECT_EQ(target->InsertPixelImage(0, 0, target.get(), 0), 2);

    target->LockAsReadOnly();
    EXPECT_EQ(target->InsertPixelImage(0, 0, source.get(), 0), 10);
    EXPECT_EQ(TakeLastError(), CatalogMessage("ReadOnly"));
    target->Unlock();

    ZYNImagePtr invalid(new ZYNPixelImage());
    ZYNImagePtr floats(new ZYNPixelImage(2, 2, RGB_f));
    for (const ZYNPixelImage *bad : {static_cast<const ZYNPixelImage *>(nullptr), static_cast<const ZYNPixelImage *>(invalid.get()),
                                     static_cast<const ZYNPixelImage *>(floats.get())}) {
        EXPECT_EQ(target->InsertPixelImage(0, 0, bad, 0), 1);
        EXPECT_EQ(TakeLastError(), CatalogMessage("InternalErrorNULL"));
    }
    EXPECT_EQ(AllBytes(*target), before);

    ZYNImagePtr blocks(new ZYNPixelImage(4, 4, RGBA_S3TC_DXT3));
    ZYNImagePtr floatTarget(new ZYNPixelImage(4, 4, L_f));
    for (ZYNPixelImage *refused : {blocks.get(), floatTarget.get()}) {
        EXPECT_EQ(refused->InsertPixelImage(0, 0, source.get(), 0), 10);
        EXPECT_EQ(TakeLastError(), CatalogMessage("Format"));
    }
    EXPECT_EQ(invalid->InsertPixelImage(0, 0, source.get(), 0), 1);
    EXPECT_EQ(TakeLastError(), CatalogMessage("InternalErrorNULL"));
}

// Where several refusals apply, the first in the order of the checks wins:
// for the colour key format, read-only, itself, validity; for the mode
// paste read-only, format, itself, validity.
TEST_F(GeometryTest, PasteRefusalsComeInTheirOrder)
{
    struct OrderCase
    {
        const char *what;
        ZYNPixelImageFormat format; // BADFORMAT: an invalid image
        bool readOnly, itself, keyed;
        int status;
        const char *key; // nullptr: no error key
    } cases[] = {
        {"key, read-only bilevel", BILEVEL, true, false, true, 1, nullptr},
        {"key, read-only blocks", RGB_S3TC_DXT1, true, true, true, 1, nullptr},
        {"key, read-only itself", RGB, true, true, true, 10, "ReadOnly"},
        {"key, invalid itself", BADFORMAT, false, true, true, 2, nullptr},
        {"mode, read-only blocks", RGBA_S3TC_DXT5, true, false, false, 10, "ReadOnly"},
        {"mode, read-only floats itself", RGB_f, true, true, false, 10, "ReadOnly"},
        {"mode, read-only itself", BILEVEL, true, true, false, 10, "ReadOnly"},
        {"mode, blocks itself", RGB_S3TC_DXT1, false, true, false, 10, "Format"},
        {"mode, invalid itself", BADFORMAT, false, true, false, 2, nullptr},
    };
    ZYNImagePtr other = MakeBytes(RGB, 2, 2);
    for (const OrderCase &c : cases) {
        ZYNImagePtr target(c.format == BADFORMAT ? new ZYNPixelImage() : new ZYNPixelImage(4, 4, c.format));
        if (c.readOnly) target->LockAsReadOnly();
        const ZYNPixelImage &source = c.itself ? *target : *other;
        TakeLastError();
        const int status = c.keyed ? target->InsertPixelImage(0, 0, source, 1, 2, 3)
                                   : target->InsertPixelImage(0, 0, &source, 0);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(TakeLastError(), c.key ? CatalogMessage(c.key) : std::string()) << c.what;
    }
}

TEST_F(GeometryTest, PastesRefreshTheSecondaryLayout)
{
    ZYNImagePtr target = MakeFilled(RGBA, 2, 1, 200);
    ZYNImagePtr source = MakeFilled(RGBA, 1, 1, 9);
    const unsigned char *argb = target->GetSecondaryPixelsToRead(SECONDARY_ARGB, PROGRESSION_DIRECT);
    ASSERT_NE(argb, nullptr);
    ASSERT_EQ(argb[1], 200);
    ASSERT_EQ(target->InsertPixelImage(0, 0, source.get(), 0), 0);
    argb = target->GetSecondaryPixelsToRead(SECONDARY_ARGB, PROGRESSION_DIRECT);
    ASSERT_NE(argb, nullptr);
    EXPECT_EQ(argb[1], 9);
    ASSERT_EQ(target->InsertPixelImage(1, 0, *source, 0, 0, 0), 0);
    argb = target->GetSecondaryPixelsToRead(SECONDARY_ARGB, PROGRESSION_DIRECT);
    ASSERT_NE(argb, nullptr);
    EXPECT_EQ(argb[5], 9);
}

// ---------------------------------------------------------------------------
// The bilevel paste.

bool BitOf(const unsigned char *row, int bit) { return (row[bit / 8] >> (7 - bit % 8)) & 1; }

// Every target offset, source offset and length, with both offsets free to
// sit inside a byte (the paste itself always has one of them at 0): the
// range gets the source bits, and no other bit changes, not even those past
// the row's width or the spare byte.
TEST(BiLevelRowWorkTest, SpliceBitsReplacesExactlyTheRange)
{
    const int targetWidth = 29, sourceWidth = 23;
    BiLevelRowWork target(targetWidth), source(sourceWidth);
    ASSERT_EQ(target.packedBytes, 4);
    ASSERT_EQ(source.packedBytes, 3);
    ASSERT_TRUE(target.AllocatePacked());
    ASSERT_TRUE(source.AllocatePacked());
    const unsigned char targetBytes[5] = {0x5A, 0xC3, 0x0F, 0x96, 0xE1};
    const unsigned char sourceBytes[4] = {0xB1, 0x3C, 0xE7, 0x42};
    std::memcpy(source.packed, sourceBytes, sizeof sourceBytes);
    int checked = 0;
    for (int tb = 0; tb < targetWidth; ++tb)
        for (int sb = 0; sb < sourceWidth; ++sb)
            for (int n = 1; n <= std::min(targetWidth - tb, sourceWidth - sb); ++n) {
                std::memcpy(target.packed, targetBytes, sizeof targetBytes);
                BiLevelRowWork::SpliceBits(target, tb, source, sb, n);
                for (int bit = 0; bit < 40; ++bit) {
                    const bool inside = bit >= tb && bit < tb + n;
                    const bool want = inside ? BitOf(sourceBytes, sb + bit - tb) : BitOf(targetBytes, bit);
                    ASSERT_EQ(BitOf(target.packed, bit), want)
                        << "target bit " << tb << ", source bit " << sb << ", " << n << " bits: bit " << bit;
                }
                ASSERT_EQ(std::memcmp(source.packed, sourceBytes, sizeof sourceBytes), 0);
                ++checked;
            }
    EXPECT_GT(checked, 3000);

    // Ranges that leave either row change nothing.
    const int refused[][3] = {{0, 0, 0}, {-1, 0, 2}, {0, -1, 2}, {28, 0, 2}, {0, 22, 2}, {0, 0, 24}, {INT_MAX, 0, 1}};
    for (const auto &r : refused) {
        std::memcpy(target.packed, targetBytes, sizeof targetBytes);
        BiLevelRowWork::SpliceBits(target, r[0], source, r[1], r[2]);
        EXPECT_EQ(std::memcmp(target.packed, targetBytes, sizeof targetBytes), 0)
            << r[0] << ", " << r[1] << ", " << r[2];
    }
}

TEST(BiLevelRowWorkTest, RowsGoFromCodeToBitsAndBack)
{
    BiLevelRowWork row(11);
    EXPECT_EQ(row.borrowed, 1);
    EXPECT_EQ(row.encoded, nullptr);
    EXPECT_EQ(row.packed, nullptr);
    EXPECT_FALSE(row.Unpack()); // no packed row yet
    ASSERT_TRUE(row.AllocatePacked());

    // A row without code unpacks white, and the spare byte is cleared too.
    std::memset(row.packed, 0xFF, 3);
    row.Borrow(nullptr, 5);
    EXPECT_EQ(row.encodedLength, 0);
    ASSERT_TRUE(row.Unpack());
    EXPECT_EQ(std::vector<unsigned char>(row.packed, row.packed + 3), std::vector<unsigned char>({0, 0, 0}));

    // White 2, black 3, white 6, borrowed from a coded string.
    unsigned char *coded = nullptr;
    const unsigned int length = CCITT::encode(coded, std::vector<unsigned int>{2, 3, 6});
    ASSERT_GT(length, 0u);
    const std::vector<unsigned char> image(coded, coded + length);
    ::operator delete(coded);
    row.Borrow(image.data(), static_cast<int>(image.size()));
    CCITT::build_decoding_states();
    ASSERT_TRUE(row.Unpack());
    CCITT::destroy_decoding_states();
    EXPECT_EQ(row.packed[0], 0x38);
    EXPECT_EQ(row.packed[1], 0x00);

    // Coded again, the record owns the new bytes until they are taken.
    row.packed[1] = 0x20; // pixel 10 black
    ASSERT_TRUE(row.Pack());
    EXPECT_EQ(row.borrowed, 0);
    int taken = 0;
    unsigned char *bytes = row.TakeEncoded(taken);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(row.borrowed, 1);
    EXPECT_EQ(row.encoded, nullptr);
    EXPECT_EQ(CCITT::decode(bytes, static_cast<unsigned int>(taken), 11),
              std::vector<unsigned int>({2, 3, 5, 1}));
    delete[] bytes;
    EXPECT_EQ(row.TakeEncoded(taken), nullptr); // nothing owned any more
    EXPECT_EQ(taken, 0);

    // Release frees what the record owns and the packed row.
    ASSERT_TRUE(row.Pack());
    row.Release();
    EXPECT_EQ(row.encoded, nullptr);
    EXPECT_EQ(row.packed, nullptr);
    EXPECT_EQ(row.borrowed, 1);
}

struct BiLevelPasteCase
{
    int targetWidth, targetHeight;
    int sourceWidth, sourceHeight;
    int x, y;
};

class BiLevelPasteTest : public ::testing::TestWithParam<BiLevelPasteCase>
{
};

TEST_P(BiLevelPasteTest, ChangesExactlyThePastedRectangle)
{
    const BiLevelPasteCase c = GetParam();
    const Grid targetGrid = Pattern(c.targetWidth, c.targetHeight);
    // The source's pattern is the inverse of a shifted pattern, so it differs
    // from the target almost everywhere.
    Grid sourceGrid = Pattern(c.sourceWidth + 3, c.sourceHeight + 1);
    sourceGrid.erase(sourceGrid.begin());
    for (auto &row : sourceGrid) {
        row.erase(row.begin(), row.begin() + 3);
        for (int &p : row) p = !p;
    }
    ZYNImagePtr target = MakeBiLevel(targetGrid);
    ZYNImagePtr source = MakeBiLevel(sourceGrid);
    ASSERT_EQ(target->InsertPixelImage(c.x, c.y, source.get(), 0), 0);
    const Grid after = ReadGrid(*target);
    for (int ty = 0; ty < c.targetHeight; ++ty)
        for (int tx = 0; tx < c.targetWidth; ++tx) {
            const int sx = tx - c.x, sy = ty - c.y;
            const bool inside = sx >= 0 && sx < c.sourceWidth && sy >= 0 && sy < c.sourceHeight;
            ASSERT_EQ(after[ty][tx], inside ? sourceGrid[sy][sx] : targetGrid[ty][tx])
                << "target (" << tx << ", " << ty << ")";
        }
}

INSTANTIATE_TEST_SUITE_P(Rectangles, BiLevelPasteTest,
                         ::testing::Values(BiLevelPasteCase{20, 6, 5, 3, 3, 1},     // narrower than a byte, unaligned
                                           BiLevelPasteCase{20, 6, 3, 2, 6, 4},     // inside one target byte
                                           BiLevelPasteCase{20, 6, 5, 3, -3, -1},   // source from bit 3
                                           BiLevelPasteCase{40, 5, 30, 5, 5, 0},    // whole bytes, other phase
                                           BiLevelPasteCase{40, 5, 30, 5, 8, 0},    // whole bytes, same phase
                                           BiLevelPasteCase{40, 5, 30, 5, -11, 0},  // both from inside a byte
                                           BiLevelPasteCase{37, 7, 20, 9, 25, 3},   // clipped at the right and top
                                           BiLevelPasteCase{70, 3, 70, 3, 0, 0}));  // the whole row, make-up codes

TEST_F(GeometryTest, BiLevelPasteIntoRowsWithoutCodeAndOfMalformedRows)
{
    ZYNImagePtr target(new ZYNPixelImage(16, 3, BILEVEL)); // every row without code
    Grid sourceGrid(3, std::vector<int>(6, 1));
    ZYNImagePtr source = MakeBiLevel(sourceGrid);
    SetRow(*source, 1, {0x00}); // bits that begin no code: white
    // Source rows 0 (black) and 1 (white) land on target rows 1 and 2.
    ASSERT_EQ(target->InsertPixelImage(5, 1, source.get(), 1), 0);
    Grid want(3, std::vector<int>(16, 0));
    for (int x = 5; x < 11; ++x) want[1][x] = 1;
    EXPECT_EQ(ReadGrid(*target), want);
    EXPECT_EQ(target->GetPixelsRuns(0), nullptr); // an untouched row keeps no code
    EXPECT_GT(target->GetPixelsRunsLength(2), 0);

    // A malformed target row reads white, and is coded again whole.
    SetRow(*target, 1, {0x00, 0x00});
    ASSERT_EQ(target->InsertPixelImage(0, 0, source.get(), 0), 0);
    want[1].assign(16, 0);
    for (int x = 0; x < 6; ++x) want[0][x] = want[2][x] = 1;
    EXPECT_EQ(ReadGrid(*target), want);
}

TEST_F(GeometryTest, BiLevelPasteConvertsAByteSource)
{
    ZYNImagePtr grey = MakeFilled(L, 4, 2, 0);
    grey->GetPixelsToModify()[1] = 255;
    ZYNImagePtr target(new ZYNPixelImage(10, 2, BILEVEL));
    ASSERT_EQ(target->InsertPixelImage(3, 0, grey.get(), 2), 0);
    EXPECT_EQ(ReadGrid(*target), Grid({{0, 0, 0, 1, 0, 1, 1, 0, 0, 0}, {0, 0, 0, 1, 1, 1, 1, 0, 0, 0}}));
}
} // namespace
