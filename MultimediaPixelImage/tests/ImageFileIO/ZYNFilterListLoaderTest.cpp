// The filter list: the 33 built-in rows, rows of ImageFilters.cfg found
// through ZYNUserSettingPath or a given folder and put first, the parsing of
// one settings line, and damaged settings files (long lines, zero bytes,
// binary junk, a file far too large, a folder in place of the file).
#include "ImageFileIO/Catalogue/ZYNFilterListLoader.h"

#include "ZYNEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const char *value) : _name(name)
    {
        const char *old = ZYNGetEnv(name);
        _had = old != nullptr;
        if (_had) _old = old;
        ZYNSetEnv(name, value);
    }
    ~ScopedEnv() { ZYNSetEnv(_name.c_str(), _had ? _old.c_str() : nullptr); }

private:
    std::string _name;
    std::string _old;
    bool _had = false;
};

struct Row
{
    std::string format, access, extension, filter, options, comment;
};

Row RowAt(const ZYNFilterList &list, int i)
{
    return {list.formats[i].Std(), list.access[i].Std(),  list.extensions[i].Std(),
            list.filters[i].Std(), list.options[i].Std(), list.comments[i].Std()};
}

void ExpectRow(const ZYNFilterList &list, int i, const Row &expected)
{
    ASSERT_GE(i, 1);
    ASSERT_LE(i, list.Size());
    const Row row = RowAt(list, i);
    EXPECT_EQ(row.format, expected.format) << "row " << i;
    EXPECT_EQ(row.access, expected.access) << "row " << i;
    EXPECT_EQ(row.extension, expected.extension) << "row " << i;
    EXPECT_EQ(row.filter, expected.filter) << "row " << i;
    EXPECT_EQ(row.options, expected.options) << "row " << i;
    EXPECT_EQ(row.comment, expected.comment) << "row " << i;
}

void ExpectParallel(const ZYNFilterList &list)
{
    const int n = list.Size();
    EXPECT_EQ(list.access.Size(), n);
    EXPECT_EQ(list.extensions.Size(), n);
    EXPECT_EQ(list.filters.Size(), n);
    EXPECT_EQ(list.options.Size(), n);
    EXPECT_EQ(list.comments.Size(), n);
}

int ParseText(ZYNFilterList &list, const std::string &text)
{
    return ZYNFilterListLoader::AppendSettingsRows(list, text.data(), text.size());
}

// A settings folder of its own for each test, removed afterwards.
class SettingsFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/zyn-filters-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        _folder = folder;
    }
    void TearDown() override
    {
        std::remove(SettingsFile().c_str());
        rmdir(SettingsFile().c_str()); // when a test made a folder of that name
        rmdir(_folder.c_str());
    }
    std::string SettingsFile() const { return _folder + "/ImageFilters.cfg"; }
    void WriteSettings(const std::string &bytes) const
    {
        FILE *f = std::fopen(SettingsFile().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }

    std::string _folder;
    ScopedEnv _noSettings{"ZYNUserSettingPath", nullptr};
};

