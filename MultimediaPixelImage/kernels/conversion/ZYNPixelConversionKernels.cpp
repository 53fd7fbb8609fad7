// The pixel kernels of the format conversions: one template converts a run
// of pixels between any two byte layouts described by a small traits type,
// with an SSE2 twin of the same template where the compiler targets SSE2;
// one table says which pairs exist and what each writes on the buffer trace
// channel; the bilevel, secondary-layout and float kernels sit beside them,
// and one switch forces the scalar kernels everywhere.
#include "conversion/ZYNPixelConversionKernels.h"

#include "CCITT.h"
#include "ZYNPixelBufferAllocation.h"
#include "ZYNPixelBufferTrace.h"
#include "dispatch/ZYNKernelDispatch.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#define ZYN_VECTOR_KERNELS 1
// The byte shuffle of SSSE3 and the wide float registers of AVX2 are used
// where the processor has them, found at run time: the library itself is
// built for the SSE2 baseline.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#include <tmmintrin.h>
#define ZYN_SHUFFLE_KERNELS 1
#endif
#endif

namespace ZYNPixelConversion
{
namespace
{
// Where the channels of one pixel lie.  Grey layouts have one luminance
// byte at offset 0; colour layouts name the offsets of red, green and blue.
// Alpha is -1 when the layout has none.
template <int Bytes, bool Grey, int Red, int Green, int Blue, int Alpha>
struct Layout
{
    static constexpr int bytes = Bytes;
    static constexpr bool grey = Grey;
    static constexpr int r = Red, g = Green, b = Blue;
    static constexpr int alpha = Alpha;
};

using LayoutL = Layout<1, true, 0, 0, 0, -1>;
using LayoutLA = Layout<2, true, 0, 0, 0, 1>;
using LayoutRGB = Layout<3, false, 0, 1, 2, -1>;
using LayoutRGBA = Layout<4, false, 0, 1, 2, 3>;
using LayoutBGR = Layout<3, false, 2, 1, 0, -1>;
using LayoutBGRA = Layout<4, false, 2, 1, 0, 3>;

// Byte order of a 32-bit word in memory, for the kernels that move a
// 4-byte pixel as one word.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kBigEndian = true;
#else
constexpr bool kBigEndian = false;
#endif

// Shift of byte k (0 to 3, in memory order) inside a 32-bit word.
constexpr int ByteShift(int k) { return 8 * (kBigEndian ? 3 - k : k); }

// The luminance of the library is (3 R + 6 G + B) / 10, truncated.  The
// sum is at most 2550, and below 16384 the division equals
// (sum x 6554) >> 16 exactly; the tables hold the weighted channels already
// multiplied, so a pixel costs three look-ups, two additions and a shift.
struct LuminanceTables
{
    uint32_t r[256], g[256], b[256];
    constexpr LuminanceTables() : r(), g(), b()
    {
        for (uint32_t v = 0; v < 256; ++v) {
            r[v] = 3u * v * 6554u;
            g[v] = 6u * v * 6554u;
            b[v] = v * 6554u;
        }
    }
};
constexpr LuminanceTables kLuminance{};

// One pass over `count` pixels from layout S to layout D.  Every decision
// is made at compile time, so each instance is a straight loop.  Where the
// bytes move matters to the compiler more than what they are: a 4-byte
// target is stored as one word, a 4-byte to 4-byte reordering loads one
// word too, and 3-byte pixels become grey through the tables; each of
// those measured faster than the plain byte form with g++ -O3 on x86-64
// (the others did not), and every form gives the same bytes.
template <class S, class D>
void ConvertPixels(const unsigned char *__restrict source, unsigned char *__restrict target, size_t count)
{
    constexpr bool wordToWord = S::bytes == 4 && D::bytes == 4;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char *s = source + i * S::bytes;
        unsigned char *d = target + i * D::bytes;

        unsigned int in[S::bytes];
        if constexpr (wordToWord) {
            uint32_t word;
            std::memcpy(&word, s, 4);
            for (int k = 0; k < 4; ++k) in[k] = (word >> ByteShift(k)) & 0xFFu;
        } else {
            for (int k = 0; k < S::bytes; ++k) in[k] = s[k];
        }

        unsigned int out[D::bytes];
        if constexpr (D::grey) {
            if constexpr (S::grey)
                out[0] = in[0];
            else if constexpr (S::bytes == 3 && D::bytes == 1)
                out[0] = (kLuminance.r[in[S::r]] + kLuminance.g[in[S::g]] + kLuminance.b[in[S::b]]) >> 16;
            else
                out[0] = (3u * in[S::r] + 6u * in[S::g] + in[S::b]) / 10u;
        } else if constexpr (S::grey) {
            // Grey replicated into every colour byte.
            out[D::r] = out[D::g] = out[D::b] = in[0];
        } else {
            out[D::r] = in[S::r];
            out[D::g] = in[S::g];
            out[D::b] = in[S::b];
        }
        if constexpr (D::alpha >= 0) {
            if constexpr (S::alpha >= 0)
                out[D::alpha] = in[S::alpha];
            else
                out[D::alpha] = 255;
        }

        if constexpr (D::bytes == 4) {
            const uint32_t word = out[0] << ByteShift(0) | out[1] << ByteShift(1) | out[2] << ByteShift(2) |
                                  out[3] << ByteShift(3);
            std::memcpy(d, &word, 4);
        } else {
            for (int k = 0; k < D::bytes; ++k) d[k] = static_cast<unsigned char>(out[k]);
        }
    }
}

// ---------------------------------------------------------------------------
// The SSE2 twin of ConvertPixels: 16 pixels at a time, split into one
// vector per channel (lane i of vector k holding channel k of pixel i), the
// same choices as the scalar kernel made on whole vectors, and the channels
// woven back into the target layout; 3-byte pixels become grey without the
// last split step, and RGB and BGR trade places within a register.  Pixels
// past the last whole block go through the scalar kernel.  Every step is
// exact integer arithmetic, so the twins give the same bytes.

#if ZYN_VECTOR_KERNELS
namespace Vector
{
typedef __m128i V;

// The even and the odd bytes of the 32 bytes in `a` then `b`.
inline void SplitBytes(V a, V b, V &even, V &odd)
{
    const V low = _mm_set1_epi16(0x00FF);
    even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}

// The loops ask for the source and target bytes of the pixel kAhead pixels
// on (or of the end) before they need them: on a large image the
// hardware's own prefetching leaves one core waiting for memory, and asking
// early made every kernel markedly faster (the target's lines are fetched
// before they are written in any case).
constexpr size_t kAhead = 512;

inline void Prefetch(const void *p) { _mm_prefetch(static_cast<const char *>(p), _MM_HINT_T0); }

template <size_t SourceBytes, size_t TargetBytes>
inline void PrefetchAhead(const void *source, const void *target, size_t done, size_t count)
{
    const size_t ahead = count - done > kAhead ? done + kAhead : count;
    Prefetch(static_cast<const unsigned char *>(source) + SourceBytes * ahead);
    Prefetch(static_cast<const unsigned char *>(target) + TargetBytes * ahead);
}

inline V UpperHalf(V a) { return _mm_unpackhi_epi64(a, a); }

// One step of splitting 16 pixels of 3 bytes (48 bytes in a, b, c): the low
// half of each vector interleaved with the high half of the next, three ways
// round.  The step permutes the bytes so that after three steps a holds
// channel 0 then channel 1 of the even pixels, b channel 2 of the even
// pixels then channel 0 of the odd ones, c channels 1 and 2 of the odd ones,
// and after four every channel has a vector of its own, in pixel order (SSE2
// has no byte shuffle that would do it at once).
inline void SplitStep(V &a, V &b, V &c)
{
    const V na = _mm_unpacklo_epi8(a, UpperHalf(b));
    const V nb = _mm_unpacklo_epi8(UpperHalf(a), c);
    const V nc = _mm_unpacklo_epi8(b, UpperHalf(c));
    a = na;
    b = nb;
    c = nc;
}

// 16 pixels of N bytes at `s` as N channel vectors.
template <int N>
inline void Load(const unsigned char *s, V (&channel)[N])
{
    V v[N];
    for (int k = 0; k < N; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const V *>(s + 16 * k));
    if constexpr (N == 1) {
        channel[0] = v[0];
    } else if constexpr (N == 2) {
        SplitBytes(v[0], v[1], channel[0], channel[1]);
    } else if constexpr (N == 4) {
        // Even bytes hold channels 0 and 2, odd ones 1 and 3; splitting
        // each half once more separates them.
        V even01, odd01, even23, odd23;
        SplitBytes(v[0], v[1], even01, odd01);
        SplitBytes(v[2], v[3], even23, odd23);
        SplitBytes(even01, even23, channel[0], channel[2]);
        SplitBytes(odd01, odd23, channel[1], channel[3]);
    } else {
        static_assert(N == 3, "pixels of 1 to 4 bytes");
        for (int step = 0; step < 4; ++step) SplitStep(v[0], v[1], v[2]);
        channel[0] = v[0];
        channel[1] = v[1];
        channel[2] = v[2];
    }
}

// N channel vectors as 16 pixels of N bytes at `t`.
template <int N>
inline void Store(unsigned char *t, const V (&channel)[N])
{
    V v[N];
    if constexpr (N == 1) {
        v[0] = channel[0];
    } else if constexpr (N == 2) {
        v[0] = _mm_unpacklo_epi8(channel[0], channel[1]);
        v[1] = _mm_unpackhi_epi8(channel[0], channel[1]);
    } else if constexpr (N == 4) {
        const V low01 = _mm_unpacklo_epi8(channel[0], channel[1]), high01 = _mm_unpackhi_epi8(channel[0], channel[1]);
        const V low23 = _mm_unpacklo_epi8(channel[2], channel[3]), high23 = _mm_unpackhi_epi8(channel[2], channel[3]);
        v[0] = _mm_unpacklo_epi16(low01, low23);
        v[1] = _mm_unpackhi_epi16(low01, low23);
        v[2] = _mm_unpacklo_epi16(high01, high23);
        v[3] = _mm_unpackhi_epi16(high01, high23);
    } else {
        static_assert(N == 3, "pixels of 1 to 4 bytes");
        // The inverse of Load's step, four times: each vector of the
        // step's result is the even or the odd bytes of two of its inputs.
        const V low = _mm_set1_epi16(0x00FF);
        V a = channel[0], b = channel[1], c = channel[2];
        for (int step = 0; step < 4; ++step) {
            const V na = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
            const V nb = _mm_packus_epi16(_mm_and_si128(c, low), _mm_srli_epi16(a, 8));
            const V nc = _mm_packus_epi16(_mm_srli_epi16(b, 8), _mm_srli_epi16(c, 8));
            a = na;
            b = nb;
            c = nc;
        }
        v[0] = a;
        v[1] = b;
        v[2] = c;
    }
    for (int k = 0; k < N; ++k) _mm_storeu_si128(reinterpret_cast<V *>(t + 16 * k), v[k]);
}

// (3 R + 6 G + B) / 10 of 8 pixels in 16-bit lanes: the sum stays below
// 16384, where the division is (sum x 6554) >> 16, the high half of the
// product.
inline V Luminance8(V r, V g, V b)
{
    const V rg = _mm_add_epi16(r, _mm_add_epi16(g, g)); // R + 2 G
    const V sum = _mm_add_epi16(_mm_add_epi16(rg, rg), _mm_add_epi16(rg, b));
    return _mm_mulhi_epu16(sum, _mm_set1_epi16(6554));
}

inline V Luminance(V r, V g, V b)
{
    const V zero = _mm_setzero_si128();
    const V low = Luminance8(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(b, zero));
    const V high = Luminance8(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(b, zero));
    return _mm_packus_epi16(low, high);
}

// The luminance of 16 pixels of 3-byte layout S at `s`, in pixel order.
// Three split steps suffice: the even and the odd pixels' luminances come
// out in 16-bit lanes and are woven together with one shift.
template <class S>
inline V LuminanceOfPacked(const unsigned char *s)
{
    V a = _mm_loadu_si128(reinterpret_cast<const V *>(s));
    V b = _mm_loadu_si128(reinterpret_cast<const V *>(s + 16));
    V c = _mm_loadu_si128(reinterpret_cast<const V *>(s + 32));
    for (int step = 0; step < 3; ++step) SplitStep(a, b, c);
    const V zero = _mm_setzero_si128();
    const V even[3] = {_mm_unpacklo_epi8(a, zero), _mm_unpackhi_epi8(a, zero), _mm_unpacklo_epi8(b, zero)};
    const V odd[3] = {_mm_unpackhi_epi8(b, zero), _mm_unpacklo_epi8(c, zero), _mm_unpackhi_epi8(c, zero)};
    const V evenGrey = Luminance8(even[S::r], even[S::g], even[S::b]);
    const V oddGrey = Luminance8(odd[S::r], odd[S::g], odd[S::b]);
    return _mm_or_si128(evenGrey, _mm_slli_epi16(oddGrey, 8));
}

// RGB to BGR and back: the first and the last byte of every pixel change
// places, moved within a register by whole-register byte shifts.  A
// register holds five whole pixels (15 bytes); its 16th byte is written as 0
// and then again by the next store, so the loop stops while at least one
// more pixel follows.  Returns the pixels done.
inline size_t SwapOuterBytes(const unsigned char *source, unsigned char *target, size_t count)
{
    const V first = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0);
    const V middle = _mm_slli_si128(first, 1);
    const V last = _mm_slli_si128(first, 2);
    size_t done = 0;
    for (; count - done >= 6; done += 5) {
        PrefetchAhead<3, 3>(source, target, done, count);
        const V v = _mm_loadu_si128(reinterpret_cast<const V *>(source + 3 * done));
        const V moved = _mm_or_si128(_mm_slli_si128(_mm_and_si128(v, first), 2),
                                     _mm_srli_si128(_mm_and_si128(v, last), 2));
        _mm_storeu_si128(reinterpret_cast<V *>(target + 3 * done), _mm_or_si128(moved, _mm_and_si128(v, middle)));
    }
    return done;
}

// The channels of the 16 pixels of layout S at `s`, as layout D wants them.
template <class S, class D>
inline void ConvertBlock(const unsigned char *s, V (&out)[D::bytes])
{
    if constexpr (S::bytes == 3 && D::grey) {
        out[0] = LuminanceOfPacked<S>(s);
        if constexpr (D::alpha >= 0) out[D::alpha] = _mm_set1_epi8(-1);
    } else {
        V in[S::bytes];
        Load<S::bytes>(s, in);
        if constexpr (D::grey) {
            if constexpr (S::grey)
                out[0] = in[0];
            else
                out[0] = Luminance(in[S::r], in[S::g], in[S::b]);
        } else if constexpr (S::grey) {
            out[D::r] = out[D::g] = out[D::b] = in[0];
        } else {
            out[D::r] = in[S::r];
            out[D::g] = in[S::g];
            out[D::b] = in[S::b];
        }
        if constexpr (D::alpha >= 0) {
            if constexpr (S::alpha >= 0)
                out[D::alpha] = in[S::alpha];
            else
                out[D::alpha] = _mm_set1_epi8(-1);
        }
    }
}
} // namespace Vector

