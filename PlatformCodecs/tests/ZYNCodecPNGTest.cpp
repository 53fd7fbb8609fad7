// PNG codec: every sample file is decoded like stb_image (16-bit grey like
// libpng itself) or refused, every layout equals the ARGB32 decode run
// through the row converter, metadata comes out as stored, damaged input is
// refused, and every encoder path reads back unchanged.
#include "ZYNCodecInternal.h"
#include "SharedTestData.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>
#if defined(ZYN_HAVE_STB)
#include <stb_image.h>
#endif

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace zyncodec;
namespace fs = std::filesystem;

namespace
{

// A file that cannot be opened gives an empty vector, not an error, because the stream iterator is
// at its end from the start.
std::vector<uint8_t> ReadBytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Directory iteration has no defined order, so the paths are sorted to make traces and printed
// counts repeatable. The extension is compared exactly, dot and case included, and a missing
// directory throws from the iterator.
std::vector<fs::path> FilesUnder(const fs::path &dir, const std::string &ext)
{
    std::vector<fs::path> files;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ext)
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The pictures every layout is decoded to, rows packed.
Status DecodeTo(Bitmap &bitmap, Layout layout, std::vector<uint8_t> &pixels)
{
    const FrameInfo &info = bitmap.GetFrameInfo();
    const size_t row = size_t(info.width) * LayoutBytes(layout);
    // The filler makes rows or pixels that the decoder leaves unwritten show up in later
    // comparisons, where zeros could pass for black or transparent.
    pixels.assign(row * info.height, 0xCD);
    return bitmap.Decode(layout, pixels.data(), ptrdiff_t(row));
}

// libpng called directly for the 16-bit grey samples, host order.
bool LibpngGray16(const std::vector<uint8_t> &file, std::vector<uint16_t> &samples, uint32_t &w, uint32_t &h)
{
    // libpng takes plain function pointers, so its callbacks cannot capture anything. This cursor
    // reaches the read callback through the io pointer instead.
    struct Src
    {
        const std::vector<uint8_t> *file;
        size_t pos;
    } src{&file, 0};
    // An error callback must not return to libpng. This one jumps back to the setjmp below, which
    // then yields 1, so the reading block is skipped and ok stays false. Warnings are swallowed.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                             [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
                                             [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    // Held through a pointer that does not change between the jump point and a jump.
    const auto rows = std::make_unique<std::vector<uint8_t>>();
    // A plain local that changes between setjmp and longjmp has an indeterminate value after the
    // jump; volatile keeps it defined.
    volatile bool ok = false;
    if (!setjmp(png_jmpbuf(png)))
    {
        png_set_read_fn(png, &src, [](png_structp p, png_bytep out, size_t n) {
            Src *s = static_cast<Src *>(png_get_io_ptr(p));
            // pos never passes the end, so the subtraction cannot wrap, whereas pos + n could. A
            // short read has to raise an error because libpng expects exactly n bytes.
            if (n > s->file->size() - s->pos)
                png_error(p, "eof");
            std::memcpy(out, s->file->data() + s->pos, n);
            s->pos += n;
        });
        png_read_info(png, info);
        w = png_get_image_width(png, info);
        h = png_get_image_height(png, info);
        // PNG stores 16-bit samples high byte first. The swap puts the low byte first, which is
        // host order on a little-endian machine.
        png_set_swap(png);
        // This has to come before png_read_update_info. It returns 7 for an Adam7 file and 1
        // otherwise, and each pass then runs over all rows of the same buffer so that libpng can
        // fill in the missing pixels.
        const int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        // Two bytes per pixel fits a single 16-bit channel without alpha; the caller ensures this
        // by coming here just for Gray16 frames.
        rows->resize(size_t(w) * h * 2);
        for (int p = 0; p < passes; ++p)
            for (uint32_t y = 0; y < h; ++y)
                png_read_row(png, rows->data() + size_t(y) * w * 2, nullptr);
        ok = true;
    }
    // Both the normal path and an error jump arrive here. png and info were set before setjmp and
    // not changed since, so they still hold their values after a jump.
    png_destroy_read_struct(&png, &info, nullptr);
    if (ok)
    {
        // The output is filled on success alone; after a failure samples keeps what the caller
        // passed in.
        samples.resize(size_t(w) * h);
        std::memcpy(samples.data(), rows->data(), rows->size());
    }
    return ok;
}

// The broken members of the suite: bad signatures, CRC failures, invalid
// colour types and depths, no image data.
bool MustBeRefused(const fs::path &path) { return path.filename().string()[0] == 'x'; }

// Every 16-bit sample is reduced to round(v * 255 / 65535).
uint8_t Rounded16(uint32_t v) { return uint8_t(std::lround(double(v) * 255.0 / 65535.0)); }

// Turns R, G, B, A bytes into one 0xAARRGGBB value: {0x11, 0x22, 0x33, 0x80} becomes 0x80112233.
uint32_t Argb(const uint8_t *rgba) { return (uint32_t(rgba[3]) << 24) | (rgba[0] << 16) | (rgba[1] << 8) | rgba[2]; }

} // namespace

TEST(CodecPNG, EverySampleFileDecodesLikeTheReferenceOrIsRefused)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const fs::path root = fs::path(ZYN_SHARED_TESTDATA) / "png";
    std::map<std::string, std::pair<int, int>> perFolder; // decoded, refused
    int compared = 0;
    for (const fs::path &path : FilesUnder(root, ".png"))
    {
        SCOPED_TRACE(path.string());
        const std::vector<uint8_t> file = ReadBytes(path);
        Status status;
        auto bitmap = Bitmap::FromMemory(file.data(), file.size(), &status);
        std::vector<uint8_t> argb;
        // A file can fail when it is opened or later when its pixels are read; both count as
        // refused. The && keeps DecodeTo from dereferencing a null bitmap.
        const bool decoded = bitmap && DecodeTo(*bitmap, Layout::ARGB32, argb) == Status::Ok;
        auto &counts = perFolder[fs::relative(path.parent_path(), root).string()];
        (decoded ? counts.first : counts.second)++;
        if (MustBeRefused(path))
        {
            EXPECT_FALSE(decoded);
            // status belongs to the open call. When a broken file opens and fails at decode, it
            // says nothing about the refusal, so it is checked just when there is no bitmap.
            if (!bitmap)
            {
                EXPECT_NE(status, Status::Ok);
            }
            continue;
        }
        ASSERT_TRUE(decoded) << StatusText(status);
        const FrameInfo &info = bitmap->GetFrameInfo();
        ASSERT_EQ(bitmap->GetRawFormat(), RawFormat::PNG);
        const size_t n = size_t(info.width) * info.height;

        if (info.pixelFormat == PixelFormat::Gray16)
        {
            std::vector<uint16_t> ref;
            uint32_t w = 0, h = 0;
            ASSERT_TRUE(LibpngGray16(file, ref, w, h));
            ASSERT_EQ(w, info.width);
            std::vector<uint8_t> g16;
            ASSERT_EQ(DecodeTo(*bitmap, Layout::Gray16, g16), Status::Ok);
            // Gray16 output must keep the full stored precision, bit for bit; the loop below then
            // checks the reduction to 8 bits separately.
            ASSERT_EQ(std::memcmp(g16.data(), ref.data(), n * 2), 0);
            for (size_t i = 0; i < n; ++i)
            {
                // Rounding differs from taking the high byte: a sample of 0x00FF is 255 / 257 =
                // 0.99 and gives 1, while its high byte is 0.
                const uint32_t v = Rounded16(ref[i]);
                uint32_t got;
                std::memcpy(&got, &argb[4 * i], 4);
                ASSERT_EQ(got, 0xFF000000u | v << 16 | v << 8 | v) << "pixel " << i;
            }
            ++compared;
        }
        else
        {
            std::vector<uint8_t> g16;
            // Gray16 is offered for 16-bit grey frames alone; for the others the request must be
            // turned down, not converted.
            EXPECT_EQ(DecodeTo(*bitmap, Layout::Gray16, g16), Status::InvalidArgument);
#if defined(ZYN_HAVE_STB)
            int w = 0, h = 0, c = 0;
            if (info.bitsPerSample == 16)
            {
                // stb_image keeps the high byte of 8-bit decodes: its 16-bit
                // decode, rounded, is the reference.
                stbi_us *ref16 = stbi_load_16_from_memory(file.data(), int(file.size()), &w, &h, &c, 4);
                // A file stb_image cannot read is passed over without a failure. The minimum for
                // compared at the end of the test keeps such gaps from emptying it.
                if (ref16)
                {
                    EXPECT_EQ(uint32_t(w), info.width);
                    for (size_t i = 0; i < n; ++i)
                    {
                        uint8_t rounded[4];
                        for (int k = 0; k < 4; ++k)
                            rounded[k] = Rounded16(ref16[4 * i + size_t(k)]);
                        uint32_t got;
                        std::memcpy(&got, &argb[4 * i], 4);
                        ASSERT_EQ(got, Argb(rounded)) << "pixel " << i;
                    }
                    stbi_image_free(ref16);
                    ++compared;
                }
            }
            else if (stbi_uc *ref = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &c, 4))
            {
                EXPECT_EQ(uint32_t(w), info.width);
                EXPECT_EQ(uint32_t(h), info.height);
                for (size_t i = 0; i < n; ++i)
                {
                    uint32_t got;
                    std::memcpy(&got, &argb[4 * i], 4);
                    ASSERT_EQ(got, Argb(ref + 4 * i)) << "pixel " << i;
                }
                stbi_image_free(ref);
                ++compared;
            }
#endif
        }
        // Every other layout is the ARGB32 picture through the converter.
        for (Layout layout : {Layout::Gray8, Layout::GrayAlpha8, Layout::RGB24, Layout::RGBA32})
        {
            std::vector<uint8_t> got, want(n * LayoutBytes(layout));
            ASSERT_EQ(DecodeTo(*bitmap, layout, got), Status::Ok);
            for (uint32_t y = 0; y < info.height; ++y)
                ConvertRow(RowKind::ARGB32, &argb[size_t(y) * info.width * 4], info.width, nullptr, 0, layout,
                           &want[size_t(y) * info.width * LayoutBytes(layout)]);
            // The same bitmap has already been decoded to ARGB32, so this also shows that a decode
            // leaves it ready for another one in a different layout.
            ASSERT_EQ(got, want) << "layout " << int(layout);
        }
    }
    for (const auto &f : perFolder)
        std::printf("png/%s: %d decoded, %d refused\n", f.first.c_str(), f.second.first, f.second.second);
