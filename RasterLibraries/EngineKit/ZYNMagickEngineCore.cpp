// The broad-format raster engine.  See ZYNMagickEngineCore.h.
#include "ZYNMagickEngineCore.h"

#include "engine/ZYNFileDescription.h"
#include "engine/ZYNWritableLayout.h"
#include "ZYNDecodeBudget.h"
#include "ZYNMMColorProfile.h"
#include "ZYNMMImageMetadata.h"
#include "ZYNMMResultCodes.h"
#include "ZYNCodecLayerEngine.h"
#include "ZYNImageSignatures.h"
#include "ZYNOpenEngineCore.h"
#include "ZYNPictureCodec.h"
#include "ZYNPixelBufferAllocation.h"
#include "ZYNPixelImage.h"
#include "ZYNSGICodec.h"

#include <wand/MagickWand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace zynmagick
{
// The depth rules of the engine base, for the writers below.
ZYNMMImageBPP ZYNMMRasterEngineDepth(ZYNMMImageBPP wanted, ZYNMMImageBPP supported);

namespace
{

// ---------------------------------------------------------------------------
// The coders the engine lets MagickWand use, and how each is recognised.

using zynsig::BE32;
using zynsig::IsPICT;
using zynsig::IsPNM;
using zynsig::IsXWD;
using zynsig::LE16;
using zynsig::LE32;

bool Starts(const unsigned char *p, size_t n, const char *text)
{
    const size_t k = std::strlen(text);
    return n >= k && std::memcmp(p, text, k) == 0;
}

bool IsPSD(const unsigned char *p, size_t n)
{
    return n >= 26 && Starts(p, n, "8BPS") && p[4] == 0 && (p[5] == 1 || p[5] == 2);
}
bool IsSUN(const unsigned char *p, size_t n) { return n >= 32 && BE32(p) == 0x59A66A95u; }
bool IsXPM(const unsigned char *p, size_t n) { return Starts(p, n, "/* XPM */"); }
bool IsXBM(const unsigned char *p, size_t n) { return Starts(p, n, "#define"); }
bool IsSGI(const unsigned char *p, size_t n)
{
    return n >= 512 && p[0] == 0x01 && p[1] == 0xDA && p[2] <= 1 && (p[3] == 1 || p[3] == 2);
}
// MagickWand's icon coder leaks on directory entries whose data lies
// outside the file: such a directory is refused here.
bool IsICO(const unsigned char *p, size_t n)
{
    if (!(n >= 22 && p[0] == 0 && p[1] == 0 && (p[2] == 1 || p[2] == 2) && p[3] == 0 && LE16(p + 4) >= 1))
        return false;
    const size_t count = LE16(p + 4), directory = 6 + 16 * count;
    if (directory > n)
        return false;
    for (size_t i = 0; i < count; ++i)
    {
        const uint64_t size = LE32(p + 6 + 16 * i + 8), offset = LE32(p + 6 + 16 * i + 12);
        if (size == 0 || offset < directory || offset > n || size > n - offset)
            return false;
    }
    return true;
}

// MagickWand's XWD coder allocates the window name, the colour map and the
// pixel data from the header's sizes before reading them: a header whose
// parts do not fit the file is refused here, before any of that.
bool IsSoundXWD(const unsigned char *p, size_t n)
{
    if (!IsXWD(p, n))
        return false;
    const bool big = BE32(p + 4) == 7;
    auto field = [&](int k) { return uint64_t(big ? BE32(p + 4 * k) : LE32(p + 4 * k)); };
    const uint64_t header = field(0), format = field(2), depth = field(3), height = field(5),
                   bytesPerLine = field(12), colours = field(19);
    if (header < 100 || header > n || colours > (n - header) / 12)
        return false;
    // XY pixmaps hold one plane a bit of depth, Z pixmaps one.
    const uint64_t planes = format == 2 ? 1 : depth;
    if (planes == 0 || planes > 32 || bytesPerLine == 0)
        return false;
    const uint64_t left = n - header - 12 * colours;
    return height <= left / bytesPerLine / planes;
}
bool IsJP2(const unsigned char *p, size_t n)
{
    static const unsigned char box[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', '\r', '\n', 0x87, '\n'};
    return n >= sizeof box && std::memcmp(p, box, sizeof box) == 0;
}
bool IsJ2K(const unsigned char *p, size_t n)
{
    return n >= 4 && p[0] == 0xFF && p[1] == 0x4F && p[2] == 0xFF && p[3] == 0x51;
}
bool IsWBMP(const unsigned char *p, size_t n) { return n >= 4 && p[0] == 0 && p[1] == 0; }
bool IsMAC(const unsigned char *, size_t n) { return n >= 512; }

struct Coder
{
    const char *magick;
    ZYNMMImageFormat format;
    ZYNMMImageCompression compression; // when the file does not say
    bool (*signature)(const unsigned char *, size_t);
    // With extensions, the signature only confirms a file named so.
    const char *extensions[4];
    bool pages; // frames are pages (PSD's further frames are layers)
};

// In the order they are tried: signatures first, then the formats known by
// their names.  Targa files are the codec layer's (a header check, after
// every signature).
const Coder kCoders[] = {
    {"PSD", MMIF_PSD, MMIC_RLE, IsPSD, {}, false},
    {"SUN", MMIF_RAST, MMIC_UNCOMPRESSED, IsSUN, {}, true},
    {"XPM", MMIF_XPM, MMIC_UNCOMPRESSED, IsXPM, {}, true},
    {"XBM", MMIF_XBM, MMIC_UNCOMPRESSED, IsXBM, {}, true},
    {"PNM", MMIF_INVALID, MMIC_UNCOMPRESSED, IsPNM, {}, true},
    {"XWD", MMIF_XWD, MMIC_UNCOMPRESSED, IsSoundXWD, {}, true},
    {"ICO", MMIF_ICO, MMIC_UNCOMPRESSED, IsICO, {}, true},
    {"PICT", MMIF_PICT, MMIC_PACKBITS, IsPICT, {}, true},
    {"JP2", MMIF_JPEG2000, MMIC_COMPRESSED, IsJP2, {}, true},
    {"J2K", MMIF_JPEG2000, MMIC_COMPRESSED, IsJ2K, {}, true},
    {"WBMP", MMIF_WBMP, MMIC_UNCOMPRESSED, IsWBMP, {"wbmp"}, true},
    {"MAC", MMIF_MAC, MMIC_RLE, IsMAC, {"mac", "pntg", "paint"}, true},
};

std::string LowerExtension(const char *path)
{
    if (!path)
        return std::string();
    const char *slash = std::strrchr(path, '/');
    const char *dot = std::strrchr(slash ? slash : path, '.');
    std::string ext = dot ? dot + 1 : "";
    for (char &c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// True when the path names one of the formats known by their names: such a
// file is that format even where its first bytes also pass the Targa check.
bool NamedWithoutSignature(const char *path)
{
    const std::string ext = LowerExtension(path);
    for (const Coder &coder : kCoders)
        for (const char *e : coder.extensions)
            if (e && ext == e)
                return true;
    return false;
}

const Coder *FindCoder(const unsigned char *bytes, size_t size, const char *path)
{
    if (!bytes || size == 0)
        return nullptr;
    const std::string ext = LowerExtension(path);
    for (const Coder &coder : kCoders)
    {
        if (coder.extensions[0])
        {
            bool named = false;
            for (const char *e : coder.extensions)
                named = named || (e && ext == e);
            if (!named)
                continue;
        }
        if (coder.signature(bytes, size))
            return &coder;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// MagickWand, set up once per process and never terminated: the engine may
// be asked again at any time until the process ends.

void Silent(const ExceptionType, const char *, const char *) {}

// MagickWand loads its coder modules and reads its delegate, colour,
// locale, configuration, policy and magic tables on first use, behind
// checks that are not safe when two threads meet there.  Every table and
// module the engine's reads and writes reach is made here, once, before any
// thread uses a wand; afterwards they are only read.  (The MIME and font
// tables, which cost most to read, serve nothing the engine does.)
void WarmMagickTables()
{
    ExceptionInfo *exception = AcquireExceptionInfo();
    for (const Coder &coder : kCoders)
    {
        (void)GetMagickInfo(coder.magick, exception);
        (void)GetCoderInfo(coder.magick, exception);
        (void)IsRightsAuthorized(CoderPolicyDomain, ReadPolicyRights, coder.magick);
    }
    (void)GetDelegateInfo("*", "*", exception);
    (void)GetColorInfo("*", exception);
    (void)GetLocaleInfo_("*", exception);
    (void)GetConfigureInfo("*", exception);
    (void)GetMagicInfo(nullptr, 0, exception);
    DestroyExceptionInfo(exception);
}

// Set up once per process (the first caller runs it, concurrent callers
// wait for it): MagickWand's resource limits come from the library's
// decoding budget.  A limit above the system policy's stays at the
// policy's: MagickWand lets a program lower its policy, never raise it.
bool MagickReady()
{
    static const bool ready = [] {
        if (IsMagickWandInstantiated() == MagickFalse)
            MagickWandGenesis();
        SetWarningHandler(Silent);
        SetErrorHandler(Silent);
        const ZYNDecodeBudget &budget = ZYNGetDecodeBudget();
        const uint64_t side = std::min<uint64_t>(budget.maxImagePixels, Limits::kMaxSide);
        SetMagickResourceLimit(WidthResource, side);
        SetMagickResourceLimit(HeightResource, side);
        SetMagickResourceLimit(AreaResource, budget.maxImagePixels);
        // MagickWand's pixel cache holds 16-bit channels, up to twice the
        // bytes of the image it becomes: the budget's bytes in memory, as
        // many again mapped.
        SetMagickResourceLimit(MemoryResource, budget.maxImageBytes);
        SetMagickResourceLimit(MapResource, budget.maxImageBytes);
        // No pixel cache on disk: what does not fit the memory limits is refused.
        SetMagickResourceLimit(DiskResource, 0);
        SetMagickResourceLimit(ThreadResource, 1);
        SetMagickResourceLimit(ListLengthResource, Limits::FramesOf(budget.maxAnimationBytes));
        WarmMagickTables();
        return true;
    }();
    return ready;
}

struct WandDeleter
{
    void operator()(MagickWand *wand) const
    {
        if (wand)
            DestroyMagickWand(wand);
    }
};
using WandPtr = std::unique_ptr<MagickWand, WandDeleter>;

HRESULT WandFailure(MagickWand *wand)
{
    ExceptionType severity = UndefinedException;
    char *text = MagickGetException(wand, &severity);
    if (text)
        MagickRelinquishMemory(text);
    MagickClearException(wand);
    switch (severity)
    {
    case ResourceLimitError:
    case ResourceLimitFatalError:
        return ZYNMM_E_INVALIDFILE; // a header claiming more than any image may have
    case MissingDelegateError:
    case MissingDelegateFatalError:
        return ZYNMM_E_FORMATNOSUPPORT;
    case FileOpenError:
    case FileOpenFatalError:
        return ZYNMM_E_FILEOPEN;
    default:
        return ZYNMM_E_INVALIDFILE;
    }
}

// A read that MagickWand refused for its resources ("cache resources
// exhausted" is a cache error), after the frames passed
// the pixel limit: its pixel cache would not fit the memory that the byte
// budget gave it, so the byte budget is what refused the file.
HRESULT ReadFailure(MagickWand *wand)
{
    const ExceptionType severity = MagickGetExceptionType(wand);
    const HRESULT hr = WandFailure(wand);
    const bool resources = severity == ResourceLimitError || severity == ResourceLimitFatalError ||
                           severity == CacheError || severity == CacheFatalError;
    return resources ? ZYNMM_E_OVERBUDGET_BYTES : hr;
}

// An error (not a warning) left by a call that said it succeeded: some
// coders hand back the frames read so far with the error of the damaged one.
bool FailedQuietly(MagickWand *wand) { return MagickGetExceptionType(wand) >= ErrorException; }

// The outside bytes for MagickWand: a block, or a whole regular file read
// here so that MagickWand never interprets a path.
struct Source
{
    const char *path = nullptr;
    const unsigned char *data = nullptr;
    size_t size = 0;
    std::vector<unsigned char> owned;
};

HRESULT ReadWholeFile(const char *path, std::vector<unsigned char> &bytes)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ZYNMM_E_FILEOPEN;
    struct stat st;
    HRESULT hr = S_OK;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        hr = ZYNMM_E_FILEOPEN;
    else if (st.st_size <= 0 || uint64_t(st.st_size) > Limits::kMaxFileBytes)
        hr = ZYNMM_E_INVALIDFILE;
    if (SUCCEEDED(hr))
    {
        bytes.resize(size_t(st.st_size));
        size_t got = 0;
        while (got < bytes.size())
        {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += size_t(n);
        }
        if (got != bytes.size())
            hr = ZYNMM_E_READERROR;
    }
    ::close(fd);
    return hr;
}

// What the engine does with a request: the engine core's bitmap for the
// common formats, else the coder and the bytes for MagickWand.
// SGI and picture files are read by the raster processor's own code, in
// this engine too: MagickWand never sees them.
enum class OwnFormat
{
    None,
    SGI,
    Picture,
};

bool IsPicture(const unsigned char *p, size_t n)
{
    return n >= ZYNPicture::kHeaderBytes && std::memcmp(p, "ZPIC", 4) == 0;
}

struct Opened
{
    std::unique_ptr<zyncodec::Bitmap> bitmap;
    const Coder *coder = nullptr;
    OwnFormat own = OwnFormat::None;
    Source source;
};

HRESULT OpenSource(const char *path, const unsigned char *buffer, int length, Opened &opened)
{
    if (path ? *path == '\0' : (!buffer || length <= 0))
        return E_INVALIDARG;
    HRESULT core = S_OK;
    opened.bitmap = zynengine::Open(path, buffer, length, &core);
    // A file named as a format without a signature goes to that format's
    // coder first, also when it passes the Targa header check.
    const bool named = NamedWithoutSignature(path);
    if (opened.bitmap && !(named && opened.bitmap->GetRawFormat() == zyncodec::RawFormat::TGA))
        return S_OK;
    opened.bitmap.reset();
    // The core refuses what it does not recognise as "not supported"; the
    // formats it recognises but cannot read stay refused.
    if (FAILED(core) && core != ZYNMM_E_FORMATNOSUPPORT && !named)
        return core;
    const HRESULT refused = FAILED(core) ? core : ZYNMM_E_FORMATNOSUPPORT;
    Source &s = opened.source;
    s.path = path;
    if (path)
    {
        const HRESULT hr = ReadWholeFile(path, s.owned);
        if (FAILED(hr))
            return hr;
        s.data = s.owned.data();
        s.size = s.owned.size();
    }
    else
    {
        s.data = buffer;
        s.size = size_t(length);
    }
    const zyncodec::RawFormat kind = zyncodec::Bitmap::Sniff(s.data, s.size);
    if (kind != zyncodec::RawFormat::Other && !(named && kind == zyncodec::RawFormat::TGA))
        return refused;
    opened.own = IsSGI(s.data, s.size) ? OwnFormat::SGI : IsPicture(s.data, s.size) ? OwnFormat::Picture : OwnFormat::None;
    if (opened.own != OwnFormat::None)
        return S_OK;
    opened.coder = FindCoder(s.data, s.size, path);
    return opened.coder ? S_OK : refused;
}

// Pings (no pixels) or reads every frame with the source's coder forced.
HRESULT LoadWand(const Opened &opened, bool ping, WandPtr &out)
{
    if (!MagickReady())
        return ZYNMM_E_NOLIB;
    WandPtr wand(NewMagickWand());
    if (!wand)
        return E_OUTOFMEMORY;
    // The coder prefix makes MagickWand skip its own format detection both
    // for pings and for reads: only the coder chosen here ever runs.
    const std::string prefixed = std::string(opened.coder->magick) + ":";
    if (MagickSetFormat(wand.get(), opened.coder->magick) == MagickFalse ||
        MagickSetFilename(wand.get(), prefixed.c_str()) == MagickFalse)
        return WandFailure(wand.get());
    const Source &s = opened.source;
    // Frames are checked against the limits from a ping before any pixel is
    // decoded, whatever a coder does with its header.
    if (MagickPingImageBlob(wand.get(), s.data, s.size) == MagickFalse)
        return WandFailure(wand.get());
    if (FailedQuietly(wand.get()))
        return WandFailure(wand.get());
    const size_t frames = MagickGetNumberImages(wand.get());
    if (frames == 0)
        return ZYNMM_E_INVALIDFILE;
    for (size_t i = 0; i < frames; ++i)
    {
        MagickSetIteratorIndex(wand.get(), ssize_t(i));
        const uint64_t w = MagickGetImageWidth(wand.get()), h = MagickGetImageHeight(wand.get());
        if (w == 0 || h == 0 || w > Limits::kMaxSide || h > Limits::kMaxSide)
            return ZYNMM_E_INVALIDFILE;
        // Before MagickWand reads any pixel: the pixel limit of the budget
        // (the layout, and so the bytes, are known once the pixels are
        // read, and ReadFrame checks them).  Pings describe any size.
        const ZYNBudgetLimit limit = ping ? ZYNBudgetLimit::None : ZYNCheckImageBudget(w, h, 1);
        // (A byte a pixel is the least any layout takes.)
        if (limit != ZYNBudgetLimit::None)
            return ZYNBudgetResult(limit);
    }
    if (!ping)
    {
        ClearMagickWand(wand.get());
        if (MagickSetFormat(wand.get(), opened.coder->magick) == MagickFalse ||
            MagickSetFilename(wand.get(), prefixed.c_str()) == MagickFalse)
            return WandFailure(wand.get());
        if (MagickReadImageBlob(wand.get(), s.data, s.size) == MagickFalse)
            return ReadFailure(wand.get());
        if (FailedQuietly(wand.get()))
            return ReadFailure(wand.get());
        if (MagickGetNumberImages(wand.get()) == 0)
            return ZYNMM_E_INVALIDFILE;
    }
    out = std::move(wand);
    return S_OK;
}

int PageCount(const Opened &opened, MagickWand *wand)
{
    if (!opened.coder->pages)
        return 1;
    const size_t n = MagickGetNumberImages(wand);
    return n > size_t(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(n);
}

HRESULT SelectFrame(const Opened &opened, MagickWand *wand, int page)
{
    if (page < 0 || page >= PageCount(opened, wand))
        return E_INVALIDARG;
    return MagickSetIteratorIndex(wand, page) != MagickFalse ? S_OK : E_INVALIDARG;
}

double DpiOf(MagickWand *wand, bool vertical)
{
    double x = 0.0, y = 0.0;
    if (MagickGetImageResolution(wand, &x, &y) == MagickFalse)
        return 0.0;
    double dpi = vertical ? y : x;
    if (MagickGetImageUnits(wand) == PixelsPerCentimeterResolution)
        dpi *= 2.54;
    return std::isfinite(dpi) && dpi > 0.0 && dpi < 1e7 ? dpi : 0.0;
}

// ---------------------------------------------------------------------------
// Frames into the library's images.

// The layout from the pixels themselves (MagickWand's own type answer only
// repeats what the coder recorded): black and white only for 1-bit and
// two-colour frames, so that an 8-bit grey picture that happens to hold two
// levels stays grey.
ZYNPixelImageFormat LayoutOf(MagickWand *wand)
{
    ExceptionInfo *exception = AcquireExceptionInfo();
    const ImageType type = exception ? IdentifyImageType(GetImageFromMagickWand(wand), exception) : UndefinedType;
    if (exception)
        DestroyExceptionInfo(exception);
    switch (type)
    {
    case BilevelType: {
        const size_t colours = MagickGetImageColors(wand);
        return MagickGetImageDepth(wand) == 1 || (colours > 0 && colours <= 2) ? BILEVEL : L;
    }
    case GrayscaleType:
        return L;
    case GrayscaleMatteType:
        return LA;
    case PaletteMatteType:
    case PaletteBilevelMatteType:
    case TrueColorMatteType:
    case ColorSeparationMatteType:
        return RGBA;
    default:
        return MagickGetImageAlphaChannel(wand) != MagickFalse ? RGBA : RGB;
    }
}

const char *ExportMap(ZYNPixelImageFormat format)
{
    switch (format)
    {
    case L:
    case BILEVEL:
        return "R"; // grey frames carry the level in every colour channel
    case LA:
        return "RA";
    case RGBA:
        return "RGBA";
    default:
        return "RGB";
    }
}

void ApplyResolution(MagickWand *wand, ZYNPixelImage &image)
{
    ZYNFileDescription::SetResolution(image, DpiOf(wand, false), DpiOf(wand, true));
}

// The embedded block of a frame under MagickWand's profile name, or empty.
std::vector<unsigned char> ProfileOf(MagickWand *wand, const char *name)
{
    size_t length = 0;
    unsigned char *data = MagickGetImageProfile(wand, name, &length);
    std::vector<unsigned char> bytes;
    if (data && length > 0 && length <= size_t(std::numeric_limits<int>::max()))
        bytes.assign(data, data + length);
    if (data)
        MagickRelinquishMemory(data);
    return bytes;
}

// The EXIF block of a frame without the "Exif\0\0" MagickWand may keep before it.
std::vector<unsigned char> ExifOf(MagickWand *wand)
{
    std::vector<unsigned char> exif = ProfileOf(wand, "exif");
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0)
        exif.erase(exif.begin(), exif.begin() + 6);
    return exif;
}

// Resolution, profile and EXIF entries of the frame.
void DescribeFrame(MagickWand *wand, ZYNPixelImage &image, bool upright)
{
    ApplyResolution(wand, image);
    ZYNFileDescription::AttachEmbedded(image, ProfileOf(wand, "icc"), ExifOf(wand),
                                       ZYNFileDescription::ReadEmbedded{false, upright});
}

HRESULT ReadBilevel(MagickWand *wand, int width, int height, bool upright, ZYNPixelImage *&image)
{
    std::unique_ptr<unsigned char[]> grey(new (std::nothrow) unsigned char[size_t(width)]);
    if (!grey)
        return E_OUTOFMEMORY;
    ZYNPixelImage *made = new (std::nothrow) ZYNPixelImage(width, height, BILEVEL);
    if (!made)
        return E_OUTOFMEMORY;
    HRESULT hr = made->GetFormat() == BILEVEL ? S_OK : E_OUTOFMEMORY;
    for (int row = 0; SUCCEEDED(hr) && row < height; ++row)
    {
        // Row 0 of the image is the picture's bottom row.
        if (MagickExportImagePixels(wand, 0, height - 1 - row, size_t(width), 1, "R", CharPixel, grey.get()) ==
            MagickFalse)
        {
            hr = WandFailure(wand);
            break;
        }
        if (!zynengine::StoreGreyRow(*made, row, grey.get(), unsigned(width)))
            hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr))
    {
        made->Release();
        return hr;
    }
    DescribeFrame(wand, *made, upright);
    image = made;
    return S_OK;
}

HRESULT ReadFrame(MagickWand *wand, ZYNPixelImage *&image)
{
    image = nullptr;
    // Some coders (Targa) keep the rows in file order and only record where
    // the first row belongs: put the picture upright first.
    const OrientationType orientation = MagickGetImageOrientation(wand);
    const bool turned = orientation != UndefinedOrientation && orientation != TopLeftOrientation;
    if (turned && MagickAutoOrientImage(wand) == MagickFalse)
        return WandFailure(wand);
    const size_t w = MagickGetImageWidth(wand), h = MagickGetImageHeight(wand);
    if (w == 0 || h == 0 || w > Limits::kMaxSide || h > Limits::kMaxSide)
        return ZYNMM_E_INVALIDFILE;
    const ColorspaceType space = MagickGetImageColorspace(wand);
    // Exported channels are the stored ones: CMYK, YCbCr, Lab ... frames are
    // turned into sRGB first.
    if (space != sRGBColorspace && space != RGBColorspace && space != GRAYColorspace &&
        space != TransparentColorspace && space != UndefinedColorspace &&
        MagickTransformImageColorspace(wand, sRGBColorspace) == MagickFalse)
        return WandFailure(wand);
    const int width = int(w), height = int(h);
    const ZYNPixelImageFormat format = LayoutOf(wand);
    const HRESULT budget = ZYNCheckPixelImageBudget(w, h, format);
    if (FAILED(budget))
        return budget;
    if (format == BILEVEL)
        return ReadBilevel(wand, width, height, turned, image);
    const unsigned int bytes = ZYNPixelBufferSize(width, height, format);
    if (bytes == 0)
        return ZYNMM_E_INVALIDFILE;
    std::unique_ptr<unsigned char[]> pixels(ZYNNewPixelBuffer(bytes, PIXELS_UNFILLED));
    if (!pixels)
        return E_OUTOFMEMORY;
    const size_t rowBytes = bytes / unsigned(height);
    const char *map = ExportMap(format);
    for (int y = 0; y < height; ++y)
        if (MagickExportImagePixels(wand, 0, y, w, 1, map, CharPixel,
                                    pixels.get() + size_t(height - 1 - y) * rowBytes) == MagickFalse)
            return WandFailure(wand);
    ZYNPixelImage *made = new (std::nothrow) ZYNPixelImage(width, height, format, pixels.get(), DEALLOCATE_WITH_DELETE);
    if (!made)
        return E_OUTOFMEMORY;
    unsigned char *handed = pixels.release();
    if (made->GetPixelsToRead() != handed)
    {
        made->Release();
        return E_OUTOFMEMORY;
    }
    DescribeFrame(wand, *made, turned);
    image = made;
    return S_OK;
}

// PCX and DCX pages keep the layouts the engine gave them when MagickWand
// read these formats: the narrowest that holds every pixel exactly.  A
// colour page whose pixels are all grey becomes L, one whose pixels are all
// black or white BILEVEL, so that the black-and-white pictures MagickWand's
// PCX writer stores as 24-bit pages read back black and white.
HRESULT NarrowToPixels(ZYNPixelImage *&image)
{
    if (!image || image->GetFormat() != RGB || !image->GetPixelsToRead())
        return S_OK;
    int width = 0, height = 0;
    image->GetSize(width, height);
    const unsigned char *rgb = image->GetPixelsToRead();
    const size_t count = size_t(width) * size_t(height);
    bool grey = true, blackAndWhite = true;
    for (size_t i = 0; i < count && grey; ++i)
    {
        const unsigned char *p = rgb + 3 * i;
        grey = p[0] == p[1] && p[1] == p[2];
        blackAndWhite = blackAndWhite && (p[0] == 0 || p[0] == 255);
    }
    if (!grey)
        return S_OK;
    const ZYNPixelImageFormat format = blackAndWhite ? BILEVEL : L;
    ZYNPixelImage *made = new (std::nothrow) ZYNPixelImage(width, height, format);
    if (!made)
        return E_OUTOFMEMORY;
    unsigned char *levels = format == L ? made->GetPixelsToModify() : nullptr;
    std::unique_ptr<unsigned char[]> row(format == BILEVEL ? new (std::nothrow) unsigned char[size_t(width)] : nullptr);
    bool ok = made->GetFormat() == format && (levels || row);
    for (int y = 0; ok && y < height; ++y)
    {
        const unsigned char *source = rgb + size_t(y) * size_t(width) * 3;
        unsigned char *target = levels ? levels + size_t(y) * size_t(width) : row.get();
        for (int x = 0; x < width; ++x)
            target[x] = source[3 * size_t(x)];
        if (!levels)
            ok = zynengine::StoreGreyRow(*made, y, target, unsigned(width));
    }
    if (!ok)
    {
        made->Release();
        return E_OUTOFMEMORY;
    }
    made->SetXPixelSize(image->GetXPixelSize());
    made->SetYPixelSize(image->GetYPixelSize());
    image->Release();
    image = made;
    return S_OK;
}

// A frame of the codec layer as a new image.
HRESULT ReadCodecFrame(zyncodec::Bitmap &bitmap, ZYNPixelImage *&image)
{
    HRESULT hr = zynengine::ReadImage(bitmap, image);
    const zyncodec::RawFormat format = bitmap.GetRawFormat();
    if (SUCCEEDED(hr) && (format == zyncodec::RawFormat::PCX || format == zyncodec::RawFormat::DCX))
        hr = NarrowToPixels(image);
    if (FAILED(hr) && image)
    {
        image->Release();
        image = nullptr;
    }
    return hr;
}

ZYNMMImageCompression CompressionOf(MagickWand *wand, const Coder &coder)
{
    switch (MagickGetImageCompression(wand))
    {
    case NoCompression:
        return MMIC_UNCOMPRESSED;
    case RLECompression:
        return coder.format == MMIF_PICT ? MMIC_PACKBITS : MMIC_RLE;
    case Group4Compression:
        return MMIC_FAX_G4;
    case FaxCompression:
        return MMIC_FAX_G3;
    case LZWCompression:
        return MMIC_LZW;
    case JPEGCompression:
        return MMIC_JPEG;
    case ZipCompression:
    case ZipSCompression:
    case JPEG2000Compression:
        return MMIC_COMPRESSED;
    default:
        return coder.compression;
    }
}

// The depth of the frame as stored, from the ping (no pixels).
ZYNMMImageBPP StoredDepth(MagickWand *wand)
{
    const size_t colours = MagickGetImageColors(wand);
    const size_t depth = std::max<size_t>(1, MagickGetImageDepth(wand));
    const bool alpha = MagickGetImageAlphaChannel(wand) != MagickFalse;
    size_t bits;
    if (colours > 0 && colours <= 256 && !alpha)
        bits = colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
    else
        bits = depth * ((MagickGetImageColorspace(wand) == GRAYColorspace ? 1 : 3) + (alpha ? 1 : 0));
    if (bits > 32)
        return alpha ? MMIBPP_32 : MMIBPP_24;
    static const struct
    {
        size_t bits;
        ZYNMMImageBPP depth;
    } steps[] = {{1, MMIBPP_1}, {2, MMIBPP_2}, {3, MMIBPP_3},   {4, MMIBPP_4},   {5, MMIBPP_5},  {6, MMIBPP_6},
                 {7, MMIBPP_7}, {8, MMIBPP_8}, {16, MMIBPP_16}, {24, MMIBPP_24}, {32, MMIBPP_32}};
    for (const auto &s : steps)
        if (bits <= s.bits)
            return s.depth;
    return MMIBPP_32;
}

// ---------------------------------------------------------------------------
// Writing through MagickWand.

struct Writer
{
    ZYNMMImageFormat format;
    const char *magick;
    ZYNMMImageBPP depths;
    // Compressions a request may name besides MMIC_DEFAULT.
    ZYNMMImageCompression compressions[2];
};

constexpr ZYNMMImageBPP k1824 = MMIBPP_1 | MMIBPP_8 | MMIBPP_24 | MMIBPP_32;

const Writer kWriters[] = {
    {MMIF_CALS, "CALS", MMIBPP_1, {MMIC_FAX_G4}},
    {MMIF_PCX, "PCX", k1824, {MMIC_RLE}},
    {MMIF_PICT, "PICT", MMIBPP_8 | MMIBPP_24 | MMIBPP_32, {MMIC_PACKBITS}},
    {MMIF_PSD, "PSD", k1824, {MMIC_UNCOMPRESSED, MMIC_RLE}},
    {MMIF_RAST, "SUN", k1824, {MMIC_UNCOMPRESSED, MMIC_RLE}},
    {MMIF_TGA, "TGA", MMIBPP_8 | MMIBPP_24 | MMIBPP_32, {MMIC_UNCOMPRESSED, MMIC_RLE}},
    {MMIF_XPM, "XPM", MMIBPP_1 | MMIBPP_8, {MMIC_UNCOMPRESSED}},
    {MMIF_XWD, "XWD", MMIBPP_1 | MMIBPP_8 | MMIBPP_24, {MMIC_UNCOMPRESSED}},
};

const Writer *FindWriter(ZYNMMImageFormat format)
{
    for (const Writer &w : kWriters)
        if (w.format == format)
            return &w;
    return nullptr;
}

// The depth of what the format stores of the image.
ZYNMMImageBPP OwnDepth(ZYNPixelImageFormat stored)
{
    switch (stored)
    {
    case BILEVEL:
        return MMIBPP_1;
    case L:
        return MMIBPP_8;
    case RGB:
    case BGR:
        return MMIBPP_24;
    default:
        return MMIBPP_32; // the alpha layouts
    }
}

ZYNPixelImageFormat LayoutOfDepth(ZYNMMImageBPP depth)
{
    switch (depth)
    {
    case MMIBPP_1:
        return BILEVEL;
    case MMIBPP_8:
        return L;
    case MMIBPP_32:
        return RGBA;
    default:
        return RGB;
    }
}

struct ImageRelease
{
    void operator()(ZYNPixelImage *image) const
    {
        if (image)
            image->Release();
    }
};

HRESULT EncodeMagick(const ZYNPixelImage *source, const ZYNMMImageWriteProp &prop, const Writer &writer,
                     std::vector<unsigned char> &out)
{
    out.clear();
    if (!source)
        return E_INVALIDARG;
    ZYNPixelImage &original = const_cast<ZYNPixelImage &>(*source);
    CompressionType compression = UndefinedCompression;
    if (prop._comp != MMIC_DEFAULT)
    {
        const bool named = prop._comp == writer.compressions[0] || prop._comp == writer.compressions[1];
        if (!named)
            return ZYNMM_E_COMPNOTSUPPORT;
        compression = prop._comp == MMIC_UNCOMPRESSED ? NoCompression
                      : prop._comp == MMIC_FAX_G4     ? Group4Compression
                                                      : RLECompression;
    }
    ZYNMMImageBPP depth = prop._bpp;
    if (depth == MMIBPP_DEFAULT || depth == MMIBPP_NONE)
        depth = OwnDepth(ZYNWritableLayout::For(original.GetFormat(), writer.format));
    if ((depth & writer.depths) == MMIBPP_NONE)
        depth = ZYNMMRasterEngineDepth(depth, writer.depths);
    if (depth == MMIBPP_NONE)
        return ZYNMM_E_FORMATNOSUPPORT;
    // Every layout goes to MagickWand as 8-bit RGB or RGBA, grey and
    // black-and-white pictures marked as such after import.
    const ZYNPixelImageFormat want = LayoutOfDepth(depth);
    const ZYNPixelImageFormat carrier = want == RGBA ? RGBA : RGB;
    std::unique_ptr<ZYNPixelImage, ImageRelease> converted;
    const ZYNPixelImage *use = source;
    if (want == BILEVEL || want == L)
    {
        // Grey levels (and black and white) through a grey copy, so that
        // colour turns grey as the library turns it.
        std::unique_ptr<ZYNPixelImage, ImageRelease> grey;
        if (original.GetFormat() != L)
        {
            grey.reset(ZYNWritableLayout::Convert(*source, L));
            if (!grey || grey->GetFormat() != L)
                return E_OUTOFMEMORY;
        }
        const ZYNPixelImage *g = grey ? grey.get() : source;
        converted.reset(g->Duplicate(RGB));
        use = converted.get();
    }
    else if (original.GetFormat() != carrier)
    {
        converted.reset(ZYNWritableLayout::Convert(*source, carrier));
        use = converted.get();
    }
    if (!use || const_cast<ZYNPixelImage *>(use)->GetFormat() != carrier || !use->GetPixelsToRead())
        return E_OUTOFMEMORY;
    int width = 0, height = 0;
    use->GetSize(width, height);
    if (width < 1 || height < 1)
        return E_INVALIDARG;
    const size_t channels = carrier == RGBA ? 4 : 3, rowBytes = size_t(width) * channels;
    // MagickWand takes rows from the top: the image's last row first.
    std::vector<unsigned char> top(rowBytes * size_t(height));
    const unsigned char *pixels = use->GetPixelsToRead();
    for (int y = 0; y < height; ++y)
        std::memcpy(&top[size_t(y) * rowBytes], pixels + size_t(height - 1 - y) * rowBytes, rowBytes);
    if (!MagickReady())
        return ZYNMM_E_NOLIB;
    WandPtr wand(NewMagickWand());
    if (!wand)
        return E_OUTOFMEMORY;
    MagickWand *m = wand.get();
    if (MagickConstituteImage(m, size_t(width), size_t(height), carrier == RGBA ? "RGBA" : "RGB", CharPixel,
                              top.data()) == MagickFalse)
        return WandFailure(m);
    // Rows were handed over from the top; writers that record the corner of
    // the first row (Targa) record it so.
    bool ok = MagickSetImageOrientation(m, TopLeftOrientation) != MagickFalse;
    if (ok && want == BILEVEL)
        ok = MagickSetImageType(m, BilevelType) != MagickFalse && MagickSetImageDepth(m, 1) != MagickFalse;
    else if (ok && want == L)
        ok = MagickSetImageType(m, GrayscaleType) != MagickFalse;
    if (writer.format == MMIF_CALS)
        compression = Group4Compression;
    if (ok && compression != UndefinedCompression)
        ok = MagickSetImageCompression(m, compression) != MagickFalse;
    double dx = 0.0, dy = 0.0;
    ZYNFileDescription::ResolutionOf(*use, false, dx, dy);
    // A request that names the image's own resolution keeps its exact values.
    if (prop._resolution > 0.0f &&
        prop._resolution != float(ZYNFileDescription::RoundedDotsPerInch(use->GetXPixelSize())))
        dx = dy = prop._resolution;
    if (ok && dx > 0.0 && dy > 0.0)
        ok = MagickSetImageUnits(m, PixelsPerInchResolution) != MagickFalse &&
             MagickSetImageResolution(m, dx, dy) != MagickFalse;
    if (ok)
        ok = MagickSetImageFormat(m, writer.magick) != MagickFalse;
    if (!ok)
        return WandFailure(m);
    size_t length = 0;
    unsigned char *blob = MagickGetImageBlob(m, &length);
    if (!blob || length == 0 || FailedQuietly(m))
    {
        if (blob)
            MagickRelinquishMemory(blob);
        return WandFailure(m);
    }
    try
    {
        out.assign(blob, blob + length);
    }
    catch (...)
    {
        MagickRelinquishMemory(blob);
        throw;
    }
    MagickRelinquishMemory(blob);
    return S_OK;
}

// ---------------------------------------------------------------------------
// SGI and picture files, from their headers and through the raster
// processor's decoders.

bool OwnHeaderIsSound(const Opened &o)
{
    const Source &s = o.source;
    if (o.own == OwnFormat::SGI)
    {
        ZYNSGI::Header header;
        return ZYNSGI::ReadHeader(s.data, s.size, header);
    }
    ZYNPicture::Header header;
    return ZYNPicture::ReadHeader(s.data, s.size, header);
}

HRESULT DescribeOwn(const Opened &o, ZYNMMImageProp &prop, ZYNMMImageSize &size)
{
    const Source &s = o.source;
    prop._frameDelay = 0.0f;
    size._xResolution = size._yResolution = 0;
    if (o.own == OwnFormat::SGI)
    {
        ZYNSGI::Header header;
        if (!ZYNSGI::ReadHeader(s.data, s.size, header))
            return ZYNMM_E_INVALIDFILE;
        static const ZYNMMImageBPP kDepthOfChannels[] = {MMIBPP_8, MMIBPP_16, MMIBPP_24, MMIBPP_32};
        prop._format = MMIF_SGI;
        prop._comp = header.storage == 1 ? MMIC_RLE : MMIC_UNCOMPRESSED;
        prop._bpp = kDepthOfChannels[header.channels - 1];
        size._width = header.width;
        size._height = header.height;
        return S_OK;
    }
    ZYNPicture::Header header;
    if (!ZYNPicture::ReadHeader(s.data, s.size, header))
        return ZYNMM_E_INVALIDFILE;
    prop._format = MMIF_PICTURE;
    prop._comp = MMIC_UNCOMPRESSED;
    prop._bpp = MMIBPP_24;
    size._width = header.width;
    size._height = header.height;
    return S_OK;
}

HRESULT ReadOwn(const Opened &o, ZYNPixelImage *&image)
{
    HRESULT hr = S_OK;
    const Source &s = o.source;
    image = o.own == OwnFormat::SGI ? ZYNSGI::MakeImage(s.data, s.size, &hr) : ZYNPicture::MakeImage(s.data, s.size, &hr);
    return image ? S_OK : hr;
}

// ---------------------------------------------------------------------------
// The engine.

template <typename Body> HRESULT Contained(Body &&body)
{
    try
    {
        return body();
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_FAIL;
    }
}

class MagickEngine final : public zynengine::CodecLayerEngine
{
  public:
    MagickEngine();

    HRESULT GetNumberOfPages(const char *path, const unsigned char *buffer, int length, int &pages) override;
    HRESULT GetNumberOfTiles(const char *path, const unsigned char *buffer, int length, int &tiles) override;
    HRESULT GetImageInfo(const char *path, const unsigned char *buffer, int length, ZYNMMImageProp &prop,
                         ZYNMMImageSize &size, int page) override;
    HRESULT GetImageData(const char *path, const unsigned char *buffer, int length, ZYNMMColorProfile *&profile,
                         int page) override;
    HRESULT GetImageData(const char *path, const unsigned char *buffer, int length, ZYNMMImageMetadata &metadata,
                         int page) override;
    HRESULT Read(const char *path, const unsigned char *buffer, int length, ZYNPixelImage *&image, int page) override;
    HRESULT Write(const ZYNPixelImage *image, unsigned char *&buffer, int &length,
                  const ZYNMMImageWriteProp &prop) override;
    HRESULT Write(const ZYNPixelImage *image, ZYNUnicodeString path, const ZYNMMImageWriteProp &prop) override;

    static ZYNMMImageBPP Best(ZYNMMImageBPP wanted, ZYNMMImageBPP supported)
    {
        return GetBestBPP(wanted, MMIBPP_24, supported);
    }

  private:
    HRESULT Encode(const ZYNPixelImage *image, const ZYNMMImageWriteProp &prop, std::vector<unsigned char> &out);
};

constexpr ZYNMMImageBPP kIndexed =
    MMIBPP_1 | MMIBPP_2 | MMIBPP_3 | MMIBPP_4 | MMIBPP_5 | MMIBPP_6 | MMIBPP_7 | MMIBPP_8;
constexpr ZYNMMImageBPP kAny = kIndexed | MMIBPP_16 | MMIBPP_24 | MMIBPP_32;

MagickEngine::MagickEngine()
{
    // The common formats, as the engine core reads and writes them.
    AnnounceCommonFormats();
    // Targa, read by the engine core and written by MagickWand, and the
    // formats of MagickWand's coders.
    Announce(MMIF_TGA, MMIC_UNCOMPRESSED, MMIBPP_8 | MMIBPP_16 | MMIBPP_24 | MMIBPP_32,
             MMIBPP_8 | MMIBPP_24 | MMIBPP_32);
    Announce(MMIF_TGA, MMIC_RLE, MMIBPP_8 | MMIBPP_16 | MMIBPP_24 | MMIBPP_32, MMIBPP_8 | MMIBPP_24 | MMIBPP_32);
    Announce(MMIF_PCX, MMIC_RLE, MMIBPP_1 | MMIBPP_2 | MMIBPP_3 | MMIBPP_4 | MMIBPP_8 | MMIBPP_24 | MMIBPP_32, k1824);
    Announce(MMIF_DCX, MMIC_RLE, MMIBPP_1 | MMIBPP_2 | MMIBPP_3 | MMIBPP_4 | MMIBPP_8 | MMIBPP_24 | MMIBPP_32,
             MMIBPP_NONE);
    Announce(MMIF_PSD, MMIC_RLE, MMIBPP_1 | MMIBPP_8 | MMIBPP_16 | MMIBPP_24 | MMIBPP_32, k1824);
    Announce(MMIF_PSD, MMIC_UNCOMPRESSED, MMIBPP_1 | MMIBPP_8 | MMIBPP_16 | MMIBPP_24 | MMIBPP_32, k1824);
    Announce(MMIF_PICT, MMIC_PACKBITS, kAny, MMIBPP_8 | MMIBPP_24 | MMIBPP_32);
    Announce(MMIF_RAST, MMIC_UNCOMPRESSED, MMIBPP_1 | MMIBPP_8 | MMIBPP_24 | MMIBPP_32, k1824);
    Announce(MMIF_RAST, MMIC_RLE, MMIBPP_1 | MMIBPP_8 | MMIBPP_24 | MMIBPP_32, k1824);
    Announce(MMIF_XPM, MMIC_UNCOMPRESSED, kIndexed | MMIBPP_24 | MMIBPP_32, MMIBPP_1 | MMIBPP_8);
    Announce(MMIF_XBM, MMIC_UNCOMPRESSED, MMIBPP_1, MMIBPP_NONE);
    Announce(MMIF_XWD, MMIC_UNCOMPRESSED, kAny, MMIBPP_1 | MMIBPP_8 | MMIBPP_24);
    Announce(MMIF_CALS, MMIC_FAX_G4, MMIBPP_1, MMIBPP_1);
    Announce(MMIF_ICO, MMIC_UNCOMPRESSED, MMIBPP_1 | MMIBPP_4 | MMIBPP_8 | MMIBPP_24 | MMIBPP_32, MMIBPP_NONE);
    Announce(MMIF_WBMP, MMIC_UNCOMPRESSED, MMIBPP_1, MMIBPP_NONE);
    Announce(MMIF_MAC, MMIC_RLE, MMIBPP_1, MMIBPP_NONE);
    Announce(MMIF_JPEG2000, MMIC_COMPRESSED, MMIBPP_8 | MMIBPP_16 | MMIBPP_24 | MMIBPP_32, MMIBPP_NONE);
}

// Opens the source and selects the page: the common formats as a codec-layer
// bitmap (o.bitmap), every other one as a MagickWand frame (`wand`; pinged
// only when `ping`).
HRESULT OpenMagickPage(const char *path, const unsigned char *buffer, int length, int page, bool ping, Opened &o,
                 WandPtr &wand)
{
    HRESULT hr = OpenSource(path, buffer, length, o);
    if (FAILED(hr))
        return hr;
    if (o.bitmap)
        return zynengine::SelectPage(*o.bitmap, page);
    if (o.own != OwnFormat::None)
        return page != 0 ? E_INVALIDARG : OwnHeaderIsSound(o) ? S_OK : ZYNMM_E_INVALIDFILE;
    hr = LoadWand(o, ping, wand);
    return SUCCEEDED(hr) ? SelectFrame(o, wand.get(), page) : hr;
}

HRESULT MagickEngine::GetNumberOfPages(const char *path, const unsigned char *buffer, int length, int &pages)
{
    return Contained([&] {
        pages = 0;
        Opened o;
        HRESULT hr = OpenSource(path, buffer, length, o);
        if (FAILED(hr))
            return hr;
        if (o.bitmap)
        {
            pages = zynengine::CountPages(*o.bitmap);
            return S_OK;
        }
        if (o.own != OwnFormat::None)
        {
            if (!OwnHeaderIsSound(o))
                return ZYNMM_E_INVALIDFILE;
            pages = 1;
            return S_OK;
        }
        WandPtr wand;
        hr = LoadWand(o, true, wand);
        if (FAILED(hr))
            return hr;
        pages = PageCount(o, wand.get());
        return S_OK;
    });
}

HRESULT MagickEngine::GetNumberOfTiles(const char *path, const unsigned char *buffer, int length, int &tiles)
{
    return Contained([&] {
        tiles = 0;
        Opened o;
        HRESULT hr = OpenSource(path, buffer, length, o);
        if (FAILED(hr))
            return hr;
        // Only TIFF files have tiles; the other formats are read whole.
        if (o.bitmap)
            tiles = static_cast<int>(
                std::min<uint32_t>(o.bitmap->GetFrameInfo().tileCount, uint32_t(std::numeric_limits<int>::max())));
        return S_OK;
    });
}

HRESULT MagickEngine::GetImageInfo(const char *path, const unsigned char *buffer, int length, ZYNMMImageProp &prop,
                                   ZYNMMImageSize &size, int page)
{
    return Contained([&] {
        Opened o;
        WandPtr wand;
        HRESULT hr = OpenMagickPage(path, buffer, length, page, true, o, wand);
        if (FAILED(hr))
            return hr;
        if (o.bitmap)
        {
            Describe(*o.bitmap, prop, size);
            return S_OK;
        }
        if (o.own != OwnFormat::None)
            return DescribeOwn(o, prop, size);
        MagickWand *m = wand.get();
        prop._format = o.coder->format;
        prop._comp = CompressionOf(m, *o.coder);
        prop._bpp = StoredDepth(m);
        const size_t ticks = MagickGetImageTicksPerSecond(m);
        prop._frameDelay = ticks > 0 ? float(double(MagickGetImageDelay(m)) * 1000.0 / double(ticks)) : 0.0f;
        size._width = int32_t(MagickGetImageWidth(m));
        size._height = int32_t(MagickGetImageHeight(m));
        size._xResolution = int32_t(std::lround(DpiOf(m, false)));
        size._yResolution = int32_t(std::lround(DpiOf(m, true)));
        return S_OK;
    });
}

HRESULT MagickEngine::GetImageData(const char *path, const unsigned char *buffer, int length,
                                   ZYNMMColorProfile *&profile, int page)
{
    return Contained([&] {
        profile = nullptr;
        Opened o;
        WandPtr wand;
        const HRESULT hr = OpenMagickPage(path, buffer, length, page, true, o, wand);
        if (FAILED(hr))
            return hr;
        if (o.bitmap)
            return zynengine::ReadProfile(*o.bitmap, profile);
        if (o.own != OwnFormat::None)
            return S_OK; // neither format carries a profile
        return zynengine::ProfileFromBytes(ProfileOf(wand.get(), "icc"), profile);
    });
}

HRESULT MagickEngine::GetImageData(const char *path, const unsigned char *buffer, int length,
                                   ZYNMMImageMetadata &metadata, int page)
{
    return Contained([&] {
        Opened o;
        WandPtr wand;
        const HRESULT hr = OpenMagickPage(path, buffer, length, page, true, o, wand);
        if (FAILED(hr))
            return hr;
        if (o.bitmap)
            return zynengine::ReadMetadata(*o.bitmap, metadata);
        if (o.own != OwnFormat::None)
            return S_OK; // nor EXIF entries
        return zynengine::MetadataFromBytes(ExifOf(wand.get()), metadata);
    });
}

HRESULT MagickEngine::Read(const char *path, const unsigned char *buffer, int length, ZYNPixelImage *&image, int page)
{
    return Contained([&] {
        image = nullptr;
        Opened o;
        WandPtr wand;
        const HRESULT hr = OpenMagickPage(path, buffer, length, page, false, o, wand);
        if (FAILED(hr))
            return hr;
        if (o.bitmap)
            return ReadCodecFrame(*o.bitmap, image);
        return o.own != OwnFormat::None ? ReadOwn(o, image) : ReadFrame(wand.get(), image);
    });
}

HRESULT MagickEngine::Encode(const ZYNPixelImage *image, const ZYNMMImageWriteProp &prop,
                             std::vector<unsigned char> &out)
{
    if (!image)
        return E_INVALIDARG;
    if (zynengine::Writes(prop._format))
        return zynengine::Encode(image, prop, out);
    const Writer *writer = FindWriter(prop._format);
    return writer ? EncodeMagick(image, prop, *writer, out) : ZYNMM_E_FORMATNOSUPPORT;
}

HRESULT MagickEngine::Write(const ZYNPixelImage *image, unsigned char *&buffer, int &length,
                            const ZYNMMImageWriteProp &prop)
{
    return Contained([&] {
        buffer = nullptr;
        length = 0;
        std::vector<unsigned char> bytes;
        const HRESULT hr = Encode(image, prop, bytes);
        return FAILED(hr) ? hr : zynengine::HandOutBlock(bytes, buffer, length);
    });
}

HRESULT MagickEngine::Write(const ZYNPixelImage *image, ZYNUnicodeString path, const ZYNMMImageWriteProp &prop)
{
    return Contained([&] {
        if (path.IsEmpty())
            return E_INVALIDARG;
        std::vector<unsigned char> bytes;
        HRESULT hr = Encode(image, prop, bytes);
        if (FAILED(hr))
            return hr;
        // The file is written here, never by MagickWand: the path is not
        // interpreted as a coder or a file list.
        return zynengine::ResultOf(zyncodec::WriteFile(path.ConvertToChar(), bytes));
    });
}

} // namespace

ZYNMMImageBPP ZYNMMRasterEngineDepth(ZYNMMImageBPP wanted, ZYNMMImageBPP supported)
{
    return MagickEngine::Best(wanted, supported);
}

// MagickWand is made ready with the engine, while the registry loads the
// engines and so before any thread can use one: its coder modules are
// loaded then, not while other threads read files.
ZYNMMRasterEngine *CreateEngine()
{
    MagickReady();
    return new (std::nothrow) MagickEngine();
}

const char *CoderFor(const unsigned char *bytes, size_t size, const char *path)
{
    if (!bytes || size == 0)
        return nullptr;
    if (zyncodec::Bitmap::Sniff(bytes, size) != zyncodec::RawFormat::Other)
        return "CORE";
    if (IsSGI(bytes, size) || IsPicture(bytes, size))
        return "PROCESSOR";
    const Coder *coder = FindCoder(bytes, size, path);
    return coder ? coder->magick : nullptr;
}

} // namespace zynmagick
