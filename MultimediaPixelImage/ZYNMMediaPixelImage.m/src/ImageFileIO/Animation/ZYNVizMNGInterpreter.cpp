// ZYNVizMNGInterpreter: walks an MNG chunk stream, cuts out each embedded
// PNG image (IHDR through IEND) and has it decoded, and composes the frames
// by the framing mode, the background and the images' transparency.
//
// The chunk layout is indexed once per interpreter; a parse then walks the
// index, and an embedded image is copied out of the chunks it spans as the
// walk reaches it.  A chunk's length is checked against the data when it is
// indexed, so nothing past the end of the data is ever read.
#include "ImageFileIO/Codecs/ZYNInterpreterFiles.h"
#include "ImageFileIO/Animation/ZYNVizMNGInterpreter.h"

#include "ImageFileIO/Animation/ZYNAnimationFrames.h"
#include "ImageFileIO/Animation/ZYNMNGEmbeddedPNG.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNDecodeBudget.h"
#include "ZYNFile.h"
#include "ZYNPixelImage.h"
#include "ZYNVizPixelImageAnimation.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

ZYN_IMPLEMENT_CLASS(ZYNVizMNGInterpreter, ZYNBaseUnknown, "MultimediaPixelImage")

namespace
{
const unsigned char kMNGSignature[8] = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const unsigned char kPNGSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

constexpr uint32_t ChunkType(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}
constexpr uint32_t kMHDR = ChunkType('M', 'H', 'D', 'R');
constexpr uint32_t kMEND = ChunkType('M', 'E', 'N', 'D');
constexpr uint32_t kBACK = ChunkType('B', 'A', 'C', 'K');
constexpr uint32_t kFRAM = ChunkType('F', 'R', 'A', 'M');
constexpr uint32_t kTERM = ChunkType('T', 'E', 'R', 'M');
constexpr uint32_t kIHDR = ChunkType('I', 'H', 'D', 'R');
constexpr uint32_t kIEND = ChunkType('I', 'E', 'N', 'D');

constexpr uint32_t kMHDRLength = 28;
constexpr uint32_t kChunkOverhead = 12; // length, type, CRC
// An iteration maximum of 2^31 - 1 stands for "without end".
constexpr uint32_t kInfiniteIterations = 0x7FFFFFFF;

uint32_t ReadU32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool HasAlphaLayout(ZYNPixelImageFormat f) { return f == LA || f == RGBA; }
bool IsGreyLayout(ZYNPixelImageFormat f) { return f == L || f == LA || f == BILEVEL || f == L_f; }

struct ImageHold
{
    explicit ImageHold(ZYNPixelImage *i) : image(i) {}
    ~ImageHold()
    {
        if (image) image->Release();
    }
    ImageHold(const ImageHold &) = delete;
    ImageHold &operator=(const ImageHold &) = delete;
    ZYNPixelImage *image;
};

// P over F with P's alpha, in integer arithmetic (quotients truncated), over
// the area both cover.  Both images end up in one alpha layout: grey-alpha
// when both are grey, else RGBA, so that a grey image with alpha laid over a
// colour frame does not turn the frame grey.  False when the frame cannot
// be changed.
bool Blend(ZYNPixelImage &frame, const ZYNPixelImage *image)
{
    if (!image) return true;
    const ZYNPixelImageFormat f = frame.GetFormat();
    const ZYNPixelImageFormat p = const_cast<ZYNPixelImage *>(image)->GetFormat();
    if (!HasAlphaLayout(f) && !HasAlphaLayout(p)) return frame.InsertPixelImage(0, 0, image, 0) == 0;

    ImageHold copy(image->Duplicate());
    if (!copy.image) return false;
    const ZYNPixelImageFormat target = IsGreyLayout(f) && IsGreyLayout(p) ? LA : RGBA;
    if (frame.ChangeFormat(target) != 0 || frame.GetFormat() != target) return false;
    if (copy.image->ChangeFormat(target) != 0 || copy.image->GetFormat() != target) return false;

    int fw = 0, fh = 0, pw = 0, ph = 0;
    frame.GetSize(fw, fh);
    copy.image->GetSize(pw, ph);
    unsigned char *dst = frame.GetPixelsToModify();
    const unsigned char *src = copy.image->GetPixelsToRead();
    if (!dst || !src) return false;
    const size_t channels = target == LA ? 2 : 4;
    const size_t colours = channels - 1;
    const int width = std::min(fw, pw), height = std::min(fh, ph);
    for (int y = 0; y < height; ++y) {
        unsigned char *d = dst + static_cast<size_t>(y) * static_cast<size_t>(fw) * channels;
        const unsigned char *s = src + static_cast<size_t>(y) * static_cast<size_t>(pw) * channels;
        for (int x = 0; x < width; ++x, d += channels, s += channels) {
            const unsigned int a = s[colours];
            for (size_t c = 0; c < colours; ++c) d[c] = static_cast<unsigned char>((s[c] * a + d[c] * (255u - a)) / 255u);
            d[colours] = static_cast<unsigned char>(255u - ((255u - d[colours]) * (255u - a)) / 255u);
        }
    }
    return true;
}
} // namespace

