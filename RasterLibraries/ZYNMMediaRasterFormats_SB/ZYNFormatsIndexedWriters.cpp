// Run-length coded BMP through the codec layer: the one indexed form the
// engine does not write.
#include "ZYNFormatsWriters.h"

#include "engine/ZYNFileDescription.h"
#include "ZYNCodecInternal.h"
#include "ZYNFormatPlugins.h"
#include "ZYNPixelImage.h"
#include "ZYNPlatformCodecs.h"


namespace zynformats
{
namespace
{
int ResultOf(zyncodec::Status status)
{
    switch (status)
    {
    case zyncodec::Status::Ok: return ZYN_WRITE_OK;
    case zyncodec::Status::OutOfMemory: return ZYN_WRITE_MEMORY;
    case zyncodec::Status::InvalidArgument: return ZYN_WRITE_BAD_ARGUMENT;
    case zyncodec::Status::Unsupported: return ZYN_WRITE_COMP_NOT_SUPPORT;
    default: return ZYN_WRITE_OTHER_FAILURE;
    }
}

// The indices as an 8-bit encoder source (rows from the top).
zyncodec::EncodeSource SourceOf(const Indexed &indexed, const ZYNPixelImage *image)
{
    zyncodec::EncodeSource s;
    s.width = uint32_t(indexed.width);
    s.height = uint32_t(indexed.height);
    s.pixelFormat = zyncodec::PixelFormat::Indexed8;
    s.top = indexed.indices.data();
    s.stride = ptrdiff_t(indexed.width);
    s.palette = indexed.palette;
    s.grayPalette = indexed.grey;
    ZYNFileDescription::ResolutionOf(*image, false, s.dpiX, s.dpiY);
    ZYNFileDescription::FillEmbedded(*image, s);
    return s;
}

} // namespace

int EncodeRLEBMP(const ZYNPixelImage *image, std::vector<uint8_t> &out, bool &tooManyColours)
{
    tooManyColours = false;
    Indexed indexed;
    if (!MakeIndexed(image, indexed))
        return ZYN_WRITE_NO_COPY;
    // A reduced palette would change the picture: colour pictures with too
    // many colours are left to the uncompressed writer.
    if (!indexed.exact)
    {
        tooManyColours = true;
        return ZYN_WRITE_OK;
    }
    // Unused entries of a grey palette do no harm, but a black-and-white
    // picture codes as RLE4 with its two entries.
    return ResultOf(zyncodec::EncodeBMPRLE(SourceOf(indexed, image), out));
}

} // namespace zynformats
