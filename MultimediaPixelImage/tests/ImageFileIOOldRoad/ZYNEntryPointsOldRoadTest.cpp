// The old road of the file requests: the format plug-in entry points
// calling the format libraries (here stand-ins registered under their real
// names) or the GDI+ bridge, and the file front end on top of them.  The
// road is fixed per process, so this program sets "UseOldImageAPI" before
// the library makes its first choice.
#include "ImageFileIO/EntryPoints/ZYNEntryPoints.h"
#include "ImageFileIO/FileIOTestSupport.h"
#include "SharedTestData.h"
#include "ZYNStatCleaner.h"

#include <cstring>
#include <map>

using namespace fileio;

namespace
{
// Before main and before any call into the library.
const bool kOldRoad = [] {
    setenv("UseOldImageAPI", "1", 1);
    unsetenv("ZYNGDIPlusOn_RMOff");
    unsetenv("ZYNGDIPlusOff_RMOn");
    return true;
}();

// -- The format libraries, scripted ----------------------------------------------

struct LibraryScript
{
    std::vector<std::string> calls;        // function names, in call order
    std::map<std::string, int> results;    // writer results (default 0), counts, types
    std::map<std::string, std::string> raises; // "internal" or "other"
    std::string lastPath;
    ZYNPixelImageFormat lastLayout = BADFORMAT;
    std::vector<int> lastArguments;
    bool pathExistedAtCall = false;
    const char *baseType = "PNG";
    bool readGives = true;
};

LibraryScript &Lib()
{
    static LibraryScript script;
    return script;
}

void Called(const char *function, const ZYNString *path, const ZYNPixelImage *image, std::vector<int> arguments)
{
    LibraryScript &s = Lib();
    s.calls.push_back(function);
    s.lastPath = path ? path->ConvertToChar() : "";
    s.pathExistedAtCall = path && Exists(s.lastPath);
    s.lastLayout = image ? ZYNPixelImageAccess::Format(*image) : BADFORMAT;
    s.lastArguments = std::move(arguments);
    auto raise = s.raises.find(function);
    if (raise != s.raises.end()) {
        if (raise->second == "internal") ZYNThrow(new ZYNInternalError("StandIn", function));
        ZYNThrow(new ZYNError("StandIn", function));
    }
}

int Result(const char *function)
{
    auto it = Lib().results.find(function);
    return it == Lib().results.end() ? 0 : it->second;
}

ZYNPixelImage *Made() { return Lib().readGives ? new ZYNPixelImage(3, 2, RGB) : nullptr; }

template <const char *Name>
int WriteFormat(const ZYNString *path, const ZYNPixelImage *image)
{
    Called(Name, path, image, {});
    return Result(Name);
}

template <const char *Name>
int WriteTIFF(const ZYNString *path, const ZYNPixelImage *image, CodingFormat coding)
{
    Called(Name, path, image, {coding});
    return Result(Name);
}

template <const char *Name>
int WriteMem(unsigned char **block, const ZYNPixelImage *image, int last)
{
    Called(Name, nullptr, image, {last});
    *block = new unsigned char[5]{1, 2, 3, 4, 5};
    return Result(Name) ? Result(Name) : 5;
}

template <const char *Name>
ZYNPixelImage *ReadMem(void *, int length)
{
    Called(Name, nullptr, nullptr, {length});
    return Made();
}

constexpr char kWriteCALS[] = "WriteCALS", kWriteIOCA[] = "WriteIOCA", kWriteIFF[] = "WriteIFF", kWriteGIF[] = "WriteGIF",
               kWritePCX[] = "WritePCX", kWritePICT[] = "WritePICT", kWritePNG[] = "WritePNG",
               kWritePSD[] = "WritePSD", kWriteRAST[] = "WriteRAST", kWriteTGA[] = "WriteTGA",
               kWriteXPM[] = "WriteXPM", kWriteXWD[] = "WriteXWD", kTrue[] = "WriteTIFFTrueColor",
               kGrey[] = "WriteTIFFGrey", kBW[] = "WriteTIFFBW", kMemBMP[] = "WriteMemBMP",
               kMemPNG[] = "WriteMemPNG", kMemTGA[] = "WriteMemTGA", kReadBMP[] = "ReadMemBMP",
               kReadTGA[] = "ReadMemTGA", kReadTIFF[] = "ReadMemTIFF", kReadJPEG[] = "ReadMemJPEG",
               kReadPNG[] = "ReadMemPNG";

struct Function
{
    const char *library;
    const char *name;
    void *address;
};

std::vector<Function> Functions()
{
    const char *F = kZYNFormatLibrary;
    const char *FF = kZYNFormatFileLibrary;
    return {
        {F, "ReadGenericBitmap", reinterpret_cast<void *>(+[](const ZYNString *path, int page) -> ZYNPixelImage * {
             Called("ReadGenericBitmap", path, nullptr, {page});
             return Made();
         })},
        {F, "ReadMemGeneral", reinterpret_cast<void *>(+[](void *, int length, int page) -> ZYNPixelImage * {
             Called("ReadMemGeneral", nullptr, nullptr, {length, page});
             return Made();
         })},
        {F, kReadBMP, reinterpret_cast<void *>(&ReadMem<kReadBMP>)},
        {F, kReadTGA, reinterpret_cast<void *>(&ReadMem<kReadTGA>)},
        {F, kReadTIFF, reinterpret_cast<void *>(&ReadMem<kReadTIFF>)},
        {F, kReadJPEG, reinterpret_cast<void *>(&ReadMem<kReadJPEG>)},
        {F, kReadPNG, reinterpret_cast<void *>(&ReadMem<kReadPNG>)},
        {F, "WriteBMP", reinterpret_cast<void *>(+[](const ZYNString *path, const ZYNPixelImage *image, int flag) {
             Called("WriteBMP", path, image, {flag});
             return Result("WriteBMP");
         })},
        {F, "WriteJPEG",
         reinterpret_cast<void *>(+[](const ZYNString *path, const ZYNPixelImage *image, int quality, int fourth) {
             Called("WriteJPEG", path, image, {quality, fourth});
             return Result("WriteJPEG");
         })},
        {F, kWriteCALS, reinterpret_cast<void *>(&WriteFormat<kWriteCALS>)},
        {F, kWriteIOCA, reinterpret_cast<void *>(&WriteFormat<kWriteIOCA>)},
        {F, kWriteIFF, reinterpret_cast<void *>(&WriteFormat<kWriteIFF>)},
        {F, kWriteGIF, reinterpret_cast<void *>(&WriteFormat<kWriteGIF>)},
        {F, kWritePCX, reinterpret_cast<void *>(&WriteFormat<kWritePCX>)},
        {F, kWritePICT, reinterpret_cast<void *>(&WriteFormat<kWritePICT>)},
        {F, kWritePNG, reinterpret_cast<void *>(&WriteFormat<kWritePNG>)},
        {F, kWritePSD, reinterpret_cast<void *>(&WriteFormat<kWritePSD>)},
        {F, kWriteRAST, reinterpret_cast<void *>(&WriteFormat<kWriteRAST>)},
        {F, kWriteTGA, reinterpret_cast<void *>(&WriteFormat<kWriteTGA>)},
        {F, kWriteXPM, reinterpret_cast<void *>(&WriteFormat<kWriteXPM>)},
        {F, kWriteXWD, reinterpret_cast<void *>(&WriteFormat<kWriteXWD>)},
        {F, kTrue, reinterpret_cast<void *>(&WriteTIFF<kTrue>)},
        {F, kGrey, reinterpret_cast<void *>(&WriteTIFF<kGrey>)},
        {F, kBW, reinterpret_cast<void *>(&WriteTIFF<kBW>)},
        {F, kMemBMP, reinterpret_cast<void *>(&WriteMem<kMemBMP>)},
        {F, kMemPNG, reinterpret_cast<void *>(&WriteMem<kMemPNG>)},
        {F, kMemTGA, reinterpret_cast<void *>(&WriteMem<kMemTGA>)},
        {F, "WriteMemJPEG",
         reinterpret_cast<void *>(+[](unsigned char **block, const ZYNPixelImage *image, int quality, int last) {
             Called("WriteMemJPEG", nullptr, image, {quality, last});
             *block = new unsigned char[2]{9, 9};
             return 2;
         })},
        {F, "WriteMemTIFF",
         reinterpret_cast<void *>(+[](unsigned char **block, const ZYNPixelImage *image, CodingFormat coding, int last) {
             Called("WriteMemTIFF", nullptr, image, {coding, last});
             *block = new unsigned char[4]{1, 1, 1, 1};
             return 4;
         })},
        {FF, "ReadBitmapFileType", reinterpret_cast<void *>(+[](const ZYNString *path) {
             Called("ReadBitmapFileType", path, nullptr, {});
             return Result("ReadBitmapFileType");
         })},
        {FF, "ReadBitmapBaseType", reinterpret_cast<void *>(+[](const ZYNString *path) {
             Called("ReadBitmapBaseType", path, nullptr, {});
             return Lib().baseType;
         })},
        {FF, "ReadNumberOfPages", reinterpret_cast<void *>(+[](const ZYNString *path) {
             Called("ReadNumberOfPages", path, nullptr, {});
             return Result("ReadNumberOfPages");
         })},
        {FF, "ReadMemNumberOfPages", reinterpret_cast<void *>(+[](void *, int length) {
             Called("ReadMemNumberOfPages", nullptr, nullptr, {length});
             return Result("ReadMemNumberOfPages");
         })},
    };
}

// Each case starts with every stand-in function registered (Missing()
// takes them away) and the engine choice the test sets.
class OldRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kOldRoad);
        ASSERT_EQ(UseNewImageAPI(), 0);
        Lib() = LibraryScript();
        Register(true);
        ZYNGDIPlus_RM_SetActivation(ZYNGDIPlusOff_RMOn);
        TakeLastError();
        _settings.Unset();
        _graphicPath.Unset();
        ZYNImagePtr probe(new ZYNPixelImage());
        probe->UpdateAllList();
    }
    void TearDown() override
    {
        Register(false);
        ZYNGDIPlus_RM_SetActivation(ZYNGDIPlusOff_RMOn);
    }
    static void Register(bool on)
    {
        for (const Function &f : Functions())
            ZYNThrLibraryManager::RegisterFunction(f.library, f.name, on ? f.address : nullptr);
    }
    static void Missing() { Register(false); }
    static void Choose(ZYNGDIPlus_RM choice) { ZYNGDIPlus_RM_SetActivation(choice); }

    standin::ScopedEnv _settings{"ZYNUserSettingPath"};
    standin::ScopedEnv _graphicPath{"ZYNGraphicPath"};
};
} // namespace

