// The host's BMP loader: reads a BMP file into a block of R, G, B pixels,
// rows packed, row 0 the bottom row of the picture (the library's own row
// order), allocated with array new for the caller to free with delete[].
// Found by name at run time, so it has C linkage; nothing is thrown out of it.
#include "ZYNPlatformCodecs.h"
#include "ZYNString.h"

#include <climits>
#include <memory>
#include <new>

extern "C" __attribute__((visibility("default"))) unsigned char *ReadBmpFileForIrix64(ZYNString *path, int *width,
                                                                                      int *height)
{
    using namespace zyncodec;
    if (!path || !width || !height)
        return nullptr;
    try
    {
        Status status;
        std::unique_ptr<Bitmap> bitmap = Bitmap::FromFile(path->Std(), &status);
        if (!bitmap || bitmap->GetRawFormat() != RawFormat::BMP)
            return nullptr;
        const FrameInfo &info = bitmap->GetFrameInfo();
        if (info.width == 0 || info.height == 0 || info.width > INT_MAX || info.height > INT_MAX)
            return nullptr;
        const size_t row = size_t(info.width) * 3;
        if (row / 3 != info.width || info.height > SIZE_MAX / row)
            return nullptr;
        std::unique_ptr<unsigned char[]> pixels(new (std::nothrow) unsigned char[row * info.height]);
        if (!pixels)
            return nullptr;
        // The decoder hands out the top row first: start at the last row and go up.
        unsigned char *last = pixels.get() + row * (info.height - 1);
        if (bitmap->Decode(Layout::RGB24, last, -static_cast<ptrdiff_t>(row)) != Status::Ok)
            return nullptr;
        *width = static_cast<int>(info.width);
        *height = static_cast<int>(info.height);
        return pixels.release();
    }
    catch (...)
    {
        return nullptr;
    }
}
