// PNG reading on libpng: the header, palette, transparency, resolution and
// embedded profile are read at open; pixels are decoded on request, straight
// into the caller's rows whenever libpng's transforms can give the layout
// asked for (RGB into RGB24, RGBA into RGBA32, grey into Gray8, colour into
// ARGB32 as B, G, R, A bytes), through one row of scratch otherwise.
//
// libpng reports errors by longjmp: every function that calls into it sets
// its jump point first and creates nothing that needs a destructor after it,
// and buffers it writes into are allocated before the jump point.  Gamma is
// never applied (pixels as stored); CRC failures of critical chunks refuse the
// file, those of ancillary chunks drop the chunk (libpng's defaults).  A file
// that ends inside its image data is refused (Corrupt) once the missing rows
// are reached; the rows before them stay written.
//
// Chunk sizes are bounded before libpng sees them: libpng only warns about a
// chunk over its malloc limit while benign errors are on (and they must stay
// on: a repeated or misplaced ancillary chunk, a bad tRNS length or a profile
// that inflates past the limit are benign errors that refuse the whole file
// otherwise), and then allocates what the chunk declares.  So the reader
// hands libpng the file without the ancillary chunks over the limit, and
// ends the stream at a chunk over the limit that the file cannot hold.  A
// file with a critical chunk over the limit other than IDAT is refused.
#include "ZYNCodecInternal.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <vector>

namespace zyncodec
{

namespace
{

// A chunk (other than IDAT) or an inflated profile or text larger than this
// is dropped rather than read.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t(64) << 20;

// Deflate cannot expand more than about 1032 to 1, so image data this much
// shorter than the pixels it claims cannot hold them.
constexpr uint64_t kMaxDeflateRatio = 1100;

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline uint32_t ReadBE32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Byte ranges of the file [begin, end) that libpng is not shown, in order.
struct Skip
{
    size_t begin, end;
};
using Skips = std::vector<Skip>;

// What a walk over the chunk headers finds, without libpng: the amount of
// image data and the EXIF block (which may follow the image data, where
// libpng would only see it after every row is read).
struct ChunkWalk
{
    uint64_t idatBytes = 0;
    const uint8_t *exif = nullptr;
    size_t exifSize = 0;
    Skips skips; // ancillary chunks over the limit, and the rest of a file cut short inside one
    bool oversizedCritical = false;
};

inline bool IsAncillary(const uint8_t *type) { return (type[0] & 0x20) != 0; }

void WalkChunks(const Input &in, ChunkWalk &walk)
{
    size_t pos = 8;
    while (in.size - pos >= 12)
    {
        const uint32_t length = ReadBE32(in.data + pos);
        const uint8_t *type = in.data + pos + 4;
        const bool idat = std::memcmp(type, "IDAT", 4) == 0;
        const bool oversized = !idat && length > kMaxChunkBytes;
        if (length > 0x7FFFFFFFu || length > in.size - pos - 12)
        {
            // Truncated: libpng decides what that means for the pixels, but
            // is not asked to allocate a chunk the file does not hold.
            if (oversized)
                walk.skips.push_back({pos, in.size});
            return;
        }
        if (oversized && !IsAncillary(type))
        {
            walk.oversizedCritical = true;
            return;
        }
        if (oversized)
        {
            walk.skips.push_back({pos, pos + size_t(length) + 12});
            pos += size_t(length) + 12;
            continue;
        }
        const uint8_t *body = in.data + pos + 8;
        if (idat)
            walk.idatBytes += length;
        else if (std::memcmp(type, "eXIf", 4) == 0 && !walk.exif && length >= 8)
        {
            uLong crc = crc32(0, type, 4);
            crc = crc32(crc, body, length);
            const bool mark = std::memcmp(body, "II*\0", 4) == 0 || std::memcmp(body, "MM\0*", 4) == 0;
            if (crc == ReadBE32(body + length) && mark)
            {
                walk.exif = body;
                walk.exifSize = length;
            }
        }
        else if (std::memcmp(type, "IEND", 4) == 0)
            return;
        pos += size_t(length) + 12;
    }
}

// A libpng read structure over a borrowed span, silenced: errors jump back to
// the caller's jump point, warnings are dropped.
struct PngSession
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    Input in;
    size_t pos = 0;
    const Skips *skips = nullptr;
    size_t nextSkip = 0;

