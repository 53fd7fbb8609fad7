// File type recognition.  Each format is told by its signature and a few
// header fields that every file of it has; TIFF and GIF are walked as far as
// the first page (compression) and the first image (interlacing).  Every
// offset is checked against the block before it is read.
#include "ZYNFormatsFileType.h"

#include "ZYNImageSignatures.h"
#include "ZYNPlatformCodecs.h"

#include <cctype>
#include <cstring>
#include <string>

namespace zynformats
{
namespace
{
// The type numbers of the format libraries.
enum Type : int
{
    kBMP = 1,
    kPCX = 2,
    kTGA = 3,
    kGIF = 4,
    kWPG = 5,
    kWMF = 6,
    kTIFFHuffman = 7,
    kTIFFG3 = 8,
    kTIFFLZW = 9,
    kTIFFG4 = 10,
    kDCX = 11,
    kBMPCompressed = 12,
    kJPEG = 13,
    kEPS = 14,
    kPICT = 15,
    kTIFFPackBits = 16,
    kTIFFG3_2D = 17,
    kCALS = 18,
    kXBM = 20,
    kMAC = 21,
    kICO = 25,
    kIFF = 26,
    kCLP = 27,
    kMSP = 30,
    kXPM = 35,
    kXWD = 36,
    kRAST = 37,
    kPCD = 39,
    kTIFFJPEG = 40,
    kPSD = 41,
    kPNG = 43,
    kGIFInterlaced = 44,
    kDCM = 55,
    kPCL = 57,
    kPDF = 59,
    kSCT = 60,
    kMAG = 61,
    kTIFFJBIG = 66,
    kWBMP = 68,
    kJPEG2000 = 70,
    kTIFFJPEG7 = 73,
    kJBIG2 = 77,
    // Zero is a real answer here, the TIFF of a plain or unnamed coding, so "no match" can't be
    // tested as 0. FileKind uses -1 for that.
    kTIFF = 0,
    kHDR = 64,
    kSGI = 100,
    kPicture = 101,
    kPNM = 102,
};

// A view that owns nothing: the block must outlive it. The number readers below do no checking, so
// a successful Has (or Starts) must cover their bytes first.
struct Bytes
{
    const uint8_t *p;
    size_t n;
    // Subtracting after the first test avoids the overflow that offset + count could have. With n
    // = 10, offset 8 and count 4, 4 <= 2 fails; offset 12 stops at the first test, before n -
    // offset could wrap.
    bool Has(size_t offset, size_t count) const { return offset <= n && count <= n - offset; }
    // Does its own bounds check, so it may be called with any offset. The length comes from
    // strlen, so a signature holding a zero byte can't be tested this way.
    bool Starts(const char *text, size_t at = 0) const
    {
        const size_t k = std::strlen(text);
        return Has(at, k) && std::memcmp(p + at, text, k) == 0;
    }
    unsigned U8(size_t at) const { return p[at]; }
    unsigned LE16(size_t at) const { return unsigned(p[at]) | unsigned(p[at + 1]) << 8; }
    unsigned BE16(size_t at) const { return unsigned(p[at]) << 8 | p[at + 1]; }
    // Built from single bytes, so neither the host's byte order nor the alignment of the offset
    // matters. Bytes 28 00 00 00 (hex) give 40.
    uint32_t LE32(size_t at) const { return uint32_t(LE16(at)) | uint32_t(LE16(at + 2)) << 16; }
    uint32_t BE32(size_t at) const { return uint32_t(BE16(at)) << 16 | BE16(at + 2); }
};

// FileKind keeps only the pointer, so the name has to be a string literal or other static text.
FileKind Kind(int type, const char *name, bool readable) { return FileKind{type, name, readable}; }

std::string Extension(const char *path)
{
    if (!path)
        return std::string();
    const char *slash = std::strrchr(path, '/');
    // Searching from the last slash keeps a dot in a folder name out: "/a.b/scan" has no
    // extension, "/a.b/SCAN.Sct" gives "sct".
    const char *dot = std::strrchr(slash ? slash : path, '.');
    std::string ext = dot ? dot + 1 : "";
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be; hence the cast.
    for (char &c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool IsBMP(const Bytes &b, int &type)
{
    // The info header follows the 14-byte file header and begins with its own size. Thirty bytes
    // are enough for the oldest form; longer ones are checked again below.
    if (!b.Starts("BM") || !b.Has(14, 16))
        return false;
    const uint32_t header = b.LE32(14);
    if (header == 12)
    {
        type = kBMP; // the oldest header has no compression field
        return true;
    }
    // Has(14, 20) reaches byte 34, which covers the four compression bytes read at offset 30.
    if (header < 16 || header > 256 || !b.Has(14, 20))
        return false;
    const uint32_t compression = b.LE32(30);
    // 1 RLE8, 2 RLE4, 4 JPEG, 5 PNG inside; 3 and 6 are bit fields, stored as is.
    type = compression == 1 || compression == 2 || compression == 4 || compression == 5 ? kBMPCompressed : kBMP;
    // An unlisted compression value rejects the block although type has already been written, so
    // type means something only when the result is true.
    return compression <= 6 || compression == 11 || compression == 12 || compression == 13;
}

// Walks to the first image descriptor: its interlace flag.
bool GIFInterlaced(const Bytes &b)
{
    // The 6-byte signature and the 7-byte screen descriptor make 13 bytes. The caller has checked
    // that many, which is why byte 10 is read without a test.
    size_t at = 13;
    const unsigned flags = b.U8(10);
    // The top bit announces a global colour table of 2^(low bits + 1) entries of three bytes.
    // Flags 0xF7 give 3 << 8 = 768, so the walk starts at 781.
    if (flags & 0x80)
        at += size_t(3) << ((flags & 7) + 1);
    while (b.Has(at, 1))
    {
        const unsigned code = b.U8(at);
        // An image descriptor is ten bytes long and its last byte holds the flags; 0x40 is the
        // interlace bit.
        if (code == 0x2C)
            return b.Has(at, 10) && (b.U8(at + 9) & 0x40) != 0;
        // Only extensions (0x21) are stepped over. The trailer, an unknown code or a cut-off block
        // ends the walk as not interlaced.
        if (code != 0x21 || !b.Has(at, 2))
            return false;
        // Skips the introducer and the label. For 21 F9 04, four data bytes and 00, the walk goes
        // from at to at + 2, at + 7 and, past the empty sub-block, at + 8.
        at += 2;
        // Sub-blocks until the empty one.
        while (b.Has(at, 1) && b.U8(at) != 0)
            at += size_t(b.U8(at)) + 1;
        at += 1;
    }
    return false;
}

int TIFFTypeOf(unsigned compression, uint32_t group3Options)
{
    switch (compression)
    {
    case 2: return kTIFFHuffman;
    // Bit 0 of the Group 3 options marks two-dimensional coding; the other compressions ignore the
    // options.
    case 3: return (group3Options & 1u) ? kTIFFG3_2D : kTIFFG3;
    case 4: return kTIFFG4;
    case 5: return kTIFFLZW;
    case 6: return kTIFFJPEG;
    case 7: return kTIFFJPEG7;
    case 32773: return kTIFFPackBits;
    case 34661: return kTIFFJBIG;
    default: return kTIFF; // none, deflate and every other coding
    }
}

// The compression of the first directory (classic and big TIFF).
bool IsTIFF(const Bytes &b, int &type)
{
    if (!b.Has(0, 8))
        return false;
    const bool little = b.Starts("II"), big = b.Starts("MM");
    if (!little && !big)
        return false;
    auto u16 = [&](size_t at) { return little ? b.LE16(at) : b.BE16(at); };
    auto u32 = [&](size_t at) { return little ? b.LE32(at) : b.BE32(at); };
    auto u64 = [&](size_t at) {
        // The two halves swap places with the byte order: the low half comes first in "II" files,
        // the high half in "MM" files.
        return little ? uint64_t(u32(at)) | uint64_t(u32(at + 4)) << 32 : uint64_t(u32(at)) << 32 | u32(at + 4);
    };
    const unsigned version = u16(2);
    if (version != 42 && version != 43)
        return false;
    const bool bigTIFF = version == 43;
    // A big TIFF states its offset size, which must be 8, at byte 4 and has a 16-byte header; the
    // first directory's offset moves to byte 8.
    if (bigTIFF && (!b.Has(0, 16) || u16(4) != 8))
        return false;
    const uint64_t first = bigTIFF ? u64(8) : u32(4);
    type = kTIFF;
    const size_t countBytes = bigTIFF ? 8 : 2, entryBytes = bigTIFF ? 20 : 12;
    // The offset is compared as 64 bits before it is narrowed to size_t, so a huge value can't
    // turn into a small valid one.
    if (first > b.n || !b.Has(size_t(first), countBytes))
        return true; // a TIFF header without a readable directory
    const uint64_t count = bigTIFF ? u64(size_t(first)) : u16(size_t(first));
    // Without a compression tag the value stays 1, which TIFFTypeOf turns into kTIFF.
    unsigned compression = 1;
    uint32_t group3 = 0;
    const size_t start = size_t(first) + countBytes;
    // The count comes from the file and can be up to 64 bits wide, so the walk is capped at 4096
    // entries.
    for (uint64_t i = 0; i < count && i < 4096; ++i)
    {
        const size_t at = start + size_t(i) * entryBytes;
        // A truncated directory still counts: the tags found so far decide the type.
        if (!b.Has(at, entryBytes))
            break;
        const unsigned tag = u16(at), kind = u16(at + 2);
        // The value follows the tag (2 bytes), the field type (2) and the count (4, or 8 in a big
        // TIFF).
        const size_t value = at + (bigTIFF ? 12 : 8);
        // A 16-bit value sits in the first bytes of its field, so the field type must choose the
        // width: in an "MM" file 00 04 00 00 is 4 as type 3 but 262144 as type 4. Other field
        // types give 0.
        auto scalar = [&]() -> uint32_t { return kind == 3 ? u16(value) : kind == 4 ? u32(value) : 0; };
        if (tag == 259)
            compression = scalar();
        else if (tag == 292)
            group3 = scalar();
    }
    // Chosen only after the loop, because Group 3 needs both tags.
    type = TIFFTypeOf(compression, group3);
    return true;
}

bool IsSGI(const Bytes &b)
{
    if (!b.Has(0, 512) || b.BE16(0) != 474)
        return false;
    const unsigned storage = b.U8(2), bpc = b.U8(3), dimension = b.BE16(4);
    return storage <= 1 && (bpc == 1 || bpc == 2) && dimension >= 1 && dimension <= 3 && b.BE16(6) > 0;
}

// The host's picture files: magic, version 1, a 24-byte header and the
// three planes, nothing less.
bool IsPicture(const Bytes &b)
{
    if (!b.Starts("ZPIC") || !b.Has(0, 24) || b.BE16(4) != 1 || b.BE16(6) != 24 || b.U8(16) != 1)
        return false;
    const uint32_t width = b.BE32(8), height = b.BE32(12);
    // Both sizes must fit a positive 32-bit int.
    if (width == 0 || height == 0 || (width >> 31) || (height >> 31))
        return false;
    for (size_t k = 17; k < 24; ++k)
        if (b.U8(k) != 0)
            return false;
    // With both sizes below 2^31 the product stays below 3 x 2^62, so 64 bits can't overflow. A 2
    // x 2 picture needs 12 plane bytes, 36 with the header; extra bytes at the end are accepted.
    const uint64_t planes = uint64_t(width) * height * 3;
    return planes <= 0x7FFFFFFFu && b.n - 24 >= planes;
}

bool IsICO(const Bytes &b)
{
    // Type 1 is an icon; cursors (2) are refused. The 22 bytes are the 6-byte header and one
    // 16-byte directory entry.
    return b.Has(0, 22) && b.U8(0) == 0 && b.U8(1) == 0 && b.U8(2) == 1 && b.U8(3) == 0 && b.LE16(4) >= 1;
}

// The signatures shared with the broad-format engine.
bool IsXWD(const Bytes &b) { return zynsig::IsXWD(b.p, b.n); }
bool IsPICT(const Bytes &b) { return zynsig::IsPICT(b.p, b.n); }
bool IsPNM(const Bytes &b) { return zynsig::IsPNM(b.p, b.n); }
} // namespace

FileKind Identify(const uint8_t *data, size_t size, const char *path)
{
    // Callers also pass null on purpose to get the "INVALID" answer with type -1.
    if (!data || size == 0)
        return FileKind();
    const Bytes b{data, size};
    const std::string ext = Extension(path);
    int type = 0;
    static const uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static const uint8_t kJP2[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', '\r', '\n', 0x87, '\n'};
    static const uint8_t kJB2[8] = {0x97, 'J', 'B', '2', '\r', '\n', 0x1A, '\n'};

    // The first match wins, so the order of these tests is part of the result: long signatures
    // stand mostly before short or weak ones, and the formats told by name come near the end.
    if (IsBMP(b, type))
        return Kind(type, "BMP", true);
    if (b.Has(0, 8) && std::memcmp(data, kPNGSignature, 8) == 0)
        return Kind(kPNG, "PNG", true);
    if (b.Has(0, 13) && (b.Starts("GIF87a") || b.Starts("GIF89a")))
        return Kind(GIFInterlaced(b) ? kGIFInterlaced : kGIF, "GIF", true);
    if (b.Has(0, 3) && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return Kind(kJPEG, "JPEG", true);
    if (IsTIFF(b, type))
        return Kind(type, "TIFF", true);
    if (IsSGI(b))
        return Kind(kSGI, "SGI", true);
    // Not readable by the engine, so the page functions count it as one page.
    if (IsPicture(b))
        return Kind(kPicture, "PICTURE", false);
    if (b.Has(0, 26) && b.Starts("8BPS") && b.BE16(4) >= 1 && b.BE16(4) <= 2)
        return Kind(kPSD, "PSD", true);
    if (b.Has(0, 32) && b.BE32(0) == 0x59A66A95u)
        return Kind(kRAST, "RAST", true);
    if (b.Starts("/* XPM */"))
        return Kind(kXPM, "XPM", true);
    if (b.Starts("#define"))
        return Kind(kXBM, "XBM", true);
    // The codec layer reads these: they are what its signature checks take.
    const zyncodec::RawFormat codec = zyncodec::Bitmap::Sniff(data, size);
    if (codec == zyncodec::RawFormat::DCX)
        return Kind(kDCX, "DCX", true);
    if (codec == zyncodec::RawFormat::PCX)
        return Kind(kPCX, "PCX", true);
    if (IsXWD(b))
        return Kind(kXWD, "XWD", true);
    if (codec == zyncodec::RawFormat::CALS)
        return Kind(kCALS, "CALS", true);
    if (b.Has(0, 12) && b.Starts("FORM") && (b.Starts("ILBM", 8) || b.Starts("PBM ", 8)))
        return Kind(kIFF, "IFF", false);
    // Compared as bytes because the signature starts with zeros, where Starts would see an empty
    // text.
    if (b.Has(0, 12) && std::memcmp(data, kJP2, 12) == 0)
        return Kind(kJPEG2000, "JPEG2000", true);
    if (b.Has(0, 4) && data[0] == 0xFF && data[1] == 0x4F && data[2] == 0xFF && data[3] == 0x51)
        return Kind(kJPEG2000, "JPEG2000", true);
    if (b.Has(0, 8) && std::memcmp(data, kJB2, 8) == 0)
        return Kind(kJBIG2, "JBIG2", false);
    if (b.Starts("%PDF-"))
        return Kind(kPDF, "PDF", false);
    if (b.Starts("%!PS-Adobe") || (b.Has(0, 4) && b.BE32(0) == 0xC5D0D3C6u))
        return Kind(kEPS, "EPS", false);
    if (b.Has(0, 4) && b.LE32(0) == 0x9AC6CDD7u)
        return Kind(kWMF, "WMF", false);
    // A metafile without the placeable header above: type 1 or 2, a header of 9 words, and version
    // 0x100 or 0x300.
    if (b.Has(0, 18) && (b.LE16(0) == 1 || b.LE16(0) == 2) && b.LE16(2) == 9 && (b.LE16(4) == 0x100 || b.LE16(4) == 0x300))
        return Kind(kWMF, "WMF", false);
    if (b.Has(0, 4) && data[0] == 0xFF && b.Starts("WPC", 1))
        return Kind(kWPG, "WPG", false);
    if (b.Starts("PCD_IPI", 2048))
        return Kind(kPCD, "PCD", false);
    if (b.Starts("DICM", 128))
        return Kind(kDCM, "DCM", false);
    if (b.Starts("DanM") || b.Starts("LinS"))
        return Kind(kMSP, "MSP", false);
    if (b.Starts("MAKI0"))
        return Kind(kMAG, "MAG", false);
    if (b.Starts("#?RADIANCE") || b.Starts("#?RGBE"))
        return Kind(kHDR, "HDR", false);
    // The literal is split because E is a hex digit: "\x1BE" would be read as one escape.
    if (b.Starts("\x1B" "E") || b.Starts("\x1B%-12345X"))
        return Kind(kPCL, "PCL", false);
    if (b.Has(0, 4) && (b.LE16(0) == 0xC350 || b.LE16(0) == 0xC351))
        return Kind(kCLP, "CLP", false);
    // Two letters at offset 80 are weak evidence, so the extension must agree. A block identified
    // without a path is therefore never reported as SCT.
    if (b.Has(0, 82) && b.Starts("CT", 80) && ext == "sct")
        return Kind(kSCT, "SCT", false);
    if (IsICO(b))
        return Kind(kICO, "ICO", true);
    if (IsPICT(b))
        return Kind(kPICT, "PICT", true);
    if (IsPNM(b))
        return Kind(kPNM, "PNM", true);
    // The formats without a signature: only files named so.
    if (ext == "wbmp" && b.Has(0, 4) && data[0] == 0 && data[1] == 0)
        return Kind(kWBMP, "WBMP", true);
    // With a null path ext is empty, so memory blocks can't match this test or the WBMP one.
    if ((ext == "mac" || ext == "pntg" || ext == "paint") && b.Has(0, 512))
        return Kind(kMAC, "MAC", true);
    // The codec layer's TGA answer was known earlier but is used last, so every test above takes
    // precedence over it.
    if (codec == zyncodec::RawFormat::TGA)
        return Kind(kTGA, "TGA", true);
    return FileKind();
}

} // namespace zynformats
