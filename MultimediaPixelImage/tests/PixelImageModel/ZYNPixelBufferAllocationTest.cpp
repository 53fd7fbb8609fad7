// The buffer helper: array-new buffers, zeroed or left unfilled, with the
// huge-page advice on large ones; the buffers the library makes through it
// go back with array delete whatever the deallocation mode of the image they
// came from (ASan and LSan report any mismatch or leak); new images that
// must start zeroed still do at sizes where the helper advises huge pages;
// images whose buffers are overwritten whole get the same pixels as before;
// and large buffers that images give back serve the next image of their size.
#include "PixelImageModel/ZYNPixelImageAccess.h"

#include "ZYNPixelBufferAllocation.h"
#include "ZYNPixelImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Access = ZYNPixelImageAccess;

bool AllZero(const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

struct Released
{
    void operator()(ZYNPixelImage *image) const
    {
        if (image) image->Release();
    }
};
using ImagePtr = std::unique_ptr<ZYNPixelImage, Released>;

// Above the advice threshold and not a multiple of a huge page, so that the
// buffer has a head, whole huge pages and a tail.
constexpr size_t kLarge = ZYN_LARGE_PIXEL_BUFFER + (3u << 20) + 4093;

TEST(PixelBufferAllocationTest, BuffersAreArrayNewZeroedOrUnfilledAndRefuseBadCounts)
{
    for (size_t bytes : {size_t(1), size_t(4096), ZYN_LARGE_PIXEL_BUFFER - 1, kLarge}) {
        unsigned char *zeroed = ZYNNewPixelBuffer(bytes, PIXELS_ZEROED);
        ASSERT_NE(zeroed, nullptr) << bytes;
        EXPECT_TRUE(AllZero(zeroed, bytes)) << bytes;
        unsigned char *unfilled = ZYNNewPixelBuffer(bytes, PIXELS_UNFILLED);
        ASSERT_NE(unfilled, nullptr) << bytes;
        // Every byte belongs to the buffer.
        std::memset(unfilled, 0xA5, bytes);
        EXPECT_EQ(unfilled[bytes - 1], 0xA5);
        delete[] zeroed;
        delete[] unfilled;
    }
    float *floats = ZYNNewFloatBuffer(kLarge / sizeof(float), PIXELS_ZEROED);
    ASSERT_NE(floats, nullptr);
    for (size_t i = 0; i < kLarge / sizeof(float); i += 997) ASSERT_EQ(floats[i], 0.0f) << i;
    delete[] floats;

    EXPECT_EQ(ZYNNewPixelBuffer(0, PIXELS_ZEROED), nullptr);
    EXPECT_EQ(ZYNNewFloatBuffer(0, PIXELS_UNFILLED), nullptr);
    // A count whose byte size does not fit in size_t.
    EXPECT_EQ(ZYNNewFloatBuffer(SIZE_MAX / 2, PIXELS_UNFILLED), nullptr);
    EXPECT_EQ(ZYNNewBuffer<uint32_t>(SIZE_MAX / 3, PIXELS_ZEROED), nullptr);
    // Advice on nothing, or on a small block, is harmless.
    ZYNAdviseLargeBuffer(nullptr, kLarge);
    unsigned char small[64] = {};
    ZYNAdviseLargeBuffer(small, sizeof small);
}

// Where the kernel offers transparent huge pages, the whole huge pages inside
// a large buffer are marked for them ("hg" in the mapping's flags).
TEST(PixelBufferAllocationTest, LargeBuffersAreMarkedForHugePages)
{
    FILE *size = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "re");
    if (!size) GTEST_SKIP() << "no transparent huge pages here";
    unsigned long long huge = 0;
    const bool read = std::fscanf(size, "%llu", &huge) == 1;
    std::fclose(size);
    if (!read || huge == 0 || huge > (2u << 20)) GTEST_SKIP() << "huge pages of another size";

    std::unique_ptr<unsigned char[]> buffer(ZYNNewPixelBuffer(kLarge, PIXELS_UNFILLED));
    ASSERT_TRUE(buffer);
    const uintptr_t inside = (reinterpret_cast<uintptr_t>(buffer.get()) + 2 * huge) & ~uintptr_t(huge - 1);
    FILE *maps = std::fopen("/proc/self/smaps", "re");
    ASSERT_NE(maps, nullptr);
    char line[512];
    bool within = false, found = false, marked = false;
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long long start = 0, end = 0;
        if (std::sscanf(line, "%llx-%llx ", &start, &end) == 2 && std::strchr(line, '-') < std::strchr(line, ' ')) {
            within = inside >= start && inside < end;
            found = found || within;
        } else if (within && std::strncmp(line, "VmFlags:", 8) == 0) {
            marked = std::strstr(line, " hg") != nullptr;
        }
    }
    std::fclose(maps);
    ASSERT_TRUE(found);
    EXPECT_TRUE(marked);
}