#if defined(ZYN_HAVE_STB)
    // Most of the suite must really have been compared, not skipped.
    EXPECT_GT(compared, 150);
#else
    // Without stb_image just the 16-bit grey branch raises the count, so the threshold can ask for
    // no more than one comparison.
    EXPECT_GT(compared, 0);
#endif
}

TEST(CodecPNG, PixelFormatsFollowColourTypeDepthAndTransparency)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    struct Case
    {
        const char *file;
        PixelFormat format;
        // Zero means the palette size is not checked. It stands for frames without a palette and
        // for tbbn3p08, whose size is left open.
        size_t paletteSize;
        bool gray, alpha;
        int bits, samples;
    };
    // Format and stored facts are separate: 2-bit files are handed out as Indexed4 but still
    // report 2 bits per sample. A transparent colour changes the format and not the sample count,
    // so tbrn2c08 is ARGB32 with 3 samples. Grey files lose the grey mark once they have
    // transparency.
    const Case cases[] = {
        {"pngsuite/basn0g01.png", PixelFormat::Indexed1, 2, true, false, 1, 1},
        {"pngsuite/basn0g02.png", PixelFormat::Indexed4, 4, true, false, 2, 1},
        {"pngsuite/basn0g04.png", PixelFormat::Indexed4, 16, true, false, 4, 1},
        {"pngsuite/basn0g08.png", PixelFormat::Indexed8, 256, true, false, 8, 1},
        {"pngsuite/basn0g16.png", PixelFormat::Gray16, 0, true, false, 16, 1},
        {"pngsuite/tbbn0g04.png", PixelFormat::Indexed4, 16, false, true, 4, 1},
        {"pngsuite/tbwn0g16.png", PixelFormat::ARGB64, 0, false, true, 16, 1},
        {"pngsuite/basn4a08.png", PixelFormat::ARGB32, 0, false, true, 8, 2},
        {"pngsuite/basn4a16.png", PixelFormat::ARGB64, 0, false, true, 16, 2},
        {"pngsuite/basn2c08.png", PixelFormat::RGB24, 0, false, false, 8, 3},
        {"pngsuite/basn2c16.png", PixelFormat::RGB48, 0, false, false, 16, 3},
        {"pngsuite/tbrn2c08.png", PixelFormat::ARGB32, 0, false, true, 8, 3},
        {"pngsuite/tbbn2c16.png", PixelFormat::ARGB64, 0, false, true, 16, 3},
        {"pngsuite/basn6a08.png", PixelFormat::ARGB32, 0, false, true, 8, 4},
        {"pngsuite/basn6a16.png", PixelFormat::ARGB64, 0, false, true, 16, 4},
        {"pngsuite/basn3p01.png", PixelFormat::Indexed1, 2, false, false, 1, 1},
        {"pngsuite/basn3p02.png", PixelFormat::Indexed4, 4, false, false, 2, 1},
        {"pngsuite/tbbn3p08.png", PixelFormat::Indexed8, 0, false, true, 8, 1},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.file);
        const auto file = ReadBytes(fs::path(ZYN_SHARED_TESTDATA) / "png" / c.file);
        Status status;
        auto bitmap = Bitmap::FromMemory(file.data(), file.size(), &status);
        ASSERT_TRUE(bitmap);
        const FrameInfo &info = bitmap->GetFrameInfo();
        EXPECT_EQ(info.pixelFormat, c.format);
        if (c.paletteSize)
        {
            EXPECT_EQ(info.palette.size(), c.paletteSize);
        }
        EXPECT_EQ(info.grayColorSpace, c.gray);
        EXPECT_EQ(info.hasAlpha, c.alpha);
        EXPECT_EQ(info.bitsPerSample, c.bits);
        EXPECT_EQ(info.samplesPerPixel, c.samples);
        EXPECT_EQ(info.compression, Compression::Deflate);
        EXPECT_FALSE(info.interlaced);
        EXPECT_EQ(bitmap->GetFrameCount(FrameDimension::Page), 1u);
        EXPECT_EQ(bitmap->GetFrameCount(FrameDimension::Time), 1u);
        // The single frame has index 0, so index 1 is the first one out of range.
        EXPECT_EQ(bitmap->SelectActiveFrame(FrameDimension::Page, 1), Status::InvalidArgument);
    }
    // The grey palettes are the scaled levels; a colour key clears one alpha.
    const auto g2 = ReadBytes(fs::path(ZYN_SHARED_TESTDATA) / "png/pngsuite/basn0g02.png");
    auto b2 = Bitmap::FromMemory(g2.data(), g2.size(), nullptr);
    ASSERT_TRUE(b2);
    // A 2-bit level k is scaled by 255 / 3 = 85, so levels 0 to 3 become 0x00, 0x55, 0xAA and
    // 0xFF, each opaque.
    EXPECT_EQ(b2->GetFrameInfo().palette, (std::vector<uint32_t>{0xFF000000u, 0xFF555555u, 0xFFAAAAAAu, 0xFFFFFFFFu}));
    const auto t4 = ReadBytes(fs::path(ZYN_SHARED_TESTDATA) / "png/pngsuite/tbbn0g04.png");
    auto b4 = Bitmap::FromMemory(t4.data(), t4.size(), nullptr);
    ASSERT_TRUE(b4);
    EXPECT_EQ(std::count_if(b4->GetFrameInfo().palette.begin(), b4->GetFrameInfo().palette.end(),
                            [](uint32_t v) { return (v >> 24) == 0; }),
              1);
}

