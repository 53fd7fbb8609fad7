// The file front end of ZYNPixelImage on the new road: the filter list's
// rows driving WriteToFile and CreateFromFile, the error keys of failures,
// S3TC images, the favourite engine around PNG reads, and
// WritePixelImageToFile with its temporary and backup files.
#include "ImageFileIO/FileIOTestSupport.h"
#include "SharedTestData.h"
#include "ZYNMMResultCodes.h"
#include "ZYNStatCleaner.h"

#include <cstring>

using namespace fileio;

namespace
{
int Size(const ZYNPixelImage *image, int &height)
{
    int width = 0;
    image->GetSize(width, height);
    return width;
}

// Built-in rows only, whatever the environment says; put back afterwards.
class BuiltInRows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TakeLastError();
        _settings.Unset();
        ZYNImagePtr probe(new ZYNPixelImage());
        probe->UpdateAllList();
    }
    void TearDown() override
    {
        _settings.Unset();
        ZYNImagePtr probe(new ZYNPixelImage());
        probe->UpdateAllList();
    }
    standin::ScopedEnv _settings{"ZYNUserSettingPath"};
};

// What one writer row of the built-in list asks the engine for.
struct RowRequest
{
    const char *name;
    ZYNMMImageFormat format;
    ZYNMMImageCompression compression;
    ZYNMMImageBPP depth;
    int quality;
    ZYNPixelImageFormat layout; // of a 4 x 3 RGB image
};

const RowRequest kRowRequests[] = {
    {"BMP", MMIF_BMP, MMIC_UNCOMPRESSED, MMIBPP_DEFAULT, 80, RGB},
    {"CALS", MMIF_CALS, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, BILEVEL},
    {"GIF", MMIF_GIF, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, RGB},
    {"IFF", MMIF_IFF, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, RGB},
    {"IOCA", MMIF_IOCA, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, BILEVEL},
    {"JPEG_FAIR", MMIF_JPEG, MMIC_DEFAULT, MMIBPP_DEFAULT, 50, RGB},
    {"JPEG", MMIF_JPEG, MMIC_DEFAULT, MMIBPP_DEFAULT, 75, RGB},
    {"JPEG_HIGH", MMIF_JPEG, MMIC_DEFAULT, MMIBPP_DEFAULT, 100, RGB},
    {"PCX", MMIF_PCX, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, RGB},
    {"PICT", MMIF_PICT, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, RGB},
    {"PNG", MMIF_PNG, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, RGB},
    {"PSD", MMIF_PSD, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, RGB},
    {"RAST", MMIF_RAST, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, RGB},
    {"TGA", MMIF_TGA, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, RGB},
    {"TIFF", MMIF_TIFF, MMIC_UNCOMPRESSED, MMIBPP_DEFAULT, 80, RGB},
    {"TIFFTCPB", MMIF_TIFF, MMIC_PACKBITS, MMIBPP_DEFAULT, 80, RGB},
    {"TIFFINDEX", MMIF_TIFF, MMIC_UNCOMPRESSED, MMIBPP_8, 80, RGB},
    {"TIFFPB", MMIF_TIFF, MMIC_PACKBITS, MMIBPP_8, 80, RGB},
    {"TIFFGREY", MMIF_TIFF, MMIC_PACKBITS, MMIBPP_DEFAULT, 80, L},
    {"TIFFBWPB", MMIF_TIFF, MMIC_PACKBITS, MMIBPP_DEFAULT, 80, BILEVEL},
    {"TIFFG4", MMIF_TIFF, MMIC_FAX_G4, MMIBPP_DEFAULT, 80, BILEVEL},
    {"XPM", MMIF_XPM, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, L},
    {"XWD", MMIF_XWD, MMIC_DEFAULT, MMIBPP_DEFAULT, 80, RGB},
};

class FrontEndRecording : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        TakeLastError();
        _settings.Unset();
        ZYNImagePtr probe(new ZYNPixelImage());
        probe->UpdateAllList();
    }
    // The scripted engines of the administrator's tests in place of the recording one.
    static void UseStandInEnginesOnly()
    {
        ZYNThrLibraryManager::RegisterFunction(standin::kOpen, "GetEngineOpenAPI",
                                               reinterpret_cast<void *>(standin::EngineLibraries()[3].factory));
    }
    standin::ScopedEnv _settings{"ZYNUserSettingPath"};
};
} // namespace