    ~PngSession()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }

    static void Error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    static void Warning(png_structp, png_const_charp) {}
    // The file as libpng sees it: the skipped ranges left out.
    static void Read(png_structp png, png_bytep out, size_t length)
    {
        PngSession *self = static_cast<PngSession *>(png_get_io_ptr(png));
        const Skips &skips = *self->skips;
        while (length > 0)
        {
            while (self->nextSkip < skips.size() && self->pos >= skips[self->nextSkip].begin)
            {
                if (self->pos < skips[self->nextSkip].end)
                    self->pos = skips[self->nextSkip].end;
                ++self->nextSkip;
            }
            const size_t limit = self->nextSkip < skips.size() ? skips[self->nextSkip].begin : self->in.size;
            if (self->pos >= limit)
                png_error(png, "truncated");
            const size_t take = std::min(length, limit - self->pos);
            std::memcpy(out, self->in.data + self->pos, take);
            self->pos += take;
            out += take;
            length -= take;
        }
    }

    bool Create(const Input &input, const Skips &skipped)
    {
        in = input;
        skips = &skipped;
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &Error, &Warning);
        if (!png)
            return false;
        info = png_create_info_struct(png);
        if (!info)
            return false;
        png_set_read_fn(png, this, &Read);
        // Sizes are checked against the caller's limits, not libpng's.
        png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
        png_set_chunk_malloc_max(png, kMaxChunkBytes);
        png_set_benign_errors(png, 1);
        return true;
    }
};

// The header fields libpng gives at open, in plain storage so that nothing
// here needs a destructor while libpng may jump.
struct PngHeader
{
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_color palette[256];
    int paletteSize = 0;
    png_byte transAlpha[256];
    int transCount = 0;
    png_color_16 transColor{};
    bool hasTrans = false;
    png_uint_32 resX = 0, resY = 0;
    int resUnit = -1;
    png_bytep icc = nullptr; // owned by libpng, valid while the session lives
    png_uint_32 iccSize = 0;
};

bool ReadHeader(PngSession &s, PngHeader &h)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_read_info(s.png, s.info);
    png_get_IHDR(s.png, s.info, &h.width, &h.height, &h.bitDepth, &h.colorType, &h.interlace, nullptr, nullptr);
    png_colorp pal = nullptr;
    int n = 0;
    if (png_get_PLTE(s.png, s.info, &pal, &n) == PNG_INFO_PLTE && pal && n > 0)
    {
        h.paletteSize = n > 256 ? 256 : n;
        std::memcpy(h.palette, pal, sizeof(png_color) * size_t(h.paletteSize));
    }
    png_bytep alpha = nullptr;
    png_color_16p key = nullptr;
    int count = 0;
    if (png_get_tRNS(s.png, s.info, &alpha, &count, &key) == PNG_INFO_tRNS)
    {
        h.hasTrans = true;
        if (alpha && count > 0)
        {
            h.transCount = count > 256 ? 256 : count;
            std::memcpy(h.transAlpha, alpha, size_t(h.transCount));
        }
        if (key)
            h.transColor = *key;
    }
    int unit = 0;
    if (png_get_pHYs(s.png, s.info, &h.resX, &h.resY, &unit) == PNG_INFO_pHYs)
        h.resUnit = unit;
    png_charp name = nullptr;
    int compression = 0;
    if (png_get_iCCP(s.png, s.info, &name, &compression, &h.icc, &h.iccSize) != PNG_INFO_iCCP)
    {
        h.icc = nullptr;
        h.iccSize = 0;
    }
    return true;
}

// How the stored pixels are handed out.
enum class Source
{
    Indexed, // palette and grey up to 8 bits: palette indices, one byte each
    Gray16,  // 16-bit grey without a colour key: host-order samples
    Color,   // everything else: 8-bit colour with or without alpha
};

class PngBitmap final : public Bitmap
{
public:
    PngBitmap(const Input &in, Skips skips, FrameInfo info, Source source, bool interlaced, bool grayKeyless,
              std::vector<uint8_t> icc, std::vector<uint8_t> exif, uint64_t maxBytes)
        : _in(in), _skips(std::move(skips)), _info(std::move(info)), _source(source), _interlaced(interlaced),
          _grayKeyless(grayKeyless), _icc(std::move(icc)), _exif(std::move(exif)), _maxBytes(maxBytes)
    {
    }

