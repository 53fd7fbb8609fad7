// GIF codec: every sample file is decoded or refused; frame counts, delays
// and loop counts agree with giflib's own slurp; every frame equals a small
// independent compositor over the slurped frames (and the first equals
// stb_image); damaged files are refused or keep their whole frames; and the
// encoder keeps exact palettes and bounds the error of quantised pictures.
#include "ZYNCodecInternal.h"
#include "SharedTestData.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#if defined(ZYN_HAVE_STB)
#include <stb_image.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace zyncodec;
namespace fs = std::filesystem;

namespace
{

// Binary mode stops any newline translation from altering the codec's input. A path that cannot be
// opened gives an empty vector rather than an error.
std::vector<uint8_t> ReadBytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> GifFiles()
{
    std::vector<fs::path> files;
    for (const auto &e : fs::recursive_directory_iterator(fs::path(ZYN_SHARED_TESTDATA) / "gif"))
        if (e.is_regular_file() && e.path().extension() == ".gif")
            files.push_back(e.path());
    // Directory iteration has no specified order, so sorting keeps the run order and the first
    // failure the same between runs.
    std::sort(files.begin(), files.end());
    return files;
}

// The deliberately broken files of the samples.
bool MustBeRefused(const fs::path &path)
{
    const std::string s = path.string();
    // The slashes on both sides demand a whole directory name, so a file called crashtest.gif
    // outside that folder does not match.
    return s.find("/crashtest/") != std::string::npos || s.find("/stall/") != std::string::npos;
}

// Read position for ReadCursor. It only points at the bytes, so the vector must outlive any
// reading through it, and pos must stay at or below the vector's size.
struct Cursor
{
    const std::vector<uint8_t> *bytes;
    size_t pos;
};

int ReadCursor(GifFileType *gif, GifByteType *out, int n)
{
    Cursor *c = static_cast<Cursor *>(gif->UserData);
    // The request is cut to what is left, and since pos never passes the end the subtraction
    // cannot wrap. With 10 bytes, pos 8 and n 5, it copies 2 and returns 2. giflib sees the short
    // count and fails its read, which is how a truncated file is noticed.
    const size_t k = std::min(size_t(n), c->bytes->size() - c->pos);
    std::memcpy(out, c->bytes->data() + c->pos, k);
    c->pos += k;
    return int(k);
}

struct Closer
{
    // unique_ptr calls this only for a non-null handle. DGifCloseFile also frees the saved images
    // and colour tables, so nothing taken from the handle may be used after it goes.
    void operator()(GifFileType *g) const
    {
        int e;
        DGifCloseFile(g, &e);
    }
};
using Slurped = std::unique_ptr<GifFileType, Closer>;

// giflib's whole-file read, or null when it fails.
Slurped Slurp(const std::vector<uint8_t> &bytes, Cursor &cursor)
{
    // The cursor belongs to the caller because giflib keeps its address in UserData beyond this
    // function. Callers declare it before the handle so that it is destroyed later.
    cursor = Cursor{&bytes, 0};
    int error = 0;
    Slurped gif(DGifOpen(&cursor, &ReadCursor, &error));
    // A failed slurp returns null, and the local unique_ptr then closes the half-read handle on
    // the way out.
    if (!gif || DGifSlurp(gif.get()) != GIF_OK)
        return nullptr;
    return gif;
}

// An independent compositor over slurped frames: transparent canvas,
// disposal 2 clears to transparent, 3 restores, clipped to the screen.
std::vector<std::vector<uint32_t>> Reference(GifFileType *gif)
{
    const int W = gif->SWidth, H = gif->SHeight;
    // Zero means alpha 0, the transparent starting canvas. The saved copy stays empty until a
    // frame with disposal 3 is met.
    std::vector<uint32_t> canvas(size_t(W) * H, 0), saved;
    std::vector<std::vector<uint32_t>> frames;
    // A frame's disposal takes effect only when the next frame begins, so its mode and rectangle
    // are carried over to the next round of the loop.
    int prevDisposal = 0;
    int pl = 0, pt = 0, pw = 0, ph = 0;
    for (int i = 0; i < gif->ImageCount; ++i)
    {
        const SavedImage &im = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        // A zeroed block would name index 0 as transparent. NO_TRANSPARENT_COLOR is -1, which no
        // raster index can equal, so a frame without a graphics control block is drawn in full.
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &gcb);
        // Only the previous frame's rectangle is cleared, not the whole canvas. Left and top are
        // unsigned in the file, so clipping on the right and bottom is enough.
        if (i > 0 && prevDisposal == DISPOSE_BACKGROUND)
            for (int y = pt; y < pt + ph && y < H; ++y)
                for (int x = pl; x < pl + pw && x < W; ++x)
                    canvas[size_t(y) * W + x] = 0;
        if (i > 0 && prevDisposal == DISPOSE_PREVIOUS && !saved.empty())
            canvas = saved;
        // The copy must be taken after the previous frame's disposal and before this frame is
        // drawn. Earlier, it would still hold the previous frame's pixels; later, it would hold
        // the very pixels that are to be undone.
        if (gcb.DisposalMode == DISPOSE_PREVIOUS)
            saved = canvas;
        // A frame's local table replaces the global one entirely. Both can be missing, which
        // leaves map null.
        const ColorMapObject *map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        const GifImageDesc &d = im.ImageDesc;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x)
            {
                const int cx = d.Left + x, cy = d.Top + y;
                if (cx >= W || cy >= H)
                    continue;
                // DGifSlurp has already put interlaced rows into display order, so y is the
                // visible row here.
                const int index = im.RasterBits[size_t(y) * d.Width + x];
                if (index == gcb.TransparentColor)
                    continue;
                // An index beyond the table, or a frame with no table at all, comes out as opaque
                // black instead of reading past the colours.
                uint32_t v = 0xFF000000u;
                if (map && index < map->ColorCount)
                    v |= uint32_t(map->Colors[index].Red) << 16 | uint32_t(map->Colors[index].Green) << 8 |
                         map->Colors[index].Blue;
                canvas[size_t(cy) * W + cx] = v;
            }
        // The picture is recorded before this frame's own disposal, since that is what a viewer
        // sees while the frame is showing.
        frames.push_back(canvas);
        prevDisposal = gcb.DisposalMode;
        pl = d.Left, pt = d.Top, pw = d.Width, ph = d.Height;
    }
    return frames;
}

