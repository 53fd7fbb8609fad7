// The host's picture files in memory.
#include "ZYNPictureCodec.h"

#include <climits>
#include <cstring>
#include <new>

namespace ZYNPicture
{
namespace
{
constexpr uint8_t kMagic[4] = {'Z', 'P', 'I', 'C'};

uint32_t Get32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void Put32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The three planes must fit in an int-sized block: the callers allocate
// 3 x width x height bytes with int arithmetic.
bool PlanesFit(uint64_t width, uint64_t height)
{
    return width >= 1 && height >= 1 && width <= INT_MAX && height <= INT_MAX &&
           3 * width * height <= static_cast<uint64_t>(INT_MAX);
}
} // namespace

bool ReadHeader(const uint8_t *data, size_t size, Header &header)
{
    if (!data || size < kHeaderBytes || std::memcmp(data, kMagic, 4) != 0) return false;
    Header h;
    h.version = Get16(data + 4);
    const int headerBytes = Get16(data + 6);
    h.width = static_cast<int>(Get32(data + 8) & 0x7fffffffu);
    h.height = static_cast<int>(Get32(data + 12) & 0x7fffffffu);
    h.kind = data[16];
    if (h.version != kVersion || headerBytes != static_cast<int>(kHeaderBytes) || h.kind != kKindPlanarRGB) return false;
    if (data[17] != 0 || data[18] != 0 || data[19] != 0 || Get32(data + 20) != 0) return false;
    if ((Get32(data + 8) | Get32(data + 12)) & 0x80000000u) return false;
    if (!PlanesFit(h.width, h.height)) return false;
    const uint64_t planes = 3ull * h.width * h.height;
    if (size - kHeaderBytes < planes) return false;
    header = h;
    return true;
}

bool ReducedSize(const Header &h, int fx, int fy, int &width, int &height)
{
    if (fx < 1 || fy < 1 || h.width < 1 || h.height < 1) return false;
    width = static_cast<int>((static_cast<int64_t>(h.width) + fx - 1) / fx);
    height = static_cast<int>((static_cast<int64_t>(h.height) + fy - 1) / fy);
    return true;
}

bool ReadPlanes(const uint8_t *data, size_t size, const Header &h, int fx, int fy, uint8_t *block)
{
    int rw = 0, rh = 0;
    if (!data || !block || !ReducedSize(h, fx, fy, rw, rh)) return false;
    if (!PlanesFit(h.width, h.height) || size < kHeaderBytes) return false;
    const size_t plane = static_cast<size_t>(h.width) * h.height;
    if ((size - kHeaderBytes) / 3 < plane) return false;
    const size_t reducedPlane = static_cast<size_t>(rw) * rh;
    for (int p = 0; p < 3; ++p) {
        const uint8_t *in = data + kHeaderBytes + p * plane;
        uint8_t *out = block + p * reducedPlane;
        for (int y = 0; y < rh; ++y) {
            const uint8_t *row = in + static_cast<size_t>(y) * fy * h.width;
            uint8_t *dest = out + static_cast<size_t>(y) * rw;
            if (fx == 1) {
                std::memcpy(dest, row, static_cast<size_t>(rw));
            } else {
                for (int x = 0; x < rw; ++x) dest[x] = row[static_cast<size_t>(x) * fx];
            }
        }
    }
    return true;
}

bool Encode(const uint8_t *block, int width, int height, std::vector<uint8_t> &out)
{
    if (!block || width < 1 || height < 1 || !PlanesFit(width, height)) return false;
    try {
        const size_t planes = 3 * static_cast<size_t>(width) * height;
        out.assign(kHeaderBytes + planes, 0);
        std::memcpy(out.data(), kMagic, 4);
        out[4] = 0;
        out[5] = kVersion;
        out[6] = 0;
        out[7] = kHeaderBytes;
        Put32(&out[8], static_cast<uint32_t>(width));
        Put32(&out[12], static_cast<uint32_t>(height));
        out[16] = kKindPlanarRGB;
        std::memcpy(&out[kHeaderBytes], block, planes);
        return true;
    } catch (const std::bad_alloc &) {
        out.clear();
        return false;
    }
}
} // namespace ZYNPicture
