// The ICC profile and EXIF block every encoder that can hold them writes
// back: the profile and the EXIF block of a camera JPEG, encoded as JPEG,
// PNG and TIFF, are read back with libjpeg, libpng and libtiff themselves
// (not with this layer), bytes and tags compared; a profile whose colour
// space is not the picture's is left out; a TIFF keeps its own description
// of its pixels whatever the block says.
#include "ZYNCodecInternal.h"
#include "SharedTestData.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace zyncodec;

namespace
{

// A file that cannot be opened gives an empty vector and no error, so a caller that needs the
// bytes has to check for that.
std::vector<uint8_t> FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Shared(const std::string &relative) { return std::string(ZYN_SHARED_TESTDATA) + "/" + relative; }

// One shape for both what goes into an encoder and what a reader finds in its output, so the two
// compare with ==. An empty vector means absent. The EXIF bytes start at the TIFF header ("II" or
// "MM"), without the "Exif\0\0" that precedes them in a JPEG marker.
struct Embedded
{
    std::vector<uint8_t> icc;
    std::vector<uint8_t> exif;
};

Embedded FromCamera()
{
    Status status;
    auto bitmap = Bitmap::FromFile(Shared("exif/exif-samples/Canon_40D.jpg"), &status);
    // A function that returns a value cannot use ASSERT, so the failure is recorded here and an
    // empty pair goes back to the caller.
    EXPECT_TRUE(bitmap);
    if (!bitmap)
        return {};
    return {bitmap->GetIccProfile(), bitmap->GetExifBlock()};
}

// A small RGB or grey picture to encode.
struct Picture
{
    // Owns the bytes that source.top points into, so the Picture has to outlive each Encode call,
    // and a copy's source would still point at the first one's pixels.
    std::vector<uint8_t> pixels;
    EncodeSource source;
    Picture(bool grey, const Embedded &e)
    {
        const uint32_t w = 16, h = 8;
        pixels.resize(size_t(w) * h * (grey ? 1 : 3));
        // The values wrap at 256: byte 37 is 259, stored as 3.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 7);
        source.width = w;
        source.height = h;
        source.top = pixels.data();
        source.stride = ptrdiff_t(w) * (grey ? 1 : 3);
        if (grey)
        {
            source.pixelFormat = PixelFormat::Indexed8;
            // Palette entry k is the opaque grey of level k, 0x80 giving 0xFF808080, so a pixel's
            // index is also its grey level.
            for (uint32_t k = 0; k < 256; ++k)
                source.palette.push_back(0xFF000000u | k * 0x010101u);
            source.grayPalette = true;
        }
        else
        {
            source.pixelFormat = PixelFormat::RGB24;
            source.rgbOrder = true;
        }
        source.iccProfile = e.icc;
        source.exifBlock = e.exif;
        source.dpiX = source.dpiY = 72.0;
    }
};

// A refused encode is recorded but does not stop the test; whatever is in the output then goes on
// to the reader.
std::vector<uint8_t> EncodeAs(const char *mime, const EncodeSource &source)
{
    std::vector<uint8_t> out;
    EXPECT_EQ(Encode(mime, source, EncodeOptions(), out), Status::Ok) << mime;
    return out;
}

// Only builds the name. The process id keeps test processes running at the same time off each
// other's file.
std::string Scratch(const char *name)
{
    return (std::filesystem::temp_directory_path() / ("zyn-embedded-" + std::to_string(getpid()) + name)).string();
}

void WriteScratch(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// libjpeg's own reading of the profile and of the APP1 Exif block.
struct JpegError
{
    // Has to stay the first member: libjpeg hands back a pointer to the base, and the error
    // handler casts it to the whole JpegError to reach the jump buffer.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

Embedded LibjpegEmbedded(const std::vector<uint8_t> &file)
{
    Embedded found;
    jpeg_decompress_struct cinfo;
    JpegError error;
    cinfo.err = jpeg_std_error(&error.base);
    // libjpeg requires that error_exit not return, and its default one ends the process. Jumping
    // back to the setjmp below turns a refused file into a test failure instead.
    error.base.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1); };
    if (setjmp(error.jump))
    {
        jpeg_destroy_decompress(&cinfo);
        ADD_FAILURE() << "libjpeg refused the file";
        return found;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    // Has to come before jpeg_read_header, which otherwise skips these markers without keeping
    // them. APP1 carries EXIF and APP2 the ICC profile; the 0xFFFF limit keeps even the longest
    // marker whole.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    JOCTET *icc = nullptr;
    unsigned int iccSize = 0;
    // Joins a profile that was split over several APP2 markers into one malloc'd buffer, which the
    // caller has to free.
    if (jpeg_read_icc_profile(&cinfo, &icc, &iccSize))
    {
        found.icc.assign(icc, icc + iccSize);
        std::free(icc);
    }
    // The list holds the APP2 markers too, and APP1 is also used for XMP, hence the signature
    // check. The length test comes first so that memcmp stays inside the data. Dropping the six
    // signature bytes leaves the block starting at its TIFF header, as in Embedded.
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            found.exif.assign(m->data + 6, m->data + m->data_length);
    jpeg_destroy_decompress(&cinfo);
    return found;
}

// libpng's own reading of iCCP and eXIf.
Embedded LibpngEmbedded(const std::vector<uint8_t> &file)
{
    Embedded found;
    // The camera's profile is one libpng warns about; the warning is not the test's.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr,
                                             [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    // A read cursor over the file in memory; it has to live until the last libpng read, since
    // libpng keeps only its address.
    struct Reader
    {
        const std::vector<uint8_t> *bytes;
        size_t at;
    } reader{&file, 0};
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t n) {
        auto *r = static_cast<Reader *>(png_get_io_ptr(p));
        // libpng expects exactly n bytes or an error; png_error does not return but jumps to the
        // setjmp below.
        if (r->at + n > r->bytes->size())
            png_error(p, "short");
        std::memcpy(out, r->bytes->data() + r->at, n);
        r->at += n;
    });
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "libpng refused the file";
        return found;
    }
    // Reads the chunks up to the first IDAT, so a profile or EXIF chunk placed after the pixels
    // would not be found here.
    png_read_info(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 size = 0;
    // The profile and EXIF pointers belong to the info struct, so both are copied out before it is
    // destroyed.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &size) == PNG_INFO_iCCP)
        found.icc.assign(profile, profile + size);
    png_bytep exif = nullptr;
    png_uint_32 exifSize = 0;
    if (png_get_eXIf_1(png, info, &exifSize, &exif) == PNG_INFO_eXIf)
        found.exif.assign(exif, exif + exifSize);
    png_destroy_read_struct(&png, &info, nullptr);
    return found;
}

// The Make tag and DateTimeOriginal of a TIFF-structured EXIF block, parsed
// here by hand so that the check does not lean on the layer's reader.
struct CameraTags
{
    std::string make;
    std::string original;
};

// Reads an unsigned number of 1 to 4 bytes in either byte order: the bytes 01 0F give 0x010F
// big-endian and 0x0F01 little-endian. An offset past the block makes at() throw.
uint32_t Get(const std::vector<uint8_t> &b, size_t at, int bytes, bool be)
{
    uint32_t v = 0;
    for (int k = 0; k < bytes; ++k)
        v |= uint32_t(b.at(at + size_t(k))) << (8 * (be ? bytes - 1 - k : k));
    return v;
}

std::string AsciiAt(const std::vector<uint8_t> &b, size_t entry, bool be)
{
    const uint32_t count = Get(b, entry + 4, 4, be);
    // TIFF keeps a value of up to four bytes inside the entry itself, and otherwise stores its
    // offset from the start of the block. "Canon" with its NUL is six bytes, so it is reached by
    // offset.
    const size_t at = count <= 4 ? entry + 8 : Get(b, entry + 8, 4, be);
    std::string s(reinterpret_cast<const char *>(&b.at(at)), count);
    return s.substr(0, s.find('\0'));
}

// Walks the first IFD for Make and for the pointer to the Exif IFD, then walks that one for
// DateTimeOriginal. A tag that is not there leaves its string empty, as does a block too short for
// the 8-byte header.
CameraTags TagsOf(const std::vector<uint8_t> &b)
{
    CameraTags tags;
    if (b.size() < 8)
        return tags;
    const bool be = b[0] == 'M';
    const uint32_t ifd0 = Get(b, 4, 4, be);
    uint32_t exifAt = 0;
    for (uint32_t i = 0, n = Get(b, ifd0, 2, be); i < n; ++i)
    {
        // An IFD is a two-byte count followed by 12-byte entries: with the IFD at 8, entry 1
        // starts at 8 + 2 + 12 = 22.
        const size_t e = ifd0 + 2 + 12 * size_t(i);
        const uint32_t tag = Get(b, e, 2, be);
        if (tag == 0x010F)
            tags.make = AsciiAt(b, e, be);
        if (tag == 0x8769)
            exifAt = Get(b, e + 8, 4, be);
    }
    if (exifAt)
        for (uint32_t i = 0, n = Get(b, exifAt, 2, be); i < n; ++i)
        {
            const size_t e = exifAt + 2 + 12 * size_t(i);
            if (Get(b, e, 2, be) == 0x9003)
                tags.original = AsciiAt(b, e, be);
        }
    return tags;
}

} // namespace

