// zynpix rotate: turns an image file by a quarter, a half or three quarters
// (CreateRotatedImage) and writes it in the format OUT's extension or
// --format names.
#include "ZynpixCommands.h"
#include "ZynpixFiles.h"

#include <cstdio>

namespace
{
const char *const kUsage = "rotate IN OUT --angle 90|180|270 [--format NAME]";

// Checks the arguments, then hands the file work to EditFile with a callback that swaps the image
// for its turned copy. Usage errors return before EditFile is called.
int RunRotate(const std::vector<std::string> &args)
{
    const zynpix::ParsedArgs p = zynpix::ParseArgs(args, {"--angle", "--format"}, {});
    if (p.help) {
        std::printf("usage: zynpix %s\n"
                    "  turns IN by 90, 180 or 270 degrees and writes OUT (format from its extension or --format)\n"
                    "example: zynpix rotate scan.png turned.png --angle 90\n",
                    kUsage);
        return 0;
    }
    if (!p.error.empty()) return zynpix::UsageError("rotate", p.error, kUsage);
    if (p.files.size() != 2) return zynpix::UsageError("rotate", "give one input and one output file", kUsage);
    int angle = 0;
    const auto a = p.values.find("--angle");
    // The range and the remainder together leave just 90, 180 and 270: 135 is in range but 135 %
    // 90 is 45, so it is refused, and 0 and 360 fail the range.
    if (a == p.values.end() || !zynpix::ParseInt(a->second, 90, 270, angle) || angle % 90)
        return zynpix::UsageError("rotate", "--angle needs 90, 180 or 270", kUsage);
    const auto f = p.values.find("--format");
    return zynpix::EditFile("rotate", kUsage, p.files[0], p.files[1], f == p.values.end() ? "" : f->second,
                            [angle](ZYNPixelImage *&image, std::string &reason) {
                                // The turned picture is a new object, so on failure the original
                                // is still in place and still held through the image pointer.
                                ZYNPixelImage *turned = image->CreateRotatedImage(angle);
                                if (!turned) {
                                    reason = "cannot rotate this image: " + zynpix::LastError();
                                    return false;
                                }
                                // The old image is released before the pointer is overwritten, or
                                // its reference would be lost. As image is a reference to the
                                // caller's pointer, the assignment is what passes the turned
                                // picture back.
                                image->Release();
                                image = turned;
                                return true;
                            });
}
} // namespace

ZYNPIX_COMMAND("rotate", "IN OUT --angle 90|180|270", "turn an image file by quarters", RunRotate);
