// S3TC (DXTn) coding of ZYNPixelImage: RGB and RGBA pixels to blocks with the
// library's own coder, and blocks back to RGB or RGBA pixels with the
// run-time decoder of "ZYNVisFoundation" or the library's own decoders.
//   CreateDXTnCompression, UncompressDXTn
// The block work itself lives in ZYNDXTnCoder.
#include "ZYNPixelImage.h"

#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNErrors.h"
#include "ZYNPixelBufferAllocation.h"
#include "ZYNPixelBufferTrace.h"
#include "ZYNThrLibraryManager.h"
#include "dxtn/ZYNDXTnCoder.h"

#include <cstring>
#include <new>

namespace
{
bool IsCompressionPair(ZYNPixelImageFormat from, ZYNPixelImageFormat to)
{
    if (from == RGB) return to == RGB_S3TC_DXT1;
    if (from == RGBA) return to == RGBA_S3TC_DXT1 || to == RGBA_S3TC_DXT3 || to == RGBA_S3TC_DXT5;
    return false;
}

void ReleaseImage(ZYNPixelImage *&image)
{
    if (image) image->Release();
    image = nullptr;
}

// Calls the run-time decoder on `blocks`; the image it made, or null.
// Anything raised inside the outside library ends here as a failure.
ZYNPixelImage *CallRuntimeDecoder(ZYNDXTn::UncompressDXTNPixelImageFunction decode, ZYNPixelImage *blocks)
{
    ZYNPixelImage *result = nullptr;
    int status = 0;
    try {
        ZYNError *error = ZYNGuardedCall([&] { status = decode(blocks, &result); });
        if (error) {
            delete error;
            status = 0;
        }
    } catch (...) {
        status = 0;
    }
    // The input is not a result: it goes back once, by the caller.
    if (result == blocks) result = nullptr;
    if (status != 1) ReleaseImage(result);
    return result;
}

// True when the image holds `count` bytes that are all 0: a decoder that
// failed without saying so.
bool AllZero(const unsigned char *bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (bytes[i]) return false;
    return true;
}

// The run-time decoder path: a new buffer of `target` pixels, or null when
// the decoder is missing or fails in any way.
unsigned char *UncompressWithRuntimeDecoder(ZYNPixelImageFormat target, ZYNPixelImageFormat source,
                                            const unsigned char *pixels, int width, int height, bool inverted)
{
    // The decoder only reads the blocks; the image never gives them back.
    ZYNPixelImage *blocks =
        new (std::nothrow) ZYNPixelImage(width, height, source, const_cast<unsigned char *>(pixels), DO_NOT_DEALLOCATE);
    if (!blocks) return nullptr;
    ZYNPixelImage *result = nullptr;
    if (ZYNPixelImageAccess::IsValid(*blocks)) {
        void *address =
            ZYNThrLibraryManager::GetFunctionAddress(ZYNDXTn::kRuntimeDecoderLibrary, ZYNDXTn::kRuntimeDecoderFunction);
        if (address)
            result = CallRuntimeDecoder(reinterpret_cast<ZYNDXTn::UncompressDXTNPixelImageFunction>(address), blocks);
    }
    blocks->Release();
    if (!result) return nullptr;

    // A result of another size would be copied past its end below.
    int resultWidth = 0, resultHeight = 0;
    result->GetSize(resultWidth, resultHeight);
    const ZYNPixelImageFormat format = result->GetFormat();
    const unsigned char *bytes = result->GetPixelsToRead();
    const unsigned int resultSize = ZYNCheckBufferSize(width, height, format == RGB ? 3 : 4);
    if ((format != RGB && format != RGBA) || resultWidth != width || resultHeight != height || !bytes ||
        resultSize == 0 || AllZero(bytes, resultSize)) {
        ReleaseImage(result);
        return nullptr;
    }

    // Pixels in any other order or layout than the caller asked for would be
    // taken for the asked ones (and an RGB buffer read as RGBA overruns).
    if (inverted && result->InvertLineProgression() != 0) {
        ReleaseImage(result);
        return nullptr;
    }
    result->ChangeFormat(target);
    bytes = result->GetPixelsToRead();
    const int bpp = result->GetBytesPerPixel();
    const unsigned int size = ZYNCheckBufferSize(width, height, bpp);
    unsigned char *copy = nullptr;
    if (result->GetFormat() == target && bytes && size != 0) copy = ZYNNewPixelBuffer(size, PIXELS_UNFILLED);
    if (copy) {
        std::memcpy(copy, bytes, size);
        const int traceSize = static_cast<int>(size);
        ZYNTraceNewPixelBufferBpp("##PixelBuffer:   New PixelImage ", &traceSize, &width, &height, bpp);
    }
    ReleaseImage(result);
    return copy;
}
} // namespace

unsigned char *ZYNPixelImage::CreateDXTnCompression(ZYNPixelImageFormat format) const
{
    if (_format == BADFORMAT || format == BADFORMAT || _width < 1 || _height < 1) return nullptr;
    if (!IsCompressionPair(_format, format)) return nullptr;
    if (!ZYNDXTn::CompressionEnabled()) return nullptr;
    return ZYNDXTn::CompressPixels(format, _pixels, _width, _height, !_dxtnDirect);
}

unsigned char *ZYNPixelImage::UncompressDXTn(ZYNPixelImageFormat target, ZYNPixelImageFormat source,
                                             const unsigned char *pixels, int width, int height, int inverted)
{
    if (!ZYNIsS3TCFormat(source) || (target != RGB && target != RGBA) || !pixels || width < 1 || height < 1)
        return nullptr;
    if (!ZYNDXTn::RuntimeDecoderBypassed()) {
        unsigned char *decoded = UncompressWithRuntimeDecoder(target, source, pixels, width, height, inverted != 0);
        if (decoded) return decoded;
    }
    if (ZYNDXTn::OwnDecodersDisabled()) return nullptr;
    return ZYNDXTn::DecodePixels(target, source, pixels, width, height, inverted != 0);
}
