// The registry file: the registry editor's ".reg" text.
//
//   FF FE                                      BOM, then UTF-16LE text, CRLF
//   Windows Registry Editor Version 5.00       header ("REGEDIT4" read too)
//   <blank>
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Dorvale]      one block per key, tree order
//   @="default"                                values in creation order:
//   "Name"="text with \\ and \""                 REG_SZ ("..." with escapes)
//   "N"=dword:0000000a                           REG_DWORD (exactly 4 bytes)
//   "B"=hex:01,02,...,\                          REG_BINARY, folded at 80
//     03,04                                       columns, continuation "  "
//   "E"=hex(2):25,00,...   "M"=hex(7):...        any other type: hex(N):
//   <blank>                                    after every block
// Import also knows [-KEY] (delete the key tree) and "name"=- (delete the
// value); lines starting with ";" are comments. Full description:
// docs/registry-file.md.
#include "platform/registry/regfile.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/text/text.h"

// Turns registry text into a list of Op records and a Tree, and a Tree back into text. Parse
// decodes the bytes, splits them into lines, checks the header and emits an Op for each key or
// value line; Apply then replays the list on a Tree. Writing goes from Format or FormatKey down
// through AppendTree, AppendKeyBlock and AppendValue. Value data stay raw bytes throughout and are
// copied without byte swapping, which is why the host must be little-endian. Key lookup relies on
// subkeys staying sorted by CompareName.
static_assert(std::endian::native == std::endian::little, "UTF-16LE data are stored as-is");