template <class S, class D>
void ConvertPixelsVector(const unsigned char *__restrict source, unsigned char *__restrict target, size_t count)
{
    size_t done = 0;
    if constexpr (S::bytes == 3 && D::bytes == 3) {
        static_assert(S::r == D::b && S::g == D::g && S::b == D::r, "the only 3-byte pair reverses the channels");
        done = Vector::SwapOuterBytes(source, target, count);
    } else {
        for (; count - done >= 16; done += 16) {
            Vector::PrefetchAhead<S::bytes, D::bytes>(source, target, done, count);
            Vector::V out[D::bytes];
            Vector::ConvertBlock<S, D>(source + S::bytes * done, out);
            Vector::Store<D::bytes>(target + D::bytes * done, out);
        }
    }
    ConvertPixels<S, D>(source + S::bytes * done, target + D::bytes * done, count - done);
}

#if ZYN_SHUFFLE_KERNELS
// The SSSE3 twin: every byte of 16 target pixels is one source byte (or
// alpha 255), so each target vector is the OR of one byte shuffle of each
// source vector it takes bytes from; grey from colour first shuffles the
// three channels apart, then weighs them as the SSE2 twin does.  The masks
// are worked out at compile time from the two layouts.
namespace Shuffle
{
// Which byte of the 16 source pixels (S::bytes x 16 bytes) target byte `o`
// takes: its offset, -1 for alpha 255, -2 for luminance (colour to grey).
template <class S, class D>
constexpr int SourceByte(int o)
{
    const int pixel = o / D::bytes, c = o % D::bytes;
    int channel = 0;
    if (c == D::alpha)
        channel = S::alpha >= 0 ? S::alpha : -1;
    else if (D::grey)
        channel = S::grey ? 0 : -2;
    else if (S::grey)
        channel = 0;
    else
        channel = c == D::r ? S::r : c == D::g ? S::g : S::b;
    return channel < 0 ? channel : pixel * S::bytes + channel;
}

// mask[k][j]: the shuffle of source vector j that gives its bytes of target
// vector k (0x80 elsewhere); used[k][j] whether it gives any; fill[k] the
// alpha bytes to set.  With `Lanes` the target is the three channel vectors
// (red, green, blue) and the alpha vector of colour pixels instead.
template <class S, int TargetVectors, class Position>
struct MaskSet
{
    unsigned char mask[TargetVectors][S::bytes][16];
    bool used[TargetVectors][S::bytes];
    unsigned char fill[TargetVectors][16];
    constexpr MaskSet(Position position) : mask(), used(), fill()
    {
        for (int k = 0; k < TargetVectors; ++k)
            for (int t = 0; t < 16; ++t) {
                const int from = position(k, t);
                fill[k][t] = from == -1 ? 0xFF : 0;
                for (int j = 0; j < S::bytes; ++j) {
                    const bool here = from >= 0 && from / 16 == j;
                    mask[k][j][t] = here ? static_cast<unsigned char>(from % 16) : 0x80;
                    used[k][j] = used[k][j] || here;
                }
            }
    }
};

template <class S, class D>
struct TargetPosition
{
    constexpr int operator()(int k, int t) const { return SourceByte<S, D>(16 * k + t); }
};

// Channel k of pixel t: red, green, blue, then alpha (-1 without).
template <class S>
struct ChannelPosition
{
    constexpr int operator()(int k, int t) const
    {
        const int channel = k == 0 ? S::r : k == 1 ? S::g : k == 2 ? S::b : S::alpha;
        return channel < 0 ? -1 : t * S::bytes + channel;
    }
};

// For grey from colour, per half of the 16 pixels (h = 0, 1): vector 2 h
// pairs each pixel's red and green bytes, vector 2 h + 1 holds its blue byte
// in the low byte of a 16-bit lane (the high byte 0).
template <class S>
struct WeighingPosition
{
    constexpr int operator()(int k, int t) const
    {
        const int pixel = 8 * (k / 2) + t / 2;
        if (k % 2 == 0) return pixel * S::bytes + (t % 2 == 0 ? S::r : S::g);
        return t % 2 == 0 ? pixel * S::bytes + S::b : -3;
    }
};

template <int TargetVectors, class Masks, int N>
__attribute__((target("ssse3"))) inline __m128i Gather(const Masks &m, int k, const __m128i (&in)[N])
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m.fill[k]));
    for (int j = 0; j < N; ++j)
        if (m.used[k][j])
            v = _mm_or_si128(v, _mm_shuffle_epi8(in[j], _mm_loadu_si128(reinterpret_cast<const __m128i *>(m.mask[k][j]))));
    return v;
}
} // namespace Shuffle

