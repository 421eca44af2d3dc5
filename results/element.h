// Result element strings and label records.
//
// Element (8-bit Windows-1252 text):  text "|" int "|" int ... [ "|" ]
//   column 1  text (never holds "|")
//   column 2  article identifier (IDL)       the article key
//   column 3  content identifier
//   column 4  flag word of the element
//   column 5  base number                    (5, 3) is the content key
//   column 6  last field
// Integers are decimal, optionally signed. See docs/result-elements.md.
//
// Label record (payload of a label index entry; 0x03 and 0x07 are bytes):
//   single form   W 0x03 S                       (no 0x07 anywhere)
//   variant form  N 0x03 V1 0x07 .. VN 0x07 0x03 W1 0x07 .. WN 0x07
//                 0x03 S1 0x07 .. SN [0x07]
//
// Every function here is pure, reads only inside the given text and never
// fails: malformed input gives the documented fallback values.
#pragma once

#include <qx/com.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::results {

// Decimal integer at the start of `s` as the C runtime's atoi reads it:
// leading blanks, an optional sign, digits up to the first non-digit. No
// digit gives 0; values beyond 32 bits saturate at INT32_MIN / INT32_MAX.
int32_t ParseInt(std::string_view s);

// One reading of the columns, shared by Sort, the list operations and the
// filters: column 1 is the text, everything before the first "|" (of any
// length, possibly empty); the integer columns 2, 3, ... are the pieces
// after it, cut at every "|" with empty pieces skipped ("a||9|1": column 2
// is 9), each read as ParseInt reads it (a piece that is not a number is a
// column holding 0). A column beyond the pieces reads as "" / 0.

// The pieces of that reading: pieces[0] is the text (always present, maybe
// empty), then the non-empty integer pieces; at most `max` pieces. Views
// into `element`.
void SplitColumns(std::string_view element, std::vector<std::string_view>* pieces,
                  size_t max = SIZE_MAX);

// Column 1 as text, the other columns (1-based) as integers.
std::string_view TextColumn(std::string_view element);
int32_t IntColumn(std::string_view element, int column);

// Columns 1 to 6 of the same reading in one pass.
struct ElementColumns {
  std::string_view text;  // view into the element
  int32_t idl = 0;        // column 2
  int32_t content = 0;    // column 3
  int32_t flags = 0;      // column 4
  int32_t base = 0;       // column 5
  int32_t last = 0;       // column 6
  int count = 0;          // integer pieces present, 0 to 5
};
ElementColumns ParseElement(std::string_view element);

// The content key (column 5, column 3), ordered base first, as one value
// whose unsigned order is the key order.
inline uint64_t ContentKey(int32_t base, int32_t content) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(base) ^ 0x80000000u) << 32) |
         (static_cast<uint32_t>(content) ^ 0x80000000u);
}
inline uint64_t ContentKey(const ElementColumns& c) { return ContentKey(c.base, c.content); }

}  // namespace qx::results

// Decodes a label record into out: the label alone, or "label|number|"
// when withNumber is true. In the variant form the variant whose key equals
// `selector` is chosen (the first when the selector is 0 or no key
// matches). Always returns true. Malformed records never make it read
// outside `record`: a record without 0x03 is a label of its own with the
// number 0; an item missing from a list (fewer items than the count says,
// a missing 0x03) reads as the number 0 / the empty label; only the keys
// actually present are compared, whatever the count.
bool DecodeLibelle(const std::string& record, int32_t selector, std::string* out, bool withNumber);
