// S3TC coding of the pixel image: the sort and the block coders on blocks
// worked out by hand, the quantisation with its error diffusion, block
// gathering in both progressions, the alpha coders, DXT1 transparency, the
// own decoders with their padded buffers, the trace lines, the three
// switches, the run-time decoder path through a registered stand-in, round
// trips on photo-like images with bounded error, and libsquish decoding the
// library's blocks.
#include "PixelImageModel/PixelImageTestSupport.h"
#include "dxtn/ZYNDXTnCoder.h"
#include "ZYNPixelBufferTrace.h"
#include "conversion/ZYNPixelConversionKernels.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"

#include "ZYNEnvironment.h"
#include "ZYNErrors.h"
#include "ZYNThrLibraryManager.h"

#include <gtest/gtest.h>

#if ZYN_HAVE_SQUISH
#include <squish.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Access = ZYNPixelImageAccess;
using Bytes = std::vector<unsigned char>;

const char *const kCompression = "ZYNVizUseDXTCCompression";
const char *const kBypassRuntime = "ZYNVizUseDXTCDecompression";
const char *const kNoOwnDecoders = "ZYNVizDoNotUseDXTCDecompression";

// Sets the three switch variables for one test and gives the environment
// back afterwards; the cached switches are forgotten both times, so the
// library reads what the test set, and later tests what was there before.
class Switches
{
public:
    Switches(bool compression, bool bypassRuntime, bool noOwnDecoders)
    {
        for (int i = 0; i < 3; ++i) {
            const char *value = ZYNGetEnv(kNames[i]);
            _saved[i] = value ? std::make_unique<std::string>(value) : nullptr;
        }
        Set(kCompression, compression);
        Set(kBypassRuntime, bypassRuntime);
        Set(kNoOwnDecoders, noOwnDecoders);
        ZYNDXTn::ForgetSwitches();
    }
    ~Switches()
    {
        for (int i = 0; i < 3; ++i) ZYNSetEnv(kNames[i], _saved[i] ? _saved[i]->c_str() : nullptr);
        ZYNDXTn::ForgetSwitches();
    }
    static void Set(const char *name, bool defined) { ZYNSetEnv(name, defined ? "1" : nullptr); }

private:
    static constexpr const char *kNames[3] = {"ZYNVizUseDXTCCompression", "ZYNVizUseDXTCDecompression",
                                              "ZYNVizDoNotUseDXTCDecompression"};
    std::unique_ptr<std::string> _saved[3];
};

// What `run` writes on "PixelBuffersTraces" (standard error).
std::string Traced(const std::function<void()> &run)
{
    ZYNTrace *channel = ZYNPixelBufferTraces();
    const bool wasActive = channel && channel->IsActive();
    if (channel) channel->SetActive(true);
    ::testing::internal::CaptureStderr();
    run();
    std::string text = ::testing::internal::GetCapturedStderr();
    if (channel) channel->SetActive(wasActive);
    return text;
}

Bytes Block(const unsigned char *p, size_t n = 8) { return Bytes(p, p + n); }

int BytesPerPixel(ZYNPixelImageFormat f) { return f == RGB ? 3 : 4; }
ZYNPixelImageFormat SourceFormatOf(ZYNPixelImageFormat s3tc) { return s3tc == RGB_S3TC_DXT1 ? RGB : RGBA; }

// An image from a copy of `pixels`, owned by the image.
ZYNImagePtr MakeImage(int width, int height, ZYNPixelImageFormat format, const Bytes &pixels)
{
    unsigned char *buffer = new unsigned char[pixels.size()];
    std::memcpy(buffer, pixels.data(), pixels.size());
    return ZYNImagePtr(new ZYNPixelImage(width, height, format, buffer, DEALLOCATE_WITH_DELETE));
}

