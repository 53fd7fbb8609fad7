// ZYNFileView: a file truncated or rewritten under a view never raises a
// signal; the view reads zeros where the file vanished and says it is no
// longer intact.  With another SIGBUS handler in place the file is read
// into memory instead, and a bus error outside any view still ends the
// process.
#include "ZYNAtomicFile.h"
#include "ZYNFileView.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr size_t kFileBytes = 3 * 1024 * 1024 + 123;

class FileViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/zyn_view_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        _dir = dir;
        _path = _dir + "/data.bin";
        _bytes.resize(kFileBytes);
        for (size_t i = 0; i < _bytes.size(); ++i) _bytes[i] = static_cast<unsigned char>(i * 131 + 7);
        ASSERT_EQ(ZYNWriteWholeFile(_path.c_str(), _bytes.data(), _bytes.size()), 0);
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + _dir + "'").c_str()), 0); }

    // Every byte read through the view, as a reader would.
    static std::vector<unsigned char> Copy(const ZYNFileView &view)
    {
        return std::vector<unsigned char>(view.Data(), view.Data() + view.Size());
    }

    std::string _dir, _path;
    std::vector<unsigned char> _bytes;
};

TEST_F(FileViewTest, AnUntouchedFileReadsWholeAndIntact)
{
    ZYNFileView view;
    ASSERT_EQ(view.Open(_path.c_str()), 0);
    EXPECT_EQ(Copy(view), _bytes);
    EXPECT_TRUE(view.IsIntact());
}

TEST_F(FileViewTest, ATruncatedFileReadsAsZerosAndIsNotIntact)
{
    ZYNFileView view;
    ASSERT_EQ(view.Open(_path.c_str()), 0);
    ASSERT_EQ(truncate(_path.c_str(), 1000), 0);
    const std::vector<unsigned char> seen = Copy(view); // a plain mapping would die here
    EXPECT_FALSE(view.IsIntact());
    ASSERT_EQ(seen.size(), _bytes.size());
    EXPECT_TRUE(std::equal(seen.begin(), seen.begin() + 1000, _bytes.begin()));
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    EXPECT_TRUE(std::all_of(seen.begin() + page, seen.end(), [](unsigned char b) { return b == 0; }));

    // A second view of the now short file is intact again.
    ZYNFileView again;
    ASSERT_EQ(again.Open(_path.c_str()), 0);
    EXPECT_EQ(again.Size(), 1000u);
    EXPECT_TRUE(again.IsIntact());
}

TEST_F(FileViewTest, AFileRewrittenInPlaceIsNotIntact)
{
    ZYNFileView view;
    ASSERT_EQ(view.Open(_path.c_str()), 0);
    // A small file copied over the one being read: truncated, then written.
    const int fd = open(_path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "small", 5), 5);
    close(fd);
    Copy(view);
    EXPECT_FALSE(view.IsIntact());
}

TEST_F(FileViewTest, AFileReplacedByRenameKeepsTheOldBytes)
{
    ZYNFileView view;
    ASSERT_EQ(view.Open(_path.c_str()), 0);
    ASSERT_EQ(ZYNWriteWholeFile(_path.c_str(), "new", 3), 0);
    EXPECT_EQ(Copy(view), _bytes);
    EXPECT_TRUE(view.IsIntact());
}

TEST_F(FileViewTest, RefusesWhatIsNoRegularFileWithContent)
{
    ASSERT_EQ(mkfifo((_dir + "/pipe").c_str(), 0644), 0);
    ASSERT_EQ(ZYNWriteWholeFile((_dir + "/empty").c_str(), "", 0), 0);
    struct Case
    {
        std::string path;
        int error;
    };
    const Case cases[] = {{_dir, EINVAL},           {_dir + "/pipe", EINVAL}, {"/dev/zero", EINVAL},
                          {_dir + "/empty", ENODATA}, {_dir + "/missing", ENOENT}, {"", EINVAL}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ZYNFileView view;
        EXPECT_EQ(view.Open(c.path.c_str()), -1);
        EXPECT_EQ(view.Error(), c.error);
        EXPECT_EQ(view.Data(), nullptr);
        EXPECT_FALSE(view.IsIntact());
    }
}

void OtherHandler(int) {}

// The application's own SIGBUS handler, put in place after the
// foundation's, decides what a bus error does: views then read their file.
TEST_F(FileViewTest, UnderAnotherHandlerTheFileIsReadIntoMemory)
{
    {
        ZYNFileView first; // the foundation's handler is in place from the first view on
        ASSERT_EQ(first.Open(_path.c_str()), 0);
    }
    struct sigaction other, foundation;
    std::memset(&other, 0, sizeof other);
    other.sa_handler = &OtherHandler;
    sigemptyset(&other.sa_mask);
    ASSERT_EQ(sigaction(SIGBUS, &other, &foundation), 0);

    ZYNFileView view;
    ASSERT_EQ(view.Open(_path.c_str()), 0);
    ASSERT_EQ(truncate(_path.c_str(), 10), 0);
    EXPECT_EQ(Copy(view), _bytes); // the bytes were read before the file shrank
    EXPECT_FALSE(view.IsIntact());

    ASSERT_EQ(sigaction(SIGBUS, &foundation, nullptr), 0);
}

// A bus error outside every view is not swallowed: it goes to the handler
// that was in place before, and the process ends with it (killed by the
// signal, or ended by a sanitizer's handler after its report).  A process
// that carried on exits with 0.
bool EndedByTheBusError(int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; }

TEST_F(FileViewTest, ABusErrorOutsideAViewStillEndsTheProcess)
{
    {
        ZYNFileView view;
        ASSERT_EQ(view.Open(_path.c_str()), 0);
    }
    const std::string path = _path;
    EXPECT_EXIT(
        {
            const int fd = open(path.c_str(), O_RDONLY);
            void *p = mmap(nullptr, kFileBytes, PROT_READ, MAP_PRIVATE, fd, 0);
            if (truncate(path.c_str(), 0) != 0) std::_Exit(0);
            volatile unsigned char b = static_cast<const unsigned char *>(p)[kFileBytes - 1];
            (void)b;
            std::_Exit(0);
        },
        EndedByTheBusError, "");
}
} // namespace
