// The raster administrator and the engine base: the engine libraries by
// ZYNPRINT_IM, the favourite and the engine order, guarded engine calls, the
// bare bitmap names and the graphic path, the road through memory for
// non-ASCII paths, the administrator's own readers and writers, counts,
// format lists, depth rules, the static operations, and the raster processor
// codecs' result mapping and guarding.
#include "RasterEngineStandIns.h"

#include "ImageFileIO/Administrator/ZYNRasterRequests.h"
#include "ZYNFormatPlugins.h"
#include "ZYNVizHDRGenerator.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace standin;

namespace
{
struct ImageReleaser
{
    void operator()(ZYNPixelImage *image) const
    {
        if (image) image->Release();
    }
};
using ImagePtr = std::unique_ptr<ZYNPixelImage, ImageReleaser>;

// The protected members, reached as a derived class does.
struct AdministratorProbe : ZYNMMRasterAdministrator
{
    using ZYNMMRasterAdministrator::GetBestBPP;
    using ZYNMMRasterAdministrator::GetBPP;
    using ZYNMMRasterAdministrator::GetMatchingFormatInfo;
    using ZYNMMRasterAdministrator::LoadPicture64;
    using ZYNMMRasterAdministrator::ReadPicture;
    using ZYNMMRasterAdministrator::ReadRGB;
    using ZYNMMRasterAdministrator::WriteHPRTL;
    using ZYNMMRasterAdministrator::WriteRGB;
};

struct EngineStatics : ZYNMMRasterEngine
{
    using ZYNMMRasterEngine::GetBestBPP;
    using ZYNMMRasterEngine::ReadRGB;
    using ZYNMMRasterEngine::WriteRGB;
};

// A folder under /tmp that goes with the object.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        char folder[] = "/tmp/zyn-admin-XXXXXX";
        if (mkdtemp(folder)) _path = folder;
    }
    ~ScratchFolder()
    {
        if (!_path.empty()) std::system(("rm -rf '" + _path + "'").c_str());
    }
    const std::string &Path() const { return _path; }
    // Writes `bytes` to folder/relative (sub-folders made as needed).
    std::string Put(const std::string &relative, const std::string &bytes = "x") const
    {
        const std::string full = _path + "/" + relative;
        ZYNUnicodeString directory, name;
        ZYNSplitPathEx(ZYNUnicodeString(full.c_str()), directory, name);
        ZYNMakeDirectory(directory);
        std::ofstream(full, std::ios::binary) << bytes;
        return full;
    }

private:
    std::string _path;
};

std::vector<std::string> Expect(std::initializer_list<const char *> calls)
{
    return std::vector<std::string>(calls.begin(), calls.end());
}

ZYNMMRasterAdministrator &Admin()
{
    ZYNMMRasterAdministrator *admin = ZYNMMRasterAdministrator::GetInstance();
    EXPECT_NE(admin, nullptr);
    return *admin;
}

// ---------------------------------------------------------------------------
// Engine libraries and the favourite.

using EngineRegistryTest = StandInTest;

TEST_F(EngineRegistryTest, FirstLibraryFollowsPrintIM)
{
    Present({kSnowbound, kImageMagick, kGDIplus, kOpenAPI});
    struct Case
    {
        bool printIM;
        const char *first;
        const char *found;
        const char *absent;
    } cases[] = {
        {false, kSB, kSnowbound, kImageMagick},
        {true, kIM, kImageMagick, kSnowbound},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        if (c.printIM) _printIM.Set("1");
        else _printIM.Unset();
        TheWorld().factoryCalls.clear();
        ZYNMMRasterEngineRegistry registry;
        EXPECT_NE(registry.FindEngine(c.found), nullptr);
        EXPECT_EQ(registry.FindEngine(c.absent), nullptr);
        EXPECT_NE(registry.FindEngine(kGDIplus), nullptr);
        EXPECT_NE(registry.FindEngine(kOpenAPI), nullptr);
        // Loaded once, in table order; names are exact.
        EXPECT_EQ(TheWorld().factoryCalls, Expect({c.first, kGDI, kOpen}));
        EXPECT_EQ(registry.FindEngine("openapi"), nullptr);
        EXPECT_EQ(TheWorld().factoryCalls.size(), 3u);
    }
}

TEST_F(EngineRegistryTest, AddEngineKeepsTheFirstEntryOfAName)
{
    Present({});
    ZYNMMRasterEngineRegistry registry;
    ScriptedEngine *first = new ScriptedEngine("A");
    ScriptedEngine *second = new ScriptedEngine("B");
    EXPECT_TRUE(registry.AddEngine("Custom", first));
    EXPECT_FALSE(registry.AddEngine("Custom", second));
    EXPECT_FALSE(registry.AddEngine("", second));
    EXPECT_FALSE(registry.AddEngine("Other", nullptr));
    EXPECT_EQ(registry.FindEngine("Custom"), first);
    second->Release();
}

TEST_F(EngineRegistryTest, DefaultEngineFollowsTheChoiceSetting)
{
    if (std::getenv("ZYNGDIPlusOn_RMOff") || std::getenv("ZYNGDIPlusOff_RMOn"))
        GTEST_SKIP() << "the environment fixes the engine choice";
    Present({kSnowbound, kGDIplus, kOpenAPI});
    struct Case
    {
        ZYNGDIPlus_RM setting;
        const char *engine;
    } cases[] = {{ZYNGDIPlusOn_RMOff, kGDIplus}, {ZYNGDIPlusOff_RMOn, kSnowbound}, {ZYNGDIPlusOff_RMOff, kOpenAPI}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.engine);
        ZYNGDIPlus_RM_SetActivation(c.setting);
        Calls().clear();
        ZYNPixelImage *image = nullptr;
        EXPECT_EQ(ZYNMMRasterEngine::Read("/nowhere/a.png", image, 0, 0), E_FAIL);
        EXPECT_EQ(Calls(), Expect({(std::string(c.engine) + ":read").c_str()}));
    }
    ZYNGDIPlus_RM_SetActivation(ZYNGDIPlusOff_RMOn);
}

TEST_F(EngineRegistryTest, SnowboundNameFindsNoEngineWithPrintIM)
{
    _printIM.Set("1");
    Present({kSnowbound, kImageMagick});
    ZYNMMRasterEngineRegistry *registry = ZYNMMRasterEngineRegistry::GetRegistry();
    EXPECT_NE(registry->FindEngine(kImageMagick), nullptr);
    ZYNGDIPlus_RM_SetActivation(ZYNGDIPlusOff_RMOn);
    if (!std::getenv("ZYNGDIPlusOn_RMOff") && !std::getenv("ZYNGDIPlusOff_RMOn")) {
        EXPECT_EQ(registry->GetDefaultEngine(), nullptr);
    }
}

using EngineOrderTest = StandInTest;

