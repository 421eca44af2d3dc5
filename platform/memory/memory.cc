// Global-memory blocks.
//
// Layout of a block in memory (the handle is the address of the content):
//   offset -16  uint32  magic 0x514D424B ("QMBK"), cleared when freed
//   offset -12  uint32  lock count
//   offset  -8  uint64  size of the content in bytes
//   offset   0  content (16-byte aligned)
//
// Every live handle is also kept in a process-wide set, so GlobalSize,
// GlobalLock, GlobalFree and GlobalReAlloc look a handle up before they read
// its header: an unknown or already freed handle is rejected without reading
// memory the allocator does not own.
#include <qx/memory.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

namespace {

constexpr uint32_t kMagic = 0x514D424Bu;

struct alignas(16) Header {
  uint32_t magic;
  std::atomic<uint32_t> locks;
  uint64_t size;
};
static_assert(sizeof(Header) == 16, "block header is 16 bytes");

// The live set is split in shards chosen by address, so threads working on
// different blocks rarely wait for one another.
struct Registry {
  std::mutex mutex;
  std::unordered_set<void*> live;
};

constexpr size_t kShards = 16;

Registry& Blocks(void* block) {
  static Registry* shards = new Registry[kShards];              // never destroyed: used until exit
  const uintptr_t a = reinterpret_cast<uintptr_t>(block) >> 4;  // blocks are 16-aligned
  return shards[(a ^ (a >> 7) ^ (a >> 13)) % kShards];
}

// Fault injection: g_failAt is the number of the call to fail, counted in
// g_calls since arming; 0 when disarmed (the only cost then is one load).
std::atomic<uint64_t> g_failAt{0};
std::atomic<uint64_t> g_calls{0};
std::atomic<bool> g_failed{false};

bool InjectedFailure() {
  const uint64_t at = g_failAt.load(std::memory_order_relaxed);
  if (at == 0) return false;
  if (g_calls.fetch_add(1, std::memory_order_relaxed) + 1 != at) return false;
  g_failed.store(true, std::memory_order_relaxed);
  return true;
}

std::atomic<size_t> g_blocks{0};
std::atomic<size_t> g_bytes{0};

Header* HeaderOf(void* block) {
  return reinterpret_cast<Header*>(static_cast<char*>(block) - sizeof(Header));
}

// Runs fn on the header of a live block while its shard is locked, so a
// concurrent GlobalFree or GlobalReAlloc cannot free the header under it.
// False (fn not run) for a null or unknown handle.
template <typename Fn>
bool WithLive(void* block, Fn fn) {
  if (!block) return false;
  Registry& r = Blocks(block);
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.live.count(block) == 0) return false;
  fn(HeaderOf(block));
  return true;
}

// Adds a block to the live set; false (nothing added) when the set cannot
// grow: no exception leaves the allocator.
bool Register(void* block) {
  Registry& r = Blocks(block);
  std::lock_guard<std::mutex> lock(r.mutex);
  try {
    r.live.insert(block);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  if (InjectedFailure() || bytes > SIZE_MAX - sizeof(Header)) return nullptr;
  void* raw = (flags & GMEM_ZEROINIT) ? std::calloc(1, sizeof(Header) + bytes)
                                      : std::malloc(sizeof(Header) + bytes);
  if (!raw) return nullptr;
  Header* h = new (raw) Header;
  h->magic = kMagic;
  h->locks.store(0, std::memory_order_relaxed);
  h->size = bytes;
  void* block = static_cast<char*>(raw) + sizeof(Header);
  if (!Register(block)) {
    h->~Header();
    std::free(raw);
    return nullptr;
  }
  g_blocks.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(bytes, std::memory_order_relaxed);
  return block;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  if (!block) return nullptr;
  {
    Registry& r = Blocks(block);
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.live.erase(block) == 0) return block;  // unknown or already freed
  }
  Header* h = HeaderOf(block);
  g_blocks.fetch_sub(1, std::memory_order_relaxed);
  g_bytes.fetch_sub(h->size, std::memory_order_relaxed);
  h->magic = 0;
  h->~Header();
  std::free(h);
  return nullptr;
}

void* GlobalLock(HGLOBAL block) {
  const bool live =
      WithLive(block, [](Header* h) { h->locks.fetch_add(1, std::memory_order_relaxed); });
  return live ? block : nullptr;
}

BOOL GlobalUnlock(HGLOBAL block) {
  uint32_t n = 0;
  WithLive(block, [&](Header* h) {
    n = h->locks.load(std::memory_order_relaxed);
    if (n != 0) h->locks.store(n - 1, std::memory_order_relaxed);
  });
  // TRUE while the block stays locked, FALSE once the count is (or was) 0.
  return n > 1 ? TRUE : FALSE;
}

size_t GlobalSize(HGLOBAL block) {
  size_t size = 0;
  WithLive(block, [&](Header* h) { size = h->size; });
  return size;
}

HGLOBAL GlobalReAlloc(HGLOBAL block, size_t bytes, UINT flags) {
  if (!block || InjectedFailure() || bytes > SIZE_MAX - sizeof(Header)) return nullptr;
  char* content = nullptr;
  size_t old = 0;
  {
    Registry& r = Blocks(block);
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.live.count(block) == 0) return nullptr;
    Header* h = HeaderOf(block);
    old = h->size;
    void* raw = std::malloc(sizeof(Header) + bytes);
    if (!raw) return nullptr;  // the old block stays valid, as on Windows
    Header* nh = new (raw) Header;
    nh->magic = kMagic;
    nh->locks.store(h->locks.load(std::memory_order_relaxed), std::memory_order_relaxed);
    nh->size = bytes;
    content = static_cast<char*>(raw) + sizeof(Header);
    std::memcpy(content, block, old < bytes ? old : bytes);
  }
  // New bytes are zeroed even without GMEM_ZEROINIT: nobody reads garbage.
  if (bytes > old) std::memset(content + old, 0, bytes - old);
  // The new block is registered before the old one goes, so a failure to
  // register it leaves the old block as it was. The two shards are never
  // locked together (no lock order to keep).
  if (!Register(content)) {
    Header* nh = HeaderOf(content);
    nh->~Header();
    std::free(nh);
    return nullptr;
  }
  bool replaced = false;
  {
    Registry& r = Blocks(block);
    std::lock_guard<std::mutex> lock(r.mutex);
    replaced = r.live.erase(block) != 0;
    if (replaced) {
      Header* h = HeaderOf(block);
      h->magic = 0;
      h->~Header();
      std::free(h);
    }
  }
  if (!replaced) {  // freed by another thread meanwhile: the new block counts anew
    g_blocks.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(bytes, std::memory_order_relaxed);
  } else if (bytes >= old)
    g_bytes.fetch_add(bytes - old, std::memory_order_relaxed);
  else
    g_bytes.fetch_sub(old - bytes, std::memory_order_relaxed);
  return content;
}

namespace qx::memory {
size_t BlocksHeld() { return g_blocks.load(std::memory_order_relaxed); }
size_t BytesHeld() { return g_bytes.load(std::memory_order_relaxed); }

void FailNthAllocation(uint64_t n) {
  g_failAt.store(0, std::memory_order_relaxed);
  g_calls.store(0, std::memory_order_relaxed);
  g_failed.store(false, std::memory_order_relaxed);
  g_failAt.store(n, std::memory_order_relaxed);
}
bool AllocationFailed() { return g_failed.load(std::memory_order_relaxed); }
}  // namespace qx::memory