TEST(CodecPNG, NegativeStrideWritesRowsUpwards)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    // An interlaced sample is the harder case: its passes return to the same rows, so the upward
    // stride has to hold in each pass.
    const auto file = ReadBytes(fs::path(ZYN_SHARED_TESTDATA) / "png/pngsuite/basi2c08.png");
    auto bitmap = Bitmap::FromMemory(file.data(), file.size(), nullptr);
    ASSERT_TRUE(bitmap);
    const FrameInfo &info = bitmap->GetFrameInfo();
    EXPECT_TRUE(info.interlaced);
    for (Layout layout : {Layout::ARGB32, Layout::RGB24, Layout::Gray8})
    {
        std::vector<uint8_t> down, up;
        ASSERT_EQ(DecodeTo(*bitmap, layout, down), Status::Ok);
        const size_t row = size_t(info.width) * LayoutBytes(layout);
        up.assign(down.size(), 0);
        // The pointer is the start of the last row in memory, and each following row lies one row
        // lower. With 32 rows of 128 bytes, picture row 0 goes to byte 3968 and row 31 to byte 0.
        ASSERT_EQ(bitmap->Decode(layout, up.data() + (info.height - 1) * row, -ptrdiff_t(row)), Status::Ok);
        for (uint32_t y = 0; y < info.height; ++y)
            ASSERT_EQ(std::memcmp(&down[y * row], &up[(info.height - 1 - y) * row], row), 0);
    }
}

