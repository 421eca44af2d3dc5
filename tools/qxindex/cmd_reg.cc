// qxindex reg: read and change the registry file from the terminal.
// Keys are written as on Windows (HKEY_LOCAL_MACHINE\SOFTWARE\..., or
// HKLM\..., HKCR\..., HKCU\...); terminal text is UTF-8 and goes to the
// registry as UTF-16. An empty NAME ("") is the key's default value.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "tools/qxindex/verbs.h"

namespace qx::tool {
namespace {

// Runs the reg verb: Reg picks a handler by args[1], and the handler checks its argument count
// before it touches the registry. Query, Set and Delete turn the typed key into a KeyArg with
// ParseKey, then work through the Reg* calls, while Import and Export hand the work to
// qx::registry. Status codes become words in Describe, and values become text in ReadValue
// followed by Render. Usage errors pass 2 to Fail; failed operations leave Fail's second argument
// at its default. Nothing is kept between calls except what the registry itself stores.
constexpr char kUsage[] =
    "qxindex reg query KEY [NAME]        show a key (values, subkeys) or one value's data\n"
    "qxindex reg set KEY NAME VALUE [--dword]   set a string (or 32-bit number) value\n"
    "qxindex reg delete KEY [NAME]       delete a value, or the key with its subkeys\n"
    "qxindex reg import FILE             apply a .reg file (UTF-16, UTF-8 or REGEDIT4)\n"
    "qxindex reg export [KEY]            print a key (or everything) as .reg text\n"
    "  KEY: HKEY_LOCAL_MACHINE\\SOFTWARE\\... (or HKLM, HKCR, HKCU); NAME \"\" = default value";

struct KeyArg {
  HKEY root;
  std::u16string sub;
  std::string text;
};

// Splits the typed key into root and subkey path. On false, out->text is left unset and the
// callers report the text they were given.
bool ParseKey(const std::string& utf8, KeyArg* out) {
  if (!qx::registry::SplitRootKey(utf8, &out->root, &out->sub)) return false;
  out->text = utf8;
  return true;
}

std::string Describe(LSTATUS st) {
  switch (st) {
    case ERROR_FILE_NOT_FOUND:
      return "not found";
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_BAD_PATHNAME:
      return "bad key path (empty part)";
    case ERROR_INVALID_PARAMETER:
      return "invalid name";
    case ERROR_BADDB:
    // Both codes mean the store itself could not be used, so CheckFile is run again here only for
    // its explanation; its result is not needed.
    case ERROR_CANTREAD: {
      std::string why;
      qx::registry::CheckFile(&why);
      return "the registry file is unusable: " + why;
    }
    case ERROR_CANTWRITE:
      return "cannot write the registry file " + qx::registry::FilePath();
    case ERROR_LOCK_FAILED:
      return "cannot lock the registry file " + qx::registry::FilePath();
    case ERROR_KEY_DELETED:
      return "the key was deleted meanwhile";
    default:
      return "error " + std::to_string(st);
  }
}

const char* TypeName(DWORD type) {
  switch (type) {
    case REG_NONE:
      return "REG_NONE";
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
    default:
      return "REG_UNKNOWN";
  }
}

// Views raw value bytes as UTF-16 units. The copy avoids reading char storage through a char16_t
// pointer, and an odd last byte is dropped: 5 bytes give 2 units.
std::u16string Units(const std::string& bytes) {
  std::u16string w(bytes.size() / 2, u'\0');
  if (!w.empty()) std::memcpy(w.data(), bytes.data(), w.size() * 2);
  return w;
}

// The data as one line of text (REG_MULTI_SZ: the strings joined by "\0",
// as reg.exe shows them).
std::string Render(DWORD type, const std::string& bytes) {
  char buf[32];
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::u16string w = Units(bytes);
    // Stored strings normally carry their terminator. Without one, find gives npos and substr
    // keeps the whole text.
    size_t end = w.find(u'\0');
    return text::Utf16ToUtf8(w.substr(0, end));
  }
  if (type == REG_MULTI_SZ) {
    std::u16string w = Units(bytes);
    std::string out;
    size_t start = 0;
    // Walks the strings up to the empty one that ends the list. For the units a,0,b,0,0: start 0
    // finds the zero at 1, start 2 finds the one at 3, and start 4 finds a zero at once and stops,
    // giving a\0b. A list lacking its final zero is read to the end of the data.
    while (start < w.size()) {
      size_t end = w.find(u'\0', start);
      if (end == std::u16string::npos) end = w.size();
      if (end == start) break;
      if (!out.empty()) out += "\\0";
      out += text::Utf16ToUtf8(w.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  if (type == REG_DWORD && bytes.size() == 4) {
    DWORD d;
    std::memcpy(&d, bytes.data(), 4);
    // A stored 16 prints as "0x10 (16)".
    std::snprintf(buf, sizeof buf, "0x%x (%u)", d, d);
    return buf;
  }
  if (type == REG_QWORD && bytes.size() == 8) {
    unsigned long long q;
    std::memcpy(&q, bytes.data(), 8);
    std::snprintf(buf, sizeof buf, "0x%llx (%llu)", q, q);
    return buf;
  }
  std::string out;
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  return out;
}

// Asks twice: first with no buffer to learn the size in cb, then for the data. If the value
// changes in between, the second call's status is what the caller gets, so data counts only on
// ERROR_SUCCESS.
LSTATUS ReadValue(HKEY k, const std::u16string& name, DWORD* type, std::string* data) {
  DWORD cb = 0;
  LSTATUS st = RegQueryValueExW(k, name.c_str(), nullptr, type, nullptr, &cb);
  if (st != ERROR_SUCCESS) return st;
  data->assign(cb, '\0');
  st = RegQueryValueExW(k, name.c_str(), nullptr, type, reinterpret_cast<BYTE*>(data->data()), &cb);
  // The second call rewrites cb, so the string is fitted to the size it reported.
  data->resize(cb);
  return st;
}

// Owns one open key handle and closes it on scope exit, which lets the handlers return early on
// errors. Open or Create is meant to be called once per object, since a second call would
// overwrite k_ without closing it.
class Key {
 public:
  ~Key() {
    if (k_) RegCloseKey(k_);
  }
  LSTATUS Open(const KeyArg& a, REGSAM sam) {
    return RegOpenKeyExW(a.root, a.sub.c_str(), 0, sam, &k_);
  }
  LSTATUS Create(const KeyArg& a) {
    return RegCreateKeyExW(a.root, a.sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k_,
                           nullptr);
  }
  HKEY get() const { return k_; }

 private:
  HKEY k_ = nullptr;
};

int Query(const std::vector<std::string>& args) {
  if (args.size() != 3 && args.size() != 4) return Fail("usage: qxindex reg query KEY [NAME]", 2);
  KeyArg a;
  if (!ParseKey(args[2], &a)) return Fail("unknown registry root in \"" + args[2] + "\"", 2);
  Key k;
  LSTATUS st = k.Open(a, KEY_READ);
  if (st != ERROR_SUCCESS) return Fail(args[2] + ": " + Describe(st));
  DWORD type = 0;
  std::string data;
  // With a NAME only the bare data is printed, which suits scripts; an empty NAME still counts as
  // an argument and reads the default value.
  if (args.size() == 4) {
    st = ReadValue(k.get(), text::Utf8ToUtf16(args[3]), &type, &data);
    if (st != ERROR_SUCCESS) return Fail(args[2] + " \"" + args[3] + "\": " + Describe(st));
    std::printf("%s\n", Render(type, data).c_str());
    return 0;
  }
  std::printf("%s\n", args[2].c_str());
  // Large enough for the longest value name Windows allows, 16383 units plus the terminator. The
  // subkey loop below reuses it.
  char16_t name[16384];
  for (DWORD i = 0;; ++i) {
    // Reset on every pass, because the call replaces the capacity with the length of the name it
    // returned.
    DWORD cch = 16384;
    DWORD cb = 0;
    st = RegEnumValueW(k.get(), i, name, &cch, nullptr, &type, nullptr, &cb);
    if (st != ERROR_SUCCESS) break;
    std::u16string n(name, cch);
    // A value that can no longer be read, for instance one deleted since it was enumerated, is
    // skipped and the listing goes on.
    if (ReadValue(k.get(), n, &type, &data) != ERROR_SUCCESS) continue;
    std::printf("    %s    %s    %s\n", n.empty() ? "(Default)" : text::Utf16ToUtf8(n).c_str(),
                TypeName(type), Render(type, data).c_str());
  }
  std::string prefix = args[2];
  // Subkeys are printed as full paths that can be pasted into another command; a key typed with a
  // trailing backslash does not get a second one.
  if (!prefix.empty() && prefix.back() != '\\') prefix += '\\';
  for (DWORD i = 0;; ++i) {
    // Registry key names have at most 255 characters, plus the terminator.
    DWORD cch = 256;
    if (RegEnumKeyExW(k.get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    std::printf("%s%s\n", prefix.c_str(), text::Utf16ToUtf8(std::u16string(name, cch)).c_str());
  }
  return 0;
}

// Accepts decimal, 0x hex and, through base 0, octal with a leading zero: "16", "0x10" and "020"
// all give 16. The first test is needed because strtoull itself takes signs and leading blanks,
// and would wrap a negative number.
bool ParseDword(const std::string& s, DWORD* out) {
  if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ') return false;
  char* end = nullptr;
  // strtoull reports overflow through errno but never clears it, so an older error would otherwise
  // reject a good number.
  errno = 0;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  // *end catches trailing text such as "12x"; the range test is needed because the parse is 64
  // bits wide, so 4294967295 passes and 4294967296 does not.
  if (errno || *end || v > 0xFFFFFFFFull) return false;
  *out = static_cast<DWORD>(v);
  return true;
}

int Set(const std::vector<std::string>& args) {
  bool dword = false;
  std::vector<std::string> rest;
  // --dword may stand anywhere after "set"; what remains must be exactly KEY, NAME and VALUE.
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--dword")
      dword = true;
    else
      rest.push_back(args[i]);
  }
  if (rest.size() != 3) return Fail("usage: qxindex reg set KEY NAME VALUE [--dword]", 2);
  KeyArg a;
  if (!ParseKey(rest[0], &a)) return Fail("unknown registry root in \"" + rest[0] + "\"", 2);
  DWORD number = 0;
  // Checked before Create, so a bad number does not leave a new empty key behind.
  if (dword && !ParseDword(rest[2], &number))
    return Fail("\"" + rest[2] + "\" is not a 32-bit unsigned number", 2);
  Key k;
  LSTATUS st = k.Create(a);
  if (st != ERROR_SUCCESS) return Fail(rest[0] + ": " + Describe(st));
  std::u16string name = text::Utf8ToUtf16(rest[1]);
  if (dword) {
    st = RegSetValueExW(k.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                        4);
  } else {
    std::u16string v = text::Utf8ToUtf16(rest[2]);
    // The size is in bytes and includes the terminating zero: "ab" is stored as (2 + 1) * 2 = 6
    // bytes.
    st = RegSetValueExW(k.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                        static_cast<DWORD>((v.size() + 1) * 2));
  }
  if (st != ERROR_SUCCESS) return Fail(rest[0] + " \"" + rest[1] + "\": " + Describe(st));
  return 0;
}

int Delete(const std::vector<std::string>& args) {
  if (args.size() != 3 && args.size() != 4) return Fail("usage: qxindex reg delete KEY [NAME]", 2);
  KeyArg a;
  if (!ParseKey(args[2], &a)) return Fail("unknown registry root in \"" + args[2] + "\"", 2);
  LSTATUS st;
  if (args.size() == 4) {
    Key k;
    // Opened rather than created, so deleting from a missing key reports an error instead of
    // making the key.
    st = k.Open(a, KEY_ALL_ACCESS);
    if (st == ERROR_SUCCESS) st = RegDeleteValueW(k.get(), text::Utf8ToUtf16(args[3]).c_str());
    if (st != ERROR_SUCCESS) return Fail(args[2] + " \"" + args[3] + "\": " + Describe(st));
    return 0;
  }
  // Without a subkey path the tree deletion would be aimed at a whole root such as HKLM.
  if (a.sub.empty() || a.sub == u"\\") return Fail("a registry root cannot be deleted", 2);
  st = RegDeleteTreeW(a.root, a.sub.c_str());
  if (st != ERROR_SUCCESS) return Fail(args[2] + ": " + Describe(st));
  return 0;
}

int Import(const std::vector<std::string>& args) {
  if (args.size() != 3) return Fail("usage: qxindex reg import FILE", 2);
  std::string error;
  if (!qx::registry::ImportFile(args[2], &error)) return Fail(error);
  return 0;
}

int Export(const std::vector<std::string>& args) {
  if (args.size() > 3) return Fail("usage: qxindex reg export [KEY]", 2);
  std::string key = args.size() == 3 ? args[2] : "";
  KeyArg a;
  // No KEY, or an empty one, skips the parsing and asks ExportText for everything.
  if (!key.empty() && !ParseKey(key, &a))
    return Fail("unknown registry root in \"" + key + "\"", 2);
  std::string why;
  // Tested first so that an unusable file is reported as such and not as a missing key.
  if (!qx::registry::CheckFile(&why)) return Fail("the registry file is unusable: " + why);
  std::string out;
  if (!qx::registry::ExportText(key, &out)) return Fail(key + ": not found");
  // Written by length, with no newline added, so redirected output is exactly the exported text.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// args[0] is the verb itself, args[1] the subcommand, and operands start at args[2]. The whole
// vector is passed on, so the handlers' counts include those first two.
int Reg(const std::vector<std::string>& args) {
  if (args.size() < 2) return Fail(std::string("usage:\n") + kUsage, 2);
  const std::string& sub = args[1];
  if (sub == "query") return Query(args);
  if (sub == "set") return Set(args);
  if (sub == "delete") return Delete(args);
  if (sub == "import") return Import(args);
  if (sub == "export") return Export(args);
  return Fail("unknown reg command \"" + sub + "\" (query, set, delete, import, export)", 2);
}

}  // namespace


}  // namespace qx::tool

int qx::tool::VerbReg(const std::vector<std::string>& args) { return Reg(args); }
