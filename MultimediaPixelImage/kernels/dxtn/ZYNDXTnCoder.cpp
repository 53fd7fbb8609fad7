// The S3TC (DXTn) block coder: switches, quantisation with error diffusion,
// block gathering, the colour and alpha block coders and the own decoders
// (whose block work is the kernel library's, shared with the run-time
// decoder).
// Each image-wide loop is written once as a template over the format and
// dispatched by one switch outside it.
//
// Speed.  The colour coder's cost is its two levels of quicksort, whose
// exact moves decide the block (equal keys are common: most blocks hold two
// or three distinct values per channel).  Where the processor has SSSE3 and
// POPCNT, the sort keeps each channel of the 16 entries in one byte vector
// and makes each partition one shuffle, whose permutation follows from the
// mask of the entries above the pivot (from a table for short ranges); the
// second level only sorts as far as the groups of four need.  Elsewhere it
// runs on 64-bit words holding one 4-bit value per entry (each channel less
// the block's smallest value), where every move of a partition is a few
// shifts and masks instead of a loop; blocks whose channels span more than
// 15 steps take the sort on arrays.  All give the same moves.  The image is
// quantised and coded row by row, each row of blocks as soon as its four
// rows are quantised, so that no image-sized array is written and read
// back.  The palette search, the interpolated alpha search and the
// quantisation have SSE2 twins of their scalar code where the compiler
// targets SSE2; the switches of the conversion kernels make the scalar ones
// (ZYN_FORCE_SCALAR_KERNELS or ForceScalarKernels) or the SSE2 ones
// (ForceBaselineVectorKernels) serve.
#include "dxtn/ZYNDXTnCoder.h"

#include "S3TC/ZYNS3TCBlockDecoding.h"
#include "ZYNEnvironment.h"
#include "ZYNPixelBufferAllocation.h"
#include "ZYNPixelBufferTrace.h"
#include "conversion/ZYNPixelConversionKernels.h"
#include "dispatch/ZYNKernelDispatch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#define ZYN_DXTN_VECTOR 1
#else
#define ZYN_DXTN_VECTOR 0
#endif

