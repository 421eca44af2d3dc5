// IndexManager: everything one encyclopedia installation needs to be
// searched — its registry configuration, the catalogue lists, the tables of
// loaded index data, the open catalogue storage, the expansion component and
// the counters of the status and timing methods. The COM object
// CQXIndexManager3 (module/) owns one and delegates to it; the searches
// (search/) read and update its state.
//
// Strings are Windows-1252.
//
// Threads. Searches may run on several threads at once: the catalogue
// object is thread-safe, the figures are atomic, and the tables of loaded
// index data (loadedIndexes, loadedBaseIndexes, the keyword paging state)
// are guarded by tablesMutex, which every code path touching them holds.
// Load (start-up) must not run while anything else runs on the manager,
// GetStatus excepted (it reads two atomic counters).
#pragma once

#include <qx/com.h>
#include <qx/memory.h>
#include <qx/qxzipunzip.h>
#include <qx/storage.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/paged/catalogue.h"
#include "platform/com/comptr.h"

namespace qx::manager {

// One base's part of one non-paged index, loaded from its "Array" stream.
// Owns both blocks; destroying it frees `expanded`, then `compressed`.
struct IndexBaseRecord {
  int32_t kind = 1;            // 2 for the index "LIBELLE", else 1
  BYTE base = 0;               // base number (index into baseNames)
  int32_t elementCount = 0;    // first 4 bytes of "Array"
  uint32_t compressedSize = 0; // second 4 bytes of "Array"
  uint32_t expandedSize = 0;   // set by the expansion
  HGLOBAL compressed = nullptr;  // exactly compressedSize bytes; null once freed
  HGLOBAL expanded = nullptr;    // null until expanded, and again once freed
  std::string typeName;        // type storage it came from ("IndexPrimaire")
  std::string indexName;

  IndexBaseRecord() = default;
  IndexBaseRecord(const IndexBaseRecord&) = delete;
  IndexBaseRecord& operator=(const IndexBaseRecord&) = delete;
  ~IndexBaseRecord();
};

// The parts of one index, one per base holding data, in the order of the
// index's base list in the catalogue.
using IndexRecordArray = std::vector<std::unique_ptr<IndexBaseRecord>>;

// Catalogue index types, in the order of their delivery file extensions.
struct IndexType {
  const char* extension;  // "IDXP2"
  const char* storage;    // "IndexPrimaire"
};
inline constexpr IndexType kIndexTypes[5] = {
    {"IDXP2", "IndexPrimaire"},
    {"IDXS2", "IndexSecondaire"},
    {"IDXSL2", "IndexSecondaireListe"},
    {"IDXT2", "IndexTertiaire"},
    {"IDXDP2", "IndexPrimaireDicho"},
};

// Delivered data streams: files BASE_NAME.FLUX2 whose root streams the merge
// copies to the root of the catalogue (docs/catalogue.md, "Data streams").
inline constexpr char kDataExtension[] = "FLUX2";

class IndexManager {
 public:
  // Reads "bIndexDecompresse" (HKLM\SOFTWARE\Dorvale\Shared, no message when
  // missing) and creates the manager's own QXZipUnzip; a failed creation
  // leaves `decompressor` null and is not reported.
  IndexManager();
  // Frees every loaded index part, releases the catalogue and the component.
  ~IndexManager();
  IndexManager(const IndexManager&) = delete;
  IndexManager& operator=(const IndexManager&) = delete;

  // ---- configuration and status ----
  // Reads the registry values under HKLM\<registryRoot> and
  // HKLM\SOFTWARE\Dorvale\shared; a failed open or read shows its message box
  // and keeps the field's previous value. The optional value PAGE_CACHE_KB
  // (KiB of index pages the catalogue keeps; 0 turns the cache off) sets
  // the catalogue's cache limit; without it the default stays, silently.
  void ReadConfiguration();
  int32_t GetStatus() const;      // -1 before any merge, else done / total x 100
  // Bytes of every block held (allocator sizes): the loaded index parts, the
  // keyword text block, the resident keyword page and the pages and
  // directories the catalogue keeps.
  int32_t GetUsedMemory() const;
  // Position of the first base name equal to `name` (exact bytes), or -1.
  int32_t FindBase(const std::string& name) const;
  // Position of the first base name equal to `name` ignoring letter case, or -1.
  int32_t FindBaseNoCase(const std::string& name) const;

