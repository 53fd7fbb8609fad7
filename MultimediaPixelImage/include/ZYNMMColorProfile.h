// An ICC colour profile opened with LittleCMS 2, with a readable summary of
// its header and text tags.  Profiles are shared, thread-safe counted objects
// made only by ZYNMMColorProfileFactory (ZYNMMColorProfileFactory.h).
#pragma once

#include "ZYNString.h"
#include "ZYNSysTSBaseUnknown.h"
#include "ZYNSysTypes.h"

#include <cstdint>
#include <vector>

// Data colour spaces, valued as the ICC signatures (big-endian four-character
// codes).  Every colour space outside this list is reported as
// ZYNcmsSigUnknownData ("CMY!").
enum ZYNcmsColorSpaceSignature : uint32_t
{
    ZYNcmsSigXYZData = 0x58595A20,     // "XYZ "
    ZYNcmsSigLabData = 0x4C616220,     // "Lab "
    ZYNcmsSigLuvData = 0x4C757620,     // "Luv "
    ZYNcmsSigYCbCrData = 0x59436272,   // "YCbr"
    ZYNcmsSigYxyData = 0x59787920,     // "Yxy "
    ZYNcmsSigRgbData = 0x52474220,     // "RGB "
    ZYNcmsSigGrayData = 0x47524159,    // "GRAY"
    ZYNcmsSigHsvData = 0x48535620,     // "HSV "
    ZYNcmsSigHlsData = 0x484C5320,     // "HLS "
    ZYNcmsSigCmykData = 0x434D594B,    // "CMYK"
    ZYNcmsSigCmyData = 0x434D5920,     // "CMY "
    ZYNcmsSigUnknownData = 0x434D5921, // every other colour space, and no profile
};

// The text tags of a profile; the values are LittleCMS's info types.
enum ZYNcmsInfoType
{
    ZYNcmsInfoDescription = 0,
    ZYNcmsInfoManufacturer = 1,
    ZYNcmsInfoModel = 2,
    ZYNcmsInfoCopyright = 3,
};

class ZYNMMColorProfileFactory;
class ZYNMMColorTransform;
// Library-internal door to the profile's own bytes (engine/ZYNMMColorProfileAccess.h, not installed).
class ZYNMMColorProfileAccess;

class ZYNMMColorProfile : public ZYNSysTSBaseUnknown
{
    ZYN_DECLARE_TS_CLASS

public:
    // True when a LittleCMS profile is held.
    bool exist() const;

    // The summary, read once when the profile was opened.  Missing text tags
    // read "unknown".
    ZYNUnicodeString getProfileName() const;
    ZYNUnicodeString getProfileManufacturer() const;
    ZYNUnicodeString getProfileModel() const;
    ZYNUnicodeString getProfileCopyright() const;
    // "dd/mm/yyyy hh:mm:ss"; "01/01/1970 00:00:00" when the header has none.
    ZYNUnicodeString getProfileCreationDate() const;
    // "Reflective", "Transparency", "Matte" or "unknown".
    ZYNUnicodeString getProfileDeviceAttribut() const;
    // "Perceptual", "Relative Colorimetric", "Saturation",
    // "Absolute Colorimetric" or "Unknown".
    ZYNUnicodeString getProfileRenderingIntent() const;
    ZYNcmsColorSpaceSignature getProfileColorSpaceSignature() const;

    // Writes the profile as an ICC file, all or nothing (an existing file is
    // replaced whole or left as it was).  S_OK or E_FAIL.
    HRESULT saveProfileInFile(const ZYNUnicodeString &path);
    // Writes the profile into `buffer`, whose capacity the caller passes in
    // *size.  A null buffer is a size query and returns E_FAIL; a buffer
    // smaller than needed gives E_FAIL and is not written.  In every case
    // *size ends holding the bytes needed (0 when that cannot be known).
    HRESULT saveProfileToMem(unsigned char *buffer, unsigned int *size);

    // The LittleCMS profile (a cmsHPROFILE), or null; it stays owned by this
    // object.  Colour transforms read it.
    void *GetProfileHandle() const { return _profile; }

protected:
    // Only the factory (and colour transforms, for their empty profiles)
    // make profiles; they start with one reference and no LittleCMS profile.
    ZYNMMColorProfile();
    ZYNMMColorProfile(const ZYNMMColorProfile &) = delete;
    // Two objects must never close the same LittleCMS profile.
    ZYNMMColorProfile &operator=(const ZYNMMColorProfile &) = delete;
    // Closes the LittleCMS profile; reached through the last Release.
    ~ZYNMMColorProfile() override;

private:
    friend class ZYNMMColorProfileFactory;
    friend class ZYNMMColorTransform;
    friend class ZYNMMColorProfileAccess;

    void FillInfo();
    void InitInfo();
    ZYNUnicodeString getInfoProfile(ZYNcmsInfoType type);
    ZYNUnicodeString getInfoDateProfile();
    ZYNUnicodeString getInfoDeviceAttribut();
    ZYNUnicodeString getInfoRenderingIntent();
    ZYNcmsColorSpaceSignature getInfoColorSpaceSignature();

    void *_profile; // cmsHPROFILE
    ZYNUnicodeString _name;
    ZYNUnicodeString _manufacturer;
    ZYNUnicodeString _copyright;
    ZYNUnicodeString _creationDate;
    ZYNUnicodeString _deviceAttribut;
    ZYNUnicodeString _renderingIntent;
    ZYNUnicodeString _model;
    ZYNcmsColorSpaceSignature _colorSpace;
    // The bytes the profile was opened from (a block or a file), kept so
    // that a file written with the profile embeds it byte for byte; empty
    // for built-in profiles.
    std::vector<unsigned char> _bytes;
};

// A profile and its factory are used together: one include gives both.
#include "ZYNMMColorProfileFactory.h"
