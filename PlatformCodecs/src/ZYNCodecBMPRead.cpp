// The BMP reader: the file header with the OS/2 1.x core header, the Windows
// info headers (40, 52, 56, 108 and 124 bytes) or an OS/2 2.x header (16 to
// 64 bytes); 1, 2, 4, 8, 16, 24 and 32 bits; uncompressed, RLE8, RLE4, OS/2
// RLE24, bit fields and alpha bit fields; bottom-up and top-down rows.
//
// Everything the pixels depend on is checked when the file is opened (sizes,
// offsets, palette, masks, and every run of a run-length stream), so a
// damaged file is refused there and decoding only fails on bad arguments.
// Uncompressed pixel data must be complete (only the padding of the last
// row may be missing); a run-length stream that ends before its
// end-of-bitmap code is decoded as far as it goes, the pixels it never
// reaches keeping index 0, as pixels skipped by a delta or an end of line do.
#include "ZYNCodecBMP.h"

#include "dispatch/ZYNKernelDispatch.h"

#include <atomic>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZYN_BMP_X86_KERNELS 1
#endif

namespace zyncodec
{
namespace bmp
{

// ---------------------------------------------------------------------------
// Row kernels

namespace
{
std::atomic<int> gScalarForced{-1};

using SwapKernel = void (*)(const uint8_t *, uint8_t *, size_t);

void SwapBGRScalar(const uint8_t *s, uint8_t *d, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        d[3 * i] = s[3 * i + 2];
        d[3 * i + 1] = s[3 * i + 1];
        d[3 * i + 2] = s[3 * i];
    }
}

#if ZYN_BMP_X86_KERNELS
// Four pixels per shuffle: 16 bytes are loaded and stored, 12 of them
// swapped; the 4 bytes past them are rewritten by the next step, and the
// loop stops while a whole 16-byte access still lies inside the row.
__attribute__((target("ssse3"))) void SwapBGRSSSE3(const uint8_t *s, uint8_t *d, size_t count)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    const size_t bytes = count * 3;
    size_t i = 0;
    for (; i + 52 <= bytes; i += 48)
    {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 12));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 24));
        __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 36));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_shuffle_epi8(a, order));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i + 12), _mm_shuffle_epi8(b, order));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i + 24), _mm_shuffle_epi8(c, order));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i + 36), _mm_shuffle_epi8(e, order));
    }
    for (; i + 16 <= bytes; i += 12)
    {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_shuffle_epi8(a, order));
    }
    SwapBGRScalar(s + i, d + i, count - i / 3);
}

// Sixteen pixels per permutation where the processor permutes bytes across
// a whole 64-byte register; the same overlapping-store scheme as above.
struct VBMIOrder
{
    uint8_t index[64];
    constexpr VBMIOrder() : index()
    {
        for (int j = 0; j < 64; ++j)
            index[j] = static_cast<uint8_t>(j < 48 ? 3 * (j / 3) + 2 - j % 3 : j);
    }
};

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void SwapBGRVBMI(const uint8_t *s, uint8_t *d, size_t count)
{
    static constexpr VBMIOrder kOrder;
    const __m512i order = _mm512_loadu_si512(kOrder.index);
    const size_t bytes = count * 3;
    size_t i = 0;
    const __mmask64 all = ~__mmask64(0);
    for (; i + 112 <= bytes; i += 96)
    {
        const __m512i a = _mm512_loadu_si512(s + i);
        const __m512i b = _mm512_loadu_si512(s + i + 48);
        _mm512_storeu_si512(d + i, _mm512_maskz_permutexvar_epi8(all, order, a));
        _mm512_storeu_si512(d + i + 48, _mm512_maskz_permutexvar_epi8(all, order, b));
    }
    // The rest in masked steps of at most 16 pixels: nothing outside the
    // row is read or written.
    while (i < bytes)
    {
        const size_t n = bytes - i < 48 ? bytes - i : 48;
        const __mmask64 mask = (__mmask64(1) << n) - 1;
        const __m512i a = _mm512_maskz_loadu_epi8(mask, s + i);
        _mm512_mask_storeu_epi8(d + i, mask, _mm512_maskz_permutexvar_epi8(all, order, a));
        i += n;
    }
}

