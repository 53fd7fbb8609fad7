// The huge-page advice behind every large buffer the library makes, and the
// few large byte buffers kept between one image and the next:
//   ZYNAdviseLargeBuffer, ZYNNewPixelBuffer, ZYNNewFloatBuffer,
//   ZYNNotePixelBuffer, ZYNTakeKeptPixelBuffer, ZYNGiveBackPixelBuffer,
//   ZYNReleaseKeptPixelBuffers
// Large blocks come from mmap, fresh and untouched; marking their aligned
// interior MADV_HUGEPAGE before the first write turns about 12,000 faults of a
// 48 MB image into a few dozen.  The head and tail outside whole huge pages
// keep small pages, so the allocator's own bookkeeping is never touched.
#include "ZYNPixelBufferAllocation.h"

#include "ZYNEnvironment.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace
{
// The kernel's huge page size (2 MiB on x86-64, other sizes elsewhere), read
// once; 0 where the kernel does not offer transparent huge pages.
size_t HugePageSize()
{
    static const size_t size = [] {
        size_t bytes = 0;
        if (FILE *f = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "re")) {
            unsigned long long value = 0;
            if (std::fscanf(f, "%llu", &value) == 1) bytes = static_cast<size_t>(value);
            std::fclose(f);
        }
        const long page = sysconf(_SC_PAGESIZE);
        // Only a power of two above the base page is usable as an alignment.
        if (bytes == 0 || page <= 0 || bytes <= static_cast<size_t>(page) || (bytes & (bytes - 1)) != 0) return size_t(0);
        return bytes;
    }();
    return size;
}
} // namespace

void ZYNAdviseLargeBuffer(void *buffer, size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    if (!buffer || bytes < ZYN_LARGE_PIXEL_BUFFER) return;
    const size_t huge = HugePageSize();
    if (huge == 0) return;
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
    if (bytes > UINTPTR_MAX - start) return;
    const uintptr_t first = (start + huge - 1) & ~static_cast<uintptr_t>(huge - 1);
    const uintptr_t last = (start + bytes) & ~static_cast<uintptr_t>(huge - 1);
    // Advice only: a kernel without huge pages for this mapping says EINVAL,
    // and the buffer works the same with small pages.
    if (last > first) (void)madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    (void)buffer;
    (void)bytes;
#endif
}

// ---------------------------------------------------------------------------
// Kept buffers.
//
// glibc maps every block above its mmap threshold (at most 32 MB) on its own
// and unmaps it on delete, so each new 48 MB image starts on fresh pages the
// kernel must fault in and zero: about 2 ms of a 4000 x 3000 Duplicate that
// otherwise takes 1.5 ms.  Allocators that keep freed memory for a while do
// not pay it; this does the same for the library's own large byte buffers.
//
// Only blocks this helper made are kept, and only for the size their image
// needed: the helper notes each large block it hands out (a small table,
// the oldest note forgotten first), an image that gives a noted block back
// says how many bytes its format and size needed, and the smaller of the two
// is what the block is kept as.  A block freed elsewhere leaves a note behind
// that can name a later, unrelated block at the same address; the image's
// own size then still bounds what is reused, since a valid image's buffer
// always holds it.

namespace
{
#if defined(__SANITIZE_ADDRESS__)
#define ZYN_POISON_KEPT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZYN_POISON_KEPT 1
#endif
#endif
#if defined(ZYN_POISON_KEPT)
extern "C" void __asan_poison_memory_region(void const volatile *addr, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile *addr, size_t size);
// Under ASan a kept block is poisoned, so that a use after its image gave it
// back is still reported.
void Poison(unsigned char *p, size_t n) { __asan_poison_memory_region(p, n); }
void Unpoison(unsigned char *p, size_t n) { __asan_unpoison_memory_region(p, n); }
#else
void Poison(unsigned char *, size_t) {}
void Unpoison(unsigned char *, size_t) {}
#endif

using Clock = std::chrono::steady_clock;

class KeptBuffers
{
public:
    unsigned char *Take(size_t bytes)
    {
        std::vector<unsigned char *> released;
        unsigned char *taken = nullptr;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ReleaseIdle(Clock::now(), released);
            size_t best = kMaxKept;
            for (size_t i = 0; i < _kept.size(); ++i) {
                const size_t capacity = _kept[i].bytes;
                // Not much more than asked: the rest would sit unused for
                // as long as the new image lives.
                if (capacity >= bytes && capacity - bytes <= bytes / 4 &&
                    (best == kMaxKept || capacity < _kept[best].bytes))
                    best = i;
            }
            if (best != kMaxKept) {
                taken = _kept[best].buffer;
                const size_t capacity = _kept[best].bytes;
                _total -= capacity;
                _kept.erase(_kept.begin() + static_cast<std::ptrdiff_t>(best));
                Unpoison(taken, capacity);
                NoteLocked(taken, capacity);
            }
        }
        for (unsigned char *p : released) delete[] p;
        return taken;
    }

