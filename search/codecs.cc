/*
 * Turns lists into delimited byte strings and back. The text encoders write the delimiter after
 * each item, not between items, and the decoders drop empty pieces, so the trailing delimiter adds
 * no item. Nothing is escaped, so an item must not contain its own delimiter. DecodeFormes applies
 * DecoupeChaine twice, first for groups and then for forms.
 */
#include "search/codecs.h"

#include "results/element.h"

namespace qx::search {

std::string EncodeMots(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (const std::string& w : words) {
    out += w;
    out += separator;
  }
  return out;
}

void DecoupeChaine(std::string_view text, std::string_view separators,
                   std::vector<std::string>* pieces) {
  size_t start = 0;
  // With "a/", start reaches 2, the size: one last pass finds no piece, sets start to 3 and ends
  // the loop.
  while (start <= text.size()) {
    size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces->emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string EncodeCodes(const std::vector<WORD>& codes) {
  std::string out;
  out.reserve(codes.size());
  for (WORD c : codes) out.push_back(static_cast<char>(static_cast<BYTE>((c & 0xFF) + 1)));
  return out;
}

void DecodeCodes(std::string_view text, std::vector<WORD>* codes) {
  for (char c : text)
    codes->push_back(static_cast<WORD>(static_cast<int>(static_cast<signed char>(c)) - 1));
}

std::string EncodeFormes(const std::vector<std::vector<std::string>>& groups) {
  std::string out;
  for (const auto& group : groups) {
    for (const std::string& form : group) {
      out += form;
      out.push_back('|');
    }
    // An empty group leaves a bare "/", which DecodeFormes drops, shifting later groups; the form
    // " " keeps a word's place.
    out.push_back('/');
  }
  return out;
}

void DecodeFormes(std::string_view text, std::vector<std::vector<std::string>>* groups) {
  std::vector<std::string> pieces;
  DecoupeChaine(text, "/", &pieces);
  for (const std::string& piece : pieces) {
    std::vector<std::string> forms;
    DecoupeChaine(piece, "|", &forms);
    groups->push_back(std::move(forms));
  }
}

void DecodeEntiers(std::string_view text, std::vector<UINT>* values) {
  // Each non-empty piece between the bars, read in place.
  for (size_t start = 0; start < text.size();) {
    size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) bar = text.size();
    if (bar > start)
      values->push_back(static_cast<UINT>(qx::results::ParseInt(text.substr(start, bar - start))));
    start = bar + 1;
  }
}

std::string EncodeEntiers(const std::vector<UINT>& values) {
  std::string out;
  for (UINT v : values) {
    // The signed cast writes 0xFFFFFFFF as "-1", which DecodeEntiers reads back to the same UINT.
    out += std::to_string(static_cast<int32_t>(v));
    out.push_back('|');
  }
  return out;
}

}  // namespace qx::search
