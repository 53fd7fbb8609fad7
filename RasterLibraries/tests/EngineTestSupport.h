// What the engine tests share: owning pointers for images and engines, the
// engine factory by library name, sample files by folder and extension, and
// pictures as RGBA rows from the top for comparison with other decoders.
#pragma once

#include "SharedTestData.h"
#include "ZYNMMRasterEngine.h"
#include "ZYNPixelImage.h"
#include "ZYNThrLibraryManager.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace enginetest
{
struct ImageRelease
{
    void operator()(ZYNPixelImage *image) const
    {
        if (image)
            image->Release();
    }
};
using ImagePtr = std::unique_ptr<ZYNPixelImage, ImageRelease>;

struct EngineRelease
{
    void operator()(ZYNMMRasterEngine *engine) const
    {
        if (engine)
            engine->Release();
    }
};
using EnginePtr = std::unique_ptr<ZYNMMRasterEngine, EngineRelease>;

inline EnginePtr LoadEngine(const char *library, const char *function)
{
    auto factory =
        reinterpret_cast<ZYNMMGetEngineFunction>(ZYNThrLibraryManager::GetFunctionAddress(library, function));
    return EnginePtr(factory ? factory() : nullptr);
}

inline std::vector<unsigned char> ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sample files under `folder` whose extension (any case) is one of these.
inline std::vector<std::string> FilesOf(const std::string &folder, std::initializer_list<const char *> extensions)
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code ec;
    fs::path root = fs::path(ZYN_SHARED_TESTDATA) / folder;
    if (!fs::is_directory(root, ec))
        return files;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
    {
        if (!it->is_regular_file(ec))
            continue;
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        for (const char *want : extensions)
            if (ext == want)
                files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A decoded picture as RGBA rows from the top.
struct Picture
{
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

// The image's pixels as RGBA from the top row down, whatever its format.
inline Picture PictureOf(const ZYNPixelImage &image)
{
    Picture p;
    image.GetSize(p.width, p.height);
    ImagePtr rgba(image.Duplicate(RGBA));
    if (!rgba || !rgba->GetPixelsToRead())
        return p;
    const unsigned char *src = rgba->GetPixelsToRead();
    const size_t row = size_t(p.width) * 4;
    p.rgba.resize(row * p.height);
    for (int y = 0; y < p.height; ++y)
        std::memcpy(&p.rgba[size_t(y) * row], src + size_t(p.height - 1 - y) * row, row);
    return p;
}
} // namespace enginetest
