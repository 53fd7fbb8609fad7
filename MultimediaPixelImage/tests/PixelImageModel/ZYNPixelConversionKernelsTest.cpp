// The conversion kernels' two twins: every run kernel, the float-to-byte
// conversion and a few whole conversions of images, once with the vector
// kernels and once with the scalar ones forced, must give the same bytes and
// write nothing past their target; a few results of the vector path are
// checked by hand as well.  Also the bilevel expansion through bit rows on
// rows whose runs cross byte boundaries, and the kernels' entry points on
// caller buffers.
#include "PixelImageModel/PixelImageTestSupport.h"
#include "conversion/ZYNPixelConversionKernels.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
using Access = ZYNPixelImageAccess;
using Bytes = std::vector<unsigned char>;
namespace Kernels = ZYNPixelConversion;

// Bytes of a small deterministic generator.
Bytes Noise(size_t count, uint32_t seed)
{
    Bytes bytes(count);
    for (unsigned char &b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(seed >> 24);
    }
    return bytes;
}

int BytesPerPixel(ZYNPixelImageFormat format) { return ZYNGetPixelFormatInfo(format)->bytesPerPixel; }

// Restores the switch the process had, whatever a test set.
class KernelTwinsTest : public ::testing::Test
{
protected:
    void SetUp() override { forced_ = Kernels::ScalarKernelsForced(); }
    void TearDown() override { Kernels::ForceScalarKernels(forced_); }

    // `run` once with each twin; the switch reads back as set.
    template <class Run>
    void BothWays(Run run)
    {
        Kernels::ForceScalarKernels(false);
        ASSERT_FALSE(Kernels::ScalarKernelsForced());
        run(false);
        Kernels::ForceScalarKernels(true);
        ASSERT_TRUE(Kernels::ScalarKernelsForced());
        run(true);
    }

private:
    bool forced_ = false;
};

// ---------------------------------------------------------------------------
// Run kernels.

// Counts around the 16-pixel blocks of the vector kernels, and a long run
// that does not end on a block.
const size_t kCounts[] = {0, 1, 15, 16, 17, 31, 32, 33, 48, 1013};

TEST_F(KernelTwinsTest, EveryRunKernelGivesTheSameBytesBothWays)
{
    const ZYNPixelImageFormat layouts[] = {L, LA, RGB, RGBA, BGR, BGRA};
    constexpr size_t kGuard = 64;
    int cells = 0;
    for (ZYNPixelImageFormat from : layouts)
        for (ZYNPixelImageFormat to : layouts) {
            if (!Kernels::HasRunKernel(from, to)) continue;
            ++cells;
            for (size_t count : kCounts) {
                SCOPED_TRACE(std::string(_GetFormat(from)) + "->" + _GetFormat(to) + " x" + std::to_string(count));
                // One byte off alignment, so that no load can rely on it.
                const Bytes source = Noise(1 + count * BytesPerPixel(from), static_cast<uint32_t>(count * 31 + cells));
                const size_t size = count * BytesPerPixel(to);
                Bytes results[2];
                BothWays([&](bool scalar) {
                    Bytes &target = results[scalar ? 1 : 0];
                    target.assign(1 + size + kGuard, 0xA5);
                    ASSERT_TRUE(Kernels::ConvertRunInto(from, to, count, source.data() + 1, target.data() + 1));
                });
                ASSERT_EQ(results[0], results[1]);
                // Nothing before or past the pixels was written.
                EXPECT_EQ(results[0][0], 0xA5);
                EXPECT_EQ(Bytes(results[0].end() - kGuard, results[0].end()), Bytes(kGuard, 0xA5));
            }
        }
    EXPECT_EQ(cells, 28);
}

