// Readers of result element strings and the label record decoder.
//
//   element  text "|" int "|" int ...          columns 1, 2, 3 ...
//   label    W 0x03 S                          single form (no 0x07)
//            N 0x03 {V 0x07}N 0x03 {W 0x07}N 0x03 S1 0x07 .. SN [0x07]
#include "results/element.h"

#include <algorithm>
#include <limits>

namespace qx::results {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads an integer at s[*pos] as %d does; false (pos unchanged) when no
// digit follows the blanks and the sign.
bool ReadInt(std::string_view s, size_t* pos, int32_t* value) {
  size_t p = *pos;
  while (p < s.size() && IsBlank(s[p])) ++p;
  bool negative = false;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
  if (p >= s.size() || !IsDigit(s[p])) return false;
  int64_t v = 0;
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                 : std::numeric_limits<int32_t>::max();
  for (; p < s.size() && IsDigit(s[p]); ++p) {
    v = v * 10 + (s[p] - '0');
    if (v > limit) v = limit;  // saturate, keep consuming the digits
  }
  *value = static_cast<int32_t>(negative ? -v : v);
  *pos = p;
  return true;
}

}  // namespace

int32_t ParseInt(std::string_view s) {
  size_t pos = 0;
  int32_t v = 0;
  return ReadInt(s, &pos, &v) ? v : 0;
}

namespace {
// Calls fn(column, piece) for the columns 1 .. last of the reading, in
// order: the one place that says what the columns are.
template <class Fn>
void ForColumns(std::string_view element, int last, Fn fn) {
  if (last < 1) return;
  size_t bar = element.find('|');
  if (bar == std::string_view::npos) bar = element.size();
  fn(1, element.substr(0, bar));
  int column = 1;
  size_t start = bar + 1;
  while (start <= element.size() && column < last) {
    bar = element.find('|', start);
    if (bar == std::string_view::npos) bar = element.size();
    if (bar > start) fn(++column, element.substr(start, bar - start));
    start = bar + 1;
  }
}
}  // namespace

void SplitColumns(std::string_view element, std::vector<std::string_view>* pieces, size_t max) {
  pieces->clear();
  const int last = max > size_t(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(max);
  ForColumns(element, last, [&](int, std::string_view piece) { pieces->push_back(piece); });
}

std::string_view TextColumn(std::string_view element) {
  const size_t bar = element.find('|');
  return bar == std::string_view::npos ? element : element.substr(0, bar);
}

int32_t IntColumn(std::string_view element, int column) {
  if (column < 2) return 0;
  int32_t v = 0;
  ForColumns(element, column, [&](int c, std::string_view piece) {
    if (c == column) v = ParseInt(piece);
  });
  return v;
}

ElementColumns ParseElement(std::string_view element) {
  ElementColumns c;
  int32_t* slots[5] = {&c.idl, &c.content, &c.flags, &c.base, &c.last};
  ForColumns(element, 6, [&](int column, std::string_view piece) {
    if (column == 1) {
      c.text = piece;
    } else {
      *slots[column - 2] = ParseInt(piece);
      c.count = column - 1;
    }
  });
  return c;
}

}  // namespace qx::results

namespace {

constexpr char kSection = 0x03;
constexpr char kItem = 0x07;

// The items of one list section, each ended by 0x07; a last piece without
// its 0x07 counts too when it is not empty (a label list may end at the end
// of the record).
void Items(std::string_view section, std::vector<std::string_view>* items) {
  items->clear();
  size_t start = 0;
  while (start < section.size()) {
    size_t end = section.find(kItem, start);
    if (end == std::string_view::npos) end = section.size();
    items->push_back(section.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

bool DecodeLibelle(const std::string& record, int32_t selector, std::string* out, bool withNumber) {
  using qx::results::ParseInt;
  const std::string_view r(record);
  std::string_view label;
  int32_t number = 0;

  const size_t s1 = r.find(kSection);
  if (r.find(kItem) == std::string_view::npos) {
    // Single form: W 0x03 S. Without 0x03 the whole record is the label.
    if (s1 == std::string_view::npos) {
      label = r;
    } else {
      number = ParseInt(r.substr(0, s1));
      label = r.substr(s1 + 1);
    }
  } else if (s1 == std::string_view::npos) {
    // 0x07 but no section at all: nothing to decode but the text itself.
    label = r;
  } else {
    // Variant form: count, keys, numbers, labels, each section after a 0x03.
    const int32_t count = ParseInt(r.substr(0, s1));
    size_t s2 = r.find(kSection, s1 + 1);
    size_t s3 = s2 == std::string_view::npos ? s2 : r.find(kSection, s2 + 1);
    auto section = [&](size_t from, size_t to) -> std::string_view {
      if (from == std::string_view::npos) return {};
      return r.substr(from + 1, (to == std::string_view::npos ? r.size() : to) - from - 1);
    };
    std::vector<std::string_view> keys, numbers, labels;
    Items(section(s1, s2), &keys);
    Items(section(s2, s3), &numbers);
    // The label list runs to the end of the record.
    Items(s3 == std::string_view::npos ? std::string_view() : r.substr(s3 + 1), &labels);

    size_t k = 0;  // 0-based variant index
    if (selector != 0 && !keys.empty() && ParseInt(keys[0]) != selector) {
      const size_t limit = count > 0 ? std::min(keys.size(), static_cast<size_t>(count)) : 0;
      for (size_t i = 1; i < limit; ++i) {
        if (ParseInt(keys[i]) == selector) {
          k = i;
          break;
        }
      }
    }
    if (k < numbers.size()) number = ParseInt(numbers[k]);
    if (k < labels.size()) label = labels[k];
  }

  out->assign(label.data(), label.size());
  if (withNumber) {
    out->push_back('|');
    out->append(std::to_string(number));
    out->push_back('|');
  }
  return true;
}