TEST(CodecPNG, ResolutionExifAndProfileComeOutAsStored)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const fs::path dir = fs::path(ZYN_SHARED_TESTDATA) / "png";
    // cdfn2c08 stores pHYs 1 x 4 without a unit, cdun2c08 1000 per metre.
    auto open = [&](const char *name, std::vector<uint8_t> &file) {
        file = ReadBytes(dir / name);
        return Bitmap::FromMemory(file.data(), file.size(), nullptr);
    };
    std::vector<uint8_t> f1, f2, f3;
    auto noUnit = open("pngsuite/cdfn2c08.png", f1);
    ASSERT_TRUE(noUnit);
    // Without a unit, pHYs gives just the shape of a pixel, here 1 to 4, so no resolution may be
    // derived from it.
    EXPECT_EQ(noUnit->GetFrameInfo().dpiX, 0.0);
    EXPECT_EQ(noUnit->GetFrameInfo().dpiY, 0.0);
    std::vector<uint8_t> f4;
    auto metres = open("pngsuite/cdun2c08.png", f4);
    ASSERT_TRUE(metres);
    // An inch is 0.0254 m, so 1000 pixels per metre are 25.4 dpi.
    EXPECT_DOUBLE_EQ(metres->GetFrameInfo().dpiX, 1000 * 0.0254);
    EXPECT_DOUBLE_EQ(metres->GetFrameInfo().dpiY, 1000 * 0.0254);
    auto plain = open("pngsuite/basn2c08.png", f3);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->GetExifBlock().empty());
    EXPECT_TRUE(plain->GetIccProfile().empty());

    auto exif = open("pngsuite/exif2c08.png", f2);
    ASSERT_TRUE(exif);
    const std::vector<uint8_t> block = exif->GetExifBlock();
    // Exif data starts with an 8-byte TIFF header: byte order mark, the number 42 and the offset
    // of the first directory.
    ASSERT_GE(block.size(), 8u);
    // The asterisk is the character code 42, stored as a 16-bit number in the order that MM
    // (big-endian) or II (little-endian) announces.
    EXPECT_TRUE(std::memcmp(block.data(), "MM\0*", 4) == 0 || std::memcmp(block.data(), "II*\0", 4) == 0);
    // The block is the chunk's body, byte for byte.
    auto at = std::search(f2.begin(), f2.end(), block.begin(), block.end());
    ASSERT_NE(at, f2.end());
    // In a PNG chunk the four type letters stand directly before the body, so the bytes just ahead
    // of the match name the chunk it came from.
    EXPECT_EQ(std::string(at - 4, at), "eXIf");
}