  // ---- start-up: install deliveries, merge, read the catalogue lists ----
  // IPersistFile::Load. S_OK when the catalogue could be opened at the end,
  // S_FALSE otherwise.
  HRESULT Load(const std::string& fileName);

  // ---- loading and unloading (all bases / one base) ----
  HRESULT LoadIndex(const std::string& name, LONG* elementCount);
  HRESULT UnloadIndex(const std::string& name);
  HRESULT LoadIndexBase(const std::string& name, LONG base, LONG* elementCount);
  HRESULT UnloadIndexBase(const std::string& name, LONG base);
  HRESULT UnloadLibelle();

  // Loaders used by the searches. Both fail (false, *out empty) when no
  // catalogue was loaded, the index is not in the catalogue's index list or
  // the catalogue file cannot be opened; missing storages or streams inside
  // it give success with fewer (or no) parts. A read that fails (the disk)
  // or runs out of memory fails the load, so that a caller that keeps what
  // it loaded never keeps an index with a part less.
  bool LoadAllBases(const std::string& typeName, const std::string& indexName,
                    IndexRecordArray* out, int libelleBase = 0);
  bool LoadOneBase(const std::string& typeName, const std::string& indexName,
                   IndexRecordArray* out, int base);
  // Key of loadedBaseIndexes: the name followed by the character 48 + base.
  static std::string BaseKey(const std::string& name, LONG base);
  // Base numbers are bytes. A number outside 0 ... 255 names no base: its
  // key would be that of the base of its low byte (256 reads as base 0), so
  // the one-base load, unload and search refuse it (S_FALSE).
  static bool IsBaseNumber(LONG base) { return base >= 0 && base <= 255; }

  // ---- expand-on-use ----
  // Expands the part when needed and locks its expanded bytes for reading;
  // null when it cannot be expanded (no component, damaged data). Every
  // successful BeginUse is paired with EndUse, which unlocks and, unless
  // keepExpanded is set or the part has no compressed block any more, frees
  // the expanded block again.
  const BYTE* BeginUse(IndexBaseRecord& record);
  void EndUse(IndexBaseRecord& record);
  // BeginUse at construction, EndUse at the end of the scope (an exception
  // unwinding it included) when BeginUse gave the bytes.
  class PartInUse {
   public:
    PartInUse(IndexManager& m, IndexBaseRecord& r) : m_(m), r_(r), data_(m.BeginUse(r)) {}
    ~PartInUse() {
      if (data_) m_.EndUse(r_);
    }
    PartInUse(const PartInUse&) = delete;
    PartInUse& operator=(const PartInUse&) = delete;
    const BYTE* data() const { return data_; }

   private:
    IndexManager& m_;
    IndexBaseRecord& r_;
    const BYTE* data_;
  };
  // Expands without locking (LoadIndexBase keeps parts expanded).
  bool Expand(IndexBaseRecord& record);

  // Peak tracking of the search in progress.
  void TrackPeak(int32_t bytesInUse) {
    int32_t seen = operationMemory.load();
    while (bytesInUse > seen && !operationMemory.compare_exchange_weak(seen, bytesInUse)) {
    }
  }
  std::string CataloguePath() const { return dataPath + currentFile; }

  // The open catalogue and what is read from its paged indexes: every
  // search opens its indexes here, by name (engine/paged/catalogue.h). Its
  // file is dataPath + currentFile (the catalogue Load read); it is opened
  // on first need, for reading, letting other readers in, and a change of
  // either field makes it forget everything it kept of the old file.
  qx::engine::Catalogue& catalogue() {
    catalogue_.SetPath(currentFile.empty() ? std::string() : CataloguePath());
    return catalogue_;
  }

