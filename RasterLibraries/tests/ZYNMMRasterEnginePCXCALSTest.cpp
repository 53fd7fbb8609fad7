// PCX, DCX and CALS through the broad-format engines ("Snowbound" and
// "ImageMagick"), which read them with the codec layer: files written by
// MagickWand decode to the pictures they were made from, with the library's
// row order; image information comes from the headers without decoding;
// DCX pages are pages; layouts are the narrowest that hold the pixels; files
// that only MagickWand's reader takes or only the codec layer takes show
// which reader ran; damaged files are refused; the open-library and
// codec-bridge engines, which do not announce these formats, leave them alone.
#include "EngineTestSupport.h"
#include "ZYNMMRasterEngine.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
using enginetest::EnginePtr;
using enginetest::ImagePtr;
using enginetest::LoadEngine;
using enginetest::Picture;
using enginetest::PictureOf;
using enginetest::ReadBytes;

fs::path Seeds(const char *target) { return fs::path(ZYN_PROJECT_TESTDATA) / ".." / "fuzz" / "corpus" / target; }

void Put16(std::vector<unsigned char> &b, size_t at, unsigned v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// A PCX file of 8-bit planes (1, 3 or 4), every byte coded as a run of one.
std::vector<unsigned char> PlanarPCX(unsigned width, unsigned height, unsigned planes,
                                     const std::vector<unsigned char> &samples)
{
    std::vector<unsigned char> f(128, 0);
    f[0] = 0x0A, f[1] = 5, f[2] = 1, f[3] = 8, f[65] = uint8_t(planes);
    Put16(f, 8, width - 1);
    Put16(f, 10, height - 1);
    Put16(f, 12, 150);
    Put16(f, 14, 150);
    Put16(f, 66, width);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned k = 0; k < planes; ++k)
            for (unsigned x = 0; x < width; ++x)
            {
                f.push_back(0xC1);
                f.push_back(samples[(size_t(y) * width + x) * planes + k]);
            }
    return f;
}

class PCXAndCALSEngines : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sb = LoadEngine("ZYNMMRasterEngineSB", "GetEngineSB").release();
        im = LoadEngine("ZYNMMRasterEngineIM", "GetEngineIM").release();
        openapi = LoadEngine("ZYNMMRasterEngineOpenAPI", "GetEngineOpenAPI").release();
        gdiplus = LoadEngine("ZYNMMRasterEngineGDIplus", "GetEngineGDIplus").release();
    }
    static void TearDownTestSuite()
    {
        for (ZYNMMRasterEngine *e : {sb, im, openapi, gdiplus})
            enginetest::EngineRelease()(e);
        sb = im = openapi = gdiplus = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(sb && im && openapi && gdiplus) << "an engine library was not found by name";
    }

    static ImagePtr ReadBlock(ZYNMMRasterEngine *engine, const std::vector<unsigned char> &bytes,
                              HRESULT *result = nullptr, int page = 0)
    {
        ZYNPixelImage *image = nullptr;
        const HRESULT hr = engine->Read(nullptr, bytes.data(), int(bytes.size()), image, page);
        if (result)
            *result = hr;
        EXPECT_EQ(FAILED(hr), image == nullptr) << "an image comes back exactly when the read succeeds";
        if (FAILED(hr) && image)
            image->Release();
        return ImagePtr(SUCCEEDED(hr) ? image : nullptr);
    }

    static ZYNMMRasterEngine *sb, *im, *openapi, *gdiplus;
};

ZYNMMRasterEngine *PCXAndCALSEngines::sb = nullptr;
ZYNMMRasterEngine *PCXAndCALSEngines::im = nullptr;
ZYNMMRasterEngine *PCXAndCALSEngines::openapi = nullptr;
ZYNMMRasterEngine *PCXAndCALSEngines::gdiplus = nullptr;