// -- Format libraries ----------------------------------------------------------

TEST_F(OldRoad, WritersCallTheirLibraryFunctionWithTheConvertedImage)
{
    ScratchFolder folder;
    const std::string path = folder.File("out");
    struct Case
    {
        ZYNPixelImageFormat source;
        std::function<int(const ZYNPixelImage *, const char *)> write;
        const char *function;
        ZYNPixelImageFormat layout;
        std::vector<int> arguments;
    };
    const std::vector<Case> cases = {
        {RGBA, [](auto i, auto p) { return WriteJPEGPixelImage(i, p, 42, 7); }, "WriteJPEG", RGB, {42, 7}},
        {LA, [](auto i, auto p) { return WriteJPEGPixelImage(i, p, 42, 7); }, "WriteJPEG", L, {42, 7}},
        {BILEVEL, [](auto i, auto p) { return WriteJPEGPixelImage(i, p, 42, 7); }, "WriteJPEG", L, {42, 7}},
        {RGBA, [](auto i, auto p) { return WriteBMPPixelImage(i, p, 1); }, "WriteBMP", RGBA, {1}},
        {LA, [](auto i, auto p) { return WriteBMPPixelImage(i, p, 0); }, "WriteBMP", RGBA, {0}},
        {RGB, WriteCALSPixelImage, "WriteCALS", BILEVEL, {}},
        {L, WriteIOCAPixelImage, "WriteIOCA", BILEVEL, {}},
        {LA, WritePNGPixelImage, "WritePNG", LA, {}},
        {RGBA_f, WritePNGPixelImage, "WritePNG", RGBA, {}},
        {LA, WriteGIFPixelImage, "WriteGIF", RGBA, {}},
        {RGBA, WriteIFFPixelImage, "WriteIFF", RGB, {}},
        {LA, WriteTGAPixelImage, "WriteTGA", RGBA, {}},
        {RGBA, WritePNGPixelImage, "WritePNG", RGBA, {}},
        {RGB, WriteIFFPixelImage, "WriteIFF", RGB, {}},
        {RGB, WritePCXPixelImage, "WritePCX", RGB, {}},
        {RGB, WritePICTPixelImage, "WritePICT", RGB, {}},
        {RGB, WritePSDPixelImage, "WritePSD", RGB, {}},
        {RGB, WriteRASTPixelImage, "WriteRAST", RGB, {}},
        {RGB, WriteTGAPixelImage, "WriteTGA", RGB, {}},
        {RGB, WriteXPMPixelImage, "WriteXPM", L, {}},
        {RGB, WriteXWDPixelImage, "WriteXWD", RGB, {}},
        {RGBA, [](auto i, auto p) { return WriteTIFFPixelImage(i, p, CF_TIFF_PACKBITS); }, "WriteTIFFTrueColor", RGBA, {7}},
        {LA, [](auto i, auto p) { return WriteTIFFPixelImage(i, p, CF_TIFF); }, "WriteTIFFGrey", LA, {6}},
        {RGB, [](auto i, auto p) { return WriteTIFFGreyPixelImage(i, p, CF_TIFF_PACKBITS); }, "WriteTIFFGrey", L, {7}},
        {BILEVEL, [](auto i, auto p) { return WriteTIFFPixelImage(i, p, CF_TIFF_G4); }, "WriteTIFFBW", BILEVEL, {8}},
        {L, [](auto i, auto p) { return WriteTIFFBWPixelImage(i, p, CF_TIFF_G4); }, "WriteTIFFBW", BILEVEL, {8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.function) + " of " + _GetFormat(c.source));
        Lib().calls.clear();
        ZYNImagePtr image = MakeImage(6, 4, c.source);
        EXPECT_EQ(c.write(image.get(), path.c_str()), 0);
        ASSERT_EQ(Lib().calls, std::vector<std::string>{c.function});
        EXPECT_EQ(Lib().lastPath, path);
        EXPECT_EQ(Lib().lastLayout, c.layout);
        EXPECT_EQ(Lib().lastArguments, c.arguments);
        EXPECT_EQ(LayoutOf(image.get()), c.source);
    }
    // A library's own result is passed on.
    Lib().results["WritePNG"] = 5;
    ZYNImagePtr image = MakeImage(6, 4, RGB);
    EXPECT_EQ(WritePNGPixelImage(image.get(), path.c_str()), 5);
    // HP-RTL is not written on this road.
    EXPECT_EQ(WriteHPRTLPixelImage(image.get(), path.c_str(), 1.0f, 300, 0.0f), -1);
    EXPECT_EQ(WriteFixedSizeHPRTLPixelImage(image.get(), path.c_str(), 10.0f, 300, 0.0f), -1);
}

