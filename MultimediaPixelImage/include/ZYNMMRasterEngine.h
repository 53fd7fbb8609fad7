// ZYNMMRasterEngine: the base class of the raster engines, the objects that
// read and write image files and memory blocks for the library.  Each engine
// lives in a library of its own that the library loads by name at run time;
// the engine announces what it handles as a list of ZYNMMFormatInfo.
//
// Writing an engine library:
//   - derive from ZYNMMRasterEngine (this header and the ones it includes are
//     all an engine needs) and implement the eight operations below; the
//     engines built with the library (RasterLibraries/) also share the
//     library's file rules through its engine tier, include/engine/ (the
//     file description, the writable layout, the metadata and profile doors,
//     the codec bridge's bitmap readers), which is not installed;
//   - append the engine's formats in its constructor with AddFormat, after the
//     three that every engine announces (SGI, picture, HDR);
//   - export one plain factory function with C linkage, named after the
//     library's entry in the engine table ("GetEngineOpenAPI", ...), taking
//     nothing and returning a new engine (one reference) or null:
//         extern "C" ZYNMMRasterEngine *GetEngineOpenAPI();
//   - link the library against ZYNMMediaPixelImage (never the other way).
// The library keeps the reference the factory returned for the life of the
// process and gives it back with Release, which ends the engine through its
// virtual destructor, so an engine is always deleted by its own library's
// code.  An engine never deletes the format infos it handed to AddFormat:
// the base destructor does.
//
// Each operation takes either a path (UTF-8, then the buffer is null and the
// length 0) or a memory block (then the path is null), and returns a result
// code (negative = failure; see ZYNMMResultCodes.h).  Pages count from 0.
// Row 0 of every image an engine makes is the bottom row of the picture.
// The administrator counts a ZYNError an engine raises as that engine
// failing and asks the next one; any other exception reaches its caller.
//
// The static operations do what the raster administrator does, but ask only
// the default engine (chosen by the engine choice setting, ZYNFormatPlugins.h),
// once and without guarding.  Inside a derived engine they are reached as
// ZYNMMRasterEngine::Read(...) etc., since the engine's own overrides hide
// them.  The protected statics give derived engines the library's depth rules
// and its readers and writers of the raster processor formats.
#pragma once

#include "ZYNBaseUnknown.h"
#include "ZYNMMFormatInfo.h"
#include "ZYNMMImageFormat.h"
#include "ZYNMMImageProp.h"
#include "ZYNMMRasterPageReader.h"
#include "ZYNPixelImageFormat.h"
#include "ZYNString.h"
#include "ZYNSysTypes.h"

class ZYNPixelImage;
class ZYNMMColorProfile;
class ZYNMMImageMetadata;
struct ZYNMMRasterEngineAccess;

class ZYNMMRasterEngine : public ZYNBaseUnknown
{
    ZYN_DECLARE_CLASS

public:
    // Deletes every format info of the list.
    virtual ~ZYNMMRasterEngine();

    ZYNMMRasterEngine(const ZYNMMRasterEngine &) = delete;
    ZYNMMRasterEngine &operator=(const ZYNMMRasterEngine &) = delete;

    // The engine's operations, in this slot order.
    // 1, 2: counts (out).
    virtual HRESULT GetNumberOfPages(const char *path, const unsigned char *buffer, int length, int &pages) = 0;
    virtual HRESULT GetNumberOfTiles(const char *path, const unsigned char *buffer, int length, int &tiles) = 0;
    // 3: what the file is and how big, without reading pixels where possible.
    virtual HRESULT GetImageInfo(const char *path, const unsigned char *buffer, int length, ZYNMMImageProp &prop,
                                 ZYNMMImageSize &size, int page) = 0;
    // 4: a new colour profile for the caller (one reference), or null.
    virtual HRESULT GetImageData(const char *path, const unsigned char *buffer, int length,
                                 ZYNMMColorProfile *&profile, int page) = 0;
    // 5: fills the caller's metadata.
    virtual HRESULT GetImageData(const char *path, const unsigned char *buffer, int length,
                                 ZYNMMImageMetadata &metadata, int page) = 0;
    // 6: a new image owned by the caller (one reference).
    virtual HRESULT Read(const char *path, const unsigned char *buffer, int length, ZYNPixelImage *&image,
                         int page) = 0;
    // 7: the engine allocates the block (array new) and hands it to the caller.
    virtual HRESULT Write(const ZYNPixelImage *image, unsigned char *&buffer, int &length,
                          const ZYNMMImageWriteProp &prop) = 0;
    // 8: writes a file.
    virtual HRESULT Write(const ZYNPixelImage *image, ZYNUnicodeString path, const ZYNMMImageWriteProp &prop) = 0;
    // After the eight, and not required: a reader of the pages of a memory
    // block that keeps the block open between pages (ZYNMMRasterPageReader.h),
    // for the caller, or null when the engine keeps none for that block; its
    // pages are then read one by one with Read.  The base keeps none.
    virtual ZYNMMRasterPageReader *OpenPages(const unsigned char *buffer, int length);

