// zynpix convert: reads a BMP, PNG, GIF, TIFF or JPEG file through the codec
// bridge and writes it in the kind its output name announces.  The file is
// written beside the output under a temporary name and renamed into place,
// so a failed conversion leaves nothing at the output path (and an existing
// file there untouched).
#include "ZynpixCommands.h"
#include "ZynpixFiles.h"
#include "ZYNFormatPlugins.h"
#include "ZYNPixelImage.h"
#include "ZYNReadWriteImageGDIPlus.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct Options
{
    std::string in, out;
    int quality = 90;
    std::string tiffCompression = "none";
};

int Usage(const char *why)
{
    std::fprintf(stderr, "zynpix convert: %s\n", why);
    std::fprintf(stderr, "usage: zynpix convert IN OUT [--quality N] [--tiff-compression none|rle|g3|g4|lzw]\n");
    return 2;
}

bool ParseQuality(const std::string &text, int &quality)
{
    if (text.empty() || text.size() > 3) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    quality = std::atoi(text.c_str());
    return quality >= 0 && quality <= 100;
}

// 0 when the arguments are sound, else the usage exit code.
int Parse(const std::vector<std::string> &args, Options &o)
{
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--quality" || a == "--tiff-compression") {
            if (i + 1 >= args.size()) return Usage((a + " needs a value").c_str());
            const std::string &value = args[++i];
            if (a == "--quality") {
                if (!ParseQuality(value, o.quality)) return Usage("--quality takes a whole number from 0 to 100");
            } else {
                if (value != "none" && value != "rle" && value != "g3" && value != "g4" && value != "lzw")
                    return Usage("--tiff-compression takes none, rle, g3, g4 or lzw");
                o.tiffCompression = value;
            }
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return Usage(("unknown option " + a).c_str());
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return Usage("give one input and one output file");
    o.in = files[0];
    o.out = files[1];
    return 0;
}

bool KindOfOutput(const Options &o, ZYNReadWriteGPIPlusFormat &type)
{
    const std::string ext = zynpix::LowerExtension(o.out);
    if (ext == "bmp") type = GPI_BMP;
    else if (ext == "png") type = GPI_PNG;
    else if (ext == "gif") type = GPI_GIF;
    else if (ext == "jpg" || ext == "jpeg") type = GPI_JPEG;
    else if (ext == "tif" || ext == "tiff") {
        type = o.tiffCompression == "rle"   ? GPI_TIFF_RLE
               : o.tiffCompression == "g3"  ? GPI_TIFF_CCITT3
               : o.tiffCompression == "g4"  ? GPI_TIFF_CCITT4
               : o.tiffCompression == "lzw" ? GPI_TIFF_LZW
                                            : GPI_TIFF;
    } else
        return false;
    return true;
}

struct ImageHolder
{
    ZYNPixelImage *image = nullptr;
    ~ImageHolder()
    {
        if (image) image->Release();
    }
};

int Fail(const std::string &path, const std::string &reason)
{
    std::fprintf(stderr, "zynpix convert: %s: %s\n", path.c_str(), reason.c_str());
    return 1;
}

int RunConvert(const std::vector<std::string> &args)
{
    Options o;
    if (const int usage = Parse(args, o)) return usage;
    ZYNReadWriteGPIPlusFormat type = GPI_OTHER;
    if (!KindOfOutput(o, type))
        return Usage("the output name must end in .bmp, .png, .gif, .tif, .tiff, .jpg or .jpeg");
    if (o.tiffCompression != "none" && type != GPI_TIFF && type != GPI_TIFF_RLE && type != GPI_TIFF_CCITT3 &&
        type != GPI_TIFF_CCITT4 && type != GPI_TIFF_LZW)
        return Usage("--tiff-compression is for .tif and .tiff outputs");

    // The output may be replaced, never a folder, pipe or device.
    struct stat st;
    if (stat(o.out.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return Fail(o.out, S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file");

    ZYNGDIPlus_RM_SetActivation(ZYNGDIPlusOn_RMOff);
    ImageHolder holder;
    if (ZYNReadImageGDIPlus(ZYNUnicodeString(o.in.c_str()), holder.image, 0) != S_OK)
        return Fail(o.in, zynpix::ReadFailureReason(o.in));
    const ZYNPixelImageFormat format = holder.image->GetFormat();
    if ((type == GPI_TIFF_RLE || type == GPI_TIFF_CCITT3 || type == GPI_TIFF_CCITT4) && format != BILEVEL)
        std::fprintf(stderr, "zynpix convert: note: CCITT compression is for black-and-white pictures; %s is %s, "
                             "written uncompressed\n",
                     o.in.c_str(), _GetFormat(format));

    const std::string temporary = o.out + ".zynpix-" + std::to_string(getpid()) + ".tmp";
    const ZYNUnicodeString target(temporary.c_str());
    if (ZYNWriteImageGDIPlus(holder.image, type, &target, nullptr, nullptr, o.quality) != S_OK) {
        unlink(temporary.c_str());
        return Fail(o.out, std::string("cannot write a ") + zynpix::LowerExtension(o.out) + " file of this " +
                               _GetFormat(format) + " picture there");
    }
    if (rename(temporary.c_str(), o.out.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        unlink(temporary.c_str());
        return Fail(o.out, reason);
    }
    int w = 0, h = 0;
    holder.image->GetSize(w, h);
    std::printf("%s -> %s (%d x %d %s)\n", o.in.c_str(), o.out.c_str(), w, h, _GetFormat(format));
    return 0;
}
} // namespace

ZYNPIX_COMMAND("convert", "IN OUT [--quality N] [--tiff-compression none|rle|g3|g4|lzw]",
               "convert between BMP, PNG, GIF, TIFF and JPEG through the codec bridge", RunConvert);
