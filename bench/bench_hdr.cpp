// Speed of the Radiance HDR codec on two generated 2048 x 2048 float RGB
// pictures: a photo-like one (smooth light with sensor noise, so the
// run-length coder finds few runs) and a render-like one (large flat areas,
// long runs).  Our encoding to a memory block and decoding from it go
// through the codec core; the file paths through the generator and the
// interpreter are there for context.  Where they are installed, stb_image /
// stb_image_write and libvips (one thread) encode the same picture and
// decode the same bytes in the same run.  Every figure is Mpixel/s of
// wall-clock time, so that a library working in a helper thread is not
// flattered.
#include "ImageFileIO/Codecs/ZYNHDRCodec.h"
#include "ZYNPixelImage.h"
#include "ZYNVizHDRGenerator.h"
#include "ZYNVizHDRInterpreter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#if ZYN_HAVE_STB
#include <stb_image.h>
#include <stb_image_write.h>
#endif
#if ZYN_HAVE_VIPS
#include <vips/vips.h>
#endif

namespace
{
constexpr int kSize = 2048;
constexpr size_t kPixels = static_cast<size_t>(kSize) * kSize;
constexpr size_t kFloats = 3 * kPixels;

enum class Kind
{
    Photo,
    Render
};

// A reproducible value in [0, 1) for a pixel position and a channel.
float Hash(uint32_t x, uint32_t y, uint32_t c)
{
    uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ c * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return static_cast<float>(h >> 8) / 16777216.0f;
}

// Row 0 at the top, as the peers take it.
std::vector<float> Generate(Kind kind)
{
    std::vector<float> p(kFloats);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            float *q = &p[3 * (static_cast<size_t>(y) * kSize + x)];
            const float fx = static_cast<float>(x) / kSize, fy = static_cast<float>(y) / kSize;
            if (kind == Kind::Photo) {
                // A bright sky fading into a darker ground, tinted across,
                // with a few percent of noise on every channel.
                const float light = std::exp2(5.0f * (1.0f - fy) - 2.0f);
                const float base[3] = {light * (0.6f + 0.4f * fx),
                                       light * (0.7f + 0.2f * std::sin(6.0f * fx + 3.0f * fy)),
                                       light * (1.0f - 0.5f * fx * fy)};
                for (int c = 0; c < 3; ++c)
                    q[c] = base[c] * (1.0f + 0.04f * (Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                                           static_cast<uint32_t>(c)) - 0.5f));
            } else {
                // Tiles of 256 x 256: most flat, each its own colour; one in
                // five a smooth horizontal ramp.
                const uint32_t tx = static_cast<uint32_t>(x / 256), ty = static_cast<uint32_t>(y / 256);
                const float ramp = (tx + 2 * ty) % 5 == 0 ? static_cast<float>(x % 256) / 256.0f : 1.0f;
                for (int c = 0; c < 3; ++c) q[c] = 4.0f * Hash(tx, ty, static_cast<uint32_t>(c)) * ramp;
            }
        }
    return p;
}

// The rows in the other order: top-down pictures become bottom-up ones and
// back.
std::vector<float> Flipped(const float *pixels)
{
    std::vector<float> flipped(kFloats);
    const size_t row = 3 * static_cast<size_t>(kSize);
    for (size_t y = 0; y < static_cast<size_t>(kSize); ++y)
        std::memcpy(&flipped[row * (kSize - 1 - y)], pixels + row * y, row * sizeof(float));
    return flipped;
}

struct Picture
{
    std::vector<float> topDown;         // what the peers encode
    std::vector<float> bottomUp;        // our layout: row 0 at the bottom
    std::vector<unsigned char> encoded; // our encoding: what every reader decodes
};

const Picture &Get(Kind kind)
{
    static Picture pictures[2];
    Picture &p = pictures[kind == Kind::Photo ? 0 : 1];
    if (p.topDown.empty()) {
        p.topDown = Generate(kind);
        p.bottomUp = Flipped(p.topDown.data());
        unsigned char *data = nullptr;
        size_t used = 0, capacity = 0;
        ZYNHDR::Output out(data, used, capacity);
        if (ZYNHDR::EncodeImage(out, p.bottomUp.data(), kSize, kSize)) p.encoded.assign(data, data + used);
        std::free(data);
    }
    return p;
}

