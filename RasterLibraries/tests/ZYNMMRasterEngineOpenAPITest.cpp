// The open-library engine, loaded by name through the raster administrator:
// real files against independent decoders (stb_image for PNG, BMP and GIF,
// TurboJPEG for JPEG, libtiff's RGBA reader for TIFF), image information
// without pixels, pages and GIF frames, embedded profiles and EXIF blocks,
// and every writer read back by another reader.
#include "EngineTestSupport.h"
#include "SharedTestData.h"
#include "ZYNMMColorProfile.h"
#include "ZYNMMImageMetadata.h"
#include "ZYNMMRasterAdministrator.h"
#include "ZYNMMRasterEngine.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelImage.h"
#include "ZYNThrLibraryManager.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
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
using enginetest::FilesOf;
using enginetest::ImagePtr;
using enginetest::Picture;
using enginetest::PictureOf;
using enginetest::ReadBytes;






// Fills p with four bytes per pixel, top row first. Returns false where stb_image refuses the
// file, and the sample test then leaves that file out of the comparison.
bool DecodeWithStb(const std::vector<unsigned char> &bytes, Picture &p)
{
    int comp = 0;
    // The final 4 asks for RGBA whatever the file holds, so comp, which receives the file's own
    // channel count, is not needed. Grey comes back with equal red, green and blue, and files
    // without alpha get 255.
    unsigned char *data = stbi_load_from_memory(bytes.data(), int(bytes.size()), &p.width, &p.height, &comp, 4);
    if (!data)
        return false;
    // The pixels are copied before the decoder's buffer is freed. The size_t cast makes the
    // product be computed in the wider type instead of in int.
    p.rgba.assign(data, data + size_t(p.width) * p.height * 4);
    stbi_image_free(data);
    return true;
}

// CMYK and YCCK files are turned down here, because the output wanted is RGBA. For the caller they
// count as files the peer can't read.
bool DecodeWithTurboJPEG(const std::vector<unsigned char> &bytes, Picture &p)
{
    tjhandle h = tjInitDecompress();
    int sub = 0, cs = 0;
    // The order of the conditions matters: a null handle stops the chain before the header call,
    // and cs holds the file's colour space only once the header has been read.
    bool ok = h && tjDecompressHeader3(h, bytes.data(), bytes.size(), &p.width, &p.height, &sub, &cs) == 0 &&
              cs != TJCS_CMYK && cs != TJCS_YCCK;
    if (ok)
    {
        p.rgba.resize(size_t(p.width) * p.height * 4);
        // A pitch of 0 means rows packed without padding, width * 4 bytes each, which matches the
        // size given to the vector just above.
        ok = tjDecompress2(h, bytes.data(), bytes.size(), p.rgba.data(), p.width, 0, p.height, TJPF_RGBA, 0) == 0;
    }
    // Reached on success and failure alike, so the handle is released on both paths.
    if (h)
        tjDestroy(h);
    return ok;
}

void SilenceTiff(const char *, const char *, va_list) {}

// Takes a path where the other two decoders take bytes, as TIFFOpen works on files. The colours it
// gives are already multiplied by alpha, which MaxDifference has to be told through its
// premultiplied argument.
bool DecodeWithLibtiff(const std::string &path, Picture &p)
{
    // The handlers are global to libtiff and stay set after this call, so later libtiff use in the
    // process is silent as well.
    TIFFSetErrorHandler(SilenceTiff);
    TIFFSetWarningHandler(SilenceTiff);
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return false;
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(size_t(w) * h);
    // A zero width or height is ruled out before the read. The top-left orientation is asked for
    // because libtiff's plain RGBA call puts the bottom row first, which would compare pictures
    // upside down. The last argument, 0, lets the reader carry on after a decoding error.
    bool ok = w && h && TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
    TIFFClose(tif);
    if (!ok)
        return false;
    p.width = int(w);
    p.height = int(h);
    p.rgba.resize(raster.size() * 4);
    // Each raster element packs four channels into one 32-bit value. The macros take them out by
    // shifting, so the result has the order R, G, B, A on any byte order.
    for (size_t i = 0; i < raster.size(); ++i)
    {
        p.rgba[4 * i] = uint8_t(TIFFGetR(raster[i]));
        p.rgba[4 * i + 1] = uint8_t(TIFFGetG(raster[i]));
        p.rgba[4 * i + 2] = uint8_t(TIFFGetB(raster[i]));
        p.rgba[4 * i + 3] = uint8_t(TIFFGetA(raster[i]));
    }
    return true;
}