    RawFormat GetRawFormat() const override { return RawFormat::PNG; }
    unsigned GetFrameCount(FrameDimension) const override { return 1; }
    Status SelectActiveFrame(FrameDimension, unsigned index) override
    {
        return index == 0 ? Status::Ok : Status::InvalidArgument;
    }
    const FrameInfo &GetFrameInfo() const override { return _info; }
    std::vector<uint8_t> GetIccProfile() const override { return _icc; }
    std::vector<uint8_t> GetExifBlock() const override { return _exif; }
    Status Decode(Layout layout, uint8_t *top, ptrdiff_t stride) override;

private:
    struct Plan
    {
        bool direct = false;  // libpng writes the caller's rows itself
        RowKind kind = RowKind::RGBA32;
        int bytes = 4;        // per pixel of what libpng writes
        // Transforms, applied in libpng's own order.
        bool packing = false, grayTo8 = false, swap16 = false, strip16 = false, tRNSToAlpha = false;
        bool grayToRgb = false, bgr = false, filler = false, stripAlpha = false;
    };
    Plan MakePlan(Layout layout) const;
    Status Run(const Plan &plan, Layout layout, uint8_t *top, ptrdiff_t stride);

    Input _in;
    Skips _skips;
    FrameInfo _info;
    Source _source;
    bool _interlaced;
    bool _grayKeyless; // grey up to 8 bits without a colour key: the index is the grey level
    std::vector<uint8_t> _icc, _exif;
    uint64_t _maxBytes; // scratch beyond the caller's rows
    std::vector<uint8_t> _scratch; // a row, or the whole picture when interlaced and converted
};

PngBitmap::Plan PngBitmap::MakePlan(Layout layout) const
{
    Plan p;
    const bool alpha = _info.hasAlpha;
    const bool gray = _info.samplesPerPixel <= 2 && _source == Source::Color;
    switch (_source)
    {
    case Source::Indexed:
        if (layout == Layout::Gray8 && _grayKeyless)
        {
            // The grey palette holds the scaled levels, which is what libpng's expansion gives.
            p.grayTo8 = _info.bitsPerSample < 8;
            p.direct = true;
            p.kind = RowKind::Gray8;
        }
        else
        {
            p.packing = _info.bitsPerSample < 8;
            p.kind = RowKind::Indexed8;
        }
        p.bytes = 1;
        return p;
    case Source::Gray16:
        p.swap16 = kLittleEndian;
        p.direct = layout == Layout::Gray16 && kLittleEndian;
        p.kind = RowKind::Gray16;
        p.bytes = 2;
        return p;
    case Source::Color: break;
    }
    p.strip16 = _info.bitsPerSample == 16;
    p.grayToRgb = gray;
    const bool keyed = alpha && (_info.samplesPerPixel == 1 || _info.samplesPerPixel == 3);
    const bool channel = alpha && !keyed;
    if (layout == Layout::RGB24)
    {
        // Dropping the alpha: the colour key is simply not applied.
        p.stripAlpha = channel;
        p.direct = true;
        p.kind = RowKind::RGB24;
        p.bytes = 3;
        return p;
    }
    p.tRNSToAlpha = keyed;
    p.filler = !alpha;
    p.bytes = 4;
    if (layout == Layout::RGBA32)
    {
        p.direct = true;
        p.kind = RowKind::RGBA32;
    }
    else if (layout == Layout::ARGB32 && kLittleEndian)
    {
        // B, G, R, A bytes are 0xAARRGGBB in host order.
        p.bgr = true;
        p.direct = true;
        p.kind = RowKind::BGRA32;
    }
    else
        p.kind = RowKind::RGBA32;
    return p;
}

Status PngBitmap::Decode(Layout layout, uint8_t *top, ptrdiff_t stride)
{
    if (!top)
        return Status::InvalidArgument;
    if (layout == Layout::Gray16 && _info.pixelFormat != PixelFormat::Gray16)
        return Status::InvalidArgument;
    const Plan plan = MakePlan(layout);
    // Scratch is allocated here, before libpng can jump.
    size_t rowBytes = 0, need = 0;
    if (!CheckedMulAdd(_info.width, size_t(plan.bytes), 0, &rowBytes))
        return Status::TooLarge;
    if (!plan.direct && (!CheckedMulAdd(rowBytes, _interlaced ? _info.height : 1, 0, &need) || need > _maxBytes))
        return Status::TooLarge;
    try
    {
        _scratch.resize(need);
    }
    catch (const std::bad_alloc &)
    {
        return Status::OutOfMemory;
    }
    Status s = Run(plan, layout, top, stride);
    if (_interlaced)
        std::vector<uint8_t>().swap(_scratch);
    return s;
}

