// The file requests shared by the raster administrator and the static
// operations of ZYNMMRasterEngine, written once over a route that says how
// engines are asked.
#include "ImageFileIO/Administrator/ZYNRasterRequests.h"

#include "ImageFileIO/Administrator/ZYNMMRasterEngineRegistry.h"
#include "engine/ZYNFileDescription.h"
#include "ImageFileIO/Administrator/ZYNRasterProcessorCodecs.h"
#include "ImageFileIO/Codecs/ZYNInterpreterFiles.h"
#include "ZYNDecodeBudget.h"
#include "ZYNEnvironment.h"
#include "ZYNFile.h"
#include "ZYNFormatPlugins.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelImage.h"
#include "ZYNVizHDRInterpreter.h"

#include <climits>
#include <cmath>
#include <memory>
#include <new>
#include <string>

namespace
{
// Millimetres per pixel given to bitmaps of the graphic path: the screen's.
constexpr float kScreenPixelSize = 0.278f;
// Millimetres per pixel of a new image, which is what an SGI file reads as.
constexpr float kNewImagePixelSize = 0.278f;
constexpr const char *kGraphicPathVariable = "ZYNGraphicPath";

struct ByteBlock
{
    std::unique_ptr<unsigned char[]> bytes;
    int length = 0;
};

bool IsPlainASCII(const std::string &utf8)
{
    for (unsigned char c : utf8)
        if (c >= 128) return false;
    return true;
}

bool Contains(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// Reads the whole file: S_OK with the block, ZYNMM_E_FILEOPEN when it cannot
// be opened, E_FAIL when it is empty, unreadable or too large for a block.
HRESULT ReadWholeFile(const ZYNUnicodeString &path, ByteBlock &block)
{
    int fd = -1;
    if (ZYNFOpen(path, "rb", &fd) != 0) return ZYNMM_E_FILEOPEN;
    struct Closer
    {
        int fd;
        ~Closer() { ZYNFClose(fd); }
    } closer{fd};
    long long size = 0;
    if (ZYNFSize(fd, &size) != 0 || size <= 0 || size > INT_MAX) return E_FAIL;
    block.bytes.reset(new (std::nothrow) unsigned char[static_cast<size_t>(size)]);
    if (!block.bytes) return E_OUTOFMEMORY;
    size_t done = 0;
    if (ZYNFRead(fd, block.bytes.get(), static_cast<size_t>(size), &done) != 0 || done != static_cast<size_t>(size))
        return E_FAIL;
    block.length = static_cast<int>(size);
    return S_OK;
}

// A bare bitmap name ("logo") is completed with ".bmp" and, when no such
// file is where the name points, looked for in the image directories.
std::string ResolveBareBitmapName(const std::string &path)
{
    if (Contains(path, "/") || Contains(path, "\\")) return path;
    std::string working = path;
    if (!Contains(working, ".bmp") && !Contains(working, ".BMP")) working += ".bmp";
    if (ZYNFileAccess(ZYNUnicodeString(working.c_str()), 0) != 0) {
        const char *found = ZYNGetImagePathName(working.c_str());
        working = found ? found : "";
    }
    return working;
}

// Bitmaps of the application's graphic path are drawn at screen size.
void ApplyScreenPixelSize(ZYNPixelImage *image, const std::string &working, int formatHint)
{
    if (!image) return;
    const bool marked = (formatHint == MMIF_BMP && Contains(working, ".bmp")) || Contains(working, ".BMP");
    if (!marked) return;
    bool inGraphicPath = true;
    if (const char *value = ZYNGetEnv(kGraphicPathVariable)) {
        inGraphicPath = false;
        const std::string list(value);
        size_t start = 0;
        while (start <= list.size() && !inGraphicPath) {
            size_t end = list.find(';', start);
            if (end == std::string::npos) end = list.size();
            const std::string folder = list.substr(start, end - start);
            start = end + 1;
            // An empty part (a stray ';') would be a prefix of every path.
            if (!folder.empty() && working.compare(0, folder.size(), folder) == 0) inGraphicPath = true;
        }
    }
    if (!inGraphicPath) return;
    image->SetXPixelSize(kScreenPixelSize);
    image->SetYPixelSize(kScreenPixelSize);
}

ZYNPixelImage *ReadHDR(const ZYNUnicodeString &path)
{
    try {
        ZYNVizHDRInterpreter interpreter(path);
        return interpreter.IsReady() ? interpreter.CreatePixelImageFromFile() : nullptr;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

bool HasHDRExtension(const ZYNUnicodeString &path)
{
    ZYNUnicodeString extension = GetFileExtension(path);
    extension.ToLower();
    return extension == ZYNUnicodeString("hdr");
}

// Describes a Radiance HDR file from its header: the format has no entry in
// the format table, so no engine's list finds it by its extension.
void DescribeHDR(const ZYNUnicodeString &path, ZYNMMImageProp &prop, ZYNMMImageSize &size)
{
    int width = 0, height = 0;
    if (!ZYNReadHDRFileSize(path, width, height)) return;
    prop._format = MMIF_HDR;
    prop._comp = MMIC_DEFAULT; // flat and run-length scanlines may be mixed
    prop._bpp = MMIBPP_32;
    size._width = width;
    size._height = height;
    size._xResolution = 0;
    size._yResolution = 0;
}

// The administrator's own readers, by the hint or by the extension of the
// caller's path.
ZYNPixelImage *ReadWithOwnReaders(const ZYNUnicodeString &path, const std::string &working, int formatHint)
{
    ZYNUnicodeString extension = GetFileExtension(path);
    extension.ToLower();
    ZYNPixelImage *image = nullptr;
    if (formatHint == MMIF_HDR || HasHDRExtension(path)) image = ReadHDR(path);
    if (formatHint == MMIF_SGI || extension == ZYNUnicodeString("rgba") || extension == ZYNUnicodeString("rgb") ||
        extension == ZYNUnicodeString("sgi")) {
        // The SGI reader wins when both apply; the image it replaces goes back.
        if (ZYNPixelImage *rgb = ZYNRasterProcessorCodecs::ReadRGB(working.c_str())) {
            if (image) image->Release();
            image = rgb;
        }
    }
    if (!image && (formatHint == MMIF_PICTURE || extension == ZYNUnicodeString("picture")))
        image = ZYNRasterProcessorCodecs::ReadPicture(working.c_str(), nullptr, nullptr);
    return image;
}

bool ValidBlock(const unsigned char *buffer, int length) { return buffer && length > 0; }

// An engine that read the file but found it over the decoding budget has
// the answer the caller can act on: when no engine reads the file, that
// result is returned rather than a later engine's "not supported".
HRESULT KeepOverBudget(HRESULT result, HRESULT &overBudget)
{
    if (ZYNBudgetLimitOfResult(result) != ZYNBudgetLimit::None) overBudget = result;
    return result;
}

// Describes an SGI file from its header, as the image ReadRGB would make:
// the depth of its channels, the resolution of a new image (SGI files keep
// none).  Only when the header function cannot tell (a raster processor
// without it, or a file it does not take) is the file read whole, as
// ReadRGB reads it.
void DescribeSGI(const std::string &path, ZYNMMImageProp &prop, ZYNMMImageSize &size)
{
    int width = 0, height = 0, channels = 0;
    if (ZYNRasterProcessorCodecs::ReadRGBInfo(path.c_str(), width, height, channels)) {
        static const ZYNPixelImageFormat kFormatOfChannels[] = {L, LA, RGB, RGBA};
        prop._format = MMIF_SGI;
        prop._bpp = ZYNRasterRequests::GetBPP(kFormatOfChannels[channels - 1]);
        size._width = width;
        size._height = height;
        size._xResolution = size._yResolution = ZYNFileDescription::RoundedDotsPerInch(kNewImagePixelSize);
        return;
    }
    ZYNPixelImage *image = ZYNRasterProcessorCodecs::ReadRGB(path.c_str());
    if (!image) return;
    prop._format = MMIF_SGI;
    prop._bpp = ZYNRasterRequests::GetBPP(image->GetFormat());
    image->GetSize(size._width, size._height);
    size._xResolution = ZYNFileDescription::RoundedDotsPerInch(image->GetXPixelSize());
    size._yResolution = ZYNFileDescription::RoundedDotsPerInch(image->GetYPixelSize());
    image->Release();
}

// Counts with the engines: the first non-zero count.  An engine that fails
// or raises counts 0.
int CountWithEngines(const ZYNRasterRoute &route, const std::function<HRESULT(ZYNMMRasterEngine &, int &)> &count)
{
    int found = 0;
    route.TryEngines(
        [&](ZYNMMRasterEngine &engine) {
            found = 0;
            int n = 0;
            const HRESULT result = count(engine, n);
            found = (FAILED(result) || n < 0) ? 0 : n;
            return result;
        },
        [&](HRESULT) { return found != 0; });
    return found;
}

template <class Target>
HRESULT GetDataOfFile(const ZYNRasterRoute &route, const ZYNUnicodeString &path, Target &target, int page,
                      bool profile)
{
    ZYNMMImageProp prop;
    ZYNMMImageSize size;
    if (FAILED(ZYNRasterRequests::GetImageInfo(route, path, prop, size, page))) return E_FAIL;
    ZYNMMRasterEngine *engine = route.EngineForData(profile, !profile, prop._format);
    if (!engine) return ZYNMM_E_FORMATNOSUPPORT;
    const ZYNString utf8 = path.ConvertToUTF8();
    return route.CallEngine(*engine, [&](ZYNMMRasterEngine &e) {
        return e.GetImageData(utf8.ConvertToChar(), nullptr, 0, target, page);
    });
}

template <class Target>
HRESULT GetDataOfBlock(const ZYNRasterRoute &route, const unsigned char *buffer, int length, Target &target,
                       int page, bool profile)
{
    ZYNMMImageProp prop;
    ZYNMMImageSize size;
    if (FAILED(ZYNRasterRequests::GetImageInfo(route, buffer, length, prop, size, page))) return E_FAIL;
    ZYNMMRasterEngine *engine = route.EngineForData(profile, !profile, prop._format);
    if (!engine) return ZYNMM_E_FORMATNOSUPPORT;
    return route.CallEngine(*engine, [&](ZYNMMRasterEngine &e) {
        return e.GetImageData(nullptr, buffer, length, target, page);
    });
}

// The engine reserved for the format, when the request asks for it first.
template <class WriteCall>
HRESULT WriteThroughEngines(const ZYNRasterRoute &route, const ZYNMMImageWriteProp &prop, const WriteCall &write)
{
    HRESULT result = E_FAIL;
    if (prop._formatEngineFirst) {
        ZYNMMRasterEngineRegistry *registry = ZYNMMRasterEngineRegistry::GetRegistry();
        if (ZYNMMRasterEngine *engine = registry ? registry->GetEngineForFormat(prop._format) : nullptr)
            result = route.CallEngine(*engine, write);
    }
    if (FAILED(result)) result = route.TryEngines(write, ZYNRasterRequests::NotNegative);
    return result;
}
} // namespace

namespace ZYNRasterRequests
{

bool NotNegative(HRESULT result) { return SUCCEEDED(result); }

HRESULT Read(const ZYNRasterRoute &route, const ZYNUnicodeString &path, ZYNPixelImage *&image, int page,
             int formatHint)
{
    image = nullptr;
    const std::string utf8 = path.ConvertToUTF8().Std();
    if (utf8.empty()) return E_FAIL;
    if (!IsPlainASCII(utf8)) {
        // Engines are given plain ASCII paths only: the file goes to them
        // as a block.
        ByteBlock block;
        const HRESULT opened = ReadWholeFile(path, block);
        if (FAILED(opened)) return opened;
        return Read(route, block.bytes.get(), block.length, image, page);
    }

    std::string working = utf8;
    if (formatHint == MMIF_BMP) working = ResolveBareBitmapName(utf8);

    HRESULT result = E_FAIL, overBudget = S_OK;
    if (formatHint != MMIF_SGI && formatHint != MMIF_PICTURE)
        result = route.TryEngines(
            [&](ZYNMMRasterEngine &engine) {
                return KeepOverBudget(engine.Read(working.c_str(), nullptr, 0, image, page), overBudget);
            },
            NotNegative);

    if (SUCCEEDED(result) && !image) return result;
    if (FAILED(result) && !image) {
        image = ReadWithOwnReaders(path, working, formatHint);
        if (image) result = S_OK;
    }
    if (FAILED(result) && FAILED(overBudget)) result = overBudget;
    ApplyScreenPixelSize(image, working, formatHint);
    return result;
}

HRESULT Read(const ZYNRasterRoute &route, const unsigned char *buffer, int length, ZYNPixelImage *&image, int page)
{
    image = nullptr;
    if (!ValidBlock(buffer, length)) return E_INVALIDARG;
    HRESULT overBudget = S_OK;
    const HRESULT result = route.TryEngines(
        [&](ZYNMMRasterEngine &engine) {
            return KeepOverBudget(engine.Read(nullptr, buffer, length, image, page), overBudget);
        },
        NotNegative);
    return FAILED(result) && FAILED(overBudget) ? overBudget : result;
}

HRESULT GetImageInfo(const ZYNRasterRoute &route, const ZYNUnicodeString &path, ZYNMMImageProp &prop,
                     ZYNMMImageSize &size, int page)
{
    prop._format = MMIF_INVALID;
    const std::string utf8 = path.ConvertToUTF8().Std();
    const HRESULT result = route.TryEngines(
        [&](ZYNMMRasterEngine &engine) {
            return engine.GetImageInfo(utf8.c_str(), nullptr, 0, prop, size, page);
        },
        NotNegative);
    if (SUCCEEDED(result)) return result;

    // What a failing engine left in the record does not describe the file.
    prop._format = MMIF_INVALID;
    const ZYNMMFormatInfo *info = GetInfoFromExt(route, GetFileExtension(path));
    if (info && info->GetFormat() == MMIF_SGI)
        DescribeSGI(utf8, prop, size);
    else if (info && info->GetFormat() == MMIF_PICTURE)
        ZYNRasterProcessorCodecs::ReadPicture(utf8.c_str(), &prop, &size);
    else if (!info && HasHDRExtension(path))
        DescribeHDR(path, prop, size);
    return prop._format != MMIF_INVALID ? S_OK : result;
}

HRESULT GetImageInfo(const ZYNRasterRoute &route, const unsigned char *buffer, int length, ZYNMMImageProp &prop,
                     ZYNMMImageSize &size, int page)
{
    prop._format = MMIF_INVALID;
    if (!ValidBlock(buffer, length)) return E_INVALIDARG;
    return route.TryEngines(
        [&](ZYNMMRasterEngine &engine) { return engine.GetImageInfo(nullptr, buffer, length, prop, size, page); },
        NotNegative);
}

HRESULT GetImageData(const ZYNRasterRoute &route, const ZYNUnicodeString &path, ZYNMMColorProfile *&profile,
                     int page)
{
    return GetDataOfFile(route, path, profile, page, true);
}

HRESULT GetImageData(const ZYNRasterRoute &route, const ZYNUnicodeString &path, ZYNMMImageMetadata &metadata,
                     int page)
{
    return GetDataOfFile(route, path, metadata, page, false);
}

HRESULT GetImageData(const ZYNRasterRoute &route, const unsigned char *buffer, int length,
                     ZYNMMColorProfile *&profile, int page)
{
    return GetDataOfBlock(route, buffer, length, profile, page, true);
}

HRESULT GetImageData(const ZYNRasterRoute &route, const unsigned char *buffer, int length,
                     ZYNMMImageMetadata &metadata, int page)
{
    return GetDataOfBlock(route, buffer, length, metadata, page, false);
}

int GetNumberOfPages(const ZYNRasterRoute &route, const ZYNUnicodeString &path)
{
    const std::string utf8 = path.ConvertToUTF8().Std();
    const int pages = CountWithEngines(route, [&](ZYNMMRasterEngine &engine, int &n) {
        return engine.GetNumberOfPages(utf8.c_str(), nullptr, 0, n);
    });
    if (pages != 0) return pages;
    // SGI, picture and HDR files hold one picture, whether an engine counts
    // them or not.
    ZYNMMImageProp prop;
    ZYNMMImageSize size;
    GetImageInfo(route, path, prop, size, 0);
    return (prop._format == MMIF_SGI || prop._format == MMIF_PICTURE || prop._format == MMIF_HDR) ? 1 : 0;
}

int GetNumberOfPages(const ZYNRasterRoute &route, const unsigned char *buffer, int length)
{
    if (!ValidBlock(buffer, length)) return 0;
    return CountWithEngines(route, [&](ZYNMMRasterEngine &engine, int &n) {
        return engine.GetNumberOfPages(nullptr, buffer, length, n);
    });
}

int GetNumberOfTiles(const ZYNRasterRoute &route, const ZYNUnicodeString &path)
{
    const std::string utf8 = path.ConvertToUTF8().Std();
    return CountWithEngines(route, [&](ZYNMMRasterEngine &engine, int &n) {
        return engine.GetNumberOfTiles(utf8.c_str(), nullptr, 0, n);
    });
}

int GetNumberOfTiles(const ZYNRasterRoute &route, const unsigned char *buffer, int length)
{
    if (!ValidBlock(buffer, length)) return 0;
    return CountWithEngines(route, [&](ZYNMMRasterEngine &engine, int &n) {
        return engine.GetNumberOfTiles(nullptr, buffer, length, n);
    });
}

HRESULT GetSupportedFormats(const ZYNRasterRoute &route, const ZYNListPtrZYNMMFormatInfo *&list)
{
    list = nullptr;
    ZYNMMRasterEngine *engine = route.FirstEngine();
    if (!engine) return E_FAIL;
    list = ZYNMMRasterEngineAccess::FormatsList(*engine);
    return S_OK;
}

unsigned char IsFormatSupported(const ZYNRasterRoute &route, ZYNMMImageFormat format,
                                ZYNMMImageCompression compression)
{
    const ZYNListPtrZYNMMFormatInfo *list = nullptr;
    GetSupportedFormats(route, list);
    return GetMatchingFormatInfo(list, format, compression) ? 1 : 0;
}

const ZYNMMFormatInfo *GetInfoFromExt(const ZYNRasterRoute &route, ZYNUnicodeString extension)
{
    extension.ToLower();
    if (extension.IsEmpty()) return nullptr;
    const ZYNListPtrZYNMMFormatInfo *list = nullptr;
    if (FAILED(GetSupportedFormats(route, list)) || !list) return nullptr;
    for (int i = 1; i <= list->Size(); ++i) {
        const ZYNMMFormatInfo *info = list->Get(i);
        if (!info) continue;
        const ZYNUnicodeString first = info->GetExtension1();
        const ZYNUnicodeString second = info->GetExtension2();
        if ((!first.IsEmpty() && first == extension) || (!second.IsEmpty() && second == extension)) return info;
    }
    return nullptr;
}

HRESULT Write(const ZYNRasterRoute &route, const ZYNPixelImage *image, unsigned char *&buffer, int &length,
              const ZYNMMImageWriteProp &prop)
{
    if (!image) return E_INVALIDARG;
    return WriteThroughEngines(route, prop, ZYNEngineCall([&](ZYNMMRasterEngine &engine) {
                                   return engine.Write(image, buffer, length, prop);
                               }));
}

HRESULT Write(const ZYNRasterRoute &route, const ZYNPixelImage *image, const ZYNUnicodeString &path,
              const ZYNMMImageWriteProp &prop)
{
    if (!image) return E_INVALIDARG;
    if (prop._format == MMIF_SGI) return ZYNRasterProcessorCodecs::WriteRGB(image, path.ConvertToUTF8().ConvertToChar());
    // HP-RTL has its own writer with parameters no write record carries.
    if (prop._format == MMIF_HPRTL) return ZYNMM_E_FORMATNOSUPPORT;
    return WriteThroughEngines(route, prop, ZYNEngineCall([&](ZYNMMRasterEngine &engine) {
                                   return engine.Write(image, path, prop);
                               }));
}

ZYNMMImageBPP GetBPP(int bitsPerPixel)
{
    if (bitsPerPixel >= 1 && bitsPerPixel <= 8) return static_cast<ZYNMMImageBPP>(1 << (bitsPerPixel - 1));
    switch (bitsPerPixel) {
    case 16:
        return MMIBPP_16;
    case 24:
        return MMIBPP_24;
    case 32:
        return MMIBPP_32;
    default:
        return MMIBPP_NONE;
    }
}

ZYNMMImageBPP GetBPP(ZYNPixelImageFormat format)
{
    switch (format) {
    case L:
        return MMIBPP_8;
    case LA:
        return MMIBPP_16;
    case RGB:
        return MMIBPP_24;
    case RGBA:
        return MMIBPP_32;
    case BILEVEL:
        return MMIBPP_1;
    default:
        return MMIBPP_NONE;
    }
}

ZYNMMImageBPP GetBestBPP(ZYNMMImageBPP wanted, ZYNMMImageBPP preferred, ZYNMMImageBPP supported)
{
    if ((wanted & supported) != 0) return wanted;
    static constexpr ZYNMMImageBPP kDepths[] = {MMIBPP_NONE, MMIBPP_1, MMIBPP_2, MMIBPP_3, MMIBPP_4, MMIBPP_5,
                                                MMIBPP_6,    MMIBPP_7, MMIBPP_8, MMIBPP_16, MMIBPP_24, MMIBPP_32};
    constexpr int kCount = static_cast<int>(sizeof kDepths / sizeof kDepths[0]);
    int position = -1;
    for (int i = 0; i < kCount; ++i)
        if (kDepths[i] == wanted) position = i;
    // A higher depth loses nothing, so it wins over the preferred one.
    if (position >= 0)
        for (int i = position; i < kCount; ++i)
            if ((kDepths[i] & supported) != 0) return kDepths[i];
    if ((preferred & supported) != 0) return preferred;
    // A wanted value outside the table (a mask, MMIBPP_DEFAULT) has no place
    // of its own: the downward search starts at the top.
    for (int i = position >= 0 ? position : kCount - 1; i >= 0; --i)
        if ((kDepths[i] & supported) != 0) return kDepths[i];
    return MMIBPP_NONE;
}

const ZYNMMFormatInfo *GetMatchingFormatInfo(const ZYNListPtrZYNMMFormatInfo *list, ZYNMMImageFormat format,
                                             ZYNMMImageCompression compression)
{
    if (!list) return nullptr;
    const ZYNMMFormatInfo *firstOfFormat = nullptr;
    for (int i = 1; i <= list->Size(); ++i) {
        const ZYNMMFormatInfo *info = list->Get(i);
        if (!info || info->GetFormat() != format) continue;
        if (compression == MMIC_DEFAULT || info->GetCompression() == compression) return info;
        if (!firstOfFormat) firstOfFormat = info;
    }
    return firstOfFormat;
}

} // namespace ZYNRasterRequests
