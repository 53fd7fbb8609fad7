// What the raster processor tests share: the library's functions looked up
// by name as the main library looks them up, a scratch folder, images made
// from bytes, and small big-endian helpers for building files by hand.
#pragma once

#include "ZYNHBITMAP.h"
#include "ZYNPixelImage.h"
#include "ZYNRasterProcessor.h"
#include "ZYNThrLibraryManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#ifndef ZYN_SHARED_TESTDATA
#error "ZYN_SHARED_TESTDATA must name the folder of outside sample files"
#endif

namespace ZYNRPTest
{
typedef std::vector<uint8_t> Bytes;

template <class Function>
Function LookUp(const char *name)
{
    return reinterpret_cast<Function>(ZYNThrLibraryManager::GetFunctionAddress(kZYNRasterProcessorLibrary, name));
}

inline Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string &path, const Bytes &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void Put16(Bytes &b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
inline void Put32(Bytes &b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}
inline uint32_t Get16(const Bytes &b, size_t at) { return (b[at] << 8) | b[at + 1]; }
inline uint32_t Get32(const Bytes &b, size_t at)
{
    return (static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// An image that releases itself.
struct ImagePtr
{
    ZYNPixelImage *p = nullptr;
    explicit ImagePtr(ZYNPixelImage *image = nullptr) : p(image) {}
    ~ImagePtr() { if (p) p->Release(); }
    ImagePtr(const ImagePtr &) = delete;
    ImagePtr &operator=(const ImagePtr &) = delete;
    ZYNPixelImage *operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

inline ZYNPixelImage *MakeImage(int width, int height, ZYNPixelImageFormat format, const Bytes &pixels)
{
    auto *image = new ZYNPixelImage(width, height, format);
    unsigned char *dest = image->GetPixelsToModify();
    if (dest) std::copy(pixels.begin(), pixels.end(), dest);
    return image;
}

inline Bytes PixelsOf(const ZYNPixelImage &image)
{
    int w = 0, h = 0;
    image.GetSize(w, h);
    const unsigned char *p = image.GetPixelsToRead();
    if (!p) return {};
    return Bytes(p, p + static_cast<size_t>(w) * h * image.GetbytesPerPixel());
}

inline Bytes RandomBytes(size_t n, unsigned seed, int runEvery = 0)
{
    std::mt19937 gen(seed);
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        // Stretches of equal bytes as well as noise, so both kinds of packet occur.
        if (runEvery && (i / runEvery) % 2 == 1) out[i] = static_cast<uint8_t>(i / runEvery);
        else out[i] = static_cast<uint8_t>(gen());
    }
    return out;
}

// A folder of its own under the temporary directory for each test.
class ScratchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        _dir = std::filesystem::temp_directory_path() /
               (std::string("zyn-rp-") + info->test_suite_name() + "-" + info->name() + "-" +
                std::to_string(static_cast<long>(::getpid())));
        std::error_code ec;
        std::filesystem::remove_all(_dir, ec);
        std::filesystem::create_directories(_dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(_dir, ec);
    }
    std::string Path(const std::string &name) const { return (_dir / name).string(); }
    std::string Dir() const { return _dir.string(); }

private:
    std::filesystem::path _dir;
};
} // namespace ZYNRPTest
