// ZYNAtomicFile: whole-or-nothing file replacement through a temporary file
// beside the target, and the per-thread record of the latest write failure.
#include "ZYNAtomicFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
thread_local ZYNFileFailure t_lastFailure{0, ZYN_FILE_FAILURE_NONE, false};

// Temporary names are ".<name>.<12 letters>.tmp"; the name part is cut so
// that the whole stays within the longest name a folder takes.
constexpr size_t kNameMax = NAME_MAX;
constexpr size_t kDecoration = 1 + 1 + 12 + 4;
constexpr int kNameAttempts = 64;

bool WriteAll(int fd, const unsigned char *data, size_t size, int &error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            return false;
        }
        if (n == 0) {
            error = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The folder and the last name of a path; "." for a bare name.
void SplitTarget(const std::string &path, std::string &folder, std::string &name)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        folder = slash == 0 ? std::string("/") : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

// At most `limit` bytes of `name`, cut before a UTF-8 continuation byte.
std::string Shortened(const std::string &name, size_t limit)
{
    if (name.size() <= limit) return name;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// Twelve letters that differ between calls, threads and processes; the
// exclusive create settles any collision.
std::string UniqueLetters()
{
    static std::atomic<uint64_t> counter{0};
    uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    x ^= static_cast<uint64_t>(::getpid()) << 40;
    x ^= counter.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed);
    // One round of a 64-bit mixer spreads the bits over all letters.
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(12, 'a');
    for (char &c : out) {
        c = kLetters[x % 36];
        x /= 36;
        if (x == 0) x = counter.fetch_add(1, std::memory_order_relaxed) * 0x2545F4914F6CDD1Dull + 1;
    }
    return out;
}

// A finished rename is made durable by flushing its folder; a folder that
// cannot be flushed does not undo the replacement, so nothing is reported.
void FlushFolder(const std::string &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
} // namespace

ZYNAtomicFile::~ZYNAtomicFile() { Abandon(); }

int ZYNAtomicFile::Fail(int error, ZYNFileFailureStage stage, bool notRegularFile)
{
    Abandon();
    _failure = ZYNFileFailure{error != 0 ? error : EIO, stage, notRegularFile};
    t_lastFailure = _failure;
    return -1;
}

int ZYNAtomicFile::CheckTarget(const char *path)
{
    _target = path;
    struct stat st;
    if (::lstat(path, &st) != 0) {
        // A missing target is created; any other answer (a missing or
        // unreadable folder on the way) is the reason the write fails.
        return errno == ENOENT ? 0 : Fail(errno, ZYN_FILE_FAILURE_CREATE);
    }
    if (S_ISLNK(st.st_mode)) {
        // Written through to the file the link names.  A link that names
        // nothing is refused rather than followed to create a file
        // wherever it happens to point.
        char *resolved = ::realpath(path, nullptr);
        if (!resolved) return Fail(errno, ZYN_FILE_FAILURE_CREATE);
        _target = resolved;
        std::free(resolved);
        if (::stat(_target.c_str(), &st) != 0) return Fail(errno, ZYN_FILE_FAILURE_CREATE);
    }
    if (!S_ISREG(st.st_mode)) return Fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, ZYN_FILE_FAILURE_CREATE, true);
    // A file we may not write is not replaced behind its back, although the
    // folder would let us rename over it.
    if (::faccessat(AT_FDCWD, _target.c_str(), W_OK, AT_EACCESS) != 0) return Fail(errno, ZYN_FILE_FAILURE_CREATE);
    _replaces = true;
    _mode = st.st_mode & 07777;
    _owner = st.st_uid;
    _group = st.st_gid;
    return 0;
}

int ZYNAtomicFile::CreateTemporary()
{
    std::string folder, name;
    SplitTarget(_target, folder, name);
    if (name.empty()) return Fail(EISDIR, ZYN_FILE_FAILURE_CREATE, true);
    const std::string stem = folder + "/." + Shortened(name, kNameMax - kDecoration) + ".";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string candidate = stem + UniqueLetters() + ".tmp";
        // The mode lets the umask and a default ACL of the folder decide
        // for a new file, as a plain create would.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
        if (fd >= 0) {
            _fd = fd;
            _temporary = std::move(candidate);
            return 0;
        }
        if (errno != EEXIST) return Fail(errno, ZYN_FILE_FAILURE_CREATE);
    }
    return Fail(EEXIST, ZYN_FILE_FAILURE_CREATE);
}