// A deterministic photo-like picture: smooth gradients and shading, a soft
// texture, a sharp-edged disc and a little noise; alpha a soft wave across
// the 128 threshold with a transparent corner.  The scene has a fixed scale (128 x 96), so smaller
// sizes are crops of it with the same local detail.
Bytes PhotoLike(int width, int height, int bpp)
{
    Bytes out(size_t(width) * height * bpp);
    uint32_t seed = 2024;
    auto noise = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 24) % 9) - 4;
    };
    auto clamp = [](double v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
    const double pi = 3.14159265358979;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double fx = x / 128.0, fy = y / 96.0;
            const double dx = fx - 0.6, dy = fy - 0.45;
            const bool disc = dx * dx + dy * dy < 0.04;
            const double texture = 12 * std::sin(x * 0.31) * std::cos(y * 0.23);
            double r = 120 + 80 * std::sin(2 * pi * (0.8 * fx + 0.3 * fy)) + texture;
            double g = 110 + 70 * std::cos(2 * pi * (0.5 * fx - 0.9 * fy)) + texture;
            double b = 90 + 60 * std::sin(2 * pi * 0.7 * fy + 1.0) - texture;
            if (disc) {
                r = 0.5 * r + 110;
                g = 0.4 * g + 40;
                b = 0.3 * b + 20;
            }
            unsigned char *p = &out[(size_t(y) * width + x) * bpp];
            p[0] = clamp(r + noise());
            p[1] = clamp(g + noise());
            p[2] = clamp(b + noise());
            if (bpp == 4) p[3] = clamp(fx * fy < 0.01 ? 20 : 128 + 127 * std::sin(0.12 * x + 0.07 * y));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// The sort and the key channel.

TEST(S3TCSortTest, EqualKeysEndInTheOrderOfTheQuicksortMoves)
{
    // Traced by hand: the pivot (key 2, green 0) walks up past the three
    // entries not above it to position 3, leaving green 1, 2, 3 below; the
    // left part then sorts to green 3, 1, 2.  A stable sort would give
    // green 1, 3, 0, 2.
    unsigned char red[4] = {2, 1, 2, 1}, green[4] = {0, 1, 2, 3}, blue[4] = {9, 8, 7, 6};
    ZYNDXTn::SortBlockChannels(red, green, blue, 0, 3, ZYNDXTn::KEY_RED);
    EXPECT_EQ(Bytes(red, red + 4), (Bytes{1, 1, 2, 2}));
    EXPECT_EQ(Bytes(green, green + 4), (Bytes{3, 1, 2, 0}));
    EXPECT_EQ(Bytes(blue, blue + 4), (Bytes{6, 8, 7, 9}));
}

TEST(S3TCSortTest, SortsAscendingByTheKeyAndKeepsEntriesTogether)
{
    unsigned char red[8] = {5, 0, 7, 1, 6, 2, 4, 3}, green[8], blue[8] = {0};
    for (int i = 0; i < 8; ++i) green[i] = static_cast<unsigned char>(100 + red[i]);
    ZYNDXTn::SortBlockChannels(red, green, blue, 2, 6, ZYNDXTn::KEY_GREEN);
    // Only entries 2 to 6 move.
    EXPECT_EQ(Bytes(red, red + 8), (Bytes{5, 0, 1, 2, 4, 6, 7, 3}));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(green[i], 100 + red[i]);
}

TEST(S3TCSortTest, KeyChannelComparesScaledMaxima)
{
    struct Case
    {
        unsigned char r, g, b; // the largest value of each channel
        ZYNDXTn::KeyChannel key;
    } cases[] = {
        {31, 62, 31, ZYNDXTn::KEY_RED},   // 248 = 248 = 248: red wins ties
        {31, 63, 31, ZYNDXTn::KEY_GREEN}, // 252 > 248
        {10, 20, 10, ZYNDXTn::KEY_RED},   // 80 = 80: red
        {9, 20, 10, ZYNDXTn::KEY_GREEN},  // green 80 ties blue 80 and beats red 72
        {9, 19, 10, ZYNDXTn::KEY_BLUE},   // blue 80 > green 76
        {0, 0, 0, ZYNDXTn::KEY_RED},
    };
    for (const Case &c : cases) {
        unsigned char r[2] = {c.r, 0}, g[2] = {0, c.g}, b[2] = {c.b, 0};
        EXPECT_EQ(ZYNDXTn::ChooseKeyChannel(r, g, b, 2), c.key) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

// ---------------------------------------------------------------------------
// Colour blocks.

struct ColourBlockCase
{
    const char *name;
    uint16_t colours[16];
    unsigned char block[8];
};

const ColourBlockCase kColourBlocks[] = {
    // 16 equal colours: both block colours are that colour, every index 0.
    {"equal",
     {0x1234, 0x1234, 0x1234, 0x1234, 0x1234, 0x1234, 0x1234, 0x1234, 0x1234, 0x1234, 0x1234, 0x1234, 0x1234, 0x1234,
      0x1234, 0x1234},
     {0x34, 0x12, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00}},
    // Two rows white over two rows black: green is the key; the groups pair
    // as {black, black} and {white, white}; c0 = white, c1 = black.
    {"white over black",
     {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0},
     {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x55, 0x55}},
    // Rows of red 0, 10, 20, 30: group means 0, 10, 20, 30 pair as {0, 10}
    // and {20, 30} (the first pairing is not separated), X = 5 and Y = 25, so
    // c0 = 25, c1 = 5, p2 = 18, p3 = 11.  Rows take indices 1, 3, 2, 0.
    {"red steps",
     {0, 0, 0, 0, 10 << 11, 10 << 11, 10 << 11, 10 << 11, 20 << 11, 20 << 11, 20 << 11, 20 << 11, 30 << 11, 30 << 11,
      30 << 11, 30 << 11},
     {0x00, 0xC8, 0x00, 0x28, 0x55, 0xFF, 0xAA, 0x00}},
    // Equal keys whose order decides the halves: green is the key and two of
    // the three colours (0x87FF, 0x47F0) share its value 63; with a stable
    // sort instead of the quicksort the block would be F3 57 FF 51 5A 40 06 58.
    {"order of equal keys",
     {0x87ff, 0x87ff, 0x401f, 0x401f, 0x47f0, 0x47f0, 0x47f0, 0x401f, 0x87ff, 0x401f, 0x47f0, 0x47f0, 0x47f0, 0x87ff,
      0x401f, 0x401f},
     {0xF7, 0x67, 0xFB, 0x41, 0x50, 0x40, 0x04, 0x50}},
    // c0 = 0xB5AB (22, 45, 11), c1 = 0x828E (16, 20, 14), p2 = (20, 36, 12),
    // p3 = (18, 28, 13).  Pixel 0 (30, 15, 1) is at isqrt(21200) = 145 from
    // p2 and isqrt(21136) = 145 from p3: the rounded distances tie and the
    // lower index 2 wins (squared distances would pick 3: byte 4 = 0x0F).
    {"rounded distances tie",
     {0xf1e1, 0x44d2, 0xaca1, 0xed97, 0x4080, 0x8746, 0x603b, 0xdfb8, 0xf64c, 0x9764, 0x981b, 0x9793, 0x4abe, 0xfd49,
      0xd8c4, 0x7445},
     {0xAB, 0xB5, 0x8E, 0x82, 0x0E, 0x11, 0x10, 0x91}},
};

TEST(S3TCColourBlockTest, FourColourCoderGivesTheWorkedBlocks)
{
    for (const ColourBlockCase &c : kColourBlocks) {
        unsigned char block[8];
        ZYNDXTn::EncodeDXTnColorBlock(c.colours, block);
        EXPECT_EQ(Block(block), Block(c.block)) << c.name;
    }
}

TEST(S3TCColourBlockTest, TransparentCoderUsesTheThreeColourReading)
{
    // Red steps as above, X = 5 and Y = 25: c0 = 5 <= c1 = 25, p2 = 15.
    // Row 0 is transparent (index 3).  Red 10 is 40 from p0 and from p2:
    // the tie goes to index 0.  Red 20 is 40 from p1 and from p2: index 1.
    // Red 30: index 1.
    const uint16_t *colours = kColourBlocks[2].colours;
    unsigned char opaque[16];
    for (int i = 0; i < 16; ++i) opaque[i] = i >= 4;
    unsigned char block[8];
    ZYNDXTn::EncodeDXTnTransparentBlock(colours, opaque, block);
    EXPECT_EQ(Block(block), (Bytes{0x00, 0x28, 0x00, 0xC8, 0xFF, 0x00, 0x55, 0x55}));

    // c0 <= c1 makes any DXT1 decoder read it with three colours.
    unsigned char rgba[64];
    ZYNDXTn::DecodeBlock(RGBA_S3TC_DXT1, block, rgba);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Block(rgba + 4 * i, 4), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(Block(rgba + 16, 4), (Bytes{41, 0, 0, 255}));  // 5 x 255 / 31
    EXPECT_EQ(Block(rgba + 32, 4), (Bytes{205, 0, 0, 255})); // 25 x 255 / 31
}

// ---------------------------------------------------------------------------
// Alpha blocks.

// Alphas 0, 16, ..., 224, then 255, in block order.
Bytes AlphaRamp()
{
    Bytes a;
    for (int i = 0; i < 15; ++i) a.push_back(static_cast<unsigned char>(16 * i));
    a.push_back(255);
    return a;
}

TEST(S3TCAlphaBlockTest, ExplicitAlphaPacksNibblesLowFirst)
{
    Bytes values;
    for (unsigned char a : AlphaRamp()) values.push_back(a >> 4);
    unsigned char block[8];
    ZYNDXTn::EncodeExplicitAlphaBlock(values.data(), block);
    EXPECT_EQ(Block(block), (Bytes{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}));
}

TEST(S3TCAlphaBlockTest, InterpolatedAlphaTakesTheLargestEntryNotAbove)
{
    const Bytes alpha = AlphaRamp();
    unsigned char block[8];
    ZYNDXTn::EncodeInterpolatedAlphaBlock(alpha.data(), block);
    // Palette 255, 0, 219, 182, 146, 109, 73, 36.  Indices in block order:
    // 1 1 1 7 7 6 6 5 5 5 4 4 3 3 2 0 (alpha 32 -> 0, index 1; alpha 48 ->
    // 36, index 7; alpha 144 -> 109, not the nearer 146), 3 bits each from
    // the low end of bytes 2 to 7.
    EXPECT_EQ(Block(block), (Bytes{0xFF, 0x00, 0x49, 0x7E, 0xBB, 0x2D, 0xB9, 0x09}));
    auto index = [&](int i) {
        uint64_t bits = 0;
        for (int k = 0; k < 6; ++k) bits |= uint64_t(block[2 + k]) << (8 * k);
        return int((bits >> (3 * i)) & 7);
    };
    EXPECT_EQ(index(2), 1);
    EXPECT_EQ(index(3), 7);
}

TEST(S3TCAlphaBlockTest, InterpolatedAlphaPalettesDecode)
{
    struct Case
    {
        unsigned char a0, a1;
        unsigned char palette[8];
    } cases[] = {
        {255, 0, {255, 0, 219, 182, 146, 109, 73, 36}},
        {100, 30, {100, 30, 90, 80, 70, 60, 50, 40}}, // (k x 100 + (7-k) x 30 + 3) / 7
        {30, 100, {30, 100, 44, 58, 72, 86, 0, 255}}, // a0 <= a1: six values, then 0 and 255
        {77, 77, {77, 77, 77, 77, 77, 77, 0, 255}},
    };
    for (const Case &c : cases) {
        // Index i for pixel i (i < 8) and index 0 for the rest.
        unsigned char block[16] = {c.a0, c.a1};
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= uint64_t(i) << (3 * i);
        for (int k = 0; k < 6; ++k) block[2 + k] = static_cast<unsigned char>(bits >> (8 * k));
        unsigned char rgba[64];
        ZYNDXTn::DecodeBlock(RGBA_S3TC_DXT5, block, rgba);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(rgba[4 * i + 3], c.palette[i]) << int(c.a0) << "/" << int(c.a1) << " " << i;
    }
}

TEST(S3TCAlphaBlockTest, ExplicitAlphaDecodesTimesSeventeen)
{
    unsigned char block[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    unsigned char rgba[64];
    ZYNDXTn::DecodeBlock(RGBA_S3TC_DXT3, block, rgba);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(rgba[4 * i + 3], 17 * i);
}

// ---------------------------------------------------------------------------
// Colour decoding.

TEST(S3TCDecodeBlockTest, ColoursExpandByTruncation)
{
    // c0 = white > c1 = 0x0841 (1, 2, 1): four colours; pixel 0 index 0, pixel 1 index 1,
    // pixel 2 index 2, pixel 3 index 3.
    const unsigned char block[8] = {0xFF, 0xFF, 0x41, 0x08, 0xE4, 0, 0, 0};
    unsigned char rgba[64];
    ZYNDXTn::DecodeBlock(RGB_S3TC_DXT1, block, rgba);
    EXPECT_EQ(Block(rgba, 4), (Bytes{255, 255, 255, 255}));
    EXPECT_EQ(Block(rgba + 4, 4), (Bytes{8, 8, 8, 255}));
    // p2 = (21, 42, 21): 172, 170, 172; p3 = (11, 22, 11): 90, 89, 90.
    EXPECT_EQ(Block(rgba + 8, 4), (Bytes{172, 170, 172, 255}));
    EXPECT_EQ(Block(rgba + 12, 4), (Bytes{90, 89, 90, 255}));
}

TEST(S3TCDecodeBlockTest, EqualColoursReadThreeColoursInDXT1Only)
{
    // c0 = c1 = 0x1234 (2, 17, 20); row 0 indices 3, 2, 1, 0.
    const unsigned char dxt1[8] = {0x34, 0x12, 0x34, 0x12, 0x1B, 0, 0, 0};
    unsigned char rgba[64];
    ZYNDXTn::DecodeBlock(RGBA_S3TC_DXT1, dxt1, rgba);
    EXPECT_EQ(Block(rgba, 4), (Bytes{0, 0, 0, 0}));
    const Bytes colour{16, 68, 164, 255}; // 2 x 255 / 31, 17 x 255 / 63, 20 x 255 / 31
    for (int i = 1; i < 4; ++i) EXPECT_EQ(Block(rgba + 4 * i, 4), colour) << i;

    // The colour half of a DXT5 block is always read with four colours.
    unsigned char dxt5[16] = {255, 255};
    std::memcpy(dxt5 + 8, dxt1, 8);
    ZYNDXTn::DecodeBlock(RGBA_S3TC_DXT5, dxt5, rgba);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Block(rgba + 4 * i, 4), colour) << i;
}

// ---------------------------------------------------------------------------
// Quantisation and gathering.

TEST(S3TCQuantiseTest, ErrorsGoRightAndStraightDown)
{
    // 3 x 2.  Pixel (1, 0) = (7, 3, 7): colour 0, errors 7, 3, 7.  Right:
    // 7 x 7 >> 4 = 3 (R, B) and 3 x 7 >> 4 = 1 (G) make (8, 1, 8) -> 0x0801.
    // Below: 2 (weight 5) + 0 (weight 1) + 1 (weight 3) = 3 on R and B, all
    // on (1, 1), nothing on its neighbours.  Row 1: (6, 0, 6) passes
    // 6 x 7 >> 4 = 2 right, making (1, 1) = (11, 0, 11) -> 0x0801.
    Bytes work{0, 0, 0, 7, 3, 7, 5, 0, 5, 6, 0, 6, 6, 0, 6, 6, 0, 6};
    uint16_t colours[6];
    ZYNDXTn::QuantiseWithErrorDiffusion(RGB_S3TC_DXT1, work.data(), 3, 2, colours, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(colours, colours + 6), (std::vector<uint16_t>{0, 0, 0x0801, 0, 0x0801, 0}));
    EXPECT_EQ(work, (Bytes{0, 0, 0, 7, 3, 7, 8, 1, 8, 6, 0, 6, 11, 0, 11, 7, 0, 7}));
}

TEST(S3TCQuantiseTest, SharesSaturateAt255)
{
    Bytes work{255, 255, 255, 254, 254, 254};
    uint16_t colours[2];
    ZYNDXTn::QuantiseWithErrorDiffusion(RGB_S3TC_DXT1, work.data(), 2, 1, colours, nullptr);
    EXPECT_EQ(colours[0], 0xFFFF);
    EXPECT_EQ(colours[1], 0xFFFF); // 254 + 3 stays 255 instead of wrapping to 1
}

TEST(S3TCQuantiseTest, AlphaPerFormat)
{
    // 2 x 2 black, alphas 15, 10 over 0, 0.
    const Bytes pixels{0, 0, 0, 15, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case
    {
        ZYNPixelImageFormat format;
        Bytes alpha;
    } cases[] = {
        // 15 >> 4 = 0, error 15: 6 to the right (16 -> 1), 4 below (0 -> 0,
        // error 4: 1 to the right, 1 >> 4 = 0).
        {RGBA_S3TC_DXT3, {0, 1, 0, 0}},
        {RGBA_S3TC_DXT5, {15, 10, 0, 0}}, // alpha is not diffused
        {RGBA_S3TC_DXT1, {0, 0, 0, 0}},   // nothing above 128
    };
    for (const Case &c : cases) {
        Bytes work = pixels;
        uint16_t colours[4];
        unsigned char alpha[4];
        ZYNDXTn::QuantiseWithErrorDiffusion(c.format, work.data(), 2, 2, colours, alpha);
        EXPECT_EQ(Bytes(alpha, alpha + 4), c.alpha) << c.format;
    }
    Bytes work{9, 9, 9, 128, 9, 9, 9, 129};
    uint16_t colours[2];
    unsigned char flags[2];
    ZYNDXTn::QuantiseWithErrorDiffusion(RGBA_S3TC_DXT1, work.data(), 2, 1, colours, flags);
    EXPECT_EQ(flags[0], 0); // 128 is transparent
    EXPECT_EQ(flags[1], 1); // 129 is opaque
}

TEST(S3TCGatherTest, BothProgressionsAndPaddingFromTheOrigin)
{
    // 5 x 6, colour = its index y x 5 + x.
    std::vector<uint16_t> colours(30);
    Bytes alpha(30);
    for (int i = 0; i < 30; ++i) colours[i] = static_cast<uint16_t>(i), alpha[i] = static_cast<unsigned char>(100 + i);
    struct Case
    {
        int bx, by;
        bool inverted;
        uint16_t expected[16];
    } cases[] = {
        {0, 0, false, {0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, 15, 16, 17, 18}},
        {0, 0, true, {25, 26, 27, 28, 20, 21, 22, 23, 15, 16, 17, 18, 10, 11, 12, 13}},
        // Rows 4 and 5, column 4; the rest repeats the first entry.
        {1, 1, false, {24, 24, 24, 24, 29, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24}},
        // Image rows 1 and 0, column 4.
        {1, 1, true, {9, 9, 9, 9, 4, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
        {0, 1, true, {5, 6, 7, 8, 0, 1, 2, 3, 5, 5, 5, 5, 5, 5, 5, 5}},
    };
    for (const Case &c : cases) {
        uint16_t got[16];
        unsigned char gotAlpha[16];
        ZYNDXTn::GatherBlock(colours.data(), alpha.data(), 5, 6, c.bx, c.by, c.inverted, got, gotAlpha);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(got[i], c.expected[i]) << c.bx << "," << c.by << (c.inverted ? " inverted " : " direct ") << i;
            EXPECT_EQ(gotAlpha[i], 100 + c.expected[i]);
        }
    }
}

// ---------------------------------------------------------------------------
// Compression of images.

TEST(S3TCCompressTest, OnePixelFillsTheWholeBlock)
{
    Switches on(true, true, false);
    // (200, 100, 50) -> (25, 25, 6) = 0xCB26, no error to diffuse anywhere.
    ZYNImagePtr image = MakeImage(1, 1, RGB, {200, 100, 50});
    std::unique_ptr<unsigned char[]> blocks(Access::CreateDXTnCompression(*image, RGB_S3TC_DXT1));
    ASSERT_TRUE(blocks);
    EXPECT_EQ(Block(blocks.get()), (Bytes{0x26, 0xCB, 0x26, 0xCB, 0, 0, 0, 0}));
}

TEST(S3TCCompressTest, DXT1TransparencyNeedsAlphaAbove128)
{
    Switches on(true, true, false);
    // (128, 128, 128) -> 0x8410.  Transparent: c0 = c1, all indices 3.
    struct Case
    {
        unsigned char alpha;
        Bytes block;
        Bytes decoded;
    } cases[] = {
        {128, {0x10, 0x84, 0x10, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}},
        {129, {0x10, 0x84, 0x10, 0x84, 0x00, 0x00, 0x00, 0x00}, {131, 129, 131, 255}},
    };
    for (const Case &c : cases) {
        ZYNImagePtr image = MakeImage(1, 1, RGBA, {128, 128, 128, c.alpha});
        std::unique_ptr<unsigned char[]> blocks(Access::CreateDXTnCompression(*image, RGBA_S3TC_DXT1));
        ASSERT_TRUE(blocks);
        EXPECT_EQ(Block(blocks.get()), c.block) << int(c.alpha);
        std::unique_ptr<unsigned char[]> pixels(Access::UncompressDXTn(RGBA, RGBA_S3TC_DXT1, blocks.get(), 1, 1, 0));
        ASSERT_TRUE(pixels);
        EXPECT_EQ(Block(pixels.get(), 4), c.decoded) << int(c.alpha);
    }
}

TEST(S3TCCompressTest, AlphaRampImageGivesTheAlphaBlocks)
{
    Switches on(true, true, false);
    // 4 x 4 grey (128, 128, 128): no colour error, colour block 10 84 10 84 0...
    Bytes pixels;
    for (unsigned char a : AlphaRamp()) pixels.insert(pixels.end(), {128, 128, 128, a});
    ZYNImagePtr image = MakeImage(4, 4, RGBA, pixels);
    const Bytes colour{0x10, 0x84, 0x10, 0x84, 0, 0, 0, 0};
    struct Case
    {
        ZYNPixelImageFormat format;
        Bytes alpha;
    } cases[] = {
        {RGBA_S3TC_DXT3, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}},
        {RGBA_S3TC_DXT5, {0xFF, 0x00, 0x49, 0x7E, 0xBB, 0x2D, 0xB9, 0x09}},
    };
    for (const Case &c : cases) {
        std::unique_ptr<unsigned char[]> blocks(Access::CreateDXTnCompression(*image, c.format));
        ASSERT_TRUE(blocks);
        EXPECT_EQ(Block(blocks.get()), c.alpha) << c.format;
        EXPECT_EQ(Block(blocks.get() + 8), colour) << c.format;
    }
}

TEST(S3TCCompressTest, InvertedProgressionCodesTheLastRowsFirst)
{
    Switches on(true, true, false);
    // 4 x 8 RGB: rows 0 to 3 white, rows 4 to 7 black.
    Bytes pixels(4 * 8 * 3, 0);
    std::fill(pixels.begin(), pixels.begin() + 4 * 4 * 3, 255);
    ZYNImagePtr image = MakeImage(4, 8, RGB, pixels);
    const Bytes white{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, black{0, 0, 0, 0, 0, 0, 0, 0};
    std::unique_ptr<unsigned char[]> direct(Access::CreateDXTnCompression(*image, RGB_S3TC_DXT1));
    image->SetDXTnLineProgression(PROGRESSION_INVERTED);
    std::unique_ptr<unsigned char[]> inverted(Access::CreateDXTnCompression(*image, RGB_S3TC_DXT1));
    ASSERT_TRUE(direct && inverted);
    EXPECT_EQ(Block(direct.get()), white);
    EXPECT_EQ(Block(direct.get() + 8), black);
    EXPECT_EQ(Block(inverted.get()), black);
    EXPECT_EQ(Block(inverted.get() + 8), white);
}

TEST(S3TCCompressTest, RefusesOtherPairsAndEmptyImages)
{
    Switches on(true, true, false);
    ZYNImagePtr rgb(new ZYNPixelImage(4, 4, RGB));
    ZYNImagePtr rgba(new ZYNPixelImage(4, 4, RGBA));
    ZYNImagePtr grey(new ZYNPixelImage(4, 4, L));
    ZYNImagePtr empty(new ZYNPixelImage());
    EXPECT_EQ(Access::CreateDXTnCompression(*rgb, RGBA_S3TC_DXT1), nullptr);
    EXPECT_EQ(Access::CreateDXTnCompression(*rgb, RGBA_S3TC_DXT5), nullptr);
    EXPECT_EQ(Access::CreateDXTnCompression(*rgba, RGB_S3TC_DXT1), nullptr);
    EXPECT_EQ(Access::CreateDXTnCompression(*rgba, RGBA), nullptr);
    EXPECT_EQ(Access::CreateDXTnCompression(*rgba, BADFORMAT), nullptr);
    EXPECT_EQ(Access::CreateDXTnCompression(*grey, RGB_S3TC_DXT1), nullptr);
    EXPECT_EQ(Access::CreateDXTnCompression(*empty, RGB_S3TC_DXT1), nullptr);
    EXPECT_EQ(ZYNDXTn::CompressPixels(RGBA_S3TC_DXT5, nullptr, 4, 4, false), nullptr);
    EXPECT_EQ(ZYNDXTn::CompressPixels(RGBA_S3TC_DXT5, Access::Pixels(*rgba), 0, 4, false), nullptr);
    EXPECT_EQ(ZYNDXTn::CompressPixels(RGBA, Access::Pixels(*rgba), 4, 4, false), nullptr);
    // A size the buffer size test refuses never reaches the pixels.
    EXPECT_EQ(ZYNDXTn::CompressPixels(RGBA_S3TC_DXT5, Access::Pixels(*rgba), 40000, 40000, false), nullptr);
}

TEST(S3TCCompressTest, CodersWriteTheirTraceLines)
{
    Switches on(true, true, false);
    ZYNImagePtr rgb = MakeImage(2, 3, RGB, Bytes(18, 90));
    ZYNImagePtr rgba = MakeImage(2, 3, RGBA, Bytes(24, 90));
    struct Case
    {
        ZYNPixelImage *image;
        ZYNPixelImageFormat format;
        const char *line;
    } cases[] = {
        {rgb.get(), RGB_S3TC_DXT1, "##PixelBuffer:   New PixelImage RGB->RGB_S3TC_DXT1 Sz:18(2 x3,RGB_S3TC_DXT1)\n"},
        {rgba.get(), RGBA_S3TC_DXT1,
         "##PixelBuffer:   New PixelImage RGBA->RGBA_S3TC_DXT1 Sz:24(2 x3,RGBA_S3TC_DXT1)\n"},
        {rgba.get(), RGBA_S3TC_DXT3, "##PixelBuffer:   New PixelImage RGBA->R5G6B5Sz:24(2 x3,RGBA)\n"},
        {rgba.get(), RGBA_S3TC_DXT5,
         "##PixelBuffer:   New PixelImage RGBA->RGBA_S3TC_DXT5 Sz:24(2 x3,RGBA_S3TC_DXT5)\n"},
    };
    for (const Case &c : cases) {
        unsigned char *blocks = nullptr;
        EXPECT_EQ(Traced([&] { blocks = Access::CreateDXTnCompression(*c.image, c.format); }), c.line);
        EXPECT_NE(blocks, nullptr);
        delete[] blocks;
    }
}

// ---------------------------------------------------------------------------
// The own decoders.

// 2 x 2 DXT5 blocks: block (bx, by) has one colour, 0x0800 x (1 + bx + 2 by)
// (red 1 to 4, bytes 8, 16, 24, 32), and alpha by row: rows 0 to 3 take
// indices 0, 1, 2, 7 of the palette 255, 0, 219, ..., 36.
Bytes RowTaggedDXT5Blocks()
{
    Bytes blocks;
    for (int b = 0; b < 4; ++b) {
        uint64_t bits = 0;
        const int rowIndex[4] = {0, 1, 2, 7};
        for (int i = 0; i < 16; ++i) bits |= uint64_t(rowIndex[i / 4]) << (3 * i);
        blocks.insert(blocks.end(), {255, 0});
        for (int k = 0; k < 6; ++k) blocks.push_back(static_cast<unsigned char>(bits >> (8 * k)));
        const uint16_t colour = static_cast<uint16_t>(0x0800 * (1 + b));
        blocks.insert(blocks.end(),
                      {static_cast<unsigned char>(colour & 0xFF), static_cast<unsigned char>(colour >> 8),
                       static_cast<unsigned char>(colour & 0xFF), static_cast<unsigned char>(colour >> 8), 0, 0, 0, 0});
    }
    return blocks;
}

TEST(S3TCDecodeTest, FiveBySixThroughAnEightByEightPaddedBuffer)
{
    Switches own(false, true, false);
    const Bytes blocks = RowTaggedDXT5Blocks();
    const unsigned char red[2][2] = {{8, 16}, {24, 32}}; // [by][bx]
    const unsigned char alphaOfRow[4] = {255, 0, 219, 36};
    // For each result row: the block row and the row inside the block.
    // Direct: the first six rows of the padded buffer.  Inverted: its last
    // six rows, which the blocks fill from the bottom (padded row 7 is block
    // row 0, row 0 of its block).
    struct Case
    {
        int inverted;
        int source[6][2];
    } cases[] = {
        {0, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}}},
        {1, {{1, 1}, {1, 0}, {0, 3}, {0, 2}, {0, 1}, {0, 0}}},
    };
    for (const Case &c : cases) {
        unsigned char *pixels = nullptr;
        const std::string trace =
            Traced([&] { pixels = Access::UncompressDXTn(RGBA, RGBA_S3TC_DXT5, blocks.data(), 5, 6, c.inverted); });
        std::unique_ptr<unsigned char[]> owner(pixels);
        ASSERT_TRUE(pixels);
        EXPECT_EQ(trace, "##PixelBuffer:   New PixelImage RGBA_S3TC_DXT5->RGBA Sz:256(5 x6,RGBA)\n");
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 5; ++x) {
                const unsigned char *p = pixels + 4 * (5 * y + x);
                const int by = c.source[y][0], r = c.source[y][1], bx = x / 4;
                EXPECT_EQ(Block(p, 4), (Bytes{red[by][bx], 0, 0, alphaOfRow[r]}))
                    << (c.inverted ? "inverted " : "direct ") << x << "," << y;
            }
        }
    }
}

TEST(S3TCDecodeTest, WholeBlocksReturnThePaddedBufferAndTargetsDropAlpha)
{
    Switches own(false, true, false);
    // One DXT1 block, white over black (see the colour block table).
    const unsigned char block[8] = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x55, 0x55};
    struct Case
    {
        ZYNPixelImageFormat target, source;
        const char *line;
    } cases[] = {
        {RGB, RGB_S3TC_DXT1, "##PixelBuffer:   New PixelImage from RGB_S3TC_DXT1 Sz:48(4 x4,RGB)\n"},
        {RGB, RGBA_S3TC_DXT1, "##PixelBuffer:   New PixelImage from RGB_S3TC_DXT1 Sz:48(4 x4,RGB)\n"},
        {RGBA, RGB_S3TC_DXT1, "##PixelBuffer:   New PixelImage from RGBA_S3TC_DXT1 Sz:64(4 x4,RGBA)\n"},
        {RGBA, RGBA_S3TC_DXT1, "##PixelBuffer:   New PixelImage from RGBA_S3TC_DXT1 Sz:64(4 x4,RGBA)\n"},
    };
    for (const Case &c : cases) {
        unsigned char *pixels = nullptr;
        EXPECT_EQ(Traced([&] { pixels = Access::UncompressDXTn(c.target, c.source, block, 4, 4, 0); }), c.line);
        std::unique_ptr<unsigned char[]> owner(pixels);
        ASSERT_TRUE(pixels);
        const int bpp = BytesPerPixel(c.target);
        for (int i = 0; i < 16; ++i) {
            const unsigned char v = i < 8 ? 255 : 0;
            for (int k = 0; k < 3; ++k) EXPECT_EQ(pixels[bpp * i + k], v);
            if (bpp == 4) {
                EXPECT_EQ(pixels[4 * i + 3], 255);
            }
        }
    }

    const Bytes dxt3(16, 0);
    std::unique_ptr<unsigned char[]> pixels;
    EXPECT_EQ(Traced([&] { pixels.reset(Access::UncompressDXTn(RGBA, RGBA_S3TC_DXT3, dxt3.data(), 4, 4, 0)); }),
              "##PixelBuffer:   New PixelImage RGBA_S3TC_DXT3->RGBA Sz:64(4 x4,RGBA)\n");
    ASSERT_TRUE(pixels);
    EXPECT_EQ(Block(pixels.get(), 4), (Bytes{0, 0, 0, 0}));
}

