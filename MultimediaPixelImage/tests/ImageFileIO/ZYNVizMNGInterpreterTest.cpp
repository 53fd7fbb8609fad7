// The MNG interpreter: hand-made streams (framing modes, backgrounds,
// blending, FRAM and TERM fields, CRC checks, truncation, huge headers),
// the outside MNG sample, single PNG images, the MNG factories with their
// name test, on-demand frames, and the embedded images cut out in one pass
// against a reference that rescans the stream for every image.
#include "ImageFileIO/AnimationReadsAgree.h"
#include "ImageFileIO/Animation/ZYNMNGEmbeddedPNG.h"
#include "ImageFileIO/Animation/ZYNVizMNGInterpreter.h"
#include "ImageFileIO/MNGTestStreams.h"
#include "SharedTestData.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelImage.h"
#include "ZYNStatCleaner.h"
#include "ZYNVizPixelImageAnimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace mngtest;

namespace
{
// ---------------------------------------------------------------------------
// Helpers

// A frame as RGBA bytes, top row first.
struct Pixels
{
    int width = 0;
    int height = 0;
    ZYNPixelImageFormat format = BADFORMAT;
    Bytes rgba;
    Bytes At(int x, int y) const
    {
        const size_t i = 4 * (static_cast<size_t>(y) * width + x);
        return Bytes(rgba.begin() + static_cast<long>(i), rgba.begin() + static_cast<long>(i + 4));
    }
    bool operator==(const Pixels &o) const
    {
        return width == o.width && height == o.height && format == o.format && rgba == o.rgba;
    }
};

Pixels Read(ZYNPixelImage *image)
{
    Pixels p;
    if (!image) return p;
    image->GetSize(p.width, p.height);
    p.format = image->GetFormat();
    ZYNPixelImage *copy = image->Duplicate(RGBA);
    if (!copy) return p;
    const unsigned char *src = copy->GetPixelsToRead();
    const size_t row = 4 * static_cast<size_t>(p.width);
    for (int y = p.height - 1; y >= 0; --y) p.rgba.insert(p.rgba.end(), src + y * row, src + (y + 1) * row);
    copy->Release();
    return p;
}

// Every frame of an animation, read and released.
std::vector<Pixels> Frames(ZYNVizPixelImageAnimation *animation)
{
    std::vector<Pixels> out;
    if (!animation) return out;
    for (unsigned int n = 1; n <= animation->GetFramesCount(); ++n) {
        ZYNPixelImage *frame = animation->GetFrame(n);
        out.push_back(Read(frame));
        if (frame) frame->Release();
    }
    return out;
}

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

ZYNVizPixelImageAnimation *FromBlock(const Bytes &b, unsigned char onDemand)
{
    return ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromMNG(b.data(), static_cast<int>(b.size()),
                                                                            onDemand);
}

struct Info
{
    HRESULT result = E_FAIL;
    unsigned int count = 0;
    int width = 0;
    int height = 0;
    float delay = 0.0f;
    float termDelay = 0.0f;
    unsigned int iterations = 0;
};

Info GetInfo(const Bytes &b)
{
    Info i;
    ZYNVizMNGInterpreter interpreter(b.data(), static_cast<int>(b.size()));
    i.result = interpreter.GetInfo(i.count, i.width, i.height, i.delay, i.termDelay, i.iterations);
    return i;
}

Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The message of the last error, handed out once.
std::string LastErrorText()
{
    const ZYNUnicodeString *text = ZYNStatCleaner::GetLastError();
    return text ? text->ConvertToUTF8().Std() : std::string();
}

std::string LinuxMNG() { return std::string(ZYN_SHARED_TESTDATA) + "/mng/libmng/linux.mng"; }

const Bytes kRed = {255, 0, 0};
const Bytes kGreen = {0, 255, 0};
const Bytes kBlue = {0, 0, 255};
Bytes Opaque(const Bytes &rgb) { return {rgb[0], rgb[1], rgb[2], 255}; }

// The blocks the interpreter hands to the PNG decoder, recorded on the way
// to the real decoder.
std::vector<Bytes> &Decoded()
{
    static std::vector<Bytes> blocks;
    return blocks;
}

ZYNPixelImage *RecordingDecoder(const unsigned char *block, int length)
{
    Decoded().emplace_back(block, block + length);
    return ZYNDecodeEmbeddedPNG(block, length);
}

class MNGTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Decoded().clear();
        _previous = ZYNSetEmbeddedPNGDecoder(RecordingDecoder);
    }
    void TearDown() override { ZYNSetEmbeddedPNGDecoder(_previous); }

private:
    ZYNEmbeddedPNGDecoder _previous = nullptr;
};

