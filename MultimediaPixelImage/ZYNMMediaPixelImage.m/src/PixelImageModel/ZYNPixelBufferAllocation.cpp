// The huge-page advice behind every large buffer the library makes:
//   ZYNAdviseLargeBuffer, ZYNNewPixelBuffer, ZYNNewFloatBuffer
// Large blocks come from mmap, fresh and untouched; marking their aligned
// interior MADV_HUGEPAGE before the first write turns about 12,000 faults of a
// 48 MB image into a few dozen.  The head and tail outside whole huge pages
// keep small pages, so the allocator's own bookkeeping is never touched.
#include "ZYNPixelBufferAllocation.h"

#include <cstdint>
#include <cstdio>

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

unsigned char *ZYNNewPixelBuffer(size_t bytes, ZYNPixelBufferFill fill)
{
    return ZYNNewBuffer<unsigned char>(bytes, fill);
}

float *ZYNNewFloatBuffer(size_t count, ZYNPixelBufferFill fill) { return ZYNNewBuffer<float>(count, fill); }
