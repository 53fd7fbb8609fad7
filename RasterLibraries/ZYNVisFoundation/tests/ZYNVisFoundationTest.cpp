// The run-time S3TC decoder: found by name from the build tree, it gives the
// main library's decompression the same bytes as the library's own decoders,
// and it refuses what is not an S3TC image without touching the result.
#include "ZYNVisFoundation.h"

#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNEnvironment.h"
#include "ZYNPixelImage.h"
#include "ZYNThrLibraryManager.h"
#include "dxtn/ZYNDXTnCoder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

// The exported declaration is the function type the main library calls.
static_assert(std::is_same<decltype(&UncompressDXTNPixelImage), ZYNDXTn::UncompressDXTNPixelImageFunction>::value,
              "UncompressDXTNPixelImage does not have the signature the main library calls");

namespace
{
using Bytes = std::vector<unsigned char>;
using Access = ZYNPixelImageAccess;

// Defines or clears the decoder switch that turns the own decoders off, for
// the life of the object; the switches are read again on their next use.
class OwnDecodersOff
{
public:
    explicit OwnDecodersOff(bool off)
    {
        const char *value = ZYNGetEnv(kName);
        _had = value != nullptr;
        if (value) _saved = value;
        ZYNSetEnv(kName, off ? "1" : nullptr);
        ZYNDXTn::ForgetSwitches();
    }
    ~OwnDecodersOff()
    {
        ZYNSetEnv(kName, _had ? _saved.c_str() : nullptr);
        ZYNDXTn::ForgetSwitches();
    }

private:
    static constexpr const char *kName = "ZYNVizDoNotUseDXTCDecompression";
    bool _had = false;
    std::string _saved;
};

// Varied pixels: gradients, a hard edge, noise, and alpha running across
// the DXT1 threshold, with fully transparent patches for the three-colour
// reading of DXT1.
Bytes Picture(int width, int height, int bpp)
{
    Bytes out(size_t(width) * height * bpp);
    uint32_t seed = 99;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            unsigned char *p = &out[(size_t(y) * width + x) * bpp];
            const int noise = static_cast<int>(seed >> 28);
            p[0] = static_cast<unsigned char>((x * 9 + noise) & 0xFF);
            p[1] = static_cast<unsigned char>(x > width / 2 ? 200 - y * 3 : 40 + y * 5);
            p[2] = static_cast<unsigned char>((x * y + noise * 7) & 0xFF);
            if (bpp == 4) p[3] = static_cast<unsigned char>((x / 3 + y / 2) % 5 == 3 ? 0 : (x * 37 + y * 11 + 200) & 0xFF);
        }
    return out;
}

ZYNPixelImageFormat SourceOf(ZYNPixelImageFormat format) { return format == RGB_S3TC_DXT1 ? RGB : RGBA; }

struct Released
{
    void operator()(ZYNPixelImage *image) const
    {
        if (image) image->Release();
    }
};
using ImagePtr = std::unique_ptr<ZYNPixelImage, Released>;

// The decoder as the main library finds it: by name, never linked.
int UncompressThroughLookup(ZYNPixelImage *blocks, ZYNPixelImage **pixels)
{
    void *address = ZYNThrLibraryManager::GetFunctionAddress("ZYNVisFoundation", "UncompressDXTNPixelImage");
    if (!address) {
        ADD_FAILURE() << "UncompressDXTNPixelImage not found";
        return -1;
    }
    return reinterpret_cast<ZYNDXTn::UncompressDXTNPixelImageFunction>(address)(blocks, pixels);
}

