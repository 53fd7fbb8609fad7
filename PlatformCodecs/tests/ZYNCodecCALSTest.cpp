// CALS codec: type 1 rasters made here from known bitmaps, Group 4 coded by
// libtiff's encoder, decode to those bitmaps; the eight orientations of the
// header turn a small picture as the table draws it; a file written by
// MagickWand's CALS writer decodes to the picture it was given; headers
// with other spellings are read; damaged headers and streams are refused
// as the table says.
#include "ZYNCodecInternal.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace zyncodec;
namespace fs = std::filesystem;

namespace
{

// A bilevel picture: one byte per pixel, 1 black, rows from the top.
struct Bilevel
{
    unsigned width = 0, height = 0;
    std::vector<uint8_t> black;
};

Bilevel FromRows(const std::vector<std::string> &rows)
{
    Bilevel b;
    b.height = unsigned(rows.size());
    b.width = unsigned(rows.empty() ? 0 : rows[0].size());
    for (const std::string &r : rows)
        for (char c : r)
            b.black.push_back(c == '#');
    return b;
}

Bilevel Noise(unsigned width, unsigned height, unsigned seed)
{
    Bilevel b;
    b.width = width;
    b.height = height;
    std::mt19937 random(seed);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
        {
            // Rules, a frame and specks: long runs and short ones.
            const bool rule = y % 17 == 3 || x % 29 == 5 || x == 0 || y + 1 == height;
            b.black.push_back(rule || random() % 11 == 0);
        }
    return b;
}

// The Group 4 stream of a bitmap, from libtiff's encoder: a one-strip TIFF
// is written to a scratch file and its strip taken as it was coded.
std::vector<uint8_t> G4Stream(const Bilevel &b)
{
    const fs::path path = fs::temp_directory_path() / ("zyn-cals-" + std::to_string(::getpid()) + ".tif");
    TIFF *out = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(out, nullptr);
    if (!out)
        return {};
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, b.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, b.height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, b.height);
    std::vector<uint8_t> row((b.width + 7) / 8);
    for (unsigned y = 0; y < b.height; ++y)
    {
        std::fill(row.begin(), row.end(), 0);
        for (unsigned x = 0; x < b.width; ++x)
            if (b.black[size_t(y) * b.width + x])
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
        EXPECT_EQ(TIFFWriteScanline(out, row.data(), y, 0), 1);
    }
    TIFFClose(out);
    TIFF *in = TIFFOpen(path.c_str(), "r");
    std::vector<uint8_t> stream;
    if (in)
    {
        stream.resize(size_t(TIFFRawStripSize(in, 0)));
        EXPECT_EQ(TIFFReadRawStrip(in, 0, stream.data(), tmsize_t(stream.size())), tmsize_t(stream.size()));
        TIFFClose(in);
    }
    fs::remove(path);
    return stream;
}

// The header of sixteen 128-byte records padded with spaces, records as given.
std::vector<uint8_t> Header(const std::vector<std::string> &records)
{
    std::vector<uint8_t> header(2048, ' ');
    for (size_t i = 0; i < records.size() && i < 16; ++i)
        std::copy(records[i].begin(), records[i].end(), header.begin() + 128 * i);
    return header;
}

std::vector<std::string> Records(unsigned pels, unsigned lines, const std::string &orient = "000,270",
                                 const std::string &density = "0300")
{
    char size[64];
    std::snprintf(size, sizeof size, "rpelcnt: %06u,%06u", pels, lines);
    return {"srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE", "srcgph: NONE", "doccls: NONE",
            "rtype: 1",       "rorient: " + orient, size, "rdensty: " + density, "notes: NONE"};
}

std::vector<uint8_t> CALSFile(const std::vector<std::string> &records, const std::vector<uint8_t> &stream)
{
    std::vector<uint8_t> file = Header(records);
    file.insert(file.end(), stream.begin(), stream.end());
    return file;
}

