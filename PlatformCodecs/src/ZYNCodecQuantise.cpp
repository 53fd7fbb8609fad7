// The one palette builder of the codec layer and of every indexed writer
// above it (GIF, palette TIFF, run-length BMP, InterLeave BitMap): indexed
// pictures keep their own table, pictures with few enough colours get
// exactly those, others a palette chosen by median cut over a 5-bit-per-
// channel histogram (the box whose widest channel range, squared, times
// its pixels is largest is split at its median; each entry is the mean of
// its pixels) and Floyd-Steinberg error diffusion onto it.
#include "ZYNCodecInternal.h"

#include <algorithm>
#include <array>
#include <limits>

namespace zyncodec
{

namespace
{

constexpr uint32_t kNoColour = 0xFFFFFFFFu;
constexpr uint32_t kOpaque = 0xFF000000u;

// A small open-addressing set of colours that gives up past `limit`.
class ColourSet
{
public:
    explicit ColourSet(size_t limit) : _limit(limit) { _keys.fill(kNoColour); }
    // The index of `rgb`, adding it; -1 once more than `limit` colours were seen.
    int Find(uint32_t rgb)
    {
        size_t h = (rgb * 2654435761u) >> 22; // 10 bits
        for (;;)
        {
            if (_keys[h] == rgb)
                return _values[h];
            if (_keys[h] == kNoColour)
            {
                if (colours.size() >= _limit)
                    return -1;
                _keys[h] = rgb;
                _values[h] = int(colours.size());
                colours.push_back(rgb);
                return _values[h];
            }
            h = (h + 1) & 1023;
        }
    }
    std::vector<uint32_t> colours;

private:
    size_t _limit;
    std::array<uint32_t, 1024> _keys;
    std::array<int, 1024> _values{};
};

const uint8_t *Row(const EncodeSource &s, uint32_t y) { return s.top + ptrdiff_t(y) * s.stride; }

// One pixel of a direct-colour source, in either byte order; `clear` when
// transparency is kept and the alpha is below 128.
inline void Fetch(const EncodeSource &s, bool transparency, const uint8_t *row, uint32_t x, int &r, int &g, int &b,
                  bool &clear)
{
    switch (s.pixelFormat)
    {
    case PixelFormat::GrayAlpha16:
    {
        const uint8_t *p = row + 2 * size_t(x);
        r = g = b = p[0];
        clear = transparency && p[1] < 128;
        return;
    }
    case PixelFormat::ARGB32:
    {
        const uint8_t *p = row + 4 * size_t(x);
        r = s.rgbOrder ? p[0] : p[2];
        g = p[1];
        b = s.rgbOrder ? p[2] : p[0];
        clear = transparency && p[3] < 128;
        return;
    }
    default:
    {
        const uint8_t *p = row + 3 * size_t(x);
        r = s.rgbOrder ? p[0] : p[2];
        g = p[1];
        b = s.rgbOrder ? p[2] : p[0];
        clear = false;
        return;
    }
    }
}

// Calls visit(i, r, g, b, clear) for pixel i of every row from the top
// until it answers false; false then.
template <class Visit>
bool EachPixel(const EncodeSource &s, bool transparency, Visit &&visit)
{
    size_t i = 0;
    for (uint32_t y = 0; y < s.height; ++y)
    {
        const uint8_t *row = Row(s, y);
        for (uint32_t x = 0; x < s.width; ++x, ++i)
        {
            int r, g, b;
            bool clear;
            Fetch(s, transparency, row, x, r, g, b, clear);
            if (!visit(i, r, g, b, clear))
                return false;
        }
    }
    return true;
}

bool AnyClear(const EncodeSource &s, bool transparency)
{
    if (!transparency || (s.pixelFormat != PixelFormat::ARGB32 && s.pixelFormat != PixelFormat::GrayAlpha16))
        return false;
    return !EachPixel(s, true, [](size_t, int, int, int, bool clear) { return !clear; });
}

// Exact table when the picture has few enough colours; false otherwise.
bool ExactTable(const EncodeSource &s, const QuantiseOptions &o, IndexedPicture &out)
{
    const bool anyClear = AnyClear(s, o.transparency);
    ColourSet set(o.maxColours - (anyClear ? 1 : 0));
    // Transparent pixels are marked with an index no colour gets and set once
    // the transparent entry, after the last colour, is known.
    std::vector<bool> clearPixels(anyClear ? out.indices.size() : 0);
    const bool fits = EachPixel(s, o.transparency, [&](size_t i, int r, int g, int b, bool clear) {
        if (clear)
        {
            clearPixels[i] = true;
            return true;
        }
        const int index = set.Find(uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b));
        out.indices[i] = uint8_t(index);
        return index >= 0;
    });
    if (!fits)
        return false;
    out.palette.clear();
    for (uint32_t c : set.colours)
        out.palette.push_back(kOpaque | c);
    if (anyClear)
    {
        out.transparent = int(out.palette.size());
        out.palette.push_back(0);
        for (size_t i = 0; i < clearPixels.size(); ++i)
            if (clearPixels[i])
                out.indices[i] = uint8_t(out.transparent);
    }
    return true;
}

struct Bin
{
    uint16_t key;
    uint32_t count;
    uint64_t sum[3];
};

std::vector<uint32_t> MedianCut(const EncodeSource &s, bool transparency, size_t wanted)
{
    std::vector<Bin> bins(32768);
    for (size_t k = 0; k < bins.size(); ++k)
        bins[k] = Bin{uint16_t(k), 0, {0, 0, 0}};
    EachPixel(s, transparency, [&](size_t, int r, int g, int b, bool clear) {
        if (clear)
            return true;
        Bin &bin = bins[size_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))];
        if (bin.count < std::numeric_limits<uint32_t>::max())
            bin.count++;
        bin.sum[0] += unsigned(r);
        bin.sum[1] += unsigned(g);
        bin.sum[2] += unsigned(b);
        return true;
    });
    bins.erase(std::remove_if(bins.begin(), bins.end(), [](const Bin &b) { return b.count == 0; }), bins.end());
    struct Box
    {
        size_t begin, end;
        uint64_t score; // widest channel range, squared, times the pixels; 0: cannot split
        int axis;
    };
    auto channel = [](const Bin &b, int c) { return (b.key >> (10 - 5 * c)) & 31; };
    auto measure = [&](size_t begin, size_t end) {
        Box box{begin, end, 0, 0};
        if (end - begin < 2)
            return box;
        int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
        uint64_t count = 0;
        for (size_t k = begin; k < end; ++k)
        {
            for (int c = 0; c < 3; ++c)
            {
                lo[c] = std::min(lo[c], channel(bins[k], c));
                hi[c] = std::max(hi[c], channel(bins[k], c));
            }
            count += bins[k].count;
        }
        for (int c = 0; c < 3; ++c)
        {
            const uint64_t range = uint64_t(hi[c] - lo[c] + 1);
            if (hi[c] > lo[c] && range * range * count > box.score)
            {
                box.score = range * range * count;
                box.axis = c;
            }
        }
        return box;
    };
    std::vector<Box> boxes{measure(0, bins.size())};
    while (boxes.size() < wanted)
    {
        size_t pick = 0;
        for (size_t i = 1; i < boxes.size(); ++i)
            if (boxes[i].score > boxes[pick].score)
                pick = i;
        if (boxes[pick].score == 0)
            break;
        const Box box = boxes[pick];
        const int axis = box.axis;
        std::sort(bins.begin() + ptrdiff_t(box.begin), bins.begin() + ptrdiff_t(box.end),
                  [&](const Bin &a, const Bin &b) { return channel(a, axis) < channel(b, axis); });
        uint64_t total = 0, half = 0;
        for (size_t k = box.begin; k < box.end; ++k)
            total += bins[k].count;
        size_t cut = box.begin + 1;
        for (size_t k = box.begin; k < box.end - 1; ++k)
        {
            half += bins[k].count;
            cut = k + 1;
            if (half * 2 >= total)
                break;
        }
        boxes[pick] = measure(box.begin, cut);
        boxes.push_back(measure(cut, box.end));
    }
    std::vector<uint32_t> palette;
    for (const Box &box : boxes)
    {
        uint64_t n = 0, sum[3] = {0, 0, 0};
        for (size_t k = box.begin; k < box.end; ++k)
        {
            n += bins[k].count;
            for (int c = 0; c < 3; ++c)
                sum[c] += bins[k].sum[c];
        }
        if (n == 0)
            continue;
        palette.push_back(kOpaque | uint32_t((sum[0] + n / 2) / n) << 16 | uint32_t((sum[1] + n / 2) / n) << 8 |
                          uint32_t((sum[2] + n / 2) / n));
    }
    if (palette.empty())
        palette.push_back(kOpaque);
    return palette;
}

