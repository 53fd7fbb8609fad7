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

constexpr ZYNMMImageBPP kWriteDepths = MMIBPP_1 | MMIBPP_8 | MMIBPP_24 | MMIBPP_32;
constexpr ZYNMMImageBPP kIndexedDepths =
    MMIBPP_1 | MMIBPP_2 | MMIBPP_3 | MMIBPP_4 | MMIBPP_5 | MMIBPP_6 | MMIBPP_7 | MMIBPP_8;

ZYNMMRasterEngineOpenAPI::ZYNMMRasterEngineOpenAPI()
{
    const ZYNMMImageBPP any = kIndexedDepths | MMIBPP_16 | MMIBPP_24 | MMIBPP_32;
    Announce(MMIF_PNG, MMIC_COMPRESSED, any, kWriteDepths);
    Announce(MMIF_PNG, MMIC_INTERLACED, any, MMIBPP_NONE);
    Announce(MMIF_JPEG, MMIC_JPEG, MMIBPP_8 | MMIBPP_24 | MMIBPP_32, MMIBPP_8 | MMIBPP_24);
    Announce(MMIF_TIFF, MMIC_UNCOMPRESSED, any, kWriteDepths);
    Announce(MMIF_TIFF, MMIC_LZW, any, kWriteDepths);
    Announce(MMIF_TIFF, MMIC_PACKBITS, any, kWriteDepths);
    Announce(MMIF_TIFF, MMIC_COMPRESSED, any, MMIBPP_NONE);
    Announce(MMIF_TIFF, MMIC_HUFFMAN, MMIBPP_1, MMIBPP_1);
    Announce(MMIF_TIFF, MMIC_FAX_G3, MMIBPP_1, MMIBPP_1);
    Announce(MMIF_TIFF, MMIC_FAX_G4, MMIBPP_1, MMIBPP_1);
    Announce(MMIF_TIFF, MMIC_JPEG, MMIBPP_8 | MMIBPP_24, MMIBPP_NONE);
    Announce(MMIF_GIF, MMIC_LZW, kIndexedDepths, MMIBPP_8);
    Announce(MMIF_GIF, MMIC_INTERLACED, kIndexedDepths, MMIBPP_NONE);
    Announce(MMIF_BMP, MMIC_UNCOMPRESSED, kIndexedDepths | MMIBPP_16 | MMIBPP_24 | MMIBPP_32, kWriteDepths);
    Announce(MMIF_BMP, MMIC_COMPRESSED, MMIBPP_4 | MMIBPP_8, MMIBPP_4 | MMIBPP_8);
}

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
