// Catalogue: the one home of an open catalogue (or of one delivered index
// file) and of what is read from its paged indexes. A reader of a paged
// index (CQXIndexDicho, indexdicho.h) is built on a Catalogue and asks it
// for the page directory and the pages of its index, by the index's name;
// the Catalogue opens the file once, decodes each directory once, and keeps
// the pages it expanded in a bounded cache, least recently used first out.
//
// File access. The file is opened on first need and kept open until Reset,
// SetPath or destruction, read-only, denying writers only (STGM_READ |
// STGM_SHARE_DENY_WRITE): other readers, in this process or another, open
// the same file at the same time; a merge, which needs the file to itself,
// is refused while it is open. Nothing is ever written to it. Every call
// into the storage layer happens under the Catalogue's storage lock (the
// storage objects are not thread-safe); index storages opened for pages are
// kept open in the Catalogue, so a page read is one stream open and read.
//
// Caches. Page directories are kept per (index, entry class) and pages per
// (index, entry class, info class, page number) — a page's record table
// (the start of every record, built when the page is expanded) depends on
// the classes that decode it. Both share one bound (bytes as the allocator
// sized them) and one least-recently-used order, and are dropped by
// Forget(index), Reset, SetPath and destruction, so nothing of a replaced
// file is ever served. A limit of 0 turns the cache off: every reader then
// reads and expands what it needs and frees it when done.
//
// Thread safety: every member may be called from several threads at once.
// Pages and directories are handed out as shared pointers to immutable
// objects, so an evicted page stays valid for the reader still using it.
#pragma once

#include <qx/com.h>
#include <qx/memory.h>
#include <qx/storage.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/com/comptr.h"

namespace qx::engine {

// Where the streams of one paged index live inside the opened file.
enum class IndexLayout {
  kCatalogue,      // IndexPrimaireDicho/<indexName>/ of a catalogue
  kDeliveredFile,  // the root of a delivered file ALL_<INDEX>.IDXDP2
};

// What a Catalogue did, for tests, tools and benchmarks. Atomic: readers on
// several threads count at once.
struct CatalogueStats {
  std::atomic<uint64_t> pageLoads{0};        // page streams read
  std::atomic<uint64_t> compressedBytes{0};  // bytes read from page streams
  std::atomic<uint64_t> expansions{0};       // pages expanded
  std::atomic<uint64_t> expandedBytes{0};    // bytes of the pages expanded
  std::atomic<uint64_t> directoryReads{0};   // page directories read from the file
  std::atomic<uint64_t> directoryBytes{0};   // their expanded sizes
  std::atomic<uint64_t> pageHits{0};         // pages served from the cache
  std::atomic<uint64_t> pageMisses{0};       // pages not in the cache
  std::atomic<uint64_t> evictions{0};        // pages dropped to stay under the limit
  std::atomic<uint64_t> opens{0};            // times the file was opened
  void Clear();
};

// Bytes of expanded pages alive now, and the most seen since the last reset.
struct LiveBytes {
  std::atomic<size_t> live{0};
  std::atomic<size_t> peak{0};
  void Add(size_t n);
  void Remove(size_t n) { live -= n; }
};

// One expanded page, immutable once handed out (but for its record table,
// built once, later). Owns its global-memory block (a fixed block, freed
// with the page).
class PageData {
 public:
  // Takes the block of `size` expanded bytes (null for none).
  PageData(HGLOBAL block, DWORD size);
  ~PageData();
  PageData(const PageData&) = delete;
  PageData& operator=(const PageData&) = delete;

  const BYTE* data() const { return static_cast<const BYTE*>(block_); }
  DWORD size() const { return size_; }
  const BYTE* end() const { return data() + size_; }

  // The record table: the start offset of every record, in page order, and
  // for an entry class scanned whole (value ranges) the entries decoded, as
  // an object of the reader's own. Meaningful only when indexed(): every
  // record of the page was found from its start to its end, so a key's
  // records can be found by binary search over them.
  bool indexed() const { return indexed_.load(std::memory_order_acquire); }
  const std::vector<uint32_t>& records() const { return records_; }
  const std::shared_ptr<const void>& decoded() const { return decoded_; }
  // Builds the table once, whoever asks first (others asking meanwhile wait
  // for it): build(&starts, &decoded, &decodedBytes) fills them and answers
  // whether the page has a table. Returns the bytes the table added to the
  // page (0 when it was built before, or the page has none).
  template <class Build>
  size_t TableOnce(Build build) const {
    size_t added = 0;
    std::call_once(once_, [&] {
      std::vector<uint32_t> starts;
      std::shared_ptr<const void> entries;
      size_t entryBytes = 0;
      if (!build(&starts, &entries, &entryBytes)) return;
      starts.shrink_to_fit();
      records_ = std::move(starts);
      decoded_ = std::move(entries);
      added = records_.capacity() * sizeof(uint32_t) + entryBytes;
      decodedBytes_ = entryBytes;
      indexed_.store(true, std::memory_order_release);
      Counted(added);
    });
    return added;
  }
  // Bytes this page holds: its block as the allocator sized it and its table.
  size_t Charge() const;
  // Counts the page in `counter` until it dies (once).
  void CountIn(std::shared_ptr<LiveBytes> counter);

 private:
  void Counted(size_t added) const;

  HGLOBAL block_;
  DWORD size_;
  mutable std::once_flag once_;
  mutable std::atomic<bool> indexed_{false};
  mutable std::vector<uint32_t> records_;
  mutable std::shared_ptr<const void> decoded_;
  mutable size_t decodedBytes_ = 0;
  std::shared_ptr<LiveBytes> counter_;
  mutable size_t counted_ = 0;
};

class Catalogue {
 public:
  static constexpr size_t kDefaultCacheBytes = size_t(64) << 20;

