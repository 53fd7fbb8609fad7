// The animation: frame normalisation in AddFrame (larger frames cut, smaller
// ones placed at the top left, both ways at once too), references held and
// handed out, copies and assignment, and GIF animations through the raster
// administrator compared with what giflib reads from the same files, on
// demand and not, with the GIF factories' name test.  Every GIF sample gives
// the same frames read whole and on demand (or no animation either way), and
// animations whose frames would pass the decoding budget are refused whole.
#include "ImageFileIO/AnimationReadsAgree.h"
#include "ImageFileIO/Animation/ZYNVizGIFInterpreter.h"
#include "ImageFileIO/MNGTestStreams.h"
#include "SharedTestData.h"
#include "ZYNPixelImage.h"
#include "ZYNDecodeBudget.h"
#include "ZYNMMRasterAdministrator.h"
#include "ZYNStatCleaner.h"
#include "ZYNVizPixelImageAnimation.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

struct AnimationHold
{
    explicit AnimationHold(ZYNVizPixelImageAnimation *a) : animation(a) {}
    ~AnimationHold()
    {
        if (animation) animation->Release();
    }
    ZYNVizPixelImageAnimation *operator->() const { return animation; }
    ZYNVizPixelImageAnimation *animation;
};

// A byte that tells the pixel, row and channel it belongs to (never 0).
unsigned char Mark(int x, int row, int c) { return static_cast<unsigned char>(((x * 7 + row * 31 + c * 3) % 255) + 1); }

ZYNPixelImage *Marked(int width, int height, ZYNPixelImageFormat format)
{
    ZYNPixelImage *image = new ZYNPixelImage(width, height, format);
    unsigned char *p = image->GetPixelsToModify();
    const int bpp = image->GetBytesPerPixel();
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < bpp; ++c) p[(static_cast<size_t>(row) * width + x) * bpp + c] = Mark(x, row, c);
    return image;
}

Bytes PixelBytes(const ZYNPixelImage *image)
{
    int w = 0, h = 0;
    image->GetSize(w, h);
    const unsigned char *p = image->GetPixelsToRead();
    return Bytes(p, p + static_cast<size_t>(w) * h * image->GetBytesPerPixel());
}

// ---------------------------------------------------------------------------
// AddFrame

TEST(AnimationFrames, AddFrameBringsEveryFrameToTheAnimationSize)
{
    constexpr int W = 4, H = 3;
    struct Case
    {
        int w, h;
    };
    const Case sizes[] = {{4, 3}, {6, 3}, {4, 5}, {2, 3}, {4, 1}, {2, 1}, {6, 1}, {2, 5}, {7, 8}, {1, 1}};
    for (ZYNPixelImageFormat format : {L, RGB, RGBA}) {
        for (const Case &c : sizes) {
            SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " format " + std::to_string(format));
            ZYNVizPixelImageAnimation animation(W, H);
            ZYNPixelImage *frame = Marked(c.w, c.h, format);
            animation.AddFrame(frame);
            frame->Release();
            ASSERT_EQ(animation.GetFramesCount(), 1u);
            ZYNPixelImage *got = animation.GetFrame(1);
            ASSERT_TRUE(got);
            int w = 0, h = 0;
            got->GetSize(w, h);
            EXPECT_EQ(w, W);
            EXPECT_EQ(h, H);
            EXPECT_EQ(got->GetFormat(), format);
            // Cut from the first column and row, then placed at the left of
            // the top rows (row 0 is the bottom of the picture).
            const int keptW = std::min(c.w, W), keptH = std::min(c.h, H), dy = H - keptH;
            const int bpp = got->GetBytesPerPixel();
            const Bytes pixels = PixelBytes(got);
            for (int row = 0; row < H; ++row)
                for (int x = 0; x < W; ++x)
                    for (int ch = 0; ch < bpp; ++ch) {
                        const bool inside = x < keptW && row >= dy;
                        const unsigned char want = inside ? Mark(x, row - dy, ch) : 0;
                        ASSERT_EQ(pixels[(static_cast<size_t>(row) * W + x) * bpp + ch], want)
                            << "x " << x << " row " << row << " channel " << ch;
                    }
            got->Release();
        }
    }
}

