// The format plug-in entry points on the new road: the write requests and
// layouts of every writer (through a recording engine), the result mapping,
// the readers' routes, and file types and page counts of real files through
// the engines the library loads.
#include "ImageFileIO/EntryPoints/ZYNEntryPoints.h"
#include "ImageFileIO/FileIOTestSupport.h"
#include "SharedTestData.h"
#include "ZYNMMRasterAdministrator.h"
#include "ZYNMMResultCodes.h"

#include <cmath>
#include <cstring>
#include <functional>

using namespace fileio;

namespace
{
// -- The writer table ---------------------------------------------------------

struct WriterRow
{
    const char *name;
    std::function<int(const ZYNPixelImage *, const char *)> write; // null path: the memory form
    bool memory;
    ZYNMMImageFormat format;
    ZYNMMImageCompression compression;
    ZYNMMImageBPP depth;
    int quality;
    int options;
    float field9, resolution, field11;
};

unsigned char *g_block = nullptr;
int g_length = 0;

int Memory(std::function<int(const ZYNPixelImage *, unsigned char **, int *)> write, const ZYNPixelImage *image)
{
    delete[] g_block;
    g_block = nullptr;
    g_length = 0;
    return write(image, &g_block, &g_length);
}

// The image is 4 x 3 RGB with pixel size 0.5 mm: resolution 51 (50.8 rounded).
std::vector<WriterRow> WriterRows()
{
    using I = const ZYNPixelImage *;
    using P = const char *;
    return {
        {"BMP", [](I i, P p) { return WriteBMPPixelImage(i, p, 0); }, false, MMIF_BMP, MMIC_UNCOMPRESSED, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"BMP compressed", [](I i, P p) { return WriteBMPPixelImage(i, p, 5); }, false, MMIF_BMP, MMIC_COMPRESSED, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"CALS", WriteCALSPixelImage, false, MMIF_CALS, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"IFF", WriteIFFPixelImage, false, MMIF_IFF, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"IOCA", WriteIOCAPixelImage, false, MMIF_IOCA, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"JPEG", [](I i, P p) { return WriteJPEGPixelImage(i, p, 33, 9); }, false, MMIF_JPEG, MMIC_DEFAULT, MMIBPP_DEFAULT, 33, 0, 0, 51, 0},
        {"PCX", WritePCXPixelImage, false, MMIF_PCX, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"PSD", WritePSDPixelImage, false, MMIF_PSD, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"PICT", WritePICTPixelImage, false, MMIF_PICT, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"PNG", WritePNGPixelImage, false, MMIF_PNG, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"RAST", WriteRASTPixelImage, false, MMIF_RAST, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"TGA", WriteTGAPixelImage, false, MMIF_TGA, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"XPM", WriteXPMPixelImage, false, MMIF_XPM, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"XWD", WriteXWDPixelImage, false, MMIF_XWD, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"TIFF 6", [](I i, P p) { return WriteTIFFPixelImage(i, p, CF_TIFF); }, false, MMIF_TIFF, MMIC_UNCOMPRESSED, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"TIFF 7", [](I i, P p) { return WriteTIFFPixelImage(i, p, CF_TIFF_PACKBITS); }, false, MMIF_TIFF, MMIC_PACKBITS, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"TIFF 9", [](I i, P p) { return WriteTIFFPixelImage(i, p, CF_TIFF_INDEXED); }, false, MMIF_TIFF, MMIC_UNCOMPRESSED, MMIBPP_8, 80, 0, 0, 51, 0},
        {"TIFF 10", [](I i, P p) { return WriteTIFFPixelImage(i, p, CF_TIFF_INDEXED_PACKBITS); }, false, MMIF_TIFF, MMIC_PACKBITS, MMIBPP_8, 80, 0, 0, 51, 0},
        {"TIFF 8", [](I i, P p) { return WriteTIFFPixelImage(i, p, CF_TIFF_G4); }, false, MMIF_TIFF, MMIC_UNCOMPRESSED, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"TIFF 99", [](I i, P p) { return WriteTIFFPixelImage(i, p, static_cast<CodingFormat>(99)); }, false, MMIF_TIFF, MMIC_UNCOMPRESSED, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"grey 7", [](I i, P p) { return WriteTIFFGreyPixelImage(i, p, CF_TIFF_PACKBITS); }, false, MMIF_TIFF, MMIC_PACKBITS, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"grey 10", [](I i, P p) { return WriteTIFFGreyPixelImage(i, p, CF_TIFF_INDEXED_PACKBITS); }, false, MMIF_TIFF, MMIC_UNCOMPRESSED, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"bw 7", [](I i, P p) { return WriteTIFFBWPixelImage(i, p, CF_TIFF_PACKBITS); }, false, MMIF_TIFF, MMIC_PACKBITS, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"bw 8", [](I i, P p) { return WriteTIFFBWPixelImage(i, p, CF_TIFF_G4); }, false, MMIF_TIFF, MMIC_FAX_G4, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"bw 6", [](I i, P p) { return WriteTIFFBWPixelImage(i, p, CF_TIFF); }, false, MMIF_TIFF, MMIC_UNCOMPRESSED, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"bw 99", [](I i, P p) { return WriteTIFFBWPixelImage(i, p, static_cast<CodingFormat>(99)); }, false, MMIF_TIFF, MMIC_FAX_G4, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"memory BMP", [](I i, P) { return Memory([](I a, unsigned char **b, int *l) { return WriteToMemoryBMPPixelImage(a, b, l, 4); }, i); }, true, MMIF_BMP, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"memory PNG", [](I i, P) { return Memory([](I a, unsigned char **b, int *l) { return WriteToMemoryPNGPixelImage(a, b, l, 4); }, i); }, true, MMIF_PNG, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, 0, 0, 51, 0},
        {"memory JPEG", [](I i, P) { return Memory([](I a, unsigned char **b, int *l) { return WriteToMemoryJPEGPixelImage(a, b, l, 61, 4); }, i); }, true, MMIF_JPEG, MMIC_DEFAULT, MMIBPP_DEFAULT, 61, 0, 0, 51, 0},
        // The TGA and TIFF memory writers fill only format, compression,
        // depth and the option word 130.
        {"memory TGA", [](I i, P) { return Memory([](I a, unsigned char **b, int *l) { return WriteToMemoryTGAPixelImage(a, b, l, 4); }, i); }, true, MMIF_TGA, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, 130, 0, 0, -1},
        {"memory TIFF 7", [](I i, P) { return Memory([](I a, unsigned char **b, int *l) { return WriteToMemoryTIFFPixelImage(a, b, l, 7, 4); }, i); }, true, MMIF_TIFF, MMIC_PACKBITS, MMIBPP_DEFAULT, 80, 130, 0, 0, -1},
        {"memory TIFF 3", [](I i, P) { return Memory([](I a, unsigned char **b, int *l) { return WriteToMemoryTIFFPixelImage(a, b, l, 3, 4); }, i); }, true, MMIF_TIFF, MMIC_PACKBITS, MMIBPP_8, 80, 130, 0, 0, -1},
        {"memory TIFF 8", [](I i, P) { return Memory([](I a, unsigned char **b, int *l) { return WriteToMemoryTIFFPixelImage(a, b, l, 8, 4); }, i); }, true, MMIF_TIFF, MMIC_FAX_G4, MMIBPP_DEFAULT, 80, 130, 0, 0, -1},
        {"memory TIFF 9", [](I i, P) { return Memory([](I a, unsigned char **b, int *l) { return WriteToMemoryTIFFPixelImage(a, b, l, 9, 4); }, i); }, true, MMIF_TIFF, MMIC_UNCOMPRESSED, MMIBPP_8, 80, 130, 0, 0, -1},
    };
}

class EntryPointsRecording : public RecordingTest
{
protected:
    void TearDown() override
    {
        delete[] g_block;
        g_block = nullptr;
        RecordingTest::TearDown();
    }
};
} // namespace

