// qxindex as a host of the index manager: registering the modules,
// writing the installation's settings, and starting a manager the way the
// encyclopedia's interface does (ProgID, RegistryRoot, IPersistFile::Load).
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <qx/com.h>
#include <qx/qxindex3.h>

#include <qx/comptr.h>
#include <qx/storage.h>

#include "platform/com/bstr_util.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"
#include "tools/qxindex/host.h"
#include "tools/qxindex/verbs.h"

namespace qx::tool {
namespace {

// Carries out the register, unregister, setup and load commands and supplies the Host object that
// runs an index manager. Registration loads the listed modules in turn and calls one exported
// entry in them. Setup checks the folders, makes them, then writes the registry values that
// WhyLoadFailed later reads back. Load goes through Host: Create makes the manager by ProgID and
// sets its RegistryRoot, and only then does Load pass it the catalogue name through IPersistFile.
// If the result is not S_OK, WhyLoadFailed retraces registry, settings and catalogue to name a
// cause.
std::string ExeFolder() {
  char self[4096];
  // readlink adds no terminating zero, so the string below is built from the returned length. On
  // failure the folder becomes ".", which makes module paths relative to the current directory.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  return std::filesystem::path(std::string(self, n)).parent_path().string();
}

// CallModules works through these in order, and ModuleFolder probes for the second one, so
// reordering the list changes which file decides the folder.
const char* const kModules[] = {"QXZipUnzip.so", "QXIndex3.so"};
// The key of the settings shared by the encyclopedia's programs (GUI_PATH).
const std::string kSharedKey = "SOFTWARE\\Dorvale\\shared";

#ifndef QX_MODULE_RELDIR
// With this default the fallback path in ModuleFolder normalizes to the executable's own folder.
#define QX_MODULE_RELDIR "."
#endif

// The modules beside qxindex (a build tree), else those of its installation
// (QX_MODULE_RELDIR: the module folder relative to the installed command).
std::string ModuleFolder() {
  std::error_code ec;
  std::string exe = ExeFolder();
  // The error_code overload turns a file system error into "not found" instead of an exception.
  if (std::filesystem::exists(exe + "/" + kModules[1], ec)) return exe;
  // The path is tidied as text, without touching the disk: /opt/qx/bin with "../lib" gives
  // /opt/qx/lib.
  return std::filesystem::path(exe + "/" + QX_MODULE_RELDIR).lexically_normal().string();
}

// Calls the exported function named by entry in both modules, stopping at the first failure. A
// module handled before that failure keeps what its entry did; nothing is rolled back.
int CallModules(const char* entry) {
  for (const char* name : kModules) {
    std::string path = ModuleFolder() + "/" + name;
    // RTLD_NOW resolves the symbols at load time, so a missing dependency is reported here through
    // dlerror rather than surfacing inside the entry call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return Fail(std::string("cannot load ") + path + ": " + dlerror());
    // A module without this export is treated as if the entry had returned E_FAIL, so the null
    // pointer is not called.
    auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(handle, entry));
    HRESULT hr = fn ? fn() : E_FAIL;
    dlclose(handle);
    if (FAILED(hr)) return Fail(std::string(entry) + " of " + path + " failed: " + HrText(hr));
    std::printf("%s: %s\n", entry, path.c_str());
  }
  return 0;
}

// args[0] is the verb itself, so a size of 1 means that nothing followed it. Setup and Load start
// their loops at 1 for the same reason.
int Register(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("register", "register takes no argument");
  return CallModules("DllRegisterServer");
}

int Unregister(const std::vector<std::string>& args) {
  if (args.size() != 1) return UsageError("unregister", "unregister takes no argument");
  return CallModules("DllUnregisterServer");
}

// A folder as the manager concatenates it: absolute, with its final separator.
std::string FolderValue(const std::string& dir) {
  std::error_code ec;
  // Normalizing keeps a trailing separator, so "idx" and "idx/" under /srv both end up as
  // "/srv/idx/", with no doubled slash.
  std::string abs = std::filesystem::absolute(dir, ec).lexically_normal().string();
  if (abs.empty() || abs.back() != '/') abs += '/';
  return abs;
}

// Opens its own key, so a value can go somewhere other than the root key Setup holds open. The key
// path and the value arrive in UTF-8 and are converted; a failed Open skips the write.
bool SetValue(const std::string& keyUtf8, const std::string& name, const std::string& valueUtf8) {
  COXRegistry key;
  return key.Open(HKEY_LOCAL_MACHINE, qx::text::Utf8ToAnsi(keyUtf8), KEY_ALL_ACCESS, true) &&
         key.SetValue(name, qx::text::Utf8ToAnsi(valueUtf8));
}

// Runs in strict phases: parse the options, check all the folders, make them, write the settings.
// A usage or folder error therefore returns before any registry value is written.
int Setup(const std::vector<std::string>& args) {
  std::string root, index, deliveries, data, gui, language = "FRANCAIS";
  long proximity = 5;
  bool create = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--create") {
      create = true;
      continue;
    }
    // Apart from --create, an option takes the following argument as its value, so this test must
    // precede the args[++i] below, which would otherwise run past the end.
    if (i + 1 >= args.size()) return UsageError("setup", a + " wants a value");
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
      // *end refuses trailing text such as "5x". The upper bound keeps the later cast to DWORD
      // lossless.
      if (v.empty() || !end || *end || proximity < 0 || proximity > 0x7FFFFFFF)
        return Fail("--proximity wants a number", 2);
    } else {
      return UsageError("setup", "unexpected argument " + a);
    }
  }
  // --language and --proximity are not demanded because they start with defaults, FRANCAIS and 5.
  if (root.empty() || index.empty() || deliveries.empty() || data.empty() || gui.empty())
    return UsageError("setup", "setup wants --root, --index, --deliveries, --data and --gui");
  // Every folder is checked before anything is made or written. A missing
  // folder is made inside an existing folder, or inside the installation's
  // own new folder (a missing parent that two of the folders share, itself
  // in an existing folder); anything deeper needs --create, so that a
  // mistyped path does not grow a tree of folders.
  const std::pair<const char*, const std::string*> folders[] = {
      {"--index", &index}, {"--deliveries", &deliveries}, {"--data", &data}, {"--gui", &gui}};
  // Filled in the order of folders, so parents[k] belongs to folders[k] in the second loop.
  std::vector<std::filesystem::path> parents;
  for (const auto& [option, d] : folders) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(*d, ec).lexically_normal();
    // A trailing slash leaves an empty last component: "/srv/qx/data/" must first become
    // "/srv/qx/data", or parent_path would return the folder itself instead of /srv/qx.
    if (!abs.has_filename()) abs = abs.parent_path();
    if (std::filesystem::exists(abs, ec) && !std::filesystem::is_directory(abs, ec))
      return Fail(std::string(option) + ": not a folder: " + *d);
    parents.push_back(abs.parent_path());
  }
  for (size_t k = 0; k < parents.size(); ++k) {
    std::error_code ec;
    const std::filesystem::path& parent = parents[k];
    const std::string& d = *folders[k].second;
    if (create || std::filesystem::exists(d, ec) || std::filesystem::is_directory(parent, ec))
      continue;
    // The count includes this folder's own entry, so 2 means that another folder has the same
    // parent. With only /srv existing, /srv/qx/index and /srv/qx/data pass together, while a
    // single folder under /srv/qx needs --create.
    bool shared = std::count(parents.begin(), parents.end(), parent) >= 2;
    if (!shared || !std::filesystem::is_directory(parent.parent_path(), ec))
      return Fail(std::string(folders[k].first) + ": the folder " + parent.string() + " of " + d +
                  " does not exist (--create makes it)");
  }
  for (const auto& [option, d] : folders) {
    std::error_code ec;
    // Makes the shared parent as well when it is missing. The test below looks at the outcome, so
    // a folder that already existed passes; ec serves only to detail the message.
    std::filesystem::create_directories(*d, ec);
    if (!std::filesystem::is_directory(*d))
      return Fail(std::string(option) + ": cannot make the folder " + *d +
                  (ec ? " (" + ec.message() + ")" : ""));
  }
  COXRegistry key;
  if (!key.Open(HKEY_LOCAL_MACHINE, qx::text::Utf8ToAnsi(root), KEY_ALL_ACCESS, true))
    return Fail("cannot create HKEY_LOCAL_MACHINE\\" + root);
  // The chain stops at the first failed write, and values written before it stay. The paths go
  // through FolderValue for their final separator, and GUI_PATH goes to the shared key rather than
  // under root.
  bool ok = key.SetValue("INDEX_PATH", qx::text::Utf8ToAnsi(FolderValue(index))) &&
            key.SetValue("LIVR_INDEX_PATH", qx::text::Utf8ToAnsi(FolderValue(deliveries))) &&
            key.SetValue("DATA_PATH", qx::text::Utf8ToAnsi(FolderValue(data))) &&
            key.SetValue("LANGUAGE", qx::text::Utf8ToAnsi(language)) &&
            key.SetValue("PROXIMITE_FT", static_cast<DWORD>(proximity)) &&
            SetValue(kSharedKey, "GUI_PATH", FolderValue(gui));
  if (!ok) return Fail("cannot write the settings to " + qx::registry::FilePath());
  std::printf("settings written under HKEY_LOCAL_MACHINE\\%s in %s\n", root.c_str(),
              qx::registry::FilePath().c_str());
  return 0;
}

