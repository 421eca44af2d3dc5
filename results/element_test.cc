// Result element strings (the one reading of their columns) and the label
// record decoder.
#include "results/element.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using qx::results::ContentKey;
using qx::results::ElementColumns;
using qx::results::IntColumn;
using qx::results::ParseElement;
using qx::results::ParseInt;
using qx::results::SplitColumns;
using qx::results::TextColumn;

TEST(ElementColumns, Reading) {
  struct Case {
    const char* element;
    const char* text;
    // The integers are columns 2 to 6 in this order, so in "Text|12|34|5|6|0" the base is 6 and
    // sits in column 5.
    int32_t idl, content, flags, base, last;
    // Integer columns found, without the text and at most 5. A piece that is not a number still
    // counts, as in "Text|12|x|5|6|0" (5), while an empty one does not: "Text||12|34|5|6" gives 4
    // and leaves last at 0.
    int count;
  } cases[] = {
      {"Text|12|34|5|6|0", "Text", 12, 34, 5, 6, 0, 5},
      {"Text|12|34|5|6|0|", "Text", 12, 34, 5, 6, 0, 5},  // trailing "|" ignored
      {"a|-1|+2|3|4|5|99", "a", -1, 2, 3, 4, 5, 5},        // signs; a seventh column is not read
      {"Text|12|34", "Text", 12, 34, 0, 0, 0, 2},          // missing columns read 0
      {"Text|12|x|5|6|0", "Text", 12, 0, 5, 6, 0, 5},      // a piece that is not a number reads 0
      {"Text||12|34|5|6", "Text", 12, 34, 5, 6, 0, 4},     // empty pieces are skipped
      {"|12|34|5|6|0", "", 12, 34, 5, 6, 0, 5},            // empty text: still column 1
      {"|1|10|0|2|0", "", 1, 10, 0, 2, 0, 5},
      {"||1|10|0|2", "", 1, 10, 0, 2, 0, 4},
      {"no bars", "no bars", 0, 0, 0, 0, 0, 0},
      {"", "", 0, 0, 0, 0, 0, 0},
      {"t|99999999999|1|0|2|0", "t", 2147483647, 1, 0, 2, 0, 5},  // saturates
  };
  for (const Case& c : cases) {
    const ElementColumns e = ParseElement(c.element);
    EXPECT_EQ(e.text, c.text) << c.element;
    EXPECT_EQ(e.idl, c.idl) << c.element;
    EXPECT_EQ(e.content, c.content) << c.element;
    EXPECT_EQ(e.flags, c.flags) << c.element;
    EXPECT_EQ(e.base, c.base) << c.element;
    EXPECT_EQ(e.last, c.last) << c.element;
    EXPECT_EQ(e.count, c.count) << c.element;
  }
  const std::string longText(300, 'x');
  const ElementColumns e = ParseElement(longText + "|1|2|3|4|5");
  EXPECT_EQ(e.text.size(), 300u);  // the text is not cut for the integers
  // The base is the fourth integer, so a long text must not shift the columns behind it.
  EXPECT_EQ(e.base, 4);
}

TEST(ElementColumns, ColumnReadersAgreeWithParseElement) {
  // The pieces are views, so the string that was split has to outlive their use; the literals and
  // the loop's `e` do.
  std::vector<std::string_view> pieces;
  SplitColumns("Text||12|34|", &pieces);
  EXPECT_EQ(pieces, (std::vector<std::string_view>{"Text", "12", "34"}));
  // The vector is reused without being cleared: each call has to replace the earlier pieces, not
  // add to them.
  SplitColumns("|12||34", &pieces);
  EXPECT_EQ(pieces, (std::vector<std::string_view>{"", "12", "34"}));  // the text is always there
  // Even an empty string gives one piece. The loop below relies on this when it subtracts 1 for
  // the text.
  SplitColumns("", &pieces);
  EXPECT_EQ(pieces, (std::vector<std::string_view>{""}));
  // The limit counts the text too: 2 leaves room for "a" and one integer column.
  SplitColumns("a|1|2|3", &pieces, 2);
  EXPECT_EQ(pieces, (std::vector<std::string_view>{"a", "1"}));
  EXPECT_EQ(IntColumn("Text|12|34", 9), 0);
  EXPECT_EQ(IntColumn("Text|12|34", 0), 0);
  EXPECT_EQ(IntColumn("Text|12|34", 1), 0);  // the text is not an integer column
  EXPECT_EQ(TextColumn("|12|34"), "");
  EXPECT_EQ(TextColumn("Paris|1"), "Paris");
  EXPECT_EQ(TextColumn("Paris"), "Paris");
  // Every column of every element reads the same through both entry points.
  std::mt19937 rng(7);
  const char* bits[] = {"", "|", "||", "a", "12", "-3", "x", " 4", "|7"};
  // Up to eight fragments are joined, so bars, signs and blanks meet in combinations the tables
  // lack: "a", "|", "12", "||", "-3" makes "a|12||-3". The seed is fixed, so a failing element
  // comes back on the next run.
  for (int n = 0; n < 2000; ++n) {
    std::string e;
    for (int k = rng() % 9; k > 0; --k) e += bits[rng() % 9];
    const ElementColumns c = ParseElement(e);
    EXPECT_EQ(c.text, TextColumn(e)) << e;
    // Fields in column order. Columns are numbered from 1 and the text is column 1, hence index k
    // is column k + 2.
    const int32_t cols[5] = {c.idl, c.content, c.flags, c.base, c.last};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(cols[k], IntColumn(e, k + 2)) << e << " column " << k + 2;
    SplitColumns(e, &pieces);
    // SplitColumns has no limit here and may find more than the five integers ParseElement reads:
    // "a|1|2|3|4|5|6" has 7 pieces but a count of 5.
    EXPECT_EQ(c.count, std::min<int>(5, int(pieces.size()) - 1)) << e;
  }
}

