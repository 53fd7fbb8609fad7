// The TIFF reader of the codec layer, on libtiff opened over the borrowed
// span.  Pages are directories.  Grey, palette and RGB(A) pictures of 1 to
// 16 bits are read strip by strip (or by rows of tiles) and converted row by
// row; everything else libtiff can turn into RGBA (YCbCr, CMYK, LogLuv, RGB
// below 8 bits) goes through its RGBA image reader.  Every page is handed out
// as it is meant to be shown: the orientation tag (1 to 8) is applied, 5 to
// 8 with the picture's width and height (and resolutions) swapped.  A strip
// or tile that libtiff cannot read makes the decode Corrupt: damaged pages
// are not guessed at.
#include "ZYNCodecTIFFIO.h"

#include <new>
#include <utility>

namespace zyncodec
{
namespace
{

using tiffio::Diagnostics;
using tiffio::TiffPtr;

// A file with more directories than this is refused (TooLarge) rather than
// counted short: it bounds the work a crafted chain of empty directories
// can cause, far above any real document.  Chains that loop back are cut
// by libtiff where they close.
constexpr unsigned kMaxPages = 1u << 20;

enum class ReadPath
{
    Indexed,  // one sample of 1, 2, 4 or 8 bits: grey or palette, through the palette
    Gray16,   // one 16-bit grey sample
    Samples,  // 8 or 16 bits: grey + alpha, RGB, RGB + alpha (contiguous or planar)
    RgbaImage // libtiff's RGBA image reader
};

struct Frame
{
    FrameInfo info;
    ReadPath path = ReadPath::RgbaImage;
    uint16_t bps = 8;
    uint16_t spp = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG;
    bool minIsWhite = false;
    int colourSamples = 0;   // Samples: 1 (grey) or 3 (RGB)
    int alphaSample = -1;    // Samples: index of the alpha sample, -1 none
    bool associated = false; // alpha premultiplied in the file
    // How the stored rows reach the picture: each stored row mirrored, the
    // stored rows in reverse order, then (orientations 5 to 8) the stored
    // rows become the picture's columns.
    bool flipH = false, flipV = false, transpose = false;
    uint16_t orientation = ORIENTATION_TOPLEFT; // 1 to 8; anything else is read as 1
    bool tiled = false;
    uint32_t rowsPerStrip = 0;
    uint32_t tileWidth = 0, tileHeight = 0;
};

Compression CompressionOf(uint16_t c)
{
    switch (c)
    {
    case COMPRESSION_NONE: return Compression::None;
    case COMPRESSION_CCITTRLE: return Compression::CCITTRLE;
    case COMPRESSION_CCITTFAX3: return Compression::CCITTG3;
    case COMPRESSION_CCITTFAX4: return Compression::CCITTG4;
    case COMPRESSION_LZW: return Compression::LZW;
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG: return Compression::JPEG;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return Compression::Deflate;
    case COMPRESSION_PACKBITS: return Compression::PackBits;
    default: return Compression::Other;
    }
}

double ResolutionDpi(TIFF *tif, ttag_t tag, uint16_t unit)
{
    float value = 0.0f;
    if (!TIFFGetField(tif, tag, &value) || !(value > 0.0f) || !(value < 1e9f))
        return 0.0;
    if (unit == RESUNIT_INCH)
        return value;
    if (unit == RESUNIT_CENTIMETER)
        return value * 2.54;
    return 0.0;
}

// Grey levels of a depth, dark to light (min-is-black) or light to dark.
std::vector<uint32_t> GreyPalette(int bits, bool minIsWhite)
{
    const uint32_t range = (1u << bits) - 1;
    std::vector<uint32_t> p(range + 1);
    for (uint32_t k = 0; k <= range; ++k)
    {
        const uint32_t v = ((minIsWhite ? range - k : k) * 255u) / range;
        p[k] = 0xFF000000u | (v * 0x010101u);
    }
    return p;
}

// Colour maps are 16 bits an entry; a map whose entries all fit in 8 bits
// was written by an old 8-bit writer and is taken as it stands, as libtiff's
// own RGBA reader does.
bool ReadColourMap(TIFF *tif, int bits, std::vector<uint32_t> &palette)
{
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
        return false;
    const size_t n = size_t(1) << bits;
    bool sixteen = false;
    for (size_t k = 0; k < n; ++k)
        if (r[k] >= 256 || g[k] >= 256 || b[k] >= 256)
            sixteen = true;
    const int shift = sixteen ? 8 : 0;
    palette.resize(n);
    for (size_t k = 0; k < n; ++k)
        palette[k] = 0xFF000000u | (uint32_t(r[k] >> shift) << 16) | (uint32_t(g[k] >> shift) << 8) |
                     uint32_t(b[k] >> shift);
    return true;
}

PixelFormat IndexedFormat(int bits)
{
    return bits == 1 ? PixelFormat::Indexed1 : bits <= 4 ? PixelFormat::Indexed4 : PixelFormat::Indexed8;
}

// The picture of a stored page: orientations 2 to 4 are flips; 5 to 8 turn
// the stored rows into the picture's columns (5: the first stored row is the
// left column, read from the top; 6: the right column; 7: the right column,
// read from the bottom; 8: the left column, read from the bottom), done here
// as a flip of the stored rows followed by a transposition.
void SetOrientation(uint16_t orientation, Frame &f)
{
    f.orientation = orientation >= ORIENTATION_TOPLEFT && orientation <= ORIENTATION_LEFTBOT
                        ? orientation
                        : uint16_t(ORIENTATION_TOPLEFT);
    switch (f.orientation)
    {
    case ORIENTATION_TOPRIGHT: f.flipH = true; break;
    case ORIENTATION_BOTRIGHT: f.flipH = f.flipV = true; break;
    case ORIENTATION_BOTLEFT: f.flipV = true; break;
    case ORIENTATION_LEFTTOP: f.transpose = true; break;
    case ORIENTATION_RIGHTTOP: f.flipV = f.transpose = true; break;
    case ORIENTATION_RIGHTBOT: f.flipH = f.flipV = f.transpose = true; break;
    case ORIENTATION_LEFTBOT: f.flipH = f.transpose = true; break;
    default: break;
    }
}

// What the caller is told of a frame: the picture's size and resolution,
// which are the stored ones swapped when the page is transposed.
FrameInfo ShownInfo(const Frame &f)
{
    FrameInfo shown = f.info;
    if (f.transpose)
    {
        std::swap(shown.width, shown.height);
        std::swap(shown.dpiX, shown.dpiY);
    }
    return shown;
}

// Reads the active directory into a frame description without decoding.
Status ParseFrame(TIFF *tif, const Limits &limits, Frame &f)
{
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
        return Status::Corrupt;
    Status s = CheckFrameSize(w, h, limits);
    if (s != Status::Ok)
        return s;
    uint16_t compression = COMPRESSION_NONE, sampleFormat = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &f.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric))
        f.photometric = f.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (f.spp == 0 || f.bps == 0)
        return Status::Corrupt;
    // The decoded samples of one picture must fit the limits as well.
    size_t sampleBytes = 0;
    if (!CheckedMulAdd(size_t(w) * h, f.spp, 0, &sampleBytes) ||
        !CheckedMulAdd(sampleBytes, (f.bps + 7) / 8, 0, &sampleBytes) ||
        sampleBytes / 8 > limits.maxPixels)
        return Status::TooLarge;

