// The TIFF writer of the codec layer, on libtiff writing into a growable
// memory buffer.  One page, strips of about 64 KiB, compression none, CCITT
// RLE, CCITT group 3 (one-dimensional), CCITT group 4, LZW or PackBits, and a colour
// depth of 1 (bilevel), 8 (grey, or a colour map for colour pictures: the
// quantiser's table, exact up to 256 colours), 16 (grey with unassociated
// alpha), 24 (RGB) or 32 (RGB with unassociated alpha); the ICC profile as
// tag 34675 and the EXIF block as an Exif IFD.  Alpha is straight in every
// source, so the extra sample is always ExtraSamples = 2.
#include "ZYNCodecTIFFIO.h"

#include <new>

namespace zyncodec
{
namespace
{

// Plain mean of the three channels, rounded down; alpha plays no part. Equal channels come back
// unchanged, since 3v / 3 = v, so grey entries lose nothing. Pure orange 255, 128, 0 gives 383 / 3
// = 127, just under the 128 that counts as white.
inline uint32_t GreyOfEntry(uint32_t v) { return (((v >> 16) & 0xFF) + ((v >> 8) & 0xFF) + (v & 0xFF)) / 3u; }

// Alpha is not compared. An empty palette counts as grey, which fits Entry: each index then reads
// as black.
bool PaletteIsGrey(const std::vector<uint32_t> &palette)
{
    for (uint32_t v : palette)
        if (((v >> 16) & 0xFF) != ((v >> 8) & 0xFF) || ((v >> 8) & 0xFF) != (v & 0xFF))
            return false;
    return true;
}

// A source pixel as 0xAARRGGBB; indices past the palette are opaque black.
class SourcePixels
{
public:
    explicit SourcePixels(const EncodeSource &s) : _s(s) {}
    // The cast keeps the product signed, so a negative stride steps back through memory from the
    // top row.
    const uint8_t *Row(uint32_t y) const { return _s.top + ptrdiff_t(y) * _s.stride; }
    unsigned Index(const uint8_t *row, uint32_t x) const
    {
        // One-bit pixels are packed with the leftmost in the highest bit: x = 10 is byte 1,
        // shifted right by 5.
        return _s.pixelFormat == PixelFormat::Indexed1 ? (row[x >> 3] >> (7 - (x & 7))) & 1u : row[x];
    }
    uint32_t Entry(unsigned index) const { return index < _s.palette.size() ? _s.palette[index] : 0xFF000000u; }
    uint32_t Argb(const uint8_t *row, uint32_t x) const
    {
        switch (_s.pixelFormat)
        {
        case PixelFormat::RGB24:
        {
            const uint8_t *p = row + 3 * size_t(x);
            // Only red and blue trade places with rgbOrder; green is the middle byte in both
            // layouts.
            const uint8_t r = _s.rgbOrder ? p[0] : p[2], b = _s.rgbOrder ? p[2] : p[0];
            return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(p[1]) << 8) | b;
        }
        case PixelFormat::ARGB32:
        {
            const uint8_t *p = row + 4 * size_t(x);
            const uint8_t r = _s.rgbOrder ? p[0] : p[2], b = _s.rgbOrder ? p[2] : p[0];
            return (uint32_t(p[3]) << 24) | (uint32_t(r) << 16) | (uint32_t(p[1]) << 8) | b;
        }
        case PixelFormat::GrayAlpha16:
        {
            const uint8_t *p = row + 2 * size_t(x);
            // The multiplication copies the grey level into all three colour channels: 0x80
            // becomes 0x808080.
            return (uint32_t(p[1]) << 24) | (uint32_t(p[0]) * 0x010101u);
        }
        default: return Entry(Index(row, x));
        }
    }
    bool Indexed() const
    {
        return _s.pixelFormat == PixelFormat::Indexed1 || _s.pixelFormat == PixelFormat::Indexed8;
    }

private:
    const EncodeSource &_s;
};

// Bytes a row needs without padding. Zero stands for an unknown format and also results from a
// width of 0; EncodeTIFF rejects both through that one value.
size_t MinimumRowBytes(const EncodeSource &s)
{
    switch (s.pixelFormat)
    {
    case PixelFormat::Indexed1: return (size_t(s.width) + 7) / 8;
    case PixelFormat::Indexed8: return s.width;
    case PixelFormat::GrayAlpha16: return 2 * size_t(s.width);
    case PixelFormat::RGB24: return 3 * size_t(s.width);
    case PixelFormat::ARGB32: return 4 * size_t(s.width);
    default: return 0;
    }
}

int SourceDepth(PixelFormat f)
{
    switch (f)
    {
    case PixelFormat::Indexed1: return 1;
    case PixelFormat::Indexed8: return 8;
    case PixelFormat::GrayAlpha16: return 16;
    case PixelFormat::RGB24: return 24;
    default: return 32;
    }
}

uint16_t CompressionTag(TiffCompression c)
{
    switch (c)
    {
    case TiffCompression::CCITTRLE: return COMPRESSION_CCITTRLE;
    case TiffCompression::CCITT3: return COMPRESSION_CCITTFAX3;
    case TiffCompression::CCITT4: return COMPRESSION_CCITTFAX4;
    case TiffCompression::LZW: return COMPRESSION_LZW;
    case TiffCompression::PackBits: return COMPRESSION_PACKBITS;
    case TiffCompression::None: break;
    }
    return COMPRESSION_NONE;
}

// What each written row is made of.
enum class Plan
{
    BilevelAsStored, // 1-bit indices written as they are (photometric chosen to match)
    BilevelThreshold,
    Grey,
    GreyAlpha,
    ColourMap,
    Rgb,
    Rgba,
};

} // namespace