namespace ZYNDXTn
{
const char *const kRuntimeDecoderLibrary = "ZYNVisFoundation";
const char *const kRuntimeDecoderFunction = "UncompressDXTNPixelImage";

// ---------------------------------------------------------------------------
// Switches.

namespace
{
// -1 until read, then 0 (not defined) or 1 (defined).  Atomic only so that a
// first use from two threads is not undefined behaviour; both read the same.
struct Switch
{
    const char *name;
    std::atomic<int> state;
};

Switch g_compression{"ZYNVizUseDXTCCompression", {-1}};
Switch g_bypassRuntime{"ZYNVizUseDXTCDecompression", {-1}};
Switch g_noOwnDecoders{"ZYNVizDoNotUseDXTCDecompression", {-1}};

bool Read(Switch &s)
{
    int state = s.state.load(std::memory_order_relaxed);
    if (state < 0) {
        state = ZYNGetEnvValue(s.name, nullptr) == 0 ? 1 : 0;
        s.state.store(state, std::memory_order_relaxed);
    }
    return state == 1;
}
} // namespace

bool CompressionEnabled() { return Read(g_compression); }
bool RuntimeDecoderBypassed() { return Read(g_bypassRuntime); }
bool OwnDecodersDisabled() { return Read(g_noOwnDecoders); }

void ForgetSwitches()
{
    g_compression.state.store(-1);
    g_bypassRuntime.state.store(-1);
    g_noOwnDecoders.state.store(-1);
}

// ---------------------------------------------------------------------------
// Small arithmetic.

namespace
{
// The coders' three paths: scalar, SSE2, and SSE2 with the sort on byte
// lanes (SSSE3); all give the same bytes.
enum CoderPath
{
    SCALAR_PATH = 0,
    VECTOR_PATH = 1,
    SHUFFLE_PATH = 2,
};

// The path of the colour coders: the scalar one when forced, the SSE2 one
// when the baseline is forced or the processor lacks SSSE3 or POPCNT.
inline CoderPath ColourCoderPath()
{
#if ZYN_DXTN_VECTOR
    static const bool shuffle = ZYNKernelDispatch::HasSSSE3() && ZYNKernelDispatch::HasPOPCNT();
    if (ZYNPixelConversion::ScalarKernelsForced()) return SCALAR_PATH;
    return shuffle && !ZYNPixelConversion::BaselineVectorKernelsForced() ? SHUFFLE_PATH : VECTOR_PATH;
#else
    return SCALAR_PATH;
#endif
}

struct Colour565
{
    int r, g, b;
};

inline Colour565 Unpack(uint16_t c) { return {c >> 11, (c >> 5) & 63, c & 31}; }
inline uint16_t Pack(const Colour565 &c) { return static_cast<uint16_t>((c.r << 11) | (c.g << 5) | c.b); }

// floor(sqrt(v)), exact for every int.
inline int IntegerSquareRoot(int v)
{
    int s = static_cast<int>(std::sqrt(static_cast<double>(v)));
    while (s * s > v) --s;
    while ((s + 1) * (s + 1) <= v) ++s;
    return s;
}

// The distance between two 5/6/5 colours is isqrt(16 x (dG^2 + 4 x (dR^2 +
// dB^2))).  The square root rounds down, so distances that differ before it
// can tie after it (and a tie goes to the lower palette index): the table
// keeps that exact, indexed by dG^2 + 4 x (dR^2 + dB^2) <= 63^2 + 8 x 31^2.
constexpr int kMaxDistanceSum = 63 * 63 + 4 * (31 * 31 + 31 * 31);

struct DistanceTable
{
    uint16_t value[kMaxDistanceSum + 1];
    DistanceTable()
    {
        for (int i = 0; i <= kMaxDistanceSum; ++i) value[i] = static_cast<uint16_t>(IntegerSquareRoot(16 * i));
    }
};
const DistanceTable g_distance;

inline int Distance(const Colour565 &a, int r, int g, int b)
{
    const int dr = a.r - r, dg = a.g - g, db = a.b - b;
    return g_distance.value[dg * dg + 4 * (dr * dr + db * db)];
}

// Index of the nearest of `count` palette entries, ties to the lower index.
inline int Nearest(const Colour565 *palette, int count, int r, int g, int b)
{
    int best = 0;
    int bestDistance = Distance(palette[0], r, g, b);
    for (int k = 1; k < count; ++k) {
        const int d = Distance(palette[k], r, g, b);
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    return best;
}

// isqrt(R^2 + G^2 + B^2) of a 5/6/5 colour.
constexpr int kMaxMagnitudeSum = 31 * 31 + 63 * 63 + 31 * 31;
struct MagnitudeTable
{
    unsigned char value[kMaxMagnitudeSum + 1];
    MagnitudeTable()
    {
        for (int i = 0; i <= kMaxMagnitudeSum; ++i) value[i] = static_cast<unsigned char>(IntegerSquareRoot(i));
    }
};
const MagnitudeTable g_magnitude;

// Bytes 0 to 3 of a colour block: c0 and c1, low byte first.
inline void WriteColourPair(uint16_t c0, uint16_t c1, unsigned char block[8])
{
    block[0] = static_cast<unsigned char>(c0 & 0xFF);
    block[1] = static_cast<unsigned char>(c0 >> 8);
    block[2] = static_cast<unsigned char>(c1 & 0xFF);
    block[3] = static_cast<unsigned char>(c1 >> 8);
}

// Bytes 4 to 7: 2 bits per entry, entry 0 in the low bits of byte 4.
inline void WriteIndexWord(uint32_t indices, unsigned char block[8])
{
    for (int k = 0; k < 4; ++k) block[4 + k] = static_cast<unsigned char>(indices >> (8 * k));
}
} // namespace

// ---------------------------------------------------------------------------
// The sort on arrays: the reference for the moves, the public sort, and the
// coder's path for blocks of a wide span.

namespace
{
// The sort works on entries packed as red | green << 8 | blue << 16, so that
// moving an entry is one swap; the moves are those of the three arrays.
//
// Each step: if the pivot's key is below entry i's, entries i and j swap and
// j goes down; otherwise the pivot and entry i swap (the pivot moves up one
// place) and i goes up.  Both cases are one exchange of entry i with entry
// j or p, written without a branch: the comparisons are unpredictable.
void SortPacked(uint32_t *entry, int lo, int hi, int shift)
{
    while (lo < hi) {
        int p = lo, i = lo + 1, j = hi;
        // The pivot entry is the one at p throughout; its key is fixed.
        const uint32_t pivotKey = (entry[p] >> shift) & 0xFF;
        // With every key equal, each pass walks the pivot to the end of its
        // range and the next pass sorts the rest: the range comes out
        // reversed.  Flat blocks are common; this skips the quadratic walk.
        int same = lo + 1;
        while (same <= hi && ((entry[same] >> shift) & 0xFF) == pivotKey) ++same;
        if (same > hi) {
            std::reverse(entry + lo, entry + hi + 1);
            return;
        }
        while (i <= j) {
            const uint32_t e = entry[i];
            const bool above = pivotKey < ((e >> shift) & 0xFF);
            const int k = above ? j : p;
            entry[i] = entry[k];
            entry[k] = e;
            p = above ? p : i;
            i += above ? 0 : 1;
            j -= above ? 1 : 0;
        }
        if (p - 1 - lo >= 1) SortPacked(entry, lo, p - 1, shift);
        if (p + 1 >= hi) break;
        lo = p + 1;
    }
}

inline int KeyShift(KeyChannel key) { return 8 * static_cast<int>(key); }

// The key channel rule on the largest value of each channel.
inline KeyChannel KeyOfMaxima(uint32_t maxR, uint32_t maxG, uint32_t maxB)
{
    const uint32_t r = maxR * 8, g = maxG * 4, b = maxB * 8;
    if (r >= g && r >= b) return KEY_RED;
    if (g > r && g >= b) return KEY_GREEN;
    return KEY_BLUE;
}

// ChooseKeyChannel over `count` packed entries.
KeyChannel ChooseKeyChannelPacked(const uint32_t *entry, int count)
{
    uint32_t maxR = 0, maxG = 0, maxB = 0;
    for (int i = 0; i < count; ++i) {
        maxR = std::max(maxR, entry[i] & 0xFF);
        maxG = std::max(maxG, (entry[i] >> 8) & 0xFF);
        maxB = std::max(maxB, entry[i] >> 16);
    }
    return KeyOfMaxima(maxR, maxG, maxB);
}
} // namespace

KeyChannel ChooseKeyChannel(const unsigned char *red, const unsigned char *green, const unsigned char *blue, int count)
{
    unsigned maxR = 0, maxG = 0, maxB = 0;
    for (int i = 0; i < count; ++i) {
        maxR = std::max<unsigned>(maxR, red[i]);
        maxG = std::max<unsigned>(maxG, green[i]);
        maxB = std::max<unsigned>(maxB, blue[i]);
    }
    return KeyOfMaxima(maxR, maxG, maxB);
}

// ---------------------------------------------------------------------------
// The sort on nibble words.  Word bits 4q to 4q + 3 hold entry q.  One word
// per channel (the value less the block's smallest value of that channel)
// moves through the sort; the key is one of them.
//
// A partition of lo..hi with the pivot p at lo, seen from the three-way
// steps of the array sort: the entries not above the pivot's key keep the
// order in which the steps meet them, and so do those above it, so that
// nearly every entry just moves down one place.  Number the entries after
// the pivot 0 to m - 1 and let L be the count of those not above the key.
// The steps meet entry t1, the first one above the key, then the last entry
// s1 not above it, then t2, the second above, then s2, the second last not
// above, and so on while t(i) < s(i - 1) and s(i) > t(i).  Then every other
// entry k moves to place k (k counted from lo), s(i) to place t(i), t(i) to
// place s(i - 1) (place m for t1), and the pivot to the place that the chain
// leaves free, which is L.  When no entry above the key comes before place
// L, the chain is t1 alone (or empty): that case needs no loop.

namespace
{
constexpr uint64_t kNibbleOnes = 0x1111111111111111ull;
constexpr uint64_t kLowNibbles = 0x0F0F0F0F0F0F0F0Full;

inline int LowestNibble(uint64_t flags) { return __builtin_ctzll(flags) >> 2; }
inline int HighestNibble(uint64_t flags) { return (63 - __builtin_clzll(flags)) >> 2; }

inline uint64_t RotateLeft(uint64_t v, int n)
{
    n &= 63;
    return (v << n) | (v >> ((64 - n) & 63));
}

// Masks and factors by place, so that the sort needs few shifts by a
// variable count (without BMI2 each of those goes through one register).
struct NibbleTables
{
    uint64_t at[17];    // the nibble at place q (0 for q = 16)
    uint64_t below[17]; // the nibbles below place n
    uint64_t up[16];    // 16^k: multiplying by it moves a nibble up k places
    NibbleTables()
    {
        for (int q = 0; q <= 16; ++q) {
            at[q] = q < 16 ? uint64_t(15) << (4 * q) : 0;
            below[q] = q < 16 ? (uint64_t(1) << (4 * q)) - 1 : ~uint64_t(0);
        }
        for (int k = 0; k < 16; ++k) up[k] = uint64_t(1) << (4 * k);
    }
};
const NibbleTables g_nibble;

// Nibble `from` of `source` into place `to` >= from of `w`, when `keep` is all
// ones (else `w` as it is).
inline uint64_t MoveUp(uint64_t w, int to, uint64_t source, int from, uint64_t keep = ~uint64_t(0))
{
    const uint64_t v = (source & g_nibble.at[from]) * g_nibble.up[(to - from) & 15];
    return (w & ~(g_nibble.at[to] & keep)) | (v & keep);
}

// Nibble `from` of `source` into place `to` < from of `w`, when `keep` is all
// ones.
inline uint64_t MoveDown(uint64_t w, int to, uint64_t source, int from, uint64_t keep = ~uint64_t(0))
{
    const uint64_t v = (source & g_nibble.at[from]) >> (4 * (from - to));
    return (w & ~(g_nibble.at[to] & keep)) | (v & keep);
}

// FlagsAbove for `keys`, the pivot's key in every nibble from the pivot's
// place up (the places below do not count).
inline uint64_t FlagsAboveKeys(uint64_t w, uint64_t keys)
{
    const uint64_t even = ((w & kLowNibbles) + (kLowNibbles - (keys & kLowNibbles))) & 0x1010101010101010ull;
    const uint64_t odd =
        (((w >> 4) & kLowNibbles) + (kLowNibbles - ((keys >> 4) & kLowNibbles))) & 0x1010101010101010ull;
    return (even >> 4) | odd;
}

// The 16 nibbles of `w` in reverse order: nibble q at 15 - q.
inline uint64_t ReverseNibbles(uint64_t w)
{
    const uint64_t r = __builtin_bswap64(w);
    return ((r >> 4) & kLowNibbles) | ((r & kLowNibbles) << 4);
}

// Sorts the nibbles of each of `count` ranges by word Key, all three words
// moving together, exactly as SortPacked moves entries.
//
// A range whose keys are all equal comes out reversed (the key word reads
// the same either way).  Such ranges are common on both sides of a
// partition, so each partition looks at its two sides and settles the equal
// ones at once; only the others are sorted on, and no range sorted on is all
// equal.  The reversals of settled ranges are made at the end: nothing moves
// in those places again.  Ranges do not overlap, so their order does not
// matter.  Only the key word is on the path from one partition to the next.
template <int Key> void SortNibbleWords(uint64_t word[3], int count, const int *rangeLo, const int *rangeHi)
{
    const uint64_t *at = g_nibble.at, *below = g_nibble.below;
    uint64_t w[3] = {word[0], word[1], word[2]};
    // Pending and settled ranges hold 2 or more entries and do not overlap:
    // at most 8 of each.
    int stackLo[8], stackHi[8], depth = 0;
    int settledLo[8], settledHi[8], settled = 0;
    for (int r = 0; r < count; ++r) {
        const int lo = rangeLo[r], hi = rangeHi[r];
        const uint64_t key = w[Key];
        const uint64_t span = below[hi + 1] & ~below[lo];
        const bool equal = ((key ^ ((key & at[lo]) * kNibbleOnes)) & span) == 0;
        int *toLo = equal ? settledLo + settled : stackLo + depth;
        int *toHi = equal ? settledHi + settled : stackHi + depth;
        *toLo = lo;
        *toHi = hi;
        (equal ? settled : depth) += 1;
    }
    if (depth > 0) {
        --depth;
        int lo = stackLo[depth], hi = stackHi[depth];
        for (;;) {
            const uint64_t key = w[Key];
            const uint64_t span = below[hi + 1] & ~below[lo];
            const uint64_t after = span & ~at[lo];
            const uint64_t pivotKeys = (key & at[lo]) * kNibbleOnes;
            const uint64_t above = FlagsAboveKeys(key, pivotKeys) & after & kNibbleOnes;
            // The flags are single bits at nibble starts: the product adds
            // them up in the top nibble (at most 15).
            const int pivotAt = hi - static_cast<int>((above * kNibbleOnes) >> 60);
            // Entries above the key that come before place pivotAt + 1: the
            // t(i) of the chain.
            const uint64_t early = above & below[pivotAt + 1];
            // The two sides, and whether each holds equal keys only: the
            // left one those not above the pivot's key, the right one those
            // above it.
            const uint64_t aboveNibbles = (above << 4) - above;
            const int first = above ? LowestNibble(above) : lo;
            const bool leftEqual = ((key ^ pivotKeys) & after & ~aboveNibbles) == 0;
            const bool rightEqual = ((key ^ ((key & at[first]) * kNibbleOnes)) & aboveNibbles) == 0;
            const uint64_t moved = span & (span >> 4);
            if (early & (early - 1)) {
                // Two pairs or more: the chain hi <- t1, t1 - 1 <- s1,
                // s1 - 1 <- t2, ..., its last place <- the pivot.
                const uint64_t old[3] = {w[0], w[1], w[2]};
                for (int c = 0; c < 3; ++c) w[c] = (old[c] & ~span) | ((old[c] >> 4) & moved);
                uint64_t set = above;
                uint64_t clear = ~above & after & kNibbleOnes;
                int slot = hi, bound = hi + 1;
                for (;;) {
                    const uint64_t t = set & below[bound];
                    if (!t) break;
                    const int ti = LowestNibble(t);
                    for (int c = 0; c < 3; ++c) w[c] = MoveUp(w[c], slot, old[c], ti);
                    set &= set - 1;
                    const uint64_t s = clear & ~below[ti + 1] & below[bound];
                    if (!s) {
                        slot = ti - 1;
                        break;
                    }
                    const int si = HighestNibble(s);
                    for (int c = 0; c < 3; ++c) w[c] = MoveDown(w[c], ti - 1, old[c], si);
                    clear &= ~(uint64_t(1) << (4 * si));
                    slot = si - 1;
                    bound = si;
                }
                for (int c = 0; c < 3; ++c) w[c] = MoveUp(w[c], slot, old[c], lo);
            } else {
                // No pair or one: everything moves down one place; t1 goes
                // to hi and s1 (the last entry not above the key) to t1's
                // place; the entry after pivotAt goes to s1's place, or to hi
                // without a pair; the pivot to pivotAt.  That last move
                // covers the others that would land on pivotAt.
                const uint64_t pair = early ? ~uint64_t(0) : 0;
                const int t1 = early ? LowestNibble(early) : 1;
                const uint64_t late = ~above & after & ~below[pivotAt + 1] & kNibbleOnes;
                const int s1 = early ? HighestNibble(late) : 15;
                const int nextTo = early ? s1 - 1 : hi;
                const uint64_t nextMoves = nextTo > pivotAt ? ~uint64_t(0) : 0;
                const int next = (pivotAt + 1) & 15;
                for (int c = 0; c < 3; ++c) {
                    const uint64_t in = w[c];
                    uint64_t out = (in & ~span) | ((in >> 4) & moved);
                    out = MoveDown(out, t1 - 1, in, s1, pair);
                    out = MoveUp(out, hi, in, t1, pair);
                    out = MoveUp(out, nextTo, in, next, nextMoves);
                    w[c] = MoveUp(out, pivotAt, in, lo);
                }
            }
            settledLo[settled] = lo;
            settledHi[settled] = pivotAt - 1;
            settled += pivotAt - lo >= 2 && leftEqual ? 1 : 0;
            settledLo[settled] = pivotAt + 1;
            settledHi[settled] = hi;
            settled += hi - pivotAt >= 2 && rightEqual ? 1 : 0;
            // Sides left to sort: go on with the right one, else the left
            // one, else the top of the stack; the left one waits when both
            // are left.
            const bool left = pivotAt - lo >= 2 && !leftEqual;
            const bool right = hi - pivotAt >= 2 && !rightEqual;
            if (right) {
                stackLo[depth] = lo;
                stackHi[depth] = pivotAt - 1;
                depth += left ? 1 : 0;
                lo = pivotAt + 1;
            } else if (left) {
                hi = pivotAt - 1;
            } else {
                if (depth == 0) break;
                --depth;
                lo = stackLo[depth];
                hi = stackHi[depth];
            }
        }
    }
    // The settled ranges, reversed in the other two words.
    for (int c = 0; c < 3; ++c) {
        if (c == Key) continue;
        const uint64_t reversed = ReverseNibbles(w[c]);
        uint64_t v = w[c];
        for (int r = 0; r < settled; ++r) {
            const int lo = settledLo[r], hi = settledHi[r];
            const uint64_t span = below[hi + 1] & ~below[lo];
            // Nibble 15 - q of `reversed` belongs at lo + hi - q.
            v = (v & ~span) | (RotateLeft(reversed, 4 * (lo + hi + 1)) & span);
        }
        w[c] = v;
    }
    for (int c = 0; c < 3; ++c) word[c] = w[c];
}

void SortNibbleWords(uint64_t word[3], KeyChannel key, int count, const int *lo, const int *hi)
{
    switch (key) {
    case KEY_RED: SortNibbleWords<0>(word, count, lo, hi); break;
    case KEY_GREEN: SortNibbleWords<1>(word, count, lo, hi); break;
    default: SortNibbleWords<2>(word, count, lo, hi); break;
    }
}

// Largest nibble of each half of a word: byte 0 for entries 0 to 7, byte 4
// for entries 8 to 15.  Byte lanes of values below 128 compare without
// borrowing from their neighbours.
inline uint64_t ByteMax(uint64_t a, uint64_t b)
{
    const uint64_t ge = ((a | 0x8080808080808080ull) - b) & 0x8080808080808080ull;
    const uint64_t mask = (ge >> 7) * 0xFF;
    return (a & mask) | (b & ~mask);
}

inline uint64_t HalfMaxima(uint64_t w)
{
    uint64_t m = ByteMax(w & kLowNibbles, (w >> 4) & kLowNibbles);
    m = ByteMax(m, m >> 8);
    return ByteMax(m, m >> 16);
}
} // namespace

// ---------------------------------------------------------------------------
// Choosing the two block colours.

namespace
{
// Magnitudes of one pairing: every one of the first pair on one side of
// every one of the second.  Both tests are made (no short cut): which
// pairing applies is unpredictable, and a branch on it costs more.
inline bool Separated(int a, int b, int c, int d)
{
    return (std::max(a, b) <= std::min(c, d)) | (std::min(a, b) >= std::max(c, d));
}

inline Colour565 Average(const Colour565 &a, const Colour565 &b)
{
    return {(a.r + b.r) >> 1, (a.g + b.g) >> 1, (a.b + b.b) >> 1};
}

// Steps 5 to 8 of the coders once the groups are known: the means' magnitudes
// pair the groups.  `x` is the colour of the pair holding the first group.
// The pairing is chosen by index rather than by branches.
__attribute__((always_inline)) inline void PairGroups(const Colour565 mean[4], Colour565 &x, Colour565 &y)
{
    int m[4];
    for (int q = 0; q < 4; ++q)
        m[q] = g_magnitude.value[mean[q].r * mean[q].r + mean[q].g * mean[q].g + mean[q].b * mean[q].b];
    // {g0, g2} with {g1, g3}, else {g0, g1} with {g2, g3}, else {g0, g3} with
    // {g1, g2}: with four magnitudes, the two smallest against the two
    // largest is always one of them, so the last needs no test.
    const bool first = Separated(m[0], m[2], m[1], m[3]);
    const bool second = Separated(m[0], m[1], m[2], m[3]);
    const int partner = first ? 2 : second ? 1 : 3;
    const int other0 = second && !first ? 2 : 1;
    const int other1 = first || second ? 3 : 2;
    x = Average(mean[0], mean[partner]);
    y = Average(mean[other0], mean[other1]);
}

// The group means from sorted packed entries.
void PairPackedEntries(const uint32_t entry[16], Colour565 &x, Colour565 &y)
{
    Colour565 mean[4];
    for (int q = 0; q < 4; ++q) {
        // The channel sums of four entries fit their 8-bit lanes (4 x 63).
        const uint32_t sum = entry[4 * q] + entry[4 * q + 1] + entry[4 * q + 2] + entry[4 * q + 3];
        mean[q] = {static_cast<int>((sum & 0xFF) >> 2), static_cast<int>(((sum >> 8) & 0xFF) >> 2),
                   static_cast<int>((sum >> 16) >> 2)};
    }
    PairGroups(mean, x, y);
}

// Steps 1 to 8 on arrays, for blocks whose channels span more than 15.
void PairColoursOnArrays(const uint16_t colours[16], Colour565 &x, Colour565 &y)
{
    uint32_t entry[16];
    for (int i = 0; i < 16; ++i) {
        const Colour565 c = Unpack(colours[i]);
        entry[i] = uint32_t(c.r) | (uint32_t(c.g) << 8) | (uint32_t(c.b) << 16);
    }
    SortPacked(entry, 0, 15, KeyShift(ChooseKeyChannelPacked(entry, 16)));
    SortPacked(entry, 0, 7, KeyShift(ChooseKeyChannelPacked(entry, 8)));
    SortPacked(entry, 8, 15, KeyShift(ChooseKeyChannelPacked(entry + 8, 8)));
    PairPackedEntries(entry, x, y);
}

// The 16 entries as channel values for the sort on nibble words: the
// smallest and largest value of each channel and, when every channel spans
// at most 15, one word per channel of the values less the smallest.
struct BlockChannels
{
    int low[3], high[3];
    uint64_t word[3];
    bool narrow;
};

void SplitChannelsScalar(const uint16_t colours[16], BlockChannels &out)
{
    int v[3][16];
    for (int i = 0; i < 16; ++i) {
        v[0][i] = colours[i] >> 11;
        v[1][i] = (colours[i] >> 5) & 63;
        v[2][i] = colours[i] & 31;
    }
    out.narrow = true;
    for (int c = 0; c < 3; ++c) {
        int lo = v[c][0], hi = v[c][0];
        for (int i = 1; i < 16; ++i) {
            lo = std::min(lo, v[c][i]);
            hi = std::max(hi, v[c][i]);
        }
        out.low[c] = lo;
        out.high[c] = hi;
        out.narrow = out.narrow && hi - lo <= 15;
        uint64_t w = 0;
        for (int i = 0; i < 16; ++i) w |= static_cast<uint64_t>((v[c][i] - lo) & 15) << (4 * i);
        out.word[c] = w;
    }
}

#if ZYN_DXTN_VECTOR
// Smallest and largest of lanes 0 to 7 and 8 to 15 of a byte vector, in
// bytes 0 and 8.
inline __m128i HalfMinimum(__m128i v)
{
    v = _mm_min_epu8(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    v = _mm_min_epu8(v, _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_min_epu8(v, _mm_srli_epi16(v, 8));
}

// Sixteen values below 16 (one per 16-bit lane of a and b) as nibbles.
inline uint64_t NibbleWord(__m128i a, __m128i b)
{
    __m128i bytes = _mm_packus_epi16(a, b);
    bytes = _mm_and_si128(_mm_or_si128(bytes, _mm_srli_epi16(bytes, 4)), _mm_set1_epi16(0xFF));
    bytes = _mm_packus_epi16(bytes, bytes);
    uint64_t w;
    _mm_storel_epi64(reinterpret_cast<__m128i *>(&w), bytes);
    return w;
}

void SplitChannelsVector(const uint16_t colours[16], BlockChannels &out)
{
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(colours));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(colours + 8));
    const __m128i m6 = _mm_set1_epi16(63), m5 = _mm_set1_epi16(31);
    const __m128i r0 = _mm_srli_epi16(c0, 11), r1 = _mm_srli_epi16(c1, 11);
    const __m128i g0 = _mm_and_si128(_mm_srli_epi16(c0, 5), m6), g1 = _mm_and_si128(_mm_srli_epi16(c1, 5), m6);
    const __m128i b0 = _mm_and_si128(c0, m5), b1 = _mm_and_si128(c1, m5);
    // Bytes: red | green, blue | ~red, ~green | ~blue (the complement turns
    // the largest value into a smallest one), each lane 0 to 7 covering two
    // entries 8 apart.
    const __m128i ones = _mm_set1_epi16(0xFF);
    const __m128i r = _mm_min_epi16(r0, r1), g = _mm_min_epi16(g0, g1), b = _mm_min_epi16(b0, b1);
    const __m128i rMax = _mm_max_epi16(r0, r1), gMax = _mm_max_epi16(g0, g1), bMax = _mm_max_epi16(b0, b1);
    const __m128i v0 = HalfMinimum(_mm_packus_epi16(r, g));
    const __m128i v1 = HalfMinimum(_mm_packus_epi16(b, _mm_xor_si128(rMax, ones)));
    const __m128i v2 = HalfMinimum(_mm_packus_epi16(_mm_xor_si128(gMax, ones), _mm_xor_si128(bMax, ones)));
    out.low[0] = _mm_extract_epi16(v0, 0) & 0xFF;
    out.low[1] = _mm_extract_epi16(v0, 4) & 0xFF;
    out.low[2] = _mm_extract_epi16(v1, 0) & 0xFF;
    out.high[0] = 255 - (_mm_extract_epi16(v1, 4) & 0xFF);
    out.high[1] = 255 - (_mm_extract_epi16(v2, 0) & 0xFF);
    out.high[2] = 255 - (_mm_extract_epi16(v2, 4) & 0xFF);
    out.narrow = out.high[0] - out.low[0] <= 15 && out.high[1] - out.low[1] <= 15 && out.high[2] - out.low[2] <= 15;
    const __m128i lr = _mm_set1_epi16(static_cast<short>(out.low[0]));
    const __m128i lg = _mm_set1_epi16(static_cast<short>(out.low[1]));
    const __m128i lb = _mm_set1_epi16(static_cast<short>(out.low[2]));
    const __m128i m4 = _mm_set1_epi16(15);
    out.word[0] = NibbleWord(_mm_and_si128(_mm_sub_epi16(r0, lr), m4), _mm_and_si128(_mm_sub_epi16(r1, lr), m4));
    out.word[1] = NibbleWord(_mm_and_si128(_mm_sub_epi16(g0, lg), m4), _mm_and_si128(_mm_sub_epi16(g1, lg), m4));
    out.word[2] = NibbleWord(_mm_and_si128(_mm_sub_epi16(b0, lb), m4), _mm_and_si128(_mm_sub_epi16(b1, lb), m4));
}
#endif

// Steps 1 to 8 of the coders: the entries sorted on two levels, cut into
// four groups of four, and the groups paired by their magnitudes.
template <bool Vector> void PairColours(const uint16_t colours[16], Colour565 &x, Colour565 &y)
{
    BlockChannels ch;
#if ZYN_DXTN_VECTOR
    if constexpr (Vector)
        SplitChannelsVector(colours, ch);
    else
#endif
        SplitChannelsScalar(colours, ch);
    if (!ch.narrow) {
        PairColoursOnArrays(colours, x, y);
        return;
    }
    static const int kWholeLo[1] = {0}, kWholeHi[1] = {15};
    SortNibbleWords(ch.word, KeyOfMaxima(ch.high[0], ch.high[1], ch.high[2]), 1, kWholeLo, kWholeHi);
    uint64_t maxima[3];
    for (int c = 0; c < 3; ++c) maxima[c] = HalfMaxima(ch.word[c]);
    KeyChannel key[2];
    for (int half = 0; half < 2; ++half) {
        const int at = 32 * half;
        key[half] = KeyOfMaxima(static_cast<uint32_t>((maxima[0] >> at) & 0xFF) + ch.low[0],
                                static_cast<uint32_t>((maxima[1] >> at) & 0xFF) + ch.low[1],
                                static_cast<uint32_t>((maxima[2] >> at) & 0xFF) + ch.low[2]);
    }
    // Both halves in one go when they sort by the same channel.
    static const int kHalfLo[2] = {0, 8}, kHalfHi[2] = {7, 15};
    if (key[0] == key[1]) {
        SortNibbleWords(ch.word, key[0], 2, kHalfLo, kHalfHi);
    } else {
        SortNibbleWords(ch.word, key[0], 1, kHalfLo, kHalfHi);
        SortNibbleWords(ch.word, key[1], 1, kHalfLo + 1, kHalfHi + 1);
    }
    // Sums of four nibbles: byte pairs of the spread nibbles, then pairs of
    // those; group q in bits 16q to 16q + 7.
    int sums[3][4];
    for (int c = 0; c < 3; ++c) {
        const uint64_t w = ch.word[c];
        const uint64_t pairs = (w & kLowNibbles) + ((w >> 4) & kLowNibbles);
        const uint64_t quads = pairs + (pairs >> 8);
        for (int q = 0; q < 4; ++q) sums[c][q] = static_cast<int>((quads >> (16 * q)) & 0xFF);
    }
    // (sum + 4 x low) >> 2 of the whole values is (sum >> 2) + low.
    Colour565 mean[4];
    for (int q = 0; q < 4; ++q)
        mean[q] = {(sums[0][q] >> 2) + ch.low[0], (sums[1][q] >> 2) + ch.low[1], (sums[2][q] >> 2) + ch.low[2]};
    PairGroups(mean, x, y);
}

// ---------------------------------------------------------------------------
// The sort on byte lanes (SSSE3).  Each channel of the 16 entries is one
// byte vector, lane q holding entry q, so that any move of the entries is
// one pshufb per channel.  A partition of lo..hi is a fixed permutation of
// the above-the-pivot mask alone: seen from the array sort's steps, every
// entry moves down one place except a chain that pairs the k-th entry above
// the pivot's key among the first places with the k-th last entry not above
// it (see the nibble words above), and the pivot lands where the not-above
// entries end.  Ranges of up to 10 entries read their permutation from a
// table made by running the array sort's steps on every mask (16 KB, which
// stays in the first-level cache beside the rows being coded; every entry
// more doubles it); longer ones build it from the chain.
//
// The second level needs less than the first: what follows it only adds up
// the channels of each group of four entries, so a range lying inside one
// group may end in any order and is left as it is, and an equal range
// inside one group is not reversed.  The first level must give the exact
// order, which is the second level's input.

#if ZYN_DXTN_VECTOR
// The shuffles of partitions of short ranges, by the count m of entries
// after the pivot (1 to kTableMax) and by the mask of those above the
// pivot's key: the move of each entry of the range (its source place less
// its own), lanes past the range 0.  Made by running the array sort's steps
// on every mask.
constexpr int kTableMax = 9;
struct PartitionTable
{
    static constexpr int kRows = (2 << kTableMax) - 2;
    alignas(16) signed char row[kRows][16];
    // Shifts a row up to the range's first lane: lane x takes lane x - lo,
    // lanes below lo are zeroed (pshufb's high bit).
    alignas(16) signed char shift[16][16];
    static int First(int m) { return (1 << m) - 2; }
    PartitionTable()
    {
        std::memset(row, 0, sizeof row);
        for (int m = 1; m <= kTableMax; ++m) {
            for (int mask = 0; mask < (1 << m); ++mask) {
                // The array sort's steps on keys 1 (pivot), 2 (above) and 0.
                int id[16], key[16];
                for (int k = 0; k <= m; ++k) {
                    id[k] = k;
                    key[k] = k == 0 ? 1 : ((mask >> (k - 1)) & 1) ? 2 : 0;
                }
                int p = 0, i = 1, j = m;
                while (i <= j) {
                    const int k = key[p] < key[i] ? j : p;
                    std::swap(id[i], id[k]);
                    std::swap(key[i], key[k]);
                    if (k == j) {
                        --j;
                    } else {
                        p = i;
                        ++i;
                    }
                }
                for (int k = 0; k <= m; ++k) row[First(m) + mask][k] = static_cast<signed char>(id[k] - k);
            }
        }
        for (int lo = 0; lo < 16; ++lo)
            for (int x = 0; x < 16; ++x) shift[lo][x] = static_cast<signed char>(x >= lo ? x - lo : -128);
    }
};
const PartitionTable g_partition;

// Sixteen zero bytes, then sixteen of all ones: read from 16 - n bytes in,
// the lanes from n up are set.
alignas(16) const unsigned char kFromLane[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                                 0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

__attribute__((target("ssse3"))) inline __m128i LanesFrom(int n)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(kFromLane + 16 - n));
}

__attribute__((target("ssse3"))) inline __m128i Identity()
{
    return _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// The shuffle of a partition of lo..hi (any length) whose pivot ends
// at pivotAt, from the chain: lanes lo to hi - 1 take the entry above them,
// hi the first entry above the key, t(k) - 1 the k-th last entry s(k) not
// above it, s(k) - 1 the next entry above it (or the one after pivotAt
// once the chain ends), and pivotAt the pivot.
__attribute__((target("ssse3,popcnt"))) inline __m128i ChainShuffle(int lo, int hi, int pivotAt, unsigned above)
{
    alignas(16) unsigned char s[16];
    const __m128i down = _mm_andnot_si128(LanesFrom(hi), LanesFrom(lo));
    _mm_store_si128(reinterpret_cast<__m128i *>(s), _mm_sub_epi8(Identity(), down));
    const unsigned left = (2u << pivotAt) - 1;
    const unsigned after = ((2u << hi) - 1) & ~((2u << lo) - 1);
    unsigned early = above & left;
    unsigned late = after & ~above & ~left;
    if (above) s[hi] = static_cast<unsigned char>(__builtin_ctz(above));
    while (early) {
        const int t = __builtin_ctz(early);
        early &= early - 1;
        const int last = 31 - __builtin_clz(late);
        late &= ~(1u << last);
        s[t - 1] = static_cast<unsigned char>(last);
        s[last - 1] = static_cast<unsigned char>(early ? __builtin_ctz(early) : pivotAt + 1);
    }
    s[pivotAt] = static_cast<unsigned char>(lo);
    return _mm_load_si128(reinterpret_cast<const __m128i *>(s));
}

// Sorts each of `count` ranges of the three channel vectors by channel Key,
// all three moving together, exactly as SortPacked moves entries; with
// GroupsOnly, only as far as which group of four each entry ends in.
template <int Key, bool GroupsOnly>
__attribute__((target("ssse3,popcnt"), always_inline)) inline void SortByteLanes(__m128i ch[3], int count,
                                                                                 const int *rangeLo, const int *rangeHi)
{
    // Pending ranges do not overlap and hold 2 entries or more: at most 8.
    int stackLo[8], stackHi[8], depth = 0;
    for (int r = 0; r < count; ++r) {
        stackLo[depth] = rangeLo[r];
        stackHi[depth] = rangeHi[r];
        ++depth;
    }
    while (depth > 0) {
        --depth;
        int lo = stackLo[depth], hi = stackHi[depth];
        for (;;) {
            const __m128i key = ch[Key];
            const __m128i pivot = _mm_shuffle_epi8(key, _mm_set1_epi8(static_cast<char>(lo)));
            const unsigned range = ((2u << hi) - 1) & ~((1u << lo) - 1);
            const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(key, pivot))) & range;
            if (equal == range) {
                // With every key equal, each pass walks the pivot to the end
                // of its range: the range comes out reversed.  The key
                // channel reads the same either way.
                if (!GroupsOnly || (lo >> 2) != (hi >> 2)) {
                    const __m128i inside = _mm_andnot_si128(LanesFrom(hi + 1), LanesFrom(lo));
                    const __m128i mirror = _mm_sub_epi8(_mm_set1_epi8(static_cast<char>(lo + hi)), Identity());
                    const __m128i s = _mm_or_si128(_mm_and_si128(inside, mirror), _mm_andnot_si128(inside, Identity()));
                    for (int c = 0; c < 3; ++c)
                        if (c != Key) ch[c] = _mm_shuffle_epi8(ch[c], s);
                }
                break;
            }
            // Block keys are below 64 (and SortArraysOnBytes flips the top
            // bit of whole bytes), so the signed comparison serves.
            const unsigned above = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(key, pivot))) & range;
            const int pivotAt = hi - __builtin_popcount(above);
            __m128i s;
            if (hi - lo <= kTableMax) {
                const signed char *row = g_partition.row[PartitionTable::First(hi - lo) + (above >> (lo + 1))];
                const __m128i move =
                    _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(row)),
                                     _mm_load_si128(reinterpret_cast<const __m128i *>(g_partition.shift[lo])));
                s = _mm_add_epi8(Identity(), move);
            } else {
                s = ChainShuffle(lo, hi, pivotAt, above);
            }
            for (int c = 0; c < 3; ++c) ch[c] = _mm_shuffle_epi8(ch[c], s);
            // Sides left to sort: go on with the right one, else the left
            // one, else the top of the stack.
            const bool left = GroupsOnly ? (lo >> 2) != ((pivotAt - 1) >> 2) && pivotAt > lo : pivotAt - lo >= 2;
            const bool right = GroupsOnly ? ((pivotAt + 1) >> 2) != (hi >> 2) && pivotAt < hi : hi - pivotAt >= 2;
            if (right) {
                stackLo[depth] = lo;
                stackHi[depth] = pivotAt - 1;
                depth += left ? 1 : 0;
                lo = pivotAt + 1;
            } else if (left) {
                hi = pivotAt - 1;
            } else {
                break;
            }
        }
    }
}

