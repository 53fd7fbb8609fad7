// The exported readers and writers of the format library.  Each is an
// adapter over the broad-format engine; the few forms the engine does not
// write (run-length BMP, indexed TIFF, InterLeave BitMap) come from
// ZYNFormatsIndexedWriters.cpp.  Every function catches whatever its work
// raises: a failure becomes the function's failure result.
#include "ZYNMediaRasterFormats.h"

#include "ZYNFormatsAdapter.h"
#include "ZYNFormatsWriters.h"
#include "ZYNPixelImage.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace zynformats;

namespace
{
template <class Result, class Body>
Result Guarded(Result failure, Body &&body)
{
    try
    {
        return body();
    }
    catch (...)
    {
        return failure;
    }
}

// The checks of every file writer, in order: arguments, the image, then a
// path that could never become a file.
int CheckFileWrite(const std::string &path, const ZYNPixelImage *image)
{
    if (path.empty() || !image)
        return ZYN_WRITE_BAD_ARGUMENT;
    if (const int checked = CheckImage(image))
        return checked;
    return IsFileOrAbsent(path) ? ZYN_WRITE_OK : ZYN_WRITE_FILE_CREATE;
}

// The layout a format is written from: alpha dropped where the format has
// none, black and white kept where it has it.
ZYNPixelImageFormat OpaqueLayout(ZYNPixelImageFormat layout, bool keepBilevel)
{
    switch (layout)
    {
    case LA:
    case L_f: return L;
    case RGBA:
    case RGBA_S3TC_DXT1:
    case RGBA_S3TC_DXT3:
    case RGBA_S3TC_DXT5:
    case RGB_S3TC_DXT1:
    case RGB_f:
    case RGBA_f: return RGB;
    case BGRA: return BGR;
    case BILEVEL: return keepBilevel ? BILEVEL : L;
    default: return layout;
    }
}

// Layouts with alpha kept as RGBA, the rest as the engine takes them.
ZYNPixelImageFormat PlainLayout(ZYNPixelImageFormat layout)
{
    switch (layout)
    {
    case LA:
    case RGBA_S3TC_DXT1:
    case RGBA_S3TC_DXT3:
    case RGBA_S3TC_DXT5:
    case RGBA_f: return RGBA;
    case L_f: return L;
    case RGB_S3TC_DXT1:
    case RGB_f: return RGB;
    default: return layout;
    }
}

int WriteConverted(const std::string &path, const ZYNPixelImage *image, ZYNPixelImageFormat layout,
                   const ZYNMMImageWriteProp &prop)
{
    const Converted source(image, layout);
    if (!source.Get())
        return ZYN_WRITE_NO_COPY;
    return WriteFile(source.Get(), path, prop);
}

// A plain engine writer of one format, the image as the engine takes it.
int WriteFormat(const ZYNString *file, const ZYNPixelImage *image, ZYNMMImageFormat format, bool opaque)
{
    return Guarded(ZYN_WRITE_OTHER_FAILURE, [&] {
        const std::string path = PathOf(file);
        if (const int checked = CheckFileWrite(path, image))
            return checked;
        const ZYNPixelImageFormat layout = LayoutOf(image);
        return WriteConverted(path, image, opaque ? OpaqueLayout(layout, true) : PlainLayout(layout),
                              Request(format, MMIC_DEFAULT, MMIBPP_DEFAULT));
    });
}

int ClampQuality(int quality) { return std::min(100, std::max(1, quality)); }

int BMPBytes(const ZYNPixelImage *image, int compressed, std::vector<uint8_t> &out, bool &encoded)
{
    encoded = false;
    if (!compressed)
        return ZYN_WRITE_OK;
    bool tooManyColours = false;
    const int result = EncodeRLEBMP(image, out, tooManyColours);
    encoded = result == ZYN_WRITE_OK && !tooManyColours;
    return result;
}

// TIFF kinds and what a coding makes of each.
enum class TIFFKind { TrueColour, Grey, Bilevel };

bool PackBitsCoding(int coding) { return coding == CF_PACKBITS || coding == CF_TIFF_PACKBITS; }

ZYNMMImageWriteProp TIFFRequest(TIFFKind kind, int coding, bool &indexed)
{
    indexed = false;
    ZYNMMImageCompression compression = MMIC_UNCOMPRESSED;
    switch (kind)
    {
    case TIFFKind::TrueColour:
        indexed = coding == CF_INDEXED || coding == CF_INDEXED_PACKBITS || coding == CF_TIFF_INDEXED ||
                  coding == CF_TIFF_INDEXED_PACKBITS;
        if (PackBitsCoding(coding) || coding == CF_INDEXED_PACKBITS || coding == CF_TIFF_INDEXED_PACKBITS)
            compression = MMIC_PACKBITS;
        break;
    case TIFFKind::Grey:
        if (PackBitsCoding(coding))
            compression = MMIC_PACKBITS;
        break;
    case TIFFKind::Bilevel:
        // Everything but the plain and PackBits codings travels as Group 4.
        if (PackBitsCoding(coding))
            compression = MMIC_PACKBITS;
        else if (coding != CF_NONE && coding != CF_TIFF)
            compression = MMIC_FAX_G4;
        break;
    }
    return Request(MMIF_TIFF, compression, MMIBPP_DEFAULT);
}

ZYNPixelImageFormat TIFFLayout(TIFFKind kind, ZYNPixelImageFormat layout)
{
    switch (kind)
    {
    case TIFFKind::Grey: return L;
    case TIFFKind::Bilevel: return BILEVEL;
    default: break;
    }
    switch (layout)
    {
    case RGBA:
    case BGRA:
    case LA:
    case RGBA_S3TC_DXT1:
    case RGBA_S3TC_DXT3:
    case RGBA_S3TC_DXT5:
    case RGBA_f: return RGBA;
    default: return RGB;
    }
}

// A TIFF of one kind to a file (path not empty) or a block; a writer result,
// or for a block its length.
int WriteTIFF(const std::string &path, unsigned char **block, const ZYNPixelImage *image, TIFFKind kind,
              int coding)
{
    bool indexed = false;
    const ZYNMMImageWriteProp prop = TIFFRequest(kind, coding, indexed);
    const Converted source(image, indexed ? LayoutOf(image) : TIFFLayout(kind, LayoutOf(image)));
    if (!source.Get())
        return block ? 0 : ZYN_WRITE_NO_COPY;
    if (indexed)
    {
        std::vector<uint8_t> bytes;
        const int result = EncodeIndexedTIFF(source.Get(), prop._comp == MMIC_PACKBITS, bytes);
        if (block)
            return result == ZYN_WRITE_OK ? HandOver(bytes, block) : 0;
        return result == ZYN_WRITE_OK ? WriteBytes(path, bytes) : result;
    }
    if (block)
        return WriteBlock(source.Get(), block, prop);
    return WriteFile(source.Get(), path, prop);
}

int WriteTIFFFile(const ZYNString *file, const ZYNPixelImage *image, TIFFKind kind, int coding)
{
    return Guarded(ZYN_WRITE_OTHER_FAILURE, [&] {
        const std::string path = PathOf(file);
        if (const int checked = CheckFileWrite(path, image))
            return checked;
        return WriteTIFF(path, nullptr, image, kind, coding);
    });
}

// The memory writers' common start: 0 when nothing may be written.
bool CheckBlockWrite(unsigned char **block, const ZYNPixelImage *image)
{
    return block && CheckImage(image) == ZYN_WRITE_OK;
}

int WriteMemFormat(unsigned char **block, const ZYNPixelImage *image, ZYNMMImageFormat format, bool opaque,
                   int quality = 80)
{
    return Guarded(0, [&] {
        if (!CheckBlockWrite(block, image))
            return 0;
        const ZYNPixelImageFormat layout = LayoutOf(image);
        const Converted source(image, opaque ? OpaqueLayout(layout, format != MMIF_JPEG) : PlainLayout(layout));
        if (!source.Get())
            return 0;
        return WriteBlock(source.Get(), block, Request(format, MMIC_DEFAULT, MMIBPP_DEFAULT, quality));
    });
}
} // namespace