TEST(ZYNCodecEmbedded, ProfileAndExifOfACameraJpegSurviveJpegPngAndTiff)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const Embedded camera = FromCamera();
    // The reference is checked first, as an empty profile or block would match an encoder that
    // wrote nothing. An ICC header alone takes 128 bytes.
    ASSERT_GT(camera.icc.size(), 128u);
    ASSERT_GT(camera.exif.size(), 8u);
    const CameraTags want = TagsOf(camera.exif);
    ASSERT_EQ(want.make, "Canon");
    ASSERT_FALSE(want.original.empty());
    const Picture rgb(false, camera);

    const Embedded jpeg = LibjpegEmbedded(EncodeAs("image/jpeg", rgb.source));
    EXPECT_EQ(jpeg.icc, camera.icc);
    EXPECT_EQ(jpeg.exif, camera.exif);

    const Embedded png = LibpngEmbedded(EncodeAs("image/png", rgb.source));
    EXPECT_EQ(png.icc, camera.icc);
    EXPECT_EQ(png.exif, camera.exif);

    const std::string path = Scratch(".tif");
    WriteScratch(path, EncodeAs("image/tiff", rgb.source));
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_TRUE(tif);
    uint32_t iccSize = 0;
    void *icc = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &icc));
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(icc), static_cast<uint8_t *>(icc) + iccSize), camera.icc);
    // In a TIFF the block's tags are spread over the file's own directories, Make in the main one
    // and DateTimeOriginal in the Exif one, so tags are compared here and not bytes.
    char *make = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_MAKE, &make));
    EXPECT_STREQ(make, "Canon");
    // The file still describes its own pixels.
    uint32_t width = 0;
    uint16_t spp = 0;
    float xres = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
    EXPECT_EQ(width, 16u);
    EXPECT_EQ(spp, 3);
    EXPECT_FLOAT_EQ(xres, 72.0f);
    toff_t exifAt = 0;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifAt));
    // This makes the Exif directory the current one, so the fields of the main directory have to
    // be read before it.
    ASSERT_TRUE(TIFFReadEXIFDirectory(tif, exifAt));
    char *original = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, EXIFTAG_DATETIMEORIGINAL, &original));
    EXPECT_EQ(std::string(original), want.original);
    TIFFClose(tif);

    // Read back by the layer itself, the TIFF's EXIF block shows the same
    // tags, in a block of their own rather than the whole file.
    Status status;
    auto back = Bitmap::FromFile(path, &status);
    ASSERT_TRUE(back);
    const std::vector<uint8_t> block = back->GetExifBlock();
    EXPECT_LT(block.size(), FileBytes(path).size());
    const CameraTags again = TagsOf(block);
    EXPECT_EQ(again.make, want.make);
    EXPECT_EQ(again.original, want.original);
    EXPECT_EQ(back->GetIccProfile(), camera.icc);
    std::remove(path.c_str());
}