// A scratch folder for files the name tests make.
struct ScratchDir
{
    std::string path;
    ScratchDir()
    {
        char pattern[] = "/tmp/zyn-mng-XXXXXX";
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

// Three solid 4 x 3 images in framing mode 1.
Bytes ThreeImages(uint32_t profile)
{
    MNG m(4, 3, 1000, profile);
    m.Image(4, 3, kRGB, Solid(4, 3, kRed)).Image(4, 3, kRGB, Solid(4, 3, kGreen)).Image(4, 3, kRGB, Solid(4, 3, kBlue));
    return m.Mend().bytes;
}

// ---------------------------------------------------------------------------
// Framing modes

TEST_F(MNGTest, FramingModeOneGivesAFrameForEveryImage)
{
    for (uint32_t profile : {0u, 8u}) {
        SCOPED_TRACE(profile);
        AnimationHold a(FromBlock(ThreeImages(profile), 0));
        ASSERT_TRUE(a.animation);
        int w = 0, h = 0;
        a->GetSize(w, h);
        EXPECT_EQ(w, 4);
        EXPECT_EQ(h, 3);
        const std::vector<Pixels> frames = Frames(a.animation);
        ASSERT_EQ(frames.size(), 3u);
        const Bytes colours[3] = {kRed, kGreen, kBlue};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(frames[i].width, 4);
            EXPECT_EQ(frames[i].height, 3);
            EXPECT_EQ(frames[i].rgba, Solid(4, 3, Opaque(colours[i])));
        }
        EXPECT_EQ(GetInfo(ThreeImages(profile)).count, 3u);
    }
}

TEST_F(MNGTest, FramingModeTwoAccumulatesTheImagesBetweenTwoFRAMChunks)
{
    MNG m(4, 3, 1000);
    m.Fram(2).Image(4, 3, kRGB, Solid(4, 3, kRed)).Image(2, 1, kRGB, Solid(2, 1, kGreen));
    m.Fram(2).Image(4, 3, kRGB, Solid(4, 3, kBlue)).Mend();
    AnimationHold a(FromBlock(m.bytes, 0));
    ASSERT_TRUE(a.animation);
    const std::vector<Pixels> frames = Frames(a.animation);
    ASSERT_EQ(frames.size(), 2u);
    // The small green image lies over the red one at the first row of the
    // buffers, the bottom of the picture.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(frames[0].At(x, y), Opaque(y == 2 && x < 2 ? kGreen : kRed)) << x << "," << y;
    EXPECT_EQ(frames[1].rgba, Solid(4, 3, Opaque(kBlue)));
    const Info info = GetInfo(m.bytes);
    EXPECT_EQ(info.result, S_OK);
    EXPECT_EQ(info.count, 2u);
}

TEST_F(MNGTest, AFrameBeforeTheFirstImageIsNotCounted)
{
    // The second FRAM ends a subframe that holds no image yet.
    MNG m(2, 2, 1000);
    m.Fram(2).Fram(2, "", 50).Image(2, 2, kRGB, Solid(2, 2, kRed)).Fram(2).Image(2, 2, kRGB, Solid(2, 2, kBlue));
    m.Mend();
    AnimationHold full(FromBlock(m.bytes, 0));
    AnimationHold lazy(FromBlock(m.bytes, 1));
    ASSERT_TRUE(full.animation && lazy.animation);
    EXPECT_EQ(full->GetFramesCount(), 2u);
    EXPECT_EQ(lazy->GetFramesCount(), 2u);
    EXPECT_EQ(Frames(full.animation), Frames(lazy.animation));
    EXPECT_EQ(Frames(lazy.animation)[0].rgba, Solid(2, 2, Opaque(kRed)));
}

// Framing modes 3 and 4 with a background: a 2 x 2 RGBA image, transparent
// in its top row, over a 4 x 3 frame.
Bytes HalfTransparent() { return {10, 20, 30, 0, 10, 20, 30, 0, 10, 20, 30, 255, 10, 20, 30, 255}; }

TEST_F(MNGTest, MandatoryBackgroundFillsFramesInModesThreeAndFour)
{
    const Bytes background = {200, 100, 50, 255};
    struct Case
    {
        const char *name;
        Bytes stream;
        unsigned int frames;
    };
    MNG three(4, 3, 1000);
    three.Fram(3).Back(200, 100, 50, 1).Image(2, 2, kRGBA, HalfTransparent()).Mend();
    MNG four(4, 3, 1000);
    four.Fram(4).Back(200, 100, 50, 3).Image(2, 2, kRGBA, HalfTransparent()).Fram(4);
    four.Image(2, 2, kRGBA, HalfTransparent()).Mend();
    for (const Case &c : {Case{"mode 3", three.bytes, 1}, Case{"mode 4", four.bytes, 2}}) {
        SCOPED_TRACE(c.name);
        for (unsigned char onDemand : {0, 1}) {
            AnimationHold a(FromBlock(c.stream, onDemand));
            ASSERT_TRUE(a.animation);
            const std::vector<Pixels> frames = Frames(a.animation);
            ASSERT_EQ(frames.size(), c.frames);
            for (const Pixels &f : frames) {
                EXPECT_EQ(f.format, RGBA);
                // Blended at the bottom left: the image's opaque row is the
                // frame's bottom row.
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < 4; ++x)
                        EXPECT_EQ(f.At(x, y), (y == 2 && x < 2) ? Bytes({10, 20, 30, 255}) : background)
                            << x << "," << y;
            }
        }
    }
}

TEST_F(MNGTest, BackgroundIsMandatoryOnlyForTheValuesOneAndThree)
{
    for (int mandatory : {-1, 0, 1, 2, 3, 4}) {
        SCOPED_TRACE(mandatory);
        MNG m(4, 3, 1000);
        m.Back(200, 100, 50, mandatory).Fram(3).Image(2, 2, kRGBA, HalfTransparent()).Mend();
        AnimationHold a(FromBlock(m.bytes, 0));
        ASSERT_TRUE(a.animation);
        const std::vector<Pixels> frames = Frames(a.animation);
        ASSERT_EQ(frames.size(), 1u);
        if (mandatory == 1 || mandatory == 3) {
            EXPECT_EQ(frames[0].At(3, 0), Bytes({200, 100, 50, 255}));
        } else {
            // The image alone, placed at the top left of an empty frame.
            EXPECT_EQ(frames[0].At(3, 0), Bytes({0, 0, 0, 0}));
            EXPECT_EQ(frames[0].At(0, 0), Bytes({10, 20, 30, 0}));
            EXPECT_EQ(frames[0].At(1, 1), Bytes({10, 20, 30, 255}));
            EXPECT_EQ(frames[0].At(0, 2), Bytes({0, 0, 0, 0}));
        }
    }
}

// ---------------------------------------------------------------------------
// Blending (framing mode 1 with the transparency bit of the profile)

TEST_F(MNGTest, BlendingUsesTheImageAlphaInIntegerArithmetic)
{
    struct Case
    {
        const char *name;
        ColourType firstType;
        Bytes first;
        ColourType secondType;
        Bytes second;
        Bytes expected; // RGBA
        ZYNPixelImageFormat format;
    };
    const Case cases[] = {
        {"alpha 0 keeps the frame", kRGBA, {100, 50, 200, 77}, kRGBA, {255, 0, 100, 0}, {100, 50, 200, 77}, RGBA},
        {"alpha 255 copies the image", kRGBA, {100, 50, 200, 0}, kRGBA, {1, 2, 3, 255}, {1, 2, 3, 255}, RGBA},
        // (255*128 + 100*127) / 255 = 177, (50*127) / 255 = 24,
        // (100*128 + 200*127) / 255 = 149, 255 - (255*127) / 255 = 128.
        {"alpha 128 mixes", kRGBA, {100, 50, 200, 0}, kRGBA, {255, 0, 100, 128}, {177, 24, 149, 128}, RGBA},
        {"opaque frame stays opaque", kRGB, {100, 50, 200}, kRGBA, {255, 0, 100, 128}, {177, 24, 149, 255}, RGBA},
        // A grey image with alpha over a colour frame keeps the colours.
        {"grey alpha over colour", kRGB, {10, 200, 30}, kGreyAlpha, {90, 0}, {10, 200, 30, 255}, RGBA},
        {"grey alpha over grey", kGrey, {40}, kGreyAlpha, {240, 255}, {240, 240, 240, 255}, LA},
        {"no alpha: pasted", kRGB, {10, 200, 30}, kRGB, {7, 8, 9}, {7, 8, 9, 255}, RGB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MNG m(1, 1, 1000, 8);
        m.Image(1, 1, c.firstType, c.first).Image(1, 1, c.secondType, c.second).Mend();
        AnimationHold a(FromBlock(m.bytes, 0));
        ASSERT_TRUE(a.animation);
        const std::vector<Pixels> frames = Frames(a.animation);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].format, c.format);
        EXPECT_EQ(frames[1].rgba, c.expected);
    }
}

