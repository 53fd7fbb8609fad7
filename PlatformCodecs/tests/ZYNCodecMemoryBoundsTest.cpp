// Memory bounds of the readers: a small file never makes a codec allocate
// what its headers claim.  PNG chunks over the chunk limit (ancillary ones
// skipped, critical ones refused), JPEG frames whose data cannot fill them or
// whose coefficients exceed the working bytes, and TIFF files with more
// pages than the old silent cap, counted and read to the last page.
#include "ZYNCodecInternal.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace zyncodec;

namespace
{
void PutBE32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// A chunk with its CRC; `declared` overrides the length field (the body is
// then what the file holds, not what it claims).
void AppendChunk(std::vector<uint8_t> &png, const char *type, const std::vector<uint8_t> &body,
                 uint32_t declared = 0)
{
    PutBE32(png, declared ? declared : uint32_t(body.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    PutBE32(png, uint32_t(crc32(0, &png[start], uInt(png.size() - start))));
}

std::vector<uint8_t> Signature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

// IHDR of a 2 x 2 8-bit grey picture.
void AppendHeader(std::vector<uint8_t> &png)
{
    std::vector<uint8_t> ihdr;
    PutBE32(ihdr, 2);
    PutBE32(ihdr, 2);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    AppendChunk(png, "IHDR", ihdr);
}

// IDAT and IEND of the grey levels 10, 20 / 30, 40.
void AppendImage(std::vector<uint8_t> &png)
{
    const uint8_t raw[] = {0, 10, 20, 0, 30, 40};
    uLongf size = compressBound(sizeof raw);
    std::vector<uint8_t> z(size);
    compress(z.data(), &size, raw, sizeof raw);
    z.resize(size);
    AppendChunk(png, "IDAT", z);
    AppendChunk(png, "IEND", {});
}

std::vector<uint8_t> DecodeGrey(Bitmap &bitmap, Status &status)
{
    const FrameInfo &f = bitmap.GetFrameInfo();
    std::vector<uint8_t> px(size_t(f.width) * f.height);
    status = bitmap.Decode(Layout::Gray8, px.data(), ptrdiff_t(f.width));
    return px;
}

constexpr uint32_t kOverLimit = (64u << 20) + 16; // just over the 64 MiB chunk limit

const char *const kAncillaryTypes[] = {"tEXt", "zTXt", "iTXt", "pCAL", "sCAL", "sPLT"};

// 49 bytes: the header, then a chunk of `type` declaring a gigabyte.
std::vector<uint8_t> HugeChunkFile(const char *type)
{
    std::vector<uint8_t> png = Signature();
    AppendHeader(png);
    PutBE32(png, 0x3FFFFFF0u);
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    return png;
}

long PeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Opens every huge-chunk file; 0 when the peak memory grew by less than 16 MiB.
int OpenHugeChunkFiles()
{
    const long before = PeakKiB();
    for (const char *type : kAncillaryTypes)
    {
        const std::vector<uint8_t> png = HugeChunkFile(type);
        Status status = Status::Ok;
        if (Bitmap::FromMemory(png.data(), png.size(), &status))
            return 2;
    }
    const long grown = PeakKiB() - before;
    std::fprintf(stderr, "peak memory grew by %ld KiB\n", grown);
    return grown < 16 * 1024 ? 0 : 1;
}
} // namespace

// A 49-byte file declaring a gigabyte of text (or calibration, scale or
// palette suggestion) before its image is refused as truncated without that
// allocation (the peak memory of a fresh process shows it); after the image
// the picture still reads.
TEST(CodecMemoryBounds, HugeDeclaredAncillaryChunksAreNeverAllocated)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(std::exit(OpenHugeChunkFiles()), ::testing::ExitedWithCode(0), "peak memory grew by");
    for (const char *type : kAncillaryTypes)
    {
        SCOPED_TRACE(type);
        const std::vector<uint8_t> before = HugeChunkFile(type);
        ASSERT_EQ(before.size(), 49u);
        Status status = Status::Ok;
        EXPECT_FALSE(Bitmap::FromMemory(before.data(), before.size(), &status));
        EXPECT_EQ(status, Status::Corrupt);

        std::vector<uint8_t> after = Signature();
        AppendHeader(after);
        AppendImage(after);
        after.resize(after.size() - 12); // no IEND: the huge chunk follows the image data
        PutBE32(after, 0x3FFFFFF0u);
        after.insert(after.end(), type, type + 4);
        auto bitmap = Bitmap::FromMemory(after.data(), after.size(), &status);
        ASSERT_TRUE(bitmap) << StatusText(status);
        EXPECT_EQ(DecodeGrey(*bitmap, status), (std::vector<uint8_t>{10, 20, 30, 40}));
        EXPECT_EQ(status, Status::Ok);
    }
}

// A whole ancillary chunk over the limit is skipped and the picture reads;
// a critical one over the limit refuses the file.
TEST(CodecMemoryBounds, ChunksOverTheLimitInTheFile)
{
    std::vector<uint8_t> text(kOverLimit, 'x');
    std::memcpy(text.data(), "Comment\0", 8);
    struct Case
    {
        const char *type;
        bool reads;
    } cases[] = {{"tEXt", true}, {"zzZz", true}, {"PLTE", false}, {"ZZZZ", false}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.type);
        std::vector<uint8_t> png = Signature();
        AppendHeader(png);
        AppendChunk(png, c.type, text);
        AppendImage(png);
        Status status = Status::Ok;
        auto bitmap = Bitmap::FromMemory(png.data(), png.size(), &status);
        ASSERT_EQ(bool(bitmap), c.reads) << StatusText(status);
        if (!bitmap)
        {
            EXPECT_EQ(status, Status::Corrupt);
            continue;
        }
        EXPECT_EQ(DecodeGrey(*bitmap, status), (std::vector<uint8_t>{10, 20, 30, 40}));
        EXPECT_EQ(status, Status::Ok);
    }
}

