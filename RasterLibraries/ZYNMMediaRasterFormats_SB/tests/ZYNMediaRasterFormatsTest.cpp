// Tests of the two format libraries, loaded by name from the build tree as
// the entry points load them.  Every writer's file is read back by another
// reader than the one that wrote it: libtiff for TIFF, the open-library
// engine through the administrator for PNG, JPEG and BMP, the codec layer
// for run-length BMP, MagickWand for the formats of the broad-format engine
// and a small reader of our own for InterLeave BitMaps.
#include "PillowReference.h"
#include "SharedTestData.h"
#include "ZYNFormatPlugins.h"
#include "ZYNMMRasterAdministrator.h"
#include "ZYNPixelImage.h"
#include "ZYNPlatformCodecs.h"
#include "ZYNString.h"
#include "ZYNThrLibraryManager.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <wand/MagickWand.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// The library's entry points take the old road to the format libraries in
// this program; the road is chosen once, at the first call.
const bool kOldRoad = [] {
    setenv("UseOldImageAPI", "1", 1);
    return true;
}();

const char *kLib = "ZYNMMediaRasterFormats_SB";
const char *kFileLib = "ZYNMMediaRasterFormats_SB_File";

typedef ZYNPixelImage *(*ReadGenericFn)(const ZYNString *, int);
typedef ZYNPixelImage *(*ReadMemGeneralFn)(void *, int, int);
typedef ZYNPixelImage *(*ReadMemFn)(void *, int);
typedef int (*WriteFn)(const ZYNString *, const ZYNPixelImage *);
typedef int (*WriteBMPFn)(const ZYNString *, const ZYNPixelImage *, int);
typedef int (*WriteJPEGFn)(const ZYNString *, const ZYNPixelImage *, int, int);
typedef int (*WriteTIFFFn)(const ZYNString *, const ZYNPixelImage *, CodingFormat);
typedef int (*WriteMemFn)(unsigned char **, const ZYNPixelImage *, int);
typedef int (*WriteMemJPEGFn)(unsigned char **, const ZYNPixelImage *, int, int);
typedef int (*WriteMemTIFFFn)(unsigned char **, const ZYNPixelImage *, CodingFormat, int);
typedef int (*FileTypeFn)(const ZYNString *);
typedef const char *(*BaseTypeFn)(const ZYNString *);
typedef int (*PagesFn)(const ZYNString *);
typedef int (*MemPagesFn)(void *, int);

template <class F>
F Fn(const char *function, const char *library = kLib)
{
    return reinterpret_cast<F>(ZYNThrLibraryManager::GetFunctionAddress(library, function));
}

std::string Shared(const std::string &relative) { return std::string(ZYN_SHARED_TESTDATA) + "/" + relative; }

std::vector<uint8_t> Bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Save(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

class Scratch
{
public:
    Scratch()
    {
        char folder[] = "/tmp/zyn-formats-XXXXXX";
        if (mkdtemp(folder))
            _root = folder;
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(_root, ec);
    }
    std::string File(const std::string &name) const { return _root + "/" + name; }
    const std::string &Root() const { return _root; }

private:
    std::string _root;
};

struct ImageDeleter
{
    void operator()(ZYNPixelImage *image) const
    {
        if (image)
            image->Release();
    }
};
using Image = std::unique_ptr<ZYNPixelImage, ImageDeleter>;

// Pictures as rows from the top, R, G, B.
struct Picture
{
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *At(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// The picture of an image (row 0 of the image is the bottom row).
Picture PictureOf(const ZYNPixelImage *image)
{
    Picture p;
    Image rgb(image->Duplicate(RGB));
    if (!rgb)
        return p;
    rgb->GetSize(p.width, p.height);
    const unsigned char *pixels = rgb->GetPixelsToRead();
    const size_t row = size_t(p.width) * 3;
    p.rgb.resize(row * size_t(p.height));
    for (int y = 0; y < p.height; ++y)
        std::memcpy(&p.rgb[size_t(y) * row], pixels + size_t(p.height - 1 - y) * row, row);
    return p;
}

// An image whose pixels say where they are: every colour differs.
Image MakeColour(int width, int height)
{
    Image image(new ZYNPixelImage(width, height, RGB));
    unsigned char *p = image->GetPixelsToModify();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += 3)
        {
            p[0] = uint8_t(x * 255 / std::max(1, width - 1));
            p[1] = uint8_t(y * 255 / std::max(1, height - 1));
            p[2] = uint8_t((x * 7 + y * 3) & 0xFF);
        }
    return image;
}

// A colour image with five colours in bands.
Image MakeFewColours(int width, int height)
{
    static const uint8_t colours[5][3] = {{255, 0, 0}, {0, 128, 0}, {10, 20, 250}, {255, 255, 255}, {40, 40, 40}};
    Image image(new ZYNPixelImage(width, height, RGB));
    unsigned char *p = image->GetPixelsToModify();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += 3)
            std::memcpy(p, colours[(x / 3 + y / 2) % 5], 3);
    return image;
}

Image MakeGrey(int width, int height)
{
    Image image(new ZYNPixelImage(width, height, L));
    unsigned char *p = image->GetPixelsToModify();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            *p++ = uint8_t((x * 9 + y * 5) & 0xFF);
    return image;
}

// Black and white squares of unequal size, so that a mirrored or shifted
// picture shows.
Image MakeBilevel(int width, int height)
{
    Image grey(new ZYNPixelImage(width, height, L));
    unsigned char *p = grey->GetPixelsToModify();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            *p++ = ((x / 5 + y / 3) % 2 || (x == 1 && y == 0)) ? 255 : 0;
    return Image(grey->Duplicate(BILEVEL));
}

// Mean and largest difference of two pictures of one size.
void Compare(const Picture &a, const Picture &b, double &mean, int &largest)
{
    mean = 1e9;
    largest = 1 << 30;
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty())
        return;
    double sum = 0;
    largest = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i)
    {
        const int d = std::abs(int(a.rgb[i]) - int(b.rgb[i]));
        sum += d;
        largest = std::max(largest, d);
    }
    mean = sum / double(a.rgb.size());
}

void ExpectSame(const Picture &expected, const Picture &actual)
{
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    double mean = 0;
    int largest = 0;
    Compare(expected, actual, mean, largest);
    EXPECT_EQ(largest, 0) << "mean difference " << mean;
}

// ---------------------------------------------------------------------------
// Reference readers.

struct MagickSetup
{
    MagickSetup()
    {
        if (IsMagickWandInstantiated() == MagickFalse)
            MagickWandGenesis();
    }
};

Picture MagickRead(const std::vector<uint8_t> &bytes, const char *coder)
{
    static MagickSetup setup;
    Picture p;
    MagickWand *wand = NewMagickWand();
    if (coder)
        MagickSetFormat(wand, coder);
    if (MagickReadImageBlob(wand, bytes.data(), bytes.size()) != MagickFalse)
    {
        MagickResetIterator(wand);
        MagickNextImage(wand);
        p.width = int(MagickGetImageWidth(wand));
        p.height = int(MagickGetImageHeight(wand));
        p.rgb.resize(size_t(p.width) * size_t(p.height) * 3);
        if (MagickExportImagePixels(wand, 0, 0, size_t(p.width), size_t(p.height), "RGB", CharPixel,
                                    p.rgb.data()) == MagickFalse)
            p = Picture();
    }
    DestroyMagickWand(wand);
    return p;
}