// Largest channel difference over the channels the image's format carries
// (grey images are compared with the peer's grey, alpha only where kept).
int MaxDifference(const Picture &ours, ZYNPixelImageFormat format, const Picture &peer, bool premultiplied = false)
{
    // A mismatch in size gives 1000, above any real channel difference (at most 255) and any
    // tolerance used here, so it fails the same check as wrong pixels. It also guarantees that the
    // loop below can index both buffers with one i.
    if (ours.width != peer.width || ours.height != peer.height || ours.rgba.size() != peer.rgba.size())
        return 1000;
    const bool alpha = format == RGBA || format == LA;
    int worst = 0;
    for (size_t i = 0; i < ours.rgba.size(); i += 4)
    {
        // Where the peer says a pixel is fully transparent its colour means nothing.
        if (alpha && peer.rgba[i + 3] == 0 && ours.rgba[i + 3] == 0)
            continue;
        // Formats without alpha stop after three channels, so a peer's filled-in 255 is not held
        // against them. If just one side has alpha 0, the pixel is still compared and the alpha
        // difference shows.
        for (int c = 0; c < (alpha ? 4 : 3); ++c)
        {
            int peerValue = peer.rgba[i + c];
            // Averaging brings a peer's three channels down to one grey. With equal channels
            // nothing changes: (90 + 90 + 90) / 3 is 90.
            if ((format == L || format == LA) && c < 3)
                peerValue = (peer.rgba[i] + peer.rgba[i + 1] + peer.rgba[i + 2]) / 3;
            // The added 127 below rounds to the nearest value: colour 200 at alpha 191 gives
            // (38200 + 127) / 255 = 150, where plain division would cut it to 149.
            int ourValue = ours.rgba[i + c];
            // libtiff's RGBA reader hands out colour multiplied by alpha.
            if (premultiplied && alpha && c < 3)
                ourValue = (ourValue * ours.rgba[i + 3] + 127) / 255;
            worst = std::max(worst, std::abs(ourValue - peerValue));
        }
    }
    return worst;
}

// Each test gets the administrator in SetUp and destroys it in TearDown, so no test may keep admin
// for a later one. A failed assertion in SetUp keeps the test body from running.
class OpenAPIEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        admin = ZYNMMRasterAdministrator::GetInstance();
        ASSERT_NE(admin, nullptr);
        ASSERT_EQ(admin->SetFavoriteEngine("OPENAPI"), S_OK);
    }
    void TearDown() override { ZYNMMRasterAdministrator::DestroyInstance(); }

    // Returns an empty pointer on failure, with the code in result when the caller passes one. An
    // image handed back together with a failing code is released here, so callers can test the
    // pointer alone.
    ImagePtr Read(const std::string &path, HRESULT *result = nullptr, int page = 0)
    {
        ZYNPixelImage *image = nullptr;
        HRESULT hr = admin->Read(ZYNUnicodeString(path.c_str()), image, page, 0);
        if (result)
            *result = hr;
        if (FAILED(hr) && image)
        {
            image->Release();
            image = nullptr;
        }
        return ImagePtr(image);
    }

    ZYNMMRasterAdministrator *admin = nullptr;
};

