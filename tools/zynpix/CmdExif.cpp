// zynpix exif FILE: prints the EXIF entries of an image file (tag, type,
// count, value), as the raster administrator fills them in from the file's
// EXIF block (JPEG, PNG and TIFF files).
#include "ZynpixCommands.h"
#include "ZynpixFiles.h"

#include "ZYNMMImageMetadata.h"
#include "ZYNMMRasterAdministrator.h"
#include "ZYNMMResultCodes.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
typedef std::vector<unsigned char> Bytes;


const char *TypeName(unsigned short type)
{
    switch (type) {
    case ZYNMMImageMetadata::EXIF_TYPE_ASCII: return "ASCII";
    case ZYNMMImageMetadata::EXIF_TYPE_SHORT: return "SHORT";
    case ZYNMMImageMetadata::EXIF_TYPE_LONG: return "LONG";
    case ZYNMMImageMetadata::EXIF_TYPE_RATIONAL: return "RATIONAL";
    case ZYNMMImageMetadata::EXIF_TYPE_UNDEFINED: return "UNDEFINED";
    case ZYNMMImageMetadata::EXIF_TYPE_SRATIONAL: return "SRATIONAL";
    default: return "?";
    }
}

const char *ResultText(HRESULT hr)
{
    if (hr == S_OK) return "ok";
    if (hr == ZYNMM_S_EXIF_ENTRIESDROPPED) return "damaged entries dropped";
    if (hr == ZYNMM_E_EXIF_UNKNOWNTAG) return "last entry has a tag that is not kept";
    if (hr == ZYNMM_E_EXIF_BADTYPE) return "last entry has a wrong type";
    if (hr == ZYNMM_E_EXIF_BADCOUNT) return "last entry has a wrong count";
    if (hr == ZYNMM_E_EXIF_NODATA) return "no data";
    if (hr == E_INVALIDARG) return "bad IFD offset";
    if (hr == E_FAIL) return "block too short";
    return "failed";
}

uint32_t U32(const unsigned char *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

std::string ValueText(unsigned short type, int count, const Bytes &v)
{
    const size_t kMaxItems = 8;
    std::string out;
    char buf[64];
    switch (type) {
    case ZYNMMImageMetadata::EXIF_TYPE_ASCII: {
        out = "\"";
        for (size_t i = 0; i < v.size() && v[i] != 0 && i < 80; ++i) {
            if (std::isprint(v[i])) {
                out += char(v[i]);
            } else {
                std::snprintf(buf, sizeof buf, "\\x%02X", v[i]);
                out += buf;
            }
        }
        return out + "\"";
    }
    case ZYNMMImageMetadata::EXIF_TYPE_SHORT:
    case ZYNMMImageMetadata::EXIF_TYPE_LONG:
    case ZYNMMImageMetadata::EXIF_TYPE_RATIONAL:
    case ZYNMMImageMetadata::EXIF_TYPE_SRATIONAL: {
        const size_t width = type == ZYNMMImageMetadata::EXIF_TYPE_SHORT  ? 2
                             : type == ZYNMMImageMetadata::EXIF_TYPE_LONG ? 4
                                                                          : 8;
        for (size_t i = 0; i < size_t(count) && (i + 1) * width <= v.size(); ++i) {
            if (i == kMaxItems) return out + " ...";
            const unsigned char *p = v.data() + i * width;
            if (type == ZYNMMImageMetadata::EXIF_TYPE_SHORT)
                std::snprintf(buf, sizeof buf, "%u", unsigned(p[0] | (p[1] << 8)));
            else if (type == ZYNMMImageMetadata::EXIF_TYPE_LONG)
                std::snprintf(buf, sizeof buf, "%u", U32(p));
            else if (type == ZYNMMImageMetadata::EXIF_TYPE_RATIONAL)
                std::snprintf(buf, sizeof buf, "%u/%u", U32(p), U32(p + 4));
            else
                std::snprintf(buf, sizeof buf, "%d/%d", int32_t(U32(p)), int32_t(U32(p + 4)));
            out += (i ? " " : "") + std::string(buf);
        }
        return out;
    }
    default: {
        const size_t shown = v.size() < 16 ? v.size() : 16;
        for (size_t i = 0; i < shown; ++i) {
            std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", v[i]);
            out += buf;
        }
        if (shown < v.size()) out += " ...";
        bool text = !v.empty() && v.size() <= 8;
        for (unsigned char c : v) text = text && std::isprint(c);
        if (text) out += "  \"" + std::string(v.begin(), v.end()) + "\"";
        return out;
    }
    }
}

int RunExif(const std::vector<std::string> &args)
{
    if (args.size() == 1 && args[0] == "--help") {
        std::printf("usage: zynpix exif FILE\n"
                    "  prints the EXIF entries of a JPEG, PNG or TIFF file: tag, type, count, value\n"
                    "example: zynpix exif photo.jpg\n");
        return 0;
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: zynpix exif FILE\n");
        return 2;
    }
    // A folder, a pipe or a device is refused before anything opens it.
    if (!zynpix::IsRegularNonEmpty(args[0])) {
        std::fprintf(stderr, "zynpix exif: %s: %s\n", args[0].c_str(), zynpix::ReadFailureReason(args[0]).c_str());
        return 1;
    }
    ZYNMMRasterAdministrator *admin = ZYNMMRasterAdministrator::GetInstance();
    ZYNMMImageMetadata *metadata = new ZYNMMImageMetadata;
    const HRESULT hr = admin ? admin->GetImageData(ZYNUnicodeString(args[0].c_str()), *metadata, 0) : E_FAIL;
    // The interpreter keeps the entries it could read when it meets one it
    // cannot (a maker's note, an unknown tag): those are shown with the result.
    if (metadata->GetNumberOfEntries() == 0) {
        std::fprintf(stderr, "zynpix exif: %s: %s\n", args[0].c_str(),
                     FAILED(hr) ? "not an image file with EXIF data the library reads" : "has no EXIF block");
        metadata->Release();
        return 1;
    }
    std::printf("%s: %d EXIF entries (%s)\n", args[0].c_str(), metadata->GetNumberOfEntries(), ResultText(hr));
    std::printf("  %-6s  %-9s  %6s  %s\n", "tag", "type", "count", "value");
    for (int i = 0; i < metadata->GetNumberOfEntries(); ++i) {
        const unsigned short tag = metadata->GetID(i);
        int size = 0;
        metadata->GetDataSizeInBytes(tag, size);
        Bytes value(size_t(size > 0 ? size : 0));
        unsigned short type = 0;
        int count = 0;
        if (metadata->GetData(tag, type, count, value.data(), size) != S_OK) continue;
        std::printf("  0x%04X  %-9s  %6d  %s\n", tag, TypeName(type), count, ValueText(type, count, value).c_str());
    }
    metadata->Release();
    return 0;
}
} // namespace

ZYNPIX_COMMAND("exif", "FILE", "print the EXIF entries of a JPEG, PNG or TIFF file", RunExif);
