// ZYNPixelFormat: the process-wide record behind the last-error holder
// ZYNStatCleaner: the filter list of the file front end (six columns and the
// loaded flag) with its lock, and the error catalogue.  The pending message
// of the latest error and the message handed out by the last GetLastError
// are kept per thread, for the record they belong to.  Never installed.
#pragma once

#include "ImageFileIO/Catalogue/ZYNFilterListLoader.h"
#include "ZYNMsgCatalog.h"
#include "ZYNStatCleaner.h"
#include "ZYNString.h"
#include "ZYNSysTypes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

struct ZYNPixelFormat
{
    // The catalogue of the error messages.
    static constexpr const char *kCatalogName = "ZYNPixelImageErrorCatalog";

    ZYNPixelFormat();

    // Read under a shared lock of _formatListsLock, changed (UpdateAllList)
    // under an exclusive one; built before the record is published.
    ZYNFilterList _formatLists;                          // the six columns and the loaded flag
    mutable std::shared_mutex _formatListsLock;
    std::unique_ptr<ZYNMsgCatalog> _msgCatalog;          // null when it could not be made; read only once made
    // Tells this record's messages from those a thread kept for an earlier
    // record (the exit function destroys a record, a later use makes another).
    const uint64_t _generation;

    // The message of `key` becomes this thread's pending message (the
    // holder's SetError on this record).  The parameters fill %1..%n of the
    // text.
    void SetError(const char *key, int parameterCount = 0, const ZYNUnicodeString *parameters = nullptr);
    // The same, with the system's reason for the failure after the message
    // ("... (No space left on device)").
    void SetError(const char *key, const char *reason);
    // Moves this thread's pending message to its returned one and hands that
    // out: valid until this thread's next call.
    const ZYNUnicodeString *TakeLastError();
    // The key of a failure code of a file request ("FileOpen", "ReadError",
    // "FileCreate", "FileWrite", "FormatNoSupport", "InvalidFile",
    // "CompNotSupport", "NoLib"; E_OUTOFMEMORY gives "MemoryAllocFail") is
    // set as the error; any other code leaves the last error unchanged.
    void ReportResult(HRESULT code);

    // The filter of the first row of the current record's filter list with
    // that format name and access (see ZYNFilterList::FindRow); false when
    // there is no record or no such row.
    static bool FindFilter(const ZYNString &format, const ZYNString &access, bool accessAnyCase, ZYNString &filter);
};
