// zynpix hdr: writes a generated floating RGB picture as a Radiance HDR file
// in the temporary folder, reads it back, and prints the largest error
// relative to each pixel's brightest component (RGBE keeps 8 bits of it)
// and the speed of both ways.  A small run of the same is a demo step.
#include "ZynpixCommands.h"
#include "ZYNFile.h"
#include "ZYNPixelImage.h"
#include "ZYNVizHDRGenerator.h"
#include "ZYNVizHDRInterpreter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
struct Result
{
    bool ok = false;
    double maxRelativeError = 0.0;
    double writeSeconds = 0.0;
    double readSeconds = 0.0;
    long long fileBytes = 0;
};

// Gradients over sixteen stops of brightness, with flat patches.
void FillPicture(float *p, int width, int height)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += 3) {
            const float fx = static_cast<float>(x) / static_cast<float>(width);
            const float fy = static_cast<float>(y) / static_cast<float>(height);
            if ((x / 64 + y / 64) % 4 == 0) {
                p[0] = 1.0f;
                p[1] = 0.5f;
                p[2] = 0.25f;
            } else {
                p[0] = std::exp2(16.0f * fx - 8.0f);
                p[1] = std::exp2(8.0f * fy - 4.0f);
                p[2] = 0.5f + 0.5f * std::sin(13.0f * fx + 7.0f * fy);
            }
        }
}

Result RoundTrip(int width, int height, const std::string &path)
{
    Result r;
    ZYNPixelImage *image = new ZYNPixelImage(width, height, RGB_f);
    float *pixels = image->GetFloatingPixelsToModify();
    if (!pixels) {
        image->Release();
        return r;
    }
    FillPicture(pixels, width, height);
    const std::vector<float> original(pixels, pixels + 3 * static_cast<size_t>(width) * height);

    const auto t0 = std::chrono::steady_clock::now();
    int written;
    {
        ZYNVizHDRGenerator writer{ZYNUnicodeString(path.c_str())};
        written = writer.WriteToFile(image);
    }
    const auto t1 = std::chrono::steady_clock::now();
    image->Release();
    if (written != ZYN_HDR_WRITE_OK) return r;

    ZYNFileInfo info{};
    if (ZYNGetFileInfo(ZYNUnicodeString(path.c_str()), &info) == 0) r.fileBytes = info.size;
    ZYNPixelImage *back;
    {
        ZYNVizHDRInterpreter reader{ZYNUnicodeString(path.c_str())};
        back = reader.CreatePixelImageFromFile();
    }
    const auto t2 = std::chrono::steady_clock::now();
    if (!back) return r;
    int w = 0, h = 0;
    back->GetSize(w, h);
    const float *got = back->GetFloatingPixelsToModify();
    if (w == width && h == height && got) {
        for (size_t i = 0; i < original.size(); i += 3) {
            const float v = std::max(original[i], std::max(original[i + 1], original[i + 2]));
            if (v <= 0.0f) continue;
            for (int c = 0; c < 3; ++c)
                r.maxRelativeError = std::max(r.maxRelativeError, std::fabs(double(original[i + c]) - got[i + c]) / v);
        }
        r.ok = true;
    }
    back->Release();
    r.writeSeconds = std::chrono::duration<double>(t1 - t0).count();
    r.readSeconds = std::chrono::duration<double>(t2 - t1).count();
    return r;
}

std::string TempFile()
{
    ZYNUnicodeString dir;
    ZYNGetTempDirectory(dir);
    return std::string(dir.ConvertToChar()) + "/zynpix_hdr_" + std::to_string(getpid()) + ".hdr";
}

int RunHdr(const std::vector<std::string> &args)
{
    if (args.size() == 1 && args[0] == "--help") {
        std::printf("usage: zynpix hdr [WIDTH HEIGHT]\n"
                    "  writes a generated float picture as Radiance HDR, reads it back, and reports the\n"
                    "  error and the speed of both\n"
                    "example: zynpix hdr 1920 1080\n");
        return 0;
    }
    int width = 2000, height = 1500;
    if (args.size() == 2) {
        width = std::atoi(args[0].c_str());
        height = std::atoi(args[1].c_str());
    } else if (!args.empty()) {
        std::fprintf(stderr, "usage: zynpix hdr [WIDTH HEIGHT]\n");
        return 2;
    }
    if (width < 1 || height < 1 || width > 30000 || height > 30000) {
        std::fprintf(stderr, "zynpix hdr: a size of 1 to 30000 pixels each way, please\n");
        return 2;
    }
    const std::string path = TempFile();
    const Result r = RoundTrip(width, height, path);
    unlink(path.c_str());
    if (!r.ok) {
        std::fprintf(stderr, "zynpix hdr: the round trip through %s failed\n", path.c_str());
        return 1;
    }
    const double mpixels = static_cast<double>(width) * height / 1e6;
    std::printf("picture:                %d x %d floating RGB\n", width, height);
    std::printf("file:                   %lld bytes (%.2f bytes a pixel)\n", r.fileBytes,
                static_cast<double>(r.fileBytes) / (mpixels * 1e6));
    std::printf("largest relative error: %.9f of the brightest component (RGBE keeps it below 1/128 = %.9f)\n",
                r.maxRelativeError, 1.0 / 128);
    std::printf("write:                  %.1f Mpixel/s\n", mpixels / r.writeSeconds);
    std::printf("read:                   %.1f Mpixel/s\n", mpixels / r.readSeconds);
    return r.maxRelativeError < 1.0 / 128 ? 0 : 1;
}

bool DemoHdr()
{
    const std::string path = TempFile();
    const Result r = RoundTrip(320, 200, path);
    unlink(path.c_str());
    const bool ok = r.ok && r.maxRelativeError < 1.0 / 128;
    std::printf("  320 x 200 floats as HDR (%lld bytes) and back: largest relative error %.4f, %s\n", r.fileBytes,
                r.maxRelativeError, ok ? "within RGBE precision" : "FAILED");
    return ok;
}
} // namespace

ZYNPIX_COMMAND("hdr", "[WIDTH HEIGHT]", "write a generated float picture as HDR, read it back, report error and speed",
               RunHdr);
ZYNPIX_DEMO_STEP(65, "hdr round trip", DemoHdr);