// The old file is the library's to replace: it is never deleted first, so a
// library that fails leaves it as it was.
TEST_F(OldRoad, TIFFWritersNeverDeleteTheOldFileFirst)
{
    ScratchFolder folder;
    const std::string path = folder.File("a.tif");
    ZYNImagePtr image = MakeImage(6, 4, L);
    for (auto write : {WriteTIFFGreyPixelImage, WriteTIFFBWPixelImage, WriteTIFFTrueColorPixelImage}) {
        WriteAll(path, "old");
        Lib().results["WriteTIFFGrey"] = Lib().results["WriteTIFFBW"] = Lib().results["WriteTIFFTrueColor"] = 1;
        EXPECT_EQ(write(image.get(), path.c_str(), CF_TIFF), 1);
        EXPECT_TRUE(Lib().pathExistedAtCall);
        EXPECT_EQ(ReadAll(path), "old");
    }
    WriteAll(path, "old");
    EXPECT_EQ(WriteTIFFGreyPixelImage(nullptr, path.c_str(), CF_TIFF), -1);
    EXPECT_EQ(ReadAll(path), "old");
}

TEST_F(OldRoad, MissingFunctionsAndErrorsRaisedInside)
{
    ScratchFolder folder;
    const std::string path = folder.File("out");
    ZYNImagePtr image = MakeImage(6, 4, RGB);
    Lib().raises["WritePNG"] = "internal";
    EXPECT_EQ(WritePNGPixelImage(image.get(), path.c_str()), -445);
    Lib().raises["WriteBMP"] = "internal";
    EXPECT_EQ(WriteBMPPixelImage(image.get(), path.c_str(), 0), -445);
    Lib().raises["ReadGenericBitmap"] = "internal";
    EXPECT_EQ(ReadPNGPixelImage(path.c_str(), READ_ONLY), nullptr);
    Lib().raises["ReadBitmapFileType"] = "internal";
    EXPECT_EQ(GetBitmapFileType(path.c_str()), 0);
    // Other errors are the caller's.
    Lib().raises["WritePCX"] = "other";
    bool raised = false;
    try {
        WritePCXPixelImage(image.get(), path.c_str());
    } catch (ZYNError *error) {
        raised = true;
        delete error;
    }
    EXPECT_TRUE(raised);

    Missing();
    // Where the real format libraries are built they stand behind the
    // stand-ins, and no function is missing.
    if (ZYNThrLibraryManager::GetFunctionAddress("ZYNMMediaRasterFormats_SB", "WritePNG") ||
        ZYNThrLibraryManager::GetFunctionAddress("ZYNMMediaRasterFormats_SB_File", "ReadBitmapFileType"))
        GTEST_SKIP() << "the real format libraries are built: no function is missing";
    EXPECT_EQ(WritePNGPixelImage(image.get(), path.c_str()), -444);
    EXPECT_EQ(WriteCALSPixelImage(image.get(), path.c_str()), -444);
    EXPECT_EQ(WriteJPEGPixelImage(image.get(), path.c_str(), 75, 0), -444);
    EXPECT_EQ(WriteTIFFPixelImage(image.get(), path.c_str(), CF_TIFF), -444);
    unsigned char *block = reinterpret_cast<unsigned char *>(0x1);
    int length = 77;
    EXPECT_EQ(WriteToMemoryBMPPixelImage(image.get(), &block, &length, 0), -444);
    EXPECT_EQ(WriteToMemoryTGAPixelImage(image.get(), &block, &length, 0), -444);
    EXPECT_EQ(WriteToMemoryTIFFPixelImage(image.get(), &block, &length, 7, 0), -444);
    EXPECT_EQ(block, reinterpret_cast<unsigned char *>(0x1));
    EXPECT_EQ(length, 77);
    EXPECT_EQ(ReadJPEGPixelImage(path.c_str(), READ_ONLY), nullptr);
    unsigned char bytes[8] = {};
    EXPECT_EQ(ReadMemBMPPixelImage(bytes, 8, READ_ONLY), nullptr);
    EXPECT_EQ(GetBitmapFileType(path.c_str()), 0);
    EXPECT_EQ(GetNumberOfPages(path.c_str()), 0);
    EXPECT_EQ(GetNumberOfPages(bytes, 8), 0);

    // The front end names the missing library.
    EXPECT_EQ(image->WriteToFile(ZYNString("PNG"), ZYNString(path.c_str())), -444);
    EXPECT_EQ(TakeLastError(), CatalogMessage("NoLib"));
}

