// Helpers of the search tests (not part of the library): text in UTF-8
// and Windows-1252, an owned BSTR, and a catalogue assembled from index
// sources with the index builder (the tools layer's, above this one: it is
// the one writer of paged indexes, docs/layers.md).
#pragma once

#include <gtest/gtest.h>
#include <qx/comptr.h>
#include <qx/qxindex3.h>
#include <qx/storage.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/paged/catalogue.h"
#include "platform/com/bstr_util.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"
#include "tools/builder/builder.h"

namespace qx::search::testing {

using qx::com::ComPtr;

inline std::string W(const std::string& utf8) { return qx::text::Utf8ToAnsi(utf8); }
inline std::string U(const std::string& ansi) { return qx::text::AnsiToUtf8(ansi); }

using qx::com::Bstr;

// Index sources: index name -> (header after "#qxindex ", lines in UTF-8).
using Sources = std::map<std::string, std::pair<std::string, std::string>>;

// Builds each named index of `sources` into `workDir` (pages cut after
// `pageSize` bytes, so that even few records span several pages) and copies
// it into IndexPrimaireDicho/<stored name> of a new compound file `file`.
// An index named "NAME_SUFFIX" in `renamed` is stored under NAME.
inline void AssembleCatalogue(const std::string& file, const std::string& workDir,
                              const Sources& sources, const std::vector<std::string>& indexes,
                              size_t pageSize, const std::map<std::string, std::string>& renamed = {}) {
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(qx::text::Utf8ToUtf16(file).c_str(),
                             STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, root.Put()),
            S_OK);
  ComPtr<IStorage> type;
  ASSERT_EQ(root->CreateStorage(u"IndexPrimaireDicho", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                type.Put()),
            S_OK);
  for (const std::string& name : indexes) {
    const auto& [header, lines] = sources.at(name);
    std::vector<std::string> errors;
    qx::builder::Options options;
    options.pageSize = pageSize;
    ASSERT_TRUE(qx::builder::BuildText("ALL_" + name + ".IDXDP2.txt", "#qxindex " + header + "\n" + lines,
                                       workDir, options, &errors))
        << (errors.empty() ? name : errors[0]);
    ComPtr<IStorage> src, index;
    std::string delivered = workDir + qx::text::Upper("ALL_" + name + ".IDXDP2");
    ASSERT_EQ(StgOpenStorage(qx::text::Utf8ToUtf16(delivered).c_str(), nullptr,
                             STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, src.Put()),
              S_OK);
    auto as = renamed.find(name);
    const std::string stored = as == renamed.end() ? name : as->second;
    ASSERT_EQ(type->CreateStorage(qx::text::AnsiToUtf16(stored).c_str(),
                                  STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, index.Put()),
              S_OK);
    ASSERT_EQ(src->CopyTo(0, nullptr, nullptr, index.Get()), S_OK);
  }
}

// The elements of a list (Windows-1252); {"<null>"} for none. The caller
// keeps its reference.
inline std::vector<std::string> Elements(const ComPtr<IQXResult3>& list) {
  if (!list) return {"<null>"};
  std::vector<std::string> out;
  LONG n = 0;
  list->GetCount(&n);
  for (LONG i = 0; i < n; ++i) {
    Bstr e;
    list->Get(i, e.out());
    out.push_back(e.ansi());
  }
  return out;
}

// The texts of the message boxes shown while the object lives, kept
// instead of shown (in order).
class Messages : public std::vector<std::string> {
 public:
  Messages() { qx::ui::SetMessageSink(&Messages::Keep, this, nullptr); }
  ~Messages() { qx::ui::SetMessageSink(nullptr, nullptr, nullptr); }
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;

 private:
  static void Keep(void* self, const std::string&, const std::string& text, UINT) {
    static_cast<Messages*>(self)->push_back(text);
  }
};

// The page cache sizes a search test runs with: the default, none and a
// few pages (the answers never depend on it), and their names.
inline auto CacheSizes() {
  return ::testing::Values(qx::engine::Catalogue::kDefaultCacheBytes, size_t(0), size_t(3000));
}
inline std::string CacheName(const ::testing::TestParamInfo<size_t>& i) {
  return i.param == 0 ? std::string("Off")
         : i.param < 10000 ? std::string("FewPages")
                           : std::string("Default");
}

}  // namespace qx::search::testing
