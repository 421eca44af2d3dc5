// qxindex as a host of the index manager: registering the modules,
// writing the installation's settings, and starting a manager the way the
// encyclopedia's interface does (ProgID, RegistryRoot, IPersistFile::Load).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <qx/com.h>
#include <qx/qxindex3.h>

#include "platform/com/bstr_util.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "tools/qxindex/host.h"
#include "tools/qxindex/verbs.h"

namespace qx::tool {
namespace {

std::string ExeFolder() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  return std::filesystem::path(std::string(self, n)).parent_path().string();
}

const char* const kModules[] = {"QXZipUnzip.so", "QXIndex3.so"};

#ifndef QX_MODULE_RELDIR
#define QX_MODULE_RELDIR "."
#endif

// The modules beside qxindex (a build tree), else those of its installation
// (QX_MODULE_RELDIR: the module folder relative to the installed command).
std::string ModuleFolder() {
  std::error_code ec;
  std::string exe = ExeFolder();
  if (std::filesystem::exists(exe + "/" + kModules[1], ec)) return exe;
  return std::filesystem::path(exe + "/" + QX_MODULE_RELDIR).lexically_normal().string();
}

int CallModules(const char* entry) {
  for (const char* name : kModules) {
    std::string path = ModuleFolder() + "/" + name;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return Fail(std::string("cannot load ") + path + ": " + dlerror());
    auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(handle, entry));
    HRESULT hr = fn ? fn() : E_FAIL;
    dlclose(handle);
    if (FAILED(hr)) return Fail(std::string(entry) + " of " + path + " failed: " + HrText(hr));
    std::printf("%s: %s\n", entry, path.c_str());
  }
  return 0;
}

int Register(const std::vector<std::string>& args) {
  if (args.size() != 1) return Fail("usage: qxindex register", 2);
  return CallModules("DllRegisterServer");
}

int Unregister(const std::vector<std::string>& args) {
  if (args.size() != 1) return Fail("usage: qxindex unregister", 2);
  return CallModules("DllUnregisterServer");
}

// A folder as the manager concatenates it: absolute, with its final separator.
std::string FolderValue(const std::string& dir) {
  std::error_code ec;
  std::string abs = std::filesystem::absolute(dir, ec).lexically_normal().string();
  if (abs.empty() || abs.back() != '/') abs += '/';
  return abs;
}

bool SetValue(const std::string& keyUtf8, const std::string& name, const std::string& valueUtf8) {
  COXRegistry key;
  return key.Open(HKEY_LOCAL_MACHINE, qx::text::Utf8ToAnsi(keyUtf8), KEY_ALL_ACCESS, true) &&
         key.SetValue(name, qx::text::Utf8ToAnsi(valueUtf8));
}

int Setup(const std::vector<std::string>& args) {
  const char* usage =
      "usage: qxindex setup --root KEY --index DIR --deliveries DIR --data DIR --gui DIR "
      "[--language L] [--proximity N]";
  std::string root, index, deliveries, data, gui, language = "FRANCAIS";
  long proximity = 5;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) return Fail(usage, 2);
    const std::string& v = args[++i];
    if (a == "--root") root = v;
    else if (a == "--index") index = v;
    else if (a == "--deliveries") deliveries = v;
    else if (a == "--data") data = v;
    else if (a == "--gui") gui = v;
    else if (a == "--language") language = v;
    else if (a == "--proximity") {
      char* end = nullptr;
      proximity = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || !end || *end || proximity < 0 || proximity > 0x7FFFFFFF)
        return Fail("--proximity wants a number", 2);
    } else {
      return Fail(usage, 2);
    }
  }
  if (root.empty() || index.empty() || deliveries.empty() || data.empty() || gui.empty())
    return Fail(usage, 2);
  // Every folder is checked before anything is made or written.
  for (const std::string* d : {&index, &deliveries, &data, &gui}) {
    std::error_code ec;
    if (std::filesystem::exists(*d, ec) && !std::filesystem::is_directory(*d, ec))
      return Fail("not a folder: " + *d);
  }
  for (const std::string* d : {&index, &deliveries, &data, &gui}) {
    std::error_code ec;
    std::filesystem::create_directories(*d, ec);
    if (!std::filesystem::is_directory(*d)) return Fail("not a folder: " + *d);
  }
  COXRegistry key;
  if (!key.Open(HKEY_LOCAL_MACHINE, qx::text::Utf8ToAnsi(root), KEY_ALL_ACCESS, true))
    return Fail("cannot create HKEY_LOCAL_MACHINE\\" + root);
  bool ok = key.SetValue("INDEX_PATH", qx::text::Utf8ToAnsi(FolderValue(index))) &&
            key.SetValue("LIVR_INDEX_PATH", qx::text::Utf8ToAnsi(FolderValue(deliveries))) &&
            key.SetValue("DATA_PATH", qx::text::Utf8ToAnsi(FolderValue(data))) &&
            key.SetValue("LANGUAGE", qx::text::Utf8ToAnsi(language)) &&
            key.SetValue("PROXIMITE_FT", static_cast<DWORD>(proximity)) &&
            SetValue("SOFTWARE\\Dorvale\\shared", "GUI_PATH", FolderValue(gui));
  if (!ok) return Fail("cannot write the settings to " + qx::registry::FilePath());
  std::printf("settings written under HKEY_LOCAL_MACHINE\\%s in %s\n", root.c_str(),
              qx::registry::FilePath().c_str());
  return 0;
}

