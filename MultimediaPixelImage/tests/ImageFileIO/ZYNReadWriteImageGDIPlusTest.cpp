// The codec bridge: target formats from pixel formats and palettes, row
// order, resolutions, the extension check, pages, the encoder choice and its
// parameters (TIFF tags and JPEG quantisation read back from the files),
// path and memory writes, round trips for every file kind, the outside
// sample files against stb_image, and the activation report.
#include "ZYNDIBBridge.h"
#include "ZYNErrors.h"
#include "ZYNFormatPlugins.h"
#include "ZYNPixelImage.h"
#include "ZYNReadWriteImageGDIPlus.h"
#include "SharedTestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if __has_include(<tiffio.h>)
#include <tiffio.h>
#define BRIDGE_TEST_HAVE_TIFF 1
#endif

#if __has_include(<stb/stb_image.h>)
// Compiled into this file only (static), so that a program linking the
// packaged stb implementation as well sees no duplicate symbols.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#define BRIDGE_TEST_HAVE_STB 1
#endif

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace
{
// ---------------------------------------------------------------------------
// Files made by hand

void Put16LE(Bytes &b, uint32_t v)
{
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
void Put32LE(Bytes &b, uint32_t v)
{
    Put16LE(b, v & 0xFFFF);
    Put16LE(b, v >> 16);
}
void Put32BE(Bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back((v >> s) & 0xFF);
}

// A BMP with a BITMAPINFOHEADER; `rows` are given from the top of the
// picture, already in the file's pixel layout (unpadded).  The palette is
// 0xAARRGGBB (alpha ignored by the format).
Bytes MakeBMP(int width, int height, int bits, const std::vector<Bytes> &rowsFromTop,
              const std::vector<uint32_t> &palette = {}, int32_t pixelsPerMetre = 0)
{
    const size_t rowBytes = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
    const uint32_t paletteBytes = static_cast<uint32_t>(palette.size() * 4);
    const uint32_t offset = 14 + 40 + paletteBytes;
    Bytes b = {'B', 'M'};
    Put32LE(b, static_cast<uint32_t>(offset + rowBytes * height));
    Put32LE(b, 0);
    Put32LE(b, offset);
    Put32LE(b, 40);
    Put32LE(b, static_cast<uint32_t>(width));
    Put32LE(b, static_cast<uint32_t>(height));
    Put16LE(b, 1);
    Put16LE(b, static_cast<uint32_t>(bits));
    Put32LE(b, 0);
    Put32LE(b, static_cast<uint32_t>(rowBytes * height));
    Put32LE(b, static_cast<uint32_t>(pixelsPerMetre));
    Put32LE(b, static_cast<uint32_t>(pixelsPerMetre));
    Put32LE(b, static_cast<uint32_t>(palette.size()));
    Put32LE(b, 0);
    for (uint32_t c : palette) {
        b.push_back(c & 0xFF);
        b.push_back((c >> 8) & 0xFF);
        b.push_back((c >> 16) & 0xFF);
        b.push_back(0);
    }
    for (int y = height - 1; y >= 0; --y) {
        Bytes row = rowsFromTop[static_cast<size_t>(y)];
        row.resize(rowBytes, 0);
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

uint32_t Crc32(const unsigned char *p, size_t n, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutChunk(Bytes &png, const char *type, const Bytes &data)
{
    Put32BE(png, static_cast<uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    Put32BE(png, Crc32(typed.data(), typed.size()));
}

// A PNG whose image data is zlib with stored blocks, so no compressor is
// needed.  `rowsFromTop` are raw scanlines without the filter byte.
struct PngRecipe
{
    int width = 1, height = 1, depth = 8, colourType = 2;
    std::vector<Bytes> rowsFromTop;
    std::vector<uint32_t> palette; // 0xAARRGGBB: PLTE and, where alpha < 255, tRNS
    uint32_t pixelsPerMetre = 0;
};

Bytes MakePNG(const PngRecipe &s)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    Put32BE(ihdr, static_cast<uint32_t>(s.width));
    Put32BE(ihdr, static_cast<uint32_t>(s.height));
    ihdr.push_back(static_cast<unsigned char>(s.depth));
    ihdr.push_back(static_cast<unsigned char>(s.colourType));
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(0);
    PutChunk(png, "IHDR", ihdr);
    if (s.pixelsPerMetre) {
        Bytes phys;
        Put32BE(phys, s.pixelsPerMetre);
        Put32BE(phys, s.pixelsPerMetre);
        phys.push_back(1);
        PutChunk(png, "pHYs", phys);
    }
    if (!s.palette.empty()) {
        Bytes plte, trns;
        bool anyAlpha = false;
        for (uint32_t c : s.palette) {
            plte.push_back((c >> 16) & 0xFF);
            plte.push_back((c >> 8) & 0xFF);
            plte.push_back(c & 0xFF);
            trns.push_back(c >> 24);
            anyAlpha = anyAlpha || (c >> 24) != 255;
        }
        PutChunk(png, "PLTE", plte);
        if (anyAlpha) PutChunk(png, "tRNS", trns);
    }
    Bytes raw;
    for (const Bytes &row : s.rowsFromTop) {
        raw.push_back(0);
        raw.insert(raw.end(), row.begin(), row.end());
    }
    Bytes z = {0x78, 0x01};
    size_t pos = 0;
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        z.push_back(pos + n == raw.size() ? 1 : 0);
        Put16LE(z, static_cast<uint32_t>(n));
        Put16LE(z, static_cast<uint32_t>(~n & 0xFFFF));
        z.insert(z.end(), raw.begin() + static_cast<long>(pos), raw.begin() + static_cast<long>(pos + n));
        pos += n;
    } while (pos < raw.size());
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    Put32BE(z, (b << 16) | a);
    PutChunk(png, "IDAT", z);
    PutChunk(png, "IEND", {});
    return png;
}

// ---------------------------------------------------------------------------
// Scratch files

class ScratchFolder
{
public:
    ScratchFolder()
    {
        char name[] = "/tmp/zyn-gdiplus-XXXXXX";
        if (mkdtemp(name)) _path = name;
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        if (!_path.empty()) fs::remove_all(_path, ec);
    }
    std::string File(const std::string &name) const { return _path + "/" + name; }
    bool Ok() const { return !_path.empty(); }

private:
    std::string _path;
};

bool WriteFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// Images

struct ImageRef
{
    ZYNPixelImage *image = nullptr;
    ~ImageRef()
    {
        if (image) image->Release();
    }
    ZYNPixelImage *operator->() const { return image; }
};

HRESULT ReadMem(const Bytes &bytes, ImageRef &out, int frame = 0)
{
    return ZYNReadImageMemGDIPlus(bytes.data(), static_cast<int>(bytes.size()), out.image, frame);
}

// The image's pixels in buffer order (row 0 = bottom): the bytes of base
// formats; for BILEVEL one byte per pixel, 255 white and 0 black.
Bytes PixelsOf(ZYNPixelImage *image)
{
    int w = 0, h = 0;
    image->GetSize(w, h);
    if (image->GetFormat() == BILEVEL) {
        const int stride = ((w + 7) / 8 + 3) / 4 * 4;
        Bytes dib(static_cast<size_t>(stride) * h);
        GetDIBPixelsFromPixelImage(image, dib.data(), w, h, stride, 0);
        Bytes out;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out.push_back((dib[static_cast<size_t>(y) * stride + x / 8] >> (7 - x % 8)) & 1 ? 255 : 0);
        return out;
    }
    const unsigned char *p = image->GetPixelsToRead();
    const size_t n = static_cast<size_t>(w) * h * image->GetBytesPerPixel();
    return p ? Bytes(p, p + n) : Bytes();
}

// A picture whose pixels differ across rows, columns and channels.
ZYNPixelImage *MakeImage(ZYNPixelImageFormat format, int w, int h)
{
    if (format == BILEVEL) {
        // Packed rows, a set bit black, coded by the image itself.
        const size_t rowBytes = (static_cast<size_t>(w) + 7) / 8;
        unsigned char *bits = new unsigned char[rowBytes * h]();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if ((x / 3 + y) % 3 == 0) bits[y * rowBytes + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        return new ZYNPixelImage(w, h, BILEVEL, bits, DEALLOCATE_WITH_DELETE);
    }
    ZYNPixelImage *image = new ZYNPixelImage(w, h, format);
    unsigned char *p = image->GetPixelsToModify();
    const int bpp = image->GetBytesPerPixel();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < bpp; ++c)
                p[(static_cast<size_t>(y) * w + x) * bpp + c] =
                    static_cast<unsigned char>(c == 3 ? (x % 5 == 0 ? 0 : 255 - 9 * x) : 10 + 7 * x + 29 * y + 61 * c);
    return image;
}

// A smooth picture for the lossy encoders.
ZYNPixelImage *MakeSmoothImage(ZYNPixelImageFormat format, int w, int h)
{
    ZYNPixelImage *image = new ZYNPixelImage(w, h, format);
    unsigned char *p = image->GetPixelsToModify();
    const int bpp = image->GetBytesPerPixel();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < bpp; ++c)
                p[(static_cast<size_t>(y) * w + x) * bpp + c] =
                    static_cast<unsigned char>(c == 3 ? 255 : (x * 255 / w + c * y * 255 / h) / (1 + c) % 256);
    return image;
}

double MeanAbsDifference(const Bytes &a, const Bytes &b)
{
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / static_cast<double>(a.size());
}

struct Block
{
    unsigned char *data = nullptr;
    int size = 0;
    ~Block() { delete[] data; }
    Bytes ToBytes() const { return data ? Bytes(data, data + size) : Bytes(); }
};

HRESULT WriteMem(const ZYNPixelImage *image, ZYNReadWriteGPIPlusFormat type, Block &block, int quality = 75)
{
    return ZYNWriteImageGDIPlus(image, type, nullptr, &block.data, &block.size, quality);
}

class GDIPlusBridge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZYNGDIPlus_RM_SetActivation(ZYNGDIPlusOn_RMOff);
        ZYNResetReports();
    }
    void TearDown() override { ZYNGDIPlus_RM_SetActivation(ZYNGDIPlusOff_RMOn); }
};

// ---------------------------------------------------------------------------
// Reading

TEST_F(GDIPlusBridge, TopRowRedReadsWithRowZeroBlue)
{
    // 24-bit BMP rows are B, G, R.
    const Bytes bmp = MakeBMP(2, 2, 24, {{0, 0, 255, 0, 0, 255}, {255, 0, 0, 255, 0, 0}});
    ImageRef image;
    ASSERT_EQ(ReadMem(bmp, image), S_OK);
    ASSERT_EQ(image->GetFormat(), RGB);
    EXPECT_EQ(PixelsOf(image.image), (Bytes{0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0}));
}

struct PaletteCase
{
    const char *name;
    bool png; // else BMP
    std::vector<uint32_t> palette;
    ZYNPixelImageFormat expected;
};

TEST_F(GDIPlusBridge, PaletteDecidesTheFormat)
{
    const std::vector<uint32_t> grey = {0xFF000000, 0xFF404040, 0xFF808080, 0xFFFFFFFF};
    const std::vector<uint32_t> blackWhite = {0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFFFFFFFF};
    const std::vector<uint32_t> colour = {0xFF000000, 0xFF808080, 0xFF102030, 0xFFFFFFFF};
    const std::vector<uint32_t> translucent = {0xFF000000, 0xFF808080, 0x80FF0000, 0xFFFFFFFF};
    const PaletteCase cases[] = {
        {"grey BMP", false, grey, L},
        {"black and white BMP", false, blackWhite, BILEVEL},
        {"colour BMP", false, colour, RGB},
        {"grey palette PNG", true, grey, L},
        {"black and white PNG", true, blackWhite, BILEVEL},
        {"semi-transparent PNG", true, translucent, RGBA},
        // Transparency is kept even when a colour entry comes first.
        {"colour then transparent PNG", true, {0xFF102030, 0xFF405060, 0xFFFFFFFF, 0x00FFFFFF}, RGBA},
        {"grey then transparent BMP-like PNG", true, {0xFF404040, 0xFF000000, 0xFFFFFFFF, 0x00000000}, RGBA},
    };
    // Four pixels across the top row (indices 0..3), the bottom row reversed.
    const std::vector<Bytes> rows = {{0, 1, 2, 3}, {3, 2, 1, 0}};
    for (const PaletteCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> palette = c.palette;
        const Bytes file = c.png ? MakePNG({4, 2, 8, 3, rows, palette, 0}) : MakeBMP(4, 2, 8, rows, palette);
        ImageRef image;
        const HRESULT hr = ReadMem(file, image);
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(image->GetFormat(), c.expected);
        // The expected pixels: row 0 is the bottom row (3, 2, 1, 0).
        Bytes want;
        for (int row : {1, 0})
            for (unsigned char index : rows[static_cast<size_t>(row)]) {
                const uint32_t e = index < palette.size() ? palette[index] : 0xFF000000u;
                const unsigned r = (e >> 16) & 0xFF, g = (e >> 8) & 0xFF, b = e & 0xFF, a = e >> 24;
                switch (c.expected) {
                case L: want.push_back(static_cast<unsigned char>((r + g + b) / 3)); break;
                case BILEVEL: want.push_back(r + g + b == 0 ? 0 : 255); break;
                case RGB: want.insert(want.end(), {(unsigned char)r, (unsigned char)g, (unsigned char)b}); break;
                default:
                    want.insert(want.end(), {(unsigned char)r, (unsigned char)g, (unsigned char)b, (unsigned char)a});
                    break;
                }
            }
        EXPECT_EQ(PixelsOf(image.image), want);
    }
}

TEST_F(GDIPlusBridge, OneBitRowsAreCodedWhateverThePaletteOrder)
{
    // 10 pixels: the packed bits 1100110011 with index 1 = black in one file
    // and index 1 = white in the other.
    const std::vector<Bytes> rows = {{0xCC, 0xC0}, {0x0F, 0x00}};
    for (bool whiteFirst : {true, false}) {
        SCOPED_TRACE(whiteFirst ? "index 0 white" : "index 0 black");
        const std::vector<uint32_t> palette =
            whiteFirst ? std::vector<uint32_t>{0xFFFFFFFF, 0xFF000000} : std::vector<uint32_t>{0xFF000000, 0xFFFFFFFF};
        const Bytes bmp = MakeBMP(10, 2, 1, rows, palette);
        ImageRef image;
        ASSERT_EQ(ReadMem(bmp, image), S_OK);
        ASSERT_EQ(image->GetFormat(), BILEVEL);
        Bytes want;
        for (int row : {1, 0})
            for (int x = 0; x < 10; ++x) {
                const bool set = (rows[static_cast<size_t>(row)][static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
                const bool black = whiteFirst ? set : !set;
                want.push_back(black ? 0 : 255);
            }
        EXPECT_EQ(PixelsOf(image.image), want);
    }
}

TEST_F(GDIPlusBridge, SixteenBitGreyIsRounded)
{
    // 2304 is 8.96 levels: truncation gave 8.
    const uint16_t values[] = {0, 257, 1000, 2304, 32896, 65534, 65535};
    Bytes row;
    for (uint16_t v : values) {
        row.push_back(v >> 8);
        row.push_back(v & 0xFF);
    }
    const Bytes png = MakePNG({7, 1, 16, 0, {row}, {}, 0});
    ImageRef image;
    ASSERT_EQ(ReadMem(png, image), S_OK);
    ASSERT_EQ(image->GetFormat(), L);
    Bytes want;
    for (uint16_t v : values) want.push_back(static_cast<unsigned char>(std::lround(v * 255.0 / 65535.0)));
    EXPECT_EQ(PixelsOf(image.image), want);
}

TEST_F(GDIPlusBridge, ResolutionBecomesThePixelSize)
{
    const std::vector<Bytes> rows = {{1, 2, 3}};
    struct Case
    {
        const char *name;
        Bytes file;
        float expected;
    } cases[] = {
        // 300 dpi is 11811 pixels a metre.
        {"BMP 300 dpi", MakeBMP(1, 1, 24, rows, {}, 11811), 25.4f / 300.0f},
        {"BMP without resolution", MakeBMP(1, 1, 24, rows, {}, 0), 0.278f},
        {"PNG 300 dpi", MakePNG({1, 1, 8, 2, rows, {}, 11811}), 25.4f / 300.0f},
        {"PNG without pHYs", MakePNG({1, 1, 8, 2, rows, {}, 0}), 0.278f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImageRef image;
        ASSERT_EQ(ReadMem(c.file, image), S_OK);
        EXPECT_NEAR(image->GetXPixelSize(), c.expected, 2e-5);
        EXPECT_NEAR(image->GetYPixelSize(), c.expected, 2e-5);
    }
}

TEST_F(GDIPlusBridge, ExtensionIsCheckedBeforeTheFileIsOpened)
{
    ZYNReadWriteGPIPlusFormat type = GPI_JPEG;
    // Neither file exists: an unknown extension answers without opening.
    EXPECT_EQ(ZYNReadImageTypeGDIPlus(ZYNUnicodeString("/no/such/folder/picture.xyz"), type), S_OK);
    EXPECT_EQ(type, GPI_OTHER);
    type = GPI_JPEG;
    EXPECT_EQ(ZYNReadImageTypeGDIPlus(ZYNUnicodeString("/no/such/folder/noextension"), type), S_OK);
    EXPECT_EQ(type, GPI_OTHER);
    EXPECT_EQ(ZYNReadImageTypeGDIPlus(ZYNUnicodeString("/no/such/folder/picture.png"), type), E_FAIL);

    ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    const Bytes bmp = MakeBMP(2, 2, 24, {{0, 0, 255, 0, 0, 255}, {255, 0, 0, 255, 0, 0}});
    const std::string good = folder.File("two.BMP"), other = folder.File("two.dat"), paged = folder.File("two.bmp.3");
    ASSERT_TRUE(WriteFile(good, bmp) && WriteFile(other, bmp) && WriteFile(paged, bmp));
    ImageRef image;
    EXPECT_EQ(ZYNReadImageGDIPlus(ZYNUnicodeString(other.c_str()), image.image, 0), E_FAIL);
    EXPECT_EQ(image.image, nullptr);
    int pages = -1;
    EXPECT_EQ(ZYNReadImageNumberOfPagesGDIPlus(ZYNUnicodeString(other.c_str()), pages), E_FAIL);
    ASSERT_EQ(ReadMem(bmp, image), S_OK);
    // Case does not matter, and a page number after the extension is skipped.
    EXPECT_EQ(ZYNReadImageGDIPlus(ZYNUnicodeString(good.c_str()), image.image, 0), S_OK);
    EXPECT_EQ(ZYNReadImageGDIPlus(ZYNUnicodeString(paged.c_str()), image.image, 0), S_OK);
    EXPECT_EQ(ZYNReadImageTypeGDIPlus(ZYNUnicodeString(good.c_str()), type), S_OK);
    EXPECT_EQ(type, GPI_BMP);
    EXPECT_EQ(ZYNReadImageNumberOfPagesGDIPlus(ZYNUnicodeString(good.c_str()), pages), S_OK);
    EXPECT_EQ(pages, 1);

    // Paths beyond ASCII reach the file system as UTF-8, both ways.
    std::u16string wide;
    for (char c : folder.File("")) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    wide += u"Bild-\u00e4\u6f22.png";
    const ZYNUnicodeString unicodePath(wide);
    ASSERT_EQ(ZYNWriteImageGDIPlus(image.image, GPI_PNG, &unicodePath, nullptr, nullptr, 75), S_OK);
    EXPECT_TRUE(fs::exists(folder.File("Bild-\xc3\xa4\xe6\xbc\xa2.png")));
    ImageRef back;
    ASSERT_EQ(ZYNReadImageGDIPlus(unicodePath, back.image, 0), S_OK);
    EXPECT_EQ(PixelsOf(back.image), PixelsOf(image.image));
}

TEST_F(GDIPlusBridge, RefusedInputsLeaveNoImage)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string dir = folder.File("folder.png"), empty = folder.File("empty.png"),
                      junk = folder.File("junk.gif"), pipe = folder.File("pipe.bmp");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_TRUE(WriteFile(empty, {}) && WriteFile(junk, Bytes(100, 0x42)));
    for (const std::string &path : {dir, empty, junk, pipe, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        ImageRef image;
        image.image = new ZYNPixelImage(3, 3, RGB); // released by the reader
        EXPECT_EQ(ZYNReadImageGDIPlus(ZYNUnicodeString(path.c_str()), image.image, 0), E_FAIL);
        EXPECT_EQ(image.image, nullptr);
    }
    ImageRef image;
    const Bytes junkBytes(64, 0x42);
    EXPECT_EQ(ZYNReadImageMemGDIPlus(nullptr, 10, image.image, 0), E_FAIL);
    EXPECT_EQ(ZYNReadImageMemGDIPlus(junkBytes.data(), 0, image.image, 0), E_FAIL);
    EXPECT_EQ(ZYNReadImageMemGDIPlus(junkBytes.data(), -5, image.image, 0), E_FAIL);
    EXPECT_EQ(ReadMem(junkBytes, image), E_FAIL);
    EXPECT_EQ(image.image, nullptr);
}

TEST_F(GDIPlusBridge, PixelsThatCannotBeDecodedFailTheRead)
{
    // Sound headers over a deflate stream with a reserved block type: the
    // file opens, its pixels do not decode, and no black picture is passed
    // off as the file's.
    Bytes png = MakePNG({4, 3, 8, 2, {Bytes(12, 7), Bytes(12, 8), Bytes(12, 9)}, {}, 0});
    const std::string all(png.begin(), png.end());
    const size_t idat = all.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    png[idat + 6] = 0x07; // first block header: final, type 3
    const uint32_t length =
        (uint32_t(png[idat - 4]) << 24) | (png[idat - 3] << 16) | (png[idat - 2] << 8) | png[idat - 1];
    const uint32_t crc = Crc32(png.data() + idat, 4 + length);
    for (int k = 0; k < 4; ++k) png[idat + 4 + length + k] = static_cast<unsigned char>(crc >> (24 - 8 * k));
    ZYNGDIPlusImageInfo info;
    ASSERT_EQ(ZYNReadImageInfoMemGDIPlus(png.data(), static_cast<int>(png.size()), info), S_OK);
    EXPECT_EQ(info.target, RGB);
    ImageRef image;
    EXPECT_EQ(ReadMem(png, image), E_FAIL);
    EXPECT_EQ(image.image, nullptr);
}

#ifdef BRIDGE_TEST_HAVE_TIFF
// A TIFF of `pages` RGB pages of 3 x 2, page k filled with grey 40 * k + 10.
Bytes MakeMultiPageTiff(const std::string &path, int pages)
{
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return {};
    for (int k = 0; k < pages; ++k) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 3);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        unsigned char row[9];
        std::memset(row, 40 * k + 10, sizeof row);
        for (int y = 0; y < 2; ++y) TIFFWriteScanline(tif, row, static_cast<uint32_t>(y), 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ReadFile(path);
}

TEST_F(GDIPlusBridge, FrameSelectsAPage)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string path = folder.File("pages.tif");
    const Bytes tiff = MakeMultiPageTiff(path, 3);
    ASSERT_FALSE(tiff.empty());
    int pages = 0;
    EXPECT_EQ(ZYNReadImageNumberOfPagesGDIPlus(ZYNUnicodeString(path.c_str()), pages), S_OK);
    EXPECT_EQ(pages, 3);
    // Frames outside the pages read the first.
    const struct
    {
        int frame, page;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}, {1000, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        ImageRef image;
        ASSERT_EQ(ZYNReadImageGDIPlus(ZYNUnicodeString(path.c_str()), image.image, c.frame), S_OK);
        EXPECT_EQ(PixelsOf(image.image), Bytes(18, static_cast<unsigned char>(40 * c.page + 10)));
        ImageRef fromMemory;
        ASSERT_EQ(ReadMem(tiff, fromMemory, c.frame), S_OK);
        EXPECT_EQ(PixelsOf(fromMemory.image), PixelsOf(image.image));
    }
}

struct TiffTags
{
    int compression = -1;
    int bitsPerPixel = -1;
    float xResolution = 0;
};

TiffTags ReadTiffTags(const std::string &path)
{
    TiffTags t;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return t;
    uint16_t compression = 0, bits = 0, samples = 1;
    float xres = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres)) t.xResolution = xres;
    t.compression = compression;
    t.bitsPerPixel = bits * samples;
    TIFFClose(tif);
    return t;
}

TEST_F(GDIPlusBridge, TiffKindsChooseCompressionAndDepth)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    struct Case
    {
        ZYNReadWriteGPIPlusFormat type;
        ZYNPixelImageFormat format;
        int compression, bits;
    } cases[] = {
        {GPI_TIFF_CCITT4, BILEVEL, COMPRESSION_CCITTFAX4, 1},
        {GPI_TIFF_CCITT3, BILEVEL, COMPRESSION_CCITTFAX3, 1},
        {GPI_TIFF_RLE, BILEVEL, COMPRESSION_CCITTRLE, 1},
        // The CCITT kinds need a bilevel image; anything else is written plain.
        {GPI_TIFF_CCITT4, RGB, COMPRESSION_NONE, 24},
        {GPI_TIFF_CCITT3, L, COMPRESSION_NONE, 8},
        {GPI_TIFF_RLE, RGBA, COMPRESSION_NONE, 32},
        {GPI_TIFF, BILEVEL, COMPRESSION_NONE, 1},
        {GPI_TIFF, L, COMPRESSION_NONE, 8},
        {GPI_TIFF, RGB, COMPRESSION_NONE, 24},
        {GPI_TIFF_LZW, RGBA, COMPRESSION_LZW, 32},
        {GPI_TIFF_LZW, L, COMPRESSION_LZW, 8},
        {GPI_TIFF_LZW, BILEVEL, COMPRESSION_LZW, 1},
    };
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " on format " + std::to_string(c.format));
        ImageRef image;
        image.image = MakeImage(c.format, 21, 5);
        image->SetXPixelSize(25.4f / 300.0f);
        const std::string path = folder.File("out" + std::to_string(n++) + ".tif");
        const ZYNUnicodeString upath(path.c_str());
        ASSERT_EQ(ZYNWriteImageGDIPlus(image.image, c.type, &upath, nullptr, nullptr, 75), S_OK);
        const TiffTags tags = ReadTiffTags(path);
        EXPECT_EQ(tags.compression, c.compression);
        EXPECT_EQ(tags.bitsPerPixel, c.bits);
        EXPECT_FLOAT_EQ(tags.xResolution, 300.0f);
    }
}
#endif

