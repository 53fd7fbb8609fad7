// ZYNMMRasterAdministrator: the instance, the favourite engine and the engine
// order, and the route that asks the engines of that order in turn, each
// inside a guarded call.  The requests themselves are shared with the static
// operations of ZYNMMRasterEngine (ZYNRasterRequests).
//
// The instance is shared by every thread.  The order is copied under a
// shared lock when a request starts and the engines are asked from that
// copy, so that no lock is held while an engine works and a favourite set
// meanwhile changes later requests only.
#include "ZYNMMRasterAdministrator.h"

#include "ImageFileIO/Administrator/ZYNMMRasterEngineRegistry.h"
#include "ImageFileIO/Administrator/ZYNRasterPageReaders.h"
#include "ImageFileIO/Administrator/ZYNRasterProcessorCodecs.h"
#include "ImageFileIO/Administrator/ZYNRasterRequests.h"
#include "ZYNEnvironment.h"
#include "ZYNErrors.h"
#include "ZYNMMRasterEngine.h"

#include <mutex>
#include <new>
#include <vector>

std::atomic<ZYNMMRasterAdministrator *> ZYNMMRasterAdministrator::_instance{nullptr};

namespace
{
// Serialises making and destroying the instance.
std::mutex g_instanceMaking;

// The engine order as one request sees it.
struct OrderView
{
    bool present = false; // false when the administrator has no order list
    ZYNUnicodeString favourite;
    std::vector<ZYNUnicodeString> names;
};
} // namespace

// The administrator's way to the engines: its order, the favourite first.
class ZYNMMRasterAdministratorRoute : public ZYNRasterRoute
{
public:
    // With `callFavourite`, that engine takes the favourite's place for the
    // requests of this route only.
    explicit ZYNMMRasterAdministratorRoute(const ZYNMMRasterAdministrator &administrator,
                                           const ZYNUnicodeString *callFavourite = nullptr)
        : _administrator(administrator), _callFavourite(callFavourite)
    {
    }

    HRESULT TryEngines(const ZYNEngineCall &call, const ZYNEngineStop &stop) const override
    {
        HRESULT result = E_FAIL;
        VisitOrder([&](ZYNMMRasterEngine &engine) {
            result = CallEngine(engine, call);
            return stop(result);
        });
        return result;
    }

    // An error the engine raises as a ZYNError is that engine failing; any
    // other exception is the caller's.
    HRESULT CallEngine(ZYNMMRasterEngine &engine, const ZYNEngineCall &call) const override
    {
        HRESULT result = E_FAIL;
        if (ZYNError *error = ZYNGuardedCall([&] { result = call(engine); })) {
            delete error;
            return E_FAIL;
        }
        return result;
    }

    ZYNMMRasterEngine *EngineForData(bool profile, bool metadata, ZYNMMImageFormat format) const override
    {
        ZYNMMRasterEngineRegistry *registry = ZYNMMRasterEngineRegistry::GetRegistry();
        return registry ? registry->GetEngineForData(profile, metadata, format) : nullptr;
    }

    ZYNMMRasterEngine *FirstEngine() const override
    {
        ZYNMMRasterEngine *first = nullptr;
        VisitOrder([&](ZYNMMRasterEngine &engine) {
            first = &engine;
            return true;
        });
        return first;
    }

private:
    // The order now, with this route's favourite in place of the
    // administrator's (position 1 holds the favourite).
    OrderView View() const
    {
        OrderView view;
        {
            std::shared_lock<std::shared_mutex> reading(_administrator._orderLock);
            const ZYNListValZYNUnicodeString *order = _administrator._engineOrder;
            if (!order) return view;
            view.present = true;
            view.favourite = _administrator._favoriteEngine;
            view.names.reserve(static_cast<size_t>(order->Size()));
            for (int position = 1; position <= order->Size(); ++position) view.names.push_back((*order)[position]);
        }
        if (_callFavourite) {
            view.favourite = *_callFavourite;
            if (view.names.empty())
                view.names.push_back(*_callFavourite);
            else
                view.names.front() = *_callFavourite;
        }
        return view;
    }

