// The raster processor's writers replace their file all or nothing: on a
// full disk the SGI, picture and HP-RTL writers fail and leave the file they
// were to replace byte for byte, with nothing temporary beside it; a good
// write keeps the replaced file's mode.
#include "ZYNRasterProcessorTestSupport.h"

#include "ZYNFileFailureTestSupport.h"

#include <functional>
#include <memory>
#include <sys/stat.h>

using namespace ZYNRPTest;
using namespace ZYNRasterProcessorResults;

namespace
{
class RasterFilesTest : public ScratchTest
{
protected:
    // Each writer with its file: the result of a write of a 64 x 48 picture
    // of noise to `path`.
    struct Writer
    {
        const char *name;
        int failed; // what a write that could not be completed answers
        std::function<int(const std::string &path)> write;
    };

    std::vector<Writer> Writers()
    {
        Bytes noise(64 * 48 * 3);
        std::mt19937 random(5);
        for (uint8_t &b : noise) b = static_cast<uint8_t>(random());
        _noise = noise;
        _image.reset(MakeImage(64, 48, RGB, noise));
        return {
            {"WriteRGB", kSGIWriteFailed,
             [this](const std::string &path) {
                 const ZYNString file(path.c_str());
                 return LookUp<ZYNWriteRGBFunction>("WriteRGB")(&file, _image.get());
             }},
            {"wripicdt", kPictureWriteFailed,
             [this](const std::string &path) {
                 int kind = 0, size[2] = {64, 48};
                 return LookUp<ZYNPictureWriteFunction>("wripicdt")(path.c_str(), &kind, size, _noise.data());
             }},
            {"WritePixels2HPRTL", kHPRTLWriteFailed,
             [this](const std::string &path) {
                 return LookUp<ZYNWritePixels2HPRTLFunction>("WritePixels2HPRTL")(_noise.data(), 64, 48, 0.25f, 0.25f,
                                                                                 path.c_str(), 1.0f, 0, 1.0f);
             }},
        };
    }

    struct Releaser
    {
        void operator()(ZYNPixelImage *image) const
        {
            if (image) image->Release();
        }
    };
    Bytes _noise;
    std::unique_ptr<ZYNPixelImage, Releaser> _image;
};
} // namespace

TEST_F(RasterFilesTest, AFullDiskLeavesTheOldFileWhole)
{
    const Bytes old(100, 'o');
    for (const Writer &writer : Writers()) {
        SCOPED_TRACE(writer.name);
        const std::string path = Path(std::string("old.") + writer.name);
        WriteFile(path, old);
        const auto before = filefailure::FolderState(Dir());
        {
            const filefailure::FileSizeLimit limit(1024);
            ASSERT_TRUE(limit.IsSet());
            EXPECT_EQ(writer.write(path), writer.failed);
        }
        EXPECT_EQ(filefailure::FolderState(Dir()), before);
    }
}

TEST_F(RasterFilesTest, AGoodWriteKeepsTheModeOfTheFileItReplaces)
{
    for (const Writer &writer : Writers()) {
        SCOPED_TRACE(writer.name);
        const std::string path = Path(std::string("kept.") + writer.name);
        WriteFile(path, Bytes(10, 'o'));
        ASSERT_EQ(chmod(path.c_str(), 0604), 0);
        EXPECT_EQ(writer.write(path), 0);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
        EXPECT_GT(st.st_size, 1024);
    }
    EXPECT_EQ(filefailure::FolderState(Dir()).size(), 3u);
}