    f.tiled = TIFFIsTiled(tif) != 0;
    if (f.tiled)
    {
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &f.tileWidth) ||
            !TIFFGetField(tif, TIFFTAG_TILELENGTH, &f.tileHeight) || f.tileWidth == 0 || f.tileHeight == 0)
            return Status::Corrupt;
        // A tile is decoded whole: it must fit the limits as a picture would.
        if (CheckFrameSize(f.tileWidth, f.tileHeight, limits) != Status::Ok)
            return Status::TooLarge;
    }
    else
    {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &f.rowsPerStrip);
        if (f.rowsPerStrip == 0 || f.rowsPerStrip > h)
            f.rowsPerStrip = h;
    }
    SetOrientation(orientation, f);

    FrameInfo &info = f.info;
    info = FrameInfo();
    info.width = w;
    info.height = h;
    info.compression = CompressionOf(compression);
    info.bitsPerSample = f.bps;
    info.samplesPerPixel = f.spp;
    info.dpiX = ResolutionDpi(tif, TIFFTAG_XRESOLUTION, unit);
    info.dpiY = ResolutionDpi(tif, TIFFTAG_YRESOLUTION, unit);

    uint16_t extraCount = 0;
    uint16_t *extra = nullptr;
    const bool hasExtraTag = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) != 0;
    const bool grey = f.photometric == PHOTOMETRIC_MINISBLACK || f.photometric == PHOTOMETRIC_MINISWHITE;
    f.minIsWhite = f.photometric == PHOTOMETRIC_MINISWHITE;
    const bool uintSamples = sampleFormat == SAMPLEFORMAT_UINT;
    const bool plainBits = f.bps == 1 || f.bps == 2 || f.bps == 4 || f.bps == 8;

    if (uintSamples && f.spp == 1 && grey && plainBits)
    {
        f.path = ReadPath::Indexed;
        info.pixelFormat = IndexedFormat(f.bps);
        info.grayColorSpace = true;
        info.palette = GreyPalette(f.bps, f.minIsWhite);
        return Status::Ok;
    }
    if (uintSamples && f.spp == 1 && f.photometric == PHOTOMETRIC_PALETTE && plainBits)
    {
        f.path = ReadPath::Indexed;
        info.pixelFormat = IndexedFormat(f.bps);
        if (!ReadColourMap(tif, f.bps, info.palette))
            return Status::Corrupt;
        return Status::Ok;
    }
    if (uintSamples && f.spp == 1 && grey && f.bps == 16)
    {
        f.path = ReadPath::Gray16;
        info.pixelFormat = PixelFormat::Gray16;
        info.grayColorSpace = true;
        return Status::Ok;
    }
    const int colours = grey ? 1 : f.photometric == PHOTOMETRIC_RGB ? 3 : 0;
    if (uintSamples && colours && (f.bps == 8 || f.bps == 16) && f.spp >= colours)
    {
        int alpha = -1;
        bool associated = false;
        if (hasExtraTag && extraCount > 0 && extra && f.spp > colours)
        {
            if (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)
            {
                alpha = colours;
                associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
            }
        }
        else if (!hasExtraTag && colours == 3 && f.spp == 4)
        {
            // A fourth sample without its description is premultiplied alpha by
            // long practice (libtiff's RGBA reader takes it so too).
            alpha = 3;
            associated = true;
        }
        if (colours == 3 || alpha >= 0)
        {
            f.path = ReadPath::Samples;
            f.colourSamples = colours;
            f.alphaSample = alpha;
            f.associated = associated;
            info.hasAlpha = alpha >= 0;
            if (f.bps == 8)
                info.pixelFormat = info.hasAlpha ? PixelFormat::ARGB32 : PixelFormat::RGB24;
            else
                info.pixelFormat = info.hasAlpha ? PixelFormat::ARGB64 : PixelFormat::RGB48;
            return Status::Ok;
        }
    }

    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message))
        return Status::Unsupported;
    f.path = ReadPath::RgbaImage;
    const bool cmyk = f.photometric == PHOTOMETRIC_SEPARATED;
    info.hasAlpha = hasExtraTag && extraCount > 0 && extra &&
                    (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
    info.pixelFormat = info.hasAlpha ? PixelFormat::ARGB32 : cmyk ? PixelFormat::RGB32 : PixelFormat::RGB24;
    f.associated = true; // the RGBA reader premultiplies
    return Status::Ok;
}

