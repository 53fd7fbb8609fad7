// zynpix s3tc [FILE]: a picture compressed to every S3TC format and back,
// with the mean absolute error per channel and the throughput of each way.
// Without FILE the picture is generated; a FILE is read with the library's
// file front end and converted to RGBA.
#include "ZynpixCommands.h"
#include "ZynpixFiles.h"
#include "ZynpixS3tc.h"

#include "ZYNEnvironment.h"
#include "ZYNString.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zynpix
{
// Sets the variable only when it is absent, so a value the user has already put in the environment
// stands. It has to run before the library's first S3TC compression, which is why RunS3tc calls it
// before making or reading a picture.
void EnableS3tcCompression()
{
    if (!ZYNGetEnv("ZYNVizUseDXTCCompression")) ZYNSetEnv("ZYNVizUseDXTCCompression", "1");
}

// Builds a picture with smooth gradients, fine texture, a hard-edged disc and a ramp in alpha, so
// that both easy and difficult blocks occur. The caller owns the result and must release it; null
// means the pixels could not be obtained.
ZYNPixelImage *MakeS3tcPicture(int width, int height)
{
    ZYNPixelImage *image = new ZYNPixelImage(width, height, RGBA);
    unsigned char *p = image->GetPixelsToModify();
    if (!p) {
        image->Release();
        return nullptr;
    }
    // The fixed seed makes the noise, and so the picture, the same on each run for a given size.
    // The unsigned 32-bit arithmetic below wraps by definition, so the overflow is harmless.
    uint32_t seed = 99;
    // The limits are applied before the cast because converting an out-of-range double to unsigned
    // char is undefined. Fractions are cut off, not rounded.
    auto clamp = [](double v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, p += 4) {
            seed = seed * 1664525u + 1013904223u;
            // The top byte of the seed modulo 7 gives 0 to 6, so the noise runs from -3 to 3.
            const int noise = static_cast<int>((seed >> 24) % 7) - 3;
            const double fx = double(x) / width, fy = double(y) / height;
            const double texture = 10 * std::sin(x * 0.29) * std::cos(y * 0.21);
            // A disc of radius 0.2 (0.04 is its square) in coordinates relative to the picture
            // size. At 1024 x 1024 that is about 205 pixels around column 614, row 461.
            const bool disc = (fx - 0.6) * (fx - 0.6) + (fy - 0.45) * (fy - 0.45) < 0.04;
            p[0] = clamp((disc ? 210 : 120 + 80 * std::sin(6.0 * fx + 2.0 * fy)) + texture + noise);
            p[1] = clamp((disc ? 70 : 110 + 70 * std::cos(3.0 * fx - 5.0 * fy)) + texture + noise);
            p[2] = clamp((disc ? 40 : 90 + 60 * std::sin(4.0 * fy + 1.0)) - texture + noise);
            const double corner = fx * fx + fy * fy;
            // Alpha climbs from 0 at the first pixel to 255 at a relative distance of 0.3 (0.09 is
            // its square) and stays there. At fx 0.15, fy 0 the ratio is 0.25, giving 63. This
            // supplies values on both sides of the 1-bit alpha threshold.
            p[3] = clamp(corner < 0.09 ? 255 * corner / 0.09 : 255);
        }
    }
    return image;
}

// Works on two copies, so the picture passed in is unchanged and can serve for the next format.
// One copy stays as the reference while the other is compressed and expanded again. The result's
// ok is set only after both conversions worked and both pixel pointers were obtained.
S3tcRoundTrip RunS3tcRoundTrip(const ZYNPixelImage &picture, ZYNPixelImageFormat format)
{
    S3tcRoundTrip result;
    // The reference has the same channels as the format under test, so RGB_S3TC_DXT1 is not
    // charged with an error for alpha it does not store.
    const ZYNPixelImageFormat base = format == RGB_S3TC_DXT1 ? RGB : RGBA;
    result.channels = base == RGB ? 3 : 4;
    ZYNPixelImage *reference = picture.Duplicate(base);
    ZYNPixelImage *image = picture.Duplicate(base);
    if (!reference || !image) {
        if (reference) reference->Release();
        if (image) image->Release();
        return result;
    }
    int width = 0, height = 0;
    image->GetSize(width, height);
    const double mpixels = double(width) * height / 1e6;

    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    // A zero return is not taken as proof on its own: the image must also report the requested
    // format. Otherwise an unchanged picture would be measured as a perfect round trip.
    const bool compressed = image->ChangeFormat(format) == 0 && image->GetFormat() == format;
    const Clock::time_point t1 = Clock::now();
    result.blockBytes = compressed ? ZYNPixelBufferSize(width, height, format) : 0;
    // The short circuit skips expansion when compression failed, so the second interval is
    // meaningful only if decompressed is true.
    const bool decompressed = compressed && image->ChangeFormat(base) == 0 && image->GetFormat() == base;
    const Clock::time_point t2 = Clock::now();

    const unsigned char *a = reference->GetPixelsToRead();
    const unsigned char *b = image->GetPixelsToRead();
    if (decompressed && a && b) {
        // RGBA_S3TC_DXT1 keeps no colour for the pixels it makes transparent.
        const bool opaqueOnly = format == RGBA_S3TC_DXT1;
        const size_t count = size_t(width) * height;
        const int n = result.channels;
        size_t colourCount = 0;
        for (size_t i = 0; i < count; ++i) {
            // Alpha error is summed before the skip below, so it covers all pixels even where the
            // colour is ignored. Three-channel pixels add 0, as they have no fourth byte to read.
            result.meanError[3] += n == 4 ? std::abs(int(a[i * n + 3]) - int(b[i * n + 3])) : 0;
            // The reference's alpha decides, not the round-tripped one: 128 is left out of the
            // colour error and 129 is counted.
            if (opaqueOnly && a[i * n + 3] <= 128) continue;
            ++colourCount;
            for (int k = 0; k < 3; ++k) result.meanError[k] += std::abs(int(a[i * n + k]) - int(b[i * n + k]));
        }
        // Colour is averaged over the pixels that were compared, alpha over all of them. The
        // fallback to 1 avoids 0 / 0 when no pixel passes the alpha test.
        for (int k = 0; k < 3; ++k) result.meanError[k] /= double(colourCount ? colourCount : 1);
        result.meanError[3] /= double(count);
        const double c = std::chrono::duration<double>(t1 - t0).count();
        const double d = std::chrono::duration<double>(t2 - t1).count();
        result.compressMpixelPerSecond = c > 0 ? mpixels / c : 0;
        result.decompressMpixelPerSecond = d > 0 ? mpixels / d : 0;
        result.ok = true;
    }
    reference->Release();
    image->Release();
    return result;
}