struct TIFFFacts
{
    bool opened = false;
    uint16_t compression = 0, photometric = 0, bits = 0, samples = 0;
    Picture picture;
};

TIFFFacts TIFFRead(const std::string &path)
{
    TIFFFacts facts;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return facts;
    facts.opened = true;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &facts.compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &facts.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &facts.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &facts.samples);
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> rgba(size_t(w) * h);
    if (TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0))
    {
        facts.picture.width = int(w);
        facts.picture.height = int(h);
        for (uint32_t v : rgba)
        {
            facts.picture.rgb.push_back(uint8_t(TIFFGetR(v)));
            facts.picture.rgb.push_back(uint8_t(TIFFGetG(v)));
            facts.picture.rgb.push_back(uint8_t(TIFFGetB(v)));
        }
    }
    TIFFClose(tif);
    return facts;
}

// Through the administrator with the open-library engine first.
class Administrator
{
public:
    Administrator()
    {
        _admin = ZYNMMRasterAdministrator::GetInstance();
        if (_admin)
            _admin->SetFavoriteEngine("OpenAPI");
    }
    ~Administrator() { ZYNMMRasterAdministrator::DestroyInstance(); }
    Picture Read(const std::string &path)
    {
        ZYNPixelImage *image = nullptr;
        Picture p;
        if (_admin && _admin->Read(ZYNUnicodeString(path.c_str()), image, 0, 0) >= 0 && image)
            p = PictureOf(image);
        if (image)
            image->Release();
        return p;
    }
    Picture Read(const unsigned char *block, int length)
    {
        ZYNPixelImage *image = nullptr;
        Picture p;
        if (_admin && _admin->Read(block, length, image, 0) >= 0 && image)
            p = PictureOf(image);
        if (image)
            image->Release();
        return p;
    }

private:
    ZYNMMRasterAdministrator *_admin = nullptr;
};

// A small InterLeave BitMap reader: BMHD, CMAP, BODY with ByteRun1.
struct ILBM
{
    bool ok = false;
    int planes = 0;
    int compression = -1;
    size_t colours = 0;
    Picture picture;
};

ILBM ReadILBM(const std::vector<uint8_t> &b)
{
    ILBM out;
    auto be16 = [&](size_t at) { return unsigned(b[at]) << 8 | b[at + 1]; };
    auto be32 = [&](size_t at) { return uint32_t(be16(at)) << 16 | be16(at + 2); };
    if (b.size() < 12 || std::memcmp(b.data(), "FORM", 4) != 0 || std::memcmp(&b[8], "ILBM", 4) != 0 ||
        be32(4) != b.size() - 8)
        return out;
    std::vector<uint8_t> cmap, body;
    int width = 0, height = 0;
    for (size_t at = 12; at + 8 <= b.size();)
    {
        const uint32_t length = be32(at + 4);
        if (at + 8 + length > b.size())
            return out;
        const uint8_t *data = &b[at + 8];
        if (std::memcmp(&b[at], "BMHD", 4) == 0 && length == 20)
        {
            width = int(be16(at + 8));
            height = int(be16(at + 10));
            out.planes = data[8];
            out.compression = data[10];
        }
        else if (std::memcmp(&b[at], "CMAP", 4) == 0)
            cmap.assign(data, data + length);
        else if (std::memcmp(&b[at], "BODY", 4) == 0)
            body.assign(data, data + length);
        at += 8 + length + (length & 1);
    }
    if (width < 1 || height < 1 || out.planes < 1 || out.compression != 1)
        return out;
    out.colours = cmap.size() / 3;
    const size_t rowBytes = (size_t(width) + 15) / 16 * 2;
    std::vector<uint8_t> plane(rowBytes);
    size_t in = 0;
    out.picture.width = width;
    out.picture.height = height;
    out.picture.rgb.assign(size_t(width) * size_t(height) * 3, 0);
    std::vector<uint32_t> values(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y)
    {
        std::fill(values.begin(), values.end(), 0);
        for (int p = 0; p < out.planes; ++p)
        {
            size_t filled = 0;
            while (filled < rowBytes)
            {
                if (in >= body.size())
                    return out;
                const int n = int(int8_t(body[in++]));
                if (n >= 0)
                {
                    if (in + size_t(n) + 1 > body.size() || filled + size_t(n) + 1 > rowBytes)
                        return out;
                    std::memcpy(&plane[filled], &body[in], size_t(n) + 1);
                    in += size_t(n) + 1;
                    filled += size_t(n) + 1;
                }
                else if (n != -128)
                {
                    if (in >= body.size() || filled + size_t(1 - n) > rowBytes)
                        return out;
                    std::memset(&plane[filled], body[in++], size_t(1 - n));
                    filled += size_t(1 - n);
                }
            }
            for (int x = 0; x < width; ++x)
                if ((plane[size_t(x) >> 3] >> (7 - (x & 7))) & 1)
                    values[size_t(x)] |= 1u << p;
        }
        for (int x = 0; x < width; ++x)
        {
            uint8_t *d = &out.picture.rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            const uint32_t v = values[size_t(x)];
            if (out.planes == 24)
            {
                d[0] = uint8_t(v);
                d[1] = uint8_t(v >> 8);
                d[2] = uint8_t(v >> 16);
            }
            else if (v < out.colours)
                std::memcpy(d, &cmap[v * 3], 3);
            else
                return out;
        }
    }
    out.ok = true;
    return out;
}

// ---------------------------------------------------------------------------

class FormatsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(ZYNThrLibraryManager::GetFunctionAddress(kLib, "WritePNG"), nullptr) << "format library missing";
        ASSERT_NE(ZYNThrLibraryManager::GetFunctionAddress(kFileLib, "ReadBitmapFileType"), nullptr);
    }
    Scratch scratch;
};

// The formats the broad-format engine writes, read back by MagickWand.
TEST_F(FormatsTest, EngineFormatsReadBackByMagickWand)
{
    struct Case
    {
        const char *function, *coder, *name;
        int layout; // 0 colour, 1 grey, 2 bilevel
    } cases[] = {
        {"WritePCX", "PCX", "a.pcx", 0},  {"WritePICT", "PICT", "a.pict", 0}, {"WritePSD", "PSD", "a.psd", 0},
        {"WriteRAST", "SUN", "a.ras", 0}, {"WriteTGA", "TGA", "a.tga", 0},   {"WriteXWD", "XWD", "a.xwd", 0},
        {"WriteXPM", "XPM", "a.xpm", 1},  {"WriteXPM", "XPM", "b.xpm", 2},   {"WritePCX", "PCX", "g.pcx", 1},
        {"WriteTGA", "TGA", "g.tga", 1},  {"WriteXWD", "XWD", "b.xwd", 2},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.function) + " " + c.name);
        auto write = Fn<WriteFn>(c.function);
        ASSERT_NE(write, nullptr);
        Image image = c.layout == 0 ? MakeColour(37, 21) : c.layout == 1 ? MakeGrey(37, 21) : MakeBilevel(37, 21);
        const std::string path = scratch.File(c.name);
        const ZYNString file(path.c_str());
        ASSERT_EQ(write(&file, image.get()), ZYN_WRITE_OK);
        ExpectSame(PictureOf(image.get()), MagickRead(Bytes(path), c.coder));
    }
}

