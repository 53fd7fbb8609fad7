// The engine registry: which library gives which engine, loading them once,
// and the lookups by name, by the engine choice setting and by format.
#include "ImageFileIO/Administrator/ZYNMMRasterEngineRegistry.h"

#include "ZYNEnvironment.h"
#include "ZYNErrors.h"
#include "ZYNFormatPlugins.h"
#include "ZYNMMRasterEngine.h"
#include "ZYNThrLibraryManager.h"

#include <new>

namespace
{
struct EngineLibrary
{
    const char *library;
    const char *function;
    const char *engine;
};

// Without ZYNPRINT_IM the first row is the Snowbound library, with it the
// ImageMagick one; the other two rows are the same in both sets.
constexpr EngineLibrary kFirstWithoutIM = {"ZYNMMRasterEngineSB", "GetEngineSB", kZYNEngineSnowbound};
constexpr EngineLibrary kFirstWithIM = {"ZYNMMRasterEngineIM", "GetEngineIM", kZYNEngineImageMagick};
constexpr EngineLibrary kOtherLibraries[] = {
    {"ZYNMMRasterEngineGDIplus", "GetEngineGDIplus", kZYNEngineGDIplus},
    {"ZYNMMRasterEngineOpenAPI", "GetEngineOpenAPI", kZYNEngineOpenAPI},
};

// The registry of the process; replaced only by tests, between cases.
std::atomic<ZYNMMRasterEngineRegistry *> g_registry{nullptr};
// Serialises making the first registry.
std::mutex g_registryMaking;

// The registry whose engines this thread is loading, so that a factory that
// looks engines up does not wait for itself.
thread_local const ZYNMMRasterEngineRegistry *tLoading = nullptr;

// Formats whose profile, metadata and dedicated writer come from OpenAPI.
bool IsOpenAPIFormat(ZYNMMImageFormat format)
{
    return format == MMIF_JPEG || format == MMIF_PNG || format == MMIF_TIFF;
}

// The factory is outside code: an error it raises only leaves its engine out.
ZYNMMRasterEngine *MakeEngine(const EngineLibrary &row)
{
    auto factory = reinterpret_cast<ZYNMMGetEngineFunction>(
        ZYNThrLibraryManager::GetFunctionAddress(row.library, row.function));
    if (!factory) return nullptr;
    ZYNMMRasterEngine *engine = nullptr;
    if (ZYNError *error = ZYNGuardedCall([&] { engine = factory(); })) {
        delete error;
        return nullptr;
    }
    return engine;
}
} // namespace

ZYNMMRasterEngineRegistry::ZYNMMRasterEngineRegistry() : _loaded(false) {}

ZYNMMRasterEngineRegistry::~ZYNMMRasterEngineRegistry()
{
    for (Entry &entry : _entries)
        if (entry.engine) entry.engine->Release();
}

ZYNMMRasterEngineRegistry *ZYNMMRasterEngineRegistry::GetRegistry()
{
    ZYNMMRasterEngineRegistry *registry = g_registry.load(std::memory_order_acquire);
    if (registry) return registry;
    std::lock_guard<std::mutex> making(g_registryMaking);
    registry = g_registry.load(std::memory_order_acquire);
    if (!registry) {
        registry = new (std::nothrow) ZYNMMRasterEngineRegistry;
        g_registry.store(registry, std::memory_order_release);
    }
    return registry;
}

ZYNMMRasterEngineRegistry *ZYNMMRasterEngineRegistry::ExchangeRegistry(ZYNMMRasterEngineRegistry *replacement)
{
    std::lock_guard<std::mutex> making(g_registryMaking);
    return g_registry.exchange(replacement, std::memory_order_acq_rel);
}

void ZYNMMRasterEngineRegistry::LoadEngines()
{
    if (_loaded.load(std::memory_order_acquire) || tLoading == this) return;
    std::lock_guard<std::mutex> loading(_loading);
    if (_loaded.load(std::memory_order_acquire)) return;
    struct LoadingMark
    {
        const ZYNMMRasterEngineRegistry *outer;
        explicit LoadingMark(const ZYNMMRasterEngineRegistry *registry) : outer(tLoading) { tLoading = registry; }
        ~LoadingMark() { tLoading = outer; }
    } mark(this);
    const bool withIM = ZYNGetEnv(kZYNPrintIMVariable) != nullptr;
    const EngineLibrary *rows[] = {withIM ? &kFirstWithIM : &kFirstWithoutIM, &kOtherLibraries[0],
                                   &kOtherLibraries[1]};
    for (const EngineLibrary *row : rows) {
        ZYNMMRasterEngine *engine = MakeEngine(*row);
        if (!engine) continue;
        // A name that is already taken keeps its engine; this one goes back.
        if (!AddEngine(ZYNUnicodeString(row->engine), engine)) engine->Release();
    }
    _loaded.store(true, std::memory_order_release);
}

bool ZYNMMRasterEngineRegistry::AddEngine(const ZYNUnicodeString &name, ZYNMMRasterEngine *engine)
{
    if (name.IsEmpty() || !engine) return false;
    std::unique_lock<std::shared_mutex> writing(_entriesLock);
    for (const Entry &entry : _entries)
        if (entry.name == name) return false;
    try {
        _entries.push_back(Entry{name, engine});
    } catch (...) {
        return false;
    }
    return true;
}

// Entries are never removed while the registry lives, so the engine stays
// valid after the lock is gone.
ZYNMMRasterEngine *ZYNMMRasterEngineRegistry::FindEngine(const ZYNUnicodeString &name)
{
    LoadEngines();
    std::shared_lock<std::shared_mutex> reading(_entriesLock);
    for (const Entry &entry : _entries)
        if (entry.name == name) return entry.engine;
    return nullptr;
}

ZYNUnicodeString ZYNMMRasterEngineRegistry::DefaultEngineName()
{
    switch (ZYNGDIPlus_RM_Activation()) {
    case ZYNGDIPlusOn_RMOff:
        return ZYNUnicodeString(kZYNEngineGDIplus);
    case ZYNGDIPlusOff_RMOn:
        // Also with ZYNPRINT_IM defined, when no engine carries that name.
        return ZYNUnicodeString(kZYNEngineSnowbound);
    default:
        return ZYNUnicodeString(kZYNEngineOpenAPI);
    }
}

ZYNMMRasterEngine *ZYNMMRasterEngineRegistry::GetDefaultEngine() { return FindEngine(DefaultEngineName()); }

ZYNMMRasterEngine *ZYNMMRasterEngineRegistry::GetEngineForData(bool profile, bool metadata, ZYNMMImageFormat format)
{
    if (IsOpenAPIFormat(format) && (profile || metadata)) return FindEngine(ZYNUnicodeString(kZYNEngineOpenAPI));
    return GetDefaultEngine();
}

ZYNMMRasterEngine *ZYNMMRasterEngineRegistry::GetEngineForFormat(ZYNMMImageFormat format)
{
    return IsOpenAPIFormat(format) ? FindEngine(ZYNUnicodeString(kZYNEngineOpenAPI)) : nullptr;
}
