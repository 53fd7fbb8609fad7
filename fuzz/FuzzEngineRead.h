// What the engine fuzz targets share: the engine is loaded by name as the
// library loads it, and one input is given to its page count, image
// information and memory Read (page from the last byte).  Every pixel byte
// of an image it makes is summed so that nothing is skipped.
#pragma once

#include "ZYNMMRasterEngine.h"
#include "ZYNPixelImage.h"
#include "ZYNThrLibraryManager.h"

#include <cstdint>
#include <cstdlib>

namespace zynfuzz
{
inline ZYNMMRasterEngine *LoadEngine(const char *library, const char *factory)
{
    auto make = reinterpret_cast<ZYNMMGetEngineFunction>(ZYNThrLibraryManager::GetFunctionAddress(library, factory));
    if (!make)
        std::abort(); // the target is useless without its engine
    return make();
}

inline uint32_t SumPixels(const ZYNPixelImage *image)
{
    int width = 0, height = 0;
    image->GetSize(width, height);
    uint32_t sum = 0;
    if (const unsigned char *p = image->GetPixelsToRead())
    {
        const size_t bytes = static_cast<size_t>(width) * height * image->GetBytesPerPixel();
        for (size_t i = 0; i < bytes; ++i)
            sum = sum * 31 + p[i];
    }
    else
    {
        for (int row = 0; row < height; ++row)
            sum += static_cast<uint32_t>(image->GetPixelsRunsLength(row));
    }
    return sum;
}

inline int ReadThroughEngine(ZYNMMRasterEngine *engine, const uint8_t *data, size_t size)
{
    if (size < 2 || size > (1u << 24))
        return 0;
    const int length = static_cast<int>(size);
    const int page = data[size - 1] % 3;
    volatile uint32_t sink = 0;
    int pages = 0;
    engine->GetNumberOfPages(nullptr, data, length, pages);
    ZYNMMImageProp prop;
    ZYNMMImageSize sizes;
    engine->GetImageInfo(nullptr, data, length, prop, sizes, page);
    ZYNPixelImage *image = nullptr;
    HRESULT hr = engine->Read(nullptr, data, length, image, page);
    if (image)
    {
        if (hr < 0)
            std::abort(); // a failed read hands out no image
        sink = sink + SumPixels(image);
        image->Release();
    }
    return 0;
}
} // namespace zynfuzz
