// Entries of ZYNMMImageMetadata: the tag table, storing with SetData,
// reading back, copying and assignment.
#include "engine/ZYNMMImageMetadataAccess.h"
#include "ZYNMMImageMetadata.h"
#include "ZYNMMResultCodes.h"

#include "ExifTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

using exiftest::Snap;
using exiftest::Snapshot;
typedef ZYNMMImageMetadataAccess Access;
typedef ZYNMMImageMetadata MD;

namespace
{
constexpr int kAny = -1;

// The tag table written out once more by hand, one row per rule.
struct TableRow
{
    std::vector<unsigned short> types;
    int count; // the only count accepted, or kAny
    std::vector<unsigned short> tags;
    std::vector<int> otherCounts; // further accepted counts
};

const std::vector<TableRow> &Table()
{
    static const std::vector<TableRow> rows = {
        {{MD::EXIF_TYPE_SHORT}, 1,
         {0x0103, 0x0106, 0x0112, 0x0115, 0x011C, 0x0128, 0x8822, 0x8830, 0x9207, 0x9208, 0x9209, 0xA001,
          0xA210, 0xA217, 0xA401, 0xA402, 0xA403, 0xA405, 0xA406, 0xA407, 0xA408, 0xA409, 0xA40A, 0xA40C},
         {}},
        {{MD::EXIF_TYPE_SHORT, MD::EXIF_TYPE_LONG}, 1, {0x0100, 0x0101, 0xA002, 0xA003}, {}},
        {{MD::EXIF_TYPE_SHORT}, 3, {0x0102}, {}},
        {{MD::EXIF_TYPE_SHORT}, 768, {0x012D}, {}},
        {{MD::EXIF_TYPE_SHORT}, 2, {0xA214}, {}},
        {{MD::EXIF_TYPE_SHORT}, 2, {0x9214}, {3, 4}},
        {{MD::EXIF_TYPE_SHORT}, kAny, {0x8827}, {}},
        {{MD::EXIF_TYPE_LONG}, 1, {0x8769, 0x8831, 0x8832, 0x8833, 0x8834, 0x8835}, {}},
        {{MD::EXIF_TYPE_RATIONAL}, 1,
         {0x011A, 0x011B, 0x829A, 0x829D, 0x9102, 0x9202, 0x9205, 0x9206, 0x920A, 0xA20B, 0xA20E, 0xA20F,
          0xA215, 0xA404, 0xA500},
         {}},
        {{MD::EXIF_TYPE_RATIONAL}, 2, {0x013E}, {}},
        {{MD::EXIF_TYPE_RATIONAL}, 4, {0xA432}, {}},
        {{MD::EXIF_TYPE_RATIONAL}, 6, {0x013F, 0x0214}, {}},
        {{MD::EXIF_TYPE_SRATIONAL}, 1, {0x9201, 0x9203, 0x9204}, {}},
        {{MD::EXIF_TYPE_ASCII}, kAny,
         {0x010E, 0x010F, 0x0110, 0x0131, 0x013B, 0x8298, 0x8824, 0x9290, 0x9291, 0x9292, 0xA430, 0xA431,
          0xA433, 0xA434, 0xA435},
         {}},
        {{MD::EXIF_TYPE_ASCII}, 20, {0x0132, 0x9003, 0x9004}, {}},
        {{MD::EXIF_TYPE_ASCII}, 33, {0xA420}, {}},
        {{MD::EXIF_TYPE_UNDEFINED}, 4, {0x9000, 0x9101, 0xA000}, {}},
        {{MD::EXIF_TYPE_UNDEFINED}, 1, {0xA300, 0xA301}, {}},
        {{MD::EXIF_TYPE_UNDEFINED}, kAny, {0x8828, 0x927C, 0x9286, 0xA20C, 0xA302, 0xA40B}, {}},
    };
    return rows;
}

const unsigned short kAllTypes[] = {MD::EXIF_TYPE_ASCII,     MD::EXIF_TYPE_SHORT,    MD::EXIF_TYPE_LONG,
                                    MD::EXIF_TYPE_RATIONAL,  MD::EXIF_TYPE_UNDEFINED, MD::EXIF_TYPE_SRATIONAL};

int Width(unsigned short type)
{
    switch (type) {
    case MD::EXIF_TYPE_SHORT: return 2;
    case MD::EXIF_TYPE_LONG: return 4;
    case MD::EXIF_TYPE_RATIONAL:
    case MD::EXIF_TYPE_SRATIONAL: return 8;
    default: return 1;
    }
}

bool Accepts(const TableRow &row, unsigned short type)
{
    for (unsigned short t : row.types)
        if (t == type) return true;
    return false;
}
} // namespace

