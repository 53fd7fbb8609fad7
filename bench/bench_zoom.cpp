// Speed of CreateZoomedImage and of the quarter turn, in Mpixel/s of output,
// against the fastest single-threaded peers on the same input in the same
// run.  On a 4000 x 3000 RGB photo:
//   - quality 2 reduction to 1000 x 750 (peers: libvips' shrink, stb box and
//     triangle filters);
//   - quality 3 enlargement to 8000 x 6000 (libvips' affine with the bilinear
//     interpolator, stb box and triangle);
//   - quality 1 to 3000 x 2250 (libvips' resize with the nearest kernel, stb
//     box and triangle);
//   - rotation by 90 (libvips' rot).
// Every peer writes a fresh output buffer per iteration, as the zoom makes a
// fresh image.  Run libvips with VIPS_CONCURRENCY=1: it is set to one
// thread here as well, and its operation cache is off so that every
// iteration computes its pixels.
// A size sweep of the quality 2 reduction to a quarter of each side, from
// sources of 1000 x 750 to 8000 x 6000, shows what fresh memory costs at
// large sizes.
// Also every quality at the odd factors 0.37 and 1.7, and a text-like
// bilevel A4 page at 300 dpi zoomed on its coded rows (quality 1), through
// grey (quality 2) and turned by 90 (no peer works on coded rows).
#include "ZYNPixelImage.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#if defined(ZYN_HAVE_STB)
#include <stb_image_resize.h>
#endif
#if defined(ZYN_HAVE_VIPS)
#include <vips/vips.h>
#endif