namespace
{

// A PNG written by libpng with an iCCP chunk and pHYs in metres.
std::vector<uint8_t> LibpngWithProfile(const std::vector<uint8_t> &icc, uint32_t ppm)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                              [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
                                              [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    // The output lives on the heap and is reached through a pointer set before setjmp, so it is
    // still valid after an error jump. The jump lands in this same function, so the owner frees it
    // on return.
    const auto owner = std::make_unique<std::vector<uint8_t>>();
    std::vector<uint8_t> *sink = owner.get();
    volatile bool ok = false;
    if (!setjmp(png_jmpbuf(png)))
    {
        png_set_write_fn(
            png, sink,
            [](png_structp p, png_bytep d, size_t n) {
                auto *v = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(p));
                v->insert(v->end(), d, d + n);
            },
            nullptr);
        png_set_IHDR(png, info, 4, 2, 8, PNG_COLOR_TYPE_RGB, 0, 0, 0);
        png_set_iCCP(png, info, "test", 0, icc.data(), png_uint_32(icc.size()));
        png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
        png_write_info(png, info);
        // Four RGB pixels of 8 bits make the 12 bytes of one row; the same row is written for both
        // lines of the 4 x 2 picture.
        uint8_t row[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        png_write_row(png, row);
        png_write_row(png, row);
        png_write_end(png, info);
        // Set after png_write_end, so a file that broke off half-way is returned as an empty
        // vector and not as partial bytes.
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    if (ok)
        out = *sink;
    return out;
}

} // namespace

TEST(CodecPNG, InflatedProfileAndMetreResolution)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    fs::path iccPath;
    // rfind with position 0 can match at the start of the name alone, which makes it a prefix
    // test. If several files match, the last in sorted order is used.
    for (const fs::path &p : FilesUnder(fs::path(ZYN_SHARED_TESTDATA) / "icc", ".icc"))
        if (p.filename().string().rfind("AdobeCompat-v2", 0) == 0)
            iccPath = p;
    ASSERT_FALSE(iccPath.empty());
    const std::vector<uint8_t> icc = ReadBytes(iccPath);
    // pHYs holds whole pixels per metre: 11811 x 0.0254 = 299.9994, hence the tolerance of 0.01
    // around 300 dpi below.
    const std::vector<uint8_t> file = LibpngWithProfile(icc, 11811);
    ASSERT_FALSE(file.empty());
    auto bitmap = Bitmap::FromMemory(file.data(), file.size(), nullptr);
    ASSERT_TRUE(bitmap);
    // iCCP stores the profile deflated, so equality with the file on disk shows that it was
    // inflated completely.
    EXPECT_EQ(bitmap->GetIccProfile(), icc);
    EXPECT_NEAR(bitmap->GetFrameInfo().dpiX, 300.0, 0.01);
    EXPECT_NEAR(bitmap->GetFrameInfo().dpiY, 300.0, 0.01);
}

namespace
{

void PutBE32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Rewrites the IHDR size of a file and its CRC.
std::vector<uint8_t> WithSize(std::vector<uint8_t> file, uint32_t w, uint32_t h)
{
    // The 8-byte signature, the 4-byte chunk length and the type at offset 12 come first, so the
    // width is at 16 and the height at 20. The vector was passed by value, so the caller's file
    // stays as it was.
    PutBE32(&file[16], w);
    PutBE32(&file[20], h);
    // A chunk's CRC covers its type and body but not its length: 4 + 13 = 17 bytes from offset 12.
    // With a matching CRC, the reader has to judge the size itself and cannot refuse the file for
    // its checksum.
    PutBE32(&file[29], uint32_t(crc32(0, &file[12], 17)));
    return file;
}

} // namespace

TEST(CodecPNG, DamagedAndOversizedFilesAreRefused)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const auto good = ReadBytes(fs::path(ZYN_SHARED_TESTDATA) / "png/pngsuite/basn6a08.png");
    // Every truncation is refused at open or at decode, never decoded.
    for (size_t len = 1; len < good.size() - 12; len += 3)
    {
        Status status;
        auto bitmap = Bitmap::FromMemory(good.data(), len, &status);
        if (!bitmap)
        {
            EXPECT_NE(status, Status::Ok);
            continue;
        }
        std::vector<uint8_t> px;
        EXPECT_EQ(DecodeTo(*bitmap, Layout::ARGB32, px), Status::Corrupt) << "length " << len;
    }
    // A flipped byte in the image data fails the CRC of a critical chunk.
    std::vector<uint8_t> flipped = good;
    // Counted from the end, IEND takes 12 bytes and the CRC of the chunk before it 4. The flipped
    // byte is therefore 14 bytes before that CRC, within the image data.
    flipped[good.size() - 30] ^= 0x40;
    auto bitmap = Bitmap::FromMemory(flipped.data(), flipped.size(), nullptr);
    std::vector<uint8_t> px;
    EXPECT_TRUE(!bitmap || DecodeTo(*bitmap, Layout::ARGB32, px) == Status::Corrupt);

