// Counted base objects and meta classes.
//
// ZYNBaseUnknown is the counted base of the library's classes.  Its 17
// virtual slots come in a fixed order that derived classes extend:
//   QueryInterface(id), AddRef, Release, GetTypeInfoCount, GetTypeInfo,
//   GetIDsOfNames, Invoke, QueryInterface(name), destructor, GetMetaObject,
//   IsA, IsAKindOf, GetImpl, SetImpl, IsNull, IsEqual, ChangeComponentState.
// Every class has one meta object, made on first use and cached, that gives
// its class id, name, parent and framework.
#pragma once

#include "ZYNSysTypes.h"

#include <atomic>
#include <cstddef>

class ZYNBaseUnknown;

// Interface id of the base object itself.
extern const IID IID_IUnknown;
extern const IID IID_ZYNBaseUnknown;
// Class id of meta classes, used for dictionary entries of interfaces.
extern const CLSID CLSID_ZYNMetaClass;

class ZYNMetaClass
{
public:
    // kind: 1 for implementation classes, 8 for interfaces.
    ZYNMetaClass(const GUID &classId, const char *className, ZYNMetaClass *parent,
                 ZYNMetaClass *secondParent, int kind, const char *framework = "",
                 size_t instanceSize = 0);
    ZYNMetaClass(const ZYNMetaClass &) = delete;
    ZYNMetaClass &operator=(const ZYNMetaClass &) = delete;

    const char *Name() const { return _name; }
    const GUID &ClassId() const { return _classId; }
    ZYNMetaClass *Parent() const { return _parent; }
    ZYNMetaClass *SecondParent() const { return _secondParent; }
    int Kind() const { return _kind; }
    const char *Framework() const { return _framework; }
    size_t InstanceSize() const { return _instanceSize; }

    // 1 when this class or one of its ancestors has that name, else 0.
    int IsAKindOf(const char *className) const;
    int IsAKindOf(const ZYNMetaClass *other) const;

private:
    GUID _classId;
    char _name[128];
    char _framework[64];
    ZYNMetaClass *_parent;
    ZYNMetaClass *_secondParent;
    int _kind;
    size_t _instanceSize;
};

// Finds the meta object registered under `className`, or makes it (the class
// id is derived from the name, so it is stable from run to run).  `secondBase`
// names a second parent class; "ZYNNull" means none.  Safe across threads.
ZYNMetaClass *fct_RetrieveMetaObject(const char *className, int kind, ZYNMetaClass *base,
                                     const char *secondBase, const char *framework,
                                     size_t instanceSize);
ZYNMetaClass *ZYNSysTSFindOrCreateMetaObject(const char *className, int kind, ZYNMetaClass *base,
                                             const char *secondBase, const char *framework,
                                             size_t instanceSize);
// The meta object registered under that name, or null.
ZYNMetaClass *ZYNFindMetaObject(const char *className);

// Dictionary of interface implementations: an entry says that objects of
// class `className` (or of any class derived from it) answer QueryInterface
// for `iid` with what `factory` makes for them (one reference for the caller,
// or null).
typedef ZYNBaseUnknown *(*ZYNInterfaceFactory)(ZYNBaseUnknown *object);
void ZYNFillDictionary(const char *className, const IID &iid, const char *interfaceName,
                       ZYNInterfaceFactory factory);
void ZYNRemoveDictionary(const char *className, const IID &iid);
// Registers an interface's meta object in the dictionary.
void AddDictionary(const IID &iid, const CLSID &kind, const char *interfaceName,
                   const char *entryName, ZYNMetaClass *meta, int a, int b, int c);
ZYNMetaClass *ZYNFindInterfaceMeta(const IID &iid);

class ZYNBaseUnknown
{
public:
    ZYNBaseUnknown();
    ZYNBaseUnknown(const ZYNBaseUnknown &);            // a copy starts with one reference
    ZYNBaseUnknown &operator=(const ZYNBaseUnknown &); // keeps the reference count

