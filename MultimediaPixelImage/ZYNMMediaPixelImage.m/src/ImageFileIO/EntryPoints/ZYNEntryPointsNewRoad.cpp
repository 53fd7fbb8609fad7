// The exported format plug-in entry points.  Each one takes the road that
// UseNewImageAPI() gives: the new road, written here, goes through the
// raster administrator; the old road is in ZYNEntryPointsOldRoad.cpp.
#include "ImageFileIO/EntryPoints/ZYNEntryPoints.h"

#include "engine/ZYNFileDescription.h"
#include "ImageFileIO/Administrator/ZYNRasterProcessorCodecs.h"
#include "engine/ZYNWritableLayout.h"

#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNMMFormatInfo.h"
#include "ZYNMMRasterAdministrator.h"
#include "ZYNPixelImage.h"

using namespace ZYNEntryPoints;

namespace
{
ZYNPixelImage *Finish(ZYNPixelImage *image, ZYNReadOnlyState state)
{
    if (image && state == READ_ONLY) image->LockAsReadOnly();
    return image;
}

// A file read through the administrator; an image that comes back with a
// failure is released.
ZYNPixelImage *ReadFile(const char *path, int page, int hint)
{
    if (!path || !IsFileOrAbsent(path)) return nullptr;
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    if (!administrator) return nullptr;
    ZYNPixelImage *image = nullptr;
    const HRESULT result = administrator->Read(ZYNUnicodeString(path), image, page, hint);
    if (result < 0 && image) {
        image->Release();
        image = nullptr;
    }
    return image;
}

ZYNPixelImage *ReadBlock(const void *block, int length, int page)
{
    if (!block || length < 1) return nullptr;
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    if (!administrator) return nullptr;
    ZYNPixelImage *image = nullptr;
    const HRESULT result =
        administrator->Read(static_cast<const unsigned char *>(block), length, image, page);
    if (result < 0 && image) {
        image->Release();
        image = nullptr;
    }
    return image;
}

ZYNPixelImage *ReadMemory(const char *function, void *block, int length, ZYNReadOnlyState state)
{
    if (UseNewImageAPI()) return Finish(ReadBlock(block, length, 0), state);
    return Finish(OldRoad::ReadMem(function, block, length, 0, false), state);
}

// The writers of the table that differ only by format.
int WriteSimple(const ZYNPixelImage *image, const char *path, ZYNMMImageFormat format, const char *function)
{
    if (UseNewImageAPI())
        return WritePixelImageThroughAdministrator(image, path, nullptr, nullptr, format, MMIC_DEFAULT,
                                                   MMIBPP_DEFAULT, 80, 0.0f, image ? ResolutionOf(image) : 0,
                                                   0.0f);
    return OldRoad::WriteThroughLibrary(image, path, format, function, kZYNFormatLibrary);
}

int WriteBilevel(const ZYNPixelImage *image, const char *path, ZYNMMImageFormat format, const char *function)
{
    if (UseNewImageAPI()) return WriteSimple(image, path, format, function);
    return OldRoad::WriteBilevelThroughLibrary(image, path, function);
}

int WriteMemory(const ZYNPixelImage *image, unsigned char **block, int *length, ZYNMMImageFormat format,
                int quality, int last)
{
    if (UseNewImageAPI())
        return WritePixelImageThroughAdministrator(image, nullptr, block, length, format, MMIC_DEFAULT,
                                                   MMIBPP_DEFAULT, quality, 0.0f, image ? ResolutionOf(image) : 0,
                                                   0.0f);
    return OldRoad::WriteToMemory(image, block, length, format, quality, last);
}

// The layout a TIFF writer of one kind stores: grey levels (with the
// image's alpha), black and white, or for true colour what the format
// keeps of the image.
ZYNPixelImageFormat TIFFLayout(TIFFKind kind, ZYNPixelImageFormat layout)
{
    switch (kind) {
    case kTIFFGrey: return ZYNWritableLayout::Grey(layout, MMIF_TIFF);
    case kTIFFBilevel: return BILEVEL;
    default: return ZYNWritableLayout::For(layout, MMIF_TIFF);
    }
}

// The TIFF writers of one kind: the image converted to the kind's layout.
// An existing file is never deleted first: every writer replaces it whole,
// so a failed write leaves it as it was.
int WriteTIFFKind(const ZYNPixelImage *image, const char *path, CodingFormat coding, TIFFKind kind,
                  const char *function)
{
    if (!path) return ZYN_WRITE_BAD_ARGUMENT;
    if (const int checked = CheckWritable(image)) return checked;
    if (!IsFileOrAbsent(path)) return ZYN_WRITE_FILE_CREATE;

    const ZYNWritableImage converted(image, TIFFLayout(kind, ZYNPixelImageAccess::Format(*image)));
    const ZYNPixelImage *source = converted.Get();
    if (!source) return ZYN_WRITE_NO_COPY;
    int result;
    if (UseNewImageAPI())
        result = WritePixelImageThroughAdministrator(source, path, nullptr, nullptr, MMIF_TIFF,
                                                     TIFFCompression(kind, coding), TIFFDepth(kind, coding), 80, 0.0f,
                                                     ResolutionOf(source), 0.0f);
    else
        result = OldRoad::WriteTIFF(source, path, function, coding);
    return result;
}

// Whether the administrator reads files with the extension of `file`: a
// format of an engine's list with a read depth, or Radiance HDR, which the
// administrator's own codec reads (the format has no table entry, so no
// list finds it by its extension).
bool AdministratorReads(ZYNMMRasterAdministrator &administrator, const ZYNUnicodeString &file)
{
    ZYNUnicodeString extension = GetFileExtension(file);
    const ZYNMMFormatInfo *info = administrator.GetInfoFromExt(extension);
    if (info) return info->GetReadBPP() != MMIBPP_NONE;
    extension.ToLower();
    return extension == ZYNUnicodeString("hdr");
}

int TypeFromAdministrator(const char *path)
{
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    if (!administrator || !path || !IsFileOrAbsent(path)) return -1;
    const ZYNUnicodeString file(path);
    if (!AdministratorReads(*administrator, file)) return -1;
    // The headers tell the type: a file is not decoded to be named.
    ZYNMMImageProp prop;
    ZYNMMImageSize size;
    if (administrator->GetImageInfo(file, prop, size, 0) < 0) prop._format = MMIF_INVALID;
    return FileTypeOf(prop._format, prop._comp);
}
} // namespace

