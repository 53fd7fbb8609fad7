// ZYNMMColorProfile: one open LittleCMS profile, its summary (text tags and
// header fields, read once when the profile is opened) and saving it to a
// file or a memory block.
#include "ZYNMMColorProfile.h"

#include "ColorManagement/ZYNMMColorProfileContext.h"
#include "ZYNAtomicFile.h"

#include <lcms2.h>

#include <ctime>
#include <string>
#include <vector>

ZYN_IMPLEMENT_TS_CLASS(ZYNMMColorProfile, ZYNSysTSBaseUnknown, "MultimediaPixelImage")

namespace
{
const char *const kUnknown = "unknown";
const char *const kEpochDate = "01/01/1970 00:00:00";
// "dd/mm/yyyy hh:mm:ss" and its terminator.
constexpr size_t kDateBufferChars = 20;

bool IsValidUTF8(const std::string &bytes)
{
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t follow;
        unsigned int cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (follow > n - i - 1) return false;
        for (size_t k = 1; k <= follow; ++k) {
            const unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((follow == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (follow == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += follow + 1;
    }
    return true;
}

// LittleCMS hands text tags out as 8-bit bytes: plain ASCII for most
// profiles, but older profiles carry Latin-1 or UTF-8 in their ASCII
// descriptions.  Bytes that are not UTF-8 are read as Latin-1 so that no
// text is lost or mangled into invalid UTF-16.
ZYNUnicodeString TextFromProfileBytes(const std::string &bytes)
{
    if (IsValidUTF8(bytes)) return ZYNUnicodeString(bytes.c_str());
    std::u16string units;
    units.reserve(bytes.size());
    for (char b : bytes) units.push_back(static_cast<char16_t>(static_cast<unsigned char>(b)));
    return ZYNUnicodeString(units);
}
} // namespace

ZYNMMColorProfile::ZYNMMColorProfile() : ZYNSysTSBaseUnknown(1), _profile(nullptr)
{
    InitInfo();
}

ZYNMMColorProfile::~ZYNMMColorProfile()
{
    if (_profile) cmsCloseProfile(static_cast<cmsHPROFILE>(_profile));
    _profile = nullptr;
}

bool ZYNMMColorProfile::exist() const
{
    return _profile != nullptr;
}

ZYNUnicodeString ZYNMMColorProfile::getProfileName() const { return _name; }
ZYNUnicodeString ZYNMMColorProfile::getProfileManufacturer() const { return _manufacturer; }
ZYNUnicodeString ZYNMMColorProfile::getProfileModel() const { return _model; }
ZYNUnicodeString ZYNMMColorProfile::getProfileCopyright() const { return _copyright; }
ZYNUnicodeString ZYNMMColorProfile::getProfileCreationDate() const { return _creationDate; }
ZYNUnicodeString ZYNMMColorProfile::getProfileDeviceAttribut() const { return _deviceAttribut; }
ZYNUnicodeString ZYNMMColorProfile::getProfileRenderingIntent() const { return _renderingIntent; }
ZYNcmsColorSpaceSignature ZYNMMColorProfile::getProfileColorSpaceSignature() const { return _colorSpace; }

void ZYNMMColorProfile::InitInfo()
{
    _name = ZYNUnicodeString(kUnknown);
    _manufacturer = ZYNUnicodeString(kUnknown);
    _copyright = ZYNUnicodeString(kUnknown);
    _creationDate = ZYNUnicodeString(kEpochDate);
    _deviceAttribut = ZYNUnicodeString(kUnknown);
    _renderingIntent = ZYNUnicodeString(kUnknown);
    _model = ZYNUnicodeString(kUnknown);
    _colorSpace = ZYNcmsSigUnknownData;
}

void ZYNMMColorProfile::FillInfo()
{
    _name = getInfoProfile(ZYNcmsInfoDescription);
    _manufacturer = getInfoProfile(ZYNcmsInfoManufacturer);
    _model = getInfoProfile(ZYNcmsInfoModel);
    _copyright = getInfoProfile(ZYNcmsInfoCopyright);
    _creationDate = getInfoDateProfile();
    _deviceAttribut = getInfoDeviceAttribut();
    _renderingIntent = getInfoRenderingIntent();
    _colorSpace = getInfoColorSpaceSignature();
}

ZYNUnicodeString ZYNMMColorProfile::getInfoProfile(ZYNcmsInfoType type)
{
    if (!_profile || type < ZYNcmsInfoDescription || type > ZYNcmsInfoCopyright)
        return ZYNUnicodeString(kUnknown);
    cmsHPROFILE h = static_cast<cmsHPROFILE>(_profile);
    const cmsInfoType info = static_cast<cmsInfoType>(type);
    const cmsUInt32Number needed = cmsGetProfileInfoASCII(h, info, "en", "US", nullptr, 0);
    if (needed == 0) return ZYNUnicodeString(kUnknown);
    std::vector<char> text(needed, '\0');
    if (cmsGetProfileInfoASCII(h, info, "en", "US", text.data(), needed) == 0)
        return ZYNUnicodeString(kUnknown);
    text.back() = '\0';
    return TextFromProfileBytes(std::string(text.data()));
}

ZYNUnicodeString ZYNMMColorProfile::getInfoDateProfile()
{
    ZYNUnicodeString date(kEpochDate);
    if (!_profile) return date;
    struct tm when = {};
    if (!cmsGetHeaderCreationDateTime(static_cast<cmsHPROFILE>(_profile), &when)) return date;
    // The header fields are not range-checked by LittleCMS; a date that does
    // not fit the fixed layout keeps the default instead of a cut-off text.
    char buffer[kDateBufferChars] = {};
    if (std::strftime(buffer, sizeof buffer, "%d/%m/%Y %H:%M:%S", &when) != 0)
        date = ZYNUnicodeString(buffer);
    return date;
}

ZYNUnicodeString ZYNMMColorProfile::getInfoDeviceAttribut()
{
    if (!_profile) return ZYNUnicodeString(kUnknown);
    cmsUInt64Number flags = 0;
    cmsGetHeaderAttributes(static_cast<cmsHPROFILE>(_profile), &flags);
    // Only the exact values name an attribute: transparency and matte
    // together (3), or any higher bit, read as unknown.
    switch (flags) {
    case 0: return ZYNUnicodeString("Reflective");
    case 1: return ZYNUnicodeString("Transparency");
    case 2: return ZYNUnicodeString("Matte");
    default: return ZYNUnicodeString(kUnknown);
    }
}

ZYNUnicodeString ZYNMMColorProfile::getInfoRenderingIntent()
{
    if (!_profile) return ZYNUnicodeString(kUnknown);
    switch (cmsGetHeaderRenderingIntent(static_cast<cmsHPROFILE>(_profile))) {
    case 0: return ZYNUnicodeString("Perceptual");
    case 1: return ZYNUnicodeString("Relative Colorimetric");
    case 2: return ZYNUnicodeString("Saturation");
    case 3: return ZYNUnicodeString("Absolute Colorimetric");
    default: return ZYNUnicodeString("Unknown");
    }
}

ZYNcmsColorSpaceSignature ZYNMMColorProfile::getInfoColorSpaceSignature()
{
    if (!_profile) return ZYNcmsSigUnknownData;
    const uint32_t space = static_cast<uint32_t>(cmsGetColorSpace(static_cast<cmsHPROFILE>(_profile)));
    switch (space) {
    case ZYNcmsSigXYZData:
    case ZYNcmsSigLabData:
    case ZYNcmsSigLuvData:
    case ZYNcmsSigYCbCrData:
    case ZYNcmsSigYxyData:
    case ZYNcmsSigRgbData:
    case ZYNcmsSigGrayData:
    case ZYNcmsSigHsvData:
    case ZYNcmsSigHlsData:
    case ZYNcmsSigCmykData:
    case ZYNcmsSigCmyData:
        return static_cast<ZYNcmsColorSpaceSignature>(space);
    default:
        return ZYNcmsSigUnknownData;
    }
}

HRESULT ZYNMMColorProfile::saveProfileInFile(const ZYNUnicodeString &path)
{
    if (!_profile || path.IsEmpty()) return E_FAIL;
    // Made in memory, then written all or nothing: a failed save leaves the
    // file that was there as it was.
    cmsHPROFILE h = static_cast<cmsHPROFILE>(_profile);
    cmsUInt32Number needed = 0;
    if (!cmsSaveProfileToMem(h, nullptr, &needed) || needed == 0) return E_FAIL;
    std::vector<unsigned char> bytes(needed);
    cmsUInt32Number written = needed;
    if (!cmsSaveProfileToMem(h, bytes.data(), &written) || written > needed) return E_FAIL;
    const ZYNString path8 = path.ConvertToUTF8();
    return ZYNWriteWholeFile(path8.ConvertToChar(), bytes.data(), written) == 0 ? S_OK : E_FAIL;
}

HRESULT ZYNMMColorProfile::saveProfileToMem(unsigned char *buffer, unsigned int *size)
{
    if (!size) return E_FAIL;
    const unsigned int capacity = *size;
    *size = 0;
    if (!_profile) return E_FAIL;
    cmsHPROFILE h = static_cast<cmsHPROFILE>(_profile);
    cmsUInt32Number needed = 0;
    if (!cmsSaveProfileToMem(h, nullptr, &needed) || needed == 0) return E_FAIL;
    *size = needed;
    // A null buffer only asks for the size.
    if (!buffer || capacity < needed) return E_FAIL;
    cmsUInt32Number written = needed;
    if (!cmsSaveProfileToMem(h, buffer, &written)) return E_FAIL;
    return S_OK;
}
