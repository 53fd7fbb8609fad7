// Speed of the codec bridge on a generated 4000 x 3000 photo-like picture
// (smooth gradients with mild noise) as JPEG q90, PNG (RGB and RGBA), TIFF
// (uncompressed and LZW) and 24-bit BMP, and on a 1000 x 750 GIF: decoding
// a memory block into pixels in the image's layout and encoding an image to
// a memory block.  Beside it, on the same bytes in the same run: the raw
// libraries (TurboJPEG, libpng, libspng, libtiff, giflib), stb_image and
// stb_image_write, libvips and MagickWand (each on one thread), and a
// memcpy of the BMP's bytes into a new buffer as the floor.  Figures are
// Mpixel/s of wall-clock time; encoders also report the size they wrote.
#include "ZYNFormatPlugins.h"
#include "ZYNPixelImage.h"
#include "ZYNReadWriteImageGDIPlus.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if ZYN_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif
#if ZYN_HAVE_PNG
#include <png.h>
#endif
#if ZYN_HAVE_SPNG
#include <spng.h>
#endif
#if ZYN_HAVE_LIBTIFF
#include <tiffio.h>
#endif
#if ZYN_HAVE_GIF
#include <gif_lib.h>
#endif
#if ZYN_HAVE_STB
#include <stb_image.h>
#include <stb_image_write.h>
#endif
#if ZYN_HAVE_VIPS
#include <vips/vips.h>
#endif
#if ZYN_HAVE_MAGICKWAND
#include <wand/MagickWand.h>
#endif

