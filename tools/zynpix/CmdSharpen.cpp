// zynpix sharpen: sharpens an image file (Sharpen, amount in percent of the
// neighbours' weight) and writes it in the format OUT's extension or
// --format names.
#include "ZynpixCommands.h"
#include "ZynpixFiles.h"

#include <cstdio>

namespace
{
// Used for the help text and passed along with each usage error, so both show the same syntax.
const char *const kUsage = "sharpen IN OUT [--amount N] [--format NAME]";

// Validates the arguments, then lets EditFile do the file work around a callback that sharpens the
// image in place. Unlike a rotation, the image pointer is not replaced, so no reference changes
// hands.
int RunSharpen(const std::vector<std::string> &args)
{
    const zynpix::ParsedArgs p = zynpix::ParseArgs(args, {"--amount", "--format"}, {});
    if (p.help) {
        std::printf("usage: zynpix %s\n"
                    "  sharpens IN with strength N (1 to 1000, default 50) and writes OUT; images of\n"
                    "  byte pixels at least 3 x 3 (not BILEVEL, S3TC or float)\n"
                    "example: zynpix sharpen photo.jpg crisp.jpg --amount 80\n",
                    kUsage);
        return 0;
    }
    if (!p.error.empty()) return zynpix::UsageError("sharpen", p.error, kUsage);
    if (p.files.size() != 2) return zynpix::UsageError("sharpen", "give one input and one output file", kUsage);
    // This default stands when --amount is absent. If the option is given it must parse within 1
    // to 1000; a bad value is an error and does not fall back to 50.
    int amount = 50;
    const auto a = p.values.find("--amount");
    if (a != p.values.end() && !zynpix::ParseInt(a->second, 1, 1000, amount))
        return zynpix::UsageError("sharpen", "--amount needs a whole number from 1 to 1000", kUsage);
    const auto f = p.values.find("--format");
    return zynpix::EditFile("sharpen", kUsage, p.files[0], p.files[1], f == p.values.end() ? "" : f->second,
                            [amount](ZYNPixelImage *&image, std::string &reason) {
                                if (image->Sharpen(amount) == 0) return true;
                                // The library's message is fetched straight after the failure,
                                // before further calls on the image, so that it belongs to
                                // Sharpen.
                                const std::string message = zynpix::LibraryMessage();
                                int w = 0, h = 0;
                                image->GetSize(w, h);
                                // The most specific reason wins: the library's own words, then the
                                // size, then the pixel format. A 2 x 500 image without a message
                                // is reported as smaller than 3 x 3 whatever its format, and the
                                // format is blamed only when both sides are at least 3.
                                if (!message.empty())
                                    reason = "cannot sharpen this image: " + message;
                                else if (w < 3 || h < 3)
                                    reason = "cannot sharpen an image smaller than 3 x 3";
                                else
                                    reason = std::string("cannot sharpen ") + _GetFormat(image->GetFormat()) + " pixels";
                                return false;
                            });
}
} // namespace

ZYNPIX_COMMAND("sharpen", "IN OUT [--amount N]", "sharpen an image file", RunSharpen);
