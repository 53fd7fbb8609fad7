// Fuzz target of the format libraries' memory readers: the libraries are
// loaded by name as the entry points load them, and the input is one block
// given to the reader the last byte picks (the generic reader with a page
// from the same byte, or one of the five format readers), then to the page
// count of the file facts library.  Every pixel byte of an image that comes
// back is summed so that nothing is skipped.
#include "MagickWandLeaks.h"
#include "ZYNPixelImage.h"
#include "ZYNString.h"
#include "ZYNThrLibraryManager.h"

#include <cstdint>
#include <cstdlib>

namespace
{
typedef ZYNPixelImage *(*ReadGeneral)(void *, int, int);
typedef ZYNPixelImage *(*ReadFormat)(void *, int);
typedef int (*CountPages)(void *, int);

void *Need(const char *library, const char *function)
{
    void *address = ZYNThrLibraryManager::GetFunctionAddress(library, function);
    if (!address)
        std::abort(); // the target is useless without its library
    return address;
}

struct Functions
{
    ReadGeneral general;
    ReadFormat formats[5];
    CountPages pages;
};

const Functions &Library()
{
    static const Functions functions = [] {
        const char *lib = "ZYNMMediaRasterFormats_SB";
        Functions f;
        f.general = reinterpret_cast<ReadGeneral>(Need(lib, "ReadMemGeneral"));
        const char *names[5] = {"ReadMemBMP", "ReadMemTGA", "ReadMemTIFF", "ReadMemJPEG", "ReadMemPNG"};
        for (int i = 0; i < 5; ++i)
            f.formats[i] = reinterpret_cast<ReadFormat>(Need(lib, names[i]));
        f.pages = reinterpret_cast<CountPages>(Need("ZYNMMediaRasterFormats_SB_File", "ReadMemNumberOfPages"));
        return f;
    }();
    return functions;
}

uint32_t Sum(const ZYNPixelImage *image)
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
} // namespace

// Pictures are capped around four megapixels so that a small input that
// claims a huge picture is refused instead of exhausting the fuzzer's memory.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("ZYN_MAX_IMAGE_PIXELS", "4194304", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > (1u << 24))
        return 0;
    const Functions &f = Library();
    const unsigned choice = data[size - 1];
    void *block = const_cast<uint8_t *>(data);
    const int length = static_cast<int>(size);
    volatile uint32_t sink = 0;
    ZYNPixelImage *image = choice % 6 == 5 ? f.general(block, length, int(choice / 6 % 3))
                                           : f.formats[choice % 6](block, length);
    if (image)
    {
        sink = sink + Sum(image);
        image->Release();
    }
    sink = sink + uint32_t(f.pages(block, length));
    return 0;
}
