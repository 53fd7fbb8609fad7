// Picture files: written by wripicdt and read back by ripicrhd and ripicrdt,
// with every factor pair; the header read against the documented layout;
// broken files and bad arguments refused.
#include "ZYNRasterProcessorTestSupport.h"

using namespace ZYNRPTest;
using namespace ZYNRasterProcessorResults;

namespace
{
struct Picture
{
    int width, height;
    Bytes planes; // red, green, blue planes, top row first
    uint8_t At(int plane, int x, int y) const
    {
        return planes[static_cast<size_t>(plane) * width * height + static_cast<size_t>(y) * width + x];
    }
};

Picture MakePicture(int width, int height, unsigned seed)
{
    return Picture{width, height, RandomBytes(3 * static_cast<size_t>(width) * height, seed, 5)};
}

class PictureFilesTest : public ScratchTest
{
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        header = LookUp<ZYNPictureHeaderFunction>("ripicrhd");
        data = LookUp<ZYNPictureDataFunction>("ripicrdt");
        write = LookUp<ZYNPictureWriteFunction>("wripicdt");
        ASSERT_TRUE(header && data && write);
    }

    std::string WritePicture(const Picture &p, const std::string &name = "p.picture")
    {
        int kind = 0;
        int size[2] = {p.width, p.height};
        EXPECT_EQ(write(Path(name).c_str(), &kind, size, p.planes.data()), kPictureDone);
        EXPECT_EQ(kind, 1);
        return Path(name);
    }

    ZYNPictureHeaderFunction header = nullptr;
    ZYNPictureDataFunction data = nullptr;
    ZYNPictureWriteFunction write = nullptr;
};
} // namespace

TEST_F(PictureFilesTest, TheFileHasTheDocumentedLayout)
{
    const Picture p = MakePicture(7, 3, 1);
    const Bytes file = ReadFile(WritePicture(p));
    ASSERT_EQ(file.size(), 24u + p.planes.size());
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "ZPIC");
    EXPECT_EQ(Get16(file, 4), 1u);   // version
    EXPECT_EQ(Get16(file, 6), 24u);  // header bytes
    EXPECT_EQ(Get32(file, 8), 7u);
    EXPECT_EQ(Get32(file, 12), 3u);
    EXPECT_EQ(file[16], 1);          // planar RGB
    EXPECT_EQ(Bytes(file.begin() + 24, file.end()), p.planes);
}

TEST_F(PictureFilesTest, HeaderAndPixelsComeBackWhole)
{
    const Picture p = MakePicture(33, 17, 2);
    const std::string path = WritePicture(p);
    int kind = 0;
    int size[2] = {100, 100};
    ASSERT_EQ(header(path.c_str(), &kind, size), kPictureDone);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(size[0], 33);
    EXPECT_EQ(size[1], 17);

    int factor[2] = {1, 1};
    Bytes block(p.planes.size(), 0);
    ASSERT_EQ(data(path.c_str(), &kind, factor, size, block.data()), kPictureDone);
    EXPECT_EQ(block, p.planes);
}

TEST_F(PictureFilesTest, AFactorPairReadsEveryNthPixelFromTheTopLeft)
{
    const Picture p = MakePicture(10, 7, 3);
    const std::string path = WritePicture(p);
    struct Case
    {
        int fx, fy, width, height;
    };
    const Case cases[] = {{1, 1, 10, 7}, {2, 1, 5, 7}, {1, 3, 10, 3}, {3, 2, 4, 4},
                          {7, 7, 2, 1}, {10, 7, 1, 1}, {50, 50, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fx << " x " << c.fy);
        int kind = 0;
        int factor[2] = {c.fx, c.fy};
        // Asking with the wrong size tells the reduced size and writes nothing.
        int size[2] = {p.width, p.height};
        Bytes block(3 * static_cast<size_t>(p.width) * p.height, 0xAB);
        if (c.width != p.width || c.height != p.height) {
            EXPECT_EQ(data(path.c_str(), &kind, factor, size, block.data()), kPictureSizeMismatch);
            EXPECT_EQ(size[0], c.width);
            EXPECT_EQ(size[1], c.height);
            EXPECT_EQ(block, Bytes(block.size(), 0xAB));
        }
        size[0] = c.width, size[1] = c.height;
        block.assign(3 * static_cast<size_t>(c.width) * c.height, 0);
        ASSERT_EQ(data(path.c_str(), &kind, factor, size, block.data()), kPictureDone);
        for (int plane = 0; plane < 3; ++plane)
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    ASSERT_EQ(block[static_cast<size_t>(plane) * c.width * c.height + y * c.width + x],
                              p.At(plane, x * c.fx, y * c.fy))
                        << plane << " " << x << " " << y;
    }
}

