// BMP codec: every file of the BMP suite is decoded or refused as listed
// below; decoded pixels equal stb_image's where it reads the file too and the
// suite's reference renderings where they show the same pixels; every layout
// equals the ARGB32 decode run through the row converter; damaged input is
// refused cleanly; every writer reads back unchanged.
#include "ZYNCodecBMP.h"
#include "ZYNCodecInternal.h"
#include "SharedTestData.h"

#include <gtest/gtest.h>
#if defined(ZYN_HAVE_STB)
#include <stb_image.h>
#endif

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace zyncodec;
namespace fs = std::filesystem;

namespace
{

std::vector<uint8_t> ReadBytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path Suite() { return fs::path(ZYN_SHARED_TESTDATA) / "bmp" / "bmpsuite"; }

// Decodes into packed rows (top row first).
Status DecodeTo(Bitmap &bitmap, Layout layout, std::vector<uint8_t> &pixels)
{
    const FrameInfo &info = bitmap.GetFrameInfo();
    const size_t row = size_t(info.width) * LayoutBytes(layout);
    pixels.assign(row * info.height, 0xCD);
    return bitmap.Decode(layout, pixels.data(), ptrdiff_t(row));
}

uint32_t ArgbAt(const std::vector<uint8_t> &argb, size_t i)
{
    uint32_t v;
    std::memcpy(&v, argb.data() + 4 * i, 4);
    return v;
}

// What the suite file is expected to give: decoded (Ok) or refused with a status.
struct SuiteCase
{
    const char *file;
    Status status;
    PixelFormat format;
    const char *reference; // reference rendering with the same pixels, or null
    bool narrowFields;     // bit fields narrower than 8 bits: stb_image replicates bits, we round
};

constexpr PixelFormat kNone = PixelFormat::Undefined;

const SuiteCase kSuite[] = {
    // Good files.
    {"g/pal1.bmp", Status::Ok, PixelFormat::Indexed1, "pal1.png", false},
    {"g/pal1bg.bmp", Status::Ok, PixelFormat::Indexed1, "pal1bg.png", false},
    {"g/pal1wb.bmp", Status::Ok, PixelFormat::Indexed1, "pal1.png", false},
    {"g/pal4.bmp", Status::Ok, PixelFormat::Indexed4, "pal4.png", false},
    {"g/pal4gs.bmp", Status::Ok, PixelFormat::Indexed4, "pal4gs.png", false},
    {"g/pal4rle.bmp", Status::Ok, PixelFormat::Indexed4, "pal4.png", false},
    {"g/pal8-0.bmp", Status::Ok, PixelFormat::Indexed8, "pal8.png", false},
    {"g/pal8.bmp", Status::Ok, PixelFormat::Indexed8, "pal8.png", false},
    {"g/pal8gs.bmp", Status::Ok, PixelFormat::Indexed8, "pal8gs.png", false},
    {"g/pal8nonsquare.bmp", Status::Ok, PixelFormat::Indexed8, "pal8nonsquare-e.png", false},
    {"g/pal8os2.bmp", Status::Ok, PixelFormat::Indexed8, "pal8.png", false},
    {"g/pal8rle.bmp", Status::Ok, PixelFormat::Indexed8, "pal8.png", false},
    {"g/pal8topdown.bmp", Status::Ok, PixelFormat::Indexed8, "pal8.png", false},
    {"g/pal8v4.bmp", Status::Ok, PixelFormat::Indexed8, "pal8.png", false},
    {"g/pal8v5.bmp", Status::Ok, PixelFormat::Indexed8, "pal8.png", false},
    {"g/pal8w124.bmp", Status::Ok, PixelFormat::Indexed8, "pal8w124.png", false},
    {"g/pal8w125.bmp", Status::Ok, PixelFormat::Indexed8, "pal8w125.png", false},
    {"g/pal8w126.bmp", Status::Ok, PixelFormat::Indexed8, "pal8w126.png", false},
    {"g/rgb16-565.bmp", Status::Ok, PixelFormat::RGB565, "rgb16-565.png", true},
    {"g/rgb16-565pal.bmp", Status::Ok, PixelFormat::RGB565, "rgb16-565.png", true},
    {"g/rgb16.bmp", Status::Ok, PixelFormat::RGB555, "rgb16.png", true},
    {"g/rgb16bfdef.bmp", Status::Ok, PixelFormat::RGB555, "rgb16.png", true},
    {"g/rgb24.bmp", Status::Ok, PixelFormat::RGB24, "rgb24.png", false},
    {"g/rgb24pal.bmp", Status::Ok, PixelFormat::RGB24, "rgb24.png", false},
    {"g/rgb32.bmp", Status::Ok, PixelFormat::RGB32, "rgb24.png", false},
    {"g/rgb32bf.bmp", Status::Ok, PixelFormat::RGB32, "rgb24.png", false},
    {"g/rgb32bfdef.bmp", Status::Ok, PixelFormat::RGB32, "rgb24.png", false},
    // Questionable files: read where the data is well defined.
    {"q/pal1huffmsb.bmp", Status::Unsupported, kNone, nullptr, false}, // OS/2 Huffman 1D
    {"q/pal1p1.bmp", Status::Ok, PixelFormat::Indexed1, "pal1p1.png", false},
    {"q/pal2.bmp", Status::Ok, PixelFormat::Indexed4, "pal2.png", false},
    {"q/pal2color.bmp", Status::Ok, PixelFormat::Indexed4, "pal2color.png", false},
    {"q/pal4rlecut.bmp", Status::Ok, PixelFormat::Indexed4, "pal4rlecut-0.png", false},
    {"q/pal4rletrns.bmp", Status::Ok, PixelFormat::Indexed4, "pal4rletrns-0.png", false},
    {"q/pal8offs.bmp", Status::Ok, PixelFormat::Indexed8, "pal8.png", false},
    {"q/pal8os2-hs.bmp", Status::Ok, PixelFormat::Indexed8, "pal8.png", false},
    {"q/pal8os2-sz.bmp", Status::Ok, PixelFormat::Indexed8, "pal8.png", false},
    {"q/pal8os2sp.bmp", Status::Ok, PixelFormat::Indexed8, "pal8.png", false},
    {"q/pal8os2v2-16.bmp", Status::Ok, PixelFormat::Indexed8, "pal8.png", false},
    {"q/pal8os2v2-40sz.bmp", Status::Ok, PixelFormat::Indexed8, "pal8.png", false},
    {"q/pal8os2v2-sz.bmp", Status::Ok, PixelFormat::Indexed8, "pal8.png", false},
    {"q/pal8os2v2.bmp", Status::Ok, PixelFormat::Indexed8, "pal8.png", false},
    {"q/pal8oversizepal.bmp", Status::Ok, PixelFormat::Indexed8, "pal8.png", false},
    {"q/pal8rlecut.bmp", Status::Ok, PixelFormat::Indexed8, "pal8rlecut-0.png", false},
    {"q/pal8rletrns.bmp", Status::Ok, PixelFormat::Indexed8, "pal8rletrns-0.png", false},
    {"q/rgb16-231.bmp", Status::Ok, PixelFormat::RGB565, "rgb16-231.png", true},
    {"q/rgb16-3103.bmp", Status::Ok, PixelFormat::RGB565, nullptr, true},
    {"q/rgb16faketrns.bmp", Status::Ok, PixelFormat::RGB555, nullptr, true},
    {"q/rgb24jpeg.bmp", Status::Unsupported, kNone, nullptr, false}, // embedded JPEG
    {"q/rgb24largepal.bmp", Status::Ok, PixelFormat::RGB24, "rgb24.png", false},
    {"q/rgb24lprof.bmp", Status::Ok, PixelFormat::RGB24, "rgb24.png", false},
    {"q/rgb24png.bmp", Status::Unsupported, kNone, nullptr, false}, // embedded PNG
    {"q/rgb24prof.bmp", Status::Ok, PixelFormat::RGB24, "rgb24.png", false},
    {"q/rgb24prof2.bmp", Status::Ok, PixelFormat::RGB24, nullptr, false},
    {"q/rgb24rle24.bmp", Status::Ok, PixelFormat::RGB24, "pal8.png", false},
    {"q/rgb32-111110.bmp", Status::Ok, PixelFormat::RGB32, nullptr, false},
    {"q/rgb32-7187.bmp", Status::Ok, PixelFormat::RGB32, "rgb32-7187.png", true},
    {"q/rgb32-xbgr.bmp", Status::Ok, PixelFormat::RGB32, "rgb24.png", false},
    {"q/rgb32fakealpha.bmp", Status::Ok, PixelFormat::RGB32, "rgb24.png", false},
    {"q/rgb32h52.bmp", Status::Ok, PixelFormat::RGB32, "rgb24.png", false},
    {"q/rgba16-1924.bmp", Status::Ok, PixelFormat::ARGB1555, "rgba16-1924.png", true},
    {"q/rgba16-4444.bmp", Status::Ok, PixelFormat::ARGB1555, "rgba16-4444.png", true},
    {"q/rgba16-5551.bmp", Status::Ok, PixelFormat::ARGB1555, "rgba16-5551.png", true},
    {"q/rgba32-1.bmp", Status::Ok, PixelFormat::ARGB32, "rgba32.png", false},
    {"q/rgba32-1010102.bmp", Status::Ok, PixelFormat::ARGB32, "rgba32-1010102.png", true},
    {"q/rgba32-2.bmp", Status::Ok, PixelFormat::ARGB32, "rgba32.png", false},
    {"q/rgba32-61754.bmp", Status::Ok, PixelFormat::ARGB32, "rgba32-61754.png", true},
    {"q/rgba32-81284.bmp", Status::Ok, PixelFormat::ARGB32, "rgba32-81284.png", true},
    {"q/rgba32abf.bmp", Status::Ok, PixelFormat::ARGB32, "rgba32.png", false},
    {"q/rgba32h56.bmp", Status::Ok, PixelFormat::ARGB32, "rgba32.png", false},
    {"q/rgba64.bmp", Status::Unsupported, kNone, nullptr, false}, // 64-bit fixed-point pixels
    // Bad files.  Four of them hold well-defined pixels and are read: absurd
    // but harmless densities, indices past a short palette (opaque black, as
    // every short palette reads) and an empty blue field (blue reads 0).
    {"b/badbitcount.bmp", Status::Corrupt, kNone, nullptr, false},
    {"b/badbitssize.bmp", Status::Corrupt, kNone, nullptr, false},
    {"b/baddens1.bmp", Status::Ok, PixelFormat::Indexed1, "pal1.png", false},
    {"b/baddens2.bmp", Status::Ok, PixelFormat::Indexed1, "pal1.png", false},
    {"b/badfilesize.bmp", Status::Corrupt, kNone, nullptr, false},
    {"b/badheadersize.bmp", Status::Corrupt, kNone, nullptr, false},
    {"b/badpalettesize.bmp", Status::Corrupt, kNone, nullptr, false},
    {"b/badplanes.bmp", Status::Corrupt, kNone, nullptr, false},
    {"b/badrle.bmp", Status::Corrupt, kNone, nullptr, false},
    {"b/badrle4.bmp", Status::Corrupt, kNone, nullptr, false},
    {"b/badrle4bis.bmp", Status::Corrupt, kNone, nullptr, false},
    {"b/badrle4ter.bmp", Status::Corrupt, kNone, nullptr, false},
    {"b/badrlebis.bmp", Status::Corrupt, kNone, nullptr, false},
    {"b/badrleter.bmp", Status::Corrupt, kNone, nullptr, false},
    {"b/badwidth.bmp", Status::Corrupt, kNone, nullptr, false},
    {"b/pal8badindex.bmp", Status::Ok, PixelFormat::Indexed8, nullptr, false},
    {"b/reallybig.bmp", Status::TooLarge, kNone, nullptr, false},
    {"b/rgb16-880.bmp", Status::Ok, PixelFormat::RGB565, "rgb16-880.png", false},
    {"b/rletopdown.bmp", Status::Corrupt, kNone, nullptr, false},
    {"b/shortfile.bmp", Status::Corrupt, kNone, nullptr, false},
    // An OS/2 bitmap array ("BA"), not a BMP file.
    {"x/ba-bm.bmp", Status::UnknownFormat, kNone, nullptr, false},
};

class BMPSuite : public ::testing::Test
{
protected:
    void SetUp() override { ZYN_REQUIRE_SHARED_TESTDATA(); }
};

TEST_F(BMPSuite, EveryFileIsListed)
{
    std::set<std::string> listed;
    for (const SuiteCase &c : kSuite)
        listed.insert(c.file);
    std::set<std::string> found;
    for (const char *dir : {"g", "q", "b", "x"})
        for (const auto &e : fs::directory_iterator(Suite() / dir))
            if (e.path().extension() == ".bmp")
                found.insert(std::string(dir) + "/" + e.path().filename().string());
    EXPECT_EQ(found, listed);
}

TEST_F(BMPSuite, DecodedOrRefusedAsListed)
{
    for (const SuiteCase &c : kSuite)
    {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = ReadBytes(Suite() / c.file);
        ASSERT_FALSE(bytes.empty());
        Status status;
        auto bitmap = Bitmap::FromMemory(bytes.data(), bytes.size(), &status);
        ASSERT_EQ(status, c.status) << StatusText(status);
        if (c.status != Status::Ok)
        {
            EXPECT_EQ(bitmap, nullptr);
            continue;
        }
        ASSERT_NE(bitmap, nullptr);
        const FrameInfo &info = bitmap->GetFrameInfo();
        EXPECT_EQ(bitmap->GetRawFormat(), RawFormat::BMP);
        EXPECT_EQ(info.pixelFormat, c.format);
        EXPECT_EQ(info.hasAlpha, c.format == PixelFormat::ARGB32 || c.format == PixelFormat::ARGB1555);
        std::vector<uint8_t> argb;
        EXPECT_EQ(DecodeTo(*bitmap, Layout::ARGB32, argb), Status::Ok);
    }
}

#if defined(ZYN_HAVE_STB)
// The same pixels as stb_image on every file it reads as well.  stb_image
// scales narrow bit fields by repeating bits where we round v * 255 / max,
// so those differ by at most one; it takes the fourth byte of 32-bit BI_RGB
// pixels as alpha, which we do not; and it reads indices past the palette
// from uninitialised entries (and counts an OS/2 1.x palette four entries
// short), so those files are left out.
TEST_F(BMPSuite, PixelsEqualStbImage)
{
    int compared = 0;
    for (const SuiteCase &c : kSuite)
    {
        const std::string name = c.file;
        if (c.status != Status::Ok || name == "b/pal8badindex.bmp" || name == "q/pal1p1.bmp" ||
            name == "q/pal8os2sp.bmp")
            continue;
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = ReadBytes(Suite() / c.file);
        int w = 0, h = 0, n = 0;
        stbi_uc *ref = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
        if (!ref)
            continue;
        ++compared;
        auto bitmap = Bitmap::FromMemory(bytes.data(), bytes.size(), nullptr);
        ASSERT_NE(bitmap, nullptr);
        const FrameInfo &info = bitmap->GetFrameInfo();
        ASSERT_EQ(int(info.width), w);
        ASSERT_EQ(int(info.height), h);
        std::vector<uint8_t> rgba;
        ASSERT_EQ(DecodeTo(*bitmap, Layout::RGBA32, rgba), Status::Ok);
        const int tolerance = c.narrowFields ? 1 : 0;
        int bad = 0;
        for (size_t i = 0; i < size_t(w) * h; ++i)
        {
            for (int k = 0; k < 3; ++k)
                bad += std::abs(int(rgba[4 * i + k]) - int(ref[4 * i + k])) > tolerance;
            if (info.hasAlpha)
                bad += std::abs(int(rgba[4 * i + 3]) - int(ref[4 * i + 3])) > tolerance;
            else
                bad += rgba[4 * i + 3] != 255;
        }
        EXPECT_EQ(bad, 0);
        stbi_image_free(ref);
    }
    EXPECT_GE(compared, 39);
}

// The suite's reference renderings: exact for byte-wide data, within one
// step where the reference holds 16-bit samples.
TEST_F(BMPSuite, PixelsEqualReferenceRenderings)
{
    for (const SuiteCase &c : kSuite)
    {
        if (!c.reference)
            continue;
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = ReadBytes(Suite() / c.file);
        const std::vector<uint8_t> png = ReadBytes(Suite() / "reference-png" / c.reference);
        int w = 0, h = 0, n = 0;
        stbi_uc *ref = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, 4);
        ASSERT_NE(ref, nullptr);
        auto bitmap = Bitmap::FromMemory(bytes.data(), bytes.size(), nullptr);
        ASSERT_NE(bitmap, nullptr);
        ASSERT_EQ(int(bitmap->GetFrameInfo().width), w);
        ASSERT_EQ(int(bitmap->GetFrameInfo().height), h);
        std::vector<uint8_t> rgba;
        ASSERT_EQ(DecodeTo(*bitmap, Layout::RGBA32, rgba), Status::Ok);
        const bool sixteen = stbi_is_16_bit_from_memory(png.data(), int(png.size()));
        const int tolerance = sixteen ? 1 : 0;
        int bad = 0;
        for (size_t i = 0; i < size_t(w) * h * 4; ++i)
        {
            // The colour of a fully transparent pixel is not part of the rendering.
            const bool hidden = (i % 4) != 3 && rgba[i | 3] == 0 && ref[i | 3] == 0;
            bad += !hidden && std::abs(int(rgba[i]) - int(ref[i])) > tolerance;
        }
        EXPECT_EQ(bad, 0);
        stbi_image_free(ref);
    }
}
#endif

