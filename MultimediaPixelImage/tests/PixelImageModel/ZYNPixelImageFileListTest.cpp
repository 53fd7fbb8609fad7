// The file-format lists that ZYNPixelImage answers from the filter list, and
// the pointer list of images.
#include "PixelImageTestSupport.h"
#include "ZYNEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
std::string At(const ZYNListValZYNString &list, int pos) { return list[pos].Std(); }

// The lists read without a settings folder: the built-in rows only.
class FileListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char *saved = std::getenv("ZYNUserSettingPath");
        if (saved) saved_ = saved, hadSetting_ = true;
        unsetenv("ZYNUserSettingPath");
        image_.UpdateAllList();
    }
    void TearDown() override
    {
        if (hadSetting_) setenv("ZYNUserSettingPath", saved_.c_str(), 1);
        image_.UpdateAllList();
    }
    ZYNImagePtr image{new ZYNPixelImage(2, 2, RGB)};
    ZYNPixelImage &image_ = *image;

private:
    std::string saved_;
    bool hadSetting_ = false;
};

TEST_F(FileListTest, ColumnsOfTheBuiltInRows)
{
    ZYNListValZYNString formats, access, extensions, options, comments;
    ZYNPixelImage::GetFileFormatList(formats);
    ZYNPixelImage::GetFileRWList(access);
    ZYNPixelImage::GetFileExtensionList(extensions);
    ZYNPixelImage::GetFileOptionsList(options);
    ZYNPixelImage::GetFileCommentList(comments);
    ASSERT_EQ(formats.Size(), 33);
    EXPECT_EQ(access.Size(), 33);
    EXPECT_EQ(extensions.Size(), 33);
    EXPECT_EQ(options.Size(), 33);
    EXPECT_EQ(comments.Size(), 33);

    // Row 1 and the two HDR rows, column by column.
    EXPECT_EQ(At(formats, 1), "BMP");
    EXPECT_EQ(At(access, 1), "R");
    EXPECT_EQ(At(extensions, 1), "bmp");
    EXPECT_EQ(At(comments, 1), "Windows Bitmap");
    EXPECT_EQ(At(formats, 9), "HDR");
    EXPECT_EQ(At(access, 9), "R");
    EXPECT_EQ(At(formats, 10), "HDR");
    EXPECT_EQ(At(access, 10), "W");
    EXPECT_EQ(At(extensions, 10), "hdr");
    EXPECT_EQ(At(comments, 10), "Radiance HDR RGBE");
}

TEST_F(FileListTest, PropertiesOfOneRow)
{
    ZYNString *extension = nullptr, *filter = nullptr, *options = nullptr, *comment = nullptr;
    image_.GetFileFormatProperties(ZYNString("JPEG_HIGH"), ZYNString("W"), &extension, &filter, &options, &comment);
    ASSERT_TRUE(extension && filter && options && comment);
    EXPECT_EQ(extension->Std(), "jpg");
    EXPECT_EQ(comment->Std(), "JPEG High Quality");

    // JPEG has a reading and a writing row: the access chooses.
    image_.GetFileFormatProperties(ZYNString("JPEG"), ZYNString("R"), nullptr, nullptr, nullptr, &comment);
    EXPECT_EQ(comment->Std(), "JPEG");
    image_.GetFileFormatProperties(ZYNString("JPEG"), ZYNString("W"), nullptr, nullptr, nullptr, &comment);
    EXPECT_EQ(comment->Std(), "JPEG Medium Quality");

    // An unknown format, or a known one without that access, leaves every
    // output as it was.
    ZYNString *untouched = nullptr;
    image_.GetFileFormatProperties(ZYNString("NOPE"), ZYNString("R"), &untouched, &untouched, &untouched, &untouched);
    EXPECT_EQ(untouched, nullptr);
    image_.GetFileFormatProperties(ZYNString("CALS"), ZYNString("R"), &untouched, &untouched, &untouched, &untouched);
    EXPECT_EQ(untouched, nullptr);
}

TEST_F(FileListTest, UpdateAllListReadsTheSettingsAgain)
{
    const ScratchSettingsFolder settings("HPRTL:W:rtl:DEFAULT::HP-RTL\n");
    ASSERT_FALSE(settings.Path().empty());

    // The list is kept until it is updated: the new file is not seen yet.
    setenv("ZYNUserSettingPath", settings.Path().c_str(), 1);
    ZYNListValZYNString formats;
    ZYNPixelImage::GetFileFormatList(formats);
    EXPECT_EQ(formats.Size(), 33);

    image_.UpdateAllList();
    ZYNPixelImage::GetFileFormatList(formats);
    ASSERT_EQ(formats.Size(), 34);
    EXPECT_EQ(At(formats, 1), "HPRTL");
    ZYNString *comment = nullptr;
    image_.GetFileFormatProperties(ZYNString("HPRTL"), ZYNString("W"), nullptr, nullptr, nullptr, &comment);
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->Std(), "HP-RTL");

    // Without the settings folder again, only the built-in rows.
    unsetenv("ZYNUserSettingPath");
    image_.UpdateAllList();
    ZYNPixelImage::GetFileFormatList(formats);
    EXPECT_EQ(formats.Size(), 33);
}

TEST(ImageListTest, PositionsFromOneAndReleaseOnDelete)
{
    ZYNPixelImage *first = new ZYNPixelImage(1, 1, L), *second = new ZYNPixelImage(2, 1, RGB);
    first->AddRef(); // kept by the test to watch the count
    ZYNListPtrZYNPixelImage list;
    EXPECT_EQ(list.Append(first), 1);
    EXPECT_EQ(list.Append(second), 2);
    EXPECT_EQ(list.Get(1), first);
    EXPECT_EQ(list.Get(2), second);
    EXPECT_EQ(list.Get(0), nullptr);
    EXPECT_EQ(list.Get(3), nullptr);
    EXPECT_EQ(list.Locate(second), 2);

    // Emptied with deletion, the list releases each image once.
    list.RemoveAll(ZYNCollec::DeleteItem);
    EXPECT_EQ(list.Size(), 0);
    EXPECT_EQ(first->GetRefCount(), 1u);
    first->Release();
}
} // namespace
