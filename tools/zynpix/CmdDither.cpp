// zynpix dither: halftones an image file to black and white
// (ChangeFormatBilevel: error diffusion, or a threshold at the mean grey
// with --average) and writes it in the format OUT's extension or --format
// names.
#include "ZynpixCommands.h"
#include "ZynpixFiles.h"

#include <cstdio>

namespace
{
const char *const kUsage = "dither IN OUT [--average] [--format NAME]";

int RunDither(const std::vector<std::string> &args)
{
    const zynpix::ParsedArgs p = zynpix::ParseArgs(args, {"--format"}, {"--average"});
    if (p.help) {
        std::printf("usage: zynpix %s\n"
                    "  makes IN a BILEVEL (black and white) image by error diffusion, or with --average\n"
                    "  by a threshold at its mean grey, and writes OUT\n"
                    "example: zynpix dither photo.png fax.tif --format TIFFG4\n",
                    kUsage);
        return 0;
    }
    if (!p.error.empty()) return zynpix::UsageError("dither", p.error, kUsage);
    if (p.files.size() != 2) return zynpix::UsageError("dither", "give one input and one output file", kUsage);
    const DITHER_MODE mode = p.flags.count("--average") ? DITHER_AVERAGE_THRESHOLD : DITHER_ERROR_DIFFUSION;
    const auto f = p.values.find("--format");
    return zynpix::EditFile("dither", kUsage, p.files[0], p.files[1], f == p.values.end() ? "" : f->second,
                            [mode](ZYNPixelImage *&image, std::string &reason) {
                                if (image->ChangeFormatBilevel(mode) == 0 && image->GetFormat() == BILEVEL)
                                    return true;
                                reason = "cannot dither this image: " + zynpix::LastError();
                                return false;
                            });
}
} // namespace

ZYNPIX_COMMAND("dither", "IN OUT [--average]", "halftone an image file to black and white", RunDither);