TEST(S3TCDecodeTest, RefusedPairsAndArguments)
{
    Switches own(false, true, false);
    const Bytes blocks(64, 0);
    const unsigned char *b = blocks.data();
    // The own decoders give DXT3 and DXT5 only as RGBA.
    EXPECT_EQ(Access::UncompressDXTn(RGB, RGBA_S3TC_DXT3, b, 4, 4, 0), nullptr);
    EXPECT_EQ(Access::UncompressDXTn(RGB, RGBA_S3TC_DXT5, b, 4, 4, 0), nullptr);
    EXPECT_EQ(Access::UncompressDXTn(L, RGB_S3TC_DXT1, b, 4, 4, 0), nullptr);
    EXPECT_EQ(Access::UncompressDXTn(BGRA, RGBA_S3TC_DXT5, b, 4, 4, 0), nullptr);
    EXPECT_EQ(Access::UncompressDXTn(RGBA, RGBA, b, 4, 4, 0), nullptr);
    EXPECT_EQ(Access::UncompressDXTn(RGBA, RGBA_S3TC_DXT5, nullptr, 4, 4, 0), nullptr);
    EXPECT_EQ(Access::UncompressDXTn(RGBA, RGBA_S3TC_DXT5, b, 0, 4, 0), nullptr);
    EXPECT_EQ(Access::UncompressDXTn(RGBA, RGBA_S3TC_DXT5, b, 4, -1, 0), nullptr);
    // Sizes the buffer size test refuses, and whole blocks past INT_MAX.
    EXPECT_EQ(ZYNDXTn::DecodePixels(RGBA, RGBA_S3TC_DXT5, b, 40000, 40000, false), nullptr);
    EXPECT_EQ(ZYNDXTn::DecodePixels(RGBA, RGBA_S3TC_DXT5, b, 2147483647, 1, false), nullptr);
}