template <bool GroupsOnly>
__attribute__((target("ssse3,popcnt"), always_inline)) inline void
SortByteLanes(__m128i ch[3], KeyChannel key, int count, const int *lo, const int *hi)
{
    switch (key) {
    case KEY_RED: SortByteLanes<0, GroupsOnly>(ch, count, lo, hi); break;
    case KEY_GREEN: SortByteLanes<1, GroupsOnly>(ch, count, lo, hi); break;
    default: SortByteLanes<2, GroupsOnly>(ch, count, lo, hi); break;
    }
}

// The largest byte of lanes 0 to 7 in lane 0 and of lanes 8 to 15 in lane 8
// (and in the lanes between).
__attribute__((target("ssse3"))) inline __m128i HalfMaximum(__m128i v)
{
    v = _mm_max_epu8(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    v = _mm_max_epu8(v, _mm_srli_epi64(v, 16));
    return _mm_max_epu8(v, _mm_srli_epi64(v, 8));
}

// Steps 1 to 8 of the coders on byte lanes: any span of values.
__attribute__((target("ssse3,popcnt"))) void PairColoursOnBytes(const uint16_t colours[16], Colour565 &x, Colour565 &y)
{
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(colours));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(colours + 8));
    const __m128i m6 = _mm_set1_epi16(63), m5 = _mm_set1_epi16(31);
    __m128i ch[3] = {
        _mm_packus_epi16(_mm_srli_epi16(c0, 11), _mm_srli_epi16(c1, 11)),
        _mm_packus_epi16(_mm_and_si128(_mm_srli_epi16(c0, 5), m6), _mm_and_si128(_mm_srli_epi16(c1, 5), m6)),
        _mm_packus_epi16(_mm_and_si128(c0, m5), _mm_and_si128(c1, m5))};
    int whole[3];
    for (int c = 0; c < 3; ++c) {
        const __m128i m = HalfMaximum(ch[c]);
        whole[c] = std::max(_mm_extract_epi16(m, 0) & 0xFF, _mm_extract_epi16(m, 4) & 0xFF);
    }
    static const int kWholeLo[1] = {0}, kWholeHi[1] = {15};
    SortByteLanes<false>(ch, KeyOfMaxima(whole[0], whole[1], whole[2]), 1, kWholeLo, kWholeHi);
    int half[2][3];
    for (int c = 0; c < 3; ++c) {
        const __m128i m = HalfMaximum(ch[c]);
        half[0][c] = _mm_extract_epi16(m, 0) & 0xFF;
        half[1][c] = _mm_extract_epi16(m, 4) & 0xFF;
    }
    const KeyChannel key0 = KeyOfMaxima(half[0][0], half[0][1], half[0][2]);
    const KeyChannel key1 = KeyOfMaxima(half[1][0], half[1][1], half[1][2]);
    static const int kHalfLo[2] = {0, 8}, kHalfHi[2] = {7, 15};
    if (key0 == key1) {
        SortByteLanes<true>(ch, key0, 2, kHalfLo, kHalfHi);
    } else {
        SortByteLanes<true>(ch, key0, 1, kHalfLo, kHalfHi);
        SortByteLanes<true>(ch, key1, 1, kHalfLo + 1, kHalfHi + 1);
    }
    // Group means: adjacent bytes added into 16-bit lanes, adjacent lanes of
    // those into 32-bit ones, one per group.
    const __m128i ones8 = _mm_set1_epi8(1), ones16 = _mm_set1_epi16(1);
    alignas(16) int32_t sums[3][4];
    for (int c = 0; c < 3; ++c)
        _mm_store_si128(reinterpret_cast<__m128i *>(sums[c]),
                        _mm_srli_epi32(_mm_madd_epi16(_mm_maddubs_epi16(ch[c], ones8), ones16), 2));
    Colour565 mean[4];
    for (int q = 0; q < 4; ++q) mean[q] = {sums[0][q], sums[1][q], sums[2][q]};
    PairGroups(mean, x, y);
}

