// Silicon Graphics image files: the outside samples read, written back and
// read again; files built by hand in every storage, depth, channel count and
// table byte order; broken files refused; paths that are not regular files.
#include "ZYNRasterProcessorTestSupport.h"

#include "ZYNSGICodec.h"

#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>

#ifdef ZYN_HAVE_MAGICKWAND
#include <wand/MagickWand.h>
#endif

using namespace ZYNRPTest;
using namespace ZYNRasterProcessorResults;

namespace
{
ZYNReadRGBFunction ReadFn() { return LookUp<ZYNReadRGBFunction>("ReadRGB"); }
ZYNWriteRGBFunction WriteFn() { return LookUp<ZYNWriteRGBFunction>("WriteRGB"); }
ZYNReadRGBInfoFunction InfoFn() { return LookUp<ZYNReadRGBInfoFunction>("ReadRGBInfo"); }

int Info(const std::string &path, int (&size)[2], int &channels)
{
    const ZYNString p(path.c_str());
    return InfoFn()(&p, size, &channels);
}

ZYNPixelImage *Read(const std::string &path)
{
    const ZYNString p(path.c_str());
    return ReadFn()(&p);
}

int Write(const std::string &path, const ZYNPixelImage *image)
{
    const ZYNString p(path.c_str());
    return WriteFn()(&p, image);
}

// An SGI file written out by hand, value by value, independent of the
// library's encoder: verbatim planes, or RLE rows made of the given packets.
struct SGIFile
{
    int storage = 0, bpc = 1, dimension = 3, width = 0, height = 0, channels = 0;
    // values[channel][row][column]
    std::vector<std::vector<std::vector<uint32_t>>> values;

    static SGIFile Pattern(int storage, int bpc, int width, int height, int channels)
    {
        SGIFile f;
        f.storage = storage, f.bpc = bpc, f.width = width, f.height = height, f.channels = channels;
        f.dimension = channels == 1 ? 2 : 3;
        const uint32_t top = bpc == 2 ? 65535 : 255;
        f.values.assign(channels, std::vector<std::vector<uint32_t>>(height, std::vector<uint32_t>(width)));
        for (int c = 0; c < channels; ++c)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    // Runs of equal values in the left half, noise-like values on the right.
                    f.values[c][y][x] = (x < width / 2 ? (c * 7919u + y * 104729u) : (x * 2654435761u ^ (y * 40503u + c))) % (top + 1);
        return f;
    }

    Bytes Header() const
    {
        Bytes b(512, 0);
        Put16(b, 0, 474);
        b[2] = static_cast<uint8_t>(storage);
        b[3] = static_cast<uint8_t>(bpc);
        Put16(b, 4, dimension);
        Put16(b, 6, width);
        Put16(b, 8, height);
        Put16(b, 10, channels);
        Put32(b, 16, bpc == 2 ? 65535 : 255);
        return b;
    }

    void PutValue(Bytes &b, uint32_t v) const
    {
        if (bpc == 2) b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    }

    // Literal packets of up to 5 values, repeats for stretches of 4 or more.
    Bytes RLERow(const std::vector<uint32_t> &row) const
    {
        Bytes b;
        size_t i = 0;
        while (i < row.size()) {
            size_t run = 1;
            while (i + run < row.size() && run < 127 && row[i + run] == row[i]) ++run;
            if (run >= 4) {
                PutValue(b, static_cast<uint32_t>(run));
                PutValue(b, row[i]);
                i += run;
                continue;
            }
            const size_t literal = std::min<size_t>(5, row.size() - i);
            PutValue(b, static_cast<uint32_t>(0x80 | literal));
            for (size_t k = 0; k < literal; ++k) PutValue(b, row[i + k]);
            i += literal;
        }
        PutValue(b, 0);
        return b;
    }

