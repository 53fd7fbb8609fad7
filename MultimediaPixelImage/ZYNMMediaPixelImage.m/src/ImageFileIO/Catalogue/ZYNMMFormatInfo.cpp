// ZYNMMFormatInfo and the format table: descriptions and extensions of the
// file format codes, descriptions of the compression codes.
#include "ZYNMMFormatInfo.h"

#include "ZYNMMResultCodes.h"

#include <new>

namespace
{
// A row of the format table; null where the table leaves a string empty.
struct FormatRow
{
    ZYNMMImageFormat format;
    const char *description;
    const char *extension1;
    const char *extension2;
};

// The JBIG codes carry the JPEG extensions: which of them an extension
// lookup finds is decided by the order of the engine's list, not here.
constexpr FormatRow kFormatRows[] = {
    {MMIF_INVALID, "Invalid", nullptr, nullptr},
    {MMIF_TXT, "ASCII text file", "txt", nullptr},
    {MMIF_BMP, "Microsoft bitmap", "bmp", nullptr},
    {MMIF_BRK, "Brooktrout FAX format", "brk", "301"},
    {MMIF_CALS, "Computer Aided Acquisition and Logistics Support", "cal", "cals"},
    {MMIF_CCITT, "*CCITT*", nullptr, nullptr},
    {MMIF_CIMS, "Check Image Management System", "cims", nullptr},
    {MMIF_CLP, "Microsoft clipboard", "clp", nullptr},
    {MMIF_COD, "Liberty IMS black and white format", "cod", nullptr},
    {MMIF_CUT, "Media Cybernetics", "cut", nullptr},
    {MMIF_DCS, "Quark Desktop Color Separation", "dcs", nullptr},
    {MMIF_DCX, "Intel format", "dcx", nullptr},
    {MMIF_DIB, "Device Independent Bitmap", "dib", nullptr},
    {MMIF_DCM, "Medical image", "dcm", "acr"},
    {MMIF_EPS, "Encapsulated Postscript", "eps", nullptr},
    {MMIF_FPX, "Kodak FLASHPIX", "fpx", "flashpix"},
    {MMIF_GIF, "Graphics Interchange Format", "gif", nullptr},
    {MMIF_GX2, "Show Partner", "gx2", nullptr},
    {MMIF_ICO, "Windows icon", "ico", nullptr},
    {MMIF_IFF, "Electronic Arts InterLeave BitMap", "iff", "ilbm"},
    {MMIF_IMG, "*IMG*", "img", nullptr},
    {MMIF_IMT, "IMNet G4 Fax Image", "imt", nullptr},
    {MMIF_IOCA, "Image Object Content Architecture", "ica", "ioca"},
    {MMIF_IOCA2, "Image Object Content Architecture", "ica", "ioca"},
    {MMIF_JBIG, "Joint bi-level Image Experts Group", "jpg", "jpeg"},
    {MMIF_JBIG2, "Joint bi-level Image Experts Group", "jpg", "jpeg"},
    {MMIF_G4, "US Military CCITT G4 tiled", "g4", nullptr},
    {MMIF_JPEG, "Joint Photographics Experts Group", "jpg", "jpeg"},
    {MMIF_JPEG2000, "JPEG 2000 specification", "jpg2", "jpeg2"},
    {MMIF_KFX, "KOFAX Group 4", "kfx", nullptr},
    {MMIF_LDA, "LaserData Corp", "lda", nullptr},
    {MMIF_MAC, "MacPaint", "mac", "paint"},
    {MMIF_MAG, "Mag", "mag", nullptr},
    {MMIF_MSP, "Microsoft Paint", "msp", nullptr},
    {MMIF_NCR, "Header with CCITT group 4 data", "ncr", nullptr},
    {MMIF_PCL, "Hewlett Packard printer file format", "pcl", nullptr},
    {MMIF_PCX, "ZSoft Painbrush", "pcx", "pcc"},
    {MMIF_PDF, "Acrobat Portable Document Format", "pdf", nullptr},
    {MMIF_PCD, "Kodak Photo CD", "pcd", nullptr},
    {MMIF_PSD, "Adobe Photoshop", "psd", nullptr},
    {MMIF_PICT, "Macintosh PICT", "pic", "pct"},
    {MMIF_PNG, "Portable Network Graphics", "png", nullptr},
    {MMIF_RAST, "Sun Raster Image", "ras", "rast"},
    {MMIF_SCT, "SciTex Continuous Tone", "sct", "ct"},
    {MMIF_TGA, "TrueVision Targa", "tga", nullptr},
    {MMIF_TIFF, "Tagged Image File Format", "tif", "tiff"},
    {MMIF_WBMP, "Wireless Bitmap", "wbmp", nullptr},
    {MMIF_FXS, "Header with CCITT group 3 data", "fxs", "fxo"},
    {MMIF_WMF, "Windows metafile", "wmf", nullptr},
    {MMIF_WPG, "WordPerfect Bitmap", "wpg", nullptr},
    {MMIF_XBM, "XWindows bitmap", "xbm", "bm"},
    {MMIF_XPM, "X PixMap", "xpm", "pm"},
    {MMIF_XWD, "X Window Dump", "xwd", "x11"},
    {MMIF_HPRTL, "Hewlett-Packard Raster Transfer Language", nullptr, nullptr},
    {MMIF_SGI, "Silicon Graphics", "rgb", "rgba"},
    {MMIF_PICTURE, "PRAXO Picture", "picture", nullptr},
};

struct CompressionRow
{
    ZYNMMImageCompression compression;
    const char *description;
};

constexpr CompressionRow kCompressionRows[] = {
    {MMIC_UNKNOWN, "Unknown compression"},
    {MMIC_DEFAULT, "Default compression"},
    {MMIC_UNCOMPRESSED, "No compression"},
    {MMIC_COMPRESSED, "Compressed"},
    {MMIC_HUFFMAN, "HUFFMAN"},
    {MMIC_RLE, "Run Length Encoding compression"},
    {MMIC_FAX_G3, "Fax Group 3"},
    {MMIC_FAX_G4, "Fax Group 4"},
    {MMIC_LZW, "L Z W"},
    {MMIC_PACKBITS, "Packbits"},
    {MMIC_JPEG, "JPEG"},
    {MMIC_JBIG, "JBIG"},
    {MMIC_INTERLACED, "Interlaced"},
    {MMIC_ABIC, "ABIC B&W"},
    {MMIC_FAX_G3_2D, "Fax Group3 2D"},
    {MMIC_JPEG7, "JPEG 7"},
};

const FormatRow *FindFormatRow(ZYNMMImageFormat format)
{
    for (const FormatRow &row : kFormatRows)
        if (row.format == format) return &row;
    return nullptr;
}

const CompressionRow *FindCompressionRow(ZYNMMImageCompression compression)
{
    for (const CompressionRow &row : kCompressionRows)
        if (row.compression == compression) return &row;
    return nullptr;
}
} // namespace

