// The broad-format engines ("Snowbound" and "ImageMagick"), loaded by name
// from the build tree: sample files against MagickWand called directly, the
// common formats against the open-library engine, damaged and hostile files,
// every writer read back by another reader, and the engine that the
// environment chooses.
#include "EngineTestSupport.h"
#include "SharedTestData.h"
#include "ZYNDecodeBudget.h"
#include "ZYNMMRasterAdministrator.h"
#include "ZYNMMRasterEngine.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelImage.h"
#include "ZYNThrLibraryManager.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <wand/MagickWand.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
using enginetest::EnginePtr;
using enginetest::EngineRelease;
using enginetest::FilesOf;
using enginetest::ImagePtr;
using enginetest::LoadEngine;
using enginetest::Picture;
using enginetest::PictureOf;
using enginetest::ReadBytes;







// MagickWand on its own, with the coder named: the reference reading.
bool DecodeWithMagick(const std::vector<unsigned char> &bytes, const char *coder, Picture &p, size_t frame = 0)
{
    MagickWand *wand = NewMagickWand();
    bool ok = MagickSetFormat(wand, coder) != MagickFalse &&
              MagickReadImageBlob(wand, bytes.data(), bytes.size()) != MagickFalse &&
              MagickGetExceptionType(wand) < ErrorException && MagickGetNumberImages(wand) > frame &&
              MagickSetIteratorIndex(wand, ssize_t(frame)) != MagickFalse;
    if (ok && MagickGetImageOrientation(wand) != UndefinedOrientation &&
        MagickGetImageOrientation(wand) != TopLeftOrientation)
        ok = MagickAutoOrientImage(wand) != MagickFalse;
    if (ok)
    {
        const ColorspaceType space = MagickGetImageColorspace(wand);
        if (space != sRGBColorspace && space != RGBColorspace && space != GRAYColorspace)
            ok = MagickTransformImageColorspace(wand, sRGBColorspace) != MagickFalse;
    }
    if (ok)
    {
        p.width = int(MagickGetImageWidth(wand));
        p.height = int(MagickGetImageHeight(wand));
        p.rgba.resize(size_t(p.width) * p.height * 4);
        ok = MagickExportImagePixels(wand, 0, 0, size_t(p.width), size_t(p.height), "RGBA", CharPixel, p.rgba.data()) !=
             MagickFalse;
    }
    DestroyMagickWand(wand);
    return ok;
}

bool DecodeWithStb(const std::vector<unsigned char> &bytes, Picture &p)
{
    int comp = 0;
    unsigned char *data = stbi_load_from_memory(bytes.data(), int(bytes.size()), &p.width, &p.height, &comp, 4);
    if (!data)
        return false;
    p.rgba.assign(data, data + size_t(p.width) * p.height * 4);
    stbi_image_free(data);
    return true;
}

// Largest channel difference over what the image's format keeps: grey
// images hold the peer's red channel (grey pixels carry it in all three),
// alpha only where the format has it.
int MaxDifference(const Picture &ours, ZYNPixelImageFormat format, const Picture &peer, bool greyByMean = false)
{
    if (ours.width != peer.width || ours.height != peer.height || ours.rgba.size() != peer.rgba.size())
        return 1000;
    const bool alpha = format == RGBA || format == LA;
    const bool grey = format == L || format == LA || format == BILEVEL;
    int worst = 0;
    for (size_t i = 0; i < ours.rgba.size(); i += 4)
    {
        if (alpha && peer.rgba[i + 3] == 0 && ours.rgba[i + 3] == 0)
            continue;
        for (int c = 0; c < (alpha ? 4 : 3); ++c)
        {
            int peerValue = peer.rgba[i + c];
            if (grey && c < 3)
                peerValue = greyByMean ? (peer.rgba[i] + peer.rgba[i + 1] + peer.rgba[i + 2]) / 3 : peer.rgba[i];
            worst = std::max(worst, std::abs(int(ours.rgba[i + c]) - peerValue));
        }
    }
    return worst;
}

class MagickEngines : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        sb = LoadEngine("ZYNMMRasterEngineSB", "GetEngineSB").release();
        im = LoadEngine("ZYNMMRasterEngineIM", "GetEngineIM").release();
        openapi = LoadEngine("ZYNMMRasterEngineOpenAPI", "GetEngineOpenAPI").release();
        // The test calls MagickWand itself for its reference readings.
        if (IsMagickWandInstantiated() == MagickFalse)
            MagickWandGenesis();
    }
    static void TearDownTestSuite()
    {
        EngineRelease()(sb);
        EngineRelease()(im);
        EngineRelease()(openapi);
        sb = im = openapi = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(sb, nullptr) << "ZYNMMRasterEngineSB not found by name";
        ASSERT_NE(im, nullptr) << "ZYNMMRasterEngineIM not found by name";
        ASSERT_NE(openapi, nullptr);
    }

    static ImagePtr Read(ZYNMMRasterEngine *engine, const std::string &path, HRESULT *result = nullptr, int page = 0)
    {
        ZYNPixelImage *image = nullptr;
        HRESULT hr = engine->Read(path.c_str(), nullptr, 0, image, page);
        if (result)
            *result = hr;
        if (FAILED(hr))
        {
            EXPECT_EQ(image, nullptr) << "a failed read hands out no image";
            if (image)
                image->Release();
            image = nullptr;
        }
        return ImagePtr(image);
    }
    static ImagePtr ReadBlock(ZYNMMRasterEngine *engine, const std::vector<unsigned char> &bytes,
                              HRESULT *result = nullptr, int page = 0)
    {
        ZYNPixelImage *image = nullptr;
        HRESULT hr = engine->Read(nullptr, bytes.data(), int(bytes.size()), image, page);
        if (result)
            *result = hr;
        if (FAILED(hr))
        {
            EXPECT_EQ(image, nullptr) << "a failed read hands out no image";
            if (image)
                image->Release();
            image = nullptr;
        }
        return ImagePtr(image);
    }

    static ZYNMMRasterEngine *sb, *im, *openapi;
};