TEST(ZYNVisFoundationTest, FoundByNameInTheBuildTree)
{
    ASSERT_EQ(std::getenv("ZYN_LIBRARY_PATH"), nullptr) << "the lookup must not need the search path";
    void *address = ZYNThrLibraryManager::GetFunctionAddress("ZYNVisFoundation", "UncompressDXTNPixelImage");
    ASSERT_NE(address, nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(address, &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    EXPECT_EQ(std::string(info.dli_fname).rfind(std::string(ZYN_BINARY_DIR) + "/lib/libZYNVisFoundation.so", 0), 0u)
        << info.dli_fname;
}

// Every S3TC format, sizes that are and are not multiples of 4 (a single
// pixel included), both line progressions and both targets: the bytes of
// UncompressDXTn through the run-time decoder are the own decoders' bytes.
// With the own decoders switched off a result proves the decoder served.
TEST(ZYNVisFoundationTest, DecompressionMatchesTheOwnDecoders)
{
    const ZYNPixelImageFormat formats[] = {RGB_S3TC_DXT1, RGBA_S3TC_DXT1, RGBA_S3TC_DXT3, RGBA_S3TC_DXT5};
    const int sizes[][2] = {{64, 32}, {37, 29}, {5, 6}, {1, 1}, {4, 13}, {130, 3}};
    for (ZYNPixelImageFormat format : formats) {
        for (const auto &size : sizes) {
            const int w = size[0], h = size[1];
            const ZYNPixelImageFormat base = SourceOf(format);
            const Bytes pixels = Picture(w, h, base == RGB ? 3 : 4);
            for (int inverted = 0; inverted < 2; ++inverted) {
                std::unique_ptr<unsigned char[]> blocks(
                    ZYNDXTn::CompressPixels(format, pixels.data(), w, h, inverted != 0));
                ASSERT_TRUE(blocks);
                const ZYNPixelImageFormat targets[] = {RGB, RGBA};
                for (ZYNPixelImageFormat target : targets) {
                    if (format != RGB_S3TC_DXT1 && format != RGBA_S3TC_DXT1 && target == RGB) continue;
                    const std::string where = std::string(_GetFormat(format)) + " " + std::to_string(w) + "x" +
                                              std::to_string(h) + (inverted ? " inverted" : " direct") + " to " +
                                              _GetFormat(target);
                    std::unique_ptr<unsigned char[]> own(
                        ZYNDXTn::DecodePixels(target, format, blocks.get(), w, h, inverted != 0));
                    ASSERT_TRUE(own) << where;
                    const size_t n = size_t(w) * h * (target == RGB ? 3 : 4);
                    for (bool ownOff : {false, true}) {
                        OwnDecodersOff off(ownOff);
                        std::unique_ptr<unsigned char[]> decoded(
                            Access::UncompressDXTn(target, format, blocks.get(), w, h, inverted));
                        ASSERT_TRUE(decoded) << where << (ownOff ? " (own decoders off)" : "");
                        EXPECT_EQ(Bytes(decoded.get(), decoded.get() + n), Bytes(own.get(), own.get() + n))
                            << where << (ownOff ? " (own decoders off)" : "");
                    }
                }
            }
        }
    }
}

// The exported function on its own: an image whose progression is inverted
// is read as such, and the result is a new RGBA image of the same size.
TEST(ZYNVisFoundationTest, ReadsTheBlocksInTheImagesProgression)
{
    const int w = 9, h = 7;
    const Bytes pixels = Picture(w, h, 4);
    for (int inverted = 0; inverted < 2; ++inverted) {
        std::unique_ptr<unsigned char[]> blocks(
            ZYNDXTn::CompressPixels(RGBA_S3TC_DXT5, pixels.data(), w, h, inverted != 0));
        ASSERT_TRUE(blocks);
        std::unique_ptr<unsigned char[]> own(
            ZYNDXTn::DecodePixels(RGBA, RGBA_S3TC_DXT5, blocks.get(), w, h, inverted != 0));
        ImagePtr image(new ZYNPixelImage(w, h, RGBA_S3TC_DXT5, blocks.get(), DO_NOT_DEALLOCATE));
        image->SetDXTnLineProgression(inverted ? PROGRESSION_INVERTED : PROGRESSION_DIRECT);
        ZYNPixelImage *out = nullptr;
        ASSERT_EQ(UncompressThroughLookup(image.get(), &out), 1);
        ImagePtr result(out);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->GetFormat(), RGBA);
        int rw = 0, rh = 0;
        result->GetSize(rw, rh);
        EXPECT_EQ(rw, w);
        EXPECT_EQ(rh, h);
        const size_t n = size_t(w) * h * 4;
        EXPECT_EQ(Bytes(result->GetPixelsToRead(), result->GetPixelsToRead() + n), Bytes(own.get(), own.get() + n));
        // The blocks are only read.
        std::unique_ptr<unsigned char[]> again(
            ZYNDXTn::CompressPixels(RGBA_S3TC_DXT5, pixels.data(), w, h, inverted != 0));
        EXPECT_EQ(Bytes(blocks.get(), blocks.get() + 48), Bytes(again.get(), again.get() + 48));
    }
}

TEST(ZYNVisFoundationTest, RefusesWhatIsNotAnS3TCImage)
{
    ZYNPixelImage *const untouched = reinterpret_cast<ZYNPixelImage *>(uintptr_t(0x10));
    ZYNPixelImage *out = untouched;
    EXPECT_EQ(UncompressThroughLookup(nullptr, &out), 0);
    EXPECT_EQ(out, untouched);

    ImagePtr rgba(new ZYNPixelImage(4, 4, RGBA));
    EXPECT_EQ(UncompressThroughLookup(rgba.get(), &out), 0);
    EXPECT_EQ(out, untouched);

    ImagePtr invalid(new ZYNPixelImage(0, 0, RGBA_S3TC_DXT5));
    EXPECT_EQ(UncompressThroughLookup(invalid.get(), &out), 0);
    EXPECT_EQ(out, untouched);

    ImagePtr blocks(new ZYNPixelImage(4, 4, RGBA_S3TC_DXT1));
    EXPECT_EQ(UncompressThroughLookup(blocks.get(), nullptr), 0);
}
} // namespace