// SortBlockChannels on byte lanes, for up to 16 entries of any byte value:
// flipping the top bit makes the signed comparison an unsigned one.
__attribute__((target("ssse3,popcnt"))) void SortArraysOnBytes(unsigned char *red, unsigned char *green,
                                                               unsigned char *blue, int count, KeyChannel key)
{
    unsigned char *arrays[3] = {red, green, blue};
    alignas(16) unsigned char lanes[3][16] = {};
    __m128i ch[3];
    const __m128i top = _mm_set1_epi8(static_cast<char>(0x80));
    for (int c = 0; c < 3; ++c) {
        std::memcpy(lanes[c], arrays[c], static_cast<size_t>(count));
        ch[c] = _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i *>(lanes[c])), top);
    }
    const int lo[1] = {0}, hi[1] = {count - 1};
    SortByteLanes<false>(ch, key, 1, lo, hi);
    for (int c = 0; c < 3; ++c) {
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes[c]), _mm_xor_si128(ch[c], top));
        std::memcpy(arrays[c], lanes[c], static_cast<size_t>(count));
    }
}
#endif
} // namespace

void SortBlockChannels(unsigned char *red, unsigned char *green, unsigned char *blue, int lo, int hi, KeyChannel key)
{
    if (lo >= hi) return;
    const size_t count = static_cast<size_t>(hi) - static_cast<size_t>(lo) + 1;
#if ZYN_DXTN_VECTOR
    // The coders' own sort, so that its moves can be checked through here.
    if (count <= 16 && ColourCoderPath() == SHUFFLE_PATH) {
        SortArraysOnBytes(red + lo, green + lo, blue + lo, static_cast<int>(count), key);
        return;
    }
#endif
    // A block's 16 entries sort on the stack; longer ranges need the heap.
    uint32_t local[16];
    std::vector<uint32_t> heap;
    uint32_t *entry = local;
    if (count > 16) {
        heap.resize(count);
        entry = heap.data();
    }
    for (size_t i = 0; i < count; ++i)
        entry[i] = red[lo + i] | (green[lo + i] << 8) | (uint32_t(blue[lo + i]) << 16);
    SortPacked(entry, 0, static_cast<int>(count - 1), KeyShift(key));
    for (size_t i = 0; i < count; ++i) {
        const uint32_t e = entry[i];
        red[lo + i] = static_cast<unsigned char>(e & 0xFF);
        green[lo + i] = static_cast<unsigned char>((e >> 8) & 0xFF);
        blue[lo + i] = static_cast<unsigned char>(e >> 16);
    }
}