// Every writer row of the built-in list reaches its writer (the engine
// records the request), the two rows that are not engine formats are
// written by the library's own codecs, and a failing engine leaves the key
// its result has.
TEST_F(FrontEndRecording, EveryBuiltInWriterRowReachesItsWriter)
{
    ZYNListValZYNString formats, access;
    ZYNPixelImage::GetFileFormatList(formats);
    ZYNPixelImage::GetFileRWList(access);
    ASSERT_EQ(formats.Size(), 33);
    ZYNImagePtr image = MakeImage(4, 3, RGB);
    int writers = 0;
    for (int row = 1; row <= formats.Size(); ++row) {
        if (access[row] != ZYNString("W")) continue;
        ++writers;
        const std::string name = formats[row].ConvertToChar();
        SCOPED_TRACE(name);
        Recorded() = WriteRecord();
        ScratchFolder folder;
        const std::string path = folder.File("out." + name);
        EXPECT_EQ(image->WriteToFile(formats[row], ZYNString(path.c_str())), 0);
        EXPECT_EQ(TakeLastError(), "");
        if (name == "RGB") {
            EXPECT_EQ(standin::Processor().writeRGBCalls, 1);
            EXPECT_EQ(standin::Processor().writeRGBPath, path);
            continue;
        }
        if (name == "HDR") {
            EXPECT_TRUE(Exists(path));
            continue;
        }
        const RowRequest *expected = nullptr;
        for (const RowRequest &r : kRowRequests)
            if (name == r.name) expected = &r;
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(Recorded().calls, 1);
        EXPECT_EQ(Recorded().path, path);
        EXPECT_EQ(Recorded().prop._format, expected->format);
        EXPECT_EQ(Recorded().prop._comp, expected->compression);
        EXPECT_EQ(Recorded().prop._bpp, expected->depth);
        EXPECT_EQ(Recorded().prop._quality, expected->quality);
        EXPECT_EQ(Recorded().layout, expected->layout);
    }
    EXPECT_EQ(writers, 25);

    // Results with keys: a file that cannot be created, and "NoLib" from the
    // raster processor's missing writer.
    Recorded().result = ZYNMM_E_FILECREATE;
    EXPECT_EQ(image->WriteToFile(ZYNString("PNG"), ZYNString("/tmp/zyn-never.png")), 1);
    EXPECT_EQ(TakeLastError(), CatalogMessage("FileCreate"));
    EXPECT_EQ(image->WriteToFile(ZYNString("BMP"), ZYNString("/tmp/zyn-never.bmp")), 1);
    EXPECT_EQ(TakeLastError(), CatalogMessage("FileCreate"));
    // A TIFF failure is reported like any other.
    EXPECT_EQ(image->WriteToFile(ZYNString("TIFF"), ZYNString("/tmp/zyn-never.tif")), 1);
    EXPECT_EQ(TakeLastError(), CatalogMessage("FileCreate"));
    standin::Processor().writeRGBResult = 1;
    EXPECT_EQ(image->WriteToFile(ZYNString("RGB"), ZYNString("/tmp/zyn-never.rgb")), 1);
    EXPECT_EQ(TakeLastError(), CatalogMessage("FileClose"));
    // An empty image.
    ZYNPixelImageAccess::Width(*image) = 0;
    EXPECT_EQ(image->WriteToFile(ZYNString("PNG"), ZYNString("/tmp/zyn-never.png")), 6);
    EXPECT_EQ(TakeLastError(), CatalogMessage("ImageSizeNull"));
    ZYNPixelImageAccess::Width(*image) = 4;
}

TEST_F(FrontEndRecording, NamesWithoutARowAndHPRTL)
{
    ZYNImagePtr image = MakeImage(4, 3, RGB);
    for (const char *name : {"WEBP", "HPRTL", "png", "JPEG "}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(image->WriteToFile(ZYNString(name), ZYNString("/tmp/zyn-never.out")), 100);
        EXPECT_EQ(TakeLastError(), CatalogMessage("Format"));
    }
    EXPECT_EQ(Recorded().calls, 0);

    ScratchSettingsFolder settings("HPRTL:W:rtl:DEFAULT::HP-RTL\nPNG:W:png:OTHER::Someone else's PNG\n");
    ASSERT_FALSE(settings.Path().empty());
    _settings.Set(settings.Path().c_str());
    image->UpdateAllList();
    EXPECT_EQ(image->WriteToFile(ZYNString("HPRTL"), ZYNString("/tmp/zyn-never.rtl")), -1);
    EXPECT_EQ(TakeLastError(), CatalogMessage("FormatNoSupport"));
    // A row with a filter of its own writes nothing and answers 0.
    EXPECT_EQ(image->WriteToFile(ZYNString("PNG"), ZYNString("/tmp/zyn-never.png")), 0);
    EXPECT_EQ(Recorded().calls, 0);
    _settings.Unset();
    image->UpdateAllList();
}

