// GIF reading on giflib, from memory.  Opening walks the records once,
// skipping the image data unread, to learn every frame's place, colour table,
// delay, disposal and transparency and the loop count.  Frames are handed out
// at the logical screen size, composed as a browser shows them: the canvas
// starts transparent, disposal 2 clears the frame's area to transparent,
// disposal 3 puts back what was under it, transparent pixels leave the canvas
// as it was, and a frame sticking out of the screen is clipped.  Decoding the
// frame after the last one decoded continues from the kept canvas.
//
// Damaged files: a file that ends or breaks inside its first frame is refused
// (Corrupt).  When it breaks after one or more whole frames, those frames are
// kept and the rest dropped, as browsers show what arrived; a missing trailer
// after a whole frame is no fault.  Image data that ends before the frame's
// pixels do fails the decode (Corrupt).  A frame without any colour table
// reads through a grey ramp of 2^(code size) levels; an index past its table
// reads as opaque black.
#include "ZYNCodecInternal.h"

#include <gif_lib.h>

#include <algorithm>

namespace zyncodec
{

namespace
{

// A string of 12-bit codes cannot give more than 4096 pixels per code, so
// image data this much shorter than the frame cannot fill it.
constexpr uint64_t kMaxPixelsPerDataByte = 2731;

struct Span
{
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t pos = 0;
};

int ReadSpan(GifFileType *gif, GifByteType *out, int length)
{
    Span *s = static_cast<Span *>(gif->UserData);
    if (length <= 0)
        return 0;
    const size_t n = std::min(size_t(length), s->size - s->pos);
    std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
    return int(n);
}

struct GifCloser
{
    void operator()(GifFileType *gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

inline uint32_t Argb(unsigned a, unsigned r, unsigned g, unsigned b)
{
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

struct Frame
{
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    int disposal = 0;
    int transparent = -1;
    int delay = 0;
    int colorBits = 8;
    std::vector<uint32_t> palette; // the table in force, transparent entry cleared
    bool hasAlpha = false;         // the composed frame may show transparent pixels
};

// Passes over the image data of the frame just described.
bool SkipFrameData(GifFileType *gif)
{
    int codeSize = 0;
    GifByteType *block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR)
        return false;
    while (block)
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR)
            return false;
    return true;
}

// Decodes the frame just described one row at a time into `row` (the
// frame's width), calling onRow(y) with the row's place in the frame, in the
// order the rows are stored (interlaced frames in their four passes).  Only
// one row is held, however large the frame claims to be.
template <typename OnRow> bool ReadFrameRows(GifFileType *gif, const Frame &f, uint8_t *row, OnRow onRow)
{
    if (f.width == 0 || f.height == 0)
        return SkipFrameData(gif); // nothing to draw, but the data must be passed
    static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    const int passes = f.interlaced ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = f.interlaced ? start[pass] : 0; y < f.height; y += f.interlaced ? step[pass] : 1)
        {
            if (DGifGetLine(gif, row, f.width) == GIF_ERROR)
                return false;
            onRow(y);
        }
    return true;
}

// Skips the sub-blocks of an extension after its first.
bool SkipExtension(GifFileType *gif, GifByteType *block)
{
    while (block)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
            return false;
    return true;
}

class GifBitmap final : public Bitmap
{
public:
    GifBitmap(const Input &in, uint32_t width, uint32_t height, std::vector<Frame> frames, int loop,
              uint64_t maxBytes)
        : _in(in), _width(width), _height(height), _frames(std::move(frames)), _loop(loop), _maxBytes(maxBytes)
    {
        Describe(0);
    }

    RawFormat GetRawFormat() const override { return RawFormat::GIF; }
    unsigned GetFrameCount(FrameDimension d) const override
    {
        return d == FrameDimension::Time ? unsigned(_frames.size()) : 1u;
    }
    Status SelectActiveFrame(FrameDimension d, unsigned index) override
    {
        const unsigned count = GetFrameCount(d);
        if (index >= count)
            return Status::InvalidArgument;
        if (d == FrameDimension::Time)
        {
            _active = index;
            Describe(index);
        }
        return Status::Ok;
    }
    const FrameInfo &GetFrameInfo() const override { return _info; }
    std::vector<uint8_t> GetIccProfile() const override { return {}; }
    std::vector<uint8_t> GetExifBlock() const override { return {}; }
    int GetLoopCount() const override { return _loop; }
    Status Decode(Layout layout, uint8_t *top, ptrdiff_t stride) override;

private:
    void Describe(unsigned index)
    {
        const Frame &f = _frames[index];
        _info = FrameInfo();
        _info.width = _width;
        _info.height = _height;
        _info.pixelFormat = PixelFormat::Indexed8;
        _info.palette = f.palette;
        _info.hasAlpha = f.hasAlpha;
        _info.compression = Compression::LZW;
        _info.bitsPerSample = f.colorBits;
        _info.samplesPerPixel = 1;
        _info.delayCentiseconds = f.delay;
        _info.interlaced = f.interlaced;
    }
    Status Compose(unsigned index);
    Status DecodeFirstDirect(Layout layout, uint8_t *top, ptrdiff_t stride);
    Status Restart(bool canvas);
    void DrawRow(const Frame &f, int y);
    void Dispose(const Frame &f);

