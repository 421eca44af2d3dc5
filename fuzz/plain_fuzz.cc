// The plain searches, the keyword paging, the identifier lookups and the
// data streams, through the index manager's COM interface, on a small
// installation made once with the index builder (non-paged parts with and
// without identifiers, secondary and secondary list parts, the paged
// indexes of the keyword path and "Secondaire", a data stream file) and
// merged by Load. The first byte picks the method, the rest gives its
// search string (either a query of the scan language made of terms taken
// from the bytes, or the raw bytes), names and numbers.
//
// Promises checked against a model of the installation kept here: a scan
// answer is, as a multiset, what the language says (computed here from the
// entries, term by term); a raw query answers entries of the searched parts
// only; the keyword path answers records of its paged index; a lookup by identifier or current number gives exactly the entries
// that carry it; the keyword pages are sorted, distinct, of at most 2n+1
// keywords of the listed bases, around one that begins with the text, and
// the count is the table's; a data stream is its strings; one base named or
// numbered answers what the all-bases scan of that base would; and every
// call made again answers the same.
#include <qx/com.h>
#include <qx/qxindex3.h>
#include <qx/storage.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/fuzz.h"
#include "platform/com/bstr_util.h"
#include "platform/com/comptr.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"
#include "records/fold.h"
#include "results/element.h"
#include "tools/builder/builder.h"

using qx::com::ComPtr;
using qx::fuzz::Require;

namespace {

// Install writes the settings under this key and then hands the same name to put_RegistryRoot, so
// both uses must keep the one constant.
constexpr char kRoot[] = "SOFTWARE\\PlainFuzz";
// The position in this table is the base number used by Part::base, kArticles and ElementOf.
// Install writes Bases.txt with the same names in the same order as a separate literal, so a
// change here must be made there too.
const char* const kBases[] = {"MANUEL", "ATLAS", "DICO"};  // numbers 0, 1, 2

// One line of a non-paged source. The three numbers come back as columns two to four of an answer
// element, and the pair (n1, n2) is also what joins the terms of an ET query.
struct Entry {
  std::string label;  // Windows-1252
  uint32_t n1, n2, n3;
  // Install gives a part the identifier column as soon as one entry has idl >= 0, and then writes
  // it for all its entries. A part should therefore carry identifiers throughout or not at all.
  int idl;  // -1: the part has no identifiers
};

// One delivered non-paged part.
struct Part {
  // Serves both as the extension of the delivered file and as the key PartsOf selects by. Elements
  // of IDXSL2 parts end in 1, those of the other kinds in 0.
  const char* ext;  // IDXP2, IDXT2, IDXS2, IDXSL2
  std::string type;
  int base;
  std::vector<Entry> entries;
};

// These tables are at once the source of the installed files and the model the answers are checked
// against. Install names each file base_type.ext, so two parts must not share all three. TermText
// draws a position inside an entry and a label, so a part needs at least one entry and a label at
// least one character. VALEUR labels that open with a bracket must hold plain integers, which
// Bounds converts.
const std::vector<Part>& Parts() {
  static const std::vector<Part> kParts = {
      {"IDXP2", "NOMS", 0,
       {{"pomme", 30, 300, 0, 30},
        {"poire", 10, 100, 0, 10},
        {"pomme de terre", 20, 200, 0, 20},
        {"fillette", 5, 50, 0, 5},
        {"fillette rouge", 6, 60, 0, 6},
        {"fillettes", 7, 70, 0, 7},
        {"la mer", 8, 80, 0, 8},
        {"mer Noire", 9, 90, 0, 9},
        {"merle", 11, 110, 0, 11},
        {"Mer du Nord", 12, 120, 0, 12},
        {"arc de triomphe", 13, 130, 0, 13},
        {"Arc", 14, 140, 0, 14},
        {"arcade", 15, 150, 0, 15},
        {"grosse pomme", 16, 160, 0, 16},
        {"ET pomme", 17, 170, 0, 17},
        {"la merle et la mer", 18, 180, 0, 18},
        {"a|b", 19, 190, 0, 19},
        {"pomme", 21, 300, 0, 30},
        {"l'\xE9t\xE9 \xE0 Paris", 22, 220, 5, 22},
        {"\xC9lan (animal)", 23, 230, 0, 23},
        {"c'est-\xE0-dire", 24, 240, 0, 24},
        {"ma\xEE" "tre \xC9" "COLE", 25, 250, 0, 25}}},
      {"IDXP2", "NOMS", 2,
       {{"pomme", 30, 300, 0, 30}, {"poire", 40, 400, 0, 40}, {"chat", 9, 90, 0, 9}}},
      // The numbers of "x" hold the bytes "abc" (0x616263).
      {"IDXP2", "NOMS", 1,
       {{"Paris", 30, 300, 0, 30}, {"Lyon", 31, 310, 0, 31}, {"x", 6382179, 6382179, 0, 7}}},
      {"IDXP2", "ANIMAUX", 1,
       {{"chat", 9, 90, 0, -1},
        {"chat", 3, 30, 0, -1},
        {"chat", 7, 70, 0, -1},
        {"chien", 7, 70, 0, -1},
        {"chien", 9, 90, 0, -1},
        {"chien", 1, 10, 0, -1},
        {"chien", 3, 30, 0, -1},
        {"chat", 5, 50, 0, -1},
        {"zabc", 2, 20, 0, -1},
        {"chat noir", 2, 20, 0, -1}}},
      {"IDXP2", "ANIMAUX", 2, {{"chien", 5, 50, 0, -1}, {"chat", 1, 10, 0, -1}}},
      {"IDXP2", "VALEUR", 0,
       {{"[1900;1950] guerre", 1, 1, 0, -1},
        {"[1789] r\xE9volution", 2, 2, 0, -1},
        {"[0;1500] ancien", 3, 3, 0, -1},
        {"[1600;0] moderne", 4, 4, 0, -1},
        {"sans crochets 1900", 5, 5, 0, -1},
        {"[0;0] rien", 6, 6, 0, -1},
        {"[-50;50] autour", 7, 7, 0, -1},
        {"[2000]", 8, 8, 0, -1}}},
      {"IDXT2", "VALEUR", 0,
       {{"[1900;1950] guerre", 1, 1, 0, -1},
        {"[1789] r\xE9volution", 2, 2, 0, -1},
        {"[0;1500] ancien", 3, 3, 0, -1},
        {"[1600;0] moderne", 4, 4, 0, -1},
        {"[-50;50] autour", 7, 7, 0, -1}}},
      {"IDXT2", "VALEUR", 2, {{"[1789] prise", 9, 9, 0, -1}, {"[1;2] un", 10, 10, 0, -1}}},
      {"IDXT2", "TITRES", 0,
       {{"Le chat bott\xE9", 1, 1, 0, -1}, {"Les Mis\xE9rables", 2, 2, 0, -1}}},
      {"IDXT2", "TITRES", 2, {{"le chat", 3, 3, 0, -1}}},
      // The keyword parts, each in keyword order; ATLAS is never listed.
      {"IDXP2", "KEYWORD", 0,
       {{"elan", 1, 11, 0, -1},
        {"\xE9lan", 2, 12, 0, -1},
        {"elfe", 3, 13, 0, -1},
        {"elfe", 4, 14, 0, -1},
        {"emacs", 5, 15, 0, -1},
        {"pomme de terre", 6, 16, 0, -1},
        {"zebre", 7, 17, 0, -1}}},
      {"IDXP2", "KEYWORD", 2,
       {{"abeille", 1, 21, 0, -1},
        {"Elbe", 2, 22, 0, -1},
        {"ELFE", 3, 23, 0, -1},
        {"fa&nbsp;do", 4, 24, 0, -1},
        {"zoo", 5, 25, 0, -1}}},
      {"IDXP2", "KEYWORD", 1, {{"elbrouz", 1, 31, 0, -1}}},
      {"IDXS2", "LIENS", 0,
       {{"30", 10, 100, 0, -1}, {"31", 11, 110, 0, -1}, {"-5", 13, 130, 0, -1}}},
      {"IDXS2", "LIENS", 2, {{"30", 40, 400, 0, -1}}},
      {"IDXSL2", "LIENS", 0, {{"30", 12, 120, 0, -1}, {"7", 14, 140, 0, -1}}},
  };
  return kParts;
}

// "Secondaire": (key, base, idl, content).
struct Article {
  // The fields stand in the column order of the source line that Install writes: key, base, idl,
  // content.
  int key, base, idl, content;
};
// Key 30 has an article in two bases and key 7 has two in one base, so an answer can hold several
// articles. 16777215 is 0xFFFFFF, the highest identifier ValidIdl accepts.
const Article kArticles[] = {{30, 0, 30, 300}, {30, 2, 30, 301}, {5, 0, 5, 50},
                             {7, 1, 7, 70},    {7, 1, 8, 71},    {16777215, 0, 16777215, 1}};

// The data streams: (name, strings).
const std::map<std::string, std::vector<std::string>>& Streams() {
  // Names must be in upper case, because DataStream looks them up after upper-casing the name it
  // asked for. The strings of ATLAS_7 test the separator: "a|b" followed by an empty string must
  // read back as "a|b||".
  static const std::map<std::string, std::vector<std::string>> kStreams = {
      {"MANUEL_30", {"Une pomme.", "Deuxi\xE8me paragraphe."}},
      {"DICO_30", {"Autre base."}},
      {"ATLAS_7", {"a|b", ""}},
  };
  return kStreams;
}

// The paged indexes of the keyword path: file name -> source.
const std::map<std::string, std::string>& PagedSources() {
  // The first line of each source tells the builder what kind of index it is; Install puts
  // "#qxindex " before it and Records skips it. Every record must end in a newline, since Records
  // looks for one to find the end of each line.
  static const std::map<std::string, std::string> kPaged = {
      {"ALL_KEYWORD.IDXDP2",
       "paged chaine senspertinence\ncheval\t2\t10\t10\t4\t0\t1\ncheval\t2\t11\t11\t4\t0\t1\n"
       "chat\t2\t11\t11\t4\t0\t1\npomme de terre\t0\t20\t20\t4\t0\t1\n"},
      {"ALL_THEGP.IDXDP2",
       "paged chaine senspertinence\ncheval\t2\t10\t10\t4\t0\t1\ncheval\t2\t11\t11\t4\t4\t1\n"
       "monture\t2\t11\t11\t4\t4\t1\nmonture\t2\t12\t12\t4\t0\t1\n"},
      {"ALL_KEYWORD1.IDXDP2",
       "paged chaine id\nFrance\t250\nBelgique\t56\npays\t250\npays\t56\n"},
      {"ALL_VALEUR.IDXDP2",
       "paged valeur senspertinence\n1789\t1789\t2\t50\t50\t4\t0\t0\n1900\t1950\t0\t1\t1\t4\t0\t0\n"},
      {"ALL_RECH.IDXDP2", "paged chaine chaine\ncheval\tAnimaux\npomme\tFruits\n"},
  };
  return kPaged;
}

std::string Upper(const std::string& s) { return qx::text::Upper(s); }

// Compares byte by byte, which is enough because labels are Windows-1252, one byte per character.
// Case is ignored but accents are not: "elan" and "\xE9lan" stay different.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (qx::text::ToLower(a[i]) != qx::text::ToLower(b[i])) return false;
  return true;
}

