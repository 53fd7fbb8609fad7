// XLEGBMP found by name as the administrator finds it: the pixels of real and
// hand-made BMP files come out as R, G, B rows from the bottom of the
// picture; anything else gives null and leaves the size alone.
#include "SharedTestData.h"
#include "ZYNPlatformCodecs.h"
#include "ZYNString.h"
#include "ZYNThrLibraryManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
typedef unsigned char *(*ReadBmp64)(ZYNString *path, int *width, int *height);

ReadBmp64 Function()
{
    return reinterpret_cast<ReadBmp64>(ZYNThrLibraryManager::GetFunctionAddress("XLEGBMP", "ReadBmpFileForIrix64"));
}

std::vector<uint8_t> ReadBytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ScratchFile
{
public:
    explicit ScratchFile(const std::vector<uint8_t> &bytes)
        : _path((fs::temp_directory_path() / ("xlegbmp-" + std::to_string(getpid()) + "-" +
                                              std::to_string(_count++) + ".bmp")).string())
    {
        std::ofstream(_path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    }
    ~ScratchFile() { std::remove(_path.c_str()); }
    const std::string &Path() const { return _path; }

private:
    static inline int _count = 0;
    std::string _path;
};

void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// A 2 x 2 24-bit file: top row red, green; bottom row blue, white.
std::vector<uint8_t> SmallFile()
{
    std::vector<uint8_t> b(70, 0);
    b[0] = 'B', b[1] = 'M';
    Put32(b, 10, 54);
    Put32(b, 14, 40);
    Put32(b, 18, 2);
    Put32(b, 22, 2);
    b[26] = 1, b[28] = 24;
    const uint8_t rows[] = {255, 0, 0, 255, 255, 255, 0, 0, /* bottom */ 0, 0, 255, 0, 255, 0, 0, 0 /* top */};
    std::memcpy(b.data() + 54, rows, sizeof rows);
    Put32(b, 2, uint32_t(b.size()));
    return b;
}
} // namespace

TEST(XLEGBMP, IsFoundByName) { EXPECT_NE(Function(), nullptr); }

TEST(XLEGBMP, RowZeroIsTheBottomRow)
{
    ReadBmp64 read = Function();
    ASSERT_NE(read, nullptr);
    ScratchFile file(SmallFile());
    ZYNString path(file.Path().c_str());
    int w = 0, h = 0;
    std::unique_ptr<unsigned char[]> pixels(read(&path, &w, &h));
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    const unsigned char want[] = {0, 0, 255, 255, 255, 255, /* top */ 255, 0, 0, 0, 255, 0};
    EXPECT_EQ(0, std::memcmp(pixels.get(), want, sizeof want));
}

TEST(XLEGBMP, SuiteFilesMatchTheCodecLayer)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ReadBmp64 read = Function();
    ASSERT_NE(read, nullptr);
    const fs::path suite = fs::path(ZYN_SHARED_TESTDATA) / "bmp" / "bmpsuite";
    for (const char *name : {"g/pal1.bmp", "g/pal4rle.bmp", "g/pal8topdown.bmp", "g/rgb16-565.bmp", "g/rgb24.bmp",
                             "g/rgb32bf.bmp", "q/rgba32-1.bmp"})
    {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = ReadBytes(suite / name);
        auto bitmap = zyncodec::Bitmap::FromMemory(bytes.data(), bytes.size(), nullptr);
        ASSERT_NE(bitmap, nullptr);
        const uint32_t bw = bitmap->GetFrameInfo().width, bh = bitmap->GetFrameInfo().height;
        std::vector<uint8_t> top(size_t(bw) * bh * 3);
        ASSERT_EQ(bitmap->Decode(zyncodec::Layout::RGB24, top.data(), ptrdiff_t(bw) * 3), zyncodec::Status::Ok);

        ZYNString path((suite / name).string().c_str());
        int w = 0, h = 0;
        std::unique_ptr<unsigned char[]> pixels(read(&path, &w, &h));
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(w, int(bw));
        ASSERT_EQ(h, int(bh));
        for (uint32_t y = 0; y < bh; ++y)
            ASSERT_EQ(0, std::memcmp(pixels.get() + size_t(y) * bw * 3, top.data() + size_t(bh - 1 - y) * bw * 3,
                                     size_t(bw) * 3))
                << "row " << y;
    }
}

TEST(XLEGBMP, FailuresGiveNullAndLeaveTheSizeAlone)
{
    ReadBmp64 read = Function();
    ASSERT_NE(read, nullptr);
    std::vector<uint8_t> cut = SmallFile();
    cut.resize(60);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    ScratchFile truncated(cut), notBmp(png), good(SmallFile());
    const std::string missing = (fs::temp_directory_path() / "xlegbmp-no-such-file.bmp").string();
    for (const std::string &p : {missing, truncated.Path(), notBmp.Path(), fs::temp_directory_path().string()})
    {
        SCOPED_TRACE(p);
        ZYNString path(p.c_str());
        int w = -7, h = -9;
        EXPECT_EQ(read(&path, &w, &h), nullptr);
        EXPECT_EQ(w, -7);
        EXPECT_EQ(h, -9);
    }
    ZYNString path(good.Path().c_str());
    int w = -7, h = -9;
    EXPECT_EQ(read(nullptr, &w, &h), nullptr);
    EXPECT_EQ(read(&path, nullptr, &h), nullptr);
    EXPECT_EQ(read(&path, &w, nullptr), nullptr);
    EXPECT_EQ(w, -7);
    EXPECT_EQ(h, -9);
}
