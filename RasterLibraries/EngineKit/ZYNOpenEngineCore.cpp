// Reading and writing the common formats through the codec layer for the
// raster engines.  See ZYNOpenEngineCore.h.
#include "ZYNOpenEngineCore.h"

#include "CCITT.h"
#include "engine/ZYNFileDescription.h"
#include "engine/ZYNWritableLayout.h"
#include "engine/ZYNMMImageMetadataAccess.h"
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

// Carries pictures between the codec layer's Bitmap and ZYNPixelImage, in both directions. For
// reading, Open makes the Bitmap, SelectPage moves it to a frame, and ReadImage picks the layout
// that loses least, checks the budget and decodes with the rows turned upside down. For writing,
// Encode settles the options first, because they may change the depth, then has Prepare lay the
// pixels out for the encoder; EncodeToFile and EncodeToBlock only deliver the finished bytes.
// Nothing is kept between calls except the active frame in the caller's Bitmap. Codec statuses
// become HRESULTs here, and during a decode through DecodeResultOf.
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
    case Status::FileCreate: return ZYNMM_E_FILECREATE;
    }
    // Reached only by a value that no case names; the switch has no default.
    return E_FAIL;
}

// A Decode refused for its working memory breaks the byte budget: the
// frame's size was checked against the budget before it was asked.
static HRESULT DecodeResultOf(Status status)
{
    return status == Status::TooLarge ? ZYNMM_E_OVERBUDGET_BYTES : ResultOf(status);
}

// A path that is not null decides alone: an empty path is E_INVALIDARG even when a buffer comes
// with it. The buffer is used only with a null path and a length above zero. The caller owns the
// returned bitmap, and *result is set on every way out.
std::unique_ptr<Bitmap> Open(const char *path, const unsigned char *buffer, int length, HRESULT *result)
{
    // This starting value is the answer when neither source below can be used.
    Status status = Status::InvalidArgument;
    std::unique_ptr<Bitmap> bitmap;
    if (path && *path)
        bitmap = Bitmap::FromFile(path, &status, ZYNFileDescription::CodecLimits());
    else if (!path && buffer && length > 0)
        bitmap = Bitmap::FromMemory(buffer, static_cast<size_t>(length), &status, ZYNFileDescription::CodecLimits());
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
    case RawFormat::TGA: return MMIF_TGA;
    case RawFormat::PCX: return MMIF_PCX;
    case RawFormat::DCX: return MMIF_DCX;
    case RawFormat::CALS: return MMIF_CALS;
    case RawFormat::Other: break;
    }
    return MMIF_INVALID;
}

// CountPages and SelectPage must both ask here, so that an index checked against the count is used
// along the same dimension it was counted in.
static FrameDimension PageDimension(const Bitmap &bitmap)
{
    return bitmap.GetRawFormat() == RawFormat::GIF ? FrameDimension::Time : FrameDimension::Page;
}

int CountPages(const Bitmap &bitmap)
{
    unsigned count = bitmap.GetFrameCount(PageDimension(bitmap));
    // A count above the int range is cut to the largest int; converted plainly, 3000000000 would
    // come out negative and SelectPage would refuse every page.
    return count > static_cast<unsigned>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                           : static_cast<int>(count);
}

// Pages count from 0, so a file of three takes 0 to 2. The range is checked while page is still
// signed, since -1 would become 4294967295 in the cast. On success the bitmap itself has moved to
// the new frame.
HRESULT SelectPage(Bitmap &bitmap, int page)
{
    if (page < 0 || page >= CountPages(bitmap))
        return E_INVALIDARG;
    return ResultOf(bitmap.SelectActiveFrame(PageDimension(bitmap), static_cast<unsigned>(page)));
}

// The alpha byte plays no part: 0x80404040 is grey, 0xFF404041 is not.
static bool IsGrey(uint32_t argb)
{
    uint8_t r = uint8_t(argb >> 16), g = uint8_t(argb >> 8), b = uint8_t(argb);
    return r == g && g == b;
}

