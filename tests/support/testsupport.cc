/*
 * Isolates a test's files and registry from the machine's own and drives the built modules through
 * their exported entry points. Registration and ToolPath both resolve names with ModulePath, so
 * setting QX_MODULE_DIR moves them together. The registry choice lives in the process environment,
 * so UseFreshRegistry has to run before a module is registered.
 */
#include "tests/support/testsupport.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <qx/com.h>

namespace qx::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qxtest-XXXXXX").string();
  // mkdtemp replaces the X's inside the buffer it is given, hence the writable string.
  char* made = mkdtemp(tmpl.data());
  path_ = made ? made : tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

void UseFreshRegistry(const TempDir& dir) {
  std::string file = dir.File("registry.reg");
  std::filesystem::remove(file);
  setenv("QX_REGISTRY", file.c_str(), 1);
}

std::string ModulePath(const std::string& name) {
  const char* dir = std::getenv("QX_MODULE_DIR");
  std::string base;
  if (dir && *dir) {
    base = dir;
  } else {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink adds no terminating NUL, so the string is built from the returned length.
    base = n > 0 ? std::filesystem::path(std::string(self, n)).parent_path().string() : ".";
  }
  return base + "/" + name + ".so";
}

static int CallEntry(const std::string& name, const char* entry) {
  void* handle = dlopen(ModulePath(name).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return E_FAIL;
  auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(handle, entry));
  HRESULT hr = fn ? fn() : E_FAIL;
  dlclose(handle);
  return hr;
}

std::string ToolPath() {
  return std::filesystem::path(ModulePath("qxindex")).replace_extension("").string();
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

int RunShell(const std::string& cmd, std::string* out) {
  out->clear();
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RegisterModule(const std::string& name) { return CallEntry(name, "DllRegisterServer"); }
int UnregisterModule(const std::string& name) { return CallEntry(name, "DllUnregisterServer"); }

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace qx::test
