// The row converter shared by every codec: one decoded row in, one row of a
// hand-out layout out.  One switch on the pair of kinds outside the pixel
// loop; same-layout pairs are plain copies.
#include "ZYNCodecInternal.h"

namespace zyncodec
{

int LayoutBytes(Layout layout)
{
    switch (layout)
    {
    case Layout::ARGB32: return 4;
    case Layout::Gray16: return 2;
    case Layout::Gray8: return 1;
    case Layout::GrayAlpha8: return 2;
    case Layout::RGB24: return 3;
    case Layout::RGBA32: return 4;
    }
    return 0;
}

uint8_t Sample16To8(uint16_t v)
{
    // round(v * 255 / 65535) = round(v / 257); v / 257 never falls on a half.
    return static_cast<uint8_t>((uint32_t(v) + 128u) / 257u);
}

namespace
{

struct Pixel
{
    uint8_t r, g, b, a;
};

// Grey of a colour pixel: (R + G + B) / 3 truncated (the same as the double
// division truncated, for sums of three bytes).
inline uint8_t GreyOf(unsigned r, unsigned g, unsigned b) { return static_cast<uint8_t>((r + g + b) / 3u); }

inline void Put(Layout layout, uint8_t *d, uint32_t x, Pixel p)
{
    switch (layout)
    {
    case Layout::ARGB32:
    {
        uint32_t v = (uint32_t(p.a) << 24) | (uint32_t(p.r) << 16) | (uint32_t(p.g) << 8) | p.b;
        std::memcpy(d + 4 * size_t(x), &v, 4);
        break;
    }
    case Layout::Gray16:
    {
        // Only reached for colour input when a caller forces it; widen the grey.
        uint16_t v = static_cast<uint16_t>(GreyOf(p.r, p.g, p.b) * 257u);
        std::memcpy(d + 2 * size_t(x), &v, 2);
        break;
    }
    case Layout::Gray8: d[x] = GreyOf(p.r, p.g, p.b); break;
    case Layout::GrayAlpha8:
        d[2 * size_t(x)] = GreyOf(p.r, p.g, p.b);
        d[2 * size_t(x) + 1] = p.a;
        break;
    case Layout::RGB24:
        d[3 * size_t(x)] = p.r;
        d[3 * size_t(x) + 1] = p.g;
        d[3 * size_t(x) + 2] = p.b;
        break;
    case Layout::RGBA32:
        d[4 * size_t(x)] = p.r;
        d[4 * size_t(x) + 1] = p.g;
        d[4 * size_t(x) + 2] = p.b;
        d[4 * size_t(x) + 3] = p.a;
        break;
    }
}

template <typename Fetch> void ConvertWith(Fetch fetch, uint32_t width, Layout layout, uint8_t *d)
{
    switch (layout)
    {
    case Layout::ARGB32:
        for (uint32_t x = 0; x < width; ++x)
            Put(Layout::ARGB32, d, x, fetch(x));
        break;
    case Layout::Gray16:
        for (uint32_t x = 0; x < width; ++x)
            Put(Layout::Gray16, d, x, fetch(x));
        break;
    case Layout::Gray8:
        for (uint32_t x = 0; x < width; ++x)
            Put(Layout::Gray8, d, x, fetch(x));
        break;
    case Layout::GrayAlpha8:
        for (uint32_t x = 0; x < width; ++x)
            Put(Layout::GrayAlpha8, d, x, fetch(x));
        break;
    case Layout::RGB24:
        for (uint32_t x = 0; x < width; ++x)
            Put(Layout::RGB24, d, x, fetch(x));
        break;
    case Layout::RGBA32:
        for (uint32_t x = 0; x < width; ++x)
            Put(Layout::RGBA32, d, x, fetch(x));
        break;
    }
}

// Grey input keeps its value in every grey layout (no division by three).
template <typename FetchGrey>
void ConvertGrey(FetchGrey fetch, uint32_t width, Layout layout, uint8_t *d)
{
    switch (layout)
    {
    case Layout::Gray8:
        for (uint32_t x = 0; x < width; ++x)
            d[x] = fetch(x).r;
        break;
    case Layout::GrayAlpha8:
        for (uint32_t x = 0; x < width; ++x)
        {
            Pixel p = fetch(x);
            d[2 * size_t(x)] = p.r;
            d[2 * size_t(x) + 1] = p.a;
        }
        break;
    default: ConvertWith(fetch, width, layout, d); break;
    }
}

} // namespace

void ConvertRow(RowKind kind, const void *source, uint32_t width, const uint32_t *palette, size_t paletteSize,
                Layout layout, uint8_t *d)
{
    const uint8_t *s = static_cast<const uint8_t *>(source);
    switch (kind)
    {
    case RowKind::Gray8:
        if (layout == Layout::Gray8)
        {
            std::memcpy(d, s, width);
            return;
        }
        ConvertGrey([s](uint32_t x) { return Pixel{s[x], s[x], s[x], 255}; }, width, layout, d);
        return;
    case RowKind::GrayAlpha8:
        if (layout == Layout::GrayAlpha8)
        {
            std::memcpy(d, s, 2 * size_t(width));
            return;
        }
        ConvertGrey([s](uint32_t x) { uint8_t g = s[2 * size_t(x)]; return Pixel{g, g, g, s[2 * size_t(x) + 1]}; },
                    width, layout, d);
        return;
    case RowKind::Gray16:
    {
        if (layout == Layout::Gray16)
        {
            std::memcpy(d, s, 2 * size_t(width));
            return;
        }
        auto fetch = [s](uint32_t x) {
            uint16_t g;
            std::memcpy(&g, s + 2 * size_t(x), 2);
            uint8_t v = Sample16To8(g);
            return Pixel{v, v, v, 255};
        };
        ConvertGrey(fetch, width, layout, d);
        return;
    }
    case RowKind::RGB24:
        if (layout == Layout::RGB24)
        {
            std::memcpy(d, s, 3 * size_t(width));
            return;
        }
        ConvertWith([s](uint32_t x) { const uint8_t *p = s + 3 * size_t(x); return Pixel{p[0], p[1], p[2], 255}; },
                    width, layout, d);
        return;
    case RowKind::RGBA32:
        if (layout == Layout::RGBA32)
        {
            std::memcpy(d, s, 4 * size_t(width));
            return;
        }
        ConvertWith([s](uint32_t x) { const uint8_t *p = s + 4 * size_t(x); return Pixel{p[0], p[1], p[2], p[3]}; },
                    width, layout, d);
        return;
    case RowKind::BGR24:
        ConvertWith([s](uint32_t x) { const uint8_t *p = s + 3 * size_t(x); return Pixel{p[2], p[1], p[0], 255}; },
                    width, layout, d);
        return;
    case RowKind::BGRA32:
        ConvertWith([s](uint32_t x) { const uint8_t *p = s + 4 * size_t(x); return Pixel{p[2], p[1], p[0], p[3]}; },
                    width, layout, d);
        return;
    case RowKind::ARGB32:
        if (layout == Layout::ARGB32)
        {
            std::memcpy(d, s, 4 * size_t(width));
            return;
        }
        ConvertWith(
            [s](uint32_t x) {
                uint32_t v;
                std::memcpy(&v, s + 4 * size_t(x), 4);
                return Pixel{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 24)};
            },
            width, layout, d);
        return;
    case RowKind::Indexed8:
        ConvertWith(
            [s, palette, paletteSize](uint32_t x) {
                uint32_t v = s[x] < paletteSize ? palette[s[x]] : 0xFF000000u;
                return Pixel{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 24)};
            },
            width, layout, d);
        return;
    }
}

} // namespace zyncodec
