// What every engine that reads and writes the common formats keeps besides
// the pixels: a TIFF's orientation applied, a camera JPEG's ICC profile and
// EXIF entries carried into JPEG, PNG and TIFF files (checked with Pillow as
// the second reader, and read back by the engine), its orientation tag
// written back as it was, 72 dpi kept over repeated conversions, no
// resolution written for a file that had none, and 16-bit samples rounded.
#include "EngineTestSupport.h"
#include "PillowReference.h"

#include "engine/ZYNMMColorProfileAccess.h"
#include "engine/ZYNFileDescription.h"
#include "ZYNMMColorProfile.h"
#include "ZYNMMImageMetadata.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <unistd.h>

using namespace enginetest;

namespace
{

// One engine under test, as the two names LoadEngine needs. The function name must begin with the
// nine letters "GetEngine", because the suite instantiation at the end cuts them off to name the
// tests.
struct EngineName
{
    const char *library;
    const char *function;
};

const EngineName kEngines[] = {
    {"ZYNMMRasterEngineOpenAPI", "GetEngineOpenAPI"},
    {"ZYNMMRasterEngineGDIplus", "GetEngineGDIplus"},
    {"ZYNMMRasterEngineSB", "GetEngineSB"},
};

// Gives a path only and creates nothing; whoever writes the file removes it. The process id keeps
// test programs running side by side from sharing a file.
std::string Scratch(const std::string &name)
{
    return (std::filesystem::temp_directory_path() / ("zyn-described-" + std::to_string(getpid()) + "-" + name))
        .string();
}

// Two lowercase digits for a byte, high half first, so 0xDA gives "da". This is the form of
// Python's bytes.hex(), which lets profiles be compared as text.
std::string Hex(const std::vector<unsigned char> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes)
        s += {digits[b >> 4], digits[b & 15]};
    return s;
}

// What Pillow finds in a file: the profile (hex), EXIF Make and
// Orientation, and the resolution, one per line ("-" for none).
struct PillowView
{
    std::string icc, make, orientation, dpi;
};

// Runs the script on the file and splits its output. The four reads below must stay in the order
// of the four print calls, as the lines carry no labels.
PillowView Pillow(const std::string &path)
{
    static const char *script = R"(import sys
from PIL import Image
im = Image.open(sys.argv[1])
icc = im.info.get("icc_profile")
exif = im.getexif()
dpi = im.info.get("dpi")
print(icc.hex() if icc else "-")
print(exif.get(0x010F, "-"))
print(exif.get(0x0112, "-"))
print("%.3f %.3f" % (float(dpi[0]), float(dpi[1])) if dpi else "-")
)";
    std::istringstream lines(ZYNRunPillow(script, {path}));
    PillowView v;
    std::getline(lines, v.icc);
    std::getline(lines, v.make);
    std::getline(lines, v.orientation);
    std::getline(lines, v.dpi);
    return v;
}

// Copies the bytes out before releasing the profile that GetColorProfile handed over. An image
// without a profile gives an empty vector, whose hex text is empty and so differs from Pillow's
// "-".
std::vector<unsigned char> ProfileBytes(const ZYNPixelImage &image)
{
    ZYNMMColorProfile *profile = image.GetColorProfile();
    if (!profile)
        return {};
    std::vector<unsigned char> bytes = ZYNMMColorProfileAccess::Bytes(*profile);
    profile->Release();
    return bytes;
}

