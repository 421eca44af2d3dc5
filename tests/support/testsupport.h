// Helpers shared by the tests: temporary folders, a registry file of the
// test's own, and registration of the modules the build made.
#pragma once

#include <string>

namespace qx::test {

// A fresh folder under the system's temporary directory, removed with
// everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points QX_REGISTRY at a new empty registry file inside `dir` for the rest
// of the process, so a test never reads or writes anybody's own registry.
void UseFreshRegistry(const TempDir& dir);

// Full path of a module built by the project ("QXZipUnzip", "QXIndex3"),
// found through QX_MODULE_DIR (set by CTest), else beside the test binary.
std::string ModulePath(const std::string& name);

// Loads the module and calls its DllRegisterServer (or Unregister). Returns
// the HRESULT, or a failure when the module or the entry point is missing.
int RegisterModule(const std::string& name);
int UnregisterModule(const std::string& name);

// Path of the built qxindex command, beside the modules.
std::string ToolPath();

// `s` in single quotes for /bin/sh, its own quotes escaped.
std::string Quote(const std::string& s);

// Runs `cmd` with /bin/sh and puts its standard output in *out (emptied
// first). Returns its exit status, or -1 when it cannot be started or is
// ended by a signal.
int RunShell(const std::string& cmd, std::string* out);

// Writes bytes to a file, creating it; false on failure.
bool WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFileOrEmpty(const std::string& path);

}  // namespace qx::test