// ---------------------------------------------------------------------------
// Readers.

ZYNPixelImage *ReadBMPPixelImage(const char *path, ZYNReadOnlyState state)
{
    if (UseNewImageAPI()) return Finish(ReadFile(path, 0, MMIF_BMP), state);
    return Finish(OldRoad::ReadBMP(path), state);
}

ZYNPixelImage *ReadJPEGPixelImage(const char *path, ZYNReadOnlyState state)
{
    if (UseNewImageAPI()) return Finish(ReadFile(path, 0, 0), state);
    return Finish(OldRoad::ReadThroughLibrary(path, 0), state);
}

ZYNPixelImage *ReadPNGPixelImage(const char *path, ZYNReadOnlyState state) { return ReadJPEGPixelImage(path, state); }

ZYNPixelImage *ReadTIFFPixelImage(const char *path, ZYNReadOnlyState state, int page, int *status)
{
    if (UseNewImageAPI()) return Finish(ReadFile(path, page, 0), state);
    if (status) *status = 0;
    return Finish(OldRoad::ReadThroughLibrary(path, page), state);
}

ZYNPixelImage *ReadRGBPixelImage(const char *path, ZYNReadOnlyState state)
{
    if (UseNewImageAPI()) return Finish(ReadFile(path, 0, MMIF_SGI), state);
    return Finish(OldRoad::ReadRGB(path), state);
}

ZYNPixelImage *ReadPicturePixelImage(const char *path, ZYNReadOnlyState state)
{
    if (UseNewImageAPI()) return Finish(ReadFile(path, 0, MMIF_PICTURE), state);
    return Finish(OldRoad::ReadPicture(path), state);
}

ZYNPixelImage *ReadGenericPixelImage(const char *path, ZYNReadOnlyState state, int page, int *status)
{
    if (UseNewImageAPI()) return Finish(ReadFile(path, page, 0), state);
    return Finish(OldRoad::ReadGeneric(path, page, status), state);
}

ZYNPixelImage *ReadMemBMPPixelImage(void *block, int length, ZYNReadOnlyState state)
{
    return ReadMemory("ReadMemBMP", block, length, state);
}

ZYNPixelImage *ReadMemTGAPixelImage(void *block, int length, ZYNReadOnlyState state)
{
    return ReadMemory("ReadMemTGA", block, length, state);
}

ZYNPixelImage *ReadMemTIFFPixelImage(void *block, int length, ZYNReadOnlyState state)
{
    return ReadMemory("ReadMemTIFF", block, length, state);
}

ZYNPixelImage *ReadMemoryPNGPixelImage(void *block, int length, ZYNReadOnlyState state)
{
    return ReadMemory("ReadMemPNG", block, length, state);
}

ZYNPixelImage *ReadMemoryJPEGPixelImage(const unsigned char *block, int length, ZYNReadOnlyState state)
{
    // The old road's library takes the block as its own argument type; it is
    // read, never written.
    return ReadMemory("ReadMemJPEG", const_cast<unsigned char *>(block), length, state);
}

