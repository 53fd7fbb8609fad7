// ZYNMMImageMetadata on the EXIF blocks of real camera JPEGs: values read
// by hand from the files, both byte orders, round trips through Generate,
// and the same blocks cut short or damaged.
#include "engine/ZYNMMImageMetadataAccess.h"
#include "ZYNMMImageMetadata.h"
#include "ZYNMMResultCodes.h"

#include "ExifTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using exiftest::Bytes;
using exiftest::FindSnap;
using exiftest::Snap;
using exiftest::Snapshot;
typedef ZYNMMImageMetadataAccess Access;
typedef ZYNMMImageMetadata MD;

namespace
{
// Camera blocks of both byte orders.
const char *const kLittleEndianSamples[] = {
    "exif-samples/Canon_40D.jpg",
    "exif-samples/Canon_DIGITAL_IXUS_400.jpg",
    "exif-samples/Canon_PowerShot_S40.jpg",
    "exif-samples/Kodak_CX7530.jpg",
    "exif-samples/Nikon_COOLPIX_P1.jpg",
    "exif-samples/Nikon_D70.jpg",
    "exif-samples/Olympus_C8080WZ.jpg",
    "exif-samples/PaintTool_sample.jpg",
    "exif-samples/Panasonic_DMC-FZ30.jpg",
    "exif-samples/Pentax_K10D.jpg",
    "exif-samples/Reconyx_HC500_Hyperfire.jpg",
    "exif-samples/Ricoh_Caplio_RR330.jpg",
    "exif-samples/Samsung_Digimax_i50_MP3.jpg",
    "exif-samples/Sony_HDR-HC3.jpg",
    "exif-samples/WWL_(Polaroid)_ION230.jpg",
    "libexif/canon_makernote_variant_1.jpg",
    "libexif/fuji_makernote_variant_1.jpg",
    "libexif/olympus_makernote_variant_2.jpg",
    "libexif/olympus_makernote_variant_3.jpg",
    "libexif/olympus_makernote_variant_4.jpg",
    "libexif/olympus_makernote_variant_5.jpg",
    "libexif/pentax_makernote_variant_3.jpg",
};
const char *const kBigEndianSamples[] = {
    "exif-samples/Canon_40D_photoshop_import.jpg",
    "exif-samples/Fujifilm_FinePix6900ZOOM.jpg",
    "exif-samples/Fujifilm_FinePix_E500.jpg",
    "exif-samples/Konica_Minolta_DiMAGE_Z3.jpg",
    "exif-samples/long_description.jpg",
    "libexif/pentax_makernote_variant_2.jpg",
    "libexif/pentax_makernote_variant_4.jpg",
};

Bytes SampleBlock(const char *name)
{
    return exiftest::JpegExifBlock(exiftest::ReadFile(exiftest::SharedExif(name)));
}

HRESULT Interpret(MD &m, const Bytes &b)
{
    return Access::Interpret(m, b.data(), static_cast<int>(b.size()), nullptr);
}

Bytes Generate(const MD &m, bool exifOnly)
{
    Bytes block;
    EXPECT_EQ(Access::GenerateBlock(m, block, exifOnly ? 1 : 0), S_OK);
    return block;
}

std::vector<Snap> Sorted(std::vector<Snap> s)
{
    std::sort(s.begin(), s.end(), [](const Snap &a, const Snap &b) { return a.tag < b.tag; });
    return s;
}

// What a block generated from `s` must read back as: every entry, with the
// version that generation always writes.
std::vector<Snap> AsGenerated(std::vector<Snap> s, bool exifOnly)
{
    s.erase(std::remove_if(s.begin(), s.end(),
                           [&](const Snap &e) { return e.tag == 0x9000 || (exifOnly && e.tag <= 0x8298); }),
            s.end());
    s.push_back({0x9000, MD::EXIF_TYPE_UNDEFINED, 4, {'0', '2', '3', '0'}});
    return Sorted(s);
}

Bytes U32LE(uint32_t a, uint32_t b)
{
    Bytes v(8);
    exiftest::Put32(v, 0, a, false);
    exiftest::Put32(v, 4, b, false);
    return v;
}

bool IsResultOfABlock(HRESULT hr)
{
    return hr == S_OK || hr == ZYNMM_S_EXIF_ENTRIESDROPPED || hr == ZYNMM_E_EXIF_UNKNOWNTAG ||
           hr == ZYNMM_E_EXIF_BADTYPE || hr == ZYNMM_E_EXIF_BADCOUNT || hr == E_INVALIDARG;
}
} // namespace

