// PCX and DCX codec: files of every depth and plane count, written by
// Pillow and made here from known pixels with this test's own run-length
// coder, decode to the pixels they were made from and to Pillow's decoding
// wherever Pillow reads them (Pillow runs from the test; its comparisons are
// skipped when /usr/bin/python3 or PIL is missing); every layout agrees with
// the RGBA decode; DCX pages are frames; damaged and hostile headers are
// refused as the table says.
#include "ZYNCodecInternal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace zyncodec;
namespace fs = std::filesystem;

namespace
{

std::vector<uint8_t> ReadBytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

void Put16(std::vector<uint8_t> &b, size_t at, unsigned v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// ---------------------------------------------------------------------------
// Making PCX files from known pixels.

// A picture as palette indices (indexed kinds) or RGB(A) samples, rows from the top.
struct Picture
{
    unsigned width = 0, height = 0;
    std::vector<uint8_t> samples; // width * height * channels
    unsigned channels = 1;
};

struct PcxSpec
{
    uint8_t version = 5;
    uint8_t bits = 8;
    uint8_t planes = 1;
    unsigned bytesPerLine = 0; // 0: the even length the format asks for
    unsigned xMin = 0, yMin = 0;
    unsigned dpi = 72;
    std::vector<uint32_t> headerPalette; // up to 16 0xRRGGBB entries
    std::vector<uint32_t> vgaPalette;    // 256 entries written after the 0x0C marker, or none
    bool runsCrossRows = false;          // code the whole picture as one stream
};

unsigned BytesPerLine(const PcxSpec &s, unsigned width)
{
    if (s.bytesPerLine)
        return s.bytesPerLine;
    const unsigned n = (width * s.bits + 7) / 8;
    return n + (n & 1);
}

// The rows as the file stores them: each row plane after plane, each plane
// padded with zeros to the line length.
std::vector<uint8_t> StoredRows(const PcxSpec &s, const Picture &p)
{
    const unsigned bpl = BytesPerLine(s, p.width);
    std::vector<uint8_t> out(size_t(bpl) * s.planes * p.height, 0);
    for (unsigned y = 0; y < p.height; ++y)
        for (unsigned k = 0; k < s.planes; ++k)
        {
            uint8_t *plane = out.data() + (size_t(y) * s.planes + k) * bpl;
            for (unsigned x = 0; x < p.width; ++x)
            {
                const size_t i = size_t(y) * p.width + x;
                if (s.bits == 8)
                    plane[x] = p.channels == 1 ? p.samples[i] : p.samples[i * p.channels + k];
                else if (s.bits == 1)
                    plane[x / 8] |= uint8_t(((p.samples[i] >> k) & 1) << (7 - x % 8));
                else
                {
                    const unsigned perByte = 8 / s.bits;
                    plane[x / perByte] |= uint8_t(p.samples[i] << (8 - s.bits * (x % perByte + 1)));
                }
            }
        }
    return out;
}

// The format's runs: up to 63 equal bytes as a count byte and the value; a
// single byte below 0xC0 as itself.
void CodeRuns(const uint8_t *data, size_t n, std::vector<uint8_t> &out)
{
    for (size_t i = 0; i < n;)
    {
        size_t run = 1;
        while (i + run < n && run < 63 && data[i + run] == data[i])
            ++run;
        if (run == 1 && data[i] < 0xC0)
            out.push_back(data[i]);
        else
        {
            out.push_back(uint8_t(0xC0 | run));
            out.push_back(data[i]);
        }
        i += run;
    }
}

std::vector<uint8_t> MakePCX(const PcxSpec &s, const Picture &p)
{
    std::vector<uint8_t> file(128, 0);
    file[0] = 0x0A;
    file[1] = s.version;
    file[2] = 1;
    file[3] = s.bits;
    Put16(file, 4, s.xMin);
    Put16(file, 6, s.yMin);
    Put16(file, 8, s.xMin + p.width - 1);
    Put16(file, 10, s.yMin + p.height - 1);
    Put16(file, 12, s.dpi);
    Put16(file, 14, s.dpi);
    for (size_t k = 0; k < s.headerPalette.size() && k < 16; ++k)
    {
        file[16 + 3 * k] = uint8_t(s.headerPalette[k] >> 16);
        file[17 + 3 * k] = uint8_t(s.headerPalette[k] >> 8);
        file[18 + 3 * k] = uint8_t(s.headerPalette[k]);
    }
    file[65] = s.planes;
    const unsigned bpl = BytesPerLine(s, p.width);
    Put16(file, 66, bpl);
    Put16(file, 68, 1);
    const std::vector<uint8_t> rows = StoredRows(s, p);
    if (s.runsCrossRows)
        CodeRuns(rows.data(), rows.size(), file);
    else
        for (size_t at = 0; at < rows.size(); at += size_t(bpl) * s.planes)
            CodeRuns(rows.data() + at, size_t(bpl) * s.planes, file);
    if (!s.vgaPalette.empty())
    {
        file.push_back(0x0C);
        for (uint32_t c : s.vgaPalette)
        {
            file.push_back(uint8_t(c >> 16));
            file.push_back(uint8_t(c >> 8));
            file.push_back(uint8_t(c));
        }
    }
    return file;
}

// RGBA rows from the top of what a picture made with `spec` shows.
std::vector<uint8_t> ExpectedRGBA(const PcxSpec &s, const Picture &p, const std::vector<uint32_t> &palette)
{
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < size_t(p.width) * p.height; ++i)
    {
        if (p.channels >= 3)
        {
            for (unsigned c = 0; c < 3; ++c)
                rgba.push_back(p.samples[i * p.channels + c]);
            rgba.push_back(p.channels == 4 ? p.samples[i * 4 + 3] : 255);
            continue;
        }
        const uint32_t c = palette.at(p.samples[i]);
        rgba.insert(rgba.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255});
    }
    (void)s;
    return rgba;
}

