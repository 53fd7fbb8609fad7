// The Radiance HDR codec: RGBE pixel conversions, the plane encoder, header
// reading and writing, scanline layouts, damaged data, the outside samples
// (decoded checksums), round trips through files with the interpreter and
// the generator, and the crashers kept from fuzzing.
#include "ImageFileIO/Codecs/ZYNHDRCodec.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNPixelImage.h"
#include "ZYNVizHDRGenerator.h"
#include "ZYNVizHDRInterpreter.h"
#include "SharedTestData.h"
#include "ZYNFileFailureTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<unsigned char>;

namespace
{
// ---------------------------------------------------------------------------
// Helpers

const char kHeader[] = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";

// The vector holds the characters alone, with no terminating zero, so header text can be joined
// straight to pixel bytes.
Bytes ToBytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

// The first argument is taken by value and extended, so the named pieces in the tests stay
// unchanged and can be used again in nested calls.
Bytes Concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// FNV-1a (64 bits) of the bytes of the floats.
uint64_t Fnv(const float *values, size_t count)
{
    uint64_t h = 0xcbf29ce484222325ull;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(values);
    // The hash runs over the floats as they lie in memory, so it depends on the byte order of the
    // machine and tells 0.0 from -0.0. A decoder that changed only the sign of a zero would change
    // the checksum.
    for (size_t i = 0; i < count * sizeof(float); ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// What DecodeBlock found. When ok is false, pixels is either empty (the header was refused, or the
// data was too short for the size) or a full-sized array that may be only partly written, so test
// ok before calling At.
struct Decoded
{
    bool ok = false;
    ZYNHDR::HeaderInfo info{};
    ZYNHDR::Resolution res{};
    std::vector<float> pixels; // row 0 at the bottom
    // Pixels are interleaved by threes, row after row from the bottom. In a picture 480 wide,
    // At(0, 159, 0) is element 3 * 159 * 480 = 228960. The cast comes first so that the product is
    // worked out in size_t, and nothing checks the range.
    float At(int x, int y, int c) const { return pixels[3 * (static_cast<size_t>(y) * res.width + x) + c]; }
};

// Decodes a block with the codec core the way the interpreter does.
Decoded DecodeBlock(const Bytes &data)
{
    Decoded d;
    // The input starts at position 0 and carries its position from call to call: ReadHeader leaves
    // it after the size line, and ReadPixels goes on from there. It points into data, which must
    // outlive it.
    ZYNHDR::Input in{data.data(), data.size(), 0};
    // The order matters. ReadHeader fills in the size, CanHoldPixels compares it with the bytes
    // that are left, and only then is memory taken, so a few bytes claiming a huge picture cost
    // nothing.
    if (!ZYNHDR::ReadHeader(in, d.info, d.res) || !ZYNHDR::CanHoldPixels(in, d.res)) return d;
    // No RGBE pixel decodes to a negative number, so a pixel the decoder skipped keeps its -1 and
    // shows up in any later comparison.
    d.pixels.assign(3 * static_cast<size_t>(d.res.width) * d.res.height, -1.0f);
    d.ok = ZYNHDR::ReadPixels(in, d.res, d.pixels.data());
    return d;
}

// Owns the memory an Output writes to. The Output works on these three members themselves, so
// after each append the block shows the current address, length and capacity. Since the destructor
// calls free, the memory has to come from malloc or realloc, and one block must have one owner.
struct Block
{
    unsigned char *data = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    ~Block() { std::free(data); }
    // Growing may move the memory, so read the result through the Block afterwards and don't keep
    // an earlier data pointer.
    ZYNHDR::Output Out() { return ZYNHDR::Output(data, used, capacity); }
    Bytes ToBytes() const { return Bytes(data, data + used); }
};

Bytes EncodeBlock(const std::vector<float> &pixels, int width, int height)
{
    Block b;
    ZYNHDR::Output out = b.Out();
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and can't be used in
    // a function that returns one. After a failure the bytes written so far are still returned.
    EXPECT_TRUE(ZYNHDR::EncodeImage(out, pixels.data(), width, height));
    return b.ToBytes();
}

// Takes ints so that expressions such as width >> 8 can stand in the braces without a narrowing
// error. Each value is cut to its low 8 bits.
Bytes Plane(std::initializer_list<int> values)
{
    Bytes b;
    for (int v : values) b.push_back(static_cast<unsigned char>(v));
    return b;
}

Bytes EncodePlane(const Bytes &plane)
{
    // The encoder writes into a buffer of the worst-case size, and the count it returns then cuts
    // the buffer down to the bytes really used. An empty plane gives an empty result.
    Bytes out(ZYNHDR::PlaneBound(plane.size()));
    out.resize(ZYNHDR::EncodePlane(plane.data(), plane.size(), out.data()));
    return out;
}

// The RGBE arithmetic spelt out with the library calls, as the format
// defines it, to check the library's faster form against.
void ReferenceFloatToRGBE(unsigned char rgbe[4], float red, float green, float blue)
{
    float v = red;
    if (green > v) v = green;
    if (blue > v) v = blue;
    // Pixels whose largest component is below the threshold become four zero bytes, and so do
    // pixels with no positive component. This also keeps zero away from the division below.
    if (static_cast<double>(v) < 1e-32) {
        rgbe[0] = rgbe[1] = rgbe[2] = rgbe[3] = 0;
        return;
    }
    int e = 0;
    const float m = static_cast<float>(std::frexp(static_cast<double>(v), &e));
    // Example with v = 1: frexp gives m = 0.5 and e = 1, so scale is 0.5 * 256 / 1 = 128. A red of
    // 1 becomes 128 (0x80), a green of 0.5 becomes 64 (0x40), and the exponent byte is 1 + 128 =
    // 0x81.
    const float scale = static_cast<float>(static_cast<double>(m) * 256.0 / static_cast<double>(v));
    // The cast to int drops the fraction, which is why a decoded component never exceeds the
    // original. The mask would wrap a negative component, so this reference is good only for
    // components from 0 up.
    rgbe[0] = static_cast<unsigned char>(static_cast<int>(red * scale) & 0xFF);
    rgbe[1] = static_cast<unsigned char>(static_cast<int>(green * scale) & 0xFF);
    rgbe[2] = static_cast<unsigned char>(static_cast<int>(blue * scale) & 0xFF);
    rgbe[3] = static_cast<unsigned char>((e + 128) & 0xFF);
}

// A picture with a wide range of values, negative-free, deterministic.
std::vector<float> TestPicture(int width, int height, uint32_t seed)
{
    // The engine gives the same sequence everywhere, but the distributions are left to the
    // standard library. Pictures therefore repeat from run to run of one build, while a checksum
    // of one recorded here might not hold with another library.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> mantissa(0.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-20, 20);
    std::vector<float> p(3 * static_cast<size_t>(width) * height);
    for (size_t i = 0; i < p.size(); ++i) {
        // Runs of equal pixels now and then, so the coder's runs are used.
        if (i >= 3 && (i / 3) % 7 < 3) {
            // Copies the same component of the pixel before. Pixels 1 and 2 repeat pixel 0, then
            // pixels 7, 8 and 9 repeat pixel 6, which makes a run of four. The test for i >= 3
            // keeps the very first pixel from looking back before the array.
            p[i] = p[i - 3];
            continue;
        }
        // Each component draws its own exponent, so the components of one pixel can differ by up
        // to about 2^40, and the small ones often truncate to 0 beside the largest.
        p[i] = std::ldexp(mantissa(rng), exponent(rng));
    }
    return p;
}

// The RGBE bound: each component comes back truncated to 8 bits of the
// pixel's largest component, so it is never larger and misses by less
// than max / 128.
void ExpectWithinRGBE(const float *original, const float *back, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i) {
        const float *o = original + 3 * i, *b = back + 3 * i;
        const float v = std::max(o[0], std::max(o[1], o[2]));
        for (int c = 0; c < 3; ++c) {
            // Pixels this dark are stored as black, so the relative bound doesn't apply and the
            // result must be exactly 0.
            if (v < 1e-32f) {
                EXPECT_EQ(b[c], 0.0f) << "pixel " << i;
                continue;
            }
            EXPECT_LE(b[c], o[c]) << "pixel " << i << " component " << c;
            // Why v / 128: with v = m * 2^e and m at least 0.5, one step of the 8-bit mantissa is
            // 2^e / 256, which is at most v / 128. For v = 1 the step is exactly 1/128, and
            // truncation loses less than one step, hence the strict comparison.
            EXPECT_LT(o[c] - b[c], v / 128.0f) << "pixel " << i << " component " << c;
        }
    }
}

// ---------------------------------------------------------------------------
// Files

class TempDir
{
public:
    // mkdtemp replaces the six X characters in place, so it needs a writable array that ends in a
    // zero, and a std::string's c_str() won't do. If it fails, the path stays empty, which the
    // destructor takes to mean that there is nothing to remove.
    TempDir()
    {
        std::string base = std::string(ZYN_BINARY_DIR) + "/hdr-test-XXXXXX";
        std::vector<char> name(base.begin(), base.end());
        name.push_back(0);
        const char *made = mkdtemp(name.data());
        _path = made ? made : "";
    }
    ~TempDir()
    {
        if (_path.empty()) return;
        if (DIR *d = opendir(_path.c_str())) {
            // Only the entries directly in the folder are unlinked, and rmdir removes an empty
            // folder only. A test that made a subfolder would have to remove it itself.
            while (dirent *e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") unlink((_path + "/" + n).c_str());
            }
            closedir(d);
        }
        rmdir(_path.c_str());
    }
    std::string File(const std::string &name) const { return _path + "/" + name; }

private:
    std::string _path;
};

// An existing file is emptied first, so one name can be used for several cases in turn. The stream
// closes on return, and the bytes are then there for a reader.
void WriteBytes(const std::string &path, const Bytes &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened gives an empty vector, the same as an empty file. Callers that need
// the difference must check in another way.
Bytes ReadBytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Reads a file with the interpreter; null when it is refused.
ZYNPixelImage *ReadWithInterpreter(const std::string &path)
{
    // The reader is gone when this returns, but the image lives on. The caller owns it and must
    // call Release.
    ZYNVizHDRInterpreter reader{ZYNUnicodeString(path.c_str())};
    return reader.CreatePixelImageFromFile();
}

ZYNPixelImage *FloatImage(int width, int height, const std::vector<float> &pixels)
{
    ZYNPixelImage *image = new ZYNPixelImage(width, height, RGB_f);
    float *dst = image->GetFloatingPixelsToModify();
    // Copies as many floats as the vector holds, so pixels must have exactly 3 * width * height of
    // them, bottom row first.
    if (dst) std::memcpy(dst, pixels.data(), pixels.size() * sizeof(float));
    return image;
}

// The pointer leads into the image and is of no use after its Release. Tests that need the values
// for longer copy them first.
const float *Floats(const ZYNPixelImage &image) { return ZYNPixelImageAccess::FloatPixels(image); }

// Clears the pending error, so that a test can see whether a new one came.
void ClearLastError() { ZYNPixelImage::GetLastError(); }
// Asking for the error also takes it away, so this answers only once for each error. Call
// ClearLastError before the step to be tested and this after it.
bool NoNewError()
{
    const ZYNUnicodeString *e = ZYNPixelImage::GetLastError();
    return !e || e->IsEmpty();
}
} // namespace

// ---------------------------------------------------------------------------
// RGBE pixel conversions

struct ToRGBECase
{
    float r, g, b;
    unsigned char rgbe[4];
};

// The float with the largest value sets the shared exponent, and the other two are scaled by the
// same factor and truncated. The table covers that, the limits at both ends and the special float
// values.
TEST(HDRPixelConversion, FloatToRGBEHandValues)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ToRGBECase cases[] = {
        {1.0f, 0.5f, 0.25f, {0x80, 0x40, 0x20, 0x81}},   // 0.5 x 2^1: scale 128
        {0.75f, 0.0f, 0.0f, {0xC0, 0x00, 0x00, 0x80}},   // 0.75 x 2^0: scale 256
        {255.0f / 256, 0, 0, {0xFF, 0x00, 0x00, 0x80}},  // the largest mantissa
        {3.14159f, 2.5f, 0.001f, {0xC9, 0xA0, 0x00, 0x82}}, // scale 64: 201.06, 160, 0.064
        {1e38f, 0.0f, 0.0f, {0x96, 0x00, 0x00, 0xFF}},   // 2^126 <= v < 2^127: 1e38 / 2^119 = 150.46
        {1e-33f, 1e-33f, 0.0f, {0, 0, 0, 0}},             // below 1e-32
        {-1.0f, -2.0f, -3.0f, {0, 0, 0, 0}},              // negative largest component
        {0.0f, 0.0f, 0.0f, {0, 0, 0, 0}},
        // Beyond the plain arithmetic: negative and NaN components count as
        // 0 (not as wrapped bytes), and values from 2^127 on, infinity
        // included, as the largest RGBE value (not as a wrapped exponent).
        {-0.5f, 1.0f, 0.0f, {0x00, 0x80, 0x00, 0x81}},
        {nan, 1.0f, 0.0f, {0x00, 0x80, 0x00, 0x81}},
        {nan, nan, nan, {0, 0, 0, 0}},
        {inf, 0.0f, 0.0f, {0xFF, 0x00, 0x00, 0xFF}},
        {3e38f, 1.0f, 0.0f, {0xFF, 0x00, 0x00, 0xFF}},
    };
    for (const ToRGBECase &c : cases) {
        // Starts with four nonzero bytes, so a conversion that wrote nothing would fail even where
        // black is expected.
        unsigned char got[4] = {1, 2, 3, 4};
        tagFIRGBF in{c.r, c.g, c.b};
        ZYNVizHDRInterpreter::rgbe_FloatToRGBE(got, &in);
        EXPECT_EQ(Bytes(got, got + 4), Bytes(c.rgbe, c.rgbe + 4)) << c.r << " " << c.g << " " << c.b;
    }
}

// A stored component m with exponent byte E stands for m * 2^(E - 136). The last case shows it:
// 0x84 is 132, so the factor is 2^-4, and 160, 16 and 1 become 10, 1 and 0.0625. The third case
// lands below the smallest normal float, so it also needs the conversion to keep subnormal
// results.
TEST(HDRPixelConversion, RGBEToFloatHandValues)
{
    struct Case
    {
        unsigned char rgbe[4];
        float r, g, b;
    };
    const Case cases[] = {
        {{0x80, 0x40, 0x20, 0x81}, 1.0f, 0.5f, 0.25f},
        {{0xFF, 0x12, 0x34, 0x00}, 0.0f, 0.0f, 0.0f}, // E = 0 is black whatever R, G, B are
        {{0x01, 0x02, 0x03, 0x01}, std::ldexp(1.0f, -135), std::ldexp(2.0f, -135), std::ldexp(3.0f, -135)},
        {{0xFF, 0x00, 0x80, 0xFF}, std::ldexp(255.0f, 119), 0.0f, std::ldexp(128.0f, 119)},
        {{0xA0, 0x10, 0x01, 0x84}, 10.0f, 1.0f, 0.0625f},
    };
    for (const Case &c : cases) {
        unsigned char rgbe[4];
        std::memcpy(rgbe, c.rgbe, 4);
        // Begins at -1, which no pixel decodes to, so a component left unwritten fails the
        // comparison, the black case included.
        tagFIRGBF out{-1, -1, -1};
        ZYNVizHDRInterpreter::rgbe_RGBEToFloat(&out, rgbe);
        EXPECT_EQ(out.red, c.r);
        EXPECT_EQ(out.green, c.g);
        EXPECT_EQ(out.blue, c.b);
    }
}

// A missing source colour counts as black and overwrites the nines. For a missing destination
// there is nothing to compare, and the check is simply that the call returns.
TEST(HDRPixelConversion, NullArguments)
{
    unsigned char rgbe[4] = {9, 9, 9, 9};
    ZYNVizHDRInterpreter::rgbe_FloatToRGBE(rgbe, nullptr);
    EXPECT_EQ(Bytes(rgbe, rgbe + 4), Bytes(4, 0));
    ZYNVizHDRInterpreter::rgbe_RGBEToFloat(nullptr, rgbe); // nothing to write, nothing happens
}

// The library takes the exponent and the scale from the float's bits; over
// every magnitude RGBE holds, that must give exactly the frexp arithmetic.
TEST(HDRPixelConversion, MatchesFrexpArithmetic)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 200000; ++i) {
        // rng() % 237 is 0 to 236, so e runs from -110 to 126. At the low end the values fall
        // below 1e-32 (2^-110 is about 7.7e-34), so the black threshold is crossed as well. Blue
        // is drawn 3 exponents lower and is seldom the largest component.
        const int e = static_cast<int>(rng() % 237) - 110; // 2^-110 .. 2^126
        const float r = std::ldexp(unit(rng), e), g = std::ldexp(unit(rng), e), b = std::ldexp(unit(rng), e - 3);
        unsigned char got[4], want[4];
        ZYNHDR::FloatToRGBE(got, r, g, b);
        ReferenceFloatToRGBE(want, r, g, b);
        // ASSERT stops at the first difference, since an error in the arithmetic could otherwise
        // print many thousands of failures.
        ASSERT_EQ(Bytes(got, got + 4), Bytes(want, want + 4)) << r << " " << g << " " << b;
    }
}

