// The storage API: root opening with share modes, and the COM objects
// (storage, stream, enumerator) over the compound file engine of cfb.h.
//
// Share modes. Every root open records (access, deny) in a process-wide
// table keyed by the file's (device, inode), and takes open-file-description
// locks on four bytes far beyond any data, so that other processes see it:
//   kLockBase + 0  held (shared) by every opener with read access
//   kLockBase + 1  held by every opener with write access
//   kLockBase + 2  held by every opener that denies read
//   kLockBase + 3  held by every opener that denies write
// A new opener checks the bytes that would conflict with a test lock while
// holding flock() on the file, which serialises openers of all processes.
// An opener with write access always denies write to others: two writers
// with separate in-memory FATs would destroy each other's data.

#include <fcntl.h>
#include <qx/storage.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <list>
#include <mutex>
#include <new>
#include <set>

#include "platform/fs/fs.h"
#include "platform/storage/cfb.h"
#include "platform/text/text.h"

using qx::cfb::Entry;
using qx::cfb::File;
using qx::cfb::kNoStream;

namespace {

// Lets a storage recognise another storage of this library behind an IStorage.
// {6E1D3F52-8B7A-4C29-9D41-2F5C0B7E9A13}
constexpr IID kIidStorageImpl = {
    0x6E1D3F52, 0x8B7A, 0x4C29, {0x9D, 0x41, 0x2F, 0x5C, 0x0B, 0x7E, 0x9A, 0x13}};

// Upper bound for one read and write round in the copy loops, 1,048,576 bytes, so copying a large
// stream needs a buffer of at most this size rather than one as long as the stream.
constexpr size_t kCopyChunk = 1 << 20;

// The cast to DWORD keeps the low 32 bits and the shift supplies the high ones: 0x0000000100000002
// becomes low 2, high 1. FromFiletime is the exact inverse.
FILETIME ToFiletime(uint64_t v) { return FILETIME{DWORD(v), DWORD(v >> 32)}; }
uint64_t FromFiletime(const FILETIME& f) {
  return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}
// Turns Unix time into FILETIME ticks of 100 ns counted from 1601; 11644473600 is the number of
// seconds between 1601 and 1970. One second and 250 ns gives 11644473601 * 10000000 + 2 =
// 116444736010000002, the last 50 ns being cut off.
uint64_t FiletimeOf(const timespec& ts) {
  return (uint64_t(ts.tv_sec) + 11644473600ULL) * 10000000ULL + uint64_t(ts.tv_nsec) / 100;
}

// Runs the body of an interface method or API function: running out of
// memory inside becomes STG_E_INSUFFICIENTMEMORY, so no exception ever
// leaves a method. A change of the file cut short that way may have left
// its tables in memory half-changed, so the file then takes no more
// writes (File::Poison): what is on disk stays as the last flush left it.
// A failure before any change began (a name to convert, an object to
// make) leaves the file as it was, usable.
template <class Body>
HRESULT Guard(File* file, Body&& body) {
  // The count is taken before the body runs, so the handler can tell a failure that came before
  // the first change from one that cut a change short. Callers with no file behind them, such as
  // the enumerator and the root openers, pass null and skip the poisoning.
  const uint64_t changes = file ? file->changes() : 0;
  try {
    return body();
  } catch (const std::exception&) {  // bad_alloc, or a length beyond what a container holds
    if (file && file->changes() != changes) {
      // Lock guards inside the body were already released while the exception unwound, so the lock
      // has to be taken again before the file's state is touched.
      std::lock_guard<std::recursive_mutex> g(file->mu);
      file->Poison();
    }
    return STG_E_INSUFFICIENTMEMORY;
  }
}

// The two low bits hold one access value, not independent flags: read is 0, write 1, read-write 2.
// Each test therefore excludes the one value that lacks the access; testing for a set bit would
// fail for STGM_READ, which is 0. The value 3 would pass both tests, so the mode checks refuse it
// first.
bool CanRead(DWORD mode) { return (mode & 3) != STGM_WRITE; }
bool CanWrite(DWORD mode) { return (mode & 3) != STGM_READ; }

// Makes a NUL-terminated copy that the receiver of the STATSTG frees with CoTaskMemFree. Null
// means that memory ran out; it does not throw, so callers have to test the result themselves.
LPOLESTR TaskString(std::u16string_view s) {
  auto* p = static_cast<OLECHAR*>(CoTaskMemAlloc((s.size() + 1) * sizeof(OLECHAR)));
  if (!p) return nullptr;
  std::copy(s.begin(), s.end(), p);
  p[s.size()] = 0;
  return p;
}

// Element names: 1 to 31 characters, none of / \ : !
HRESULT CheckName(const OLECHAR* name, std::u16string_view* out) {
  // On success the view points into the caller's own string, so it may be used only while that
  // string lives. When the name is refused, the output is left as it was.
  if (!name) return STG_E_INVALIDPOINTER;
  // The scan stops at 32 at the latest, so an overlong or unterminated string is read no further
  // than index 31. A name of 31 characters has its NUL exactly there and gives n = 31; a longer
  // one gives n = 32 and is refused.
  size_t n = 0;
  while (n <= qx::cfb::kMaxNameChars && name[n] != 0) ++n;
  if (n == 0 || n > qx::cfb::kMaxNameChars) return STG_E_INVALIDNAME;
  for (size_t i = 0; i < n; ++i)
    if (name[i] == u'/' || name[i] == u'\\' || name[i] == u':' || name[i] == u'!')
      return STG_E_INVALIDNAME;
  *out = std::u16string_view(name, n);
  return S_OK;
}

// Child elements are always opened exclusively, as Windows requires.
HRESULT CheckChildMode(DWORD mode, bool stream, bool create) {
  // Collects the bits that are legal for this call; one bit outside the set refuses the mode.
  // STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE thus passes when creating but fails when
  // opening, and STGM_TRANSACTED is accepted for a storage but not for a stream.
  DWORD known = 3 | 0x70 | (create ? STGM_CREATE : 0) | (stream ? 0 : STGM_TRANSACTED);
  if (mode & ~known) return STG_E_INVALIDFLAG;
  if ((mode & 3) == 3) return STG_E_INVALIDFLAG;
  // The share bits form a single value as well, so they are compared as a whole. Leaving them out
  // gives 0, which is not exclusive and is refused too.
  if ((mode & 0x70) != STGM_SHARE_EXCLUSIVE) return STG_E_INVALIDFLAG;
  return S_OK;
}

// Checks the mode of a root before a file is touched. Roots may choose their sharing freely,
// unlike child elements, and the flags that make or remove a file are accepted on creation only.
HRESULT CheckRootMode(DWORD mode, bool create) {
  const DWORD known = 3 | 0x70 | STGM_TRANSACTED | STGM_SIMPLE | STGM_PRIORITY |
                      STGM_DELETEONRELEASE | STGM_NOSCRATCH | STGM_CREATE | STGM_CONVERT |
                      STGM_NOSNAPSHOT | STGM_DIRECT_SWMR;
  if (mode & ~known) return STG_E_INVALIDFLAG;
  if ((mode & 3) == 3) return STG_E_INVALIDFLAG;
  DWORD share = mode & 0x70;
  // The four share modes are the values 0x10 to 0x40 in the three-bit field, so 0x50, 0x60 and
  // 0x70 have no meaning and are refused. Zero is accepted and later treated like
  // STGM_SHARE_DENY_NONE by AcquireShare.
  if (share != 0 && share != STGM_SHARE_EXCLUSIVE && share != STGM_SHARE_DENY_WRITE &&
      share != STGM_SHARE_DENY_READ && share != STGM_SHARE_DENY_NONE)
    return STG_E_INVALIDFLAG;
  if (mode & STGM_CONVERT) return STG_E_INVALIDFLAG;  // converting plain files is not offered
  if (!create && (mode & (STGM_CREATE | STGM_DELETEONRELEASE))) return STG_E_INVALIDFLAG;
  // Creating writes a fresh compound file straight away, which a read-only descriptor could not
  // do.
  if (create && !CanWrite(mode)) return STG_E_INVALIDFLAG;
  return S_OK;
}

// ---- Share modes ------------------------------------------------------------------

struct ShareRec {
  // Device and inode together name the file itself, so opens through a hard link, a symbolic link
  // or another spelling of the path still meet in the table.
  dev_t dev;
  ino_t ino;
  // What this open does itself (read, write) and what it forbids to others (denyRead, denyWrite).
  // Compatible sets one record's uses against the other's denials.
  bool read, write, denyRead, denyWrite;
};

// Guards g_shares. AcquireShare holds it from the first comparison until its record is in the
// list, so two threads opening the same file cannot both pass the check.
std::mutex g_shareMu;
std::list<ShareRec> g_shares;

// The four lock bytes lie near the top of the signed 64-bit offset range, where they cannot
// overlap file content. Locking bytes beyond the end of a file is allowed and does not make it
// grow.
constexpr off_t kLockBase = off_t(0x7FFFFFFF00000000LL);
enum : off_t { kLockRead = 0, kLockWrite = 1, kLockDenyRead = 2, kLockDenyWrite = 3 };

// Asks whether another open file description holds the byte. The probe is for a write lock because
// that conflicts with shared locks as well; a read-lock probe would overlook the shared locks that
// HoldLock sets. Nothing is acquired here, and locks held through the same description do not
// count as a conflict.
bool LockTaken(int fd, off_t which) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + which;
  fl.l_len = 1;
  // When the query fails the byte counts as free, so opening still works and sharing is then
  // checked by the table of this process alone.
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;  // no locks on this file system
  return fl.l_type != F_UNLCK;
}

