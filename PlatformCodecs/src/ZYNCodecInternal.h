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
std::unique_ptr<Bitmap> OpenPCX(const Input &in, const Limits &limits, Status *status);
std::unique_ptr<Bitmap> OpenDCX(const Input &in, const Limits &limits, Status *status);
std::unique_ptr<Bitmap> OpenCALS(const Input &in, const Limits &limits, Status *status);

// Signature checks of the formats whose first bytes say little: a header
// whose every field is one the format allows.
bool LooksLikePCX(const uint8_t *data, size_t size);
bool LooksLikeDCX(const uint8_t *data, size_t size);
bool LooksLikeCALS(const uint8_t *data, size_t size);

std::unique_ptr<Bitmap> OpenTGA(const Input &in, const Limits &limits, Status *status);

// Targa files have no signature: true when every header field is one a
// Targa file may have and the block holds the header, the image ID and the
// colour map (or ends with the TGA 2.0 footer).
bool LooksLikeTGA(const uint8_t *data, size_t size);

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

// The largest ICC profile an encoder embeds (JPEG's limit: 255 segments).
constexpr size_t kMaxEmbeddedIcc = size_t(255) * 65519;

// True when an ICC profile may be embedded in a written picture: its header
// is whole and its data colour space is that of the picture ("GRAY" for a
// grey or bilevel one, "RGB " otherwise).  A profile of another space would
// make the file unreadable to strict readers.
bool IccFits(const std::vector<uint8_t> &icc, bool grey);

// Writes the EXIF block (a TIFF-structured block) into an encoded TIFF file
// of the TIFF encoder: IFD0's descriptive tags go into the file's IFD0, the
// Exif IFD is appended with a pointer to it.  An empty or unreadable block
// leaves the file as it is.
Status AddExifToTiff(std::vector<uint8_t> &file, const std::vector<uint8_t> &block);

// The EXIF block of a TIFF file, without copying the file: IFD0's
// descriptive tags (those AddExifToTiff writes) and the Exif IFD, as a
// little-endian block; empty when the file holds neither.
std::vector<uint8_t> ExifBlockOfTiff(const uint8_t *file, size_t size);

// Dots per inch of a resolution kept in pixels per metre (PNG, BMP): the
// whole number of dots per inch whose writing gives exactly that count (72
// dpi is written as 2835 per metre, 72.009 dpi), else the count's own value.
double DpiOfPixelsPerMetre(uint32_t ppm);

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
// unchanged and to the other layouts through Sample16To8.
void ConvertRow(RowKind kind, const void *source, uint32_t width, const uint32_t *palette, size_t paletteSize,
                Layout layout, uint8_t *destination);

// The one 16-to-8 bit reduction of every reader, grey and colour alike:
// round(v * 255 / 65535).
uint8_t Sample16To8(uint16_t v);

// Whole-file helpers of the facade.
Status ReadWholeFile(const std::string &path, std::vector<uint8_t> &bytes);
Status WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace zyncodec