// ---------------------------------------------------------------------------
// Readers.

ZYNPixelImage *ReadGenericBitmap(const ZYNString *path, int page)
{
    return Guarded<ZYNPixelImage *>(nullptr, [&] { return ReadFile(PathOf(path), page); });
}

ZYNPixelImage *ReadMemGeneral(void *block, int length, int page)
{
    return Guarded<ZYNPixelImage *>(nullptr, [&] { return ReadBlock(block, length, page); });
}

ZYNPixelImage *ReadMemBMP(void *block, int length) { return ReadMemGeneral(block, length, 0); }
ZYNPixelImage *ReadMemTGA(void *block, int length) { return ReadMemGeneral(block, length, 0); }
ZYNPixelImage *ReadMemTIFF(void *block, int length) { return ReadMemGeneral(block, length, 0); }
ZYNPixelImage *ReadMemJPEG(void *block, int length) { return ReadMemGeneral(block, length, 0); }
ZYNPixelImage *ReadMemPNG(void *block, int length) { return ReadMemGeneral(block, length, 0); }

// ---------------------------------------------------------------------------
// File writers.

int WriteBMP(const ZYNString *file, const ZYNPixelImage *image, int compressed)
{
    return Guarded(ZYN_WRITE_OTHER_FAILURE, [&] {
        const std::string path = PathOf(file);
        if (const int checked = CheckFileWrite(path, image))
            return checked;
        const Converted source(image, OpaqueLayout(LayoutOf(image), true));
        if (!source.Get())
            return ZYN_WRITE_NO_COPY;
        std::vector<uint8_t> bytes;
        bool encoded = false;
        const int result = BMPBytes(source.Get(), compressed, bytes, encoded);
        if (result != ZYN_WRITE_OK)
            return result;
        if (encoded)
            return WriteBytes(path, bytes);
        return WriteFile(source.Get(), path, Request(MMIF_BMP, MMIC_UNCOMPRESSED, MMIBPP_DEFAULT));
    });
}

