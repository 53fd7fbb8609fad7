// The platform codec layer: a small bitmap model over the BMP, PNG, GIF,
// TIFF and JPEG codecs.  It answers what the library asks of a file codec
// (raw format, frames along pages and along time, pixel format, grey flag,
// palette with alpha, resolution, embedded ICC profile and EXIF block) and
// hands pixels out in one of a few layouts, rows from the top.  Encoders
// take a picture in device-independent-bitmap byte order and write it by
// MIME type with the compression, colour depth and quality asked for.
//
// Nothing here throws: every entry point answers a ZYNCodecStatus.  Every
// length, offset, index and run of the input is checked before it is used,
// and a header that claims more pixels than the codec can be asked for
// (ZYNCodecLimits) is refused before anything of that size is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zyncodec
{

enum class Status : int
{
    Ok = 0,
    InvalidArgument, // null pointer, empty block, bad size or parameter
    OutOfMemory,
    UnknownFormat,   // no codec recognises the bytes
    Corrupt,         // the codec recognises the bytes but they are damaged or truncated
    Unsupported,     // a sound file using a feature this layer does not read or write
    TooLarge,        // the header claims more pixels than the limits allow
    FileOpen,        // the path is missing, not a regular file, or unreadable
    FileWrite,       // the output file could not be created or written completely
};

const char *StatusText(Status status);

enum class RawFormat : int
{
    Other = 0,
    BMP,
    PNG,
    GIF,
    TIFF,
    JPEG,
};

// Pixel formats in the terms of the platform imaging interface the library
// was written against.
enum class PixelFormat : int
{
    Undefined = 0,
    Indexed1,
    Indexed4,
    Indexed8,
    Gray16,
    RGB555,
    RGB565,
    ARGB1555,
    RGB24,
    RGB32,
    ARGB32,
    PARGB32,
    RGB48,
    ARGB64,
    PARGB64,
};

enum class FrameDimension : int
{
    Page, // TIFF directories
    Time, // GIF frames
};

// How the file's pixels are stored, for image information requests.
enum class Compression : int
{
    None = 0,
    RLE4,      // BMP
    RLE8,      // BMP
    BitFields, // BMP
    Deflate,   // PNG, TIFF
    LZW,       // GIF, TIFF
    PackBits,  // TIFF
    CCITTRLE,  // TIFF 2
    CCITTG3,   // TIFF 3
    CCITTG4,   // TIFF 4
    JPEG,      // JPEG, TIFF 6/7
    Other,
};

// Layouts pixels are handed out in.  Row y of the picture (0 = top) goes to
// top + y * stride; stride may be negative, so a caller whose rows run
// upwards passes its last row and minus the row length.
enum class Layout : int
{
    ARGB32, // one uint32_t per pixel, 0xAARRGGBB in host order (straight alpha)
    Gray16, // one uint16_t per pixel, host order; only for images whose own format is Gray16
    Gray8,  // one byte: (R + G + B) / 3 truncated, or the 16-bit grey scaled as the bridge scales it
    GrayAlpha8, // grey as Gray8, then alpha
    RGB24,  // R, G, B
    RGBA32, // R, G, B, A (straight alpha)
};

struct Limits
{
    // Refused before any pixel buffer is allocated.
    uint32_t maxWidth = 1u << 18;
    uint32_t maxHeight = 1u << 18;
    uint64_t maxPixels = uint64_t(1) << 30;
    // What one Decode may allocate besides the caller's rows (the whole
    // coefficient buffer of a progressive JPEG, the picture of an
    // interlaced PNG that is converted): over it, Decode answers TooLarge
    // before allocating.
    uint64_t maxBytes = uint64_t(1) << 30;
};

// What one frame of an opened file is.  Filled when the file is opened or a
// frame is selected; reading it decodes no pixels.
struct FrameInfo
{
    uint32_t width = 0;
    uint32_t height = 0;
    PixelFormat pixelFormat = PixelFormat::Undefined;
    bool grayColorSpace = false; // grey JPEG and TIFF, grey PNG
    bool hasAlpha = false;       // an alpha channel or a transparent palette entry / colour key
    std::vector<uint32_t> palette; // 0xAARRGGBB; empty unless the frame is indexed
    double dpiX = 0.0;           // 0 when the file carries no resolution
    double dpiY = 0.0;
    Compression compression = Compression::None;
    int bitsPerSample = 8;       // of the stored data (1, 2, 4, 8, 16)
    int samplesPerPixel = 3;     // stored channels, palette index counting as one
    int delayCentiseconds = 0;   // GIF frame delay
    bool interlaced = false;     // PNG Adam7, interlaced GIF frames, progressive JPEG
    uint32_t tileCount = 0;      // TIFF tiles of the frame; 0 for a strip or untiled image
};

// An opened file or memory block.  The bytes a Bitmap was opened on must
// outlive it (FromMemory borrows them; FromFile maps the file itself).
class Bitmap
{
public:
    virtual ~Bitmap();

    // Opens a regular file; a folder, a device or a pipe is refused with
    // FileOpen before anything is opened for reading.
    static std::unique_ptr<Bitmap> FromFile(const std::string &path, Status *status,
                                            const Limits &limits = Limits());
    // Opens a memory block without copying it.
    static std::unique_ptr<Bitmap> FromMemory(const uint8_t *data, size_t size, Status *status,
                                              const Limits &limits = Limits());
    // The format the first bytes announce, without opening anything.
    static RawFormat Sniff(const uint8_t *data, size_t size);

    virtual RawFormat GetRawFormat() const = 0;
    // Frames along a dimension: TIFF pages (1 for every other format), GIF
    // frames along time (1 for every other format).
    virtual unsigned GetFrameCount(FrameDimension dimension) const = 0;
    // Makes frame `index` (from 0) the active one; Corrupt when that frame
    // cannot be read, InvalidArgument when it does not exist.
    virtual Status SelectActiveFrame(FrameDimension dimension, unsigned index) = 0;
    // The active frame.
    virtual const FrameInfo &GetFrameInfo() const = 0;
    // Decodes the active frame into `layout`.  Fails with InvalidArgument
    // for Gray16 unless the frame's own format is Gray16.  On success every
    // pixel of the frame has been written (callers hand in unfilled
    // buffers); on a failure the rows already written stay written.
    virtual Status Decode(Layout layout, uint8_t *top, ptrdiff_t stride) = 0;

    // The embedded ICC profile and EXIF block as raw bytes (empty when the
    // file carries none): JPEG APP2 ICC_PROFILE chunks joined in order and
    // the APP1 Exif block without its "Exif\0\0" header; PNG iCCP
    // (inflated) and eXIf; TIFF tag 34675 and the EXIF IFD as a TIFF block.
    virtual std::vector<uint8_t> GetIccProfile() const = 0;
    virtual std::vector<uint8_t> GetExifBlock() const = 0;

    // GIF: loop count of the NETSCAPE2.0 extension (0 = for ever, -1 none).
    virtual int GetLoopCount() const;
};

// A picture to encode, in device-independent-bitmap byte order: rows from
// the top (row y at top + y * stride), 1-bit rows packed most significant
// bit first as palette indices, 8-bit rows as palette indices, 24-bit
// pixels as B, G, R and 32-bit pixels as B, G, R, A.
struct EncodeSource
{
    uint32_t width = 0;
    uint32_t height = 0;
    PixelFormat pixelFormat = PixelFormat::RGB24; // Indexed1, Indexed8, RGB24 or ARGB32
    const uint8_t *top = nullptr;
    ptrdiff_t stride = 0;
    std::vector<uint32_t> palette; // 0xAARRGGBB, for Indexed1 and Indexed8
    bool grayPalette = false;      // the palette is grey level k at index k
    double dpiX = 0.0;             // 0: write no resolution
    double dpiY = 0.0;
    // The library's own byte order: 24-bit pixels as R, G, B and 32-bit
    // pixels as R, G, B, A, so that images are encoded without a swap pass.
    bool rgbOrder = false;
};

enum class TiffCompression : int
{
    None,
    CCITTRLE,
    CCITT3,
    CCITT4,
    LZW,
    PackBits,
};

struct EncodeOptions
{
    TiffCompression tiffCompression = TiffCompression::None;
    // TIFF colour depth in bits per pixel (1, 8, 24, 32); 0 takes the source's.
    int tiffColorDepth = 0;
    int jpegQuality = 75; // 0..100
    // BMP: run-length coding (RLE4 or RLE8) for indexed sources; other
    // sources are written uncompressed.
    bool bmpRunLength = false;
};

// The MIME types the encoders answer to: "image/bmp", "image/png",
// "image/gif", "image/tiff", "image/jpeg".
bool HasEncoder(const std::string &mimeType);
Status Encode(const std::string &mimeType, const EncodeSource &source, const EncodeOptions &options,
              std::vector<uint8_t> &out);
// Writes `bytes` as the whole file.  A failed write removes a file it
// created (an existing file it was replacing stays truncated: callers that
// must keep the old file write a temporary one and rename it).  A path that
// names a folder, a pipe or a device is refused.
Status WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);
// Encodes, then writes as WriteFile does; nothing is created when encoding fails.
Status EncodeToFile(const std::string &mimeType, const EncodeSource &source, const EncodeOptions &options,
                    const std::string &path);

} // namespace zyncodec