// Takes a shared lock, so several compatible openers can hold the same byte together, and a
// read-only descriptor is enough for it. The lock belongs to the open file description: it goes
// when the last descriptor for that description closes, which is why ReleaseShare does not undo
// it.
void HoldLock(int fd, off_t which) {
  struct flock fl = {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + which;
  fl.l_len = 1;
  fcntl(fd, F_OFD_SETLK, &fl);
}

// Tests both directions, since the earlier opener's denials bind the new one and the reverse. A
// reader that denies nothing and a newcomer that wants exclusive access clash because the newcomer
// denies the read already going on; two readers that both deny write get along.
bool Compatible(const ShareRec& a, const ShareRec& b) {
  return !((a.read && b.denyRead) || (a.write && b.denyWrite) || (b.read && a.denyRead) ||
           (b.write && a.denyWrite));
}

// Registers the open in the table and the locks; on success returns an
// iterator to remove it later.
HRESULT AcquireShare(int fd, DWORD mode, std::list<ShareRec>::iterator* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return qx::cfb::ErrnoToHr(errno);
  ShareRec rec{st.st_dev, st.st_ino, CanRead(mode), CanWrite(mode), false, false};
  switch (mode & 0x70) {
    case STGM_SHARE_EXCLUSIVE:
      rec.denyRead = rec.denyWrite = true;
      break;
    case STGM_SHARE_DENY_WRITE:
      rec.denyWrite = true;
      break;
    case STGM_SHARE_DENY_READ:
      rec.denyRead = true;
      break;
    default:
      break;
  }
  // Applied after the switch, so even STGM_SHARE_DENY_NONE with write access ends up denying
  // write. A second writer then fails in Compatible or on the lock bytes.
  if (rec.write) rec.denyWrite = true;
  // The list node is made first: once the locks are taken nothing may fail.
  std::list<ShareRec> node;
  try {
    node.push_back(rec);
  } catch (const std::exception&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  std::lock_guard<std::mutex> g(g_shareMu);
  // Opens of this process are compared first, without a system call on the file. An early return
  // here leaves no trace, because neither flock nor a byte lock has been taken yet.
  for (const ShareRec& r : g_shares)
    if (r.dev == rec.dev && r.ino == rec.ino && !Compatible(r, rec)) return STG_E_SHAREVIOLATION;
  // A signal can interrupt the wait, so it is repeated. The exclusive flock has to cover both the
  // tests and the locking below: without it two processes could each find the bytes free and then
  // both take them.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Each wish is tested against the opposite byte: reading against "denies read", denying write
  // against "has write access", and so on. If another process has the file open for writing, a
  // newcomer with STGM_READ | STGM_SHARE_DENY_WRITE finds kLockWrite taken and is refused.
  bool clash =
      (rec.read && LockTaken(fd, kLockDenyRead)) || (rec.write && LockTaken(fd, kLockDenyWrite)) ||
      (rec.denyRead && LockTaken(fd, kLockRead)) || (rec.denyWrite && LockTaken(fd, kLockWrite));
  if (!clash) {
    if (rec.read) HoldLock(fd, kLockRead);
    if (rec.write) HoldLock(fd, kLockWrite);
    if (rec.denyRead) HoldLock(fd, kLockDenyRead);
    if (rec.denyWrite) HoldLock(fd, kLockDenyWrite);
  }
  // The flock is needed just for the test-and-set step. From here on the byte locks speak for this
  // opener, and other processes may start their own check.
  flock(fd, LOCK_UN);
  if (clash) return STG_E_SHAREVIOLATION;
  *out = node.begin();
  // Splicing moves the node itself without allocating, so it cannot fail now that the locks are
  // held, and the iterator handed out a line earlier stays valid inside g_shares.
  g_shares.splice(g_shares.end(), node);
  return S_OK;
}

// Takes the iterator from AcquireShare and may run once for it, since erasing invalidates it.
// Iterators to other records stay valid, as erasing from a std::list disturbs no other node.
void ReleaseShare(std::list<ShareRec>::iterator it) {
  std::lock_guard<std::mutex> g(g_shareMu);
  g_shares.erase(it);
}

// ---- Enumerator ------------------------------------------------------------------

struct EnumItem {
  std::u16string name;
  DWORD type;
  uint64_t size;
  uint64_t ctime, mtime;
  CLSID clsid;
  DWORD stateBits;
};

// Walks a list of elements that was copied when the enumerator was made, so later changes to the
// storage do not show up and the file's lock is not needed. Clones share the same constant list
// and differ in their position alone.
class EnumObj final : public IEnumSTATSTG {
 public:
  EnumObj(std::shared_ptr<const std::vector<EnumItem>> items, size_t pos)
      : items_(std::move(items)), pos_(pos) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumSTATSTG) {
      *ppv = static_cast<IEnumSTATSTG*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // Hands out up to celt items and moves the position past them. With three items left and celt =
  // 5 it fills three, sets *fetched to 3 and returns S_FALSE. The names belong to the caller
  // afterwards.
  HRESULT Next(ULONG celt, STATSTG* rgelt, ULONG* fetched) override {
    return Guard(nullptr, [&]() -> HRESULT {
      if (fetched) *fetched = 0;
      if (!rgelt) return STG_E_INVALIDPOINTER;
      // Without the count a caller asking for more than one item could not tell how many entries
      // were filled. For a single item the return code says enough.
      if (celt > 1 && !fetched) return STG_E_INVALIDPARAMETER;
      std::lock_guard<std::mutex> g(mu_);
      ULONG n = 0;
      while (n < celt && pos_ < items_->size()) {
        const EnumItem& it = (*items_)[pos_];
        STATSTG& s = rgelt[n];
        memset(&s, 0, sizeof s);
        s.pwcsName = TaskString(it.name);
        if (!s.pwcsName) {
          // The call delivers everything or nothing when memory runs out: names already copied are
          // freed and the position goes back by the same n, so the next call starts at the item
          // where this one did.
          for (ULONG k = 0; k < n; ++k) CoTaskMemFree(rgelt[k].pwcsName);
          pos_ -= n;
          if (fetched) *fetched = 0;
          return STG_E_INSUFFICIENTMEMORY;
        }
        s.type = it.type;
        s.cbSize.QuadPart = it.size;
        s.ctime = ToFiletime(it.ctime);
        s.mtime = ToFiletime(it.mtime);
        s.clsid = it.clsid;
        s.grfStateBits = it.stateBits;
        ++n;
        ++pos_;
      }
      if (fetched) *fetched = n;
      return n == celt ? S_OK : S_FALSE;
    });
  }
  HRESULT Skip(ULONG celt) override {
    return Guard(nullptr, [&]() -> HRESULT {
      std::lock_guard<std::mutex> g(mu_);
      // The position never passes the end of the list, so this cannot wrap. Skipping 10 with 4
      // left moves to the end and returns S_FALSE.
      size_t left = items_->size() - pos_;
      pos_ += std::min<size_t>(celt, left);
      return celt <= left ? S_OK : S_FALSE;
    });
  }
  HRESULT Reset() override {
    return Guard(nullptr, [&]() -> HRESULT {
      std::lock_guard<std::mutex> g(mu_);
      pos_ = 0;
      return S_OK;
    });
  }
  HRESULT Clone(IEnumSTATSTG** pp) override {
    return Guard(nullptr, [&]() -> HRESULT {
      if (!pp) return STG_E_INVALIDPOINTER;
      // The lock keeps the position steady while it is copied. The clone starts at this point and
      // then moves on its own.
      std::lock_guard<std::mutex> g(mu_);
      *pp = new EnumObj(items_, pos_);
      return S_OK;
    });
  }

 private:
  // The count starts at one, which is the reference the creator hands out, so a new object is
  // passed on without AddRef. The Release that brings it to zero deletes the object.
  std::atomic<ULONG> refs_{1};
  std::mutex mu_;
  std::shared_ptr<const std::vector<EnumItem>> items_;
  size_t pos_;
};

// ---- Stream ------------------------------------------------------------------

class StreamObj final : public IStream {
 public:
  // The caller has counted the open on the entry.
  StreamObj(std::shared_ptr<File> f, uint32_t idx, DWORD mode, uint64_t pos = 0)
      : f_(std::move(f)), idx_(idx), mode_(mode), pos_(pos) {}
  ~StreamObj() {
    // The guard ends with the destructor's body, before the member f_ is destroyed. That order
    // matters: if this object was the last holder, destroying f_ destroys the mutex too, and it
    // must be unlocked by then.
    std::lock_guard<std::recursive_mutex> g(f_->mu);
    // Pairs with the count added by CreateElement, OpenElement or Clone. It has to drop before
    // ReleaseChain, which is meant for a stream that is no longer open; while a clone lives, the
    // count stays above zero.
    --f_->E(idx_).openCount;
    f_->ReleaseChain(idx_);
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT Read(void* pv, ULONG cb, ULONG* cbRead) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      if (cbRead) *cbRead = 0;
      if (!pv && cb > 0) return STG_E_INVALIDPOINTER;
      if (!CanRead(mode_)) return STG_E_ACCESSDENIED;
      std::lock_guard<std::recursive_mutex> g(f_->mu);
      size_t got = 0;
      HRESULT hr = f_->Read(idx_, pos_, pv, cb, &got);
      // Moves on by the bytes delivered even when the read then failed, so the position agrees
      // with *cbRead. At the end of the stream got stays 0 and the position does not move.
      pos_ += got;
      if (cbRead) *cbRead = ULONG(got);
      return hr;
    });
  }

  HRESULT Write(const void* pv, ULONG cb, ULONG* cbWritten) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      if (cbWritten) *cbWritten = 0;
      if (!pv && cb > 0) return STG_E_INVALIDPOINTER;
      if (!CanWrite(mode_)) return STG_E_ACCESSDENIED;
      std::lock_guard<std::recursive_mutex> g(f_->mu);
      HRESULT hr = f_->Write(idx_, pos_, pv, cb);
      // A failed write reports zero bytes and leaves the position where it was. The engine call
      // gives no partial count, so success is taken to mean all cb bytes.
      if (FAILED(hr)) return hr;
      pos_ += cb;
      if (cbWritten) *cbWritten = cb;
      return S_OK;
    });
  }

  // Computes the new position in full before storing it, so a refused seek changes nothing. The
  // position is not compared with the stream's size: seeking past the end is accepted.
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      std::lock_guard<std::recursive_mutex> g(f_->mu);
      uint64_t base;
      switch (origin) {
        case STREAM_SEEK_SET:
          base = 0;
          break;
        case STREAM_SEEK_CUR:
          base = pos_;
          break;
        case STREAM_SEEK_END:
          base = f_->E(idx_).size;
          break;
        default:
          return STG_E_INVALIDFUNCTION;
      }
      int64_t d = move.QuadPart;
      uint64_t to;
      if (d < 0) {
        // Negates without overflow. Adding one first keeps the most negative value representable:
        // for d = -1 this gives 0 + 1 = 1, and for the lowest 64-bit value 2^63 - 1 + 1 = 2^63,
        // whereas plain -d would be undefined there.
        uint64_t back = uint64_t(-(d + 1)) + 1;
        if (back > base) return STG_E_INVALIDFUNCTION;
        to = base - back;
      } else {
        to = base + uint64_t(d);
        // The first test catches a wrapped sum; the second keeps the position within what a signed
        // 64-bit offset can express, so later relative moves start from a valid base.
        if (to < base || to > uint64_t(LLONG_MAX)) return STG_E_INVALIDFUNCTION;
      }
      pos_ = to;
      if (newPosition) newPosition->QuadPart = to;
      return S_OK;
    });
  }

  HRESULT SetSize(ULARGE_INTEGER newSize) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      if (!CanWrite(mode_)) return STG_E_ACCESSDENIED;
      std::lock_guard<std::recursive_mutex> g(f_->mu);
      // The position is left alone, so after shrinking a stream it can lie beyond the new end.
      return f_->SetSize(idx_, newSize.QuadPart);
    });
  }

  // Copies from the current position of this stream to that of the destination, moving both. A cb
  // beyond the end is no error: the loop stops when a read delivers nothing, so a caller can pass
  // a huge value to copy the rest.
  HRESULT CopyTo(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* cbRead,
                 ULARGE_INTEGER* cbWritten) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      if (cbRead) cbRead->QuadPart = 0;
      if (cbWritten) cbWritten->QuadPart = 0;
      if (!dest) return STG_E_INVALIDPOINTER;
      if (!CanRead(mode_)) return STG_E_ACCESSDENIED;
      // Sized by the smaller of the request and the chunk. For 2.5 MiB the buffer is 1 MiB and the
      // rounds ask for 1, 1 and 0.5 MiB; for cb = 0 it is empty and the loop does not run.
      std::vector<uint8_t> buf(size_t(std::min<uint64_t>(cb.QuadPart, kCopyChunk)));
      uint64_t left = cb.QuadPart, readTotal = 0, writtenTotal = 0;
      HRESULT hr = S_OK;
      while (left > 0) {
        size_t got = 0;
        {
          // The lock covers the read and the position but not dest->Write below. The destination
          // may belong to another file with its own lock, and two copies running in opposite
          // directions would block each other if each kept its source locked.
          std::lock_guard<std::recursive_mutex> g(f_->mu);
          hr = f_->Read(idx_, pos_, buf.data(), size_t(std::min<uint64_t>(left, buf.size())), &got);
          pos_ += got;
        }
        if (FAILED(hr) || got == 0) break;
        readTotal += got;
        left -= got;
        ULONG w = 0;
        hr = dest->Write(buf.data(), ULONG(got), &w);
        writtenTotal += w;
        if (FAILED(hr)) break;
      }
      // The totals are stored on failure too, so the caller learns how far the copy got. If the
      // write failed, the bytes of that round count as read, and the position is already past
      // them.
      if (cbRead) cbRead->QuadPart = readTotal;
      if (cbWritten) cbWritten->QuadPart = writtenTotal;
      return FAILED(hr) ? hr : S_OK;
    });
  }

  HRESULT Commit(DWORD) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      std::lock_guard<std::recursive_mutex> g(f_->mu);
      // Flushes the tables of the whole compound file, not just this stream, since all its objects
      // share one File.
      return f_->Flush();
    });
  }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }

  HRESULT Stat(STATSTG* s, DWORD flag) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      if (!s) return STG_E_INVALIDPOINTER;
      if (flag != STATFLAG_DEFAULT && flag != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
      std::lock_guard<std::recursive_mutex> g(f_->mu);
      const Entry& e = f_->E(idx_);
      // Clearing first gives the fields not set below a defined value: the name stays null with
      // STATFLAG_NONAME, and the times stay zero because streams have none.
      memset(s, 0, sizeof *s);
      if (flag == STATFLAG_DEFAULT) {
        s->pwcsName = TaskString(e.name);
        if (!s->pwcsName) return STG_E_INSUFFICIENTMEMORY;
      }
      s->type = STGTY_STREAM;
      s->cbSize.QuadPart = e.size;
      s->grfMode = mode_;
      return S_OK;
    });
  }

  HRESULT Clone(IStream** pp) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      if (!pp) return STG_E_INVALIDPOINTER;
      std::lock_guard<std::recursive_mutex> g(f_->mu);
      // Counted before the object exists, because its destructor takes the count back. If the
      // allocation fails no destructor will run, so the count is undone by hand below.
      ++f_->E(idx_).openCount;
      *pp = new (std::nothrow) StreamObj(f_, idx_, mode_, pos_);
      if (*pp) return S_OK;
      --f_->E(idx_).openCount;
      return STG_E_INSUFFICIENTMEMORY;
    });
  }

 private:
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<File> f_;
  uint32_t idx_;
  DWORD mode_;
  uint64_t pos_;
};