// Gives "-" for a missing tag, as the Pillow script does. The metadata is used as the image's own
// and is not released here. One byte less than the buffer is offered, so the zero fill leaves a
// terminator after even the longest value.
std::string Ascii(ZYNPixelImage &image, unsigned short tag)
{
    ZYNMMImageMetadata *m = image.GetMetadata();
    char buffer[256] = {};
    unsigned short type = 0;
    int count = 0;
    if (!m || FAILED(m->GetData(tag, type, count, buffer, sizeof buffer - 1)))
        return "-";
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// A missing tag gives 0, which lies outside the EXIF range of 1 to 8 and cannot be taken for a
// real orientation.
int Orientation(ZYNPixelImage &image)
{
    ZYNMMImageMetadata *m = image.GetMetadata();
    unsigned short value = 0, type = 0;
    int count = 0;
    if (!m || FAILED(m->GetData(0x0112, type, count, &value, sizeof value)))
        return 0;
    return value;
}

// Each test runs once per entry of kEngines, with a freshly loaded engine. The images are locals
// of the test bodies, so they are released before the engine member is.
class EngineDescription : public ::testing::TestWithParam<EngineName>
{
protected:
    void SetUp() override
    {
        engine = LoadEngine(GetParam().library, GetParam().function);
        // Skipping in SetUp keeps the test body from running, which is why the bodies and helpers
        // use the engine without a null check.
        if (!engine)
            GTEST_SKIP() << GetParam().library << " is not built";
    }

    // Takes ownership of what the engine returns. A failed read is recorded but does not stop the
    // test, so callers must still assert that the pointer is not null.
    ImagePtr Read(const std::string &path)
    {
        ZYNPixelImage *image = nullptr;
        const HRESULT hr = engine->Read(path.c_str(), nullptr, 0, image, 0);
        EXPECT_GE(hr, 0) << path;
        return ImagePtr(image);
    }

    void Write(const ZYNPixelImage &image, const std::string &path, ZYNMMImageFormat format)
    {
        ZYNMMImageWriteProp prop;
        prop._format = format;
        prop._quality = 90;
        // The horizontal pixel size alone decides the resolution asked for, so one number stands
        // for both axes.
        prop._resolution = float(ZYNFileDescription::RoundedDotsPerInch(image.GetXPixelSize()));
        EXPECT_GE(engine->Write(&image, ZYNUnicodeString(path.c_str()), prop), 0) << path;
    }

    EnginePtr engine;
};

struct Format
{
    ZYNMMImageFormat format;
    const char *extension;
};
// The order matters: the EXIF orientation test picks JPEG and PNG as entries 0 and 1.
const Format kFormats[] = {{MMIF_JPEG, "jpg"}, {MMIF_PNG, "png"}, {MMIF_TIFF, "tif"}};

// ---------------------------------------------------------------------------
// TIFF orientation.

constexpr int kShownW = 5, kShownH = 3;

// Shown pixel (x, y) of a file of orientation `o`: its stored row and column.
void StoredPlace(int o, int x, int y, int &row, int &col)
{
    // Orientations 1 to 4 only mirror, so the row comes from y; 5 to 8 also swap the axes, so the
    // row comes from x. For 6, the shown top right pixel (4, 0) gives row 5 - 1 - 4 = 0 and column
    // 0, the first one stored.
    switch (o)
    {
    case 1: row = y, col = x; break;
    case 2: row = y, col = kShownW - 1 - x; break;
    case 3: row = kShownH - 1 - y, col = kShownW - 1 - x; break;
    case 4: row = kShownH - 1 - y, col = x; break;
    case 5: row = x, col = y; break;
    case 6: row = kShownW - 1 - x, col = y; break;
    case 7: row = kShownW - 1 - x, col = kShownH - 1 - y; break;
    // Orientation 8; callers pass only 1 to 8.
    default: row = x, col = kShownH - 1 - y; break;
    }
}

// rgb, mono (8-bit grey) or indexed (8-bit colour map), orientation o.
std::string WriteOrientedTiff(const std::string &kind, int o)
{
    const std::string path = Scratch(kind + "_orientation_" + std::to_string(o) + ".tiff");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    // The path is returned even when the file could not be created, and the caller's read then
    // reports the failure.
    if (!tif)
        return path;
    // The swapped orientations store the 5 x 3 picture as 3 wide and 5 high, so that it is 5 x 3
    // again once turned.
    const bool turned = o >= 5;
    const uint32_t w = turned ? kShownH : kShownW, h = turned ? kShownW : kShownH;
    const uint16_t spp = kind == "rgb" ? 3 : 1;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 kind == "rgb" ? PHOTOMETRIC_RGB : kind == "mono" ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_PALETTE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(o));
    // The whole picture is one strip, which is why a single write of strip 0 below is enough.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    std::vector<uint16_t> map(3 * 256, 0);
    if (kind == "indexed")
    {
        // TIFF colour maps hold 16-bit values. Multiplying by 257 spreads 0 to 255 evenly over 0
        // to 65535, so each entry reduces to its 8-bit level exactly. Index 10 gives red 170,
        // green 245 and blue 142 before the multiplication.
        for (int k = 0; k < 256; ++k)
            map[size_t(k)] = uint16_t((k * 17 % 256) * 257), map[256 + size_t(k)] = uint16_t((255 - k) * 257),
            map[512 + size_t(k)] = uint16_t((k * 91 % 256) * 257);
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    }
    std::vector<uint8_t> stored(size_t(w) * h * spp);
    for (int y = 0; y < kShownH; ++y)
        for (int x = 0; x < kShownW; ++x)
        {
            int row = 0, col = 0;
            StoredPlace(o, x, y, row, col);
            // The offset uses the stored width w, which is 3 and not 5 for the swapped
            // orientations.
            uint8_t *p = &stored[(size_t(row) * w + size_t(col)) * spp];
            // Runs from 10 to 10 + 16 * 14 = 234, so it fits a byte and differs for every pixel; a
            // pixel put in the wrong place changes the comparison.
            const uint8_t v = uint8_t(10 + 16 * (y * kShownW + x));
            p[0] = v;
            if (spp == 3)
                p[1] = uint8_t(255 - v), p[2] = uint8_t(x * 60);
        }
    TIFFWriteEncodedStrip(tif, 0, stored.data(), tmsize_t(stored.size()));
    TIFFClose(tif);
    return path;
}