struct FileFacts
{
    const char *target, *file;
    ZYNMMImageFormat format;
    ZYNMMImageCompression compression;
    ZYNMMImageBPP depth;
    int width, height, dpi, pages;
    ZYNPixelImageFormat layout;
};

// What the headers say, without decoding, and what a read gives.
TEST_F(PCXAndCALSEngines, ImageInformationComesFromTheHeaders)
{
    const FileFacts facts[] = {
        {"fuzz_codec_pcx", "bw.pcx", MMIF_PCX, MMIC_RLE, MMIBPP_1, 16, 2, 0, 1, BILEVEL},
        {"fuzz_codec_pcx", "ega-1x2.pcx", MMIF_PCX, MMIC_RLE, MMIBPP_2, 13, 5, 72, 1, RGB},
        {"fuzz_codec_pcx", "ega-1x3.pcx", MMIF_PCX, MMIC_RLE, MMIBPP_3, 13, 5, 72, 1, RGB},
        {"fuzz_codec_pcx", "packed-4.pcx", MMIF_PCX, MMIC_RLE, MMIBPP_4, 13, 5, 72, 1, RGB},
        {"fuzz_codec_pcx", "p8.pcx", MMIF_PCX, MMIC_RLE, MMIBPP_8, 8, 2, 0, 1, RGB},
        {"fuzz_codec_pcx", "grey-nopalette.pcx", MMIF_PCX, MMIC_RLE, MMIBPP_8, 10, 6, 72, 1, L},
        {"fuzz_codec_pcx", "magick-rgb.pcx", MMIF_PCX, MMIC_RLE, MMIBPP_24, 37, 23, 300, 1, RGB},
        {"fuzz_codec_pcx", "rgba.pcx", MMIF_PCX, MMIC_RLE, MMIBPP_32, 13, 5, 72, 1, RGBA},
        {"fuzz_codec_pcx", "three.dcx", MMIF_DCX, MMIC_RLE, MMIBPP_4, 13, 5, 72, 3, RGB},
        {"fuzz_codec_cals", "magick.cal", MMIF_CALS, MMIC_FAX_G4, MMIBPP_1, 37, 23, 200, 1, BILEVEL},
        {"fuzz_codec_cals", "turned-090-270.cal", MMIF_CALS, MMIC_FAX_G4, MMIBPP_1, 23, 37, 200, 1, BILEVEL},
    };
    for (ZYNMMRasterEngine *engine : {sb, im})
        for (const FileFacts &f : facts)
        {
            SCOPED_TRACE(f.file);
            const std::string path = (Seeds(f.target) / f.file).string();
            const std::vector<unsigned char> bytes = ReadBytes(path);
            ASSERT_FALSE(bytes.empty());
            ZYNMMImageProp prop;
            ZYNMMImageSize size;
            ASSERT_EQ(engine->GetImageInfo(path.c_str(), nullptr, 0, prop, size, 0), S_OK);
            EXPECT_EQ(prop._format, f.format);
            EXPECT_EQ(prop._comp, f.compression);
            EXPECT_EQ(prop._bpp, f.depth);
            EXPECT_EQ(size._width, f.width);
            EXPECT_EQ(size._height, f.height);
            EXPECT_EQ(size._xResolution, f.dpi);
            EXPECT_EQ(size._yResolution, f.dpi);
            int pages = 0;
            EXPECT_EQ(engine->GetNumberOfPages(nullptr, bytes.data(), int(bytes.size()), pages), S_OK);
            EXPECT_EQ(pages, f.pages);
            int tiles = -1;
            EXPECT_EQ(engine->GetNumberOfTiles(path.c_str(), nullptr, 0, tiles), S_OK);
            EXPECT_EQ(tiles, 0);

            ZYNPixelImage *fromPath = nullptr;
            ASSERT_EQ(engine->Read(path.c_str(), nullptr, 0, fromPath, 0), S_OK);
            ImagePtr a(fromPath), b = ReadBlock(engine, bytes);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->GetFormat(), f.layout);
            EXPECT_EQ(PictureOf(*a).rgba, PictureOf(*b).rgba);
            int w = 0, h = 0;
            a->GetSize(w, h);
            EXPECT_EQ(w, f.width);
            EXPECT_EQ(h, f.height);
            if (f.dpi)
            {
                EXPECT_NEAR(a->GetXPixelSize(), 25.4f / float(f.dpi), 1e-5f);
            }
        }

    // A PCX file cut in its runs is still described from its header, and
    // refused when read.
    std::vector<unsigned char> cut = ReadBytes((Seeds("fuzz_codec_pcx") / "magick-rgb.pcx").string());
    cut.resize(cut.size() / 2);
    ZYNMMImageProp prop;
    ZYNMMImageSize size;
    EXPECT_EQ(sb->GetImageInfo(nullptr, cut.data(), int(cut.size()), prop, size, 0), S_OK);
    EXPECT_EQ(size._width, 37);
    HRESULT hr = S_OK;
    EXPECT_FALSE(ReadBlock(sb, cut, &hr));
    EXPECT_EQ(hr, ZYNMM_E_INVALIDFILE);
}

