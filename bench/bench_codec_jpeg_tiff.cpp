// JPEG and TIFF codecs of the platform codec layer against the raw libraries
// on the same 4000 x 3000 photo-like picture: JPEG decode (RGB24, ARGB32),
// header-only information, JPEG encode at quality 90, TIFF LZW and
// uncompressed decode, TIFF LZW encode.  Mpixel/s in the counters.
#include "ZYNPlatformCodecs.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{

constexpr uint32_t kW = 4000, kH = 3000;

// Smooth shapes with fine noise: compresses like a photograph.
const std::vector<uint8_t> &PhotoBgr()
{
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(size_t(kW) * kH * 3);
        std::mt19937 rng(7);
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x)
            {
                uint8_t *q = &p[(size_t(y) * kW + x) * 3];
                const double a = std::sin(x * 0.003) * std::cos(y * 0.004), b = std::sin((x + y) * 0.0021);
                const int n = int(rng() % 9) - 4;
                q[0] = uint8_t(std::clamp(int(128 + 90 * a) + n, 0, 255));
                q[1] = uint8_t(std::clamp(int(120 + 80 * b) + n, 0, 255));
                q[2] = uint8_t(std::clamp(int(140 + 60 * a * b + (x / 500) * 4) + n, 0, 255));
            }
        return p;
    }();
    return pixels;
}

zyncodec::EncodeSource Source()
{
    zyncodec::EncodeSource s;
    s.width = kW, s.height = kH, s.top = PhotoBgr().data(), s.stride = ptrdiff_t(kW) * 3;
    s.pixelFormat = zyncodec::PixelFormat::RGB24;
    return s;
}

const std::vector<uint8_t> &Jpeg90()
{
    static const std::vector<uint8_t> bytes = [] {
        zyncodec::EncodeOptions o;
        o.jpegQuality = 90;
        std::vector<uint8_t> out;
        zyncodec::Encode("image/jpeg", Source(), o, out);
        return out;
    }();
    return bytes;
}

const std::vector<uint8_t> &Tiff(zyncodec::TiffCompression c)
{
    static std::vector<uint8_t> cache[5];
    std::vector<uint8_t> &bytes = cache[int(c)];
    if (bytes.empty())
    {
        zyncodec::EncodeOptions o;
        o.tiffCompression = c;
        zyncodec::Encode("image/tiff", Source(), o, bytes);
    }
    return bytes;
}

void SetRate(benchmark::State &state)
{
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(kW) * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_JpegDecode_Ours(benchmark::State &state, zyncodec::Layout layout)
{
    const std::vector<uint8_t> &jpeg = Jpeg90();
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    for (auto _ : state)
    {
        auto bitmap = zyncodec::Bitmap::FromMemory(jpeg.data(), jpeg.size(), nullptr);
        bitmap->Decode(layout, out.data(), ptrdiff_t(kW) * (layout == zyncodec::Layout::RGB24 ? 3 : 4));
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state);
}

void BM_JpegDecode_TurboJPEG(benchmark::State &state, int pixelFormat)
{
    const std::vector<uint8_t> &jpeg = Jpeg90();
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    tjhandle tj = tjInitDecompress();
    for (auto _ : state)
    {
        int w, h, ss, cs;
        tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &ss, &cs);
        tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), w, 0, h, pixelFormat, 0);
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(tj);
    SetRate(state);
}

void BM_JpegInfo_Ours(benchmark::State &state)
{
    const std::vector<uint8_t> &jpeg = Jpeg90();
    for (auto _ : state)
    {
        auto bitmap = zyncodec::Bitmap::FromMemory(jpeg.data(), jpeg.size(), nullptr);
        benchmark::DoNotOptimize(bitmap->GetFrameInfo().width);
    }
}

void BM_JpegEncode_Ours(benchmark::State &state)
{
    zyncodec::EncodeOptions o;
    o.jpegQuality = 90;
    std::vector<uint8_t> out;
    for (auto _ : state)
    {
        zyncodec::Encode("image/jpeg", Source(), o, out);
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state);
}