Picture Pattern(unsigned width, unsigned height, unsigned channels, unsigned levels, unsigned seed)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.channels = channels;
    uint32_t state = seed * 2654435761u + 1;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c)
            {
                // Long runs on the left half, noise on the right: both run kinds are coded.
                state = state * 1103515245u + 12345u;
                const unsigned v = x < width / 2 ? (y / 3 + c * 5) : (state >> 16);
                p.samples.push_back(uint8_t(v % levels));
            }
    return p;
}

const std::vector<uint32_t> kEGA = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

std::vector<uint32_t> SomeColours(size_t n, uint32_t seed)
{
    std::vector<uint32_t> c(n);
    for (size_t k = 0; k < n; ++k)
        c[k] = (uint32_t(k) * 0x9E3779B1u + seed * 0x85EBCA6Bu) & 0xFFFFFFu;
    return c;
}

std::vector<uint32_t> GreyLevels()
{
    std::vector<uint32_t> g(256);
    for (uint32_t k = 0; k < 256; ++k)
        g[k] = k * 0x010101u;
    return g;
}

// A file made here, what it must decode to, and whether Pillow reads it
// the same way (false where Pillow does not read the kind or reads it
// otherwise, with the reason).
struct Made
{
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> expected; // RGBA, rows from the top
    unsigned width = 0, height = 0;
    PixelFormat format = PixelFormat::Undefined;
    bool pillowAgrees = false;
};

Made MakeCase(const std::string &name, const PcxSpec &spec, const Picture &picture,
              const std::vector<uint32_t> &shownPalette, PixelFormat format, bool pillowAgrees)
{
    Made m;
    m.name = name;
    m.bytes = MakePCX(spec, picture);
    m.expected = ExpectedRGBA(spec, picture, shownPalette);
    m.width = picture.width;
    m.height = picture.height;
    m.format = format;
    m.pillowAgrees = pillowAgrees;
    return m;
}

