// Counted base objects, meta classes, the interface dictionary and the
// thread-safe base.
#include "ZYNBaseUnknown.h"
#include "ZYNMutex.h"
#include "ZYNSysTSBaseUnknown.h"

#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

// The test classes live outside an anonymous namespace: the class macros
// define static members that the tests do not all use.
static int g_destroyed = 0;

class ZYNTestShape : public ZYNBaseUnknown
{
    ZYN_DECLARE_CLASS
    ~ZYNTestShape() override { ++g_destroyed; }
};
ZYN_IMPLEMENT_CLASS(ZYNTestShape, ZYNBaseUnknown, "TestFramework")

class ZYNTestCircle : public ZYNTestShape
{
    ZYN_DECLARE_CLASS
};
ZYN_IMPLEMENT_CLASS(ZYNTestCircle, ZYNTestShape, "TestFramework")

namespace
{
const IID IID_ZYNTestDrawing = {0x1d2c3b4a, 0x5e6f, 0x4a7b, {0x8c, 0x9d, 0xae, 0xbf, 0xc0, 0xd1, 0xe2, 0xf3}};
const IID IID_ZYNTestMissing = {0x0badf00d, 0x0001, 0x4002, {0x83, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a}};

// The object a dictionary entry hands out: it keeps the shape alive.
class ZYNTestDrawing : public ZYNBaseUnknown
{
public:
    explicit ZYNTestDrawing(ZYNBaseUnknown *shape) : _shape(shape) { _shape->AddRef(); }
    ~ZYNTestDrawing() override { _shape->Release(); }
    ZYNBaseUnknown *Shape() const { return _shape; }

private:
    ZYNBaseUnknown *_shape;
};

ZYNBaseUnknown *MakeDrawing(ZYNBaseUnknown *object) { return new ZYNTestDrawing(object); }
} // namespace

class ZYNTestCounter : public ZYNSysTSBaseUnknown
{
    ZYN_DECLARE_TS_CLASS
    ~ZYNTestCounter() override { ++g_destroyed; }

    // Takes the lock twice on one thread: it must not block itself.
    void Bump()
    {
        Lock();
        Lock();
        ++value;
        Unlock();
        Unlock();
    }
    int value = 0;
};
ZYN_IMPLEMENT_TS_CLASS(ZYNTestCounter, ZYNSysTSBaseUnknown, "TestFramework")

