// The decoding budget as the readers apply it: every engine refuses a
// picture over the budget before its pixels are allocated, with the result
// code of the broken limit, while the information and page queries still
// answer from the headers; the front end's message names the limit and its
// variable.  The budget is read once per process, so each budget is tried
// in a child process (this program again, running only the check below).
#include "EngineTestSupport.h"
#include "ZYNDecodeBudget.h"
#include "ZYNFormatPlugins.h"
#include "ZYNMMImageProp.h"
#include "ZYNMMRasterAdministrator.h"
#include "ZYNMMResultCodes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
using enginetest::EnginePtr;
using enginetest::ImagePtr;
using enginetest::LoadEngine;

constexpr const char *kChildVariable = "ZYN_BUDGET_ENGINE_CHILD";

// The pictures of the checks: 200 x 100 pixels, over a budget of 10000
// pixels and, as RGB, over one of 60000 bytes.
constexpr int kWidth = 200, kHeight = 100;

std::vector<unsigned char> Encoded(ZYNMMRasterEngine &engine, ZYNMMImageFormat format)
{
    ImagePtr image(new ZYNPixelImage(kWidth, kHeight, RGB));
    unsigned char *pixels = image->GetPixelsToModify();
    for (int i = 0; i < kWidth * kHeight * 3; ++i)
        pixels[i] = static_cast<unsigned char>(i * 7);
    ZYNMMImageWriteProp prop;
    prop._format = format;
    unsigned char *block = nullptr;
    int length = 0;
    if (FAILED(engine.Write(image.get(), block, length, prop)) || !block)
        return {};
    std::vector<unsigned char> bytes(block, block + length);
    delete[] block;
    return bytes;
}

// An uncompressed true-colour Targa (MagickWand's road in the broad engine).
std::vector<unsigned char> Targa()
{
    std::vector<unsigned char> t(18 + size_t(kWidth) * kHeight * 3, 0x40);
    std::fill(t.begin(), t.begin() + 18, 0);
    t[2] = 2;
    t[12] = kWidth & 0xFF, t[13] = kWidth >> 8, t[14] = kHeight & 0xFF, t[15] = kHeight >> 8;
    t[16] = 24;
    return t;
}

// A verbatim three-channel SGI file (the raster processor's road).
std::vector<unsigned char> Sgi()
{
    std::vector<unsigned char> s(512 + size_t(kWidth) * kHeight * 3, 0x80);
    std::fill(s.begin(), s.begin() + 512, 0);
    s[0] = 0x01, s[1] = 0xDA, s[2] = 0, s[3] = 1, s[5] = 3;
    s[6] = kWidth >> 8, s[7] = kWidth & 0xFF, s[8] = kHeight >> 8, s[9] = kHeight & 0xFF, s[11] = 3;
    s[19] = 255;
    return s;
}

