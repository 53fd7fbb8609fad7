// Speed of the pixel format conversions on a photo-sized image (4000 x 3000):
// every kernel cell of the conversion matrix between byte layouts, the
// bilevel expansions and the threshold coding, the float-to-byte conversion
// and the in-place secondary layouts, each beside memcpy of the same number
// of bytes in the same run.  Kernels run on buffers written once before any
// measurement, so that the figures are those of the pixel loops and not of
// the first touch of fresh pages; two end-to-end Duplicate calls show what
// allocation adds.  Every benchmark reports Mpixel/s and GB/s (bytes read
// plus bytes written, per second; memcpy of n bytes moves 2 n), and the run
// ends with a table of each kernel's GB/s against its memcpy (medians when
// repetitions are asked for).  Bilevel rows come from a text-like page and,
// as the worst case of the run coder, from the error-diffused photo; their
// benchmarks also count the runs.  With ZYN_FORCE_SCALAR_KERNELS defined the
// scalar twins of the vector kernels are measured instead.
// A size sweep (1000 x 750 to 8000 x 6000) of Duplicate(RGBA) of an RGB image
// and of the RGB to RGBA kernel shows what fresh memory costs once buffers
// outgrow the allocator's reuse: the Duplicate rows count the page faults
// per call as well.
#include "CCITT.h"
#include "ZYNPixelImage.h"

#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "conversion/ZYNPixelConversionKernels.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace
{
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

// ---------------------------------------------------------------------------
// Inputs, made on first use and kept to the end of the run.

// A buffer of `bytes` bytes, every page written once.
unsigned char *TouchedBuffer(size_t bytes)
{
    static std::vector<std::unique_ptr<unsigned char[]>> kept;
    kept.emplace_back(new unsigned char[bytes]);
    std::memset(kept.back().get(), 0x5A, bytes);
    return kept.back().get();
}

// Picture-like bytes: a smooth pattern with some noise, the same for every
// layout of the same pixel size.
const unsigned char *PhotoBytes(int bytesPerPixel)
{
    static const unsigned char *photos[5] = {};
    const unsigned char *&photo = photos[bytesPerPixel];
    if (!photo) {
        unsigned char *p = TouchedBuffer(kPixels * bytesPerPixel);
        photo = p;
        uint32_t noise = 12345;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < bytesPerPixel; ++c) {
                    noise = noise * 1664525u + 1013904223u;
                    *p++ = static_cast<unsigned char>(((x / 7 + y / 5 + 50 * c) & 0xFF) ^ ((noise >> 29) & 3));
                }
    }
    return photo;
}

// The one target of every kernel, large enough for four bytes per pixel.
unsigned char *Target()
{
    static unsigned char *target = TouchedBuffer(kPixels * 4);
    return target;
}

// RGB_f pixels: mostly inside [0, 1], a few below and above.
const float *PhotoFloats()
{
    static const float *floats = nullptr;
    if (!floats) {
        static std::unique_ptr<float[]> kept(new float[kPixels * 3]);
        const unsigned char *bytes = PhotoBytes(3);
        for (size_t i = 0; i < kPixels * 3; ++i) kept[i] = (static_cast<float>(bytes[i]) - 8.0f) / 240.0f;
        floats = kept.get();
    }
    return floats;
}

// Grey rows of a scanned text page, 0 and 255 only: lines of 24 rows of
// short black strokes between white gaps, 8 white rows between lines and
// white margins, so that coded rows have runs of a few to a few dozen
// pixels, as documents do.
const unsigned char *TextGrey()
{
    static const unsigned char *grey = nullptr;
    if (!grey) {
        unsigned char *p = TouchedBuffer(kPixels);
        grey = p;
        uint32_t noise = 987654321;
        auto next = [&noise](uint32_t range) {
            noise = noise * 1664525u + 1013904223u;
            return (noise >> 8) % range;
        };
        constexpr int kMargin = 200;
        for (int y = 0; y < kHeight; ++y) {
            unsigned char *row = p + static_cast<size_t>(y) * kWidth;
            std::memset(row, 255, kWidth);
            if (y % 32 >= 24) continue;
            for (int x = kMargin + static_cast<int>(next(8)); x < kWidth - kMargin;) {
                const int black = 1 + static_cast<int>(next(6));
                for (int k = 0; k < black && x + k < kWidth - kMargin; ++k) row[x + k] = 0;
                x += black + 1 + static_cast<int>(next(24));
            }
        }
    }
    return grey;
}