// ---------------------------------------------------------------------------
// The palette search: the index word of the 16 colours (2 bits each, entry 0
// lowest) against `count` (3 or 4) palette entries; entries whose `opaque`
// byte is 0 take index 3 when given.

namespace
{

uint32_t PaletteIndicesScalar(const uint16_t colours[16], const Colour565 *palette, int count,
                              const unsigned char *opaque)
{
    uint32_t word = 0;
    for (int i = 0; i < 16; ++i) {
        const Colour565 c = Unpack(colours[i]);
        const int index = opaque && !opaque[i] ? 3 : Nearest(palette, count, c.r, c.g, c.b);
        word |= static_cast<uint32_t>(index) << (2 * i);
    }
    return word;
}

#if ZYN_DXTN_VECTOR
// The nearest entry has the smallest sum s = dG^2 + 4 x (dR^2 + dB^2); the
// rounded distance isqrt(16 s) ties with it for every entry whose s is at
// most limit = ((isqrt(16 s_min) + 1)^2 - 1) / 16.  The lowest such index is
// the one to take.  In single precision the square root of integers below
// 2^24 rounds to the exact floor after truncation, and the rest is exact.
inline __m128i TieLimit(__m128i s)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128 one = _mm_set1_ps(1.0f), sixteenth = _mm_set1_ps(0.0625f);
    __m128i half[2] = {_mm_unpacklo_epi16(s, zero), _mm_unpackhi_epi16(s, zero)};
    for (__m128i &h : half) {
        const __m128i root = _mm_cvttps_epi32(_mm_sqrt_ps(_mm_cvtepi32_ps(_mm_slli_epi32(h, 4))));
        const __m128 next = _mm_cvtepi32_ps(_mm_add_epi32(root, _mm_set1_epi32(1)));
        h = _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(next, next), one), sixteenth));
    }
    return _mm_packs_epi32(half[0], half[1]);
}

// The index of 8 colours (16-bit lanes) against the palette.
inline __m128i NearestOfEight(__m128i c, const Colour565 *palette, int count)
{
    const __m128i r = _mm_srli_epi16(c, 11);
    const __m128i g = _mm_and_si128(_mm_srli_epi16(c, 5), _mm_set1_epi16(63));
    const __m128i b = _mm_and_si128(c, _mm_set1_epi16(31));
    __m128i s[4];
    for (int k = 0; k < count; ++k) {
        const __m128i dr = _mm_sub_epi16(r, _mm_set1_epi16(static_cast<short>(palette[k].r)));
        const __m128i dg = _mm_sub_epi16(g, _mm_set1_epi16(static_cast<short>(palette[k].g)));
        const __m128i db = _mm_sub_epi16(b, _mm_set1_epi16(static_cast<short>(palette[k].b)));
        s[k] = _mm_add_epi16(_mm_mullo_epi16(dg, dg),
                             _mm_slli_epi16(_mm_add_epi16(_mm_mullo_epi16(dr, dr), _mm_mullo_epi16(db, db)), 2));
    }
    __m128i smallest = _mm_min_epi16(s[0], s[1]);
    for (int k = 2; k < count; ++k) smallest = _mm_min_epi16(smallest, s[k]);
    const __m128i limit = TieLimit(smallest);
    // Index k when entries 0 to k - 1 are all past the limit: the count of
    // the leading entries past it (all -1 masks).
    __m128i past = _mm_cmpgt_epi16(s[0], limit);
    __m128i index = past;
    for (int k = 1; k < count - 1; ++k) {
        past = _mm_and_si128(past, _mm_cmpgt_epi16(s[k], limit));
        index = _mm_add_epi16(index, past);
    }
    return _mm_sub_epi16(_mm_setzero_si128(), index);
}

uint32_t PaletteIndicesVector(const uint16_t colours[16], const Colour565 *palette, int count,
                              const unsigned char *opaque)
{
    __m128i lo = NearestOfEight(_mm_loadu_si128(reinterpret_cast<const __m128i *>(colours)), palette, count);
    __m128i hi = NearestOfEight(_mm_loadu_si128(reinterpret_cast<const __m128i *>(colours + 8)), palette, count);
    __m128i bytes = _mm_packus_epi16(lo, hi);
    if (opaque) {
        const __m128i flags = _mm_loadu_si128(reinterpret_cast<const __m128i *>(opaque));
        const __m128i transparent = _mm_cmpeq_epi8(flags, _mm_setzero_si128());
        bytes = _mm_or_si128(bytes, _mm_and_si128(transparent, _mm_set1_epi8(3)));
    }
    // Four 2-bit indices per 32-bit lane, one per byte, into its low byte.
    bytes = _mm_or_si128(bytes, _mm_srli_epi32(bytes, 6));
    bytes = _mm_or_si128(bytes, _mm_srli_epi32(bytes, 12));
    bytes = _mm_and_si128(bytes, _mm_set1_epi32(0xFF));
    bytes = _mm_packs_epi32(bytes, bytes);
    bytes = _mm_packus_epi16(bytes, bytes);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
}
#endif

template <bool Vector>
inline uint32_t PaletteIndices(const uint16_t colours[16], const Colour565 *palette, int count,
                               const unsigned char *opaque)
{
#if ZYN_DXTN_VECTOR
    if constexpr (Vector) return PaletteIndicesVector(colours, palette, count, opaque);
#endif
    return PaletteIndicesScalar(colours, palette, count, opaque);
}

template <int Path> inline void PairColoursOf(const uint16_t colours[16], Colour565 &x, Colour565 &y)
{
#if ZYN_DXTN_VECTOR
    if constexpr (Path == SHUFFLE_PATH) {
        PairColoursOnBytes(colours, x, y);
        return;
    }
#endif
    PairColours<Path != SCALAR_PATH>(colours, x, y);
}

template <int Path> void EncodeFourColour(const uint16_t colours[16], unsigned char block[8])
{
    constexpr bool Vector = Path != SCALAR_PATH;
    Colour565 x, y;
    PairColoursOf<Path>(colours, x, y);
    if (Pack(x) <= Pack(y)) std::swap(x, y);
    const Colour565 &c0 = x, &c1 = y;
    const Colour565 palette[4] = {c0,
                                  c1,
                                  {(2 * c0.r + c1.r) / 3, (2 * c0.g + c1.g) / 3, (2 * c0.b + c1.b) / 3},
                                  {(c0.r + 2 * c1.r) / 3, (c0.g + 2 * c1.g) / 3, (c0.b + 2 * c1.b) / 3}};
    WriteColourPair(Pack(c0), Pack(c1), block);
    WriteIndexWord(PaletteIndices<Vector>(colours, palette, 4, nullptr), block);
}

template <int Path>
void EncodeThreeColour(const uint16_t colours[16], const unsigned char opaque[16], unsigned char block[8])
{
    constexpr bool Vector = Path != SCALAR_PATH;
    Colour565 x, y;
    PairColoursOf<Path>(colours, x, y);
    if (Pack(x) > Pack(y)) std::swap(x, y);
    const Colour565 &c0 = x, &c1 = y;
    const Colour565 palette[3] = {c0, c1, {(c0.r + c1.r) >> 1, (c0.g + c1.g) >> 1, (c0.b + c1.b) >> 1}};
    WriteColourPair(Pack(c0), Pack(c1), block);
    WriteIndexWord(PaletteIndices<Vector>(colours, palette, 3, opaque), block);
}

// ---------------------------------------------------------------------------
// The interpolated alpha block.

// Palette e0 = a0, e1 = a1, e2 to e7 from a0 down towards a1.
inline void AlphaPalette(int a0, int a1, int palette[8])
{
    palette[0] = a0;
    palette[1] = a1;
    for (int k = 6; k >= 1; --k) palette[8 - k] = std::min(255, (k * a0 + (7 - k) * a1 + 3) / 7);
}

