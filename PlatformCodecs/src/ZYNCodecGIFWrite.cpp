// GIF writing on giflib: one frame, written into memory, its table made by
// the codec layer's quantiser (ZYNCodecQuantise.cpp).  Indexed pictures
// keep their palette; other pictures with at most 256 colours get exactly
// those colours, others a median-cut palette with error diffusion.  Pixels
// with alpha below 128 (and palette entries with such alpha) become the
// transparent index; the other alphas are dropped, as GIF has no partial
// transparency.  Grey pictures with alpha are stored as grey colours.
#include "ZYNCodecInternal.h"

#include <gif_lib.h>

namespace zyncodec
{

namespace
{

// The output callback giflib calls for each chunk; UserData is the vector given to EGifOpen. The
// bytes are appended, so the vector must be empty when encoding starts.
int WriteVector(GifFileType *gif, const GifByteType *data, int length)
{
    auto *out = static_cast<std::vector<uint8_t> *>(gif->UserData);
    try
    {
        out->insert(out->end(), data, data + length);
    }
    catch (const std::bad_alloc &)
    {
        // An exception must not unwind through giflib's C frames. A count other than the requested
        // length makes giflib report a write error instead.
        return 0;
    }
    return length;
}

Status Write(const IndexedPicture &picture, std::vector<uint8_t> &out)
{
    int bits = 1;
    while ((size_t(1) << bits) < picture.palette.size())
        ++bits;
    std::vector<GifColorType> colours(size_t(1) << bits, GifColorType{0, 0, 0});
    for (size_t k = 0; k < picture.palette.size(); ++k)
        colours[k] = GifColorType{GifByteType(picture.palette[k] >> 16), GifByteType(picture.palette[k] >> 8),
                                  GifByteType(picture.palette[k])};
    int error = 0;
    GifFileType *gif = EGifOpen(&out, &WriteVector, &error);
    if (!gif)
        return Status::OutOfMemory;
    ColorMapObject *map = GifMakeMapObject(int(colours.size()), colours.data());
    bool ok = map != nullptr;
    EGifSetGifVersion(gif, true);
    ok = ok && EGifPutScreenDesc(gif, int(picture.width), int(picture.height), bits, 0, map) == GIF_OK;
    if (ok && picture.transparent >= 0)
    {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = picture.transparent;
        GifByteType ext[4];
        const size_t len = EGifGCBToExtension(&gcb, ext);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, int(picture.width), int(picture.height), false, nullptr) == GIF_OK;
    for (uint32_t y = 0; ok && y < picture.height; ++y)
        ok = EGifPutLine(gif, const_cast<GifByteType *>(picture.indices.data()) + size_t(y) * picture.width,
                         int(picture.width)) == GIF_OK;
    if (EGifCloseFile(gif, &error) != GIF_OK)
        ok = false;
    if (map)
        GifFreeMapObject(map);
    return ok ? Status::Ok : Status::OutOfMemory;
}

} // namespace

Status EncodeGIF(const EncodeSource &s, const EncodeOptions &, std::vector<uint8_t> &out)
{
    out.clear();
    if (s.width > 65535 || s.height > 65535)
        return Status::TooLarge;
    QuantiseOptions options;
    options.transparency = true;
    IndexedPicture picture;
    Status st = Quantise(s, options, picture);
    if (st != Status::Ok)
        return st;
    try
    {
        st = Write(picture, out);
    }
    catch (const std::bad_alloc &)
    {
        st = Status::OutOfMemory;
    }
    if (st != Status::Ok)
        out.clear();
    return st;
}

} // namespace zyncodec
