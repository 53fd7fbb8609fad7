// Fuzz target of the Silicon Graphics image reader: the input is a whole
// file in memory (header, RLE tables, rows).  Pictures up to about one
// megapixel are decoded; a decoded picture is encoded again and read back,
// which must give the same pixels.  Any other outcome aborts.
#include "ZYNSGICodec.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
constexpr uint64_t kMaxValues = 4u << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    volatile uint32_t sink = 0;
    ZYNSGI::Header header;
    if (!ZYNSGI::ReadHeader(data, size, header)) return 0;
    if (header.width < 1 || header.height < 1 || header.channels < 1 || header.channels > 4) std::abort();
    const size_t bytes = ZYNSGI::DecodedBytes(header);
    if (bytes == 0) std::abort();
    if (bytes > kMaxValues) return 0;

    std::vector<uint8_t> pixels(bytes);
    if (!ZYNSGI::DecodePixels(data, size, header, pixels.data())) return 0;
    for (uint8_t v : pixels) sink = sink * 31 + v;

    std::vector<uint8_t> file;
    if (!ZYNSGI::Encode(pixels.data(), header.width, header.height, header.channels, file)) std::abort();
    ZYNSGI::Header again;
    if (!ZYNSGI::ReadHeader(file.data(), file.size(), again) || again.width != header.width ||
        again.height != header.height || again.channels != header.channels || again.littleEndianTables)
        std::abort();
    std::vector<uint8_t> back(bytes, 0);
    if (!ZYNSGI::DecodePixels(file.data(), file.size(), again, back.data()) || back != pixels) std::abort();
    (void)sink;
    return 0;
}
