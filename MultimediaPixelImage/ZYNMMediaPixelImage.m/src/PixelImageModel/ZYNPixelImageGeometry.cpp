// Rotation, cut and paste of ZYNPixelImage:
//   CreateRotatedImage  quarter turns into a new image (byte layouts, bilevel run lists)
//   CreateSubImage      a rectangle cut out into a new image
//   InsertPixelImage    pastes in place: opaque, colour-keyed or alpha-blended,
//                       and the bit-exact paste of bilevel rows
#include "ZYNPixelImage.h"

#include "CCITT.h"
#include "PixelImageModel/ZYNErrorKeys.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNErrors.h"
#include "bilevel/ZYNBiLevelRowWork.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace
{
using RunList = std::vector<unsigned int>;

// Holds the CCITT decoding tables for the length of one operation.
struct DecodingTablesHold
{
    DecodingTablesHold() { CCITT::build_decoding_states(); }
    ~DecodingTablesHold() { CCITT::destroy_decoding_states(); }
    DecodingTablesHold(const DecodingTablesHold &) = delete;
    DecodingTablesHold &operator=(const DecodingTablesHold &) = delete;
};

// Releases an image reference at the end of a scope.
struct ImageHold
{
    explicit ImageHold(ZYNPixelImage *i = nullptr) : image(i) {}
    ~ImageHold()
    {
        if (image) image->Release();
    }
    ImageHold(const ImageHold &) = delete;
    ImageHold &operator=(const ImageHold &) = delete;
    ZYNPixelImage *image;
};

// A row "holds coded data" only with both a string and a length; anything
// else reads as a white row.
inline bool HasCodedRow(const int *lengths, const unsigned char *const *runs, int row)
{
    return runs[row] != nullptr && lengths[row] > 0;
}

// The run list of one stored row of `width` pixels; a row without coded
// data is one white run.  Malformed rows come back white from their faulty
// run on, as the decoder reports them.
RunList DecodeRow(const int *lengths, const unsigned char *const *runs, int row, int width)
{
    if (!HasCodedRow(lengths, runs, row)) return RunList(1, static_cast<unsigned int>(width));
    RunList list =
        CCITT::decode(runs[row], static_cast<unsigned int>(lengths[row]), static_cast<unsigned int>(width));
    if (list.empty()) list.push_back(static_cast<unsigned int>(width));
    return list;
}

// Codes `list` and stores it as row `row` of a BILEVEL image, replacing
// what the row held.  False (row unchanged) when it cannot be coded or
// stored.
bool StoreRunList(ZYNPixelImage &image, int row, const RunList &list)
{
    unsigned char *coded = nullptr;
    const unsigned int length = CCITT::encode(coded, list);
    if (length > static_cast<unsigned int>(INT_MAX)) {
        ::operator delete(coded);
        return false;
    }
    unsigned char *string = ZYNPixelImageAccess::AdoptCodedRow(coded, length);
    if (!string) return false;
    delete[] ZYNPixelImageAccess::Runs(image)[row];
    ZYNPixelImageAccess::Runs(image)[row] = string;
    ZYNPixelImageAccess::RunsLength(image)[row] = static_cast<int>(length);
    return true;
}

// ---------------------------------------------------------------------------
// Rotation of the byte layouts.

// Every target pixel is the B-byte source pixel at start + ty * rowStep +
// tx * colStep.  The target is walked in square tiles so that the source
// rows a quarter turn reads across stay in the cache; the bytes written do
// not depend on the walking order.
template <int B>
void RotateTiles(const unsigned char *source, unsigned char *target, int targetWidth, int targetHeight,
                 ptrdiff_t start, ptrdiff_t rowStep, ptrdiff_t colStep)
{
    constexpr int kTile = 32;
    for (int ty0 = 0; ty0 < targetHeight; ty0 += kTile) {
        const int ty1 = std::min(ty0 + kTile, targetHeight);
        for (int tx0 = 0; tx0 < targetWidth; tx0 += kTile) {
            const int tx1 = std::min(tx0 + kTile, targetWidth);
            for (int ty = ty0; ty < ty1; ++ty) {
                unsigned char *d = target + (static_cast<ptrdiff_t>(ty) * targetWidth + tx0) * B;
                const unsigned char *s = source + start + ty * rowStep + tx0 * colStep;
                for (int tx = tx0; tx < tx1; ++tx, d += B, s += colStep) std::memcpy(d, s, B);
            }
        }
    }
}

// A half turn reads each source row backwards: target row ty is source row
// H - 1 - ty with its pixels in reverse order.
template <int B>
void RotateHalf(const unsigned char *source, unsigned char *target, int width, int height)
{
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(width) * B;
    for (int ty = 0; ty < height; ++ty) {
        unsigned char *d = target + ty * rowBytes;
        const unsigned char *s = source + (height - ty) * rowBytes - B;
        for (int tx = 0; tx < width; ++tx, d += B, s -= B) std::memcpy(d, s, B);
    }
}

template <int B>
void RotateBytes(const unsigned char *source, unsigned char *target, int width, int height, int angle)
{
    const ptrdiff_t w = width, h = height;
    if (angle == 180)
        RotateHalf<B>(source, target, width, height);
    else if (angle == 90)
        RotateTiles<B>(source, target, height, width, (h - 1) * w * B, B, -w * B);
    else
        RotateTiles<B>(source, target, height, width, (w - 1) * B, -B, w * B);
}

void RotateBytes(int bytesPerPixel, const unsigned char *source, unsigned char *target, int width, int height,
                 int angle)
{
    switch (bytesPerPixel) {
    case 1: RotateBytes<1>(source, target, width, height, angle); break;
    case 2: RotateBytes<2>(source, target, width, height, angle); break;
    case 3: RotateBytes<3>(source, target, width, height, angle); break;
    case 4: RotateBytes<4>(source, target, width, height, angle); break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Rotation of BILEVEL images.  Each throws std::bad_alloc when working
// storage runs out and returns false when a target row cannot be stored.

// Half turn: each row's run list reversed.  A list ending black gets a
// white 0 so that the reversed list begins white; a leading white 0 would
// end the reversed list and is dropped.
bool RotateBiLevelHalf(const int *lengths, const unsigned char *const *runs, int width, int height,
                       ZYNPixelImage &target)
{
    for (int ty = 0; ty < height; ++ty) {
        RunList list = DecodeRow(lengths, runs, height - 1 - ty, width);
        if (list.size() % 2 == 0) list.push_back(0);
        if (list.front() == 0) list.erase(list.begin());
        std::reverse(list.begin(), list.end());
        if (!StoreRunList(target, ty, list)) return false;
    }
    return true;
}

// Quarter turns: every source column becomes a target row.  The source
// rows are visited in the order their pixels appear along the target rows,
// and each pixel lengthens or starts the last run of its column's list.
// The run in progress of each column is kept apart from its list of
// finished runs, so a pixel costs one compare and one add while the colour
// of its column does not change.
bool RotateBiLevelQuarter(const int *lengths, const unsigned char *const *runs, int width, int height, int angle,
                          ZYNPixelImage &target)
{
    const size_t columns = static_cast<size_t>(width);
    std::vector<RunList> finished(columns);
    for (RunList &list : finished) list.reserve(32);
    // Every list starts as the single white run 0.
    std::vector<unsigned int> current(columns, 0);
    std::vector<unsigned char> currentBlack(columns, 0);
    unsigned int *cur = current.data();
    unsigned char *black = currentBlack.data();

    for (int k = 0; k < height; ++k) {
        const int sy = angle == 90 ? height - 1 - k : k;
        const RunList list = DecodeRow(lengths, runs, sy, width);
        size_t pos = 0;
        for (size_t r = 0; r < list.size() && pos < columns; ++r) {
            const size_t end = std::min(columns, pos + list[r]);
            const unsigned char colour = static_cast<unsigned char>(r & 1);
            for (size_t c = pos; c < end; ++c) {
                if (black[c] == colour) {
                    ++cur[c];
                } else {
                    finished[c].push_back(cur[c]);
                    cur[c] = 1;
                    black[c] = colour;
                }
            }
            pos = end;
        }
    }

    for (int t = 0; t < width; ++t) {
        const size_t c = angle == 90 ? static_cast<size_t>(t) : columns - 1 - static_cast<size_t>(t);
        finished[c].push_back(cur[c]);
        if (!StoreRunList(target, t, finished[c])) return false;
        RunList().swap(finished[c]);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Cut of BILEVEL rows.

// The runs of `list` clipped to columns [x0, x1), as a run list of x1 - x0
// pixels beginning white.  Runs ending before x0 are skipped; the first run
// kept, if black, is preceded by a white run of 0.
void ClipRunList(const RunList &list, unsigned int x0, unsigned int x1, RunList &clipped)
{
    clipped.clear();
    unsigned int p = x0, e = 0;
    bool noWhiteYet = true;
    for (size_t r = 0; r < list.size(); ++r) {
        // e stays below x1 until the loop ends, so the run end is clipped
        // to x1 without overflow; x1 > x0, so clipping first changes nothing.
        e = list[r] >= x1 - e ? x1 : e + list[r];
        if (e < x0) continue;
        if (r % 2 == 0) {
            clipped.push_back(e - p);
            noWhiteYet = false;
        } else {
            if (noWhiteYet) {
                clipped.push_back(0);
                noWhiteYet = false;
            }
            clipped.push_back(e - p);
        }
        p = e;
        if (e == x1) break;
    }
    // A decoded list always covers its row; should one fall short, the
    // uncovered rest is white.
    if (p < x1) {
        if (clipped.size() % 2 == 1)
            clipped.back() += x1 - p;
        else
            clipped.push_back(x1 - p);
    }
}

// ---------------------------------------------------------------------------
// Paste kernels on byte layouts.  Rows are given as pointers to the first
// visible pixel; `count` pixels per row.

struct PasteRect
{
    int dx, dy;        // first target pixel
    int sx0, sy0;      // first source pixel
    int width, height; // visible size
};

// Where the source lands: false when nothing of it falls on the target.
bool ClipPaste(int x, int y, int sourceWidth, int sourceHeight, int width, int height, PasteRect &rect)
{
    const int64_t x64 = x, y64 = y;
    if (x64 >= width || x64 + sourceWidth < 1 || y64 >= height || y64 + sourceHeight < 1) return false;
    const int64_t dx = std::max<int64_t>(x64, 0), dy = std::max<int64_t>(y64, 0);
    const int64_t sx0 = dx - x64, sy0 = dy - y64;
    rect.dx = static_cast<int>(dx);
    rect.dy = static_cast<int>(dy);
    rect.sx0 = static_cast<int>(sx0);
    rect.sy0 = static_cast<int>(sy0);
    rect.width = static_cast<int>(std::min<int64_t>(sourceWidth - sx0, width - dx));
    rect.height = static_cast<int>(std::min<int64_t>(sourceHeight - sy0, height - dy));
    return rect.width >= 1 && rect.height >= 1;
}

// Walks the visible rows: `row(targetRow, sourceRow)` gets the first
// visible pixel of each.  The source advances `sourcePixelBytes` per pixel.
template <typename RowFunction>
void ForEachRow(unsigned char *target, int targetWidth, int targetPixelBytes, const unsigned char *source,
                int sourceWidth, int sourcePixelBytes, const PasteRect &rect, RowFunction row)
{
    const ptrdiff_t targetRow = static_cast<ptrdiff_t>(targetWidth) * targetPixelBytes;
    const ptrdiff_t sourceRow = static_cast<ptrdiff_t>(sourceWidth) * sourcePixelBytes;
    unsigned char *t = target + rect.dy * targetRow + static_cast<ptrdiff_t>(rect.dx) * targetPixelBytes;
    const unsigned char *s = source + rect.sy0 * sourceRow + static_cast<ptrdiff_t>(rect.sx0) * sourcePixelBytes;
    for (int i = 0; i < rect.height; ++i, t += targetRow, s += sourceRow) row(t, s);
}

// The colour key: a pixel whose first bytes match the key is skipped; the
// alpha byte of LA and RGBA targets is never written.
template <int B>
void KeyedRow(unsigned char *t, const unsigned char *s, int count, unsigned char k0, unsigned char k1,
              unsigned char k2)
{
    for (int i = 0; i < count; ++i, t += B, s += B) {
        if (B <= 2) {
            if (s[0] != k0) t[0] = s[0];
        } else if (s[0] != k0 || s[1] != k1 || s[2] != k2) {
            std::memcpy(t, s, 3);
        }
    }
}

// Mode 1: pixels equal to the key pixel in all B bytes are skipped, the
// others copied whole.
template <int B>
void KeyPixelRow(unsigned char *t, const unsigned char *s, int count, const unsigned char *key)
{
    for (int i = 0; i < count; ++i, t += B, s += B)
        if (std::memcmp(s, key, B) != 0) std::memcpy(t, s, B);
}

// Alpha blending in single precision: for alpha a and each target byte t
// with source byte s, v = (1 - a / 255) * t + (s * a) / 255, stored rounded
// up.  The factor 1 - a / 255 and the term (s * a) / 255 are looked up, each
// rounded to single precision as the formula computes it; the product and
// the sum are rounded one after the other.  The result never exceeds 255.
struct BlendTables
{
    BlendTables()
    {
        for (int a = 0; a < 256; ++a) {
            const float f = static_cast<float>(a) / 255.0f;
            keep[a] = 1.0f - f;
            for (int s = 0; s < 256; ++s) add[a][s] = static_cast<float>(s * a) / 255.0f;
        }
    }
    float keep[256];
    float add[256][256]; // [a][s]
};

const BlendTables &Blending()
{
    static const BlendTables tables;
    return tables;
}

// The product as a rounded float of its own.  Where the target has fused
// multiply-add, a compiler may turn w * t + q into one operation with a
// single rounding, which changes bytes that are rounded up; the empty
// statement makes the product a value the compiler cannot fuse.
inline float Rounded(float product)
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __asm__("" : "+x"(product));
#endif
    return product;
}

// ceil for the non-negative values of the blend, exact.
inline unsigned char RoundUp(float v)
{
    const int i = static_cast<int>(v);
    return static_cast<unsigned char>(i + (static_cast<float>(i) < v));
}

// B target bytes per pixel (3 or 4; the fourth, alpha, blends with s = a)
// from 4-byte RGBA source pixels.
template <int B>
void BlendRow(unsigned char *t, const unsigned char *s, int count, const BlendTables &tables)
{
    for (int i = 0; i < count; ++i, t += B, s += 4) {
        const unsigned int a = s[3];
        if (a == 0) continue; // v = t exactly
        if (a == 255) {       // v = s exactly, alpha included
            std::memcpy(t, s, B);
            continue;
        }
        const float keep = tables.keep[a];
        const float *add = tables.add[a];
        for (int c = 0; c < B; ++c) t[c] = RoundUp(Rounded(keep * static_cast<float>(t[c])) + add[s[c]]);
    }
}

// ---------------------------------------------------------------------------
// The bilevel paste: for each visible row the target and source rows are
// unpacked, the visible bits replaced, and the target row coded again.
// The new rows are all made before any is stored, so that running out of
// memory leaves the target as it was.
bool PasteBiLevel(ZYNPixelImage &target, const ZYNPixelImage &source, const PasteRect &rect)
{
    int targetWidth, targetHeight, sourceWidth, sourceHeight;
    target.GetSize(targetWidth, targetHeight);
    source.GetSize(sourceWidth, sourceHeight);
    int *targetLengths = ZYNPixelImageAccess::RunsLength(target);
    unsigned char **targetRuns = ZYNPixelImageAccess::Runs(target);
    const int *sourceLengths = ZYNPixelImageAccess::RunsLength(source);
    const unsigned char *const *sourceRuns = ZYNPixelImageAccess::Runs(source);

    BiLevelRowWork targetRow(targetWidth), sourceRow(sourceWidth);
    if (!targetRow.AllocatePacked() || !sourceRow.AllocatePacked()) return false;
    std::unique_ptr<unsigned char *[]> rows(new (std::nothrow) unsigned char *[rect.height]());
    std::unique_ptr<int[]> rowLengths(new (std::nothrow) int[rect.height]());
    if (!rows || !rowLengths) return false;

    DecodingTablesHold tables;
    bool ok = true;
    for (int i = 0; i < rect.height && ok; ++i) {
        const int ty = rect.dy + i, sy = rect.sy0 + i;
        targetRow.Borrow(targetRuns[ty], targetRuns[ty] ? targetLengths[ty] : 0);
        sourceRow.Borrow(sourceRuns[sy], sourceRuns[sy] ? sourceLengths[sy] : 0);
        targetRow.Unpack();
        sourceRow.Unpack();
        BiLevelRowWork::SpliceBits(targetRow, rect.dx, sourceRow, rect.sx0, rect.width);
        ok = targetRow.Pack();
        if (ok) rows[i] = targetRow.TakeEncoded(rowLengths[i]);
    }
    if (!ok) {
        for (int i = 0; i < rect.height; ++i) delete[] rows[i];
        return false;
    }
    for (int i = 0; i < rect.height; ++i) {
        const int ty = rect.dy + i;
        delete[] targetRuns[ty];
        targetRuns[ty] = rows[i];
        targetLengths[ty] = rowLengths[i];
    }
    return true;
}

constexpr const char *kWrongModeText = "Wrong transparency parameter  value given to ZYNPixelImage::InsertPixelImage.";
} // namespace

// ---------------------------------------------------------------------------

ZYNPixelImage *ZYNPixelImage::CreateRotatedImage(int angle) const
{
    if (!IsValid() || ZYNIsS3TCFormat(_format) || UsingFloatFormat()) return nullptr;
    if (angle != 90 && angle != 180 && angle != 270) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::BadRotated);
        return nullptr;
    }
    const bool quarter = angle != 180;
    // Every byte of a byte layout is written by the turn; bilevel rows start
    // white.
    ZYNPixelImage *target = ZYNPixelImageAccess::NewOverwrittenImage(quarter ? _height : _width,
                                                                     quarter ? _width : _height, _format);
    if (!DiscardInvalid(target)) return nullptr;

    if (_format != BILEVEL) {
        RotateBytes(GetBytesPerPixel(), _pixels, target->_pixels, _width, _height, angle);
        return target;
    }

    // A source without a single coded row is white: so is its turn, and the
    // new image's empty rows already say so.
    bool blank = true;
    for (int row = 0; row < _height && blank; ++row) blank = !HasCodedRow(_runsLength, _runs, row);
    if (blank) return target;

    bool ok;
    try {
        DecodingTablesHold tables;
        ok = angle == 180 ? RotateBiLevelHalf(_runsLength, _runs, _width, _height, *target)
                          : RotateBiLevelQuarter(_runsLength, _runs, _width, _height, angle, *target);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    if (!ok) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::MemoryAllocFail);
        target->Release();
        return nullptr;
    }
    return target;
}