// Maps the picture to `out.palette` with Floyd-Steinberg error diffusion.
// The nearest entry is looked up per 5-bit-per-channel cell, filled on first
// use (the diffusion carries the cell's rounding on to the next pixels).
void Diffuse(const EncodeSource &s, bool transparency, IndexedPicture &out)
{
    const std::vector<uint32_t> &palette = out.palette;
    std::vector<int16_t> nearest(size_t(1) << 15, -1);
    const size_t w = s.width;
    std::vector<int> error((w + 2) * 6, 0); // two rows of R, G, B errors (in 1/16), one pixel of margin
    int *cur = error.data(), *next = cur + (w + 2) * 3;
    // The table by channel, so that the distances to every entry are worked
    // out in one vectorisable pass.
    const size_t entries = palette.size();
    std::vector<int32_t> pr(entries), pg(entries), pb(entries), dist(entries);
    for (size_t k = 0; k < entries; ++k)
    {
        pr[k] = int32_t(palette[k] >> 16 & 255);
        pg[k] = int32_t(palette[k] >> 8 & 255);
        pb[k] = int32_t(palette[k] & 255);
    }
    auto closest = [&](int r, int g, int b) {
        const size_t cell = size_t(r >> 3) << 10 | size_t(g >> 3) << 5 | size_t(b >> 3);
        if (nearest[cell] >= 0)
            return int(nearest[cell]);
        for (size_t k = 0; k < entries; ++k)
        {
            const int32_t dr = pr[k] - r, dg = pg[k] - g, db = pb[k] - b;
            dist[k] = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
        }
        if (out.transparent >= 0 && size_t(out.transparent) < entries)
            dist[size_t(out.transparent)] = std::numeric_limits<int32_t>::max();
        const int best = int(std::min_element(dist.begin(), dist.end()) - dist.begin());
        nearest[cell] = int16_t(best);
        return best;
    };
    for (uint32_t y = 0; y < s.height; ++y)
    {
        const uint8_t *row = Row(s, y);
        uint8_t *dst = out.indices.data() + size_t(y) * w;
        std::fill(next, next + (w + 2) * 3, 0);
        for (uint32_t x = 0; x < s.width; ++x)
        {
            int v[3];
            bool clear;
            Fetch(s, transparency, row, x, v[0], v[1], v[2], clear);
            int *e = cur + (size_t(x) + 1) * 3;
            if (clear)
            {
                dst[x] = uint8_t(out.transparent);
                continue;
            }
            for (int c = 0; c < 3; ++c)
                v[c] = std::min(255, std::max(0, v[c] + (e[c] + (e[c] >= 0 ? 8 : -8)) / 16));
            const int k = closest(v[0], v[1], v[2]);
            dst[x] = uint8_t(k);
            const int p[3] = {int(palette[size_t(k)] >> 16 & 255), int(palette[size_t(k)] >> 8 & 255),
                              int(palette[size_t(k)] & 255)};
            int *n = next + (size_t(x) + 1) * 3;
            for (int c = 0; c < 3; ++c)
            {
                const int d = v[c] - p[c];
                e[3 + c] += d * 7;
                n[c - 3] += d * 3;
                n[c] += d * 5;
                n[c + 3] += d;
            }
        }
        std::swap(cur, next);
    }
}

