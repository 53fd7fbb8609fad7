// zynpix pages: how many pages (or frames) each file holds, one line per
// file, as the file front end counts them (GetNumberOfPages).
#include "ZynpixCommands.h"
#include "ZynpixFiles.h"

#include <cstdio>

namespace
{
// Exit status is 2 without arguments, 0 for help, 1 when at least one file failed and 0 otherwise.
// A bad file does not end the run: with three files of which one is unreadable, the other two
// still get their lines and the status is 1.
int RunPages(const std::vector<std::string> &args)
{
    // The empty test has to come first, since it keeps args[0] from being read when there are no
    // arguments.
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fprintf(args.empty() ? stderr : stdout,
                     "%susage: zynpix pages FILE...\n"
                     "  prints \"FILE: N\" for each file, N the pages (or frames) the library reads in it\n"
                     "example: zynpix pages scan.tif anim.gif\n",
                     args.empty() ? "zynpix pages: give at least one FILE\n" : "");
        return args.empty() ? 2 : 0;
    }
    int failed = 0;
    for (const std::string &path : args) {
        if (!zynpix::IsRegularNonEmpty(path)) {
            failed += zynpix::FileFailure("pages", path, zynpix::ReadFailureReason(path));
            continue;
        }
        const int pages = ZYNPixelImage::GetNumberOfPages(ZYNString(path.c_str()));
        // A count below 1 is a failure. The library's own message is preferred, and
        // ReadFailureReason fills in when there is none.
        if (pages < 1) {
            const std::string message = zynpix::LibraryMessage();
            failed += zynpix::FileFailure("pages", path, message.empty() ? zynpix::ReadFailureReason(path) : message);
            continue;
        }
        std::printf("%s: %d\n", path.c_str(), pages);
    }
    return failed ? 1 : 0;
}
} // namespace

ZYNPIX_COMMAND("pages", "FILE...", "the number of pages of image files, one line each", RunPages);
