// ZYNVizPixelImageAnimation: the frame list with its timing, frame
// normalisation, on-demand frames through the interpreters, and the
// factories that make animations from GIF and MNG files and blocks.
#include "ZYNVizPixelImageAnimation.h"

#include "ImageFileIO/Animation/ZYNAnimationFrames.h"
#include "ImageFileIO/Animation/ZYNVizGIFInterpreter.h"
#include "ImageFileIO/Animation/ZYNVizMNGInterpreter.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNStatCleaner.h"

#include <new>
#include <string>

ZYN_IMPLEMENT_CLASS(ZYNVizPixelImageAnimation, ZYNBaseUnknown, "MultimediaPixelImage")

ZYNVizPixelImageAnimation::ZYNVizPixelImageAnimation(int width, int height)
    : _width(width), _height(height), _frameDelay(0.0f), _frames(nullptr), _iterationMax(0), _termDelay(0.0f),
      _onDemand(0), _frameCount(0), _mngInterpreter(nullptr), _gifInterpreter(nullptr)
{
}

ZYNVizPixelImageAnimation::ZYNVizPixelImageAnimation(const ZYNVizPixelImageAnimation &other)
    : ZYNBaseUnknown(other), _width(0), _height(0), _frameDelay(0.0f), _frames(nullptr), _iterationMax(0),
      _termDelay(0.0f), _onDemand(0), _frameCount(0), _mngInterpreter(nullptr), _gifInterpreter(nullptr)
{
    CopyFrom(other);
}

ZYNVizPixelImageAnimation &ZYNVizPixelImageAnimation::operator=(const ZYNVizPixelImageAnimation &other)
{
    if (this == &other) return *this;
    ZYNBaseUnknown::operator=(other);
    ReleaseAll();
    CopyFrom(other);
    return *this;
}

ZYNVizPixelImageAnimation::~ZYNVizPixelImageAnimation() { ReleaseAll(); }

void ZYNVizPixelImageAnimation::CopyFrom(const ZYNVizPixelImageAnimation &other)
{
    _width = other._width;
    _height = other._height;
    _frameDelay = other._frameDelay;
    _iterationMax = other._iterationMax;
    _termDelay = other._termDelay;
    _onDemand = other._onDemand;
    _frameCount = other._frameCount;
    if (other._mngInterpreter) _mngInterpreter = new (std::nothrow) ZYNVizMNGInterpreter(other._mngInterpreter);
    if (other._gifInterpreter) _gifInterpreter = new (std::nothrow) ZYNVizGIFInterpreter(other._gifInterpreter);
    if (!other._frames) return;
    _frames = new (std::nothrow) ZYNListPtrZYNPixelImage;
    if (!_frames) return;
    try {
        for (int i = 1; i <= other._frames->Size(); ++i) {
            ZYNPixelImage *frame = other._frames->Get(i);
            _frames->Append(frame);
            frame->AddRef();
        }
    } catch (const std::bad_alloc &) {
        // The copy keeps the frames it could take.
    }
}

void ZYNVizPixelImageAnimation::ReleaseAll()
{
    if (_frames) {
        _frames->RemoveAll(ZYNCollec::DeleteItem);
        delete _frames;
        _frames = nullptr;
    }
    if (_mngInterpreter) _mngInterpreter->Release();
    if (_gifInterpreter) _gifInterpreter->Release();
    _mngInterpreter = nullptr;
    _gifInterpreter = nullptr;
}

// ---------------------------------------------------------------------------
// Frames.

namespace
{
// A new image of the animation's size in the frame's format, with the frame
// placed at its top left (row 0 is the bottom row); null when it cannot be
// made.
ZYNPixelImage *PlaceAtTopLeft(ZYNPixelImage *frame, int h, int width, int height)
{
    ZYNPixelImage *placed = new (std::nothrow) ZYNPixelImage(width, height, frame->GetFormat());
    if (!placed) return nullptr;
    if (!ZYNPixelImageAccess::IsValid(*placed) || placed->InsertPixelImage(0, height - h, frame, 0) != 0) {
        placed->Release();
        return nullptr;
    }
    return placed;
}
} // namespace