// The first 8-bit quantisation table of a JPEG stream (empty if none).
Bytes FirstQuantTable(const Bytes &jpeg)
{
    for (size_t i = 2; i + 4 < jpeg.size();) {
        if (jpeg[i] != 0xFF) return {};
        const unsigned marker = jpeg[i + 1];
        const size_t length = (size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
        if (marker == 0xDB && i + 5 + 64 <= jpeg.size() && (jpeg[i + 4] >> 4) == 0)
            return Bytes(jpeg.begin() + static_cast<long>(i + 5), jpeg.begin() + static_cast<long>(i + 5 + 64));
        if (marker == 0xDA) return {};
        i += 2 + length;
    }
    return {};
}

TEST_F(GDIPlusBridge, JpegQualityIsPassedOn)
{
    ImageRef image;
    image.image = MakeSmoothImage(RGB, 64, 48);
    Block low, high;
    ASSERT_EQ(WriteMem(image.image, GPI_JPEG, low, 50), S_OK);
    ASSERT_EQ(WriteMem(image.image, GPI_JPEG, high, 95), S_OK);
    const Bytes q50 = FirstQuantTable(low.ToBytes()), q95 = FirstQuantTable(high.ToBytes());
    ASSERT_EQ(q50.size(), 64u);
    ASSERT_EQ(q95.size(), 64u);
    // The standard luminance table scaled by quality: 16 at 50, 2 at 95.
    EXPECT_EQ(q50[0], 16);
    EXPECT_EQ(q95[0], 2);
    EXPECT_LT(low.size, high.size);
    ImageRef back;
    ASSERT_EQ(ZYNReadImageMemGDIPlus(high.data, high.size, back.image, 0), S_OK);
    ASSERT_EQ(back->GetFormat(), RGB);
    EXPECT_LT(MeanAbsDifference(PixelsOf(back.image), PixelsOf(image.image)), 2.0);
}

// ---------------------------------------------------------------------------
// Writing

TEST_F(GDIPlusBridge, PathAndMemoryWriteFillsTheBlockOnlyWhenTheFileWasWritten)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.Ok());
    ImageRef image;
    image.image = MakeImage(RGB, 7, 3);
    const std::string path = folder.File("both.png");
    const ZYNUnicodeString upath(path.c_str());
    Block both;
    ASSERT_EQ(ZYNWriteImageGDIPlus(image.image, GPI_PNG, &upath, &both.data, &both.size, 75), S_OK);
    ASSERT_NE(both.data, nullptr);
    EXPECT_EQ(both.ToBytes(), ReadFile(path));

    const std::string missing = folder.File("no/such/folder/x.png");
    const ZYNUnicodeString umissing(missing.c_str()), ufolder(folder.File("").c_str());
    for (const ZYNUnicodeString *bad : {&umissing, &ufolder}) {
        Block block;
        EXPECT_EQ(ZYNWriteImageGDIPlus(image.image, GPI_PNG, bad, &block.data, &block.size, 75), E_FAIL);
        EXPECT_EQ(block.data, nullptr);
        EXPECT_EQ(block.size, 0);
    }
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(GDIPlusBridge, WriteRefusesWhatItCannotWrite)
{
    ImageRef rgb, la, invalid;
    rgb.image = MakeImage(RGB, 4, 4);
    la.image = new ZYNPixelImage(4, 4, LA);
    invalid.image = new ZYNPixelImage(0, 0, RGB);
    unsigned char *data = nullptr;
    int size = 0;
    EXPECT_EQ(ZYNWriteImageGDIPlus(nullptr, GPI_PNG, nullptr, &data, &size, 75), E_FAIL);
    EXPECT_EQ(ZYNWriteImageGDIPlus(la.image, GPI_PNG, nullptr, &data, &size, 75), E_FAIL);
    EXPECT_EQ(ZYNWriteImageGDIPlus(invalid.image, GPI_PNG, nullptr, &data, &size, 75), E_FAIL);
    EXPECT_EQ(ZYNWriteImageGDIPlus(rgb.image, GPI_OTHER, nullptr, &data, &size, 75), E_FAIL);
    // Neither a path nor a whole memory block.
    EXPECT_EQ(ZYNWriteImageGDIPlus(rgb.image, GPI_PNG, nullptr, nullptr, nullptr, 75), E_FAIL);
    EXPECT_EQ(ZYNWriteImageGDIPlus(rgb.image, GPI_PNG, nullptr, &data, nullptr, 75), E_FAIL);
    EXPECT_EQ(ZYNWriteImageGDIPlus(rgb.image, GPI_PNG, nullptr, nullptr, &size, 75), E_FAIL);
    EXPECT_EQ(data, nullptr);
}

