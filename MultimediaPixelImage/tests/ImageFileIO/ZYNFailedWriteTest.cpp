// Writes that fail never lie and never destroy, and files that change while
// they are read give clean answers.  For every writer name of WriteToFile:
// a full disk, a read-only file, a read-only folder, no such folder, a
// dangling link, a folder or a pipe as the target each give a failure with
// the error key and the system's reason, leave the folder byte for byte as
// it was and no temporary file in it; a good write replaces the file whole,
// keeps its mode and writes through a link.  A file truncated and replaced
// while another thread reads it gives no signal and only null or a correct
// picture.
//
// The road is fixed per process: ctest runs these tests once on the new
// road (with the rest of the program), once on the old road through the
// format libraries and once on the old road through the GDI+ bridge
// ("UseOldImageAPI", "ZYNGDIPlusOn_RMOff").
#include "ImageFileIO/FileIOTestSupport.h"
#include "ZYNFileFailureTestSupport.h"
#include "ZYNFormatPlugins.h"
#include "ZYNStatCleaner.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace fileio;
using filefailure::FolderState;

namespace
{
enum class Road { kNew, kLibraries, kGDIPlus };

Road ThisRoad()
{
    if (UseNewImageAPI()) return Road::kNew;
    return ZYNGDIPlus_RM_Activation() == ZYNGDIPlusOn_RMOff ? Road::kGDIPlus : Road::kLibraries;
}

const char *RoadName(Road road)
{
    return road == Road::kNew ? "new road" : road == Road::kLibraries ? "old road, format libraries" : "old road, GDI+";
}

// Every writer name of the built-in rows, and whether it writes a file on
// each road (no engine writes IFF or IOCA; the format library has no IOCA
// writer; the GDI+ bridge writes BMP, JPEG, PNG and TIFF, the library's own
// codec HDR).
struct Writer
{
    const char *name;
    bool onNewRoad, throughLibraries, throughGDIPlus;
    // MagickWand's CALS coder stages the picture in a temporary file of its
    // own: the simulated full disk (a file size limit for the whole process)
    // stops that file before ours is opened, so that write fails without a
    // file-system reason of ours.  A real full disk at the target stops our
    // file, with its reason.
    bool stagedByMagickWand = false;
};

const Writer kWriters[] = {
    {"BMP", true, true, true},        {"HDR", true, true, true},        {"CALS", true, true, false, true},
    {"GIF", true, true, true},        {"IFF", true, true, false},       {"IOCA", false, false, false},
    {"JPEG_FAIR", true, true, true},
    {"JPEG", true, true, true},       {"JPEG_HIGH", true, true, true},  {"PCX", true, true, false},
    {"PICT", true, true, false},      {"PNG", true, true, true},        {"PSD", true, true, false},
    {"RAST", true, true, false},      {"RGB", true, true, false},       {"TGA", true, true, false},
    {"TIFF", true, true, true},       {"TIFFTCPB", true, true, true},   {"TIFFINDEX", true, true, true},
    {"TIFFPB", true, true, true},     {"TIFFGREY", true, true, true},   {"TIFFBWPB", true, true, true},
    {"TIFFG4", true, true, true},     {"XPM", true, true, false},       {"XWD", true, true, false},
};

bool WritesHere(const Writer &writer)
{
    switch (ThisRoad()) {
    case Road::kNew: return writer.onNewRoad;
    case Road::kLibraries: return writer.throughLibraries;
    case Road::kGDIPlus: return writer.throughGDIPlus;
    }
    return false;
}

std::string FileName(const Writer &writer)
{
    std::string name = std::string("picture.") + writer.name;
    for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Noise compresses badly: every writer's file of it is well above kLimit.
ZYNImagePtr Noise(int width, int height, uint32_t seed)
{
    ZYNImagePtr image(new ZYNPixelImage(width, height, RGB));
    unsigned char *p = image->GetPixelsToModify();
    for (int i = 0; i < width * height * 3; ++i) {
        seed = seed * 1103515245u + 12345u;
        p[i] = static_cast<unsigned char>(seed >> 16);
    }
    return image;
}

// The "disk" of the full-disk rows holds this many bytes per file.
constexpr size_t kLimit = 256;
const std::string kOldBytes = "the file that was here before: a failed write must leave it as it was\n";

// A folder of its own per row, that the unprivileged runs may enter.
class Folder
{
public:
    Folder()
    {
        char pattern[] = "/tmp/zyn-failedwrite-XXXXXX";
        if (mkdtemp(pattern)) _path = pattern;
        if (filefailure::IsRoot()) GiveAway(_path);
        chmod(_path.c_str(), 0755);
    }
    ~Folder()
    {
        if (!_path.empty())
            EXPECT_EQ(std::system(("chmod -R u+w '" + _path + "' && rm -rf '" + _path + "'").c_str()), 0);
    }
    const std::string &Path() const { return _path; }
    std::string File(const std::string &name) const { return _path + "/" + name; }
    // A file the unprivileged runs own, as a user's own file would be.
    static void Put(const std::string &path, mode_t mode)
    {
        WriteAll(path, kOldBytes);
        if (filefailure::IsRoot()) GiveAway(path);
        chmod(path.c_str(), mode);
    }
    static void GiveAway(const std::string &path)
    {
        if (chown(path.c_str(), filefailure::kNobody, filefailure::kNobody) != 0) ADD_FAILURE() << path;
    }

private:
    std::string _path;
};

// One way for a write to fail: it prepares the folder and names the target.
struct FailureCase
{
    const char *what;
    const char *reason;  // the system's reason in the message; null when none is due
    bool unprivileged;   // run without root's privileges (permission bits)
    bool sizeLimit;      // run with the file size limit
    std::function<std::string(const Folder &, const std::string &name)> prepare;
};

const char *const kFullDiskReason = "File too large";

const FailureCase kFailures[] = {
    {"full disk", kFullDiskReason, false, true,
     [](const Folder &f, const std::string &name) {
         Folder::Put(f.File(name), 0640);
         return f.File(name);
     }},
    {"read-only file", "Permission denied", true, false,
     [](const Folder &f, const std::string &name) {
         Folder::Put(f.File(name), 0444);
         return f.File(name);
     }},
    {"read-only folder", "Permission denied", true, false,
     [](const Folder &f, const std::string &name) {
         Folder::Put(f.File(name), 0644);
         chmod(f.Path().c_str(), 0555);
         return f.File(name);
     }},
    {"no such folder", "No such file or directory", false, false,
     [](const Folder &f, const std::string &name) { return f.File("missing/" + name); }},
    {"dangling link", "No such file or directory", false, false,
     [](const Folder &f, const std::string &name) {
         if (symlink(("nowhere-" + name).c_str(), f.File(name).c_str()) != 0) ADD_FAILURE() << "symlink";
         return f.File(name);
     }},
    // Refused by the front end before a writer is asked.
    {"a folder", nullptr, false, false,
     [](const Folder &f, const std::string &name) {
         mkdir(f.File(name).c_str(), 0755);
         return f.File(name);
     }},
    {"a pipe", nullptr, false, false,
     [](const Folder &f, const std::string &name) {
         mkfifo(f.File(name).c_str(), 0644);
         return f.File(name);
     }},
};

// 1: the write failed; 2: its message names the reason (or none was due);
// 4: the message is not that of a file that could not be created, on the
// full disk, where the file was created and could not be written.
int FailedWithReason(const ZYNPixelImage *image, const Writer &writer, const std::string &path, const char *reason)
{
    const int result = image->WriteToFile(ZYNString(writer.name), ZYNString(path.c_str()));
    const std::string message = TakeLastError();
    const bool due = reason && WritesHere(writer) &&
                     !(writer.stagedByMagickWand && ThisRoad() != Road::kGDIPlus && reason == kFullDiskReason);
    const bool named = !due || message.find(std::string("(") + reason + ")") != std::string::npos;
    const bool rightStep = !due || reason != kFullDiskReason || message.rfind(CatalogMessage("FileCreate"), 0) != 0;
    return (result != 0 ? 1 : 0) | (named ? 2 : 0) | (rightStep ? 4 : 0);
}

class FailedWrite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZYNStatCleaner::InitStatClean(nullptr);
        TakeLastError();
        // Every library and engine is loaded before a row forks a child.
        static const bool warmedUp = [this] {
            const Folder folder;
            for (const Writer &w : kWriters) _image->WriteToFile(ZYNString(w.name), ZYNString(folder.File(FileName(w)).c_str()));
            return true;
        }();
        (void)warmedUp;
        TakeLastError();
    }
    ZYNImagePtr _image = Noise(64, 48, 7);
};

