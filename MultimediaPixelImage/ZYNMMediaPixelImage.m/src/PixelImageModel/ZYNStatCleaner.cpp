// The last-error holder ZYNStatCleaner and its shared record ZYNPixelFormat:
// making the record on first use, setting and handing out the last error,
// turning file result codes into error keys, and destroying the record at
// application exit.
//
// The record is made once, under a lock, also when the first uses come from
// several threads together.  The last error is each thread's own: a thread
// fetches the error its own failing call left, whatever other threads do
// meanwhile.
#include "ZYNStatCleaner.h"
#include "ZYNDecodeBudget.h"

#include "ImageFileIO/Catalogue/ZYNFilterListLoader.h"
#include "PixelImageModel/ZYNErrorKeys.h"
#include "PixelImageModel/ZYNErrorReportingLoad.h"
#include "PixelImageModel/ZYNPixelFormat.h"
#include "ZYNErrors.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <utility>

std::atomic<ZYNPixelFormat *> ZYNStatCleaner::_paStatPixelFormat{nullptr};

namespace
{
// The record as the exit function sees it.  It stays set when the library
// unloads (only _paStatPixelFormat is cleared then), so that the record is
// still freed at exit.  Guarded by g_recordLock.
ZYNPixelFormat *g_cleanupRecord = nullptr;
// Serialises making, taking up again and destroying the record.
std::mutex g_recordLock;

std::atomic<uint64_t> g_nextGeneration{1};

// Set when this thread's messages are gone: a thread that ends (the main
// thread at exit) destroys them before static objects and exit functions
// that may still report.
thread_local bool tMessagesGone = false;

// This thread's messages, for the record of `generation`.
struct ThreadMessages
{
    uint64_t generation = 0;
    ZYNUnicodeString pending;  // latest error not yet fetched
    ZYNUnicodeString returned; // what the last GetLastError handed out
    ~ThreadMessages() { tMessagesGone = true; }
};
thread_local ThreadMessages tMessages;

// This thread's messages for `record`; those kept for an earlier record are
// dropped, as that record's were when it was destroyed.  Null once the
// thread's messages are gone.
ThreadMessages *MessagesFor(const ZYNPixelFormat &record)
{
    if (tMessagesGone) return nullptr;
    if (tMessages.generation != record._generation) {
        tMessages.generation = record._generation;
        tMessages.pending = ZYNUnicodeString();
        tMessages.returned = ZYNUnicodeString();
    }
    return &tMessages;
}

// What GetLastError hands out while a thread ends.  Never destroyed.
const ZYNUnicodeString *NoMessage()
{
    static const ZYNUnicodeString *none = new ZYNUnicodeString();
    return none;
}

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
std::atomic<bool> g_holderConstructed{false};

// Makes a record with no error yet, the catalogue loaded, and the filter
// list built from the settings folder; null when memory runs out.
ZYNPixelFormat *MakeRecord(const char *settingsDirectory)
{
    try {
        std::unique_ptr<ZYNPixelFormat> record(new ZYNPixelFormat());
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

ZYNPixelFormat::ZYNPixelFormat() : _generation(g_nextGeneration.fetch_add(1)) {}

void ZYNPixelFormat::SetError(const char *key, int parameterCount, const ZYNUnicodeString *parameters)
{
    if (!_msgCatalog) return;
    try {
        ThreadMessages *messages = MessagesFor(*this);
        if (!messages) return;
        ZYNMsg entry = _msgCatalog->GetCatalogMsg(key, 0);
        messages->pending = entry.BuildMessage(parameters ? parameterCount : 0, parameters);
    } catch (...) {
        // Out of memory while reporting: the failing operation's own result
        // still tells the caller; the last error stays as it was.
    }
}

void ZYNPixelFormat::SetError(const char *key, const char *reason)
{
    SetError(key);
    if (!_msgCatalog || !reason || !*reason) return;
    try {
        ThreadMessages *messages = MessagesFor(*this);
        if (!messages) return;
        messages->pending += " (";
        messages->pending += reason;
        messages->pending += ")";
    } catch (...) {
        // The message without its reason still names the failure.
    }
}

const ZYNUnicodeString *ZYNPixelFormat::TakeLastError()
{
    ThreadMessages *messages = MessagesFor(*this);
    if (!messages) return NoMessage();
    // Moving rather than copying cannot run out of memory.
    messages->returned = std::move(messages->pending);
    messages->pending = ZYNUnicodeString();
    return &messages->returned;
}

bool ZYNPixelFormat::FindFilter(const ZYNString &format, const ZYNString &access, bool accessAnyCase,
                                ZYNString &filter)
{
    const ZYNPixelFormat *record = ZYNStatCleaner::GetRecord();
    if (!record) return false;
    std::shared_lock<std::shared_mutex> reading(record->_formatListsLock);
    const int row = record->_formatLists.FindRow(format, access, accessAnyCase);
    if (row == 0) return false;
    filter = record->_formatLists.filters[row];
    return true;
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

ZYNStatCleaner::~ZYNStatCleaner() { _paStatPixelFormat.store(nullptr, std::memory_order_release); }

void ZYNStatCleaner::InitStatClean(const char *settingsDirectory)
{
    if (_paStatPixelFormat.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> making(g_recordLock);
    if (_paStatPixelFormat.load(std::memory_order_acquire)) return;
    ZYNStatCleanerLifecycle::Construct();
    // After the library's unload code forgot the record it is still alive
    // (the exit function frees it): take it up again rather than leak it and
    // invalidate the message the application may still hold.
    if (g_cleanupRecord) {
        _paStatPixelFormat.store(g_cleanupRecord, std::memory_order_release);
        return;
    }
    // Built whole before it is published: a thread that finds the pointer
    // finds the catalogue and the filter list ready.
    ZYNPixelFormat *record = MakeRecord(settingsDirectory);
    if (!record) return;
    g_cleanupRecord = record;
    _paStatPixelFormat.store(record, std::memory_order_release);
}

void ZYNStatCleaner::SetError(const char *key)
{
    if (ZYNPixelFormat *record = GetRecord()) record->SetError(key);
}

void ZYNStatCleaner::SetError(const char *key, int parameterCount, const ZYNUnicodeString *parameters)
{
    if (ZYNPixelFormat *record = GetRecord()) record->SetError(key, parameterCount, parameters);
}

const ZYNUnicodeString *ZYNStatCleaner::GetLastError()
{
    ZYNPixelFormat *record = GetRecord();
    return record ? record->TakeLastError() : nullptr;
}

int ZYNStatCleaner::GetFormatCount()
{
    const ZYNPixelFormat *record = GetRecord();
    if (!record) return 0;
    std::shared_lock<std::shared_mutex> reading(record->_formatListsLock);
    return record->_formatLists.Size();
}

void ZYNStatCleaner::ReportResult(HRESULT code)
{
    if (ZYNPixelFormat *record = GetRecord()) record->ReportResult(code);
}

// ---- Lifecycle ----------------------------------------------------------------

// Runs at library load and unload, and under g_recordLock from
// InitStatClean: never from two threads at once.
void ZYNStatCleanerLifecycle::Construct()
{
    if (g_holderConstructed.load()) return;
    ::new (static_cast<void *>(&g_holderStorage.holder)) ZYNStatCleaner();
    g_holderConstructed.store(true);
}

void ZYNStatCleanerLifecycle::Destroy()
{
    if (!g_holderConstructed.load()) return;
    g_holderStorage.holder.~ZYNStatCleaner();
    g_holderConstructed.store(false);
}

bool ZYNStatCleanerLifecycle::Exists() { return g_holderConstructed.load(); }

// At application exit no other thread uses the library any more.
int ZYNStatCleanerLifecycle::Exit()
{
    ZYNPixelFormat *record = nullptr;
    {
        std::lock_guard<std::mutex> making(g_recordLock);
        // Clear the pointers first: nothing may reach a record being torn down.
        record = g_cleanupRecord;
        g_cleanupRecord = nullptr;
        ZYNStatCleaner::_paStatPixelFormat.store(nullptr, std::memory_order_release);
    }
    delete record;
    return 0;
}

int ZYNStatCleanerExit() { return ZYNStatCleanerLifecycle::Exit(); }
