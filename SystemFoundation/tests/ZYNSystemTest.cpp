// Memory figures and libraries loaded by name.
#include "ZYNMemory.h"
#include "ZYNThrLibraryManager.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

TEST(ZYNMemory, FragmentationControlGivesPlausibleFigures)
{
    unsigned long total = 0, available = 0, freePhys = 0, swapTotal = 0, swapFree = 0, largest = 0, resident = 0,
                  virtualBytes = 0;
    float used = -1.0f;
    ASSERT_EQ(ZYNSysFragmentationControl(&total, &available, &freePhys, &swapTotal, &swapFree, &largest, &resident,
                                         &virtualBytes, &used),
              0);
    EXPECT_GT(total, 16ul << 20);
    EXPECT_GT(available, 1ul << 20);
    EXPECT_LE(available, total);
    EXPECT_LE(freePhys, total);
    EXPECT_LE(largest, available);
    EXPECT_GT(resident, 0ul);
    EXPECT_GE(virtualBytes, resident);
    EXPECT_GE(used, 0.0f);
    EXPECT_LE(used, 100.0f);
    // Null pointers are skipped.
    EXPECT_EQ(ZYNSysFragmentationControl(nullptr, &available, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr),
              0);

    void *block = ZYNUnsecuredMemAlloc(4096);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, 4096);
    free(block);
}

namespace
{
int StandIn() { return 7; }
typedef int (*IntFunction)();
} // namespace

// Before any other case opens the test library: threads that ask for its
// functions at the same moment all get the one library's addresses.
TEST(ZYNThrLibraryManager, FirstLookupsFromManyThreadsAgree)
{
    setenv("ZYN_LIBRARY_PATH", ZYN_TEST_PLUGIN_DIR, 1);
    ASSERT_EQ(ZYNThrLibraryManager::GetLoadedPath("ZYNTestPlugin"), nullptr) << "opened by an earlier case";
    constexpr int kThreads = 8;
    std::atomic<int> waiting{kThreads};
    std::vector<void *> answers(kThreads, nullptr), sums(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            answers[t] = ZYNThrLibraryManager::GetFunctionAddress("ZYNTestPlugin", "ZYNTestPluginAnswer");
            sums[t] = ZYNThrLibraryManager::GetFunctionAddress("ZYNTestPlugin", "ZYNTestPluginAdd");
        });
    for (std::thread &thread : threads) thread.join();
    ASSERT_NE(answers[0], nullptr);
    ASSERT_NE(sums[0], nullptr);
    for (int t = 1; t < kThreads; ++t) {
        EXPECT_EQ(answers[t], answers[0]);
        EXPECT_EQ(sums[t], sums[0]);
    }
    EXPECT_EQ(reinterpret_cast<IntFunction>(answers[0])(), 42);
    EXPECT_NE(ZYNThrLibraryManager::GetLoadedPath("ZYNTestPlugin"), nullptr);
    unsetenv("ZYN_LIBRARY_PATH");
}

TEST(ZYNThrLibraryManager, OpensLibrariesFromTheLibraryPath)
{
    setenv("ZYN_LIBRARY_PATH", "/nonexistent/zyn:" ZYN_TEST_PLUGIN_DIR, 1);
    auto answer = reinterpret_cast<IntFunction>(ZYNThrLibraryManager::GetFunctionAddress("ZYNTestPlugin", "ZYNTestPluginAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    const char *path = ZYNThrLibraryManager::GetLoadedPath("ZYNTestPlugin");
    ASSERT_NE(path, nullptr);
    EXPECT_NE(std::string(path).find("libZYNTestPlugin.so"), std::string::npos);
    EXPECT_EQ(ZYNThrLibraryManager::GetFunctionAddress("ZYNTestPlugin", "ZYNTestPluginAnswer"),
              reinterpret_cast<void *>(answer));
    EXPECT_EQ(ZYNThrLibraryManager::GetFunctionAddress("ZYNTestPlugin", "NoSuchFunction"), nullptr);
    EXPECT_EQ(ZYNThrLibraryManager::GetFunctionAddress("ZYNNoSuchLibrary", "f"), nullptr);
    EXPECT_EQ(ZYNThrLibraryManager::GetLoadedPath("ZYNNoSuchLibrary"), nullptr);
    unsetenv("ZYN_LIBRARY_PATH");
}

TEST(ZYNThrLibraryManager, RegisteredFunctionsComeFirst)
{
    void *standIn = reinterpret_cast<void *>(&StandIn);
    ZYNThrLibraryManager::RegisterFunction("ZYNTestPlugin", "ZYNTestPluginAnswer", standIn);
    ZYNThrLibraryManager::RegisterFunction("ZYNNotALibrary", "Entry", standIn);
    EXPECT_EQ(ZYNThrLibraryManager::GetFunctionAddress("ZYNTestPlugin", "ZYNTestPluginAnswer"), standIn);
    EXPECT_EQ(ZYNThrLibraryManager::GetFunctionAddress("ZYNNotALibrary", "Entry"), standIn);
    ZYNThrLibraryManager::RegisterFunction("ZYNNotALibrary", "Entry", nullptr);
    EXPECT_EQ(ZYNThrLibraryManager::GetFunctionAddress("ZYNNotALibrary", "Entry"), nullptr);
    ZYNThrLibraryManager::UnregisterAll();
    EXPECT_NE(ZYNThrLibraryManager::GetFunctionAddress("ZYNTestPlugin", "ZYNTestPluginAnswer"), standIn);
}

TEST(ZYNThrLibraryManager, RefusesNamesThatLeaveTheSearchFolders)
{
    setenv("ZYN_LIBRARY_PATH", ZYN_TEST_PLUGIN_DIR "/sub", 1);
    const char *libraries[] = {"../ZYNTestPlugin", "/tmp/ZYNTestPlugin", "a/b", "", nullptr};
    for (const char *library : libraries)
        EXPECT_EQ(ZYNThrLibraryManager::GetFunctionAddress(library, "ZYNTestPluginAnswer"), nullptr)
            << (library ? library : "null");
    EXPECT_EQ(ZYNThrLibraryManager::GetFunctionAddress("ZYNTestPlugin", nullptr), nullptr);
    EXPECT_EQ(ZYNThrLibraryManager::GetFunctionAddress("ZYNTestPlugin", "../x"), nullptr);
    unsetenv("ZYN_LIBRARY_PATH");
}