int Load(const std::vector<std::string>& args) {
  std::string root, file = "INDEX.CAT";
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--root" && i + 1 < args.size())
      root = args[++i];
    else if (args[i][0] != '-')
      file = args[i];
    else
      return Fail("usage: qxindex load --root KEY [FILE]", 2);
  }
  if (root.empty()) return Fail("usage: qxindex load --root KEY [FILE]", 2);
  Host host;
  HRESULT hr = host.Start(root, file);
  if (!host.manager()) return 1;
  std::printf("Load: 0x%08X\n", static_cast<unsigned>(hr));
  LONG status = 0, n = 0;
  host.manager()->GetStatus(&status);
  std::printf("GetStatus: %d\n", status);
  host.manager()->GetNbBase(&n);
  std::printf("bases (%d):\n", n);
  for (LONG i = 0; i < n; ++i) {
    BSTR b = nullptr;
    host.manager()->GetBase(i, &b);
    std::printf("  %d %s\n", i, qx::com::BstrToUtf8(b).c_str());
    SysFreeString(b);
  }
  host.manager()->GetNbIndex(&n);
  std::printf("indexes (%d):\n", n);
  for (LONG i = 0; i < n; ++i) {
    BSTR b = nullptr;
    host.manager()->GetIndex(i, &b);
    std::printf("  %s\n", qx::com::BstrToUtf8(b).c_str());
    SysFreeString(b);
  }
  return hr == S_OK ? 0 : 1;
}


}  // namespace

// ---- Host ----------------------------------------------------------------------

Host::Host() { CoInitialize(nullptr); }

Host::~Host() {
  if (manager_) manager_->Release();
  CoUninitialize();
}

HRESULT Host::Start(const std::string& rootUtf8, const std::string& fileUtf8) {
  HRESULT hr = Create(rootUtf8);
  return FAILED(hr) ? hr : Load(fileUtf8);
}

HRESULT Host::Create(const std::string& rootUtf8) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(u"QXIndex3.QXIndexManager3", &clsid);
  if (FAILED(hr)) {
    Fail("QXIndex3.QXIndexManager3 is not registered (run: qxindex register)");
    return hr;
  }
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQXIndexManager5,
                        reinterpret_cast<void**>(&manager_));
  if (FAILED(hr)) {
    Fail("cannot create the index manager: " + HrText(hr));
    manager_ = nullptr;
    return hr;
  }
  BSTR root = qx::com::Utf8ToBstr(rootUtf8);
  manager_->put_RegistryRoot(root);
  SysFreeString(root);
  return S_OK;
}

HRESULT Host::Load(const std::string& fileUtf8) {
  IPersistFile* persist = nullptr;
  HRESULT hr = manager_->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
  if (FAILED(hr)) return hr;
  std::u16string file = qx::text::Utf8ToUtf16(fileUtf8);
  hr = persist->Load(file.c_str(), 0);
  persist->Release();
  return hr;
}

}  // namespace qx::tool

int qx::tool::VerbRegister(const std::vector<std::string>& args) { return Register(args); }
int qx::tool::VerbUnregister(const std::vector<std::string>& args) { return Unregister(args); }
int qx::tool::VerbSetup(const std::vector<std::string>& args) { return Setup(args); }
int qx::tool::VerbLoad(const std::vector<std::string>& args) { return Load(args); }