// Every layout is what the ARGB32 decode gives through the row converter,
// and a negative stride fills the rows from the bottom.
TEST_F(BMPSuite, EveryLayoutMatchesTheRowConverter)
{
    for (const SuiteCase &c : kSuite)
    {
        if (c.status != Status::Ok)
            continue;
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = ReadBytes(Suite() / c.file);
        auto bitmap = Bitmap::FromMemory(bytes.data(), bytes.size(), nullptr);
        ASSERT_NE(bitmap, nullptr);
        const FrameInfo &info = bitmap->GetFrameInfo();
        std::vector<uint8_t> argb;
        ASSERT_EQ(DecodeTo(*bitmap, Layout::ARGB32, argb), Status::Ok);
        for (Layout layout : {Layout::Gray8, Layout::GrayAlpha8, Layout::RGB24, Layout::RGBA32})
        {
            std::vector<uint8_t> got, want(size_t(info.width) * info.height * LayoutBytes(layout));
            ASSERT_EQ(DecodeTo(*bitmap, layout, got), Status::Ok);
            const size_t row = size_t(info.width) * LayoutBytes(layout);
            for (uint32_t y = 0; y < info.height; ++y)
                ConvertRow(RowKind::ARGB32, argb.data() + 4 * size_t(info.width) * y, info.width, nullptr, 0, layout,
                           want.data() + row * y);
            EXPECT_EQ(got, want) << "layout " << int(layout);
        }
        std::vector<uint8_t> dummy(16);
        EXPECT_EQ(bitmap->Decode(Layout::Gray16, dummy.data(), 0), Status::InvalidArgument);

        std::vector<uint8_t> flipped(argb.size(), 0);
        const ptrdiff_t row = ptrdiff_t(info.width) * 4;
        ASSERT_EQ(bitmap->Decode(Layout::ARGB32, flipped.data() + row * (info.height - 1), -row), Status::Ok);
        for (uint32_t y = 0; y < info.height; ++y)
            ASSERT_EQ(0, std::memcmp(flipped.data() + row * y, argb.data() + row * (info.height - 1 - y), row));
    }
}