    Input _in;
    uint32_t _width, _height;
    std::vector<Frame> _frames;
    int _loop;
    unsigned _active = 0;
    FrameInfo _info;

    // The composition kept between decodes: the canvas after frame _drawn,
    // what was under that frame (when it is to be put back), and giflib
    // positioned just after its image data.
    Span _span;
    GifHandle _gif;
    long _drawn = -1;
    uint64_t _maxBytes; // the canvas and what lies under a frame, besides the caller's rows
    std::vector<uint32_t> _canvas, _under;
    std::vector<uint8_t> _row; // one row of the frame being decoded
};

Status GifBitmap::Restart(bool canvas)
{
    _gif.reset();
    _drawn = -1;
    _span = Span{_in.data, _in.size, 0};
    int error = 0;
    _gif.reset(DGifOpen(&_span, &ReadSpan, &error));
    if (!_gif)
        return Status::Corrupt;
    if (!canvas)
        return Status::Ok;
    const size_t pixels = size_t(_width) * _height;
    // Four bytes a canvas pixel, twice over when a frame puts back what it covered.
    bool restores = false;
    for (const Frame &f : _frames)
        restores = restores || f.disposal == DISPOSE_PREVIOUS;
    if (uint64_t(pixels) * (restores ? 8 : 4) > _maxBytes)
        return Status::TooLarge;
    try
    {
        _canvas.assign(pixels, 0);
    }
    catch (const std::bad_alloc &)
    {
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

void GifBitmap::Dispose(const Frame &f)
{
    const int x0 = std::max(f.left, 0), y0 = std::max(f.top, 0);
    const int x1 = int(std::min<int64_t>(int64_t(f.left) + f.width, _width));
    const int y1 = int(std::min<int64_t>(int64_t(f.top) + f.height, _height));
    if (f.disposal == DISPOSE_BACKGROUND && x0 < x1 && y0 < y1)
    {
        for (int y = y0; y < y1; ++y)
            std::fill(_canvas.begin() + ptrdiff_t(size_t(y) * _width + size_t(x0)),
                      _canvas.begin() + ptrdiff_t(size_t(y) * _width + size_t(x1)), 0u);
    }
    else if (f.disposal == DISPOSE_PREVIOUS && _under.size() == _canvas.size())
        _canvas.swap(_under);
}

// Draws row y of the frame (its indices in _row) onto the canvas, clipped.
void GifBitmap::DrawRow(const Frame &f, int y)
{
    const int64_t cy = int64_t(f.top) + y;
    const int x0 = std::max(f.left, 0);
    const int x1 = int(std::min<int64_t>(int64_t(f.left) + f.width, _width));
    if (cy < 0 || cy >= int64_t(_height) || x0 >= x1)
        return;
    const uint32_t *palette = f.palette.data();
    const size_t count = f.palette.size();
    const uint8_t *src = &_row[size_t(x0 - f.left)];
    uint32_t *dst = &_canvas[size_t(cy) * _width];
    for (int x = x0; x < x1; ++x, ++src)
    {
        const unsigned index = *src;
        if (int(index) == f.transparent)
            continue;
        dst[x] = index < count ? palette[index] : 0xFF000000u;
    }
}

Status GifBitmap::Compose(unsigned index)
{
    if (_gif && _drawn == long(index))
        return Status::Ok;
    if (_drawn > long(index) || !_gif)
    {
        Status s = Restart(true);
        if (s != Status::Ok)
            return s;
    }
    GifFileType *gif = _gif.get();
    long next = _drawn + 1; // the frame giflib is about to reach
    while (_drawn < long(index))
    {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return Status::Corrupt;
        if (type == EXTENSION_RECORD_TYPE)
        {
            int code = 0;
            GifByteType *block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR || !SkipExtension(gif, block))
                return Status::Corrupt;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR)
            return Status::Corrupt;
        const Frame &f = _frames[size_t(next)];
        if (_drawn >= 0)
            Dispose(_frames[size_t(_drawn)]);
        // Frames before the one asked for whose pixels would only be covered
        // again are still drawn: a later frame may show them through.
        try
        {
            _row.resize(size_t(f.width));
            if (f.disposal == DISPOSE_PREVIOUS)
                _under = _canvas;
            else
                _under.clear();
        }
        catch (const std::bad_alloc &)
        {
            return Status::OutOfMemory;
        }
        if (!ReadFrameRows(gif, f, _row.data(), [&](int y) { DrawRow(f, y); }))
            return Status::Corrupt;
        _drawn = next++;
    }
    return Status::Ok;
}

// The first frame when it covers the whole screen: nothing lies under it,
// so its rows go through its table straight into the caller's rows.  The
// kept composition is given up; a later frame starts again from the top.
Status GifBitmap::DecodeFirstDirect(Layout layout, uint8_t *top, ptrdiff_t stride)
{
    const Frame &f = _frames[0];
    Status s = Restart(false);
    if (s != Status::Ok)
        return s;
    GifFileType *gif = _gif.get();
    std::vector<uint32_t> palette(256, 0xFF000000u);
    std::copy(f.palette.begin(), f.palette.end(), palette.begin());
    if (f.transparent >= 0 && f.transparent < 256)
        palette[size_t(f.transparent)] = 0; // as the transparent canvas shows it
    for (;;)
    {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return Status::Corrupt;
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
        int code = 0;
        GifByteType *block = nullptr;
        if (type != EXTENSION_RECORD_TYPE || DGifGetExtension(gif, &code, &block) == GIF_ERROR ||
            !SkipExtension(gif, block))
            return Status::Corrupt;
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR)
        return Status::Corrupt;
    _row.resize(size_t(f.width));
    const bool ok = ReadFrameRows(gif, f, _row.data(), [&](int y) {
        if (uint32_t(y) < _height)
            ConvertRow(RowKind::Indexed8, _row.data(), _width, palette.data(), palette.size(), layout,
                       top + ptrdiff_t(y) * stride);
    });
    if (!ok)
        return Status::Corrupt;
    _gif.reset();
    return Status::Ok;
}

Status GifBitmap::Decode(Layout layout, uint8_t *top, ptrdiff_t stride)
{
    if (!top)
        return Status::InvalidArgument;
    if (layout == Layout::Gray16)
        return Status::InvalidArgument;
    const Frame &first = _frames[0];
    const bool covers = first.left == 0 && first.top == 0 && uint32_t(first.width) >= _width &&
                        uint32_t(first.height) >= _height;
    if (_active == 0 && covers && !(_gif && _drawn == 0))
    {
        Status s = Status::OutOfMemory;
        try
        {
            s = DecodeFirstDirect(layout, top, stride);
        }
        catch (const std::bad_alloc &)
        {
        }
        _gif.reset();
        _drawn = -1;
        return s;
    }
    Status s = Compose(_active);
    if (s != Status::Ok)
    {
        _gif.reset();
        _drawn = -1;
        return s;
    }
    for (uint32_t y = 0; y < _height; ++y)
        ConvertRow(RowKind::ARGB32, &_canvas[size_t(y) * _width], _width, nullptr, 0, layout,
                   top + ptrdiff_t(y) * stride);
    return Status::Ok;
}

std::vector<uint32_t> TableOf(const ColorMapObject *map)
{
    std::vector<uint32_t> table;
    if (!map || !map->Colors || map->ColorCount <= 0)
        return table;
    const int n = std::min(map->ColorCount, 256);
    table.reserve(size_t(n));
    for (int k = 0; k < n; ++k)
        table.push_back(Argb(255, map->Colors[k].Red, map->Colors[k].Green, map->Colors[k].Blue));
    return table;
}

// The walk at open: every whole frame with what it needs for composing.
Status WalkFrames(GifFileType *gif, const Span &span, uint32_t width, uint32_t height, std::vector<Frame> &frames,
                  int &loop)
{
    const std::vector<uint32_t> global = TableOf(gif->SColorMap);
    GraphicsControlBlock gcb{};
    bool haveGcb = false;
    bool alphaSoFar = false;
    for (;;)
    {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE)
            break;
        if (type == EXTENSION_RECORD_TYPE)
        {
            int code = 0;
            GifByteType *block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                break;
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                haveGcb = DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK;
            const bool netscape = code == APPLICATION_EXT_FUNC_CODE && block && block[0] == 11 &&
                                  (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 ||
                                   std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
            if (block && DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                break;
            if (netscape && block && block[0] >= 3 && block[1] == 1)
                loop = block[2] | (block[3] << 8);
            if (!SkipExtension(gif, block))
                break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR)
            break;
        Frame f;
        const GifImageDesc &d = gif->Image;
        f.left = d.Left;
        f.top = d.Top;
        f.width = d.Width;
        f.height = d.Height;
        f.interlaced = d.Interlace;
        // The byte giflib read last is the code size of the image data.
        const unsigned codeSize = span.pos > 0 ? span.data[span.pos - 1] : 8u;
        const size_t dataStart = span.pos;
        if (d.ColorMap && d.ColorMap->ColorCount > 0)
        {
            f.palette = TableOf(d.ColorMap);
            f.colorBits = d.ColorMap->BitsPerPixel;
        }
        else if (!global.empty())
        {
            f.palette = global;
            f.colorBits = gif->SColorMap->BitsPerPixel;
        }
        else
        {
            const unsigned bits = std::min(std::max(codeSize, 1u), 8u);
            const unsigned levels = 1u << bits;
            for (unsigned k = 0; k < levels; ++k)
            {
                const unsigned g = k * 255u / (levels - 1);
                f.palette.push_back(Argb(255, g, g, g));
            }
            f.colorBits = int(bits);
        }
        if (haveGcb)
        {
            f.disposal = gcb.DisposalMode;
            f.delay = gcb.DelayTime;
            f.transparent = gcb.TransparentColor;
            if (f.transparent >= 0 && size_t(f.transparent) < f.palette.size())
                f.palette[size_t(f.transparent)] &= 0x00FFFFFFu;
        }
        haveGcb = false;
        if (!SkipFrameData(gif))
            break;
        const uint64_t pixels = uint64_t(f.width) * uint64_t(f.height);
        if (pixels > uint64_t(span.pos - dataStart) * kMaxPixelsPerDataByte + 4096)
            break;
        const bool covers = f.left <= 0 && f.top <= 0 && int64_t(f.left) + f.width >= int64_t(width) &&
                            int64_t(f.top) + f.height >= int64_t(height);
        alphaSoFar = alphaSoFar || !covers || f.transparent >= 0 || f.disposal == DISPOSE_BACKGROUND;
        f.hasAlpha = alphaSoFar;
        frames.push_back(std::move(f));
    }
    return frames.empty() ? Status::Corrupt : Status::Ok;
}

// The logical screen is filled whole for every frame, but no data stands
// behind the part no frame covers: a few hundred bytes could otherwise make
// the reader fill gigabytes.  A large screen must be mostly covered by the
// bounding box of its frames.
bool CanvasFitsFrames(uint32_t width, uint32_t height, const std::vector<Frame> &frames)
{
    const uint64_t screen = uint64_t(width) * height;
    if (screen <= (uint64_t(1) << 24))
        return true;
    int64_t x0 = width, y0 = height, x1 = 0, y1 = 0;
    for (const Frame &f : frames)
    {
        x0 = std::min<int64_t>(x0, std::max(f.left, 0));
        y0 = std::min<int64_t>(y0, std::max(f.top, 0));
        x1 = std::max<int64_t>(x1, std::min<int64_t>(int64_t(f.left) + f.width, width));
        y1 = std::max<int64_t>(y1, std::min<int64_t>(int64_t(f.top) + f.height, height));
    }
    const uint64_t covered = x1 > x0 && y1 > y0 ? uint64_t(x1 - x0) * uint64_t(y1 - y0) : 0;
    return covered * 16 >= screen;
}

} // namespace

std::unique_ptr<Bitmap> OpenGIF(const Input &in, const Limits &limits, Status *status)
{
    *status = Status::Corrupt;
    Span span{in.data, in.size, 0};
    int error = 0;
    GifHandle gif(DGifOpen(&span, &ReadSpan, &error));
    if (!gif)
        return nullptr;
    const uint32_t width = uint32_t(std::max(gif->SWidth, 0)), height = uint32_t(std::max(gif->SHeight, 0));
    *status = CheckFrameSize(width, height, limits);
    if (*status != Status::Ok)
        return nullptr;
    try
    {
        std::vector<Frame> frames;
        int loop = -1;
        *status = WalkFrames(gif.get(), span, width, height, frames, loop);
        if (*status != Status::Ok)
            return nullptr;
        if (!CanvasFitsFrames(width, height, frames))
        {
            *status = Status::Corrupt;
            return nullptr;
        }
        return std::make_unique<GifBitmap>(in, width, height, std::move(frames), loop, limits.maxBytes);
    }
    catch (const std::bad_alloc &)
    {
        *status = Status::OutOfMemory;
        return nullptr;
    }
}

} // namespace zyncodec