uint64_t AlphaIndicesScalar(const unsigned char alpha[16], const int palette[8])
{
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) {
        // The largest palette value not above the alpha, not the nearest
        // one: a decoded alpha never exceeds the original.  a1 is the
        // block's smallest alpha, so some entry always qualifies.
        const int a = alpha[i];
        int best = 0, bestGap = 256;
        for (int k = 0; k < 8; ++k) {
            const int gap = a - palette[k];
            if (gap >= 0 && gap < bestGap) {
                bestGap = gap;
                best = k;
            }
        }
        bits |= static_cast<uint64_t>(best) << (3 * i);
    }
    return bits;
}

#if ZYN_DXTN_VECTOR
// The palette descends e0 >= e2 >= ... >= e7 >= e1.  With c the count of
// e0, e2, ..., e7 above the alpha, the value taken is the next one down:
// e0 when c is 0, otherwise e(c + 1), unless no entry lies between e1 and the
// alpha (c equals the count above e1), where e1 ties with it and its lower
// index wins.  Equal values among e2 to e7 go to the first of them, which
// is the one reached.
uint64_t AlphaIndicesVector(const unsigned char alpha[16], const int palette[8])
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(alpha));
    __m128i notAbove = _mm_setzero_si128(); // minus the count of entries not above
    int aboveLowest = 0;
    for (int k = 0; k < 8; ++k) {
        if (k == 1) continue;
        const __m128i e = _mm_set1_epi8(static_cast<char>(palette[k]));
        notAbove = _mm_add_epi8(notAbove, _mm_cmpeq_epi8(_mm_max_epu8(a, e), a));
        aboveLowest += palette[k] > palette[1] ? 1 : 0;
    }
    const __m128i count = _mm_add_epi8(notAbove, _mm_set1_epi8(7));
    __m128i index = _mm_add_epi8(count, _mm_set1_epi8(1));
    const __m128i lowest = _mm_cmpeq_epi8(count, _mm_set1_epi8(static_cast<char>(aboveLowest)));
    index = _mm_or_si128(_mm_andnot_si128(lowest, index), _mm_and_si128(lowest, _mm_set1_epi8(1)));
    index = _mm_andnot_si128(_mm_cmpeq_epi8(count, _mm_setzero_si128()), index);
    // Sixteen 3-bit indices, one per byte, into 48 bits: pairs, fours, eights.
    index = _mm_and_si128(_mm_or_si128(index, _mm_srli_epi16(index, 5)), _mm_set1_epi16(0x3F));
    index = _mm_and_si128(_mm_or_si128(index, _mm_srli_epi32(index, 10)), _mm_set1_epi32(0xFFF));
    index = _mm_and_si128(_mm_or_si128(index, _mm_srli_epi64(index, 20)), _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF));
    uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(halves), index);
    return halves[0] | (halves[1] << 24);
}
#endif

template <bool Vector> void EncodeAlphaInterpolated(const unsigned char alpha[16], unsigned char block[8])
{
    int a0 = alpha[0], a1 = alpha[0];
    for (int i = 1; i < 16; ++i) {
        a0 = std::max(a0, static_cast<int>(alpha[i]));
        a1 = std::min(a1, static_cast<int>(alpha[i]));
    }
    int palette[8];
    AlphaPalette(a0, a1, palette);
    uint64_t bits;
#if ZYN_DXTN_VECTOR
    if constexpr (Vector)
        bits = AlphaIndicesVector(alpha, palette);
    else
#endif
        bits = AlphaIndicesScalar(alpha, palette);
    block[0] = static_cast<unsigned char>(a0);
    block[1] = static_cast<unsigned char>(a1);
    for (int k = 0; k < 6; ++k) block[2 + k] = static_cast<unsigned char>(bits >> (8 * k));
}

inline bool UseVector() { return ZYN_DXTN_VECTOR && !ZYNPixelConversion::ScalarKernelsForced(); }
} // namespace

void EncodeDXTnColorBlock(const uint16_t colours[16], unsigned char block[8])
{
    switch (ColourCoderPath()) {
    case SHUFFLE_PATH: EncodeFourColour<SHUFFLE_PATH>(colours, block); break;
    case VECTOR_PATH: EncodeFourColour<VECTOR_PATH>(colours, block); break;
    default: EncodeFourColour<SCALAR_PATH>(colours, block); break;
    }
}

void EncodeDXTnTransparentBlock(const uint16_t colours[16], const unsigned char opaque[16], unsigned char block[8])
{
    switch (ColourCoderPath()) {
    case SHUFFLE_PATH: EncodeThreeColour<SHUFFLE_PATH>(colours, opaque, block); break;
    case VECTOR_PATH: EncodeThreeColour<VECTOR_PATH>(colours, opaque, block); break;
    default: EncodeThreeColour<SCALAR_PATH>(colours, opaque, block); break;
    }
}

void EncodeExplicitAlphaBlock(const unsigned char alpha[16], unsigned char block[8])
{
    for (int i = 0; i < 8; ++i)
        block[i] = static_cast<unsigned char>((alpha[2 * i] & 15) | ((alpha[2 * i + 1] & 15) << 4));
}

void EncodeInterpolatedAlphaBlock(const unsigned char alpha[16], unsigned char block[8])
{
    if (UseVector())
        EncodeAlphaInterpolated<true>(alpha, block);
    else
        EncodeAlphaInterpolated<false>(alpha, block);
}

// ---------------------------------------------------------------------------
// Block decoding: the shared block decoders of the kernel library.

void DecodeBlock(ZYNPixelImageFormat source, const unsigned char *block, unsigned char rgba[64])
{
    ZYNS3TCDecoding::DecodeBlock(source, block, rgba);
}

// ---------------------------------------------------------------------------
// Quantisation and gathering.

namespace
{
enum class AlphaKind
{
    None,         // RGB_S3TC_DXT1: 3-byte pixels
    Flag,         // RGBA_S3TC_DXT1: opaque above 128
    Explicit,     // RGBA_S3TC_DXT3: 4 bits, error diffused
    Interpolated, // RGBA_S3TC_DXT5: the byte as it is
};

// Every share is added with saturation, and all the shares of a byte are
// non-negative: the byte after them is min(255, byte + their sum).  So a
// pixel's value is settled when its turn comes: the share from above was
// added when the row above was done, and the share from the left is carried
// along the row.  The weight-1 share below is (error x 1) >> 4, 0 for every
// error (at most 15); the weights 5 and 3 land on the same byte, so that a
// row's shares for the row below can be added after the row, all at once.
// Green errors (at most 3) have no share below: 3 x 5 >> 4 and 3 x 3 >> 4
// are 0.

// The error bits of channel c (R, G, B, A): alpha only where it is diffused.
template <int Diffused> constexpr int ErrorMask(int c) { return c == 1 ? 3 : c == 3 ? (Diffused == 4 ? 15 : 0) : 7; }

// The shares below for the errors of one row, bytes `from` to `to` - 1 (from
// a pixel start): byte i of `below` becomes source[i] + share(settled[i] &
// mask[i % bpp]) (saturated), where the share is (e x 5 >> 4) + (e x 3 >> 4)
// for every pixel but the first, which has no weight 3.  `source` is the
// row below as it was, `below` itself or where it is to go.
template <int Bpp, int Diffused>
void AddSharesBelowScalar(const unsigned char *settled, const unsigned char *source, unsigned char *below, size_t from,
                          size_t to)
{
    constexpr int errorMask[4] = {ErrorMask<Diffused>(0), ErrorMask<Diffused>(1), ErrorMask<Diffused>(2),
                                  ErrorMask<Diffused>(3)};
    for (size_t i = from; i < to; ++i) {
        const int e = settled[i] & errorMask[i % Bpp];
        const int share = ((e * 5) >> 4) + (i >= Bpp ? (e * 3) >> 4 : 0);
        const int v = source[i] + share;
        below[i] = static_cast<unsigned char>(v > 255 ? 255 : v);
    }
}

#if ZYN_DXTN_VECTOR
template <int Bpp, int Diffused>
void AddSharesBelowVector(const unsigned char *settled, const unsigned char *source, unsigned char *below, size_t bytes)
{
    // The first pixel on its own (no weight 3); then 48 bytes at a time,
    // where the 3- and 4-byte channel patterns repeat.
    AddSharesBelowScalar<Bpp, Diffused>(settled, source, below, 0, Bpp);
    unsigned char maskBytes[48];
    for (int i = 0; i < 48; ++i) maskBytes[i] = static_cast<unsigned char>(ErrorMask<Diffused>(i % Bpp));
    __m128i mask[3];
    for (int k = 0; k < 3; ++k) mask[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(maskBytes + 16 * k));
    const __m128i low = _mm_set1_epi8(15);
    size_t i = Bpp;
    for (; i + 48 <= bytes; i += 48) {
        for (int k = 0; k < 3; ++k) {
            const __m128i e =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(settled + i + 16 * k)), mask[k]);
            // e x 5 and e x 3 stay below 256 in their bytes (e <= 15), so
            // the 16-bit shifts do not mix bytes; >> 4 then needs the mask.
            const __m128i e5 = _mm_add_epi8(e, _mm_slli_epi16(e, 2));
            const __m128i e3 = _mm_add_epi8(e, _mm_add_epi8(e, e));
            const __m128i share =
                _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(e5, 4), low), _mm_and_si128(_mm_srli_epi16(e3, 4), low));
            const __m128i was = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + i + 16 * k));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(below + i + 16 * k), _mm_adds_epu8(was, share));
        }
    }
    // The rest, from a pixel start: i stays a multiple of 48 past Bpp.
    AddSharesBelowScalar<Bpp, Diffused>(settled, source, below, i, bytes);
}
#endif

// The share to the right, (e x 7) >> 4 for the error e of min(255, u) & mask,
// for u = byte + share from the left (at most 255 + 6): indexed by u, the
// carry along a row is one addition and one load.
struct RightShareTables
{
    unsigned char three[262], two[262], four[262];
    RightShareTables()
    {
        for (int u = 0; u < 262; ++u) {
            const int v = std::min(255, u);
            three[u] = static_cast<unsigned char>(((v & 7) * 7) >> 4);
            two[u] = static_cast<unsigned char>(((v & 3) * 7) >> 4);
            four[u] = static_cast<unsigned char>(((v & 15) * 7) >> 4);
        }
    }
};
const RightShareTables g_right;

#if ZYN_DXTN_VECTOR
// The vector path's carries along a row.  A carry into a byte is at most 3
// (at most 6 for DXT3 alpha), so for each byte value the carry out can be
// listed for every carry in: the entry of the byte holds twice the carry out
// for carry in c at bits 2c + 1 and 2c + 2 (four times the carry out at bits
// 4c + 2 to 4c + 4 for alpha).  With the carry kept doubled (or quadrupled),
// one shift and one mask give the next: the serial work of a row shrinks to
// that, and the saturated sums and the 5/6/5 colours are made afterwards,
// many bytes at a time.
struct CarryTables
{
    uint16_t three[256], two[256];
    uint32_t four[256];
    CarryTables()
    {
        for (int v = 0; v < 256; ++v) {
            three[v] = two[v] = 0;
            four[v] = 0;
            for (int c = 0; c <= 3; ++c) {
                three[v] = static_cast<uint16_t>(three[v] | (g_right.three[v + c] << (2 * c + 1)));
                two[v] = static_cast<uint16_t>(two[v] | (g_right.two[v + c] << (2 * c + 1)));
            }
            for (int c = 0; c <= 6; ++c) four[v] |= static_cast<uint32_t>(g_right.four[v + c]) << (4 * c + 2);
        }
    }
};
const CarryTables g_carry;

