// What every writer of the new road keeps of an image, read back by readers
// that share no code with ours: Pillow for the pixels and libtiff for the
// TIFF tags.  Grey with alpha and colour with alpha keep their alpha in
// every format that holds it, indexed TIFF is a palette TIFF, float images
// are written by clamp-and-round, GIF and IFF are written by name, and HDR
// files have their file facts.
#include "EngineTestSupport.h"
#include "PillowReference.h"

#include "ZYNFormatPlugins.h"
#include "ZYNPixelImage.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace enginetest;
namespace fs = std::filesystem;

namespace
{
struct Scratch
{
    fs::path dir;
    Scratch()
    {
        static int n = 0;
        dir = fs::temp_directory_path() / ("zyn-writer-layout-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        fs::create_directories(dir);
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string File(const std::string &name) const { return (dir / name).string(); }
};

ImagePtr ReadImage(const std::string &path)
{
    return ImagePtr(ZYNPixelImage::CreateFromFile(ZYNString(path.c_str()), READ_WRITE, 0));
}

// An image the test makes: every grey level and colour channel moves, and
// alpha (the last byte of a pixel; for L the grey itself) runs over 0 to
// 255 with both ends present.
ImagePtr MakeAlphaImage(ZYNPixelImageFormat format, int width, int height)
{
    ImagePtr image(new ZYNPixelImage(width, height, format));
    unsigned char *p = image->GetPixelsToModify();
    const int bytes = image->GetBytesPerPixel();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += bytes) {
            const int alpha = (x + y * width) * 255 / (width * height - 1);
            for (int c = 0; c + 1 < bytes; ++c) p[c] = static_cast<unsigned char>(x * 23 + y * 11 + c * 70);
            p[bytes - 1] = static_cast<unsigned char>(alpha);
        }
    return image;
}

// A colour picture of `colours` colours (at most 4096).
ImagePtr MakeColours(int width, int height, int colours)
{
    ImagePtr image(new ZYNPixelImage(width, height, RGB));
    unsigned char *p = image->GetPixelsToModify();
    for (int i = 0; i < width * height; ++i, p += 3) {
        const int k = (i * 7919) % colours;
        p[0] = static_cast<unsigned char>(k * 5);
        p[1] = static_cast<unsigned char>(255 - (k >> 4) * 16);
        p[2] = static_cast<unsigned char>((k * 37) & 0xF0);
    }
    return image;
}

// The Pillow reading of `path` must be `expected`; `modes` are the modes
// Pillow may give the file.
void ExpectPillowReads(const std::string &path, const Picture &expected, std::initializer_list<const char *> modes)
{
    const pillow::Picture got = pillow::Read(path);
    ASSERT_TRUE(got.ok) << "Pillow could not read " << path;
    bool known = false;
    for (const char *mode : modes) known = known || got.mode == mode;
    EXPECT_TRUE(known) << "Pillow reads " << path << " as " << got.mode;
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    ASSERT_EQ(got.rgba.size(), expected.rgba.size());
    size_t differences = 0;
    for (size_t i = 0; i < got.rgba.size(); ++i) differences += got.rgba[i] != expected.rgba[i];
    EXPECT_EQ(differences, 0u) << "bytes that differ in " << path;
}

struct WriterRow
{
    const char *name;      // the filter-list name
    const char *extension;
    std::initializer_list<const char *> pillowModes;
};

// The writers whose formats hold alpha exactly.
const WriterRow kAlphaWriters[] = {
    {"PNG", "png", {"LA", "RGBA"}},
    {"TIFF", "tif", {"LA", "RGBA"}},
    {"BMP", "bmp", {"RGBA"}},
    {"TGA", "tga", {"RGBA", "LA"}},
};
} // namespace

TEST(WriterLayouts, GreyWithAlphaSamplesKeepTheirAlpha)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ZYN_REQUIRE_PILLOW();
    const fs::path suite = fs::path(ZYN_SHARED_TESTDATA) / "png" / "pngsuite";
    int samples = 0;
    for (const char *name : {"basn4a08.png", "basn4a16.png", "basi4a08.png", "basi4a16.png", "bgai4a08.png",
                             "bgai4a16.png", "bgbn4a08.png", "bggn4a16.png"}) {
        const std::string sample = (suite / name).string();
        if (!fs::exists(sample)) continue;
        ++samples;
        SCOPED_TRACE(name);
        ImagePtr source = ReadImage(sample);
        ASSERT_TRUE(source);
        ASSERT_EQ(source->GetFormat(), LA);
        const Picture expected = PictureOf(*source);
        Scratch scratch;
        for (const WriterRow &w : kAlphaWriters) {
            SCOPED_TRACE(w.name);
            const std::string path = scratch.File(std::string("out.") + w.extension);
            ASSERT_EQ(source->WriteToFile(ZYNString(w.name), ZYNString(path.c_str())), 0);
            ExpectPillowReads(path, expected, w.pillowModes);
            // Our own reader gives the same picture back.
            ImagePtr back = ReadImage(path);
            ASSERT_TRUE(back);
            const Picture again = PictureOf(*back);
            EXPECT_TRUE(again.rgba == expected.rgba);
            if (std::string(w.name) == "PNG" || std::string(w.name) == "TIFF") EXPECT_EQ(back->GetFormat(), LA);
        }
    }
    EXPECT_GE(samples, 4);
}