TEST(ExifSamples, BigEndianFujifilmValues)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const Bytes block = SampleBlock("exif-samples/Fujifilm_FinePix_E500.jpg");
    ASSERT_EQ(block.size(), 1148u);
    MD m;
    // IFD0 ends with a print-matching tag that is not kept.
    EXPECT_EQ(Interpret(m, block), ZYNMM_E_EXIF_UNKNOWNTAG);
    const std::vector<Snap> s = Snapshot(m);
    EXPECT_EQ(exiftest::AsText(FindSnap(s, 0x010F)), std::string("FUJIFILM", 9));
    EXPECT_EQ(exiftest::AsText(FindSnap(s, 0x0132)), std::string("2008:07:31 16:49:10", 20));
    EXPECT_EQ(*FindSnap(s, 0x0112), (Snap{0x0112, MD::EXIF_TYPE_SHORT, 1, {1, 0}}));
    EXPECT_EQ(*FindSnap(s, 0x829A), (Snap{0x829A, MD::EXIF_TYPE_RATIONAL, 1, U32LE(10, 800)}));
    EXPECT_EQ(*FindSnap(s, 0x9203), (Snap{0x9203, MD::EXIF_TYPE_SRATIONAL, 1, U32LE(478, 100)}));
    EXPECT_EQ(*FindSnap(s, 0xA002), (Snap{0xA002, MD::EXIF_TYPE_LONG, 1, {59, 0, 0, 0}}));
    EXPECT_EQ(*FindSnap(s, 0xA300), (Snap{0xA300, MD::EXIF_TYPE_UNDEFINED, 1, {3}}));
    EXPECT_EQ(exiftest::AsText(FindSnap(s, 0x9000)), "0220");
    ASSERT_TRUE(FindSnap(s, 0x927C));
    EXPECT_EQ(FindSnap(s, 0x927C)->count, 286);
    EXPECT_EQ(exiftest::AsText(FindSnap(s, 0x927C)).substr(0, 8), "FUJIFILM");
    // IFD0: 12 entries less the pointer and two unknown tags; Exif IFD: 36
    // less the interoperability pointer (unknown).
    EXPECT_EQ(m.GetNumberOfEntries(), 9 + 35);
    EXPECT_EQ(FindSnap(s, 0x8769), nullptr);
    EXPECT_EQ(FindSnap(s, 0xA005), nullptr);
}

TEST(ExifSamples, LittleEndianCanonValues)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const Bytes block = SampleBlock("exif-samples/Canon_40D.jpg");
    ASSERT_EQ(block.size(), 2468u);
    MD m;
    // IFD0 ends with the GPS pointer, a tag that is not kept.
    EXPECT_EQ(Interpret(m, block), ZYNMM_E_EXIF_UNKNOWNTAG);
    const std::vector<Snap> s = Snapshot(m);
    EXPECT_EQ(exiftest::AsText(FindSnap(s, 0x0110)), std::string("Canon EOS 40D", 14));
    EXPECT_EQ(*FindSnap(s, 0x829A), (Snap{0x829A, MD::EXIF_TYPE_RATIONAL, 1, U32LE(1, 160)}));
    EXPECT_EQ(*FindSnap(s, 0x9201), (Snap{0x9201, MD::EXIF_TYPE_SRATIONAL, 1, U32LE(483328, 65536)}));
    EXPECT_EQ(*FindSnap(s, 0x8827), (Snap{0x8827, MD::EXIF_TYPE_SHORT, 1, {100, 0}}));
    EXPECT_EQ(*FindSnap(s, 0xA20E), (Snap{0xA20E, MD::EXIF_TYPE_RATIONAL, 1, U32LE(3888000, 876)}));
    EXPECT_EQ(FindSnap(s, 0x9286)->value.size(), 264u);
    EXPECT_EQ(m.GetNumberOfEntries(), 8 + 29);
}

TEST(ExifSamples, BigEndianPentaxValues)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const Bytes block = SampleBlock("libexif/pentax_makernote_variant_2.jpg");
    ASSERT_FALSE(block.empty());
    MD m;
    EXPECT_EQ(Interpret(m, block), ZYNMM_E_EXIF_UNKNOWNTAG);
    const std::vector<Snap> s = Snapshot(m);
    EXPECT_EQ(exiftest::AsText(FindSnap(s, 0x010F)), std::string("Asahi Optical Co.,Ltd. ", 24));
    EXPECT_EQ(exiftest::AsText(FindSnap(s, 0x0110)), std::string("PENTAX Optio430RS", 18));
    EXPECT_EQ(*FindSnap(s, 0x829D), (Snap{0x829D, MD::EXIF_TYPE_RATIONAL, 1, U32LE(26, 10)}));
    EXPECT_EQ(*FindSnap(s, 0x920A), (Snap{0x920A, MD::EXIF_TYPE_RATIONAL, 1, U32LE(760, 100)}));
    EXPECT_EQ(*FindSnap(s, 0xA002), (Snap{0xA002, MD::EXIF_TYPE_LONG, 1, {0x80, 0x02, 0, 0}}));
    EXPECT_EQ(*FindSnap(s, 0xA405), (Snap{0xA405, MD::EXIF_TYPE_SHORT, 1, {37, 0}}));
}

class ExifSample : public testing::TestWithParam<const char *>
{
protected:
    void SetUp() override { ZYN_REQUIRE_SHARED_TESTDATA(); }
};