TEST_F(BMPSuite, RunLengthFilesEqualTheirUncompressedTwins)
{
    // Same picture, different coding: RLE8 / RLE4 / RLE24 against plain rows.
    const std::pair<const char *, const char *> twins[] = {
        {"g/pal8rle.bmp", "g/pal8.bmp"}, {"g/pal4rle.bmp", "g/pal4.bmp"}, {"q/rgb24rle24.bmp", "g/pal8.bmp"}};
    for (const auto &t : twins)
    {
        SCOPED_TRACE(t.first);
        const std::vector<uint8_t> a = ReadBytes(Suite() / t.first), b = ReadBytes(Suite() / t.second);
        auto ba = Bitmap::FromMemory(a.data(), a.size(), nullptr);
        auto bb = Bitmap::FromMemory(b.data(), b.size(), nullptr);
        ASSERT_TRUE(ba && bb);
        std::vector<uint8_t> pa, pb;
        ASSERT_EQ(DecodeTo(*ba, Layout::ARGB32, pa), Status::Ok);
        ASSERT_EQ(DecodeTo(*bb, Layout::ARGB32, pb), Status::Ok);
        EXPECT_EQ(pa, pb);
    }
}

TEST_F(BMPSuite, FrameInformation)
{
    const std::vector<uint8_t> pal8 = ReadBytes(Suite() / "g/pal8.bmp");
    auto bitmap = Bitmap::FromMemory(pal8.data(), pal8.size(), nullptr);
    ASSERT_NE(bitmap, nullptr);
    const FrameInfo &info = bitmap->GetFrameInfo();
    EXPECT_EQ(info.width, 127u);
    EXPECT_EQ(info.height, 64u);
    EXPECT_EQ(info.palette.size(), 252u);
    EXPECT_EQ(info.dpiX, 72.0); // 2835 per metre: 72 dpi as it is written
    EXPECT_EQ(info.compression, Compression::None);
    EXPECT_EQ(info.bitsPerSample, 8);
    EXPECT_EQ(info.samplesPerPixel, 1);
    EXPECT_EQ(bitmap->GetFrameCount(FrameDimension::Page), 1u);
    EXPECT_EQ(bitmap->GetFrameCount(FrameDimension::Time), 1u);
    EXPECT_EQ(bitmap->SelectActiveFrame(FrameDimension::Page, 0), Status::Ok);
    EXPECT_EQ(bitmap->SelectActiveFrame(FrameDimension::Page, 1), Status::InvalidArgument);
    EXPECT_TRUE(bitmap->GetExifBlock().empty());
    for (uint32_t entry : info.palette)
        EXPECT_EQ(entry >> 24, 0xFFu);

    // A sparse OS/2 palette ends where the pixels begin.
    const std::vector<uint8_t> sp = ReadBytes(Suite() / "q/pal8os2sp.bmp");
    auto sparse = Bitmap::FromMemory(sp.data(), sp.size(), nullptr);
    ASSERT_NE(sparse, nullptr);
    EXPECT_EQ(sparse->GetFrameInfo().palette.size(), 252u);

    const std::vector<uint8_t> rle = ReadBytes(Suite() / "g/pal4rle.bmp");
    auto rle4 = Bitmap::FromMemory(rle.data(), rle.size(), nullptr);
    ASSERT_NE(rle4, nullptr);
    EXPECT_EQ(rle4->GetFrameInfo().compression, Compression::RLE4);
    EXPECT_EQ(rle4->GetFrameInfo().palette.size(), 12u);
}

