// The exported readers and writers of the format library.  Each is an
// adapter over the broad-format engine; the one form the engine does not
// write (run-length BMP) comes from ZYNFormatsIndexedWriters.cpp.  Every function catches whatever its work
// raises: a failure becomes the function's failure result.
#include "ZYNMediaRasterFormats.h"

#include "engine/ZYNWritableLayout.h"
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

// The layout the library's rule gives an image for a format.
ZYNPixelImageFormat StoredLayout(const ZYNPixelImage *image, ZYNMMImageFormat format)
{
    return ZYNWritableLayout::For(LayoutOf(image), format);
}

int WriteConverted(const std::string &path, const ZYNPixelImage *image, ZYNPixelImageFormat layout,
                   const ZYNMMImageWriteProp &prop)
{
    const ZYNWritableImage source(image, layout);
    if (!source.Get())
        return ZYN_WRITE_NO_COPY;
    return WriteFile(source.Get(), path, prop);
}

// A plain engine writer of one format.
int WriteFormat(const ZYNString *file, const ZYNPixelImage *image, ZYNMMImageFormat format)
{
    return Guarded(ZYN_WRITE_OTHER_FAILURE, [&] {
        const std::string path = PathOf(file);
        if (const int checked = CheckFileWrite(path, image))
            return checked;
        return WriteConverted(path, image, StoredLayout(image, format), Request(format, MMIC_DEFAULT, MMIBPP_DEFAULT));
    });
}

int ClampQuality(int quality) { return std::min(100, std::max(1, quality)); }

int BMPBytes(const ZYNPixelImage *image, int compressed, std::vector<uint8_t> &out, bool &encoded)
{
    encoded = false;
    // Run-length coding has no alpha: pictures with alpha stay 32-bit, as
    // they do on the new road.
    const ZYNPixelImageFormat layout = LayoutOf(image);
    if (!compressed || layout == RGBA || layout == BGRA || layout == LA)
        return ZYN_WRITE_OK;
    bool tooManyColours = false;
    const int result = EncodeRLEBMP(image, out, tooManyColours);
    encoded = result == ZYN_WRITE_OK && !tooManyColours;
    return result;
}

// TIFF kinds and what a coding makes of each.
enum class TIFFKind { TrueColour, Grey, Bilevel };

bool PackBitsCoding(int coding) { return coding == CF_PACKBITS || coding == CF_TIFF_PACKBITS; }

// The request of a TIFF kind and coding; indexed codings ask the engine for
// 8 bits, which it writes as a colour map.
ZYNMMImageWriteProp TIFFRequest(TIFFKind kind, int coding)
{
    bool indexed = false;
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
    return Request(MMIF_TIFF, compression, indexed ? MMIBPP_8 : MMIBPP_DEFAULT);
}

ZYNPixelImageFormat TIFFLayout(TIFFKind kind, ZYNPixelImageFormat layout)
{
    switch (kind)
    {
    case TIFFKind::Grey: return ZYNWritableLayout::Grey(layout, MMIF_TIFF);
    case TIFFKind::Bilevel: return BILEVEL;
    default: return ZYNWritableLayout::For(layout, MMIF_TIFF);
    }
}

// A TIFF of one kind to a file (path not empty) or a block; a writer result,
// or for a block its length.
int WriteTIFF(const std::string &path, unsigned char **block, const ZYNPixelImage *image, TIFFKind kind,
              int coding)
{
    const ZYNMMImageWriteProp prop = TIFFRequest(kind, coding);
    const ZYNWritableImage source(image, TIFFLayout(kind, LayoutOf(image)));
    if (!source.Get())
        return block ? 0 : ZYN_WRITE_NO_COPY;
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

int WriteMemFormat(unsigned char **block, const ZYNPixelImage *image, ZYNMMImageFormat format, int quality = 80)
{
    return Guarded(0, [&] {
        if (!CheckBlockWrite(block, image))
            return 0;
        const ZYNWritableImage source(image, StoredLayout(image, format));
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
        const ZYNWritableImage source(image, StoredLayout(image, MMIF_BMP));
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
        return WriteConverted(path, image, StoredLayout(image, MMIF_JPEG),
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

int WriteGIF(const ZYNString *path, const ZYNPixelImage *image) { return WriteFormat(path, image, MMIF_GIF); }
int WriteIFF(const ZYNString *path, const ZYNPixelImage *image) { return WriteFormat(path, image, MMIF_IFF); }
int WritePCX(const ZYNString *path, const ZYNPixelImage *image) { return WriteFormat(path, image, MMIF_PCX); }
int WritePICT(const ZYNString *path, const ZYNPixelImage *image) { return WriteFormat(path, image, MMIF_PICT); }
int WritePNG(const ZYNString *path, const ZYNPixelImage *image) { return WriteFormat(path, image, MMIF_PNG); }
int WritePSD(const ZYNString *path, const ZYNPixelImage *image) { return WriteFormat(path, image, MMIF_PSD); }
int WriteRAST(const ZYNString *path, const ZYNPixelImage *image) { return WriteFormat(path, image, MMIF_RAST); }
int WriteTGA(const ZYNString *path, const ZYNPixelImage *image) { return WriteFormat(path, image, MMIF_TGA); }
int WriteXPM(const ZYNString *path, const ZYNPixelImage *image) { return WriteFormat(path, image, MMIF_XPM); }
int WriteXWD(const ZYNString *path, const ZYNPixelImage *image) { return WriteFormat(path, image, MMIF_XWD); }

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
        const ZYNWritableImage source(image, StoredLayout(image, MMIF_BMP));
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
    return WriteMemFormat(block, image, MMIF_PNG);
}

int WriteMemTGA(unsigned char **block, const ZYNPixelImage *image, int)
{
    return WriteMemFormat(block, image, MMIF_TGA);
}

int WriteMemJPEG(unsigned char **block, const ZYNPixelImage *image, int quality, int)
{
    return WriteMemFormat(block, image, MMIF_JPEG, ClampQuality(quality));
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
