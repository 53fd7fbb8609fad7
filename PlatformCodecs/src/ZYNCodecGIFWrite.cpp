// GIF writing on giflib: one frame, written into memory.  Indexed pictures
// keep their palette; colour pictures with at most 256 colours get exactly
// those colours, others a palette chosen by median cut over the pixels and
// Floyd-Steinberg error diffusion.  Pixels of 32-bit pictures with alpha
// below 128 (and palette entries with such alpha) become the transparent
// index; the other alphas are dropped, as GIF has no partial transparency.
#include "ZYNCodecInternal.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <limits>

namespace zyncodec
{

namespace
{

// EncodeGIF allocates one index byte per pixel, has those indices and a table filled in by one of
// three routes, and hands the result to Write, which drives giflib. Indexed sources go through
// FromIndexed. Colour sources try ExactTable first, and when that gives up, MedianCut builds a
// table and Diffuse maps the pixels to it, overwriting whatever ExactTable left behind. The
// Indexed structure is the only state passed between these steps, and giflib's bytes reach the
// caller's vector through WriteVector.
constexpr uint32_t kNoColour = 0xFFFFFFFFu;

// The output callback giflib calls for each chunk; UserData is the vector given to EGifOpen. The
// bytes are appended, so the vector must be empty when encoding starts.
int WriteVector(GifFileType *gif, const GifByteType *data, int length)
{
    auto *out = static_cast<std::vector<uint8_t> *>(gif->UserData);
    try
    {
        out->insert(out->end(), data, data + length);
    }
    catch (const std::bad_alloc &)
    {
        // An exception must not unwind through giflib's C frames. A count other than the requested
        // length makes giflib report a write error instead.
        return 0;
    }
    return length;
}

// The picture as indices with its table, ready to write.
struct Indexed
{
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> palette; // 0x00RRGGBB
    // -1 means no transparent entry; otherwise an index into palette.
    int transparent = -1;
};

// A small open-addressing set of colours that gives up past 256.
class ColourSet
{
public:
    // Colours passed to Find have a zero top byte, so the all-ones marker cannot collide with a
    // real one.
    ColourSet() { _keys.fill(kNoColour); }
    // The index of `rgb`, adding it; -1 once more than 256 colours were seen.
    int Find(uint32_t rgb)
    {
        // The product wraps at 32 bits and its top 10 bits give a slot from 0 to 1023, matching
        // the array size.
        size_t h = (rgb * 2654435761u) >> 22; // 10 bits
        for (;;)
        {
            if (_keys[h] == rgb)
                return _values[h];
            if (_keys[h] == kNoColour)
            {
                // At most 256 of the 1024 slots are ever taken, so probing always meets a match or
                // a free slot and the loop ends. Colours already stored are still found once the
                // set is full.
                if (colours.size() >= 256)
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
    std::array<uint32_t, 1024> _keys;
    std::array<int, 1024> _values{};
};

// One pixel of a 24- or 32-bit source, in either byte order.
inline void Fetch(const EncodeSource &s, const uint8_t *row, uint32_t x, int &r, int &g, int &b, bool &clear)
{
    const size_t bpp = s.pixelFormat == PixelFormat::ARGB32 ? 4 : 3;
    const uint8_t *p = row + bpp * size_t(x);
    r = s.rgbOrder ? p[0] : p[2];
    g = p[1];
    b = s.rgbOrder ? p[2] : p[0];
    // The size test comes first because in a 24-bit row p[3] belongs to the next pixel, or lies
    // past the row at its last pixel.
    clear = bpp == 4 && p[3] < 128;
}

// Exact table when the picture has few enough colours; false otherwise.
bool ExactTable(const EncodeSource &s, Indexed &out)
{
    ColourSet set;
    bool anyClear = false;
    const size_t w = s.width;
    for (uint32_t y = 0; y < s.height; ++y)
    {
        const uint8_t *row = s.top + ptrdiff_t(y) * s.stride;
        uint8_t *dst = out.pixels.data() + size_t(y) * w;
        for (uint32_t x = 0; x < s.width; ++x)
        {
            int r, g, b;
            bool clear;
            Fetch(s, row, x, r, g, b, clear);
            if (clear)
            {
                anyClear = true;
                dst[x] = 0; // fixed below, once the transparent index is known
                continue;
            }
            const int index = set.Find(uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b));
            if (index < 0)
                return false;
            dst[x] = uint8_t(index);
        }
    }
    // The transparent index needs a slot of its own: 256 colours plus a clear pixel would make 257
    // entries and fail, while 255 plus a clear pixel just fit.
    if (set.colours.size() + (anyClear ? 1 : 0) > 256)
        return false;
    out.palette = set.colours;
    if (anyClear)
    {
        out.transparent = int(out.palette.size());
        out.palette.push_back(0);
        for (uint32_t y = 0; y < s.height; ++y)
        {
            const uint8_t *row = s.top + ptrdiff_t(y) * s.stride;
            uint8_t *dst = out.pixels.data() + size_t(y) * w;
            // Clear pixels were seen, so the source is 32-bit and the fixed step of 4 bytes is
            // right. The second pass reads alpha again because a 0 in dst may also be a genuine
            // index 0.
            for (uint32_t x = 0; x < s.width; ++x)
                if (row[4 * size_t(x) + 3] < 128)
                    dst[x] = uint8_t(out.transparent);
        }
    }
    return true;
}

// Median cut over a 5-bit-per-channel histogram; each box's colour is the
// mean of the pixels that fell into it.
struct Bin
{
    // Five bits each of red, green and blue, red highest. The sums keep the full 8-bit values, so
    // the averages are finer than the cells.
    uint16_t key;
    uint32_t count;
    uint64_t sum[3];
};

// Returns between one and `wanted` colours. Boxes are adjoining ranges of `bins`, so sorting
// inside one box leaves the others intact.
std::vector<uint32_t> MedianCut(const EncodeSource &s, size_t wanted)
{
    std::vector<Bin> bins(32768);
    for (size_t k = 0; k < bins.size(); ++k)
        bins[k] = Bin{uint16_t(k), 0, {0, 0, 0}};
    for (uint32_t y = 0; y < s.height; ++y)
    {
        const uint8_t *row = s.top + ptrdiff_t(y) * s.stride;
        for (uint32_t x = 0; x < s.width; ++x)
        {
            int r, g, b;
            bool clear;
            Fetch(s, row, x, r, g, b, clear);
            if (clear)
                continue;
            // For example, the colour 200, 100, 50 gives 25, 12, 6 and lands in bin 25 * 1024 + 12
            // * 32 + 6 = 25990.
            Bin &bin = bins[size_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))];
            bin.count++;
            bin.sum[0] += unsigned(r);
            bin.sum[1] += unsigned(g);
            bin.sum[2] += unsigned(b);
        }
    }
    // Without the empty bins, every box of two or more bins has pixels and differs in some
    // channel, so it can be split.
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
            // With reds from 3 to 10 over 5 pixels, the range is 8 and the score 8 * 8 * 5 = 320.
            // The strict comparison lets the earlier channel win a tie.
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
        // The best score being 0 means each box is down to a single bin or none, so the palette
        // stays shorter than wanted.
        if (boxes[pick].score == 0)
            break;
        // A copy, because boxes[pick] is overwritten below while box.end is still needed, and
        // push_back may move the array.
        const Box box = boxes[pick];
        const int axis = box.axis;
        std::sort(bins.begin() + ptrdiff_t(box.begin), bins.begin() + ptrdiff_t(box.end),
                  [&](const Bin &a, const Bin &b) { return channel(a, axis) < channel(b, axis); });
        uint64_t total = 0, half = 0;
        for (size_t k = box.begin; k < box.end; ++k)
            total += bins[k].count;
        size_t cut = box.begin + 1;
        // Cuts after the bin where the running count reaches half the pixels. Stopping one short
        // of the end keeps both parts non-empty: counts 1, 1, 6 never reach half within the loop,
        // so the cut falls before the 6.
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
        // Adding n / 2 rounds to nearest: a sum of 11 over 2 pixels gives 6.
        palette.push_back(uint32_t((sum[0] + n / 2) / n) << 16 | uint32_t((sum[1] + n / 2) / n) << 8 |
                          uint32_t((sum[2] + n / 2) / n));
    }
    if (palette.empty())
        palette.push_back(0);
    return palette;
}

// Maps the picture to `palette` with Floyd-Steinberg error diffusion.  The
// nearest entry is looked up per 5-bit-per-channel cell, filled on first use
// (the diffusion carries the cell's rounding on to the next pixels).
bool Diffuse(const EncodeSource &s, const std::vector<uint32_t> &palette, int transparent, Indexed &out)
{
    // -1 marks a cell not looked up yet; palette indices are at most 255 and fit easily.
    std::vector<int16_t> nearest(size_t(1) << 15, -1);
    const size_t w = s.width;
    // Pixel x keeps its errors at slot x + 1, so the writes to the left of the first pixel and to
    // the right of the last stay inside the buffer.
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
            // Green differences weigh most and red least. The largest possible sum, 9 * 255 * 255
            // = 585225, fits in 32 bits.
            dist[k] = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
        }
        // The transparent entry is stored as black, so without this dark opaque pixels could match
        // it and vanish.
        if (transparent >= 0 && size_t(transparent) < entries)
            dist[size_t(transparent)] = std::numeric_limits<int32_t>::max();
        const int best = int(std::min_element(dist.begin(), dist.end()) - dist.begin());
        nearest[cell] = int16_t(best);
        return best;
    };
    for (uint32_t y = 0; y < s.height; ++y)
    {
        const uint8_t *row = s.top + ptrdiff_t(y) * s.stride;
        uint8_t *dst = out.pixels.data() + size_t(y) * w;
        // After the swap this buffer still holds the errors of a finished row, which must not leak
        // into the row below.
        std::fill(next, next + (w + 2) * 3, 0);
        for (uint32_t x = 0; x < s.width; ++x)
        {
            int v[3];
            bool clear;
            Fetch(s, row, x, v[0], v[1], v[2], clear);
            int *e = cur + (size_t(x) + 1) * 3;
            if (clear)
            {
                // Clear pixels drop the error they received and pass none on.
                dst[x] = uint8_t(transparent);
                continue;
            }
            // Rounds to nearest on both sides of zero: 24 sixteenths add 2 and -24 take away 2.
            // The clamp also keeps the cell index in closest within its table.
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
                // The shares 7, 3, 5 and 1 add up to 16, so the whole difference is handed on; the
                // division waits until the receiving pixel is read.
                e[3 + c] += d * 7;
                n[c - 3] += d * 3;
                n[c] += d * 5;
                n[c + 3] += d;
            }
        }
        std::swap(cur, next);
    }
    return true;
}

