// The engine adapter and the helpers shared by the format libraries.  See
// ZYNFormatsAdapter.h.
#include "ZYNFormatsAdapter.h"

#include "ImageFileIO/Administrator/ZYNFileDescription.h"
#include "ZYNFormatPlugins.h"
#include "ZYNMMRasterEngine.h"
#include "ZYNMMResultCodes.h"
#include "ZYNPixelImage.h"
#include "ZYNPlatformCodecs.h"
#include "ZYNThrLibraryManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>

namespace zynformats
{

ZYNMMRasterEngine *Engine()
{
    // The reference the factory gives is kept for the life of the process:
    // the engine library stays loaded as long.
    static ZYNMMRasterEngine *const engine = []() -> ZYNMMRasterEngine * {
        auto factory = reinterpret_cast<ZYNMMGetEngineFunction>(
            ZYNThrLibraryManager::GetFunctionAddress("ZYNMMRasterEngineSB", "GetEngineSB"));
        return factory ? factory() : nullptr;
    }();
    return engine;
}

std::string PathOf(const ZYNString *path)
{
    if (!path || path->IsEmpty())
        return std::string();
    const char *text = path->ConvertToChar();
    return text ? std::string(text) : std::string();
}

bool IsFileOrAbsent(const std::string &path)
{
    if (path.empty())
        return false;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

bool IsRegularFile(const std::string &path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ZYNPixelImageFormat LayoutOf(const ZYNPixelImage *image)
{
    return const_cast<ZYNPixelImage *>(image)->GetFormat();
}

int CheckImage(const ZYNPixelImage *image)
{
    if (!image || LayoutOf(image) == BADFORMAT)
        return ZYN_WRITE_BAD_ARGUMENT;
    int width = 0, height = 0;
    image->GetSize(width, height);
    return width < 1 || height < 1 ? ZYN_WRITE_EMPTY_IMAGE : ZYN_WRITE_OK;
}

int WriterResult(HRESULT result)
{
    if (result == S_OK || result == 1)
        return ZYN_WRITE_OK;
    if (result == E_INVALIDARG)
        return ZYN_WRITE_BAD_ARGUMENT;
    if (result == E_OUTOFMEMORY)
        return ZYN_WRITE_MEMORY;
    if (result == ZYNMM_E_FILECREATE)
        return ZYN_WRITE_FILE_CREATE;
    if (result == ZYNMM_E_COMPNOTSUPPORT)
        return ZYN_WRITE_COMP_NOT_SUPPORT;
    return ZYN_WRITE_OTHER_FAILURE;
}

Converted::Converted(const ZYNPixelImage *image, ZYNPixelImageFormat target) : _image(image)
{
    if (!image || LayoutOf(image) == target)
        return;
    _copy = image->Duplicate(target);
    if (_copy && LayoutOf(_copy) != target)
    {
        _copy->Release();
        _copy = nullptr;
    }
    if (_copy)
        ZYNFileDescription::CarryEmbedded(*image, *_copy);
    _image = _copy;
}

Converted::~Converted()
{
    if (_copy)
        _copy->Release();
}

namespace
{
ZYNPixelImage *Keep(HRESULT result, ZYNPixelImage *image)
{
    // A failed read hands nothing out, whatever the engine left behind.
    if (FAILED(result) && image)
    {
        image->Release();
        return nullptr;
    }
    return image;
}
} // namespace

ZYNPixelImage *ReadFile(const std::string &path, int page)
{
    ZYNMMRasterEngine *engine = Engine();
    if (!engine || page < 0 || !IsRegularFile(path))
        return nullptr;
    ZYNPixelImage *image = nullptr;
    const HRESULT result = engine->Read(path.c_str(), nullptr, 0, image, page);
    return Keep(result, image);
}

ZYNPixelImage *ReadBlock(const void *block, int length, int page)
{
    ZYNMMRasterEngine *engine = Engine();
    if (!engine || !block || length < 1 || page < 0)
        return nullptr;
    ZYNPixelImage *image = nullptr;
    const HRESULT result = engine->Read(nullptr, static_cast<const unsigned char *>(block), length, image, page);
    return Keep(result, image);
}

ZYNMMImageWriteProp Request(ZYNMMImageFormat format, ZYNMMImageCompression compression, ZYNMMImageBPP depth,
                            int quality)
{
    ZYNMMImageWriteProp prop;
    prop._format = format;
    prop._comp = compression;
    prop._bpp = depth;
    prop._quality = quality;
    return prop;
}

int WriteFile(const ZYNPixelImage *image, const std::string &path, const ZYNMMImageWriteProp &prop)
{
    ZYNMMRasterEngine *engine = Engine();
    if (!engine)
        return ZYN_WRITE_NO_LIBRARY;
    return WriterResult(engine->Write(image, ZYNUnicodeString(path.c_str()), prop));
}

int WriteBlock(const ZYNPixelImage *image, unsigned char **block, const ZYNMMImageWriteProp &prop)
{
    ZYNMMRasterEngine *engine = Engine();
    if (!engine || !block)
        return 0;
    unsigned char *made = nullptr;
    int length = 0;
    const HRESULT result = engine->Write(image, made, length, prop);
    if (FAILED(result) || !made || length < 1)
    {
        delete[] made;
        return 0;
    }
    *block = made;
    return length;
}

int HandOver(const std::vector<uint8_t> &bytes, unsigned char **block)
{
    if (!block || bytes.empty() || bytes.size() > size_t(std::numeric_limits<int>::max()))
        return 0;
    unsigned char *made = new (std::nothrow) unsigned char[bytes.size()];
    if (!made)
        return 0;
    std::memcpy(made, bytes.data(), bytes.size());
    *block = made;
    return int(bytes.size());
}

int WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    switch (zyncodec::WriteFile(path, bytes))
    {
    case zyncodec::Status::Ok: return ZYN_WRITE_OK;
    case zyncodec::Status::FileCreate:
    case zyncodec::Status::FileOpen: return ZYN_WRITE_FILE_CREATE;
    case zyncodec::Status::OutOfMemory: return ZYN_WRITE_MEMORY;
    case zyncodec::Status::InvalidArgument: return ZYN_WRITE_BAD_ARGUMENT;
    default: return ZYN_WRITE_OTHER_FAILURE;
    }
}

// ---------------------------------------------------------------------------
// Palettes.

namespace
{
constexpr uint32_t Rgb(unsigned r, unsigned g, unsigned b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

// A box of the 5-bit-per-channel histogram, split until there are enough.
struct Box
{
    int lo[3];
    int hi[3]; // inclusive
    uint64_t count;
};

inline int Bin(int r, int g, int b) { return (r << 10) | (g << 5) | b; }

void Shrink(Box &box, const std::vector<uint32_t> &histogram)
{
    int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
    uint64_t count = 0;
    for (int r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int b = box.lo[2]; b <= box.hi[2]; ++b)
                if (const uint32_t n = histogram[size_t(Bin(r, g, b))])
                {
                    count += n;
                    const int c[3] = {r, g, b};
                    for (int k = 0; k < 3; ++k)
                    {
                        lo[k] = std::min(lo[k], c[k]);
                        hi[k] = std::max(hi[k], c[k]);
                    }
                }
    box.count = count;
    if (count)
        for (int k = 0; k < 3; ++k)
        {
            box.lo[k] = lo[k];
            box.hi[k] = hi[k];
        }
}

// Splits the box at the median of its longest side; false when it cannot
// be split (a single bin).
bool Split(Box &box, Box &other, const std::vector<uint32_t> &histogram)
{
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (box.hi[k] - box.lo[k] > box.hi[axis] - box.lo[axis])
            axis = k;
    if (box.hi[axis] == box.lo[axis])
        return false;
    std::vector<uint64_t> slice(32, 0);
    for (int r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int b = box.lo[2]; b <= box.hi[2]; ++b)
            {
                const int c[3] = {r, g, b};
                slice[size_t(c[axis])] += histogram[size_t(Bin(r, g, b))];
            }
    uint64_t seen = 0;
    int cut = box.lo[axis];
    for (int v = box.lo[axis]; v < box.hi[axis]; ++v)
    {
        seen += slice[size_t(v)];
        cut = v;
        if (seen * 2 >= box.count)
            break;
    }
    other = box;
    box.hi[axis] = cut;
    other.lo[axis] = cut + 1;
    Shrink(box, histogram);
    Shrink(other, histogram);
    return true;
}

void MedianCut(const std::vector<uint8_t> &rgb, size_t pixels, Indexed &out)
{
    std::vector<uint32_t> histogram(32768, 0);
    for (size_t i = 0; i < pixels; ++i)
    {
        const uint8_t *p = &rgb[3 * i];
        uint32_t &n = histogram[size_t(Bin(p[0] >> 3, p[1] >> 3, p[2] >> 3))];
        if (n < std::numeric_limits<uint32_t>::max())
            ++n;
    }
    std::vector<Box> boxes;
    boxes.reserve(256);
    Box all = {{0, 0, 0}, {31, 31, 31}, 0};
    Shrink(all, histogram);
    boxes.push_back(all);
    while (boxes.size() < 256)
    {
        // The most populous box that can still be split.
        size_t pick = boxes.size();
        for (size_t i = 0; i < boxes.size(); ++i)
        {
            const Box &b = boxes[i];
            const bool splittable = b.hi[0] > b.lo[0] || b.hi[1] > b.lo[1] || b.hi[2] > b.lo[2];
            if (splittable && (pick == boxes.size() || b.count > boxes[pick].count))
                pick = i;
        }
        if (pick == boxes.size())
            break;
        Box other{};
        if (!Split(boxes[pick], other, histogram))
            break;
        boxes.push_back(other);
    }
    // Each bin belongs to exactly one box; the box's entry is the mean of
    // the colours that fell into it.
    std::vector<uint8_t> binIndex(32768, 0);
    for (size_t i = 0; i < boxes.size(); ++i)
        for (int r = boxes[i].lo[0]; r <= boxes[i].hi[0]; ++r)
            for (int g = boxes[i].lo[1]; g <= boxes[i].hi[1]; ++g)
                for (int b = boxes[i].lo[2]; b <= boxes[i].hi[2]; ++b)
                    binIndex[size_t(Bin(r, g, b))] = uint8_t(i);
    std::vector<uint64_t> sums(boxes.size() * 4, 0);
    out.indices.resize(pixels);
    for (size_t i = 0; i < pixels; ++i)
    {
        const uint8_t *p = &rgb[3 * i];
        const uint8_t index = binIndex[size_t(Bin(p[0] >> 3, p[1] >> 3, p[2] >> 3))];
        out.indices[i] = index;
        uint64_t *s = &sums[size_t(index) * 4];
        s[0] += p[0];
        s[1] += p[1];
        s[2] += p[2];
        s[3] += 1;
    }
    out.palette.resize(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        const uint64_t *s = &sums[i * 4];
        const uint64_t n = std::max<uint64_t>(1, s[3]);
        out.palette[i] = Rgb(unsigned((s[0] + n / 2) / n), unsigned((s[1] + n / 2) / n), unsigned((s[2] + n / 2) / n));
    }
}
} // namespace

bool MakeIndexed(const ZYNPixelImage *image, Indexed &out)
{
    out = Indexed();
    if (CheckImage(image) != ZYN_WRITE_OK)
        return false;
    int width = 0, height = 0;
    image->GetSize(width, height);
    const size_t w = size_t(width), h = size_t(height);
    if (h != 0 && w > std::numeric_limits<size_t>::max() / 3 / h)
        return false;
    out.width = width;
    out.height = height;
    try
    {
        const ZYNPixelImageFormat layout = LayoutOf(image);
        if (layout == BILEVEL)
        {
            // Set bits are white with this sense; rows unaligned, bottom first.
            std::unique_ptr<unsigned char[]> bits(image->CreateUncompressedBitmap(0, BLACK_IS_ZERO));
            if (!bits)
                return false;
            const size_t rowBytes = (w + 7) / 8;
            out.palette = {Rgb(0, 0, 0), Rgb(255, 255, 255)};
            out.grey = false;
            out.indices.resize(w * h);
            for (size_t y = 0; y < h; ++y)
            {
                const unsigned char *row = bits.get() + (h - 1 - y) * rowBytes;
                for (size_t x = 0; x < w; ++x)
                    out.indices[y * w + x] = (row[x >> 3] >> (7 - (x & 7))) & 1u;
            }
            return true;
        }
        if (layout == L || layout == LA || layout == L_f)
        {
            const Converted grey(image, L);
            const unsigned char *pixels = grey.Get() ? grey.Get()->GetPixelsToRead() : nullptr;
            if (!pixels)
                return false;
            out.palette.resize(256);
            for (unsigned k = 0; k < 256; ++k)
                out.palette[k] = Rgb(k, k, k);
            out.grey = true;
            out.indices.resize(w * h);
            for (size_t y = 0; y < h; ++y)
                std::memcpy(&out.indices[y * w], pixels + (h - 1 - y) * w, w);
            return true;
        }
        const Converted colour(image, RGB);
        const unsigned char *pixels = colour.Get() ? colour.Get()->GetPixelsToRead() : nullptr;
        if (!pixels)
            return false;
        std::vector<uint8_t> rgb(w * h * 3);
        for (size_t y = 0; y < h; ++y)
            std::memcpy(&rgb[y * w * 3], pixels + (h - 1 - y) * w * 3, w * 3);
        // Exact when the picture has few enough colours.
        std::unordered_map<uint32_t, uint8_t> seen;
        bool exact = true;
        out.indices.resize(w * h);
        for (size_t i = 0; i < w * h && exact; ++i)
        {
            const uint32_t c = Rgb(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
            auto found = seen.find(c);
            if (found == seen.end())
            {
                if (seen.size() == 256)
                {
                    exact = false;
                    break;
                }
                found = seen.emplace(c, uint8_t(seen.size())).first;
                out.palette.push_back(c);
            }
            out.indices[i] = found->second;
        }
        if (!exact)
        {
            out.palette.clear();
            out.exact = false;
            MedianCut(rgb, w * h, out);
        }
        return true;
    }
    catch (const std::bad_alloc &)
    {
        out = Indexed();
        return false;
    }
}

} // namespace zynformats