// ---------------------------------------------------------------------------
// The switches.

TEST(S3TCSwitchTest, EachIsReadOnceAndKept)
{
    Switches all(true, true, true);
    EXPECT_TRUE(ZYNDXTn::CompressionEnabled());
    EXPECT_TRUE(ZYNDXTn::RuntimeDecoderBypassed());
    EXPECT_TRUE(ZYNDXTn::OwnDecodersDisabled());
    Switches::Set(kCompression, false);
    Switches::Set(kBypassRuntime, false);
    Switches::Set(kNoOwnDecoders, false);
    EXPECT_TRUE(ZYNDXTn::CompressionEnabled());
    EXPECT_TRUE(ZYNDXTn::RuntimeDecoderBypassed());
    EXPECT_TRUE(ZYNDXTn::OwnDecodersDisabled());
    ZYNDXTn::ForgetSwitches();
    EXPECT_FALSE(ZYNDXTn::CompressionEnabled());
    EXPECT_FALSE(ZYNDXTn::RuntimeDecoderBypassed());
    EXPECT_FALSE(ZYNDXTn::OwnDecodersDisabled());
    // A variable defined with an empty value is defined.
    ZYNSetEnv(kCompression, "");
    ZYNDXTn::ForgetSwitches();
    EXPECT_TRUE(ZYNDXTn::CompressionEnabled());
}