ZYNPixelImage *ZYNPixelImage::CreateSubImage(int x0, int y0, int x1, int y1) const
{
    if (!IsValid() || ZYNIsS3TCFormat(_format) || UsingFloatFormat()) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::Format);
        return nullptr;
    }
    const int64_t w = static_cast<int64_t>(x1) - x0, h = static_cast<int64_t>(y1) - y0;
    if (x0 < 0 || x0 > _width || y0 < 0 || y0 > _height || x1 < 0 || x1 > _width || y1 < 0 || y1 > _height ||
        w < 1 || w > _width || h < 1 || h > _height) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::ImageSizeNull);
        return nullptr;
    }
    // The rectangle's rows fill a byte layout whole; bilevel rows start white.
    ZYNPixelImage *target = ZYNPixelImageAccess::NewOverwrittenImage(static_cast<int>(w), static_cast<int>(h), _format);
    if (!DiscardInvalid(target)) return nullptr;
    target->_xPixelSize = _xPixelSize;
    target->_yPixelSize = _yPixelSize;

    if (_format != BILEVEL) {
        const size_t pixelBytes = static_cast<size_t>(GetBytesPerPixel());
        const size_t sourceRow = static_cast<size_t>(_width) * pixelBytes, targetRow = static_cast<size_t>(w) * pixelBytes;
        const unsigned char *s = _pixels + static_cast<size_t>(y0) * sourceRow + static_cast<size_t>(x0) * pixelBytes;
        unsigned char *t = target->_pixels;
        for (int64_t row = 0; row < h; ++row, s += sourceRow, t += targetRow) std::memcpy(t, s, targetRow);
        return target;
    }

    bool ok = true;
    try {
        DecodingTablesHold tables;
        RunList clipped;
        clipped.reserve(256);
        for (int row = y0; row < y1 && ok; ++row) {
            if (!HasCodedRow(_runsLength, _runs, row)) continue;
            ClipRunList(DecodeRow(_runsLength, _runs, row, _width), static_cast<unsigned int>(x0),
                        static_cast<unsigned int>(x1), clipped);
            ok = StoreRunList(*target, row - y0, clipped);
        }
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    if (!ok) {
        // An image missing rows would pass for a faithful cut.
        ZYNPixelImageAccess::SetError(ZYNErrorKey::MemoryAllocFail);
        target->Release();
        return nullptr;
    }
    return target;
}

