// Tone operations of ZYNPixelImage, in place on the byte pixels:
//   Dither                 Floyd-Steinberg error diffusion of an L image
//   DitherAverageThreshold threshold of an L image at its mean
//   Sharpen                3 x 3 sharpening of any byte layout
#include "ZYNPixelImage.h"

#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNPixelBufferAllocation.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace
{
// One diffusion share: a signed division that truncates toward zero, which
// is what keeps the results identical from one platform to the next.
inline int32_t Share(int32_t err, int32_t weight) { return err * weight / 16; }

inline unsigned char ClampRound(float v)
{
    // trunc(v + 0.5), then 0 below 0 and 255 above 255.  The clamps come
    // first so that the conversion to an integer (which truncates toward
    // zero, like trunc) only ever sees values in 0 to 256.
    const float t = v + 0.5f;
    if (!(t > 0.0f)) return 0;
    if (t >= 256.0f) return 255;
    return static_cast<unsigned char>(static_cast<int>(t));
}

struct SharpenWeights
{
    float edge, diagonal;
    float interior, border, corner; // centre weights
};

SharpenWeights MakeWeights(int amount)
{
    SharpenWeights w;
    const float s = static_cast<float>(amount) / 100.0f;
    w.edge = -s;
    w.diagonal = s / -1.4142135f;
    w.interior = 1.0f - 4.0f * w.diagonal - 4.0f * w.edge;
    w.border = 1.0f - 2.0f * w.diagonal - 3.0f * w.edge;
    w.corner = 1.0f - 2.0f * w.edge - w.diagonal;
    return w;
}

// Filters one output byte at (x, y), channel c, reading only neighbours that
// exist.  Used for the border pixels, where the neighbour set changes.
unsigned char SharpenAtBorder(const unsigned char *src, int W, int H, int B, int x, int y, int c,
                              const SharpenWeights &w)
{
    const bool left = x > 0, right = x < W - 1, down = y > 0, up = y < H - 1;
    const int edges = left + right + down + up;
    const float centre = edges == 4 ? w.interior : edges == 3 ? w.border : w.corner;
    const size_t row = static_cast<size_t>(W) * B;
    const unsigned char *p = src + static_cast<size_t>(y) * row + static_cast<size_t>(x) * B + c;
    float v = centre * p[0];
    if (left) v += w.edge * p[-B];
    if (right) v += w.edge * p[B];
    if (down) v += w.edge * p[-static_cast<ptrdiff_t>(row)];
    if (up) v += w.edge * p[row];
    if (down && left) v += w.diagonal * p[-static_cast<ptrdiff_t>(row) - B];
    if (down && right) v += w.diagonal * p[-static_cast<ptrdiff_t>(row) + B];
    if (up && left) v += w.diagonal * p[row - B];
    if (up && right) v += w.diagonal * p[row + B];
    return ClampRound(v);
}

// The interior of one row: every neighbour exists, so the loop has no branch.
// The terms are summed in the same order as at the border.
void SharpenInteriorRow(const unsigned char *src, unsigned char *dst, int W, int B, int y, const SharpenWeights &w)
{
    const size_t row = static_cast<size_t>(W) * B;
    const unsigned char *mid = src + static_cast<size_t>(y) * row;
    const unsigned char *below = mid - row;
    const unsigned char *above = mid + row;
    unsigned char *out = dst + static_cast<size_t>(y) * row;
    const size_t end = row - B;
    for (size_t i = B; i < end; ++i) {
        float v = w.interior * mid[i];
        v += w.edge * mid[i - B];
        v += w.edge * mid[i + B];
        v += w.edge * below[i];
        v += w.edge * above[i];
        v += w.diagonal * below[i - B];
        v += w.diagonal * below[i + B];
        v += w.diagonal * above[i - B];
        v += w.diagonal * above[i + B];
        out[i] = ClampRound(v);
    }
}
} // namespace