    // The administrator's operations through the default engine only.
    static HRESULT GetSupportedFormats(const ZYNListPtrZYNMMFormatInfo *&list);
    static unsigned char IsFormatSupported(ZYNMMImageFormat format, ZYNMMImageCompression compression);
    static const ZYNMMFormatInfo *GetInfoFromExt(ZYNUnicodeString extension);
    static HRESULT GetImageInfo(const ZYNUnicodeString &path, ZYNMMImageProp &prop, ZYNMMImageSize &size, int page);
    static HRESULT GetImageInfo(const unsigned char *buffer, int length, ZYNMMImageProp &prop, ZYNMMImageSize &size,
                                int page);
    // Only JPEG, PNG and TIFF files give a profile or metadata here.
    static HRESULT GetImageData(const ZYNUnicodeString &path, ZYNMMColorProfile *&profile, int page);
    static HRESULT GetImageData(const ZYNUnicodeString &path, ZYNMMImageMetadata &metadata, int page);
    static HRESULT GetImageData(const unsigned char *buffer, int length, ZYNMMColorProfile *&profile, int page);
    static HRESULT GetImageData(const unsigned char *buffer, int length, ZYNMMImageMetadata &metadata, int page);
    static int GetNumberOfPages(const ZYNUnicodeString &path);
    static int GetNumberOfPages(const unsigned char *buffer, int length);
    static int GetNumberOfTiles(const ZYNUnicodeString &path);
    static int GetNumberOfTiles(const unsigned char *buffer, int length);
    static unsigned char IsMultipage(const ZYNUnicodeString &path);
    static unsigned char IsMultipage(const unsigned char *buffer, int length);
    static unsigned char IsTiled(const ZYNUnicodeString &path);
    static unsigned char IsTiled(const unsigned char *buffer, int length);
    // formatHint: a ZYNMMImageFormat code or 0.
    static HRESULT Read(const ZYNUnicodeString &path, ZYNPixelImage *&image, int page, int formatHint);
    static HRESULT Read(const unsigned char *buffer, int length, ZYNPixelImage *&image, int page);
    // The administrator's Write; named apart because the engine's own Write
    // operations take exactly these parameters.
    static HRESULT WriteImage(const ZYNPixelImage *image, unsigned char *&buffer, int &length,
                              const ZYNMMImageWriteProp &prop);
    static HRESULT WriteImage(const ZYNPixelImage *image, ZYNUnicodeString path, const ZYNMMImageWriteProp &prop);

protected:
    // Announces SGI, picture and HDR.
    ZYNMMRasterEngine();

    // The list takes the info over (the destructor deletes it); null is ignored.
    void AddFormat(ZYNMMFormatInfo *info);
    const ZYNListPtrZYNMMFormatInfo *GetFormatsList() const;

    // Depth rules shared by every engine.
    static ZYNMMImageBPP GetBPP(int bitsPerPixel);
    static ZYNMMImageBPP GetBPP(ZYNPixelImageFormat format);
    static ZYNMMImageBPP GetBestBPP(ZYNMMImageBPP wanted, ZYNMMImageBPP preferred, ZYNMMImageBPP supported);
    static const ZYNMMFormatInfo *GetMatchingFormatInfo(const ZYNListPtrZYNMMFormatInfo *list,
                                                        ZYNMMImageFormat format, ZYNMMImageCompression compression);

    // The raster processor formats (see ZYNMMRasterAdministrator.h).
    static ZYNPixelImage *LoadPicture64(const ZYNUnicodeString &path);
    static ZYNPixelImage *ReadPicture(const char *path, ZYNMMImageProp *prop, ZYNMMImageSize *size);
    static ZYNPixelImage *ReadRGB(const char *path);
    static HRESULT WriteHPRTL(const ZYNPixelImage *image, const char *path, float a, int b, float c);
    static HRESULT WriteRGB(const ZYNPixelImage *image, const char *path);

private:
    friend struct ZYNMMRasterEngineAccess;

    ZYNListPtrZYNMMFormatInfo _formatsList;
};

// The factory every engine library exports.
typedef ZYNMMRasterEngine *(*ZYNMMGetEngineFunction)();
