// Tests of the TIFF codec: real files decoded or refused as their sources
// say, pixels compared with libtiff's own RGBA reader (and with its raw
// samples at 16 bits), a matrix of generated files over compressions,
// depths, photometrics, planar layouts, tiles, byte orders and BigTIFF,
// pages, ICC and EXIF blocks, damaged files, and writer round trips checked
// by reading the tags back with libtiff.
#include "ZYNCodecInternal.h"
#include "SharedTestData.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <tiffio.h>
#include <unistd.h>

using namespace zyncodec;

namespace
{

std::vector<uint8_t> ReadBytes(const std::string &path)
{
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadWholeFile(path, bytes), Status::Ok) << path;
    return bytes;
}

// libtiff on a file of the test's own, with its messages kept quiet.
struct QuietTiff
{
    TIFF *tif = nullptr;
    // Strip chopping off ("c"): the tags read back are the ones written.
    explicit QuietTiff(const std::string &path, const char *mode = "rc")
    {
        TIFFOpenOptions *o = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(o, [](TIFF *, void *, const char *, const char *, va_list) { return 1; }, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(o, [](TIFF *, void *, const char *, const char *, va_list) { return 1; }, nullptr);
        tif = TIFFOpenExt(path.c_str(), mode, o);
        TIFFOpenOptionsFree(o);
    }
    ~QuietTiff()
    {
        if (tif)
            TIFFClose(tif);
    }
};

// A scratch file name for the test's own files.
std::string ScratchPath(const std::string &name)
{
    return (std::filesystem::temp_directory_path() / ("zyn-tiff-" + std::to_string(getpid()) + "-" + name)).string();
}

// The active directory of `tif` through TIFFReadRGBAImageOriented, as
// R, G, B, A bytes (premultiplied where the picture has alpha).
std::vector<uint8_t> LibtiffRgba(TIFF *tif, uint32_t *w, uint32_t *h)
{
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, h);
    std::vector<uint32_t> raster(size_t(*w) * *h);
    std::vector<uint8_t> out;
    if (!TIFFReadRGBAImageOriented(tif, *w, *h, raster.data(), ORIENTATION_TOPLEFT, 1))
        return out;
    out.resize(raster.size() * 4);
    for (size_t i = 0; i < raster.size(); ++i)
    {
        out[4 * i] = uint8_t(TIFFGetR(raster[i]));
        out[4 * i + 1] = uint8_t(TIFFGetG(raster[i]));
        out[4 * i + 2] = uint8_t(TIFFGetB(raster[i]));
        out[4 * i + 3] = uint8_t(TIFFGetA(raster[i]));
    }
    return out;
}

// Raw 16-bit samples of a strip file, sample-interleaved, in host order.
std::vector<uint16_t> LibtiffRaw16(TIFF *tif)
{
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, planar = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    std::vector<uint16_t> out(size_t(w) * h * spp);
    std::vector<uint8_t> line(TIFFScanlineSize(tif));
    for (uint16_t s = 0; s < (planar == PLANARCONFIG_SEPARATE ? spp : 1); ++s)
        for (uint32_t y = 0; y < h; ++y)
        {
            EXPECT_EQ(TIFFReadScanline(tif, line.data(), y, s), 1);
            const uint16_t *v = reinterpret_cast<const uint16_t *>(line.data());
            for (uint32_t x = 0; x < w; ++x)
                if (planar == PLANARCONFIG_SEPARATE)
                    out[(size_t(y) * w + x) * spp + s] = v[x];
                else
                    for (uint16_t c = 0; c < spp; ++c)
                        out[(size_t(y) * w + x) * spp + c] = v[size_t(x) * spp + c];
        }
    return out;
}

std::vector<uint8_t> DecodeAs(Bitmap &bitmap, Layout layout, bool upwards = false, Status *status = nullptr)
{
    const FrameInfo &info = bitmap.GetFrameInfo();
    const size_t row = size_t(info.width) * LayoutBytes(layout);
    std::vector<uint8_t> out(row * info.height, 0xCD);
    Status s = upwards ? bitmap.Decode(layout, out.data() + (info.height - 1) * row, -ptrdiff_t(row))
                       : bitmap.Decode(layout, out.data(), ptrdiff_t(row));
    if (status)
        *status = s;
    else
        EXPECT_EQ(s, Status::Ok);
    if (!upwards)
        return out;
    std::vector<uint8_t> flipped(out.size());
    for (uint32_t y = 0; y < info.height; ++y)
        std::memcpy(&flipped[y * row], &out[(info.height - 1 - y) * row], row);
    return flipped;
}

inline unsigned Premultiply(unsigned c, unsigned a) { return (c * a + 127) / 255; }