    Bytes Build(bool littleEndianTables = false) const
    {
        Bytes b = Header();
        if (storage == 0) {
            for (int c = 0; c < channels; ++c)
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) PutValue(b, values[c][y][x]);
            return b;
        }
        const size_t rows = static_cast<size_t>(height) * channels;
        b.resize(512 + 8 * rows, 0);
        for (int c = 0; c < channels; ++c)
            for (int y = 0; y < height; ++y) {
                const Bytes row = RLERow(values[c][y]);
                const size_t index = static_cast<size_t>(c) * height + y;
                uint32_t start = static_cast<uint32_t>(b.size()), length = static_cast<uint32_t>(row.size());
                if (littleEndianTables) {
                    start = __builtin_bswap32(start);
                    length = __builtin_bswap32(length);
                }
                Put32(b, 512 + 4 * index, start);
                Put32(b, 512 + 4 * (rows + index), length);
                b.insert(b.end(), row.begin(), row.end());
            }
        return b;
    }

    // What the reader must give: interleaved, row 0 first, high bytes.
    Bytes Expected() const
    {
        Bytes out;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c)
                    out.push_back(static_cast<uint8_t>(bpc == 2 ? values[c][y][x] >> 8 : values[c][y][x]));
        return out;
    }
};

// An independent reading of a verbatim file: the planes straight from the bytes.
Bytes ReadVerbatimByHand(const Bytes &file, int &width, int &height, int &channels)
{
    width = static_cast<int>(Get16(file, 6));
    height = static_cast<int>(Get16(file, 8));
    channels = static_cast<int>(Get16(file, 10));
    const int bpc = file[3];
    Bytes out(static_cast<size_t>(width) * height * channels);
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                out[(static_cast<size_t>(y) * width + x) * channels + c] =
                    file[512 + ((static_cast<size_t>(c) * height + y) * width + x) * bpc];
    return out;
}

ZYNPixelImageFormat FormatOf(int channels)
{
    const ZYNPixelImageFormat formats[] = {L, LA, RGB, RGBA};
    return formats[channels - 1];
}

std::vector<std::string> SampleFiles()
{
    std::vector<std::string> files;
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(ZYN_SHARED_TESTDATA) / "sgi" / "kimageformats";
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".rgb") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

#ifdef ZYN_HAVE_MAGICKWAND
// The picture as MagickWand reads it, in our row order (row 0 the bottom).
bool ReadWithMagick(const std::string &path, int channels, Bytes &out)
{
    static bool started = (MagickWandGenesis(), true);
    (void)started;
    MagickWand *wand = NewMagickWand();
    bool ok = MagickReadImage(wand, path.c_str()) == MagickTrue;
    if (ok) {
        const size_t w = MagickGetImageWidth(wand), h = MagickGetImageHeight(wand);
        const char *map = channels == 1 ? "R" : channels == 2 ? "RA" : channels == 3 ? "RGB" : "RGBA";
        Bytes top(w * h * channels);
        ok = MagickExportImagePixels(wand, 0, 0, w, h, map, CharPixel, top.data()) == MagickTrue;
        out.resize(top.size());
        const size_t row = w * channels;
        for (size_t y = 0; y < h; ++y)
            std::copy(top.begin() + y * row, top.begin() + (y + 1) * row, out.begin() + (h - 1 - y) * row);
    }
    DestroyMagickWand(wand);
    return ok;
}
#endif

class SGIFilesTest : public ScratchTest
{
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        ASSERT_NE(ReadFn(), nullptr);
        ASSERT_NE(WriteFn(), nullptr);
    }
};
} // namespace

TEST(RasterProcessorLibrary, IsFoundByNameFromTheBuildTree)
{
    for (const char *name : {"ReadRGB", "ReadRGBInfo", "WriteRGB", "ripicrhd", "ripicrdt", "wripicdt", "WritePixels2HPRTL",
                             "WritePixels2HBITMAP", "GetHBITMAPInfo", "DeleteHBITMAP"})
        EXPECT_NE(ZYNThrLibraryManager::GetFunctionAddress(kZYNRasterProcessorLibrary, name), nullptr) << name;
    const char *path = ZYNThrLibraryManager::GetLoadedPath(kZYNRasterProcessorLibrary);
    ASSERT_NE(path, nullptr);
    EXPECT_NE(std::string(path).find("libZYNMMediaRasterProcessor.so"), std::string::npos) << path;
}