// Indexed sources: their own table, padded over every index used.
void FromIndexed(const EncodeSource &s, Indexed &out)
{
    const size_t w = s.width;
    size_t used = 0;
    for (uint32_t y = 0; y < s.height; ++y)
    {
        const uint8_t *row = s.top + ptrdiff_t(y) * s.stride;
        uint8_t *dst = out.pixels.data() + size_t(y) * w;
        for (uint32_t x = 0; x < s.width; ++x)
        {
            // One-bit pixels are packed from the high bit down: pixel 10 is bit 5 of byte 1.
            dst[x] = s.pixelFormat == PixelFormat::Indexed1 ? uint8_t((row[x / 8] >> (7 - x % 8)) & 1) : row[x];
            used = std::max(used, size_t(dst[x]) + 1);
        }
    }
    // At least as many entries as the highest index used plus one, so no pixel points outside the
    // written table.
    const size_t n = std::max(std::min(s.palette.size(), size_t(256)), used);
    for (size_t k = 0; k < n; ++k)
    {
        // An index past the table reads as opaque black.
        const uint32_t v = k < s.palette.size() ? s.palette[k] : 0xFF000000u;
        out.palette.push_back(v & 0x00FFFFFFu);
        if (out.transparent < 0 && (v >> 24) < 128)
            out.transparent = int(k);
    }
}