namespace
{
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// A released-on-exit image with every byte set from its position, so the
// work is done on real, varied data.
struct BenchImage
{
    BenchImage(int width, int height, ZYNPixelImageFormat format) : image(new ZYNPixelImage(width, height, format))
    {
        unsigned char *p = image->GetPixelsToModify();
        const size_t n = static_cast<size_t>(width) * height * image->GetBytesPerPixel();
        for (size_t i = 0; p && i < n; ++i) p[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    }
    ~BenchImage() { image->Release(); }
    ZYNPixelImage *image;
};

// The one photo every RGB job and every peer works on.
const ZYNPixelImage &Photo()
{
    static BenchImage photo(kWidth, kHeight, RGB);
    return *photo.image;
}

void SetRate(benchmark::State &state, double outputPixels)
{
    state.counters["Mpixel/s"] =
        benchmark::Counter(outputPixels * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// ---------------------------------------------------------------------------
// Ours.

void ZoomTo(benchmark::State &state, const ZYNPixelImage &source, int width, int height, int quality)
{
    if (!source.GetPixelsToRead()) {
        state.SkipWithError("no image");
        return;
    }
    for (auto _ : state) {
        ZYNPixelImage *zoomed = source.CreateZoomedImage(width, height, quality);
        if (!zoomed) {
            state.SkipWithError("zoom failed");
            return;
        }
        benchmark::DoNotOptimize(zoomed->GetPixelsToRead());
        zoomed->Release();
    }
    SetRate(state, static_cast<double>(width) * height);
}

void BM_Reduce_RGB_4000x3000_to_1000x750_Ours_Q2(benchmark::State &state) { ZoomTo(state, Photo(), 1000, 750, 2); }
void BM_Enlarge_RGB_4000x3000_to_8000x6000_Ours_Q3(benchmark::State &state) { ZoomTo(state, Photo(), 8000, 6000, 3); }
void BM_Point_RGB_4000x3000_to_3000x2250_Ours_Q1(benchmark::State &state) { ZoomTo(state, Photo(), 3000, 2250, 1); }

void BM_Rotate90_RGB_4000x3000_Ours(benchmark::State &state)
{
    const ZYNPixelImage &photo = Photo();
    for (auto _ : state) {
        ZYNPixelImage *turned = photo.CreateRotatedImage(90);
        if (!turned) {
            state.SkipWithError("rotation refused");
            return;
        }
        benchmark::DoNotOptimize(turned->GetPixelsToRead());
        turned->Release();
    }
    SetRate(state, static_cast<double>(kWidth) * kHeight);
}

BENCHMARK(BM_Reduce_RGB_4000x3000_to_1000x750_Ours_Q2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// stb_image_resize: linear colour space, edges clamped, no alpha.

#if defined(ZYN_HAVE_STB)
void StbResize(benchmark::State &state, int width, int height, stbir_filter filter)
{
    const ZYNPixelImage &photo = Photo();
    const unsigned char *in = photo.GetPixelsToRead();
    if (!in) {
        state.SkipWithError("no image");
        return;
    }
    const size_t outBytes = static_cast<size_t>(width) * height * 3;
    for (auto _ : state) {
        std::unique_ptr<unsigned char[]> out(new unsigned char[outBytes]);
        if (!stbir_resize_uint8_generic(in, kWidth, kHeight, 0, out.get(), width, height, 0, 3,
                                        STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, filter,
                                        STBIR_COLORSPACE_LINEAR, nullptr)) {
            state.SkipWithError("stbir failed");
            return;
        }
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
    }
    SetRate(state, static_cast<double>(width) * height);
}

void BM_Reduce_RGB_4000x3000_to_1000x750_StbBox(benchmark::State &s) { StbResize(s, 1000, 750, STBIR_FILTER_BOX); }
void BM_Reduce_RGB_4000x3000_to_1000x750_StbTriangle(benchmark::State &s)
{
    StbResize(s, 1000, 750, STBIR_FILTER_TRIANGLE);
}
void BM_Enlarge_RGB_4000x3000_to_8000x6000_StbBox(benchmark::State &s) { StbResize(s, 8000, 6000, STBIR_FILTER_BOX); }
void BM_Enlarge_RGB_4000x3000_to_8000x6000_StbTriangle(benchmark::State &s)
{
    StbResize(s, 8000, 6000, STBIR_FILTER_TRIANGLE);
}
void BM_Point_RGB_4000x3000_to_3000x2250_StbBox(benchmark::State &s) { StbResize(s, 3000, 2250, STBIR_FILTER_BOX); }
void BM_Point_RGB_4000x3000_to_3000x2250_StbTriangle(benchmark::State &s)
{
    StbResize(s, 3000, 2250, STBIR_FILTER_TRIANGLE);
}
#endif

// ---------------------------------------------------------------------------
// libvips, one thread, no operation cache.

#if defined(ZYN_HAVE_VIPS)
// Starts libvips once for the whole program.
bool VipsReady()
{
    static const bool ready = [] {
        if (VIPS_INIT("bench_zoom") != 0) return false;
        vips_concurrency_set(1);
        vips_cache_set_max(0);
        return true;
    }();
    return ready;
}

// The photo's bytes as a libvips image (not copied); unreferenced on exit.
struct VipsPhoto
{
    VipsPhoto()
    {
        const ZYNPixelImage &photo = Photo();
        const unsigned char *bytes = photo.GetPixelsToRead();
        if (VipsReady() && bytes)
            image = vips_image_new_from_memory(bytes, static_cast<size_t>(kWidth) * kHeight * 3, kWidth, kHeight, 3,
                                               VIPS_FORMAT_UCHAR);
    }
    ~VipsPhoto()
    {
        if (image) g_object_unref(image);
    }
    VipsImage *image = nullptr;
};

VipsImage *VipsInput()
{
    static VipsPhoto photo;
    return photo.image;
}

// Runs `build` (input -> new lazy image, 0 on success) and forces every
// output pixel into a fresh memory buffer.
template <typename Build>
void VipsJob(benchmark::State &state, int width, int height, Build build)
{
    VipsImage *in = VipsInput();
    if (!in) {
        state.SkipWithError("libvips not ready");
        return;
    }
    for (auto _ : state) {
        VipsImage *out = nullptr;
        if (build(in, &out) != 0 || !out) {
            state.SkipWithError(vips_error_buffer());
            return;
        }
        if (vips_image_get_width(out) != width || vips_image_get_height(out) != height) {
            g_object_unref(out);
            state.SkipWithError("libvips made another size");
            return;
        }
        size_t size = 0;
        void *pixels = vips_image_write_to_memory(out, &size);
        g_object_unref(out);
        if (!pixels) {
            state.SkipWithError(vips_error_buffer());
            return;
        }
        benchmark::DoNotOptimize(pixels);
        g_free(pixels);
    }
    SetRate(state, static_cast<double>(width) * height);
}

void BM_Reduce_RGB_4000x3000_to_1000x750_VipsShrink(benchmark::State &state)
{
    VipsJob(state, 1000, 750, [](VipsImage *in, VipsImage **out) { return vips_shrink(in, out, 4.0, 4.0, nullptr); });
}

void BM_Enlarge_RGB_4000x3000_to_8000x6000_VipsAffineBilinear(benchmark::State &state)
{
    VipsJob(state, 8000, 6000, [](VipsImage *in, VipsImage **out) {
        return vips_affine(in, out, 2.0, 0.0, 0.0, 2.0, "interpolate", vips_interpolate_bilinear_static(), nullptr);
    });
}

void BM_Point_RGB_4000x3000_to_3000x2250_VipsResizeNearest(benchmark::State &state)
{
    VipsJob(state, 3000, 2250, [](VipsImage *in, VipsImage **out) {
        return vips_resize(in, out, 0.75, "kernel", VIPS_KERNEL_NEAREST, nullptr);
    });
}

void BM_Rotate90_RGB_4000x3000_VipsRot(benchmark::State &state)
{
    VipsJob(state, kHeight, kWidth,
            [](VipsImage *in, VipsImage **out) { return vips_rot(in, out, VIPS_ANGLE_D90, nullptr); });
}
#endif

// Each job's rows next to each other: ours, then the peers.
#if defined(ZYN_HAVE_VIPS)
BENCHMARK(BM_Reduce_RGB_4000x3000_to_1000x750_VipsShrink)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
#if defined(ZYN_HAVE_STB)
BENCHMARK(BM_Reduce_RGB_4000x3000_to_1000x750_StbBox)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Reduce_RGB_4000x3000_to_1000x750_StbTriangle)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK(BM_Enlarge_RGB_4000x3000_to_8000x6000_Ours_Q3)->Unit(benchmark::kMillisecond)->UseRealTime();
#if defined(ZYN_HAVE_VIPS)
BENCHMARK(BM_Enlarge_RGB_4000x3000_to_8000x6000_VipsAffineBilinear)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
#if defined(ZYN_HAVE_STB)
BENCHMARK(BM_Enlarge_RGB_4000x3000_to_8000x6000_StbBox)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Enlarge_RGB_4000x3000_to_8000x6000_StbTriangle)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK(BM_Point_RGB_4000x3000_to_3000x2250_Ours_Q1)->Unit(benchmark::kMillisecond)->UseRealTime();
#if defined(ZYN_HAVE_VIPS)
BENCHMARK(BM_Point_RGB_4000x3000_to_3000x2250_VipsResizeNearest)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
#if defined(ZYN_HAVE_STB)
BENCHMARK(BM_Point_RGB_4000x3000_to_3000x2250_StbBox)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Point_RGB_4000x3000_to_3000x2250_StbTriangle)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK(BM_Rotate90_RGB_4000x3000_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
#if defined(ZYN_HAVE_VIPS)
BENCHMARK(BM_Rotate90_RGB_4000x3000_VipsRot)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// ---------------------------------------------------------------------------
// The quality 2 reduction at growing sizes, for a drop at large ones.

// Arguments: source width and height; the result is a quarter of each side.
void BM_ReduceSweep_RGB_Q2(benchmark::State &state)
{
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    BenchImage source(width, height, RGB);
    ZoomTo(state, *source.image, width / 4, height / 4, 2);
}
BENCHMARK(BM_ReduceSweep_RGB_Q2)
    ->ArgNames({"width", "height"})
    ->Args({1000, 750})
    ->Args({2000, 1500})
    ->Args({4000, 3000})
    ->Args({8000, 6000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------
// Every quality at odd factors.  Quality 2 hands enlargements to point
// sampling and quality 3 hands reductions to box averaging, so those two
// rows measure the filter that actually runs.

// Arguments: quality, factor in percent.
void BM_Zoom_RGB_4000x3000(benchmark::State &state)
{
    const ZYNPixelImage &photo = Photo();
    const int quality = static_cast<int>(state.range(0));
    const float factor = static_cast<float>(state.range(1)) / 100.0f;
    if (!photo.GetPixelsToRead()) {
        state.SkipWithError("no image");
        return;
    }
    int w = 0, h = 0;
    for (auto _ : state) {
        ZYNPixelImage *zoomed = photo.CreateZoomedImage(factor, quality);
        if (!zoomed) {
            state.SkipWithError("zoom failed");
            return;
        }
        zoomed->GetSize(w, h);
        benchmark::DoNotOptimize(zoomed->GetPixelsToRead());
        zoomed->Release();
    }
    SetRate(state, static_cast<double>(w) * h);
}
BENCHMARK(BM_Zoom_RGB_4000x3000)
    ->ArgNames({"quality", "percent"})
    ->ArgsProduct({{1, 2, 3}, {37, 170}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------
// Bilevel: an A4 page at 300 dpi, bands of text-like strokes coded row by
// row.

struct BenchPage
{
    BenchPage()
    {
        const int w = 2480, h = 3508, stride = (w + 7) / 8;
        unsigned char *packed = new unsigned char[static_cast<size_t>(stride) * h]();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if ((y / 40) % 2 == 0 && (x * 7 + y * 3) % 23 < 5)
                    packed[static_cast<size_t>(y) * stride + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        image = new ZYNPixelImage(w, h, BILEVEL, packed, DEALLOCATE_WITH_DELETE);
        // A coded image gave the packed rows back; a refused one left them here.
        if (image->GetFormat() != BILEVEL) delete[] packed;
    }
    ~BenchPage() { image->Release(); }
    ZYNPixelImage *image;
};

const ZYNPixelImage &Page()
{
    static BenchPage page;
    return *page.image;
}

// The page point sampled on its coded rows (quality 1) and averaged through
// grey (quality 2).
void BM_Zoom_BILEVEL_A4(benchmark::State &state)
{
    const ZYNPixelImage &page = Page();
    const int quality = static_cast<int>(state.range(0));
    const float factor = static_cast<float>(state.range(1)) / 100.0f;
    int w = 0, h = 0;
    for (auto _ : state) {
        ZYNPixelImage *zoomed = page.CreateZoomedImage(factor, quality);
        if (!zoomed) {
            state.SkipWithError("zoom failed");
            return;
        }
        zoomed->GetSize(w, h);
        zoomed->Release();
    }
    SetRate(state, static_cast<double>(w) * h);
}
BENCHMARK(BM_Zoom_BILEVEL_A4)
    ->ArgNames({"quality", "percent"})
    ->ArgsProduct({{1, 2}, {37, 170}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Rotate90_BILEVEL_A4(benchmark::State &state)
{
    const ZYNPixelImage &page = Page();
    int w = 0, h = 0;
    page.GetSize(w, h);
    for (auto _ : state) {
        ZYNPixelImage *turned = page.CreateRotatedImage(90);
        if (!turned) {
            state.SkipWithError("rotation refused");
            return;
        }
        benchmark::DoNotOptimize(turned);
        turned->Release();
    }
    SetRate(state, static_cast<double>(w) * h);
}
BENCHMARK(BM_Rotate90_BILEVEL_A4)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
