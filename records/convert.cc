// The query converter. A request is read in three passes:
//   1. tokens: words (letters, digits, "*", with inner hyphens and
//      apostrophes), quoted phrases, operator signs; everything else
//      separates tokens;
//   2. classes: elisions cut, operator words ("et", "ou", "sauf",
//      "près de"), stop words, centuries and millennia joined into one
//      word, numbers;
//   3. words and operators (an absent operator is "and"), and the pivot,
//      the tokens from the first content word to the last joined by single
//      spaces.
// docs/query-language.md describes the rules and gives examples.
#include "records/convert.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "records/fold.h"

namespace {

using qx::records::FoldCaseText;
using qx::records::FoldFullText;

bool IsLetter(BYTE b) {
  if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) return true;
  switch (b) {
    case 0x83:
    case 0x8A:
    case 0x8C:
    case 0x8E:
    case 0x9A:
    case 0x9C:
    case 0x9E:
    case 0x9F:
    case 0xAA:
    case 0xB5:
    case 0xBA:
      return true;
    default:
      return b >= 0xC0 && b != 0xD7 && b != 0xF7;
  }
}
bool IsDigit(BYTE b) { return b >= '0' && b <= '9'; }
bool IsWordChar(BYTE b) { return IsLetter(b) || IsDigit(b) || b == '*'; }
// ' ’ ‘ ´ `
bool IsApostrophe(BYTE b) { return b == 0x27 || b == 0x92 || b == 0x91 || b == 0xB4 || b == 0x60; }
// - and the en dash
bool IsHyphen(BYTE b) { return b == 0x2D || b == 0x96; }
// " « » “ ”
bool IsQuote(BYTE b) { return b == 0x22 || b == 0xAB || b == 0xBB || b == 0x93 || b == 0x94; }
bool IsSpace(BYTE b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == 0xA0; }

// Elided words: the part before the apostrophe, in case fold.
constexpr std::string_view kElisions[] = {"l", "d", "j",  "m",      "n",      "s",
                                          "t", "c", "qu", "lorsqu", "puisqu", "jusqu"};

// docs/stop-words.md: compared after the case fold, accents significant.
constexpr std::string_view kMotsVides[] = {
    // articles and contracted articles
    "le", "la", "les", "un", "une", "des", "du", "de", "au", "aux",
    // prepositions
    "\xE0", "a", "en", "dans", "par", "pour", "sur", "sous", "avec", "chez", "vers",
    // conjunctions and relatives
    "ni", "mais", "que", "qui", "quoi", "dont", "lequel", "laquelle", "lesquels", "lesquelles",
    // pronouns
    "je", "tu", "il", "elle", "on", "nous", "vous", "ils", "elles", "se", "y", "ne",
    // demonstratives
    "ce", "cet", "cette", "ces",
    // possessives (son and ton are also nouns: not listed)
    "ma", "mes", "ta", "tes", "sa", "ses", "mon", "notre", "nos", "votre", "vos", "leur", "leurs"};

template <size_t N>
bool In(const std::string_view (&list)[N], std::string_view s) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

enum class Kind {
  kWord,      // a word token (may turn into any class below)
  kQuoted,    // a phrase typed in quotes: one content word, taken as typed
  kSign,      // an operator sign
  kContent,   // a content word
  kOperator,  // an operator word
  kEmpty,     // a stop word or a bare elision: kept in the pivot only
  kSkip,      // consumed by the previous token
};

struct Token {
  Kind kind;
  std::string text;     // the word after its elision was cut (or the phrase)
  std::string typed;    // the word as typed (normalised apostrophes and hyphens)
  std::string elision;  // the cut elision in case fold ("l", "qu"), or ""
  WORD code = 0;        // operator code, or value code of a content word
};

// Collapses runs of blanks into one space and trims; "/" and "|" (the
// separators of the analysis strings) and control bytes count as blanks.
std::string NormalisePhrase(std::string_view s) {
  std::string out;
  bool blank = false;
  for (BYTE b : s) {
    if (IsSpace(b) || b < 0x20 || b == '/' || b == '|' || b == 0x7F) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(IsApostrophe(b) ? '\'' : static_cast<char>(b));
  }
  return out;
}