// Compares the active frame of `bitmap` with libtiff's reading of the same
// directory: exact for opaque 8-bit pictures; alpha pictures after
// premultiplying ours; 16-bit pictures against the raw samples.
void CompareWithLibtiff(Bitmap &bitmap, TIFF *tif, const std::string &label)
{
    SCOPED_TRACE(label);
    const FrameInfo &info = bitmap.GetFrameInfo();
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> want = LibtiffRgba(tif, &w, &h);
    if (want.empty())
    {
        // What libtiff cannot read is damaged: refused, not guessed at.
        Status status;
        DecodeAs(bitmap, Layout::ARGB32, false, &status);
        EXPECT_EQ(status, Status::Corrupt);
        return;
    }
    ASSERT_EQ(info.width, w);
    ASSERT_EQ(info.height, h);
    const std::vector<uint8_t> rgba = DecodeAs(bitmap, Layout::RGBA32);
    const size_t pixels = size_t(w) * h;
    uint16_t bps = 8, spp = 1, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool direct16 = bps == 16 && (photometric <= PHOTOMETRIC_RGB);
    if (direct16)
    {
        const std::vector<uint16_t> raw = LibtiffRaw16(tif);
        if (info.pixelFormat == PixelFormat::Gray16)
        {
            const std::vector<uint8_t> g16 = DecodeAs(bitmap, Layout::Gray16);
            const std::vector<uint8_t> g8 = DecodeAs(bitmap, Layout::Gray8);
            for (size_t i = 0; i < pixels; ++i)
            {
                uint16_t v;
                std::memcpy(&v, &g16[2 * i], 2);
                const uint16_t r = photometric == PHOTOMETRIC_MINISWHITE ? uint16_t(65535 - raw[i]) : raw[i];
                ASSERT_EQ(v, r) << i;
                ASSERT_EQ(g8[i], uint8_t(std::lround(r * 255.0 / 65535.0))) << i;
            }
            return;
        }
        const int colours = photometric == PHOTOMETRIC_RGB ? 3 : 1;
        for (size_t i = 0; i < pixels; ++i)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(rgba[4 * i + c], uint8_t(std::lround(raw[i * spp + (colours == 3 ? c : 0)] * 255.0 / 65535.0))) << i;
        return;
    }
    std::vector<uint8_t> g16(pixels * 2);
    EXPECT_EQ(bitmap.Decode(Layout::Gray16, g16.data(), ptrdiff_t(w) * 2), Status::InvalidArgument);
    // libtiff hands colour with alpha out premultiplied, and grey with alpha as stored.
    uint16_t extraCount = 0, *extra = nullptr;
    const bool associated = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 &&
                            extra[0] == EXTRASAMPLE_ASSOCALPHA;
    const bool greyAlpha = photometric <= PHOTOMETRIC_MINISBLACK && spp == 2;
    const bool premultiplied = info.hasAlpha && (associated || !greyAlpha);
    int worst = 0;
    for (size_t i = 0; i < pixels; ++i)
    {
        const unsigned a = rgba[4 * i + 3];
        ASSERT_EQ(a, want[4 * i + 3]) << i;
        for (int c = 0; c < 3; ++c)
        {
            const int ours = premultiplied ? int(Premultiply(rgba[4 * i + c], a)) : rgba[4 * i + c];
            worst = std::max(worst, std::abs(ours - int(want[4 * i + c])));
        }
    }
    EXPECT_LE(worst, info.hasAlpha ? 1 : 0);

    // Every other layout is the ARGB32 decode through the row converter.
    const std::vector<uint8_t> argb = DecodeAs(bitmap, Layout::ARGB32, true);
    for (Layout layout : {Layout::Gray8, Layout::GrayAlpha8, Layout::RGB24, Layout::RGBA32})
    {
        std::vector<uint8_t> expected(pixels * LayoutBytes(layout));
        for (uint32_t y = 0; y < h; ++y)
            ConvertRow(RowKind::ARGB32, &argb[size_t(y) * w * 4], w, nullptr, 0, layout,
                       &expected[size_t(y) * w * LayoutBytes(layout)]);
        EXPECT_TRUE(DecodeAs(bitmap, layout, layout == Layout::Gray8) == expected) << int(layout);
    }
}

// Files whose sources say they cannot be read.
Status ExpectedOpen(const std::string &name)
{
    if (name == "rgb32f_bw.tiff" || name == "rgb32f_color.tiff")
        return Status::Unsupported; // floating-point samples
    return Status::Ok;
}

// A generated TIFF: one page of a pattern with the given layout.
struct Spec
{
    const char *label;
    const char *mode; // libtiff open mode: byte order, BigTIFF
    uint32_t w, h;
    uint16_t spp, bps, photometric, compression, planar;
    bool tiled;
    uint16_t predictor;
    int extra; // -1 none, else the extra sample type
    PixelFormat format;
    uint16_t orientation = ORIENTATION_TOPLEFT;
};

std::vector<uint8_t> WriteSpec(const Spec &s, int pages = 1, bool icc = false, bool exif = false)
{
    const std::string path = ScratchPath(std::string(s.label) + ".tif");
    {
        QuietTiff t(path, s.mode);
        EXPECT_TRUE(t.tif);
        if (!t.tif)
            return {};
        for (int page = 0; page < pages; ++page)
        {
            TIFF *tif = t.tif;
            const uint32_t w = s.w + page * 3, h = s.h + page;
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.spp);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bps);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, 120.0f);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, 60.0f);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
            TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
            if (s.predictor)
                TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
            if (s.extra >= 0)
            {
                const uint16_t e[1] = {uint16_t(s.extra)};
                TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, e);
            }
            std::vector<uint16_t> map;
            if (s.photometric == PHOTOMETRIC_PALETTE)
            {
                const size_t n = size_t(1) << s.bps;
                map.resize(3 * n);
                for (size_t k = 0; k < n; ++k)
                    map[k] = uint16_t(k * 65535 / (n - 1)), map[n + k] = uint16_t(65535 - map[k]),
                    map[2 * n + k] = uint16_t((k * 40503) & 0xFFFF);
                TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
            }
            if (s.compression == COMPRESSION_JPEG)
            {
                TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
                if (s.photometric == PHOTOMETRIC_YCBCR)
                    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            }
            if (icc)
            {
                std::vector<uint8_t> profile(300);
                for (size_t i = 0; i < profile.size(); ++i)
                    profile[i] = uint8_t(i * 7 + page);
                TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.data());
            }
            if (exif && page == 0)
                TIFFSetField(tif, TIFFTAG_EXIFIFD, uint64_t(8));
            if (pages > 1)
            {
                TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
                TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, pages);
            }
            const uint16_t planes = s.planar == PLANARCONFIG_SEPARATE ? s.spp : 1;
            // Premultiplied colour never exceeds its alpha: colour below 128, alpha above.
            const bool associated = s.extra == EXTRASAMPLE_ASSOCALPHA;
            auto value = [&](size_t i, uint32_t y, uint16_t p) {
                const uint8_t v = uint8_t((i * 29 + y * 7 + p * 90 + page * 40) ^ ((y & 8) ? 0x55 : 0) ^ (i / 5));
                if (!associated)
                    return v;
                const size_t sample = s.planar == PLANARCONFIG_SEPARATE ? p : i % s.spp;
                return sample + 1 == s.spp ? uint8_t(v | 0x80) : uint8_t(v & 0x7F);
            };
            if (s.tiled)
            {
                TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
                TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
                std::vector<uint8_t> tile(TIFFTileSize(tif));
                for (uint16_t p = 0; p < planes; ++p)
                    for (uint32_t y = 0; y < h; y += 16)
                        for (uint32_t x = 0; x < w; x += 16)
                        {
                            for (size_t i = 0; i < tile.size(); ++i)
                                tile[i] = value(i + x, y + uint32_t(i / 64), p);
                            EXPECT_GE(TIFFWriteTile(tif, tile.data(), x, y, 0, p), 0);
                        }
            }
            else
            {
                const bool jpeg = s.compression == COMPRESSION_JPEG;
                TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, jpeg ? h : 8u);
                std::vector<uint8_t> line(TIFFScanlineSize(tif));
                for (uint16_t p = 0; p < planes; ++p)
                    for (uint32_t y = 0; y < h; ++y)
                    {
                        for (size_t i = 0; i < line.size(); ++i)
                            line[i] = jpeg ? uint8_t((i * 3 + y * 5) & 0xFF) : value(i, y, p);
                        EXPECT_EQ(TIFFWriteScanline(tif, line.data(), y, p), 1);
                    }
            }
            EXPECT_TRUE(TIFFWriteDirectory(tif));
        }
    }
    std::vector<uint8_t> bytes = ReadBytes(path);
    std::remove(path.c_str());
    return bytes;
}

