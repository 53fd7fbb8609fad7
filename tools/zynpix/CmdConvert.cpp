// zynpix convert: reads an image file through the file front end (every
// format an engine reads) and writes it by format name through
// WritePixelImageToFile, which writes a temporary file and puts it in place
// only once it is whole: a failed conversion leaves nothing at the output
// path, and an existing file there untouched.
#include "ZynpixCommands.h"
#include "ZynpixFiles.h"
#include "ZYNFormatPlugins.h"
#include "ZYNPixelImage.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace
{
struct Options
{
    std::string in, out, format;
};

int Usage(const char *why)
{
    std::fprintf(stderr, "zynpix convert: %s\n", why);
    std::fprintf(stderr, "usage: zynpix convert IN OUT [--format NAME]\n");
    return 2;
}

int Help()
{
    std::printf("usage: zynpix convert IN OUT [--format NAME]\n"
                "  reads IN (any format an engine reads) and writes OUT in the format NAME of the\n"
                "  filter list (zynpix formats --files), or in the one its extension names:\n"
                "  .bmp BMP, .png PNG, .jpg JPEG (JPEG_FAIR, JPEG_HIGH for other qualities),\n"
                "  .tif TIFF (TIFFG4, TIFFTCPB, TIFFINDEX, ...), .tga TGA, .pcx PCX, .hdr HDR, ...\n"
                "example: zynpix convert scan.png scan.tif --format TIFFG4\n");
    return 0;
}

// 0 when the arguments are sound, else the usage exit code; -1 for --help.
int Parse(const std::vector<std::string> &args, Options &o)
{
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help") return -1;
        if (a == "--format") {
            if (i + 1 >= args.size()) return Usage("--format needs a name");
            o.format = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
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

int Fail(const std::string &path, const std::string &reason)
{
    std::fprintf(stderr, "zynpix convert: %s: %s\n", path.c_str(), reason.c_str());
    return 1;
}

int RunConvert(const std::vector<std::string> &args)
{
    Options o;
    const int parsed = Parse(args, o);
    if (parsed < 0) return Help();
    if (parsed) return parsed;
    if (o.format.empty()) o.format = zynpix::FormatOfExtension(zynpix::LowerExtension(o.out));
    if (o.format.empty())
        return Usage("the output's extension names no format the library writes: give --format NAME");

    // The output may be replaced, never a folder, pipe or device.
    struct stat st;
    if (stat(o.out.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return Fail(o.out, S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file");
    if (!zynpix::IsRegularNonEmpty(o.in)) return Fail(o.in, zynpix::ReadFailureReason(o.in));

    ZYNPixelImage *image = ZYNPixelImage::CreateFromFile(ZYNString(o.in.c_str()), READ_ONLY, 0);
    if (!image) return Fail(o.in, zynpix::LastError());
    const ZYNString format(o.format.c_str());
    const ZYNUnicodeString target(o.out.c_str());
    const int result = WritePixelImageToFile(image, &format, &target);
    int w = 0, h = 0;
    image->GetSize(w, h);
    const ZYNPixelImageFormat pixels = image->GetFormat();
    image->Release();
    if (result != 0) return Fail(o.out, "cannot write " + o.format + " here: " + zynpix::LastError());
    std::printf("%s -> %s (%s, %d x %d %s)\n", o.in.c_str(), o.out.c_str(), o.format.c_str(), w, h, _GetFormat(pixels));
    return 0;
}
} // namespace

ZYNPIX_COMMAND("convert", "IN OUT [--format NAME]", "convert an image file to any format the library writes",
               RunConvert);
