// ZYNMMColorProfileFactory: makes colour profiles on the library's LittleCMS
// context, and lists the profile files of the system colour folder, of the
// application's resources and of the displays.
#include "ZYNMMColorProfileFactory.h"

#include "ColorManagement/ZYNDisplayProfiles.h"
#include "ColorManagement/ZYNMMColorProfileContext.h"

#include "ZYNEnvironment.h"
#include "ZYNFile.h"

#include <lcms2.h>

#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include <sys/stat.h>

namespace
{
// The system colour folder below the system root.  Windows keeps it in
// System32\spool\drivers\color; on Linux it is share/color/icc, so
// "SystemRoot=/usr" lists /usr/share/color/icc/.
const char *const kSystemColorFolder = "share/color/icc/";
const char *const kResourceFolder = "ICCColorProfiles";
// Display device names are compared over this many characters, the size of
// a device name on the platforms that have fixed ones.
constexpr size_t kDeviceNameChars = 32;

// The process-wide list that the display enumeration fills.
std::mutex gScreenListLock;
std::vector<ZYNUnicodeString> gScreenProfiles;

bool EndsWithSeparator(const ZYNUnicodeString &path)
{
    const std::u16string &s = path.Std();
    return !s.empty() && (s.back() == u'/' || s.back() == u'\\');
}

bool SameDeviceName(const ZYNUnicodeString &a, const ZYNUnicodeString &b)
{
    return a.Std().substr(0, kDeviceNameChars) == b.Std().substr(0, kDeviceNameChars);
}

// Profiles up to this size are read whole and keep their bytes.
constexpr uint64_t kKeptProfileBytes = uint64_t(64) << 20;

bool ReadWholeFile(const ZYNString &path, std::vector<unsigned char> &bytes)
{
    std::FILE *file = std::fopen(path.ConvertToChar(), "rb");
    if (!file) return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = ok && size > 0 && static_cast<uint64_t>(size) <= kKeptProfileBytes && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        try {
            bytes.resize(static_cast<size_t>(size));
        } catch (const std::bad_alloc &) {
            ok = false;
        }
    }
    ok = ok && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::fclose(file);
    return ok;
}

bool IsProfileFileName(const ZYNUnicodeString &name)
{
    return name.SearchSubString(ZYNUnicodeString(".icc")) >= 0 ||
           name.SearchSubString(ZYNUnicodeString(".icm")) >= 0;
}
} // namespace

ZYNMMColorProfile *ZYNMMColorProfileFactory::AdoptProfile(void *handle)
{
    if (!handle) return nullptr;
    ZYNMMColorProfile *profile = new (std::nothrow) ZYNMMColorProfile();
    if (!profile) {
        cmsCloseProfile(static_cast<cmsHPROFILE>(handle));
        return nullptr;
    }
    profile->_profile = handle; // closed by the profile from now on
    try {
        profile->FillInfo();
    } catch (const std::bad_alloc &) {
        profile->Release();
        return nullptr;
    }
    return profile;
}

ZYNMMColorProfile *ZYNMMColorProfileFactory::CreateColorProfileFromBuffer(const unsigned char *data,
                                                                          unsigned int size)
{
    if (!data || size == 0) return nullptr;
    ZYNMMColorProfile *profile = AdoptProfile(cmsOpenProfileFromMemTHR(ZYNMMColorProfileContext::Get(), data, size));
    if (profile) {
        try {
            profile->_bytes.assign(data, data + size);
        } catch (const std::bad_alloc &) {
            // Without its bytes the profile is embedded as LittleCMS writes it.
            profile->_bytes.clear();
        }
    }
    return profile;
}

