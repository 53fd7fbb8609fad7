// The last-error holder ZYNStatCleaner and its shared record ZYNPixelFormat:
// making the record on first use, setting and handing out the last error,
// turning file result codes into error keys, and destroying the record at
// application exit.
#include "ZYNStatCleaner.h"
#include "ZYNDecodeBudget.h"

#include "ImageFileIO/Catalogue/ZYNFilterListLoader.h"
#include "PixelImageModel/ZYNErrorKeys.h"
#include "PixelImageModel/ZYNErrorReportingLoad.h"
#include "PixelImageModel/ZYNPixelFormat.h"
#include "ZYNErrors.h"

#include <new>
#include <string>
#include <utility>

ZYNPixelFormat *ZYNStatCleaner::_paStatPixelFormat = nullptr;

namespace
{
// The record as the exit function sees it.  It stays set when the library
// unloads (only _paStatPixelFormat is cleared then), so that the record is
// still freed at exit.
ZYNPixelFormat *g_cleanupRecord = nullptr;

// Storage of the library's one holder.  The holder is constructed and
// destroyed explicitly, at library load and unload or on first use, not by
// the order of static initialisation; the storage itself is constant
// initialised, so ZYNStatCleanerInstance can be bound before any code runs.
union HolderStorage
{
    constexpr HolderStorage() : unused(0) {}
    ~HolderStorage() {}
    char unused;
    ZYNStatCleaner holder;
};
HolderStorage g_holderStorage;
bool g_holderConstructed = false;

// Makes a record with no error yet, the catalogue loaded, and the filter
// list built from the settings folder; null when memory runs out.
ZYNPixelFormat *MakeRecord(const char *settingsDirectory)
{
    try {
        std::unique_ptr<ZYNPixelFormat> record(new ZYNPixelFormat());
        record->_pendingMessage.reset(new ZYNUnicodeString());
        record->_returnedMessage.reset(new ZYNUnicodeString());
        try {
            std::unique_ptr<ZYNMsgCatalog> catalog(new ZYNMsgCatalog());
            // A catalogue that does not load stays empty: every key then
            // reads "ZYNPixelImageErrorCatalog.<key>", which still names the
            // failure.
            catalog->LoadMsgCatalog(ZYNPixelFormat::kCatalogName, nullptr, 0);
            record->_msgCatalog = std::move(catalog);
        } catch (...) {
            record->_msgCatalog.reset();
        }
        ZYNFilterListLoader::Build(record->_formatLists, settingsDirectory);
        return record.release();
    } catch (...) {
        return nullptr;
    }
}
} // namespace

ZYNStatCleaner &ZYNStatCleanerInstance = g_holderStorage.holder;

// ---- The record ------------------------------------------------------------

void ZYNPixelFormat::SetError(const char *key, int parameterCount, const ZYNUnicodeString *parameters)
{
    if (!_msgCatalog) return;
    try {
        ZYNMsg entry = _msgCatalog->GetCatalogMsg(key, 0);
        if (_pendingMessage) *_pendingMessage = entry.BuildMessage(parameters ? parameterCount : 0, parameters);
    } catch (...) {
        // Out of memory while reporting: the failing operation's own result
        // still tells the caller; the last error stays as it was.
    }
}

void ZYNPixelFormat::SetError(const char *key, const char *reason)
{
    SetError(key);
    if (!_msgCatalog || !_pendingMessage || !reason || !*reason) return;
    try {
        *_pendingMessage += " (";
        *_pendingMessage += reason;
        *_pendingMessage += ")";
    } catch (...) {
        // The message without its reason still names the failure.
    }
}

const ZYNUnicodeString *ZYNPixelFormat::TakeLastError()
{
    if (!_pendingMessage || !_returnedMessage) return nullptr;
    // Moving rather than copying cannot run out of memory.
    *_returnedMessage = std::move(*_pendingMessage);
    *_pendingMessage = ZYNUnicodeString();
    return _returnedMessage.get();
}

void ZYNPixelFormat::ReportResult(HRESULT code)
{
    // A broken budget names its limit, so the message is filled in there.
    if (const ZYNBudgetLimit limit = ZYNBudgetLimitOfResult(code); limit != ZYNBudgetLimit::None) {
        const ZYNUnicodeString parameters[2] = {ZYNUnicodeString(ZYNBudgetVariable(limit)),
                                                ZYNUnicodeString(std::to_string(ZYNBudgetValue(limit)).c_str())};
        SetError(ZYNErrorKey::OverBudget, 2, parameters);
        return;
    }
    if (const char *key = ZYNErrorKeyOfResult(code)) SetError(key);
}

// ---- The holder --------------------------------------------------------------

ZYNStatCleaner::ZYNStatCleaner()
{
    try {
        ZYNCallOnExit(&ZYNStatCleanerExit, 3);
    } catch (...) {
        // Without the exit function the record simply lives until the
        // process ends.
    }
}

ZYNStatCleaner::~ZYNStatCleaner() { _paStatPixelFormat = nullptr; }

void ZYNStatCleaner::InitStatClean(const char *settingsDirectory)
{
    if (_paStatPixelFormat) return;
    ZYNStatCleanerLifecycle::Construct();
    // After the library's unload code forgot the record it is still alive
    // (the exit function frees it): take it up again rather than leak it and
    // invalidate the message the application may still hold.
    if (g_cleanupRecord) {
        _paStatPixelFormat = g_cleanupRecord;
        return;
    }
    ZYNPixelFormat *record = MakeRecord(settingsDirectory);
    if (!record) return;
    g_cleanupRecord = record;
    _paStatPixelFormat = record;
}

void ZYNStatCleaner::SetError(const char *key)
{
    if (_paStatPixelFormat) _paStatPixelFormat->SetError(key);
}

void ZYNStatCleaner::SetError(const char *key, int parameterCount, const ZYNUnicodeString *parameters)
{
    if (_paStatPixelFormat) _paStatPixelFormat->SetError(key, parameterCount, parameters);
}

const ZYNUnicodeString *ZYNStatCleaner::GetLastError()
{
    return _paStatPixelFormat ? _paStatPixelFormat->TakeLastError() : nullptr;
}

int ZYNStatCleaner::GetFormatCount()
{
    return _paStatPixelFormat ? _paStatPixelFormat->_formatLists.Size() : 0;
}

void ZYNStatCleaner::ReportResult(HRESULT code)
{
    if (_paStatPixelFormat) _paStatPixelFormat->ReportResult(code);
}

// ---- Lifecycle ----------------------------------------------------------------

void ZYNStatCleanerLifecycle::Construct()
{
    if (g_holderConstructed) return;
    ::new (static_cast<void *>(&g_holderStorage.holder)) ZYNStatCleaner();
    g_holderConstructed = true;
}

void ZYNStatCleanerLifecycle::Destroy()
{
    if (!g_holderConstructed) return;
    g_holderStorage.holder.~ZYNStatCleaner();
    g_holderConstructed = false;
}

bool ZYNStatCleanerLifecycle::Exists() { return g_holderConstructed; }

int ZYNStatCleanerLifecycle::Exit()
{
    if (ZYNPixelFormat *record = g_cleanupRecord) {
        // Clear the pointers first: nothing may reach a record being torn down.
        g_cleanupRecord = nullptr;
        ZYNStatCleaner::_paStatPixelFormat = nullptr;
        delete record;
    }
    return 0;
}

int ZYNStatCleanerExit() { return ZYNStatCleanerLifecycle::Exit(); }