namespace qx::registry::detail {
namespace {

constexpr char16_t kHeader5[] = u"Windows Registry Editor Version 5.00";
constexpr char16_t kHeader4[] = u"REGEDIT4";

// The single comparison for roots, keys and values. Key::Find and Key::Add binary-search with it,
// so both must keep using the same order or existing keys would be missed.
int CompareName(std::u16string_view a, std::u16string_view b) { return text::CompareNoCase(a, b); }

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view TrimRight(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::u16string_view TrimLeft(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Copies code units as they lie in memory, low byte first: "A" plus a zero unit gives the bytes 41
// 00 00 00.
std::string Utf16Bytes(std::u16string_view s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// Decodes the file bytes into UTF-16 text.
bool DecodeText(std::string_view bytes, std::u16string* out, std::string* error) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // Checked before the copy, since a leftover byte could not form a code unit.
    if (bytes.size() % 2 != 0) {
      *error = "UTF-16 text with an odd number of bytes";
      return false;
    }
    // The two BOM bytes are not text: a file of 10 bytes yields (10 - 2) / 2 = 4 code units.
    out->resize((bytes.size() - 2) / 2);
    std::memcpy(out->data(), bytes.data() + 2, out->size() * 2);
    return true;
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    *error = "big-endian UTF-16 is not a registry editor format";
    return false;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    *out = text::Utf8ToUtf16(bytes.substr(3));
    return true;
  }
  // No BOM: UTF-8 when it is valid UTF-8, else the ANSI text of REGEDIT4.
  std::u16string wide = text::Utf8ToUtf16(bytes);
  // The round trip is the validity test: bytes that are not UTF-8 cannot come back unchanged from
  // a UTF-8 encoder. A lone E7 between ASCII letters fails it and is read as ANSI, while plain
  // ASCII passes.
  if (text::Utf16ToUtf8(wide) == bytes)
    *out = std::move(wide);
  else
    *out = text::AnsiToUtf16(bytes);
  return true;
}

// The views point into the caller's text, which must outlive them. Blank lines are kept so that an
// index plus one is the line number: "a", CRLF, CRLF, "b" gives "a", "" and "b".
std::vector<std::u16string_view> SplitLines(std::u16string_view t) {
  std::vector<std::u16string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == u'\n' || t[i] == u'\r') {
      lines.push_back(t.substr(start, i - start));
      // Takes CRLF as one line end; otherwise each such pair would add an empty line and upset the
      // numbering.
      if (t[i] == u'\r' && i + 1 < t.size() && t[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  // A last line without a line end still counts, but a final line end does not open another empty
  // line.
  if (start < t.size()) lines.push_back(t.substr(start));
  return lines;
}

// A quoted string at s[*i] (which is '"'); \\ and \" are escapes, any other
// backslash is kept as it is.
bool ParseQuoted(std::u16string_view s, size_t* i, std::u16string* out) {
  out->clear();
  size_t j = *i + 1;
  while (j < s.size()) {
    char16_t c = s[j];
    if (c == u'"') {
      *i = j + 1;
      return true;
    }
    // Only these two pairs are unescaped, so C:\dir keeps its backslash while C:\\dir loses one of
    // the two.
    if (c == u'\\' && j + 1 < s.size() && (s[j + 1] == u'\\' || s[j + 1] == u'"')) {
      out->push_back(s[j + 1]);
      j += 2;
      continue;
    }
    out->push_back(c);
    ++j;
  }
  // The text ended before a closing quote mark. *i has not moved, but *out holds what was read so
  // far.
  return false;
}

// Reads comma-separated bytes with optional blanks around them: "01, 0a,3" gives 01 0A 03.
bool ParseHexBytes(std::u16string_view s, std::string* out) {
  out->clear();
  s = TrimLeft(TrimRight(s));
  // No digits at all is a valid value of zero bytes, which is how AppendValue writes empty data.
  if (s.empty()) return true;
  size_t i = 0;
  for (;;) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    // Past the end counts as "not a digit", so the tests below need no range checks of their own.
    int hi = i < s.size() ? HexDigit(s[i]) : -1;
    int lo = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
    if (hi < 0) return false;
    if (lo < 0) {  // a single digit is one byte too, as the editor reads it
      out->push_back(static_cast<char>(hi));
      i += 1;
    } else {
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    }
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i == s.size()) return true;
    // Bytes must be separated by a comma; "01 02" is refused.
    if (s[i] != u',') return false;
    ++i;
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i == s.size()) return true;  // a trailing comma is harmless
  }
}

// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ by number: the types whose data are text and so need
// widening in a REGEDIT4 file.
bool IsStringType(DWORD type) { return type == 1 || type == 2 || type == 7; }

// The data part of a value line (after "="). `ansi`: REGEDIT4, whose hex
// strings are 8-bit.
bool ParseData(std::u16string_view s, bool ansi, Op* op, std::string* why) {
  s = TrimRight(TrimLeft(s));
  // Only a bare dash deletes; a quoted "-" starts with a quote mark and is read as a string below.
  if (s == u"-") {
    op->kind = Op::kDeleteValue;
    return true;
  }
  op->kind = Op::kSetValue;
  if (!s.empty() && s[0] == u'"') {
    size_t i = 0;
    std::u16string str;
    // Nothing but blanks may follow the closing quote mark, so trailing text is an error and is
    // not silently dropped.
    if (!ParseQuoted(s, &i, &str) || !TrimLeft(s.substr(i)).empty()) {
      *why = "bad string value";
      return false;
    }
    // The text form leaves out the terminator, but stored strings carry it: "AB" becomes the six
    // bytes 41 00 42 00 00 00.
    str.push_back(0);
    op->value.type = 1;
    op->value.data = Utf16Bytes(str);
    return true;
  }
  // Prefixes match in any letter case. The length test comes first and keeps s[k] within range.
  auto startsWith = [&](std::u16string_view p) {
    if (s.size() < p.size()) return false;
    for (size_t k = 0; k < p.size(); ++k)
      if (text::ToUpper(s[k]) != text::ToUpper(p[k])) return false;
    return true;
  };
  if (startsWith(u"dword:")) {
    std::u16string_view digits = s.substr(6);
    // Eight hex digits fill 32 bits exactly, so this limit keeps v from overflowing. Shorter forms
    // are accepted: "dword:a" is 10.
    if (digits.empty() || digits.size() > 8) {
      *why = "bad dword value";
      return false;
    }
    uint32_t v = 0;
    for (char16_t c : digits) {
      int d = HexDigit(c);
      if (d < 0) {
        *why = "bad dword value";
        return false;
      }
      v = v * 16 + static_cast<uint32_t>(d);
    }
    op->value.type = 4;
    // Stored low byte first: 0000000a becomes 0A 00 00 00.
    op->value.data.assign(reinterpret_cast<const char*>(&v), 4);
    return true;
  }
  if (startsWith(u"hex")) {
    size_t i = 3;
    // Plain "hex:" means type 3, REG_BINARY; a number in parentheses replaces it.
    DWORD type = 3;
    if (i < s.size() && s[i] == u'(') {
      size_t close = s.find(u')', i);
      // close - i - 1 is the count of digits between the parentheses. None at all is refused, and
      // so are more than 8, which would not fit a DWORD.
      if (close == std::u16string_view::npos || close == i + 1 || close - i - 1 > 8) {
        *why = "bad hex type";
        return false;
      }
      type = 0;
      for (size_t k = i + 1; k < close; ++k) {
        int d = HexDigit(s[k]);
        if (d < 0) {
          *why = "bad hex type";
          return false;
        }
        type = type * 16 + static_cast<DWORD>(d);
      }
      i = close + 1;
    }
    if (i >= s.size() || s[i] != u':') {
      *why = "bad hex value";
      return false;
    }
    std::string bytes;
    if (!ParseHexBytes(s.substr(i + 1), &bytes)) {
      *why = "bad hex bytes";
      return false;
    }
    // Widened here so that string data in memory are UTF-16 whichever header the file had: the
    // ANSI byte 25 becomes 25 00.
    if (ansi && IsStringType(type)) bytes = Utf16Bytes(text::AnsiToUtf16(bytes));
    op->value.type = type;
    op->value.data = std::move(bytes);
    return true;
  }
  *why = "unknown value form";
  return false;
}

bool ParseKeyPath(std::u16string_view s, int* root, std::vector<std::u16string>* path) {
  // Without a backslash slash is npos, and substr then takes the whole text as the root name.
  size_t slash = s.find(u'\\');
  std::u16string_view rootName = s.substr(0, slash);
  if (!ParseRoot(rootName, root)) return false;
  // A bare root is valid and leaves an empty path, which stands for the root key itself.
  path->clear();
  if (slash == std::u16string_view::npos) return true;
  if (!SplitKeyPath(s.substr(slash + 1), path)) return false;
  // Applies the same name rules as key creation through the API, so that parsed keys can be
  // written out again.
  for (const std::u16string& p : *path)
    if (!ValidKeyName(p)) return false;
  return true;
}

// Escapes "\" and quote marks for a quoted name or string.
void AppendQuoted(std::u16string* out, std::u16string_view s) {
  out->push_back(u'"');
  for (char16_t c : s) {
    if (c == u'\\' || c == u'"') out->push_back(u'\\');
    out->push_back(c);
  }
  out->push_back(u'"');
}

// Writes a fixed number of digits, highest first and padded with zeros: 10 gives "0a" for two
// digits and "0000000a" for eight.
void AppendHex(std::u16string* out, unsigned value, int digits) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  for (int k = digits - 1; k >= 0; --k) out->push_back(kDigits[(value >> (4 * k)) & 15]);
}

// A REG_SZ is written as "text" when its data are exactly one terminated
// UTF-16 string that fits on one line; anything else goes out as hex(1).
bool PlainString(const std::string& data, std::u16string* str) {
  // Needs whole code units and room for the terminator, so empty or odd-sized data go out as hex.
  if (data.size() < 2 || data.size() % 2) return false;
  str->resize(data.size() / 2);
  std::memcpy(str->data(), data.data(), data.size());
  if (str->back() != 0) return false;
  str->pop_back();
  // An inner zero or a line break would make the quoted line read back differently or split it in
  // two; hex keeps the exact bytes.
  for (char16_t c : *str)
    if (c == 0 || c == u'\r' || c == u'\n') return false;
  return true;
}

// Each form is chosen so that ParseData restores the same type and bytes. A REG_DWORD of three
// bytes, for example, cannot use "dword:" and is written as hex(4).
void AppendValue(std::u16string* out, const Value& v, std::u16string_view eol) {
  // Remembered so that the folding below can count the columns already taken by the name and the
  // prefix.
  size_t lineStart = out->size();
  if (v.name.empty())
    out->push_back(u'@');
  else
    AppendQuoted(out, v.name);
  out->push_back(u'=');
  std::u16string str;
  if (v.type == 1 && PlainString(v.data, &str)) {
    AppendQuoted(out, str);
  } else if (v.type == 4 && v.data.size() == 4) {
    uint32_t d;
    std::memcpy(&d, v.data.data(), 4);
    out->append(u"dword:");
    AppendHex(out, d, 8);
  } else {
    if (v.type == 3) {
      out->append(u"hex:");
    } else {
      out->append(u"hex(");
      // Finds the shortest digit count without leading zeros: type 7 needs one digit and 0x12
      // needs two. Stopping at 8 also avoids a shift by 32 bits, which is undefined.
      unsigned t = v.type;
      int digits = 1;
      while (digits < 8 && (t >> (4 * digits)) != 0) ++digits;
      AppendHex(out, t, digits);
      out->append(u"):");
    }
    // Fold as the registry editor does: lines of at most 80 characters, a
    // "\" at the end of a folded line and two spaces before the next one.
    size_t col = out->size() - lineStart;
    for (size_t i = 0; i < v.data.size(); ++i) {
      AppendHex(out, static_cast<unsigned char>(v.data[i]), 2);
      col += 2;
      // The last byte gets neither comma nor fold, so the value never ends in a dangling
      // continuation.
      if (i + 1 < v.data.size()) {
        out->push_back(u',');
        ++col;
        // Below 77 another "xx," still fits: from column 76 it reaches 79, and the backslash makes
        // 80. From 77 on it would not, so the line is folded now.
        if (col >= 77) {
          out->push_back(u'\\');
          out->append(eol);
          out->append(u"  ");
          // The two blanks of the continuation line count towards its width.
          col = 2;
        }
      }
    }
  }
  out->append(eol);
}

void AppendKeyBlock(std::u16string* out, const Key& key, const std::u16string& fullPath,
                    std::u16string_view eol) {
  out->push_back(u'[');
  out->append(fullPath);
  out->push_back(u']');
  out->append(eol);
  // Values keep their stored order, so reading the text and writing it again does not shuffle
  // them.
  for (const Value& v : key.values) AppendValue(out, v, eol);
  out->append(eol);
}

void AppendTree(std::u16string* out, const Key& key, const std::u16string& fullPath, bool writeSelf,
                std::u16string_view eol) {
  // Parents are written before their children. The recursion passes true, so keys without values
  // get a block too and are not lost on the next read.
  if (writeSelf) AppendKeyBlock(out, key, fullPath, eol);
  for (const auto& sub : key.subkeys)
    AppendTree(out, *sub, fullPath + u"\\" + sub->name, true, eol);
}

}  // namespace