SwapKernel BestSwapKernel()
{
    static const SwapKernel best = ZYNKernelDispatch::HasAVX512VBMIAndBW() ? SwapBGRVBMI
                                   : ZYNKernelDispatch::HasSSSE3()          ? SwapBGRSSSE3
                                                                            : SwapBGRScalar;
    return best;
}
#endif
} // namespace

bool ScalarRowKernelsForced()
{
    int state = gScalarForced.load(std::memory_order_relaxed);
    if (state < 0)
    {
        state = ZYNKernelDispatch::ScalarForcedByEnvironment() ? 1 : 0;
        gScalarForced.store(state, std::memory_order_relaxed);
    }
    return state == 1;
}

void ForceScalarRowKernels(bool force) { gScalarForced.store(force ? 1 : 0, std::memory_order_relaxed); }

// The kernel a decode uses for all its rows, chosen once per decode.
static SwapKernel ChosenSwapKernel()
{
#if ZYN_BMP_X86_KERNELS
    if (!ScalarRowKernelsForced())
        return BestSwapKernel();
#endif
    return SwapBGRScalar;
}

void SwapBGRRow(const uint8_t *source, uint8_t *destination, size_t count)
{
    ChosenSwapKernel()(source, destination, count);
}

} // namespace bmp

namespace
{
using namespace bmp;

// How the pixel data is laid out, decided once at opening.
enum class Kind
{
    Packed,  // 1, 2, 4, 8-bit palette indices
    RLE,     // RLE8 / RLE4 palette indices
    RLE24,   // OS/2 run-length B, G, R
    BGR24,   // B, G, R
    BGRX32,  // B, G, R, X (or A when the frame has alpha)
    Masks,   // 16 or 32-bit pixels with arbitrary bit fields
};

struct Channel
{
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    uint8_t table[256] = {}; // value -> 8 bits, for fields of at most 8 bits
};

struct Parsed
{
    uint32_t width = 0;
    uint32_t height = 0;
    bool topDown = false;
    int bpp = 0;
    Kind kind = Kind::Packed;
    int rleBits = 0; // 8, 4 or 24
    size_t dataOffset = 0;
    size_t dataSize = 0; // bytes from the offset to the end of the input
    size_t rowBytes = 0; // uncompressed rows
    Channel channels[4]; // R, G, B, A
    bool alpha = false;
    const uint8_t *profile = nullptr;
    size_t profileSize = 0;
    FrameInfo info;
};

// ---------------------------------------------------------------------------
// Bit fields

int CountBits(uint32_t v)
{
    int n = 0;
    for (; v; v &= v - 1)
        ++n;
    return n;
}

// A field is one run of set bits; an empty field reads as 0.
bool SetChannel(Channel &c, uint32_t mask)
{
    c = Channel();
    c.mask = mask;
    if (!mask)
        return true;
    while (!((mask >> c.shift) & 1u))
        ++c.shift;
    c.bits = CountBits(mask);
    uint64_t run = (c.bits == 32 ? 0xFFFFFFFFull : ((1ull << c.bits) - 1)) << c.shift;
    if (run != mask)
        return false;
    if (c.bits <= 8)
    {
        const uint32_t max = (1u << c.bits) - 1;
        for (uint32_t v = 0; v <= max; ++v)
            c.table[v] = static_cast<uint8_t>((v * 255u * 2u + max) / (2u * max));
    }
    return true;
}

// The field scaled to 8 bits, rounded to nearest: v * 255 / max.
inline uint8_t Scale(const Channel &c, uint32_t pixel)
{
    const uint32_t v = (pixel & c.mask) >> c.shift;
    if (c.bits <= 8)
        return c.table[v];
    const uint64_t max = c.bits == 32 ? 0xFFFFFFFFull : ((1ull << c.bits) - 1);
    return static_cast<uint8_t>((uint64_t(v) * 510u + max) / (2u * max));
}

Status SetMasks(Parsed &p, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    const uint32_t pixelMask = p.bpp == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    r &= pixelMask;
    g &= pixelMask;
    b &= pixelMask;
    a &= pixelMask;
    if (!(r | g | b) || (r & g) || (r & b) || (g & b))
        return Status::Corrupt;
    if (!SetChannel(p.channels[0], r) || !SetChannel(p.channels[1], g) || !SetChannel(p.channels[2], b))
        return Status::Corrupt;
    // An alpha field that is malformed or shares bits with a colour is
    // ignored: the colours stay readable.
    p.alpha = a && !(a & (r | g | b)) && SetChannel(p.channels[3], a);
    if (!p.alpha)
        p.channels[3] = Channel();
    return Status::Ok;
}

// ---------------------------------------------------------------------------
// Run-length streams

// Walks an RLE8 / RLE4 / RLE24 stream over a bottom-up picture.  With
// kWrite, every file row 0..height-1 is handed to `emit` exactly once, in
// order, from a row buffer that starts each row at zero.  Runs and deltas
// that leave the picture make the stream Corrupt.
template <bool kWrite, typename Emit>
Status WalkRLE(const uint8_t *s, size_t n, uint32_t w, uint32_t h, int mode, uint8_t *row, Emit &&emit)
{
    const size_t pixelBytes = mode == 24 ? 3 : 1;
    size_t p = 0;
    uint32_t x = 0, y = 0;
    auto nextRow = [&]() {
        if (kWrite)
        {
            emit(y, row);
            std::memset(row, 0, w * pixelBytes);
        }
        ++y;
    };
    for (;;)
    {
        if (p >= n)
            break;
        const uint8_t count = s[p++];
        if (count)
        {
            const size_t valueBytes = mode == 24 ? 3 : 1;
            if (n - p < valueBytes)
                break;
            if (y >= h || count > w - x)
                return Status::Corrupt;
            if (kWrite)
            {
                if (mode == 8)
                    std::memset(row + x, s[p], count);
                else if (mode == 4)
                {
                    const uint8_t pair[2] = {uint8_t(s[p] >> 4), uint8_t(s[p] & 15)};
                    for (uint32_t i = 0; i < count; ++i)
                        row[x + i] = pair[i & 1];
                }
                else
                {
                    for (uint32_t i = 0; i < count; ++i)
                        std::memcpy(row + 3 * size_t(x + i), s + p, 3);
                }
            }
            p += valueBytes;
            x += count;
            continue;
        }
        if (p >= n)
            break;
        const uint8_t code = s[p++];
        if (code == 0) // end of line
        {
            if (y >= h)
                return Status::Corrupt;
            nextRow();
            x = 0;
        }
        else if (code == 1) // end of bitmap
        {
            break;
        }
        else if (code == 2) // delta
        {
            if (n - p < 2)
                break;
            const uint8_t dx = s[p], dy = s[p + 1];
            p += 2;
            if (dx > w - x || dy > h - y || (y >= h && (dx || dy)))
                return Status::Corrupt;
            for (uint32_t i = 0; i < dy; ++i)
                nextRow();
            x += dx;
        }
        else // absolute run of `code` pixels, padded to a 16-bit boundary
        {
            const size_t bytes = mode == 24 ? 3 * size_t(code) : mode == 8 ? code : (code + 1u) / 2u;
            if (y >= h || code > w - x)
                return Status::Corrupt;
            // A cut-off run gives the whole pixels that are there.
            const size_t have = n - p < bytes ? n - p : bytes;
            if (kWrite)
            {
                if (mode == 8)
                    std::memcpy(row + x, s + p, have);
                else if (mode == 4)
                {
                    const size_t pixels = have * 2 < code ? have * 2 : code;
                    for (size_t i = 0; i < pixels; ++i)
                        row[x + i] = (i & 1) ? (s[p + i / 2] & 15) : (s[p + i / 2] >> 4);
                }
                else
                    std::memcpy(row + 3 * size_t(x), s + p, have - have % 3);
            }
            if (have < bytes)
                break;
            p += bytes + (bytes & 1);
            x += code;
        }
    }
    if (kWrite)
        while (y < h)
            nextRow();
    return Status::Ok;
}

// ---------------------------------------------------------------------------
// Header parsing

Status ParsePalette(const Input &in, bool core, uint32_t clrUsed, size_t paletteStart, Parsed &p)
{
    const size_t entrySize = core ? 3 : 4;
    const uint32_t maxEntries = 1u << p.bpp;
    uint64_t declared = maxEntries;
    if (!core && clrUsed)
    {
        // More entries than the depth can index are allowed (only the first
        // ones are used) as long as the file holds them all.
        if (paletteStart + uint64_t(clrUsed) * entrySize > in.size)
            return Status::Corrupt;
        declared = clrUsed < maxEntries ? clrUsed : maxEntries;
    }
    // The palette ends where the pixels begin: a sparse palette is short.
    const uint64_t available = (p.dataOffset - paletteStart) / entrySize;
    const size_t count = static_cast<size_t>(declared < available ? declared : available);
    if (count == 0)
        return Status::Corrupt;
    p.info.palette.resize(count);
    const uint8_t *e = in.data + paletteStart;
    for (size_t i = 0; i < count; ++i, e += entrySize)
        p.info.palette[i] = 0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
    return Status::Ok;
}

Status ParseHeaders(const Input &in, const Limits &limits, Parsed &p)
{
    const uint8_t *d = in.data;
    if (in.size < kFileHeaderSize + 4 || d[0] != 'B' || d[1] != 'M')
        return Status::Corrupt;
    const uint32_t fileSize = Get32(d + 2);
    const uint32_t dataOffset = Get32(d + 10);
    const uint32_t hs = Get32(d + 14);

    const bool core = hs == kCoreHeaderSize;
    const bool windows = hs == kInfoHeaderSize || hs == kV2HeaderSize || hs == kV3HeaderSize ||
                         hs == kV4HeaderSize || hs == kV5HeaderSize;
    // An OS/2 2.x header may stop after any of its fields.
    const bool os2 = !core && !windows && hs >= kOS2MinHeaderSize && hs <= kOS2MaxHeaderSize &&
                     (hs % 4 == 0 || (hs > 40 && hs < 48 && hs % 2 == 0));
    if (!core && !windows && !os2)
        return Status::Corrupt;
    if (in.size - kFileHeaderSize < hs)
        return Status::Corrupt;
    const uint8_t *h = d + kFileHeaderSize;
    auto field = [&](uint32_t at) -> uint32_t { return at + 4 <= hs ? Get32(h + at) : 0; };

    int64_t width, height;
    uint32_t planes, compression = kRGB, clrUsed = 0;
    uint32_t sizeImage = 0;
    int32_t ppmX = 0, ppmY = 0;
    if (core)
    {
        width = Get16(h + 4);
        height = Get16(h + 6);
        planes = Get16(h + 8);
        p.bpp = Get16(h + 10);
    }
    else
    {
        width = static_cast<int32_t>(Get32(h + 4));
        height = static_cast<int32_t>(Get32(h + 8));
        planes = Get16(h + 12);
        p.bpp = Get16(h + 14);
        compression = field(16);
        sizeImage = field(20);
        ppmX = static_cast<int32_t>(field(24));
        ppmY = static_cast<int32_t>(field(28));
        clrUsed = field(32);
    }
    if (planes != 1 || width <= 0 || height == 0)
        return Status::Corrupt;
    p.topDown = height < 0;
    if (height < 0)
        height = -height;
    Status s = CheckFrameSize(uint64_t(width), uint64_t(height), limits);
    if (s != Status::Ok)
        return s;
    p.width = static_cast<uint32_t>(width);
    p.height = static_cast<uint32_t>(height);
    // A file size below the real one is a common writer slip; one above it
    // means the file was cut.
    if (fileSize > in.size)
        return Status::Corrupt;

    // Bit masks stored after a 40-byte header.
    size_t maskBytes = 0;
    if (hs == kInfoHeaderSize && compression == kBitFields)
        maskBytes = 12;
    else if (hs == kInfoHeaderSize && compression == kAlphaBitFields)
        maskBytes = 16;
    const size_t headersEnd = kFileHeaderSize + hs + maskBytes;
    if (headersEnd > in.size)
        return Status::Corrupt;
    if (dataOffset < headersEnd || dataOffset >= in.size)
        return Status::Corrupt;
    p.dataOffset = dataOffset;
    p.dataSize = in.size - dataOffset;
    if (sizeImage > p.dataSize)
        return Status::Corrupt;

    FrameInfo &info = p.info;
    info.width = p.width;
    info.height = p.height;
    info.dpiX = ppmX > 0 ? DpiOfPixelsPerMetre(uint32_t(ppmX)) : 0.0;
    info.dpiY = ppmY > 0 ? DpiOfPixelsPerMetre(uint32_t(ppmY)) : 0.0;

    // What the compression code means for this header and depth.
    switch (compression)
    {
    case kRGB:
        if (p.bpp == 64)
            return Status::Unsupported;
        if (p.bpp != 1 && p.bpp != 2 && p.bpp != 4 && p.bpp != 8 && p.bpp != 16 && p.bpp != 24 && p.bpp != 32)
            return Status::Corrupt;
        if (core && (p.bpp == 2 || p.bpp == 16 || p.bpp == 32))
            return Status::Corrupt;
        break;
    case kRLE8:
    case kRLE4:
        if (p.bpp != (compression == kRLE8 ? 8 : 4))
            return Status::Corrupt;
        // Run-length pictures are bottom-up by definition.
        if (p.topDown)
            return Status::Corrupt;
        p.kind = Kind::RLE;
        p.rleBits = p.bpp;
        info.compression = compression == kRLE8 ? Compression::RLE8 : Compression::RLE4;
        break;
    case kBitFields:
    case kAlphaBitFields:
        if (os2) // OS/2 2.x Huffman 1D
            return Status::Unsupported;
        if (p.bpp != 16 && p.bpp != 32)
            return Status::Corrupt;
        info.compression = Compression::BitFields;
        break;
    case kJPEG:
        if (!os2) // an embedded JPEG
            return Status::Unsupported;
        if (p.bpp != 24 || p.topDown)
            return Status::Corrupt;
        p.kind = Kind::RLE24;
        p.rleBits = 24;
        info.compression = Compression::Other;
        break;
    default: // embedded PNG, CMYK variants, unknown codes
        return Status::Unsupported;
    }

    if (p.bpp <= 8)
    {
        s = ParsePalette(in, core, clrUsed, headersEnd, p);
        if (s != Status::Ok)
            return s;
        if (p.kind != Kind::RLE)
            p.kind = Kind::Packed;
        info.pixelFormat = p.bpp == 1 ? PixelFormat::Indexed1 : p.bpp == 8 ? PixelFormat::Indexed8 : PixelFormat::Indexed4;
        info.bitsPerSample = p.bpp;
        info.samplesPerPixel = 1;
    }
    else if (p.bpp == 24)
    {
        if (p.kind != Kind::RLE24)
            p.kind = Kind::BGR24;
        info.pixelFormat = PixelFormat::RGB24;
        info.bitsPerSample = 8;
        info.samplesPerPixel = 3;
    }
    else
    {
        uint32_t r, g, b, a = 0;
        if (compression == kRGB)
        {
            r = p.bpp == 16 ? 0x7C00u : 0xFF0000u;
            g = p.bpp == 16 ? 0x03E0u : 0x00FF00u;
            b = p.bpp == 16 ? 0x001Fu : 0x0000FFu;
        }
        else
        {
            const uint8_t *m = hs == kInfoHeaderSize ? d + kFileHeaderSize + hs : h + 40;
            r = Get32(m);
            g = Get32(m + 4);
            b = Get32(m + 8);
            if (compression == kAlphaBitFields && hs == kInfoHeaderSize)
                a = Get32(m + 12);
        }
        // Headers from 56 bytes on carry an alpha mask.
        if (windows && hs >= kV3HeaderSize)
            a = Get32(h + 52);
        s = SetMasks(p, r, g, b, a);
        if (s != Status::Ok)
            return s;
        const bool standard32 = p.bpp == 32 && r == 0xFF0000u && g == 0xFF00u && b == 0xFFu &&
                                (!p.alpha || p.channels[3].mask == 0xFF000000u);
        p.kind = standard32 ? Kind::BGRX32 : Kind::Masks;
        int widest = 0;
        for (int i = 0; i < 3; ++i)
            widest = p.channels[i].bits > widest ? p.channels[i].bits : widest;
        info.bitsPerSample = widest;
        info.samplesPerPixel = p.alpha ? 4 : 3;
        info.hasAlpha = p.alpha;
        if (p.bpp == 16)
            info.pixelFormat = p.alpha ? PixelFormat::ARGB1555
                               : (r == 0x7C00u && g == 0x03E0u && b == 0x001Fu) ? PixelFormat::RGB555
                                                                                : PixelFormat::RGB565;
        else
            info.pixelFormat = p.alpha ? PixelFormat::ARGB32 : PixelFormat::RGB32;
    }

    if (p.kind == Kind::RLE || p.kind == Kind::RLE24)
    {
        s = WalkRLE<false>(in.data + p.dataOffset, p.dataSize, p.width, p.height, p.rleBits, nullptr,
                           [](uint32_t, const uint8_t *) {});
        if (s != Status::Ok)
            return s;
    }
    else
    {
        // Whole rows padded to 4 bytes; the last row's padding may be missing.
        const uint64_t bits = uint64_t(p.width) * uint64_t(p.bpp);
        const uint64_t rowBytes = (bits + 31) / 32 * 4;
        const uint64_t needed = rowBytes * (p.height - 1) + (bits + 7) / 8;
        if (needed > p.dataSize)
            return Status::Corrupt;
        p.rowBytes = static_cast<size_t>(rowBytes);
    }

    // An embedded profile that does not lie inside the file is left out;
    // the pixels do not depend on it.
    if (hs == kV5HeaderSize && Get32(h + 56) == kProfileEmbedded)
    {
        const uint64_t at = uint64_t(kFileHeaderSize) + Get32(h + 112);
        const uint64_t size = Get32(h + 116);
        if (size && at <= in.size && size <= in.size - at)
        {
            p.profile = in.data + at;
            p.profileSize = static_cast<size_t>(size);
        }
    }
    return Status::Ok;
}

// ---------------------------------------------------------------------------
// Output layouts

template <Layout L> struct Out;
template <> struct Out<Layout::ARGB32>
{
    static constexpr int kBytes = 4;
    static void Put(uint8_t *d, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        d[0] = b; // 0xAARRGGBB in host (little-endian) order
        d[1] = g;
        d[2] = r;
        d[3] = a;
    }
};
template <> struct Out<Layout::RGB24>
{
    static constexpr int kBytes = 3;
    static void Put(uint8_t *d, uint8_t r, uint8_t g, uint8_t b, uint8_t)
    {
        d[0] = r;
        d[1] = g;
        d[2] = b;
    }
};
template <> struct Out<Layout::RGBA32>
{
    static constexpr int kBytes = 4;
    static void Put(uint8_t *d, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        d[0] = r;
        d[1] = g;
        d[2] = b;
        d[3] = a;
    }
};
template <> struct Out<Layout::Gray8>
{
    static constexpr int kBytes = 1;
    static void Put(uint8_t *d, uint8_t r, uint8_t g, uint8_t b, uint8_t)
    {
        d[0] = static_cast<uint8_t>((unsigned(r) + g + b) / 3u);
    }
};
template <> struct Out<Layout::GrayAlpha8>
{
    static constexpr int kBytes = 2;
    static void Put(uint8_t *d, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        d[0] = static_cast<uint8_t>((unsigned(r) + g + b) / 3u);
        d[1] = a;
    }
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "ARGB32 words are written byte by byte in little-endian order");

// One palette entry per possible index in the target layout; indices past
// the palette read as opaque black.
template <Layout L> struct PaletteTable
{
    uint8_t entries[256][4];
    explicit PaletteTable(const std::vector<uint32_t> &palette)
    {
        for (size_t i = 0; i < 256; ++i)
        {
            const uint32_t v = i < palette.size() ? palette[i] : 0xFF000000u;
            Out<L>::Put(entries[i], uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 24));
        }
    }
    void Row(const uint8_t *indices, uint32_t width, uint8_t *d) const
    {
        for (uint32_t x = 0; x < width; ++x, d += Out<L>::kBytes)
            std::memcpy(d, entries[indices[x]], Out<L>::kBytes);
    }
};