std::vector<uint32_t> DecodeArgb(Bitmap &bitmap, Status *status = nullptr)
{
    const FrameInfo &info = bitmap.GetFrameInfo();
    // The filler is a value that a decoder would hardly produce, so pixels it leaves unwritten
    // show up as mismatches instead of passing for transparent zeros.
    std::vector<uint32_t> px(size_t(info.width) * info.height, 0xDEADBEEFu);
    const Status s = bitmap.Decode(Layout::ARGB32, reinterpret_cast<uint8_t *>(px.data()), ptrdiff_t(info.width) * 4);
    if (status)
        *status = s;
    // Failure returns an empty vector, so a caller that only compares pixels still fails without
    // looking at the status.
    return s == Status::Ok ? px : std::vector<uint32_t>();
}

// Searches the extensions stored in front of each image and returns the first loop count found. -1
// means there is none, which differs from a stored 0.
int SlurpedLoopCount(GifFileType *gif)
{
    for (int i = 0; i < gif->ImageCount; ++i)
    {
        const SavedImage &im = gif->SavedImages[i];
        // The identifier and the loop data are two consecutive blocks, so the search stops one
        // short of the end to keep k + 1 valid.
        for (int k = 0; k + 1 < im.ExtensionBlockCount; ++k)
        {
            const ExtensionBlock &e = im.ExtensionBlocks[k];
            if (e.Function == APPLICATION_EXT_FUNC_CODE && e.ByteCount == 11 &&
                std::memcmp(e.Bytes, "NETSCAPE2.0", 11) == 0)
            {
                const ExtensionBlock &n = im.ExtensionBlocks[k + 1];
                // The data block is a 1 followed by the count, low byte first: bytes 1, 44, 1 give
                // 44 + 256 = 300.
                if (n.ByteCount >= 3 && n.Bytes[0] == 1)
                    return n.Bytes[1] | n.Bytes[2] << 8;
            }
        }
    }
    return -1;
}

} // namespace

TEST(CodecGIF, EverySampleFileIsComposedLikeTheReferenceOrRefused)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const fs::path root = fs::path(ZYN_SHARED_TESTDATA) / "gif";
    // Decoded and refused counts per sample folder. They feed only the printed summary, not a
    // check.
    std::map<std::string, std::pair<int, int>> perFolder;
    int slurpedFiles = 0, stbFiles = 0;
    (void)stbFiles; // only counted with stb_image
    for (const fs::path &path : GifFiles())
    {
        SCOPED_TRACE(path.string());
        const std::vector<uint8_t> file = ReadBytes(path);
        Status status;
        auto bitmap = Bitmap::FromMemory(file.data(), file.size(), &status);
        // Starts as a failure so that a file which does not even open can never count as decoded.
        Status decodeStatus = Status::Corrupt;
        std::vector<uint32_t> first;
        if (bitmap)
            first = DecodeArgb(*bitmap, &decodeStatus);
        const bool decoded = bitmap && decodeStatus == Status::Ok;
        auto &counts = perFolder[fs::relative(path.parent_path(), root).string()];
        (decoded ? counts.first : counts.second)++;
        if (MustBeRefused(path))
        {
            // Refusal may come at either stage: the file may fail to open, or open and then fail
            // to decode its first frame.
            EXPECT_FALSE(decoded);
            continue;
        }
        // The message shows the status of the stage that failed: the decode status if a bitmap
        // exists, otherwise the one from opening.
        ASSERT_TRUE(decoded) << StatusText(bitmap ? decodeStatus : status);
        EXPECT_EQ(bitmap->GetRawFormat(), RawFormat::GIF);
        EXPECT_EQ(bitmap->GetFrameCount(FrameDimension::Page), 1u);
        const FrameInfo &info0 = bitmap->GetFrameInfo();
        EXPECT_EQ(info0.pixelFormat, PixelFormat::Indexed8);
        EXPECT_EQ(info0.compression, Compression::LZW);

#if defined(ZYN_HAVE_STB)
        int w = 0, h = 0, c = 0;
        // Four channels are requested, so the result is R, G, B, A bytes whatever the file holds.
        // Null means stb_image could not read the file; the comparison is then skipped, and the
        // count at the end limits how often that can happen.
        stbi_uc *ref = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &c, 4);
        if (ref)
        {
            ++stbFiles;
            ASSERT_EQ(uint32_t(w), info0.width);
            ASSERT_EQ(uint32_t(h), info0.height);
            for (size_t i = 0; i < first.size(); ++i)
            {
                const stbi_uc *p = ref + 4 * i;
                // Reorders the R, G, B, A bytes into the 0xAARRGGBB words that DecodeArgb returns.
                const uint32_t want = uint32_t(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2];
                // Both leave uncovered pixels transparent; only the alpha is meaningful there.
                if (p[3] == 0)
                    ASSERT_EQ(first[i] >> 24, 0u) << "pixel " << i;
                else
                    ASSERT_EQ(first[i], want) << "pixel " << i;
            }
            stbi_image_free(ref);
        }