TEST_F(FrontEndRecording, PNGReadsAskTheOpenLibraryEngineFirstAndLeaveSnowbound)
{
    ScratchFolder folder;
    const std::string path = folder.File("a.png");
    WriteAll(path, "stands in for a PNG");
    UseStandInEnginesOnly();
    Present({standin::kSnowbound, standin::kOpenAPI});
    Script(standin::kSnowbound).result = S_OK;
    Script(standin::kSnowbound).format = MMIF_PNG;
    Script(standin::kOpenAPI).readsExistingFiles = true;

    ZYNImagePtr image(ZYNPixelImage::CreateFromFile(ZYNString(path.c_str()), READ_ONLY, 0));
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->IsReadOnly());
    ASSERT_GE(Calls().size(), 2u);
    EXPECT_EQ(Calls()[0], "Snowbound:info");
    EXPECT_EQ(Calls()[1], "OpenAPI:read");

    // Afterwards Snowbound is still the favourite.
    Calls().clear();
    ZYNPixelImage *again = nullptr;
    ZYNMMRasterAdministrator::GetInstance()->Read(ZYNUnicodeString(path.c_str()), again, 0, 0);
    if (again) again->Release();
    ASSERT_FALSE(Calls().empty());
    EXPECT_EQ(Calls()[0], "Snowbound:read");

    // The named form does the same for "PNG" only.
    Calls().clear();
    ZYNImagePtr named(ZYNPixelImage::CreateFromFile(ZYNString("PNG"), ZYNString(path.c_str()), READ_WRITE, 0));
    ASSERT_NE(named, nullptr);
    EXPECT_FALSE(named->IsReadOnly());
    EXPECT_EQ(Calls()[0], "OpenAPI:read");
    Calls().clear();
    ZYNImagePtr bmp(ZYNPixelImage::CreateFromFile(ZYNString("BMP"), ZYNString(path.c_str()), READ_WRITE, 0));
    ASSERT_FALSE(Calls().empty());
    EXPECT_EQ(Calls()[0], "Snowbound:read");
}

// The open-library engine is asked first for that one read only: a
// favourite the caller set stays the favourite of every other request, and
// of later reads.
TEST_F(FrontEndRecording, PNGReadsKeepTheCallersFavourite)
{
    ScratchFolder folder;
    const std::string path = folder.File("a.png");
    WriteAll(path, "stands in for a PNG");
    UseStandInEnginesOnly();
    Present({standin::kSnowbound, standin::kOpenAPI, standin::kGDIplus});
    Script(standin::kGDIplus).result = S_OK;
    Script(standin::kGDIplus).format = MMIF_PNG;
    Script(standin::kOpenAPI).readsExistingFiles = true;
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    ASSERT_NE(administrator, nullptr);
    ASSERT_EQ(administrator->SetFavoriteEngine(ZYNUnicodeString("GDIPLUS")), S_OK);

    ZYNImagePtr any(ZYNPixelImage::CreateFromFile(ZYNString(path.c_str()), READ_WRITE, 0));
    ASSERT_NE(any, nullptr);
    ASSERT_GE(Calls().size(), 2u);
    EXPECT_EQ(Calls()[0], "GDIplus:info");
    EXPECT_EQ(Calls()[1], "OpenAPI:read");
    EXPECT_EQ(administrator->GetFavoriteEngine(), ZYNUnicodeString("GDIplus"));

    Calls().clear();
    ZYNImagePtr named(ZYNPixelImage::CreateFromFile(ZYNString("PNG"), ZYNString(path.c_str()), READ_WRITE, 0));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(Calls()[0], "OpenAPI:read");
    EXPECT_EQ(administrator->GetFavoriteEngine(), ZYNUnicodeString("GDIplus"));

    // Other formats read with the caller's favourite first.
    Calls().clear();
    ZYNImagePtr bmp(ZYNPixelImage::CreateFromFile(ZYNString("BMP"), ZYNString(path.c_str()), READ_WRITE, 0));
    ASSERT_FALSE(Calls().empty());
    EXPECT_EQ(Calls()[0], "GDIplus:read");
    administrator->SetFavoriteEngine(ZYNUnicodeString("SNOWBOUND"));
}