TEST_F(OpenAPIEngine, IsFoundByNameWithoutEnvironment)
{
    // Asks for the engine's entry point by library and function name, separately from the
    // administrator, so a library that can't be found shows up apart from a problem in choosing
    // the engine.
    void *factory = ZYNThrLibraryManager::GetFunctionAddress("ZYNMMRasterEngineOpenAPI", "GetEngineOpenAPI");
    ASSERT_NE(factory, nullptr);
    const ZYNListPtrZYNMMFormatInfo *list = nullptr;
    ASSERT_EQ(admin->GetSupportedFormats(list), S_OK);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(admin->IsFormatSupported(MMIF_PNG, MMIC_DEFAULT));
    EXPECT_TRUE(admin->IsFormatSupported(MMIF_TIFF, MMIC_FAX_G4));
    EXPECT_TRUE(admin->IsFormatSupported(MMIF_SGI, MMIC_DEFAULT)); // announced by every engine
}

// The folder name also picks the peer decoder in the test below: "tiff" goes to libtiff, "jpeg"
// and "exif" to TurboJPEG, and any other name to stb_image.
struct Road
{
    const char *folder;
    std::initializer_list<const char *> extensions;
    int tolerance; // largest channel difference accepted against the peer
};

// Every sample file of the common formats: read or refused without a crash;
// where the peer reads it too, the same size and pixels.
TEST_F(OpenAPIEngine, RealFilesMatchIndependentDecoders)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const Road roads[] = {
        {"png", {".png"}, 1},      // 16-bit grey: the engine scales by 65535, the peer shifts
        {"bmp", {".bmp"}, 1},      // 16-bit fields: the peer's 5-bit scaling rounds differently
        {"gif", {".gif"}, 0},
        {"jpeg", {".jpg", ".jpeg"}, 0},
        {"exif", {".jpg", ".jpeg"}, 0},
        {"tiff", {".tif", ".tiff"}, 1},
    };
    for (const Road &road : roads)
    {
        // Each count is part of the one before: a file is tried, perhaps read by the engine, and
        // perhaps compared with a peer.
        int tried = 0, read = 0, compared = 0;
        for (const std::string &path : FilesOf(road.folder, road.extensions))
        {
            ++tried;
            SCOPED_TRACE(path);
            HRESULT hr = S_OK;
            ImagePtr image = Read(path, &hr);
            if (!image)
            {
                // A missing image has to come with a failing code; success without an image is an
                // error.
                EXPECT_TRUE(FAILED(hr));
                continue;
            }
            ++read;
            const std::vector<unsigned char> bytes = ReadBytes(path);
            Picture peer;
            bool peerRead = std::string(road.folder) == "tiff"                                   ? DecodeWithLibtiff(path, peer)
                            : (std::string(road.folder) == "jpeg" || std::string(road.folder) == "exif") ? DecodeWithTurboJPEG(bytes, peer)
                                                                                                  : DecodeWithStb(bytes, peer);
            // Bad and questionable BMP suite files have no one right reading.
            const bool undefined = path.find("/bmpsuite/b/") != std::string::npos ||
                                   path.find("/bmpsuite/q/") != std::string::npos;
            // Files skipped here have still been through the engine and PNG-style refusal is no
            // failure either; they just don't count as compared.
            if (!peerRead || undefined)
                continue;
            ++compared;
            ZYNPixelImage *raw = image.get();
            const bool tiff = std::string(road.folder) == "tiff";
            // TIFF gets one step more than its table entry, 2 in all, because multiplying our
            // colours by alpha rounds once more than the peer's result.
            EXPECT_LE(MaxDifference(PictureOf(*raw), raw->GetFormat(), peer, tiff), road.tolerance + (tiff ? 1 : 0))
                << "format " << raw->GetFormat();
        }
        std::printf("[ engine  ] %-5s %d files, %d read, %d compared with a peer\n", road.folder, tried, read,
                    compared);
        // Guards against a test that passes without comparing anything, for instance when the peer
        // refuses every file. A folder without matching files is let through.
        if (ZYNSharedTestDataAvailable() && tried > 0)
            EXPECT_GT(compared, 0) << road.folder;
    }
}

