// zynpix formats: the pixel format table, or with --files the filter list
// (the file formats the library reads and writes by name).
#include "ZynpixCommands.h"
#include "ZYNPixelImage.h"
#include "ZYNPixelImageFormat.h"

#include <cstdio>

namespace
{
const char *BufferKind(ZYNPixelBufferKind kind)
{
    switch (kind) {
    case ZYN_BUFFER_BYTES: return "bytes";
    case ZYN_BUFFER_RUNS: return "run-coded rows";
    case ZYN_BUFFER_BLOCKS: return "S3TC blocks";
    case ZYN_BUFFER_FLOATS: return "floats";
    default: return "none";
    }
}

// The filter list: one row per format name and direction, as file dialogs
// and WriteToFile see it (built-in rows after those of the settings file).
int PrintFilterList()
{
    ZYNListValZYNString formats, access, extensions, comments;
    ZYNPixelImage::GetFileFormatList(formats);
    ZYNPixelImage::GetFileRWList(access);
    ZYNPixelImage::GetFileExtensionList(extensions);
    ZYNPixelImage::GetFileCommentList(comments);
    std::printf("%-12s %-6s %-10s %s\n", "name", "access", "extension", "description");
    for (int i = 1; i <= formats.Size(); ++i) {
        auto at = [i](const ZYNListValZYNString &list) { return i <= list.Size() ? list[i].Std() : std::string(); };
        std::printf("%-12s %-6s %-10s %s\n", at(formats).c_str(), at(access) == "R" ? "read" : "write",
                    at(extensions).c_str(), at(comments).c_str());
    }
    return 0;
}

int RunFormats(const std::vector<std::string> &args)
{
    if (!args.empty() && args[0] == "--files") return PrintFilterList();
    if (!args.empty()) {
        std::fprintf(args[0] == "--help" ? stdout : stderr,
                     "usage: zynpix formats [--files]\n"
                     "  the pixel format table, or with --files the file formats read and written by name\n"
                     "example: zynpix formats --files\n");
        return args[0] == "--help" ? 0 : 2;
    }
    std::printf("%-5s %-15s %5s %5s  %-15s %s\n", "value", "name", "bytes", "bits", "buffer", "alpha");
    for (int f = 0; f < ZYN_PIXEL_FORMAT_COUNT; ++f) {
        const ZYNPixelFormatInfo *info = ZYNGetPixelFormatInfo(f);
        char kind[32];
        if (info->buffer == ZYN_BUFFER_BLOCKS)
            std::snprintf(kind, sizeof kind, "%s/%d B", BufferKind(info->buffer), info->s3tcBlockBytes);
        else
            std::snprintf(kind, sizeof kind, "%s", BufferKind(info->buffer));
        std::printf("%5d %-15s %5d %5d  %-15s %s\n", f, info->name, info->bytesPerPixel, info->bitsPerPixel, kind,
                    info->hasAlpha ? "yes" : "no");
    }
    return 0;
}
} // namespace

ZYNPIX_COMMAND("formats", "[--files]", "print the pixel format table, or the file formats by name", RunFormats);
