// The core of ZYNPixelImage: construction, copies, validity, ownership of the
// pixel buffers, the read-only lock, Modify and Duplicate(), the accessors,
// the buffer management used by every other concern file, the image spec, profile
// and metadata accessors, the meta class and the last error.
#include "ZYNPixelImage.h"

#include "CCITT.h"
#include "PixelImageModel/ZYNErrorKeys.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNErrors.h"
#include "ZYNMMPIPixelColorSpec.h"
#include "ZYNMMPISpec.h"
#include "ZYNPixelBufferAllocation.h"
#include "ZYNPixelBufferTrace.h"
#include "ZYNStatCleaner.h"
#include "bilevel/ZYNBiLevelRowWork.h"

#include <cstdlib>
#include <cstring>
#include <new>

ZYN_IMPLEMENT_CLASS(ZYNPixelImage, ZYNBaseUnknown, "MultimediaPixelImage")

ZYNStatCleaner &ZYNPixelImage::StatClean = ZYNStatCleanerInstance;

namespace
{
// Pixel size of a new image, in millimetres (about 91 dots per inch).
constexpr float kNewPixelSize = 0.278f;
constexpr const char *kNewPixelImage = "##PixelBuffer:   New PixelImage ";

// Encodes one flat row with the CCITT coder and stores it as an array-new
// string, the form every row of the run table has.  False when the row could
// not be coded or stored.
bool EncodeRow(const unsigned char *row, int width, bool grey, unsigned char *&string, int &length)
{
    unsigned char *coded = nullptr;
    const unsigned int n = grey ? CCITT::encode_from_grey(coded, row, static_cast<unsigned int>(width))
                                : CCITT::encode(coded, row, static_cast<unsigned int>(width));
    string = ZYNPixelImageAccess::AdoptCodedRow(coded, n);
    length = string ? static_cast<int>(n) : 0;
    return string != nullptr;
}
} // namespace

// ---------------------------------------------------------------------------
// The private door.

void ZYNPixelImageAccess::SetError(const char *key) { ZYNStatCleaner::SetError(key); }

ZYNMMPISpec *ZYNPixelImageAccess::NewSpec(ZYNPixelImageFormat format)
{
    ZYNMMPIPixelColorSpec *colorSpec = ZYNMMPIPixelColorSpec::CreatePixelColorSpec(format, nullptr);
    ZYNMMPISpec *spec = new (std::nothrow) ZYNMMPISpec(colorSpec);
    if (!spec && colorSpec) colorSpec->Release();
    return spec;
}

void ZYNPixelImageAccess::RenewSpec(ZYNPixelImage &image)
{
    delete image._spec;
    image._spec = NewSpec(image._format);
}

void ZYNPixelImageAccess::GiveBack(unsigned char *buffer, ZYNDeallocatePixels mode, size_t bytes)
{
    if (!buffer) return;
    if (mode == DEALLOCATE_WITH_DELETE)
        ZYNGiveBackPixelBuffer(buffer, bytes);
    else if (mode == DEALLOCATE_WITH_FREE)
        std::free(buffer);
}

void ZYNPixelImageAccess::GiveBack(float *buffer, ZYNDeallocatePixels mode)
{
    if (!buffer) return;
    if (mode == DEALLOCATE_WITH_DELETE)
        delete[] buffer;
    else if (mode == DEALLOCATE_WITH_FREE)
        std::free(buffer);
}

size_t ZYNPixelImageAccess::RowBytes(int width, ZYNPixelImageFormat format)
{
    if (width < 1) return 0;
    if (ZYNIsS3TCFormat(format))
        return static_cast<size_t>(ZYNS3TCBlockCount(width)) * static_cast<size_t>(ZYNS3TCBlockBytes(format));
    if (!ZYNIsBaseFormat(format)) return 0;
    return static_cast<size_t>(width) * static_cast<size_t>(ZYNGetPixelFormatInfo(format)->bytesPerPixel);
}

unsigned char *ZYNPixelImageAccess::AdoptCodedRow(unsigned char *coded, unsigned int length)
{
    return BiLevelRowWork::AdoptCodedRow(coded, length);
}

