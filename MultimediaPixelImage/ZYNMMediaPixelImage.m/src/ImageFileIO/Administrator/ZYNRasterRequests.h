// The file requests that the raster administrator and the static operations
// of ZYNMMRasterEngine share: reading files and blocks with the
// administrator's own readers behind the engines, image information with its
// fallbacks, profiles and metadata, counts, format lists, writing, and the
// depth rules.  The two differ only in how engines are asked, which a route
// says.  Internal to the library (never installed).
#pragma once

#include "ZYNMMFormatInfo.h"
#include "ZYNMMImageFormat.h"
#include "ZYNMMImageProp.h"
#include "ZYNMMRasterEngine.h"
#include "ZYNPixelImageFormat.h"
#include "ZYNString.h"
#include "ZYNSysTypes.h"

#include <functional>

class ZYNPixelImage;
class ZYNMMColorProfile;
class ZYNMMImageMetadata;

// The door to the engine base's protected parts for the library's own code.
struct ZYNMMRasterEngineAccess
{
    static const ZYNListPtrZYNMMFormatInfo *FormatsList(const ZYNMMRasterEngine &engine)
    {
        return engine.GetFormatsList();
    }
};

typedef std::function<HRESULT(ZYNMMRasterEngine &)> ZYNEngineCall;
typedef std::function<bool(HRESULT)> ZYNEngineStop;

// How a request reaches the engines.
class ZYNRasterRoute
{
public:
    virtual ~ZYNRasterRoute() = default;
    // Asks engines in turn until `stop` accepts a result: the last engine's
    // result, or E_FAIL when no engine was asked.
    virtual HRESULT TryEngines(const ZYNEngineCall &call, const ZYNEngineStop &stop) const = 0;
    // Asks one engine, the way the route asks engines.
    virtual HRESULT CallEngine(ZYNMMRasterEngine &engine, const ZYNEngineCall &call) const = 0;
    // The engine for a colour profile or metadata request on the format.
    virtual ZYNMMRasterEngine *EngineForData(bool profile, bool metadata, ZYNMMImageFormat format) const = 0;
    // The engine whose format list is the supported one; null when none.
    virtual ZYNMMRasterEngine *FirstEngine() const = 0;
};

namespace ZYNRasterRequests
{
// Stops at the first result that is not a failure.
bool NotNegative(HRESULT result);

HRESULT Read(const ZYNRasterRoute &route, const ZYNUnicodeString &path, ZYNPixelImage *&image, int page,
             int formatHint);
HRESULT Read(const ZYNRasterRoute &route, const unsigned char *buffer, int length, ZYNPixelImage *&image, int page);

HRESULT GetImageInfo(const ZYNRasterRoute &route, const ZYNUnicodeString &path, ZYNMMImageProp &prop,
                     ZYNMMImageSize &size, int page);
HRESULT GetImageInfo(const ZYNRasterRoute &route, const unsigned char *buffer, int length, ZYNMMImageProp &prop,
                     ZYNMMImageSize &size, int page);

HRESULT GetImageData(const ZYNRasterRoute &route, const ZYNUnicodeString &path, ZYNMMColorProfile *&profile,
                     int page);
HRESULT GetImageData(const ZYNRasterRoute &route, const ZYNUnicodeString &path, ZYNMMImageMetadata &metadata,
                     int page);
HRESULT GetImageData(const ZYNRasterRoute &route, const unsigned char *buffer, int length,
                     ZYNMMColorProfile *&profile, int page);
HRESULT GetImageData(const ZYNRasterRoute &route, const unsigned char *buffer, int length,
                     ZYNMMImageMetadata &metadata, int page);

int GetNumberOfPages(const ZYNRasterRoute &route, const ZYNUnicodeString &path);
int GetNumberOfPages(const ZYNRasterRoute &route, const unsigned char *buffer, int length);
int GetNumberOfTiles(const ZYNRasterRoute &route, const ZYNUnicodeString &path);
int GetNumberOfTiles(const ZYNRasterRoute &route, const unsigned char *buffer, int length);

HRESULT GetSupportedFormats(const ZYNRasterRoute &route, const ZYNListPtrZYNMMFormatInfo *&list);
unsigned char IsFormatSupported(const ZYNRasterRoute &route, ZYNMMImageFormat format,
                                ZYNMMImageCompression compression);
const ZYNMMFormatInfo *GetInfoFromExt(const ZYNRasterRoute &route, ZYNUnicodeString extension);

HRESULT Write(const ZYNRasterRoute &route, const ZYNPixelImage *image, unsigned char *&buffer, int &length,
              const ZYNMMImageWriteProp &prop);
HRESULT Write(const ZYNRasterRoute &route, const ZYNPixelImage *image, const ZYNUnicodeString &path,
              const ZYNMMImageWriteProp &prop);

// Depth rules.
ZYNMMImageBPP GetBPP(int bitsPerPixel);
ZYNMMImageBPP GetBPP(ZYNPixelImageFormat format);
ZYNMMImageBPP GetBestBPP(ZYNMMImageBPP wanted, ZYNMMImageBPP preferred, ZYNMMImageBPP supported);
const ZYNMMFormatInfo *GetMatchingFormatInfo(const ZYNListPtrZYNMMFormatInfo *list, ZYNMMImageFormat format,
                                             ZYNMMImageCompression compression);
} // namespace ZYNRasterRequests