int ZYNPixelImage::Dither()
{
    if (_format != L || !_pixels) return 1;
    if (IsReadOnly()) {
        ZYNPixelImageAccess::SetError("ReadOnly");
        return 2;
    }
    const int W = _width, H = _height;
    if (W <= 0 || H <= 0) return 1;

    std::unique_ptr<int32_t[]> acc(new (std::nothrow) int32_t[2 * static_cast<size_t>(W)]);
    if (!acc) {
        ZYNPixelImageAccess::SetError("MemoryAllocFail");
        return 1;
    }
    int32_t *current = acc.get();
    int32_t *next = acc.get() + W;
    for (int x = 0; x < W; ++x) current[x] = _pixels[x];

    for (int y = 0; y < H; ++y) {
        unsigned char *out = _pixels + static_cast<size_t>(y) * W;
        const bool hasNext = y < H - 1;
        if (hasNext) {
            const unsigned char *in = out + W;
            for (int x = 0; x < W; ++x) next[x] = in[x];
        }
        for (int x = 0; x < W; ++x) {
            const int32_t v = current[x];
            const int32_t o = v <= 127 ? 0 : 255;
            out[x] = static_cast<unsigned char>(o);
            const int32_t err = v - o;
            if (x < W - 1) current[x + 1] += Share(err, 7);
            if (hasNext) {
                if (x > 0) next[x - 1] += Share(err, 3);
                next[x] += Share(err, 5);
                if (x < W - 1) next[x + 1] += Share(err, 1);
            }
        }
        if (hasNext) std::swap(current, next);
    }
    SafeDoneSecondary(); // a cached secondary layout shows the old pixels
    SetImagePixelsModification();
    return 0;
}

int ZYNPixelImage::DitherAverageThreshold()
{
    if (_format != L || !_pixels) return 1;
    if (IsReadOnly()) {
        ZYNPixelImageAccess::SetError("ReadOnly");
        return 2;
    }
    if (_width <= 0 || _height <= 0) return 1;
    const size_t n = static_cast<size_t>(_width) * static_cast<size_t>(_height);
    // A 64-bit sum: a 32-bit one wraps from 16,843,010 bright pixels on (an
    // A4 page at 600 dpi holds 35 million) and gives a mean near 0.  Below
    // that the two give the same mean.
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += _pixels[i];
    const uint64_t mean = sum / n;
    for (size_t i = 0; i < n; ++i) _pixels[i] = _pixels[i] > mean ? 255 : 0;
    SafeDoneSecondary(); // a cached secondary layout shows the old pixels
    SetImagePixelsModification();
    return 0;
}

int ZYNPixelImage::Sharpen(int amount)
{
    if (_format == BILEVEL || !IsValid() || ZYNIsS3TCFormat(_format) || ZYNIsFloatFormat(_format)) return 1;
    if (_width < 3 || _height < 3) return 1;
    if (!_pixels) return 1;
    if (amount < 1) return 2;
    if (IsReadOnly()) {
        ZYNPixelImageAccess::SetError("ReadOnly");
        return 2;
    }
    const int W = _width, H = _height, B = GetBytesPerPixel();
    const unsigned int size = ZYNCheckBufferSize(W, H, B);
    std::unique_ptr<unsigned char[]> out(ZYNNewPixelBuffer(size, PIXELS_UNFILLED));
    if (!out) {
        ZYNPixelImageAccess::SetError("MemoryAllocFail");
        return 1;
    }
    const SharpenWeights w = MakeWeights(amount);
    for (int y = 0; y < H; ++y) {
        const bool borderRow = y == 0 || y == H - 1;
        unsigned char *dst = out.get() + static_cast<size_t>(y) * W * B;
        if (borderRow) {
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < B; ++c) dst[x * B + c] = SharpenAtBorder(_pixels, W, H, B, x, y, c, w);
            continue;
        }
        for (int c = 0; c < B; ++c) {
            dst[c] = SharpenAtBorder(_pixels, W, H, B, 0, y, c, w);
            dst[(W - 1) * B + c] = SharpenAtBorder(_pixels, W, H, B, W - 1, y, c, w);
        }
        SharpenInteriorRow(_pixels, out.get(), W, B, y, w);
    }
    std::memcpy(_pixels, out.get(), size);
    SafeDoneSecondary(); // a cached secondary layout shows the old pixels
    SetImagePixelsModification();
    return 0;
}
