// What the file subcommands of zynpix share: why a path cannot be read, the
// writer an output's extension names, and the read-edit-write frame of the
// editing commands.
#pragma once

#include "ZYNFormatPlugins.h"
#include "ZYNPixelImage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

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

// Why a file could not be read, as precisely as the file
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

// The writer name of the filter list whose extension the output has; of
// several (JPEG_FAIR, JPEG, JPEG_HIGH), the first plain one.  "" when no
// writer has it.
inline std::string FormatOfExtension(const std::string &ext)
{
    if (ext.empty()) return "";
    if (ext == "jpeg") return "JPEG";
    if (ext == "tiff") return "TIFF";
    std::string first;
    ZYNListValZYNString formats, access, extensions;
    ZYNPixelImage::GetFileFormatList(formats);
    ZYNPixelImage::GetFileRWList(access);
    ZYNPixelImage::GetFileExtensionList(extensions);
    for (int i = 1; i <= formats.Size() && i <= access.Size() && i <= extensions.Size(); ++i) {
        std::string e = extensions[i].Std();
        for (char &c : e)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (e != ext || access[i].Std().find('W') == std::string::npos) continue;
        const std::string name = formats[i].Std();
        if (name.find('_') == std::string::npos) return name;
        if (first.empty()) first = name;
    }
    return first;
}

// The library's message for its last failure ("" when it left none).
inline std::string LibraryMessage()
{
    const ZYNUnicodeString *message = ZYNPixelImage::GetLastError();
    return message && !message->IsEmpty() ? message->ConvertToUTF8().Std() : std::string();
}

inline std::string LastError()
{
    const std::string message = LibraryMessage();
    return message.empty() ? std::string("no reason given") : message;
}

// The arguments of a command: file names in order, options with a value,
// and options without one.
struct ParsedArgs
{
    std::vector<std::string> files;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    bool help = false;
    std::string error; // a usage error, "" when the arguments parse
};

inline ParsedArgs ParseArgs(const std::vector<std::string> &args, const std::set<std::string> &valueOptions,
                            const std::set<std::string> &flagOptions)
{
    ParsedArgs p;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            p.help = true;
        } else if (valueOptions.count(a)) {
            if (i + 1 >= args.size()) {
                p.error = a + " needs a value";
                return p;
            }
            p.values[a] = args[++i];
        } else if (flagOptions.count(a)) {
            p.flags.insert(a);
        } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
            p.error = "unknown option " + a;
            return p;
        } else {
            p.files.push_back(a);
        }
    }
    return p;
}

// A whole decimal number in [lo, hi] (no sign games, no trailing text).
inline bool ParseInt(const std::string &text, long lo, long hi, int &value)
{
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    value = static_cast<int>(v);
    return true;
}

// Comma-separated whole numbers, exactly `count` of them, each in [lo, hi].
inline bool ParseInts(const std::string &text, size_t count, long lo, long hi, std::vector<int> &values)
{
    values.clear();
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        int v;
        if (!ParseInt(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), lo, hi, v))
            return false;
        values.push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return values.size() == count;
}

inline int UsageError(const char *command, const std::string &why, const char *usage)
{
    std::fprintf(stderr, "zynpix %s: %s\n", command, why.c_str());
    std::fprintf(stderr, "usage: zynpix %s\n", usage);
    return 2;
}

inline int FileFailure(const char *command, const std::string &path, const std::string &reason)
{
    std::fprintf(stderr, "zynpix %s: %s: %s\n", command, path.c_str(), reason.c_str());
    return 1;
}

// Why an output path cannot take a file ("" when it can): an existing file
// may be replaced, never a folder, pipe or device.
inline std::string OutputRefusal(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file";
    return "";
}

// Reads an image file to edit (READ_WRITE); null with the reason.
inline ZYNPixelImage *ReadImageToEdit(const std::string &path, std::string &reason)
{
    if (!IsRegularNonEmpty(path)) {
        reason = ReadFailureReason(path);
        return nullptr;
    }
    ZYNPixelImage *image = ZYNPixelImage::CreateFromFile(ZYNString(path.c_str()), READ_WRITE, 0);
    if (!image) {
        reason = LibraryMessage();
        if (reason.empty()) reason = ReadFailureReason(path);
    }
    return image;
}

// An edit of a read image: may replace it (releasing the one it was given);
// false with the reason when it fails.
typedef std::function<bool(ZYNPixelImage *&image, std::string &reason)> ImageEdit;

// The frame of the editing commands: OUT's writer from --format or its
// extension, IN read, the edit run, OUT written through
// WritePixelImageToFile (which leaves nothing at OUT when it fails), and
// one line "IN -> OUT (FORMAT, W x H PIXELS)".  Returns the exit code.
inline int EditFile(const char *command, const char *usage, const std::string &in, const std::string &out,
                    std::string format, const ImageEdit &edit)
{
    if (format.empty()) format = FormatOfExtension(LowerExtension(out));
    if (format.empty())
        return UsageError(command, "the output's extension names no format the library writes: give --format NAME",
                          usage);
    const std::string refusal = OutputRefusal(out);
    if (!refusal.empty()) return FileFailure(command, out, refusal);
    std::string reason;
    ZYNPixelImage *image = ReadImageToEdit(in, reason);
    if (!image) return FileFailure(command, in, reason);
    if (!edit(image, reason)) {
        if (image) image->Release();
        return FileFailure(command, in, reason);
    }
    const ZYNString name(format.c_str());
    const ZYNUnicodeString target(out.c_str());
    const int result = WritePixelImageToFile(image, &name, &target);
    int w = 0, h = 0;
    image->GetSize(w, h);
    const ZYNPixelImageFormat pixels = image->GetFormat();
    image->Release();
    if (result != 0) return FileFailure(command, out, "cannot write " + format + " here: " + LastError());
    std::printf("%s -> %s (%s, %d x %d %s)\n", in.c_str(), out.c_str(), format.c_str(), w, h, _GetFormat(pixels));
    return 0;
}
} // namespace zynpix