TEST(ExifTagTable, EveryRowAcceptsItsTypesAndCountsAndNothingElse)
{
    MD m;
    for (const TableRow &row : Table()) {
        for (unsigned short tag : row.tags) {
            SCOPED_TRACE(testing::Message() << "tag 0x" << std::hex << tag);
            const int good = row.count == kAny ? 1 : row.count;
            for (unsigned short type : kAllTypes) {
                int size = -1;
                HRESULT hr = Access::CheckTypeAndSize(m, tag, type, good, size);
                if (Accepts(row, type)) {
                    EXPECT_EQ(hr, S_OK) << "type " << type;
                    EXPECT_EQ(size, good * Width(type));
                } else {
                    EXPECT_EQ(hr, ZYNMM_E_EXIF_BADTYPE) << "type " << type;
                    EXPECT_EQ(size, 0);
                }
            }
            const unsigned short type = row.types.front();
            int size = -1;
            if (row.count == kAny) {
                EXPECT_EQ(Access::CheckTypeAndSize(m, tag, type, 1000, size), S_OK);
                EXPECT_EQ(size, 1000 * Width(type));
            } else {
                EXPECT_EQ(Access::CheckTypeAndSize(m, tag, type, row.count + 1 + (row.otherCounts.empty() ? 0 : 2), size),
                          ZYNMM_E_EXIF_BADCOUNT);
                EXPECT_EQ(size, 0);
                if (row.count > 1) {
                    EXPECT_EQ(Access::CheckTypeAndSize(m, tag, type, row.count - 1, size), ZYNMM_E_EXIF_BADCOUNT);
                }
                for (int c : row.otherCounts) {
                    EXPECT_EQ(Access::CheckTypeAndSize(m, tag, type, c, size), S_OK);
                    EXPECT_EQ(size, c * Width(type));
                }
            }
            EXPECT_EQ(Access::CheckTypeAndSize(m, tag, type, 0, size), E_INVALIDARG);
            EXPECT_EQ(Access::CheckTypeAndSize(m, tag, type, -5, size), E_INVALIDARG);
        }
    }
}

TEST(ExifTagTable, KnowsExactlyTheNinetyOneTags)
{
    std::set<unsigned short> expected;
    for (const TableRow &row : Table()) expected.insert(row.tags.begin(), row.tags.end());
    ASSERT_EQ(expected.size(), 91u);

    MD m;
    std::set<unsigned short> known;
    for (int tag = 0; tag <= 0xFFFF; ++tag) {
        int size = 0;
        if (Access::CheckTypeAndSize(m, static_cast<unsigned short>(tag), MD::EXIF_TYPE_ASCII, 1, size) !=
            ZYNMM_E_EXIF_UNKNOWNTAG)
            known.insert(static_cast<unsigned short>(tag));
    }
    EXPECT_EQ(known, expected);
    // Strip, thumbnail and other IFD pointers are deliberately not kept.
    for (unsigned short tag : {0x0111, 0x0116, 0x0117, 0x0201, 0x0202, 0x0211, 0x0212, 0x0213, 0x8825, 0xA005})
        EXPECT_EQ(known.count(tag), 0u) << std::hex << tag;
}