TEST_F(SettingsFolderTest, WithoutSettingsPathOnlyTheBuiltInRows)
{
    ZYNFilterList list;
    ZYNFilterListLoader::Build(list, nullptr);
    ASSERT_EQ(list.Size(), 33);
    EXPECT_EQ(list.loaded, 1);
    ExpectParallel(list);
    // The rows in their order: the application's dialogs list them so, and
    // the first matching row wins.  Filter "DEFAULT" and no options in each.
    const struct
    {
        const char *format, *access, *extension, *comment;
    } builtIn[] = {
        {"BMP", "R", "bmp", "Windows Bitmap"},
        {"JPEG", "R", "jpg", "JPEG"},
        {"PICTURE", "R", "picture", "PRAXO Picture"},
        {"RGB", "R", "rgb", "Silicon Graphics Files"},
        {"RGBA", "R", "rgba", "Silicon Graphics Files"},
        {"TIFF", "R", "tif", "Tagged Image File Format"},
        {"PNG", "R", "png", "Portable Network Graphics"},
        {"BMP", "W", "bmp", "Windows Bitmap"},
        {"HDR", "R", "hdr", "Radiance HDR RGBE"},
        {"HDR", "W", "hdr", "Radiance HDR RGBE"},
        {"CALS", "W", "cals", "CALS Group 4"},
        {"GIF", "W", "gif", "Graphics Interchange Format"},
        {"IFF", "W", "iff", "Amiga IFF"},
        {"IOCA", "W", "ioca", "Image Object Content Architecture"},
        {"JPEG_FAIR", "W", "jpg", "JPEG Fair Quality"},
        {"JPEG", "W", "jpg", "JPEG Medium Quality"},
        {"JPEG_HIGH", "W", "jpg", "JPEG High Quality"},
        {"PCX", "W", "pcx", "Zsoft Paintbrush"},
        {"PICT", "W", "pic", "Apple Macintosh File Format"},
        {"PNG", "W", "png", "Portable Network Graphics"},
        {"PSD", "W", "psd", "Adobe Photoshop Format"},
        {"RAST", "W", "ras", "Sun Raster File"},
        {"RGB", "W", "rgb", "Silicon Graphics Files"},
        {"TGA", "W", "tga", "Truevision Targa"},
        {"TIFF", "W", "tif", "TIFF True Color"},
        {"TIFFTCPB", "W", "tif", "TIFF True Color Packbits"},
        {"TIFFINDEX", "W", "tif", "TIFF Indexed"},
        {"TIFFPB", "W", "tif", "TIFF Indexed Packbits"},
        {"TIFFGREY", "W", "tif", "TIFF Grey Scale Packbits"},
        {"TIFFBWPB", "W", "tif", "TIFF BW Packbits"},
        {"TIFFG4", "W", "tif", "TIFF CCITT Group 4"},
        {"XPM", "W", "xpm", "X-Window Pixmap"},
        {"XWD", "W", "xwd", "X-Window Dump"},
    };
    ASSERT_EQ(sizeof(builtIn) / sizeof(builtIn[0]), 33u);
    for (int i = 1; i <= 33; ++i) {
        const auto &r = builtIn[i - 1];
        ExpectRow(list, i, {r.format, r.access, r.extension, "DEFAULT", "", r.comment});
    }
    EXPECT_EQ(list.FindRow("GIF", "W", true), 12);
    EXPECT_EQ(list.FindRow("HPRTL", "W", true), 0);
}

TEST_F(SettingsFolderTest, SettingsRowsComeFirstAndOverrideBuiltInRows)
{
    WriteSettings("JPEG:W:jpg:DEFAULT::Best JPEG\n");
    ScopedEnv settings("ZYNUserSettingPath", _folder.c_str());
    ZYNFilterList list;
    ZYNFilterListLoader::Build(list, nullptr);
    ASSERT_EQ(list.Size(), 34);
    ExpectRow(list, 1, {"JPEG", "W", "jpg", "DEFAULT", " ", "Best JPEG"});
    EXPECT_EQ(list.FindRow("JPEG", "W", false), 1);
    const int reader = list.FindRow("JPEG", "R", false);
    ASSERT_EQ(reader, 3);
    EXPECT_EQ(list.extensions[reader].Std(), "jpg");
    EXPECT_EQ(list.comments[reader].Std(), "JPEG");
    // Access compared apart from case where asked, never the format name.
    EXPECT_EQ(list.FindRow("JPEG", "w", true), 1);
    EXPECT_EQ(list.FindRow("JPEG", "w", false), 0);
    EXPECT_EQ(list.FindRow("jpeg", "W", true), 0);
    EXPECT_EQ(list.FindRow("JPEG ", "W", true), 0);
}