// Targets of at least this many bytes are written with streaming stores:
// a result that large does not stay in the caches anyway, and its lines are
// then not read in before they are written.
constexpr size_t kStreamingTargetBytes = size_t(4) << 20;

// The whole blocks of 16 pixels of a run; the pixels done.  With `Stream`
// the target must be 16-byte aligned.
template <class S, class D, bool Stream>
__attribute__((target("ssse3"))) size_t ConvertBlocksShuffle(const unsigned char *__restrict source,
                                                             unsigned char *__restrict target, size_t count)
{
    constexpr bool luminance = D::grey && !S::grey;
    size_t done = 0;
    for (; count - done >= 16; done += 16) {
        if constexpr (Stream) {
            const size_t ahead = count - done > Vector::kAhead ? done + Vector::kAhead : count;
            Vector::Prefetch(source + S::bytes * ahead);
        } else {
            Vector::PrefetchAhead<S::bytes, D::bytes>(source, target, done, count);
        }
        const unsigned char *s = source + S::bytes * done;
        unsigned char *t = target + D::bytes * done;
        __m128i in[S::bytes];
        for (int j = 0; j < S::bytes; ++j) in[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16 * j));
        __m128i v[D::bytes];
        if constexpr (luminance) {
            // 3 R + 6 G by one multiply-add of the (red, green) byte pairs,
            // plus B, in 16-bit lanes; then the division of Luminance8.
            static constexpr Shuffle::MaskSet<S, 4, Shuffle::WeighingPosition<S>> kWeighing{
                Shuffle::WeighingPosition<S>{}};
            const __m128i weights = _mm_set1_epi16(0x0603), tenth = _mm_set1_epi16(6554);
            __m128i grey[2];
            for (int h = 0; h < 2; ++h) {
                const __m128i rg = _mm_maddubs_epi16(Shuffle::Gather<4>(kWeighing, 2 * h, in), weights);
                const __m128i sum = _mm_add_epi16(rg, Shuffle::Gather<4>(kWeighing, 2 * h + 1, in));
                grey[h] = _mm_mulhi_epu16(sum, tenth);
            }
            Vector::V out[D::bytes];
            out[0] = _mm_packus_epi16(grey[0], grey[1]);
            if constexpr (D::alpha >= 0) {
                static constexpr Shuffle::MaskSet<S, 4, Shuffle::ChannelPosition<S>> kChannels{
                    Shuffle::ChannelPosition<S>{}};
                out[D::alpha] = Shuffle::Gather<4>(kChannels, 3, in);
            }
            if constexpr (D::bytes == 1) {
                v[0] = out[0];
            } else {
                v[0] = _mm_unpacklo_epi8(out[0], out[1]);
                v[1] = _mm_unpackhi_epi8(out[0], out[1]);
            }
        } else {
            static constexpr Shuffle::MaskSet<S, D::bytes, Shuffle::TargetPosition<S, D>> kTarget{
                Shuffle::TargetPosition<S, D>{}};
            for (int k = 0; k < D::bytes; ++k) v[k] = Shuffle::Gather<D::bytes>(kTarget, k, in);
        }
        for (int k = 0; k < D::bytes; ++k) {
            if constexpr (Stream)
                _mm_stream_si128(reinterpret_cast<__m128i *>(t + 16 * k), v[k]);
            else
                _mm_storeu_si128(reinterpret_cast<__m128i *>(t + 16 * k), v[k]);
        }
    }
    return done;
}

