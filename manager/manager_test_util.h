// Test fixture of the index manager: an installation in a temporary folder
// (index, delivery, data and bitmap folders, settings in a registry of its
// own), delivered files made by the index builder or written directly, and
// readers of the catalogue that the merge writes.
#pragma once

#include <gtest/gtest.h>
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/storage.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/flux.h"
#include "manager/index_manager.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"
#include "tests/support/testsupport.h"
// The index builder is the tools layer's, above this one: it is the one
// writer of delivered index files, so the fixtures are made with it
// (docs/layers.md). The manager creates its QXZipUnzip through the registry,
// so the tests register the built module.
#include "tools/builder/builder.h"

namespace qx::manager::test {

using qx::com::ComPtr;

inline const char kRoot[] = "SOFTWARE\\ManagerTest";

class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::test::UseFreshRegistry(dir_);
    ASSERT_EQ(qx::test::RegisterModule("QXZipUnzip"), S_OK);
    for (const char* sub : {"idx", "livr", "data", "gui"})
      std::filesystem::create_directories(dir_.File(sub));
    qx::registry::COXRegistry root, shared;
    ASSERT_TRUE(root.Open(HKEY_LOCAL_MACHINE, kRoot, KEY_ALL_ACCESS, true));
    ASSERT_TRUE(root.SetValue("INDEX_PATH", Index()));
    ASSERT_TRUE(root.SetValue("LIVR_INDEX_PATH", Deliveries()));
    ASSERT_TRUE(root.SetValue("DATA_PATH", Data()));
    ASSERT_TRUE(root.SetValue("LANGUAGE", std::string("FRANCAIS")));
    ASSERT_TRUE(root.SetValue("PROXIMITE_FT", static_cast<DWORD>(5)));
    ASSERT_TRUE(shared.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared", KEY_ALL_ACCESS, true));
    ASSERT_TRUE(shared.SetValue("GUI_PATH", dir_.File("gui") + "/"));
    qx::ui::SetMessageSink(&Installation::Capture, this, nullptr);
  }
  void TearDown() override { qx::ui::SetMessageSink(nullptr, nullptr, nullptr); }

  static void Capture(void* self, const std::string&, const std::string& text, UINT) {
    static_cast<Installation*>(self)->messages.push_back(text);
  }

  std::string Index() const { return dir_.File("idx") + "/"; }
  std::string Deliveries() const { return dir_.File("livr") + "/"; }
  std::string Data() const { return dir_.File("data") + "/"; }
  std::string Catalogue() const { return Data() + "INDEX.CAT"; }

  void WriteBases(const std::string& lines) {
    ASSERT_TRUE(qx::test::WriteFile(Data() + "Bases.txt", lines));
  }

  // A delivered non-paged index made by the builder from its source text
  // ("#qxindex array" then label TAB med TAB med TAB med lines).
  void Deliver(const std::string& name, const std::string& source) {
    std::vector<std::string> errors;
    ASSERT_TRUE(qx::builder::BuildText(name + ".txt", source, dir_.File("livr"),
                                       qx::builder::Options(), &errors))
        << (errors.empty() ? name : errors[0]);
  }

  // A compound file holding one stream "Array" with the given bytes.
  static void WriteIndexFile(const std::string& path, const std::string& arrayBytes) {
    ComPtr<IStorage> root;
    std::u16string w = qx::text::Utf8ToUtf16(path);
    ASSERT_EQ(StgCreateDocfile(w.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                               root.Put()),
              S_OK);
    ComPtr<IStream> s;
    ASSERT_EQ(root->CreateStream(u"Array", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                 0, s.Put()),
              S_OK);
    ULONG put = 0;
    ASSERT_EQ(s->Write(arrayBytes.data(), static_cast<ULONG>(arrayBytes.size()), &put), S_OK);
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  }

  std::unique_ptr<IndexManager> Start(HRESULT* hr, const std::string& file = "Index.cat") {
    auto m = std::make_unique<IndexManager>();
    m->registryRoot = kRoot;
    *hr = m->Load(file);
    return m;
  }

  std::vector<std::string> Files(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  qx::test::TempDir dir_;
  std::vector<std::string> messages;
};

// Read access to a catalogue file, storage paths written "A/B/C".
class CatalogueReader {
 public:
  explicit CatalogueReader(const std::string& path) {
    std::u16string w = qx::text::Utf8ToUtf16(path);
    if (FAILED(StgOpenStorage(w.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                              root_.Put())))
      root_ = nullptr;
  }
  bool ok() const { return bool(root_); }

  // The storage at `path` or null.
  ComPtr<IStorage> Open(const std::string& path) const {
    if (!root_) return nullptr;
    ComPtr<IStorage> current = root_;
    size_t start = 0;
    while (start < path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      std::u16string name = qx::text::AnsiToUtf16(path.substr(start, end - start));
      ComPtr<IStorage> child;
      HRESULT hr = current->OpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                        nullptr, 0, child.Put());
      if (FAILED(hr)) return nullptr;
      current = std::move(child);
      start = end + 1;
    }
    return current;
  }
  bool HasStorage(const std::string& path) const { return bool(Open(path)); }
  bool HasStream(const std::string& storagePath, const char* stream) const {
    ComPtr<IStorage> s = Open(storagePath);
    if (!s) return false;
    ComPtr<IStream> st;
    std::u16string w = qx::text::AnsiToUtf16(stream);
    return SUCCEEDED(
        s->OpenStream(w.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, st.Put()));
  }
  // The base-number list of an index storage ("IndexPrimaire/KEYWORD").
  std::vector<WORD> BaseNumbers(const std::string& storagePath) const {
    std::vector<WORD> words;
    ComPtr<IStorage> s = Open(storagePath);
    if (!s) return words;
    CQXFluxLecture content(s.Get(), "Content");
    if (auto* ar = content.GetArchive()) ar->ReadWordArray(&words);
    return words;
  }
  // The root lists: bases, then indexes.
  bool Lists(std::vector<std::string>* bases, std::vector<std::string>* indexes) const {
    if (!root_) return false;
    CQXFluxLecture content(root_.Get(), "Content");
    auto* ar = content.GetArchive();
    return ar && ar->ReadStringArray(bases) && ar->ReadStringArray(indexes);
  }

 private:
  ComPtr<IStorage> root_;
};

}  // namespace qx::manager::test
