// Tests of the JPEG codec: real files decoded or refused as their sources
// say, pixels compared with TurboJPEG called directly, EXIF and ICC blocks
// compared with a marker walk of the test's own, CMYK and YCCK conversion,
// damaged and truncated data, and the writer's quality, subsampling,
// palette handling and resolution read back with libjpeg.
#include "ZYNCodecInternal.h"
#include "SharedTestData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <setjmp.h>
#include <turbojpeg.h>

#include <jpeglib.h>

using namespace zyncodec;

namespace
{

// A failed read is only recorded, and whatever was read is returned. GoogleTest's fatal ASSERT
// macros need a void function, so callers that cannot go on without the data have to check for
// themselves.
std::vector<uint8_t> ReadBytes(const std::string &path)
{
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadWholeFile(path, bytes), Status::Ok) << path;
    return bytes;
}

// The match on the extension is case-sensitive, so a name ending in ".JPG" is not collected.
std::vector<std::string> JpegFilesUnder(const std::string &folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    // With an error_code, a folder that cannot be opened gives the end iterator instead of an
    // exception, so the result is an empty list. The caller has to check that enough files were
    // found.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); ++it)
    {
        const std::string ext = it->path().extension().string();
        if (it->is_regular_file() && (ext == ".jpg" || ext == ".jpeg"))
            files.push_back(it->path().string());
    }
    // Directory iteration has no specified order; sorting keeps the order of the test output the
    // same on every machine.
    std::sort(files.begin(), files.end());
    return files;
}

// The picture decoded by TurboJPEG itself; empty on a fatal error (warnings
// keep the picture, as the codec does).
std::vector<uint8_t> TurboDecode(const std::vector<uint8_t> &jpeg, int pixelFormat, int *w = nullptr,
                                 int *h = nullptr)
{
    tjhandle tj = tjInitDecompress();
    int width = 0, height = 0, subsamp = 0, cs = 0;
    std::vector<uint8_t> out;
    // TurboJPEG returns non-zero for a warning as well as for a fatal error, so the error code has
    // to be asked before the picture is given up.
    if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &width, &height, &subsamp, &cs) == 0 ||
        tjGetErrorCode(tj) == TJERR_WARNING)
    {
        out.resize(size_t(width) * height * tjPixelSize[pixelFormat]);
        // The pitch of 0 means tightly packed rows, which is what the size of the buffer above
        // assumes.
        if (tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), width, 0, height, pixelFormat, 0) != 0 &&
            tjGetErrorCode(tj) != TJERR_WARNING)
            out.clear();
    }
    tjDestroy(tj);
    if (w)
        *w = width;
    if (h)
        *h = height;
    return out;
}

// Rows of a decode packed one after the other, through a positive or a
// negative stride.
std::vector<uint8_t> DecodeAs(Bitmap &bitmap, Layout layout, bool upwards = false, Status *status = nullptr)
{
    const FrameInfo &info = bitmap.GetFrameInfo();
    const size_t row = size_t(info.width) * LayoutBytes(layout);
    // The 0xCD filling makes bytes that the decoder leaves unwritten likely to show up as a
    // difference; zeros could pass for black pixels.
    std::vector<uint8_t> out(row * info.height, 0xCD);
    // For an upward decode the pointer starts at the last row of the buffer and the stride is
    // negative. With 3 rows of 6 bytes the first picture row goes to offset 12, the next to 6, the
    // last to 0.
    Status s = upwards ? bitmap.Decode(layout, out.data() + (info.height - 1) * row, -ptrdiff_t(row))
                       : bitmap.Decode(layout, out.data(), ptrdiff_t(row));
    // A caller that passes a status judges the result itself, as the test of damaged data does;
    // without one, anything but Ok is a test failure.
    if (status)
        *status = s;
    else
        EXPECT_EQ(s, Status::Ok);
    if (upwards)
    {
        // Back to top-down order for comparing.
        std::vector<uint8_t> flipped(out.size());
        for (uint32_t y = 0; y < info.height; ++y)
            std::memcpy(&flipped[y * row], &out[(info.height - 1 - y) * row], row);
        return flipped;
    }
    return out;
}

// EXIF, ICC and JFIF density as found by a plain walk over the segments.
struct Markers
{
    std::vector<uint8_t> exif, icc;
    // A unit of -1 means that no JFIF segment was found. It is kept apart from 0, which a JFIF
    // header uses for a mere aspect ratio.
    int unit = -1, xDensity = 0, yDensity = 0;
};