std::vector<Made> MadeFiles()
{
    std::vector<Made> made;
    auto spec = [](uint8_t bits, uint8_t planes) {
        PcxSpec s;
        s.bits = bits;
        s.planes = planes;
        return s;
    };
    {
        // One bit, one plane: black and white whatever the header palette says.
        PcxSpec s = spec(1, 1);
        s.headerPalette = {0xFF0000, 0x00FF00};
        made.push_back(MakeCase("mono", s, Pattern(37, 9, 1, 2, 1), {0x000000, 0xFFFFFF}, PixelFormat::Indexed1, true));
    }
    for (uint8_t planes : {2, 3, 4})
    {
        PcxSpec s = spec(1, planes);
        s.headerPalette = SomeColours(16, planes);
        const size_t colours = size_t(1) << planes;
        const std::vector<uint32_t> shown(s.headerPalette.begin(), s.headerPalette.begin() + colours);
        // Pillow reads two and four planes, not three.
        made.push_back(MakeCase("planes1x" + std::to_string(planes), s, Pattern(29, 7, 1, unsigned(colours), planes),
                                shown, PixelFormat::Indexed4, planes != 3));
    }
    for (uint8_t bits : {2, 4})
    {
        PcxSpec s = spec(bits, 1);
        s.headerPalette = SomeColours(16, bits + 10);
        const size_t colours = size_t(1) << bits;
        const std::vector<uint32_t> shown(s.headerPalette.begin(), s.headerPalette.begin() + colours);
        made.push_back(MakeCase("packed" + std::to_string(bits), s, Pattern(21, 6, 1, unsigned(colours), bits), shown,
                                PixelFormat::Indexed4, false)); // Pillow does not read packed 2 and 4 bits
    }
    {
        // Version 3: no palette in the file, the EGA one is shown.
        PcxSpec s = spec(1, 4);
        s.version = 3;
        s.headerPalette = SomeColours(16, 99);
        made.push_back(MakeCase("version3", s, Pattern(17, 5, 1, 16, 7), kEGA, PixelFormat::Indexed4,
                                false)); // Pillow shows the header bytes
    }
    {
        PcxSpec s = spec(8, 1);
        s.vgaPalette = SomeColours(256, 5);
        made.push_back(MakeCase("vga", s, Pattern(33, 11, 1, 256, 8), s.vgaPalette, PixelFormat::Indexed8, true));
        PcxSpec grey = spec(8, 1);
        // Large enough for Pillow, which looks for the palette 769 bytes before the end.
        made.push_back(
            MakeCase("grey-no-palette", grey, Pattern(60, 30, 1, 256, 9), GreyLevels(), PixelFormat::Indexed8, true));
    }
    {
        made.push_back(MakeCase("rgb", spec(8, 3), Pattern(41, 13, 3, 256, 10), {}, PixelFormat::RGB24, true));
        made.push_back(MakeCase("rgba", spec(8, 4), Pattern(23, 5, 4, 256, 11), {}, PixelFormat::ARGB32, false));
    }
    {
        // Runs that carry on into the next row, as old writers coded them.
        PcxSpec s = spec(8, 1);
        s.runsCrossRows = true;
        s.vgaPalette = GreyLevels();
        Picture flat;
        flat.width = 10;
        flat.height = 12;
        flat.samples.assign(120, 77);
        for (unsigned k = 0; k < 120; k += 11)
            flat.samples[k] = uint8_t(k);
        made.push_back(MakeCase("runs-cross-rows", s, flat, GreyLevels(), PixelFormat::Indexed8,
                                false)); // Pillow refuses runs past the end of a row
        PcxSpec rgb = spec(8, 3);
        Picture one;
        one.width = 10;
        one.height = 3;
        one.channels = 3;
        one.samples.assign(90, 200); // the three planes of each row are one run
        made.push_back(MakeCase("runs-cross-planes", rgb, one, {}, PixelFormat::RGB24, true));
    }
    {
        // Line lengths: odd (as some writers keep it) and padded past the pixels.
        PcxSpec odd = spec(8, 3);
        odd.bytesPerLine = 7;
        made.push_back(MakeCase("odd-line", odd, Pattern(7, 4, 3, 256, 12), {}, PixelFormat::RGB24, true));
        PcxSpec padded = spec(8, 1);
        padded.bytesPerLine = 12;
        padded.vgaPalette = SomeColours(256, 13);
        made.push_back(MakeCase("padded-line", padded, Pattern(5, 4, 1, 256, 13), padded.vgaPalette,
                                PixelFormat::Indexed8, false)); // Pillow recomputes the line length
        PcxSpec window = spec(8, 3);
        window.xMin = 100;
        window.yMin = 300;
        made.push_back(MakeCase("window", window, Pattern(6, 5, 3, 256, 14), {}, PixelFormat::RGB24, true));
    }
    return made;
}