struct RoundTrip
{
    ZYNReadWriteGPIPlusFormat type;
    ZYNPixelImageFormat format;
    ZYNPixelImageFormat expected;
    double maxMeanError; // 0: exact
};

TEST_F(GDIPlusBridge, RoundTripsThroughEveryKind)
{
    const RoundTrip cases[] = {
        {GPI_BMP, L, L, 0},       {GPI_BMP, RGB, RGB, 0},         {GPI_BMP, BILEVEL, BILEVEL, 0},
        {GPI_PNG, L, L, 0},       {GPI_PNG, RGB, RGB, 0},         {GPI_PNG, RGBA, RGBA, 0},
        {GPI_PNG, BILEVEL, BILEVEL, 0},
        {GPI_GIF, L, L, 0},       {GPI_GIF, BILEVEL, BILEVEL, 0},
        {GPI_TIFF, L, L, 0},      {GPI_TIFF, RGB, RGB, 0},        {GPI_TIFF, RGBA, RGBA, 0},
        {GPI_TIFF, BILEVEL, BILEVEL, 0},
        {GPI_TIFF_LZW, L, L, 0},  {GPI_TIFF_LZW, RGB, RGB, 0},    {GPI_TIFF_LZW, RGBA, RGBA, 0},
        {GPI_TIFF_LZW, BILEVEL, BILEVEL, 0},
        {GPI_TIFF_RLE, BILEVEL, BILEVEL, 0}, {GPI_TIFF_CCITT3, BILEVEL, BILEVEL, 0},
        {GPI_TIFF_CCITT4, BILEVEL, BILEVEL, 0}, {GPI_TIFF_CCITT4, RGB, RGB, 0},
        {GPI_JPEG, L, L, 3.0},    {GPI_JPEG, RGB, RGB, 3.0},
    };
    for (const RoundTrip &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " on format " + std::to_string(c.format));
        ImageRef image;
        image.image = c.maxMeanError > 0 ? MakeSmoothImage(c.format, 37, 19) : MakeImage(c.format, 37, 19);
        image->SetXPixelSize(25.4f / 200.0f);
        image->SetYPixelSize(25.4f / 100.0f);
        Block block;
        ASSERT_EQ(WriteMem(image.image, c.type, block, 95), S_OK);
        ImageRef back;
        ASSERT_EQ(ZYNReadImageMemGDIPlus(block.data, block.size, back.image, 0), S_OK);
        int w = 0, h = 0;
        back->GetSize(w, h);
        EXPECT_EQ(w, 37);
        EXPECT_EQ(h, 19);
        ASSERT_EQ(back->GetFormat(), c.expected);
        if (c.maxMeanError == 0)
            EXPECT_EQ(PixelsOf(back.image), PixelsOf(image.image));
        else
            EXPECT_LT(MeanAbsDifference(PixelsOf(back.image), PixelsOf(image.image)), c.maxMeanError);
        if (c.type != GPI_GIF) { // GIF holds no resolution
            EXPECT_NEAR(back->GetXPixelSize(), 25.4f / 200.0f, 1e-4);
            EXPECT_NEAR(back->GetYPixelSize(), 25.4f / 100.0f, 1e-4);
        }
    }
}