// Where the processor has SSSE3 and AVX2 their twins serve by default; the
// SSE2 twins they stand in for must give the same bytes, and are forced here
// (on a processor without them both runs are the SSE2 ones).
TEST_F(KernelTwinsTest, BaselineAndWideVectorTwinsGiveTheSameBytes)
{
    Kernels::ForceScalarKernels(false);
    const ZYNPixelImageFormat layouts[] = {L, LA, RGB, RGBA, BGR, BGRA};
    for (ZYNPixelImageFormat from : layouts)
        for (ZYNPixelImageFormat to : layouts) {
            if (!Kernels::HasRunKernel(from, to)) continue;
            for (size_t count : kCounts) {
                SCOPED_TRACE(std::string(_GetFormat(from)) + "->" + _GetFormat(to) + " x" + std::to_string(count));
                const Bytes source = Noise(1 + count * BytesPerPixel(from), static_cast<uint32_t>(count * 7 + from));
                Bytes results[2];
                for (int forced = 0; forced < 2; ++forced) {
                    Kernels::ForceBaselineVectorKernels(forced == 1);
                    results[forced].assign(1 + count * BytesPerPixel(to) + 64, 0x5A);
                    ASSERT_TRUE(Kernels::ConvertRunInto(from, to, count, source.data() + 1, results[forced].data() + 1));
                }
                ASSERT_EQ(results[0], results[1]);
            }
        }
    // Floats around every branch of the rounding, NaN and the infinities.
    std::vector<float> floats;
    const float specials[] = {-1.0f, -0.0f, 0.0f, 1e-9f, 0.5f / 255, 0.5f, 127.5f / 255, 0.999f, 1.0f, 1.5f,
                              std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};
    for (int i = 0; i < 37; ++i) floats.insert(floats.end(), std::begin(specials), std::end(specials));
    for (int v = 0; v <= 2600; ++v) floats.push_back(v / 2550.0f);
    Bytes bytes[2];
    for (int forced = 0; forced < 2; ++forced) {
        Kernels::ForceBaselineVectorKernels(forced == 1);
        bytes[forced].assign(floats.size(), 0x5A);
        Kernels::FloatsToBytes(floats.data(), bytes[forced].data(), floats.size());
    }
    EXPECT_EQ(bytes[0], bytes[1]);
    // The default: the widest twins the processor has.
    Kernels::ForceBaselineVectorKernels(false);
}

// Runs whose target reaches 4 MiB are written with streaming stores after a
// few pixels that align the target; an odd target address keeps the plain
// stores for even pixel sizes.  Both give the scalar bytes.
TEST_F(KernelTwinsTest, LargeRunsGiveTheSameBytesBothWays)
{
    const ZYNPixelImageFormat layouts[] = {L, LA, RGB, RGBA, BGR, BGRA};
    for (ZYNPixelImageFormat from : layouts)
        for (ZYNPixelImageFormat to : layouts) {
            if (!Kernels::HasRunKernel(from, to)) continue;
            const size_t count = (size_t(4) << 20) / BytesPerPixel(to) + 37;
            const Bytes source = Noise(count * BytesPerPixel(from), static_cast<uint32_t>(from * 16 + to));
            for (size_t offset : {size_t(0), size_t(1)}) {
                SCOPED_TRACE(std::string(_GetFormat(from)) + "->" + _GetFormat(to) + " at +" + std::to_string(offset));
                Bytes results[2];
                BothWays([&](bool scalar) {
                    Bytes &target = results[scalar ? 1 : 0];
                    target.assign(offset + count * BytesPerPixel(to) + 16, 0xA5);
                    ASSERT_TRUE(Kernels::ConvertRunInto(from, to, count, source.data(), target.data() + offset));
                });
                ASSERT_TRUE(results[0] == results[1]);
            }
        }
}