TEST(AnimationFrames, AFrameOfTheRightSizeIsKeptItselfWithOneMoreReference)
{
    ZYNPixelImage *frame = Marked(4, 3, RGB);
    {
        ZYNVizPixelImageAnimation animation(4, 3);
        animation.AddFrame(frame);
        EXPECT_EQ(frame->GetRefCount(), 2u);
        ZYNPixelImage *got = animation.GetFrame(1);
        EXPECT_EQ(got, frame);
        EXPECT_EQ(frame->GetRefCount(), 3u);
        got->Release();
        animation.AddFrame(nullptr);
        EXPECT_EQ(animation.GetFramesCount(), 1u);
        EXPECT_EQ(animation.GetFrame(0), nullptr);
        EXPECT_EQ(animation.GetFrame(2), nullptr);
    }
    // The animation gave its reference back.
    EXPECT_EQ(frame->GetRefCount(), 1u);
    frame->Release();
}

TEST(AnimationFrames, NewAnimationsAreEmptyWithTimingZero)
{
    ZYNVizPixelImageAnimation animation(7, 5);
    int w = 0, h = 0;
    animation.GetSize(w, h);
    float delay = -1, term = -1;
    unsigned int iterations = 9;
    animation.GetFrameDelay(delay);
    animation.GetTermDelay(term);
    animation.GetIterationMax(iterations);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(delay, 0.0f);
    EXPECT_EQ(term, 0.0f);
    EXPECT_EQ(iterations, 0u);
    EXPECT_EQ(animation.GetFramesCount(), 0u);
    EXPECT_EQ(animation.GetFrame(1), nullptr);
    animation.SetFrameDelay(40.5f);
    animation.SetTermDelay(1000.0f);
    animation.SetIterationMax(3);
    animation.GetFrameDelay(delay);
    animation.GetTermDelay(term);
    animation.GetIterationMax(iterations);
    EXPECT_EQ(delay, 40.5f);
    EXPECT_EQ(term, 1000.0f);
    EXPECT_EQ(iterations, 3u);
    EXPECT_STREQ(animation.IsA(), "ZYNVizPixelImageAnimation");
    EXPECT_STREQ(ZYNVizPixelImageAnimation::ClassName(), "ZYNVizPixelImageAnimation");
    EXPECT_TRUE(animation.IsAKindOf("ZYNBaseUnknown"));
    EXPECT_EQ(ZYNVizPixelImageAnimation::CreateItself(), nullptr);
}

TEST(AnimationFrames, CopiesShareTheFramesAndAssignmentGivesBackWhatWasHeld)
{
    ZYNPixelImage *a = Marked(2, 2, RGB);
    ZYNPixelImage *b = Marked(2, 2, RGB);
    ZYNVizPixelImageAnimation *original = new ZYNVizPixelImageAnimation(2, 2);
    original->AddFrame(a);
    original->SetFrameDelay(20.0f);
    original->SetTermDelay(300.0f);
    original->SetIterationMax(4);
    ZYNVizPixelImageAnimation *copy = new ZYNVizPixelImageAnimation(*original);
    EXPECT_EQ(a->GetRefCount(), 3u);
    original->Release();
    EXPECT_EQ(a->GetRefCount(), 2u);
    ASSERT_EQ(copy->GetFramesCount(), 1u);
    ZYNPixelImage *got = copy->GetFrame(1);
    EXPECT_EQ(got, a);
    got->Release();
    float delay = 0, term = 0;
    unsigned int iterations = 0;
    copy->GetFrameDelay(delay);
    copy->GetTermDelay(term);
    copy->GetIterationMax(iterations);
    EXPECT_EQ(delay, 20.0f);
    EXPECT_EQ(term, 300.0f);
    EXPECT_EQ(iterations, 4u);

    ZYNVizPixelImageAnimation other(2, 2);
    other.SetFrameDelay(99.0f);
    other.AddFrame(b);
    EXPECT_EQ(b->GetRefCount(), 2u);
    other = *copy;
    EXPECT_EQ(b->GetRefCount(), 1u);
    EXPECT_EQ(a->GetRefCount(), 3u);
    other.GetFrameDelay(delay);
    EXPECT_EQ(delay, 20.0f);
    ASSERT_EQ(other.GetFramesCount(), 1u);
    got = other.GetFrame(1);
    EXPECT_EQ(got, a);
    got->Release();
    other = other;
    EXPECT_EQ(a->GetRefCount(), 3u);
    copy->Release();
    EXPECT_EQ(a->GetRefCount(), 2u);
    a->Release();
    b->Release();
}

