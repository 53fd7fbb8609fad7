// The parts of the format plug-in entry points that both roads share, and
// the new road's writers through the raster administrator.
#include "ImageFileIO/EntryPoints/ZYNEntryPoints.h"
#include "engine/ZYNFileDescription.h"

#include "engine/ZYNWritableLayout.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNMMRasterAdministrator.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelImage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace
{
// The option word of the memory writers of TGA and TIFF.
constexpr int32_t kMemoryWriteOptions = 130;

ZYNPixelImageFormat LayoutOf(const ZYNPixelImage *image) { return ZYNPixelImageAccess::Format(*image); }

// Every format alike: a TIFF the administrator could not write is a failure
// too, never reported as done.
int MapAdministratorResult(HRESULT result)
{
    if (result == S_OK || result == 1) return ZYN_WRITE_OK;
    if (result == E_INVALIDARG) return ZYN_WRITE_BAD_ARGUMENT;
    if (result == E_OUTOFMEMORY) return ZYN_WRITE_MEMORY;
    if (result == ZYNMM_E_FILECREATE) return ZYN_WRITE_FILE_CREATE;
    if (result == ZYNMM_E_COMPNOTSUPPORT) return ZYN_WRITE_COMP_NOT_SUPPORT;
    return ZYN_WRITE_OTHER_FAILURE;
}

bool EndsWithNoCase(const ZYNString &lowered, const char *suffix)
{
    const ZYNString tail(suffix);
    const int n = tail.GetLengthInByte();
    const int length = lowered.GetLengthInByte();
    return length >= n && lowered.SubString(length - n, n) == tail;
}
} // namespace

bool ZYNEntryPoints::IsFileOrAbsent(const char *path)
{
    if (!path) return false;
    struct stat st;
    if (stat(path, &st) != 0) return true;
    return S_ISREG(st.st_mode);
}

bool ZYNEntryPoints::IsFileOrAbsent(const ZYNUnicodeString &path)
{
    const ZYNString utf8 = path.ConvertToUTF8();
    return IsFileOrAbsent(utf8.ConvertToChar());
}

int ZYNEntryPoints::CheckWritable(const ZYNPixelImage *image)
{
    if (!image || LayoutOf(image) == BADFORMAT) return ZYN_WRITE_BAD_ARGUMENT;
    int width = 0, height = 0;
    image->GetSize(width, height);
    if (width < 1 || height < 1) return ZYN_WRITE_EMPTY_IMAGE;
    return ZYN_WRITE_OK;
}

int ZYNEntryPoints::ResolutionOf(const ZYNPixelImage *image)
{
    return ZYNFileDescription::RoundedDotsPerInch(image->GetXPixelSize());
}

float ZYNEntryPoints::FixedSizeHPRTLScale(const ZYNPixelImage *image, float size)
{
    int width = 0, height = 0;
    image->GetSize(width, height);
    const double physicalWidth = static_cast<double>(image->GetXPixelSize()) * width;
    const double physicalHeight = static_cast<double>(image->GetYPixelSize()) * height;
    const double larger = std::max(physicalWidth, physicalHeight);
    if (!(larger > 0.0) || !std::isfinite(larger)) return 0.0f;
    return static_cast<float>(size / larger);
}

int ZYNEntryPoints::WritePixelImageThroughAdministrator(const ZYNPixelImage *image, const char *path,
                                                        unsigned char **block, int *length, ZYNMMImageFormat format,
                                                        ZYNMMImageCompression compression, ZYNMMImageBPP depth,
                                                        int quality, float field9, int resolution, float field11)
{
    if (!UseNewImageAPI() || !image || (!path && !(block && length))) return ZYN_WRITE_BAD_ARGUMENT;
    if (const int checked = CheckWritable(image)) return checked;

    const ZYNWritableImage source(image, ZYNWritableLayout::For(LayoutOf(image), format));
    if (!source.Get()) return ZYN_WRITE_NO_COPY;
    if (source.Get() != image)
        return WritePixelImageThroughAdministrator(source.Get(), path, block, length, format, compression, depth,
                                                   quality, field9, resolution, field11);

    ZYNMMImageWriteProp prop;
    prop._format = format;
    prop._comp = compression;
    prop._bpp = depth;
    prop._options = 0;
    prop._quality = quality;
    prop._reserved3 = field9;
    prop._resolution = static_cast<float>(resolution);
    prop._reserved4 = field11;

    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    if (!administrator) return ZYN_WRITE_MEMORY;
    HRESULT result;
    if (path) {
        if (!IsFileOrAbsent(path)) return ZYN_WRITE_FILE_CREATE;
        result = administrator->Write(image, ZYNUnicodeString(path), prop);
    } else {
        result = administrator->Write(image, *block, *length, prop);
    }
    return MapAdministratorResult(result);
}

