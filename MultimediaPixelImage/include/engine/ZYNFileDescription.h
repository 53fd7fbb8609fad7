// What travels with an image's pixels through a file, for every reader and
// writer of the library and its engines: the resolution (the one conversion
// between dots per inch and pixel sizes), the embedded ICC profile and the
// EXIF block.
// Engine tier (include/engine/): for the engine libraries of RasterLibraries/
// and the engine kit, built with the library; not installed, as it names
// types of the codec layer, which is not installed either.
#pragma once

#include "ZYNPlatformCodecs.h"
#include "ZYNSysTypes.h"

#include <cstdint>
#include <vector>

class ZYNPixelImage;

namespace ZYNFileDescription
{
// What every reader may ask of the codec layer: the codec's own pixel limit,
// or the decoding budget's when that is larger (opening reads headers only,
// so a file over the budget is still described and refused with the
// budget's result when it is read), and the budget's bytes per image as the
// working memory of one decode.
const zyncodec::Limits &CodecLimits();

// The pixel size every new image gets (millimetres).  An image that still
// has it in a direction was given no resolution by its file or its caller:
// writers record none for it, so that a file without one is not written
// back with 91 dots per inch.
constexpr float kUnknownPixelSize = 0.278f;

// Dots per inch of a pixel size in millimetres: 25.4 / size, taken as the
// whole number it stands for when the float pixel size is all that keeps
// it from one (so 72 dpi stays 72 over any number of files); 0 for a size
// that is not positive and finite, or that is kUnknownPixelSize.
double DotsPerInch(float pixelSize);
// The same, rounded to the nearest whole number (0 for none, at most
// INT32_MAX), for the requests and records that carry whole numbers.
int32_t RoundedDotsPerInch(float pixelSize);
// The resolution a writer records for the image: both directions, one
// standing for the other when only one is known (square pixels), 0 and 0
// when neither is; `whole` rounds them to whole dots per inch.
void ResolutionOf(const ZYNPixelImage &image, bool whole, double &dpiX, double &dpiY);
// Sets the pixel sizes from a file's resolution; a direction without one
// (0, negative or not finite) keeps the image's pixel size.
void SetResolution(ZYNPixelImage &image, double dpiX, double dpiY);

// How a reader handed out the block and the pixels.
struct ReadEmbedded
{
    // The block is the TIFF file itself: its tags that describe how the
    // file stores its pixels (size, samples, resolution) are dropped.
    bool fileDirectory = false;
    // The reader showed the picture upright: Orientation becomes 1.
    bool upright = false;
};

// Gives a read image the profile and the EXIF entries of its file.  A
// profile LittleCMS cannot open, or a block without one readable entry,
// is left out; the read itself never fails for them.
void AttachEmbedded(ZYNPixelImage &image, const std::vector<uint8_t> &icc, const std::vector<uint8_t> &exif,
                    ReadEmbedded how);
// From the codec layer: a TIFF page is shown upright and its block is the
// file; JPEG and PNG keep their EXIF orientation as a tag.
void AttachEmbedded(ZYNPixelImage &image, const zyncodec::Bitmap &bitmap);

// The image's profile as an ICC block and its metadata as a TIFF-structured
// EXIF block (empty when it has none), for the encoders.
std::vector<uint8_t> IccBytes(const ZYNPixelImage &image);
std::vector<uint8_t> ExifBytes(const ZYNPixelImage &image);
// Both, into an encoder's source (which leaves out a profile of another
// colour space than the picture's).
void FillEmbedded(const ZYNPixelImage &image, zyncodec::EncodeSource &source);

// A converted copy made for a writer gets the source's metadata, and its
// profile when the copy keeps the source's colour model (grey or colour).
void CarryEmbedded(const ZYNPixelImage &from, ZYNPixelImage &to);
} // namespace ZYNFileDescription
