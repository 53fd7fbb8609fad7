// Zoom of ZYNPixelImage: a new image of another size in the source's format.
//   CreateZoomedImage (size and factor forms), ZoomQuality1 (point sampling),
//   ZoomQuality2 (box averaging), ZoomQuality3 (bilinear), ZoomBILEVEL
// Every filter maps its columns once per call into a table, so that the rows
// need table look-ups and arithmetic only.  The floating-point steps are
// written in the precision and order that decide the output bytes (single
// precision here, double there): keep them as they are.
#include "ZYNPixelImage.h"

#include "CCITT.h"
#include "PixelImageModel/ZYNErrorKeys.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNPixelBufferAllocation.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

// Results depend on every product being rounded before it is added: no
// fused multiply-adds here, whatever the target machine offers.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace
{
using Access = ZYNPixelImageAccess;

template <typename T>
std::unique_ptr<T[]> NewArray(size_t count)
{
    return std::unique_ptr<T[]>(ZYNNewBuffer<T>(count, PIXELS_UNFILLED));
}

// Source size over target size, both converted to single precision first.
inline float Scale(int source, int target) { return static_cast<float>(source) / static_cast<float>(target); }

// trunc(v) for a non-negative v, as an index below `size`.  Single precision
// cannot tell neighbouring indices apart beyond 2^24, where a product may
// land on `size` itself; such an index is held at the last one.
inline int IndexBelow(float v, int size)
{
    if (!(v < 2147483520.0f)) return size - 1; // the largest float below 2^31
    const int index = static_cast<int>(v);
    return index < size ? index : size - 1;
}

// The source index under the centre of target index i: trunc((i + 0.5) * scale)
// in single precision.
inline int PointIndex(int i, float scale, int size)
{
    return IndexBelow((static_cast<float>(i) + 0.5f) * scale, size);
}

// The zoom result: a new image of `format` with the source's pixel sizes
// (not scaled), or null when it did not get its buffers.
ZYNPixelImage *NewTarget(const ZYNPixelImage &source, int width, int height, ZYNPixelImageFormat format)
{
    ZYNPixelImage *target = new (std::nothrow) ZYNPixelImage(width, height, format);
    if (!Access::DiscardInvalid(source, target)) return nullptr;
    target->SetXPixelSize(source.GetXPixelSize());
    target->SetYPixelSize(source.GetYPixelSize());
    return target;
}

// The same for a layout whose every element the filter writes: the pixel
// buffer is not zero-filled first, which on a large enlargement costs as
// much as a fifth of the whole zoom.  The image is the one the (width,
// height, format) constructor makes, trace line and errors included.
ZYNPixelImage *NewOverwrittenTarget(const ZYNPixelImage &source, int width, int height, ZYNPixelImageFormat format)
{
    ZYNPixelImage *target = Access::NewOverwrittenImage(width, height, format);
    if (!Access::DiscardInvalid(source, target)) return nullptr;
    target->SetXPixelSize(source.GetXPixelSize());
    target->SetYPixelSize(source.GetYPixelSize());
    return target;
}

// A half-built target goes back; the failure of the working storage is
// reported as such.
ZYNPixelImage *FailAllocation(ZYNPixelImage *target)
{
    Access::SetError(ZYNErrorKey::MemoryAllocFail);
    if (target) target->Release();
    return nullptr;
}

// ---------------------------------------------------------------------------
// Point sampling.

// One target row: N elements of T per pixel; columns[x] is the first element
// of target pixel x's source pixel within the source row.  Three-byte pixels
// are copied as four bytes, one load and one store, for the first `wide`
// target pixels: the fourth byte lands on the next target pixel, which is
// written after it, and `wide` stops before the last target pixel and before
// the first that samples the last source column, whose fourth byte may lie
// past the source buffer.
template <typename T, int N>
void SampleRow(T *out, const T *row, const uint32_t *columns, int width, int wide)
{
    int x = 0;
    if constexpr (std::is_same<T, unsigned char>::value && N == 3)
        for (; x < wide; ++x, out += 3) std::memcpy(out, row + columns[x], 4);
    for (; x < width; ++x, out += N) {
        const T *p = row + columns[x];
        for (int c = 0; c < N; ++c) out[c] = p[c];
    }
}

// Every target row; rowOf(y) gives the address of target row y.  A target
// row that maps to the same source row as the row before is a copy of it.
template <typename T, int N, typename RowOf>
bool SampleRows(const T *source, int W, int H, int w, int h, float sy, const uint32_t *columns, RowOf rowOf)
{
    // Columns never decrease from left to right.
    int wide = 0;
    while (wide < w - 1 && columns[wide] < static_cast<uint32_t>(W - 1) * N) ++wide;
    const size_t sourceRow = static_cast<size_t>(W) * N;
    const size_t targetRow = static_cast<size_t>(w) * N;
    int previous = -1;
    const T *previousOut = nullptr;
    for (int y = 0; y < h; ++y) {
        T *out = rowOf(y);
        if (!out) return false;
        const int cy = PointIndex(y, sy, H);
        if (y > 0 && cy == previous)
            std::memcpy(out, previousOut, targetRow * sizeof(T));
        else
            SampleRow<T, N>(out, source + static_cast<size_t>(cy) * sourceRow, columns, w, wide);
        previous = cy;
        previousOut = out;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Box averaging.

// A band of source rows or columns that make one target row or column.
struct Band
{
    uint32_t start;
    uint32_t count;
};

// Band i ends at trunc((i + 1) * scale + 0.5) (single precision) and starts
// where band i - 1 ended.  With scale >= 1 every band holds at least one
// index on any size below 2^22; beyond, single precision may leave a band
// empty, and such a band repeats the one before (the first never is empty).
// Returns the largest count.
uint32_t BoxBands(Band *bands, int count, float scale, int size)
{
    int start = 0;
    uint32_t largest = 1;
    for (int i = 0; i < count; ++i) {
        const float e = static_cast<float>(i + 1) * scale + 0.5f;
        const int end = e < static_cast<float>(size) ? std::min(static_cast<int>(e), size) : size;
        if (end > start) {
            bands[i] = {static_cast<uint32_t>(start), static_cast<uint32_t>(end - start)};
            largest = std::max(largest, bands[i].count);
            start = end;
        } else {
            bands[i] = i > 0 ? bands[i - 1] : Band{0, 1};
        }
    }
    return largest;
}

// trunc(s / d) for a box sum s <= 255 d, as (s + 0.5) times 1 / d in double
// precision, where `inverse` is 1/d as the product of the inverses of the
// band sizes.  The three roundings err by at most 2^-43 in the quotient, and
// the quotient lies at least 0.5 / d >= 2^-33 away from any integer (d is at
// most 2^32 pixels), so the truncation is the integer division's exactly;
// it only costs a multiplication where the division is the slowest step of
// the whole filter.
template <typename Sum>
inline unsigned char BoxMean(Sum s, double inverse)
{
    return static_cast<unsigned char>(static_cast<uint32_t>((static_cast<double>(s) + 0.5) * inverse));
}

// Adds `m` (1 to 4) consecutive source rows of `n` bytes, `stride` apart,
// into the column sums, or assigns their sum for the first rows of a band.
// Four rows in one pass read and write the sums a quarter as often; integer
// sums are the same in any order.
template <bool Assign, typename Acc>
void AddRows(Acc *__restrict acc, const unsigned char *__restrict row, size_t stride, uint32_t m, size_t n)
{
    const unsigned char *r0 = row, *r1 = row + stride, *r2 = row + 2 * stride, *r3 = row + 3 * stride;
    auto base = [acc](size_t i) { return Assign ? Acc(0) : acc[i]; };
    switch (m) {
    case 1:
        for (size_t i = 0; i < n; ++i) acc[i] = base(i) + Acc(r0[i]);
        break;
    case 2:
        for (size_t i = 0; i < n; ++i) acc[i] = base(i) + Acc(uint16_t(r0[i] + r1[i]));
        break;
    case 3:
        for (size_t i = 0; i < n; ++i) acc[i] = base(i) + Acc(uint16_t(r0[i] + r1[i] + r2[i]));
        break;
    default:
        for (size_t i = 0; i < n; ++i) acc[i] = base(i) + Acc(uint16_t(r0[i] + r1[i] + r2[i] + r3[i]));
        break;
    }
}

// Acc holds the per-column sums of a row band, Sum the sum of a whole box;
// both are 32 bits unless the boxes are large enough to need more.
template <int B, typename Acc, typename Sum>
void BoxReduce(const unsigned char *source, int W, unsigned char *target, int w, int h, const Band *rows,
               const Band *columns, const double *columnInverses, Acc *acc)
{
    const size_t sourceRow = static_cast<size_t>(W) * B;
    const size_t targetRow = static_cast<size_t>(w) * B;
    for (int y = 0; y < h; ++y) {
        unsigned char *out = target + static_cast<size_t>(y) * targetRow;
        if (y > 0 && rows[y].start == rows[y - 1].start) {
            std::memcpy(out, out - targetRow, targetRow);
            continue;
        }
        // Each source row is read once, in order, up to four at a time: the
        // first rows of the band are assigned, the others added.
        const unsigned char *row = source + static_cast<size_t>(rows[y].start) * sourceRow;
        const uint32_t count = rows[y].count;
        uint32_t done = std::min<uint32_t>(count, 4);
        AddRows<true>(acc, row, sourceRow, done, sourceRow);
        for (; done < count; done += std::min<uint32_t>(count - done, 4))
            AddRows<false>(acc, row + done * sourceRow, sourceRow, std::min<uint32_t>(count - done, 4), sourceRow);
        const double rowInverse = 1.0 / static_cast<double>(rows[y].count);
        for (int x = 0; x < w; ++x, out += B) {
            const Acc *a = acc + static_cast<size_t>(columns[x].start) * B;
            Sum s[B] = {};
            for (uint32_t k = 0; k < columns[x].count; ++k, a += B)
                for (int c = 0; c < B; ++c) s[c] += a[c];
            const double inverse = columnInverses[x] * rowInverse;
            for (int c = 0; c < B; ++c) out[c] = BoxMean(s[c], inverse);
        }
    }
}

template <int B>
bool BoxReduceFor(const unsigned char *source, int W, unsigned char *target, int w, int h, const Band *rows,
                  uint32_t rowsLargest, const Band *columns, uint32_t columnsLargest)
{
    std::unique_ptr<double[]> inverses = NewArray<double>(static_cast<size_t>(w));
    if (!inverses) return false;
    for (int x = 0; x < w; ++x) inverses[x] = 1.0 / static_cast<double>(columns[x].count);
    const double *ci = inverses.get();
    const size_t accCount = static_cast<size_t>(W) * B;
    const uint64_t accLargest = static_cast<uint64_t>(rowsLargest) * 255u;
    const uint64_t sumLargest = accLargest * columnsLargest;
    if (sumLargest <= UINT32_MAX) {
        std::unique_ptr<uint32_t[]> acc = NewArray<uint32_t>(accCount);
        if (!acc) return false;
        BoxReduce<B, uint32_t, uint32_t>(source, W, target, w, h, rows, columns, ci, acc.get());
    } else if (accLargest <= UINT32_MAX) {
        std::unique_ptr<uint32_t[]> acc = NewArray<uint32_t>(accCount);
        if (!acc) return false;
        BoxReduce<B, uint32_t, uint64_t>(source, W, target, w, h, rows, columns, ci, acc.get());
    } else {
        std::unique_ptr<uint64_t[]> acc = NewArray<uint64_t>(accCount);
        if (!acc) return false;
        BoxReduce<B, uint64_t, uint64_t>(source, W, target, w, h, rows, columns, ci, acc.get());
    }
    return true;
}

// ---------------------------------------------------------------------------
// Bilinear interpolation.

// One vertical step for every byte of a source row, in single precision.
void InterpolateRows(const unsigned char *a, const unsigned char *b, float fy, float *out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const float fa = a[i];
        out[i] = fa + (static_cast<float>(b[i]) - fa) * fy;
    }
}

// One horizontal step per target pixel and channel on the padded row, whose
// pixel k holds source column k - 1: no edge tests are needed.  The values go
// to `line`, one float per target byte.
template <int B>
void InterpolateColumns(const float *__restrict padded, const uint32_t *__restrict offsets,
                        const float *__restrict weights, float *__restrict line, int w)
{
    for (int x = 0; x < w; ++x, line += B) {
        const float *p = padded + offsets[x];
        const float t = weights[x];
        for (int c = 0; c < B; ++c) {
            const float p0 = p[c];
            const float p1 = p[B + c];
            line[c] = p0 + (p1 - p0) * t;
        }
    }
}

// Three channels taken as four, so that each step is one four-lane vector
// operation where the compiler has them: the fourth lane computes a value
// for the next pixel's first channel, which that pixel's own step then
// overwrites (or, for the last pixel, the spare float at the end of `line`;
// the padded row also holds one spare float, so that the last pixel's
// loads stay inside it).  Each channel's arithmetic is the generic one's.
template <>
void InterpolateColumns<3>(const float *__restrict padded, const uint32_t *__restrict offsets,
                           const float *__restrict weights, float *__restrict line, int w)
{
    for (int x = 0; x < w; ++x, line += 3) {
        const float *p = padded + offsets[x];
        const float t = weights[x];
        float p0[4], p1[4], v[4];
        std::memcpy(p0, p, sizeof p0);
        std::memcpy(p1, p + 3, sizeof p1);
        for (int c = 0; c < 4; ++c) v[c] = p0[c] + (p1[c] - p0[c]) * t;
        std::memcpy(line, v, sizeof v);
    }
}

// trunc(v + 0.5) in double precision, 255 above 255 and 0 below 0.  Holding
// the result in integers keeps the loop free of branches, so that it runs on
// vectors.  This form serves every value a row can hold (see RoundToBytes).
void RoundAnyToBytes(const float *__restrict line, unsigned char *__restrict out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const int t = static_cast<int>(static_cast<double>(line[i]) + 0.5);
        out[i] = static_cast<unsigned char>(t < 0 ? 0 : t > 255 ? 255 : t);
    }
}

// The row weight fy between these bounds keeps every value of the row
// within 255 x 18 < 2^13 of 0: the vertical step a + (b - a) fy does,
// and the horizontal one lands between its two values (its weights lie in
// [0, 1], or both values are the same replicated edge pixel).  Only rows
// of images far taller than 2^24 can have another fy, single precision
// being unable to place their centres.
constexpr float kNearLow = -16.0f, kNearHigh = 17.0f;

// RoundAnyToBytes for values of magnitude below 2^14, without leaving single
// precision, so that four values go through a vector where two doubles
// would; the rounded value fits 16 bits, where the clamp is one vector min
// and max.  With t = trunc(v) and f = v - t (exact: for |v| >= 1, t and v lie
// within a factor of two of each other; below, t = 0 and f = v):
//   - v < 0: t <= 0 and f <= 0, so the result below is at most 0; the double
//     form is trunc of something below 0.5, at most 0 as well: both give 0.
//   - v >= 2^-30: v + 0.5 is exact in double precision (v's lowest bit lies
//     at most 52 places below the sum's highest), so trunc(v + 0.5) is
//     t + (f >= 0.5), the result below.
//   - 0 <= v < 2^-30: the double sum lies in [0.5, 0.5 + 2^-30], trunc 0, and
//     here t = 0 and f = v < 0.5: 0.
// Both forms agree on every float of magnitude up to 2^14, checked one by
// one.  (Single-precision v + 0.5f would not do: 0.5 - 2^-25 rounds up to 1.)
void RoundToBytes(const float *__restrict line, unsigned char *__restrict out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const float v = line[i];
        const int t = static_cast<int>(v);
        const int16_t r = static_cast<int16_t>(t + (v - static_cast<float>(t) >= 0.5f ? 1 : 0));
        out[i] = static_cast<unsigned char>(r < 0 ? 0 : r > 255 ? 255 : r);
    }
}

