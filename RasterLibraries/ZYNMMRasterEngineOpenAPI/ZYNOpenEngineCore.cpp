// Reading and writing the common formats through the codec layer for the
// raster engines.  See ZYNOpenEngineCore.h.
#include "ZYNOpenEngineCore.h"

#include "CCITT.h"
#include "ImageMetadata/ZYNMMImageMetadataAccess.h"
#include "ZYNDecodeBudget.h"
#include "ZYNMMColorProfile.h"
#include "ZYNMMColorProfileFactory.h"
#include "ZYNMMImageMetadata.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelBufferAllocation.h"
#include "ZYNPixelImage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace zynengine
{

using zyncodec::Bitmap;
using zyncodec::FrameDimension;
using zyncodec::FrameInfo;
using zyncodec::Layout;
using zyncodec::PixelFormat;
using zyncodec::RawFormat;
using zyncodec::Status;

// Folds the codec's statuses into the library's result codes, so several statuses share one code:
// an unknown format and an unsupported variant both end as ZYNMM_E_FORMATNOSUPPORT. TooLarge is
// read here as it stands when a file is opened. The result of a Decode goes through DecodeResultOf
// instead, where the same status means that the byte budget was exceeded.
HRESULT ResultOf(Status status)
{
    switch (status)
    {
    case Status::Ok: return S_OK;
    case Status::InvalidArgument: return E_INVALIDARG;
    case Status::OutOfMemory: return E_OUTOFMEMORY;
    case Status::UnknownFormat: return ZYNMM_E_FORMATNOSUPPORT;
    case Status::Unsupported: return ZYNMM_E_FORMATNOSUPPORT;
    case Status::Corrupt: return ZYNMM_E_INVALIDFILE;
    // A header claiming more pixels than any image may have is a damaged
    // or hostile file, not a memory shortage.
    case Status::TooLarge: return ZYNMM_E_INVALIDFILE;
    case Status::FileOpen: return ZYNMM_E_FILEOPEN;
    case Status::FileWrite: return ZYNMM_E_FILEWRITE;
    }
    return E_FAIL;
}

// What the codec layer may be asked for.  Opening a file reads headers
// only, so its pixel limit stays the codec's own (or the budget's, when that
// is larger): a file over the budget is still described, and refused with
// the budget's result when it is read (CheckBudget).  The working memory of
// one decode is the budget's bytes per image.
static const zyncodec::Limits &EngineLimits()
{
    // Built at the first call and kept from then on. The budget's numbers are copied in, so a
    // budget changed after the first file was opened has no effect on these limits. The pixel
    // limit can only be raised here, whereas the byte limit is replaced by the budget's.
    static const zyncodec::Limits limits = [] {
        zyncodec::Limits l;
        const ZYNDecodeBudget &budget = ZYNGetDecodeBudget();
        l.maxPixels = std::max(l.maxPixels, budget.maxImagePixels);
        l.maxBytes = budget.maxImageBytes;
        return l;
    }();
    return limits;
}

// A Decode refused for its working memory breaks the byte budget: the
// frame's size was checked against the budget before it was asked.
static HRESULT DecodeResultOf(Status status)
{
    return status == Status::TooLarge ? ZYNMM_E_OVERBUDGET_BYTES : ResultOf(status);
}

// Opens a file or a memory block and sets *result in either case, so result must not be null. The
// returned bitmap belongs to the caller; a null return means that *result holds the reason.
std::unique_ptr<Bitmap> Open(const char *path, const unsigned char *buffer, int length, HRESULT *result)
{
    // Stays InvalidArgument when neither source below is usable, which turns into E_INVALIDARG.
    Status status = Status::InvalidArgument;
    std::unique_ptr<Bitmap> bitmap;
    // A path that is not null decides for the file, even when a buffer is given too. An empty path
    // is therefore an error and does not fall back to the buffer: a caller with a memory block
    // must pass a null path.
    if (path && *path)
        bitmap = Bitmap::FromFile(path, &status, EngineLimits());
    else if (!path && buffer && length > 0)
        bitmap = Bitmap::FromMemory(buffer, static_cast<size_t>(length), &status, EngineLimits());
    *result = bitmap ? S_OK : ResultOf(status);
    return bitmap;
}

ZYNMMImageFormat FormatCode(RawFormat format)
{
    switch (format)
    {
    case RawFormat::BMP: return MMIF_BMP;
    case RawFormat::PNG: return MMIF_PNG;
    case RawFormat::GIF: return MMIF_GIF;
    case RawFormat::TIFF: return MMIF_TIFF;
    case RawFormat::JPEG: return MMIF_JPEG;
    case RawFormat::Other: break;
    }
    return MMIF_INVALID;
}

// The codec counts and selects frames along a dimension. GIF frames lie along time and the pages
// of other formats along Page, so CountPages and SelectPage both ask here and cannot disagree on
// what a page number refers to.
static FrameDimension PageDimension(const Bitmap &bitmap)
{
    return bitmap.GetRawFormat() == RawFormat::GIF ? FrameDimension::Time : FrameDimension::Page;
}

int CountPages(const Bitmap &bitmap)
{
    unsigned count = bitmap.GetFrameCount(PageDimension(bitmap));
    // The codec counts in unsigned, the engines in int. A count beyond int is capped at the
    // largest int, because a plain cast could give a negative page count and SelectPage would then
    // refuse each page.
    return count > static_cast<unsigned>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                           : static_cast<int>(count);
}

// Pages count from 0: a file with 3 pages takes 0, 1 and 2, and 3 gives E_INVALIDARG. The
// selection is state kept in the bitmap, so it has to come before the calls that read the active
// frame, such as ReadImage and DescribeFrame.
HRESULT SelectPage(Bitmap &bitmap, int page)
{
    if (page < 0 || page >= CountPages(bitmap))
        return E_INVALIDARG;
    return ResultOf(bitmap.SelectActiveFrame(PageDimension(bitmap), static_cast<unsigned>(page)));
}

// Looks at the three colour bytes and leaves the top byte, alpha, out of account: 0x00808080
// counts as grey just as 0xFF808080 does. ChooseFormat tests alpha separately.
static bool IsGrey(uint32_t argb)
{
    uint8_t r = uint8_t(argb >> 16), g = uint8_t(argb >> 8), b = uint8_t(argb);
    return r == g && g == b;
}

// Picks the smallest image format for a frame, testing from the narrowest case to the widest, so
// the order of the tests matters. It returns one of BILEVEL, L, LA, RGB and RGBA; LayoutOf and
// ReadImage rely on that set, and a new format returned here needs a layout there too.
ZYNPixelImageFormat ChooseFormat(const FrameInfo &frame)
{
    const std::vector<uint32_t> &palette = frame.palette;
    // BILEVEL needs two palette entries, one opaque black and the other opaque white, in either
    // order. The order may vary because ReadBilevel decodes to grey levels and not to palette
    // indices. A palette of black and 0xFF808080 fails the test and becomes L further down.
    if (frame.pixelFormat == PixelFormat::Indexed1 && palette.size() == 2)
    {
        bool blackAndWhite = true;
        for (uint32_t entry : palette)
            blackAndWhite = blackAndWhite && (entry == 0xFF000000u || entry == 0xFFFFFFFFu);
        if (blackAndWhite && palette[0] != palette[1])
            return BILEVEL;
    }
    // Grey samples without alpha need no look at the palette. Gray16 lands here too and is decoded
    // to 8 bits per pixel, since L maps to Gray8.
    if (frame.pixelFormat == PixelFormat::Gray16 || (frame.grayColorSpace && !frame.hasAlpha))
        return L;
    // For palette images the entries decide, not the pixels: a single entry that is not opaque is
    // enough for an alpha format, whether a pixel uses it or not. The palette {0xFF000000,
    // 0x00FFFFFF} is grey with alpha and gives LA; {0xFF000000, 0xFFFF0000} gives RGB.
    if (!palette.empty())
    {
        bool grey = true, alpha = false;
        for (uint32_t entry : palette)
        {
            grey = grey && IsGrey(entry);
            alpha = alpha || (entry >> 24) != 0xFF;
        }
        if (alpha)
            return grey ? LA : RGBA;
        return grey ? L : RGB;
    }
    // Two samples per pixel with alpha means one grey and one alpha sample; any other number is
    // treated as colour with alpha.
    if (frame.hasAlpha)
        return frame.samplesPerPixel == 2 ? LA : RGBA;
    return RGB;
}

// Gives the codec's name for the byte layout of an image format. BILEVEL has no layout here,
// because ReadImage branches off to ReadBilevel before it asks; of the formats ChooseFormat
// returns, just RGB reaches the default.
static Layout LayoutOf(ZYNPixelImageFormat format)
{
    switch (format)
    {
    case L: return Layout::Gray8;
    case LA: return Layout::GrayAlpha8;
    case RGBA: return Layout::RGBA32;
    default: return Layout::RGB24;
    }
}

// Codes one row of grey bytes and puts it into the image's run table, replacing the row that was
// there. On failure it returns false and leaves the old row and its length untouched, since the
// slot is changed only once the new block is complete.
bool StoreGreyRow(ZYNPixelImage &image, int row, const unsigned char *grey, unsigned int width)
{
    unsigned char *coded = nullptr;
    // A length of 0 is taken as failure; stored then stays null and the function returns false
    // after freeing the coder's block.
    const unsigned int n = CCITT::encode_from_grey(coded, grey, width);
    // The coder's block comes from operator new; the run table holds array-new rows.
    unsigned char *stored = n ? new (std::nothrow) unsigned char[n] : nullptr;
    if (stored)
        std::memcpy(stored, coded, n);
    ::operator delete(coded);
    if (!stored)
        return false;
    // The slot is a reference into the run table, so the assignment below changes the image
    // itself. The pointer and the length must be set together, since the length tells how many
    // bytes of the row are valid.
    unsigned char *&slot = image.GetPixelsRuns(row);
    delete[] slot;
    slot = stored;
    image.GetPixelsRunsLength(row) = static_cast<int>(n);
    return true;
}

// Turns dots per inch into millimetres per pixel, the image's unit: 300 dpi gives 25.4 / 300,
// about 0.0847 mm. An axis without a resolution is skipped, which avoids a division by zero and
// keeps the size the image was made with.
static void ApplyResolution(const FrameInfo &frame, ZYNPixelImage &image)
{
    if (frame.dpiX > 0.0)
        image.SetXPixelSize(static_cast<float>(25.4 / frame.dpiX));
    if (frame.dpiY > 0.0)
        image.SetYPixelSize(static_cast<float>(25.4 / frame.dpiY));
}

// Black and white frames: decoded as grey, each row coded straight into the
// image's run table (128 and above white).
static HRESULT ReadBilevel(Bitmap &bitmap, const FrameInfo &frame, ZYNPixelImage *&image)
{
    const int width = static_cast<int>(frame.width), height = static_cast<int>(frame.height);
    // Holds the whole frame at one byte per pixel until the rows are coded. The size is multiplied
    // in size_t, since the product of two 32-bit numbers could wrap.
    std::unique_ptr<unsigned char[]> grey(ZYNNewPixelBuffer(size_t(frame.width) * frame.height, PIXELS_UNFILLED));
    if (!grey)
        return E_OUTOFMEMORY;
    Status status = bitmap.Decode(Layout::Gray8, grey.get(), static_cast<ptrdiff_t>(frame.width));
    if (status != Status::Ok)
        return DecodeResultOf(status);
    ZYNPixelImage *made = new (std::nothrow) ZYNPixelImage(width, height, BILEVEL);
    if (!made)
        return E_OUTOFMEMORY;
    // The constructor returns no result, so a format other than BILEVEL is taken as a failed
    // allocation and ends in E_OUTOFMEMORY below.
    bool ok = made->GetFormat() == BILEVEL;
    for (int row = 0; ok && row < height; ++row)
    {
        // The decoder delivered the top row first, while image row 0 is the bottom one. With a
        // height of 100, image row 0 takes picture row 99 and row 99 takes picture row 0.
        const unsigned char *pictureRow = grey.get() + size_t(height - 1 - row) * frame.width;
        ok = StoreGreyRow(*made, row, pictureRow, frame.width);
    }
    if (!ok)
    {
        made->Release();
        return E_OUTOFMEMORY;
    }
    ApplyResolution(frame, *made);
    // The output is set as the last step, after each failing path has returned, so the caller
    // keeps the null that ReadImage stored.
    image = made;
    return S_OK;
}

// Decodes the active frame into a new image, which the caller receives with its reference. The
// steps run from cheap to costly: size check, choice of format, budget, buffer, decoding. On
// failure image stays null.
HRESULT ReadImage(Bitmap &bitmap, ZYNPixelImage *&image)
{
    image = nullptr;
    const FrameInfo &frame = bitmap.GetFrameInfo();
    // Image sizes are int while the header's are 32-bit unsigned. Without this test a width of
    // 0x80000000 would turn negative in the casts below, and a height of 0 would divide by zero
    // where the row length is worked out.
    if (frame.width == 0 || frame.height == 0 || frame.width > uint32_t(std::numeric_limits<int>::max()) ||
        frame.height > uint32_t(std::numeric_limits<int>::max()))
        return ZYNMM_E_INVALIDFILE;
    const ZYNPixelImageFormat format = ChooseFormat(frame);
    // The decoded picture must fit the budget before its buffer is made.
    const HRESULT budget = ZYNCheckPixelImageBudget(frame.width, frame.height, format);
    if (FAILED(budget))
        return budget;
    if (format == BILEVEL)
        return ReadBilevel(bitmap, frame, image);

    const int width = static_cast<int>(frame.width), height = static_cast<int>(frame.height);
    const unsigned int bytes = ZYNPixelBufferSize(width, height, format);
    // A size of 0 means there is no buffer to decode into for this width, height and format, and
    // the row arithmetic below needs a real size.
    if (bytes == 0)
        return ZYNMM_E_INVALIDFILE;
    // Every byte is written by the decoder, so the buffer is not cleared first.
    unsigned char *pixels = ZYNNewPixelBuffer(bytes, PIXELS_UNFILLED);
    if (!pixels)
        return E_OUTOFMEMORY;
    // The row length is derived from the buffer size, so it follows whatever ZYNPixelBufferSize
    // counts for a row. With 3 rows of 12 bytes, decoding starts at offset 24 and steps by -12 to
    // 12 and then 0.
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(bytes / static_cast<unsigned>(height));
    // Picture row 0 (the top) is the image's last row: the rows run upwards.
    Status status = bitmap.Decode(LayoutOf(format), pixels + (height - 1) * rowBytes, -rowBytes);
    if (status != Status::Ok)
    {
        delete[] pixels;
        return DecodeResultOf(status);
    }
    ZYNPixelImage *made = new (std::nothrow) ZYNPixelImage(width, height, format, pixels, DEALLOCATE_WITH_DELETE);
    // When the allocation yields null the constructor has not run, so the pixels still belong to
    // this function and have to be freed here.
    if (!made)
    {
        delete[] pixels;
        return E_OUTOFMEMORY;
    }
    if (made->GetPixelsToRead() != pixels)
    {
        made->Release();
        return E_OUTOFMEMORY;
    }
    ApplyResolution(frame, *made);
    image = made;
    return S_OK;
}

// Names a frame's compression in the library's codes. Interlacing has no field of its own in the
// result and is reported in place of the compression: an interlaced PNG gives MMIC_INTERLACED, a
// plain one MMIC_COMPRESSED. Interlaced frames of other formats keep their compression code.
static ZYNMMImageCompression CompressionCode(const Bitmap &bitmap, const FrameInfo &frame)
{
    using zyncodec::Compression;
    if (frame.interlaced && (bitmap.GetRawFormat() == RawFormat::PNG || bitmap.GetRawFormat() == RawFormat::GIF))
        return MMIC_INTERLACED;
    switch (frame.compression)
    {
    case Compression::None:
    case Compression::BitFields: return MMIC_UNCOMPRESSED;
    // Run-length coded BMP files are the format's compressed kind.
    case Compression::RLE4:
    case Compression::RLE8: return MMIC_COMPRESSED;
    case Compression::Deflate: return MMIC_COMPRESSED;
    case Compression::LZW: return MMIC_LZW;
    case Compression::PackBits: return MMIC_PACKBITS;
    case Compression::CCITTRLE: return MMIC_HUFFMAN;
    case Compression::CCITTG3: return MMIC_FAX_G3;
    case Compression::CCITTG4: return MMIC_FAX_G4;
    case Compression::JPEG: return MMIC_JPEG;
    case Compression::Other: break;
    }
    return MMIC_UNKNOWN;
}

static int32_t RoundedDpi(double dpi)
{
    // Written as a negated comparison so that NaN is caught as well, since each comparison with
    // NaN is false. The upper bound keeps the rounded value inside int32_t. 0 stands for unknown;
    // 299.9994 becomes 300.
    if (!(dpi > 0.0) || dpi > 1e9)
        return 0;
    return static_cast<int32_t>(std::lround(dpi));
}

// Describes the active frame from its header data, without decoding pixels, and so also works for
// a frame that ReadImage would refuse over the budget.
void DescribeFrame(const Bitmap &bitmap, ZYNMMImageProp &prop, ZYNMMImageSize &size, int &bitsPerPixel)
{
    const FrameInfo &frame = bitmap.GetFrameInfo();
    prop._format = FormatCode(bitmap.GetRawFormat());
    prop._comp = CompressionCode(bitmap, frame);
    // The codec counts hundredths of a second: a delay of 10 becomes 100 ms.
    prop._frameDelay = static_cast<float>(frame.delayCentiseconds) * 10.0f; // milliseconds
    // A size that does not fit is reported as 0, because the plain cast would give a negative
    // number.
    size._width = frame.width > uint32_t(std::numeric_limits<int32_t>::max()) ? 0 : int32_t(frame.width);
    size._height = frame.height > uint32_t(std::numeric_limits<int32_t>::max()) ? 0 : int32_t(frame.height);
    size._xResolution = RoundedDpi(frame.dpiX);
    size._yResolution = RoundedDpi(frame.dpiY);
    // Counts the bits in the file, not in the image read from it: 16 bits with 3 samples give 48,
    // although ReadImage decodes such a frame to 24.
    bitsPerPixel = frame.bitsPerSample * frame.samplesPerPixel;
}

// No profile is not an error: empty input gives S_OK with a null profile, so callers have to test
// the pointer as well as the result. Bytes that are there but make no profile give
// ZYNMM_E_INVALIDFILE.
HRESULT ProfileFromBytes(const std::vector<uint8_t> &icc, ZYNMMColorProfile *&profile)
{
    profile = nullptr;
    if (icc.empty())
        return S_OK;
    if (icc.size() > size_t(std::numeric_limits<unsigned int>::max()))
        return ZYNMM_E_INVALIDFILE;
    profile = ZYNMMColorProfileFactory::CreateColorProfileFromBuffer(icc.data(), static_cast<unsigned int>(icc.size()));
    return profile ? S_OK : ZYNMM_E_INVALIDFILE;
}

HRESULT MetadataFromBytes(const std::vector<uint8_t> &exif, ZYNMMImageMetadata &metadata)
{
    // Without an EXIF block metadata is left as the caller passed it, not cleared, and the result
    // is S_OK.
    if (exif.empty())
        return S_OK;
    if (exif.size() > size_t(std::numeric_limits<int>::max()))
        return ZYNMM_E_INVALIDFILE;
    return ZYNMMImageMetadataAccess::Interpret(metadata, exif.data(), static_cast<int>(exif.size()));
}

HRESULT ReadProfile(const Bitmap &bitmap, ZYNMMColorProfile *&profile)
{
    return ProfileFromBytes(bitmap.GetIccProfile(), profile);
}

HRESULT ReadMetadata(const Bitmap &bitmap, ZYNMMImageMetadata &metadata)
{
    return MetadataFromBytes(bitmap.GetExifBlock(), metadata);
}

// ---------------------------------------------------------------------------
// Writing.

bool Writes(ZYNMMImageFormat format)
{
    // These are the formats that MimeType has a name for. The engine's Write methods ask here
    // first and Encode then asks MimeType, so a new format has to be added to both.
    return format == MMIF_BMP || format == MMIF_PNG || format == MMIF_GIF || format == MMIF_TIFF ||
           format == MMIF_JPEG;
}

static const char *MimeType(ZYNMMImageFormat format)
{
    switch (format)
    {
    case MMIF_BMP: return "image/bmp";
    case MMIF_PNG: return "image/png";
    case MMIF_GIF: return "image/gif";
    case MMIF_TIFF: return "image/tiff";
    case MMIF_JPEG: return "image/jpeg";
    default: return nullptr;
    }
}

// The format an image is written from: the depth of the request when it
// names one of 1, 8, 24 or 32 bits, else the image's own nearest layout.
static ZYNPixelImageFormat SourceFormat(ZYNPixelImage &image, ZYNMMImageBPP depth)
{
    // An explicit depth wins over the image's own format, even where it loses data: a colour image
    // asked for at 8 bits is written as grey.
    switch (depth)
    {
    case MMIBPP_1: return BILEVEL;
    case MMIBPP_8: return L;
    case MMIBPP_24: return RGB;
    case MMIBPP_32: return RGBA;
    default: break;
    }
    switch (image.GetFormat())
    {
    // The formats kept as they are can be handed over by Prepare without a copy. The others are
    // widened or decompressed by a duplicate; LA goes to RGBA because Prepare has no two-channel
    // case.
    case L:
    case RGB:
    case RGBA:
    case BILEVEL:
    case BGR:
    case BGRA: return image.GetFormat();
    case LA:
    case RGBA_S3TC_DXT1:
    case RGBA_S3TC_DXT3:
    case RGBA_S3TC_DXT5:
    case RGBA_f: return RGBA;
    case L_f: return L;
    default: return RGB;
    }
}

// The image as the encoders take it, with the duplicate (if one was needed)
// and the unpacked bilevel rows kept alive while encoding.
struct Prepared
{
    // Holds a bare pointer to rows owned by the caller's image, by duplicate or by bits. It is
    // therefore valid just as long as this struct and that image both live, and Encode keeps the
    // struct on its stack until the codec is done.
    zyncodec::EncodeSource source;
    ZYNPixelImage *duplicate = nullptr;
    std::unique_ptr<unsigned char[]> bits;
    ~Prepared()
    {
        if (duplicate)
            duplicate->Release();
    }
};

// Fills prepared.source with the size, resolution, palette and row layout for the codec,
// converting the image first when its format differs from the one wanted. The caller's image is
// not changed, and its pixels are used in place when no conversion is needed.
static HRESULT Prepare(const ZYNPixelImage *image, ZYNMMImageBPP depth, Prepared &prepared)
{
    ZYNPixelImage &original = const_cast<ZYNPixelImage &>(*image);
    const ZYNPixelImageFormat want = SourceFormat(original, depth);
    const ZYNPixelImage *use = image;
    if (want != original.GetFormat())
    {
        // Stored in prepared before it is checked, so the destructor releases it on each return
        // below, including the one for a duplicate of the wrong format.
        prepared.duplicate = image->Duplicate(want);
        if (!prepared.duplicate || prepared.duplicate->GetFormat() != want)
            return E_OUTOFMEMORY;
        use = prepared.duplicate;
    }
    int width = 0, height = 0;
    use->GetSize(width, height);
    if (width < 1 || height < 1)
        return E_INVALIDARG;
    zyncodec::EncodeSource &s = prepared.source;
    s.width = static_cast<uint32_t>(width);
    s.height = static_cast<uint32_t>(height);
    const float px = use->GetXPixelSize(), py = use->GetYPixelSize();
    // Millimetres per pixel back to dots per inch, the reverse of ApplyResolution: 0.0847 mm gives
    // about 300. 0 stands for no known resolution and also avoids the division by zero.
    s.dpiX = px > 0.0f ? 25.4 / px : 0.0;
    s.dpiY = py > 0.0f ? 25.4 / py : 0.0;
    if (want == BILEVEL)
    {
        // Set bits are white, index 1 of a black-and-white palette.
        prepared.bits.reset(use->CreateUncompressedBitmap(1, BLACK_IS_ZERO));
        if (!prepared.bits)
            return E_OUTOFMEMORY;
        // Rows are rounded up to whole bytes and then to a multiple of 4. A width of 33 needs 5
        // bytes and occupies 8. This has to match the alignment asked of CreateUncompressedBitmap
        // above, or each row after the first would be read from the wrong place.
        const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(((size_t(width) + 7) / 8 + 3) / 4 * 4);
        s.pixelFormat = zyncodec::PixelFormat::Indexed1;
        s.palette = {0xFF000000u, 0xFFFFFFFFu};
        s.top = prepared.bits.get() + (height - 1) * rowBytes;
        s.stride = -rowBytes;
        return S_OK;
    }
    const unsigned char *pixels = use->GetPixelsToRead();
    if (!pixels)
        return E_INVALIDARG;
    int bytesPerPixel = 3;
    switch (want)
    {
    case L:
        bytesPerPixel = 1;
        s.pixelFormat = zyncodec::PixelFormat::Indexed8;
        // Grey is written as an 8-bit palette image whose entry k is the grey level k, so pixel
        // bytes serve as indices unchanged: byte 128 points to 0xFF808080.
        s.palette.resize(256);
        for (uint32_t k = 0; k < 256; ++k)
            s.palette[k] = 0xFF000000u | (k << 16) | (k << 8) | k;
        s.grayPalette = true;
        break;
    case RGB:
    case BGR:
        s.pixelFormat = zyncodec::PixelFormat::RGB24;
        s.rgbOrder = want == RGB;
        break;
    // Safe to take as four bytes per pixel because SourceFormat returns no other formats than the
    // cases above, BILEVEL, RGBA and BGRA. A new format there needs its own case here.
    default: // RGBA, BGRA
        bytesPerPixel = 4;
        s.pixelFormat = zyncodec::PixelFormat::ARGB32;
        s.rgbOrder = want == RGBA;
        break;
    }
    // These rows carry no padding, unlike the bilevel ones: 5 RGB pixels take 15 bytes. The
    // product is formed in ptrdiff_t so that a wide row does not overflow int.
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(width) * bytesPerPixel;
    // The file's first row is the picture's top row, the image's last.
    s.top = pixels + (height - 1) * rowBytes;
    s.stride = -rowBytes;
    return S_OK;
}

// Translates the write request into codec options and settles the depth that Prepare will convert
// to. It has to run before Prepare, since a fax compression changes the depth.
static HRESULT Options(const ZYNPixelImage *image, const ZYNMMImageWriteProp &prop, zyncodec::EncodeOptions &o,
                       ZYNMMImageBPP &depth)
{
    depth = prop._bpp;
    // Clamped to 0..100: -1 becomes 0 and 150 becomes 100.
    o.jpegQuality = prop._quality < 0 ? 0 : prop._quality > 100 ? 100 : prop._quality;
    // A compressed BMP is run-length coded where the depth allows.
    o.bmpRunLength = prop._format == MMIF_BMP && (prop._comp == MMIC_COMPRESSED || prop._comp == MMIC_RLE);
    // For formats other than TIFF the compression request is not checked, so one they have no use
    // for is ignored and not refused.
    if (prop._format != MMIF_TIFF)
        return S_OK;
    ZYNPixelImage &original = const_cast<ZYNPixelImage &>(*image);
    // True when the page will be written with 1 bit: either that depth was asked for, or none of
    // 8, 24 and 32 was and the image is BILEVEL already. This mirrors the choice SourceFormat
    // makes later.
    const bool bilevel = depth == MMIBPP_1 || (depth != MMIBPP_8 && depth != MMIBPP_24 && depth != MMIBPP_32 &&
                                              original.GetFormat() == BILEVEL);
    switch (prop._comp)
    {
    case MMIC_DEFAULT:
        // Black and white pages travel as Group 4, everything else as it is.
        o.tiffCompression = bilevel ? zyncodec::TiffCompression::CCITT4 : zyncodec::TiffCompression::None;
        break;
    case MMIC_UNCOMPRESSED: o.tiffCompression = zyncodec::TiffCompression::None; break;
    case MMIC_LZW: o.tiffCompression = zyncodec::TiffCompression::LZW; break;
    case MMIC_PACKBITS: o.tiffCompression = zyncodec::TiffCompression::PackBits; break;
    case MMIC_HUFFMAN:
    case MMIC_RLE: o.tiffCompression = zyncodec::TiffCompression::CCITTRLE; break;
    case MMIC_FAX_G3: o.tiffCompression = zyncodec::TiffCompression::CCITT3; break;
    case MMIC_FAX_G4: o.tiffCompression = zyncodec::TiffCompression::CCITT4; break;
    default: return ZYNMM_E_COMPNOTSUPPORT;
    }
    const bool ccitt = o.tiffCompression == zyncodec::TiffCompression::CCITTRLE ||
                       o.tiffCompression == zyncodec::TiffCompression::CCITT3 ||
                       o.tiffCompression == zyncodec::TiffCompression::CCITT4;
    if (ccitt)
    {
        // The fax codings take 1-bit pages. A colour image with MMIC_FAX_G4 and no stated depth is
        // reduced to black and white by the line below; with a stated depth of 24 bits the two
        // wishes contradict each other and the request is refused.
        if (!bilevel && depth != MMIBPP_DEFAULT && depth != MMIBPP_NONE)
            return ZYNMM_E_COMPNOTSUPPORT;
        depth = MMIBPP_1;
    }
    return S_OK;
}

HRESULT Encode(const ZYNPixelImage *image, const ZYNMMImageWriteProp &prop, std::vector<uint8_t> &out)
{
    out.clear();
    if (!image)
        return E_INVALIDARG;
    const char *mime = MimeType(prop._format);
    if (!mime)
        return ZYNMM_E_FORMATNOSUPPORT;
    zyncodec::EncodeOptions options;
    ZYNMMImageBPP depth = MMIBPP_DEFAULT;
    HRESULT hr = Options(image, prop, options, depth);
    if (FAILED(hr))
        return hr;
    Prepared prepared;
    hr = Prepare(image, depth, prepared);
    if (FAILED(hr))
        return hr;
    // A resolution in the request replaces the image's own on both axes. It must come after
    // Prepare, which fills in the values from the pixel size.
    if (prop._resolution > 0.0f)
        prepared.source.dpiX = prepared.source.dpiY = prop._resolution;
    return ResultOf(zyncodec::Encode(mime, prepared.source, options, out));
}

// The complete file is built in memory before the path is touched, so an image that cannot be
// encoded leaves an existing file as it was.
HRESULT EncodeToFile(const ZYNPixelImage *image, const ZYNMMImageWriteProp &prop, const ZYNUnicodeString &path)
{
    if (path.IsEmpty())
        return E_INVALIDARG;
    std::vector<uint8_t> bytes;
    HRESULT hr = Encode(image, prop, bytes);
    if (FAILED(hr))
        return hr;
    Status status = zyncodec::WriteFile(path.ConvertToChar(), bytes);
    return status == Status::Ok ? S_OK : status == Status::FileWrite ? ZYNMM_E_FILECREATE : ResultOf(status);
}

HRESULT EncodeToBlock(const ZYNPixelImage *image, const ZYNMMImageWriteProp &prop, unsigned char *&buffer,
                      int &length)
{
    buffer = nullptr;
    length = 0;
    std::vector<uint8_t> bytes;
    HRESULT hr = Encode(image, prop, bytes);
    if (FAILED(hr))
        return hr;
    // The length is handed out as int, so a larger result is refused rather than cut. An empty one
    // is a failure too, since callers take a block with no bytes for no result.
    if (bytes.empty() || bytes.size() > size_t(std::numeric_limits<int>::max()))
        return E_FAIL;
    // Array new, to be matched by delete[] in whoever receives the block. Buffer and length stay
    // null and 0 on each failing path.
    buffer = new (std::nothrow) unsigned char[bytes.size()];
    if (!buffer)
        return E_OUTOFMEMORY;
    std::memcpy(buffer, bytes.data(), bytes.size());
    length = static_cast<int>(bytes.size());
    return S_OK;
}

} // namespace zynengine