ZYNPixelImage *ZYNPixelImageAccess::NewBiLevelFromGrey(int width, int height, const unsigned char *grey)
{
    return new (std::nothrow) ZYNPixelImage(BILEVEL, L, width, height, grey);
}

void ZYNPixelImageAccess::InitFields(ZYNPixelImage &i, int width, int height, ZYNPixelImageFormat format,
                                     ZYNDeallocatePixels mode, float pixelSize)
{
    i._width = width;
    i._height = height;
    i._format = format;
    i._pixels = nullptr;
    i._runsLength = nullptr;
    i._runs = nullptr;
    i._floatPixels = nullptr;
    i._writable = 1;
    i._deallocation = mode;
    i._xPixelSize = pixelSize;
    i._yPixelSize = pixelSize;
    i._secondary = nullptr;
    i._secondaryProgression = PROGRESSION_DIRECT;
    i._secondaryFormat = SECONDARY_RGB;
    i._dxtnDirect = 1;
    i._spec = nullptr;
}

// ---------------------------------------------------------------------------
// Construction and copies.

ZYNPixelImage::ZYNPixelImage()
{
    ZYNPixelImageAccess::InitFields(*this, 0, 0, BADFORMAT, DO_NOT_DEALLOCATE, 0.0f);
    ZYNStatCleaner::InitStatClean(nullptr);
    _spec = ZYNPixelImageAccess::NewSpec(BADFORMAT);
}

ZYNPixelImage::ZYNPixelImage(int width, int height, ZYNPixelImageFormat format)
{
    ZYNPixelImageAccess::InitFields(*this, width, height, format, DEALLOCATE_WITH_DELETE, kNewPixelSize);
    ZYNStatCleaner::InitStatClean(nullptr);
    _spec = ZYNPixelImageAccess::NewSpec(format);

    bool ok;
    if (format == BADFORMAT || !ZYNGetPixelFormatInfo(format)) {
        ok = false;
    } else if (format == BILEVEL) {
        ok = CreateBiLevelBuffers(height) && width >= 1;
    } else if (UsingFloatFormat()) {
        // The size test works on bytes, so that no float count whose byte
        // size overflows 32 bits is ever allocated.
        const unsigned int bytes = ZYNCheckBufferSize(width, height, GetBytesPerPixel());
        _floatPixels = ZYNNewFloatBuffer(bytes / sizeof(float), PIXELS_ZEROED);
        ok = _floatPixels != nullptr;
        if (!ok) ZYNPixelImageAccess::SetError(ZYNErrorKey::AllocationError);
    } else {
        ok = CreateBitmapBuffer(width, height);
    }
    if (!ok) InitAsInvalid();
}

ZYNPixelImage::ZYNPixelImage(int width, int height, ZYNPixelImageFormat format, unsigned char *pixels,
                             ZYNDeallocatePixels mode)
{
    ZYNPixelImageAccess::InitFields(*this, width, height, format, mode, kNewPixelSize);
    ZYNStatCleaner::InitStatClean(nullptr);
    _spec = ZYNPixelImageAccess::NewSpec(format);

    bool ok;
    if (format == BADFORMAT) {
        ok = false;
    } else if (format == BILEVEL) {
        ok = CreateBiLevelBuffers(width, height, pixels, 0);
        // The rows are coded: the packed rows are no longer needed.
        if (ok) ZYNPixelImageAccess::GiveBack(pixels, mode);
    } else {
        ok = AssignBitmapBuffer(width, height, pixels, mode);
    }
    if (!ok) InitAsInvalid();
}

ZYNPixelImage::ZYNPixelImage(int width, int height, ZYNPixelImageFormat format, float *pixels,
                             ZYNDeallocatePixels mode)
{
    ZYNPixelImageAccess::InitFields(*this, width, height, format, mode, kNewPixelSize);
    ZYNStatCleaner::InitStatClean(nullptr);
    _spec = ZYNPixelImageAccess::NewSpec(format);

    bool ok = false;
    if (format == BADFORMAT) {
        // invalid, nothing to report
    } else if (width < 1 || height < 1) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::SizeError);
    } else if (UsingFloatFormat() && pixels) {
        const unsigned int bytes = ZYNCheckBufferSize(width, height, GetBytesPerPixel());
        _floatPixels = ZYNNewFloatBuffer(bytes / sizeof(float), PIXELS_UNFILLED);
        if (_floatPixels) {
            // The image always owns its floats: copy, then the caller's
            // buffer goes back as the mode says.
            std::memcpy(_floatPixels, pixels, bytes);
            ZYNPixelImageAccess::GiveBack(pixels, mode);
            ok = true;
        } else {
            ZYNPixelImageAccess::SetError(ZYNErrorKey::AllocationError);
        }
    }
    if (!ok) InitAsInvalid();
}