// ---------------------------------------------------------------------------
// Pillow, run once for the whole suite.

// The Pillow files and the decodings: for each name.pcx in the folder,
// name.pcx.rgba ("width height\n" then RGBA rows) or name.pcx.err.
const char kPillowScript[] = R"PY(
import os, sys
from PIL import Image
folder = sys.argv[1]
def pattern(mode, w, h):
    im = Image.new(mode, (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            if mode == "1":
                px[x, y] = 255 if (x * 7 + y * 3) % 5 < 2 else 0
            elif mode in ("L", "P"):
                px[x, y] = (x * 13 + y * 29) % 256 if x > w // 3 else y % 256
            else:
                px[x, y] = ((x * 7) % 256, (y * 11) % 256, ((x + y) * 5) % 256) if x > w // 4 else (9, 9, y % 256)
    if mode == "P":
        im.putpalette([(k * 37 + c * 91) % 256 for k in range(256) for c in range(3)])
    return im
for mode in ("1", "L", "P", "RGB"):
    for (w, h) in ((1, 1), (7, 3), (64, 5), (129, 9), (300, 40)):
        # Pillow's own 1 x 1 RGB file is too short for its reader (and ours).
        if mode != "RGB" or w > 1:
            pattern(mode, w, h).save(os.path.join(folder, "pillow-%s-%dx%d.pcx" % (mode, w, h)))
for name in sorted(os.listdir(folder)):
    if not name.endswith(".pcx"):
        continue
    path = os.path.join(folder, name)
    try:
        with Image.open(path) as im:
            rgba = im.convert("RGBA")
            with open(path + ".rgba", "wb") as out:
                out.write(b"%d %d\n" % rgba.size + rgba.tobytes())
    except Exception as e:
        with open(path + ".err", "w") as out:
            out.write(str(e))
)PY";

struct PillowRun
{
    bool available = false;
    fs::path folder;
};

bool PillowInstalled()
{
    return ::access("/usr/bin/python3", X_OK) == 0 &&
           std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
}

// Writes the made files into a new folder, where Pillow adds its own and
// decodes them all.
PillowRun RunPillow(const std::vector<Made> &made)
{
    PillowRun r;
    r.folder = fs::temp_directory_path() / ("zyn-pcx-" + std::to_string(::getpid()));
    fs::remove_all(r.folder);
    fs::create_directories(r.folder);
    for (const Made &m : made)
        WriteBytes(r.folder / (m.name + ".pcx"), m.bytes);
    if (!PillowInstalled())
        return r;
    std::ofstream(r.folder / "decode.py") << kPillowScript;
    const std::string command =
        "/usr/bin/python3 '" + (r.folder / "decode.py").string() + "' '" + r.folder.string() + "'";
    r.available = std::system(command.c_str()) == 0;
    return r;
}

bool PillowDecoding(const fs::path &pcx, unsigned &width, unsigned &height, std::vector<uint8_t> &rgba)
{
    std::vector<uint8_t> bytes = ReadBytes(pcx.string() + ".rgba");
    const auto newline = std::find(bytes.begin(), bytes.end(), '\n');
    if (newline == bytes.end())
        return false;
    if (std::sscanf(std::string(bytes.begin(), newline).c_str(), "%u %u", &width, &height) != 2)
        return false;
    rgba.assign(newline + 1, bytes.end());
    return rgba.size() == size_t(width) * height * 4;
}

Status DecodeRGBA(const std::vector<uint8_t> &bytes, std::vector<uint8_t> &rgba, FrameInfo *info = nullptr)
{
    Status status;
    auto bitmap = Bitmap::FromMemory(bytes.data(), bytes.size(), &status);
    if (!bitmap)
        return status;
    const FrameInfo &frame = bitmap->GetFrameInfo();
    if (info)
        *info = frame;
    rgba.assign(size_t(frame.width) * frame.height * 4, 0xCD);
    return bitmap->Decode(Layout::RGBA32, rgba.data(), ptrdiff_t(frame.width) * 4);
}

// ---------------------------------------------------------------------------

TEST(PCXCodec, MadeFilesDecodeToTheirPixels)
{
    for (const Made &m : MadeFiles())
    {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(Bitmap::Sniff(m.bytes.data(), m.bytes.size()), RawFormat::PCX);
        std::vector<uint8_t> rgba;
        FrameInfo info;
        ASSERT_EQ(DecodeRGBA(m.bytes, rgba, &info), Status::Ok);
        EXPECT_EQ(info.width, m.width);
        EXPECT_EQ(info.height, m.height);
        EXPECT_EQ(info.pixelFormat, m.format);
        EXPECT_EQ(info.compression, Compression::PCXRLE);
        EXPECT_EQ(info.dpiX, 72.0);
        EXPECT_EQ(info.hasAlpha, m.format == PixelFormat::ARGB32);
        EXPECT_EQ(rgba, m.expected);
    }
}

TEST(PCXCodec, DecodingsEqualPillows)
{
    const std::vector<Made> made = MadeFiles();
    const PillowRun pillow = RunPillow(made);
    struct Cleanup
    {
        fs::path folder;
        ~Cleanup() { fs::remove_all(folder); }
    } cleanup{pillow.folder};
    if (!pillow.available)
        GTEST_SKIP() << "/usr/bin/python3 with PIL is not installed";
    int compared = 0, pillowFiles = 0;
    for (const auto &entry : fs::directory_iterator(pillow.folder))
    {
        const fs::path path = entry.path();
        if (path.extension() != ".pcx")
            continue;
        const std::string name = path.stem().string();
        SCOPED_TRACE(name);
        auto m = std::find_if(made.begin(), made.end(), [&](const Made &c) { return c.name == name; });
        const bool byPillow = name.rfind("pillow-", 0) == 0;
        if (!byPillow && (m == made.end() || !m->pillowAgrees))
            continue;
        unsigned width = 0, height = 0;
        std::vector<uint8_t> theirs, ours;
        if (!PillowDecoding(path, width, height, theirs))
        {
            const std::vector<uint8_t> why = ReadBytes(path.string() + ".err");
            ADD_FAILURE() << "Pillow did not read it: " << std::string(why.begin(), why.end());
            continue;
        }
        FrameInfo info;
        ASSERT_EQ(DecodeRGBA(ReadBytes(path), ours, &info), Status::Ok);
        EXPECT_EQ(info.width, width);
        EXPECT_EQ(info.height, height);
        EXPECT_TRUE(ours == theirs);
        ++compared;
        pillowFiles += byPillow;
    }
    EXPECT_EQ(pillowFiles, 19); // four modes, five sizes, but one
    EXPECT_GE(compared, 28);
}

// Every layout is the RGBA decode through the row converter's rules, from
// the top or from the bottom.
TEST(PCXCodec, EveryLayoutAgreesWithRGBA)
{
    for (const Made &m : MadeFiles())
    {
        SCOPED_TRACE(m.name);
        Status status;
        auto bitmap = Bitmap::FromMemory(m.bytes.data(), m.bytes.size(), &status);
        ASSERT_TRUE(bitmap);
        const size_t n = size_t(m.width) * m.height;
        for (Layout layout : {Layout::ARGB32, Layout::Gray8, Layout::GrayAlpha8, Layout::RGB24, Layout::RGBA32})
        {
            const int bytes = LayoutBytes(layout);
            const ptrdiff_t row = ptrdiff_t(m.width) * bytes;
            std::vector<uint8_t> got(n * bytes, 0xCD), want(n * bytes);
            // Bottom-up through a negative stride.
            ASSERT_EQ(bitmap->Decode(layout, got.data() + (m.height - 1) * row, -row), Status::Ok);
            for (unsigned y = 0; y < m.height; ++y)
                ConvertRow(RowKind::RGBA32, m.expected.data() + size_t(y) * m.width * 4, m.width, nullptr, 0, layout,
                           want.data() + size_t(m.height - 1 - y) * row);
            EXPECT_TRUE(got == want) << "layout " << int(layout);
        }
        std::vector<uint8_t> grey16(n * 2);
        EXPECT_EQ(bitmap->Decode(Layout::Gray16, grey16.data(), ptrdiff_t(m.width) * 2), Status::InvalidArgument);
        EXPECT_EQ(bitmap->Decode(Layout::RGB24, nullptr, 3), Status::InvalidArgument);
        EXPECT_EQ(bitmap->Decode(Layout::RGB24, grey16.data(), 1), Status::InvalidArgument); // stride below a row
    }
}

std::vector<uint8_t> MakeDCX(const std::vector<std::vector<uint8_t>> &pages, size_t tableEntries = 0)
{
    std::vector<uint8_t> dcx = {0xB1, 0x68, 0xDE, 0x3A};
    const size_t entries = std::max(tableEntries, pages.size() + 1);
    size_t at = 4 + 4 * entries;
    dcx.resize(at, 0);
    for (size_t i = 0; i < pages.size(); ++i)
    {
        Put16(dcx, 4 + 4 * i, unsigned(at & 0xFFFF));
        Put16(dcx, 6 + 4 * i, unsigned(at >> 16));
        at += pages[i].size();
    }
    for (const auto &page : pages)
        dcx.insert(dcx.end(), page.begin(), page.end());
    return dcx;
}

// A DCX file's pages are frames along pages; each page ends where the next
// begins, so the 256-colour palette of a middle page is found at its end.
TEST(PCXCodec, DCXPagesAreFrames)
{
    const std::vector<Made> made = MadeFiles();
    auto find = [&](const char *name) {
        return *std::find_if(made.begin(), made.end(), [&](const Made &m) { return m.name == name; });
    };
    const Made pages[] = {find("rgb"), find("vga"), find("mono")};
    const std::vector<uint8_t> dcx = MakeDCX({pages[0].bytes, pages[1].bytes, pages[2].bytes});
    ASSERT_EQ(Bitmap::Sniff(dcx.data(), dcx.size()), RawFormat::DCX);
    Status status;
    auto bitmap = Bitmap::FromMemory(dcx.data(), dcx.size(), &status);
    ASSERT_TRUE(bitmap) << StatusText(status);
    EXPECT_EQ(bitmap->GetRawFormat(), RawFormat::DCX);
    ASSERT_EQ(bitmap->GetFrameCount(FrameDimension::Page), 3u);
    EXPECT_EQ(bitmap->GetFrameCount(FrameDimension::Time), 1u);
    for (unsigned i : {2u, 0u, 1u})
    {
        SCOPED_TRACE(i);
        ASSERT_EQ(bitmap->SelectActiveFrame(FrameDimension::Page, i), Status::Ok);
        const FrameInfo &info = bitmap->GetFrameInfo();
        EXPECT_EQ(info.pixelFormat, pages[i].format);
        std::vector<uint8_t> rgba(size_t(info.width) * info.height * 4);
        ASSERT_EQ(bitmap->Decode(Layout::RGBA32, rgba.data(), ptrdiff_t(info.width) * 4), Status::Ok);
        EXPECT_EQ(rgba, pages[i].expected);
    }
    EXPECT_EQ(bitmap->SelectActiveFrame(FrameDimension::Page, 3), Status::InvalidArgument);

    // A damaged page is refused when selected and the active page stays.
    std::vector<uint8_t> bad = pages[2].bytes;
    bad[65] = 7;
    const std::vector<uint8_t> damaged = MakeDCX({pages[0].bytes, bad});
    bitmap = Bitmap::FromMemory(damaged.data(), damaged.size(), &status);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->SelectActiveFrame(FrameDimension::Page, 1), Status::Corrupt);
    EXPECT_EQ(bitmap->GetFrameInfo().width, pages[0].width);
    std::vector<uint8_t> rgba(size_t(pages[0].width) * pages[0].height * 4);
    EXPECT_EQ(bitmap->Decode(Layout::RGBA32, rgba.data(), ptrdiff_t(pages[0].width) * 4), Status::Ok);
    EXPECT_EQ(rgba, pages[0].expected);
}

