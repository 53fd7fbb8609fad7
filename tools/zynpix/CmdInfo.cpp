// zynpix info: what the codec bridge sees in image files: the file kind,
// size, the codec's pixel format and the pixel image format it reads as,
// frames, resolution and embedded ICC profile and EXIF block.
#include "ZynpixCommands.h"
#include "ZynpixFiles.h"
#include "ZYNFormatPlugins.h"
#include "ZYNPixelImageFormat.h"
#include "ZYNReadWriteImageGDIPlus.h"

#include <cstdio>

namespace
{
const char *KindName(ZYNReadWriteGPIPlusFormat type)
{
    switch (type) {
    case GPI_BMP: return "BMP";
    case GPI_PNG: return "PNG";
    case GPI_GIF: return "GIF";
    case GPI_TIFF:
    case GPI_TIFF_RLE:
    case GPI_TIFF_CCITT4:
    case GPI_TIFF_CCITT3:
    case GPI_TIFF_LZW: return "TIFF";
    case GPI_JPEG: return "JPEG";
    case GPI_OTHER: break;
    }
    return "other";
}

void PrintPresence(const char *label, int bytes)
{
    if (bytes > 0)
        std::printf("  %-14s yes (%d bytes)\n", label, bytes);
    else
        std::printf("  %-14s no\n", label);
}

void PrintInfo(const std::string &path, const ZYNGDIPlusImageInfo &info)
{
    std::printf("%s\n", path.c_str());
    std::printf("  %-14s %s\n", "format:", KindName(info.type));
    std::printf("  %-14s %d x %d\n", "size:", info.width, info.height);
    std::printf("  %-14s %s (%d bit%s x %d sample%s, compression %s)\n", "pixel format:", info.pixelFormat,
                info.bitsPerSample, info.bitsPerSample == 1 ? "" : "s", info.samplesPerPixel,
                info.samplesPerPixel == 1 ? "" : "s", info.compression);
    if (info.target == BADFORMAT)
        std::printf("  %-14s none (the bridge cannot read this pixel format)\n", "target format:");
    else
        std::printf("  %-14s %s\n", "target format:", _GetFormat(info.target));
    std::printf("  %-14s %d page%s, %d time frame%s\n", "frames:", info.pages, info.pages == 1 ? "" : "s", info.times,
                info.times == 1 ? "" : "s");
    if (info.dpiX > 0 || info.dpiY > 0)
        std::printf("  %-14s %.2f x %.2f dpi\n", "resolution:", info.dpiX, info.dpiY);
    else
        std::printf("  %-14s none\n", "resolution:");
    PrintPresence("ICC profile:", info.iccProfileBytes);
    PrintPresence("EXIF:", info.exifBytes);
}

int RunInfo(const std::vector<std::string> &args)
{
    if (args.empty()) {
        std::fprintf(stderr, "usage: zynpix info FILE...\n");
        return 2;
    }
    ZYNGDIPlus_RM_SetActivation(ZYNGDIPlusOn_RMOff);
    int failed = 0;
    for (const std::string &path : args) {
        ZYNGDIPlusImageInfo info;
        if (ZYNReadImageInfoGDIPlus(ZYNUnicodeString(path.c_str()), info) != S_OK) {
            std::fprintf(stderr, "zynpix info: %s: %s\n", path.c_str(), zynpix::ReadFailureReason(path).c_str());
            ++failed;
            continue;
        }
        PrintInfo(path, info);
    }
    return failed ? 1 : 0;
}
} // namespace

ZYNPIX_COMMAND("info", "FILE...", "describe BMP, PNG, GIF, TIFF and JPEG files as the codec bridge reads them",
               RunInfo);