// MagickWand wrote these for 37 x 23 images (row r counted from the bottom):
// colour pixels x * 7 + r * 13 + c * 50 per channel c, black where
// (x / 3 + r / 2) is even.  The engine gives back the same images.
TEST_F(PCXAndCALSEngines, FilesOfMagickWandsWritersReadBack)
{
    ImagePtr colour = ReadBlock(sb, ReadBytes((Seeds("fuzz_codec_pcx") / "magick-rgb.pcx").string()));
    ASSERT_TRUE(colour);
    ASSERT_EQ(colour->GetFormat(), RGB);
    const unsigned char *p = colour->GetPixelsToRead();
    for (int r = 0; r < 23; ++r)
        for (int x = 0; x < 37; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(p[(size_t(r) * 37 + x) * 3 + c], uint8_t(x * 7 + r * 13 + c * 50)) << x << "," << r;

    ImagePtr bilevel = ReadBlock(sb, ReadBytes((Seeds("fuzz_codec_cals") / "magick.cal").string()));
    ASSERT_TRUE(bilevel);
    ASSERT_EQ(bilevel->GetFormat(), BILEVEL);
    const Picture picture = PictureOf(*bilevel);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
        {
            const int r = 22 - y;
            ASSERT_EQ(picture.rgba[(size_t(y) * 37 + x) * 4], (x / 3 + r / 2) % 2 == 0 ? 0 : 255) << x << "," << r;
        }

    // A black-and-white image written as PCX (MagickWand stores 24-bit
    // pages) comes back black and white with the same pixels.
    ImagePtr grey(new ZYNPixelImage(29, 11, L));
    unsigned char *g = grey->GetPixelsToModify();
    for (int i = 0; i < 29 * 11; ++i)
        g[i] = (i % 7 < 3) ? 0 : 255;
    ImagePtr bw(grey->Duplicate(BILEVEL));
    ZYNMMImageWriteProp prop;
    prop._format = MMIF_PCX;
    prop._options = 0;
    unsigned char *block = nullptr;
    int length = 0;
    ASSERT_EQ(sb->Write(bw.get(), block, length, prop), S_OK);
    std::unique_ptr<unsigned char[]> owned(block);
    ImagePtr back = ReadBlock(sb, std::vector<unsigned char>(block, block + length));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetFormat(), BILEVEL);
    EXPECT_EQ(PictureOf(*back).rgba, PictureOf(*bw).rgba);
}

