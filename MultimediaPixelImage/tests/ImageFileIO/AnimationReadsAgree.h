// The check that the two reads of one animation agree: read whole and made
// on demand, a file gives no animation either way, or the same frame count,
// size and timing and, frame by frame, the same picture (size, format and
// every byte), whether the on-demand frames are asked for in order, last
// first, or one alone from a fresh animation.
#pragma once

#include "ZYNPixelImage.h"
#include "ZYNVizPixelImageAnimation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace animtest
{
struct Picture
{
    bool present = false;
    int width = 0;
    int height = 0;
    ZYNPixelImageFormat format = BADFORMAT;
    std::vector<unsigned char> bytes;
    bool operator==(const Picture &o) const
    {
        return present == o.present && width == o.width && height == o.height && format == o.format &&
               bytes == o.bytes;
    }
};

inline std::string Describe(const Picture &p)
{
    if (!p.present) return "no frame";
    return std::to_string(p.width) + " x " + std::to_string(p.height) + " format " + std::to_string(p.format) +
           ", " + std::to_string(p.bytes.size()) + " bytes";
}

// The frame's own buffer; bilevel frames, held as coded rows, as grey.
inline Picture PictureOf(ZYNPixelImage *image)
{
    Picture p;
    if (!image) return p;
    p.present = true;
    image->GetSize(p.width, p.height);
    p.format = image->GetFormat();
    ZYNPixelImage *grey = p.format == BILEVEL ? image->Duplicate(L) : nullptr;
    const ZYNPixelImage *source = grey ? grey : image;
    const unsigned char *pixels = source->GetPixelsToRead();
    const size_t size = static_cast<size_t>(p.width) * static_cast<size_t>(p.height) *
                        static_cast<size_t>(source->GetBytesPerPixel());
    if (pixels) p.bytes.assign(pixels, pixels + size);
    if (grey) grey->Release();
    return p;
}

inline Picture FrameOf(const ZYNVizPixelImageAnimation *animation, unsigned int n)
{
    ZYNPixelImage *frame = animation->GetFrame(n);
    Picture p = PictureOf(frame);
    if (frame) frame->Release();
    return p;
}

struct Held
{
    explicit Held(ZYNVizPixelImageAnimation *a) : animation(a) {}
    ~Held()
    {
        if (animation) animation->Release();
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ZYNVizPixelImageAnimation *animation;
};

// `full` read whole, `lazy` made on demand from the same source, `fresh`
// makes another on-demand animation of it.  Long animations are asked last
// first only at a few frames, since each step back reads from the top.
inline void ExpectReadsAgree(const ZYNVizPixelImageAnimation *full, const ZYNVizPixelImageAnimation *lazy,
                             const std::function<ZYNVizPixelImageAnimation *()> &fresh)
{
    ASSERT_EQ(full == nullptr, lazy == nullptr) << (full ? "only the whole read gives an animation"
                                                        : "only the on-demand read gives an animation");
    if (!full) return;
    const unsigned int count = full->GetFramesCount();
    ASSERT_EQ(lazy->GetFramesCount(), count);
    int fw = 0, fh = 0, lw = 0, lh = 0;
    full->GetSize(fw, fh);
    lazy->GetSize(lw, lh);
    EXPECT_EQ(lw, fw);
    EXPECT_EQ(lh, fh);
    float fd = 0, ld = 0, ft = 0, lt = 0;
    unsigned int fi = 0, li = 0;
    full->GetFrameDelay(fd);
    lazy->GetFrameDelay(ld);
    full->GetTermDelay(ft);
    lazy->GetTermDelay(lt);
    full->GetIterationMax(fi);
    lazy->GetIterationMax(li);
    EXPECT_TRUE(fd == ld || (fd != fd && ld != ld)) << fd << " and " << ld;
    EXPECT_TRUE(ft == lt || (ft != ft && lt != lt)) << ft << " and " << lt;
    EXPECT_EQ(fi, li);

    EXPECT_FALSE(FrameOf(lazy, 0).present);
    EXPECT_FALSE(FrameOf(lazy, count + 1).present);
    if (count == 0) return;

    std::vector<Picture> whole;
    for (unsigned int n = 1; n <= count; ++n) {
        whole.push_back(FrameOf(full, n));
        ASSERT_TRUE(whole.back().present) << "frame " << n << " of the whole read";
    }
    for (unsigned int n = 1; n <= count; ++n) {
        const Picture p = FrameOf(lazy, n);
        EXPECT_TRUE(p == whole[n - 1]) << "in order, frame " << n << ": " << Describe(p) << " against "
                                       << Describe(whole[n - 1]);
    }
    std::vector<unsigned int> backwards;
    if (count <= 40) {
        for (unsigned int n = count; n >= 1; --n) backwards.push_back(n);
    } else {
        backwards = {count, count / 2 + 1, count / 2, 2, 1, count - 1};
    }
    for (unsigned int n : backwards) {
        const Picture p = FrameOf(lazy, n);
        EXPECT_TRUE(p == whole[n - 1]) << "last first, frame " << n << ": " << Describe(p) << " against "
                                       << Describe(whole[n - 1]);
    }
    for (unsigned int n : {count, (count + 1) / 2}) {
        Held alone(fresh());
        ASSERT_TRUE(alone.animation);
        const Picture p = FrameOf(alone.animation, n);
        EXPECT_TRUE(p == whole[n - 1]) << "alone, frame " << n << ": " << Describe(p) << " against "
                                       << Describe(whole[n - 1]);
    }
}
} // namespace animtest