    // Slots 1 to 17.
    virtual HRESULT QueryInterface(const IID &iid, void **out);
    virtual unsigned long AddRef();
    virtual unsigned long Release();
    virtual HRESULT GetTypeInfoCount(unsigned int *count);
    virtual HRESULT GetTypeInfo(unsigned int index, unsigned long locale, void **info);
    virtual HRESULT GetIDsOfNames(const IID &iid, char16_t **names, unsigned int count,
                                  unsigned long locale, long *ids);
    virtual HRESULT Invoke(long id, const IID &iid, unsigned long locale, unsigned short flags,
                           void *params, void *result, void *exception, unsigned int *argError);
    virtual HRESULT QueryInterface(const char *interfaceName, void **out);
    virtual ~ZYNBaseUnknown();
    virtual ZYNMetaClass *GetMetaObject() const;
    virtual const char *IsA() const;
    virtual int IsAKindOf(const char *className) const;
    virtual ZYNBaseUnknown *GetImpl(int level = 0) const;
    virtual void SetImpl(ZYNBaseUnknown *impl);
    virtual int IsNull() const;
    virtual int IsEqual(const ZYNBaseUnknown *other) const;
    virtual int ChangeComponentState(int fromState, int toState, int flags = 0);

    // Meta-class services of the base.
    static const char *ClassName();
    static ZYNMetaClass *MetaObject();
    static const GUID &ClassId();
    static ZYNBaseUnknown *CreateItself();

    unsigned long GetRefCount() const { return _refCount.load(std::memory_order_relaxed); }

private:
    // Atomic: threads that share an object (an image several threads read,
    // the profile and metadata every copy of it holds) take and give back
    // references at once.
    std::atomic<unsigned long> _refCount;
    ZYNBaseUnknown *_impl;
};

// Smart handle over an interface pointer: holds one reference.
class ZYNBaseUnknown_var
{
public:
    ZYNBaseUnknown_var() : _p(nullptr) {}
    ZYNBaseUnknown_var(ZYNBaseUnknown *p) : _p(p) { if (_p) _p->AddRef(); }
    ZYNBaseUnknown_var(const ZYNBaseUnknown_var &o) : _p(o._p) { if (_p) _p->AddRef(); }
    ZYNBaseUnknown_var &operator=(const ZYNBaseUnknown_var &o)
    {
        if (o._p) o._p->AddRef();
        if (_p) _p->Release();
        _p = o._p;
        return *this;
    }
    ~ZYNBaseUnknown_var() { if (_p) _p->Release(); }
    ZYNBaseUnknown *operator->() const { return _p; }
    ZYNBaseUnknown *Get() const { return _p; }
    bool operator!() const { return _p == nullptr; }
    explicit operator bool() const { return _p != nullptr; }
    // QueryInterface for `iid`: the interface with one reference for the
    // caller (who releases it), or null when the object does not answer.
    ZYNBaseUnknown *CastTo(const IID &iid) const;

private:
    ZYNBaseUnknown *_p;
};

// Declares the meta-class services of a class derived (directly or not)
// from ZYNBaseUnknown.  Put it in the public part of the class.
#define ZYN_DECLARE_CLASS                                              \
public:                                                                \
    static const char *ClassName();                                    \
    static ZYNMetaClass *MetaObject();                                 \
    static const GUID &ClassId();                                      \
    static ZYNBaseUnknown *CreateItself();                             \
    ZYNMetaClass *GetMetaObject() const override;                      \
    const char *IsA() const override;                                  \
    int IsAKindOf(const char *className) const override;               \
                                                                       \
private:                                                               \
    static std::atomic<ZYNMetaClass *> meta_object;                    \
                                                                       \
public:

// Defines them: the meta object is made on first use with
// fct_RetrieveMetaObject (kind 1, "ZYNNull" as second base) and cached.  The
// cache is atomic because pooled objects reach it from several threads; the
// registry behind it hands every thread the same meta object.
#define ZYN_IMPLEMENT_CLASS(Cls, Base, Framework)                                         \
    std::atomic<ZYNMetaClass *> Cls::meta_object{nullptr};                                \
    const char *Cls::ClassName() { return #Cls; }                                         \
    ZYNMetaClass *Cls::MetaObject()                                                       \
    {                                                                                     \
        ZYNMetaClass *m = meta_object.load();                                             \
        if (!m) {                                                                         \
            m = fct_RetrieveMetaObject(#Cls, 1, Base::MetaObject(), "ZYNNull", Framework, \
                                       sizeof(Cls));                                      \
            meta_object.store(m);                                                         \
        }                                                                                 \
        return m;                                                                         \
    }                                                                                     \
    const GUID &Cls::ClassId() { return MetaObject()->ClassId(); }                        \
    ZYNBaseUnknown *Cls::CreateItself() { return nullptr; }                               \
    ZYNMetaClass *Cls::GetMetaObject() const { return MetaObject(); }                     \
    const char *Cls::IsA() const { return #Cls; }                                         \
    int Cls::IsAKindOf(const char *className) const                                       \
    {                                                                                     \
        return MetaObject()->IsAKindOf(className);                                        \
    }