// Indexed sources: their own table, padded over every index used.  An
// index past the table reads as opaque black.
void FromIndexed(const EncodeSource &s, bool transparency, IndexedPicture &out)
{
    const size_t w = s.width;
    size_t used = 0;
    for (uint32_t y = 0; y < s.height; ++y)
    {
        const uint8_t *row = Row(s, y);
        uint8_t *dst = out.indices.data() + size_t(y) * w;
        for (uint32_t x = 0; x < s.width; ++x)
        {
            dst[x] = s.pixelFormat == PixelFormat::Indexed1 ? uint8_t((row[x / 8] >> (7 - x % 8)) & 1) : row[x];
            used = std::max(used, size_t(dst[x]) + 1);
        }
    }
    const size_t n = std::max(std::min(s.palette.size(), size_t(256)), used);
    out.palette.clear();
    for (size_t k = 0; k < n; ++k)
    {
        const uint32_t v = k < s.palette.size() ? s.palette[k] : kOpaque;
        if (transparency && out.transparent < 0 && (v >> 24) < 128)
        {
            out.transparent = int(k);
            out.palette.push_back(v & 0x00FFFFFFu);
        }
        else
            out.palette.push_back(kOpaque | v);
    }
}

bool ValidSource(const EncodeSource &s)
{
    if (!s.top || s.width == 0 || s.height == 0)
        return false;
    size_t minRow = 0;
    switch (s.pixelFormat)
    {
    case PixelFormat::Indexed1: minRow = (size_t(s.width) + 7) / 8; break;
    case PixelFormat::Indexed8: minRow = s.width; break;
    case PixelFormat::GrayAlpha16: minRow = 2 * size_t(s.width); break;
    case PixelFormat::RGB24: minRow = 3 * size_t(s.width); break;
    case PixelFormat::ARGB32: minRow = 4 * size_t(s.width); break;
    default: return false;
    }
    return size_t(s.stride < 0 ? -s.stride : s.stride) >= minRow;
}

} // namespace