// Pages of a DCX file, and a page past the last.
TEST_F(PCXAndCALSEngines, DCXPagesArePages)
{
    const std::vector<unsigned char> dcx = ReadBytes((Seeds("fuzz_codec_pcx") / "three.dcx").string());
    const std::vector<unsigned char> pages[] = {ReadBytes((Seeds("fuzz_codec_pcx") / "ega-1x4.pcx").string()),
                                                ReadBytes((Seeds("fuzz_codec_pcx") / "p8.pcx").string()),
                                                ReadBytes((Seeds("fuzz_codec_pcx") / "rgba.pcx").string())};
    for (int page = 0; page < 3; ++page)
    {
        SCOPED_TRACE(page);
        ZYNMMImageProp prop;
        ZYNMMImageSize size;
        ASSERT_EQ(sb->GetImageInfo(nullptr, dcx.data(), int(dcx.size()), prop, size, page), S_OK);
        EXPECT_EQ(prop._format, MMIF_DCX);
        ImagePtr fromDCX = ReadBlock(sb, dcx, nullptr, page), alone = ReadBlock(sb, pages[page]);
        ASSERT_TRUE(fromDCX && alone);
        EXPECT_EQ(fromDCX->GetFormat(), alone->GetFormat());
        EXPECT_EQ(PictureOf(*fromDCX).rgba, PictureOf(*alone).rgba);
    }
    HRESULT hr = S_OK;
    EXPECT_FALSE(ReadBlock(sb, dcx, &hr, 3));
    EXPECT_EQ(hr, E_INVALIDARG);
}

// A page gets the narrowest layout that holds its pixels exactly.
TEST_F(PCXAndCALSEngines, LayoutsFollowThePixels)
{
    struct Case
    {
        const char *what;
        unsigned planes;
        std::function<unsigned char(unsigned x, unsigned y, unsigned k)> sample;
        ZYNPixelImageFormat layout;
    };
    const Case cases[] = {
        {"colour", 3, [](unsigned x, unsigned y, unsigned k) { return uint8_t(x * 30 + y + k * 70); }, RGB},
        {"grey in colour planes", 3, [](unsigned x, unsigned y, unsigned) { return uint8_t(x * 30 + y); }, L},
        {"black and white in colour planes", 3, [](unsigned x, unsigned y, unsigned) { return (x + y) % 2 ? 255 : 0; },
         BILEVEL},
        {"colour with alpha", 4, [](unsigned x, unsigned, unsigned k) { return uint8_t(k == 3 ? 128 : x * 40); }, RGBA},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> samples;
        for (unsigned y = 0; y < 4; ++y)
            for (unsigned x = 0; x < 6; ++x)
                for (unsigned k = 0; k < c.planes; ++k)
                    samples.push_back(c.sample(x, y, k));
        const std::vector<unsigned char> file = PlanarPCX(6, 4, c.planes, samples);
        for (ZYNMMRasterEngine *engine : {sb, im})
        {
            ImagePtr image = ReadBlock(engine, file);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->GetFormat(), c.layout);
            const Picture picture = PictureOf(*image);
            for (unsigned y = 0; y < 4; ++y)
                for (unsigned x = 0; x < 6; ++x)
                    for (unsigned k = 0; k < c.planes; ++k)
                        ASSERT_EQ(picture.rgba[(size_t(y) * 6 + x) * 4 + k], c.sample(x, y, k)) << x << "," << y;
            EXPECT_NEAR(image->GetXPixelSize(), 25.4f / 150.0f, 1e-5f);
        }
    }
}

