// Interpreting EXIF blocks with ZYNMMImageMetadata: both byte orders, the
// header forms, result codes, and damaged blocks made by hand (cut short,
// offsets past the end, huge counts, IFD pointers that loop).
#include "engine/ZYNMMImageMetadataAccess.h"
#include "ZYNMMImageMetadata.h"
#include "ZYNMMResultCodes.h"

#include "ExifTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using exiftest::BlockWriter;
using exiftest::Bytes;
using exiftest::FindSnap;
using exiftest::Snap;
using exiftest::Snapshot;
typedef ZYNMMImageMetadataAccess Access;
typedef ZYNMMImageMetadata MD;

namespace
{
constexpr uint16_t ASCII = MD::EXIF_TYPE_ASCII;
constexpr uint16_t SHORT = MD::EXIF_TYPE_SHORT;
constexpr uint16_t LONG = MD::EXIF_TYPE_LONG;
constexpr uint16_t RATIONAL = MD::EXIF_TYPE_RATIONAL;
constexpr uint16_t UNDEFINED = MD::EXIF_TYPE_UNDEFINED;
constexpr uint16_t SRATIONAL = MD::EXIF_TYPE_SRATIONAL;

HRESULT Interpret(MD &m, const Bytes &b, const unsigned char *header = nullptr)
{
    return Access::Interpret(m, b.data(), static_cast<int>(b.size()), header);
}

std::vector<unsigned short> Tags(const MD &m)
{
    std::vector<unsigned short> tags;
    for (int i = 0; i < m.GetNumberOfEntries(); ++i) tags.push_back(m.GetID(i));
    return tags;
}

// IFD0 at 8 with Make, Orientation, resolution, a pointer to an Exif IFD at
// 100 with an exposure time, a bias, a version, an image width and a note.
Bytes SampleBlock(bool be)
{
    BlockWriter w(be);
    w.Header(8)
        .Count(8, 4)
        .Entry(8, 0, 0x010F, ASCII, 6, 200)
        .ShortEntry(8, 1, 0x0112, 6)
        .Entry(8, 2, 0x011A, RATIONAL, 1, 210)
        .Entry(8, 3, 0x8769, LONG, 1, 100)
        .Bytes_(200, "Canon", 6)
        .U32(210, 300)
        .U32(214, 1)
        .Count(100, 5)
        .Entry(100, 0, 0x829A, RATIONAL, 1, 220)
        .Entry(100, 1, 0x9204, SRATIONAL, 1, 228)
        .Entry(100, 2, 0x9000, UNDEFINED, 4, 0)
        .Bytes_(100 + 2 + 24 + 8, "0221", 4)
        .Entry(100, 3, 0xA002, LONG, 1, 0x00012345)
        .Entry(100, 4, 0x927C, UNDEFINED, 6, 236)
        .U32(220, 1)
        .U32(224, 160)
        .U32(228, 0xFFFFFFFEu) // -2
        .U32(232, 3)
        .Bytes_(236, "\x01\x02\x03\x04\x05\x06", 6)
        .Size(256);
    return w.Get();
}
} // namespace

TEST(ExifInterpret, BothByteOrdersGiveTheSameLittleEndianValues)
{
    const std::vector<Snap> expected = {
        {0x010F, ASCII, 6, {'C', 'a', 'n', 'o', 'n', 0}},
        {0x0112, SHORT, 1, {6, 0}},
        {0x011A, RATIONAL, 1, {0x2C, 0x01, 0, 0, 1, 0, 0, 0}},
        {0x829A, RATIONAL, 1, {1, 0, 0, 0, 160, 0, 0, 0}},
        {0x9204, SRATIONAL, 1, {0xFE, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}},
        {0x9000, UNDEFINED, 4, {'0', '2', '2', '1'}},
        {0xA002, LONG, 1, {0x45, 0x23, 0x01, 0}},
        {0x927C, UNDEFINED, 6, {1, 2, 3, 4, 5, 6}},
    };
    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "MM" : "II");
        MD m;
        EXPECT_EQ(Interpret(m, SampleBlock(be)), S_OK);
        EXPECT_EQ(Snapshot(m), expected);
    }
}

