// zynpix flip: turns an image file upside down (InvertLineProgression: the
// rows in reverse order) and writes it in the format OUT's extension or
// --format names.
#include "ZynpixCommands.h"
#include "ZynpixFiles.h"

#include <cstdio>

namespace
{
const char *const kUsage = "flip IN OUT [--format NAME]";

int RunFlip(const std::vector<std::string> &args)
{
    const zynpix::ParsedArgs p = zynpix::ParseArgs(args, {"--format"}, {});
    if (p.help) {
        std::printf("usage: zynpix %s\n"
                    "  writes IN upside down (its rows in reverse order) to OUT\n"
                    "example: zynpix flip scan.png flipped.png\n",
                    kUsage);
        return 0;
    }
    if (!p.error.empty()) return zynpix::UsageError("flip", p.error, kUsage);
    if (p.files.size() != 2) return zynpix::UsageError("flip", "give one input and one output file", kUsage);
    const auto f = p.values.find("--format");
    return zynpix::EditFile("flip", kUsage, p.files[0], p.files[1], f == p.values.end() ? "" : f->second,
                            [](ZYNPixelImage *&image, std::string &reason) {
                                if (image->InvertLineProgression() == 0) return true;
                                reason = "cannot flip this image: " + zynpix::LastError();
                                return false;
                            });
}
} // namespace

ZYNPIX_COMMAND("flip", "IN OUT", "turn an image file upside down", RunFlip);
