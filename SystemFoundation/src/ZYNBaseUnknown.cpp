// Counted base objects, meta classes, the process-wide meta-object registry
// and the dictionary of interface implementations.
#include "ZYNBaseUnknown.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// ------------------------------------------------------------------ SHA-1
// Only used to turn class names into stable class ids.
class Sha1
{
public:
    Sha1() : _h{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

    void Update(const void *data, size_t size)
    {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < size; ++i) {
            _block[_used++] = p[i];
            if (_used == 64) Compress();
        }
        _bits += static_cast<uint64_t>(size) * 8u;
    }

    void Final(unsigned char out[20])
    {
        uint64_t bits = _bits;
        unsigned char pad = 0x80;
        Update(&pad, 1);
        unsigned char zero = 0;
        while (_used != 56) Update(&zero, 1);
        unsigned char len[8];
        for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        Update(len, 8);
        for (int i = 0; i < 5; ++i)
            for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<unsigned char>(_h[i] >> (24 - 8 * k));
    }

private:
    static uint32_t Rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

    void Compress()
    {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = (uint32_t(_block[4 * i]) << 24) | (uint32_t(_block[4 * i + 1]) << 16) |
                   (uint32_t(_block[4 * i + 2]) << 8) | uint32_t(_block[4 * i + 3]);
        for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = _h[0], b = _h[1], c = _h[2], d = _h[3], e = _h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) { f = (b & c) | (~b & d); k = 0x5A827999u; }
            else if (i < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1u; }
            else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDCu; }
            else { f = b ^ c ^ d; k = 0xCA62C1D6u; }
            uint32_t t = Rol(a, 5) + f + e + k + w[i];
            e = d; d = c; c = Rol(b, 30); b = a; a = t;
        }
        _h[0] += a; _h[1] += b; _h[2] += c; _h[3] += d; _h[4] += e;
        _used = 0;
    }

    uint32_t _h[5];
    unsigned char _block[64] = {};
    size_t _used = 0;
    uint64_t _bits = 0;
};

// Name space of the class ids, so that they cannot collide with the
// name-based ids of other software.
const unsigned char kClassIdNamespace[16] = {0x5b, 0x0e, 0x7a, 0x44, 0x93, 0x1d, 0x4c, 0x2f,
                                             0xa8, 0x66, 0x0d, 0x3e, 0x71, 0xb9, 0xc2, 0x58};

GUID ClassIdFromName(const char *name)
{
    Sha1 sha;
    sha.Update(kClassIdNamespace, sizeof kClassIdNamespace);
    sha.Update(name, std::strlen(name));
    unsigned char h[20];
    sha.Final(h);
    h[6] = static_cast<unsigned char>((h[6] & 0x0F) | 0x50); // version 5
    h[8] = static_cast<unsigned char>((h[8] & 0x3F) | 0x80); // RFC 4122 variant
    GUID g;
    g.Data1 = (uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
    g.Data2 = static_cast<uint16_t>((h[4] << 8) | h[5]);
    g.Data3 = static_cast<uint16_t>((h[6] << 8) | h[7]);
    std::memcpy(g.Data4, h + 8, 8);
    return g;
}

void CopyName(char *out, size_t capacity, const char *text)
{
    if (!text) text = "";
    std::snprintf(out, capacity, "%s", text);
}

bool NamesSecondBase(const char *secondBase)
{
    return secondBase && *secondBase && std::strcmp(secondBase, "ZYNNull") != 0;
}

// ------------------------------------------------------------ the registry

struct DictionaryEntry
{
    std::string className;
    IID iid;
    std::string interfaceName;
    ZYNInterfaceFactory factory;
};

struct Registry
{
    std::mutex lock;
    std::map<std::string, ZYNMetaClass *> byName;
    std::vector<std::unique_ptr<ZYNMetaClass>> owned;
    std::vector<std::pair<IID, ZYNMetaClass *>> interfaces;
    std::vector<DictionaryEntry> dictionary;
};

// Made once and never destroyed: meta objects must outlive every static
// object of every library that still asks for them while the process ends.
Registry &TheRegistry()
{
    static Registry *registry = new Registry;
    return *registry;
}

// The names of the class and all its ancestors, nearest first.
std::vector<const ZYNMetaClass *> Lineage(const ZYNMetaClass *meta)
{
    std::vector<const ZYNMetaClass *> order;
    if (!meta) return order;
    order.push_back(meta);
    // Breadth first over parents and second parents; a class reached twice
    // (or a badly built cycle) is taken once, and the depth is bounded.
    for (size_t i = 0; i < order.size() && order.size() < 256; ++i) {
        const ZYNMetaClass *parents[2] = {order[i]->Parent(), order[i]->SecondParent()};
        for (const ZYNMetaClass *p : parents) {
            if (!p) continue;
            bool seen = false;
            for (const ZYNMetaClass *q : order)
                if (q == p) { seen = true; break; }
            if (!seen) order.push_back(p);
        }
    }
    return order;
}

// The factory of the nearest class in the lineage with an entry matching `match`.
template <class Match>
ZYNInterfaceFactory FindFactory(const ZYNMetaClass *meta, Match match)
{
    std::vector<const ZYNMetaClass *> lineage = Lineage(meta);
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const ZYNMetaClass *m : lineage)
        for (const DictionaryEntry &e : r.dictionary)
            if (e.className == m->Name() && match(e)) return e.factory;
    return nullptr;
}

