// The old road of the format plug-in entry points: straight to the format
// libraries loaded by name (engine choice ZYNGDIPlusOff_RMOn) or to the GDI+
// bridge (ZYNGDIPlusOn_RMOff).  Function addresses are looked up on every
// call, so that a library installed later is found.
#include "ImageFileIO/EntryPoints/ZYNEntryPoints.h"

#include "engine/ZYNFileDescription.h"
#include "ImageFileIO/Administrator/ZYNRasterProcessorCodecs.h"
#include "engine/ZYNWritableLayout.h"
#include "ImageFileIO/Codecs/ZYNInterpreterFiles.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNEnvironment.h"
#include "ZYNPixelImage.h"
#include "ZYNReadWriteImageGDIPlus.h"
#include "ZYNThrLibraryManager.h"
#include "ZYNVizHDRInterpreter.h"

#include <cstdio>
#include <new>
#include <string>

using namespace ZYNEntryPoints;

namespace
{
// Pixel size (millimetres) of bitmaps read from the graphic folders: the
// screen's.
constexpr float kScreenPixelSize = 0.278f;

ZYNGDIPlus_RM Choice() { return ZYNGDIPlus_RM_Activation(); }

template <class Function>
Function Lookup(const char *library, const char *function)
{
    return reinterpret_cast<Function>(ZYNThrLibraryManager::GetFunctionAddress(library, function));
}

ZYNPixelImageFormat LayoutOf(const ZYNPixelImage *image) { return ZYNPixelImageAccess::Format(*image); }

// The image as the format libraries are given it for `format`, and as the
// codec bridge takes it.
ZYNPixelImageFormat StoredLayout(const ZYNPixelImage *image, ZYNMMImageFormat format)
{
    return ZYNWritableLayout::For(LayoutOf(image), format);
}
ZYNPixelImageFormat BridgeLayout(const ZYNPixelImage *image, ZYNMMImageFormat format)
{
    return ZYNWritableLayout::ForBridge(LayoutOf(image), format);
}

int CommonChecks(const ZYNPixelImage *image, const char *path)
{
    if (!image || !path) return ZYN_WRITE_BAD_ARGUMENT;
    if (const int checked = CheckWritable(image)) return checked;
    return IsFileOrAbsent(path) ? ZYN_WRITE_OK : ZYN_WRITE_FILE_CREATE;
}

// Writes through the codec bridge, the image converted to what the bridge
// takes for `format`.
bool WriteThroughBridge(const ZYNPixelImage *image, const char *path, ZYNReadWriteGPIPlusFormat type,
                        ZYNMMImageFormat format, int quality)
{
    const ZYNWritableImage source(image, BridgeLayout(image, format));
    if (!source.Get()) return false;
    const ZYNUnicodeString target(path);
    return SUCCEEDED(ZYNWriteImageGDIPlus(source.Get(), type, &target, nullptr, nullptr, quality));
}

// The same into a new block; false when nothing was made.
bool WriteBlockThroughBridge(const ZYNPixelImage *image, ZYNReadWriteGPIPlusFormat type, ZYNMMImageFormat format,
                             int quality, unsigned char **block, int *length)
{
    const ZYNWritableImage source(image, BridgeLayout(image, format));
    if (!source.Get()) return false;
    unsigned char *made = nullptr;
    int size = 0;
    const HRESULT written = ZYNWriteImageGDIPlus(source.Get(), type, nullptr, &made, &size, quality);
    if (made) {
        *block = made;
        *length = size;
    }
    return SUCCEEDED(written) && made;
}

// Calls a writer of a library; -445 for an internal error raised inside.
template <class Call>
int CallWriter(Call &&call)
{
    int result = ZYN_WRITE_LIBRARY_ERROR;
    if (!GuardedLibraryCall([&] { result = call(); })) return ZYN_WRITE_LIBRARY_ERROR;
    return result;
}

template <class Call>
ZYNPixelImage *CallReader(Call &&call)
{
    ZYNPixelImage *image = nullptr;
    if (!GuardedLibraryCall([&] { image = call(); })) return nullptr;
    return image;
}

// Radiance HDR files are the library's own: its codec reads them on this
// road too, whatever the engine choice, as the raster processor reads SGI
// and picture files.  True for a name ending in ".hdr" (any case) whose
// header reads as one.
bool IsHDRFile(const char *path)
{
    if (!path) return false;
    ZYNUnicodeString extension = GetFileExtension(ZYNUnicodeString(path));
    extension.ToLower();
    int width = 0, height = 0;
    return extension == ZYNUnicodeString("hdr") && ZYNReadHDRFileSize(ZYNUnicodeString(path), width, height);
}

ZYNPixelImage *ReadHDR(const char *path)
{
    ZYNVizHDRInterpreter *interpreter = new (std::nothrow) ZYNVizHDRInterpreter(ZYNUnicodeString(path));
    if (!interpreter) return nullptr;
    ZYNPixelImage *image = interpreter->IsReady() ? interpreter->CreatePixelImageFromFile() : nullptr;
    interpreter->Release();
    return image;
}

bool StartsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Bitmaps from the graphic folders (or from anywhere when there are none)
// take the screen's pixel size.
void SetScreenPixelSize(ZYNPixelImage *image, const std::string &path)
{
    const char *folders = ZYNGetEnv("ZYNGraphicPath");
    bool screen = folders == nullptr;
    if (folders) {
        const std::string list(folders);
        size_t start = 0;
        while (!screen && start <= list.size()) {
            size_t end = list.find(';', start);
            if (end == std::string::npos) end = list.size();
            const std::string folder = list.substr(start, end - start);
            if (!folder.empty() && StartsWith(path, folder)) screen = true;
            start = end + 1;
        }
    }
    if (screen) {
        image->SetXPixelSize(kScreenPixelSize);
        image->SetYPixelSize(kScreenPixelSize);
    }
}

// The memory writer of the format library for BMP, PNG, TGA or JPEG.
int WriteMemoryThroughLibrary(const ZYNPixelImage *image, unsigned char **block, int *length,
                              ZYNMMImageFormat format, int quality, int last)
{
    unsigned char *made = nullptr;
    int result = 0;
    if (format == MMIF_JPEG) {
        auto write = Lookup<ZYNWriteMemJPEGFunction>(kZYNFormatLibrary, "WriteMemJPEG");
        if (!write) return ZYN_WRITE_NO_LIBRARY;
        result = CallWriter([&] { return write(&made, image, quality, last); });
    } else {
        const char *name = format == MMIF_BMP ? "WriteMemBMP" : format == MMIF_PNG ? "WriteMemPNG" : "WriteMemTGA";
        auto write = Lookup<ZYNWriteMemFormatFunction>(kZYNFormatLibrary, name);
        if (!write) return ZYN_WRITE_NO_LIBRARY;
        result = CallWriter([&] { return write(&made, image, last); });
    }
    // A block the library made is the caller's, whatever else happened.
    if (made) *block = made;
    if (result == ZYN_WRITE_LIBRARY_ERROR && !made) return ZYN_WRITE_LIBRARY_ERROR;
    *length = made ? result : 0;
    return made && result > 0 ? ZYN_WRITE_OK : ZYN_WRITE_OTHER_FAILURE;
}
} // namespace