TEST(ZYNCodecEmbedded, AProfileOfAnotherColourSpaceIsLeftOut)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const Embedded camera = FromCamera(); // an RGB profile
    const std::vector<uint8_t> greyProfile = FileBytes(Shared("icc/compact-icc-profiles/sGrey-v4.icc"));
    ASSERT_FALSE(greyProfile.empty());
    struct Case
    {
        bool grey;
        const std::vector<uint8_t> *icc;
        bool written;
    } cases[] = {{true, &camera.icc, false}, {true, &greyProfile, true}, {false, &greyProfile, false}};
    // The grey picture takes only the grey profile, and the colour picture must drop it. A dropped
    // profile is expected to read back as empty, with the encode itself still succeeding.
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.grey ? "grey" : "colour") + (c.written ? " with its own space" : " with another"));
        Picture picture(c.grey, {*c.icc, {}});
        const std::vector<uint8_t> expected = c.written ? *c.icc : std::vector<uint8_t>();
        EXPECT_EQ(LibjpegEmbedded(EncodeAs("image/jpeg", picture.source)).icc, expected);
        EXPECT_EQ(LibpngEmbedded(EncodeAs("image/png", picture.source)).icc, expected);
        Status status;
        const std::vector<uint8_t> tiff = EncodeAs("image/tiff", picture.source);
        auto back = Bitmap::FromMemory(tiff.data(), tiff.size(), &status);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->GetIccProfile(), expected);
    }
}

