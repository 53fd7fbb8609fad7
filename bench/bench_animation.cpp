// Speed of animation reading as the number of frames grows.
//
// MNG: streams of 500 and 1000 small frames (16 x 16 RGB, framing mode 1,
// each frame its own colour, with a text chunk between images) read whole
// and described on demand; and streams of 1,000, 10,000 and 100,000 frames
// of 1 x 1 read whole and on demand (the animation made, then every frame
// asked for in order).  GIF: files of 1,000, 10,000 and 100,000 frames of
// 1 x 1 (two colours in turn, a graphic control block before each frame)
// read the same two ways.  All inputs are made here, in memory.
//
// Time per frame should stay flat: ten times the frames, ten times the
// time.  For comparison in the same run, the old ways of reading frames,
// which grow with the square of the count, are measured on small counts:
// every GIF page read alone through the raster administrator (each read
// opens the file and walks it from its first frame), and MNG frames asked
// for last to first (each one parsed from the start of the stream).
// Figures are frames/s and Mpixel/s of wall-clock time.
#include "ZYNFormatPlugins.h"
#include "ZYNMMRasterAdministrator.h"
#include "ZYNPixelImage.h"
#include "ZYNVizPixelImageAnimation.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace
{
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
Bytes PNGChunks(int side, unsigned char r, unsigned char g, unsigned char b)
{
    ZYNPixelImage *image = new ZYNPixelImage(side, side, RGB);
    unsigned char *p = image->GetPixelsToModify();
    for (int i = 0; i < side * side; ++i) {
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

// An MNG stream of `frames` images of side x side in framing mode 1.  The
// 16 x 16 images each have their own colour and a text chunk after them;
// the 1 x 1 ones take one of 64 colours in turn.
const Bytes &MNGStream(int side, int frames)
{
    static std::map<std::pair<int, int>, Bytes> made;
    Bytes &s = made[{side, frames}];
    if (!s.empty()) return s;
    s = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes mhdr;
    for (uint32_t v : {uint32_t(side), uint32_t(side), 1000u, 0u, uint32_t(frames), 0u, 1u}) PutU32(mhdr, v);
    AddChunk(s, "MHDR", mhdr);
    AddChunk(s, "FRAM", {1, 0, 2, 0, 0, 0, 0, 0, 0, 40});
    const bool small = side == 1;
    std::vector<Bytes> palette;
    if (small)
        for (int c = 0; c < 64; ++c) palette.push_back(PNGChunks(1, static_cast<unsigned char>(c * 4), 10, 77));
    for (int i = 0; i < frames; ++i) {
        if (small) {
            s.insert(s.end(), palette[size_t(i) % palette.size()].begin(), palette[size_t(i) % palette.size()].end());
            continue;
        }
        const Bytes png = PNGChunks(side, static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8), 77);
        s.insert(s.end(), png.begin(), png.end());
        AddChunk(s, "tEXt", {'f', 0, static_cast<unsigned char>('0' + i % 10)});
    }
    AddChunk(s, "MEND", {});
    return s;
}

// A GIF file of `frames` frames of 1 x 1, black and white in turn, each
// after a graphic control block (4 centiseconds, left in place), looping
// for ever.
const Bytes &GIFStream(int frames)
{
    static std::map<int, Bytes> made;
    Bytes &g = made[frames];
    if (!g.empty()) return g;
    g = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    const unsigned char loop[] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
    g.insert(g.end(), std::begin(loop), std::end(loop));
    for (int i = 0; i < frames; ++i) {
        const unsigned char control[] = {0x21, 0xF9, 4, 1 << 2, 4, 0, 0, 0};
        g.insert(g.end(), std::begin(control), std::end(control));
        const unsigned char descriptor[] = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0};
        g.insert(g.end(), std::begin(descriptor), std::end(descriptor));
        // Code size 2: clear (4), the pixel, end (5), three bits each.
        const unsigned pixel = static_cast<unsigned>(i & 1);
        const unsigned bits = 4u | (pixel << 3) | (5u << 6);
        const unsigned char data[] = {2, 2, static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8), 0};
        g.insert(g.end(), std::begin(data), std::end(data));
    }
    g.push_back(0x3B);
    return g;
}

typedef ZYNVizPixelImageAnimation *(*Factory)(const unsigned char *, int, unsigned char);

ZYNVizPixelImageAnimation *FromGIF(const unsigned char *d, int n, unsigned char onDemand)
{
    return ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(d, n, onDemand);
}

ZYNVizPixelImageAnimation *FromMNG(const unsigned char *d, int n, unsigned char onDemand)
{
    return ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromMNG(d, n, onDemand);
}

// Loads the engines and warms the allocator before anything is timed.
void WarmUp(Factory factory, const Bytes &s)
{
    ZYNVizPixelImageAnimation *a = factory(s.data(), static_cast<int>(s.size()), 0);
    if (a) a->Release();
}

