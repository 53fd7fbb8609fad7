// ZYNMMRasterEngine: the base of the raster engines (the three formats every
// engine announces, its format list) and the static operations, which ask
// the default engine only, once and without guarding.
#include "ZYNMMRasterEngine.h"

#include "ImageFileIO/Administrator/ZYNMMRasterEngineRegistry.h"
#include "ImageFileIO/Administrator/ZYNRasterProcessorCodecs.h"
#include "ImageFileIO/Administrator/ZYNRasterRequests.h"

#include <new>

namespace
{
// SGI and picture files are read through the raster processor, HDR files by
// the library's own codec: every engine announces them.
struct AnnouncedFormat
{
    ZYNMMImageFormat format;
    ZYNMMImageBPP readBPP;
    ZYNMMImageBPP writeBPP;
};
constexpr ZYNMMImageBPP kSGIDepths = MMIBPP_32 | MMIBPP_24 | MMIBPP_8 | MMIBPP_1;
constexpr ZYNMMImageBPP kHDRDepths = MMIBPP_32 | MMIBPP_24;
constexpr AnnouncedFormat kAnnouncedFormats[] = {
    {MMIF_SGI, kSGIDepths, kSGIDepths},
    {MMIF_PICTURE, kSGIDepths, MMIBPP_NONE},
    {MMIF_HDR, kHDRDepths, kHDRDepths},
};

// The static operations' way to the engines: the default engine alone.
class DefaultEngineRoute : public ZYNRasterRoute
{
public:
    HRESULT TryEngines(const ZYNEngineCall &call, const ZYNEngineStop &) const override
    {
        ZYNMMRasterEngine *engine = FirstEngine();
        return engine ? call(*engine) : E_FAIL;
    }
    HRESULT CallEngine(ZYNMMRasterEngine &engine, const ZYNEngineCall &call) const override { return call(engine); }
    ZYNMMRasterEngine *EngineForData(bool, bool, ZYNMMImageFormat format) const override
    {
        ZYNMMRasterEngineRegistry *registry = ZYNMMRasterEngineRegistry::GetRegistry();
        return registry ? registry->GetEngineForFormat(format) : nullptr;
    }
    ZYNMMRasterEngine *FirstEngine() const override
    {
        ZYNMMRasterEngineRegistry *registry = ZYNMMRasterEngineRegistry::GetRegistry();
        return registry ? registry->GetDefaultEngine() : nullptr;
    }
};

const DefaultEngineRoute kDefaultRoute;
} // namespace

ZYN_IMPLEMENT_CLASS(ZYNMMRasterEngine, ZYNBaseUnknown, "MultimediaPixelImage")

ZYNMMRasterEngine::ZYNMMRasterEngine()
{
    for (const AnnouncedFormat &f : kAnnouncedFormats)
        AddFormat(new (std::nothrow) ZYNMMFormatInfo(f.format, MMIC_DEFAULT, f.readBPP, f.writeBPP));
}

ZYNMMRasterEngine::~ZYNMMRasterEngine() { _formatsList.RemoveAll(ZYNCollec::DeleteItem); }

ZYNMMRasterPageReader::~ZYNMMRasterPageReader() = default;

ZYNMMRasterPageReader *ZYNMMRasterEngine::OpenPages(const unsigned char *, int) { return nullptr; }

void ZYNMMRasterEngine::AddFormat(ZYNMMFormatInfo *info)
{
    if (!info) return;
    try {
        _formatsList.Append(info);
    } catch (...) {
        // The list could not take it: the info is still ours to give back.
        info->Release();
    }
}

const ZYNListPtrZYNMMFormatInfo *ZYNMMRasterEngine::GetFormatsList() const { return &_formatsList; }

HRESULT ZYNMMRasterEngine::GetSupportedFormats(const ZYNListPtrZYNMMFormatInfo *&list)
{
    return ZYNRasterRequests::GetSupportedFormats(kDefaultRoute, list);
}

unsigned char ZYNMMRasterEngine::IsFormatSupported(ZYNMMImageFormat format, ZYNMMImageCompression compression)
{
    return ZYNRasterRequests::IsFormatSupported(kDefaultRoute, format, compression);
}

const ZYNMMFormatInfo *ZYNMMRasterEngine::GetInfoFromExt(ZYNUnicodeString extension)
{
    return ZYNRasterRequests::GetInfoFromExt(kDefaultRoute, extension);
}

HRESULT ZYNMMRasterEngine::GetImageInfo(const ZYNUnicodeString &path, ZYNMMImageProp &prop, ZYNMMImageSize &size,
                                        int page)
{
    return ZYNRasterRequests::GetImageInfo(kDefaultRoute, path, prop, size, page);
}

HRESULT ZYNMMRasterEngine::GetImageInfo(const unsigned char *buffer, int length, ZYNMMImageProp &prop,
                                        ZYNMMImageSize &size, int page)
{
    return ZYNRasterRequests::GetImageInfo(kDefaultRoute, buffer, length, prop, size, page);
}

HRESULT ZYNMMRasterEngine::GetImageData(const ZYNUnicodeString &path, ZYNMMColorProfile *&profile, int page)
{
    return ZYNRasterRequests::GetImageData(kDefaultRoute, path, profile, page);
}