// Goes from the narrowest layout to the widest and returns the first that holds the frame. The
// order matters: the palette tests must come before the plain alpha test, because for a
// colour-mapped frame the entries decide both greyness and alpha.
ZYNPixelImageFormat ChooseFormat(const FrameInfo &frame)
{
    const std::vector<uint32_t> &palette = frame.palette;
    if (frame.pixelFormat == PixelFormat::Indexed1 && palette.size() == 2)
    {
        bool blackAndWhite = true;
        for (uint32_t entry : palette)
            blackAndWhite = blackAndWhite && (entry == 0xFF000000u || entry == 0xFFFFFFFFu);
        // The entries may stand in either order, but they must differ. A map of two whites passes
        // the loop, yet is no black and white pair; it goes on and ends as L.
        if (blackAndWhite && palette[0] != palette[1])
            return BILEVEL;
    }
    // Sixteen-bit grey becomes L as well, so LayoutOf asks the decoder for 8 bits a pixel and the
    // finer steps are given up.
    if (frame.pixelFormat == PixelFormat::Gray16 || (frame.grayColorSpace && !frame.hasAlpha))
        return L;
    if (!palette.empty())
    {
        // Opaque black and 0xFF808080 give L. Adding 0x00FFFFFF makes it LA, since one entry that
        // is not fully opaque is enough, and adding a red entry to those makes it RGBA.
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
    // Two samples with alpha are one grey and one alpha value.
    if (frame.hasAlpha)
        return frame.samplesPerPixel == 2 ? LA : RGBA;
    return RGB;
}

// BILEVEL does not arrive here, because ReadImage hands it to ReadBilevel first. Of the formats
// ChooseFormat returns, only RGB is left for the default.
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

// Codes one row of 8-bit grey into runs and puts it in the image's run table. The row number is
// the image's, counted from the bottom, so the caller does the flipping. On false the old row and
// its length are unchanged.
bool StoreGreyRow(ZYNPixelImage &image, int row, const unsigned char *grey, unsigned int width)
{
    unsigned char *coded = nullptr;
    // A length of 0 counts as failure: nothing is then allocated and the function returns false.
    const unsigned int n = CCITT::encode_from_grey(coded, grey, width);
    // The coder's block comes from operator new; the run table holds array-new rows.
    unsigned char *stored = n ? new (std::nothrow) unsigned char[n] : nullptr;
    if (stored)
        std::memcpy(stored, coded, n);
    ::operator delete(coded);
    if (!stored)
        return false;
    unsigned char *&slot = image.GetPixelsRuns(row);
    // The old row is freed only once its replacement exists. A null slot needs no test, as
    // delete[] accepts null.
    delete[] slot;
    slot = stored;
    // The length must change together with the slot, since it describes the bytes just stored
    // there.
    image.GetPixelsRunsLength(row) = static_cast<int>(n);
    return true;
}

// What the file says besides its pixels: resolution, profile, EXIF block.
static void DescribeImage(const Bitmap &bitmap, ZYNPixelImage &image)
{
    const FrameInfo &frame = bitmap.GetFrameInfo();
    ZYNFileDescription::SetResolution(image, frame.dpiX, frame.dpiY);
    ZYNFileDescription::AttachEmbedded(image, bitmap);
}

// Black and white frames: decoded as grey, each row coded straight into the
// image's run table (128 and above white).
static HRESULT ReadBilevel(Bitmap &bitmap, const FrameInfo &frame, ZYNPixelImage *&image)
{
    // ReadImage has already refused sides of 0 or above the int range, so these casts keep their
    // values.
    const int width = static_cast<int>(frame.width), height = static_cast<int>(frame.height);
    // The whole frame is unpacked at one byte a pixel before any row is coded: 1000 by 1000 pixels
    // take 1000000 bytes for a while. Width is widened before the product so that it is not worked
    // out in 32 bits.
    std::unique_ptr<unsigned char[]> grey(ZYNNewPixelBuffer(size_t(frame.width) * frame.height, PIXELS_UNFILLED));
    if (!grey)
        return E_OUTOFMEMORY;
    Status status = bitmap.Decode(Layout::Gray8, grey.get(), static_cast<ptrdiff_t>(frame.width));
    if (status != Status::Ok)
        return DecodeResultOf(status);
    ZYNPixelImage *made = new (std::nothrow) ZYNPixelImage(width, height, BILEVEL);
    if (!made)
        return E_OUTOFMEMORY;
    // A constructor cannot return an error, so an image that did not come out as BILEVEL is
    // treated as a failed allocation.
    bool ok = made->GetFormat() == BILEVEL;
    for (int row = 0; ok && row < height; ++row)
    {
        // The grey buffer runs from the top and the run table from the bottom. With height 4,
        // image row 0 takes picture row 3.
        const unsigned char *pictureRow = grey.get() + size_t(height - 1 - row) * frame.width;
        ok = StoreGreyRow(*made, row, pictureRow, frame.width);
    }
    if (!ok)
    {
        made->Release();
        return E_OUTOFMEMORY;
    }
    DescribeImage(bitmap, *made);
    image = made;
    return S_OK;
}

// On success the caller receives a new image; on every failure the pointer stays null, because it
// is cleared first and set only at the end.
HRESULT ReadImage(Bitmap &bitmap, ZYNPixelImage *&image)
{
    image = nullptr;
    const FrameInfo &frame = bitmap.GetFrameInfo();
    // These limits come first because everything below casts the sides to int and divides by the
    // height.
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
    if (bytes == 0)
        return ZYNMM_E_INVALIDFILE;
    // Every byte is written by the decoder, so the buffer is not cleared first.
    unsigned char *pixels = ZYNNewPixelBuffer(bytes, PIXELS_UNFILLED);
    if (!pixels)
        return E_OUTOFMEMORY;
    // The row length is taken from the buffer size, so any padding that ZYNPixelBufferSize adds is
    // followed without being worked out again. With 3 rows of 300 bytes, decoding starts at byte
    // 600 and steps by -300, to 300 and then 0.
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(bytes / static_cast<unsigned>(height));
    // Picture row 0 (the top) is the image's last row: the rows run upwards.
    Status status = bitmap.Decode(LayoutOf(format), pixels + (height - 1) * rowBytes, -rowBytes);
    if (status != Status::Ok)
    {
        // No image holds the buffer yet, so it has to be freed here.
        delete[] pixels;
        return DecodeResultOf(status);
    }
    ZYNPixelImage *made = new (std::nothrow) ZYNPixelImage(width, height, format, pixels, DEALLOCATE_WITH_DELETE);
    if (!made)
    {
        delete[] pixels;
        return E_OUTOFMEMORY;
    }
    // The constructor cannot report failure, so holding the buffer it was given is the sign that
    // it succeeded.
    if (made->GetPixelsToRead() != pixels)
    {
        made->Release();
        return E_OUTOFMEMORY;
    }
    DescribeImage(bitmap, *made);
    image = made;
    return S_OK;
}

// Interlacing is tested before the compression, so an interlaced GIF reports MMIC_INTERLACED and
// not MMIC_LZW. For formats other than PNG and GIF the flag is ignored.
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
    case Compression::TargaRLE: return MMIC_RLE;
    case Compression::PCXRLE: return MMIC_RLE;
    case Compression::Other: break;
    }
    return MMIC_UNKNOWN;
}

