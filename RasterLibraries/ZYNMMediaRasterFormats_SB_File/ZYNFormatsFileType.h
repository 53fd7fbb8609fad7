// What kind of image file a block of bytes is, from its bytes alone (the
// name's extension only confirms the few formats that carry no signature):
// the file type number of the format libraries and a base type name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zynformats
{

struct FileKind
{
    int type = -1;                // -1: not an image file this library knows
    const char *name = "INVALID"; // "BMP", "TIFF", ... ; "INVALID" for none
    bool readable = false;        // the broad-format engine reads the format
};

// `path` may be null; it is only used for its extension.
FileKind Identify(const uint8_t *data, size_t size, const char *path);

} // namespace zynformats