TEST_F(BMPSuite, EmbeddedProfileIsHandedOutAndLinkedOneIsNot)
{
    const std::vector<uint8_t> prof = ReadBytes(Suite() / "q/rgb24prof.bmp");
    auto embedded = Bitmap::FromMemory(prof.data(), prof.size(), nullptr);
    ASSERT_NE(embedded, nullptr);
    const std::vector<uint8_t> icc = embedded->GetIccProfile();
    ASSERT_EQ(icc.size(), 3048u);
    EXPECT_EQ((uint32_t(icc[0]) << 24) | (uint32_t(icc[1]) << 16) | (uint32_t(icc[2]) << 8) | icc[3], 3048u);
    EXPECT_EQ(std::string(icc.begin() + 36, icc.begin() + 40), "acsp");

    const std::vector<uint8_t> lprof = ReadBytes(Suite() / "q/rgb24lprof.bmp");
    auto linked = Bitmap::FromMemory(lprof.data(), lprof.size(), nullptr);
    ASSERT_NE(linked, nullptr);
    EXPECT_TRUE(linked->GetIccProfile().empty());
}

TEST_F(BMPSuite, TruncatedFilesNeverReadPastTheirEnd)
{
    // Every prefix of a few files of each kind: refused or decoded, never
    // more (run under ASan this catches any read past the block).
    for (const char *name : {"g/pal1.bmp", "g/pal4rle.bmp", "g/pal8rle.bmp", "g/rgb16-565.bmp", "g/rgb24.bmp",
                             "q/rgba32-1010102.bmp", "q/rgb24rle24.bmp", "q/pal8os2v2-16.bmp", "g/pal8os2.bmp"})
    {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> full = ReadBytes(Suite() / name);
        for (size_t n = 1; n < full.size(); n += (n < 200 ? 1 : 97))
        {
            std::vector<uint8_t> cut(full.begin(), full.begin() + n);
            // A file size that owns up to the cut takes the reader past its first check.
            if (n >= 6 && (n & 1))
                bmp::Put32(cut.data() + 2, uint32_t(n));
            Status status;
            auto bitmap = Bitmap::FromMemory(cut.data(), cut.size(), &status);
            if (!bitmap)
            {
                EXPECT_NE(status, Status::Ok);
                continue;
            }
            std::vector<uint8_t> pixels;
            EXPECT_EQ(DecodeTo(*bitmap, Layout::ARGB32, pixels), Status::Ok);
        }
    }
}

