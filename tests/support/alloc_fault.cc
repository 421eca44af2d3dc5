// The replaceable global operator new and delete of the fault-injection
// tests (see alloc_fault.h).
#include "tests/support/alloc_fault.h"

#include <qx/memory.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// 0 means unarmed. These are atomics because operator new can be called from several threads, and
// constant-initialised, so they are ready for allocations made by static constructors.
std::atomic<uint64_t> g_failAt{0};
std::atomic<uint64_t> g_calls{0};
std::atomic<bool> g_failed{false};

// Counts calls only while armed. fetch_add hands each caller a different number, so just one call
// matches: armed with 3, the calls numbered 1 and 2 pass, 3 fails, and 4 onwards pass.
bool Fail() {
  const uint64_t at = g_failAt.load(std::memory_order_relaxed);
  if (at == 0) return false;
  if (g_calls.fetch_add(1, std::memory_order_relaxed) + 1 != at) return false;
  g_failed.store(true, std::memory_order_relaxed);
  return true;
}

void* Allocate(std::size_t n, std::size_t align) {
  if (Fail()) return nullptr;
  // malloc(0) may return null, which the callers would take for a failure.
  if (n == 0) n = 1;
  if (align <= alignof(std::max_align_t)) return std::malloc(n);
  // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at 64 become (100 +
  // 63) / 64 * 64 = 128.
  return std::aligned_alloc(align, (n + align - 1) / align * align);
}

void* AllocateOrThrow(std::size_t n, std::size_t align) {
  void* p = Allocate(n, align);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace qx::test {

void FailNthNew(uint64_t n) {
  // Disarms first and arms last, so the count starts from 0 for the new n.
  g_failAt.store(0, std::memory_order_relaxed);
  g_calls.store(0, std::memory_order_relaxed);
  g_failed.store(false, std::memory_order_relaxed);
  g_failAt.store(n, std::memory_order_relaxed);
}

bool NewFailed() { return g_failed.load(std::memory_order_relaxed); }

AllocationFailure::AllocationFailure(AllocKind kind, uint64_t n) : kind_(kind) {
  if (kind == AllocKind::kNew)
    FailNthNew(n);
  else
    qx::memory::FailNthAllocation(n);
}

// For kNew only the trigger is cleared; g_failed stays, so NewFailed still answers after the
// object is gone.
AllocationFailure::~AllocationFailure() {
  if (kind_ == AllocKind::kNew)
    g_failAt.store(0, std::memory_order_relaxed);
  else
    qx::memory::FailNthAllocation(0);
}

bool AllocationFailure::fired() const {
  return kind_ == AllocKind::kNew ? NewFailed() : qx::memory::AllocationFailed();
}

}  // namespace qx::test

// Alignment 0 sends the unaligned forms to malloc.
void* operator new(std::size_t n) { return AllocateOrThrow(n, 0); }
void* operator new[](std::size_t n) { return AllocateOrThrow(n, 0); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return AllocateOrThrow(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) {
  return AllocateOrThrow(n, std::size_t(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, std::size_t(a));
}
// Every form of delete ends in free, which takes back blocks from malloc and aligned_alloc alike,
// so size and alignment can be ignored.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
