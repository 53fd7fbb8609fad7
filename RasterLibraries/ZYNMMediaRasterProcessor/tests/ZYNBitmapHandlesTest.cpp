// Bitmap handles: the bottom-up 24-bit bitmap the library makes, its
// information, deleting, refusing handles that are not live, and the main
// library's ZYNPixelImage::GetHBITMAP against the real library.
#include "ZYNRasterProcessorTestSupport.h"

#include "ZYNMMResultCodes.h"

using namespace ZYNRPTest;
using namespace ZYNRasterProcessorResults;

namespace
{
class BitmapHandlesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        make = LookUp<ZYNWritePixels2HBITMAPFunction>(kZYNWritePixels2HBITMAP);
        info = LookUp<ZYNGetHBITMAPInfoFunction>(kZYNGetHBITMAPInfo);
        drop = LookUp<ZYNDeleteHBITMAPFunction>(kZYNDeleteHBITMAP);
        ASSERT_TRUE(make && info && drop);
    }
    ZYNWritePixels2HBITMAPFunction make = nullptr;
    ZYNGetHBITMAPInfoFunction info = nullptr;
    ZYNDeleteHBITMAPFunction drop = nullptr;
};

// The bitmap's rows as they must be: blue, green, red, zero padding to 4 bytes.
Bytes ExpectedBits(const Bytes &rgb, int width, int height, int &rowBytes)
{
    rowBytes = (3 * width + 3) / 4 * 4;
    Bytes out(static_cast<size_t>(rowBytes) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                out[static_cast<size_t>(y) * rowBytes + 3 * x + c] = rgb[(static_cast<size_t>(y) * width + x) * 3 + 2 - c];
    return out;
}
} // namespace

TEST_F(BitmapHandlesTest, RowsArePaddedBottomUpBGR)
{
    for (int width : {1, 2, 3, 4, 5, 17}) {
        SCOPED_TRACE(width);
        const int height = 3;
        const Bytes rgb = RandomBytes(3 * static_cast<size_t>(width) * height, width);
        HBITMAP handle = nullptr;
        ASSERT_EQ(make(rgb.data(), width, height, &handle), kBitmapDone);
        ASSERT_NE(handle, nullptr);
        ZYNHBITMAPInfo got{};
        ASSERT_EQ(info(handle, &got), kBitmapDone);
        int rowBytes = 0;
        const Bytes want = ExpectedBits(rgb, width, height, rowBytes);
        EXPECT_EQ(got.width, width);
        EXPECT_EQ(got.height, height);
        EXPECT_EQ(got.bitsPerPixel, 24);
        EXPECT_EQ(got.rowBytes, rowBytes);
        ASSERT_NE(got.bits, nullptr);
        EXPECT_EQ(Bytes(got.bits, got.bits + want.size()), want);
        EXPECT_EQ(drop(handle), kBitmapDone);
    }
}

TEST_F(BitmapHandlesTest, OnlyLiveHandlesAreAccepted)
{
    const Bytes rgb(12, 5);
    HBITMAP handle = nullptr;
    ASSERT_EQ(make(rgb.data(), 2, 2, &handle), kBitmapDone);
    ZYNHBITMAPInfo got{};
    EXPECT_EQ(info(nullptr, &got), kBitmapBadArgument);
    EXPECT_EQ(info(handle, nullptr), kBitmapBadArgument);
    EXPECT_EQ(drop(handle), kBitmapDone);
    EXPECT_EQ(drop(handle), kBitmapBadArgument);
    EXPECT_EQ(info(handle, &got), kBitmapBadArgument);
    EXPECT_EQ(drop(nullptr), kBitmapBadArgument);
    // Something that was never a handle is not followed.
    alignas(16) unsigned char notAHandle[64] = {};
    EXPECT_EQ(info(reinterpret_cast<HBITMAP>(notAHandle), &got), kBitmapBadArgument);
    EXPECT_EQ(drop(reinterpret_cast<HBITMAP>(notAHandle)), kBitmapBadArgument);
}

TEST_F(BitmapHandlesTest, BadArgumentsMakeNoHandle)
{
    const Bytes rgb(12, 5);
    HBITMAP handle = nullptr;
    EXPECT_EQ(make(nullptr, 2, 2, &handle), kBitmapBadArgument);
    EXPECT_EQ(make(rgb.data(), 0, 2, &handle), kBitmapBadArgument);
    EXPECT_EQ(make(rgb.data(), 2, -3, &handle), kBitmapBadArgument);
    EXPECT_EQ(make(rgb.data(), 2, 2, nullptr), kBitmapBadArgument);
    EXPECT_EQ(make(rgb.data(), 1 << 30, 1 << 30, &handle), kBitmapTooLarge);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(BitmapHandlesTest, PixelImagesHandOverThroughTheMainLibrary)
{
    const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    ImagePtr image(MakeImage(3, 2, RGB, rgb));
    HBITMAP handle = image->GetHBITMAP();
    ASSERT_NE(handle, nullptr);
    ZYNHBITMAPInfo got{};
    ASSERT_EQ(ZYNGetHBITMAPInfo(handle, &got), S_OK);
    int rowBytes = 0;
    const Bytes want = ExpectedBits(rgb, 3, 2, rowBytes);
    EXPECT_EQ(got.width, 3);
    EXPECT_EQ(got.height, 2);
    EXPECT_EQ(got.rowBytes, 12);
    EXPECT_EQ(Bytes(got.bits, got.bits + want.size()), want);
    EXPECT_EQ(ZYNDeleteHBITMAP(handle), S_OK);
    EXPECT_EQ(ZYNDeleteHBITMAP(handle), E_FAIL);
    EXPECT_EQ(ZYNGetHBITMAPInfo(handle, &got), E_FAIL);

    ImagePtr rgba(MakeImage(1, 1, RGBA, {1, 2, 3, 4}));
    EXPECT_EQ(rgba->GetHBITMAP(), nullptr);
}