const char16_t* RootName(int root) {
  switch (root) {
    case kLocalMachine:
      return u"HKEY_LOCAL_MACHINE";
    case kClassesRoot:
      return u"HKEY_CLASSES_ROOT";
    case kCurrentUser:
      return u"HKEY_CURRENT_USER";
    default:
      return u"";
  }
}

// The whole name must match, not just a prefix; *root is left alone when nothing does.
bool ParseRoot(std::u16string_view name, int* root) {
  static const struct {
    const char16_t* name;
    int root;
  } kNames[] = {
      {u"HKEY_LOCAL_MACHINE", kLocalMachine}, {u"HKLM", kLocalMachine},
      {u"HKEY_CLASSES_ROOT", kClassesRoot},   {u"HKCR", kClassesRoot},
      {u"HKEY_CURRENT_USER", kCurrentUser},   {u"HKCU", kCurrentUser},
  };
  for (const auto& n : kNames)
    if (CompareName(name, n.name) == 0) {
      *root = n.root;
      return true;
    }
  return false;
}

Key* Key::Find(std::u16string_view sub) const {
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), sub,
                             [](const std::unique_ptr<Key>& k, std::u16string_view n) {
                               return CompareName(k->name, n) < 0;
                             });
  // lower_bound gives the first name not below the wanted one, which may be a different one:
  // looking for B among A and C finds C. Hence the equality test.
  if (it != subkeys.end() && CompareName((*it)->name, sub) == 0) return it->get();
  return nullptr;
}

