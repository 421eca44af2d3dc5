// ComPtr<T>: owns one reference to a COM interface and releases it when it
// goes out of scope, so no code path can forget a Release or release twice.
//
//   ComPtr<IStorage> root;
//   if (FAILED(StgOpenStorage(name, nullptr, mode, nullptr, 0, root.Put()))) ...
//   ComPtr<IStream> stream;
//   root->OpenStream(u"Content", nullptr, mode, 0, stream.Put());
//
// Put() releases what the pointer holds and hands out the address of the raw
// pointer, for the out parameters of the interfaces (the callee stores one
// reference there). Attach() adopts a reference the caller already owns;
// Detach() gives it back. Copying adds a reference, moving does not.
// Not thread-safe by itself: one ComPtr is used by one thread at a time (the
// object's own reference count is atomic).
#pragma once

#include <qx/com.h>

#include <utility>

namespace qx::com {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Adds a reference to p (when not null).
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& other) {
    if (this != &other) {
      if (other.p_) other.p_->AddRef();
      Reset();
      p_ = other.p_;
    }
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = other.p_;
      other.p_ = nullptr;
    }
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Adopts a reference the caller owns (no AddRef).
  static ComPtr Adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  void Attach(T* p) {
    Reset();
    p_ = p;
  }
  // Gives up the reference without releasing it.
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // For out parameters: releases the current reference first.
  T** Put() {
    Reset();
    return &p_;
  }
  // The same as void** (CoCreateInstance, QueryInterface).
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  // Hands a new reference to *out (null stays null); E_POINTER for no out.
  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }
  // QueryInterface for another interface of the same object.
  template <class U>
  HRESULT As(REFIID iid, ComPtr<U>* out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid, out->PutVoid());
  }

 private:
  T* p_ = nullptr;
};

}  // namespace qx::com