// Grey rows of 0 and 255 that the photo becomes under error diffusion: the
// worst case of the run coder, runs of one to a few pixels.
const unsigned char *DitheredGrey()
{
    static const unsigned char *grey = nullptr;
    if (!grey) {
        unsigned char *p = TouchedBuffer(kPixels);
        ZYNPixelImage *image = new ZYNPixelImage(kWidth, kHeight, L);
        unsigned char *pixels = image->GetPixelsToModify();
        if (pixels) {
            std::memcpy(pixels, PhotoBytes(1), kPixels);
            ZYNPixelImage *bilevel = image->Duplicate(BILEVEL);
            unsigned char *expanded = bilevel ? ZYNPixelImageAccess::CreateBitmap(*bilevel, L) : nullptr;
            if (expanded) std::memcpy(p, expanded, kPixels);
            delete[] expanded;
            if (bilevel) bilevel->Release();
        }
        image->Release();
        grey = p;
    }
    return grey;
}

struct Release
{
    void operator()(ZYNPixelImage *image) const { image->Release(); }
};
using ImageHolder = std::unique_ptr<ZYNPixelImage, Release>;

// The coded rows of one of the grey pages above, with their size and the
// number of runs they hold (what the row coder's work grows with).
struct BiLevelInput
{
    ImageHolder image;
    size_t codedBytes = 0;
    size_t runs = 0;
};

const BiLevelInput &CodedRows(bool text)
{
    static BiLevelInput inputs[2];
    BiLevelInput &input = inputs[text ? 1 : 0];
    if (!input.image) {
        input.image.reset(ZYNPixelImageAccess::NewBiLevelFromGrey(kWidth, kHeight, text ? TextGrey() : DitheredGrey()));
        const int *lengths = ZYNPixelImageAccess::RunsLength(*input.image);
        const unsigned char *const *rows = ZYNPixelImageAccess::Runs(*input.image);
        for (int y = 0; lengths && rows && y < kHeight; ++y) {
            input.codedBytes += static_cast<size_t>(lengths[y]);
            input.runs += CCITT::decode(rows[y], static_cast<unsigned int>(lengths[y]), kWidth).size();
        }
    }
    return input;
}

// ---------------------------------------------------------------------------
// Counters and the record the summary is made from.

void SetRates(benchmark::State &state, double pixels, double bytes)
{
    const double iterations = static_cast<double>(state.iterations());
    if (pixels > 0)
        state.counters["Mpixel"] = benchmark::Counter(pixels * iterations / 1e6, benchmark::Counter::kIsRate);
    state.counters["GB"] = benchmark::Counter(bytes * iterations / 1e9, benchmark::Counter::kIsRate);
}

// Every kernel benchmark by name, with the memcpy benchmark that moves the
// same bytes.
std::vector<std::pair<std::string, std::string>> gKernelToMemcpy;

// ---------------------------------------------------------------------------
// Benchmarks.

const char *Name(ZYNPixelImageFormat format) { return ZYNGetPixelFormatInfo(format)->name; }
int Bytes(ZYNPixelImageFormat format) { return ZYNGetPixelFormatInfo(format)->bytesPerPixel; }

void RunCell(benchmark::State &state, ZYNPixelImageFormat from, ZYNPixelImageFormat to)
{
    const unsigned char *source = PhotoBytes(Bytes(from));
    unsigned char *target = Target();
    for (auto _ : state) {
        if (!ZYNPixelConversion::ConvertRunInto(from, to, kPixels, source, target)) {
            state.SkipWithError("no kernel");
            return;
        }
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
    }
    SetRates(state, kPixels, static_cast<double>(kPixels) * (Bytes(from) + Bytes(to)));
}

void ExpandRows(benchmark::State &state, ZYNPixelImageFormat to, bool text)
{
    const BiLevelInput &input = CodedRows(text);
    unsigned char *target = Target();
    for (auto _ : state) {
        if (!ZYNPixelConversion::ExpandBiLevelInto(to, target, kWidth, kHeight,
                                                   ZYNPixelImageAccess::RunsLength(*input.image),
                                                   ZYNPixelImageAccess::Runs(*input.image))) {
            state.SkipWithError("no bilevel rows");
            return;
        }
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
    }
    SetRates(state, kPixels, static_cast<double>(input.codedBytes + kPixels * Bytes(to)));
    state.counters["runs"] = static_cast<double>(input.runs);
}

