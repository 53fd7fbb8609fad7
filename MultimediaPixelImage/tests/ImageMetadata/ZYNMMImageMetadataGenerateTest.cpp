// Generating EXIF blocks from ZYNMMImageMetadata: the layout byte by byte,
// the generated version and pointer, and the buffer protocol.
#include "engine/ZYNMMImageMetadataAccess.h"
#include "ZYNMMImageMetadata.h"
#include "ZYNMMResultCodes.h"

#include "ExifTestSupport.h"

#include <gtest/gtest.h>

using exiftest::BlockWriter;
using exiftest::Bytes;
typedef ZYNMMImageMetadataAccess Access;
typedef ZYNMMImageMetadata MD;

namespace
{
Bytes Generate(const MD &m, bool exifOnly)
{
    Bytes block;
    EXPECT_EQ(Access::GenerateBlock(m, block, exifOnly ? 1 : 0), S_OK);
    return block;
}
} // namespace

TEST(ExifGenerate, EmptyObjectGivesTheMinimalBlocks)
{
    MD m;
    unsigned char *none = nullptr;
    int size = -1;
    ASSERT_EQ(Access::Generate(m, none, size, 0), S_OK);
    EXPECT_EQ(size, 44);
    ASSERT_EQ(Access::Generate(m, none, size, 1), S_OK);
    EXPECT_EQ(size, 18);

    const Bytes full = {
        'I', 'I', 42, 0, 8, 0, 0, 0,                              // header
        1, 0, 0x69, 0x87, 4, 0, 1, 0, 0, 0, 26, 0, 0, 0, 0, 0, 0, 0, // IFD0: Exif pointer -> 26
        1, 0, 0x00, 0x90, 7, 0, 4, 0, 0, 0, '0', '2', '3', '0', 0, 0, 0, 0, // Exif IFD: version
    };
    EXPECT_EQ(Generate(m, false), full);
    const Bytes exifOnly(full.begin() + 26, full.end());
    EXPECT_EQ(Generate(m, true), exifOnly);
}

TEST(ExifGenerate, LaysOutBothIFDsInTagOrderWithLongValuesAfterThem)
{
    MD m;
    const unsigned short six = 6;
    const ExifRational exposure = {1, 250};
    static const char date[] = "2008:05:30 15:56:01";
    // Stored out of order on purpose: the block is written in tag order.
    ASSERT_EQ(m.SetData(0x9003, date, 20), S_OK);
    ASSERT_EQ(m.SetData(0x0112, &six, 1), S_OK);
    ASSERT_EQ(m.SetData(0x829A, &exposure, 1), S_OK);
    ASSERT_EQ(m.SetData(0x010F, "Canon", 6), S_OK);
    ASSERT_EQ(m.SetData(0x9290, "00", 3), S_OK); // 3 bytes: sits in its entry

    // IFD0 (3 entries) at 8, 42 bytes, its value "Canon\0" at 50; the Exif
    // IFD (4 entries) at 56, 54 bytes, its values at 110 and 118; 138 in all.
    const unsigned char exposureBytes[8] = {1, 0, 0, 0, 250, 0, 0, 0};
    BlockWriter expected(false);
    expected.Header(8)
        .Count(8, 3)
        .Entry(8, 0, 0x010F, MD::EXIF_TYPE_ASCII, 6, 50)
        .ShortEntry(8, 1, 0x0112, 6)
        .Entry(8, 2, 0x8769, MD::EXIF_TYPE_LONG, 1, 56)
        .Bytes_(50, "Canon", 6)
        .Count(56, 4)
        .Entry(56, 0, 0x829A, MD::EXIF_TYPE_RATIONAL, 1, 110)
        .Entry(56, 1, 0x9000, MD::EXIF_TYPE_UNDEFINED, 4, 0)
        .Bytes_(56 + 2 + 12 + 8, "0230", 4)
        .Entry(56, 2, 0x9003, MD::EXIF_TYPE_ASCII, 20, 118)
        .Entry(56, 3, 0x9290, MD::EXIF_TYPE_ASCII, 3, 0)
        .Bytes_(56 + 2 + 36 + 8, "00", 3)
        .Bytes_(110, exposureBytes, 8)
        .Bytes_(118, date, 20)
        .Size(138);
    EXPECT_EQ(Generate(m, false), expected.Get());

    // The Exif-only form starts with the Exif IFD: its values at 6 + 12 * 4.
    BlockWriter exifOnly(false);
    exifOnly.Count(0, 4)
        .Entry(0, 0, 0x829A, MD::EXIF_TYPE_RATIONAL, 1, 54)
        .Entry(0, 1, 0x9000, MD::EXIF_TYPE_UNDEFINED, 4, 0)
        .Bytes_(2 + 12 + 8, "0230", 4)
        .Entry(0, 2, 0x9003, MD::EXIF_TYPE_ASCII, 20, 62)
        .Entry(0, 3, 0x9290, MD::EXIF_TYPE_ASCII, 3, 0)
        .Bytes_(2 + 36 + 8, "00", 3)
        .Bytes_(54, exposureBytes, 8)
        .Bytes_(62, date, 20)
        .Size(82);
    EXPECT_EQ(Generate(m, true), exifOnly.Get());
}