// Starts behind the two bytes of the start-of-image marker and hops from one segment to the next
// by their length fields. It knows nothing of the codec, so that both can be compared.
Markers WalkSegments(const std::vector<uint8_t> &f)
{
    Markers m;
    // Keyed by the chunk's sequence number, because a profile larger than one segment is split.
    // The map hands the pieces back in ascending order wherever they stood in the file; a repeated
    // number replaces the earlier piece.
    std::map<int, std::vector<uint8_t>> chunks;
    size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF)
    {
        const int marker = f[i + 1];
        // Entropy-coded data follows the start of scan and has no length fields, so the walk
        // cannot go on past it.
        if (marker == 0xDA || marker == 0xD9)
            break;
        // The big-endian length counts its own two bytes but not the two marker bytes. The payload
        // is therefore len - 2 bytes long, and the next segment starts 2 + len bytes further on.
        const size_t len = size_t(f[i + 2]) << 8 | f[i + 3];
        if (i + 2 + len > f.size())
            break;
        const uint8_t *p = &f[i + 4];
        const size_t n = len - 2;
        // Built with an explicit length since the identifiers contain zero bytes, at which a plain
        // C string would end. The expected strings below give their lengths for the same reason.
        const std::string head(reinterpret_cast<const char *>(p), std::min<size_t>(n, 12));
        // Only the first matching segment counts. The compare at position 6 would throw on a
        // shorter string, so it must stay behind the test of the first six characters. The stored
        // block starts after "Exif\0\0", at the byte order mark.
        if (marker == 0xE1 && m.exif.empty() && head.compare(0, 6, std::string("Exif\0\0", 6)) == 0 &&
            (head.compare(6, 4, std::string("II*\0", 4)) == 0 || head.compare(6, 4, std::string("MM\0*", 4)) == 0))
            m.exif.assign(p + 6, p + n);
        // Twelve bytes of identifier are followed by the sequence number at p[12] and the number
        // of chunks at p[13], so profile data starts at p[14].
        if (marker == 0xE2 && head == std::string("ICC_PROFILE\0", 12))
            chunks[p[12]].assign(p + 14, p + n);
        if (marker == 0xE0 && m.unit < 0 && head.compare(0, 5, std::string("JFIF\0", 5)) == 0)
        {
            // The five identifier bytes and two version bytes come first, which puts the unit at 7
            // and the two big-endian densities at 8 and 10.
            m.unit = p[7];
            m.xDensity = p[8] << 8 | p[9];
            m.yDensity = p[10] << 8 | p[11];
        }
        i += 2 + len;
    }
    for (auto &c : chunks)
        m.icc.insert(m.icc.end(), c.second.begin(), c.second.end());
    return m;
}

// Files whose sources say they cannot be read; every other file is decoded.
Status ExpectedOpen(const std::string &path)
{
    const std::string name = std::filesystem::path(path).filename().string();
    if (name == "monkey12.jpg")
        return Status::Unsupported; // 12-bit samples
    if (path.find("/libexif/") != std::string::npos)
        return Status::Corrupt; // metadata only, no frame header
    return Status::Ok;
}

// Opens the bytes through the codec and takes one RGB decode by TurboJPEG as the reference, from
// which the expected pixels of the other layouts are worked out. A failed ASSERT leaves only this
// function; the calling test goes on.
void CheckAgainstTurbo(const std::string &label, const std::vector<uint8_t> &bytes)
{
    SCOPED_TRACE(label);
    Status status;
    auto bitmap = Bitmap::FromMemory(bytes.data(), bytes.size(), &status);
    ASSERT_TRUE(bitmap);
    const FrameInfo &info = bitmap->GetFrameInfo();
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = TurboDecode(bytes, TJPF_RGB, &w, &h);
    ASSERT_FALSE(rgb.empty());
    EXPECT_EQ(info.width, uint32_t(w));
    EXPECT_EQ(info.height, uint32_t(h));
    EXPECT_EQ(bitmap->GetRawFormat(), RawFormat::JPEG);
    EXPECT_EQ(info.compression, Compression::JPEG);

    const size_t pixels = size_t(w) * h;
    std::vector<uint8_t> argbWant(pixels * 4), rgbaWant(pixels * 4), grayWant(pixels), gaWant(pixels * 2);
    for (size_t i = 0; i < pixels; ++i)
    {
        const uint8_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        // ARGB32 is compared as a native 32-bit number with alpha in the top byte, so on a
        // little-endian machine the bytes lie in memory as B, G, R, A. RGBA32 below is a fixed
        // byte order instead.
        const uint32_t v = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
        std::memcpy(&argbWant[4 * i], &v, 4);
        rgbaWant[4 * i] = r, rgbaWant[4 * i + 1] = g, rgbaWant[4 * i + 2] = b, rgbaWant[4 * i + 3] = 255;
        // Grey is the plain average rounded down, not a weighted luminance: 10, 20 and 31 give 61
        // / 3 = 20.
        grayWant[i] = uint8_t((r + g + b) / 3);
        gaWant[2 * i] = grayWant[i], gaWant[2 * i + 1] = 255;
    }
    EXPECT_TRUE(DecodeAs(*bitmap, Layout::RGB24) == rgb);
    EXPECT_TRUE(DecodeAs(*bitmap, Layout::ARGB32) == argbWant);
    // The second ARGB32 pass writes through a negative stride and has to give the same picture
    // once its rows are turned round.
    EXPECT_TRUE(DecodeAs(*bitmap, Layout::ARGB32, true) == argbWant);
    EXPECT_TRUE(DecodeAs(*bitmap, Layout::RGBA32) == rgbaWant);
    EXPECT_TRUE(DecodeAs(*bitmap, Layout::Gray8, true) == grayWant);
    EXPECT_TRUE(DecodeAs(*bitmap, Layout::GrayAlpha8) == gaWant);
    // The buffer is large enough for 16-bit grey, so the refusal is about the layout and not about
    // the memory offered.
    std::vector<uint8_t> g16(pixels * 2);
    EXPECT_EQ(bitmap->Decode(Layout::Gray16, g16.data(), ptrdiff_t(w) * 2), Status::InvalidArgument);

    const Markers m = WalkSegments(bytes);
    EXPECT_TRUE(bitmap->GetExifBlock() == m.exif);
    EXPECT_TRUE(bitmap->GetIccProfile() == m.icc);
    // Unit 1 is dots per inch and unit 2 dots per centimetre, so 118 per centimetre become 299.72
    // per inch. An aspect ratio (0) or a missing JFIF header (-1) gives a resolution of 0.
    const double scale = m.unit == 1 ? 1.0 : m.unit == 2 ? 2.54 : 0.0;
    EXPECT_DOUBLE_EQ(info.dpiX, m.xDensity * scale);
    EXPECT_DOUBLE_EQ(info.dpiY, m.yDensity * scale);
}