TEST_F(OpenAPIEngine, ImageInfoWithoutPixels)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    struct Case
    {
        const char *file;
        ZYNMMImageFormat format;
    };
    const Case cases[] = {
        {"tiff/image-rs/fax4.tiff", MMIF_TIFF},
        {"tiff/libtiff-test/rgb-3c-8b.tiff", MMIF_TIFF},
    };
    for (const Case &c : cases)
    {
        std::string path = std::string(ZYN_SHARED_TESTDATA) + "/" + c.file;
        SCOPED_TRACE(path);
        ZYNMMImageProp prop;
        ZYNMMImageSize size;
        ASSERT_EQ(admin->GetImageInfo(ZYNUnicodeString(path.c_str()), prop, size, 0), S_OK);
        EXPECT_EQ(prop._format, c.format);
        // The size reported without decoding is checked against the size of the decoded image, so
        // no expected dimensions need to be kept in the table.
        ImagePtr image = Read(path);
        ASSERT_TRUE(image);
        int w = 0, h = 0;
        image->GetSize(w, h);
        EXPECT_EQ(size._width, w);
        EXPECT_EQ(size._height, h);
    }
    // A G4 page is a black-and-white image held as coded rows.
    std::string fax = std::string(ZYN_SHARED_TESTDATA) + "/tiff/image-rs/fax4.tiff";
    ZYNMMImageProp prop;
    ZYNMMImageSize size;
    ASSERT_EQ(admin->GetImageInfo(ZYNUnicodeString(fax.c_str()), prop, size, 0), S_OK);
    EXPECT_EQ(prop._comp, MMIC_FAX_G4);
    EXPECT_EQ(prop._bpp, MMIBPP_1);
    ImagePtr image = Read(fax);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetFormat(), BILEVEL);
}

