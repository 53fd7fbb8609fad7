// zynpix exif FILE: prints the EXIF entries of a JPEG file (tag, type,
// count, value).  The APP1 "Exif" segment is found by a bounds-checked walk
// over the JPEG markers; its block is read by the library's metadata class.
#include "ZynpixCommands.h"
#include "ZynpixFiles.h"

#include "ZYNMMImageMetadata.h"
#include "ZYNMMResultCodes.h"
// Reading a whole block is not part of the exported metadata API; the tool
// goes through the library's internal door for it.
#include "../../MultimediaPixelImage/ZYNMMediaPixelImage.m/src/ImageMetadata/ZYNMMImageMetadataAccess.h"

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

// Markers without a length field.
bool IsStandalone(unsigned char marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8); }

// The TIFF block of the first APP1 "Exif\0\0" segment before the scan, or
// false when there is none.
bool FindExifBlock(const Bytes &jpeg, size_t &at, size_t &length)
{
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
    size_t i = 2;
    while (jpeg.size() - i >= 2) {
        if (jpeg[i] != 0xFF) return false;
        const unsigned char marker = jpeg[i + 1];
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (IsStandalone(marker)) {
            i += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return false; // end, or start of scan
        if (jpeg.size() - i < 4) return false;
        const size_t segment = (size_t(jpeg[i + 2]) << 8) | jpeg[i + 3]; // counts its own 2 bytes
        if (segment < 2 || segment > jpeg.size() - i - 2) return false;
        const unsigned char *payload = jpeg.data() + i + 4;
        if (marker == 0xE1 && segment >= 2 + 6 && std::memcmp(payload, "Exif\0\0", 6) == 0) {
            at = i + 4 + 6;
            length = segment - 2 - 6;
            return true;
        }
        i += 2 + segment;
    }
    return false;
}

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
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: zynpix exif FILE\n");
        return 2;
    }
    // A folder, a pipe or a device is refused before anything opens it.
    if (!zynpix::IsRegularNonEmpty(args[0])) {
        std::fprintf(stderr, "zynpix exif: %s: %s\n", args[0].c_str(), zynpix::ReadFailureReason(args[0]).c_str());
        return 1;
    }
    std::ifstream in(args[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "zynpix exif: cannot open '%s'\n", args[0].c_str());
        return 1;
    }
    const Bytes jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0, length = 0;
    if (!FindExifBlock(jpeg, at, length)) {
        std::fprintf(stderr, "zynpix exif: '%s' has no EXIF block\n", args[0].c_str());
        return 1;
    }
    ZYNMMImageMetadata *metadata = new ZYNMMImageMetadata;
    const HRESULT hr = ZYNMMImageMetadataAccess::Interpret(*metadata, jpeg.data() + at, int(length), nullptr);
    const char *order = length >= 2 && jpeg[at] == 'M' && jpeg[at + 1] == 'M' ? "big-endian" : "little-endian";
    std::printf("%s: EXIF block of %zu bytes, %s; %d entries (%s)\n", args[0].c_str(), length, order,
                metadata->GetNumberOfEntries(), ResultText(hr));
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

ZYNPIX_COMMAND("exif", "FILE", "print the EXIF entries of a JPEG file", RunExif);
