// The work of the open-library engine on the codec layer, kept apart from
// the engine class so that every engine that reads and writes BMP, PNG, GIF,
// TIFF and JPEG through the codec layer shares it (a static library): opening
// a path or a block, pages, the library's layout for a frame, reading pixels
// into a new image, describing a file without decoding it, the embedded
// profile and EXIF block, and encoding an image by a write request.
#pragma once

#include "ZYNMMImageFormat.h"
#include "ZYNMMImageProp.h"
#include "ZYNPixelImageFormat.h"
#include "ZYNPlatformCodecs.h"
#include "ZYNString.h"
#include "ZYNSysTypes.h"

#include <memory>
#include <vector>

class ZYNPixelImage;
class ZYNMMColorProfile;
class ZYNMMImageMetadata;

namespace zynengine
{

// The file result code of a codec status.
HRESULT ResultOf(zyncodec::Status status);

// Opens a path (buffer null) or a memory block (path null); null with
// *result set when neither opens.
std::unique_ptr<zyncodec::Bitmap> Open(const char *path, const unsigned char *buffer, int length,
                                       HRESULT *result);

// The library's format code of a codec format (0 for Other).
ZYNMMImageFormat FormatCode(zyncodec::RawFormat format);

// Pages are TIFF directories, DCX pages and GIF frames; every other file has one.
int CountPages(const zyncodec::Bitmap &bitmap);
HRESULT SelectPage(zyncodec::Bitmap &bitmap, int page);

// The pixel format an image of the active frame gets: BILEVEL for black and
// white, L for grey, LA for grey with alpha, RGBA for colour with alpha,
// RGB otherwise.
ZYNPixelImageFormat ChooseFormat(const zyncodec::FrameInfo &frame);

// A new image of the active frame (row 0 = bottom row), pixel sizes from
// the file's resolution.  The image is the caller's.
HRESULT ReadImage(zyncodec::Bitmap &bitmap, ZYNPixelImage *&image);

// What the active frame is and how big, without decoding it.
// `bitsPerPixel` receives the stored depth for the caller's depth mapping.
void DescribeFrame(const zyncodec::Bitmap &bitmap, ZYNMMImageProp &prop, ZYNMMImageSize &size,
                   int &bitsPerPixel);

// Codes one grey row (128 and above white) into `row` of a BILEVEL image's
// run table; false when memory runs out.
bool StoreGreyRow(ZYNPixelImage &image, int row, const unsigned char *grey, unsigned int width);

// A new profile of an ICC block, or null (and S_OK) for an empty block.
HRESULT ProfileFromBytes(const std::vector<uint8_t> &icc, ZYNMMColorProfile *&profile);
// Adds the entries of a TIFF-structured EXIF block; S_OK and nothing added
// for an empty block.
HRESULT MetadataFromBytes(const std::vector<uint8_t> &exif, ZYNMMImageMetadata &metadata);

// A new profile of the embedded ICC block, or null (and S_OK) when the file
// carries none.
HRESULT ReadProfile(const zyncodec::Bitmap &bitmap, ZYNMMColorProfile *&profile);
// Adds the entries of the embedded EXIF block; S_OK and nothing added when
// the file carries none.
HRESULT ReadMetadata(const zyncodec::Bitmap &bitmap, ZYNMMImageMetadata &metadata);

// Whether the encoders write the format.
bool Writes(ZYNMMImageFormat format);
// Encodes by the request: format, compression (TIFF), depth, quality and
// resolution (the request's, else the image's pixel sizes).
HRESULT Encode(const ZYNPixelImage *image, const ZYNMMImageWriteProp &prop, std::vector<uint8_t> &out);
// The whole file or nothing.
HRESULT EncodeToFile(const ZYNPixelImage *image, const ZYNMMImageWriteProp &prop, const ZYNUnicodeString &path);
// A new block (array new) for the caller.
HRESULT EncodeToBlock(const ZYNPixelImage *image, const ZYNMMImageWriteProp &prop, unsigned char *&buffer,
                      int &length);
// Encoded bytes handed to the caller as a new block (array new): E_FAIL for
// none or more than an int can count, E_OUTOFMEMORY when the block cannot
// be had.
HRESULT HandOutBlock(const std::vector<uint8_t> &bytes, unsigned char *&buffer, int &length);

} // namespace zynengine