TEST_F(MNGTest, AnEmittedFrameIsNotChangedByLaterImages)
{
    MNG m(1, 1, 1000, 8);
    m.Image(1, 1, kRGB, {10, 20, 30}).Image(1, 1, kRGBA, {200, 200, 200, 128}).Image(1, 1, kRGB, {1, 1, 1}).Mend();
    AnimationHold a(FromBlock(m.bytes, 0));
    const std::vector<Pixels> frames = Frames(a.animation);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].rgba, Bytes({10, 20, 30, 255}));
    EXPECT_EQ(frames[2].rgba, Bytes({1, 1, 1, 255}));
}

// ---------------------------------------------------------------------------
// Timing

TEST_F(MNGTest, DelaysAreTicksTurnedIntoMilliseconds)
{
    struct Case
    {
        uint32_t ticks, frameDelay, termDelay, iterations;
        float expectedFrame, expectedTerm;
        unsigned int expectedIterations;
    };
    const Case cases[] = {
        {1000, 100, 500, 0x7FFFFFFF, 100.0f, 500.0f, 0},
        {1000, 100, 500, 3, 100.0f, 500.0f, 3},
        {10, 1, 25, 0, 100.0f, 2500.0f, 0},
        {50, 3, 0, 0x7FFFFFFE, 60.0f, 0.0f, 0x7FFFFFFE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ticks);
        MNG m(2, 2, c.ticks);
        m.Term(c.termDelay, c.iterations).Fram(1, "", c.frameDelay).Image(2, 2, kRGB, Solid(2, 2, kRed)).Mend();
        const Info info = GetInfo(m.bytes);
        EXPECT_EQ(info.result, S_OK);
        EXPECT_FLOAT_EQ(info.delay, c.expectedFrame);
        EXPECT_FLOAT_EQ(info.termDelay, c.expectedTerm);
        EXPECT_EQ(info.iterations, c.expectedIterations);
        for (unsigned char onDemand : {0, 1}) {
            AnimationHold a(FromBlock(m.bytes, onDemand));
            ASSERT_TRUE(a.animation);
            float delay = -1.0f, term = -1.0f;
            unsigned int iterations = 99;
            a->GetFrameDelay(delay);
            a->GetTermDelay(term);
            a->GetIterationMax(iterations);
            EXPECT_FLOAT_EQ(delay, c.expectedFrame);
            EXPECT_FLOAT_EQ(term, c.expectedTerm);
            EXPECT_EQ(iterations, c.expectedIterations);
        }
    }
}

TEST_F(MNGTest, NoTicksPerSecondGivesAnInfiniteDelay)
{
    MNG inf(2, 2, 0);
    inf.Fram(1, "", 5).Image(2, 2, kRGB, Solid(2, 2, kRed)).Mend();
    EXPECT_TRUE(std::isinf(GetInfo(inf.bytes).delay));
    MNG nan(2, 2, 0);
    nan.Fram(1, "", 0).Image(2, 2, kRGB, Solid(2, 2, kRed)).Mend();
    EXPECT_TRUE(std::isnan(GetInfo(nan.bytes).delay));
}

TEST_F(MNGTest, FRAMFieldsAreReadInTheirOrderWhileTheLengthCoversThem)
{
    // Name, all four change flags, delay 40, timeout, clipping, two sync ids.
    Bytes full = {1, 'i', 'n', 't', 'r', 'o', 0, 2, 2, 2, 2};
    PutU32(full, 40);
    PutU32(full, 7);
    full.push_back(0);
    for (int i = 0; i < 4; ++i) PutU32(full, 1000 + i);
    PutU32(full, 11);
    PutU32(full, 12);
    Bytes delayCut = {1, 'n', 0, 2, 0, 0, 0, 0, 0}; // a delay of two bytes only
    struct Case
    {
        const char *name;
        Bytes fram;
        float delay;
    };
    const Case cases[] = {
        {"every field", full, 40.0f},
        {"name and sync ids", Bytes{1, 'a', 'b', 0, 2, 0, 0, 2, 0, 0, 0, 25, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}, 25.0f},
        {"empty", Bytes{}, 1.0f},
        {"mode only", Bytes{1}, 1.0f},
        {"name without separator", Bytes{1, 'a', 'b', 'c'}, 1.0f},
        {"flags cut short", Bytes{1, 0, 2}, 1.0f},
        {"delay cut short", delayCut, 1.0f},
        {"flag not set", Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 9}, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MNG m(2, 2, 1000);
        m.Add("FRAM", c.fram).Image(2, 2, kRGB, Solid(2, 2, kRed)).Mend();
        const Info info = GetInfo(m.bytes);
        EXPECT_EQ(info.result, S_OK);
        EXPECT_EQ(info.count, 1u);
        EXPECT_FLOAT_EQ(info.delay, c.delay);
    }
}

TEST_F(MNGTest, AFramingModeOutsideOneToFourLeavesTheModeUnchanged)
{
    // In mode 2 the two images make one frame; a FRAM of mode 7 keeps mode 2.
    MNG m(2, 2, 1000);
    m.Fram(2).Image(2, 2, kRGB, Solid(2, 2, kRed)).Fram(7).Image(2, 2, kRGB, Solid(2, 2, kBlue)).Mend();
    EXPECT_EQ(GetInfo(m.bytes).count, 2u);
    MNG n(2, 2, 1000);
    n.Fram(2).Fram(0).Image(2, 2, kRGB, Solid(2, 2, kRed)).Image(2, 2, kRGB, Solid(2, 2, kBlue)).Mend();
    EXPECT_EQ(GetInfo(n.bytes).count, 1u);
}

