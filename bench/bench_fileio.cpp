// Speed of the file roads through the raster administrator, in Mpixel/s, on
// a 4000 x 3000 photo-like picture written as PNG, JPEG (quality 90) and
// TIFF (none, LZW): reading a memory block and a file into an image,
// writing an image to a memory block and to a file, beside the raw
// libraries (libpng's simplified API, TurboJPEG, libtiff) and libvips (one
// thread) on the same bytes in the same run.  The administrator asks the
// open-library engine first, so what is measured above the raw library is
// the engine lookup, the guarding and the layout work.
// GetImageInfo of the JPEG reads no pixels: compare it with the JPEG read.
// CreateFromFile, the front end with the default engine order, is measured
// on the same files beside the administrator with the open-library engine.
#include "ZYNMMRasterAdministrator.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelImage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(ZYN_HAVE_PNG)
#include <png.h>
#endif
#if defined(ZYN_HAVE_TURBOJPEG)
#include <turbojpeg.h>
#endif
#if defined(ZYN_HAVE_LIBTIFF)
#include <tiffio.h>
#endif
#if defined(ZYN_HAVE_VIPS)
#include <vips/vips.h>
#endif

namespace
{
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr double kPixels = double(kWidth) * kHeight;

void SetRate(benchmark::State &state)
{
    state.counters["Mpixel/s"] =
        benchmark::Counter(kPixels * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// Smooth gradients with mild noise: compresses like a photograph, not like
// noise or a flat field.
ZYNPixelImage *MakePhoto()
{
    ZYNPixelImage *image = new ZYNPixelImage(kWidth, kHeight, RGB);
    unsigned char *p = image->GetPixelsToModify();
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 29) - 4;
            const double fx = x / double(kWidth), fy = y / double(kHeight);
            const int r = int(128 + 100 * std::sin(6.0 * fx + 2.0 * fy)) + noise;
            const int g = int(128 + 90 * std::cos(4.0 * fy - 3.0 * fx)) + noise;
            const int b = int(60 + 150 * fx * fy) + noise;
            unsigned char *q = p + (size_t(y) * kWidth + x) * 3;
            q[0] = uint8_t(std::min(255, std::max(0, r)));
            q[1] = uint8_t(std::min(255, std::max(0, g)));
            q[2] = uint8_t(std::min(255, std::max(0, b)));
        }
    return image;
}

struct Job
{
    const char *name;
    ZYNMMImageFormat format;
    ZYNMMImageCompression compression;
    std::vector<unsigned char> bytes; // the file as the engine writes it
    std::string path;
};

struct Fixture
{
    ZYNMMRasterAdministrator *admin = nullptr;
    ZYNPixelImage *photo = nullptr;
    std::vector<Job> jobs;
    std::string folder;