ZYNPixelImage::ZYNPixelImage(ZYNPixelImageFormat format, ZYNPixelImageFormat sourceFormat, int width, int height,
                             const unsigned char *const data)
{
    ZYNPixelImageAccess::InitFields(*this, width, height, format, DEALLOCATE_WITH_DELETE, kNewPixelSize);
    _spec = ZYNPixelImageAccess::NewSpec(format);
    const bool ok = format == BILEVEL && sourceFormat == L && CreateBiLevelBuffers(width, height, data, 1);
    if (!ok) InitAsInvalid();
}

// Gives `target` the buffers of `source` by the copy rules: a read-only image
// over a caller's buffer is shared, bilevel rows are copied string by string,
// everything else is copied in one block.  Width, height and format are
// already those of the source.
static bool CopyBuffers(ZYNPixelImage &target, const ZYNPixelImage &source)
{
    int width, height;
    source.GetSize(width, height);
    unsigned char *pixels = const_cast<unsigned char *>(ZYNPixelImageAccess::Pixels(source));
    if (source.IsReadOnly() && ZYNPixelImageAccess::Deallocation(source) == DO_NOT_DEALLOCATE)
        return ZYNPixelImageAccess::AssignBitmapBuffer(target, width, height, pixels, DO_NOT_DEALLOCATE);
    if (ZYNPixelImageAccess::Format(target) == BILEVEL)
        return ZYNPixelImageAccess::CreateBiLevelBuffers(target, height, ZYNPixelImageAccess::RunsLength(source),
                                                         ZYNPixelImageAccess::Runs(source)) &&
               width >= 1;
    return ZYNPixelImageAccess::CreateBitmapBuffer(target, width, height, pixels);
}

ZYNPixelImage::ZYNPixelImage(const ZYNPixelImage &source) : ZYNBaseUnknown(source)
{
    ZYNPixelImageAccess::InitFields(*this, source._width, source._height, source._format, DEALLOCATE_WITH_DELETE,
                                    source._xPixelSize);
    ZYNStatCleaner::InitStatClean(nullptr);
    _yPixelSize = source._yPixelSize;
    _writable = source._writable;
    _dxtnDirect = source._dxtnDirect;
    _spec = source._spec ? new (std::nothrow) ZYNMMPISpec(*source._spec) : nullptr;
    if (!CopyBuffers(*this, source)) InitAsInvalid();
}

ZYNPixelImage &ZYNPixelImage::operator=(const ZYNPixelImage &source)
{
    if (this == &source) return *this;
    ZYNBaseUnknown::operator=(source);
    if (!source.IsValid() || source.UsingFloatFormat()) {
        InitAsInvalid();
        return *this;
    }
    SafeDone();
    // The target keeps its own DXTn line progression.
    const unsigned char dxtnDirect = _dxtnDirect;
    ZYNPixelImageAccess::InitFields(*this, source._width, source._height, source._format, DEALLOCATE_WITH_DELETE,
                                    source._xPixelSize);
    _yPixelSize = source._yPixelSize;
    _writable = source._writable;
    _dxtnDirect = dxtnDirect;
    if (!source._spec)
        Check_Pointer_Failed__("iPixelImage._spec", __FILE__, __LINE__, 0);
    else
        _spec = new (std::nothrow) ZYNMMPISpec(*source._spec);
    if (!CopyBuffers(*this, source)) InitAsInvalid();
    return *this;
}

ZYNPixelImage::~ZYNPixelImage() { InitAsInvalid(); }

// ---------------------------------------------------------------------------
// Validity.