TEST_F(OldRoad, MemoryWritersHandTheBlockOver)
{
    ZYNImagePtr image = MakeImage(6, 4, RGBA);
    unsigned char *block = nullptr;
    int length = 0;
    EXPECT_EQ(WriteToMemoryPNGPixelImage(image.get(), &block, &length, 3), 0);
    EXPECT_EQ(length, 5);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Lib().lastLayout, RGBA);
    EXPECT_EQ(Lib().lastArguments, std::vector<int>{3});
    delete[] block;
    block = nullptr;
    EXPECT_EQ(WriteToMemoryJPEGPixelImage(image.get(), &block, &length, 64, 3), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(Lib().lastArguments, (std::vector<int>{64, 3}));
    delete[] block;
    block = nullptr;
    ZYNImagePtr bilevel = MakeImage(6, 4, BILEVEL);
    EXPECT_EQ(WriteToMemoryTGAPixelImage(bilevel.get(), &block, &length, 2), 0);
    EXPECT_EQ(Lib().lastLayout, L);
    delete[] block;
    block = nullptr;
    ZYNImagePtr bgr = MakeImage(6, 4, BGR);
    EXPECT_EQ(WriteToMemoryTGAPixelImage(bgr.get(), &block, &length, 2), 0);
    EXPECT_EQ(Lib().lastLayout, BGR);
    delete[] block;
    block = nullptr;
    EXPECT_EQ(WriteToMemoryTIFFPixelImage(image.get(), &block, &length, 10, 1), 0);
    EXPECT_EQ(Lib().lastArguments, (std::vector<int>{10, 1}));
    EXPECT_EQ(length, 4);
    delete[] block;
}