TEST(WriterLayouts, MadeImagesKeepTheirAlphaThroughEveryWriterThatHoldsIt)
{
    ZYN_REQUIRE_PILLOW();
    Scratch scratch;
    for (ZYNPixelImageFormat layout : {LA, RGBA, BGRA}) {
        SCOPED_TRACE(_GetFormat(layout));
        ImagePtr image = MakeAlphaImage(layout, 23, 17);
        const Picture expected = PictureOf(*image);
        for (const WriterRow &w : kAlphaWriters) {
            SCOPED_TRACE(w.name);
            const std::string path = scratch.File(std::string("made.") + w.extension);
            ASSERT_EQ(image->WriteToFile(ZYNString(w.name), ZYNString(path.c_str())), 0);
            ExpectPillowReads(path, expected, w.pillowModes);
        }
        // GIF keeps transparency: alpha below 128 is transparent, the rest opaque.
        const std::string gif = scratch.File("made.gif");
        ASSERT_EQ(image->WriteToFile(ZYNString("GIF"), ZYNString(gif.c_str())), 0);
        const pillow::Picture got = pillow::Read(gif);
        ASSERT_TRUE(got.ok);
        ASSERT_EQ(got.rgba.size(), expected.rgba.size());
        for (size_t i = 0; i < got.rgba.size(); i += 4) {
            const bool clear = expected.rgba[i + 3] < 128;
            ASSERT_EQ(got.rgba[i + 3], clear ? 0 : 255) << i / 4;
            if (!clear) ASSERT_EQ(0, std::memcmp(&got.rgba[i], &expected.rgba[i], 3)) << i / 4;
        }
    }
    // The memory writers keep it too.
    ImagePtr la = MakeAlphaImage(LA, 9, 7);
    for (const auto &w : {std::make_pair("png", WriteToMemoryPNGPixelImage), std::make_pair("bmp", WriteToMemoryBMPPixelImage)}) {
        SCOPED_TRACE(w.first);
        unsigned char *block = nullptr;
        int length = 0;
        ASSERT_EQ(w.second(la.get(), &block, &length, 0), 0);
        std::unique_ptr<unsigned char[]> owned(block);
        const std::string path = scratch.File(std::string("memory.") + w.first);
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(block, 1, size_t(length), f);
        std::fclose(f);
        ExpectPillowReads(path, PictureOf(*la), {"LA", "RGBA"});
    }
}

// Straight alpha is an unassociated extra sample; grey stays one sample.
TEST(WriterLayouts, GreyWithAlphaTIFFIsMinIsBlackWithAnUnassociatedAlphaSample)
{
    Scratch scratch;
    ImagePtr la = MakeAlphaImage(LA, 13, 6);
    for (CodingFormat coding : {CF_TIFF, CF_TIFF_PACKBITS}) {
        SCOPED_TRACE(coding);
        const std::string path = scratch.File("la.tif");
        ASSERT_EQ(WriteTIFFPixelImage(la.get(), path.c_str(), coding), 0);
        TIFF *tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint16_t spp = 0, bps = 0, photometric = 0, compression = 0, count = 0, *types = nullptr;
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        const bool extra = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types) != 0;
        EXPECT_EQ(spp, 2);
        EXPECT_EQ(bps, 8);
        EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
        EXPECT_EQ(compression, coding == CF_TIFF ? COMPRESSION_NONE : COMPRESSION_PACKBITS);
        ASSERT_TRUE(extra);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(types[0], EXTRASAMPLE_UNASSALPHA);
        // The file's first row is the picture's top row: the image's last.
        std::vector<unsigned char> row(TIFFScanlineSize(tif));
        ASSERT_EQ(row.size(), 13u * 2);
        for (uint32_t y = 0; y < 6; ++y) {
            ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1);
            EXPECT_EQ(0, std::memcmp(row.data(), la->GetPixelsToRead() + (5 - y) * 26, 26)) << y;
        }
        TIFFClose(tif);
    }
}