// ---------------------------------------------------------------------------
// Bilevel rows.

// Holds the coder's decoding tables for the length of one zoom.
struct DecodingStates
{
    DecodingStates() { CCITT::build_decoding_states(); }
    ~DecodingStates() { CCITT::destroy_decoding_states(); }
    DecodingStates(const DecodingStates &) = delete;
    DecodingStates &operator=(const DecodingStates &) = delete;
};

// Sets the black runs of a coded row in a grey row of `width` bytes that is
// already white.  Coded rows are outside input: a black run that passes the
// end of the row is cut at the end, and bits that begin no code end the
// decoding, the rest of the row staying white (as the coder's own decoders
// leave it).
void DecodeToGrey(const unsigned char *data, int length, unsigned char *grey, int width)
{
    const unsigned char *end = data + length;
    const uint64_t W = static_cast<uint64_t>(width);
    unsigned int bit = 0;
    bool ok = true;
    uint64_t q = CCITT::find_white_run(data, end, &bit, &ok);
    if (!ok) return;
    while (q < W) {
        uint64_t n = CCITT::find_black_run(data, end, &bit, &ok);
        if (!ok) return;
        n = std::min(n, W - q);
        std::memset(grey + q, 0, static_cast<size_t>(n));
        q += n;
        if (q >= W) return;
        q += CCITT::find_white_run(data, end, &bit, &ok);
        if (!ok) return;
    }
}