template <Layout L> void BGRRow(const uint8_t *s, uint32_t width, uint8_t *d, SwapKernel swap)
{
    if (L == Layout::RGB24)
    {
        swap(s, d, width);
        return;
    }
    for (uint32_t x = 0; x < width; ++x, s += 3, d += Out<L>::kBytes)
        Out<L>::Put(d, s[2], s[1], s[0], 255);
}

template <Layout L> void BGRXRow(const uint8_t *s, uint32_t width, bool alpha, uint8_t *d)
{
    if (L == Layout::ARGB32 && alpha)
    {
        std::memcpy(d, s, 4 * size_t(width));
        return;
    }
    for (uint32_t x = 0; x < width; ++x, s += 4, d += Out<L>::kBytes)
        Out<L>::Put(d, s[2], s[1], s[0], alpha ? s[3] : 255);
}

template <Layout L> void MaskRow(const Parsed &p, const uint8_t *s, uint8_t *d)
{
    const Channel *c = p.channels;
    const int step = p.bpp / 8;
    for (uint32_t x = 0; x < p.width; ++x, s += step, d += Out<L>::kBytes)
    {
        const uint32_t v = step == 2 ? Get16(s) : Get32(s);
        Out<L>::Put(d, Scale(c[0], v), Scale(c[1], v), Scale(c[2], v), p.alpha ? Scale(c[3], v) : 255);
    }
}