Status PngBitmap::Run(const Plan &plan, Layout layout, uint8_t *top, ptrdiff_t stride)
{
    PngSession session;
    if (!session.Create(_in, _skips))
        return Status::OutOfMemory;
    png_structp png = session.png;
    if (setjmp(png_jmpbuf(png)))
        return Status::Corrupt;
    png_read_info(png, session.info);
    if (plan.packing)
        png_set_packing(png);
    if (plan.grayTo8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (plan.tRNSToAlpha)
        png_set_tRNS_to_alpha(png);
    if (plan.swap16)
        png_set_swap(png);
    if (plan.strip16)
        png_set_scale_16(png); // rounded, as every 16-bit reader of the layer reduces
    if (plan.stripAlpha)
        png_set_strip_alpha(png);
    if (plan.grayToRgb)
        png_set_gray_to_rgb(png);
    if (plan.bgr)
        png_set_bgr(png);
    if (plan.filler)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, session.info);
    const uint32_t width = _info.width, height = _info.height;
    const size_t rowBytes = size_t(width) * size_t(plan.bytes);
    if (png_get_rowbytes(png, session.info) != rowBytes)
        return Status::Corrupt; // never expected: the transforms did not give the planned row
    const uint32_t *palette = _info.palette.data();
    const size_t paletteSize = _info.palette.size();
    if (plan.direct)
    {
        for (int pass = 0; pass < passes; ++pass)
            for (uint32_t y = 0; y < height; ++y)
                png_read_row(png, top + ptrdiff_t(y) * stride, nullptr);
        return Status::Ok;
    }
    if (!_interlaced)
    {
        uint8_t *row = _scratch.data();
        for (uint32_t y = 0; y < height; ++y)
        {
            png_read_row(png, row, nullptr);
            ConvertRow(plan.kind, row, width, palette, paletteSize, layout, top + ptrdiff_t(y) * stride);
        }
        return Status::Ok;
    }
    uint8_t *image = _scratch.data();
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < height; ++y)
            png_read_row(png, image + size_t(y) * rowBytes, nullptr);
    for (uint32_t y = 0; y < height; ++y)
        ConvertRow(plan.kind, image + size_t(y) * rowBytes, width, palette, paletteSize, layout,
                   top + ptrdiff_t(y) * stride);
    return Status::Ok;
}