// ---------------------------------------------------------------------------
// GIF animations

Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Gif(const char *name) { return std::string(ZYN_SHARED_TESTDATA) + "/gif/" + name; }

// What giflib reads from the file: frames, screen size, first frame's delay.
struct GifFacts
{
    bool ok = false;
    unsigned int frames = 0;
    int width = 0;
    int height = 0;
    float delay = 0.0f; // milliseconds
};

GifFacts Giflib(const std::string &path)
{
    GifFacts f;
    int error = 0;
    GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return f;
    if (DGifSlurp(gif) == GIF_OK) {
        f.ok = true;
        f.frames = static_cast<unsigned int>(gif->ImageCount);
        f.width = gif->SWidth;
        f.height = gif->SHeight;
        GraphicsControlBlock gcb;
        if (gif->ImageCount > 0 && DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK)
            f.delay = static_cast<float>(gcb.DelayTime) * 10.0f;
    }
    DGifCloseFile(gif, &error);
    return f;
}

std::vector<Bytes> FramePixels(ZYNVizPixelImageAnimation *animation)
{
    std::vector<Bytes> out;
    for (unsigned int n = 1; n <= animation->GetFramesCount(); ++n) {
        ZYNPixelImage *frame = animation->GetFrame(n);
        out.push_back(frame ? PixelBytes(frame) : Bytes());
        if (frame) frame->Release();
    }
    return out;
}

class GIFAnimation : public ::testing::TestWithParam<const char *>
{
};

TEST_P(GIFAnimation, FramesSizeAndDelayAreThoseGiflibReads)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const std::string path = Gif(GetParam());
    const GifFacts facts = Giflib(path);
    ASSERT_TRUE(facts.ok);
    ASSERT_GT(facts.frames, 1u);
    ZYNUnicodeString name(path.c_str());
    const Bytes block = ReadFile(path);
    AnimationHold full(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(name, 0));
    AnimationHold lazy(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(name, 1));
    AnimationHold memory(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(
        block.data(), static_cast<int>(block.size()), 0));
    AnimationHold lazyMemory(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(
        block.data(), static_cast<int>(block.size()), 1));
    AnimationHold plain(CreateAnimationFromFile(name));
    std::vector<Bytes> reference;
    for (ZYNVizPixelImageAnimation *a :
         {full.animation, lazy.animation, memory.animation, lazyMemory.animation, plain.animation}) {
        ASSERT_TRUE(a);
        int w = 0, h = 0;
        a->GetSize(w, h);
        float delay = -1.0f, term = -1.0f;
        unsigned int iterations = 7;
        a->GetFrameDelay(delay);
        a->GetTermDelay(term);
        a->GetIterationMax(iterations);
        EXPECT_EQ(a->GetFramesCount(), facts.frames);
        EXPECT_EQ(w, facts.width);
        EXPECT_EQ(h, facts.height);
        EXPECT_EQ(delay, facts.delay);
        EXPECT_EQ(term, 0.0f);
        EXPECT_EQ(iterations, 0u);
        EXPECT_EQ(a->GetFrame(0), nullptr);
        EXPECT_EQ(a->GetFrame(facts.frames + 1), nullptr);
        const std::vector<Bytes> frames = FramePixels(a);
        ASSERT_EQ(frames.size(), facts.frames);
        for (const Bytes &f : frames) EXPECT_FALSE(f.empty());
        if (reference.empty())
            reference = frames;
        else
            EXPECT_EQ(frames, reference);
    }
}

INSTANTIATE_TEST_SUITE_P(SharedSamples, GIFAnimation,
                         ::testing::Values("giflib/fire.gif", "giflib/welcome2.gif",
                                           "giflib-whatsinagif/sample_2_animation.gif", "image-gif/samples/anim-gr.gif",
                                           "image-gif/samples/beacon.gif", "image-gif/samples/moon_impact.gif"));