// ---------------------------------------------------------------------------
// Hand-made files

struct FileBuilder
{
    std::vector<uint8_t> bytes;
    void U8(uint32_t v) { bytes.push_back(uint8_t(v)); }
    void U16(uint32_t v) { U8(v), U8(v >> 8); }
    void U32(uint32_t v) { U16(v), U16(v >> 16); }
    // File header and a 40-byte info header; the offset is patched by Finish.
    static FileBuilder Info(int32_t w, int32_t h, int bpp, uint32_t compression, uint32_t colors = 0)
    {
        FileBuilder f;
        f.U8('B'), f.U8('M'), f.U32(0), f.U32(0), f.U32(0);
        f.U32(40), f.U32(uint32_t(w)), f.U32(uint32_t(h)), f.U16(1), f.U16(uint32_t(bpp)), f.U32(compression);
        f.U32(0), f.U32(2835), f.U32(2835), f.U32(colors), f.U32(0);
        return f;
    }
    void StartPixels() { bmp::Put32(bytes.data() + 10, uint32_t(bytes.size())); }
    void Finish() { bmp::Put32(bytes.data() + 2, uint32_t(bytes.size())); }
};

// The picture's top row is the file's last row: a 2 x 2 24-bit file whose
// top row is red and bottom row blue.
TEST(BMPCodec, TopRowOfTheFileIsItsLastRow)
{
    FileBuilder f = FileBuilder::Info(2, 2, 24, bmp::kRGB);
    f.StartPixels();
    for (int x = 0; x < 2; ++x) // bottom row: blue (B, G, R)
        f.U8(255), f.U8(0), f.U8(0);
    f.U16(0);
    for (int x = 0; x < 2; ++x) // top row: red
        f.U8(0), f.U8(0), f.U8(255);
    f.U16(0);
    f.Finish();
    auto bitmap = Bitmap::FromMemory(f.bytes.data(), f.bytes.size(), nullptr);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetFrameInfo().pixelFormat, PixelFormat::RGB24);
    std::vector<uint8_t> rgb;
    ASSERT_EQ(DecodeTo(*bitmap, Layout::RGB24, rgb), Status::Ok);
    EXPECT_EQ(rgb, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255}));
    // A caller whose rows run upwards (row 0 at the bottom) gets blue first.
    std::vector<uint8_t> up(12, 0);
    ASSERT_EQ(bitmap->Decode(Layout::RGB24, up.data() + 6, -6), Status::Ok);
    EXPECT_EQ(up, (std::vector<uint8_t>{0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0}));
}

TEST(BMPCodec, RunLengthSkipsLeaveIndexZero)
{
    // 4 x 3 RLE8: a run on the bottom row, a delta up one row and right two,
    // one pixel there, then end of bitmap: everything else is index 0.
    FileBuilder f = FileBuilder::Info(4, 3, 8, bmp::kRLE8, 3);
    for (uint32_t c : {0x00FF0000u, 0x0000FF00u, 0x000000FFu}) // red, green, blue
        f.U32(c);
    f.StartPixels();
    f.U8(2), f.U8(1);                 // two pixels of index 1 (green)
    f.U8(0), f.U8(2), f.U8(0), f.U8(1); // delta: up one row
    f.U8(1), f.U8(2);                 // one pixel of index 2 (blue) at x = 2 of row 1
    f.U8(0), f.U8(1);
    f.Finish();
    auto bitmap = Bitmap::FromMemory(f.bytes.data(), f.bytes.size(), nullptr);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetFrameInfo().compression, Compression::RLE8);
    std::vector<uint8_t> argb;
    ASSERT_EQ(DecodeTo(*bitmap, Layout::ARGB32, argb), Status::Ok);
    const uint32_t R = 0xFFFF0000u, G = 0xFF00FF00u, B = 0xFF0000FFu;
    const uint32_t want[12] = {R, R, R, R, /* top */ R, R, B, R, /* middle */ G, G, R, R /* bottom */};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(ArgbAt(argb, i), want[i]) << i;
}

