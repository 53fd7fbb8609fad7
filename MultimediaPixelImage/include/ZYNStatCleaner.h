// ZYNStatCleaner: the library's one process-wide last-error holder.  A
// failing operation leaves an error key ("ReadOnly", "MemoryAllocFail", ...);
// the holder turns it into the message of the catalogue
// "ZYNPixelImageErrorCatalog", and the application fetches each message once
// with GetLastError (as ZYNPixelImage::GetLastError).  The holder's record
// also carries the filter list of the file front end, which is why almost
// every entry point makes sure it exists (InitStatClean).
//
// The holder has no data of its own: every member works on the shared
// record, which is made on first use and destroyed at application exit.
//
// Threads: every member may be called from many threads at once.  The
// record is made once, also when the first calls come together.  The last
// error is per thread: GetLastError hands out the message of the latest
// error that the calling thread's own operations left, never one of another
// thread, and the text it returns belongs to the calling thread.
#pragma once

#include "ZYNString.h"
#include "ZYNSysTypes.h"

#include <atomic>

struct ZYNPixelFormat; // the shared record; its layout is the library's own

class ZYNStatCleaner
{
public:
    // Makes the record unless it exists: empty error messages, the message
    // catalogue, and the filter list loaded from ImageFilters.cfg in
    // `settingsDirectory` (null: the folder named by ZYNUserSettingPath) and
    // the built-in rows.  When memory runs out no record is made and nothing
    // is reported.
    static void InitStatClean(const char *settingsDirectory);

    // Leaves the message of `key` as this thread's pending error, replacing
    // any earlier one.  Nothing happens without record or without catalogue;
    // a key the catalogue lacks leaves the text "ZYNPixelImageErrorCatalog.<key>".
    static void SetError(const char *key);
    // The same with the catalogue text's %1..%n filled from `parameters`
    // (a limit and its value, the system's reason of a failed write).
    static void SetError(const char *key, int parameterCount, const ZYNUnicodeString *parameters);

    // This thread's pending error's message, handed out once: the next call
    // without a new error gives an empty message.  Null only without record.
    // The text stays valid until this thread's next call.
    static const ZYNUnicodeString *GetLastError();

    // Rows of the filter list; 0 without record.
    static int GetFormatCount();

    // Turns a failure code of a file request into its error key (see
    // ZYNPixelFormat::ReportResult); nothing without record.
    static void ReportResult(HRESULT code);

    // The shared record, null until it is made.
    static ZYNPixelFormat *GetRecord() { return _paStatPixelFormat.load(std::memory_order_acquire); }

    ZYNStatCleaner(const ZYNStatCleaner &) = delete;
    ZYNStatCleaner &operator=(const ZYNStatCleaner &) = delete;

private:
    // Registers the exit function that destroys the record.
    ZYNStatCleaner();
    // Forgets the record (the exit function still destroys it).
    ~ZYNStatCleaner();

    static std::atomic<ZYNPixelFormat *> _paStatPixelFormat;

    friend struct ZYNStatCleanerLifecycle;
};

// The library's one holder; ZYNPixelImage::StatClean refers to it.  It is
// made when the library loads (or by the first InitStatClean) and its
// members can be called at any time.
extern ZYNStatCleaner &ZYNStatCleanerInstance;