inline uint8_t Unpremultiply(unsigned c, unsigned a)
{
    if (a == 0)
        return 0;
    const unsigned v = (c * 255u + a / 2u) / a;
    return static_cast<uint8_t>(v > 255u ? 255u : v);
}

// Mirrors one row of a hand-out layout in place.
void MirrorRow(uint8_t *d, uint32_t width, int bytes)
{
    for (uint32_t a = 0, b = width ? width - 1 : 0; a < b; ++a, --b)
        for (int k = 0; k < bytes; ++k)
            std::swap(d[size_t(a) * bytes + k], d[size_t(b) * bytes + k]);
}

class TiffBitmap final : public Bitmap
{
public:
    TiffBitmap(const Input &in, const Limits &limits) : _limits(limits)
    {
        _source.data = in.data;
        _source.size = in.size;
    }

    Status Open();

    RawFormat GetRawFormat() const override { return RawFormat::TIFF; }
    unsigned GetFrameCount(FrameDimension d) const override { return d == FrameDimension::Page ? _pages : 1; }
    Status SelectActiveFrame(FrameDimension d, unsigned index) override;
    const FrameInfo &GetFrameInfo() const override { return _shown; }
    Status Decode(Layout layout, uint8_t *top, ptrdiff_t stride) override;
    std::vector<uint8_t> GetIccProfile() const override { return _icc; }
    std::vector<uint8_t> GetExifBlock() const override;

private:
    Status LoadActive();
    Status ReadPlaneRows(uint16_t plane, uint32_t y0, uint32_t rows, uint8_t *band, size_t rowBytes);
    Status ReadBand(uint32_t y0, uint32_t rows, uint8_t *band, size_t rowBytes, uint8_t *planeScratch,
                    size_t planeRowBytes);
    void ConvertBandRow(const uint8_t *src, uint8_t *tmp, Layout layout, uint8_t *d) const;
    Status DecodeDirect(Layout layout, uint8_t *top, ptrdiff_t stride);
    Status DecodeRgba(Layout layout, uint8_t *top, ptrdiff_t stride);
    Status DecodeStored(Layout layout, uint8_t *top, ptrdiff_t stride);
    Status DecodeTransposed(Layout layout, uint8_t *top, ptrdiff_t stride);
    uint8_t *RowOf(uint8_t *top, ptrdiff_t stride, uint32_t y) const
    {
        const uint32_t row = _frame.flipV ? _frame.info.height - 1 - y : y;
        return top + ptrdiff_t(row) * stride;
    }

