// Writing half of the codec bridge: ZYNWriteImageGDIPlus.  The image's
// bottom-up rows (bilevel ones unpacked into a device-independent pixel
// array by GetDIBPixelsFromPixelImage) are handed to the encoder from the
// top, with the encoder chosen by MIME type and the encoder parameters of
// the file kind.
#include "ZYNGDIPlusBridgeShared.h"

#include "engine/ZYNFileDescription.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNDIBBridge.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelImage.h"
#include "ZYNReadWriteImageGDIPlus.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace ZYNGDIPlusBridge;

namespace
{
// The platform's compression codes, as the TIFF encoder parameter carries them.
constexpr int32_t kEncoderValueCompressionLZW = 2;
constexpr int32_t kEncoderValueCompressionCCITT3 = 3;
constexpr int32_t kEncoderValueCompressionCCITT4 = 4;
constexpr int32_t kEncoderValueCompressionRle = 5;
constexpr int32_t kEncoderValueCompressionNone = 6;

// The encoder parameters, like the platform's parameter blocks they stand
// for, but one set per thread: every write overwrites them, and writes of
// other threads meanwhile must not change what this one encodes.
struct EncoderParameters
{
    int32_t compression = kEncoderValueCompressionNone;
    int32_t colorDepth = 24;
    int32_t quality = 75;
};
thread_local EncoderParameters g_encoderParameters;

const char *MimeType(ZYNReadWriteGPIPlusFormat type)
{
    switch (type) {
    case GPI_BMP: return "image/bmp";
    case GPI_PNG: return "image/png";
    case GPI_GIF: return "image/gif";
    case GPI_TIFF:
    case GPI_TIFF_RLE:
    case GPI_TIFF_CCITT4:
    case GPI_TIFF_CCITT3:
    case GPI_TIFF_LZW: return "image/tiff";
    case GPI_JPEG: return "image/jpeg";
    case GPI_OTHER: break;
    }
    return nullptr;
}

bool IsTiff(ZYNReadWriteGPIPlusFormat type) { return type >= GPI_TIFF && type <= GPI_TIFF_LZW; }
bool IsCCITT(ZYNReadWriteGPIPlusFormat type)
{
    return type == GPI_TIFF_RLE || type == GPI_TIFF_CCITT4 || type == GPI_TIFF_CCITT3;
}

int32_t CompressionCode(ZYNReadWriteGPIPlusFormat type)
{
    switch (type) {
    case GPI_TIFF_RLE: return kEncoderValueCompressionRle;
    case GPI_TIFF_CCITT4: return kEncoderValueCompressionCCITT4;
    case GPI_TIFF_CCITT3: return kEncoderValueCompressionCCITT3;
    case GPI_TIFF_LZW: return kEncoderValueCompressionLZW;
    default: return kEncoderValueCompressionNone;
    }
}

int32_t ColorDepth(ZYNReadWriteGPIPlusFormat type, ZYNPixelImageFormat format)
{
    if (IsCCITT(type)) return 1;
    switch (format) {
    case L: return 8;
    case LA:
    case RGBA: return 32;
    case BILEVEL: return 1;
    default: return 24;
    }
}

zyncodec::TiffCompression ToTiffCompression(int32_t code)
{
    switch (code) {
    case kEncoderValueCompressionLZW: return zyncodec::TiffCompression::LZW;
    case kEncoderValueCompressionCCITT3: return zyncodec::TiffCompression::CCITT3;
    case kEncoderValueCompressionCCITT4: return zyncodec::TiffCompression::CCITT4;
    case kEncoderValueCompressionRle: return zyncodec::TiffCompression::CCITTRLE;
    default: return zyncodec::TiffCompression::None;
    }
}

// Sets this thread's parameters for this write and returns them in the
// codec layer's terms.
zyncodec::EncodeOptions BuildEncoderParameters(ZYNReadWriteGPIPlusFormat type, ZYNPixelImageFormat format,
                                               int quality)
{
    zyncodec::EncodeOptions options;
    if (IsTiff(type)) {
        g_encoderParameters.compression = CompressionCode(type);
        g_encoderParameters.colorDepth = ColorDepth(type, format);
        options.tiffCompression = ToTiffCompression(g_encoderParameters.compression);
        options.tiffColorDepth = g_encoderParameters.colorDepth;
    } else if (type == GPI_JPEG) {
        g_encoderParameters.quality = quality;
        options.jpegQuality = g_encoderParameters.quality;
    }
    return options;
}

// The image as a bottom-up DIB pixel array, rows padded to 4 bytes.
struct DIBPixels
{
    std::unique_ptr<unsigned char[]> bytes;
    size_t stride = 0;
};

bool BuildDIB(const ZYNPixelImage &image, int width, int height, int bits, DIBPixels &dib)
{
    const uint64_t rowBits = static_cast<uint64_t>(width) * static_cast<uint64_t>(bits);
    const uint64_t rowBytes = rowBits / 8 + (rowBits % 8 ? 1 : 0);
    const uint64_t stride = (rowBytes + 3) / 4 * 4;
    // The filler takes int sizes.
    if (stride > static_cast<uint64_t>(INT_MAX) || stride * static_cast<uint64_t>(height) > SIZE_MAX / 2) return false;
    dib.stride = static_cast<size_t>(stride);
    dib.bytes.reset(new (std::nothrow) unsigned char[dib.stride * static_cast<size_t>(height)]);
    if (!dib.bytes) return false;
    GetDIBPixelsFromPixelImage(&image, dib.bytes.get(), width, height, static_cast<int>(stride),
                               static_cast<int>(rowBytes));
    return true;
}

HRESULT Write(const ZYNPixelImage &image, ZYNReadWriteGPIPlusFormat type, const ZYNUnicodeString *path,
              unsigned char **data, int *size, int quality)
{
    const ZYNPixelImageFormat format = ZYNPixelImageAccess::Format(image);
    if (format != L && format != RGB && format != RGBA && format != BILEVEL) return E_FAIL;
    const bool toMemory = data && size;
    if (!path && !toMemory) return E_FAIL;
    if (toMemory) {
        *data = nullptr;
        *size = 0;
    }
    if (IsCCITT(type) && format != BILEVEL) type = GPI_TIFF;
    const char *mime = MimeType(type);
    if (!mime || !zyncodec::HasEncoder(mime)) return E_FAIL;

    int width = 0, height = 0;
    image.GetSize(width, height);
    if (width < 1 || height < 1) return E_FAIL;
    zyncodec::EncodeSource source;
    source.width = static_cast<uint32_t>(width);
    source.height = static_cast<uint32_t>(height);
    switch (format) {
    case BILEVEL:
        source.pixelFormat = zyncodec::PixelFormat::Indexed1;
        source.palette = {0xFF000000u, 0xFFFFFFFFu};
        break;
    case L:
        source.pixelFormat = zyncodec::PixelFormat::Indexed8;
        source.palette.resize(256);
        for (uint32_t k = 0; k < 256; ++k) source.palette[k] = 0xFF000000u | (k << 16) | (k << 8) | k;
        source.grayPalette = true;
        break;
    case RGB: source.pixelFormat = zyncodec::PixelFormat::RGB24; break;
    default: source.pixelFormat = zyncodec::PixelFormat::ARGB32; break;
    }
    // Byte images go to the encoder as they are: their rows are the DIB's
    // rows without the swap to blue-first and without the padding, and the
    // encoder takes them in the library's byte order, so the file comes out
    // byte for byte as through the DIB, without a copy of the picture.
    // Bilevel rows are unpacked into the DIB, set bits white.  Either way
    // the first row is the picture's bottom row; the encoder reads from the
    // top, so it starts at the last row and walks backwards.
    DIBPixels dib;
    if (format == BILEVEL) {
        if (!BuildDIB(image, width, height, image.GetBitsPerPixel(), dib)) return E_FAIL;
        source.top = dib.bytes.get() + (static_cast<size_t>(height) - 1) * dib.stride;
        source.stride = -static_cast<ptrdiff_t>(dib.stride);
    } else {
        const unsigned char *pixels = image.GetPixelsToRead();
        if (!pixels) return E_FAIL;
        const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(image.GetBytesPerPixel());
        source.top = pixels + (static_cast<size_t>(height) - 1) * rowBytes;
        source.stride = -static_cast<ptrdiff_t>(rowBytes);
        source.rgbOrder = true;
    }
    // Whole dots per inch, as the platform's bitmaps record them.
    ZYNFileDescription::ResolutionOf(image, true, source.dpiX, source.dpiY);
    ZYNFileDescription::FillEmbedded(image, source);

    const zyncodec::EncodeOptions options = BuildEncoderParameters(type, format, quality);
    // Encoded once; the file first, and the block only once the file is there.
    std::vector<uint8_t> bytes;
    if (zyncodec::Encode(mime, source, options, bytes) != zyncodec::Status::Ok) return E_FAIL;
    dib.bytes.reset();
    if (path) {
        const zyncodec::Status written = zyncodec::WriteFile(ToCodecPath(*path), bytes);
        if (written == zyncodec::Status::FileWrite) return ZYNMM_E_FILEWRITE;
        if (written != zyncodec::Status::Ok) return ZYNMM_E_FILECREATE;
    }
    if (toMemory) {
        if (bytes.size() > static_cast<size_t>(INT_MAX)) return E_FAIL;
        if (!bytes.empty()) {
            unsigned char *block = new (std::nothrow) unsigned char[bytes.size()];
            if (!block) return E_FAIL;
            std::memcpy(block, bytes.data(), bytes.size());
            *data = block;
            *size = static_cast<int>(bytes.size());
        }
    }
    return S_OK;
}
} // namespace

HRESULT ZYNGDIPlusBridgeWrite(const ZYNPixelImage *image, ZYNReadWriteGPIPlusFormat type,
                              const ZYNUnicodeString *path, unsigned char **data, int *size, int quality)
{
    if (!image) return E_FAIL;
    try {
        return Write(*image, type, path, data, size, quality);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT ZYNWriteImageGDIPlus(const ZYNPixelImage *image, ZYNReadWriteGPIPlusFormat type,
                             const ZYNUnicodeString *path, unsigned char **data, int *size, int quality)
{
    CheckActivation();
    // The bridge's own results are success or E_FAIL alone.
    const HRESULT result = ZYNGDIPlusBridgeWrite(image, type, path, data, size, quality);
    return FAILED(result) ? E_FAIL : result;
}
