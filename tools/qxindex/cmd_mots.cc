// qxindex names [--begins X] [--ends Y] ...   names by beginning and ending
//                                            (RechercheName)
// qxindex pattern PATTERN                    words by their letters at fixed
//                                            positions (SearchByPosition)
// qxindex words [--begins X] [--ends Y]      words of the word list by
//                                            beginning and ending (SearchByDebFin)
// qxindex spelling WORD                      a word of the list, its
//                                            definitions (SearchExisteCombi,
//                                            SearchGraphie, SearchDefGraphie)
//
// Each starts a manager as the encyclopedia does and prints French rows in
// UTF-8. Words of the word list are shown through their spellings
// (SearchGraphie); their article identifier gives their class and length.
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/qxindex3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/qxindex/host_rows.h"
#include "tools/qxindex/suggest.h"
#include "tools/qxindex/verbs.h"

namespace qx::tool {
namespace {

// Word classes of the word list (the second byte of a word's identifier,
// docs/sample.md).
std::string ClassName(long c) {
  // The position in the table is the class number, so the order is fixed: 2 gives "verbe", while a
  // number outside 0 to 7, such as 9, prints as "classe 9".
  static const char* const kNames[] = {"inconnue", "nom",       "verbe",      "adjectif",
                                       "adverbe",  "autre mot", "nom propre", "combinaison"};
  return c >= 0 && c < 8 ? kNames[c] : "classe " + std::to_string(c);
}

// Writes *rc only on failure, which lets callers chain several checks with || and return rc
// whichever one stopped the chain.
bool Text(const std::string& utf8, const char* what, std::string* ansi, int* rc) {
  if (ToAnsi(utf8, ansi)) return true;
  *rc = Fail(std::string(what) + " must be text that Windows-1252 can hold", 2);
  return false;
}

// Splits the whole answer, not just the rows to be shown, because callers filter and count the
// full list before applying the limit.
std::vector<Columns> Parsed(IQXResult3* list) {
  std::vector<Columns> out;
  for (const std::string& e : Elements(list)) out.push_back(Split(e));
  return out;
}

// Word-list answers: one row per word (spelling, class, letters).
void PrintWords(IQXIndexManager5* m, const std::vector<Columns>& all, long limit) {
  // A limit of 0 shows everything. With 57 words and a limit of 20, 20 rows are printed, then "37
  // de plus".
  const size_t shown = limit == 0 ? all.size() : std::min<size_t>(all.size(), limit);
  std::vector<Columns> first(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(shown));
  // Spellings are fetched for the shown rows only, and words[i] goes with first[i].
  std::vector<std::string> words = Spellings(m, first);
  if (shown > 0)
    std::printf("  #  %s %s %7s %8s\n", Pad("mot", 28).c_str(), Pad("classe", 12).c_str(),
                "lettres", "contenu");
  // The identifier n[0] packs two values: the low byte is the letter count and the next byte the
  // class. 0x0205 is therefore class 2, "verbe", with 5 letters.
  for (size_t i = 0; i < shown; ++i)
    std::printf("%3zu  %s %s %7ld %8ld\n", i + 1, Pad(U(words[i]), 28).c_str(),
                Pad(ClassName((first[i].n[0] >> 8) & 0xFF), 12).c_str(), first[i].n[0] & 0xFF,
                first[i].n[1]);
  if (shown < all.size())
    std::printf("     ... %zu de plus (--limit 0 les montre tous)\n", all.size() - shown);
  // The total counts all the matches, including those the limit hid.
  std::printf("%s\n",
              all.empty()
                  ? "aucun mot"
                  : (std::to_string(all.size()) + (all.size() == 1 ? " mot" : " mots")).c_str());
}

// The option of the word-list searches: a class ("1_n") or a length ("0_n").
bool WordOption(const std::string& classText, const std::string& lengthText, const char* verb,
                std::string* option, int* rc) {
  // With neither text given, the function returns true and leaves *option as it came, which for
  // Words is empty: no filter. Class 2 gives "|1_2" and length 7 gives "|0_7"; the option carries
  // one criterion, hence the refusal of both together.
  long v = 0;
  if (!classText.empty() && !lengthText.empty()) {
    *rc = UsageError(verb, "--class and --length exclude each other");
    return false;
  }
  if (!classText.empty()) {
    // Class 0 is a valid class, whereas the length below starts at 1.
    if (!Number(classText, 0, 255, &v)) {
      *rc = UsageError(verb, "--class wants a word class from 0 to 255");
      return false;
    }
    *option = "|1_" + std::to_string(v);
  } else if (!lengthText.empty()) {
    if (!Number(lengthText, 1, 255, &v)) {
      *rc = UsageError(verb, "--length wants a number of letters from 1 to 255");
      return false;
    }
    *option = "|0_" + std::to_string(v);
  }
  return true;
}

// Validates all the options before starting a manager, so a typing error costs no catalogue load.
// It then runs RechercheName once and resolves labels only for the rows within the limit.
int Names(const std::vector<std::string>& argv) {
  Common c;
  std::string begins, ends, category, limitText = "20";
  bool feminine = false, masculine = false, locutions = false, single = false;
  Options(argv,
          {{"--begins", &begins},
           {"--ends", &ends},
           {"--category", &category},
           {"--limit", &limitText}},
          {{"--feminine", &feminine},
           {"--masculine", &masculine},
           {"--locutions", &locutions},
           {"--single", &single}},
          &c);
  // lo and hi begin as the full range, which is what the search receives when --category is
  // absent.
  long limit = 0, lo = 0, hi = 255;
  int rc = 0;
  std::string b, e;
  if (!c.args.empty()) return UsageError("names", "names takes options only");
  if (!LimitOption(limitText, "names", &limit, &rc) || !Text(begins, "--begins", &b, &rc) ||
      !Text(ends, "--ends", &e, &rc))
    return rc;
  if (feminine && masculine)
    return UsageError("names", "--feminine and --masculine exclude each other");
  if (locutions && single)
    return UsageError("names", "--locutions and --single exclude each other");
  if (!category.empty()) {
    // "3-7" splits at the dash into lo 3 and hi 7. Without a dash, substr(0, npos) is the whole
    // text, so "12" is read into both ends.
    size_t dash = category.find('-');
    if (!Number(category.substr(0, dash), 0, 255, &lo) ||
        !Number(dash == std::string::npos ? category.substr(0, dash) : category.substr(dash + 1), 0,
                255, &hi))
      return UsageError("names", "--category wants a category or a range R-S, from 0 to 255");
  }
  // Four fields: gender, locution, lowest and highest category. --feminine --category 3-7 gives
  // "1|2|3|7"; no options at all gives "3|2|0|255", where 3 and 2 stand for no choice made.
  const std::string criteria = std::to_string(feminine    ? 1
                                              : masculine ? 0
                                                          : 3) +
                               "|" +
                               std::to_string(locutions ? 1
                                              : single  ? 0
                                                        : 2) +
                               "|" + std::to_string(lo) + "|" + std::to_string(hi);
  Host host;
  // Start returns 0 on success; any other value is the exit code to hand back.
  if (int r = Start(&host, c)) return r;
  // A borrowed pointer: host owns the manager, so m must not be released here or used after host
  // is gone.
  IQXIndexManager5* m = host.manager();
  Bstr bb(b), be(e), bc(criteria);
  // Declared after host, so it is destroyed first: the list is released before Host's destructor
  // shuts COM down. The other searches here keep the same order.
  qx::com::ComPtr<IQXResult3> list;
  HRESULT hr = m->RechercheName(bb.get(), be.get(), bc.get(), list.Put());
  if (FAILED(hr)) return Fail("RechercheName failed: " + HrWords(hr));
  const std::vector<Columns> all = Parsed(list.Get());
  const size_t shown = limit == 0 ? all.size() : std::min<size_t>(all.size(), limit);
  std::vector<Columns> first(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(shown));
  std::vector<std::string> labels = Labels(m, first);
  if (shown > 0)
    std::printf("  #  %s %s %8s %8s  %s\n", Pad("libellé", 36).c_str(), Pad("base", 8).c_str(),
                "IDL", "contenu", "marques");
  for (size_t i = 0; i < shown; ++i) {
    // n[2] holds the category in its low byte and flags above it: 0x10103 reads as "catégorie 3,
    // locution, féminin". Without either gender flag, no gender is printed.
    const long f = first[i].n[2];
    std::string marks = "catégorie " + std::to_string(f & 0xFF);
    if (f & 0x100) marks += ", locution";
    if (f & 0x10000) marks += ", féminin";
    if (f & 0x20000) marks += ", les deux genres";
    std::printf("%3zu  %s %s %8ld %8ld  %s\n", i + 1, Pad(labels[i], 36).c_str(),
                Pad(BaseName(m, first[i].n[3]), 8).c_str(), first[i].n[0], first[i].n[1],
                marks.c_str());
  }
  if (shown < all.size())
    std::printf("     ... %zu de plus (--limit 0 les montre tous)\n", all.size() - shown);
  std::printf("%s\n",
              all.empty()
                  ? "aucun nom"
                  : (std::to_string(all.size()) + (all.size() == 1 ? " sens" : " sens")).c_str());
  return 0;
}

// Finds words from letters at fixed places. The index receives a single criterion, the length or
// the class, so a class wanted along with a length is filtered here afterwards.
int Pattern(const std::vector<std::string>& argv) {
  Common c;
  std::string classText, limitText = "20";
  bool anyLength = false;
  Options(argv, {{"--class", &classText}, {"--limit", &limitText}}, {{"--any-length", &anyLength}},
          &c);
  // -1 means that no class was asked for; 0 cannot serve, since it is a class of its own.
  long limit = 0, wantedClass = -1;
  int rc = 0;
  std::string pattern;
  if (c.args.size() != 1) return UsageError("pattern", "pattern wants one pattern (\"*a***\")");
  if (!LimitOption(limitText, "pattern", &limit, &rc) ||
      !Text(c.args[0], "the pattern", &pattern, &rc))
    return rc;
  // Measured after the conversion, when a letter such as "é" takes one byte, so size() is the
  // number of positions. The same number becomes the length criterion.
  if (pattern.empty() || pattern.size() > 255)
    return Fail("the pattern has 1 to 255 letters or \"*\"", 2);
  if (!classText.empty() && !Number(classText, 0, 255, &wantedClass))
    return UsageError("pattern", "--class wants a word class from 0 to 255");
  Host host;
  if (int r = Start(&host, c)) return r;
  IQXIndexManager5* m = host.manager();
  // The letter count filters in the index; the class, when both are
  // wanted, here.
  std::string option = anyLength ? (wantedClass >= 0 ? "|1_" + classText : "")
                                 : "|0_" + std::to_string(pattern.size());
  // "*a***" has five positions and sends "|0_5". With --any-length, --class 2 sends "|1_2", and
  // without a class the option stays empty.
  Bstr bp(pattern), bo(option);
  qx::com::ComPtr<IQXResult3> list;
  HRESULT hr = m->SearchByPosition(bp.get(), bo.get(), list.Put());
  if (FAILED(hr)) return Fail("SearchByPosition failed: " + HrWords(hr));
  std::vector<Columns> all = Parsed(list.Get());
  // Needed when the option carried the length, because the answer then mixes classes. It runs
  // before PrintWords so that the limit and the total apply to the filtered words.
  if (wantedClass >= 0)
    std::erase_if(all, [&](const Columns& e) { return ((e.n[0] >> 8) & 0xFF) != wantedClass; });
  // Prints the argument as typed, which is still UTF-8; pattern now holds the Windows-1252 form.
  std::printf(
      "motif « %s » : %s\n", c.args[0].c_str(),
      anyLength ? "mots de toute longueur" : (std::to_string(pattern.size()) + " lettres").c_str());
  PrintWords(m, all, limit);
  return 0;
}

// Differs from Pattern in that the index does all the filtering: WordOption allows a class or a
// length but not both, so no second pass is needed here.
int Words(const std::vector<std::string>& argv) {
  Common c;
  std::string begins, ends, classText, lengthText, limitText = "20";
  Options(argv,
          {{"--begins", &begins},
           {"--ends", &ends},
           {"--class", &classText},
           {"--length", &lengthText},
           {"--limit", &limitText}},
          {}, &c);
  long limit = 0;
  int rc = 0;
  std::string b, e, option;
  if (!c.args.empty()) return UsageError("words", "words takes options only");
  if (!LimitOption(limitText, "words", &limit, &rc) || !Text(begins, "--begins", &b, &rc) ||
      !Text(ends, "--ends", &e, &rc) || !WordOption(classText, lengthText, "words", &option, &rc))
    return rc;
  // One end may stay empty, but not both, which would leave the search without any letters to go
  // by.
  if (b.empty() && e.empty()) return UsageError("words", "words wants --begins, --ends or both");
  Host host;
  if (int r = Start(&host, c)) return r;
  IQXIndexManager5* m = host.manager();
  Bstr bb(b), be(e), bo(option);
  qx::com::ComPtr<IQXResult3> list;
  HRESULT hr = m->SearchByDebFin(bb.get(), be.get(), bo.get(), list.Put());
  if (FAILED(hr)) return Fail("SearchByDebFin failed: " + HrWords(hr));
  PrintWords(m, Parsed(list.Get()), limit);
  return 0;
}

// Looks the word up first and asks for definitions only once it is found. Both "not in the list"
// and "no definition" are valid answers, so they return 0; a failed definition call goes to Fail.
int Spelling(const std::vector<std::string>& argv) {
  Common c;
  Options(argv, {}, {}, &c);
  std::string word;
  int rc = 0;
  if (c.args.size() != 1) return UsageError("spelling", "spelling wants one word");
  if (!Text(c.args[0], "the word", &word, &rc)) return rc;
  if (word.empty() || word.find('/') != std::string::npos)
    return Fail("the word is not empty and holds no \"/\"", 2);
  Host host;
  if (int r = Start(&host, c)) return r;
  IQXIndexManager5* m = host.manager();
  // The word as the word list stores it: its first stored entry.
  Bstr bw(word), none("");
  qx::com::ComPtr<IQXResult3> entry;
  m->SearchExisteCombi(bw.get(), none.get(), entry.Put());
  std::vector<Columns> found = Parsed(entry.Get());
  // For an unknown word the command offers near matches instead. Suggest takes the Windows-1252
  // form, and its words pass through U before printing.
  if (found.empty()) {
    std::printf("« %s » n'est pas dans la liste de mots\n", c.args[0].c_str());
    std::vector<Suggestion> s = Suggest(m, word, 5, false);
    std::string text;
    for (size_t i = 0; i < s.size(); ++i) text += (i ? ", " : "") + U(s[i].word);
    if (!text.empty()) std::printf("vouliez-vous dire : %s ?\n", text.c_str());
    return 0;
  }
  // Several entries may match; the first one is described. The reference stays valid because found
  // is not changed afterwards.
  const Columns& w = found[0];
  std::vector<std::string> spelling = Spellings(m, {w});
  std::printf("mot      %s (%s, %ld lettres ; contenu %ld de la base %s)\n", U(spelling[0]).c_str(),
              ClassName((w.n[0] >> 8) & 0xFF).c_str(), w.n[0] & 0xFF, w.n[1],
              BaseName(m, w.n[3]).c_str());
  Bstr answer;
  HRESULT hr = m->SearchDefGraphie(bw.get(), answer.out());
  if (FAILED(hr)) return Fail("SearchDefGraphie failed: " + HrWords(hr));
  const std::string all = answer.ansi();
  // The answer has two halves around "|_|": definition references before it, their labels after
  // it. If the mark is absent, both lists stay empty.
  const size_t sep = all.find("|_|");
  std::vector<std::string> defs,
      labels = LabelItems(sep == std::string::npos ? "" : all.substr(sep + 3));
  // Each reference must end with its own bar ahead of the mark. In "12_5_3|40_7_3||_|..." the mark
  // is at 14 and the bars at 6 and 13, so two references are stored; the bar at 14 fails p < sep
  // and ends the loop.
  for (size_t start = 0, p;
       sep != std::string::npos && (p = all.find('|', start)) != std::string::npos && p < sep;
       start = p + 1)
    defs.push_back(all.substr(start, p - start));
  if (defs.empty()) {
    std::printf("aucune définition\n");
    return 0;
  }
  std::printf("%s :\n", defs.size() == 1 ? "définition" : "définitions");
  for (size_t i = 0; i < defs.size(); ++i) {
    // Set to zero on each pass, so a reference that sscanf reads only in part does not inherit
    // numbers from the previous one.
    long idl = 0, content = 0, base = 0;
    std::sscanf(defs[i].c_str(), "%ld_%ld_%ld", &idl, &content, &base);
    // A fresh holder for each definition, so no title carries over from the pass before.
    Bstr title;
    m->SearchLibelle(1, idl, base, title.out());
    // Labels and references are paired by position; when there are fewer labels, "?" stands in for
    // the missing one.
    std::printf("  %s (%s %ld) : %s\n", i < labels.size() ? U(labels[i]).c_str() : "?",
                BaseName(m, base).c_str(), idl, U(title.ansi()).c_str());
  }
  return 0;
}

}  // namespace

// The functions above have internal linkage, so these wrappers are what the rest of the program
// can link to.
int VerbNames(const std::vector<std::string>& args) { return Names(args); }
int VerbPattern(const std::vector<std::string>& args) { return Pattern(args); }
int VerbWords(const std::vector<std::string>& args) { return Words(args); }
int VerbSpelling(const std::vector<std::string>& args) { return Spelling(args); }

}  // namespace qx::tool
