// The shared operations of the engines on the codec layer.
#include "ZYNCodecLayerEngine.h"

#include "ZYNMMResultCodes.h"

namespace zynengine
{

// Each row pairs a format and compression with the depths read and the depths written; MMIBPP_NONE
// in a column means that the pair is not read or not written. The rows also decide what opens:
// OpenAnnounced searches the same list, by format alone, so a file whose format has no row is
// refused whatever its compression.
void CodecLayerEngine::AnnounceCommonFormats()
{
    constexpr ZYNMMImageBPP written = MMIBPP_1 | MMIBPP_8 | MMIBPP_24 | MMIBPP_32;
    constexpr ZYNMMImageBPP indexed =
        MMIBPP_1 | MMIBPP_2 | MMIBPP_3 | MMIBPP_4 | MMIBPP_5 | MMIBPP_6 | MMIBPP_7 | MMIBPP_8;
    constexpr ZYNMMImageBPP any = indexed | MMIBPP_16 | MMIBPP_24 | MMIBPP_32;
    Announce(MMIF_PNG, MMIC_COMPRESSED, any, written);
    Announce(MMIF_PNG, MMIC_INTERLACED, any, MMIBPP_NONE);
    Announce(MMIF_JPEG, MMIC_JPEG, MMIBPP_8 | MMIBPP_24 | MMIBPP_32, MMIBPP_8 | MMIBPP_24);
    Announce(MMIF_TIFF, MMIC_UNCOMPRESSED, any, written);
    Announce(MMIF_TIFF, MMIC_LZW, any, written);
    Announce(MMIF_TIFF, MMIC_PACKBITS, any, written);
    Announce(MMIF_TIFF, MMIC_COMPRESSED, any, MMIBPP_NONE);
    Announce(MMIF_TIFF, MMIC_HUFFMAN, MMIBPP_1, MMIBPP_1);
    Announce(MMIF_TIFF, MMIC_FAX_G3, MMIBPP_1, MMIBPP_1);
    Announce(MMIF_TIFF, MMIC_FAX_G4, MMIBPP_1, MMIBPP_1);
    Announce(MMIF_TIFF, MMIC_JPEG, MMIBPP_8 | MMIBPP_24, MMIBPP_NONE);
    Announce(MMIF_GIF, MMIC_LZW, indexed, MMIBPP_8);
    Announce(MMIF_GIF, MMIC_INTERLACED, indexed, MMIBPP_NONE);
    Announce(MMIF_BMP, MMIC_UNCOMPRESSED, any, written);
    Announce(MMIF_BMP, MMIC_COMPRESSED, MMIBPP_4 | MMIBPP_8, MMIBPP_4 | MMIBPP_8);
    // InterLeave BitMap is written only (ByteRun1: indexed planes or 24 deep ones).
    Announce(MMIF_IFF, MMIC_RLE, MMIBPP_NONE, indexed | MMIBPP_24);
}

void CodecLayerEngine::Describe(const zyncodec::Bitmap &bitmap, ZYNMMImageProp &prop, ZYNMMImageSize &size)
{
    int bits = 0;
    DescribeFrame(bitmap, prop, size, bits);
    ZYNMMImageBPP depth = GetBPP(bits);
    // Only depths above 32 bits that GetBPP has no code for are mapped, and the alpha flag
    // decides, not the bit count: 48 bits without alpha gives 24, 64 bits with alpha gives 32. An
    // unknown depth of 32 bits or less stays MMIBPP_NONE.
    if (depth == MMIBPP_NONE && bits > 32)
        depth = bitmap.GetFrameInfo().hasAlpha ? MMIBPP_32 : MMIBPP_24;
    // Set after DescribeFrame, which is handed the same prop, so that this depth is the one that
    // stands.
    prop._bpp = depth;
}

// The result pointer must not be null, since a refusal is written through it. The callers pass an
// uninitialised HRESULT and read it only when the returned bitmap is null.
std::unique_ptr<zyncodec::Bitmap> CodecLayerEngine::OpenAnnounced(const char *path, const unsigned char *buffer,
                                                                  int length, HRESULT *result) const
{
    auto bitmap = Open(path, buffer, length, result);
    if (!bitmap)
        return nullptr;
    const ZYNMMImageFormat format = FormatCode(bitmap->GetRawFormat());
    const ZYNListPtrZYNMMFormatInfo *formats = GetFormatsList();
    // The list counts from 1 to Size() inclusive. Null entries are passed over, and a null list
    // matches nothing, so every file is then refused.
    for (int i = 1; formats && i <= formats->Size(); ++i)
        if (const ZYNMMFormatInfo *info = formats->Get(i))
            if (info->GetFormat() == format)
                return bitmap;
    *result = ZYNMM_E_FORMATNOSUPPORT;
    return nullptr;
}

std::unique_ptr<zyncodec::Bitmap> CodecLayerEngine::OpenPage(const char *path, const unsigned char *buffer,
                                                             int length, int page, HRESULT *result) const
{
    auto bitmap = OpenAnnounced(path, buffer, length, result);
    if (!bitmap)
        return nullptr;
    *result = SelectPage(*bitmap, page);
    // Returning null here destroys the bitmap, so a caller gets either a bitmap with the page
    // selected or nothing and the failure code.
    if (FAILED(*result))
        return nullptr;
    return bitmap;
}

// Reads whichever frame is active, so the page must be selected first, as PageReader::Read does.
HRESULT CodecLayerEngine::ReadActiveFrame(zyncodec::Bitmap &bitmap, ZYNPixelImage *&image)
{
    return ReadImage(bitmap, image);
}

// Owns the bitmap but only refers to the engine, so the engine must outlive the reader.
class CodecLayerEngine::PageReader final : public ZYNMMRasterPageReader
{
public:
    PageReader(CodecLayerEngine &engine, std::unique_ptr<zyncodec::Bitmap> bitmap)
        : _engine(engine), _bitmap(std::move(bitmap))
    {
    }

