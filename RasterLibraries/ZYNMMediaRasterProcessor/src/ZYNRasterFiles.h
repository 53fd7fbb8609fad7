// File access of the raster processor.  Only regular files are read or
// written: a path naming a folder, a device, a pipe or a socket is refused
// before it is opened (opening a pipe or a terminal could block or have
// effects of its own).  Files are read through the foundation's guarded
// views, so one that changes while it is read fails cleanly, and written
// all or nothing.
#pragma once

#include "ZYNAtomicFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ZYNRasterFiles
{
enum class Status
{
    kOK,
    kBadPath,     // null or empty
    kRefused,     // exists and is not a regular file
    kNotOpened,   // missing (reading), or refused or not created (writing)
    kReadFailed,
    kWriteFailed,
    kNoMemory,
};

// The whole file.
Status ReadWhole(const char *path, std::vector<uint8_t> &data);

// A file being written, all or nothing: the bytes go to a temporary file
// beside the target (the foundation's ZYNAtomicFile), which Commit renames
// over it.  Destroying it without Commit, or any failure, removes the
// temporary file and leaves an existing target as it was.
class Output
{
public:
    Output() = default;
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    Status Open(const char *path);
    bool Write(const void *data, size_t size);
    bool Write(const char *text);
    // Flushes and puts the file in place; false (and the target untouched)
    // when anything failed.
    bool Commit();

private:
    bool Flush();

    ZYNAtomicFile _file;
    bool _failed = false;
    std::vector<uint8_t> _buffer;
};
} // namespace ZYNRasterFiles