// The decoded picture as a bilevel one (every pixel must be black or white).
bool Decode(const std::vector<uint8_t> &file, Bilevel &out, Status *status = nullptr, FrameInfo *info = nullptr)
{
    Status s;
    auto bitmap = Bitmap::FromMemory(file.data(), file.size(), &s);
    if (status)
        *status = s;
    if (!bitmap)
        return false;
    const FrameInfo &frame = bitmap->GetFrameInfo();
    if (info)
        *info = frame;
    std::vector<uint8_t> grey(size_t(frame.width) * frame.height, 0x77);
    s = bitmap->Decode(Layout::Gray8, grey.data(), ptrdiff_t(frame.width));
    if (status)
        *status = s;
    if (s != Status::Ok)
        return false;
    out.width = frame.width;
    out.height = frame.height;
    out.black.clear();
    for (uint8_t v : grey)
    {
        EXPECT_TRUE(v == 0 || v == 255) << int(v);
        out.black.push_back(v == 0);
    }
    return true;
}

std::vector<std::string> Rows(const Bilevel &b)
{
    std::vector<std::string> rows(b.height);
    for (unsigned y = 0; y < b.height; ++y)
        for (unsigned x = 0; x < b.width; ++x)
            rows[y] += b.black[size_t(y) * b.width + x] ? '#' : '.';
    return rows;
}

TEST(CALSCodec, Group4PicturesDecodeToTheirBitmaps)
{
    const unsigned sizes[][2] = {{1, 1}, {8, 3}, {203, 157}, {1728, 40}, {2550, 33}};
    for (const auto &size : sizes)
    {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        const Bilevel picture = Noise(size[0], size[1], size[0]);
        const std::vector<uint8_t> file = CALSFile(Records(size[0], size[1]), G4Stream(picture));
        ASSERT_EQ(Bitmap::Sniff(file.data(), file.size()), RawFormat::CALS);
        Bilevel got;
        FrameInfo info;
        ASSERT_TRUE(Decode(file, got, nullptr, &info));
        EXPECT_EQ(got.width, picture.width);
        EXPECT_EQ(got.height, picture.height);
        EXPECT_TRUE(got.black == picture.black);
        EXPECT_EQ(info.pixelFormat, PixelFormat::Indexed1);
        EXPECT_EQ(info.palette, (std::vector<uint32_t>{0xFFFFFFFFu, 0xFF000000u}));
        EXPECT_EQ(info.compression, Compression::CCITTG4);
        EXPECT_EQ(info.bitsPerSample, 1);
        EXPECT_EQ(info.samplesPerPixel, 1);
        EXPECT_EQ(info.dpiX, 300.0);
        EXPECT_EQ(info.dpiY, 300.0);
    }
}

// The stored picture (pels along the line, lines one after the other):
//   ##.
//   #..
// shown upright for each (pel path, line progression) of the format: the
// pel path is the turn counter-clockwise that sets the picture upright,
// the line progression says whether lines follow the pel path clockwise
// (270) or counter-clockwise (90).
struct OrientationCase
{
    const char *rorient;
    std::vector<std::string> shown;
};

TEST(CALSCodec, OrientationTurnsThePicture)
{
    const Bilevel stored = FromRows({"##.", "#.."});
    const std::vector<uint8_t> stream = G4Stream(stored);
    const OrientationCase cases[] = {
        {"000,270", {"##.", "#.."}},   {"180,090", {".##", "..#"}},    {"180,270", {"..#", ".##"}},
        {"000,090", {"#..", "##."}},   {"270,090", {"##", "#.", ".."}}, {"270,270", {"##", ".#", ".."}},
        {"090,090", {"..", ".#", "##"}}, {"090,270", {"..", "#.", "##"}},
        // Outside the eight: the usual orientation.
        {"045,270", {"##.", "#.."}},   {"000,180", {"##.", "#.."}},
    };
    for (const OrientationCase &c : cases)
    {
        SCOPED_TRACE(c.rorient);
        Bilevel got;
        ASSERT_TRUE(Decode(CALSFile(Records(3, 2, c.rorient), stream), got));
        EXPECT_EQ(Rows(got), c.shown);
    }
    // A large picture turned a quarter: each pixel lands where the turn puts it.
    const Bilevel big = Noise(67, 45, 3);
    Bilevel got;
    ASSERT_TRUE(Decode(CALSFile(Records(67, 45, "090,270"), G4Stream(big)), got));
    ASSERT_EQ(got.width, 45u);
    ASSERT_EQ(got.height, 67u);
    for (unsigned y = 0; y < got.height; ++y)
        for (unsigned x = 0; x < got.width; ++x)
            ASSERT_EQ(got.black[size_t(y) * 45 + x], big.black[size_t(x) * 67 + (66 - y)]) << x << "," << y;
}