int Load(const std::vector<std::string>& args) {
  std::string root, file = "INDEX.CAT";
  for (size_t i = 1; i < args.size(); ++i) {
    // A final --root without a value fails this test and, because it begins with "-", ends in the
    // usage error.
    if (args[i] == "--root" && i + 1 < args.size())
      root = args[++i];
    else if (args[i][0] != '-')
      file = args[i];
    else
      return UsageError("load", "unexpected argument " + args[i]);
  }
  if (root.empty()) return UsageError("load", "load wants --root KEY");
  Host host;
  HRESULT hr = host.Start(root, file);
  // The manager is tested rather than hr: when Create fails it has already printed the reason and
  // left no manager, whereas after a failed Load the manager exists and its status and lists are
  // still worth printing.
  if (!host.manager()) return 1;
  std::printf("Load: %s\n", HrWords(hr).c_str());
  LONG status = 0, n = 0;
  host.manager()->GetStatus(&status);
  std::printf("GetStatus: %d (%s)\n", status, StatusWords(status).c_str());
  host.manager()->GetNbBase(&n);
  std::printf("bases (%d):\n", n);
  // The returned BSTR belongs to this loop and is freed on each pass; SysFreeString accepts null,
  // so a call that set nothing does no harm.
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
  // Only S_OK counts as success; another success code such as S_FALSE also leads to the
  // explanation.
  if (hr == S_OK) return 0;
  return Fail("Load failed: " + WhyLoadFailed(root, file));
}

}  // namespace