// Our decoding of `data` as a top-down picture; empty when it fails.
std::vector<float> DecodeTopDown(const unsigned char *data, size_t size)
{
    std::vector<float> bottomUp(kFloats);
    ZYNHDR::Input in{data, size, 0};
    ZYNHDR::HeaderInfo info;
    ZYNHDR::Resolution res;
    if (!ZYNHDR::ReadHeader(in, info, res) || res.width != kSize || res.height != kSize ||
        !ZYNHDR::ReadPixels(in, res, bottomUp.data()))
        return {};
    return Flipped(bottomUp.data());
}

void SetRate(benchmark::State &state, size_t bytes)
{
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(kPixels) / 1e6,
                           benchmark::Counter::kIsRate);
    if (bytes) state.counters["bytes"] = static_cast<double>(bytes);
}

// What our decoder gives for the picture, to check the peers against.
const std::vector<float> &Reference(Kind kind)
{
    static std::vector<float> refs[2];
    std::vector<float> &ref = refs[kind == Kind::Photo ? 0 : 1];
    if (ref.empty()) ref = DecodeTopDown(Get(kind).encoded.data(), Get(kind).encoded.size());
    return ref;
}

bool SameAsOurs(Kind kind, const float *topDown)
{
    const std::vector<float> &ref = Reference(kind);
    return !ref.empty() && std::memcmp(ref.data(), topDown, kFloats * sizeof(float)) == 0;
}

// Every component within 1/64 of its pixel's largest (two to four mantissa
// steps) of what our decoder gives: for a peer that rounds or centres the
// mantissas its own way.
bool CloseToOurs(Kind kind, const float *topDown)
{
    const std::vector<float> &ref = Reference(kind);
    if (ref.empty()) return false;
    for (size_t i = 0; i < kFloats; i += 3) {
        const float m = std::fmax(ref[i], std::fmax(ref[i + 1], ref[i + 2]));
        for (size_t c = 0; c < 3; ++c)
            if (!(std::fabs(ref[i + c] - topDown[i + c]) <= m / 64.0f + 1e-30f)) return false;
    }
    return true;
}

// Whether a peer's encoding decodes, with our decoder, to the picture.
bool DecodesClose(Kind kind, const unsigned char *data, size_t size)
{
    const std::vector<float> topDown = DecodeTopDown(data, size);
    return !topDown.empty() && CloseToOurs(kind, topDown.data());
}

// ---------------------------------------------------------------------------
// Ours, through the codec core.

void BM_Write_Ours(benchmark::State &state, Kind kind)
{
    const Picture &p = Get(kind);
    size_t bytes = 0;
    for (auto _ : state) {
        unsigned char *data = nullptr;
        size_t used = 0, capacity = 0;
        ZYNHDR::Output out(data, used, capacity);
        if (!ZYNHDR::EncodeImage(out, p.bottomUp.data(), kSize, kSize)) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(data);
        bytes = used;
        std::free(data);
    }
    SetRate(state, bytes);
}

void BM_Read_Ours(benchmark::State &state, Kind kind)
{
    const Picture &p = Get(kind);
    for (auto _ : state) {
        // A new picture every time, as every peer gives one.
        float *pixels = static_cast<float *>(std::malloc(kFloats * sizeof(float)));
        ZYNHDR::Input in{p.encoded.data(), p.encoded.size(), 0};
        ZYNHDR::HeaderInfo info;
        ZYNHDR::Resolution res;
        if (!pixels || !ZYNHDR::ReadHeader(in, info, res) || !ZYNHDR::CanHoldPixels(in, res) ||
            !ZYNHDR::ReadPixels(in, res, pixels))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels);
        benchmark::ClobberMemory();
        std::free(pixels);
    }
    SetRate(state, p.encoded.size());
}

// ---------------------------------------------------------------------------
// Ours, through files.

std::string TempPath()
{
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/bench_hdr_" + std::to_string(getpid()) + ".hdr";
}