// The 5/6/5 colours of 8 settled R, G, B, A pixels (two vectors) and their
// alpha values of `Kind`.
template <AlphaKind Kind> inline void ColoursOfEight(__m128i a, __m128i b, uint16_t *outColour, unsigned char *outAlpha)
{
    auto colours = [](__m128i px) {
        const __m128i r = _mm_slli_epi32(_mm_and_si128(px, _mm_set1_epi32(0xF8)), 8);
        const __m128i g = _mm_and_si128(_mm_srli_epi32(px, 5), _mm_set1_epi32(0x7E0));
        const __m128i b5 = _mm_and_si128(_mm_srli_epi32(px, 19), _mm_set1_epi32(0x1F));
        // Sign-extended from 16 bits, so that the signed pack keeps them.
        return _mm_srai_epi32(_mm_slli_epi32(_mm_or_si128(_mm_or_si128(r, g), b5), 16), 16);
    };
    _mm_storeu_si128(reinterpret_cast<__m128i *>(outColour), _mm_packs_epi32(colours(a), colours(b)));
    if constexpr (Kind != AlphaKind::None) {
        auto alphaOf = [](__m128i px) {
            const __m128i v = _mm_srli_epi32(px, 24);
            if constexpr (Kind == AlphaKind::Flag) return _mm_srli_epi32(_mm_cmpgt_epi32(v, _mm_set1_epi32(128)), 31);
            if constexpr (Kind == AlphaKind::Explicit) return _mm_srli_epi32(v, 4);
            return v;
        };
        const __m128i words = _mm_packs_epi32(alphaOf(a), alphaOf(b));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(outAlpha), _mm_packus_epi16(words, words));
    }
}

template <AlphaKind Kind>
void QuantiseRowVector(unsigned char *row, int width, uint16_t *outColour, unsigned char *outAlpha)
{
    constexpr int bpp = Kind == AlphaKind::None ? 3 : 4;
    constexpr int kChunk = 64;
    // The carry into each byte of a stretch of the row; alpha bytes that take
    // none stay 0.
    alignas(16) unsigned char carry[kChunk * bpp] = {};
    unsigned r2 = 0, g2 = 0, b2 = 0, a4 = 0;
    for (int x0 = 0; x0 < width; x0 += kChunk) {
        const int n = std::min(kChunk, width - x0);
        unsigned char *p = row + static_cast<size_t>(x0) * bpp;
        for (int x = 0; x < n; ++x) {
            const unsigned char *q = p + x * bpp;
            unsigned char *k = carry + x * bpp;
            k[0] = static_cast<unsigned char>(r2 >> 1);
            k[1] = static_cast<unsigned char>(g2 >> 1);
            k[2] = static_cast<unsigned char>(b2 >> 1);
            r2 = (g_carry.three[q[0]] >> r2) & 6;
            g2 = (g_carry.two[q[1]] >> g2) & 6;
            b2 = (g_carry.three[q[2]] >> b2) & 6;
            if constexpr (Kind == AlphaKind::Explicit) {
                k[3] = static_cast<unsigned char>(a4 >> 2);
                a4 = (g_carry.four[q[3]] >> a4) & 28;
            }
        }
        // The settled bytes: each byte plus its carry, saturated.
        const int bytes = n * bpp;
        int i = 0;
        for (; i + 16 <= bytes; i += 16) {
            __m128i *at = reinterpret_cast<__m128i *>(p + i);
            _mm_storeu_si128(
                at, _mm_adds_epu8(_mm_loadu_si128(at), _mm_load_si128(reinterpret_cast<const __m128i *>(carry + i))));
        }
        for (; i < bytes; ++i) p[i] = static_cast<unsigned char>(std::min(255, p[i] + carry[i]));
        int x = 0;
        uint16_t *colour = outColour + x0;
        unsigned char *alpha = Kind == AlphaKind::None ? nullptr : outAlpha + x0;
        if constexpr (bpp == 4) {
            for (; x + 8 <= n; x += 8)
                ColoursOfEight<Kind>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4 * x)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4 * x + 16)), colour + x,
                                     Kind == AlphaKind::None ? nullptr : alpha + x);
        }
        for (; x < n; ++x) {
            const unsigned char *q = p + x * bpp;
            colour[x] = static_cast<uint16_t>(((q[0] & 0xF8) << 8) | ((q[1] & 0xFC) << 3) | (q[2] >> 3));
            if constexpr (Kind == AlphaKind::Flag) alpha[x] = q[3] > 128 ? 1 : 0;
            if constexpr (Kind == AlphaKind::Interpolated) alpha[x] = q[3];
            if constexpr (Kind == AlphaKind::Explicit) alpha[x] = static_cast<unsigned char>(q[3] >> 4);
        }
    }
}
#endif

// One row of the quantisation: `row` (its values already hold the shares
// from the row above) is settled in place and gives `width` colours and, for
// the alpha formats, alpha values; its shares go to `below`, which becomes
// the row `source` plus them (null for the last row).
template <AlphaKind Kind, bool Vector>
void QuantiseRow(unsigned char *row, const unsigned char *source, unsigned char *below, int width, uint16_t *outColour,
                 unsigned char *outAlpha)
{
    constexpr int bpp = Kind == AlphaKind::None ? 3 : 4;
    // Channels whose error travels on: R, G, B, and alpha for DXT3 only.
    constexpr int diffused = Kind == AlphaKind::Explicit ? 4 : 3;
    const size_t stride = static_cast<size_t>(width) * bpp;
#if ZYN_DXTN_VECTOR
    if constexpr (Vector) {
        QuantiseRowVector<Kind>(row, width, outColour, outAlpha);
        if (below) AddSharesBelowVector<bpp, diffused>(row, source, below, stride);
        return;
    }
#endif
    unsigned cr = 0, cg = 0, cb = 0, ca = 0;
    unsigned char *p = row;
    for (int x = 0; x < width; ++x, p += bpp) {
        const unsigned ur = p[0] + cr, ug = p[1] + cg, ub = p[2] + cb;
        cr = g_right.three[ur];
        cg = g_right.two[ug];
        cb = g_right.three[ub];
        const unsigned r = std::min(255u, ur), g = std::min(255u, ug), b = std::min(255u, ub);
        p[0] = static_cast<unsigned char>(r);
        p[1] = static_cast<unsigned char>(g);
        p[2] = static_cast<unsigned char>(b);
        outColour[x] = static_cast<uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
        if constexpr (Kind == AlphaKind::Flag) outAlpha[x] = p[3] > 128 ? 1 : 0;
        if constexpr (Kind == AlphaKind::Interpolated) outAlpha[x] = p[3];
        if constexpr (Kind == AlphaKind::Explicit) {
            const unsigned ua = p[3] + ca;
            ca = g_right.four[ua];
            const unsigned a = std::min(255u, ua);
            p[3] = static_cast<unsigned char>(a);
            outAlpha[x] = static_cast<unsigned char>(a >> 4);
        }
    }
    if (below) AddSharesBelowScalar<bpp, diffused>(row, source, below, 0, stride);
}

template <AlphaKind Kind, bool Vector>
void Quantise(unsigned char *work, int width, int height, uint16_t *colours, unsigned char *alpha)
{
    constexpr int bpp = Kind == AlphaKind::None ? 3 : 4;
    const size_t stride = static_cast<size_t>(width) * bpp;
    for (int y = 0; y < height; ++y) {
        unsigned char *row = work + static_cast<size_t>(y) * stride;
        unsigned char *below = y + 1 < height ? row + stride : nullptr;
        QuantiseRow<Kind, Vector>(row, below, below, width, colours + static_cast<size_t>(y) * width,
                                  Kind == AlphaKind::None ? nullptr : alpha + static_cast<size_t>(y) * width);
    }
}

template <AlphaKind Kind>
void QuantiseOf(unsigned char *work, int width, int height, uint16_t *colours, unsigned char *alpha)
{
    if (UseVector())
        Quantise<Kind, true>(work, width, height, colours, alpha);
    else
        Quantise<Kind, false>(work, width, height, colours, alpha);
}
} // namespace

void QuantiseWithErrorDiffusion(ZYNPixelImageFormat format, unsigned char *work, int width, int height,
                                uint16_t *colours, unsigned char *alpha)
{
    if (!work || !colours || width < 1 || height < 1) return;
    switch (format) {
    case RGB_S3TC_DXT1: QuantiseOf<AlphaKind::None>(work, width, height, colours, alpha); break;
    case RGBA_S3TC_DXT1:
        if (alpha) QuantiseOf<AlphaKind::Flag>(work, width, height, colours, alpha);
        break;
    case RGBA_S3TC_DXT3:
        if (alpha) QuantiseOf<AlphaKind::Explicit>(work, width, height, colours, alpha);
        break;
    case RGBA_S3TC_DXT5:
        if (alpha) QuantiseOf<AlphaKind::Interpolated>(work, width, height, colours, alpha);
        break;
    default: break;
    }
}

void GatherBlock(const uint16_t *colours, const unsigned char *alpha, int width, int height, int bx, int by,
                 bool inverted, uint16_t blockColours[16], unsigned char blockAlpha[16])
{
    auto imageRow = [&](int blockRow) { return inverted ? height - 1 - blockRow : blockRow; };
    const int x0 = 4 * bx, row0 = 4 * by;
    const size_t origin = static_cast<size_t>(imageRow(row0)) * width + x0;
    const bool withAlpha = alpha && blockAlpha;
    for (int r = 0; r < 4; ++r) {
        const int blockRow = row0 + r;
        const size_t rowStart = blockRow < height ? static_cast<size_t>(imageRow(blockRow)) * width : 0;
        for (int c = 0; c < 4; ++c) {
            const bool inside = blockRow < height && x0 + c < width;
            const size_t at = inside ? rowStart + x0 + c : origin;
            blockColours[4 * r + c] = colours[at];
            if (withAlpha) blockAlpha[4 * r + c] = alpha[at];
        }
    }
}

// ---------------------------------------------------------------------------
// The coders.

