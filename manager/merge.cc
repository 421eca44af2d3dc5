// Start-up of the index manager: install the index files delivered into the
// delivery folder, rebuild the catalogue from every index file when
// something was delivered (the index merge), then read the catalogue's base
// and index lists.
//
// The new catalogue is built in a temporary file beside the old one and
// renamed over it only once it is complete; delivered files stay in the
// delivery folder until then and are moved into the index folder after the
// rename. So a merge that fails, or a process killed half-way, leaves the
// old catalogue in place and the deliveries still waiting for the next
// start. The new catalogue and its rename reach the disk before the first
// delivery is moved, so a power cut cannot leave the deliveries installed
// but missing from the catalogue.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include <qx/qxzipunzip.h>

#include "engine/core/flux.h"
#include "gauge/jauge.h"
#include "manager/index_manager.h"
#include "platform/com/comptr.h"
#include "platform/fs/fs.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"

namespace qx::manager {
namespace {

using qx::com::ComPtr;
using qx::text::Upper;

void Message(const char* text) { MessageBoxA(nullptr, text, "QXIndex3", MB_OK); }

// Files of "<dir>*.<ext>" (Windows-1252 in and out).
std::vector<std::string> ListPattern(const std::string& dir, const char* ext) {
  std::vector<std::string> out;
  for (const std::string& f : qx::fs::ListFiles(Utf8Path(dir + "*." + ext)))
    out.push_back(qx::text::Utf8ToAnsi(f));
  return out;
}

std::string FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads A and B from "A_B.<ext>" as the pattern "%[^_]_%[^.]." does: A is
// the text up to the first underscore, B the text up to the next dot.
void SplitName(const std::string& name, std::string* a, std::string* b) {
  a->clear();
  b->clear();
  size_t us = name.find('_');
  if (us == 0) return;
  *a = name.substr(0, us);
  if (us == std::string::npos) return;
  size_t dot = name.find('.', us + 1);
  if (dot == us + 1) return;
  *b = name.substr(us + 1, dot == std::string::npos ? std::string::npos : dot - us - 1);
}

// fsync of a file or a folder (Linux path); false when it cannot be done.
bool SyncPath(const std::string& path, bool folder) {
  int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Catalogue access of the merge. The new catalogue is written (read-write,
// exclusive); the old one is only held (read-only, exclusive) so that no
// reader has it open while it is replaced.
constexpr DWORD kWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kHold = STGM_READ | STGM_SHARE_EXCLUSIVE;

const char kNoComponent[] =
    "Le composant QXZipUnzip est introuvable : la fusion des index est remise au prochain "
    "d\xE9marrage.";

const char kCopyFailed[] =
    " Une erreur est survenue lors de la fusion des index, veuillez lib\xE9rer de "
    "l\x92" "espace disque, red\xE9marrer votre PC et relancer Orvane.";

ComPtr<IStorage> OpenOrCreate(IStorage* parent, const std::string& name) {
  ComPtr<IStorage> child;
  std::u16string w = Wide(name);
  if (SUCCEEDED(parent->OpenStorage(w.c_str(), nullptr, kWrite, nullptr, 0, child.Put())))
    return child;
  if (SUCCEEDED(parent->CreateStorage(w.c_str(), kWrite, 0, 0, child.Put()))) return child;
  return nullptr;
}

// Copies the whole content of the compound file `source` into `dest`.
bool CopyFileInto(const std::string& source, IStorage* dest) {
  ComPtr<IStorage> src;
  std::u16string w = Wide(source);
  if (FAILED(StgOpenStorage(w.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                            src.Put())))
    return false;
  return SUCCEEDED(src->CopyTo(0, nullptr, nullptr, dest));
}

// One step of the merge: a sort key INDEX_BASE.EXT and the file it names.
struct MergeItem {
  std::string key;
  std::string source;
  int type;
};

// Splits a sort key at its last underscore and its last dot: the index
// name, the base name (empty when the key has no such parts).
void SplitKey(const std::string& key, std::string* index, std::string* base) {
  size_t us = key.rfind('_');
  size_t dot = key.rfind('.');
  *index = us == std::string::npos ? "" : key.substr(0, us);
  *base = us == std::string::npos || dot == std::string::npos || dot < us
              ? ""
              : key.substr(us + 1, dot - us - 1);
}

// Every index file of the index folder, the delivered ones taking the
// place of installed files of the same name, as merge items sorted by
// their key; the MEDICAL base of the ID index is handled last.
std::vector<MergeItem> CollectItems(const std::string& indexPath,
                                    const std::vector<std::vector<std::string>>& deliveries) {
  std::map<std::string, MergeItem> byName;  // upper-cased file name
  for (int t = 0; t < 5; ++t) {
    for (const std::string& p : ListPattern(indexPath, kIndexTypes[t].extension))
      byName[Upper(FileNameOf(p))] = {"", p, t};
    for (const std::string& p : deliveries[t]) byName[Upper(FileNameOf(p))] = {"", p, t};
  }
  std::vector<MergeItem> items;
  for (auto& [name, item] : byName) {
    std::string n = name == "MEDICAL_ID.IDXP2" ? "ZZZMEDICAL_ID.IDXP2" : name;
    std::string a, b;
    SplitName(n, &a, &b);
    item.key = b + "_" + a + "." + kIndexTypes[item.type].extension;
    items.push_back(item);
  }
  std::sort(items.begin(), items.end(), [](const MergeItem& x, const MergeItem& y) {
    return qx::text::CompareNoCase(x.key, y.key) < 0;
  });
  auto medical = std::find_if(items.begin(), items.end(), [](const MergeItem& i) {
    return i.key == "ID_ZZZMEDICAL.IDXP2";
  });
  if (medical == items.end())
    Message("Impossible de trouver la base ZZZMEDICAL.");
  else
    medical->key = "ID_MEDICAL.IDXP2";
  return items;
}

// The data stream files of the index folder, the delivered ones taking the
// place of installed files of the same name, in name order (letter case
// ignored).
std::vector<std::string> CollectDataFiles(const std::string& indexPath,
                                          const std::vector<std::string>& delivered) {
  std::map<std::string, std::string> byName;  // upper-cased file name -> path
  for (const std::string& p : ListPattern(indexPath, kDataExtension))
    byName[Upper(FileNameOf(p))] = p;
  for (const std::string& p : delivered) byName[Upper(FileNameOf(p))] = p;
  std::vector<std::string> files;
  for (auto& [name, path] : byName) files.push_back(path);
  return files;
}

// Copies every root stream of the data file `source` to the root of the
// catalogue. A name the catalogue already holds (its lists "Content", a
// type storage, a stream of an earlier data file) is left as it is; the
// file's storages are not data streams and are not copied. False when the
// file cannot be read or a copy fails.
bool CopyDataStreams(const std::string& source, IStorage* catalogue) {
  ComPtr<IStorage> src;
  if (FAILED(StgOpenStorage(Wide(source).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE,
                            nullptr, 0, src.Put())))
    return false;
  ComPtr<IEnumSTATSTG> items;
  if (FAILED(src->EnumElements(0, nullptr, 0, items.Put()))) return false;
  STATSTG st{};
  ULONG got = 0;
  bool ok = true;
  while (items->Next(1, &st, &got) == S_OK && got == 1) {
    std::u16string name = st.pwcsName ? std::u16string(st.pwcsName) : std::u16string();
    CoTaskMemFree(st.pwcsName);
    if (st.type != STGTY_STREAM || name.empty() || qx::text::CompareNoCase(std::u16string_view(name), u"Content") == 0)
      continue;
    HRESULT hr = src->MoveElementTo(name.c_str(), catalogue, name.c_str(), STGMOVE_COPY);
    if (FAILED(hr) && hr != STG_E_FILEALREADYEXISTS) ok = false;
  }
  return ok;
}

// Writes the index lists of the new catalogue as the merge meets them.
class CatalogueWriter {
 public:
  CatalogueWriter(IStorage* catalogue, const std::vector<std::string>& baseList)
      : catalogue_(catalogue), baseList_(baseList) {}

  // Copies one index file into its place; false when the copy failed.
  bool Add(const MergeItem& item) {
    std::string index, base;
    SplitKey(item.key, &index, &base);
    if ((index.empty() || base.empty()) && base != "ALL") return true;  // skipped
    NoteIndex(index);
    if (base == "ALL") {
      ComPtr<IStorage> type = OpenOrCreate(catalogue_, kIndexTypes[item.type].storage);
      ComPtr<IStorage> target = type ? OpenOrCreate(type.Get(), index) : nullptr;
      return target && CopyFileInto(item.source, target.Get());
    }
    int number = -1;
    for (size_t i = 0; i < baseList_.size(); ++i)
      if (baseList_[i] == base) {
        number = static_cast<int>(i);
        break;
      }
    int typeNumber = index == "LIBELLE" ? 0 : item.type;
    auto listKey = std::make_pair(typeNumber, index);
    if (!baseLists_.count(listKey)) baseListOrder_.push_back(listKey);
    baseLists_[listKey].push_back(static_cast<WORD>(number));
    ComPtr<IStorage> type = OpenOrCreate(catalogue_, kIndexTypes[typeNumber].storage);
    ComPtr<IStorage> indexStorage = type ? OpenOrCreate(type.Get(), index) : nullptr;
    ComPtr<IStorage> baseStorage;
    if (indexStorage)
      indexStorage->CreateStorage(Wide(std::to_string(number)).c_str(), STGM_CREATE | kWrite, 0,
                                  0, baseStorage.Put());
    return baseStorage && CopyFileInto(item.source, baseStorage.Get());
  }

  // The base-number lists of the non-paged types, then the catalogue's
  // own lists; false when one of them could not be written.
  bool Finish() {
    bool written = true;
    for (const auto& listKey : baseListOrder_) {
      if (listKey.first == 4) continue;
      ComPtr<IStorage> type = OpenOrCreate(catalogue_, kIndexTypes[listKey.first].storage);
      ComPtr<IStorage> index = type ? OpenOrCreate(type.Get(), listKey.second) : nullptr;
      if (!index) {
        written = false;
        continue;
      }
      CQXFluxEcriture content(index.Get(), "Content", 4096);
      content.GetArchive()->WriteWordArray(baseLists_[listKey]);
      written = SUCCEEDED(content.Close()) && written;
    }
    {
      CQXFluxEcriture content(catalogue_, "Content", 4096);
      content.GetArchive()->WriteStringArray(baseList_);
      content.GetArchive()->WriteStringArray(indexList_);
      written = SUCCEEDED(content.Close()) && written;
    }
    return SUCCEEDED(catalogue_->Commit(STGC_DEFAULT)) && written;
  }

 private:
  void NoteIndex(const std::string& name) {
    if (std::find(indexList_.begin(), indexList_.end(), name) == indexList_.end())
      indexList_.push_back(name);
  }

  IStorage* catalogue_;
  const std::vector<std::string>& baseList_;
  std::vector<std::string> indexList_;  // in order of first appearance
  // Base-number lists per (type, index), in the order the merge meets them.
  std::map<std::pair<int, std::string>, std::vector<WORD>> baseLists_;
  std::vector<std::pair<int, std::string>> baseListOrder_;
};

// The deliveries move into the index folder once the catalogue holds them.
void InstallDeliveries(const std::string& indexPath,
                       const std::vector<std::vector<std::string>>& deliveries) {
  for (const auto& list : deliveries)
    for (const std::string& s : list) {
      std::string target = indexPath + "\\" + FileNameOf(Upper(s));
      qx::fs::DeleteFile(Utf8Path(target));
      qx::fs::MoveFile(Utf8Path(s), Utf8Path(target));
    }
}

}  // namespace

HRESULT IndexManager::Load(const std::string& fileName) {
  ReadConfiguration();
  if (registryRoot.empty() || indexPath.empty() || livrIndexPath.empty() || dataPath.empty() ||
      guiPath.empty())
    return S_FALSE;
  if (!currentFile.empty()) {
    Message("Non de fichier vide !!!");
    return S_FALSE;
  }
  // Without a name the catalogue path would be the data folder itself.
  if (fileName.empty()) return S_FALSE;
  currentFile = Upper(fileName);
  indexNames.clear();
  baseNames.clear();
  // Nothing read before may outlive a merge that replaces the catalogue.
  catalogue_.Reset();

  std::vector<std::vector<std::string>> deliveries;
  bool delivered = false;
  for (const IndexType& t : kIndexTypes) {
    deliveries.push_back(ListPattern(livrIndexPath, t.extension));
    delivered = delivered || !deliveries.back().empty();
  }
  deliveries.push_back(ListPattern(livrIndexPath, kDataExtension));
  delivered = delivered || !deliveries.back().empty();
  bool mergeOk = true;
  if (delivered) mergeOk = MergeCatalogue(deliveries);
  catalogue_.SetPath(CataloguePath());
  bool opened = ReadCatalogueLists();
  return opened && mergeOk ? S_OK : S_FALSE;
}

bool IndexManager::ReadCatalogueLists() {
  return catalogue_.WithRoot([&](IStorage* root) {
    CQXFluxLecture content(root, "Content");
    if (auto* ar = content.GetArchive()) {
      std::vector<std::string> bases, indexes;
      if (ar->ReadStringArray(&bases)) baseNames = std::move(bases);
      if (ar->ReadStringArray(&indexes)) indexNames = std::move(indexes);
    }
  });
}

// Returns false only when the copy of an index file failed (the caller then
// reports the failure); a merge that cannot start (no base list, catalogue
// not creatable, old catalogue held open by a reader) leaves everything as
// it was and returns true.
bool IndexManager::MergeCatalogue(const std::vector<std::vector<std::string>>& deliveries) {
  std::vector<std::string> baseList;
  if (!qx::fs::ReadLines(Utf8Path(dataPath + "Bases.txt"), &baseList)) {
    Message("Impossible de charger la liste des bases (bases.txt).\r\nLa fusion est annul\xE9" "e.");
    return true;
  }
  // Every stream of the new catalogue is written through the ZIP component:
  // without it the merge cannot be made, and says so (the deliveries wait).
  {
    ComPtr<IQXZipUnzip> zip;
    if (FAILED(CoCreateInstance(CLSID_QXZipUnzip, nullptr, CLSCTX_INPROC_SERVER, IID_IQXZipUnzip,
                                zip.PutVoid()))) {
      Message(kNoComponent);
      return true;
    }
  }
  const std::string finalPath = CataloguePath();
  const std::string tempPath = finalPath + ".new";
  // The old catalogue, held exclusively until the new one replaces it: a
  // reader (another manager, another process) that has it open keeps the
  // deliveries waiting, and none can open it half-way through.
  // (A file that is not a compound file is not held by anyone: the merge
  // replaces it.)
  ComPtr<IStorage> held;
  if (qx::fs::Exists(Utf8Path(finalPath))) {
    HRESULT hr = StgOpenStorage(Wide(finalPath).c_str(), nullptr, kHold, nullptr, 0, held.Put());
    if (hr == STG_E_SHAREVIOLATION || hr == STG_E_LOCKVIOLATION) return true;
  }

  HFONT font = qx::gauge::CreateGaugeFont(10);
  CJaugeWnd gauge(100, font, "fusion des index", guiPath);
  gauge.LowerText() = "Vantelis";
  gauge.Create();
  gauge.SetPosition(GetStatus());
  auto closeGauge = [&] {
    gauge.Destroy();
    if (font) DeleteObject(reinterpret_cast<HGDIOBJ>(font));
    font = nullptr;
  };

  std::vector<MergeItem> items = CollectItems(indexPath, deliveries);
  const std::vector<std::string> dataFiles =
      CollectDataFiles(indexPath, deliveries.size() > 5 ? deliveries[5] : std::vector<std::string>());
  statusTotal = static_cast<int32_t>(items.size() + dataFiles.size());

  // The new catalogue, beside the old one until it is complete.
  ComPtr<IStorage> catalogue;
  if (FAILED(StgCreateDocfile(Wide(tempPath).c_str(), STGM_CREATE | kWrite, 0, catalogue.Put()))) {
    closeGauge();
    return true;
  }
  auto discard = [&] {
    catalogue.Reset();
    qx::fs::DeleteFile(Utf8Path(tempPath));
  };

  bool written = true;
  {
    CatalogueWriter writer(catalogue.Get(), baseList);
    for (const MergeItem& item : items) {
      if (!writer.Add(item)) {
        discard();
        Message(kCopyFailed);
        closeGauge();
        return false;
      }
      ++statusDone;
      gauge.SetPosition(GetStatus());
      PumpMessages();
    }
    // Data streams after the indexes: a stream never takes the name of a
    // type storage.
    for (const std::string& file : dataFiles) {
      if (!CopyDataStreams(file, catalogue.Get())) {
        discard();
        Message(kCopyFailed);
        closeGauge();
        return false;
      }
      ++statusDone;
      gauge.SetPosition(GetStatus());
      PumpMessages();
    }
    written = writer.Finish();
  }
  catalogue.Reset();
  closeGauge();

  const std::string tempFile = qx::fs::Resolve(Utf8Path(tempPath));
  const std::string finalFile = qx::fs::Resolve(Utf8Path(finalPath));
  const std::string dataFolder = qx::fs::Resolve(Utf8Path(dataPath));
  if (!written || !SyncPath(tempFile, false) ||
      std::rename(tempFile.c_str(), finalFile.c_str()) != 0 || !SyncPath(dataFolder, true)) {
    discard();
    Message(kCopyFailed);
    return false;
  }
  held.Reset();
  InstallDeliveries(indexPath, deliveries);
  return true;
}

}  // namespace qx::manager