TEST(S3TCSwitchTest, WithoutCompressionChangeFormatFailsAndKeepsTheImage)
{
    Switches off(false, true, false);
    const Bytes pixels = PhotoLike(8, 8, 4);
    ZYNImagePtr image = MakeImage(8, 8, RGBA, pixels);
    EXPECT_EQ(Access::CreateDXTnCompression(*image, RGBA_S3TC_DXT5), nullptr);
    EXPECT_EQ(image->ChangeFormat(RGBA_S3TC_DXT5), 20);
    EXPECT_EQ(image->GetFormat(), RGBA);
    EXPECT_EQ(Bytes(image->GetPixelsToRead(), image->GetPixelsToRead() + pixels.size()), pixels);
}

TEST(S3TCSwitchTest, WithoutOwnDecodersAndRuntimeDecoderDecodingFails)
{
    Switches none(false, true, true);
    const Bytes blocks(16, 0);
    EXPECT_EQ(Access::UncompressDXTn(RGBA, RGBA_S3TC_DXT5, blocks.data(), 4, 4, 0), nullptr);
    ZYNImagePtr image(new ZYNPixelImage(4, 4, RGBA_S3TC_DXT5));
    EXPECT_EQ(image->ChangeFormat(RGBA), 20);
    EXPECT_EQ(image->GetFormat(), RGBA_S3TC_DXT5);
}

// ---------------------------------------------------------------------------
// The run-time decoder, played by a stand-in registered under its name.

enum class StandInMode
{
    Pattern,    // 1 and a new image holding `pattern`
    StatusZero, // 0, with an image (which must be given back)
    StatusTwo,  // 2, with an image
    NoImage,    // 1 and no image
    WrongFormat,
    AllZero,
    WrongSize,
    Raises, // raises a foundation error
    Input,  // 1 and the input image itself
};

struct StandIn
{
    static StandInMode mode;
    static ZYNPixelImageFormat patternFormat;
    static int calls;
    // What the decoder was given.
    static ZYNPixelImageFormat seenFormat;
    static int seenWidth, seenHeight;
    static const unsigned char *seenPixels;
    static bool seenValid;

    static unsigned char PatternByte(int i) { return static_cast<unsigned char>(1 + 7 * i); }

    static int Decode(ZYNPixelImage *blocks, ZYNPixelImage **out)
    {
        ++calls;
        seenFormat = blocks->GetFormat();
        blocks->GetSize(seenWidth, seenHeight);
        seenPixels = blocks->GetPixelsToRead();
        seenValid = Access::IsValid(*blocks);
        int w = seenWidth, h = seenHeight;
        ZYNPixelImageFormat format = patternFormat;
        if (mode == StandInMode::WrongFormat) format = L;
        if (mode == StandInMode::WrongSize) w += 1;
        if (mode == StandInMode::Raises) ZYNThrow(new ZYNError("StandIn", "broken"));
        if (mode == StandInMode::Input) {
            *out = blocks;
            return 1;
        }
        if (mode != StandInMode::NoImage) {
            ZYNPixelImage *image = new ZYNPixelImage(w, h, format);
            if (mode != StandInMode::AllZero) {
                unsigned char *p = image->GetPixelsToModify();
                const int n = w * h * image->GetBytesPerPixel();
                for (int i = 0; i < n; ++i) p[i] = PatternByte(i);
            }
            *out = image;
        }
        return mode == StandInMode::StatusZero ? 0 : mode == StandInMode::StatusTwo ? 2 : 1;
    }
};
StandInMode StandIn::mode = StandInMode::Pattern;
ZYNPixelImageFormat StandIn::patternFormat = RGBA;
int StandIn::calls = 0;
ZYNPixelImageFormat StandIn::seenFormat = BADFORMAT;
int StandIn::seenWidth = 0, StandIn::seenHeight = 0;
const unsigned char *StandIn::seenPixels = nullptr;
bool StandIn::seenValid = false;

int OtherStandIn(ZYNPixelImage *, ZYNPixelImage **) { return 0; }

class RuntimeDecoderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StandIn::mode = StandInMode::Pattern;
        StandIn::patternFormat = RGBA;
        StandIn::calls = 0;
        Register(reinterpret_cast<void *>(&StandIn::Decode));
    }
    void TearDown() override { Register(nullptr); }
    static void Register(void *function)
    {
        ZYNThrLibraryManager::RegisterFunction("ZYNVisFoundation", "UncompressDXTNPixelImage", function);
    }

    // 5 x 3 DXT5 blocks (2 x 1): the own decoders make them grey.
    const Bytes _blocks = [] {
        Bytes b;
        for (int i = 0; i < 2; ++i) b.insert(b.end(), {200, 200, 0, 0, 0, 0, 0, 0, 0x10, 0x84, 0x10, 0x84, 0, 0, 0, 0});
        return b;
    }();
    const int _w = 5, _h = 3;
};

TEST_F(RuntimeDecoderTest, ItsImageIsCopiedOutWithTheDepthTraceLine)
{
    Switches normal(false, false, false);
    unsigned char *pixels = nullptr;
    const std::string trace =
        Traced([&] { pixels = Access::UncompressDXTn(RGBA, RGBA_S3TC_DXT5, _blocks.data(), _w, _h, 0); });
    std::unique_ptr<unsigned char[]> owner(pixels);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(StandIn::calls, 1);
    for (int i = 0; i < _w * _h * 4; ++i) ASSERT_EQ(pixels[i], StandIn::PatternByte(i)) << i;
    const std::string line = "##PixelBuffer:   New PixelImage Sz:60(5 x3,bpp:4)\n";
    ASSERT_GE(trace.size(), line.size());
    EXPECT_EQ(trace.substr(trace.size() - line.size()), line);

    // It saw the blocks in place, in an image of the source format.
    EXPECT_TRUE(StandIn::seenValid);
    EXPECT_EQ(StandIn::seenFormat, RGBA_S3TC_DXT5);
    EXPECT_EQ(StandIn::seenWidth, _w);
    EXPECT_EQ(StandIn::seenHeight, _h);
    EXPECT_EQ(StandIn::seenPixels, _blocks.data());
}

TEST_F(RuntimeDecoderTest, InvertedSourcesAreTurnedAndTargetsConverted)
{
    Switches normal(false, false, false);
    struct Case
    {
        ZYNPixelImageFormat patternFormat, target;
        int inverted;
    } cases[] = {
        {RGBA, RGBA, 1},
        {RGB, RGB, 1},
        {RGBA, RGB, 0}, // alpha dropped
        {RGB, RGBA, 1}, // alpha 255 added
    };
    for (const Case &c : cases) {
        StandIn::patternFormat = c.patternFormat;
        std::unique_ptr<unsigned char[]> pixels(
            Access::UncompressDXTn(c.target, RGBA_S3TC_DXT5, _blocks.data(), _w, _h, c.inverted));
        ASSERT_TRUE(pixels);
        const int from = BytesPerPixel(c.patternFormat), to = BytesPerPixel(c.target);
        for (int y = 0; y < _h; ++y) {
            const int sourceRow = c.inverted ? _h - 1 - y : y;
            for (int x = 0; x < _w; ++x) {
                const unsigned char *p = pixels.get() + (y * _w + x) * to;
                const int at = (sourceRow * _w + x) * from;
                for (int k = 0; k < 3; ++k) EXPECT_EQ(p[k], StandIn::PatternByte(at + k)) << x << "," << y;
                if (to == 4) {
                    EXPECT_EQ(p[3], from == 4 ? StandIn::PatternByte(at + 3) : 255);
                }
            }
        }
    }
}

TEST_F(RuntimeDecoderTest, AnyFailureFallsBackToTheOwnDecoders)
{
    const StandInMode failures[] = {StandInMode::StatusZero,  StandInMode::StatusTwo, StandInMode::NoImage,
                                    StandInMode::WrongFormat, StandInMode::AllZero,   StandInMode::WrongSize,
                                    StandInMode::Raises,      StandInMode::Input};
    std::unique_ptr<unsigned char[]> own(ZYNDXTn::DecodePixels(RGBA, RGBA_S3TC_DXT5, _blocks.data(), _w, _h, false));
    ASSERT_TRUE(own);
    for (StandInMode mode : failures) {
        StandIn::mode = mode;
        {
            Switches normal(false, false, false);
            std::unique_ptr<unsigned char[]> pixels(
                Access::UncompressDXTn(RGBA, RGBA_S3TC_DXT5, _blocks.data(), _w, _h, 0));
            ASSERT_TRUE(pixels) << int(mode);
            EXPECT_EQ(Block(pixels.get(), _w * _h * 4), Block(own.get(), _w * _h * 4)) << int(mode);
        }
        {
            Switches noOwn(false, false, true);
            EXPECT_EQ(Access::UncompressDXTn(RGBA, RGBA_S3TC_DXT5, _blocks.data(), _w, _h, 0), nullptr) << int(mode);
        }
    }
    EXPECT_EQ(StandIn::calls, 2 * 8);
    ZYNResetReports();
}