TEST_F(OpenAPIEngine, BrokenBlocksAreRefused)
{
    // A correct PNG signature followed by the start of an IHDR chunk, cut off before its 13 bytes
    // of data. It gets past a check of the signature alone, unlike the four bytes below, which
    // match no format.
    const unsigned char garbage[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // The same pointer serves all three calls, and each must leave it null: a caller must not find
    // an image after a failure.
    ZYNPixelImage *image = nullptr;
    EXPECT_TRUE(FAILED(admin->Read(garbage, sizeof garbage, image, 0)));
    EXPECT_EQ(image, nullptr);
    const unsigned char nothing[] = {1, 2, 3, 4};
    EXPECT_TRUE(FAILED(admin->Read(nothing, sizeof nothing, image, 0)));
    EXPECT_EQ(image, nullptr);
    EXPECT_TRUE(FAILED(admin->Read(ZYNUnicodeString("/nonexistent/file.png"), image, 0, 0)));
    EXPECT_EQ(image, nullptr);
}

// A picture whose pixels encode their place, in each layout.
ImagePtr MakeImage(ZYNPixelImageFormat format, int width, int height)
{
    ImagePtr image(new ZYNPixelImage(width, height, format));
    if (format == BILEVEL)
    {
        // Bilevel pictures are drawn in grey and converted. The pattern has cells three pixels
        // wide and two high: x = 3, y = 0 gives 1, so 255, while x = 3, y = 2 gives 2, so 0.
        ImagePtr grey(new ZYNPixelImage(width, height, L));
        unsigned char *p = grey->GetPixelsToModify();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                p[size_t(y) * width + x] = ((x / 3 + y / 2) % 2) ? 255 : 0;
        return ImagePtr(grey->Duplicate(BILEVEL));
    }
    const int channels = format == L ? 1 : format == LA ? 2 : format == RGB ? 3 : 4;
    unsigned char *p = image->GetPixelsToModify();
    // Values wrap at 256: x = 36, y = 22, c = 2 gives 638, stored as 126. Alpha alternates between
    // 128 and 255 and is never 0, so MaxDifference skips none of these pixels.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                p[(size_t(y) * width + x) * channels + c] =
                    uint8_t(c == 3 || (format == LA && c == 1) ? 128 + (x % 2) * 127 : x * 7 + y * 13 + c * 50);
    return image;
}

// One format, compression and pixel layout to write. The name labels failures and forms the output
// file's name; the tolerance is 0 except for JPEG, which loses detail.
struct WriteCase
{
    const char *name;
    ZYNMMImageFormat format;
    ZYNMMImageCompression compression;
    ZYNPixelImageFormat source;
    int tolerance;
};

// Every writer, read back by a different reader than the engine's.
TEST_F(OpenAPIEngine, WritersReadBackByAnotherReader)
{
    const WriteCase cases[] = {
        {"png-rgb", MMIF_PNG, MMIC_DEFAULT, RGB, 0},
        {"png-rgba", MMIF_PNG, MMIC_DEFAULT, RGBA, 0},
        {"png-grey", MMIF_PNG, MMIC_DEFAULT, L, 0},
        {"png-bilevel", MMIF_PNG, MMIC_DEFAULT, BILEVEL, 0},
        {"bmp-rgb", MMIF_BMP, MMIC_DEFAULT, RGB, 0},
        {"bmp-grey", MMIF_BMP, MMIC_DEFAULT, L, 0},
        {"gif-grey", MMIF_GIF, MMIC_DEFAULT, L, 0},
        {"jpeg-rgb", MMIF_JPEG, MMIC_DEFAULT, RGB, 40},
        {"tiff-rgb", MMIF_TIFF, MMIC_UNCOMPRESSED, RGB, 0},
        {"tiff-rgba-lzw", MMIF_TIFF, MMIC_LZW, RGBA, 0},
        {"tiff-g4", MMIF_TIFF, MMIC_FAX_G4, BILEVEL, 0},
        {"tiff-grey-lzw", MMIF_TIFF, MMIC_LZW, L, 0},
        {"tiff-rgb-packbits", MMIF_TIFF, MMIC_PACKBITS, RGB, 0},
    };
    // The process id keeps test runs going on at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("zyn-openapi-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const WriteCase &c : cases)
    {
        SCOPED_TRACE(c.name);
        // An odd width brings row padding into play: in a BMP, 37 RGB pixels take 111 bytes padded
        // to 112, and 37 grey ones are padded to 40.
        ImagePtr image = MakeImage(c.source, 37, 23);
        ASSERT_TRUE(image && (image->GetPixelsToRead() || c.source == BILEVEL));
        // Pixel sizes are in millimetres: 25.4 / 300 is about 0.0847 mm, which the TIFF branch
        // below expects to find again as 300 dots per inch.
        image->SetXPixelSize(25.4f / 300.0f);
        image->SetYPixelSize(25.4f / 300.0f);
        ZYNMMImageWriteProp prop;
        prop._format = c.format;
        prop._comp = c.compression;
        prop._quality = 95;
        const std::string path = (dir / (std::string(c.name) + ".out")).string();
        ASSERT_EQ(admin->Write(image.get(), ZYNUnicodeString(path.c_str()), prop), S_OK);
        const Picture want = PictureOf(*image);
        Picture got;
        if (c.format == MMIF_TIFF)
        {
            ASSERT_TRUE(DecodeWithLibtiff(path, got));
            TIFF *tif = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(tif, nullptr);
            // TIFFGetField takes untyped arguments, so these variables must have exactly the types
            // libtiff stores for the tags: 16 bits for the compression, float for the resolution.
            uint16_t compression = 0;
            float xres = 0;
            TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
            TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
            TIFFClose(tif);
            EXPECT_EQ(compression, c.compression == MMIC_FAX_G4     ? COMPRESSION_CCITTFAX4
                                   : c.compression == MMIC_LZW      ? COMPRESSION_LZW
                                   : c.compression == MMIC_PACKBITS ? COMPRESSION_PACKBITS
                                                                    : COMPRESSION_NONE);
            EXPECT_NEAR(xres, 300.0f, 0.5f);
        }
        else if (c.format == MMIF_JPEG)
            ASSERT_TRUE(DecodeWithTurboJPEG(ReadBytes(path), got));
        else
            ASSERT_TRUE(DecodeWithStb(ReadBytes(path), got));
        // libtiff's RGBA reader multiplies colour by alpha: compare likewise.
        const bool tiffAlpha = c.format == MMIF_TIFF && c.source == RGBA;
        EXPECT_LE(MaxDifference(want, c.source == BILEVEL ? RGB : c.source, got, tiffAlpha),
                  c.tolerance + (tiffAlpha ? 1 : 0));

        // The memory form gives the same bytes as the file.
        unsigned char *block = nullptr;
        int length = 0;
        ASSERT_EQ(admin->Write(image.get(), block, length, prop), S_OK);
        // The block returned by Write belongs to the caller and is freed with delete[]. The
        // comparison below also requires that writing the same image twice gives identical bytes.
        std::unique_ptr<unsigned char[]> owned(block);
        EXPECT_EQ(std::vector<unsigned char>(block, block + length), ReadBytes(path));
    }
    fs::remove_all(dir);
}

TEST_F(OpenAPIEngine, TiffPagesAndGifFrames)
{
    // Two pages of different sizes, made with libtiff.
    const fs::path path = fs::temp_directory_path() / ("zyn-pages-" + std::to_string(::getpid()) + ".tif");
    TIFF *tif = TIFFOpen(path.string().c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // The pages are 8 by 5 and 12 by 5, so a mix-up shows in the width. The largest sample is 100
    // + 110 + 4 = 214, so no value wraps and each names its page.
    for (int page = 0; page < 2; ++page)
    {
        const uint32_t w = 8 + page * 4, h = 5;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        std::vector<uint8_t> row(w);
        for (uint32_t y = 0; y < h; ++y)
        {
            for (uint32_t x = 0; x < w; ++x)
                row[x] = uint8_t(page * 100 + x * 10 + y);
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        // Closes the current page and starts an empty one, which is why every tag is set again on
        // each pass.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    const ZYNUnicodeString upath(path.string().c_str());
    EXPECT_EQ(admin->GetNumberOfPages(upath), 2);
    // Pages count from 0, so 1 is the second page and 2, tried further down, is one past the end
    // and must fail.
    ImagePtr second = Read(path.string(), nullptr, 1);
    ASSERT_TRUE(second);
    int w = 0, h = 0;
    second->GetSize(w, h);
    EXPECT_EQ(w, 12);
    EXPECT_EQ(second->GetFormat(), L);
    // Row 0 is the bottom row of the picture: y = 4.
    EXPECT_EQ(second->GetPixelsToRead()[3], uint8_t(100 + 30 + 4));
    HRESULT hr = S_OK;
    EXPECT_FALSE(Read(path.string(), &hr, 2));
    EXPECT_TRUE(FAILED(hr));
    fs::remove(path);

    // A multi-frame GIF of the samples: pages are its frames.
    ZYN_REQUIRE_SHARED_TESTDATA();
    for (const std::string &gif : FilesOf("gif", {".gif"}))
    {
        int frames = admin->GetNumberOfPages(ZYNUnicodeString(gif.c_str()));
        if (frames < 2)
            continue;
        SCOPED_TRACE(gif);
        ZYNMMImageProp prop;
        ZYNMMImageSize size;
        // The size is taken from the second frame and compared below with the last one, so frames
        // must come out at one common size, even if the file stores smaller patches.
        ASSERT_EQ(admin->GetImageInfo(ZYNUnicodeString(gif.c_str()), prop, size, 1), S_OK);
        EXPECT_EQ(prop._format, MMIF_GIF);
        EXPECT_GE(prop._frameDelay, 0.0f);
        ImagePtr frame = Read(gif, nullptr, frames - 1);
        ASSERT_TRUE(frame);
        int fw = 0, fh = 0;
        frame->GetSize(fw, fh);
        EXPECT_EQ(fw, size._width);
        EXPECT_EQ(fh, size._height);
        // One animated sample is enough. The failure after the loop is reached only when no file
        // had two frames.
        return;
    }
    ADD_FAILURE() << "no multi-frame GIF among the samples";
}

// The EXIF block of a JPEG, found by walking its markers here.
std::vector<unsigned char> WalkExif(const std::vector<unsigned char> &jpeg)
{
    // Skips the two-byte start marker. Each segment is then FF, a marker byte and a two-byte
    // big-endian length; the loop condition makes sure those four bytes can be read.
    size_t p = 2;
    while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF)
    {
        const unsigned marker = jpeg[p + 1];
        const size_t length = (size_t(jpeg[p + 2]) << 8) | jpeg[p + 3];
        // Stops at the start of scan, after which coded data follows instead of segments. A length
        // below 2 can't cover its own two bytes, and one running past the end would break the
        // reads below.
        if (marker == 0xDA || length < 2 || p + 2 + length > jpeg.size())
            break;
        // The least length of 8 covers the length field and the six-byte identifier. The block
        // returned starts after that identifier, at p + 10, and may be empty.
        if (marker == 0xE1 && length >= 8 && std::memcmp(&jpeg[p + 4], "Exif\0\0", 6) == 0)
            return std::vector<unsigned char>(jpeg.begin() + p + 10, jpeg.begin() + p + 2 + length);
        // The length counts its own two bytes but not the marker's, hence the extra 2.
        p += 2 + length;
    }
    return {};
}

TEST_F(OpenAPIEngine, ExifOfJpegSamples)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    int withExif = 0;
    for (const std::string &path : FilesOf("exif", {".jpg", ".jpeg"}))
    {
        const std::vector<unsigned char> walked = WalkExif(ReadBytes(path));
        // Fewer than 8 bytes can't hold the TIFF header that an EXIF block begins with.
        if (walked.size() < 8)
            continue;
        SCOPED_TRACE(path);
        ZYNMMImageMetadata *metadata = new ZYNMMImageMetadata();
        HRESULT hr = admin->GetImageData(ZYNUnicodeString(path.c_str()), *metadata, 0);
        // A single file the engine refuses is no failure, but one that succeeds must yield
        // entries, and the final check wants at least one success.
        if (SUCCEEDED(hr))
        {
            ++withExif;
            EXPECT_GT(metadata->GetNumberOfEntries(), 0);
        }
        metadata->Release();
    }
    EXPECT_GT(withExif, 0);
}

} // namespace

namespace
{
// A compressed BMP request codes a grey picture as RLE8; the file reports
// itself compressed (the file type of a compressed BMP) and reads back whole.
TEST_F(OpenAPIEngine, CompressedBmpIsRunLengthCoded)
{
    ImagePtr image = MakeImage(L, 40, 9);
    ZYNMMImageWriteProp prop;
    prop._format = MMIF_BMP;
    prop._comp = MMIC_COMPRESSED;
    unsigned char *block = nullptr;
    int length = 0;
    ASSERT_EQ(admin->Write(image.get(), block, length, prop), S_OK);
    std::unique_ptr<unsigned char[]> owned(block);
    // A BMP file header of 14 bytes and an info header of 40 make 54, so the read at offset 30
    // stays inside the block.
    ASSERT_GT(length, 54);
    uint32_t compression = 0;
    // The compression field lies 16 bytes into the info header, 14 + 16 = 30. Copying avoids a
    // misaligned read; the comparison with 1 relies on a little-endian machine, as BMP fields are.
    std::memcpy(&compression, block + 30, 4);
    EXPECT_EQ(compression, 1u); // BI_RLE8
    ZYNMMImageProp info;
    ZYNMMImageSize size;
    ASSERT_EQ(admin->GetImageInfo(block, length, info, size, 0), S_OK);
    EXPECT_EQ(info._comp, MMIC_COMPRESSED);
    ZYNPixelImage *raw = nullptr;
    ASSERT_EQ(admin->Read(block, length, raw, 0), S_OK);
    ImagePtr back(raw);
    // The format must be settled first: the comparison below takes one byte per pixel, 360 in all.
    // Run-length coding loses nothing, so the bytes must match exactly.
    ASSERT_EQ(back->GetFormat(), L);
    EXPECT_EQ(0, std::memcmp(back->GetPixelsToRead(), image->GetPixelsToRead(), 40 * 9));
}
} // namespace
