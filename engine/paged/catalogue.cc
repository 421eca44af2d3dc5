// The Catalogue: its file, its storage lock and its two caches.
//
//   page stream "k"  offset 0  4 bytes  record count (not read here)
//                    offset 4  4 bytes  size S of the ZIP data, little-endian
//                    offset 8  S bytes  ZIP data, expanded by QXZipUnzip
#include "engine/paged/catalogue.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/core/flux.h"
#include "engine/paged/index_names.h"
#include "platform/text/text.h"

namespace qx::engine {

namespace {

using qx::com::ComPtr;

// Reads exactly n bytes; false on a short read or an error.
bool ReadAll(IStream* stream, void* out, size_t n) {
  // Read may deliver less than asked, so the loop goes on from where it stopped. Requests are
  // capped at 1 GiB to fit a ULONG, and a successful read of 0 bytes means the end of the stream;
  // without that test the loop would never finish.
  BYTE* p = static_cast<BYTE*>(out);
  while (n > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(n, 0x40000000u));
    ULONG got = 0;
    if (FAILED(stream->Read(p, chunk, &got)) || got == 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

// Least significant byte first: 10 27 00 00 gives 0x2710, that is 10,000. The casts come before
// the shifts so that a high bit in b[3] is not shifted into the sign of an int.
DWORD Le32(const BYTE* b) {
  return static_cast<DWORD>(b[0]) | static_cast<DWORD>(b[1]) << 8 |
         static_cast<DWORD>(b[2]) << 16 | static_cast<DWORD>(b[3]) << 24;
}

const OLECHAR kDichoStorage[] = u"IndexPrimaireDicho";  // names::kIndexPrimaireDicho
// Read access that lets other readers in and keeps writers out; children
// are always opened exclusively (the storage API requires it).
constexpr DWORD kRootMode = STGM_READ | STGM_SHARE_DENY_WRITE;
constexpr DWORD kChildMode = STGM_READ | STGM_SHARE_EXCLUSIVE;

}  // namespace

// The counters are zeroed one after another, not as a single step, so counts made meanwhile by
// other threads may remain.
void CatalogueStats::Clear() {
  for (auto* c : {&pageLoads, &compressedBytes, &expansions, &expandedBytes, &directoryReads,
                  &directoryBytes, &pageHits, &pageMisses, &evictions, &opens})
    c->store(0);
}

// Raises peak to the new total unless another thread has already stored more. A failed exchange
// reloads seen, so the comparison is repeated with the current peak: with live 100, n 50 and peak
// 120, peak becomes 150.
void LiveBytes::Add(size_t n) {
  size_t now = live += n;
  size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

// ---- PageData --------------------------------------------------------------------

PageData::PageData(HGLOBAL block, DWORD size) : block_(block), size_(block ? size : 0) {}

// Gives back counted_, the sum actually added, and not a fresh Charge(), which might differ by
// now.
PageData::~PageData() {
  if (counter_) counter_->Remove(counted_);
  if (block_) GlobalFree(block_);
}

// Counts what is allocated, not what is used: the block's real size and the vector's capacity.
size_t PageData::Charge() const {
  return sizeof(PageData) + (block_ ? GlobalSize(block_) : 0) +
         records_.capacity() * sizeof(uint32_t) + decodedBytes_;
}

// The first counter stays for good; later calls and a null counter do nothing.
void PageData::CountIn(std::shared_ptr<LiveBytes> counter) {
  if (counter_ || !counter) return;
  counter_ = std::move(counter);
  counted_ = Charge();
  counter_->Add(counted_);
}

// Reports memory added after CountIn. Before that there is nothing to do, because CountIn takes
// the whole charge of that moment.
void PageData::Counted(size_t added) const {
  if (!counter_ || added == 0) return;
  counted_ += added;
  counter_->Add(added);
}

// ---- Catalogue ---------------------------------------------------------------------

size_t Catalogue::PageKeyHash::operator()(const PageKey& k) const {
  // The page number passes through uint16_t, so -1 adds 65,535 and not a sign-extended value.
  size_t h = std::hash<std::string>()(k.index);
  h = h * 31 + k.entry.hash_code();
  h = h * 31 + k.info.hash_code();
  return h * 31 + static_cast<size_t>(static_cast<uint16_t>(k.page));
}

Catalogue::Catalogue(IndexLayout layout) : layout_(layout) {}

Catalogue::~Catalogue() { Reset(); }

// Setting the same path again keeps the open file and the caches. The lock is given up before
// Reset, which takes the same non-recursive mutex.
void Catalogue::SetPath(const std::string& ansiPath) {
  {
    std::lock_guard<std::mutex> lock(storageMu_);
    if (ansiPath == path_) return;
  }
  Reset();
  std::lock_guard<std::mutex> lock(storageMu_);
  path_ = ansiPath;
}

void Catalogue::UseRoot(IStorage* root) {
  Reset();
  std::lock_guard<std::mutex> lock(storageMu_);
  // With no path left, a later Reset cannot lead OpenLocked back to the earlier file.
  path_.clear();
  root_ = qx::com::ComPtr<IStorage>(root);
}

// The limit is stored first, so the eviction below already works with it. Zero switches caching
// off: the caches are emptied here and Keep refuses new objects.
void Catalogue::SetCacheLimit(size_t bytes) {
  limit_.store(bytes);
  std::lock_guard<std::mutex> lock(cacheMu_);
  if (bytes == 0)
    ClearCachesLocked();
  else
    EvictLocked();
}

// Releases children before the root. The two mutexes are taken in turn, never together, and path_
// stays, so the next read opens the file again.
void Catalogue::Reset() {
  {
    std::lock_guard<std::mutex> lock(storageMu_);
    indexStorages_.clear();
    typeStorage_.Reset();
    root_.Reset();
  }
  std::lock_guard<std::mutex> lock(cacheMu_);
  ClearCachesLocked();
}

// Names inside a compound file match ignoring letter case, so the index a
// reader opened as "FFlechie" is the one a host unloads as "FFLECHIE" (the
// name the catalogue's list gives): both are forgotten.
void Catalogue::Forget(const std::string& indexName) {
  {
    std::lock_guard<std::mutex> lock(storageMu_);
    std::erase_if(indexStorages_, [&indexName](const auto& kept) {
      return qx::text::EqualNoCase(kept.first, indexName);
    });
  }
  std::lock_guard<std::mutex> lock(cacheMu_);
  // The whole list is walked because a lookup in index_ would not find other spellings of the
  // name. The map entry goes first, while the key in the list node still exists.
  for (auto it = lru_.begin(); it != lru_.end();) {
    if (qx::text::EqualNoCase(it->key.index, indexName)) {
      cachedBytes_ -= it->charge;
      index_.erase(it->key);
      it = lru_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Catalogue::IsOpen() const {
  std::lock_guard<std::mutex> lock(storageMu_);
  return static_cast<bool>(root_);
}

// The vector stays the caller's and must outlive its use here; null ends the logging.
void Catalogue::SetPageLog(std::vector<int>* log) {
  std::lock_guard<std::mutex> lock(storageMu_);
  pageLog_ = log;
}

// The caller holds storageMu_. The file is opened at first use, and a failure is not remembered,
// so the next read tries again.
bool Catalogue::OpenLocked() {
  if (root_) return true;
  if (path_.empty()) return false;
  std::u16string name = qx::text::AnsiToUtf16(path_);
  if (FAILED(StgOpenStorage(name.c_str(), nullptr, kRootMode, nullptr, 0, root_.Put())) ||
      !root_) {
    root_.Reset();
    return false;
  }
  ++stats_.opens;
  return true;
}

// The caller holds storageMu_ and root_ is open. The pointer is borrowed: Forget or Reset can
// release it, so it may be used only under the same lock. For kDeliveredFile the root itself is
// the index and the name plays no part.
IStorage* Catalogue::IndexStorageLocked(const std::string& indexName) {
  if (layout_ == IndexLayout::kDeliveredFile) return root_.Get();
  auto it = indexStorages_.find(indexName);
  if (it != indexStorages_.end()) return it->second.Get();
  if (!typeStorage_ &&
      FAILED(root_->OpenStorage(kDichoStorage, nullptr, kChildMode, nullptr, 0,
                                typeStorage_.Put()))) {
    typeStorage_.Reset();
    return nullptr;
  }
  ComPtr<IStorage> index;
  std::u16string name = qx::text::AnsiToUtf16(indexName);
  if (FAILED(typeStorage_->OpenStorage(name.c_str(), nullptr, kChildMode, nullptr, 0,
                                       index.Put())) ||
      !index)
    return nullptr;
  // The storage is kept because children are opened exclusively: a second open would fail while
  // the first lives.
  return indexStorages_.emplace(indexName, std::move(index)).first->second.Get();
}

bool Catalogue::ReadDirectory(const std::string& indexName, HGLOBAL* block, size_t* size) {
  *block = nullptr;
  *size = 0;
  std::lock_guard<std::mutex> lock(storageMu_);
  if (!OpenLocked()) return false;
  IStorage* index = IndexStorageLocked(indexName);
  if (!index) return false;
  CQXFluxLecture flux(index, names::kIndexPage);
  if (!flux.GetArchive()) return false;
  // The flux frees its own data, so the caller gets a copy to free with GlobalFree. An empty
  // stream still gets a one-byte block, with *size 0, which tells it from a failure.
  HGLOBAL copy = GlobalAlloc(GMEM_FIXED, flux.size() > 0 ? flux.size() : 1);
  if (!copy) return false;
  if (flux.size() > 0) std::memcpy(copy, flux.data(), flux.size());
  *block = copy;
  *size = flux.size();
  ++stats_.directoryReads;
  stats_.directoryBytes += flux.size();
  return true;
}

// False means only that the file could not be opened. A missing or damaged page returns true and
// leaves block and size untouched, so the caller must set both beforehand.
bool Catalogue::ReadPage(const std::string& indexName, int16_t k, HGLOBAL* block, DWORD* size) {
  std::lock_guard<std::mutex> lock(storageMu_);
  // Logged before anything is opened, so requests that fail are listed too.
  if (pageLog_) pageLog_->push_back(k);
  if (!OpenLocked()) return false;
  IStorage* index = IndexStorageLocked(indexName);
  if (!index) return true;
  std::u16string name = qx::text::AnsiToUtf16(std::to_string(k));
  ComPtr<IStream> stream;
  if (FAILED(index->OpenStream(name.c_str(), nullptr, kChildMode, 0, stream.Put())) || !stream)
    return true;
  BYTE header[8];
  STATSTG st{};
  // Requiring 8 bytes here also keeps the subtraction below from going under zero: a stream of 20
  // bytes allows at most 12 of data.
  if (FAILED(stream->Stat(&st, STATFLAG_NONAME)) || st.cbSize.QuadPart < 8 ||
      !ReadAll(stream.Get(), header, 8))
    return true;
  DWORD s = Le32(header + 4);
  // A size beyond the stream's bytes is a lie: no block rather than a huge
  // allocation that a short read would then waste.
  if (s > st.cbSize.QuadPart - 8) return true;
  // Not zero-filled: every byte is read from the stream before the block is
  // handed out, and a short read frees it.
  HGLOBAL data = GlobalAlloc(GMEM_FIXED, s);
  if (!data) return true;
  if (!ReadAll(stream.Get(), data, s)) {
    GlobalFree(data);
    return true;
  }
  *block = data;
  *size = s;
  ++stats_.pageLoads;
  stats_.compressedBytes += s + 8;
  return true;
}

// ---- caches ------------------------------------------------------------------------

std::shared_ptr<const void> Catalogue::Find(const PageKey& key) {
  std::lock_guard<std::mutex> lock(cacheMu_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // The splice moves the entry to the front without invalidating the iterators held in index_. The
  // shared pointer returned keeps the object alive even if it is evicted meanwhile.
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->object;
}

void Catalogue::Keep(const PageKey& key, std::shared_ptr<const void> object, size_t charge) {
  const size_t limit = limit_.load();
  // The entry's own bookkeeping is charged as well. An object larger than the whole limit is
  // refused, since keeping it would push out everything else.
  charge += sizeof(Cached) + key.index.size();
  if (!object || limit == 0 || charge > limit) return;
  std::lock_guard<std::mutex> lock(cacheMu_);
  auto it = index_.find(key);
  if (it != index_.end()) {  // another reader kept it first
    lru_.splice(lru_.begin(), lru_, it->second);
    return;
  }
  lru_.push_front(Cached{key, std::move(object), charge});
  index_.emplace(key, lru_.begin());
  cachedBytes_ += charge;
  EvictLocked();
}

std::shared_ptr<const void> Catalogue::FindDirectory(const std::string& indexName,
                                                     std::type_index entry) {
  // Directories share the list and the limit with pages; void as the info type marks their keys.
  // These lookups do not count as page hits or misses.
  return Find(PageKey{indexName, entry, std::type_index(typeid(void)), 0});
}

void Catalogue::KeepDirectory(const std::string& indexName, std::type_index entry,
                              std::shared_ptr<const void> directory, size_t bytes) {
  Keep(PageKey{indexName, entry, std::type_index(typeid(void)), 0}, std::move(directory), bytes);
}

std::shared_ptr<const PageData> Catalogue::FindPage(const PageKey& key) {
  auto found = std::static_pointer_cast<const PageData>(Find(key));
  ++(found ? stats_.pageHits : stats_.pageMisses);
  return found;
}

void Catalogue::KeepPage(const PageKey& key, std::shared_ptr<const PageData> page) {
  if (!page) return;
  // Read before the call, because the move in the argument list could empty page first.
  size_t charge = page->Charge();
  Keep(key, std::move(page), charge);
}

// Adds memory a kept page gained later. If the page was evicted already, there is no charge to
// correct; otherwise the growth may evict older entries, or this one.
void Catalogue::PageGrew(const PageKey& key, size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard<std::mutex> lock(cacheMu_);
  auto it = index_.find(key);
  if (it == index_.end()) return;
  it->second->charge += bytes;
  cachedBytes_ += bytes;
  EvictLocked();
}

// The caller holds cacheMu_. Entries leave from the back, least recently used first: with a limit
// of 100 and charges 40, 30, 50 from the front, the 50 goes and 70 remain.
void Catalogue::EvictLocked() {
  const size_t limit = limit_.load();
  while (!lru_.empty() && cachedBytes_.load() > limit) {
    Cached& last = lru_.back();
    cachedBytes_ -= last.charge;
    // Erased before pop_back, which destroys the key that last refers to.
    index_.erase(last.key);
    lru_.pop_back();
    ++stats_.evictions;
  }
}

void Catalogue::ClearCachesLocked() {
  index_.clear();
  lru_.clear();
  cachedBytes_.store(0);
}

}  // namespace qx::engine