ZYNPixelImage *MakeImage(Kind kind)
{
    ZYNPixelImage *image = new ZYNPixelImage(kSize, kSize, RGB_f);
    std::memcpy(image->GetFloatingPixelsToModify(), Get(kind).bottomUp.data(), kFloats * sizeof(float));
    return image;
}

void BM_Write_OursFile(benchmark::State &state, Kind kind)
{
    ZYNPixelImage *image = MakeImage(kind);
    const std::string path = TempPath();
    for (auto _ : state) {
        ZYNVizHDRGenerator writer{ZYNUnicodeString(path.c_str())};
        if (writer.WriteToFile(image) != ZYN_HDR_WRITE_OK) state.SkipWithError("write failed");
    }
    image->Release();
    unlink(path.c_str());
    SetRate(state, 0);
}

void BM_Read_OursFile(benchmark::State &state, Kind kind)
{
    const std::string path = TempPath();
    {
        ZYNPixelImage *image = MakeImage(kind);
        ZYNVizHDRGenerator writer{ZYNUnicodeString(path.c_str())};
        if (writer.WriteToFile(image) != ZYN_HDR_WRITE_OK) state.SkipWithError("write failed");
        image->Release();
    }
    for (auto _ : state) {
        ZYNVizHDRInterpreter reader{ZYNUnicodeString(path.c_str())};
        ZYNPixelImage *image = reader.CreatePixelImageFromFile();
        if (!image) state.SkipWithError("read failed");
        else image->Release();
    }
    unlink(path.c_str());
    SetRate(state, 0);
}

// ---------------------------------------------------------------------------
// stb_image_write and stb_image.

#if ZYN_HAVE_STB
void AppendToVector(void *context, void *data, int size)
{
    std::vector<unsigned char> &sink = *static_cast<std::vector<unsigned char> *>(context);
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    sink.insert(sink.end(), bytes, bytes + size);
}

void BM_Write_Stb(benchmark::State &state, Kind kind)
{
    const Picture &p = Get(kind);
    // The sink keeps its capacity from one iteration to the next: the peer
    // is spared the growth that ours pays every time.
    std::vector<unsigned char> sink;
    for (auto _ : state) {
        sink.clear();
        if (!stbi_write_hdr_to_func(&AppendToVector, &sink, kSize, kSize, 3, p.topDown.data()))
            state.SkipWithError("stbi_write_hdr_to_func failed");
        benchmark::DoNotOptimize(sink.data());
    }
    if (!DecodesClose(kind, sink.data(), sink.size())) state.SkipWithError("stb_image_write wrote other pixels");
    SetRate(state, sink.size());
}

void BM_Read_Stb(benchmark::State &state, Kind kind)
{
    const Picture &p = Get(kind);
    {
        int w = 0, h = 0, n = 0;
        float *pixels = stbi_loadf_from_memory(p.encoded.data(), static_cast<int>(p.encoded.size()), &w, &h, &n, 3);
        const bool same = pixels && w == kSize && h == kSize && SameAsOurs(kind, pixels);
        stbi_image_free(pixels);
        if (!same) {
            state.SkipWithError("stb_image decodes to other pixels");
            return;
        }
    }
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        float *pixels = stbi_loadf_from_memory(p.encoded.data(), static_cast<int>(p.encoded.size()), &w, &h, &n, 3);
        if (!pixels) state.SkipWithError("stbi_loadf_from_memory failed");
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    SetRate(state, p.encoded.size());
}
#endif

// ---------------------------------------------------------------------------
// libvips, one thread, no operation cache.

#if ZYN_HAVE_VIPS
bool StartVips()
{
    static const bool started = [] {
        setenv("VIPS_CONCURRENCY", "1", 1);
        if (VIPS_INIT("bench_hdr") != 0) return false;
        vips_concurrency_set(1);
        // The same load again must not come from the cache.
        vips_cache_set_max(0);
        return true;
    }();
    return started;
}