TEST_F(SGIFilesTest, SamplesReadWriteBackAndReadAgainIdentically)
{
    const std::vector<std::string> files = SampleFiles();
    if (files.empty()) GTEST_SKIP() << "outside samples not found";
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        const Bytes raw = ReadFile(file);
        ASSERT_GE(raw.size(), 512u);
        const int width = static_cast<int>(Get16(raw, 6)), height = static_cast<int>(Get16(raw, 8));
        const int channels = raw[4 + 1] == 3 ? static_cast<int>(Get16(raw, 10)) : 1;

        ImagePtr image(Read(file));
        ASSERT_TRUE(image);
        int w = 0, h = 0;
        image->GetSize(w, h);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        EXPECT_EQ(image->GetFormat(), FormatOf(channels));
        const Bytes pixels = PixelsOf(*image.p);

        if (raw[2] == 0) {
            int vw, vh, vc;
            EXPECT_EQ(ReadVerbatimByHand(raw, vw, vh, vc), pixels);
        }
#ifdef ZYN_HAVE_MAGICKWAND
        Bytes peer;
        ASSERT_TRUE(ReadWithMagick(file, channels, peer));
        EXPECT_EQ(peer, pixels);
#endif
        const std::string copy = Path("copy.rgb");
        ASSERT_EQ(Write(copy, image.p), kSGIDone);
        ImagePtr again(Read(copy));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->GetFormat(), image->GetFormat());
        EXPECT_EQ(PixelsOf(*again.p), pixels);
#ifdef ZYN_HAVE_MAGICKWAND
        // What we write must be readable by others too.
        Bytes peerOfCopy;
        ASSERT_TRUE(ReadWithMagick(copy, channels, peerOfCopy));
        EXPECT_EQ(peerOfCopy, pixels);
#endif
    }
}

TEST_F(SGIFilesTest, EveryStorageDepthAndChannelCountIsRead)
{
    for (int storage : {0, 1})
        for (int bpc : {1, 2})
            for (int channels = 1; channels <= 4; ++channels) {
                SCOPED_TRACE(testing::Message() << "storage " << storage << " bpc " << bpc << " channels " << channels);
                const SGIFile f = SGIFile::Pattern(storage, bpc, 300, 7, channels);
                WriteFile(Path("f.rgb"), f.Build());
                ImagePtr image(Read(Path("f.rgb")));
                ASSERT_TRUE(image);
                EXPECT_EQ(image->GetFormat(), FormatOf(channels));
                EXPECT_EQ(PixelsOf(*image.p), f.Expected());
            }
}

TEST_F(SGIFilesTest, TablesInEitherByteOrderAndSharedRowsAreRead)
{
    const SGIFile f = SGIFile::Pattern(1, 1, 40, 5, 3);
    WriteFile(Path("le.rgb"), f.Build(true));
    ImagePtr little(Read(Path("le.rgb")));
    ASSERT_TRUE(little);
    EXPECT_EQ(PixelsOf(*little.p), f.Expected());

    // Every row and channel pointing at one stored row, as aggressive writers do.
    SGIFile same = SGIFile::Pattern(1, 1, 40, 5, 3);
    for (auto &plane : same.values)
        for (auto &row : plane) row = same.values[0][0];
    Bytes shared = same.Build();
    const size_t rows = 15;
    for (size_t i = 1; i < rows; ++i) {
        Put32(shared, 512 + 4 * i, Get32(shared, 512));
        Put32(shared, 512 + 4 * (rows + i), Get32(shared, 512 + 4 * rows));
    }
    WriteFile(Path("shared.rgb"), shared);
    ImagePtr image(Read(Path("shared.rgb")));
    ASSERT_TRUE(image);
    EXPECT_EQ(PixelsOf(*image.p), same.Expected());
}

TEST_F(SGIFilesTest, OneDimensionalFilesAreOneRow)
{
    SGIFile f = SGIFile::Pattern(0, 1, 9, 1, 1);
    f.dimension = 1;
    Bytes file = f.Build();
    Put16(file, 8, 5); // the height of a one-dimensional file is not read
    WriteFile(Path("row.rgb"), file);
    ImagePtr image(Read(Path("row.rgb")));
    ASSERT_TRUE(image);
    int w = 0, h = 0;
    image->GetSize(w, h);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(PixelsOf(*image.p), f.Expected());
}