    // Visits the engines of the order until `visit` says stop.  The favourite
    // is tried at position 1 only; names without an engine are skipped.
    template <class Visit>
    void VisitOrder(const Visit &visit) const
    {
        const OrderView view = View();
        ZYNMMRasterEngineRegistry *registry = ZYNMMRasterEngineRegistry::GetRegistry();
        if (!view.present || !registry) return;
        for (size_t position = 0; position < view.names.size(); ++position) {
            const ZYNUnicodeString &name = view.names[position];
            if (position > 0 && name == view.favourite) continue;
            ZYNMMRasterEngine *engine = registry->FindEngine(name);
            if (!engine) continue;
            if (visit(*engine)) return;
        }
    }

    const ZYNMMRasterAdministrator &_administrator;
    const ZYNUnicodeString *_callFavourite;
};

ZYN_IMPLEMENT_CLASS(ZYNMMRasterAdministrator, ZYNBaseUnknown, "MultimediaPixelImage")

namespace
{
ZYNUnicodeString SnowboundName()
{
    return ZYNUnicodeString(ZYNGetEnv(kZYNPrintIMVariable) ? kZYNEngineImageMagick : kZYNEngineSnowbound);
}

// The engine name a favourite stands for; false for a name no favourite has.
bool FavouriteOf(ZYNUnicodeString name, ZYNUnicodeString &favourite)
{
    name.ToUpper();
    if (name == ZYNUnicodeString("SNOWBOUND"))
        favourite = SnowboundName();
    else if (name == ZYNUnicodeString("GDIPLUS"))
        favourite = ZYNUnicodeString(kZYNEngineGDIplus);
    else if (name == ZYNUnicodeString("OPENAPI"))
        favourite = ZYNUnicodeString(kZYNEngineOpenAPI);
    else if (name == ZYNUnicodeString("QUARTZ2D"))
        favourite = ZYNUnicodeString(kZYNEngineQuartz2D);
    else
        return false;
    return true;
}
} // namespace

ZYNMMRasterAdministrator *ZYNMMRasterAdministrator::GetInstance()
{
    ZYNMMRasterAdministrator *instance = _instance.load(std::memory_order_acquire);
    if (instance) return instance;
    std::lock_guard<std::mutex> making(g_instanceMaking);
    instance = _instance.load(std::memory_order_acquire);
    if (!instance) {
        try {
            instance = new ZYNMMRasterAdministrator;
        } catch (const std::bad_alloc &) {
            instance = nullptr;
        }
        _instance.store(instance, std::memory_order_release);
    }
    return instance;
}

void ZYNMMRasterAdministrator::DestroyInstance()
{
    ZYNMMRasterAdministrator *instance = nullptr;
    {
        std::lock_guard<std::mutex> making(g_instanceMaking);
        instance = _instance.exchange(nullptr, std::memory_order_acq_rel);
    }
    if (instance) instance->Release();
}

ZYNMMRasterAdministrator::ZYNMMRasterAdministrator() : _favoriteEngine(SnowboundName()), _engineOrder(nullptr)
{
    ZYNListValZYNUnicodeString *order = new (std::nothrow) ZYNListValZYNUnicodeString(4);
    if (!order) return;
    try {
        // The favourite twice: position 1 is replaced when the favourite
        // changes, and the one behind it keeps the old favourite in the order.
        order->Append(_favoriteEngine);
        order->Append(_favoriteEngine);
        order->Append(ZYNUnicodeString(kZYNEngineOpenAPI));
        order->Append(ZYNUnicodeString(kZYNEngineGDIplus));
    } catch (const std::bad_alloc &) {
        delete order;
        return;
    }
    _engineOrder = order;
}

ZYNMMRasterAdministrator::~ZYNMMRasterAdministrator()
{
    if (_engineOrder) _engineOrder->RemoveAll();
    delete _engineOrder;
    _engineOrder = nullptr;
    _favoriteEngine = ZYNUnicodeString();
}

