// Shared functions of the file roads: the engine choice setting, the road
// switch, file extensions and the image directories.
#include "ZYNFormatPlugins.h"

#include "ZYNEnvironment.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace
{

// Process-wide and unguarded, as every process-wide setting of the file
// roads: callers serialise.
int g_environmentChoice = 0;
// Set at the first query, so the two variables are looked up once and later changes to the
// environment go unnoticed.
bool g_environmentRead = false;
ZYNGDIPlus_RM g_settableChoice = ZYNGDIPlusOff_RMOn;

// -1 means not asked yet; UseNewImageAPI replaces it with 0 or 1 and keeps that answer.
int g_useNewImageAPI = -1;

} // namespace

ZYNGDIPlus_RM ZYNGDIPlus_RM_Activation()
{
    if (!g_environmentRead)
    {
        g_environmentRead = true;
        if (ZYNGetEnv("ZYNGDIPlusOn_RMOff"))
            g_environmentChoice = ZYNGDIPlusOn_RMOff;
        // Tested second, so this choice wins when both variables are set.
        if (ZYNGetEnv("ZYNGDIPlusOff_RMOn"))
            g_environmentChoice = ZYNGDIPlusOff_RMOn;
    }
    // A choice from the environment hides the settable one: ZYNGDIPlus_RM_SetActivation still
    // stores its value, but callers do not see it.
    if (g_environmentChoice != 0)
        return static_cast<ZYNGDIPlus_RM>(g_environmentChoice);
    return g_settableChoice;
}

void ZYNGDIPlus_RM_SetActivation(ZYNGDIPlus_RM value) { g_settableChoice = value; }

int UseNewImageAPI()
{
    if (g_useNewImageAPI < 0)
        g_useNewImageAPI = ZYNGetEnv("UseOldImageAPI") ? 0 : 1;
    return g_useNewImageAPI;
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
    if (extension.ConvertToNum(&number) == 0 && last > 0)
    {
        // a.tif.002: the page number is not the extension.
        size_t before = text.rfind(u'.', last - 1);
        // For a.tif.002 the dots are at 5 and 1, so substr(2, 3) gives tif. A name such as a.002
        // has no earlier dot and keeps 002.
        if (before != std::u16string::npos)
            extension = ZYNUnicodeString(text.substr(before + 1, last - before - 1));
    }
    return extension;
}

char *ZYNGetPathNameFromEnv(const char *variable, const char *fileName)
{
    // The result points here: each thread has its own buffer, the next successful call on that
    // thread overwrites it, and the caller must not free it.
    static thread_local char buffer[4096];
    if (!variable || !fileName)
        return nullptr;
    const char *value = ZYNGetEnv(variable);
    if (!value)
        return nullptr;
    // Tried in this order within one folder before the next folder of the list: /a;/b gives /a/,
    // /a/normal/, /a/small/, then /b/.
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
        if (folder.empty())
            continue;
        if (folder.back() != '/')
            folder += '/';
        for (const char *sub : subFolders)
        {
            std::string candidate = folder + sub + fileName;
            // The extra one is the terminating zero; a path that does not fit is passed over, not
            // cut short.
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