TEST_F(KernelTwinsTest, VectorKernelsGiveTheHandWorkedPixels)
{
    // 20 pixels: red, green, blue, (10, 20, 30), white, repeated; the first
    // block of 16 goes through the vector kernel, the rest through the
    // scalar one.  Luminance: 76, 153, 25, 18, 255.
    Bytes rgb;
    for (int i = 0; i < 4; ++i) rgb.insert(rgb.end(), {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 255, 255, 255});
    Bytes grey, bgra;
    for (int i = 0; i < 4; ++i) {
        grey.insert(grey.end(), {76, 153, 25, 18, 255});
        bgra.insert(bgra.end(), {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 30, 20, 10, 255, 255, 255, 255, 255});
    }
    Kernels::ForceScalarKernels(false);
    Bytes target(20 * 4);
    ASSERT_TRUE(Kernels::ConvertRunInto(RGB, L, 20, rgb.data(), target.data()));
    EXPECT_EQ(Bytes(target.begin(), target.begin() + 20), grey);
    ASSERT_TRUE(Kernels::ConvertRunInto(RGB, BGRA, 20, rgb.data(), target.data()));
    EXPECT_EQ(target, bgra);
    Bytes back(20 * 3);
    ASSERT_TRUE(Kernels::ConvertRunInto(BGRA, RGB, 20, bgra.data(), back.data()));
    EXPECT_EQ(back, rgb);
    // Grey to colour replicates the byte; to LA adds alpha 255.
    ASSERT_TRUE(Kernels::ConvertRunInto(L, RGB, 20, grey.data(), back.data()));
    for (size_t i = 0; i < 20; ++i)
        ASSERT_EQ(Bytes(back.begin() + 3 * i, back.begin() + 3 * i + 3), Bytes(3, grey[i])) << "pixel " << i;
    ASSERT_TRUE(Kernels::ConvertRunInto(L, LA, 20, grey.data(), target.data()));
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(target[2 * i], grey[i]);
        EXPECT_EQ(target[2 * i + 1], 255);
    }
}

TEST_F(KernelTwinsTest, PairsWithoutKernelWriteNothing)
{
    const Bytes source(64, 9);
    Bytes target(64, 0xA5);
    EXPECT_FALSE(Kernels::ConvertRunInto(L, L, 16, source.data(), target.data()));
    EXPECT_FALSE(Kernels::ConvertRunInto(RGB, RGB_f, 16, source.data(), target.data()));
    EXPECT_FALSE(Kernels::ConvertRunInto(BILEVEL, L, 16, source.data(), target.data()));
    EXPECT_FALSE(Kernels::ConvertRunInto(RGB, L, 16, nullptr, target.data()));
    EXPECT_FALSE(Kernels::ConvertRunInto(RGB, L, 16, source.data(), nullptr));
    EXPECT_EQ(target, Bytes(64, 0xA5));
}

// ---------------------------------------------------------------------------
// Floats to bytes.

TEST_F(KernelTwinsTest, FloatsGiveTheSameBytesBothWays)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> values = {nan,
                                 -nan,
                                 inf,
                                 -inf,
                                 0.0f,
                                 -0.0f,
                                 std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::min(),
                                 1.0f,
                                 std::nextafter(1.0f, 0.0f),
                                 std::nextafter(1.0f, 2.0f),
                                 std::numeric_limits<float>::max(),
                                 -1.0f,
                                 0.5f};
    // Either side of every rounding boundary (k + 0.5) / 255.
    for (int k = 0; k < 255; ++k) {
        const float edge = static_cast<float>((k + 0.5) / 255.0);
        values.push_back(std::nextafter(edge, 0.0f));
        values.push_back(edge);
        values.push_back(std::nextafter(edge, 1.0f));
    }
    // And a spread over [-0.5, 1.5), ending off a block of 16.
    for (int i = 0; i < 1001; ++i) values.push_back(static_cast<float>(i % 997) / 498.5f - 0.5f);
    // Dense around every boundary: the wide kernel rounds v x 255 + 0.5 once
    // and corrects the values that land just below an integer.
    for (int k = 0; k < 255; ++k) {
        float v = static_cast<float>((k + 0.5) / 255.0);
        for (int step = 0; step < 24; ++step) v = std::nextafter(v, 0.0f);
        for (int step = 0; step < 48; ++step, v = std::nextafter(v, 1.0f)) values.push_back(v);
    }

    Bytes results[2];
    BothWays([&](bool scalar) {
        Bytes &bytes = results[scalar ? 1 : 0];
        bytes.assign(values.size() + 16, 0xA5);
        Kernels::FloatsToBytes(values.data(), bytes.data(), values.size());
    });
    ASSERT_EQ(results[0], results[1]);
    EXPECT_EQ(Bytes(results[0].end() - 16, results[0].end()), Bytes(16, 0xA5));
    // NaN, -NaN, inf, -inf, 0, -0, the smallest ones, 1, just below 1
    // (254.99998 + 0.5), just above, the largest, -1, 0.5 (128).
    EXPECT_EQ(Bytes(results[0].begin(), results[0].begin() + 15),
              Bytes({0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 128}));
    // Below the boundary of k the byte is k, at and above it k + 1.
    for (int k = 0; k < 255; ++k) {
        ASSERT_EQ(results[0][15 + 3 * k], k) << "below " << k;
        ASSERT_EQ(results[0][15 + 3 * k + 2], k + 1) << "above " << k;
    }
}