// ---------------------------------------------------------------------------
// Readers.

ZYNPixelImage *OldRoad::ReadThroughLibrary(const char *path, int page)
{
    if (!path || !IsFileOrAbsent(path)) return nullptr;
    switch (Choice()) {
    case ZYNGDIPlusOn_RMOff: {
        ZYNPixelImage *image = nullptr;
        if (FAILED(ZYNReadImageGDIPlus(ZYNUnicodeString(path), image, page)) && image) {
            image->Release();
            image = nullptr;
        }
        return image;
    }
    case ZYNGDIPlusOff_RMOn: {
        auto read = Lookup<ZYNReadGenericBitmapFunction>(kZYNFormatLibrary, "ReadGenericBitmap");
        if (!read) return nullptr;
        const ZYNString file(path);
        return CallReader([&] { return read(&file, page); });
    }
    default:
        return nullptr;
    }
}

ZYNPixelImage *OldRoad::ReadBMP(const char *path)
{
    if (!path) return nullptr;
    std::string file(path);
    if (file.find('/') == std::string::npos && file.find('\\') == std::string::npos) {
        ZYNString tail(file.size() >= 4 ? file.substr(file.size() - 4).c_str() : file.c_str());
        if (!tail.CompareByCase(ZYNString(".bmp"))) file += ".bmp";
        FILE *probe = std::fopen(file.c_str(), "rb");
        if (probe) {
            std::fclose(probe);
        } else {
            const char *found = ZYNGetImagePathName(file.c_str());
            if (!found) return nullptr;
            file = found;
        }
    }
    ZYNPixelImage *image = ReadThroughLibrary(file.c_str(), 0);
    if (image) SetScreenPixelSize(image, file);
    return image;
}