// ---- Storage ------------------------------------------------------------------

class StorageObj final : public IStorage {
 public:
  // For a child the caller has counted the open on the entry.
  StorageObj(std::shared_ptr<File> f, uint32_t idx, DWORD mode)
      : f_(std::move(f)), idx_(idx), mode_(mode) {}
  ~StorageObj() {
    std::lock_guard<std::recursive_mutex> g(f_->mu);
    // The root has no count to take back. Streams and child storages may outlive it, as they hold
    // the File themselves; what they change after this flush is written by a later Commit or when
    // the last holder goes.
    if (idx_ == 0)
      f_->Flush();  // the file is complete once its root is released
    else
      --f_->E(idx_).openCount;
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IStorage || riid == kIidStorageImpl) {
      *ppv = static_cast<IStorage*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD r1, DWORD r2, IStream** pp) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      if (!pp) return STG_E_INVALIDPOINTER;
      *pp = nullptr;
      uint32_t idx;
      HRESULT hr = CreateElement(name, mode, r1, r2, qx::cfb::kStream, &idx);
      // CreateElement has already counted the open, so from here on either the new object owns
      // that count or Uncount returns it. The non-throwing new is what makes this choice possible;
      // an exception would skip Uncount.
      if (FAILED(hr)) return hr;
      *pp = new (std::nothrow) StreamObj(f_, idx, mode);
      return *pp ? S_OK : Uncount(idx);
    });
  }

  HRESULT OpenStream(const OLECHAR* name, void* r1, DWORD mode, DWORD r2, IStream** pp) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      if (!pp) return STG_E_INVALIDPOINTER;
      *pp = nullptr;
      uint32_t idx;
      // Both reserved arguments are folded into one flag, so OpenElement can check them after the
      // name, in the same order for streams and storages.
      HRESULT hr = OpenElement(name, r1 != nullptr || r2 != 0, mode, qx::cfb::kStream, &idx);
      if (FAILED(hr)) return hr;
      *pp = new (std::nothrow) StreamObj(f_, idx, mode);
      return *pp ? S_OK : Uncount(idx);
    });
  }

  HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD r1, DWORD r2,
                        IStorage** pp) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      if (!pp) return STG_E_INVALIDPOINTER;
      *pp = nullptr;
      uint32_t idx;
      HRESULT hr = CreateElement(name, mode, r1, r2, qx::cfb::kStorage, &idx);
      if (FAILED(hr)) return hr;
      *pp = new (std::nothrow) StorageObj(f_, idx, mode);
      return *pp ? S_OK : Uncount(idx);
    });
  }

  HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude,
                      DWORD reserved, IStorage** pp) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      if (!pp) return STG_E_INVALIDPOINTER;
      *pp = nullptr;
      uint32_t idx;
      HRESULT hr = OpenElement(name, reserved != 0, mode, qx::cfb::kStorage, &idx);
      if (FAILED(hr)) return hr;
      *pp = new (std::nothrow) StorageObj(f_, idx, mode);
      return *pp ? S_OK : Uncount(idx);
    });
  }

  HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude,
                 IStorage* dest) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      if (!dest) return STG_E_INVALIDPOINTER;
      if (ciidExclude > 0 && !rgiidExclude) return STG_E_INVALIDPOINTER;
      if (!CanRead(mode_)) return STG_E_ACCESSDENIED;
      bool noStreams = false, noStorages = false;
      // IID_IStream leaves out the streams and IID_IStorage the storages directly below this one;
      // other interface ids have no effect. Sub-storages that are copied come over whole, as the
      // recursion passes no exclusions on.
      for (DWORD i = 0; i < ciidExclude; ++i) {
        if (rgiidExclude[i] == IID_IStream) noStreams = true;
        if (rgiidExclude[i] == IID_IStorage) noStorages = true;
      }
      std::set<std::u16string> excluded;
      // Names are upper-cased in the same way as the keys of the child map, so an exclusion
      // matches whatever its case. The list ends with a null pointer.
      for (SNB p = snbExclude; p && *p; ++p) excluded.insert(qx::cfb::UpperKey(*p));
      // Copying a storage into itself or into something below it would keep adding elements to the
      // tree being copied, so this is refused before the destination is touched.
      if (IsInsideMe(dest, idx_)) return STG_E_ACCESSDENIED;
      return CopyContent(idx_, dest, noStreams, noStorages, excluded);
    });
  }

  // A move is a copy followed by removing the source, which lets the destination lie in another
  // file. The source is removed only after the copy succeeded; an error on the way leaves it in
  // place.
  HRESULT MoveElementTo(const OLECHAR* name, IStorage* dest, const OLECHAR* newName,
                        DWORD flags) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      std::u16string_view n, nn;
      HRESULT hr = CheckName(name, &n);
      if (FAILED(hr)) return hr;
      hr = CheckName(newName, &nn);
      if (FAILED(hr)) return hr;
      if (!dest) return STG_E_INVALIDPOINTER;
      if (flags != STGMOVE_MOVE && flags != STGMOVE_COPY) return STG_E_INVALIDFLAG;
      const bool move = flags == STGMOVE_MOVE;
      uint32_t idx;
      uint8_t type;
      {
        std::lock_guard<std::recursive_mutex> g(f_->mu);
        // Copying needs read access alone, while a move also has to delete from this storage.
        if (!CanRead(mode_) || (move && !CanWrite(mode_))) return STG_E_ACCESSDENIED;
        idx = f_->Find(idx_, n);
        if (idx == kNoStream) return STG_E_FILENOTFOUND;
        if (move && f_->AnyOpen(idx)) return STG_E_ACCESSDENIED;
        type = f_->E(idx).type;
      }
      // Only a storage can contain the destination, so the test is skipped for streams. A storage
      // may be copied to a place beside or above itself, but not into itself.
      if (type == qx::cfb::kStorage && IsInsideMe(dest, idx)) return STG_E_ACCESSDENIED;
      const DWORD m = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
      if (type == qx::cfb::kStream) {
        IStream* out = nullptr;
        // STGM_CREATE is not passed, so an element already carrying the new name makes the call
        // fail instead of being replaced.
        hr = dest->CreateStream(newName, m, 0, 0, &out);
        if (FAILED(hr)) return hr;
        hr = CopyStreamData(idx, out);
        out->Release();
      } else {
        IStorage* out = nullptr;
        hr = dest->CreateStorage(newName, m, 0, 0, &out);
        if (FAILED(hr)) return hr;
        hr = CopyContent(idx, out, false, false, {});
        out->Release();
      }
      if (FAILED(hr) || !move) return hr;
      std::lock_guard<std::recursive_mutex> g(f_->mu);
      // The lock was free during the copy, so the index found earlier may be stale. The name is
      // looked up afresh; if the element has gone or someone has opened it meanwhile, it is left
      // alone and the finished copy still counts as success.
      uint32_t again = f_->Find(idx_, n);
      if (again == kNoStream || f_->AnyOpen(again)) return S_OK;
      return f_->Destroy(idx_, again);
    });
  }

  HRESULT Commit(DWORD) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      std::lock_guard<std::recursive_mutex> g(f_->mu);
      return f_->Flush();
    });
  }
  HRESULT Revert() override { return S_OK; }

  HRESULT EnumElements(DWORD, void* r2, DWORD, IEnumSTATSTG** pp) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      if (!pp) return STG_E_INVALIDPOINTER;
      *pp = nullptr;
      if (r2) return STG_E_INVALIDPARAMETER;
      if (!CanRead(mode_)) return STG_E_ACCESSDENIED;
      // The list is filled completely under the lock and then handed to the enumerator, which no
      // longer needs the file. Items follow the order of the child map: shorter names first, so
      // "b" comes before "aa".
      auto items = std::make_shared<std::vector<EnumItem>>();
      {
        std::lock_guard<std::recursive_mutex> g(f_->mu);
        const qx::cfb::ChildMap& map = *f_->E(idx_).children;
        items->reserve(map.size());
        for (const auto& [key, i] : map) {
          const Entry& e = f_->E(i);
          bool stg = e.type == qx::cfb::kStorage;
          items->push_back(EnumItem{e.name, DWORD(stg ? STGTY_STORAGE : STGTY_STREAM),
                                    stg ? 0 : e.size, e.ctime, e.mtime, stg ? e.clsid : GUID_NULL,
                                    stg ? e.stateBits : 0});
        }
      }
      *pp = new EnumObj(std::move(items), 0);
      return S_OK;
    });
  }

  HRESULT DestroyElement(const OLECHAR* name) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      std::u16string_view n;
      HRESULT hr = CheckName(name, &n);
      if (FAILED(hr)) return hr;
      std::lock_guard<std::recursive_mutex> g(f_->mu);
      if (!CanWrite(mode_)) return STG_E_ACCESSDENIED;
      uint32_t idx = f_->Find(idx_, n);
      if (idx == kNoStream) return STG_E_FILENOTFOUND;
      // Looks at everything below the element as well, because Destroy frees the sectors of the
      // whole subtree, and an open object down there would be left with an entry that no longer
      // exists.
      if (f_->AnyOpen(idx)) return STG_E_ACCESSDENIED;
      return f_->Destroy(idx_, idx);
    });
  }

  HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      std::u16string_view o, n;
      HRESULT hr = CheckName(oldName, &o);
      if (FAILED(hr)) return hr;
      hr = CheckName(newName, &n);
      if (FAILED(hr)) return hr;
      std::lock_guard<std::recursive_mutex> g(f_->mu);
      if (!CanWrite(mode_)) return STG_E_ACCESSDENIED;
      uint32_t idx = f_->Find(idx_, o);
      if (idx == kNoStream) return STG_E_FILENOTFOUND;
      uint32_t other = f_->Find(idx_, n);
      // Finding the element itself under the new name is allowed. This happens when just the case
      // changes, as from "abc" to "ABC", since lookups ignore case.
      if (other != kNoStream && other != idx) return STG_E_FILEALREADYEXISTS;
      if (f_->AnyOpen(idx)) return STG_E_ACCESSDENIED;
      return f_->Rename(idx_, idx, n);
    });
  }

  HRESULT SetElementTimes(const OLECHAR* name, const FILETIME* ctime, const FILETIME* atime,
                          const FILETIME* mtime) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      std::lock_guard<std::recursive_mutex> g(f_->mu);
      if (!CanWrite(mode_)) return STG_E_ACCESSDENIED;
      // A null name means this storage itself; otherwise the named child is looked up. Index 0 can
      // come from a null name on the root only, since the root is nobody's child.
      uint32_t idx = idx_;
      if (name) {
        std::u16string_view n;
        HRESULT hr = CheckName(name, &n);
        if (FAILED(hr)) return hr;
        idx = f_->Find(idx_, n);
        if (idx == kNoStream) return STG_E_FILENOTFOUND;
      }
      Entry& e = f_->E(idx);
      if (idx == 0) {
        // The root's own times are the file's.
        timespec ts[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        auto set = [](timespec* t, const FILETIME* ft) {
          uint64_t v = FromFiletime(*ft);
          // The constant is 1970 expressed in FILETIME ticks. Earlier times become 0 instead of
          // wrapping around in unsigned arithmetic. A value 15000000 ticks after 1970 gives 1
          // second and 5000000 * 100 = 500000000 ns.
          uint64_t unix100 = v > 116444736000000000ULL ? v - 116444736000000000ULL : 0;
          t->tv_sec = time_t(unix100 / 10000000ULL);
          t->tv_nsec = long(unix100 % 10000000ULL) * 100;
        };
        // Times the caller left out keep UTIME_OMIT, so futimens leaves them as they are. The
        // creation time is not applied to the root, as futimens can set just the access and
        // modification times.
        if (atime) set(&ts[0], atime);
        if (mtime) set(&ts[1], mtime);
        return futimens(f_->fd(), ts) == 0 ? S_OK : qx::cfb::ErrnoToHr(errno);
      }
      if (e.type != qx::cfb::kStorage) return S_OK;  // streams carry no times in the format
      if (ctime) e.ctime = FromFiletime(*ctime);
      if (mtime) e.mtime = FromFiletime(*mtime);
      return S_OK;
    });
  }

  HRESULT SetClass(REFCLSID clsid) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      std::lock_guard<std::recursive_mutex> g(f_->mu);
      if (!CanWrite(mode_) || !f_->writable()) return STG_E_ACCESSDENIED;
      f_->E(idx_).clsid = clsid;
      return S_OK;
    });
  }

  HRESULT SetStateBits(DWORD bits, DWORD mask) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      std::lock_guard<std::recursive_mutex> g(f_->mu);
      if (!CanWrite(mode_) || !f_->writable()) return STG_E_ACCESSDENIED;
      Entry& e = f_->E(idx_);
      // Bits outside the mask keep their value and those inside it come from the argument: with
      // old 0xC, bits 0x5 and mask 0x3 the result is 0xC | 0x1 = 0xD.
      e.stateBits = (e.stateBits & ~mask) | (bits & mask);
      return S_OK;
    });
  }

  HRESULT Stat(STATSTG* s, DWORD flag) override {
    return Guard(f_.get(), [&]() -> HRESULT {
      if (!s) return STG_E_INVALIDPOINTER;
      if (flag != STATFLAG_DEFAULT && flag != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
      std::lock_guard<std::recursive_mutex> g(f_->mu);
      const Entry& e = f_->E(idx_);
      memset(s, 0, sizeof *s);
      if (flag == STATFLAG_DEFAULT) {
        // The root reports the path of the file as its name, other storages the name stored in
        // their entry.
        std::u16string name = idx_ == 0 ? qx::text::Utf8ToUtf16(f_->path()) : e.name;
        s->pwcsName = TaskString(name);
        if (!s->pwcsName) return STG_E_INSUFFICIENTMEMORY;
      }
      s->type = STGTY_STORAGE;
      if (idx_ == 0) {
        struct stat st;
        // If fstat fails the times stay zero from the memset and the call still succeeds with the
        // rest.
        if (fstat(f_->fd(), &st) == 0) {
          s->mtime = ToFiletime(FiletimeOf(st.st_mtim));
          s->atime = ToFiletime(FiletimeOf(st.st_atim));
          s->ctime = ToFiletime(FiletimeOf(st.st_ctim));
        }
      } else {
        s->mtime = ToFiletime(e.mtime);
        s->ctime = ToFiletime(e.ctime);
      }
      s->grfMode = mode_;
      s->clsid = e.clsid;
      s->grfStateBits = e.stateBits;
      return S_OK;
    });
  }

 private:
  // Takes back the open counted for an element whose object could not be
  // allocated, so the element does not stay "open" for ever.
  HRESULT Uncount(uint32_t idx) {
    std::lock_guard<std::recursive_mutex> g(f_->mu);
    --f_->E(idx).openCount;
    return STG_E_INSUFFICIENTMEMORY;
  }

  HRESULT CreateElement(const OLECHAR* name, DWORD mode, DWORD r1, DWORD r2, uint8_t type,
                        uint32_t* out) {
    std::u16string_view n;
    HRESULT hr = CheckName(name, &n);
    if (FAILED(hr)) return hr;
    if (r1 != 0 || r2 != 0) return STG_E_INVALIDPARAMETER;
    hr = CheckChildMode(mode, type == qx::cfb::kStream, true);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::recursive_mutex> g(f_->mu);
    // Both are asked: mode_ is what this object was opened with, writable() what the file's
    // descriptor allows.
    if (!CanWrite(mode_) || !f_->writable()) return STG_E_ACCESSDENIED;
    // A child may not have more access than its parent: under a storage opened with STGM_WRITE,
    // asking for STGM_READWRITE is refused.
    if (CanRead(mode) && !CanRead(mode_)) return STG_E_ACCESSDENIED;
    uint32_t existing = f_->Find(idx_, n);
    if (existing != kNoStream) {
      // STGM_CREATE means replace: the old element is destroyed together with what lies below it,
      // even if it is of the other type. Without the flag an existing name is an error.
      if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
      if (f_->AnyOpen(existing)) return STG_E_ACCESSDENIED;
      hr = f_->Destroy(idx_, existing);
      if (FAILED(hr)) return hr;
    }
    hr = f_->Add(idx_, n, type, out);
    if (FAILED(hr)) return hr;
    // Counting happens under the same lock as adding, so no other thread can open or destroy the
    // element before its object exists.
    ++f_->E(*out).openCount;
    return S_OK;
  }

  HRESULT OpenElement(const OLECHAR* name, bool badReserved, DWORD mode, uint8_t type,
                      uint32_t* out) {
    std::u16string_view n;
    HRESULT hr = CheckName(name, &n);
    if (FAILED(hr)) return hr;
    if (badReserved) return STG_E_INVALIDPARAMETER;
    hr = CheckChildMode(mode, type == qx::cfb::kStream, false);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::recursive_mutex> g(f_->mu);
    if ((CanRead(mode) && !CanRead(mode_)) || (CanWrite(mode) && !CanWrite(mode_)))
      return STG_E_ACCESSDENIED;
    uint32_t idx = f_->Find(idx_, n);
    // An element of the other type is reported as not found, so opening a storage as a stream
    // gives the same answer as a missing name.
    if (idx == kNoStream || f_->E(idx).type != type) return STG_E_FILENOTFOUND;
    // Opens are exclusive, so a second open fails while one object lives. More objects on the same
    // stream come from Clone, which raises the count without passing through here.
    if (f_->E(idx).openCount > 0) return STG_E_ACCESSDENIED;
    if (type == qx::cfb::kStream) {
      hr = f_->LoadChain(idx);  // a damaged chain fails here, not on the first read
      if (FAILED(hr)) return hr;
    }
    ++f_->E(idx).openCount;
    *out = idx;
    return S_OK;
  }

  // True when `dest` is a storage of this file at or below `idx`.
  bool IsInsideMe(IStorage* dest, uint32_t idx) {
    void* p = nullptr;
    // The private interface id is answered by StorageObj alone in this code, which is what permits
    // the cast below. A foreign IStorage normally answers with an error and counts as outside. The
    // cast goes through IStorage because that is the pointer QueryInterface returned.
    if (FAILED(dest->QueryInterface(kIidStorageImpl, &p)) || !p) return false;
    auto* other = static_cast<StorageObj*>(static_cast<IStorage*>(p));
    bool inside = false;
    if (other->f_ == f_) {
      std::lock_guard<std::recursive_mutex> g(f_->mu);
      inside = f_->IsAncestor(idx, other->idx_);
    }
    // Gives back the reference that the successful QueryInterface added.
    other->Release();
    return inside;
  }

  // Streams are read straight from the entry, so elements open elsewhere
  // can still be copied.
  HRESULT CopyStreamData(uint32_t idx, IStream* out) {
    std::vector<uint8_t> buf;
    uint64_t pos = 0;
    for (;;) {
      size_t got = 0;
      {
        std::lock_guard<std::recursive_mutex> g(f_->mu);
        // The size is read again in each round because the lock is free while the data is written
        // out. If the stream shrinks meanwhile, the loop ends at the new size.
        uint64_t size = f_->E(idx).size;
        if (pos >= size) break;
        buf.resize(size_t(std::min<uint64_t>(size - pos, kCopyChunk)));
        HRESULT hr = f_->Read(idx, pos, buf.data(), buf.size(), &got);
        // Reading fills the chain cache of the entry. With no object open on it there is no
        // destructor to drop that cache later, so it is dropped here after each round.
        if (f_->E(idx).openCount == 0) f_->ReleaseChain(idx);
        if (FAILED(hr)) return hr;
      }
      if (got == 0) break;
      HRESULT hr = out->Write(buf.data(), ULONG(got), nullptr);
      if (FAILED(hr)) return hr;
      pos += got;
    }
    return S_OK;
  }

  // Copies everything below storage `from` into `dest`: streams replace
  // same-named elements, storages merge into same-named storages.
  HRESULT CopyContent(uint32_t from, IStorage* dest, bool noStreams, bool noStorages,
                      const std::set<std::u16string>& excluded) {
    struct Child {
      std::u16string name;
      uint32_t idx;
      uint8_t type;
    };
    // The children are copied out first, because the lock is released while the destination is
    // called and the map could change under an iterator. The names are copied for the same reason.
    std::vector<Child> kids;
    CLSID clsid;
    {
      std::lock_guard<std::recursive_mutex> g(f_->mu);
      for (const auto& [key, i] : *f_->E(from).children) {
        if (excluded.count(key)) continue;
        kids.push_back({f_->E(i).name, i, f_->E(i).type});
      }
      clsid = f_->E(from).clsid;
    }
    HRESULT hr = S_OK;
    // A null class id is not passed on, so merging into a storage that has a class of its own
    // keeps that class.
    if (clsid != GUID_NULL) {
      hr = dest->SetClass(clsid);
      if (FAILED(hr)) return hr;
    }
    const DWORD m = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    for (const Child& c : kids) {
      if (c.type == qx::cfb::kStream) {
        if (noStreams) continue;
        IStream* out = nullptr;
        hr = dest->CreateStream(c.name.c_str(), m | STGM_CREATE, 0, 0, &out);
        if (FAILED(hr)) return hr;
        hr = CopyStreamData(c.idx, out);
        out->Release();
      } else {
        if (noStorages) continue;
        IStorage* out = nullptr;
        // An existing storage is opened and merged into. If that fails, because the name is
        // missing or belongs to a stream, CreateStorage makes a new one, and STGM_CREATE lets it
        // replace what is there.
        hr = dest->OpenStorage(c.name.c_str(), nullptr, m, nullptr, 0, &out);
        if (FAILED(hr)) hr = dest->CreateStorage(c.name.c_str(), m | STGM_CREATE, 0, 0, &out);
        if (FAILED(hr)) return hr;
        hr = CopyContent(c.idx, out, false, false, {});
        out->Release();
      }
      // The first failure ends the copy. Elements copied before it stay in the destination;
      // nothing is rolled back.
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  std::shared_ptr<File> f_;
  uint32_t idx_;
  DWORD mode_;
};

// ---- Opening roots ------------------------------------------------------------------

HRESULT OpenFailure(int err, const std::string& path) {
  // ENOENT covers both a missing file and a missing directory on the way, so the parent is looked
  // at to tell them apart: for "/a/b.doc" with no "/a" the result is STG_E_PATHNOTFOUND. The
  // error_code overload keeps the check from throwing.
  if (err == ENOENT) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) return STG_E_PATHNOTFOUND;
    return STG_E_FILENOTFOUND;
  }
  return qx::cfb::ErrnoToHr(err);
}