// Opens the same bytes with libtiff for the reference reading.
struct LibtiffOn
{
    std::string path;
    std::unique_ptr<QuietTiff> t;
    explicit LibtiffOn(const std::vector<uint8_t> &bytes, const std::string &name) : path(ScratchPath(name))
    {
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        t = std::make_unique<QuietTiff>(path);
    }
    ~LibtiffOn()
    {
        t.reset();
        std::remove(path.c_str());
    }
    TIFF *tif() const { return t->tif; }
};

const Spec kSpecs[] = {
    // label, mode, w, h, spp, bps, photometric, compression, planar, tiled, predictor, extra, format
    {"bilevel-none", "w", 37, 20, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 1, false, 0, -1, PixelFormat::Indexed1},
    {"bilevel-white-g4", "w", 64, 33, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 1, false, 0, -1, PixelFormat::Indexed1},
    {"bilevel-g3", "wb", 50, 17, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, 1, false, 0, -1, PixelFormat::Indexed1},
    {"bilevel-rle", "w", 45, 12, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTRLE, 1, false, 0, -1, PixelFormat::Indexed1},
    {"grey2-packbits", "w", 19, 11, 1, 2, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, 1, false, 0, -1, PixelFormat::Indexed4},
    {"grey4-white-deflate", "wb", 21, 10, 1, 4, PHOTOMETRIC_MINISWHITE, COMPRESSION_ADOBE_DEFLATE, 1, false, 0, -1, PixelFormat::Indexed4},
    {"grey8-lzw-predictor", "w", 33, 25, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 1, false, 2, -1, PixelFormat::Indexed8},
    {"grey8-white-tiled", "wb", 40, 35, 1, 8, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 1, true, 0, -1, PixelFormat::Indexed8},
    {"grey16-big-endian", "wb", 14, 9, 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 1, false, 2, -1, PixelFormat::Gray16},
    {"grey16-white", "w", 14, 9, 1, 16, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 1, false, 0, -1, PixelFormat::Gray16},
    {"palette1", "w", 30, 8, 1, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 1, false, 0, -1, PixelFormat::Indexed1},
    {"palette2", "wb", 30, 8, 1, 2, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS, 1, false, 0, -1, PixelFormat::Indexed4},
    {"palette4", "w", 31, 9, 1, 4, PHOTOMETRIC_PALETTE, COMPRESSION_LZW, 1, false, 0, -1, PixelFormat::Indexed4},
    {"palette8-tiled", "w", 33, 20, 1, 8, PHOTOMETRIC_PALETTE, COMPRESSION_ADOBE_DEFLATE, 1, true, 0, -1, PixelFormat::Indexed8},
    {"rgb8-none", "w", 23, 19, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, false, 0, -1, PixelFormat::RGB24},
    {"rgb8-lzw-predictor-be", "wb", 23, 19, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 1, false, 2, -1, PixelFormat::RGB24},
    {"rgb8-planar-deflate", "w", 26, 18, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 2, false, 0, -1, PixelFormat::RGB24},
    {"rgb8-planar-tiled", "wb", 40, 20, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 2, true, 0, -1, PixelFormat::RGB24},
    {"rgb8-bigtiff", "w8", 23, 19, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 1, false, 0, -1, PixelFormat::RGB24},
    {"rgb8-bigtiff-be", "w8b", 17, 10, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, true, 0, -1, PixelFormat::RGB24},
    {"rgb8-jpeg", "w", 32, 24, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 1, false, 0, -1, PixelFormat::RGB24},
    {"rgba8-unassociated", "w", 20, 16, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 1, false, 0, EXTRASAMPLE_UNASSALPHA, PixelFormat::ARGB32},
    {"rgba8-associated-tiled", "wb", 20, 20, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, true, 0, EXTRASAMPLE_ASSOCALPHA, PixelFormat::ARGB32},
    {"rgba8-planar", "w", 20, 20, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 2, false, 0, EXTRASAMPLE_UNASSALPHA, PixelFormat::ARGB32},
    {"rgb16", "wb", 12, 10, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 1, false, 2, -1, PixelFormat::RGB48},
    {"rgba16-planar", "w", 12, 10, 4, 16, PHOTOMETRIC_RGB, COMPRESSION_NONE, 2, false, 0, EXTRASAMPLE_UNASSALPHA, PixelFormat::ARGB64},
    {"grey-alpha8", "w", 16, 16, 2, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 1, false, 0, EXTRASAMPLE_UNASSALPHA, PixelFormat::ARGB32},
    {"grey-alpha8-planar-associated", "wb", 16, 16, 2, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 2, false, 0, EXTRASAMPLE_ASSOCALPHA, PixelFormat::ARGB32},
    {"cmyk8", "w", 13, 9, 4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, 1, false, 0, -1, PixelFormat::RGB32},
    {"ycbcr-jpeg", "w", 48, 32, 3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 1, false, 0, -1, PixelFormat::RGB24},
    // Stored mirrored: handed out from the top left all the same.
    {"rgb8-bottom-right", "w", 23, 19, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 1, false, 0, -1, PixelFormat::RGB24, ORIENTATION_BOTRIGHT},
    {"palette4-bottom-left", "w", 31, 9, 1, 4, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 1, false, 0, -1, PixelFormat::Indexed4, ORIENTATION_BOTLEFT},
    {"rgba8-top-right-tiled", "w", 20, 20, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, true, 0, EXTRASAMPLE_UNASSALPHA, PixelFormat::ARGB32, ORIENTATION_TOPRIGHT},
    {"ycbcr-jpeg-bottom-left", "w", 48, 32, 3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 1, false, 0, -1, PixelFormat::RGB24, ORIENTATION_BOTLEFT},
};

} // namespace

TEST(ZYNCodecTIFF, SharedFilesDecodeLikeLibtiffOrAreRefused)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const std::string root = std::string(ZYN_SHARED_TESTDATA) + "/tiff";
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root))
    {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".tif" || ext == ".tiff"))
            files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 26u);
    int decoded = 0, refused = 0;
    for (const std::string &path : files)
    {
        SCOPED_TRACE(path);
        const std::string name = std::filesystem::path(path).filename().string();
        const std::vector<uint8_t> bytes = ReadBytes(path);
        Status status;
        auto bitmap = Bitmap::FromMemory(bytes.data(), bytes.size(), &status);
        EXPECT_EQ(status, ExpectedOpen(name));
        if (!bitmap)
        {
            ++refused;
            continue;
        }
        QuietTiff t(path);
        ASSERT_TRUE(t.tif);
        CompareWithLibtiff(*bitmap, t.tif, name);
        EXPECT_EQ(bitmap->GetFrameCount(FrameDimension::Page), unsigned(TIFFNumberOfDirectories(t.tif)));
        EXPECT_EQ(bitmap->GetFrameCount(FrameDimension::Time), 1u);
        uint32_t count = 0;
        void *profile = nullptr;
        std::vector<uint8_t> icc;
        if (TIFFGetField(t.tif, TIFFTAG_ICCPROFILE, &count, &profile))
            icc.assign(static_cast<uint8_t *>(profile), static_cast<uint8_t *>(profile) + count);
        EXPECT_TRUE(bitmap->GetIccProfile() == icc);
        ++decoded;
    }
    std::printf("TIFF shared files: %d decoded, %d refused\n", decoded, refused);
}