// ---------------------------------------------------------------------------
// Construction.

static void BuildCRCTable(uint32_t *table)
{
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
}

#define ZYN_MNG_INITIAL_FIELDS                                                                                  \
    _path(nullptr), _file(-1), _data(nullptr), _readPosition(0), _dataSize(0), _frameWidth(0), _frameHeight(0), \
        _ticksPerSecond(0), _nominalLayerCount(0), _nominalFrameCount(0), _nominalPlayTime(0),                 \
        _simplicityProfile(0), _framingMode(1), _interframeDelay(1), _backgroundRed(0), _backgroundGreen(0),   \
        _backgroundBlue(0), _backgroundMandatory(false), _transparency(true), _animation(nullptr), _crc(0),    \
        _crcActive(false), _ready(false), _requestedFrame(-1), _frameDelay(0.0f), _frameCounter(0),            \
        _iterationMax(0), _termDelay(0.0f), _currentFrame(nullptr), _pending{false, 0, false, 0, 0, 0},       \
        _frameStarted(false), _imageCount(0), _indexed(false), _truncatedHeader(false), _resumable(false),     \
        _nextChunk(0), _heldBytes(0), _lastResult(S_OK)

ZYNVizMNGInterpreter::ZYNVizMNGInterpreter(const ZYNUnicodeString &fileName) : ZYN_MNG_INITIAL_FIELDS
{
    BuildCRCTable(_crcTable);
    _ready = PreparePath(fileName) && ReadWholeFile();
}

ZYNVizMNGInterpreter::ZYNVizMNGInterpreter(const unsigned char *data, int size) : ZYN_MNG_INITIAL_FIELDS
{
    BuildCRCTable(_crcTable);
    if (!data || size <= 0) return;
    _data = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
    if (!_data) return;
    std::memcpy(_data, data, static_cast<size_t>(size));
    _dataSize = static_cast<uint32_t>(size);
    _ready = true;
}

ZYNVizMNGInterpreter::ZYNVizMNGInterpreter(const ZYNVizMNGInterpreter *other) : ZYN_MNG_INITIAL_FIELDS
{
    BuildCRCTable(_crcTable);
    if (!other) return;
    if (other->_path) {
        _ready = PreparePath(*other->_path) && ReadWholeFile();
    } else if (other->_data && other->_dataSize > 0) {
        _data = new (std::nothrow) unsigned char[other->_dataSize];
        if (!_data) return;
        std::memcpy(_data, other->_data, other->_dataSize);
        _dataSize = other->_dataSize;
        _ready = true;
    }
}

#undef ZYN_MNG_INITIAL_FIELDS

ZYNVizMNGInterpreter::~ZYNVizMNGInterpreter()
{
    if (_animation) _animation->Release();
    ReleaseCurrentFrame();
    delete[] _data;
    if (_file >= 0) ZYNFClose(_file);
    delete _path;
}

bool ZYNVizMNGInterpreter::PreparePath(const ZYNUnicodeString &fileName)
{
    delete _path;
    _path = ZYNResolveInterpreterPath(fileName);
    return _path != nullptr;
}