// Codes a grey row as a row of the run table (array new).  False out of memory.
bool EncodeGreyRow(const unsigned char *grey, int width, unsigned char *&row, int &length)
{
    unsigned char *coded = nullptr;
    const unsigned int n = CCITT::encode_from_grey(coded, grey, static_cast<unsigned int>(width));
    if (n > static_cast<unsigned int>(INT_MAX)) {
        ::operator delete(coded);
        return false;
    }
    row = Access::AdoptCodedRow(coded, n);
    length = row ? static_cast<int>(n) : 0;
    return row != nullptr;
}

// A copy of a row of the run table, for a target row equal to the one before.
bool CopyCodedRow(const unsigned char *from, int fromLength, unsigned char *&row, int &length)
{
    row = fromLength > 0 ? new (std::nothrow) unsigned char[static_cast<size_t>(fromLength)] : nullptr;
    if (!row) return false;
    std::memcpy(row, from, static_cast<size_t>(fromLength));
    length = fromLength;
    return true;
}

// trunc(size * factor + 0.5) in single precision; 0 (a refused size) when
// the product is no int.
int FactorSize(int size, float factor)
{
    const float v = static_cast<float>(size) * factor + 0.5f;
    if (!(v > -2147483520.0f && v < 2147483520.0f)) return 0;
    return static_cast<int>(v);
}
} // namespace