// The chunk limit does not depend on libpng's benign errors, which stay on:
// files with a faulty ancillary chunk (a profile that is no profile, a
// transparency table longer than the palette, a repeated resolution) read,
// the faulty chunk dropped.
TEST(CodecMemoryBounds, BenignChunkFaultsStillRead)
{
    std::vector<uint8_t> profile(7, 0);
    std::memcpy(profile.data(), "bogus", 5);
    {
        const std::string text(260, 'p');
        uLongf size = compressBound(uLong(text.size()));
        std::vector<uint8_t> z(size);
        compress(z.data(), &size, reinterpret_cast<const Bytef *>(text.data()), uLong(text.size()));
        profile.insert(profile.end(), z.begin(), z.begin() + long(size));
    }
    std::vector<uint8_t> phys;
    PutBE32(phys, 2835);
    PutBE32(phys, 2835);
    phys.push_back(1);
    struct Case
    {
        const char *label;
        std::vector<std::pair<const char *, std::vector<uint8_t>>> chunks;
    } cases[] = {
        {"iCCP that is no profile", {{"iCCP", profile}}},
        {"repeated pHYs", {{"pHYs", phys}, {"pHYs", phys}}},
        {"tRNS of a grey picture three bytes long", {{"tRNS", {0, 1, 2}}}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> png = Signature();
        AppendHeader(png);
        for (const auto &chunk : c.chunks)
            AppendChunk(png, chunk.first, chunk.second);
        AppendImage(png);
        Status status = Status::Ok;
        auto bitmap = Bitmap::FromMemory(png.data(), png.size(), &status);
        ASSERT_TRUE(bitmap) << StatusText(status);
        EXPECT_EQ(DecodeGrey(*bitmap, status), (std::vector<uint8_t>{10, 20, 30, 40}));
        EXPECT_EQ(status, Status::Ok);
    }
}

namespace
{
std::vector<uint8_t> TurboJpeg(uint32_t w, uint32_t h, int flags, int subsampling)
{
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t(i * 13 + i / 7);
    tjhandle tj = tjInitCompress();
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    const int failed = tjCompress2(tj, rgb.data(), int(w), 0, int(h), TJPF_RGB, &buf, &size, subsampling, 85, flags);
    tjDestroy(tj);
    std::vector<uint8_t> out;
    if (failed == 0)
        out.assign(buf, buf + size);
    tjFree(buf);
    return out;
}

// The file with its frame header claiming another size.
std::vector<uint8_t> Claiming(std::vector<uint8_t> jpeg, uint16_t w, uint16_t h)
{
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2))
        {
            jpeg[i + 5] = uint8_t(h >> 8), jpeg[i + 6] = uint8_t(h);
            jpeg[i + 7] = uint8_t(w >> 8), jpeg[i + 8] = uint8_t(w);
            break;
        }
    return jpeg;
}
} // namespace

