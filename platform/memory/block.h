// A global-memory block owned by one scope: freed at the end of it (an
// exception unwinding it included) unless let go with Release.
#pragma once

#include <qx/memory.h>

namespace qx::memory {

class Block {
 public:
  Block() = default;
  explicit Block(HGLOBAL handle) : handle_(handle) {}
  ~Block() { Reset(); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  HGLOBAL Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // For out parameters (the call stores a new block here).
  HGLOBAL* Put() {
    Reset();
    return &handle_;
  }
  HGLOBAL Release() {
    HGLOBAL h = handle_;
    handle_ = nullptr;
    return h;
  }
  void Reset() {
    if (handle_) GlobalFree(handle_);
    handle_ = nullptr;
  }

 private:
  HGLOBAL handle_ = nullptr;
};

}  // namespace qx::memory
