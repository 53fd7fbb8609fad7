// The engine registry: the raster engines of the process, by name, loaded
// from their libraries on the first lookup and kept until the process ends.
// Lookups may come from many threads at once: the first ones wait until the
// engines are loaded, and the entries are read under a shared lock.
// Internal to the library (never installed).
#pragma once

#include "ZYNMMImageFormat.h"
#include "ZYNString.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

class ZYNMMRasterEngine;

// The engine names the library knows.
constexpr const char *kZYNEngineSnowbound = "Snowbound";
constexpr const char *kZYNEngineImageMagick = "ImageMagick";
constexpr const char *kZYNEngineGDIplus = "GDIplus";
constexpr const char *kZYNEngineOpenAPI = "OpenAPI";
constexpr const char *kZYNEngineQuartz2D = "Quartz2D";
// Defined: the first engine library is "ZYNMMRasterEngineIM" instead of "...SB".
constexpr const char *kZYNPrintIMVariable = "ZYNPRINT_IM";

class ZYNMMRasterEngineRegistry
{
public:
    // Empty, not loaded yet.
    ZYNMMRasterEngineRegistry();
    // Releases the reference of every engine it holds.
    ~ZYNMMRasterEngineRegistry();
    ZYNMMRasterEngineRegistry(const ZYNMMRasterEngineRegistry &) = delete;
    ZYNMMRasterEngineRegistry &operator=(const ZYNMMRasterEngineRegistry &) = delete;

    // The registry of the process, made on first use and never destroyed, so
    // that engines stay loaded while anything may still use them.
    static ZYNMMRasterEngineRegistry *GetRegistry();
    // Puts `replacement` in place of the registry of the process and returns
    // the one it replaces (the caller owns it).  The library's tests use it to
    // give each case a registry loaded from its own stand-in engines; no
    // other thread may use the registry meanwhile.
    static ZYNMMRasterEngineRegistry *ExchangeRegistry(ZYNMMRasterEngineRegistry *replacement);

    // Runs once per registry: asks the three engine libraries for their
    // engines and keeps those that answer.  Other threads wait until it is
    // done; a factory that looks engines up itself sees those loaded so far.
    void LoadEngines();
    // Keeps the engine (and its reference) under `name`; false, keeping
    // nothing, for an empty name, a null engine or a name already present.
    bool AddEngine(const ZYNUnicodeString &name, ZYNMMRasterEngine *engine);
    // The engine of that exact name (case counts), or null.
    ZYNMMRasterEngine *FindEngine(const ZYNUnicodeString &name);

    // The name the engine choice setting gives: "GDIplus" for 1, "Snowbound"
    // for 2, "OpenAPI" otherwise.
    static ZYNUnicodeString DefaultEngineName();
    ZYNMMRasterEngine *GetDefaultEngine();
    // The default engine, but OpenAPI for JPEG, PNG and TIFF when a profile or
    // metadata is asked for.
    ZYNMMRasterEngine *GetEngineForData(bool profile, bool metadata, ZYNMMImageFormat format);
    // OpenAPI for JPEG, PNG and TIFF; null for every other format.
    ZYNMMRasterEngine *GetEngineForFormat(ZYNMMImageFormat format);

private:
    struct Entry
    {
        ZYNUnicodeString name;
        ZYNMMRasterEngine *engine;
    };
    std::vector<Entry> _entries;     // read under a shared lock, grown under an exclusive one
    mutable std::shared_mutex _entriesLock;
    std::atomic<bool> _loaded;       // set once every factory has answered
    std::mutex _loading;             // held while the factories run
};