// ---------------------------------------------------------------------------
// Hand-made 16-bit PNG files (stored deflate blocks), so that every sample
// value is the test's own.

uint32_t Crc(const unsigned char *p, size_t n, uint32_t crc = 0xFFFFFFFFu)
{
    // The CRC-32 that PNG uses, worked bit by bit from the low end. The result is the raw
    // register: the final inversion is left to the caller, and Chunk does it.
    for (size_t i = 0; i < n; ++i)
    {
        crc ^= p[i];
        // The bracket 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only for a set bit.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

// Most significant byte first, the order of PNG lengths, sizes and checksums and of the zlib
// checksum.
void Be32(std::vector<unsigned char> &out, uint32_t v)
{
    for (int k = 3; k >= 0; --k)
        out.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// The length counts the data alone, while the CRC covers type and data, so those two are joined
// first. Empty data is valid: IEND has length 0 and a CRC over its four letters.
void Chunk(std::vector<unsigned char> &out, const char *type, const std::vector<unsigned char> &data)
{
    Be32(out, uint32_t(data.size()));
    std::vector<unsigned char> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    Be32(out, Crc(body.data(), body.size()) ^ 0xFFFFFFFFu);
}

// One row of 16-bit samples, grey (colour type 0) or RGB (2).
std::vector<unsigned char> Png16(const std::vector<uint16_t> &samples, bool rgb)
{
    const uint32_t width = uint32_t(samples.size() / (rgb ? 3 : 1));
    std::vector<unsigned char> raw{0}; // filter none
    // PNG samples are big-endian: 2304 becomes the bytes 9 and 0.
    for (uint16_t v : samples)
        raw.push_back(static_cast<unsigned char>(v >> 8)), raw.push_back(static_cast<unsigned char>(v));
    // Two bytes of zlib header, then one final stored block with its length and the complement of
    // that length, both low byte first. Ten RGB pixels make 1 + 60 = 61 bytes, hence 3D 00 C2 FF.
    // The 16-bit length limits a row to 65535 bytes, filter byte included.
    std::vector<unsigned char> z{0x78, 0x01, 0x01, static_cast<unsigned char>(raw.size()),
                                 static_cast<unsigned char>(raw.size() >> 8),
                                 static_cast<unsigned char>(~raw.size()),
                                 static_cast<unsigned char>(~raw.size() >> 8)};
    z.insert(z.end(), raw.begin(), raw.end());
    // Adler-32 over the uncompressed bytes, filter byte included. The second sum must add the
    // already updated first one.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw)
        a = (a + c) % 65521, b = (b + a) % 65521;
    Be32(z, (b << 16) | a);
    std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> ihdr;
    Be32(ihdr, width);
    Be32(ihdr, 1);
    // Bit depth 16, the colour type, then zeros for deflate, the standard filters and no
    // interlacing.
    ihdr.insert(ihdr.end(), {16, static_cast<unsigned char>(rgb ? 2 : 0), 0, 0, 0});
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

} // namespace

TEST_P(EngineDescription, EveryTiffOrientationShowsThePictureOfOrientationOne)
{
    for (const char *kind : {"rgb", "mono", "indexed"})
    {
        Picture upright;
        // The loop must start at 1: that reading becomes the reference for the other seven. Each
        // engine is thus compared with itself, separately for each kind.
        for (int o = 1; o <= 8; ++o)
        {
            SCOPED_TRACE(std::string(kind) + "_orientation_" + std::to_string(o));
            const std::string path = WriteOrientedTiff(kind, o);
            ImagePtr image = Read(path);
            // Removed ahead of the assertion, which would leave the test and the file behind.
            std::remove(path.c_str());
            ASSERT_TRUE(image);
            const Picture p = PictureOf(*image);
            EXPECT_EQ(p.width, kShownW);
            EXPECT_EQ(p.height, kShownH);
            if (o == 1)
                upright = p;
            EXPECT_EQ(p.rgba, upright.rgba);
        }
    }
}

TEST_P(EngineDescription, ACameraPhotosProfileAndExifSurviveJpegPngAndTiff)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ZYN_REQUIRE_PILLOW();
    const std::string camera = std::string(ZYN_SHARED_TESTDATA) + "/exif/exif-samples/Canon_40D.jpg";
    const PillowView source = Pillow(camera);
    // The test is only meaningful if the photo has a profile to carry.
    ASSERT_NE(source.icc, "-");
    ImagePtr image = Read(camera);
    ASSERT_TRUE(image);
    // Read: the profile byte for byte, the camera's entries.
    EXPECT_EQ(Hex(ProfileBytes(*image)), source.icc);
    EXPECT_EQ(Ascii(*image, 0x010F), "Canon");
    for (const Format &f : kFormats)
    {
        SCOPED_TRACE(f.extension);
        const std::string path = Scratch(std::string("camera.") + f.extension);
        Write(*image, path, f.format);
        // Pillow looks at the file first, so a mistake that the engine's reader and writer share
        // does not pass unnoticed.
        const PillowView written = Pillow(path);
        EXPECT_EQ(written.icc, source.icc);
        EXPECT_EQ(written.make, "Canon");
        ImagePtr back = Read(path);
        ASSERT_TRUE(back);
        EXPECT_EQ(Hex(ProfileBytes(*back)), source.icc);
        EXPECT_EQ(Ascii(*back, 0x010F), "Canon");
        EXPECT_EQ(Ascii(*back, 0x0110), Ascii(*image, 0x0110)); // Model
        std::remove(path.c_str());
    }
}

TEST_P(EngineDescription, TheExifOrientationIsWrittenBackAsItWasWithoutTurningThePixels)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ZYN_REQUIRE_PILLOW();
    ImagePtr image = Read(std::string(ZYN_SHARED_TESTDATA) + "/exif/exif-samples/Canon_40D.jpg");
    ASSERT_TRUE(image && image->GetMetadata());
    // EXIF stores the orientation as one 16-bit value, hence the type and the count of 1.
    // Orientation 6 swaps the axes, so a reader or writer that turned the pixels would change the
    // size of any picture that is not square.
    const unsigned short turned = 6;
    ASSERT_EQ(image->GetMetadata()->SetData(0x0112, &turned, 1), S_OK);
    int width = 0, height = 0;
    image->GetSize(width, height);
    // JPEG and PNG only: in a TIFF the orientation is applied to the pixels on reading, as the
    // first test checks.
    for (const Format &f : {kFormats[0], kFormats[1]})
    {
        SCOPED_TRACE(f.extension);
        const std::string path = Scratch(std::string("turned.") + f.extension);
        Write(*image, path, f.format);
        EXPECT_EQ(Pillow(path).orientation, "6");
        ImagePtr back = Read(path);
        ASSERT_TRUE(back);
        int w = 0, h = 0;
        back->GetSize(w, h);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        EXPECT_EQ(Orientation(*back), 6);
        std::remove(path.c_str());
    }
}

TEST_P(EngineDescription, SeventyTwoDpiStaysSeventyTwoOverThreeConversions)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ZYN_REQUIRE_PILLOW();
    for (const Format &f : kFormats)
    {
        SCOPED_TRACE(f.extension);
        ImagePtr image = Read(std::string(ZYN_SHARED_TESTDATA) + "/exif/exif-samples/Canon_40D.jpg");
        ASSERT_TRUE(image);
        std::string first;
        for (int round = 1; round <= 3; ++round)
        {
            const std::string path = Scratch("dpi" + std::to_string(round) + "." + f.extension);
            Write(*image, path, f.format);
            const std::string dpi = Pillow(path).dpi;
            // Must come before the conversion to a number, since std::stod throws on "-".
            ASSERT_NE(dpi, "-");
            // Only the horizontal value is parsed, as std::stod stops at the space. PNG stores
            // whole pixels per metre, and 2835 * 0.0254 is 72.009, just within the tolerance.
            EXPECT_NEAR(std::stod(dpi), 72.0, 0.01) << "round " << round;
            if (round == 1)
                first = dpi;
            EXPECT_EQ(dpi, first) << "round " << round; // no drift, not even below a whole dpi
            // The next round starts from the file just written, so a small error in each
            // conversion would add up.
            image = Read(path);
            std::remove(path.c_str());
            ASSERT_TRUE(image);
            // Exactly 72, also from a PNG's 2835 pixels per metre.
            EXPECT_EQ(ZYNFileDescription::DotsPerInch(image->GetXPixelSize()), 72.0);
            EXPECT_EQ(ZYNFileDescription::DotsPerInch(image->GetYPixelSize()), 72.0);
        }
    }
}