// Grey to coded rows without halftoning, as ChangeFormatBilevel(DITHER_NONE)
// does: every pixel of 128 and above white.  The rows it makes are part of
// the work, so the image holding them is made and released every time.
void CodeRows(benchmark::State &state, bool text)
{
    const unsigned char *grey = text ? TextGrey() : DitheredGrey();
    const BiLevelInput &input = CodedRows(text);
    for (auto _ : state) {
        ImageHolder bilevel(ZYNPixelImageAccess::NewBiLevelFromGrey(kWidth, kHeight, grey));
        if (!bilevel || !ZYNPixelImageAccess::IsValid(*bilevel)) {
            state.SkipWithError("coding refused");
            return;
        }
        benchmark::DoNotOptimize(bilevel.get());
    }
    SetRates(state, kPixels, static_cast<double>(kPixels + input.codedBytes));
    state.counters["runs"] = static_cast<double>(input.runs);
}

void FloatsToBytes(benchmark::State &state)
{
    const float *source = PhotoFloats();
    unsigned char *target = Target();
    for (auto _ : state) {
        ZYNPixelConversion::FloatsToBytes(source, target, kPixels * 3);
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
    }
    SetRates(state, kPixels, static_cast<double>(kPixels) * (3 * sizeof(float) + 3));
}

// The secondary layouts, rewritten in place over an RGBA buffer.
void Reorder(benchmark::State &state, void (*reorder)(unsigned char *, size_t))
{
    unsigned char *pixels = Target();
    std::memcpy(pixels, PhotoBytes(4), kPixels * 4);
    for (auto _ : state) {
        reorder(pixels, kPixels);
        benchmark::DoNotOptimize(pixels);
        benchmark::ClobberMemory();
    }
    SetRates(state, kPixels, static_cast<double>(kPixels) * 8);
}

// memcpy of `bytes()` / 2 bytes: as many read plus written as the kernel
// it stands beside.
void Memcpy(benchmark::State &state, const std::function<size_t()> &bytes)
{
    const size_t count = bytes() / 2;
    // Shared by every memcpy benchmark; the largest is that of the floats.
    static unsigned char *from = TouchedBuffer(kPixels * 15 / 2 + 64);
    static unsigned char *to = TouchedBuffer(kPixels * 15 / 2 + 64);
    if (count > kPixels * 15 / 2 + 64) {
        state.SkipWithError("memcpy buffers too small");
        return;
    }
    for (auto _ : state) {
        std::memcpy(to, from, count);
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
    }
    SetRates(state, 0, 2.0 * static_cast<double>(count));
}

// End to end: the converted copy of an image, allocation of the new buffer
// (fresh pages) and the image around it included.
void Duplicate(benchmark::State &state, ZYNPixelImageFormat from, ZYNPixelImageFormat to)
{
    static ImageHolder images[ZYN_PIXEL_FORMAT_COUNT];
    ImageHolder &source = images[from];
    if (!source) {
        source.reset(new ZYNPixelImage(kWidth, kHeight, from));
        unsigned char *pixels = source->GetPixelsToModify();
        if (pixels) std::memcpy(pixels, PhotoBytes(Bytes(from)), kPixels * Bytes(from));
    }
    for (auto _ : state) {
        ImageHolder copy(source->Duplicate(to));
        if (!copy) {
            state.SkipWithError("conversion refused");
            return;
        }
        benchmark::DoNotOptimize(copy.get());
    }
    SetRates(state, kPixels,
             static_cast<double>(kPixels) * (Bytes(from) + (to == BILEVEL ? 0 : Bytes(to))));
}

// The size sweep: its own images and buffers per size, written once.
struct SweepSize
{
    int width, height;
};
constexpr SweepSize kSweep[] = {{1000, 750}, {2000, 1500}, {4000, 3000}, {8000, 6000}};

// Picture-like RGB bytes of any size (the pattern of PhotoBytes).
std::vector<unsigned char> SweepPhoto(int width, int height)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(width) * height * 3);
    uint32_t noise = 12345;
    unsigned char *p = bytes.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                noise = noise * 1664525u + 1013904223u;
                *p++ = static_cast<unsigned char>(((x / 7 + y / 5 + 50 * c) & 0xFF) ^ ((noise >> 29) & 3));
            }
    return bytes;
}

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The source image of each size, made once: repetitions then measure the
// copies alone, and a new 144 MB source does not push the kept result block
// out of the library's buffer cache between them.
ZYNPixelImage *SweepSource(SweepSize size)
{
    static std::map<std::pair<int, int>, ImageHolder> sources;
    ImageHolder &source = sources[{size.width, size.height}];
    if (!source) {
        source.reset(new ZYNPixelImage(size.width, size.height, RGB));
        unsigned char *bytes = source->GetPixelsToModify();
        if (!bytes) {
            source.reset();
            return nullptr;
        }
        const std::vector<unsigned char> photo = SweepPhoto(size.width, size.height);
        std::memcpy(bytes, photo.data(), photo.size());
    }
    return source.get();
}

