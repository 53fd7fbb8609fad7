// What the codecs of the platform layer share: the opening functions the
// bitmap facade dispatches to, the encoders, checked sizes, and the one row
// converter that turns a decoded row into any of the hand-out layouts.
#pragma once

#include "ZYNPlatformCodecs.h"

#include <cstring>
#include <limits>

namespace zyncodec
{

// A borrowed span of input bytes.
struct Input
{
    const uint8_t *data = nullptr;
    size_t size = 0;
};

// Opening functions, one per codec: each checks its signature, parses the
// headers of the first frame and answers a Bitmap, or null with *status set.
std::unique_ptr<Bitmap> OpenBMP(const Input &in, const Limits &limits, Status *status);
std::unique_ptr<Bitmap> OpenPNG(const Input &in, const Limits &limits, Status *status);
std::unique_ptr<Bitmap> OpenGIF(const Input &in, const Limits &limits, Status *status);
std::unique_ptr<Bitmap> OpenTIFF(const Input &in, const Limits &limits, Status *status);
std::unique_ptr<Bitmap> OpenJPEG(const Input &in, const Limits &limits, Status *status);

Status EncodeBMP(const EncodeSource &source, const EncodeOptions &options, std::vector<uint8_t> &out);
Status EncodePNG(const EncodeSource &source, const EncodeOptions &options, std::vector<uint8_t> &out);
Status EncodeGIF(const EncodeSource &source, const EncodeOptions &options, std::vector<uint8_t> &out);
Status EncodeTIFF(const EncodeSource &source, const EncodeOptions &options, std::vector<uint8_t> &out);
Status EncodeJPEG(const EncodeSource &source, const EncodeOptions &options, std::vector<uint8_t> &out);
Status EncodeILBM(const EncodeSource &source, const EncodeOptions &options, std::vector<uint8_t> &out);

// A run-length coded BMP of an Indexed1 or Indexed8 source (other formats:
// InvalidArgument): RLE4 when the palette has at most 16 entries and every
// index fits in 4 bits, RLE8 otherwise; bottom-up, BITMAPINFOHEADER, the
// resolution written as EncodeBMP writes it.
Status EncodeBMPRLE(const EncodeSource &source, std::vector<uint8_t> &out);

// Checks a frame size against the limits before anything is allocated.
inline Status CheckFrameSize(uint64_t width, uint64_t height, const Limits &limits)
{
    if (width == 0 || height == 0)
        return Status::Corrupt;
    if (width > limits.maxWidth || height > limits.maxHeight || width * height > limits.maxPixels)
        return Status::TooLarge;
    return Status::Ok;
}

// a * b + c without overflow; false when it does not fit in size_t.
inline bool CheckedMulAdd(size_t a, size_t b, size_t c, size_t *result)
{
    if (b != 0 && a > (std::numeric_limits<size_t>::max() - c) / b)
        return false;
    *result = a * b + c;
    return true;
}

// Bytes of one pixel of a hand-out layout.
int LayoutBytes(Layout layout);

// The kinds of decoded rows the converter takes.
enum class RowKind : int
{
    Gray8,
    GrayAlpha8,
    Gray16,     // host-order uint16_t
    RGB24,      // R, G, B
    RGBA32,     // R, G, B, A (straight)
    BGR24,      // B, G, R
    BGRA32,     // B, G, R, A (straight)
    ARGB32,     // uint32_t 0xAARRGGBB, host order
    Indexed8,   // one byte per pixel, an index into the palette (0xAARRGGBB)
};

// Converts one decoded row of `width` pixels into `layout`.  Indices past
// the end of the palette read as opaque black.  Gray16 rows go to Gray16
// unchanged and to the other layouts through the bridge's 16-to-8 scaling
// (g / 65535 * 255 in single precision, truncated).
void ConvertRow(RowKind kind, const void *source, uint32_t width, const uint32_t *palette, size_t paletteSize,
                Layout layout, uint8_t *destination);

// The 16-to-8 bit grey scaling of the bridge.
uint8_t Gray16To8(uint16_t g);

// Whole-file helpers of the facade.
Status ReadWholeFile(const std::string &path, std::vector<uint8_t> &bytes);
Status WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace zyncodec