ZYNMMRasterEngine *MagickEngines::sb = nullptr;
ZYNMMRasterEngine *MagickEngines::im = nullptr;
ZYNMMRasterEngine *MagickEngines::openapi = nullptr;

TEST_F(MagickEngines, AnnounceBroadFormatsThroughTheAdministrator)
{
    ZYNMMRasterAdministrator *admin = ZYNMMRasterAdministrator::GetInstance();
    ASSERT_NE(admin, nullptr);
    // The default favourite is the SB engine.
    const ZYNListPtrZYNMMFormatInfo *list = nullptr;
    ASSERT_EQ(admin->GetSupportedFormats(list), S_OK);
    ASSERT_NE(list, nullptr);
    for (ZYNMMImageFormat format : {MMIF_TGA, MMIF_PCX, MMIF_PSD, MMIF_PICT, MMIF_RAST, MMIF_XPM, MMIF_XWD, MMIF_CALS,
                                    MMIF_PNG, MMIF_JPEG, MMIF_TIFF, MMIF_GIF, MMIF_BMP})
    {
        SCOPED_TRACE(format);
        EXPECT_TRUE(admin->IsFormatSupported(format, MMIC_DEFAULT));
    }
    const ZYNMMFormatInfo *tga = admin->GetInfoFromExt("TGA");
    ASSERT_NE(tga, nullptr);
    EXPECT_EQ(tga->GetFormat(), MMIF_TGA);
    EXPECT_NE(tga->GetWriteBPP() & MMIBPP_24, 0);
    const ZYNMMFormatInfo *cals = admin->GetInfoFromExt("cal");
    ASSERT_NE(cals, nullptr);
    EXPECT_EQ(cals->GetWriteBPP(), MMIBPP_1);
    ZYNMMRasterAdministrator::DestroyInstance();
}

struct SampleRoad
{
    const char *folder;
    std::initializer_list<const char *> extensions;
    const char *coder;
};

// Every sample of the formats MagickWand reads: the same answer and the same
// pixels as MagickWand itself, from a path and from memory, and the image
// information from a ping agrees with the image.  (Targa files are the
// codec layer's: see TargaSamplesAreReadThroughTheCodecLayer.)
TEST_F(MagickEngines, SamplesMatchMagickWand)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const SampleRoad roads[] = {
        {"sgi", {".rgb", ".rgba", ".sgi", ".bw"}, "SGI"},
    };
    for (const SampleRoad &road : roads)
    {
        int tried = 0, compared = 0;
        for (const std::string &path : FilesOf(road.folder, road.extensions))
        {
            ++tried;
            SCOPED_TRACE(path);
            const std::vector<unsigned char> bytes = ReadBytes(path);
            Picture peer;
            const bool peerRead = DecodeWithMagick(bytes, road.coder, peer);
            HRESULT hr = S_OK;
            ImagePtr image = Read(sb, path, &hr);
            EXPECT_EQ(bool(image), peerRead) << std::hex << hr;
            if (!image || !peerRead)
                continue;
            ++compared;
            EXPECT_EQ(MaxDifference(PictureOf(*image), image->GetFormat(), peer), 0) << "format " << image->GetFormat();
            ImagePtr fromMemory = ReadBlock(sb, bytes);
            ASSERT_TRUE(fromMemory);
            EXPECT_EQ(PictureOf(*fromMemory).rgba, PictureOf(*image).rgba);
            ZYNMMImageProp prop;
            ZYNMMImageSize size;
            ASSERT_EQ(sb->GetImageInfo(path.c_str(), nullptr, 0, prop, size, 0), S_OK);
            EXPECT_EQ(size._width, peer.width);
            EXPECT_EQ(size._height, peer.height);
            EXPECT_NE(prop._bpp, MMIBPP_NONE);
            EXPECT_EQ(prop._format, MMIF_SGI);
            int pages = 0;
            EXPECT_EQ(sb->GetNumberOfPages(path.c_str(), nullptr, 0, pages), S_OK);
            EXPECT_EQ(pages, 1);
            int tiles = -1;
            EXPECT_EQ(sb->GetNumberOfTiles(path.c_str(), nullptr, 0, tiles), S_OK);
            EXPECT_EQ(tiles, 0);
        }
        std::printf("[ magick  ] %-4s %d files, %d compared with MagickWand\n", road.folder, tried, compared);
        EXPECT_GT(compared, 0) << road.folder;
    }
}

// A Targa file of 4096 x 4096 pixels (2^24, far below the library's pixel
// limit) in runs of 128, rows from the bottom.
std::vector<unsigned char> LargeTarga()
{
    std::vector<unsigned char> tga = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x10, 24, 0};
    for (int i = 0; i < 4096 * 4096 / 128; ++i)
        for (unsigned char b : {0xFF, i % 251, 0x40, 0x80})
            tga.push_back(b);
    return tga;
}

struct TargaCase
{
    const char *file;
    ZYNPixelImageFormat format;
};