TEST_F(RuntimeDecoderTest, ItServesEvenWhenOwnDecodersAreOff)
{
    Switches noOwn(false, false, true);
    std::unique_ptr<unsigned char[]> pixels(Access::UncompressDXTn(RGBA, RGBA_S3TC_DXT3, _blocks.data(), 4, 4, 0));
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels[0], StandIn::PatternByte(0));
}

TEST_F(RuntimeDecoderTest, BypassedBySwitchAndLookedUpAtEveryUse)
{
    {
        Switches bypass(false, true, false);
        std::unique_ptr<unsigned char[]> pixels(
            Access::UncompressDXTn(RGBA, RGBA_S3TC_DXT5, _blocks.data(), _w, _h, 0));
        ASSERT_TRUE(pixels);
        EXPECT_EQ(StandIn::calls, 0);
        EXPECT_EQ(pixels[0], 131); // the own decoders' grey, 16 x 255 / 31
    }
    Switches normal(false, false, false);
    std::unique_ptr<unsigned char[]> first(Access::UncompressDXTn(RGBA, RGBA_S3TC_DXT5, _blocks.data(), _w, _h, 0));
    EXPECT_EQ(StandIn::calls, 1);
    // Another function under the name is used from the next call on.
    Register(reinterpret_cast<void *>(&OtherStandIn));
    std::unique_ptr<unsigned char[]> second(Access::UncompressDXTn(RGBA, RGBA_S3TC_DXT5, _blocks.data(), _w, _h, 0));
    EXPECT_EQ(StandIn::calls, 1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first[0], StandIn::PatternByte(0));
    EXPECT_EQ(second[0], 131);
}

// ---------------------------------------------------------------------------
// Round trips on photo-like pictures.

struct Error
{
    double mean[4] = {0, 0, 0, 0};
    int max[4] = {0, 0, 0, 0};
};

// Mean and largest absolute error per channel; with `opaqueOnly`, over the
// pixels whose original alpha is above 128 (DXT1 keeps no colour for the others).
Error Compare(const Bytes &a, const unsigned char *b, int bpp, size_t pixels, bool opaqueOnly)
{
    Error e;
    size_t counted = 0;
    for (size_t i = 0; i < pixels; ++i) {
        if (opaqueOnly && a[i * bpp + 3] <= 128) continue;
        ++counted;
        for (int k = 0; k < bpp; ++k) {
            const int d = std::abs(int(a[i * bpp + k]) - int(b[i * bpp + k]));
            e.mean[k] += d;
            e.max[k] = std::max(e.max[k], d);
        }
    }
    for (double &m : e.mean) m /= double(counted ? counted : 1);
    return e;
}

class S3TCRoundTripTest : public ::testing::TestWithParam<ZYNPixelImageFormat>
{
};