// ---------------------------------------------------------------------------
// Whole conversions of images.

TEST_F(KernelTwinsTest, ImageConversionsGiveTheSameBytesBothWays)
{
    struct Case
    {
        ZYNPixelImageFormat from, to;
    };
    const Case cases[] = {{RGB, L}, {RGBA, BGR}, {L, RGB}, {BGR, BGRA}, {LA, RGBA}, {BGRA, L}};
    constexpr int kWidth = 37, kHeight = 5;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(_GetFormat(c.from)) + "->" + _GetFormat(c.to));
        const Bytes pixels = Noise(static_cast<size_t>(kWidth) * kHeight * BytesPerPixel(c.from), 7);
        unsigned char *buffer = new unsigned char[pixels.size()];
        std::memcpy(buffer, pixels.data(), pixels.size());
        ZYNImagePtr image(new ZYNPixelImage(kWidth, kHeight, c.from, buffer, DEALLOCATE_WITH_DELETE));
        Bytes results[2];
        BothWays([&](bool scalar) {
            ZYNImagePtr copy(image->Duplicate(c.to));
            ASSERT_NE(copy, nullptr);
            const unsigned char *p = copy->GetPixelsToRead();
            ASSERT_NE(p, nullptr);
            results[scalar ? 1 : 0].assign(p, p + static_cast<size_t>(kWidth) * kHeight * BytesPerPixel(c.to));
        });
        EXPECT_EQ(results[0], results[1]);
    }

    // The floats of an RGB_f image.
    std::vector<float> floats(static_cast<size_t>(kWidth) * kHeight * 3);
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(i % 301) / 280.0f - 0.03f;
    Bytes results[2];
    BothWays([&](bool scalar) {
        ZYNImagePtr image(new ZYNPixelImage(kWidth, kHeight, RGB_f, floats.data(), DO_NOT_DEALLOCATE));
        ASSERT_EQ(image->ChangeFormat(RGB), 0);
        const unsigned char *p = image->GetPixelsToRead();
        ASSERT_NE(p, nullptr);
        results[scalar ? 1 : 0].assign(p, p + floats.size());
    });
    EXPECT_EQ(results[0], results[1]);
}

// ---------------------------------------------------------------------------
// Bilevel rows expanded through bit rows.

// Packed rows (1 = black) of a width that is no multiple of 8: runs that
// start anywhere in a byte, two of them long enough for make-up codes; a row
// that starts black, a black row and a white row.
constexpr int kBiWidth = 203;
constexpr int kBiHeight = 4;
constexpr size_t kBiStride = (kBiWidth + 7) / 8;
constexpr int kRuns[] = {3, 1, 7, 70, 2, 9, 5, 66, 1, 1, 12, 8, 4, 14}; // 203 pixels