ZYNMMColorProfile *ZYNMMColorProfileFactory::CreateColorProfileFromFile(const ZYNUnicodeString &path)
{
    if (path.IsEmpty()) return nullptr;
    const ZYNString path8 = path.ConvertToUTF8();
    // Only regular files: a folder or a device opens for reading but holds no
    // profile, and opening a named pipe would block until someone writes.
    struct stat st;
    if (stat(path8.ConvertToChar(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    // Read whole, so that the profile keeps the file's bytes; a file too
    // large for that is left to LittleCMS.
    std::vector<unsigned char> bytes;
    if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= kKeptProfileBytes && ReadWholeFile(path8, bytes))
        return CreateColorProfileFromBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return AdoptProfile(cmsOpenProfileFromFileTHR(ZYNMMColorProfileContext::Get(), path8.ConvertToChar(), "r"));
}

ZYNMMColorProfile *ZYNMMColorProfileFactory::CreateColorProfileFromCurrentProfile()
{
    return CreateColorProfileFromFile(GetScreenICCProfile(nullptr));
}

ZYNMMColorProfile *ZYNMMColorProfileFactory::CreateSRGBColorProfile()
{
    return AdoptProfile(cmsCreate_sRGBProfileTHR(ZYNMMColorProfileContext::Get()));
}

std::vector<ZYNUnicodeString> ZYNMMColorProfileFactory::GetICCProfilesfromFolder(const ZYNUnicodeString &folder,
                                                                                 unsigned char fullPath)
{
    std::vector<ZYNUnicodeString> names;
    ZYNDirectory *dir = nullptr;
    if (ZYNOpenDirectory(folder, &dir) < 0 || !dir) return names;
    const bool addSeparator = !EndsWithSeparator(folder);
    ZYNUnicodeString entry;
    while (ZYNReadDirectory(dir, entry) == 0) {
        if (!IsProfileFileName(entry)) continue;
        if (fullPath == 0) {
            names.push_back(entry);
        } else {
            ZYNUnicodeString path = folder;
            if (addSeparator) path += "/";
            path += entry;
            names.push_back(path);
        }
    }
    ZYNCloseDirectory(dir);
    return names;
}

std::vector<ZYNUnicodeString> ZYNMMColorProfileFactory::GetListComputerICCProfiles(unsigned char fullPath)
{
    const char *root = ZYNGetEnv("SystemRoot");
    if (!root) return {};
    ZYNUnicodeString folder(root);
    if (!EndsWithSeparator(folder)) folder += "/";
    folder += kSystemColorFolder;
    return GetICCProfilesfromFolder(folder, fullPath);
}

std::vector<ZYNUnicodeString> ZYNMMColorProfileFactory::GetResourcesICCProfiles(unsigned char fullPath)
{
    const char *pathList = ZYNGetEnv("ZYNGraphicPath");
    if (!pathList) return {};
    ZYNUnicodeString folder;
    if (ZYNFindPath(ZYNUnicodeString(kResourceFolder), ZYNUnicodeString(pathList), folder) < 0) return {};
    return GetICCProfilesfromFolder(folder, fullPath);
}

std::vector<ZYNUnicodeString> ZYNMMColorProfileFactory::GetListScreenICCProfiles()
{
    const std::vector<ZYNDisplay> displays = ZYNDisplayLayer::GetDisplays();
    std::lock_guard<std::mutex> guard(gScreenListLock);
    gScreenProfiles.clear();
    for (const ZYNDisplay &display : displays)
        gScreenProfiles.insert(gScreenProfiles.end(), display.profiles.begin(), display.profiles.end());
    return gScreenProfiles;
}

ZYNUnicodeString ZYNMMColorProfileFactory::GetScreenICCProfile(void *window)
{
    ZYNUnicodeString result;
    if (!window) {
        // The whole screen: the primary display's current profile.
        const std::vector<ZYNDisplay> displays = ZYNDisplayLayer::GetDisplays();
        if (!displays.empty()) result = displays.front().currentProfile;
        return result;
    }
    ZYNUnicodeString monitor;
    if (!ZYNDisplayLayer::GetDisplayOfWindow(window, monitor)) return result;
    const std::vector<ZYNDisplay> displays = ZYNDisplayLayer::GetDisplays();
    for (const ZYNDisplay &display : displays) {
        if (SameDeviceName(display.deviceName, monitor)) {
            result = display.currentProfile;
            break;
        }
    }
    return result;
}
