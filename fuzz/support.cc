#include <dlfcn.h>
#include <qx/com.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fuzz/fuzz.h"

namespace qx::fuzz {

namespace {
void RemoveWorkDir();
}

const std::string& WorkDir() {
  // Never destroyed: the exit handler that removes the folder reads it.
  static const std::string* dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qxfuzz-XXXXXX").string();
    Require(mkdtemp(tmpl.data()) != nullptr, "a temporary folder");
    auto* made = new std::string(tmpl);
    std::atexit(RemoveWorkDir);
    return made;
  }();
  return *dir;
}

namespace {
void RemoveWorkDir() {
  std::error_code ec;
  std::filesystem::remove_all(WorkDir(), ec);
}

std::string ModuleDir() {
  if (const char* dir = std::getenv("QX_MODULE_DIR"); dir && *dir) return dir;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::filesystem::path(std::string(self, size_t(n))).parent_path().string() : ".";
}
}  // namespace

void RegisterZipComponent() {
  const std::string reg = WorkDir() + "/registry.reg";
  setenv("QX_REGISTRY", reg.c_str(), 1);
  const std::string module = ModuleDir() + "/QXZipUnzip.so";
  // Never unloaded: libFuzzer keeps the module's coverage counters for the
  // whole run, so its pages must stay mapped even when COM releases it.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) std::fprintf(stderr, "fuzz: cannot load %s: %s\n", module.c_str(), dlerror());
  Require(handle != nullptr, "the QXZipUnzip module");
  auto reg_fn = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
  Require(reg_fn != nullptr && reg_fn() == 0, "registering QXZipUnzip");
}

bool WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

}  // namespace qx::fuzz