// Leading blanks and one sign are accepted, reading stops at the first character that is not a
// digit, and no digits at all gives 0. Unlike atoi, overflow is defined: 2147483648 becomes
// 2147483647. The lowest value is written as a subtraction because its digits alone do not fit an
// int.
TEST(ElementColumns, ParseIntReadsLikeAtoi) {
  struct Case {
    const char* s;
    int32_t v;
  } cases[] = {{"42", 42},     {"  -7x", -7},  {"+3", 3},          {"", 0},
               {"abc", 0},     {"-", 0},       {"2147483648", 2147483647},
               {"-2147483648", -2147483647 - 1}, {"-99999999999", -2147483647 - 1}};
  for (const Case& c : cases) EXPECT_EQ(ParseInt(c.s), c.v) << c.s;
}

TEST(ElementColumns, ContentKeyOrdersBaseThenContent) {
  // Same columns 3 and 5 are the same content whatever the text.
  EXPECT_EQ(ContentKey(ParseElement("A|1|34|0|6|0")), ContentKey(ParseElement("B|2|34|9|6|1")));
  // The base decides first: 2 comes before 10 although its content, 10, is greater than 1.
  EXPECT_LT(ContentKey(2, 10), ContentKey(10, 1));
  // Keys order as signed values, so a negative base comes before 0 rather than after the positive
  // ones.
  EXPECT_LT(ContentKey(-1, 5), ContentKey(0, 0));
  // A negative content must stay within its base: it sorts below the other contents of base 3.
  EXPECT_LT(ContentKey(3, -5), ContentKey(3, 2));
}

// ---- DecodeLibelle ----------------------------------------------------------------

std::string R(std::initializer_list<std::string> parts) {
  std::string r;
  for (const std::string& p : parts) r += p;
  return r;
}
// Kept apart from the text that follows, because a hex escape takes in every hex digit after it:
// "\x03100" would be one escape, not 0x03 and "100".
const std::string S = "\x03";  // section
const std::string I = "\x07";  // item end

TEST(DecodeLibelle, Forms) {
  // A count, then keys, numbers and labels in three sections whose entries match by position.
  // Selector 200 is the second key, so it picks the second number, 8, and the second label, Lyon.
  const std::string two = R({"2", S, "100", I, "200", I, S, "7", I, "8", I, S, "Paris", I, "Lyon"});
  struct Case {
    const char* name;
    std::string record;
    int32_t selector;
    std::string withNumber;
  } cases[] = {
      {"single form", R({"7", S, "Paris"}), 0, "Paris|7|"},
      {"single form ignores the selector", R({"7", S, "Paris"}), 55, "Paris|7|"},
      {"single form keeps later 0x03", R({"7", S, "a", S, "b"}), 0, "a\x03" "b|7|"},
      {"variant: selector 0 gives the first", two, 0, "Paris|7|"},
      {"variant: first key", two, 100, "Paris|7|"},
      {"variant: second key", two, 200, "Lyon|8|"},
      {"variant: no key matches, first variant", two, 300, "Paris|7|"},
      {"variant: last label ended by 0x07", R({"2", S, "100", I, "200", I, S, "7", I, "8", I, S, "Paris", I, "Lyon", I}),
       200, "Lyon|8|"},
      {"variant: selector 0 even when a later key is 0",
       R({"2", S, "100", I, "0", I, S, "7", I, "8", I, S, "Paris", I, "Lyon"}), 0, "Paris|7|"},
      {"variant: keys beyond the count are not read",
       R({"1", S, "100", I, "200", I, S, "7", I, "8", I, S, "Paris", I, "Lyon"}), 200, "Paris|7|"},
  };
  for (const Case& c : cases) {
    // The old content must be gone after the call: the decoder replaces the output, it does not
    // append.
    std::string out = "old";
    EXPECT_TRUE(DecodeLibelle(c.record, c.selector, &out, true)) << c.name;
    EXPECT_EQ(out, c.withNumber) << c.name;
    EXPECT_TRUE(DecodeLibelle(c.record, c.selector, &out, false));
    // Without the number, the answer is what stands before the first bar. This holds because no
    // label in the table contains a bar.
    EXPECT_EQ(out, c.withNumber.substr(0, c.withNumber.find('|'))) << c.name;
  }
}