TEST(ZYNCodecTIFF, SharedFilesReportThePixelFormatsOfTheirLayout)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const std::string root = std::string(ZYN_SHARED_TESTDATA) + "/tiff/";
    const struct
    {
        const char *file;
        PixelFormat format;
        bool grey, alpha;
        Compression compression;
        std::vector<uint32_t> palettePrefix;
    } cases[] = {
        {"libtiff-test/miniswhite-1c-1b.tiff", PixelFormat::Indexed1, true, false, Compression::None, {0xFFFFFFFFu, 0xFF000000u}},
        {"libtiff-test/minisblack-1c-8b.tiff", PixelFormat::Indexed8, true, false, Compression::None, {0xFF000000u, 0xFF010101u}},
        {"libtiff-test/minisblack-1c-16b.tiff", PixelFormat::Gray16, true, false, Compression::None, {}},
        {"libtiff-test/palette-1c-4b.tiff", PixelFormat::Indexed4, false, false, Compression::None, {}},
        {"libtiff-test/rgb-3c-16b.tiff", PixelFormat::RGB48, false, false, Compression::None, {}},
        {"libtiff-test/minisblack-2c-8b-alpha.tiff", PixelFormat::ARGB32, false, true, Compression::PackBits, {}},
        {"libtiff-test/quad-tile.jpg.tiff", PixelFormat::RGB24, false, false, Compression::JPEG, {}},
        {"image-rs/fax4.tiff", PixelFormat::Indexed1, true, false, Compression::CCITTG4, {}},
        {"image-rs/hpredict.tiff", PixelFormat::ARGB32, false, true, Compression::LZW, {}},
        {"image-rs/planar.tiff", PixelFormat::RGB24, false, false, Compression::LZW, {}},
        {"image-rs/cmyk_u8_edge_case.tif", PixelFormat::RGB32, false, false, Compression::None, {}},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = ReadBytes(root + c.file);
        auto bitmap = Bitmap::FromMemory(bytes.data(), bytes.size(), nullptr);
        ASSERT_TRUE(bitmap);
        const FrameInfo &info = bitmap->GetFrameInfo();
        EXPECT_EQ(info.pixelFormat, c.format);
        EXPECT_EQ(info.grayColorSpace, c.grey);
        EXPECT_EQ(info.hasAlpha, c.alpha);
        EXPECT_EQ(info.compression, c.compression);
        ASSERT_GE(info.palette.size(), c.palettePrefix.size());
        for (size_t k = 0; k < c.palettePrefix.size(); ++k)
            EXPECT_EQ(info.palette[k], c.palettePrefix[k]) << k;
    }
}

TEST(ZYNCodecTIFF, GeneratedLayoutsDecodeLikeLibtiff)
{
    for (const Spec &s : kSpecs)
    {
        SCOPED_TRACE(s.label);
        const std::vector<uint8_t> bytes = WriteSpec(s);
        ASSERT_FALSE(bytes.empty());
        Status status;
        auto bitmap = Bitmap::FromMemory(bytes.data(), bytes.size(), &status);
        ASSERT_TRUE(bitmap) << StatusText(status);
        const FrameInfo &info = bitmap->GetFrameInfo();
        EXPECT_EQ(info.pixelFormat, s.format);
        EXPECT_EQ(info.bitsPerSample, s.bps);
        EXPECT_EQ(info.samplesPerPixel, s.spp);
        EXPECT_NEAR(info.dpiX, 120 * 2.54, 1e-3);
        EXPECT_NEAR(info.dpiY, 60 * 2.54, 1e-3);
        if (s.format == PixelFormat::Indexed4)
            EXPECT_EQ(info.palette.size(), size_t(1) << s.bps);
        LibtiffOn ref(bytes, std::string(s.label) + "-ref.tif");
        ASSERT_TRUE(ref.tif());
        CompareWithLibtiff(*bitmap, ref.tif(), s.label);
    }
}

TEST(ZYNCodecTIFF, PagesAreDirectoriesWithTheirOwnSizeAndProfile)
{
    const Spec s = {"pages", "w", 20, 10, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 1, false, 0, -1, PixelFormat::RGB24};
    const std::vector<uint8_t> bytes = WriteSpec(s, 3, true, true);
    auto bitmap = Bitmap::FromMemory(bytes.data(), bytes.size(), nullptr);
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->GetFrameCount(FrameDimension::Page), 3u);
    LibtiffOn ref(bytes, "pages-ref.tif");
    // Selected out of order, and back.
    for (unsigned page : {2u, 0u, 1u, 2u})
    {
        SCOPED_TRACE(page);
        ASSERT_EQ(bitmap->SelectActiveFrame(FrameDimension::Page, page), Status::Ok);
        EXPECT_EQ(bitmap->GetFrameInfo().width, 20u + page * 3);
        EXPECT_EQ(bitmap->GetFrameInfo().height, 10u + page);
        ASSERT_TRUE(TIFFSetDirectory(ref.tif(), tdir_t(page)));
        CompareWithLibtiff(*bitmap, ref.tif(), "page");
        const std::vector<uint8_t> icc = bitmap->GetIccProfile();
        ASSERT_EQ(icc.size(), 300u);
        EXPECT_EQ(icc[1], uint8_t(7 + page));
    }
    EXPECT_EQ(bitmap->SelectActiveFrame(FrameDimension::Page, 3), Status::InvalidArgument);
    EXPECT_EQ(bitmap->SelectActiveFrame(FrameDimension::Time, 0), Status::Ok);
    EXPECT_EQ(bitmap->SelectActiveFrame(FrameDimension::Time, 1), Status::InvalidArgument);

    // The first page points at an EXIF directory (here at bytes that are no
    // directory): the block holds what tags are found, never the file's
    // pixels.  Without the pointer there is none.
    EXPECT_LT(bitmap->GetExifBlock().size(), bytes.size() / 4);
    const std::vector<uint8_t> plain = WriteSpec(s, 1, false, false);
    auto other = Bitmap::FromMemory(plain.data(), plain.size(), nullptr);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->GetExifBlock().empty());
    EXPECT_TRUE(other->GetIccProfile().empty());
}