TEST(BMPCodec, BitFieldsOfAnyWidthScaleExactly)
{
    // 32-bit fields of 2, 12 and 18 bits: each field at its maximum and at
    // one third of it reads 255 and the rounded third.
    FileBuilder f = FileBuilder::Info(2, 1, 32, bmp::kBitFields);
    const uint32_t rMask = 0xC0000000u, gMask = 0x3FFC0000u, bMask = 0x0003FFFFu;
    f.U32(rMask), f.U32(gMask), f.U32(bMask);
    f.StartPixels();
    f.U32(rMask | gMask | bMask);
    f.U32((1u << 30) | (1365u << 18) | 87381u); // 1/3, 1365/4095, 87381/262143
    f.Finish();
    auto bitmap = Bitmap::FromMemory(f.bytes.data(), f.bytes.size(), nullptr);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetFrameInfo().pixelFormat, PixelFormat::RGB32);
    EXPECT_EQ(bitmap->GetFrameInfo().bitsPerSample, 18);
    std::vector<uint8_t> rgba;
    ASSERT_EQ(DecodeTo(*bitmap, Layout::RGBA32, rgba), Status::Ok);
    EXPECT_EQ(rgba, (std::vector<uint8_t>{255, 255, 255, 255, 85, 85, 85, 255}));
}

TEST(BMPCodec, DamagedHeadersAreRefused)
{
    struct Case
    {
        const char *what;
        std::function<void(FileBuilder &)> damage;
        Status status;
    };
    auto base = [] {
        FileBuilder f = FileBuilder::Info(3, 2, 8, bmp::kRGB, 2);
        f.U32(0), f.U32(0x00FFFFFFu);
        f.StartPixels();
        for (int i = 0; i < 8; ++i)
            f.U8(i & 1);
        f.Finish();
        return f;
    };
    const Case cases[] = {
        {"intact", [](FileBuilder &) {}, Status::Ok},
        {"file size beyond the data", [](FileBuilder &f) { bmp::Put32(&f.bytes[2], uint32_t(f.bytes.size() + 1)); },
         Status::Corrupt},
        {"pixel offset past the end", [](FileBuilder &f) { bmp::Put32(&f.bytes[10], 5000); }, Status::Corrupt},
        {"pixel offset inside the header", [](FileBuilder &f) { bmp::Put32(&f.bytes[10], 20); }, Status::Corrupt},
        {"no palette before the pixels", [](FileBuilder &f) { bmp::Put32(&f.bytes[10], 54); }, Status::Corrupt},
        {"header size unknown", [](FileBuilder &f) { bmp::Put32(&f.bytes[14], 41); }, Status::Corrupt},
        {"header longer than the file", [](FileBuilder &f) { bmp::Put32(&f.bytes[14], 124); }, Status::Corrupt},
        {"zero width", [](FileBuilder &f) { bmp::Put32(&f.bytes[18], 0); }, Status::Corrupt},
        {"negative width", [](FileBuilder &f) { bmp::Put32(&f.bytes[18], uint32_t(-3)); }, Status::Corrupt},
        {"zero height", [](FileBuilder &f) { bmp::Put32(&f.bytes[22], 0); }, Status::Corrupt},
        {"most negative height", [](FileBuilder &f) { bmp::Put32(&f.bytes[22], 0x80000000u); }, Status::TooLarge},
        {"more rows than data", [](FileBuilder &f) { bmp::Put32(&f.bytes[22], 3); }, Status::Corrupt},
        {"huge size", [](FileBuilder &f) { bmp::Put32(&f.bytes[18], 200000), bmp::Put32(&f.bytes[22], 200000); },
         Status::TooLarge},
        {"two planes", [](FileBuilder &f) { bmp::Put16(&f.bytes[26], 2); }, Status::Corrupt},
        {"zero bits", [](FileBuilder &f) { bmp::Put16(&f.bytes[28], 0); }, Status::Corrupt},
        {"seven bits", [](FileBuilder &f) { bmp::Put16(&f.bytes[28], 7); }, Status::Corrupt},
        {"bit fields on 8 bits", [](FileBuilder &f) { bmp::Put32(&f.bytes[30], bmp::kBitFields); }, Status::Corrupt},
        {"RLE4 on 8 bits", [](FileBuilder &f) { bmp::Put32(&f.bytes[30], bmp::kRLE4); }, Status::Corrupt},
        {"embedded PNG", [](FileBuilder &f) { bmp::Put32(&f.bytes[30], bmp::kPNG); }, Status::Unsupported},
        {"image size beyond the data", [](FileBuilder &f) { bmp::Put32(&f.bytes[34], 9); }, Status::Corrupt},
        {"palette count beyond the file", [](FileBuilder &f) { bmp::Put32(&f.bytes[46], 0x40000000u); },
         Status::Corrupt},
        {"cut in the header", [](FileBuilder &f) { f.bytes.resize(30), bmp::Put32(&f.bytes[2], 30); },
         Status::Corrupt},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        FileBuilder f = base();
        c.damage(f);
        Status status;
        auto bitmap = Bitmap::FromMemory(f.bytes.data(), f.bytes.size(), &status);
        EXPECT_EQ(status, c.status) << StatusText(status);
        EXPECT_EQ(bitmap != nullptr, c.status == Status::Ok);
    }
    // Limits are applied to the header before anything is allocated.
    FileBuilder f = base();
    Limits small;
    small.maxWidth = 2;
    Status status;
    EXPECT_EQ(Bitmap::FromMemory(f.bytes.data(), f.bytes.size(), &status, small), nullptr);
    EXPECT_EQ(status, Status::TooLarge);
}

