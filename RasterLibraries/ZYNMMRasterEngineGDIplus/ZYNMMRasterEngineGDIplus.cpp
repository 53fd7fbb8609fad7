// The codec-bridge engine ("GDIplus"): BMP, PNG, GIF, TIFF and JPEG files and
// memory blocks read and written with the bridge's rules (its pixel-format
// and palette decisions, grey by channel average, encoder parameters), on
// the same codec layer as the open-library engine.  Opening, pages, image
// information, profiles and EXIF blocks are the engine core's; only the
// pixels go through the bridge.  The library loads it by name and asks
// GetEngineGDIplus for the engine.
#include "engine/ZYNFileDescription.h"
#include "ZYNCodecLayerEngine.h"
#include "ZYNOpenEngineCore.h"

#include "engine/ZYNWritableLayout.h"

#include "ZYNDecodeBudget.h"
#include "ZYNMMRasterEngine.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelImage.h"
#include "ZYNReadWriteImageGDIPlus.h"
#include "engine/ZYNGDIPlusBridgeBitmap.h"

#include <new>

namespace
{

// The bridge's file kind for a write request; GPI_OTHER when it has none.
ZYNReadWriteGPIPlusFormat KindOf(const ZYNMMImageWriteProp &prop)
{
    switch (prop._format)
    {
    case MMIF_BMP: return GPI_BMP;
    case MMIF_PNG: return GPI_PNG;
    case MMIF_GIF: return GPI_GIF;
    case MMIF_JPEG: return GPI_JPEG;
    case MMIF_TIFF:
        switch (prop._comp)
        {
        case MMIC_LZW: return GPI_TIFF_LZW;
        case MMIC_FAX_G4: return GPI_TIFF_CCITT4;
        case MMIC_FAX_G3: return GPI_TIFF_CCITT3;
        case MMIC_HUFFMAN:
        case MMIC_RLE: return GPI_TIFF_RLE;
        default: return GPI_TIFF;
        }
    default: return GPI_OTHER;
    }
}

// The bridge writes L, RGB, RGBA and BILEVEL images; others go through a
// copy in the layout the bridge takes for the format.
ZYNPixelImageFormat BridgeLayout(const ZYNPixelImage *image, const ZYNMMImageWriteProp &prop)
{
    return ZYNWritableLayout::ForBridge(const_cast<ZYNPixelImage &>(*image).GetFormat(), prop._format);
}

class ZYNMMRasterEngineGDIplus final : public zynengine::CodecLayerEngine
{
public:
    ZYNMMRasterEngineGDIplus();

