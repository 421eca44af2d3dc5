// Helpers of the search tests: a BSTR the test owns, the elements of a
// result list, and a catalogue assembled from index sources (the paged
// files the builder writes, copied into IndexPrimaireDicho/<INDEX> of a
// compound file, as the merge lays them out).
#pragma once

#include <gtest/gtest.h>
#include <qx/qxindex3.h>
#include <qx/storage.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/paged/catalogue.h"
#include "platform/com/bstr_util.h"
#include "platform/text/text.h"
// The index builder is the tools layer's, above this one: it is the one
// writer of paged indexes, so the catalogues are assembled with it; the
// result lists come from the registered QXIndex3 module, where the searches
// create them through CoCreateInstance (docs/layers.md).
#include "tools/builder/builder.h"

namespace qx::search::test {

inline std::string W(const std::string& utf8) { return qx::text::Utf8ToAnsi(utf8); }
inline std::string U(const std::string& ansi) { return qx::text::AnsiToUtf8(ansi); }

// A BSTR owned by the test.
class Bstr {
 public:
  explicit Bstr(const std::string& ansi) : b_(qx::com::AnsiToBstr(ansi)) {}
  Bstr() = default;
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }
  BSTR* out() {
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
  }
  std::string ansi() const { return qx::com::BstrToAnsi(b_); }

 private:
  BSTR b_ = nullptr;
};

// The elements of a list (Windows-1252), releasing it; {"<null>"} for none.
inline std::vector<std::string> Elements(IQXResult3* list) {
  if (!list) return {"<null>"};
  std::vector<std::string> out;
  LONG n = 0;
  list->GetCount(&n);
  for (LONG i = 0; i < n; ++i) {
    Bstr e;
    list->Get(i, e.out());
    out.push_back(e.ansi());
  }
  list->Release();
  return out;
}

// Index sources: name -> (header after "#qxindex ", lines in UTF-8).
using Sources = std::map<std::string, std::pair<std::string, std::string>>;

// Builds the named indexes of `sources` (pages cut after `pageSize` bytes)
// in `work` and copies them into a new catalogue `path`.
inline void AssembleCatalogue(const std::string& path, const std::string& work,
                              const Sources& sources, const std::vector<std::string>& indexes,
                              size_t pageSize) {
  IStorage* root = nullptr;
  ASSERT_EQ(StgCreateDocfile(qx::text::Utf8ToUtf16(path).c_str(),
                             STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root),
            S_OK);
  IStorage* type = nullptr;
  ASSERT_EQ(root->CreateStorage(u"IndexPrimaireDicho", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                0, &type),
            S_OK);
  for (const std::string& name : indexes) {
    const auto& [header, lines] = sources.at(name);
    std::vector<std::string> errors;
    qx::builder::Options options;
    options.pageSize = pageSize;
    ASSERT_TRUE(qx::builder::BuildText("ALL_" + name + ".IDXDP2.txt",
                                       "#qxindex " + header + "\n" + lines, work, options,
                                       &errors))
        << (errors.empty() ? name : errors[0]);
    IStorage *src = nullptr, *index = nullptr;
    std::string delivered = work + qx::text::Upper("ALL_" + name + ".IDXDP2");
    ASSERT_EQ(StgOpenStorage(qx::text::Utf8ToUtf16(delivered).c_str(), nullptr,
                             STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &src),
              S_OK);
    ASSERT_EQ(type->CreateStorage(qx::text::AnsiToUtf16(name).c_str(),
                                  STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &index),
              S_OK);
    ASSERT_EQ(src->CopyTo(0, nullptr, nullptr, index), S_OK);
    index->Release();
    src->Release();
  }
  type->Release();
  root->Release();
}

// The page cache sizes every search test runs with: the default, none and a
// few pages (the answers never depend on it), and their names.
inline auto CacheSizes() {
  return ::testing::Values(qx::engine::Catalogue::kDefaultCacheBytes, size_t(0), size_t(3000));
}
inline std::string CacheName(const ::testing::TestParamInfo<size_t>& i) {
  return i.param == 0 ? std::string("Off")
         : i.param < 10000 ? std::string("FewPages")
                           : std::string("Default");
}

}  // namespace qx::search::test
