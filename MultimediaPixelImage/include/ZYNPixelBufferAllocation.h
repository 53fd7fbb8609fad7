// New pixel, float and block buffers of the library and of the engines that
// fill images for it.  A buffer comes from array new and goes back with array
// delete, exactly as if it had been made with new T[count]; one of several
// MiB is first offered to the kernel for transparent huge pages, so that
// writing it for the first time costs a fault every 2 MiB instead of every
// 4 KiB.  Where the kernel has no huge pages the advice is ignored.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>

// Whether a new buffer is cleared or left as the allocator gives it.  Leave
// it unfilled only when every byte is written before anything reads it.
enum ZYNPixelBufferFill : int
{
    PIXELS_UNFILLED = 0,
    PIXELS_ZEROED = 1,
};

// Buffers of at least this many bytes get the huge-page advice.
constexpr size_t ZYN_LARGE_PIXEL_BUFFER = size_t(4) << 20;

// Offers the whole huge pages inside [buffer, buffer + bytes) to the kernel
// for transparent huge pages when bytes reaches ZYN_LARGE_PIXEL_BUFFER.
// Call it before the first write; pages already written keep their size.
void ZYNAdviseLargeBuffer(void *buffer, size_t bytes);

// `count` elements of T from array new (give them back with delete[]), or
// null when count is 0, the byte size overflows or memory runs out.
template <typename T>
T *ZYNNewBuffer(size_t count, ZYNPixelBufferFill fill)
{
    if (count == 0 || count > static_cast<size_t>(-1) / sizeof(T)) return nullptr;
    T *buffer = new (std::nothrow) T[count];
    if (!buffer) return nullptr;
    ZYNAdviseLargeBuffer(buffer, count * sizeof(T));
    if (fill == PIXELS_ZEROED) std::memset(static_cast<void *>(buffer), 0, count * sizeof(T));
    return buffer;
}

// The two buffer kinds of images, for callers that prefer a plain function.
unsigned char *ZYNNewPixelBuffer(size_t bytes, ZYNPixelBufferFill fill);
float *ZYNNewFloatBuffer(size_t count, ZYNPixelBufferFill fill);
