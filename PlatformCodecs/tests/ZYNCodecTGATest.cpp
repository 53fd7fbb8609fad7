// Targa codec: every sample of the shared Targa folder is read and checked
// against Pillow, a decoder that shares no code with ours, where Pillow reads
// the file right; where it does not, the row says what was decided and the
// picture is checked against a twin sample or a checksum of pixels that
// were looked at.  Small files made here show each rule of the reader (grey
// with alpha, unused colour maps, attribute bits, the extension area,
// origins, map offsets, run-length packets, sizes); every layout equals the
// ARGB32 decode through the row converter.
#include "ZYNCodecInternal.h"
#include "SharedTestData.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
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

fs::path Samples() { return fs::path(ZYN_SHARED_TESTDATA) / "tga"; }

// Decodes into packed rows (top row first).
Status DecodeTo(Bitmap &bitmap, Layout layout, std::vector<uint8_t> &pixels)
{
    const FrameInfo &info = bitmap.GetFrameInfo();
    const size_t row = size_t(info.width) * LayoutBytes(layout);
    pixels.assign(row * info.height, 0xCD);
    return bitmap.Decode(layout, pixels.data(), ptrdiff_t(row));
}

// ---------------------------------------------------------------------------
// SHA-256, for the pixels of the samples that were checked by eye.

std::string Sha256(const std::vector<uint8_t> &message)
{
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::vector<uint8_t> m = message;
    const uint64_t bits = uint64_t(message.size()) * 8;
    m.push_back(0x80);
    while (m.size() % 64 != 56)
        m.push_back(0);
    for (int i = 7; i >= 0; --i)
        m.push_back(uint8_t(bits >> (8 * i)));
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (size_t block = 0; block < m.size(); block += 64)
    {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(m[block + 4 * i]) << 24 | uint32_t(m[block + 4 * i + 1]) << 16 |
                   uint32_t(m[block + 4 * i + 2]) << 8 | m[block + 4 * i + 3];
        for (int i = 16; i < 64; ++i)
        {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i)
        {
            const uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
        }
        const uint32_t add[8] = {a, b, c, d, e, f, g, hh};
        for (int i = 0; i < 8; ++i)
            h[i] += add[i];
    }
    std::string hex;
    char digits[9];
    for (uint32_t v : h)
    {
        std::snprintf(digits, sizeof digits, "%08x", v);
        hex += digits;
    }
    return hex;
}