// Finds or creates. Subkeys are held through unique_ptr, so the returned pointer survives later
// insertions next to it, though not the removal of the key.
Key* Key::Add(std::u16string_view sub, bool* created) {
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), sub,
                             [](const std::unique_ptr<Key>& k, std::u16string_view n) {
                               return CompareName(k->name, n) < 0;
                             });
  // An existing key keeps its first spelling: adding "software" where "SOFTWARE" exists returns
  // the latter unchanged.
  if (it != subkeys.end() && CompareName((*it)->name, sub) == 0) {
    if (created) *created = false;
    return it->get();
  }
  auto key = std::make_unique<Key>();
  key->name = std::u16string(sub);
  Key* raw = key.get();
  // Inserting at the position just searched keeps the vector sorted, as the binary searches
  // require.
  subkeys.insert(it, std::move(key));
  if (created) *created = true;
  return raw;
}

// Erasing the entry destroys the key with everything below it, because each key owns its subkeys.
bool Key::Remove(std::u16string_view sub) {
  for (auto it = subkeys.begin(); it != subkeys.end(); ++it)
    if (CompareName((*it)->name, sub) == 0) {
      subkeys.erase(it);
      return true;
    }
  return false;
}

// A linear search, since values stand in creation order. The pointer is good only until the values
// vector changes.
Value* Key::FindValue(std::u16string_view valueName) {
  for (Value& v : values)
    if (CompareName(v.name, valueName) == 0) return &v;
  return nullptr;
}

