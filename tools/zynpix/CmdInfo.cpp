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

bool Describe(const std::string &path)
{
    ZYNMMRasterAdministrator *admin = ZYNMMRasterAdministrator::GetInstance();
    const ZYNUnicodeString upath(path.c_str());
    ZYNMMImageProp prop;
    ZYNMMImageSize size;
    if (!admin || FAILED(admin->GetImageInfo(upath, prop, size, 0)) || prop._format == MMIF_INVALID) return false;
    std::printf("%s\n", path.c_str());
    std::printf("  %-14s %s\n", "format:", FormatName(prop._format).c_str());
    std::printf("  %-14s %s\n", "compression:", CompressionName(prop._comp).c_str());
    if (const int bits = DepthBits(prop._bpp))
        std::printf("  %-14s %d bits per pixel\n", "depth:", bits);
    std::printf("  %-14s %d x %d\n", "size:", size._width, size._height);
    if (size._xResolution > 0 || size._yResolution > 0)
        std::printf("  %-14s %d x %d dpi\n", "resolution:", size._xResolution, size._yResolution);
    else
        std::printf("  %-14s none\n", "resolution:");
    const int pages = admin->GetNumberOfPages(upath);
    std::printf("  %-14s %d\n", "pages:", pages);
    if (prop._frameDelay > 0.0f) std::printf("  %-14s %.0f ms\n", "frame delay:", prop._frameDelay);

    ZYNMMColorProfile *profile = nullptr;
    if (SUCCEEDED(admin->GetImageData(upath, profile, 0)) && profile) {
        std::printf("  %-14s yes\n", "ICC profile:");
        profile->Release();
    } else {
        std::printf("  %-14s no\n", "ICC profile:");
    }
    ZYNMMImageMetadata *metadata = new ZYNMMImageMetadata();
    if (SUCCEEDED(admin->GetImageData(upath, *metadata, 0)) && metadata->GetNumberOfEntries() > 0)
        std::printf("  %-14s yes (%d entries)\n", "EXIF:", metadata->GetNumberOfEntries());
    else
        std::printf("  %-14s no\n", "EXIF:");
    metadata->Release();

    ZYNPixelImage *image = ZYNPixelImage::CreateFromFile(ZYNString(path.c_str()), READ_ONLY, 0);
    if (image) {
        std::printf("  %-14s %s\n", "reads as:", _GetFormat(image->GetFormat()));
        image->Release();
    } else {
        const ZYNUnicodeString *message = ZYNPixelImage::GetLastError();
        std::printf("  %-14s not readable (%s)\n", "reads as:", message ? Text(*message).c_str() : "no reader");
    }
    return true;
}

int RunInfo(const std::vector<std::string> &args)
{
    if (args.empty() || args[0] == "--help") {
        std::fprintf(args.empty() ? stderr : stdout,
                     "usage: zynpix info FILE...\n"
                     "  describes image files without decoding them: format, compression, depth, size,\n"
                     "  resolution, pages, ICC profile, EXIF entries, and the pixel format they read as\n"
                     "example: zynpix info photo.jpg scan.tif\n");
        return args.empty() ? 2 : 0;
    }
    int failed = 0;
    for (const std::string &path : args) {
        if (!zynpix::IsRegularNonEmpty(path) || !Describe(path)) {
            std::fprintf(stderr, "zynpix info: %s: %s\n", path.c_str(), zynpix::ReadFailureReason(path).c_str());
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
} // namespace

ZYNPIX_COMMAND("info", "FILE...", "describe image files: format, compression, depth, size, pages, profile, EXIF",
               RunInfo);