// The colours of a palette TIFF as libtiff reads them, top row first.
struct PaletteTIFF
{
    bool ok = false;
    uint16_t photometric = 0, bps = 0, spp = 0, compression = 0;
    std::vector<unsigned char> rgb;
};

PaletteTIFF ReadPaletteTIFF(const std::string &path)
{
    PaletteTIFF out;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return out;
    uint32_t w = 0, h = 0;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &out.photometric);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &out.bps);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &out.spp);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &out.compression);
    const bool map = TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 0;
    if (map && out.bps == 8 && out.spp == 1) {
        std::vector<unsigned char> row(TIFFScanlineSize(tif));
        out.ok = row.size() == w;
        for (uint32_t y = 0; out.ok && y < h; ++y) {
            out.ok = TIFFReadScanline(tif, row.data(), y, 0) == 1;
            for (uint32_t x = 0; out.ok && x < w; ++x) {
                // Colour-map entries are 16 bits: the writer stores v x 257.
                out.rgb.push_back(static_cast<unsigned char>(red[row[x]] >> 8));
                out.rgb.push_back(static_cast<unsigned char>(green[row[x]] >> 8));
                out.rgb.push_back(static_cast<unsigned char>(blue[row[x]] >> 8));
                out.ok = red[row[x]] % 257 == 0 && green[row[x]] % 257 == 0 && blue[row[x]] % 257 == 0;
            }
        }
    }
    TIFFClose(tif);
    return out;
}

std::vector<unsigned char> TopDownRGB(const ZYNPixelImage &image)
{
    const Picture p = PictureOf(image);
    std::vector<unsigned char> rgb;
    for (size_t i = 0; i < p.rgba.size(); i += 4) rgb.insert(rgb.end(), &p.rgba[i], &p.rgba[i] + 3);
    return rgb;
}

