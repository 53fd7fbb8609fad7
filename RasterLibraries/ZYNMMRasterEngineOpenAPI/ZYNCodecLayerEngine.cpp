// The shared operations of the engines on the codec layer.
#include "ZYNCodecLayerEngine.h"

namespace zynengine
{

std::unique_ptr<zyncodec::Bitmap> CodecLayerEngine::OpenPage(const char *path, const unsigned char *buffer,
                                                             int length, int page, HRESULT *result)
{
    auto bitmap = Open(path, buffer, length, result);
    if (!bitmap)
        return nullptr;
    *result = SelectPage(*bitmap, page);
    if (FAILED(*result))
        return nullptr;
    return bitmap;
}

HRESULT CodecLayerEngine::GetNumberOfPages(const char *path, const unsigned char *buffer, int length, int &pages)
{
    return Contained([&] {
        pages = 0;
        HRESULT hr;
        auto bitmap = Open(path, buffer, length, &hr);
        if (!bitmap)
            return hr;
        pages = CountPages(*bitmap);
        return S_OK;
    });
}

HRESULT CodecLayerEngine::GetNumberOfTiles(const char *path, const unsigned char *buffer, int length, int &tiles)
{
    return Contained([&] {
        tiles = 0;
        HRESULT hr;
        auto bitmap = Open(path, buffer, length, &hr);
        if (!bitmap)
            return hr;
        tiles = static_cast<int>(bitmap->GetFrameInfo().tileCount);
        return S_OK;
    });
}

HRESULT CodecLayerEngine::GetImageInfo(const char *path, const unsigned char *buffer, int length,
                                       ZYNMMImageProp &prop, ZYNMMImageSize &size, int page)
{
    return Contained([&] {
        HRESULT hr;
        auto bitmap = OpenPage(path, buffer, length, page, &hr);
        if (!bitmap)
            return hr;
        int bits = 0;
        DescribeFrame(*bitmap, prop, size, bits);
        ZYNMMImageBPP depth = GetBPP(bits);
        // Deeper files (48 and 64 bits) are read as 24 and 32.
        if (depth == MMIBPP_NONE && bits > 32)
            depth = bitmap->GetFrameInfo().hasAlpha ? MMIBPP_32 : MMIBPP_24;
        prop._bpp = depth;
        return S_OK;
    });
}

HRESULT CodecLayerEngine::GetImageData(const char *path, const unsigned char *buffer, int length,
                                       ZYNMMColorProfile *&profile, int page)
{
    return Contained([&] {
        profile = nullptr;
        HRESULT hr;
        auto bitmap = OpenPage(path, buffer, length, page, &hr);
        return bitmap ? ReadProfile(*bitmap, profile) : hr;
    });
}

HRESULT CodecLayerEngine::GetImageData(const char *path, const unsigned char *buffer, int length,
                                       ZYNMMImageMetadata &metadata, int page)
{
    return Contained([&] {
        HRESULT hr;
        auto bitmap = OpenPage(path, buffer, length, page, &hr);
        return bitmap ? ReadMetadata(*bitmap, metadata) : hr;
    });
}

} // namespace zynengine
