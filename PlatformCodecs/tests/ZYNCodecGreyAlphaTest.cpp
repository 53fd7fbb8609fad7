// Grey pictures with alpha through every encoder, colour maps of the TIFF
// writer, and the quantiser that every indexed writer shares.  Files are
// read back by readers that share no code with the encoders: libpng,
// libtiff and Pillow.
#include "PillowReference.h"
#include "ZYNCodecInternal.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace zyncodec;

namespace
{
namespace fs = std::filesystem;

// A grey-with-alpha picture with a padded stride: grey and alpha both run
// over their whole range, alpha from 0 to 255.
struct GreyAlpha
{
    uint32_t w, h;
    std::vector<uint8_t> bytes;
    EncodeSource source;
    GreyAlpha(uint32_t width, uint32_t height) : w(width), h(height)
    {
        // Three spare bytes a row make the stride differ from the packed width: for w = 19 it is
        // 41 against 38. Code that walks the picture as packed rows would pick up the 0xEE filler
        // and fail the comparisons.
        const size_t stride = 2 * w + 3;
        bytes.assign(stride * h, 0xEE);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                uint8_t *p = &bytes[y * stride + 2 * x];
                const uint32_t i = y * w + x;
                // Wraps modulo 256: pixel 7 gives 259, stored as 3. As 37 is odd, no level repeats
                // within 256 pixels, so a swapped or shifted pixel shows up.
                p[0] = uint8_t(i * 37);
                // Rises in reading order and reaches exactly 255 at the last pixel. In a 4 x 4
                // picture the step is 17, so pixel 7 has 119 and pixel 8 has 136, on either side
                // of the threshold of 128.
                p[1] = uint8_t(i * 255 / (w * h - 1));
            }
        source.width = w;
        source.height = h;
        source.pixelFormat = PixelFormat::GrayAlpha16;
        // Borrowed from `bytes`, which must not be resized afterwards. A copy of the struct would
        // still point into the original's buffer, so the tests use each object in place.
        source.top = bytes.data();
        source.stride = ptrdiff_t(stride);
    }
    // Points at the pair for one pixel, grey first and alpha second. The rest of the row follows
    // without a gap, which lets a whole row be compared at once.
    const uint8_t *At(uint32_t x, uint32_t y) const { return &bytes[y * size_t(source.stride) + 2 * x]; }
};

// The process id keeps test processes running side by side apart. Within one process the same name
// gives the same path, so the loops below remove each file before writing the next.
std::string Scratch(const std::string &name)
{
    return (fs::temp_directory_path() / ("zyn-grey-alpha-" + std::to_string(::getpid()) + "-" + name)).string();
}