TEST(WriterLayouts, IndexedTIFFIsAPaletteTIFFWithTheExactColours)
{
    Scratch scratch;
    ImagePtr few = MakeColours(40, 30, 200);
    ImagePtr alpha(few->Duplicate(RGBA)); // alpha has no place in a colour map: dropped
    for (ZYNPixelImage *image : {few.get(), alpha.get()}) {
        for (const char *name : {"TIFFINDEX", "TIFFPB"}) {
            SCOPED_TRACE(std::string(name) + " of " + _GetFormat(image->GetFormat()));
            const std::string path = scratch.File("indexed.tif");
            ASSERT_EQ(image->WriteToFile(ZYNString(name), ZYNString(path.c_str())), 0);
            const PaletteTIFF tiff = ReadPaletteTIFF(path);
            ASSERT_TRUE(tiff.ok);
            EXPECT_EQ(tiff.photometric, PHOTOMETRIC_PALETTE);
            EXPECT_EQ(tiff.compression, std::string(name) == "TIFFPB" ? COMPRESSION_PACKBITS : COMPRESSION_NONE);
            EXPECT_TRUE(tiff.rgb == TopDownRGB(*few));
        }
    }
    // The indexed coding of the memory writer is a colour map as well.
    unsigned char *block = nullptr;
    int length = 0;
    ASSERT_EQ(WriteToMemoryTIFFPixelImage(few.get(), &block, &length, CF_TIFF_INDEXED_PACKBITS, 0), 0);
    std::unique_ptr<unsigned char[]> owned(block);
    const std::string memory = scratch.File("memory.tif");
    FILE *f = std::fopen(memory.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(block, 1, size_t(length), f);
    std::fclose(f);
    const PaletteTIFF fromBlock = ReadPaletteTIFF(memory);
    ASSERT_TRUE(fromBlock.ok);
    EXPECT_TRUE(fromBlock.rgb == TopDownRGB(*few));
}

TEST(WriterLayouts, IndexedTIFFOfManyColoursIsQuantisedWithinABound)
{
    Scratch scratch;
    // A smooth picture of several thousand colours.
    ImagePtr image(new ZYNPixelImage(96, 64, RGB));
    unsigned char *p = image->GetPixelsToModify();
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x, p += 3) {
            p[0] = static_cast<unsigned char>(x * 255 / 95);
            p[1] = static_cast<unsigned char>(y * 255 / 63);
            p[2] = static_cast<unsigned char>(128 + 100 * std::sin((x + y) / 9.0));
        }
    const std::string path = scratch.File("many.tif");
    ASSERT_EQ(image->WriteToFile(ZYNString("TIFFINDEX"), ZYNString(path.c_str())), 0);
    const PaletteTIFF tiff = ReadPaletteTIFF(path);
    ASSERT_TRUE(tiff.ok);
    EXPECT_EQ(tiff.photometric, PHOTOMETRIC_PALETTE);
    const std::vector<unsigned char> source = TopDownRGB(*image);
    ASSERT_EQ(tiff.rgb.size(), source.size());
    // Error diffusion spreads each pixel's error over its neighbours: single
    // pixels may miss by much, the mean and 8 x 8 blocks stay close; blocks
    // at the picture's extremes (red near 255 at the right edge) stay a few
    // levels off, as the entries are means of their boxes.  (Measured: mean
    // 7.2, worst block 7.7; the palette alone, nearest entry per pixel,
    // 6.05, where Pillow's median cut of 256 colours gives 6.2.)
    double total = 0, worstBlock = 0;
    for (int by = 0; by < 64; by += 8)
        for (int bx = 0; bx < 96; bx += 8) {
            double block[3] = {0, 0, 0};
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const size_t i = (size_t(y) * 96 + x) * 3 + c;
                        const int d = int(tiff.rgb[i]) - int(source[i]);
                        total += std::abs(d);
                        block[c] += d;
                    }
            for (double b : block) worstBlock = std::max(worstBlock, std::abs(b / 64));
        }
    const double mean = total / double(source.size());
    std::printf("palette TIFF of %zu pixels: mean error %.2f, worst 8x8 block mean %.2f\n", source.size() / 3, mean,
                worstBlock);
    EXPECT_LE(mean, 8.0);
    EXPECT_LE(worstBlock, 10.0);
}

// Clamp to [0, 1], then round(v x 255).
unsigned char ClampAndRound(float v)
{
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<unsigned char>(std::floor(double(v) * 255.0 + 0.5));
}

TEST(WriterLayouts, FloatPicturesWriteToByteFormatsByClampAndRound)
{
    ZYN_REQUIRE_PILLOW();
    Scratch scratch;
    // Values below 0, inside and above 1, row 0 the bottom row.
    const int w = 8, h = 3;
    ImagePtr image(new ZYNPixelImage(w, h, RGB_f));
    float *f = image->GetFloatingPixelsToModify();
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < w * h * 3; ++i) f[i] = -0.25f + float(i) * 0.02f;
    Picture expected;
    expected.width = w;
    expected.height = h;
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) expected.rgba.push_back(ClampAndRound(f[(y * w + x) * 3 + c]));
            expected.rgba.push_back(255);
        }
    for (const WriterRow &row : {WriterRow{"PNG", "png", {"RGB"}}, WriterRow{"TIFF", "tif", {"RGB"}},
                                 WriterRow{"BMP", "bmp", {"RGB"}}, WriterRow{"TIFFINDEX", "tif", {"P"}}}) {
        SCOPED_TRACE(row.name);
        const std::string path = scratch.File(std::string("float.") + row.extension);
        ASSERT_EQ(image->WriteToFile(ZYNString(row.name), ZYNString(path.c_str())), 0);
        ExpectPillowReads(path, expected, row.pillowModes);
    }
    const std::string jpeg = scratch.File("float.jpg");
    ASSERT_EQ(image->WriteToFile(ZYNString("JPEG_HIGH"), ZYNString(jpeg.c_str())), 0);
    const pillow::Picture fromJpeg = pillow::Read(jpeg);
    ASSERT_TRUE(fromJpeg.ok);
    EXPECT_EQ(fromJpeg.width, w);
    EXPECT_EQ(fromJpeg.height, h);
}