void BM_JpegEncode_TurboJPEG(benchmark::State &state)
{
    tjhandle tj = tjInitCompress();
    std::vector<uint8_t> out;
    for (auto _ : state)
    {
        unsigned char *buf = nullptr;
        unsigned long size = 0;
        tjCompress2(tj, PhotoBgr().data(), kW, 0, kH, TJPF_BGR, &buf, &size, TJSAMP_444, 90, 0);
        out.assign(buf, buf + size);
        tjFree(buf);
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(tj);
    SetRate(state);
}

void BM_TiffDecode_Ours(benchmark::State &state, zyncodec::TiffCompression c)
{
    const std::vector<uint8_t> &tiff = Tiff(c);
    std::vector<uint8_t> out(size_t(kW) * kH * 3);
    for (auto _ : state)
    {
        auto bitmap = zyncodec::Bitmap::FromMemory(tiff.data(), tiff.size(), nullptr);
        bitmap->Decode(zyncodec::Layout::RGB24, out.data(), ptrdiff_t(kW) * 3);
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state);
}

// libtiff reading from memory, strips straight into the picture.
struct Mem
{
    const std::vector<uint8_t> *in = nullptr;
    std::vector<uint8_t> out;
    uint64_t pos = 0;
};
tmsize_t MemRead(thandle_t h, void *b, tmsize_t n)
{
    auto *m = static_cast<Mem *>(h);
    const uint64_t size = m->in ? m->in->size() : m->out.size();
    const uint8_t *d = m->in ? m->in->data() : m->out.data();
    n = tmsize_t(std::min<uint64_t>(uint64_t(n), m->pos < size ? size - m->pos : 0));
    std::memcpy(b, d + m->pos, size_t(n));
    m->pos += uint64_t(n);
    return n;
}
tmsize_t MemWrite(thandle_t h, void *b, tmsize_t n)
{
    auto *m = static_cast<Mem *>(h);
    if (m->pos + uint64_t(n) > m->out.size())
        m->out.resize(size_t(m->pos + uint64_t(n)));
    std::memcpy(m->out.data() + m->pos, b, size_t(n));
    m->pos += uint64_t(n);
    return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence)
{
    auto *m = static_cast<Mem *>(h);
    const uint64_t size = m->in ? m->in->size() : m->out.size();
    m->pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : size) + off;
    return m->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h)
{
    auto *m = static_cast<Mem *>(h);
    return m->in ? m->in->size() : m->out.size();
}
int MemMap(thandle_t h, void **base, toff_t *size)
{
    auto *m = static_cast<Mem *>(h);
    if (!m->in)
        return 0;
    *base = const_cast<uint8_t *>(m->in->data());
    *size = m->in->size();
    return 1;
}
void MemUnmap(thandle_t, void *, toff_t) {}

void BM_TiffDecode_Libtiff(benchmark::State &state, zyncodec::TiffCompression c)
{
    const std::vector<uint8_t> &tiff = Tiff(c);
    std::vector<uint8_t> out(size_t(kW) * kH * 3);
    for (auto _ : state)
    {
        Mem m;
        m.in = &tiff;
        TIFF *tif = TIFFClientOpen("bench", "r", &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
        const tmsize_t strip = TIFFStripSize(tif);
        uint8_t *p = out.data();
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
        {
            const tmsize_t n = TIFFReadEncodedStrip(tif, s, p, strip);
            p += n;
        }
        TIFFClose(tif);
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state);
}

void BM_TiffEncode_Ours(benchmark::State &state)
{
    zyncodec::EncodeOptions o;
    o.tiffCompression = zyncodec::TiffCompression::LZW;
    std::vector<uint8_t> out;
    for (auto _ : state)
    {
        zyncodec::Encode("image/tiff", Source(), o, out);
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state);
}

// libtiff writing LZW scanlines of an RGB picture (already in R, G, B order).
void BM_TiffEncode_Libtiff(benchmark::State &state)
{
    std::vector<uint8_t> rgb(PhotoBgr());
    for (size_t i = 0; i < rgb.size(); i += 3)
        std::swap(rgb[i], rgb[i + 2]);
    for (auto _ : state)
    {
        Mem m;
        TIFF *tif = TIFFClientOpen("bench", "wl", &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 65536 / (kW * 3));
        for (uint32_t y = 0; y < kH; ++y)
            TIFFWriteScanline(tif, &rgb[size_t(y) * kW * 3], y, 0);
        TIFFClose(tif);
        benchmark::DoNotOptimize(m.out.data());
    }
    SetRate(state);
}

} // namespace

BENCHMARK_CAPTURE(BM_JpegDecode_Ours, RGB24_4000x3000_q90, zyncodec::Layout::RGB24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JpegDecode_TurboJPEG, RGB_4000x3000_q90, TJPF_RGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JpegDecode_Ours, ARGB32_4000x3000_q90, zyncodec::Layout::ARGB32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JpegDecode_TurboJPEG, BGRA_4000x3000_q90, TJPF_BGRA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegInfo_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JpegEncode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncode_TurboJPEG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffDecode_Ours, LZW_RGB24_4000x3000, zyncodec::TiffCompression::LZW)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffDecode_Libtiff, LZW_RGB_4000x3000, zyncodec::TiffCompression::LZW)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffDecode_Ours, None_RGB24_4000x3000, zyncodec::TiffCompression::None)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffDecode_Libtiff, None_RGB_4000x3000, zyncodec::TiffCompression::None)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffEncode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffEncode_Libtiff)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
