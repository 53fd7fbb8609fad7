// ZYNPixelFormat: the process-wide record behind the last-error holder
// ZYNStatCleaner: the filter list of the file front end (six columns and the
// loaded flag), the error catalogue, the pending message of the latest error
// and the message handed out by the last GetLastError.  Never installed.
#pragma once

#include "ImageFileIO/Catalogue/ZYNFilterListLoader.h"
#include "ZYNMsgCatalog.h"
#include "ZYNStatCleaner.h"
#include "ZYNString.h"
#include "ZYNSysTypes.h"

#include <memory>

struct ZYNPixelFormat
{
    // The catalogue of the error messages.
    static constexpr const char *kCatalogName = "ZYNPixelImageErrorCatalog";

    ZYNFilterList _formatLists;                          // the six columns and the loaded flag
    std::unique_ptr<ZYNMsgCatalog> _msgCatalog;          // null when it could not be made
    std::unique_ptr<ZYNUnicodeString> _pendingMessage;   // latest error not yet fetched
    std::unique_ptr<ZYNUnicodeString> _returnedMessage;  // what the last GetLastError handed out

    // The message of `key` becomes the pending message (the holder's
    // SetError on this record).  The parameters fill %1..%n of the text.
    void SetError(const char *key, int parameterCount = 0, const ZYNUnicodeString *parameters = nullptr);
    // The same, with the system's reason for the failure after the message
    // ("... (No space left on device)").
    void SetError(const char *key, const char *reason);
    // Moves the pending message to the returned one and hands that out; null
    // without the two messages.
    const ZYNUnicodeString *TakeLastError();
    // The key of a failure code of a file request ("FileOpen", "ReadError",
    // "FileCreate", "FileWrite", "FormatNoSupport", "InvalidFile",
    // "CompNotSupport", "NoLib"; E_OUTOFMEMORY gives "MemoryAllocFail") is
    // set as the error; any other code leaves the last error unchanged.
    void ReportResult(HRESULT code);
};