bool ZYNVizMNGInterpreter::ReadWholeFile()
{
    _readPosition = 0;
    _indexed = false;
    _dataSize = 0;
    size_t size = 0;
    // Offsets into the data are 32-bit: a larger file is not read.
    if (!_path || !ZYNReadInterpreterFile(*_path, _file, _data, size, UINT32_MAX)) return false;
    _dataSize = static_cast<uint32_t>(size);
    return true;
}

// ---------------------------------------------------------------------------
// Operations.

ZYNVizPixelImageAnimation *ZYNVizMNGInterpreter::CreateAnimation()
{
    _lastResult = Parse(-1);
    ZYNVizPixelImageAnimation *animation = _animation;
    _animation = nullptr;
    // Frames refused for memory or the budget are not an animation cut
    // short; damaged data keeps the frames before the damage.
    if (animation && ZYNRefusesAnimation(_lastResult)) {
        animation->Release();
        animation = nullptr;
    }
    return animation;
}

HRESULT ZYNVizMNGInterpreter::GetInfo(unsigned int &count, int &width, int &height, float &delay, float &termDelay,
                                      unsigned int &iterations)
{
    const HRESULT hr = Parse(0);
    count = _frameCounter;
    width = static_cast<int>(_frameWidth);
    height = static_cast<int>(_frameHeight);
    delay = _frameDelay;
    termDelay = _termDelay;
    iterations = _iterationMax;
    return hr;
}

ZYNPixelImage *ZYNVizMNGInterpreter::GetFrame(unsigned int n)
{
    if (n == 0 || n > static_cast<unsigned int>(INT_MAX)) return nullptr;
    // Frames asked for in order go on from the last one; any other starts
    // again from the top of the stream.
    if (_resumable && _frameCounter < n)
        Resume(static_cast<int>(n));
    else
        Parse(static_cast<int>(n));
    ZYNPixelImage *frame = _animation ? _animation->GetFrame(1) : nullptr;
    if (_animation) _animation->Release();
    _animation = nullptr;
    return frame;
}

// ---------------------------------------------------------------------------
// Parsing.

void ZYNVizMNGInterpreter::Reset()
{
    if (_animation) _animation->Release();
    _animation = nullptr;
    ReleaseCurrentFrame();
    _frameStarted = false;
    _imageCount = 0;
    _frameWidth = _frameHeight = _ticksPerSecond = 0;
    _nominalLayerCount = _nominalFrameCount = _nominalPlayTime = _simplicityProfile = 0;
    _framingMode = 1;
    _interframeDelay = 1;
    _backgroundRed = _backgroundGreen = _backgroundBlue = 0;
    _backgroundMandatory = false;
    _transparency = true;
    _frameDelay = 0.0f;
    _frameCounter = 0;
    _iterationMax = 0;
    _termDelay = 0.0f;
    _readPosition = 0;
    _resumable = false;
    _nextChunk = 0;
    _heldBytes = 0;
}

void ZYNVizMNGInterpreter::ReleaseCurrentFrame()
{
    if (_currentFrame) _currentFrame->Release();
    _currentFrame = nullptr;
    _pending.set = false;
}

// Runs one step of a parse so that no exception leaves it, and keeps the
// frame being composed only where the next frame can go on from it.
template <class Step>
HRESULT ZYNVizMNGInterpreter::Guarded(const Step &step)
{
    HRESULT hr;
    try {
        hr = step();
    } catch (const std::bad_alloc &) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        // A decoder's failure stays a failed parse.
        hr = E_FAIL;
    }
    if (FAILED(hr)) _resumable = false;
    if (!_resumable) ReleaseCurrentFrame();
    return hr;
}

HRESULT ZYNVizMNGInterpreter::Parse(int requested)
{
    Reset();
    _requestedFrame = requested;
    if (!_ready || !_data) return E_FAIL;
    _crcActive = true;
    return Guarded([this] {
        if (_dataSize >= 8 && std::memcmp(_data, kMNGSignature, 8) == 0) return ParseStream();
        if (_dataSize >= 8 && std::memcmp(_data, kPNGSignature, 8) == 0) return ParseSingleImage();
        return E_FAIL;
    });
}

