// What the TIFF reader and writer share: libtiff opened on memory (a
// borrowed span for reading, a growable buffer for writing) with error and
// warning handlers that only count, so that libtiff never prints, and a cap
// on its single allocations.
#pragma once

#include "ZYNCodecInternal.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace zyncodec
{
namespace tiffio
{

// Messages libtiff reports for one TIFF handle; the last error text is kept
// for debugging only.
struct Diagnostics
{
    int errors = 0;
    int warnings = 0;
    char lastError[160] = {};
};

inline int CountError(TIFF *, void *user, const char *, const char *fmt, va_list ap)
{
    auto *d = static_cast<Diagnostics *>(user);
    ++d->errors;
    std::vsnprintf(d->lastError, sizeof d->lastError, fmt, ap);
    return 1; // handled: the process-wide handlers are not called
}

inline int CountWarning(TIFF *, void *user, const char *, const char *, va_list)
{
    ++static_cast<Diagnostics *>(user)->warnings;
    return 1;
}

// The source a reading handle works on; the map proc hands libtiff the span itself.
struct ReadSource
{
    const uint8_t *data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
};

inline tmsize_t SourceRead(thandle_t h, void *buf, tmsize_t n)
{
    auto *s = static_cast<ReadSource *>(h);
    if (n <= 0 || s->pos >= s->size)
        return 0;
    uint64_t count = std::min<uint64_t>(uint64_t(n), s->size - s->pos);
    std::memcpy(buf, s->data + s->pos, size_t(count));
    s->pos += count;
    return tmsize_t(count);
}

inline tmsize_t SourceWrite(thandle_t, void *, tmsize_t) { return 0; }

inline toff_t SourceSeek(thandle_t h, toff_t off, int whence)
{
    auto *s = static_cast<ReadSource *>(h);
    uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->size : 0;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
        return toff_t(-1);
    // Offsets are unsigned; a "negative" relative seek arrives wrapped around.
    const uint64_t target = base + uint64_t(off);
    if (target > (uint64_t(1) << 62))
        return toff_t(-1);
    s->pos = target;
    return s->pos;
}

inline int SourceClose(thandle_t) { return 0; }
inline toff_t SourceSize(thandle_t h) { return static_cast<ReadSource *>(h)->size; }

inline int SourceMap(thandle_t h, void **base, toff_t *size)
{
    auto *s = static_cast<ReadSource *>(h);
    // libtiff only reads through the mapping of a handle opened for reading.
    *base = const_cast<uint8_t *>(s->data);
    *size = s->size;
    return 1;
}

inline void SourceUnmap(thandle_t, void *, toff_t) {}

// A growable output buffer for a writing handle.
struct Sink
{
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
    bool failed = false;
};

inline tmsize_t SinkWrite(thandle_t h, void *buf, tmsize_t n)
{
    auto *s = static_cast<Sink *>(h);
    if (n < 0)
        return -1;
    const uint64_t end = s->pos + uint64_t(n);
    if (end < s->pos || end > (uint64_t(1) << 40))
    {
        s->failed = true;
        return -1;
    }
    try
    {
        if (end > s->bytes.size())
        {
            if (end > s->bytes.capacity())
                s->bytes.reserve(std::max<size_t>(size_t(end), s->bytes.capacity() * 2));
            s->bytes.resize(size_t(end));
        }
    }
    catch (const std::bad_alloc &)
    {
        s->failed = true;
        return -1;
    }
    std::memcpy(s->bytes.data() + s->pos, buf, size_t(n));
    s->pos = end;
    return n;
}

inline tmsize_t SinkRead(thandle_t h, void *buf, tmsize_t n)
{
    auto *s = static_cast<Sink *>(h);
    if (n <= 0 || s->pos >= s->bytes.size())
        return 0;
    uint64_t count = std::min<uint64_t>(uint64_t(n), s->bytes.size() - s->pos);
    std::memcpy(buf, s->bytes.data() + s->pos, size_t(count));
    s->pos += count;
    return tmsize_t(count);
}

inline toff_t SinkSeek(thandle_t h, toff_t off, int whence)
{
    auto *s = static_cast<Sink *>(h);
    uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->bytes.size() : 0;
    const uint64_t target = base + uint64_t(off);
    if (target > (uint64_t(1) << 40))
        return toff_t(-1);
    s->pos = target;
    return s->pos;
}

inline toff_t SinkSize(thandle_t h) { return static_cast<Sink *>(h)->bytes.size(); }
inline int NoMap(thandle_t, void **, toff_t *) { return 0; }

// Open options with the counting handlers and an allocation cap.
class Options
{
public:
    Options(Diagnostics *diagnostics, uint64_t maxSingleAlloc) : _opts(TIFFOpenOptionsAlloc())
    {
        if (!_opts)
            return;
        TIFFOpenOptionsSetErrorHandlerExtR(_opts, CountError, diagnostics);
        TIFFOpenOptionsSetWarningHandlerExtR(_opts, CountWarning, diagnostics);
        if (maxSingleAlloc > uint64_t(std::numeric_limits<tmsize_t>::max()))
            maxSingleAlloc = uint64_t(std::numeric_limits<tmsize_t>::max());
        TIFFOpenOptionsSetMaxSingleMemAlloc(_opts, tmsize_t(maxSingleAlloc));
    }
    ~Options()
    {
        if (_opts)
            TIFFOpenOptionsFree(_opts);
    }
    Options(const Options &) = delete;
    Options &operator=(const Options &) = delete;
    TIFFOpenOptions *Get() const { return _opts; }

private:
    TIFFOpenOptions *_opts;
};

// Closes a handle when it goes out of scope.
struct TiffCloser
{
    void operator()(TIFF *t) const
    {
        if (t)
            TIFFClose(t);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

} // namespace tiffio
} // namespace zyncodec