// ---------------------------------------------------------------------------
// Dispatch.

ZYNPixelImage *ZYNPixelImage::CreateZoomedImage(float factor, int quality) const
{
    if (_format == BADFORMAT) return nullptr;
    if (ZYNIsS3TCFormat(_format)) {
        Access::SetError(ZYNErrorKey::Format);
        return nullptr;
    }
    return CreateZoomedImage(FactorSize(_width, factor), FactorSize(_height, factor), quality);
}

ZYNPixelImage *ZYNPixelImage::CreateZoomedImage(int width, int height, int quality) const
{
    if (_format == BADFORMAT || ZYNIsS3TCFormat(_format) || !ZYNGetPixelFormatInfo(_format)) {
        Access::SetError(ZYNErrorKey::Format);
        return nullptr;
    }
    ZYNPixelImage *zoomed = nullptr;
    if (_format == BILEVEL) {
        zoomed = ZoomBILEVEL(width, height, quality);
    } else if (ZYNCheckBufferSize(width, height, GetBytesPerPixel()) != 0) {
        if (quality == 2)
            zoomed = ZoomQuality2(width, height);
        else if (quality == 3)
            zoomed = ZoomQuality3(width, height);
        else
            zoomed = ZoomQuality1(width, height);
    }
    if (!zoomed) Access::SetError(ZYNErrorKey::Memory);
    return zoomed;
}

