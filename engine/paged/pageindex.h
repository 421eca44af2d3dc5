// Page loading of paged indexes ("IndexPrimaireDicho" in the catalogue) and
// the page directory. See docs/pages.md for the byte layouts:
//
//   page stream "k"  4 bytes  record count (not read by the engine)
//                    4 bytes  size S of the ZIP data, little-endian
//                    S bytes  ZIP data, expanded by QXZipUnzip into the page
//   page data        entry FF FF FF info entry FF FF FF info ... (nothing else)
//   "IndexPage"      32-bit page count n, then n entries (archive encoding of
//                    the entry class): the first entry of pages 1..n
//
// The catalogue slot is a reference to an IStorage* owned by the index
// manager. When it holds a storage, operations use it and leave it open; when
// it is null, an operation opens the catalogue (dataPath + currentFile,
// read-write, exclusive) into the slot and releases it again at its end.
//
// Single-threaded: a page object is used by one lookup at a time.
#pragma once

#include <qx/com.h>
#include <qx/memory.h>
#include <qx/storage.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace qx::engine {

// Counters of page work for the whole process (tests and benchmarks read
// them; nothing in the engine depends on them). Not thread-safe.
struct PageCounters {
  uint64_t pageLoads = 0;        // ChargePage calls that produced a block
  uint64_t compressedBytes = 0;  // bytes read from page streams
  uint64_t expansions = 0;       // Decompresse calls that loaded a page
  uint64_t expandedBytes = 0;    // bytes of the pages loaded
  uint64_t directoryReads = 0;   // page directories read
  uint64_t directoryBytes = 0;   // their expanded sizes
  std::vector<int>* pageLog = nullptr;  // when set, every page number ChargePage is asked for
};
QX_API PageCounters& Counters();

// Where the streams of one paged index live inside the opened file.
enum class IndexLayout {
  kCatalogue,      // IndexPrimaireDicho/<indexName>/ of a catalogue (read-write, exclusive)
  kDeliveredFile,  // the root of a delivered file ALL_<INDEX>.IDXDP2 (read-only, exclusive)
};

// Opens the file of an operation into the slot when the slot is empty and
// releases it at the end; with a storage already in the slot it does nothing.
class QX_API CatalogueUse {
 public:
  CatalogueUse(IStorage*& slot, const std::string& path, IndexLayout layout);
  ~CatalogueUse();
  CatalogueUse(const CatalogueUse&) = delete;
  CatalogueUse& operator=(const CatalogueUse&) = delete;
  IStorage* root() const { return slot_; }

 private:
  IStorage*& slot_;
  bool opened_ = false;
};

// Opens the storage holding the index's streams (one reference for the
// caller) or returns null when a storage on the way is missing.
QX_API IStorage* OpenIndexStorage(IStorage* root, const std::string& indexName,
                                  IndexLayout layout);

// The part of the page object that does not depend on the record classes.
// Owns the expanded page (a fixed global-memory block) while one is loaded.
class QX_API CQXPageBase {
 public:
  CQXPageBase(const std::string& dataPath, const std::string& currentFile,
              const std::string& indexName, IndexLayout layout, int16_t minSpan);
  virtual ~CQXPageBase();
  CQXPageBase(const CQXPageBase&) = delete;
  CQXPageBase& operator=(const CQXPageBase&) = delete;

  // Reads page stream "k" into a new block of exactly S bytes, all read
  // (*block, owned by the caller, who passes it to Decompresse) and sets
  // *size = S. False only when the file cannot be opened. A missing storage
  // or stream, or a stream whose header lies about S, leaves *block and
  // *size untouched (the caller starts with a null block).
  bool ChargePage(IStorage*& slot, int16_t k, HGLOBAL* block, DWORD* size);
  // Expands the compressed block into the page unless a page is already
  // loaded (that page stays). Always frees `block`. True when a page is
  // loaded afterwards.
  bool Decompresse(HGLOBAL block, DWORD size);
  // Frees the loaded page.
  void LiberePage();

  const BYTE* pageData = nullptr;  // expanded page, null when none is loaded
  DWORD pageSize = 0;              // its size in bytes
  const BYTE* pageEnd = nullptr;   // pageData + pageSize
  std::string dataPath;
  std::string currentFile;
  std::string indexName;
  IndexLayout layout;
  int16_t separatorLength = 3;  // the separator is this many 0xFF bytes
  int16_t minSpan;              // smallest span the dichotomy still splits

  std::string CataloguePath() const { return dataPath + currentFile; }
};

// Page object of one entry class E and info class I: the prototypes on which
// the record decoders are called, and minSpan = 4 x (largest entry + largest
// info), truncated to 16 bits.
template <class E, class I>
class CQXPageIndex : public CQXPageBase {
 public:
  CQXPageIndex(const std::string& dataPath, const std::string& currentFile,
               const std::string& indexName, IndexLayout layout)
      : CQXPageBase(dataPath, currentFile, indexName, layout,
                    static_cast<int16_t>(4 * (E::GetTailleMaxEntree() + I::GetTailleMaxInfo()))) {}
  I infoProto;
  E entreeProto;
};

// Page directory: the first entries of the pages, in page order. Holds one
// copy of the directory bytes and the entries decoded from them; decoded
// entries refer to those bytes (InitRef), so reading a directory costs two
// allocations whatever its size. Destroying or emptying the directory
// destroys every entry with the bytes.
template <class E>
class CQXTablePages {
 public:
  CQXTablePages() = default;
  CQXTablePages(const CQXTablePages&) = delete;
  CQXTablePages& operator=(const CQXTablePages&) = delete;
  virtual ~CQXTablePages() = default;

  // Empties the directory, copies the n bytes at p and decodes `count`
  // entries from them, back to back (bytes after them are ignored). False,
  // and an empty directory, when one of them does not decode.
  bool Decode(const BYTE* p, size_t n, int32_t count) {
    Vide();
    if (count <= 0) return true;
    bytes_.reset(new (std::nothrow) BYTE[n > 0 ? n : 1]);
    if (!bytes_) return false;
    if (n > 0) std::memcpy(bytes_.get(), p, n);
    const BYTE* q = bytes_.get();
    const BYTE* end = q + n;
    // Every entry takes at least one byte: a count beyond the bytes fails
    // anyway, so it never sizes the array.
    entries_.reserve(std::min<size_t>(static_cast<size_t>(count), n));
    for (int32_t i = 0; i < count; ++i) {
      entries_.emplace_back();
      q = q < end ? entries_.back().InitRefFin(q, end) : nullptr;
      if (!q) {
        Vide();
        return false;
      }
    }
    return true;
  }
  void Vide() {
    entries_.clear();
    bytes_.reset();
  }
  int GetSize() const { return static_cast<int>(entries_.size()); }
  const E& operator[](int i) const { return entries_[static_cast<size_t>(i)]; }

 private:
  std::unique_ptr<BYTE[]> bytes_;  // the directory bytes the entries refer to
  std::vector<E> entries_;
};

}  // namespace qx::engine

using qx::engine::CQXPageIndex;
using qx::engine::CQXTablePages;