unsigned char ZYNPixelImage::IsValid() const
{
    if (_format == BADFORMAT || !ZYNGetPixelFormatInfo(_format) || _width < 1 || _height < 1) return 0;
    if (_format == BILEVEL) return _runsLength && _runs;
    if (UsingFloatFormat()) return _floatPixels != nullptr;
    return _pixels != nullptr;
}

ZYNPixelImage *ZYNPixelImage::DiscardInvalid(ZYNPixelImage *&image) const
{
    if (!image || image->IsValid()) return image;
    image->Release();
    image = nullptr;
    return nullptr;
}

void ZYNPixelImage::InitAsInvalid()
{
    SafeDone();
    _format = BADFORMAT;
    _width = 0;
    _height = 0;
    _xPixelSize = 0.0f;
    _yPixelSize = 0.0f;
    _writable = 1;
    _deallocation = DO_NOT_DEALLOCATE;
}

// ---------------------------------------------------------------------------
// Buffer management.

// CreateBitmapBuffer without the zero fill, for callers that write every
// byte straight away: clearing 48 MB only to overwrite it costs as much as
// the copy itself.
unsigned char ZYNPixelImageAccess::CreateOverwrittenBitmapBuffer(ZYNPixelImage &i, int width, int height)
{
    if (i._format == BADFORMAT || i._format == BILEVEL || i.UsingFloatFormat()) return 0;
    const unsigned int size = ZYNPixelBufferSize(width, height, i._format);
    if (size == 0) return 0;
    i.SafeDoneBitmap();
    i._width = width;
    i._height = height;
    i._pixels = ZYNNewPixelBuffer(size, PIXELS_UNFILLED);
    if (!i._pixels) {
        SetError(ZYNErrorKey::MemoryAllocFail);
        i._width = 0;
        i._height = 0;
        return 0;
    }
    const int traceSize = static_cast<int>(size);
    ZYNTraceNewPixelBuffer(kNewPixelImage, &traceSize, &i._width, &i._height, &i._format);
    i._deallocation = DEALLOCATE_WITH_DELETE;
    return 1;
}

ZYNPixelImage *ZYNPixelImageAccess::NewOverwrittenImage(int width, int height, ZYNPixelImageFormat format)
{
    const ZYNPixelFormatInfo *info = ZYNGetPixelFormatInfo(format);
    if (format == BADFORMAT || format == BILEVEL || !info) return new (std::nothrow) ZYNPixelImage(width, height, format);
    ZYNPixelImage *image = new (std::nothrow) ZYNPixelImage();
    if (!image) return nullptr;
    // The empty image's spec describes BADFORMAT: it makes way for the format's.
    delete image->_spec;
    InitFields(*image, width, height, format, DEALLOCATE_WITH_DELETE, kNewPixelSize);
    image->_spec = NewSpec(format);
    bool ok;
    if (image->UsingFloatFormat()) {
        const unsigned int bytes = ZYNCheckBufferSize(width, height, info->bytesPerPixel);
        image->_floatPixels = ZYNNewFloatBuffer(bytes / sizeof(float), PIXELS_UNFILLED);
        ok = image->_floatPixels != nullptr;
        if (!ok) SetError(ZYNErrorKey::AllocationError);
    } else {
        ok = CreateOverwrittenBitmapBuffer(*image, width, height);
    }
    if (!ok) image->InitAsInvalid();
    return image;
}

unsigned char ZYNPixelImage::CreateBitmapBuffer(int width, int height)
{
    if (!ZYNPixelImageAccess::CreateOverwrittenBitmapBuffer(*this, width, height)) return 0;
    std::memset(_pixels, 0, ZYNPixelBufferSize(width, height, _format));
    return 1;
}

unsigned char ZYNPixelImage::CreateBitmapBuffer(int width, int height, const unsigned char *const source)
{
    if (!source || !ZYNPixelImageAccess::CreateOverwrittenBitmapBuffer(*this, width, height)) return 0;
    std::memcpy(_pixels, source, ZYNPixelBufferSize(width, height, _format));
    return 1;
}

