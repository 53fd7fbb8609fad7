// The last-error holder: each error handed out once, the latest error wins,
// result codes turned into keys, the record's life (made on first use,
// destroyed by the exit function, kept across the library's unload), and the
// error catalogue found from the build tree with a message for every key.
#include "ZYNStatCleaner.h"

#include "PixelImageModel/PixelImageTestSupport.h"
#include "PixelImageModel/ZYNErrorKeys.h"
#include "PixelImageModel/ZYNErrorReportingLoad.h"
#include "PixelImageModel/ZYNPixelFormat.h"
#include "ZYNDecodeBudget.h"
#include "ZYNEnvironment.h"
#include "ZYNMMResultCodes.h"
#include "ZYNMsgCatalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Sets or removes an environment variable for the life of the object.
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

// The catalogue as the application's message files define it, read on its own.
const ZYNMsgCatalog &Catalog()
{
    static ZYNMsgCatalog catalog = [] {
        ZYNMsgCatalog c;
        c.LoadMsgCatalog(ZYNPixelFormat::kCatalogName, nullptr, 0);
        return c;
    }();
    return catalog;
}

std::string MessageOf(const char *key) { return Catalog().GetCatalogMsg(key, 0).BuildMessage(0).ConvertToChar(); }

std::string Text(const ZYNUnicodeString *s) { return s ? s->ConvertToChar() : std::string("<null>"); }

// Every test starts from a new record, made without a settings folder, as a
// process that has not reported anything yet.
class StatCleanerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZYNStatCleanerExit();
        ZYNStatCleaner::InitStatClean(nullptr);
        ASSERT_NE(ZYNStatCleaner::GetRecord(), nullptr);
    }
    void TearDown() override { ZYNStatCleanerExit(); }

    ScopedEnv _noSettings{"ZYNUserSettingPath", nullptr};
};

TEST_F(StatCleanerTest, BeforeAnyErrorTheMessageIsEmptyNotNull)
{
    const ZYNUnicodeString *message = ZYNStatCleaner::GetLastError();
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->IsEmpty());
}

TEST_F(StatCleanerTest, EachErrorIsFetchedOnce)
{
    ZYNStatCleaner::SetError(ZYNErrorKey::ReadOnly);
    EXPECT_EQ(Text(ZYNStatCleaner::GetLastError()), MessageOf("ReadOnly"));
    const ZYNUnicodeString *second = ZYNStatCleaner::GetLastError();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->IsEmpty());
}

TEST_F(StatCleanerTest, TheLatestErrorReplacesAnEarlierOne)
{
    ZYNStatCleaner::SetError("ReadOnly");
    ZYNStatCleaner::SetError("Format");
    EXPECT_EQ(Text(ZYNStatCleaner::GetLastError()), MessageOf("Format"));
    EXPECT_EQ(Text(ZYNStatCleaner::GetLastError()), "");
}

// The last error is each thread's own: an error another thread raises in
// between neither replaces nor joins it, and a thread that raised nothing
// fetches an empty message.
TEST_F(StatCleanerTest, EachThreadFetchesItsOwnError)
{
    std::promise<void> firstRaised, secondRaised;
    std::string first, second, quiet;
    std::thread a([&] {
        ZYNStatCleaner::SetError("ReadOnly");
        firstRaised.set_value();
        secondRaised.get_future().wait();
        first = Text(ZYNStatCleaner::GetLastError());
    });
    std::thread b([&] {
        firstRaised.get_future().wait();
        ZYNStatCleaner::SetError("Format");
        secondRaised.set_value();
        second = Text(ZYNStatCleaner::GetLastError());
    });
    a.join();
    b.join();
    std::thread c([&] { quiet = Text(ZYNStatCleaner::GetLastError()); });
    c.join();
    EXPECT_EQ(first, MessageOf("ReadOnly"));
    EXPECT_EQ(second, MessageOf("Format"));
    EXPECT_EQ(quiet, "");
    // Nor has this thread anything to fetch.
    EXPECT_EQ(Text(ZYNStatCleaner::GetLastError()), "");
}

