// The S3TC block decoders: palettes of the colour block, explicit and
// interpolated alpha, one block into four rows of RGB or RGBA pixels, and the
// loop over a grid of blocks, written once as templates over the format and
// the pixel size and dispatched by one switch outside the loop.
#include "ZYNS3TCBlockDecoding.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ZYNS3TCDecoding
{
namespace
{
struct Colour565
{
    int r, g, b;
};

inline Colour565 Unpack(uint16_t c) { return {c >> 11, (c >> 5) & 63, c & 31}; }

// The byte value of a 5-bit and a 6-bit channel (v x 255 / 31 or / 63, truncated).
struct ExpandTables
{
    unsigned char five[32];
    unsigned char six[64];
    ExpandTables()
    {
        for (int v = 0; v < 32; ++v) five[v] = static_cast<unsigned char>(v * 255 / 31);
        for (int v = 0; v < 64; ++v) six[v] = static_cast<unsigned char>(v * 255 / 63);
    }
};
const ExpandTables g_expand;

// The four palette colours of a colour block as R, G, B, A bytes.
// `threeColourAllowed` is the DXT1 reading, where c0 <= c1 selects three
// colours and transparent black.
inline void ColourPalette(const unsigned char *block, bool threeColourAllowed, unsigned char bytes[4][4])
{
    const uint16_t v0 = static_cast<uint16_t>(block[0] | (block[1] << 8));
    const uint16_t v1 = static_cast<uint16_t>(block[2] | (block[3] << 8));
    const Colour565 c0 = Unpack(v0), c1 = Unpack(v1);
    Colour565 palette[4];
    unsigned char paletteAlpha[4] = {255, 255, 255, 255};
    palette[0] = c0;
    palette[1] = c1;
    if (!threeColourAllowed || v0 > v1) {
        palette[2] = {(2 * c0.r + c1.r) / 3, (2 * c0.g + c1.g) / 3, (2 * c0.b + c1.b) / 3};
        palette[3] = {(c0.r + 2 * c1.r) / 3, (c0.g + 2 * c1.g) / 3, (c0.b + 2 * c1.b) / 3};
    } else {
        palette[2] = {(c0.r + c1.r) / 2, (c0.g + c1.g) / 2, (c0.b + c1.b) / 2};
        palette[3] = {0, 0, 0};
        paletteAlpha[3] = 0;
    }
    for (int k = 0; k < 4; ++k) {
        bytes[k][0] = g_expand.five[palette[k].r];
        bytes[k][1] = g_expand.six[palette[k].g];
        bytes[k][2] = g_expand.five[palette[k].b];
        bytes[k][3] = paletteAlpha[k];
    }
}

// The 16 alpha values of an alpha block, in block order.
inline void ExplicitAlpha(const unsigned char *block, unsigned char alpha[16])
{
    for (int i = 0; i < 8; ++i) {
        alpha[2 * i] = static_cast<unsigned char>((block[i] & 15) * 17);
        alpha[2 * i + 1] = static_cast<unsigned char>((block[i] >> 4) * 17);
    }
}

inline void InterpolatedAlpha(const unsigned char *block, unsigned char alpha[16])
{
    const int a0 = block[0], a1 = block[1];
    unsigned char palette[8] = {static_cast<unsigned char>(a0), static_cast<unsigned char>(a1)};
    if (a0 > a1) {
        for (int k = 6; k >= 1; --k) palette[8 - k] = static_cast<unsigned char>((k * a0 + (7 - k) * a1 + 3) / 7);
    } else {
        for (int k = 4; k >= 1; --k) palette[6 - k] = static_cast<unsigned char>((k * a0 + (5 - k) * a1 + 2) / 5);
        palette[6] = 0;
        palette[7] = 255;
    }
    uint64_t bits = 0;
    for (int k = 0; k < 6; ++k) bits |= static_cast<uint64_t>(block[2 + k]) << (8 * k);
    for (int i = 0; i < 16; ++i) alpha[i] = palette[(bits >> (3 * i)) & 7];
}

// One block of `Source` as four rows of `Bpp`-byte pixels (RGB or RGBA):
// row r at rows[r].  Alpha is 255 where the format has none.
template <ZYNPixelImageFormat Source, int Bpp>
inline void DecodeBlockRows(const unsigned char *block, unsigned char *const rows[4])
{
    constexpr bool dxt1 = Source == RGB_S3TC_DXT1 || Source == RGBA_S3TC_DXT1;
    unsigned char colour[4][4];
    ColourPalette(dxt1 ? block : block + 8, dxt1, colour);
    unsigned char alpha[16];
    if constexpr (Source == RGBA_S3TC_DXT3) ExplicitAlpha(block, alpha);
    if constexpr (Source == RGBA_S3TC_DXT5) InterpolatedAlpha(block, alpha);
    const unsigned char *indices = dxt1 ? block + 4 : block + 12;
    for (int r = 0; r < 4; ++r) {
        const unsigned row = indices[r];
        unsigned char *out = rows[r];
        if constexpr (Bpp == 4) {
            for (int c = 0; c < 4; ++c) std::memcpy(out + 4 * c, colour[(row >> (2 * c)) & 3], 4);
            if constexpr (!dxt1)
                for (int c = 0; c < 4; ++c) out[4 * c + 3] = alpha[4 * r + c];
        } else {
            // Four bytes at a time; each spare byte is the next pixel's
            // first, written again by it.  The last pixel writes three.
            for (int c = 0; c < 3; ++c) std::memcpy(out + 3 * c, colour[(row >> (2 * c)) & 3], 4);
            std::memcpy(out + 9, colour[(row >> 6) & 3], 3);
        }
    }
}

template <ZYNPixelImageFormat Source> inline void DecodeBlockOf(const unsigned char *block, unsigned char rgba[64])
{
    unsigned char *rows[4] = {rgba, rgba + 16, rgba + 32, rgba + 48};
    DecodeBlockRows<Source, 4>(block, rows);
}

template <ZYNPixelImageFormat Source, int Bpp>
void DecodeGrid(const unsigned char *blocks, int across, int down, bool inverted, unsigned char *padded)
{
    constexpr int blockBytes = (Source == RGB_S3TC_DXT1 || Source == RGBA_S3TC_DXT1) ? 8 : 16;
    const int paddedHeight = 4 * down;
    const size_t stride = static_cast<size_t>(across) * 4 * Bpp;
    const unsigned char *in = blocks;
    for (int by = 0; by < down; ++by) {
        unsigned char *rows[4];
        for (int r = 0; r < 4; ++r) {
            // Mirrors the gathering of the coder: inverted blocks start
            // from the bottom of the buffer.
            const int row = inverted ? paddedHeight - 1 - (4 * by + r) : 4 * by + r;
            rows[r] = padded + static_cast<size_t>(row) * stride;
        }
        for (int bx = 0; bx < across; ++bx, in += blockBytes) {
            DecodeBlockRows<Source, Bpp>(in, rows);
            for (unsigned char *&row : rows) row += 4 * Bpp;
        }
    }
}
} // namespace

void DecodeBlock(ZYNPixelImageFormat source, const unsigned char *block, unsigned char rgba[64])
{
    switch (source) {
    case RGB_S3TC_DXT1: DecodeBlockOf<RGB_S3TC_DXT1>(block, rgba); break;
    case RGBA_S3TC_DXT1: DecodeBlockOf<RGBA_S3TC_DXT1>(block, rgba); break;
    case RGBA_S3TC_DXT3: DecodeBlockOf<RGBA_S3TC_DXT3>(block, rgba); break;
    case RGBA_S3TC_DXT5: DecodeBlockOf<RGBA_S3TC_DXT5>(block, rgba); break;
    default: std::memset(rgba, 0, 64); break;
    }
}

bool CanDecode(ZYNPixelImageFormat source, int bytesPerPixel)
{
    switch (source) {
    case RGB_S3TC_DXT1:
    case RGBA_S3TC_DXT1: return bytesPerPixel == 3 || bytesPerPixel == 4;
    case RGBA_S3TC_DXT3:
    case RGBA_S3TC_DXT5: return bytesPerPixel == 4;
    default: return false;
    }
}

bool DecodeBlocks(ZYNPixelImageFormat source, int bytesPerPixel, const unsigned char *blocks, int across, int down,
                  bool inverted, unsigned char *padded)
{
    if (!CanDecode(source, bytesPerPixel) || !blocks || !padded || across < 1 || down < 1) return false;
    const bool rgb = bytesPerPixel == 3;
    switch (source) {
    case RGB_S3TC_DXT1:
        if (rgb)
            DecodeGrid<RGB_S3TC_DXT1, 3>(blocks, across, down, inverted, padded);
        else
            DecodeGrid<RGB_S3TC_DXT1, 4>(blocks, across, down, inverted, padded);
        break;
    case RGBA_S3TC_DXT1:
        if (rgb)
            DecodeGrid<RGBA_S3TC_DXT1, 3>(blocks, across, down, inverted, padded);
        else
            DecodeGrid<RGBA_S3TC_DXT1, 4>(blocks, across, down, inverted, padded);
        break;
    case RGBA_S3TC_DXT3: DecodeGrid<RGBA_S3TC_DXT3, 4>(blocks, across, down, inverted, padded); break;
    default: DecodeGrid<RGBA_S3TC_DXT5, 4>(blocks, across, down, inverted, padded); break;
    }
    return true;
}
} // namespace ZYNS3TCDecoding
