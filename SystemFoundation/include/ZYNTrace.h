// Trace channels.  A channel prints only when it is switched on, and never
// fails.  Channels are switched on by the environment variable ZYN_TRACES: a
// comma- or colon-separated list of channel names, or "all".  The variable is
// read when a channel is made; SetActive overrides it (tests use that).
//
// Threads: one channel may be used by many threads at once.  Each thread
// builds its own line, and each line is written in one piece, so lines of
// several threads never mix.
#pragma once

#include <atomic>
#include <string>

class ZYNTrace
{
public:
    // output: "STDERR", "STDOUT", or a file path opened for appending.
    ZYNTrace(const char *name, const char *description, int mode = 0,
             const char *output = "STDERR", int size = 1024);
    ~ZYNTrace();
    ZYNTrace(const ZYNTrace &) = delete;
    ZYNTrace &operator=(const ZYNTrace &) = delete;

    bool IsActive() const { return _active.load(std::memory_order_relaxed); }
    void SetActive(bool on) { _active.store(on, std::memory_order_relaxed); }
    const char *Name() const { return _name.c_str(); }
    const char *Description() const { return _description.c_str(); }

    // Pieces of this thread's current line; TraPutLN writes the line and a
    // line break.
    ZYNTrace &TraPut(const char *text);
    ZYNTrace &TraPut(const char *label, long long number);
    ZYNTrace &TraPut(long long number);
    ZYNTrace &TraPut(const char *label, double number);
    ZYNTrace &TraPutLN();
    // printf-style text written as it stands (no line break added).
    void TraPrint(const char *format, ...) __attribute__((format(printf, 2, 3)));

private:
    void Emit(const std::string &text);
    std::string _name;
    std::string _description;
    std::string _output;
    size_t _size;
    std::atomic<bool> _active;
};

// True (1) when the application runs as a development stage: the environment
// variable ZYNDevelopmentStage is defined (read at each call).
int ZYNDevelopmentStage(int stage = 0);
