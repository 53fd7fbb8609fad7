// ZYNMMRasterAdministrator: the one object through which image files and
// memory blocks are read and written.  It asks the raster engines
// (ZYNMMRasterEngine.h) one after another, the favourite engine first, until
// one succeeds, and reads a few formats itself behind them: Radiance HDR with
// the library's own codec, SGI RGB and picture files through the raster
// processor library.
//
// The engine order starts as the favourite ("Snowbound", or "ImageMagick"
// when ZYNPRINT_IM is defined), "OpenAPI", "GDIplus".  An engine whose
// library is missing is skipped.  A ZYNError raised inside an engine counts
// as that engine failing (E_FAIL) and the next one is tried; other
// exceptions reach the caller.  No operation here sets the library's last
// error: callers turn the result codes (ZYNMMResultCodes.h) into error keys.
//
// Threads: the administrator is one object shared by the whole process and
// every operation may be called from many threads at once (on distinct
// images and distinct output files).  GetInstance makes the instance once,
// also when the first calls come together; the engines are loaded once.  A
// request reads the engine order as it is when the request starts; a
// SetFavoriteEngine meanwhile changes the order of later requests only.  To
// read one file with another engine first without changing the order of
// every other caller, pass the favourite to Read.  DestroyInstance must not
// run while another thread still uses the instance.
#pragma once

#include "ZYNBaseUnknown.h"
#include "ZYNLists.h"
#include "ZYNMMFormatInfo.h"
#include "ZYNMMImageFormat.h"
#include "ZYNMMImageProp.h"
#include "ZYNMMRasterPageReader.h"
#include "ZYNPixelImageFormat.h"
#include "ZYNString.h"
#include "ZYNSysTypes.h"

#include <atomic>
#include <shared_mutex>
#include <memory>

class ZYNPixelImage;
class ZYNMMColorProfile;
class ZYNMMImageMetadata;

class ZYNMMRasterAdministrator : public ZYNBaseUnknown
{
    ZYN_DECLARE_CLASS

public:
    // The instance, made on the first call; null when it cannot be made.
    static ZYNMMRasterAdministrator *GetInstance();
    // Ends the instance; the next GetInstance makes a new one with the
    // initial engine order.  The engines stay loaded.
    static void DestroyInstance();

    ZYNMMRasterAdministrator();
    virtual ~ZYNMMRasterAdministrator();
    ZYNMMRasterAdministrator(const ZYNMMRasterAdministrator &) = delete;
    ZYNMMRasterAdministrator &operator=(const ZYNMMRasterAdministrator &) = delete;

    // "Snowbound" (any case; "ImageMagick" when ZYNPRINT_IM is defined),
    // "GDIplus", "OpenAPI" or "Quartz2D" becomes the engine tried first;
    // E_FAIL for any other name, which changes nothing.
    HRESULT SetFavoriteEngine(ZYNUnicodeString name);
    // The engine tried first: "Snowbound" ("ImageMagick" when ZYNPRINT_IM is
    // defined) until SetFavoriteEngine changes it.
    ZYNUnicodeString GetFavoriteEngine() const;

    // The format list of the first engine of the order, read in place (its
    // entries are the engine's); E_FAIL and null without an engine.
    HRESULT GetSupportedFormats(const ZYNListPtrZYNMMFormatInfo *&list);
    unsigned char IsFormatSupported(ZYNMMImageFormat format, ZYNMMImageCompression compression);
    // The first supported format with that extension (any case); null when none.
    const ZYNMMFormatInfo *GetInfoFromExt(ZYNUnicodeString extension);

    // SGI and picture files that no engine knows are described by the
    // administrator's own readers when an engine announces their extension.
    HRESULT GetImageInfo(const ZYNUnicodeString &path, ZYNMMImageProp &prop, ZYNMMImageSize &size, int page);
    HRESULT GetImageInfo(const unsigned char *buffer, int length, ZYNMMImageProp &prop, ZYNMMImageSize &size,
                         int page);
    // The colour profile (a new one for the caller) or the metadata of the
    // file; ZYNMM_E_FORMATNOSUPPORT when no engine serves the format.
    HRESULT GetImageData(const ZYNUnicodeString &path, ZYNMMColorProfile *&profile, int page);
    HRESULT GetImageData(const ZYNUnicodeString &path, ZYNMMImageMetadata &metadata, int page);
    HRESULT GetImageData(const unsigned char *buffer, int length, ZYNMMColorProfile *&profile, int page);
    HRESULT GetImageData(const unsigned char *buffer, int length, ZYNMMImageMetadata &metadata, int page);