void BM_Write_Vips(benchmark::State &state, Kind kind)
{
    const Picture &p = Get(kind);
    if (!StartVips()) {
        state.SkipWithError("vips did not start");
        return;
    }
    VipsImage *memory = vips_image_new_from_memory(p.topDown.data(), kFloats * sizeof(float), kSize, kSize, 3,
                                                   VIPS_FORMAT_FLOAT);
    // Plain three-band floats would be saved as something else (black):
    // they have to be called linear RGB.
    VipsImage *image = nullptr;
    if (!memory || vips_copy(memory, &image, "interpretation", VIPS_INTERPRETATION_scRGB, nullptr) != 0) {
        if (memory) g_object_unref(memory);
        state.SkipWithError("vips image from memory failed");
        return;
    }
    g_object_unref(memory);
    {
        void *buffer = nullptr;
        size_t length = 0;
        const bool close = vips_radsave_buffer(image, &buffer, &length, nullptr) == 0 &&
                           DecodesClose(kind, static_cast<unsigned char *>(buffer), length);
        g_free(buffer);
        if (!close) {
            g_object_unref(image);
            state.SkipWithError("libvips wrote other pixels");
            return;
        }
    }
    size_t bytes = 0;
    for (auto _ : state) {
        void *buffer = nullptr;
        size_t length = 0;
        if (vips_radsave_buffer(image, &buffer, &length, nullptr) != 0)
            state.SkipWithError("vips_radsave_buffer failed");
        benchmark::DoNotOptimize(buffer);
        bytes = length;
        g_free(buffer);
    }
    g_object_unref(image);
    SetRate(state, bytes);
}

// Loads `data` and decodes it to floats in a new block; null on failure.
float *VipsDecode(const std::vector<unsigned char> &data)
{
    VipsImage *coded = nullptr;
    if (vips_radload_buffer(const_cast<unsigned char *>(data.data()), data.size(), &coded, nullptr) != 0)
        return nullptr;
    VipsImage *floats = nullptr;
    const int failed = vips_rad2float(coded, &floats, nullptr);
    g_object_unref(coded);
    if (failed) return nullptr;
    size_t size = 0;
    void *pixels = vips_image_write_to_memory(floats, &size);
    g_object_unref(floats);
    if (pixels && size != kFloats * sizeof(float)) {
        g_free(pixels);
        return nullptr;
    }
    return static_cast<float *>(pixels);
}

void BM_Read_Vips(benchmark::State &state, Kind kind)
{
    const Picture &p = Get(kind);
    if (!StartVips()) {
        state.SkipWithError("vips did not start");
        return;
    }
    {
        float *pixels = VipsDecode(p.encoded);
        // libvips centres each mantissa in its step.
        const bool same = pixels && CloseToOurs(kind, pixels);
        g_free(pixels);
        if (!same) {
            state.SkipWithError("libvips decodes to other pixels");
            return;
        }
    }
    for (auto _ : state) {
        float *pixels = VipsDecode(p.encoded);
        if (!pixels) state.SkipWithError("vips decode failed");
        benchmark::DoNotOptimize(pixels);
        g_free(pixels);
    }
    SetRate(state, p.encoded.size());
}
#endif

#define ZYN_HDR_BENCH(fn)                                                                                             \
    BENCHMARK_CAPTURE(fn, photo, Kind::Photo)->Unit(benchmark::kMillisecond)->UseRealTime();                          \
    BENCHMARK_CAPTURE(fn, render, Kind::Render)->Unit(benchmark::kMillisecond)->UseRealTime()

ZYN_HDR_BENCH(BM_Write_Ours);
#if ZYN_HAVE_STB
ZYN_HDR_BENCH(BM_Write_Stb);
#endif
#if ZYN_HAVE_VIPS
ZYN_HDR_BENCH(BM_Write_Vips);
#endif
ZYN_HDR_BENCH(BM_Write_OursFile);
ZYN_HDR_BENCH(BM_Read_Ours);
#if ZYN_HAVE_STB
ZYN_HDR_BENCH(BM_Read_Stb);
#endif
#if ZYN_HAVE_VIPS
ZYN_HDR_BENCH(BM_Read_Vips);
#endif
ZYN_HDR_BENCH(BM_Read_OursFile);
} // namespace

BENCHMARK_MAIN();
