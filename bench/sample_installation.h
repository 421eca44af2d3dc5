// The sample encyclopedia for the benchmarks that search it: its index
// sources, the thousand real requests they are measured on, and an
// installation of its delivered files in a temporary folder, merged once and
// searched through the module as the encyclopedia's interface does.
//
// The sample must have been made first (tools/demo.sh, or
// tools/sample/make-sample.sh OUT QXINDEX); QX_SAMPLE_DIR names it, else
// build/release/sample of the source tree (QX_BENCH_SOURCE_DIR).
#pragma once

#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/qxindex3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/bstr_util.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "tests/support/testsupport.h"

namespace qx::bench {

using qx::com::ComPtr;

inline std::string SampleDir() {
  if (const char* d = std::getenv("QX_SAMPLE_DIR")) return d;
  return std::string(QX_BENCH_SOURCE_DIR) + "/build/release/sample";
}

// Lines of an index source, columns split at tabs, escapes decoded, text
// converted to Windows-1252.
inline std::vector<std::vector<std::string>> SampleSource(const std::string& name) {
  std::ifstream in(SampleDir() + "/sources/ALL_" + name + ".IDXDP2.txt");
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> cols(1);
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '\t') {
        cols.emplace_back();
      } else if (c == '\\' && i + 1 < line.size()) {
        char n = line[++i];
        if (n == 'x' && i + 2 < line.size()) {
          cols.back().push_back(static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else {
          cols.back().push_back(n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n);
        }
      } else {
        cols.back().push_back(c);
      }
    }
    for (std::string& col : cols) col = qx::text::Utf8ToAnsi(col);
    rows.push_back(std::move(cols));
  }
  return rows;
}

template <class T>
std::vector<T> Evenly(const std::vector<T>& all, size_t n) {
  std::vector<T> out;
  if (all.empty()) return out;
  for (size_t i = 0; i < n; ++i) out.push_back(all[i * all.size() / n]);
  return out;
}

// Real requests, in Windows-1252: the labels of `labels` articles and
// phrases of `phrases` titles, chosen evenly.
inline std::vector<std::string> SampleRequests(size_t labels, size_t phrases) {
  std::vector<std::string> all, titles;
  for (const auto& r : SampleSource("LIBELLE")) {
    if (r.size() < 3) continue;
    const std::string& rec = r[2];
    if (rec.find('\x07') != std::string::npos) continue;  // variants: take single labels
    size_t p = rec.find('\x03');
    if (p != std::string::npos) all.push_back(rec.substr(p + 1));
  }
  for (const auto& r : SampleSource("TITRE")) {
    if (r.size() < 3 || r[0] == "2") continue;  // dictionary titles are English senses
    std::string t = r[2].substr(r[2].find('\x03') + 1);
    size_t colon = t.find(" : ");
    if (colon != std::string::npos) t = t.substr(colon + 3);
    for (char& c : t)
      if (c == '(' || c == ')' || c == ',') c = ' ';
    titles.push_back(t);
  }
  std::vector<std::string> out = Evenly(all, labels);
  for (std::string& p : Evenly(titles, phrases)) out.push_back(std::move(p));
  return out;
}

// The sample's delivered files installed under the registry key `root` of
// a fresh registry file, in a temporary folder that lives as long as the
// object; one manager created by ProgID and loaded (the merge runs then).
// Owns its manager reference and the thread's COM initialisation.
class SampleInstallation {
 public:
  explicit SampleInstallation(const std::string& root) {
    namespace fs = std::filesystem;
    qx::test::UseFreshRegistry(dir_);
    if (qx::test::RegisterModule("QXZipUnzip") != 0 || qx::test::RegisterModule("QXIndex3") != 0)
      return;
    std::string sample = SampleDir();
    std::string idx = dir_.File("index"), livr = dir_.File("livraison"), data = dir_.File("data");
    for (const std::string& d : {idx, livr, data}) fs::create_directories(d);
    std::error_code ec;
    fs::copy_file(sample + "/Bases.txt", data + "/Bases.txt", ec);
    if (ec) return;
    for (const auto& e : fs::directory_iterator(sample + "/delivered", ec))
      fs::copy_file(e.path(), livr + "/" + e.path().filename().string(), ec);
    COXRegistry key, shared;
    if (!key.Open(HKEY_LOCAL_MACHINE, root, KEY_ALL_ACCESS, true) ||
        !key.SetValue("INDEX_PATH", idx + "/") || !key.SetValue("LIVR_INDEX_PATH", livr + "/") ||
        !key.SetValue("DATA_PATH", data + "/") || !key.SetValue("LANGUAGE", "FRANCAIS") ||
        !key.SetValue("PROXIMITE_FT", static_cast<DWORD>(5)) ||
        !shared.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared", KEY_ALL_ACCESS, true) ||
        !shared.SetValue("GUI_PATH", sample + "/gui/"))
      return;
    CoInitialize(nullptr);
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(u"QXIndex3.QXIndexManager3", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQXIndexManager5,
                                manager_.PutVoid())))
      return;
    BSTR r = qx::com::AnsiToBstr(root);
    manager_->put_RegistryRoot(r);
    SysFreeString(r);
    ComPtr<IPersistFile> persist;
    if (FAILED(manager_->QueryInterface(IID_IPersistFile, persist.PutVoid()))) return;
    ready_ = persist->Load(u"INDEX.CAT", 0) == S_OK;
  }
  ~SampleInstallation() {
    manager_ = nullptr;
    CoUninitialize();
  }
  SampleInstallation(const SampleInstallation&) = delete;
  SampleInstallation& operator=(const SampleInstallation&) = delete;

  bool ready() const { return ready_; }
  IQXIndexManager5* manager() const { return manager_.Get(); }

 private:
  qx::test::TempDir dir_;
  ComPtr<IQXIndexManager5> manager_;
  bool ready_ = false;
};

}  // namespace qx::bench
