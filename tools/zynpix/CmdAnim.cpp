// zynpix anim: reads a GIF or MNG animation (or a single PNG image, as one
// frame) and prints its frame count, size, delays and repetitions; with
// --extract DIR it also writes every frame to DIR as frame-0001.png, ...
#include "ZynpixCommands.h"
#include "ZYNFile.h"
#include "ZYNPixelImage.h"
#include "ZYNVizPixelImageAnimation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
const char kUsage[] =
    "usage: zynpix anim FILE [--extract DIR]\n"
    "  Reads a GIF or MNG animation (a single PNG image reads as one frame)\n"
    "  and prints its frame count, frame size, frame delay, termination\n"
    "  delay and number of repetitions (0: without end).\n"
    "  --extract DIR  also writes every frame as DIR/frame-0001.png, ...\n"
    "                 (DIR is made when it does not exist)\n"
    "example: zynpix anim fire.gif --extract /tmp/fire-frames\n";

enum class Kind
{
    None,
    GIF,
    MNG,
    PNG
};

const char *KindName(Kind k)
{
    switch (k) {
    case Kind::GIF: return "GIF";
    case Kind::MNG: return "MNG";
    case Kind::PNG: return "PNG";
    case Kind::None: break;
    }
    return "";
}

// The kind the file's first bytes announce, or why the file cannot be read.
Kind Sniff(const std::string &path, std::string &reason)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        reason = std::strerror(errno);
        return Kind::None;
    }
    if (S_ISDIR(st.st_mode)) {
        reason = "is a folder";
        return Kind::None;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return Kind::None;
    }
    if (st.st_size == 0) {
        reason = "empty file";
        return Kind::None;
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        reason = std::strerror(errno);
        return Kind::None;
    }
    unsigned char head[8] = {0};
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    static const unsigned char mng[8] = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (n >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0)) return Kind::GIF;
    if (n == 8 && std::memcmp(head, mng, 8) == 0) return Kind::MNG;
    if (n == 8 && std::memcmp(head, png, 8) == 0) return Kind::PNG;
    reason = "not a GIF, MNG or PNG file";
    return Kind::None;
}

std::string FrameName(const std::string &dir, unsigned int n)
{
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04u.png", n);
    return dir + "/" + name;
}

// Writes every frame; false with a message naming the file that failed.
bool Extract(ZYNVizPixelImageAnimation *animation, const std::string &dir)
{
    if (ZYNMakeDirectory(ZYNUnicodeString(dir.c_str())) != 0) {
        std::fprintf(stderr, "zynpix anim: %s: cannot make the folder\n", dir.c_str());
        return false;
    }
    const unsigned int count = animation->GetFramesCount();
    for (unsigned int n = 1; n <= count; ++n) {
        const std::string path = FrameName(dir, n);
        ZYNPixelImage *frame = animation->GetFrame(n);
        if (!frame) {
            std::fprintf(stderr, "zynpix anim: frame %u could not be decoded\n", n);
            return false;
        }
        const int result = frame->WriteToFile(ZYNString("PNG"), ZYNString(path.c_str()));
        frame->Release();
        if (result != 0) {
            const ZYNUnicodeString *message = ZYNPixelImage::GetLastError();
            std::fprintf(stderr, "zynpix anim: %s: cannot write the frame (%s)\n", path.c_str(),
                         message ? message->ConvertToChar() : "write failed");
            return false;
        }
    }
    std::printf("wrote %u frame%s to %s\n", count, count == 1 ? "" : "s", dir.c_str());
    return true;
}

int RunAnim(const std::vector<std::string> &args)
{
    std::string file, extract;
    bool haveExtract = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--extract") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                std::fprintf(stderr, "zynpix anim: --extract needs a folder\n%s", kUsage);
                return 2;
            }
            extract = args[++i];
            haveExtract = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "zynpix anim: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else if (file.empty()) {
            file = a;
        } else {
            std::fprintf(stderr, "zynpix anim: one FILE only\n%s", kUsage);
            return 2;
        }
    }
    if (file.empty()) {
        std::fprintf(stderr, "zynpix anim: needs a FILE\n%s", kUsage);
        return 2;
    }

    std::string reason;
    const Kind kind = Sniff(file, reason);
    if (kind == Kind::None) {
        std::fprintf(stderr, "zynpix anim: %s: %s\n", file.c_str(), reason.c_str());
        return 1;
    }
    const ZYNUnicodeString name(file.c_str());
    ZYNVizPixelImageAnimation *animation =
        kind == Kind::GIF ? CreateAnimationFromFile(name) : CreateAnimationFromMNGFile(name);
    if (!animation) {
        std::fprintf(stderr, "zynpix anim: %s: not a readable %s file (damaged, truncated or unsupported)\n",
                     file.c_str(), KindName(kind));
        return 1;
    }
    int width = 0, height = 0;
    float delay = 0.0f, term = 0.0f;
    unsigned int iterations = 0;
    animation->GetSize(width, height);
    animation->GetFrameDelay(delay);
    animation->GetTermDelay(term);
    animation->GetIterationMax(iterations);
    std::printf("file:              %s (%s)\n", file.c_str(), KindName(kind));
    std::printf("frames:            %u\n", animation->GetFramesCount());
    std::printf("size:              %d x %d\n", width, height);
    std::printf("frame delay:       %g ms\n", static_cast<double>(delay));
    std::printf("termination delay: %g ms\n", static_cast<double>(term));
    if (iterations == 0)
        std::printf("iterations:        0 (without end)\n");
    else
        std::printf("iterations:        %u\n", iterations);
    const bool ok = !haveExtract || Extract(animation, extract);
    animation->Release();
    return ok ? 0 : 1;
}
} // namespace

ZYNPIX_COMMAND("anim", "FILE [--extract DIR]",
               "frame count, size, delays and repetitions of a GIF or MNG animation (see --help)", RunAnim);
