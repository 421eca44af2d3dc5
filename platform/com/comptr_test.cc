// ComPtr: every way of taking, sharing and giving up a reference leaves the
// object's count where a hand-written AddRef/Release pairing would.
#include "platform/com/comptr.h"

#include <gtest/gtest.h>

namespace {

struct Counted : IUnknown {
  ULONG refs = 1;
  bool destroyed = false;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    if (--refs == 0) destroyed = true;
    return refs;
  }
};

using qx::com::ComPtr;

TEST(ComPtr, CopiesAddAndScopesRelease) {
  Counted obj;
  {
    ComPtr<IUnknown> a = ComPtr<IUnknown>::Adopt(&obj);  // takes the creation reference
    EXPECT_EQ(obj.refs, 1u);
    ComPtr<IUnknown> b = a;
    EXPECT_EQ(obj.refs, 2u);
    ComPtr<IUnknown> c = std::move(b);
    EXPECT_EQ(obj.refs, 2u);
    EXPECT_FALSE(b);
    c = a;  // same object: count unchanged after the swap of references
    EXPECT_EQ(obj.refs, 2u);
    c = nullptr;
    EXPECT_EQ(obj.refs, 1u);
  }
  EXPECT_TRUE(obj.destroyed);
}

TEST(ComPtr, PutReleasesTheOldReferenceAndDetachGivesItBack) {
  Counted first, second;
  ComPtr<IUnknown> p(&first);  // AddRef: 2
  EXPECT_EQ(first.refs, 2u);
  IUnknown** slot = p.Put();
  EXPECT_EQ(first.refs, 1u);
  EXPECT_EQ(*slot, nullptr);
  *slot = &second;  // a callee storing its reference
  IUnknown* raw = p.Detach();
  EXPECT_EQ(raw, &second);
  EXPECT_EQ(second.refs, 1u);
  EXPECT_FALSE(p);
}

TEST(ComPtr, CopyToAndAs) {
  Counted obj;
  ComPtr<IUnknown> p(&obj);
  IUnknown* out = nullptr;
  EXPECT_EQ(p.CopyTo(&out), S_OK);
  EXPECT_EQ(obj.refs, 3u);
  out->Release();
  EXPECT_EQ(p.CopyTo(nullptr), E_POINTER);
  ComPtr<IUnknown> q;
  EXPECT_EQ(p.As(IID_IUnknown, &q), S_OK);
  EXPECT_EQ(obj.refs, 3u);
  ComPtr<IUnknown> none;
  EXPECT_EQ(p.As(IID_IDispatch, &none), E_NOINTERFACE);
  EXPECT_FALSE(none);
}

}  // namespace
