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
// The streams are read through the Catalogue the page object is built on
// (catalogue.h), which keeps the file open and the pages it expanded.
//
// Single-threaded: a page object belongs to one reader, used by one lookup
// at a time; the Catalogue behind it is shared.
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

#include "engine/paged/catalogue.h"

namespace qx::engine {

// The part of the page object that does not depend on the record classes.
// Holds the loaded page (an expanded page of its own, or one the catalogue
// keeps) while one is loaded.
class QX_API CQXPageBase {
 public:
  CQXPageBase(Catalogue& catalogue, const std::string& indexName, int16_t minSpan);
  virtual ~CQXPageBase();
  CQXPageBase(const CQXPageBase&) = delete;
  CQXPageBase& operator=(const CQXPageBase&) = delete;

  // Reads page stream "k" into a new block of exactly S bytes, all read
  // (*block, owned by the caller, who passes it to Decompresse) and sets
  // *size = S. False only when the file cannot be opened. A missing storage
  // or stream, or a stream whose header lies about S, leaves *block and
  // *size untouched (the caller starts with a null block).
  bool ChargePage(int16_t k, HGLOBAL* block, DWORD* size);
  // Expands the compressed block into the page unless a page is already
  // loaded (that page stays). Always frees `block`. True when a page is
  // loaded afterwards.
  bool Decompresse(HGLOBAL block, DWORD size);
  // Makes `page` the loaded page unless one is loaded already.
  bool Adopte(std::shared_ptr<const PageData> page);
  // Lets go of the loaded page (freed unless the catalogue keeps it).
  void LiberePage();

  // The page expanded by the last Decompresse, while it is still only this
  // object's (null once adopted from the catalogue or freed).
  const std::shared_ptr<PageData>& fresh() const { return fresh_; }
  const std::shared_ptr<const PageData>& page() const { return page_; }
  Catalogue& catalogue() const { return catalogue_; }

  const BYTE* pageData = nullptr;  // expanded page, null when none is loaded
  DWORD pageSize = 0;              // its size in bytes
  const BYTE* pageEnd = nullptr;   // pageData + pageSize
  std::string indexName;
  int16_t separatorLength = 3;  // the separator is this many 0xFF bytes
  int16_t minSpan;              // smallest span the dichotomy still splits

 private:
  void Show(std::shared_ptr<const PageData> page);

  Catalogue& catalogue_;
  std::shared_ptr<const PageData> page_;
  std::shared_ptr<PageData> fresh_;
};

// Page object of one entry class E and info class I: the prototypes on which
// the record decoders are called, and minSpan = 4 x (largest entry + largest
// info), truncated to 16 bits.
template <class E, class I>
class CQXPageIndex : public CQXPageBase {
 public:
  CQXPageIndex(Catalogue& catalogue, const std::string& indexName)
      : CQXPageBase(catalogue, indexName,
                    static_cast<int16_t>(4 * (E::GetTailleMaxEntree() + I::GetTailleMaxInfo()))) {}
  I infoProto;
  E entreeProto;
};

// Page directory: the first entries of the pages, in page order. Holds one
// copy of the directory bytes and the entries decoded from them; decoded
// entries refer to those bytes (InitRef), so reading a directory costs two
// allocations whatever its size. Destroying or emptying the directory
// destroys every entry with the bytes. Once decoded it is only read, so one
// directory may serve several readers at once.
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
    used_ = n;
    return true;
  }
  void Vide() {
    entries_.clear();
    bytes_.reset();
    used_ = 0;
  }
  int GetSize() const { return static_cast<int>(entries_.size()); }
  const E& operator[](int i) const { return entries_[static_cast<size_t>(i)]; }
  // Bytes the directory holds (its copy of the bytes and its entries).
  size_t Charge() const { return sizeof(*this) + used_ + entries_.capacity() * sizeof(E); }

 private:
  std::unique_ptr<BYTE[]> bytes_;  // the directory bytes the entries refer to
  std::vector<E> entries_;
  size_t used_ = 0;
};

}  // namespace qx::engine

using qx::engine::CQXPageIndex;
using qx::engine::CQXTablePages;