static int32_t RoundedDpi(double dpi)
{
    // Written as a negated comparison so that NaN also gives 0. The upper bound keeps the rounded
    // value inside int32_t. 71.98 gives 72, while 0.4 rounds down to 0.
    if (!(dpi > 0.0) || dpi > 1e9)
        return 0;
    return static_cast<int32_t>(std::lround(dpi));
}

// Reports the active frame from its header facts alone; no pixels are decoded.
void DescribeFrame(const Bitmap &bitmap, ZYNMMImageProp &prop, ZYNMMImageSize &size, int &bitsPerPixel)
{
    const FrameInfo &frame = bitmap.GetFrameInfo();
    prop._format = FormatCode(bitmap.GetRawFormat());
    prop._comp = CompressionCode(bitmap, frame);
    prop._frameDelay = static_cast<float>(frame.delayCentiseconds) * 10.0f; // milliseconds
    // A side beyond the int32_t range is reported as 0, not as a negative number.
    size._width = frame.width > uint32_t(std::numeric_limits<int32_t>::max()) ? 0 : int32_t(frame.width);
    size._height = frame.height > uint32_t(std::numeric_limits<int32_t>::max()) ? 0 : int32_t(frame.height);
    size._xResolution = RoundedDpi(frame.dpiX);
    size._yResolution = RoundedDpi(frame.dpiY);
    // When the frame gives no total, it is worked out: 8 bits in 3 samples make 24.
    bitsPerPixel = frame.bitsPerPixel ? frame.bitsPerPixel : frame.bitsPerSample * frame.samplesPerPixel;
}