TEST_F(SGIFilesTest, BrokenFilesAreRefused)
{
    const Bytes verbatim = SGIFile::Pattern(0, 1, 6, 4, 3).Build();
    const Bytes rle = SGIFile::Pattern(1, 1, 12, 4, 3).Build();
    const size_t rows = 12, starts = 512, lengths = 512 + 4 * rows;
    struct Case
    {
        const char *what;
        Bytes data;
    };
    std::vector<Case> cases;
    auto edit = [&](const char *what, Bytes data, auto change) {
        change(data);
        cases.push_back({what, std::move(data)});
    };
    edit("empty", {}, [](Bytes &) {});
    edit("header cut short", verbatim, [](Bytes &b) { b.resize(300); });
    edit("bad magic", verbatim, [](Bytes &b) { Put16(b, 0, 475); });
    edit("storage 2", verbatim, [](Bytes &b) { b[2] = 2; });
    edit("3 bytes per channel", verbatim, [](Bytes &b) { b[3] = 3; });
    edit("0 bytes per channel", verbatim, [](Bytes &b) { b[3] = 0; });
    edit("dimension 4", verbatim, [](Bytes &b) { Put16(b, 4, 4); });
    edit("5 channels", verbatim, [](Bytes &b) { Put16(b, 10, 5); });
    edit("0 channels", verbatim, [](Bytes &b) { Put16(b, 10, 0); });
    edit("width 0", verbatim, [](Bytes &b) { Put16(b, 6, 0); });
    edit("height 0", verbatim, [](Bytes &b) { Put16(b, 8, 0); });
    edit("colour map file", verbatim, [](Bytes &b) { Put32(b, 104, 3); });
    edit("verbatim planes cut short", verbatim, [](Bytes &b) { b.pop_back(); });
    edit("verbatim claiming 65535 x 65535 x 4", verbatim, [](Bytes &b) {
        Put16(b, 6, 65535), Put16(b, 8, 65535), Put16(b, 10, 4);
    });
    edit("RLE claiming 65535 x 65535 x 4", rle, [](Bytes &b) {
        Put16(b, 6, 65535), Put16(b, 8, 65535), Put16(b, 10, 4);
    });
    // Sizes the image model would allocate, from files far too small to hold them.
    edit("verbatim claiming 4000 x 4000 x 3", verbatim, [](Bytes &b) { Put16(b, 6, 4000), Put16(b, 8, 4000); });
    edit("RLE claiming 60000 columns", rle, [](Bytes &b) { Put16(b, 6, 60000); });
    edit("RLE tables cut short", rle, [&](Bytes &b) { b.resize(lengths + 8); });
    edit("RLE offset past the end", rle, [&](Bytes &b) { Put32(b, starts + 4 * 5, static_cast<uint32_t>(b.size() + 1)); });
    edit("RLE offset into the tables", rle, [&](Bytes &b) { Put32(b, starts + 4 * 5, 512); });
    edit("RLE length past the end", rle, [&](Bytes &b) { Put32(b, lengths + 4 * 11, 100000); });
    edit("RLE offset + length wrapping", rle, [&](Bytes &b) {
        Put32(b, starts + 4 * 2, 0xfffffff0u), Put32(b, lengths + 4 * 2, 0x20);
    });
    edit("RLE length too short for a row", rle, [&](Bytes &b) { Put32(b, lengths + 4 * 3, 1); });
    edit("RLE data cut short", rle, [](Bytes &b) { b.resize(b.size() - 3); });
    edit("RLE repeat running out of its row", rle, [&](Bytes &b) {
        const uint32_t at = Get32(b, starts);
        b[at] = 100, b[at + 1] = 7; // 100 values in a row of 12
    });
    edit("RLE literal running out of its row", rle, [&](Bytes &b) {
        const uint32_t at = Get32(b, starts + 4);
        b[at] = 0x80 | 13;
    });
    edit("RLE row ending early", rle, [&](Bytes &b) {
        const uint32_t at = Get32(b, starts + 8);
        b[at] = 0;
    });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(Path("broken.rgb"), c.data);
        EXPECT_EQ(Read(Path("broken.rgb")), nullptr);
        ZYNSGI::Header header;
        if (ZYNSGI::ReadHeader(c.data.data(), c.data.size(), header)) {
            Bytes out(ZYNSGI::DecodedBytes(header));
            EXPECT_FALSE(ZYNSGI::DecodePixels(c.data.data(), c.data.size(), header, out.data()));
        }
    }
    // The unbroken files themselves are read.
    WriteFile(Path("good.rgb"), rle);
    ImagePtr good(Read(Path("good.rgb")));
    EXPECT_TRUE(good);
}

