// The pieces both halves of the codec bridge use: the activation report,
// the extensions it reads, path conversion and raw-format mapping.
#include "ZYNGDIPlusBridgeShared.h"

#include "ZYNErrors.h"
#include "ZYNFormatPlugins.h"

namespace ZYNGDIPlusBridge
{
void CheckActivation()
{
    // A report only: callers that reach the bridge with another engine
    // choice still get their file read or written.
    if (ZYNGDIPlus_RM_Activation() != ZYNGDIPlusOn_RMOff)
        ZYNFatalError("AssertionFailed:ZYNGDIPlus_RM_Activation()==ZYNGDIPlusOn_RMOff");
}

bool HasReadableExtension(const ZYNUnicodeString &path)
{
    static const char *const kExtensions[] = {"png", "gif", "jpg", "jpeg", "tif", "tiff", "bmp"};
    const ZYNUnicodeString extension = GetFileExtension(path);
    if (extension.IsEmpty()) return false;
    for (const char *candidate : kExtensions)
        // 1 is an exact match, 2 a match apart from case.
        if (extension.Compare(ZYNUnicodeString(candidate)) >= 1) return true;
    return false;
}

std::string ToCodecPath(const ZYNUnicodeString &path) { return path.ConvertToUTF8().Std(); }

ZYNReadWriteGPIPlusFormat FromRawFormat(zyncodec::RawFormat format)
{
    switch (format) {
    case zyncodec::RawFormat::BMP: return GPI_BMP;
    case zyncodec::RawFormat::PNG: return GPI_PNG;
    case zyncodec::RawFormat::GIF: return GPI_GIF;
    case zyncodec::RawFormat::TIFF: return GPI_TIFF;
    case zyncodec::RawFormat::JPEG: return GPI_JPEG;
    // The codec layer reads these; the platform codecs do not.
    case zyncodec::RawFormat::TGA:
    case zyncodec::RawFormat::PCX:
    case zyncodec::RawFormat::DCX:
    case zyncodec::RawFormat::CALS:
    case zyncodec::RawFormat::Other: break;
    }
    return GPI_OTHER;
}
} // namespace ZYNGDIPlusBridge
