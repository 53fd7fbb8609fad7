// Fuzz target of the picture file reader: the input is a whole file in
// memory; its last two bytes choose the factor pair (1 to 8 each).  The
// reduced planes are written as a file of their own and read back, which
// must give the same planes.  Any other outcome aborts.
#include "ZYNPictureCodec.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
constexpr uint64_t kMaxPixels = 1u << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    volatile uint32_t sink = 0;
    int fx = 1, fy = 1;
    if (size >= 2) {
        fx = 1 + (data[size - 2] & 7);
        fy = 1 + (data[size - 1] & 7);
    }
    ZYNPicture::Header header;
    if (!ZYNPicture::ReadHeader(data, size, header)) return 0;
    int width = 0, height = 0;
    if (!ZYNPicture::ReducedSize(header, fx, fy, width, height)) std::abort();
    if (width < 1 || height < 1 || width > header.width || height > header.height) std::abort();
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels) return 0;

    std::vector<uint8_t> block(3 * static_cast<size_t>(width) * height);
    if (!ZYNPicture::ReadPlanes(data, size, header, fx, fy, block.data())) std::abort();
    for (uint8_t v : block) sink = sink * 31 + v;

    std::vector<uint8_t> file;
    if (!ZYNPicture::Encode(block.data(), width, height, file)) std::abort();
    ZYNPicture::Header again;
    if (!ZYNPicture::ReadHeader(file.data(), file.size(), again) || again.width != width || again.height != height)
        std::abort();
    std::vector<uint8_t> back(block.size(), 0);
    if (!ZYNPicture::ReadPlanes(file.data(), file.size(), again, 1, 1, back.data()) || back != block) std::abort();
    (void)sink;
    return 0;
}