// Frame `requested` of a stream whose parse stopped, still whole, after an
// earlier frame: the walk goes on from the next chunk with the state it had.
HRESULT ZYNVizMNGInterpreter::Resume(int requested)
{
    if (_animation) _animation->Release();
    _animation = nullptr;
    _requestedFrame = requested;
    _resumable = false;
    return Guarded([this] {
        _animation = new (std::nothrow)
            ZYNVizPixelImageAnimation(static_cast<int>(_frameWidth), static_cast<int>(_frameHeight));
        return _animation ? Walk(_nextChunk) : S_OK;
    });
}

// A PNG stream instead of an MNG one is an animation of that one image.
HRESULT ZYNVizMNGInterpreter::ParseSingleImage()
{
    ZYNPixelImage *image;
    if (_path)
        image = ZYNPixelImage::CreateFromFile(ZYNString("PNG"), _path->ConvertToUTF8(), READ_WRITE, 0);
    else
        image = ZYNGetEmbeddedPNGDecoder()(_data, static_cast<int>(_dataSize));
    ImageHold hold(image);
    if (!image || image->GetFormat() == BADFORMAT) return E_FAIL;
    int width = 0, height = 0;
    image->GetSize(width, height);
    _frameWidth = static_cast<uint32_t>(std::max(width, 0));
    _frameHeight = static_cast<uint32_t>(std::max(height, 0));
    if (_requestedFrame == 1 || _requestedFrame == -1) {
        _animation = new (std::nothrow) ZYNVizPixelImageAnimation(width, height);
        if (!_animation) return S_OK;
        const HRESULT added = ZYNAddFrame(*_animation, image);
        if (FAILED(added)) return added;
    }
    _frameCounter = 1;
    _readPosition = _dataSize;
    return S_OK;
}

bool ZYNVizMNGInterpreter::IndexChunks()
{
    _chunks.clear();
    _truncatedHeader = false;
    try {
        uint64_t pos = 8;
        while (pos < _dataSize) {
            if (_dataSize - pos < 8) {
                _truncatedHeader = true;
                break;
            }
            Chunk c;
            c.offset = static_cast<uint32_t>(pos);
            c.length = ReadU32(_data + pos);
            c.type = ReadU32(_data + pos + 4);
            const uint64_t end = pos + kChunkOverhead + c.length;
            c.complete = end <= _dataSize;
            _chunks.push_back(c);
            if (!c.complete) break;
            pos = end;
        }
    } catch (const std::bad_alloc &) {
        _chunks.clear();
        _chunks.shrink_to_fit();
        return false;
    }
    _indexed = true;
    return true;
}

// The running CRC covers the type and the data; a complete chunk only.
bool ZYNVizMNGInterpreter::ChunkCRCMatches(const Chunk &chunk)
{
    if (!chunk.complete) return false;
    const unsigned char *p = _data + chunk.offset + 4;
    const unsigned char *end = p + 4 + chunk.length;
    _crc = 0xFFFFFFFFu;
    for (; p < end; ++p) _crc = _crcTable[(_crc ^ *p) & 0xFF] ^ (_crc >> 8);
    return (_crc ^ 0xFFFFFFFFu) == ReadU32(end);
}

float ZYNVizMNGInterpreter::TicksToMilliseconds(uint32_t ticks) const
{
    // Single precision throughout, each count converted on its own: a rate
    // of 0 gives an infinite delay (not a number for 0 ticks).
    const float tick = 1.0f / static_cast<float>(_ticksPerSecond);
    const float seconds = tick * static_cast<float>(ticks);
    return seconds * 1000.0f;
}