// ---------------------------------------------------------------------------
// CRCs, truncation, damaged headers

// MHDR, BACK, FRAM, TERM, a skipped tEXt, two images, MEND.
Bytes Everything()
{
    MNG m(2, 2, 1000, 8);
    m.Back(1, 2, 3, 0).Fram(1, "", 10).Term(5, 2).Add("tEXt", {'a', 0, 'b'});
    m.Image(2, 2, kRGB, Solid(2, 2, kRed)).Image(2, 2, kRGB, Solid(2, 2, kBlue)).Mend();
    return m.bytes;
}

TEST_F(MNGTest, ChunkCRCsAreCheckedOnTheChunksTheInterpreterReads)
{
    struct Case
    {
        const char *type;
        bool fails;
    };
    const Case cases[] = {{"MHDR", true}, {"BACK", true}, {"FRAM", true},
                          {"TERM", true}, {"MEND", true}, {"tEXt", false}};
    const Bytes good = Everything();
    ASSERT_EQ(GetInfo(good).result, S_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Bytes bad = good;
        bool found = false;
        for (const ChunkSpan &s : Chunks(good))
            if (s.type == c.type) {
                bad[s.offset + 8 + s.length] ^= 0x5A;
                found = true;
            }
        ASSERT_TRUE(found);
        const Info info = GetInfo(bad);
        EXPECT_EQ(info.result, c.fails ? E_FAIL : S_OK);
        if (!c.fails) {
            EXPECT_EQ(info.count, 2u);
        }
    }
}

TEST_F(MNGTest, AFailedFullReadStillGivesTheFramesBeforeTheFault)
{
    MNG m(2, 2, 1000);
    m.Image(2, 2, kRGB, Solid(2, 2, kRed)).Image(2, 2, kRGB, Solid(2, 2, kGreen));
    const size_t fram = m.bytes.size();
    m.Fram(1, "", 10).Image(2, 2, kRGB, Solid(2, 2, kBlue)).Mend();
    m.bytes[fram + 12 + 10] ^= 1; // the FRAM's CRC
    EXPECT_EQ(GetInfo(m.bytes).result, E_FAIL);
    ZYNVizMNGInterpreter interpreter(m.bytes.data(), static_cast<int>(m.bytes.size()));
    AnimationHold a(interpreter.CreateAnimation());
    ASSERT_TRUE(a.animation);
    const std::vector<Pixels> frames = Frames(a.animation);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].rgba, Solid(2, 2, Opaque(kGreen)));
}

TEST_F(MNGTest, TruncatedStreamsFailInsideAChunkAndEndCleanlyBetweenChunks)
{
    const Bytes good = Everything();
    const std::vector<ChunkSpan> chunks = Chunks(good);
    const Info whole = GetInfo(good);
    ASSERT_EQ(whole.result, S_OK);
    ASSERT_EQ(whole.count, 2u);
    for (size_t cut = 0; cut < good.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Bytes part(good.begin(), good.begin() + static_cast<long>(cut));
        // A cut between two chunks from MHDR on ends the stream cleanly; one
        // between the chunks of an image leaves a PNG stream without its end,
        // which is the PNG reader's to judge; any other cut is inside a chunk.
        bool boundary = false, insideImage = false, imageCut = false;
        for (const ChunkSpan &s : chunks) {
            if (s.type == "IHDR") insideImage = true;
            if (s.offset + 12 + s.length == cut) {
                boundary = !insideImage || s.type == "IEND";
                imageCut = !boundary;
            }
            if (s.type == "IEND") insideImage = false;
        }
        const Info info = GetInfo(part);
        if (!imageCut) {
            EXPECT_EQ(info.result, boundary ? S_OK : E_FAIL);
        }
        EXPECT_LE(info.count, whole.count);
        AnimationHold full(FromBlock(part, 0));
        if (cut < 48) {
            EXPECT_EQ(full.animation, nullptr);
        }
        if (full.animation) {
            EXPECT_LE(full->GetFramesCount(), whole.count);
        }
    }
}

TEST_F(MNGTest, DamagedSignaturesAndHeadersAreRefused)
{
    const Bytes good = ThreeImages(0);
    Bytes signature = good;
    signature[1] = 'X';
    Bytes length = good;
    length[11] = 27; // MHDR of 27 bytes
    Bytes type = good;
    type[12] = 'm';
    Bytes notFirst = MNG(4, 3, 1000).bytes;
    notFirst.resize(8);
    Append(notFirst, Chunk("FRAM", {1}));
    Append(notFirst, Bytes(good.begin() + 8, good.end()));
    for (const Bytes &b : {signature, length, type, notFirst, Bytes(good.begin(), good.begin() + 7)}) {
        EXPECT_EQ(GetInfo(b).result, E_FAIL);
        AnimationHold full(FromBlock(b, 0));
        AnimationHold lazy(FromBlock(b, 1));
        EXPECT_EQ(full.animation, nullptr);
        EXPECT_EQ(lazy.animation, nullptr);
    }
    EXPECT_EQ(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromMNG(nullptr, 100, 0), nullptr);
    EXPECT_EQ(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromMNG(good.data(), 0, 0), nullptr);
    EXPECT_EQ(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromMNG(good.data(), -5, 1), nullptr);
}