// Builds the text an answer is expected to hold: label, n1, n2, n3, base, list flag. For instance
// the MANUEL entry "a|b" gives "a/b|19|190|0|0|0".
std::string ElementOf(const Entry& e, int base, bool liste) {
  std::string label = e.label;
  // A bar left inside the label would read as a column separator and shift the numbers after it.
  std::replace(label.begin(), label.end(), '|', '/');
  return label + "|" + std::to_string(e.n1) + "|" + std::to_string(e.n2) + "|" +
         std::to_string(e.n3) + "|" + std::to_string(base) + "|" + (liste ? "1" : "0");
}

// The parts of `type` stored as `ext`, for one base or all (-1).
std::vector<const Part*> PartsOf(const char* ext, const std::string& type, int base = -1) {
  // A negative base selects all bases, so a caller holding the -1 that BaseNamed returns for an
  // unknown name must stop before coming here. The type is compared with its case, so "noms" has
  // no parts. Parts keep the order of Parts(), and entries their stored order.
  std::vector<const Part*> out;
  for (const Part& p : Parts())
    if (std::string(p.ext) == ext && p.type == type && (base < 0 || p.base == base))
      out.push_back(&p);
  return out;
}

// ---- the scan language, computed from the entries ----------------------------------

enum class Kind { kExact, kPrefix, kEndsWord, kWholeWord, kPrefixSpace, kEndsWordSpace };

// MakeQuery fills either text and kind, or, for a "VALEUR" query, value and exact; Matches reads
// the same half.
struct Term {
  Kind kind;
  std::string text;  // as typed inside the token ("¤" for spaces)
  int32_t value = 0;
  // Typed as a "\xA4" right after the number. It makes ValueMatches compare with the bounds
  // themselves instead of with the interval between them.
  bool exact = false;  // "VALEUR": an exact bound
};

struct Query {
  std::string typed;
  // An empty list is how Expected recognises a query for everything. A "VALEUR" query always has
  // at least one term, the number 0 standing in for an empty text or "*".
  std::vector<Term> terms;  // empty: every entry
  // Taken from the first operator alone. In "a ET b OU c" the three terms are all required, and in
  // "a OU b ET c" any one of them is enough.
  bool et = false;
  bool valeur = false;
};

// Tries each occurrence of t until one ends at a separator or at the end of the label; with whole,
// it must also start at one. For "mer" in "la merle et la mer", the occurrence at 3 is followed by
// 'l' and fails, and the one at 15 ends the label and matches. Unlike the exact and prefix
// matches, this one respects case.
bool EndsWordAt(std::string_view l, std::string_view t, bool whole) {
  auto sep = [&](char c) {
    // The whole-word form knows more separators than the word-end form. In "\xC9lan (animal)" the
    // word "animal" is found as a whole word, since both parentheses count, but not as a word end,
    // since ')' does not count there.
    return whole ? std::string_view(" '-,;.()!?").find(c) != std::string_view::npos
                 : (c == ' ' || c == '\'' || c == '-');
  };
  // Resuming at p + 1 rather than after the occurrence lets overlapping occurrences be tried as
  // well.
  for (size_t p = l.find(t); p != std::string_view::npos; p = l.find(t, p + 1)) {
    const size_t e = p + t.size();
    if (whole && p > 0 && !sep(l[p - 1])) continue;
    if (e == l.size() || sep(l[e])) return true;
  }
  return false;
}

// A label's bounds ("[v]" or "[lo;hi]" at its start); false when it has
// none (the labels of the model are written so).
bool Bounds(const std::string& l, bool* range, int32_t* lo, int32_t* hi) {
  // A label such as "sans crochets 1900" stops here, so that a value query passes it over even
  // though it contains the number.
  if (l.empty() || l[0] != '[' || l.find(']') == std::string::npos) return false;
  // The length is the position of the closing bracket less one for the opening one: in "[1789]
  // ..." the bracket is at 5, which leaves the four characters "1789".
  const std::string inside = l.substr(1, l.find(']') - 1);
  const size_t semi = inside.find(';');
  *range = semi != std::string::npos;
  *lo = std::stoi(inside.substr(0, semi));
  *hi = *range ? std::stoi(inside.substr(semi + 1)) : 0;
  return true;
}

