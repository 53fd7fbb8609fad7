// The platform codec layer: a small bitmap model over the BMP, PNG, GIF,
// TIFF and JPEG codecs, and the Targa reader.  It answers what the library asks of a file codec
// (raw format, frames along pages and along time, pixel format, grey flag,
// palette with alpha, resolution, embedded ICC profile and EXIF block) and
// hands pixels out in one of a few layouts, rows from the top.  Encoders
// take a picture in device-independent-bitmap byte order and write it by
// MIME type with the compression, colour depth and quality asked for.
// PCX, DCX and CALS type 1 files are read only.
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
    FileOpen,        // the path is missing, not a regular file, or unreadable, or the file
                     // changed under the reader (truncated or rewritten while it was read)
    FileWrite,       // writing, flushing or renaming the output into place failed
    FileCreate,      // the output was refused (folder, pipe, device, dangling link, read-only
                     // file) or could not be created (no such folder, no permission)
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
    PCX,
    DCX,  // PCX pages behind a table of offsets
    CALS, // type 1 raster: text header, Group 4 data
    TGA, // no signature: recognised by a strict header check, after every format that has one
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
    // Encoder sources only: two bytes per pixel, grey then straight alpha
    // (the platform interface has no such format; grey pictures with alpha
    // are stored as such by PNG and TIFF).
    GrayAlpha16,
};

enum class FrameDimension : int
{
    Page, // TIFF directories, DCX pages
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
    PCXRLE,    // PCX, DCX byte runs
    TargaRLE,  // TGA run-length packets
    Other,
};

// Layouts pixels are handed out in.  Row y of the picture (0 = top) goes to
// top + y * stride; stride may be negative, so a caller whose rows run
// upwards passes its last row and minus the row length.
enum class Layout : int
{
    ARGB32, // one uint32_t per pixel, 0xAARRGGBB in host order (straight alpha)
    Gray16, // one uint16_t per pixel, host order; only for images whose own format is Gray16
    Gray8,  // one byte: (R + G + B) / 3 truncated, or the 16-bit grey rounded to 8 bits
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
    // Stored bits of one pixel where they are not bitsPerSample x
    // samplesPerPixel (packed 15 and 16-bit Targa pixels); 0 otherwise.
    int bitsPerPixel = 0;
    int delayCentiseconds = 0;   // GIF frame delay
    bool interlaced = false;     // PNG Adam7, interlaced GIF frames, progressive JPEG
    uint32_t tileCount = 0;      // TIFF tiles of the frame; 0 for a strip or untiled image
};

// An opened file or memory block.  The bytes a Bitmap was opened on must
// outlive it (FromMemory borrows them; FromFile keeps a guarded view of the
// file itself).  A file that is truncated or rewritten while a Bitmap reads
// it never raises a signal: the call that read it fails with FileOpen.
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
    // Frames along a dimension: TIFF and DCX pages (1 for every other format), GIF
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
    // (inflated) and eXIf; TIFF tag 34675, and for a TIFF whose first
    // directory points at an Exif IFD a little-endian block of that IFD and
    // of IFD0's descriptive tags (Make, Model, Orientation, ...).
    virtual std::vector<uint8_t> GetIccProfile() const = 0;
    virtual std::vector<uint8_t> GetExifBlock() const = 0;

    // GIF: loop count of the NETSCAPE2.0 extension (0 = for ever, -1 none).
    virtual int GetLoopCount() const;
};