// Files that show which reader ran.  MagickWand reads one-plane PCX bits
// set as black, refuses 256-colour pages without their palette and CALS
// headers of short lines; the codec layer reads set bits as white (as
// Pillow and the format's other readers do), the missing palette as grey
// levels and every header line.  PCX files of a coding the codec layer does
// not take reach no other reader.
TEST_F(PCXAndCALSEngines, TheCodecLayerReadsThemNotMagickWand)
{
    ImagePtr mono = ReadBlock(sb, ReadBytes((Seeds("fuzz_codec_pcx") / "bw.pcx").string()));
    ASSERT_TRUE(mono);
    const Picture m = PictureOf(*mono);
    // Row 0 is 0xAA 0x55: white where the bit is set; row 1 is all set.
    EXPECT_EQ(m.rgba[0], 255);
    EXPECT_EQ(m.rgba[4], 0);
    EXPECT_EQ(m.rgba[16 * 4], 255);

    ImagePtr grey = ReadBlock(sb, ReadBytes((Seeds("fuzz_codec_pcx") / "grey-nopalette.pcx").string()));
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->GetFormat(), L);
    ImagePtr lines = ReadBlock(sb, ReadBytes((Seeds("fuzz_codec_cals") / "lines.cal").string()));
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->GetFormat(), BILEVEL);

    std::vector<unsigned char> uncoded = PlanarPCX(6, 4, 3, std::vector<unsigned char>(72, 9));
    uncoded[2] = 0;
    HRESULT hr = S_OK;
    EXPECT_FALSE(ReadBlock(sb, uncoded, &hr));
    EXPECT_EQ(hr, ZYNMM_E_FORMATNOSUPPORT);
}

TEST_F(PCXAndCALSEngines, DamagedFilesAreRefused)
{
    std::vector<std::vector<unsigned char>> blocks;
    std::vector<unsigned char> cals = ReadBytes((Seeds("fuzz_codec_cals") / "magick.cal").string());
    for (size_t i = 2048; i < cals.size(); ++i)
        cals[i] = uint8_t(i * 37);
    blocks.push_back(cals); // a stream of noise
    std::vector<unsigned char> noSize = cals;
    const std::string record = "rpelcnt:";
    std::search(noSize.begin(), noSize.begin() + 2048, record.begin(), record.end())[1] = 'X';
    blocks.push_back(noSize);
    std::vector<unsigned char> pcx = PlanarPCX(6, 4, 3, std::vector<unsigned char>(72, 9));
    pcx[65] = 2; // 8 bits in two planes
    blocks.push_back(pcx);
    std::vector<unsigned char> dcx = {0xB1, 0x68, 0xDE, 0x3A, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0};
    blocks.push_back(dcx); // a page past the end
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        SCOPED_TRACE(i);
        HRESULT hr = S_OK;
        EXPECT_FALSE(ReadBlock(sb, blocks[i], &hr));
        EXPECT_TRUE(FAILED(hr));
        EXPECT_NE(hr, E_FAIL);
    }
}

// The engines that do not announce these formats refuse them, whatever the
// codec layer underneath reads.
TEST_F(PCXAndCALSEngines, OtherEnginesDoNotReadThem)
{
    for (const char *seed : {"fuzz_codec_pcx/magick-rgb.pcx", "fuzz_codec_pcx/three.dcx", "fuzz_codec_cals/magick.cal"})
    {
        SCOPED_TRACE(seed);
        const std::vector<unsigned char> bytes =
            ReadBytes((fs::path(ZYN_PROJECT_TESTDATA) / ".." / "fuzz" / "corpus" / seed).string());
        ASSERT_FALSE(bytes.empty());
        for (ZYNMMRasterEngine *engine : {openapi, gdiplus})
        {
            HRESULT hr = S_OK;
            EXPECT_FALSE(ReadBlock(engine, bytes, &hr));
            EXPECT_EQ(hr, ZYNMM_E_FORMATNOSUPPORT);
            ZYNMMImageProp prop;
            ZYNMMImageSize size;
            EXPECT_EQ(engine->GetImageInfo(nullptr, bytes.data(), int(bytes.size()), prop, size, 0),
                      ZYNMM_E_FORMATNOSUPPORT);
            int pages = 7;
            EXPECT_EQ(engine->GetNumberOfPages(nullptr, bytes.data(), int(bytes.size()), pages),
                      ZYNMM_E_FORMATNOSUPPORT);
            EXPECT_EQ(pages, 0);
        }
    }
}

} // namespace