HRESULT ZYNVizMNGInterpreter::ParseStream()
{
    if (!_indexed && !IndexChunks()) return E_OUTOFMEMORY;
    if (_chunks.empty()) return E_FAIL;
    const Chunk &header = _chunks[0];
    if (!header.complete || header.type != kMHDR || header.length != kMHDRLength || !ChunkCRCMatches(header))
        return E_FAIL;
    const unsigned char *m = _data + header.offset + 8;
    _frameWidth = ReadU32(m);
    _frameHeight = ReadU32(m + 4);
    _ticksPerSecond = ReadU32(m + 8);
    _nominalLayerCount = ReadU32(m + 12);
    _nominalFrameCount = ReadU32(m + 16);
    _nominalPlayTime = ReadU32(m + 20);
    _simplicityProfile = ReadU32(m + 24);
    _readPosition = header.offset + kChunkOverhead + kMHDRLength;
    // Frames are signed 32-bit sizes, and a frame's pixels are allocated for
    // backgrounds and normalised frames, up to four bytes a pixel: a header
    // claiming more than that or than the decoding budget allows is refused
    // before anything is made of that size.
    if (_frameWidth > uint32_t(INT_MAX) || _frameHeight > uint32_t(INT_MAX)) {
        _frameWidth = _frameHeight = 0;
        return E_FAIL;
    }
    if (const ZYNBudgetLimit limit = ZYNCheckImageBudget(_frameWidth, _frameHeight, 4);
        limit != ZYNBudgetLimit::None) {
        _frameWidth = _frameHeight = 0;
        return ZYNBudgetResult(limit);
    }
    _transparency = (_simplicityProfile & 0x8u) != 0;

    if (_requestedFrame != 0) {
        _animation = new (std::nothrow)
            ZYNVizPixelImageAnimation(static_cast<int>(_frameWidth), static_cast<int>(_frameHeight));
        if (!_animation) return S_OK;
    }
    return Walk(1);
}

// The chunks from `first` on, until MEND, the end of the data, or the
// requested frame.
HRESULT ZYNVizMNGInterpreter::Walk(size_t first)
{
    for (size_t i = first; i < _chunks.size(); ++i) {
        const Chunk chunk = _chunks[i];
        HRESULT hr = S_OK;
        switch (chunk.type) {
        case kIHDR:
            hr = HandleImage(i);
            break;
        case kBACK:
            if (!ChunkCRCMatches(chunk)) return E_FAIL;
            ReadBACK(_data + chunk.offset + 8, chunk.length);
            break;
        case kFRAM:
            if (_framingMode == 2 || _framingMode == 4) hr = EmitFrame();
            if (hr < 0) return hr;
            if (!ChunkCRCMatches(chunk)) return E_FAIL;
            ReadFRAM(_data + chunk.offset + 8, chunk.length);
            break;
        case kTERM:
            if (!ChunkCRCMatches(chunk)) return E_FAIL;
            ReadTERM(_data + chunk.offset + 8, chunk.length);
            break;
        case kMEND:
            if (_framingMode == 2 || _framingMode == 4) hr = EmitFrame();
            if (hr < 0) return hr;
            if (!ChunkCRCMatches(chunk)) return E_FAIL;
            break;
        default:
            // Skipped unread; its CRC is not tested.
            if (!chunk.complete) return E_FAIL;
            break;
        }
        if (hr < 0) return hr;
        _readPosition = _chunks[i].offset + kChunkOverhead + _chunks[i].length;
        if (chunk.type == kMEND) return S_OK;
        if (_requestedFrame > 0 && _frameCounter >= static_cast<uint32_t>(_requestedFrame)) {
            _nextChunk = i + 1;
            _resumable = true;
            return S_OK;
        }
    }
    // The data ran out: cleanly after a chunk, or inside a chunk's length
    // or type.
    return _truncatedHeader ? E_FAIL : S_OK;
}

// An IHDR: image k, through its IEND, is composed into the current frame.
// Reading every frame or the description decodes it now, as the frames read
// whole need it; a single frame leaves it to be decoded when the frame shows
// it.  `index` moves to the image's last chunk.
HRESULT ZYNVizMNGInterpreter::HandleImage(size_t &index)
{
    ++_imageCount;
    const size_t first = index;
    HRESULT hr = FindImageEnd(first, index);
    if (hr < 0) return hr;
    ImageHold image(nullptr);
    if (_requestedFrame <= 0) {
        hr = DecodeImage(first, image.image);
        if (hr < 0) return hr;
    }
    return ComposeImage(first, image.image);
}