ZYNPixelImage *ReadMemGenericPixelImage(void *block, int length, ZYNReadOnlyState state, int page, int *status)
{
    if (status) *status = 0;
    ZYNPixelImage *image = UseNewImageAPI() ? ReadBlock(block, length, page)
                                            : OldRoad::ReadMem("ReadMemGeneral", block, length, page, true);
    if (!image && status) *status = -2;
    return Finish(image, state);
}

// ---------------------------------------------------------------------------
// Writers.

int WriteBMPPixelImage(const ZYNPixelImage *image, const char *path, int compressed)
{
    if (UseNewImageAPI())
        return WritePixelImageThroughAdministrator(image, path, nullptr, nullptr, MMIF_BMP,
                                                   compressed ? MMIC_COMPRESSED : MMIC_UNCOMPRESSED, MMIBPP_DEFAULT,
                                                   80, 0.0f, image ? ResolutionOf(image) : 0, 0.0f);
    return OldRoad::WriteBMP(image, path, compressed);
}

int WriteJPEGPixelImage(const ZYNPixelImage *image, const char *path, int quality, int fourth)
{
    if (UseNewImageAPI())
        return WritePixelImageThroughAdministrator(image, path, nullptr, nullptr, MMIF_JPEG, MMIC_DEFAULT,
                                                   MMIBPP_DEFAULT, quality, 0.0f, image ? ResolutionOf(image) : 0,
                                                   0.0f);
    return OldRoad::WriteJPEG(image, path, quality, fourth);
}

int WriteCALSPixelImage(const ZYNPixelImage *image, const char *path)
{
    return WriteBilevel(image, path, MMIF_CALS, "WriteCALS");
}
int WriteIOCAPixelImage(const ZYNPixelImage *image, const char *path)
{
    return WriteBilevel(image, path, MMIF_IOCA, "WriteIOCA");
}
int WriteGIFPixelImage(const ZYNPixelImage *image, const char *path) { return WriteSimple(image, path, MMIF_GIF, "WriteGIF"); }
int WriteIFFPixelImage(const ZYNPixelImage *image, const char *path) { return WriteSimple(image, path, MMIF_IFF, "WriteIFF"); }
int WritePCXPixelImage(const ZYNPixelImage *image, const char *path) { return WriteSimple(image, path, MMIF_PCX, "WritePCX"); }
int WritePICTPixelImage(const ZYNPixelImage *image, const char *path) { return WriteSimple(image, path, MMIF_PICT, "WritePICT"); }
int WritePNGPixelImage(const ZYNPixelImage *image, const char *path) { return WriteSimple(image, path, MMIF_PNG, "WritePNG"); }
int WritePSDPixelImage(const ZYNPixelImage *image, const char *path) { return WriteSimple(image, path, MMIF_PSD, "WritePSD"); }
int WriteRASTPixelImage(const ZYNPixelImage *image, const char *path) { return WriteSimple(image, path, MMIF_RAST, "WriteRAST"); }
int WriteTGAPixelImage(const ZYNPixelImage *image, const char *path) { return WriteSimple(image, path, MMIF_TGA, "WriteTGA"); }
int WriteXPMPixelImage(const ZYNPixelImage *image, const char *path) { return WriteSimple(image, path, MMIF_XPM, "WriteXPM"); }
int WriteXWDPixelImage(const ZYNPixelImage *image, const char *path) { return WriteSimple(image, path, MMIF_XWD, "WriteXWD"); }

int WriteRGBPixelImage(const ZYNPixelImage *image, const char *path, CodingFormat)
{
    if (UseNewImageAPI())
        return WritePixelImageThroughAdministrator(image, path, nullptr, nullptr, MMIF_SGI, MMIC_DEFAULT,
                                                   MMIBPP_DEFAULT, 80, 0.0f, 0, 0.0f);
    return OldRoad::WriteThroughLibrary(image, path, MMIF_SGI, kZYNWriteRGBFunction, kZYNRasterProcessor);
}

int WriteTIFFPixelImage(const ZYNPixelImage *image, const char *path, CodingFormat coding)
{
    if (!image || !path) return ZYN_WRITE_BAD_ARGUMENT;
    // Float images go by the byte layout they are rounded to, blue-first ones
    // as colour; S3TC images are decoded by the file front end first.
    switch (ZYNPixelImageAccess::Format(*image)) {
    case L:
    case LA:
    case L_f:
        return WriteTIFFGreyPixelImage(image, path, coding);
    case RGB:
    case RGBA:
    case BGR:
    case BGRA:
    case RGB_f:
    case RGBA_f:
        return WriteTIFFTrueColorPixelImage(image, path, coding);
    case BILEVEL:
        return WriteTIFFBWPixelImage(image, path, coding);
    default:
        return ZYN_WRITE_BAD_ARGUMENT;
    }
}

