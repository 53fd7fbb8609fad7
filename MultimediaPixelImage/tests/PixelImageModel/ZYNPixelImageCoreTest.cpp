// The pixel image core: new images in every format, refused sizes, the three
// ways a byte buffer is given back, the float constructor, copies and the
// sharing rules of read-only images, Modify's results, the read-only lock,
// the last error, and the accessors.
#include "PixelImageModel/PixelImageTestSupport.h"
#include "ZYNPixelBufferTrace.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"

#include "CCITT.h"
#include "ZYNErrors.h"
#include "ZYNMMImageMetadata.h"
#include "ZYNMMPIPixelColorSpec.h"
#include "ZYNMMPISpec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
using Access = ZYNPixelImageAccess;

class PixelImageCoreTest : public ::testing::Test
{
protected:
    void SetUp() override { TakeLastError(); }
};

bool AllZero(const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// ---------------------------------------------------------------------------
// New images.

struct NewImageCase
{
    ZYNPixelImageFormat format;
    int width, height;
    size_t bytes;  // byte buffer (base and S3TC formats)
    size_t floats; // float buffer (float formats)
    const char *name;
};

class NewImageTest : public ::testing::TestWithParam<NewImageCase>
{
};

TEST_P(NewImageTest, HoldsAZeroedBufferOfTheFormatsSize)
{
    const NewImageCase &c = GetParam();
    ZYNTrace *channel = ZYNPixelBufferTraces();
    ASSERT_NE(channel, nullptr);
    const bool wasActive = channel->IsActive();
    channel->SetActive(true);
    ::testing::internal::CaptureStderr();
    ZYNImagePtr image(new ZYNPixelImage(c.width, c.height, c.format));
    const std::string trace = ::testing::internal::GetCapturedStderr();
    channel->SetActive(wasActive);

    ASSERT_TRUE(Access::IsValid(*image));
    EXPECT_FALSE(image->IsReadOnly());
    EXPECT_FLOAT_EQ(image->GetXPixelSize(), 0.278f);
    EXPECT_FLOAT_EQ(image->GetYPixelSize(), 0.278f);
    EXPECT_EQ(image->GetFormatStr(), ZYNString(c.name));
    EXPECT_NE(image->getSpec(), nullptr);
    if (c.bytes) {
        EXPECT_EQ(Access::Deallocation(*image), DEALLOCATE_WITH_DELETE);
        EXPECT_TRUE(AllZero(image->GetPixelsToRead(), c.bytes));
        // The trace line states the size of the buffer that was allocated.
        const std::string expected = "##PixelBuffer:   New PixelImage Sz:" + std::to_string(c.bytes) + "(" +
                                     std::to_string(c.width) + " x" + std::to_string(c.height) + "," + c.name + ")\n";
        EXPECT_EQ(trace, expected);
    } else {
        EXPECT_EQ(image->GetPixelsToRead(), nullptr);
        const float *f = image->GetFloatingPixelsToModify();
        ASSERT_NE(f, nullptr);
        for (size_t i = 0; i < c.floats; ++i) EXPECT_EQ(f[i], 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBufferFormat, NewImageTest,
                         ::testing::Values(NewImageCase{L, 2, 3, 6, 0, "L"}, NewImageCase{LA, 2, 3, 12, 0, "LA"},
                                           NewImageCase{RGB, 2, 3, 18, 0, "RGB"},
                                           NewImageCase{RGBA, 2, 3, 24, 0, "RGBA"},
                                           NewImageCase{BGR, 2, 3, 18, 0, "BGR"},
                                           NewImageCase{BGRA, 2, 3, 24, 0, "BGRA"},
                                           NewImageCase{RGB_S3TC_DXT1, 5, 5, 32, 0, "RGB_S3TC_DXT1"},
                                           NewImageCase{RGBA_S3TC_DXT1, 5, 5, 32, 0, "RGBA_S3TC_DXT1"},
                                           NewImageCase{RGBA_S3TC_DXT3, 5, 5, 64, 0, "RGBA_S3TC_DXT3"},
                                           NewImageCase{RGBA_S3TC_DXT5, 5, 5, 64, 0, "RGBA_S3TC_DXT5"},
                                           NewImageCase{RGB_S3TC_DXT1, 4, 4, 8, 0, "RGB_S3TC_DXT1"},
                                           NewImageCase{RGB_f, 2, 3, 0, 18, "BADFORMAT"},
                                           NewImageCase{RGBA_f, 2, 3, 0, 24, "BADFORMAT"},
                                           NewImageCase{L_f, 2, 3, 0, 6, "L_f"}),
                         [](const ::testing::TestParamInfo<NewImageCase> &info) {
                             return std::string(_GetFormat(info.param.format)) + "_" +
                                    std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                    "_" + std::to_string(static_cast<int>(info.param.format));
                         });

TEST_F(PixelImageCoreTest, NewBilevelImageHasEmptyWhiteRows)
{
    ZYNTrace *channel = ZYNPixelBufferTraces();
    ASSERT_NE(channel, nullptr);
    const bool wasActive = channel->IsActive();
    channel->SetActive(true);
    ::testing::internal::CaptureStderr();
    ZYNImagePtr image(new ZYNPixelImage(4, 2, BILEVEL));
    const std::string trace = ::testing::internal::GetCapturedStderr();
    channel->SetActive(wasActive);
    EXPECT_EQ(trace, "##PixelBuffer:   New PixelImage Sz:2(BILEVEL)\n");

    ASSERT_TRUE(Access::IsValid(*image));
    const ZYNPixelImage &readOnly = *image;
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(readOnly.GetPixelsRuns(row), nullptr);
        EXPECT_EQ(readOnly.GetPixelsRunsLength(row), 0);
    }
    EXPECT_EQ(image->GetPixelsToRead(), nullptr);
    EXPECT_EQ(image->GetFormatStr(), ZYNString("BILEVEL"));
}

struct RefusedCase
{
    int width, height;
    ZYNPixelImageFormat format;
};

TEST_F(PixelImageCoreTest, RefusedSizesGiveInvalidImagesThatDiscardInvalidReleases)
{
    const RefusedCase cases[] = {
        {0, 10, RGB},       {10, 0, RGB},   {-3, 4, L},      {40000, 40000, RGBA}, // 40000 > 4294967295 / 40000 / 4
        {0, 4, RGBA_S3TC_DXT5}, {4, 0, BILEVEL}, {0, 4, BILEVEL}, {3, 3, BADFORMAT},
    };
    ZYNImagePtr anchor(new ZYNPixelImage(1, 1, L));
    for (const RefusedCase &c : cases) {
        ZYNPixelImage *image = new ZYNPixelImage(c.width, c.height, c.format);
        EXPECT_FALSE(Access::IsValid(*image)) << c.width << " x " << c.height << " " << c.format;
        EXPECT_EQ(image->GetFormat(), BADFORMAT);
        EXPECT_EQ(image->getSpec(), nullptr);
        EXPECT_EQ(Access::DiscardInvalid(*anchor, image), nullptr);
        EXPECT_EQ(image, nullptr);
    }
}

TEST_F(PixelImageCoreTest, LargestSingleRowIsAccepted)
{
    ZYNImagePtr image(new ZYNPixelImage(65536, 1, L));
    ASSERT_TRUE(Access::IsValid(*image));
    EXPECT_TRUE(AllZero(image->GetPixelsToRead(), 65536));
    ZYNPixelImage *same = image.get();
    EXPECT_EQ(Access::DiscardInvalid(*image, same), image.get());
}

TEST_F(PixelImageCoreTest, FloatImageOfRefusedSizeReportsAllocationError)
{
    ZYNImagePtr image(new ZYNPixelImage(0, 5, RGBA_f));
    EXPECT_FALSE(Access::IsValid(*image));
    EXPECT_EQ(TakeLastError(), CatalogMessage("Allocation Error"));
    // A byte size beyond 32 bits is refused before anything is allocated.
    ZYNImagePtr huge(new ZYNPixelImage(20000, 20000, RGBA_f));
    EXPECT_FALSE(Access::IsValid(*huge));
    EXPECT_EQ(TakeLastError(), CatalogMessage("Allocation Error"));
}

TEST_F(PixelImageCoreTest, DefaultImageIsEmptyWithASpec)
{
    ZYNImagePtr image(new ZYNPixelImage());
    int w = -1, h = -1;
    image->GetSize(w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(image->GetFormat(), BADFORMAT);
    EXPECT_NE(image->getSpec(), nullptr);
    EXPECT_FLOAT_EQ(image->GetXPixelSize(), 0.0f);
    EXPECT_FALSE(image->IsReadOnly());
    EXPECT_FALSE(Access::IsValid(*image));
    EXPECT_EQ(image->Duplicate(), nullptr);
}

TEST_F(PixelImageCoreTest, BytesAndBitsPerPixelOfUnknownFormatsReportInternalErrorFormat)
{
    ZYNImagePtr image(new ZYNPixelImage());
    EXPECT_EQ(image->GetBytesPerPixel(), -1);
    EXPECT_EQ(TakeLastError(), CatalogMessage("InternalErrorFormat"));
    EXPECT_EQ(image->GetbytesPerPixel(), -1);
    EXPECT_EQ(image->GetBitsPerPixel(), -1);
    EXPECT_EQ(TakeLastError(), CatalogMessage("InternalErrorFormat"));
    EXPECT_EQ(TakeLastError(), "");

    ZYNImagePtr bilevel(new ZYNPixelImage(3, 3, BILEVEL));
    EXPECT_EQ(bilevel->GetBytesPerPixel(), 0);
    EXPECT_EQ(bilevel->GetBitsPerPixel(), 1);
    ZYNImagePtr floats(new ZYNPixelImage(3, 3, RGBA_f));
    EXPECT_EQ(floats->GetBytesPerPixel(), 16);
    EXPECT_EQ(floats->GetBitsPerPixel(), 128);
    EXPECT_EQ(TakeLastError(), "");
}

// ---------------------------------------------------------------------------
// Adopted byte buffers.

struct ModeCase
{
    ZYNDeallocatePixels mode;
    const char *name;
};

class OwnershipTest : public ::testing::TestWithParam<ModeCase>
{
protected:
    void SetUp() override { TakeLastError(); }

    // A buffer of `n` bytes allocated the way `mode` gives it back (the
    // caller's own storage for DO_NOT_DEALLOCATE).
    unsigned char *Allocate(size_t n)
    {
        switch (GetParam().mode) {
        case DEALLOCATE_WITH_DELETE: return new unsigned char[n];
        case DEALLOCATE_WITH_FREE: return static_cast<unsigned char *>(std::malloc(n));
        default: _kept.assign(n, 0); return _kept.data();
        }
    }
    std::vector<unsigned char> _kept;
};

// Under the address sanitizer a buffer given back the wrong way, twice, or
// not at all fails these tests.
TEST_P(OwnershipTest, AdoptedBufferIsUsedInPlaceAndGivenBackAsTheModeSays)
{
    unsigned char *pixels = Allocate(2 * 3 * 3);
    for (int i = 0; i < 18; ++i) pixels[i] = static_cast<unsigned char>(i);
    ZYNImagePtr image(new ZYNPixelImage(2, 3, RGB, pixels, GetParam().mode));
    ASSERT_TRUE(Access::IsValid(*image));
    EXPECT_EQ(image->GetPixelsToRead(), pixels);
    EXPECT_EQ(Access::Deallocation(*image), GetParam().mode);
    image.reset();
    if (GetParam().mode == DO_NOT_DEALLOCATE) {
        EXPECT_EQ(_kept[17], 17);
    }
}

TEST_P(OwnershipTest, PackedBilevelRowsAreCodedThenGivenBackAtOnce)
{
    // 10 x 2: row 0 all white, row 1 black in pixels 2 to 9.
    unsigned char *packed = Allocate(4);
    packed[0] = 0x00;
    packed[1] = 0x00;
    packed[2] = 0x3F;
    packed[3] = 0xC0;
    ZYNImagePtr image(new ZYNPixelImage(10, 2, BILEVEL, packed, GetParam().mode));
    ASSERT_TRUE(Access::IsValid(*image));
    EXPECT_EQ(Access::Deallocation(*image), DEALLOCATE_WITH_DELETE);
    const ZYNPixelImage &bilevel = *image;
    CCITT::build_decoding_states();
    EXPECT_EQ(CCITT::decode(bilevel.GetPixelsRuns(0), bilevel.GetPixelsRunsLength(0), 10),
              std::vector<unsigned int>({10}));
    EXPECT_EQ(CCITT::decode(bilevel.GetPixelsRuns(1), bilevel.GetPixelsRunsLength(1), 10),
              std::vector<unsigned int>({2, 8}));
    CCITT::destroy_decoding_states();
}

TEST_P(OwnershipTest, ModifyAdoptsTheNewBufferAndGivesTheOldOneBack)
{
    ZYNImagePtr image(new ZYNPixelImage(8, 8, RGBA));
    image->SetXPixelSize(1.5f);
    unsigned char *pixels = Allocate(4);
    EXPECT_EQ(image->Modify(2, 2, L, pixels, GetParam().mode), 0);
    EXPECT_EQ(image->GetPixelsToRead(), pixels);
    EXPECT_EQ(image->GetFormat(), L);
    EXPECT_FLOAT_EQ(image->GetXPixelSize(), 0.278f);
    EXPECT_EQ(Access::Deallocation(*image), GetParam().mode);
    EXPECT_NE(image->getSpec(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, OwnershipTest,
                         ::testing::Values(ModeCase{DEALLOCATE_WITH_DELETE, "Delete"},
                                           ModeCase{DEALLOCATE_WITH_FREE, "Free"},
                                           ModeCase{DO_NOT_DEALLOCATE, "Keep"}),
                         [](const ::testing::TestParamInfo<ModeCase> &info) { return info.param.name; });

TEST_F(PixelImageCoreTest, RefusedAdoptionLeavesTheBufferToTheCaller)
{
    // Each of these is refused; the caller still owns its buffer (deleted
    // below: a buffer given back by the image would be freed twice).
    struct Case
    {
        int width, height;
        ZYNPixelImageFormat format;
    } cases[] = {{0, 2, RGB}, {2, 2, BADFORMAT}, {2, 2, RGB_f}, {40000, 40000, RGBA}};
    for (const Case &c : cases) {
        unsigned char *pixels = new unsigned char[16];
        ZYNImagePtr image(new ZYNPixelImage(c.width, c.height, c.format, pixels, DEALLOCATE_WITH_DELETE));
        EXPECT_FALSE(Access::IsValid(*image)) << c.format;
        image.reset();
        delete[] pixels;
    }
    ZYNImagePtr none(new ZYNPixelImage(2, 2, RGB, static_cast<unsigned char *>(nullptr), DEALLOCATE_WITH_DELETE));
    EXPECT_FALSE(Access::IsValid(*none));
}

// ---------------------------------------------------------------------------
// The float constructor.

TEST_F(PixelImageCoreTest, FloatConstructorCopiesAndGivesTheCallersBufferBack)
{
    float *owned = new float[4]{0.0f, 0.25f, 0.5f, 1.0f};
    ZYNImagePtr image(new ZYNPixelImage(2, 2, L_f, owned, DEALLOCATE_WITH_DELETE));
    ASSERT_TRUE(Access::IsValid(*image));
    const float *copy = image->GetFloatingPixelsToModify();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[1], 0.25f);
    EXPECT_EQ(copy[3], 1.0f);

    float *malloced = static_cast<float *>(std::malloc(3 * sizeof(float)));
    malloced[0] = 0.1f;
    malloced[1] = 0.2f;
    malloced[2] = 0.3f;
    ZYNImagePtr rgb(new ZYNPixelImage(1, 1, RGB_f, malloced, DEALLOCATE_WITH_FREE));
    ASSERT_TRUE(Access::IsValid(*rgb));
    EXPECT_EQ(rgb->GetFloatingPixelsToModify()[2], 0.3f);

    std::vector<float> kept = {1.0f, 2.0f, 3.0f, 4.0f};
    ZYNImagePtr shared(new ZYNPixelImage(1, 1, RGBA_f, kept.data(), DO_NOT_DEALLOCATE));
    ASSERT_TRUE(Access::IsValid(*shared));
    EXPECT_NE(shared->GetFloatingPixelsToModify(), kept.data());
    EXPECT_EQ(shared->GetFloatingPixelsToModify()[3], 4.0f);
    EXPECT_EQ(TakeLastError(), "");
}

TEST_F(PixelImageCoreTest, FloatConstructorRefusals)
{
    std::vector<float> floats(16, 0.5f);
    ZYNImagePtr notFloat(new ZYNPixelImage(2, 2, RGB, floats.data(), DEALLOCATE_WITH_DELETE));
    EXPECT_FALSE(Access::IsValid(*notFloat));
    EXPECT_EQ(TakeLastError(), "");

    ZYNImagePtr bad(new ZYNPixelImage(2, 2, BADFORMAT, floats.data(), DEALLOCATE_WITH_DELETE));
    EXPECT_FALSE(Access::IsValid(*bad));
    EXPECT_EQ(TakeLastError(), "");

    ZYNImagePtr noPixels(new ZYNPixelImage(2, 2, L_f, static_cast<float *>(nullptr), DO_NOT_DEALLOCATE));
    EXPECT_FALSE(Access::IsValid(*noPixels));
    EXPECT_EQ(TakeLastError(), "");

    ZYNImagePtr empty(new ZYNPixelImage(0, 2, L_f, floats.data(), DEALLOCATE_WITH_DELETE));
    EXPECT_FALSE(Access::IsValid(*empty));
    EXPECT_EQ(TakeLastError(), CatalogMessage("Size Error"));
}

TEST_F(PixelImageCoreTest, FloatScanLinesStayInsideTheImage)
{
    ZYNImagePtr image(new ZYNPixelImage(3, 2, RGBA_f));
    float *base = image->GetFloatingPixelsToModify();
    EXPECT_EQ(image->GetFloatingScanLineToModify(0), base);
    EXPECT_EQ(image->GetFloatingScanLineToModify(1), base + 12);
    EXPECT_EQ(image->GetFloatingScanLineToModify(2), nullptr);
    EXPECT_EQ(image->GetFloatingScanLineToModify(-1), nullptr);

    ZYNImagePtr grey(new ZYNPixelImage(5, 2, L_f));
    EXPECT_EQ(grey->GetFloatingScanLineToModify(1), grey->GetFloatingPixelsToModify() + 5);
    ZYNImagePtr bytes(new ZYNPixelImage(5, 2, RGB));
    EXPECT_EQ(bytes->GetFloatingScanLineToModify(0), nullptr);
    EXPECT_EQ(bytes->GetFloatingPixelsToModify(), nullptr);
    EXPECT_EQ(TakeLastError(), "");
}

// ---------------------------------------------------------------------------
// Copies.

TEST_F(PixelImageCoreTest, CopiesOfReadOnlyImagesOverCallerBuffersShareThem)
{
    std::vector<unsigned char> pixels(12, 7);
    ZYNImagePtr source(new ZYNPixelImage(2, 2, RGB, pixels.data(), DO_NOT_DEALLOCATE));
    source->LockAsReadOnly();

    ZYNImagePtr copy(new ZYNPixelImage(*source));
    EXPECT_EQ(copy->GetPixelsToRead(), pixels.data());
    EXPECT_TRUE(copy->IsReadOnly());
    EXPECT_EQ(Access::Deallocation(*copy), DO_NOT_DEALLOCATE);

    // Duplicate() is writable, yet still over the caller's buffer.
    ZYNImagePtr duplicate(source->Duplicate());
    ASSERT_NE(duplicate, nullptr);
    EXPECT_FALSE(duplicate->IsReadOnly());
    EXPECT_EQ(duplicate->GetPixelsToRead(), pixels.data());

    ZYNImagePtr assigned(new ZYNPixelImage(1, 1, L));
    *assigned = *source;
    EXPECT_EQ(assigned->GetPixelsToRead(), pixels.data());
}

TEST_F(PixelImageCoreTest, CopiesOfOtherImagesOwnTheirPixels)
{
    std::vector<unsigned char> pixels(12, 7);
    ZYNImagePtr writable(new ZYNPixelImage(2, 2, RGB, pixels.data(), DO_NOT_DEALLOCATE));
    ZYNImagePtr owned(new ZYNPixelImage(2, 2, RGB));
    owned->GetPixelsToModify()[5] = 9;
    owned->LockAsReadOnly();

    for (ZYNPixelImage *source : {writable.get(), owned.get()}) {
        ZYNImagePtr copy(new ZYNPixelImage(*source));
        ASSERT_TRUE(Access::IsValid(*copy));
        EXPECT_NE(copy->GetPixelsToRead(), source->GetPixelsToRead());
        EXPECT_EQ(std::memcmp(copy->GetPixelsToRead(), source->GetPixelsToRead(), 12), 0);
        EXPECT_EQ(Access::Deallocation(*copy), DEALLOCATE_WITH_DELETE);
        EXPECT_EQ(copy->IsReadOnly(), source->IsReadOnly());
        EXPECT_NE(copy->getSpec(), source->getSpec());
    }
}

TEST_F(PixelImageCoreTest, CopyOfABilevelImageCopiesEveryRowString)
{
    const unsigned char packed[] = {0xF0, 0x0F, 0x00};
    ZYNImagePtr source(new ZYNPixelImage(8, 3, BILEVEL, const_cast<unsigned char *>(packed), DO_NOT_DEALLOCATE));
    ZYNImagePtr copy(new ZYNPixelImage(*source));
    ASSERT_TRUE(Access::IsValid(*copy));
    const ZYNPixelImage &s = *source, &c = *copy;
    for (int row = 0; row < 3; ++row) {
        ASSERT_EQ(c.GetPixelsRunsLength(row), s.GetPixelsRunsLength(row));
        EXPECT_NE(c.GetPixelsRuns(row), s.GetPixelsRuns(row));
        EXPECT_EQ(std::memcmp(c.GetPixelsRuns(row), s.GetPixelsRuns(row), s.GetPixelsRunsLength(row)), 0);
    }
}

TEST_F(PixelImageCoreTest, AssignmentKeepsTheTargetsLineProgressionTheCopyTakesTheSources)
{
    ZYNImagePtr source(new ZYNPixelImage(4, 4, RGBA_S3TC_DXT5));
    source->SetDXTnLineProgression(PROGRESSION_INVERTED);
    source->SetXPixelSize(0.5f);

    ZYNImagePtr copied(new ZYNPixelImage(*source));
    EXPECT_EQ(copied->GetDXTnLineProgression(), PROGRESSION_INVERTED);

    ZYNImagePtr assigned(new ZYNPixelImage(2, 2, L));
    *assigned = *source;
    ASSERT_TRUE(Access::IsValid(*assigned));
    EXPECT_EQ(assigned->GetDXTnLineProgression(), PROGRESSION_DIRECT);
    EXPECT_EQ(assigned->GetFormat(), RGBA_S3TC_DXT5);
    EXPECT_FLOAT_EQ(assigned->GetXPixelSize(), 0.5f);
    EXPECT_EQ(copied->GetRefCount(), 1u);
    EXPECT_EQ(assigned->GetRefCount(), 1u);
}

TEST_F(PixelImageCoreTest, AssignmentFromRefusedSourcesInvalidatesTheTarget)
{
    ZYNImagePtr target(new ZYNPixelImage(2, 2, L));
    *target = *target; // to itself: nothing changes
    EXPECT_TRUE(Access::IsValid(*target));

    ZYNImagePtr invalid(new ZYNPixelImage());
    *target = *invalid;
    EXPECT_FALSE(Access::IsValid(*target));
    EXPECT_EQ(target->GetFormat(), BADFORMAT);

    ZYNImagePtr again(new ZYNPixelImage(2, 2, L));
    ZYNImagePtr floats(new ZYNPixelImage(2, 2, RGB_f));
    *again = *floats;
    EXPECT_FALSE(Access::IsValid(*again));
    // A float image cannot be copied at all.
    ZYNImagePtr copy(new ZYNPixelImage(*floats));
    EXPECT_FALSE(Access::IsValid(*copy));
    EXPECT_EQ(floats->Duplicate(), nullptr);
}

TEST_F(PixelImageCoreTest, AssignmentFromAnImageWithoutSpecReportsTheAssertion)
{
    ZYNImagePtr source(new ZYNPixelImage(2, 2, RGB));
    delete Access::Spec(*source);
    Access::Spec(*source) = nullptr;
    ZYNResetReports();
    ZYNImagePtr target(new ZYNPixelImage(1, 1, L));
    *target = *source;
    EXPECT_EQ(ZYNGetLastAssertion(), "iPixelImage._spec");
    EXPECT_TRUE(Access::IsValid(*target));
    EXPECT_EQ(target->getSpec(), nullptr);
    ZYNResetReports();
}

// ---------------------------------------------------------------------------
// Modify.

TEST_F(PixelImageCoreTest, ModifyResults)
{
    unsigned char pixels[16] = {};
    ZYNImagePtr image(new ZYNPixelImage(2, 2, RGB));
    const unsigned char *before = image->GetPixelsToRead();

    image->LockAsReadOnly();
    EXPECT_EQ(image->Modify(2, 2, L, pixels, DO_NOT_DEALLOCATE), 10);
    EXPECT_EQ(TakeLastError(), CatalogMessage("ReadOnly"));
    image->Unlock();

    EXPECT_EQ(image->Modify(2, 2, RGBA_f, pixels, DO_NOT_DEALLOCATE), 20);
    EXPECT_EQ(image->Modify(2, 0, L, pixels, DO_NOT_DEALLOCATE), 1);
    EXPECT_EQ(image->Modify(0, 2, L, pixels, DO_NOT_DEALLOCATE), 1);
    EXPECT_EQ(image->Modify(2, 2, BADFORMAT, pixels, DO_NOT_DEALLOCATE), 1);
    EXPECT_EQ(image->Modify(2, 2, L, nullptr, DO_NOT_DEALLOCATE), 1);
    EXPECT_EQ(image->GetPixelsToRead(), before);
    EXPECT_EQ(image->GetFormat(), RGB);
    EXPECT_EQ(TakeLastError(), "");

    ZYNImagePtr floats(new ZYNPixelImage(2, 2, L_f));
    EXPECT_EQ(floats->Modify(2, 2, L, pixels, DO_NOT_DEALLOCATE), 20);
    EXPECT_TRUE(Access::IsValid(*floats));
}

TEST_F(PixelImageCoreTest, ModifyTakesCallerBuffersWithoutSizeCheck)
{
    // Callers hand over buffers laid out by themselves; the image takes
    // them as they come.
    std::vector<unsigned char> pixels(4, 1);
    ZYNImagePtr image(new ZYNPixelImage(2, 2, RGB));
    EXPECT_EQ(image->Modify(40000, 40000, L, pixels.data(), DO_NOT_DEALLOCATE), 0);
    int w, h;
    image->GetSize(w, h);
    EXPECT_EQ(w, 40000);
    EXPECT_EQ(image->GetPixelsToRead(), pixels.data());
}

TEST_F(PixelImageCoreTest, ModifyToBilevelCodesThePackedRows)
{
    unsigned char *packed = new unsigned char[2]{0x80, 0xFF};
    ZYNImagePtr image(new ZYNPixelImage(3, 3, RGB));
    EXPECT_EQ(image->Modify(8, 2, BILEVEL, packed, DEALLOCATE_WITH_DELETE), 0); // packed given back
    ASSERT_TRUE(Access::IsValid(*image));
    const ZYNPixelImage &bilevel = *image;
    CCITT::build_decoding_states();
    EXPECT_EQ(CCITT::decode(bilevel.GetPixelsRuns(0), bilevel.GetPixelsRunsLength(0), 8),
              std::vector<unsigned int>({0, 1, 7}));
    EXPECT_EQ(CCITT::decode(bilevel.GetPixelsRuns(1), bilevel.GetPixelsRunsLength(1), 8),
              std::vector<unsigned int>({0, 8}));
    CCITT::destroy_decoding_states();
}

TEST_F(PixelImageCoreTest, ModifyWhoseRowsCannotBeBuiltReturns2AndInvalidates)
{
    // No row table can be made for this height: the image is left invalid
    // and the caller keeps its buffer.
    std::vector<unsigned char> packed(8, 0);
    ZYNImagePtr image(new ZYNPixelImage(3, 3, RGB));
    EXPECT_EQ(image->Modify(8, 0x7FFFFFFF, BILEVEL, packed.data(), DEALLOCATE_WITH_DELETE), 2);
    EXPECT_FALSE(Access::IsValid(*image));
    EXPECT_EQ(image->GetFormat(), BADFORMAT);
    EXPECT_EQ(TakeLastError(), CatalogMessage("MemoryAllocFail"));
}

// ---------------------------------------------------------------------------
// The read-only lock and the last error.

TEST_F(PixelImageCoreTest, ReadOnlyImagesRefuseWritingAccessOnceEach)
{
    ZYNImagePtr bytes(new ZYNPixelImage(2, 2, RGBA));
    bytes->LockAsReadOnly();
    EXPECT_TRUE(bytes->IsReadOnly());
    EXPECT_EQ(bytes->GetPixelsToModify(), nullptr);
    EXPECT_NE(bytes->GetPixelsToRead(), nullptr);
    EXPECT_EQ(TakeLastError(), CatalogMessage("ReadOnly"));
    EXPECT_EQ(TakeLastError(), "");
    bytes->Unlock();
    EXPECT_EQ(bytes->GetPixelsToModify(), bytes->GetPixelsToRead());

    ZYNImagePtr floats(new ZYNPixelImage(2, 2, RGB_f));
    floats->LockAsReadOnly();
    EXPECT_EQ(floats->GetFloatingPixelsToModify(), nullptr);
    EXPECT_EQ(TakeLastError(), CatalogMessage("ReadOnly"));
    EXPECT_EQ(floats->GetFloatingScanLineToModify(0), nullptr);
    EXPECT_EQ(TakeLastError(), CatalogMessage("ReadOnly"));
}

TEST_F(PixelImageCoreTest, BilevelAndFloatImagesHaveNoBytesToModify)
{
    ZYNImagePtr bilevel(new ZYNPixelImage(4, 4, BILEVEL));
    ZYNImagePtr floats(new ZYNPixelImage(4, 4, L_f));
    bilevel->LockAsReadOnly();
    EXPECT_EQ(bilevel->GetPixelsToModify(), nullptr);
    EXPECT_EQ(floats->GetPixelsToModify(), nullptr);
    EXPECT_EQ(TakeLastError(), "");
}

TEST_F(PixelImageCoreTest, GetPixelsToModifyDropsTheSecondaryImage)
{
    ZYNImagePtr image(new ZYNPixelImage(2, 2, RGBA));
    Access::Secondary(*image) = new ZYNPixelImage(2, 2, RGB);
    ASSERT_NE(image->GetPixelsToModify(), nullptr);
    EXPECT_EQ(Access::Secondary(*image), nullptr);
}

TEST_F(PixelImageCoreTest, LastErrorKeepsOnlyTheLatestMessage)
{
    EXPECT_NE(ZYNPixelImage::GetLastError(), nullptr);
    ZYNImagePtr image(new ZYNPixelImage());
    image->GetBytesPerPixel();
    ZYNImagePtr floats(new ZYNPixelImage(0, 1, L_f, static_cast<float *>(nullptr), DO_NOT_DEALLOCATE));
    EXPECT_EQ(TakeLastError(), CatalogMessage("Size Error"));
}

// ---------------------------------------------------------------------------
// Accessors.

TEST_F(PixelImageCoreTest, LineProgressionReadsBackDirectOrInverted)
{
    ZYNImagePtr image(new ZYNPixelImage(4, 4, RGB_S3TC_DXT1));
    EXPECT_EQ(image->GetDXTnLineProgression(), PROGRESSION_DIRECT);
    image->SetDXTnLineProgression(PROGRESSION_INVERTED);
    EXPECT_EQ(image->GetDXTnLineProgression(), PROGRESSION_INVERTED);
    image->SetDXTnLineProgression(PROGRESSION_DIRECT);
    EXPECT_EQ(image->GetDXTnLineProgression(), PROGRESSION_DIRECT);
    // Any other value is "not direct".
    image->SetDXTnLineProgression(static_cast<ZYNLineProgression>(7));
    EXPECT_EQ(image->GetDXTnLineProgression(), PROGRESSION_INVERTED);
}

TEST_F(PixelImageCoreTest, PixelSizesAreStoredAsGiven)
{
    ZYNImagePtr image(new ZYNPixelImage(1, 1, L));
    image->SetXPixelSize(-2.0f);
    image->SetYPixelSize(0.1f);
    EXPECT_FLOAT_EQ(image->GetXPixelSize(), -2.0f);
    EXPECT_FLOAT_EQ(image->GetYPixelSize(), 0.1f);
}

TEST_F(PixelImageCoreTest, RunAccessOutsideTheTableTouchesNoRow)
{
    ZYNImagePtr image(new ZYNPixelImage(8, 2, BILEVEL));
    const ZYNPixelImage &readOnly = *image;
    EXPECT_EQ(readOnly.GetPixelsRuns(2), nullptr);
    EXPECT_EQ(readOnly.GetPixelsRunsLength(-1), 0);

    ZYNResetReports();
    unsigned char *&outside = image->GetPixelsRuns(5);
    EXPECT_EQ(outside, nullptr);
    EXPECT_NE(&outside, &image->GetPixelsRuns(1));
    EXPECT_FALSE(ZYNGetLastAssertion().empty());
    ZYNImagePtr bytes(new ZYNPixelImage(8, 2, L));
    EXPECT_EQ(bytes->GetPixelsRunsLength(0), 0);
    ZYNResetReports();

    // Inside the table the references are the row's own entries.
    unsigned char *row = new unsigned char[1]{0x35};
    image->GetPixelsRuns(1) = row;
    image->GetPixelsRunsLength(1) = 1;
    EXPECT_EQ(readOnly.GetPixelsRuns(1), row);
    EXPECT_EQ(readOnly.GetPixelsRunsLength(1), 1);
}

TEST_F(PixelImageCoreTest, GreyRowsBecomeBilevelAt128)
{
    const unsigned char grey[] = {127, 128, 0, 255, 200, 10};
    ZYNPixelImage *image = Access::NewBiLevelFromGrey(6, 1, grey);
    ZYNImagePtr anchor(new ZYNPixelImage(1, 1, L));
    ASSERT_NE(Access::DiscardInvalid(*anchor, image), nullptr);
    ZYNImagePtr held(image);
    const ZYNPixelImage &bilevel = *image;
    CCITT::build_decoding_states();
    EXPECT_EQ(CCITT::decode(bilevel.GetPixelsRuns(0), bilevel.GetPixelsRunsLength(0), 6),
              std::vector<unsigned int>({0, 1, 1, 1, 2, 1}));
    CCITT::destroy_decoding_states();
    EXPECT_EQ(Access::Deallocation(*image), DEALLOCATE_WITH_DELETE);
}

TEST_F(PixelImageCoreTest, SpecProfileAndMetadata)
{
    ZYNImagePtr image(new ZYNPixelImage(2, 2, RGBA));
    ASSERT_NE(image->getSpec(), nullptr);
    const ZYNMMPIPixelColorSpec *colorSpec = image->getSpec()->GetConstPixelColorSpec();
    ASSERT_NE(colorSpec, nullptr);
    EXPECT_EQ(colorSpec->ChannelsGetNB(), 4u);
    EXPECT_EQ(image->GetColorProfile(), nullptr);
    EXPECT_EQ(image->GetMetadata(), nullptr);

    ZYNMMImageMetadata *metadata = new ZYNMMImageMetadata();
    image->SetMetadata(metadata);
    EXPECT_EQ(image->GetMetadata(), metadata);
    EXPECT_EQ(metadata->GetRefCount(), 2u);
    image->SetMetadata(nullptr); // changes nothing
    EXPECT_EQ(image->GetMetadata(), metadata);
    image.reset();
    EXPECT_EQ(metadata->GetRefCount(), 1u);

    ZYNImagePtr invalid(new ZYNPixelImage(0, 0, RGB));
    invalid->SetMetadata(metadata);
    EXPECT_EQ(invalid->GetMetadata(), nullptr);
    EXPECT_EQ(invalid->GetColorProfile(), nullptr);
    metadata->Release();
}

TEST_F(PixelImageCoreTest, MetaClass)
{
    ZYNImagePtr image(new ZYNPixelImage(1, 1, L));
    EXPECT_STREQ(ZYNPixelImage::ClassName(), "ZYNPixelImage");
    EXPECT_STREQ(image->IsA(), "ZYNPixelImage");
    EXPECT_TRUE(image->IsAKindOf("ZYNPixelImage"));
    EXPECT_TRUE(image->IsAKindOf("ZYNBaseUnknown"));
    EXPECT_FALSE(image->IsAKindOf("ZYNMMImageMetadata"));
    ZYNMetaClass *meta = ZYNPixelImage::MetaObject();
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(image->GetMetaObject(), meta);
    EXPECT_STREQ(meta->Name(), "ZYNPixelImage");
    EXPECT_STREQ(meta->Framework(), "MultimediaPixelImage");
    EXPECT_EQ(meta->Kind(), 1);
    EXPECT_EQ(meta->Parent(), ZYNBaseUnknown::MetaObject());
    EXPECT_EQ(ZYNPixelImage::ClassId(), meta->ClassId());
    EXPECT_EQ(ZYNPixelImage::CreateItself(), nullptr);
}

TEST_F(PixelImageCoreTest, ChangeFormatToTheOwnFormatOrToFloatsAnswersAtOnce)
{
    ZYNImagePtr image(new ZYNPixelImage(2, 2, RGB));
    image->LockAsReadOnly();
    EXPECT_EQ(image->ChangeFormat(RGB), 0);
    EXPECT_EQ(image->ChangeFormat(RGBA_f), 20);
    EXPECT_EQ(TakeLastError(), "");
    EXPECT_EQ(image->ChangeFormat(BGR), 10);
    EXPECT_EQ(TakeLastError(), CatalogMessage("ReadOnly"));
}
} // namespace

namespace
{
// Modify given the image's own buffer keeps it alive and adopts it under the
// new mode (a use after free under the sanitizers if it were freed first).
TEST(ModifyOwnBuffer, ReadoptsTheBufferInsteadOfFreeingIt)
{
    ZYNPixelImage *image = new ZYNPixelImage(2, 3, RGB);
    unsigned char *own = image->GetPixelsToModify();
    ASSERT_NE(own, nullptr);
    for (int i = 0; i < 18; ++i) own[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(image->Modify(3, 2, RGB, own, DEALLOCATE_WITH_DELETE), 0);
    EXPECT_EQ(image->GetPixelsToRead(), own);
    EXPECT_EQ(image->GetPixelsToRead()[17], 17);
    // Into BILEVEL: the packed rows are read, then given back as the mode says.
    unsigned char *again = image->GetPixelsToModify();
    again[0] = 0x80;
    EXPECT_EQ(image->Modify(8, 2, BILEVEL, again, DEALLOCATE_WITH_DELETE), 0);
    EXPECT_EQ(image->GetFormat(), BILEVEL);
    image->Release();
}
} // namespace
