// ZYNVizHDRInterpreter: the file side of HDR reading.  The file is read
// whole; the decoding is the codec core's.
#include "ZYNVizHDRInterpreter.h"

#include "ImageFileIO/Codecs/ZYNHDRCodec.h"
#include "ImageFileIO/Codecs/ZYNInterpreterFiles.h"
#include "PixelImageModel/ZYNPixelImageAccess.h"
#include "ZYNDecodeBudget.h"
#include "ZYNFile.h"
#include "ZYNPixelImage.h"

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
    delete _path;
    _path = ZYNResolveInterpreterPath(fileName);
    return _path != nullptr;
}

bool ZYNVizHDRInterpreter::ReadWholeFile()
{
    _position = 0;
    return _path && ZYNReadInterpreterFile(*_path, _file, _data, _size, SIZE_MAX);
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
    // Coded scanlines expand about 190 times into float pixels: the picture
    // must also fit the decoding budget, whose limit the last error names.
    const ZYNBudgetLimit limit =
        ZYNCheckImageBudget(uint64_t(res.width), uint64_t(res.height), 3 * sizeof(float));
    if (limit != ZYNBudgetLimit::None) {
        ZYNReportOverBudget(limit);
        return nullptr;
    }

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
