// Reading half of the codec bridge: ZYNReadImageGDIPlus, ZYNReadImageMemGDIPlus,
// ZYNReadImageGDIPlusBITMAP, ZYNReadImageNumberOfPagesGDIPlus,
// ZYNReadImageTypeGDIPlus and the information queries.  The target format
// follows from the codec's pixel format, grey flag and palette; pixels are
// decoded straight into the image's buffer, bottom row first.
#include "ZYNGDIPlusBridgeShared.h"

#include "CCITT.h"
#include "engine/ZYNFileDescription.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNDecodeBudget.h"
#include "ZYNPixelImage.h"
#include "ZYNReadWriteImageGDIPlus.h"
#include "engine/ZYNGDIPlusBridgeBitmap.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace ZYNGDIPlusBridge;

namespace
{
using zyncodec::PixelFormat;

bool IsBlack(uint32_t argb) { return (argb & 0x00FFFFFFu) == 0; }
bool IsWhite(uint32_t argb) { return (argb & 0x00FFFFFFu) == 0x00FFFFFFu; }

// Indexed frames: the palette decides between bilevel, grey, colour and
// colour with alpha.  A transparent entry anywhere makes the image RGBA,
// even after a colour entry: transparent palette pictures (the transparent
// index is usually last) must not lose their transparency.
ZYNPixelImageFormat TargetFromPalette(const std::vector<uint32_t> &palette)
{
    if (palette.empty()) return BILEVEL;
    for (uint32_t entry : palette)
        if ((entry >> 24) < 255) return RGBA;
    bool grey = false;
    for (uint32_t entry : palette) {
        if (IsBlack(entry) || IsWhite(entry)) continue;
        const uint32_t r = (entry >> 16) & 0xFF, g = (entry >> 8) & 0xFF, b = entry & 0xFF;
        if (r != g || g != b) return RGB;
        grey = true;
    }
    return grey ? L : BILEVEL;
}

// BADFORMAT when the bridge cannot read the frame.
ZYNPixelImageFormat TargetFormat(const zyncodec::FrameInfo &info)
{
    if (info.grayColorSpace && info.pixelFormat != PixelFormat::Indexed1) return L;
    switch (info.pixelFormat) {
    case PixelFormat::Gray16: return L;
    case PixelFormat::RGB555:
    case PixelFormat::RGB565:
    case PixelFormat::RGB24:
    case PixelFormat::RGB32:
    case PixelFormat::RGB48: return RGB;
    case PixelFormat::ARGB1555:
    case PixelFormat::ARGB32:
    case PixelFormat::PARGB32:
    case PixelFormat::ARGB64:
    case PixelFormat::PARGB64: return RGBA;
    case PixelFormat::Indexed1:
    case PixelFormat::Indexed4:
    case PixelFormat::Indexed8: return TargetFromPalette(info.palette);
    case PixelFormat::GrayAlpha16: // an encoder source, never a decoded frame
    case PixelFormat::Undefined: break;
    }
    return BADFORMAT;
}

const char *PixelFormatName(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Undefined: return "Undefined";
    case PixelFormat::Indexed1: return "Indexed1";
    case PixelFormat::Indexed4: return "Indexed4";
    case PixelFormat::Indexed8: return "Indexed8";
    case PixelFormat::Gray16: return "Gray16";
    case PixelFormat::RGB555: return "RGB555";
    case PixelFormat::RGB565: return "RGB565";
    case PixelFormat::ARGB1555: return "ARGB1555";
    case PixelFormat::RGB24: return "RGB24";
    case PixelFormat::RGB32: return "RGB32";
    case PixelFormat::ARGB32: return "ARGB32";
    case PixelFormat::PARGB32: return "PARGB32";
    case PixelFormat::RGB48: return "RGB48";
    case PixelFormat::ARGB64: return "ARGB64";
    case PixelFormat::PARGB64: return "PARGB64";
    case PixelFormat::GrayAlpha16: return "GrayAlpha16";
    }
    return "Undefined";
}