    Fixture()
    {
        admin = ZYNMMRasterAdministrator::GetInstance();
        admin->SetFavoriteEngine("OPENAPI");
        photo = MakePhoto();
        char pattern[] = "/tmp/zyn-bench-fileio-XXXXXX";
        folder = mkdtemp(pattern) ? pattern : "/tmp";
        jobs.push_back({"PNG", MMIF_PNG, MMIC_DEFAULT, {}, {}});
        jobs.push_back({"JPEG", MMIF_JPEG, MMIC_DEFAULT, {}, {}});
        jobs.push_back({"TIFF_none", MMIF_TIFF, MMIC_UNCOMPRESSED, {}, {}});
        jobs.push_back({"TIFF_LZW", MMIF_TIFF, MMIC_LZW, {}, {}});
        for (Job &job : jobs)
        {
            ZYNMMImageWriteProp prop = Prop(job);
            unsigned char *block = nullptr;
            int length = 0;
            if (admin->Write(photo, block, length, prop) == S_OK)
                job.bytes.assign(block, block + length);
            delete[] block;
            job.path = folder + "/photo-" + job.name + (job.format == MMIF_PNG ? ".png" : job.format == MMIF_JPEG ? ".jpg" : ".tif");
            if (FILE *f = std::fopen(job.path.c_str(), "wb"))
            {
                std::fwrite(job.bytes.data(), 1, job.bytes.size(), f);
                std::fclose(f);
            }
        }
    }
    ~Fixture()
    {
        for (const Job &job : jobs)
            unlink(job.path.c_str());
        rmdir(folder.c_str());
        photo->Release();
    }
    static ZYNMMImageWriteProp Prop(const Job &job)
    {
        ZYNMMImageWriteProp prop;
        prop._format = job.format;
        prop._comp = job.compression;
        prop._quality = 90;
        return prop;
    }
};

Fixture &Data()
{
    static Fixture fixture;
    return fixture;
}

const Job &JobOf(benchmark::State &state) { return Data().jobs[size_t(state.range(0))]; }

void NameJobs(benchmark::internal::Benchmark *b)
{
    for (int i = 0; i < 4; ++i)
        b->Arg(i);
}

// ---------------------------------------------------------------------------
// The administrator.

void BM_Admin_ReadMemory(benchmark::State &state)
{
    const Job &job = JobOf(state);
    state.SetLabel(job.name);
    for (auto _ : state)
    {
        ZYNPixelImage *image = nullptr;
        if (Data().admin->Read(job.bytes.data(), int(job.bytes.size()), image, 0) != S_OK || !image)
        {
            state.SkipWithError("read failed");
            break;
        }
        image->Release();
    }
    SetRate(state);
}
BENCHMARK(BM_Admin_ReadMemory)->Apply(NameJobs)->Unit(benchmark::kMillisecond);

void BM_Admin_ReadFile(benchmark::State &state)
{
    const Job &job = JobOf(state);
    state.SetLabel(job.name);
    const ZYNUnicodeString path(job.path.c_str());
    for (auto _ : state)
    {
        ZYNPixelImage *image = nullptr;
        if (Data().admin->Read(path, image, 0, 0) != S_OK || !image)
        {
            state.SkipWithError("read failed");
            break;
        }
        image->Release();
    }
    SetRate(state);
}
BENCHMARK(BM_Admin_ReadFile)->Apply(NameJobs)->Unit(benchmark::kMillisecond);

void BM_Admin_WriteMemory(benchmark::State &state)
{
    const Job &job = JobOf(state);
    state.SetLabel(job.name);
    const ZYNMMImageWriteProp prop = Fixture::Prop(job);
    for (auto _ : state)
    {
        unsigned char *block = nullptr;
        int length = 0;
        if (Data().admin->Write(Data().photo, block, length, prop) != S_OK)
        {
            state.SkipWithError("write failed");
            break;
        }
        delete[] block;
    }
    SetRate(state);
}
BENCHMARK(BM_Admin_WriteMemory)->Apply(NameJobs)->Unit(benchmark::kMillisecond);

void BM_Admin_WriteFile(benchmark::State &state)
{
    const Job &job = JobOf(state);
    state.SetLabel(job.name);
    const ZYNMMImageWriteProp prop = Fixture::Prop(job);
    const std::string out = Data().folder + "/written-" + job.name;
    for (auto _ : state)
        if (Data().admin->Write(Data().photo, ZYNUnicodeString(out.c_str()), prop) != S_OK)
        {
            state.SkipWithError("write failed");
            break;
        }
    unlink(out.c_str());
    SetRate(state);
}
BENCHMARK(BM_Admin_WriteFile)->Apply(NameJobs)->Unit(benchmark::kMillisecond);

// The front end with the default engine order ("Snowbound" first, which
// hands the common formats to the same engine core): a user's read.
void BM_CreateFromFile(benchmark::State &state)
{
    const Job &job = JobOf(state);
    state.SetLabel(job.name);
    ZYNMMRasterAdministrator::DestroyInstance(); // the default order, no favourite set
    const ZYNString path(job.path.c_str());
    for (auto _ : state)
    {
        ZYNPixelImage *image = ZYNPixelImage::CreateFromFile(path, READ_WRITE, 0);
        if (!image)
        {
            state.SkipWithError("CreateFromFile failed");
            break;
        }
        image->Release();
    }
    Data().admin = ZYNMMRasterAdministrator::GetInstance();
    Data().admin->SetFavoriteEngine("OPENAPI");
    SetRate(state);
}
BENCHMARK(BM_CreateFromFile)->Apply(NameJobs)->Unit(benchmark::kMillisecond);

// Reads headers only: on the JPEG it must be far faster than the read above.
void BM_Admin_GetImageInfo(benchmark::State &state)
{
    const Job &job = JobOf(state);
    state.SetLabel(job.name);
    for (auto _ : state)
    {
        ZYNMMImageProp prop;
        ZYNMMImageSize size;
        if (Data().admin->GetImageInfo(job.bytes.data(), int(job.bytes.size()), prop, size, 0) != S_OK)
        {
            state.SkipWithError("info failed");
            break;
        }
        benchmark::DoNotOptimize(size._width);
    }
}
BENCHMARK(BM_Admin_GetImageInfo)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// The raw libraries on the same bytes, each into a new buffer of the same
// layout (RGB, rows from the top), as the engine makes a new image.

#if defined(ZYN_HAVE_PNG)
void BM_libpng_Decode(benchmark::State &state)
{
    const Job &job = Data().jobs[0];
    for (auto _ : state)
    {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, job.bytes.data(), job.bytes.size()))
        {
            state.SkipWithError("libpng failed");
            break;
        }
        image.format = PNG_FORMAT_RGB;
        std::unique_ptr<unsigned char[]> pixels(new unsigned char[PNG_IMAGE_SIZE(image)]);
        png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr);
        benchmark::DoNotOptimize(pixels[0]);
    }
    SetRate(state);
}
BENCHMARK(BM_libpng_Decode)->Unit(benchmark::kMillisecond);