namespace
{
using Bytes = std::vector<unsigned char>;

// ---------------------------------------------------------------------------
// The pictures

enum class Job
{
    JpegQ90,
    PngRGB,
    PngRGBA,
    TiffNone,
    TiffLZW,
    Bmp24,
    Gif,
};

// The middle part of each benchmark's name, as in "decode/jpeg_q90/stb", so a change here also
// changes what a name filter has to match.
const char *JobName(Job job)
{
    switch (job) {
    case Job::JpegQ90: return "jpeg_q90";
    case Job::PngRGB: return "png_rgb";
    case Job::PngRGBA: return "png_rgba";
    case Job::TiffNone: return "tiff_none";
    case Job::TiffLZW: return "tiff_lzw";
    case Job::Bmp24: return "bmp_24";
    case Job::Gif: return "gif";
    }
    // Reached only with a value outside the enum. The switch has no default, which lets a compiler
    // warn when a new job is added without a name.
    return "?";
}

// The smoke run of ctest (a tiny minimum time) works on pictures a tenth
// the size each way, so that it stays quick on small machines.
int g_divisor = 1;

// The one place that decides on alpha: Channels, the picture generator's channel count and the
// pixel formats asked of the libraries follow from it.
bool HasAlpha(Job job) { return job == Job::PngRGBA; }
// With g_divisor at 10 the 4000 x 3000 picture becomes 400 x 300 and the GIF 100 x 75. The divisor
// must be final before the first Get, because Get keeps pictures of the size it saw then.
int Width(Job job) { return (job == Job::Gif ? 1000 : 4000) / g_divisor; }
int Height(Job job) { return (job == Job::Gif ? 750 : 3000) / g_divisor; }
int Channels(Job job) { return HasAlpha(job) ? 4 : 3; }
// The cast comes first so that the product is formed in size_t: 4000 * 3000 gives 12,000,000.
size_t PixelCount(Job job) { return static_cast<size_t>(Width(job)) * Height(job); }

// Both PNG jobs give the same kind; whether alpha is written depends on the image handed over, not
// on this value. The two TIFF jobs need different kinds because the compression is part of the
// kind.
ZYNReadWriteGPIPlusFormat Kind(Job job)
{
    switch (job) {
    case Job::JpegQ90: return GPI_JPEG;
    case Job::PngRGB:
    case Job::PngRGBA: return GPI_PNG;
    case Job::TiffNone: return GPI_TIFF;
    case Job::TiffLZW: return GPI_TIFF_LZW;
    case Job::Bmp24: return GPI_BMP;
    case Job::Gif: return GPI_GIF;
    }
    return GPI_OTHER;
}

// A fixed mixing of position and channel, so the noise is the same in every run and the encoded
// sizes can be compared. Overflow is intended: unsigned arithmetic wraps. Zero for all three
// inputs stays zero through every step, so the red noise at the top left pixel is 0 % 7 - 3 = -3.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t c)
{
    uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ c * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Rows from the top, R, G, B (, A): smooth light over the frame, a few
// broad colour waves, and noise of +-3 levels.
Bytes MakePicture(int w, int h, int channels)
{
    Bytes p(static_cast<size_t>(w) * h * channels);
    size_t i = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Both fractions start at 0 and stay below 1, since x and y stop one short of w and h.
            // The alpha formula below relies on this.
            const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
            const double base[3] = {150 + 80 * fx - 40 * fy, 110 + 60 * fy + 30 * std::sin(6.0 * fx),
                                    90 + 70 * (1 - fx) * fy + 25 * std::cos(5.0 * fy)};
            for (int c = 0; c < 3; ++c) {
                // The remainder becomes an int before 3 is taken off; in unsigned arithmetic the
                // remainders 0 to 2 would wrap to huge values.
                const int noise = static_cast<int>(Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                                        static_cast<uint32_t>(c)) % 7) - 3;
                const int v = static_cast<int>(base[c]) + noise;
                // Red at the top left is 150 - 3 = 147. With the present coefficients all three
                // channels stay well inside 0 to 255, so the clamp matters only when these are
                // changed.
                p[i++] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
            // Alpha is 64 down the left edge, rises to just under 255 at the top right and to
            // about 160 at the bottom right. It needs no clamp because fx stays below 1. Having no
            // noise, it is much smoother than the colours.
            if (channels == 4) p[i++] = static_cast<unsigned char>(64 + 191 * fx * (1 - fy / 2));
        }
    return p;
}

// One picture in the three forms the benchmarks need. There is no destructor and image is a plain
// pointer, so a copy would share the same image; Get therefore hands out references only.
struct Picture
{
    Bytes topDown;               // the peers' layout
    ZYNPixelImage *image = nullptr; // the library's (row 0 at the bottom)
    Bytes encoded;               // written by the bridge: what every decoder reads
};

// Builds a job's picture on first use and keeps it in a static map, whose elements do not move
// when others are added, so returned references stay valid. The runners call it before their timed
// loops, which keeps generation and the first encoding out of the figures, also when the benchmark
// library enters a runner several times.
const Picture &Get(Job job)
{
    static std::map<Job, Picture> pictures;
    auto it = pictures.find(job);
    if (it != pictures.end()) return it->second;
    // Inserts an empty entry and fills it in place, so the pixel vectors are not copied into the
    // map afterwards.
    Picture &p = pictures[job];
    const int w = Width(job), h = Height(job), ch = Channels(job);
    p.topDown = MakePicture(w, h, ch);
    p.image = new ZYNPixelImage(w, h, ch == 4 ? RGBA : RGB);
    unsigned char *pixels = p.image->GetPixelsToModify();
    const size_t row = static_cast<size_t>(w) * ch;
    // Turns the picture upside down for the library: with h = 3000, row 0 of topDown lands in row
    // 2999 of the image. Rows are taken as packed, w * ch bytes each, so 12000 for the RGB
    // pictures.
    for (int y = 0; y < h; ++y) std::memcpy(pixels + (h - 1 - y) * row, p.topDown.data() + y * row, row);
    p.image->SetXPixelSize(25.4f / 300.0f);
    p.image->SetYPixelSize(25.4f / 300.0f);
    unsigned char *data = nullptr;
    int size = 0;
    // A failed write leaves encoded empty, and that is the signal by which RunDecode and
    // BM_MemcpyBmp skip their benchmarks. The image itself is still usable for the encoders.
    if (ZYNWriteImageGDIPlus(p.image, Kind(job), nullptr, &data, &size, 90) == S_OK && data)
        p.encoded.assign(data, data + size);
    // The bridge allocates the block and the caller frees it with delete[]. data is null if
    // nothing was handed out, and delete[] accepts that.
    delete[] data;
    return p;
}

// To be called after the timed loop, when the iteration count is final. The counter is a total
// that the benchmark library divides by the elapsed time: 12 Mpixel over 10 iterations in 2
// seconds reports 60 Mpixel/s. bytes is the encoded size in both directions, not the size of the
// pixels.
void SetRate(benchmark::State &state, Job job, size_t bytes)
{
    const double pixels = static_cast<double>(PixelCount(job));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

// An output buffer left unfilled, as the bridge's image buffers are.
std::unique_ptr<unsigned char[]> Unfilled(size_t n) { return std::unique_ptr<unsigned char[]>(new unsigned char[n]); }

// A decoder: encoded bytes in, pixels out (any layout the library gives
// natively for that picture); false on failure.
using Decoder = std::function<bool(Job, const Bytes &)>;
// An encoder: the picture in, encoded bytes out.
using Encoder = std::function<bool(Job, const Picture &, Bytes &)>;

// Runs one library's decoder on the bytes the bridge wrote, so that all decoders of a job read
// identical input.
void RunDecode(benchmark::State &state, Job job, const Decoder &decode)
{
    const Picture &p = Get(job);
    if (p.encoded.empty()) {
        state.SkipWithError("the bridge could not write this kind");
        return;
    }
    // One untimed decode first: a library that cannot read the file is reported as an error
    // instead of with a meaningless rate, and one-time start-up work stays outside the timing.
    if (!decode(job, p.encoded)) {
        state.SkipWithError("decoding failed");
        return;
    }
    for (auto _ : state)
        if (!decode(job, p.encoded)) state.SkipWithError("decoding failed");
    SetRate(state, job, p.encoded.size());
}

// Runs one library's encoder on the shared picture. As with decoding, an untimed trial comes
// first; it also rejects an encoder that reports success but writes nothing.
void RunEncode(benchmark::State &state, Job job, const Encoder &encode)
{
    const Picture &p = Get(job);
    Bytes out;
    if (!encode(job, p, out) || out.empty()) {
        state.SkipWithError("encoding failed");
        return;
    }
    for (auto _ : state) {
        // A new block every time, as the bridge hands out.
        Bytes fresh;
        if (!encode(job, p, fresh)) state.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(fresh.data());
        // Swapping only exchanges pointers. The block of the previous round is now in fresh and is
        // freed at the end of this round, so one release per iteration is timed, and out holds the
        // last result for the size reported below.
        out.swap(fresh);
    }
    SetRate(state, job, out.size());
    state.counters["out_bytes"] = static_cast<double>(out.size());
}

// ---------------------------------------------------------------------------
// The bridge

bool BridgeDecode(Job, const Bytes &in)
{
    ZYNPixelImage *image = nullptr;
    // The bridge is given only the bytes and no kind, which is why the job parameter is unnamed.
    // It returns the image through the third argument, which starts out null.
    const HRESULT hr = ZYNReadImageMemGDIPlus(in.data(), static_cast<int>(in.size()), image, 0);
    benchmark::DoNotOptimize(image);
    // Releasing the image here puts its destruction inside the timed call, as the freeing of the
    // output buffer is for the other decoders.
    if (image) image->Release();
    // Only S_OK counts as success; another non-negative code such as S_FALSE is treated as a
    // failure.
    return hr == S_OK;
}

// Makes the same call as Get, with the same quality argument, so its output is of the kind the
// decoders read. The time includes copying the bridge's block into out. If S_OK came without data,
// out would stay empty and the trial in RunEncode would reject it.
bool BridgeEncode(Job job, const Picture &p, Bytes &out)
{
    unsigned char *data = nullptr;
    int size = 0;
    const HRESULT hr = ZYNWriteImageGDIPlus(p.image, Kind(job), nullptr, &data, &size, 90);
    if (hr == S_OK && data) out.assign(data, data + size);
    delete[] data;
    return hr == S_OK;
}

// The floor: the BMP's bytes copied into a new buffer.
void BM_MemcpyBmp(benchmark::State &state)
{
    const Picture &p = Get(Job::Bmp24);
    if (p.encoded.empty()) {
        state.SkipWithError("the bridge could not write BMP");
        return;
    }
    for (auto _ : state) {
        // Allocated anew in every round, so that the cost of getting fresh memory is part of the
        // floor, as it is for the decoders.
        std::unique_ptr<unsigned char[]> copy(new unsigned char[p.encoded.size()]);
        std::memcpy(copy.get(), p.encoded.data(), p.encoded.size());
        benchmark::DoNotOptimize(copy.get());
        // Together with DoNotOptimize this makes the compiler treat the copied bytes as read, so
        // it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    SetRate(state, Job::Bmp24, p.encoded.size());
}

// ---------------------------------------------------------------------------
// TurboJPEG

#if ZYN_HAVE_TURBOJPEG
bool TurboDecode(Job job, const Bytes &in)
{
    tjhandle h = tjInitDecompress();
    // The zeros matter when the header cannot be read: the buffer below then has size 0, and ok,
    // already false, keeps the decompressor from being called.
    int w = 0, ht = 0, ss = 0, cs = 0;
    bool ok = h && tjDecompressHeader3(h, in.data(), in.size(), &w, &ht, &ss, &cs) == 0;
    std::unique_ptr<unsigned char[]> out = Unfilled(static_cast<size_t>(w) * ht * 3);
    // A pitch of 0 means packed rows, w * 3 bytes each, which is what the buffer was sized for.
    ok = ok && tjDecompress2(h, in.data(), in.size(), out.get(), w, 0, ht, TJPF_RGB, 0) == 0;
    if (h) tjDestroy(h);
    return ok && w == Width(job);
}

bool TurboEncode(Job job, const Picture &p, Bytes &out)
{
    tjhandle h = tjInitCompress();
    // Starting from null lets TurboJPEG allocate the output and set the size. Such a block must go
    // back through tjFree, which also accepts null after a failure.
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // 4:4:4, as the bridge writes at quality 90.
    const bool ok = h && tjCompress2(h, p.topDown.data(), Width(job), 0, Height(job), TJPF_RGB, &buffer, &size,
                                     TJSAMP_444, 90, 0) == 0;
    if (ok) out.assign(buffer, buffer + size);
    tjFree(buffer);
    if (h) tjDestroy(h);
    return ok;
}
#endif

// ---------------------------------------------------------------------------
// libpng (simplified reader, classic writer with the library's defaults)

#if ZYN_HAVE_PNG
bool LibpngDecode(Job job, const Bytes &in)
{
    png_image image;
    // The simplified API needs a cleared structure with the version filled in before the first
    // call; it refuses a structure whose version does not match.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, in.data(), in.size())) return false;
    // Set after the header has been read, because that call fills in the file's own format.
    // PNG_IMAGE_SIZE computes from this field, so the choice must also come before the allocation.
    image.format = HasAlpha(job) ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::unique_ptr<unsigned char[]> out = Unfilled(PNG_IMAGE_SIZE(image));
    // A row stride of 0 stands for packed rows from the top. No background colour is needed
    // because alpha is kept where the picture has it.
    const bool ok = png_image_finish_read(&image, nullptr, out.get(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

// libpng calls this for each piece of output, and the pieces are appended in order. The pointer it
// gets back is the vector registered with png_set_write_fn.
void PngWriteToVector(png_structp png, png_bytep data, png_size_t length)
{
    Bytes *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Does nothing, since a vector has nothing to flush, but it has to exist: given a null flush
// function, libpng would use its own, which treats the I/O pointer as a FILE.
void PngFlush(png_structp) {}

bool LibpngEncode(Job job, const Picture &p, Bytes &out)
{
    // With no error handlers given, libpng reports errors by jumping to the setjmp point below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        // Also reached when png itself is null, which the destroy function accepts.
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    const int w = Width(job), h = Height(job), ch = Channels(job);
    // Built before setjmp, so that an error jump does not pass over the vector's construction and
    // its destructor still runs on the early return.
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(p.topDown.data() + static_cast<size_t>(y) * w * ch);
    // Returns 0 when set up and non-zero when a later libpng call fails. It must precede the
    // writing calls, as an error before it would have no valid place to jump to.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    // No compression level or filter is chosen anywhere in this function, hence "defaults" in the
    // benchmark's name.
    png_set_write_fn(png, &out, PngWriteToVector, PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 ch == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}
#endif

// ---------------------------------------------------------------------------
// libspng

#if ZYN_HAVE_SPNG
bool SpngDecode(Job job, const Bytes &in)
{
    spng_ctx *ctx = spng_ctx_new(0);
    if (!ctx) return false;
    const int format = HasAlpha(job) ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    size_t size = 0;
    // The decoded size depends on the requested format. If either step fails, size remains 0 or ok
    // is false, and the decode below is not attempted.
    bool ok = spng_set_png_buffer(ctx, in.data(), in.size()) == 0 && spng_decoded_image_size(ctx, format, &size) == 0;
    std::unique_ptr<unsigned char[]> out = Unfilled(size);
    ok = ok && spng_decode_image(ctx, out.get(), size, format, 0) == 0;
    spng_ctx_free(ctx);
    return ok;
}

bool SpngEncode(Job job, const Picture &p, Bytes &out)
{
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!ctx) return false;
    // Must be set before encoding starts; without it there is no internal buffer for
    // spng_get_png_buffer to return.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    // Value-initialised, so the compression, filter and interlace methods are 0: the standard
    // methods and no interlacing.
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(Width(job));
    ihdr.height = static_cast<uint32_t>(Height(job));
    ihdr.bit_depth = 8;
    ihdr.color_type = HasAlpha(job) ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    // SPNG_FMT_PNG says that the pixels already have the layout the header describes, so the
    // length must be exactly width * height * channels, as topDown is. The finalize flag makes the
    // library write the closing chunk.
    bool ok = spng_encode_image(ctx, p.topDown.data(), p.topDown.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
    size_t length = 0;
    int error = 0;
    // Ownership of the buffer passes to the caller. It is malloc memory, hence std::free below,
    // and it is separate from the context.
    void *buffer = ok ? spng_get_png_buffer(ctx, &length, &error) : nullptr;
    ok = ok && buffer;
    if (ok) out.assign(static_cast<unsigned char *>(buffer), static_cast<unsigned char *>(buffer) + length);
    std::free(buffer);
    spng_ctx_free(ctx);
    return ok;
}
#endif

// ---------------------------------------------------------------------------
// libtiff on memory

#if ZYN_HAVE_LIBTIFF
struct TiffMemory
{
    // A file in memory for libtiff's callbacks. For reading, data and size describe the input and
    // out is null; for writing, out is the growing file and size follows its length. pos is the
    // one file position, shared by reads and writes.
    const unsigned char *data = nullptr;
    Bytes *out = nullptr;
    size_t size = 0;
    size_t pos = 0;
};

// Copies what is left, at most n bytes: at position 90 of 100, a request for 20 returns 10. A
// position beyond the end gives 0 instead of a wrapped difference. When a file is being written,
// reads come from out, so libtiff can read back what it wrote.
tsize_t TiffRead(thandle_t h, tdata_t buf, tsize_t n)
{
    TiffMemory *m = static_cast<TiffMemory *>(h);
    const size_t avail = m->pos < m->size ? m->size - m->pos : 0;
    const size_t k = std::min(avail, static_cast<size_t>(n));
    std::memcpy(buf, (m->out ? m->out->data() : m->data) + m->pos, k);
    m->pos += k;
    return static_cast<tsize_t>(k);
}
// Writes at the current position, which need not be the end: libtiff goes back to fill in offsets
// once it knows them. The vector grows only when needed; at position 96 of 100, writing 8 bytes
// makes it 104. In reading mode it refuses by returning 0.
tsize_t TiffWrite(thandle_t h, tdata_t buf, tsize_t n)
{
    TiffMemory *m = static_cast<TiffMemory *>(h);
    if (!m->out) return 0;
    if (m->pos + static_cast<size_t>(n) > m->out->size()) m->out->resize(m->pos + static_cast<size_t>(n));
    std::memcpy(m->out->data() + m->pos, buf, static_cast<size_t>(n));
    m->pos += static_cast<size_t>(n);
    m->size = m->out->size();
    return n;
}
// Any whence other than SEEK_SET and SEEK_CUR counts from the end. Moving past the end is allowed
// and changes no data; the next write fills the gap with zeros through resize.
toff_t TiffSeek(thandle_t h, toff_t off, int whence)
{
    TiffMemory *m = static_cast<TiffMemory *>(h);
    const size_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
    m->pos = base + static_cast<size_t>(off);
    return m->pos;
}
// Nothing to close: the TiffMemory and the vector belong to the calling function.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffMemory *>(h)->size; }
// Returning 0 says that mapping is unavailable, so libtiff goes through TiffRead. The "m" in the
// open modes turns mapping off as well.
int TiffMap(thandle_t, tdata_t *, toff_t *) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

bool LibtiffDecode(Job job, const Bytes &in)
{
    TiffMemory m;
    m.data = in.data();
    m.size = in.size();
    TIFF *tif = TIFFClientOpen("memory", "rm", &m, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                               TiffUnmap);
    if (!tif) return false;
    const tmsize_t stripSize = TIFFStripSize(tif);
    const uint32_t strips = TIFFNumberOfStrips(tif);
    // Room for full strips only, though the last may hold fewer rows. Strip s can then be placed
    // at s * stripSize. With 7 rows to a strip, 3000 rows would need 429 strips and room for 3003.
    const size_t size = static_cast<size_t>(stripSize) * strips;
    std::unique_ptr<unsigned char[]> out = Unfilled(size);
    bool ok = true;
    for (uint32_t s = 0; s < strips && ok; ++s)
        ok = TIFFReadEncodedStrip(tif, s, out.get() + static_cast<size_t>(s) * stripSize, -1) >= 0;
    TIFFClose(tif);
    // Compared with >= because of that possible surplus in the last strip.
    return ok && size >= PixelCount(job) * Channels(job);
}

bool LibtiffEncode(Job job, const Picture &p, Bytes &out)
{
    TiffMemory m;
    m.out = &out;
    TIFF *tif = TIFFClientOpen("memory", "wm", &m, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                               TiffUnmap);
    if (!tif) return false;
    const int w = Width(job), h = Height(job), ch = Channels(job);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, ch);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, job == Job::TiffLZW ? COMPRESSION_LZW : COMPRESSION_NONE);
    // The default is worked out from the bytes in a row, so width, bits per sample and samples per
    // pixel must be set before this call.
    const uint32_t rowsPerStrip = TIFFDefaultStripSize(tif, 0);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const size_t row = static_cast<size_t>(w) * ch;
    bool ok = true;
    // The strip number and first row advance together. With 7 rows to a strip, the last of 3000
    // rows' strips starts at row 2996 and holds 4, which is what the std::min yields.
    for (uint32_t y = 0, s = 0; y < static_cast<uint32_t>(h) && ok; y += rowsPerStrip, ++s) {
        const uint32_t rows = std::min<uint32_t>(rowsPerStrip, static_cast<uint32_t>(h) - y);
        ok = TIFFWriteEncodedStrip(tif, s, const_cast<unsigned char *>(p.topDown.data() + y * row),
                                   static_cast<tmsize_t>(rows * row)) >= 0;
    }
    // Closing writes the directory through TiffWrite, so out is a complete file only after this.
    // It must also happen while m is still alive.
    TIFFClose(tif);
    return ok;
}
#endif

// ---------------------------------------------------------------------------
// giflib

#if ZYN_HAVE_GIF
struct GifMemory
{
    // The read side uses in and pos, the write side only out; GIF is written front to back, so
    // writing needs no position.
    const Bytes *in = nullptr;
    size_t pos = 0;
    Bytes *out = nullptr;
};

int GifRead(GifFileType *gif, GifByteType *buf, int n)
{
    GifMemory *m = static_cast<GifMemory *>(gif->UserData);
    // The subtraction cannot wrap, because pos grows only by what was available. At the end of the
    // data k is 0, which giflib takes as a failed read.
    const size_t k = std::min(m->in->size() - m->pos, static_cast<size_t>(n));
    std::memcpy(buf, m->in->data() + m->pos, k);
    m->pos += k;
    return static_cast<int>(k);
}

int GifWrite(GifFileType *gif, const GifByteType *buf, int n)
{
    GifMemory *m = static_cast<GifMemory *>(gif->UserData);
    m->out->insert(m->out->end(), buf, buf + n);
    // giflib compares the result with the count it asked for, so the full n has to be returned.
    return n;
}

// The first frame expanded through its colour table, as RGB.
bool GiflibDecode(Job job, const Bytes &in)
{
    GifMemory m;
    m.in = &in;
    int error = 0;
    GifFileType *gif = DGifOpen(&m, GifRead, &error);
    if (!gif) return false;
    // Decodes all frames into memory, one colour index per pixel, although only the first is
    // expanded below.
    bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
    if (ok) {
        const SavedImage &frame = gif->SavedImages[0];
        // A frame's own colour table takes precedence over the one shared by the file. Both can be
        // absent, which the check on map turns into a failure before the loop.
        const ColorMapObject *map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
        const size_t n = static_cast<size_t>(frame.ImageDesc.Width) * frame.ImageDesc.Height;
        std::unique_ptr<unsigned char[]> out = Unfilled(n * 3);
        ok = map != nullptr;
        for (size_t i = 0; ok && i < n; ++i) {
            // The remainder keeps an index inside a table shorter than 256: with 128 colours,
            // index 200 would read entry 72. A full table leaves indexes unchanged.
            const GifColorType &c = map->Colors[frame.RasterBits[i] % map->ColorCount];
            out[3 * i] = c.Red;
            out[3 * i + 1] = c.Green;
            out[3 * i + 2] = c.Blue;
        }
        benchmark::DoNotOptimize(out.get());
        ok = ok && n == PixelCount(job);
    }
    // Also frees the frames and colour tables, so it has to follow the expansion.
    DGifCloseFile(gif, &error);
    return ok;
}

// Quantised to 256 colours by giflib, then written.
bool GiflibEncode(Job job, const Picture &p, Bytes &out)
{
    const int w = Width(job), h = Height(job);
    const size_t n = PixelCount(job);
    // giflib's quantiser takes the three colours as separate planes and returns one index per
    // pixel, so the interleaved picture is split first. This preparation is part of the timed
    // work.
    Bytes r(n), g(n), b(n), index(n);
    for (size_t i = 0; i < n; ++i) {
        r[i] = p.topDown[3 * i];
        g[i] = p.topDown[3 * i + 1];
        b[i] = p.topDown[3 * i + 2];
    }
    int mapSize = 256;
    GifColorType colours[256];
    if (GifQuantizeBuffer(static_cast<unsigned>(w), static_cast<unsigned>(h), &mapSize, r.data(), g.data(), b.data(),
                          index.data(), colours) != GIF_OK)
        return false;
    // The table size must be a power of two for giflib to accept it, which 256 is.
    ColorMapObject *map = GifMakeMapObject(256, colours);
    GifMemory m;
    m.out = &out;
    int error = 0;
    GifFileType *gif = EGifOpen(&m, GifWrite, &error);
    // The order is that of the file: screen description with the shared table, then the image
    // description, then the lines. The null in the image description means the frame has no table
    // of its own and uses the shared one.
    bool ok = gif && map && EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < h; ++y) ok = EGifPutLine(gif, index.data() + static_cast<size_t>(y) * w, w) == GIF_OK;
    // Closing writes the file's trailer, so out is complete only afterwards. giflib keeps its own
    // copy of the colour table, which is why map is freed separately.
    if (gif) EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return ok;
}
#endif

// ---------------------------------------------------------------------------
// stb_image / stb_image_write

#if ZYN_HAVE_STB
bool StbDecode(Job job, const Bytes &in)
{
    int w = 0, h = 0, n = 0;
    // The last argument makes stb_image return that many channels whatever the file holds; n
    // receives the file's own count and is not used.
    stbi_uc *pixels = stbi_load_from_memory(in.data(), static_cast<int>(in.size()), &w, &h, &n, Channels(job));
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
    return pixels && w == Width(job);
}

// Called repeatedly with small pieces during one encoding, so it has to append.
void StbWriteToVector(void *context, void *data, int size)
{
    Bytes *out = static_cast<Bytes *>(context);
    out->insert(out->end(), static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size);
}

bool StbEncode(Job job, const Picture &p, Bytes &out)
{
    const int w = Width(job), h = Height(job), ch = Channels(job);
    switch (job) {
    case Job::JpegQ90: return stbi_write_jpg_to_func(StbWriteToVector, &out, w, h, ch, p.topDown.data(), 90) != 0;
    case Job::PngRGB:
    case Job::PngRGBA:
        return stbi_write_png_to_func(StbWriteToVector, &out, w, h, ch, p.topDown.data(), w * ch) != 0;
    case Job::Bmp24: return stbi_write_bmp_to_func(StbWriteToVector, &out, w, h, ch, p.topDown.data()) != 0;
    // TIFF and GIF have no writer here; RegisterAll does not register stb for encoding them.
    default: return false;
    }
}
#endif

// ---------------------------------------------------------------------------
// libvips, one thread, no operation cache

#if ZYN_HAVE_VIPS
bool StartVips()
{
    // A static initialised by a lambda runs once, on the first call, and its result is kept, so a
    // failed start makes every later call return false too. The environment variable is set before
    // VIPS_INIT so that it is in force during start-up.
    static const bool started = [] {
        setenv("VIPS_CONCURRENCY", "1", 1);
        if (VIPS_INIT("bench_codecs") != 0) return false;
        vips_concurrency_set(1);
        // Without a cache, a repeated operation is computed again; otherwise later iterations
        // could be answered from an earlier result.
        vips_cache_set_max(0);
        return true;
    }();
    return started;
}

bool VipsDecode(Job job, const Bytes &in)
{
    if (!StartVips()) return false;
    // Opening reads little more than the header, and sequential access lets the pixels be streamed
    // from top to bottom. The bytes are not copied, so in must outlive the image.
    VipsImage *image = vips_image_new_from_buffer(in.data(), in.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!image) return false;
    size_t size = 0;
    // The actual decoding happens here, as libvips computes pixels only when they are asked for.
    void *pixels = vips_image_write_to_memory(image, &size);
    g_object_unref(image);
    g_free(pixels);
    // Three channels are the least accepted; a picture delivered with alpha is larger and passes
    // as well. The freed pointer is only tested for null.
    return pixels && size >= PixelCount(job) * 3;
}

bool VipsEncode(Job job, const Picture &p, Bytes &out)
{
    if (!StartVips()) return false;
    // Wraps the picture's memory without copying it, so p must stay alive until the image is
    // released.
    VipsImage *image = vips_image_new_from_memory(p.topDown.data(), p.topDown.size(), Width(job), Height(job),
                                                  Channels(job), VIPS_FORMAT_UCHAR);
    if (!image) return false;
    void *buffer = nullptr;
    size_t length = 0;
    // Stays -1 for a job without a saver, so the function then reports failure and leaves out
    // untouched.
    int r = -1;
    switch (job) {
    case Job::JpegQ90: r = vips_jpegsave_buffer(image, &buffer, &length, "Q", 90, nullptr); break;
    case Job::PngRGB:
    case Job::PngRGBA: r = vips_pngsave_buffer(image, &buffer, &length, nullptr); break;
    case Job::TiffNone:
        r = vips_tiffsave_buffer(image, &buffer, &length, "compression", VIPS_FOREIGN_TIFF_COMPRESSION_NONE, nullptr);
        break;
    case Job::TiffLZW:
        r = vips_tiffsave_buffer(image, &buffer, &length, "compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW, nullptr);
        break;
    case Job::Gif: r = vips_gifsave_buffer(image, &buffer, &length, nullptr); break;
    case Job::Bmp24: break; // no BMP saver of its own
    }
    g_object_unref(image);
    if (r == 0) out.assign(static_cast<unsigned char *>(buffer), static_cast<unsigned char *>(buffer) + length);
    g_free(buffer);
    return r == 0;
}
#endif

// ---------------------------------------------------------------------------
// MagickWand, one thread

#if ZYN_HAVE_MAGICKWAND
bool StartMagick()
{
    // The library must be initialised before the first wand is made, and only once; the static
    // takes care of both. The thread limit then holds for all later wands.
    static const bool started = [] {
        MagickWandGenesis();
        SetMagickResourceLimit(ThreadResource, 1);
        return true;
    }();
    return started;
}

bool MagickDecode(Job job, const Bytes &in)
{
    StartMagick();
    MagickWand *wand = NewMagickWand();
    bool ok = MagickReadImageBlob(wand, in.data(), in.size()) == MagickTrue;
    // Sized from the job, not from the file. It fits because the export below asks for exactly
    // that width, height and channel string, one byte per channel.
    std::unique_ptr<unsigned char[]> out = Unfilled(PixelCount(job) * Channels(job));
    ok = ok && MagickExportImagePixels(wand, 0, 0, static_cast<size_t>(Width(job)), static_cast<size_t>(Height(job)),
                                       HasAlpha(job) ? "RGBA" : "RGB", CharPixel, out.get()) == MagickTrue;
    DestroyMagickWand(wand);
    return ok;
}

bool MagickEncode(Job job, const Picture &p, Bytes &out)
{
    StartMagick();
    MagickWand *wand = NewMagickWand();
    // Creates the image that the settings below apply to, so it has to come before them.
    bool ok = MagickConstituteImage(wand, static_cast<size_t>(Width(job)), static_cast<size_t>(Height(job)),
                                    HasAlpha(job) ? "RGBA" : "RGB", CharPixel, p.topDown.data()) == MagickTrue;
    // Serves both PNG jobs, which fall to the default case of the switch.
    const char *format = "PNG";
    switch (job) {
    case Job::JpegQ90:
        format = "JPEG";
        MagickSetImageCompressionQuality(wand, 90);
        break;
    case Job::TiffNone:
        format = "TIFF";
        MagickSetImageCompression(wand, NoCompression);
        break;
    case Job::TiffLZW:
        format = "TIFF";
        MagickSetImageCompression(wand, LZWCompression);
        break;
    case Job::Bmp24:
        // BMP3 selects the version 3 header, and the true-colour type asks for direct colours
        // instead of a palette, to match the 24-bit job.
        format = "BMP3";
        MagickSetImageType(wand, TrueColorType);
        break;
    case Job::Gif: format = "GIF"; break;
    default: break;
    }
    // A blob has no file name from which a format could be taken, so it must be set before the
    // image is fetched.
    ok = ok && MagickSetImageFormat(wand, format) == MagickTrue;
    size_t length = 0;
    unsigned char *blob = ok ? MagickGetImageBlob(wand, &length) : nullptr;
    if (blob) out.assign(blob, blob + length);
    // The blob is ImageMagick's memory and goes back through its own function, after the copy into
    // out.
    if (blob) MagickRelinquishMemory(blob);
    DestroyMagickWand(wand);
    return blob != nullptr;
}
#endif

// ---------------------------------------------------------------------------
// Registration: one benchmark per job, direction and library.

void Register(const std::string &name, std::function<void(benchmark::State &)> body)
{
    // The body is captured by value because it runs only later, from RunSpecifiedBenchmarks. Real
    // time makes wall-clock time the basis of both the iteration count and the rates.
    benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State &state) { body(state); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// Pairs each job with the bridge and with those built-in libraries that support it, then registers
// names of the form direction/job/library. Nothing is decoded or encoded here.
void RegisterAll()
{
    const Job jobs[] = {Job::JpegQ90, Job::PngRGB, Job::PngRGBA, Job::TiffNone, Job::TiffLZW, Job::Bmp24, Job::Gif};
    for (Job job : jobs) {
        const std::string j = JobName(job);
        std::vector<std::pair<std::string, Decoder>> decoders = {{"bridge", BridgeDecode}};
        std::vector<std::pair<std::string, Encoder>> encoders = {{"bridge", BridgeEncode}};
#if ZYN_HAVE_TURBOJPEG
        if (job == Job::JpegQ90) {
            decoders.push_back({"turbojpeg", TurboDecode});
            encoders.push_back({"turbojpeg", TurboEncode});
        }
#endif
#if ZYN_HAVE_PNG
        if (job == Job::PngRGB || job == Job::PngRGBA) {
            decoders.push_back({"libpng", LibpngDecode});
            encoders.push_back({"libpng_defaults", LibpngEncode});
        }
#endif
#if ZYN_HAVE_SPNG
        if (job == Job::PngRGB || job == Job::PngRGBA) {
            decoders.push_back({"spng", SpngDecode});
            encoders.push_back({"spng", SpngEncode});
        }
#endif
#if ZYN_HAVE_LIBTIFF
        if (job == Job::TiffNone || job == Job::TiffLZW) {
            decoders.push_back({"libtiff", LibtiffDecode});
            encoders.push_back({"libtiff", LibtiffEncode});
        }
#endif
#if ZYN_HAVE_GIF
        if (job == Job::Gif) {
            decoders.push_back({"giflib", GiflibDecode});
            encoders.push_back({"giflib_quantize", GiflibEncode});
        }
#endif
#if ZYN_HAVE_STB
        // stb_image reads GIF but not TIFF, and the writer covers neither, so the two conditions
        // differ.
        if (job != Job::TiffNone && job != Job::TiffLZW) decoders.push_back({"stb", StbDecode});
        if (job == Job::JpegQ90 || job == Job::PngRGB || job == Job::PngRGBA || job == Job::Bmp24)
            encoders.push_back({"stb", StbEncode});
#endif
#if ZYN_HAVE_VIPS
        // Left out for BMP in both directions, in line with the empty case in VipsEncode.
        if (job != Job::Bmp24) {
            decoders.push_back({"vips", VipsDecode});
            encoders.push_back({"vips", VipsEncode});
        }
#endif
#if ZYN_HAVE_MAGICKWAND
        decoders.push_back({"magickwand", MagickDecode});
        encoders.push_back({"magickwand", MagickEncode});
#endif
        for (const auto &d : decoders) {
            // A copy for the lambda to capture, since the vector is gone by the time the benchmark
            // runs.
            const Decoder decode = d.second;
            Register("decode/" + j + "/" + d.first, [job, decode](benchmark::State &s) { RunDecode(s, job, decode); });
        }
        for (const auto &e : encoders) {
            const Encoder encode = e.second;
            Register("encode/" + j + "/" + e.first, [job, encode](benchmark::State &s) { RunEncode(s, job, encode); });
        }
    }
    benchmark::RegisterBenchmark("copy/bmp_24/memcpy", BM_MemcpyBmp)->Unit(benchmark::kMillisecond)->UseRealTime();
}
} // namespace

int main(int argc, char **argv)
{
    ZYNGDIPlus_RM_SetActivation(ZYNGDIPlusOn_RMOff);
    // Must come before Initialize, which removes the flags it knows from argv. The prefix is 21
    // characters long, so atof starts right at the number and stops at a suffix: "0.01s" reads as
    // 0.01 and selects the small pictures, while 0.5 keeps the full size.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0 && std::atof(argv[i] + 21) < 0.05) g_divisor = 10;
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    // Whatever Initialize left in argv is unknown; ending here with 1 makes a mistyped flag
    // visible instead of running with defaults.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