int ZYNAtomicFile::Open(const char *path)
{
    Abandon();
    _failure = ZYNFileFailure{0, ZYN_FILE_FAILURE_NONE, false};
    _replaces = false;
    _target.clear();
    if (!path || !*path) return Fail(EINVAL, ZYN_FILE_FAILURE_CREATE);
    if (CheckTarget(path) != 0) return -1;
    return CreateTemporary();
}

int ZYNAtomicFile::Write(const void *data, size_t size)
{
    if (_fd < 0) return -1;
    if (size == 0) return 0;
    if (!data) return Fail(EINVAL, ZYN_FILE_FAILURE_WRITE);
    int error = 0;
    if (!WriteAll(_fd, static_cast<const unsigned char *>(data), size, error))
        return Fail(error, ZYN_FILE_FAILURE_WRITE);
    return 0;
}

void ZYNAtomicFile::KeepOwnerAndMode()
{
    struct stat own;
    if (::fstat(_fd, &own) == 0 && (own.st_uid != _owner || own.st_gid != _group)) {
        // Only a privileged process may give a file away; anyone else's
        // replacement is theirs, as with any editor that saves this way.
        if (::fchown(_fd, _owner, _group) != 0) (void)::fchown(_fd, static_cast<uid_t>(-1), _group);
    }
}

int ZYNAtomicFile::Commit()
{
    if (_fd < 0) return -1;
    if (_replaces) {
        KeepOwnerAndMode();
        // After the owner: changing the owner clears the set-id bits.
        if (::fchmod(_fd, _mode) != 0) return Fail(errno, ZYN_FILE_FAILURE_WRITE);
    }
    // The data reaches the disk before the name does: after a crash the
    // target is the old file or the whole new one, never an empty one.
    if (::fsync(_fd) != 0) return Fail(errno, ZYN_FILE_FAILURE_WRITE);
    const int fd = _fd;
    _fd = -1;
    if (::close(fd) != 0) return Fail(errno, ZYN_FILE_FAILURE_WRITE);
    if (::rename(_temporary.c_str(), _target.c_str()) != 0) return Fail(errno, ZYN_FILE_FAILURE_WRITE);
    _temporary.clear();
    std::string folder, name;
    SplitTarget(_target, folder, name);
    FlushFolder(folder);
    return 0;
}

void ZYNAtomicFile::Abandon()
{
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
    if (!_temporary.empty()) {
        ::unlink(_temporary.c_str());
        _temporary.clear();
    }
}

int ZYNWriteWholeFile(const char *path, const void *data, size_t size)
{
    ZYNAtomicFile file;
    if (file.Open(path) != 0 || file.Write(data, size) != 0) return -1;
    return file.Commit();
}

int ZYNReplaceFileWithCopy(const char *target, const char *source)
{
    if (!source || !*source) {
        t_lastFailure = ZYNFileFailure{EINVAL, ZYN_FILE_FAILURE_WRITE, false};
        return -1;
    }
    const int in = ::open(source, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0) {
        t_lastFailure = ZYNFileFailure{errno, ZYN_FILE_FAILURE_WRITE, false};
        return -1;
    }
    ZYNAtomicFile file;
    int result = file.Open(target);
    unsigned char buffer[1 << 16];
    while (result == 0) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            t_lastFailure = ZYNFileFailure{errno, ZYN_FILE_FAILURE_WRITE, false};
            file.Abandon();
            result = -1;
            break;
        }
        if (n == 0) {
            result = file.Commit();
            break;
        }
        result = file.Write(buffer, static_cast<size_t>(n));
    }
    ::close(in);
    return result;
}

ZYNFileFailure ZYNGetFileFailure() { return t_lastFailure; }

void ZYNClearFileFailure() { t_lastFailure = ZYNFileFailure{0, ZYN_FILE_FAILURE_NONE, false}; }

const char *ZYNFileFailureReason(const ZYNFileFailure &failure)
{
    if (failure.stage == ZYN_FILE_FAILURE_NONE && failure.error == 0) return "";
    if (failure.notRegularFile) return "not a regular file";
    // The untranslated description, a constant text (strerror may use a
    // shared buffer).
    const char *text = ::strerrordesc_np(failure.error);
    return text ? text : "unknown error";
}