namespace
{

// A little-endian TIFF of one directory with the given entries (values held
// in the entry) and `data` bytes of strip data behind it.
std::vector<uint8_t> HandMade(const std::vector<std::array<uint32_t, 4>> &entries, size_t data)
{
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) { f.push_back(uint8_t(v)), f.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    put16(uint32_t(entries.size()));
    for (const auto &e : entries)
    {
        put16(e[0]), put16(e[1]), put32(e[2]);
        if (e[1] == TIFF_SHORT)
            put16(e[3]), put16(0);
        else
            put32(e[3]);
    }
    put32(0);
    f.resize(f.size() + data, 0x5A);
    return f;
}

} // namespace

TEST(ZYNCodecTIFF, DamagedFilesAreRefusedWithoutCrashing)
{
    const Spec s = {"damaged", "w", 40, 40, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, 1, false, 0, -1, PixelFormat::RGB24};
    const std::vector<uint8_t> good = WriteSpec(s);
    ASSERT_FALSE(good.empty());
    // libtiff writes the strips first and the directory last: every cut
    // loses the directory or part of it.
    for (size_t cut : {size_t(8), good.size() / 3, good.size() / 2, good.size() - 4})
    {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> part(good.begin(), good.begin() + cut);
        Status status;
        auto bitmap = Bitmap::FromMemory(part.data(), part.size(), &status);
        if (bitmap)
        {
            Status decoded;
            DecodeAs(*bitmap, Layout::ARGB32, false, &decoded);
        }
        else
            EXPECT_NE(status, Status::Ok);
    }

    // Grey 8-bit, 16 x 4, one strip at offset 200 of 64 bytes.
    const uint32_t dataAt = 8 + 2 + 9 * 12 + 4;
    auto grey = [&](uint32_t width, uint32_t bps, uint32_t offset, uint32_t count) {
        return HandMade({{256, TIFF_LONG, 1, width},
                         {257, TIFF_LONG, 1, 4},
                         {258, TIFF_SHORT, 1, bps},
                         {259, TIFF_SHORT, 1, 1},
                         {262, TIFF_SHORT, 1, 1},
                         {273, TIFF_LONG, 1, offset},
                         {277, TIFF_SHORT, 1, 1},
                         {278, TIFF_LONG, 1, 4},
                         {279, TIFF_LONG, 1, count}},
                        64);
    };
    const struct
    {
        const char *label;
        std::vector<uint8_t> file;
        Status open, decode;
    } cases[] = {
        {"sound", grey(16, 8, dataAt, 64), Status::Ok, Status::Ok},
        {"strip beyond the end", grey(16, 8, 0x7FFFFF00u, 64), Status::Ok, Status::Corrupt},
        {"strip cut short by the end of the file", grey(16, 8, dataAt + 32, 64), Status::Ok, Status::Corrupt},
        {"zero width", grey(0, 8, dataAt, 64), Status::Corrupt, Status::Ok},
        {"huge picture in a tiny file", grey(0xFFFFFFu, 8, dataAt, 64), Status::TooLarge, Status::Ok},
        {"three-bit grey", grey(16, 3, dataAt, 64), Status::Unsupported, Status::Ok},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.label);
        Status status;
        auto bitmap = Bitmap::FromMemory(c.file.data(), c.file.size(), &status);
        EXPECT_EQ(status, c.open);
        if (!bitmap)
            continue;
        Status decoded;
        const std::vector<uint8_t> pixels = DecodeAs(*bitmap, Layout::Gray8, false, &decoded);
        EXPECT_EQ(decoded, c.decode);
        if (decoded == Status::Ok)
            EXPECT_EQ(pixels[0], 0x5A);
    }

    // Sizes beyond the limits are refused before anything is decoded.
    Limits small;
    small.maxPixels = 40 * 40 - 1;
    Status status;
    EXPECT_FALSE(Bitmap::FromMemory(good.data(), good.size(), &status, small));
    EXPECT_EQ(status, Status::TooLarge);
    // A header pointing nowhere.
    const uint8_t nowhere[] = {'I', 'I', 42, 0, 0xF0, 0xFF, 0xFF, 0x0F, 0, 0, 0, 0};
    EXPECT_FALSE(Bitmap::FromMemory(nowhere, sizeof nowhere, &status));
    EXPECT_EQ(status, Status::Corrupt);
}

TEST(ZYNCodecTIFF, CrashersFromFuzzingAreRefusedOrDecoded)
{
    const std::string dir = std::string(ZYN_PROJECT_TESTDATA) + "/crashers";
    std::error_code ec;
    int seen = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
    {
        const std::string name = e.path().filename().string();
        if (name.rfind("codec_tiff-", 0) != 0)
            continue;
        SCOPED_TRACE(name);
        ++seen;
        const std::vector<uint8_t> bytes = ReadBytes(e.path().string());
        Limits limits;
        limits.maxWidth = limits.maxHeight = 4096;
        limits.maxPixels = 1u << 20;
        Status status;
        auto bitmap = Bitmap::FromMemory(bytes.data(), bytes.size(), &status, limits);
        if (!bitmap)
        {
            EXPECT_NE(status, Status::Ok);
            continue;
        }
        for (unsigned p = 0; p < bitmap->GetFrameCount(FrameDimension::Page) && p < 64; ++p)
        {
            const Status selected = bitmap->SelectActiveFrame(FrameDimension::Page, p);
            EXPECT_TRUE(selected == Status::Ok || selected == Status::Corrupt || selected == Status::TooLarge ||
                        selected == Status::Unsupported)
                << StatusText(selected);
            // After a failed selection the page active before is still the one read.
            Status decoded;
            DecodeAs(*bitmap, Layout::RGB24, false, &decoded);
            EXPECT_TRUE(decoded == Status::Ok || decoded == Status::Corrupt) << StatusText(decoded);
        }
    }
    EXPECT_GT(seen, 0);
}