// A file that cannot be opened for writing is not reported here. The path is returned all the
// same, and the caller's check on its reader fails instead.
std::string Save(const std::vector<uint8_t> &bytes, const std::string &name)
{
    const std::string path = Scratch(name);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f)
    {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

// libpng's reading: colour type and the rows as stored.
bool LibpngRows(const std::vector<uint8_t> &file, int &colorType, std::vector<uint8_t> &rows)
{
    struct Src
    {
        const std::vector<uint8_t> *bytes;
        size_t pos;
    } src{&file, 0};
    // The error handler must not return to libpng, so it jumps back to the setjmp below. Warnings
    // are swallowed and do not fail the reading.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                             [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
                                             [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    // Entered on the direct return of setjmp. After a libpng error control comes back here with a
    // non-zero value, skips the block and reaches the clean-up with `ok` still false.
    if (!setjmp(png_jmpbuf(png)))
    {
        png_set_read_fn(png, &src, [](png_structp p, png_bytep out, size_t n) {
            Src *s = static_cast<Src *>(png_get_io_ptr(p));
            // libpng expects exactly n bytes, so a file that ends early becomes an error rather
            // than a read past the vector.
            if (s->pos + n > s->bytes->size())
                png_error(p, "eof");
            std::memcpy(out, s->bytes->data() + s->pos, n);
            s->pos += n;
        });
        png_read_info(png, info);
        colorType = png_get_color_type(png, info);
        // No transformations are requested, so this is the size of a row as the file stores it: 2
        // * 19 = 38 bytes for 8-bit grey with alpha.
        const size_t rowBytes = png_get_rowbytes(png, info);
        const uint32_t h = png_get_image_height(png, info);
        rows.assign(rowBytes * h, 0);
        for (uint32_t y = 0; y < h; ++y)
            png_read_row(png, rows.data() + y * rowBytes, nullptr);
        ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}
} // namespace

TEST(GreyAlphaEncoders, PNGStoresColourTypeFour)
{
    GreyAlpha g(19, 7);
    std::vector<uint8_t> out;
    ASSERT_EQ(Encode("image/png", g.source, EncodeOptions(), out), Status::Ok);
    int colorType = -1;
    std::vector<uint8_t> rows;
    ASSERT_TRUE(LibpngRows(out, colorType, rows));
    EXPECT_EQ(colorType, PNG_COLOR_TYPE_GRAY_ALPHA);
    // The rows from libpng are packed while the source has a stride of 41, hence the comparison
    // row by row instead of over the whole buffer.
    ASSERT_EQ(rows.size(), size_t(19) * 7 * 2);
    for (uint32_t y = 0; y < 7; ++y)
        EXPECT_EQ(0, std::memcmp(&rows[y * 38], g.At(0, y), 38)) << y;
}

TEST(GreyAlphaEncoders, TIFFStoresAnUnassociatedAlphaSampleOrWhatTheDepthAsks)
{
    GreyAlpha g(11, 5);
    // Depths 0 and 16 keep grey and alpha, 8 keeps grey alone, 32 spreads the grey over R, G and B
    // and adds alpha, and 24 does the same without alpha.
    const struct
    {
        int depth;
        uint16_t spp, photometric;
    } cases[] = {{0, 2, PHOTOMETRIC_MINISBLACK}, {16, 2, PHOTOMETRIC_MINISBLACK}, {8, 1, PHOTOMETRIC_MINISBLACK},
                 {32, 4, PHOTOMETRIC_RGB},       {24, 3, PHOTOMETRIC_RGB}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.depth);
        EncodeOptions options;
        options.tiffColorDepth = c.depth;
        std::vector<uint8_t> out;
        ASSERT_EQ(Encode("image/tiff", g.source, options, out), Status::Ok);
        const std::string path = Save(out, "ga.tif");
        TIFF *tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint16_t spp = 0, photometric = 0, count = 0, *types = nullptr;
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        EXPECT_EQ(spp, c.spp);
        EXPECT_EQ(photometric, c.photometric);
        const bool alpha = spp == 2 || spp == 4;
        if (alpha)
        {
            // The array belongs to libtiff and is valid until TIFFClose, so it is read before the
            // handle goes.
            ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types));
            ASSERT_EQ(count, 1);
            EXPECT_EQ(types[0], EXTRASAMPLE_UNASSALPHA);
        }
        std::vector<uint8_t> row(TIFFScanlineSize(tif));
        for (uint32_t y = 0; y < 5; ++y)
        {
            ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1);
            for (uint32_t x = 0; x < 11; ++x)
            {
                const uint8_t *s = g.At(x, y), *d = &row[x * spp];
                // Runs over the colour samples and leaves out a trailing alpha: k is 0 for two
                // samples, 0 to 2 for both three and four. Each must equal the source grey
                // exactly, which also shows that the alpha was not multiplied in.
                for (uint16_t k = 0; k + (alpha ? 1 : 0) < spp; ++k)
                    ASSERT_EQ(d[k], s[0]) << x << "," << y;
                if (alpha)
                    ASSERT_EQ(d[spp - 1], s[1]) << x << "," << y;
            }
        }
        TIFFClose(tif);
        std::remove(path.c_str());
    }
}

// What Pillow reads of the other encoders: BMP keeps the alpha (as 32-bit
// colour), GIF keeps it as transparency, JPEG and InterLeave BitMap drop it.
TEST(GreyAlphaEncoders, EveryOtherEncoderTakesGreyWithAlpha)
{
    ZYN_REQUIRE_PILLOW();
    GreyAlpha g(13, 9);
    for (const char *mime : {"image/bmp", "image/gif", "image/jpeg"})
    {
        SCOPED_TRACE(mime);
        EncodeOptions options;
        // Keeps the JPEG loss small enough for the tolerance of 8 levels used below.
        options.jpegQuality = 100;
        std::vector<uint8_t> out;
        ASSERT_EQ(Encode(mime, g.source, options, out), Status::Ok);
        // Skips the six characters of "image/", so "image/bmp" is saved as "ga.bmp".
        const std::string path = Save(out, std::string("ga.") + (mime + 6));
        const pillow::Picture p = pillow::Read(path);
        // Removed before the assertions, since a failing ASSERT leaves the test at once and would
        // leave the file behind.
        std::remove(path.c_str());
        ASSERT_TRUE(p.ok);
        ASSERT_EQ(p.width, 13);
        ASSERT_EQ(p.height, 9);
        for (uint32_t y = 0; y < 9; ++y)
            for (uint32_t x = 0; x < 13; ++x)
            {
                const uint8_t *s = g.At(x, y), *d = &p.rgba[(y * 13 + x) * 4];
                if (std::string(mime) == "image/bmp")
                {
                    EXPECT_EQ(p.mode, "RGBA");
                    const uint8_t want[4] = {s[0], s[0], s[0], s[1]};
                    ASSERT_EQ(0, std::memcmp(d, want, 4)) << x << "," << y;
                }
                else if (std::string(mime) == "image/gif")
                {
                    // GIF transparency is all or nothing, with the cut at 128. Here pixel 58 has
                    // alpha 58 * 255 / 116 = 127 and turns transparent, while pixel 59 has 129 and
                    // stays opaque.
                    ASSERT_EQ(d[3], s[1] < 128 ? 0 : 255) << x << "," << y;
                    // The colour behind a transparent pixel is not kept, so it is not compared.
                    // The 58 opaque greys fit a GIF table, so they must come back exactly.
                    if (s[1] >= 128)
                        ASSERT_EQ(d[0], s[0]) << x << "," << y;
                }
                else
                {
                    EXPECT_EQ(p.mode, "L");
                    ASSERT_NEAR(d[0], s[0], 8) << x << "," << y;
                    ASSERT_EQ(d[3], 255);
                }
            }
    }
}