std::vector<Token> Tokenise(std::string_view s) {
  std::vector<Token> tokens;
  const size_t n = s.size();
  auto at = [&](size_t i) -> BYTE { return i < n ? static_cast<BYTE>(s[i]) : 0; };
  size_t i = 0;
  while (i < n) {
    BYTE b = at(i);
    if (IsQuote(b)) {
      size_t j = i + 1;
      while (j < n && !IsQuote(at(j))) ++j;
      std::string phrase = NormalisePhrase(s.substr(i + 1, j - i - 1));
      if (!phrase.empty()) tokens.push_back(Token{Kind::kQuoted, phrase, phrase, "", 0});
      i = j < n ? j + 1 : n;
      continue;
    }
    if (IsWordChar(b)) {
      std::string w;
      size_t j = i;
      while (j < n) {
        BYTE c = at(j);
        if (IsWordChar(c)) {
          w.push_back(static_cast<char>(c));
          ++j;
        } else if (IsHyphen(c) && IsWordChar(at(j + 1))) {
          w.push_back('-');
          ++j;
        } else if (IsApostrophe(c)) {
          // Inside a word ("aujourd'hui") or ending an elision ("l' arc").
          w.push_back('\'');
          ++j;
          if (!IsWordChar(at(j))) break;
        } else {
          break;
        }
      }
      tokens.push_back(Token{Kind::kWord, w, w, "", 0});
      i = j;
      continue;
    }
    if (IsHyphen(b) && (IsWordChar(at(i + 1)) || IsQuote(at(i + 1)))) {
      tokens.push_back(Token{Kind::kSign, "", "", "", CQXConvertEntree::kSauf});
    } else if (b == '+' || b == '&') {
      tokens.push_back(Token{Kind::kSign, "", "", "", CQXConvertEntree::kEt});
    } else if (b == '|' || b == '/') {
      tokens.push_back(Token{Kind::kSign, "", "", "", CQXConvertEntree::kOu});
    } else if (b == '~') {
      tokens.push_back(Token{Kind::kSign, "", "", "", CQXConvertEntree::kPresDe});
    }
    ++i;
  }
  return tokens;
}

// A Roman numeral from 1 to 3999 in canonical form, case ignored; 0 if not.
int RomanValue(std::string_view s) {
  if (s.empty() || s.size() > 15) return 0;
  auto digit = [](char c) {
    switch (c) {
      case 'i':
        return 1;
      case 'v':
        return 5;
      case 'x':
        return 10;
      case 'l':
        return 50;
      case 'c':
        return 100;
      case 'd':
        return 500;
      case 'm':
        return 1000;
      default:
        return 0;
    }
  };
  int total = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    int v = digit(s[k]);
    if (v == 0) return 0;
    int next = k + 1 < s.size() ? digit(s[k + 1]) : 0;
    total += v < next ? -v : v;
  }
  return total;
}

