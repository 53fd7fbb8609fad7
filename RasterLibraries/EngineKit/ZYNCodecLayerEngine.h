// The operations every engine on the codec layer answers the same way: page
// and tile counts, image information, the embedded profile and EXIF block.
// The open-library and codec-bridge engines derive from it and add only how
// they read pixels and write files.
#pragma once

#include "ZYNMMRasterEngine.h"
#include "ZYNOpenEngineCore.h"

#include <new>

namespace zynengine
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

class CodecLayerEngine : public ZYNMMRasterEngine
{
public:
    HRESULT GetNumberOfPages(const char *path, const unsigned char *buffer, int length, int &pages) override;
    HRESULT GetNumberOfTiles(const char *path, const unsigned char *buffer, int length, int &tiles) override;
    HRESULT GetImageInfo(const char *path, const unsigned char *buffer, int length, ZYNMMImageProp &prop,
                         ZYNMMImageSize &size, int page) override;
    HRESULT GetImageData(const char *path, const unsigned char *buffer, int length, ZYNMMColorProfile *&profile,
                         int page) override;
    HRESULT GetImageData(const char *path, const unsigned char *buffer, int length, ZYNMMImageMetadata &metadata,
                         int page) override;
    // The block opened once as a codec-layer bitmap: its pages (GIF frames,
    // TIFF directories) are then selected and read as Read reads them, the
    // bitmap keeping its place and its composed canvas between pages.  Null
    // for a block the codec layer does not open.
    ZYNMMRasterPageReader *OpenPages(const unsigned char *buffer, int length) override;

protected:
    void Announce(ZYNMMImageFormat format, ZYNMMImageCompression compression, ZYNMMImageBPP read,
                  ZYNMMImageBPP write)
    {
        AddFormat(new (std::nothrow) ZYNMMFormatInfo(format, compression, read, write));
    }
    // The formats of the codec layer, with what the engine core reads and
    // writes of each.
    void AnnounceCommonFormats();
    // What the active frame is, with its depth in the library's terms
    // (48 and 64-bit files are read as 24 and 32 bits).
    static void Describe(const zyncodec::Bitmap &bitmap, ZYNMMImageProp &prop, ZYNMMImageSize &size);
    // Opens the source, a file of a format the engine announces, and
    // selects the page; null with *result set on failure.
    std::unique_ptr<zyncodec::Bitmap> OpenPage(const char *path, const unsigned char *buffer, int length, int page,
                                               HRESULT *result) const;
    // A new image of the bitmap's active frame for the caller: what the
    // engine's Read makes once the page is selected (the engine core's
    // ReadImage unless the engine reads frames its own way).
    virtual HRESULT ReadActiveFrame(zyncodec::Bitmap &bitmap, ZYNPixelImage *&image);

private:
    class PageReader;
    // Opens the source; files of the codec layer's formats that the engine
    // does not announce are not supported here.
    std::unique_ptr<zyncodec::Bitmap> OpenAnnounced(const char *path, const unsigned char *buffer, int length,
                                                    HRESULT *result) const;
};

} // namespace zynengine
