// HP-RTL output: the stream is parsed back by a small reader of its own
// (escape sequences, PackBits rows) to the same pixels, and the sizes the
// commands carry are checked against the pixel sizes and scales.
#include "ZYNRasterProcessorTestSupport.h"

#include <cmath>
#include <map>
#include <sys/stat.h>

using namespace ZYNRPTest;
using namespace ZYNRasterProcessorResults;

namespace
{
// What a reader of the stream sees.
struct Stream
{
    int resets = 0;
    Bytes configureImageData;
    std::map<std::string, long> values; // "*tR" -> 300 ...
    std::vector<std::string> order;     // commands in the order they came
    std::vector<Bytes> rows;            // decoded rows, first received first
    bool ended = false;
    std::string error;
};

bool UnpackBits(const uint8_t *in, size_t size, Bytes &out)
{
    size_t i = 0;
    while (i < size) {
        const int n = static_cast<int8_t>(in[i++]);
        if (n >= 0) {
            if (size - i < static_cast<size_t>(n) + 1) return false;
            out.insert(out.end(), in + i, in + i + n + 1);
            i += n + 1;
        } else if (n != -128) {
            if (i >= size) return false;
            out.insert(out.end(), static_cast<size_t>(1 - n), in[i++]);
        }
    }
    return true;
}

// ESC E, or ESC <group> <family> then value/parameter pairs, a lower-case
// parameter letter continuing the command and an upper-case one ending it;
// W parameters are followed by that many bytes of data.
Stream Parse(const Bytes &s)
{
    Stream out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != 0x1b || i + 1 >= s.size()) {
            out.error = "byte outside a command at " + std::to_string(i);
            return out;
        }
        if (s[i + 1] == 'E') {
            ++out.resets;
            out.order.push_back("E");
            i += 2;
            continue;
        }
        if (i + 2 >= s.size()) { out.error = "cut command"; return out; }
        const std::string prefix{static_cast<char>(s[i + 1]), static_cast<char>(s[i + 2])};
        i += 3;
        for (;;) {
            long value = 0;
            bool digits = false;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') value = value * 10 + (s[i++] - '0'), digits = true;
            if (i >= s.size()) { out.error = "cut parameter"; return out; }
            const char parameter = static_cast<char>(s[i++]);
            const char upper = static_cast<char>(std::toupper(parameter));
            const std::string name = prefix + upper;
            out.order.push_back(name);
            if (upper == 'W') {
                if (s.size() - i < static_cast<size_t>(value)) { out.error = "cut data"; return out; }
                if (prefix == "*v") {
                    out.configureImageData.assign(s.begin() + i, s.begin() + i + value);
                } else if (prefix == "*b") {
                    Bytes row;
                    if (!UnpackBits(s.data() + i, value, row)) { out.error = "bad PackBits"; return out; }
                    out.rows.push_back(row);
                }
                i += value;
            } else if (name == "*rC") {
                out.ended = true;
            } else if (digits) {
                out.values[name] = value;
            }
            if (parameter >= 'A' && parameter <= 'Z') break;
        }
    }
    return out;
}

class HPRTLWriterTest : public ScratchTest
{
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        write = LookUp<ZYNWritePixels2HPRTLFunction>("WritePixels2HPRTL");
        ASSERT_NE(write, nullptr);
    }
    ZYNWritePixels2HPRTLFunction write = nullptr;
};
} // namespace