#endif
        Cursor cursor;
        Slurped gif = Slurp(file, cursor);
        // The codec may accept a file that giflib does not. Such a file has no reference frames,
        // so only the checks above apply to it.
        if (!gif)
            continue;
        ++slurpedFiles;
        const auto frames = Reference(gif.get());
        // This has to stop the test on a mismatch, because the loop below uses the reference's
        // frame numbers on the bitmap.
        ASSERT_EQ(bitmap->GetFrameCount(FrameDimension::Time), unsigned(gif->ImageCount));
        EXPECT_EQ(bitmap->GetLoopCount(), SlurpedLoopCount(gif.get()));
        for (unsigned k = 0; k < frames.size(); ++k)
        {
            // Frame info and Decode both refer to the active frame, so the selection comes before
            // the delay and the pixels are read.
            ASSERT_EQ(bitmap->SelectActiveFrame(FrameDimension::Time, k), Status::Ok);
            GraphicsControlBlock gcb{};
            DGifSavedExtensionToGCB(gif.get(), int(k), &gcb);
            EXPECT_EQ(bitmap->GetFrameInfo().delayCentiseconds, gcb.DelayTime) << "frame " << k;
            ASSERT_EQ(DecodeArgb(*bitmap), frames[k]) << "frame " << k;
        }
    }
    for (const auto &f : perFolder)
        std::printf("gif/%s: %d decoded, %d refused\n", f.first.c_str(), f.second.first, f.second.second);
    // Most files must really have been compared, not skipped.
    EXPECT_GT(slurpedFiles, 25);
#if defined(ZYN_HAVE_STB)
    EXPECT_GT(stbFiles, 25);
#endif
}

TEST(CodecGIF, LayoutsFollowTheConverterAndFramesCanBeRevisited)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const auto file = ReadBytes(fs::path(ZYN_SHARED_TESTDATA) / "gif/giflib/welcome2.gif");
    auto bitmap = Bitmap::FromMemory(file.data(), file.size(), nullptr);
    ASSERT_TRUE(bitmap);
    const unsigned n = bitmap->GetFrameCount(FrameDimension::Time);
    // The visiting order below names frames 0, 1 and 2 directly, so at least three must exist.
    ASSERT_GT(n, 2u);
    std::vector<std::vector<uint32_t>> forward;
    for (unsigned k = 0; k < n; ++k)
    {
        ASSERT_EQ(bitmap->SelectActiveFrame(FrameDimension::Time, k), Status::Ok);
        forward.push_back(DecodeArgb(*bitmap));
    }
    // Going back and jumping ahead give the same pictures as walking forward.
    for (unsigned k : {n - 1, 0u, 2u, 1u, n - 1})
    {
        // The walk above ended on the last frame. The order selects that frame again, rewinds to
        // 0, skips over frame 1 to reach 2, steps back by one, then goes to the end. State left
        // over from an earlier position would change one of these pictures.
        ASSERT_EQ(bitmap->SelectActiveFrame(FrameDimension::Time, k), Status::Ok);
        EXPECT_EQ(DecodeArgb(*bitmap), forward[k]) << "frame " << k;
    }
    // One past the last frame, and a second page in a file that has just one: both indexes must be
    // rejected.
    EXPECT_EQ(bitmap->SelectActiveFrame(FrameDimension::Time, n), Status::InvalidArgument);
    EXPECT_EQ(bitmap->SelectActiveFrame(FrameDimension::Page, 1), Status::InvalidArgument);
    // The first frame (decoded straight into the rows) and a composed one.
    for (unsigned k : {0u, n - 1})
    {
        ASSERT_EQ(bitmap->SelectActiveFrame(FrameDimension::Time, k), Status::Ok);
        const FrameInfo &info = bitmap->GetFrameInfo();
        for (Layout layout : {Layout::Gray8, Layout::GrayAlpha8, Layout::RGB24, Layout::RGBA32})
        {
            const size_t row = size_t(info.width) * LayoutBytes(layout);
            std::vector<uint8_t> got(row * info.height), want(row * info.height);
            // The expected bytes come from passing the ARGB picture through ConvertRow. Whatever
            // route the decoder takes to a layout, its result must equal converting the finished
            // picture.
            ASSERT_EQ(bitmap->Decode(layout, got.data(), ptrdiff_t(row)), Status::Ok);
            for (uint32_t y = 0; y < info.height; ++y)
                ConvertRow(RowKind::ARGB32, &forward[k][size_t(y) * info.width], info.width, nullptr, 0, layout,
                           &want[y * row]);
            EXPECT_EQ(got, want) << "frame " << k << " layout " << int(layout);
        }
    }
    const FrameInfo &info = bitmap->GetFrameInfo();
    std::vector<uint8_t> g16(size_t(info.width) * info.height * 2);
    // The buffer and stride are the right size for 16-bit grey, so the refusal can only be about
    // the layout.
    EXPECT_EQ(bitmap->Decode(Layout::Gray16, g16.data(), ptrdiff_t(info.width) * 2), Status::InvalidArgument);
}