TEST(TIFFColourMaps, EightBitsOfAColourPictureAreAColourMap)
{
    // 150 colours in 24 bits, and the same with alpha (which a colour map
    // cannot hold): every pixel keeps its colour exactly.
    const uint32_t w = 30, h = 20;
    std::vector<uint8_t> rgb(w * h * 3), argb(w * h * 4);
    for (uint32_t i = 0; i < w * h; ++i)
    {
        // 13 and 150 share no factor, so the 600 pixels go through all 150 values of k four times.
        // Red is k itself, which keeps the colours distinct even where green wraps: k = 100 gives
        // 300, stored as 44.
        const uint32_t k = (i * 13) % 150;
        const uint8_t c[3] = {uint8_t(k), uint8_t(k * 3), uint8_t(200 - k)};
        std::memcpy(&rgb[3 * i], c, 3);
        // The same colour as B, G, R, with an alpha that changes from pixel to pixel. If alpha
        // counted as part of the colour, there would be more than 256 different entries.
        argb[4 * i] = c[2], argb[4 * i + 1] = c[1], argb[4 * i + 2] = c[0], argb[4 * i + 3] = uint8_t(i);
    }
    for (bool alpha : {false, true})
    {
        SCOPED_TRACE(alpha);
        EncodeSource s;
        s.width = w;
        s.height = h;
        s.pixelFormat = alpha ? PixelFormat::ARGB32 : PixelFormat::RGB24;
        s.rgbOrder = !alpha; // the 24-bit picture as R, G, B; the 32-bit one as B, G, R, A
        s.top = alpha ? argb.data() : rgb.data();
        s.stride = ptrdiff_t(w * (alpha ? 4 : 3));
        EncodeOptions options;
        options.tiffColorDepth = 8;
        options.tiffCompression = TiffCompression::PackBits;
        std::vector<uint8_t> out;
        ASSERT_EQ(Encode("image/tiff", s, options, out), Status::Ok);
        const std::string path = Save(out, "map.tif");
        TIFF *tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint16_t photometric = 0, *r = nullptr, *g = nullptr, *b = nullptr;
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        EXPECT_EQ(photometric, PHOTOMETRIC_PALETTE);
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b));
        std::vector<uint8_t> row(TIFFScanlineSize(tif));
        // One byte a pixel: the row holds indices into the colour map, not samples.
        ASSERT_EQ(row.size(), w);
        for (uint32_t y = 0; y < h; ++y)
        {
            ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1);
            for (uint32_t x = 0; x < w; ++x)
            {
                // Both passes compare with the RGB table, so the alpha of the second picture must
                // leave its colours untouched.
                const uint8_t *c = &rgb[(y * w + x) * 3];
                // TIFF colour maps hold 16-bit levels. Multiplying by 257 repeats the byte, so 200
                // (0xC8) becomes 51400 (0xC8C8) and 255 becomes 65535.
                ASSERT_EQ(r[row[x]], c[0] * 257) << x << "," << y;
                ASSERT_EQ(g[row[x]], c[1] * 257) << x << "," << y;
                ASSERT_EQ(b[row[x]], c[2] * 257) << x << "," << y;
            }
        }
        TIFFClose(tif);
        std::remove(path.c_str());
    }
}