TEST(WriterLayouts, HDRFilesHaveTheirFileFactsAndWriteToPNG)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ZYN_REQUIRE_PILLOW();
    Scratch scratch;
    int files = 0;
    for (const std::string &sample : FilesOf("hdr", {".hdr"})) {
        ImagePtr image = ReadImage(sample);
        // Files the codec does not decode (the old run-length coding, the
        // broken one kept on purpose) are not written here.
        if (!image) continue;
        ++files;
        SCOPED_TRACE(sample);
        ASSERT_EQ(image->GetFormat(), RGB_f);
        EXPECT_EQ(ZYNPixelImage::IsValidBitmapFile(ZYNString(sample.c_str())), 1);
        EXPECT_EQ(ZYNPixelImage::GetNumberOfPages(ZYNString(sample.c_str())), 1);
        EXPECT_EQ(GetNumberOfPages(sample.c_str()), 1);
        EXPECT_EQ(GetBitmapFileType(sample.c_str()), int(MMIF_HDR));
        int w = 0, h = 0;
        image->GetSize(w, h);
        const float *f = image->GetFloatingPixelsToModify();
        Picture expected;
        expected.width = w;
        expected.height = h;
        for (int y = h - 1; y >= 0; --y)
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) expected.rgba.push_back(ClampAndRound(f[(size_t(y) * w + x) * 3 + c]));
                expected.rgba.push_back(255);
            }
        const std::string png = scratch.File("hdr.png");
        ASSERT_EQ(image->WriteToFile(ZYNString("PNG"), ZYNString(png.c_str())), 0);
        ExpectPillowReads(png, expected, {"RGB"});
    }
    EXPECT_GE(files, 10);
    // A file without the signature is no HDR file.
    const std::string broken = std::string(ZYN_SHARED_TESTDATA) + "/hdr/kimageformats/fake_earth.hdr";
    if (fs::exists(broken)) {
        EXPECT_EQ(ZYNPixelImage::IsValidBitmapFile(ZYNString(broken.c_str())), 0);
        EXPECT_EQ(GetNumberOfPages(broken.c_str()), 0);
    }
}

TEST(WriterLayouts, GIFIsWrittenByNameWithTheExactColours)
{
    ZYN_REQUIRE_PILLOW();
    Scratch scratch;
    for (ZYNPixelImage *image : {MakeColours(31, 19, 256).release(), MakeColours(31, 19, 5).release(),
                                 MakeAlphaImage(L, 10, 10).release()}) {
        ImagePtr owned(image);
        SCOPED_TRACE(_GetFormat(owned->GetFormat()));
        const std::string path = scratch.File("out.gif");
        ASSERT_EQ(image->WriteToFile(ZYNString("GIF"), ZYNString(path.c_str())), 0);
        ExpectPillowReads(path, PictureOf(*image), {"P", "L"});
        ImagePtr back = ReadImage(path);
        ASSERT_TRUE(back);
        EXPECT_TRUE(PictureOf(*back).rgba == PictureOf(*image).rgba);
    }
    // The filter list names GIF's writer and its extension.
    ZYNString *extension = nullptr;
    ImagePtr probe(new ZYNPixelImage());
    probe->GetFileFormatProperties(ZYNString("GIF"), ZYNString("W"), &extension, nullptr, nullptr, nullptr);
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(extension->Std(), "gif");
}

TEST(WriterLayouts, IFFIsWrittenOnTheNewRoad)
{
    Scratch scratch;
    ImagePtr image = MakeColours(35, 19, 5);
    const std::string path = scratch.File("out.iff");
    ASSERT_EQ(image->WriteToFile(ZYNString("IFF"), ZYNString(path.c_str())), 0);
    const std::vector<unsigned char> bytes = ReadBytes(path);
    ASSERT_GE(bytes.size(), 40u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "FORM");
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "ILBMBMHD");
    EXPECT_EQ(bytes[20] << 8 | bytes[21], 35); // width
    EXPECT_EQ(bytes[22] << 8 | bytes[23], 19); // height
    EXPECT_EQ(bytes[28], 3);                   // planes for five colours
    EXPECT_EQ(WriteIFFPixelImage(image.get(), path.c_str()), 0);
    // A float picture too.
    ImagePtr floats(new ZYNPixelImage(4, 4, RGBA_f));
    EXPECT_EQ(WriteIFFPixelImage(floats.get(), path.c_str()), 0);
}