    Limits _limits;
    tiffio::ReadSource _source;
    Diagnostics _diagnostics;
    TiffPtr _tif;
    unsigned _pages = 0;
    unsigned _active = 0;
    Frame _frame;   // as stored
    FrameInfo _shown; // as the picture is shown
    std::vector<uint8_t> _icc;
    bool _firstHasExif = false;
    bool _lost = false; // libtiff could not return to the active page
    std::unique_ptr<uint8_t[]> _tile;
    size_t _tileBytes = 0;
};

Status TiffBitmap::Open()
{
    // One strip or tile never needs more than the working bytes of the limits.
    const uint64_t cap = std::max<uint64_t>(uint64_t(64) << 20, _limits.maxBytes);
    tiffio::Options options(&_diagnostics, cap);
    if (!options.Get())
        return Status::OutOfMemory;
    _tif.reset(TIFFClientOpenExt("memory", "r", &_source, tiffio::SourceRead,
                                 tiffio::SourceWrite, tiffio::SourceSeek, tiffio::SourceClose, tiffio::SourceSize,
                                 tiffio::SourceMap, tiffio::SourceUnmap, options.Get()));
    if (!_tif)
        return Status::Corrupt;
    TIFF *tif = _tif.get();
    const tdir_t count = TIFFNumberOfDirectories(tif);
    if (count > kMaxPages)
        return Status::TooLarge;
    _pages = count == 0 ? 1u : unsigned(count);
    uint64_t exifOffset = 0;
    const bool classic = std::memcmp(_source.data + 2, "*\0", 2) == 0 || std::memcmp(_source.data + 2, "\0*", 2) == 0;
    _firstHasExif = classic && TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset) != 0;
    return LoadActive();
}