// A scratch folder for the name tests.
struct ScratchDir
{
    std::string path;
    ScratchDir()
    {
        char pattern[] = "/tmp/zyn-gif-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~ScratchDir()
    {
        if (path.empty()) return;
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") unlink((path + "/" + n).c_str());
            }
            closedir(d);
        }
        rmdir(path.c_str());
    }
    std::string Write(const std::string &name, const Bytes &b) const
    {
        const std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), static_cast<long>(b.size()));
        return p;
    }
};

TEST(GIFAnimationFactories, TheNameMustEndInLowerOrUpperCaseGif)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    const Bytes beacon = ReadFile(Gif("image-gif/samples/beacon.gif"));
    ASSERT_FALSE(beacon.empty());
    struct Case
    {
        const char *name;
        bool accepted;
    };
    const Case cases[] = {{"a.gif", true}, {"b.GIF", true}, {"c.gif.bak", false}, {"d.Gif", false}, {"gif", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZYNUnicodeString name(dir.Write(c.name, beacon).c_str());
        for (unsigned char onDemand : {0, 1}) {
            AnimationHold a(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(name, onDemand));
            EXPECT_EQ(a.animation != nullptr, c.accepted);
            if (a.animation) {
                EXPECT_EQ(a->GetFramesCount(), 2u);
            }
        }
    }
}

TEST(GIFAnimationFactories, UnreadableFilesAndBlocksGiveNoAnimation)
{
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    const Bytes junk = {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3};
    std::vector<std::string> names = {dir.Write("empty.gif", {}), dir.Write("junk.gif", junk),
                                      dir.path + "/missing.gif", dir.path + "/.gif"};
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        ZYNUnicodeString name(n.c_str());
        for (unsigned char onDemand : {0, 1})
            EXPECT_EQ(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(name, onDemand), nullptr);
        EXPECT_EQ(CreateAnimationFromFile(name), nullptr);
    }
    for (unsigned char onDemand : {0, 1}) {
        EXPECT_EQ(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(junk.data(), 9, onDemand), nullptr);
        EXPECT_EQ(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(nullptr, 9, onDemand), nullptr);
        EXPECT_EQ(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(junk.data(), 0, onDemand), nullptr);
    }
}

TEST(GIFAnimationFactories, OnDemandAnimationsCanNotBeAddedToAndCopyTheirSource)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ZYNUnicodeString name(Gif("giflib-whatsinagif/sample_2_animation.gif").c_str());
    AnimationHold lazy(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(name, 1));
    ASSERT_TRUE(lazy.animation);
    ZYNPixelImage *extra = Marked(11, 29, RGB);
    lazy->AddFrame(extra);
    extra->Release();
    EXPECT_EQ(lazy->GetFramesCount(), 3u);
    const std::vector<Bytes> frames = FramePixels(lazy.animation);
    // Each call decodes anew: a new image every time.
    ZYNPixelImage *one = lazy->GetFrame(1);
    ZYNPixelImage *again = lazy->GetFrame(1);
    EXPECT_NE(one, again);
    EXPECT_EQ(PixelBytes(one), PixelBytes(again));
    one->Release();
    again->Release();
    ZYNVizPixelImageAnimation copy(*lazy.animation);
    lazy.animation->Release();
    lazy.animation = nullptr;
    EXPECT_EQ(copy.GetFramesCount(), 3u);
    EXPECT_EQ(FramePixels(&copy), frames);
}

TEST(GIFAnimationFactories, TheInterpreterReportsItsFileThroughTheAdministrator)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ZYNVizGIFInterpreter interpreter(ZYNUnicodeString(Gif("giflib/fire.gif").c_str()));
    ASSERT_TRUE(interpreter.IsReady());
    EXPECT_EQ(interpreter.GetFrame(1), nullptr); // nothing known before GetInfo
    unsigned int count = 0;
    int w = 0, h = 0;
    float delay = 0;
    EXPECT_GE(interpreter.GetInfo(count, w, h, delay), 0);
    EXPECT_EQ(count, 33u);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 60);
    ZYNPixelImage *last = interpreter.GetFrame(33);
    ASSERT_TRUE(last);
    last->Release();
    EXPECT_EQ(interpreter.GetFrame(34), nullptr);
    ZYNVizGIFInterpreter notReady(static_cast<const ZYNVizGIFInterpreter *>(nullptr));
    EXPECT_FALSE(notReady.IsReady());
    EXPECT_EQ(notReady.GetInfo(count, w, h, delay), E_FAIL);
    EXPECT_EQ(notReady.CreateAnimation(), nullptr);
}
// ---------------------------------------------------------------------------
// Both reads of every sample