HRESULT ZYNMMRasterAdministrator::SetFavoriteEngine(ZYNUnicodeString name)
{
    ZYNUnicodeString favourite;
    if (!FavouriteOf(std::move(name), favourite)) return E_FAIL;
    try {
        std::unique_lock<std::shared_mutex> writing(_orderLock);
        // Position 1 holds the favourite: it is replaced, the rest stays.
        if (_engineOrder) {
            if (_engineOrder->Size() >= 1)
                (*_engineOrder)[1] = favourite;
            else
                _engineOrder->InsertAt(1, favourite);
        }
        _favoriteEngine = std::move(favourite);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

ZYNUnicodeString ZYNMMRasterAdministrator::GetFavoriteEngine() const
{
    std::shared_lock<std::shared_mutex> reading(_orderLock);
    return _favoriteEngine;
}

HRESULT ZYNMMRasterAdministrator::GetSupportedFormats(const ZYNListPtrZYNMMFormatInfo *&list)
{
    return ZYNRasterRequests::GetSupportedFormats(ZYNMMRasterAdministratorRoute(*this), list);
}

unsigned char ZYNMMRasterAdministrator::IsFormatSupported(ZYNMMImageFormat format, ZYNMMImageCompression compression)
{
    return ZYNRasterRequests::IsFormatSupported(ZYNMMRasterAdministratorRoute(*this), format, compression);
}

const ZYNMMFormatInfo *ZYNMMRasterAdministrator::GetInfoFromExt(ZYNUnicodeString extension)
{
    return ZYNRasterRequests::GetInfoFromExt(ZYNMMRasterAdministratorRoute(*this), extension);
}

HRESULT ZYNMMRasterAdministrator::GetImageInfo(const ZYNUnicodeString &path, ZYNMMImageProp &prop,
                                               ZYNMMImageSize &size, int page)
{
    return ZYNRasterRequests::GetImageInfo(ZYNMMRasterAdministratorRoute(*this), path, prop, size, page);
}

HRESULT ZYNMMRasterAdministrator::GetImageInfo(const unsigned char *buffer, int length, ZYNMMImageProp &prop,
                                               ZYNMMImageSize &size, int page)
{
    return ZYNRasterRequests::GetImageInfo(ZYNMMRasterAdministratorRoute(*this), buffer, length, prop, size, page);
}

HRESULT ZYNMMRasterAdministrator::GetImageData(const ZYNUnicodeString &path, ZYNMMColorProfile *&profile, int page)
{
    return ZYNRasterRequests::GetImageData(ZYNMMRasterAdministratorRoute(*this), path, profile, page);
}

HRESULT ZYNMMRasterAdministrator::GetImageData(const ZYNUnicodeString &path, ZYNMMImageMetadata &metadata, int page)
{
    return ZYNRasterRequests::GetImageData(ZYNMMRasterAdministratorRoute(*this), path, metadata, page);
}

HRESULT ZYNMMRasterAdministrator::GetImageData(const unsigned char *buffer, int length, ZYNMMColorProfile *&profile,
                                               int page)
{
    return ZYNRasterRequests::GetImageData(ZYNMMRasterAdministratorRoute(*this), buffer, length, profile, page);
}

HRESULT ZYNMMRasterAdministrator::GetImageData(const unsigned char *buffer, int length,
                                               ZYNMMImageMetadata &metadata, int page)
{
    return ZYNRasterRequests::GetImageData(ZYNMMRasterAdministratorRoute(*this), buffer, length, metadata, page);
}

int ZYNMMRasterAdministrator::GetNumberOfPages(const ZYNUnicodeString &path)
{
    return ZYNRasterRequests::GetNumberOfPages(ZYNMMRasterAdministratorRoute(*this), path);
}

int ZYNMMRasterAdministrator::GetNumberOfPages(const unsigned char *buffer, int length)
{
    return ZYNRasterRequests::GetNumberOfPages(ZYNMMRasterAdministratorRoute(*this), buffer, length);
}

int ZYNMMRasterAdministrator::GetNumberOfTiles(const ZYNUnicodeString &path)
{
    return ZYNRasterRequests::GetNumberOfTiles(ZYNMMRasterAdministratorRoute(*this), path);
}

int ZYNMMRasterAdministrator::GetNumberOfTiles(const unsigned char *buffer, int length)
{
    return ZYNRasterRequests::GetNumberOfTiles(ZYNMMRasterAdministratorRoute(*this), buffer, length);
}

// A single-page file that an engine counts as 1 is multipage too: callers
// test this before asking for pages.
unsigned char ZYNMMRasterAdministrator::IsMultipage(const ZYNUnicodeString &path) { return GetNumberOfPages(path) > 0; }

unsigned char ZYNMMRasterAdministrator::IsMultipage(const unsigned char *buffer, int length)
{
    return GetNumberOfPages(buffer, length) != 0;
}

unsigned char ZYNMMRasterAdministrator::IsTiled(const ZYNUnicodeString &path) { return GetNumberOfTiles(path) != 0; }

unsigned char ZYNMMRasterAdministrator::IsTiled(const unsigned char *buffer, int length)
{
    return GetNumberOfTiles(buffer, length) != 0;
}

HRESULT ZYNMMRasterAdministrator::Read(const ZYNUnicodeString &path, ZYNPixelImage *&image, int page, int formatHint)
{
    return ZYNRasterRequests::Read(ZYNMMRasterAdministratorRoute(*this), path, image, page, formatHint);
}

HRESULT ZYNMMRasterAdministrator::Read(const ZYNUnicodeString &path, ZYNPixelImage *&image, int page, int formatHint,
                                       const ZYNUnicodeString &favourite)
{
    image = nullptr;
    ZYNUnicodeString engine;
    if (!FavouriteOf(favourite, engine)) return E_FAIL;
    return ZYNRasterRequests::Read(ZYNMMRasterAdministratorRoute(*this, &engine), path, image, page, formatHint);
}

HRESULT ZYNMMRasterAdministrator::Read(const unsigned char *buffer, int length, ZYNPixelImage *&image, int page)
{
    return ZYNRasterRequests::Read(ZYNMMRasterAdministratorRoute(*this), buffer, length, image, page);
}

std::unique_ptr<ZYNMMRasterPageReader> ZYNMMRasterAdministrator::OpenPages(const unsigned char *buffer, int length)
{
    return ZYNOpenRasterPages(ZYNMMRasterAdministratorRoute(*this), buffer, length);
}

HRESULT ZYNMMRasterAdministrator::Write(const ZYNPixelImage *image, unsigned char *&buffer, int &length,
                                        const ZYNMMImageWriteProp &prop)
{
    return ZYNRasterRequests::Write(ZYNMMRasterAdministratorRoute(*this), image, buffer, length, prop);
}

HRESULT ZYNMMRasterAdministrator::Write(const ZYNPixelImage *image, ZYNUnicodeString path,
                                        const ZYNMMImageWriteProp &prop)
{
    return ZYNRasterRequests::Write(ZYNMMRasterAdministratorRoute(*this), image, path, prop);
}

ZYNMMImageBPP ZYNMMRasterAdministrator::GetBPP(int bitsPerPixel) { return ZYNRasterRequests::GetBPP(bitsPerPixel); }

ZYNMMImageBPP ZYNMMRasterAdministrator::GetBPP(ZYNPixelImageFormat format)
{
    return ZYNRasterRequests::GetBPP(format);
}

ZYNMMImageBPP ZYNMMRasterAdministrator::GetBestBPP(ZYNMMImageBPP wanted, ZYNMMImageBPP preferred,
                                                   ZYNMMImageBPP supported)
{
    return ZYNRasterRequests::GetBestBPP(wanted, preferred, supported);
}

const ZYNMMFormatInfo *ZYNMMRasterAdministrator::GetMatchingFormatInfo(const ZYNListPtrZYNMMFormatInfo *list,
                                                                       ZYNMMImageFormat format,
                                                                       ZYNMMImageCompression compression)
{
    return ZYNRasterRequests::GetMatchingFormatInfo(list, format, compression);
}

ZYNPixelImage *ZYNMMRasterAdministrator::LoadPicture64(const ZYNUnicodeString &path)
{
    return ZYNRasterProcessorCodecs::LoadPicture64(path);
}

ZYNPixelImage *ZYNMMRasterAdministrator::ReadPicture(const char *path, ZYNMMImageProp *prop, ZYNMMImageSize *size)
{
    return ZYNRasterProcessorCodecs::ReadPicture(path, prop, size);
}

ZYNPixelImage *ZYNMMRasterAdministrator::ReadRGB(const char *path) { return ZYNRasterProcessorCodecs::ReadRGB(path); }

HRESULT ZYNMMRasterAdministrator::WriteHPRTL(const ZYNPixelImage *image, const char *path, float a, int b, float c)
{
    return ZYNRasterProcessorCodecs::WriteHPRTL(image, path, a, b, c);
}

HRESULT ZYNMMRasterAdministrator::WriteRGB(const ZYNPixelImage *image, const char *path)
{
    return ZYNRasterProcessorCodecs::WriteRGB(image, path);
}
