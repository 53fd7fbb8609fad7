// ZYNVizHDRGenerator: the file side of HDR writing.  Rows of the image are
// turned into float triplets here (one converter per layout, picked once per
// image); the encoding is the codec core's.  The file is replaced whole
// through the foundation's atomic file each time an image is added.
#include "ZYNVizHDRGenerator.h"

#include "ImageFileIO/Codecs/ZYNHDRCodec.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNAtomicFile.h"
#include "ZYNFile.h"
#include "ZYNPixelImage.h"
#include "ZYNPixelImageFormat.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

ZYN_IMPLEMENT_CLASS(ZYNVizHDRGenerator, ZYNBaseUnknown, "MultimediaPixelImage")

namespace
{
constexpr size_t kInitialCapacity = 4096;

// Byte values as floats: v / 255.
struct ByteScale
{
    float f[256];
    ByteScale()
    {
        for (int v = 0; v < 256; ++v) f[v] = static_cast<float>(v) / 255.0f;
    }
};
const ByteScale kByteScale;

inline float Value(unsigned char v) { return kByteScale.f[v]; }
inline float Value(float v) { return v; }

// One pixel layout: the element type, values per pixel and where red, green
// and blue are (all three the same place for grey).
template <typename T, int Channels, int R, int G, int B>
struct Layout
{
    static void Row(const void *source, int width, float *dst)
    {
        const T *s = static_cast<const T *>(source);
        for (int x = 0; x < width; ++x, s += Channels, dst += 3) {
            dst[0] = Value(s[R]);
            dst[1] = Value(s[G]);
            dst[2] = Value(s[B]);
        }
    }
};

typedef void (*RowConverter)(const void *source, int width, float *dst);

struct Source
{
    const unsigned char *pixels; // row 0 first
    size_t rowBytes;
    RowConverter convert; // null: the rows are float triplets already
};

// How the rows of `image` become float triplets; false for layouts without
// such rows.
bool DescribeSource(const ZYNPixelImage &image, int width, Source &source)
{
    const ZYNPixelImageFormat format = ZYNPixelImageAccess::Format(image);
    const ZYNPixelFormatInfo *info = ZYNGetPixelFormatInfo(format);
    if (!info) return false;
    switch (format) {
    case L: source.convert = &Layout<unsigned char, 1, 0, 0, 0>::Row; break;
    case LA: source.convert = &Layout<unsigned char, 2, 0, 0, 0>::Row; break;
    case RGB: source.convert = &Layout<unsigned char, 3, 0, 1, 2>::Row; break;
    case RGBA: source.convert = &Layout<unsigned char, 4, 0, 1, 2>::Row; break;
    case BGR: source.convert = &Layout<unsigned char, 3, 2, 1, 0>::Row; break;
    case BGRA: source.convert = &Layout<unsigned char, 4, 2, 1, 0>::Row; break;
    case RGB_f: source.convert = nullptr; break;
    case RGBA_f: source.convert = &Layout<float, 4, 0, 1, 2>::Row; break;
    case L_f: source.convert = &Layout<float, 1, 0, 0, 0>::Row; break;
    default: return false;
    }
    // Floats are read through the image's own buffer, so that a read-only
    // image can be written too.
    source.pixels = info->buffer == ZYN_BUFFER_FLOATS
                        ? reinterpret_cast<const unsigned char *>(ZYNPixelImageAccess::FloatPixels(image))
                        : image.GetPixelsToRead();
    source.rowBytes = static_cast<size_t>(width) * static_cast<size_t>(info->bytesPerPixel);
    return source.pixels != nullptr;
}
} // namespace

ZYNVizHDRGenerator::ZYNVizHDRGenerator(const ZYNUnicodeString &fileName)
    : _path(nullptr), _file(nullptr), _block(nullptr), _used(0), _capacity(0), _ready(false)
{
    _ready = PreparePath(fileName) && OpenFile();
}

