// A host of the index manager inside qxindex: creates QXIndexManager3 by
// ProgID, sets RegistryRoot and calls IPersistFile::Load, as the
// encyclopedia's interface does at start-up.
#pragma once

#include <qx/qxindex3.h>

#include <string>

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
  IQXIndexManager5* manager() const { return manager_; }

 private:
  IQXIndexManager5* manager_ = nullptr;
};

}  // namespace qx::tool
