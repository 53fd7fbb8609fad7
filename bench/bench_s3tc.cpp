// Speed of the S3TC block coder and the own decoders on a 2048 x 2048
// photo-like image, per format, in Mpixel/s of wall time, beside two peers
// on the same pixels in the same run: stb_dxt in its normal mode (encoding
// only; gathering its 4 x 4 RGBA blocks is part of its timed work, as the
// quantisation and gathering are part of ours) and libsquish with its range
// fit (encoding and decoding).  Our coder and decoders use one core, and so
// do the peers: Debian's libsquish spreads whole images over OpenMP threads,
// so main() limits the OpenMP runtime to one thread before any benchmark
// runs (the context line "libsquish threads" says what it got).  libsquish's
// default cluster fit is left out: about 0.3 Mpixel/s, far too slow for the
// run that ctest makes.  Each benchmark is named operation/format/size.
#include "dxtn/ZYNDXTnCoder.h"

#include <benchmark/benchmark.h>

#if ZYN_HAVE_SQUISH
#include <squish.h>
#endif
#if ZYN_HAVE_STB
// The implementation is compiled into Debian's libstb: the header only.
#include <stb_dxt.h>
#endif

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr int kSize = 2048;

// Smooth gradients, a soft texture, an edge and a little noise; alpha a soft
// wave across the DXT1 threshold.
const std::vector<unsigned char> &Picture(int bpp)
{
    static const std::vector<unsigned char> rgba = [] {
        std::vector<unsigned char> out(size_t(kSize) * kSize * 4);
        uint32_t seed = 7;
        auto clamp = [](double v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = static_cast<int>((seed >> 24) % 9) - 4;
                const double fx = x / 512.0, fy = y / 384.0, texture = 12 * std::sin(x * 0.31) * std::cos(y * 0.23);
                const bool disc = (fx - 2) * (fx - 2) + (fy - 3) * (fy - 3) < 1;
                unsigned char *p = &out[(size_t(y) * kSize + x) * 4];
                p[0] = clamp((disc ? 200 : 120 + 80 * std::sin(5 * fx + 2 * fy)) + texture + noise);
                p[1] = clamp((disc ? 60 : 110 + 70 * std::cos(3 * fx - 6 * fy)) + texture + noise);
                p[2] = clamp((disc ? 40 : 90 + 60 * std::sin(4 * fy + 1)) - texture + noise);
                p[3] = clamp(128 + 127 * std::sin(0.012 * x + 0.007 * y));
            }
        }
        return out;
    }();
    static const std::vector<unsigned char> rgb = [] {
        std::vector<unsigned char> out(size_t(kSize) * kSize * 3);
        for (size_t i = 0; i < size_t(kSize) * kSize; ++i)
            for (int k = 0; k < 3; ++k) out[3 * i + k] = rgba[4 * i + k];
        return out;
    }();
    return bpp == 3 ? rgb : rgba;
}

