// The registry tree in memory and its ".reg" text form (see
// docs/registry-file.md). Internal to qx_registry; not thread-safe by
// itself (the registry API holds its mutex around every use).
#pragma once

#include <qx/com.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qx::registry::detail {

enum Root { kLocalMachine = 0, kClassesRoot = 1, kCurrentUser = 2, kRootCount = 3 };

// "HKEY_LOCAL_MACHINE" ... ; ParseRoot also takes HKLM, HKCR, HKCU (any case).
const char16_t* RootName(int root);
bool ParseRoot(std::u16string_view name, int* root);

struct Value {
  std::u16string name;  // "" = the key's default value
  DWORD type = 0;
  std::string data;  // raw bytes; strings are UTF-16LE with their terminator
};

struct Key {
  std::u16string name;                        // case as created
  std::vector<Value> values;                  // creation order
  std::vector<std::unique_ptr<Key>> subkeys;  // sorted by name, letter case ignored

  Key* Find(std::u16string_view sub) const;
  // The subkey `sub`, created (in sorted place) when missing.
  Key* Add(std::u16string_view sub, bool* created);
  bool Remove(std::u16string_view sub);
  Value* FindValue(std::u16string_view valueName);
  bool RemoveValue(std::u16string_view valueName);
};

struct Tree {
  Key roots[kRootCount];
  // The key at `path` under `root`, null when any part is missing.
  Key* Find(int root, const std::vector<std::u16string>& path) const;
};

// Splits "A\B\C" into parts; a trailing "\" is ignored. False for an empty
// part (leading or doubled "\").
bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string>* parts);
// True when a key or value name can be written in the text form (no line
// ends, no NUL; key names also no "\" and at most 255 characters).
bool ValidKeyName(std::u16string_view name);
bool ValidValueName(std::u16string_view name);

// One line's effect in a .reg file.
struct Op {
  enum Kind { kKey, kDeleteKey, kSetValue, kDeleteValue } kind;
  int root = 0;
  std::vector<std::u16string> path;
  Value value;  // name only for kDeleteValue
};

// Parses a .reg file: UTF-16LE with BOM, UTF-8 with or without BOM, or
// (REGEDIT4, no BOM, not valid UTF-8) Windows-1252. On failure returns
// false with "line N: reason" in *error and leaves *ops unspecified.
bool Parse(std::string_view bytes, std::vector<Op>* ops, std::string* error);
// Applies parsed lines in order: keys are created with their parents,
// deletions of missing keys or values are no-ops.
void Apply(const std::vector<Op>& ops, Tree* tree);

// The text form of a whole tree (roots without values are not written;
// every other key is, in tree order) or of one key with its subtree
// (the key itself is always written). Lines end with `eol`.
std::u16string Format(const Tree& tree, std::u16string_view eol);
std::u16string FormatKey(const Key& key, int root, const std::vector<std::u16string>& path,
                         std::u16string_view eol);
// The file form: BOM FF FE, then the text as UTF-16LE with CRLF.
std::string EncodeFile(const Tree& tree);

}  // namespace qx::registry::detail