// Checks the request, picks a plan with matching tags, then writes strips, directory and EXIF
// block in that order. The out vector is first touched when the finished bytes are moved in, so
// earlier error returns leave it as it was.
Status EncodeTIFF(const EncodeSource &source, const EncodeOptions &options, std::vector<uint8_t> &out)
{
    // A depth of 0 follows the source format.
    const int depth = options.tiffColorDepth == 0 ? SourceDepth(source.pixelFormat) : options.tiffColorDepth;
    if (depth != 1 && depth != 8 && depth != 16 && depth != 24 && depth != 32)
        return Status::InvalidArgument;
    const uint16_t compression = CompressionTag(options.tiffCompression);
    const bool ccitt = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
                       compression == COMPRESSION_CCITTFAX4;
    // The CCITT schemes code black and white runs only, so they need one bit per pixel; the test
    // uses the resolved depth, so a 1-bit source with depth 0 passes.
    if (ccitt && depth != 1)
        return Status::Unsupported;
    const size_t minRow = MinimumRowBytes(source);
    if (minRow == 0 || size_t(source.stride < 0 ? -source.stride : source.stride) < minRow)
        return Status::InvalidArgument;
    const SourcePixels px(source);
    const uint32_t w = source.width, h = source.height;

    // These defaults already describe depth 24, which is why its case below only breaks and depth
    // 32 changes just the plan and the sample count.
    Plan plan = Plan::Rgb;
    uint16_t photometric = PHOTOMETRIC_RGB, spp = 3, bps = 8;
    switch (depth)
    {
    case 1:
    {
        bps = 1;
        spp = 1;
        photometric = PHOTOMETRIC_MINISBLACK;
        plan = Plan::BilevelThreshold;
        if (source.pixelFormat == PixelFormat::Indexed1)
        {
            // When exactly one of the two entries is light, the stored bits can stay and the
            // photometric tag says which value is white. A palette of white, black keeps its bits
            // and becomes MINISWHITE. If both fall on the same side, neither tag fits and the page
            // is thresholded to a single tone.
            const bool white0 = GreyOfEntry(px.Entry(0)) >= 128, white1 = GreyOfEntry(px.Entry(1)) >= 128;
            if (white1 && !white0)
                plan = Plan::BilevelAsStored;
            else if (white0 && !white1)
            {
                plan = Plan::BilevelAsStored;
                photometric = PHOTOMETRIC_MINISWHITE;
            }
        }
        break;
    }
    case 8:
        spp = 1;
        // Grey sources (grey palettes, grey with alpha) are written as grey
        // levels, every other one with a colour map.
        if ((px.Indexed() && PaletteIsGrey(source.palette)) || source.pixelFormat == PixelFormat::GrayAlpha16)
        {
            plan = Plan::Grey;
            photometric = PHOTOMETRIC_MINISBLACK;
        }
        else
        {
            plan = Plan::ColourMap;
            photometric = PHOTOMETRIC_PALETTE;
        }
        break;
    case 16:
        plan = Plan::GreyAlpha;
        spp = 2;
        photometric = PHOTOMETRIC_MINISBLACK;
        break;
    case 24: break;
    case 32:
        plan = Plan::Rgba;
        spp = 4;
        break;
    }

    // Colour maps of direct-colour sources come from the quantiser; indexed
    // sources keep their own.
    IndexedPicture indexed;
    // For indexed sources this picture stays empty, and the later steps use that emptiness to
    // choose between the source's own palette and indices and the quantiser's.
    if (plan == Plan::ColourMap && !px.Indexed())
    {
        const Status quantised = Quantise(source, QuantiseOptions(), indexed);
        if (quantised != Status::Ok)
            return quantised;
    }
    // Rounded up to whole bytes: 10 bilevel pixels take (10 + 7) / 8 = 2 bytes, 10 RGBA pixels
    // take 40.
    const size_t rowBytes = (size_t(w) * spp * bps + 7) / 8;
    // Strips of about 64 KiB, each built whole and handed to libtiff at once.
    const uint32_t rowsPerStrip = uint32_t(std::max<size_t>(1, std::min<size_t>(h, 65536 / std::max<size_t>(rowBytes, 1))));
    std::unique_ptr<uint8_t[]> strip(new (std::nothrow) uint8_t[rowBytes * rowsPerStrip]);
    if (!strip)
        return Status::OutOfMemory;

    // Diagnostics and sink must be declared before tif: locals are destroyed in reverse order, and
    // closing the handle on an early return can still call back into both.
    tiffio::Diagnostics diagnostics;
    tiffio::Options opts(&diagnostics, uint64_t(1) << 40);
    tiffio::Sink sink;
    if (!opts.Get())
        return Status::OutOfMemory;
    // The whole file in one block: uncompressed data is the rows plus the
    // directory, and a compressed file rarely needs more; growing by
    // doubling would copy a large picture several times over.
    try
    {
        sink.bytes.reserve(size_t(rowBytes) * h + 4096);
    }
    catch (const std::bad_alloc &)
    {
        return Status::OutOfMemory;
    }
    // Mode w creates a file and l fixes little-endian byte order. NoMap refuses mapping, so
    // libtiff goes through the read and write callbacks; the reader's close and unmap callbacks
    // serve here because they do nothing.
    tiffio::TiffPtr tif(TIFFClientOpenExt("memory", "wl", &sink, tiffio::SinkRead, tiffio::SinkWrite,
                                          tiffio::SinkSeek, tiffio::SourceClose, tiffio::SinkSize, tiffio::NoMap,
                                          tiffio::SourceUnmap, opts.Get()));
    if (!tif)
        return Status::OutOfMemory;
    TIFF *t = tif.get();
    // TIFFSetField is variadic, so nothing converts the arguments: each must already have the type
    // its tag expects. The chain stops at the first tag that is refused.
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, h) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric) && TIFFSetField(t, TIFFTAG_COMPRESSION, compression) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    // This tag belongs to the fax codec and is known to libtiff only after the compression has
    // been set above.
    if (ok && compression == COMPRESSION_CCITTFAX3)
        ok = TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, uint32_t(0)); // one-dimensional coding
    if (ok && (plan == Plan::Rgba || plan == Plan::GreyAlpha))
    {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    // Three runs of 256 values, red, then green, then blue. With 8 bits per sample libtiff reads
    // 256 from each, however short the palette is, so the rest is filled with black.
    std::vector<uint16_t> map;
    if (ok && plan == Plan::ColourMap)
    {
        try
        {
            map.assign(3 * 256, 0);
        }
        catch (const std::bad_alloc &)
        {
            return Status::OutOfMemory;
        }
        for (unsigned k = 0; k < 256; ++k)
        {
            const uint32_t v = indexed.palette.empty() ? px.Entry(k)
                               : k < indexed.palette.size() ? indexed.palette[k]
                                                            : 0xFF000000u;
            // TIFF colour maps are 16 bits deep; times 257 spreads a byte over the full range, 255
            // to 65535 and 128 to 32896.
            map[k] = uint16_t(((v >> 16) & 0xFF) * 257u);
            map[256 + k] = uint16_t(((v >> 8) & 0xFF) * 257u);
            map[512 + k] = uint16_t((v & 0xFF) * 257u);
        }
        ok = TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    }
    // Without two positive values no resolution tag is written at all.
    if (ok && source.dpiX > 0.0 && source.dpiY > 0.0)
        ok = TIFFSetField(t, TIFFTAG_XRESOLUTION, float(source.dpiX)) &&
             TIFFSetField(t, TIFFTAG_YRESOLUTION, float(source.dpiY)) &&
             TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    // Colour-mapped pages count as colour here, like RGB, when the profile is matched to the page.
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    if (ok && IccFits(source.iccProfile, grey))
        ok = TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(source.iccProfile.size()), source.iccProfile.data());
    if (!ok)
        return Status::OutOfMemory;

    for (uint32_t y = 0; y < h && ok; ++y)
    {
        const uint8_t *s = px.Row(y);
        // Slot of the row within the current strip: with 21 rows per strip, row 45 goes to slot 3
        // of strip 2.
        uint8_t *d = strip.get() + size_t(y % rowsPerStrip) * rowBytes;
        switch (plan)
        {
        case Plan::BilevelAsStored:
            std::memcpy(d, s, rowBytes);
            // Clears the unused bits after the last pixel, which the source may have left set: for
            // w = 10 the last byte is masked with 0xC0.
            if (w % 8)
                d[rowBytes - 1] &= uint8_t(0xFF << (8 - w % 8));
            break;
        case Plan::BilevelThreshold:
            // The buffer is reused for each strip and the loop only sets bits, so old ones must be
            // cleared first.
            std::memset(d, 0, rowBytes);
            for (uint32_t x = 0; x < w; ++x)
                if (GreyOfEntry(px.Argb(s, x)) >= 128)
                    d[x >> 3] |= uint8_t(0x80u >> (x & 7));
            break;
        case Plan::Grey:
            // Pixels go through the palette, so its entries may be in any order; alpha is dropped.
            for (uint32_t x = 0; x < w; ++x)
                d[x] = uint8_t(GreyOfEntry(px.Argb(s, x)));
            break;
        case Plan::GreyAlpha:
            // This layout already matches the output. Other sources take alpha from the pixel or
            // palette entry, and RGB24 is opaque throughout.
            if (source.pixelFormat == PixelFormat::GrayAlpha16)
            {
                std::memcpy(d, s, 2 * size_t(w));
                break;
            }
            for (uint32_t x = 0; x < w; ++x)
            {
                const uint32_t v = px.Argb(s, x);
                d[2 * size_t(x)] = uint8_t(GreyOfEntry(v));
                d[2 * size_t(x) + 1] = uint8_t(v >> 24);
            }
            break;
        case Plan::ColourMap:
            // The quantiser's indices are read as w bytes per row without padding. Otherwise the
            // source's indices are kept, matching the map built from its palette; 1-bit ones widen
            // to a byte each.
            if (!indexed.indices.empty())
                std::memcpy(d, indexed.indices.data() + size_t(y) * w, w);
            else
                for (uint32_t x = 0; x < w; ++x)
                    d[x] = uint8_t(px.Index(s, x));
            break;
        case Plan::Rgb:
            // Advancing s and d in the loops below is harmless, as both are set anew for each row.
            if (source.pixelFormat == PixelFormat::RGB24 && source.rgbOrder)
                std::memcpy(d, s, 3 * size_t(w));
            else if (source.pixelFormat == PixelFormat::RGB24)
                for (uint32_t x = 0; x < w; ++x, s += 3, d += 3)
                {
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                }
            else
                for (uint32_t x = 0; x < w; ++x, d += 3)
                {
                    const uint32_t v = px.Argb(s, x);
                    d[0] = uint8_t(v >> 16);
                    d[1] = uint8_t(v >> 8);
                    d[2] = uint8_t(v);
                }
            break;
        case Plan::Rgba:
            if (source.pixelFormat == PixelFormat::ARGB32 && source.rgbOrder)
            {
                std::memcpy(d, s, 4 * size_t(w));
                break;
            }
            for (uint32_t x = 0; x < w; ++x, d += 4)
            {
                const uint32_t v = px.Argb(s, x);
                d[0] = uint8_t(v >> 16);
                d[1] = uint8_t(v >> 8);
                d[2] = uint8_t(v);
                d[3] = uint8_t(v >> 24);
            }
            break;
        }
        // A strip goes out when full or at the last row, with only the rows it holds: for h = 100
        // and 21 rows per strip, strip 4 has 99 % 21 + 1 = 16 rows.
        if ((y + 1) % rowsPerStrip == 0 || y + 1 == h)
            ok = TIFFWriteEncodedStrip(t, y / rowsPerStrip, strip.get(),
                                       tmsize_t((y % rowsPerStrip) + 1) * tmsize_t(rowBytes)) >= 0;
    }
    if (ok)
        ok = TIFFWriteDirectory(t) != 0;
    // Closing may still write to the sink, so it has to come before the failure flags are read and
    // the bytes are moved away.
    tif.reset();
    // An error libtiff merely reported also fails the call, even if each function returned
    // success.
    if (!ok || sink.failed || diagnostics.errors > 0)
        return sink.failed ? Status::OutOfMemory : Status::Unsupported;
    try
    {
        out = std::move(sink.bytes);
    }
    catch (const std::bad_alloc &)
    {
        return Status::OutOfMemory;
    }
    // Works on the completed file in out, and its status becomes the result of the whole call.
    return AddExifToTiff(out, source.exifBlock);
}

} // namespace zyncodec