HRESULT AnswerWithFactory(ZYNBaseUnknown *object, ZYNInterfaceFactory factory, void **out)
{
    if (!factory) return E_NOINTERFACE;
    ZYNBaseUnknown *answer = factory(object);
    if (!answer) return E_NOINTERFACE;
    *out = answer;
    return S_OK;
}
} // namespace

// ------------------------------------------------------------- ZYNMetaClass

ZYNMetaClass::ZYNMetaClass(const GUID &classId, const char *className, ZYNMetaClass *parent,
                           ZYNMetaClass *secondParent, int kind, const char *framework,
                           size_t instanceSize)
    : _classId(classId), _parent(parent), _secondParent(secondParent), _kind(kind),
      _instanceSize(instanceSize)
{
    CopyName(_name, sizeof _name, className);
    CopyName(_framework, sizeof _framework, framework);
}

int ZYNMetaClass::IsAKindOf(const char *className) const
{
    if (!className) return 0;
    for (const ZYNMetaClass *m : Lineage(this))
        if (std::strcmp(m->Name(), className) == 0) return 1;
    return 0;
}

int ZYNMetaClass::IsAKindOf(const ZYNMetaClass *other) const
{
    if (!other) return 0;
    for (const ZYNMetaClass *m : Lineage(this))
        if (m == other || std::strcmp(m->Name(), other->Name()) == 0) return 1;
    return 0;
}

ZYNMetaClass *fct_RetrieveMetaObject(const char *className, int kind, ZYNMetaClass *base,
                                     const char *secondBase, const char *framework,
                                     size_t instanceSize)
{
    if (!className || !*className) return nullptr;
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto found = r.byName.find(className);
    if (found != r.byName.end()) return found->second;
    ZYNMetaClass *second = nullptr;
    if (NamesSecondBase(secondBase)) {
        auto s = r.byName.find(secondBase);
        if (s != r.byName.end()) second = s->second;
    }
    r.owned.push_back(std::make_unique<ZYNMetaClass>(ClassIdFromName(className), className, base, second,
                                                     kind, framework, instanceSize));
    ZYNMetaClass *meta = r.owned.back().get();
    r.byName.emplace(className, meta);
    return meta;
}

ZYNMetaClass *ZYNSysTSFindOrCreateMetaObject(const char *className, int kind, ZYNMetaClass *base,
                                             const char *secondBase, const char *framework,
                                             size_t instanceSize)
{
    return fct_RetrieveMetaObject(className, kind, base, secondBase, framework, instanceSize);
}

ZYNMetaClass *ZYNFindMetaObject(const char *className)
{
    if (!className) return nullptr;
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto found = r.byName.find(className);
    return found == r.byName.end() ? nullptr : found->second;
}

// ------------------------------------------------------------- dictionary

void ZYNFillDictionary(const char *className, const IID &iid, const char *interfaceName,
                       ZYNInterfaceFactory factory)
{
    if (!className || !*className || !factory) return;
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (DictionaryEntry &e : r.dictionary) {
        if (e.className == className && e.iid == iid) {
            e.interfaceName = interfaceName ? interfaceName : "";
            e.factory = factory;
            return;
        }
    }
    r.dictionary.push_back(DictionaryEntry{className, iid, interfaceName ? interfaceName : "", factory});
}

void ZYNRemoveDictionary(const char *className, const IID &iid)
{
    if (!className) return;
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto it = r.dictionary.begin(); it != r.dictionary.end(); ++it) {
        if (it->className == className && it->iid == iid) {
            r.dictionary.erase(it);
            return;
        }
    }
}

void AddDictionary(const IID &iid, const CLSID &kind, const char *interfaceName, const char *entryName,
                   ZYNMetaClass *meta, int a, int b, int c)
{
    if (!meta) return;
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    bool replaced = false;
    for (auto &entry : r.interfaces) {
        if (entry.first == iid) {
            entry.second = meta;
            replaced = true;
        }
    }
    if (!replaced) r.interfaces.emplace_back(iid, meta);
    // The interface is also known by name, unless a class already took it.
    const char *name = (interfaceName && *interfaceName) ? interfaceName : meta->Name();
    r.byName.emplace(name, meta);
}