// ---------------------------------------------------------------------------
// Plane encoder

TEST(HDRPlaneEncoder, HandCodedPlanes)
{
    struct Case
    {
        const char *what;
        Bytes plane, coded;
    };
    Bytes run200(200, 0xAB), run10(10, 0x55), literal130;
    for (int i = 0; i < 130; ++i) literal130.push_back(static_cast<unsigned char>(i));
    // A literal holds at most 128 bytes, so 130 different ones need two: the count 0x80 with bytes
    // 0 to 127, then the count 2 with bytes 128 and 129.
    Bytes coded130 = Concat(Concat({0x80}, Bytes(literal130.begin(), literal130.begin() + 128)), {0x02, 128, 129});
    // In coded data a count above 128 means a run of count - 128 copies of the next byte, and a
    // count up to 128 means that many literal bytes follow. So 200 equal bytes split into 0xFF
    // (127 copies) and 0xC9 (73 copies). A run of two is coded when it opens the plane, but three
    // equal bytes after a literal are kept in that literal.
    const Case cases[] = {
        {"short run at the start, then a run", Plane({7, 7, 9, 9, 9, 9}), Plane({0x82, 7, 0x84, 9})},
        {"ten equal bytes", run10, Plane({0x8A, 0x55})},
        {"no runs", Plane({1, 2, 3}), Plane({3, 1, 2, 3})},
        {"a run longer than 127", run200, Plane({0xFF, 0xAB, 0xC9, 0xAB})},
        {"a short run after a literal stays literal", Plane({1, 5, 5, 5}), Plane({4, 1, 5, 5, 5})},
        {"a lone pair", Plane({5, 5}), Plane({0x82, 5})},
        {"literals of at most 128", literal130, coded130},
        {"empty", Bytes(), Bytes()},
    };
    for (const Case &c : cases) EXPECT_EQ(EncodePlane(c.plane), c.coded) << c.what;
}