// A file without a profile is a success with a null profile, so the caller must test the pointer
// as well as the result. Bytes that yield no profile are an invalid file.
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

// An empty block succeeds and leaves metadata as the caller passed it.
HRESULT MetadataFromBytes(const std::vector<uint8_t> &exif, ZYNMMImageMetadata &metadata)
{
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
    // Not the same set that FormatCode names: TGA, PCX, DCX and CALS are read but not written, and
    // IFF is written but not read. It must agree with MimeType, which is what Encode really goes
    // by.
    return format == MMIF_BMP || format == MMIF_PNG || format == MMIF_GIF || format == MMIF_TIFF ||
           format == MMIF_JPEG || format == MMIF_IFF;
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
    case MMIF_IFF: return "image/x-ilbm";
    default: return nullptr;
    }
}

// What the request's depth makes of the layout the format stores: 1 bit
// black and white, 8 bits grey or (for a colour picture in a format with
// colour maps) palette indices, 16 bits grey with alpha, 24 and 32 bits
// colour without and with alpha; any other depth keeps the layout.
static ZYNPixelImageFormat DepthLayout(ZYNPixelImageFormat stored, ZYNMMImageFormat format, ZYNMMImageBPP depth,
                                       bool &indexed)
{
    // True only for a colour picture at 8 bits. The layout returned is then still the full-colour
    // one, from which Prepare has the indices made.
    indexed = false;
    const bool grey = stored == L || stored == LA || stored == BILEVEL;
    switch (depth)
    {
    case MMIBPP_1: return BILEVEL;
    case MMIBPP_8:
        // JPEG has no colour maps, so 8 bits means grey there even for a colour picture.
        if (grey || format == MMIF_JPEG)
            return L;
        indexed = true;
        return ZYNWritableLayout::For(stored, format);
    case MMIBPP_16: return ZYNWritableLayout::For(LA, format);
    // The stored byte order is kept, because the encoder can be told of it through rgbOrder.
    case MMIBPP_24: return stored == BGR || stored == BGRA ? BGR : RGB;
    case MMIBPP_32: return ZYNWritableLayout::For(stored == BGR || stored == BGRA ? BGRA : RGBA, format);
    default: return stored;
    }
}

// The image as the encoders take it, with the copy (if one was needed), the
// unpacked bilevel rows and the palette indices kept alive while encoding.
struct Prepared
{
    // Its top pointer leads into one of the members below, depending on the layout, so none of
    // them may be reset or refilled until the encoder has returned.
    zyncodec::EncodeSource source;
    std::unique_ptr<ZYNWritableImage> writable;
    std::unique_ptr<unsigned char[]> bits;
    zyncodec::IndexedPicture indexed;
};

// Entry k is opaque grey k, so the image's grey bytes serve as palette indices unchanged: byte
// 0x80 finds 0xFF808080.
static void GreyPalette(zyncodec::EncodeSource &s)
{
    s.pixelFormat = zyncodec::PixelFormat::Indexed8;
    s.palette.resize(256);
    for (uint32_t k = 0; k < 256; ++k)
        s.palette[k] = 0xFF000000u | (k << 16) | (k << 8) | k;
    s.grayPalette = true;
}

