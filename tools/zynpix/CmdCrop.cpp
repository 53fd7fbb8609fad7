// zynpix crop: cuts a rectangle out of an image file (CreateSubImage) and
// writes it in the format OUT's extension or --format names.
#include "ZynpixCommands.h"
#include "ZynpixFiles.h"

#include <climits>
#include <cstdio>

namespace
{
const char *const kUsage = "crop IN OUT --rect X0,Y0,X1,Y1 [--format NAME]";

int RunCrop(const std::vector<std::string> &args)
{
    const zynpix::ParsedArgs p = zynpix::ParseArgs(args, {"--rect", "--format"}, {});
    if (p.help) {
        std::printf("usage: zynpix %s\n"
                    "  writes the columns X0 to X1-1 and rows Y0 to Y1-1 of IN to OUT (X1-X0 x Y1-Y0\n"
                    "  pixels); the library counts rows from the bottom: row 0 is the bottom row of the\n"
                    "  picture, column 0 its left column\n"
                    "example: zynpix crop scan.png corner.png --rect 0,0,40,30   # the bottom left 40 x 30\n",
                    kUsage);
        return 0;
    }
    if (!p.error.empty()) return zynpix::UsageError("crop", p.error, kUsage);
    if (p.files.size() != 2) return zynpix::UsageError("crop", "give one input and one output file", kUsage);
    std::vector<int> r;
    const auto a = p.values.find("--rect");
    if (a == p.values.end() || !zynpix::ParseInts(a->second, 4, 0, INT_MAX, r) || r[2] <= r[0] || r[3] <= r[1])
        return zynpix::UsageError("crop", "--rect needs X0,Y0,X1,Y1 with 0 <= X0 < X1 and 0 <= Y0 < Y1", kUsage);
    const auto f = p.values.find("--format");
    return zynpix::EditFile("crop", kUsage, p.files[0], p.files[1], f == p.values.end() ? "" : f->second,
                            [&r](ZYNPixelImage *&image, std::string &reason) {
                                int w = 0, h = 0;
                                image->GetSize(w, h);
                                if (r[2] > w || r[3] > h) {
                                    reason = "the rectangle " + std::to_string(r[0]) + "," + std::to_string(r[1]) +
                                             "," + std::to_string(r[2]) + "," + std::to_string(r[3]) +
                                             " leaves the image of " + std::to_string(w) + " x " +
                                             std::to_string(h);
                                    return false;
                                }
                                ZYNPixelImage *cut = image->CreateSubImage(r[0], r[1], r[2], r[3]);
                                if (!cut) {
                                    reason = "cannot crop this image: " + zynpix::LastError();
                                    return false;
                                }
                                image->Release();
                                image = cut;
                                return true;
                            });
}
} // namespace

ZYNPIX_COMMAND("crop", "IN OUT --rect X0,Y0,X1,Y1", "cut a rectangle out of an image file", RunCrop);