bool Key::RemoveValue(std::u16string_view valueName) {
  for (auto it = values.begin(); it != values.end(); ++it)
    if (CompareName(it->name, valueName) == 0) {
      values.erase(it);
      return true;
    }
  return false;
}

Key* Tree::Find(int root, const std::vector<std::u16string>& path) const {
  if (root < 0 || root >= kRootCount) return nullptr;
  // Hands out a mutable key even from a const tree. With an empty path the loop does nothing and
  // the root itself is returned.
  Key* k = const_cast<Key*>(&roots[root]);
  for (const std::u16string& p : path) {
    k = k->Find(p);
    if (!k) return nullptr;
  }
  return k;
}

bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string>* parts) {
  parts->clear();
  // Only one trailing backslash is dropped: "A\B\" gives A and B, but "A\\" still ends in an empty
  // part and fails below.
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  // An empty path is valid and means "this key", with no parts.
  if (path.empty()) return true;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find(u'\\', start);
    std::u16string_view part = path.substr(
        start, slash == std::u16string_view::npos ? std::u16string_view::npos : slash - start);
    if (part.empty()) return false;
    parts->emplace_back(part);
    if (slash == std::u16string_view::npos) return true;
    start = slash + 1;
  }
}

// The empty name passes, because it stands for the default value.
bool ValidValueName(std::u16string_view name) {
  if (name.size() > 16383) return false;
  for (char16_t c : name)
    if (c == 0 || c == u'\r' || c == u'\n') return false;
  return true;
}

bool ValidKeyName(std::u16string_view name) {
  // Unlike a value, a key must have a name: an empty part could not be told from a doubled
  // backslash.
  if (name.empty() || name.size() > 255) return false;
  for (char16_t c : name)
    if (c == u'\\') return false;
  return ValidValueName(name);
}

bool Parse(std::string_view bytes, std::vector<Op>* ops, std::string* error) {
  std::u16string textBuf;
  std::string why;
  ops->clear();
  if (!DecodeText(bytes, &textBuf, &why)) {
    *error = why;
    return false;
  }
  std::vector<std::u16string_view> lines = SplitLines(textBuf);
  size_t n = 0;
  while (n < lines.size() && TrimLeft(TrimRight(lines[n])).empty()) ++n;
  if (n == lines.size()) {
    *error = "empty file (no registry editor header)";
    return false;
  }
  std::u16string_view header = TrimLeft(TrimRight(lines[n]));
  bool ansi;
  if (header == kHeader5) {
    ansi = false;
  } else if (header == kHeader4) {
    ansi = true;
  } else {
    *error = "line " + std::to_string(n + 1) + ": not a registry editor header";
    return false;
  }
  // inKey is true below a normal key line and skipping below a deletion line; both are false until
  // the first key line.
  bool inKey = false, skipping = false;
  int root = 0;
  std::vector<std::u16string> path;
  for (++n; n < lines.size(); ++n) {
    size_t lineNo = n + 1;
    auto fail = [&](const std::string& reason) {
      *error = "line " + std::to_string(lineNo) + ": " + reason;
      return false;
    };
    std::u16string_view line = TrimRight(TrimLeft(lines[n]));
    if (line.empty() || line[0] == u';') continue;
    if (line[0] == u'[') {
      // A lone "[" fails here as well, since its last character is not "]"; the substr below can
      // therefore rely on at least two characters.
      if (line.back() != u']') return fail("key line without a closing \"]\"");
      std::u16string_view inner = line.substr(1, line.size() - 2);
      bool del = !inner.empty() && inner[0] == u'-';
      if (del) inner.remove_prefix(1);
      if (!ParseKeyPath(inner, &root, &path)) return fail("bad key path");
      Op op{del ? Op::kDeleteKey : Op::kKey, root, path, {}};
      ops->push_back(std::move(op));
      // A deletion line opens no key. Lines after it are passed over until the next key line, even
      // malformed ones.
      inKey = !del;
      skipping = del;
      continue;
    }
    if (skipping) continue;  // values of a deleted key are ignored
    if (!inKey) return fail("value outside a key");
    Op op{Op::kSetValue, root, path, {}};
    size_t i = 0;
    if (line[0] == u'@') {
      i = 1;
    } else if (line[0] == u'"') {
      if (!ParseQuoted(line, &i, &op.value.name)) return fail("bad value name");
      // An empty quoted name would collide with the default value, which has its own spelling.
      if (op.value.name.empty()) return fail("empty value name (the default value is @)");
      if (!ValidValueName(op.value.name)) return fail("bad value name");
    } else {
      return fail("unrecognised line");
    }
    while (i < line.size() && IsSpace(line[i])) ++i;
    if (i >= line.size() || line[i] != u'=') return fail("\"=\" expected");
    // A copy, not a view, because continuation lines are appended to it.
    std::u16string data(TrimLeft(line.substr(i + 1)));
    // Folded hex data: a line ending in "\" continues on the next one.
    if (data.size() >= 3 && text::ToUpper(data[0]) == u'H') {
      while (!data.empty() && data.back() == u'\\') {
        data.pop_back();
        // Advancing the outer loop's n consumes the continuation line. "hex:01,\" followed by "
        // 02" joins to "hex:01,02".
        if (++n >= lines.size()) return fail("folded line without a continuation");
        data += TrimRight(TrimLeft(lines[n]));
      }
    }
    if (!ParseData(data, ansi, &op, &why)) return fail(why);
    ops->push_back(std::move(op));
  }
  return true;
}