// Random planes of every kind of texture decode back to themselves through
// a coded scanline, and never need more than the bound.
TEST(HDRPlaneEncoder, RandomPlanesDecodeBack)
{
    std::mt19937 rng(3);
    for (int trial = 0; trial < 300; ++trial) {
        // Widths run from 8 to 707. Below 8 a scanline isn't run-length coded, and above 255 the
        // high byte of the width in the marker is used too.
        const int width = 8 + static_cast<int>(rng() % 700);
        // One to six different byte values: with one the plane is a single stretch of equal bytes,
        // and with six it is mostly literals, so both kinds of code and the changes between them
        // occur.
        const unsigned alphabet = 1 + rng() % 6;
        Bytes planes[4];
        // The marker of a coded scanline is 2, 2 and the width with its high byte first. A width
        // of 300 gives 2, 2, 1, 44. The red, green, blue and exponent planes follow in that order.
        Bytes scanline = Plane({2, 2, width >> 8, width & 0xFF});
        for (Bytes &p : planes) {
            // The values are 1, 41, 81 and so on up to 201, never 0. An exponent of 0 would turn
            // the pixel black and hide a mistake in the other three planes.
            for (int x = 0; x < width; ++x) p.push_back(static_cast<unsigned char>(rng() % alphabet * 40 + 1));
            const Bytes coded = EncodePlane(p);
            ASSERT_LE(coded.size(), ZYNHDR::PlaneBound(p.size()));
            scanline = Concat(scanline, coded);
        }
        const Bytes file = Concat(ToBytes(std::string(kHeader) + "-Y 1 +X " + std::to_string(width) + "\n"), scanline);
        const Decoded d = DecodeBlock(file);
        ASSERT_TRUE(d.ok);
        for (int x = 0; x < width; ++x) {
            // The expected value comes from converting the four original bytes directly, so this
            // checks that each plane is unpacked at the right place and not how RGBE is converted.
            unsigned char rgbe[4] = {planes[0][x], planes[1][x], planes[2][x], planes[3][x]};
            float want[3];
            ZYNHDR::RGBEToFloat(want, rgbe);
            for (int c = 0; c < 3; ++c) ASSERT_EQ(d.At(x, 0, c), want[c]) << "x " << x;
        }
    }
}

// ---------------------------------------------------------------------------
// Header

struct HeaderCase
{
    // In rows with ok false, width and height are fillers that the loop doesn't compare.
    const char *what;
    std::string text; // header and resolution line
    bool ok;
    int width, height;
};