// MagickWand's CALS writer (the engines' writer) gave this file for a 37 x 23
// image whose row r (from the bottom) is black where (x / 3 + r / 2) is even.
TEST(CALSCodec, FileOfAnotherWriterDecodes)
{
    const fs::path path =
        fs::path(ZYN_PROJECT_TESTDATA) / ".." / "fuzz" / "corpus" / "fuzz_engine_sb_read" / "w-cals-bilevel.bin";
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(file.empty()) << path;
    Bilevel got;
    FrameInfo info;
    ASSERT_TRUE(Decode(file, got, nullptr, &info));
    ASSERT_EQ(got.width, 37u);
    ASSERT_EQ(got.height, 23u);
    EXPECT_EQ(info.dpiX, 200.0);
    for (unsigned y = 0; y < 23; ++y)
        for (unsigned x = 0; x < 37; ++x)
            EXPECT_EQ(got.black[size_t(y) * 37 + x], (x / 3 + (22 - y) / 2) % 2 == 0) << x << "," << y;
}

// Headers as other writers lay them out: lines ended inside their record,
// capitals, spaces around the numbers, no density, no orientation.
TEST(CALSCodec, HeaderSpellingsAreRead)
{
    const Bilevel picture = Noise(40, 12, 9);
    const std::vector<uint8_t> stream = G4Stream(picture);
    struct Spelling
    {
        const char *what;
        std::vector<std::string> records;
        double dpi;
    };
    const Spelling spellings[] = {
        {"one record, lines ended", {std::string("rtype: 1\r\nrorient: 000,270\nrpelcnt: 40,12\nrdensty: 200\n")}, 200},
        {"capitals and spaces", {"SRCDOCID: NONE", "RTYPE: 1", "RPELCNT:   000040 , 000012  ", "RDENSTY: 0400"}, 400},
        {"no density, no orientation, no type", {"srcdocid: NONE", "rpelcnt: 000040,000012"}, 0},
        {"density given twice", {"srcdocid: NONE", "rpelcnt: 40,12", "rdensty: 0150,0150"}, 150},
        {"MIL-STD-1840 version line", {"version: MIL-STD-1840", "rpelcnt: 40,12"}, 0},
    };
    for (const Spelling &s : spellings)
    {
        SCOPED_TRACE(s.what);
        const std::vector<uint8_t> file = CALSFile(s.records, stream);
        EXPECT_EQ(Bitmap::Sniff(file.data(), file.size()), RawFormat::CALS);
        Bilevel got;
        FrameInfo info;
        ASSERT_TRUE(Decode(file, got, nullptr, &info));
        EXPECT_TRUE(got.black == picture.black);
        EXPECT_EQ(info.dpiX, s.dpi);
    }
}

struct BrokenCase
{
    const char *what;
    std::function<void(std::vector<std::string> &, std::vector<uint8_t> &)> edit;
    Status open;
    Status decode;
};