TEST_F(GDIPlusBridge, LossyAndPalettedKindsKeepTheSize)
{
    // Colour through GIF is quantised, alpha through BMP and JPEG may be
    // dropped: the picture must still come back, whole and recognisable.
    const struct
    {
        ZYNReadWriteGPIPlusFormat type;
        ZYNPixelImageFormat format;
    } cases[] = {{GPI_GIF, RGB}, {GPI_GIF, RGBA}, {GPI_BMP, RGBA}, {GPI_JPEG, RGBA}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " on format " + std::to_string(c.format));
        ImageRef image;
        image.image = MakeSmoothImage(c.format, 30, 20);
        Block block;
        ASSERT_EQ(WriteMem(image.image, c.type, block, 90), S_OK);
        ImageRef back;
        ASSERT_EQ(ZYNReadImageMemGDIPlus(block.data, block.size, back.image, 0), S_OK);
        int w = 0, h = 0;
        back->GetSize(w, h);
        EXPECT_EQ(w, 30);
        EXPECT_EQ(h, 20);
        ImageRef rgb;
        rgb.image = back->Duplicate(RGB);
        ImageRef original;
        original.image = image->Duplicate(RGB);
        ASSERT_NE(rgb.image, nullptr);
        EXPECT_LT(MeanAbsDifference(PixelsOf(rgb.image), PixelsOf(original.image)), 12.0);
    }
}