// Every GIF of the shared samples, the damaged and hostile ones included.
std::vector<std::string> SharedGIFs()
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &entry :
         std::filesystem::recursive_directory_iterator(std::string(ZYN_SHARED_TESTDATA) + "/gif", ec))
        if (entry.is_regular_file() && entry.path().extension() == ".gif") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(GIFReadsAgree, EverySampleGivesTheSameFramesReadWholeAndOnDemand)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const std::vector<std::string> files = SharedGIFs();
    ASSERT_GE(files.size(), 35u);
    size_t animations = 0, refused = 0;
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        ZYNUnicodeString name(path.c_str());
        const Bytes block = ReadFile(path);
        const int size = static_cast<int>(block.size());
        animtest::Held full(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(name, 0));
        animtest::Held lazy(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(name, 1));
        animtest::ExpectReadsAgree(full.animation, lazy.animation, [&] {
            return ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(name, 1);
        });
        animtest::Held fullBlock(
            ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(block.data(), size, 0));
        animtest::Held lazyBlock(
            ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(block.data(), size, 1));
        animtest::ExpectReadsAgree(fullBlock.animation, lazyBlock.animation, [&] {
            return ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(block.data(), size, 1);
        });
        // The file and its bytes are one animation.
        animtest::ExpectReadsAgree(full.animation, fullBlock.animation, [&] {
            return ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(block.data(), size, 1);
        });
        (full.animation ? animations : refused) += 1;
    }
    // The damaged samples are among them: some give no animation at all.
    EXPECT_GE(animations, 30u);
    EXPECT_GE(refused, 1u);
}

// A file whose one frame is described but does not decode: no animation,
// read whole or on demand alike (on demand it used to be one of one frame
// that could never be read).
TEST(GIFReadsAgree, AFrameThatDoesNotDecodeIsNoFrameEitherWay)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ZYNUnicodeString name(Gif("image-gif/crashtest/issue-117-out-of-range.gif").c_str());
    for (unsigned char onDemand : {0, 1}) {
        animtest::Held a(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(name, onDemand));
        EXPECT_EQ(a.animation, nullptr) << int(onDemand);
    }
    animtest::Held plain(CreateAnimationFromFile(name));
    EXPECT_EQ(plain.animation, nullptr);
}

// The frames of a long animation read one after another through the
// interpreter are the pages the administrator reads one by one.
TEST(GIFReadsAgree, FramesReadInOnePassAreThePagesReadAlone)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const Bytes block = ReadFile(Gif("giflib/fire.gif"));
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    ASSERT_TRUE(administrator);
    ZYNVizGIFInterpreter interpreter(block.data(), static_cast<int>(block.size()));
    unsigned int count = 0;
    int w = 0, h = 0;
    float delay = 0;
    ASSERT_GE(interpreter.GetInfo(count, w, h, delay), 0);
    ASSERT_EQ(count, 33u);
    for (unsigned int n : {1u, 2u, 3u, 17u, 18u, 33u, 5u, 1u, 32u}) {
        SCOPED_TRACE(n);
        ZYNPixelImage *alone = nullptr;
        ASSERT_GE(administrator->Read(block.data(), static_cast<int>(block.size()), alone, int(n - 1)), 0);
        ZYNPixelImage *frame = interpreter.GetFrame(n);
        EXPECT_TRUE(animtest::PictureOf(frame) == animtest::PictureOf(alone));
        if (frame) frame->Release();
        if (alone) alone->Release();
    }
}

// ---------------------------------------------------------------------------
// The decoding budget