Status Quantise(const EncodeSource &source, const QuantiseOptions &options, IndexedPicture &out)
{
    out = IndexedPicture();
    if (!ValidSource(source) || options.maxColours < 2 || options.maxColours > 256)
        return Status::InvalidArgument;
    size_t pixels = 0;
    if (!CheckedMulAdd(source.width, source.height, 0, &pixels))
        return Status::TooLarge;
    try
    {
        out.width = source.width;
        out.height = source.height;
        out.indices.resize(pixels);
        if (source.pixelFormat == PixelFormat::Indexed1 || source.pixelFormat == PixelFormat::Indexed8)
        {
            FromIndexed(source, options.transparency, out);
            return Status::Ok;
        }
        if (ExactTable(source, options, out))
            return Status::Ok;
        out.exact = false;
        out.palette.clear();
        if (!options.reduce)
        {
            out.indices.clear();
            return Status::Ok;
        }
        const bool anyClear = AnyClear(source, options.transparency);
        out.palette = MedianCut(source, options.transparency, options.maxColours - (anyClear ? 1 : 0));
        if (anyClear)
        {
            out.transparent = int(out.palette.size());
            out.palette.push_back(0);
        }
        Diffuse(source, options.transparency, out);
        return Status::Ok;
    }
    catch (const std::bad_alloc &)
    {
        out = IndexedPicture();
        return Status::OutOfMemory;
    }
}

} // namespace zyncodec