// ---------------------------------------------------------------------------
// The activation report

TEST_F(GDIPlusBridge, OtherEngineChoiceIsReportedAndTheCallStillWorks)
{
    const std::string text = "AssertionFailed:ZYNGDIPlus_RM_Activation()==ZYNGDIPlusOn_RMOff";
    ZYNReadWriteGPIPlusFormat type = GPI_BMP;
    EXPECT_EQ(ZYNReadImageTypeGDIPlus(ZYNUnicodeString("/no/such/picture.xyz"), type), S_OK);
    EXPECT_EQ(ZYNGetLastFatalError(), "");

    for (ZYNGDIPlus_RM choice : {ZYNGDIPlusOff_RMOn, ZYNGDIPlusOff_RMOff}) {
        ZYNGDIPlus_RM_SetActivation(choice);
        if (ZYNGDIPlus_RM_Activation() != choice) GTEST_SKIP() << "the environment fixes the engine choice";
        ZYNResetReports();
        type = GPI_BMP;
        EXPECT_EQ(ZYNReadImageTypeGDIPlus(ZYNUnicodeString("/no/such/picture.xyz"), type), S_OK);
        EXPECT_EQ(type, GPI_OTHER);
        EXPECT_EQ(ZYNGetLastFatalError(), text);
        ZYNResetReports();
        ImageRef image;
        const Bytes junk(16, 1);
        EXPECT_EQ(ReadMem(junk, image), E_FAIL);
        EXPECT_EQ(ZYNGetLastFatalError(), text);
        ZYNResetReports();
        EXPECT_EQ(ZYNWriteImageGDIPlus(nullptr, GPI_PNG, nullptr, nullptr, nullptr, 75), E_FAIL);
        EXPECT_EQ(ZYNGetLastFatalError(), text);
        ZYNResetReports();
        int pages = 0;
        EXPECT_EQ(ZYNReadImageNumberOfPagesGDIPlus(ZYNUnicodeString("/no/such/picture.xyz"), pages), E_FAIL);
        EXPECT_EQ(ZYNGetLastFatalError(), text);
    }
}