    HRESULT Read(const char *path, const unsigned char *buffer, int length, ZYNPixelImage *&image,
                 int page) override;
    HRESULT Write(const ZYNPixelImage *image, unsigned char *&buffer, int &length,
                  const ZYNMMImageWriteProp &prop) override;
    HRESULT Write(const ZYNPixelImage *image, ZYNUnicodeString path, const ZYNMMImageWriteProp &prop) override;

protected:
    // The bridge reads the active frame with its own rules.
    HRESULT ReadActiveFrame(zyncodec::Bitmap &bitmap, ZYNPixelImage *&image) override;
};

ZYNMMRasterEngineGDIplus::ZYNMMRasterEngineGDIplus()
{
    const ZYNMMImageBPP indexed = MMIBPP_1 | MMIBPP_4 | MMIBPP_8;
    const ZYNMMImageBPP any = indexed | MMIBPP_16 | MMIBPP_24 | MMIBPP_32;
    const ZYNMMImageBPP written = MMIBPP_1 | MMIBPP_8 | MMIBPP_24 | MMIBPP_32;
    Announce(MMIF_BMP, MMIC_UNCOMPRESSED, any, written);
    Announce(MMIF_PNG, MMIC_COMPRESSED, any, written);
    Announce(MMIF_GIF, MMIC_LZW, indexed, MMIBPP_8);
    Announce(MMIF_JPEG, MMIC_JPEG, MMIBPP_8 | MMIBPP_24 | MMIBPP_32, MMIBPP_8 | MMIBPP_24);
    Announce(MMIF_TIFF, MMIC_UNCOMPRESSED, any, written);
    Announce(MMIF_TIFF, MMIC_LZW, any, written);
    Announce(MMIF_TIFF, MMIC_HUFFMAN, MMIBPP_1, MMIBPP_1);
    Announce(MMIF_TIFF, MMIC_FAX_G3, MMIBPP_1, MMIBPP_1);
    Announce(MMIF_TIFF, MMIC_FAX_G4, MMIBPP_1, MMIBPP_1);
}

HRESULT ZYNMMRasterEngineGDIplus::Read(const char *path, const unsigned char *buffer, int length,
                                      ZYNPixelImage *&image, int page)
{
    return zynengine::Contained([&] {
        image = nullptr;
        HRESULT hr;
        // Pages and GIF frames are selected here; the bridge then reads the
        // active frame.
        auto bitmap = OpenPage(path, buffer, length, page, &hr);
        return bitmap ? ReadActiveFrame(*bitmap, image) : hr;
    });
}

HRESULT ZYNMMRasterEngineGDIplus::ReadActiveFrame(zyncodec::Bitmap &bitmap, ZYNPixelImage *&image)
{
    const HRESULT hr = ZYNGDIPlusBridgeRead(bitmap, image, 0);
    // A broken budget keeps the result that names its limit.
    if (ZYNBudgetLimitOfResult(hr) != ZYNBudgetLimit::None)
        return hr;
    return FAILED(hr) || !image ? ZYNMM_E_INVALIDFILE : S_OK;
}

HRESULT ZYNMMRasterEngineGDIplus::Write(const ZYNPixelImage *image, unsigned char *&buffer, int &length,
                                       const ZYNMMImageWriteProp &prop)
{
    return zynengine::Contained([&] {
        buffer = nullptr;
        length = 0;
        if (!image)
            return E_INVALIDARG;
        const ZYNReadWriteGPIPlusFormat kind = KindOf(prop);
        if (kind == GPI_OTHER)
            return ZYNMM_E_FORMATNOSUPPORT;
        const ZYNWritableImage source(image, BridgeLayout(image, prop));
        if (!source.Get())
            return E_OUTOFMEMORY;
        unsigned char *data = nullptr;
        int size = 0;
        HRESULT hr = ZYNGDIPlusBridgeWrite(source.Get(), kind, nullptr, &data, &size, prop._quality);
        if (FAILED(hr) || !data)
        {
            delete[] data;
            return E_FAIL;
        }
        buffer = data;
        length = size;
        return S_OK;
    });
}

HRESULT ZYNMMRasterEngineGDIplus::Write(const ZYNPixelImage *image, ZYNUnicodeString path,
                                       const ZYNMMImageWriteProp &prop)
{
    return zynengine::Contained([&] {
        if (!image)
            return E_INVALIDARG;
        const ZYNReadWriteGPIPlusFormat kind = KindOf(prop);
        if (kind == GPI_OTHER)
            return ZYNMM_E_FORMATNOSUPPORT;
        const ZYNWritableImage source(image, BridgeLayout(image, prop));
        if (!source.Get())
            return E_OUTOFMEMORY;
        const HRESULT hr = ZYNGDIPlusBridgeWrite(source.Get(), kind, &path, nullptr, nullptr, prop._quality);
        if (hr == ZYNMM_E_FILEWRITE)
            return hr;
        return FAILED(hr) ? ZYNMM_E_FILECREATE : S_OK;
    });
}

} // namespace

extern "C" ZYNMMRasterEngine *GetEngineGDIplus()
{
    return new (std::nothrow) ZYNMMRasterEngineGDIplus();
}