int WriteJPEG(const ZYNString *file, const ZYNPixelImage *image, int quality, int)
{
    return Guarded(ZYN_WRITE_OTHER_FAILURE, [&] {
        const std::string path = PathOf(file);
        if (const int checked = CheckFileWrite(path, image))
            return checked;
        return WriteConverted(path, image, OpaqueLayout(LayoutOf(image), false),
                              Request(MMIF_JPEG, MMIC_DEFAULT, MMIBPP_DEFAULT, ClampQuality(quality)));
    });
}

int WriteCALS(const ZYNString *file, const ZYNPixelImage *image)
{
    return Guarded(ZYN_WRITE_OTHER_FAILURE, [&] {
        const std::string path = PathOf(file);
        if (const int checked = CheckFileWrite(path, image))
            return checked;
        return WriteConverted(path, image, BILEVEL, Request(MMIF_CALS, MMIC_FAX_G4, MMIBPP_1));
    });
}

int WriteIFF(const ZYNString *file, const ZYNPixelImage *image)
{
    return Guarded(ZYN_WRITE_OTHER_FAILURE, [&] {
        const std::string path = PathOf(file);
        if (const int checked = CheckFileWrite(path, image))
            return checked;
        std::vector<uint8_t> bytes;
        const int result = EncodeILBM(image, bytes);
        return result == ZYN_WRITE_OK ? WriteBytes(path, bytes) : result;
    });
}

int WritePCX(const ZYNString *path, const ZYNPixelImage *image) { return WriteFormat(path, image, MMIF_PCX, false); }
int WritePICT(const ZYNString *path, const ZYNPixelImage *image) { return WriteFormat(path, image, MMIF_PICT, false); }
int WritePNG(const ZYNString *path, const ZYNPixelImage *image) { return WriteFormat(path, image, MMIF_PNG, false); }
int WritePSD(const ZYNString *path, const ZYNPixelImage *image) { return WriteFormat(path, image, MMIF_PSD, false); }
int WriteRAST(const ZYNString *path, const ZYNPixelImage *image) { return WriteFormat(path, image, MMIF_RAST, false); }
int WriteTGA(const ZYNString *path, const ZYNPixelImage *image) { return WriteFormat(path, image, MMIF_TGA, false); }
int WriteXPM(const ZYNString *path, const ZYNPixelImage *image) { return WriteFormat(path, image, MMIF_XPM, true); }
int WriteXWD(const ZYNString *path, const ZYNPixelImage *image) { return WriteFormat(path, image, MMIF_XWD, true); }

int WriteTIFFTrueColor(const ZYNString *path, const ZYNPixelImage *image, CodingFormat coding)
{
    return WriteTIFFFile(path, image, TIFFKind::TrueColour, coding);
}

int WriteTIFFGrey(const ZYNString *path, const ZYNPixelImage *image, CodingFormat coding)
{
    return WriteTIFFFile(path, image, TIFFKind::Grey, coding);
}

int WriteTIFFBW(const ZYNString *path, const ZYNPixelImage *image, CodingFormat coding)
{
    return WriteTIFFFile(path, image, TIFFKind::Bilevel, coding);
}

// ---------------------------------------------------------------------------
// Memory writers.

int WriteMemBMP(unsigned char **block, const ZYNPixelImage *image, int last)
{
    return Guarded(0, [&] {
        if (!CheckBlockWrite(block, image))
            return 0;
        const Converted source(image, OpaqueLayout(LayoutOf(image), true));
        if (!source.Get())
            return 0;
        std::vector<uint8_t> bytes;
        bool encoded = false;
        if (BMPBytes(source.Get(), last, bytes, encoded) != ZYN_WRITE_OK)
            return 0;
        if (encoded)
            return HandOver(bytes, block);
        return WriteBlock(source.Get(), block, Request(MMIF_BMP, MMIC_UNCOMPRESSED, MMIBPP_DEFAULT));
    });
}

int WriteMemPNG(unsigned char **block, const ZYNPixelImage *image, int)
{
    return WriteMemFormat(block, image, MMIF_PNG, false);
}

int WriteMemTGA(unsigned char **block, const ZYNPixelImage *image, int)
{
    return WriteMemFormat(block, image, MMIF_TGA, false);
}

int WriteMemJPEG(unsigned char **block, const ZYNPixelImage *image, int quality, int)
{
    return WriteMemFormat(block, image, MMIF_JPEG, true, ClampQuality(quality));
}

int WriteMemTIFF(unsigned char **block, const ZYNPixelImage *image, CodingFormat coding, int)
{
    return Guarded(0, [&] {
        if (!CheckBlockWrite(block, image))
            return 0;
        const ZYNPixelImageFormat layout = LayoutOf(image);
        const TIFFKind kind = layout == BILEVEL                               ? TIFFKind::Bilevel
                              : layout == L || layout == LA || layout == L_f ? TIFFKind::Grey
                                                                              : TIFFKind::TrueColour;
        return WriteTIFF(std::string(), block, image, kind, coding);
    });
}