// A GIF of `frames` frames of width x height in four colours, made by
// giflib's encoder, each frame its own pattern.
int CollectBytes(GifFileType *gif, const GifByteType *data, int length)
{
    Bytes *out = static_cast<Bytes *>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

Bytes EncodedGIF(int width, int height, int frames)
{
    Bytes out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, CollectBytes, &error);
    if (!gif) return out;
    EGifSetGifVersion(gif, true);
    const GifColorType colours[4] = {{0, 0, 0}, {250, 20, 20}, {20, 250, 20}, {20, 20, 250}};
    ColorMapObject *map = GifMakeMapObject(4, colours);
    bool ok = map && EGifPutScreenDesc(gif, width, height, 2, 0, map) == GIF_OK;
    std::vector<GifPixelType> row(static_cast<size_t>(width));
    for (int f = 0; ok && f < frames; ++f) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.DelayTime = 5;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&gcb, extension);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_OK &&
             EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
        for (int y = 0; ok && y < height; ++y) {
            for (int x = 0; x < width; ++x) row[size_t(x)] = static_cast<GifPixelType>(1 + (x + y + f) % 3);
            ok = EGifPutLine(gif, row.data(), width) == GIF_OK;
        }
    }
    EGifCloseFile(gif, &error);
    if (map) GifFreeMapObject(map);
    if (!ok) out.clear();
    return out;
}

// An MNG stream of `frames` RGB images of width x height in framing mode 1.
Bytes EncodedMNG(int width, int height, int frames)
{
    mngtest::MNG m(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 100);
    for (int f = 0; f < frames; ++f)
        m.Image(width, height, mngtest::kRGB,
                mngtest::Solid(width, height, {static_cast<unsigned char>(f * 5), 100, 200}));
    return m.Mend().bytes;
}

std::string LastErrorText()
{
    const ZYNUnicodeString *text = ZYNStatCleaner::GetLastError();
    return text ? text->ConvertToUTF8().Std() : std::string();
}

// Run in a process of its own with ZYN_MAX_ANIMATION_BYTES at 20000: an
// animation whose frames fit is read, one whose frames do not is refused
// whole with the error that names the limit, never cut to the frames that
// fit; on demand, where no frame is held, both read in full.
void CheckAnimationBudget()
{
    ASSERT_EQ(ZYNGetDecodeBudget().maxAnimationBytes, 20000u);
    struct Case
    {
        const char *name;
        Bytes bytes;
        bool gif;
        unsigned int frames;
        bool fits;
    };
    // 4 frames of 10 x 10 take at most 1600 bytes; 40 of 25 x 25 at least
    // 25000 at one byte a pixel.
    const Case cases[] = {
        {"small GIF", EncodedGIF(10, 10, 4), true, 4, true},
        {"large GIF", EncodedGIF(25, 25, 40), true, 40, false},
        {"small MNG", EncodedMNG(10, 10, 4), false, 4, true},
        {"large MNG", EncodedMNG(25, 25, 40), false, 40, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const int size = static_cast<int>(c.bytes.size());
        auto make = [&](unsigned char onDemand) {
            return c.gif
                       ? ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(c.bytes.data(), size, onDemand)
                       : ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromMNG(c.bytes.data(), size,
                                                                                           onDemand);
        };
        LastErrorText();
        animtest::Held full(make(0));
        if (c.fits) {
            ASSERT_TRUE(full.animation);
            EXPECT_EQ(full.animation->GetFramesCount(), c.frames);
        } else {
            EXPECT_EQ(full.animation, nullptr);
            const std::string text = LastErrorText();
            EXPECT_NE(text.find("ZYN_MAX_ANIMATION_BYTES"), std::string::npos) << text;
            EXPECT_NE(text.find("20000"), std::string::npos) << text;
        }
        animtest::Held lazy(make(1));
        ASSERT_TRUE(lazy.animation);
        ASSERT_EQ(lazy.animation->GetFramesCount(), c.frames);
        for (unsigned int n = 1; n <= c.frames; ++n) EXPECT_TRUE(animtest::FrameOf(lazy.animation, n).present) << n;
    }
}

TEST(AnimationBudget, FramesBeyondTheBudgetRefuseTheWholeAnimation)
{
    if (std::getenv("ZYN_ANIMATION_BUDGET_CHILD")) {
        CheckAnimationBudget();
        return;
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("ZYN_ANIMATION_BUDGET_CHILD", "1", 1);
        setenv("ZYN_MAX_ANIMATION_BYTES", "20000", 1);
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, 1);
        execl("/proc/self/exe", "child", "--gtest_filter=AnimationBudget.FramesBeyondTheBudgetRefuseTheWholeAnimation",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
} // namespace
