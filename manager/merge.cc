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

#include "engine/core/flux.h"
#include "gauge/jauge.h"
#include "manager/index_manager.h"
#include "platform/fs/fs.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"

namespace qx::manager {
namespace {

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

IStorage* OpenOrCreate(IStorage* parent, const std::string& name) {
  IStorage* child = nullptr;
  const DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  std::u16string w = Wide(name);
  if (SUCCEEDED(parent->OpenStorage(w.c_str(), nullptr, mode, nullptr, 0, &child))) return child;
  if (SUCCEEDED(parent->CreateStorage(w.c_str(), mode, 0, 0, &child))) return child;
  return nullptr;
}

// Copies the whole content of the compound file `source` into `dest`.
bool CopyFileInto(const std::string& source, IStorage* dest) {
  IStorage* src = nullptr;
  std::u16string w = Wide(source);
  if (FAILED(StgOpenStorage(w.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                            &src)))
    return false;
  HRESULT hr = src->CopyTo(0, nullptr, nullptr, dest);
  src->Release();
  return SUCCEEDED(hr);
}

// One step of the merge: a sort key INDEX_BASE.EXT and the file it names.
struct MergeItem {
  std::string key;
  std::string source;
  int type;
};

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

  std::vector<std::vector<std::string>> deliveries;
  bool delivered = false;
  for (const IndexType& t : kIndexTypes) {
    deliveries.push_back(ListPattern(livrIndexPath, t.extension));
    delivered = delivered || !deliveries.back().empty();
  }
  bool mergeOk = true;
  if (delivered) mergeOk = MergeCatalogue(deliveries);
  bool opened = ReadCatalogueLists();
  return opened && mergeOk ? S_OK : S_FALSE;
}

bool IndexManager::ReadCatalogueLists() {
  IStorage* catalogue = nullptr;
  std::u16string path = Wide(CataloguePath());
  if (FAILED(StgOpenStorage(path.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr,
                            0, &catalogue)))
    return false;
  {
    CQXFluxLecture content(catalogue, "Content");
    if (auto* ar = content.GetArchive()) {
      std::vector<std::string> bases, indexes;
      if (ar->ReadStringArray(&bases)) baseNames = std::move(bases);
      if (ar->ReadStringArray(&indexes)) indexNames = std::move(indexes);
    }
  }
  catalogue->Release();
  return true;
}

// Returns false only when the copy of an index file failed (the caller then
// reports the failure); a merge that cannot start (no base list, catalogue
// not creatable) leaves everything as it was and returns true.
bool IndexManager::MergeCatalogue(const std::vector<std::vector<std::string>>& deliveries) {
  std::vector<std::string> baseList;
  if (!qx::fs::ReadLines(Utf8Path(dataPath + "Bases.txt"), &baseList)) {
    Message("Impossible de charger la liste des bases (bases.txt).\r\nLa fusion est annul\xE9" "e.");
    return true;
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

  // Every index file of the index folder, the delivered ones taking the
  // place of installed files of the same name. Names are upper-cased.
  std::map<std::string, MergeItem> byName;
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
  statusTotal = static_cast<int32_t>(items.size());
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

  // The new catalogue, beside the old one until it is complete.
  std::string finalPath = CataloguePath();
  std::string tempPath = finalPath + ".new";
  IStorage* catalogue = nullptr;
  if (FAILED(StgCreateDocfile(Wide(tempPath).c_str(),
                              STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &catalogue))) {
    closeGauge();
    return true;
  }
  auto discard = [&] {
    if (catalogue) catalogue->Release();
    catalogue = nullptr;
    qx::fs::DeleteFile(Utf8Path(tempPath));
  };

  std::vector<std::string> indexList;
  // Base-number lists per (type, index), in the order the merge meets them.
  std::map<std::pair<int, std::string>, std::vector<WORD>> baseLists;
  std::vector<std::pair<int, std::string>> baseListOrder;
  auto noteIndex = [&indexList](const std::string& name) {
    if (std::find(indexList.begin(), indexList.end(), name) == indexList.end())
      indexList.push_back(name);
  };

  for (const MergeItem& item : items) {
    size_t us = item.key.rfind('_');
    size_t dot = item.key.rfind('.');
    std::string index = us == std::string::npos ? "" : item.key.substr(0, us);
    std::string base =
        us == std::string::npos || dot == std::string::npos || dot < us
            ? ""
            : item.key.substr(us + 1, dot - us - 1);
    if ((index.empty() || base.empty()) && base != "ALL") continue;

    bool copied = false;
    if (base == "ALL") {
      noteIndex(index);
      IStorage* typeStorage = OpenOrCreate(catalogue, kIndexTypes[item.type].storage);
      IStorage* indexStorage = typeStorage ? OpenOrCreate(typeStorage, index) : nullptr;
      copied = indexStorage && CopyFileInto(item.source, indexStorage);
      if (indexStorage) indexStorage->Release();
      if (typeStorage) typeStorage->Release();
    } else {
      int number = -1;
      for (size_t i = 0; i < baseList.size(); ++i)
        if (baseList[i] == base) {
          number = static_cast<int>(i);
          break;
        }
      noteIndex(index);
      int type = index == "LIBELLE" ? 0 : item.type;
      auto listKey = std::make_pair(type, index);
      if (!baseLists.count(listKey)) baseListOrder.push_back(listKey);
      baseLists[listKey].push_back(static_cast<WORD>(number));
      IStorage* typeStorage = OpenOrCreate(catalogue, kIndexTypes[type].storage);
      IStorage* indexStorage = typeStorage ? OpenOrCreate(typeStorage, index) : nullptr;
      IStorage* baseStorage = nullptr;
      if (indexStorage)
        indexStorage->CreateStorage(Wide(std::to_string(number)).c_str(),
                                    STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                    &baseStorage);
      copied = baseStorage && CopyFileInto(item.source, baseStorage);
      if (baseStorage) baseStorage->Release();
      if (indexStorage) indexStorage->Release();
      if (typeStorage) typeStorage->Release();
    }
    if (!copied) {
      discard();
      Message(" Une erreur est survenue lors de la fusion des index, veuillez lib\xE9rer de "
              "l\x92" "espace disque, red\xE9marrer votre PC et relancer Orvane.");
      closeGauge();
      return false;
    }
    ++statusDone;
    gauge.SetPosition(GetStatus());
    PumpMessages();
  }

  // Base-number lists of the non-paged types, then the catalogue's lists.
  bool written = true;
  for (const auto& listKey : baseListOrder) {
    if (listKey.first == 4) continue;
    IStorage* typeStorage = OpenOrCreate(catalogue, kIndexTypes[listKey.first].storage);
    IStorage* indexStorage = typeStorage ? OpenOrCreate(typeStorage, listKey.second) : nullptr;
    if (indexStorage) {
      CQXFluxEcriture content(indexStorage, "Content", 4096);
      content.GetArchive()->WriteWordArray(baseLists[listKey]);
      written = SUCCEEDED(content.Close()) && written;
      indexStorage->Release();
    } else {
      written = false;
    }
    if (typeStorage) typeStorage->Release();
  }
  {
    CQXFluxEcriture content(catalogue, "Content", 4096);
    content.GetArchive()->WriteStringArray(baseList);
    content.GetArchive()->WriteStringArray(indexList);
    written = SUCCEEDED(content.Close()) && written;
  }
  written = SUCCEEDED(catalogue->Commit(STGC_DEFAULT)) && written;
  catalogue->Release();
  catalogue = nullptr;
  closeGauge();

  const std::string tempFile = qx::fs::Resolve(Utf8Path(tempPath));
  const std::string finalFile = qx::fs::Resolve(Utf8Path(finalPath));
  const std::string dataFolder = qx::fs::Resolve(Utf8Path(dataPath));
  if (!written || !SyncPath(tempFile, false) ||
      std::rename(tempFile.c_str(), finalFile.c_str()) != 0 || !SyncPath(dataFolder, true)) {
    discard();
    Message(" Une erreur est survenue lors de la fusion des index, veuillez lib\xE9rer de "
            "l\x92" "espace disque, red\xE9marrer votre PC et relancer Orvane.");
    return false;
  }

  // Install the deliveries now that the catalogue holds them.
  for (const auto& list : deliveries)
    for (const std::string& s : list) {
      std::string target = indexPath + "\\" + FileNameOf(Upper(s));
      qx::fs::DeleteFile(Utf8Path(target));
      qx::fs::MoveFile(Utf8Path(s), Utf8Path(target));
    }
  return true;
}

}  // namespace qx::manager