// ---- Why Load failed -----------------------------------------------------------

std::string StatusWords(LONG status) {
  // A negative status means that no merge ran, 100 or more that it finished, and anything between
  // is the percentage reached: 40 gives "stopped at 40%".
  if (status < 0) return "no merge ran: nothing was delivered";
  if (status >= 100) return "the merge of the delivered files finished";
  return "the merge stopped at " + std::to_string(status) + "% of the delivered files";
}

// Checks from the outside in: registry file, root key, the four folder settings, then the
// catalogue. Each stage relies on the earlier ones, so the first stage that fails supplies the
// answer.
std::string WhyLoadFailed(const std::string& rootUtf8, const std::string& fileUtf8) {
  namespace stdfs = std::filesystem;
  std::string why;
  if (!qx::registry::CheckFile(&why))
    return "the registry file " + qx::registry::FilePath() + " is not a registry file: " + why;
  const std::string reg = qx::registry::FilePath();
  COXRegistry root, shared;
  if (!root.Open(HKEY_LOCAL_MACHINE, qx::text::Utf8ToAnsi(rootUtf8)))
    return "no key HKEY_LOCAL_MACHINE\\" + rootUtf8 + " in " + reg + " (qxindex setup writes it)";
  std::vector<std::string> reasons;
  std::string dataPath;
  // Collects a reason instead of returning, so several bad settings are reported together, joined
  // by "; ". When the value is absent, *value is left untouched.
  auto folder = [&](COXRegistry& key, const std::string& keyName, const char* name,
                    std::string* value) {
    std::string ansi;
    if (!key.IsOpen() || !key.GetValue(name, &ansi)) {
      reasons.push_back("HKEY_LOCAL_MACHINE\\" + keyName + " has no " + name);
      return;
    }
    *value = qx::text::AnsiToUtf8(ansi);
    std::error_code ec;
    if (!stdfs::is_directory(*value, ec))
      reasons.push_back(std::string(name) + " is " + *value + ", which is not a folder");
  };
  std::string unused;
  folder(root, rootUtf8, "INDEX_PATH", &unused);
  folder(root, rootUtf8, "LIVR_INDEX_PATH", &unused);
  // This is the one value kept: the catalogue path is dataPath followed directly by the file name,
  // which relies on the final separator that Setup stores.
  folder(root, rootUtf8, "DATA_PATH", &dataPath);
  // The result needs no test here, because the lambda checks IsOpen and reports a missing key as a
  // missing GUI_PATH.
  shared.Open(HKEY_LOCAL_MACHINE, kSharedKey);
  folder(shared, kSharedKey, "GUI_PATH", &unused);
  if (!reasons.empty()) {
    std::string all;
    for (const std::string& r : reasons) all += (all.empty() ? "" : "; ") + r;
    return all;
  }
  // The settings are sound: the catalogue itself (DATA_PATH + FILE).
  std::string catalogue = dataPath + fileUtf8;
  std::error_code ec;
  if (!stdfs::exists(catalogue, ec))
    return "there is no catalogue " + catalogue + " and nothing was delivered to merge into one";
  HRESULT hr = StgIsStorageFile(qx::text::Utf8ToUtf16(catalogue).c_str());
  // S_FALSE means the file was read but is not a compound file. Other failures fall through to
  // StgOpenStorage, whose error is the one reported.
  if (hr == S_FALSE) return "the catalogue " + catalogue + " is not a compound file";
  qx::com::ComPtr<IStorage> stg;
  hr = StgOpenStorage(qx::text::Utf8ToUtf16(catalogue).c_str(), nullptr,
                      STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, stg.Put());
  if (FAILED(hr)) return "the catalogue " + catalogue + " cannot be opened: " + HrWords(hr);
  // Reached by elimination: settings, folders and catalogue have all passed, so the merge is what
  // remains to blame.
  return "the catalogue " + catalogue +
         " opens, but the merge of the delivered files failed (see the messages above)";
}