unsigned char ZYNPixelImage::AssignBitmapBuffer(int width, int height, unsigned char *const buffer,
                                                ZYNDeallocatePixels mode)
{
    // A float image keeps floats, never bytes: adopting a byte buffer would
    // leave the image invalid and the buffer without anyone to give it back.
    if (_format == BADFORMAT || _format == BILEVEL || UsingFloatFormat() || !ZYNGetPixelFormatInfo(_format) ||
        !buffer)
        return 0;
    unsigned int size;
    if (UsingBaseFormat())
        size = ZYNCheckBufferSize(width, height, GetBytesPerPixel());
    else
        size = ZYNCheckBufferSize(ZYNS3TCBlockCount(width), ZYNS3TCBlockCount(height),
                                  (_format == RGB_S3TC_DXT1 || _format == RGBA_S3TC_DXT1) ? 8 : 16);
    if (size == 0) return 0;
    if (buffer != _pixels) SafeDoneBitmap();
    _pixels = buffer;
    _deallocation = mode;
    _width = width;
    _height = height;
    return 1;
}

unsigned char ZYNPixelImage::CreateBiLevelBuffers(int height)
{
    if (_format != BILEVEL || height < 1) return 0;
    SafeDoneBiLevel();
    _height = height;
    _deallocation = DEALLOCATE_WITH_DELETE;
    // The pointer table is the larger of the two; its byte size must pass
    // the size test like every other buffer.
    if (ZYNCheckBufferSize(height, 1, static_cast<int>(sizeof(unsigned char *))) != 0) {
        _runsLength = new (std::nothrow) int[height]();
        _runs = new (std::nothrow) unsigned char *[height]();
    }
    if (!_runsLength || !_runs) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::MemoryAllocFail);
        delete[] _runsLength;
        delete[] _runs;
        _runsLength = nullptr;
        _runs = nullptr;
        return 0;
    }
    const ZYNPixelImageFormat format = BILEVEL;
    ZYNTraceNewPixelBuffer(kNewPixelImage, &_height, nullptr, nullptr, &format);
    return 1;
}

unsigned char ZYNPixelImage::CreateBiLevelBuffers(int width, int height, const unsigned char *const data,
                                                  unsigned char grey)
{
    if (width < 1 || !data) return 0;
    _width = width;
    if (!CreateBiLevelBuffers(height)) return 0;
    const size_t rowBytes = grey ? static_cast<size_t>(width) : (static_cast<size_t>(width) + 7) / 8;
    bool failed = false;
    for (int row = 0; row < height; ++row)
        if (!EncodeRow(data + static_cast<size_t>(row) * rowBytes, width, grey != 0, _runs[row], _runsLength[row]))
            failed = true;
    if (failed) {
        SafeDoneBiLevel();
        return 0;
    }
    return 1;
}

unsigned char ZYNPixelImage::CreateBiLevelBuffers(int height, const int *const lengths,
                                                  const unsigned char *const *const runs)
{
    if (!lengths || !runs || !CreateBiLevelBuffers(height)) return 0;
    bool failed = false;
    for (int row = 0; row < height; ++row) {
        if (!runs[row] || lengths[row] < 1) continue;
        _runs[row] = new (std::nothrow) unsigned char[static_cast<size_t>(lengths[row])];
        if (!_runs[row]) {
            failed = true;
            continue;
        }
        std::memcpy(_runs[row], runs[row], static_cast<size_t>(lengths[row]));
        _runsLength[row] = lengths[row];
    }
    if (failed) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::MemoryAllocFail);
        SafeDoneBiLevel();
        return 0;
    }
    return 1;
}

void ZYNPixelImage::SafeDoneBitmap()
{
    // Whatever the format says, every buffer still held goes back: floats
    // are always the image's own, bytes go back as the deallocation field
    // says.
    delete[] _floatPixels;
    _floatPixels = nullptr;
    // The bytes a byte buffer of this size and format holds, for keeping it.
    const size_t held = ZYNIsBaseFormat(_format) || ZYNIsS3TCFormat(_format)
                            ? ZYNPixelBufferSize(_width, _height, _format)
                            : 0;
    ZYNPixelImageAccess::GiveBack(_pixels, _deallocation, held);
    _pixels = nullptr;
}

void ZYNPixelImage::SafeDoneBiLevel()
{
    if (_runs)
        for (int row = 0; row < _height; ++row) delete[] _runs[row];
    delete[] _runs;
    delete[] _runsLength;
    _runs = nullptr;
    _runsLength = nullptr;
}

