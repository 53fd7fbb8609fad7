// What the file subcommands of zynpix share: why a path cannot be read, and
// the file kinds the codec bridge reads and writes.
#pragma once

#include "ZYNFormatPlugins.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace zynpix
{
// The file's extension in lower case ("" when it has none).
inline std::string LowerExtension(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// A regular file with at least one byte (folders, pipes and devices are
// refused before anything opens them).
inline bool IsRegularNonEmpty(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

inline bool IsBridgeExtension(const std::string &ext)
{
    return ext == "bmp" || ext == "png" || ext == "gif" || ext == "tif" || ext == "tiff" || ext == "jpg" ||
           ext == "jpeg";
}

// Why a file the bridge refused could not be read, as precisely as the file
// system tells.
inline std::string ReadFailureReason(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_size == 0) return "empty file";
    return "not a readable image file (damaged, truncated or of a format no engine reads)";
}
} // namespace zynpix