// The ways an image's byte buffer is given back, each with a buffer of the
// kind it expects; the buffers made from the image (a bitmap handed out, a
// converted copy, the image's own new buffer after ChangeFormat) come from
// the helper and go back with array delete.
TEST(PixelBufferAllocationTest, HelperBuffersGoBackWithArrayDeleteInEveryMode)
{
    // 4.3 MB of RGB: large enough for the advice.
    const int w = 1200, h = 1200;
    const size_t bytes = size_t(w) * h * 3;
    for (ZYNDeallocatePixels mode : {DEALLOCATE_WITH_DELETE, DEALLOCATE_WITH_FREE, DO_NOT_DEALLOCATE}) {
        unsigned char *pixels = mode == DEALLOCATE_WITH_FREE ? static_cast<unsigned char *>(std::malloc(bytes))
                                                             : ZYNNewPixelBuffer(bytes, PIXELS_UNFILLED);
        ASSERT_NE(pixels, nullptr);
        for (size_t i = 0; i < bytes; ++i) pixels[i] = static_cast<unsigned char>(i * 7);
        {
            ImagePtr image(new ZYNPixelImage(w, h, RGB, pixels, mode));
            ASSERT_EQ(image->GetPixelsToRead(), pixels) << mode;

            std::unique_ptr<unsigned char[]> bitmap(Access::CreateBitmap(*image, RGBA));
            ASSERT_TRUE(bitmap) << mode;
            EXPECT_EQ(bitmap[4 * 5 + 1], static_cast<unsigned char>(16 * 7)) << mode;
            EXPECT_EQ(bitmap[4 * 5 + 3], 255) << mode;

            ImagePtr copy(image->Duplicate(RGBA));
            ASSERT_TRUE(copy) << mode;
            EXPECT_EQ(std::memcmp(copy->GetPixelsToRead(), bitmap.get(), size_t(w) * h * 4), 0) << mode;
            ImagePtr same(image->Duplicate());
            ASSERT_TRUE(same) << mode;
            EXPECT_EQ(std::memcmp(same->GetPixelsToRead(), pixels, bytes), 0) << mode;

            // The adopted buffer goes back by the mode; the new one is the
            // helper's, owned by the image.
            ASSERT_EQ(image->ChangeFormat(RGBA), 0) << mode;
            EXPECT_NE(image->GetPixelsToRead(), pixels) << mode;
            EXPECT_EQ(std::memcmp(image->GetPixelsToRead(), bitmap.get(), size_t(w) * h * 4), 0) << mode;
        }
        if (mode == DO_NOT_DEALLOCATE) delete[] pixels;
    }
}

// Leaves a block of `bytes` bytes of 0xFF for the allocator to hand out
// next, so that a buffer that skipped its zero fill shows it.
void DirtyTheHeap(size_t bytes)
{
    unsigned char *dirty = new unsigned char[bytes];
    std::memset(dirty, 0xFF, bytes);
    delete[] dirty;
}