TEST(BMPCodec, DamagedMasksAndRunsAreRefused)
{
    auto masks = [](uint32_t r, uint32_t g, uint32_t b) {
        FileBuilder f = FileBuilder::Info(1, 1, 16, bmp::kBitFields);
        f.U32(r), f.U32(g), f.U32(b);
        f.StartPixels();
        f.U32(0);
        f.Finish();
        return f;
    };
    auto rle = [](std::vector<uint8_t> stream, int32_t height = 2) {
        FileBuilder f = FileBuilder::Info(4, height, 8, bmp::kRLE8, 2);
        f.U32(0), f.U32(0x00FFFFFFu);
        f.StartPixels();
        f.bytes.insert(f.bytes.end(), stream.begin(), stream.end());
        f.Finish();
        return f;
    };
    const std::pair<const char *, FileBuilder> cases[] = {
        {"overlapping masks", masks(0xF800, 0x0FE0, 0x001F)},
        {"split mask", masks(0xF000, 0x07E0, 0x0805)},
        {"no colour mask", masks(0, 0, 0)},
        {"masks above 16 bits", masks(0x70000, 0x80000, 0x100000)},
        {"run past the row", rle({5, 1, 0, 1})},
        {"absolute run past the row", rle({0, 5, 1, 1, 1, 1, 1, 0, 0, 1})},
        {"delta past the row", rle({0, 2, 5, 0, 0, 1})},
        {"delta past the top", rle({0, 2, 0, 3, 0, 1})},
        {"pixels above the top", rle({0, 0, 0, 0, 1, 1, 0, 1})},
        {"run-length rows top-down", rle({4, 1, 0, 1}, -2)},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.first);
        Status status;
        EXPECT_EQ(Bitmap::FromMemory(c.second.bytes.data(), c.second.bytes.size(), &status), nullptr);
        EXPECT_EQ(status, Status::Corrupt);
    }
    // An RLE stream that simply stops is read as far as it goes.
    FileBuilder cut = rle({4, 1});
    auto bitmap = Bitmap::FromMemory(cut.bytes.data(), cut.bytes.size(), nullptr);
    ASSERT_NE(bitmap, nullptr);
    std::vector<uint8_t> gray;
    ASSERT_EQ(DecodeTo(*bitmap, Layout::Gray8, gray), Status::Ok);
    EXPECT_EQ(gray, (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 255}));
}

TEST(BMPCodec, VectorAndScalarRowKernelsAgree)
{
    const bool forced = bmp::ScalarRowKernelsForced();
    std::mt19937 rng(7);
    for (size_t count : {0, 1, 4, 5, 6, 15, 16, 17, 21, 32, 37, 38, 53, 64, 1001})
    {
        std::vector<uint8_t> src(3 * count);
        for (auto &b : src)
            b = uint8_t(rng());
        std::vector<uint8_t> vec(3 * count + 8, 0xEE), sca(3 * count + 8, 0xEE);
        bmp::ForceScalarRowKernels(false);
        bmp::SwapBGRRow(src.data(), vec.data(), count);
        bmp::ForceScalarRowKernels(true);
        bmp::SwapBGRRow(src.data(), sca.data(), count);
        bmp::ForceScalarRowKernels(forced);
        EXPECT_EQ(vec, sca) << count;
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(vec[3 * i], src[3 * i + 2]);
        EXPECT_EQ(vec[3 * count], 0xEE); // nothing written past the row
    }
}

// ---------------------------------------------------------------------------
// Writers

struct Picture
{
    EncodeSource source;
    std::vector<uint8_t> rows;
};

Picture MakePicture(PixelFormat format, uint32_t w, uint32_t h, size_t paletteSize, bool runs)
{
    Picture p;
    p.source.width = w;
    p.source.height = h;
    p.source.pixelFormat = format;
    const int bpp = format == PixelFormat::Indexed1 ? 1 : format == PixelFormat::Indexed8 ? 8
                    : format == PixelFormat::RGB24  ? 24 : 32;
    const size_t stride = (size_t(w) * bpp + 7) / 8 + 3; // deliberately not a multiple of 4
    p.rows.assign(stride * h, 0);
    std::mt19937 rng(w * 131 + h);
    for (uint32_t y = 0; y < h; ++y)
        for (size_t i = 0; i < (size_t(w) * bpp + 7) / 8; ++i)
        {
            uint8_t v = uint8_t(rng());
            if (runs && (i / 7 + y) % 3)
                v = uint8_t(i / 9 + y);
            if (format == PixelFormat::Indexed8)
                v = uint8_t(v % paletteSize);
            p.rows[y * stride + i] = v;
        }
    for (size_t i = 0; i < paletteSize; ++i)
        p.source.palette.push_back(0xFF000000u | uint32_t(rng() & 0xFFFFFFu));
    p.source.top = p.rows.data();
    p.source.stride = ptrdiff_t(stride);
    p.source.dpiX = 300;
    p.source.dpiY = 150;
    return p;
}