std::string TempFile(const char *name, const std::vector<unsigned char> &bytes)
{
    const std::string path = std::string(::testing::TempDir()) + "budget-" + std::to_string(getpid()) + "-" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f)
    {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

std::string LastError()
{
    const ZYNUnicodeString *message = ZYNPixelImage::GetLastError();
    return message ? message->ConvertToUTF8().Std() : std::string();
}

// What the child checks under the budget its parent set: `expected` is the
// result of a read, `variable` and `value` what its message must name.
void CheckUnderBudget(HRESULT expected, const char *variable, const char *value)
{
    EnginePtr openapi = LoadEngine("ZYNMMRasterEngineOpenAPI", "GetEngineOpenAPI");
    EnginePtr gdiplus = LoadEngine("ZYNMMRasterEngineGDIplus", "GetEngineGDIplus");
    EnginePtr sb = LoadEngine("ZYNMMRasterEngineSB", "GetEngineSB");
    ASSERT_TRUE(openapi && gdiplus && sb);

    struct Sample
    {
        const char *name;
        std::vector<unsigned char> bytes;
        ZYNMMImageFormat format;
        bool common; // read by all three engines, else by the broad one only
    };
    const Sample samples[] = {
        {"a.png", Encoded(*openapi, MMIF_PNG), MMIF_PNG, true},
        {"a.bmp", Encoded(*openapi, MMIF_BMP), MMIF_BMP, true},
        {"a.tif", Encoded(*openapi, MMIF_TIFF), MMIF_TIFF, true},
        {"a.jpg", Encoded(*openapi, MMIF_JPEG), MMIF_JPEG, true},
        {"a.tga", Targa(), MMIF_TGA, false},
        {"a.rgb", Sgi(), MMIF_SGI, false},
    };
    for (const Sample &s : samples)
    {
        SCOPED_TRACE(s.name);
        ASSERT_FALSE(s.bytes.empty());
        std::vector<ZYNMMRasterEngine *> engines = {sb.get()};
        if (s.common)
            engines.insert(engines.end(), {openapi.get(), gdiplus.get()});
        for (ZYNMMRasterEngine *engine : engines)
        {
            ZYNPixelImage *image = nullptr;
            EXPECT_EQ(engine->Read(nullptr, s.bytes.data(), int(s.bytes.size()), image, 0), expected);
            EXPECT_EQ(image, nullptr);
            // The headers still tell what the file is.
            ZYNMMImageProp prop;
            ZYNMMImageSize size;
            EXPECT_EQ(engine->GetImageInfo(nullptr, s.bytes.data(), int(s.bytes.size()), prop, size, 0), S_OK);
            EXPECT_EQ(prop._format, s.format);
            EXPECT_EQ(size._width, kWidth);
            EXPECT_EQ(size._height, kHeight);
            int pages = 0;
            EXPECT_EQ(engine->GetNumberOfPages(nullptr, s.bytes.data(), int(s.bytes.size()), pages), S_OK);
            EXPECT_EQ(pages, 1);
        }
        // Through the front end: refused with a message naming the limit;
        // the type and page queries answer without decoding.
        const std::string path = TempFile(s.name, s.bytes);
        EXPECT_EQ(ZYNPixelImage::CreateFromFile(ZYNString(path.c_str()), READ_ONLY, 0), nullptr);
        const std::string message = LastError();
        EXPECT_NE(message.find(variable), std::string::npos) << message;
        EXPECT_NE(message.find(value), std::string::npos) << message;
        EXPECT_NE(GetBitmapFileType(path.c_str()), -1);
        EXPECT_EQ(GetNumberOfPages(path.c_str()), 1);
        EXPECT_EQ(ZYNPixelImage::IsValidBitmapFile(ZYNString(path.c_str())), 1);
        std::remove(path.c_str());
    }
    ZYNMMRasterAdministrator::DestroyInstance();
}

struct BudgetCase
{
    const char *variable;
    const char *value;
    HRESULT expected;
};

const BudgetCase kCases[] = {
    {"ZYN_MAX_IMAGE_PIXELS", "10000", ZYNMM_E_OVERBUDGET_PIXELS},
    // 200 x 100 RGB is 60000 bytes.
    {"ZYN_MAX_IMAGE_BYTES", "59999", ZYNMM_E_OVERBUDGET_BYTES},
};

TEST(DecodeBudgetEngines, PicturesOverTheBudgetAreRefusedBeforeDecoding)
{
    if (const char *index = std::getenv(kChildVariable))
    {
        const BudgetCase &c = kCases[std::atoi(index)];
        CheckUnderBudget(c.expected, c.variable, c.value);
        return;
    }
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i)
    {
        SCOPED_TRACE(kCases[i].variable);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            setenv(kChildVariable, std::to_string(i).c_str(), 1);
            setenv(kCases[i].variable, kCases[i].value, 1);
            const int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0)
                dup2(quiet, 1);
            execl("/proc/self/exe", "child",
                  "--gtest_filter=DecodeBudgetEngines.PicturesOverTheBudgetAreRefusedBeforeDecoding",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// Under the default budget the same files read (the checks above refuse
// only what is over it).
TEST(DecodeBudgetEngines, PicturesWithinTheBudgetRead)
{
    EnginePtr openapi = LoadEngine("ZYNMMRasterEngineOpenAPI", "GetEngineOpenAPI");
    EnginePtr sb = LoadEngine("ZYNMMRasterEngineSB", "GetEngineSB");
    ASSERT_TRUE(openapi && sb);
    for (const std::vector<unsigned char> &bytes : {Encoded(*openapi, MMIF_PNG), Targa(), Sgi()})
    {
        ZYNPixelImage *image = nullptr;
        EXPECT_EQ(sb->Read(nullptr, bytes.data(), int(bytes.size()), image, 0), S_OK);
        ImagePtr owned(image);
        ASSERT_TRUE(owned);
        int width = 0, height = 0;
        owned->GetSize(width, height);
        EXPECT_EQ(width, kWidth);
        EXPECT_EQ(height, kHeight);
    }
}
} // namespace