// A few hundred bytes claiming 16000 x 16000: described from the headers,
// never decoded (the data cannot fill a hundredth of the frame), for both
// processes and every layout.
TEST(CodecMemoryBounds, JpegDataTooShortForItsFrameIsNotDecoded)
{
    for (int flags : {0, TJFLAG_PROGRESSIVE})
    {
        SCOPED_TRACE(flags);
        const std::vector<uint8_t> small = TurboJpeg(64, 64, flags, TJSAMP_420);
        ASSERT_FALSE(small.empty());
        const std::vector<uint8_t> huge = Claiming(small, 16000, 16000);
        Status status = Status::Ok;
        auto bitmap = Bitmap::FromMemory(huge.data(), huge.size(), &status);
        ASSERT_TRUE(bitmap) << StatusText(status);
        EXPECT_EQ(bitmap->GetFrameInfo().width, 16000u);
        EXPECT_EQ(bitmap->GetFrameInfo().height, 16000u);
        // The rows are never touched: a one-pixel buffer is enough to see the refusal.
        uint8_t row[4] = {};
        for (Layout layout : {Layout::RGB24, Layout::ARGB32, Layout::Gray8})
            EXPECT_EQ(bitmap->Decode(layout, row, 0), Status::Corrupt);
        // The same file at its own size reads.
        auto own = Bitmap::FromMemory(small.data(), small.size(), &status);
        ASSERT_TRUE(own);
        std::vector<uint8_t> rgb(64 * 64 * 3);
        EXPECT_EQ(own->Decode(Layout::RGB24, rgb.data(), 64 * 3), Status::Ok);
    }
}

// libjpeg keeps every coefficient of a progressive frame (128 bytes a
// block): over the working bytes of the limits the decode is refused before
// libjpeg allocates them; a baseline frame of the same size needs no such
// buffer.
TEST(CodecMemoryBounds, ProgressiveCoefficientsCountAgainstTheWorkingBytes)
{
    const uint32_t side = 512; // 3 x 64 x 64 blocks: 1.5 MiB of coefficients
    Limits tight;
    tight.maxBytes = 1u << 20;
    std::vector<uint8_t> rgb(size_t(side) * side * 3);
    for (int flags : {TJFLAG_PROGRESSIVE, 0})
    {
        SCOPED_TRACE(flags);
        const std::vector<uint8_t> jpeg = TurboJpeg(side, side, flags, TJSAMP_444);
        Status status = Status::Ok;
        auto loose = Bitmap::FromMemory(jpeg.data(), jpeg.size(), &status);
        ASSERT_TRUE(loose);
        EXPECT_EQ(loose->Decode(Layout::RGB24, rgb.data(), side * 3), Status::Ok);
        auto bounded = Bitmap::FromMemory(jpeg.data(), jpeg.size(), &status, tight);
        ASSERT_TRUE(bounded);
        EXPECT_EQ(bounded->Decode(Layout::RGB24, rgb.data(), side * 3),
                  flags == TJFLAG_PROGRESSIVE ? Status::TooLarge : Status::Ok);
    }
}