void ZYNVizPixelImageAnimation::AddFrame(ZYNPixelImage *frame)
{
    if (!frame || _onDemand) return;
    frame->AddRef();
    ZYNPixelImage *current = frame;
    int w = 0, h = 0;
    current->GetSize(w, h);
    if (w > _width) {
        ZYNPixelImage *cut = current->CreateSubImage(0, 0, _width, h);
        current->Release();
        current = cut;
        w = _width;
    }
    if (current && h > _height) {
        ZYNPixelImage *cut = current->CreateSubImage(0, 0, w, _height);
        current->Release();
        current = cut;
        h = _height;
    }
    // One image of the full size for a frame narrower, shorter or both, so
    // that a frame smaller both ways keeps its pixels.
    if (current && (w < _width || h < _height)) {
        ZYNPixelImage *placed = PlaceAtTopLeft(current, h, _width, _height);
        current->Release();
        current = placed;
    }
    if (!current) return;
    if (!_frames) _frames = new (std::nothrow) ZYNListPtrZYNPixelImage;
    if (!_frames) {
        current->Release();
        return;
    }
    try {
        _frames->Append(current);
    } catch (const std::bad_alloc &) {
        current->Release();
    }
}

ZYNPixelImage *ZYNVizPixelImageAnimation::GetFrame(unsigned int n)
{
    return static_cast<const ZYNVizPixelImageAnimation *>(this)->GetFrame(n);
}

ZYNPixelImage *ZYNVizPixelImageAnimation::GetFrame(unsigned int n) const
{
    if (n == 0) return nullptr;
    if (_onDemand) {
        if (n > _frameCount) return nullptr;
        if (_mngInterpreter) return _mngInterpreter->GetFrame(n);
        if (_gifInterpreter) return _gifInterpreter->GetFrame(n);
        return nullptr;
    }
    if (!_frames || n > static_cast<unsigned int>(_frames->Size())) return nullptr;
    ZYNPixelImage *frame = _frames->Get(static_cast<int>(n));
    if (frame) frame->AddRef();
    return frame;
}

unsigned int ZYNVizPixelImageAnimation::GetFramesCount() const
{
    if (_onDemand) return _frameCount;
    return _frames ? static_cast<unsigned int>(_frames->Size()) : 0;
}

void ZYNVizPixelImageAnimation::GetSize(int &width, int &height) const
{
    width = _width;
    height = _height;
}

void ZYNVizPixelImageAnimation::GetFrameDelay(float &delay) const { delay = _frameDelay; }
void ZYNVizPixelImageAnimation::SetFrameDelay(float delay) { _frameDelay = delay; }
void ZYNVizPixelImageAnimation::GetTermDelay(float &delay) const { delay = _termDelay; }
void ZYNVizPixelImageAnimation::SetTermDelay(float delay) { _termDelay = delay; }
void ZYNVizPixelImageAnimation::GetIterationMax(unsigned int &iterations) const { iterations = _iterationMax; }
void ZYNVizPixelImageAnimation::SetIterationMax(unsigned int iterations) { _iterationMax = iterations; }

// ---------------------------------------------------------------------------
// Factories.

namespace
{
// The last four characters, in one of two exact spellings.
bool EndsWith(const ZYNUnicodeString &name, const char *lower, const char *upper)
{
    const std::u16string &text = name.Std();
    if (text.size() < 4) return false;
    auto matches = [&](const char *ending) {
        for (size_t i = 0; i < 4; ++i)
            if (text[text.size() - 4 + i] != static_cast<char16_t>(static_cast<unsigned char>(ending[i]))) return false;
        return true;
    };
    return matches(lower) || matches(upper);
}


// Leaves the error key of a refusal for memory or the decoding budget; a
// damaged file that gives no animation leaves none, as before.
void ReportRefusal(HRESULT result)
{
    if (ZYNRefusesAnimation(result)) ZYNStatCleaner::ReportResult(result);
}

// What the GIF interpreter reads at once: every frame that reads.
ZYNVizPixelImageAnimation *ReadWholeGIF(ZYNVizGIFInterpreter &interpreter)
{
    ZYNVizPixelImageAnimation *animation = interpreter.IsReady() ? interpreter.CreateAnimation() : nullptr;
    if (!animation) ReportRefusal(interpreter.LastResult());
    return animation;
}

// What the MNG interpreter reads at once.  A damaged tail still leaves the
// frames before it; a stream that fails before its first frame is no
// animation, on demand or not.
ZYNVizPixelImageAnimation *ReadWholeMNG(ZYNVizMNGInterpreter &interpreter)
{
    ZYNVizPixelImageAnimation *animation = interpreter.IsReady() ? interpreter.CreateAnimation() : nullptr;
    const HRESULT hr = interpreter.LastResult();
    if (animation && FAILED(hr) && animation->GetFramesCount() == 0) {
        animation->Release();
        animation = nullptr;
    }
    if (!animation) ReportRefusal(hr);
    return animation;
}
} // namespace