struct DCXTableCase
{
    const char *what;
    std::function<void(std::vector<uint8_t> &)> edit;
    Status status;
    unsigned pages;
};

// The page table: pages up to the first offset that does not lead into the
// file; none at all is a damaged file.
TEST(PCXCodec, DCXTablesAreChecked)
{
    const Made page = MadeFiles().front();
    auto offsetAt = [](std::vector<uint8_t> &d, size_t i, uint32_t v) {
        Put16(d, 4 + 4 * i, v & 0xFFFF);
        Put16(d, 6 + 4 * i, v >> 16);
    };
    const DCXTableCase cases[] = {
        {"three pages", [](std::vector<uint8_t> &) {}, Status::Ok, 3},
        {"second offset past the end", [&](std::vector<uint8_t> &d) { offsetAt(d, 1, 0x7FFFFFFF); }, Status::Ok, 1},
        {"third offset inside the table", [&](std::vector<uint8_t> &d) { offsetAt(d, 2, 6); }, Status::Ok, 2},
        {"no pages", [&](std::vector<uint8_t> &d) { offsetAt(d, 0, 0); }, Status::Corrupt, 0},
        {"first offset past the end", [&](std::vector<uint8_t> &d) { offsetAt(d, 0, 1u << 30); }, Status::Corrupt, 0},
        {"cut inside the table", [](std::vector<uint8_t> &d) { d.resize(10); }, Status::Corrupt, 0},
        {"first page cut in its header", [](std::vector<uint8_t> &d) { d.resize(4 + 16 + 60); }, Status::Corrupt, 0},
    };
    for (const DCXTableCase &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> dcx = MakeDCX({page.bytes, page.bytes, page.bytes});
        c.edit(dcx);
        Status status;
        auto bitmap = Bitmap::FromMemory(dcx.data(), dcx.size(), &status);
        EXPECT_EQ(status, c.status);
        if (bitmap)
            EXPECT_EQ(bitmap->GetFrameCount(FrameDimension::Page), c.pages);
        else
            EXPECT_NE(c.status, Status::Ok);
    }
    // A full table of 1023 pages, all the same page.
    std::vector<std::vector<uint8_t>> many(1023, page.bytes);
    const std::vector<uint8_t> full = MakeDCX(many, 1024);
    Status status;
    auto bitmap = Bitmap::FromMemory(full.data(), full.size(), &status);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->GetFrameCount(FrameDimension::Page), 1023u);
    EXPECT_EQ(bitmap->SelectActiveFrame(FrameDimension::Page, 1022), Status::Ok);
}