TEST_F(PictureFilesTest, BrokenFilesAreRefused)
{
    const Picture p = MakePicture(4, 3, 4);
    const Bytes good = ReadFile(WritePicture(p));
    struct Case
    {
        const char *what;
        size_t at;     // byte to change, or npos to cut the file at `value`
        uint32_t value;
    };
    const size_t cut = std::string::npos;
    const Case cases[] = {
        {"empty", cut, 0},          {"header cut short", cut, 20}, {"planes cut short", cut, 24 + 35},
        {"bad magic", 0, 'X'},      {"version 2", 5, 2},            {"header bytes 25", 7, 25},
        {"kind 2", 16, 2},          {"reserved byte set", 21, 1},   {"width 0", 11, 0},
        {"height 0", 15, 0},        {"width with the top bit", 8, 0x80},
        {"huge width", 9, 0x40},    // 4 x 2^22 pixels from 60 bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = good;
        if (c.at == cut) file.resize(c.value);
        else file[c.at] = static_cast<uint8_t>(c.value);
        WriteFile(Path("broken.picture"), file);
        int kind = 0, size[2] = {100, 100}, factor[2] = {1, 1};
        EXPECT_EQ(header(Path("broken.picture").c_str(), &kind, size), kPictureInvalid);
        EXPECT_EQ(size[0], 100);
        Bytes block(3 * 4 * 3);
        size[0] = 4, size[1] = 3;
        EXPECT_EQ(data(Path("broken.picture").c_str(), &kind, factor, size, block.data()), kPictureInvalid);
    }
}

TEST_F(PictureFilesTest, BadArgumentsAndPathsAreRefused)
{
    const Picture p = MakePicture(2, 2, 5);
    const std::string path = WritePicture(p);
    int kind = 0, size[2] = {2, 2}, factor[2] = {1, 1};
    Bytes block(12);
    EXPECT_EQ(header(nullptr, &kind, size), kPictureBadArgument);
    EXPECT_EQ(header(path.c_str(), nullptr, size), kPictureBadArgument);
    EXPECT_EQ(header(path.c_str(), &kind, nullptr), kPictureBadArgument);
    kind = 5;
    EXPECT_EQ(header(path.c_str(), &kind, size), kPictureBadArgument);
    kind = 0;
    for (int bad : {0, -1}) {
        factor[0] = bad;
        EXPECT_EQ(data(path.c_str(), &kind, factor, size, block.data()), kPictureBadArgument);
        factor[0] = 1, factor[1] = bad;
        EXPECT_EQ(data(path.c_str(), &kind, factor, size, block.data()), kPictureBadArgument);
        factor[1] = 1;
    }
    EXPECT_EQ(data(path.c_str(), &kind, factor, size, nullptr), kPictureBadArgument);

    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    for (const std::string &where : {Dir(), std::string("/dev/zero"), Path("pipe"), Path("missing.picture")}) {
        SCOPED_TRACE(where);
        EXPECT_EQ(header(where.c_str(), &kind, size), kPictureNotOpened);
        EXPECT_EQ(data(where.c_str(), &kind, factor, size, block.data()), kPictureNotOpened);
    }
    size[0] = 2, size[1] = 2;
    EXPECT_EQ(write(Dir().c_str(), &kind, size, block.data()), kPictureNotOpened);
    EXPECT_EQ(write(Path("missing/p.picture").c_str(), &kind, size, block.data()), kPictureNotOpened);
    size[0] = 0;
    EXPECT_EQ(write(Path("zero.picture").c_str(), &kind, size, block.data()), kPictureBadArgument);
    size[0] = 65536, size[1] = 65536; // planes beyond 2 GiB
    EXPECT_EQ(write(Path("huge.picture").c_str(), &kind, size, block.data()), kPictureBadArgument);
    EXPECT_FALSE(std::filesystem::exists(Path("zero.picture")));
}