TEST_F(MNGTest, FrameSizesBeyondTheLimitAreRefusedBeforeAnythingIsMade)
{
    // Sizes that are no signed 32-bit size are damage; sizes beyond the
    // decoding budget (2^28 pixels of four bytes by default) are refused
    // with the budget's own result, which names the limit.
    struct Case
    {
        uint32_t width, height;
        HRESULT result;
    };
    const Case cases[] = {
        {100000, 100000, ZYNMM_E_OVERBUDGET_PIXELS}, {0x80000000u, 1, E_FAIL}, {1, 0xFFFFFFFFu, E_FAIL},
        {16385, 16384, ZYNMM_E_OVERBUDGET_PIXELS},   {16384, 16384, S_OK},     {0, 0, S_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        MNG m(c.width, c.height, 1000);
        m.Fram(3).Back(1, 2, 3, 1).Mend();
        const Info info = GetInfo(m.bytes);
        EXPECT_EQ(info.result, c.result);
        EXPECT_EQ(info.count, 0u);
        if (c.result != ZYNMM_E_OVERBUDGET_PIXELS) continue;
        for (unsigned char onDemand : {0, 1}) {
            ZYNStatCleaner::GetLastError(); // clears what an earlier case left
            AnimationHold a(FromBlock(m.bytes, onDemand));
            EXPECT_EQ(a.animation, nullptr);
            EXPECT_NE(LastErrorText().find("ZYN_MAX_IMAGE_PIXELS"), std::string::npos) << LastErrorText();
        }
    }
}

// An image whose IDAT is not a zlib stream.
Bytes BrokenImage()
{
    Bytes broken;
    Bytes ihdr;
    PutU32(ihdr, 2);
    PutU32(ihdr, 2);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    Append(broken, Chunk("IHDR", ihdr));
    Append(broken, Chunk("IDAT", {1, 2, 3, 4, 5, 6, 7}));
    Append(broken, Chunk("IEND", {}));
    return broken;
}

// Framing mode 3: each image is a frame that nothing before it shows
// through, yet an undecodable one ends the stream for both reads alike: the
// description decodes every image, as a read of every frame does.
TEST_F(MNGTest, AnUndecodableImageEndsBothReadsAtTheSameFrame)
{
    MNG m(2, 2, 1000);
    m.Fram(3).Image(2, 2, kRGB, Solid(2, 2, kRed));
    Append(m.bytes, BrokenImage());
    m.Image(2, 2, kRGB, Solid(2, 2, kBlue)).Mend();

    const Info info = GetInfo(m.bytes);
    EXPECT_EQ(info.result, E_FAIL);
    EXPECT_EQ(info.count, 1u);
    AnimationHold full(FromBlock(m.bytes, 0));
    AnimationHold lazy(FromBlock(m.bytes, 1));
    ASSERT_TRUE(full.animation && lazy.animation);
    EXPECT_EQ(full->GetFramesCount(), 1u);
    EXPECT_EQ(lazy->GetFramesCount(), 1u);
    EXPECT_EQ(Frames(lazy.animation), Frames(full.animation));
    EXPECT_EQ(Frames(full.animation)[0].rgba, Solid(2, 2, Opaque(kRed)));
    EXPECT_EQ(lazy->GetFrame(2), nullptr);

    // Broken first: no frame at all, so no animation either way; the
    // interpreter itself still hands out the empty animation it built.
    MNG first(2, 2, 1000);
    first.Fram(3);
    Append(first.bytes, BrokenImage());
    first.Image(2, 2, kRGB, Solid(2, 2, kBlue)).Mend();
    EXPECT_EQ(GetInfo(first.bytes).result, E_FAIL);
    EXPECT_EQ(GetInfo(first.bytes).count, 0u);
    for (unsigned char onDemand : {0, 1}) {
        AnimationHold none(FromBlock(first.bytes, onDemand));
        EXPECT_EQ(none.animation, nullptr);
    }
    ZYNVizMNGInterpreter interpreter(first.bytes.data(), static_cast<int>(first.bytes.size()));
    AnimationHold empty(interpreter.CreateAnimation());
    ASSERT_TRUE(empty.animation);
    EXPECT_EQ(empty->GetFramesCount(), 0u);
    EXPECT_EQ(interpreter.LastResult(), E_FAIL);
}

// ---------------------------------------------------------------------------
// Single PNG images

TEST_F(MNGTest, ASinglePNGBlockIsAnAnimationOfOneFrame)
{
    const Bytes png = PNGFile(3, 2, kRGB, Solid(3, 2, kGreen));
    AnimationHold full(FromBlock(png, 0));
    ASSERT_TRUE(full.animation);
    EXPECT_EQ(full->GetFramesCount(), 1u);
    int w = 0, h = 0;
    full->GetSize(w, h);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(Frames(full.animation)[0].rgba, Solid(3, 2, Opaque(kGreen)));

    AnimationHold lazy(FromBlock(png, 1));
    ASSERT_TRUE(lazy.animation);
    EXPECT_EQ(lazy->GetFramesCount(), 1u);
    EXPECT_EQ(Frames(lazy.animation), Frames(full.animation));
    EXPECT_EQ(lazy->GetFrame(2), nullptr);
    // Frames other than 1 of a single image are null also when asked of the
    // interpreter directly.
    ZYNVizMNGInterpreter interpreter(png.data(), static_cast<int>(png.size()));
    EXPECT_EQ(interpreter.GetFrame(2), nullptr);

    Bytes damaged = png;
    damaged.resize(png.size() - 20);
    EXPECT_EQ(GetInfo(damaged).result, E_FAIL);
    AnimationHold none(FromBlock(damaged, 0));
    EXPECT_EQ(none.animation, nullptr);
}

TEST_F(MNGTest, ASinglePNGFileIsAnAnimationOfOneFrame)
{
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string path = dir.Write("single.mng", PNGFile(3, 2, kRGB, Solid(3, 2, kBlue)));
    ZYNPixelImage *direct = ZYNPixelImage::CreateFromFile(ZYNString("PNG"), ZYNString(path.c_str()), READ_WRITE, 0);
    if (!direct) GTEST_SKIP() << "the file front end does not read PNG files here";
    direct->Release();
    ZYNUnicodeString name(path.c_str());
    AnimationHold a(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromMNG(name, 0));
    ASSERT_TRUE(a.animation);
    EXPECT_EQ(a->GetFramesCount(), 1u);
    EXPECT_EQ(Frames(a.animation)[0].rgba, Solid(3, 2, Opaque(kBlue)));
}

// ---------------------------------------------------------------------------
// The factories

TEST_F(MNGTest, TheNameMustEndInLowerOrUpperCaseMng)
{
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    const Bytes stream = ThreeImages(0);
    struct Case
    {
        const char *name;
        bool accepted;
    };
    const Case cases[] = {{"a.mng", true},      {"b.MNG", true}, {"c.mng.bak", false},
                          {"d.Mng", false},     {"e.mnG", false}, {"mng", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZYNUnicodeString name(dir.Write(c.name, stream).c_str());
        for (unsigned char onDemand : {0, 1}) {
            AnimationHold a(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromMNG(name, onDemand));
            EXPECT_EQ(a.animation != nullptr, c.accepted);
            if (a.animation) {
                EXPECT_EQ(a->GetFramesCount(), 3u);
            }
        }
    }
    ZYNUnicodeString missing((dir.path + "/missing.mng").c_str());
    EXPECT_EQ(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromMNG(missing, 0), nullptr);
    EXPECT_EQ(CreateAnimationFromMNGFile(missing), nullptr);
    // The free function takes any name.
    AnimationHold any(CreateAnimationFromMNGFile(ZYNUnicodeString(dir.Write("f.bin", stream).c_str())));
    ASSERT_TRUE(any.animation);
    EXPECT_EQ(any->GetFramesCount(), 3u);
}

TEST_F(MNGTest, GetFrameOutsideTheFramesIsNull)
{
    for (unsigned char onDemand : {0, 1}) {
        SCOPED_TRACE(int(onDemand));
        AnimationHold a(FromBlock(ThreeImages(0), onDemand));
        ASSERT_TRUE(a.animation);
        ASSERT_EQ(a->GetFramesCount(), 3u);
        EXPECT_EQ(a->GetFrame(0), nullptr);
        EXPECT_EQ(a->GetFrame(4), nullptr);
        const ZYNVizPixelImageAnimation &constant = *a.animation;
        EXPECT_EQ(constant.GetFrame(0), nullptr);
        EXPECT_EQ(constant.GetFrame(4), nullptr);
        ZYNPixelImage *last = constant.GetFrame(3);
        EXPECT_EQ(Read(last).rgba, Solid(4, 3, Opaque(kBlue)));
        if (last) last->Release();
    }
}

TEST_F(MNGTest, OnDemandFramesDecodeWhatTheyAreMadeOfOnce)
{
    // Framing mode 3: a frame is its own image alone.  The description
    // decodes every image once (keeping none); a frame asked for then
    // decodes only its own image, and the next one goes on from there.
    MNG three(4, 3, 1000);
    three.Fram(3).Image(4, 3, kRGB, Solid(4, 3, kRed)).Image(4, 3, kRGB, Solid(4, 3, kGreen));
    three.Image(4, 3, kRGB, Solid(4, 3, kBlue)).Mend();
    AnimationHold replaced(FromBlock(three.bytes, 1));
    ASSERT_TRUE(replaced.animation);
    EXPECT_EQ(Decoded().size(), 3u);
    Decoded().clear();
    ZYNPixelImage *second = replaced->GetFrame(2);
    EXPECT_EQ(Read(second).rgba, Solid(4, 3, Opaque(kGreen)));
    if (second) second->Release();
    EXPECT_EQ(Decoded().size(), 1u);
    ZYNPixelImage *third = replaced->GetFrame(3);
    EXPECT_EQ(Read(third).rgba, Solid(4, 3, Opaque(kBlue)));
    if (third) third->Release();
    EXPECT_EQ(Decoded().size(), 2u);

    // Framing mode 1 with a simplicity profile of 0 ("unspecified"): each
    // image is laid over the frame before it, so frame 2 needs image 1 too;
    // frame 3 after it needs only image 3.
    for (uint32_t profile : {0u, 1u, 8u}) {
        SCOPED_TRACE(profile);
        AnimationHold layered(FromBlock(ThreeImages(profile), 1));
        ASSERT_TRUE(layered.animation);
        Decoded().clear();
        second = layered->GetFrame(2);
        EXPECT_EQ(Read(second).rgba, Solid(4, 3, Opaque(kGreen)));
        if (second) second->Release();
        EXPECT_EQ(Decoded().size(), 2u);
        third = layered->GetFrame(3);
        EXPECT_EQ(Read(third).rgba, Solid(4, 3, Opaque(kBlue)));
        if (third) third->Release();
        EXPECT_EQ(Decoded().size(), 3u);
        // Back to the first frame: the stream is read again from its top.
        ZYNPixelImage *first = layered->GetFrame(1);
        EXPECT_EQ(Read(first).rgba, Solid(4, 3, Opaque(kRed)));
        if (first) first->Release();
        EXPECT_EQ(Decoded().size(), 4u);
    }
}

TEST_F(MNGTest, ACopiedOnDemandAnimationReadsItsOwnFrames)
{
    AnimationHold lazy(FromBlock(ThreeImages(8), 1));
    ASSERT_TRUE(lazy.animation);
    AnimationHold copy(new ZYNVizPixelImageAnimation(*lazy.animation));
    EXPECT_EQ(copy->GetFramesCount(), 3u);
    lazy.animation->Release();
    lazy.animation = nullptr;
    const std::vector<Pixels> frames = Frames(copy.animation);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].rgba, Solid(4, 3, Opaque(kBlue)));
}

