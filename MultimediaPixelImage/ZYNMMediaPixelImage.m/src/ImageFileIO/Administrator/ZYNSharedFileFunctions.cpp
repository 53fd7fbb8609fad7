// Shared functions of the file roads: the engine choice setting, the road
// switch, file extensions and the image directories.
#include "ZYNFormatPlugins.h"

#include "ZYNEnvironment.h"

#include <atomic>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{

// The environment's choice, read once (0 when it names none); function-local
// so that two first calls from different threads read it once between them.
int EnvironmentChoice()
{
    static const int choice = [] {
        int value = 0;
        if (ZYNGetEnv("ZYNGDIPlusOn_RMOff")) value = ZYNGDIPlusOn_RMOff;
        // Tested last, so this choice wins when both variables are set.
        if (ZYNGetEnv("ZYNGDIPlusOff_RMOn")) value = ZYNGDIPlusOff_RMOn;
        return value;
    }();
    return choice;
}

std::atomic<int> g_settableChoice{ZYNGDIPlusOff_RMOn};

} // namespace

ZYNGDIPlus_RM ZYNGDIPlus_RM_Activation()
{
    const int environment = EnvironmentChoice();
    // 0 stands for no choice, so both enumerators must stay nonzero; a choice from the environment
    // hides whatever the setter stored.
    if (environment != 0) return static_cast<ZYNGDIPlus_RM>(environment);
    return static_cast<ZYNGDIPlus_RM>(g_settableChoice.load(std::memory_order_relaxed));
}

// Relaxed order is enough because the value stands alone and publishes no other data.
void ZYNGDIPlus_RM_SetActivation(ZYNGDIPlus_RM value) { g_settableChoice.store(value, std::memory_order_relaxed); }

int UseNewImageAPI()
{
    // Read at the first call and kept, so a later change of the variable has no effect in this
    // process.
    static const int useNew = ZYNGetEnv("UseOldImageAPI") ? 0 : 1;
    return useNew;
}

ZYNUnicodeString GetFileExtension(const ZYNUnicodeString &path)
{
    if (path.GetLengthInChar() < 2)
        return ZYNUnicodeString();
    const std::u16string &text = path.Std();
    size_t last = text.rfind(u'.');
    if (last == std::u16string::npos)
        return ZYNUnicodeString();
    ZYNUnicodeString extension(text.substr(last + 1));
    int number = 0;
    // In a.tif.002 last is 5 and before is 1, so three characters from index 2 give tif; a.002 has
    // no earlier dot and keeps 002. The test on last keeps last - 1 from wrapping below zero.
    if (extension.ConvertToNum(&number) == 0 && last > 0)
    {
        // a.tif.002: the page number is not the extension.
        size_t before = text.rfind(u'.', last - 1);
        if (before != std::u16string::npos)
            extension = ZYNUnicodeString(text.substr(before + 1, last - before - 1));
    }
    return extension;
}

// Tries the folders of a semicolon-separated list in order and returns the first path that exists.
// The result lies in a per-thread buffer: the caller must not free it, and the next successful
// call on that thread overwrites it.
char *ZYNGetPathNameFromEnv(const char *variable, const char *fileName)
{
    static thread_local char buffer[4096];
    if (!variable || !fileName)
        return nullptr;
    const char *value = ZYNGetEnv(variable);
    if (!value)
        return nullptr;
    static const char *const subFolders[] = {"", "normal/", "small/"};
    std::string list(value);
    size_t start = 0;
    while (start <= list.size())
    {
        size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        std::string folder = list.substr(start, end - start);
        start = end + 1;
        // Empty entries, as in a;;b, must go before back() is called, which needs a character.
        if (folder.empty())
            continue;
        if (folder.back() != '/')
            folder += '/';
        for (const char *sub : subFolders)
        {
            std::string candidate = folder + sub + fileName;
            // The extra byte is the terminating null; a path too long is passed over, not cut.
            if (candidate.size() + 1 > sizeof buffer)
                continue;
            if (access(candidate.c_str(), F_OK) == 0)
            {
                std::memcpy(buffer, candidate.c_str(), candidate.size() + 1);
                return buffer;
            }
        }
    }
    return nullptr;
}

char *ZYNGetImagePathName(const char *fileName) { return ZYNGetPathNameFromEnv("ZYNGraphicPath", fileName); }