TEST_F(EntryPointsRecording, EveryWriterSendsItsRequest)
{
    ZYNImagePtr image = MakeImage(4, 3, RGB);
    for (const WriterRow &row : WriterRows()) {
        SCOPED_TRACE(row.name);
        Recorded() = WriteRecord();
        EXPECT_EQ(row.write(image.get(), "/tmp/zyn-never-written.out"), 0);
        const WriteRecord &r = Recorded();
        EXPECT_EQ(row.memory ? r.memoryCalls : r.calls, 1);
        if (row.memory) {
            EXPECT_NE(g_block, nullptr);
            EXPECT_EQ(g_length, 3);
        } else {
            EXPECT_EQ(r.path, "/tmp/zyn-never-written.out");
        }
        EXPECT_EQ(r.prop._format, row.format);
        EXPECT_EQ(r.prop._comp, row.compression);
        EXPECT_EQ(r.prop._bpp, row.depth);
        EXPECT_EQ(r.prop._quality, row.quality);
        EXPECT_EQ(r.prop._options, row.options);
        EXPECT_EQ(r.prop._formatEngineFirst, 0);
        EXPECT_FLOAT_EQ(r.prop._reserved3, row.field9);
        EXPECT_FLOAT_EQ(r.prop._resolution, row.resolution);
        EXPECT_FLOAT_EQ(r.prop._reserved4, row.field11);
    }
}