void UnpackIndices(const uint8_t *s, uint32_t width, int bpp, uint8_t *indices)
{
    const int perByte = 8 / bpp;
    const unsigned mask = (1u << bpp) - 1;
    for (uint32_t x = 0; x < width; ++x)
    {
        const int slot = int(x % unsigned(perByte));
        indices[x] = static_cast<uint8_t>((s[x / unsigned(perByte)] >> (8 - bpp * (slot + 1))) & mask);
    }
}

template <Layout L> Status DecodeInto(const Input &in, const Parsed &p, uint8_t *top, ptrdiff_t stride)
{
    const uint8_t *data = in.data + p.dataOffset;
    const SwapKernel swap = ChosenSwapKernel();
    auto rowOut = [&](uint32_t fileRow) {
        const uint32_t y = p.topDown ? fileRow : p.height - 1 - fileRow;
        return top + ptrdiff_t(y) * stride;
    };
    switch (p.kind)
    {
    case Kind::Packed:
    {
        const PaletteTable<L> table(p.info.palette);
        std::vector<uint8_t> indices(p.bpp == 8 ? 0 : p.width);
        for (uint32_t r = 0; r < p.height; ++r)
        {
            const uint8_t *s = data + size_t(r) * p.rowBytes;
            if (p.bpp != 8)
            {
                UnpackIndices(s, p.width, p.bpp, indices.data());
                s = indices.data();
            }
            table.Row(s, p.width, rowOut(r));
        }
        return Status::Ok;
    }
    case Kind::RLE:
    {
        const PaletteTable<L> table(p.info.palette);
        std::vector<uint8_t> row(p.width, 0);
        return WalkRLE<true>(data, p.dataSize, p.width, p.height, p.rleBits, row.data(),
                             [&](uint32_t r, const uint8_t *indices) { table.Row(indices, p.width, rowOut(r)); });
    }
    case Kind::RLE24:
    {
        std::vector<uint8_t> row(3 * size_t(p.width), 0);
        return WalkRLE<true>(data, p.dataSize, p.width, p.height, 24, row.data(),
                             [&](uint32_t r, const uint8_t *bgr) { BGRRow<L>(bgr, p.width, rowOut(r), swap); });
    }
    case Kind::BGR24:
        for (uint32_t r = 0; r < p.height; ++r)
            BGRRow<L>(data + size_t(r) * p.rowBytes, p.width, rowOut(r), swap);
        return Status::Ok;
    case Kind::BGRX32:
        for (uint32_t r = 0; r < p.height; ++r)
            BGRXRow<L>(data + size_t(r) * p.rowBytes, p.width, p.alpha, rowOut(r));
        return Status::Ok;
    case Kind::Masks:
        for (uint32_t r = 0; r < p.height; ++r)
            MaskRow<L>(p, data + size_t(r) * p.rowBytes, rowOut(r));
        return Status::Ok;
    }
    return Status::Corrupt;
}