int ZYNPixelImage::InsertPixelImage(int x, int y, const ZYNPixelImage &source, unsigned char key0,
                                    unsigned char key1, unsigned char key2)
{
    if (_format == BILEVEL || ZYNIsS3TCFormat(_format) || UsingFloatFormat()) return 1;
    if (IsReadOnly()) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::ReadOnly);
        return 10;
    }
    if (&source == this) return 2;
    if (!IsValid() || !source.IsValid()) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::InternalErrorNULL);
        return 1;
    }
    PasteRect rect;
    if (!ClipPaste(x, y, source._width, source._height, _width, _height, rect)) return 0;

    ImageHold converted(source._format != _format ? source.Duplicate(_format) : nullptr);
    if (source._format != _format && !converted.image) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::InternalErrorNULL);
        return 1;
    }
    const ZYNPixelImage &from = converted.image ? *converted.image : source;

    const int pixelBytes = GetBytesPerPixel();
    const int count = rect.width;
    auto paste = [&](auto kernel) {
        ForEachRow(_pixels, _width, pixelBytes, from._pixels, from._width, pixelBytes, rect,
                   [&](unsigned char *t, const unsigned char *s) { kernel(t, s, count, key0, key1, key2); });
    };
    switch (pixelBytes) {
    case 1: paste(KeyedRow<1>); break;
    case 2: paste(KeyedRow<2>); break;
    case 3: paste(KeyedRow<3>); break;
    case 4: paste(KeyedRow<4>); break;
    default: break;
    }
    // A cached secondary layout shows the pixels from before the paste.
    SafeDoneSecondary();
    SetImagePixelsModification();
    return 0;
}