TEST_F(FormatsTest, PNGJPEGAndBMPReadBackThroughTheOpenLibraryEngine)
{
    Administrator admin;
    Image colour = MakeColour(40, 30), grey = MakeGrey(40, 30), bilevel = MakeBilevel(40, 30);
    const ZYNString png(scratch.File("a.png").c_str()), bmp(scratch.File("a.bmp").c_str()),
        gbmp(scratch.File("g.bmp").c_str()), bbmp(scratch.File("b.bmp").c_str()), jpg(scratch.File("a.jpg").c_str());
    ASSERT_EQ(Fn<WriteFn>("WritePNG")(&png, colour.get()), ZYN_WRITE_OK);
    ExpectSame(PictureOf(colour.get()), admin.Read(png.ConvertToChar()));
    ASSERT_EQ(Fn<WriteBMPFn>("WriteBMP")(&bmp, colour.get(), 0), ZYN_WRITE_OK);
    ExpectSame(PictureOf(colour.get()), admin.Read(bmp.ConvertToChar()));
    ASSERT_EQ(Fn<WriteBMPFn>("WriteBMP")(&gbmp, grey.get(), 0), ZYN_WRITE_OK);
    ExpectSame(PictureOf(grey.get()), admin.Read(gbmp.ConvertToChar()));
    ASSERT_EQ(Fn<WriteBMPFn>("WriteBMP")(&bbmp, bilevel.get(), 0), ZYN_WRITE_OK);
    ExpectSame(PictureOf(bilevel.get()), admin.Read(bbmp.ConvertToChar()));

    // JPEG is lossy: a smooth picture at quality 90 stays close.
    ASSERT_EQ(Fn<WriteJPEGFn>("WriteJPEG")(&jpg, colour.get(), 90, 0), ZYN_WRITE_OK);
    double mean = 0;
    int largest = 0;
    Compare(PictureOf(colour.get()), admin.Read(jpg.ConvertToChar()), mean, largest);
    EXPECT_LT(mean, 4.0);
    EXPECT_LT(largest, 64);
    // Quality drives the size.
    const ZYNString low(scratch.File("low.jpg").c_str());
    ASSERT_EQ(Fn<WriteJPEGFn>("WriteJPEG")(&low, colour.get(), 5, 0), ZYN_WRITE_OK);
    EXPECT_LT(fs::file_size(low.ConvertToChar()), fs::file_size(jpg.ConvertToChar()));
}

// Run-length BMP where the depth allows, read back by the codec layer.
TEST_F(FormatsTest, CompressedBMPIsRunLengthCodedWhereTheDepthAllows)
{
    struct Case
    {
        const char *name;
        int kind; // 0 grey, 1 bilevel, 2 few colours, 3 many colours
        zyncodec::Compression expected;
    } cases[] = {
        {"grey", 0, zyncodec::Compression::RLE8},
        {"bilevel", 1, zyncodec::Compression::RLE4},
        {"few", 2, zyncodec::Compression::RLE4},
        {"many", 3, zyncodec::Compression::None},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        Image image = c.kind == 0   ? MakeGrey(33, 17)
                      : c.kind == 1 ? MakeBilevel(33, 17)
                      : c.kind == 2 ? MakeFewColours(33, 17)
                                    : MakeColour(33, 17);
        const std::string path = scratch.File(std::string(c.name) + ".bmp");
        const ZYNString file(path.c_str());
        ASSERT_EQ(Fn<WriteBMPFn>("WriteBMP")(&file, image.get(), 1), ZYN_WRITE_OK);
        zyncodec::Status status = zyncodec::Status::Ok;
        auto bitmap = zyncodec::Bitmap::FromFile(path, &status);
        ASSERT_TRUE(bitmap) << zyncodec::StatusText(status);
        EXPECT_EQ(bitmap->GetFrameInfo().compression, c.expected);
        Picture read;
        read.width = int(bitmap->GetFrameInfo().width);
        read.height = int(bitmap->GetFrameInfo().height);
        read.rgb.resize(size_t(read.width) * size_t(read.height) * 3);
        ASSERT_EQ(bitmap->Decode(zyncodec::Layout::RGB24, read.rgb.data(), ptrdiff_t(read.width) * 3),
                  zyncodec::Status::Ok);
        ExpectSame(PictureOf(image.get()), read);

        // The memory writer takes its last argument as the same flag.
        unsigned char *block = nullptr;
        const int length = Fn<WriteMemFn>("WriteMemBMP")(&block, image.get(), 1);
        ASSERT_GT(length, 0);
        EXPECT_EQ(std::vector<uint8_t>(block, block + length), Bytes(path));
        delete[] block;
    }
}

// TIFF by the coding table, read back by libtiff.
TEST_F(FormatsTest, TIFFWritersFollowTheCodingTable)
{
    struct Case
    {
        const char *function;
        int kind; // 0 colour, 1 few colours, 2 grey, 3 bilevel, 4 colour with alpha
        int coding;
        uint16_t compression, photometric, bits, samples;
        bool exact;
    } cases[] = {
        {"WriteTIFFTrueColor", 0, CF_NONE, COMPRESSION_NONE, PHOTOMETRIC_RGB, 8, 3, true},
        {"WriteTIFFTrueColor", 0, CF_TIFF_PACKBITS, COMPRESSION_PACKBITS, PHOTOMETRIC_RGB, 8, 3, true},
        {"WriteTIFFTrueColor", 0, CF_TIFF_G4, COMPRESSION_NONE, PHOTOMETRIC_RGB, 8, 3, true},
        {"WriteTIFFTrueColor", 1, CF_TIFF_INDEXED, COMPRESSION_NONE, PHOTOMETRIC_PALETTE, 8, 1, true},
        {"WriteTIFFTrueColor", 1, CF_INDEXED_PACKBITS, COMPRESSION_PACKBITS, PHOTOMETRIC_PALETTE, 8, 1, true},
        {"WriteTIFFTrueColor", 0, CF_TIFF_INDEXED_PACKBITS, COMPRESSION_PACKBITS, PHOTOMETRIC_PALETTE, 8, 1, false},
        {"WriteTIFFTrueColor", 4, CF_RGBA, COMPRESSION_NONE, PHOTOMETRIC_RGB, 8, 4, true},
        {"WriteTIFFTrueColor", 0, 99, COMPRESSION_NONE, PHOTOMETRIC_RGB, 8, 3, true},
        {"WriteTIFFGrey", 2, CF_TIFF, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 8, 1, true},
        {"WriteTIFFGrey", 2, CF_TIFF_PACKBITS, COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK, 8, 1, true},
        {"WriteTIFFGrey", 2, CF_TIFF_G4, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 8, 1, true},
        {"WriteTIFFBW", 3, CF_TIFF_G4, COMPRESSION_CCITTFAX4, 0xFFFF, 1, 1, true},
        {"WriteTIFFBW", 3, CF_TIFF_INDEXED, COMPRESSION_CCITTFAX4, 0xFFFF, 1, 1, true},
        {"WriteTIFFBW", 3, 42, COMPRESSION_CCITTFAX4, 0xFFFF, 1, 1, true},
        {"WriteTIFFBW", 3, CF_NONE, COMPRESSION_NONE, 0xFFFF, 1, 1, true},
        {"WriteTIFFBW", 3, CF_PACKBITS, COMPRESSION_PACKBITS, 0xFFFF, 1, 1, true},
    };
    int n = 0;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.function) + " coding " + std::to_string(c.coding));
        Image image = c.kind == 0   ? MakeColour(45, 23)
                      : c.kind == 1 ? MakeFewColours(45, 23)
                      : c.kind == 2 ? MakeGrey(45, 23)
                      : c.kind == 3 ? MakeBilevel(45, 23)
                                    : Image(MakeColour(45, 23)->Duplicate(RGBA));
        const std::string path = scratch.File("t" + std::to_string(n++) + ".tif");
        const ZYNString file(path.c_str());
        ASSERT_EQ(Fn<WriteTIFFFn>(c.function)(&file, image.get(), CodingFormat(c.coding)), ZYN_WRITE_OK);
        const TIFFFacts facts = TIFFRead(path);
        ASSERT_TRUE(facts.opened);
        EXPECT_EQ(facts.compression, c.compression);
        if (c.photometric != 0xFFFF)
            EXPECT_EQ(facts.photometric, c.photometric);
        EXPECT_EQ(facts.bits, c.bits);
        EXPECT_EQ(facts.samples, c.samples);
        if (c.exact)
            ExpectSame(PictureOf(image.get()), facts.picture);
        else
        {
            // A median-cut palette of a picture with more than 256 colours
            // (the test picture spreads its colours over the whole cube).
            double mean = 0;
            int largest = 0;
            Compare(PictureOf(image.get()), facts.picture, mean, largest);
            EXPECT_LT(mean, 10.0);
            EXPECT_LT(largest, 100);
        }

        // The memory writer makes the same kind of file from the image's layout.
        unsigned char *block = nullptr;
        const int length = Fn<WriteMemTIFFFn>("WriteMemTIFF")(&block, image.get(), CodingFormat(c.coding), 0);
        ASSERT_GT(length, 0);
        const std::string copy = path + ".mem.tif";
        Save(copy, std::vector<uint8_t>(block, block + length));
        delete[] block;
        const TIFFFacts memory = TIFFRead(copy);
        EXPECT_EQ(memory.compression, facts.compression);
        EXPECT_EQ(memory.picture.rgb, facts.picture.rgb);
    }
}