// An encoded picture from the layer's own writer.
std::vector<uint8_t> EncodeWith(const EncodeSource &src, int quality, Status expect = Status::Ok)
{
    EncodeOptions options;
    options.jpegQuality = quality;
    std::vector<uint8_t> out;
    EXPECT_EQ(Encode("image/jpeg", src, options, out), expect);
    return out;
}

// A smooth colour picture in B, G, R order (device-independent-bitmap order).
std::vector<uint8_t> SmoothBgr(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> p(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            uint8_t *q = &p[(size_t(y) * w + x) * 3];
            // The ramps stay inside a byte without wrapping. At 120 by 80, red runs from 60 to 198
            // * 127 / 200 + 60 = 185. Neighbouring pixels differ little, which keeps JPEG's loss
            // small.
            q[0] = uint8_t(x * 255 / w), q[1] = uint8_t(y * 255 / h), q[2] = uint8_t((x + y) * 127 / (w + h) + 60);
        }
    return p;
}

// libjpeg's own reading of the header: luminance table 0 in natural order,
// components and sampling.
struct LibjpegHeader
{
    // Set only after the header has been read to its end, so callers must test it before they
    // trust the other fields.
    bool ok = false;
    int components = 0;
    int lumaH = 0, lumaV = 0;
    unsigned quant[64] = {};
    int densityUnit = -1, xDensity = 0, yDensity = 0;
};

struct ErrorJump
{
    // Must stay the first member: libjpeg keeps a pointer to the manager only, and JumpOnError
    // casts that pointer back to the whole struct to reach the jump buffer.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default handler ends the process. Jumping
// back turns a fatal error into an ordinary branch of the function that called setjmp.
void JumpOnError(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorJump *>(cinfo->err)->jump, 1); }
// Replaces the default handler, which counts warnings and can print messages to stderr.
void Silent(j_common_ptr, int) {}

LibjpegHeader ReadWithLibjpeg(const std::vector<uint8_t> &jpeg)
{
    LibjpegHeader h;
    jpeg_decompress_struct d;
    ErrorJump err;
    // The error manager has to be in place before the object is created, since creation already
    // reports through it.
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JumpOnError;
    err.mgr.emit_message = Silent;
    jpeg_create_decompress(&d);
    // setjmp returns 0 on the direct call and 1 after JumpOnError, so a fatal error skips the
    // block and goes on with the clean-up below.
    if (setjmp(err.jump) == 0)
    {
        jpeg_mem_src(&d, jpeg.data(), jpeg.size());
        jpeg_read_header(&d, TRUE);
        h.components = d.num_components;
        h.lumaH = d.comp_info[0].h_samp_factor;
        h.lumaV = d.comp_info[0].v_samp_factor;
        // The pointer is null when the header defines no table 0; the zeros in quant then remain.
        if (d.quant_tbl_ptrs[0])
            for (int i = 0; i < 64; ++i)
                h.quant[i] = d.quant_tbl_ptrs[0]->quantval[i];
        // libjpeg fills in default densities when there is no JFIF marker, so they are copied only
        // if one was seen, and -1 keeps its meaning.
        if (d.saw_JFIF_marker)
        {
            h.densityUnit = d.density_unit;
            h.xDensity = d.X_density;
            h.yDensity = d.Y_density;
        }
        h.ok = true;
    }
    jpeg_destroy_decompress(&d);
    return h;
}

// CMYK or YCCK written by libjpeg with an Adobe marker (the Adobe writers'
// convention: inverted ink values).
std::vector<uint8_t> WriteFourComponents(const std::vector<uint8_t> &cmyk, int w, int h, J_COLOR_SPACE stored)
{
    jpeg_compress_struct c;
    ErrorJump err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JumpOnError;
    jpeg_create_compress(&c);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> out;
    if (setjmp(err.jump) == 0)
    {
        // Starting from a null buffer makes libjpeg allocate and enlarge the memory itself. It
        // stays with the caller, hence the free() below, which the error path reaches too.
        jpeg_mem_dest(&c, &buffer, &size);
        c.image_width = w;
        c.image_height = h;
        c.input_components = 4;
        c.in_color_space = JCS_CMYK;
        // The defaults depend on in_color_space, so that is set first. They also choose a stored
        // colour space, so the wanted one is set afterwards. For CMYK and YCCK,
        // jpeg_set_colorspace also switches the Adobe marker on.
        jpeg_set_defaults(&c);
        jpeg_set_colorspace(&c, stored);
        jpeg_set_quality(&c, 92, TRUE);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height)
        {
            // The row type is not const although the compressor only reads from it.
            // jpeg_write_scanlines advances next_scanline, which ends the loop.
            JSAMPROW row = const_cast<JSAMPROW>(&cmyk[size_t(c.next_scanline) * w * 4]);
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        // Buffer and size are final only after jpeg_finish_compress, which writes out the rest of
        // the data and the end marker.
        out.assign(buffer, buffer + size);
    }
    jpeg_destroy_compress(&c);
    free(buffer);
    return out;
}