// New images start zeroed at sizes where the helper advises huge pages: the
// byte, block and float constructors, and the packed bitmap whose fill bits
// stay 0.
TEST(PixelBufferAllocationTest, ImagesThatStartZeroedStillDoWhenLarge)
{
    const struct
    {
        ZYNPixelImageFormat format;
        int w, h;
    } cases[] = {{RGBA, 1301, 1000}, {RGBA_S3TC_DXT5, 2050, 2050}, {L, 4099, 1100}};
    for (const auto &c : cases) {
        DirtyTheHeap(ZYNPixelBufferSize(c.w, c.h, c.format));
        ImagePtr image(new ZYNPixelImage(c.w, c.h, c.format));
        ASSERT_TRUE(image->GetPixelsToRead()) << c.format;
        EXPECT_TRUE(AllZero(image->GetPixelsToRead(), ZYNPixelBufferSize(c.w, c.h, c.format))) << c.format;
    }
    DirtyTheHeap(size_t(1200) * 1000 * 3 * sizeof(float));
    ImagePtr floats(new ZYNPixelImage(1200, 1000, RGB_f));
    const float *f = Access::FloatPixels(*floats);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(std::all_of(f, f + size_t(1200) * 1000 * 3, [](float v) { return v == 0.0f; }));

    // White pages, large and small: only their fill bits and fill bytes
    // could be non-zero, and they must not be.
    const int pages[][2] = {{8191, 4096}, {1001, 700}};
    for (const auto &size : pages) {
        const size_t row = ((size_t(size[0]) + 7) / 8 + 3) / 4 * 4, bytes = row * size[1];
        ImagePtr page(new ZYNPixelImage(size[0], size[1], BILEVEL));
        ASSERT_TRUE(Access::IsValid(*page));
        DirtyTheHeap(bytes);
        std::unique_ptr<unsigned char[]> packed(page->CreateUncompressedBitmap(1, WHITE_IS_ZERO));
        ASSERT_TRUE(packed);
        EXPECT_TRUE(AllZero(packed.get(), bytes)) << size[0];
    }
}

// Results written whole without a zero fill first: every byte is the
// operation's, whatever the allocator left in the buffer.
TEST(PixelBufferAllocationTest, OverwrittenResultsHoldOnlyTheirPixels)
{
    const int w = 1500, h = 1100;
    ImagePtr image(new ZYNPixelImage(w, h, RGB));
    unsigned char *p = image->GetPixelsToModify();
    for (size_t i = 0; i < size_t(w) * h * 3; ++i) p[i] = static_cast<unsigned char>(1 + i % 251);
    const unsigned char *source = image->GetPixelsToRead();

    ImagePtr turned(image->CreateRotatedImage(90));
    ASSERT_TRUE(turned);
    const unsigned char *t = turned->GetPixelsToRead();
    // No byte of the source is 0: a zero is a byte nobody wrote.
    EXPECT_EQ(std::memchr(t, 0, size_t(w) * h * 3), nullptr);
    ImagePtr back(turned->CreateRotatedImage(270));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::memcmp(back->GetPixelsToRead(), source, size_t(w) * h * 3), 0);

    ImagePtr cut(image->CreateSubImage(3, 5, w - 7, h - 2));
    ASSERT_TRUE(cut);
    const int cw = w - 10, ch = h - 7;
    for (int y = 0; y < ch; ++y)
        ASSERT_EQ(std::memcmp(cut->GetPixelsToRead() + size_t(y) * cw * 3, source + (size_t(y + 5) * w + 3) * 3,
                              size_t(cw) * 3),
                  0)
            << y;

    ImagePtr zoomed(image->CreateZoomedImage(2 * w, 2 * h, 1));
    ASSERT_TRUE(zoomed);
    const unsigned char *z = zoomed->GetPixelsToRead();
    EXPECT_EQ(std::memchr(z, 0, size_t(4) * w * h * 3), nullptr);

    ImagePtr floats(new ZYNPixelImage(w, h, RGB_f));
    float *f = Access::FloatPixels(*floats);
    for (size_t i = 0; i < size_t(w) * h * 3; ++i) f[i] = 0.5f;
    ImagePtr floatZoom(floats->CreateZoomedImage(w + 300, h + 200, 1));
    ASSERT_TRUE(floatZoom);
    const float *fz = Access::FloatPixels(*floatZoom);
    ASSERT_NE(fz, nullptr);
    EXPECT_TRUE(std::all_of(fz, fz + size_t(w + 300) * (h + 200) * 3, [](float v) { return v == 0.5f; }));
}
} // namespace