// Targa files go through the codec layer, never through MagickWand: every
// sample is read from a path and from memory with the same pixels, the
// pixels equal stb_image's (a reader that shares no code with the engine)
// where it reads the file whole, and the image information is the header's:
// its depth (15-bit pixels take 16 bits), its compression and its size.
// MagickWand's own faults stay out: 16-bit grey with alpha is grey and
// alpha, an unused colour map is skipped, a 16-bit file whose attribute bit
// is never set is opaque, and a picture of 2^24 pixels is read.
TEST_F(MagickEngines, TargaSamplesAreReadThroughTheCodecLayer)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    int compared = 0, tried = 0;
    for (const std::string &path : FilesOf("tga", {".tga"}))
    {
        SCOPED_TRACE(path);
        ++tried;
        const std::vector<unsigned char> bytes = ReadBytes(path);
        ASSERT_GT(bytes.size(), 18u);
        HRESULT hr = S_OK;
        ImagePtr image = Read(sb, path, &hr);
        ASSERT_TRUE(image) << std::hex << hr;
        ImagePtr fromMemory = ReadBlock(sb, bytes);
        ASSERT_TRUE(fromMemory);
        EXPECT_EQ(PictureOf(*fromMemory).rgba, PictureOf(*image).rgba);
        ImagePtr other = ReadBlock(im, bytes);
        ASSERT_TRUE(other);
        EXPECT_EQ(PictureOf(*other).rgba, PictureOf(*image).rgba);

        // stb_image reads neither right-to-left rows, nor colour maps from
        // a first index past 0, nor the attribute bit of 16-bit pixels.
        const bool stbReadsAll = (bytes[17] & 0x10) == 0 && bytes[3] == 0 && bytes[4] == 0 && bytes[7] != 15 &&
                                 bytes[7] != 16 && bytes[16] != 15 && !(bytes[2] != 3 && bytes[2] != 11 && bytes[16] == 16);
        Picture independent;
        if (stbReadsAll && DecodeWithStb(bytes, independent))
        {
            ++compared;
            EXPECT_EQ(MaxDifference(PictureOf(*image), image->GetFormat(), independent), 0) << "stb_image";
        }

        ZYNMMImageProp prop;
        ZYNMMImageSize size;
        ASSERT_EQ(sb->GetImageInfo(path.c_str(), nullptr, 0, prop, size, 0), S_OK);
        EXPECT_EQ(prop._format, MMIF_TGA);
        EXPECT_EQ(prop._comp, (bytes[2] & 8) ? MMIC_RLE : MMIC_UNCOMPRESSED);
        const int bits = bytes[16] == 15 ? 16 : bytes[16];
        EXPECT_EQ(prop._bpp, bits == 8 ? MMIBPP_8 : bits == 16 ? MMIBPP_16 : bits == 24 ? MMIBPP_24 : MMIBPP_32);
        EXPECT_EQ(size._width, bytes[12] | bytes[13] << 8);
        EXPECT_EQ(size._height, bytes[14] | bytes[15] << 8);
        int pages = 0;
        EXPECT_EQ(sb->GetNumberOfPages(path.c_str(), nullptr, 0, pages), S_OK);
        EXPECT_EQ(pages, 1);
    }
    std::printf("[ targa   ] %d files, %d compared with stb_image\n", tried, compared);
    EXPECT_GE(compared, 12);

    const TargaCase cases[] = {
        {"kimageformats/bw.tga", L},           {"kimageformats/bwa.tga", LA},
        {"kimageformats/rgb16.tga", RGB},      {"image-rs/b5-noattrib.tga", RGB},
        {"image-rs/b5-unused-cmap.tga", RGB},  {"image-rs/b5-attrib.tga", RGBA},
        {"kimageformats/colormapped.tga", RGBA}, {"image-rs/cmap_offset.tga", RGB},
    };
    for (const TargaCase &c : cases)
    {
        SCOPED_TRACE(c.file);
        ImagePtr image = Read(sb, std::string(ZYN_SHARED_TESTDATA) + "/tga/" + c.file);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetFormat(), c.format);
    }
    // The unused colour map is skipped: the picture of the file without one.
    const std::string noattrib = std::string(ZYN_SHARED_TESTDATA) + "/tga/image-rs/b5-noattrib.tga";
    const std::string unused = std::string(ZYN_SHARED_TESTDATA) + "/tga/image-rs/b5-unused-cmap.tga";
    EXPECT_EQ(PictureOf(*Read(sb, unused)).rgba, PictureOf(*Read(sb, noattrib)).rgba);

    const std::vector<unsigned char> large = LargeTarga();
    HRESULT hr = S_OK;
    ImagePtr big = ReadBlock(sb, large, &hr);
    ASSERT_TRUE(big) << std::hex << hr;
    int w = 0, h = 0;
    big->GetSize(w, h);
    EXPECT_EQ(w, 4096);
    EXPECT_EQ(h, 4096);
    EXPECT_EQ(big->GetFormat(), RGB);
    // Row 0 of the image is the picture's bottom row, the file's first.
    const unsigned char *first = big->GetPixelsToRead();
    EXPECT_EQ(first[0], 0x80);
    EXPECT_EQ(first[2], 0);
    EXPECT_EQ(first[3 * 128 + 2], 1);
}

// The common formats go through the same engine core as the open-library
// engine: the same answer and the same pixels, file by file.
TEST_F(MagickEngines, CommonFormatsMatchTheOpenLibraryEngine)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const SampleRoad roads[] = {
        {"png", {".png"}, nullptr},           {"bmp", {".bmp"}, nullptr},
        {"gif", {".gif"}, nullptr},           {"jpeg", {".jpg", ".jpeg"}, nullptr},
        {"exif", {".jpg", ".jpeg"}, nullptr}, {"tiff", {".tif", ".tiff"}, nullptr},
    };
    int compared = 0;
    for (const SampleRoad &road : roads)
        for (const std::string &path : FilesOf(road.folder, road.extensions))
        {
            SCOPED_TRACE(path);
            HRESULT ours = S_OK, theirs = S_OK;
            ImagePtr a = Read(sb, path, &ours);
            ImagePtr b = Read(openapi, path, &theirs);
            EXPECT_EQ(ours, theirs);
            ASSERT_EQ(bool(a), bool(b));
            if (!a)
                continue;
            ++compared;
            EXPECT_EQ(a->GetFormat(), b->GetFormat());
            EXPECT_EQ(PictureOf(*a).rgba, PictureOf(*b).rgba);
            EXPECT_EQ(a->GetXPixelSize(), b->GetXPixelSize());
        }
    EXPECT_GT(compared, 100);
}