template <class S, class D>
__attribute__((target("ssse3"))) void ConvertPixelsShuffle(const unsigned char *__restrict source,
                                                           unsigned char *__restrict target, size_t count)
{
    size_t done = 0;
    if (count >= kStreamingTargetBytes / D::bytes) {
        // Streaming stores need an aligned target: the first few pixels go
        // through the scalar kernel until it is (never, for an odd address
        // and even pixels).
        size_t head = 0;
        while (head < 16 && (reinterpret_cast<uintptr_t>(target + D::bytes * head) & 15) != 0) ++head;
        if (head < 16) {
            ConvertPixels<S, D>(source, target, head);
            done = head + ConvertBlocksShuffle<S, D, true>(source + S::bytes * head, target + D::bytes * head,
                                                           count - head);
            _mm_sfence();
        }
    }
    if (done == 0) done = ConvertBlocksShuffle<S, D, false>(source, target, count);
    ConvertPixels<S, D>(source + S::bytes * done, target + D::bytes * done, count - done);
}
#endif
#else
// Without SSE2 the scalar kernel is the only one.
template <class S, class D>
void ConvertPixelsVector(const unsigned char *__restrict source, unsigned char *__restrict target, size_t count)
{
    ConvertPixels<S, D>(source, target, count);
}
#endif

