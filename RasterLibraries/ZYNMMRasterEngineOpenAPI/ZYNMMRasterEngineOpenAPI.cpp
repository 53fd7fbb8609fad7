// The open-library engine ("OpenAPI"): PNG, JPEG, TIFF, GIF and BMP files
// and memory blocks through the codec layer (libpng, libjpeg-turbo, libtiff,
// giflib and our own BMP coder), with pages, GIF frame delays, embedded ICC
// profiles and EXIF blocks.  The library loads it by name and asks
// GetEngineOpenAPI for the engine.
#include "ZYNOpenEngineCore.h"

#include "ZYNMMImageMetadata.h"
#include "ZYNMMRasterEngine.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelImage.h"

#include <new>

namespace
{

// Runs one operation so that no exception leaves the engine: the codec
// layer reports failures as results, so only memory exhaustion can throw.
template <typename Body> HRESULT Contained(Body &&body)
{
    try
    {
        return body();
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
}

class ZYNMMRasterEngineOpenAPI final : public ZYNMMRasterEngine
{
public:
    ZYNMMRasterEngineOpenAPI();

    HRESULT GetNumberOfPages(const char *path, const unsigned char *buffer, int length, int &pages) override;
    HRESULT GetNumberOfTiles(const char *path, const unsigned char *buffer, int length, int &tiles) override;
    HRESULT GetImageInfo(const char *path, const unsigned char *buffer, int length, ZYNMMImageProp &prop,
                         ZYNMMImageSize &size, int page) override;
    HRESULT GetImageData(const char *path, const unsigned char *buffer, int length, ZYNMMColorProfile *&profile,
                         int page) override;
    HRESULT GetImageData(const char *path, const unsigned char *buffer, int length, ZYNMMImageMetadata &metadata,
                         int page) override;
    HRESULT Read(const char *path, const unsigned char *buffer, int length, ZYNPixelImage *&image,
                 int page) override;
    HRESULT Write(const ZYNPixelImage *image, unsigned char *&buffer, int &length,
                  const ZYNMMImageWriteProp &prop) override;
    HRESULT Write(const ZYNPixelImage *image, ZYNUnicodeString path, const ZYNMMImageWriteProp &prop) override;

private:
    void Announce(ZYNMMImageFormat format, ZYNMMImageCompression compression, ZYNMMImageBPP read,
                  ZYNMMImageBPP write)
    {
        AddFormat(new (std::nothrow) ZYNMMFormatInfo(format, compression, read, write));
    }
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

HRESULT ZYNMMRasterEngineOpenAPI::GetNumberOfPages(const char *path, const unsigned char *buffer, int length,
                                                  int &pages)
{
    return Contained([&] {
        pages = 0;
        HRESULT hr;
        auto bitmap = zynengine::Open(path, buffer, length, &hr);
        if (!bitmap)
            return hr;
        pages = zynengine::CountPages(*bitmap);
        return S_OK;
    });
}

HRESULT ZYNMMRasterEngineOpenAPI::GetNumberOfTiles(const char *path, const unsigned char *buffer, int length,
                                                  int &tiles)
{
    return Contained([&] {
        tiles = 0;
        HRESULT hr;
        auto bitmap = zynengine::Open(path, buffer, length, &hr);
        if (!bitmap)
            return hr;
        tiles = static_cast<int>(bitmap->GetFrameInfo().tileCount);
        return S_OK;
    });
}

HRESULT ZYNMMRasterEngineOpenAPI::GetImageInfo(const char *path, const unsigned char *buffer, int length,
                                              ZYNMMImageProp &prop, ZYNMMImageSize &size, int page)
{
    return Contained([&] {
        HRESULT hr;
        auto bitmap = zynengine::Open(path, buffer, length, &hr);
        if (!bitmap)
            return hr;
        hr = zynengine::SelectPage(*bitmap, page);
        if (FAILED(hr))
            return hr;
        int bits = 0;
        zynengine::DescribeFrame(*bitmap, prop, size, bits);
        ZYNMMImageBPP depth = GetBPP(bits);
        // Deeper files (48 and 64 bits) are read as 24 and 32.
        if (depth == MMIBPP_NONE && bits > 32)
            depth = bitmap->GetFrameInfo().hasAlpha ? MMIBPP_32 : MMIBPP_24;
        prop._bpp = depth;
        return S_OK;
    });
}

HRESULT ZYNMMRasterEngineOpenAPI::GetImageData(const char *path, const unsigned char *buffer, int length,
                                              ZYNMMColorProfile *&profile, int page)
{
    return Contained([&] {
        profile = nullptr;
        HRESULT hr;
        auto bitmap = zynengine::Open(path, buffer, length, &hr);
        if (!bitmap)
            return hr;
        hr = zynengine::SelectPage(*bitmap, page);
        if (FAILED(hr))
            return hr;
        return zynengine::ReadProfile(*bitmap, profile);
    });
}

HRESULT ZYNMMRasterEngineOpenAPI::GetImageData(const char *path, const unsigned char *buffer, int length,
                                              ZYNMMImageMetadata &metadata, int page)
{
    return Contained([&] {
        HRESULT hr;
        auto bitmap = zynengine::Open(path, buffer, length, &hr);
        if (!bitmap)
            return hr;
        hr = zynengine::SelectPage(*bitmap, page);
        if (FAILED(hr))
            return hr;
        return zynengine::ReadMetadata(*bitmap, metadata);
    });
}

HRESULT ZYNMMRasterEngineOpenAPI::Read(const char *path, const unsigned char *buffer, int length,
                                      ZYNPixelImage *&image, int page)
{
    return Contained([&] {
        image = nullptr;
        HRESULT hr;
        auto bitmap = zynengine::Open(path, buffer, length, &hr);
        if (!bitmap)
            return hr;
        hr = zynengine::SelectPage(*bitmap, page);
        if (FAILED(hr))
            return hr;
        return zynengine::ReadImage(*bitmap, image);
    });
}

HRESULT ZYNMMRasterEngineOpenAPI::Write(const ZYNPixelImage *image, unsigned char *&buffer, int &length,
                                       const ZYNMMImageWriteProp &prop)
{
    return Contained([&] {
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
    return Contained([&] {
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