TEST_F(FrontEndRecording, FailedReadsLeaveAKeyAndReleaseTheImage)
{
    UseStandInEnginesOnly();
    Present({standin::kSnowbound});
    Script(standin::kSnowbound).result = ZYNMM_E_INVALIDFILE;
    ScratchFolder folder;
    const std::string path = folder.File("a.png");
    WriteAll(path, "x");
    EXPECT_EQ(ZYNPixelImage::CreateFromFile(ZYNString("TIFF"), ZYNString(path.c_str()), READ_ONLY, 0), nullptr);
    EXPECT_EQ(TakeLastError(), CatalogMessage("InvalidFile"));
    Script(standin::kSnowbound).result = E_FAIL;
    EXPECT_EQ(ZYNPixelImage::CreateFromFile(ZYNString(path.c_str()), READ_ONLY, 0), nullptr);
    EXPECT_EQ(TakeLastError(), CatalogMessage("ReadError"));
    // Names outside the eight give null without a key.
    EXPECT_EQ(ZYNPixelImage::CreateFromFile(ZYNString("PNG "), ZYNString(path.c_str()), READ_ONLY, 0), nullptr);
    EXPECT_EQ(ZYNPixelImage::CreateFromFile(ZYNString("GIF"), ZYNString(path.c_str()), READ_ONLY, 0), nullptr);
    EXPECT_EQ(TakeLastError(), "");
    // Folders and devices are not opened.
    Calls().clear();
    EXPECT_EQ(ZYNPixelImage::CreateFromFile(ZYNString(folder.Path().c_str()), READ_ONLY, 0), nullptr);
    EXPECT_EQ(TakeLastError(), CatalogMessage("FileOpen"));
    EXPECT_EQ(ZYNPixelImage::CreateFromFile(ZYNString("PNG"), ZYNString("/dev/zero"), READ_ONLY, 0), nullptr);
    EXPECT_EQ(TakeLastError(), CatalogMessage("FileOpen"));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(FrontEndRecording, PageCountsAndFileTests)
{
    UseStandInEnginesOnly();
    Present({standin::kSnowbound});
    ScratchFolder folder;
    const std::string path = folder.File("a.png");
    WriteAll(path, "x");
    EXPECT_EQ(ZYNPixelImage::GetNumberOfPages(ZYNString(path.c_str())), 0);
    EXPECT_EQ(TakeLastError(), CatalogMessage("InvalidFile"));
    Script(standin::kSnowbound).count = 4;
    Script(standin::kSnowbound).result = S_OK;
    EXPECT_EQ(ZYNPixelImage::GetNumberOfPages(ZYNString(path.c_str())), 4);
    EXPECT_EQ(TakeLastError(), "");

    EXPECT_EQ(ZYNPixelImage::IsValidBitmapFile(ZYNString(path.c_str())), 0); // known to no engine
    EXPECT_EQ(TakeLastError(), "");
    Script(standin::kSnowbound).result = ZYNMM_E_INVALIDFILE;
    EXPECT_EQ(ZYNPixelImage::IsValidBitmapFile(ZYNString(path.c_str())), 0);
    EXPECT_EQ(TakeLastError(), CatalogMessage("InvalidFile"));
    Script(standin::kSnowbound).result = S_OK;
    Script(standin::kSnowbound).format = MMIF_PNG;
    EXPECT_EQ(ZYNPixelImage::IsValidBitmapFile(ZYNString(path.c_str())), 1);
    EXPECT_EQ(ZYNPixelImage::IsValidBitmapFile(ZYNString("/dev/null")), 0);
}

// -- Real files through the engines the library loads ---------------------------

TEST_F(BuiltInRows, JPEGQualitiesShowInTheQuantisationTables)
{
#ifndef ZYN_HAVE_LIBJPEG
    GTEST_SKIP() << "libjpeg is needed to read the tables back";
#else
    ScratchFolder folder;
    ZYNImagePtr image = MakeImage(16, 16, RGB);
    const std::pair<const char *, int> rows[] = {{"JPEG_FAIR", 50}, {"JPEG", 75}, {"JPEG_HIGH", 100}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.first);
        const std::string path = folder.File(std::string(row.first) + ".jpg");
        ASSERT_EQ(image->WriteToFile(ZYNString(row.first), ZYNString(path.c_str())), 0);
        const JPEGFacts facts = ReadJPEGFacts(path);
        ASSERT_TRUE(facts.read);
        EXPECT_EQ(facts.components, 3);
        EXPECT_EQ(std::vector<unsigned int>(facts.luminance, facts.luminance + 64), ExpectedLuminance(row.second));
    }
    // A settings row of the same name comes first but writes with the same quality.
    ScratchSettingsFolder settings("JPEG:W:jpg:DEFAULT::Best JPEG\n");
    _settings.Set(settings.Path().c_str());
    image->UpdateAllList();
    ZYNString *options = nullptr, *comment = nullptr;
    image->GetFileFormatProperties(ZYNString("JPEG"), ZYNString("W"), nullptr, nullptr, &options, &comment);
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(*comment, ZYNString("Best JPEG"));
    EXPECT_EQ(*options, ZYNString(" "));
    const std::string path = folder.File("settings.jpg");
    ASSERT_EQ(image->WriteToFile(ZYNString("JPEG"), ZYNString(path.c_str())), 0);
    const JPEGFacts facts = ReadJPEGFacts(path);
    EXPECT_EQ(std::vector<unsigned int>(facts.luminance, facts.luminance + 64), ExpectedLuminance(75));
#endif
}