TEST(HDRHeader, ReadTable)
{
    const std::string body = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n";
    const HeaderCase cases[] = {
        {"plain", body + "-Y 2 +X 3\n", true, 3, 2},
        {"other lines ignored", "#?RADIANCE\nSOFTWARE=x\nPRIMARIES=0 0 0 0 0 0 0 0\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n",
         true, 3, 2},
        {"blanks and no blanks in the size line", body + "-Y2+X   3 trailing text\n", true, 3, 2},
        {"carriage returns", "#?RADIANCE\r\nFORMAT=32-bit_rle_rgbe\r\n\r\n-Y 2 +X 3\r\n", false, 0, 0},
        {"no FORMAT line", "#?RADIANCE\nGAMMA=1\n\n-Y 2 +X 3\n", false, 0, 0},
        {"other FORMAT", "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 2 +X 3\n", false, 0, 0},
        {"no #?", "#RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n", false, 0, 0},
        {"no signature at all", "          \nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n", false, 0, 0},
        {"line of 255 bytes and a line feed",
         "#?RADIANCE\n" + std::string(255, 'a') + "\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n", true, 3, 2},
        {"line of 256 bytes without line feed",
         "#?RADIANCE\n" + std::string(256, 'a') + "\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n", false, 0, 0},
        {"no empty line", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", false, 0, 0},
        {"no size line", body, false, 0, 0},
        {"size line without line feed", body + "-Y 2 +X 3", false, 0, 0},
        // Every orientation: the number after X is the width.
        {"+X 40 +Y 30", body + "+X 40 +Y 30\n", true, 40, 30},
        {"-Y 30 -X 40", body + "-Y 30 -X 40\n", true, 40, 30},
        {"+Y 30 +X 40", body + "+Y 30 +X 40\n", true, 40, 30},
        {"-X 40 -Y 30", body + "-X 40 -Y 30\n", true, 40, 30},
        {"zero height", body + "-Y 0 +X 4\n", false, 0, 0},
        {"negative height", body + "-Y -3 +X 4\n", false, 0, 0},
        {"width past int", body + "-Y 3 +X 2147483648\n", false, 0, 0},
        {"width of 20 digits", body + "-Y 3 +X 99999999999999999999\n", false, 0, 0},
        {"largest int", body + "-Y 1 +X 2147483647\n", true, 2147483647, 1},
        {"one axis twice", body + "-Y 3 +Y 4\n", false, 0, 0},
        {"unknown axis", body + "-Z 3 +X 4\n", false, 0, 0},
        {"axes without signs", body + "Y 3 X 4\n", false, 0, 0},
        {"second axis missing", body + "-Y 3\n", false, 0, 0},
        {"second count missing", body + "-Y 3 +X\n", false, 0, 0},
        {"leading blank", body + " -Y 3 +X 4\n", false, 0, 0},
        {"empty size line", body + "\n", false, 0, 0},
    };
    for (const HeaderCase &c : cases) {
        const Bytes data = ToBytes(c.text);
        // Each case gets its own input and results, so nothing left over from one header can help
        // the next.
        ZYNHDR::Input in{data.data(), data.size(), 0};
        ZYNHDR::HeaderInfo info;
        ZYNHDR::Resolution res{};
        const bool ok = ZYNHDR::ReadHeader(in, info, res);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (ok && c.ok) {
            EXPECT_EQ(res.width, c.width) << c.what;
            EXPECT_EQ(res.height, c.height) << c.what;
            // Reading must stop just behind the line feed of the size line, trailing text
            // included, because the pixel data begins at that byte.
            EXPECT_EQ(in.pos, data.size()) << c.what;
        }
    }
}

// Checks what each kind of line leaves in the header info: the program type ends at the first
// blank, the comment keeps its line feed, and the numbers may have a blank or a sign in front and
// an exponent, so +0.5e1 is 5.
TEST(HDRHeader, Fields)
{
    const Bytes data = ToBytes("#?RGBE extra words\n# a comment\nGAMMA= 2.2\nEXPOSURE=+0.5e1\n"
                               "FORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n");
    ZYNHDR::Input in{data.data(), data.size(), 0};
    ZYNHDR::HeaderInfo info;
    ZYNHDR::Resolution res;
    ASSERT_TRUE(ZYNHDR::ReadHeader(in, info, res));
    // A bit is set for each optional line that was found. The FORMAT line is required and adds no
    // bit of its own.
    EXPECT_EQ(info.valid, ZYNHDR::kValidProgramType | ZYNHDR::kValidComment | ZYNHDR::kValidGamma |
                              ZYNHDR::kValidExposure);
    EXPECT_STREQ(info.programType, "RGBE");
    EXPECT_STREQ(info.comment, "# a comment\n");
    EXPECT_FLOAT_EQ(info.gamma, 2.2f);
    EXPECT_FLOAT_EQ(info.exposure, 5.0f);

    // Without the lines: gamma and exposure 1, a program type of at most 15.
    const Bytes bare = ToBytes("#?ABCDEFGHIJKLMNOPQRST\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n");
    ZYNHDR::Input in2{bare.data(), bare.size(), 0};
    // The same info is passed again on purpose. ReadHeader has to reset it, or the gamma of 2.2,
    // the exposure of 5 and the bits from the first header would still be there.
    ASSERT_TRUE(ZYNHDR::ReadHeader(in2, info, res));
    EXPECT_EQ(info.valid, ZYNHDR::kValidProgramType);
    // The 20 letters are cut to the first 15, A to O, which leaves room for the terminating zero
    // in a field of 16.
    EXPECT_STREQ(info.programType, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(info.gamma, 1.0f);
    EXPECT_EQ(info.exposure, 1.0f);
}

// Fixes the header byte for byte, including the order of the lines. WriteHeader takes the width
// first, while the size line puts the height first: 640 and 480 become -Y 480 +X 640, which means
// the rows are stored from the top down.
TEST(HDRHeader, WrittenBytes)
{
    Block b;
    ZYNHDR::Output out = b.Out();
    ZYNHDR::HeaderInfo info;
    ZYNHDR::DefaultHeader(info);
    ASSERT_TRUE(ZYNHDR::WriteHeader(out, info, 640, 480));
    const std::string want = "#?RADIANCE\n# Made with PRAXO \nFORMAT=32-bit_rle_rgbe\nGAMMA=1\nEXPOSURE=0\n\n"
                             "-Y 480 +X 640\n";
    EXPECT_EQ(b.ToBytes(), ToBytes(want));
}

TEST(HDRHeader, OutputBlockGrowsByTwiceTheShortfall)
{
    Block b;
    // Comes from malloc because both the Output's growth and the destructor of Block treat the
    // memory as such.
    b.data = static_cast<unsigned char *>(std::malloc(16));
    b.capacity = 16;
    ZYNHDR::Output out = b.Out();
    const Bytes ten(10, 1);
    ASSERT_TRUE(out.Append(ten.data(), ten.size()));
    EXPECT_EQ(b.capacity, 16u);
    ASSERT_TRUE(out.Append(ten.data(), ten.size())); // 20 bytes: 4 short
    // The second append needs 20 bytes and has 16. The shortfall is 4, so the capacity grows by 8
    // to 24, which leaves some room for the next append.
    EXPECT_EQ(b.capacity, 24u);
    EXPECT_EQ(b.used, 20u);
    // The first ten bytes must survive the growth, even if the memory has moved.
    EXPECT_EQ(b.ToBytes(), Bytes(20, 1));
}

// ---------------------------------------------------------------------------
// Scanline layouts written

TEST(HDRScanlines, NarrowImagesAreFlatWiderOnesCoded)
{
    // These two widths lie on either side of the limit: 7 is written as plain pixels, 8 as
    // run-length coded planes.
    for (int width : {7, 8}) {
        const int height = 3;
        const std::vector<float> pixels = TestPicture(width, height, 11);
        const Bytes file = EncodeBlock(pixels, width, height);
        const std::string header = "#?RADIANCE\n# Made with PRAXO \nFORMAT=32-bit_rle_rgbe\nGAMMA=1\nEXPOSURE=0\n\n"
                                   "-Y 3 +X " + std::to_string(width) + "\n";
        ASSERT_GE(file.size(), header.size());
        ASSERT_EQ(Bytes(file.begin(), file.begin() + header.size()), ToBytes(header));
        const unsigned char *p = file.data() + header.size();
        if (width == 7) {
            // Flat: the first pixel is the top row's first, in plain RGBE.
            ASSERT_EQ(file.size(), header.size() + 4u * width * height);
            unsigned char want[4];
            // Rows in memory go from the bottom up and in the file from the top down, so the first
            // pixel in the file is the first of the last row in memory. Here that is element 3 * 7
            // * 2 = 42.
            const float *top = &pixels[3 * static_cast<size_t>(width) * (height - 1)];
            ZYNHDR::FloatToRGBE(want, top[0], top[1], top[2]);
            EXPECT_EQ(Bytes(p, p + 4), Bytes(want, want + 4));
        } else {
            // Each of the three scanlines starts with its marker.
            size_t pos = header.size();
            for (int s = 0; s < height; ++s) {
                ASSERT_LE(pos + 4, file.size());
                EXPECT_EQ(Bytes(file.begin() + pos, file.begin() + pos + 4), Plane({2, 2, 0, 8})) << "scanline " << s;
                pos += 4;
                for (int plane = 0; plane < 4; ++plane) {
                    // Walks the codes of one plane without expanding them. A run takes 2 bytes and
                    // fills c - 128 pixels, and a literal takes 1 + c bytes and fills c. The codes
                    // 0x85 v 3 a b c, for example, take 6 bytes and fill 5 + 3 = 8 pixels.
                    int filled = 0;
                    while (filled < width) {
                        const int c = file[pos];
                        pos += c > 128 ? 2 : 1 + c;
                        filled += c > 128 ? c - 128 : c;
                    }
                }
            }
            // The planes follow each other without padding, so the walk has to end exactly at the
            // end of the file.
            EXPECT_EQ(pos, file.size());
        }
        const Decoded d = DecodeBlock(file);
        ASSERT_TRUE(d.ok);
        ExpectWithinRGBE(pixels.data(), d.pixels.data(), pixels.size() / 3);
    }
}

// Decoding what was written and writing it again gives the same bytes: the
// decoded values are exactly representable.
TEST(HDRScanlines, ReencodingDecodedPixelsIsStable)
{
    // 1 and 7 are flat widths, 8 is the first coded one, and 127 to 129 lie around the largest run
    // (127) and the largest literal (128). 500 needs several codes for each plane.
    for (int width : {1, 7, 8, 127, 128, 129, 500}) {
        const std::vector<float> pixels = TestPicture(width, 4, 5 + width);
        const Bytes once = EncodeBlock(pixels, width, 4);
        const Decoded d = DecodeBlock(once);
        ASSERT_TRUE(d.ok) << width;
        // The first encoding loses precision, so the comparison is between the two encodings and
        // not with the original picture.
        EXPECT_EQ(EncodeBlock(d.pixels, width, 4), once) << width;
    }
}

// ---------------------------------------------------------------------------
// Damaged and odd data

struct DataCase
{
    // Also used by the interpreter's test of damaged files, where each case is expected to be
    // refused and ok isn't looked at.
    const char *what;
    Bytes data;
    bool ok;
};

TEST(HDRDamaged, RefusedCleanly)
{
    const Bytes h8 = ToBytes(std::string(kHeader) + "-Y 1 +X 8\n");
    const Bytes h8x2 = ToBytes(std::string(kHeader) + "-Y 2 +X 8\n");
    const Bytes marker = Plane({2, 2, 0, 8});
    const Bytes runPlane = Plane({0x88, 0x40});        // 8 x 0x40
    const Bytes expPlane = Plane({0x88, 0x81});
    // The smallest well-formed scanline used here: 4 marker bytes and four planes of one run each,
    // 12 bytes for 8 pixels. The damaged cases below change or cut this one piece at a time.
    const Bytes good = Concat(Concat(Concat(Concat(marker, runPlane), runPlane), runPlane), expPlane);
    // Eight pixels of 4 bytes. They don't begin with 2 2, so they are read as flat pixels although
    // the width would allow coding.
    const Bytes flat8 = Bytes(32, 0x40);

    // A scanline without the marker is flat, and one with it must state the picture's own width.
    // Inside a plane, the counts must add up to the width exactly: 0x89 asks for 9 copies in a row
    // of 8 and is refused, as is a literal of 9. A count of 0 would fill nothing and is refused
    // too.
    const DataCase cases[] = {
        {"coded scanline", Concat(h8, good), true},
        {"flat scanline of a width that could be coded", Concat(h8, flat8), true},
        {"coded, then flat from there", Concat(Concat(h8x2, good), flat8), true},
        {"literal planes", Concat(Concat(h8, marker), Concat(Concat(Plane({8, 1, 2, 3, 4, 5, 6, 7, 8}), runPlane),
                                                            Concat(runPlane, expPlane))),
         true},
        {"marker with another width", Concat(h8, Concat(Plane({2, 2, 0, 9}), Bytes(good.begin() + 4, good.end()))),
         false},
        {"truncated in a plane", Concat(h8, Bytes(good.begin(), good.end() - 1)), false},
        {"truncated after the marker", Concat(h8, marker), false},
        {"run past the row", Concat(Concat(h8, marker), Concat(Plane({0x89, 0x40}), Bytes(6, 0x88))), false},
        {"literal past the row", Concat(Concat(h8, marker), Concat(Plane({9, 1, 2, 3, 4, 5, 6, 7, 8, 9}), good)),
         false},
        {"literal count 0", Concat(Concat(h8, marker), Concat(Plane({0, 1}), good)), false},
        {"literal bytes missing", Concat(Concat(h8, marker), Plane({8, 1, 2, 3})), false},
        {"flat data one byte short", Concat(h8, Bytes(31, 0x40)), false},
        {"second scanline missing", Concat(h8x2, good), false},
        {"no pixels", h8, false},
    };
    for (const DataCase &c : cases) EXPECT_EQ(DecodeBlock(c.data).ok, c.ok) << c.what;
}

// A header that claims far more than the data holds is refused before the
// picture is allocated.
TEST(HDRDamaged, HugeSizeInTinyFileNeverAllocates)
{
    // The first size would need 20000 * 17000 * 12 bytes, about 4 GB of floats, and for the second
    // that product doesn't even fit in 64 bits. The last is small, but 3 * 5 flat pixels take 60
    // bytes and only 8 are there.
    const char *lines[] = {"-Y 17000 +X 20000\n", "-Y 2147483647 +X 2147483647\n", "+X 2147483647 -Y 7\n",
                           "-Y 100000 +X 32767\n", "-Y 3 +X 5\n"};
    for (const char *line : lines) {
        const Bytes data = Concat(ToBytes(std::string(kHeader) + line), Bytes(8, 0x80));
        ZYNHDR::Input in{data.data(), data.size(), 0};
        ZYNHDR::HeaderInfo info;
        ZYNHDR::Resolution res;
        // The header itself is well formed and must be accepted, so the refusal below can come
        // only from comparing the size with the data.
        ASSERT_TRUE(ZYNHDR::ReadHeader(in, info, res)) << line;
        EXPECT_FALSE(ZYNHDR::CanHoldPixels(in, res)) << line;
    }
    // The bound is tight enough to let through the smallest real coding:
    // 32767 x 2 in runs of 127 takes 4 + 4 x 2 x 259 bytes a scanline.
    Bytes small = ToBytes(std::string(kHeader) + "-Y 2 +X 32767\n");
    for (int s = 0; s < 2; ++s) {
        // 0x7F 0xFF is 32767, the largest width that is written in coded form.
        small = Concat(small, Plane({2, 2, 0x7F, 0xFF}));
        for (int plane = 0; plane < 4; ++plane) {
            for (int run = 0; run < 258; ++run) small = Concat(small, Plane({0xFF, 0x10}));
            // 258 runs of 127 cover 32766 pixels, so one is left and the count is 0x80 + 1, a run
            // of one. That makes 259 codes of 2 bytes for each plane.
            small = Concat(small, Plane({0x80 + 32767 - 258 * 127, 0x10}));
        }
    }
    EXPECT_TRUE(DecodeBlock(small).ok);
}

// ---------------------------------------------------------------------------
// The outside samples

struct SampleCase
{
    // For files that must be refused, the size and the checksum are fillers and aren't compared.
    const char *file;
    bool ok;
    int width, height;
    uint64_t fnv; // of the decoded floats, row 0 at the bottom
};

class HDRSamples : public ::testing::TestWithParam<SampleCase>
{
protected:
    // Each test instance has a folder of its own, so samples running at the same time can all
    // write sample.hdr.
    TempDir dir;
};

// Checksums from an independent decoder; old-style run-length files (the
// pre-2.0 repeat pixels) are not read, and a file without the "#?" line is
// not an HDR file.
const SampleCase kSamples[] = {
    {"image-rs/image1.hdr", true, 128, 85, 0x54d58180e87ff036ull},
    {"image-rs/old-rle.hdr", false, 0, 0, 0},
    {"image-rs/rgbr4x4.hdr", true, 4, 4, 0x7e8db11cd9ef42c5ull},
    {"image-rs/scale.hdr", true, 256, 8, 0x83ee30b6e5bed49full},
    {"kimageformats/fake_earth.hdr", false, 0, 0, 0},
    {"kimageformats/orientation1.hdr", true, 480, 160, 0xf0c6f9bf5af91d92ull},
    {"kimageformats/orientation2.hdr", true, 480, 160, 0xf0c6f9bf5af91d92ull},
    {"kimageformats/orientation3.hdr", true, 480, 160, 0xf0c6f9bf5af91d92ull},
    {"kimageformats/orientation4.hdr", true, 480, 160, 0xf0c6f9bf5af91d92ull},
    {"kimageformats/orientation5.hdr", true, 480, 160, 0x980692795452d966ull},
    {"kimageformats/orientation6.hdr", true, 480, 160, 0x980692795452d966ull},
    {"kimageformats/orientation7.hdr", true, 480, 160, 0x980692795452d966ull},
    {"kimageformats/orientation8.hdr", true, 480, 160, 0x980692795452d966ull},
    {"kimageformats/rgb-landscape.hdr", true, 64, 32, 0x6409d415f3d02999ull},
    {"kimageformats/rgb-portrait.hdr", true, 32, 64, 0x09135fc7dab555a1ull},
    {"kimageformats/rgb.hdr", true, 32, 32, 0xe514c7d9fe7ae48full},
};

TEST_P(HDRSamples, DecodesToChecksum)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const SampleCase &c = GetParam();
    // Drops any error left by earlier tests. Otherwise the check after a refusal could blame this
    // read for an old message.
    ClearLastError();
    ZYNPixelImage *image = ReadWithInterpreter(std::string(ZYN_SHARED_TESTDATA) + "/hdr/" + c.file);
    ASSERT_EQ(image != nullptr, c.ok);
    if (!image) {
        // A file that isn't readable as HDR is refused quietly: the null result is the answer, and
        // no error is left behind.
        EXPECT_TRUE(NoNewError());
        return;
    }
    int width = 0, height = 0;
    image->GetSize(width, height);
    EXPECT_EQ(image->GetFormat(), RGB_f);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(Fnv(Floats(*image), 3 * static_cast<size_t>(width) * height), c.fnv);

    // Written back and read again, the picture keeps its values to the
    // precision of RGBE.  (Not always bit for bit: a file may hold pixels
    // whose mantissas are not normalised, which the writer normalises.)
    const std::vector<float> decoded(Floats(*image), Floats(*image) + 3 * static_cast<size_t>(width) * height);
    const std::string path = dir.File("sample.hdr");
    {
        // The writer ends with this block, before the file is read again.
        ZYNVizHDRGenerator writer{ZYNUnicodeString(path.c_str())};
        ASSERT_TRUE(writer.IsReady());
        EXPECT_EQ(writer.WriteToFile(image), ZYN_HDR_WRITE_OK);
    }
    image->Release();
    ZYNPixelImage *back = ReadWithInterpreter(path);
    ASSERT_NE(back, nullptr);
    back->GetSize(width, height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    // Compares with the first decoding and not with the sample's bytes, since that is the picture
    // the writer was given.
    ExpectWithinRGBE(decoded.data(), Floats(*back), decoded.size() / 3);
    back->Release();
}

INSTANTIATE_TEST_SUITE_P(All, HDRSamples, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<SampleCase> &info) {
                             // Test names may hold only letters, digits and underscores, so
                             // image-rs/image1.hdr becomes image_rs_image1_hdr. Names must also
                             // differ from each other, so two paths that differ only in their
                             // punctuation can't both be in the table.
                             std::string n = info.param.file;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// The 4 x 4 flat file by hand: scanline k holds four copies of one RGBE
// pixel and is row 3 - k.  A3 00 00 7A: 163 x 2^-14; 00 CC 00 7D: 204 x 2^-11;
// 00 00 80 81: 128 x 2^-7; A0 10 01 84: (160, 16, 1) x 2^-4.
TEST(HDRSampleValues, Flat4x4ByHand)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ZYNPixelImage *image = ReadWithInterpreter(std::string(ZYN_SHARED_TESTDATA) + "/hdr/image-rs/rgbr4x4.hdr");
    ASSERT_NE(image, nullptr);
    // Listed from the bottom row up, as in memory, so the first entry here belongs to the last
    // scanline of the file: 160 / 16 = 10, 16 / 16 = 1 and 1 / 16 = 0.0625.
    const float rows[4][3] = {{10.0f, 1.0f, 0.0625f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.099609375f, 0.0f},
                              {0.00994873046875f, 0.0f, 0.0f}};
    std::vector<float> want;
    for (const auto &row : rows)
        for (int x = 0; x < 4; ++x) want.insert(want.end(), row, row + 3);
    const float *got = Floats(*image);
    EXPECT_EQ(std::vector<float>(got, got + 48), want);
    // The same checksum as in the sample table, here worked out from values written by hand. It
    // shows that the hash and the layout behind the table's numbers are understood correctly.
    EXPECT_EQ(Fnv(want.data(), want.size()), 0x7e8db11cd9ef42c5ull);
    image->Release();
}

// A few pixels against the bytes of the files.
TEST(HDRSampleValues, PixelsAgainstBytes)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const Bytes image1 = ReadBytes(std::string(ZYN_SHARED_TESTDATA) + "/hdr/image-rs/image1.hdr");
    Decoded d = DecodeBlock(image1);
    ASSERT_TRUE(d.ok);
    // The first scanline (the top row) opens with 02 02 00 80, then a
    // literal of 128 red bytes starting 0x85; the exponent is 0x80: 133 / 256.
    ASSERT_EQ(Bytes(image1.begin() + 0x2f, image1.begin() + 0x35), Plane({0x0a, 2, 2, 0, 0x80, 0x80}));
    // Offset 0x2f is the line feed that ends the header, 0x30 to 0x33 are the marker and 0x34 is
    // the literal count, so the first red byte is at 0x35.
    EXPECT_EQ(image1[0x35], 0x85);
    // The picture has 85 rows, so the top one is row 84. The exponent 0x80 gives a factor of
    // 2^(128 - 136), which is 1/256.
    EXPECT_EQ(d.At(0, 84, 0), 133.0f / 256);

    const Bytes scale = ReadBytes(std::string(ZYN_SHARED_TESTDATA) + "/hdr/image-rs/scale.hdr");
    d = DecodeBlock(scale);
    ASSERT_TRUE(d.ok);
    // Flat: the top row starts 00 00 00 00, 80 00 FF 01.
    ASSERT_EQ(Bytes(scale.begin() + 0x2f, scale.begin() + 0x37), Plane({0, 0, 0, 0, 0x80, 0, 0xFF, 1}));
    EXPECT_EQ(d.At(0, 7, 0), 0.0f);
    // The exponent byte is 1, the smallest that isn't black, so the factor is 2^(1 - 136) =
    // 2^-135. The results are subnormal floats and must still be exact.
    EXPECT_EQ(d.At(1, 7, 0), std::ldexp(128.0f, -135));
    EXPECT_EQ(d.At(1, 7, 2), std::ldexp(255.0f, -135));
    // The last pixel of the file is the bottom row's last.
    const unsigned char *last = scale.data() + scale.size() - 4;
    float want[3];
    ZYNHDR::RGBEToFloat(want, last);
    // The size is 256 x 8, so the last four bytes belong to x = 255 in row 0.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(d.At(255, 0, c), want[c]);
}

// The eight orientations of one picture: those with rows as scanlines agree
// among themselves, and so do those with columns.
TEST(HDRSampleValues, OrientationsPlacePixels)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const std::string dir = std::string(ZYN_SHARED_TESTDATA) + "/hdr/kimageformats/";
    const Decoded ref = DecodeBlock(ReadBytes(dir + "orientation1.hdr"));
    ASSERT_TRUE(ref.ok);
    const Bytes raw = ReadBytes(dir + "orientation1.hdr");
    // -Y 160 +X 480, flat: the first pixel in the file is the top left one.
    const size_t start = raw.size() - 4u * 480 * 160;
    float first[3];
    ZYNHDR::RGBEToFloat(first, raw.data() + start);
    // Row 0 is at the bottom, so the top left pixel of a picture 160 high is at y = 159.
    EXPECT_EQ(ref.At(0, 159, 0), first[0]);

    // +Y: the same file read bottom row first is the picture upside down.
    Bytes flipped = ToBytes(std::string(kHeader) + "+Y 160 +X 480\n");
    // The pixel bytes are reused as they are under another size line, so any difference in the
    // result comes from the orientation alone.
    flipped.insert(flipped.end(), raw.begin() + start, raw.end());
    const Decoded up = DecodeBlock(flipped);
    ASSERT_TRUE(up.ok);
    // A coarse grid is compared: rows 0, 37, 74, 111 and 148, and every 53rd column. Row 0 of the
    // flipped picture must equal row 159 of the reference.
    for (int y = 0; y < 160; y += 37)
        for (int x = 0; x < 480; x += 53) EXPECT_EQ(up.At(x, y, 1), ref.At(x, 159 - y, 1));

    // +X 480 +Y 160: the same bytes as columns, each from the bottom up.
    Bytes columns = ToBytes(std::string(kHeader) + "+X 480 +Y 160\n");
    columns.insert(columns.end(), raw.begin() + start, raw.end());
    const Decoded cols = DecodeBlock(columns);
    ASSERT_TRUE(cols.ok);
    // The number after X stays the width although each scanline is now a column of 160 pixels.
    ASSERT_EQ(cols.res.width, 480);
    ASSERT_EQ(cols.res.height, 160);
    for (int k = 0; k < 480; k += 41)
        for (int j = 0; j < 160; j += 23) {
            float want[3];
            // Scanline k is column k and its pixel j is row j from the bottom, so its bytes start
            // at 4 * (k * 160 + j). For k = 41 and j = 23 that is 26332 bytes into the pixel data.
            ZYNHDR::RGBEToFloat(want, raw.data() + start + 4 * (static_cast<size_t>(k) * 160 + j));
            EXPECT_EQ(cols.At(k, j, 0), want[0]) << k << " " << j;
        }
}

