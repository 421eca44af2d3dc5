// The registry file: any bytes as the registry's ".reg" file, then every
// key and value read through the registry API; a write (which formats the
// whole tree and writes it back) must keep everything that was read; and
// the same bytes imported as a ".reg" file into an empty registry.
#include <qx/com.h>

#include <string>

#include "fuzz/fuzz.h"
#include "platform/registry/registry.h"

namespace {

constexpr char16_t kProbe[] = u"QXFuzzProbe";

// Appends every key and value below `key` (bounded) to *out.
void Walk(HKEY key, int depth, std::u16string* out, int* budget) {
  if (depth > 32) return;
  for (DWORD i = 0; *budget > 0; ++i, --*budget) {
    char16_t name[16384];
    DWORD cch = sizeof name / sizeof name[0];
    DWORD type = 0;
    BYTE data[4096];
    DWORD cb = sizeof data;
    LSTATUS st = RegEnumValueW(key, i, name, &cch, nullptr, &type, data, &cb);
    if (st == ERROR_NO_MORE_ITEMS) break;
    if (st == ERROR_MORE_DATA) {  // too big for the buffer: ask for the size only
      cch = sizeof name / sizeof name[0];
      cb = 0;
      st = RegEnumValueW(key, i, name, &cch, nullptr, &type, nullptr, &cb);
      if (st == ERROR_MORE_DATA) {  // a name longer than Windows allows
        *out += u"=<long name>\n";
        continue;
      }
      qx::fuzz::Require(st == ERROR_SUCCESS, "a value's size can be asked");
      *out += u"=" + std::u16string(name, cch) + u"#" + std::u16string(1, char16_t(type)) + u"#" +
              std::u16string(1, char16_t(cb & 0xFFFF)) + u"\n";
      continue;
    }
    qx::fuzz::Require(st == ERROR_SUCCESS, "enumerating values");
    qx::fuzz::Require(cb <= sizeof data, "value size within the buffer");
    *out += u"=" + std::u16string(name, cch) + u"#" + std::u16string(1, char16_t(type)) + u"#";
    for (DWORD b = 0; b < cb; ++b) out->push_back(char16_t(data[b]));
    *out += u"\n";
    // The same value by name.
    DWORD qtype = 0, qcb = 0;
    st = RegQueryValueExW(key, name, nullptr, &qtype, nullptr, &qcb);
    qx::fuzz::Require(st == ERROR_SUCCESS && qtype == type && qcb == cb,
                      "query agrees with enumeration");
  }
  for (DWORD i = 0; *budget > 0; ++i, --*budget) {
    char16_t name[512];
    DWORD cch = sizeof name / sizeof name[0];
    LSTATUS st = RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) break;
    qx::fuzz::Require(st == ERROR_SUCCESS, "enumerating keys");
    std::u16string sub(name, cch);
    if (depth == 0 && key == HKEY_CURRENT_USER && sub == kProbe) continue;
    *out += u"[" + sub + u"\n";
    HKEY child = nullptr;
    st = RegOpenKeyExW(key, name, 0, KEY_READ, &child);
    qx::fuzz::Require(st == ERROR_SUCCESS, "an enumerated key opens");
    Walk(child, depth + 1, out, budget);
    RegCloseKey(child);
    *out += u"]\n";
  }
}

std::u16string WalkAll() {
  std::u16string out;
  int budget = 20000;
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_CURRENT_USER}) {
    out += u"<root>\n";
    Walk(root, 0, &out, &budget);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string file = qx::fuzz::WorkDir() + "/registry.reg";
  const std::string imported = qx::fuzz::WorkDir() + "/imported.reg";
  std::remove((file + ".lock").c_str());
  qx::fuzz::Require(qx::fuzz::WriteFile(file, bytes), "writing the registry file");
  setenv("QX_REGISTRY", file.c_str(), 1);

  std::string error;
  if (qx::registry::CheckFile(&error)) {
    const std::u16string before = WalkAll();
    std::string text;
    qx::fuzz::Require(qx::registry::ExportText("", &text), "a readable registry exports");
    // A write rewrites the whole file from the tree: nothing read may change.
    HKEY probe = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kProbe, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &probe,
                        nullptr) == ERROR_SUCCESS) {
      const char16_t v[] = u"x";
      RegSetValueExW(probe, u"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(v), sizeof v);
      RegCloseKey(probe);
      qx::fuzz::Require(WalkAll() == before, "a rewritten registry reads as before");
    }
  }

  // The same bytes as a file to import into an empty registry.
  std::remove(imported.c_str());
  setenv("QX_REGISTRY", imported.c_str(), 1);
  if (qx::registry::ImportFile(file, &error)) {
    WalkAll();
    std::string text;
    qx::fuzz::Require(qx::registry::ExportText("", &text), "an imported registry exports");
  }
  return 0;
}