// Decides whether one number meets the bounds of one label. A bound of 0 means that side is
// absent, which is why the tests below treat it apart from other values.
bool ValueMatches(const std::string& label, const Term& t) {
  bool range;
  int32_t lo, hi;
  if (!Bounds(label, &range, &lo, &hi)) return false;
  const int32_t v = t.value;
  // A single value is matched by equality, with or without the exact mark.
  if (!range) return v == lo;
  // With both sides absent nothing is left to compare, so "[0;0] rien" answers no value at all,
  // not even 0.
  if (lo == 0 && hi == 0) return false;
  // With the exact mark the number must be one of the bounds present: "[1900;1950]" answers 1900
  // and 1950 but not 1920.
  if (t.exact) return lo == 0 ? v == hi : hi == 0 ? v == lo : (v == lo || v == hi);
  // Without the mark, 1920 falls inside "[1900;1950]". When one side is absent the other is an
  // upper limit, whichever side it stands on: "[0;1500]" takes 1500 and below, "[1600;0]" takes
  // 1600 and below, negative numbers included.
  return lo == 0 ? v <= hi : hi == 0 ? v <= lo : (lo <= v && v <= hi);
}

bool Matches(const Query& q, const Term& t, const std::string& label) {
  // For values the term passed in is not looked at: the label matches as soon as any term of the
  // query does. The operator therefore does not restrict a value query, but it does change how
  // often Expected lists an entry.
  if (q.valeur) {
    for (const Term& any : q.terms)
      if (ValueMatches(label, any)) return true;
    return false;
  }
  std::string s = t.text;
  // Terms are kept as typed, with "\xA4" for a space, whereas labels hold real spaces.
  std::replace(s.begin(), s.end(), '\xA4', ' ');
  switch (t.kind) {
    case Kind::kExact:
      return SameNoCase(label, s);
    // The added space makes the prefix end at a word: "arc *" finds "arc de triomphe" but neither
    // "Arc" nor "arcade", which "arc*" finds as well.
    case Kind::kPrefixSpace:
      s += ' ';
      [[fallthrough]];
    case Kind::kPrefix:
      return label.size() >= s.size() && SameNoCase(std::string_view(label).substr(0, s.size()), s);
    // The leading space requires something before the word: "* mer" finds "la mer" but not "mer
    // Noire", where the word opens the label.
    case Kind::kEndsWordSpace:
      s = " " + s;
      [[fallthrough]];
    case Kind::kEndsWord:
      return EndsWordAt(label, s, false);
    case Kind::kWholeWord:
      return EndsWordAt(label, s, true);
  }
  return false;
}

// The answer of the query over `parts`, sorted (the order of the parts is
// the catalogue's).
std::vector<std::string> Expected(const Query& q, const std::vector<const Part*>& parts) {
  std::vector<std::string> out;
  // No term means each entry once. This is the one branch that sets the list flag for IDXSL2
  // parts.
  if (q.terms.empty()) {
    for (const Part* p : parts)
      for (const Entry& e : p->entries) out.push_back(ElementOf(e, p->base, std::string(p->ext) == "IDXSL2"));
  } else if (!q.et || q.terms.size() < 2) {
    for (const Part* p : parts)
      for (const Entry& e : p->entries)
        for (const Term& t : q.terms)
          if (Matches(q, t, e.label)) out.push_back(ElementOf(e, p->base, false));
  } else {
    // For ET, each term after the first gathers the (n1, n2) pairs of its entries, and keys[0]
    // stays empty. The join is on these numbers, not on one label holding all the terms, and the
    // base is not part of the key. In ANIMAUX over all bases, "chat ET chien" keeps the ATLAS chat
    // 5/50 because of the DICO chien 5/50; searching ATLAS alone it would be dropped.
    std::vector<std::set<std::pair<uint32_t, uint32_t>>> keys(q.terms.size());
    for (size_t j = 1; j < q.terms.size(); ++j)
      for (const Part* p : parts)
        for (const Entry& e : p->entries)
          if (Matches(q, q.terms[j], e.label)) keys[j].insert({e.n1, e.n2});
    for (const Part* p : parts)
      for (const Entry& e : p->entries) {
        // Entries reported are those of the first term, the others serving as a filter, so "chat
        // ET chien" and "chien ET chat" give different labels.
        if (!Matches(q, q.terms[0], e.label)) continue;
        bool all = true;
        for (size_t j = 1; j < q.terms.size(); ++j) all = all && keys[j].count({e.n1, e.n2});
        if (all) out.push_back(ElementOf(e, p->base, false));
      }
  }
  // Sorting with duplicates kept makes the comparison in CheckScan one of multisets: order is
  // free, the number of copies is not.
  std::sort(out.begin(), out.end());
  return out;
}

// A term's text from the bytes: either a piece of a label of the model
// (spaces typed "¤") or bytes of the input, never empty, never an operator,
// holding no space, "*", "§" or NUL.
std::string TermText(qx::fuzz::Input& in) {
  std::string s;
  const uint8_t how = in.Byte();
  // An odd byte takes a piece of a real label, which gives the query a good chance of finding
  // something; an even one takes raw bytes.
  if (how & 1) {
    const Part& p = Parts()[how / 2 % Parts().size()];
    const std::string& l = p.entries[in.Below(static_cast<uint32_t>(p.entries.size()))].label;
    const size_t start = in.Below(static_cast<uint32_t>(l.size()));
    // At least one character is taken and at most what remains after start, so the piece stays
    // inside the label.
    s = l.substr(start, 1 + in.Below(static_cast<uint32_t>(l.size() - start)));
    // A plain space would cut the term in two when typed, so it takes its typed form before the
    // cleaning below removes spaces.
    std::replace(s.begin(), s.end(), ' ', '\xA4');
  } else {
    s = in.Text(12);
  }
  std::string clean;
  for (char c : s)
    if (c != ' ' && c != '*' && c != '\xA7' && c != '\0') clean += c;
  // A term emptied by the cleaning would turn the query into another one, such as a bare "*", and
  // the model would no longer describe it.
  if (clean.empty() || clean == "\xA4") clean = "e";
  // A piece of the label "ET pomme" can be exactly "ET", which would be read as an operator. It
  // becomes "ETx"; lower-case "et" is left as it is.
  if (clean == "ET" || clean == "AND" || clean == "OU" || clean == "OR") clean += 'x';
  return clean;
}

