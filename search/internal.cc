#include "search/internal.h"

#include <algorithm>
#include <cstdint>

#include "platform/com/bstr_util.h"
#include "platform/com/comptr.h"
#include "platform/ui/msgbox.h"
#include "records/convert.h"
#include "results/qxresult3.h"

namespace qx::search::detail {

void Message(const char* text) { MessageBoxA(nullptr, text, "QXIndex3", MB_OK); }

CQXEntreeChaine Cle(const std::string& text) {
  CQXEntreeChaine key;
  key.Init(text.c_str());
  return key;
}

std::vector<std::vector<long>> ClesDesFormes(size_t words,
                                             const std::vector<std::vector<std::string>>& groups,
                                             const std::vector<WORD>& ops,
                                             std::vector<CQXEntreeChaine>* keys) {
  std::vector<std::vector<long>> formKey(words);
  for (size_t i = 0; i < words; ++i) {
    if (i >= groups.size() || groups[i].empty()) {
      formKey[i].push_back(-1);  // no group: the word stands for itself
      continue;
    }
    const bool afterSauf = i >= 1 && i - 1 < ops.size() && ops[i - 1] == CQXConvertEntree::kSauf;
    for (const std::string& form : groups[i]) {
      if (form != kFormeVide && !afterSauf) {
        formKey[i].push_back(static_cast<long>(keys->size()));
        keys->push_back(Cle(form));
      } else {
        formKey[i].push_back(-1);
      }
    }
  }
  return formKey;
}


IQXResult3* NouvelleListe(std::vector<std::string> strings) {
  qx::com::ComPtr<IQXResult3> list;
  if (FAILED(CoCreateInstance(CLSID_QXResult3, nullptr, CLSCTX_INPROC_SERVER, IID_IQXResult3,
                              list.PutVoid())) ||
      !list)
    return nullptr;
  // A list of this module takes the strings as they are; any other
  // implementation of the class is filled through its interface.
  qx::com::ComPtr<IQXResult3> self;
  if (SUCCEEDED(list->QueryInterface(CQXResult3::kIidSelf, self.PutVoid())) && self) {
    static_cast<CQXResult3*>(self.Get())->Adopt(std::move(strings));
    return list.Detach();
  }
  list->SetSize(static_cast<INT>(strings.size()));
  for (size_t i = 0; i < strings.size(); ++i) {
    BSTR s = qx::com::AnsiToBstr(strings[i]);
    list->SetElt(static_cast<INT>(i), s);
    SysFreeString(s);
  }
  return list.Detach();
}

MemoireOperation::MemoireOperation(IndexManager& m) : m_(m), catalogue_(m.catalogue()) {
  m_.maxMemoryOperation = m_.GetUsedMemory();
  m_.operationMemory = 0;
  catalogue_.ResetPeak();
  pagesAtStart_ = catalogue_.LivePageBytes();
}

MemoireOperation::~MemoireOperation() {
  size_t peak = catalogue_.PeakPageBytes();
  if (peak > pagesAtStart_)
    m_.TrackPeak(static_cast<int32_t>(std::min<size_t>(peak - pagesAtStart_, INT32_MAX)));
  m_.maxMemoryOperation += m_.operationMemory;
}

}  // namespace qx::search::detail