// ---------------------------------------------------------------------------
// The outside sample

TEST_F(MNGTest, TheOutsideSampleReadsAsTwentyFrames)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    ZYNUnicodeString name(LinuxMNG().c_str());
    AnimationHold full(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromMNG(name, 0));
    AnimationHold lazy(ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromMNG(name, 1));
    ASSERT_TRUE(full.animation && lazy.animation);
    for (ZYNVizPixelImageAnimation *a : {full.animation, lazy.animation}) {
        int w = 0, h = 0;
        a->GetSize(w, h);
        float delay = 0, term = 0;
        unsigned int iterations = 7;
        a->GetFrameDelay(delay);
        a->GetTermDelay(term);
        a->GetIterationMax(iterations);
        EXPECT_EQ(a->GetFramesCount(), 20u);
        EXPECT_EQ(w, 101);
        EXPECT_EQ(h, 127);
        // 10 ticks a second, one tick between frames; TERM: one tick, for ever.
        EXPECT_FLOAT_EQ(delay, 100.0f);
        EXPECT_FLOAT_EQ(term, 100.0f);
        EXPECT_EQ(iterations, 0u);
    }
    const std::vector<Pixels> frames = Frames(full.animation);
    ASSERT_EQ(frames.size(), 20u);
    EXPECT_EQ(Frames(lazy.animation), frames);
    // The pictures change from frame to frame.
    size_t changes = 0;
    for (size_t i = 1; i < frames.size(); ++i) changes += frames[i].rgba != frames[i - 1].rgba;
    EXPECT_GT(changes, 10u);
    // The palette images come with transparency: RGBA frames.
    EXPECT_EQ(frames[0].format, RGBA);
}