// Small files of every coder, made here, read through memory with the
// library's layouts (row 0 at the bottom, black and white as coded rows).
TEST_F(MagickEngines, MadeFilesKeepLayoutAndOrientation)
{
    // 3 x 2 grey PGM: top row 0 50 100, bottom row 150 200 250.
    const std::string pgm = "P5\n3 2\n255\n";
    std::vector<unsigned char> bytes(pgm.begin(), pgm.end());
    for (unsigned char v : {0, 50, 100, 150, 200, 250})
        bytes.push_back(v);
    ImagePtr grey = ReadBlock(sb, bytes);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->GetFormat(), L);
    EXPECT_EQ(grey->GetPixelsToRead()[0], 150); // the bottom row first
    EXPECT_EQ(grey->GetPixelsToRead()[5], 100);

    // 10 x 3 black and white PBM: a bilevel image.
    const std::string pbm = "P1\n10 3\n1111100000\n0000011111\n1010101010\n";
    ImagePtr bw = ReadBlock(sb, std::vector<unsigned char>(pbm.begin(), pbm.end()));
    ASSERT_TRUE(bw);
    EXPECT_EQ(bw->GetFormat(), BILEVEL);
    Picture p = PictureOf(*bw);
    ASSERT_EQ(p.rgba.size(), 10u * 3 * 4);
    EXPECT_EQ(p.rgba[0], 0); // P1: 1 is black
    EXPECT_EQ(p.rgba[5 * 4], 255);
    EXPECT_EQ(p.rgba[(10 + 0) * 4], 255);

    // A 2 x 1 XPM with a transparent pixel: RGBA.
    const std::string xpm =
        "/* XPM */\nstatic char *x[] = {\n\"2 1 2 1\",\n\"a c #FF0000\",\n\"b c None\",\n\"ab\"};\n";
    ImagePtr rgba = ReadBlock(sb, std::vector<unsigned char>(xpm.begin(), xpm.end()));
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->GetFormat(), RGBA);
    const unsigned char *px = rgba->GetPixelsToRead();
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[3], 255);
    EXPECT_EQ(px[7], 0);
}

// The fuzz seeds are small files of every coder of the engine's list: each
// is recognised and read from memory, and described by a ping.
TEST_F(MagickEngines, EveryCoderReadsItsSeed)
{
    const fs::path seeds = fs::path(ZYN_PROJECT_TESTDATA) / ".." / "fuzz" / "corpus" / "fuzz_engine_sb_read";
    int read = 0;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(seeds, ec))
    {
        SCOPED_TRACE(entry.path().string());
        const std::vector<unsigned char> bytes = ReadBytes(entry.path().string());
        HRESULT hr = S_OK;
        ImagePtr image = ReadBlock(sb, bytes, &hr);
        EXPECT_TRUE(image) << std::hex << hr;
        ZYNMMImageProp prop;
        ZYNMMImageSize size;
        EXPECT_EQ(sb->GetImageInfo(nullptr, bytes.data(), int(bytes.size()), prop, size, 0), S_OK);
        if (!image)
            continue;
        ++read;
        int w = 0, h = 0;
        image->GetSize(w, h);
        EXPECT_EQ(size._width, w);
        EXPECT_EQ(size._height, h);
    }
    EXPECT_GE(read, 20);
}

// A DCX file holds PCX pages: pages count and select frames, past the last
// is refused; a Photoshop file is one page whatever its layers.
TEST_F(MagickEngines, PagesAreFrames)
{
    const fs::path seeds = fs::path(ZYN_PROJECT_TESTDATA) / ".." / "fuzz" / "corpus" / "fuzz_engine_sb_read";
    const std::vector<unsigned char> pcx = ReadBytes((seeds / "p8.pcx").string());
    const std::vector<unsigned char> bw = ReadBytes((seeds / "bw.pcx").string());
    ASSERT_FALSE(pcx.empty() || bw.empty());
    std::vector<unsigned char> dcx = {0xB1, 0x68, 0xDE, 0x3A};
    auto put32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            dcx.push_back(uint8_t(v >> (8 * k)));
    };
    put32(16);
    put32(uint32_t(16 + pcx.size()));
    put32(0);
    dcx.insert(dcx.end(), pcx.begin(), pcx.end());
    dcx.insert(dcx.end(), bw.begin(), bw.end());
    int pages = 0;
    ASSERT_EQ(sb->GetNumberOfPages(nullptr, dcx.data(), int(dcx.size()), pages), S_OK);
    EXPECT_EQ(pages, 2);
    ZYNMMImageProp prop;
    ZYNMMImageSize size;
    ASSERT_EQ(sb->GetImageInfo(nullptr, dcx.data(), int(dcx.size()), prop, size, 1), S_OK);
    EXPECT_EQ(prop._format, MMIF_DCX);
    EXPECT_EQ(size._width, 16);
    ImagePtr first = ReadBlock(sb, dcx, nullptr, 0), second = ReadBlock(sb, dcx, nullptr, 1);
    ASSERT_TRUE(first && second);
    int w = 0, h = 0;
    first->GetSize(w, h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(second->GetFormat(), BILEVEL);
    HRESULT hr = S_OK;
    EXPECT_FALSE(ReadBlock(sb, dcx, &hr, 2));
    EXPECT_EQ(hr, E_INVALIDARG);

    const std::vector<unsigned char> psd = ReadBytes((seeds / "rgb.psd").string());
    ASSERT_EQ(sb->GetNumberOfPages(nullptr, psd.data(), int(psd.size()), pages), S_OK);
    EXPECT_EQ(pages, 1);
}