// The layout each format is written in, and the copy made for it: alpha is
// kept wherever the format holds it, dropped only where it cannot.
TEST_F(EntryPointsRecording, ImagesAreWrittenThroughCopiesInTheFormatsLayout)
{
    struct Case
    {
        ZYNPixelImageFormat source;
        int (*write)(const ZYNPixelImage *, const char *);
        ZYNPixelImageFormat written;
    };
    const Case cases[] = {
        {RGBA, [](const ZYNPixelImage *i, const char *p) { return WriteJPEGPixelImage(i, p, 75, 0); }, RGB},
        {LA, [](const ZYNPixelImage *i, const char *p) { return WriteJPEGPixelImage(i, p, 75, 0); }, L},
        {BILEVEL, [](const ZYNPixelImage *i, const char *p) { return WriteJPEGPixelImage(i, p, 75, 0); }, L},
        {BGRA, [](const ZYNPixelImage *i, const char *p) { return WriteJPEGPixelImage(i, p, 75, 0); }, BGR},
        {RGBA, [](const ZYNPixelImage *i, const char *p) { return WriteBMPPixelImage(i, p, 0); }, RGBA},
        {BGRA, [](const ZYNPixelImage *i, const char *p) { return WriteBMPPixelImage(i, p, 0); }, BGRA},
        {LA, [](const ZYNPixelImage *i, const char *p) { return WriteBMPPixelImage(i, p, 0); }, RGBA},
        {LA, WritePNGPixelImage, LA},
        {RGBA, WritePNGPixelImage, RGBA},
        {BILEVEL, WritePNGPixelImage, BILEVEL},
        {RGB, WriteCALSPixelImage, BILEVEL},
        {RGB, WriteIOCAPixelImage, BILEVEL},
        {L, WriteXPMPixelImage, L},
        {RGBA, WriteXPMPixelImage, L},
        {RGBA, WriteXWDPixelImage, RGB},
        {BILEVEL, WriteXWDPixelImage, BILEVEL},
        {RGB, WriteTGAPixelImage, RGB},
        {LA, WriteTGAPixelImage, RGBA},
        {BILEVEL, WriteTGAPixelImage, L},
        {LA, WriteGIFPixelImage, RGBA},
        {RGBA, WriteIFFPixelImage, RGB},
        {RGB_f, WritePNGPixelImage, RGB},
        {RGBA_f, [](const ZYNPixelImage *i, const char *p) { return WriteBMPPixelImage(i, p, 0); }, RGBA},
        {L_f, [](const ZYNPixelImage *i, const char *p) { return WriteJPEGPixelImage(i, p, 75, 0); }, L},
        {RGB, [](const ZYNPixelImage *i, const char *p) { return WriteTIFFGreyPixelImage(i, p, CF_TIFF); }, L},
        {LA, [](const ZYNPixelImage *i, const char *p) { return WriteTIFFPixelImage(i, p, CF_TIFF); }, LA},
        {RGBA, [](const ZYNPixelImage *i, const char *p) { return WriteTIFFGreyPixelImage(i, p, CF_TIFF); }, LA},
        {RGB_f, [](const ZYNPixelImage *i, const char *p) { return WriteTIFFPixelImage(i, p, CF_TIFF); }, RGB},
        {RGBA, [](const ZYNPixelImage *i, const char *p) { return WriteTIFFPixelImage(i, p, CF_TIFF); }, RGBA},
        {L, [](const ZYNPixelImage *i, const char *p) { return WriteTIFFBWPixelImage(i, p, CF_TIFF_G4); }, BILEVEL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(_GetFormat(c.source)) + " -> " + _GetFormat(c.written));
        Recorded() = WriteRecord();
        ZYNImagePtr image = MakeImage(6, 5, c.source);
        EXPECT_EQ(c.write(image.get(), "/tmp/zyn-never-written.out"), 0);
        EXPECT_EQ(Recorded().calls, 1);
        EXPECT_EQ(Recorded().layout, c.written);
        EXPECT_EQ(LayoutOf(image.get()), c.source); // the caller's image is left alone
    }
}