TEST_F(FailedWrite, EachWriterWritesWhereItShould)
{
    SCOPED_TRACE(RoadName(ThisRoad()));
    for (const Writer &writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const Folder folder;
        const std::string path = folder.File(FileName(writer));
        const int result = _image->WriteToFile(ZYNString(writer.name), ZYNString(path.c_str()));
        TakeLastError();
        EXPECT_EQ(result == 0, WritesHere(writer)) << result;
        if (!WritesHere(writer)) {
            EXPECT_TRUE(FolderState(folder.Path()).empty());
            continue;
        }
        // Larger than the full disk of the rows below, so that they fail.
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_GT(static_cast<size_t>(st.st_size), kLimit);
    }
}

TEST_F(FailedWrite, AGoodWriteReplacesTheFileWholeKeepingItsModeAndLink)
{
    SCOPED_TRACE(RoadName(ThisRoad()));
    for (const Writer &writer : kWriters) {
        if (!WritesHere(writer)) continue;
        SCOPED_TRACE(writer.name);
        const Folder folder;
        const std::string name = FileName(writer);
        Folder::Put(folder.File(name), 0640);
        ASSERT_EQ(mkdir(folder.File("real").c_str(), 0755), 0);
        Folder::Put(folder.File("real/" + name), 0600);
        ASSERT_EQ(symlink(("real/" + name).c_str(), folder.File("link").c_str()), 0);

        ASSERT_EQ(_image->WriteToFile(ZYNString(writer.name), ZYNString(folder.File(name).c_str())), 0);
        ASSERT_EQ(_image->WriteToFile(ZYNString(writer.name), ZYNString(folder.File("link").c_str())), 0);
        const auto state = FolderState(folder.Path());
        EXPECT_EQ(state.size(), 3u); // the file, the link and its folder: nothing temporary
        EXPECT_EQ(state.at("link"), "-> real/" + name);
        const std::string written = ReadAll(folder.File(name));
        EXPECT_NE(written, kOldBytes);
        EXPECT_EQ(ReadAll(folder.File("real/" + name)), written);
        EXPECT_EQ(FolderState(folder.File("real")).size(), 1u);
        struct stat st;
        ASSERT_EQ(stat(folder.File(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        ASSERT_EQ(stat(folder.File("real/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

TEST_F(FailedWrite, EveryFailureIsAnsweredAndLeavesTheFolderAsItWas)
{
    SCOPED_TRACE(RoadName(ThisRoad()));
    for (const FailureCase &failure : kFailures) {
        SCOPED_TRACE(failure.what);
        for (const Writer &writer : kWriters) {
            SCOPED_TRACE(writer.name);
            const Folder folder;
            const std::string path = failure.prepare(folder, FileName(writer));
            const auto before = FolderState(folder.Path());
            int answer = 0;
            if (failure.unprivileged) {
                answer = filefailure::RunUnprivileged(
                    [&] { return FailedWithReason(_image.get(), writer, path, failure.reason); });
            } else if (failure.sizeLimit) {
                const filefailure::FileSizeLimit limit(kLimit);
                ASSERT_TRUE(limit.IsSet());
                answer = FailedWithReason(_image.get(), writer, path, failure.reason);
            } else {
                answer = FailedWithReason(_image.get(), writer, path, failure.reason);
            }
            EXPECT_EQ(answer & 1, 1) << "the write was answered as done";
            EXPECT_EQ(answer & 2, 2) << "the message does not give the reason";
            EXPECT_EQ(answer & 4, 4) << "a file that could not be written is said not to be created";
            EXPECT_EQ(answer & ~7, 0) << "the unprivileged run ended with " << answer;
            EXPECT_EQ(FolderState(folder.Path()), before);
        }
    }
}

// -- A file that changes while it is read ------------------------------------------

struct Picture
{
    int width = 0, height = 0;
    ZYNPixelImageFormat format = BADFORMAT;
    std::vector<unsigned char> pixels;
    bool operator==(const Picture &o) const
    {
        return width == o.width && height == o.height && format == o.format && pixels == o.pixels;
    }
};

Picture PictureOf(const ZYNPixelImage &image)
{
    Picture p;
    image.GetSize(p.width, p.height);
    p.format = LayoutOf(&image);
    const unsigned char *bytes = const_cast<ZYNPixelImage &>(image).GetPixelsToRead();
    if (bytes) p.pixels.assign(bytes, bytes + size_t(p.width) * p.height * image.GetBytesPerPixel());
    return p;
}

bool ReadPicture(const std::string &path, Picture &picture)
{
    ZYNImagePtr image(ZYNPixelImage::CreateFromFile(ZYNString(path.c_str()), READ_WRITE, 0));
    if (!image) return false;
    picture = PictureOf(*image);
    return true;
}

void Overwrite(const std::string &path, const std::string &bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

class ChangingFile : public ::testing::TestWithParam<const char *>
{
};

// The file is truncated, a small file is copied over it and the original is
// put back (by rename), a hundred times, while another thread reads it.
TEST_P(ChangingFile, ReadsGiveNullOrACorrectPictureAndNeverASignal)
{
    SCOPED_TRACE(RoadName(ThisRoad()));
    const std::string format = GetParam();
    const std::string extension = format == "TIFF" ? ".tif" : format == "PNG" ? ".png" : ".bmp";
    ScratchFolder folder;
    const std::string path = folder.File("changing" + extension);
    const std::string smallPath = folder.File("small" + extension);
    ZYNImagePtr large = Noise(1600, 1200, 11);
    ZYNImagePtr small = Noise(40, 30, 12);
    ASSERT_EQ(large->WriteToFile(ZYNString(format.c_str()), ZYNString(path.c_str())), 0);
    ASSERT_EQ(small->WriteToFile(ZYNString(format.c_str()), ZYNString(smallPath.c_str())), 0);
    const std::string largeBytes = ReadAll(path), smallBytes = ReadAll(smallPath);
    Picture largePicture, smallPicture;
    ASSERT_TRUE(ReadPicture(path, largePicture));
    ASSERT_TRUE(ReadPicture(smallPath, smallPicture));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, nulls{0}, wrong{0};
    std::thread reader([&] {
        while (!done.load()) {
            Picture picture;
            if (!ReadPicture(path, picture))
                ++nulls;
            else if (!(picture == largePicture) && !(picture == smallPicture))
                ++wrong;
            ++reads;
        }
    });
    const std::string spare = folder.File("spare" + extension);
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(largeBytes.size() / 2)), 0);
        std::this_thread::yield();
        Overwrite(path, smallBytes);
        std::this_thread::yield();
        WriteAll(spare, largeBytes);
        ASSERT_EQ(rename(spare.c_str(), path.c_str()), 0);
        std::this_thread::yield();
    }
    done = true;
    reader.join();
    ZYNPixelImage::GetLastError();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(wrong.load(), 0) << reads.load() << " reads, " << nulls.load() << " failed";
    std::printf("%d reads, %d failed cleanly\n", reads.load(), nulls.load());
}

INSTANTIATE_TEST_SUITE_P(Formats, ChangingFile, ::testing::Values("BMP", "PNG", "TIFF"));
} // namespace
