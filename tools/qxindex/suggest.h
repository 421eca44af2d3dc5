// Suggestions for a typed word that answers nothing: the closest words of
// the encyclopedia's word list, found through its beginning and ending
// indexes with the letter-count filter (SearchByDebFin, "0_n") and read
// back through their spellings (SearchGraphie), never by reading the whole
// list.
// A host feature built on the index manager's methods; docs/suggestions.md
// says how the words are chosen and ranked.
#pragma once

#include <qx/qxindex3.h>

#include <string>
#include <vector>

namespace qx::tool {

// How a suggested word differs from the typed one, closest first.
enum class Ecart {
  kAccents = 0,    // only accents (and letter case)
  kInversion = 1,  // two neighbouring letters swapped
  kChangee = 2,    // one letter changed
  kAjoutee = 3,    // one letter added
  kRetiree = 4,    // one letter removed
};

struct Suggestion {
  std::string word;  // Windows-1252
  Ecart ecart;
  int rang = 0;          // 0 best (docs/suggestions.md)
  bool answers = false;  // the keyword search finds something for it (when checked)
};

// The words closest to `wordAnsi`, at most `most`, best first: by rank
// (accents only; then two swapped letters or a letter doubled or left
// single; then any other letter changed, added or removed; each with the
// first letter kept before the first letter changed), then in the French
// order of the words. With
// `answeringOnly`, only words the keyword search answers (the closest
// kChecked are tried). Nothing for a word shorter than 2 or longer than
// kLongestWord letters, or holding a pattern sign ("*") or a blank.
inline constexpr size_t kLongestWord = 30;
std::vector<Suggestion> Suggest(IQXIndexManager5* m, const std::string& wordAnsi, size_t most,
                                bool answeringOnly);

// True when the keyword search (AnalyseChaineRecherche, RechercheMotCle)
// finds something for the request.
bool Answers(IQXIndexManager5* m, const std::string& requestAnsi);

}  // namespace qx::tool