TEST_F(SGIFilesTest, EveryImageFormatIsWrittenWithItsChannels)
{
    const int w = 5, h = 3;
    struct Case
    {
        ZYNPixelImageFormat format;
        int storedChannels;
        ZYNPixelImageFormat readAs;
    };
    const Case cases[] = {{L, 1, L}, {LA, 2, LA}, {RGB, 3, RGB}, {RGBA, 4, RGBA}, {BGR, 3, RGB}, {BGRA, 4, RGBA}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        const int bpp = ZYNGetPixelFormatInfo(c.format)->bytesPerPixel;
        const Bytes pixels = RandomBytes(static_cast<size_t>(w) * h * bpp, 11 + c.format, 4);
        ImagePtr image(MakeImage(w, h, c.format, pixels));
        ASSERT_EQ(Write(Path("out.rgb"), image.p), kSGIDone);
        const Bytes file = ReadFile(Path("out.rgb"));
        ASSERT_GE(file.size(), 512u);
        EXPECT_EQ(file[2], 1);  // RLE
        EXPECT_EQ(file[3], 1);  // 8 bits
        EXPECT_EQ(Get16(file, 10), static_cast<uint32_t>(c.storedChannels));
        ImagePtr back(Read(Path("out.rgb")));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->GetFormat(), c.readAs);
        Bytes want = pixels;
        if (c.format == BGR || c.format == BGRA)
            for (size_t i = 0; i < want.size(); i += bpp) std::swap(want[i], want[i + 2]);
        EXPECT_EQ(PixelsOf(*back.p), want);
    }
}

TEST_F(SGIFilesTest, BilevelImagesAreWrittenAsGrey)
{
    Bytes grey(8 * 3);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = (i * 5 % 3) ? 255 : 0;
    ImagePtr image(MakeImage(8, 3, L, grey));
    ASSERT_EQ(image->ChangeFormat(BILEVEL), 0);
    ASSERT_EQ(image->GetFormat(), BILEVEL);
    ASSERT_EQ(Write(Path("bilevel.rgb"), image.p), kSGIDone);
    ImagePtr back(Read(Path("bilevel.rgb")));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetFormat(), L);
    EXPECT_EQ(PixelsOf(*back.p), grey);
}

TEST_F(SGIFilesTest, WritingRefusesBadArgumentsAndPathsThatAreNotFiles)
{
    ImagePtr image(MakeImage(2, 2, RGB, Bytes(12, 9)));
    EXPECT_EQ(WriteFn()(nullptr, image.p), kSGIBadArgument);
    const ZYNString path(Path("x.rgb").c_str());
    EXPECT_EQ(WriteFn()(&path, nullptr), kSGIBadArgument);
    EXPECT_EQ(Write("", image.p), kSGIBadArgument);
    ImagePtr invalid(new ZYNPixelImage());
    EXPECT_EQ(Write(Path("x.rgb"), invalid.p), kSGIBadArgument);

    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    EXPECT_EQ(Write(Dir(), image.p), kSGIPathRefused);
    EXPECT_EQ(Write("/dev/null", image.p), kSGIPathRefused);
    EXPECT_EQ(Write(Path("pipe"), image.p), kSGIPathRefused);
    EXPECT_EQ(Write(Path("missing/x.rgb"), image.p), kSGINotCreated);
    EXPECT_FALSE(std::filesystem::exists(Path("x.rgb")));
}