TEST_F(OldRoad, ReadersAndTheirRoutes)
{
    ScratchFolder folder;
    const std::string png = folder.File("a.png");
    WriteAll(png, "x");
    int status = 99;
    ZYNImagePtr tiff(ReadTIFFPixelImage(png.c_str(), READ_ONLY, 3, &status));
    ASSERT_NE(tiff, nullptr);
    EXPECT_TRUE(tiff->IsReadOnly());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Lib().lastArguments, std::vector<int>{3});

    // Names the filter refuses are never read.
    Lib().calls.clear();
    status = 99;
    EXPECT_EQ(ReadGenericPixelImage(folder.File("page.HTML").c_str(), READ_ONLY, 0, &status), nullptr);
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(Lib().calls.empty());
    // The base type decides.
    Lib().baseType = "INVALID";
    EXPECT_EQ(ReadGenericPixelImage(png.c_str(), READ_ONLY, 0, &status), nullptr);
    EXPECT_EQ(status, -1);
    Lib().baseType = "BMP";
    Lib().calls.clear();
    ZYNImagePtr bmp(ReadGenericPixelImage(png.c_str(), READ_WRITE, 2, &status));
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Lib().calls, (std::vector<std::string>{"ReadBitmapBaseType", "ReadGenericBitmap"}));
    EXPECT_EQ(Lib().lastArguments, std::vector<int>{0}); // BMP reads page 0
    EXPECT_FLOAT_EQ(bmp->GetXPixelSize(), 0.278f);
    Lib().baseType = "PNG";
    ZYNImagePtr generic(ReadGenericPixelImage(png.c_str(), READ_WRITE, 2, &status));
    EXPECT_EQ(Lib().lastArguments, std::vector<int>{2});
    Lib().readGives = false;
    EXPECT_EQ(ReadGenericPixelImage(png.c_str(), READ_WRITE, 0, &status), nullptr);
    EXPECT_EQ(status, -2);

    // A bare bitmap name is completed and looked for in the graphic folders.
    Lib().readGives = true;
    ScratchFolder graphics;
    fs::create_directory(graphics.File("normal"));
    WriteAll(graphics.File("normal/logo.bmp"), "x");
    _graphicPath.Set(("/nowhere;" + graphics.Path()).c_str());
    ZYNImagePtr logo(ReadBMPPixelImage("logo", READ_WRITE));
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(Lib().lastPath, graphics.File("normal/logo.bmp"));
    EXPECT_FLOAT_EQ(logo->GetXPixelSize(), 0.278f);
    EXPECT_EQ(ReadBMPPixelImage("no-such-logo", READ_WRITE), nullptr);

    // Memory readers.
    unsigned char bytes[10] = {};
    ZYNImagePtr fromPNG(ReadMemoryPNGPixelImage(bytes, 10, READ_ONLY));
    EXPECT_NE(fromPNG, nullptr);
    EXPECT_EQ(Lib().calls.back(), "ReadMemPNG");
    ZYNImagePtr fromJPEG(ReadMemoryJPEGPixelImage(bytes, 10, READ_ONLY));
    EXPECT_EQ(Lib().calls.back(), "ReadMemJPEG");
    ZYNImagePtr fromMem(ReadMemGenericPixelImage(bytes, 10, READ_ONLY, 4, &status));
    EXPECT_EQ(Lib().lastArguments, (std::vector<int>{10, 4}));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadMemTGAPixelImage(nullptr, 10, READ_ONLY), nullptr);
    EXPECT_EQ(ReadMemTIFFPixelImage(bytes, 0, READ_ONLY), nullptr);
    Lib().readGives = false;
    EXPECT_EQ(ReadMemGenericPixelImage(bytes, 10, READ_ONLY, 0, &status), nullptr);
    EXPECT_EQ(status, -2);
}

TEST_F(OldRoad, FileFacts)
{
    ScratchFolder folder;
    const std::string path = folder.File("a.png");
    WriteAll(path, "x");
    Lib().results["ReadBitmapFileType"] = 43;
    EXPECT_EQ(GetBitmapFileType(path.c_str()), 43);
    Lib().results["ReadNumberOfPages"] = 6;
    EXPECT_EQ(GetNumberOfPages(path.c_str()), 6);
    unsigned char bytes[4] = {};
    Lib().results["ReadMemNumberOfPages"] = 2;
    EXPECT_EQ(GetNumberOfPages(bytes, 4), 2);
    EXPECT_EQ(GetNumberOfPages(nullptr, 4), 0);
    EXPECT_EQ(GetNumberOfPages(bytes, 0), 0);

    // A road that does nothing.
    Choose(ZYNGDIPlusOff_RMOff);
    ZYNImagePtr image = MakeImage(4, 4, RGB);
    EXPECT_EQ(GetBitmapFileType(path.c_str()), -1);
    EXPECT_EQ(GetNumberOfPages(path.c_str()), 1);
    EXPECT_EQ(GetNumberOfPages(bytes, 4), 1);
    EXPECT_EQ(WritePNGPixelImage(image.get(), path.c_str()), -1);
    EXPECT_EQ(WriteCALSPixelImage(image.get(), path.c_str()), -1);
    EXPECT_EQ(WriteJPEGPixelImage(image.get(), path.c_str(), 75, 0), -1);
    EXPECT_EQ(WriteRGBPixelImage(image.get(), path.c_str(), CF_RGB), -1);
    EXPECT_EQ(ReadPNGPixelImage(path.c_str(), READ_ONLY), nullptr);
    EXPECT_TRUE(Lib().calls.size() == 3); // the three counts above, nothing since
}

