// The buffer trace lines of "PixelBuffersTraces", byte for byte: the full
// form as a new pixel image writes it, its variants with pieces left out, the
// depth form, the short form of the conversion kernels, and silence while the
// channel is off.
#include "ZYNPixelImageTraces.h"

#include "ZYNPixelBufferTrace.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
const char *const kNewPixelImage = "##PixelBuffer:   New PixelImage ";

class PixelBufferTracesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _channel = ZYNPixelBufferTraces();
        ASSERT_NE(_channel, nullptr);
        _wasActive = _channel->IsActive();
        _channel->SetActive(true);
    }
    void TearDown() override
    {
        if (_channel) _channel->SetActive(_wasActive);
    }

    // What `write` puts on standard error.
    static std::string Written(const std::function<void()> &write)
    {
        testing::internal::CaptureStderr();
        write();
        return testing::internal::GetCapturedStderr();
    }

    ZYNTrace *_channel = nullptr;
    bool _wasActive = false;
};

TEST_F(PixelBufferTracesTest, TheChannelIsTheExportedTraceObject)
{
    EXPECT_EQ(__PixelBufferTraces, _channel);
    EXPECT_STREQ(_channel->Name(), "PixelBuffersTraces");
    EXPECT_STREQ(_channel->Description(), "Follow up pixel buffers lifecycle");
}

// A new 2 x 3 RGB image: the message, then the full form.
TEST_F(PixelBufferTracesTest, ANewRgbImageWritesItsLine)
{
    int size = 18, width = 2, height = 3;
    const ZYNPixelImageFormat format = RGB;
    const std::string expected = "##PixelBuffer:   New PixelImage Sz:18(2 x3,RGB)\n";
    EXPECT_EQ(Written([&] {
                  __PixelBufferTraces->TraPut(kNewPixelImage);
                  _DumpPixelBuffer(&size, &width, &height, &format);
              }),
              expected);
    EXPECT_EQ(Written([&] { ZYNTraceNewPixelBuffer(kNewPixelImage, &size, &width, &height, &format); }), expected);
}

TEST_F(PixelBufferTracesTest, FullFormLeavesOutWhatIsNotGiven)
{
    int s = 18, w = 2, h = 3;
    const ZYNPixelImageFormat rgb = RGB, bilevel = BILEVEL;
    const ZYNPixelImageFormat unnamed = static_cast<ZYNPixelImageFormat>(10);
    struct Case
    {
        int *size, *width, *height;
        const ZYNPixelImageFormat *format;
        const char *line;
    };
    const Case cases[] = {
        {&s, nullptr, nullptr, nullptr, "Sz:18\n"},
        {&s, &w, nullptr, nullptr, "Sz:18\n"}, // a width alone is not a size
        {&s, nullptr, &h, &rgb, "Sz:18(RGB)\n"},
        {&s, nullptr, nullptr, &bilevel, "Sz:18(BILEVEL)\n"},
        {nullptr, &w, &h, nullptr, "(2 x3)\n"},
        {nullptr, &w, &h, &unnamed, "(2 x3,BADFORMAT)\n"},
        {nullptr, nullptr, nullptr, nullptr, "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Written([&] { _DumpPixelBuffer(c.size, c.width, c.height, c.format); }), c.line);
    }
}

TEST_F(PixelBufferTracesTest, DepthForm)
{
    int s = 24, w = 2, h = 3;
    EXPECT_EQ(Written([&] { ZYNTraceNewPixelBufferBpp(kNewPixelImage, &s, &w, &h, 4); }),
              "##PixelBuffer:   New PixelImage Sz:24(2 x3,bpp:4)\n");
    EXPECT_EQ(Written([&] { _DumpPixelBufferbpp(&s, nullptr, &h, 3); }), "Sz:24(bpp:3)\n");
    EXPECT_EQ(Written([&] { _DumpPixelBufferbpp(nullptr, &w, &h, 4); }), "(2 x3,bpp:4)\n");
}

TEST_F(PixelBufferTracesTest, ShortFormOfTheConversionKernels)
{
    EXPECT_EQ(Written([] { ZYNTraceConversionBuffer("##PixelBuffer:   New conversion L->RGB ", 18, RGB); }),
              "##PixelBuffer:   New conversion L->RGB Sz:18(RGB)\n");
    EXPECT_EQ(Written([] { ZYNTraceConversionBuffer("##PixelBuffer:   New conversion LA->L", 6, L); }),
              "##PixelBuffer:   New conversion LA->LSz:6(L)\n");
}

TEST_F(PixelBufferTracesTest, NothingIsWrittenWhileTheChannelIsOff)
{
    int s = 18, w = 2, h = 3;
    const ZYNPixelImageFormat rgb = RGB;
    _channel->SetActive(false);
    EXPECT_EQ(Written([&] {
                  __PixelBufferTraces->TraPut(kNewPixelImage);
                  _DumpPixelBuffer(&s, &w, &h, &rgb);
                  _DumpPixelBufferbpp(&s, &w, &h, 3);
                  ZYNTraceNewPixelBuffer(kNewPixelImage, &s, &w, &h, &rgb);
                  ZYNTraceNewPixelBufferBpp(kNewPixelImage, &s, &w, &h, 3);
                  ZYNTraceConversionBuffer("##PixelBuffer:   New conversion L->RGB ", 18, RGB);
              }),
              "");
    // Nothing of the silent calls is left over for the next line.
    _channel->SetActive(true);
    EXPECT_EQ(Written([&] { _DumpPixelBuffer(&s, nullptr, nullptr, nullptr); }), "Sz:18\n");
}
} // namespace