void SetRate(benchmark::State &state)
{
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(kSize) * kSize / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The blocks of each format, kept from the compression benchmark for the
// decompression one so that the picture is coded once per format.
std::unique_ptr<unsigned char[]> &CachedBlocks(ZYNPixelImageFormat format)
{
    static std::unique_ptr<unsigned char[]> blocks[4];
    return blocks[format - RGB_S3TC_DXT1];
}

void Compress(benchmark::State &state, ZYNPixelImageFormat format)
{
    const std::vector<unsigned char> &pixels = Picture(format == RGB_S3TC_DXT1 ? 3 : 4);
    for (auto _ : state) {
        std::unique_ptr<unsigned char[]> blocks(ZYNDXTn::CompressPixels(format, pixels.data(), kSize, kSize, false));
        if (!blocks) {
            state.SkipWithError("compression failed");
            return;
        }
        benchmark::DoNotOptimize(blocks.get());
        CachedBlocks(format) = std::move(blocks);
    }
    SetRate(state);
}

void Decompress(benchmark::State &state, ZYNPixelImageFormat format)
{
    const ZYNPixelImageFormat target = format == RGB_S3TC_DXT1 ? RGB : RGBA;
    std::unique_ptr<unsigned char[]> &blocks = CachedBlocks(format);
    if (!blocks)
        blocks.reset(ZYNDXTn::CompressPixels(format, Picture(target == RGB ? 3 : 4).data(), kSize, kSize, false));
    if (!blocks) {
        state.SkipWithError("compression failed");
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<unsigned char[]> pixels(
            ZYNDXTn::DecodePixels(target, format, blocks.get(), kSize, kSize, false));
        if (!pixels) {
            state.SkipWithError("decompression failed");
            return;
        }
        benchmark::DoNotOptimize(pixels.get());
    }
    SetRate(state);
}

#if ZYN_HAVE_STB
// stb_dxt codes one 4 x 4 block of RGBA pixels at a time; the caller pads.
// 2048 is a multiple of 4, so every block is whole.
void StbCompress(benchmark::State &state, bool alpha)
{
    const std::vector<unsigned char> &pixels = Picture(4);
    const int across = kSize / 4, blockBytes = alpha ? 16 : 8;
    const size_t stride = size_t(kSize) * 4;
    std::vector<unsigned char> blocks(size_t(across) * across * blockBytes);
    for (auto _ : state) {
        unsigned char *out = blocks.data();
        for (int by = 0; by < across; ++by) {
            for (int bx = 0; bx < across; ++bx, out += blockBytes) {
                unsigned char block[64];
                const unsigned char *origin = pixels.data() + size_t(4 * by) * stride + size_t(16 * bx);
                for (int r = 0; r < 4; ++r) std::memcpy(block + 16 * r, origin + r * stride, 16);
                stb_compress_dxt_block(out, block, alpha ? 1 : 0, STB_DXT_NORMAL);
            }
        }
        benchmark::DoNotOptimize(blocks.data());
        benchmark::ClobberMemory();
    }
    SetRate(state);
}
#endif

#if ZYN_HAVE_SQUISH
void SquishCompress(benchmark::State &state, int flags)
{
    const std::vector<unsigned char> &pixels = Picture(4);
    std::vector<unsigned char> blocks(size_t(squish::GetStorageRequirements(kSize, kSize, flags)));
    for (auto _ : state) {
        squish::CompressImage(pixels.data(), kSize, kSize, blocks.data(), flags);
        benchmark::DoNotOptimize(blocks.data());
    }
    SetRate(state);
}

void SquishDecompress(benchmark::State &state, int flags)
{
    const std::vector<unsigned char> &pixels = Picture(4);
    std::vector<unsigned char> blocks(size_t(squish::GetStorageRequirements(kSize, kSize, flags)));
    squish::CompressImage(pixels.data(), kSize, kSize, blocks.data(), flags | squish::kColourRangeFit);
    std::vector<unsigned char> out(pixels.size());
    for (auto _ : state) {
        squish::DecompressImage(out.data(), kSize, kSize, blocks.data(), flags);
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state);
}
#endif
} // namespace

namespace
{
benchmark::internal::Benchmark *Timed(benchmark::internal::Benchmark *b)
{
    return b->Unit(benchmark::kMillisecond)->UseRealTime();
}

const bool kRegistered = [] {
    const ZYNPixelImageFormat formats[] = {RGB_S3TC_DXT1, RGBA_S3TC_DXT1, RGBA_S3TC_DXT3, RGBA_S3TC_DXT5};
    const std::string size = "/2048x2048";
    for (ZYNPixelImageFormat f : formats)
        Timed(benchmark::RegisterBenchmark(("Compress/" + std::string(_GetFormat(f)) + size).c_str(), Compress, f));
    for (ZYNPixelImageFormat f : formats)
        Timed(benchmark::RegisterBenchmark(("Decompress/" + std::string(_GetFormat(f)) + size).c_str(), Decompress, f));
#if ZYN_HAVE_STB
    Timed(benchmark::RegisterBenchmark(("StbCompress/DXT1_normal" + size).c_str(), StbCompress, false));
    Timed(benchmark::RegisterBenchmark(("StbCompress/DXT5_normal" + size).c_str(), StbCompress, true));
#endif
#if ZYN_HAVE_SQUISH
    const struct
    {
        const char *name;
        int flags;
    } peers[] = {{"DXT1", squish::kDxt1}, {"DXT3", squish::kDxt3}, {"DXT5", squish::kDxt5}};
    for (const auto &p : peers)
        Timed(benchmark::RegisterBenchmark(("SquishCompress/" + std::string(p.name) + "_range" + size).c_str(),
                                           SquishCompress, p.flags | squish::kColourRangeFit));
    for (const auto &p : peers)
        Timed(benchmark::RegisterBenchmark(("SquishDecompress/" + std::string(p.name) + size).c_str(), SquishDecompress,
                                           p.flags));
#endif
    return true;
}();

// Limits the OpenMP runtime that Debian's libsquish brings along to one
// thread; the number it then reports, or 0 without an OpenMP runtime.
// libgomp reads OMP_NUM_THREADS when it is loaded, before main(), so the
// variable alone comes too late for it: omp_set_num_threads is called as
// well, looked up in the running process because the benchmark does not
// link the runtime itself.  The variable still serves runtimes that read it
// on first use.
int SingleThreadedOpenMP()
{
    setenv("OMP_NUM_THREADS", "1", 1);
    using SetThreads = void (*)(int);
    using GetThreads = int (*)();
    const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    const auto get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "omp_get_max_threads"));
    if (set) set(1);
    return get ? get() : 0;
}
} // namespace

int main(int argc, char **argv)
{
    const int threads = SingleThreadedOpenMP();
    benchmark::AddCustomContext("libsquish threads", threads ? std::to_string(threads) : "no OpenMP runtime");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
