// The administrator's own codecs through the raster processor library and
// "XLEGBMP": argument checks, the guarded calls (a ZYNInternalError raised
// inside is a failure, other errors are raised on), the result mapping and
// the images made from what the functions return.
#include "ImageFileIO/Administrator/ZYNRasterProcessorCodecs.h"

#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNDecodeBudget.h"
#include "ZYNErrors.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelImage.h"
#include "ZYNThrLibraryManager.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

namespace
{
// A function address kept once found; a missing one is looked up again on
// the next call.  Atomic only so that two threads meeting here read whole
// pointers: nothing else is guarded.
class CachedFunction
{
public:
    constexpr CachedFunction(const char *const *library, const char *function)
        : _library(library), _function(function), _address(nullptr)
    {
    }
    template <class Function>
    Function Get()
    {
        void *address = _address.load();
        if (!address) {
            address = ZYNThrLibraryManager::GetFunctionAddress(*_library, _function);
            if (address) _address.store(address);
        }
        return reinterpret_cast<Function>(address);
    }
    void Forget() { _address.store(nullptr); }

private:
    const char *const *_library;
    const char *_function;
    std::atomic<void *> _address;
};

const char *g_processorLibrary = kZYNRasterProcessor;
const char *g_bmpLibrary = kZYNXLEGBMP;

CachedFunction g_readRGB(&g_processorLibrary, kZYNReadRGBFunction);
CachedFunction g_readRGBInfo(&g_processorLibrary, kZYNReadRGBInfoFunction);
CachedFunction g_writeRGB(&g_processorLibrary, kZYNWriteRGBFunction);
CachedFunction g_pictureHeader(&g_processorLibrary, kZYNPictureHeaderFunction);
CachedFunction g_pictureData(&g_processorLibrary, kZYNPictureDataFunction);
CachedFunction g_writeHPRTL(&g_processorLibrary, kZYNWriteHPRTLFunction);
CachedFunction g_readBmp64(&g_bmpLibrary, kZYNReadBmp64Function);

// Runs a call into the outside library.  True when it returned, false when
// it raised a ZYNInternalError (discarded); any other error goes on to our
// caller.
template <class Body>
bool CallOutside(Body &&body)
{
    ZYNError *error = ZYNGuardedCall(body);
    if (!error) return true;
    if (error->IsAKindOf("ZYNInternalError")) {
        delete error;
        return false;
    }
    ZYNThrow(error);
}

// The picture block holds three planes, red, green, blue, each with the top
// row first; image row 0 is the bottom row, so block row r lands on image row
// height - 1 - r.
void FillFromPlanes(unsigned char *rgb, const unsigned char *planes, int width, int height)
{
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    const unsigned char *red = planes;
    const unsigned char *green = planes + w * h;
    const unsigned char *blue = planes + 2 * w * h;
    for (size_t r = 0; r < h; ++r) {
        unsigned char *out = rgb + (h - 1 - r) * w * 3;
        const size_t in = r * w;
        for (size_t x = 0; x < w; ++x) {
            out[3 * x] = red[in + x];
            out[3 * x + 1] = green[in + x];
            out[3 * x + 2] = blue[in + x];
        }
    }
}

// A new RGB image of the size, or null.
ZYNPixelImage *NewRGBImage(int width, int height)
{
    ZYNPixelImage *image = new (std::nothrow) ZYNPixelImage(width, height, RGB);
    if (!image) return nullptr;
    if (!ZYNPixelImageAccess::IsValid(*image) || !ZYNPixelImageAccess::Pixels(*image)) {
        image->Release();
        return nullptr;
    }
    return image;
}
} // namespace