TEST_F(MNGTest, TheOutsideSampleRefusesCutsInsideAChunk)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const Bytes good = ReadFile(LinuxMNG());
    ASSERT_GT(good.size(), 1000u);
    // A cut inside the last image's IDAT, one inside MEND's CRC, one inside
    // the first IHDR.
    for (size_t cut : {size_t(60000), good.size() - 2, size_t(110)}) {
        const Bytes part(good.begin(), good.begin() + static_cast<long>(cut));
        EXPECT_EQ(GetInfo(part).result, E_FAIL) << cut;
    }
}

// ---------------------------------------------------------------------------
// Both reads agree

// RGBA pictures for the layering cases.
Bytes Corner(const Bytes &rgba, int width, int height)
{
    // Opaque in the top-left pixel, half transparent in the rest.
    Bytes b;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            b.insert(b.end(), rgba.begin(), rgba.begin() + 3);
            b.push_back(x == 0 && y == 0 ? 255 : 128);
        }
    return b;
}

struct AgreementCase
{
    std::string name;
    Bytes stream;
    int frames; // -1: no animation either way
};

// Streams of every framing mode, where later frames build on earlier ones
// (smaller images, transparency, backgrounds, changes of mode), for a
// simplicity profile of 0 (unspecified), 1 (no transparency claimed) and 9
// (transparency claimed); damaged streams that end early or before their
// first frame; and the outside sample.
std::vector<AgreementCase> AgreementCases()
{
    std::vector<AgreementCase> cases;
    for (uint32_t profile : {0u, 1u, 9u}) {
        const std::string p = " (profile " + std::to_string(profile) + ")";
        {
            MNG m(4, 3, 1000, profile);
            m.Image(4, 3, kRGB, Solid(4, 3, kRed)).Image(2, 2, kRGBA, Corner({0, 0, 200}, 2, 2));
            m.Image(2, 1, kRGB, Solid(2, 1, kGreen)).Image(3, 3, kGreyAlpha, Solid(3, 3, {90, 100})).Mend();
            cases.push_back({"mode 1, layered" + p, m.bytes, 4});
        }
        {
            MNG m(4, 3, 1000, profile);
            m.Fram(2, "", 20).Image(4, 3, kRGB, Solid(4, 3, kRed)).Image(2, 2, kRGB, Solid(2, 2, kGreen));
            m.Fram(2).Image(2, 1, kRGB, Solid(2, 1, kBlue)).Image(1, 1, kRGBA, {255, 255, 0, 100});
            m.Fram(2).Fram(2).Image(3, 2, kGrey, Solid(3, 2, {77})).Mend();
            cases.push_back({"mode 2, each frame over the one before" + p, m.bytes, 4});
        }
        {
            MNG m(4, 3, 1000, profile);
            m.Fram(3).Image(4, 3, kRGB, Solid(4, 3, kRed)).Back(10, 200, 30, 1).Image(2, 2, kRGBA, HalfTransparent());
            m.Back(250, 0, 0, 0).Image(3, 2, kRGB, Solid(3, 2, kBlue)).Back(0, 0, 0, 3);
            m.Image(1, 1, kGreyAlpha, {200, 50}).Mend();
            cases.push_back({"mode 3, backgrounds" + p, m.bytes, 4});
        }
        {
            MNG m(4, 3, 1000, profile);
            m.Fram(4).Back(5, 6, 7, 1).Image(4, 3, kRGB, Solid(4, 3, kRed)).Image(2, 2, kRGBA, HalfTransparent());
            m.Fram(4, "b", 30).Image(2, 1, kRGB, Solid(2, 1, kGreen)).Fram(4).Image(4, 3, kRGB, Solid(4, 3, kBlue));
            m.Mend();
            cases.push_back({"mode 4, the last image of each subframe" + p, m.bytes, 3});
        }
        {
            MNG m(4, 3, 1000, profile);
            m.Fram(3).Image(2, 2, kRGB, Solid(2, 2, kRed)).Fram(1).Image(1, 1, kRGBA, {0, 0, 255, 200});
            m.Image(3, 3, kRGB, Solid(3, 3, kGreen)).Fram(4).Back(9, 9, 9, 1).Image(2, 2, kRGBA, HalfTransparent());
            m.Fram(2).Image(1, 2, kRGB, Solid(1, 2, kBlue)).Image(4, 1, kGreyAlpha, Solid(4, 1, {30, 255})).Mend();
            cases.push_back({"modes 3, 1, 4, 2 in turn" + p, m.bytes, 5});
        }
        {
            // A FRAM whose CRC is broken, after two frames: both reads keep
            // the two.
            MNG m(4, 3, 1000, profile);
            m.Fram(2).Image(4, 3, kRGB, Solid(4, 3, kRed)).Fram(2).Image(2, 2, kRGB, Solid(2, 2, kGreen));
            const size_t fram = m.bytes.size();
            m.Fram(2).Image(4, 3, kRGB, Solid(4, 3, kBlue)).Mend();
            m.bytes[fram + 12] ^= 1; // the CRC of that FRAM (no data)
            cases.push_back({"a broken FRAM after two frames" + p, m.bytes, 2});
        }
        {
            MNG m(4, 3, 1000, profile);
            m.Image(4, 3, kRGB, Solid(4, 3, kRed)).Image(2, 2, kRGB, Solid(2, 2, kGreen));
            Append(m.bytes, BrokenImage());
            m.Image(4, 3, kRGB, Solid(4, 3, kBlue)).Mend();
            cases.push_back({"an undecodable third image" + p, m.bytes, 2});
        }
        {
            MNG m(4, 3, 1000, profile);
            m.Image(4, 3, kRGB, Solid(4, 3, kRed)).Image(2, 2, kRGB, Solid(2, 2, kGreen));
            Bytes cut = m.Image(4, 3, kRGB, Solid(4, 3, kBlue)).Mend().bytes;
            cut.resize(cut.size() - 30); // inside the last IDAT
            cases.push_back({"cut inside the last image" + p, cut, 2});
        }
    }
    {
        // Damage before the first frame: no animation, where the whole read
        // used to give one of no frames.
        MNG m(4, 3, 1000);
        const size_t fram = m.bytes.size();
        m.Fram(1, "", 10).Image(4, 3, kRGB, Solid(4, 3, kRed)).Mend();
        m.bytes[fram + 12 + 10] ^= 1;
        cases.push_back({"a broken FRAM before any frame", m.bytes, -1});
        MNG broken(4, 3, 1000);
        Append(broken.bytes, BrokenImage());
        broken.Image(4, 3, kRGB, Solid(4, 3, kRed)).Mend();
        cases.push_back({"an undecodable first image", broken.bytes, -1});
        Bytes cut = MNG(4, 3, 1000).Image(4, 3, kRGB, Solid(4, 3, kRed)).Mend().bytes;
        cut.resize(cut.size() - 30);
        cases.push_back({"cut inside the only image", cut, -1});
    }
    cases.push_back({"no image at all", MNG(4, 3, 1000).Mend().bytes, 0});
    cases.push_back({"a single PNG", PNGFile(3, 2, kRGBA, Corner({1, 2, 3}, 3, 2)), 1});
    if (ZYNSharedTestDataAvailable()) cases.push_back({"the outside sample", ReadFile(LinuxMNG()), 20});
    return cases;
}