TEST_F(SettingsFolderTest, AGivenFolderIsUsedInsteadOfTheEnvironment)
{
    WriteSettings("HPRTL:W:rtl:DEFAULT::HP-RTL\n");
    ScopedEnv elsewhere("ZYNUserSettingPath", "/nonexistent-zyn-settings");
    ZYNFilterList list;
    ZYNFilterListLoader::Build(list, _folder.c_str());
    ASSERT_EQ(list.Size(), 34);
    ExpectRow(list, 1, {"HPRTL", "W", "rtl", "DEFAULT", " ", "HP-RTL"});
}

TEST_F(SettingsFolderTest, ABuiltListIsNotBuiltAgainUntilCleared)
{
    ZYNFilterList list;
    ZYNFilterListLoader::Build(list, nullptr);
    WriteSettings("GIF:W:gif:DEFAULT:o:GIF\n");
    ZYNFilterListLoader::Build(list, _folder.c_str());
    EXPECT_EQ(list.Size(), 33);

    list.Clear();
    EXPECT_EQ(list.loaded, 0);
    ZYNFilterListLoader::Build(list, _folder.c_str());
    EXPECT_EQ(list.Size(), 34);
    EXPECT_EQ(list.FindRow("GIF", "W", true), 1);
}

TEST_F(SettingsFolderTest, MissingFileEmptySettingOrFolderInPlaceGiveOnlyBuiltInRows)
{
    ZYNFilterList list;
    ZYNFilterListLoader::Build(list, _folder.c_str()); // no file there
    EXPECT_EQ(list.Size(), 33);

    ScopedEnv empty("ZYNUserSettingPath", "");
    ZYNFilterList fromEmpty;
    ZYNFilterListLoader::Build(fromEmpty, nullptr);
    EXPECT_EQ(fromEmpty.Size(), 33);

    ASSERT_EQ(mkdir(SettingsFile().c_str(), 0700), 0);
    ZYNFilterList fromFolder;
    ZYNFilterListLoader::Build(fromFolder, _folder.c_str());
    EXPECT_EQ(fromFolder.Size(), 33);
}

TEST_F(SettingsFolderTest, DamagedLinesAddNothingAndTheRestIsRead)
{
    std::string bytes = "\n"
                        "JUSTANAME\n"
                        "A:R\n"
                        "GIF:R:gif:DEFAULT:o:GIF files\r\n"
                        "B:W:b:DEFAULT:o:\n"
                        "\x01\xff:\x80\n";
    bytes += std::string("C:W:c:DEFAULT:o:zero") + '\0' + "after\n";
    bytes += "PCX:R:pcx:DEFAULT::last line without break";
    WriteSettings(bytes);
    ZYNFilterList list;
    ZYNFilterListLoader::Build(list, _folder.c_str());
    ASSERT_EQ(list.Size(), 36);
    ExpectParallel(list);
    ExpectRow(list, 1, {"GIF", "R", "gif", "DEFAULT", "o", "GIF files"});
    ExpectRow(list, 2, {"C", "W", "c", "DEFAULT", "o", "zero"});
    ExpectRow(list, 3, {"PCX", "R", "pcx", "DEFAULT", " ", "last line without break"});
    ExpectRow(list, 4, {"BMP", "R", "bmp", "DEFAULT", "", "Windows Bitmap"});
}

struct LineCase
{
    const char *line;
    bool taken;
    Row row;
};