    void Note(unsigned char *buffer, size_t bytes)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        NoteLocked(buffer, bytes);
    }

    void GiveBack(unsigned char *buffer, size_t bytes)
    {
        std::vector<unsigned char *> released;
        bool kept = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            size_t noted = 0;
            for (Noted &n : _noted) {
                if (n.buffer == buffer) {
                    noted = n.bytes;
                    n = Noted{};
                }
            }
            const size_t capacity = noted < bytes ? noted : bytes;
            const Clock::time_point now = Clock::now();
            ReleaseIdle(now, released);
            if (capacity >= ZYN_LARGE_PIXEL_BUFFER && capacity <= Limit()) {
                // Room by giving back the oldest first.
                while (!_kept.empty() && (_kept.size() == kMaxKept || _total + capacity > Limit()))
                    ReleaseOldest(released);
                Poison(buffer, capacity);
                _kept.push_back(Kept{buffer, capacity, now});
                _total += capacity;
                kept = true;
            }
        }
        if (!kept) delete[] buffer;
        for (unsigned char *p : released) delete[] p;
    }

    void ReleaseAll()
    {
        std::vector<unsigned char *> released;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            while (!_kept.empty()) ReleaseOldest(released);
        }
        for (unsigned char *p : released) delete[] p;
    }

private:
    static constexpr size_t kMaxKept = 4;
    static constexpr size_t kNotes = 64;
    // As long as common allocators keep freed pages before they return them.
    static constexpr auto kIdle = std::chrono::seconds(10);

    struct Kept
    {
        unsigned char *buffer;
        size_t bytes;
        Clock::time_point since;
    };
    struct Noted
    {
        unsigned char *buffer = nullptr;
        size_t bytes = 0;
    };

    // The byte limit of what may be kept, read once.
    static size_t Limit()
    {
        static const size_t limit = [] {
            const char *value = ZYNGetEnv("ZYN_PIXEL_BUFFER_CACHE_MB");
            if (!value || !*value) return size_t(256) << 20;
            char *end = nullptr;
            const unsigned long long mib = std::strtoull(value, &end, 10);
            if (end == value || *end != '\0' || mib > (SIZE_MAX >> 20)) return size_t(256) << 20;
            return static_cast<size_t>(mib) << 20;
        }();
        return limit;
    }

    void NoteLocked(unsigned char *buffer, size_t bytes)
    {
        if (!buffer || bytes < ZYN_LARGE_PIXEL_BUFFER) return;
        // A block at an address noted before replaces that note.
        for (Noted &n : _noted)
            if (n.buffer == buffer) n = Noted{};
        _noted[_nextNote] = Noted{buffer, bytes};
        _nextNote = (_nextNote + 1) % kNotes;
    }

    // Moves the oldest kept block to `released`, to be deleted once the
    // lock is given up.
    void ReleaseOldest(std::vector<unsigned char *> &released)
    {
        const Kept oldest = _kept.front();
        _kept.erase(_kept.begin());
        _total -= oldest.bytes;
        Unpoison(oldest.buffer, oldest.bytes);
        released.push_back(oldest.buffer);
    }

    void ReleaseIdle(Clock::time_point now, std::vector<unsigned char *> &released)
    {
        while (!_kept.empty() && now - _kept.front().since > kIdle) ReleaseOldest(released);
    }

    std::mutex _mutex;
    std::vector<Kept> _kept; // oldest first
    size_t _total = 0;
    Noted _noted[kNotes];
    size_t _nextNote = 0;
};

// Never destroyed: images that outlive static destruction still give their
// buffers back here, and the kept blocks stay reachable to leak checkers.
KeptBuffers &Kept()
{
    static KeptBuffers *kept = new KeptBuffers;
    return *kept;
}
} // namespace

void ZYNNotePixelBuffer(unsigned char *buffer, size_t bytes)
{
    if (buffer && bytes >= ZYN_LARGE_PIXEL_BUFFER) Kept().Note(buffer, bytes);
}

unsigned char *ZYNTakeKeptPixelBuffer(size_t bytes)
{
    if (bytes < ZYN_LARGE_PIXEL_BUFFER) return nullptr;
    return Kept().Take(bytes);
}

void ZYNGiveBackPixelBuffer(unsigned char *buffer, size_t bytes)
{
    if (!buffer) return;
    if (bytes < ZYN_LARGE_PIXEL_BUFFER) {
        delete[] buffer;
        return;
    }
    Kept().GiveBack(buffer, bytes);
}

void ZYNReleaseKeptPixelBuffers() { Kept().ReleaseAll(); }

unsigned char *ZYNNewPixelBuffer(size_t bytes, ZYNPixelBufferFill fill)
{
    return ZYNNewBuffer<unsigned char>(bytes, fill);
}

float *ZYNNewFloatBuffer(size_t count, ZYNPixelBufferFill fill) { return ZYNNewBuffer<float>(count, fill); }
