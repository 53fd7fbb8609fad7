// CCITT: the Modified Huffman code tables, the shared decoding state tables,
// the row encoders (run list, bit row, grey row), the row decoders (run list,
// bit row) and the run measurement of bit rows.
#include "CCITT.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

namespace
{
using ccitt_code = CCITT::ccitt_code;

// A code written as the standard prints it, so that its length and value
// cannot disagree.
constexpr ccitt_code C(const char *bits, uint32_t run)
{
    uint32_t length = 0, value = 0;
    for (; bits[length] != '\0'; ++length) value = (value << 1) | static_cast<uint32_t>(bits[length] - '0');
    return ccitt_code{length, value, run};
}

constexpr unsigned int kWhiteIndexBits = 12;
constexpr unsigned int kBlackIndexBits = 13;
constexpr unsigned int kWhiteStates = 1u << kWhiteIndexBits;
constexpr unsigned int kBlackStates = 1u << kBlackIndexBits;
constexpr unsigned int kMakeUpCodes = 40;

// Holds are counted under this lock so that images on different threads can
// take and give back the shared tables.
std::mutex gStatesLock;
} // namespace

// clang-format off
const CCITT::ccitt_code_tables CCITT::_code_tables = {
    // White terminating codes, runs 0 to 63.
    {
        C("00110101", 0),   C("000111", 1),     C("0111", 2),       C("1000", 3),
        C("1011", 4),       C("1100", 5),       C("1110", 6),       C("1111", 7),
        C("10011", 8),      C("10100", 9),      C("00111", 10),     C("01000", 11),
        C("001000", 12),    C("000011", 13),    C("110100", 14),    C("110101", 15),
        C("101010", 16),    C("101011", 17),    C("0100111", 18),   C("0001100", 19),
        C("0001000", 20),   C("0010111", 21),   C("0000011", 22),   C("0000100", 23),
        C("0101000", 24),   C("0101011", 25),   C("0010011", 26),   C("0100100", 27),
        C("0011000", 28),   C("00000010", 29),  C("00000011", 30),  C("00011010", 31),
        C("00011011", 32),  C("00010010", 33),  C("00010011", 34),  C("00010100", 35),
        C("00010101", 36),  C("00010110", 37),  C("00010111", 38),  C("00101000", 39),
        C("00101001", 40),  C("00101010", 41),  C("00101011", 42),  C("00101100", 43),
        C("00101101", 44),  C("00000100", 45),  C("00000101", 46),  C("00001010", 47),
        C("00001011", 48),  C("01010010", 49),  C("01010011", 50),  C("01010100", 51),
        C("01010101", 52),  C("00100100", 53),  C("00100101", 54),  C("01011000", 55),
        C("01011001", 56),  C("01011010", 57),  C("01011011", 58),  C("01001010", 59),
        C("01001011", 60),  C("00110010", 61),  C("00110011", 62),  C("00110100", 63),
    },
    // White make-up codes 64 to 1728, then the shared extended codes.
    {
        C("11011", 64),         C("10010", 128),        C("010111", 192),       C("0110111", 256),
        C("00110110", 320),     C("00110111", 384),     C("01100100", 448),     C("01100101", 512),
        C("01101000", 576),     C("01100111", 640),     C("011001100", 704),    C("011001101", 768),
        C("011010010", 832),    C("011010011", 896),    C("011010100", 960),    C("011010101", 1024),
        C("011010110", 1088),   C("011010111", 1152),   C("011011000", 1216),   C("011011001", 1280),
        C("011011010", 1344),   C("011011011", 1408),   C("010011000", 1472),   C("010011001", 1536),
        C("010011010", 1600),   C("011000", 1664),      C("010011011", 1728),
        C("00000001000", 1792), C("00000001100", 1856), C("00000001101", 1920), C("000000010010", 1984),
        C("000000010011", 2048), C("000000010100", 2112), C("000000010101", 2176), C("000000010110", 2240),
        C("000000010111", 2304), C("000000011100", 2368), C("000000011101", 2432), C("000000011110", 2496),
        C("000000011111", 2560),
    },
    // Black terminating codes, runs 0 to 63.
    {
        C("0000110111", 0),     C("010", 1),            C("11", 2),             C("10", 3),
        C("011", 4),            C("0011", 5),           C("0010", 6),           C("00011", 7),
        C("000101", 8),         C("000100", 9),         C("0000100", 10),       C("0000101", 11),
        C("0000111", 12),       C("00000100", 13),      C("00000111", 14),      C("000011000", 15),
        C("0000010111", 16),    C("0000011000", 17),    C("0000001000", 18),    C("00001100111", 19),
        C("00001101000", 20),   C("00001101100", 21),   C("00000110111", 22),   C("00000101000", 23),
        C("00000010111", 24),   C("00000011000", 25),   C("000011001010", 26),  C("000011001011", 27),
        C("000011001100", 28),  C("000011001101", 29),  C("000001101000", 30),  C("000001101001", 31),
        C("000001101010", 32),  C("000001101011", 33),  C("000011010010", 34),  C("000011010011", 35),
        C("000011010100", 36),  C("000011010101", 37),  C("000011010110", 38),  C("000011010111", 39),
        C("000001101100", 40),  C("000001101101", 41),  C("000011011010", 42),  C("000011011011", 43),
        C("000001010100", 44),  C("000001010101", 45),  C("000001010110", 46),  C("000001010111", 47),
        C("000001100100", 48),  C("000001100101", 49),  C("000001010010", 50),  C("000001010011", 51),
        C("000000100100", 52),  C("000000110111", 53),  C("000000111000", 54),  C("000000100111", 55),
        C("000000101000", 56),  C("000001011000", 57),  C("000001011001", 58),  C("000000101011", 59),
        C("000000101100", 60),  C("000001011010", 61),  C("000001100110", 62),  C("000001100111", 63),
    },
    // Black make-up codes 64 to 1728, then the shared extended codes.
    {
        C("0000001111", 64),     C("000011001000", 128),  C("000011001001", 192),  C("000001011011", 256),
        C("000000110011", 320),  C("000000110100", 384),  C("000000110101", 448),  C("0000001101100", 512),
        C("0000001101101", 576), C("0000001001010", 640), C("0000001001011", 704), C("0000001001100", 768),
        C("0000001001101", 832), C("0000001110010", 896), C("0000001110011", 960), C("0000001110100", 1024),
        C("0000001110101", 1088), C("0000001110110", 1152), C("0000001110111", 1216), C("0000001010010", 1280),
        C("0000001010011", 1344), C("0000001010100", 1408), C("0000001010101", 1472), C("0000001011010", 1536),
        C("0000001011011", 1600), C("0000001100100", 1664), C("0000001100101", 1728),
        C("00000001000", 1792),  C("00000001100", 1856),  C("00000001101", 1920),  C("000000010010", 1984),
        C("000000010011", 2048), C("000000010100", 2112), C("000000010101", 2176), C("000000010110", 2240),
        C("000000010111", 2304), C("000000011100", 2368), C("000000011101", 2432), C("000000011110", 2496),
        C("000000011111", 2560),
    },
};
// clang-format on