// Threads that use the holder first, all at once, find one record.
TEST(StatCleanerFirstUse, ThreadsMeetingAtTheFirstUseFindOneRecord)
{
    ScopedEnv noSettings("ZYNUserSettingPath", nullptr);
    ZYNStatCleanerExit();
    constexpr int kThreads = 8;
    std::atomic<int> waiting{kThreads};
    std::vector<ZYNPixelFormat *> records(kThreads, nullptr);
    std::vector<std::string> messages(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            ZYNStatCleaner::InitStatClean(nullptr);
            records[t] = ZYNStatCleaner::GetRecord();
            ZYNStatCleaner::SetError(t % 2 ? "Memory" : "ReadOnly");
            messages[t] = Text(ZYNStatCleaner::GetLastError());
        });
    for (std::thread &thread : threads) thread.join();
    ASSERT_NE(records[0], nullptr);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(records[t], records[0]);
        EXPECT_EQ(messages[t], MessageOf(t % 2 ? "Memory" : "ReadOnly"));
    }
    EXPECT_EQ(ZYNStatCleaner::GetFormatCount(), 33);
}

TEST_F(StatCleanerTest, TheHolderInstanceWorksOnTheSameRecord)
{
    ZYNStatCleanerInstance.SetError("BadRotated");
    EXPECT_EQ(Text(ZYNStatCleanerInstance.GetLastError()), MessageOf("BadRotated"));
}

TEST_F(StatCleanerTest, AKeyTheCatalogueLacksGivesTheFoundationsText)
{
    ZYNStatCleaner::SetError("NoSuchKey");
    EXPECT_EQ(Text(ZYNStatCleaner::GetLastError()), "ZYNPixelImageErrorCatalog.NoSuchKey");
}