TEST(ZYNCodecEmbedded, UnusableBlocksWriteThePictureWithoutThem)
{
    // Not a TIFF structure, a header pointing past the block, an IFD cut short.
    const std::vector<std::vector<uint8_t>> blocks = {
        {'x', 'y', 'z', 0, 1, 2, 3, 4, 5},
        {'I', 'I', 42, 0, 0xF0, 0xFF, 0, 0},
        {'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0, 0x0F, 0x01, 2, 0},
    };
    // The second block puts its IFD at 0xFFF0 in 8 bytes; the third announces 9 entries but ends 4
    // bytes into the first.
    for (const auto &block : blocks)
    {
        Picture picture(false, {{}, block});
        for (const char *mime : {"image/jpeg", "image/png", "image/tiff"})
        {
            std::vector<uint8_t> out;
            ASSERT_EQ(Encode(mime, picture.source, EncodeOptions(), out), Status::Ok) << mime;
            Status status;
            auto back = Bitmap::FromMemory(out.data(), out.size(), &status);
            ASSERT_TRUE(back) << mime;
            EXPECT_EQ(back->GetFrameInfo().width, 16u) << mime;
        }
    }
}

// PNG-style counts are whole pixels per metre, so 72 dpi, which is 2834.65, is stored as 2835.
// Multiplying back gives 72.009, yet the result has to be 72; the neighbours 2834 and 2836 get the
// plain product.
TEST(ZYNCodecEmbedded, PixelsPerMetreThatAWholeResolutionGivesReadAsThatResolution)
{
    struct Case
    {
        uint32_t ppm;
        double dpi;
    } cases[] = {
        {2835, 72.0}, {3780, 96.0}, {11811, 300.0}, {23622, 600.0}, {39, 1.0},
        // Counts no whole resolution is written as keep their own value.
        {2834, 2834 * 0.0254}, {2836, 2836 * 0.0254}, {1, 0.0254}, {100000, 2540.0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(DpiOfPixelsPerMetre(c.ppm), c.dpi) << c.ppm;
}