  // ---- state (read and written by the searches) ----
  std::string registryRoot;   // under HKEY_LOCAL_MACHINE
  std::string indexPath;      // INDEX_PATH, ends with a separator
  std::string livrIndexPath;  // LIVR_INDEX_PATH
  std::string dataPath;       // DATA_PATH
  std::string guiPath;        // GUI_PATH
  std::string language;       // LANGUAGE
  int32_t proximiteFT = 0;    // PROXIMITE_FT
  std::atomic<int32_t> operationMemory{0};
  std::vector<std::string> indexNames;  // catalogue order
  std::vector<std::string> baseNames;   // catalogue order; base number = position
  std::string currentFile;              // upper-cased catalogue name; empty before Load
  std::unordered_map<std::string, IndexRecordArray> loadedIndexes;
  std::unordered_map<std::string, IndexRecordArray> loadedBaseIndexes;
  // The merge's progress: files merged and to merge. Atomic, so a host may
  // poll GetStatus from another thread while Load runs (docs/catalogue.md).
  std::atomic<int32_t> statusDone{0};
  std::atomic<int32_t> statusTotal{0};
  int32_t timeToDecompress = 0;  // nothing measures it
  std::atomic<int32_t> timeToSearch{0};
  std::atomic<int32_t> timeOperation{0};
  std::atomic<int32_t> maxMemoryOperation{0};
  int32_t keepExpanded = 0;  // bIndexDecompresse
  // Keyword paging (search/motsclefs.h): the distinct single-word keywords
  // of "KEYWORD", built once. keywordTextBlock (locked while held, freed by
  // the destructor) holds their texts, upper-cased, each followed by a zero
  // byte; each item of keywordTable names one text by its offset in the
  // block, with the base it came from and the second number of its first
  // entry. keywordCount is 0 until counted. All guarded by tablesMutex.
  struct KeywordItem {
    uint32_t text = 0;    // offset in keywordTextBlock
    BYTE base = 0;
    int32_t number = 0;   // second number of the keyword's first entry
  };
  HGLOBAL keywordTextBlock = nullptr;
  std::vector<KeywordItem> keywordTable;
  int32_t keywordCount = 0;
  int32_t keywordTextSize = 0;
  // The resident keyword page (ChargeKWCombi until LibereKWCombi): the
  // expanded bytes of page 1 of "KEYWORD" in a fixed block of its own, and
  // their size. Null when none is held. Guarded by tablesMutex; counted by
  // GetUsedMemory; freed by FreeResidentPage and the destructor.
  HGLOBAL residentKeywordPage = nullptr;
  DWORD residentKeywordPageSize = 0;
  void FreeResidentPage();
  qx::com::ComPtr<IQXZipUnzip> decompressor;  // the manager's own; null when it could not be made
  std::atomic<int32_t> jaugeRecherche{1};
  // Held by every code path that reads or changes loadedIndexes,
  // loadedBaseIndexes or the keyword paging state.
  mutable std::recursive_mutex tablesMutex;

 private:
  // deliveries: one list per index type (kIndexTypes order), then the
  // delivered data stream files.
  bool MergeCatalogue(const std::vector<std::vector<std::string>>& deliveries);
  bool ReadCatalogueLists();
  // The frame both loaders share: clears *out, checks the catalogue and the
  // index name, opens <typeName>/<indexName> in the catalogue and hands its
  // storage to `read(IStorage*) -> bool`, under the catalogue's storage
  // lock; *out is emptied again when read fails.
  template <class Read>
  bool LoadParts(const std::string& typeName, const std::string& indexName,
                 IndexRecordArray* out, Read read);
  // Appends at most one record: the part of base `baseNumber`, when stored.
  bool ReadBaseRecord(IStorage* indexStorage, const std::string& typeName,
                      const std::string& indexName, int baseNumber, IndexRecordArray* out);

  qx::engine::Catalogue catalogue_;
};

// Text helpers shared by the manager and the searches.
std::u16string Wide(const std::string& ansi);        // Windows-1252 -> UTF-16
std::string Utf8Path(const std::string& ansiPath);   // Windows-1252 -> UTF-8

}  // namespace qx::manager