// Colour: 4 colours per 4 x 4 block, chosen by a median split and truncated
// at every step; on this picture (gradients, texture, an edge, noise of +-4)
// the mean absolute error stays below 6 per channel (measured 3.4 to 5.1;
// libsquish's range fit gives about 2.9).  A block row or progression out of
// place costs tens of levels.  Alpha: DXT1 keeps the 128 threshold exactly
// (colour is compared on its opaque pixels only).  DXT3 truncates to 4 bits,
// pushes the rest onto the neighbours and decodes 4 bits as x 17, all
// upwards: mean below 10 (measured 5 to 6.6), no error above 30 (16 from the
// expansion, 17/16 of at most 12 diffused).  DXT5 rounds down to its palette:
// mean below 4 (measured 1.9 to 2.4).
TEST_P(S3TCRoundTripTest, ErrorStaysWithinBounds)
{
    Switches own(true, true, false);
    const ZYNPixelImageFormat format = GetParam();
    const ZYNPixelImageFormat base = SourceFormatOf(format);
    const int bpp = BytesPerPixel(base);
    const int sizes[][2] = {{128, 96}, {37, 29}};
    for (const auto &size : sizes) {
        const int w = size[0], h = size[1];
        const Bytes pixels = PhotoLike(w, h, bpp);
        for (int inverted = 0; inverted < 2; ++inverted) {
            ZYNImagePtr image = MakeImage(w, h, base, pixels);
            image->SetDXTnLineProgression(inverted ? PROGRESSION_INVERTED : PROGRESSION_DIRECT);
            ASSERT_EQ(image->ChangeFormat(format), 0);
            ASSERT_EQ(image->GetFormat(), format);
            ASSERT_EQ(image->ChangeFormat(base), 0);
            ASSERT_EQ(image->GetFormat(), base);
            const Error e = Compare(pixels, image->GetPixelsToRead(), bpp, size_t(w) * h, format == RGBA_S3TC_DXT1);
            const std::string where =
                std::to_string(w) + "x" + std::to_string(h) + (inverted ? " inverted" : " direct");
            for (int k = 0; k < 3; ++k) EXPECT_LT(e.mean[k], 6.0) << where << " channel " << k;
            if (format == RGBA_S3TC_DXT1) {
                for (size_t i = 0; i < size_t(w) * h; ++i)
                    ASSERT_EQ(image->GetPixelsToRead()[4 * i + 3], pixels[4 * i + 3] > 128 ? 255 : 0) << where << i;
            } else if (format == RGBA_S3TC_DXT3) {
                EXPECT_LT(e.mean[3], 10.0) << where;
                EXPECT_LE(e.max[3], 30) << where;
            } else if (format == RGBA_S3TC_DXT5) {
                EXPECT_LT(e.mean[3], 4.0) << where;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, S3TCRoundTripTest,
                         ::testing::Values(RGB_S3TC_DXT1, RGBA_S3TC_DXT1, RGBA_S3TC_DXT3, RGBA_S3TC_DXT5));

// ---------------------------------------------------------------------------
// The block coders against a plain reading of their steps: one array
// quicksort, the pairing, the palette and the nearest-entry search written
// out straight, with no tables and no packed words.  Random blocks of every
// spread (channels spanning a few steps take the coder's packed-word sort,
// wide ones its array sort), with both the vector and the scalar searches.

namespace Reference
{
int Isqrt(int v)
{
    int s = 0;
    while ((s + 1) * (s + 1) <= v) ++s;
    return s;
}

void Sort(unsigned char *ch[3], int lo, int hi, int key)
{
    while (lo < hi) {
        int p = lo, i = lo + 1, j = hi;
        auto swap = [&](int a, int b) {
            for (int c = 0; c < 3; ++c) std::swap(ch[c][a], ch[c][b]);
        };
        while (i <= j) {
            if (ch[key][p] < ch[key][i]) {
                swap(i, j);
                --j;
            } else {
                swap(p, i);
                p = i;
                ++i;
            }
        }
        if (p - 1 > lo) Sort(ch, lo, p - 1, key);
        if (p + 1 < hi)
            lo = p + 1;
        else
            break;
    }
}

int Key(unsigned char *ch[3], int lo, int hi)
{
    int m[3] = {0, 0, 0};
    for (int i = lo; i <= hi; ++i)
        for (int c = 0; c < 3; ++c) m[c] = std::max(m[c], int(ch[c][i]));
    const int r = m[0] * 8, g = m[1] * 4, b = m[2] * 8;
    if (r >= g && r >= b) return 0;
    if (g > r && g >= b) return 1;
    return 2;
}

// Steps 1 to 8 of the four-colour coder: the two colours X and Y.
void Endpoints(const uint16_t colours[16], int &x, int &y)
{
    unsigned char r[16], g[16], b[16];
    for (int i = 0; i < 16; ++i) {
        r[i] = static_cast<unsigned char>(colours[i] >> 11);
        g[i] = static_cast<unsigned char>((colours[i] >> 5) & 63);
        b[i] = static_cast<unsigned char>(colours[i] & 31);
    }
    unsigned char *ch[3] = {r, g, b};
    Sort(ch, 0, 15, Key(ch, 0, 15));
    Sort(ch, 0, 7, Key(ch, 0, 7));
    Sort(ch, 8, 15, Key(ch, 8, 15));
    int mean[4][3], mag[4];
    for (int q = 0; q < 4; ++q) {
        for (int c = 0; c < 3; ++c) mean[q][c] = (ch[c][4 * q] + ch[c][4 * q + 1] + ch[c][4 * q + 2] + ch[c][4 * q + 3]) >> 2;
        mag[q] = Isqrt(mean[q][0] * mean[q][0] + mean[q][1] * mean[q][1] + mean[q][2] * mean[q][2]);
    }
    const int pairs[3][4] = {{0, 2, 1, 3}, {0, 1, 2, 3}, {0, 3, 1, 2}};
    for (const auto &pr : pairs) {
        const int loA = std::min(mag[pr[0]], mag[pr[1]]), hiA = std::max(mag[pr[0]], mag[pr[1]]);
        const int loB = std::min(mag[pr[2]], mag[pr[3]]), hiB = std::max(mag[pr[2]], mag[pr[3]]);
        if (hiA <= loB || loA >= hiB) {
            int colour[2] = {0, 0};
            for (int side = 0; side < 2; ++side) {
                const int *m0 = mean[pr[2 * side]], *m1 = mean[pr[2 * side + 1]];
                colour[side] = (((m0[0] + m1[0]) >> 1) << 11) | (((m0[1] + m1[1]) >> 1) << 5) | ((m0[2] + m1[2]) >> 1);
            }
            x = colour[0];
            y = colour[1];
            return;
        }
    }
    ADD_FAILURE() << "no pairing applied";
    x = y = 0;
}

int Nearest(uint16_t pixel, const int palette[][3], int entries)
{
    int best = 0, bestDistance = INT32_MAX;
    for (int e = 0; e < entries; ++e) {
        const int dr = palette[e][0] - (pixel >> 11), dg = palette[e][1] - ((pixel >> 5) & 63),
                  db = palette[e][2] - (pixel & 31);
        const int d = Isqrt(16 * (dg * dg + 4 * (dr * dr + db * db)));
        if (d < bestDistance) {
            bestDistance = d;
            best = e;
        }
    }
    return best;
}

Bytes ColourBlock(const uint16_t colours[16], const unsigned char *opaque)
{
    int x, y;
    Endpoints(colours, x, y);
    const int c0 = opaque ? std::min(x, y) : std::max(x, y), c1 = opaque ? std::max(x, y) : std::min(x, y);
    const int e0[3] = {c0 >> 11, (c0 >> 5) & 63, c0 & 31}, e1[3] = {c1 >> 11, (c1 >> 5) & 63, c1 & 31};
    int palette[4][3];
    for (int c = 0; c < 3; ++c) {
        palette[0][c] = e0[c];
        palette[1][c] = e1[c];
        palette[2][c] = opaque ? (e0[c] + e1[c]) >> 1 : (2 * e0[c] + e1[c]) / 3;
        palette[3][c] = (e0[c] + 2 * e1[c]) / 3;
    }
    Bytes block = {static_cast<unsigned char>(c0), static_cast<unsigned char>(c0 >> 8), static_cast<unsigned char>(c1),
                   static_cast<unsigned char>(c1 >> 8), 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        const int index = opaque && !opaque[i] ? 3 : Nearest(colours[i], palette, opaque ? 3 : 4);
        block[4 + i / 4] = static_cast<unsigned char>(block[4 + i / 4] | (index << (2 * (i % 4))));
    }
    return block;
}

Bytes InterpolatedAlpha(const unsigned char alpha[16])
{
    const int a0 = *std::max_element(alpha, alpha + 16), a1 = *std::min_element(alpha, alpha + 16);
    int e[8] = {a0, a1};
    for (int k = 6; k >= 1; --k) e[8 - k] = std::min(255, (k * a0 + (7 - k) * a1 + 3) / 7);
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) {
        int best = -1;
        for (int n = 0; n < 8; ++n)
            if (e[n] <= alpha[i] && (best < 0 || alpha[i] - e[n] < alpha[i] - e[best])) best = n;
        bits |= uint64_t(best) << (3 * i);
    }
    Bytes block = {static_cast<unsigned char>(a0), static_cast<unsigned char>(a1)};
    for (int k = 0; k < 6; ++k) block.push_back(static_cast<unsigned char>(bits >> (8 * k)));
    return block;
}
} // namespace Reference

TEST(S3TCReferenceTest, BlockCodersFollowTheirStepsOnRandomBlocks)
{
    const bool wasForced = ZYNPixelConversion::ScalarKernelsForced();
    uint32_t seed = 77;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int scalar = 0; scalar < 2; ++scalar) {
        ZYNPixelConversion::ForceScalarKernels(scalar == 1);
        for (int n = 0; n < 6000; ++n) {
            // Spread per channel: a few steps, up to 15, or anything.
            const int spreads[] = {2, 4, 16, 17, 64};
            const int spread = spreads[n % 5];
            const int baseR = next() % 32, baseG = next() % 64, baseB = next() % 32;
            uint16_t colours[16];
            unsigned char opaque[16], alpha[16];
            for (int i = 0; i < 16; ++i) {
                const int r = (baseR + int(next() % spread)) % 32, g = (baseG + int(next() % spread)) % 64,
                          b = (baseB + int(next() % spread)) % 32;
                colours[i] = static_cast<uint16_t>((r << 11) | (g << 5) | b);
                opaque[i] = next() % 4 != 0;
                alpha[i] = static_cast<unsigned char>(n % 3 == 0 ? next() : 200 + next() % (spread + 1));
            }
            opaque[next() % 16] = 0; // a transparent block has one transparent entry at least
            unsigned char block[8];
            ZYNDXTn::EncodeDXTnColorBlock(colours, block);
            ASSERT_EQ(Bytes(block, block + 8), Reference::ColourBlock(colours, nullptr)) << "block " << n;
            ZYNDXTn::EncodeDXTnTransparentBlock(colours, opaque, block);
            ASSERT_EQ(Bytes(block, block + 8), Reference::ColourBlock(colours, opaque)) << "block " << n;
            ZYNDXTn::EncodeInterpolatedAlphaBlock(alpha, block);
            ASSERT_EQ(Bytes(block, block + 8), Reference::InterpolatedAlpha(alpha)) << "block " << n;
        }
    }
    ZYNPixelConversion::ForceScalarKernels(wasForced);
}

// ---------------------------------------------------------------------------
// The coders' sort and block coders on each of their paths (scalar, the SSE2
// baseline, and the byte-lane sort where the processor has it) against the
// plain quicksort and the plain steps, on blocks full of equal keys: equal
// keys are where a faster sort would part from the exact moves.

// Runs `check` once per path, each forced in turn, and gives the switches
// back afterwards.
void ForEachCoderPath(const std::function<void()> &check)
{
    const bool scalar = ZYNPixelConversion::ScalarKernelsForced();
    const bool baseline = ZYNPixelConversion::BaselineVectorKernelsForced();
    const struct
    {
        const char *name;
        bool scalar, baseline;
    } paths[] = {{"scalar", true, false}, {"SSE2", false, true}, {"fastest", false, false}};
    for (const auto &path : paths) {
        SCOPED_TRACE(path.name);
        ZYNPixelConversion::ForceScalarKernels(path.scalar);
        ZYNPixelConversion::ForceBaselineVectorKernels(path.baseline);
        check();
    }
    ZYNPixelConversion::ForceScalarKernels(scalar);
    ZYNPixelConversion::ForceBaselineVectorKernels(baseline);
}

// Kinds of channel: how the 16 values of one channel of a block are drawn.
enum class Spread
{
    Equal,     // one value
    TwoValues, // two values anywhere in the range
    ThreeValues,
    Narrow, // within 3 steps
    Medium, // within 16 steps
    Wide,   // anywhere
};

const Spread kSpreads[] = {Spread::Equal,  Spread::TwoValues, Spread::ThreeValues,
                           Spread::Narrow, Spread::Medium,    Spread::Wide};

class TieHeavyValues
{
public:
    explicit TieHeavyValues(uint32_t seed) : _seed(seed) {}
    uint32_t Next()
    {
        _seed = _seed * 1664525u + 1013904223u;
        return _seed >> 8;
    }
    // 16 values below `limit` of the given spread.
    void Channel(Spread spread, int limit, unsigned char out[16])
    {
        const int choices[3] = {int(Next() % limit), int(Next() % limit), int(Next() % limit)};
        const int base = int(Next() % limit);
        for (int i = 0; i < 16; ++i) {
            int v = 0;
            switch (spread) {
            case Spread::Equal: v = choices[0]; break;
            case Spread::TwoValues: v = choices[Next() % 2]; break;
            case Spread::ThreeValues: v = choices[Next() % 3]; break;
            case Spread::Narrow: v = (base + int(Next() % 3)) % limit; break;
            case Spread::Medium: v = (base + int(Next() % 16)) % limit; break;
            case Spread::Wide: v = int(Next() % limit); break;
            }
            out[i] = static_cast<unsigned char>(v);
        }
    }
    // A block of 5/6/5 colours, each channel of a spread of its own.
    void Colours(uint16_t colours[16])
    {
        unsigned char ch[3][16];
        const int limits[3] = {32, 64, 32};
        for (int c = 0; c < 3; ++c) Channel(kSpreads[Next() % 6], limits[c], ch[c]);
        for (int i = 0; i < 16; ++i) colours[i] = static_cast<uint16_t>((ch[0][i] << 11) | (ch[1][i] << 5) | ch[2][i]);
    }

private:
    uint32_t _seed;
};

TEST(S3TCFastSortTest, SortMakesThePlainQuicksortMovesOnTieHeavyRanges)
{
    ForEachCoderPath([] {
        TieHeavyValues values(5);
        for (int n = 0; n < 20000; ++n) {
            // Channel values of 5/6 bits as in blocks, or whole bytes (the
            // public sort takes any byte).
            const int limit = n % 4 == 0 ? 256 : 64;
            unsigned char ch[3][16];
            for (auto &c : ch) values.Channel(kSpreads[values.Next() % 6], limit, c);
            // Whole blocks, halves, and ranges anywhere.
            int lo = 0, hi = 15;
            if (n % 3 == 1) {
                lo = 8 * int(values.Next() % 2);
                hi = lo + 7;
            } else if (n % 3 == 2) {
                lo = int(values.Next() % 16);
                hi = lo + int(values.Next() % (16 - lo));
            }
            const int key = int(values.Next() % 3);
            unsigned char want[3][16];
            std::memcpy(want, ch, sizeof ch);
            unsigned char *plain[3] = {want[0], want[1], want[2]};
            Reference::Sort(plain, lo, hi, key);
            ZYNDXTn::SortBlockChannels(ch[0], ch[1], ch[2], lo, hi, static_cast<ZYNDXTn::KeyChannel>(key));
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(Bytes(ch[c], ch[c] + 16), Bytes(want[c], want[c] + 16))
                    << "range " << n << " (" << lo << " to " << hi << ", key " << key << ") channel " << c;
        }
    });
}

TEST(S3TCFastSortTest, BlockCodersFollowTheirStepsOnTieHeavyBlocks)
{
    ForEachCoderPath([] {
        TieHeavyValues values(9);
        for (int n = 0; n < 20000; ++n) {
            uint16_t colours[16];
            values.Colours(colours);
            unsigned char opaque[16];
            for (unsigned char &o : opaque) o = values.Next() % 3 != 0;
            opaque[n % 16] = 0;
            unsigned char block[8];
            ZYNDXTn::EncodeDXTnColorBlock(colours, block);
            ASSERT_EQ(Bytes(block, block + 8), Reference::ColourBlock(colours, nullptr)) << "block " << n;
            ZYNDXTn::EncodeDXTnTransparentBlock(colours, opaque, block);
            ASSERT_EQ(Bytes(block, block + 8), Reference::ColourBlock(colours, opaque)) << "block " << n;
        }
    });
}

// The whole coder against its steps called one by one: the quantisation of
// the whole image, then each block gathered and coded.  The coder quantises
// and codes row by row; sizes that are no multiple of 4 and the inverted
// progression are where its rows could go astray.
Bytes CodedStepByStep(ZYNPixelImageFormat format, const Bytes &pixels, int width, int height, bool inverted)
{
    Bytes work = pixels;
    std::vector<uint16_t> colours(size_t(width) * height);
    Bytes alpha(size_t(width) * height);
    ZYNDXTn::QuantiseWithErrorDiffusion(format, work.data(), width, height, colours.data(),
                                        format == RGB_S3TC_DXT1 ? nullptr : alpha.data());
    const int blockBytes = ZYNS3TCBlockBytes(format);
    Bytes out;
    for (int by = 0; by < ZYNS3TCBlockCount(height); ++by) {
        for (int bx = 0; bx < ZYNS3TCBlockCount(width); ++bx) {
            uint16_t c[16];
            unsigned char a[16];
            ZYNDXTn::GatherBlock(colours.data(), alpha.data(), width, height, bx, by, inverted, c, a);
            unsigned char block[16];
            unsigned char *colour = block + blockBytes - 8;
            switch (format) {
            case RGB_S3TC_DXT1: ZYNDXTn::EncodeDXTnColorBlock(c, colour); break;
            case RGBA_S3TC_DXT1:
                if (std::find(a, a + 16, 0) != a + 16)
                    ZYNDXTn::EncodeDXTnTransparentBlock(c, a, colour);
                else
                    ZYNDXTn::EncodeDXTnColorBlock(c, colour);
                break;
            case RGBA_S3TC_DXT3:
                ZYNDXTn::EncodeExplicitAlphaBlock(a, block);
                ZYNDXTn::EncodeDXTnColorBlock(c, colour);
                break;
            default:
                ZYNDXTn::EncodeInterpolatedAlphaBlock(a, block);
                ZYNDXTn::EncodeDXTnColorBlock(c, colour);
                break;
            }
            out.insert(out.end(), block, block + blockBytes);
        }
    }
    return out;
}

TEST(S3TCFastSortTest, CoderGivesWhatItsStepsGiveInBothProgressions)
{
    const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {4, 4}, {5, 6}, {13, 10}, {33, 17}, {64, 3}};
    const ZYNPixelImageFormat formats[] = {RGB_S3TC_DXT1, RGBA_S3TC_DXT1, RGBA_S3TC_DXT3, RGBA_S3TC_DXT5};
    ForEachCoderPath([&] {
        for (const auto &size : sizes) {
            const int w = size[0], h = size[1];
            for (ZYNPixelImageFormat f : formats) {
                const int bpp = BytesPerPixel(SourceFormatOf(f));
                // The photo-like picture, and the same posterised to 16
                // levels, whose blocks are full of equal keys.
                Bytes photo = PhotoLike(w, h, bpp), flat = photo;
                for (unsigned char &v : flat) v &= 0xF0;
                for (const Bytes *pixels : {&photo, &flat}) {
                    for (bool inverted : {false, true}) {
                        std::unique_ptr<unsigned char[]> blocks(
                            ZYNDXTn::CompressPixels(f, pixels->data(), w, h, inverted));
                        ASSERT_TRUE(blocks);
                        const Bytes want = CodedStepByStep(f, *pixels, w, h, inverted);
                        ASSERT_EQ(Bytes(blocks.get(), blocks.get() + want.size()), want)
                            << f << " " << w << "x" << h << (inverted ? " inverted" : " direct")
                            << (pixels == &flat ? " posterised" : "");
                    }
                }
            }
        }
    });
}

