// New pixel, float and block buffers of the library and of the engines that
// fill images for it.  A buffer comes from array new and goes back with array
// delete, exactly as if it had been made with new T[count]; one of several
// MiB is first offered to the kernel for transparent huge pages, so that
// writing it for the first time costs a fault every 2 MiB instead of every
// 4 KiB.  Where the kernel has no huge pages the advice is ignored.
//
// Large byte buffers that images give back are kept for a short while and
// handed out again to the next request of about their size: a block of more
// than 32 MB otherwise goes back to the kernel on every delete, and the next
// image of that size pays for fresh, zeroed pages again.  Kept buffers are
// still array-new blocks; whoever receives one gives it back with delete[]
// as always.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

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

// Remembers that `buffer` is a new array-new block of `bytes` bytes, so that
// it may be kept when an image gives it back (large buffers only).
void ZYNNotePixelBuffer(unsigned char *buffer, size_t bytes);

// A kept byte buffer of at least `bytes` bytes (and not much more), or null
// when none is kept; the buffer is the caller's from then on.
unsigned char *ZYNTakeKeptPixelBuffer(size_t bytes);

// `count` elements of T from array new (give them back with delete[]), or
// null when count is 0, the byte size overflows or memory runs out.
template <typename T>
T *ZYNNewBuffer(size_t count, ZYNPixelBufferFill fill)
{
    if (count == 0 || count > static_cast<size_t>(-1) / sizeof(T)) return nullptr;
    if constexpr (std::is_same<T, unsigned char>::value) {
        if (unsigned char *kept = ZYNTakeKeptPixelBuffer(count)) {
            if (fill == PIXELS_ZEROED) std::memset(kept, 0, count);
            return kept;
        }
    }
    T *buffer = new (std::nothrow) T[count];
    if (!buffer) return nullptr;
    ZYNAdviseLargeBuffer(buffer, count * sizeof(T));
    if constexpr (std::is_same<T, unsigned char>::value) ZYNNotePixelBuffer(buffer, count);
    if (fill == PIXELS_ZEROED) std::memset(static_cast<void *>(buffer), 0, count * sizeof(T));
    return buffer;
}

// The two buffer kinds of images, for callers that prefer a plain function.
unsigned char *ZYNNewPixelBuffer(size_t bytes, ZYNPixelBufferFill fill);
float *ZYNNewFloatBuffer(size_t count, ZYNPixelBufferFill fill);

// Gives back an array-new byte buffer that held `bytes` bytes of an image (0
// when not known): a large one that this helper made may be kept for the
// next request, anything else goes back with delete[] at once.
void ZYNGiveBackPixelBuffer(unsigned char *buffer, size_t bytes);

// Gives every kept buffer back to the system now, for callers about to need
// the memory for something else.  The environment variable
// ZYN_PIXEL_BUFFER_CACHE_MB sets how many MiB may be kept (256 by default, 0
// keeps nothing); buffers not asked for again within ten seconds go back at
// the next allocation or give-back.
void ZYNReleaseKeptPixelBuffers();