TEST_F(EngineOrderTest, InitialOrderAndFavourites)
{
    Present({kSnowbound, kGDIplus, kOpenAPI});
    struct Case
    {
        const char *favourite; // null: the initial order
        HRESULT result;
        const char *favouriteAfter;
        std::vector<std::string> calls;
    } cases[] = {
        {nullptr, S_OK, "Snowbound", Expect({"Snowbound:read", "OpenAPI:read", "GDIplus:read"})},
        {"OPENAPI", S_OK, "OpenAPI", Expect({"OpenAPI:read", "Snowbound:read", "GDIplus:read"})},
        {"gdiplus", S_OK, "GDIplus", Expect({"GDIplus:read", "Snowbound:read", "OpenAPI:read"})},
        // No library registers Quartz2D: the others keep their order.
        {"QUARTZ2D", S_OK, "Quartz2D", Expect({"Snowbound:read", "OpenAPI:read", "GDIplus:read"})},
        {"snowbound", S_OK, "Snowbound", Expect({"Snowbound:read", "OpenAPI:read", "GDIplus:read"})},
        // Outside the four: refused, nothing changes (the initial order).
        {"ImageMagick", E_FAIL, "Snowbound", Expect({"Snowbound:read", "OpenAPI:read", "GDIplus:read"})},
        {"", E_FAIL, "Snowbound", Expect({"Snowbound:read", "OpenAPI:read", "GDIplus:read"})},
        {"OpenAPI2", E_FAIL, "Snowbound", Expect({"Snowbound:read", "OpenAPI:read", "GDIplus:read"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.favourite ? c.favourite : "initial");
        ZYNMMRasterAdministrator::DestroyInstance();
        if (c.favourite) {
            EXPECT_EQ(Admin().SetFavoriteEngine(c.favourite), c.result);
        }
        EXPECT_EQ(Admin().GetFavoriteEngine(), ZYNUnicodeString(c.favouriteAfter));
        Calls().clear();
        ZYNPixelImage *image = nullptr;
        EXPECT_EQ(Admin().Read("/nowhere/a.png", image, 0, 0), E_FAIL);
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(Calls(), c.calls);
    }
}

// A favourite given to one Read orders that read as SetFavoriteEngine
// would, and leaves the favourite and the order of every other request.
TEST_F(EngineOrderTest, AFavouriteForOneReadLeavesEveryOtherRequestAlone)
{
    Present({kSnowbound, kGDIplus, kOpenAPI});
    EXPECT_EQ(Admin().SetFavoriteEngine("GDIPLUS"), S_OK);
    struct Case
    {
        const char *favourite;
        HRESULT result;
        std::vector<std::string> calls;
    } cases[] = {
        {"OPENAPI", E_FAIL, Expect({"OpenAPI:read", "Snowbound:read", "GDIplus:read"})},
        {"snowbound", E_FAIL, Expect({"Snowbound:read", "OpenAPI:read", "GDIplus:read"})},
        {"GDIplus", E_FAIL, Expect({"GDIplus:read", "Snowbound:read", "OpenAPI:read"})},
        {"QUARTZ2D", E_FAIL, Expect({"Snowbound:read", "OpenAPI:read", "GDIplus:read"})},
        // A name SetFavoriteEngine refuses reads nothing.
        {"ImageMagick", E_FAIL, {}},
        {"", E_FAIL, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.favourite);
        Calls().clear();
        ZYNPixelImage *image = nullptr;
        EXPECT_EQ(Admin().Read("/nowhere/a.png", image, 0, 0, ZYNUnicodeString(c.favourite)), c.result);
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(Admin().GetFavoriteEngine(), ZYNUnicodeString("GDIplus"));
        Calls().clear();
        Admin().Read("/nowhere/a.png", image, 0, 0);
        EXPECT_EQ(Calls(), Expect({"GDIplus:read", "Snowbound:read", "OpenAPI:read"}));
    }

    // The read of the favourite is the whole read: the administrator's own
    // readers behind the engines and the result as Read gives them.
    Script(kOpenAPI).readsExistingFiles = true;
    Script(kOpenAPI).result = S_OK;
    ScratchFolder folder;
    const std::string path = folder.Put("x.png", "stands in for a PNG");
    Calls().clear();
    ZYNPixelImage *image = nullptr;
    EXPECT_EQ(Admin().Read(path.c_str(), image, 0, 0, ZYNUnicodeString("OpenAPI")), S_OK);
    ASSERT_NE(image, nullptr);
    image->Release();
    EXPECT_EQ(Calls(), Expect({"OpenAPI:read"}));
}

TEST_F(EngineOrderTest, PrintIMMakesSnowboundImageMagick)
{
    _printIM.Set("1");
    Present({kImageMagick, kGDIplus, kOpenAPI});
    EXPECT_EQ(Admin().SetFavoriteEngine("OPENAPI"), S_OK);
    EXPECT_EQ(Admin().SetFavoriteEngine("snowbound"), S_OK);
    ZYNPixelImage *image = nullptr;
    Admin().Read("/nowhere/a.png", image, 0, 0);
    EXPECT_EQ(Calls(), Expect({"ImageMagick:read", "OpenAPI:read", "GDIplus:read"}));
}

TEST_F(EngineOrderTest, StopsAtTheFirstSuccessAndGivesTheLastResult)
{
    Present({kSnowbound, kGDIplus, kOpenAPI});
    Script(kSnowbound).result = ZYNMM_E_INVALIDFILE;
    Script(kOpenAPI).result = S_FALSE;
    Script(kGDIplus).result = ZYNMM_E_READERROR;
    ZYNPixelImage *image = nullptr;
    // A success without an image is returned as it is.
    EXPECT_EQ(Admin().Read("/nowhere/a.png", image, 0, 0), S_FALSE);
    EXPECT_EQ(Calls(), Expect({"Snowbound:read", "OpenAPI:read"}));

    Script(kOpenAPI).result = E_FAIL;
    Calls().clear();
    EXPECT_EQ(Admin().Read("/nowhere/a.png", image, 0, 0), ZYNMM_E_READERROR);
    EXPECT_EQ(Calls().size(), 3u);
}

TEST_F(EngineOrderTest, MissingEnginesAreSkipped)
{
    Present({kGDIplus});
    ZYNPixelImage *image = nullptr;
    Admin().Read("/nowhere/a.png", image, 0, 0);
    EXPECT_EQ(Calls(), Expect({"GDIplus:read"}));
}

TEST_F(EngineOrderTest, WithoutEnginesEverythingFails)
{
    Present({});
    ZYNPixelImage *image = nullptr;
    EXPECT_EQ(Admin().Read(reinterpret_cast<const unsigned char *>("abc"), 3, image, 0), E_FAIL);
    ZYNListPtrZYNMMFormatInfo stale;
    const ZYNListPtrZYNMMFormatInfo *list = &stale;
    EXPECT_EQ(Admin().GetSupportedFormats(list), E_FAIL);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(Admin().GetNumberOfPages("/nowhere/a.tif"), 0);
    EXPECT_EQ(Admin().GetNumberOfTiles("/nowhere/a.tif"), 0);
    EXPECT_FALSE(Admin().IsFormatSupported(MMIF_SGI, MMIC_DEFAULT));
    // Extensions are known only from an engine's list.
    ZYNMMImageProp prop;
    ZYNMMImageSize size;
    EXPECT_EQ(Admin().GetImageInfo("/nowhere/a.rgb", prop, size, 0), E_FAIL);
    EXPECT_EQ(Processor().rgbCalls, 0);
    EXPECT_EQ(ZYNMMRasterEngine::GetNumberOfPages("/nowhere/a.tif"), 0);
    ZYNMMImageWriteProp write;
    ZYNPixelImage *written = new ZYNPixelImage(2, 2, RGB);
    EXPECT_EQ(Admin().Write(written, "/nowhere/a.png", write), E_FAIL);
    written->Release();
}

TEST_F(EngineOrderTest, EmptyBlocksAndMissingImagesNeverReachAnEngine)
{
    Present({kSnowbound, kGDIplus, kOpenAPI});
    Script(kSnowbound).result = S_OK;
    const unsigned char block[] = {1, 2, 3};
    ZYNPixelImage *image = nullptr;
    ZYNMMImageProp prop;
    ZYNMMImageSize size;
    EXPECT_EQ(Admin().Read(nullptr, 3, image, 0), E_INVALIDARG);
    EXPECT_EQ(Admin().Read(block, 0, image, 0), E_INVALIDARG);
    EXPECT_EQ(Admin().GetImageInfo(nullptr, 3, prop, size, 0), E_INVALIDARG);
    EXPECT_EQ(Admin().GetNumberOfPages(block, -1), 0);
    EXPECT_EQ(Admin().GetNumberOfTiles(nullptr, 3), 0);
    unsigned char *out = nullptr;
    int length = 0;
    ZYNMMImageWriteProp write;
    EXPECT_EQ(Admin().Write(nullptr, out, length, write), E_INVALIDARG);
    EXPECT_EQ(ZYNMMRasterEngine::WriteImage(nullptr, out, length, write), E_INVALIDARG);
    EXPECT_TRUE(Calls().empty());
    // A real block does reach them.
    EXPECT_EQ(Admin().Read(block, 3, image, 0), S_OK);
    EXPECT_EQ(Calls(), Expect({"Snowbound:read"}));
}

TEST_F(EngineOrderTest, CountsStopAtTheFirstNonZeroCount)
{
    Present({kSnowbound, kGDIplus, kOpenAPI});
    Script(kSnowbound).result = S_OK; // counts 0
    Script(kOpenAPI).result = S_OK;
    Script(kOpenAPI).count = 3;
    EXPECT_EQ(Admin().GetNumberOfPages("/nowhere/a.tif"), 3);
    EXPECT_EQ(Calls(), Expect({"Snowbound:pages", "OpenAPI:pages"}));
    EXPECT_TRUE(Admin().IsMultipage("/nowhere/a.tif"));
    const unsigned char block[] = {1, 2, 3};
    EXPECT_EQ(Admin().GetNumberOfTiles(block, 3), 3);
    EXPECT_TRUE(Admin().IsTiled(block, 3));
    // A failing engine counts nothing, whatever it wrote.
    Script(kOpenAPI).result = E_FAIL;
    EXPECT_EQ(Admin().GetNumberOfPages(block, 3), 0);
    EXPECT_FALSE(Admin().IsMultipage(block, 3));
}

TEST_F(EngineOrderTest, RaisingEngines)
{
    Present({kSnowbound, kGDIplus, kOpenAPI});
    Script(kSnowbound).raise = EngineScript::kZYNError;
    Script(kOpenAPI).result = ZYNMM_E_INVALIDFILE;
    Script(kGDIplus).readsExistingFiles = true;
    ScratchFolder folder;
    const std::string file = folder.Put("a.png");
    ZYNPixelImage *image = nullptr;
    // The ZYNError counts as that engine failing: the next ones are asked.
    EXPECT_EQ(Admin().Read(file.c_str(), image, 0, 0), S_OK);
    ImagePtr owned(image);
    EXPECT_NE(image, nullptr);
    EXPECT_EQ(Calls(), Expect({"Snowbound:read", "OpenAPI:read", "GDIplus:read"}));
    EXPECT_EQ(Admin().GetNumberOfPages(file.c_str()), 0);

    // Other exceptions are the caller's.
    Script(kSnowbound).raise = EngineScript::kOtherError;
    ZYNPixelImage *other = nullptr;
    EXPECT_THROW(Admin().Read(file.c_str(), other, 0, 0), std::runtime_error);

    // The static operations do not guard the default engine.
    Script(kSnowbound).raise = EngineScript::kZYNError;
    ZYNGDIPlus_RM_SetActivation(ZYNGDIPlusOff_RMOn);
    if (!std::getenv("ZYNGDIPlusOn_RMOff") && !std::getenv("ZYNGDIPlusOff_RMOn")) {
        try {
            ZYNMMRasterEngine::Read(file.c_str(), other, 0, 0);
            ADD_FAILURE() << "the engine's error did not reach the caller";
        } catch (ZYNError *error) {
            EXPECT_STREQ(error->GetId(), "StandInEngine");
            delete error;
        }
    }
}

TEST_F(EngineOrderTest, DestroyInstanceStartsAgainWithTheInitialOrder)
{
    Present({kSnowbound, kOpenAPI});
    ZYNMMRasterAdministrator *first = ZYNMMRasterAdministrator::GetInstance();
    EXPECT_EQ(first, ZYNMMRasterAdministrator::GetInstance());
    EXPECT_EQ(first->SetFavoriteEngine("OPENAPI"), S_OK);
    ZYNMMRasterAdministrator::DestroyInstance();
    ZYNPixelImage *image = nullptr;
    Admin().Read("/nowhere/a.png", image, 0, 0);
    EXPECT_EQ(Calls(), Expect({"Snowbound:read", "OpenAPI:read"}));
    EXPECT_STREQ(Admin().IsA(), "ZYNMMRasterAdministrator");
    EXPECT_EQ(ZYNMMRasterAdministrator::CreateItself(), nullptr);
}

// ---------------------------------------------------------------------------
// Bare bitmap names and the graphic path.

class BitmapNameTest : public StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        Present({kSnowbound});
        Script(kSnowbound).readsExistingFiles = true;
        Script(kSnowbound).pixelSize = 0.5f;
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        _cwd = here;
    }
    void TearDown() override
    {
        if (chdir(_cwd.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << _cwd;
        StandInTest::TearDown();
    }
    std::string _cwd;
};

TEST_F(BitmapNameTest, BareNameIsFoundWhereItPointsOrInTheGraphicPath)
{
    struct Case
    {
        const char *where; // "" beside the working folder, else under the graphic folder
        bool graphicPathSet;
        const char *readPath; // what the engine gets: relative, or under the graphic folder
        float pixelSize;
    } cases[] = {
        {"here", false, "logo.bmp", 0.278f},
        {"here", true, "logo.bmp", 0.5f},
        {"", true, "G/logo.bmp", 0.278f},
        {"normal/", true, "G/normal/logo.bmp", 0.278f},
        {"small/", true, "G/small/logo.bmp", 0.278f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.where) + (c.graphicPathSet ? " with graphic path" : ""));
        ScratchFolder work, graphic;
        ASSERT_EQ(chdir(work.Path().c_str()), 0);
        if (std::string(c.where) == "here") work.Put("logo.bmp");
        else graphic.Put(std::string(c.where) + "logo.bmp");
        if (c.graphicPathSet) _graphicPath.Set((";" + graphic.Path() + ";/elsewhere").c_str());
        else _graphicPath.Unset();

        TheWorld().paths.clear();
        ZYNPixelImage *image = nullptr;
        EXPECT_EQ(Admin().Read("logo", image, 0, MMIF_BMP), S_OK);
        ImagePtr owned(image);
        ASSERT_NE(image, nullptr);
        std::string expected = c.readPath;
        if (expected.rfind("G/", 0) == 0) expected = graphic.Path() + expected.substr(1);
        EXPECT_EQ(TheWorld().paths, Expect({expected.c_str()}));
        EXPECT_FLOAT_EQ(image->GetXPixelSize(), c.pixelSize);
        EXPECT_FLOAT_EQ(image->GetYPixelSize(), c.pixelSize);
        ASSERT_EQ(chdir(_cwd.c_str()), 0);
    }
}

TEST_F(BitmapNameTest, NamesWithAnExtensionOrAFolderAreNotCompleted)
{
    ScratchFolder work;
    ASSERT_EQ(chdir(work.Path().c_str()), 0);
    work.Put("logo.BMP");
    ZYNPixelImage *image = nullptr;
    EXPECT_EQ(Admin().Read("logo.BMP", image, 0, MMIF_BMP), S_OK);
    ImagePtr owned(image);
    Admin().Read("sub/logo", image, 0, MMIF_BMP);
    EXPECT_EQ(TheWorld().paths, Expect({"logo.BMP", "sub/logo"}));
    // Not found anywhere: the engines get an empty path.
    _graphicPath.Unset();
    TheWorld().paths.clear();
    EXPECT_EQ(Admin().Read("missing", image, 0, MMIF_BMP), E_FAIL);
    EXPECT_EQ(TheWorld().paths, Expect({""}));
}

TEST_F(BitmapNameTest, UpperCaseBMPGetsScreenSizeWhateverTheHint)
{
    ScratchFolder folder;
    struct Case
    {
        const char *name;
        int hint;
        float pixelSize;
    } cases[] = {
        {"pic.BMP", 0, 0.278f},
        {"pic.bmp", 0, 0.5f},
        {"pic.bmp", MMIF_BMP, 0.278f},
        {"pic.png", MMIF_BMP, 0.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.Put(c.name);
        ZYNPixelImage *image = nullptr;
        EXPECT_EQ(Admin().Read(file.c_str(), image, 0, c.hint), S_OK);
        ImagePtr owned(image);
        ASSERT_NE(image, nullptr);
        EXPECT_FLOAT_EQ(image->GetXPixelSize(), c.pixelSize);
    }
}

// ---------------------------------------------------------------------------
// Non-ASCII paths and the administrator's own readers.

using OwnReadersTest = StandInTest;

TEST_F(OwnReadersTest, NonASCIIPathsAreReadThroughMemory)
{
    Present({kSnowbound});
    ScratchFolder folder;
    const std::string ascii = folder.Path() + "/sky.hdr";
    const std::string accented = folder.Path() + "/ciel\xc3\xa9.hdr";
    {
        ZYNPixelImage *source = new ZYNPixelImage(3, 2, RGB);
        ZYNVizHDRGenerator generator(ZYNUnicodeString(ascii.c_str()));
        ASSERT_TRUE(generator.IsReady());
        EXPECT_EQ(generator.WriteToFile(source), ZYN_HDR_WRITE_OK);
        source->Release();
    }
    ASSERT_EQ(ZYNCopyFile(ZYNUnicodeString(ascii.c_str()), ZYNUnicodeString(accented.c_str())), 0);

    ZYNPixelImage *image = nullptr;
    EXPECT_EQ(Admin().Read(ZYNUnicodeString(ascii.c_str()), image, 0, 0), S_OK);
    ImagePtr read(image);
    ASSERT_NE(image, nullptr);
    int w = 0, h = 0;
    image->GetSize(w, h);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(image->GetFormat(), RGB_f);

    // The block goes to the engines only: no HDR reader behind them.
    TheWorld().paths.clear();
    ZYNPixelImage *other = nullptr;
    EXPECT_TRUE(FAILED(Admin().Read(ZYNUnicodeString(accented.c_str()), other, 0, MMIF_HDR)));
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(TheWorld().paths, Expect({"<block>"}));

    // An engine that reads blocks reads it.
    Script(kSnowbound).readsExistingFiles = true;
    EXPECT_EQ(Admin().Read(ZYNUnicodeString(accented.c_str()), other, 0, 0), S_OK);
    ImagePtr fromBlock(other);
    EXPECT_NE(other, nullptr);

    EXPECT_EQ(Admin().Read(ZYNUnicodeString((folder.Path() + "/absent\xc3\xa9.hdr").c_str()), other, 0, 0),
              ZYNMM_E_FILEOPEN);
    const std::string empty = folder.Put("vide\xc3\xa9.png", "");
    EXPECT_EQ(Admin().Read(ZYNUnicodeString(empty.c_str()), other, 0, 0), E_FAIL);
    EXPECT_EQ(Admin().Read(ZYNUnicodeString(), other, 0, 0), E_FAIL);
}

TEST_F(OwnReadersTest, SGIAndPictureReadersByHintOrExtension)
{
    Present({kSnowbound});
    struct Case
    {
        const char *path;
        int hint;
        bool engineAsked;
        int rgbCalls;
        int pictureCalls;
        int width; // of the image read, 0 for none
    } cases[] = {
        {"/nowhere/a.rgb", 0, true, 1, 0, 3},
        {"/nowhere/a.RGBA", 0, true, 1, 0, 3},
        {"/nowhere/a.sgi.002", 0, true, 1, 0, 3},
        {"/nowhere/a.dat", MMIF_SGI, false, 1, 0, 3},
        {"/nowhere/a.picture", 0, true, 0, 1, 4},
        {"/nowhere/a.dat", MMIF_PICTURE, false, 0, 1, 4},
        {"/nowhere/a.dat", 0, true, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Processor() = ProcessorScript();
        Calls().clear();
        ZYNPixelImage *image = nullptr;
        const HRESULT result = Admin().Read(c.path, image, 0, c.hint);
        ImagePtr owned(image);
        EXPECT_EQ(Calls().size(), c.engineAsked ? 1u : 0u);
        EXPECT_EQ(Processor().rgbCalls, c.rgbCalls);
        EXPECT_EQ(Processor().dataCalls, c.pictureCalls);
        if (c.width) {
            EXPECT_EQ(result, S_OK);
            ASSERT_NE(image, nullptr);
            int w = 0, h = 0;
            image->GetSize(w, h);
            EXPECT_EQ(w, c.width);
        } else {
            EXPECT_EQ(result, E_FAIL);
            EXPECT_EQ(image, nullptr);
        }
    }
    // The SGI reader gets the working path.
    EXPECT_EQ(Processor().rgbPath, "");
    ZYNPixelImage *image = nullptr;
    Admin().Read("/nowhere/b.rgb", image, 0, 0);
    ImagePtr owned(image);
    EXPECT_EQ(Processor().rgbPath, "/nowhere/b.rgb");
}

TEST_F(OwnReadersTest, ImageInfoOfFilesNoEngineKnows)
{
    Present({kSnowbound});
    ZYNMMImageProp prop;
    ZYNMMImageSize size;
    EXPECT_EQ(Admin().GetImageInfo("/nowhere/a.rgb", prop, size, 0), S_OK);
    EXPECT_EQ(prop._format, MMIF_SGI);
    EXPECT_EQ(prop._bpp, MMIBPP_24);
    EXPECT_EQ(size._width, 3);
    EXPECT_EQ(size._height, 2);
    EXPECT_EQ(size._xResolution, 51); // 25.4 / 0.5, rounded
    EXPECT_EQ(size._yResolution, 51);

    Processor().rgbFormat = L;
    Processor().rgbPixelSize = 0.0f;
    EXPECT_EQ(Admin().GetImageInfo("/nowhere/a.rgba", prop, size, 0), S_OK);
    EXPECT_EQ(prop._bpp, MMIBPP_8);
    EXPECT_EQ(size._xResolution, 0);

    ZYNMMImageProp picture;
    ZYNMMImageSize pictureSize;
    EXPECT_EQ(Admin().GetImageInfo("/nowhere/a.PICTURE", picture, pictureSize, 0), S_OK);
    EXPECT_EQ(picture._format, MMIF_PICTURE);
    EXPECT_EQ(picture._bpp, MMIBPP_24);
    EXPECT_EQ(pictureSize._width, 4);
    EXPECT_EQ(pictureSize._height, 3);
    EXPECT_EQ(Processor().dataCalls, 0);

    // An unreadable file, or one whose extension no engine announces, keeps
    // the engine's result.
    Processor().rgbGives = false;
    Script(kSnowbound).result = ZYNMM_E_INVALIDFILE;
    EXPECT_EQ(Admin().GetImageInfo("/nowhere/a.rgb", prop, size, 0), ZYNMM_E_INVALIDFILE);
    EXPECT_EQ(prop._format, MMIF_INVALID);
    EXPECT_EQ(Admin().GetImageInfo("/nowhere/a.xyz", prop, size, 0), ZYNMM_E_INVALIDFILE);
}

TEST_F(OwnReadersTest, PageCountOfSGIAndPictureFilesIsOne)
{
    Present({kSnowbound});
    // The engine counts no pages and knows nothing of the files.
    Script(kSnowbound).result = E_FAIL;
    EXPECT_EQ(Admin().GetNumberOfPages("/nowhere/a.rgb"), 1);
    EXPECT_EQ(Admin().GetNumberOfPages("/nowhere/a.picture"), 1);
    EXPECT_EQ(Admin().GetNumberOfPages("/nowhere/a.png"), 0);
    EXPECT_TRUE(Admin().IsMultipage("/nowhere/a.rgb"));
    EXPECT_EQ(ZYNMMRasterEngine::GetNumberOfPages("/nowhere/a.rgb"), 1);
    Processor().rgbGives = false;
    EXPECT_EQ(Admin().GetNumberOfPages("/nowhere/a.rgb"), 0);
}

// ---------------------------------------------------------------------------
// Profiles and metadata, writing, formats.

using RequestsTest = StandInTest;

TEST_F(RequestsTest, ProfilesAndMetadataComeFromTheEngineOfTheFormat)
{
    if (std::getenv("ZYNGDIPlusOn_RMOff") || std::getenv("ZYNGDIPlusOff_RMOn"))
        GTEST_SKIP() << "the environment fixes the engine choice";
    ZYNGDIPlus_RM_SetActivation(ZYNGDIPlusOff_RMOn);
    Present({kSnowbound, kOpenAPI});
    Script(kSnowbound).result = S_OK;
    Script(kSnowbound).format = MMIF_JPEG;
    ZYNMMColorProfile *profile = nullptr;
    EXPECT_EQ(Admin().GetImageData("/nowhere/a.jpg", profile, 0), E_FAIL); // OpenAPI's answer
    EXPECT_EQ(Calls(), Expect({"Snowbound:info", "OpenAPI:profile"}));

    Script(kSnowbound).format = MMIF_BMP;
    Calls().clear();
    EXPECT_EQ(Admin().GetImageData("/nowhere/a.bmp", profile, 0), S_OK);
    EXPECT_EQ(Calls(), Expect({"Snowbound:info", "Snowbound:profile"}));
    // The static operations ask OpenAPI for JPEG, PNG and TIFF only.
    EXPECT_EQ(ZYNMMRasterEngine::GetImageData("/nowhere/a.bmp", profile, 0), ZYNMM_E_FORMATNOSUPPORT);

    Script(kSnowbound).result = E_FAIL;
    EXPECT_EQ(Admin().GetImageData("/nowhere/a.bmp", profile, 0), E_FAIL);
    Present({});
    ZYNMMRasterEngineRegistry *fresh = new ZYNMMRasterEngineRegistry;
    delete ZYNMMRasterEngineRegistry::ExchangeRegistry(fresh);
    EXPECT_EQ(Admin().GetImageData("/nowhere/a.bmp", profile, 0), E_FAIL);
}

TEST_F(RequestsTest, WritingSGIHPRTLAndTheFormatEngineFirst)
{
    Present({kSnowbound, kGDIplus, kOpenAPI});
    Script(kSnowbound).result = S_OK;
    ZYNPixelImage *image = new ZYNPixelImage(2, 2, RGB);
    ImagePtr owned(image);
    ZYNMMImageWriteProp prop;

    prop._format = MMIF_HPRTL;
    EXPECT_EQ(Admin().Write(image, "/tmp/out.rtl", prop), ZYNMM_E_FORMATNOSUPPORT);
    prop._format = MMIF_SGI;
    Processor().writeRGBResult = 2;
    EXPECT_EQ(Admin().Write(image, "/tmp/out.rgb", prop), ZYNMM_E_FILECREATE);
    EXPECT_EQ(Processor().writeRGBPath, "/tmp/out.rgb");
    EXPECT_EQ(ZYNMMRasterEngine::WriteImage(image, "/tmp/out.rgb", prop), ZYNMM_E_FILECREATE);
    EXPECT_EQ(Processor().writeRGBCalls, 2);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(Admin().Write(nullptr, "/tmp/out.png", prop), E_INVALIDARG);

    prop._format = MMIF_JPEG;
    prop._formatEngineFirst = 1;
    EXPECT_EQ(Admin().Write(image, "/tmp/out.jpg", prop), S_OK);
    EXPECT_EQ(Calls(), Expect({"OpenAPI:write", "Snowbound:write"}));
    Script(kOpenAPI).result = S_OK;
    Calls().clear();
    unsigned char *buffer = nullptr;
    int length = 0;
    EXPECT_EQ(Admin().Write(image, buffer, length, prop), S_OK);
    EXPECT_EQ(Calls(), Expect({"OpenAPI:writemem"}));
    // Only JPEG, PNG and TIFF have an engine of their own.
    prop._format = MMIF_BMP;
    Calls().clear();
    EXPECT_EQ(Admin().Write(image, "/tmp/out.bmp", prop), S_OK);
    EXPECT_EQ(Calls(), Expect({"Snowbound:write"}));
}

TEST_F(RequestsTest, FormatListsAndExtensions)
{
    Present({kOpenAPI});
    const ZYNListPtrZYNMMFormatInfo *list = nullptr;
    ASSERT_EQ(Admin().GetSupportedFormats(list), S_OK);
    ASSERT_NE(list, nullptr);
    // Every engine announces SGI, picture and HDR first.
    ASSERT_EQ(list->Size(), 5);
    struct Row
    {
        ZYNMMImageFormat format;
        ZYNMMImageBPP read;
        ZYNMMImageBPP write;
    } rows[] = {{MMIF_SGI, static_cast<ZYNMMImageBPP>(1665), static_cast<ZYNMMImageBPP>(1665)},
                {MMIF_PICTURE, static_cast<ZYNMMImageBPP>(1665), MMIBPP_NONE},
                {MMIF_HDR, static_cast<ZYNMMImageBPP>(1536), static_cast<ZYNMMImageBPP>(1536)}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ((*list)[i + 1]->GetFormat(), rows[i].format);
        EXPECT_EQ((*list)[i + 1]->GetCompression(), MMIC_DEFAULT);
        EXPECT_EQ((*list)[i + 1]->GetReadBPP(), rows[i].read);
        EXPECT_EQ((*list)[i + 1]->GetWriteBPP(), rows[i].write);
    }
    EXPECT_EQ((*list)[4]->GetFormat(), MMIF_BMP);

    struct Ext
    {
        const char *extension;
        ZYNMMImageFormat format; // MMIF_INVALID: none
    } extensions[] = {{"RGB", MMIF_SGI}, {"rgba", MMIF_SGI},  {"picture", MMIF_PICTURE}, {"Jpeg", MMIF_JPEG},
                      {"bmp", MMIF_BMP}, {"hdr", MMIF_INVALID}, {"", MMIF_INVALID},      {"png", MMIF_INVALID}};
    for (const Ext &e : extensions) {
        SCOPED_TRACE(e.extension);
        const ZYNMMFormatInfo *info = Admin().GetInfoFromExt(e.extension);
        EXPECT_EQ(info ? info->GetFormat() : MMIF_INVALID, e.format);
    }
    EXPECT_TRUE(Admin().IsFormatSupported(MMIF_JPEG, MMIC_DEFAULT));
    EXPECT_TRUE(Admin().IsFormatSupported(MMIF_JPEG, MMIC_LZW)); // the first entry of the format
    EXPECT_FALSE(Admin().IsFormatSupported(MMIF_PNG, MMIC_DEFAULT));
}

TEST(ZYNMMRasterAdministratorRules, RequestRecordDefaults)
{
    const ZYNMMImageProp prop;
    EXPECT_EQ(prop._format, MMIF_INVALID);
    EXPECT_EQ(prop._comp, MMIC_DEFAULT);
    EXPECT_EQ(prop._bpp, MMIBPP_NONE);
    EXPECT_EQ(prop._frameDelay, 0.0f);
    const ZYNMMImageSize size;
    EXPECT_EQ(size._width + size._height + size._xResolution + size._yResolution, 0);
    const ZYNMMImageWriteProp write;
    EXPECT_EQ(write._format, MMIF_INVALID);
    EXPECT_EQ(write._comp, MMIC_DEFAULT);
    EXPECT_EQ(write._bpp, MMIBPP_DEFAULT);
    EXPECT_EQ(write._reserved1, 0);
    EXPECT_EQ(write._formatEngineFirst, 0);
    EXPECT_EQ(write._options, 2178);
    EXPECT_EQ(write._quality, 80);
    EXPECT_EQ(write._reserved3, 0.0f);
    EXPECT_EQ(write._resolution, 0.0f);
    EXPECT_EQ(write._reserved4, -1.0f);
    // Engines built apart read the record by layout: eleven 32-bit fields.
    EXPECT_EQ(offsetof(ZYNMMImageWriteProp, _formatEngineFirst), 16u);
    EXPECT_EQ(offsetof(ZYNMMImageWriteProp, _quality), 24u);
    EXPECT_EQ(offsetof(ZYNMMImageWriteProp, _resolution), 36u);
}

TEST(ZYNMMRasterAdministratorRules, MatchingFormatInfo)
{
    ZYNListPtrZYNMMFormatInfo list;
    ZYNMMFormatInfo lzw(MMIF_TIFF, MMIC_LZW, MMIBPP_24, MMIBPP_24);
    ZYNMMFormatInfo g4(MMIF_TIFF, MMIC_FAX_G4, MMIBPP_1, MMIBPP_1);
    ZYNMMFormatInfo png(MMIF_PNG, MMIC_DEFAULT, MMIBPP_24, MMIBPP_24);
    list.Append(&lzw);
    list.Append(&g4);
    list.Append(&png);
    AdministratorProbe probe;
    EXPECT_EQ(probe.GetMatchingFormatInfo(&list, MMIF_TIFF, MMIC_FAX_G4), &g4);
    EXPECT_EQ(probe.GetMatchingFormatInfo(&list, MMIF_TIFF, MMIC_DEFAULT), &lzw);
    EXPECT_EQ(probe.GetMatchingFormatInfo(&list, MMIF_TIFF, MMIC_JPEG), &lzw);
    EXPECT_EQ(probe.GetMatchingFormatInfo(&list, MMIF_GIF, MMIC_DEFAULT), nullptr);
    EXPECT_EQ(probe.GetMatchingFormatInfo(nullptr, MMIF_TIFF, MMIC_DEFAULT), nullptr);
}

TEST(ZYNMMRasterAdministratorRules, Depths)
{
    AdministratorProbe probe;
    struct Best
    {
        ZYNMMImageBPP wanted, preferred;
        int supported;
        ZYNMMImageBPP expected;
    } best[] = {
        {MMIBPP_8, MMIBPP_32, 1536, MMIBPP_24},     // a higher depth wins over the preferred one
        {MMIBPP_32, MMIBPP_8, 129, MMIBPP_8},       // the preferred one over a lower depth
        {MMIBPP_32, MMIBPP_NONE, 129, MMIBPP_8},    // the downward search
        {MMIBPP_1, MMIBPP_NONE, 0, MMIBPP_NONE},    // nothing fits
        {MMIBPP_24, MMIBPP_8, 1665, MMIBPP_24},     // supported as it is
        {MMIBPP_DEFAULT, MMIBPP_NONE, 1536, MMIBPP_32}, // outside the table: from the top down
        {MMIBPP_DEFAULT, MMIBPP_8, 129, MMIBPP_8},
    };
    for (const Best &b : best) {
        SCOPED_TRACE(b.wanted);
        EXPECT_EQ(probe.GetBestBPP(b.wanted, b.preferred, static_cast<ZYNMMImageBPP>(b.supported)), b.expected);
        EXPECT_EQ(EngineStatics::GetBestBPP(b.wanted, b.preferred, static_cast<ZYNMMImageBPP>(b.supported)),
                  b.expected);
    }
    const std::pair<int, ZYNMMImageBPP> bits[] = {{1, MMIBPP_1},  {2, MMIBPP_2},   {3, MMIBPP_3},   {4, MMIBPP_4},
                                                  {5, MMIBPP_5},  {6, MMIBPP_6},   {7, MMIBPP_7},   {8, MMIBPP_8},
                                                  {16, MMIBPP_16}, {24, MMIBPP_24}, {32, MMIBPP_32}, {0, MMIBPP_NONE},
                                                  {9, MMIBPP_NONE}, {12, MMIBPP_NONE}, {64, MMIBPP_NONE}, {-8, MMIBPP_NONE}};
    for (const auto &b : bits) EXPECT_EQ(probe.GetBPP(b.first), b.second) << b.first;
    const std::pair<ZYNPixelImageFormat, ZYNMMImageBPP> formats[] = {
        {L, MMIBPP_8}, {LA, MMIBPP_16}, {RGB, MMIBPP_24}, {RGBA, MMIBPP_32}, {BILEVEL, MMIBPP_1},
        {BGR, MMIBPP_NONE}, {RGB_f, MMIBPP_NONE}, {RGBA_S3TC_DXT5, MMIBPP_NONE}};
    for (const auto &f : formats) EXPECT_EQ(probe.GetBPP(f.first), f.second) << f.first;
}

TEST(ZYNMMRasterAdministratorRules, FileExtensions)
{
    const std::pair<const char *, const char *> cases[] = {
        {"a", ""},           {".", ""},   {"/x/archive.tar", "tar"}, {"/x/scan.tif.1", "tif"},
        {"/x/scan.tif.002", "tif"}, {"/x/Photo.JPG", "JPG"}, {"/x/noext", ""}, {"/x/7", ""},
        {"/x/a.12", "12"}};
    for (const auto &c : cases) EXPECT_EQ(GetFileExtension(c.first), ZYNUnicodeString(c.second)) << c.first;
}

// ---------------------------------------------------------------------------
// The raster processor codecs.

using ProcessorCodecsTest = StandInTest;

TEST_F(ProcessorCodecsTest, WriteRGBResults)
{
    AdministratorProbe probe;
    ZYNPixelImage *image = new ZYNPixelImage(2, 2, RGB);
    ImagePtr owned(image);
    const std::pair<int, HRESULT> mapping[] = {{-2, ZYNMM_E_NOLIB}, {-1, E_INVALIDARG}, {0, S_OK},
                                               {1, ZYNMM_E_FILECREATE}, {2, ZYNMM_E_FILECREATE}, {3, E_FAIL},
                                               {-7, E_FAIL}};
    for (const auto &m : mapping) {
        Processor().writeRGBResult = m.first;
        EXPECT_EQ(probe.WriteRGB(image, "/tmp/a.rgb"), m.second) << m.first;
        EXPECT_EQ(EngineStatics::WriteRGB(image, "/tmp/a.rgb"), m.second) << m.first;
    }
    EXPECT_EQ(probe.WriteRGB(nullptr, "/tmp/a.rgb"), E_FAIL);
    EXPECT_EQ(probe.WriteRGB(image, nullptr), E_FAIL);
    Processor().writeRGBRaise = ProcessorScript::kInternal;
    EXPECT_EQ(probe.WriteRGB(image, "/tmp/a.rgb"), ZYNMM_E_NOLIB);
    Processor().writeRGBRaise = ProcessorScript::kOther;
    try {
        probe.WriteRGB(image, "/tmp/a.rgb");
        ADD_FAILURE() << "the error was not raised on";
    } catch (ZYNError *error) {
        EXPECT_STREQ(error->IsA(), "ZYNError");
        delete error;
    }
    ProcessorGone();
    EXPECT_EQ(probe.WriteRGB(image, "/tmp/a.rgb"), ZYNMM_E_NOLIB);
}

TEST_F(ProcessorCodecsTest, WriteHPRTLResults)
{
    AdministratorProbe probe;
    ZYNPixelImage *image = new ZYNPixelImage(2, 1, RGBA);
    ImagePtr owned(image);
    unsigned char *pixels = image->GetPixelsToModify();
    for (int i = 0; i < 8; ++i) pixels[i] = static_cast<unsigned char>(10 + i);
    image->SetXPixelSize(0.1f);
    image->SetYPixelSize(0.2f);
    const std::pair<int, HRESULT> mapping[] = {{-10, ZYNMM_E_FILEOPEN}, {-1, ZYNMM_E_NOLIB}, {0, S_OK}, {-2, E_FAIL},
                                               {1, E_FAIL}};
    for (const auto &m : mapping) {
        Processor().hprtlResult = m.first;
        EXPECT_EQ(probe.WriteHPRTL(image, "/tmp/a.rtl", 1.5f, 300, 2.5f), m.second) << m.first;
    }
    // The RGBA image went as its RGB duplicate, with the caller's values.
    const std::vector<unsigned char> rgb = {10, 11, 12, 14, 15, 16};
    EXPECT_EQ(Processor().hprtlPixels, rgb);
    EXPECT_EQ(Processor().hprtlWidth, 2);
    EXPECT_EQ(Processor().hprtlHeight, 1);
    EXPECT_FLOAT_EQ(Processor().hprtlXSize, 0.1f);
    EXPECT_FLOAT_EQ(Processor().hprtlYSize, 0.2f);
    EXPECT_EQ(Processor().hprtlPath, "/tmp/a.rtl");
    EXPECT_FLOAT_EQ(Processor().hprtlA, 1.5f);
    EXPECT_EQ(Processor().hprtlB, 300);
    EXPECT_FLOAT_EQ(Processor().hprtlC, 2.5f);

    EXPECT_EQ(probe.WriteHPRTL(nullptr, "/tmp/a.rtl", 0, 0, 0), E_INVALIDARG);
    EXPECT_EQ(probe.WriteHPRTL(image, nullptr, 0, 0, 0), E_INVALIDARG);
    ZYNPixelImage *floats = new ZYNPixelImage(2, 2, RGB_f);
    ImagePtr ownedFloats(floats);
    EXPECT_EQ(probe.WriteHPRTL(floats, "/tmp/a.rtl", 0, 0, 0), E_OUTOFMEMORY);
    Processor().hprtlRaise = ProcessorScript::kInternal;
    EXPECT_EQ(probe.WriteHPRTL(image, "/tmp/a.rtl", 0, 0, 0), E_FAIL);
    Processor().hprtlRaise = ProcessorScript::kOther;
    try {
        probe.WriteHPRTL(image, "/tmp/a.rtl", 0, 0, 0);
        ADD_FAILURE() << "the error was not raised on";
    } catch (ZYNError *error) {
        delete error;
    }
    ProcessorGone();
    EXPECT_EQ(probe.WriteHPRTL(image, "/tmp/a.rtl", 0, 0, 0), ZYNMM_E_NOLIB);
}

TEST_F(ProcessorCodecsTest, ReadRGBGuarding)
{
    AdministratorProbe probe;
    EXPECT_EQ(probe.ReadRGB(nullptr), nullptr);
    EXPECT_EQ(Processor().rgbCalls, 0);
    ImagePtr image(probe.ReadRGB("/x/a.rgb"));
    EXPECT_NE(image, nullptr);
    EXPECT_EQ(Processor().rgbPath, "/x/a.rgb");
    // A ZYNInternalError inside is discarded; another error is raised on.
    Processor().rgbRaise = ProcessorScript::kInternal;
    EXPECT_EQ(probe.ReadRGB("/x/a.rgb"), nullptr);
    EXPECT_EQ(EngineStatics::ReadRGB("/x/a.rgb"), nullptr);
    Processor().rgbRaise = ProcessorScript::kOther;
    try {
        probe.ReadRGB("/x/a.rgb");
        ADD_FAILURE() << "the error was not raised on";
    } catch (ZYNError *error) {
        EXPECT_STREQ(error->IsA(), "ZYNError");
        delete error;
    }
}

TEST_F(ProcessorCodecsTest, FunctionAddressesAreKeptOnceFound)
{
    AdministratorProbe probe;
    ProcessorGone();
    EXPECT_EQ(probe.ReadRGB("/x/a.rgb"), nullptr);
    // Missing: asked again on the next call.
    ZYNThrLibraryManager::RegisterFunction(kNoProcessor, kZYNReadRGBFunction,
                                           reinterpret_cast<void *>(&StandInReadRGB));
    ImagePtr found(probe.ReadRGB("/x/a.rgb"));
    EXPECT_NE(found, nullptr);
    // Found: kept, even when the library stops answering.
    ZYNThrLibraryManager::RegisterFunction(kNoProcessor, kZYNReadRGBFunction, nullptr);
    ImagePtr kept(probe.ReadRGB("/x/a.rgb"));
    EXPECT_NE(kept, nullptr);
    EXPECT_EQ(Processor().rgbCalls, 2);
}

TEST_F(ProcessorCodecsTest, ReadPictureMirrorsRowsAndInterleavesPlanes)
{
    AdministratorProbe probe;
    ImagePtr image(probe.ReadPicture("/x/a.picture", nullptr, nullptr));
    ASSERT_NE(image, nullptr);
    int w = 0, h = 0;
    image->GetSize(w, h);
    ASSERT_EQ(w, 4);
    ASSERT_EQ(h, 3);
    EXPECT_EQ(image->GetFormat(), RGB);
    EXPECT_EQ(Processor().factor[0], 1);
    EXPECT_EQ(Processor().factor[1], 1);
    const unsigned char *pixels = image->GetPixelsToRead();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int blockRow = h - 1 - y;
                EXPECT_EQ(pixels[(y * w + x) * 3 + c], c * 100 + 10 * blockRow + x) << y << "," << x << "," << c;
            }
    // Only one record: the pixels are read.
    ZYNMMImageProp prop;
    ImagePtr withProp(probe.ReadPicture("/x/a.picture", &prop, nullptr));
    EXPECT_NE(withProp, nullptr);
    EXPECT_EQ(prop._format, MMIF_INVALID);
}

TEST_F(ProcessorCodecsTest, ReadPictureFailures)
{
    AdministratorProbe probe;
    struct Case
    {
        const char *what;
        int headerResult;
        ProcessorScript::Raise headerRaise;
        int dataResult;
        ProcessorScript::Raise dataRaise;
        int width, height;
    } cases[] = {
        {"header fails", 3, ProcessorScript::kNone, 0, ProcessorScript::kNone, 4, 3},
        {"header internal error", 0, ProcessorScript::kInternal, 0, ProcessorScript::kNone, 4, 3},
        {"data fails", 0, ProcessorScript::kNone, -3, ProcessorScript::kNone, 4, 3},
        {"data internal error", 0, ProcessorScript::kNone, 0, ProcessorScript::kInternal, 4, 3},
        {"no pixels", 0, ProcessorScript::kNone, 0, ProcessorScript::kNone, 0, 3},
        {"negative size", 0, ProcessorScript::kNone, 0, ProcessorScript::kNone, 4, -3},
        {"too large", 0, ProcessorScript::kNone, 0, ProcessorScript::kNone, 1 << 20, 1 << 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Processor() = ProcessorScript();
        Processor().headerResult = c.headerResult;
        Processor().headerRaise = c.headerRaise;
        Processor().dataResult = c.dataResult;
        Processor().dataRaise = c.dataRaise;
        Processor().pictureWidth = c.width;
        Processor().pictureHeight = c.height;
        EXPECT_EQ(probe.ReadPicture("/x/a.picture", nullptr, nullptr), nullptr);
        ZYNMMImageProp prop;
        ZYNMMImageSize size;
        if (c.dataResult == 0 && c.dataRaise == ProcessorScript::kNone) {
            EXPECT_EQ(probe.ReadPicture("/x/a.picture", &prop, &size), nullptr);
            EXPECT_EQ(prop._format, MMIF_INVALID);
        }
    }
    EXPECT_EQ(probe.ReadPicture(nullptr, nullptr, nullptr), nullptr);
    Processor() = ProcessorScript();
    Processor().dataRaise = ProcessorScript::kOther;
    EXPECT_THROW(
        {
            try {
                probe.ReadPicture("/x/a.picture", nullptr, nullptr);
            } catch (ZYNError *error) {
                delete error;
                throw std::runtime_error("raised on");
            }
        },
        std::runtime_error);
}

TEST_F(ProcessorCodecsTest, ReadPictureWithoutTheLibrary)
{
    AdministratorProbe probe;
    ProcessorGone();
    // Without the header function the size stays 100 x 100; without the data
    // function the picture stays black.
    ZYNMMImageProp prop;
    ZYNMMImageSize size;
    EXPECT_EQ(probe.ReadPicture("/x/a.picture", &prop, &size), nullptr);
    EXPECT_EQ(prop._format, MMIF_PICTURE);
    EXPECT_EQ(size._width, 100);
    ImagePtr black(probe.ReadPicture("/x/a.picture", nullptr, nullptr));
    ASSERT_NE(black, nullptr);
    const unsigned char *pixels = black->GetPixelsToRead();
    for (int i = 0; i < 100 * 100 * 3; ++i) ASSERT_EQ(pixels[i], 0) << i;
}

TEST_F(ProcessorCodecsTest, LoadPicture64)
{
    AdministratorProbe probe;
    ImagePtr image(probe.LoadPicture64("/x/a.bmp"));
    ASSERT_NE(image, nullptr);
    int w = 0, h = 0;
    image->GetSize(w, h);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(image->GetFormat(), RGB);
    EXPECT_EQ(image->GetPixelsToRead()[5], 6);
    Processor().bmpWidth = 0;
    EXPECT_EQ(probe.LoadPicture64("/x/a.bmp"), nullptr);
    ProcessorGone();
    EXPECT_EQ(probe.LoadPicture64("/x/a.bmp"), nullptr);
}

TEST(ZYNMMRasterEngineBase, MetaClassAndOwnFormats)
{
    ScriptedEngine *engine = new ScriptedEngine("Probe");
    EXPECT_STREQ(engine->IsA(), "ZYNMMRasterEngine");
    EXPECT_TRUE(engine->IsAKindOf("ZYNBaseUnknown"));
    EXPECT_EQ(ZYNMMRasterEngine::CreateItself(), nullptr);
    EXPECT_EQ(engine->GetFormatsList()->Size(), 5);
    engine->AddFormat(nullptr);
    engine->AddFormat(new ZYNMMFormatInfo(MMIF_GIF, MMIC_DEFAULT, MMIBPP_8, MMIBPP_8));
    EXPECT_EQ(engine->GetFormatsList()->Size(), 6);
    EXPECT_EQ(engine->GetFormatsList()->Get(6)->GetFormat(), MMIF_GIF);
    EXPECT_EQ(engine->Release(), 0u); // the infos go with it
}

} // namespace