// ---------------------------------------------------------------------------
// libsquish reads the library's blocks.

#if ZYN_HAVE_SQUISH
// Both decoders expand 5/6/5 colours to bytes with their own rounding, and
// this library interpolates palette entries in 5/6/5 steps before expanding
// while libsquish interpolates the expanded bytes.  The two stored colours
// therefore agree within 1; the interpolated ones within two thirds of a
// step (255 / 31 or 255 / 63) plus that 1: 7 for red and blue, 4 for green.
// Alpha: DXT3 is identical, DXT5 interpolated values within 1.
TEST(S3TCSquishTest, LibsquishDecodesTheLibrarysBlocks)
{
    struct Case
    {
        ZYNPixelImageFormat format;
        int flags;
    } cases[] = {{RGB_S3TC_DXT1, squish::kDxt1},
                 {RGBA_S3TC_DXT1, squish::kDxt1},
                 {RGBA_S3TC_DXT3, squish::kDxt3},
                 {RGBA_S3TC_DXT5, squish::kDxt5}};
    const int w = 64, h = 64;
    for (const Case &c : cases) {
        const int bpp = BytesPerPixel(SourceFormatOf(c.format));
        const Bytes pixels = PhotoLike(w, h, bpp);
        std::unique_ptr<unsigned char[]> blocks(ZYNDXTn::CompressPixels(c.format, pixels.data(), w, h, false));
        ASSERT_TRUE(blocks);
        const int blockBytes = ZYNS3TCBlockBytes(c.format);
        int interpolated = 0;
        for (int n = 0; n < (w / 4) * (h / 4); ++n) {
            const unsigned char *block = blocks.get() + n * blockBytes;
            const unsigned char *colour = block + blockBytes - 8;
            unsigned char own[64], peer[64];
            ZYNDXTn::DecodeBlock(c.format, block, own);
            squish::Decompress(peer, block, c.flags);
            for (int i = 0; i < 16; ++i) {
                const int index = (colour[4 + i / 4] >> (2 * (i % 4))) & 3;
                const bool threeColour =
                    blockBytes == 8 && (colour[0] | colour[1] << 8) <= (colour[2] | colour[3] << 8);
                const bool stored = index < 2 || (threeColour && index == 3);
                interpolated += !stored;
                const int bound[3] = {stored ? 1 : 7, stored ? 1 : 4, stored ? 1 : 7};
                for (int k = 0; k < 3; ++k)
                    ASSERT_LE(std::abs(own[4 * i + k] - peer[4 * i + k]), bound[k])
                        << c.format << " block " << n << " pixel " << i << " channel " << k;
                const int alphaBound = c.format == RGBA_S3TC_DXT5 ? 1 : 0;
                ASSERT_LE(std::abs(own[4 * i + 3] - peer[4 * i + 3]), alphaBound) << c.format << " block " << n;
            }
        }
        EXPECT_GT(interpolated, 0) << c.format; // the picture does use the interpolated entries
    }
}

// Any block bytes at all, including the readings the coder never writes
// (DXT1 three colours with opaque entries, DXT5 with a0 <= a1): the same
// bounds hold.
TEST(S3TCSquishTest, LibsquishAgreesOnArbitraryBlocks)
{
    struct Case
    {
        ZYNPixelImageFormat format;
        int flags;
    } cases[] = {{RGBA_S3TC_DXT1, squish::kDxt1}, {RGBA_S3TC_DXT3, squish::kDxt3}, {RGBA_S3TC_DXT5, squish::kDxt5}};
    uint32_t seed = 11;
    for (const Case &c : cases) {
        const int blockBytes = ZYNS3TCBlockBytes(c.format);
        for (int n = 0; n < 5000; ++n) {
            unsigned char block[16];
            for (unsigned char &b : block) {
                seed = seed * 1103515245u + 12345u;
                b = static_cast<unsigned char>(seed >> 16);
            }
            unsigned char own[64], peer[64];
            ZYNDXTn::DecodeBlock(c.format, block, own);
            squish::Decompress(peer, block, c.flags);
            const unsigned char *colour = block + blockBytes - 8;
            const bool threeColour = blockBytes == 8 && (colour[0] | colour[1] << 8) <= (colour[2] | colour[3] << 8);
            for (int i = 0; i < 16; ++i) {
                const int index = (colour[4 + i / 4] >> (2 * (i % 4))) & 3;
                const bool stored = index < 2 || (threeColour && index == 3);
                const int bound[4] = {stored ? 1 : 7, stored ? 1 : 4, stored ? 1 : 7,
                                      c.format == RGBA_S3TC_DXT5 ? 1 : 0};
                for (int k = 0; k < 4; ++k)
                    ASSERT_LE(std::abs(own[4 * i + k] - peer[4 * i + k]), bound[k])
                        << c.format << " block " << n << " pixel " << i << " channel " << k;
            }
        }
    }
}
#else
TEST(S3TCSquishTest, LibsquishDecodesTheLibrarysBlocks) { GTEST_SKIP() << "built without libsquish"; }
TEST(S3TCSquishTest, LibsquishAgreesOnArbitraryBlocks) { GTEST_SKIP() << "built without libsquish"; }
#endif
} // namespace