Status TiffBitmap::LoadActive()
{
    // Parsed aside and kept only when whole, so that a bad page leaves the
    // description of the page that was active before.
    Frame frame;
    Status s = ParseFrame(_tif.get(), _limits, frame);
    if (s != Status::Ok)
        return s;
    std::vector<uint8_t> profile;
    uint32_t iccSize = 0;
    void *icc = nullptr;
    if (TIFFGetField(_tif.get(), TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc && iccSize > 0)
    {
        const auto *p = static_cast<const uint8_t *>(icc);
        profile.assign(p, p + iccSize);
    }
    _shown = ShownInfo(frame);
    _frame = std::move(frame);
    _icc = std::move(profile);
    return Status::Ok;
}

Status TiffBitmap::SelectActiveFrame(FrameDimension d, unsigned index)
{
    if (index >= GetFrameCount(d))
        return Status::InvalidArgument;
    if (d == FrameDimension::Time || (index == _active && !_lost))
        return Status::Ok;
    Status s = TIFFSetDirectory(_tif.get(), tdir_t(index)) ? LoadActive() : Status::Corrupt;
    if (s == Status::Ok)
    {
        _active = index;
        _lost = false;
        return s;
    }
    // libtiff now holds the half-read page: go back to the one described.
    _lost = !TIFFSetDirectory(_tif.get(), tdir_t(_active));
    return s;
}

std::vector<uint8_t> TiffBitmap::GetExifBlock() const
{
    // IFD0's descriptive tags and the Exif IFD, gathered into a block of
    // their own: the file itself may be far larger than its tags.
    if (!_firstHasExif)
        return {};
    return ExifBlockOfTiff(_source.data, size_t(_source.size));
}

// Rows y0 .. y0 + rows - 1 of one sample plane (plane 0 of a contiguous
// file) into band rows of rowBytes, from strips or from rows of tiles.
Status TiffBitmap::ReadPlaneRows(uint16_t plane, uint32_t y0, uint32_t rows, uint8_t *band, size_t rowBytes)
{
    TIFF *tif = _tif.get();
    if (!_frame.tiled)
    {
        const uint32_t strip = TIFFComputeStrip(tif, y0, plane);
        const tmsize_t want = tmsize_t(rows * rowBytes);
        const tmsize_t got = TIFFReadEncodedStrip(tif, strip, band, want);
        return got == want ? Status::Ok : Status::Corrupt;
    }
    const uint32_t tw = _frame.tileWidth, w = _frame.info.width;
    const tmsize_t tileBytes = TIFFTileSize(tif);
    const tmsize_t tileRow = TIFFTileRowSize(tif);
    if (tileBytes <= 0 || tileRow <= 0 || size_t(tileRow) * _frame.tileHeight > size_t(tileBytes))
        return Status::Corrupt;
    // One tile buffer serves the whole decode.
    if (uint64_t(tileBytes) > _limits.maxBytes)
        return Status::TooLarge;
    if (_tileBytes != size_t(tileBytes))
    {
        _tile.reset(new (std::nothrow) uint8_t[size_t(tileBytes)]);
        _tileBytes = _tile ? size_t(tileBytes) : 0;
        if (!_tile)
            return Status::OutOfMemory;
    }
    uint8_t *tile = _tile.get();
    const size_t bitsPerPixel = size_t(_frame.bps) * (_frame.planar == PLANARCONFIG_SEPARATE ? 1 : _frame.spp);
    for (uint32_t x = 0; x < w; x += tw)
    {
        if (TIFFReadTile(tif, tile, x, y0, 0, plane) != tileBytes)
            return Status::Corrupt;
        // Tile widths are multiples of 16, so every tile starts on a byte.
        const size_t offset = size_t(x) * bitsPerPixel / 8;
        const size_t bytes = std::min(size_t(tileRow), rowBytes - offset);
        for (uint32_t r = 0; r < rows; ++r)
            std::memcpy(band + r * rowBytes + offset, tile + r * size_t(tileRow), bytes);
    }
    return Status::Ok;
}

// A band of picture rows as contiguous samples: planar files are read plane
// by plane and interleaved.
Status TiffBitmap::ReadBand(uint32_t y0, uint32_t rows, uint8_t *band, size_t rowBytes, uint8_t *planeScratch,
                            size_t planeRowBytes)
{
    if (_frame.planar != PLANARCONFIG_SEPARATE || _frame.spp == 1)
        return ReadPlaneRows(0, y0, rows, band, rowBytes);
    const uint32_t w = _frame.info.width;
    const size_t bytesPerSample = _frame.bps / 8; // planar reads are 8 or 16 bits
    for (uint16_t p = 0; p < _frame.spp; ++p)
    {
        Status s = ReadPlaneRows(p, y0, rows, planeScratch, planeRowBytes);
        if (s != Status::Ok)
            return s;
        for (uint32_t r = 0; r < rows; ++r)
        {
            const uint8_t *src = planeScratch + r * planeRowBytes;
            uint8_t *dst = band + r * rowBytes + p * bytesPerSample;
            const size_t step = _frame.spp * bytesPerSample;
            for (uint32_t x = 0; x < w; ++x, src += bytesPerSample, dst += step)
                std::memcpy(dst, src, bytesPerSample);
        }
    }
    return Status::Ok;
}

// One band row (contiguous samples as stored) into one row of the layout.
void TiffBitmap::ConvertBandRow(const uint8_t *src, uint8_t *tmp, Layout layout, uint8_t *d) const
{
    const Frame &f = _frame;
    const uint32_t w = f.info.width;
    switch (f.path)
    {
    case ReadPath::Indexed:
        if (f.bps == 8)
        {
            if (!f.minIsWhite && f.photometric != PHOTOMETRIC_PALETTE)
                ConvertRow(RowKind::Gray8, src, w, nullptr, 0, layout, d);
            else
                ConvertRow(RowKind::Indexed8, src, w, f.info.palette.data(), f.info.palette.size(), layout, d);
            return;
        }
        {
            const unsigned bits = f.bps, perByte = 8 / bits, mask = (1u << bits) - 1;
            for (uint32_t x = 0; x < w; ++x)
            {
                const unsigned shift = 8 - bits * (x % perByte + 1);
                tmp[x] = uint8_t((src[x / perByte] >> shift) & mask);
            }
        }
        ConvertRow(RowKind::Indexed8, tmp, w, f.info.palette.data(), f.info.palette.size(), layout, d);
        return;
    case ReadPath::Gray16:
        if (f.minIsWhite)
        {
            for (uint32_t x = 0; x < w; ++x)
            {
                uint16_t v;
                std::memcpy(&v, src + 2 * size_t(x), 2);
                v = uint16_t(65535u - v);
                std::memcpy(tmp + 2 * size_t(x), &v, 2);
            }
            src = tmp;
        }
        ConvertRow(RowKind::Gray16, src, w, nullptr, 0, layout, d);
        return;
    case ReadPath::Samples:
    {
        const bool alpha = f.alphaSample >= 0;
        const int outChannels = f.colourSamples + (alpha ? 1 : 0);
        const RowKind kind = f.colourSamples == 1 ? RowKind::GrayAlpha8 : alpha ? RowKind::RGBA32 : RowKind::RGB24;
        const bool asStored = f.bps == 8 && f.spp == outChannels && !f.associated && !f.minIsWhite;
        if (!asStored)
        {
            const int spp = f.spp;
            uint8_t *o = tmp;
            for (uint32_t x = 0; x < w; ++x, o += outChannels)
            {
                for (int c = 0; c < outChannels; ++c)
                {
                    const size_t i = size_t(x) * spp + size_t(c);
                    unsigned v;
                    if (f.bps == 8)
                        v = src[i];
                    else
                    {
                        uint16_t s16;
                        std::memcpy(&s16, src + 2 * i, 2);
                        v = Sample16To8(s16);
                    }
                    if (f.minIsWhite && c == 0)
                        v = 255u - v;
                    o[c] = uint8_t(v);
                }
                if (alpha && f.associated)
                    for (int c = 0; c < f.colourSamples; ++c)
                        o[c] = Unpremultiply(o[c], o[f.colourSamples]);
            }
            src = tmp;
        }
        ConvertRow(kind, src, w, nullptr, 0, layout, d);
        return;
    }
    case ReadPath::RgbaImage: return;
    }
}

Status TiffBitmap::DecodeDirect(Layout layout, uint8_t *top, ptrdiff_t stride)
{
    const Frame &f = _frame;
    const uint32_t w = f.info.width, h = f.info.height;
    const bool planar = f.planar == PLANARCONFIG_SEPARATE && f.spp > 1;
    size_t rowBytes = 0, planeRowBytes = 0;
    const size_t samplesPerRow = size_t(w) * f.spp;
    if (!CheckedMulAdd(samplesPerRow, f.bps, 7, &rowBytes))
        return Status::TooLarge;
    rowBytes /= 8;
    planeRowBytes = (size_t(w) * f.bps + 7) / 8;
    const uint32_t bandRows = f.tiled ? f.tileHeight : f.rowsPerStrip;
    const uint32_t rowsPerBand = std::min(bandRows, h);

    // Rows stored exactly as the layout wants them are read straight into
    // the caller's buffer when its rows follow each other without a gap.
    const int layoutBytes = LayoutBytes(layout);
    bool straight = !f.tiled && !planar && !f.flipH && !f.flipV && stride > 0 &&
                    size_t(stride) == rowBytes && size_t(layoutBytes) * w == rowBytes;
    if (straight)
    {
        switch (f.path)
        {
        case ReadPath::Indexed:
            straight = layout == Layout::Gray8 && f.bps == 8 && !f.minIsWhite && f.photometric != PHOTOMETRIC_PALETTE;
            break;
        case ReadPath::Gray16: straight = layout == Layout::Gray16 && !f.minIsWhite; break;
        case ReadPath::Samples:
            straight = f.bps == 8 && !f.associated && f.colourSamples == 3 &&
                       ((layout == Layout::RGB24 && f.spp == 3 && f.alphaSample < 0) ||
                        (layout == Layout::RGBA32 && f.spp == 4 && f.alphaSample == 3));
            break;
        case ReadPath::RgbaImage: straight = false; break;
        }
    }
    if (straight)
    {
        for (uint32_t y0 = 0; y0 < h; y0 += rowsPerBand)
        {
            const uint32_t rows = std::min(rowsPerBand, h - y0);
            Status s = ReadPlaneRows(0, y0, rows, top + ptrdiff_t(y0) * stride, rowBytes);
            if (s != Status::Ok)
                return s;
        }
        return Status::Ok;
    }

    size_t bandBytes = 0, planeBytes = 0;
    // A band is a strip, which may be the whole picture at up to 16 bits a sample.
    if (!CheckedMulAdd(rowBytes, rowsPerBand, 0, &bandBytes) ||
        !CheckedMulAdd(planeRowBytes, rowsPerBand, 0, &planeBytes) || bandBytes > _limits.maxBytes ||
        planeBytes > _limits.maxBytes - bandBytes)
        return Status::TooLarge;
    std::unique_ptr<uint8_t[]> band(new (std::nothrow) uint8_t[bandBytes]);
    std::unique_ptr<uint8_t[]> planeScratch(planar ? new (std::nothrow) uint8_t[planeBytes] : nullptr);
    std::unique_ptr<uint8_t[]> tmp(new (std::nothrow) uint8_t[size_t(w) * 8]);
    if (!band || !tmp || (planar && !planeScratch))
        return Status::OutOfMemory;
    for (uint32_t y0 = 0; y0 < h; y0 += rowsPerBand)
    {
        const uint32_t rows = std::min(rowsPerBand, h - y0);
        Status s = ReadBand(y0, rows, band.get(), rowBytes, planeScratch.get(), planeRowBytes);
        if (s != Status::Ok)
            return s;
        for (uint32_t r = 0; r < rows; ++r)
        {
            uint8_t *d = RowOf(top, stride, y0 + r);
            ConvertBandRow(band.get() + r * rowBytes, tmp.get(), layout, d);
            if (f.flipH)
                MirrorRow(d, w, layoutBytes);
        }
    }
    return Status::Ok;
}

Status TiffBitmap::DecodeRgba(Layout layout, uint8_t *top, ptrdiff_t stride)
{
    const uint32_t w = _frame.info.width, h = _frame.info.height;
    size_t total = 0;
    if (!CheckedMulAdd(size_t(w), h, 0, &total) || total > _limits.maxBytes / 4)
        return Status::TooLarge;
    std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[total]);
    if (!raster)
        return Status::OutOfMemory;
    // Asked for in the page's own orientation, libtiff hands the rows out as
    // stored; the flips are this reader's, as on the direct path.
    if (!TIFFReadRGBAImageOriented(_tif.get(), w, h, raster.get(), _frame.orientation, 1))
        return Status::Corrupt;
    const bool alpha = _frame.info.hasAlpha;
    for (uint32_t y = 0; y < h; ++y)
    {
        uint32_t *row = raster.get() + size_t(y) * w;
        uint8_t *bytes = reinterpret_cast<uint8_t *>(row);
        for (uint32_t x = 0; x < w; ++x)
        {
            const uint32_t v = row[x];
            uint8_t *p = bytes + 4 * size_t(x);
            const uint8_t a = uint8_t(TIFFGetA(v));
            p[0] = alpha ? Unpremultiply(TIFFGetR(v), a) : uint8_t(TIFFGetR(v));
            p[1] = alpha ? Unpremultiply(TIFFGetG(v), a) : uint8_t(TIFFGetG(v));
            p[2] = alpha ? Unpremultiply(TIFFGetB(v), a) : uint8_t(TIFFGetB(v));
            p[3] = alpha ? a : 255;
        }
        uint8_t *d = RowOf(top, stride, y);
        ConvertRow(RowKind::RGBA32, bytes, w, nullptr, 0, layout, d);
        if (_frame.flipH)
            MirrorRow(d, w, LayoutBytes(layout));
    }
    return Status::Ok;
}