// Needs a palette of at most 256 entries with all indices inside it. Giflib failures of any kind
// are answered as OutOfMemory, and `out` may then hold a partial file, which the caller clears.
Status Write(const EncodeSource &s, Indexed &picture, std::vector<uint8_t> &out)
{
    // GIF tables have a power-of-two size: 5 entries give 3 bits and a table of 8, the spare ones
    // black.
    int bits = 1;
    while ((size_t(1) << bits) < picture.palette.size())
        ++bits;
    // Allocated before the giflib handle is opened, so a bad_alloc here leaves no handle behind.
    std::vector<GifColorType> colours(size_t(1) << bits, GifColorType{0, 0, 0});
    for (size_t k = 0; k < picture.palette.size(); ++k)
        colours[k] = GifColorType{GifByteType(picture.palette[k] >> 16), GifByteType(picture.palette[k] >> 8),
                                  GifByteType(picture.palette[k])};
    int error = 0;
    GifFileType *gif = EGifOpen(&out, &WriteVector, &error);
    if (!gif)
        return Status::OutOfMemory;
    ColorMapObject *map = GifMakeMapObject(int(colours.size()), colours.data());
    bool ok = map != nullptr;
    // Asks for GIF89a, which the transparency extension needs. It has to come before the screen
    // descriptor, since the version goes out with the header.
    EGifSetGifVersion(gif, true);
    ok = ok && EGifPutScreenDesc(gif, int(s.width), int(s.height), bits, 0, map) == GIF_OK;
    if (ok && picture.transparent >= 0)
    {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = picture.transparent;
        GifByteType ext[4];
        const size_t len = EGifGCBToExtension(&gcb, ext);
        // The graphics control extension applies to the image that follows it, so it must precede
        // the image descriptor.
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext) == GIF_OK;
    }
    // A null local map makes the image use the global table of the screen descriptor.
    ok = ok && EGifPutImageDesc(gif, 0, 0, int(s.width), int(s.height), false, nullptr) == GIF_OK;
    for (uint32_t y = 0; ok && y < s.height; ++y)
        ok = EGifPutLine(gif, picture.pixels.data() + size_t(y) * s.width, int(s.width)) == GIF_OK;
    // Called after a failure too, as it releases the handle. Its result counts because closing
    // writes the end of the file.
    if (EGifCloseFile(gif, &error) != GIF_OK)
        ok = false;
    // Giflib keeps its own copy of the map, so this one is still ours to free.
    if (map)
        GifFreeMapObject(map);
    return ok ? Status::Ok : Status::OutOfMemory;
}

} // namespace