HRESULT OpenRoot(const OLECHAR* name, DWORD mode, bool create, IStorage** pp) {
  std::string path;
  int fd = -1;
  bool temp = name == nullptr;
  if (temp) {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/qxstg-XXXXXX";
    // mkstemp writes the chosen name over the X's in place, so path holds the real name
    // afterwards. The file is created with it, so no other process can slip in between choosing
    // the name and opening it.
    fd = mkstemp(path.data());
    if (fd < 0) return qx::cfb::ErrnoToHr(errno);
  } else {
    std::u16string_view n(name);
    if (n.empty()) return STG_E_INVALIDNAME;
    path = qx::fs::Resolve(qx::text::Utf16ToUtf8(n));
    int flags = O_CLOEXEC | (CanWrite(mode) ? O_RDWR : O_RDONLY);
    // O_TRUNC is left out on purpose of order: an existing file is emptied by Attach, after the
    // share check has passed. Truncating here would destroy data that another opener is still
    // using.
    if (create) flags |= O_CREAT | ((mode & STGM_CREATE) ? 0 : O_EXCL);
    fd = open(path.c_str(), flags, 0666);
    if (fd < 0) return OpenFailure(errno, path);
  }
  struct stat st;
  // Accepts regular files only; a directory, pipe or device is turned away before locks are taken
  // or data is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return STG_E_ACCESSDENIED;
  }
  std::list<ShareRec>::iterator share;
  HRESULT hr = AcquireShare(fd, mode, &share);
  if (FAILED(hr)) {
    close(fd);
    return hr;
  }
  std::shared_ptr<File> file;
  // Attach owns the descriptor from here on, whatever it returns, so the failure path below gives
  // back the share but must not close fd again.
  hr = File::Attach(fd, path, CanWrite(mode), create, &file);
  if (FAILED(hr)) {
    ReleaseShare(share);
    if (temp) unlink(path.c_str());
    return hr;
  }
  try {
    // Ties the table record to the life of the File rather than to the root object, since streams
    // can keep the file open after the root has been released. The byte locks go with the
    // descriptor, which closes after this hook has run.
    file->onClose = [share] { ReleaseShare(share); };
  } catch (const std::exception&) {
    ReleaseShare(share);  // the file closes below without its hook
    return STG_E_INSUFFICIENTMEMORY;
  }
  file->deleteOnRelease = temp || (mode & STGM_DELETEONRELEASE);
  *pp = new (std::nothrow) StorageObj(std::move(file), 0, mode);
  return *pp ? S_OK : STG_E_INSUFFICIENTMEMORY;  // (a file not handed out closes with its share)
}

}  // namespace