Status TiffBitmap::DecodeStored(Layout layout, uint8_t *top, ptrdiff_t stride)
{
    return _frame.path == ReadPath::RgbaImage ? DecodeRgba(layout, top, stride) : DecodeDirect(layout, top, stride);
}

// The flipped stored picture goes to a scratch picture first; its rows are
// then the caller's columns.
Status TiffBitmap::DecodeTransposed(Layout layout, uint8_t *top, ptrdiff_t stride)
{
    const uint32_t w = _frame.info.width, h = _frame.info.height;
    const size_t bytes = size_t(LayoutBytes(layout));
    size_t rowBytes = 0, total = 0;
    if (!CheckedMulAdd(w, bytes, 0, &rowBytes) || !CheckedMulAdd(rowBytes, h, 0, &total))
        return Status::TooLarge;
    std::unique_ptr<uint8_t[]> stored(new (std::nothrow) uint8_t[total]);
    if (!stored)
        return Status::OutOfMemory;
    Status s = DecodeStored(layout, stored.get(), ptrdiff_t(rowBytes));
    if (s != Status::Ok)
        return s;
    // Picture row y is stored column y; picture column x is stored row x.
    for (uint32_t y = 0; y < w; ++y)
    {
        uint8_t *d = top + ptrdiff_t(y) * stride;
        const uint8_t *column = stored.get() + size_t(y) * bytes;
        for (uint32_t x = 0; x < h; ++x, d += bytes)
            std::memcpy(d, column + size_t(x) * rowBytes, bytes);
    }
    return Status::Ok;
}