// Every reader row of the built-in list reads a file of its format.
TEST_F(BuiltInRows, EveryBuiltInReaderRowReadsItsFormat)
{
    ScratchFolder folder;
    ZYNImagePtr image = MakeImage(5, 4, RGB);
    ASSERT_EQ(image->WriteToFile(ZYNString("BMP"), ZYNString(folder.File("a.bmp").c_str())), 0);
    ASSERT_EQ(image->WriteToFile(ZYNString("JPEG"), ZYNString(folder.File("a.jpg").c_str())), 0);
    ASSERT_EQ(image->WriteToFile(ZYNString("PNG"), ZYNString(folder.File("a.png").c_str())), 0);
    ASSERT_EQ(image->WriteToFile(ZYNString("TIFF"), ZYNString(folder.File("a.tif").c_str())), 0);
    ASSERT_EQ(image->WriteToFile(ZYNString("RGB"), ZYNString(folder.File("a.rgb").c_str())), 0);
    ASSERT_EQ(image->WriteToFile(ZYNString("HDR"), ZYNString(folder.File("a.hdr").c_str())), 0);
    ASSERT_TRUE(MakePicture(folder.File("a.picture"), 5, 4));
    const std::pair<const char *, const char *> rows[] = {
        {"BMP", "a.bmp"}, {"JPEG", "a.jpg"}, {"PICTURE", "a.picture"}, {"RGB", "a.rgb"},
        {"RGBA", "a.rgb"}, {"TIFF", "a.tif"}, {"PNG", "a.png"},         {"HDR", "a.hdr"},
    };
    ZYNListValZYNString formats, access;
    ZYNPixelImage::GetFileFormatList(formats);
    ZYNPixelImage::GetFileRWList(access);
    int readers = 0;
    for (int row = 1; row <= formats.Size(); ++row) {
        if (access[row] != ZYNString("R")) continue;
        ++readers;
        const char *file = nullptr;
        for (const auto &r : rows)
            if (formats[row] == ZYNString(r.first)) file = r.second;
        ASSERT_NE(file, nullptr) << formats[row].ConvertToChar();
        SCOPED_TRACE(formats[row].ConvertToChar());
        ZYNImagePtr back(ZYNPixelImage::CreateFromFile(formats[row], ZYNString(folder.File(file).c_str()), READ_ONLY, 0));
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(back->IsReadOnly());
        int height = 0;
        EXPECT_EQ(Size(back.get(), height), 5);
        EXPECT_EQ(height, 4);
        // Any format.
        ZYNImagePtr any(ZYNPixelImage::CreateFromFile(ZYNString(folder.File(file).c_str()), READ_WRITE, 0));
        ASSERT_NE(any, nullptr);
        EXPECT_FALSE(any->IsReadOnly());
        EXPECT_EQ(ZYNPixelImage::IsValidBitmapFile(ZYNString(folder.File(file).c_str())), 1);
        EXPECT_EQ(ZYNPixelImage::GetNumberOfPages(ZYNString(folder.File(file).c_str())), 1);
    }
    EXPECT_EQ(readers, 8);
    // The lossless ones give the pixels back.
    for (const char *file : {"a.bmp", "a.png", "a.tif", "a.rgb"}) {
        SCOPED_TRACE(file);
        ZYNImagePtr back(ZYNPixelImage::CreateFromFile(ZYNString(folder.File(file).c_str()), READ_WRITE, 0));
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(LayoutOf(back.get()), RGB);
        EXPECT_EQ(0, std::memcmp(back->GetPixelsToRead(), image->GetPixelsToRead(), 5 * 4 * 3));
    }
    EXPECT_EQ(ZYNPixelImage::GetNumberOfPages(ZYNString(folder.File("a.png").c_str())), 1);
}

