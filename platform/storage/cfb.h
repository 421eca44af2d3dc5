// The compound file engine behind the storage objects: one open compound
// file with its header, FAT, DIFAT, mini FAT and directory held in memory,
// the streams' data read and written in place with positioned I/O.
//
// Internal to qx_storage. A File is shared (std::shared_ptr) by every
// storage and stream object opened on it; the last holder closes the file
// descriptor, drops the share-mode locks and, when the file is writable,
// flushes what is still dirty. Callers take `mu` around every call; nothing
// here locks by itself. Entry indices stay valid while the entry is open
// (an open entry cannot be destroyed).
//
// Layout written (little-endian; see docs/compound-file.md):
//   sector -1 (offset 0, 512 bytes)  header: signature D0CF11E0A1B11AE1, version 3,
//                                    sector shift 9, mini shift 6, cutoff 4096,
//                                    FAT/dir/miniFAT/DIFAT starts and counts,
//                                    the first 109 FAT sector numbers
//   sector n at offset (n+1)*512     FAT, DIFAT, directory, mini FAT and stream
//                                    sectors, in allocation order
//   directory entry (128 bytes)      name UTF-16 (64) | name bytes incl. NUL (2) |
//                                    type (1) | colour (1) | left, right, child (4 each) |
//                                    CLSID (16) | state bits (4) | ctime, mtime (8 each) |
//                                    start sector (4) | size (8)
#pragma once

#include <qx/storage.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qx::cfb {

inline constexpr uint32_t kFreeSect = 0xFFFFFFFF;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFatSect = 0xFFFFFFFD;
inline constexpr uint32_t kDifSect = 0xFFFFFFFC;
inline constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
inline constexpr uint32_t kNoStream = 0xFFFFFFFF;
inline constexpr uint32_t kMiniCutoff = 4096;
inline constexpr uint32_t kMiniSectorSize = 64;
inline constexpr uint32_t kHeaderDifat = 109;
inline constexpr uint32_t kMaxNameChars = 31;

enum EntryType : uint8_t { kUnused = 0, kStorage = 1, kStream = 2, kRoot = 5 };
enum Colour : uint8_t { kRed = 0, kBlack = 1 };

// Order of names inside one storage: shorter names first, then the
// upper-cased code units compared as unsigned numbers. Keys are stored
// already upper-cased.
struct KeyLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  }
};
std::u16string UpperKey(std::u16string_view name);

using ChildMap = std::map<std::u16string, uint32_t, KeyLess>;

struct Entry {
  std::u16string name;  // as written by the creator
  uint8_t type = kUnused;
  uint8_t colour = kBlack;  // tree links as last read or written
  uint32_t left = kNoStream;
  uint32_t right = kNoStream;
  uint32_t child = kNoStream;
  CLSID clsid = GUID_NULL;
  uint32_t stateBits = 0;
  uint64_t ctime = 0;
  uint64_t mtime = 0;
  uint32_t start = kEndOfChain;
  uint64_t size = 0;
  uint32_t parent = kNoStream;
  std::unique_ptr<ChildMap> children;  // storages and the root only
  bool treeDirty = false;              // children changed since the last flush
  int openCount = 0;                   // open objects on this entry (clones count)
  bool chainValid = false;             // `chain` holds the stream's sectors
  std::vector<uint32_t> chain;         // regular or mini sectors, in order
};

