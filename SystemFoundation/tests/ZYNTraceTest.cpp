// Trace channels: switched on by ZYN_TRACES or SetActive, silent otherwise.
#include "ZYNTrace.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

TEST(ZYNTrace, EnvironmentSwitchesChannelsOn)
{
    setenv("ZYN_TRACES", "OtherChannel,ZYNTestTraces:More", 1);
    ZYNTrace named("ZYNTestTraces", "test");
    ZYNTrace other("ZYNQuietTraces", "test");
    setenv("ZYN_TRACES", "all", 1);
    ZYNTrace every("ZYNQuietTraces", "test");
    unsetenv("ZYN_TRACES");
    ZYNTrace none("ZYNTestTraces", "test");
    EXPECT_TRUE(named.IsActive());
    EXPECT_FALSE(other.IsActive());
    EXPECT_TRUE(every.IsActive());
    EXPECT_FALSE(none.IsActive());
    EXPECT_STREQ(named.Name(), "ZYNTestTraces");
}

TEST(ZYNTrace, WritesWholeLinesOnlyWhenOn)
{
    unsetenv("ZYN_TRACES");
    ZYNTrace trace("ZYNTestTraces", "", 0, "STDERR", 1024);

    testing::internal::CaptureStderr();
    trace.TraPut("hidden").TraPutLN();
    trace.TraPrint("hidden %d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    trace.SetActive(true);
    testing::internal::CaptureStderr();
    trace.TraPut("width ").TraPut(" w=", 640LL).TraPut(" ").TraPut(-3LL).TraPut(" r=", 0.5);
    trace.TraPutLN();
    trace.TraPrint("%s:%d\n", "rows", 480);
    trace.TraPutLN(); // an empty line
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "width  w=640 -3 r=0.5\nrows:480\n\n");

    trace.SetActive(false);
    testing::internal::CaptureStderr();
    trace.TraPut("again").TraPutLN();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ZYNTrace, AppendsToAFile)
{
    char path[] = "/tmp/zyn_trace_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        ZYNTrace trace("ZYNTestTraces", "", 0, path);
        trace.SetActive(true);
        trace.TraPut("one").TraPutLN();
        trace.TraPut("two").TraPutLN();
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "one\ntwo\n");
    std::remove(path);
}

TEST(ZYNTrace, DevelopmentStageFollowsTheEnvironment)
{
    unsetenv("ZYNDevelopmentStage");
    EXPECT_EQ(ZYNDevelopmentStage(0), 0);
    setenv("ZYNDevelopmentStage", "1", 1);
    EXPECT_EQ(ZYNDevelopmentStage(0), 1);
    unsetenv("ZYNDevelopmentStage");
}

// Threads that trace on one channel at once each write whole lines of their
// own: no line holds pieces of two threads.
TEST(ZYNTrace, LinesOfSeveralThreadsDoNotMix)
{
    char path[] = "/tmp/zyn_trace_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    {
        ZYNTrace trace("ZYNTestTraces", "", 0, path);
        trace.SetActive(true);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&trace, t] {
                for (int i = 0; i < kLines; ++i)
                    trace.TraPut("thread ").TraPut(static_cast<long long>(t)).TraPut(" line", static_cast<long long>(i)).TraPutLN();
            });
        for (std::thread &thread : threads) thread.join();
    }
    std::ifstream in(path);
    std::map<int, int> next; // the next line number each thread must write
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line%d", &t, &i), 2) << line;
        ASSERT_EQ(line, "thread " + std::to_string(t) + " line" + std::to_string(i));
        EXPECT_EQ(i, next[t]++) << line;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
    std::remove(path);
}