TEST_F(FormatsTest, CALSIsType1Group4WithItsTextHeader)
{
    Image bilevel = MakeBilevel(70, 41);
    const std::string path = scratch.File("a.cal");
    const ZYNString file(path.c_str());
    ASSERT_EQ(Fn<WriteFn>("WriteCALS")(&file, bilevel.get()), ZYN_WRITE_OK);
    const std::vector<uint8_t> bytes = Bytes(path);
    ASSERT_GT(bytes.size(), 2048u);
    const std::string header(bytes.begin(), bytes.begin() + 2048);
    EXPECT_NE(header.find("rtype: 1"), std::string::npos);
    EXPECT_NE(header.find("rpelcnt: 000070,000041"), std::string::npos);
    ExpectSame(PictureOf(bilevel.get()), MagickRead(bytes, "CALS"));

    // A colour image is made black and white first.
    Image colour = MakeColour(20, 10);
    ASSERT_EQ(Fn<WriteFn>("WriteCALS")(&file, colour.get()), ZYN_WRITE_OK);
    Image expected(colour->Duplicate(BILEVEL));
    ExpectSame(PictureOf(expected.get()), MagickRead(Bytes(path), "CALS"));
}

TEST_F(FormatsTest, IFFHoldsIndexedOrDeepPlanes)
{
    struct Case
    {
        const char *name;
        int kind; // 0 colour, 1 few colours, 2 grey, 3 bilevel
        int planes;
    } cases[] = {{"deep", 0, 24}, {"few", 1, 3}, {"grey", 2, 8}, {"bilevel", 3, 1}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        Image image = c.kind == 0   ? MakeColour(35, 19)
                      : c.kind == 1 ? MakeFewColours(35, 19)
                      : c.kind == 2 ? MakeGrey(35, 19)
                                    : MakeBilevel(35, 19);
        const std::string path = scratch.File(std::string(c.name) + ".iff");
        const ZYNString file(path.c_str());
        ASSERT_EQ(Fn<WriteFn>("WriteIFF")(&file, image.get()), ZYN_WRITE_OK);
        const ILBM ilbm = ReadILBM(Bytes(path));
        ASSERT_TRUE(ilbm.ok);
        EXPECT_EQ(ilbm.planes, c.planes);
        EXPECT_EQ(ilbm.compression, 1);
        ExpectSame(PictureOf(image.get()), ilbm.picture);
    }
}

TEST(FormatsByteRun, LongRunsAndLiteralsStayWithinTheRow)
{
    // A wide picture: runs longer than 128 bytes and literal stretches.
    Scratch scratch;
    Image image(new ZYNPixelImage(1500, 3, L));
    unsigned char *p = image->GetPixelsToModify();
    for (int i = 0; i < 1500 * 3; ++i)
        p[i] = i < 1500 ? 0 : i < 3000 ? uint8_t(i * 37) : uint8_t(i % 1500 < 700 ? 9 : i);
    const ZYNString file(scratch.File("wide.iff").c_str());
    ASSERT_EQ(Fn<WriteFn>("WriteIFF")(&file, image.get()), ZYN_WRITE_OK);
    const ILBM ilbm = ReadILBM(Bytes(file.ConvertToChar()));
    ASSERT_TRUE(ilbm.ok);
    ExpectSame(PictureOf(image.get()), ilbm.picture);
}

TEST_F(FormatsTest, MemoryWritersMakeBlocksOtherReadersRead)
{
    Administrator admin;
    Image colour = MakeColour(31, 17);
    const Picture expected = PictureOf(colour.get());
    struct Case
    {
        const char *function;
        int kind; // 0 admin, 1 MagickWand TGA
    } cases[] = {{"WriteMemBMP", 0}, {"WriteMemPNG", 0}, {"WriteMemTGA", 1}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.function);
        unsigned char *block = nullptr;
        const int length = Fn<WriteMemFn>(c.function)(&block, colour.get(), 0);
        ASSERT_GT(length, 0);
        ASSERT_NE(block, nullptr);
        const Picture read = c.kind == 0 ? admin.Read(block, length)
                                         : MagickRead(std::vector<uint8_t>(block, block + length), "TGA");
        delete[] block;
        ExpectSame(expected, read);
    }
    unsigned char *block = nullptr;
    const int length = Fn<WriteMemJPEGFn>("WriteMemJPEG")(&block, colour.get(), 95, 0);
    ASSERT_GT(length, 0);
    double mean = 0;
    int largest = 0;
    Compare(expected, admin.Read(block, length), mean, largest);
    delete[] block;
    EXPECT_LT(mean, 4.0);
    EXPECT_LT(largest, 64);
}