TEST(ExifTagTable, CountsWhoseByteSizeOverflowAreRefused)
{
    MD m;
    int size = -1;
    // 0x8827 takes any count of 2-byte values: INT_MAX values do not fit an int of bytes.
    EXPECT_EQ(Access::CheckTypeAndSize(m, 0x8827, MD::EXIF_TYPE_SHORT, INT_MAX, size), ZYNMM_E_EXIF_BADCOUNT);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(Access::CheckTypeAndSize(m, 0x8827, MD::EXIF_TYPE_SHORT, INT_MAX / 2, size), S_OK);
    EXPECT_EQ(size, INT_MAX / 2 * 2);
    EXPECT_EQ(Access::CheckTypeAndSize(m, 0x927C, MD::EXIF_TYPE_UNDEFINED, INT_MAX, size), S_OK);
    EXPECT_EQ(size, INT_MAX);
    // The large count is refused before any value byte is touched.
    static const unsigned short one = 1;
    EXPECT_EQ(m.SetData(0x8827, &one, INT_MAX), ZYNMM_E_EXIF_BADCOUNT);
    EXPECT_EQ(m.GetNumberOfEntries(), 0);
}

TEST(ExifMetadataSetData, EachOverloadStoresItsTypeCountAndBytes)
{
    MD m;
    const unsigned short shorts[3] = {8, 8, 8};
    const unsigned int width = 4000;
    const ExifRational exposure = {1, 250};
    const ExifSRational bias[1] = {{-2, 3}};
    const unsigned char version[4] = {'0', '2', '2', '1'};
    ASSERT_EQ(m.SetData(0x010F, "Canon", 6), S_OK);
    ASSERT_EQ(m.SetData(0x0102, shorts, 3), S_OK);
    ASSERT_EQ(m.SetData(0xA002, &width, 1), S_OK);
    ASSERT_EQ(m.SetData(0x829A, &exposure, 1), S_OK);
    ASSERT_EQ(m.SetData(0x9204, bias, 1), S_OK);
    ASSERT_EQ(m.SetData(0x9000, static_cast<const void *>(version), 4), S_OK);

    const std::vector<Snap> snaps = Snapshot(m);
    const std::vector<Snap> expected = {
        {0x010F, MD::EXIF_TYPE_ASCII, 6, {'C', 'a', 'n', 'o', 'n', 0}},
        {0x0102, MD::EXIF_TYPE_SHORT, 3, {8, 0, 8, 0, 8, 0}},
        {0xA002, MD::EXIF_TYPE_LONG, 1, {0xA0, 0x0F, 0, 0}},
        {0x829A, MD::EXIF_TYPE_RATIONAL, 1, {1, 0, 0, 0, 250, 0, 0, 0}},
        {0x9204, MD::EXIF_TYPE_SRATIONAL, 1, {0xFE, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}},
        {0x9000, MD::EXIF_TYPE_UNDEFINED, 4, {'0', '2', '2', '1'}},
    };
    EXPECT_EQ(snaps, expected);
}

TEST(ExifMetadataSetData, ImageWidthTakesTheTypeOfTheOverload)
{
    MD m;
    const unsigned short w16 = 640;
    const unsigned int w32 = 70000;
    unsigned short type = 0;
    int count = 0, size = 0;
    unsigned char buf[8] = {};

    ASSERT_EQ(m.SetData(0x0100, &w16, 1), S_OK);
    EXPECT_EQ(m.GetDataSizeInBytes(0x0100, size), S_OK);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(m.GetData(0x0100, type, count, buf, sizeof buf), S_OK);
    EXPECT_EQ(type, MD::EXIF_TYPE_SHORT);

    ASSERT_EQ(m.SetData(0x0100, &w32, 1), S_OK);
    EXPECT_EQ(m.GetDataSizeInBytes(0x0100, size), S_OK);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(m.GetData(0x0100, type, count, buf, sizeof buf), S_OK);
    EXPECT_EQ(type, MD::EXIF_TYPE_LONG);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(buf[0] | (buf[1] << 8) | (buf[2] << 16), 70000);
    EXPECT_EQ(m.GetNumberOfEntries(), 1);
}