TEST_F(EntryPointsRecording, AdministratorResultsMapOntoWriterResults)
{
    struct Case
    {
        HRESULT engine;
        int png, tiff;
    };
    const Case cases[] = {
        // A TIFF the administrator could not write fails like any other
        // format: no failure is taken for done.
        {S_OK, 0, 0},
        {1, 0, 0},
        {2, 7, 7},
        {E_INVALIDARG, -1, -1},
        {E_OUTOFMEMORY, 4, 4},
        {ZYNMM_E_FILECREATE, 1, 1},
        {ZYNMM_E_COMPNOTSUPPORT, 3, 3},
        {ZYNMM_E_FILEWRITE, 7, 7},
        {E_FAIL, 7, 7},
    };
    ZYNImagePtr image = MakeImage(4, 3, RGB);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.engine);
        Recorded().result = c.engine;
        EXPECT_EQ(WritePNGPixelImage(image.get(), "/tmp/zyn-never-written.png"), c.png);
        EXPECT_EQ(WriteTIFFPixelImage(image.get(), "/tmp/zyn-never-written.tif", CF_TIFF), c.tiff);
    }
}

TEST_F(EntryPointsRecording, RefusedImagesNeverReachTheEngine)
{
    ZYNImagePtr image = MakeImage(4, 3, RGB);
    ZYNImagePtr invalid(new ZYNPixelImage());
    ASSERT_EQ(LayoutOf(invalid.get()), BADFORMAT);
    ZYNImagePtr empty = MakeImage(4, 3, RGB);
    ZYNPixelImageAccess::Width(*empty) = 0;

    EXPECT_EQ(WritePNGPixelImage(nullptr, "/tmp/x.png"), -1);
    EXPECT_EQ(WritePNGPixelImage(image.get(), nullptr), -1);
    EXPECT_EQ(WritePNGPixelImage(invalid.get(), "/tmp/x.png"), -1);
    EXPECT_EQ(WritePNGPixelImage(empty.get(), "/tmp/x.png"), 6);
    EXPECT_EQ(WriteTIFFPixelImage(nullptr, "/tmp/x.tif", CF_TIFF), -1);
    EXPECT_EQ(WriteTIFFPixelImage(empty.get(), "/tmp/x.tif", CF_TIFF), 6);
    unsigned char *block = nullptr;
    int length = 0;
    EXPECT_EQ(WriteToMemoryPNGPixelImage(image.get(), nullptr, &length, 0), -1);
    EXPECT_EQ(WriteToMemoryPNGPixelImage(image.get(), &block, nullptr, 0), -1);
    EXPECT_EQ(WriteToMemoryTIFFPixelImage(nullptr, &block, &length, 7, 0), -1);
    EXPECT_EQ(WriteToMemoryTGAPixelImage(nullptr, &block, &length, 0), 1);
    EXPECT_EQ(ZYNEntryPoints::WriteToMemoryThroughAdministrator(image.get(), nullptr, &length, MMIF_TGA,
                                                                MMIC_DEFAULT, MMIBPP_DEFAULT),
              1);
    // An S3TC image has no TIFF writer.
    ZYNImagePtr blocks(new ZYNPixelImage(4, 4, RGB_S3TC_DXT1));
    EXPECT_EQ(WriteTIFFPixelImage(blocks.get(), "/tmp/x.tif", CF_TIFF), -1);
    // Folders and devices are not written to.
    EXPECT_EQ(WritePNGPixelImage(image.get(), "/tmp"), 1);
    EXPECT_EQ(WriteBMPPixelImage(image.get(), "/dev/null", 0), 1);
    EXPECT_EQ(Recorded().calls + Recorded().memoryCalls, 0);
    ZYNPixelImageAccess::Width(*empty) = 4;

    Recorded().result = E_FAIL;
    EXPECT_EQ(WriteToMemoryTGAPixelImage(image.get(), &block, &length, 0), 1);
    Recorded().result = S_OK;
    EXPECT_EQ(WriteToMemoryTGAPixelImage(image.get(), &block, &length, 0), 0);
    EXPECT_EQ(length, 3);
    delete[] block;
}