ZYNPixelImage *OldRoad::ReadRGB(const char *path)
{
    if (!path || !IsFileOrAbsent(path)) return nullptr;
    return ZYNRasterProcessorCodecs::ReadRGB(path);
}

ZYNPixelImage *OldRoad::ReadPicture(const char *path)
{
    if (!path || !IsFileOrAbsent(path)) return nullptr;
    if (!ZYNThrLibraryManager::GetFunctionAddress(kZYNRasterProcessor, kZYNPictureHeaderFunction) ||
        !ZYNThrLibraryManager::GetFunctionAddress(kZYNRasterProcessor, kZYNPictureDataFunction))
        return nullptr;
    return ZYNRasterProcessorCodecs::ReadPicture(path, nullptr, nullptr);
}

ZYNPixelImage *OldRoad::ReadGeneric(const char *path, int page, int *status)
{
    int ignored = 0;
    if (!status) status = &ignored;
    *status = 0;
    const int filtered = FilterBitmapExtension(path ? ZYNString(path) : ZYNString());
    if (filtered == -1) {
        *status = -1;
        return nullptr;
    }
    if (filtered == 100) return ReadRGB(path);
    if (filtered == 101) return ReadPicture(path);
    if (!IsFileOrAbsent(path)) {
        *status = -1;
        return nullptr;
    }
    if (IsHDRFile(path)) {
        ZYNPixelImage *image = ReadHDR(path);
        if (!image) *status = -2;
        return image;
    }

    const ZYNGDIPlus_RM choice = Choice();
    if (choice == ZYNGDIPlusOff_RMOn) {
        auto baseType = Lookup<ZYNReadBitmapBaseTypeFunction>(kZYNFormatFileLibrary, "ReadBitmapBaseType");
        if (!baseType) return nullptr;
        const ZYNString file(path);
        const char *name = nullptr;
        if (!GuardedLibraryCall([&] { name = baseType(&file); })) return nullptr;
        if (name && std::string(name) == "INVALID") {
            *status = -1;
            return nullptr;
        }
        if (name && std::string(name) == "BMP") return ReadBMP(path);
    } else if (choice == ZYNGDIPlusOn_RMOff) {
        ZYNReadWriteGPIPlusFormat type = GPI_OTHER;
        if (SUCCEEDED(ZYNReadImageTypeGDIPlus(ZYNUnicodeString(path), type))) {
            if (type == GPI_BMP) return ReadBMP(path);
            if (type == GPI_OTHER) {
                *status = -1;
                return nullptr;
            }
        }
    }
    ZYNPixelImage *image = ReadThroughLibrary(path, page);
    if (!image) *status = -2;
    return image;
}