// ---------------------------------------------------------------------------
// The outside sample files

std::vector<std::string> SampleFiles()
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const char *sub : {"bmp", "png", "gif", "tiff", "jpeg"}) {
        const fs::path root = fs::path(ZYN_SHARED_TESTDATA) / sub;
        if (!fs::is_directory(root, ec)) continue;
        for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file(ec)) files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string Extension(const std::string &path)
{
    std::string ext = fs::path(path).extension().string();
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

#ifdef BRIDGE_TEST_HAVE_STB
// Whether stb_image and the bridge must agree on this file: 8-bit PNG of any
// colour type without a colour key or palette alpha, and uncompressed 8- and
// 24-bit BMP with the common header.
bool ComparableWithStb(const Bytes &file)
{
    if (file.size() > 33 && file[0] == 0x89 && file[1] == 'P') {
        if (file[24] != 8) return false;
        const std::string all(file.begin(), file.end());
        return all.find("tRNS") == std::string::npos;
    }
    if (file.size() > 54 && file[0] == 'B' && file[1] == 'M') {
        const uint32_t header = file[14] | (file[15] << 8) | (file[16] << 16) | (uint32_t(file[17]) << 24);
        const int bits = file[28] | (file[29] << 8);
        const uint32_t compression = file[30] | (file[31] << 8) | (file[32] << 16) | (uint32_t(file[33]) << 24);
        return header == 40 && (bits == 24 || bits == 8) && compression == 0;
    }
    return false;
}

// stb's RGBA pixels (rows from the top) in the image's format and row order.
Bytes StbInImageLayout(const stbi_uc *rgba, int w, int h, ZYNPixelImageFormat format)
{
    Bytes out;
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
            const stbi_uc *p = rgba + (static_cast<size_t>(y) * w + x) * 4;
            switch (format) {
            case L: out.push_back(static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3)); break;
            case BILEVEL: out.push_back(p[0] + p[1] + p[2] == 0 ? 0 : 255); break;
            case RGB: out.insert(out.end(), p, p + 3); break;
            default: out.insert(out.end(), p, p + 4); break;
            }
        }
    return out;
}
#endif