// Set (1) while the scalar kernels are forced, -1 until the environment has
// been read.  Atomic only so that a first use from two threads is defined.
std::atomic<int> gScalarForced{-1};

typedef void (*RunFunction)(const unsigned char *, unsigned char *, size_t);

// Set (1) while the SSE2 twins serve even where SSSE3 is there (tests only).
std::atomic<int> gBaselineForced{0};

// Whether the SSSE3 (and AVX2) kernels are built and the processor runs them.
bool HasSSSE3()
{
#if ZYN_SHUFFLE_KERNELS
    return ZYNKernelDispatch::HasSSSE3();
#else
    return false;
#endif
}

bool HasAVX2() // and FMA
{
#if ZYN_SHUFFLE_KERNELS
    return ZYNKernelDispatch::HasAVX2AndFMA();
#else
    return false;
#endif
}

// The twins of one cell: scalar, SSE2 and, where built, SSSE3 (else the
// SSE2 one again).
struct RunKernels
{
    RunFunction scalar, vector, shuffle;
};

template <class S, class D>
constexpr RunKernels Kernels()
{
#if ZYN_SHUFFLE_KERNELS
    return {&ConvertPixels<S, D>, &ConvertPixelsVector<S, D>, &ConvertPixelsShuffle<S, D>};
#else
    return {&ConvertPixels<S, D>, &ConvertPixelsVector<S, D>, &ConvertPixelsVector<S, D>};
#endif
}

bool ShuffleKernelsUsed() { return HasSSSE3() && gBaselineForced.load(std::memory_order_relaxed) == 0; }

// One cell of the conversion matrix.  `trace` is the kernel's line on the
// buffer channel (null for the channel-reversing kernel, which writes none)
// and `traceTarget` the format name that line ends with: the BGR pairs that
// only add or drop alpha, and the grey pairs to BGR and BGRA, run the
// kernel of their RGB neighbour, whose line and name they share.
struct Cell
{
    ZYNPixelImageFormat from, to;
    RunKernels run;
    const char *trace;
    ZYNPixelImageFormat traceTarget;

    RunFunction Kernel() const
    {
        return ScalarKernelsForced() ? run.scalar : ShuffleKernelsUsed() ? run.shuffle : run.vector;
    }
};

#define ZYN_CONVERSION(text) "##PixelBuffer:   New conversion " text