static_assert(offsetof(CCITT::ccitt_code_tables, make_up_white) == 64 * sizeof(CCITT::ccitt_code),
              "the code tables must form one block");
static_assert(offsetof(CCITT::ccitt_code_tables, terminating_black) == 104 * sizeof(CCITT::ccitt_code),
              "the white tables must end where the black ones begin");
static_assert(offsetof(CCITT::ccitt_code_tables, make_up_black) == 168 * sizeof(CCITT::ccitt_code),
              "the code tables must form one block");
static_assert(sizeof(CCITT::ccitt_code_tables) == 208 * sizeof(CCITT::ccitt_code),
              "the code tables must form one block");

const CCITT::ccitt_code (&CCITT::_terminating_white)[64] = CCITT::_code_tables.terminating_white;
const CCITT::ccitt_code (&CCITT::_make_up_white)[40] = CCITT::_code_tables.make_up_white;
const CCITT::ccitt_code (&CCITT::_terminating_black)[64] = CCITT::_code_tables.terminating_black;
const CCITT::ccitt_code (&CCITT::_make_up_black)[40] = CCITT::_code_tables.make_up_black;

const CCITT::ccitt_code **CCITT::_white_states = nullptr;
const CCITT::ccitt_code **CCITT::_black_states = nullptr;
int CCITT::_states_instances = 0;