TEST_F(EntryPointsRecording, HPRTLIsRefusedByTheAdministrator)
{
    ZYNImagePtr image = MakeImage(4, 3, RGB);
    EXPECT_EQ(WriteHPRTLPixelImage(image.get(), "/tmp/zyn-never.rtl", 1.0f, 300, 0.0f), 7);
    EXPECT_EQ(WriteFixedSizeHPRTLPixelImage(image.get(), "/tmp/zyn-never.rtl", 100.0f, 300, 0.0f), 7);
    EXPECT_EQ(WriteFixedSizeHPRTLPixelImage(nullptr, "/tmp/zyn-never.rtl", 100.0f, 300, 0.0f), -1);
    EXPECT_EQ(WriteFixedSizeHPRTLPixelImage(image.get(), nullptr, 100.0f, 300, 0.0f), -1);
    EXPECT_EQ(WriteHPRTLPixelImage(nullptr, "/tmp/zyn-never.rtl", 1.0f, 300, 0.0f), -1);
    EXPECT_EQ(Recorded().calls, 0);
    EXPECT_EQ(standin::Processor().hprtlCalls, 0);
}

TEST(EntryPointsFixedSize, ScaleIsTheSizeOverTheLargerPhysicalSide)
{
    ZYNImagePtr wide = MakeImage(1000, 500, L, 0.278f);
    EXPECT_NEAR(ZYNEntryPoints::FixedSizeHPRTLScale(wide.get(), 139.0f), 0.5f, 1e-6);
    ZYNImagePtr tall = MakeImage(100, 400, L, 0.25f);
    EXPECT_NEAR(ZYNEntryPoints::FixedSizeHPRTLScale(tall.get(), 50.0f), 0.5f, 1e-6);
    ZYNImagePtr flat = MakeImage(10, 10, L, 0.0f);
    EXPECT_EQ(ZYNEntryPoints::FixedSizeHPRTLScale(flat.get(), 50.0f), 0.0f);
    EXPECT_EQ(ZYNEntryPoints::ResolutionOf(flat.get()), 0);
    // A new image's pixel size is no resolution; a file's 72 dpi stays 72
    // whatever the float pixel size makes of 25.4 / 72.
    EXPECT_EQ(ZYNEntryPoints::ResolutionOf(wide.get()), 0);
    ZYNImagePtr printed = MakeImage(10, 10, L, 25.4f / 72.0f);
    EXPECT_EQ(ZYNEntryPoints::ResolutionOf(printed.get()), 72);
    ZYNImagePtr fine = MakeImage(10, 10, L, 25.4f / 91.0f);
    EXPECT_EQ(ZYNEntryPoints::ResolutionOf(fine.get()), 91);
}

TEST_F(EntryPointsRecording, SGIAndPictureReadsGoStraightToTheRasterProcessor)
{
    Present({standin::kSnowbound, standin::kOpenAPI});
    ZYNImagePtr rgb(ReadRGBPixelImage("/tmp/zyn-any-name.png", READ_ONLY));
    ASSERT_NE(rgb, nullptr);
    EXPECT_TRUE(rgb->IsReadOnly());
    EXPECT_EQ(standin::Processor().rgbCalls, 1);
    ZYNImagePtr picture(ReadPicturePixelImage("/tmp/zyn-any-name.png", READ_WRITE));
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(picture->IsReadOnly());
    EXPECT_EQ(standin::Processor().dataCalls, 1);
    EXPECT_TRUE(Calls().empty()) << Calls().front();
    EXPECT_EQ(Recorded().reads, 0);
    EXPECT_EQ(ReadRGBPixelImage(nullptr, READ_ONLY), nullptr);
}

TEST_F(EntryPointsRecording, UnreadableBlocksGiveStatusMinusTwo)
{
    unsigned char garbage[64] = {1, 2, 3};
    int status = 99;
    EXPECT_EQ(ReadMemGenericPixelImage(garbage, sizeof garbage, READ_ONLY, 0, &status), nullptr);
    EXPECT_EQ(status, -2);
    status = 99;
    EXPECT_EQ(ReadMemGenericPixelImage(nullptr, 10, READ_ONLY, 0, &status), nullptr);
    EXPECT_EQ(status, -2);
    EXPECT_EQ(ReadMemGenericPixelImage(garbage, sizeof garbage, READ_ONLY, 0, nullptr), nullptr);
    EXPECT_EQ(ReadMemBMPPixelImage(garbage, 0, READ_ONLY), nullptr);
    EXPECT_EQ(ReadMemoryJPEGPixelImage(nullptr, 10, READ_ONLY), nullptr);
    // The file readers leave the status alone on this road.
    status = 42;
    EXPECT_EQ(ReadGenericPixelImage("/tmp/zyn-no-such-file.png", READ_ONLY, 0, &status), nullptr);
    EXPECT_EQ(ReadTIFFPixelImage("/tmp/zyn-no-such-file.tif", READ_ONLY, 0, &status), nullptr);
    EXPECT_EQ(status, 42);
    EXPECT_EQ(ReadGenericPixelImage(nullptr, READ_ONLY, 0, &status), nullptr);
}