// Removes the Adobe APP14 segment (a CMYK file of a writer that stores ink
// values as they are).
std::vector<uint8_t> WithoutAdobeMarker(const std::vector<uint8_t> &f)
{
    std::vector<uint8_t> out(f.begin(), f.begin() + 2);
    size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF && f[i + 1] != 0xDA)
    {
        const size_t len = size_t(f[i + 2]) << 8 | f[i + 3];
        // Each APP14 segment is dropped without a look at its identifier. Copying stops at the
        // start of scan, and from there on the data is taken over unchanged.
        if (f[i + 1] != 0xEE)
            out.insert(out.end(), f.begin() + i, f.begin() + i + 2 + len);
        i += 2 + len;
    }
    out.insert(out.end(), f.begin() + i, f.end());
    return out;
}

} // namespace

TEST(ZYNCodecJPEG, SharedFilesDecodeLikeTurboJpegOrAreRefused)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const std::string root = ZYN_SHARED_TESTDATA;
    std::vector<std::string> files = JpegFilesUnder(root + "/jpeg");
    for (const std::string &f : JpegFilesUnder(root + "/exif"))
        files.push_back(f);
    // Without a lower limit an empty or misplaced folder would let the test pass without checking
    // a file.
    ASSERT_GE(files.size(), 40u);
    int decoded = 0, refused = 0;
    for (const std::string &path : files)
    {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = ReadBytes(path);
        Status status;
        // This first open only settles the status; CheckAgainstTurbo opens the accepted files
        // again for the comparison of pixels and metadata.
        auto bitmap = Bitmap::FromMemory(bytes.data(), bytes.size(), &status);
        const Status want = ExpectedOpen(path);
        EXPECT_EQ(status, want);
        if (want != Status::Ok)
        {
            EXPECT_FALSE(bitmap);
            ++refused;
            continue;
        }
        ASSERT_TRUE(bitmap);
        CheckAgainstTurbo(path, bytes);
        ++decoded;
    }
    std::printf("JPEG shared files: %d decoded, %d refused\n", decoded, refused);
}

TEST(ZYNCodecJPEG, ExifBlocksOfBothByteOrdersStartAtTheirMark)
{
    ZYN_REQUIRE_SHARED_TESTDATA();
    const std::string dir = std::string(ZYN_SHARED_TESTDATA) + "/exif/exif-samples/";
    const struct
    {
        const char *file;
        const char *mark;
        bool icc;
    } cases[] = {
        {"Canon_40D.jpg", "II*", true},
        {"Canon_40D_photoshop_import.jpg", "MM", true},
        {"Fujifilm_FinePix_E500.jpg", "MM", false},
        {"Nikon_D70.jpg", "II*", true},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = ReadBytes(dir + c.file);
        auto bitmap = Bitmap::FromMemory(bytes.data(), bytes.size(), nullptr);
        ASSERT_TRUE(bitmap);
        const std::vector<uint8_t> exif = bitmap->GetExifBlock();
        ASSERT_GE(exif.size(), 8u);
        // Only as many bytes as the mark has are compared, so "MM" checks two bytes and "II*"
        // three.
        EXPECT_EQ(std::memcmp(exif.data(), c.mark, std::strlen(c.mark)), 0);
        const std::vector<uint8_t> icc = bitmap->GetIccProfile();
        EXPECT_EQ(!icc.empty(), c.icc);
        if (c.icc)
        {
            // An ICC profile states its own size in its first four bytes.
            ASSERT_GE(icc.size(), 128u);
            // The size is big-endian: 00 00 0C 48 stands for 3144. If it equals the length of the
            // block, no chunk was lost, doubled or cut while the profile was put together.
            const uint32_t declared = uint32_t(icc[0]) << 24 | icc[1] << 16 | icc[2] << 8 | icc[3];
            EXPECT_EQ(declared, icc.size());
            EXPECT_EQ(std::memcmp(&icc[36], "acsp", 4), 0);
        }
    }
    // A malformed APP1 is no EXIF block, but the picture is still read.
    const std::vector<uint8_t> bad = ReadBytes(dir + "invalid/image01088.jpg");
    auto bitmap = Bitmap::FromMemory(bad.data(), bad.size(), nullptr);
    ASSERT_TRUE(bitmap);
    EXPECT_TRUE(bitmap->GetExifBlock().empty());
}

