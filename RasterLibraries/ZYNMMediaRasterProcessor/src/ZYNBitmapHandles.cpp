// Bitmap handles: a 24-bit bottom-up device-independent bitmap (blue, green,
// red; rows padded to 4 bytes; row 0 the bottom row of the picture).
// Handles are checked against the set of live ones before they are used, so
// a stale, foreign or twice-deleted handle is refused instead of followed.
#include "ZYNRasterProcessor.h"

#include "ZYNPixelImageFormat.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

struct ZYNHBITMAPObject
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
    std::vector<unsigned char> bits;
};

namespace
{
using namespace ZYNRasterProcessorResults;

std::mutex &LiveLock()
{
    static std::mutex lock;
    return lock;
}

std::unordered_set<const ZYNHBITMAPObject *> &Live()
{
    static std::unordered_set<const ZYNHBITMAPObject *> live;
    return live;
}

bool IsLive(const ZYNHBITMAPObject *handle) { return Live().count(handle) != 0; }
} // namespace

extern "C" int WritePixels2HBITMAP(const unsigned char *pixels, int width, int height, HBITMAP *handle)
{
    try {
        if (!pixels || !handle || width < 1 || height < 1) return kBitmapBadArgument;
        // 3 x width rounded up to 4, checked the way every pixel buffer is.
        if (ZYNCheckBufferSize(width, 3, 1) == 0) return kBitmapTooLarge;
        const uint64_t rowBytes = (static_cast<uint64_t>(width) * 3 + 3) & ~static_cast<uint64_t>(3);
        if (rowBytes > INT32_MAX || ZYNCheckBufferSize(static_cast<int>(rowBytes), height, 1) == 0)
            return kBitmapTooLarge;
        auto bitmap = std::make_unique<ZYNHBITMAPObject>();
        bitmap->width = width;
        bitmap->height = height;
        bitmap->rowBytes = static_cast<int32_t>(rowBytes);
        bitmap->bits.assign(static_cast<size_t>(rowBytes) * height, 0);
        const size_t sourceRow = static_cast<size_t>(width) * 3;
        for (int y = 0; y < height; ++y) {
            const unsigned char *in = pixels + y * sourceRow;
            unsigned char *out = bitmap->bits.data() + y * static_cast<size_t>(rowBytes);
            for (int x = 0; x < width; ++x) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
        }
        {
            std::lock_guard<std::mutex> guard(LiveLock());
            Live().insert(bitmap.get());
        }
        *handle = bitmap.release();
        return kBitmapDone;
    } catch (const std::bad_alloc &) {
        return kBitmapNoMemory;
    } catch (...) {
        return kBitmapNoMemory;
    }
}

extern "C" int GetHBITMAPInfo(HBITMAP handle, ZYNHBITMAPInfo *info)
{
    if (!handle || !info) return kBitmapBadArgument;
    std::lock_guard<std::mutex> guard(LiveLock());
    if (!IsLive(handle)) return kBitmapBadArgument;
    info->width = handle->width;
    info->height = handle->height;
    info->bitsPerPixel = 24;
    info->rowBytes = handle->rowBytes;
    info->bits = handle->bits.data();
    return kBitmapDone;
}

extern "C" int DeleteHBITMAP(HBITMAP handle)
{
    if (!handle) return kBitmapBadArgument;
    {
        std::lock_guard<std::mutex> guard(LiveLock());
        if (Live().erase(handle) == 0) return kBitmapBadArgument;
    }
    delete handle;
    return kBitmapDone;
}