TEST(EntryPointsFilter, ExtensionsByTheEndOfTheName)
{
    const std::pair<const char *, int> cases[] = {
        {"a.rgb", 100},        {"B.SGI", 100},     {"x/y.PICTURE", 101}, {"pic.picture", 101},
        {"page.HTML", -1},     {"page.htm", -1},   {"slides.ppt", -1},   {"a.ZYNPART", -1},
        {"", -1},              {"photo.jpg", 0},   {"rgb", 0},           {"a.rgb.png", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(FilterBitmapExtension(ZYNString(c.first)), c.second) << c.first;
}

// -- Real files through the engines the library loads ---------------------------

TEST(EntryPointsFiles, JPEGOfAlphaImagesIsWrittenWithoutTheAlpha)
{
    ScratchFolder folder;
    ZYNImagePtr rgba = MakeImage(9, 7, RGBA);
    ZYNImagePtr la = MakeImage(9, 7, LA);
    ASSERT_EQ(WriteJPEGPixelImage(rgba.get(), folder.File("rgba.jpg").c_str(), 90, 0), 0);
    ASSERT_EQ(WriteJPEGPixelImage(la.get(), folder.File("la.jpg").c_str(), 90, 0), 0);
    EXPECT_EQ(LayoutOf(rgba.get()), RGBA);
#ifdef ZYN_HAVE_LIBJPEG
    const JPEGFacts colour = ReadJPEGFacts(folder.File("rgba.jpg"));
    const JPEGFacts grey = ReadJPEGFacts(folder.File("la.jpg"));
    EXPECT_EQ(colour.components, 3);
    EXPECT_EQ(grey.components, 1);
    EXPECT_EQ(colour.width, 9);
    EXPECT_EQ(grey.height, 7);
#endif
    ZYNImagePtr back(ReadJPEGPixelImage(folder.File("la.jpg").c_str(), READ_ONLY));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(LayoutOf(back.get()), L);
    EXPECT_TRUE(back->IsReadOnly());
}

TEST(EntryPointsFiles, FailingTIFFWritesAreReportedLikeEveryFormat)
{
    const char *path = "/tmp/zyn-no-such-folder-xyz/out.tif";
    for (ZYNPixelImageFormat layout : {RGB, L, BILEVEL}) {
        SCOPED_TRACE(layout);
        ZYNImagePtr image = MakeImage(4, 3, layout);
        EXPECT_EQ(WriteTIFFPixelImage(image.get(), path, CF_TIFF), ZYN_WRITE_FILE_CREATE);
        EXPECT_FALSE(Exists(path));
    }
    ZYNImagePtr image = MakeImage(4, 3, RGB);
    EXPECT_EQ(WritePNGPixelImage(image.get(), "/tmp/zyn-no-such-folder-xyz/out.png"), ZYN_WRITE_FILE_CREATE);
}

TEST(EntryPointsFiles, CALSOfAColourImageGoesThroughABilevelCopy)
{
    // No engine writes CALS: the request fails, after the copy was made and
    // released (a leak would be seen by the address sanitizer).
    ScratchFolder folder;
    ZYNImagePtr image = MakeImage(8, 8, RGB);
    const int result = WriteCALSPixelImage(image.get(), folder.File("a.cals").c_str());
    EXPECT_TRUE(result == 0 || result == 7) << result;
    EXPECT_EQ(LayoutOf(image.get()), RGB);
}

TEST(EntryPointsFiles, WrittenFilesReadBack)
{
    ScratchFolder folder;
    ZYNImagePtr image = MakeImage(5, 4, RGB);
    ASSERT_EQ(WriteBMPPixelImage(image.get(), folder.File("a.bmp").c_str(), 0), 0);
    ASSERT_EQ(WritePNGPixelImage(image.get(), folder.File("a.png").c_str()), 0);
    ASSERT_EQ(WriteTIFFPixelImage(image.get(), folder.File("a.tif").c_str(), CF_TIFF), 0);
    ASSERT_EQ(WriteRGBPixelImage(image.get(), folder.File("a.rgb").c_str(), CF_RGB), 0);
    for (const char *name : {"a.bmp", "a.png", "a.tif"}) {
        SCOPED_TRACE(name);
        ZYNImagePtr back(ReadGenericPixelImage(folder.File(name).c_str(), READ_WRITE, 0, nullptr));
        ASSERT_NE(back, nullptr);
        int w = 0, h = 0;
        back->GetSize(w, h);
        EXPECT_EQ(w, 5);
        EXPECT_EQ(h, 4);
        ASSERT_EQ(LayoutOf(back.get()), RGB);
        // Colour writes of the open-library engine may still swap red and
        // blue; this comparison says so when they do.
        EXPECT_EQ(0, std::memcmp(back->GetPixelsToRead(), image->GetPixelsToRead(), 5 * 4 * 3));
    }
    ZYNImagePtr sgi(ReadRGBPixelImage(folder.File("a.rgb").c_str(), READ_WRITE));
    ASSERT_NE(sgi, nullptr);
    EXPECT_EQ(0, std::memcmp(sgi->GetPixelsToRead(), image->GetPixelsToRead(), 5 * 4 * 3));

    // The memory writers and readers.
    unsigned char *block = nullptr;
    int length = 0;
    ASSERT_EQ(WriteToMemoryPNGPixelImage(image.get(), &block, &length, 0), 0);
    ASSERT_NE(block, nullptr);
    ZYNImagePtr fromBlock(ReadMemoryPNGPixelImage(block, length, READ_ONLY));
    EXPECT_NE(fromBlock, nullptr);
    EXPECT_EQ(GetNumberOfPages(block, length), 1);
    delete[] block;
}

TEST(EntryPointsFiles, FileTypes)
{
    ScratchFolder folder;
    ZYNImagePtr image = MakeImage(5, 4, RGB);
    ASSERT_EQ(WriteRGBPixelImage(image.get(), folder.File("a.rgb").c_str(), CF_RGB), 0);
    EXPECT_EQ(GetBitmapFileType(folder.File("a.rgb").c_str()), 100);
    ASSERT_TRUE(MakePicture(folder.File("b.picture"), 6, 3));
    EXPECT_EQ(GetBitmapFileType(folder.File("b.picture").c_str()), 101);
    ASSERT_EQ(WriteBMPPixelImage(image.get(), folder.File("c.bmp").c_str(), 0), 0);
    EXPECT_EQ(GetBitmapFileType(folder.File("c.bmp").c_str()), 1);
    ASSERT_EQ(WritePNGPixelImage(image.get(), folder.File("d.png").c_str()), 0);
    EXPECT_EQ(GetBitmapFileType(folder.File("d.png").c_str()), 43);
#ifdef ZYN_TEST_HAVE_LIBTIFF
    ASSERT_TRUE(MakeTIFF(folder.File("e.tif"), COMPRESSION_PACKBITS));
    EXPECT_EQ(GetBitmapFileType(folder.File("e.tif").c_str()), 16);
    ASSERT_TRUE(MakeTIFF(folder.File("f.tif"), COMPRESSION_NONE));
    EXPECT_EQ(GetBitmapFileType(folder.File("f.tif").c_str()), 0);
#endif
    WriteAll(folder.File("g.png"), "not an image at all");
    EXPECT_EQ(GetBitmapFileType(folder.File("g.png").c_str()), -1);
    WriteAll(folder.File("h.unknownext"), "not an image at all");
    EXPECT_EQ(GetBitmapFileType(folder.File("h.unknownext").c_str()), -1);
    EXPECT_EQ(GetBitmapFileType(folder.Path().c_str()), -1);
    EXPECT_EQ(GetBitmapFileType(nullptr), -1);
}

TEST(EntryPointsFiles, InterlacedGIFIsType44)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const std::string path = std::string(ZYN_SHARED_TESTDATA) + "/gif/giflib/treescap-interlaced.gif";
    EXPECT_EQ(GetBitmapFileType(path.c_str()), 44);
}

TEST(EntryPointsFiles, PageCounts)
{
    ScratchFolder folder;
#ifdef ZYN_TEST_HAVE_LIBTIFF
    ASSERT_TRUE(MakeTIFF(folder.File("three.tif"), COMPRESSION_NONE, 3));
    EXPECT_EQ(GetNumberOfPages(folder.File("three.tif").c_str()), 3);
    const std::string bytes = ReadAll(folder.File("three.tif"));
    std::vector<unsigned char> block(bytes.begin(), bytes.end());
    EXPECT_EQ(GetNumberOfPages(block.data(), static_cast<int>(block.size())), 3);
    int status = 0;
    ZYNImagePtr second(ReadTIFFPixelImage(folder.File("three.tif").c_str(), READ_WRITE, 1, &status));
    EXPECT_NE(second, nullptr);
#endif
    WriteAll(folder.File("x.unknownext"), "text");
    EXPECT_EQ(GetNumberOfPages(folder.File("x.unknownext").c_str()), 0);
    WriteAll(folder.File("broken.png"), "text");
    EXPECT_EQ(GetNumberOfPages(folder.File("broken.png").c_str()), 0);
    EXPECT_EQ(GetNumberOfPages(static_cast<const char *>(nullptr)), 0);
}

// Broken outside files give null, never a crash or a leak.
TEST(EntryPointsFiles, BrokenFilesAreRefused)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    for (const std::string &path : BrokenSamples()) {
        SCOPED_TRACE(path);
        int status = 0;
        ZYNImagePtr image(ReadGenericPixelImage(path.c_str(), READ_ONLY, 0, &status));
        const std::string bytes = ReadAll(path);
        std::vector<unsigned char> block(bytes.begin(), bytes.end());
        ZYNImagePtr fromBlock(ReadMemGenericPixelImage(block.data(), static_cast<int>(block.size()), READ_ONLY, 0,
                                                       &status));
        EXPECT_EQ(status, fromBlock ? 0 : -2);
        GetBitmapFileType(path.c_str());
        GetNumberOfPages(path.c_str());
    }
}