TEST_P(ExifSample, GeneratedBlockReadsBackTheSameEntries)
{
    const Bytes block = SampleBlock(GetParam());
    ASSERT_GE(block.size(), 8u);
    MD first;
    EXPECT_TRUE(IsResultOfABlock(Interpret(first, block)));
    const std::vector<Snap> read = Snapshot(first);
    ASSERT_GT(read.size(), 5u);

    const Bytes full = Generate(first, false);
    MD again;
    EXPECT_EQ(Interpret(again, full), S_OK);
    EXPECT_EQ(Sorted(Snapshot(again)), AsGenerated(read, false));
    // A generated block is a fixed point of reading and writing.
    EXPECT_EQ(Generate(again, false), full);

    const unsigned char header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const Bytes exifOnly = Generate(first, true);
    MD exif;
    EXPECT_EQ(Access::Interpret(exif, exifOnly.data(), int(exifOnly.size()), header), S_OK);
    EXPECT_EQ(Sorted(Snapshot(exif)), AsGenerated(read, true));
}

class ExifLittleEndianSample : public ExifSample
{
};

// Real big-endian blocks go through GeneratedBlockReadsBackTheSameEntries;
// here each little-endian camera block is rewritten big-endian by hand.
TEST_P(ExifLittleEndianSample, BigEndianTwinReadsTheSame)
{
    const Bytes block = SampleBlock(GetParam());
    ASSERT_GE(block.size(), 8u);
    ASSERT_EQ(block[0], 'I');
    const Bytes twin = exiftest::FlipToBigEndian(block);
    ASSERT_EQ(twin.size(), block.size());
    ASSERT_EQ(twin[0], 'M');
    MD le, be;
    EXPECT_EQ(Interpret(be, twin), Interpret(le, block));
    EXPECT_EQ(Snapshot(be), Snapshot(le));
    EXPECT_EQ(Generate(be, false), Generate(le, false));
}

static std::string SampleName(const testing::TestParamInfo<const char *> &info)
{
    std::string name;
    for (const char *p = info.param; *p; ++p)
        if (isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
}

INSTANTIATE_TEST_SUITE_P(LittleEndian, ExifSample, testing::ValuesIn(kLittleEndianSamples), SampleName);
INSTANTIATE_TEST_SUITE_P(BigEndian, ExifSample, testing::ValuesIn(kBigEndianSamples), SampleName);
INSTANTIATE_TEST_SUITE_P(LittleEndian, ExifLittleEndianSample, testing::ValuesIn(kLittleEndianSamples), SampleName);

TEST(ExifSamplesDamaged, EveryCutKeepsOnlyTrueEntries)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const Bytes block = SampleBlock("exif-samples/Canon_40D.jpg");
    ASSERT_FALSE(block.empty());
    MD whole;
    Interpret(whole, block);
    const std::vector<Snap> truth = Snapshot(whole);
    for (size_t cut = 0; cut < block.size(); ++cut) {
        MD m;
        const HRESULT hr = Access::Interpret(m, block.data(), int(cut), nullptr);
        if (cut == 0) {
            EXPECT_EQ(hr, ZYNMM_E_EXIF_NODATA);
        } else if (cut < 8) {
            EXPECT_EQ(hr, E_FAIL);
        } else {
            EXPECT_TRUE(IsResultOfABlock(hr)) << cut;
        }
        for (const Snap &s : Snapshot(m)) {
            const Snap *t = FindSnap(truth, s.tag);
            ASSERT_TRUE(t && *t == s) << "cut " << cut << " invented tag " << s.tag;
        }
    }
}

TEST(ExifSamplesDamaged, ExifPointerBackToIFD0)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    Bytes block = SampleBlock("exif-samples/Canon_40D.jpg");
    ASSERT_GE(block.size(), size_t(8 + 2 + 12 * 10));
    // IFD0 entry 9 is the Exif pointer (value field at 8 + 2 + 12 * 9 + 8).
    ASSERT_EQ(exiftest::Get16(block, 8 + 2 + 12 * 9, false), 0x8769);
    exiftest::Put32(block, 8 + 2 + 12 * 9 + 8, 8, false);
    MD m;
    EXPECT_EQ(Interpret(m, block), ZYNMM_E_EXIF_UNKNOWNTAG);
    EXPECT_EQ(m.GetNumberOfEntries(), 8);
    for (int i = 0; i < m.GetNumberOfEntries(); ++i) EXPECT_LE(m.GetID(i), 0x8298);
}

TEST(ExifSamplesDamaged, EverySingleByteSmashedStaysInside)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    // Each byte in turn set to 0xFF and to 0x00: counts, offsets and types
    // turn hostile one field at a time.
    const Bytes block = SampleBlock("exif-samples/Fujifilm_FinePix_E500.jpg");
    ASSERT_EQ(block.size(), 1148u);
    for (unsigned char smash : {0xFF, 0x00}) {
        for (size_t at = 0; at < 1148; ++at) {
            Bytes b = block;
            b[at] = smash;
            MD m;
            const HRESULT hr = Interpret(m, b);
            ASSERT_TRUE(IsResultOfABlock(hr)) << at;
            Bytes again;
            ASSERT_EQ(Access::GenerateBlock(m, again, 0), S_OK);
        }
    }
}