TEST(Quantiser, ExactTablesTransparencyAndReduction)
{
    // Four colours, one pixel in two transparent.
    const uint32_t w = 8, h = 2;
    std::vector<uint8_t> argb(w * h * 4);
    for (uint32_t i = 0; i < w * h; ++i)
    {
        // Blue takes 0, 10, 20, 30 in turn. The odd pixels are the opaque ones, so only blue 10
        // and 30 survive when transparency is kept.
        argb[4 * i] = uint8_t(10 * (i % 4)), argb[4 * i + 1] = 20, argb[4 * i + 2] = 30;
        argb[4 * i + 3] = i % 2 ? 255 : 0;
    }
    EncodeSource s;
    s.width = w;
    s.height = h;
    s.pixelFormat = PixelFormat::ARGB32;
    s.top = argb.data();
    s.stride = ptrdiff_t(w * 4);

    IndexedPicture picture;
    QuantiseOptions keep;
    keep.transparency = true;
    ASSERT_EQ(Quantise(s, keep, picture), Status::Ok);
    EXPECT_TRUE(picture.exact);
    // The opaque colours in the order the rows use them, then the
    // transparent entry.
    ASSERT_EQ(picture.palette.size(), 3u);
    // Entries read as alpha, red, green, blue from the top byte down: 0xFF1E140A is opaque with
    // red 30, green 20, blue 10.
    EXPECT_EQ(picture.palette[0], 0xFF1E140Au);
    EXPECT_EQ(picture.palette[1], 0xFF1E141Eu);
    EXPECT_EQ(picture.transparent, 2);
    // The alpha alone is checked; the colour of the transparent entry is left open.
    EXPECT_EQ(picture.palette[2] >> 24, 0u);
    // Each group of four pixels must give the indices 2, 0, 2, 1.
    for (uint32_t i = 0; i < w * h; ++i)
        EXPECT_EQ(picture.indices[i], i % 2 ? (i % 4 == 1 ? 0 : 1) : 2) << i;

    // Without transparency alpha is ignored: four opaque colours.
    ASSERT_EQ(Quantise(s, QuantiseOptions(), picture), Status::Ok);
    EXPECT_EQ(picture.palette.size(), 4u);
    // -1 stands for a table without a transparent entry.
    EXPECT_EQ(picture.transparent, -1);

    // Too many colours for the table: reduced, or refused without reduction.
    QuantiseOptions two;
    two.maxColours = 2;
    ASSERT_EQ(Quantise(s, two, picture), Status::Ok);
    EXPECT_FALSE(picture.exact);
    EXPECT_LE(picture.palette.size(), 2u);
    EXPECT_EQ(picture.indices.size(), size_t(w) * h);
    // Without reduction a picture with too many colours is not an error: the status is Ok and the
    // empty indices carry the refusal. A caller has to look at them or at `exact` before using the
    // picture.
    two.reduce = false;
    ASSERT_EQ(Quantise(s, two, picture), Status::Ok);
    EXPECT_FALSE(picture.exact);
    EXPECT_TRUE(picture.indices.empty());

    // Grey with alpha counts as grey colours.
    GreyAlpha g(4, 4);
    ASSERT_EQ(Quantise(g.source, keep, picture), Status::Ok);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
        {
            // Pixels 0 to 7 fall below the threshold. Pixel 8 has grey 8 * 37 - 256 = 40, so its
            // entry must be 0xFF282828.
            const uint8_t *p = g.At(x, y);
            const uint32_t entry = picture.palette[picture.indices[y * 4 + x]];
            if (p[1] < 128)
                EXPECT_EQ(int(picture.indices[y * 4 + x]), picture.transparent);
            else
                EXPECT_EQ(entry, 0xFF000000u | p[0] * 0x010101u);
        }

    // Sizes outside 2 to 256 and sources the encoders would refuse.
    QuantiseOptions bad;
    bad.maxColours = 257;
    EXPECT_EQ(Quantise(s, bad, picture), Status::InvalidArgument);
    bad.maxColours = 1;
    EXPECT_EQ(Quantise(s, bad, picture), Status::InvalidArgument);
    // Copies of the good source with one field spoiled, so the refusal can come from that field
    // alone.
    EncodeSource none = s;
    none.top = nullptr;
    EXPECT_EQ(Quantise(none, QuantiseOptions(), picture), Status::InvalidArgument);
    EncodeSource narrow = s;
    // A row of eight 32-bit pixels takes 32 bytes, so a stride of 3 would make the rows overlap.
    narrow.stride = 3;
    EXPECT_EQ(Quantise(narrow, QuantiseOptions(), picture), Status::InvalidArgument);
}