// Damaged files and blocks that no coder of the engine takes: a negative
// result and no image, from every operation.
TEST_F(MagickEngines, DamagedAndForeignInputIsRefused)
{
    std::vector<std::vector<unsigned char>> blocks;
    auto text = [&](const std::string &s) { blocks.emplace_back(s.begin(), s.end()); };
    // Script and vector readers that must never run on outside input.
    text("push graphic-context\nviewbox 0 0 10 10\nimage over 0,0 0,0 'ephemeral:/etc/passwd'\npop graphic-context\n");
    text("<?xml version=\"1.0\"?><image><read filename=\"/etc/passwd\"/></image>");
    text("%!PS-Adobe-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n");
    text("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>");
    text("https://example.invalid/picture.png");
    text("P6\n4 4\n255\n\x01\x02");                          // truncated pixel data
    text("/* XPM */\nstatic char *x[] = {\n\"4 4 1 1\",\n"); // cut after the header
    std::vector<unsigned char> sun(32, 0);
    const unsigned char magic[] = {0x59, 0xA6, 0x6A, 0x95, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 24};
    std::memcpy(sun.data(), magic, sizeof magic);
    blocks.push_back(sun); // header only
    std::vector<unsigned char> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 16, 0, 24, 0, 1, 2, 3};
    blocks.push_back(tga); // 16 x 16 with one pixel
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        SCOPED_TRACE(i);
        HRESULT hr = S_OK;
        EXPECT_FALSE(ReadBlock(sb, blocks[i], &hr));
        EXPECT_TRUE(FAILED(hr));
        ZYNMMImageProp prop;
        ZYNMMImageSize size;
        int pages = 0;
        HRESULT info = sb->GetImageInfo(nullptr, blocks[i].data(), int(blocks[i].size()), prop, size, 0);
        HRESULT count = sb->GetNumberOfPages(nullptr, blocks[i].data(), int(blocks[i].size()), pages);
        // A ping reads no pixels, so a file cut in its pixels may still be described.
        if (i < 5)
        {
            EXPECT_TRUE(FAILED(info));
            EXPECT_TRUE(FAILED(count));
            EXPECT_EQ(pages, 0);
        }
    }
    HRESULT hr = S_OK;
    EXPECT_FALSE(Read(sb, "/nonexistent/picture.tga", &hr));
    EXPECT_EQ(hr, ZYNMM_E_FILEOPEN);
    EXPECT_FALSE(Read(sb, "/tmp", &hr));
    EXPECT_TRUE(FAILED(hr));
    ZYNPixelImage *image = nullptr;
    EXPECT_EQ(sb->Read(nullptr, nullptr, 0, image, 0), E_INVALIDARG);
    EXPECT_EQ(image, nullptr);
    // A page past the last.
    const std::string pgm = "P5\n1 1\n255\n\x07";
    EXPECT_FALSE(ReadBlock(sb, std::vector<unsigned char>(pgm.begin(), pgm.end()), &hr, 1));
    EXPECT_EQ(hr, E_INVALIDARG);
}

// Headers of a few hundred bytes that claim 100000 x 100000 pixels (or the
// most the format can say): refused from the header, before any pixel
// buffer, in a fresh process so that the peak memory is this test's own.
std::vector<std::vector<unsigned char>> BombFiles()
{
    std::vector<std::vector<unsigned char>> files;
    // Targa: 65535 x 65535, 24 bits, uncompressed.
    std::vector<unsigned char> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 24, 0};
    tga.resize(300, 0x55);
    files.push_back(tga);
    // PCX: 65535 x 65535, 8 bits, one plane.
    std::vector<unsigned char> pcx(128, 0);
    pcx[0] = 0x0A, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8;
    pcx[8] = pcx[9] = pcx[10] = pcx[11] = 0xFF;
    pcx[65] = 1, pcx[66] = 0xFF, pcx[67] = 0xFF;
    pcx.resize(400, 0xC1);
    files.push_back(pcx);
    // Sun raster: 100000 x 100000, 24 bits.
    std::vector<unsigned char> sun = {0x59, 0xA6, 0x6A, 0x95, 0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 0, 0, 0, 24,
                                      0,    0,    0,    0,    0, 0, 0,    1,    0, 0, 0,    0,    0, 0, 0, 0};
    sun.resize(300, 0x11);
    files.push_back(sun);
    // Binary PPM: 100000 x 100000.
    const std::string ppm = "P6\n100000 100000\n255\n";
    files.emplace_back(ppm.begin(), ppm.end());
    files.back().resize(300, 0x22);
    // PNG through the engine core: 100000 x 100000 RGB, then a tiny IDAT.
    const unsigned char png[] = {0x89, 'P',  'N',  'G',  '\r', '\n', 0x1A, '\n', 0,    0,    0,   13,  'I', 'H',
                                 'D',  'R',  0,    1,    0x86, 0xA0, 0,    1,    0x86, 0xA0, 8,   2,   0,   0,
                                 0,    0x8C, 0x1B, 0x97, 0x63, 0,    0,    0,    10,   'I',  'D', 'A', 'T', 0x78,
                                 0x9C, 0x63, 0,    0,    0,    0,    1,    0,    1,    0,    0,   0,   0,   0,
                                 0,    0,    0,    'I',  'E',  'N',  'D',  0xAE, 0x42, 0x60, 0x82};
    files.emplace_back(png, png + sizeof png);
    return files;
}

long PeakKiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int RefuseBombs()
{
    EnginePtr engine = LoadEngine("ZYNMMRasterEngineSB", "GetEngineSB");
    if (!engine)
        return 2;
    // A first small read sets MagickWand up, so that only the bombs are measured.
    const std::string pgm = "P5\n1 1\n255\n\x07";
    ZYNPixelImage *warm = nullptr;
    if (FAILED(engine->Read(nullptr, reinterpret_cast<const unsigned char *>(pgm.data()), int(pgm.size()), warm, 0)))
        return 3;
    warm->Release();
    // The engine has set MagickWand's limits for the whole process, from
    // the decoding budget (or lower, where the system policy is lower).
    const ZYNDecodeBudget &budget = ZYNGetDecodeBudget();
    if (GetMagickResourceLimit(DiskResource) != 0 || GetMagickResourceLimit(ThreadResource) != 1 ||
        GetMagickResourceLimit(AreaResource) > budget.maxImagePixels ||
        GetMagickResourceLimit(MemoryResource) > budget.maxImageBytes ||
        GetMagickResourceLimit(WidthResource) > 65536 || GetMagickResourceLimit(HeightResource) > 65536)
        return 4;
    const long before = PeakKiB();
    int refused = 0;
    const auto files = BombFiles();
    for (const auto &file : files)
    {
        ZYNPixelImage *image = nullptr;
        HRESULT hr = engine->Read(nullptr, file.data(), int(file.size()), image, 0);
        ZYNMMImageProp prop;
        ZYNMMImageSize size;
        engine->GetImageInfo(nullptr, file.data(), int(file.size()), prop, size, 0);
        if (FAILED(hr) && !image)
            ++refused;
        if (image)
            image->Release();
    }
    const long grown = PeakKiB() - before;
    std::fprintf(stderr, "bombs refused %d of %zu, peak memory grew by %ld KiB\n", refused, files.size(), grown);
    // The smallest bomb claims 4 GiB of pixels; a refusal from the header
    // costs a few MiB of the coders' own.
    return refused == int(files.size()) && grown < 32 * 1024 ? 0 : 1;
}

TEST(MagickEngineLimits, DecompressionBombsAreRefusedFromTheHeader)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(std::exit(RefuseBombs()), ::testing::ExitedWithCode(0), "bombs refused 5 of 5");
}

// A picture whose pixels encode their place, in each layout.
ImagePtr MakeImage(ZYNPixelImageFormat format, int width, int height)
{
    if (format == BILEVEL)
    {
        ImagePtr grey(new ZYNPixelImage(width, height, L));
        unsigned char *p = grey->GetPixelsToModify();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                p[size_t(y) * width + x] = ((x / 3 + y / 2) % 2) ? 255 : 0;
        return ImagePtr(grey->Duplicate(BILEVEL));
    }
    ImagePtr image(new ZYNPixelImage(width, height, format));
    const int channels = format == L ? 1 : format == LA ? 2 : format == RGB ? 3 : 4;
    unsigned char *p = image->GetPixelsToModify();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                p[(size_t(y) * width + x) * channels + c] =
                    uint8_t(c == 3 ? 128 + (x % 2) * 127 : x * 7 + y * 13 + c * 50);
    return image;
}

enum class Peer
{
    Magick, // MagickWand's decoder with the coder named
    Stb,    // stb_image
};

struct WriteCase
{
    const char *name;
    ZYNMMImageFormat format;
    ZYNMMImageCompression compression;
    ZYNPixelImageFormat source;
    const char *coder; // MagickWand's reader of the written file
    Peer peer;
    int tolerance;
};

