#include "platform/fs/io.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>

namespace qx::fs::io {
namespace {

constexpr int kOps = 4;

std::atomic<bool> g_armed{false};
std::atomic<int> g_op{0};
std::atomic<uint64_t> g_n{0};
std::atomic<int> g_error{EIO};
std::atomic<bool> g_sticky{false};
std::atomic<bool> g_torn{false};
std::atomic<bool> g_fired{false};
std::atomic<uint64_t> g_counts[kOps];

// Counts the call; true (errno set) when it must fail.
bool Inject(Op op) {
  const uint64_t k = g_counts[int(op)].fetch_add(1, std::memory_order_relaxed) + 1;
  if (!g_armed.load(std::memory_order_acquire) || g_op.load(std::memory_order_relaxed) != int(op))
    return false;
  const uint64_t n = g_n.load(std::memory_order_relaxed);
  if (k != n && !(k > n && g_sticky.load(std::memory_order_relaxed))) return false;
  g_fired.store(true, std::memory_order_relaxed);
  errno = g_error.load(std::memory_order_relaxed);
  return true;
}

bool Torn() { return g_torn.load(std::memory_order_relaxed); }

}  // namespace

ssize_t Read(int fd, void* buf, size_t n) { return Inject(Op::kRead) ? -1 : ::read(fd, buf, n); }

ssize_t Pread(int fd, void* buf, size_t n, off_t offset) {
  return Inject(Op::kRead) ? -1 : ::pread(fd, buf, n, offset);
}

ssize_t Write(int fd, const void* buf, size_t n) {
  if (!Inject(Op::kWrite)) return ::write(fd, buf, n);
  const int err = errno;
  if (Torn() && n > 1) (void)!::write(fd, buf, n / 2);
  errno = err;
  return -1;
}

ssize_t Pwrite(int fd, const void* buf, size_t n, off_t offset) {
  if (!Inject(Op::kWrite)) return ::pwrite(fd, buf, n, offset);
  const int err = errno;
  if (Torn() && n > 1) (void)!::pwrite(fd, buf, n / 2, offset);
  errno = err;
  return -1;
}

int Ftruncate(int fd, off_t length) { return Inject(Op::kWrite) ? -1 : ::ftruncate(fd, length); }

int Fsync(int fd) { return Inject(Op::kSync) ? -1 : ::fsync(fd); }

int Rename(const char* from, const char* to) {
  return Inject(Op::kRename) ? -1 : ::rename(from, to);
}

int RenameNoReplace(const char* from, const char* to) {
  return Inject(Op::kRename) ? -1 : ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

void Arm(const Fault& fault) {
  g_armed.store(false, std::memory_order_release);
  for (auto& c : g_counts) c.store(0, std::memory_order_relaxed);
  g_op.store(int(fault.op), std::memory_order_relaxed);
  g_n.store(fault.n, std::memory_order_relaxed);
  g_error.store(fault.error, std::memory_order_relaxed);
  g_sticky.store(fault.sticky, std::memory_order_relaxed);
  g_torn.store(fault.torn, std::memory_order_relaxed);
  g_fired.store(false, std::memory_order_relaxed);
  g_armed.store(true, std::memory_order_release);
}

void Disarm() { g_armed.store(false, std::memory_order_release); }

bool Fired() { return g_fired.load(std::memory_order_relaxed); }

uint64_t Count(Op op) { return g_counts[int(op)].load(std::memory_order_relaxed); }

}  // namespace qx::fs::io
