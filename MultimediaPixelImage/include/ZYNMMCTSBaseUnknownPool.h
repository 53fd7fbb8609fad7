// A pool of thread-safe counted objects.  Objects that are asked for at a
// high rate (colour spaces, pixel colour specs) are not destroyed when their
// last user lets go of them: they come back here and are handed out again.
//
// Each entry of the available list stands for one reference held by the
// pool.  The registered list holds no references; it only remembers every
// object that ever belonged to the pool, so that they can be told when the
// pool goes away.
#pragma once

#include "ZYNMutex.h"

#include <deque>
#include <unordered_set>

class ZYNMMCTSBaseUnknownPoolInstance;

class ZYNMMCTSBaseUnknownPool
{
public:
    ZYNMMCTSBaseUnknownPool();
    ZYNMMCTSBaseUnknownPool(const ZYNMMCTSBaseUnknownPool &) = delete;
    ZYNMMCTSBaseUnknownPool &operator=(const ZYNMMCTSBaseUnknownPool &) = delete;
    // Objects that only the pool held are destroyed; those still held
    // elsewhere forget the pool and die with their last Release.
    virtual ~ZYNMMCTSBaseUnknownPool();

    // Offers an object to the pool, which takes a reference of its own.
    // False (with an assertion report) for null or for an object that
    // belongs to another pool; true when it was already available.
    bool RegisterAvailableInstance(ZYNMMCTSBaseUnknownPoolInstance *ipInstance);
    // Takes the oldest available object out of the pool (the caller takes
    // over the pool's reference), or null.
    ZYNMMCTSBaseUnknownPoolInstance *GetAvailableInstance();

protected:
    int NumberOfAvailableInstance();
    // As RegisterAvailableInstance, but the pool takes over a reference the
    // caller already holds.
    bool RegisterAvailableInstanceNoAddRef(ZYNMMCTSBaseUnknownPoolInstance *ipInstance);

private:
    friend class ZYNMMCTSBaseUnknownPoolInstance;

    bool Register(ZYNMMCTSBaseUnknownPoolInstance *ipInstance, bool addRef);

    // Kept with their members as sets: a program that holds many objects of
    // one pool at once (the frames of a long animation) registers and hands
    // them out in constant time, not in time growing with the pool.
    std::deque<ZYNMMCTSBaseUnknownPoolInstance *> _available; // oldest first
    std::unordered_set<ZYNMMCTSBaseUnknownPoolInstance *> _availableSet;
    std::unordered_set<ZYNMMCTSBaseUnknownPoolInstance *> _registered;
    ZYNMutex _mutex;
    unsigned char _firstOption;  // kept for callers; the pool never reads it
    unsigned char _sharedHandOut; // hand out the first entry without removing it
};