namespace
{
const ZYNPixelImageFormat kFormats[] = {RGB_S3TC_DXT1, RGBA_S3TC_DXT1, RGBA_S3TC_DXT3, RGBA_S3TC_DXT5};

// Returns an RGBA image that the caller must release, or null after printing the reason to stderr.
ZYNPixelImage *ReadPicture(const std::string &path)
{
    ZYNPixelImage *image = ZYNPixelImage::CreateFromFile(ZYNString(path), READ_WRITE, 0);
    if (!image) {
        const ZYNUnicodeString *message = ZYNPixelImage::GetLastError();
        const bool said = message && !message->IsEmpty();
        std::fprintf(stderr, "zynpix s3tc: cannot read '%s': %s\n", path.c_str(),
                     said ? message->ConvertToChar() : zynpix::ReadFailureReason(path).c_str());
        return nullptr;
    }
    if (image->GetFormat() != RGBA && image->ChangeFormat(RGBA) != 0) {
        std::fprintf(stderr, "zynpix s3tc: '%s' cannot be converted to RGBA\n", path.c_str());
        image->Release();
        return nullptr;
    }
    return image;
}

int RunS3tc(const std::vector<std::string> &args)
{
    if (args.size() == 1 && args[0] == "--help") {
        std::printf("usage: zynpix s3tc [FILE]\n"
                    "  DXT1, DXT3 and DXT5 round trip of a generated picture, or of FILE: mean error per\n"
                    "  channel and speed of each format\n"
                    "example: zynpix s3tc photo.png\n");
        return 0;
    }
    if (args.size() > 1) {
        std::fprintf(stderr, "usage: zynpix s3tc [FILE]\n");
        return 2;
    }
    // Must stay ahead of the picture, since reading a file already calls into the library.
    EnableS3tcCompression();
    ZYNPixelImage *picture = args.empty() ? MakeS3tcPicture(1024, 1024) : ReadPicture(args[0]);
    if (!picture) return 1;
    int width = 0, height = 0;
    picture->GetSize(width, height);
    std::printf("picture: %s, %d x %d RGBA\n", args.empty() ? "generated" : args[0].c_str(), width, height);
    std::printf("%-16s %10s %6s   %-27s %12s %12s\n", "format", "bytes", "ratio", "mean abs error R G B A", "compress",
                "decompress");
    int failed = 0;
    // A format that fails gets its own line and the loop goes on, so the table covers each format
    // and the exit status reports the failure at the end.
    for (ZYNPixelImageFormat format : kFormats) {
        const S3tcRoundTrip r = RunS3tcRoundTrip(*picture, format);
        if (!r.ok) {
            std::printf("%-16s failed (compression needs ZYNVizUseDXTCCompression before first use)\n",
                        _GetFormat(format));
            ++failed;
            continue;
        }
        // The ratio is against the uncompressed size with the channels under test. At 1024 x 1024,
        // RGB_S3TC_DXT1 packs 3145728 bytes into 524288 (6.0:1) and RGBA_S3TC_DXT5 packs 4194304
        // into 1048576 (4.0:1).
        const double raw = double(width) * height * r.channels;
        // The dash stays for three-channel formats, which have no alpha error to show.
        char alpha[16] = "   -";
        if (r.channels == 4) std::snprintf(alpha, sizeof alpha, "%6.2f", r.meanError[3]);
        std::printf("%-16s %10u %5.1f:1  %6.2f %6.2f %6.2f %6s %7.1f Mpx/s %7.1f Mpx/s\n", _GetFormat(format),
                    r.blockBytes, r.blockBytes ? raw / r.blockBytes : 0.0, r.meanError[0], r.meanError[1],
                    r.meanError[2], alpha, r.compressMpixelPerSecond, r.decompressMpixelPerSecond);
    }
    std::printf("(RGB_S3TC_DXT1 against the RGB picture; RGBA_S3TC_DXT1 keeps 1-bit alpha, its colour error\n"
                " is over the pixels it keeps opaque, alpha above 128)\n");
    picture->Release();
    return failed ? 1 : 0;
}
} // namespace

ZYNPIX_COMMAND("s3tc", "[FILE]",
               "S3TC round trip of a generated picture (or FILE): error and speed per format; sets "
               "ZYNVizUseDXTCCompression for itself",
               RunS3tc);
} // namespace zynpix