TEST(ZYNBaseUnknown, ReleaseDestroysAtZero)
{
    g_destroyed = 0;
    ZYNTestShape *shape = new ZYNTestShape;
    EXPECT_EQ(shape->GetRefCount(), 1u);
    EXPECT_EQ(shape->AddRef(), 2u);
    EXPECT_EQ(shape->Release(), 1u);
    EXPECT_EQ(g_destroyed, 0);
    {
        ZYNBaseUnknown_var handle(shape);
        EXPECT_EQ(shape->GetRefCount(), 2u);
    }
    EXPECT_EQ(shape->Release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
}

TEST(ZYNBaseUnknown, MetaObjectsAreCachedAndKnowTheirAncestors)
{
    ZYNMetaClass *meta = ZYNTestCircle::MetaObject();
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(ZYNTestCircle::MetaObject(), meta);
    EXPECT_EQ(fct_RetrieveMetaObject("ZYNTestCircle", 1, nullptr, "ZYNNull", "", 0), meta);
    EXPECT_EQ(ZYNFindMetaObject("ZYNTestCircle"), meta);
    EXPECT_EQ(ZYNFindMetaObject("ZYNNeverDeclared"), nullptr);
    EXPECT_STREQ(meta->Name(), "ZYNTestCircle");
    EXPECT_STREQ(meta->Framework(), "TestFramework");
    EXPECT_EQ(meta->Parent(), ZYNTestShape::MetaObject());
    EXPECT_EQ(meta->InstanceSize(), sizeof(ZYNTestCircle));

    // Class ids come from the names: stable, distinct, version-5 shaped.
    EXPECT_EQ(ZYNTestCircle::ClassId(), meta->ClassId());
    EXPECT_NE(ZYNTestCircle::ClassId(), ZYNTestShape::ClassId());
    EXPECT_EQ(ZYNTestCircle::ClassId().Data3 >> 12, 5);
    EXPECT_EQ(ZYNTestCircle::ClassId().Data4[0] & 0xC0, 0x80);

    ZYNTestCircle *circle = new ZYNTestCircle;
    EXPECT_STREQ(circle->IsA(), "ZYNTestCircle");
    EXPECT_EQ(circle->IsAKindOf("ZYNTestShape"), 1);
    EXPECT_EQ(circle->IsAKindOf("ZYNBaseUnknown"), 1);
    EXPECT_EQ(circle->IsAKindOf("ZYNTestCounter"), 0);
    EXPECT_EQ(circle->IsAKindOf(nullptr), 0);
    EXPECT_EQ(meta->IsAKindOf(ZYNTestShape::MetaObject()), 1);
    EXPECT_EQ(ZYNTestShape::MetaObject()->IsAKindOf(meta), 0);
    circle->Release();

    // A second parent named at creation is an ancestor too.
    ZYNMetaClass *mixed = fct_RetrieveMetaObject("ZYNTestMixed", 1, ZYNBaseUnknown::MetaObject(), "ZYNTestShape",
                                                 "TestFramework", 0);
    EXPECT_EQ(mixed->SecondParent(), ZYNTestShape::MetaObject());
    EXPECT_EQ(mixed->IsAKindOf("ZYNTestShape"), 1);
}

TEST(ZYNBaseUnknown, QueryInterfaceThroughTheDictionary)
{
    ZYNFillDictionary("ZYNTestShape", IID_ZYNTestDrawing, "ZYNTestDrawing", MakeDrawing);
    ZYNTestCircle *circle = new ZYNTestCircle; // the entry of the base class serves it

    void *out = nullptr;
    ASSERT_EQ(circle->QueryInterface(IID_ZYNTestDrawing, &out), S_OK);
    ZYNTestDrawing *drawing = static_cast<ZYNTestDrawing *>(static_cast<ZYNBaseUnknown *>(out));
    EXPECT_EQ(drawing->Shape(), circle);
    EXPECT_EQ(circle->GetRefCount(), 2u);
    drawing->Release();

    ASSERT_EQ(circle->QueryInterface("ZYNTestDrawing", &out), S_OK);
    static_cast<ZYNBaseUnknown *>(out)->Release();

    out = &out;
    EXPECT_EQ(circle->QueryInterface(IID_ZYNTestMissing, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(circle->QueryInterface(IID_ZYNTestDrawing, static_cast<void **>(nullptr)), E_POINTER);

    ASSERT_EQ(circle->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<ZYNBaseUnknown *>(circle));
    EXPECT_EQ(circle->Release(), 1u);

    ZYNBaseUnknown_var handle(circle);
    ZYNBaseUnknown *cast = handle.CastTo(IID_ZYNTestDrawing);
    ASSERT_NE(cast, nullptr);
    cast->Release();
    EXPECT_EQ(handle.CastTo(IID_ZYNTestMissing), nullptr);

    ZYNRemoveDictionary("ZYNTestShape", IID_ZYNTestDrawing);
    EXPECT_EQ(circle->QueryInterface(IID_ZYNTestDrawing, &out), E_NOINTERFACE);
    EXPECT_EQ(circle->Release(), 1u); // the handle still holds one
}

TEST(ZYNBaseUnknown, InterfaceMetaObjectsAreFoundById)
{
    static ZYNMetaClass meta(IID_ZYNTestDrawing, "ZYNTestDrawingInterface", ZYNBaseUnknown::MetaObject(), nullptr,
                             8, "TestFramework");
    AddDictionary(IID_ZYNTestDrawing, CLSID_ZYNMetaClass, "ZYNTestDrawingInterface", "MetaObject", &meta, 1, 0, 2);
    EXPECT_EQ(ZYNFindInterfaceMeta(IID_ZYNTestDrawing), &meta);
    EXPECT_EQ(ZYNFindInterfaceMeta(IID_ZYNTestMissing), nullptr);
    EXPECT_EQ(ZYNFindMetaObject("ZYNTestDrawingInterface"), &meta);
}

TEST(ZYNSysTSBaseUnknown, CountsAndLocksAcrossThreads)
{
    g_destroyed = 0;
    ZYNTestCounter *counter = new ZYNTestCounter;
    EXPECT_EQ(counter->IsAKindOf("ZYNSysTSBaseUnknown"), 1);
    EXPECT_STREQ(counter->IsA(), "ZYNTestCounter");
    EXPECT_EQ(ZYNTestCounter::MetaObject(), counter->GetMetaObject());

    const int threads = 4, rounds = 2000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([counter] {
            for (int i = 0; i < rounds; ++i) {
                counter->AddRef();
                counter->Bump();
                counter->Release();
            }
        });
    for (std::thread &t : pool) t.join();
    EXPECT_EQ(counter->GetRefCount(), 1u);
    EXPECT_EQ(counter->value, threads * rounds);
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(counter->Release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
}

// The plain counted base too: an object several threads hold (an image
// they read, the profile every copy shares) is given back exactly once.
TEST(ZYNBaseUnknown, CountsAcrossThreads)
{
    g_destroyed = 0;
    ZYNTestShape *shape = new ZYNTestShape;
    const int threads = 8, rounds = 5000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([shape] {
            for (int i = 0; i < rounds; ++i) {
                shape->AddRef();
                shape->AddRef();
                shape->Release();
                shape->Release();
            }
        });
    for (std::thread &t : pool) t.join();
    EXPECT_EQ(shape->GetRefCount(), 1u);
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(shape->Release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
}

TEST(ZYNMutex, ExcludesAndReenters)
{
    ZYNMutex reentrant(0, 1, 0);
    ASSERT_EQ(reentrant.Lock(), 0);
    ASSERT_EQ(reentrant.Lock(), 0);
    EXPECT_EQ(reentrant.Unlock(), 0);
    EXPECT_EQ(reentrant.Unlock(), 0);

    ZYNMutex plain(0, 0, 0);
    long total = 0;
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t)
        pool.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                ZYNMutexLock hold(plain);
                ++total;
            }
        });
    for (std::thread &t : pool) t.join();
    EXPECT_EQ(total, 20000);
}