// The same round trip with the open-library engine asked first, for the
// colour layouts whose byte order it must keep.
TEST(EntryPointsFiles, ColourWritesOfTheOpenLibraryEngineKeepTheirChannels)
{
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    ASSERT_NE(administrator, nullptr);
    ASSERT_EQ(administrator->SetFavoriteEngine(ZYNUnicodeString("OpenAPI")), S_OK);
    ScratchFolder folder;
    for (ZYNPixelImageFormat layout : {RGB, RGBA}) {
        ZYNImagePtr image = MakeImage(5, 4, layout);
        const int bytes = 5 * 4 * image->GetBytesPerPixel();
        const std::pair<const char *, int (*)(const ZYNPixelImage *, const char *)> writers[] = {
            {"a.png", WritePNGPixelImage},
            {"a.tif", [](const ZYNPixelImage *i, const char *p) { return WriteTIFFPixelImage(i, p, CF_TIFF); }},
            {"a.bmp", [](const ZYNPixelImage *i, const char *p) { return WriteBMPPixelImage(i, p, 0); }},
        };
        for (const auto &w : writers) {
            SCOPED_TRACE(std::string(_GetFormat(layout)) + " " + w.first);
            const std::string path = folder.File(w.first);
            ASSERT_EQ(w.second(image.get(), path.c_str()), 0);
            ZYNImagePtr back(ReadGenericPixelImage(path.c_str(), READ_WRITE, 0, nullptr));
            ASSERT_NE(back, nullptr);
            ASSERT_EQ(LayoutOf(back.get()), layout);
            EXPECT_EQ(0, std::memcmp(back->GetPixelsToRead(), image->GetPixelsToRead(), bytes));
#ifdef ZYN_TEST_HAVE_LIBTIFF
            // Read by libtiff, the file's top row is the image's last row, red first.
            if (std::string(w.first) == "a.tif") {
                TIFF *tif = TIFFOpen(path.c_str(), "r");
                ASSERT_NE(tif, nullptr);
                std::vector<unsigned char> row(TIFFScanlineSize(tif));
                ASSERT_EQ(TIFFReadScanline(tif, row.data(), 0, 0), 1);
                TIFFClose(tif);
                const int rowBytes = 5 * image->GetBytesPerPixel();
                ASSERT_EQ(static_cast<int>(row.size()), rowBytes);
                EXPECT_EQ(0, std::memcmp(row.data(), image->GetPixelsToRead() + 3 * rowBytes, rowBytes));
            }
#endif
        }
    }
    administrator->SetFavoriteEngine(ZYNUnicodeString("Snowbound"));
}