TEST_F(FormatsTest, WritersRefuseBadArgumentsAndPathsThatAreNoFiles)
{
    Image colour = MakeColour(8, 8);
    Image invalid(new ZYNPixelImage());
    const std::string fifo = scratch.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const ZYNString good(scratch.File("ok.png").c_str()), folder(scratch.Root().c_str()), device("/dev/null"),
        pipe(fifo.c_str()), missingFolder(scratch.File("none/x.png").c_str()), empty("");
    struct Case
    {
        const char *what;
        const ZYNString *path;
        const ZYNPixelImage *image;
        int expected;
    } cases[] = {
        {"null path", nullptr, colour.get(), ZYN_WRITE_BAD_ARGUMENT},
        {"empty path", &empty, colour.get(), ZYN_WRITE_BAD_ARGUMENT},
        {"null image", &good, nullptr, ZYN_WRITE_BAD_ARGUMENT},
        {"invalid image", &good, invalid.get(), ZYN_WRITE_BAD_ARGUMENT},
        {"folder", &folder, colour.get(), ZYN_WRITE_FILE_CREATE},
        {"device", &device, colour.get(), ZYN_WRITE_FILE_CREATE},
        {"pipe", &pipe, colour.get(), ZYN_WRITE_FILE_CREATE},
        {"missing folder", &missingFolder, colour.get(), ZYN_WRITE_FILE_CREATE},
    };
    const char *writers[] = {"WriteIFF", "WritePCX", "WritePNG", "WriteTGA", "WriteCALS", "WriteXPM"};
    for (const Case &c : cases)
        for (const char *w : writers)
        {
            SCOPED_TRACE(std::string(c.what) + " " + w);
            EXPECT_EQ(Fn<WriteFn>(w)(c.path, c.image), c.expected);
            EXPECT_EQ(Fn<WriteBMPFn>("WriteBMP")(c.path, c.image, 1), c.expected);
            EXPECT_EQ(Fn<WriteJPEGFn>("WriteJPEG")(c.path, c.image, 80, 0), c.expected);
            EXPECT_EQ(Fn<WriteTIFFFn>("WriteTIFFBW")(c.path, c.image, CF_TIFF_G4), c.expected);
        }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_FALSE(fs::exists(good.ConvertToChar()));

    // Memory writers: nothing made, block untouched.
    unsigned char sentinel = 0;
    unsigned char *block = &sentinel;
    EXPECT_EQ(Fn<WriteMemFn>("WriteMemPNG")(&block, nullptr, 0), 0);
    EXPECT_EQ(Fn<WriteMemFn>("WriteMemBMP")(&block, invalid.get(), 0), 0);
    EXPECT_EQ(Fn<WriteMemTIFFFn>("WriteMemTIFF")(&block, invalid.get(), CF_NONE, 0), 0);
    EXPECT_EQ(Fn<WriteMemJPEGFn>("WriteMemJPEG")(nullptr, colour.get(), 80, 0), 0);
    EXPECT_EQ(block, &sentinel);
}

TEST_F(FormatsTest, ReadersReadFilesAndBlocksOfEveryFormat)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    Image colour = MakeColour(26, 14);
    const Picture expected = PictureOf(colour.get());
    const char *writers[][2] = {{"WritePNG", "a.png"}, {"WritePCX", "a.pcx"}, {"WriteTGA", "a.tga"},
                                {"WritePSD", "a.psd"}, {"WriteRAST", "a.ras"}};
    for (const auto &w : writers)
    {
        SCOPED_TRACE(w[0]);
        const std::string path = scratch.File(w[1]);
        const ZYNString file(path.c_str());
        ASSERT_EQ(Fn<WriteFn>(w[0])(&file, colour.get()), ZYN_WRITE_OK);
        Image read(Fn<ReadGenericFn>("ReadGenericBitmap")(&file, 0));
        ASSERT_TRUE(read);
        ExpectSame(expected, PictureOf(read.get()));
        std::vector<uint8_t> bytes = Bytes(path);
        Image fromBlock(Fn<ReadMemGeneralFn>("ReadMemGeneral")(bytes.data(), int(bytes.size()), 0));
        ASSERT_TRUE(fromBlock);
        ExpectSame(expected, PictureOf(fromBlock.get()));
    }
    // Each format reader reads its format.
    struct Reader
    {
        const char *function, *file;
    } readers[] = {{"ReadMemBMP", "bmp/bmpsuite/g/rgb24.bmp"},
                   {"ReadMemPNG", "png/pngsuite/basn2c08.png"},
                   {"ReadMemJPEG", "jpeg/libjpeg-turbo/testorig.jpg"},
                   {"ReadMemTIFF", "tiff/libtiff-test/rgb-3c-8b.tiff"}};
    for (const Reader &r : readers)
    {
        SCOPED_TRACE(r.function);
        std::vector<uint8_t> bytes = Bytes(Shared(r.file));
        ASSERT_FALSE(bytes.empty());
        Image image(Fn<ReadMemFn>(r.function)(bytes.data(), int(bytes.size())));
        ASSERT_TRUE(image);
        int w = 0, h = 0;
        image->GetSize(w, h);
        const Picture reference = MagickRead(bytes, nullptr);
        EXPECT_EQ(w, reference.width);
        EXPECT_EQ(h, reference.height);
    }
    std::vector<uint8_t> tga = Bytes(scratch.File("a.tga"));
    Image image(Fn<ReadMemFn>("ReadMemTGA")(tga.data(), int(tga.size())));
    ASSERT_TRUE(image);
    ExpectSame(expected, PictureOf(image.get()));
}