// -- The GDI+ bridge -------------------------------------------------------------

TEST_F(OldRoad, GDIPlusWritesWhatTheBridgeKnows)
{
    Choose(ZYNGDIPlusOn_RMOff);
    ScratchFolder folder;
    ZYNImagePtr rgba = MakeImage(9, 5, RGBA);
    unsigned char *block = nullptr;
    int length = 0;
    EXPECT_EQ(WriteToMemoryTGAPixelImage(rgba.get(), &block, &length, 0), -991);
    EXPECT_EQ(WritePCXPixelImage(rgba.get(), folder.File("a.pcx").c_str()), -991);
    EXPECT_EQ(WriteCALSPixelImage(rgba.get(), folder.File("a.cals").c_str()), -991);
    EXPECT_EQ(WriteRGBPixelImage(rgba.get(), folder.File("a.rgb").c_str(), CF_RGBA), -1);
    EXPECT_EQ(block, nullptr);

    ASSERT_EQ(WriteJPEGPixelImage(rgba.get(), folder.File("a.jpg").c_str(), 90, 0), 0);
    ASSERT_EQ(WritePNGPixelImage(rgba.get(), folder.File("a.png").c_str()), 0);
    ASSERT_EQ(WriteBMPPixelImage(rgba.get(), folder.File("a.bmp").c_str(), 0), 0);
    ASSERT_EQ(WriteTIFFPixelImage(rgba.get(), folder.File("a.tif").c_str(), CF_TIFF), 0);
#ifdef ZYN_HAVE_LIBJPEG
    EXPECT_EQ(ReadJPEGFacts(folder.File("a.jpg")).components, 3);
#endif
    EXPECT_EQ(WriteBMPPixelImage(rgba.get(), "/tmp/zyn-no-such-folder-xyz/a.bmp", 0), -992);
    EXPECT_EQ(WritePNGPixelImage(rgba.get(), "/tmp/zyn-no-such-folder-xyz/a.png"), -1);
    EXPECT_EQ(WriteJPEGPixelImage(rgba.get(), "/tmp/zyn-no-such-folder-xyz/a.jpg", 75, 0), -992);

    for (const char *name : {"a.png", "a.bmp", "a.tif", "a.jpg"}) {
        SCOPED_TRACE(name);
        int status = 99;
        ZYNImagePtr back(ReadGenericPixelImage(folder.File(name).c_str(), READ_ONLY, 0, &status));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(status, 0);
        int w = 0, h = 0;
        back->GetSize(w, h);
        EXPECT_EQ(w, 9);
        EXPECT_EQ(h, 5);
        EXPECT_EQ(GetBitmapFileType(folder.File(name).c_str()), 0);
        EXPECT_EQ(GetNumberOfPages(folder.File(name).c_str()), 1);
    }
    // The lossless files hold the pixels (the alpha of PNG and TIFF too).
    ZYNImagePtr png(ReadPNGPixelImage(folder.File("a.png").c_str(), READ_ONLY));
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(LayoutOf(png.get()), RGBA);
    EXPECT_EQ(0, std::memcmp(png->GetPixelsToRead(), rgba->GetPixelsToRead(), 9 * 5 * 4));

    // A file the bridge does not know by its extension.
    WriteAll(folder.File("a.txt"), "words");
    int status = 0;
    EXPECT_EQ(ReadGenericPixelImage(folder.File("a.txt").c_str(), READ_ONLY, 0, &status), nullptr);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(GetBitmapFileType(folder.File("a.txt").c_str()), -1);

    // Memory blocks.
    ASSERT_EQ(WriteToMemoryPNGPixelImage(rgba.get(), &block, &length, 0), 0);
    ASSERT_NE(block, nullptr);
    ZYNImagePtr fromBlock(ReadMemGenericPixelImage(block, length, READ_ONLY, 0, &status));
    EXPECT_NE(fromBlock, nullptr);
    EXPECT_EQ(GetNumberOfPages(block, length), 1);
    delete[] block;
    block = nullptr;
    ZYNImagePtr bilevel = MakeImage(16, 8, BILEVEL);
    ASSERT_EQ(WriteToMemoryTIFFPixelImage(bilevel.get(), &block, &length, CF_TIFF_G4, 0), 0);
    ASSERT_NE(block, nullptr);
    ZYNImagePtr g4(ReadMemTIFFPixelImage(block, length, READ_WRITE));
    ASSERT_NE(g4, nullptr);
    EXPECT_EQ(LayoutOf(g4.get()), BILEVEL);
    delete[] block;
    EXPECT_TRUE(Lib().calls.empty());
}

// -- The front end on this road ---------------------------------------------------

