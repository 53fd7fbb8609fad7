// Images made from SGI and picture files in memory, for the raster
// processor's file functions and for the broad-format engine, which reads
// these formats with the same code instead of handing them to MagickWand.
// The decoded size is checked against the decoding budget from the header,
// before the image is made.
#include "ZYNPictureCodec.h"
#include "ZYNSGICodec.h"

#include "ZYNDecodeBudget.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelImage.h"

#include <new>

namespace
{
// A new image of the size and format, with its byte buffer, or null.
ZYNPixelImage *NewImage(int width, int height, ZYNPixelImageFormat format, HRESULT *result)
{
    *result = ZYNCheckPixelImageBudget(uint64_t(width), uint64_t(height), format);
    if (FAILED(*result)) return nullptr;
    ZYNPixelImage *image = new (std::nothrow) ZYNPixelImage(width, height, format);
    if (image && image->GetFormat() == format && image->GetPixelsToModify()) return image;
    if (image) image->Release();
    *result = E_OUTOFMEMORY;
    return nullptr;
}
} // namespace

namespace ZYNSGI
{
ZYNPixelImageFormat FormatOf(const Header &header)
{
    static const ZYNPixelImageFormat kFormatOfChannels[] = {L, LA, RGB, RGBA};
    return header.channels >= 1 && header.channels <= kMaxChannels ? kFormatOfChannels[header.channels - 1]
                                                                    : BADFORMAT;
}

ZYNPixelImage *MakeImage(const uint8_t *data, size_t size, HRESULT *result)
{
    Header header;
    *result = ZYNMM_E_INVALIDFILE;
    if (!ReadHeader(data, size, header)) return nullptr;
    ZYNPixelImage *image = NewImage(header.width, header.height, FormatOf(header), result);
    if (!image) return nullptr;
    if (!DecodePixels(data, size, header, image->GetPixelsToModify())) {
        image->Release();
        *result = ZYNMM_E_INVALIDFILE;
        return nullptr;
    }
    *result = S_OK;
    return image;
}
} // namespace ZYNSGI

namespace ZYNPicture
{
ZYNPixelImage *MakeImage(const uint8_t *data, size_t size, HRESULT *result)
{
    Header header;
    *result = ZYNMM_E_INVALIDFILE;
    if (!ReadHeader(data, size, header)) return nullptr;
    ZYNPixelImage *image = NewImage(header.width, header.height, RGB, result);
    if (!image) return nullptr;
    // ReadHeader found all three planes in the block.
    const size_t width = static_cast<size_t>(header.width), height = static_cast<size_t>(header.height);
    const uint8_t *red = data + kHeaderBytes, *green = red + width * height, *blue = green + width * height;
    unsigned char *pixels = image->GetPixelsToModify();
    for (size_t r = 0; r < height; ++r) {
        unsigned char *out = pixels + (height - 1 - r) * width * 3;
        const size_t in = r * width;
        for (size_t x = 0; x < width; ++x) {
            out[3 * x] = red[in + x];
            out[3 * x + 1] = green[in + x];
            out[3 * x + 2] = blue[in + x];
        }
    }
    *result = S_OK;
    return image;
}
} // namespace ZYNPicture
