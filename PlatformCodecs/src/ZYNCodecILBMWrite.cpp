// The InterLeave BitMap writer (FORM ILBM): BMHD, a CMAP of the picture's
// exact colours (the quantiser's table without reduction) and BODY planes
// coded with ByteRun1.  A picture of more than 256 colours would change
// under a reduced palette, so it goes as 24 deep planes instead.  The
// format has no alpha here: it is dropped.
#include "ZYNCodecInternal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zyncodec
{
namespace
{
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

// The pixel aspect (width to height of one pixel) as two small numbers, 1:1
// when the resolution is unknown.
void Aspect(const EncodeSource &s, uint8_t &x, uint8_t &y)
{
    x = y = 1;
    if (!(s.dpiX > 0.0) || !(s.dpiY > 0.0) || !std::isfinite(s.dpiX) || !std::isfinite(s.dpiY) || s.dpiX == s.dpiY)
        return;
    const double px = 1.0 / s.dpiX, py = 1.0 / s.dpiY, big = std::max(px, py);
    x = uint8_t(std::max(1.0, std::round(100.0 * px / big)));
    y = uint8_t(std::max(1.0, std::round(100.0 * py / big)));
}

// Red, green and blue of one pixel of any source.
void RgbOf(const EncodeSource &s, const uint8_t *row, uint32_t x, uint8_t rgb[3])
{
    switch (s.pixelFormat)
    {
    case PixelFormat::GrayAlpha16: rgb[0] = rgb[1] = rgb[2] = row[2 * size_t(x)]; return;
    case PixelFormat::ARGB32:
    case PixelFormat::RGB24:
    {
        const size_t bpp = s.pixelFormat == PixelFormat::ARGB32 ? 4 : 3;
        const uint8_t *p = row + bpp * size_t(x);
        rgb[0] = s.rgbOrder ? p[0] : p[2];
        rgb[1] = p[1];
        rgb[2] = s.rgbOrder ? p[2] : p[0];
        return;
    }
    default: rgb[0] = rgb[1] = rgb[2] = 0; return; // indexed sources are always exact
    }
}

// ByteRun1 (PackBits) of one row, appended to `out`.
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
} // namespace

Status EncodeILBM(const EncodeSource &source, const EncodeOptions &, std::vector<uint8_t> &out)
{
    out.clear();
    if (source.width > 65535 || source.height > 65535)
        return Status::TooLarge;
    QuantiseOptions exactOnly;
    exactOnly.reduce = false;
    IndexedPicture indexed;
    const Status quantised = Quantise(source, exactOnly, indexed);
    if (quantised != Status::Ok)
        return quantised;
    const size_t w = source.width, h = source.height;
    const size_t planeBytes = (w + 15) / 16 * 2;
    const bool deep = !indexed.exact;
    unsigned planes = 24;
    if (!deep)
    {
        planes = 1;
        while ((size_t(1) << planes) < indexed.palette.size())
            ++planes;
    }
    try
    {
        out.insert(out.end(), {'F', 'O', 'R', 'M'});
        Put32(out, 0);
        out.insert(out.end(), {'I', 'L', 'B', 'M'});
        const size_t bmhd = BeginChunk(out, "BMHD");
        uint8_t ax = 1, ay = 1;
        Aspect(source, ax, ay);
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
        std::vector<uint8_t> plane(planeBytes), rgb(deep ? 3 * w : 0);
        for (size_t y = 0; y < h; ++y)
        {
            const uint8_t *row = source.top + ptrdiff_t(y) * source.stride;
            if (deep)
                for (size_t x = 0; x < w; ++x)
                    RgbOf(source, row, uint32_t(x), &rgb[3 * x]);
            for (unsigned p = 0; p < planes; ++p)
            {
                std::fill(plane.begin(), plane.end(), 0);
                for (size_t x = 0; x < w; ++x)
                {
                    const unsigned value = deep ? rgb[3 * x + p / 8] : indexed.indices[y * w + x];
                    const unsigned bit = deep ? p % 8 : p;
                    if ((value >> bit) & 1u)
                        plane[x >> 3] |= uint8_t(0x80u >> (x & 7));
                }
                AppendByteRun1(plane.data(), plane.size(), out);
                if (out.size() > size_t(std::numeric_limits<int32_t>::max()) - 16)
                {
                    out.clear();
                    return Status::TooLarge;
                }
            }
        }
        if (!EndChunk(out, body))
        {
            out.clear();
            return Status::TooLarge;
        }
        Patch32(out, 4, uint32_t(out.size() - 8));
        return Status::Ok;
    }
    catch (const std::bad_alloc &)
    {
        out.clear();
        return Status::OutOfMemory;
    }
}

} // namespace zyncodec
