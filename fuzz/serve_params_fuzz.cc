// The checks of qxindex serve's HTTP parameters (tools/serve/params.h) on
// arbitrary bytes: the first byte is the length limit, then up to seven
// (name, value) pairs read by Params (names from the search route's, or
// any bytes), then the rest as a text converted to Windows-1252.
//
// Promises: accepted text converts back to the very bytes given, holds no
// control character and no more characters than the limit; a refusal is a
// 400 with one of the text codes and a message that is UTF-8 (so its JSON
// is UTF-8 too); names are refused only when unknown or repeated; numbers
// read are within their range.
#include <map>
#include <string>

#include "fuzz/fuzz.h"
#include "platform/text/text.h"
#include "tools/serve/params.h"

namespace {

const char* const kNames[] = {"q", "kind", "world", "offset", "limit"};

// UTF-8 that survives a round trip through UTF-16 unchanged (malformed
// sequences become U+FFFD on the way).
bool IsUtf8(const std::string& s) {
  return qx::text::Utf16ToUtf8(qx::text::Utf8ToUtf16(s)) == s;
}

size_t Characters(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

void CheckRefusal(const qx::serve::ApiError& e) {
  qx::fuzz::Require(e.status == 400, "a refusal is a 400");
  qx::fuzz::Require(IsUtf8(e.message) && IsUtf8(qx::serve::ErrorJson(e)),
                    "the message and its JSON are UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::Input in(data, size);
  const size_t max = in.Byte();
  std::multimap<std::string, std::string> raw;
  const int pairs = in.Byte() % 8;
  for (int i = 0; i < pairs; ++i) {
    uint8_t how = in.Byte();
    std::string name = how & 1 ? std::string(kNames[how % 5]) : in.Text(16);
    raw.emplace(name, in.Text());
  }
  const std::string text = in.Rest();

  std::string ansi;
  qx::serve::ApiError e;
  if (qx::serve::Utf8ToWindows1252(text, max, "q", &ansi, &e)) {
    qx::fuzz::Require(qx::text::AnsiToUtf8(ansi) == text, "accepted text converts back");
    qx::fuzz::Require(Characters(text) <= max, "accepted text is within its length");
    for (unsigned char c : ansi)
      qx::fuzz::Require(c >= 0x20 && c != 0x7F, "accepted text holds no control character");
  } else {
    CheckRefusal(e);
    qx::fuzz::Require(e.code == "bad_utf8" || e.code == "control_character" ||
                          e.code == "not_windows_1252" || e.code == "too_long",
                      "a text refusal has a text code");
  }

  qx::serve::Params p;
  if (!p.Read(raw, {"q", "kind", "world", "offset", "limit"}, &e)) {
    CheckRefusal(e);
    qx::fuzz::Require(e.code == "unknown_parameter" || e.code == "repeated_parameter",
                      "names are refused only when unknown or repeated");
    return 0;
  }
  for (const char* name : kNames) {
    long v = -1;
    if (p.Number(name, 3, 300, 7, &v, &e))
      qx::fuzz::Require(p.Has(name) ? v >= 3 && v <= 300 : v == 7,
                        "a number read is in its range, the fallback when absent");
    else
      CheckRefusal(e);
    std::string value;
    if (!p.Text(name, max, false, &value, &e)) CheckRefusal(e);
  }
  return 0;
}
