#include "manager/index_manager.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/core/flux.h"
#include "platform/com/comptr.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"

namespace qx::manager {

using qx::com::ComPtr;

std::u16string Wide(const std::string& ansi) { return qx::text::AnsiToUtf16(ansi); }
std::string Utf8Path(const std::string& ansiPath) { return qx::text::AnsiToUtf8(ansiPath); }

IndexBaseRecord::~IndexBaseRecord() {
  if (expanded) GlobalFree(expanded);
  if (compressed) GlobalFree(compressed);
}

IndexManager::IndexManager() {
  COXRegistry shared;
  DWORD value = 0;
  if (shared.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\Shared", KEY_ALL_ACCESS) &&
      shared.GetValue("bIndexDecompresse", &value))
    keepExpanded = static_cast<int32_t>(value);
  if (FAILED(CoCreateInstance(CLSID_QXZipUnzip, nullptr, CLSCTX_INPROC_SERVER, IID_IQXZipUnzip,
                              decompressor.PutVoid())))
    decompressor = nullptr;
}

IndexManager::~IndexManager() {
  if (keywordTextBlock) {
    GlobalUnlock(keywordTextBlock);
    GlobalFree(keywordTextBlock);
    keywordTextBlock = nullptr;
  }
  FreeResidentPage();
  loadedIndexes.clear();
  loadedBaseIndexes.clear();
  catalogue_.Reset();
  decompressor = nullptr;
}

// ---- configuration ----------------------------------------------------------

namespace {
void Message(const std::string& text, const std::string& caption) {
  MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

const char kPageCacheValue[] = "PAGE_CACHE_KB";

void ReadString(const COXRegistry& key, const char* name, const std::string& caption,
                std::string* field) {
  std::string value;
  // A field is written only when its value changes: searches running on
  // other threads read the configuration while a method reads it again.
  if (key.IsOpen() && key.GetValue(name, &value)) {
    if (*field != value) *field = value;
  }
  else
    Message(std::string("GetValue Fail on ") + name, caption);
}

// A folder setting is a prefix to which file names are appended: one given
// without its final separator means the same folder to the user, so the
// separator is added (the kind the value already uses, "\" by default).
void ReadFolder(const COXRegistry& key, const char* name, const std::string& caption,
                std::string* field) {
  std::string value = *field;
  ReadString(key, name, caption, &value);
  if (!value.empty() && value.back() != '\\' && value.back() != '/')
    value += value.find('/') != std::string::npos && value.find('\\') == std::string::npos ? '/' : '\\';
  if (*field != value) *field = value;
}
}  // namespace

void IndexManager::ReadConfiguration() {
  {
    COXRegistry root;
    if (!root.Open(HKEY_LOCAL_MACHINE, registryRoot, KEY_READ)) Message("OpenKey Fail", registryRoot);
    ReadFolder(root, "INDEX_PATH", registryRoot, &indexPath);
    ReadFolder(root, "LIVR_INDEX_PATH", registryRoot, &livrIndexPath);
    ReadFolder(root, "DATA_PATH", registryRoot, &dataPath);
    ReadString(root, "LANGUAGE", registryRoot, &language);
    DWORD proximity = 0;
    if (root.IsOpen() && root.GetValue("PROXIMITE_FT", &proximity)) {
      if (proximiteFT != static_cast<int32_t>(proximity)) proximiteFT = static_cast<int32_t>(proximity);
    }
    else
      Message("GetValue Fail on PROXIMITE_FT", registryRoot);
    // Optional: without it the catalogue keeps its default cache size.
    DWORD cacheKb = 0;
    if (root.IsOpen() && root.GetValue(kPageCacheValue, &cacheKb))
      catalogue_.SetCacheLimit(static_cast<size_t>(cacheKb) * 1024);
  }
  const std::string sharedKey = "SOFTWARE\\Dorvale\\shared";
  COXRegistry shared;
  if (!shared.Open(HKEY_LOCAL_MACHINE, sharedKey, KEY_READ)) Message("OpenKey Fail", sharedKey);
  ReadFolder(shared, "GUI_PATH", sharedKey, &guiPath);
}

int32_t IndexManager::GetStatus() const {
  const int32_t total = statusTotal.load(), done = statusDone.load();
  if (total == 0) return -1;
  return static_cast<int32_t>(static_cast<double>(done) / total * 100.0);
}

int32_t IndexManager::GetUsedMemory() const {
  std::lock_guard<std::recursive_mutex> lock(tablesMutex);
  size_t total = catalogue_.CachedBytes();
  auto add = [&total](const std::unordered_map<std::string, IndexRecordArray>& table) {
    for (const auto& [name, parts] : table)
      for (const auto& r : parts) {
        if (r->expanded) total += GlobalSize(r->expanded);
        if (r->compressed) total += GlobalSize(r->compressed);
      }
  };
  add(loadedIndexes);
  add(loadedBaseIndexes);
  if (keywordTextBlock) total += GlobalSize(keywordTextBlock);
  if (residentKeywordPage) total += GlobalSize(residentKeywordPage);
  return static_cast<int32_t>(std::min<size_t>(total, INT32_MAX));
}

void IndexManager::FreeResidentPage() {
  std::lock_guard<std::recursive_mutex> lock(tablesMutex);
  if (residentKeywordPage) GlobalFree(residentKeywordPage);
  residentKeywordPage = nullptr;
  residentKeywordPageSize = 0;
}

int32_t IndexManager::FindBase(const std::string& name) const {
  for (size_t i = 0; i < baseNames.size(); ++i)
    if (baseNames[i] == name) return static_cast<int32_t>(i);
  return -1;
}

int32_t IndexManager::FindBaseNoCase(const std::string& name) const {
  std::string wanted = qx::text::Upper(name);
  for (size_t i = 0; i < baseNames.size(); ++i)
    if (qx::text::Upper(baseNames[i]) == wanted) return static_cast<int32_t>(i);
  return -1;
}

// ---- expand-on-use ------------------------------------------------------------

bool IndexManager::Expand(IndexBaseRecord& r) {
  if (r.expanded) return true;
  if (!decompressor || !r.compressed) return false;
  HGLOBAL out = nullptr;
  DWORD size = 0;
  if (FAILED(decompressor->Expand(r.compressed, r.compressedSize, &out, &size)) || !out) {
    if (out) GlobalFree(out);
    return false;
  }
  r.expanded = out;
  r.expandedSize = size;
  return true;
}

const BYTE* IndexManager::BeginUse(IndexBaseRecord& r) {
  if (!Expand(r)) return nullptr;
  return static_cast<const BYTE*>(GlobalLock(r.expanded));
}

void IndexManager::EndUse(IndexBaseRecord& r) {
  if (!r.expanded) return;
  GlobalUnlock(r.expanded);
  // A part loaded for one base has no compressed data any more: it stays
  // expanded whatever bIndexDecompresse says.
  if (!keepExpanded && r.compressed) {
    GlobalFree(r.expanded);
    r.expanded = nullptr;
  }
}

// ---- catalogue and loaders --------------------------------------------------------

namespace {
// The catalogue is only read: children of a read-only root are opened
// read-only and, as the storage API requires, exclusively.
constexpr DWORD kReadChild = STGM_READ | STGM_SHARE_EXCLUSIVE;


// A failure that says nothing about what the catalogue holds: the disk
// failed or memory ran out. A part that meets one is not taken for a missing
// or damaged one: the load fails, so that no index is kept with a part
// less and a later call reads it again.
bool Transient(HRESULT hr) {
  return hr == STG_E_READFAULT || hr == STG_E_INSUFFICIENTMEMORY || hr == E_OUTOFMEMORY;
}
}  // namespace

// Reads the "Array" stream of the base storage "<baseNumber>" into a record:
//   offset 0  4 bytes  element count (little-endian)
//   offset 4  4 bytes  compressed size S
//   offset 8  S bytes  compressed block
bool IndexManager::ReadBaseRecord(IStorage* indexStorage, const std::string& typeName,
                                  const std::string& indexName, int baseNumber,
                                  IndexRecordArray* out) {
  ComPtr<IStorage> base;
  std::u16string baseName = Wide(std::to_string(baseNumber));
  HRESULT hr = indexStorage->OpenStorage(baseName.c_str(), nullptr, kReadChild, nullptr, 0,
                                         base.Put());
  if (FAILED(hr)) return !Transient(hr);  // a base without data is skipped
  ComPtr<IStream> stream;
  bool ok = true;
  hr = base->OpenStream(u"Array", nullptr, kReadChild, 0, stream.Put());
  if (Transient(hr)) return false;
  if (SUCCEEDED(hr)) {
    BYTE header[8];
    ULONG got = 0;
    hr = stream->Read(header, sizeof header, &got);
    if (Transient(hr)) return false;
    if (SUCCEEDED(hr) && got == sizeof header) {
      auto r = std::make_unique<IndexBaseRecord>();
      r->kind = indexName == "LIBELLE" ? 2 : 1;
      r->base = static_cast<BYTE>(baseNumber);
      r->typeName = typeName;
      r->indexName = indexName;
      std::memcpy(&r->elementCount, header, 4);
      std::memcpy(&r->compressedSize, header + 4, 4);
      // The stored size must match the stream, so a lying header cannot make
      // us allocate more than the file holds.
      STATSTG st{};
      if (SUCCEEDED(stream->Stat(&st, STATFLAG_NONAME)) &&
          st.cbSize.QuadPart >= 8 + static_cast<ULONGLONG>(r->compressedSize)) {
        r->compressed = GlobalAlloc(GPTR, r->compressedSize);
        if (!r->compressed) {
          ok = false;
        } else {
          ULONG read = 0;
          hr = r->compressedSize == 0 ? S_OK
                                      : stream->Read(r->compressed, r->compressedSize, &read);
          if (Transient(hr))
            ok = false;
          else if (SUCCEEDED(hr) && read == r->compressedSize)
            out->push_back(std::move(r));
        }
      }
    }
  }
  return ok;
}

template <class Read>
bool IndexManager::LoadParts(const std::string& typeName, const std::string& indexName,
                             IndexRecordArray* out, Read read) {
  out->clear();
  if (currentFile.empty()) return false;
  bool known = false;
  for (const std::string& n : indexNames) known = known || n == indexName;
  if (!known) return false;
  bool ok = true;
  // A catalogue that cannot be opened is a failure, not an empty index: the
  // caller caches nothing and a later call tries again.
  bool opened = catalogue().WithRoot([&](IStorage* root) {
    ComPtr<IStorage> typeStorage, indexStorage;
    HRESULT hr = root->OpenStorage(Wide(typeName).c_str(), nullptr, kReadChild, nullptr, 0,
                                   typeStorage.Put());
    if (SUCCEEDED(hr))
      hr = typeStorage->OpenStorage(Wide(indexName).c_str(), nullptr, kReadChild, nullptr, 0,
                                    indexStorage.Put());
    if (FAILED(hr)) {
      ok = !Transient(hr);  // missing storages: no parts
      return;
    }
    ok = read(indexStorage.Get());
  });
  if (!opened || !ok) out->clear();
  return opened && ok;
}

bool IndexManager::LoadAllBases(const std::string& typeName, const std::string& indexName,
                                IndexRecordArray* out, int libelleBase) {
  return LoadParts(typeName, indexName, out, [&](IStorage* indexStorage) {
    std::vector<WORD> bases;
    if (indexName == "LIBELLE") {
      bases.push_back(static_cast<WORD>(libelleBase));
    } else {
      CQXFluxLecture content(indexStorage, "Content");
      if (auto* ar = content.GetArchive()) {
        if (!ar->ReadWordArray(&bases)) {
          if (ar->outOfMemory()) return false;
          bases.clear();
        }
      } else if (Transient(content.status())) {
        return false;
      }
    }
    bool ok = true;
    for (WORD w : bases)
      ok = ReadBaseRecord(indexStorage, typeName, indexName,
                          static_cast<int16_t>(w) == -1 ? -1 : w, out) &&
           ok;
    return ok;
  });
}

bool IndexManager::LoadOneBase(const std::string& typeName, const std::string& indexName,
                               IndexRecordArray* out, int base) {
  return LoadParts(typeName, indexName, out, [&](IStorage* indexStorage) {
    return ReadBaseRecord(indexStorage, typeName, indexName, base & 0xFF, out);
  });
}

std::string IndexManager::BaseKey(const std::string& name, LONG base) {
  return name + static_cast<char>(static_cast<BYTE>(48 + base));
}

HRESULT IndexManager::LoadIndex(const std::string& name, LONG* elementCount) {
  std::lock_guard<std::recursive_mutex> lock(tablesMutex);
  DWORD start = GetTickCount();
  *elementCount = 0;
  auto it = loadedIndexes.find(name);
  if (it == loadedIndexes.end()) {
    IndexRecordArray parts;
    if (!LoadAllBases("IndexPrimaire", name, &parts, 0)) return S_FALSE;
    it = loadedIndexes.emplace(name, std::move(parts)).first;
  }
  for (const auto& r : it->second) *elementCount += r->elementCount;
  timeOperation = static_cast<int32_t>(GetTickCount() - start);
  return S_OK;
}

HRESULT IndexManager::UnloadIndex(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(tablesMutex);
  if (name == "LIBELLE") return UnloadLibelle();
  // What the catalogue keeps of a paged index of that name goes too.
  catalogue_.Forget(name);
  return loadedIndexes.erase(name) ? S_OK : S_FALSE;
}

HRESULT IndexManager::LoadIndexBase(const std::string& name, LONG base, LONG* elementCount) {
  std::lock_guard<std::recursive_mutex> lock(tablesMutex);
  DWORD start = GetTickCount();
  *elementCount = 0;
  if (!IsBaseNumber(base)) return S_FALSE;
  std::string key = BaseKey(name, base);
  if (loadedBaseIndexes.count(key)) {
    timeOperation = static_cast<int32_t>(GetTickCount() - start);
    return S_OK;
  }
  IndexRecordArray parts;
  if (!LoadOneBase("IndexPrimaire", name, &parts, base)) return S_FALSE;
  for (auto& r : parts) Expand(*r);
  if (parts.empty()) return S_FALSE;
  // The part is kept expanded only (its compressed copy is kept when it
  // could not be expanded, so the data are not lost).
  IndexBaseRecord& first = *parts.front();
  if (first.compressed && first.expanded) {
    GlobalFree(first.compressed);
    first.compressed = nullptr;
  }
  for (const auto& r : parts) *elementCount += r->elementCount;
  loadedBaseIndexes.emplace(key, std::move(parts));
  return S_OK;
}

HRESULT IndexManager::UnloadIndexBase(const std::string& name, LONG base) {
  if (!IsBaseNumber(base)) return S_FALSE;
  std::lock_guard<std::recursive_mutex> lock(tablesMutex);
  catalogue_.Forget(name);
  return loadedBaseIndexes.erase(BaseKey(name, base)) ? S_OK : S_FALSE;
}

// The labels the manager holds are the pages of the label indexes that the
// catalogue keeps: they are let go.
HRESULT IndexManager::UnloadLibelle() {
  catalogue_.Forget("Libelle");
  catalogue_.Forget("Titre");
  return S_OK;
}

}  // namespace qx::manager