struct BrokenCase
{
    const char *what;
    std::function<void(std::vector<uint8_t> &)> edit;
    Status open;   // from FromMemory
    Status decode; // when it opens
};

// Damaged and hostile files: refused at opening or decoding as listed, with
// nothing allocated for pictures the data cannot hold.
TEST(PCXCodec, BrokenFilesAreRefused)
{
    PcxSpec s;
    s.bits = 8;
    s.planes = 3;
    const Picture picture = Pattern(40, 30, 3, 256, 3);
    const std::vector<uint8_t> good = MakePCX(s, picture);
    PcxSpec vga;
    vga.vgaPalette = SomeColours(256, 4);
    const std::vector<uint8_t> indexed = MakePCX(vga, Pattern(40, 30, 1, 256, 5));
    const BrokenCase cases[] = {
        {"intact", [](std::vector<uint8_t> &) {}, Status::Ok, Status::Ok},
        {"runs cut in the middle", [](std::vector<uint8_t> &d) { d.resize(d.size() / 2); }, Status::Ok, Status::Corrupt},
        {"runs cut before the last byte", [](std::vector<uint8_t> &d) { d.pop_back(); }, Status::Ok, Status::Corrupt},
        {"header only", [](std::vector<uint8_t> &d) { d.resize(128); }, Status::Corrupt, Status::Ok},
        {"header cut short", [](std::vector<uint8_t> &d) { d.resize(100); }, Status::UnknownFormat, Status::Ok},
        {"five planes", [](std::vector<uint8_t> &d) { d[65] = 5; }, Status::UnknownFormat, Status::Ok},
        {"no planes", [](std::vector<uint8_t> &d) { d[65] = 0; }, Status::UnknownFormat, Status::Ok},
        {"8 bits in two planes", [](std::vector<uint8_t> &d) { d[65] = 2; }, Status::Unsupported, Status::Ok},
        {"4 bits in three planes", [](std::vector<uint8_t> &d) { d[3] = 4; }, Status::Unsupported, Status::Ok},
        {"3 bits a pixel", [](std::vector<uint8_t> &d) { d[3] = 3; }, Status::UnknownFormat, Status::Ok},
        {"uncoded data", [](std::vector<uint8_t> &d) { d[2] = 0; }, Status::UnknownFormat, Status::Ok},
        {"version 1", [](std::vector<uint8_t> &d) { d[1] = 1; }, Status::UnknownFormat, Status::Ok},
        {"right edge left of the left", [](std::vector<uint8_t> &d) { Put16(d, 4, 500); }, Status::UnknownFormat,
         Status::Ok},
        {"line shorter than the pixels", [](std::vector<uint8_t> &d) { Put16(d, 66, 39); }, Status::Corrupt,
         Status::Ok},
        {"empty line length", [](std::vector<uint8_t> &d) { Put16(d, 66, 0); }, Status::Corrupt, Status::Ok},
        // 65536 x 65536 at 24 bits: refused by the limits before anything is made.
        {"huge picture", [](std::vector<uint8_t> &d) { Put16(d, 4, 0), Put16(d, 8, 65535), Put16(d, 6, 0),
                                                         Put16(d, 10, 65535), Put16(d, 66, 65535); },
         Status::TooLarge, Status::Ok},
        // 5000 x 5000 within the limits, but 25 bytes of runs cannot hold it.
        {"picture the data cannot hold", [](std::vector<uint8_t> &d) { Put16(d, 8, 4999), Put16(d, 10, 4999),
                                                                         Put16(d, 66, 5000), d.resize(153); },
         Status::Corrupt, Status::Ok},
    };
    for (const BrokenCase &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        c.edit(bytes);
        Status status = Status::Ok;
        auto bitmap = Bitmap::FromMemory(bytes.data(), bytes.size(), &status);
        EXPECT_EQ(status, c.open);
        EXPECT_EQ(bool(bitmap), c.open == Status::Ok);
        if (!bitmap)
            continue;
        const FrameInfo &info = bitmap->GetFrameInfo();
        std::vector<uint8_t> rgba(size_t(info.width) * info.height * 4);
        EXPECT_EQ(bitmap->Decode(Layout::RGBA32, rgba.data(), ptrdiff_t(info.width) * 4), c.decode);
    }

    // A 256-colour file whose palette marker is missing shows grey levels, as
    // a file without the palette does; one cut inside its palette likewise.
    for (size_t keep : {indexed.size(), indexed.size() - 1})
    {
        SCOPED_TRACE(keep);
        std::vector<uint8_t> bytes(indexed.begin(), indexed.begin() + keep);
        if (keep == indexed.size())
            bytes[bytes.size() - 769] = 0x0B;
        Status status;
        auto bitmap = Bitmap::FromMemory(bytes.data(), bytes.size(), &status);
        ASSERT_TRUE(bitmap);
        EXPECT_TRUE(bitmap->GetFrameInfo().grayColorSpace);
        EXPECT_EQ(bitmap->GetFrameInfo().palette, [] {
            std::vector<uint32_t> g;
            for (uint32_t k = 0; k < 256; ++k)
                g.push_back(0xFF000000u | k * 0x010101u);
            return g;
        }());
    }

    // Limits of the caller are honoured.
    Limits small;
    small.maxPixels = 40 * 30 - 1;
    Status status;
    EXPECT_FALSE(Bitmap::FromMemory(good.data(), good.size(), &status, small));
    EXPECT_EQ(status, Status::TooLarge);
    small.maxPixels = 40 * 30;
    small.maxWidth = 39;
    EXPECT_FALSE(Bitmap::FromMemory(good.data(), good.size(), &status, small));
    EXPECT_EQ(status, Status::TooLarge);
}

} // namespace