// The image's IEND, or without one the last chunk of the data, which must
// then end after a whole chunk; every chunk on the way must be whole.
HRESULT ZYNVizMNGInterpreter::FindImageEnd(size_t first, size_t &last) const
{
    size_t j = first;
    for (; j < _chunks.size(); ++j) {
        if (!_chunks[j].complete) return E_FAIL;
        if (_chunks[j].type == kIEND) break;
    }
    if (j == _chunks.size()) {
        if (_truncatedHeader) return E_FAIL;
        j = _chunks.size() - 1;
    }
    last = j;
    return S_OK;
}

// The chunks from the image's IHDR through its IEND after the stream's own
// signature made into the PNG one, decoded.
HRESULT ZYNVizMNGInterpreter::DecodeImage(size_t first, ZYNPixelImage *&image)
{
    image = nullptr;
    size_t last = first;
    const HRESULT found = FindImageEnd(first, last);
    if (found < 0) return found;
    const uint64_t begin = _chunks[first].offset;
    const uint64_t end = uint64_t(_chunks[last].offset) + kChunkOverhead + _chunks[last].length;
    const uint64_t bytes = 8 + (end - begin);
    if (bytes > uint64_t(INT_MAX)) return E_FAIL;
    std::vector<unsigned char> block(static_cast<size_t>(bytes));
    std::memcpy(block.data(), _data, 8);
    block[0] = 0x89;
    block[1] = 'P';
    std::memcpy(block.data() + 8, _data + begin, static_cast<size_t>(end - begin));
    image = ZYNGetEmbeddedPNGDecoder()(block.data(), static_cast<int>(bytes));
    if (!image) return E_FAIL;
    if (image->GetFormat() == BADFORMAT) {
        image->Release();
        image = nullptr;
        return E_FAIL;
    }
    return S_OK;
}

// A frame begun by `image` (framing modes 3 and 4): itself, or laid over the
// background colour when the background is mandatory.
HRESULT ZYNVizMNGInterpreter::StartFrame(ZYNPixelImage *image, bool onBackground, uint8_t red, uint8_t green,
                                         uint8_t blue)
{
    ReleaseCurrentFrame();
    if (onBackground) {
        ZYNPixelImage *background =
            new (std::nothrow) ZYNPixelImage(static_cast<int>(_frameWidth), static_cast<int>(_frameHeight), RGB);
        if (background && !ZYNPixelImageAccess::IsValid(*background)) {
            background->Release();
            background = nullptr;
        }
        if (background) {
            background->ModifyColor(0, 0, 0, red, green, blue);
            if (!Blend(*background, image)) {
                background->Release();
                return E_FAIL;
            }
            _currentFrame = background;
            return S_OK;
        }
    }
    if (image) {
        image->AddRef();
        _currentFrame = image;
    }
    return S_OK;
}

// The current frame decoded from the image it is still to be made of.
HRESULT ZYNVizMNGInterpreter::DecodeCurrentFrame()
{
    if (!_pending.set) return S_OK;
    const PendingImage pending = _pending;
    _pending.set = false;
    ZYNPixelImage *image = nullptr;
    const HRESULT hr = DecodeImage(pending.firstChunk, image);
    if (hr < 0) return hr;
    ImageHold hold(image);
    return StartFrame(image, pending.onBackground, pending.red, pending.green, pending.blue);
}

