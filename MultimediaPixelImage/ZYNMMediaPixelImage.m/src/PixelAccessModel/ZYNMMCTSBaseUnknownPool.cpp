// The pool of thread-safe counted objects: registration, hand-out and the
// teardown that turns the objects still in use into ordinary counted ones.
#include "ZYNMMCTSBaseUnknownPool.h"

#include "ZYNErrors.h"
#include "ZYNMMCTSBaseUnknownPoolInstance.h"

#include <vector>

ZYNMMCTSBaseUnknownPool::ZYNMMCTSBaseUnknownPool()
    : _mutex(0, 1, 0), _firstOption(0), _sharedHandOut(0)
{
    ZYNMutexLock hold(_mutex);
    _available.clear();
    _availableSet.clear();
    _registered.clear();
}

// Pools are torn down only when nobody else uses them, so the lists are
// taken out under the mutex and the objects are dealt with after it: an
// object's locks are then never taken inside the pool mutex, which keeps
// the one lock order of Release (object, then pool).
ZYNMMCTSBaseUnknownPool::~ZYNMMCTSBaseUnknownPool()
{
    std::vector<ZYNMMCTSBaseUnknownPoolInstance *> registered;
    std::vector<ZYNMMCTSBaseUnknownPoolInstance *> available;
    {
        ZYNMutexLock hold(_mutex);
        registered.assign(_registered.begin(), _registered.end());
        available.assign(_available.begin(), _available.end());
        _registered.clear();
        _available.clear();
        _availableSet.clear();
    }
    // Everybody forgets the pool first, so that the releases below (and any
    // release they cause in turn) destroy objects instead of coming back.
    for (ZYNMMCTSBaseUnknownPoolInstance *instance : registered)
        instance->ReleaseDeletingPool();
    for (ZYNMMCTSBaseUnknownPoolInstance *instance : available)
        instance->Release();
}

bool ZYNMMCTSBaseUnknownPool::RegisterAvailableInstance(ZYNMMCTSBaseUnknownPoolInstance *ipInstance)
{
    return Register(ipInstance, true);
}

bool ZYNMMCTSBaseUnknownPool::RegisterAvailableInstanceNoAddRef(ZYNMMCTSBaseUnknownPoolInstance *ipInstance)
{
    return Register(ipInstance, false);
}

// The object is bound to the pool before the pool mutex is taken: Release
// comes here holding the object's base lock, so taking that lock inside the
// pool mutex would invert the order and could deadlock a registration
// against a release of the same object.
bool ZYNMMCTSBaseUnknownPool::Register(ZYNMMCTSBaseUnknownPoolInstance *ipInstance, bool addRef)
{
    if (!ipInstance) {
        Check_Pointer_Failed__("ipInstance", __FILE__, __LINE__, 0);
        return false;
    }
    // The pool's reference is taken only once the object is known to be
    // ours: a reference left on an object of another pool would keep its
    // last holder's Release from ever giving it back to that pool.
    if (!ipInstance->DeclarePool(this)) {
        Check_TRUE_Failed__("ipInstance->DeclarePool(this)", __FILE__, __LINE__, 0);
        return false;
    }
    ZYNMutexLock hold(_mutex);
    if (_availableSet.count(ipInstance)) return true;
    _available.push_back(ipInstance);
    try {
        _availableSet.insert(ipInstance);
        _registered.insert(ipInstance);
    } catch (...) {
        _availableSet.erase(ipInstance);
        _available.pop_back();
        throw;
    }
    if (addRef) ipInstance->AddRef();
    return true;
}

ZYNMMCTSBaseUnknownPoolInstance *ZYNMMCTSBaseUnknownPool::GetAvailableInstance()
{
    ZYNMutexLock hold(_mutex);
    if (_available.empty() || !_available.front()) return nullptr;
    ZYNMMCTSBaseUnknownPoolInstance *instance = _available.front();
    if (_sharedHandOut) {
        instance->AddRef();
        return instance;
    }
    _available.pop_front();
    _availableSet.erase(instance);
    return instance;
}

int ZYNMMCTSBaseUnknownPool::NumberOfAvailableInstance()
{
    ZYNMutexLock hold(_mutex);
    return static_cast<int>(_available.size());
}