TEST_F(GDIPlusBridge, SampleFilesReadOrFailCleanly)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    int read = 0, refused = 0, compared = 0;
    for (const std::string &path : SampleFiles()) {
        SCOPED_TRACE(path);
        ImageRef image;
        const HRESULT hr = ZYNReadImageGDIPlus(ZYNUnicodeString(path.c_str()), image.image, 0);
        const Bytes file = ReadFile(path);
        ImageRef fromMemory;
        const HRESULT hrMemory = ReadMem(file, fromMemory);
        if (hr != S_OK) {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_EQ(image.image, nullptr);
            ++refused;
            // Only the extension check may tell the two readers apart.
            const std::string ext = Extension(path);
            const bool listed = ext == ".png" || ext == ".gif" || ext == ".jpg" || ext == ".jpeg" || ext == ".tif" ||
                                ext == ".tiff" || ext == ".bmp";
            if (listed) {
                EXPECT_EQ(hrMemory, E_FAIL);
            }
            continue;
        }
        ++read;
        ASSERT_NE(image.image, nullptr);
        const ZYNPixelImageFormat format = image->GetFormat();
        EXPECT_TRUE(format == L || format == RGB || format == RGBA || format == BILEVEL);
        int w = 0, h = 0;
        image->GetSize(w, h);
        EXPECT_GT(w, 0);
        EXPECT_GT(h, 0);
        ASSERT_EQ(hrMemory, S_OK);
        EXPECT_EQ(fromMemory->GetFormat(), format);
        EXPECT_EQ(PixelsOf(fromMemory.image), PixelsOf(image.image));
        EXPECT_EQ(fromMemory->GetXPixelSize(), image->GetXPixelSize());
        EXPECT_EQ(fromMemory->GetYPixelSize(), image->GetYPixelSize());
#ifdef BRIDGE_TEST_HAVE_STB
        // The suite's bad files (indices past the palette and the like) have
        // no one right answer to compare with.
        if (ComparableWithStb(file) && path.find("/bmpsuite/b/") == std::string::npos) {
            int sw = 0, sh = 0, sn = 0;
            stbi_uc *ref = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &sw, &sh, &sn, 4);
            if (!ref) continue;
            ++compared;
            EXPECT_EQ(sw, w);
            EXPECT_EQ(sh, h);
            if (sw == w && sh == h) {
                EXPECT_EQ(PixelsOf(image.image), StbInImageLayout(ref, w, h, format));
            }
            stbi_image_free(ref);
        }