namespace
{
// A TIFF of `pages` one-pixel grey pages, page k holding the level k % 251.
std::vector<uint8_t> ManyPages(unsigned pages)
{
    const std::string path = std::string(::testing::TempDir()) + "pages-" + std::to_string(getpid()) + ".tif";
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return {};
    for (unsigned k = 0; k < pages; ++k)
    {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        uint8_t level = uint8_t(k % 251);
        TIFFWriteScanline(tif, &level, 0, 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    std::vector<uint8_t> bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb"))
    {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    std::remove(path.c_str());
    return bytes;
}
} // namespace

// Every page is counted (no cap at 4096) and the last one reads; past the
// last page is an error, not a wrong page.
TEST(CodecMemoryBounds, TiffPagesAreCountedToTheLast)
{
    const unsigned pages = 5000;
    const std::vector<uint8_t> tiff = ManyPages(pages);
    ASSERT_FALSE(tiff.empty());
    Status status = Status::Ok;
    auto bitmap = Bitmap::FromMemory(tiff.data(), tiff.size(), &status);
    ASSERT_TRUE(bitmap) << StatusText(status);
    EXPECT_EQ(bitmap->GetFrameCount(FrameDimension::Page), pages);
    for (unsigned page : {4095u, 4096u, pages - 1, 17u})
    {
        SCOPED_TRACE(page);
        ASSERT_EQ(bitmap->SelectActiveFrame(FrameDimension::Page, page), Status::Ok);
        uint8_t level = 0;
        EXPECT_EQ(bitmap->Decode(Layout::Gray8, &level, 1), Status::Ok);
        EXPECT_EQ(level, page % 251);
    }
    EXPECT_EQ(bitmap->SelectActiveFrame(FrameDimension::Page, pages), Status::InvalidArgument);
}

// A chain of directories that loops back is counted once round, not for ever.
TEST(CodecMemoryBounds, TiffDirectoryLoopsEndTheCount)
{
    std::vector<uint8_t> tiff = ManyPages(3);
    ASSERT_GE(tiff.size(), 8u);
    // Classic little-endian TIFF: find the last directory and point it at the first.
    auto get32 = [&](size_t at) {
        return uint32_t(tiff[at]) | uint32_t(tiff[at + 1]) << 8 | uint32_t(tiff[at + 2]) << 16 |
               uint32_t(tiff[at + 3]) << 24;
    };
    ASSERT_EQ(tiff[0], 'I');
    const uint32_t first = get32(4);
    uint32_t ifd = first;
    size_t nextField = 0;
    for (int k = 0; k < 3; ++k)
    {
        const unsigned entries = tiff[ifd] | tiff[ifd + 1] << 8;
        nextField = ifd + 2 + 12 * size_t(entries);
        ifd = get32(nextField);
    }
    ASSERT_EQ(ifd, 0u);
    for (int b = 0; b < 4; ++b)
        tiff[nextField + b] = uint8_t(first >> (8 * b));
    Status status = Status::Ok;
    auto bitmap = Bitmap::FromMemory(tiff.data(), tiff.size(), &status);
    ASSERT_TRUE(bitmap) << StatusText(status);
    EXPECT_EQ(bitmap->GetFrameCount(FrameDimension::Page), 3u);
}

namespace
{
// A 256 x 256 16-bit RGB TIFF in one LZW strip: its band is 384 KiB.
std::vector<uint8_t> OneStripTiff16()
{
    const std::string path = std::string(::testing::TempDir()) + "strip-" + std::to_string(getpid()) + ".tif";
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return {};
    const uint32_t side = 256;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
    // Compressed, so that libtiff does not cut the strip into small ones itself.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    std::vector<uint16_t> samples(size_t(side) * side * 3, 0x1234);
    TIFFWriteEncodedStrip(tif, 0, samples.data(), tmsize_t(samples.size() * 2));
    TIFFClose(tif);
    std::vector<uint8_t> bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb"))
    {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    std::remove(path.c_str());
    return bytes;
}

// A 256 x 256 GIF whose one frame is a single pixel: the frame is drawn on
// a canvas of the whole screen, 256 KiB.
std::vector<uint8_t> SmallFrameGif()
{
    const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a', 0, 1, 0, 1, 0x80, 0, 0, // screen 256 x 256, 2 colours
                           0, 0, 0, 0xFF, 0xFF, 0xFF,                         // the colour table
                           ',', 0, 0, 0, 0, 1, 0, 1, 0, 0,                     // a 1 x 1 frame at 0, 0
                           2, 2, 0x44, 0x01, 0,                               // clear, 0, end of data
                           ';'};
    return std::vector<uint8_t>(gif, gif + sizeof gif);
}
} // namespace

// The working buffers of a decode besides the caller's rows (a TIFF strip,
// a GIF canvas) are bounded by the working bytes of the limits too.
TEST(CodecMemoryBounds, StripsAndCanvasesCountAgainstTheWorkingBytes)
{
    struct Case
    {
        const char *label;
        std::vector<uint8_t> file;
    } cases[] = {{"tiff strip", OneStripTiff16()}, {"gif canvas", SmallFrameGif()}};
    Limits tight;
    tight.maxBytes = 128u << 10;
    std::vector<uint8_t> rgb(256 * 256 * 3);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.label);
        ASSERT_FALSE(c.file.empty());
        Status status = Status::Ok;
        auto loose = Bitmap::FromMemory(c.file.data(), c.file.size(), &status);
        ASSERT_TRUE(loose) << StatusText(status);
        EXPECT_EQ(loose->Decode(Layout::RGB24, rgb.data(), 256 * 3), Status::Ok);
        auto bounded = Bitmap::FromMemory(c.file.data(), c.file.size(), &status, tight);
        ASSERT_TRUE(bounded) << StatusText(status);
        EXPECT_EQ(bounded->Decode(Layout::RGB24, rgb.data(), 256 * 3), Status::TooLarge);
    }
}