// Every writer, read back by a reader other than the one that wrote it: the
// broad formats by stb_image where it reads them, else by MagickWand's
// decoder; the common formats (written by the engine core) by MagickWand.
TEST_F(MagickEngines, WritersReadBackByAnotherReader)
{
    const WriteCase cases[] = {
        {"tga-rgb", MMIF_TGA, MMIC_DEFAULT, RGB, "TGA", Peer::Stb, 0},
        {"tga-rgba-rle", MMIF_TGA, MMIC_RLE, RGBA, "TGA", Peer::Stb, 0},
        {"tga-grey", MMIF_TGA, MMIC_UNCOMPRESSED, L, "TGA", Peer::Stb, 0},
        {"psd-rgb", MMIF_PSD, MMIC_DEFAULT, RGB, "PSD", Peer::Stb, 0},
        {"psd-grey", MMIF_PSD, MMIC_RLE, L, "PSD", Peer::Magick, 0},
        {"pcx-rgb", MMIF_PCX, MMIC_DEFAULT, RGB, "PCX", Peer::Magick, 0},
        {"pcx-bilevel", MMIF_PCX, MMIC_DEFAULT, BILEVEL, "PCX", Peer::Magick, 0},
        {"pict-rgb", MMIF_PICT, MMIC_DEFAULT, RGB, "PICT", Peer::Magick, 0},
        {"sun-rgb", MMIF_RAST, MMIC_DEFAULT, RGB, "SUN", Peer::Magick, 0},
        {"sun-grey-rle", MMIF_RAST, MMIC_RLE, L, "SUN", Peer::Magick, 0},
        {"xpm-bilevel", MMIF_XPM, MMIC_DEFAULT, BILEVEL, "XPM", Peer::Magick, 0},
        {"xpm-grey", MMIF_XPM, MMIC_DEFAULT, L, "XPM", Peer::Magick, 0},
        {"xwd-rgb", MMIF_XWD, MMIC_DEFAULT, RGB, "XWD", Peer::Magick, 0},
        {"xwd-bilevel", MMIF_XWD, MMIC_DEFAULT, BILEVEL, "XWD", Peer::Magick, 0},
        {"cals-bilevel", MMIF_CALS, MMIC_DEFAULT, BILEVEL, "CALS", Peer::Magick, 0},
        {"png-rgba", MMIF_PNG, MMIC_DEFAULT, RGBA, "PNG", Peer::Magick, 0},
        {"bmp-rgb", MMIF_BMP, MMIC_DEFAULT, RGB, "BMP", Peer::Magick, 0},
        {"gif-grey", MMIF_GIF, MMIC_DEFAULT, L, "GIF", Peer::Magick, 0},
        {"tiff-g4", MMIF_TIFF, MMIC_FAX_G4, BILEVEL, "TIFF", Peer::Magick, 0},
        {"jpeg-rgb", MMIF_JPEG, MMIC_DEFAULT, RGB, "JPEG", Peer::Magick, 40},
    };
    const fs::path dir = fs::temp_directory_path() / ("zyn-magick-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const WriteCase &c : cases)
    {
        SCOPED_TRACE(c.name);
        ImagePtr image = MakeImage(c.source, 37, 23);
        ASSERT_TRUE(image);
        image->SetXPixelSize(25.4f / 300.0f);
        image->SetYPixelSize(25.4f / 300.0f);
        ZYNMMImageWriteProp prop;
        prop._format = c.format;
        prop._comp = c.compression;
        prop._quality = 95;
        prop._options = 0;
        const std::string path = (dir / (std::string(c.name) + ".out")).string();
        ASSERT_EQ(sb->Write(image.get(), ZYNUnicodeString(path.c_str()), prop), S_OK);
        const std::vector<unsigned char> bytes = ReadBytes(path);
        Picture got;
        ASSERT_TRUE(c.peer == Peer::Stb ? DecodeWithStb(bytes, got) : DecodeWithMagick(bytes, c.coder, got));
        const Picture want = PictureOf(*image);
        EXPECT_LE(MaxDifference(want, c.source == BILEVEL ? RGB : c.source, got), c.tolerance);

        // The engine reads its own file back with the same size and layout.
        ImagePtr back = Read(sb, path);
        ASSERT_TRUE(back);
        int w = 0, h = 0;
        back->GetSize(w, h);
        EXPECT_EQ(w, 37);
        EXPECT_EQ(h, 23);
        if (c.format != MMIF_JPEG)
            EXPECT_EQ(back->GetFormat(), c.source);

        // The memory form gives the same bytes as the file.
        unsigned char *block = nullptr;
        int length = 0;
        ASSERT_EQ(sb->Write(image.get(), block, length, prop), S_OK);
        std::unique_ptr<unsigned char[]> owned(block);
        EXPECT_EQ(std::vector<unsigned char>(block, block + length), bytes);
    }
    // The resolution of the request is the one recorded.
    ImagePtr image = MakeImage(RGB, 8, 8);
    ZYNMMImageWriteProp prop;
    prop._format = MMIF_PSD;
    prop._resolution = 150.0f;
    unsigned char *block = nullptr;
    int length = 0;
    ASSERT_EQ(sb->Write(image.get(), block, length, prop), S_OK);
    std::unique_ptr<unsigned char[]> owned(block);
    ZYNMMImageProp info;
    ZYNMMImageSize size;
    ASSERT_EQ(sb->GetImageInfo(nullptr, block, length, info, size, 0), S_OK);
    EXPECT_EQ(info._format, MMIF_PSD);
    EXPECT_EQ(size._xResolution, 150);
    ImagePtr back = ReadBlock(sb, std::vector<unsigned char>(block, block + length));
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->GetXPixelSize(), 25.4f / 150.0f, 1e-4f);
    fs::remove_all(dir);
}

TEST_F(MagickEngines, WriteRequestsOutsideTheWritersAreRefused)
{
    ImagePtr image = MakeImage(RGB, 4, 4);
    ZYNMMImageWriteProp prop;
    unsigned char *block = nullptr;
    int length = 0;
    prop._format = MMIF_TGA;
    prop._comp = MMIC_FAX_G4;
    EXPECT_EQ(sb->Write(image.get(), block, length, prop), ZYNMM_E_COMPNOTSUPPORT);
    EXPECT_EQ(block, nullptr);
    prop._comp = MMIC_DEFAULT;
    prop._format = MMIF_IOCA;
    EXPECT_EQ(sb->Write(image.get(), block, length, prop), ZYNMM_E_FORMATNOSUPPORT);
    prop._format = MMIF_ICO;
    EXPECT_EQ(sb->Write(image.get(), block, length, prop), ZYNMM_E_FORMATNOSUPPORT);
    // InterLeave BitMap is the codec layer's, so the engine writes it.
    prop._format = MMIF_IFF;
    ASSERT_EQ(sb->Write(image.get(), block, length, prop), S_OK);
    std::unique_ptr<unsigned char[]> iff(block);
    ASSERT_GE(length, 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(block) + 8, 4), "ILBM");
    block = nullptr;
    prop._format = MMIF_TGA;
    EXPECT_EQ(sb->Write(nullptr, block, length, prop), E_INVALIDARG);
    // A file the engine cannot create.
    EXPECT_EQ(sb->Write(image.get(), ZYNUnicodeString("/nonexistent/dir/out.tga"), prop), ZYNMM_E_FILECREATE);
    // A depth the format does not write is raised to the next one it does.
    prop._bpp = MMIBPP_1;
    ASSERT_EQ(sb->Write(image.get(), block, length, prop), S_OK);
    std::unique_ptr<unsigned char[]> owned(block);
    ImagePtr back = ReadBlock(sb, std::vector<unsigned char>(block, block + length));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetFormat(), L);
}

