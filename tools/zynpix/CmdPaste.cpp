// zynpix paste: puts one image file on another (InsertPixelImage, opaque)
// and writes the result in the format OUT's extension or --format names.
#include "ZynpixCommands.h"
#include "ZynpixFiles.h"

#include <climits>
#include <cstdint>
#include <cstdio>

namespace
{
// Shared by the help text and each usage error below, so the two cannot drift apart.
const char *const kUsage = "paste BASE OVER OUT --at X,Y [--format NAME]";

// Arguments are checked first, then OVER is read, and only then does EditFile start on BASE and
// OUT. The callback does the pasting in between, so a wrong option or an unreadable OVER ends the
// command before EditFile is called.
int RunPaste(const std::vector<std::string> &args)
{
    const zynpix::ParsedArgs p = zynpix::ParseArgs(args, {"--at", "--format"}, {});
    if (p.help) {
        std::printf("usage: zynpix %s\n"
                    "  puts OVER on BASE with its bottom left pixel at column X, row Y of BASE (row 0 is\n"
                    "  the bottom row of the picture), converted to BASE's pixel format and cut at its\n"
                    "  edges, and writes the result, as large as BASE, to OUT\n"
                    "example: zynpix paste page.png logo.png out.png --at 10,20\n",
                    kUsage);
        return 0;
    }
    if (!p.error.empty()) return zynpix::UsageError("paste", p.error, kUsage);
    if (p.files.size() != 3) return zynpix::UsageError("paste", "give BASE, OVER and OUT", kUsage);
    std::vector<int> at;
    const auto a = p.values.find("--at");
    // The whole int range is accepted, negatives included, because OVER may start left of or below
    // BASE. Whether it overlaps at all can be judged only once both sizes are known, in the
    // callback.
    if (a == p.values.end() || !zynpix::ParseInts(a->second, 2, INT_MIN, INT_MAX, at))
        return zynpix::UsageError("paste", "--at needs X,Y (whole numbers)", kUsage);
    // OUT is checked before anything is read, as EditFile does for BASE.
    const auto f = p.values.find("--format");
    const std::string format = f != p.values.end() ? f->second
                                                   : zynpix::FormatOfExtension(zynpix::LowerExtension(p.files[2]));
    if (format.empty())
        return zynpix::UsageError("paste", "the output's extension names no format the library writes: give --format NAME",
                                  kUsage);
    std::string reason;
    // OVER is held here across the EditFile call, because the callback uses it by reference. From
    // this point each path must reach the Release below.
    ZYNPixelImage *over = zynpix::ReadImageToEdit(p.files[1], reason);
    if (!over) return zynpix::FileFailure("paste", p.files[1], reason);
    const std::string overPath = p.files[1];
    const int status = zynpix::EditFile(
        "paste", kUsage, p.files[0], p.files[2], format, [&](ZYNPixelImage *&image, std::string &why) {
            int w = 0, h = 0, ow = 0, oh = 0;
            image->GetSize(w, h);
            over->GetSize(ow, oh);
            // Widened to 64 bits so that x + ow cannot overflow when X is close to INT_MAX.
            const int64_t x = at[0], y = at[1];
            // Rejects a paste that would touch no pixel. With OVER 50 wide, X = -50 gives x + ow =
            // 0 and is refused, while X = -49 still leaves one column on BASE.
            if (x >= w || y >= h || x + ow <= 0 || y + oh <= 0) {
                why = overPath + " (" + std::to_string(ow) + " x " + std::to_string(oh) + ") at " +
                      std::to_string(x) + "," + std::to_string(y) + " falls outside the image of " +
                      std::to_string(w) + " x " + std::to_string(h);
                return false;
            }
            if (image->InsertPixelImage(at[0], at[1], over, 0) == 0) return true;
            why = "cannot paste " + overPath + " here: " + zynpix::LastError();
            return false;
        });
    // Runs whether or not EditFile succeeded, which is why its status is kept in a variable
    // instead of being returned directly.
    over->Release();
    return status;
}
} // namespace

ZYNPIX_COMMAND("paste", "BASE OVER OUT --at X,Y", "put one image file on another", RunPaste);