TEST_F(BuiltInRows, S3TCImagesAreWrittenThroughTheirPlainLayout)
{
    ScratchFolder folder;
    // Blocks of any bytes are valid S3TC data.
    ZYNImagePtr dxt1(new ZYNPixelImage(8, 8, RGB_S3TC_DXT1));
    ZYNImagePtr dxt5(new ZYNPixelImage(8, 8, RGBA_S3TC_DXT5));
    for (ZYNPixelImage *image : {dxt1.get(), dxt5.get()}) {
        unsigned char *blocks = image->GetPixelsToModify();
        ASSERT_NE(blocks, nullptr);
        const int bytes = image == dxt1.get() ? 4 * 8 : 4 * 16;
        for (int i = 0; i < bytes; ++i) blocks[i] = static_cast<unsigned char>(i * 29 + 7);
    }
    ASSERT_EQ(LayoutOf(dxt1.get()), RGB_S3TC_DXT1);
    ASSERT_EQ(dxt1->WriteToFile(ZYNString("PNG"), ZYNString(folder.File("dxt1.png").c_str())), 0);
    ASSERT_EQ(dxt5->WriteToFile(ZYNString("PNG"), ZYNString(folder.File("dxt5.png").c_str())), 0);
    ASSERT_EQ(dxt1->WriteToFile(ZYNString("TIFF"), ZYNString(folder.File("dxt1.tif").c_str())), 0);
    ZYNImagePtr back1(ZYNPixelImage::CreateFromFile(ZYNString(folder.File("dxt1.png").c_str()), READ_WRITE, 0));
    ZYNImagePtr back5(ZYNPixelImage::CreateFromFile(ZYNString(folder.File("dxt5.png").c_str()), READ_WRITE, 0));
    ZYNImagePtr backTIFF(ZYNPixelImage::CreateFromFile(ZYNString(folder.File("dxt1.tif").c_str()), READ_WRITE, 0));
    ASSERT_NE(back1, nullptr);
    ASSERT_NE(back5, nullptr);
    ASSERT_NE(backTIFF, nullptr);
    EXPECT_EQ(LayoutOf(back1.get()), RGB);
    EXPECT_EQ(LayoutOf(back5.get()), RGBA);
    // What comes back is the decompressed image.
    ZYNImagePtr plain(dxt1->Duplicate(RGB));
    EXPECT_EQ(0, std::memcmp(back1->GetPixelsToRead(), plain->GetPixelsToRead(), 8 * 8 * 3));
    EXPECT_EQ(dxt1->WriteToFile(ZYNString("WEBP"), ZYNString(folder.File("x.webp").c_str())), 100);
    EXPECT_EQ(TakeLastError(), CatalogMessage("Format"));
}