static HRESULT Prepare(const ZYNPixelImage *image, ZYNMMImageFormat format, ZYNMMImageBPP depth, Prepared &prepared)
{
    // The cast serves only the GetFormat call below.
    ZYNPixelImage &original = const_cast<ZYNPixelImage &>(*image);
    bool indexed = false;
    // The image's own format is first brought to one the file format stores, and the requested
    // depth is applied to that result.
    const ZYNPixelImageFormat want =
        DepthLayout(ZYNWritableLayout::For(original.GetFormat(), format), format, depth, indexed);
    prepared.writable = std::make_unique<ZYNWritableImage>(image, want);
    const ZYNPixelImage *use = prepared.writable->Get();
    if (!use)
        return E_OUTOFMEMORY;
    int width = 0, height = 0;
    use->GetSize(width, height);
    if (width < 1 || height < 1)
        return E_INVALIDARG;
    zyncodec::EncodeSource &s = prepared.source;
    s.width = static_cast<uint32_t>(width);
    s.height = static_cast<uint32_t>(height);
    ZYNFileDescription::ResolutionOf(*use, false, s.dpiX, s.dpiY);
    // The copy made for the layout has no description: the original's is written.
    ZYNFileDescription::FillEmbedded(*image, s);
    if (want == BILEVEL)
    {
        // Set bits are white, index 1 of a black-and-white palette.
        prepared.bits.reset(use->CreateUncompressedBitmap(1, BLACK_IS_ZERO));
        if (!prepared.bits)
            return E_OUTOFMEMORY;
        // Rows of the unpacked bitmap are taken as padded to four bytes: 33 pixels need 5 bytes
        // and occupy 8. A wrong length here would skew every row after the first.
        const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(((size_t(width) + 7) / 8 + 3) / 4 * 4);
        s.pixelFormat = zyncodec::PixelFormat::Indexed1;
        s.palette = {0xFF000000u, 0xFFFFFFFFu};
        // The bitmap's last row is the top of the picture, so reading starts there and steps
        // backwards.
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
        GreyPalette(s);
        break;
    case LA:
        bytesPerPixel = 2;
        s.pixelFormat = zyncodec::PixelFormat::GrayAlpha16;
        break;
    case RGB:
    case BGR:
        s.pixelFormat = zyncodec::PixelFormat::RGB24;
        s.rgbOrder = want == RGB;
        break;
    case RGBA:
    case BGRA:
        bytesPerPixel = 4;
        s.pixelFormat = zyncodec::PixelFormat::ARGB32;
        s.rgbOrder = want == RGBA;
        break;
    default: return ZYNMM_E_FORMATNOSUPPORT;
    }
    // Unlike the bilevel rows, these are taken as packed without padding: 5 RGB pixels are 15
    // bytes.
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(width) * bytesPerPixel;
    // The file's first row is the picture's top row, the image's last.
    s.top = pixels + (height - 1) * rowBytes;
    s.stride = -rowBytes;
    if (!indexed)
        return S_OK;
    // Colour maps: the exact colours up to 256, else the quantiser's table;
    // formats whose maps carry alpha keep a transparent entry.
    zyncodec::QuantiseOptions options;
    options.transparency = format == MMIF_PNG || format == MMIF_GIF;
    const zyncodec::Status quantised = zyncodec::Quantise(s, options, prepared.indexed);
    if (quantised != zyncodec::Status::Ok)
        return ResultOf(quantised);
    // Quantise reads the source as the full-colour picture, so the source is switched to the
    // indices only afterwards. They hold one byte a pixel from the top row down, hence the
    // positive stride.
    s.pixelFormat = zyncodec::PixelFormat::Indexed8;
    s.palette = prepared.indexed.palette;
    s.grayPalette = false;
    s.rgbOrder = false;
    s.top = prepared.indexed.indices.data();
    s.stride = static_cast<ptrdiff_t>(width);
    return S_OK;
}