// The order of the records matters: deleting a key and then setting a value in it leaves a fresh
// key with just that value. Each op.root must be a valid index, as ParseRoot supplies.
void Apply(const std::vector<Op>& ops, Tree* tree) {
  for (const Op& op : ops) {
    Key* root = &tree->roots[op.root];
    switch (op.kind) {
      case Op::kKey: {
        Key* k = root;
        for (const auto& p : op.path) k = k->Add(p, nullptr);
        break;
      }
      case Op::kDeleteKey: {
        // Roots are array members of Tree and cannot be removed. Handling them here also keeps
        // end() - 1 below valid.
        if (op.path.empty()) {  // a whole root: empty it
          root->values.clear();
          root->subkeys.clear();
          break;
        }
        std::vector<std::u16string> parent(op.path.begin(), op.path.end() - 1);
        if (Key* p = tree->Find(op.root, parent)) p->Remove(op.path.back());
        break;
      }
      case Op::kSetValue: {
        Key* k = root;
        // Setting a value creates missing keys on the way, so it does not depend on an earlier
        // kKey record.
        for (const auto& p : op.path) k = k->Add(p, nullptr);
        if (Value* v = k->FindValue(op.value.name)) {
          // Overwriting in place keeps the value's position and the spelling of its name.
          v->type = op.value.type;
          v->data = op.value.data;
        } else {
          k->values.push_back(op.value);
        }
        break;
      }
      case Op::kDeleteValue:
        // Uses Find, not Add, so that deleting from a missing key does not create it.
        if (Key* k = tree->Find(op.root, op.path)) k->RemoveValue(op.value.name);
        break;
    }
  }
}

// The heading takes its spelling from `path`, not from key.name, so the caller supplies the names
// as they should appear.
std::u16string FormatKey(const Key& key, int root, const std::vector<std::u16string>& path,
                         std::u16string_view eol) {
  std::u16string out = kHeader5;
  out.append(eol);
  out.append(eol);
  std::u16string full = RootName(root);
  for (const auto& p : path) full += u"\\" + p;
  AppendTree(&out, key, full, true, eol);
  return out;
}

std::u16string Format(const Tree& tree, std::u16string_view eol) {
  std::u16string out = kHeader5;
  out.append(eol);
  out.append(eol);
  // A root without values gets no block of its own, but its subkeys are still visited and written.
  for (int r = 0; r < kRootCount; ++r)
    AppendTree(&out, tree.roots[r], RootName(r), !tree.roots[r].values.empty(), eol);
  return out;
}

std::string EncodeFile(const Tree& tree) {
  std::u16string t = Format(tree, u"\r\n");
  std::string out = "\xFF\xFE";
  out += Utf16Bytes(t);
  return out;
}

}  // namespace qx::registry::detail
