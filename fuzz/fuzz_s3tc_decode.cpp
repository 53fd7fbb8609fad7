// Fuzz target for the S3TC block decoders and, on what they decode, the
// block coder.  The last three bytes of the input choose the format (bits 0
// and 1), the target (bit 2: RGB, else RGBA), the progression (bit 3) and the
// size (1 to 96 pixels each way); the rest are the blocks, copied into a
// buffer of exactly the size the image needs (zeros after the input ends).
// Decoding must agree with the block decoder pixel by pixel, RGB with RGBA,
// and coding the result must succeed.
#include "dxtn/ZYNDXTnCoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
void Check(bool condition)
{
    if (!condition) __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size < 3) return 0;
    const uint8_t options = input[size - 3];
    const ZYNPixelImageFormat format = static_cast<ZYNPixelImageFormat>(RGB_S3TC_DXT1 + (options & 3));
    const ZYNPixelImageFormat target = (options & 4) ? RGB : RGBA;
    const bool inverted = (options & 8) != 0;
    const int width = 1 + input[size - 2] % 96, height = 1 + input[size - 1] % 96;

    const int across = ZYNS3TCBlockCount(width), down = ZYNS3TCBlockCount(height);
    const size_t blockBytes = size_t(ZYNS3TCBlockBytes(format));
    const size_t needed = size_t(across) * down * blockBytes;
    std::unique_ptr<unsigned char[]> blocks(new unsigned char[needed]);
    const size_t available = size - 3;
    std::memset(blocks.get(), 0, needed);
    std::memcpy(blocks.get(), input, available < needed ? available : needed);

    std::unique_ptr<unsigned char[]> pixels(
        ZYNDXTn::DecodePixels(target, format, blocks.get(), width, height, inverted));
    const bool dxt1 = format == RGB_S3TC_DXT1 || format == RGBA_S3TC_DXT1;
    if (target == RGB && !dxt1) {
        Check(!pixels);
        return 0;
    }
    Check(pixels != nullptr);
    const int bpp = target == RGB ? 3 : 4;

    // Every pixel is its block's decoded pixel, rows placed as the
    // progression says.
    unsigned char rgba[64];
    for (int by = 0; by < down; ++by) {
        for (int bx = 0; bx < across; ++bx) {
            ZYNDXTn::DecodeBlock(format, blocks.get() + (size_t(by) * across + bx) * blockBytes, rgba);
            for (int i = 0; i < 16; ++i) {
                const int blockRow = 4 * by + i / 4, x = 4 * bx + i % 4;
                if (blockRow >= height || x >= width) continue;
                const int y = inverted ? height - 1 - blockRow : blockRow;
                Check(std::memcmp(pixels.get() + (size_t(y) * width + x) * bpp, rgba + 4 * i, size_t(bpp)) == 0);
            }
        }
    }

    // The other target of a DXT1 image has the same colours.
    if (dxt1) {
        const ZYNPixelImageFormat other = target == RGB ? RGBA : RGB;
        std::unique_ptr<unsigned char[]> again(
            ZYNDXTn::DecodePixels(other, format, blocks.get(), width, height, inverted));
        Check(again != nullptr);
        const int otherBpp = 7 - bpp;
        for (size_t i = 0; i < size_t(width) * height; ++i)
            Check(std::memcmp(pixels.get() + i * bpp, again.get() + i * otherBpp, 3) == 0);
    }

    // The decoded pixels code again, to every format they can go to.
    if (target == RGBA) {
        const ZYNPixelImageFormat formats[] = {RGBA_S3TC_DXT1, RGBA_S3TC_DXT3, RGBA_S3TC_DXT5};
        for (ZYNPixelImageFormat f : formats) {
            std::unique_ptr<unsigned char[]> coded(ZYNDXTn::CompressPixels(f, pixels.get(), width, height, inverted));
            Check(coded != nullptr);
        }
    } else {
        std::unique_ptr<unsigned char[]> coded(
            ZYNDXTn::CompressPixels(RGB_S3TC_DXT1, pixels.get(), width, height, inverted));
        Check(coded != nullptr);
    }
    return 0;
}
