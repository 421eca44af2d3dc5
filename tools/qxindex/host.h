// A host of the index manager inside qxindex: creates QXIndexManager3 by
// ProgID, sets RegistryRoot and calls IPersistFile::Load, as the
// encyclopedia's interface does at start-up. Owns its manager reference and
// COM's initialisation for the thread.
#pragma once

#include <qx/comptr.h>
#include <qx/qxindex3.h>

#include <string>

#include "platform/ui/msgbox.h"

namespace qx::tool {

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Creates the manager and loads FILE (relative to DATA_PATH). Returns the
  // HRESULT of Load, or the failure that kept the manager from existing
  // (then manager() is null and a message has been printed).
  HRESULT Start(const std::string& registryRootUtf8, const std::string& fileUtf8);
  // The two halves of Start: create the manager and set RegistryRoot, then
  // IPersistFile::Load.
  HRESULT Create(const std::string& registryRootUtf8);
  HRESULT Load(const std::string& fileUtf8);
  IQXIndexManager5* manager() const { return manager_.Get(); }

 private:
  // Released in the destructor before COM's initialisation ends.
  qx::com::ComPtr<IQXIndexManager5> manager_;
  // The host shows the manager's messages on standard error, apart from the
  // gauge's line; the previous sink is put back when the host ends.
  qx::ui::MessageSink previousSink_ = nullptr;
  void* previousContext_ = nullptr;
};

// Why Load did not answer S_OK, in words: the registry file, the
// installation's key, its folders, the catalogue (DATA_PATH + FILE), checked
// in that order; the first faults found.
std::string WhyLoadFailed(const std::string& rootUtf8, const std::string& fileUtf8);
// GetStatus in words (-1: no merge ran; else the merge's progress).
std::string StatusWords(LONG status);

}  // namespace qx::tool
