// The administrator's page readers over stand-in engines: the first engine
// of the order that keeps a block open serves the pages, a ZYNError raised
// while it reads a page is that page failing, and where no engine keeps a
// reader the GIF interpreter reads its pages one by one, as it does for a
// page the reader fails on.  The real engines' readers are checked against
// their plain reads in the animation tests.
#include "ImageFileIO/Animation/ZYNVizGIFInterpreter.h"
#include "ImageFileIO/RasterEngineStandIns.h"
#include "ZYNVizPixelImageAnimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace standin;

namespace
{
// Pages the stand-in readers served, and the page whose read raises.
struct ReaderLog
{
    std::vector<int> served;
    int raisingPage = -1;
};

ReaderLog &Log()
{
    static ReaderLog log;
    return log;
}

class StandInPageReader final : public ZYNMMRasterPageReader
{
public:
    HRESULT Read(int page, ZYNPixelImage *&image) override
    {
        image = nullptr;
        if (page == Log().raisingPage) ZYNThrow(new ZYNError("StandInReader", "read"));
        Log().served.push_back(page);
        image = new ZYNPixelImage(2, 2, RGB);
        return S_OK;
    }
};

// The scripted engine, with a page reader for every block.
class ReadingEngine : public ScriptedEngine
{
public:
    explicit ReadingEngine(const char *name) : ScriptedEngine(name) {}
    ZYNMMRasterPageReader *OpenPages(const unsigned char *, int) override { return new StandInPageReader; }
};

ZYNMMRasterEngine *ReadingSnowbound()
{
    TheWorld().factoryCalls.push_back(kSB);
    return new ReadingEngine(kSnowbound);
}

size_t Count(const std::vector<std::string> &calls, const std::string &call)
{
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

class PageReaderTest : public StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        Log() = ReaderLog();
        Present({kSnowbound, kOpenAPI});
        for (const char *engine : {kSnowbound, kOpenAPI}) {
            Script(engine).result = S_OK;
            Script(engine).readsExistingFiles = true;
            Script(engine).format = MMIF_GIF;
            Script(engine).count = 3;
        }
    }
    const unsigned char _block[6] = {'G', 'I', 'F', '8', '9', 'a'};
};

TEST_F(PageReaderTest, WithoutAReaderThePagesAreReadOneByOne)
{
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    ASSERT_TRUE(administrator);
    EXPECT_EQ(administrator->OpenPages(_block, 6), nullptr);
    EXPECT_EQ(administrator->OpenPages(nullptr, 6), nullptr);
    ZYNVizGIFInterpreter interpreter(_block, 6);
    ZYNVizPixelImageAnimation *animation = interpreter.CreateAnimation();
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->GetFramesCount(), 3u);
    animation->Release();
    EXPECT_EQ(Count(TheWorld().calls, "Snowbound:read"), 3u);
}

TEST_F(PageReaderTest, TheFirstEngineWithAReaderServesThePagesGuarded)
{
    ZYNThrLibraryManager::RegisterFunction(kSB, "GetEngineSB", reinterpret_cast<void *>(&ReadingSnowbound));
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    ASSERT_TRUE(administrator);
    {
        std::unique_ptr<ZYNMMRasterPageReader> reader = administrator->OpenPages(_block, 6);
        ASSERT_TRUE(reader);
        Log().raisingPage = 1;
        ZYNPixelImage *image = nullptr;
        EXPECT_EQ(reader->Read(1, image), E_FAIL);
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(reader->Read(2, image), S_OK);
        ASSERT_TRUE(image);
        image->Release();
    }
    // The interpreter reads page 1, which the reader fails on, alone.
    Log().served.clear();
    TheWorld().calls.clear();
    ZYNVizGIFInterpreter interpreter(_block, 6);
    ZYNVizPixelImageAnimation *animation = interpreter.CreateAnimation();
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->GetFramesCount(), 3u);
    animation->Release();
    EXPECT_EQ(Log().served, (std::vector<int>{0, 2}));
    EXPECT_EQ(Count(TheWorld().calls, "Snowbound:read"), 1u);
}
} // namespace