namespace
{

int WriteVector(GifFileType *g, const GifByteType *d, int n)
{
    auto *v = static_cast<std::vector<uint8_t> *>(g->UserData);
    v->insert(v->end(), d, d + n);
    // giflib treats any count other than n as a failed write. The vector either grows by n or
    // throws, so n is correct whenever this line is reached.
    return n;
}

// One frame for Animation. The disposal uses GIF's own numbers, transparent is a table index or -1
// for none, and the delay is in hundredths of a second. The rectangle may reach past the screen.
struct TestFrame
{
    int left, top, width, height, disposal, transparent, delay;
    bool interlaced, localMap;
};

// A 12x10 animation written with giflib: a frame with a local table and
// interlaced rows, one sticking out of the screen, every disposal.
std::vector<uint8_t> Animation(const std::vector<TestFrame> &frames, bool globalMap, int loop)
{
    std::vector<uint8_t> out;
    int e = 0;
    GifFileType *g = EGifOpen(&out, &WriteVector, &e);
    // The version goes out with the header when the screen descriptor is written, so it must be
    // set first. The extensions used below belong to GIF89a.
    EGifSetGifVersion(g, true);
    GifColorType global[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    GifColorType local[4] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};
    ColorMapObject *gm = GifMakeMapObject(4, global), *lm = GifMakeMapObject(4, local);
    EGifPutScreenDesc(g, 12, 10, 2, 0, globalMap ? gm : nullptr);
    // A negative loop writes no extension at all, while 0 is written as a real count, so a test
    // can tell the two apart.
    if (loop >= 0)
    {
        unsigned char name[11];
        std::memcpy(name, "NETSCAPE2.0", 11);
        unsigned char sub[3] = {1, uint8_t(loop), uint8_t(loop >> 8)};
        EGifPutExtensionLeader(g, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(g, 11, name);
        EGifPutExtensionBlock(g, 3, sub);
        EGifPutExtensionTrailer(g);
    }
    for (const TestFrame &f : frames)
    {
        // The initialiser follows giflib's member order, where the delay comes before the
        // transparent index. TestFrame has them the other way round.
        GraphicsControlBlock gcb{f.disposal, false, f.delay, f.transparent};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        // A graphics control extension applies to the image that follows it, so it must be written
        // before the image descriptor.
        EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        EGifPutImageDesc(g, f.left, f.top, f.width, f.height, f.interlaced, f.localMap ? lm : nullptr);
        std::vector<GifPixelType> line(size_t(f.width));
        // Written in stored order; for interlaced frames the reader reorders.
        for (int y = 0; y < f.height; ++y)
        {
            // The mask keeps indices inside the four-entry tables. Neighbouring pixels and
            // neighbouring stored rows differ, so a shift by one shows. For disposal 1, x = 2 and
            // y = 3 the sum is 9, giving index 1.
            for (int x = 0; x < f.width; ++x)
                line[size_t(x)] = GifPixelType((x + 2 * y + f.disposal) & 3);
            EGifPutLine(g, line.data(), f.width);
        }
        // giflib 5.2 drops, without freeing, the copy of a local table when
        // the next frame has none.
        if (g->Image.ColorMap)
        {
            GifFreeMapObject(g->Image.ColorMap);
            // Clearing the pointer matters as much as the free: giflib frees whatever table is
            // still set here when it writes a later local table or closes the file.
            g->Image.ColorMap = nullptr;
        }
    }
    // Closing writes the trailer byte, so the output is complete only after this call. The two
    // tables are still owned here and are freed separately.
    EGifCloseFile(g, &e);
    GifFreeMapObject(gm);
    GifFreeMapObject(lm);
    return out;
}

} // namespace

TEST(CodecGIF, DisposalTransparencyClippingAndLocalTablesCompose)
{
    const std::vector<TestFrame> frames = {
        {0, 0, 12, 10, 1, -1, 10, false, false},
        {2, 2, 6, 5, 2, 1, 20, true, true},     // interlaced, local table, cleared afterwards
        {8, 6, 8, 8, 3, 0, 30, false, false},   // sticks out of the screen, put back afterwards
        {1, 1, 3, 3, 0, -1, 0, false, false},
    };
    const std::vector<uint8_t> file = Animation(frames, true, 3);
    auto bitmap = Bitmap::FromMemory(file.data(), file.size(), nullptr);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->GetFrameCount(FrameDimension::Time), 4u);
    EXPECT_EQ(bitmap->GetLoopCount(), 3);
    Cursor cursor;
    Slurped gif = Slurp(file, cursor);
    ASSERT_TRUE(gif);
    const auto want = Reference(gif.get());
    for (unsigned k = 0; k < 4; ++k)
    {
        ASSERT_EQ(bitmap->SelectActiveFrame(FrameDimension::Time, k), Status::Ok);
        EXPECT_EQ(bitmap->GetFrameInfo().delayCentiseconds, frames[k].delay);
        EXPECT_EQ(bitmap->GetFrameInfo().width, 12u);
        EXPECT_EQ(bitmap->GetFrameInfo().interlaced, frames[k].interlaced);
        EXPECT_EQ(DecodeArgb(*bitmap), want[k]) << "frame " << k;
    }
    // Spot checks that do not lean on the reference.  Frame 0 holds global
    // index (x + 2y + 1) & 3 everywhere; frame k's stored row j holds
    // (x + 2j + disposal) & 3.
    const uint32_t red = 0xFFFF0000u, green = 0xFF00FF00u, blue = 0xFF0000FFu;
    // The 12 is the screen width used by Animation; this helper does not fit pictures of any other
    // width.
    auto at = [](const std::vector<uint32_t> &px, int x, int y) { return px[size_t(y) * 12 + x]; };
    ASSERT_EQ(bitmap->SelectActiveFrame(FrameDimension::Time, 1), Status::Ok);
    const auto f1 = DecodeArgb(*bitmap);
    // Frame 1 starts at (2, 2), so this is its pixel (0, 0): index (0 + 0 + 2) & 3 = 2, colour 70,
    // 80, 90.
    EXPECT_EQ(at(f1, 2, 2), 0xFF46505Au); // local entry 2
    EXPECT_EQ(at(f1, 3, 2), 0xFF646E78u); // local entry 3
    // Five interlaced rows are stored in the order 0, 4, 2, 1, 3. Row 1 is therefore stored row 3,
    // with index (0 + 6 + 2) & 3 = 0, colour 10, 20, 30.
    EXPECT_EQ(at(f1, 2, 3), 0xFF0A141Eu); // frame row 1 is stored fourth (interlaced)
    // Frame 1's own index is (3 + 0 + 2) & 3 = 1, its transparent one. Frame 0 has (5 + 4 + 1) & 3
    // = 2 here, which is green.
    EXPECT_EQ(at(f1, 5, 2), green);       // transparent index: frame 0 shows through
    // The palette reported for a frame marks its transparent entry with alpha 0.
    EXPECT_EQ(bitmap->GetFrameInfo().palette[1] >> 24, 0u);
    ASSERT_EQ(bitmap->SelectActiveFrame(FrameDimension::Time, 2), Status::Ok);
    const auto f2 = DecodeArgb(*bitmap);
    EXPECT_EQ(at(f2, 3, 3), 0u);    // frame 1 was cleared to transparent
    EXPECT_EQ(at(f2, 8, 6), blue);  // frame 2, clipped at the screen's edge
    EXPECT_EQ(at(f2, 9, 6), green); // its transparent index shows frame 0
    ASSERT_EQ(bitmap->SelectActiveFrame(FrameDimension::Time, 3), Status::Ok);
    const auto f3 = DecodeArgb(*bitmap);
    // Frame 0 has (8 + 12 + 1) & 3 = 1 at this place, which is red. Blue would mean that disposal
    // 3 was not undone.
    EXPECT_EQ(at(f3, 8, 6), red);   // frame 2 was put back to what was under it
    EXPECT_EQ(at(f3, 3, 3), green); // frame 3
    EXPECT_EQ(at(f3, 4, 4), 0u);    // still the cleared area of frame 1
}