TEST(FilterLineTest, FieldsAreCutAtColons)
{
    const LineCase cases[] = {
        {"", false, {}},
        {"JPEG", false, {}},
        {"JPEG:W", false, {}}, // the other four fields are missing
        {":W:jpg:DEFAULT:o:c", false, {}},
        {"JPEG::jpg:DEFAULT:o:c", true, {"JPEG", " ", "jpg", "DEFAULT", "o", "c"}},
        {"A:R:a:DEFAULT:o:c", true, {"A", "R", "a", "DEFAULT", "o", "c"}},
        {"A:R:a:DEFAULT::c", true, {"A", "R", "a", "DEFAULT", " ", "c"}},
        {"A:R::DEFAULT::c", true, {"A", "R", " ", "DEFAULT", " ", "c"}},
        {"A:R:a:DEFAULT:::c", false, {}}, // ":::" becomes ": ::", two colons still together
        {"A:R:a:DEFAULT:o:", false, {}},  // empty comment
        {"A:R:a:DEFAULT:o:c:more", true, {"A", "R", "a", "DEFAULT", "o", "c"}},
        {" A : R :a:DEFAULT:o: c ", true, {" A ", " R ", "a", "DEFAULT", "o", " c "}},
        {"# comment:R:a:DEFAULT:o:c", true, {"# comment", "R", "a", "DEFAULT", "o", "c"}},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.line);
        ZYNFilterList list;
        EXPECT_EQ(ZYNFilterListLoader::AppendSettingsLine(list, ZYNString(c.line)), c.taken);
        ASSERT_EQ(list.Size(), c.taken ? 1 : 0);
        ExpectParallel(list);
        if (c.taken) ExpectRow(list, 1, c.row);
    }
}

// The line buffer holds 259 bytes and the terminating zero: a line of 258
// characters and its break fits, one of 259 does not and ends the reading.
TEST(FilterLineTest, TheFirstLineTooLongEndsTheReading)
{
    const std::string head = "L:R:l:DEFAULT:o:";
    const std::string fits = head + std::string(258 - head.size(), 'x');
    const std::string tooLong = head + std::string(259 - head.size(), 'x');
    const std::string next = "N:R:n:DEFAULT:o:next\n";

    ZYNFilterList a;
    EXPECT_EQ(ParseText(a, fits + "\n" + next), 2);
    EXPECT_EQ(a.comments[1].GetLengthInByte(), 258 - static_cast<int>(head.size()));

    ZYNFilterList b;
    EXPECT_EQ(ParseText(b, "A:R:a:DEFAULT:o:c\n" + tooLong + "\n" + next), 1);
    EXPECT_EQ(b.formats[1].Std(), "A");

    // A Windows line break counts as one character.
    ZYNFilterList c;
    EXPECT_EQ(ParseText(c, fits + "\r\n" + next), 2);
    // A last line without break may use the byte of the break.
    ZYNFilterList d;
    EXPECT_EQ(ParseText(d, next + tooLong), 2);
    ZYNFilterList e;
    EXPECT_EQ(ParseText(e, next + tooLong + "x"), 1);
}

TEST(FilterLineTest, ReadingStopsAtOneMegabyte)
{
    // Rows of exactly 64 bytes: 16384 of them fill the first megabyte.
    std::string row = "R:R:r:DEFAULT:o:";
    row += std::string(63 - row.size(), 'c') + "\n";
    ASSERT_EQ(row.size(), 64u);
    std::string text;
    for (int i = 0; i < 16384 + 100; ++i) text += row;
    ZYNFilterList list;
    EXPECT_EQ(ParseText(list, text), 16384);
    ExpectParallel(list);
}

TEST(FilterLineTest, BinaryJunkKeepsTheColumnsParallel)
{
    std::string junk;
    unsigned int state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1103515245u + 12345u;
        const unsigned int pick = (state >> 16) & 0xff;
        // Plenty of colons and breaks so that some lines become rows.
        junk.push_back(pick < 40 ? ':' : pick < 50 ? '\n' : static_cast<char>(pick));
    }
    ZYNFilterList list;
    const int rows = ParseText(list, junk);
    EXPECT_EQ(list.Size(), rows);
    ExpectParallel(list);
    EXPECT_EQ(ZYNFilterListLoader::AppendSettingsRows(list, nullptr, 10), 0);
}
} // namespace
