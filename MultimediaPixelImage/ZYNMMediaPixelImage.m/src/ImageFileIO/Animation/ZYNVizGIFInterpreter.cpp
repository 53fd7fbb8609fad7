// ZYNVizGIFInterpreter: GIF animations through the raster administrator,
// which reads a GIF frame as a page, in its path form when the interpreter
// has a path and in its memory form otherwise.
#include "ImageFileIO/Animation/ZYNVizGIFInterpreter.h"

#include "ZYNFile.h"
#include "ZYNMMRasterAdministrator.h"
#include "ZYNPixelImage.h"
#include "ZYNVizPixelImageAnimation.h"

#include <climits>
#include <cstring>
#include <new>

// Turns a GIF, held as a path or as a private copy of a block, into a whole animation or into
// single frames on demand. The constructors settle which source is used and set the ready flag,
// which is not changed afterwards. GetInfo fills the cached size, delay and page count;
// CreateAnimation calls it and then adds page after page, while GetFrame relies on the cached
// count alone. GetInfo or CreateAnimation must therefore run before GetFrame, unless the object
// was copied from one where that had happened.
ZYN_IMPLEMENT_CLASS(ZYNVizGIFInterpreter, ZYNBaseUnknown, "MultimediaPixelImage")

ZYNVizGIFInterpreter::ZYNVizGIFInterpreter(const ZYNUnicodeString &fileName)
    : _path(nullptr), _data(nullptr), _size(0), _width(0), _height(0), _frameDelay(0.0f), _pageCount(0),
      _ready(false)
{
    _ready = PreparePath(fileName);
}

ZYNVizGIFInterpreter::ZYNVizGIFInterpreter(const unsigned char *data, int size)
    : _path(nullptr), _data(nullptr), _size(0), _width(0), _height(0), _frameDelay(0.0f), _pageCount(0),
      _ready(false)
{
    if (!data || size <= 0) return;
    _data = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
    if (!_data) return;
    std::memcpy(_data, data, static_cast<size_t>(size));
    _size = size;
    _ready = true;
}

ZYNVizGIFInterpreter::ZYNVizGIFInterpreter(const ZYNVizGIFInterpreter *other)
    : _path(nullptr), _data(nullptr), _size(0), _width(0), _height(0), _frameDelay(0.0f), _pageCount(0),
      _ready(false)
{
    if (!other) return;
    if (other->_path) {
        // The file is resolved and checked anew, so the copy is not ready if the file has since
        // gone or become unreadable, even when the other one is ready.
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

ZYNVizGIFInterpreter::~ZYNVizGIFInterpreter()
{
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

// Does not test the ready flag, so callers must: CreateAnimation does so through GetInfo, GetFrame
// directly.
HRESULT ZYNVizGIFInterpreter::ReadPage(int page, ZYNPixelImage *&image) const
{
    image = nullptr;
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

ZYNVizPixelImageAnimation *ZYNVizGIFInterpreter::CreateAnimation()
{
    unsigned int count = 0;
    int width = 0, height = 0;
    float delay = 0.0f;
    if (GetInfo(count, width, height, delay) < 0) return nullptr;
    ZYNVizPixelImageAnimation *animation = new (std::nothrow) ZYNVizPixelImageAnimation(width, height);
    if (!animation) return nullptr;
    animation->SetFrameDelay(delay);
    const int pages = count > unsigned(INT_MAX) ? INT_MAX : static_cast<int>(count);
    for (int page = 0; page < pages; ++page) {
        ZYNPixelImage *image = nullptr;
        const HRESULT hr = ReadPage(page, image);
        if (image) {
            animation->AddFrame(image);
            image->Release();
        }
        // The first failing page ends the reading but keeps the frames before it: if page 4 of 10
        // fails, pages 0 to 3 remain. A page that gives no image without a failure is just
        // skipped.
        if (hr < 0) break;
    }
    // A file whose description reads but none of whose frames do is no
    // animation.
    if (animation->GetFramesCount() == 0) {
        animation->Release();
        return nullptr;
    }
    return animation;
}

ZYNPixelImage *ZYNVizGIFInterpreter::GetFrame(unsigned int n)
{
    // Zero is tested first because n - 1 would wrap around. With 3 pages, n = 3 reads page 2 and n
    // = 4 gives null; before any GetInfo the count is 0 and every n gives null.
    if (!_ready || n == 0 || n - 1 >= _pageCount || n - 1 > unsigned(INT_MAX)) return nullptr;
    ZYNPixelImage *image = nullptr;
    // The result can be ignored, since ReadPage leaves the image null on failure.
    ReadPage(static_cast<int>(n - 1), image);
    return image;
}