TEST(TGAChecksum, Sha256OfKnownMessages)
{
    EXPECT_EQ(Sha256({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    EXPECT_EQ(Sha256(std::vector<uint8_t>(abc.begin(), abc.end())),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ---------------------------------------------------------------------------
// Pillow, run as /usr/bin/python3 (never another python on the path).

const char kPillowScript[] = "import sys\n"
                             "from PIL import Image\n"
                             "im = Image.open(sys.argv[1])\n"
                             "im.load()\n"
                             "im = im.convert('RGBA')\n"
                             "sys.stdout.buffer.write(b'%d %d\\n' % im.size)\n"
                             "sys.stdout.buffer.write(im.tobytes())\n";

// Runs the script with the arguments (no shell); the exit code and stdout.
// Between fork and exec only async-signal-safe calls are made.
int RunPython(const std::vector<std::string> &args, std::vector<uint8_t> &out)
{
    out.clear();
    static char python[] = "/usr/bin/python3";
    std::vector<char *> argv;
    argv.push_back(python);
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return -1;
    }
    if (pid == 0)
    {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // Pillow's complaints about files it cannot read are not the test's output.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            ::dup2(null, 2);
        ::execv(python, argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    uint8_t buffer[65536];
    for (;;)
    {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.insert(out.end(), buffer, buffer + n);
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PillowAvailable()
{
    static const bool available = [] {
        if (::access("/usr/bin/python3", X_OK) != 0)
            return false;
        std::vector<uint8_t> out;
        return RunPython({"-c", "import PIL.TgaImagePlugin"}, out) == 0;
    }();
    return available;
}

// Pillow's RGBA reading of a file (rows from the top); false when it cannot read it.
bool ReadWithPillow(const fs::path &path, uint32_t &width, uint32_t &height, std::vector<uint8_t> &rgba)
{
    std::vector<uint8_t> out;
    if (RunPython({"-c", kPillowScript, path.string()}, out) != 0)
        return false;
    const auto newline = std::find(out.begin(), out.end(), uint8_t('\n'));
    if (newline == out.end())
        return false;
    unsigned w = 0, h = 0;
    if (std::sscanf(std::string(out.begin(), newline).c_str(), "%u %u", &w, &h) != 2)
        return false;
    rgba.assign(newline + 1, out.end());
    width = w;
    height = h;
    return rgba.size() == size_t(w) * h * 4;
}

// ---------------------------------------------------------------------------
// The shared samples.

// How a sample's pixels are checked.
enum class Reference
{
    Pillow,   // equal to Pillow's reading
    Pillow5,  // equal to Pillow's within 1 in colour: Pillow truncates 5-bit channels where we round
    Twin,     // the picture of another sample (`twin`), mirrored as `mirror` says
    Checksum, // Pillow cannot read it or reads it wrong: SHA-256 of RGBA pixels that were looked at
};

constexpr int kMirrorX = 1, kMirrorY = 2;

struct Sample
{
    const char *file;
    PixelFormat format;
    bool alpha;
    Reference reference;
    const char *expected = nullptr; // the twin sample, or the checksum
    int mirror = 0;
};

const Sample kSamples[] = {
    // Pillow reads the attribute bit of 16-bit pixels not at all (it takes
    // them as BGR;5) and gives the file opaque.  The descriptor names one
    // attribute bit and the bit makes a checkerboard of holes: alpha kept.
    {"image-rs/b5-attrib.tga", PixelFormat::ARGB1555, true, Reference::Checksum,
     "14e1d7c2070c5a57039761f8e5d2c729da1b16bf7131ff9596205c7dade144ca"},
    // Pillow reads only 16, 24 and 32-bit colour maps and shows the indices
    // of this 15-bit one as grey levels: the picture is b5-noattrib's.
    {"image-rs/b5-cmap.tga", PixelFormat::Indexed8, false, Reference::Twin, "image-rs/b5-noattrib.tga"},
    {"image-rs/b5-noattrib.tga", PixelFormat::RGB555, false, Reference::Pillow5},
    // Pillow skips only the colour maps it reads (16, 24, 32 bits), so it
    // takes this unused 15-bit map for pixels: the picture is b5-noattrib's.
    {"image-rs/b5-unused-cmap.tga", PixelFormat::RGB555, false, Reference::Twin, "image-rs/b5-noattrib.tga"},
    // The four files differ in their origin bits only.  Pillow 9.4 refuses
    // packets that run across a row end ("buffer overrun"), which the format
    // allows: the top-left file was looked at (its first, transparent
    // pixels in the top-left corner), the others are its mirror images.
    {"image-rs/bottom_left.tga", PixelFormat::ARGB32, true, Reference::Twin, "image-rs/top_left.tga", kMirrorY},
    {"image-rs/bottom_right.tga", PixelFormat::ARGB32, true, Reference::Twin, "image-rs/top_left.tga",
     kMirrorX | kMirrorY},
    {"image-rs/cmap_offset.tga", PixelFormat::Indexed8, false, Reference::Pillow},
    {"image-rs/top_left.tga", PixelFormat::ARGB32, true, Reference::Checksum,
     "47ce4a5f7432000af7b2f3d6c02f422f4477cea377d197157e3702ab5e78acf8"},
    {"image-rs/top_right.tga", PixelFormat::ARGB32, true, Reference::Twin, "image-rs/top_left.tga", kMirrorX},
    {"kimageformats/bottom_left.tga", PixelFormat::RGB24, false, Reference::Pillow},
    {"kimageformats/bottom_right.tga", PixelFormat::RGB24, false, Reference::Pillow},
    {"kimageformats/bw.tga", PixelFormat::Indexed8, false, Reference::Pillow},
    {"kimageformats/bwa.tga", PixelFormat::ARGB32, true, Reference::Pillow},
    // Pillow 9.4 reads no 32-bit colour map ("unrecognized raw mode").  The
    // map's alpha gives the icon its transparent surround (the descriptor
    // names no attribute bits, as writers of mapped files leave it): kept.
    {"kimageformats/colormapped.tga", PixelFormat::Indexed8, true, Reference::Checksum,
     "7c7e18ce8e306c8674411067df1438692761c872476e2545b679924885034801"},
    // The extension area says "no alpha" (attributes type 0) while the
    // descriptor names 8 attribute bits, and the alpha is the test card's
    // round cut-out, as in extarea.tga (type 3, the same pixels): kept, as
    // Pillow keeps it.
    {"kimageformats/devarea.tga", PixelFormat::ARGB32, true, Reference::Pillow},
    {"kimageformats/extarea.tga", PixelFormat::ARGB32, true, Reference::Pillow},
    {"kimageformats/rgb-gimp-2.8.10-bottom-left.tga", PixelFormat::RGB24, false, Reference::Pillow},
    {"kimageformats/rgb-gimp-2.8.10-rle-bottom-left.tga", PixelFormat::RGB24, false, Reference::Pillow},
    {"kimageformats/rgb-gimp-2.8.10-rle-top-left.tga", PixelFormat::RGB24, false, Reference::Pillow},
    {"kimageformats/rgb-gimp-2.8.10-top-left.tga", PixelFormat::RGB24, false, Reference::Pillow},
    {"kimageformats/rgb.tga", PixelFormat::RGB24, false, Reference::Pillow},
    {"kimageformats/rgb16.tga", PixelFormat::RGB555, false, Reference::Pillow5},
    // The descriptor names 4 attribute bits; the alpha bytes use all 8.
    {"kimageformats/rgba.tga", PixelFormat::ARGB32, true, Reference::Pillow},
    {"kimageformats/top_left.tga", PixelFormat::RGB24, false, Reference::Pillow},
    {"kimageformats/top_right.tga", PixelFormat::RGB24, false, Reference::Pillow},
};

struct Decoded
{
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

bool DecodeFile(const fs::path &path, Decoded &d, std::unique_ptr<Bitmap> *kept = nullptr)
{
    Status status;
    std::unique_ptr<Bitmap> bitmap = Bitmap::FromFile(path.string(), &status);
    if (!bitmap)
        return false;
    d.width = bitmap->GetFrameInfo().width;
    d.height = bitmap->GetFrameInfo().height;
    if (DecodeTo(*bitmap, Layout::RGBA32, d.rgba) != Status::Ok)
        return false;
    if (kept)
        *kept = std::move(bitmap);
    return true;
}

Decoded Mirrored(const Decoded &d, int mirror)
{
    Decoded m = d;
    for (uint32_t y = 0; y < d.height; ++y)
        for (uint32_t x = 0; x < d.width; ++x)
        {
            const uint32_t sx = (mirror & kMirrorX) ? d.width - 1 - x : x;
            const uint32_t sy = (mirror & kMirrorY) ? d.height - 1 - y : y;
            std::memcpy(&m.rgba[4 * (size_t(y) * d.width + x)], &d.rgba[4 * (size_t(sy) * d.width + sx)], 4);
        }
    return m;
}

// Channels that differ by more than `tolerance` in colour or at all in alpha.
int Differences(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int tolerance)
{
    if (a.size() != b.size())
        return -1;
    int bad = 0;
    for (size_t i = 0; i < a.size(); ++i)
        bad += std::abs(int(a[i]) - int(b[i])) > ((i % 4) == 3 ? 0 : tolerance);
    return bad;
}

class TGASamples : public ::testing::Test
{
protected:
    void SetUp() override { ZYN_REQUIRE_SHARED_TESTDATA(); }
};

TEST_F(TGASamples, EveryFileIsListed)
{
    std::set<std::string> listed, found;
    for (const Sample &s : kSamples)
        listed.insert(s.file);
    for (const auto &e : fs::recursive_directory_iterator(Samples()))
        if (e.path().extension() == ".tga")
            found.insert(fs::relative(e.path(), Samples()).generic_string());
    EXPECT_EQ(found, listed);
}

TEST_F(TGASamples, PixelsEqualTheirReference)
{
    if (!PillowAvailable())
        std::printf("[  tga     ] /usr/bin/python3 with PIL not found: the Pillow rows are left out\n");
    int pillowCompared = 0;
    for (const Sample &s : kSamples)
    {
        SCOPED_TRACE(s.file);
        std::unique_ptr<Bitmap> bitmap;
        Decoded ours;
        ASSERT_TRUE(DecodeFile(Samples() / s.file, ours, &bitmap));
        const FrameInfo &info = bitmap->GetFrameInfo();
        EXPECT_EQ(bitmap->GetRawFormat(), RawFormat::TGA);
        EXPECT_EQ(info.pixelFormat, s.format);
        EXPECT_EQ(info.hasAlpha, s.alpha);
        switch (s.reference)
        {
        case Reference::Pillow:
        case Reference::Pillow5:
        {
            if (!PillowAvailable())
                break;
            Decoded pillow;
            ASSERT_TRUE(ReadWithPillow(Samples() / s.file, pillow.width, pillow.height, pillow.rgba));
            ASSERT_EQ(pillow.width, ours.width);
            ASSERT_EQ(pillow.height, ours.height);
            EXPECT_EQ(Differences(ours.rgba, pillow.rgba, s.reference == Reference::Pillow5 ? 1 : 0), 0);
            ++pillowCompared;
            break;
        }
        case Reference::Twin:
        {
            Decoded twin;
            ASSERT_TRUE(DecodeFile(Samples() / s.expected, twin));
            const Decoded want = Mirrored(twin, s.mirror);
            ASSERT_EQ(want.width, ours.width);
            ASSERT_EQ(want.height, ours.height);
            EXPECT_EQ(Differences(ours.rgba, want.rgba, 0), 0);
            break;
        }
        case Reference::Checksum: EXPECT_EQ(Sha256(ours.rgba), s.expected); break;
        }
    }
    if (PillowAvailable())
    {
        EXPECT_GE(pillowCompared, 17);
    }
}

// Every layout is what the ARGB32 decode gives through the row converter,
// and a negative stride fills the rows from the bottom.
void ExpectLayoutsMatch(Bitmap &bitmap)
{
    const FrameInfo &info = bitmap.GetFrameInfo();
    std::vector<uint8_t> argb;
    ASSERT_EQ(DecodeTo(bitmap, Layout::ARGB32, argb), Status::Ok);
    for (Layout layout : {Layout::Gray8, Layout::GrayAlpha8, Layout::RGB24, Layout::RGBA32})
    {
        std::vector<uint8_t> got, want(size_t(info.width) * info.height * LayoutBytes(layout));
        ASSERT_EQ(DecodeTo(bitmap, layout, got), Status::Ok);
        const size_t row = size_t(info.width) * LayoutBytes(layout);
        for (uint32_t y = 0; y < info.height; ++y)
            ConvertRow(RowKind::ARGB32, argb.data() + 4 * size_t(info.width) * y, info.width, nullptr, 0, layout,
                       want.data() + row * y);
        EXPECT_EQ(got, want) << "layout " << int(layout);
    }
    std::vector<uint8_t> dummy(16);
    EXPECT_EQ(bitmap.Decode(Layout::Gray16, dummy.data(), 0), Status::InvalidArgument);
    EXPECT_EQ(bitmap.Decode(Layout::ARGB32, nullptr, 0), Status::InvalidArgument);

    std::vector<uint8_t> flipped(argb.size(), 0);
    const ptrdiff_t row = ptrdiff_t(info.width) * 4;
    ASSERT_EQ(bitmap.Decode(Layout::ARGB32, flipped.data() + row * (info.height - 1), -row), Status::Ok);
    for (uint32_t y = 0; y < info.height; ++y)
        ASSERT_EQ(0, std::memcmp(flipped.data() + row * y, argb.data() + row * (info.height - 1 - y), row));
}

TEST_F(TGASamples, EveryLayoutMatchesTheRowConverter)
{
    for (const Sample &s : kSamples)
    {
        SCOPED_TRACE(s.file);
        Status status;
        std::unique_ptr<Bitmap> bitmap = Bitmap::FromFile((Samples() / s.file).string(), &status);
        ASSERT_NE(bitmap, nullptr) << StatusText(status);
        ExpectLayoutsMatch(*bitmap);
    }
}

// What the file facts come from: the header's depth (15-bit pixels take 16
// bits), its compression, one frame, no profile.
TEST_F(TGASamples, FrameFactsComeFromTheHeader)
{
    for (const Sample &s : kSamples)
    {
        SCOPED_TRACE(s.file);
        const std::vector<uint8_t> bytes = ReadBytes(Samples() / s.file);
        ASSERT_GT(bytes.size(), 18u);
        EXPECT_EQ(Bitmap::Sniff(bytes.data(), bytes.size()), RawFormat::TGA);
        auto bitmap = Bitmap::FromMemory(bytes.data(), bytes.size(), nullptr);
        ASSERT_NE(bitmap, nullptr);
        const FrameInfo &info = bitmap->GetFrameInfo();
        EXPECT_EQ(info.width, unsigned(bytes[12] | bytes[13] << 8));
        EXPECT_EQ(info.height, unsigned(bytes[14] | bytes[15] << 8));
        const int stored = info.bitsPerPixel ? info.bitsPerPixel : info.bitsPerSample * info.samplesPerPixel;
        EXPECT_EQ(stored, bytes[16] == 15 ? 16 : bytes[16]);
        EXPECT_EQ(info.compression, (bytes[2] & 8) ? Compression::TargaRLE : Compression::None);
        EXPECT_EQ(bitmap->GetFrameCount(FrameDimension::Page), 1u);
        EXPECT_EQ(bitmap->GetFrameCount(FrameDimension::Time), 1u);
        EXPECT_EQ(bitmap->SelectActiveFrame(FrameDimension::Page, 1), Status::InvalidArgument);
        EXPECT_TRUE(bitmap->GetIccProfile().empty());
        EXPECT_EQ(info.dpiX, 0.0);
    }
}

// ---------------------------------------------------------------------------
// Files made here.

struct TgaFile
{
    uint8_t type = 2;
    uint8_t bits = 24;
    uint16_t width = 1, height = 1;
    uint8_t descriptor = 0x20; // top-left origin
    uint8_t mapType = 0;
    uint16_t mapFirst = 0, mapLength = 0;
    uint8_t mapBits = 0;
    std::vector<uint8_t> id;
    std::vector<uint8_t> map;
    std::vector<uint8_t> data;
    int attributes = -1; // the extension area's attributes type; -1: no footer
};

void Put16(std::vector<uint8_t> &b, unsigned v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

std::vector<uint8_t> Make(const TgaFile &t)
{
    std::vector<uint8_t> b;
    b.push_back(uint8_t(t.id.size()));
    b.push_back(t.mapType);
    b.push_back(t.type);
    Put16(b, t.mapFirst);
    Put16(b, t.mapLength);
    b.push_back(t.mapBits);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, t.width);
    Put16(b, t.height);
    b.push_back(t.bits);
    b.push_back(t.descriptor);
    b.insert(b.end(), t.id.begin(), t.id.end());
    b.insert(b.end(), t.map.begin(), t.map.end());
    b.insert(b.end(), t.data.begin(), t.data.end());
    if (t.attributes >= 0)
    {
        const size_t at = b.size();
        std::vector<uint8_t> extension(495, 0);
        extension[0] = 495 & 0xFF;
        extension[1] = 495 >> 8;
        extension[494] = uint8_t(t.attributes);
        b.insert(b.end(), extension.begin(), extension.end());
        for (int k = 0; k < 4; ++k)
            b.push_back(uint8_t(at >> (8 * k)));
        for (int k = 0; k < 4; ++k)
            b.push_back(0); // no developer area
        const char signature[18] = "TRUEVISION-XFILE.";
        b.insert(b.end(), signature, signature + 18);
    }
    return b;
}

// 16-bit A RRRRR GGGGG BBBBB words, little-endian.
std::vector<uint8_t> Words(std::initializer_list<unsigned> words)
{
    std::vector<uint8_t> b;
    for (unsigned w : words)
        Put16(b, w);
    return b;
}

struct Fixture
{
    const char *name;
    std::vector<uint8_t> bytes;
    Status status;
    bool alpha;
    std::vector<uint32_t> argb; // 0xAARRGGBB, rows from the top
};

constexpr uint32_t kBlack = 0xFF000000u;

std::vector<Fixture> Fixtures()
{
    std::vector<Fixture> f;
    TgaFile t;

    // Grey with an attribute byte (types 3 and 11, 16 bits, 8 attribute bits):
    // grey level then alpha, not 15-bit colour.
    t = TgaFile();
    t.type = 3, t.bits = 16, t.width = 3, t.descriptor = 0x28;
    t.data = {10, 255, 128, 64, 250, 0};
    f.push_back({"grey-alpha", Make(t), Status::Ok, true, {0xFF0A0A0Au, 0x40808080u, 0x00FAFAFAu}});
    t.type = 11;
    t.data = {0x80 | 1, 10, 255, 0, 250, 0};
    f.push_back({"grey-alpha-rle", Make(t), Status::Ok, true, {0xFF0A0A0Au, 0xFF0A0A0Au, 0x00FAFAFAu}});
    // Without attribute bits the second byte is not the picture's.
    t = TgaFile();
    t.type = 3, t.bits = 16, t.width = 2, t.descriptor = 0x20;
    t.data = {10, 77, 200, 0};
    f.push_back({"grey16-no-attribute-bits", Make(t), Status::Ok, false, {0xFF0A0A0Au, 0xFFC8C8C8u}});
    // An alpha that is 0 everywhere was never set: opaque.
    t.descriptor = 0x28;
    t.data = {10, 0, 200, 0};
    f.push_back({"grey-alpha-all-zero", Make(t), Status::Ok, false, {0xFF0A0A0Au, 0xFFC8C8C8u}});

    // A true-colour file that carries a colour map it does not use: the
    // pixels start after the map.
    t = TgaFile();
    t.width = 2, t.mapType = 1, t.mapLength = 3, t.mapBits = 24;
    t.map = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    t.id = {'i', 'd'};
    t.data = {0x30, 0x20, 0x10, 0x33, 0x22, 0x11};
    f.push_back({"unused-map", Make(t), Status::Ok, false, {0xFF102030u, 0xFF112233u}});
    t.type = 3, t.bits = 8, t.mapBits = 15, t.map = {1, 2, 3, 4, 5, 6};
    t.data = {7, 9};
    f.push_back({"unused-15-bit-map-grey", Make(t), Status::Ok, false, {0xFF070707u, 0xFF090909u}});

    // 16-bit colour: the attribute bit is alpha (set: opaque) where the
    // descriptor names one attribute bit and any pixel sets it.
    t = TgaFile();
    t.bits = 16, t.width = 2, t.descriptor = 0x21;
    t.data = Words({0x7C00, 0x801F});
    f.push_back({"16-bit-attribute", Make(t), Status::Ok, true, {0x00FF0000u, 0xFF0000FFu}});
    t.data = Words({0x7C00, 0x001F});
    f.push_back({"16-bit-attribute-all-zero", Make(t), Status::Ok, false, {0xFFFF0000u, 0xFF0000FFu}});
    t.descriptor = 0x20;
    t.data = Words({0xFC00, 0x0210});
    f.push_back({"16-bit-no-attribute-bits", Make(t), Status::Ok, false, {0xFFFF0000u, 0xFF008484u}});
    t.bits = 15;
    f.push_back({"15-bit", Make(t), Status::Ok, false, {0xFFFF0000u, 0xFF008484u}});
    // The extension area calls the attribute bit undefined.
    t.bits = 16, t.descriptor = 0x21, t.data = Words({0x7C00, 0x801F}), t.attributes = 1;
    f.push_back({"16-bit-undefined-ignorable", Make(t), Status::Ok, false, {0xFFFF0000u, 0xFF0000FFu}});
    t.attributes = 2;
    f.push_back({"16-bit-undefined-retained", Make(t), Status::Ok, false, {0xFFFF0000u, 0xFF0000FFu}});
    t.attributes = 3;
    f.push_back({"16-bit-useful-alpha", Make(t), Status::Ok, true, {0x00FF0000u, 0xFF0000FFu}});

    // 32-bit colour and the extension area's attributes type.
    t = TgaFile();
    t.bits = 32, t.width = 2, t.descriptor = 0x28;
    t.data = {0x30, 0x20, 0x10, 0x80, 0x60, 0x50, 0x40, 0x00};
    const std::vector<uint32_t> straight = {0x80102030u, 0x00405060u};
    const std::vector<uint32_t> opaque = {0xFF102030u, 0xFF405060u};
    f.push_back({"32-bit", Make(t), Status::Ok, true, straight});
    t.attributes = 3;
    f.push_back({"32-bit-useful-alpha", Make(t), Status::Ok, true, straight});
    t.attributes = 1;
    f.push_back({"32-bit-undefined-ignorable", Make(t), Status::Ok, false, opaque});
    t.attributes = 2;
    f.push_back({"32-bit-undefined-retained", Make(t), Status::Ok, false, opaque});
    // Type 0 is also what a writer leaves in an extension area it fills in
    // part: the descriptor's 8 attribute bits stand.
    t.attributes = 0;
    f.push_back({"32-bit-no-alpha-with-attribute-bits", Make(t), Status::Ok, true, straight});
    t.descriptor = 0x20;
    f.push_back({"32-bit-no-alpha-no-attribute-bits", Make(t), Status::Ok, false, opaque});
    t.attributes = -1;
    f.push_back({"32-bit-no-attribute-bits", Make(t), Status::Ok, false, opaque});
    // Premultiplied colour is handed out straight.
    t.descriptor = 0x28, t.attributes = 4;
    t.data = {0x10, 0x20, 0x40, 0x80, 0x60, 0x50, 0x40, 0x00};
    f.push_back({"32-bit-premultiplied", Make(t), Status::Ok, true, {0x80804020u, 0x00000000u}});
    t.attributes = -1;
    t.data = {0x30, 0x20, 0x10, 0x00, 0x60, 0x50, 0x40, 0x00};
    f.push_back({"32-bit-alpha-all-zero", Make(t), Status::Ok, false, opaque});
    // A footer whose extension area lies outside the file is left out.
    {
        TgaFile u = t;
        u.data = {0x30, 0x20, 0x10, 0x80, 0x60, 0x50, 0x40, 0x00};
        u.attributes = 1;
        std::vector<uint8_t> b = Make(u);
        const size_t footer = b.size() - 26;
        b[footer] = 0xF0, b[footer + 1] = 0xFF, b[footer + 2] = 0xFF, b[footer + 3] = 0x7F;
        f.push_back({"extension-offset-past-the-end", b, Status::Ok, true, straight});
    }

    // Origins: rows from the bottom unless bit 5, pixels from the right with bit 4.
    t = TgaFile();
    t.width = 2, t.height = 2;
    t.data = {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0}; // blue 1, 2 / 3, 4 in file order
    t.descriptor = 0x20;
    f.push_back({"top-left", Make(t), Status::Ok, false, {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u}});
    t.descriptor = 0x30;
    f.push_back({"top-right", Make(t), Status::Ok, false, {0xFF000002u, 0xFF000001u, 0xFF000004u, 0xFF000003u}});
    t.descriptor = 0x00;
    f.push_back({"bottom-left", Make(t), Status::Ok, false, {0xFF000003u, 0xFF000004u, 0xFF000001u, 0xFF000002u}});
    t.descriptor = 0x10;
    f.push_back({"bottom-right", Make(t), Status::Ok, false, {0xFF000004u, 0xFF000003u, 0xFF000002u, 0xFF000001u}});
    t.type = 10, t.descriptor = 0x10;
    t.data = {0x80 | 2, 1, 0, 0, 0, 4, 0, 0}; // a run across the row end, then a literal
    f.push_back({"bottom-right-rle", Make(t), Status::Ok, false,
                 {0xFF000004u, 0xFF000001u, 0xFF000001u, 0xFF000001u}});

    // Colour maps: the first entry's index, indices outside the map, entry sizes.
    t = TgaFile();
    t.type = 1, t.bits = 8, t.width = 4, t.mapType = 1, t.mapFirst = 5, t.mapLength = 2, t.mapBits = 24;
    t.map = {0, 0, 255, 0, 255, 0};
    t.data = {5, 6, 4, 7};
    f.push_back({"map-offset", Make(t), Status::Ok, false, {0xFFFF0000u, 0xFF00FF00u, kBlack, kBlack}});
    t.type = 9;
    t.data = {0x80 | 1, 6, 0, 5, 0x80, 200};
    f.push_back({"map-offset-rle", Make(t), Status::Ok, false, {0xFF00FF00u, 0xFF00FF00u, 0xFFFF0000u, kBlack}});
    t.type = 1, t.mapFirst = 0, t.mapLength = 2, t.mapBits = 16;
    t.map = Words({0x7C00, 0x001F});
    t.data = {0, 1, 0, 1};
    f.push_back({"map-16-bit-entries-no-attribute-bits", Make(t), Status::Ok, false,
                 {0xFFFF0000u, 0xFF0000FFu, 0xFFFF0000u, 0xFF0000FFu}});
    t.descriptor = 0x21;
    t.map = Words({0xFC00, 0x001F});
    f.push_back({"map-16-bit-entries-attribute", Make(t), Status::Ok, true,
                 {0xFFFF0000u, 0x000000FFu, 0xFFFF0000u, 0x000000FFu}});
    // 32-bit entries carry their alpha whatever the descriptor says.
    t.descriptor = 0x20, t.mapBits = 32;
    t.map = {0, 0, 255, 255, 255, 0, 0, 0};
    f.push_back({"map-32-bit-entries", Make(t), Status::Ok, true,
                 {0xFFFF0000u, 0x000000FFu, 0xFFFF0000u, 0x000000FFu}});
    t.attributes = 1;
    f.push_back({"map-32-bit-entries-undefined", Make(t), Status::Ok, false,
                 {0xFFFF0000u, 0xFF0000FFu, 0xFFFF0000u, 0xFF0000FFu}});
    t.attributes = -1;
    t.map = {0, 0, 255, 0, 255, 0, 0, 0};
    f.push_back({"map-32-bit-entries-alpha-all-zero", Make(t), Status::Ok, false,
                 {0xFFFF0000u, 0xFF0000FFu, 0xFFFF0000u, 0xFF0000FFu}});
    // 16-bit indices, with a first index past 255.
    t = TgaFile();
    t.type = 1, t.bits = 16, t.width = 3, t.mapType = 1, t.mapFirst = 300, t.mapLength = 2, t.mapBits = 24;
    t.map = {0, 0, 255, 0, 255, 0};
    t.data = Words({300, 301, 299});
    f.push_back({"map-16-bit-indices", Make(t), Status::Ok, false, {0xFFFF0000u, 0xFF00FF00u, kBlack}});
    t.bits = 8, t.width = 1, t.data = {44};
    f.push_back({"map-out-of-reach-of-8-bit-indices", Make(t), Status::Corrupt, false, {}});

    // Run-length packets: a packet past the last pixel is cut there; a
    // stream that ends before the last pixel is a truncated file.
    t = TgaFile();
    t.type = 10, t.width = 3, t.height = 1;
    t.data = {0x80 | 127, 9, 8, 7};
    f.push_back({"rle-run-past-the-end", Make(t), Status::Ok, false, {0xFF070809u, 0xFF070809u, 0xFF070809u}});
    t.data = {5, 1, 1, 1, 2, 2, 2, 3, 3, 3}; // six literals announced, three there and needed
    f.push_back({"rle-literals-past-the-end", Make(t), Status::Ok, false, {0xFF010101u, 0xFF020202u, 0xFF030303u}});
    t.data = {0x80 | 1, 9, 8, 7};
    f.push_back({"rle-truncated", Make(t), Status::Corrupt, false, {}});
    t.data = {2, 1, 1, 1, 2, 2};
    f.push_back({"rle-truncated-literal", Make(t), Status::Corrupt, false, {}});
    t.data = {};
    f.push_back({"rle-no-data", Make(t), Status::Corrupt, false, {}});
    t.type = 2, t.data = {1, 1, 1, 2, 2, 2, 3, 3};
    f.push_back({"uncompressed-truncated", Make(t), Status::Corrupt, false, {}});

    // Sizes: the largest the header can say is refused before any pixel
    // buffer; within the limits, a file too short for it is damaged.
    t = TgaFile();
    t.width = 65535, t.height = 65535, t.data.assign(300, 0x55);
    f.push_back({"huge", Make(t), Status::TooLarge, false, {}});
    t.width = 4096, t.height = 4096;
    f.push_back({"large-but-short", Make(t), Status::Corrupt, false, {}});
    t.type = 10;
    f.push_back({"large-rle-but-short", Make(t), Status::Corrupt, false, {}});
    return f;
}

TEST(TGAFixtures, DecodedOrRefusedAsListed)
{
    for (const Fixture &c : Fixtures())
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Bitmap::Sniff(c.bytes.data(), c.bytes.size()), RawFormat::TGA);
        Status status;
        std::unique_ptr<Bitmap> bitmap = Bitmap::FromMemory(c.bytes.data(), c.bytes.size(), &status);
        ASSERT_EQ(status, c.status) << StatusText(status);
        if (c.status != Status::Ok)
        {
            EXPECT_EQ(bitmap, nullptr);
            continue;
        }
        ASSERT_NE(bitmap, nullptr);
        const FrameInfo &info = bitmap->GetFrameInfo();
        EXPECT_EQ(info.hasAlpha, c.alpha);
        ASSERT_EQ(size_t(info.width) * info.height, c.argb.size());
        std::vector<uint8_t> argb;
        ASSERT_EQ(DecodeTo(*bitmap, Layout::ARGB32, argb), Status::Ok);
        std::vector<uint32_t> got(c.argb.size());
        std::memcpy(got.data(), argb.data(), argb.size());
        EXPECT_EQ(got, c.argb);
        ExpectLayoutsMatch(*bitmap);
    }
}

// Grey frames are marked grey; grey with alpha hands out two channels.
TEST(TGAFixtures, GreyFramesAreMarkedGrey)
{
    TgaFile t;
    t.type = 3, t.bits = 8, t.width = 2, t.data = {0, 255};
    std::vector<uint8_t> bytes = Make(t);
    auto grey = Bitmap::FromMemory(bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(grey, nullptr);
    EXPECT_TRUE(grey->GetFrameInfo().grayColorSpace);
    EXPECT_FALSE(grey->GetFrameInfo().hasAlpha);
    t.bits = 16, t.descriptor = 0x28, t.data = {0, 255, 255, 0};
    bytes = Make(t);
    auto greyAlpha = Bitmap::FromMemory(bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(greyAlpha, nullptr);
    EXPECT_TRUE(greyAlpha->GetFrameInfo().hasAlpha);
    EXPECT_EQ(greyAlpha->GetFrameInfo().samplesPerPixel, 2);
    std::vector<uint8_t> la;
    ASSERT_EQ(DecodeTo(*greyAlpha, Layout::GrayAlpha8, la), Status::Ok);
    EXPECT_EQ(la, (std::vector<uint8_t>{0, 255, 255, 0}));
}

// Targa has no signature: only headers every field of which a Targa file
// may have are taken, and only after every format that has one.
TEST(TGARecognition, OnlyPlausibleHeadersAreTaken)
{
    TgaFile good;
    good.width = 2, good.data = {1, 2, 3, 4, 5, 6};
    const std::vector<uint8_t> base = Make(good);
    ASSERT_EQ(Bitmap::Sniff(base.data(), base.size()), RawFormat::TGA);
    struct Change
    {
        const char *name;
        size_t at;
        uint8_t value;
    } changes[] = {
        {"image type 0 (no picture)", 2, 0},
        {"image type 32 (Huffman)", 2, 32},
        {"colour map type 2", 1, 2},
        {"width 0", 12, 0},
        {"height 0", 14, 0},
        {"24 bits of grey", 2, 3},
        {"8 bits of true colour", 16, 8},
        {"interleaved rows", 17, 0x60},
        {"a colour-mapped type without a map", 2, 1},
    };
    for (const Change &c : changes)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = base;
        bytes[c.at] = c.value;
        if (c.at == 12 || c.at == 14)
            bytes[c.at + 1] = 0;
        EXPECT_EQ(Bitmap::Sniff(bytes.data(), bytes.size()), RawFormat::Other);
        Status status;
        EXPECT_EQ(Bitmap::FromMemory(bytes.data(), bytes.size(), &status), nullptr);
        EXPECT_EQ(status, Status::UnknownFormat);
    }
    // A map of 8-bit entries, and a map that the block does not hold.
    TgaFile mapped;
    mapped.type = 1, mapped.bits = 8, mapped.mapType = 1, mapped.mapLength = 200, mapped.mapBits = 8;
    mapped.map.assign(200, 0);
    mapped.data = {0};
    std::vector<uint8_t> bytes = Make(mapped);
    EXPECT_EQ(Bitmap::Sniff(bytes.data(), bytes.size()), RawFormat::Other);
    mapped.mapBits = 24;
    bytes = Make(mapped);
    EXPECT_EQ(Bitmap::Sniff(bytes.data(), bytes.size()), RawFormat::Other);
    // ... unless it ends with the TGA 2.0 footer: then it is a damaged Targa file.
    mapped.attributes = 0;
    bytes = Make(mapped);
    EXPECT_EQ(Bitmap::Sniff(bytes.data(), bytes.size()), RawFormat::TGA);
    Status status;
    EXPECT_EQ(Bitmap::FromMemory(bytes.data(), bytes.size(), &status), nullptr);
    EXPECT_EQ(status, Status::Corrupt);
    // Shorter than a header, and formats with a signature first.
    EXPECT_EQ(Bitmap::Sniff(base.data(), 17), RawFormat::Other);
    std::vector<uint8_t> bmp = base;
    bmp[0] = 'B', bmp[1] = 'M';
    EXPECT_EQ(Bitmap::Sniff(bmp.data(), bmp.size()), RawFormat::BMP);
}

// The limits are the caller's: a frame over them is refused from the
// header; at the library's own limits a 2^24-pixel picture is read.
TEST(TGALimits, FramesOverTheLimitsAreRefusedFromTheHeader)
{
    TgaFile t;
    t.type = 10, t.width = 4096, t.height = 4096, t.descriptor = 0;
    // 2^24 pixels in runs of 128, rows from the bottom.
    for (int i = 0; i < 4096 * 4096 / 128; ++i)
    {
        const uint8_t packet[] = {0xFF, uint8_t(i), 0x40, 0x40};
        t.data.insert(t.data.end(), packet, packet + 4);
    }
    const std::vector<uint8_t> bytes = Make(t);
    Limits limits;
    limits.maxPixels = (uint64_t(1) << 24) - 1;
    Status status;
    EXPECT_EQ(Bitmap::FromMemory(bytes.data(), bytes.size(), &status, limits), nullptr);
    EXPECT_EQ(status, Status::TooLarge);
    auto bitmap = Bitmap::FromMemory(bytes.data(), bytes.size(), &status);
    ASSERT_NE(bitmap, nullptr) << StatusText(status);
    std::vector<uint8_t> rgb;
    ASSERT_EQ(DecodeTo(*bitmap, Layout::RGB24, rgb), Status::Ok);
    // Row 0 of the file is the bottom row: its first run has blue 0.
    const size_t last = size_t(4095) * 4096 * 3;
    EXPECT_EQ(rgb[last], 0x40);
    EXPECT_EQ(rgb[last + 2], 0);
    EXPECT_EQ(rgb[last + 3 * 128 + 2], 1);
}

} // namespace