TEST(ExifMetadataSetData, StoringATagAgainKeepsOneEntryAndMovesItLast)
{
    MD m;
    const unsigned short one = 1, six = 6;
    ASSERT_EQ(m.SetData(0x0112, &one, 1), S_OK);
    ASSERT_EQ(m.SetData(0x010F, "Nikon", 6), S_OK);
    ASSERT_EQ(m.SetData(0x0112, &six, 1), S_OK);

    ASSERT_EQ(m.GetNumberOfEntries(), 2);
    EXPECT_EQ(m.GetID(0), 0x010F);
    EXPECT_EQ(m.GetID(1), 0x0112);
    const std::vector<Snap> snaps = Snapshot(m);
    const Snap *s = exiftest::FindSnap(snaps, 0x0112);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->value, (exiftest::Bytes{6, 0}));
}

TEST(ExifMetadataSetData, RefusedCallsChangeNothing)
{
    const unsigned short one = 1;
    const ExifRational r = {72, 1};
    static const char date19[] = "2024:01:02 03:04:05"; // 19 characters plus its zero
    struct Case
    {
        const char *what;
        HRESULT expected;
        HRESULT (*call)(MD &, const unsigned short &, const ExifRational &);
    };
    const Case cases[] = {
        {"count 0", E_INVALIDARG, [](MD &m, const unsigned short &v, const ExifRational &) { return m.SetData(0x0112, &v, 0); }},
        {"negative count", E_INVALIDARG, [](MD &m, const unsigned short &v, const ExifRational &) { return m.SetData(0x0112, &v, -3); }},
        {"null array", E_INVALIDARG, [](MD &m, const unsigned short &, const ExifRational &) {
             return m.SetData(0x0112, static_cast<const unsigned short *>(nullptr), 1); }},
        {"null text", E_INVALIDARG, [](MD &m, const unsigned short &, const ExifRational &) {
             return m.SetData(0x0132, static_cast<const char *>(nullptr), 20); }},
        {"unknown tag", ZYNMM_E_EXIF_UNKNOWNTAG, [](MD &m, const unsigned short &v, const ExifRational &) { return m.SetData(0x0111, &v, 1); }},
        {"SHORT for a RATIONAL tag", ZYNMM_E_EXIF_BADTYPE, [](MD &m, const unsigned short &v, const ExifRational &) { return m.SetData(0x011A, &v, 1); }},
        {"RATIONAL for a SHORT tag", ZYNMM_E_EXIF_BADTYPE, [](MD &m, const unsigned short &, const ExifRational &r) { return m.SetData(0x0112, &r, 1); }},
        {"date without its zero", ZYNMM_E_EXIF_BADCOUNT, [](MD &m, const unsigned short &, const ExifRational &) { return m.SetData(0x0132, date19, 19); }},
        {"two orientations", ZYNMM_E_EXIF_BADCOUNT, [](MD &m, const unsigned short &v, const ExifRational &) {
             const unsigned short two[2] = {v, v};
             return m.SetData(0x0112, two, 2); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MD m;
        const unsigned short three = 3;
        ASSERT_EQ(m.SetData(0x0112, &three, 1), S_OK);
        ASSERT_EQ(m.SetData(0x0132, date19, 20), S_OK);
        const std::vector<Snap> before = Snapshot(m);
        EXPECT_EQ(c.call(m, one, r), c.expected);
        EXPECT_EQ(Snapshot(m), before);
    }
}

TEST(ExifMetadataSetData, BlockFormRefusesAByteSizeThatDoesNotMatch)
{
    MD m;
    const unsigned char bytes[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(Access::SetData(m, 0x0112, MD::EXIF_TYPE_SHORT, bytes, 4, 1), E_INVALIDARG);
    EXPECT_EQ(Access::SetData(m, 0x0112, MD::EXIF_TYPE_SHORT, bytes, 0, 1), E_INVALIDARG);
    EXPECT_EQ(Access::SetData(m, 0x0112, MD::EXIF_TYPE_SHORT, nullptr, 2, 1), E_INVALIDARG);
    EXPECT_EQ(m.GetNumberOfEntries(), 0);
    EXPECT_EQ(Access::SetData(m, 0x0112, MD::EXIF_TYPE_SHORT, bytes, 2, 1), S_OK);
    EXPECT_EQ(m.GetNumberOfEntries(), 1);
}

TEST(ExifMetadataGetData, LookupsOfMissingTagsAndSmallBuffers)
{
    MD m;
    ASSERT_EQ(m.SetData(0x0110, "EOS 40D", 8), S_OK);
    unsigned short type = 99;
    int count = 99, size = 99;
    unsigned char buf[16];
    std::memset(buf, 0xAA, sizeof buf);

    EXPECT_EQ(m.GetData(0x0110, type, count, buf, 7), ZYNMM_E_EXIF_UNKNOWNTAG);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(buf[0], 0xAA);

    type = 99;
    count = 99;
    EXPECT_EQ(m.GetData(0x010F, type, count, buf, sizeof buf), ZYNMM_E_EXIF_UNKNOWNTAG);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(m.GetData(0x0110, type, count, nullptr, 64), E_INVALIDARG);

    EXPECT_EQ(m.GetDataSizeInBytes(0x010F, size), ZYNMM_E_EXIF_UNKNOWNTAG);
    EXPECT_EQ(size, 0);

    EXPECT_EQ(m.GetData(0x0110, type, count, buf, 8), S_OK);
    EXPECT_EQ(type, MD::EXIF_TYPE_ASCII);
    EXPECT_EQ(count, 8);
    EXPECT_STREQ(reinterpret_cast<const char *>(buf), "EOS 40D");
    EXPECT_EQ(buf[8], 0xAA); // exactly the value's bytes are written
}

TEST(ExifMetadataGetData, IdsOutsideTheListAreZero)
{
    MD m;
    EXPECT_EQ(m.GetID(0), 0);
    const unsigned short one = 1;
    ASSERT_EQ(m.SetData(0x0112, &one, 1), S_OK);
    EXPECT_EQ(m.GetID(-1), 0);
    EXPECT_EQ(m.GetID(m.GetNumberOfEntries()), 0);
    EXPECT_EQ(m.GetID(0), 0x0112);
}

TEST(ExifMetadataCopy, AssignmentAndCopyAreDeepAndKeepOrder)
{
    MD a;
    const unsigned short one = 1;
    ASSERT_EQ(a.SetData(0x0112, &one, 1), S_OK);
    ASSERT_EQ(a.SetData(0x010F, "Canon", 6), S_OK);

    MD b;
    ASSERT_EQ(b.SetData(0x0110, "Model", 6), S_OK);
    b = a;
    EXPECT_EQ(Snapshot(b), Snapshot(a));

    MD c(a);
    EXPECT_EQ(Snapshot(c), Snapshot(a));

    // Changing the original leaves the copies alone.
    ASSERT_EQ(a.SetData(0x010F, "Nikon", 6), S_OK);
    EXPECT_EQ(exiftest::AsText(exiftest::FindSnap(Snapshot(b), 0x010F)), std::string("Canon", 6));
    EXPECT_EQ(exiftest::AsText(exiftest::FindSnap(Snapshot(c), 0x010F)), std::string("Canon", 6));

    const std::vector<Snap> before = Snapshot(a);
    MD &self = a;
    a = self;
    EXPECT_EQ(Snapshot(a), before);

    MD empty;
    a = empty;
    EXPECT_EQ(a.GetNumberOfEntries(), 0);
}

TEST(ExifMetadataObject, IsACountedObjectOfItsFramework)
{
    MD *m = new MD;
    EXPECT_EQ(m->GetRefCount(), 1u);
    EXPECT_STREQ(m->IsA(), "ZYNMMImageMetadata");
    EXPECT_TRUE(m->IsAKindOf("ZYNBaseUnknown"));
    ASSERT_NE(m->GetMetaObject(), nullptr);
    EXPECT_STREQ(m->GetMetaObject()->Framework(), "MultimediaPixelImage");
    ASSERT_EQ(m->SetData(0x010F, "Canon", 6), S_OK);
    m->AddRef();
    EXPECT_EQ(m->Release(), 1u);
    m->Release(); // the last reference destroys it with its entries (ASan watches)
}