TEST(ZYNCodecJPEG, FrameInfoComesFromTheHeadersAlone)
{
    // The header is everything up to the first scan: a file cut right after
    // it still gives its frame information.
    std::vector<uint8_t> bgr = SmoothBgr(120, 80);
    EncodeSource src;
    src.width = 120, src.height = 80, src.top = bgr.data(), src.stride = 360, src.dpiX = 300, src.dpiY = 150;
    std::vector<uint8_t> jpeg = EncodeWith(src, 80);
    const Markers m = WalkSegments(jpeg);
    EXPECT_EQ(m.unit, 1);
    // Hops over the header segments by their lengths, starting after the two-byte start marker,
    // until it stands on the start of scan.
    size_t sos = 2;
    while (!(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA))
        sos += 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
    // For three components the start of scan takes 14 bytes: 2 of marker, 2 of length, 1 component
    // count, 3 times 2 for the components and 3 closing parameters. The copy thus ends before the
    // first byte of picture data.
    std::vector<uint8_t> header(jpeg.begin(), jpeg.begin() + sos + 14);
    Status status;
    auto bitmap = Bitmap::FromMemory(header.data(), header.size(), &status);
    ASSERT_TRUE(bitmap);
    const FrameInfo &info = bitmap->GetFrameInfo();
    EXPECT_EQ(info.width, 120u);
    EXPECT_EQ(info.height, 80u);
    EXPECT_EQ(info.pixelFormat, PixelFormat::RGB24);
    EXPECT_EQ(info.samplesPerPixel, 3);
    EXPECT_EQ(info.bitsPerSample, 8);
    EXPECT_FALSE(info.hasAlpha);
    EXPECT_DOUBLE_EQ(info.dpiX, 300.0);
    EXPECT_DOUBLE_EQ(info.dpiY, 150.0);
    EXPECT_EQ(bitmap->GetFrameCount(FrameDimension::Page), 1u);
    EXPECT_EQ(bitmap->GetFrameCount(FrameDimension::Time), 1u);
    EXPECT_EQ(bitmap->SelectActiveFrame(FrameDimension::Page, 0), Status::Ok);
    EXPECT_EQ(bitmap->SelectActiveFrame(FrameDimension::Page, 1), Status::InvalidArgument);

    // Density in dots per centimetre is turned into dots per inch.
    jpeg[13] = 2;
    bitmap = Bitmap::FromMemory(jpeg.data(), jpeg.size(), &status);
    ASSERT_TRUE(bitmap);
    EXPECT_DOUBLE_EQ(bitmap->GetFrameInfo().dpiX, 300 * 2.54);
    jpeg[13] = 0; // aspect ratio only
    bitmap = Bitmap::FromMemory(jpeg.data(), jpeg.size(), &status);
    ASSERT_TRUE(bitmap);
    EXPECT_DOUBLE_EQ(bitmap->GetFrameInfo().dpiX, 0.0);

    // The limits are applied to the header's size before anything is decoded.
    Limits small;
    // One pixel below the 9600 of the picture, so the limit is tested at its edge.
    small.maxPixels = 120 * 80 - 1;
    EXPECT_FALSE(Bitmap::FromMemory(jpeg.data(), jpeg.size(), &status, small));
    EXPECT_EQ(status, Status::TooLarge);
}

TEST(ZYNCodecJPEG, GreyProgressiveArithmeticAndRestartFilesDecodeLikeTurboJpeg)
{
    // Neither side is a multiple of 8 or 16, which leaves partly filled blocks at the right and
    // bottom edges: 67 is 4 * 16 + 3 and 45 is 2 * 16 + 13.
    const uint32_t w = 67, h = 45;
    std::vector<uint8_t> bgr = SmoothBgr(w, h);
    tjhandle tj = tjInitCompress();
    const struct
    {
        const char *label;
        int pixelFormat, subsamp, flags;
    } variants[] = {
        {"grey", TJPF_GRAY, TJSAMP_GRAY, 0},
        {"progressive 4:2:0", TJPF_BGR, TJSAMP_420, TJFLAG_PROGRESSIVE},
        {"4:2:2", TJPF_BGR, TJSAMP_422, 0},
        {"4:4:0", TJPF_BGR, TJSAMP_440, 0},
    };
    for (const auto &v : variants)
    {
        // With a null buffer TurboJPEG allocates the output, which must go back through tjFree.
        // The bytes are copied first, so a failing check later on cannot leak them.
        unsigned char *buf = nullptr;
        unsigned long size = 0;
        // The grey variant reads the start of the BGR buffer as one byte per pixel. The picture is
        // a different one, but its reference is decoded from the same file, so the comparison
        // holds.
        ASSERT_EQ(tjCompress2(tj, bgr.data(), int(w), 0, int(h), v.pixelFormat, &buf, &size, v.subsamp, 85, v.flags), 0);
        const std::vector<uint8_t> jpeg(buf, buf + size);
        tjFree(buf);
        CheckAgainstTurbo(v.label, jpeg);
        if (v.pixelFormat == TJPF_GRAY)
        {
            auto bitmap = Bitmap::FromMemory(jpeg.data(), jpeg.size(), nullptr);
            ASSERT_TRUE(bitmap);
            const FrameInfo &info = bitmap->GetFrameInfo();
            // Grey files are reported as indexed with a ramp of 256 opaque greys, where entry 200
            // is 0xC8 in each channel.
            EXPECT_EQ(info.pixelFormat, PixelFormat::Indexed8);
            EXPECT_TRUE(info.grayColorSpace);
            ASSERT_EQ(info.palette.size(), 256u);
            EXPECT_EQ(info.palette[0], 0xFF000000u);
            EXPECT_EQ(info.palette[200], 0xFFC8C8C8u);
            EXPECT_TRUE(DecodeAs(*bitmap, Layout::Gray8) == TurboDecode(jpeg, TJPF_GRAY));
        }
    }
    tjDestroy(tj);

    // Restart intervals and arithmetic coding, written by libjpeg.
    for (int arithmetic = 0; arithmetic < 2; ++arithmetic)
    {
        jpeg_compress_struct c;
        ErrorJump err;
        c.err = jpeg_std_error(&err.mgr);
        err.mgr.error_exit = JumpOnError;
        jpeg_create_compress(&c);
        unsigned char *buffer = nullptr;
        unsigned long size = 0;
        std::vector<uint8_t> jpeg;
        if (setjmp(err.jump) == 0)
        {
            jpeg_mem_dest(&c, &buffer, &size);
            c.image_width = w, c.image_height = h, c.input_components = 3, c.in_color_space = JCS_EXT_BGR;
            jpeg_set_defaults(&c);
            // Both fields are set after jpeg_set_defaults, which would reset them. The default
            // sampling makes units of 16 by 16 pixels, here 5 by 3 = 15, so a restart after every
            // second one gives 7 restart markers.
            c.restart_interval = 2;
            c.arith_code = arithmetic != 0;
            jpeg_start_compress(&c, TRUE);
            while (c.next_scanline < c.image_height)
            {
                JSAMPROW row = &bgr[size_t(c.next_scanline) * w * 3];
                jpeg_write_scanlines(&c, &row, 1);
            }
            jpeg_finish_compress(&c);
            jpeg.assign(buffer, buffer + size);
        }
        jpeg_destroy_compress(&c);
        free(buffer);
        // An error raised by libjpeg leaves the vector empty, for instance when the library was
        // built without arithmetic coding, and the test then stops here.
        ASSERT_FALSE(jpeg.empty());
        CheckAgainstTurbo(arithmetic ? "arithmetic, restarts" : "restarts", jpeg);
    }
}