// ---------------------------------------------------------------------------
// Quality 1: point sampling, every byte and float layout.

ZYNPixelImage *ZYNPixelImage::ZoomQuality1(int width, int height) const
{
    const bool floats = UsingFloatFormat();
    if (floats ? !_floatPixels : (!_pixels || !UsingBaseFormat())) return nullptr;
    if (width < 1 || height < 1 || _width < 1 || _height < 1) return nullptr;
    // Elements per pixel: bytes, or floats for the float formats.
    const int N = floats ? ZYNGetPixelFormatInfo(_format)->channels : GetBytesPerPixel();

    // Every target element is written below.
    ZYNPixelImage *target = NewOverwrittenTarget(*this, width, height, _format);
    if (!target) return nullptr;

    if (width == _width && height == _height) {
        const size_t count = static_cast<size_t>(_width) * static_cast<size_t>(_height) * N;
        if (floats)
            std::memcpy(target->_floatPixels, _floatPixels, count * sizeof(float));
        else
            std::memcpy(target->_pixels, _pixels, count);
        return target;
    }

    std::unique_ptr<uint32_t[]> columns = NewArray<uint32_t>(static_cast<size_t>(width));
    if (!columns) return FailAllocation(target);
    const float sx = Scale(_width, width);
    const float sy = Scale(_height, height);
    for (int x = 0; x < width; ++x) columns[x] = static_cast<uint32_t>(PointIndex(x, sx, _width)) * N;

    const int W = _width, H = _height;
    const uint32_t *cols = columns.get();
    bool ok = false;
    if (floats) {
        auto rowOf = [target](int y) { return target->GetFloatingScanLineToModify(y); };
        const float *src = _floatPixels;
        switch (N) {
        case 1: ok = SampleRows<float, 1>(src, W, H, width, height, sy, cols, rowOf); break;
        case 3: ok = SampleRows<float, 3>(src, W, H, width, height, sy, cols, rowOf); break;
        case 4: ok = SampleRows<float, 4>(src, W, H, width, height, sy, cols, rowOf); break;
        }
    } else {
        unsigned char *pixels = target->_pixels;
        const size_t targetRow = static_cast<size_t>(width) * N;
        auto rowOf = [pixels, targetRow](int y) { return pixels + static_cast<size_t>(y) * targetRow; };
        const unsigned char *src = _pixels;
        switch (N) {
        case 1: ok = SampleRows<unsigned char, 1>(src, W, H, width, height, sy, cols, rowOf); break;
        case 2: ok = SampleRows<unsigned char, 2>(src, W, H, width, height, sy, cols, rowOf); break;
        case 3: ok = SampleRows<unsigned char, 3>(src, W, H, width, height, sy, cols, rowOf); break;
        case 4: ok = SampleRows<unsigned char, 4>(src, W, H, width, height, sy, cols, rowOf); break;
        }
    }
    if (!ok) {
        target->Release();
        return nullptr;
    }
    return target;
}