// Builds the typed string and its model side by side; any change to one must be made to the other,
// or CheckScan will reject correct answers.
Query MakeQuery(qx::fuzz::Input& in, bool valeur) {
  Query q;
  q.valeur = valeur;
  const uint8_t shape = in.Byte();
  // One value of shape in eight gives "" or "*". For "VALEUR" both stand for the number 0, which
  // in the MANUEL scan part finds "[0;1500]", "[1600;0]" and "[-50;50]".
  if (shape % 8 == 0) {  // every entry; for "VALEUR" the value 0
    q.typed = shape & 8 ? "*" : "";
    if (valeur) q.terms.push_back(Term{Kind::kExact, "", 0, false});
    return q;
  }
  static const char* const kOps[] = {"ET", "AND", "OU", "OR"};
  // The remainder shape % 8 runs from 1 to 7 here, which gives one to three terms: 1 gives two, 2
  // gives three, 3 gives one, and so on.
  const size_t n = 1 + shape % 8 % 3;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) {
      const int op = in.Byte() % 4;
      // Later operators are typed as drawn but leave the query as the first one set it. Indexes 0
      // and 1 of kOps are the two spellings of "and".
      if (i == 1) q.et = op < 2;
      q.typed += std::string(" ") + kOps[op] + " ";
    }
    Term t;
    if (valeur) {
      t.kind = Kind::kExact;
      // These are the bounds used in the VALEUR labels. The offset of -2 to 2 added below lands on
      // a bound or just to either side of it, where an error of comparison would show.
      static const int32_t kNear[] = {0, 1, 2, 50, -50, 1500, 1600, 1789, 1900, 1950, 2000};
      const uint8_t b = in.Byte();
      t.value = b & 1 ? kNear[b / 2 % 11] + static_cast<int8_t>(in.Byte()) % 3
                      : static_cast<int16_t>(in.Word());
      t.exact = b & 0x80;
      q.typed += std::to_string(t.value) + (t.exact ? "\xA4" : "");
    } else {
      // Six is the number of Kind values. A new one needs this divisor changed and a case in both
      // the switch below and the one in Matches.
      t.kind = static_cast<Kind>(in.Byte() % 6);
      t.text = TermText(in);
      switch (t.kind) {
        case Kind::kExact: q.typed += t.text; break;
        case Kind::kPrefix: q.typed += t.text + "*"; break;
        case Kind::kEndsWord: q.typed += "*" + t.text; break;
        case Kind::kWholeWord: q.typed += "\xA7" + t.text; break;
        case Kind::kPrefixSpace: q.typed += t.text + " *"; break;
        case Kind::kEndsWordSpace: q.typed += "* " + t.text; break;
      }
    }
    q.terms.push_back(t);
  }
  return q;
}

// ---- the COM side -----------------------------------------------------------------

IQXIndexManager5* g_manager = nullptr;
// The catalogue's index names (GetIndex): a name outside them cannot be
// loaded; a name among them that a type storage lacks has no parts there.
std::set<std::string> g_indexNames;

using B = qx::com::Bstr;

