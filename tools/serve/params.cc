// Checks of HTTP parameters (params.h).
#include "tools/serve/params.h"

#include <cstdio>

#include "platform/text/text.h"
#include "tools/requests/requests.h"

namespace qx::serve {
namespace {

// The digits argument is a minimum width, not a limit: Hex(0xE9, 4) gives "00E9" and Hex(0x1F434,
// 4) gives "1F434". A 32-bit value needs at most eight digits, so the buffer is long enough for
// the widths used here.
std::string Hex(unsigned v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}

ApiError Error(const std::string& code, const std::string& message) {
  return ApiError{400, code, message};
}

// One code point from utf8 at *i (advanced past it); false on a malformed
// sequence: a bad lead or continuation byte, a truncated sequence, an
// overlong form, a surrogate or a value beyond U+10FFFF.
bool NextCodePoint(std::string_view s, size_t* i, char32_t* cp) {
  // The caller guarantees *i < s.size(). When the sequence is refused, *i and *cp keep their
  // values.
  unsigned char c = static_cast<unsigned char>(s[*i]);
  int length;
  char32_t v;
  if (c < 0x80) {
    *cp = c;
    ++*i;
    return true;
  } else if (c >= 0xC2 && c <= 0xDF) {
    // C0 and C1 fall to the last branch, because two bytes led by them could only spell a value
    // below 0x80, an overlong form.
    length = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    v = c & 0x07;
  } else {
    return false;
  }
  // This must come before the loop, which reads up to length - 1 bytes past the lead.
  if (*i + length > s.size()) return false;
  for (int k = 1; k < length; ++k) {
    unsigned char d = static_cast<unsigned char>(s[*i + k]);
    if ((d & 0xC0) != 0x80) return false;
    // Each continuation byte brings six bits: for C3 A9, v starts at 3 and becomes (3 << 6) | 0x29
    // = 0xE9, which is é.
    v = (v << 6) | (d & 0x3F);
  }
  // The least value that needs a sequence of each length, indexed by that length. E0 80 AF decodes
  // to 0x2F, below the 0x800 of three bytes, and is refused as overlong.
  static const char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kLeast[length] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  *cp = v;
  *i += length;
  return true;
}

}  // namespace

std::string ErrorJson(const ApiError& e) {
  return "{\"error\": " + qx::requests::JsonString(e.code) +
         ", \"message\": " + qx::requests::JsonString(e.message) + "}\n";
}

bool Utf8ToWindows1252(std::string_view utf8, size_t maxChars, const char* what,
                       std::string* ansi, ApiError* error) {
  ansi->clear();
  const std::string name = what;
  size_t chars = 0;
  for (size_t i = 0; i < utf8.size();) {
    // Kept because NextCodePoint moves i, while the messages quote the character's own bytes and
    // its position counted from 1.
    size_t start = i;
    char32_t cp = 0;
    if (!NextCodePoint(utf8, &i, &cp)) {
      *error = Error("bad_utf8", name + " : ce texte n'est pas de l'UTF-8 valide (octet 0x" +
                                     Hex(static_cast<unsigned char>(utf8[start]), 2) +
                                     " à l'octet " + std::to_string(start + 1) + ")");
      return false;
    }
    // This comes before the conversion, since a C1 control such as U+0081 can have a byte in
    // Windows-1252 and would otherwise pass.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
      *error = Error("control_character",
                     name + " : le caractère de contrôle U+" + Hex(cp, 4) + " est refusé");
      return false;
    }
    std::string b;
    // A code point above U+FFFF does not fit one UTF-16 unit; b stays empty and the next test
    // refuses it.
    if (cp <= 0xFFFF) b = qx::text::Utf16ToAnsi(std::u16string(1, static_cast<char16_t>(cp)));
    // A '?' that was not in the input is taken as the converter's substitute for a character it
    // lacks; a real '?' passes.
    if (b.size() != 1 || (b[0] == '?' && cp != '?')) {
      *error = Error("not_windows_1252",
                     name + " : le caractère « " + std::string(utf8.substr(start, i - start)) +
                         " » (U+" + Hex(cp, 4) +
                         ") n'existe pas dans le jeu de caractères de l'encyclopédie "
                         "(Windows-1252)");
      return false;
    }
    // Characters are counted, not bytes, and exactly maxChars is accepted. After a refusal *ansi
    // may hold the part already converted, so callers must look at the result first.
    if (++chars > maxChars) {
      *error = Error("too_long", name + " : au plus " + std::to_string(maxChars) + " caractères");
      return false;
    }
    *ansi += b;
  }
  return true;
}

bool Params::Read(const std::multimap<std::string, std::string>& raw,
                  const std::vector<const char*>& allowed, ApiError* error) {
  values_.clear();
  for (const auto& [name, value] : raw) {
    bool known = false;
    for (const char* a : allowed) known = known || name == a;
    if (!known) {
      std::string list;
      for (const char* a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
      std::string shown;
      // This call borrows *error as scratch space, and the assignment below overwrites it. A name
      // that cannot be shown becomes "?", which keeps the message valid UTF-8.
      if (!Utf8ToWindows1252(name, 40, "nom", &shown, error)) shown = "?";
      else shown = name;
      *error = Error("unknown_parameter", "paramètre inconnu « " + shown +
                                              " » (cette adresse prend : " + list + ")");
      return false;
    }
    if (!values_.emplace(name, value).second) {
      *error = Error("repeated_parameter", "le paramètre « " + name + " » est donné deux fois");
      return false;
    }
  }
  return true;
}

const std::string& Params::Raw(const char* name) const {
  // Static, so that the reference returned for an absent name outlives the call. A reference to a
  // present value lasts until the next Read.
  static const std::string kEmpty;
  auto it = values_.find(name);
  return it == values_.end() ? kEmpty : it->second;
}

bool Params::Text(const char* name, size_t maxChars, bool required, std::string* ansi,
                  ApiError* error) const {
  ansi->clear();
  auto it = values_.find(name);
  if (it == values_.end()) {
    if (!required) return true;
    *error = Error("missing_parameter", std::string("le paramètre « ") + name + " » manque");
    return false;
  }
  // A parameter given with an empty value counts as present: "q=" yields true and an empty text
  // even when required.
  return Utf8ToWindows1252(it->second, maxChars, name, ansi, error);
}

bool Params::Number(const char* name, long lo, long hi, long fallback, long* value,
                    ApiError* error) const {
  auto it = values_.find(name);
  if (it == values_.end()) {
    *value = fallback;
    return true;
  }
  const std::string& s = it->second;
  // Nine digits give at most 999999999, which fits a 32-bit long, so v cannot overflow below.
  // Longer strings are refused even when leading zeros make them so.
  bool digits = !s.empty() && s.size() <= 9;
  long v = 0;
  for (char c : s) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) v = v * 10 + (c - '0');
  }
  if (!digits || v < lo || v > hi) {
    *error = Error("bad_number", std::string(name) + " : un nombre de " + std::to_string(lo) +
                                     " à " + std::to_string(hi) + " est attendu");
    return false;
  }
  *value = v;
  return true;
}

}  // namespace qx::serve