// A TIFF of three pages of different sizes, written with libtiff.
std::string MakeThreePageTIFF(const Scratch &scratch)
{
    const std::string path = scratch.File("pages.tif");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    for (uint32_t page = 0; page < 3; ++page)
    {
        const uint32_t w = 10 + page, h = 5 + page;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
        std::vector<uint8_t> row(w, uint8_t(page * 40));
        for (uint32_t y = 0; y < h; ++y)
            TIFFWriteScanline(tif, row.data(), y, 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return path;
}

TEST_F(FormatsTest, PagesOfFilesAndBlocks)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const std::string tiff = MakeThreePageTIFF(scratch);
    const ZYNString file(tiff.c_str());
    EXPECT_EQ(Fn<PagesFn>("ReadNumberOfPages", kFileLib)(&file), 3);
    std::vector<uint8_t> bytes = Bytes(tiff);
    EXPECT_EQ(Fn<MemPagesFn>("ReadMemNumberOfPages", kFileLib)(bytes.data(), int(bytes.size())), 3);
    // The generic readers choose the page.
    Image second(Fn<ReadGenericFn>("ReadGenericBitmap")(&file, 2));
    ASSERT_TRUE(second);
    int w = 0, h = 0;
    second->GetSize(w, h);
    EXPECT_EQ(w, 12);
    EXPECT_EQ(h, 7);
    Image first(Fn<ReadMemGeneralFn>("ReadMemGeneral")(bytes.data(), int(bytes.size()), 1));
    ASSERT_TRUE(first);
    first->GetSize(w, h);
    EXPECT_EQ(w, 11);
    EXPECT_EQ(Fn<ReadGenericFn>("ReadGenericBitmap")(&file, 3), nullptr);
    EXPECT_EQ(Fn<ReadGenericFn>("ReadGenericBitmap")(&file, -1), nullptr);

    const ZYNString gif(Shared("gif/giflib/fire.gif").c_str()), png(Shared("png/pngtest.png").c_str()),
        folder(scratch.Root().c_str()), missing(scratch.File("missing.png").c_str());
    EXPECT_EQ(Fn<PagesFn>("ReadNumberOfPages", kFileLib)(&gif), 33);
    EXPECT_EQ(Fn<PagesFn>("ReadNumberOfPages", kFileLib)(&png), 1);
    EXPECT_EQ(Fn<PagesFn>("ReadNumberOfPages", kFileLib)(&folder), 0);
    EXPECT_EQ(Fn<PagesFn>("ReadNumberOfPages", kFileLib)(&missing), 0);
    EXPECT_EQ(Fn<PagesFn>("ReadNumberOfPages", kFileLib)(nullptr), 0);
    uint8_t garbage[64] = {1, 2, 3};
    EXPECT_EQ(Fn<MemPagesFn>("ReadMemNumberOfPages", kFileLib)(garbage, sizeof garbage), 0);
    EXPECT_EQ(Fn<MemPagesFn>("ReadMemNumberOfPages", kFileLib)(nullptr, 10), 0);
}

// A picture file of the host's format (header and three planes).
std::vector<uint8_t> PictureFile(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> b = {'Z', 'P', 'I', 'C', 0, 1, 0, 24};
    for (uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(uint8_t(v >> s));
    b.push_back(1);
    b.resize(24, 0);
    for (uint32_t i = 0; i < width * height * 3; ++i)
        b.push_back(uint8_t(i));
    return b;
}

TEST_F(FormatsTest, FileTypesComeFromTheBytes)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    Save(scratch.File("pic.dat"), PictureFile(4, 3));
    std::vector<uint8_t> shortPicture = PictureFile(4, 3);
    shortPicture.resize(shortPicture.size() - 1);
    Save(scratch.File("short.picture"), shortPicture);
    Save(scratch.File("text.txt"), std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});
    Save(scratch.File("empty.bmp"), {});
    Image few = MakeFewColours(9, 9);
    const ZYNString iff(scratch.File("x.iff").c_str()), cals(scratch.File("x.cal").c_str());
    ASSERT_EQ(Fn<WriteFn>("WriteIFF")(&iff, few.get()), ZYN_WRITE_OK);
    Image bilevel = MakeBilevel(9, 9);
    ASSERT_EQ(Fn<WriteFn>("WriteCALS")(&cals, bilevel.get()), ZYN_WRITE_OK);
    const std::string renamedTIFF = scratch.File("tiff-named.bmp");
    fs::copy_file(Shared("tiff/image-rs/hpredict_packbits.tiff"), renamedTIFF);

    struct Case
    {
        std::string path;
        int type;
        const char *base;
    } cases[] = {
        {Shared("sgi/kimageformats/rgb.rgb"), 100, "SGI"},
        {scratch.File("pic.dat"), 101, "PICTURE"},
        {scratch.File("short.picture"), -1, "INVALID"},
        {Shared("bmp/bmpsuite/g/pal8.bmp"), 1, "BMP"},
        {Shared("bmp/bmpsuite/g/rgb24.bmp"), 1, "BMP"},
        {Shared("bmp/bmpsuite/g/pal8rle.bmp"), 12, "BMP"},
        {Shared("bmp/bmpsuite/g/pal4rle.bmp"), 12, "BMP"},
        {Shared("gif/giflib/treescap-interlaced.gif"), 44, "GIF"},
        {Shared("gif/giflib-whatsinagif/sample_1.gif"), 4, "GIF"},
        {Shared("tiff/image-rs/hpredict_packbits.tiff"), 16, "TIFF"},
        {renamedTIFF, 16, "TIFF"},
        {Shared("tiff/libtiff-test/rgb-3c-8b.tiff"), 0, "TIFF"},
        {Shared("tiff/image-rs/fax4.tiff"), 10, "TIFF"},
        {Shared("tiff/libtiff-test/quad-lzw-compat.tiff"), 9, "TIFF"},
        {Shared("tiff/image-rs/ycbcr_jpeg_8bit.tif"), 73, "TIFF"}, // compression 7
        {Shared("png/pngtest.png"), 43, "PNG"},
        {Shared("jpeg/libjpeg-turbo/testorig.jpg"), 13, "JPEG"},
        {iff.ConvertToChar(), 26, "IFF"},
        {cals.ConvertToChar(), 18, "CALS"},
        {scratch.File("text.txt"), -1, "INVALID"},
        {scratch.File("empty.bmp"), -1, "INVALID"},
        {scratch.File("missing.bmp"), -1, "INVALID"},
        {scratch.Root(), -1, "INVALID"},
        {"/dev/zero", -1, "INVALID"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.path);
        const ZYNString file(c.path.c_str());
        EXPECT_EQ(Fn<FileTypeFn>("ReadBitmapFileType", kFileLib)(&file), c.type);
        EXPECT_STREQ(Fn<BaseTypeFn>("ReadBitmapBaseType", kFileLib)(&file), c.base);
    }
    EXPECT_EQ(Fn<FileTypeFn>("ReadBitmapFileType", kFileLib)(nullptr), -1);
    EXPECT_STREQ(Fn<BaseTypeFn>("ReadBitmapBaseType", kFileLib)(nullptr), "INVALID");
    // Pictures and IFF files, which the engine does not read, count one page.
    const ZYNString picture(scratch.File("pic.dat").c_str());
    EXPECT_EQ(Fn<PagesFn>("ReadNumberOfPages", kFileLib)(&picture), 1);
    EXPECT_EQ(Fn<PagesFn>("ReadNumberOfPages", kFileLib)(&iff), 1);
}

// Targa files on the old road are read by the codec layer through the
// broad-format engine: 16-bit grey is grey with alpha, an unused colour map
// is skipped; the file facts name them Targa (type 3) from the header.
TEST_F(FormatsTest, TargaIsReadThroughTheCodecLayer)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    std::vector<uint8_t> bwa = Bytes(Shared("tga/kimageformats/bwa.tga"));
    ASSERT_FALSE(bwa.empty());
    Image greyAlpha(Fn<ReadMemFn>("ReadMemTGA")(bwa.data(), int(bwa.size())));
    ASSERT_TRUE(greyAlpha);
    EXPECT_EQ(greyAlpha->GetFormat(), LA);
    const ZYNString unused(Shared("tga/image-rs/b5-unused-cmap.tga").c_str());
    const ZYNString plain(Shared("tga/image-rs/b5-noattrib.tga").c_str());
    Image a(Fn<ReadGenericFn>("ReadGenericBitmap")(&unused, 0)), b(Fn<ReadGenericFn>("ReadGenericBitmap")(&plain, 0));
    ASSERT_TRUE(a && b);
    ExpectSame(PictureOf(b.get()), PictureOf(a.get()));
    for (const ZYNString *file : {&unused, &plain})
    {
        EXPECT_EQ(Fn<FileTypeFn>("ReadBitmapFileType", kFileLib)(file), 3);
        EXPECT_STREQ(Fn<BaseTypeFn>("ReadBitmapBaseType", kFileLib)(file), "TGA");
        EXPECT_EQ(Fn<PagesFn>("ReadNumberOfPages", kFileLib)(file), 1);
    }
}

