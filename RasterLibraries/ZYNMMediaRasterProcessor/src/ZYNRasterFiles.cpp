// File access of the raster processor: regular files only.
#include "ZYNRasterFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace ZYNRasterFiles
{
namespace
{
constexpr size_t kBufferBytes = 1 << 16;

// O_NONBLOCK keeps a pipe that appears between the check and the open from
// blocking us; the descriptor is checked again before it is used.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

bool NamesSomethingElse(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

bool IsRegular(int fd, struct stat &st) { return fstat(fd, &st) == 0 && S_ISREG(st.st_mode); }

bool ClearNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}
} // namespace

Status ReadWhole(const char *path, std::vector<uint8_t> &data)
{
    if (!path || !*path) return Status::kBadPath;
    if (NamesSomethingElse(path)) return Status::kRefused;
    const int fd = open(path, O_RDONLY | kOpenFlags);
    if (fd < 0) return Status::kNotOpened;
    struct stat st;
    Status status = Status::kOK;
    if (!IsRegular(fd, st)) {
        status = Status::kRefused;
    } else if (!ClearNonBlocking(fd)) {
        status = Status::kReadFailed;
    } else {
        try {
            data.assign(static_cast<size_t>(st.st_size), 0);
            size_t done = 0;
            while (done < data.size()) {
                const ssize_t n = read(fd, data.data() + done, data.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            // A file that shrank while it was read is taken as it now is.
            data.resize(done);
        } catch (const std::bad_alloc &) {
            data.clear();
            status = Status::kNoMemory;
        }
    }
    close(fd);
    return status;
}

Output::~Output() { Abandon(); }

Status Output::Open(const char *path)
{
    if (!path || !*path) return Status::kBadPath;
    if (_fd >= 0) return Status::kNotOpened;
    if (NamesSomethingElse(path)) return Status::kRefused;
    // Not truncated on open: only once the descriptor proves to be a regular file.
    const int fd = open(path, O_WRONLY | O_CREAT | kOpenFlags, 0666);
    if (fd < 0) return Status::kNotOpened;
    struct stat st;
    if (!IsRegular(fd, st)) {
        close(fd);
        return Status::kRefused;
    }
    if (!ClearNonBlocking(fd) || ftruncate(fd, 0) != 0) {
        close(fd);
        return Status::kNotOpened;
    }
    try {
        _path.assign(path, path + std::strlen(path) + 1);
        _buffer.reserve(kBufferBytes);
    } catch (const std::bad_alloc &) {
        close(fd);
        unlink(path);
        return Status::kNoMemory;
    }
    _fd = fd;
    _failed = false;
    return Status::kOK;
}

bool Output::Flush()
{
    size_t done = 0;
    while (done < _buffer.size()) {
        const ssize_t n = write(_fd, _buffer.data() + done, _buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    _buffer.clear();
    return true;
}

bool Output::Write(const void *data, size_t size)
{
    if (_fd < 0 || _failed) return false;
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
    if (_fd < 0) return false;
    bool ok = !_failed && Flush();
    if (close(_fd) != 0) ok = false;
    _fd = -1;
    if (!ok) {
        unlink(_path.data());
        return false;
    }
    _path.clear();
    return true;
}

void Output::Abandon()
{
    if (_fd < 0) return;
    close(_fd);
    _fd = -1;
    unlink(_path.data());
}
} // namespace ZYNRasterFiles