    // Counts: 0 when no engine counts anything (an SGI or picture file on
    // disk counts 1 page).
    int GetNumberOfPages(const ZYNUnicodeString &path);
    int GetNumberOfPages(const unsigned char *buffer, int length);
    int GetNumberOfTiles(const ZYNUnicodeString &path);
    int GetNumberOfTiles(const unsigned char *buffer, int length);
    unsigned char IsMultipage(const ZYNUnicodeString &path);
    unsigned char IsMultipage(const unsigned char *buffer, int length);
    unsigned char IsTiled(const ZYNUnicodeString &path);
    unsigned char IsTiled(const unsigned char *buffer, int length);

    // Reads page `page` into a new image for the caller (one reference; also
    // when the result is a failure).  formatHint is a ZYNMMImageFormat code or
    // 0: MMIF_BMP lets a bare name ("logo") find logo.bmp in the folders of
    // ZYNGraphicPath; MMIF_SGI, MMIF_PICTURE and MMIF_HDR choose the
    // administrator's own readers, which otherwise go by the extension.  A
    // path that is not plain ASCII is read into memory and read from there.
    HRESULT Read(const ZYNUnicodeString &path, ZYNPixelImage *&image, int page, int formatHint);
    // The same with `favourite` (a name SetFavoriteEngine takes) tried first
    // for this call only, as if it were the favourite: the favourite and the
    // order that other callers see do not change.  E_FAIL for a name
    // SetFavoriteEngine refuses.
    HRESULT Read(const ZYNUnicodeString &path, ZYNPixelImage *&image, int page, int formatHint,
                 const ZYNUnicodeString &favourite);
    HRESULT Read(const unsigned char *buffer, int length, ZYNPixelImage *&image, int page);
    // The pages of the block one after another (ZYNMMRasterPageReader.h),
    // through the first engine of the order that keeps the block open
    // between pages, each read guarded as above; null when no engine does,
    // and the pages are then read one by one with Read.  For the caller
    // alone.
    std::unique_ptr<ZYNMMRasterPageReader> OpenPages(const unsigned char *buffer, int length);

    // The engine allocates the block (array new) for the caller.
    HRESULT Write(const ZYNPixelImage *image, unsigned char *&buffer, int &length, const ZYNMMImageWriteProp &prop);
    // MMIF_SGI is written by the raster processor; MMIF_HPRTL only through
    // WriteHPRTL (ZYNMM_E_FORMATNOSUPPORT here).
    HRESULT Write(const ZYNPixelImage *image, ZYNUnicodeString path, const ZYNMMImageWriteProp &prop);

protected:
    // 1..8, 16, 24, 32 bits to their depth bit; 0 for any other number.
    ZYNMMImageBPP GetBPP(int bitsPerPixel);
    // L, LA, RGB, RGBA, BILEVEL to 8, 16, 24, 32, 1 bits; 0 for the others.
    ZYNMMImageBPP GetBPP(ZYNPixelImageFormat format);
    // `wanted` when supported; else the nearest supported depth above it,
    // then `preferred`, then the nearest below; 0 when nothing fits.
    ZYNMMImageBPP GetBestBPP(ZYNMMImageBPP wanted, ZYNMMImageBPP preferred, ZYNMMImageBPP supported);
    // The first entry of the format with that compression (MMIC_DEFAULT
    // matches any), else the first entry of the format; null when none.
    const ZYNMMFormatInfo *GetMatchingFormatInfo(const ZYNListPtrZYNMMFormatInfo *list, ZYNMMImageFormat format,
                                                 ZYNMMImageCompression compression);

    // The administrator's own codecs, through the raster processor library
    // "ZYNMMediaRasterProcessor" and the library "XLEGBMP".  A missing
    // library or function makes a reader give null and a writer
    // ZYNMM_E_NOLIB; a ZYNInternalError raised inside one of their functions
    // is a failure, any other error is raised on.
    // A 64-bit BMP as a new RGB image, or null.
    ZYNPixelImage *LoadPicture64(const ZYNUnicodeString &path);
    // With both records given, fills them from the picture header (format
    // MMIF_PICTURE, depth MMIBPP_24) and returns null without reading
    // pixels; otherwise the picture as a new RGB image, or null.
    ZYNPixelImage *ReadPicture(const char *path, ZYNMMImageProp *prop, ZYNMMImageSize *size);
    // An SGI RGB file as a new image, or null.
    ZYNPixelImage *ReadRGB(const char *path);
    // HP-RTL output of the image's RGB pixels; the three values go to the
    // raster processor unchanged.
    HRESULT WriteHPRTL(const ZYNPixelImage *image, const char *path, float a, int b, float c);
    HRESULT WriteRGB(const ZYNPixelImage *image, const char *path);

private:
    friend class ZYNMMRasterAdministratorRoute;

    // Both read under a shared lock of _orderLock, changed under an
    // exclusive one.
    ZYNUnicodeString _favoriteEngine;
    // Null when it could not be made: every engine operation then fails.
    ZYNListValZYNUnicodeString *_engineOrder;
    mutable std::shared_mutex _orderLock;

    static std::atomic<ZYNMMRasterAdministrator *> _instance;
};