TEST(ZYNCodecJPEG, CmykAndYcckBecomeRgbWithInvertedAdobeInk)
{
    const int w = 29, h = 21;
    std::vector<uint8_t> cmyk(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint8_t *p = &cmyk[(size_t(y) * w + x) * 4];
            // The factors keep each ramp within a byte: at x = 28 and y = 20 the values are 224,
            // 240, 31 and 248.
            p[0] = uint8_t(x * 8), p[1] = uint8_t(y * 12), p[2] = uint8_t(255 - x * 8), p[3] = uint8_t(128 + y * 6);
        }
    for (J_COLOR_SPACE stored : {JCS_CMYK, JCS_YCCK})
        for (bool adobe : {true, false})
        {
            SCOPED_TRACE(std::string(stored == JCS_CMYK ? "CMYK" : "YCCK") + (adobe ? " with Adobe" : " plain"));
            std::vector<uint8_t> jpeg = WriteFourComponents(cmyk, w, h, stored);
            ASSERT_FALSE(jpeg.empty());
            if (!adobe)
            {
                if (stored == JCS_YCCK)
                    continue; // YCCK is only told by the Adobe marker
                jpeg = WithoutAdobeMarker(jpeg);
            }
            // TurboJPEG turns YCCK into CMYK itself, so the same formula serves both kinds. Its
            // lossy output is the reference, not the original ink values.
            const std::vector<uint8_t> raw = TurboDecode(jpeg, TJPF_CMYK);
            ASSERT_EQ(raw.size(), cmyk.size());
            std::vector<uint8_t> want(size_t(w) * h * 3);
            for (size_t i = 0; i < size_t(w) * h; ++i)
            {
                // With the Adobe marker the stored numbers are inverted, so 255 means no ink;
                // without it they are turned round first.
                unsigned k = raw[4 * i + 3];
                if (!adobe)
                    k = 255 - k;
                for (int c = 0; c < 3; ++c)
                {
                    const unsigned ink = adobe ? raw[4 * i + c] : 255u - raw[4 * i + c];
                    // Adding 127 rounds the division to the nearest value. Stored 200 with black
                    // 128 gives (25600 + 127) / 255 = 100; a plain file reaches the same with 55
                    // and 127.
                    want[3 * i + c] = uint8_t((ink * k + 127) / 255);
                }
            }
            auto bitmap = Bitmap::FromMemory(jpeg.data(), jpeg.size(), nullptr);
            ASSERT_TRUE(bitmap);
            EXPECT_EQ(bitmap->GetFrameInfo().pixelFormat, PixelFormat::RGB32);
            EXPECT_EQ(bitmap->GetFrameInfo().samplesPerPixel, 4);
            EXPECT_TRUE(DecodeAs(*bitmap, Layout::RGB24) == want);
            const std::vector<uint8_t> argb = DecodeAs(*bitmap, Layout::ARGB32, true);
            const std::vector<uint8_t> rgba = DecodeAs(*bitmap, Layout::RGBA32);
            const std::vector<uint8_t> grey = DecodeAs(*bitmap, Layout::Gray8);
            for (size_t i = 0; i < size_t(w) * h; ++i)
            {
                uint32_t v;
                std::memcpy(&v, &argb[4 * i], 4);
                const uint8_t *t = &want[3 * i];
                ASSERT_EQ(v, 0xFF000000u | uint32_t(t[0]) << 16 | uint32_t(t[1]) << 8 | t[2]) << i;
                ASSERT_EQ(rgba[4 * i + 1], t[1]);
                ASSERT_EQ(rgba[4 * i + 3], 255);
                ASSERT_EQ(grey[i], (t[0] + t[1] + t[2]) / 3);
            }
        }
}

