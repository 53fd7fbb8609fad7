// The engine adapter and the helpers shared by the format libraries.  See
// ZYNFormatsAdapter.h.
#include "ZYNFormatsAdapter.h"

#include "engine/ZYNFileDescription.h"
#include "engine/ZYNWritableLayout.h"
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

namespace zynformats
{

// The lookup runs once, on the first call, and a concurrent first call waits for it. A failure is
// kept as well: if the function is not found, every later call returns null, so each user tests
// for that.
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

// A null path, an empty one and one that gives no text all become the empty string, which the two
// file tests below refuse. The text is copied, so the result does not depend on the ZYNString's
// life.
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
    // Only ENOENT counts as absent, which also covers a missing parent directory; any other
    // failure, such as a denied search, gives false. errno is read straight after stat, before
    // another call can change it.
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
    // The null test must come first, as LayoutOf dereferences the image.
    if (!image || LayoutOf(image) == BADFORMAT)
        return ZYN_WRITE_BAD_ARGUMENT;
    int width = 0, height = 0;
    image->GetSize(width, height);
    return width < 1 || height < 1 ? ZYN_WRITE_EMPTY_IMAGE : ZYN_WRITE_OK;
}

int WriterResult(HRESULT result)
{
    // Success is matched by value, not with FAILED: only S_OK and 1 pass, and any other code not
    // listed below, even a positive one, ends as ZYN_WRITE_OTHER_FAILURE.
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

namespace
{
// A success without an image also gives null, so callers need to test only the pointer.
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
    // Starts as null so that Keep has nothing to release when the engine fails before setting it.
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
    // The null path tells the engine to read from the block, the reverse of ReadFile.
    const HRESULT result = engine->Read(nullptr, static_cast<const unsigned char *>(block), length, image, page);
    return Keep(result, image);
}

ZYNMMImageWriteProp Request(ZYNMMImageFormat format, ZYNMMImageCompression compression, ZYNMMImageBPP depth,
                            int quality)
{
    // Fields not set below keep what the type's own construction gives them.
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

// Returns the length, with 0 for failure. *block is set only on success, and the caller then owns
// the array and must free it with delete[].
int WriteBlock(const ZYNPixelImage *image, unsigned char **block, const ZYNMMImageWriteProp &prop)
{
    ZYNMMRasterEngine *engine = Engine();
    if (!engine || !block)
        return 0;
    unsigned char *made = nullptr;
    int length = 0;
    const HRESULT result = engine->Write(image, made, length, prop);
    // A block can be left behind by a failed write or come with no length; it is freed here
    // because the caller will not see it.
    if (FAILED(result) || !made || length < 1)
    {
        delete[] made;
        return 0;
    }
    *block = made;
    return length;
}

// Keeps the same contract as WriteBlock: a new[] array and its length, or 0 with *block untouched.
// Sizes above the int range are refused because the length is returned as an int.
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
// Packs an opaque colour with red above green above blue: Rgb(1, 2, 3) is 0xFF010203.
constexpr uint32_t Rgb(unsigned r, unsigned g, unsigned b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

} // namespace

// Fills one index byte per pixel, top row first and without padding, by one of three routes:
// bilevel, grey or colour. After false, out may be partly filled, so go by the return value.
bool MakeIndexed(const ZYNPixelImage *image, Indexed &out)
{
    out = Indexed();
    if (CheckImage(image) != ZYN_WRITE_OK)
        return false;
    int width = 0, height = 0;
    image->GetSize(width, height);
    const size_t w = size_t(width), h = size_t(height);
    // Keeps w * h * 3 within size_t. With a 32-bit size_t, 40000 by 40000 is refused, since
    // 4294967295 / 3 / 40000 is 35791.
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
            // Rounds up to whole bytes: 12 pixels take (12 + 7) / 8 = 2.
            const size_t rowBytes = (w + 7) / 8;
            out.palette = {Rgb(0, 0, 0), Rgb(255, 255, 255)};
            out.grey = false;
            out.indices.resize(w * h);
            for (size_t y = 0; y < h; ++y)
            {
                const unsigned char *row = bits.get() + (h - 1 - y) * rowBytes;
                // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
                // The bit is itself the index, 0 for black and 1 for white.
                for (size_t x = 0; x < w; ++x)
                    out.indices[y * w + x] = (row[x >> 3] >> (7 - (x & 7))) & 1u;
            }
            return true;
        }
        if (layout == L || layout == LA || layout == L_f)
        {
            // Must stay in scope while pixels is read, as the pointer comes from the image it
            // holds.
            const ZYNWritableImage grey(image, L);
            const unsigned char *pixels = grey.Get() ? grey.Get()->GetPixelsToRead() : nullptr;
            if (!pixels)
                return false;
            out.palette.resize(256);
            // Entry k is grey level k, so the samples serve as indices unchanged: 200 maps to
            // 0xFFC8C8C8.
            for (unsigned k = 0; k < 256; ++k)
                out.palette[k] = Rgb(k, k, k);
            out.grey = true;
            out.indices.resize(w * h);
            for (size_t y = 0; y < h; ++y)
                std::memcpy(&out.indices[y * w], pixels + (h - 1 - y) * w, w);
            return true;
        }
        const ZYNWritableImage colour(image, RGB);
        const unsigned char *pixels = colour.Get() ? colour.Get()->GetPixelsToRead() : nullptr;
        if (!pixels)
            return false;
        // The picture's rows from the top: the image's last row first.
        zyncodec::EncodeSource source;
        source.width = uint32_t(w);
        source.height = uint32_t(h);
        source.pixelFormat = zyncodec::PixelFormat::RGB24;
        source.rgbOrder = true;
        // Points at the last row in memory and steps back by a negative stride. For 4 by 3 pixels,
        // rows are 12 bytes, so top is pixels + 24 and the third row read is at pixels + 0.
        source.top = pixels + (h - 1) * w * 3;
        source.stride = -ptrdiff_t(w * 3);
        zyncodec::QuantiseOptions exactOnly;
        exactOnly.reduce = false;
        zyncodec::IndexedPicture picture;
        if (zyncodec::Quantise(source, exactOnly, picture) != zyncodec::Status::Ok)
            return false;
        // Only the colour route sets exact; the other two leave the value that Indexed() gave it.
        out.exact = picture.exact;
        out.palette = std::move(picture.palette);
        out.indices = std::move(picture.indices);
        return true;
    }
    catch (const std::bad_alloc &)
    {
        // Drops the size and any vectors already filled, so that running out of memory leaves no
        // half-made picture.
        out = Indexed();
        return false;
    }
}

} // namespace zynformats
