// Fuzz target of the generic memory reader of the format plug-in entry
// points on the new road: the input is one block given to
// ReadMemGenericPixelImage (page from the last byte), through the raster
// administrator and every engine it loads.  The status must agree with the
// image, and every pixel byte of an image is summed so that nothing is
// skipped.
#include "MagickWandLeaks.h"
#include "ZYNFormatPlugins.h"
#include "ZYNPixelImage.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
uint32_t Sum(const ZYNPixelImage *image)
{
    int width = 0, height = 0;
    image->GetSize(width, height);
    uint32_t sum = 0;
    if (const unsigned char *p = image->GetPixelsToRead()) {
        const size_t bytes = static_cast<size_t>(width) * height * image->GetBytesPerPixel();
        for (size_t i = 0; i < bytes; ++i) sum = sum * 31 + p[i];
    } else {
        for (int row = 0; row < height; ++row) sum += static_cast<uint32_t>(image->GetPixelsRunsLength(row));
    }
    return sum;
}
} // namespace

// Pictures are capped around four megapixels so that a small input that
// claims a huge picture is refused instead of exhausting the fuzzer's memory.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("ZYN_MAX_IMAGE_PIXELS", "4194304", 1);
    unsetenv("UseOldImageAPI");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1u << 20)) return 0;
    // A copy of exactly `size` bytes, so that a read past the block is seen.
    std::vector<unsigned char> block(data, data + size);
    const int page = block.back() % 4;
    int status = 12345;
    ZYNPixelImage *image =
        ReadMemGenericPixelImage(block.data(), static_cast<int>(block.size()), READ_ONLY, page, &status);
    if (image) {
        if (status != 0 || !image->IsReadOnly()) std::abort();
        volatile uint32_t sink = Sum(image);
        (void)sink;
        image->Release();
    } else if (status != -2) {
        std::abort();
    }
    return 0;
}