// Broken blocks give null from every reader, never a crash or a leak.
TEST_F(FormatsTest, BrokenBlocksGiveNull)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    std::vector<std::vector<uint8_t>> blocks;
    const char *files[] = {"png/pngsuite/basn2c08.png", "jpeg/libjpeg-turbo/testorig.jpg",
                           "tiff/libtiff-test/rgb-3c-8b.tiff", "bmp/bmpsuite/g/rgb24.bmp"};
    for (const char *f : files)
    {
        std::vector<uint8_t> bytes = Bytes(Shared(f));
        ASSERT_GT(bytes.size(), 64u);
        blocks.emplace_back(bytes.begin(), bytes.begin() + 40); // headers only
        std::vector<uint8_t> scrambled = bytes;
        for (size_t i = 8; i < 40; ++i)
            scrambled[i] ^= 0x5A;
        // A TIFF's header points at its first directory: past the end.
        if (bytes[0] == 'M' || bytes[0] == 'I')
            for (size_t i = 4; i < 8; ++i)
                scrambled[i] = 0x7F;
        blocks.push_back(scrambled);
    }
    blocks.push_back(std::vector<uint8_t>(100, 0xFF));
    blocks.push_back({'B', 'M'});
    blocks.push_back(Bytes(Shared("png/pngsuite/xcsn0g01.png")));
    blocks.push_back(Bytes(Shared("png/pngsuite/xhdn0g08.png")));
    const char *readers[] = {"ReadMemBMP", "ReadMemTGA", "ReadMemTIFF", "ReadMemJPEG", "ReadMemPNG"};
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        SCOPED_TRACE("block " + std::to_string(i));
        std::vector<uint8_t> &b = blocks[i];
        for (const char *r : readers)
        {
            Image image(Fn<ReadMemFn>(r)(b.data(), int(b.size())));
            EXPECT_FALSE(image) << r;
        }
        Image image(Fn<ReadMemGeneralFn>("ReadMemGeneral")(b.data(), int(b.size()), 0));
        EXPECT_FALSE(image);
    }
    uint8_t one = 0;
    EXPECT_EQ(Fn<ReadMemFn>("ReadMemPNG")(nullptr, 100), nullptr);
    EXPECT_EQ(Fn<ReadMemFn>("ReadMemPNG")(&one, 0), nullptr);
    EXPECT_EQ(Fn<ReadMemFn>("ReadMemPNG")(&one, -5), nullptr);
    const ZYNString folder(scratch.Root().c_str()), device("/dev/zero");
    EXPECT_EQ(Fn<ReadGenericFn>("ReadGenericBitmap")(&folder, 0), nullptr);
    EXPECT_EQ(Fn<ReadGenericFn>("ReadGenericBitmap")(&device, 0), nullptr);
    EXPECT_EQ(Fn<ReadGenericFn>("ReadGenericBitmap")(nullptr, 0), nullptr);
}

// The library's own entry points on the old road find both libraries by
// name and read what these write.
TEST_F(FormatsTest, EntryPointsOfTheOldRoadUseTheseLibraries)
{
    ASSERT_TRUE(kOldRoad);
    ASSERT_EQ(UseNewImageAPI(), 0);
    ZYNGDIPlus_RM_SetActivation(ZYNGDIPlusOff_RMOn);
    Image grey = MakeGrey(30, 20), colour = MakeColour(30, 20);
    const std::string tiff = scratch.File("g.tif"), bmp = scratch.File("c.bmp");
    ASSERT_EQ(WriteTIFFPixelImage(grey.get(), tiff.c_str(), CF_TIFF_PACKBITS), ZYN_WRITE_OK);
    EXPECT_EQ(GetBitmapFileType(tiff.c_str()), 16);
    EXPECT_EQ(GetNumberOfPages(tiff.c_str()), 1);
    int status = -7;
    Image read(ReadTIFFPixelImage(tiff.c_str(), READ_WRITE, 0, &status));
    ASSERT_TRUE(read);
    EXPECT_EQ(status, 0);
    ExpectSame(PictureOf(grey.get()), PictureOf(read.get()));

    ASSERT_EQ(WriteBMPPixelImage(colour.get(), bmp.c_str(), 0), ZYN_WRITE_OK);
    EXPECT_EQ(GetBitmapFileType(bmp.c_str()), 1);
    Image generic(ReadGenericPixelImage(bmp.c_str(), READ_WRITE, 0, &status));
    ASSERT_TRUE(generic);
    ExpectSame(PictureOf(colour.get()), PictureOf(generic.get()));

    unsigned char *block = nullptr;
    int length = 0;
    ASSERT_EQ(WriteToMemoryPNGPixelImage(colour.get(), &block, &length, 0), ZYN_WRITE_OK);
    ASSERT_GT(length, 0);
    EXPECT_EQ(GetNumberOfPages(block, length), 1);
    Image fromBlock(ReadMemoryPNGPixelImage(block, length, READ_WRITE));
    delete[] block;
    ASSERT_TRUE(fromBlock);
    ExpectSame(PictureOf(colour.get()), PictureOf(fromBlock.get()));

    // No library writes IOCA: the entry point reports the missing function.
    EXPECT_EQ(WriteIOCAPixelImage(colour.get(), scratch.File("a.ica").c_str()), ZYN_WRITE_NO_LIBRARY);
    EXPECT_EQ(WriteCALSPixelImage(colour.get(), scratch.File("a.cal").c_str()), ZYN_WRITE_OK);
}

// PCX, DCX and CALS files are read by the codec layer under the engine, and
// MagickWand's reading of the same files agrees with it; the file facts
// name them by the codec layer's signature checks and count DCX pages.  A
// PCX file of a coding the codec layer does not read gets no type and no
// image: no other reader is tried.
TEST_F(FormatsTest, PCXDCXAndCALSAreReadByTheCodecLayer)
{
    const fs::path seeds = fs::path(ZYN_PROJECT_TESTDATA) / ".." / "fuzz" / "corpus";
    struct Case
    {
        const char *file;
        int type;
        const char *base;
        int pages;
        int width;
        const char *coder; // MagickWand's reader, where it reads the file the same way
    } cases[] = {
        {"fuzz_codec_pcx/magick-rgb.pcx", 2, "PCX", 1, 37, "PCX"},
        {"fuzz_codec_pcx/ega-1x3.pcx", 2, "PCX", 1, 13, "PCX"},
        {"fuzz_codec_pcx/three.dcx", 11, "DCX", 3, 13, "DCX"},
        {"fuzz_codec_cals/magick.cal", 18, "CALS", 1, 37, "CALS"},
        {"fuzz_codec_cals/turned-090-270.cal", 18, "CALS", 1, 23, nullptr},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string path = (seeds / c.file).string();
        const ZYNString file(path.c_str());
        std::vector<uint8_t> bytes = Bytes(path);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(Fn<FileTypeFn>("ReadBitmapFileType", kFileLib)(&file), c.type);
        EXPECT_STREQ(Fn<BaseTypeFn>("ReadBitmapBaseType", kFileLib)(&file), c.base);
        EXPECT_EQ(Fn<PagesFn>("ReadNumberOfPages", kFileLib)(&file), c.pages);
        EXPECT_EQ(Fn<MemPagesFn>("ReadMemNumberOfPages", kFileLib)(bytes.data(), int(bytes.size())), c.pages);
        Image fromFile(Fn<ReadGenericFn>("ReadGenericBitmap")(&file, 0));
        Image fromBlock(Fn<ReadMemGeneralFn>("ReadMemGeneral")(bytes.data(), int(bytes.size()), 0));
        ASSERT_TRUE(fromFile && fromBlock);
        int w = 0, h = 0;
        fromFile->GetSize(w, h);
        EXPECT_EQ(w, c.width);
        ExpectSame(PictureOf(fromFile.get()), PictureOf(fromBlock.get()));
        if (c.coder)
            ExpectSame(MagickRead(bytes, c.coder), PictureOf(fromFile.get()));
        Image last(Fn<ReadMemGeneralFn>("ReadMemGeneral")(bytes.data(), int(bytes.size()), c.pages - 1));
        EXPECT_TRUE(last);
        EXPECT_FALSE(Fn<ReadMemGeneralFn>("ReadMemGeneral")(bytes.data(), int(bytes.size()), c.pages));
    }
    std::vector<uint8_t> uncoded = Bytes((seeds / "fuzz_codec_pcx/magick-rgb.pcx").string());
    uncoded[2] = 0;
    Save(scratch.File("uncoded.pcx"), uncoded);
    const ZYNString file(scratch.File("uncoded.pcx").c_str());
    EXPECT_EQ(Fn<FileTypeFn>("ReadBitmapFileType", kFileLib)(&file), -1);
    EXPECT_FALSE(Fn<ReadGenericFn>("ReadGenericBitmap")(&file, 0));
    EXPECT_FALSE(Fn<ReadMemGeneralFn>("ReadMemGeneral")(uncoded.data(), int(uncoded.size()), 0));
}

} // namespace