// A picture to encode, in device-independent-bitmap byte order: rows from
// the top (row y at top + y * stride), 1-bit rows packed most significant
// bit first as palette indices, 8-bit rows as palette indices, 16-bit
// pixels as grey, alpha, 24-bit pixels as B, G, R and 32-bit pixels as
// B, G, R, A.  Every encoder takes every source: one that cannot store the
// alpha of a GrayAlpha16 or ARGB32 source drops it, one that cannot store
// grey with alpha (BMP, GIF) stores it as colour with alpha.
struct EncodeSource
{
    uint32_t width = 0;
    uint32_t height = 0;
    PixelFormat pixelFormat = PixelFormat::RGB24; // Indexed1, Indexed8, GrayAlpha16, RGB24 or ARGB32
    const uint8_t *top = nullptr;
    ptrdiff_t stride = 0;
    std::vector<uint32_t> palette; // 0xAARRGGBB, for Indexed1 and Indexed8
    bool grayPalette = false;      // the palette is grey level k at index k
    double dpiX = 0.0;             // 0: write no resolution
    double dpiY = 0.0;
    // The library's own byte order: 24-bit pixels as R, G, B and 32-bit
    // pixels as R, G, B, A, so that images are encoded without a swap pass.
    bool rgbOrder = false;
    // Embedded in the file where the format can hold them: an ICC profile
    // (written only when its colour space is the picture's: "GRAY" for grey
    // and bilevel pictures, "RGB " for colour) and an EXIF block in TIFF
    // structure, as GetExifBlock answers it for JPEG and PNG.  JPEG: APP1
    // "Exif" and APP2 ICC_PROFILE segments; PNG: iCCP and eXIf; TIFF: tag
    // 34675 and an Exif IFD; BMP and GIF: neither.
    std::vector<uint8_t> iccProfile;
    std::vector<uint8_t> exifBlock;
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
    // TIFF colour depth in bits per pixel (1, 8, 16, 24, 32); 0 takes the
    // source's.  8 bits of a colour source make a colour map (quantised as
    // Quantise does above 256 colours), 16 bits grey with alpha.
    int tiffColorDepth = 0;
    int jpegQuality = 75; // 0..100
    // BMP: run-length coding (RLE4 or RLE8) for indexed sources; other
    // sources are written uncompressed.
    bool bmpRunLength = false;
};

// The MIME types the encoders answer to: "image/bmp", "image/png",
// "image/gif", "image/tiff", "image/jpeg", and "image/x-ilbm" (InterLeave
// BitMap: a colour map of the exact colours, or 24 planes above 256).
bool HasEncoder(const std::string &mimeType);
Status Encode(const std::string &mimeType, const EncodeSource &source, const EncodeOptions &options,
              std::vector<uint8_t> &out);
// Writes `bytes` as the whole file, all or nothing: through a temporary file
// in the target's folder, flushed to the disk and renamed over the target,
// which keeps an existing file's mode.  A failure (FileCreate before
// anything was written, FileWrite after) removes the temporary file and
// leaves an existing target byte for byte; the system's reason is the
// calling thread's last file failure (ZYNGetFileFailure, ZYNAtomicFile.h).
// Refused with FileCreate: a folder, a pipe or a device, a symbolic link
// that names nothing, an existing file the process may not write.  A link
// to a file is written through to that file.
Status WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);
// Encodes, then writes as WriteFile does; nothing is created when encoding fails.
Status EncodeToFile(const std::string &mimeType, const EncodeSource &source, const EncodeOptions &options,
                    const std::string &path);

// A picture as palette indices: what the GIF writer, palette TIFF and the
// other indexed writers store.
struct IndexedPicture
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> indices;  // width x height, top row first
    std::vector<uint32_t> palette; // 0xAARRGGBB: opaque entries, and the transparent one with alpha 0
    int transparent = -1;          // the transparent entry, -1 for none
    bool exact = true;             // false when the colours were reduced
};

struct QuantiseOptions
{
    // Entries the palette may have (2 to 256), the transparent one included.
    size_t maxColours = 256;
    // Pixels with alpha below 128 (and palette entries with such alpha) get
    // one transparent entry; without it alpha is ignored.
    bool transparency = false;
    // Above maxColours: a median-cut palette of the pixels and Floyd-
    // Steinberg error diffusion onto it.  Without it such a picture comes
    // back with exact = false and no indices.
    bool reduce = true;
};

// Indexed sources keep their palette and indices; other sources get their
// exact colours when there are at most maxColours of them, in the order
// the rows first use them.  InvalidArgument for a source the encoders
// would refuse or a maxColours outside 2 to 256.
Status Quantise(const EncodeSource &source, const QuantiseOptions &options, IndexedPicture &out);

} // namespace zyncodec
