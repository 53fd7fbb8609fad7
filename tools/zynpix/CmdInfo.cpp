// zynpix info: what the library sees in image files, through the raster
// administrator (format, compression, depth, size, resolution, pages,
// embedded ICC profile and EXIF entries, all without decoding pixels) and
// the file front end (the pixel image format the file reads as).
#include "ZynpixCommands.h"
#include "ZynpixFiles.h"
#include "ZYNMMColorProfile.h"
#include "ZYNMMFormatInfo.h"
#include "ZYNMMImageMetadata.h"
#include "ZYNMMRasterAdministrator.h"
#include "ZYNPixelImage.h"

#include <cstdio>
#include <string>

namespace
{
std::string Text(const ZYNUnicodeString &s) { return s.ConvertToUTF8().Std(); }

std::string FormatName(ZYNMMImageFormat format)
{
    if (format == MMIF_HDR) return "Radiance HDR";
    ZYNUnicodeString description, ext1, ext2;
    if (ZYNMMFormatInfo::GetDescAndExt(format, description, ext1, ext2) != S_OK) return "unknown";
    return Text(description) + " (." + Text(ext1) + ")";
}

std::string CompressionName(ZYNMMImageCompression compression)
{
    ZYNUnicodeString description;
    if (ZYNMMFormatInfo::GetCompDesc(compression, description) != S_OK) return "unknown";
    return Text(description);
}

int DepthBits(ZYNMMImageBPP depth)
{
    static const int bits[] = {1, 2, 3, 4, 5, 6, 7, 8, 16, 24, 32};
    for (int i = 0; i < 11; ++i)
        if (depth == (1 << i)) return bits[i];
    return 0;
}

// What info tells of one file.
struct Facts
{
    std::string path, format, compression;
    int depthBits = 0, width = 0, height = 0, xResolution = 0, yResolution = 0, pages = 0;
    float frameDelay = 0.0f;
    bool profile = false;
    int exifEntries = 0;
    bool readable = false;
    std::string readsAs; // the pixel format, or why the front end refused the file
};

bool Gather(const std::string &path, Facts &f)
{
    ZYNMMRasterAdministrator *admin = ZYNMMRasterAdministrator::GetInstance();
    const ZYNUnicodeString upath(path.c_str());
    ZYNMMImageProp prop;
    ZYNMMImageSize size;
    if (!admin || FAILED(admin->GetImageInfo(upath, prop, size, 0)) || prop._format == MMIF_INVALID) return false;
    f.path = path;
    f.format = FormatName(prop._format);
    f.compression = CompressionName(prop._comp);
    f.depthBits = DepthBits(prop._bpp);
    f.width = size._width;
    f.height = size._height;
    f.xResolution = size._xResolution;
    f.yResolution = size._yResolution;
    f.pages = admin->GetNumberOfPages(upath);
    f.frameDelay = prop._frameDelay;

    ZYNMMColorProfile *profile = nullptr;
    if (SUCCEEDED(admin->GetImageData(upath, profile, 0)) && profile) {
        f.profile = true;
        profile->Release();
    }
    ZYNMMImageMetadata *metadata = new ZYNMMImageMetadata();
    // Entries read before an unreadable one (a maker's note) still count.
    admin->GetImageData(upath, *metadata, 0);
    f.exifEntries = metadata->GetNumberOfEntries();
    metadata->Release();

    ZYNPixelImage *image = ZYNPixelImage::CreateFromFile(ZYNString(path.c_str()), READ_ONLY, 0);
    if (image) {
        f.readable = true;
        f.readsAs = _GetFormat(image->GetFormat());
        image->Release();
    } else {
        const ZYNUnicodeString *message = ZYNPixelImage::GetLastError();
        f.readsAs = message ? Text(*message) : "no reader";
    }
    return true;
}

void PrintText(const Facts &f)
{
    std::printf("%s\n", f.path.c_str());
    std::printf("  %-14s %s\n", "format:", f.format.c_str());
    std::printf("  %-14s %s\n", "compression:", f.compression.c_str());
    if (f.depthBits) std::printf("  %-14s %d bits per pixel\n", "depth:", f.depthBits);
    std::printf("  %-14s %d x %d\n", "size:", f.width, f.height);
    if (f.xResolution > 0 || f.yResolution > 0)
        std::printf("  %-14s %d x %d dpi\n", "resolution:", f.xResolution, f.yResolution);
    else
        std::printf("  %-14s none\n", "resolution:");
    std::printf("  %-14s %d\n", "pages:", f.pages);
    if (f.frameDelay > 0.0f) std::printf("  %-14s %.0f ms\n", "frame delay:", f.frameDelay);
    std::printf("  %-14s %s\n", "ICC profile:", f.profile ? "yes" : "no");
    if (f.exifEntries > 0)
        std::printf("  %-14s yes (%d entries)\n", "EXIF:", f.exifEntries);
    else
        std::printf("  %-14s no\n", "EXIF:");
    if (f.readable)
        std::printf("  %-14s %s\n", "reads as:", f.readsAs.c_str());
    else
        std::printf("  %-14s not readable (%s)\n", "reads as:", f.readsAs.c_str());
}

// A JSON string: quotes, backslashes and control characters escaped, and
// bytes that are not UTF-8 (a path may hold any) as U+FFFD, so that the
// output always parses.
std::string Json(const std::string &s)
{
    std::string out = "\"";
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            if (c == '\n') out += "\\n";
            else if (c == '\t') out += "\\t";
            else if (c == '\r') out += "\\r";
            else out += std::string("\\u00") + hex[c >> 4] + hex[c & 15];
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // The length of a well-formed sequence starting here, else 0.
            size_t len = 0;
            unsigned int cp = 0;
            if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
            else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
            else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
            for (size_t k = 1; len && k < len; ++k) {
                if (i + k >= n || (p[i + k] & 0xC0) != 0x80) len = 0;
                else cp = (cp << 6) | (p[i + k] & 0x3F);
            }
            if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) len = 0;
            if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) len = 0;
            if (len) {
                out.append(s, i, len);
                i += len;
            } else {
                out += "\\ufffd";
                ++i;
            }
        }
    }
    return out + "\"";
}

