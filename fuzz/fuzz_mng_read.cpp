// Fuzz target of the MNG interpreter's memory road: the input is one memory
// block, described (GetInfo), read whole (every frame) and read on demand
// (every frame in order, then the last and the first again).  The last input
// byte holds options: with bit 0 set, every whole chunk gets its right CRC
// before the block is read, so that mutations reach the fields of the chunks
// and the embedded images instead of stopping at the CRC checks.  Every frame
// must have the animation's size, on demand the animation counts what the
// description counts, and the two reads must agree: no animation either way
// (unless memory or the budget refused only the whole read), or the same
// frames, byte for byte.  Frames are capped at 4096 pixels for the whole
// reads, so that a stream of many small chunks cannot hold gigabytes of
// frames; larger streams are only described.
#include "ImageFileIO/Animation/ZYNVizMNGInterpreter.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelImage.h"
#include "ZYNVizPixelImageAnimation.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
constexpr uint64_t kMaxReadPixels = 4096;

uint32_t Sum(ZYNPixelImage *image, int width, int height)
{
    int w = -1, h = -1;
    image->GetSize(w, h);
    if (w != width || h != height) std::abort(); // every frame has the animation's size
    uint32_t sum = 0;
    if (const unsigned char *p = image->GetPixelsToRead()) {
        const size_t bytes = static_cast<size_t>(w) * h * image->GetBytesPerPixel();
        for (size_t i = 0; i < bytes; ++i) sum = sum * 31 + p[i];
    }
    return sum;
}

uint32_t SumFrames(ZYNVizPixelImageAnimation *animation, unsigned int first, unsigned int last)
{
    int width = 0, height = 0;
    animation->GetSize(width, height);
    uint32_t sum = 0;
    for (unsigned int n = first; n <= last && n >= 1; ++n) {
        ZYNPixelImage *frame = animation->GetFrame(n);
        if (!frame) continue;
        sum += Sum(frame, width, height);
        frame->Release();
    }
    return sum;
}

// Whether two frames are the same picture: size, format and every byte.
bool SamePicture(ZYNPixelImage *a, ZYNPixelImage *b)
{
    if (!a || !b) return a == b;
    int aw = 0, ah = 0, bw = 0, bh = 0;
    a->GetSize(aw, ah);
    b->GetSize(bw, bh);
    if (aw != bw || ah != bh || a->GetFormat() != b->GetFormat()) return false;
    const unsigned char *pa = a->GetPixelsToRead(), *pb = b->GetPixelsToRead();
    if (!pa || !pb) return pa == pb;
    return std::memcmp(pa, pb, static_cast<size_t>(aw) * ah * a->GetBytesPerPixel()) == 0;
}

// Frame n of both animations, which must be the same picture.
void ExpectSameFrame(ZYNVizPixelImageAnimation *whole, ZYNVizPixelImageAnimation *lazy, unsigned int n)
{
    ZYNPixelImage *a = whole->GetFrame(n);
    ZYNPixelImage *b = lazy->GetFrame(n);
    if (!SamePicture(a, b)) std::abort(); // the two reads of one stream differ
    if (a) a->Release();
    if (b) b->Release();
}

uint32_t Crc(const uint8_t *p, size_t n)
{
    static uint32_t table[256];
    if (!table[1])
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void FixCRCs(std::vector<uint8_t> &s)
{
    size_t p = 8;
    while (s.size() >= 12 && p <= s.size() - 12) {
        const uint32_t length = (uint32_t(s[p]) << 24) | (uint32_t(s[p + 1]) << 16) | (uint32_t(s[p + 2]) << 8) | s[p + 3];
        if (length > s.size() - p - 12) break;
        const uint32_t crc = Crc(s.data() + p + 4, 4 + size_t(length));
        for (int k = 0; k < 4; ++k) s[p + 8 + length + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
        p += 12 + size_t(length);
    }
}

// The frame size the stream's header claims, or 0 when it has none.
uint64_t ClaimedPixels(const uint8_t *data, size_t size)
{
    static const unsigned char kSignature[8] = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size < 24 || std::memcmp(data, kSignature, 8) != 0) return 0;
    auto u32 = [&](size_t at) {
        return (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) | (uint32_t(data[at + 2]) << 8) | data[at + 3];
    };
    return uint64_t(u32(16)) * u32(20);
}
} // namespace

// Embedded images are decoded by the PNG engines, capped around four
// megapixels so that a small input claiming a huge image is refused.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("ZYN_MAX_IMAGE_PIXELS", "4194304", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *raw, size_t rawSize)
{
    if (rawSize < 1 || rawSize > (1u << 24)) return 0;
    std::vector<uint8_t> input(raw, raw + rawSize - 1);
    if (raw[rawSize - 1] & 1) FixCRCs(input);
    const uint8_t *data = input.data();
    const size_t size = input.size();
    const int length = static_cast<int>(size);
    volatile uint32_t sink = 0;

    ZYNVizMNGInterpreter interpreter(data, length);
    unsigned int count = 0, iterations = 0;
    int width = 0, height = 0;
    float delay = 0.0f, term = 0.0f;
    const HRESULT info = interpreter.GetInfo(count, width, height, delay, term, iterations);
    if (info >= 0 && (width < 0 || height < 0)) std::abort();
    sink = sink + count + static_cast<uint32_t>(width) + static_cast<uint32_t>(height) + iterations;
    if (ClaimedPixels(data, size) > kMaxReadPixels) return 0;

    ZYNVizPixelImageAnimation *full = interpreter.CreateAnimation();
    if (full) {
        const unsigned int frames = full->GetFramesCount();
        // The first parse decoded what the description needed; a whole read
        // that also succeeds counts the same frames.
        ZYNVizMNGInterpreter again(data, length);
        unsigned int c2 = 0, i2 = 0;
        int w2 = 0, h2 = 0;
        float d2 = 0, t2 = 0;
        const HRESULT second = again.GetInfo(c2, w2, h2, d2, t2, i2);
        if (second != info || c2 != count) std::abort(); // parsing is repeatable
        sink = sink + SumFrames(full, 1, frames);
        full->Release();
    }

    ZYNVizPixelImageAnimation *lazy =
        ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromMNG(data, length, 1);
    ZYNVizPixelImageAnimation *whole =
        ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromMNG(data, length, 0);
    if (lazy) {
        const unsigned int frames = lazy->GetFramesCount();
        if (frames != count) std::abort(); // on demand, the description's count
        if (lazy->GetFrame(0) || lazy->GetFrame(frames + 1)) std::abort();
    }
    if (whole && !lazy) std::abort(); // only the whole read gives an animation
    if (lazy && !whole) {
        // Only memory or the decoding budget may refuse the whole read alone.
        ZYNVizMNGInterpreter third(data, length);
        ZYNVizPixelImageAnimation *again = third.CreateAnimation();
        if (again) again->Release();
        if (third.LastResult() != E_OUTOFMEMORY && third.LastResult() != ZYNMM_E_OVERBUDGET_ANIMATION) std::abort();
    }
    if (lazy && whole) {
        const unsigned int frames = whole->GetFramesCount();
        if (lazy->GetFramesCount() != frames) std::abort();
        for (unsigned int n = 1; n <= frames; ++n) ExpectSameFrame(whole, lazy, n);
        if (frames > 0) {
            ExpectSameFrame(whole, lazy, frames);
            ExpectSameFrame(whole, lazy, 1);
        }
        sink = sink + SumFrames(lazy, frames, frames);
    }
    if (whole) whole->Release();
    if (lazy) lazy->Release();
    (void)sink;
    return 0;
}
