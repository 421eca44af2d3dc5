// The query converter and the analysis codecs: any bytes as a typed
// request; the analysis must give one operator between two words and one
// value code per word, and its words must survive the host encodings
// (words, codes, forms, integers) that carry them.
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "records/convert.h"
#include "search/codecs.h"

using qx::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string request(reinterpret_cast<const char*>(data), size);
  const size_t nul = request.find('\0');
  const std::string typed = nul == std::string::npos ? request : request.substr(0, nul);

  CQXConvertEntree conv("FRA");
  const bool any = conv.Init(typed.c_str());
  std::vector<std::string> mots;
  std::vector<WORD> ops, vals;
  conv.MotsNonVidesEtOperateurs(&mots, &ops, &vals);
  Require(any == !mots.empty() && conv.NbMot() == int(mots.size()), "words counted");
  Require(ops.size() == (mots.empty() ? 0 : mots.size() - 1) && vals.size() == mots.size(),
          "one operator between words, one value per word");
  for (WORD op : ops) Require(op >= 3 && op <= 6, "operator codes");
  for (WORD v : vals) Require(v <= 3, "value codes");
  Require(any == !conv.Expression().empty(), "an expression when there are words");
  for (const std::string& m : mots) Require(!m.empty(), "no empty word");

  // Words with no separator in them come back through the word encoding.
  bool plain = true;
  for (const std::string& m : mots) plain = plain && m.find('/') == std::string::npos;
  std::vector<std::string> back;
  qx::search::DecoupeChaine(qx::search::EncodeMots(mots, "/"), "/", &back);
  if (plain) Require(back == mots, "words survive their encoding");
  std::vector<WORD> codes;
  qx::search::DecodeCodes(qx::search::EncodeCodes(ops), &codes);
  Require(codes == ops, "operator codes survive their encoding");

  // The codecs on the raw bytes, as a host might send them.
  std::vector<std::string> pieces;
  qx::search::DecoupeChaine(request, "/|", &pieces);
  for (const std::string& p : pieces) Require(!p.empty(), "no empty piece");
  qx::search::DecodeCodes(request, &codes);
  std::vector<std::vector<std::string>> groups;
  qx::search::DecodeFormes(request, &groups);
  // A group without forms encodes as a lone "/", which decodes to no group
  // (empty pieces are dropped): the searches write " " for "no form".
  std::vector<std::vector<std::string>> again, nonEmpty;
  for (const auto& g : groups)
    if (!g.empty()) nonEmpty.push_back(g);
  qx::search::DecodeFormes(qx::search::EncodeFormes(groups), &again);
  Require(again == nonEmpty, "forms survive their encoding");
  std::vector<UINT> ints;
  qx::search::DecodeEntiers(request, &ints);
  std::vector<UINT> ints2;
  qx::search::DecodeEntiers(qx::search::EncodeEntiers(ints), &ints2);
  Require(ints2 == ints, "integers survive their encoding");
  return 0;
}
