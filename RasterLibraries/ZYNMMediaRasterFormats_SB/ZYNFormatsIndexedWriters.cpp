// Run-length coded BMP and indexed TIFF through the codec layer, and the
// InterLeave BitMap writer: the formats whose indexed forms the engine does
// not write.
#include "ZYNFormatsWriters.h"

#include "ImageFileIO/Administrator/ZYNFileDescription.h"
#include "ZYNCodecInternal.h"
#include "ZYNFormatPlugins.h"
#include "ZYNPixelImage.h"
#include "ZYNPlatformCodecs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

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

void Put16(std::vector<uint8_t> &out, unsigned v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void Put32(std::vector<uint8_t> &out, uint32_t v)
{
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFFu);
}
void Patch32(std::vector<uint8_t> &out, size_t at, uint32_t v)
{
    out[at] = uint8_t(v >> 24);
    out[at + 1] = uint8_t(v >> 16);
    out[at + 2] = uint8_t(v >> 8);
    out[at + 3] = uint8_t(v);
}

// Opens a chunk; EndChunk writes its length and the pad byte.
size_t BeginChunk(std::vector<uint8_t> &out, const char id[4])
{
    out.insert(out.end(), id, id + 4);
    const size_t at = out.size();
    Put32(out, 0);
    return at;
}
bool EndChunk(std::vector<uint8_t> &out, size_t at)
{
    const size_t length = out.size() - at - 4;
    if (length > uint64_t(std::numeric_limits<int32_t>::max()))
        return false;
    Patch32(out, at, uint32_t(length));
    if (length & 1)
        out.push_back(0);
    return true;
}

// The pixel aspect as two small numbers, 1:1 when unknown.
void Aspect(const ZYNPixelImage *image, uint8_t &x, uint8_t &y)
{
    const float px = image->GetXPixelSize(), py = image->GetYPixelSize();
    x = y = 1;
    if (!std::isfinite(px) || !std::isfinite(py) || px <= 0.0f || py <= 0.0f || px == py)
        return;
    const float big = std::max(px, py);
    x = uint8_t(std::max(1.0f, std::round(100.0f * px / big)));
    y = uint8_t(std::max(1.0f, std::round(100.0f * py / big)));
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

int EncodeIndexedTIFF(const ZYNPixelImage *image, bool packBits, std::vector<uint8_t> &out)
{
    Indexed indexed;
    if (!MakeIndexed(image, indexed))
        return ZYN_WRITE_NO_COPY;
    zyncodec::EncodeOptions options;
    options.tiffCompression = packBits ? zyncodec::TiffCompression::PackBits : zyncodec::TiffCompression::None;
    options.tiffColorDepth = 8;
    return ResultOf(zyncodec::Encode("image/tiff", SourceOf(indexed, image), options, out));
}

void AppendByteRun1(const uint8_t *row, size_t length, std::vector<uint8_t> &out)
{
    size_t i = 0;
    while (i < length)
    {
        // A run of three or more equal bytes is worth a replicate code.
        size_t run = 1;
        while (i + run < length && run < 128 && row[i + run] == row[i])
            ++run;
        if (run >= 3)
        {
            out.push_back(uint8_t(257 - run)); // -(run - 1)
            out.push_back(row[i]);
            i += run;
            continue;
        }
        size_t start = i, literal = 0;
        while (i < length && literal < 128)
        {
            if (i + 2 < length && row[i] == row[i + 1] && row[i] == row[i + 2])
                break;
            ++i;
            ++literal;
        }
        out.push_back(uint8_t(literal - 1));
        out.insert(out.end(), row + start, row + start + literal);
    }
}

int EncodeILBM(const ZYNPixelImage *image, std::vector<uint8_t> &out)
{
    out.clear();
    int width = 0, height = 0;
    image->GetSize(width, height);
    if (width > 65535 || height > 65535)
        return ZYN_WRITE_OTHER_FAILURE;
    const size_t w = size_t(width), h = size_t(height);
    const size_t planeBytes = (w + 15) / 16 * 2;
    try
    {
        Indexed indexed;
        if (!MakeIndexed(image, indexed))
            return ZYN_WRITE_NO_COPY;
        // More than 256 colours: a reduced palette would change the picture,
        // so it goes as 24 deep planes instead.
        const bool deep = !indexed.exact;
        std::vector<uint8_t> rgb;
        if (deep)
        {
            const Converted colour(image, RGB);
            const unsigned char *p = colour.Get() ? colour.Get()->GetPixelsToRead() : nullptr;
            if (!p)
                return ZYN_WRITE_NO_COPY;
            rgb.resize(w * h * 3);
            for (size_t y = 0; y < h; ++y)
                std::copy(p + (h - 1 - y) * w * 3, p + (h - y) * w * 3, rgb.begin() + ptrdiff_t(y * w * 3));
        }
        unsigned planes = 24;
        if (!deep)
        {
            planes = 1;
            while ((size_t(1) << planes) < indexed.palette.size())
                ++planes;
        }

        out.insert(out.end(), {'F', 'O', 'R', 'M'});
        Put32(out, 0);
        out.insert(out.end(), {'I', 'L', 'B', 'M'});
        const size_t bmhd = BeginChunk(out, "BMHD");
        uint8_t ax = 1, ay = 1;
        Aspect(image, ax, ay);
        Put16(out, unsigned(w));
        Put16(out, unsigned(h));
        Put16(out, 0); // x, y
        Put16(out, 0);
        out.push_back(uint8_t(planes));
        out.push_back(0); // no mask
        out.push_back(1); // ByteRun1
        out.push_back(0);
        Put16(out, 0); // transparent colour
        out.push_back(ax);
        out.push_back(ay);
        Put16(out, unsigned(std::min<size_t>(w, 32767)));
        Put16(out, unsigned(std::min<size_t>(h, 32767)));
        EndChunk(out, bmhd);
        if (!deep)
        {
            const size_t cmap = BeginChunk(out, "CMAP");
            for (size_t k = 0; k < (size_t(1) << planes); ++k)
            {
                const uint32_t c = k < indexed.palette.size() ? indexed.palette[k] : 0xFF000000u;
                out.push_back(uint8_t(c >> 16));
                out.push_back(uint8_t(c >> 8));
                out.push_back(uint8_t(c));
            }
            EndChunk(out, cmap);
        }
        const size_t body = BeginChunk(out, "BODY");
        std::vector<uint8_t> plane(planeBytes);
        for (size_t y = 0; y < h; ++y)
            for (unsigned p = 0; p < planes; ++p)
            {
                std::fill(plane.begin(), plane.end(), 0);
                for (size_t x = 0; x < w; ++x)
                {
                    unsigned value;
                    unsigned bit = p;
                    if (deep)
                    {
                        value = rgb[(y * w + x) * 3 + p / 8];
                        bit = p % 8;
                    }
                    else
                        value = indexed.indices[y * w + x];
                    if ((value >> bit) & 1u)
                        plane[x >> 3] |= uint8_t(0x80u >> (x & 7));
                }
                AppendByteRun1(plane.data(), plane.size(), out);
                if (out.size() > size_t(std::numeric_limits<int32_t>::max()) - 16)
                    return ZYN_WRITE_OTHER_FAILURE;
            }
        if (!EndChunk(out, body))
            return ZYN_WRITE_OTHER_FAILURE;
        Patch32(out, 4, uint32_t(out.size() - 8));
        return ZYN_WRITE_OK;
    }
    catch (const std::bad_alloc &)
    {
        out.clear();
        return ZYN_WRITE_MEMORY;
    }
}

} // namespace zynformats