// Sets depth to the requested one, or to 1 bit where a TIFF compression demands it. Encode must
// therefore call this before Prepare.
static HRESULT Options(const ZYNPixelImage *image, const ZYNMMImageWriteProp &prop, zyncodec::EncodeOptions &o,
                       ZYNMMImageBPP &depth)
{
    depth = prop._bpp;
    // Out-of-range values are clamped, not refused: -5 gives 0 and 150 gives 100.
    o.jpegQuality = prop._quality < 0 ? 0 : prop._quality > 100 ? 100 : prop._quality;
    // A compressed BMP is run-length coded where the depth allows.
    o.bmpRunLength = prop._format == MMIF_BMP && (prop._comp == MMIC_COMPRESSED || prop._comp == MMIC_RLE);
    if (prop._format != MMIF_TIFF)
        return S_OK;
    ZYNPixelImage &original = const_cast<ZYNPixelImage &>(*image);
    // True when 1 bit is asked for, or when no listed depth is asked for and the image would be
    // stored black and white anyway. A black and white image requested at 8 bits is therefore not
    // bilevel.
    const bool bilevel =
        depth == MMIBPP_1 || (depth != MMIBPP_8 && depth != MMIBPP_16 && depth != MMIBPP_24 && depth != MMIBPP_32 &&
                              ZYNWritableLayout::For(original.GetFormat(), MMIF_TIFF) == BILEVEL);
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
    // A compression that TIFF is not written with here is refused, not replaced by another.
    default: return ZYNMM_E_COMPNOTSUPPORT;
    }
    const bool ccitt = o.tiffCompression == zyncodec::TiffCompression::CCITTRLE ||
                       o.tiffCompression == zyncodec::TiffCompression::CCITT3 ||
                       o.tiffCompression == zyncodec::TiffCompression::CCITT4;
    if (ccitt)
    {
        // The CCITT codings hold one bit a pixel. A colour picture with no depth named is turned
        // to black and white for them, but an explicit 24 bits contradicts the coding and is
        // refused.
        if (!bilevel && depth != MMIBPP_DEFAULT && depth != MMIBPP_NONE)
            return ZYNMM_E_COMPNOTSUPPORT;
        // DepthLayout turns this into BILEVEL, so that Prepare supplies the one-bit rows the
        // coding needs.
        depth = MMIBPP_1;
    }
    return S_OK;
}

// The output is cleared before any check, so a request refused before encoding leaves it empty,
// not holding an earlier result.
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
    hr = Prepare(image, prop._format, depth, prepared);
    if (FAILED(hr))
        return hr;
    // A request that names the image's own resolution (the writers pass it
    // rounded) keeps the image's exact values in both directions.
    if (prop._resolution > 0.0f &&
        prop._resolution != float(ZYNFileDescription::RoundedDotsPerInch(image->GetXPixelSize())))
        prepared.source.dpiX = prepared.source.dpiY = prop._resolution;
    return ResultOf(zyncodec::Encode(mime, prepared.source, options, out));
}

HRESULT EncodeToFile(const ZYNPixelImage *image, const ZYNMMImageWriteProp &prop, const ZYNUnicodeString &path)
{
    if (path.IsEmpty())
        return E_INVALIDARG;
    // The whole file is built in memory before the path is touched, so a picture that cannot be
    // encoded does not disturb an existing file.
    std::vector<uint8_t> bytes;
    HRESULT hr = Encode(image, prop, bytes);
    if (FAILED(hr))
        return hr;
    // All or nothing: a file that could not be made is FileCreate, one that
    // could not be written in full FileWrite; the old file stays either way.
    return ResultOf(zyncodec::WriteFile(path.ConvertToChar(), bytes));
}

HRESULT EncodeToBlock(const ZYNPixelImage *image, const ZYNMMImageWriteProp &prop, unsigned char *&buffer,
                      int &length)
{
    buffer = nullptr;
    length = 0;
    std::vector<uint8_t> bytes;
    const HRESULT hr = Encode(image, prop, bytes);
    return FAILED(hr) ? hr : HandOutBlock(bytes, buffer, length);
}

// Copies the bytes into a block the caller owns and must free with delete[]. The length is an int,
// so a larger result is refused, as is an empty one; on failure the buffer is null and the length
// 0.
HRESULT HandOutBlock(const std::vector<uint8_t> &bytes, unsigned char *&buffer, int &length)
{
    buffer = nullptr;
    length = 0;
    if (bytes.empty() || bytes.size() > size_t(std::numeric_limits<int>::max()))
        return E_FAIL;
    buffer = new (std::nothrow) unsigned char[bytes.size()];
    if (!buffer)
        return E_OUTOFMEMORY;
    std::memcpy(buffer, bytes.data(), bytes.size());
    length = static_cast<int>(bytes.size());
    return S_OK;
}

} // namespace zynengine