const Cell kCells[] = {
    {L, LA, Kernels<LayoutL, LayoutLA>(), ZYN_CONVERSION("L->LA "), LA},
    {L, RGB, Kernels<LayoutL, LayoutRGB>(), ZYN_CONVERSION("L->RGB "), RGB},
    {L, RGBA, Kernels<LayoutL, LayoutRGBA>(), ZYN_CONVERSION("L->RGBA "), RGBA},
    // Grey has no channel order: the bytes are those of the RGB targets.
    {L, BGR, Kernels<LayoutL, LayoutBGR>(), ZYN_CONVERSION("L->RGB "), RGB},
    {L, BGRA, Kernels<LayoutL, LayoutBGRA>(), ZYN_CONVERSION("L->RGBA "), RGBA},

    {LA, L, Kernels<LayoutLA, LayoutL>(), ZYN_CONVERSION("LA->L"), L},
    {LA, RGB, Kernels<LayoutLA, LayoutRGB>(), ZYN_CONVERSION("LA->RGB "), RGB},
    {LA, RGBA, Kernels<LayoutLA, LayoutRGBA>(), ZYN_CONVERSION("LA->RGBA "), RGBA},
    {LA, BGR, Kernels<LayoutLA, LayoutBGR>(), ZYN_CONVERSION("LA->RGB "), RGB},
    {LA, BGRA, Kernels<LayoutLA, LayoutBGRA>(), ZYN_CONVERSION("LA->RGBA "), RGBA},

    {RGB, L, Kernels<LayoutRGB, LayoutL>(), ZYN_CONVERSION("RGB->L "), L},
    {RGB, LA, Kernels<LayoutRGB, LayoutLA>(), ZYN_CONVERSION("RGB->LA "), LA},
    {RGB, RGBA, Kernels<LayoutRGB, LayoutRGBA>(), ZYN_CONVERSION("RGB->RGBA "), RGBA},
    {RGB, BGR, Kernels<LayoutRGB, LayoutBGR>(), nullptr, BGR},
    {RGB, BGRA, Kernels<LayoutRGB, LayoutBGRA>(), nullptr, BGRA},

    {RGBA, L, Kernels<LayoutRGBA, LayoutL>(), ZYN_CONVERSION("RGBA->L "), L},
    {RGBA, LA, Kernels<LayoutRGBA, LayoutLA>(), ZYN_CONVERSION("RGBA->LA "), LA},
    {RGBA, RGB, Kernels<LayoutRGBA, LayoutRGB>(), ZYN_CONVERSION("RGBA->RGB "), RGB},
    {RGBA, BGR, Kernels<LayoutRGBA, LayoutBGR>(), nullptr, BGR},
    {RGBA, BGRA, Kernels<LayoutRGBA, LayoutBGRA>(), nullptr, BGRA},

    {BGR, L, Kernels<LayoutBGR, LayoutL>(), ZYN_CONVERSION("BGR->L "), L},
    {BGR, RGB, Kernels<LayoutBGR, LayoutRGB>(), nullptr, RGB},
    {BGR, RGBA, Kernels<LayoutBGR, LayoutRGBA>(), nullptr, RGBA},
    {BGR, BGRA, Kernels<LayoutBGR, LayoutBGRA>(), ZYN_CONVERSION("RGB->RGBA "), RGBA},

    {BGRA, L, Kernels<LayoutBGRA, LayoutL>(), ZYN_CONVERSION("BGRA->L "), L},
    {BGRA, RGB, Kernels<LayoutBGRA, LayoutRGB>(), nullptr, RGB},
    {BGRA, RGBA, Kernels<LayoutBGRA, LayoutRGBA>(), nullptr, RGBA},
    {BGRA, BGR, Kernels<LayoutBGRA, LayoutBGR>(), ZYN_CONVERSION("RGBA->RGB "), RGB},
};

#undef ZYN_CONVERSION

const Cell *FindCell(ZYNPixelImageFormat from, ZYNPixelImageFormat to)
{
    for (const Cell &cell : kCells)
        if (cell.from == from && cell.to == to) return &cell;
    return nullptr;
}

// The bytes of the eight pixels that one byte of a bit row stands for (most
// significant bit first, set for black), in layout D, for every byte value:
// black pixels 0 in their colour bytes, white ones 255, alpha always 255.
template <class D>
struct BitExpansion
{
    unsigned char pixels[256][8 * D::bytes];
    constexpr BitExpansion() : pixels()
    {
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < 8; ++k)
                for (int c = 0; c < D::bytes; ++c)
                    pixels[v][k * D::bytes + c] = (c != D::alpha && (v & (0x80 >> k)) != 0) ? 0 : 255;
    }
};
template <class D>
constexpr BitExpansion<D> kBitExpansion{};

// Every coded row of the image into `target`, every byte written.  A row is
// decoded into the bit row `bits` ((width + 7) / 8 bytes, cleared first, so
// that a row without string and the rest of a malformed row stay white),
// and each byte of bits becomes eight pixels through the table: no test per
// pixel and word-sized copies.
template <class D>
void ExpandRows(unsigned char *target, int width, int height, const int *lengths, const unsigned char *const *runs,
                unsigned char *bits)
{
    constexpr size_t kGroup = 8 * D::bytes;
    const size_t rowBytes = static_cast<size_t>(width) * D::bytes;
    const size_t whole = static_cast<size_t>(width) / 8, rest = static_cast<size_t>(width) % 8;
    for (int y = 0; y < height; ++y) {
        std::memset(bits, 0, whole + (rest ? 1 : 0));
        if (runs[y] && lengths[y] >= 1)
            CCITT::decode(bits, runs[y], static_cast<unsigned int>(lengths[y]), static_cast<unsigned int>(width));
        unsigned char *row = target + static_cast<size_t>(y) * rowBytes;
        for (size_t j = 0; j < whole; ++j) std::memcpy(row + j * kGroup, kBitExpansion<D>.pixels[bits[j]], kGroup);
        if (rest) std::memcpy(row + whole * kGroup, kBitExpansion<D>.pixels[bits[whole]], rest * D::bytes);
    }
}

// Holds the CCITT decoding tables for the life of one kernel call.
class DecodingTables
{
public:
    DecodingTables() { CCITT::build_decoding_states(); }
    ~DecodingTables() { CCITT::destroy_decoding_states(); }
    DecodingTables(const DecodingTables &) = delete;
    DecodingTables &operator=(const DecodingTables &) = delete;
};
} // namespace