const char *CompressionName(zyncodec::Compression compression)
{
    using zyncodec::Compression;
    switch (compression) {
    case Compression::None: return "none";
    case Compression::RLE4: return "RLE4";
    case Compression::RLE8: return "RLE8";
    case Compression::BitFields: return "bit fields";
    case Compression::Deflate: return "deflate";
    case Compression::LZW: return "LZW";
    case Compression::PackBits: return "PackBits";
    case Compression::CCITTRLE: return "CCITT RLE";
    case Compression::CCITTG3: return "CCITT G3";
    case Compression::CCITTG4: return "CCITT G4";
    case Compression::JPEG: return "JPEG";
    case Compression::TargaRLE: return "Targa RLE";
    case Compression::PCXRLE: return "PCX RLE";
    case Compression::Other: return "other";
    }
    return "other";
}

void ReleaseImage(ZYNPixelImage *&image)
{
    if (image) image->Release();
    image = nullptr;
}

// A new image of the frame's size, or null (sizes beyond int or beyond the
// buffer size test give an invalid image, which is dropped).  Byte buffers
// are left unfilled: a successful decode writes every row, and a failed one
// drops the image.
ZYNPixelImage *NewImage(const zyncodec::FrameInfo &info, ZYNPixelImageFormat format)
{
    if (info.width < 1 || info.height < 1 || info.width > INT_MAX || info.height > INT_MAX) return nullptr;
    ZYNPixelImage *image = ZYNPixelImageAccess::NewOverwrittenImage(static_cast<int>(info.width),
                                                                    static_cast<int>(info.height), format);
    if (image && !ZYNPixelImageAccess::IsValid(*image)) ReleaseImage(image);
    return image;
}

// L, RGB and RGBA: the codec writes the rows straight into the image's
// buffer, the picture's top row into the image's last row.
ZYNPixelImage *ReadBytes(zyncodec::Bitmap &bitmap, const zyncodec::FrameInfo &info, ZYNPixelImageFormat format)
{
    ZYNPixelImage *image = NewImage(info, format);
    if (!image) return nullptr;
    unsigned char *pixels = image->GetPixelsToModify();
    if (!pixels) {
        ReleaseImage(image);
        return nullptr;
    }
    const zyncodec::Layout layout = format == L     ? zyncodec::Layout::Gray8
                                    : format == RGB ? zyncodec::Layout::RGB24
                                                    : zyncodec::Layout::RGBA32;
    const size_t rowBytes = ZYNPixelImageAccess::RowBytes(static_cast<int>(info.width), format);
    uint8_t *top = pixels + (static_cast<size_t>(info.height) - 1) * rowBytes;
    // A frame the codec cannot decode is a failed read, not a black picture.
    if (bitmap.Decode(layout, top, -static_cast<ptrdiff_t>(rowBytes)) != zyncodec::Status::Ok)
        ReleaseImage(image);
    return image;
}

// BILEVEL: every row is packed (a set bit for a black pixel) and coded into
// the image's run table.  Bilevel frames only hold pure black and pure white
// (their palettes decided so), so the grey layout tells them apart exactly
// and costs a byte a pixel instead of four.
ZYNPixelImage *ReadBiLevel(zyncodec::Bitmap &bitmap, const zyncodec::FrameInfo &info)
{
    ZYNPixelImage *image = NewImage(info, BILEVEL);
    if (!image) return nullptr;
    const size_t width = info.width, height = info.height;
    // Both sizes fit an int (the image exists), so the product fits 64 bits.
    const size_t greyBytes = width * height;
    std::unique_ptr<uint8_t[]> grey(new (std::nothrow) uint8_t[greyBytes]);
    const size_t packedBytes = ((width + 7) / 8 + 3) / 4 * 4;
    std::unique_ptr<unsigned char[]> packed(new (std::nothrow) unsigned char[packedBytes]);
    // Bottom row first, as the run table is.
    if (!grey || !packed ||
        bitmap.Decode(zyncodec::Layout::Gray8, grey.get() + (height - 1) * width, -static_cast<ptrdiff_t>(width)) !=
            zyncodec::Status::Ok) {
        ReleaseImage(image);
        return nullptr;
    }
    for (size_t row = 0; row < height; ++row) {
        const uint8_t *g = grey.get() + row * width;
        std::memset(packed.get(), 0, packedBytes);
        for (size_t x = 0; x < width; ++x)
            if (g[x] == 0) packed[x >> 3] |= static_cast<unsigned char>(0x80u >> (x & 7));
        unsigned char *coded = nullptr;
        const unsigned int length = CCITT::encode(coded, packed.get(), static_cast<unsigned int>(width));
        unsigned char *string =
            length <= static_cast<unsigned int>(INT_MAX) ? ZYNPixelImageAccess::AdoptCodedRow(coded, length) : nullptr;
        if (!string) {
            if (coded && length > static_cast<unsigned int>(INT_MAX)) ::operator delete(coded);
            ReleaseImage(image);
            return nullptr;
        }
        const int r = static_cast<int>(row);
        image->GetPixelsRuns(r) = string;
        image->GetPixelsRunsLength(r) = static_cast<int>(length);
    }
    return image;
}