void DuplicateSweep(benchmark::State &state, SweepSize size)
{
    const size_t pixels = static_cast<size_t>(size.width) * size.height;
    ZYNPixelImage *source = SweepSource(size);
    if (!source) {
        state.SkipWithError("no image");
        return;
    }
    const long faults = MinorFaults();
    for (auto _ : state) {
        ImageHolder copy(source->Duplicate(RGBA));
        if (!copy) {
            state.SkipWithError("conversion refused");
            return;
        }
        benchmark::DoNotOptimize(copy.get());
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["faults/call"] = static_cast<double>(MinorFaults() - faults) / iterations;
    SetRates(state, static_cast<double>(pixels), static_cast<double>(pixels) * 7);
}

void KernelSweep(benchmark::State &state, SweepSize size)
{
    const size_t pixels = static_cast<size_t>(size.width) * size.height;
    const std::vector<unsigned char> source = SweepPhoto(size.width, size.height);
    std::vector<unsigned char> target(pixels * 4, 0x5A);
    for (auto _ : state) {
        if (!ZYNPixelConversion::ConvertRunInto(RGB, RGBA, pixels, source.data(), target.data())) {
            state.SkipWithError("no kernel");
            return;
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    SetRates(state, static_cast<double>(pixels), static_cast<double>(pixels) * 7);
}

// ---------------------------------------------------------------------------
// Registration.

std::string MemcpyFor(size_t bytesPerPixel)
{
    static std::map<size_t, std::string> registered;
    std::string &name = registered[bytesPerPixel];
    if (name.empty()) {
        name = "BM_Memcpy/" + std::to_string(bytesPerPixel) + "_bytes_per_pixel";
        const size_t bytes = bytesPerPixel * kPixels;
        benchmark::RegisterBenchmark(name.c_str(), [bytes](benchmark::State &state) {
            Memcpy(state, [bytes] { return bytes; });
        })->Unit(benchmark::kMillisecond);
    }
    return name;
}

void Kernel(const std::string &name, const std::string &memcpyName, std::function<void(benchmark::State &)> run)
{
    benchmark::RegisterBenchmark(name.c_str(), run)->Unit(benchmark::kMillisecond);
    gKernelToMemcpy.emplace_back(name, memcpyName);
}

void RegisterAll()
{
    const ZYNPixelImageFormat layouts[] = {L, LA, RGB, RGBA, BGR, BGRA};
    for (ZYNPixelImageFormat from : layouts)
        for (ZYNPixelImageFormat to : layouts)
            if (ZYNPixelConversion::HasRunKernel(from, to))
                Kernel(std::string("BM_Kernel/") + Name(from) + "_to_" + Name(to),
                       MemcpyFor(Bytes(from) + Bytes(to)),
                       [from, to](benchmark::State &state) { RunCell(state, from, to); });

    // The bilevel kernels move bytes that depend on the coded rows: each has
    // a memcpy of its own.
    struct BiLevelCase
    {
        const char *name;
        bool text;
        ZYNPixelImageFormat to; // BILEVEL: the threshold coding of grey rows
    };
    const BiLevelCase bilevel[] = {
        {"BILEVEL_to_L/text", true, L},          {"BILEVEL_to_LA/text", true, LA},
        {"BILEVEL_to_RGB/text", true, RGB},      {"BILEVEL_to_RGBA/text", true, RGBA},
        {"BILEVEL_to_L/dithered", false, L},     {"L_to_BILEVEL_threshold/text", true, BILEVEL},
        {"L_to_BILEVEL_threshold/dithered", false, BILEVEL},
    };
    for (const BiLevelCase &c : bilevel) {
        const std::string memcpyName = std::string("BM_Memcpy/as_") + c.name;
        const bool text = c.text;
        const ZYNPixelImageFormat to = c.to;
        const size_t targetBytes = to == BILEVEL ? 0 : static_cast<size_t>(Bytes(to));
        const size_t sourceBytes = to == BILEVEL ? 1 : 0;
        benchmark::RegisterBenchmark(memcpyName.c_str(), [=](benchmark::State &state) {
            Memcpy(state, [=] { return CodedRows(text).codedBytes + (sourceBytes + targetBytes) * kPixels; });
        })->Unit(benchmark::kMillisecond);
        if (to == BILEVEL)
            Kernel(std::string("BM_Kernel/") + c.name, memcpyName,
                   [text](benchmark::State &state) { CodeRows(state, text); });
        else
            Kernel(std::string("BM_Kernel/") + c.name, memcpyName,
                   [to, text](benchmark::State &state) { ExpandRows(state, to, text); });
    }

    Kernel("BM_Kernel/RGB_f_to_RGB", MemcpyFor(3 * sizeof(float) + 3), FloatsToBytes);
    Kernel("BM_Kernel/RGBA_to_ARGB_in_place", MemcpyFor(8),
           [](benchmark::State &state) { Reorder(state, &ZYNPixelConversion::RGBAToARGB); });
    Kernel("BM_Kernel/RGBA_to_ABGR_in_place", MemcpyFor(8),
           [](benchmark::State &state) { Reorder(state, &ZYNPixelConversion::RGBAToABGR); });

    benchmark::RegisterBenchmark("BM_Duplicate/RGB_to_RGBA", [](benchmark::State &state) {
        Duplicate(state, RGB, RGBA);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Duplicate/RGB_to_BILEVEL_dithered", [](benchmark::State &state) {
        Duplicate(state, RGB, BILEVEL);
    })->Unit(benchmark::kMillisecond);

    for (const SweepSize &size : kSweep) {
        const std::string suffix = "/" + std::to_string(size.width) + "x" + std::to_string(size.height);
        benchmark::RegisterBenchmark(("BM_DuplicateSweep/RGB_to_RGBA" + suffix).c_str(), [size](benchmark::State &state) {
            DuplicateSweep(state, size);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("BM_KernelSweep/RGB_to_RGBA" + suffix).c_str(), [size](benchmark::State &state) {
            KernelSweep(state, size);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
    }
}

// ---------------------------------------------------------------------------
// The summary: the display reporter does the printing, this one keeps the
// figures (the median where there are repetitions).

class SummaryReporter : public benchmark::BenchmarkReporter
{
public:
    explicit SummaryReporter(benchmark::BenchmarkReporter *display) : display_(display) {}

    bool ReportContext(const Context &context) override { return display_->ReportContext(context); }

    void ReportRuns(const std::vector<Run> &reports) override
    {
        for (const Run &run : reports) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            Figures &figures = figures_[run.run_name.function_name];
            if (figures.median && !median) continue;
            figures.median = median;
            const auto pixels = run.counters.find("Mpixel");
            const auto bytes = run.counters.find("GB");
            figures.mpixel = pixels != run.counters.end() ? pixels->second.value : 0.0;
            figures.gb = bytes != run.counters.end() ? bytes->second.value : 0.0;
        }
        display_->ReportRuns(reports);
    }

    void Finalize() override
    {
        display_->Finalize();
        PrintSummary();
    }

private:
    struct Figures
    {
        bool median = false;
        double mpixel = 0, gb = 0;
    };

    void PrintSummary() const
    {
        bool header = false;
        int below = 0;
        for (const auto &pair : gKernelToMemcpy) {
            const auto kernel = figures_.find(pair.first);
            const auto copy = figures_.find(pair.second);
            if (kernel == figures_.end() || copy == figures_.end() || copy->second.gb <= 0) continue;
            if (!header) {
                std::printf("\n%-46s %10s %8s %10s %7s\n", "kernel (vs memcpy of the same bytes)", "Mpixel/s", "GB/s",
                            "memcpy", "ratio");
                header = true;
            }
            const double ratio = kernel->second.gb / copy->second.gb;
            if (ratio < 0.5) ++below;
            std::printf("%-46s %10.0f %8.2f %10.2f %7.2f%s\n", pair.first.c_str() + 10, kernel->second.mpixel,
                        kernel->second.gb, copy->second.gb, ratio, ratio < 0.5 ? "  below half" : "");
        }
        if (header) std::printf("%d kernel(s) below half the memcpy rate\n", below);
        std::fflush(stdout);
    }

    benchmark::BenchmarkReporter *display_;
    std::map<std::string, Figures> figures_;
};

// The summary is plain text: printed only where the display is the console.
bool ConsoleOutput(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0 && std::strcmp(argv[i] + 19, "console") != 0)
            return false;
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    const bool console = ConsoleOutput(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RegisterAll();
    // The library keeps the display reporter for the life of the program.
    benchmark::BenchmarkReporter *display = benchmark::CreateDefaultDisplayReporter();
    if (console) {
        SummaryReporter summary(display);
        benchmark::RunSpecifiedBenchmarks(&summary);
    } else {
        benchmark::RunSpecifiedBenchmarks(display);
    }
    benchmark::Shutdown();
    return 0;
}