  explicit Catalogue(IndexLayout layout = IndexLayout::kCatalogue);
  ~Catalogue();
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // The file (Windows-1252 path). A different path closes the open file and
  // empties every cache; the same path changes nothing.
  void SetPath(const std::string& ansiPath);
  const std::string& path() const { return path_; }
  IndexLayout layout() const { return layout_; }
  // Uses a storage the caller already opened as the file (one reference is
  // added, released by Reset, SetPath or destruction); the caches are
  // emptied first. For tools that opened a file themselves.
  void UseRoot(IStorage* root);
  // The cache limit in bytes (0: no cache); pages beyond it are evicted.
  void SetCacheLimit(size_t bytes);
  size_t cacheLimit() const { return limit_.load(); }

  // Closes the file and forgets every directory and page.
  void Reset();
  // Forgets the directories and pages of one index (every class pair),
  // its name matched ignoring letter case as names of a compound file are.
  void Forget(const std::string& indexName);

  // Runs fn(IStorage* root) under the storage lock, the file opened first
  // when it is not open; false (fn not run) when it cannot be opened.
  // fn must not call back into this Catalogue, and must release every
  // element it opens before it returns.
  template <class Fn>
  bool WithRoot(Fn&& fn) {
    std::lock_guard<std::mutex> lock(storageMu_);
    if (!OpenLocked()) return false;
    fn(root_.Get());
    return true;
  }
  bool IsOpen() const;

  // ---- what the readers ask for ----
  // The expanded bytes of the index's "IndexPage" stream, read through the
  // stream opener: *block (a new fixed block the caller owns) and *size.
  // False when the file, the index's storage or the stream cannot be read.
  bool ReadDirectory(const std::string& indexName, HGLOBAL* block, size_t* size);
  // Reads page stream "k" of the index: on success *block is a new block
  // of exactly S bytes holding the compressed page (owned by the caller)
  // and *size = S. False only when the file cannot be opened; a missing
  // storage or stream, or a stream whose header lies about S, leaves *block
  // and *size untouched.
  bool ReadPage(const std::string& indexName, int16_t k, HGLOBAL* block, DWORD* size);

  // What the cache keeps, by (index, entry class, info class, page): a
  // page, or for page 0 (and the info class void) the directory.
  struct PageKey {
    std::string index;
    std::type_index entry;
    std::type_index info;
    int16_t page;
    bool operator==(const PageKey& o) const {
      return page == o.page && entry == o.entry && info == o.info && index == o.index;
    }
  };
  // Cached directories: the object a reader decoded, shared by later
  // readers of the same index and entry class; null when none is kept.
  std::shared_ptr<const void> FindDirectory(const std::string& indexName, std::type_index entry);
  void KeepDirectory(const std::string& indexName, std::type_index entry,
                     std::shared_ptr<const void> directory, size_t bytes);
  std::shared_ptr<const PageData> FindPage(const PageKey& key);
  void KeepPage(const PageKey& key, std::shared_ptr<const PageData> page);
  // A kept page grew by `bytes` (its record table): counted against the
  // bound when the page is still kept.
  void PageGrew(const PageKey& key, size_t bytes);

  // Bytes of the pages and directories kept (allocator sizes).
  size_t CachedBytes() const { return cachedBytes_.load(); }
  // Expanded pages alive now (kept or held by a reader): a reader counts
  // every page it expands here; the peak since ResetPeak is the working
  // memory of a search.
  const std::shared_ptr<LiveBytes>& live() const { return live_; }
  size_t LivePageBytes() const { return live_->live.load(); }
  size_t PeakPageBytes() const { return live_->peak.load(); }
  void ResetPeak() { live_->peak.store(live_->live.load()); }

  CatalogueStats& stats() { return stats_; }
  // When set, every page number ReadPage is asked for is appended (tests).
  void SetPageLog(std::vector<int>* log);

 private:
  struct PageKeyHash {
    size_t operator()(const PageKey& k) const;
  };
  struct Cached {
    PageKey key;
    std::shared_ptr<const void> object;  // a PageData or a directory
    size_t charge;
  };

  std::shared_ptr<const void> Find(const PageKey& key);
  void Keep(const PageKey& key, std::shared_ptr<const void> object, size_t charge);
  bool OpenLocked();
  // The storage holding the index's streams (kept open); null when missing.
  IStorage* IndexStorageLocked(const std::string& indexName);
  void EvictLocked();
  void ClearCachesLocked();

  const IndexLayout layout_;
  std::string path_;  // guarded by storageMu_ (written by SetPath only)

  mutable std::mutex storageMu_;  // the root and every storage call
  qx::com::ComPtr<IStorage> root_;
  qx::com::ComPtr<IStorage> typeStorage_;  // "IndexPrimaireDicho", kept open
  std::unordered_map<std::string, qx::com::ComPtr<IStorage>> indexStorages_;
  std::vector<int>* pageLog_ = nullptr;

  mutable std::mutex cacheMu_;  // the cache below
  std::list<Cached> lru_;       // most recently used first
  std::unordered_map<PageKey, std::list<Cached>::iterator, PageKeyHash> index_;
  std::atomic<size_t> limit_{kDefaultCacheBytes};
  std::atomic<size_t> cachedBytes_{0};

  CatalogueStats stats_;
  std::shared_ptr<LiveBytes> live_ = std::make_shared<LiveBytes>();
};

}  // namespace qx::engine