HRESULT ReadBitmap(zyncodec::Bitmap &bitmap, ZYNPixelImage *&image, int frame)
{
    if (FromRawFormat(bitmap.GetRawFormat()) == GPI_OTHER) return E_FAIL;
    if (frame > 0 && static_cast<unsigned>(frame) < bitmap.GetFrameCount(zyncodec::FrameDimension::Page)) {
        // Page 0's pixels under page N's name would be wrong data.
        if (bitmap.SelectActiveFrame(zyncodec::FrameDimension::Page, static_cast<unsigned>(frame)) !=
            zyncodec::Status::Ok)
            return E_FAIL;
    }
    const zyncodec::FrameInfo &info = bitmap.GetFrameInfo();
    const ZYNPixelImageFormat target = TargetFormat(info);
    if (target == BADFORMAT) return E_FAIL;
    // Over the decoding budget: refused before the image is made, with the
    // result that names the limit.
    const HRESULT budget = ZYNCheckPixelImageBudget(info.width, info.height, target);
    if (FAILED(budget)) return budget;
    image = target == BILEVEL ? ReadBiLevel(bitmap, info) : ReadBytes(bitmap, info, target);
    if (!image) return E_FAIL;
    // A missing (or nonsensical) resolution keeps the image's own pixel size.
    ZYNFileDescription::SetResolution(*image, info.dpiX, info.dpiY);
    ZYNFileDescription::AttachEmbedded(*image, bitmap);
    return S_OK;
}

std::unique_ptr<zyncodec::Bitmap> OpenFile(const ZYNUnicodeString &path)
{
    zyncodec::Status status;
    return zyncodec::Bitmap::FromFile(ToCodecPath(path), &status, ZYNFileDescription::CodecLimits());
}

void FillInfo(zyncodec::Bitmap &bitmap, ZYNGDIPlusImageInfo &out)
{
    const zyncodec::FrameInfo &info = bitmap.GetFrameInfo();
    ZYNGDIPlusImageInfo result;
    result.type = FromRawFormat(bitmap.GetRawFormat());
    result.width = info.width > INT_MAX ? INT_MAX : static_cast<int>(info.width);
    result.height = info.height > INT_MAX ? INT_MAX : static_cast<int>(info.height);
    result.pixelFormat = PixelFormatName(info.pixelFormat);
    result.target = TargetFormat(info);
    result.compression = CompressionName(info.compression);
    result.bitsPerSample = info.bitsPerSample;
    result.samplesPerPixel = info.samplesPerPixel;
    const unsigned pages = bitmap.GetFrameCount(zyncodec::FrameDimension::Page);
    const unsigned times = bitmap.GetFrameCount(zyncodec::FrameDimension::Time);
    result.pages = pages > INT_MAX ? INT_MAX : static_cast<int>(pages);
    result.times = times > INT_MAX ? INT_MAX : static_cast<int>(times);
    result.dpiX = info.dpiX;
    result.dpiY = info.dpiY;
    const size_t icc = bitmap.GetIccProfile().size();
    const size_t exif = bitmap.GetExifBlock().size();
    result.iccProfileBytes = icc > INT_MAX ? INT_MAX : static_cast<int>(icc);
    result.exifBytes = exif > INT_MAX ? INT_MAX : static_cast<int>(exif);
    out = result;
}
} // namespace

namespace
{
HRESULT ReadBitmapGuarded(zyncodec::Bitmap &bitmap, ZYNPixelImage *&image, int frame)
{
    try {
        const HRESULT result = ReadBitmap(bitmap, image, frame);
        if (result != S_OK) ReleaseImage(image);
        return result;
    } catch (...) {
        ReleaseImage(image);
        return E_FAIL;
    }
}
} // namespace