namespace ZYNRasterProcessorCodecs
{

ZYNPixelImage *ReadRGB(const char *path)
{
    if (!path) return nullptr;
    auto read = g_readRGB.Get<ZYNReadRGBFunctionType>();
    if (!read) return nullptr;
    const ZYNString text(path);
    ZYNPixelImage *image = nullptr;
    if (!CallOutside([&] { image = read(&text); })) return nullptr;
    return image;
}

bool ReadRGBInfo(const char *path, int &width, int &height, int &channels)
{
    if (!path) return false;
    auto info = g_readRGBInfo.Get<ZYNReadRGBInfoFunctionType>();
    if (!info) return false;
    const ZYNString text(path);
    int size[2] = {0, 0};
    int count = 0, result = -1;
    if (!CallOutside([&] { result = info(&text, size, &count); })) return false;
    if (result != 0 || size[0] < 1 || size[1] < 1 || count < 1 || count > 4) return false;
    width = size[0];
    height = size[1];
    channels = count;
    return true;
}

HRESULT MapWriteRGBResult(int result)
{
    switch (result) {
    case -2:
        return ZYNMM_E_NOLIB;
    case -1:
        return E_INVALIDARG;
    case 0:
        return S_OK;
    case 1:
    case 2:
        return ZYNMM_E_FILECREATE;
    default:
        return E_FAIL;
    }
}

HRESULT WriteRGB(const ZYNPixelImage *image, const char *path)
{
    if (!image || !path) return E_FAIL;
    // -2 also stands for a missing function and for a library failure.
    int result = -2;
    if (auto write = g_writeRGB.Get<ZYNWriteRGBFunctionType>()) {
        const ZYNString text(path);
        int answer = -2;
        if (CallOutside([&] { answer = write(&text, image); })) result = answer;
    }
    return MapWriteRGBResult(result);
}

ZYNPixelImage *ReadPicture(const char *path, ZYNMMImageProp *prop, ZYNMMImageSize *size)
{
    if (!path) return nullptr;
    int kind = 0;
    int dimensions[2] = {100, 100};
    if (auto header = g_pictureHeader.Get<ZYNPictureHeaderFunctionType>()) {
        int answer = -1;
        if (!CallOutside([&] { answer = header(path, &kind, dimensions); }) || answer != 0) return nullptr;
    }
    const int width = dimensions[0];
    const int height = dimensions[1];
    // The sizes come from outside: a picture of no pixels, or one whose
    // planes would not fit in memory, is refused before anything is made.
    const unsigned int bytes = ZYNCheckBufferSize(width, height, 3);
    if (bytes == 0) return nullptr;

    if (prop && size) {
        prop->_format = MMIF_PICTURE;
        prop->_bpp = MMIBPP_24;
        size->_width = width;
        size->_height = height;
        return nullptr;
    }

    // The planes and the image, before either is allocated.
    if (FAILED(ZYNCheckPixelImageBudget(uint64_t(width), uint64_t(height), RGB))) return nullptr;
    unsigned char *planes = new (std::nothrow) unsigned char[bytes]();
    if (!planes) return nullptr;
    // Without the data function the picture stays black.
    if (auto data = g_pictureData.Get<ZYNPictureDataFunctionType>()) {
        int factor[2] = {1, 1};
        // The function gets its own copy of the size: the block was made for
        // the header's size, whatever the function does with it.
        int sizeCopy[2] = {width, height};
        int answer = -1;
        bool returned = false;
        try {
            returned = CallOutside([&] { answer = data(path, &kind, factor, sizeCopy, planes); });
        } catch (...) {
            delete[] planes;
            throw;
        }
        if (!returned || answer != 0) {
            delete[] planes;
            return nullptr;
        }
    }
    ZYNPixelImage *image = NewRGBImage(width, height);
    if (image) FillFromPlanes(ZYNPixelImageAccess::Pixels(*image), planes, width, height);
    delete[] planes;
    return image;
}

HRESULT MapWriteHPRTLResult(int result)
{
    switch (result) {
    case -10:
        return ZYNMM_E_FILEOPEN;
    case -1:
        return ZYNMM_E_NOLIB;
    case 0:
        return S_OK;
    default:
        return E_FAIL;
    }
}

HRESULT WriteHPRTL(const ZYNPixelImage *image, const char *path, float a, int b, float c)
{
    if (!image || !path) return E_INVALIDARG;
    auto write = g_writeHPRTL.Get<ZYNWriteHPRTLFunctionType>();
    if (!write) return ZYNMM_E_NOLIB;

    ZYNPixelImage *duplicate = nullptr;
    const ZYNPixelImage *rgb = image;
    if (ZYNPixelImageAccess::Format(*image) != RGB) {
        duplicate = image->Duplicate(RGB);
        if (!duplicate) return E_OUTOFMEMORY;
        rgb = duplicate;
    }
    struct Releaser
    {
        ZYNPixelImage *image;
        ~Releaser()
        {
            if (image) image->Release();
        }
    } releaser{duplicate};

    const unsigned char *pixels = rgb->GetPixelsToRead();
    if (!pixels) return E_INVALIDARG;
    int width = 0;
    int height = 0;
    image->GetSize(width, height);
    // The function only reads the pixels; its contract takes them non-const.
    unsigned char *input = const_cast<unsigned char *>(pixels);
    const float xPixelSize = image->GetXPixelSize();
    const float yPixelSize = image->GetYPixelSize();
    int answer = 1;
    if (!CallOutside([&] { answer = write(input, width, height, xPixelSize, yPixelSize, path, a, b, c); }))
        return E_FAIL;
    return MapWriteHPRTLResult(answer);
}

ZYNPixelImage *LoadPicture64(const ZYNUnicodeString &path)
{
    auto read = g_readBmp64.Get<ZYNReadBmp64FunctionType>();
    if (!read) return nullptr;
    const ZYNString text(path.ConvertToUTF8());
    int width = 0;
    int height = 0;
    unsigned char *pixels = nullptr;
    if (!CallOutside([&] { pixels = read(&text, &width, &height); })) return nullptr;
    if (!pixels) return nullptr;
    if (ZYNCheckBufferSize(width, height, 3) == 0) {
        delete[] pixels;
        return nullptr;
    }
    ZYNPixelImage *image = new (std::nothrow) ZYNPixelImage(width, height, RGB, pixels, DEALLOCATE_WITH_DELETE);
    if (!image) {
        delete[] pixels;
        return nullptr;
    }
    if (!ZYNPixelImageAccess::IsValid(*image)) {
        // An image that refused the block never took it over.
        if (ZYNPixelImageAccess::Pixels(*image) != pixels) delete[] pixels;
        image->Release();
        return nullptr;
    }
    return image;
}

void UseLibraries(const char *processor, const char *bmpLibrary)
{
    g_processorLibrary = processor ? processor : kZYNRasterProcessor;
    g_bmpLibrary = bmpLibrary ? bmpLibrary : kZYNXLEGBMP;
    ForgetFunctionAddresses();
}

void ForgetFunctionAddresses()
{
    for (CachedFunction *f : {&g_readRGB, &g_readRGBInfo, &g_writeRGB, &g_pictureHeader, &g_pictureData, &g_writeHPRTL, &g_readBmp64})
        f->Forget();
}

} // namespace ZYNRasterProcessorCodecs