// Both libraries carry the same engine.
TEST_F(MagickEngines, ImageMagickEngineIsTheSameEngine)
{
    const std::string tga = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 8, 0, char(10), char(200)};
    const std::vector<unsigned char> bytes(tga.begin(), tga.end());
    ImagePtr a = ReadBlock(sb, bytes), b = ReadBlock(im, bytes);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetFormat(), L);
    EXPECT_EQ(PictureOf(*a).rgba, PictureOf(*b).rgba);
}

// With ZYNPRINT_IM set before the engines are first loaded, the registry
// loads the "ImageMagick" library in the first row and the administrator
// makes it the favourite; a fresh process, since the registry reads the
// variable once.
int FavouriteUnderEnvironment()
{
    setenv("ZYNPRINT_IM", "1", 1);
    ZYNMMRasterAdministrator *admin = ZYNMMRasterAdministrator::GetInstance();
    if (!admin)
        return 2;
    // The broad formats are announced, so the first engine found is the
    // ImageMagick one (the Snowbound library is not loaded under this setting).
    if (!admin->IsFormatSupported(MMIF_TGA, MMIC_DEFAULT))
        return 3;
    const std::string tga = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 8, 0, char(77)};
    ZYNPixelImage *image = nullptr;
    if (FAILED(admin->Read(reinterpret_cast<const unsigned char *>(tga.data()), int(tga.size()), image, 0)) || !image)
        return 4;
    image->Release();
    // The lower-case word keeps the ImageMagick engine the favourite.
    if (admin->SetFavoriteEngine("snowbound") != S_OK || !admin->IsFormatSupported(MMIF_TGA, MMIC_DEFAULT))
        return 5;
    std::fprintf(stderr, "ImageMagick is the favourite\n");
    return 0;
}

TEST(MagickEngineEnvironment, ZynprintImMakesImageMagickTheFavourite)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(std::exit(FavouriteUnderEnvironment()), ::testing::ExitedWithCode(0), "ImageMagick is the favourite");
}

} // namespace

// SGI and picture files go to the raster processor's decoders, never to
// MagickWand (whose SGI coder leaks on damaged files): damaged ones of every
// kind are refused by every operation, and sound ones are described from
// their headers and read (the sample comparison above checks the pixels).
TEST_F(MagickEngines, SgiAndPictureFilesAreReadWithoutMagickWand)
{
    std::vector<unsigned char> sgi(512 + 4 * 3 * 3, 0x55);
    std::fill(sgi.begin(), sgi.begin() + 512, 0);
    sgi[0] = 0x01, sgi[1] = 0xDA, sgi[3] = 1, sgi[5] = 3, sgi[7] = 4, sgi[9] = 3, sgi[11] = 3, sgi[19] = 255;
    std::vector<unsigned char> picture = {'Z', 'P', 'I', 'C', 0, 1, 0, 24, 0, 0, 0, 2, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    picture.insert(picture.end(), {10, 20, 30, 40, 50, 60});
    struct Case
    {
        const char *label;
        std::vector<unsigned char> bytes;
        bool sound;
        ZYNMMImageFormat format;
        int width, height;
    } cases[] = {
        {"sgi", sgi, true, MMIF_SGI, 4, 3},
        {"sgi cut short", std::vector<unsigned char>(sgi.begin(), sgi.end() - 5), false, MMIF_SGI, 0, 0},
        {"sgi rle tables outside", [&] { auto b = sgi; b[2] = 1; return b; }(), false, MMIF_SGI, 0, 0},
        {"sgi colour map", [&] { auto b = sgi; b[107] = 1; return b; }(), false, MMIF_SGI, 0, 0},
        {"picture", picture, true, MMIF_PICTURE, 2, 1},
        {"picture cut short", std::vector<unsigned char>(picture.begin(), picture.end() - 1), false, MMIF_PICTURE, 0, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.label);
        HRESULT hr = S_OK;
        ImagePtr image = ReadBlock(sb, c.bytes, &hr);
        EXPECT_EQ(bool(image), c.sound) << std::hex << hr;
        ZYNMMImageProp prop;
        ZYNMMImageSize size;
        const HRESULT info = sb->GetImageInfo(nullptr, c.bytes.data(), int(c.bytes.size()), prop, size, 0);
        int pages = 0;
        const HRESULT counted = sb->GetNumberOfPages(nullptr, c.bytes.data(), int(c.bytes.size()), pages);
        if (!c.sound)
        {
            EXPECT_EQ(hr, ZYNMM_E_INVALIDFILE);
            EXPECT_EQ(info, ZYNMM_E_INVALIDFILE);
            EXPECT_EQ(counted, ZYNMM_E_INVALIDFILE);
            continue;
        }
        EXPECT_EQ(info, S_OK);
        EXPECT_EQ(prop._format, c.format);
        EXPECT_EQ(size._width, c.width);
        EXPECT_EQ(size._height, c.height);
        EXPECT_EQ(counted, S_OK);
        EXPECT_EQ(pages, 1);
        int width = 0, height = 0;
        image->GetSize(width, height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        ImagePtr second = ReadBlock(sb, c.bytes, &hr, 1);
        EXPECT_EQ(hr, E_INVALIDARG);
    }
    // The picture's first row is the image's last.
    ImagePtr image = ReadBlock(sb, picture);
    ASSERT_TRUE(image);
    const unsigned char *p = image->GetPixelsToRead();
    EXPECT_EQ(std::vector<unsigned char>(p, p + 6), (std::vector<unsigned char>{10, 30, 50, 20, 40, 60}));
}