// ---------------------------------------------------------------------------
// The old road's writers through these libraries keep alpha wherever the
// format holds it, read back by Pillow (no code shared with ours).

namespace
{
// RGBA rows from the top of the picture.
std::vector<uint8_t> RGBAOf(const ZYNPixelImage *image)
{
    Image rgba(image->Duplicate(RGBA));
    int w = 0, h = 0;
    rgba->GetSize(w, h);
    const size_t row = size_t(w) * 4;
    std::vector<uint8_t> out(row * size_t(h));
    for (int y = 0; y < h; ++y)
        std::memcpy(&out[size_t(y) * row], rgba->GetPixelsToRead() + size_t(h - 1 - y) * row, row);
    return out;
}

Image MakeGreyAlpha(int width, int height)
{
    Image image(new ZYNPixelImage(width, height, LA));
    unsigned char *p = image->GetPixelsToModify();
    for (int i = 0; i < width * height; ++i, p += 2)
    {
        p[0] = uint8_t(i * 29);
        p[1] = uint8_t(i * 255 / (width * height - 1));
    }
    return image;
}

TEST_F(FormatsTest, OldRoadWritersKeepTheAlphaTheirFormatHolds)
{
    ZYN_REQUIRE_PILLOW();
    ASSERT_EQ(UseNewImageAPI(), 0);
    Image la = MakeGreyAlpha(21, 13);
    Image rgba(la->Duplicate(RGBA));
    unsigned char *p = rgba->GetPixelsToModify();
    for (int i = 0; i < 21 * 13; ++i)
        p[4 * i] = uint8_t(p[4 * i] ^ 0x5A); // real colour
    struct Case
    {
        const char *name;
        int (*write)(const ZYNPixelImage *, const char *);
    } cases[] = {
        {"a.png", WritePNGPixelImage},
        {"a.tif", [](const ZYNPixelImage *i, const char *f) { return WriteTIFFPixelImage(i, f, CF_TIFF_PACKBITS); }},
        {"a.bmp", [](const ZYNPixelImage *i, const char *f) { return WriteBMPPixelImage(i, f, 0); }},
        // Run-length coding has no alpha: asked for, it gives way to it.
        {"rle.bmp", [](const ZYNPixelImage *i, const char *f) { return WriteBMPPixelImage(i, f, 1); }},
        {"a.tga", WriteTGAPixelImage},
    };
    for (const ZYNPixelImage *image : {la.get(), rgba.get()})
        for (const Case &c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + " of " + _GetFormat(const_cast<ZYNPixelImage *>(image)->GetFormat()));
            const std::string path = scratch.File(c.name);
            ASSERT_EQ(c.write(image, path.c_str()), ZYN_WRITE_OK);
            const pillow::Picture got = pillow::Read(path);
            ASSERT_TRUE(got.ok);
            EXPECT_TRUE(got.rgba == RGBAOf(image)) << "Pillow reads it as " << got.mode;
        }
    // The grey TIFF writer keeps the alpha sample too.
    const std::string grey = scratch.File("grey.tif");
    ASSERT_EQ(WriteTIFFGreyPixelImage(rgba.get(), grey.c_str(), CF_TIFF), ZYN_WRITE_OK);
    const pillow::Picture g = pillow::Read(grey);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.mode, "LA");
    // GIF: alpha below 128 is the transparent index.
    const std::string gif = scratch.File("a.gif");
    ASSERT_EQ(WriteGIFPixelImage(la.get(), gif.c_str()), ZYN_WRITE_OK);
    const pillow::Picture fromGif = pillow::Read(gif);
    ASSERT_TRUE(fromGif.ok);
    const std::vector<uint8_t> want = RGBAOf(la.get());
    for (size_t i = 0; i < want.size(); i += 4)
    {
        ASSERT_EQ(fromGif.rgba[i + 3], want[i + 3] < 128 ? 0 : 255) << i / 4;
        if (want[i + 3] >= 128)
            ASSERT_EQ(0, std::memcmp(&fromGif.rgba[i], &want[i], 3)) << i / 4;
    }
}

TEST_F(FormatsTest, OldRoadIndexedTIFFIsAPaletteTIFF)
{
    Image colour = MakeFewColours(33, 17);
    for (CodingFormat coding : {CF_TIFF_INDEXED, CF_TIFF_INDEXED_PACKBITS})
    {
        SCOPED_TRACE(coding);
        const std::string path = scratch.File("indexed.tif");
        ASSERT_EQ(WriteTIFFPixelImage(colour.get(), path.c_str(), coding), ZYN_WRITE_OK);
        TIFF *tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint16_t photometric = 0, compression = 0, *r = nullptr, *g = nullptr, *b = nullptr;
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b));
        EXPECT_EQ(photometric, PHOTOMETRIC_PALETTE);
        EXPECT_EQ(compression, coding == CF_TIFF_INDEXED ? COMPRESSION_NONE : COMPRESSION_PACKBITS);
        const Picture expected = PictureOf(colour.get());
        std::vector<uint8_t> row(TIFFScanlineSize(tif));
        for (int y = 0; y < 17; ++y)
        {
            ASSERT_EQ(TIFFReadScanline(tif, row.data(), uint32_t(y), 0), 1);
            for (int x = 0; x < 33; ++x)
            {
                const uint8_t got[3] = {uint8_t(r[row[x]] >> 8), uint8_t(g[row[x]] >> 8), uint8_t(b[row[x]] >> 8)};
                ASSERT_EQ(0, std::memcmp(got, expected.At(x, y), 3)) << x << "," << y;
            }
        }
        TIFFClose(tif);
    }
}
} // namespace