// Image k into the current frame: `image` when it is decoded, else only the
// place of its IHDR, to be decoded when a frame needs it.
HRESULT ZYNVizMNGInterpreter::ComposeImage(size_t first, ZYNPixelImage *image)
{
    _frameStarted = true;
    HRESULT hr = S_OK;
    if (_framingMode == 3 || _framingMode == 4) {
        // The image replaces the frame, over the background when that is
        // mandatory: nothing before it shows.
        const bool onBackground = _backgroundMandatory;
        if (image) {
            hr = StartFrame(image, onBackground, _backgroundRed, _backgroundGreen, _backgroundBlue);
        } else {
            ReleaseCurrentFrame();
            _pending = {true, first, onBackground, _backgroundRed, _backgroundGreen, _backgroundBlue};
        }
    } else if (HasCurrentFrame()) {
        // Laid over the frames before it: those are needed now.
        hr = DecodeCurrentFrame();
        ImageHold decoded(nullptr);
        if (hr >= 0 && !image) {
            hr = DecodeImage(first, decoded.image);
            image = decoded.image;
        }
        if (hr >= 0 && _currentFrame && !Blend(*_currentFrame, image)) hr = E_FAIL;
        if (hr >= 0 && !_currentFrame && image) {
            image->AddRef();
            _currentFrame = image;
        }
    } else if (image) {
        image->AddRef();
        _currentFrame = image;
    } else {
        _pending = {true, first, false, 0, 0, 0};
    }
    if (hr < 0) return hr;
    if (_framingMode == 1 || _framingMode == 3) return EmitFrame();
    return S_OK;
}

HRESULT ZYNVizMNGInterpreter::EmitFrame()
{
    // Before the first embedded image there is no frame to show.
    if (!_frameStarted) return S_OK;
    _frameDelay = TicksToMilliseconds(_interframeDelay);
    if (_animation) _animation->SetFrameDelay(_frameDelay);
    const int r = _requestedFrame;
    const bool add = _animation && HasCurrentFrame() && (r == -1 || static_cast<int64_t>(r) == int64_t(_frameCounter) + 1);
    if (add) {
        HRESULT hr = DecodeCurrentFrame();
        if (hr < 0) return hr;
        // Frames read whole are held within the animation budget; a single
        // frame is the caller's to hold.
        hr = r == -1 ? ZYNAddFrameWithinBudget(*_animation, _currentFrame, _heldBytes)
                     : ZYNAddFrame(*_animation, _currentFrame);
        if (hr < 0) return hr;
    }
    ++_frameCounter;
    if (add && _currentFrame) {
        // The emitted frame may be the very image the animation now holds:
        // later images are composed into a copy.
        ZYNPixelImage *copy = _currentFrame->Duplicate();
        ReleaseCurrentFrame();
        if (!copy) return E_OUTOFMEMORY;
        _currentFrame = copy;
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Chunk fields: each is read only when the chunk's length covers it.

void ZYNVizMNGInterpreter::ReadBACK(const unsigned char *d, uint32_t length)
{
    // Sixteen-bit colours: the high byte is kept.
    if (length >= 2) _backgroundRed = d[0];
    if (length >= 4) _backgroundGreen = d[2];
    if (length >= 6) _backgroundBlue = d[4];
    if (length > 6 && (d[6] == 1 || d[6] == 3)) _backgroundMandatory = true;
    // The background image id and the tiling are not used.
}

void ZYNVizMNGInterpreter::ReadFRAM(const unsigned char *d, uint32_t length)
{
    if (length < 1) return;
    if (d[0] >= 1 && d[0] <= 4) _framingMode = d[0];
    // The subframe name runs to a zero separator.
    uint32_t p = 1;
    while (p < length && d[p] != 0) ++p;
    if (p >= length) return;
    ++p;
    unsigned char changes[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 && p < length; ++k, ++p) changes[k] = d[p];
    if (changes[0] && length - p >= 4) _interframeDelay = ReadU32(d + p);
    // The timeout, the clipping boundaries and the sync ids after it are not
    // used.
}

void ZYNVizMNGInterpreter::ReadTERM(const unsigned char *d, uint32_t length)
{
    if (length < 2 || d[0] != 3) return;
    // d[1], the action after the iterations, is not used.
    if (length >= 6) _termDelay = TicksToMilliseconds(ReadU32(d + 2));
    if (length >= 10) {
        const uint32_t iterations = ReadU32(d + 6);
        _iterationMax = iterations == kInfiniteIterations ? 0 : iterations;
    }
    if (_animation) {
        _animation->SetTermDelay(_termDelay);
        _animation->SetIterationMax(_iterationMax);
    }
}