// ---- Host ----------------------------------------------------------------------

namespace {
// The manager's messages, on standard error. On a terminal the gauge keeps
// its line open ("\r...") while a merge runs: the line is cleared first, so
// a message never lands inside it (the gauge draws itself again below).
void HostMessage(void*, const std::string& caption, const std::string& text, UINT) {
  // Standard output is buffered apart from standard error; flushing it first keeps rows already
  // printed ahead of the message.
  std::fflush(stdout);
  std::string shown;
  // A carriage return in the text would send the cursor back to the line's start and let later
  // words overwrite the caption.
  for (char c : text)
    if (c != '\r') shown.push_back(c);
  std::fprintf(stderr, "%s%s: %s\n", isatty(STDERR_FILENO) ? "\r\x1b[K" : "", caption.c_str(),
               shown.c_str());
}
}  // namespace

// Remembers the sink and context in place before, so that the destructor can put them back.
Host::Host() {
  CoInitialize(nullptr);
  previousSink_ = qx::ui::SetMessageSink(HostMessage, nullptr, &previousContext_);
}

// The order matters: the manager is released while COM is still up and while its last messages can
// still reach HostMessage; then the former sink returns, and COM is shut down last.
Host::~Host() {
  manager_ = nullptr;
  qx::ui::SetMessageSink(previousSink_, previousContext_, nullptr);
  CoUninitialize();
}

// The result mixes both steps, so callers check manager() to tell a failed Create from a failed
// Load.
HRESULT Host::Start(const std::string& rootUtf8, const std::string& fileUtf8) {
  HRESULT hr = Create(rootUtf8);
  return FAILED(hr) ? hr : Load(fileUtf8);
}

HRESULT Host::Create(const std::string& rootUtf8) {
  CLSID clsid;
  std::string why;
  // Checked before the ProgID lookup, so that a damaged registry file is not reported as a missing
  // registration.
  if (!qx::registry::CheckFile(&why)) {
    Fail("the registry file " + qx::registry::FilePath() + " is not a registry file: " + why);
    return REGDB_E_READREGDB;
  }
  HRESULT hr = CLSIDFromProgID(u"QXIndex3.QXIndexManager3", &clsid);
  if (FAILED(hr)) {
    Fail("QXIndex3.QXIndexManager3 is not registered in " + qx::registry::FilePath() +
         " (run: qxindex register)");
    return hr;
  }
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQXIndexManager5,
                        manager_.PutVoid());
  if (FAILED(hr)) {
    Fail("cannot create the index manager: " + HrWords(hr));
    manager_ = nullptr;
    return hr;
  }
  BSTR root = qx::com::Utf8ToBstr(rootUtf8);
  manager_->put_RegistryRoot(root);
  SysFreeString(root);
  return S_OK;
}

HRESULT Host::Load(const std::string& fileUtf8) {
  qx::com::ComPtr<IPersistFile> persist;
  // Asks the same manager object for its IPersistFile side. Nothing is printed here: the result
  // goes back for the caller to explain.
  HRESULT hr = manager_.As(IID_IPersistFile, &persist);
  if (FAILED(hr)) return hr;
  std::u16string file = qx::text::Utf8ToUtf16(fileUtf8);
  return persist->Load(file.c_str(), 0);
}

}  // namespace qx::tool

int qx::tool::VerbRegister(const std::vector<std::string>& args) { return Register(args); }
int qx::tool::VerbUnregister(const std::vector<std::string>& args) { return Unregister(args); }
int qx::tool::VerbSetup(const std::vector<std::string>& args) { return Setup(args); }
int qx::tool::VerbLoad(const std::vector<std::string>& args) { return Load(args); }