// Only 9 x 6 pixels of the big frame land on the screen. Interlacing scatters those six rows:
// frame row 0 is stored first, row 4 at 188, row 2 at 375, and rows 1, 3 and 5 at 750 to 752. A
// decoder that stopped after six stored rows would get the picture wrong.
TEST(CodecGIF, AFrameFarLargerThanTheScreenIsClipped)
{
    // 2000 x 1500 pixels drawn onto a 12 x 10 screen, interlaced.
    const std::vector<uint8_t> file =
        Animation({{0, 0, 12, 10, 1, -1, 0, false, false}, {3, 4, 2000, 1500, 0, 2, 0, true, true}}, true, -1);
    auto bitmap = Bitmap::FromMemory(file.data(), file.size(), nullptr);
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->GetFrameCount(FrameDimension::Time), 2u);
    Cursor cursor;
    Slurped gif = Slurp(file, cursor);
    ASSERT_TRUE(gif);
    const auto want = Reference(gif.get());
    ASSERT_EQ(bitmap->SelectActiveFrame(FrameDimension::Time, 1), Status::Ok);
    EXPECT_EQ(bitmap->GetFrameInfo().width, 12u);
    EXPECT_EQ(DecodeArgb(*bitmap), want[1]);
}

TEST(CodecGIF, MissingColourTableReadsAsAGreyRamp)
{
    // giflib writes no file without a table, so one is written and its global
    // table cut out (flags byte at 10, four entries after the screen).
    std::vector<uint8_t> file = Animation({{0, 0, 4, 1, 0, -1, 0, false, false}}, true, -1);
    // Confirms the layout before the bytes are cut: the top bit says a global table is present,
    // and the low three bits hold 1, meaning 2^(1+1) = 4 entries.
    ASSERT_EQ(file[10] & 0x87, 0x81);
    // The mask drops the table flag, the sort flag and the size bits, so the header agrees with
    // the bytes removed next.
    file[10] = uint8_t(file[10] & 0x70);
    // The signature takes 6 bytes and the screen descriptor 7, so the table starts at 13. Four
    // entries of three bytes make 12.
    file.erase(file.begin() + 13, file.begin() + 13 + 12);
    auto bitmap = Bitmap::FromMemory(file.data(), file.size(), nullptr);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->GetLoopCount(), -1);
    // Two-bit codes: four levels.
    EXPECT_EQ(bitmap->GetFrameInfo().palette,
              (std::vector<uint32_t>{0xFF000000u, 0xFF555555u, 0xFFAAAAAAu, 0xFFFFFFFFu}));
    // With disposal 0 and a single row, Animation writes the indices 0, 1, 2, 3, so the row shows
    // the whole ramp once. The rest of the 12 x 10 screen is uncovered and left out of the
    // comparison.
    std::vector<uint32_t> row = DecodeArgb(*bitmap);
    const std::vector<uint32_t> want = {0xFF000000u, 0xFF555555u, 0xFFAAAAAAu, 0xFFFFFFFFu}; // indices 0..3
    EXPECT_EQ(std::vector<uint32_t>(row.begin(), row.begin() + 4), want);
}