TEST(ExifGenerate, AsciiOfFiveBytesGoesToTheValueAreaFourStayInline)
{
    for (int count : {4, 5}) {
        SCOPED_TRACE(count);
        MD m;
        ASSERT_EQ(m.SetData(0x0131, "abcd", count), S_OK); // "abcd" and, for 5, its zero
        const Bytes b = Generate(m, false);
        // IFD0 entry 0 is Software: its value field holds the text or its offset.
        const size_t field = 8 + 2 + 8;
        if (count == 4) {
            EXPECT_EQ(b.size(), 44u + 12);
            EXPECT_EQ(Bytes(b.begin() + field, b.begin() + field + 4), (Bytes{'a', 'b', 'c', 'd'}));
        } else {
            EXPECT_EQ(b.size(), 44u + 12 + 5);
            EXPECT_EQ(exiftest::Get32(b, field, false), 8u + 30);
            EXPECT_EQ(Bytes(b.begin() + 38, b.begin() + 43), (Bytes{'a', 'b', 'c', 'd', 0}));
        }
    }
}

TEST(ExifGenerate, VersionIsAlways0230AndTheStoredOneStays)
{
    MD m;
    ASSERT_EQ(m.SetData(0x9000, static_cast<const void *>("0220"), 4), S_OK);
    const Bytes b = Generate(m, false);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(Bytes(b.begin() + 36, b.begin() + 40), (Bytes{'0', '2', '3', '0'}));
    unsigned short type = 0;
    int count = 0;
    char stored[4];
    ASSERT_EQ(m.GetData(0x9000, type, count, stored, 4), S_OK);
    EXPECT_EQ(std::string(stored, 4), "0220");
    EXPECT_EQ(m.GetNumberOfEntries(), 1);
}

TEST(ExifGenerate, AStoredExifPointerIsNeverWritten)
{
    // Its offset would point anywhere in a new block: only the generated one counts.
    MD m;
    const unsigned int bogus = 12345;
    ASSERT_EQ(m.SetData(0x8769, &bogus, 1), S_OK);
    const Bytes b = Generate(m, false);
    MD empty;
    EXPECT_EQ(b, Generate(empty, false));
    EXPECT_EQ(Generate(m, true), Generate(empty, true));
}

TEST(ExifGenerate, BufferChecksWriteNothing)
{
    MD m;
    ASSERT_EQ(m.SetData(0x010F, "Canon", 6), S_OK);
    unsigned char *none = nullptr;
    int length = 0;
    ASSERT_EQ(Access::Generate(m, none, length, 0), S_OK);
    ASSERT_EQ(length, 44 + 12 + 6);

    Bytes buffer(size_t(length) + 4, 0xAA);
    unsigned char *out = buffer.data();
    int size = 0;
    EXPECT_EQ(Access::Generate(m, out, size, 0), E_INVALIDARG);
    size = length - 1;
    EXPECT_EQ(Access::Generate(m, out, size, 0), E_OUTOFMEMORY);
    EXPECT_EQ(size, length - 1);
    EXPECT_EQ(buffer, Bytes(size_t(length) + 4, 0xAA));

    // A larger buffer is filled up to the block's length only; size stays.
    size = length + 4;
    EXPECT_EQ(Access::Generate(m, out, size, 0), S_OK);
    EXPECT_EQ(size, length + 4);
    EXPECT_EQ(Bytes(buffer.begin() + length, buffer.end()), Bytes(4, 0xAA));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), Generate(m, false));
}

TEST(ExifGenerate, DoesNotChangeTheObject)
{
    MD m;
    const unsigned short one = 1;
    ASSERT_EQ(m.SetData(0x9207, &one, 1), S_OK);
    ASSERT_EQ(m.SetData(0x0112, &one, 1), S_OK);
    const auto before = exiftest::Snapshot(m);
    Generate(m, false);
    Generate(m, true);
    EXPECT_EQ(exiftest::Snapshot(m), before);
}