bool HasRunKernel(ZYNPixelImageFormat from, ZYNPixelImageFormat to) { return FindCell(from, to) != nullptr; }

unsigned char *ConvertRun(ZYNPixelImageFormat from, ZYNPixelImageFormat to, int count, const unsigned char *source)
{
    const Cell *cell = FindCell(from, to);
    if (!cell || !source) return nullptr;
    const unsigned int size = ZYNCheckBufferSize(count, 1, ZYNGetPixelFormatInfo(to)->bytesPerPixel);
    if (size == 0) return nullptr;
    unsigned char *target = ZYNNewPixelBuffer(size, PIXELS_UNFILLED);
    if (!target) return nullptr;
    if (cell->trace) ZYNTraceConversionBuffer(cell->trace, static_cast<long long>(size), cell->traceTarget);
    cell->Kernel()(source, target, static_cast<size_t>(count));
    return target;
}

bool ConvertRunInto(ZYNPixelImageFormat from, ZYNPixelImageFormat to, size_t count, const unsigned char *source,
                    unsigned char *target)
{
    const Cell *cell = FindCell(from, to);
    if (!cell || !source || !target) return false;
    cell->Kernel()(source, target, count);
    return true;
}

namespace
{
typedef void (*ExpandFunction)(unsigned char *, int, int, const int *, const unsigned char *const *, unsigned char *);

ExpandFunction FindExpansion(ZYNPixelImageFormat to)
{
    switch (to) {
    case L: return &ExpandRows<LayoutL>;
    case LA: return &ExpandRows<LayoutLA>;
    case RGB: return &ExpandRows<LayoutRGB>;
    case RGBA: return &ExpandRows<LayoutRGBA>;
    default: return nullptr;
    }
}

// The bit row the expansion decodes into; null when memory runs out.
std::unique_ptr<unsigned char[]> NewBitRow(int width)
{
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[(static_cast<size_t>(width) + 7) / 8]);
}

void Expand(ExpandFunction expand, unsigned char *target, int width, int height, const int *lengths,
            const unsigned char *const *runs, unsigned char *bits)
{
    DecodingTables tables;
    expand(target, width, height, lengths, runs, bits);
}
} // namespace

unsigned char *ExpandBiLevel(ZYNPixelImageFormat to, int width, int height, const int *lengths,
                             const unsigned char *const *runs)
{
    const ExpandFunction expand = FindExpansion(to);
    if (!expand || !lengths || !runs) return nullptr;
    const unsigned int size = ZYNCheckBufferSize(width, height, ZYNGetPixelFormatInfo(to)->bytesPerPixel);
    if (size == 0) return nullptr;
    const std::unique_ptr<unsigned char[]> bits = NewBitRow(width);
    if (!bits) return nullptr;
    unsigned char *target = ZYNNewPixelBuffer(size, PIXELS_UNFILLED);
    if (!target) return nullptr;
    const int traceSize = static_cast<int>(size);
    ZYNTraceNewPixelBuffer("##PixelBuffer:   New PixelImage from BILEVEL ", &traceSize, &width, &height, &to);
    Expand(expand, target, width, height, lengths, runs, bits.get());
    return target;
}

bool ExpandBiLevelInto(ZYNPixelImageFormat to, unsigned char *target, int width, int height, const int *lengths,
                       const unsigned char *const *runs)
{
    const ExpandFunction expand = FindExpansion(to);
    if (!expand || !target || !lengths || !runs || width < 1 || height < 1) return false;
    const std::unique_ptr<unsigned char[]> bits = NewBitRow(width);
    if (!bits) return false;
    Expand(expand, target, width, height, lengths, runs, bits.get());
    return true;
}

void UnpackBiLevel(unsigned char *out, size_t rowBytes, int width, int height, const int *lengths,
                   const unsigned char *const *runs)
{
    if (!out || !lengths || !runs || width < 1) return;
    DecodingTables tables;
    for (int y = 0; y < height; ++y)
        if (runs[y] && lengths[y] >= 1)
            CCITT::decode(out + static_cast<size_t>(y) * rowBytes, runs[y], static_cast<unsigned int>(lengths[y]),
                          static_cast<unsigned int>(width));
}

void InvertBits(unsigned char *bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(~bytes[i]);
}

void RGBAToABGR(unsigned char *pixels, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        unsigned char *p = pixels + 4 * i;
        const unsigned char r = p[0], g = p[1], b = p[2], a = p[3];
        p[0] = a;
        p[1] = b;
        p[2] = g;
        p[3] = r;
    }
}

void RGBAToARGB(unsigned char *pixels, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        unsigned char *p = pixels + 4 * i;
        const unsigned char r = p[0], g = p[1], b = p[2], a = p[3];
        p[0] = a;
        p[1] = r;
        p[2] = g;
        p[3] = b;
    }
}

namespace
{
void FloatsToBytesScalar(const float *values, unsigned char *bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const float v = values[i];
        // Written so that NaN takes the first branch.  The product and the
        // half are formed in double, where both are exact for any float, so
        // the integer part is that of the true value (0.5 gives 128).
        if (!(v > 0.0f))
            bytes[i] = 0;
        else if (v >= 1.0f)
            bytes[i] = 255;
        else
            bytes[i] = static_cast<unsigned char>(static_cast<double>(v) * 255.0 + 0.5);
    }
}