#endif
    }
    std::printf("sample files: %d read, %d refused, %d compared with stb_image\n", read, refused, compared);
}

TEST_F(GDIPlusBridge, InformationQueryDescribesTheFirstFrame)
{
    const Bytes png = MakePNG({4, 2, 8, 3, {{0, 1, 2, 3}, {3, 2, 1, 0}},
                               {0xFF000000, 0xFF404040, 0xFF808080, 0xFFFFFFFF}, 11811});
    ZYNGDIPlusImageInfo info;
    ASSERT_EQ(ZYNReadImageInfoMemGDIPlus(png.data(), static_cast<int>(png.size()), info), S_OK);
    EXPECT_EQ(info.type, GPI_PNG);
    EXPECT_EQ(info.width, 4);
    EXPECT_EQ(info.height, 2);
    EXPECT_STREQ(info.pixelFormat, "Indexed8");
    EXPECT_EQ(info.target, L);
    EXPECT_EQ(info.pages, 1);
    EXPECT_EQ(info.times, 1);
    EXPECT_NEAR(info.dpiX, 300.0, 0.01);
    EXPECT_EQ(info.iccProfileBytes, 0);
    EXPECT_EQ(info.exifBytes, 0);
    EXPECT_EQ(ZYNReadImageInfoGDIPlus(ZYNUnicodeString("/no/such/picture.png"), info), E_FAIL);
}
} // namespace