// ---------------------------------------------------------------------------
// Round trips through files

class HDRRoundTrip : public ::testing::TestWithParam<int>
{
protected:
    TempDir dir;
};

TEST_P(HDRRoundTrip, FloatImageKeepsValuesToRGBEPrecision)
{
    const int width = GetParam();
    // Wide pictures get only 2 rows, which keeps the files small and still has more than one
    // scanline.
    const int height = width > 1000 ? 2 : 5;
    const std::vector<float> pixels = TestPicture(width, height, static_cast<uint32_t>(width));
    const std::string path = dir.File("round.hdr");
    ZYNPixelImage *image = FloatImage(width, height, pixels);
    {
        ZYNVizHDRGenerator writer{ZYNUnicodeString(path.c_str())};
        ASSERT_TRUE(writer.IsReady());
        EXPECT_EQ(writer.WriteToFile(image), ZYN_HDR_WRITE_OK);
    }
    image->Release();
    const Bytes file = ReadBytes(path);
    // The layout the writer must choose: coded for widths from 8 to 32767, flat on both sides of
    // that range, because the marker can't state a larger width.
    const bool coded = width >= 8 && width <= 32767;
    const std::string sizeLine = "-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
    // The end of the header is found by its size line, whose text is known, so this test doesn't
    // depend on the other header lines.
    const size_t headerEnd = std::string(file.begin(), file.end()).find(sizeLine) + sizeLine.size();
    ASSERT_LT(headerEnd, file.size());
    if (coded)
        EXPECT_EQ(Bytes(file.begin() + headerEnd, file.begin() + headerEnd + 2), Plane({2, 2}));
    else
        EXPECT_EQ(file.size() - headerEnd, 4u * width * height);

    ZYNPixelImage *back = ReadWithInterpreter(path);
    ASSERT_NE(back, nullptr);
    int w = 0, h = 0;
    back->GetSize(w, h);
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    // Compares with the original floats, so it covers the losses of the whole way: float to RGBE,
    // the file, and back.
    ExpectWithinRGBE(pixels.data(), Floats(*back), pixels.size() / 3);
    back->Release();
}