TEST_F(StatCleanerTest, ResultCodesBecomeTheirKeys)
{
    struct Case
    {
        HRESULT code;
        const char *key;
    };
    const Case cases[] = {
        {ZYNMM_E_FILEOPEN, "FileOpen"},
        {ZYNMM_E_READERROR, "ReadError"},
        {ZYNMM_E_FILECREATE, "FileCreate"},
        {ZYNMM_E_FILEWRITE, "FileWrite"},
        {ZYNMM_E_FORMATNOSUPPORT, "FormatNoSupport"},
        {ZYNMM_E_INVALIDFILE, "InvalidFile"},
        {ZYNMM_E_COMPNOTSUPPORT, "CompNotSupport"},
        {ZYNMM_E_NOLIB, "NoLib"},
        {E_OUTOFMEMORY, "MemoryAllocFail"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        ZYNStatCleaner::ReportResult(c.code);
        EXPECT_EQ(Text(ZYNStatCleaner::GetLastError()), MessageOf(c.key));
    }
}

TEST_F(StatCleanerTest, OtherResultCodesLeaveTheLastErrorAlone)
{
    const HRESULT others[] = {E_FAIL, E_INVALIDARG, S_OK, S_FALSE, ZYNMM_E_EXIF_BADTYPE};
    for (HRESULT code : others) {
        SCOPED_TRACE(code);
        ZYNStatCleaner::SetError("ReadOnly");
        ZYNStatCleaner::ReportResult(code);
        EXPECT_EQ(Text(ZYNStatCleaner::GetLastError()), MessageOf("ReadOnly"));
        ZYNStatCleaner::ReportResult(code);
        EXPECT_EQ(Text(ZYNStatCleaner::GetLastError()), "");
    }
}

TEST_F(StatCleanerTest, WithoutRecordNothingIsStoredAndNothingFails)
{
    ZYNStatCleanerExit();
    ASSERT_EQ(ZYNStatCleaner::GetRecord(), nullptr);
    ZYNStatCleaner::SetError("ReadOnly");
    ZYNStatCleaner::ReportResult(E_OUTOFMEMORY);
    EXPECT_EQ(ZYNStatCleaner::GetLastError(), nullptr);
    EXPECT_EQ(ZYNStatCleaner::GetFormatCount(), 0);

    // The next first use makes a new record, without the error raised while
    // there was none.
    ZYNStatCleaner::InitStatClean(nullptr);
    EXPECT_EQ(Text(ZYNStatCleaner::GetLastError()), "");
}

TEST_F(StatCleanerTest, TheExitFunctionDropsThePendingError)
{
    ZYNStatCleaner::SetError("ReadOnly");
    EXPECT_EQ(ZYNStatCleanerExit(), 0);
    EXPECT_EQ(ZYNStatCleanerExit(), 0); // a second run finds nothing to do
    ZYNStatCleaner::InitStatClean(nullptr);
    EXPECT_EQ(Text(ZYNStatCleaner::GetLastError()), "");
}

TEST_F(StatCleanerTest, InitStatCleanKeepsAnExistingRecord)
{
    ZYNPixelFormat *record = ZYNStatCleaner::GetRecord();
    ZYNStatCleaner::SetError("Memory");
    ZYNStatCleaner::InitStatClean(nullptr);
    EXPECT_EQ(ZYNStatCleaner::GetRecord(), record);
    EXPECT_EQ(Text(ZYNStatCleaner::GetLastError()), MessageOf("Memory"));
}

TEST_F(StatCleanerTest, TheFilterListHoldsTheBuiltInRowsWithoutSettings)
{
    EXPECT_EQ(ZYNStatCleaner::GetFormatCount(), 33);
}

TEST_F(StatCleanerTest, TheSettingsFolderGivenToInitStatCleanIsRead)
{
    const ScratchSettingsFolder settings("GIF:W:gif:DEFAULT::Graphics Interchange\n");
    ASSERT_FALSE(settings.Path().empty());

    ZYNStatCleanerExit();
    ZYNStatCleaner::InitStatClean(settings.Path().c_str());
    EXPECT_EQ(ZYNStatCleaner::GetFormatCount(), 34);
}

// After the library's unload code forgot the record, a late use takes the
// same record up again: the message handed out before stays valid.
TEST_F(StatCleanerTest, ALateUseAfterUnloadFindsTheSameRecord)
{
    ZYNPixelFormat *record = ZYNStatCleaner::GetRecord();
    ZYNStatCleaner::SetError("FileOpen");
    const ZYNUnicodeString *handedOut = ZYNStatCleaner::GetLastError();

    ZYNErrorReportingLibraryUnload();
    EXPECT_EQ(ZYNStatCleaner::GetRecord(), nullptr);
    ZYNStatCleaner::InitStatClean(nullptr);
    EXPECT_EQ(ZYNStatCleaner::GetRecord(), record);
    EXPECT_EQ(Text(handedOut), MessageOf("FileOpen"));
    ZYNErrorReportingLibraryLoad();
}

TEST(ErrorCatalogTest, IsFoundInTheBuildTreeWithoutEnvironment)
{
    ScopedEnv noPath("ZYN_RESOURCE_PATH", nullptr);
    ZYNMsgCatalog catalog;
    ASSERT_EQ(catalog.LoadMsgCatalog("ZYNPixelImageErrorCatalog", nullptr, 0), S_OK);
    const std::string expectedFolder = std::string(ZYN_BINARY_DIR) + "/share/MultimediaPixelImage/resources/";
    char resolved[4096];
    ASSERT_NE(realpath(expectedFolder.c_str(), resolved), nullptr);
    EXPECT_EQ(catalog.Path().rfind(resolved, 0), 0u) << catalog.Path();
}

TEST(ErrorCatalogTest, HasARealMessageForEveryKeyAndNoOtherEntry)
{
    ScopedEnv noPath("ZYN_RESOURCE_PATH", nullptr);
    ZYNMsgCatalog catalog;
    ASSERT_EQ(catalog.LoadMsgCatalog("ZYNPixelImageErrorCatalog", nullptr, 0), S_OK);
    for (const char *key : kZYNErrorKeys) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(catalog.HasKey(key));
        const std::string text = catalog.GetCatalogMsg(key, 0).BuildMessage(0).ConvertToChar();
        EXPECT_GT(text.size(), 10u);
        EXPECT_EQ(text.find("ZYNPixelImageErrorCatalog."), std::string::npos);
    }
    // An entry beyond the keys would be a misspelt key.
    EXPECT_EQ(catalog.Size(), static_cast<int>(kZYNErrorKeyCount));
}
} // namespace

// A broken decoding budget names the limit, its value and the variable
// that raises it, for each of the three limits.
TEST_F(StatCleanerTest, OverBudgetResultsNameTheirLimit)
{
    const struct
    {
        HRESULT code;
        const char *variable;
        uint64_t value;
    } cases[] = {
        {ZYNMM_E_OVERBUDGET_PIXELS, "ZYN_MAX_IMAGE_PIXELS", ZYNGetDecodeBudget().maxImagePixels},
        {ZYNMM_E_OVERBUDGET_BYTES, "ZYN_MAX_IMAGE_BYTES", ZYNGetDecodeBudget().maxImageBytes},
        {ZYNMM_E_OVERBUDGET_ANIMATION, "ZYN_MAX_ANIMATION_BYTES", ZYNGetDecodeBudget().maxAnimationBytes},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variable);
        ZYNStatCleaner::ReportResult(c.code);
        const std::string text = Text(ZYNStatCleaner::GetLastError());
        EXPECT_NE(text.find(c.variable), std::string::npos) << text;
        EXPECT_NE(text.find(std::to_string(c.value)), std::string::npos) << text;
        EXPECT_EQ(text.find('%'), std::string::npos) << text;
    }
}

