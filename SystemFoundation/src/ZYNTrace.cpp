// Trace channels: switched on by ZYN_TRACES, each line built by its thread
// and written in one piece, and never a failure for the caller.
#include "ZYNTrace.h"

#include "ZYNFoundationPaths.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace
{
// The lines this thread is building, one per channel it has begun a line on.
struct PendingLine
{
    const ZYNTrace *channel;
    std::string text;
};

// Set when this thread's lines are gone: a thread that ends (the main
// thread at exit) destroys them before the libraries' static channels,
// which may still trace or be destroyed afterwards.
thread_local bool tLinesGone = false;

struct ThreadLines
{
    std::vector<PendingLine> lines;
    ~ThreadLines() { tLinesGone = true; }
};
thread_local ThreadLines tLines;

std::string *FindLine(const ZYNTrace *channel)
{
    if (tLinesGone) return nullptr;
    for (PendingLine &line : tLines.lines)
        if (line.channel == channel) return &line.text;
    return nullptr;
}

// Null once this thread's lines are gone.
std::string *LineOf(const ZYNTrace *channel)
{
    if (tLinesGone) return nullptr;
    if (std::string *line = FindLine(channel)) return line;
    tLines.lines.push_back(PendingLine{channel, std::string()});
    return &tLines.lines.back().text;
}

void DropLine(const ZYNTrace *channel)
{
    if (tLinesGone) return;
    std::vector<PendingLine> &lines = tLines.lines;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].channel == channel) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

bool NamedInTraces(const std::string &name)
{
    const char *list = std::getenv("ZYN_TRACES");
    for (const std::string &item : ZYNSysSplitList(list, ",: \t")) {
        if (strcasecmp(item.c_str(), "all") == 0) return true;
        if (item == name) return true;
    }
    return false;
}

void WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}
} // namespace

ZYNTrace::ZYNTrace(const char *name, const char *description, int, const char *output, int size)
    : _name(name ? name : ""), _description(description ? description : ""),
      _output(output && *output ? output : "STDERR"), _size(size > 0 ? static_cast<size_t>(size) : 1024),
      _active(false)
{
    try {
        _active = !_name.empty() && NamedInTraces(_name);
    } catch (...) {
        _active = false;
    }
}

// A line another thread left unfinished on this channel is dropped with it
// when that thread ends.
ZYNTrace::~ZYNTrace() { DropLine(this); }

ZYNTrace &ZYNTrace::TraPut(const char *text)
{
    if (!IsActive() || !text) return *this;
    try {
        std::string *line = LineOf(this);
        if (!line) {
            // Late in the thread's end: the piece goes out as it is.
            Emit(text);
            return *this;
        }
        if (line->capacity() < _size) line->reserve(_size);
        *line += text;
    } catch (...) {
    }
    return *this;
}

ZYNTrace &ZYNTrace::TraPut(const char *label, long long number)
{
    if (!IsActive()) return *this;
    TraPut(label);
    return TraPut(number);
}

ZYNTrace &ZYNTrace::TraPut(long long number)
{
    if (!IsActive()) return *this;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", number);
    return TraPut(buffer);
}

ZYNTrace &ZYNTrace::TraPut(const char *label, double number)
{
    if (!IsActive()) return *this;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", number);
    TraPut(label);
    return TraPut(buffer);
}

ZYNTrace &ZYNTrace::TraPutLN()
{
    std::string *line = FindLine(this);
    if (!IsActive()) {
        // A line begun while the channel was on is not written later.
        if (line) line->clear();
        return *this;
    }
    try {
        if (!line) line = LineOf(this);
        if (!line) {
            Emit("\n");
            return *this;
        }
        line->push_back('\n');
        Emit(*line);
    } catch (...) {
    }
    // Kept with its room for this thread's next line.
    if (line) line->clear();
    return *this;
}

void ZYNTrace::TraPrint(const char *format, ...)
{
    if (!IsActive() || !format) return;
    try {
        va_list args;
        va_start(args, format);
        va_list copy;
        va_copy(copy, args);
        char small[512];
        int n = std::vsnprintf(small, sizeof small, format, args);
        va_end(args);
        if (n < 0) {
            va_end(copy);
            return;
        }
        if (static_cast<size_t>(n) < sizeof small) {
            va_end(copy);
            Emit(std::string(small, static_cast<size_t>(n)));
            return;
        }
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(&big[0], big.size(), format, copy);
        va_end(copy);
        big.resize(static_cast<size_t>(n));
        Emit(big);
    } catch (...) {
    }
}

void ZYNTrace::Emit(const std::string &text)
{
    if (text.empty()) return;
    if (strcasecmp(_output.c_str(), "STDERR") == 0) {
        WriteAll(STDERR_FILENO, text.data(), text.size());
    } else if (strcasecmp(_output.c_str(), "STDOUT") == 0) {
        // Text already buffered by stdio goes first.
        std::fflush(stdout);
        WriteAll(STDOUT_FILENO, text.data(), text.size());
    } else {
        int fd = ::open(_output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return;
        WriteAll(fd, text.data(), text.size());
        ::close(fd);
    }
}

int ZYNDevelopmentStage(int)
{
    return std::getenv("ZYNDevelopmentStage") ? 1 : 0;
}