namespace
{
// A large block as the helper makes it, filled with `value`.
unsigned char *NewFilled(size_t bytes, unsigned char value)
{
    unsigned char *p = ZYNNewPixelBuffer(bytes, PIXELS_UNFILLED);
    if (p) std::memset(p, value, bytes);
    return p;
}

// The buffer of an image that goes away serves the next image of its size
// without new pages; what is kept is bounded by what the block held for its
// image, and blocks the helper did not make are never kept.
TEST(PixelBufferAllocationTest, LargeBuffersGivenBackServeTheNextRequestOfTheirSize)
{
    ZYNReleaseKeptPixelBuffers();
    const int w = 1500, h = 1000; // 6 MB of RGBA
    const unsigned char *first = nullptr;
    {
        ImagePtr image(new ZYNPixelImage(w, h, RGBA));
        ASSERT_TRUE(image->GetPixelsToRead());
        first = image->GetPixelsToRead();
        std::memset(image->GetPixelsToModify(), 0xEE, size_t(w) * h * 4);
    }
    {
        // Same size: the same block, zeroed as a new image must be.
        ImagePtr again(new ZYNPixelImage(w, h, RGBA));
        EXPECT_EQ(again->GetPixelsToRead(), first);
        EXPECT_TRUE(AllZero(again->GetPixelsToRead(), size_t(w) * h * 4));
    }
    const size_t bytes = size_t(w) * h * 4;
    EXPECT_EQ(ZYNTakeKeptPixelBuffer(bytes / 2), nullptr) << "twice the size asked for is not handed out";
    unsigned char *taken = ZYNTakeKeptPixelBuffer(bytes - bytes / 8);
    EXPECT_EQ(taken, first);
    EXPECT_EQ(ZYNTakeKeptPixelBuffer(bytes - bytes / 8), nullptr) << "a block goes to one owner";
    delete[] taken;

    // A block given back for fewer bytes than it has is kept for those only.
    unsigned char *block = NewFilled(bytes, 1);
    ASSERT_NE(block, nullptr);
    ZYNGiveBackPixelBuffer(block, bytes - bytes / 4);
    EXPECT_EQ(ZYNTakeKeptPixelBuffer(bytes), nullptr);
    unsigned char *smaller = ZYNTakeKeptPixelBuffer(bytes - bytes / 4);
    EXPECT_EQ(smaller, block);
    delete[] smaller;

    // A block of someone else's, even a large one, goes back at once.
    unsigned char *foreign = new unsigned char[bytes];
    ZYNGiveBackPixelBuffer(foreign, bytes);
    EXPECT_EQ(ZYNTakeKeptPixelBuffer(bytes), nullptr);

    // Released on request.
    ZYNGiveBackPixelBuffer(NewFilled(bytes, 2), bytes);
    ZYNReleaseKeptPixelBuffers();
    EXPECT_EQ(ZYNTakeKeptPixelBuffer(bytes), nullptr);
}

// Threads making and giving back large buffers of a few sizes: each buffer
// has one owner at a time (its owner's pattern survives the owner's work).
TEST(PixelBufferAllocationTest, KeptBuffersHaveOneOwnerAcrossThreads)
{
    ZYNReleaseKeptPixelBuffers();
    const size_t sizes[] = {ZYN_LARGE_PIXEL_BUFFER, ZYN_LARGE_PIXEL_BUFFER + 4096, ZYN_LARGE_PIXEL_BUFFER * 2};
    std::atomic<int> damaged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 12; ++round) {
                const size_t bytes = sizes[(t + round) % 3];
                const unsigned char mark = static_cast<unsigned char>(16 * t + round);
                unsigned char *p = NewFilled(bytes, mark);
                if (!p) {
                    ++damaged;
                    continue;
                }
                std::this_thread::yield();
                for (size_t i = 0; i < bytes; i += 4093)
                    if (p[i] != mark) {
                        ++damaged;
                        break;
                    }
                if (p[bytes - 1] != mark) ++damaged;
                ZYNGiveBackPixelBuffer(p, bytes);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(damaged.load(), 0);
    ZYNReleaseKeptPixelBuffers();
}
} // namespace