TEST(ExifInterpret, ArgumentsAndTooShortBlocks)
{
    MD m;
    const Bytes seven(7, 0);
    EXPECT_EQ(Access::Interpret(m, nullptr, 100, nullptr), ZYNMM_E_EXIF_NODATA);
    EXPECT_EQ(Access::Interpret(m, seven.data(), 0, nullptr), ZYNMM_E_EXIF_NODATA);
    EXPECT_EQ(Access::Interpret(m, seven.data(), 7, nullptr), E_FAIL);
    EXPECT_EQ(Access::Interpret(m, seven.data(), -1, nullptr), E_FAIL);

    const Bytes block = SampleBlock(false);
    EXPECT_EQ(Access::InterpretIFD(m, nullptr, 100, 0, 0), E_INVALIDARG);
    EXPECT_EQ(Access::InterpretIFD(m, block.data(), 0, 0, 0), E_INVALIDARG);
    EXPECT_EQ(Access::InterpretIFD(m, block.data(), 256, -1, 0), E_INVALIDARG);
    EXPECT_EQ(Access::InterpretIFD(m, block.data(), 256, 255, 0), E_INVALIDARG);
    EXPECT_EQ(Access::InterpretIFD(m, block.data(), 256, 254, 0), S_OK); // an IFD of 0 entries
    EXPECT_EQ(m.GetNumberOfEntries(), 0);
}

TEST(ExifInterpret, IFDOffsetOutsideTheBlockReadsNothing)
{
    for (uint32_t ifd0 : {256u, 255u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(ifd0);
        Bytes b = SampleBlock(false);
        exiftest::Put32(b, 4, ifd0, false);
        MD m;
        EXPECT_EQ(Interpret(m, b), E_INVALIDARG);
        EXPECT_EQ(m.GetNumberOfEntries(), 0);
    }
}

TEST(ExifInterpret, WithoutTiffHeaderTheBlockIsABareIFD)
{
    // No byte-order mark: a little-endian IFD at offset 0.
    BlockWriter bare(false);
    bare.Count(0, 1).ShortEntry(0, 0, 0x0112, 3).Size(18);
    MD m;
    EXPECT_EQ(Interpret(m, bare.Get()), S_OK);
    EXPECT_EQ(Tags(m), (std::vector<unsigned short>{0x0112}));

    // A mark with the wrong magic number is read the same way: "II" is then
    // an entry count of 0x4949, the magic number the first (unknown) tag,
    // and the walk stops where the entries run past the block.
    BlockWriter wrongMagic(false);
    wrongMagic.Bytes_(0, "II", 2).Count(2, 43).ShortEntry(0, 1, 0x0112, 3).Size(31);
    MD w;
    EXPECT_EQ(Interpret(w, wrongMagic.Get()), ZYNMM_S_EXIF_ENTRIESDROPPED);
    EXPECT_EQ(Tags(w), (std::vector<unsigned short>{0x0112}));
}

TEST(ExifInterpret, SeparateHeaderGivesTheByteOrderOfABareIFD)
{
    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "MM" : "II");
        BlockWriter ifd(be);
        ifd.Count(0, 2)
            .ShortEntry(0, 0, 0xA001, 1)
            .Entry(0, 1, 0x829D, RATIONAL, 1, 30)
            .U32(30, 71)
            .U32(34, 10);
        BlockWriter header(be);
        header.Header(8);
        MD m;
        EXPECT_EQ(Interpret(m, ifd.Get(), header.Get().data()), S_OK);
        const std::vector<Snap> expected = {
            {0xA001, SHORT, 1, {1, 0}},
            {0x829D, RATIONAL, 1, {71, 0, 0, 0, 10, 0, 0, 0}},
        };
        EXPECT_EQ(Snapshot(m), expected);
    }
}

TEST(ExifInterpret, ExifOnlyBlockReadsBackWithASeparateHeader)
{
    MD m;
    const ExifRational fnumber = {28, 10};
    ASSERT_EQ(m.SetData(0x829D, &fnumber, 1), S_OK);
    ASSERT_EQ(m.SetData(0x9290, "123", 4), S_OK);
    Bytes block;
    ASSERT_EQ(Access::GenerateBlock(m, block, 1), S_OK);
    const unsigned char header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    MD back;
    EXPECT_EQ(Interpret(back, block, header), S_OK);
    const std::vector<Snap> snaps = Snapshot(back);
    EXPECT_EQ(snaps.size(), 3u); // the two and the version
    EXPECT_EQ(*FindSnap(snaps, 0x829D), (Snap{0x829D, RATIONAL, 1, {28, 0, 0, 0, 10, 0, 0, 0}}));
    EXPECT_EQ(exiftest::AsText(FindSnap(snaps, 0x9000)), "0230");
}

TEST(ExifInterpret, KeepsEntriesAlreadyHeldUnlessTheBlockReplacesThem)
{
    MD m;
    const unsigned short one = 1;
    ASSERT_EQ(m.SetData(0x0110, "Model", 6), S_OK);
    ASSERT_EQ(m.SetData(0x0112, &one, 1), S_OK);
    EXPECT_EQ(Interpret(m, SampleBlock(false)), S_OK);
    const std::vector<Snap> snaps = Snapshot(m);
    EXPECT_EQ(exiftest::AsText(FindSnap(snaps, 0x0110)), std::string("Model", 6));
    EXPECT_EQ(FindSnap(snaps, 0x0112)->value, (Bytes{6, 0}));
    EXPECT_EQ(m.GetID(0), 0x0110); // the replaced tag moved to the block's place
    EXPECT_EQ(m.GetID(2), 0x0112);
}

