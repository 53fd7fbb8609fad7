// How the file interpreters (Radiance HDR, MNG) find and read their file:
// the name expanded and resolved, the file a readable regular file, then
// opened with "rbS" and read whole into memory; and the file facts of a
// Radiance HDR file that the file roads answer without decoding it.
#pragma once

#include "ZYNString.h"

#include <cstddef>

// The resolved path of `fileName` (array-new owned by the caller), or null
// when it names nothing readable or anything but a regular file (a pipe or a
// device could block the open for ever, a folder holds no picture).
ZYNUnicodeString *ZYNResolveInterpreterPath(const ZYNUnicodeString &fileName);

// Opens `path` into `file` (closing what it held) and reads it whole into a
// new `data` block (the old one is deleted) of `size` bytes.  False when the
// file cannot be opened or read, or is larger than `maxSize`.
bool ZYNReadInterpreterFile(const ZYNUnicodeString &path, int &file, unsigned char *&data, size_t &size,
                            size_t maxSize);

// The picture size that the header of a Radiance HDR file gives (the file
// found as the interpreter finds it); false when the file cannot be read or
// does not start with an HDR header within its first 64 KiB.
bool ZYNReadHDRFileSize(const ZYNUnicodeString &fileName, int &width, int &height);