TEST(CodecGIF, TruncatedFilesKeepTheirWholeFramesOrAreRefused)
{
    const std::vector<TestFrame> frames = {
        {0, 0, 12, 10, 1, -1, 10, false, false},
        {2, 2, 6, 5, 2, 1, 20, true, true},
        {8, 6, 8, 8, 3, 0, 30, false, false},
    };
    const std::vector<uint8_t> file = Animation(frames, true, 0);
    unsigned last = 0;
    // Each prefix length is tried, including the full file, so a cut falls inside every header,
    // extension and data block.
    for (size_t len = 1; len <= file.size(); ++len)
    {
        Status status;
        auto bitmap = Bitmap::FromMemory(file.data(), len, &status);
        if (!bitmap)
        {
            // Fewer than 6 bytes cannot hold the whole signature, so the format is not recognised.
            // From 6 on it is known to be a GIF, and the fault is in its content.
            EXPECT_EQ(status, len < 6 ? Status::UnknownFormat : Status::Corrupt) << "length " << len;
            EXPECT_EQ(last, 0u) << "a longer prefix opened before " << len;
            continue;
        }
        const unsigned n = bitmap->GetFrameCount(FrameDimension::Time);
        // More bytes may add frames but must not lose any. With the check above, a prefix that
        // opens also means that each longer one opens.
        EXPECT_GE(n, last);
        last = n;
        for (unsigned k = 0; k < n; ++k)
        {
            ASSERT_EQ(bitmap->SelectActiveFrame(FrameDimension::Time, k), Status::Ok);
            Status s;
            DecodeArgb(*bitmap, &s);
            // A frame that is counted must also decode, so a frame cut short may not be included
            // in the count.
            EXPECT_EQ(s, Status::Ok) << "length " << len << " frame " << k;
        }
    }
    EXPECT_EQ(last, 3u);

    // An oversized screen is refused before anything is allocated for it.
    Limits small;
    // The screen has 12 x 10 = 120 pixels, just above this limit.
    small.maxPixels = 100;
    Status status;
    EXPECT_FALSE(Bitmap::FromMemory(file.data(), file.size(), &status, small));
    EXPECT_EQ(status, Status::TooLarge);
}

