// The Radiance HDR codec on memory blocks (see ZYNHDRCodec.h).
#include "ImageFileIO/Codecs/ZYNHDRCodec.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace ZYNHDR
{
namespace
{
// A header line is at most this long, line feed included.
constexpr size_t kLineMax = 256;
constexpr char kFormatLine[] = "FORMAT=32-bit_rle_rgbe\n";
constexpr size_t kFormatLineLength = sizeof(kFormatLine) - 1;
constexpr char kComment[] = "# Made with PRAXO ";

// Scanlines of these lengths carry run-length markers; others are always flat.
constexpr int kMinRunLength = 8;
constexpr int kMaxRunLength = 32767;
// The longest run a single count byte can give.
constexpr size_t kMaxRun = 127;
// The piece in which the scanline reader stores runs and literals.
constexpr size_t kChunk = 16;

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool RunLengthWidth(int length) { return length >= kMinRunLength && length <= kMaxRunLength; }

// 2^(E - 136) for every exponent byte, 0 for E = 0 (black whatever the
// mantissas): a product with an 8-bit mantissa is exact in single precision,
// so the table gives what ldexp would.
struct ScaleTable
{
    float f[256];
    ScaleTable()
    {
        f[0] = 0.0f;
        for (int e = 1; e < 256; ++e) f[e] = static_cast<float>(std::ldexp(1.0, e - 136));
    }
};
const ScaleTable kScale;

// Every byte as a float, so that the scanline loops load the mantissas
// rather than convert them.
struct MantissaTable
{
    float f[256];
    MantissaTable()
    {
        for (int m = 0; m < 256; ++m) f[m] = static_cast<float>(m);
    }
};
const MantissaTable kMantissa;

// The largest float below 2^127: from 2^127 on the exponent byte would wrap
// to 0 and turn the pixel black.
constexpr float kLargest = 0x1.fffffep126f;

// The smallest float not below 1e-32: for a float v, v < 1e-32 in double
// precision exactly when v < kTiny, so the test needs no conversion.
constexpr float kTiny = 0x1.9f623ep-107f;
static_assert(static_cast<double>(kTiny) >= 1e-32 && static_cast<double>(0x1.9f623cp-107f) < 1e-32,
              "kTiny is the first float from 1e-32 on");

float Clamp(float c)
{
    // NaN compares false and becomes 0, like a negative value.
    const float positive = c > 0.0f ? c : 0.0f;
    return positive < kLargest ? positive : kLargest;
}

// 2^(8 - e) for every biased exponent b of the largest component, whose
// frexp exponent e is b - 126 (the float (8 - e + 127) << 23).  From kTiny
// to kLargest, b runs from 20 to 253; the entries outside are never used.
struct PixelScaleTable
{
    float f[256];
    PixelScaleTable()
    {
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t bits = b >= 6 && b <= 253 ? (261u - b) << 23 : 0u;
            std::memcpy(&f[b], &bits, sizeof bits);
        }
    }
};
const PixelScaleTable kPixelScale;

// The pixel conversion of FloatToRGBE, inlined into the scanline loops.
// From kTiny on, the largest component v is a normal float, so frexp's
// exponent is its biased exponent less 126, and m * 256 / v is exactly
// 2^(8 - e): both come straight from the bits, with the same results as the
// library calls.
inline void EncodePixel(float red, float green, float blue, unsigned char &r, unsigned char &g, unsigned char &b,
                        unsigned char &e)
{
    red = Clamp(red);
    green = Clamp(green);
    blue = Clamp(blue);
    float v = red;
    v = green > v ? green : v;
    v = blue > v ? blue : v;
    if (v < kTiny) {
        r = g = b = e = 0;
        return;
    }
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const uint32_t biased = bits >> 23; // v is positive: no sign bit
    const float scale = kPixelScale.f[biased];
    // Each product is below 256 and not negative: truncation keeps it in a byte.
    r = static_cast<unsigned char>(static_cast<int>(red * scale));
    g = static_cast<unsigned char>(static_cast<int>(green * scale));
    b = static_cast<unsigned char>(static_cast<int>(blue * scale));
    // e + 128, at most 255 below 2^127.
    e = static_cast<unsigned char>(biased + 2u);
}

// ---------------------------------------------------------------------------
// Eight bytes at a time, for the run searches of the plane encoder.

// Eight bytes from p on, the first in the lowest byte whatever the machine.
inline uint64_t Load8(const unsigned char *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// The flags of the zero bytes of v, exact for the lowest one (a borrow only
// marks bytes above a zero byte); 0 when there is none.
inline uint64_t ZeroBytes(uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// The flags of the bytes of v that are not 0, exact for every byte: no carry
// crosses a byte.
inline uint64_t NonZeroBytes(uint64_t v) { return (((v & ~kHighs) + ~kHighs) | v) & kHighs; }

// The index of the lowest flagged byte; flags is not 0.
inline size_t LowestByte(uint64_t flags) { return static_cast<size_t>(__builtin_ctzll(flags)) / 8; }

// ---------------------------------------------------------------------------
// Header lines.

// The next line, line feed included; false when there is no line feed among
// the next 256 bytes or before the end of the data.
bool ReadLine(Input &in, const unsigned char *&line, size_t &length)
{
    if (in.pos >= in.size) return false;
    const size_t avail = in.size - in.pos;
    const size_t limit = avail < kLineMax ? avail : kLineMax;
    const unsigned char *start = in.data + in.pos;
    const void *lf = std::memchr(start, '\n', limit);
    if (!lf) {
        in.pos += limit;
        return false;
    }
    line = start;
    length = static_cast<size_t>(static_cast<const unsigned char *>(lf) - start) + 1;
    in.pos += length;
    return true;
}

// The text of a line: up to its line feed or its first NUL, whichever comes first.
size_t TextLength(const unsigned char *line, size_t length)
{
    size_t n = 0;
    while (n < length && line[n] != '\n' && line[n] != 0) ++n;
    return n;
}

// "<prefix><number>": the number after optional blanks and sign, in the C
// locale whatever the process's locale; text after it is ignored.
bool ParseNumberField(const unsigned char *line, size_t length, const char *prefix, float &value)
{
    const size_t text = TextLength(line, length);
    const size_t n = std::strlen(prefix);
    if (text < n || std::memcmp(line, prefix, n) != 0) return false;
    const char *p = reinterpret_cast<const char *>(line) + n;
    const char *end = reinterpret_cast<const char *>(line) + text;
    while (p < end && IsSpace(static_cast<unsigned char>(*p))) ++p;
    if (p < end && *p == '+') {
        ++p;
        if (p < end && *p == '-') return false;
    }
    float v = 0.0f;
    const std::from_chars_result r = std::from_chars(p, end, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr == p) return false;
    value = v;
    return true;
}

void CopyComment(char (&comment)[256], const unsigned char *line, size_t length)
{
    size_t n = 0;
    while (n < length && n < sizeof(comment) - 1 && line[n] != 0) {
        comment[n] = static_cast<char>(line[n]);
        ++n;
    }
    comment[n] = 0;
}

// ---------------------------------------------------------------------------
// Scanlines.

void ConvertPlanes(const unsigned char *work, size_t length, float *dst)
{
    const unsigned char *r = work, *g = work + length, *b = work + 2 * length, *e = work + 3 * length;
    for (size_t x = 0; x < length; ++x) {
        const float f = kScale.f[e[x]];
        dst[3 * x] = kMantissa.f[r[x]] * f;
        dst[3 * x + 1] = kMantissa.f[g[x]] * f;
        dst[3 * x + 2] = kMantissa.f[b[x]] * f;
    }
}

void ConvertFlat(const unsigned char *src, size_t length, float *dst)
{
    for (size_t x = 0; x < length; ++x, src += 4) {
        const float f = kScale.f[src[3]];
        dst[3 * x] = kMantissa.f[src[0]] * f;
        dst[3 * x + 1] = kMantissa.f[src[1]] * f;
        dst[3 * x + 2] = kMantissa.f[src[2]] * f;
    }
}

// Reads the scanlines of one file one after the other.  Once a scanline
// without a marker is seen, everything after it is flat.
class ScanlineReader
{
public:
    ScanlineReader(Input &in, int length) : _in(in), _length(static_cast<size_t>(length)), _flat(!RunLengthWidth(length))
    {
    }

    bool Next(float *dst)
    {
        if (_flat) return ReadFlat(dst);
        if (_in.size - _in.pos < 4) return false;
        const unsigned char *m = _in.data + _in.pos;
        if (m[0] != 2 || m[1] != 2 || (m[2] & 0x80) != 0) {
            // These four bytes are the first pixel of a flat remainder.
            _flat = true;
            return ReadFlat(dst);
        }
        if (((static_cast<size_t>(m[2]) << 8) | m[3]) != _length) return false;
        _in.pos += 4;
        if (!_work) {
            _work.reset(new (std::nothrow) unsigned char[4 * _length + kChunk]);
            if (!_work) return false;
        }
        for (int plane = 0; plane < 4; ++plane)
            if (!ReadPlane(_work.get() + plane * _length)) return false;
        ConvertPlanes(_work.get(), _length, dst);
        return true;
    }

private:
    bool ReadFlat(float *dst)
    {
        if ((_in.size - _in.pos) / 4 < _length) return false;
        ConvertFlat(_in.data + _in.pos, _length, dst);
        _in.pos += 4 * _length;
        return true;
    }

    // Runs and literals are stored kChunk bytes at a time, so the last
    // chunk may run past the piece: into bytes of the plane or of the next
    // plane that are written later, or into the kChunk spare bytes after the
    // last plane.  Reads never go past the data.
    bool ReadPlane(unsigned char *plane)
    {
        size_t filled = 0;
        while (filled < _length) {
            if (_in.size - _in.pos < 2) return false;
            const unsigned char c = _in.data[_in.pos];
            const unsigned char d = _in.data[_in.pos + 1];
            _in.pos += 2;
            const size_t room = _length - filled;
            if (c > 128) {
                const size_t run = c - 128u;
                if (run > room) return false;
                unsigned char pattern[kChunk];
                std::memset(pattern, d, kChunk);
                for (size_t k = 0; k < run; k += kChunk) std::memcpy(plane + filled + k, pattern, kChunk);
                filled += run;
            } else {
                // c = 128 is a literal count, not an empty run.
                if (c == 0 || c > room) return false;
                const size_t more = c - 1u;
                const size_t left = _in.size - _in.pos;
                if (left < more) return false;
                plane[filled++] = d;
                const unsigned char *src = _in.data + _in.pos;
                if (left - more >= kChunk) {
                    for (size_t k = 0; k < more; k += kChunk) std::memcpy(plane + filled + k, src + k, kChunk);
                } else {
                    std::memcpy(plane + filled, src, more);
                }
                _in.pos += more;
                filled += more;
            }
        }
        return true;
    }

    Input &_in;
    size_t _length;
    bool _flat;
    std::unique_ptr<unsigned char[]> _work;
};

char *AppendText(char *p, const char *text)
{
    const size_t n = std::strlen(text);
    std::memcpy(p, text, n);
    return p + n;
}

// printf's "%g" in the C locale.
char *AppendNumber(char *p, char *end, float value)
{
    const std::to_chars_result r = std::to_chars(p, end, value, std::chars_format::general, 6);
    return r.ec == std::errc() ? r.ptr : p;
}

char *AppendInt(char *p, int value)
{
    char digits[16];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    const size_t n = static_cast<size_t>(r.ptr - digits);
    std::memcpy(p, digits, n);
    return p + n;
}

// Writes the RGBE bytes of one scanline flat into `dst`.
void EncodeFlat(const float *rgb, int width, unsigned char *dst)
{
    for (int x = 0; x < width; ++x, rgb += 3, dst += 4)
        EncodePixel(rgb[0], rgb[1], rgb[2], dst[0], dst[1], dst[2], dst[3]);
}

// Writes the RGBE bytes of one scanline as four planes of w bytes.
void EncodePlanes(const float *rgb, size_t w, unsigned char *work)
{
    unsigned char *r = work, *g = work + w, *b = work + 2 * w, *e = work + 3 * w;
    for (size_t x = 0; x < w; ++x) EncodePixel(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2], r[x], g[x], b[x], e[x]);
}

// The first p from `from` on that starts four equal bytes within n, or n.
size_t FindRunOfFour(const unsigned char *plane, size_t from, size_t n)
{
    size_t p = from;
    // Byte i of the difference is 0 when bytes p + i to p + i + 3 are equal.
    for (; n >= 11 && p <= n - 11; p += 8) {
        const uint64_t a = Load8(plane + p);
        const uint64_t flags =
            ZeroBytes((a ^ Load8(plane + p + 1)) | (a ^ Load8(plane + p + 2)) | (a ^ Load8(plane + p + 3)));
        if (flags) return p + LowestByte(flags);
    }
    for (; p + 3 < n; ++p)
        if (plane[p] == plane[p + 1] && plane[p] == plane[p + 2] && plane[p] == plane[p + 3]) return p;
    return n;
}

// How many bytes from p on equal plane[p], at most `limit` (at least 1).
size_t RunLength(const unsigned char *plane, size_t p, size_t limit)
{
    const uint64_t pattern = plane[p] * kOnes;
    size_t k = 1;
    for (; k + 8 <= limit; k += 8) {
        const uint64_t flags = NonZeroBytes(Load8(plane + p + k) ^ pattern);
        if (flags) return k + LowestByte(flags);
    }
    while (k < limit && plane[p + k] == plane[p]) ++k;
    return k;
}
} // namespace

// ---------------------------------------------------------------------------
// Header.

void DefaultHeader(HeaderInfo &info)
{
    std::memset(&info, 0, sizeof info);
    info.valid = kValidGamma | kValidExposure;
    info.gamma = 1.0f;
    info.exposure = 0.0f;
    std::memcpy(info.comment, kComment, sizeof kComment);
}

bool ParseResolution(const char *text, size_t length, Resolution &res)
{
    size_t p = 0;
    auto axis = [&](char &sign, char &name) {
        if (length - p < 2) return false;
        sign = text[p];
        name = text[p + 1];
        if ((sign != '+' && sign != '-') || (name != 'X' && name != 'Y')) return false;
        p += 2;
        return true;
    };
    auto skipSpaces = [&]() {
        while (p < length && IsSpace(static_cast<unsigned char>(text[p]))) ++p;
    };
    auto count = [&](int &value) {
        skipSpaces();
        bool negative = false;
        if (p < length && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
        if (p >= length || !IsDigit(static_cast<unsigned char>(text[p]))) return false;
        long long v = 0;
        while (p < length && IsDigit(static_cast<unsigned char>(text[p]))) {
            v = v * 10 + (text[p++] - '0');
            if (v > INT_MAX) return false;
        }
        // Zero and negative counts parse but name no picture.
        if (negative || v < 1) return false;
        value = static_cast<int>(v);
        return true;
    };

    char sign1, name1, sign2, name2;
    int first, second;
    if (!axis(sign1, name1) || !count(first)) return false;
    skipSpaces();
    if (!axis(sign2, name2) || name2 == name1 || !count(second)) return false;

    res.rows = name1 == 'Y';
    res.majorIncreasing = sign1 == '+';
    res.minorIncreasing = sign2 == '+';
    res.scanlines = first;
    res.length = second;
    res.width = res.rows ? second : first;
    res.height = res.rows ? first : second;
    return true;
}

bool ReadHeader(Input &in, HeaderInfo &info, Resolution &res)
{
    std::memset(&info, 0, sizeof info);
    info.gamma = 1.0f;
    info.exposure = 1.0f;

    const unsigned char *line = nullptr;
    size_t length = 0;
    if (!in.data || !ReadLine(in, line, length)) return false;
    if (length < 2 || line[0] != '#' || line[1] != '?') return false;
    const size_t text = TextLength(line, length);
    size_t n = 0;
    for (size_t i = 2; i < text && n < sizeof(info.programType) - 1 && !IsSpace(line[i]); ++i)
        info.programType[n++] = static_cast<char>(line[i]);
    info.programType[n] = 0;
    info.valid |= kValidProgramType;

    bool formatSeen = false;
    for (;;) {
        if (!ReadLine(in, line, length)) return false;
        if (line[0] == '\n') break;
        float value = 0.0f;
        if (length == kFormatLineLength && std::memcmp(line, kFormatLine, kFormatLineLength) == 0) {
            formatSeen = true;
        } else if (ParseNumberField(line, length, "GAMMA=", value)) {
            info.gamma = value;
            info.valid |= kValidGamma;
        } else if (ParseNumberField(line, length, "EXPOSURE=", value)) {
            info.exposure = value;
            info.valid |= kValidExposure;
        } else if (length >= 2 && line[0] == '#' && line[1] == ' ') {
            CopyComment(info.comment, line, length);
            info.valid |= kValidComment;
        }
    }
    if (!formatSeen) return false;
    if (!ReadLine(in, line, length)) return false;
    return ParseResolution(reinterpret_cast<const char *>(line), TextLength(line, length), res);
}

bool WriteHeader(Output &out, const HeaderInfo &info, int width, int height)
{
    // Every piece has a fixed bound: 2 + 15 + 1, 255 + 1, 23, 6 + 13 + 1,
    // 9 + 13 + 1, 1 and 5 + 2 x 11 + 1.
    char buffer[512];
    char *p = buffer;
    char *const end = buffer + sizeof buffer;
    p = AppendText(p, "#?");
    if (info.valid & kValidProgramType) {
        const size_t n = strnlen(info.programType, sizeof(info.programType) - 1);
        std::memcpy(p, info.programType, n);
        p += n;
    } else {
        p = AppendText(p, "RADIANCE");
    }
    *p++ = '\n';
    // A comment read from a file keeps its line feed, and an empty one would
    // end the header here.
    const size_t comment = strnlen(info.comment, sizeof(info.comment) - 1);
    if (comment > 0) {
        std::memcpy(p, info.comment, comment);
        p += comment;
        if (info.comment[comment - 1] != '\n') *p++ = '\n';
    }
    p = AppendText(p, kFormatLine);
    if (info.valid & kValidGamma) {
        p = AppendText(p, "GAMMA=");
        p = AppendNumber(p, end, info.gamma);
        *p++ = '\n';
    }
    if (info.valid & kValidExposure) {
        p = AppendText(p, "EXPOSURE=");
        p = AppendNumber(p, end, info.exposure);
        *p++ = '\n';
    }
    *p++ = '\n';
    p = AppendText(p, "-Y ");
    p = AppendInt(p, height);
    p = AppendText(p, " +X ");
    p = AppendInt(p, width);
    *p++ = '\n';
    return out.Append(buffer, static_cast<size_t>(p - buffer));
}

// ---------------------------------------------------------------------------
// Pixels in.

bool CanHoldPixels(const Input &in, const Resolution &res)
{
    if (res.scanlines < 1 || res.length < 1 || in.pos > in.size) return false;
    const uint64_t left = in.size - in.pos;
    const uint64_t n = static_cast<uint64_t>(res.scanlines);
    const uint64_t m = static_cast<uint64_t>(res.length);
    if (!RunLengthWidth(res.length)) return m * n <= left / 4;
    // A coded scanline needs its marker and, per plane, two bytes for every
    // run of up to 127; a flat one needs more.
    const uint64_t perScanline = 4 + 4 * 2 * ((m + kMaxRun - 1) / kMaxRun);
    return n <= left / perScanline;
}

bool ReadPixels(Input &in, const Resolution &res, float *pixels)
{
    if (!pixels || !in.data || in.pos > in.size || res.scanlines < 1 || res.length < 1 || res.width < 1 ||
        res.height < 1)
        return false;
    const size_t n = static_cast<size_t>(res.scanlines);
    const size_t m = static_cast<size_t>(res.length);
    const size_t width = static_cast<size_t>(res.width);
    // The picture must be the scanlines' own rectangle.
    if (res.rows ? (res.height != res.scanlines || res.width != res.length)
                 : (res.width != res.scanlines || res.height != res.length))
        return false;

    // The usual layout, rows from the top, each left to right, decodes
    // straight into the picture; every other one goes through one scanline.
    const bool direct = res.rows && res.minorIncreasing;
    std::unique_ptr<float[]> scanline;
    if (!direct) {
        scanline.reset(new (std::nothrow) float[3 * m]);
        if (!scanline) return false;
    }

    ScanlineReader reader(in, res.length);
    for (size_t k = 0; k < n; ++k) {
        const size_t major = res.majorIncreasing ? k : n - 1 - k;
        if (direct) {
            if (!reader.Next(pixels + 3 * major * width)) return false;
            continue;
        }
        const float *src = scanline.get();
        if (!reader.Next(scanline.get())) return false;
        for (size_t j = 0; j < m; ++j, src += 3) {
            const size_t minor = res.minorIncreasing ? j : m - 1 - j;
            const size_t row = res.rows ? major : minor;
            const size_t col = res.rows ? minor : major;
            float *dst = pixels + 3 * (row * width + col);
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Pixel conversions.

void FloatToRGBE(unsigned char rgbe[4], float red, float green, float blue)
{
    EncodePixel(red, green, blue, rgbe[0], rgbe[1], rgbe[2], rgbe[3]);
}

void RGBEToFloat(float rgb[3], const unsigned char rgbe[4])
{
    const float f = kScale.f[rgbe[3]];
    rgb[0] = static_cast<float>(rgbe[0]) * f;
    rgb[1] = static_cast<float>(rgbe[1]) * f;
    rgb[2] = static_cast<float>(rgbe[2]) * f;
}

// ---------------------------------------------------------------------------
// Pixels out.

bool Output::Reserve(size_t count)
{
    if (count > SIZE_MAX - _used) return false;
    const size_t need = _used + count;
    if (need <= _capacity && _data) return true;
    const size_t shortfall = need > _capacity ? need - _capacity : 0;
    if (shortfall > (SIZE_MAX - _capacity) / 2) return false;
    size_t capacity = _capacity + 2 * shortfall;
    if (capacity == 0) capacity = 1;
    void *grown = std::realloc(_data, capacity);
    if (!grown) return false;
    _data = static_cast<unsigned char *>(grown);
    _capacity = capacity;
    return true;
}

bool Output::Append(const void *bytes, size_t count)
{
    if (count == 0) return true;
    if (!bytes || !Reserve(count)) return false;
    std::memcpy(_data + _used, bytes, count);
    _used += count;
    return true;
}

size_t PlaneBound(size_t n) { return n + n / 128 + 4; }

size_t ScanlineBound(int width)
{
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    return 4 + 4 * PlaneBound(w);
}

size_t EncodePlane(const unsigned char *plane, size_t n, unsigned char *out)
{
    // Greedy from cur: the bytes before the next run of at least 4 are
    // literals in pieces of up to 128, except that when they are all one run
    // of 2 or 3 they are coded as that run; then the run itself, up to 127.
    // The first place from cur that starts four equal bytes is where such a
    // run begins: were the byte before it equal, the four would start there.
    unsigned char *o = out;
    size_t cur = 0;
    while (cur < n) {
        const size_t beg = FindRunOfFour(plane, cur, n);
        const size_t head = beg - cur;
        if ((head == 2 || head == 3) && plane[cur + 1] == plane[cur] && plane[beg - 1] == plane[cur]) {
            *o++ = static_cast<unsigned char>(128 + head);
            *o++ = plane[cur];
            cur = beg;
        }
        while (cur < beg) {
            const size_t k = beg - cur < 128 ? beg - cur : 128;
            *o++ = static_cast<unsigned char>(k);
            std::memcpy(o, plane + cur, k);
            o += k;
            cur += k;
        }
        if (beg < n) {
            const size_t count = RunLength(plane, beg, n - beg < kMaxRun ? n - beg : kMaxRun);
            *o++ = static_cast<unsigned char>(128 + count);
            *o++ = plane[beg];
            cur += count;
        }
    }
    return static_cast<size_t>(o - out);
}

bool WriteScanline(Output &out, const float *rgb, int width, unsigned char *work)
{
    if (width < 1 || !rgb) return false;
    const size_t w = static_cast<size_t>(width);
    if (!RunLengthWidth(width) || !work) {
        if (!out.Reserve(4 * w)) return false;
        EncodeFlat(rgb, width, out.Tail());
        out.Commit(4 * w);
        return true;
    }
    if (!out.Reserve(ScanlineBound(width))) return false;
    unsigned char *t = out.Tail();
    t[0] = 2;
    t[1] = 2;
    t[2] = static_cast<unsigned char>(width >> 8);
    t[3] = static_cast<unsigned char>(width & 0xFF);
    EncodePlanes(rgb, w, work);
    size_t pos = 4;
    for (size_t plane = 0; plane < 4; ++plane) pos += EncodePlane(work + plane * w, w, t + pos);
    out.Commit(pos);
    return true;
}

void ReserveImage(Output &out, int width, int height)
{
    if (width < 1 || height < 1) return;
    const size_t bound = ScanlineBound(width);
    const size_t header = 512;
    if (static_cast<size_t>(height) > (SIZE_MAX - header) / bound) return;
    out.Reserve(header + bound * static_cast<size_t>(height));
}

bool EncodeImage(Output &out, const float *pixels, int width, int height)
{
    if (!pixels || width < 1 || height < 1) return false;
    ReserveImage(out, width, height);
    HeaderInfo info;
    DefaultHeader(info);
    if (!WriteHeader(out, info, width, height)) return false;
    const size_t w = static_cast<size_t>(width);
    std::unique_ptr<unsigned char[]> work;
    // Without the work buffer the scanlines are written flat.
    if (RunLengthWidth(width)) work.reset(new (std::nothrow) unsigned char[4 * w]);
    for (int i = 0; i < height; ++i) {
        const float *row = pixels + 3 * w * static_cast<size_t>(height - 1 - i);
        if (!WriteScanline(out, row, width, work.get())) return false;
    }
    return true;
}
} // namespace ZYNHDR