void BM_libpng_Encode(benchmark::State &state)
{
    const unsigned char *pixels = Data().photo->GetPixelsToRead();
    for (auto _ : state)
    {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = kWidth;
        image.height = kHeight;
        image.format = PNG_FORMAT_RGB;
        png_alloc_size_t size = 0;
        png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr);
        std::unique_ptr<unsigned char[]> out(new unsigned char[size]);
        if (!png_image_write_to_memory(&image, out.get(), &size, 0, pixels, 0, nullptr))
        {
            state.SkipWithError("libpng failed");
            break;
        }
        benchmark::DoNotOptimize(out[0]);
    }
    SetRate(state);
}
BENCHMARK(BM_libpng_Encode)->Unit(benchmark::kMillisecond);
#endif

#if defined(ZYN_HAVE_TURBOJPEG)
void BM_TurboJPEG_Decode(benchmark::State &state)
{
    const Job &job = Data().jobs[1];
    tjhandle h = tjInitDecompress();
    for (auto _ : state)
    {
        std::unique_ptr<unsigned char[]> pixels(new unsigned char[size_t(kWidth) * kHeight * 3]);
        if (tjDecompress2(h, job.bytes.data(), job.bytes.size(), pixels.get(), kWidth, 0, kHeight, TJPF_RGB, 0) != 0)
        {
            state.SkipWithError("TurboJPEG failed");
            break;
        }
        benchmark::DoNotOptimize(pixels[0]);
    }
    tjDestroy(h);
    SetRate(state);
}
BENCHMARK(BM_TurboJPEG_Decode)->Unit(benchmark::kMillisecond);

void BM_TurboJPEG_Encode(benchmark::State &state)
{
    tjhandle h = tjInitCompress();
    for (auto _ : state)
    {
        unsigned char *out = nullptr;
        unsigned long size = 0;
        // The engine keeps full chroma from quality 90 up: the same work here.
        if (tjCompress2(h, Data().photo->GetPixelsToRead(), kWidth, 0, kHeight, TJPF_RGB, &out, &size, TJSAMP_444, 90,
                        TJFLAG_BOTTOMUP) != 0)
        {
            state.SkipWithError("TurboJPEG failed");
            break;
        }
        tjFree(out);
    }
    tjDestroy(h);
    SetRate(state);
}
BENCHMARK(BM_TurboJPEG_Encode)->Unit(benchmark::kMillisecond);
#endif

#if defined(ZYN_HAVE_LIBTIFF)
void Quiet(const char *, const char *, va_list) {}