namespace
{
// The quantisation's kind of alpha for each coder.
template <ZYNPixelImageFormat Format> constexpr AlphaKind AlphaKindOf()
{
    return Format == RGB_S3TC_DXT1    ? AlphaKind::None
           : Format == RGBA_S3TC_DXT1 ? AlphaKind::Flag
           : Format == RGBA_S3TC_DXT3 ? AlphaKind::Explicit
                                      : AlphaKind::Interpolated;
}

// Codes one row of blocks from its four quantised rows (`colours` and
// `alpha` hold row r at r x width); only the first `rows` of them are in the
// image.  Entries outside the image repeat the block's first entry.
template <ZYNPixelImageFormat Format, int Path>
void EncodeBlockRow(const uint16_t *colours, const unsigned char *alpha, int width, int rows, unsigned char *out)
{
    constexpr int blockBytes = (Format == RGB_S3TC_DXT1 || Format == RGBA_S3TC_DXT1) ? 8 : 16;
    const int across = ZYNS3TCBlockCount(width);
    // Blocks wholly inside the image read their four rows directly.
    const int wholeAcross = rows == 4 ? width / 4 : 0;
    uint16_t c[16];
    unsigned char a[16];
    for (int bx = 0; bx < across; ++bx, out += blockBytes) {
        const int x0 = 4 * bx;
        if (bx < wholeAcross) {
            for (int r = 0; r < 4; ++r) {
                std::memcpy(c + 4 * r, colours + static_cast<size_t>(r) * width + x0, 4 * sizeof(uint16_t));
                if (alpha) std::memcpy(a + 4 * r, alpha + static_cast<size_t>(r) * width + x0, 4);
            }
        } else {
            // The four rows are an image of `rows` rows of their own.
            GatherBlock(colours, alpha, width, rows, bx, 0, false, c, alpha ? a : nullptr);
        }
        if constexpr (Format == RGB_S3TC_DXT1) {
            EncodeFourColour<Path>(c, out);
        } else if constexpr (Format == RGBA_S3TC_DXT1) {
            bool transparent = false;
            for (int i = 0; i < 16; ++i) transparent = transparent || a[i] == 0;
            if (transparent)
                EncodeThreeColour<Path>(c, a, out);
            else
                EncodeFourColour<Path>(c, out);
        } else if constexpr (Format == RGBA_S3TC_DXT3) {
            EncodeExplicitAlphaBlock(a, out);
            EncodeFourColour<Path>(c, out + 8);
        } else {
            EncodeAlphaInterpolated<Path != SCALAR_PATH>(a, out);
            EncodeFourColour<Path>(c, out + 8);
        }
    }
}

// Quantises the image row by row and codes each row of blocks as soon as its
// four rows are quantised.  The error diffusion only reaches the same row and
// the row below, so two working rows and four quantised rows serve instead
// of whole-image arrays: nothing the size of the image is copied, faulted in
// or read back from memory.  Image row y belongs to block row b = y / 4 at
// its place y % 4 (direct) or b = (height - 1 - y) / 4 at place
// (height - 1 - y) % 4 (inverted); the inverted block rows therefore complete
// last to first, each when its place 0 is quantised.  False when the rows
// cannot be allocated.
template <ZYNPixelImageFormat Format, int Path>
bool EncodeInStrips(const unsigned char *pixels, int width, int height, bool inverted, unsigned char *blocks)
{
    constexpr AlphaKind kind = AlphaKindOf<Format>();
    constexpr bool vector = Path != SCALAR_PATH;
    constexpr int bpp = kind == AlphaKind::None ? 3 : 4;
    constexpr int blockBytes = (Format == RGB_S3TC_DXT1 || Format == RGBA_S3TC_DXT1) ? 8 : 16;
    const size_t stride = static_cast<size_t>(width) * bpp;
    const size_t blockRowBytes = static_cast<size_t>(ZYNS3TCBlockCount(width)) * blockBytes;
    // Images of fewer rows take fewer: a very wide image of one row needs no
    // more than a whole-image copy would.
    const size_t workRows = std::min(2, height), codedRows = static_cast<size_t>(std::min(4, height));
    std::unique_ptr<unsigned char[]> work(ZYNNewBuffer<unsigned char>(workRows * stride, PIXELS_UNFILLED));
    std::unique_ptr<uint16_t[]> colours(ZYNNewBuffer<uint16_t>(codedRows * width, PIXELS_UNFILLED));
    std::unique_ptr<unsigned char[]> alpha(
        kind == AlphaKind::None ? nullptr : ZYNNewBuffer<unsigned char>(codedRows * width, PIXELS_UNFILLED));
    if (!work || !colours || (kind != AlphaKind::None && !alpha)) return false;

    // Row y works in rows[y % 2] and is quantised into place r of its block
    // row: r = place % 4 is below codedRows, as place itself is below height.
    unsigned char *const rows[2] = {work.get(), work.get() + (workRows - 1) * stride};
    std::memcpy(rows[0], pixels, stride);
    for (int y = 0; y < height; ++y) {
        const bool last = y + 1 == height;
        const int place = inverted ? height - 1 - y : y;
        const int r = place & 3, blockRow = place >> 2;
        QuantiseRow<kind, vector>(rows[y & 1], last ? nullptr : pixels + static_cast<size_t>(y + 1) * stride,
                                  last ? nullptr : rows[(y + 1) & 1], width,
                                  colours.get() + static_cast<size_t>(r) * width,
                                  alpha ? alpha.get() + static_cast<size_t>(r) * width : nullptr);
        if (inverted ? r == 0 : (r == 3 || last))
            EncodeBlockRow<Format, Path>(colours.get(), alpha.get(), width, std::min(4, height - 4 * blockRow),
                                         blocks + static_cast<size_t>(blockRow) * blockRowBytes);
    }
    return true;
}

template <ZYNPixelImageFormat Format>
bool EncodeInStripsOf(const unsigned char *pixels, int width, int height, bool inverted, unsigned char *blocks)
{
    switch (ColourCoderPath()) {
    case SHUFFLE_PATH: return EncodeInStrips<Format, SHUFFLE_PATH>(pixels, width, height, inverted, blocks);
    case VECTOR_PATH: return EncodeInStrips<Format, VECTOR_PATH>(pixels, width, height, inverted, blocks);
    default: return EncodeInStrips<Format, SCALAR_PATH>(pixels, width, height, inverted, blocks);
    }
}

struct CoderInfo
{
    int bytesPerPixel;
    const char *trace;
    ZYNPixelImageFormat traceFormat;
};

bool GetCoderInfo(ZYNPixelImageFormat format, CoderInfo &info)
{
    switch (format) {
    case RGB_S3TC_DXT1: info = {3, "##PixelBuffer:   New PixelImage RGB->RGB_S3TC_DXT1 ", RGB_S3TC_DXT1}; return true;
    case RGBA_S3TC_DXT1:
        info = {4, "##PixelBuffer:   New PixelImage RGBA->RGBA_S3TC_DXT1 ", RGBA_S3TC_DXT1};
        return true;
    // This coder's line names its working buffer as it was always named.
    case RGBA_S3TC_DXT3: info = {4, "##PixelBuffer:   New PixelImage RGBA->R5G6B5", RGBA}; return true;
    case RGBA_S3TC_DXT5:
        info = {4, "##PixelBuffer:   New PixelImage RGBA->RGBA_S3TC_DXT5 ", RGBA_S3TC_DXT5};
        return true;
    default: return false;
    }
}
} // namespace

unsigned char *CompressPixels(ZYNPixelImageFormat format, const unsigned char *pixels, int width, int height,
                              bool inverted)
{
    CoderInfo info;
    if (!GetCoderInfo(format, info) || width < 1 || height < 1 || !pixels) return nullptr;

    // The working rows hold what a whole working buffer of the image would
    // hold, row by row: its size is still asked for and traced, as it tells
    // what the conversion handles.
    const unsigned int workSize = ZYNCheckBufferSize(width, height, info.bytesPerPixel);
    if (workSize == 0) return nullptr;
    const int traceSize = static_cast<int>(workSize);
    ZYNTraceNewPixelBuffer(info.trace, &traceSize, &width, &height, &info.traceFormat);

    const unsigned int blockSize = ZYNPixelBufferSize(width, height, format);
    if (blockSize == 0) return nullptr;
    std::unique_ptr<unsigned char[]> blocks(ZYNNewPixelBuffer(blockSize, PIXELS_UNFILLED));
    if (!blocks) return nullptr;
    bool coded = false;
    switch (format) {
    case RGB_S3TC_DXT1: coded = EncodeInStripsOf<RGB_S3TC_DXT1>(pixels, width, height, inverted, blocks.get()); break;
    case RGBA_S3TC_DXT1: coded = EncodeInStripsOf<RGBA_S3TC_DXT1>(pixels, width, height, inverted, blocks.get()); break;
    case RGBA_S3TC_DXT3: coded = EncodeInStripsOf<RGBA_S3TC_DXT3>(pixels, width, height, inverted, blocks.get()); break;
    default: coded = EncodeInStripsOf<RGBA_S3TC_DXT5>(pixels, width, height, inverted, blocks.get()); break;
    }
    return coded ? blocks.release() : nullptr;
}

// ---------------------------------------------------------------------------
// The own decoders.

namespace
{
const char *DecoderTrace(ZYNPixelImageFormat target, ZYNPixelImageFormat source)
{
    switch (source) {
    case RGB_S3TC_DXT1:
    case RGBA_S3TC_DXT1:
        return target == RGB ? "##PixelBuffer:   New PixelImage from RGB_S3TC_DXT1 "
                             : "##PixelBuffer:   New PixelImage from RGBA_S3TC_DXT1 ";
    case RGBA_S3TC_DXT3: return "##PixelBuffer:   New PixelImage RGBA_S3TC_DXT3->RGBA ";
    default: return "##PixelBuffer:   New PixelImage RGBA_S3TC_DXT5->RGBA ";
    }
}
} // namespace

unsigned char *DecodePixels(ZYNPixelImageFormat target, ZYNPixelImageFormat source, const unsigned char *blocks,
                            int width, int height, bool inverted)
{
    const bool dxt1 = source == RGB_S3TC_DXT1 || source == RGBA_S3TC_DXT1;
    const bool alphaBlocks = source == RGBA_S3TC_DXT3 || source == RGBA_S3TC_DXT5;
    if (!((dxt1 && (target == RGB || target == RGBA)) || (alphaBlocks && target == RGBA))) return nullptr;
    if (!blocks || width < 1 || height < 1) return nullptr;

    const int across = ZYNS3TCBlockCount(width), down = ZYNS3TCBlockCount(height);
    // Whole blocks of a size near INT_MAX do not fit in an int.
    if (across > INT32_MAX / 4 || down > INT32_MAX / 4) return nullptr;
    const int bpp = target == RGB ? 3 : 4;
    const int paddedWidth = 4 * across, paddedHeight = 4 * down;
    const unsigned int paddedSize = ZYNCheckBufferSize(paddedWidth, paddedHeight, bpp);
    if (paddedSize == 0) return nullptr;
    std::unique_ptr<unsigned char[]> padded(ZYNNewPixelBuffer(paddedSize, PIXELS_UNFILLED));
    if (!padded) return nullptr;
    const int traceSize = static_cast<int>(paddedSize);
    ZYNTraceNewPixelBuffer(DecoderTrace(target, source), &traceSize, &width, &height, &target);

    if (!ZYNS3TCDecoding::DecodeBlocks(source, bpp, blocks, across, down, inverted, padded.get())) return nullptr;

    if (width == paddedWidth && height == paddedHeight) return padded.release();

    const unsigned int size = ZYNCheckBufferSize(width, height, bpp);
    if (size == 0) return nullptr;
    unsigned char *pixels = ZYNNewPixelBuffer(size, PIXELS_UNFILLED);
    if (!pixels) return nullptr;
    // Inverted blocks fill the padded buffer from the bottom: the picture is
    // its last rows.
    const int firstRow = inverted ? paddedHeight - height : 0;
    const size_t rowBytes = static_cast<size_t>(width) * bpp;
    const size_t paddedStride = static_cast<size_t>(paddedWidth) * bpp;
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels + static_cast<size_t>(y) * rowBytes,
                    padded.get() + static_cast<size_t>(firstRow + y) * paddedStride, rowBytes);
    return pixels;
}
} // namespace ZYNDXTn