void ZYNPixelImage::SafeDonePrimary()
{
    SafeDoneBiLevel();
    SafeDoneBitmap();
}

void ZYNPixelImage::SafeDoneSecondary()
{
    if (_secondary) _secondary->Release();
    _secondary = nullptr;
}

void ZYNPixelImage::SafeDone()
{
    delete _spec;
    _spec = nullptr;
    SafeDonePrimary();
    SafeDoneSecondary();
}

unsigned char ZYNPixelImage::UsingBaseFormat() const { return ZYNIsBaseFormat(_format); }

unsigned char ZYNPixelImage::UsingFloatFormat() const { return ZYNMMPIPixelColorSpec::UsingFloatFormat(_format); }

// ---------------------------------------------------------------------------
// Whole changes and copies.

int ZYNPixelImage::Modify(int width, int height, ZYNPixelImageFormat format, unsigned char *pixels,
                          ZYNDeallocatePixels mode)
{
    if (IsReadOnly()) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::ReadOnly);
        return 10;
    }
    if (UsingFloatFormat() || ZYNMMPIPixelColorSpec::UsingFloatFormat(format)) return 20;
    if (width < 1 || height < 1 || format == BADFORMAT || !ZYNGetPixelFormatInfo(format) || !pixels) return 1;

    // Handing the image its own buffer back (say, from GetPixelsToModify)
    // must not free it before it is adopted again: the buffer leaves the
    // image first and comes back under the caller's mode.
    if (pixels == _pixels) _pixels = nullptr;
    SafeDone();
    _format = format;
    _spec = ZYNPixelImageAccess::NewSpec(format);
    _deallocation = mode;
    _width = width;
    _height = height;
    _xPixelSize = kNewPixelSize;
    _yPixelSize = kNewPixelSize;
    _writable = 1;

    bool ok = true;
    if (format == BILEVEL) {
        ok = CreateBiLevelBuffers(width, height, pixels, 0);
        if (ok) ZYNPixelImageAccess::GiveBack(pixels, mode);
    } else {
        // Callers hand over buffers of their own layout: no copy, no size test.
        _pixels = pixels;
    }
    if (!ok) InitAsInvalid();
    SetImagePixelsModification();
    return ok ? 0 : 2;
}

ZYNPixelImage *ZYNPixelImage::Duplicate() const
{
    if (UsingFloatFormat()) return nullptr;
    ZYNPixelImage *copy = new (std::nothrow) ZYNPixelImage(*this);
    if (DiscardInvalid(copy)) copy->Unlock();
    return copy;
}

// ---------------------------------------------------------------------------
// Pixels.

const unsigned char *ZYNPixelImage::GetPixelsToRead() const { return _pixels; }

unsigned char *ZYNPixelImage::GetPixelsToModify()
{
    if (_format == BILEVEL || UsingFloatFormat()) return nullptr;
    if (IsReadOnly()) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::ReadOnly);
        return nullptr;
    }
    // The caller may change the pixels: the cached secondary layout would go stale.
    SafeDoneSecondary();
    SetImagePixelsModification();
    return _pixels;
}

float *ZYNPixelImage::GetFloatingPixelsToModify()
{
    if (!UsingFloatFormat()) return nullptr;
    if (IsReadOnly()) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::ReadOnly);
        return nullptr;
    }
    return _floatPixels;
}

float *ZYNPixelImage::GetFloatingScanLineToModify(int row)
{
    if (!UsingFloatFormat()) return nullptr;
    if (IsReadOnly()) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::ReadOnly);
        return nullptr;
    }
    // A row outside the image has no scan line: handing out its address
    // would let the caller write outside the buffer.
    if (!_floatPixels || row < 0 || row >= _height) return nullptr;
    return _floatPixels + static_cast<size_t>(row) * static_cast<size_t>(_width) *
                              static_cast<size_t>(ZYNGetPixelFormatInfo(_format)->channels);
}

// A row outside the run table has no entry.  The writable forms hand out a
// blank scratch entry instead (after an assertion report), so that a faulty
// caller writes nowhere that matters.
static thread_local unsigned char *tOutsideRun = nullptr;
static thread_local int tOutsideRunLength = 0;

