// The S3TC (DXTn) block coder: switches, quantisation with error diffusion,
// block gathering, the colour and alpha block coders and the own decoders
// (whose block work is the kernel library's, shared with the run-time
// decoder).
// Each image-wide loop is written once as a template over the format and
// dispatched by one switch outside it.
//
// Speed.  The colour coder's cost is its two levels of quicksort, whose
// exact moves decide the block (equal keys are common: most blocks hold two
// or three distinct values per channel).  The sort therefore runs on 64-bit
// words holding one 4-bit value per entry (each channel less the block's
// smallest value), where every move of a partition is a few shifts and
// masks instead of a loop; blocks whose channels span more than 15 steps
// take the sort on arrays.  Both give the same moves.  The palette
// search and the interpolated alpha search have SSE2 twins of their scalar
// code where the compiler targets SSE2; the switch of the conversion kernels
// (ZYN_FORCE_SCALAR_KERNELS or ForceScalarKernels) makes the scalar ones serve.
#include "PixelImageModel/ZYNDXTnCoder.h"

#include "PixelImageModel/ZYNPixelBufferTrace.h"
#include "PixelImageModel/ZYNPixelConversionKernels.h"
#include "ZYNEnvironment.h"
#include "ZYNPixelBufferAllocation.h"
#include "ZYNS3TCBlockDecoding.h"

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

void SortBlockChannels(unsigned char *red, unsigned char *green, unsigned char *blue, int lo, int hi, KeyChannel key)
{
    if (lo >= hi) return;
    const size_t count = static_cast<size_t>(hi) - static_cast<size_t>(lo) + 1;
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
// every one of the second.
inline bool Separated(int a, int b, int c, int d)
{
    return std::max(a, b) <= std::min(c, d) || std::min(a, b) >= std::max(c, d);
}

inline Colour565 Average(const Colour565 &a, const Colour565 &b)
{
    return {(a.r + b.r) >> 1, (a.g + b.g) >> 1, (a.b + b.b) >> 1};
}

// Steps 5 to 8 of the coders once the groups are known: the means' magnitudes
// pair the groups.  `x` is the colour of the pair holding the first group.
void PairGroups(const Colour565 mean[4], Colour565 &x, Colour565 &y)
{
    int m[4];
    for (int q = 0; q < 4; ++q)
        m[q] = g_magnitude.value[mean[q].r * mean[q].r + mean[q].g * mean[q].g + mean[q].b * mean[q].b];
    if (Separated(m[0], m[2], m[1], m[3])) {
        x = Average(mean[0], mean[2]);
        y = Average(mean[1], mean[3]);
    } else if (Separated(m[0], m[1], m[2], m[3])) {
        x = Average(mean[0], mean[1]);
        y = Average(mean[2], mean[3]);
    } else {
        // With four magnitudes, the two smallest against the two largest is
        // always one of the three pairings: this one is what remains.
        x = Average(mean[0], mean[3]);
        y = Average(mean[1], mean[2]);
    }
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
// The palette search: the index word of the 16 colours (2 bits each, entry 0
// lowest) against `count` (3 or 4) palette entries; entries whose `opaque`
// byte is 0 take index 3 when given.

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

template <bool Vector> void EncodeFourColour(const uint16_t colours[16], unsigned char block[8])
{
    Colour565 x, y;
    PairColours<Vector>(colours, x, y);
    if (Pack(x) <= Pack(y)) std::swap(x, y);
    const Colour565 &c0 = x, &c1 = y;
    const Colour565 palette[4] = {c0,
                                  c1,
                                  {(2 * c0.r + c1.r) / 3, (2 * c0.g + c1.g) / 3, (2 * c0.b + c1.b) / 3},
                                  {(c0.r + 2 * c1.r) / 3, (c0.g + 2 * c1.g) / 3, (c0.b + 2 * c1.b) / 3}};
    WriteColourPair(Pack(c0), Pack(c1), block);
    WriteIndexWord(PaletteIndices<Vector>(colours, palette, 4, nullptr), block);
}

template <bool Vector>
void EncodeThreeColour(const uint16_t colours[16], const unsigned char opaque[16], unsigned char block[8])
{
    Colour565 x, y;
    PairColours<Vector>(colours, x, y);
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
    if (UseVector())
        EncodeFourColour<true>(colours, block);
    else
        EncodeFourColour<false>(colours, block);
}

void EncodeDXTnTransparentBlock(const uint16_t colours[16], const unsigned char opaque[16], unsigned char block[8])
{
    if (UseVector())
        EncodeThreeColour<true>(colours, opaque, block);
    else
        EncodeThreeColour<false>(colours, opaque, block);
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
// a pixel start): byte i of `below` gets share(settled[i] & mask[i % bpp]),
// where the share is (e x 5 >> 4) + (e x 3 >> 4) for every pixel but the
// first, which has no weight 3.
template <int Bpp, int Diffused>
void AddSharesBelowScalar(const unsigned char *settled, unsigned char *below, size_t from, size_t to)
{
    constexpr int errorMask[4] = {ErrorMask<Diffused>(0), ErrorMask<Diffused>(1), ErrorMask<Diffused>(2),
                                  ErrorMask<Diffused>(3)};
    for (size_t i = from; i < to; ++i) {
        const int e = settled[i] & errorMask[i % Bpp];
        const int share = ((e * 5) >> 4) + (i >= Bpp ? (e * 3) >> 4 : 0);
        const int v = below[i] + share;
        below[i] = static_cast<unsigned char>(v > 255 ? 255 : v);
    }
}

#if ZYN_DXTN_VECTOR
template <int Bpp, int Diffused>
void AddSharesBelowVector(const unsigned char *settled, unsigned char *below, size_t bytes)
{
    // The first pixel on its own (no weight 3); then 48 bytes at a time,
    // where the 3- and 4-byte channel patterns repeat.
    AddSharesBelowScalar<Bpp, Diffused>(settled, below, 0, Bpp);
    unsigned char maskBytes[48];
    for (int i = 0; i < 48; ++i) maskBytes[i] = static_cast<unsigned char>(ErrorMask<Diffused>(i % Bpp));
    __m128i mask[3];
    for (int k = 0; k < 3; ++k) mask[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(maskBytes + 16 * k));
    const __m128i low = _mm_set1_epi8(15);
    size_t i = Bpp;
    for (; i + 48 <= bytes; i += 48) {
        for (int k = 0; k < 3; ++k) {
            const __m128i e = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(settled + i + 16 * k)), mask[k]);
            // e x 5 and e x 3 stay below 256 in their bytes (e <= 15), so
            // the 16-bit shifts do not mix bytes; >> 4 then needs the mask.
            const __m128i e5 = _mm_add_epi8(e, _mm_slli_epi16(e, 2));
            const __m128i e3 = _mm_add_epi8(e, _mm_add_epi8(e, e));
            const __m128i share = _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(e5, 4), low),
                                               _mm_and_si128(_mm_srli_epi16(e3, 4), low));
            __m128i *at = reinterpret_cast<__m128i *>(below + i + 16 * k);
            _mm_storeu_si128(at, _mm_adds_epu8(_mm_loadu_si128(at), share));
        }
    }
    // The rest, from a pixel start: i stays a multiple of 48 past Bpp.
    AddSharesBelowScalar<Bpp, Diffused>(settled, below, i, bytes);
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