    Status status;
    Limits small;
    small.maxWidth = 16;
    EXPECT_FALSE(Bitmap::FromMemory(good.data(), good.size(), &status, small));
    EXPECT_EQ(status, Status::TooLarge);
    // A header claiming far more pixels than the image data can inflate to.
    const auto huge = WithSize(good, 20000, 20000);
    EXPECT_FALSE(Bitmap::FromMemory(huge.data(), huge.size(), &status));
    EXPECT_EQ(status, Status::Corrupt);
    const auto zero = WithSize(good, 0, 32);
    EXPECT_FALSE(Bitmap::FromMemory(zero.data(), zero.size(), &status));
    EXPECT_NE(status, Status::Ok);
}

namespace
{

// source.top points into bytes, so the two belong together. Moving a Picture keeps the pointer
// good, but a copy's source would still point into the original's buffer.
struct Picture
{
    EncodeSource source;
    std::vector<uint8_t> bytes;
};

Picture MakePicture(PixelFormat format, uint32_t w, uint32_t h, uint32_t seed)
{
    Picture p;
    const size_t bpp = format == PixelFormat::RGB24 ? 3 : format == PixelFormat::ARGB32 ? 4 : 1;
    // Packed 1-bit rows round up to whole bytes: 13 pixels take (13 + 7) / 8 = 2 bytes.
    const size_t row = format == PixelFormat::Indexed1 ? (w + 7) / 8 : w * bpp;
    // The three spare bytes stay zero and are not part of the picture. An encoder that took the
    // row length for the stride would drift by 3 bytes per row and fail the comparison.
    const size_t stride = row + 3; // padded rows
    p.bytes.resize(stride * h);
    // The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same picture on
    // each platform. The noise touches the low four bits over a smooth slope.
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < h; ++y)
        for (size_t i = 0; i < row; ++i)
            p.bytes[y * stride + i] = uint8_t((y * 7 + i * 3) ^ (rng() & 0x0F));
    p.source.width = w;
    p.source.height = h;
    p.source.pixelFormat = format;
    p.source.top = p.bytes.data();
    p.source.stride = ptrdiff_t(stride);
    return p;
}

