// An installation of the index manager for the benchmarks: a temporary
// folder holding the index, delivery, data and bitmap folders, its settings
// under HKEY_LOCAL_MACHINE\SOFTWARE\Bench in a registry file of its own, the
// modules registered and the message boxes silenced. The caller delivers
// its files and Bases.txt, then starts managers.
#pragma once

#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/qxindex3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "manager/index_manager.h"
#include "platform/registry/registry.h"
#include "platform/ui/msgbox.h"
#include "tests/support/testsupport.h"

namespace qx::bench {

class BenchInstallation {
 public:
  BenchInstallation() {
    qx::test::UseFreshRegistry(dir);
    if (qx::test::RegisterModule("QXZipUnzip") != S_OK ||
        qx::test::RegisterModule("QXIndex3") != S_OK)
      std::abort();
    qx::ui::SetMessageSink([](void*, const std::string&, const std::string&, UINT) {}, nullptr,
                           nullptr);
    index = dir.File("idx") + "/";
    deliveries = dir.File("livr") + "/";
    data = dir.File("data") + "/";
    for (const std::string& d : {index, deliveries, data, dir.File("gui")})
      std::filesystem::create_directories(d);
    qx::registry::COXRegistry root, shared;
    root.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bench", KEY_ALL_ACCESS, true);
    root.SetValue("INDEX_PATH", index);
    root.SetValue("LIVR_INDEX_PATH", deliveries);
    root.SetValue("DATA_PATH", data);
    root.SetValue("LANGUAGE", std::string("FRANCAIS"));
    root.SetValue("PROXIMITE_FT", static_cast<DWORD>(5));
    shared.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared", KEY_ALL_ACCESS, true);
    shared.SetValue("GUI_PATH", dir.File("gui") + "/");
  }

  // A new manager that loaded INDEX.CAT (merging what was delivered), the
  // search gauge off; *hr is the answer of Load.
  std::unique_ptr<qx::manager::IndexManager> Start(HRESULT* hr) const {
    auto m = std::make_unique<qx::manager::IndexManager>();
    m->registryRoot = "SOFTWARE\\Bench";
    *hr = m->Load("INDEX.CAT");
    m->jaugeRecherche = 0;
    return m;
  }

  qx::test::TempDir dir;
  std::string index, deliveries, data;
};

// The number of elements of a list (0 for none); the caller keeps it.
inline size_t Count(const qx::com::ComPtr<IQXResult3>& list) {
  LONG n = 0;
  if (list) list->GetCount(&n);
  return static_cast<size_t>(n);
}

}  // namespace qx::bench
