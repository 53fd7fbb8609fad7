// ZYNVizHDRInterpreter: the file side of HDR reading.  The file is read
// whole; the decoding is the codec core's.
#include "ZYNVizHDRInterpreter.h"

#include "ImageFileIO/Codecs/ZYNHDRCodec.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNFile.h"
#include "ZYNPixelImage.h"

#include <sys/stat.h>
#include <cstdint>
#include <cstring>
#include <new>

static_assert(sizeof(tagFIRGBF) == 3 * sizeof(float), "tagFIRGBF is three packed floats");

ZYN_IMPLEMENT_CLASS(ZYNVizHDRInterpreter, ZYNBaseUnknown, "MultimediaPixelImage")

ZYNVizHDRInterpreter::ZYNVizHDRInterpreter(const ZYNUnicodeString &fileName)
    : _path(nullptr), _file(-1), _data(nullptr), _position(0), _size(0), _ready(false)
{
    _ready = PreparePath(fileName) && ReadWholeFile();
}

ZYNVizHDRInterpreter::ZYNVizHDRInterpreter(const ZYNVizHDRInterpreter *other)
    : _path(nullptr), _file(-1), _data(nullptr), _position(0), _size(0), _ready(false)
{
    if (!other) return;
    if (other->_path) {
        _ready = PreparePath(*other->_path) && ReadWholeFile();
    } else if (other->_data && other->_size > 0) {
        _data = new (std::nothrow) unsigned char[other->_size];
        if (!_data) return;
        std::memcpy(_data, other->_data, other->_size);
        _size = other->_size;
        _ready = true;
    }
}

ZYNVizHDRInterpreter::~ZYNVizHDRInterpreter()
{
    delete[] _data;
    if (_file >= 0) ZYNFClose(_file);
    delete _path;
}

bool ZYNVizHDRInterpreter::PreparePath(const ZYNUnicodeString &fileName)
{
    if (fileName.IsEmpty()) return false;
    ZYNUnicodeString resolved;
    if (ZYNGetRealPath(ZYNExpandString(fileName), resolved) != 0) return false;
    delete _path;
    _path = new (std::nothrow) ZYNUnicodeString(resolved);
    if (!_path || _path->IsEmpty()) return false;
    // Only a regular file is read: opening a pipe or a device could block
    // for ever, and a folder holds no picture.
    struct stat st;
    if (stat(_path->ConvertToChar(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ZYNFileAccess(*_path, 0) == 0 && ZYNFileAccess(*_path, 4) == 0;
}

bool ZYNVizHDRInterpreter::ReadWholeFile()
{
    if (!_path) return false;
    if (_file >= 0) ZYNFClose(_file);
    _file = -1;
    if (ZYNFOpen(*_path, "rbS", &_file) != 0) return false;
    long long size = 0;
    if (ZYNFSize(_file, &size) != 0 || size < 0 || static_cast<unsigned long long>(size) > SIZE_MAX) return false;
    const size_t bytes = static_cast<size_t>(size);
    delete[] _data;
    _data = new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1]();
    _size = 0;
    _position = 0;
    if (!_data) return false;
    size_t done = 0;
    if (ZYNFRead(_file, _data, bytes, &done) != 0 || done != bytes) return false;
    _size = bytes;
    return true;
}

ZYNPixelImage *ZYNVizHDRInterpreter::CreatePixelImageFromFile()
{
    ZYNHDR::Input in{_data, _size, _position};
    ZYNHDR::HeaderInfo info;
    ZYNHDR::Resolution res;
    const bool header = _data && ZYNHDR::ReadHeader(in, info, res);
    _position = in.pos;
    // A header that claims more pixels than the data can hold is refused
    // before the picture is allocated.
    if (!header || !ZYNHDR::CanHoldPixels(in, res)) return nullptr;

    ZYNPixelImage *image = new (std::nothrow) ZYNPixelImage(res.width, res.height, RGB_f);
    if (!image) return nullptr;
    if (!ZYNPixelImageAccess::IsValid(*image)) {
        image->Release();
        return nullptr;
    }
    const bool ok = ZYNHDR::ReadPixels(in, res, ZYNPixelImageAccess::FloatPixels(*image));
    _position = in.pos;
    if (!ok) {
        image->Release();
        return nullptr;
    }
    return image;
}

void ZYNVizHDRInterpreter::rgbe_RGBEToFloat(tagFIRGBF *out, unsigned char *const rgbe)
{
    if (!out) return;
    if (!rgbe) {
        out->red = out->green = out->blue = 0.0f;
        return;
    }
    float rgb[3];
    ZYNHDR::RGBEToFloat(rgb, rgbe);
    out->red = rgb[0];
    out->green = rgb[1];
    out->blue = rgb[2];
}

void ZYNVizHDRInterpreter::rgbe_FloatToRGBE(unsigned char *const rgbe, tagFIRGBF *in)
{
    if (!rgbe) return;
    if (!in) {
        rgbe[0] = rgbe[1] = rgbe[2] = rgbe[3] = 0;
        return;
    }
    ZYNHDR::FloatToRGBE(rgbe, in->red, in->green, in->blue);
}