// The source pixel (x, y) as the reader hands it out (0xAARRGGBB).
uint32_t Expected(const Picture &p, uint32_t x, uint32_t y)
{
    const uint8_t *row = p.source.top + ptrdiff_t(y) * p.source.stride;
    switch (p.source.pixelFormat)
    {
    case PixelFormat::Indexed1: return p.source.palette[(row[x / 8] >> (7 - x % 8)) & 1];
    case PixelFormat::Indexed8: return p.source.palette[row[x]];
    case PixelFormat::RGB24:
        return 0xFF000000u | (uint32_t(row[3 * x + 2]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
    default:
    {
        uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        return v;
    }
    }
}

void ExpectReadsBack(const Picture &p, const std::vector<uint8_t> &file, PixelFormat format)
{
    Status status;
    auto bitmap = Bitmap::FromMemory(file.data(), file.size(), &status);
    ASSERT_NE(bitmap, nullptr) << StatusText(status);
    const FrameInfo &info = bitmap->GetFrameInfo();
    EXPECT_EQ(info.pixelFormat, format);
    ASSERT_EQ(info.width, p.source.width);
    ASSERT_EQ(info.height, p.source.height);
    EXPECT_NEAR(info.dpiX, 300, 0.02);
    EXPECT_NEAR(info.dpiY, 150, 0.02); // one pixel per metre is 0.0254 dpi
    EXPECT_EQ(bmp::Get32(file.data() + 38), 11811u); // 300 dpi in pixels per metre, rounded
    std::vector<uint8_t> argb;
    ASSERT_EQ(DecodeTo(*bitmap, Layout::ARGB32, argb), Status::Ok);
    int bad = 0;
    for (uint32_t y = 0; y < info.height; ++y)
        for (uint32_t x = 0; x < info.width; ++x)
            bad += ArgbAt(argb, size_t(y) * info.width + x) != Expected(p, x, y);
    EXPECT_EQ(bad, 0);
}

TEST(BMPWriter, EveryDepthReadsBack)
{
    struct Case
    {
        PixelFormat format;
        size_t palette;
        PixelFormat readAs;
        uint32_t headerSize;
    };
    for (const Case &c : {Case{PixelFormat::Indexed1, 2, PixelFormat::Indexed1, 40},
                          Case{PixelFormat::Indexed8, 256, PixelFormat::Indexed8, 40},
                          Case{PixelFormat::Indexed8, 5, PixelFormat::Indexed8, 40},
                          Case{PixelFormat::RGB24, 0, PixelFormat::RGB24, 40},
                          Case{PixelFormat::ARGB32, 0, PixelFormat::ARGB32, 108}})
        for (uint32_t w : {1u, 13u, 64u})
        {
            SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " width " << w);
            Picture p = MakePicture(c.format, w, 7, c.palette, false);
            std::vector<uint8_t> file;
            ASSERT_EQ(Encode("image/bmp", p.source, EncodeOptions(), file), Status::Ok);
            EXPECT_EQ(bmp::Get32(file.data() + 14), c.headerSize);
            EXPECT_EQ(bmp::Get32(file.data() + 2), file.size());
            EXPECT_GT(int32_t(bmp::Get32(file.data() + 22)), 0); // bottom-up
            ExpectReadsBack(p, file, c.readAs);
#if defined(ZYN_HAVE_STB)
            // Another reader sees the same colours, alpha included.
            int sw, sh, sn;
            stbi_uc *ref = stbi_load_from_memory(file.data(), int(file.size()), &sw, &sh, &sn, 4);
            ASSERT_NE(ref, nullptr);
            int bad = 0;
            for (uint32_t y = 0; y < 7; ++y)
                for (uint32_t x = 0; x < w; ++x)
                {
                    const uint32_t v = Expected(p, x, y);
                    const stbi_uc *s = ref + 4 * (size_t(y) * w + x);
                    bad += s[0] != uint8_t(v >> 16) || s[1] != uint8_t(v >> 8) || s[2] != uint8_t(v) ||
                           s[3] != uint8_t(v >> 24);
                }
            EXPECT_EQ(bad, 0);
            stbi_image_free(ref);
#endif
        }
}

TEST(BMPWriter, RunLengthCodingReadsBack)
{
    struct Case
    {
        PixelFormat format;
        size_t palette;
        uint32_t compression;
    };
    for (const Case &c : {Case{PixelFormat::Indexed8, 200, bmp::kRLE8}, Case{PixelFormat::Indexed8, 16, bmp::kRLE4},
                          Case{PixelFormat::Indexed8, 3, bmp::kRLE4}, Case{PixelFormat::Indexed1, 2, bmp::kRLE4}})
        for (bool runs : {false, true})
            for (uint32_t w : {1u, 2u, 3u, 5u, 300u, 600u})
            {
                SCOPED_TRACE(testing::Message() << "palette " << c.palette << " runs " << runs << " width " << w);
                Picture p = MakePicture(c.format, w, 5, c.palette, runs);
                std::vector<uint8_t> file;
                ASSERT_EQ(EncodeBMPRLE(p.source, file), Status::Ok);
                EXPECT_EQ(bmp::Get32(file.data() + 30), c.compression);
                EXPECT_EQ(bmp::Get32(file.data() + 2), file.size());
                ExpectReadsBack(p, file, c.compression == bmp::kRLE8 ? PixelFormat::Indexed8 : PixelFormat::Indexed4);
                if (runs && w >= 300 && c.format == PixelFormat::Indexed8)
                {
                    std::vector<uint8_t> plain;
                    ASSERT_EQ(EncodeBMP(p.source, EncodeOptions(), plain), Status::Ok);
                    EXPECT_LT(file.size(), plain.size());
                }
            }
    // Uniform and two-index alternating rows code as runs of up to 255 pixels.
    Picture flat = MakePicture(PixelFormat::Indexed8, 510, 1, 4, false);
    for (uint32_t x = 0; x < 510; ++x)
        flat.rows[x] = uint8_t(x & 1);
    std::vector<uint8_t> file;
    ASSERT_EQ(EncodeBMPRLE(flat.source, file), Status::Ok);
    const size_t offset = bmp::Get32(file.data() + 10);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + offset, file.end()),
              (std::vector<uint8_t>{255, 0x01, 255, 0x10, 0, 1}));
    ExpectReadsBack(flat, file, PixelFormat::Indexed4);
}

TEST(BMPWriter, RefusesWhatItCannotWrite)
{
    Picture p = MakePicture(PixelFormat::Indexed8, 4, 4, 4, false);
    std::vector<uint8_t> file(3, 1);
    EncodeSource s = p.source;
    s.pixelFormat = PixelFormat::RGB565;
    EXPECT_EQ(EncodeBMP(s, EncodeOptions(), file), Status::InvalidArgument);
    EXPECT_TRUE(file.empty());
    s = p.source;
    s.palette.resize(257, 0);
    EXPECT_EQ(EncodeBMP(s, EncodeOptions(), file), Status::InvalidArgument);
    s = p.source;
    s.pixelFormat = PixelFormat::Indexed1; // four entries for a 1-bit picture
    EXPECT_EQ(EncodeBMPRLE(s, file), Status::InvalidArgument);
    s = p.source;
    s.pixelFormat = PixelFormat::RGB24;
    EXPECT_EQ(EncodeBMPRLE(s, file), Status::InvalidArgument);
    EXPECT_TRUE(file.empty());
    s = p.source;
    s.top = nullptr;
    EXPECT_EQ(EncodeBMPRLE(s, file), Status::InvalidArgument);
    s = p.source;
    s.width = 70000;
    s.height = 70000;
    s.pixelFormat = PixelFormat::ARGB32;
    EXPECT_EQ(EncodeBMP(s, EncodeOptions(), file), Status::TooLarge);
    EXPECT_TRUE(file.empty());
}

} // namespace
