// Data streams (search/flux.h): a root stream of the catalogue holding one
// string array in the archive encoding (docs/archive-encodings.md), raw or
// as ZIP data.
#include "search/flux.h"

#include <qx/storage.h>

#include <string>
#include <vector>

#include "engine/core/flux.h"
#include "manager/index_manager.h"
#include "platform/com/bstr_util.h"
#include "platform/com/comptr.h"
#include "search/internal.h"

namespace qx::search {

using namespace detail;

namespace {

// The strings of stream `name` of `root`, each followed by "|".
std::string Lit(IStorage* root, const std::u16string& name) {
  std::string answer;
  CQXFluxLecture reader(root, name.c_str());
  std::vector<std::string> strings;
  if (auto* ar = reader.GetArchive())
    if (ar->ReadStringArray(&strings))
      for (const std::string& s : strings) answer += s + "|";
  return answer;
}

}  // namespace

HRESULT LoadDataStream(IndexManager& manager, BSTR nameBstr, BSTR* data) {
  manager.ReadConfiguration();
  const std::u16string name = nameBstr ? std::u16string(nameBstr, SysStringLen(nameBstr)) : u"";
  std::string answer;
  // A name holding a zero would name another stream than the one asked.
  if (!name.empty() && name.find(u'\0') == std::u16string::npos) {
    if (!manager.currentFile.empty()) {
      manager.catalogue().WithRoot([&](IStorage* root) { answer = Lit(root, name); });
    } else {
      qx::com::ComPtr<IStorage> root;
      std::u16string path = qx::manager::Wide(manager.dataPath + "index.cat");
      if (SUCCEEDED(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE,
                                   nullptr, 0, root.Put())))
        answer = Lit(root.Get(), name);
    }
  }
  Set(data, qx::com::AnsiToBstr(answer));
  return S_OK;
}

}  // namespace qx::search