TEST_F(OldRoad, FrontEndReadsByTheFilterList)
{
    Choose(ZYNGDIPlusOn_RMOff);
    ScratchFolder folder;
    ZYNImagePtr image = MakeImage(7, 3, RGB);
    ASSERT_EQ(image->WriteToFile(ZYNString("PNG"), ZYNString(folder.File("a.png").c_str())), 0);
    ASSERT_EQ(image->WriteToFile(ZYNString("BMP"), ZYNString(folder.File("a.bmp").c_str())), 0);
    ASSERT_EQ(image->WriteToFile(ZYNString("HDR"), ZYNString(folder.File("a.hdr").c_str())), 0);
    ZYNImagePtr png(ZYNPixelImage::CreateFromFile(ZYNString("PNG"), ZYNString(folder.File("a.png").c_str()), READ_ONLY, 0));
    ASSERT_NE(png, nullptr);
    EXPECT_TRUE(png->IsReadOnly());
    ZYNImagePtr jpegRow(ZYNPixelImage::CreateFromFile(ZYNString("JPEG"), ZYNString(folder.File("a.bmp").c_str()), READ_WRITE, 0));
    EXPECT_NE(jpegRow, nullptr); // "JPEG" reads any format
    ZYNImagePtr hdr(ZYNPixelImage::CreateFromFile(ZYNString("HDR"), ZYNString(folder.File("a.hdr").c_str()), READ_ONLY, 0));
    ASSERT_NE(hdr, nullptr);
    EXPECT_TRUE(hdr->IsReadOnly());
    ZYNImagePtr any(ZYNPixelImage::CreateFromFile(ZYNString(folder.File("a.bmp").c_str()), READ_WRITE, 0));
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(ZYNPixelImage::IsValidBitmapFile(ZYNString(folder.File("a.png").c_str())), 1);
    EXPECT_EQ(ZYNPixelImage::GetNumberOfPages(ZYNString(folder.File("a.png").c_str())), 1);
    EXPECT_EQ(TakeLastError(), "");

    // Failures and their keys.
    const std::string missing = folder.File("missing.png");
    EXPECT_EQ(ZYNPixelImage::CreateFromFile(ZYNString("TIFF"), ZYNString(missing.c_str()), READ_ONLY, 0), nullptr);
    EXPECT_EQ(TakeLastError(), "");
    EXPECT_EQ(ZYNPixelImage::CreateFromFile(ZYNString("BMP"), ZYNString(missing.c_str()), READ_ONLY, 0), nullptr);
    EXPECT_EQ(TakeLastError(), CatalogMessage("ReadError"));
    EXPECT_EQ(ZYNPixelImage::CreateFromFile(ZYNString("GIF"), ZYNString(missing.c_str()), READ_ONLY, 0), nullptr);
    EXPECT_EQ(TakeLastError(), CatalogMessage("ReadError"));
    EXPECT_EQ(ZYNPixelImage::CreateFromFile(ZYNString(folder.File("a.html").c_str()), READ_ONLY, 0), nullptr);
    EXPECT_EQ(TakeLastError(), CatalogMessage("InvalidFile"));
    WriteAll(folder.File("a.txt"), "words");
    EXPECT_EQ(ZYNPixelImage::IsValidBitmapFile(ZYNString(folder.File("a.txt").c_str())), 0);
    EXPECT_EQ(TakeLastError(), CatalogMessage("InvalidFile"));
    EXPECT_EQ(ZYNPixelImage::GetNumberOfPages(ZYNString(missing.c_str())), 0);
    EXPECT_EQ(TakeLastError(), CatalogMessage("InvalidFile"));
    EXPECT_EQ(image->WriteToFile(ZYNString("PCX"), ZYNString(folder.File("a.pcx").c_str())), -991);
    EXPECT_EQ(image->WriteToFile(ZYNString("HPRTL"), ZYNString(folder.File("a.rtl").c_str())), 100);
    EXPECT_EQ(TakeLastError(), CatalogMessage("Format"));
}

TEST_F(OldRoad, BrokenFilesThroughTheBridge)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    Choose(ZYNGDIPlusOn_RMOff);
    for (const std::string &path : BrokenSamples()) {
        SCOPED_TRACE(path);
        TakeLastError();
        ZYNImagePtr image(ZYNPixelImage::CreateFromFile(ZYNString(path.c_str()), READ_ONLY, 0));
        if (!image) EXPECT_NE(TakeLastError(), "");
        const std::string bytes = ReadAll(path);
        std::vector<unsigned char> block(bytes.begin(), bytes.end());
        int status = 0;
        ZYNImagePtr fromBlock(ReadMemGenericPixelImage(block.data(), static_cast<int>(block.size()), READ_ONLY, 0,
                                                       &status));
        EXPECT_EQ(status, fromBlock ? 0 : -2);
    }
}