class File {
 public:
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Takes ownership of `fd` (an open, readable descriptor already holding
  // its share-mode locks) whatever the result. `createNew` empties the file
  // and writes a new compound file; otherwise the existing one is read and
  // validated. `path` is the Linux path, kept for Stat and delete-on-release.
  static HRESULT Attach(int fd, const std::string& path, bool writable, bool createNew,
                        std::shared_ptr<File>* out);

  // Called once when the last holder goes, before the descriptor closes.
  std::function<void()> onClose;

  std::recursive_mutex mu;

  bool writable() const { return writable_; }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  Entry& E(uint32_t i) { return entries_[i]; }
  size_t entryCount() const { return entries_.size(); }

  // ---- Elements ---------------------------------------------------------
  // kNoStream when `storage` has no child of that name (case ignored).
  uint32_t Find(uint32_t storage, std::u16string_view name) const;
  // Adds a new empty element; the name must be free in `storage`.
  HRESULT Add(uint32_t storage, std::u16string_view name, uint8_t type, uint32_t* idx);
  // Removes an element with everything below it and frees their sectors.
  // Callers check that nothing below is open first.
  HRESULT Destroy(uint32_t storage, uint32_t idx);
  HRESULT Rename(uint32_t storage, uint32_t idx, std::u16string_view newName);
  bool AnyOpen(uint32_t idx) const;               // the entry or anything below it
  bool IsAncestor(uint32_t a, uint32_t b) const;  // a == b or a above b
  void Touch(uint32_t storage);                   // mtime := now, for storages

  // ---- Stream data ------------------------------------------------------
  // Fills the entry's sector chain cache (validating the chain).
  HRESULT LoadChain(uint32_t idx);
  HRESULT Read(uint32_t idx, uint64_t pos, void* buf, size_t n, size_t* got);
  HRESULT Write(uint32_t idx, uint64_t pos, const void* buf, size_t n);
  HRESULT SetSize(uint32_t idx, uint64_t newSize);
  void ReleaseChain(uint32_t idx);  // drops the cache of a closed stream

  // Writes header, FAT, DIFAT, mini FAT and directory where they changed.
  // Never throws: out of memory poisons the file (below).
  HRESULT Flush();
  // After a change was cut short by an exception (out of memory), the
  // tables in memory may be half-changed: the file takes no more writes
  // (every later write and flush fails with STG_E_INSUFFICIENTMEMORY) and
  // what was not yet written is dropped, so the file on disk stays as the
  // last flush left it.
  void Poison();
  // Counts the calls of the methods that change the file (Add, Destroy,
  // Rename, Touch, Write, SetSize, Flush): a call that failed with no
  // change begun needs no Poison. Read without the lock.
  uint64_t changes() const { return changes_.load(std::memory_order_relaxed); }

  bool deleteOnRelease = false;
  uint16_t majorVersion() const { return major_; }

 private:
  File() = default;
  HRESULT InitNew();
  HRESULT Load();
  HRESULT LoadDirectory();
  HRESULT BuildTree();
  HRESULT CheckOwnership();
  HRESULT FlushTables();

  // Raw I/O on file offsets, through a write-behind buffer for small writes.
  HRESULT ReadRaw(uint64_t off, void* buf, size_t n);
  HRESULT WriteRaw(uint64_t off, const void* buf, size_t n);
  HRESULT FlushPending();
  uint64_t SectorOffset(uint32_t s) const { return (uint64_t(s) + 1) << shift_; }

  // Chains: walk (bounded), and run-coalesced I/O over a regular chain.
  HRESULT Walk(uint32_t start, bool mini, uint64_t need, std::vector<uint32_t>* out) const;
  HRESULT ChainIO(const std::vector<uint32_t>& chain, uint64_t pos, void* buf, size_t n,
                  bool write);
  HRESULT MiniIO(const std::vector<uint32_t>& chain, uint64_t pos, void* buf, size_t n, bool write);
  HRESULT ZeroFill(uint32_t idx, uint64_t from, uint64_t to);
  HRESULT Resize(uint32_t idx, uint64_t newSize, uint64_t zeroTo);

  // Allocation.
  void SetFat(uint32_t s, uint32_t v);
  void SetMiniFat(uint32_t s, uint32_t v);
  HRESULT AppendSectors(uint32_t count, uint32_t* first);
  HRESULT AllocSector(uint32_t hint, uint32_t* s);
  HRESULT ResizeRegular(std::vector<uint32_t>* chain, uint64_t sectors);
  HRESULT ResizeMini(std::vector<uint32_t>* chain, uint64_t sectors);
  void AddFatSector();
  HRESULT MiniStreamChain();
  void FreeEntryData(uint32_t idx);
  void RebuildTree(uint32_t storage);
  void SerializeEntry(uint32_t i, uint8_t* out) const;

  std::string path_;
  int fd_ = -1;
  bool writable_ = false;
  uint32_t shift_ = 9;
  uint32_t sectorSize_ = 512;
  uint16_t major_ = 3;
  uint64_t fileLen_ = 0;     // bytes on disk, pending writes included
  uint32_t numSectors_ = 0;  // sectors that exist after the header

  std::vector<uint32_t> fat_;
  std::vector<uint32_t> fatSects_;    // where each FAT sector lives
  std::vector<uint32_t> difatSects_;  // DIFAT sectors, in chain order
  std::vector<uint32_t> miniFat_;
  std::vector<uint32_t> miniFatChain_;
  std::vector<uint32_t> dirChain_;
  std::set<uint32_t> freeSects_;
  std::set<uint32_t> freeMini_;
  std::deque<Entry> entries_;  // deque: references survive growth
  std::vector<uint32_t> freeEntries_;
  bool miniChainValid_ = false;  // entries_[0].chain holds the mini stream
  uint32_t miniSectors_ = 0;     // mini sectors the mini stream holds

  std::vector<bool> fatDirty_;      // per FAT sector
  std::vector<bool> miniFatDirty_;  // per mini FAT sector
  size_t difatWritten_ = 0;         // FAT sector count the DIFAT sectors last described
  std::vector<uint8_t> dirImage_;   // directory bytes as last read or written
  bool headerDirty_ = true;
  uint8_t headerImage_[512] = {};  // header bytes as last read or written

  std::vector<uint8_t> pend_;  // write-behind buffer
  uint64_t pendOff_ = 0;
  HRESULT stickyError_ = S_OK;
  std::atomic<uint64_t> changes_{0};
};

uint64_t NowFiletime();
HRESULT ErrnoToHr(int err);

}  // namespace qx::cfb