inline uint32_t Argb(unsigned a, unsigned r, unsigned g, unsigned b)
{
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

// Fills what the frame is from the header: pixel format, palette, flags.
Source DescribeFrame(const PngHeader &h, FrameInfo &info, bool &grayKeyless)
{
    info.width = h.width;
    info.height = h.height;
    info.compression = Compression::Deflate;
    info.bitsPerSample = h.bitDepth;
    grayKeyless = false;
    const bool wide = h.bitDepth == 16;
    auto indexedFormat = [](int depth) {
        return depth == 1 ? PixelFormat::Indexed1 : depth <= 4 ? PixelFormat::Indexed4 : PixelFormat::Indexed8;
    };
    switch (h.colorType)
    {
    case PNG_COLOR_TYPE_GRAY:
        info.samplesPerPixel = 1;
        if (wide)
        {
            info.pixelFormat = h.hasTrans ? PixelFormat::ARGB64 : PixelFormat::Gray16;
            info.grayColorSpace = !h.hasTrans;
            info.hasAlpha = h.hasTrans;
            return h.hasTrans ? Source::Color : Source::Gray16;
        }
        else
        {
            const unsigned levels = 1u << h.bitDepth;
            info.pixelFormat = indexedFormat(h.bitDepth);
            info.palette.resize(levels);
            for (unsigned k = 0; k < levels; ++k)
            {
                const unsigned g = k * 255u / (levels - 1);
                info.palette[k] = Argb(255, g, g, g);
            }
            if (h.hasTrans)
            {
                // libpng compares the key within the sample's bits, so do the same.
                info.palette[h.transColor.gray & (levels - 1)] &= 0x00FFFFFFu;
                info.hasAlpha = true;
            }
            else
            {
                info.grayColorSpace = true;
                grayKeyless = true;
            }
            return Source::Indexed;
        }
    case PNG_COLOR_TYPE_PALETTE:
        info.samplesPerPixel = 1;
        info.pixelFormat = indexedFormat(h.bitDepth);
        info.palette.resize(size_t(h.paletteSize));
        for (int k = 0; k < h.paletteSize; ++k)
        {
            const unsigned a = k < h.transCount ? h.transAlpha[k] : 255u;
            info.palette[size_t(k)] = Argb(a, h.palette[k].red, h.palette[k].green, h.palette[k].blue);
        }
        info.hasAlpha = h.hasTrans && h.transCount > 0;
        return Source::Indexed;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        info.samplesPerPixel = 2;
        info.pixelFormat = wide ? PixelFormat::ARGB64 : PixelFormat::ARGB32;
        info.hasAlpha = true;
        return Source::Color;
    case PNG_COLOR_TYPE_RGB:
        info.samplesPerPixel = 3;
        info.hasAlpha = h.hasTrans;
        info.pixelFormat = h.hasTrans ? (wide ? PixelFormat::ARGB64 : PixelFormat::ARGB32)
                                      : (wide ? PixelFormat::RGB48 : PixelFormat::RGB24);
        return Source::Color;
    default: // PNG_COLOR_TYPE_RGB_ALPHA; libpng refuses every other type
        info.samplesPerPixel = 4;
        info.pixelFormat = wide ? PixelFormat::ARGB64 : PixelFormat::ARGB32;
        info.hasAlpha = true;
        return Source::Color;
    }
}

} // namespace

std::unique_ptr<Bitmap> OpenPNG(const Input &in, const Limits &limits, Status *status)
{
    *status = Status::Corrupt;
    if (!in.data || in.size < 8 || std::memcmp(in.data, "\x89PNG\r\n\x1a\n", 8) != 0)
    {
        *status = Status::UnknownFormat;
        return nullptr;
    }
    ChunkWalk walk;
    try
    {
        WalkChunks(in, walk);
    }
    catch (const std::bad_alloc &)
    {
        *status = Status::OutOfMemory;
        return nullptr;
    }
    if (walk.oversizedCritical)
        return nullptr; // Corrupt
    PngSession session;
    if (!session.Create(in, walk.skips))
    {
        *status = Status::OutOfMemory;
        return nullptr;
    }
    PngHeader header;
    if (!ReadHeader(session, header))
        return nullptr;
    *status = CheckFrameSize(header.width, header.height, limits);
    if (*status != Status::Ok)
        return nullptr;
    const int channels = header.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : header.colorType == PNG_COLOR_TYPE_RGB     ? 3
                         : header.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                         : 1;
    const uint64_t pixelBytes = uint64_t(header.width) * header.height * uint64_t(channels * header.bitDepth) / 8;
    if (walk.idatBytes * kMaxDeflateRatio + 1024 < pixelBytes)
    {
        *status = Status::Corrupt;
        return nullptr;
    }

    try
    {
        FrameInfo info;
        bool grayKeyless = false;
        const Source source = DescribeFrame(header, info, grayKeyless);
        info.interlaced = header.interlace != PNG_INTERLACE_NONE;
        if (header.resUnit == PNG_RESOLUTION_METER)
        {
            info.dpiX = DpiOfPixelsPerMetre(header.resX);
            info.dpiY = DpiOfPixelsPerMetre(header.resY);
        }
        std::vector<uint8_t> icc;
        if (header.icc && header.iccSize)
            icc.assign(header.icc, header.icc + header.iccSize);
        std::vector<uint8_t> exif;
        if (walk.exif)
            exif.assign(walk.exif, walk.exif + walk.exifSize);
        auto bitmap = std::make_unique<PngBitmap>(in, std::move(walk.skips), std::move(info), source, header.interlace != PNG_INTERLACE_NONE,
                                                  grayKeyless, std::move(icc), std::move(exif), limits.maxBytes);
        *status = Status::Ok;
        return bitmap;
    }
    catch (const std::bad_alloc &)
    {
        *status = Status::OutOfMemory;
        return nullptr;
    }
}

} // namespace zyncodec