// ---------------------------------------------------------------------------
// Quality 2: box averaging for reductions.

ZYNPixelImage *ZYNPixelImage::ZoomQuality2(int width, int height) const
{
    if (!_pixels || !UsingBaseFormat()) return nullptr;
    if (width < 1 || height < 1 || _width < 1 || _height < 1) return nullptr;
    const float sx = Scale(_width, width);
    const float sy = Scale(_height, height);
    // An enlargement in either direction has no box to average over.
    if (std::min(sx, sy) < 1.0f) return ZoomQuality1(width, height);

    ZYNPixelImage *target = NewOverwrittenTarget(*this, width, height, _format);
    if (!target) return nullptr;
    std::unique_ptr<Band[]> columns = NewArray<Band>(static_cast<size_t>(width));
    std::unique_ptr<Band[]> rows = NewArray<Band>(static_cast<size_t>(height));
    if (!columns || !rows) return FailAllocation(target);
    const uint32_t columnsLargest = BoxBands(columns.get(), width, sx, _width);
    const uint32_t rowsLargest = BoxBands(rows.get(), height, sy, _height);

    bool ok = false;
    const unsigned char *s = _pixels;
    unsigned char *t = target->_pixels;
    const Band *r = rows.get(), *c = columns.get();
    switch (GetBytesPerPixel()) {
    case 1: ok = BoxReduceFor<1>(s, _width, t, width, height, r, rowsLargest, c, columnsLargest); break;
    case 2: ok = BoxReduceFor<2>(s, _width, t, width, height, r, rowsLargest, c, columnsLargest); break;
    case 3: ok = BoxReduceFor<3>(s, _width, t, width, height, r, rowsLargest, c, columnsLargest); break;
    case 4: ok = BoxReduceFor<4>(s, _width, t, width, height, r, rowsLargest, c, columnsLargest); break;
    }
    if (!ok) return FailAllocation(target);
    return target;
}