int ZYNEntryPoints::WriteToMemoryThroughAdministrator(const ZYNPixelImage *image, unsigned char **block, int *length,
                                                      ZYNMMImageFormat format, ZYNMMImageCompression compression,
                                                      ZYNMMImageBPP depth)
{
    if (!UseNewImageAPI() || !image || !block || !length) return 1;
    ZYNMMImageWriteProp prop;
    prop._format = format;
    prop._comp = compression;
    prop._bpp = depth;
    prop._options = kMemoryWriteOptions;
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    if (!administrator) return 1;
    return administrator->Write(image, *block, *length, prop) < 0 ? 1 : 0;
}

ZYNMMImageCompression ZYNEntryPoints::TIFFCompression(TIFFKind kind, int coding)
{
    const bool packBits = coding == CF_PACKBITS || coding == CF_TIFF_PACKBITS ||
                          (kind == kTIFFTrueColor && (coding == CF_INDEXED_PACKBITS || coding == CF_TIFF_INDEXED_PACKBITS));
    if (packBits) return MMIC_PACKBITS;
    if (kind == kTIFFBilevel && coding != CF_NONE && coding != CF_TIFF) return MMIC_FAX_G4;
    return MMIC_UNCOMPRESSED;
}

ZYNMMImageBPP ZYNEntryPoints::TIFFDepth(TIFFKind kind, int coding)
{
    const bool indexed = coding == CF_INDEXED || coding == CF_INDEXED_PACKBITS || coding == CF_TIFF_INDEXED ||
                         coding == CF_TIFF_INDEXED_PACKBITS;
    return kind == kTIFFTrueColor && indexed ? MMIBPP_8 : MMIBPP_DEFAULT;
}

int ZYNEntryPoints::FileTypeOf(ZYNMMImageFormat format, ZYNMMImageCompression compression)
{
    // The numbering of the format libraries, by format code 0 to 57.
    static const int kTypes[] = {
        -1, 38, 1,  29, 18, 5,  80, 27, 72, 31,  // 0-9
        62, 11, 48, 55, 14, 54, 4,  22, 25, 26,  // 10-19
        28, 42, 24, 49, 71, 77, 56, 13, 70, 23,  // 20-29
        19, 21, 61, 30, 65, 57, 76, 2,  59, 39,  // 30-39
        41, 15, 43, 37, 60, 3,  32, 0,  68, 58,  // 40-49
        6,  5,  20, 35, 36, 55, 100, 101,        // 50-57
    };
    const int code = static_cast<int>(format);
    if (code < 0) return -1;
    if (code >= static_cast<int>(sizeof(kTypes) / sizeof(kTypes[0]))) return code;
    if (format == MMIF_BMP) return compression == MMIC_COMPRESSED ? 12 : 1;
    if (format == MMIF_GIF) return compression == MMIC_INTERLACED ? 44 : 4;
    if (format == MMIF_TIFF) {
        switch (static_cast<int>(compression)) {
        case MMIC_HUFFMAN: return 7;
        case MMIC_FAX_G3: return 8;
        case MMIC_FAX_G4: return 10;
        case MMIC_LZW: return 9;
        case MMIC_PACKBITS: return 16;
        case MMIC_JPEG: return 40;
        case MMIC_JBIG: return 66;
        case 14: return 46; // a compression the format libraries number apart
        case MMIC_ABIC: return 47;
        case MMIC_FAX_G3_2D: return 17;
        case MMIC_JPEG7: return 73;
        default: return 0;
        }
    }
    return kTypes[code];
}

int FilterBitmapExtension(const ZYNString &path)
{
    if (path.IsEmpty()) return -1;
    ZYNString lowered(path);
    lowered.ToLower();
    if (EndsWithNoCase(lowered, ".rgb") || EndsWithNoCase(lowered, ".sgi")) return 100;
    if (EndsWithNoCase(lowered, ".picture")) return 101;
    if (EndsWithNoCase(lowered, ".htm") || EndsWithNoCase(lowered, ".html") || EndsWithNoCase(lowered, ".ppt") ||
        EndsWithNoCase(lowered, ".zynpart"))
        return -1;
    return 0;
}
