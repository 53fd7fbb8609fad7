// ZYNVizGIFInterpreter: GIF animations through the raster administrator,
// which reads a GIF frame as a page, in its path form when the interpreter
// has a path and in its memory form otherwise.  The pages are read through
// the administrator's page reader where an engine keeps one, so that a
// whole animation is one pass over the file; a page the reader fails on is
// read again alone, so that every engine of the order has its say on it as
// a plain Read gives it.
#include "ImageFileIO/Animation/ZYNVizGIFInterpreter.h"

#include "ImageFileIO/Animation/ZYNAnimationFrames.h"
#include "ImageFileIO/Codecs/ZYNInterpreterFiles.h"
#include "ZYNFile.h"
#include "ZYNMMRasterAdministrator.h"
#include "ZYNPixelImage.h"
#include "ZYNVizPixelImageAnimation.h"

#include <climits>
#include <cstring>
#include <new>

ZYN_IMPLEMENT_CLASS(ZYNVizGIFInterpreter, ZYNBaseUnknown, "MultimediaPixelImage")

#define ZYN_GIF_INITIAL_FIELDS                                                                                 \
    _path(nullptr), _data(nullptr), _size(0), _width(0), _height(0), _frameDelay(0.0f), _pageCount(0),       \
        _ready(false), _pagesOpened(false), _lastResult(S_OK)

ZYNVizGIFInterpreter::ZYNVizGIFInterpreter(const ZYNUnicodeString &fileName) : ZYN_GIF_INITIAL_FIELDS
{
    _ready = PreparePath(fileName);
}

ZYNVizGIFInterpreter::ZYNVizGIFInterpreter(const unsigned char *data, int size) : ZYN_GIF_INITIAL_FIELDS
{
    if (!data || size <= 0) return;
    _data = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
    if (!_data) return;
    std::memcpy(_data, data, static_cast<size_t>(size));
    _size = size;
    _ready = true;
}

ZYNVizGIFInterpreter::ZYNVizGIFInterpreter(const ZYNVizGIFInterpreter *other) : ZYN_GIF_INITIAL_FIELDS
{
    if (!other) return;
    if (other->_path) {
        _ready = PreparePath(*other->_path);
    } else if (other->_data && other->_size > 0) {
        _data = new (std::nothrow) unsigned char[static_cast<size_t>(other->_size)];
        if (!_data) return;
        std::memcpy(_data, other->_data, static_cast<size_t>(other->_size));
        _size = other->_size;
        _ready = true;
    }
    // The same file or block: what the other one learnt holds here too, so
    // a copied on-demand animation reads its frames without asking again.
    if (_ready) {
        _width = other->_width;
        _height = other->_height;
        _frameDelay = other->_frameDelay;
        _pageCount = other->_pageCount;
    }
}

#undef ZYN_GIF_INITIAL_FIELDS

ZYNVizGIFInterpreter::~ZYNVizGIFInterpreter()
{
    // The reader reads the bytes below: it goes first.
    _pages.reset();
    delete[] _data;
    delete _path;
}

bool ZYNVizGIFInterpreter::PreparePath(const ZYNUnicodeString &fileName)
{
    if (fileName.IsEmpty()) return false;
    ZYNUnicodeString resolved;
    if (ZYNGetRealPath(ZYNExpandString(fileName), resolved) != 0) return false;
    delete _path;
    _path = new (std::nothrow) ZYNUnicodeString(resolved);
    if (!_path || _path->IsEmpty()) return false;
    // Mode 0 asks whether the file exists, mode 4 whether it can be read. On failure the path
    // stays set and the object is merely not ready.
    return ZYNFileAccess(*_path, 0) == 0 && ZYNFileAccess(*_path, 4) == 0;
}

HRESULT ZYNVizGIFInterpreter::GetInfo(unsigned int &count, int &width, int &height, float &delay)
{
    ZYNMMRasterAdministrator *administrator = _ready ? ZYNMMRasterAdministrator::GetInstance() : nullptr;
    if (!administrator) return E_FAIL;
    ZYNMMImageProp prop;
    ZYNMMImageSize size;
    HRESULT hr;
    int pages;
    if (_path) {
        hr = administrator->GetImageInfo(*_path, prop, size, 0);
        pages = administrator->GetNumberOfPages(*_path);
    } else {
        hr = administrator->GetImageInfo(_data, _size, prop, size, 0);
        pages = administrator->GetNumberOfPages(_data, _size);
    }
    // Stored and returned even when hr is a failure, so callers must test the result before using
    // the values. The early return above leaves both the fields and the arguments untouched.
    _width = size._width;
    _height = size._height;
    _frameDelay = prop._frameDelay;
    // A zero or negative page count becomes 0, which makes GetFrame refuse every number.
    _pageCount = pages > 0 ? static_cast<unsigned int>(pages) : 0;
    count = _pageCount;
    width = _width;
    height = _height;
    delay = _frameDelay;
    return hr;
}

