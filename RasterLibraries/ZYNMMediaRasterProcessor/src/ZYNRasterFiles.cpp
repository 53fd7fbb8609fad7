// File access of the raster processor: regular files only, read through a
// guarded view, written through an atomic file.
#include "ZYNRasterFiles.h"

#include "ZYNFileView.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace ZYNRasterFiles
{
namespace
{
constexpr size_t kBufferBytes = 1 << 16;
} // namespace

Status ReadWhole(const char *path, std::vector<uint8_t> &data)
{
    data.clear();
    if (!path || !*path) return Status::kBadPath;
    switch (ZYNFileView::ReadAll(path, data)) {
    case 0: return Status::kOK;
    // An empty file holds nothing to decode; it reads as no bytes.
    case ENODATA: return Status::kOK;
    case EINVAL: return Status::kRefused;
    case ENOMEM: return Status::kNoMemory;
    case ZYNFileView::kChangedWhileRead: return Status::kReadFailed;
    default: return Status::kNotOpened;
    }
}

Output::~Output() { _file.Abandon(); }

Status Output::Open(const char *path)
{
    if (!path || !*path) return Status::kBadPath;
    if (_file.IsOpen()) return Status::kNotOpened;
    try {
        _buffer.reserve(kBufferBytes);
    } catch (const std::bad_alloc &) {
        return Status::kNoMemory;
    }
    if (_file.Open(path) != 0) return _file.Failure().notRegularFile ? Status::kRefused : Status::kNotOpened;
    _failed = false;
    return Status::kOK;
}

bool Output::Flush()
{
    if (_buffer.empty()) return true;
    const bool ok = _file.Write(_buffer.data(), _buffer.size()) == 0;
    _buffer.clear();
    return ok;
}

bool Output::Write(const void *data, size_t size)
{
    if (!_file.IsOpen() || _failed) return false;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const size_t room = kBufferBytes - _buffer.size();
        const size_t take = size < room ? size : room;
        _buffer.insert(_buffer.end(), p, p + take);
        p += take;
        size -= take;
        if (_buffer.size() == kBufferBytes && !Flush()) {
            _failed = true;
            return false;
        }
    }
    return true;
}

bool Output::Write(const char *text) { return Write(text, std::strlen(text)); }

bool Output::Commit()
{
    if (!_file.IsOpen()) return false;
    if (_failed || !Flush()) {
        _file.Abandon();
        return false;
    }
    return _file.Commit() == 0;
}
} // namespace ZYNRasterFiles
