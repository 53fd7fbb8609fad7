// The administrator's page readers: the engine's reader behind a guard, so
// that a ZYNError raised while a page is read is that page failing, as it
// is for every other engine call of the administrator.
#include "ImageFileIO/Administrator/ZYNRasterPageReaders.h"

#include "ZYNErrors.h"
#include "ZYNMMRasterEngine.h"
#include "ZYNPixelImage.h"

#include <new>

namespace
{
class GuardedPageReader final : public ZYNMMRasterPageReader
{
public:
    explicit GuardedPageReader(ZYNMMRasterPageReader *engineReader) : _engineReader(engineReader) {}

    HRESULT Read(int page, ZYNPixelImage *&image) override
    {
        image = nullptr;
        HRESULT result = E_FAIL;
        if (ZYNError *error = ZYNGuardedCall([&] { result = _engineReader->Read(page, image); })) {
            delete error;
            if (image) image->Release();
            image = nullptr;
            return E_FAIL;
        }
        return result;
    }

private:
    std::unique_ptr<ZYNMMRasterPageReader> _engineReader;
};
} // namespace

std::unique_ptr<ZYNMMRasterPageReader> ZYNOpenRasterPages(const ZYNRasterRoute &route, const unsigned char *buffer,
                                                          int length)
{
    if (!buffer || length <= 0) return nullptr;
    ZYNMMRasterPageReader *opened = nullptr;
    route.TryEngines(
        [&](ZYNMMRasterEngine &engine) {
            opened = engine.OpenPages(buffer, length);
            return opened ? S_OK : E_FAIL;
        },
        ZYNRasterRequests::NotNegative);
    if (!opened) return nullptr;
    std::unique_ptr<ZYNMMRasterPageReader> engineReader(opened);
    std::unique_ptr<ZYNMMRasterPageReader> guarded(new (std::nothrow) GuardedPageReader(engineReader.get()));
    if (guarded) engineReader.release();
    return guarded;
}