// The elements of a list, releasing it; {"<null>"} for no list.
std::vector<std::string> Take(IQXResult3* given) {
  const ComPtr<IQXResult3> list = ComPtr<IQXResult3>::Adopt(given);
  // A marker rather than an empty vector, because the checks tell a call that gave no list from
  // one that gave an empty list.
  if (!list) return {"<null>"};
  std::vector<std::string> out;
  // Starting from -1 makes a GetCount that succeeds without writing the count fail the test.
  LONG n = -1;
  Require(list->GetCount(&n) == S_OK && n >= 0, "a count");
  for (LONG i = 0; i < n; ++i) {
    B e;
    Require(list->Get(i, e.out()) == S_OK, "every element of the count reads");
    out.push_back(e.ansi());
  }
  // Reading at index n itself must fail, which catches a list that counts fewer elements than it
  // holds.
  B past;
  Require(list->Get(n, past.out()) != S_OK, "nothing past the count");
  return out;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Six columns, the text first, five decimal integers after.
void WellFormed(const std::vector<std::string>& elements) {
  for (const std::string& e : elements) {
    std::vector<std::string_view> c;
    qx::results::SplitColumns(e, &c, 6);
    Require(c.size() == 6, "an element of six columns");
    // Column 0 is the label and may hold anything. The others are tested for their characters, a
    // minus sign included since numbers and bases are printed signed.
    for (size_t i = 1; i < 6; ++i)
      Require(!c[i].empty() && c[i].find_first_not_of("-0123456789") == std::string_view::npos,
              "numeric columns");
  }
}

// Ignores case, so "atlas" is base 1. Unknown and empty names give -1, which callers must deal
// with before PartsOf, where a negative base means all of them.
int BaseNamed(const std::string& name) {
  for (int i = 0; i < 3; ++i)
    if (Upper(kBases[i]) == Upper(name)) return i;
  return -1;
}

// Besides installed types the table holds one in lower case and one that exists nowhere, to reach
// the refusals. 240 is a multiple of 12, so the names are equally likely; the remaining bytes take
// a raw name. The divisor must follow the table's size.
std::string Type(qx::fuzz::Input& in) {
  static const char* const kTypes[] = {"NOMS",   "ANIMAUX", "VALEUR",   "TITRES",
                                       "KEYWORD", "THEGP",  "THEGPNATREF", "KEYWORD1",
                                       "RECH",   "LIENS",   "ABSENT",   "noms"};
  const uint8_t b = in.Byte();
  return b < 240 ? kTypes[b % 12] : in.Text(16);
}

std::string BaseName(qx::fuzz::Input& in) {
  static const char* const kNames[] = {"MANUEL", "atlas", "Dico", "FILM", ""};
  const uint8_t b = in.Byte();
  return b < 240 ? kNames[b % 5] : in.Text(16);
}

// Mostly picks a number known to the model, otherwise any 32-bit value, negative ones included.
// The list must not be empty, since its size is the divisor.
LONG Number(qx::fuzz::Input& in, const std::vector<LONG>& near) {
  const uint8_t b = in.Byte();
  if (b < 200) return near[b % near.size()];
  return static_cast<LONG>(in.Dword());
}

// For these types Search is checked against the paged indexes instead of the scan model, even
// though KEYWORD and VALEUR also have scan parts. The other search methods are checked by scan for
// the same names.
bool KeywordPath(const std::string& t) {
  return t == "KEYWORD" || t == "THEGP" || t == "THEGPNATREF" || t == "VALEUR" || t == "RECH" ||
         t == "KEYWORD1";
}

// The search string and, when it is one of the language's queries, the
// query it stands for.
struct Request {
  std::string typed;
  // When false, query is still empty and says nothing of the typed text, so CheckScan must test
  // this first.
  bool modelled = false;
  Query query;
};

Request MakeRequest(qx::fuzz::Input& in, const std::string& type) {
  Request r;
  if (in.Byte() & 1) {
    r.query = MakeQuery(in, type == "VALEUR");
    r.typed = r.query.typed;
    r.modelled = true;
  } else {
    r.typed = in.Text(64);
  }
  return r;
}

// A scan answer: what the query promises, or entries of the parts only.
void CheckScan(const std::vector<std::string>& got, const Request& r,
               const std::vector<const Part*>& parts) {
  WellFormed(got);
  if (r.modelled) {
    const std::vector<std::string> want = Expected(r.query, parts);
    // With PLAIN_DEBUG set, both lists are printed before the requirement below stops the run,
    // since its message alone does not show which entries differ.
    if (getenv("PLAIN_DEBUG") && Sorted(got) != want) {
      std::fprintf(stderr, "query [%s]\n", r.typed.c_str());
      for (const std::string& e : Sorted(got)) std::fprintf(stderr, "  got  %s\n", e.c_str());
      for (const std::string& e : want) std::fprintf(stderr, "  want %s\n", e.c_str());
    }
    Require(Sorted(got) == want, "the entries the query finds");
    return;
  }
  // For raw text there is no model of what should be found, so each element is looked up among the
  // entries of the searched parts. Presence is enough: the same entry may be answered several
  // times.
  std::multiset<std::string> all;
  for (const Part* p : parts)
    for (const Entry& e : p->entries) all.insert(ElementOf(e, p->base, false));
  for (const std::string& e : got) Require(all.count(e) > 0, "an entry of the searched parts");
}

// Numbers the four methods as Scan does. base is used by 2 alone and baseName by 3 alone; the
// other methods ignore them.
std::vector<std::string> CallSearch(int which, const std::string& type, const std::string& s,
                                    LONG base, const std::string& baseName, HRESULT* hr) {
  B t(type), q(s), name(baseName);
  // Starting from null means a method that gives no list is seen by Take as "<null>" and not as a
  // stray pointer.
  IQXResult3* list = nullptr;
  switch (which) {
    case 0: *hr = g_manager->Search(t.get(), q.get(), &list); break;
    case 1: *hr = g_manager->SearchTertiaire(t.get(), q.get(), &list); break;
    case 2: *hr = g_manager->SearchInBase(t.get(), q.get(), base, &list); break;
    default: *hr = g_manager->SearchInBaseName(t.get(), q.get(), name.get(), &list); break;
  }
  return Take(list);
}

// The records of a paged source, each cut into its columns.
std::vector<std::vector<std::string>> Records(const std::string& file) {
  std::vector<std::vector<std::string>> out;
  const std::string& source = PagedSources().at(file);
  // Skips the line that describes the index; the records start after it.
  size_t start = source.find('\n') + 1;
  while (start < source.size()) {
    const size_t end = source.find('\n', start);
    std::vector<std::string> columns;
    // Running up to and including end keeps an empty last column. For "pomme\tFruits" the second
    // pass finds no tab before the newline, takes "Fruits", and sets a to end + 1, which stops the
    // loop.
    for (size_t a = start; a <= end;) {
      size_t tab = source.find('\t', a);
      // The search for a tab may run into the next record, so it is cut back to the end of this
      // one.
      if (tab == std::string::npos || tab > end) tab = end;
      columns.push_back(source.substr(a, tab - a));
      a = tab + 1;
    }
    out.push_back(columns);
    start = end + 1;
  }
  return out;
}

// The keyword path answers records of its paged index: the article and
// base of a sense, the identifier, the text of a string.
void PagedAnswers(const std::string& type, const std::vector<std::string>& got) {
  // One of these two sets is filled according to the type, and an empty texts is what later sends
  // the check to senses. The check is membership alone: whether a record suits the query is not
  // tested.
  std::set<std::string> texts;
  std::set<std::tuple<int, int, int>> senses;
  if (type == "RECH" || type == "KEYWORD1") {
    for (const auto& r : Records(type == "RECH" ? "ALL_RECH.IDXDP2" : "ALL_KEYWORD1.IDXDP2"))
      texts.insert(r[1]);
  } else {
    const bool value = type == "VALEUR";
    const char* file = value ? "ALL_VALEUR.IDXDP2"
                       : type == "KEYWORD" ? "ALL_KEYWORD.IDXDP2"
                                           : "ALL_THEGP.IDXDP2";
    for (const auto& r : Records(file)) {
      // A value record has two key columns, the bounds, where a string has one. In
      // "1789\t1789\t2\t50\t50..." the base is column 2, giving the sense (50, 50, 2).
      const size_t b = value ? 2 : 1;  // base, idl, content after the key
      senses.insert({std::stoi(r[b + 1]), std::stoi(r[b + 2]), std::stoi(r[b])});
    }
  }
  for (const std::string& e : got) {
    if (!texts.empty()) {
      Require(texts.count(e.substr(0, e.find('|'))) > 0, "a record of the index");
    } else {
      const auto c = qx::results::ParseElement(e);
      Require(senses.count({c.idl, c.content, c.base}) > 0, "a sense of the index");
    }
  }
}

// The bases LoadIndexBase loaded at set-up, per type.
bool LoadedBase(const std::string& type, int base) {
  // Must name the same pairs as the loop at the end of Install: SearchInBase and SearchInBaseName
  // are expected to answer S_FALSE for all others.
  return (type == "VALEUR" && base == 0) || (type == "NOMS" && base == 2) ||
         (type == "ANIMAUX" && base == 1);
}

// Draws every argument whatever the method, then calls twice before judging the answer. The checks
// go from the special cases to the general one: keyword path, unknown index, base not loaded, and
// last the scan model.
void Scan(qx::fuzz::Input& in, int which) {
  const std::string type = Type(in);
  const Request r = MakeRequest(in, type);
  const LONG base = Number(in, {0, 1, 2, -1, 3});
  const std::string name = BaseName(in);
  HRESULT hr = E_FAIL;
  const std::vector<std::string> got = CallSearch(which, type, r.typed, base, name, &hr);
  HRESULT again = E_FAIL;
  Require(CallSearch(which, type, r.typed, base, name, &again) == got && again == hr,
          "the same answer again");
  // Comes before the test on index names, so Search must give a list for each type of the keyword
  // path, whether or not its name is in the catalogue.
  if (which == 0 && KeywordPath(type)) {
    Require(hr == S_OK && got != std::vector<std::string>{"<null>"}, "the keyword path: a list");
    WellFormed(got);
    PagedAnswers(type, got);
    return;
  }
  if (which <= 1) {
    if (!g_indexNames.count(type)) {
      // Search and SearchTertiaire give no list at all here, while the two methods on a single
      // base, further down, give an empty one with the same S_FALSE.
      Require(hr == S_FALSE && got == std::vector<std::string>{"<null>"},
              "no such index: S_FALSE and no list");
      return;
    }
    // An index of the catalogue that this type storage does not hold has
    // no parts: an empty answer.
    Require(hr == S_OK, "S_OK");
    const auto parts = PartsOf(which == 0 ? "IDXP2" : "IDXT2", type);
    CheckScan(got, r, parts);
    return;
  }
  // From here on there is one base, given by number or by name. An unknown name gives -1, which
  // counts as not loaded and so returns before PartsOf could take it for all bases.
  const int b = which == 2 ? static_cast<int>(base) : BaseNamed(name);
  const bool loaded = which == 2 ? (base >= 0 && base < 3 && LoadedBase(type, b))
                                 : (b >= 0 && LoadedBase(type, b));
  if (!loaded) {
    Require(hr == S_FALSE && got.empty(), "not loaded: S_FALSE and an empty list");
    return;
  }
  Require(hr == S_OK, "S_OK");
  CheckScan(got, r, PartsOf("IDXP2", type, b));
  if (which == 3) {
    HRESULT byNumber = E_FAIL;
    // Both lists are compared unsorted, so the two ways of giving the base must also agree on
    // order.
    Require(CallSearch(2, type, r.typed, b, "", &byNumber) == got && byNumber == S_OK,
            "a base by its name as by its number");
  }
}

// ---- keyword paging ---------------------------------------------------------------

bool Listed(int base) { return base != 1; }  // ATLAS is never listed

// "pomme de terre" and "fa&nbsp;do" both fail this. Such labels can appear in a SearchKeyword page
// but are kept out of the table behind SearchKeyword2 and the keyword count.
bool OneWord(const std::string& l) {
  return l.find(' ') == std::string::npos && l.find("&nbsp;") == std::string::npos;
}

// Tells the callers whether a page must be empty. With "elbrouz", which ATLAS alone holds, the
// answer is false because that base is not listed.
bool AnyBegins(const std::string& s, bool oneWord) {
  for (const Part* p : PartsOf("IDXP2", "KEYWORD"))
    if (Listed(p->base))
      for (const Entry& e : p->entries)
        if ((!oneWord || OneWord(e.label)) && qx::records::StartsFolded(e.label, s)) return true;
  return false;
}

// Sorted, distinct ignoring case, around one that begins with `s`.
void Page(const std::vector<std::string>& page, const std::string& s, LONG n) {
  // The callers have already required an empty page when n is zero or negative, so the conversion
  // of a negative n to a huge size changes nothing here.
  Require(page.size() <= 2 * static_cast<size_t>(n) + 1, "at most n before and n after");
  // The size of the page stands for "not found yet" until the loop meets the first keyword that
  // begins with the text.
  size_t first = page.size();
  for (size_t i = 0; i < page.size(); ++i) {
    // Two neighbours may compare equal in French order yet must differ by more than case: "elan"
    // and "\xE9lan" may both appear, "elfe" and "ELFE" may not.
    if (i > 0)
      Require(qx::records::CompareFrench(page[i - 1], page[i]) <= 0 &&
                  !SameNoCase(page[i - 1], page[i]),
              "keywords in order, each once");
    if (first == page.size() && qx::records::StartsFolded(page[i], s)) first = i;
  }
  Require(page.empty() || first < page.size(), "a keyword that begins with the text");
  if (!page.empty())
    Require(first <= static_cast<size_t>(n) && page.size() - first - 1 <= static_cast<size_t>(n),
            "n before and n after the first match");
}

std::string KeywordText(qx::fuzz::Input& in) {
  static const char* const kTexts[] = {"el", "\xE9l", "E", "zo", "pomme", "abeille",
                                       "emacs", "elf", "Z", "", "elbrouz", "fa"};
  const uint8_t b = in.Byte();
  return b < 200 ? kTexts[b % 12] : in.Text(16);
}

void Keyword(qx::fuzz::Input& in) {
  const std::string s = KeywordText(in);
  const LONG n = Number(in, {0, 1, 2, 3, 5, -1, 100000});
  B text(s);
  IQXResult3* list = nullptr;
  Require(g_manager->SearchKeyword(text.get(), n, &list) == S_OK, "SearchKeyword answers S_OK");
  const std::vector<std::string> page = Take(list);
  Require(g_manager->SearchKeyword(text.get(), n, &list) == S_OK && Take(list) == page,
          "the same page again");
  Require(page != std::vector<std::string>{"<null>"}, "a list");
  // All labels of the listed bases count here, those of several words included, and an empty text
  // has no special rule. Keyword2 differs on both points.
  Require(page.empty() == (n <= 0 || !AnyBegins(s, false)),
          "a page when a keyword begins with the text");
  Page(page, s, n);
  // Labels are kept as stored, so a page must give each keyword in its original case, where
  // SearchKeyword2 gives it in upper case.
  std::set<std::string> labels;
  for (const Part* p : PartsOf("IDXP2", "KEYWORD"))
    if (Listed(p->base))
      for (const Entry& e : p->entries) labels.insert(e.label);
  for (const std::string& k : page) Require(labels.count(k) > 0, "a keyword of a listed base");
}

// Keyword (upper-cased) and base -> the second number of its first entry.
std::map<std::pair<std::string, int>, uint32_t> Table() {
  // emplace keeps the first value met for a key, which gives the first entry in stored order.
  // MANUEL has "elfe" with 13 and then 14, so ("ELFE", 0) holds 13, while the DICO entry has its
  // own key and holds 23.
  std::map<std::pair<std::string, int>, uint32_t> table;
  for (const Part* p : PartsOf("IDXP2", "KEYWORD"))
    if (Listed(p->base))
      for (const Entry& e : p->entries)
        if (OneWord(e.label)) table.emplace(std::make_pair(Upper(e.label), p->base), e.n2);
  return table;
}

void Keyword2(qx::fuzz::Input& in) {
  const std::string s = KeywordText(in);
  const LONG n = Number(in, {0, 1, 2, 3, 5, -1, 100000});
  B text(s);
  // Reads both lists on each call, so the comparison of two calls covers the keywords and their
  // positions together.
  auto call = [&](LONG* indice) {
    IQXResult3 *a = nullptr, *b = nullptr;
    Require(g_manager->SearchKeyword2(text.get(), n, &a, indice, &b) == S_OK, "SearchKeyword2: S_OK");
    return std::make_pair(Take(a), Take(b));
  };
  LONG indice = -1, again = -1;
  const auto page = call(&indice);
  Require(call(&again) == page && again == indice, "the same page again");
  const auto& [keywords, positions] = page;
  Require(keywords.size() == positions.size(), "a position per keyword");
  // An empty text must give an empty page here, and labels of several words do not count, since
  // they are not in the table.
  Require(keywords.empty() == (s.empty() || n <= 0 || !AnyBegins(s, true)),
          "a page when a keyword of the table begins with the text");
  LONG count = -1;
  Require(g_manager->GetNbKeywordToSearch(&count) == S_OK, "GetNbKeywordToSearch");
  // The position must lie inside the table whose size GetNbKeywordToSearch gives; with an empty
  // page it must be 0.
  Require(keywords.empty() ? indice == 0 : indice >= 0 && indice < count, "a position in the table");
  Page(keywords, s, n);
  const auto table = Table();
  for (size_t i = 0; i < keywords.size(); ++i) {
    const size_t bar = positions[i].find('|');
    Require(bar != std::string::npos, "number|base");
    const int base = std::stoi(positions[i].substr(bar + 1));
    // The keyword is looked up as it was returned, with no change of case, so this also requires
    // it to be in upper case. For "ELFE" the answer may be "13|0" or "23|2", depending on the base
    // named.
    auto it = table.find({keywords[i], base});
    Require(it != table.end(), "an upper-cased keyword of that base");
    Require(positions[i].substr(0, bar) == std::to_string(it->second),
            "the number of the keyword's first entry");
  }
}

// Repeats within a base count once, but the same word in two bases counts twice: five words for
// MANUEL and four for DICO make nine, "ELFE" being in both.
void Count() {
  LONG count = -1;
  Require(g_manager->GetNbKeywordToSearch(&count) == S_OK, "GetNbKeywordToSearch: S_OK");
  std::set<std::pair<std::string, int>> distinct;
  for (const Part* p : PartsOf("IDXP2", "KEYWORD"))
    if (Listed(p->base))
      for (const Entry& e : p->entries)
        if (OneWord(e.label)) distinct.insert({Upper(e.label), p->base});
  Require(count == static_cast<LONG>(distinct.size()), "one-word keywords, once per part");
}

// ---- identifier lookups -----------------------------------------------------------

bool ValidIdl(int64_t idl) { return idl >= 0 && idl <= 0xFFFFFF; }

// 16777216 + 30 has the same low 24 bits as 30, so it shows whether an identifier out of range is
// cut down and wrongly answered as 30. The list also serves FromIdl, hence values such as 9 and 40
// that key no article.
const std::vector<LONG> kIdls = {30, 5, 7, 31, 0, 16777215, 16777216 + 30, -1, 99, 9, 40};

// Each element must be an article filed under one of the keys, its text being its idl in decimal
// and its flags 0. Keys hold valid identifiers alone, so an invalid one that was asked must bring
// nothing.
void CheckArticles(const std::vector<std::string>& got, const std::set<int64_t>& keys) {
  WellFormed(got);
  std::set<std::string> seen;
  for (const std::string& e : got) {
    Require(seen.insert(e).second, "each article once");
    const auto c = qx::results::ParseElement(e);
    bool known = false;
    for (const Article& a : kArticles)
      known = known || (keys.count(a.key) && c.idl == a.idl && c.content == a.content &&
                        c.base == a.base && c.flags == 0 && e.substr(0, e.find('|')) ==
                                                                std::to_string(a.idl));
    Require(known, "an article filed under an identifier asked");
  }
  bool any = false;
  for (const Article& a : kArticles) any = any || keys.count(a.key);
  // Both sides must agree: an empty answer when no key has an article, and at least one element
  // when some key has.
  Require(got.empty() != any, "articles when an identifier has some");
}

void Secondaire(qx::fuzz::Input& in, bool list) {
  const std::string type = in.Byte() < 200 ? "KEYWORD" : Type(in);
  std::string idls;
  std::set<int64_t> keys;
  LONG idl = 0;
  if (list) {
    if (in.Byte() & 1) {
      for (size_t i = 0, n = in.Byte() % 4; i < n; ++i) {
        const LONG v = Number(in, kIdls);
        idls += std::to_string(v) + "|";
        // An invalid number is still typed into the list but not expected to answer, so "30|-1|"
        // must give the articles of 30 alone.
        if (ValidIdl(v)) keys.insert(v);
      }
    } else {
      idls = in.Text(32);
      // -2 cannot be a valid identifier, so it can serve as the mark that the list was raw bytes
      // and the keys asked are unknown.
      keys.insert(-2);  // raw: membership of any identifier below
      for (const Article& a : kArticles) keys.insert(a.key);
    }
  } else {
    idl = Number(in, kIdls);
    if (ValidIdl(idl)) keys.insert(idl);
  }
  B t(type), ids(idls);
  auto call = [&]() {
    // A non-null value that is not a real object shows whether the method wrote to its output. It
    // must not reach Take, which would call through it, so other types return before that.
    IQXResult3* sentinel = reinterpret_cast<IQXResult3*>(8);
    IQXResult3* out = sentinel;
    const HRESULT hr = list ? g_manager->RechercheListeSecondaire(t.get(), ids.get(), &out)
                            : g_manager->SearchSecondaire(t.get(), idl, &out);
    Require(hr == S_OK, "S_OK");
    if (type != "KEYWORD") {
      Require(out == sentinel, "another type: the list is left as it is");
      return std::vector<std::string>{};
    }
    return Take(out);
  };
  const std::vector<std::string> got = call();
  Require(call() == got, "the same answer again");
  if (type != "KEYWORD") return;
  Require(got != std::vector<std::string>{"<null>"}, "a list");
  if (keys.count(-2)) {
    keys.erase(-2);
    WellFormed(got);
    for (const std::string& e : got) {
      const auto c = qx::results::ParseElement(e);
      bool known = false;
      // For raw text, the check stops at the article's idl and base, with no demand on which keys
      // led to it or how often.
      for (const Article& a : kArticles) known = known || (c.idl == a.idl && c.base == a.base);
      Require(known, "an article of the index");
    }
    return;
  }
  CheckArticles(got, keys);
}

void SecondaireBase(qx::fuzz::Input& in) {
  const std::string type = Type(in), name = BaseName(in);
  const LONG idl = Number(in, {30, 31, -5, 7, 0, 5});
  B t(type), n(name);
  IQXResult3* list = nullptr;
  const HRESULT hr = g_manager->SearchSecondaireBase(t.get(), n.get(), idl, &list);
  const std::vector<std::string> got = Take(list);
  // The second call overwrites list before Take reads it; && guarantees that order, and the first
  // list has already been taken above.
  Require(g_manager->SearchSecondaireBase(t.get(), n.get(), idl, &list) == hr && Take(list) == got,
          "the same answer again");
  const int base = BaseNamed(name);
  if (base < 0) {
    Require(hr == S_FALSE && got.empty(), "no such base: S_FALSE and an empty list");
    return;
  }
  // With a known base, a type that has no secondary part must still give S_OK and an empty list.
  Require(hr == S_OK, "S_OK");
  std::vector<std::string> want;
  // The answer is compared unsorted, so this order is part of the promise. For LIENS in MANUEL, 30
  // gives "30|10|100|0|0|0" from the secondary part and then "30|12|120|0|0|1" from the list part.
  for (const char* ext : {"IDXS2", "IDXSL2"})
    for (const Part* p : PartsOf(ext, type, base))
      for (const Entry& e : p->entries)
        if (e.label == std::to_string(idl)) want.push_back(ElementOf(e, base, std::string(ext) == "IDXSL2"));
  Require(got == want, "the entries labelled with the identifier, secondary then list parts");
}

void FromIdl(qx::fuzz::Input& in, bool oneBase) {
  const std::string type = Type(in), name = oneBase ? BaseName(in) : "";
  const LONG idl = Number(in, kIdls);
  B t(type), n(name);
  auto call = [&](HRESULT* hr) {
    IQXResult3* list = nullptr;
    *hr = oneBase ? g_manager->GetIndexFromIDLBase(t.get(), idl, &list, n.get())
                  : g_manager->GetIndexFromIDL(t.get(), idl, &list);
    return Take(list);
  };
  HRESULT hr = E_FAIL, again = E_FAIL;
  const std::vector<std::string> got = call(&hr);
  Require(call(&again) == got && again == hr, "the same answer again");
  const int base = oneBase ? BaseNamed(name) : -1;
  // Must return before PartsOf, where the -1 of an unknown name would select every base.
  if (oneBase && base < 0) {
    Require(hr == S_FALSE && got.empty(), "no such base: S_FALSE and an empty list");
    return;
  }
  Require(hr == S_OK, "S_OK");
  std::vector<std::string> want;
  for (const Part* p : PartsOf("IDXP2", type, base))
    for (const Entry& e : p->entries)
      if (e.idl >= 0 && e.idl == idl) want.push_back(ElementOf(e, p->base, false));
  Require(Sorted(got) == Sorted(want), "the entries that carry the identifier");
}

void ByIdCourant(qx::fuzz::Input& in) {
  const std::string type = Type(in);
  const LONG base = Number(in, {0, 1, 2, -1, 3});
  const LONG id = Number(in, {300, 90, 70, 30, 50, 6382179, 0, 16, 400});
  B t(type);
  IQXResult3* list = nullptr;
  const HRESULT hr = g_manager->SearchByIDCourant(t.get(), base, id, &list);
  const std::vector<std::string> got = Take(list);
  Require(g_manager->SearchByIDCourant(t.get(), base, id, &list) == hr && Take(list) == got,
          "the same answer again");
  if (!g_indexNames.count(type)) {
    Require(hr == S_FALSE && got.empty(), "no such index: S_FALSE and an empty list");
    return;
  }
  Require(hr == S_OK, "S_OK");
  std::vector<std::string> want;
  for (const Part* p : PartsOf("IDXP2", type))
    if (p->base == base)
      for (const Entry& e : p->entries)
        if (static_cast<LONG>(e.n2) == id) want.push_back(ElementOf(e, p->base, false));
  Require(got == want, "the entries of the base with that number, in stored order");
}

void DataStream(qx::fuzz::Input& in) {
  static const char* const kNames[] = {"MANUEL_30", "DICO_30", "ATLAS_7", "ABSENT", "",
                                       "IndexPrimaire", "manuel_30"};
  const uint8_t b = in.Byte();
  const std::string name = b < 200 ? kNames[b % 7] : in.Text(32);
  B n(name);
  ComPtr<IQXIndexManager4> m4;
  Require(g_manager->QueryInterface(IID_IQXIndexManager4, reinterpret_cast<void**>(m4.Put())) ==
              S_OK,
          "IQXIndexManager4");
  B out, again;
  // A name with no stream must also give S_OK and a string; the checks below then require it to be
  // empty.
  Require(m4->LoadDataStream(n.get(), out.out()) == S_OK && out.get() != nullptr, "S_OK and a string");
  Require(m4->LoadDataStream(n.get(), again.out()) == S_OK && again.ansi() == out.ansi(),
          "the same strings again");
  const std::string s = out.ansi();
  // Stream names, as every element name of a compound file, ignore case.
  auto it = Streams().find(Upper(name));
  if (it != Streams().end()) {
    std::string want;
    // The strings are written as stored: unlike labels, a bar inside one is not replaced.
    for (const std::string& part : it->second) want += part + "|";
    Require(s == want, "the stream's strings, each followed by |");
  } else if (name == "ABSENT" || name.empty() || name == "IndexPrimaire") {
    Require(s.empty(), "no such stream: nothing");
  } else {
    // A raw name may meet an element of the storage that the model does not describe, so the form
    // of the answer is all that can be checked.
    Require(s.empty() || s.back() == '|', "strings each followed by |");
  }
}

// ---- set-up -----------------------------------------------------------------------

std::string Utf8Source(const std::string& ansi) { return qx::text::AnsiToUtf8(ansi); }

// Builds one delivered file from its text source. An error in a source stops the fuzzer at set-up,
// before any input is run against a partial installation.
void Deliver(const std::string& folder, const std::string& file, const std::string& text) {
  std::vector<std::string> errors;
  qx::builder::Options options;
  options.pageSize = 48;  // paged indexes of several pages
  Require(qx::builder::BuildText(file + ".txt", text, folder, options, &errors), "a sound source");
}

// The order matters: settings and folders first, then Bases.txt and the delivered files, and the
// manager last, since Load merges what it finds. The index names and the loaded bases are read
// from the merged result and then stay fixed for the whole run.
void Install() {
  const std::string dir = qx::fuzz::WorkDir() + "/plain/";
  const std::string idx = dir + "idx/", livr = dir + "livr/", data = dir + "data/", gui = dir + "gui/";
  for (const std::string& d : {idx, livr, data, gui}) {
    std::error_code error;
    std::filesystem::create_directories(d, error);
    Require(!error, "a folder");
  }
  qx::registry::COXRegistry root, shared;
  Require(root.Open(HKEY_LOCAL_MACHINE, kRoot, KEY_ALL_ACCESS, true) &&
              root.SetValue("INDEX_PATH", idx) && root.SetValue("LIVR_INDEX_PATH", livr) &&
              root.SetValue("DATA_PATH", data) && root.SetValue("LANGUAGE", std::string("FRANCAIS")) &&
              root.SetValue("PROXIMITE_FT", static_cast<DWORD>(5)),
          "the settings");
  Require(shared.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared", KEY_ALL_ACCESS, true) &&
              shared.SetValue("GUI_PATH", gui),
          "the shared settings");
  Require(qx::fuzz::WriteFile(data + "Bases.txt", "MANUEL\r\nATLAS\r\nDICO\r\n"), "Bases.txt");
  for (const Part& p : Parts()) {
    // One entry with an identifier is enough to declare the extra column, which the loop below
    // then writes for each line of the part.
    bool idl = false;
    for (const Entry& e : p.entries) idl = idl || e.idl >= 0;
    std::string text = idl ? "#qxindex array idl\n" : "#qxindex array\n";
    for (const Entry& e : p.entries) {
      text += Utf8Source(e.label) + "\t" + std::to_string(e.n1) + "\t" + std::to_string(e.n2) +
              "\t" + std::to_string(e.n3);
      if (idl) text += "\t" + std::to_string(e.idl);
      text += "\n";
    }
    Deliver(livr, std::string(kBases[p.base]) + "_" + p.type + "." + p.ext, text);
  }
  for (const auto& [file, source] : PagedSources()) Deliver(livr, file, "#qxindex " + source);
  std::string secondaire = "#qxindex paged id article\n";
  for (const Article& a : kArticles)
    secondaire += std::to_string(a.key) + "\t" + std::to_string(a.base) + "\t" +
                  std::to_string(a.idl) + "\t" + std::to_string(a.content) + "\n";
  Deliver(livr, "ALL_Secondaire.IDXDP2", secondaire);
  std::string flux = "#qxindex flux\n";
  // The stream name is repeated on a line for each of its strings, in their order. An empty string
  // still has its line, so the second string of ATLAS_7 is not lost.
  for (const auto& [name, strings] : Streams())
    for (const std::string& s : strings) flux += name + "\t" + Utf8Source(s) + "\n";
  Deliver(livr, "ALL_TEXTES.FLUX2", flux);

  // The manager is kept for the life of the process and shared by all inputs.
  Require(CoCreateInstance(CLSID_QXIndexManager3, nullptr, CLSCTX_INPROC_SERVER,
                           IID_IQXIndexManager5, reinterpret_cast<void**>(&g_manager)) == S_OK,
          "the index manager");
  B rootName(kRoot);
  Require(g_manager->put_RegistryRoot(rootName.get()) == S_OK, "the registry root");
  ComPtr<IPersistFile> file;
  Require(g_manager->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Put())) == S_OK &&
              file->Load(u"Index.cat", 0) == S_OK,
          "the merge and the load");
  LONG names = 0;
  Require(g_manager->GetNbIndex(&names) == S_OK, "GetNbIndex");
  for (LONG i = 0; i < names; ++i) {
    B name;
    Require(g_manager->GetIndex(i, name.out()) == S_OK, "GetIndex");
    g_indexNames.insert(name.ansi());
  }
  // A type missing from the catalogue would make Scan expect S_FALSE for it, and its model would
  // go untested without notice.
  for (const Part& p : Parts()) Require(g_indexNames.count(p.type) > 0, "every index merged");
  // Keep these pairs equal to those of LoadedBase. Each has a part with entries, so a count of 0
  // means the load did not work.
  for (const auto& [type, base] : {std::pair<const char*, LONG>{"VALEUR", 0}, {"NOMS", 2}, {"ANIMAUX", 1}}) {
    B t(type);
    LONG n = 0;
    Require(g_manager->LoadIndexBase(t.get(), base, &n) == S_OK && n > 0, "LoadIndexBase");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qx::fuzz::RegisterModule("QXZipUnzip");
  qx::fuzz::RegisterModule("QXIndex3");
  // Messages are swallowed, so that none waits for an answer while inputs are running.
  qx::ui::SetMessageSink([](void*, const std::string&, const std::string&, UINT) {}, nullptr,
                         nullptr);
  CoInitialize(nullptr);
  Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::Input in(data, size);
  const uint8_t method = in.Byte();
  // Set for each input, so nothing is carried over from the one before. 224 is 16 times 14, and
  // the 32 values from there up still cover the 14 methods, so each is run with both settings.
  g_manager->SetJaugeRecherche(method >= 224 ? 1 : 0);
  // The divisor is the number of methods, DataStream being the default. Changing it, or the order
  // of the cases, changes what inputs already saved will exercise.
  switch (method % 14) {
    case 0: Scan(in, 0); break;   // Search
    case 1: Scan(in, 1); break;   // SearchTertiaire
    case 2: Scan(in, 2); break;   // SearchInBase
    case 3: Scan(in, 3); break;   // SearchInBaseName
    case 4: Keyword(in); break;   // SearchKeyword
    case 5: Count(); break;       // GetNbKeywordToSearch
    case 6: Keyword2(in); break;  // SearchKeyword2
    case 7: Secondaire(in, false); break;  // SearchSecondaire
    case 8: Secondaire(in, true); break;   // RechercheListeSecondaire
    case 9: SecondaireBase(in); break;     // SearchSecondaireBase
    case 10: FromIdl(in, false); break;    // GetIndexFromIDL
    case 11: FromIdl(in, true); break;     // GetIndexFromIDLBase
    case 12: ByIdCourant(in); break;       // SearchByIDCourant
    default: DataStream(in); break;        // LoadDataStream
  }
  return 0;
}