// ---------------------------------------------------------------------------
// Quality 3: bilinear interpolation for enlargements.

ZYNPixelImage *ZYNPixelImage::ZoomQuality3(int width, int height) const
{
    if (!_pixels || !UsingBaseFormat()) return nullptr;
    if (width < 1 || height < 1 || _width < 1 || _height < 1) return nullptr;
    const float sx = Scale(_width, width);
    const float sy = Scale(_height, height);
    // Nothing is enlarged: averaging suits better.
    if (std::min(sx, sy) >= 1.0f) return ZoomQuality2(width, height);

    const int B = GetBytesPerPixel();
    const int W = _width, H = _height;
    const size_t paddedCount = (static_cast<size_t>(W) + 2) * B;
    const size_t targetRow = static_cast<size_t>(width) * B;
    std::unique_ptr<float[]> weights = NewArray<float>(static_cast<size_t>(width));
    std::unique_ptr<uint32_t[]> offsets = NewArray<uint32_t>(static_cast<size_t>(width));
    // One spare float after the padded row and after the line, for the
    // three-channel step (see InterpolateColumns<3>).
    std::unique_ptr<float[]> padded = NewArray<float>(paddedCount + 1);
    std::unique_ptr<float[]> line = NewArray<float>(targetRow + 1);
    if (!weights || !offsets || !padded || !line) return FailAllocation(nullptr);
    padded[paddedCount] = 0.0f;

    ZYNPixelImage *target = NewOverwrittenTarget(*this, width, height, _format);
    if (!target) return nullptr;

    // Column x's centre p falls between source columns ix - 1 and ix, which
    // are pixels ix and ix + 1 of the padded row; the weight is p's distance
    // from the centre of column ix - 1.
    for (int x = 0; x < width; ++x) {
        const float p = static_cast<float>((static_cast<double>(x) + 0.5) * static_cast<double>(sx));
        const double boundary = static_cast<double>(p) + 0.5;
        // Only sizes beyond what single precision resolves can reach past W.
        const int ix = boundary < static_cast<double>(W) ? static_cast<int>(boundary) : W;
        offsets[x] = static_cast<uint32_t>(ix) * static_cast<uint32_t>(B);
        weights[x] = static_cast<float>(static_cast<double>(p) - (static_cast<double>(ix) - 0.5));
    }

    const size_t sourceRow = static_cast<size_t>(W) * B;
    float *inner = padded.get() + B;
    for (int y = 0; y < height; ++y) {
        const double rowBoundary = (static_cast<double>(y) + 0.5) * static_cast<double>(sy) + 0.5;
        const int64_t iy = rowBoundary < static_cast<double>(H) ? static_cast<int64_t>(rowBoundary) : H;
        const float fy = (static_cast<float>(y) + 0.5f) * sy - static_cast<float>(iy) + 0.5f;
        const int64_t r0 = std::min<int64_t>(iy <= 1 ? 0 : iy - 1, H - 1);
        const int64_t r1 = iy > H - 1 ? H - 1 : iy;

        InterpolateRows(_pixels + static_cast<size_t>(r0) * sourceRow, _pixels + static_cast<size_t>(r1) * sourceRow,
                        fy, inner, sourceRow);
        // Edge replication: the first and last source pixels once more
        // outside the row.
        std::memcpy(padded.get(), inner, static_cast<size_t>(B) * sizeof(float));
        std::memcpy(inner + sourceRow, inner + sourceRow - B, static_cast<size_t>(B) * sizeof(float));

        switch (B) {
        case 1: InterpolateColumns<1>(padded.get(), offsets.get(), weights.get(), line.get(), width); break;
        case 2: InterpolateColumns<2>(padded.get(), offsets.get(), weights.get(), line.get(), width); break;
        case 3: InterpolateColumns<3>(padded.get(), offsets.get(), weights.get(), line.get(), width); break;
        case 4: InterpolateColumns<4>(padded.get(), offsets.get(), weights.get(), line.get(), width); break;
        }
        unsigned char *out = target->_pixels + static_cast<size_t>(y) * targetRow;
        if (fy > kNearLow && fy < kNearHigh)
            RoundToBytes(line.get(), out, targetRow);
        else
            RoundAnyToBytes(line.get(), out, targetRow);
    }
    return target;
}