namespace
{
// ---------------------------------------------------------------------------
// Run measurement in bit rows

struct LeadingZeros
{
    unsigned char count[256];
    constexpr LeadingZeros() : count()
    {
        for (unsigned int v = 0; v < 256; ++v) {
            unsigned int n = 0;
            while (n < 8 && (v & (0x80u >> n)) == 0) ++n;
            count[v] = static_cast<unsigned char>(n);
        }
    }
};
// Leading zero bits of every byte value (8 for 0); a run of ones is measured
// on the complemented byte.
constexpr LeadingZeros kLeadingZeros;

inline uint32_t LoadWord(const unsigned char *p)
{
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Invert = 0x00 measures zeros, 0xFF ones.  Bytes are only read while they
// hold bits below `to`.
template <unsigned char Invert>
inline unsigned int MeasureRun(const unsigned char *bits, unsigned int from, unsigned int to)
{
    if (bits == nullptr || from >= to) return 0;
    unsigned int pos = from;
    // The first, partial byte.
    if ((pos & 7u) != 0) {
        const unsigned int skip = pos & 7u;
        const unsigned int byte = (static_cast<unsigned int>(bits[pos >> 3] ^ Invert) << skip) & 0xFFu;
        const unsigned int n = kLeadingZeros.count[byte];
        if (n < 8 - skip) return (pos + n < to ? n : to - pos);
        pos += 8 - skip;
        if (pos >= to) return to - from;
    }
    // Long runs: single bytes up to a 4-byte boundary, then whole words.
    if (to - pos >= 64) {
        while ((reinterpret_cast<uintptr_t>(bits + (pos >> 3)) & 3u) != 0) {
            const unsigned int n = kLeadingZeros.count[bits[pos >> 3] ^ Invert];
            pos += n;
            if (n < 8) return pos - from;
        }
        const uint32_t allSame = Invert ? 0xFFFFFFFFu : 0u;
        while (to - pos >= 32 && LoadWord(bits + (pos >> 3)) == allSame) pos += 32;
    }
    // The rest, a byte at a time; the last byte may hold bits past `to`.
    while (pos < to) {
        const unsigned int n = kLeadingZeros.count[bits[pos >> 3] ^ Invert];
        pos += n;
        if (n < 8) break;
    }
    return (pos < to ? pos : to) - from;
}

// The encoder's measure: the same runs as MeasureRun, but while eight whole
// bytes below `to` remain it looks at 64 bits at once and finds the end of
// the run with one count of leading zeros.
template <unsigned char Invert>
inline unsigned int RowRun(const unsigned char *bits, unsigned int from, unsigned int to)
{
    if (bits == nullptr || from >= to) return 0;
    unsigned int pos = from;
    while ((to >> 3) - (pos >> 3) >= 8) {
        uint64_t w;
        std::memcpy(&w, bits + (pos >> 3), sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        w = __builtin_bswap64(w);
#endif
        if (Invert) w = ~w;
        const unsigned int skip = pos & 7u;
        w <<= skip;
        if (w != 0) {
            const unsigned int n = static_cast<unsigned int>(__builtin_clzll(w));
            if (n < 64 - skip) return pos + n - from;
        }
        pos += 64 - skip;
    }
    return pos - from + MeasureRun<Invert>(bits, pos, to);
}

// Sets bits [pos, pos + n) of a bit row of `rowBytes` bytes.  A run that
// fits one 64-bit window inside the row is set with one masked store, others
// with a masked first byte, whole bytes and a masked last byte.
inline void SetBits(unsigned char *row, size_t rowBytes, unsigned int pos, unsigned int n)
{
    if (n == 0) return;
    unsigned char *p = row + (pos >> 3);
    const unsigned int skip = pos & 7u;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (skip + n <= 64 && rowBytes - (pos >> 3) >= 8) {
        const uint64_t tail = (skip + n == 64) ? 0u : (~uint64_t(0) >> (skip + n));
        const uint64_t mask = __builtin_bswap64((~uint64_t(0) >> skip) & ~tail);
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        w |= mask;
        std::memcpy(p, &w, sizeof w);
        return;
    }
#endif
    if (skip + n <= 8) {
        *p |= static_cast<unsigned char>((0xFFu >> skip) & ~(0xFFu >> (skip + n)));
        return;
    }
    if (skip != 0) {
        *p++ |= static_cast<unsigned char>(0xFFu >> skip);
        n -= 8 - skip;
    }
    const unsigned int whole = n >> 3;
    std::memset(p, 0xFF, whole); // word stores for long runs
    p += whole;
    n &= 7u;
    if (n != 0) *p |= static_cast<unsigned char>(0xFFu << (8 - n));
}

// ---------------------------------------------------------------------------
// Grey rows: runs of bytes on the same side of 128, eight bytes at a time.

inline uint64_t Load64(const unsigned char *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

constexpr uint64_t kTopBits = 0x8080808080808080ull;

// White = true counts bytes of 128 and above, else bytes of 127 and below.
template <bool White>
inline unsigned int MeasureGreyRun(const unsigned char *grey, unsigned int pos, unsigned int width)
{
    const unsigned int start = pos;
    while (width - pos >= 8) {
        uint64_t other = Load64(grey + pos) & kTopBits;
        if (White) other ^= kTopBits; // top bit clear: a black byte
        if (other != 0) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return pos + (static_cast<unsigned int>(__builtin_ctzll(other)) >> 3) - start;
#else
            break;
#endif
        }
        pos += 8;
    }
    while (pos < width && ((grey[pos] >= 128) == White)) ++pos;
    return pos - start;
}

// ---------------------------------------------------------------------------
// Encoding scratch: the code list of a row is kept per thread so that coding
// row after row does not allocate it every time.

constexpr size_t kInitialCodes = 256;
constexpr size_t kKeptCodes = size_t(1) << 16;

struct CodeList
{
    std::vector<const ccitt_code *> &codes;
    explicit CodeList(std::vector<const ccitt_code *> &list) : codes(list)
    {
        codes.clear();
        if (codes.capacity() < kInitialCodes) codes.reserve(kInitialCodes);
    }
    ~CodeList()
    {
        // One huge row must not pin its list for the life of the thread.
        if (codes.capacity() > kKeptCodes) std::vector<const ccitt_code *>().swap(codes);
    }
};

// Kept out of line: inlined, the thread-local address would be looked up
// again at every append.
__attribute__((noinline)) std::vector<const ccitt_code *> &ThreadCodes()
{
    thread_local std::vector<const ccitt_code *> codes;
    return codes;
}

// ---------------------------------------------------------------------------
// Decoding: a most-significant-bit-first reader over [data, data + length)
// that yields zero bits past the end and knows how many real bits it holds.

struct BitReader
{
    const unsigned char *p;
    const unsigned char *end;
    uint64_t cache = 0;     // the next bits, first bit in bit 63
    unsigned int avail = 0; // how many of them are data

    BitReader(const unsigned char *data, unsigned int length) : p(data), end(data + length) {}

    inline void Refill()
    {
        if (end - p >= 8) {
            uint64_t v;
            std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            v = __builtin_bswap64(v);
#endif
            // Whole bytes are counted; the bits of the next, partial byte
            // land where that byte will be read again with the same value.
            cache |= v >> avail;
            p += (63 - avail) >> 3;
            avail |= 56;
        } else {
            while (avail <= 56 && p < end) {
                cache |= static_cast<uint64_t>(*p++) << (56 - avail);
                avail += 8;
            }
        }
    }
};

// The row decoders read a packed copy of the state tables: each entry holds
// the run of the code in its upper 12 bits and the code's length in its low
// 4 bits, 0 where the bits begin no code (no code has length 0).  Looking up
// a code is then one load from 24 KiB instead of a pointer and the code it
// points to.
using PackedState = uint16_t;

// Runs are at most 2560 (12 bits) and lengths at most 13 (4 bits).
constexpr PackedState Pack(const ccitt_code *code)
{
    return code == nullptr ? PackedState(0) : static_cast<PackedState>((code->run << 4) | code->length);
}

// Decodes one run of the colour whose states are given; `room` is the width
// still free in the row.  Returns false at a fault (bits that begin no code,
// a code past the data, a run longer than the room).
template <unsigned int IndexBits>
inline bool DecodeRun(BitReader &in, const PackedState *states, unsigned int room, unsigned int &run)
{
    unsigned int total = 0;
    for (;;) {
        if (in.avail < kBlackIndexBits) in.Refill();
        const unsigned int entry = states[in.cache >> (64 - IndexBits)];
        const unsigned int length = entry & 15u, codeRun = entry >> 4;
        if (length == 0 || length > in.avail) return false;
        in.cache <<= length;
        in.avail -= length;
        if (codeRun > room - total) return false;
        total += codeRun;
        // A make-up code is always followed by another code of its colour.
        if (codeRun < 64) break;
    }
    run = total;
    return true;
}

// Everything build_decoding_states makes, in one allocation.
struct DecodingStates
{
    const ccitt_code *white[kWhiteStates];
    const ccitt_code *black[kBlackStates];
    PackedState packedWhite[kWhiteStates];
    PackedState packedBlack[kBlackStates];
};
DecodingStates *gStates = nullptr;

} // namespace

// ---------------------------------------------------------------------------
// Decoding state tables

void CCITT::add_node(const ccitt_code *code, unsigned int indexBits, const ccitt_code **states)
{
    if (code == nullptr || states == nullptr || code->length == 0 || code->length > indexBits ||
        code->code >= (1u << code->length))
        return;
    const unsigned int freeBits = indexBits - code->length;
    const unsigned int first = code->code << freeBits;
    const unsigned int count = 1u << freeBits;
    for (unsigned int i = 0; i < count; ++i) states[first + i] = code;
}

void CCITT::build_decoding_states()
{
    std::lock_guard<std::mutex> lock(gStatesLock);
    // Every call is counted, so that holds and releases always pair up; the
    // tables are (re)made whenever they are missing, which is only at the
    // first hold unless memory ran out before.
    if (gStates == nullptr) {
        DecodingStates *states = new (std::nothrow) DecodingStates;
        if (states != nullptr) {
            for (unsigned int i = 0; i < kWhiteStates; ++i) states->white[i] = nullptr;
            for (unsigned int i = 0; i < kBlackStates; ++i) states->black[i] = nullptr;
            for (const ccitt_code &c : _terminating_white) add_node(&c, kWhiteIndexBits, states->white);
            for (const ccitt_code &c : _make_up_white) add_node(&c, kWhiteIndexBits, states->white);
            for (const ccitt_code &c : _terminating_black) add_node(&c, kBlackIndexBits, states->black);
            for (const ccitt_code &c : _make_up_black) add_node(&c, kBlackIndexBits, states->black);
            for (unsigned int i = 0; i < kWhiteStates; ++i) states->packedWhite[i] = Pack(states->white[i]);
            for (unsigned int i = 0; i < kBlackStates; ++i) states->packedBlack[i] = Pack(states->black[i]);
            gStates = states;
            _white_states = states->white;
            _black_states = states->black;
        }
    }
    ++_states_instances;
}

void CCITT::destroy_decoding_states()
{
    std::lock_guard<std::mutex> lock(gStatesLock);
    if (_states_instances == 1) {
        delete gStates;
        gStates = nullptr;
        _white_states = nullptr;
        _black_states = nullptr;
    }
    if (_states_instances > 0) --_states_instances;
}

namespace
{
// A hold on the state tables for one decoding call, taken only when nobody
// holds them (holders may decode from many threads at once, so a call never
// touches the count while the tables exist).
class CallHold
{
public:
    explicit CallHold(bool missing) : taken_(missing)
    {
        if (taken_) CCITT::build_decoding_states();
    }
    ~CallHold()
    {
        if (taken_) CCITT::destroy_decoding_states();
    }
    CallHold(const CallHold &) = delete;
    CallHold &operator=(const CallHold &) = delete;

private:
    bool taken_;
};

inline void Report(bool *ok, bool value)
{
    if (ok != nullptr) *ok = value;
}
} // namespace

// ---------------------------------------------------------------------------
// Decoding one run

unsigned int CCITT::get_bits(const unsigned char *data, const unsigned char *end, unsigned int bitPos,
                             unsigned int count)
{
    if (count == 0) return 0;
    if (count > 17) count = 17;
    const size_t length = (data != nullptr && end > data) ? static_cast<size_t>(end - data) : 0;
    const size_t index = bitPos >> 3;
    uint32_t window = 0;
    for (size_t i = 0; i < 3; ++i) {
        window <<= 8;
        if (index < length && i < length - index) window |= data[index + i];
    }
    window = (window << (bitPos & 7u)) & 0xFFFFFFu;
    return window >> (24 - count);
}

namespace
{
// The one-run decoder over the public bit-position interface; `peek` gives
// the index bits at a bit position.
template <typename Peek>
inline unsigned int FindRun(uint64_t dataBits, unsigned int *bitPos, bool *ok, const ccitt_code *const *states,
                            Peek peek)
{
    Report(ok, true);
    if (bitPos == nullptr || states == nullptr) {
        Report(ok, false);
        return 0;
    }
    uint64_t total = 0;
    for (;;) {
        const ccitt_code *code = states[peek(*bitPos)];
        const uint64_t next = static_cast<uint64_t>(*bitPos) + (code != nullptr ? code->length : 0u);
        if (code == nullptr || next > dataBits || next > UINT_MAX || total + code->run > UINT_MAX) {
            Report(ok, false);
            break;
        }
        *bitPos = static_cast<unsigned int>(next);
        total += code->run;
        if (code->run < 64) break;
    }
    return static_cast<unsigned int>(total);
}

inline uint64_t DataBits(const unsigned char *data, const unsigned char *end)
{
    return (data != nullptr && end > data) ? static_cast<uint64_t>(end - data) * 8u : 0u;
}
} // namespace

unsigned int CCITT::find_white_run(const unsigned char *data, const unsigned char *end, unsigned int *bitPos,
                                   bool *ok)
{
    CallHold hold(_white_states == nullptr);
    return FindRun(DataBits(data, end), bitPos, ok, _white_states,
                   [&](unsigned int at) { return get_bits(data, end, at, kWhiteIndexBits); });
}

unsigned int CCITT::find_black_run(const unsigned char *data, const unsigned char *end, unsigned int *bitPos,
                                   bool *ok)
{
    CallHold hold(_black_states == nullptr);
    return FindRun(DataBits(data, end), bitPos, ok, _black_states,
                   [&](unsigned int at) { return get_bits(data, end, at, kBlackIndexBits); });
}

// ---------------------------------------------------------------------------
// Decoding a row

std::vector<unsigned int> CCITT::decode(const unsigned char *data, unsigned int length, unsigned int width, bool *ok)
{
    CallHold hold(_white_states == nullptr);
    std::vector<unsigned int> runs;
    bool sound = false;
    try {
        runs.reserve(64);
        const PackedState *white = gStates != nullptr ? gStates->packedWhite : nullptr;
        const PackedState *black = gStates != nullptr ? gStates->packedBlack : nullptr;
        if (white != nullptr) {
            BitReader in(data, data != nullptr ? length : 0u);
            unsigned int position = 0, run = 0;
            for (;;) {
                if (!DecodeRun<kWhiteIndexBits>(in, white, width - position, run)) break;
                runs.push_back(run);
                position += run;
                if (position == width) {
                    sound = true;
                    break;
                }
                if (!DecodeRun<kBlackIndexBits>(in, black, width - position, run)) break;
                runs.push_back(run);
                position += run;
                if (position == width) {
                    sound = true;
                    break;
                }
            }
            if (!sound) {
                // The rest of the row is white: it extends the last white run,
                // or becomes one.
                const unsigned int rest = width - position;
                if (runs.size() % 2 == 1) runs.back() += rest;
                else runs.push_back(rest);
            }
        }
        if (runs.empty()) runs.push_back(width);
    } catch (const std::bad_alloc &) {
        // Out of memory for the list: give the row as white.
        sound = false;
        runs.clear();
        runs.shrink_to_fit();
        try {
            runs.push_back(width);
        } catch (const std::bad_alloc &) {
        }
    }
    Report(ok, sound);
    return runs;
}

void CCITT::decode(unsigned char *bitRow, const unsigned char *data, unsigned int length, unsigned int width,
                   bool *ok)
{
    CallHold hold(_white_states == nullptr);
    const PackedState *white = gStates != nullptr ? gStates->packedWhite : nullptr;
    const PackedState *black = gStates != nullptr ? gStates->packedBlack : nullptr;
    if ((bitRow == nullptr && width > 0) || white == nullptr) {
        Report(ok, false);
        return;
    }
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    BitReader in(data, data != nullptr ? length : 0u);
    unsigned int position = 0, run = 0;
    bool sound = false;
    if (DecodeRun<kWhiteIndexBits>(in, white, width, run)) {
        position = run;
        for (;;) {
            if (position == width) {
                sound = true;
                break;
            }
            if (!DecodeRun<kBlackIndexBits>(in, black, width - position, run)) break;
            SetBits(bitRow, rowBytes, position, run);
            position += run;
            if (position == width) {
                sound = true;
                break;
            }
            if (!DecodeRun<kWhiteIndexBits>(in, white, width - position, run)) break;
            position += run;
        }
    }
    Report(ok, sound);
}

// ---------------------------------------------------------------------------
// Encoding

namespace
{
// The codes of one run of a colour: make-up codes while 64 or more pixels
// remain (at most 2560 each), then the terminating code of the rest.
inline unsigned int PushRunCodes(unsigned int run, const ccitt_code *terminating, const ccitt_code *makeUp,
                                 std::vector<const ccitt_code *> &codes)
{
    unsigned int bits = 0;
    while (run >= 64) {
        unsigned int i = run / 64 - 1;
        if (i > kMakeUpCodes - 1) i = kMakeUpCodes - 1;
        const ccitt_code *code = makeUp + i;
        codes.push_back(code);
        bits += code->length;
        run -= code->run;
    }
    const ccitt_code *code = terminating + run;
    codes.push_back(code);
    return bits + code->length;
}
} // namespace

unsigned int CCITT::push_white_codes(unsigned int run, std::vector<const ccitt_code *> &codes)
{
    return PushRunCodes(run, _terminating_white, _make_up_white, codes);
}

unsigned int CCITT::push_black_codes(unsigned int run, std::vector<const ccitt_code *> &codes)
{
    return PushRunCodes(run, _terminating_black, _make_up_black, codes);
}

unsigned int CCITT::build_ccitt_data(const std::vector<const ccitt_code *> &codes, unsigned int bits,
                                     unsigned char *&out)
{
    out = nullptr;
    const unsigned int bytes = static_cast<unsigned int>((static_cast<uint64_t>(bits) + 7) / 8);
    if (bytes == 0) return 0;
    unsigned char *data = static_cast<unsigned char *>(::operator new(bytes, std::nothrow));
    if (data == nullptr) return 0;
    // Codes are gathered most significant bit first in a 64-bit accumulator
    // and written four bytes at a time; the bytes are those of packing each
    // code's bits one after the other.
    unsigned char *w = data;
    unsigned char *const last = data + bytes;
    uint64_t acc = 0;
    unsigned int held = 0;
    for (const ccitt_code *code : codes) {
        acc = (acc << code->length) | code->code;
        held += code->length;
        if (held >= 32) {
            held -= 32;
            if (last - w < 4) break; // more codes than bits: never written past the array
            const uint32_t word = static_cast<uint32_t>(acc >> held);
            w[0] = static_cast<unsigned char>(word >> 24);
            w[1] = static_cast<unsigned char>(word >> 16);
            w[2] = static_cast<unsigned char>(word >> 8);
            w[3] = static_cast<unsigned char>(word);
            w += 4;
        }
    }
    while (held >= 8 && w < last) {
        held -= 8;
        *w++ = static_cast<unsigned char>(acc >> held);
    }
    if (held > 0 && w < last) *w++ = static_cast<unsigned char>(acc << (8 - held));
    // Only reachable if `bits` overstated the codes: keep the array defined.
    if (w < last) std::memset(w, 0, static_cast<size_t>(last - w));
    out = data;
    return bytes;
}

namespace
{
// Collects the codes of a row whose runs the two measures give, white first,
// until the position reaches the width.  Returns the total length in bits.
template <typename White, typename Black>
uint64_t CollectRowCodes(unsigned int width, White white, Black black, std::vector<const ccitt_code *> &codes)
{
    uint64_t bits = 0;
    unsigned int position = 0;
    for (;;) {
        unsigned int run = white(position);
        bits += PushRunCodes(run, CCITT::_terminating_white, CCITT::_make_up_white, codes);
        position += run;
        if (position >= width) break;
        run = black(position);
        bits += PushRunCodes(run, CCITT::_terminating_black, CCITT::_make_up_black, codes);
        position += run;
        if (position >= width) break;
    }
    return bits;
}
} // namespace

unsigned int CCITT::encode(unsigned char *&out, const std::vector<unsigned int> &runs)
{
    out = nullptr;
    if (runs.empty()) return 0;
    try {
        CodeList list(ThreadCodes());
        std::vector<const ccitt_code *> &codes = list.codes;
        uint64_t bits = 0;
        for (size_t i = 0; i < runs.size(); ++i) {
            bits += (i % 2 == 0) ? push_white_codes(runs[i], codes) : push_black_codes(runs[i], codes);
            if (bits > UINT_MAX) return 0;
        }
        return build_ccitt_data(codes, static_cast<unsigned int>(bits), out);
    } catch (const std::bad_alloc &) {
        out = nullptr;
        return 0;
    }
}

unsigned int CCITT::encode(unsigned char *&out, const unsigned char *bitRow, unsigned int width)
{
    out = nullptr;
    if (bitRow == nullptr && width > 0) return 0;
    try {
        CodeList list(ThreadCodes());
        const uint64_t bits = CollectRowCodes(
            width, [&](unsigned int from) { return RowRun<0x00>(bitRow, from, width); },
            [&](unsigned int from) { return RowRun<0xFF>(bitRow, from, width); }, list.codes);
        if (bits > UINT_MAX) return 0;
        return build_ccitt_data(list.codes, static_cast<unsigned int>(bits), out);
    } catch (const std::bad_alloc &) {
        out = nullptr;
        return 0;
    }
}

unsigned int CCITT::encode_from_grey(unsigned char *&out, const unsigned char *greyRow, unsigned int width)
{
    out = nullptr;
    if (greyRow == nullptr && width > 0) return 0;
    try {
        CodeList list(ThreadCodes());
        const uint64_t bits = CollectRowCodes(
            width, [&](unsigned int from) { return MeasureGreyRun<true>(greyRow, from, width); },
            [&](unsigned int from) { return MeasureGreyRun<false>(greyRow, from, width); }, list.codes);
        if (bits > UINT_MAX) return 0;
        return build_ccitt_data(list.codes, static_cast<unsigned int>(bits), out);
    } catch (const std::bad_alloc &) {
        out = nullptr;
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Run measurement

unsigned int CCITT::find_zero_run(const unsigned char *bits, unsigned int from, unsigned int to)
{
    return MeasureRun<0x00>(bits, from, to);
}

unsigned int CCITT::find_one_run(const unsigned char *bits, unsigned int from, unsigned int to)
{
    return MeasureRun<0xFF>(bits, from, to);
}
