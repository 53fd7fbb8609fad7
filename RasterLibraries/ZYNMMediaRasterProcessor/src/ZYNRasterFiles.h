// File access of the raster processor.  Only regular files are read or
// written: a path naming a folder, a device, a pipe or a socket is refused
// before it is opened (opening a pipe or a terminal could block or have
// effects of its own), and checked again on the open descriptor.
#pragma once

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
    kNotOpened,   // missing (reading) or could not be created (writing)
    kReadFailed,
    kWriteFailed,
    kNoMemory,
};

// The whole file.
Status ReadWhole(const char *path, std::vector<uint8_t> &data);

// A file being written.  Destroying it without Commit removes the partial
// file, so that a failed write never leaves something that looks complete.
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
    // Flushes and closes; false (and the file removed) when anything failed.
    bool Commit();

private:
    bool Flush();
    void Abandon();

    int _fd = -1;
    bool _failed = false;
    std::vector<char> _path;
    std::vector<uint8_t> _buffer;
};
} // namespace ZYNRasterFiles
