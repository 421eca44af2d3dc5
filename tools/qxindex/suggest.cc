// The candidates come from six searches of the word list, each constrained
// by one half of the typed word w (n letters, h = n / 2 rounded up) and by
// a letter count (the option "0_n"):
//
//   same length n     beginning w[0, h-1), and ending w[h, n)
//   length n + 1      beginning w[0, h),   and ending w[h, n)
//   length n - 1      beginning w[0, h),   and ending w[h, n)
//
// A word that differs from w by accents, one changed letter, two swapped
// neighbours, one added or one removed letter keeps one of the two halves
// whole, so it is among the answers; each answer is then compared with w
// letter by letter (accents and case folded) and kept only when it is
// such a neighbour. docs/suggestions.md.
#include "tools/qxindex/suggest.h"

#include <qx/comptr.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "platform/text/text.h"
#include "records/fold.h"
#include "tools/qxindex/host_rows.h"

namespace qx::tool {

namespace {

// The letters of a word, each folded to one byte (case and accents
// removed; a ligature keeps its first letter), for comparing words letter
// by letter.
std::string Letters(const std::string& word) {
  std::string out;
  out.reserve(word.size());
  for (unsigned char c : word) {
    BYTE f[2];
    qx::records::FoldFull(c, f);
    out.push_back(static_cast<char>(f[0]));
  }
  return out;
}

// How candidate c differs from the typed word w (both already Letters);
// false when it is no neighbour.
bool Neighbour(const std::string& w, const std::string& c, bool sameText, Ecart* e, bool* doubled) {
  const size_t n = w.size();
  *doubled = false;
  if (c.size() == n) {
    std::vector<size_t> diff;
    for (size_t i = 0; i < n && diff.size() <= 2; ++i)
      if (w[i] != c[i]) diff.push_back(i);
    if (diff.empty()) {
      *e = Ecart::kAccents;
      return !sameText;
    }
    if (diff.size() == 1) {
      *e = Ecart::kChangee;
      return true;
    }
    if (diff.size() == 2 && diff[1] == diff[0] + 1 && w[diff[0]] == c[diff[1]] &&
        w[diff[1]] == c[diff[0]]) {
      *e = Ecart::kInversion;
      return true;
    }
    return false;
  }
  // One letter more or less: the longer one without one letter is the other.
  const std::string& longer = c.size() > n ? c : w;
  const std::string& shorter = c.size() > n ? w : c;
  if (longer.size() != shorter.size() + 1) return false;
  size_t i = 0;
  while (i < shorter.size() && longer[i] == shorter[i]) ++i;
  if (longer.compare(i + 1, std::string::npos, shorter, i, std::string::npos) != 0) return false;
  *e = c.size() > n ? Ecart::kAjoutee : Ecart::kRetiree;
  // A letter doubled or left single ("ecolle", "école") is the commonest slip.
  *doubled = (i > 0 && longer[i] == longer[i - 1]) ||
             (i + 1 < longer.size() && longer[i] == longer[i + 1]);
  return true;
}

// The rank of a neighbour: accents only, then a doubled letter or two
// swapped letters, then any other change; a first letter kept before a
// first letter changed.
int Rang(Ecart e, bool doubled, bool firstKept) {
  int r = e == Ecart::kAccents ? 0 : e == Ecart::kInversion || doubled ? 1 : 2;
  return 2 * r + (firstKept ? 0 : 1);
}

// The spellings of the words that begin with `begin` and end with `end`,
// of `length` letters.
std::vector<std::string> Words(IQXIndexManager5* m, const std::string& begin,
                               const std::string& end, size_t length) {
  if (length == 0 || (begin.empty() && end.empty())) return {};
  Bstr b(begin), e(end), o("|0_" + std::to_string(length));
  qx::com::ComPtr<IQXResult3> list;
  if (FAILED(m->SearchByDebFin(b.get(), e.get(), o.get(), list.Put()))) return {};
  std::vector<Columns> elements;
  for (const std::string& x : Elements(list.Get())) elements.push_back(Split(x));
  return Spellings(m, elements);
}

// How many candidates are checked against the keyword search, closest first.
constexpr size_t kChecked = 40;

}  // namespace

bool Answers(IQXIndexManager5* m, const std::string& requestAnsi) {
  Analysed a;
  if (FAILED(Analyse(m, requestAnsi, &a))) return false;
  qx::com::ComPtr<IQXResult3> list;
  if (FAILED(m->RechercheMotCle(a.pivot.get(), a.words.get(), a.forms.get(), a.values.get(), a.operators.get(), 0,
                                list.Put())) ||
      !list)
    return false;
  LONG n = 0;
  list->GetCount(&n);
  return n > 0;
}

std::vector<Suggestion> Suggest(IQXIndexManager5* m, const std::string& wordAnsi, size_t most,
                                bool answeringOnly) {
  const std::string w = qx::text::Lower(wordAnsi);
  const size_t n = w.size();
  if (n < 2 || n > kLongestWord || w.find_first_of("*|/ \t") != std::string::npos) return {};
  const size_t h = (n + 1) / 2;
  const std::string head = w.substr(0, h), tail = w.substr(h);
  const std::string letters = Letters(w);

  std::map<std::string, Suggestion> found;  // by word
  auto take = [&](const std::vector<std::string>& words) {
    for (const std::string& c : words) {
      Ecart e;
      bool doubled = false;
      const std::string cl = Letters(c);
      if (c.empty() || !Neighbour(letters, cl, qx::text::Lower(c) == w, &e, &doubled)) continue;
      found[c] = Suggestion{c, e, Rang(e, doubled, cl[0] == letters[0])};
    }
  };
  take(Words(m, w.substr(0, h - 1), "", n));
  take(Words(m, "", tail, n));
  for (size_t length : {n + 1, n - 1}) {
    take(Words(m, head, "", length));
    take(Words(m, "", tail, length));
  }

  std::vector<Suggestion> all;
  for (const auto& [word, s] : found) all.push_back(s);
  std::stable_sort(all.begin(), all.end(), [](const Suggestion& a, const Suggestion& b) {
    if (a.rang != b.rang) return a.rang < b.rang;
    return qx::records::CompareFrench(a.word, b.word) < 0;
  });
  if (answeringOnly) {
    if (all.size() > kChecked) all.resize(kChecked);
    for (Suggestion& s : all) s.answers = Answers(m, s.word);
    std::erase_if(all, [](const Suggestion& s) { return !s.answers; });
  }
  if (all.size() > most) all.resize(most);
  return all;
}

}  // namespace qx::tool