// A null name is allowed here and makes a temporary file that is deleted on release. *ppstg is
// cleared before the other checks, so a failed call leaves null in it.
HRESULT StgCreateDocfile(const OLECHAR* name, DWORD mode, DWORD reserved, IStorage** ppstg) {
  return Guard(nullptr, [&]() -> HRESULT {
    if (!ppstg) return STG_E_INVALIDPOINTER;
    *ppstg = nullptr;
    if (reserved != 0) return STG_E_INVALIDPARAMETER;
    HRESULT hr = CheckRootMode(mode, true);
    if (FAILED(hr)) return hr;
    return OpenRoot(name, mode, true, ppstg);
  });
}

HRESULT StgOpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude,
                       DWORD reserved, IStorage** ppstg) {
  return Guard(nullptr, [&]() -> HRESULT {
    if (!ppstg) return STG_E_INVALIDPOINTER;
    *ppstg = nullptr;
    if (reserved != 0) return STG_E_INVALIDPARAMETER;
    // Opening needs a name; the null that means a temporary file makes sense for creation only.
    if (!name) return STG_E_INVALIDNAME;
    HRESULT hr = CheckRootMode(mode, false);
    if (FAILED(hr)) return hr;
    return OpenRoot(name, mode, false, ppstg);
  });
}

// Compares just the first eight bytes, so S_OK does not promise that StgOpenStorage will accept
// the file. No share is registered and no byte lock tested, so a file that is open elsewhere can
// be examined too.
HRESULT StgIsStorageFile(const OLECHAR* name) {
  return Guard(nullptr, [&]() -> HRESULT {
    if (!name || !*name) return STG_E_INVALIDNAME;
    std::string path = qx::fs::Resolve(qx::text::Utf16ToUtf8(name));
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return OpenFailure(errno, path);
    uint8_t sig[8];
    ssize_t r = pread(fd, sig, sizeof sig, 0);
    close(fd);
    static const uint8_t kSig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    // A file shorter than eight bytes, or one that cannot be read, gives r below 8 and so S_FALSE,
    // not an error.
    return r == 8 && memcmp(sig, kSig, 8) == 0 ? S_OK : S_FALSE;
  });
}