namespace
{

// The top pointer in s refers to the heap block of bytes. Moving a Source keeps that valid, but a
// copy would still point into the original, and resizing bytes would leave it dangling.
struct Source
{
    EncodeSource s;
    std::vector<uint8_t> bytes;
};

Source Make(PixelFormat format, uint32_t w, uint32_t h)
{
    Source src;
    const size_t bpp = format == PixelFormat::RGB24 ? 3 : format == PixelFormat::ARGB32 ? 4 : 1;
    // One-bit rows are rounded up to whole bytes: 11 pixels take (11 + 7) / 8 = 2.
    const size_t row = format == PixelFormat::Indexed1 ? (w + 7) / 8 : w * bpp;
    // Five spare bytes follow each row, so an encoder that steps by width instead of stride reads
    // shifted pixels.
    src.bytes.assign((row + 5) * h, 0);
    src.s.width = w;
    src.s.height = h;
    src.s.pixelFormat = format;
    src.s.top = src.bytes.data();
    src.s.stride = ptrdiff_t(row + 5);
    return src;
}

std::vector<uint32_t> Reopen(const std::vector<uint8_t> &file, FrameInfo *info = nullptr)
{
    auto bitmap = Bitmap::FromMemory(file.data(), file.size(), nullptr);
    if (!bitmap)
        return {};
    // The info is copied because the bitmap, and the info it holds, end with this function.
    if (info)
        *info = bitmap->GetFrameInfo();
    return DecodeArgb(*bitmap);
}

} // namespace

TEST(CodecGIF, ExactPalettesAndTransparencyRoundTrip)
{
    // 200 colours in 24 bits: written exactly.
    Source rgb = Make(PixelFormat::RGB24, 40, 30);
    std::vector<uint32_t> want;
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x)
        {
            // Blue equals k, so different k give different colours even where green wraps, and at
            // most 200 occur. That fits a 256-entry table with no quantising.
            const uint32_t k = (x * 7 + y * 13) % 200;
            uint8_t *p = rgb.bytes.data() + y * rgb.s.stride + 3 * x;
            p[0] = uint8_t(k), p[1] = uint8_t(k * 3), p[2] = uint8_t(255 - k);
            want.push_back(0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        }
    std::vector<uint8_t> file;
    ASSERT_EQ(Encode("image/gif", rgb.s, EncodeOptions(), file), Status::Ok);
    EXPECT_EQ(Reopen(file), want);
    // The same bytes read as R, G, B swap red and blue.
    rgb.s.rgbOrder = true;
    // Alpha and green stay while the outer two channels trade places: 0xFF112233 becomes
    // 0xFF332211.
    for (uint32_t &v : want)
        v = (v & 0xFF00FF00u) | (v >> 16 & 0xFF) | (v & 0xFF) << 16;
    ASSERT_EQ(Encode("image/gif", rgb.s, EncodeOptions(), file), Status::Ok);
    EXPECT_EQ(Reopen(file), want);

    // 32 bits: alpha below 128 becomes the transparent index, the rest opaque.
    Source argb = Make(PixelFormat::ARGB32, 17, 9);
    want.clear();
    for (uint32_t y = 0; y < 9; ++y)
        for (uint32_t x = 0; x < 17; ++x)
        {
            uint8_t *p = argb.bytes.data() + y * argb.s.stride + 4 * x;
            // Alpha wraps in its byte: x + y = 8 gives 128, the first opaque value, and 16 gives
            // 256, stored as 0 and transparent again. The picture has 17 x 9 = 153 pixels, so its
            // colours plus a transparent entry fit one table.
            p[0] = uint8_t(x * 15), p[1] = uint8_t(y * 28), p[2] = 77, p[3] = uint8_t((x + y) * 16);
            want.push_back(p[3] < 128 ? 0u : 0xFF000000u | 77u << 16 | uint32_t(p[1]) << 8 | p[0]);
        }
    FrameInfo info;
    ASSERT_EQ(Encode("image/gif", argb.s, EncodeOptions(), file), Status::Ok);
    EXPECT_EQ(Reopen(file, &info), want);
    EXPECT_TRUE(info.hasAlpha);

    // Indexed sources keep their palette byte for byte.
    Source idx = Make(PixelFormat::Indexed8, 20, 20);
    std::vector<uint32_t> palette;
    // Scattered opaque colours: the product wraps at 32 bits and the shift leaves 24, so the alpha
    // byte is untouched. GIF tables hold a power of two of entries, so 64 need no padding and the
    // palettes can be compared whole.
    for (uint32_t k = 0; k < 64; ++k)
        palette.push_back(0xFF000000u | (k * 0x9E3779B9u >> 8));
    idx.s.palette = palette;
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 20; ++x)
            idx.bytes[y * idx.s.stride + x] = uint8_t((x * y) % 64);
    ASSERT_EQ(Encode("image/gif", idx.s, EncodeOptions(), file), Status::Ok);
    const auto back = Reopen(file, &info);
    EXPECT_EQ(info.palette, palette);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 20; ++x)
            ASSERT_EQ(back[y * 20 + x], palette[(x * y) % 64]);

    // One bit, with a transparent entry.
    Source bits = Make(PixelFormat::Indexed1, 11, 3);
    // Entry 0 has a colour but alpha 0. The decoder leaves such pixels as untouched canvas, so 0
    // is expected below and not 0x00112233.
    bits.s.palette = {0x00112233u, 0xFFFFFFFFu};
    for (size_t i = 0; i < bits.bytes.size(); ++i)
        bits.bytes[i] = uint8_t(0xA5 ^ i);
    // The pattern also filled the unused bits of each row and the spare bytes behind it, which
    // must not reach the file.
    ASSERT_EQ(Encode("image/gif", bits.s, EncodeOptions(), file), Status::Ok);
    const auto b1 = Reopen(file, &info);
    ASSERT_EQ(b1.size(), 33u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 11; ++x)
        {
            // The leftmost pixel is the highest bit: x = 9 is in byte 1, shifted down by 6.
            const int bit = (bits.bytes[y * bits.s.stride + x / 8] >> (7 - x % 8)) & 1;
            EXPECT_EQ(b1[y * 11 + x], bit ? 0xFFFFFFFFu : 0u);
        }
}