TEST(ZYNCodecJPEG, DamagedDataIsRefusedAndTruncatedScansKeepTheirPicture)
{
    std::vector<uint8_t> bgr = SmoothBgr(96, 64);
    EncodeSource src;
    src.width = 96, src.height = 64, src.top = bgr.data(), src.stride = 96 * 3;
    const std::vector<uint8_t> jpeg = EncodeWith(src, 90);
    size_t sos = 2;
    while (!(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA))
        sos += 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);

    // Cut inside the headers: nothing to show, refused.
    for (size_t cut : {size_t(3), size_t(4), size_t(20), sos - 5, sos + 3})
    {
        std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + cut);
        Status status;
        EXPECT_FALSE(Bitmap::FromMemory(part.data(), part.size(), &status)) << cut;
        EXPECT_EQ(status, Status::Corrupt) << cut;
    }
    // Cut inside the scan: the warning keeps what TurboJPEG makes of it.
    for (size_t cut : {sos + 40, jpeg.size() / 2, jpeg.size() - 2})
    {
        std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + cut);
        auto bitmap = Bitmap::FromMemory(part.data(), part.size(), nullptr);
        ASSERT_TRUE(bitmap) << cut;
        EXPECT_TRUE(DecodeAs(*bitmap, Layout::RGB24) == TurboDecode(part, TJPF_RGB)) << cut;
    }

    struct Patch
    {
        const char *label;
        size_t offset;
        std::vector<uint8_t> bytes;
        // The decode status is looked at only if the file opens; in the rows that are refused on
        // opening it has no effect.
        Status open, decode;
    };
    size_t sof = 2;
    while (!(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0))
        sof += 2 + (size_t(jpeg[sof + 2]) << 8 | jpeg[sof + 3]);
    size_t dht = 2;
    while (!(jpeg[dht] == 0xFF && jpeg[dht + 1] == 0xC4))
        dht += 2 + (size_t(jpeg[dht + 2]) << 8 | jpeg[dht + 3]);
    const Patch patches[] = {
        {"zero width", sof + 7, {0, 0}, Status::Corrupt, Status::Ok},
        {"12-bit samples", sof + 4, {12}, Status::Unsupported, Status::Ok},
        {"lossless process", sof + 1, {0xC3}, Status::Unsupported, Status::Ok},
        {"two components", sof + 9, {2}, Status::Unsupported, Status::Ok},
        {"sampling factor 0", sof + 11, {0x00}, Status::Corrupt, Status::Ok},
        {"segment longer than the file", 4, {0xFF, 0xF0}, Status::Corrupt, Status::Ok},
        {"Huffman table class 7", dht + 4, {0x70}, Status::Ok, Status::Corrupt},
    };
    for (const Patch &p : patches)
    {
        SCOPED_TRACE(p.label);
        std::vector<uint8_t> bad = jpeg;
        std::copy(p.bytes.begin(), p.bytes.end(), bad.begin() + p.offset);
        Status status;
        auto bitmap = Bitmap::FromMemory(bad.data(), bad.size(), &status);
        EXPECT_EQ(status, p.open);
        if (bitmap)
        {
            Status decoded;
            DecodeAs(*bitmap, Layout::ARGB32, false, &decoded);
            EXPECT_EQ(decoded, p.decode);
        }
    }
}