ZYNVizHDRGenerator::ZYNVizHDRGenerator(const ZYNVizHDRGenerator *other)
    : _path(nullptr), _file(nullptr), _block(nullptr), _used(0), _capacity(0), _ready(false)
{
    if (!other) return;
    if (other->_path) {
        _ready = PreparePath(*other->_path) && OpenFile();
    } else if (other->_block && other->_capacity > 0) {
        _block = static_cast<unsigned char *>(std::malloc(other->_capacity));
        if (!_block) return;
        std::memcpy(_block, other->_block, other->_capacity);
        _capacity = other->_capacity;
    }
}

ZYNVizHDRGenerator::~ZYNVizHDRGenerator()
{
    delete _file;
    std::free(_block);
    delete _path;
}

bool ZYNVizHDRGenerator::PreparePath(const ZYNUnicodeString &fileName)
{
    if (fileName.IsEmpty()) return false;
    const ZYNUnicodeString expanded = ZYNExpandString(fileName);
    ZYNUnicodeString resolved;
    // A name that does not resolve (its folder is missing) is kept as it
    // is: the file cannot be made there, and making it says why.
    if (ZYNGetRealPath(expanded, resolved) != 0) resolved = expanded;
    delete _path;
    _path = new (std::nothrow) ZYNUnicodeString(resolved);
    return _path && !_path->IsEmpty();
}

bool ZYNVizHDRGenerator::OpenFile()
{
    if (!_file) _file = new (std::nothrow) ZYNAtomicFile();
    if (!_file || _file->Open(_path->ConvertToUTF8().ConvertToChar()) != 0) return false;
    std::free(_block);
    _block = static_cast<unsigned char *>(std::malloc(kInitialCapacity));
    _capacity = _block ? kInitialCapacity : 0;
    _used = 0;
    return true;
}

// Puts the whole block in place as the file.  The replacement prepared by
// the constructor takes the first image; each later image needs a new one.
bool ZYNVizHDRGenerator::Publish()
{
    if (!_file) return false;
    if (!_file->IsOpen() && _file->Open(_path->ConvertToUTF8().ConvertToChar()) != 0) return false;
    return _file->Write(_block, _used) == 0 && _file->Commit() == 0;
}

int ZYNVizHDRGenerator::WriteToFile(const ZYNPixelImage *image)
{
    if (!image) return ZYN_HDR_WRITE_IMAGE_SIZE_NULL;
    int width = 0, height = 0;
    image->GetSize(width, height);
    if (width < 1 || height < 1) return ZYN_HDR_WRITE_IMAGE_SIZE_NULL;
    // Without a file the encoded bytes could never arrive anywhere.
    if (!_ready || !_file) return ZYN_HDR_WRITE_FILE_CREATE;
    Source source;
    if (!DescribeSource(*image, width, source)) return ZYN_HDR_WRITE_NO_SUPPORT;

    const size_t w = static_cast<size_t>(width);
    std::unique_ptr<float[]> row;
    if (source.convert) {
        row.reset(new (std::nothrow) float[3 * w]);
        if (!row) return ZYN_HDR_WRITE_MEMORY;
    }
    // Without the work buffer scanlines are written flat.
    std::unique_ptr<unsigned char[]> work;
    if (width >= 8 && width <= 32767) work.reset(new (std::nothrow) unsigned char[4 * w]);

    ZYNHDR::Output out(_block, _used, _capacity);
    const size_t start = out.Used();
    ZYNHDR::ReserveImage(out, width, height);

    ZYNHDR::HeaderInfo info;
    ZYNHDR::DefaultHeader(info);
    bool ok = ZYNHDR::WriteHeader(out, info, width, height);
    for (int i = 0; ok && i < height; ++i) {
        const unsigned char *src = source.pixels + source.rowBytes * static_cast<size_t>(height - 1 - i);
        const float *rgb = reinterpret_cast<const float *>(src);
        if (source.convert) {
            source.convert(src, width, row.get());
            rgb = row.get();
        }
        ok = ZYNHDR::WriteScanline(out, rgb, width, work.get());
    }
    if (!ok) {
        // A half-encoded image is never written.
        out.Truncate(start);
        return ZYN_HDR_WRITE_MEMORY;
    }
    if (Publish()) return ZYN_HDR_WRITE_OK;
    // The block keeps matching the file: this image is not in it.
    out.Truncate(start);
    return ZYN_HDR_WRITE_FILE_WRITE;
}