// The administrator's reader over the block, or over the file's bytes read
// once (the administrator reads a block like the file it came from).  Made
// once: without it the pages are read one by one.
void ZYNVizGIFInterpreter::OpenPageReader()
{
    if (_pagesOpened) return;
    _pagesOpened = true;
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    if (!administrator) return;
    const unsigned char *bytes = _data;
    size_t length = static_cast<size_t>(_size);
    if (_path) {
        int file = -1;
        unsigned char *read = nullptr;
        const bool ok = ZYNReadInterpreterFile(*_path, file, read, length, static_cast<size_t>(INT_MAX));
        if (file >= 0) ZYNFClose(file);
        _fileBytes.reset(read);
        if (!ok || length == 0) return;
        bytes = _fileBytes.get();
    }
    try {
        _pages = administrator->OpenPages(bytes, static_cast<int>(length));
    } catch (const std::bad_alloc &) {
        _pages.reset();
    }
}

HRESULT ZYNVizGIFInterpreter::ReadPage(int page, ZYNPixelImage *&image)
{
    image = nullptr;
    OpenPageReader();
    if (_pages) {
        const HRESULT hr = _pages->Read(page, image);
        if (SUCCEEDED(hr) && image) return hr;
        if (image) image->Release();
        image = nullptr;
    }
    ZYNMMRasterAdministrator *administrator = ZYNMMRasterAdministrator::GetInstance();
    if (!administrator) return E_FAIL;
    const HRESULT hr =
        _path ? administrator->Read(*_path, image, page, 0) : administrator->Read(_data, _size, image, page);
    // A failed read may still hand out an image; it is not a frame.
    if (hr < 0 && image) {
        image->Release();
        image = nullptr;
    }
    return hr;
}

// Pages from the first while they read, each added to `animation` within
// the budget when one is given: S_OK with `read` pages read, also when a
// damaged page ended the run early; a failure when memory or the budget
// refuses the whole animation.
HRESULT ZYNVizGIFInterpreter::ReadPages(ZYNVizPixelImageAnimation *animation, unsigned int &read)
{
    read = 0;
    uint64_t held = 0;
    const unsigned int pages = _pageCount > unsigned(INT_MAX) ? unsigned(INT_MAX) : _pageCount;
    for (unsigned int page = 0; page < pages; ++page) {
        ZYNPixelImage *image = nullptr;
        const HRESULT hr = ReadPage(static_cast<int>(page), image);
        if (FAILED(hr) || !image) {
            if (image) image->Release();
            return ZYNRefusesAnimation(hr) ? hr : S_OK;
        }
        const HRESULT added = animation ? ZYNAddFrameWithinBudget(*animation, image, held) : S_OK;
        image->Release();
        if (FAILED(added)) return added;
        ++read;
    }
    return S_OK;
}

ZYNVizPixelImageAnimation *ZYNVizGIFInterpreter::CreateAnimation()
{
    unsigned int count = 0;
    int width = 0, height = 0;
    float delay = 0.0f;
    _lastResult = GetInfo(count, width, height, delay);
    if (FAILED(_lastResult)) return nullptr;
    ZYNVizPixelImageAnimation *animation = new (std::nothrow) ZYNVizPixelImageAnimation(width, height);
    _lastResult = animation ? S_OK : E_OUTOFMEMORY;
    if (!animation) return nullptr;
    animation->SetFrameDelay(delay);
    unsigned int read = 0;
    _lastResult = ReadPages(animation, read);
    // A file whose description reads but none of whose frames do is no
    // animation; one over the budget is refused whole, never cut short.
    if (FAILED(_lastResult) || read == 0) {
        if (SUCCEEDED(_lastResult)) _lastResult = E_FAIL;
        animation->Release();
        return nullptr;
    }
    return animation;
}

HRESULT ZYNVizGIFInterpreter::CountFrames(unsigned int &count)
{
    count = 0;
    if (!_ready) return E_FAIL;
    const HRESULT hr = ReadPages(nullptr, count);
    _pageCount = count;
    return hr;
}

ZYNPixelImage *ZYNVizGIFInterpreter::GetFrame(unsigned int n)
{
    if (!_ready || n == 0 || n - 1 >= _pageCount || n - 1 > unsigned(INT_MAX)) return nullptr;
    ZYNPixelImage *image = nullptr;
    ReadPage(static_cast<int>(n - 1), image);
    if (!image) return nullptr;
    ZYNPixelImage *frame = ZYNFrameOfSize(image, _width, _height);
    image->Release();
    return frame;
}