// ---------------------------------------------------------------------------
// Bilevel images.

ZYNPixelImage *ZYNPixelImage::ZoomBILEVEL(int width, int height, int quality) const
{
    if (quality != 1) {
        ZYNPixelImage *grey = Duplicate(L);
        if (!grey) return nullptr;
        ZYNPixelImage *zoomed = grey->CreateZoomedImage(width, height, quality);
        grey->Release();
        if (!zoomed) return nullptr;
        zoomed->ChangeFormat(BILEVEL);
        // A conversion that failed would hand a grey (or empty) image to a
        // caller who zoomed a bilevel one.
        if (zoomed->_format != BILEVEL || !zoomed->IsValid()) {
            zoomed->Release();
            return nullptr;
        }
        return zoomed;
    }

    if (!_runsLength || !_runs || _width < 1 || _height < 1) return nullptr;
    ZYNPixelImage *target = NewTarget(*this, width, height, BILEVEL);
    if (!target) return nullptr;

    if (width == _width && height == _height) {
        if (!target->CreateBiLevelBuffers(height, _runsLength, _runs)) {
            target->Release();
            return nullptr;
        }
        return target;
    }

    std::unique_ptr<uint32_t[]> columns = NewArray<uint32_t>(static_cast<size_t>(width));
    std::unique_ptr<unsigned char[]> targetGrey = NewArray<unsigned char>(static_cast<size_t>(width));
    std::unique_ptr<unsigned char[]> sourceGrey = NewArray<unsigned char>(static_cast<size_t>(_width));
    if (!columns || !targetGrey || !sourceGrey) return FailAllocation(target);
    const float sx = Scale(_width, width);
    const float sy = Scale(_height, height);
    for (int x = 0; x < width; ++x) columns[x] = static_cast<uint32_t>(PointIndex(x, sx, _width));

    const DecodingStates states;
    int previous = -1;
    for (int y = 0; y < height; ++y) {
        const int cy = PointIndex(y, sy, _height);
        unsigned char *&row = target->_runs[y];
        int &length = target->_runsLength[y];
        bool stored;
        if (y > 0 && cy == previous) {
            // The same grey row again codes to the same bytes.
            stored = CopyCodedRow(target->_runs[y - 1], target->_runsLength[y - 1], row, length);
        } else {
            std::memset(sourceGrey.get(), 255, static_cast<size_t>(_width));
            if (_runs[cy] && _runsLength[cy] > 0) DecodeToGrey(_runs[cy], _runsLength[cy], sourceGrey.get(), _width);
            for (int x = 0; x < width; ++x) targetGrey[x] = sourceGrey[columns[x]];
            stored = EncodeGreyRow(targetGrey.get(), width, row, length);
        }
        if (!stored) return FailAllocation(target);
        previous = cy;
    }
    return target;
}