TEST_F(HPRTLWriterTest, TheStreamParsesBackToThePixelsTopRowFirst)
{
    struct Case
    {
        int width, height;
    };
    for (const Case c : {Case{1, 1}, Case{13, 9}, Case{200, 3}, Case{3, 50}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Bytes pixels = RandomBytes(3 * static_cast<size_t>(c.width) * c.height, c.width * 31 + c.height, 7);
        ASSERT_EQ(write(pixels.data(), c.width, c.height, 0.254f, 0.254f, Path("out.rtl").c_str(), 1.0f, 0, 1.0f),
                  kHPRTLDone);
        const Stream s = Parse(ReadFile(Path("out.rtl")));
        ASSERT_EQ(s.error, "");
        EXPECT_EQ(s.resets, 2);
        EXPECT_EQ(s.configureImageData, (Bytes{0, 3, 0, 8, 8, 8}));
        EXPECT_EQ(s.values.at("*bM"), 2);
        EXPECT_EQ(s.values.at("*rA"), 3);
        EXPECT_EQ(s.values.at("*rS"), c.width);
        EXPECT_EQ(s.values.at("*rT"), c.height);
        EXPECT_TRUE(s.ended);
        // Reset and set-up first, then the rows, the end of the raster and a reset.
        ASSERT_GE(s.order.size(), 4u);
        EXPECT_EQ(s.order.front(), "E");
        EXPECT_EQ(s.order[s.order.size() - 2], "*rC");
        EXPECT_EQ(s.order.back(), "E");
        ASSERT_EQ(s.rows.size(), static_cast<size_t>(c.height));
        const size_t rowBytes = 3 * static_cast<size_t>(c.width);
        for (int i = 0; i < c.height; ++i) {
            const size_t y = static_cast<size_t>(c.height - 1 - i);
            EXPECT_EQ(s.rows[i], Bytes(pixels.begin() + y * rowBytes, pixels.begin() + (y + 1) * rowBytes)) << i;
        }
    }
}

TEST_F(HPRTLWriterTest, ResolutionAndDestinationSizeFollowPixelSizesAndScales)
{
    struct Case
    {
        float xSize, ySize, hScale;
        int resolution;
        float vScale;
        long dpi, width, height; // decipoints
    };
    // 20 x 10 pixels; one inch is 720 decipoints.
    const Case cases[] = {
        {0.254f, 0.254f, 1.0f, 0, 1.0f, 100, 144, 72},
        {0.127f, 0.254f, 1.0f, 0, 1.0f, 200, 72, 72},
        {0.254f, 0.127f, 2.0f, 0, 3.0f, 100, 288, 108},
        {0.278f, 0.278f, 1.0f, 600, 1.0f, 600, 158, 79},   // 91.4 dpi images on a 600 dpi device
        {0.254f, 0.254f, 0.0f, 0, -1.0f, 100, 144, 72},    // no scale: natural size
        {0.254f, 0.254f, NAN, 0, 0.5f, 100, 144, 36},
    };
    const Bytes pixels(3 * 20 * 10, 77);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.xSize << " " << c.ySize << " " << c.hScale << " " << c.resolution << " "
                                        << c.vScale);
        ASSERT_EQ(write(const_cast<uint8_t *>(pixels.data()), 20, 10, c.xSize, c.ySize, Path("o.rtl").c_str(),
                        c.hScale, c.resolution, c.vScale),
                  kHPRTLDone);
        const Stream s = Parse(ReadFile(Path("o.rtl")));
        ASSERT_EQ(s.error, "");
        EXPECT_EQ(s.values.at("*tR"), c.dpi);
        EXPECT_EQ(s.values.at("*tH"), c.width);
        EXPECT_EQ(s.values.at("*tV"), c.height);
        EXPECT_EQ(s.rows.size(), 10u);
    }
}

TEST_F(HPRTLWriterTest, BadArgumentsAndPathsAreRefused)
{
    Bytes pixels(12, 1);
    const std::string path = Path("o.rtl");
    EXPECT_EQ(write(nullptr, 2, 2, 0.25f, 0.25f, path.c_str(), 1, 0, 1), kHPRTLBadArgument);
    EXPECT_EQ(write(pixels.data(), 2, 2, 0.25f, 0.25f, nullptr, 1, 0, 1), kHPRTLBadArgument);
    EXPECT_EQ(write(pixels.data(), 0, 2, 0.25f, 0.25f, path.c_str(), 1, 0, 1), kHPRTLBadArgument);
    EXPECT_EQ(write(pixels.data(), 2, -1, 0.25f, 0.25f, path.c_str(), 1, 0, 1), kHPRTLBadArgument);
    EXPECT_EQ(write(pixels.data(), 2, 2, 0.0f, 0.25f, path.c_str(), 1, 0, 1), kHPRTLBadArgument);
    EXPECT_EQ(write(pixels.data(), 2, 2, 0.25f, NAN, path.c_str(), 1, 0, 1), kHPRTLBadArgument);
    EXPECT_EQ(write(pixels.data(), 2, 2, 0.25f, -1.0f, path.c_str(), 1, 0, 1), kHPRTLBadArgument);
    EXPECT_EQ(write(pixels.data(), 2, 2, 0.25f, INFINITY, path.c_str(), 1, 0, 1), kHPRTLBadArgument);
    EXPECT_EQ(write(pixels.data(), 2, 2, 1e30f, 0.25f, path.c_str(), 1, 0, 1), kHPRTLBadArgument);
    EXPECT_EQ(write(pixels.data(), 70000, 70000, 0.25f, 0.25f, path.c_str(), 1, 0, 1), kHPRTLBadArgument);
    EXPECT_FALSE(std::filesystem::exists(path));

    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    for (const std::string &where : {Dir(), std::string("/dev/null"), Path("pipe"), Path("missing/o.rtl")}) {
        SCOPED_TRACE(where);
        EXPECT_EQ(write(pixels.data(), 2, 2, 0.25f, 0.25f, where.c_str(), 1, 0, 1), kHPRTLNotOpened);
    }
}