// On any status but Ok, `out` is left empty.
Status EncodeGIF(const EncodeSource &s, const EncodeOptions &, std::vector<uint8_t> &out)
{
    out.clear();
    // GIF stores width and height in 16 bits.
    if (s.width > 65535 || s.height > 65535)
        return Status::TooLarge;
    try
    {
        Indexed picture;
        picture.pixels.resize(size_t(s.width) * s.height);
        switch (s.pixelFormat)
        {
        case PixelFormat::Indexed1:
        case PixelFormat::Indexed8: FromIndexed(s, picture); break;
        case PixelFormat::RGB24:
        case PixelFormat::ARGB32:
            if (!ExactTable(s, picture))
            {
                bool anyClear = false;
                for (uint32_t y = 0; s.pixelFormat == PixelFormat::ARGB32 && !anyClear && y < s.height; ++y)
                    for (uint32_t x = 0; x < s.width && !anyClear; ++x)
                        anyClear = s.top[ptrdiff_t(y) * s.stride + 4 * ptrdiff_t(x) + 3] < 128;
                // One of the 256 slots is held back when a transparent entry has to follow, so its
                // index is at most 255.
                picture.palette = MedianCut(s, anyClear ? 255 : 256);
                picture.transparent = -1;
                if (anyClear)
                {
                    picture.transparent = int(picture.palette.size());
                    picture.palette.push_back(0);
                }
                Diffuse(s, picture.palette, picture.transparent, picture);
            }
            break;
        default: return Status::InvalidArgument;
        }
        Status st = Write(s, picture, out);
        if (st != Status::Ok)
            out.clear();
        return st;
    }
    catch (const std::bad_alloc &)
    {
        out.clear();
        return Status::OutOfMemory;
    }
}

} // namespace zyncodec