#if ZYN_VECTOR_KERNELS
// The SSE2 twin, 16 values at a time.  The value is clamped to [0, 1]
// first (the maximum with 0 comes first and gives 0 for NaN, which maxps
// answers with its second operand), then scaled in double exactly as the
// scalar kernel does; 1 gives 255.5 and 0 gives 0.5, the bytes of the
// scalar kernel's two branches.
void FloatsToBytesVector(const float *values, unsigned char *bytes, size_t count)
{
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128d scale = _mm_set1_pd(255.0), half = _mm_set1_pd(0.5);
    size_t i = 0;
    for (; count - i >= 16; i += 16) {
        Vector::PrefetchAhead<sizeof(float), 1>(values, bytes, i, count);
        __m128i quads[4];
        for (int k = 0; k < 4; ++k) {
            const __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(values + i + 4 * k), zero), one);
            const __m128d low = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(v), scale), half);
            const __m128d high = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), scale), half);
            quads[k] = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
        }
        const __m128i words0 = _mm_packs_epi32(quads[0], quads[1]);
        const __m128i words1 = _mm_packs_epi32(quads[2], quads[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + i), _mm_packus_epi16(words0, words1));
    }
    FloatsToBytesScalar(values + i, bytes + i, count - i);
}

#if ZYN_SHUFFLE_KERNELS
// The AVX2 twin, eight floats per register and no doubles.  For v in
// [0, 1] the byte is floor(v x 255 + 0.5) of the exact value.  The fused
// multiply-add rounds that value once, and rounding to nearest is monotonic
// and keeps integers, so the truncated result k is the exact floor or one
// above it, the latter only when the exact value lies just below k.  One
// fused multiply-subtract v x 255 - (k - 0.5) (k - 0.5 is exact; the single
// rounding keeps the sign of the exact difference) finds those, and k goes
// down by one there: the scalar kernel's byte, whose double arithmetic is
// exact.  Checked against the scalar kernel on every float bit pattern.
// NaN is taken to 0 by the first maximum as in the SSE2 twin.  A large
// target is written with streaming stores once it is aligned.
__attribute__((target("avx2,fma"))) inline __m256i FloatBytes8(const float *values)
{
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    const __m256 scale = _mm256_set1_ps(255.0f);
    const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(values), zero), one);
    const __m256i k = _mm256_cvttps_epi32(_mm256_fmadd_ps(v, scale, half));
    const __m256 low = _mm256_fmsub_ps(v, scale, _mm256_sub_ps(_mm256_cvtepi32_ps(k), half));
    // The comparison's all-ones lanes are -1.
    return _mm256_add_epi32(k, _mm256_castps_si256(_mm256_cmp_ps(low, zero, _CMP_LT_OQ)));
}

template <bool Stream>
__attribute__((target("avx2,fma"))) size_t FloatBlocksWide(const float *values, unsigned char *bytes, size_t count)
{
    size_t i = 0;
    for (; count - i >= 16; i += 16) {
        if constexpr (Stream) {
            const size_t ahead = count - i > Vector::kAhead ? i + Vector::kAhead : count;
            Vector::Prefetch(values + ahead);
        } else {
            Vector::PrefetchAhead<sizeof(float), 1>(values, bytes, i, count);
        }
        // Lanes 0-3 and 4-7 of each half pack within their 128-bit halves:
        // one permutation puts the four quarters back in order.
        const __m256i words = _mm256_packs_epi32(FloatBytes8(values + i), FloatBytes8(values + i + 8));
        const __m256i ordered = _mm256_permute4x64_epi64(words, _MM_SHUFFLE(3, 1, 2, 0));
        const __m128i packed =
            _mm_packus_epi16(_mm256_castsi256_si128(ordered), _mm256_extracti128_si256(ordered, 1));
        if constexpr (Stream)
            _mm_stream_si128(reinterpret_cast<__m128i *>(bytes + i), packed);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + i), packed);
    }
    return i;
}

void FloatsToBytesWide(const float *values, unsigned char *bytes, size_t count)
{
    size_t done = 0;
    if (count >= kStreamingTargetBytes) {
        const size_t head = (16 - (reinterpret_cast<uintptr_t>(bytes) & 15)) & 15;
        FloatsToBytesScalar(values, bytes, head);
        done = head + FloatBlocksWide<true>(values + head, bytes + head, count - head);
        _mm_sfence();
    } else {
        done = FloatBlocksWide<false>(values, bytes, count);
    }
    FloatsToBytesScalar(values + done, bytes + done, count - done);
}
#endif
#endif
} // namespace

void FloatsToBytes(const float *values, unsigned char *bytes, size_t count)
{
#if ZYN_VECTOR_KERNELS
    if (!ScalarKernelsForced()) {
#if ZYN_SHUFFLE_KERNELS
        if (HasAVX2() && gBaselineForced.load(std::memory_order_relaxed) == 0) {
            FloatsToBytesWide(values, bytes, count);
            return;
        }
#endif
        FloatsToBytesVector(values, bytes, count);
        return;
    }
#endif
    FloatsToBytesScalar(values, bytes, count);
}

bool ScalarKernelsForced()
{
    int state = gScalarForced.load(std::memory_order_relaxed);
    if (state < 0) {
        state = ZYNKernelDispatch::ScalarForcedByEnvironment() ? 1 : 0;
        gScalarForced.store(state, std::memory_order_relaxed);
    }
    return state == 1;
}

void ForceScalarKernels(bool force) { gScalarForced.store(force ? 1 : 0, std::memory_order_relaxed); }

bool BaselineVectorKernelsForced() { return gBaselineForced.load(std::memory_order_relaxed) == 1 || !HasSSSE3(); }
void ForceBaselineVectorKernels(bool force) { gBaselineForced.store(force ? 1 : 0, std::memory_order_relaxed); }
} // namespace ZYNPixelConversion
