// ReadRGB and WriteRGB: Silicon Graphics image files through the codec core.
#include "ZYNRasterProcessor.h"

#include "ZYNPixelImage.h"
#include "ZYNRasterFiles.h"
#include "ZYNSGICodec.h"

#include <utility>
#include <vector>

namespace
{
using namespace ZYNRasterProcessorResults;

// The bytes to store and their channel count: L, LA, RGB and RGBA as they
// are, BGR and BGRA reordered, every other format converted by the image
// model first (bilevel to L, the others to RGB or RGBA).
bool StoredPixels(const ZYNPixelImage &image, std::vector<uint8_t> &bytes, int &channels)
{
    ZYNPixelImage &source = const_cast<ZYNPixelImage &>(image); // GetFormat only reads
    const ZYNPixelImageFormat format = source.GetFormat();
    int width = 0, height = 0;
    image.GetSize(width, height);
    if (width < 1 || height < 1 || format == BADFORMAT) return false;

    ZYNPixelImageFormat target = format;
    if (format == BGR) target = RGB;
    if (format == BGRA) target = RGBA;
    const ZYNPixelImage *from = &image;
    ZYNPixelImage *converted = nullptr;
    if (format == BILEVEL || ZYNIsS3TCFormat(format) || ZYNIsFloatFormat(format)) {
        const ZYNPixelFormatInfo *info = ZYNGetPixelFormatInfo(format);
        target = format == BILEVEL ? L : (format == L_f ? L : (info && info->hasAlpha ? RGBA : RGB));
        converted = image.Duplicate(target);
        if (!converted) return false;
        from = converted;
    }
    const unsigned char *pixels = from->GetPixelsToRead();
    const ZYNPixelFormatInfo *info = ZYNGetPixelFormatInfo(target);
    bool ok = pixels && info && info->channels >= 1 && info->channels <= 4;
    if (ok) {
        channels = info->channels;
        const size_t count = static_cast<size_t>(width) * height * channels;
        bytes.assign(pixels, pixels + count);
        if (format == BGR || format == BGRA) {
            for (size_t i = 0; i < count; i += channels) std::swap(bytes[i], bytes[i + 2]);
        }
    }
    if (converted) converted->Release();
    return ok;
}

int WriteImage(const char *path, const ZYNPixelImage &image)
{
    std::vector<uint8_t> pixels;
    int channels = 0;
    int width = 0, height = 0;
    image.GetSize(width, height);
    if (width < 1 || height < 1) return kSGIBadArgument;
    if (!StoredPixels(image, pixels, channels)) return kSGICannotStore;
    std::vector<uint8_t> file;
    if (!ZYNSGI::Encode(pixels.data(), width, height, channels, file)) return kSGICannotStore;
    ZYNRasterFiles::Output out;
    switch (out.Open(path)) {
    case ZYNRasterFiles::Status::kOK: break;
    case ZYNRasterFiles::Status::kBadPath: return kSGIBadArgument;
    case ZYNRasterFiles::Status::kRefused: return kSGIPathRefused;
    case ZYNRasterFiles::Status::kNoMemory: return kSGICannotStore;
    default: return kSGINotCreated;
    }
    if (!out.Write(file.data(), file.size()) || !out.Commit()) return kSGIWriteFailed;
    return kSGIDone;
}
} // namespace

extern "C" ZYNPixelImage *ReadRGB(const ZYNString *path)
{
    try {
        if (!path) return nullptr;
        std::vector<uint8_t> data;
        if (ZYNRasterFiles::ReadWhole(path->ConvertToChar(), data) != ZYNRasterFiles::Status::kOK) return nullptr;
        HRESULT result = S_OK;
        return ZYNSGI::MakeImage(data.data(), data.size(), &result);
    } catch (...) {
        return nullptr;
    }
}

extern "C" int ReadRGBInfo(const ZYNString *path, int *size, int *channels)
{
    try {
        if (!path || !size || !channels) return kSGIBadArgument;
        std::vector<uint8_t> data;
        if (ZYNRasterFiles::ReadWhole(path->ConvertToChar(), data) != ZYNRasterFiles::Status::kOK) return kSGINotOpened;
        ZYNSGI::Header header;
        if (!ZYNSGI::ReadHeader(data.data(), data.size(), header)) return kSGIInvalid;
        size[0] = header.width;
        size[1] = header.height;
        *channels = header.channels;
        return kSGIDone;
    } catch (...) {
        return kSGINotOpened;
    }
}

extern "C" int WriteRGB(const ZYNString *path, const ZYNPixelImage *image)
{
    try {
        if (!path || !image) return kSGIBadArgument;
        return WriteImage(path->ConvertToChar(), *image);
    } catch (...) {
        return kSGICannotStore;
    }
}