TEST_P(EngineDescription, AFileWithoutResolutionIsWrittenWithoutOne)
{
    ZYN_REQUIRE_PILLOW();
    const std::string plain = Scratch("plain.png");
    // The script prints nothing, so empty output is what success looks like.
    ASSERT_EQ(ZYNRunPillow("import sys\nfrom PIL import Image\nImage.new('RGB', (4, 3), (9, 99, 199)).save(sys.argv[1])\n",
                           {plain}),
              "");
    ASSERT_EQ(Pillow(plain).dpi, "-");
    ImagePtr image = Read(plain);
    std::remove(plain.c_str());
    ASSERT_TRUE(image);
    // The image keeps the pixel size every new image has.
    EXPECT_FLOAT_EQ(image->GetXPixelSize(), 0.278f);
    for (const Format &f : kFormats)
    {
        SCOPED_TRACE(f.extension);
        const std::string path = Scratch(std::string("plain.") + f.extension);
        Write(*image, path, f.format);
        if (f.format == MMIF_TIFF)
        {
            // Pillow reports 1 dpi for a TIFF without resolution tags: libtiff itself is asked.
            TIFF *tif = TIFFOpen(path.c_str(), "r");
            ASSERT_TRUE(tif);
            float x = 0.0f;
            EXPECT_FALSE(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x)) << x;
            EXPECT_FALSE(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &x)) << x;
            TIFFClose(tif);
        }
        else
            EXPECT_EQ(Pillow(path).dpi, "-");
        const std::vector<unsigned char> bytes = ReadBytes(path);
        if (f.format == MMIF_PNG)
            EXPECT_EQ(std::search(bytes.begin(), bytes.end(), "pHYs", "pHYs" + 4), bytes.end());
        std::remove(path.c_str());
    }
}