// The source's pixels as ARGB, as a reader should give them back.
std::vector<uint32_t> SourceArgb(const EncodeSource &s)
{
    std::vector<uint32_t> out;
    for (uint32_t y = 0; y < s.height; ++y)
    {
        const uint8_t *r = s.top + ptrdiff_t(y) * s.stride;
        for (uint32_t x = 0; x < s.width; ++x)
        {
            uint32_t v = 0;
            switch (s.pixelFormat)
            {
            case PixelFormat::RGB24:
            case PixelFormat::ARGB32:
            {
                const size_t n = s.pixelFormat == PixelFormat::RGB24 ? 3 : 4;
                const uint8_t *p = r + n * x;
                // The default order is blue, green, red, so bytes 10 20 30 (hex) read as
                // 0xFF302010; with rgbOrder they read as 0xFF102030. Green is in the middle either
                // way.
                const uint32_t red = s.rgbOrder ? p[0] : p[2], blue = s.rgbOrder ? p[2] : p[0];
                v = (n == 4 ? uint32_t(p[3]) << 24 : 0xFF000000u) | red << 16 | uint32_t(p[1]) << 8 | blue;
                break;
            }
            default:
            {
                // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 7 -
                // 2 = 5.
                const unsigned index =
                    s.pixelFormat == PixelFormat::Indexed1 ? (r[x / 8] >> (7 - x % 8)) & 1 : r[x];
                // An index without a palette entry counts as opaque black, and the encoder's
                // output is held to the same rule.
                v = index < s.palette.size() ? s.palette[index] : 0xFF000000u;
            }
            }
            out.push_back(v);
        }
    }
    return out;
}

// Failure gives an empty vector, which cannot equal the pixels of a non-empty source, so callers
// need no separate check. info is copied out because the bitmap is gone on return, and it is
// filled even when the decode then fails.
std::vector<uint32_t> DecodeArgb(const std::vector<uint8_t> &file, FrameInfo *info = nullptr)
{
    auto bitmap = Bitmap::FromMemory(file.data(), file.size(), nullptr);
    if (!bitmap)
        return {};
    if (info)
        *info = bitmap->GetFrameInfo();
    const FrameInfo &fi = bitmap->GetFrameInfo();
    std::vector<uint32_t> px(size_t(fi.width) * fi.height);
    if (bitmap->Decode(Layout::ARGB32, reinterpret_cast<uint8_t *>(px.data()), ptrdiff_t(fi.width) * 4) != Status::Ok)
        return {};
    return px;
}

} // namespace

