// zynpix zoom: zooms an image file by a factor or to a size
// (CreateZoomedImage) and writes it in the format OUT's extension or
// --format names.  Without file arguments (nothing, or a width and a height)
// it zooms a generated RGB picture down by 0.37 and up by 1.7 with each
// quality (1 point sampling, 2 box averaging, 3 bilinear) and prints the
// filter that ran, the size, the time and the throughput in Mpixel/s of
// output.
#include "ZynpixCommands.h"
#include "ZynpixFiles.h"
#include "ZYNPixelImage.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// Smooth gradients with a fine checker on top, so that every filter has
// something to do.
ZYNPixelImage *MakePicture(int width, int height)
{
    ZYNPixelImage *image = new ZYNPixelImage(width, height, RGB);
    unsigned char *p = image->GetPixelsToModify();
    for (int y = 0; p && y < height; ++y)
        for (int x = 0; x < width; ++x, p += 3) {
            const int checker = ((x / 4 + y / 4) % 2) * 32;
            p[0] = static_cast<unsigned char>(x * 223 / width + checker);
            p[1] = static_cast<unsigned char>(y * 223 / height + checker);
            p[2] = static_cast<unsigned char>((x + y) * 223 / (width + height) + checker);
        }
    return image;
}

// The filter that runs: quality 2 hands enlargements to point sampling,
// quality 3 hands reductions to box averaging.
const char *FilterName(int quality, float factor)
{
    switch (quality) {
    case 2: return factor < 1.0f ? "box averaging" : "point sampling";
    case 3: return factor < 1.0f ? "box averaging" : "bilinear";
    default: return "point sampling";
    }
}

const char *const kUsage = "zoom IN OUT (--factor F | --size WxH) [--quality 1|2|3] [--format NAME]";

int Help()
{
    std::printf("usage: zynpix %s\n"
                "       zynpix zoom [WIDTH HEIGHT]\n"
                "  zooms IN by the factor F (0.001 to 100) or to W x H pixels and writes OUT; quality 1\n"
                "  point sampling, 2 box averaging on reductions, 3 (the default) box averaging on\n"
                "  reductions and bilinear on enlargements.  Without files: zooms a generated picture\n"
                "  (4000 x 3000 or WIDTH x HEIGHT) with each quality and prints the throughput\n"
                "example: zynpix zoom photo.jpg small.jpg --size 640x480\n",
                kUsage);
    return 0;
}

bool IsNumber(const std::string &text)
{
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool ParseFactor(const std::string &text, float &factor)
{
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno || *end || !std::isfinite(v) || v < 0.001 || v > 100.0) return false;
    factor = static_cast<float>(v);
    return true;
}

bool ParseSize(const std::string &text, int &width, int &height)
{
    const size_t x = text.find_first_of("xX");
    return x != std::string::npos && zynpix::ParseInt(text.substr(0, x), 1, 65535, width) &&
           zynpix::ParseInt(text.substr(x + 1), 1, 65535, height);
}

int RunZoomFile(const std::vector<std::string> &args)
{
    const zynpix::ParsedArgs p = zynpix::ParseArgs(args, {"--factor", "--size", "--quality", "--format"}, {});
    if (p.help) return Help();
    if (!p.error.empty()) return zynpix::UsageError("zoom", p.error, kUsage);
    if (p.files.size() != 2) return zynpix::UsageError("zoom", "give one input and one output file", kUsage);
    const auto factorArg = p.values.find("--factor"), sizeArg = p.values.find("--size");
    if ((factorArg == p.values.end()) == (sizeArg == p.values.end()))
        return zynpix::UsageError("zoom", "give either --factor F or --size WxH", kUsage);
    float factor = 0.0f;
    int width = 0, height = 0;
    if (factorArg != p.values.end() && !ParseFactor(factorArg->second, factor))
        return zynpix::UsageError("zoom", "--factor needs a number from 0.001 to 100", kUsage);
    if (sizeArg != p.values.end() && !ParseSize(sizeArg->second, width, height))
        return zynpix::UsageError("zoom", "--size needs WxH, each from 1 to 65535", kUsage);
    int quality = 3;
    const auto q = p.values.find("--quality");
    if (q != p.values.end() && !zynpix::ParseInt(q->second, 1, 3, quality))
        return zynpix::UsageError("zoom", "--quality needs 1, 2 or 3", kUsage);
    const auto f = p.values.find("--format");
    return zynpix::EditFile("zoom", kUsage, p.files[0], p.files[1], f == p.values.end() ? "" : f->second,
                            [=](ZYNPixelImage *&image, std::string &reason) {
                                ZYNPixelImage *zoomed = factor > 0.0f ? image->CreateZoomedImage(factor, quality)
                                                                      : image->CreateZoomedImage(width, height, quality);
                                if (!zoomed) {
                                    reason = "cannot zoom this image: " + zynpix::LastError();
                                    return false;
                                }
                                image->Release();
                                image = zoomed;
                                return true;
                            });
}

int RunZoom(const std::vector<std::string> &args)
{
    bool numbersOnly = true;
    for (const std::string &a : args) numbersOnly = numbersOnly && IsNumber(a);
    if (!numbersOnly) return RunZoomFile(args);
    int width = 4000, height = 3000;
    if (args.size() >= 2) {
        width = std::atoi(args[0].c_str());
        height = std::atoi(args[1].c_str());
    }
    if (width < 1 || height < 1 || width > 20000 || height > 20000) {
        std::fprintf(stderr, "zynpix zoom: give a width and a height from 1 to 20000\n");
        return 2;
    }
    ZYNPixelImage *picture = MakePicture(width, height);
    if (!picture->GetPixelsToRead()) {
        std::fprintf(stderr, "zynpix zoom: no memory for a %d x %d picture\n", width, height);
        picture->Release();
        return 1;
    }
    std::printf("RGB picture %d x %d\n", width, height);
    int status = 0;
    for (float factor : {0.37f, 1.7f}) {
        for (int quality : {1, 2, 3}) {
            const auto t0 = std::chrono::steady_clock::now();
            ZYNPixelImage *zoomed = picture->CreateZoomedImage(factor, quality);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (!zoomed) {
                const ZYNUnicodeString *error = ZYNPixelImage::GetLastError();
                std::printf("  x%.2f quality %d (%s): failed: %s\n", factor, quality, FilterName(quality, factor),
                            error ? error->ConvertToChar() : "");
                status = 1;
                continue;
            }
            int w, h;
            zoomed->GetSize(w, h);
            zoomed->Release();
            std::printf("  x%.2f quality %d (%-14s) -> %5d x %-5d %8.1f ms %8.1f Mpixel/s\n", factor, quality,
                        FilterName(quality, factor), w, h, seconds * 1e3,
                        seconds > 0 ? static_cast<double>(w) * h / seconds / 1e6 : 0.0);
        }
    }
    picture->Release();
    return status;
}
} // namespace

ZYNPIX_COMMAND("zoom", "IN OUT (--factor F | --size WxH) | [W H]",
               "zoom an image file, or a generated picture with each quality and its throughput", RunZoom);