// Asks for every frame of an on-demand animation, in order or last first;
// false when one is missing.
bool ReadEveryFrame(ZYNVizPixelImageAnimation *a, bool lastFirst)
{
    const unsigned int count = a->GetFramesCount();
    for (unsigned int k = 1; k <= count; ++k) {
        ZYNPixelImage *frame = a->GetFrame(lastFirst ? count + 1 - k : k);
        if (!frame) return false;
        benchmark::DoNotOptimize(frame);
        frame->Release();
    }
    return true;
}

enum class Way
{
    Whole,       // every frame decoded into the animation
    Describe,    // on demand, no frame asked for
    OnDemand,    // on demand, every frame asked for in order
    LastFirst,   // on demand, every frame asked for from the last one
};

void Run(benchmark::State &state, Factory factory, const Bytes &s, int frames, int side, Way way)
{
    WarmUp(factory, s);
    for (auto _ : state) {
        ZYNVizPixelImageAnimation *a = factory(s.data(), static_cast<int>(s.size()), way == Way::Whole ? 0 : 1);
        bool ok = a && a->GetFramesCount() == static_cast<unsigned int>(frames);
        if (ok && (way == Way::OnDemand || way == Way::LastFirst)) ok = ReadEveryFrame(a, way == Way::LastFirst);
        if (!ok) {
            state.SkipWithError("the animation did not read");
            if (a) a->Release();
            break;
        }
        benchmark::DoNotOptimize(a);
        a->Release();
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate);
    if (way != Way::Describe)
        state.counters["Mpixel/s"] =
            benchmark::Counter(double(frames) * side * side / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}

void MNG16Whole(benchmark::State &state)
{
    const int n = int(state.range(0));
    Run(state, FromMNG, MNGStream(16, n), n, 16, Way::Whole);
}
void MNG16Describe(benchmark::State &state)
{
    const int n = int(state.range(0));
    Run(state, FromMNG, MNGStream(16, n), n, 16, Way::Describe);
}
void MNGWhole(benchmark::State &state)
{
    const int n = int(state.range(0));
    Run(state, FromMNG, MNGStream(1, n), n, 1, Way::Whole);
}
void MNGOnDemand(benchmark::State &state)
{
    const int n = int(state.range(0));
    Run(state, FromMNG, MNGStream(1, n), n, 1, Way::OnDemand);
}
void MNGLastFirst(benchmark::State &state)
{
    const int n = int(state.range(0));
    Run(state, FromMNG, MNGStream(1, n), n, 1, Way::LastFirst);
}
void GIFWhole(benchmark::State &state)
{
    const int n = int(state.range(0));
    Run(state, FromGIF, GIFStream(n), n, 1, Way::Whole);
}
void GIFOnDemand(benchmark::State &state)
{
    const int n = int(state.range(0));
    Run(state, FromGIF, GIFStream(n), n, 1, Way::OnDemand);
}

// Every page read alone through the administrator, as the pages of a
// multipage file are read by callers that know nothing of animations.
void GIFPageByPage(benchmark::State &state)
{
    const int n = int(state.range(0));
    const Bytes &g = GIFStream(n);
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    WarmUp(FromGIF, g);
    for (auto _ : state) {
        for (int page = 0; page < n; ++page) {
            ZYNPixelImage *image = nullptr;
            if (administrator->Read(g.data(), static_cast<int>(g.size()), image, page) < 0 || !image) {
                state.SkipWithError("a page did not read");
                if (image) image->Release();
                return;
            }
            image->Release();
        }
    }
    state.counters["frames/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}

void Counts(benchmark::internal::Benchmark *b)
{
    b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
}
void SmallCounts(benchmark::internal::Benchmark *b)
{
    b->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
}
} // namespace

BENCHMARK(MNG16Whole)->Name("mng/read_whole/16x16")->Apply(SmallCounts);
BENCHMARK(MNG16Describe)->Name("mng/describe_on_demand/16x16")->Apply(SmallCounts);
BENCHMARK(MNGWhole)->Name("mng/read_whole/1x1")->Apply(Counts);
BENCHMARK(MNGOnDemand)->Name("mng/read_on_demand/1x1")->Apply(Counts);
BENCHMARK(GIFWhole)->Name("gif/read_whole/1x1")->Apply(Counts);
BENCHMARK(GIFOnDemand)->Name("gif/read_on_demand/1x1")->Apply(Counts);
BENCHMARK(MNGLastFirst)->Name("mng/read_on_demand_last_first/1x1")->Apply(SmallCounts);
BENCHMARK(GIFPageByPage)->Name("gif/administrator_page_by_page/1x1")->Apply(SmallCounts);
BENCHMARK_MAIN();