class BMPBitmap final : public Bitmap
{
public:
    BMPBitmap(const Input &in, Parsed parsed) : _in(in), _p(std::move(parsed)) {}

    RawFormat GetRawFormat() const override { return RawFormat::BMP; }
    unsigned GetFrameCount(FrameDimension) const override { return 1; }
    Status SelectActiveFrame(FrameDimension, unsigned index) override
    {
        return index == 0 ? Status::Ok : Status::InvalidArgument;
    }
    const FrameInfo &GetFrameInfo() const override { return _p.info; }

    Status Decode(Layout layout, uint8_t *top, ptrdiff_t stride) override
    {
        if (!top)
            return Status::InvalidArgument;
        try
        {
            switch (layout)
            {
            case Layout::ARGB32: return DecodeInto<Layout::ARGB32>(_in, _p, top, stride);
            case Layout::RGB24: return DecodeInto<Layout::RGB24>(_in, _p, top, stride);
            case Layout::RGBA32: return DecodeInto<Layout::RGBA32>(_in, _p, top, stride);
            case Layout::Gray8: return DecodeInto<Layout::Gray8>(_in, _p, top, stride);
            case Layout::GrayAlpha8: return DecodeInto<Layout::GrayAlpha8>(_in, _p, top, stride);
            case Layout::Gray16: break; // only for 16-bit grey frames, which BMP has none of
            }
        }
        catch (const std::bad_alloc &)
        {
            return Status::OutOfMemory;
        }
        return Status::InvalidArgument;
    }

    std::vector<uint8_t> GetIccProfile() const override
    {
        if (!_p.profile)
            return {};
        try
        {
            return std::vector<uint8_t>(_p.profile, _p.profile + _p.profileSize);
        }
        catch (const std::bad_alloc &)
        {
            return {};
        }
    }
    std::vector<uint8_t> GetExifBlock() const override { return {}; }

private:
    Input _in;
    Parsed _p;
};

} // namespace

std::unique_ptr<Bitmap> OpenBMP(const Input &in, const Limits &limits, Status *status)
{
    try
    {
        Parsed parsed;
        Status s = ParseHeaders(in, limits, parsed);
        if (s != Status::Ok)
        {
            *status = s;
            return nullptr;
        }
        *status = Status::Ok;
        return std::make_unique<BMPBitmap>(in, std::move(parsed));
    }
    catch (const std::bad_alloc &)
    {
        *status = Status::OutOfMemory;
        return nullptr;
    }
}

} // namespace zyncodec