TEST(ZYNCodecJPEG, QualityScalesTheQuantisationTablesAndChoosesSubsampling)
{
    const uint32_t w = 128, h = 96;
    std::vector<uint8_t> bgr = SmoothBgr(w, h);
    // A step of 7 over 3-byte pixels reaches all three channels in turn, because 7 leaves a
    // remainder of 1.
    for (uint32_t i = 0; i < bgr.size(); i += 7)
        bgr[i] = uint8_t(bgr[i] ^ 0x3C); // some detail, so that quality matters
    EncodeSource src;
    src.width = w, src.height = h, src.top = bgr.data(), src.stride = w * 3;
    const std::vector<uint8_t> q50 = EncodeWith(src, 50), q95 = EncodeWith(src, 95);
    EXPECT_LT(q50.size(), q95.size());

    // libjpeg's standard luminance table, in natural order, scaled as the
    // quality says (q < 50: 5000 / q percent, else 200 - 2q percent).
    static const unsigned kLuminance[64] = {
        16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
        69, 56, 14, 17, 22, 29,  51,  87,  80,  62, 18, 22, 37, 56, 68,  109, 103, 77, 24, 35, 55, 64,
        81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    for (int quality : {10, 50, 75, 90, 95, 100})
    {
        SCOPED_TRACE(quality);
        const std::vector<uint8_t> jpeg = EncodeWith(src, quality);
        const LibjpegHeader hd = ReadWithLibjpeg(jpeg);
        ASSERT_TRUE(hd.ok);
        const unsigned scale = quality < 50 ? 5000u / quality : 200u - 2u * quality;
        for (int i = 0; i < 64; ++i)
        {
            // Rounded as libjpeg does and held between 1 and 255. The first entry, 16, becomes 8
            // at quality 75; 121 at quality 10 would be 605 and is held at 255; quality 100 scales
            // to 0 and gives 1 throughout.
            unsigned want = (kLuminance[i] * scale + 50) / 100;
            want = want < 1 ? 1 : want > 255 ? 255 : want;
            ASSERT_EQ(hd.quant[i], want) << i;
        }
        EXPECT_EQ(hd.components, 3);
        // Below 90 the writer halves the colour resolution both ways, seen as a luminance factor
        // of 2; from 90 on colour keeps its full resolution.
        EXPECT_EQ(hd.lumaH, quality < 90 ? 2 : 1);
        EXPECT_EQ(hd.lumaV, quality < 90 ? 2 : 1);
        EXPECT_EQ(hd.densityUnit, 0); // no resolution given
    }
    std::vector<uint8_t> out;
    EncodeOptions bad;
    // One above the top of the range, so the refusal is tested at its edge; the output has to stay
    // empty.
    bad.jpegQuality = 101;
    EXPECT_EQ(Encode("image/jpeg", src, bad, out), Status::InvalidArgument);
    EXPECT_TRUE(out.empty());
}

TEST(ZYNCodecJPEG, WriterTakesEverySourceFormatAndItsResolution)
{
    const uint32_t w = 40, h = 30;
    std::vector<uint8_t> bgr = SmoothBgr(w, h);
    std::vector<uint8_t> bgra(size_t(w) * h * 4), index8(size_t(w) * h), index1(size_t((w + 7) / 8) * h);
    for (size_t i = 0; i < size_t(w) * h; ++i)
    {
        std::memcpy(&bgra[4 * i], &bgr[3 * i], 3);
        bgra[4 * i + 3] = uint8_t(i); // alpha is dropped
        index8[i] = uint8_t((i % w) * 6);
        // Draws diagonal stripes with the leftmost pixel in the highest bit: x = 10 is bit 0x20 of
        // the row's second byte. The vector starts at zero, so only set pixels are written.
        if ((i % w + i / w) % 3 == 0)
            index1[(i / w) * ((w + 7) / 8) + (i % w) / 8] |= uint8_t(0x80 >> (i % w % 8));
    }
    std::vector<uint32_t> grey(256), colour(256);
    for (uint32_t k = 0; k < 256; ++k)
    {
        grey[k] = 0xFF000000u | k * 0x010101u;
        colour[k] = 0xFF000000u | k << 16 | (255 - k) << 8 | 0x40;
    }
    struct Case
    {
        const char *label;
        PixelFormat format;
        // Borrowed from the vectors above, which must outlive the cases; the palette is a copy of
        // its own.
        const uint8_t *pixels;
        ptrdiff_t stride;
        std::vector<uint32_t> palette;
        // A palette holding only greys is expected to give a single-component file, while one
        // coloured palette needs three.
        int components;
    };
    const Case cases[] = {
        {"RGB24", PixelFormat::RGB24, bgr.data(), w * 3, {}, 3},
        {"ARGB32", PixelFormat::ARGB32, bgra.data(), w * 4, {}, 3},
        {"Indexed8 grey", PixelFormat::Indexed8, index8.data(), w, grey, 1},
        {"Indexed8 colour", PixelFormat::Indexed8, index8.data(), w, colour, 3},
        {"Indexed1 black and white", PixelFormat::Indexed1, index1.data(), (w + 7) / 8, {0xFF000000u, 0xFFFFFFFFu}, 1},
        {"Indexed1 colour", PixelFormat::Indexed1, index1.data(), (w + 7) / 8, {0xFF102030u, 0xFFE0C0A0u}, 3},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.label);
        EncodeSource src;
        src.width = w, src.height = h, src.pixelFormat = c.format, src.top = c.pixels, src.stride = c.stride;
        src.palette = c.palette;
        src.dpiX = 200, src.dpiY = 96;
        // Quality 100 means quantisation steps of 1 and no colour subsampling, which keeps the
        // loss small enough for the limits below.
        const std::vector<uint8_t> jpeg = EncodeWith(src, 100);
        const LibjpegHeader hd = ReadWithLibjpeg(jpeg);
        ASSERT_TRUE(hd.ok);
        EXPECT_EQ(hd.components, c.components);
        EXPECT_EQ(hd.densityUnit, 1);
        EXPECT_EQ(hd.xDensity, 200);
        EXPECT_EQ(hd.yDensity, 96);

        // What comes back is the source through its palette, within JPEG's loss.
        auto bitmap = Bitmap::FromMemory(jpeg.data(), jpeg.size(), nullptr);
        ASSERT_TRUE(bitmap);
        EXPECT_DOUBLE_EQ(bitmap->GetFrameInfo().dpiX, 200.0);
        const std::vector<uint8_t> rgb = DecodeAs(*bitmap, Layout::RGB24);
        int worst = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                const uint8_t *row = c.pixels + y * c.stride;
                uint8_t r, g, b;
                if (c.format == PixelFormat::RGB24 || c.format == PixelFormat::ARGB32)
                {
                    const uint8_t *p = row + x * (c.format == PixelFormat::RGB24 ? 3 : 4);
                    b = p[0], g = p[1], r = p[2];
                }
                else
                {
                    // Reads the 1-bit pixel the way it was written: shifting by 7 - x % 8 brings
                    // the leftmost pixel down from the highest bit.
                    const unsigned index = c.format == PixelFormat::Indexed8 ? row[x] : (row[x / 8] >> (7 - x % 8)) & 1;
                    const uint32_t v = c.palette[index];
                    r = uint8_t(v >> 16), g = uint8_t(v >> 8), b = uint8_t(v);
                }
                const uint8_t *q = &rgb[(size_t(y) * w + x) * 3];
                worst = std::max({worst, std::abs(q[0] - r), std::abs(q[1] - g), std::abs(q[2] - b)});
            }
        // The hard edges between the 1-bit stripes suffer more from JPEG's loss than the smooth
        // ramps do, hence the wider limit.
        EXPECT_LE(worst, c.format == PixelFormat::Indexed1 ? 40 : 8);

        // The same picture held bottom-up (a negative stride) makes the same file.
        std::vector<uint8_t> bottomUp(size_t(c.stride) * h);
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(&bottomUp[(h - 1 - y) * size_t(c.stride)], c.pixels + y * c.stride, size_t(c.stride));
        EncodeSource upwards = src;
        // Top means the first row of the picture, not the lowest address. Here it lies in the last
        // row of memory, for RGB24 at 29 * 120 = 3480, and the negative stride walks back to the
        // start.
        upwards.top = bottomUp.data() + (h - 1) * c.stride;
        upwards.stride = -c.stride;
        EXPECT_TRUE(EncodeWith(upwards, 100) == jpeg);
    }
}