TEST_F(BuiltInRows, BrokenFilesGiveNullWithAKey)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ScratchFolder folder;
    WriteAll(folder.File("empty.png"), "");
    WriteAll(folder.File("text.png"), "not a PNG at all, just words");
    WriteAll(folder.File("truncated.png"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    std::vector<std::string> files = {folder.File("empty.png"), folder.File("text.png"), folder.File("truncated.png")};
    for (const std::string &path : BrokenSamples()) files.push_back(path);
    for (const std::string &path : files) {
        if (!Exists(path)) continue;
        SCOPED_TRACE(path);
        TakeLastError();
        ZYNImagePtr any(ZYNPixelImage::CreateFromFile(ZYNString(path.c_str()), READ_ONLY, 0));
        if (!any) EXPECT_NE(TakeLastError(), "");
        ZYNImagePtr named(ZYNPixelImage::CreateFromFile(ZYNString("PNG"), ZYNString(path.c_str()), READ_ONLY, 0));
        if (!named) EXPECT_NE(TakeLastError(), "");
        // The test reads headers only: a file with a sound header but broken
        // data is still an image file.
        const int valid = ZYNPixelImage::IsValidBitmapFile(ZYNString(path.c_str()));
        if (any || named) EXPECT_EQ(valid, 1);
    }
}

// -- WritePixelImageToFile -------------------------------------------------

namespace
{
bool NoTemporaryLeft(const ScratchFolder &folder)
{
    for (const std::string &name : folder.Names())
        if (name.rfind("PITmp_", 0) == 0) return false;
    return true;
}

bool NoTemporaryInTempFolder(const std::vector<std::string> &before)
{
    ZYNUnicodeString temp;
    ZYNGetTempDirectory(temp);
    std::vector<std::string> now;
    for (const auto &entry : fs::directory_iterator(temp.ConvertToChar())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("PITmp_", 0) == 0) now.push_back(name);
    }
    std::sort(now.begin(), now.end());
    return now == before;
}

std::vector<std::string> TemporaryFilesInTempFolder()
{
    ZYNUnicodeString temp;
    ZYNGetTempDirectory(temp);
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(temp.ConvertToChar())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("PITmp_", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int Write(const ZYNPixelImage *image, const char *format, const std::string &path)
{
    const ZYNString name(format);
    const ZYNUnicodeString target(path.c_str());
    return WritePixelImageToFile(image, &name, &target);
}
} // namespace

TEST_F(BuiltInRows, WriteToAnyPathReplacesFilesAndLeavesNoTemporaryFile)
{
    ZYNImagePtr image = MakeImage(5, 4, RGB);
    for (const char *inner : {"plain", "d\xc3\xa9j\xc3\xa0"}) { // an ASCII and a non-ASCII folder
        SCOPED_TRACE(inner);
        ScratchFolder folder(inner);
        const std::vector<std::string> tempBefore = TemporaryFilesInTempFolder();

        // A non-ASCII name without extension: refused, nothing written.
        EXPECT_EQ(Write(image.get(), "PNG", folder.File("na\xc3\xafve")), -1);
        EXPECT_TRUE(folder.Names().empty());

        // A new file, then an existing writable one replaced.
        const std::string target = folder.File("\xc3\xa9t\xc3\xa9.png");
        ASSERT_EQ(Write(image.get(), "PNG", target), 0);
        ZYNImagePtr small = MakeImage(3, 2, RGB);
        ASSERT_EQ(Write(small.get(), "PNG", target), 0);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"\xc3\xa9t\xc3\xa9.png"});
        ZYNImagePtr back(ZYNPixelImage::CreateFromFile(ZYNString(target.c_str()), READ_WRITE, 0));
        ASSERT_NE(back, nullptr);
        int height = 0;
        EXPECT_EQ(Size(back.get(), height), 3);

        // A failing write keeps the file that was there and leaves nothing else.
        const std::string before = ReadAll(target);
        EXPECT_EQ(Write(image.get(), "WEBP", target), 100);
        EXPECT_EQ(ReadAll(target), before);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"\xc3\xa9t\xc3\xa9.png"});
        // A refused TIFF write keeps the file too.
        ZYNImagePtr invalid(new ZYNPixelImage());
        EXPECT_EQ(Write(invalid.get(), "TIFF", target), -1);
        EXPECT_EQ(ReadAll(target), before);

        // A read-only target is refused.
        fs::permissions(target, fs::perms::owner_read);
        if (access(target.c_str(), W_OK) != 0) EXPECT_EQ(Write(image.get(), "PNG", target), -1);
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);

        EXPECT_TRUE(NoTemporaryLeft(folder));
        EXPECT_TRUE(NoTemporaryInTempFolder(tempBefore));
    }
    // Plain ASCII paths go straight to WriteToFile; a failure there leaves no file.
    ScratchFolder folder;
    EXPECT_EQ(Write(image.get(), "PNG", folder.File("a.png")), 0);
    EXPECT_EQ(Write(image.get(), "PNG", folder.File("missing/a.png")), 1);
    EXPECT_EQ(Write(image.get(), "PNG", folder.Path()), 1);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.png"});
    EXPECT_EQ(WritePixelImageToFile(nullptr, nullptr, nullptr), -1);
    // A bare non-ASCII name has no folder.
    EXPECT_EQ(Write(image.get(), "PNG", "\xc3\xa9.png"), -1);
}