ZYN_IMPLEMENT_CLASS(ZYNMMFormatInfo, ZYNBaseUnknown, "MultimediaPixelImage")

ZYNMMFormatInfo::ZYNMMFormatInfo(ZYNMMImageFormat format, ZYNMMImageCompression compression,
                                 ZYNMMImageBPP readBPP, ZYNMMImageBPP writeBPP)
    : _format(format), _compression(compression), _readBPP(readBPP), _writeBPP(writeBPP)
{
    try {
        GetDescAndExt(format, _description, _extension1, _extension2);
        _extension1.ToLower();
        _extension2.ToLower();
    } catch (...) {
        // Out of memory for a few short strings: the info stays usable by
        // code, only without its texts.
        _description = ZYNUnicodeString();
        _extension1 = ZYNUnicodeString();
        _extension2 = ZYNUnicodeString();
    }
}

ZYNMMFormatInfo::ZYNMMFormatInfo(const ZYNMMFormatInfo &source)
    : ZYNBaseUnknown(source), _format(source._format), _compression(source._compression),
      _readBPP(source._readBPP), _writeBPP(source._writeBPP), _description(source._description),
      _extension1(source._extension1), _extension2(source._extension2)
{
}

ZYNMMFormatInfo &ZYNMMFormatInfo::operator=(const ZYNMMFormatInfo &source)
{
    if (this == &source) return *this;
    ZYNBaseUnknown::operator=(source);
    _format = source._format;
    _compression = source._compression;
    _readBPP = source._readBPP;
    _writeBPP = source._writeBPP;
    _description = source._description;
    _extension1 = source._extension1;
    _extension2 = source._extension2;
    return *this;
}

ZYNMMFormatInfo::~ZYNMMFormatInfo() = default;

ZYNMMFormatInfo *ZYNMMFormatInfo::Duplicate()
{
    try {
        return new ZYNMMFormatInfo(*this);
    } catch (...) {
        return nullptr;
    }
}

HRESULT ZYNMMFormatInfo::GetDescAndExt(ZYNMMImageFormat format, ZYNUnicodeString &description,
                                       ZYNUnicodeString &extension1, ZYNUnicodeString &extension2)
{
    const FormatRow *row = FindFormatRow(format);
    if (!row) return ZYNMM_E_FORMATNOSUPPORT;
    try {
        description = ZYNUnicodeString(row->description);
        if (row->extension1) extension1 = ZYNUnicodeString(row->extension1);
        if (row->extension2) extension2 = ZYNUnicodeString(row->extension2);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ZYNMMFormatInfo::GetCompDesc(ZYNMMImageCompression compression, ZYNUnicodeString &description)
{
    const CompressionRow *row = FindCompressionRow(compression);
    if (!row) return ZYNMM_E_COMPNOTSUPPORT;
    try {
        description = ZYNUnicodeString(row->description);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