TEST(CodecGIF, QuantisedPicturesStayWithinTheErrorBound)
{
    // A photo-like picture: smooth gradients with noise, far more than 256 colours.
    const uint32_t w = 160, h = 120;
    Source src = Make(PixelFormat::RGB24, w, h);
    // The seed fixes the generator's sequence, but the standard leaves the normal distribution's
    // method to the library. The noise can differ a little between toolchains, so the limits need
    // some slack.
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 3.0f);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            uint8_t *p = src.bytes.data() + y * src.s.stride + 3 * x;
            const float base[3] = {128 + 90 * std::sin(x / 31.0f) * std::cos(y / 27.0f), 128 + 80 * std::sin((x + y) / 50.0f),
                                   100 + 60 * std::cos(x / 15.0f + y / 42.0f)};
            for (int c = 0; c < 3; ++c)
                p[2 - c] = uint8_t(std::min(255.0f, std::max(0.0f, base[c] + noise(rng))));
        }
    std::vector<uint8_t> file;
    ASSERT_EQ(Encode("image/gif", src.s, EncodeOptions(), file), Status::Ok);
    FrameInfo info;
    const auto back = Reopen(file, &info);
    ASSERT_EQ(back.size(), size_t(w) * h);
    EXPECT_EQ(info.palette.size(), 256u);
    // 256 entries over a field this wide are about 28 levels apart per
    // channel, so single pixels may miss by a few steps; diffusion keeps the
    // mean small and 8x8 blocks close to the source on average.  (Measured:
    // mean 5.2, worst 78, worst block 5.2.)
    double total = 0;
    int worst = 0;
    double worstBlock = 0;
    // Both 160 and 120 are multiples of 8, so the 300 blocks cover the picture without running
    // past its edge.
    for (uint32_t by = 0; by < h; by += 8)
        for (uint32_t bx = 0; bx < w; bx += 8)
        {
            double block[3] = {0, 0, 0};
            for (uint32_t y = by; y < by + 8; ++y)
                for (uint32_t x = bx; x < bx + 8; ++x)
                {
                    const uint8_t *p = src.bytes.data() + y * src.s.stride + 3 * x;
                    const uint32_t v = back[y * w + x];
                    EXPECT_EQ(v >> 24, 255u);
                    const int d[3] = {int(v >> 16 & 255) - p[2], int(v >> 8 & 255) - p[1], int(v & 255) - p[0]};
                    for (int c = 0; c < 3; ++c)
                    {
                        total += std::abs(d[c]);
                        worst = std::max(worst, std::abs(d[c]));
                        // Block sums keep the sign while the total does not. Errors of +4 and -4
                        // add 8 to the total but cancel in the block, so this measures a shift in
                        // local colour rather than grain.
                        block[c] += d[c];
                    }
                }
            for (double b : block)
                worstBlock = std::max(worstBlock, std::abs(b / 64));
        }
    const double mean = total / (3.0 * w * h);
    std::printf("quantised: mean %.2f worst %d worst 8x8 block mean %.2f\n", mean, worst, worstBlock);
    EXPECT_LE(mean, 6.0);
    EXPECT_LE(worst, 96);
    EXPECT_LE(worstBlock, 7.0);
}

// A few hundred bytes must not make the reader fill a screen no frame covers.
TEST(CodecGIF, AHugeScreenThatNoFrameCoversIsRefused)
{
    std::vector<uint8_t> file = Animation({{0, 0, 12, 10, 1, -1, 0, false, false}}, true, -1);
    // Patches the width and height, stored low byte first right after the 6-byte signature: 8000
    // is 0x1F40, written as 0x40, 0x1F. The frame itself stays 12 x 10.
    auto setScreen = [&file](uint16_t w, uint16_t h) {
        file[6] = uint8_t(w);
        file[7] = uint8_t(w >> 8);
        file[8] = uint8_t(h);
        file[9] = uint8_t(h >> 8);
    };
    Status status = Status::Ok;
    setScreen(8000, 8000);
    EXPECT_FALSE(Bitmap::FromMemory(file.data(), file.size(), &status));
    // The screen claims 64 million pixels while the one frame covers 120. The result is Corrupt,
    // not the TooLarge that a caller's pixel limit gives.
    EXPECT_EQ(status, Status::Corrupt);
    // Up to 16 Mpixel a mostly empty screen is still read.
    setScreen(4096, 4096);
    // The same bytes now declare 4096 x 4096 = 16,777,216 pixels. The file is only opened here;
    // its pixels are not decoded.
    auto bitmap = Bitmap::FromMemory(file.data(), file.size(), &status);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->GetFrameInfo().width, 4096u);
}