// SGI and picture files go to the raster processor library on this road too.
TEST_F(OldRoad, SGIAndPictureFilesThroughTheRasterProcessor)
{
    ScratchFolder folder;
    ZYNImagePtr la = MakeImage(6, 4, LA);
    ASSERT_EQ(WriteRGBPixelImage(la.get(), folder.File("a.rgb").c_str(), CF_RGBA), 0);
    ASSERT_TRUE(MakePicture(folder.File("b.picture"), 5, 3));
    int status = 99;
    ZYNImagePtr sgi(ReadGenericPixelImage(folder.File("a.rgb").c_str(), READ_ONLY, 0, &status));
    ASSERT_NE(sgi, nullptr);
    EXPECT_EQ(status, 0);
    // SGI files hold grey with alpha: the image comes back as it was.
    EXPECT_EQ(LayoutOf(sgi.get()), LA);
    EXPECT_EQ(0, std::memcmp(sgi->GetPixelsToRead(), la->GetPixelsToRead(), 6 * 4 * 2));
    ZYNImagePtr picture(ReadGenericPixelImage(folder.File("b.picture").c_str(), READ_WRITE, 0, &status));
    ASSERT_NE(picture, nullptr);
    int w = 0, h = 0;
    picture->GetSize(w, h);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    EXPECT_TRUE(Lib().calls.empty());
    // The front end's "RGB" writer.
    EXPECT_EQ(la->WriteToFile(ZYNString("RGB"), ZYNString(folder.File("c.rgb").c_str())), 0);
    EXPECT_TRUE(Exists(folder.File("c.rgb")));
}

// Radiance HDR files are the library's own on this road too: read, counted
// and typed by its codec whatever the engine choice, never by a library.
TEST_F(OldRoad, HDRFilesByTheLibrarysOwnCodec)
{
    ScratchFolder folder;
    ZYNImagePtr source(new ZYNPixelImage(6, 4, RGB_f));
    float *f = source->GetFloatingPixelsToModify();
    for (int i = 0; i < 6 * 4 * 3; ++i) f[i] = float(i) / 72.0f;
    const std::string path = folder.File("a.hdr");
    ASSERT_EQ(source->WriteToFile(ZYNString("HDR"), ZYNString(path.c_str())), 0);
    WriteAll(folder.File("fake.hdr"), "GAMMA=1\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\nabcd");
    for (ZYNGDIPlus_RM choice : {ZYNGDIPlusOff_RMOn, ZYNGDIPlusOn_RMOff}) {
        SCOPED_TRACE(choice);
        Choose(choice);
        Lib().calls.clear();
        ZYNImagePtr image(ZYNPixelImage::CreateFromFile(ZYNString(path.c_str()), READ_ONLY, 0));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(LayoutOf(image.get()), RGB_f);
        EXPECT_TRUE(image->IsReadOnly());
        int w = 0, h = 0;
        image->GetSize(w, h);
        EXPECT_EQ(w, 6);
        EXPECT_EQ(h, 4);
        EXPECT_EQ(ZYNPixelImage::IsValidBitmapFile(ZYNString(path.c_str())), 1);
        EXPECT_EQ(ZYNPixelImage::GetNumberOfPages(ZYNString(path.c_str())), 1);
        EXPECT_EQ(GetBitmapFileType(path.c_str()), int(MMIF_HDR));
        int status = 99;
        ZYNImagePtr generic(ReadGenericPixelImage(path.c_str(), READ_WRITE, 0, &status));
        EXPECT_NE(generic, nullptr);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(Lib().calls.empty());
        // A file without the signature goes the library's way as before.
        EXPECT_NE(GetBitmapFileType(folder.File("fake.hdr").c_str()), int(MMIF_HDR));
        // Written to a byte format by clamp-and-round.
        ASSERT_EQ(image->WriteToFile(ZYNString("PNG"), ZYNString(folder.File("a.png").c_str())), 0);
        EXPECT_EQ(choice == ZYNGDIPlusOn_RMOff ? Lib().calls.empty() : Lib().lastLayout == RGB, true);
    }
}

// Through the codec bridge grey with alpha keeps its alpha (as colour with
// alpha, the bridge's only form of it), and GIF is written.
TEST_F(OldRoad, TheBridgeKeepsAlphaAndWritesGIF)
{
    Choose(ZYNGDIPlusOn_RMOff);
    ScratchFolder folder;
    ZYNImagePtr la = MakeImage(7, 5, LA);
    ZYNImagePtr expected(la->Duplicate(RGBA));
    for (const char *name : {"a.png", "a.bmp", "a.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.File(name);
        const int written = std::string(name) == "a.png"   ? WritePNGPixelImage(la.get(), path.c_str())
                            : std::string(name) == "a.bmp" ? WriteBMPPixelImage(la.get(), path.c_str(), 0)
                                                           : WriteTIFFPixelImage(la.get(), path.c_str(), CF_TIFF);
        ASSERT_EQ(written, 0);
        ZYNImagePtr back(ReadGenericPixelImage(path.c_str(), READ_WRITE, 0, nullptr));
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(LayoutOf(back.get()), RGBA);
        EXPECT_EQ(0, std::memcmp(back->GetPixelsToRead(), expected->GetPixelsToRead(), 7 * 5 * 4));
    }
    ZYNImagePtr few = MakeImage(9, 4, RGB);
    ASSERT_EQ(WriteGIFPixelImage(few.get(), folder.File("a.gif").c_str()), 0);
    ZYNImagePtr gif(ReadGenericPixelImage(folder.File("a.gif").c_str(), READ_WRITE, 0, nullptr));
    ASSERT_NE(gif, nullptr);
    ZYNImagePtr rgb(gif->Duplicate(RGB));
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(0, std::memcmp(rgb->GetPixelsToRead(), few->GetPixelsToRead(), 9 * 4 * 3));
    EXPECT_TRUE(Lib().calls.empty());
}
