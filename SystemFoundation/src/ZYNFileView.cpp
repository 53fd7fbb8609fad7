// ZYNFileView: guarded read-only mappings of files, the SIGBUS handler that
// keeps a shrinking file from killing the process, and the read-into-memory
// fallback.
#include "ZYNFileView.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Views guarded at the same time; a view beyond them is read instead.
constexpr int kSlots = 256;
// Memory read into from a file this large is asked for in huge pages.
constexpr size_t kHugePageThreshold = size_t(2) << 20;

// One guarded view.  `claimed` reserves the slot for a thread; the handler
// only looks at `start`, which is set last and cleared first, so it never
// sees a half-made slot.
struct Slot
{
    std::atomic<bool> claimed{false};
    std::atomic<uintptr_t> start{0};
    std::atomic<size_t> length{0};
    std::atomic<bool> damaged{false};
};

Slot g_slots[kSlots];
struct sigaction g_previous;
size_t g_pageSize = 4096;
std::once_flag g_installOnce;
bool g_installed = false;

void PassOn(int signal, siginfo_t *info, void *context)
{
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) g_previous.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
        return;
    }
    // The default action: with the handler gone the faulting access runs
    // again and ends the process as it would have without us.
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
}

void OnBusError(int signal, siginfo_t *info, void *context)
{
    const int savedErrno = errno;
    const uintptr_t address = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
    for (Slot &slot : g_slots) {
        const uintptr_t start = slot.start.load(std::memory_order_acquire);
        if (start == 0 || address < start) continue;
        const size_t length = slot.length.load(std::memory_order_acquire);
        if (address - start >= length) continue;
        // Zeros from the faulting page to the end of the view: one fault
        // settles the whole vanished tail.
        const uintptr_t page = address & ~(uintptr_t(g_pageSize) - 1);
        void *zeros = mmap(reinterpret_cast<void *>(page), start + length - page, PROT_READ,
                           MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (zeros != MAP_FAILED) {
            slot.damaged.store(true, std::memory_order_release);
            errno = savedErrno;
            return;
        }
        break;
    }
    errno = savedErrno;
    PassOn(signal, info, context);
}

void Install()
{
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) g_pageSize = static_cast<size_t>(page);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    g_installed = sigaction(SIGBUS, &action, &g_previous) == 0;
}

// True while the foundation's handler is the one in place: an application
// that installed its own afterwards decides what a bus error does, and the
// views then read their files instead of mapping them.
bool Guarded()
{
    std::call_once(g_installOnce, &Install);
    if (!g_installed) return false;
    struct sigaction current;
    if (sigaction(SIGBUS, nullptr, &current) != 0) return false;
    return (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == &OnBusError;
}

int ClaimSlot()
{
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (g_slots[i].claimed.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return i;
    }
    return -1;
}

void ReleaseSlot(int i)
{
    g_slots[i].start.store(0, std::memory_order_release);
    g_slots[i].length.store(0, std::memory_order_relaxed);
    g_slots[i].damaged.store(false, std::memory_order_relaxed);
    g_slots[i].claimed.store(false, std::memory_order_release);
}

size_t RoundUp(size_t size, size_t page) { return (size + page - 1) & ~(page - 1); }
} // namespace

ZYNFileView::~ZYNFileView() { Close(); }

void ZYNFileView::Close()
{
    if (_data) {
        if (_slot >= 0) {
            // Unguarded before it is unmapped: the handler must never touch
            // a range someone else may map next.
            ReleaseSlot(_slot);
            _slot = -1;
        }
        munmap(const_cast<uint8_t *>(_data), _reserved);
    }
    _data = nullptr;
    _size = 0;
    _reserved = 0;
    _shortRead = false;
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
}

int ZYNFileView::Open(const char *path)
{
    Close();
    _error = 0;
    if (!path || !*path) {
        _error = EINVAL;
        return -1;
    }
    // Not blocking and not taking a terminal: a pipe or a device that took
    // the place of the file between a check and the open does no harm.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        _error = errno;
        return -1;
    }
    _fd = fd;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        _error = errno;
        Close();
        return -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) {
        _error = S_ISREG(st.st_mode) ? ENODATA : EINVAL;
        Close();
        return -1;
    }
    _openSize = st.st_size;
    _times = Times{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    _size = static_cast<size_t>(st.st_size);

    const int slot = Guarded() ? ClaimSlot() : -1;
    if (slot < 0) return ReadWhole();
    _reserved = RoundUp(_size, g_pageSize);
    void *p = mmap(nullptr, _size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
        ReleaseSlot(slot);
        return ReadWhole();
    }
    madvise(p, _size, MADV_SEQUENTIAL);
    _data = static_cast<const uint8_t *>(p);
    _slot = slot;
    g_slots[slot].length.store(_reserved, std::memory_order_relaxed);
    g_slots[slot].start.store(reinterpret_cast<uintptr_t>(p), std::memory_order_release);
    return 0;
}

int ZYNFileView::ReadWhole()
{
    _reserved = RoundUp(_size, g_pageSize);
    void *p = mmap(nullptr, _reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        _error = ENOMEM;
        _reserved = 0;
        Close();
        return -1;
    }
    // Faulting in a large buffer a page at a time costs more than the copy.
    if (_reserved >= kHugePageThreshold) madvise(p, _reserved, MADV_HUGEPAGE);
    uint8_t *bytes = static_cast<uint8_t *>(p);
    size_t done = 0;
    while (done < _size) {
        const ssize_t n = ::pread(_fd, bytes + done, _size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // A file that shrank while it was read: the tail stays zero and the
    // view says it is not the file.
    _shortRead = done < _size;
    mprotect(p, _reserved, PROT_READ);
    _data = bytes;
    return 0;
}

bool ZYNFileView::IsIntact() const
{
    if (!_data || _fd < 0 || _shortRead) return false;
    if (_slot >= 0 && g_slots[_slot].damaged.load(std::memory_order_acquire)) return false;
    struct stat st;
    if (fstat(_fd, &st) != 0) return false;
    // The size and the time of the last change of content; the inode's own
    // change time also moves when the file is merely renamed away or
    // unlinked, which leaves the bytes as they were.
    return st.st_size == _openSize && st.st_mtim.tv_sec == _times.modifiedSeconds &&
           st.st_mtim.tv_nsec == _times.modifiedNanoseconds;
}

int ZYNFileView::ReadAll(const char *path, std::vector<uint8_t> &bytes)
{
    bytes.clear();
    ZYNFileView view;
    if (view.Open(path) != 0) return view.Error();
    try {
        bytes.assign(view.Data(), view.Data() + view.Size());
    } catch (const std::bad_alloc &) {
        bytes.clear();
        return ENOMEM;
    }
    // Bytes of a file that changed while they were copied are not the file's.
    if (!view.IsIntact()) {
        bytes.clear();
        return kChangedWhileRead;
    }
    return 0;
}