bool Black(int x, int y)
{
    if (y == 2) return true;
    if (y == 3) return false;
    bool black = y == 1;
    for (int k = 0, start = 0; start + kRuns[k] <= x; start += kRuns[k++]) black = !black;
    return black;
}

Bytes PackedRows()
{
    Bytes packed(kBiStride * kBiHeight, 0);
    for (int y = 0; y < kBiHeight; ++y)
        for (int x = 0; x < kBiWidth; ++x)
            if (Black(x, y)) packed[y * kBiStride + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    return packed;
}

struct ExpansionCase
{
    ZYNPixelImageFormat to;
    Bytes white, black;
};

class BiLevelExpansionTest : public ::testing::TestWithParam<ExpansionCase>
{
};

TEST_P(BiLevelExpansionTest, EveryPixelTakesItsBit)
{
    const ExpansionCase &c = GetParam();
    Bytes expected;
    for (int y = 0; y < kBiHeight; ++y)
        for (int x = 0; x < kBiWidth; ++x) {
            const Bytes &pixel = Black(x, y) ? c.black : c.white;
            expected.insert(expected.end(), pixel.begin(), pixel.end());
        }
    const Bytes packed = PackedRows();
    unsigned char *buffer = new unsigned char[packed.size()];
    std::memcpy(buffer, packed.data(), packed.size());
    ZYNImagePtr image(new ZYNPixelImage(kBiWidth, kBiHeight, BILEVEL, buffer, DEALLOCATE_WITH_DELETE));

    unsigned char *made = Access::CreateBitmap(*image, c.to);
    ASSERT_NE(made, nullptr);
    const Bytes fromNew(made, made + expected.size());
    delete[] made;
    EXPECT_EQ(fromNew, expected);

    // The same kernel on a caller's buffer writes every byte and no more.
    Bytes into(expected.size() + 8, 0xA5);
    ASSERT_TRUE(Kernels::ExpandBiLevelInto(c.to, into.data(), kBiWidth, kBiHeight, Access::RunsLength(*image),
                                           Access::Runs(*image)));
    EXPECT_EQ(Bytes(into.begin(), into.end() - 8), expected);
    EXPECT_EQ(Bytes(into.end() - 8, into.end()), Bytes(8, 0xA5));
}

INSTANTIATE_TEST_SUITE_P(ByteTargets, BiLevelExpansionTest,
                         ::testing::Values(ExpansionCase{L, {255}, {0}}, ExpansionCase{LA, {255, 255}, {0, 255}},
                                           ExpansionCase{RGB, {255, 255, 255}, {0, 0, 0}},
                                           ExpansionCase{RGBA, {255, 255, 255, 255}, {0, 0, 0, 255}}),
                         [](const ::testing::TestParamInfo<ExpansionCase> &info) {
                             return std::string(_GetFormat(info.param.to));
                         });

TEST(BiLevelExpansion, RefusesOtherTargetsAndMissingRows)
{
    const int lengths[1] = {0};
    const unsigned char *const runs[1] = {nullptr};
    Bytes target(16, 0xA5);
    EXPECT_FALSE(Kernels::ExpandBiLevelInto(BGR, target.data(), 4, 1, lengths, runs));
    EXPECT_FALSE(Kernels::ExpandBiLevelInto(BILEVEL, target.data(), 4, 1, lengths, runs));
    EXPECT_FALSE(Kernels::ExpandBiLevelInto(L, target.data(), 4, 1, nullptr, runs));
    EXPECT_FALSE(Kernels::ExpandBiLevelInto(L, target.data(), 4, 1, lengths, nullptr));
    EXPECT_FALSE(Kernels::ExpandBiLevelInto(L, target.data(), 0, 1, lengths, runs));
    EXPECT_EQ(target, Bytes(16, 0xA5));
    // A row without string is white.
    ASSERT_TRUE(Kernels::ExpandBiLevelInto(RGBA, target.data(), 4, 1, lengths, runs));
    EXPECT_EQ(target, Bytes(16, 255));
}
} // namespace