    HRESULT Read(int page, ZYNPixelImage *&image) override
    {
        // The image is cleared before the page is selected, so a failed selection leaves null. An
        // image passed in is overwritten, not released; the caller must have let go of it before.
        return Contained([&] {
            image = nullptr;
            const HRESULT hr = SelectPage(*_bitmap, page);
            return FAILED(hr) ? hr : _engine.ReadActiveFrame(*_bitmap, image);
        });
    }

private:
    CodecLayerEngine &_engine;
    std::unique_ptr<zyncodec::Bitmap> _bitmap;
};

// The caller owns the reader returned. The null path makes the block the source, and the reason
// for a failure is dropped: the caller sees only null.
ZYNMMRasterPageReader *CodecLayerEngine::OpenPages(const unsigned char *buffer, int length)
{
    try
    {
        HRESULT hr;
        auto bitmap = OpenAnnounced(nullptr, buffer, length, &hr);
        return bitmap ? new PageReader(*this, std::move(bitmap)) : nullptr;
    }
    catch (const std::bad_alloc &)
    {
        return nullptr;
    }
}

HRESULT CodecLayerEngine::GetNumberOfPages(const char *path, const unsigned char *buffer, int length, int &pages)
{
    return Contained([&] {
        pages = 0;
        HRESULT hr;
        auto bitmap = OpenAnnounced(path, buffer, length, &hr);
        if (!bitmap)
            return hr;
        // Counted only once the source is open, so a failed open leaves the count at 0.
        pages = CountPages(*bitmap);
        return S_OK;
    });
}

HRESULT CodecLayerEngine::GetNumberOfTiles(const char *path, const unsigned char *buffer, int length, int &tiles)
{
    return Contained([&] {
        tiles = 0;
        HRESULT hr;
        auto bitmap = OpenAnnounced(path, buffer, length, &hr);
        if (!bitmap)
            return hr;
        // No page is selected here, so the count is that of the frame active after opening.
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
        // On a failed open or page selection, prop and size keep what the caller had in them.
        if (!bitmap)
            return hr;
        Describe(*bitmap, prop, size);
        return S_OK;
    });
}

HRESULT CodecLayerEngine::GetImageData(const char *path, const unsigned char *buffer, int length,
                                       ZYNMMColorProfile *&profile, int page)
{
    return Contained([&] {
        // Cleared first, so that the caller never finds a stale pointer after a failed open.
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
        // Unlike the profile, the metadata is not reset here: after a failed open it is as the
        // caller passed it.
        return bitmap ? ReadMetadata(*bitmap, metadata) : hr;
    });
}

} // namespace zynengine