int WriteTIFFTrueColorPixelImage(const ZYNPixelImage *image, const char *path, CodingFormat coding)
{
    return WriteTIFFKind(image, path, coding, kTIFFTrueColor, "WriteTIFFTrueColor");
}

int WriteTIFFGreyPixelImage(const ZYNPixelImage *image, const char *path, CodingFormat coding)
{
    return WriteTIFFKind(image, path, coding, kTIFFGrey, "WriteTIFFGrey");
}

int WriteTIFFBWPixelImage(const ZYNPixelImage *image, const char *path, CodingFormat coding)
{
    return WriteTIFFKind(image, path, coding, kTIFFBilevel, "WriteTIFFBW");
}

int WriteHPRTLPixelImage(const ZYNPixelImage *image, const char *path, float scale, int resolution, float third)
{
    if (!UseNewImageAPI()) return ZYN_WRITE_BAD_ARGUMENT;
    return WritePixelImageThroughAdministrator(image, path, nullptr, nullptr, MMIF_HPRTL, MMIC_DEFAULT,
                                               MMIBPP_DEFAULT, 80, scale, resolution, third);
}

int WriteFixedSizeHPRTLPixelImage(const ZYNPixelImage *image, const char *path, float size, int resolution,
                                  float third)
{
    if (!image || !path) return ZYN_WRITE_BAD_ARGUMENT;
    return WriteHPRTLPixelImage(image, path, FixedSizeHPRTLScale(image, size), resolution, third);
}

int WriteToMemoryBMPPixelImage(const ZYNPixelImage *image, unsigned char **block, int *length, int last)
{
    return WriteMemory(image, block, length, MMIF_BMP, 80, last);
}

int WriteToMemoryPNGPixelImage(const ZYNPixelImage *image, unsigned char **block, int *length, int last)
{
    return WriteMemory(image, block, length, MMIF_PNG, 80, last);
}

int WriteToMemoryJPEGPixelImage(const ZYNPixelImage *image, unsigned char **block, int *length, int quality,
                                int last)
{
    return WriteMemory(image, block, length, MMIF_JPEG, quality, last);
}

int WriteToMemoryTGAPixelImage(const ZYNPixelImage *image, unsigned char **block, int *length, int last)
{
    if (UseNewImageAPI())
        return WriteToMemoryThroughAdministrator(image, block, length, MMIF_TGA, MMIC_DEFAULT, MMIBPP_DEFAULT);
    return OldRoad::WriteToMemory(image, block, length, MMIF_TGA, 80, last);
}

int WriteToMemoryTIFFPixelImage(const ZYNPixelImage *image, unsigned char **block, int *length, int coding,
                                int last)
{
    if (!image || !block || !length) return ZYN_WRITE_BAD_ARGUMENT;
    if (!UseNewImageAPI()) return OldRoad::WriteToMemoryTIFF(image, block, length, coding, last);
    const bool packBits = coding == CF_PACKBITS || coding == CF_INDEXED_PACKBITS || coding == CF_TIFF_PACKBITS ||
                          coding == CF_TIFF_INDEXED_PACKBITS;
    const ZYNMMImageCompression compression =
        packBits ? MMIC_PACKBITS : (coding == CF_TIFF_G4 ? MMIC_FAX_G4 : MMIC_UNCOMPRESSED);
    return WriteToMemoryThroughAdministrator(image, block, length, MMIF_TIFF, compression,
                                             TIFFDepth(kTIFFTrueColor, coding));
}

// ---------------------------------------------------------------------------
// File facts.

int GetBitmapFileType(const char *path)
{
    if (UseNewImageAPI()) return TypeFromAdministrator(path);
    return OldRoad::GetBitmapFileType(path);
}

int GetNumberOfPages(const char *path)
{
    if (!UseNewImageAPI()) return OldRoad::GetNumberOfPages(path);
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    if (!administrator || !path || !IsFileOrAbsent(path)) return 0;
    const ZYNUnicodeString file(path);
    if (!AdministratorReads(*administrator, file)) return 0;
    // A file the engines describe is counted; none is decoded for it.
    ZYNMMImageProp prop;
    ZYNMMImageSize size;
    const bool readable = administrator->GetImageInfo(file, prop, size, 0) >= 0 && prop._format != MMIF_INVALID;
    return readable ? administrator->GetNumberOfPages(file) : 0;
}

int GetNumberOfPages(void *block, int length)
{
    if (!UseNewImageAPI()) return OldRoad::GetNumberOfPages(block, length);
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    if (!administrator) return -1;
    if (!block || length < 1) return 0;
    return administrator->GetNumberOfPages(static_cast<const unsigned char *>(block), length);
}