// 7 and 8 lie on either side of the lower limit for coded scanlines, and 32767 and 32768 on either
// side of the upper one.
INSTANTIATE_TEST_SUITE_P(Widths, HDRRoundTrip, ::testing::Values(1, 5, 7, 8, 64, 300, 32767, 32768));

// The three offsets say which channel of a pixel must end up as red, green and blue. For BGR they
// are 2, 1, 0. For the one-value formats all three are 0, so the value is repeated, and an alpha
// channel is named by none of them and must not influence the result.
struct ByteLayoutCase
{
    ZYNPixelImageFormat format;
    int channels;
    int r, g, b; // where red, green and blue are in a pixel
};

class HDRByteLayouts : public ::testing::TestWithParam<ByteLayoutCase>
{
protected:
    TempDir dir;
};

TEST_P(HDRByteLayouts, WrittenAsValueOver255)
{
    const ByteLayoutCase &c = GetParam();
    // Nine pixels make rows of 9, 18, 27 or 36 bytes in the byte formats, so a wrong assumption
    // about the row length or about padding would shift the later rows.
    const int width = 9, height = 3;
    ZYNPixelImage *image = new ZYNPixelImage(width, height, c.format);
    std::vector<float> want(3 * width * height);
    if (c.format == RGBA_f || c.format == L_f) {
        float *p = image->GetFloatingPixelsToModify();
        ASSERT_NE(p, nullptr);
        // For RGBA_f the values go up to 27 * 4 * 0.01 = 1.08, so the float formats are also
        // checked a little above 1, where clamping would show.
        for (int i = 0; i < width * height * c.channels; ++i) p[i] = 0.01f * static_cast<float>(i + 1);
        for (int i = 0; i < width * height; ++i)
            for (int k = 0; k < 3; ++k) want[3 * i + k] = p[i * c.channels + (k == 0 ? c.r : k == 1 ? c.g : c.b)];
    } else {
        unsigned char *p = image->GetPixelsToModify();
        ASSERT_NE(p, nullptr);
        // Steps of 7 modulo 256 repeat only after 256 bytes, and at most 108 are used, so no two
        // channels hold the same value and a swapped one is noticed.
        for (int i = 0; i < width * height * c.channels; ++i) p[i] = static_cast<unsigned char>(i * 7 % 256);
        for (int i = 0; i < width * height; ++i)
            for (int k = 0; k < 3; ++k)
                want[3 * i + k] = static_cast<float>(p[i * c.channels + (k == 0 ? c.r : k == 1 ? c.g : c.b)]) / 255.0f;
    }
    const std::string path = dir.File("bytes.hdr");
    {
        ZYNVizHDRGenerator writer{ZYNUnicodeString(path.c_str())};
        EXPECT_EQ(writer.WriteToFile(image), ZYN_HDR_WRITE_OK);
    }
    image->Release();
    ZYNPixelImage *back = ReadWithInterpreter(path);
    ASSERT_NE(back, nullptr);
    // The bound has to be used here as well, since values such as 7 / 255 aren't exact in RGBE.
    ExpectWithinRGBE(want.data(), Floats(*back), width * height);
    back->Release();
}