// The budget's size tests: pixels first, then bytes with row padding, and
// products that overflow 64 bits are over budget, not wrapped round.
TEST(DecodeBudgetTest, ImagesAreCheckedByPixelsThenBytes)
{
    const ZYNDecodeBudget &budget = ZYNGetDecodeBudget();
    EXPECT_EQ(ZYNCheckImageBudget(4000, 3000, 4), ZYNBudgetLimit::None);
    EXPECT_EQ(ZYNCheckImageBudget(budget.maxImagePixels + 1, 1, 1), ZYNBudgetLimit::ImagePixels);
    EXPECT_EQ(ZYNCheckImageBudget(uint64_t(1) << 40, uint64_t(1) << 40, 1), ZYNBudgetLimit::ImagePixels);
    // Within the pixel limit, over the byte limit by the pixel size alone.
    const uint64_t side = 1u << 14; // 2^28 pixels
    EXPECT_EQ(ZYNCheckImageBudget(side, side, 1), ZYNBudgetLimit::None);
    EXPECT_EQ(ZYNCheckImageBudget(side, side, 16), ZYNBudgetLimit::ImageBytes);
    EXPECT_EQ(ZYNCheckImageBudget(3, 1, uint64_t(1) << 63), ZYNBudgetLimit::ImageBytes);
    // Row padding counts: 1-byte rows padded to 4 take four times the bytes.
    const uint64_t rows = budget.maxImagePixels;
    EXPECT_EQ(ZYNCheckImageBudget(1, rows, 1, 1), ZYNBudgetLimit::None);
    EXPECT_EQ(ZYNCheckImageBudget(1, rows, 1, 8), ZYNBudgetLimit::ImageBytes);
}

TEST(DecodeBudgetTest, AnimationsAreCheckedByTheirWholeSize)
{
    const uint64_t limit = ZYNGetDecodeBudget().maxAnimationBytes;
    EXPECT_EQ(ZYNCheckAnimationBudget(0, limit), ZYNBudgetLimit::None);
    EXPECT_EQ(ZYNCheckAnimationBudget(limit, 1), ZYNBudgetLimit::AnimationBytes);
    EXPECT_EQ(ZYNCheckAnimationBudget(limit - 10, 11), ZYNBudgetLimit::AnimationBytes);
    EXPECT_EQ(ZYNCheckAnimationBudget(1, UINT64_MAX), ZYNBudgetLimit::AnimationBytes);
}

// The limits come from the environment once per process, so a new process
// (this test program again, running only the check below) shows that each
// variable is read and that nonsense is ignored.
TEST(DecodeBudgetTest, TheEnvironmentSetsEachLimit)
{
    if (getenv("ZYN_BUDGET_TEST_CHILD")) {
        const ZYNDecodeBudget &b = ZYNGetDecodeBudget();
        EXPECT_EQ(b.maxImagePixels, 1000u);
        EXPECT_EQ(b.maxImageBytes, uint64_t(1) << 30);
        EXPECT_EQ(b.maxAnimationBytes, 12345u);
        EXPECT_EQ(ZYNCheckImageBudget(40, 25, 1), ZYNBudgetLimit::None);
        EXPECT_EQ(ZYNCheckImageBudget(40, 26, 1), ZYNBudgetLimit::ImagePixels);
        return;
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("ZYN_BUDGET_TEST_CHILD", "1", 1);
        setenv("ZYN_MAX_IMAGE_PIXELS", "1000", 1);
        setenv("ZYN_MAX_IMAGE_BYTES", "-5", 1);
        setenv("ZYN_MAX_ANIMATION_BYTES", "12345", 1);
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, 1);
        execl("/proc/self/exe", "child", "--gtest_filter=DecodeBudgetTest.TheEnvironmentSetsEachLimit",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
