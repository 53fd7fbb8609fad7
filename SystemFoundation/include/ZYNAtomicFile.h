// ZYNAtomicFile: a file that is replaced whole or not at all.  The bytes go
// to a new temporary file in the target's folder; Commit flushes it to the
// disk and renames it over the target, so that a reader sees either the old
// file or the complete new one.  A failure at any step removes the temporary
// file and leaves the target byte for byte as it was.
//
// What is refused before anything is created: an empty path; a target that
// is not a regular file (a folder, a pipe, a device, a socket); a symbolic
// link that names nothing (or loops); an existing file the process may not
// write.  A symbolic link to a file is written through: the file it names is
// replaced, in that file's folder, and the link stays.  A replaced file keeps
// its permission bits (and its owner where the process may give it away);
// being a new file, it keeps no other hard link, extended attribute or ACL
// of the old one, as with any editor that saves this way.  A writable file
// in a folder the process may not write cannot be replaced and is refused.
//
// Every failure keeps the system's reason (an errno value): the object's
// Error(), and the calling thread's last file failure, which callers several
// libraries above read to tell the user why a write failed.  One copy of the
// foundation serves the whole process, so that record is shared by every
// library that writes through this class.
//
// An object is used by one thread at a time; any number of them may write
// at once, to different targets or to the same one (the last rename wins,
// and every reader sees one whole file).
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

// At which step a write failed.
enum ZYNFileFailureStage
{
    ZYN_FILE_FAILURE_NONE = 0,
    ZYN_FILE_FAILURE_CREATE, // refused, or the file could not be created
    ZYN_FILE_FAILURE_WRITE,  // writing, flushing or renaming it into place failed
};

struct ZYNFileFailure
{
    int error;                 // the errno value; 0 for none
    ZYNFileFailureStage stage;
    bool notRegularFile;       // refused because the target is a folder, a pipe or a device
};

class ZYNAtomicFile
{
public:
    ZYNAtomicFile() = default;
    // An uncommitted file is abandoned.
    ~ZYNAtomicFile();
    ZYNAtomicFile(const ZYNAtomicFile &) = delete;
    ZYNAtomicFile &operator=(const ZYNAtomicFile &) = delete;

    // Checks the target and creates the temporary file; 0 or -1.
    int Open(const char *path);
    // Appends to the temporary file; 0 or -1.  After a failure the
    // temporary file is gone and every later Write and Commit fail.
    int Write(const void *data, size_t size);
    // Flushes, gives the file the replaced file's mode and renames it over
    // the target; 0 once the target holds exactly the bytes written.
    int Commit();
    // Removes the temporary file; the target stays as it was.
    void Abandon();

    bool IsOpen() const { return _fd >= 0; }
    // The errno value of the failure, 0 while nothing failed.
    int Error() const { return _failure.error; }
    const ZYNFileFailure &Failure() const { return _failure; }
    // The file that Commit replaces (a symbolic link resolved).
    const std::string &Target() const { return _target; }

private:
    int Fail(int error, ZYNFileFailureStage stage, bool notRegularFile = false);
    int CheckTarget(const char *path);
    int CreateTemporary();
    void KeepOwnerAndMode();

    int _fd = -1;
    std::string _target;
    std::string _temporary;
    bool _replaces = false; // the target exists: its mode and owner are kept
    mode_t _mode = 0;
    uid_t _owner = 0;
    gid_t _group = 0;
    ZYNFileFailure _failure{0, ZYN_FILE_FAILURE_NONE, false};
};

// Writes `size` bytes as the whole file `path` through a ZYNAtomicFile; 0 or
// -1 (the reason in the thread's last file failure).
int ZYNWriteWholeFile(const char *path, const void *data, size_t size);

// Replaces `target` by a copy of the file `source` through a ZYNAtomicFile;
// 0 or -1.  `source` is left as it is.
int ZYNReplaceFileWithCopy(const char *target, const char *source);

// The latest failure of a ZYNAtomicFile on the calling thread, and clearing
// it before a new request.
ZYNFileFailure ZYNGetFileFailure();
void ZYNClearFileFailure();
// The reason as text for people ("No space left on device", "not a regular
// file"); empty for no failure.  The text is constant.
const char *ZYNFileFailureReason(const ZYNFileFailure &failure);