std::string Roman(int v) {
  static const std::pair<int, const char*> kParts[] = {
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
  std::string out;
  for (const auto& [value, text] : kParts)
    while (v >= value) {
      out += text;
      v -= value;
    }
  return out;
}

// An ordinal such as "XVIIe", "17e", "17ème", "Ier", "1er": its value, or 0.
int OrdinalValue(const std::string& word) {
  std::string f = FoldFullText(word);  // accents gone: "ème" -> "eme"
  static const char* const kSuffixes[] = {"ieme", "eme", "er", "e"};
  for (const char* suffix : kSuffixes) {
    std::string_view sfx(suffix);
    if (f.size() <= sfx.size() || f.compare(f.size() - sfx.size(), sfx.size(), sfx) != 0) continue;
    std::string_view body(f.data(), f.size() - sfx.size());
    int v = 0;
    if (std::all_of(body.begin(), body.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      if (body.size() > 4) return 0;
      for (char c : body) v = v * 10 + (c - '0');
    } else {
      v = RomanValue(body);
      // Only canonical numerals: "iiii" or "vx" are not centuries.
      if (v == 0 || FoldCaseText(Roman(v)) != std::string(body)) return 0;
    }
    if (sfx == "er" && v != 1) return 0;
    return v;
  }
  return 0;
}

bool IsNumber(std::string_view w) {
  return !w.empty() && w.size() <= 9 &&
         std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::string> MotsDuTexte(const std::string& text) {
  std::vector<std::string> out;
  const size_t n = text.size();
  auto at = [&](size_t i) -> BYTE { return i < n ? static_cast<BYTE>(text[i]) : 0; };
  auto wordChar = [](BYTE b) { return IsLetter(b) || IsDigit(b); };
  std::string w;
  for (size_t i = 0; i < n;) {
    if (!wordChar(at(i))) {
      ++i;
      continue;
    }
    w.clear();
    while (i < n) {
      BYTE c = at(i);
      if (wordChar(c)) {
        w.push_back(static_cast<char>(c));
        ++i;
      } else if (IsHyphen(c) && wordChar(at(i + 1))) {
        w.push_back('-');
        ++i;
      } else if (IsApostrophe(c)) {
        w.push_back('\'');
        ++i;
        if (!wordChar(at(i))) break;
      } else {
        break;
      }
    }
    size_t apo = w.find('\'');
    if (apo != std::string::npos && In(kElisions, FoldCaseText(std::string_view(w).substr(0, apo))))
      w.erase(0, apo + 1);
    while (!w.empty() && w.back() == '\'') w.pop_back();
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

CQXConvertEntree::CQXConvertEntree(const std::string& langue) : langue_(langue) {}

bool CQXConvertEntree::Init(const char* requete) {
  expression_.clear();
  mots_.clear();
  operateurs_.clear();
  valeurs_.clear();
  std::vector<Token> tokens = Tokenise(requete ? std::string_view(requete) : std::string_view());

  // Elisions: "l'État" -> "État" (elision "l"); "l'" alone -> an empty word.
  for (Token& t : tokens) {
    if (t.kind != Kind::kWord) continue;
    size_t apo = t.text.find('\'');
    if (apo == std::string::npos) continue;
    std::string before = FoldCaseText(std::string_view(t.text).substr(0, apo));
    if (!In(kElisions, before)) continue;
    t.elision = before;
    t.text.erase(0, apo + 1);
  }

  // Classes.
  for (size_t k = 0; k < tokens.size(); ++k) {
    Token& t = tokens[k];
    if (t.kind == Kind::kQuoted) {
      t.kind = Kind::kContent;
      t.code = kMot;
      continue;
    }
    if (t.kind != Kind::kWord) continue;
    // A trailing apostrophe that is no elision ("Jones'") is not part of the word.
    while (!t.text.empty() && t.text.back() == '\'') {
      t.text.pop_back();
      if (!t.typed.empty() && t.typed.back() == '\'') t.typed.pop_back();
    }
    if (t.text.find_first_not_of('*') == std::string::npos) {
      t.kind = t.elision.empty() ? Kind::kSkip : Kind::kEmpty;
      continue;
    }
    const std::string folded = FoldFullText(t.text);
    const std::string lower = FoldCaseText(t.text);
    Token* next =
        k + 1 < tokens.size() && tokens[k + 1].kind == Kind::kWord ? &tokens[k + 1] : nullptr;
    if (folded == "et" || folded == "ou" || folded == "sauf") {
      t.kind = Kind::kOperator;
      t.code = folded == "et" ? kEt : folded == "ou" ? kOu : kSauf;
      continue;
    }
    if (folded == "pres" && t.elision.empty() && next) {
      // "près de", "près du", "près des", and "près d'" before a word.
      std::string nextLower = FoldCaseText(next->text);
      if (next->elision.empty() && (nextLower == "de" || nextLower == "du" || nextLower == "des")) {
        t.kind = Kind::kOperator;
        t.code = kPresDe;
        t.typed += " " + next->typed;
        next->kind = Kind::kSkip;
        continue;
      }
      if (next->elision == "d") {
        t.kind = Kind::kOperator;
        t.code = kPresDe;
        continue;
      }
    }
    if (In(kMotsVides, lower) || t.text.empty()) {
      t.kind = Kind::kEmpty;
      continue;
    }
    // "XVIIe siècle", "17e siècle", "IIIe millénaire": one word, written
    // with a Roman numeral.
    if (next && next->elision.empty()) {
      std::string nextFolded = FoldFullText(next->text);
      bool siecle = nextFolded == "siecle" || nextFolded == "siecles";
      bool millenaire = nextFolded == "millenaire" || nextFolded == "millenaires";
      int v = (siecle || millenaire) ? OrdinalValue(t.text) : 0;
      if (v >= 1 && v <= (siecle ? 30 : 10)) {
        std::string word = Roman(v) + (v == 1 ? "er" : "e") +
                           (siecle ? " si\xE8"
                                     "cle"
                                   : " mill\xE9naire");
        t.kind = Kind::kContent;
        t.code = siecle ? kSiecle : kMillenaire;
        t.text = word;
        t.typed = t.elision.empty() ? word : t.typed.substr(0, t.typed.find('\'') + 1) + word;
        next->kind = Kind::kSkip;
        continue;
      }
    }
    t.kind = Kind::kContent;
    t.code = IsNumber(t.text) ? kNombre : kMot;
  }

  // Words and operators; the pivot spans the first to the last content word.
  WORD pending = 0;
  size_t first = tokens.size(), last = 0;
  for (size_t k = 0; k < tokens.size(); ++k) {
    const Token& t = tokens[k];
    if (t.kind == Kind::kSign || t.kind == Kind::kOperator) {
      if (!mots_.empty()) pending = t.code;  // the last operator typed wins
    } else if (t.kind == Kind::kContent) {
      if (!mots_.empty()) operateurs_.push_back(pending ? pending : WORD(kEt));
      pending = 0;
      mots_.push_back(t.text);
      valeurs_.push_back(t.code);
      if (first == tokens.size()) first = k;
      last = k;
    }
  }
  if (mots_.empty()) return false;
  for (size_t k = first; k <= last; ++k) {
    const Token& t = tokens[k];
    if (t.kind == Kind::kSign || t.kind == Kind::kSkip) continue;
    const std::string& piece = k == first ? t.text : t.typed;
    if (!expression_.empty() && expression_.back() != '\'') expression_.push_back(' ');
    expression_ += piece;
  }
  return true;
}

void CQXConvertEntree::MotsNonVidesEtOperateurs(std::vector<std::string>* mots,
                                                std::vector<WORD>* operateurs,
                                                std::vector<WORD>* valeurs) const {
  if (mots) *mots = mots_;
  if (operateurs) *operateurs = operateurs_;
  if (valeurs) *valeurs = valeurs_;
}