// On demand, the interpreter reads every frame once without keeping any,
// so that the animation counts exactly the frames one read whole holds and
// refuses what that refuses for damage.  It holds no frames, so the
// animation budget does not limit it.
ZYNVizPixelImageAnimation *ZYNVizPixelImageAnimation::FromGIFInterpreter(ZYNVizGIFInterpreter *interpreter,
                                                                         unsigned char onDemand)
{
    if (!interpreter) return nullptr;
    if (!interpreter->IsReady()) {
        interpreter->Release();
        return nullptr;
    }
    if (!onDemand) {
        ZYNVizPixelImageAnimation *animation = ReadWholeGIF(*interpreter);
        interpreter->Release();
        return animation;
    }
    unsigned int count = 0;
    int width = 0, height = 0;
    float delay = 0.0f;
    // A file that cannot even be described is not worth an animation.
    HRESULT hr = interpreter->GetInfo(count, width, height, delay);
    if (SUCCEEDED(hr)) hr = interpreter->CountFrames(count);
    ZYNVizPixelImageAnimation *animation = FAILED(hr) || count == 0
                                               ? nullptr
                                               : new (std::nothrow) ZYNVizPixelImageAnimation(width, height);
    if (!animation) {
        ReportRefusal(hr);
        interpreter->Release();
        return nullptr;
    }
    animation->_onDemand = 1;
    animation->_gifInterpreter = interpreter;
    animation->_frameCount = count;
    animation->_frameDelay = delay;
    animation->_termDelay = 0.0f;
    animation->_iterationMax = 0;
    return animation;
}

ZYNVizPixelImageAnimation *ZYNVizPixelImageAnimation::FromMNGInterpreter(ZYNVizMNGInterpreter *interpreter,
                                                                         unsigned char onDemand)
{
    if (!interpreter) return nullptr;
    if (!interpreter->IsReady()) {
        interpreter->Release();
        return nullptr;
    }
    if (!onDemand) {
        ZYNVizPixelImageAnimation *animation = ReadWholeMNG(*interpreter);
        interpreter->Release();
        return animation;
    }
    unsigned int count = 0, iterations = 0;
    int width = 0, height = 0;
    float delay = 0.0f, termDelay = 0.0f;
    const HRESULT hr = interpreter->GetInfo(count, width, height, delay, termDelay, iterations);
    const bool refused = ZYNRefusesAnimation(hr) || (FAILED(hr) && count == 0);
    ZYNVizPixelImageAnimation *animation =
        refused ? nullptr : new (std::nothrow) ZYNVizPixelImageAnimation(width, height);
    if (!animation) {
        ReportRefusal(refused ? hr : E_OUTOFMEMORY);
        interpreter->Release();
        return nullptr;
    }
    animation->_onDemand = 1;
    animation->_mngInterpreter = interpreter;
    animation->_frameCount = count;
    animation->_frameDelay = delay;
    animation->_termDelay = termDelay;
    animation->_iterationMax = iterations;
    return animation;
}

ZYNVizPixelImageAnimation *ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(ZYNUnicodeString &name,
                                                                                            unsigned char onDemand)
{
    if (!EndsWith(name, ".gif", ".GIF")) return nullptr;
    return FromGIFInterpreter(new (std::nothrow) ZYNVizGIFInterpreter(name), onDemand);
}

ZYNVizPixelImageAnimation *ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromGIF(
    const unsigned char *data, int size, unsigned char onDemand)
{
    return FromGIFInterpreter(new (std::nothrow) ZYNVizGIFInterpreter(data, size), onDemand);
}

ZYNVizPixelImageAnimation *ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromMNG(ZYNUnicodeString &name,
                                                                                            unsigned char onDemand)
{
    if (!EndsWith(name, ".mng", ".MNG")) return nullptr;
    return FromMNGInterpreter(new (std::nothrow) ZYNVizMNGInterpreter(name), onDemand);
}

ZYNVizPixelImageAnimation *ZYNVizPixelImageAnimation::CreateZYNVizPixelImageAnimationFromMNG(
    const unsigned char *data, int size, unsigned char onDemand)
{
    return FromMNGInterpreter(new (std::nothrow) ZYNVizMNGInterpreter(data, size), onDemand);
}

ZYNVizPixelImageAnimation *CreateAnimationFromFile(const ZYNUnicodeString &name)
{
    ZYNVizGIFInterpreter *interpreter = new (std::nothrow) ZYNVizGIFInterpreter(name);
    if (!interpreter) return nullptr;
    ZYNVizPixelImageAnimation *animation = ReadWholeGIF(*interpreter);
    interpreter->Release();
    return animation;
}

ZYNVizPixelImageAnimation *CreateAnimationFromMNGFile(const ZYNUnicodeString &name)
{
    ZYNVizMNGInterpreter *interpreter = new (std::nothrow) ZYNVizMNGInterpreter(name);
    if (!interpreter) return nullptr;
    ZYNVizPixelImageAnimation *animation = ReadWholeMNG(*interpreter);
    interpreter->Release();
    return animation;
}