template <AlphaKind Kind, bool Vector>
void Quantise(unsigned char *work, int width, int height, uint16_t *colours, unsigned char *alpha)
{
    constexpr int bpp = Kind == AlphaKind::None ? 3 : 4;
    // Channels whose error travels on: R, G, B, and alpha for DXT3 only.
    constexpr int diffused = Kind == AlphaKind::Explicit ? 4 : 3;
    const size_t stride = static_cast<size_t>(width) * bpp;
    for (int y = 0; y < height; ++y) {
        unsigned char *row = work + static_cast<size_t>(y) * stride;
        uint16_t *outColour = colours + static_cast<size_t>(y) * width;
        unsigned char *outAlpha = Kind == AlphaKind::None ? nullptr : alpha + static_cast<size_t>(y) * width;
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
        if (y + 1 < height) {
#if ZYN_DXTN_VECTOR
            if constexpr (Vector) {
                AddSharesBelowVector<bpp, diffused>(row, row + stride, stride);
                continue;
            }
#endif
            AddSharesBelowScalar<bpp, diffused>(row, row + stride, 0, stride);
        }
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
template <ZYNPixelImageFormat Format, bool Vector>
void EncodeBlocks(const uint16_t *colours, const unsigned char *alpha, int width, int height, bool inverted,
                  unsigned char *blocks)
{
    constexpr int blockBytes = (Format == RGB_S3TC_DXT1 || Format == RGBA_S3TC_DXT1) ? 8 : 16;
    const int across = ZYNS3TCBlockCount(width), down = ZYNS3TCBlockCount(height);
    // Blocks wholly inside the image read their four rows directly.
    const int wholeAcross = width / 4;
    uint16_t c[16];
    unsigned char a[16];
    unsigned char *out = blocks;
    for (int by = 0; by < down; ++by) {
        const bool wholeRows = 4 * by + 4 <= height;
        size_t rowStart[4] = {0, 0, 0, 0};
        if (wholeRows)
            for (int r = 0; r < 4; ++r)
                rowStart[r] = static_cast<size_t>(inverted ? height - 1 - (4 * by + r) : 4 * by + r) * width;
        for (int bx = 0; bx < across; ++bx, out += blockBytes) {
            if (wholeRows && bx < wholeAcross) {
                for (int r = 0; r < 4; ++r) {
                    std::memcpy(c + 4 * r, colours + rowStart[r] + 4 * bx, 4 * sizeof(uint16_t));
                    if (alpha) std::memcpy(a + 4 * r, alpha + rowStart[r] + 4 * bx, 4);
                }
            } else {
                GatherBlock(colours, alpha, width, height, bx, by, inverted, c, alpha ? a : nullptr);
            }
            if constexpr (Format == RGB_S3TC_DXT1) {
                EncodeFourColour<Vector>(c, out);
            } else if constexpr (Format == RGBA_S3TC_DXT1) {
                bool transparent = false;
                for (int i = 0; i < 16; ++i) transparent = transparent || a[i] == 0;
                if (transparent)
                    EncodeThreeColour<Vector>(c, a, out);
                else
                    EncodeFourColour<Vector>(c, out);
            } else if constexpr (Format == RGBA_S3TC_DXT3) {
                EncodeExplicitAlphaBlock(a, out);
                EncodeFourColour<Vector>(c, out + 8);
            } else {
                EncodeAlphaInterpolated<Vector>(a, out);
                EncodeFourColour<Vector>(c, out + 8);
            }
        }
    }
}

template <ZYNPixelImageFormat Format>
void EncodeBlocksOf(const uint16_t *colours, const unsigned char *alpha, int width, int height, bool inverted,
                    unsigned char *blocks)
{
    if (UseVector())
        EncodeBlocks<Format, true>(colours, alpha, width, height, inverted, blocks);
    else
        EncodeBlocks<Format, false>(colours, alpha, width, height, inverted, blocks);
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

    const unsigned int workSize = ZYNCheckBufferSize(width, height, info.bytesPerPixel);
    const unsigned int colourSize = ZYNCheckBufferSize(width, height, 2);
    const unsigned int alphaSize = format == RGB_S3TC_DXT1 ? 0 : ZYNCheckBufferSize(width, height, 1);
    if (workSize == 0 || colourSize == 0) return nullptr;
    std::unique_ptr<unsigned char[]> work(ZYNNewPixelBuffer(workSize, PIXELS_UNFILLED));
    if (!work) return nullptr;
    std::memcpy(work.get(), pixels, workSize);
    const int traceSize = static_cast<int>(workSize);
    ZYNTraceNewPixelBuffer(info.trace, &traceSize, &width, &height, &info.traceFormat);

    const size_t count = colourSize / 2;
    std::unique_ptr<uint16_t[]> colours(ZYNNewBuffer<uint16_t>(count, PIXELS_UNFILLED));
    std::unique_ptr<unsigned char[]> alpha(ZYNNewPixelBuffer(alphaSize, PIXELS_UNFILLED));
    if (!colours || (format != RGB_S3TC_DXT1 && !alpha)) return nullptr;
    QuantiseWithErrorDiffusion(format, work.get(), width, height, colours.get(), alpha.get());
    work.reset();

    const unsigned int blockSize = ZYNPixelBufferSize(width, height, format);
    if (blockSize == 0) return nullptr;
    unsigned char *blocks = ZYNNewPixelBuffer(blockSize, PIXELS_UNFILLED);
    if (!blocks) return nullptr;
    switch (format) {
    case RGB_S3TC_DXT1: EncodeBlocksOf<RGB_S3TC_DXT1>(colours.get(), nullptr, width, height, inverted, blocks); break;
    case RGBA_S3TC_DXT1:
        EncodeBlocksOf<RGBA_S3TC_DXT1>(colours.get(), alpha.get(), width, height, inverted, blocks);
        break;
    case RGBA_S3TC_DXT3:
        EncodeBlocksOf<RGBA_S3TC_DXT3>(colours.get(), alpha.get(), width, height, inverted, blocks);
        break;
    default: EncodeBlocksOf<RGBA_S3TC_DXT5>(colours.get(), alpha.get(), width, height, inverted, blocks); break;
    }
    return blocks;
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
