// Fuzz target of the Radiance HDR reader: the input is read as a file by the
// codec core (header, size test, scanlines).  Pictures up to about one
// megapixel are decoded; a decoded picture is written again and read back,
// which must give the same pixels (black where a pixel is too dark for
// RGBE).  Any other outcome aborts.
#include "ImageFileIO/Codecs/ZYNHDRCodec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
constexpr uint64_t kMaxPixels = 1u << 20;

uint32_t Sum(const std::vector<float> &pixels)
{
    uint32_t sum = 0;
    for (float f : pixels) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        sum = sum * 31 + bits;
    }
    return sum;
}

struct Block
{
    unsigned char *data = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    ~Block() { std::free(data); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    volatile uint32_t sink = 0;
    ZYNHDR::Input in{data, size, 0};
    ZYNHDR::HeaderInfo info;
    ZYNHDR::Resolution res;
    if (!ZYNHDR::ReadHeader(in, info, res)) return 0;
    if (in.pos > size || res.width < 1 || res.height < 1) std::abort();
    sink = sink + info.valid + static_cast<uint32_t>(res.width) + static_cast<uint32_t>(res.height);
    if (!ZYNHDR::CanHoldPixels(in, res)) return 0;
    if (static_cast<uint64_t>(res.width) * static_cast<uint64_t>(res.height) > kMaxPixels) return 0;

    std::vector<float> pixels(3 * static_cast<size_t>(res.width) * static_cast<size_t>(res.height));
    if (!ZYNHDR::ReadPixels(in, res, pixels.data())) return 0;
    if (in.pos > size) std::abort();
    sink = sink + Sum(pixels);

    Block block;
    ZYNHDR::Output out(block.data, block.used, block.capacity);
    if (!ZYNHDR::EncodeImage(out, pixels.data(), res.width, res.height)) std::abort();
    ZYNHDR::Input again{block.data, block.used, 0};
    ZYNHDR::Resolution res2;
    if (!ZYNHDR::ReadHeader(again, info, res2) || res2.width != res.width || res2.height != res.height ||
        !ZYNHDR::CanHoldPixels(again, res2))
        std::abort();
    std::vector<float> back(pixels.size(), -1.0f);
    if (!ZYNHDR::ReadPixels(again, res2, back.data()) || again.pos != block.used) std::abort();
    for (size_t i = 0; i < pixels.size(); i += 3) {
        const float *p = &pixels[i];
        const float v = p[0] > p[1] ? (p[0] > p[2] ? p[0] : p[2]) : (p[1] > p[2] ? p[1] : p[2]);
        for (int c = 0; c < 3; ++c) {
            const float want = static_cast<double>(v) < 1e-32 ? 0.0f : p[c];
            if (back[i + c] != want) std::abort();
        }
    }
    sink = sink + Sum(back);
    (void)sink;
    return 0;
}