HRESULT ZYNMMRasterEngine::GetImageData(const ZYNUnicodeString &path, ZYNMMImageMetadata &metadata, int page)
{
    return ZYNRasterRequests::GetImageData(kDefaultRoute, path, metadata, page);
}

HRESULT ZYNMMRasterEngine::GetImageData(const unsigned char *buffer, int length, ZYNMMColorProfile *&profile,
                                        int page)
{
    return ZYNRasterRequests::GetImageData(kDefaultRoute, buffer, length, profile, page);
}

HRESULT ZYNMMRasterEngine::GetImageData(const unsigned char *buffer, int length, ZYNMMImageMetadata &metadata,
                                        int page)
{
    return ZYNRasterRequests::GetImageData(kDefaultRoute, buffer, length, metadata, page);
}

int ZYNMMRasterEngine::GetNumberOfPages(const ZYNUnicodeString &path)
{
    return ZYNRasterRequests::GetNumberOfPages(kDefaultRoute, path);
}

int ZYNMMRasterEngine::GetNumberOfPages(const unsigned char *buffer, int length)
{
    return ZYNRasterRequests::GetNumberOfPages(kDefaultRoute, buffer, length);
}

int ZYNMMRasterEngine::GetNumberOfTiles(const ZYNUnicodeString &path)
{
    return ZYNRasterRequests::GetNumberOfTiles(kDefaultRoute, path);
}

int ZYNMMRasterEngine::GetNumberOfTiles(const unsigned char *buffer, int length)
{
    return ZYNRasterRequests::GetNumberOfTiles(kDefaultRoute, buffer, length);
}

unsigned char ZYNMMRasterEngine::IsMultipage(const ZYNUnicodeString &path) { return GetNumberOfPages(path) != 0; }

unsigned char ZYNMMRasterEngine::IsMultipage(const unsigned char *buffer, int length)
{
    return GetNumberOfPages(buffer, length) != 0;
}

unsigned char ZYNMMRasterEngine::IsTiled(const ZYNUnicodeString &path) { return GetNumberOfTiles(path) != 0; }

unsigned char ZYNMMRasterEngine::IsTiled(const unsigned char *buffer, int length)
{
    return GetNumberOfTiles(buffer, length) != 0;
}

HRESULT ZYNMMRasterEngine::Read(const ZYNUnicodeString &path, ZYNPixelImage *&image, int page, int formatHint)
{
    return ZYNRasterRequests::Read(kDefaultRoute, path, image, page, formatHint);
}

HRESULT ZYNMMRasterEngine::Read(const unsigned char *buffer, int length, ZYNPixelImage *&image, int page)
{
    return ZYNRasterRequests::Read(kDefaultRoute, buffer, length, image, page);
}

HRESULT ZYNMMRasterEngine::WriteImage(const ZYNPixelImage *image, unsigned char *&buffer, int &length,
                                      const ZYNMMImageWriteProp &prop)
{
    return ZYNRasterRequests::Write(kDefaultRoute, image, buffer, length, prop);
}

HRESULT ZYNMMRasterEngine::WriteImage(const ZYNPixelImage *image, ZYNUnicodeString path,
                                      const ZYNMMImageWriteProp &prop)
{
    return ZYNRasterRequests::Write(kDefaultRoute, image, path, prop);
}

ZYNMMImageBPP ZYNMMRasterEngine::GetBPP(int bitsPerPixel) { return ZYNRasterRequests::GetBPP(bitsPerPixel); }

ZYNMMImageBPP ZYNMMRasterEngine::GetBPP(ZYNPixelImageFormat format) { return ZYNRasterRequests::GetBPP(format); }

ZYNMMImageBPP ZYNMMRasterEngine::GetBestBPP(ZYNMMImageBPP wanted, ZYNMMImageBPP preferred, ZYNMMImageBPP supported)
{
    return ZYNRasterRequests::GetBestBPP(wanted, preferred, supported);
}

const ZYNMMFormatInfo *ZYNMMRasterEngine::GetMatchingFormatInfo(const ZYNListPtrZYNMMFormatInfo *list,
                                                                ZYNMMImageFormat format,
                                                                ZYNMMImageCompression compression)
{
    return ZYNRasterRequests::GetMatchingFormatInfo(list, format, compression);
}

ZYNPixelImage *ZYNMMRasterEngine::LoadPicture64(const ZYNUnicodeString &path)
{
    return ZYNRasterProcessorCodecs::LoadPicture64(path);
}

ZYNPixelImage *ZYNMMRasterEngine::ReadPicture(const char *path, ZYNMMImageProp *prop, ZYNMMImageSize *size)
{
    return ZYNRasterProcessorCodecs::ReadPicture(path, prop, size);
}

ZYNPixelImage *ZYNMMRasterEngine::ReadRGB(const char *path) { return ZYNRasterProcessorCodecs::ReadRGB(path); }

HRESULT ZYNMMRasterEngine::WriteHPRTL(const ZYNPixelImage *image, const char *path, float a, int b, float c)
{
    return ZYNRasterProcessorCodecs::WriteHPRTL(image, path, a, b, c);
}

HRESULT ZYNMMRasterEngine::WriteRGB(const ZYNPixelImage *image, const char *path)
{
    return ZYNRasterProcessorCodecs::WriteRGB(image, path);
}