ZYNMetaClass *ZYNFindInterfaceMeta(const IID &iid)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto &entry : r.interfaces)
        if (entry.first == iid) return entry.second;
    return nullptr;
}

// ----------------------------------------------------------- ZYNBaseUnknown

ZYNBaseUnknown::ZYNBaseUnknown() : _refCount(1), _impl(nullptr) {}
ZYNBaseUnknown::ZYNBaseUnknown(const ZYNBaseUnknown &) : _refCount(1), _impl(nullptr) {}

ZYNBaseUnknown &ZYNBaseUnknown::operator=(const ZYNBaseUnknown &)
{
    // The count and the implementation belong to the object, not its value.
    return *this;
}

ZYNBaseUnknown::~ZYNBaseUnknown() = default;

HRESULT ZYNBaseUnknown::QueryInterface(const IID &iid, void **out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    bool self = (iid == IID_IUnknown || iid == IID_ZYNBaseUnknown);
    // An interface the class derives from is answered by the object itself.
    if (!self)
        for (const ZYNMetaClass *m : Lineage(GetMetaObject()))
            if (m->ClassId() == iid) { self = true; break; }
    if (self) {
        AddRef();
        *out = this;
        return S_OK;
    }
    return AnswerWithFactory(this, FindFactory(GetMetaObject(), [&](const DictionaryEntry &e) { return e.iid == iid; }),
                             out);
}

HRESULT ZYNBaseUnknown::QueryInterface(const char *interfaceName, void **out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!interfaceName || !*interfaceName) return E_INVALIDARG;
    bool self = std::strcmp(interfaceName, "IUnknown") == 0;
    if (!self) self = GetMetaObject() && GetMetaObject()->IsAKindOf(interfaceName);
    if (self) {
        AddRef();
        *out = this;
        return S_OK;
    }
    return AnswerWithFactory(
        this,
        FindFactory(GetMetaObject(), [&](const DictionaryEntry &e) { return e.interfaceName == interfaceName; }),
        out);
}

unsigned long ZYNBaseUnknown::AddRef() { return _refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

// The last Release sees every write the other holders made before theirs.
unsigned long ZYNBaseUnknown::Release()
{
    const unsigned long count = _refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return count;
}

HRESULT ZYNBaseUnknown::GetTypeInfoCount(unsigned int *count)
{
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT ZYNBaseUnknown::GetTypeInfo(unsigned int, unsigned long, void **info)
{
    if (info) *info = nullptr;
    return E_NOTIMPL;
}

HRESULT ZYNBaseUnknown::GetIDsOfNames(const IID &, char16_t **, unsigned int, unsigned long, long *)
{
    return E_NOTIMPL;
}

HRESULT ZYNBaseUnknown::Invoke(long, const IID &, unsigned long, unsigned short, void *, void *, void *,
                               unsigned int *)
{
    return E_NOTIMPL;
}

ZYNMetaClass *ZYNBaseUnknown::GetMetaObject() const { return MetaObject(); }
const char *ZYNBaseUnknown::IsA() const { return ClassName(); }

int ZYNBaseUnknown::IsAKindOf(const char *className) const
{
    ZYNMetaClass *meta = GetMetaObject();
    return meta ? meta->IsAKindOf(className) : 0;
}

ZYNBaseUnknown *ZYNBaseUnknown::GetImpl(int) const
{
    return _impl ? _impl : const_cast<ZYNBaseUnknown *>(this);
}

void ZYNBaseUnknown::SetImpl(ZYNBaseUnknown *impl) { _impl = impl; }
int ZYNBaseUnknown::IsNull() const { return 0; }

int ZYNBaseUnknown::IsEqual(const ZYNBaseUnknown *other) const
{
    if (!other) return 0;
    return GetImpl() == other->GetImpl() ? 1 : 0;
}

int ZYNBaseUnknown::ChangeComponentState(int, int, int) { return 0; }

const char *ZYNBaseUnknown::ClassName() { return "ZYNBaseUnknown"; }

ZYNMetaClass *ZYNBaseUnknown::MetaObject()
{
    static ZYNMetaClass *meta =
        fct_RetrieveMetaObject("ZYNBaseUnknown", 1, nullptr, "ZYNNull", "SystemFoundation", sizeof(ZYNBaseUnknown));
    return meta;
}

const GUID &ZYNBaseUnknown::ClassId() { return MetaObject()->ClassId(); }

// The base is not made through its meta class, like every class that uses
// the class macros.
ZYNBaseUnknown *ZYNBaseUnknown::CreateItself() { return nullptr; }

ZYNBaseUnknown *ZYNBaseUnknown_var::CastTo(const IID &iid) const
{
    if (!_p) return nullptr;
    void *out = nullptr;
    if (FAILED(_p->QueryInterface(iid, &out))) return nullptr;
    return static_cast<ZYNBaseUnknown *>(out);
}
