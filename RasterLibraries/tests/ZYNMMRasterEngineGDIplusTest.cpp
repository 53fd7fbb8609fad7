// The codec-bridge engine, loaded by name through the raster administrator:
// every sample of the common formats gives the same size and pixels as
// through the open-library engine wherever both read it (their layouts may
// differ: grey with alpha is LA there and RGBA here, so pictures are
// compared as RGBA), its writers are read back by the other engine, and it
// never reports the old road's engine-choice assertion.
#include "EngineTestSupport.h"
#include "SharedTestData.h"
#include "ZYNErrors.h"
#include "ZYNFormatPlugins.h"
#include "ZYNMMRasterAdministrator.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelImage.h"
#include "ZYNThrLibraryManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

using enginetest::ImagePtr;

ImagePtr ReadWith(const char *engine, const std::string &path)
{
    ZYNMMRasterAdministrator *admin = ZYNMMRasterAdministrator::GetInstance();
    if (!admin || admin->SetFavoriteEngine(engine) != S_OK)
        return nullptr;
    ZYNPixelImage *image = nullptr;
    HRESULT hr = admin->Read(ZYNUnicodeString(path.c_str()), image, 0, 0);
    if (FAILED(hr) && image)
    {
        image->Release();
        image = nullptr;
    }
    return ImagePtr(image);
}

// RGBA bytes, rows as the image keeps them.
std::vector<unsigned char> RGBABytes(const ZYNPixelImage &image)
{
    ImagePtr rgba(image.Duplicate(RGBA));
    if (!rgba || !rgba->GetPixelsToRead())
        return {};
    int w = 0, h = 0;
    rgba->GetSize(w, h);
    const unsigned char *p = rgba->GetPixelsToRead();
    return std::vector<unsigned char>(p, p + size_t(w) * h * 4);
}

class GDIplusEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!ZYNThrLibraryManager::GetFunctionAddress("ZYNMMRasterEngineGDIplus", "GetEngineGDIplus"))
            GTEST_SKIP() << "the codec-bridge engine is not built";
    }
    void TearDown() override { ZYNMMRasterAdministrator::DestroyInstance(); }
};

TEST_F(GDIplusEngine, SamplesMatchTheOpenLibraryEngine)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    int both = 0;
    ZYNResetReports();
    for (const char *folder : {"png", "gif", "jpeg", "tiff", "bmp/bmpsuite/g"})
    {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(fs::path(ZYN_SHARED_TESTDATA) / folder, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
        {
            const std::string path = it->path().string();
            std::string ext = it->path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (!it->is_regular_file(ec) || ext == ".md" || ext == ".txt")
                continue;
            SCOPED_TRACE(path);
            ImagePtr open = ReadWith("OPENAPI", path);
            ImagePtr bridge = ReadWith("GDIPLUS", path);
            if (!open || !bridge)
                continue;
            ++both;
            int ow = 0, oh = 0, bw = 0, bh = 0;
            open->GetSize(ow, oh);
            bridge->GetSize(bw, bh);
            ASSERT_EQ(ow, bw);
            ASSERT_EQ(oh, bh);
            const std::vector<unsigned char> a = RGBABytes(*open), b = RGBABytes(*bridge);
            ASSERT_EQ(a.size(), b.size());
            int worst = 0;
            for (size_t i = 0; i < a.size(); i += 4)
            {
                if (a[i + 3] == 0 && b[i + 3] == 0)
                    continue; // the colour of a transparent pixel means nothing
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, std::abs(int(a[i + c]) - int(b[i + c])));
            }
            EXPECT_EQ(worst, 0) << "formats " << open->GetFormat() << " and " << bridge->GetFormat();
        }
    }
    std::printf("[ engine  ] %d sample files read by both engines\n", both);
    EXPECT_GT(both, 100);
    // The engine is the new road: the old road's engine-choice report stays silent.
    EXPECT_EQ(ZYNGetLastFatalError(), "");
}

TEST_F(GDIplusEngine, WritesAreReadBackByTheOpenLibraryEngine)
{
    ImagePtr image(new ZYNPixelImage(23, 17, RGB));
    unsigned char *p = image->GetPixelsToModify();
    for (int i = 0; i < 23 * 17 * 3; ++i)
        p[i] = static_cast<unsigned char>(i * 7);
    const fs::path dir = fs::temp_directory_path() / ("zyn-gdiplus-engine-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Case
    {
        ZYNMMImageFormat format;
        ZYNMMImageCompression compression;
        const char *name;
    };
    for (const Case &c : {Case{MMIF_PNG, MMIC_DEFAULT, "a.png"}, Case{MMIF_BMP, MMIC_DEFAULT, "a.bmp"},
                          Case{MMIF_TIFF, MMIC_LZW, "a.tif"}})
    {
        SCOPED_TRACE(c.name);
        ZYNMMRasterAdministrator *admin = ZYNMMRasterAdministrator::GetInstance();
        ASSERT_EQ(admin->SetFavoriteEngine("GDIPLUS"), S_OK);
        ZYNMMImageWriteProp prop;
        prop._format = c.format;
        prop._comp = c.compression;
        const std::string path = (dir / c.name).string();
        ASSERT_EQ(admin->Write(image.get(), ZYNUnicodeString(path.c_str()), prop), S_OK);
        ImagePtr back = ReadWith("OPENAPI", path);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->GetFormat(), RGB);
        EXPECT_EQ(0, std::memcmp(back->GetPixelsToRead(), p, 23 * 17 * 3));
    }
    fs::remove_all(dir);
}

} // namespace