namespace
{

struct WriteCase
{
    const char *label;
    PixelFormat source;
    TiffCompression compression;
    int depth;
    uint16_t compressionTag, bps, spp, photometric;
    PixelFormat readBack;
};

// A picture in the writer's source order with every kind of value in it.
struct Source
{
    std::vector<uint8_t> pixels;
    EncodeSource src;
};

Source MakeSource(PixelFormat format, uint32_t w, uint32_t h, const std::vector<uint32_t> &palette)
{
    Source s;
    const size_t stride = format == PixelFormat::Indexed1 ? (w + 7) / 8 + 3
                          : format == PixelFormat::Indexed8 ? w + 1
                          : format == PixelFormat::RGB24  ? w * 3 + 2
                                                          : w * 4;
    s.pixels.assign(stride * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            uint8_t *row = &s.pixels[y * stride];
            const uint32_t v = x * 37 + y * 91;
            switch (format)
            {
            case PixelFormat::Indexed1:
                if ((x * x + y) % 3 == 0)
                    row[x / 8] |= uint8_t(0x80 >> (x % 8));
                break;
            case PixelFormat::Indexed8: row[x] = uint8_t(v % palette.size()); break;
            case PixelFormat::RGB24: row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 3), row[3 * x + 2] = uint8_t(x * 9); break;
            default:
                row[4 * x] = uint8_t(v), row[4 * x + 1] = uint8_t(v >> 3), row[4 * x + 2] = uint8_t(x * 9);
                row[4 * x + 3] = uint8_t(y * 17 + x);
                break;
            }
        }
    s.src.width = w, s.src.height = h, s.src.pixelFormat = format, s.src.top = s.pixels.data();
    s.src.stride = ptrdiff_t(stride), s.src.palette = palette, s.src.dpiX = 300, s.src.dpiY = 200;
    return s;
}

// The colour the writer must keep for the source pixel (x, y) at a depth.
uint32_t Expected(const EncodeSource &s, uint32_t x, uint32_t y, int depth)
{
    const uint8_t *row = s.top + y * s.stride;
    uint32_t argb;
    switch (s.pixelFormat)
    {
    case PixelFormat::Indexed1: argb = s.palette[(row[x / 8] >> (7 - x % 8)) & 1]; break;
    case PixelFormat::Indexed8: argb = s.palette[row[x]]; break;
    case PixelFormat::RGB24: argb = 0xFF000000u | row[3 * x + 2] << 16 | row[3 * x + 1] << 8 | row[3 * x]; break;
    default: argb = uint32_t(row[4 * x + 3]) << 24 | row[4 * x + 2] << 16 | row[4 * x + 1] << 8 | row[4 * x]; break;
    }
    const uint32_t grey = (((argb >> 16) & 0xFF) + ((argb >> 8) & 0xFF) + (argb & 0xFF)) / 3;
    if (depth == 1)
        return grey >= 128 ? 0xFFFFFFFFu : 0xFF000000u;
    const bool greyPalette = s.pixelFormat != PixelFormat::Indexed1 && s.pixelFormat != PixelFormat::Indexed8;
    if (depth == 8 && greyPalette)
        return 0xFF000000u | grey * 0x010101u;
    if (depth != 32)
        argb |= 0xFF000000u;
    return argb;
}

} // namespace