TEST(CodecPNG, EveryEncoderPathReadsBackUnchanged)
{
    std::vector<uint32_t> colours, greys(256);
    // Every fifth entry has its own index as alpha (0, 5, 10 up to 195) and the rest are opaque,
    // so the palette needs stored transparency. The unsigned product wraps, and its top 24 bits
    // become the colour.
    for (int k = 0; k < 200; ++k)
        colours.push_back(uint32_t(k % 5 == 0 ? k : 255) << 24 | uint32_t(k * 2654435761u) >> 8);
    for (uint32_t k = 0; k < 256; ++k)
        greys[k] = 0xFF000000u | k * 0x010101u;
    struct Case
    {
        const char *name;
        PixelFormat format;
        std::vector<uint32_t> palette;
        bool grayFlag;
        bool rgbOrder;
        PixelFormat readAs;
        bool readGray;
    };
    // The black and white row sets no grey flag but must still read back as grey, so that fact has
    // to come from the palette's colours. The last row puts a half-transparent entry in a 1-bit
    // palette.
    const Case cases[] = {
        {"bgr", PixelFormat::RGB24, {}, false, false, PixelFormat::RGB24, false},
        {"bgra", PixelFormat::ARGB32, {}, false, false, PixelFormat::ARGB32, false},
        {"rgb", PixelFormat::RGB24, {}, false, true, PixelFormat::RGB24, false},
        {"rgba", PixelFormat::ARGB32, {}, false, true, PixelFormat::ARGB32, false},
        {"palette with alpha", PixelFormat::Indexed8, colours, false, false, PixelFormat::Indexed8, false},
        {"grey palette", PixelFormat::Indexed8, greys, true, false, PixelFormat::Indexed8, true},
        {"black and white", PixelFormat::Indexed1, {0xFF000000u, 0xFFFFFFFFu}, false, false, PixelFormat::Indexed1, true},
        {"two colours", PixelFormat::Indexed1, {0xFF102030u, 0x80FFEEDDu}, false, false, PixelFormat::Indexed1, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Width 13 leaves three unused bits at the end of a 1-bit row, while 64 fills whole bytes.
        for (uint32_t w : {1u, 13u, 64u})
        {
            Picture p = MakePicture(c.format, w, 9, w);
            p.source.palette = c.palette;
            p.source.grayPalette = c.grayFlag;
            p.source.rgbOrder = c.rgbOrder;
            std::vector<uint8_t> file;
            ASSERT_EQ(Encode("image/png", p.source, EncodeOptions(), file), Status::Ok);
            FrameInfo info;
            // Exact equality covers the colour of fully transparent pixels too, so neither side
            // may clear or premultiply it.
            EXPECT_EQ(DecodeArgb(file, &info), SourceArgb(p.source));
            EXPECT_EQ(info.pixelFormat, c.readAs);
            EXPECT_EQ(info.grayColorSpace, c.readGray);
            if (c.format == PixelFormat::Indexed8 && !c.grayFlag)
            {
                // At width 64 some indices exceed the 200 given entries, so the file may carry a
                // longer palette. Just the first 200 entries have to match.
                ASSERT_GE(info.palette.size(), 200u);
                EXPECT_EQ(std::vector<uint32_t>(info.palette.begin(), info.palette.begin() + 200), c.palette);
            }
#if defined(ZYN_HAVE_STB)
            // The file is sound for another reader too.
            int sw = 0, sh = 0, sc = 0;
            stbi_uc *ref = stbi_load_from_memory(file.data(), int(file.size()), &sw, &sh, &sc, 4);
            ASSERT_TRUE(ref);
            const std::vector<uint32_t> want = SourceArgb(p.source);
            for (size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(Argb(ref + 4 * i), want[i]);
            stbi_image_free(ref);
#endif
        }
    }
}

TEST(CodecPNG, ResolutionRoundTripsAndIndicesPastThePaletteStayBlack)
{
    Picture p = MakePicture(PixelFormat::Indexed8, 16, 4, 3);
    // Indices 2 and up have no entry here, and SourceArgb expects opaque black for them.
    p.source.palette = {0xFF112233u, 0xFF445566u}; // most indices are past it
    p.source.dpiX = 300;
    p.source.dpiY = 300;
    std::vector<uint8_t> file;
    ASSERT_EQ(Encode("image/png", p.source, EncodeOptions(), file), Status::Ok);
    FrameInfo info;
    EXPECT_EQ(DecodeArgb(file, &info), SourceArgb(p.source));
    // 300 dpi is 11811.02 pixels per metre, but the file holds a whole number; 11811 reads back as
    // 299.9994.
    EXPECT_NEAR(info.dpiX, 300.0, 0.01);
    EXPECT_NEAR(info.dpiY, 300.0, 0.01);

    Picture q = MakePicture(PixelFormat::RGB24, 5, 5, 1);
    // file still holds the first picture and info its 300 dpi. Encode has to replace the old
    // bytes: if it appended, the first picture would be read again and the zero below would fail.
    ASSERT_EQ(Encode("image/png", q.source, EncodeOptions(), file), Status::Ok);
    DecodeArgb(file, &info);
    EXPECT_EQ(info.dpiX, 0.0);
}

TEST(CodecPNG, PhotoSizedPictureRoundTrips)
{
    // Large enough for several image data chunks and every filter type.
    const uint32_t w = 1500, h = 700;
    Picture p = MakePicture(PixelFormat::ARGB32, w, h, 9);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            // The first three channels are overwritten with slopes, but alpha keeps the noisy
            // values from MakePicture. Blue also keeps three bits of noise.
            uint8_t *px = p.bytes.data() + y * p.source.stride + 4 * x;
            px[0] = uint8_t(x + (px[0] & 7));
            px[1] = uint8_t(y);
            // The product is at most 1499 x 699, well within 32 bits, and wraps at 256 after the
            // shift: x = 640, y = 100 gives 1000, stored as 232.
            px[2] = uint8_t((x * y) >> 6);
        }
    std::vector<uint8_t> file;
    ASSERT_EQ(Encode("image/png", p.source, EncodeOptions(), file), Status::Ok);
    EXPECT_EQ(DecodeArgb(file), SourceArgb(p.source));
}