TEST(ExifInterpret, ALaterEntryWithTheSameTagWins)
{
    BlockWriter w(false);
    w.Header(8).Count(8, 3).ShortEntry(8, 0, 0x0112, 1).ShortEntry(8, 1, 0x0128, 2).ShortEntry(8, 2, 0x0112, 8).Size(50);
    MD m;
    EXPECT_EQ(Interpret(m, w.Get()), S_OK);
    EXPECT_EQ(Tags(m), (std::vector<unsigned short>{0x0128, 0x0112}));
    EXPECT_EQ(FindSnap(Snapshot(m), 0x0112)->value, (Bytes{8, 0}));
}

// The result of one IFD follows its last checked entry; dropped entries
// turn a clean result into "some entries dropped".
struct ResultCase
{
    const char *what;
    HRESULT expected;
    std::vector<unsigned short> kept;
    void (*damage)(BlockWriter &w); // the second entry of IFD0 at 8
};

class ExifInterpretResult : public testing::TestWithParam<ResultCase>
{
};

TEST_P(ExifInterpretResult, FollowsTheLastCheckedEntry)
{
    const ResultCase &c = GetParam();
    BlockWriter w(false);
    w.Header(8).Count(8, 2).ShortEntry(8, 0, 0x0112, 1).Size(64);
    c.damage(w);
    MD m;
    EXPECT_EQ(Interpret(m, w.Get()), c.expected);
    EXPECT_EQ(Tags(m), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ExifInterpretResult,
    testing::Values(
        ResultCase{"known last entry", S_OK, {0x0112, 0x0128},
                   [](BlockWriter &w) { w.ShortEntry(8, 1, 0x0128, 2); }},
        ResultCase{"unknown last tag", ZYNMM_E_EXIF_UNKNOWNTAG, {0x0112},
                   [](BlockWriter &w) { w.Entry(8, 1, 0x0111, LONG, 1, 0); }},
        ResultCase{"bad type last", ZYNMM_E_EXIF_BADTYPE, {0x0112},
                   [](BlockWriter &w) { w.Entry(8, 1, 0x0128, LONG, 1, 2); }},
        ResultCase{"bad count last", ZYNMM_E_EXIF_BADCOUNT, {0x0112},
                   [](BlockWriter &w) { w.Entry(8, 1, 0x0132, ASCII, 19, 40); }},
        ResultCase{"zero count last", E_INVALIDARG, {0x0112},
                   [](BlockWriter &w) { w.Entry(8, 1, 0x010F, ASCII, 0, 0); }},
        ResultCase{"count beyond 31 bits", ZYNMM_E_EXIF_BADCOUNT, {0x0112},
                   [](BlockWriter &w) { w.Entry(8, 1, 0x927C, UNDEFINED, 0x80000000u, 40); }},
        ResultCase{"count whose bytes overflow", ZYNMM_E_EXIF_BADCOUNT, {0x0112},
                   [](BlockWriter &w) { w.Entry(8, 1, 0x8827, SHORT, 0x7FFFFFFFu, 40); }},
        ResultCase{"huge count of an unknown tag", ZYNMM_E_EXIF_UNKNOWNTAG, {0x0112},
                   [](BlockWriter &w) { w.Entry(8, 1, 0x0111, LONG, 0xFFFFFFFFu, 40); }},
        ResultCase{"value past the end", ZYNMM_S_EXIF_ENTRIESDROPPED, {0x0112},
                   [](BlockWriter &w) { w.Entry(8, 1, 0x010F, ASCII, 10, 60); }},
        ResultCase{"value ends exactly at the end", S_OK, {0x0112, 0x010F},
                   [](BlockWriter &w) { w.Entry(8, 1, 0x010F, ASCII, 10, 54); }},
        ResultCase{"value offset wraps around", ZYNMM_S_EXIF_ENTRIESDROPPED, {0x0112},
                   [](BlockWriter &w) { w.Entry(8, 1, 0x010F, ASCII, 16, 0xFFFFFFF8u); }},
        ResultCase{"largest count, value cannot fit", ZYNMM_S_EXIF_ENTRIESDROPPED, {0x0112},
                   [](BlockWriter &w) { w.Entry(8, 1, 0x927C, UNDEFINED, 0x7FFFFFFFu, 0); }},
        ResultCase{"cut inside the entries", ZYNMM_S_EXIF_ENTRIESDROPPED, {0x0112},
                   [](BlockWriter &w) { w.Count(8, 2).Size(8 + 2 + 12 + 11); }},
        ResultCase{"count claims 65535 entries", ZYNMM_S_EXIF_ENTRIESDROPPED, {0x0112, 0x0128},
                   [](BlockWriter &w) { w.Count(8, 0xFFFF).ShortEntry(8, 1, 0x0128, 2).Size(34); }},
        ResultCase{"damaged, then a good last entry", ZYNMM_S_EXIF_ENTRIESDROPPED, {0x0112, 0x0128},
                   [](BlockWriter &w) { w.Count(8, 3).Entry(8, 1, 0x0128, LONG, 1, 0).ShortEntry(8, 2, 0x0128, 3); }},
        ResultCase{"damaged, then an unknown last tag", ZYNMM_E_EXIF_UNKNOWNTAG, {0x0112},
                   [](BlockWriter &w) { w.Count(8, 3).Entry(8, 1, 0x010F, ASCII, 99, 60).Entry(8, 2, 0x0201, LONG, 1, 0); }}),
    [](const testing::TestParamInfo<ResultCase> &info) {
        std::string name;
        for (const char *p = info.param.what; *p; ++p)
            if (isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

TEST(ExifInterpret, APointerToItsOwnIFDIsNotFollowed)
{
    BlockWriter w(false);
    w.Header(8)
        .Count(8, 3)
        .ShortEntry(8, 0, 0x0112, 1)
        .Entry(8, 1, 0x8769, LONG, 1, 8)
        .Entry(8, 2, 0x010F, ASCII, 3, 0)
        .Bytes_(8 + 2 + 24 + 8, "ab", 3)
        .Size(50);
    MD m;
    EXPECT_EQ(Interpret(m, w.Get()), S_OK);
    EXPECT_EQ(Tags(m), (std::vector<unsigned short>{0x0112, 0x010F}));
}

TEST(ExifInterpret, PointersThatLoopBetweenIFDsEnd)
{
    // IFD0 at 8 -> Exif IFD at 40 -> back to IFD0 and to itself.
    BlockWriter w(true);
    w.Header(8)
        .Count(8, 2)
        .ShortEntry(8, 0, 0x0112, 1)
        .Entry(8, 1, 0x8769, LONG, 1, 40)
        .Count(40, 4)
        .ShortEntry(40, 0, 0x9207, 5)
        .Entry(40, 1, 0x8769, LONG, 1, 8)
        .Entry(40, 2, 0x8769, LONG, 1, 40)
        .ShortEntry(40, 3, 0x9209, 9)
        .Size(100);
    MD m;
    EXPECT_EQ(Interpret(m, w.Get()), S_OK);
    EXPECT_EQ(Tags(m), (std::vector<unsigned short>{0x0112, 0x9207, 0x9209}));
}

TEST(ExifInterpret, ManyPointersToTheSameIFDReadItOnce)
{
    // 200 pointers in IFD0, each to the Exif IFD, whose 200 pointers lead
    // back: without remembering visited IFDs the walk would be exponential.
    const int n = 200;
    const size_t exifAt = 8 + 2 + 12 * n + 4;
    BlockWriter w(false);
    w.Header(8).Count(8, n).Count(exifAt, n);
    for (int i = 0; i < n; ++i) {
        w.Entry(8, i, 0x8769, LONG, 1, uint32_t(exifAt));
        w.Entry(exifAt, i, 0x8769, LONG, 1, 8);
    }
    w.ShortEntry(exifAt, n - 1, 0xA001, 1).Size(exifAt + 2 + 12 * n + 4);
    MD m;
    EXPECT_EQ(Interpret(m, w.Get()), S_OK);
    EXPECT_EQ(Tags(m), (std::vector<unsigned short>{0xA001}));
}

TEST(ExifInterpret, PointerResultsDoNotLeakIntoTheHoldingIFD)
{
    // The Exif IFD ends with an unknown tag and its pointer is fine; a
    // second pointer leads past the block.  IFD0 itself is clean.
    BlockWriter w(false);
    w.Header(8)
        .Count(8, 3)
        .Entry(8, 0, 0x8769, LONG, 1, 60)
        .Entry(8, 1, 0x8769, LONG, 1, 5000)
        .ShortEntry(8, 2, 0x0112, 1)
        .Count(60, 2)
        .ShortEntry(60, 0, 0xA001, 1)
        .Entry(60, 1, 0xA005, LONG, 1, 0)
        .Size(90);
    MD m;
    EXPECT_EQ(Interpret(m, w.Get()), S_OK);
    EXPECT_EQ(Tags(m), (std::vector<unsigned short>{0xA001, 0x0112}));
}