ZYNPixelImage *OldRoad::ReadMem(const char *function, void *block, int length, int page, bool generic)
{
    if (!block || length < 1) return nullptr;
    switch (Choice()) {
    case ZYNGDIPlusOn_RMOff: {
        ZYNPixelImage *image = nullptr;
        if (FAILED(ZYNReadImageMemGDIPlus(static_cast<const unsigned char *>(block), length, image, page)) &&
            image) {
            image->Release();
            image = nullptr;
        }
        return image;
    }
    case ZYNGDIPlusOff_RMOn:
        if (generic) {
            auto read = Lookup<ZYNReadMemGeneralFunction>(kZYNFormatLibrary, function);
            if (!read) return nullptr;
            return CallReader([&] { return read(block, length, page); });
        } else {
            auto read = Lookup<ZYNReadMemFormatFunction>(kZYNFormatLibrary, function);
            if (!read) return nullptr;
            return CallReader([&] { return read(block, length); });
        }
    default:
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Writers.

int OldRoad::WriteThroughLibrary(const ZYNPixelImage *image, const char *path, ZYNMMImageFormat format,
                                 const char *function, const char *library)
{
    if (const int checked = CommonChecks(image, path)) return checked;
    const bool formatLibrary = std::string(library) == kZYNFormatLibrary;
    const ZYNGDIPlus_RM choice = Choice();
    if (choice == ZYNGDIPlusOn_RMOff && formatLibrary) {
        if (format == MMIF_PNG) return WriteThroughBridge(image, path, GPI_PNG, format, 0) ? ZYN_WRITE_OK : ZYN_WRITE_BAD_ARGUMENT;
        if (format == MMIF_GIF) return WriteThroughBridge(image, path, GPI_GIF, format, 0) ? ZYN_WRITE_OK : ZYN_WRITE_BAD_ARGUMENT;
        return ZYN_WRITE_GDIPLUS_NO_FORMAT;
    }
    const ZYNWritableImage source(image, StoredLayout(image, format));
    if (!source.Get()) return ZYN_WRITE_NO_COPY;
    if (choice != ZYNGDIPlusOff_RMOn) return ZYN_WRITE_BAD_ARGUMENT;
    auto write = Lookup<ZYNWriteFormatFunction>(library, function);
    if (!write) return ZYN_WRITE_NO_LIBRARY;
    const ZYNString file(path);
    return CallWriter([&] { return write(&file, source.Get()); });
}

int OldRoad::WriteBilevelThroughLibrary(const ZYNPixelImage *image, const char *path, const char *function)
{
    if (const int checked = CommonChecks(image, path)) return checked;
    const ZYNWritableImage source(image, BILEVEL);
    if (!source.Get()) return ZYN_WRITE_NO_COPY;
    const ZYNGDIPlus_RM choice = Choice();
    if (choice == ZYNGDIPlusOn_RMOff) return ZYN_WRITE_GDIPLUS_NO_FORMAT;
    if (choice != ZYNGDIPlusOff_RMOn) return ZYN_WRITE_BAD_ARGUMENT;
    auto write = Lookup<ZYNWriteFormatFunction>(kZYNFormatLibrary, function);
    if (!write) return ZYN_WRITE_NO_LIBRARY;
    const ZYNString file(path);
    return CallWriter([&] { return write(&file, source.Get()); });
}

int OldRoad::WriteBMP(const ZYNPixelImage *image, const char *path, int compressed)
{
    if (const int checked = CommonChecks(image, path)) return checked;
    const ZYNGDIPlus_RM choice = Choice();
    if (choice == ZYNGDIPlusOn_RMOff)
        return WriteThroughBridge(image, path, GPI_BMP, MMIF_BMP, 0) ? ZYN_WRITE_OK : ZYN_WRITE_GDIPLUS_FAILED;
    if (choice != ZYNGDIPlusOff_RMOn) return ZYN_WRITE_BAD_ARGUMENT;
    const ZYNWritableImage source(image, StoredLayout(image, MMIF_BMP));
    if (!source.Get()) return ZYN_WRITE_NO_COPY;
    auto write = Lookup<ZYNWriteBMPFunction>(kZYNFormatLibrary, "WriteBMP");
    if (!write) return ZYN_WRITE_NO_LIBRARY;
    const ZYNString file(path);
    return CallWriter([&] { return write(&file, source.Get(), compressed); });
}

int OldRoad::WriteJPEG(const ZYNPixelImage *image, const char *path, int quality, int fourth)
{
    if (const int checked = CommonChecks(image, path)) return checked;
    const ZYNGDIPlus_RM choice = Choice();
    if (choice == ZYNGDIPlusOn_RMOff)
        return WriteThroughBridge(image, path, GPI_JPEG, MMIF_JPEG, quality) ? ZYN_WRITE_OK
                                                                           : ZYN_WRITE_GDIPLUS_FAILED;
    if (choice != ZYNGDIPlusOff_RMOn) return ZYN_WRITE_BAD_ARGUMENT;
    const ZYNWritableImage source(image, StoredLayout(image, MMIF_JPEG));
    if (!source.Get()) return ZYN_WRITE_NO_COPY;
    auto write = Lookup<ZYNWriteJPEGFunction>(kZYNFormatLibrary, "WriteJPEG");
    if (!write) return ZYN_WRITE_NO_LIBRARY;
    const ZYNString file(path);
    return CallWriter([&] { return write(&file, source.Get(), quality, fourth); });
}

int OldRoad::WriteTIFF(const ZYNPixelImage *image, const char *path, const char *function, CodingFormat coding)
{
    const ZYNGDIPlus_RM choice = Choice();
    if (choice == ZYNGDIPlusOn_RMOff)
        return WriteThroughBridge(image, path, GPI_TIFF, MMIF_TIFF, 0) ? ZYN_WRITE_OK : ZYN_WRITE_GDIPLUS_FAILED;
    if (choice != ZYNGDIPlusOff_RMOn) return ZYN_WRITE_BAD_ARGUMENT;
    auto write = Lookup<ZYNWriteTIFFFunction>(kZYNFormatLibrary, function);
    if (!write) return ZYN_WRITE_NO_LIBRARY;
    const ZYNString file(path);
    return CallWriter([&] { return write(&file, image, coding); });
}

int OldRoad::WriteToMemory(const ZYNPixelImage *image, unsigned char **block, int *length, ZYNMMImageFormat format,
                           int quality, int last)
{
    if (!image || !block || !length) return ZYN_WRITE_BAD_ARGUMENT;
    if (const int checked = CheckWritable(image)) return checked;
    const ZYNGDIPlus_RM choice = Choice();

    if (format == MMIF_TGA && choice == ZYNGDIPlusOn_RMOff) return ZYN_WRITE_GDIPLUS_NO_FORMAT;
    if (choice == ZYNGDIPlusOn_RMOff) {
        const ZYNReadWriteGPIPlusFormat type = format == MMIF_BMP ? GPI_BMP : format == MMIF_PNG ? GPI_PNG : GPI_JPEG;
        return WriteBlockThroughBridge(image, type, format, quality, block, length) ? ZYN_WRITE_OK
                                                                                   : ZYN_WRITE_GDIPLUS_FAILED;
    }
    const ZYNWritableImage source(image, StoredLayout(image, format));
    if (!source.Get()) return ZYN_WRITE_NO_COPY;
    if (choice != ZYNGDIPlusOff_RMOn) return ZYN_WRITE_BAD_ARGUMENT;
    return WriteMemoryThroughLibrary(source.Get(), block, length, format, quality, last);
}

int OldRoad::WriteToMemoryTIFF(const ZYNPixelImage *image, unsigned char **block, int *length, int coding, int last)
{
    if (const int checked = CheckWritable(image)) return checked;
    const ZYNGDIPlus_RM choice = Choice();
    if (choice == ZYNGDIPlusOn_RMOff) {
        const bool bilevel = LayoutOf(image) == BILEVEL;
        ZYNReadWriteGPIPlusFormat type = GPI_TIFF;
        if (coding == CF_PACKBITS || coding == CF_INDEXED_PACKBITS || coding == CF_TIFF_PACKBITS ||
            coding == CF_TIFF_INDEXED_PACKBITS)
            type = bilevel ? GPI_TIFF_RLE : GPI_TIFF_LZW;
        else if (coding == CF_TIFF_G4)
            type = bilevel ? GPI_TIFF_CCITT4 : GPI_TIFF_LZW;
        return WriteBlockThroughBridge(image, type, MMIF_TIFF, 0, block, length) ? ZYN_WRITE_OK
                                                                               : ZYN_WRITE_GDIPLUS_FAILED;
    }
    if (choice != ZYNGDIPlusOff_RMOn) return ZYN_WRITE_BAD_ARGUMENT;
    auto write = Lookup<ZYNWriteMemTIFFFunction>(kZYNFormatLibrary, "WriteMemTIFF");
    if (!write) return ZYN_WRITE_NO_LIBRARY;
    unsigned char *made = nullptr;
    const int result = CallWriter([&] { return write(&made, image, static_cast<CodingFormat>(coding), last); });
    if (made) *block = made;
    if (result == ZYN_WRITE_LIBRARY_ERROR && !made) return ZYN_WRITE_LIBRARY_ERROR;
    *length = made ? result : 0;
    return made && result > 0 ? ZYN_WRITE_OK : ZYN_WRITE_OTHER_FAILURE;
}

// ---------------------------------------------------------------------------
// File facts.

int OldRoad::GetBitmapFileType(const char *path)
{
    if (!path || !IsFileOrAbsent(path)) return -1;
    if (IsHDRFile(path)) return FileTypeOf(MMIF_HDR, MMIC_DEFAULT);
    switch (Choice()) {
    case ZYNGDIPlusOn_RMOff: {
        ZYNReadWriteGPIPlusFormat type = GPI_OTHER;
        const HRESULT found = ZYNReadImageTypeGDIPlus(ZYNUnicodeString(path), type);
        return SUCCEEDED(found) && type != GPI_OTHER ? 0 : -1;
    }
    case ZYNGDIPlusOff_RMOn: {
        auto readType = Lookup<ZYNReadBitmapFileTypeFunction>(kZYNFormatFileLibrary, "ReadBitmapFileType");
        if (!readType) return 0;
        const ZYNString file(path);
        int type = 0;
        if (!GuardedLibraryCall([&] { type = readType(&file); })) return 0;
        return type;
    }
    default:
        return -1;
    }
}

int OldRoad::GetNumberOfPages(const char *path)
{
    if (path && IsFileOrAbsent(path) && IsHDRFile(path)) return 1;
    switch (Choice()) {
    case ZYNGDIPlusOn_RMOff: {
        if (!path || !IsFileOrAbsent(path)) return 0;
        int pages = 1;
        if (FAILED(ZYNReadImageNumberOfPagesGDIPlus(ZYNUnicodeString(path), pages))) return 0;
        return pages;
    }
    case ZYNGDIPlusOff_RMOn: {
        if (!path || !IsFileOrAbsent(path)) return 0;
        auto count = Lookup<ZYNReadNumberOfPagesFunction>(kZYNFormatFileLibrary, "ReadNumberOfPages");
        if (!count) return 0;
        const ZYNString file(path);
        int pages = 0;
        if (!GuardedLibraryCall([&] { pages = count(&file); })) return 0;
        return pages;
    }
    default:
        return 1;
    }
}

int OldRoad::GetNumberOfPages(void *block, int length)
{
    if (!block || length < 1) return 0;
    if (Choice() != ZYNGDIPlusOff_RMOn) return 1;
    auto count = Lookup<ZYNReadMemNumberOfPagesFunction>(kZYNFormatFileLibrary, "ReadMemNumberOfPages");
    if (!count) return 0;
    int pages = 0;
    if (!GuardedLibraryCall([&] { pages = count(block, length); })) return 0;
    return pages;
}