TEST(CALSCodec, BrokenFilesAreRefused)
{
    const Bilevel picture = Noise(300, 200, 4);
    const std::vector<uint8_t> good = G4Stream(picture);
    const std::vector<uint8_t> shorter = G4Stream(Noise(300, 100, 4));
    auto record = [](std::vector<std::string> &r, const char *key, const std::string &text) {
        for (std::string &line : r)
            if (line.rfind(key, 0) == 0)
                line = text;
    };
    const BrokenCase cases[] = {
        {"intact", [](auto &, auto &) {}, Status::Ok, Status::Ok},
        {"no picture size", [&](auto &r, auto &) { record(r, "rpelcnt", "rpelcnt: NONE"); }, Status::Corrupt,
         Status::Ok},
        {"size missing", [&](auto &r, auto &) { record(r, "rpelcnt", "notes: NONE"); }, Status::Corrupt, Status::Ok},
        {"zero pels", [&](auto &r, auto &) { record(r, "rpelcnt", "rpelcnt: 000000,000200"); }, Status::Corrupt,
         Status::Ok},
        {"one number", [&](auto &r, auto &) { record(r, "rpelcnt", "rpelcnt: 000300"); }, Status::Corrupt,
         Status::Ok},
        {"three numbers", [&](auto &r, auto &) { record(r, "rpelcnt", "rpelcnt: 300,200,1"); }, Status::Corrupt,
         Status::Ok},
        {"number past 2^31", [&](auto &r, auto &) { record(r, "rpelcnt", "rpelcnt: 99999999999,200"); },
         Status::Corrupt, Status::Ok},
        {"tiled type 2", [&](auto &r, auto &) { record(r, "rtype", "rtype: 2"); }, Status::Unsupported, Status::Ok},
        {"type not a number", [&](auto &r, auto &) { record(r, "rtype", "rtype: one"); }, Status::Corrupt,
         Status::Ok},
        {"huge picture", [&](auto &r, auto &) { record(r, "rpelcnt", "rpelcnt: 200000,200000"); }, Status::TooLarge,
         Status::Ok},
        // 3 bytes of data hold at most 24 lines.
        {"more lines than the data holds", [](auto &, auto &s) { s.resize(3); }, Status::Corrupt, Status::Ok},
        {"header only", [](auto &, auto &s) { s.clear(); }, Status::Corrupt, Status::Ok},
        {"stream cut in half", [](auto &, auto &s) { s.resize(s.size() / 2); }, Status::Ok, Status::Corrupt},
        {"stream of fewer lines", [&](auto &, auto &s) { s = shorter; }, Status::Ok, Status::Corrupt},
        {"stream of noise", [](auto &, auto &s) {
             std::mt19937 random(7);
             for (uint8_t &b : s)
                 b = uint8_t(random());
         },
         Status::Ok, Status::Corrupt},
    };
    for (const BrokenCase &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::string> records = Records(300, 200);
        std::vector<uint8_t> stream = good;
        c.edit(records, stream);
        const std::vector<uint8_t> file = CALSFile(records, stream);
        Status status;
        auto bitmap = Bitmap::FromMemory(file.data(), file.size(), &status);
        EXPECT_EQ(status, c.open);
        EXPECT_EQ(bool(bitmap), c.open == Status::Ok);
        if (!bitmap)
            continue;
        const FrameInfo &info = bitmap->GetFrameInfo();
        std::vector<uint8_t> grey(size_t(info.width) * info.height);
        EXPECT_EQ(bitmap->Decode(Layout::Gray8, grey.data(), ptrdiff_t(info.width)), c.decode);
        EXPECT_EQ(bitmap->Decode(Layout::Gray16, grey.data(), ptrdiff_t(info.width) * 2), Status::InvalidArgument);
    }
    // A header cut short, and text that only starts like a header.
    std::vector<uint8_t> cut = CALSFile(Records(300, 200), good);
    cut.resize(1000);
    Status status;
    EXPECT_FALSE(Bitmap::FromMemory(cut.data(), cut.size(), &status));
    EXPECT_EQ(status, Status::Corrupt);
    const std::string text = "notes: a text file, not a picture\n";
    EXPECT_EQ(Bitmap::Sniff(reinterpret_cast<const uint8_t *>(text.data()), text.size()), RawFormat::CALS);
    const std::string other = "subject: hello\n";
    EXPECT_EQ(Bitmap::Sniff(reinterpret_cast<const uint8_t *>(other.data()), other.size()), RawFormat::Other);
}

} // namespace
