// WritePixels2HPRTL: an HP-RTL raster stream of 24-bit RGB pixels, rows
// compressed with TIFF PackBits (method 2).  HPRTL-FORMAT.md lists the
// commands in the order they are written.
#include "ZYNRasterProcessor.h"

#include "ZYNPixelImageFormat.h"
#include "ZYNRasterFiles.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

namespace
{
using namespace ZYNRasterProcessorResults;

constexpr double kMillimetresPerInch = 25.4;
constexpr double kDecipointsPerInch = 720.0;

bool Positive(float v) { return std::isfinite(v) && v > 0.0f; }

// A scale of 0, below 0 or not a number means the natural size.
double ScaleOrOne(float v) { return Positive(v) ? static_cast<double>(v) : 1.0; }

// Rounded to the nearest whole number, refused outside 1..INT_MAX.
bool ToCount(double v, long &out)
{
    if (!std::isfinite(v)) return false;
    const double r = std::floor(v + 0.5);
    if (r < 1.0 || r > static_cast<double>(INT_MAX)) return false;
    out = static_cast<long>(r);
    return true;
}

// TIFF PackBits: n in 0..127 copies n + 1 bytes, n in -127..-1 repeats the
// next byte 1 - n times.  Runs of two or more equal bytes become repeats.
void PackBits(const unsigned char *in, size_t size, std::vector<unsigned char> &out)
{
    out.clear();
    size_t i = 0;
    while (i < size) {
        size_t run = 1;
        while (i + run < size && run < 128 && in[i + run] == in[i]) ++run;
        if (run >= 2) {
            out.push_back(static_cast<unsigned char>(257 - run));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        size_t literal = 1;
        while (i + literal < size && literal < 128 &&
               !(i + literal + 1 < size && in[i + literal] == in[i + literal + 1]))
            ++literal;
        out.push_back(static_cast<unsigned char>(literal - 1));
        out.insert(out.end(), in + i, in + i + literal);
        i += literal;
    }
}

struct Layout
{
    long resolution;        // dots per inch written in the stream
    long destinationWidth;  // decipoints
    long destinationHeight; // decipoints
};

bool MakeLayout(int width, int height, float xPixelSize, float yPixelSize, float horizontalScale, int resolution,
                float verticalScale, Layout &layout)
{
    if (!Positive(xPixelSize) || !Positive(yPixelSize)) return false;
    if (resolution > 0) {
        layout.resolution = resolution;
    } else if (!ToCount(kMillimetresPerInch / xPixelSize, layout.resolution)) {
        return false;
    }
    const double inchesWide = width * static_cast<double>(xPixelSize) * ScaleOrOne(horizontalScale) / kMillimetresPerInch;
    const double inchesHigh = height * static_cast<double>(yPixelSize) * ScaleOrOne(verticalScale) / kMillimetresPerInch;
    return ToCount(inchesWide * kDecipointsPerInch, layout.destinationWidth) &&
           ToCount(inchesHigh * kDecipointsPerInch, layout.destinationHeight);
}

bool Command(ZYNRasterFiles::Output &out, const char *group, long value, char terminator)
{
    char text[64];
    const int n = std::snprintf(text, sizeof text, "\x1b%s%ld%c", group, value, terminator);
    return n > 0 && static_cast<size_t>(n) < sizeof text && out.Write(text, static_cast<size_t>(n));
}

bool WriteStream(ZYNRasterFiles::Output &out, const unsigned char *pixels, int width, int height, const Layout &l)
{
    // Configure Image Data, short form: RGB, direct by pixel, 8 bits per primary.
    static const unsigned char kConfigureImageData[6] = {0, 3, 0, 8, 8, 8};
    if (!out.Write("\x1b" "E") || !Command(out, "*v", 6, 'W') ||
        !out.Write(kConfigureImageData, sizeof kConfigureImageData) || !Command(out, "*t", l.resolution, 'R') ||
        !Command(out, "*r", width, 'S') || !Command(out, "*r", height, 'T') ||
        !Command(out, "*t", l.destinationWidth, 'H') || !Command(out, "*t", l.destinationHeight, 'V') ||
        !Command(out, "*r", 3, 'A') || !Command(out, "*b", 2, 'M'))
        return false;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::vector<unsigned char> packed;
    packed.reserve(rowBytes + rowBytes / 128 + 2);
    // The stream is printed top row first; row 0 of the pixels is the bottom.
    for (int y = height - 1; y >= 0; --y) {
        PackBits(pixels + static_cast<size_t>(y) * rowBytes, rowBytes, packed);
        if (!Command(out, "*b", static_cast<long>(packed.size()), 'W') || !out.Write(packed.data(), packed.size()))
            return false;
    }
    return out.Write("\x1b*rC") && out.Write("\x1b" "E");
}
} // namespace

extern "C" int WritePixels2HPRTL(unsigned char *pixels, int width, int height, float xPixelSize, float yPixelSize,
                                 const char *path, float horizontalScale, int resolution, float verticalScale)
{
    try {
        if (!pixels || !path || !*path || width < 1 || height < 1) return kHPRTLBadArgument;
        if (ZYNCheckBufferSize(width, height, 3) == 0) return kHPRTLBadArgument;
        Layout layout;
        if (!MakeLayout(width, height, xPixelSize, yPixelSize, horizontalScale, resolution, verticalScale, layout))
            return kHPRTLBadArgument;
        ZYNRasterFiles::Output out;
        switch (out.Open(path)) {
        case ZYNRasterFiles::Status::kOK: break;
        case ZYNRasterFiles::Status::kNoMemory: return kHPRTLFailure;
        default: return kHPRTLNotOpened;
        }
        if (!WriteStream(out, pixels, width, height, layout) || !out.Commit()) return kHPRTLWriteFailed;
        return kHPRTLDone;
    } catch (const std::bad_alloc &) {
        return kHPRTLFailure;
    } catch (...) {
        return kHPRTLFailure;
    }
}
