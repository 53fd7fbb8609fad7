// ZYNFileView: the bytes of a regular file, read-only, for as long as the
// object lives, without the risk that a file truncated or rewritten by
// someone else while it is read kills the process.
//
// A plain mapping of a file faults (SIGBUS) when the file shrinks under it.
// The view maps the file under a guard instead: the foundation's SIGBUS
// handler recognises a fault inside a guarded view, puts zero-filled memory
// where the vanished pages were, and marks the view as damaged; the reader
// then sees zeros, which every parser handles as damaged data, and learns
// afterwards (IsIntact) that the bytes are not the file's.  Faults outside
// a guarded view go to the handler that was there before.  Where the guard
// cannot be had (the application put its own SIGBUS handler in place after
// ours, or every guard slot is taken), the file is read into memory instead.
//
// IsIntact also compares the file's size and modification time with those
// at Open, so a file rewritten in place (copied over) is noticed too.
//
// A view is used by one thread at a time; any number of views may be open
// at once in any threads (the guard is process-wide and lock-free).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <vector>

class ZYNFileView
{
public:
    ZYNFileView() = default;
    ~ZYNFileView();
    ZYNFileView(const ZYNFileView &) = delete;
    ZYNFileView &operator=(const ZYNFileView &) = delete;

    // 0, or -1 for a path that names no regular file, an empty or unreadable
    // file (the errno value in Error()).  Folders, pipes and devices are
    // refused before they could block or have effects of their own.
    int Open(const char *path);
    void Close();

    const uint8_t *Data() const { return _data; }
    size_t Size() const { return _size; }
    int Error() const { return _error; }

    // False once the file changed under the view (it shrank, was rewritten
    // in place, or a page could not be read): what was read through Data()
    // may be zeros or a mix of two files and must not be trusted.
    bool IsIntact() const;

    // The whole file copied out through a view: 0; the errno value of Open,
    // or ENOMEM when the copy cannot be had; kChangedWhileRead when the file
    // changed while it was copied (bytes is then emptied).
    static constexpr int kChangedWhileRead = -1;
    static int ReadAll(const char *path, std::vector<uint8_t> &bytes);

private:
    int ReadWhole();

    int _fd = -1;
    const uint8_t *_data = nullptr;
    size_t _size = 0;
    size_t _reserved = 0;   // bytes of the mapping (the file's size rounded up to pages)
    int _slot = -1;         // the guard slot of a mapped file; -1 when it was read
    bool _shortRead = false;
    int _error = 0;
    off_t _openSize = 0;
    struct Times
    {
        long long modifiedSeconds, modifiedNanoseconds;
    } _times{0, 0};
};