INSTANTIATE_TEST_SUITE_P(Layouts, HDRByteLayouts,
                         ::testing::Values(ByteLayoutCase{L, 1, 0, 0, 0}, ByteLayoutCase{LA, 2, 0, 0, 0},
                                           ByteLayoutCase{RGB, 3, 0, 1, 2}, ByteLayoutCase{RGBA, 4, 0, 1, 2},
                                           ByteLayoutCase{BGR, 3, 2, 1, 0}, ByteLayoutCase{BGRA, 4, 2, 1, 0},
                                           ByteLayoutCase{RGBA_f, 4, 0, 1, 2}, ByteLayoutCase{L_f, 1, 0, 0, 0}));

// ---------------------------------------------------------------------------
// The generator and the interpreter as objects

class HDRFiles : public ::testing::Test
{
protected:
    TempDir dir;
};

TEST_F(HDRFiles, GeneratorResults)
{
    const std::string path = dir.File("results.hdr");
    // One generator takes all three refusals in turn: no image, an image without a size, and a
    // format that isn't supported. None of them may leave bytes in the file.
    ZYNVizHDRGenerator writer{ZYNUnicodeString(path.c_str())};
    ASSERT_TRUE(writer.IsReady());
    EXPECT_EQ(writer.WriteToFile(nullptr), ZYN_HDR_WRITE_IMAGE_SIZE_NULL);
    ZYNPixelImage *empty = new ZYNPixelImage();
    EXPECT_EQ(writer.WriteToFile(empty), ZYN_HDR_WRITE_IMAGE_SIZE_NULL);
    empty->Release();
    ZYNPixelImage *bilevel = new ZYNPixelImage(16, 2, BILEVEL);
    EXPECT_EQ(writer.WriteToFile(bilevel), ZYN_HDR_WRITE_NO_SUPPORT);
    bilevel->Release();
    EXPECT_TRUE(ReadBytes(path).empty()); // nothing half written

    // A generator for a folder that does not exist, or for no name, has no
    // file to write to and says so.
    ZYNPixelImage *image = FloatImage(2, 2, std::vector<float>(12, 0.5f));
    ZYNVizHDRGenerator nowhere{ZYNUnicodeString(dir.File("missing/x.hdr").c_str())};
    EXPECT_FALSE(nowhere.IsReady());
    EXPECT_EQ(nowhere.WriteToFile(image), ZYN_HDR_WRITE_FILE_CREATE);
    ZYNVizHDRGenerator unnamed{ZYNUnicodeString("")};
    EXPECT_FALSE(unnamed.IsReady());
    EXPECT_EQ(unnamed.WriteToFile(image), ZYN_HDR_WRITE_FILE_CREATE);
    // The cast chooses the constructor that takes another generator, since a bare nullptr wouldn't
    // say which one is meant.
    ZYNVizHDRGenerator copyOfNothing{static_cast<const ZYNVizHDRGenerator *>(nullptr)};
    EXPECT_FALSE(copyOfNothing.IsReady());
    // A copy takes over the missing name, so it is no more ready than its source.
    ZYNVizHDRGenerator copyOfUnnamed{&unnamed};
    EXPECT_FALSE(copyOfUnnamed.IsReady());

    // A device is never written to, even one that would take the bytes.
    ZYNVizHDRGenerator device{ZYNUnicodeString("/dev/null")};
    EXPECT_FALSE(device.IsReady());
    EXPECT_EQ(device.WriteToFile(image), ZYN_HDR_WRITE_FILE_CREATE);

    // A file that cannot grow (a full disk): the failed write is reported,
    // not hidden, and the file it was to replace stays as it was.
    const std::string old = dir.File("old.hdr");
    {
        ZYNVizHDRGenerator first{ZYNUnicodeString(old.c_str())};
        ASSERT_EQ(first.WriteToFile(image), ZYN_HDR_WRITE_OK);
    }
    const std::vector<unsigned char> before = ReadBytes(old);
    ZYNPixelImage *large = FloatImage(64, 64, TestPicture(64, 64, 5));
    {
        ZYNVizHDRGenerator full{ZYNUnicodeString(old.c_str())};
        ASSERT_TRUE(full.IsReady());
        // The limit is the size of the old file, a 2 x 2 picture: its header and 16 bytes of
        // pixels. The 64 x 64 picture needs 256 bytes for its scanline markers alone, so writing
        // it must fail. The generator is made and found ready before the limit is set, which
        // places the failure in WriteToFile.
        const filefailure::FileSizeLimit limit(before.size());
        EXPECT_EQ(full.WriteToFile(large), ZYN_HDR_WRITE_FILE_WRITE);
    }
    EXPECT_EQ(ReadBytes(old), before);
    large->Release();
    image->Release();
}

// A read-only image is written like any other, and the file holds the
// image once WriteToFile has answered.
TEST_F(HDRFiles, ReadOnlyImageAndWriteTiming)
{
    const std::string path = dir.File("locked.hdr");
    const std::vector<float> pixels = TestPicture(10, 4, 99);
    ZYNPixelImage *image = FloatImage(10, 4, pixels);
    // Locked only after FloatImage has filled in the pixels. Writing the file needs no more than
    // read access to them.
    image->LockAsReadOnly();
    ZYNVizHDRGenerator writer{ZYNUnicodeString(path.c_str())};
    ASSERT_EQ(writer.WriteToFile(image), ZYN_HDR_WRITE_OK);
    image->Release();
    // The writer is still alive here, so the file must be complete when WriteToFile returns and
    // not only when the writer is destroyed.
    const Decoded d = DecodeBlock(ReadBytes(path));
    ASSERT_TRUE(d.ok);
    ExpectWithinRGBE(pixels.data(), d.pixels.data(), 40);
}