Status TiffBitmap::Decode(Layout layout, uint8_t *top, ptrdiff_t stride)
{
    if (!top || LayoutBytes(layout) == 0)
        return Status::InvalidArgument;
    if (_lost)
        return Status::Corrupt;
    if (layout == Layout::Gray16 && _frame.info.pixelFormat != PixelFormat::Gray16)
        return Status::InvalidArgument;
    const ptrdiff_t pitch = stride < 0 ? -stride : stride;
    if (size_t(pitch) < size_t(_shown.width) * size_t(LayoutBytes(layout)))
        return Status::InvalidArgument;
    return _frame.transpose ? DecodeTransposed(layout, top, stride) : DecodeStored(layout, top, stride);
}

} // namespace

std::unique_ptr<Bitmap> OpenTIFF(const Input &in, const Limits &limits, Status *status)
{
    if (in.size < 8)
    {
        *status = Status::Corrupt;
        return nullptr;
    }
    std::unique_ptr<TiffBitmap> bitmap(new (std::nothrow) TiffBitmap(in, limits));
    if (!bitmap)
    {
        *status = Status::OutOfMemory;
        return nullptr;
    }
    *status = bitmap->Open();
    if (*status != Status::Ok)
        return nullptr;
    return bitmap;
}

} // namespace zyncodec
