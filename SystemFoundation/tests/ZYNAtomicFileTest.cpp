// ZYNAtomicFile: a target replaced whole or left byte for byte, its mode
// kept, symbolic links written through, refused targets and the system's
// reason of every failure; nothing temporary left behind.
#include "ZYNAtomicFile.h"
#include "ZYNFileFailureTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using filefailure::FolderState;

namespace
{
class AtomicFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/zyn_atomic_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        _dir = dir;
    }
    void TearDown() override
    {
        ASSERT_EQ(std::system(("chmod -R u+w '" + _dir + "' && rm -rf '" + _dir + "'").c_str()), 0);
    }
    std::string In(const char *name) const { return _dir + "/" + name; }
    static void Put(const std::string &path, const std::string &bytes, mode_t mode = 0644)
    {
        ASSERT_EQ(ZYNWriteWholeFile(path.c_str(), bytes.data(), bytes.size()), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    static mode_t ModeOf(const std::string &path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    static int Write(const std::string &path, const std::string &bytes)
    {
        ZYNClearFileFailure();
        return ZYNWriteWholeFile(path.c_str(), bytes.data(), bytes.size());
    }

    std::string _dir;
};

TEST_F(AtomicFileTest, ReplacesTheWholeFileAndKeepsItsMode)
{
    const std::string path = In("a.bin");
    Put(path, std::string(5000, 'o'), 0640);
    ASSERT_EQ(Write(path, "new"), 0);
    EXPECT_EQ(FolderState(_dir), (std::map<std::string, std::string>{{"a.bin", "new mode 416"}}));
    EXPECT_EQ(ModeOf(path), 0640u);

    // A new file gets the mode a plain create gives it.
    const mode_t mask = umask(022);
    umask(mask);
    ASSERT_EQ(Write(In("b.bin"), "b"), 0);
    EXPECT_EQ(ModeOf(In("b.bin")), 0666u & ~mask);
}

TEST_F(AtomicFileTest, NothingIsReplacedUntilCommit)
{
    const std::string path = In("a.bin");
    Put(path, "old");
    {
        ZYNAtomicFile file;
        ASSERT_EQ(file.Open(path.c_str()), 0);
        ASSERT_EQ(file.Write("new bytes", 9), 0);
        EXPECT_EQ(FolderState(_dir).at("a.bin"), "old mode 420"); // a reader still sees the old file
        EXPECT_EQ(FolderState(_dir).size(), 2u);                  // and the temporary file beside it
        // Destroyed without Commit: abandoned.
    }
    EXPECT_EQ(FolderState(_dir), (std::map<std::string, std::string>{{"a.bin", "old mode 420"}}));
}

TEST_F(AtomicFileTest, AFullDiskLeavesTheOldFileAndTellsWhy)
{
    const std::string path = In("a.bin");
    Put(path, std::string(100, 'o'));
    const auto before = FolderState(_dir);
    {
        const filefailure::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.IsSet());
        EXPECT_EQ(Write(path, std::string(10000, 'n')), -1);
    }
    EXPECT_EQ(FolderState(_dir), before);
    const ZYNFileFailure failure = ZYNGetFileFailure();
    EXPECT_EQ(failure.error, EFBIG);
    EXPECT_EQ(failure.stage, ZYN_FILE_FAILURE_WRITE);
    EXPECT_STREQ(ZYNFileFailureReason(failure), "File too large");
}

TEST_F(AtomicFileTest, RefusedTargetsAreNotTouched)
{
    Put(In("file"), "old");
    ASSERT_EQ(mkdir(In("folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(In("pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("nowhere", In("dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop", In("loop").c_str()), 0);
    const auto before = FolderState(_dir);
    struct Case
    {
        std::string path;
        int error;
        bool notRegular;
    };
    const Case cases[] = {
        {In("folder"), EISDIR, true},
        {In("pipe"), EINVAL, true},
        {"/dev/null", EINVAL, true},
        {In("dangling"), ENOENT, false}, // never followed to create "nowhere"
        {In("loop"), ELOOP, false},
        {In("no/such/folder"), ENOENT, false},
        {In("file/below-a-file"), ENOTDIR, false},
        {"", EINVAL, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Write(c.path, "new"), -1);
        const ZYNFileFailure failure = ZYNGetFileFailure();
        EXPECT_EQ(failure.error, c.error);
        EXPECT_EQ(failure.stage, ZYN_FILE_FAILURE_CREATE);
        EXPECT_EQ(failure.notRegularFile, c.notRegular);
    }
    EXPECT_EQ(FolderState(_dir), before);
    EXPECT_STREQ(ZYNFileFailureReason(ZYNFileFailure{EINVAL, ZYN_FILE_FAILURE_CREATE, true}), "not a regular file");
    EXPECT_STREQ(ZYNFileFailureReason(ZYNFileFailure{0, ZYN_FILE_FAILURE_NONE, false}), "");
}

TEST_F(AtomicFileTest, ALinkIsWrittenThroughToTheFileItNames)
{
    ASSERT_EQ(mkdir(In("real").c_str(), 0755), 0);
    const std::string real = In("real/picture.bin");
    Put(real, "old", 0600);
    ASSERT_EQ(symlink("real/picture.bin", In("link").c_str()), 0);
    ASSERT_EQ(Write(In("link"), "new"), 0);
    EXPECT_EQ(FolderState(_dir).at("link"), "-> real/picture.bin");
    EXPECT_EQ(FolderState(In("real")), (std::map<std::string, std::string>{{"picture.bin", "new mode 384"}}));
}

// Permission bits do not stop root: the rows run as nobody when the tests
// run as root.
TEST_F(AtomicFileTest, AReadOnlyFileOrFolderIsRefused)
{
    if (filefailure::IsRoot()) {
        ASSERT_EQ(chown(_dir.c_str(), filefailure::kNobody, filefailure::kNobody), 0);
        ASSERT_EQ(chmod(_dir.c_str(), 0755), 0);
    }
    const std::string path = In("locked.bin");
    Put(path, "old", 0444);
    ASSERT_EQ(mkdir(In("sealed").c_str(), 0755), 0);
    const std::string inSealed = In("sealed/open.bin");
    Put(inSealed, "old", 0644);
    if (filefailure::IsRoot()) {
        ASSERT_EQ(chown(path.c_str(), filefailure::kNobody, filefailure::kNobody), 0);
        ASSERT_EQ(chown(In("sealed").c_str(), filefailure::kNobody, filefailure::kNobody), 0);
        ASSERT_EQ(chown(inSealed.c_str(), filefailure::kNobody, filefailure::kNobody), 0);
    }
    ASSERT_EQ(chmod(In("sealed").c_str(), 0555), 0);
    const auto before = FolderState(_dir);
    const auto beforeSealed = FolderState(In("sealed"));
    for (const std::string &target : {path, inSealed}) {
        SCOPED_TRACE(target);
        // The answer: 1 for the refusal with EACCES at creation.
        const int answer = filefailure::RunUnprivileged([&] {
            if (Write(target, "new") != -1) return 10;
            const ZYNFileFailure failure = ZYNGetFileFailure();
            return failure.error == EACCES && failure.stage == ZYN_FILE_FAILURE_CREATE ? 1 : 11;
        });
        EXPECT_EQ(answer, 1);
    }
    EXPECT_EQ(FolderState(_dir), before);
    EXPECT_EQ(FolderState(In("sealed")), beforeSealed);
}

TEST_F(AtomicFileTest, ACopyReplacesTheTargetWhole)
{
    Put(In("source"), std::string(200000, 's'));
    Put(In("target"), "old", 0600);
    ASSERT_EQ(ZYNReplaceFileWithCopy(In("target").c_str(), In("source").c_str()), 0);
    EXPECT_EQ(FolderState(_dir).at("target"), std::string(200000, 's') + " mode 384");
    // A source that cannot be read replaces nothing.
    EXPECT_EQ(ZYNReplaceFileWithCopy(In("target").c_str(), In("missing").c_str()), -1);
    EXPECT_EQ(ZYNGetFileFailure().error, ENOENT);
    EXPECT_EQ(FolderState(_dir).size(), 2u);
}
} // namespace