unsigned char *&ZYNPixelImage::GetPixelsRuns(int row)
{
    if (_runs && row >= 0 && row < _height) return _runs[row];
    Check_TRUE_Failed__("_runs && row >= 0 && row < _height", __FILE__, __LINE__, 0);
    tOutsideRun = nullptr;
    return tOutsideRun;
}

const unsigned char *ZYNPixelImage::GetPixelsRuns(int row) const
{
    return (_runs && row >= 0 && row < _height) ? _runs[row] : nullptr;
}

int &ZYNPixelImage::GetPixelsRunsLength(int row)
{
    if (_runsLength && row >= 0 && row < _height) return _runsLength[row];
    Check_TRUE_Failed__("_runsLength && row >= 0 && row < _height", __FILE__, __LINE__, 0);
    tOutsideRunLength = 0;
    return tOutsideRunLength;
}

int ZYNPixelImage::GetPixelsRunsLength(int row) const
{
    return (_runsLength && row >= 0 && row < _height) ? _runsLength[row] : 0;
}

void ZYNPixelImage::SetImagePixelsModification() {}

// ---------------------------------------------------------------------------
// Description.

void ZYNPixelImage::GetSize(int &width, int &height) const
{
    width = _width;
    height = _height;
}

ZYNPixelImageFormat ZYNPixelImage::GetFormat() { return _format; }

int ZYNPixelImage::GetBytesPerPixel() const
{
    const ZYNPixelFormatInfo *info = ZYNGetPixelFormatInfo(_format);
    if (!info || _format == BADFORMAT) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::InternalErrorFormat);
        return -1;
    }
    return info->bytesPerPixel;
}

int ZYNPixelImage::GetbytesPerPixel() const { return GetBytesPerPixel(); }

int ZYNPixelImage::GetBitsPerPixel() const
{
    const ZYNPixelFormatInfo *info = ZYNGetPixelFormatInfo(_format);
    if (!info || _format == BADFORMAT) {
        ZYNPixelImageAccess::SetError(ZYNErrorKey::InternalErrorFormat);
        return -1;
    }
    return info->bitsPerPixel;
}

ZYNString ZYNPixelImage::GetFormatStr() { return ZYNString(_GetFormat(_format)); }

float ZYNPixelImage::GetXPixelSize() const { return _xPixelSize; }
float ZYNPixelImage::GetYPixelSize() const { return _yPixelSize; }
void ZYNPixelImage::SetXPixelSize(float size) { _xPixelSize = size; }
void ZYNPixelImage::SetYPixelSize(float size) { _yPixelSize = size; }

void ZYNPixelImage::SetDXTnLineProgression(ZYNLineProgression progression)
{
    _dxtnDirect = progression == PROGRESSION_DIRECT;
}

ZYNLineProgression ZYNPixelImage::GetDXTnLineProgression()
{
    return _dxtnDirect ? PROGRESSION_DIRECT : PROGRESSION_INVERTED;
}

// ---------------------------------------------------------------------------
// Read-only lock.

void ZYNPixelImage::LockAsReadOnly() { _writable = 0; }
void ZYNPixelImage::Unlock() { _writable = 1; }
unsigned char ZYNPixelImage::IsReadOnly() const { return _writable == 0; }

// ---------------------------------------------------------------------------
// Spec, profile and metadata.

ZYNMMPISpec *ZYNPixelImage::getSpec() { return _spec; }

ZYNMMColorProfile *ZYNPixelImage::GetColorProfile() const { return _spec ? _spec->GetColorProfile() : nullptr; }

ZYNMMImageMetadata *ZYNPixelImage::GetMetadata() { return _spec ? _spec->_pMetadata : nullptr; }

void ZYNPixelImage::SetMetadata(ZYNMMImageMetadata *metadata)
{
    if (metadata && _spec) _spec->SetMetadata(metadata);
}

// ---------------------------------------------------------------------------
// Errors.

const ZYNUnicodeString *ZYNPixelImage::GetLastError()
{
    ZYNStatCleaner::InitStatClean(nullptr);
    return ZYNStatCleaner::GetLastError();
}