void PrintJson(const Facts &f, bool first)
{
    std::printf("%s  {\"file\": %s, \"format\": %s, \"compression\": %s, \"depth\": ", first ? "" : ",\n",
                Json(f.path).c_str(), Json(f.format).c_str(), Json(f.compression).c_str());
    if (f.depthBits)
        std::printf("%d", f.depthBits);
    else
        std::printf("null");
    std::printf(", \"width\": %d, \"height\": %d, \"resolution\": ", f.width, f.height);
    if (f.xResolution > 0 || f.yResolution > 0)
        std::printf("{\"x\": %d, \"y\": %d}", f.xResolution, f.yResolution);
    else
        std::printf("null");
    std::printf(", \"pages\": %d, \"frame_delay_ms\": ", f.pages);
    if (f.frameDelay > 0.0f)
        std::printf("%.0f", f.frameDelay);
    else
        std::printf("null");
    std::printf(", \"icc_profile\": %s, \"exif_entries\": %d, ", f.profile ? "true" : "false", f.exifEntries);
    if (f.readable)
        std::printf("\"reads_as\": %s, \"read_error\": null}", Json(f.readsAs).c_str());
    else
        std::printf("\"reads_as\": null, \"read_error\": %s}", Json(f.readsAs).c_str());
}

int RunInfo(const std::vector<std::string> &args)
{
    std::vector<std::string> files;
    bool json = false, help = false;
    for (const std::string &a : args) {
        if (a == "--help" || a == "-h") help = true;
        else if (a == "--json") json = true;
        else files.push_back(a);
    }
    if (files.empty() || help) {
        std::fprintf(help ? stdout : stderr,
                     "usage: zynpix info [--json] FILE...\n"
                     "  describes image files without decoding them: format, compression, depth, size,\n"
                     "  resolution, pages, ICC profile, EXIF entries, and the pixel format they read as;\n"
                     "  with --json as a JSON array of one object per file (failures still on stderr)\n"
                     "example: zynpix info photo.jpg scan.tif\n");
        return help ? 0 : 2;
    }
    int failed = 0, described = 0;
    if (json) std::printf("[\n");
    for (const std::string &path : files) {
        Facts f;
        if (!zynpix::IsRegularNonEmpty(path) || !Gather(path, f)) {
            std::fflush(stdout);
            std::fprintf(stderr, "zynpix info: %s: %s\n", path.c_str(), zynpix::ReadFailureReason(path).c_str());
            ++failed;
            continue;
        }
        if (json)
            PrintJson(f, described == 0);
        else
            PrintText(f);
        ++described;
    }
    if (json) std::printf("%s]\n", described ? "\n" : "");
    return failed ? 1 : 0;
}
} // namespace

ZYNPIX_COMMAND("info", "[--json] FILE...", "describe image files: format, compression, depth, size, pages, profile, EXIF",
               RunInfo);
