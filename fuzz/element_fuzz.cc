// Result element strings and label records: any bytes as an element (both
// column readings) and as a label record with a selector, in both output
// forms. The readings must agree on every column; a decoded label never
// holds bytes that were not in the record.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "results/element.h"

using qx::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::Input in(data, size);
  const int32_t selector = int32_t(in.Dword());
  const std::string s = in.Rest();

  std::vector<std::string_view> pieces;
  qx::results::SplitColumns(s, &pieces);
  Require(!pieces.empty() && pieces[0] == qx::results::TextColumn(s),
          "the text is the first piece");
  for (size_t i = 0; i < pieces.size(); ++i)
    Require((i == 0 || !pieces[i].empty()) && pieces[i].find('|') == std::string_view::npos,
            "pieces");
  const qx::results::ElementColumns c = qx::results::ParseElement(s);
  Require(c.count == std::min<int>(5, int(pieces.size()) - 1), "columns read");
  Require(c.text == qx::results::TextColumn(s), "one text column");
  const int32_t cols[5] = {c.idl, c.content, c.flags, c.base, c.last};
  for (int k = 0; k < 5; ++k)
    Require(cols[k] == qx::results::IntColumn(s, k + 2), "both readings agree on each column");
  qx::results::IntColumn(s, 0);
  qx::results::IntColumn(s, 1000);
  qx::results::ParseInt(s);

  for (bool withNumber : {false, true}) {
    std::string out = "junk";
    Require(DecodeLibelle(s, selector, &out, withNumber), "DecodeLibelle answers");
    if (!withNumber) {
      Require(out.size() <= s.size(), "a label is no longer than its record");
    }
  }
  return 0;
}