HRESULT ZYNGDIPlusBridgeRead(zyncodec::Bitmap &bitmap, ZYNPixelImage *&image, int frame)
{
    ReleaseImage(image);
    return ReadBitmapGuarded(bitmap, image, frame);
}

HRESULT ZYNReadImageGDIPlusBITMAP(zyncodec::Bitmap &bitmap, ZYNPixelImage *&image, int frame)
{
    CheckActivation();
    return ZYNGDIPlusBridgeRead(bitmap, image, frame);
}

HRESULT ZYNReadImageGDIPlus(ZYNUnicodeString path, ZYNPixelImage *&image, int frame)
{
    CheckActivation();
    ReleaseImage(image);
    try {
        if (!HasReadableExtension(path)) return E_FAIL;
        std::unique_ptr<zyncodec::Bitmap> bitmap = OpenFile(path);
        if (!bitmap) return E_FAIL;
        return ReadBitmapGuarded(*bitmap, image, frame);
    } catch (...) {
        ReleaseImage(image);
        return E_FAIL;
    }
}

HRESULT ZYNReadImageMemGDIPlus(const unsigned char *data, int size, ZYNPixelImage *&image, int frame)
{
    CheckActivation();
    ReleaseImage(image);
    if (size < 1 || !data) return E_FAIL;
    try {
        // The codec reads the block in place: it outlives the bitmap here.
        zyncodec::Status status;
        std::unique_ptr<zyncodec::Bitmap> bitmap =
            zyncodec::Bitmap::FromMemory(data, static_cast<size_t>(size), &status, ZYNFileDescription::CodecLimits());
        if (!bitmap) return E_FAIL;
        return ReadBitmapGuarded(*bitmap, image, frame);
    } catch (...) {
        ReleaseImage(image);
        return E_FAIL;
    }
}

HRESULT ZYNReadImageNumberOfPagesGDIPlus(ZYNUnicodeString path, int &pages)
{
    CheckActivation();
    try {
        if (!HasReadableExtension(path)) return E_FAIL;
        std::unique_ptr<zyncodec::Bitmap> bitmap = OpenFile(path);
        if (!bitmap || FromRawFormat(bitmap->GetRawFormat()) == GPI_OTHER) return E_FAIL;
        const unsigned count = bitmap->GetFrameCount(zyncodec::FrameDimension::Page);
        pages = count > INT_MAX ? INT_MAX : static_cast<int>(count);
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT ZYNReadImageTypeGDIPlus(ZYNUnicodeString path, ZYNReadWriteGPIPlusFormat &type)
{
    CheckActivation();
    try {
        if (!HasReadableExtension(path)) {
            type = GPI_OTHER;
            return S_OK;
        }
        std::unique_ptr<zyncodec::Bitmap> bitmap = OpenFile(path);
        if (!bitmap) return E_FAIL;
        const ZYNReadWriteGPIPlusFormat kind = FromRawFormat(bitmap->GetRawFormat());
        if (kind == GPI_OTHER) return E_FAIL;
        type = kind;
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT ZYNReadImageInfoGDIPlus(ZYNUnicodeString path, ZYNGDIPlusImageInfo &info)
{
    CheckActivation();
    try {
        if (!HasReadableExtension(path)) return E_FAIL;
        std::unique_ptr<zyncodec::Bitmap> bitmap = OpenFile(path);
        if (!bitmap || FromRawFormat(bitmap->GetRawFormat()) == GPI_OTHER) return E_FAIL;
        FillInfo(*bitmap, info);
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT ZYNReadImageInfoMemGDIPlus(const unsigned char *data, int size, ZYNGDIPlusImageInfo &info)
{
    CheckActivation();
    if (size < 1 || !data) return E_FAIL;
    try {
        zyncodec::Status status;
        std::unique_ptr<zyncodec::Bitmap> bitmap =
            zyncodec::Bitmap::FromMemory(data, static_cast<size_t>(size), &status, ZYNFileDescription::CodecLimits());
        if (!bitmap || FromRawFormat(bitmap->GetRawFormat()) == GPI_OTHER) return E_FAIL;
        FillInfo(*bitmap, info);
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}
