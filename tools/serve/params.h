// The parameters of an HTTP request to qxindex serve, checked at the edge:
// names a route does not take, repeated names, text that is not UTF-8 or
// that Windows-1252 cannot hold, control characters, text too long,
// numbers out of range. Every refusal is an ApiError: an HTTP status, a
// stable code for scripts and a French message for the page
// (docs/serve.md lists them).
//
// Pure functions; nothing here touches the manager.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qx::serve {

struct ApiError {
  int status = 400;
  std::string code;     // "bad_utf8"
  std::string message;  // French, UTF-8
};

// {"error": code, "message": message}, UTF-8, with a final newline.
std::string ErrorJson(const ApiError& error);

// Windows-1252 form of UTF-8 text. Refuses (false, *error set, naming
// `what`) bytes that are not UTF-8 (overlong forms and surrogates
// included), control characters (C0, DEL, C1), characters Windows-1252
// cannot hold, and more than `maxChars` characters.
bool Utf8ToWindows1252(std::string_view utf8, size_t maxChars, const char* what,
                       std::string* ansi, ApiError* error);

// The decoded query parameters of one request (name -> value, as the HTTP
// library gives them), checked against the names the route takes.
class Params {
 public:
  // False, with *error, when a name is not among `allowed` or is given more
  // than once.
  bool Read(const std::multimap<std::string, std::string>& raw,
            const std::vector<const char*>& allowed, ApiError* error);

  bool Has(const char* name) const { return values_.count(name) != 0; }
  // The raw value, "" when absent.
  const std::string& Raw(const char* name) const;
  // Text: Utf8ToWindows1252 of the value; absent: *ansi = "" and false with
  // "missing_parameter" when `required`, else true.
  bool Text(const char* name, size_t maxChars, bool required, std::string* ansi,
            ApiError* error) const;
  // A decimal number lo..hi written with digits only (at most 9); absent:
  // `fallback`.
  bool Number(const char* name, long lo, long hi, long fallback, long* value,
              ApiError* error) const;

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace qx::serve
