// The Radiance HDR (RGBE) codec on memory blocks: the header reader and
// writer, the resolution line with its eight scanline orientations, the
// run-length and flat scanline readers, the run-length scanline writer with
// its plane encoder, the growing output block and the RGBE pixel
// conversions.  ZYNVizHDRInterpreter and ZYNVizHDRGenerator adapt it to files
// and images; tests and the fuzz target drive it directly.  Never installed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZYNHDR
{
// Flags of HeaderInfo::valid.
constexpr uint32_t kValidProgramType = 1;
constexpr uint32_t kValidComment = 2;
constexpr uint32_t kValidGamma = 4;
constexpr uint32_t kValidExposure = 8;

// What the header says besides the format and the size.
struct HeaderInfo
{
    uint32_t valid;
    char programType[16]; // the word after "#?", NUL-terminated
    char comment[256];    // a "# " line with its line feed, NUL-terminated
    float gamma;
    float exposure;
};

// The header the generator writes: gamma 1, exposure 0, the library's comment.
void DefaultHeader(HeaderInfo &info);

// Where the scanlines of a file lie in the picture.  The resolution line
// names the major axis first ("-Y 480 +X 640": rows, top first, each left to
// right); a '+' axis runs left to right or bottom to top.
struct Resolution
{
    int width;  // of the picture
    int height;
    int scanlines; // in the file
    int length;    // pixels per scanline
    bool rows;     // scanlines are rows (Y major) rather than columns
    bool majorIncreasing;
    bool minorIncreasing;
};

// Parses a resolution line (without its line feed): two signed axes, each
// followed by a positive decimal count; text after the second count is
// ignored.  False for anything else, counts of 0 or below and counts that do
// not fit an int.
bool ParseResolution(const char *text, size_t length, Resolution &res);

// A read position in a memory block.
struct Input
{
    const unsigned char *data;
    size_t size;
    size_t pos;
};

// Reads the header and the resolution line from in.pos on; in.pos ends after
// the last line read, whether or not the header was good.
bool ReadHeader(Input &in, HeaderInfo &info, Resolution &res);

// False when the bytes left after in.pos cannot hold the pixels that the
// resolution asks for, even with the tightest run-length coding.  Lets the
// reader refuse a file that claims more than it has before allocating.
bool CanHoldPixels(const Input &in, const Resolution &res);

// Decodes the scanlines into `pixels`: width x height float triplets, row 0
// the bottom row of the picture.  in.pos ends after the bytes consumed.
bool ReadPixels(Input &in, const Resolution &res, float *pixels);

// The pixel conversions.  FloatToRGBE keeps the shared-exponent arithmetic
// (frexp mantissa, 256 / 2^e scale, truncation) for finite non-negative
// values below 2^127; a NaN or negative component counts as 0 and larger
// ones, infinity included, as the largest value RGBE can hold.
void FloatToRGBE(unsigned char rgbe[4], float red, float green, float blue);
void RGBEToFloat(float rgb[3], const unsigned char rgbe[4]);

// A view of a growing block allocated with malloc: the three fields stay the
// owner's.  Appending k bytes past the capacity enlarges the block by twice
// the shortfall.
class Output
{
public:
    Output(unsigned char *&data, size_t &used, size_t &capacity) : _data(data), _used(used), _capacity(capacity) {}

    bool Append(const void *bytes, size_t count);
    // Makes room for `count` more bytes the way appending them would,
    // without using them.
    bool Reserve(size_t count);
    // The room after the used bytes (valid up to the next growth) and the
    // commit of what was written there.
    unsigned char *Tail() { return _data + _used; }
    void Commit(size_t count) { _used += count; }
    size_t Used() const { return _used; }
    void Truncate(size_t used)
    {
        if (used < _used) _used = used;
    }

private:
    unsigned char *&_data;
    size_t &_used;
    size_t &_capacity;
};

// Appends the header lines and the resolution line "-Y height +X width".
bool WriteHeader(Output &out, const HeaderInfo &info, int width, int height);

// Encodes one plane of n bytes into `out`, which needs PlaneBound(n) bytes;
// returns the bytes written.
size_t EncodePlane(const unsigned char *plane, size_t n, unsigned char *out);
size_t PlaneBound(size_t n);
// Bytes one scanline of `width` pixels can take at most.
size_t ScanlineBound(int width);

// Appends one scanline of `width` float triplets: run-length coded when the
// width is 8 to 32767 and `work` (4 x width bytes) is given, flat otherwise.
bool WriteScanline(Output &out, const float *rgb, int width, unsigned char *work);

// Makes room for a whole image at once, so that the block grows once rather
// than every few scanlines; when that much memory is not available nothing
// happens and the scanlines grow the block as they need.
void ReserveImage(Output &out, int width, int height);

// A whole file for float triplets with row 0 at the bottom: the default
// header, then the rows from the top down.
bool EncodeImage(Output &out, const float *pixels, int width, int height);
} // namespace ZYNHDR