void BM_libtiff_Decode(benchmark::State &state)
{
    const Job &job = JobOf(state);
    state.SetLabel(job.name);
    TIFFSetWarningHandler(Quiet);
    for (auto _ : state)
    {
        TIFF *tif = TIFFOpen(job.path.c_str(), "rm");
        if (!tif)
        {
            state.SkipWithError("libtiff failed");
            break;
        }
        const tmsize_t rowBytes = TIFFScanlineSize(tif);
        std::unique_ptr<unsigned char[]> pixels(new unsigned char[size_t(rowBytes) * kHeight]);
        for (uint32_t strip = 0, row = 0; strip < TIFFNumberOfStrips(tif); ++strip)
        {
            tmsize_t n = TIFFReadEncodedStrip(tif, strip, pixels.get() + size_t(row) * rowBytes, -1);
            if (n < 0)
                break;
            row += uint32_t(n / rowBytes);
        }
        TIFFClose(tif);
        benchmark::DoNotOptimize(pixels[0]);
    }
    SetRate(state);
}
BENCHMARK(BM_libtiff_Decode)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_libtiff_Encode(benchmark::State &state)
{
    const Job &job = JobOf(state);
    state.SetLabel(job.name);
    const std::string out = Data().folder + "/libtiff-" + job.name + ".tif";
    const unsigned char *pixels = Data().photo->GetPixelsToRead();
    for (auto _ : state)
    {
        TIFF *tif = TIFFOpen(out.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, job.compression == MMIC_LZW ? COMPRESSION_LZW : COMPRESSION_NONE);
        const uint32_t rowsPerStrip = (64 * 1024) / (kWidth * 3) + 1;
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        for (uint32_t row = 0, strip = 0; row < uint32_t(kHeight); row += rowsPerStrip, ++strip)
        {
            const uint32_t rows = std::min<uint32_t>(rowsPerStrip, kHeight - row);
            TIFFWriteEncodedStrip(tif, strip, const_cast<unsigned char *>(pixels) + size_t(row) * kWidth * 3,
                                  tmsize_t(rows) * kWidth * 3);
        }
        TIFFClose(tif);
    }
    unlink(out.c_str());
    SetRate(state);
}
BENCHMARK(BM_libtiff_Encode)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
#endif

#if defined(ZYN_HAVE_VIPS)
bool StartVips()
{
    static bool started = [] {
        if (VIPS_INIT("bench_fileio") != 0)
            return false;
        vips_concurrency_set(1);
        vips_cache_set_max(0);
        return true;
    }();
    return started;
}

void BM_libvips_Decode(benchmark::State &state)
{
    const Job &job = JobOf(state);
    state.SetLabel(job.name);
    if (!StartVips())
    {
        state.SkipWithError("libvips did not start");
        return;
    }
    for (auto _ : state)
    {
        VipsImage *image = vips_image_new_from_buffer(job.bytes.data(), job.bytes.size(), "", nullptr);
        size_t size = 0;
        void *pixels = image ? vips_image_write_to_memory(image, &size) : nullptr;
        if (!pixels)
        {
            state.SkipWithError("libvips failed");
            if (image)
                g_object_unref(image);
            break;
        }
        g_free(pixels);
        g_object_unref(image);
    }
    SetRate(state);
}
BENCHMARK(BM_libvips_Decode)->Apply(NameJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_libvips_Encode(benchmark::State &state)
{
    const Job &job = JobOf(state);
    state.SetLabel(job.name);
    if (!StartVips())
    {
        state.SkipWithError("libvips did not start");
        return;
    }
    const char *suffix = job.format == MMIF_PNG    ? ".png"
                         : job.format == MMIF_JPEG ? ".jpg[Q=90]"
                         : job.compression == MMIC_LZW ? ".tif[compression=lzw]"
                                                       : ".tif";
    for (auto _ : state)
    {
        VipsImage *image = vips_image_new_from_memory(Data().photo->GetPixelsToRead(), size_t(kWidth) * kHeight * 3,
                                                      kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
        void *out = nullptr;
        size_t size = 0;
        if (!image || vips_image_write_to_buffer(image, suffix, &out, &size, nullptr) != 0)
        {
            state.SkipWithError("libvips failed");
            if (image)
                g_object_unref(image);
            break;
        }
        g_free(out);
        g_object_unref(image);
    }
    SetRate(state);
}
BENCHMARK(BM_libvips_Encode)->Apply(NameJobs)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

BENCHMARK_MAIN();
