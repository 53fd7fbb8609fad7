// The open-library engine ("OpenAPI"): PNG, JPEG, TIFF, GIF and BMP files
// and memory blocks through the codec layer (libpng, libjpeg-turbo, libtiff,
// giflib and our own BMP coder), with pages, GIF frame delays, embedded ICC
// profiles and EXIF blocks.  The library loads it by name and asks
// GetEngineOpenAPI for the engine.
#include "ZYNCodecLayerEngine.h"
#include "ZYNOpenEngineCore.h"

#include "ZYNMMImageMetadata.h"
#include "ZYNMMRasterEngine.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelImage.h"

#include <new>

namespace
{

class ZYNMMRasterEngineOpenAPI final : public zynengine::CodecLayerEngine
{
public:
    ZYNMMRasterEngineOpenAPI();

    HRESULT Read(const char *path, const unsigned char *buffer, int length, ZYNPixelImage *&image,
                 int page) override;
    HRESULT Write(const ZYNPixelImage *image, unsigned char *&buffer, int &length,
                  const ZYNMMImageWriteProp &prop) override;
    HRESULT Write(const ZYNPixelImage *image, ZYNUnicodeString path, const ZYNMMImageWriteProp &prop) override;
};

ZYNMMRasterEngineOpenAPI::ZYNMMRasterEngineOpenAPI() { AnnounceCommonFormats(); }

HRESULT ZYNMMRasterEngineOpenAPI::Read(const char *path, const unsigned char *buffer, int length,
                                      ZYNPixelImage *&image, int page)
{
    return zynengine::Contained([&] {
        image = nullptr;
        HRESULT hr;
        auto bitmap = OpenPage(path, buffer, length, page, &hr);
        return bitmap ? zynengine::ReadImage(*bitmap, image) : hr;
    });
}

HRESULT ZYNMMRasterEngineOpenAPI::Write(const ZYNPixelImage *image, unsigned char *&buffer, int &length,
                                       const ZYNMMImageWriteProp &prop)
{
    return zynengine::Contained([&] {
        buffer = nullptr;
        length = 0;
        if (!zynengine::Writes(prop._format))
            return ZYNMM_E_FORMATNOSUPPORT;
        return zynengine::EncodeToBlock(image, prop, buffer, length);
    });
}

HRESULT ZYNMMRasterEngineOpenAPI::Write(const ZYNPixelImage *image, ZYNUnicodeString path,
                                       const ZYNMMImageWriteProp &prop)
{
    return zynengine::Contained([&] {
        if (!zynengine::Writes(prop._format))
            return ZYNMM_E_FORMATNOSUPPORT;
        return zynengine::EncodeToFile(image, prop, path);
    });
}

} // namespace

extern "C" ZYNMMRasterEngine *GetEngineOpenAPI()
{
    return new (std::nothrow) ZYNMMRasterEngineOpenAPI();
}