TEST_F(MNGTest, EveryStreamGivesTheSameFramesReadWholeAndOnDemand)
{
    for (const AgreementCase &c : AgreementCases()) {
        SCOPED_TRACE(c.name);
        AnimationHold full(FromBlock(c.stream, 0));
        AnimationHold lazy(FromBlock(c.stream, 1));
        animtest::ExpectReadsAgree(full.animation, lazy.animation, [&] { return FromBlock(c.stream, 1); });
        if (c.frames < 0) {
            EXPECT_EQ(full.animation, nullptr);
        } else {
            ASSERT_TRUE(full.animation);
            EXPECT_EQ(full->GetFramesCount(), static_cast<unsigned int>(c.frames));
        }
    }
}

// Framing mode 2 with a simplicity profile of 0: frame 2 shows the red image
// of frame 1 around its own small blue one, asked for alone or in turn.
TEST_F(MNGTest, AFrameOnDemandKeepsTheImagesItBuildsOn)
{
    MNG m(4, 3, 1000, 0);
    m.Fram(2).Image(4, 3, kRGB, Solid(4, 3, kRed)).Fram(2).Image(2, 1, kRGB, Solid(2, 1, kBlue)).Mend();
    AnimationHold lazy(FromBlock(m.bytes, 1));
    ASSERT_TRUE(lazy.animation);
    ASSERT_EQ(lazy->GetFramesCount(), 2u);
    ZYNPixelImage *second = lazy->GetFrame(2);
    const Pixels frame = Read(second);
    if (second) second->Release();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(frame.At(x, y), Opaque(y == 2 && x < 2 ? kBlue : kRed)) << x << "," << y;
}

// ---------------------------------------------------------------------------
// One pass against rescans

// Image k cut out the slow way: the stream scanned from its start for the
// k-th IHDR, whose chunks through the next IEND follow a PNG signature.
Bytes RescanImage(const Bytes &stream, size_t k)
{
    Bytes block = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    size_t seen = 0;
    bool copying = false;
    for (const ChunkSpan &s : Chunks(stream)) {
        if (s.type == "IHDR" && ++seen == k) copying = true;
        if (copying) block.insert(block.end(), stream.begin() + static_cast<long>(s.offset),
                                  stream.begin() + static_cast<long>(s.offset + 12 + s.length));
        if (copying && s.type == "IEND") break;
    }
    return block;
}

TEST_F(MNGTest, OnePassCutsOutTheSameImagesAsRescanning)
{
    std::vector<Bytes> streams = {ThreeImages(8), Everything()};
    MNG layered(4, 3, 1000, 8);
    layered.Fram(2).Image(4, 3, kRGB, Solid(4, 3, kRed)).Add("tEXt", {'x', 0}).Image(2, 1, kRGBA, {1, 2, 3, 4, 5, 6, 7, 8});
    layered.Fram(2).Image(4, 3, kRGB, Solid(4, 3, kBlue)).Mend();
    streams.push_back(layered.bytes);
    if (ZYNSharedTestDataAvailable()) streams.push_back(ReadFile(LinuxMNG()));
    for (size_t s = 0; s < streams.size(); ++s) {
        SCOPED_TRACE(s);
        const Bytes &stream = streams[s];
        Decoded().clear();
        AnimationHold full(FromBlock(stream, 0));
        ASSERT_TRUE(full.animation);
        const std::vector<Bytes> cut = Decoded();
        size_t images = 0;
        for (const ChunkSpan &c : Chunks(stream)) images += c.type == "IHDR";
        ASSERT_EQ(cut.size(), images);
        for (size_t k = 0; k < cut.size(); ++k) EXPECT_EQ(cut[k], RescanImage(stream, k + 1)) << "image " << k + 1;
        // Frames asked for one by one, each parse starting again, agree.
        AnimationHold lazy(FromBlock(stream, 1));
        EXPECT_EQ(Frames(lazy.animation), Frames(full.animation));
        EXPECT_EQ(Frames(lazy.animation), Frames(full.animation)); // and again, from the kept index
    }
}

// ---------------------------------------------------------------------------
// Crashers kept from fuzzing: each is refused or read without harm.

TEST_F(MNGTest, CrashersAreHandled)
{
    const std::string dir = std::string(ZYN_PROJECT_TESTDATA) + "/crashers";
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.rfind("mng_read-", 0) == 0) names.push_back(n);
    }
    closedir(d);
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        const Bytes b = ReadFile(dir + "/" + n);
        const Info info = GetInfo(b);
        for (unsigned char onDemand : {0, 1}) {
            AnimationHold a(FromBlock(b, onDemand));
            if (!a.animation) continue;
            const std::vector<Pixels> frames = Frames(a.animation);
            for (const Pixels &f : frames) {
                int w = 0, h = 0;
                a->GetSize(w, h);
                if (!f.rgba.empty()) {
                    EXPECT_EQ(f.rgba.size(), 4u * w * h);
                }
            }
        }
        EXPECT_TRUE(info.result == S_OK || info.result == E_FAIL || info.result == E_OUTOFMEMORY);
    }
}
} // namespace
