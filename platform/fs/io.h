// The system calls through which the file layer (qx_fs) and the storage
// layer (qx_storage) read, write, sync and rename files, with the same
// results and errno as the calls they stand for; and a hook that makes the
// nth call of one kind fail, for tests of what a failing disk leaves
// behind. See docs/fault-injection.md.
// Implemented by qx_fs; the hook is process-wide and thread-safe.
#pragma once

#include <qx/com.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace qx::fs::io {

enum class Op : int { kRead = 0, kWrite = 1, kSync = 2, kRename = 3 };

// kRead
QX_API ssize_t Read(int fd, void* buf, size_t n);
QX_API ssize_t Pread(int fd, void* buf, size_t n, off_t offset);
// kWrite (a file's length set by Ftruncate counts as a write)
QX_API ssize_t Write(int fd, const void* buf, size_t n);
QX_API ssize_t Pwrite(int fd, const void* buf, size_t n, off_t offset);
QX_API int Ftruncate(int fd, off_t length);
// kSync
QX_API int Fsync(int fd);
// kRename: rename(2), and renameat2(2) with RENAME_NOREPLACE
QX_API int Rename(const char* from, const char* to);
QX_API int RenameNoReplace(const char* from, const char* to);

// One injected failure: the nth call of `op` from the arming on (1: the
// next one) fails with `error`; with `sticky`, every later call of `op`
// fails too (a disk that has gone); with `torn`, a failing write first
// writes the first half of its bytes (what a crash or a full disk may leave
// behind), then fails. Other kinds of call are not affected.
struct Fault {
  Op op = Op::kWrite;
  uint64_t n = 1;
  int error = EIO;
  bool sticky = false;
  bool torn = false;
};

// Arms a fault, replacing any armed one, and restarts the counts.
QX_API void Arm(const Fault& fault);
// Disarms; the counts keep running.
QX_API void Disarm();
// Whether the armed fault has failed a call since it was armed.
QX_API bool Fired();
// Calls of `op` since the last Arm (or since the process started).
QX_API uint64_t Count(Op op);

// Arms a fault for the life of the object (tests).
class ScopedFault {
 public:
  explicit ScopedFault(const Fault& fault) { Arm(fault); }
  ~ScopedFault() { Disarm(); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
  bool fired() const { return Fired(); }
};

}  // namespace qx::fs::io