// Damage is not reported: the call still answers true, and a missing label reads as empty, a
// missing number as 0. Unlike element columns, empty items keep their position: in "a", "", "c"
// the second label is the empty one, so key 2 gives "|5|".
TEST(DecodeLibelle, MalformedRecordsStayInside) {
  struct Case {
    const char* name;
    std::string record;
    int32_t selector;
    std::string expected;
  } cases[] = {
      {"empty record", "", 0, "|0|"},
      {"no separator at all: the record is the label", "Paris", 0, "Paris|0|"},
      {"number and 0x03 only: single form, empty label", R({"3", S}), 5, "|3|"},
      {"0x07 without any section", R({"a", I, "b"}), 0, "a\x07" "b|0|"},
      {"fewer keys than the count", R({"9", S, "100", I, S, "7", I, S, "Paris"}), 100, "Paris|7|"},
      {"selected variant has no number nor label", R({"2", S, "100", I, "200", I, S, "7", I, S, "Paris"}), 200, "|0|"},
      {"missing label section", R({"2", S, "100", I, "200", I, S, "7", I, "8", I}), 200, "|8|"},
      {"missing number and label sections", R({"2", S, "100", I, "200", I}), 200, "|0|"},
      {"huge count", R({"99999999999", S, "1", I, "2", I, S, "7", I, "8", I, S, "a", I, "b"}), 2, "b|8|"},
      {"negative count reads only the first key", R({"-4", S, "1", I, "2", I, S, "7", I, "8", I, S, "a", I, "b"}), 2,
       "a|7|"},
      {"non-numbers read as 0", R({"x", S, "y", I, S, "z", I, S, "a"}), 0, "a|0|"},
      {"empty middle label", R({"3", S, "1", I, "2", I, "3", I, S, "4", I, "5", I, "6", I, S, "a", I, I, "c"}), 2,
       "|5|"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(DecodeLibelle(c.record, c.selector, &out, true)) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

}  // namespace

namespace {

// Random records over the bytes that matter: whatever the record, the
// decoder and the column readers stay inside it (the sanitizers watch) and
// the label they answer is a piece of the record.
TEST(DecodeLibelle, RandomRecordsStayInside) {
  std::mt19937 rng(11);
  // Both separators, the bar, the minus sign, digits that can form counts and keys, and a byte
  // that is negative where char is signed.
  const char alphabet[] = {'0', '1', '2', '-', '7', 'a', '|', '\x03', '\x07', '\xFF'};
  for (int round = 0; round < 20000; ++round) {
    std::string record(rng() % 24, ' ');
    for (char& c : record) c = alphabet[rng() % sizeof alphabet];
    // An exact-size heap copy, so that a read past the end is caught.
    std::string exact(record.begin(), record.end());
    exact.shrink_to_fit();
    std::string label;
    // Selectors 0 to 3. The alphabet has no digit 3, so the last one exercises the path where no
    // key matches.
    ASSERT_TRUE(DecodeLibelle(exact, static_cast<int32_t>(rng() % 4), &label, false));
    // An empty label passes too, since find answers 0 for it.
    ASSERT_NE(record.find(label), std::string::npos) << round;
    std::string withNumber;
    DecodeLibelle(exact, 0, &withNumber, true);
    // The number form ends with a bar even for an empty record ("|0|"), so there is a last
    // character to look at.
    ASSERT_EQ(withNumber.back(), '|');
    // From here on the results are not compared; the calls are made for the reads they do.
    ParseElement(exact);
    std::vector<std::string_view> pieces;
    SplitColumns(exact, &pieces);
    // Columns 0 to 7 go past both ends of the integer columns, 2 to 6.
    IntColumn(exact, static_cast<int>(rng() % 8));
  }
}

}  // namespace