TEST_P(EngineDescription, SixteenBitSamplesAreRoundedGreyAndColourAlike)
{
    // 2304 is 8.96 levels: the high byte and the truncated quotient both give 8.
    const std::vector<uint16_t> values = {0, 127, 128, 2304, 32767, 32896, 40000, 65407, 65408, 65535};
    std::vector<uint16_t> rgb;
    // Steps of 3 and 7 through the ten values make the channels of a pixel differ while each
    // channel still meets every value. The first pixel is 0, 2304, 65407.
    for (size_t i = 0; i < values.size(); ++i)
        rgb.insert(rgb.end(), {values[i], values[(i + 3) % values.size()], values[(i + 7) % values.size()]});
    for (bool colour : {false, true})
    {
        SCOPED_TRACE(colour ? "RGB" : "grey");
        const std::vector<uint16_t> &samples = colour ? rgb : values;
        const std::vector<unsigned char> png = Png16(samples, colour);
        ZYNPixelImage *read = nullptr;
        ASSERT_GE(engine->Read(nullptr, png.data(), int(png.size()), read, 0), 0);
        // Owned at once, so the assertions that follow cannot leak the image.
        ImagePtr image(read);
        ASSERT_TRUE(image);
        const Picture p = PictureOf(*image);
        ASSERT_EQ(p.width, int(values.size()));
        for (size_t x = 0; x < values.size(); ++x)
            for (int c = 0; c < 3; ++c)
            {
                // A grey sample is expected in red, green and blue alike; a colour sample only in
                // its own channel.
                const uint16_t v = colour ? samples[3 * x + size_t(c)] : samples[x];
                // The quotient is v / 257 to the nearest level: 2304 gives 8.96 and so 9, while
                // 128 gives 0.498 and so 0, where adding 128 and taking the high byte would give
                // 1.
                EXPECT_EQ(int(p.rgba[4 * x + size_t(c)]), int(std::lround(v * 255.0 / 65535.0)))
                    << "sample " << v;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineDescription, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<EngineName> &info) {
                             return std::string(info.param.function + 9); // after "GetEngine"
                         });
