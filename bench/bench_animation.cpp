// Speed of MNG reading as the number of embedded images grows: streams of
// 500 and 1000 small frames (16 x 16 RGB, framing mode 1, each frame its own
// colour, with a text chunk between images) are made here with the library's
// PNG writer and read whole from memory, and described on demand.  The time
// per frame should stay flat: 1000 frames should take at most about twice
// as long as 500.  Figures are frames/s and Mpixel/s of wall-clock time.
#include "ZYNFormatPlugins.h"
#include "ZYNPixelImage.h"
#include "ZYNVizPixelImageAnimation.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace
{
constexpr int kSide = 16;
using Bytes = std::vector<unsigned char>;

uint32_t Crc(const unsigned char *p, size_t n)
{
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        made = true;
    }
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void PutU32(Bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}

void AddChunk(Bytes &b, const char *type, const Bytes &data)
{
    PutU32(b, static_cast<uint32_t>(data.size()));
    const size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    PutU32(b, Crc(b.data() + start, b.size() - start));
}

// The chunks of a PNG image of one colour, without its signature.
Bytes PNGChunks(unsigned char r, unsigned char g, unsigned char b)
{
    ZYNPixelImage *image = new ZYNPixelImage(kSide, kSide, RGB);
    unsigned char *p = image->GetPixelsToModify();
    for (int i = 0; i < kSide * kSide; ++i) {
        p[3 * i] = r;
        p[3 * i + 1] = g;
        p[3 * i + 2] = static_cast<unsigned char>(b ^ (i & 7));
    }
    unsigned char *block = nullptr;
    int length = 0;
    const int result = WriteToMemoryPNGPixelImage(image, &block, &length, 0);
    image->Release();
    if (result != ZYN_WRITE_OK || !block || length <= 8) {
        delete[] block;
        std::abort(); // the benchmark means nothing without its input
    }
    Bytes chunks(block + 8, block + length);
    delete[] block;
    return chunks;
}

const Bytes &Stream(int frames)
{
    static std::map<int, Bytes> made;
    Bytes &s = made[frames];
    if (!s.empty()) return s;
    s = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes mhdr;
    for (uint32_t v : {uint32_t(kSide), uint32_t(kSide), 1000u, 0u, uint32_t(frames), 0u, 1u}) PutU32(mhdr, v);
    AddChunk(s, "MHDR", mhdr);
    AddChunk(s, "FRAM", {1, 0, 2, 0, 0, 0, 0, 0, 0, 40});
    for (int i = 0; i < frames; ++i) {
        const Bytes png = PNGChunks(static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8), 77);
        s.insert(s.end(), png.begin(), png.end());
        AddChunk(s, "tEXt", {'f', 0, static_cast<unsigned char>('0' + i % 10)});
    }
    AddChunk(s, "MEND", {});
    return s;
}

// Loads the engines and warms the allocator before anything is timed.
void WarmUp(const Bytes &s)
{
    ZYNVizPixelImageAnimation *a =
        ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromMNG(s.data(), static_cast<int>(s.size()), 0);
    if (a) a->Release();
}

// Reads the stream whole (every frame decoded) or on demand (described
// only, frames decoded when asked for).
void Create(benchmark::State &state, unsigned char onDemand)
{
    const int frames = static_cast<int>(state.range(0));
    const Bytes &s = Stream(frames);
    WarmUp(s);
    for (auto _ : state) {
        ZYNVizPixelImageAnimation *a = ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromMNG(
            s.data(), static_cast<int>(s.size()), onDemand);
        if (!a || a->GetFramesCount() != static_cast<unsigned int>(frames)) {
            state.SkipWithError("the stream did not read");
            if (a) a->Release();
            break;
        }
        benchmark::DoNotOptimize(a);
        a->Release();
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate);
    if (!onDemand)
        state.counters["Mpixel/s"] =
            benchmark::Counter(double(frames) * kSide * kSide / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}

void ReadWhole(benchmark::State &state) { Create(state, 0); }
void DescribeOnDemand(benchmark::State &state) { Create(state, 1); }
} // namespace

BENCHMARK(ReadWhole)->Name("mng/read_whole/16x16")->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DescribeOnDemand)
    ->Name("mng/describe_on_demand/16x16")
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
