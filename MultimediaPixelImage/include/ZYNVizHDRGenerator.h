// ZYNVizHDRGenerator: writes pixel images as Radiance HDR (RGBE) files,
// scanlines run-length coded where the width allows.  The output file is
// prepared when the generator is made (a temporary file beside it); each
// image is encoded into a growing memory block and WriteToFile puts the file
// in place, all or nothing: a failed write leaves an existing file as it
// was, and the outcome is reported.
#pragma once

#include "ZYNBaseUnknown.h"
#include "ZYNString.h"

#include <cstddef>

class ZYNAtomicFile;
class ZYNPixelImage;

// Results of ZYNVizHDRGenerator::WriteToFile.  The values the file front end
// knows give their error keys there: 1 "FileCreate", 5 "FileClose" (the file
// may be incomplete), 6 "ImageSizeNull".
enum ZYNHDRWriteResult
{
    ZYN_HDR_WRITE_OK = 0,
    ZYN_HDR_WRITE_FILE_CREATE = 1,     // the file could not be created (not ready)
    ZYN_HDR_WRITE_NO_SUPPORT = 2,      // a layout without floats or bytes per pixel (BILEVEL, S3TC)
    ZYN_HDR_WRITE_MEMORY = 3,          // the encoded image did not fit in memory
    ZYN_HDR_WRITE_FILE_WRITE = 5,      // writing the file failed (an existing file is left as it was)
    ZYN_HDR_WRITE_IMAGE_SIZE_NULL = 6, // no image, or an empty one
};

class ZYNVizHDRGenerator : public ZYNBaseUnknown
{
    ZYN_DECLARE_CLASS

public:
    // Resolves the name (environment references expanded, real path),
    // prepares the file's replacement and allocates a 4096-byte output
    // block.  Not ready when no file can be made there (no such folder, no
    // permission, a folder, a pipe or a device, a read-only file).
    explicit ZYNVizHDRGenerator(const ZYNUnicodeString &fileName);
    // Opens the file of `other` the same way when it has a path; otherwise
    // copies its output block (nothing of it counts as used) and is not
    // ready.  A null `other` gives a generator that is not ready.
    explicit ZYNVizHDRGenerator(const ZYNVizHDRGenerator *other);
    ZYNVizHDRGenerator(const ZYNVizHDRGenerator &) = delete;
    ZYNVizHDRGenerator &operator=(const ZYNVizHDRGenerator &) = delete;
    // Removes a replacement that was prepared but never put in place; the
    // file holds what the last successful WriteToFile put there.
    ~ZYNVizHDRGenerator() override;

    // Encodes the image and appends it to the file: header ("-Y H +X W"),
    // then the rows from the top down.  RGB_f is written as it is; the
    // other float layouts and the byte layouts (L, LA, RGB, RGBA, BGR,
    // BGRA, bytes read as value / 255) are converted, alpha dropped.  The
    // file then holds every image this generator wrote, in order; after a
    // failure it holds what it held before.  Returns a ZYNHDRWriteResult.
    int WriteToFile(const ZYNPixelImage *image);

    bool IsReady() const { return _ready; }

private:
    bool PreparePath(const ZYNUnicodeString &fileName);
    bool OpenFile();
    bool Publish();

    ZYNUnicodeString *_path; // resolved, owned; null when it could not be resolved
    ZYNAtomicFile *_file;    // the prepared replacement, owned; null when none
    unsigned char *_block;   // output block, malloc: every image written so far
    size_t _used;
    size_t _capacity;
    bool _ready;
};