TEST_F(SGIFilesTest, ReadingRefusesPathsThatAreNotFiles)
{
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    EXPECT_EQ(ReadFn()(nullptr), nullptr);
    EXPECT_EQ(Read(""), nullptr);
    EXPECT_EQ(Read(Dir()), nullptr);
    EXPECT_EQ(Read("/dev/zero"), nullptr); // would never end if it were read
    EXPECT_EQ(Read(Path("pipe")), nullptr); // would block if it were opened
    EXPECT_EQ(Read(Path("missing.rgb")), nullptr);
}

namespace
{
// 16000 x 16000 RGBA in half a megabyte: every row of every channel points
// at one stored run-length row.  Decoded it is 976 MiB.
Bytes HugeClaim()
{
    const int side = 16000, channels = 4;
    Bytes b(512, 0);
    Put16(b, 0, 474);
    b[2] = 1, b[3] = 1;
    Put16(b, 4, 3);
    Put16(b, 6, side);
    Put16(b, 8, side);
    Put16(b, 10, channels);
    Put32(b, 16, 255);
    const size_t rows = size_t(side) * channels;
    b.resize(512 + 8 * rows, 0);
    Bytes row;
    for (int left = side; left > 0; left -= 127) {
        row.push_back(static_cast<uint8_t>(std::min(left, 127)));
        row.push_back(0x80);
    }
    row.push_back(0);
    for (size_t i = 0; i < rows; ++i) {
        Put32(b, 512 + 4 * i, static_cast<uint32_t>(b.size()));
        Put32(b, 512 + 4 * (rows + i), static_cast<uint32_t>(row.size()));
    }
    b.insert(b.end(), row.begin(), row.end());
    return b;
}

long PeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// 0 when the information of the file is right and the peak memory grew by
// less than 16 MiB (the file itself is half a megabyte).
int DescribeHugeClaim(const std::string &path)
{
    const long before = PeakKiB();
    int size[2] = {0, 0};
    int channels = 0;
    if (Info(path, size, channels) != kSGIDone || size[0] != 16000 || size[1] != 16000 || channels != 4) return 2;
    const long grown = PeakKiB() - before;
    std::fprintf(stderr, "peak memory grew by %ld KiB\n", grown);
    return grown < 16 * 1024 ? 0 : 1;
}
} // namespace

// The information of a file comes from its header and tables alone: the
// size and channels of the image ReadRGB makes, for every storage and
// depth; a file claiming a gigabyte of pixels is described without them.
TEST_F(SGIFilesTest, InformationComesFromTheHeaderAlone)
{
    ASSERT_NE(InfoFn(), nullptr);
    for (int storage : {0, 1})
        for (int bpc : {1, 2})
            for (int channels : {1, 2, 3, 4}) {
                SCOPED_TRACE(testing::Message() << storage << " " << bpc << " " << channels);
                const SGIFile f = SGIFile::Pattern(storage, bpc, 13, 7, channels);
                WriteFile(Path("info.rgb"), f.Build());
                int size[2] = {0, 0};
                int got = 0;
                ASSERT_EQ(Info(Path("info.rgb"), size, got), kSGIDone);
                ImagePtr image(Read(Path("info.rgb")));
                ASSERT_TRUE(image);
                int width = 0, height = 0;
                image.p->GetSize(width, height);
                EXPECT_EQ(size[0], width);
                EXPECT_EQ(size[1], height);
                EXPECT_EQ(got, channels);
            }
    WriteFile(Path("huge.rgb"), HugeClaim());
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(std::exit(DescribeHugeClaim(Path("huge.rgb"))), ::testing::ExitedWithCode(0), "peak memory grew by");

    int size[2] = {0, 0};
    int channels = 0;
    Bytes broken = SGIFile::Pattern(1, 1, 13, 7, 3).Build();
    Put32(broken, 512, 7); // a row inside the header
    WriteFile(Path("broken.rgb"), broken);
    EXPECT_EQ(Info(Path("broken.rgb"), size, channels), kSGIInvalid);
    EXPECT_EQ(Info(Path("missing.rgb"), size, channels), kSGINotOpened);
    const ZYNString p(Path("huge.rgb").c_str());
    EXPECT_EQ(InfoFn()(nullptr, size, &channels), kSGIBadArgument);
    EXPECT_EQ(InfoFn()(&p, nullptr, &channels), kSGIBadArgument);
}