int ZYNPixelImage::InsertPixelImage(int x, int y, const ZYNPixelImage *source, int mode)
{
    if (IsReadOnly()) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::ReadOnly);
        return 10;
    }
    if (ZYNIsS3TCFormat(_format) || UsingFloatFormat()) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::Format);
        return 10;
    }
    if (source == this) return 2;
    if (!IsValid() || !source || !source->IsValid()) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::InternalErrorNULL);
        return 1;
    }
    PasteRect rect;
    if (!ClipPaste(x, y, source->_width, source->_height, _width, _height, rect)) return 0;

    const bool blend = mode == 2 && source->_format == RGBA && (_format == RGB || _format == RGBA);
    if (mode == 2 && !blend) mode = 1;
    ImageHold converted;
    if (source->_format != _format && !blend) {
        converted.image = source->Duplicate(_format);
        if (!converted.image) {
            ZYNPixelImageAccess::SetError(ZYNErrorKey::InternalErrorNULL);
            return 1;
        }
    }
    const ZYNPixelImage &from = converted.image ? *converted.image : *source;

    if (_format == BILEVEL) {
        // Always opaque, whatever the mode.
        if (!PasteBiLevel(*this, from, rect)) {
            ZYNPixelImageAccess::SetError(ZYNErrorKey::MemoryAllocFail);
            return 1;
        }
    } else {
        if (mode != 0 && mode != 1 && mode != 2) {
            ZYNSysLogAbend(kWrongModeText);
            mode = 1;
        }
        const int pixelBytes = GetBytesPerPixel();
        const int count = rect.width;
        if (mode == 0) {
            const size_t rowBytes = static_cast<size_t>(count) * static_cast<size_t>(pixelBytes);
            ForEachRow(_pixels, _width, pixelBytes, from._pixels, from._width, pixelBytes, rect,
                       [&](unsigned char *t, const unsigned char *s) { std::memcpy(t, s, rowBytes); });
        } else if (mode == 1) {
            const unsigned char *key = from._pixels + static_cast<size_t>(from._height - 1) *
                                                          static_cast<size_t>(from._width) *
                                                          static_cast<size_t>(pixelBytes);
            auto paste = [&](auto kernel) {
                ForEachRow(_pixels, _width, pixelBytes, from._pixels, from._width, pixelBytes, rect,
                           [&](unsigned char *t, const unsigned char *s) { kernel(t, s, count, key); });
            };
            switch (pixelBytes) {
            case 1: paste(KeyPixelRow<1>); break;
            case 2: paste(KeyPixelRow<2>); break;
            case 3: paste(KeyPixelRow<3>); break;
            case 4: paste(KeyPixelRow<4>); break;
            default: break;
            }
        } else {
            const BlendTables &tables = Blending();
            auto paste = [&](auto kernel) {
                ForEachRow(_pixels, _width, pixelBytes, from._pixels, from._width, 4, rect,
                           [&](unsigned char *t, const unsigned char *s) { kernel(t, s, count, tables); });
            };
            if (pixelBytes == 3)
                paste(BlendRow<3>);
            else
                paste(BlendRow<4>);
        }
    }
    SafeDoneSecondary();
    SetImagePixelsModification();
    return 0;
}