TEST(ZYNCodecTIFF, WriterRoundTripsEveryCompressionAndDepth)
{
    std::vector<uint32_t> bw = {0xFF000000u, 0xFFFFFFFFu}, wb = {0xFFFFFFFFu, 0xFF000000u};
    std::vector<uint32_t> grey(256), colour(200);
    for (uint32_t k = 0; k < 256; ++k)
        grey[k] = 0xFF000000u | k * 0x010101u;
    for (uint32_t k = 0; k < colour.size(); ++k)
        colour[k] = 0xFF000000u | (k * 5 % 256) << 16 | (255 - k) << 8 | (k * 3 % 256);
    const WriteCase cases[] = {
        {"bilevel none", PixelFormat::Indexed1, TiffCompression::None, 0, COMPRESSION_NONE, 1, 1, PHOTOMETRIC_MINISBLACK, PixelFormat::Indexed1},
        {"bilevel G4", PixelFormat::Indexed1, TiffCompression::CCITT4, 1, COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISBLACK, PixelFormat::Indexed1},
        {"bilevel G3", PixelFormat::Indexed1, TiffCompression::CCITT3, 0, COMPRESSION_CCITTFAX3, 1, 1, PHOTOMETRIC_MINISBLACK, PixelFormat::Indexed1},
        {"bilevel RLE", PixelFormat::Indexed1, TiffCompression::CCITTRLE, 1, COMPRESSION_CCITTRLE, 1, 1, PHOTOMETRIC_MINISBLACK, PixelFormat::Indexed1},
        {"bilevel LZW", PixelFormat::Indexed1, TiffCompression::LZW, 1, COMPRESSION_LZW, 1, 1, PHOTOMETRIC_MINISBLACK, PixelFormat::Indexed1},
        {"RGB thresholded G4", PixelFormat::RGB24, TiffCompression::CCITT4, 1, COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISBLACK, PixelFormat::Indexed1},
        {"grey palette 8", PixelFormat::Indexed8, TiffCompression::LZW, 0, COMPRESSION_LZW, 8, 1, PHOTOMETRIC_MINISBLACK, PixelFormat::Indexed8},
        {"colour palette 8", PixelFormat::Indexed8, TiffCompression::None, 8, COMPRESSION_NONE, 8, 1, PHOTOMETRIC_PALETTE, PixelFormat::Indexed8},
        {"RGB none", PixelFormat::RGB24, TiffCompression::None, 0, COMPRESSION_NONE, 8, 3, PHOTOMETRIC_RGB, PixelFormat::RGB24},
        {"RGB LZW", PixelFormat::RGB24, TiffCompression::LZW, 24, COMPRESSION_LZW, 8, 3, PHOTOMETRIC_RGB, PixelFormat::RGB24},
        {"palette to RGB", PixelFormat::Indexed8, TiffCompression::LZW, 24, COMPRESSION_LZW, 8, 3, PHOTOMETRIC_RGB, PixelFormat::RGB24},
        {"ARGB none", PixelFormat::ARGB32, TiffCompression::None, 0, COMPRESSION_NONE, 8, 4, PHOTOMETRIC_RGB, PixelFormat::ARGB32},
        {"ARGB LZW", PixelFormat::ARGB32, TiffCompression::LZW, 32, COMPRESSION_LZW, 8, 4, PHOTOMETRIC_RGB, PixelFormat::ARGB32},
        {"ARGB without alpha", PixelFormat::ARGB32, TiffCompression::LZW, 24, COMPRESSION_LZW, 8, 3, PHOTOMETRIC_RGB, PixelFormat::RGB24},
        {"RGB with alpha", PixelFormat::RGB24, TiffCompression::None, 32, COMPRESSION_NONE, 8, 4, PHOTOMETRIC_RGB, PixelFormat::ARGB32},
    };
    const uint32_t w = 77, h = 1100; // more than one strip of 64 KiB at 32 bits
    for (const WriteCase &c : cases)
    {
        SCOPED_TRACE(c.label);
        const std::vector<uint32_t> &palette = c.source == PixelFormat::Indexed1 ? bw
                                               : std::string(c.label).find("colour") != std::string::npos ||
                                                         std::string(c.label).find("palette to") != std::string::npos
                                                   ? colour
                                                   : grey;
        Source s = MakeSource(c.source, w, h, palette);
        EncodeOptions options;
        options.tiffCompression = c.compression;
        options.tiffColorDepth = c.depth;
        std::vector<uint8_t> out;
        ASSERT_EQ(Encode("image/tiff", s.src, options, out), Status::Ok);

        LibtiffOn ref(out, "write.tif");
        ASSERT_TRUE(ref.tif());
        uint16_t compression = 0, bps = 0, spp = 0, photometric = 0, unit = 0;
        uint32_t rowsPerStrip = 0;
        float xres = 0, yres = 0;
        TIFFGetField(ref.tif(), TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(ref.tif(), TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetField(ref.tif(), TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(ref.tif(), TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(ref.tif(), TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFGetField(ref.tif(), TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(ref.tif(), TIFFTAG_YRESOLUTION, &yres);
        TIFFGetField(ref.tif(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        EXPECT_EQ(compression, c.compressionTag);
        EXPECT_EQ(bps, c.bps);
        EXPECT_EQ(spp, c.spp);
        EXPECT_EQ(photometric, c.photometric);
        EXPECT_EQ(unit, RESUNIT_INCH);
        EXPECT_FLOAT_EQ(xres, 300.0f);
        EXPECT_FLOAT_EQ(yres, 200.0f);
        const size_t rowBytes = (size_t(w) * bps * spp + 7) / 8;
        const size_t rows = std::min<size_t>(h, std::max<size_t>(1, 65536 / rowBytes));
        EXPECT_EQ(rowsPerStrip, rows);
        EXPECT_EQ(TIFFNumberOfStrips(ref.tif()), (h + rows - 1) / rows);
        if (spp == 4)
        {
            uint16_t count = 0, *types = nullptr;
            ASSERT_TRUE(TIFFGetField(ref.tif(), TIFFTAG_EXTRASAMPLES, &count, &types));
            ASSERT_EQ(count, 1);
            EXPECT_EQ(types[0], EXTRASAMPLE_UNASSALPHA);
        }

        auto bitmap = Bitmap::FromMemory(out.data(), out.size(), nullptr);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->GetFrameInfo().pixelFormat, c.readBack);
        EXPECT_DOUBLE_EQ(bitmap->GetFrameInfo().dpiX, 300.0);
        const std::vector<uint8_t> argb = DecodeAs(*bitmap, Layout::ARGB32);
        const int depth = c.depth ? c.depth : c.source == PixelFormat::Indexed1 ? 1 : c.source == PixelFormat::Indexed8 ? 8
                                                  : c.source == PixelFormat::RGB24  ? 24 : 32;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                uint32_t v;
                std::memcpy(&v, &argb[(size_t(y) * w + x) * 4], 4);
                ASSERT_EQ(v, Expected(s.src, x, y, depth)) << x << "," << y;
            }
    }

    // A black-on-white palette keeps its bits and says so by its photometric.
    Source s = MakeSource(PixelFormat::Indexed1, 30, 5, wb);
    EncodeOptions g4;
    g4.tiffCompression = TiffCompression::CCITT4;
    std::vector<uint8_t> out;
    ASSERT_EQ(Encode("image/tiff", s.src, g4, out), Status::Ok);
    {
        LibtiffOn ref(out, "wb.tif");
        uint16_t photometric = 0;
        TIFFGetField(ref.tif(), TIFFTAG_PHOTOMETRIC, &photometric);
        EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
        auto bitmap = Bitmap::FromMemory(out.data(), out.size(), nullptr);
        ASSERT_TRUE(bitmap);
        const std::vector<uint8_t> argb = DecodeAs(*bitmap, Layout::ARGB32);
        for (uint32_t y = 0; y < 5; ++y)
            for (uint32_t x = 0; x < 30; ++x)
            {
                uint32_t v;
                std::memcpy(&v, &argb[(size_t(y) * 30 + x) * 4], 4);
                ASSERT_EQ(v, Expected(s.src, x, y, 1));
            }
    }

    // Fax compressions need a bilevel picture; depths outside the list are refused.
    Source rgb = MakeSource(PixelFormat::RGB24, 8, 8, {});
    for (TiffCompression fax : {TiffCompression::CCITTRLE, TiffCompression::CCITT3, TiffCompression::CCITT4})
    {
        EncodeOptions o;
        o.tiffCompression = fax;
        EXPECT_EQ(Encode("image/tiff", rgb.src, o, out), Status::Unsupported);
        EXPECT_TRUE(out.empty());
    }
    EncodeOptions odd;
    odd.tiffColorDepth = 12;
    EXPECT_EQ(Encode("image/tiff", rgb.src, odd, out), Status::InvalidArgument);
}

// ---------------------------------------------------------------------------
// Orientation: one 5 x 3 picture stored in each of the eight orientations,
// for every read path; every file must show the picture of orientation 1.

namespace
{

constexpr uint32_t kShownW = 5, kShownH = 3;

// The picture as shown: every pixel different, grey kinds by their level.
uint8_t ShownLevel(uint32_t x, uint32_t y) { return uint8_t(10 + 16 * (y * kShownW + x)); }

// Where shown pixel (x, y) is kept in a file of orientation `o`: stored row
// and column, from the definition of the orientation tag (1: row 0 at the
// top, column 0 at the left; 5 to 8: stored rows are shown columns).  The
// table was checked once against Pillow, which applies the tag when it
// decodes through libtiff.
void StoredPlace(int o, uint32_t x, uint32_t y, uint32_t &row, uint32_t &col)
{
    const uint32_t W = kShownW, H = kShownH;
    switch (o)
    {
    case 1: row = y, col = x; break;
    case 2: row = y, col = W - 1 - x; break;
    case 3: row = H - 1 - y, col = W - 1 - x; break;
    case 4: row = H - 1 - y, col = x; break;
    case 5: row = x, col = y; break;
    case 6: row = W - 1 - x, col = y; break;
    case 7: row = W - 1 - x, col = H - 1 - y; break;
    default: row = x, col = H - 1 - y; break;
    }
}

enum class OrientKind
{
    Rgb,     // 8-bit RGB, strips
    Mono,    // 8-bit min-is-black grey
    Indexed, // 8-bit colour map
    Bilevel, // 1-bit min-is-white
    Gray16,  // 16-bit grey
    Tiled,   // 8-bit RGB in 16 x 16 tiles
    Cmyk,    // through libtiff's RGBA image reader
};

const char *KindName(OrientKind k)
{
    switch (k)
    {
    case OrientKind::Rgb: return "rgb";
    case OrientKind::Mono: return "mono";
    case OrientKind::Indexed: return "indexed";
    case OrientKind::Bilevel: return "bilevel";
    case OrientKind::Gray16: return "gray16";
    case OrientKind::Tiled: return "tiled";
    case OrientKind::Cmyk: return "cmyk";
    }
    return "?";
}

// The samples of one stored pixel that shows as shown pixel (x, y).
void StoredSamples(OrientKind kind, uint32_t x, uint32_t y, uint8_t *out)
{
    const uint8_t v = ShownLevel(x, y);
    switch (kind)
    {
    case OrientKind::Rgb:
    case OrientKind::Tiled:
        out[0] = v, out[1] = uint8_t(255 - v), out[2] = uint8_t(x * 60);
        break;
    case OrientKind::Mono: out[0] = v; break;
    case OrientKind::Indexed: out[0] = uint8_t(y * kShownW + x); break;
    case OrientKind::Bilevel: out[0] = uint8_t((x + 2 * y) % 3 == 0); break; // 1 = black
    case OrientKind::Gray16:
    {
        const uint16_t s = uint16_t(v * 257 + 3);
        std::memcpy(out, &s, 2);
        break;
    }
    case OrientKind::Cmyk: out[0] = v, out[1] = uint8_t(x * 50), out[2] = uint8_t(y * 90), out[3] = 0; break;
    }
}

std::string WriteOriented(OrientKind kind, int orientation)
{
    const std::string path = ScratchPath(std::string(KindName(kind)) + "_orientation_" + std::to_string(orientation) + ".tiff");
    QuietTiff t(path, "w");
    EXPECT_TRUE(t.tif);
    if (!t.tif)
        return path;
    TIFF *tif = t.tif;
    const bool transposed = orientation >= 5;
    const uint32_t w = transposed ? kShownH : kShownW, h = transposed ? kShownW : kShownH;
    uint16_t spp = 1, bps = 8, photometric = PHOTOMETRIC_MINISBLACK;
    switch (kind)
    {
    case OrientKind::Rgb:
    case OrientKind::Tiled: spp = 3, photometric = PHOTOMETRIC_RGB; break;
    case OrientKind::Mono: break;
    case OrientKind::Indexed: photometric = PHOTOMETRIC_PALETTE; break;
    case OrientKind::Bilevel: bps = 1, photometric = PHOTOMETRIC_MINISWHITE; break;
    case OrientKind::Gray16: bps = 16; break;
    case OrientKind::Cmyk: spp = 4, photometric = PHOTOMETRIC_SEPARATED; break;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(orientation));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    if (kind == OrientKind::Indexed)
    {
        std::vector<uint16_t> map(3 * 256, 0);
        for (unsigned k = 0; k < kShownW * kShownH; ++k)
        {
            map[k] = uint16_t((20 + 15 * k) * 257), map[256 + k] = uint16_t((250 - 11 * k) * 257);
            map[512 + k] = uint16_t((k * 37 % 256) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    }
    const size_t pixelBytes = spp * std::max<size_t>(1, bps / 8);
    std::vector<uint8_t> stored(size_t(w) * h * pixelBytes, 0);
    for (uint32_t y = 0; y < kShownH; ++y)
        for (uint32_t x = 0; x < kShownW; ++x)
        {
            uint32_t row = 0, col = 0;
            StoredPlace(orientation, x, y, row, col);
            StoredSamples(kind, x, y, &stored[(size_t(row) * w + col) * pixelBytes]);
        }
    if (kind == OrientKind::Tiled)
    {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
        std::vector<uint8_t> tile(16 * 16 * pixelBytes, 0);
        for (uint32_t r = 0; r < h; ++r)
            std::memcpy(&tile[r * 16 * pixelBytes], &stored[r * w * pixelBytes], w * pixelBytes);
        EXPECT_GE(TIFFWriteTile(tif, tile.data(), 0, 0, 0, 0), 0);
    }
    else
    {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
        for (uint32_t r = 0; r < h; ++r)
        {
            std::vector<uint8_t> line(size_t(w) * pixelBytes);
            std::memcpy(line.data(), &stored[r * w * pixelBytes], line.size());
            if (bps == 1)
            {
                std::vector<uint8_t> packed((w + 7) / 8, 0);
                for (uint32_t c = 0; c < w; ++c)
                    if (line[c])
                        packed[c / 8] |= uint8_t(0x80 >> (c % 8));
                line = packed;
            }
            EXPECT_EQ(TIFFWriteScanline(tif, line.data(), r, 0), 1);
        }
    }
    return path;
}

} // namespace

TEST(ZYNCodecTIFF, EveryOrientationShowsThePictureOfOrientationOne)
{
    const OrientKind kinds[] = {OrientKind::Rgb,    OrientKind::Mono,  OrientKind::Indexed, OrientKind::Bilevel,
                                OrientKind::Gray16, OrientKind::Tiled, OrientKind::Cmyk};
    for (OrientKind kind : kinds)
    {
        std::vector<uint8_t> upright;
        for (int o = 1; o <= 8; ++o)
        {
            SCOPED_TRACE(std::string(KindName(kind)) + " orientation " + std::to_string(o));
            const std::string path = WriteOriented(kind, o);
            Status status;
            auto bitmap = Bitmap::FromFile(path, &status);
            ASSERT_TRUE(bitmap) << StatusText(status);
            const FrameInfo &info = bitmap->GetFrameInfo();
            EXPECT_EQ(info.width, kShownW);
            EXPECT_EQ(info.height, kShownH);
            // The resolution follows the picture's axes.
            EXPECT_DOUBLE_EQ(info.dpiX, o >= 5 ? 150.0 : 300.0);
            EXPECT_DOUBLE_EQ(info.dpiY, o >= 5 ? 300.0 : 150.0);
            for (bool upwards : {false, true})
            {
                const std::vector<uint8_t> rgba = DecodeAs(*bitmap, Layout::RGBA32, upwards);
                if (o == 1 && !upwards)
                    upright = rgba;
                EXPECT_EQ(rgba, upright) << (upwards ? "rows upwards" : "rows downwards");
            }
            if (kind == OrientKind::Mono || kind == OrientKind::Gray16)
            {
                const std::vector<uint8_t> grey = DecodeAs(*bitmap, Layout::Gray8);
                for (uint32_t y = 0; y < kShownH; ++y)
                    for (uint32_t x = 0; x < kShownW; ++x)
                        ASSERT_EQ(grey[y * kShownW + x], ShownLevel(x, y)) << x << "," << y;
            }
            std::remove(path.c_str());
        }
    }
}