// Two images written by one generator follow each other in the file; one
// interpreter reads them in turn, and then has nothing left.
TEST_F(HDRFiles, SecondReadStartsWhereTheFirstStopped)
{
    const std::string path = dir.File("two.hdr");
    // The first picture is wide enough for coded scanlines and the second is flat. The reader must
    // stop at the exact end of the coded data, or the second header won't be found.
    ZYNPixelImage *a = FloatImage(8, 2, std::vector<float>(48, 1.0f));
    ZYNPixelImage *b = FloatImage(3, 1, std::vector<float>(9, 0.25f));
    {
        ZYNVizHDRGenerator writer{ZYNUnicodeString(path.c_str())};
        EXPECT_EQ(writer.WriteToFile(a), ZYN_HDR_WRITE_OK);
        EXPECT_EQ(writer.WriteToFile(b), ZYN_HDR_WRITE_OK);
    }
    a->Release();
    b->Release();
    ZYNVizHDRInterpreter reader{ZYNUnicodeString(path.c_str())};
    ASSERT_TRUE(reader.IsReady());
    int w = 0, h = 0;
    ZYNPixelImage *first = reader.CreatePixelImageFromFile();
    ASSERT_NE(first, nullptr);
    first->GetSize(w, h);
    // Checks both numbers at once: 82 stands for 8 x 2, and 31 further down for 3 x 1.
    EXPECT_EQ(w * 10 + h, 82);
    ZYNPixelImage *second = reader.CreatePixelImageFromFile();
    ASSERT_NE(second, nullptr);
    second->GetSize(w, h);
    EXPECT_EQ(w * 10 + h, 31);
    EXPECT_EQ(Floats(*second)[0], 0.25f);
    // With both pictures read, the position is at the end of the file, and a further call answers
    // null.
    EXPECT_EQ(reader.CreatePixelImageFromFile(), nullptr);
    first->Release();
    second->Release();

    // A copy reads the file again from its start.
    ZYNVizHDRInterpreter again{&reader};
    ASSERT_TRUE(again.IsReady());
    ZYNPixelImage *third = again.CreatePixelImageFromFile();
    ASSERT_NE(third, nullptr);
    third->Release();
}

TEST_F(HDRFiles, InterpreterNotReady)
{
    // No name at all, a file that isn't there, and a folder (its path with a slash at the end).
    const std::string names[] = {"", dir.File("absent.hdr"), dir.File("")};
    for (const std::string &name : names) {
        ZYNVizHDRInterpreter reader{ZYNUnicodeString(name.c_str())};
        EXPECT_FALSE(reader.IsReady()) << name;
        EXPECT_EQ(reader.CreatePixelImageFromFile(), nullptr) << name;
        // Copying an interpreter that isn't ready is allowed, and the copy refuses to read just as
        // its source does.
        ZYNVizHDRInterpreter copy{&reader};
        EXPECT_EQ(copy.CreatePixelImageFromFile(), nullptr) << name;
    }
    ZYNVizHDRInterpreter none{static_cast<const ZYNVizHDRInterpreter *>(nullptr)};
    EXPECT_FALSE(none.IsReady());
    EXPECT_EQ(none.CreatePixelImageFromFile(), nullptr);
}

TEST(HDRClasses, MetaClassesAndCounting)
{
    // Made with empty names, because the class names and the counting must work whether or not
    // there is a file. They are created with new because Release destroys them.
    ZYNVizHDRInterpreter *reader = new ZYNVizHDRInterpreter(ZYNUnicodeString(""));
    ZYNVizHDRGenerator *writer = new ZYNVizHDRGenerator(ZYNUnicodeString(""));
    EXPECT_STREQ(reader->IsA(), "ZYNVizHDRInterpreter");
    EXPECT_STREQ(writer->IsA(), "ZYNVizHDRGenerator");
    EXPECT_TRUE(reader->IsAKindOf("ZYNBaseUnknown"));
    EXPECT_TRUE(writer->IsAKindOf("ZYNBaseUnknown"));
    EXPECT_FALSE(reader->IsAKindOf("ZYNVizHDRGenerator"));
    // Counted like every library object: the last Release destroys them.
    reader->Release();
    writer->Release();
}

TEST_F(HDRFiles, NameWithEnvironmentReference)
{
    const std::string path = dir.File("env.hdr");
    // A single flat pixel, 0x80 0x40 0x20 with exponent 0x81. Green is 64 * 2^-7 = 0.5, the value
    // expected below.
    WriteBytes(path, Concat(ToBytes(std::string(kHeader) + "-Y 1 +X 1\n"), Plane({0x80, 0x40, 0x20, 0x81})));
    // Must be set before the reader is made, since the name is given with the reference still in
    // it. The value is the folder without its last slash, which the name supplies.
    setenv("ZYN_HDR_TEST_DIR", path.substr(0, path.rfind('/')).c_str(), 1);
    ZYNPixelImage *image = ReadWithInterpreter("${ZYN_HDR_TEST_DIR}/env.hdr");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Floats(*image)[1], 0.5f);
    image->Release();
    // The environment belongs to the whole process, so the variable is removed again for the tests
    // that follow.
    unsetenv("ZYN_HDR_TEST_DIR");
}

// Damaged files through the interpreter: refused, nothing allocated for a
// size the file cannot hold, no error message left.
TEST_F(HDRFiles, DamagedFilesRefusedWithoutMessage)
{
    // The cut-off scanline has a complete red plane (8 copies of 1), then the run count of the
    // green plane without the byte it should repeat.
    const DataCase cases[] = {
        {"53 bytes claiming 20000 x 17000", ToBytes(std::string(kHeader) + "-Y 17000 +X 20000\n"), false},
        {"truncated run-length data",
         Concat(ToBytes(std::string(kHeader) + "-Y 1 +X 8\n"), Plane({2, 2, 0, 8, 0x88, 1, 0x88})), false},
        {"empty file", Bytes(), false},
        {"header only", ToBytes(kHeader), false},
    };
    for (const DataCase &c : cases) {
        const std::string path = dir.File("damaged.hdr");
        WriteBytes(path, c.data);
        // Cleared for each case, so a message can be traced to the file that caused it.
        ClearLastError();
        EXPECT_EQ(ReadWithInterpreter(path), nullptr) << c.what;
        EXPECT_TRUE(NoNewError()) << c.what;
    }
}

// Every crasher kept from fuzzing is refused cleanly.
TEST(HDRCrashers, AllRefused)
{
    const std::string folder = std::string(ZYN_PROJECT_TESTDATA) + "/crashers";
    DIR *d = opendir(folder.c_str());
    ASSERT_NE(d, nullptr);
    int count = 0;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        // rfind with position 0 can match only at the start, so this keeps the names that begin
        // with the prefix. It also passes over the entries . and .. and whatever else is in the
        // folder.
        if (name.rfind("hdr_read-", 0) != 0) continue;
        ++count;
        // Each file goes through both ways in: the codec on a block of memory, and the interpreter
        // with a file name.
        EXPECT_FALSE(DecodeBlock(ReadBytes(folder + "/" + name)).ok) << name;
        EXPECT_EQ(ReadWithInterpreter(folder + "/" + name), nullptr) << name;
    }
    closedir(d);
    // Without this, a folder with no matching files would pass without having tested anything.
    EXPECT_GT(count, 0);
}

// Only regular files are read: a folder is no picture, and opening a named
// pipe with no writer would block for ever.
TEST(HDRInterpreterPaths, FoldersAndPipesAreRefusedBeforeOpening)
{
    // An array and not a pointer to the literal, because mkdtemp writes the final name into it.
    char folder[] = "/tmp/zyn-hdr-paths-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string pipe = std::string(folder) + "/picture.hdr";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    {
        // The type of the file has to be checked before it is opened. If the constructor opened
        // the pipe for reading in the usual blocking way, the test would hang here and not fail.
        ZYNVizHDRInterpreter throughPipe{ZYNUnicodeString(pipe.c_str())};
        EXPECT_FALSE(throughPipe.IsReady());
        ZYNVizHDRInterpreter throughFolder{ZYNUnicodeString(folder)};
        EXPECT_FALSE(throughFolder.IsReady());
    }
    // The pipe goes first, since rmdir removes only an empty folder.
    unlink(pipe.c_str());
    rmdir(folder);
}
