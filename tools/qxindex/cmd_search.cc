// qxindex search TEXT [--integrale] [--root KEY] [--file FILE] [--world N]
//                     [--offset N] [--limit N] [--json | --raw]
//
// What the encyclopedia's interface does for a typed request: start a
// manager (ProgID, RegistryRoot, Load), AnalyseChaineRecherche, then
// RechercheMotCle with the five analysis strings (RechercheIntegrale with
// --integrale), then SearchListeLibelle for the labels of the results
// shown. Prints the analysis, one row per result (label, base name, article
// and content identifiers, relevance markers; for the full text, the
// contents by decreasing number of occurrences) and the time each step
// took, in UTF-8. On a terminal no line is wider than it: long lists are
// cut with the count of what was left out. --json gives the same for
// scripts, as one JSON object.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/qxindex3.h>

#include "platform/com/bstr_util.h"
#include "platform/text/text.h"
#include "tools/qxindex/host.h"
#include "tools/qxindex/suggest.h"
#include "tools/qxindex/verbs.h"

namespace qx::tool {
namespace {

// The registry root that tools/demo.sh configures.
constexpr const char* kDefaultRoot = "SOFTWARE\\Dorvale\\Encyclopedie";

// Flag word of a sense (column 4 of its element): locution and the two
// relevance markers, the world byte in bits 20-27.
constexpr long kFlagLocution = 0x100;
constexpr long kFlagForme = 0x200;
constexpr long kFlagMot = 0x400;

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Owns one BSTR.
struct Bstr {
  BSTR b = nullptr;
  Bstr() = default;
  explicit Bstr(BSTR v) : b(v) {}
  ~Bstr() { SysFreeString(b); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR* out() {
    SysFreeString(b);
    b = nullptr;
    return &b;
  }
  std::string ansi() const { return qx::com::BstrToAnsi(b); }
};

bool ParseNumber(const std::string& s, long lo, long hi, long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  long r = std::strtol(s.c_str(), &end, 10);
  if (*end || r < lo || r > hi) return false;
  *v = r;
  return true;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t p = s.find(sep, start);
    if (p == std::string::npos) p = s.size();
    if (p > start) out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
  return out;
}

std::string U(const std::string& ansi) { return qx::text::AnsiToUtf8(ansi); }

const char* OperatorName(int code) {
  switch (code) {
    case 3: return "et";
    case 4: return "ou";
    case 5: return "sauf";
    case 6: return "près de";
    default: return "?";
  }
}

// The width of standard output when it is a terminal (COLUMNS first), else
// 0: no limit.
size_t TerminalWidth() {
  if (const char* c = std::getenv("COLUMNS")) {
    long v = std::strtol(c, nullptr, 10);
    if (v >= 20) return static_cast<size_t>(v);
  }
  winsize ws{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20)
    return ws.ws_col;
  return 0;
}

// Characters (not bytes) of UTF-8 text.
size_t Chars(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `chars` characters of UTF-8 text.
std::string Prefix(const std::string& utf8, size_t chars) {
  size_t i = 0;
  for (size_t n = 0; i < utf8.size(); ++i)
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && n++ == chars) break;
  return utf8.substr(0, i);
}

// Text cut to `budget` characters, ending with "… (+N)" for the N
// characters left out.
std::string Cut(const std::string& utf8, size_t budget) {
  size_t n = Chars(utf8);
  if (budget == 0 || n <= budget) return utf8;
  for (size_t keep = budget; keep > 0; --keep) {
    std::string tail = "… (+" + std::to_string(n - keep) + ")";
    if (keep + Chars(tail) <= budget) return Prefix(utf8, keep) + tail;
  }
  return Prefix(utf8, budget);
}

// Items joined by ", " within `budget` characters (0: all of them); what does
// not fit is counted: "a, b, … (+12)".
std::string JoinFit(const std::vector<std::string>& items, size_t budget) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    std::string next = out + (i ? ", " : "") + items[i];
    std::string more = ", … (+" + std::to_string(items.size() - i - 1) + ")";
    bool last = i + 1 == items.size();
    if (budget && Chars(next) + (last ? 0 : Chars(more)) > budget) {
      std::string rest = (i ? ", " : "") + std::string("… (+") +
                         std::to_string(items.size() - i) + ")";
      return out + rest;
    }
    out = next;
  }
  return out;
}

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + Quoted(items[i]);
  return out + "]";
}

// The analysis, read from the five strings AnalyseChaineRecherche returns:
// words, which of them are numbers, operators and canonical forms, in UTF-8.
struct Analysis {
  std::string pivot;
  std::vector<std::string> words, numbers, operators, forms;

  Analysis(const std::string& pivotAnsi, const std::string& wordsAnsi, const std::string& values,
           const std::string& operatorCodes, const std::string& formsAnsi) {
    pivot = U(pivotAnsi);
    std::vector<std::string> w = Split(wordsAnsi, '/');
    for (size_t i = 0; i < w.size(); ++i) {
      words.push_back(U(w[i]));
      if (i < values.size() && static_cast<signed char>(values[i]) - 1 == 1)
        numbers.push_back(U(w[i]));
    }
    for (char c : operatorCodes) operators.push_back(OperatorName(static_cast<signed char>(c) - 1));
    for (const std::string& group : Split(formsAnsi, '/'))
      for (const std::string& f : Split(group, '|'))
        if (f != " ") forms.push_back(U(f));
  }

  // One line, at most `width` characters (0: no limit). The pivot takes at
  // most a quarter of it; the lists share the rest in proportion to their
  // lengths, each cut with the count of the items left out.
  std::string Line(size_t width) const {
    std::vector<std::string> shownWords;
    for (const std::string& w : words) {
      bool number = std::find(numbers.begin(), numbers.end(), w) != numbers.end();
      shownWords.push_back(number ? w + " (nombre)" : w);
    }
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"mots", &shownWords}, {"opérateurs", &operators}, {"formes canoniques", &forms}};
    std::string pivotShown = width ? Cut(pivot, std::max<size_t>(width / 4, 10)) : pivot;
    size_t fixed = Chars("analyse : pivot « " + pivotShown + " »");
    size_t total = 0;
    for (const auto& [name, items] : lists) {
      if (name != lists[0].first && items->empty()) continue;
      fixed += Chars(std::string(", ") + name + " []");
      total += Chars(JoinFit(*items, 0));
    }
    size_t room = width > fixed ? width - fixed : 0;
    std::string line = "analyse : pivot « " + pivotShown + " »";
    for (const auto& [name, items] : lists) {
      if (name != lists[0].first && items->empty()) continue;
      size_t budget = 0;
      if (width && total > room)
        budget = std::max<size_t>(room * Chars(JoinFit(*items, 0)) / total, 8);
      line += std::string(", ") + name + " [" + JoinFit(*items, budget) + "]";
    }
    return width ? Cut(line, width) : line;
  }
};

// Positional reading of an element: text, then up to five integers.
struct Element {
  std::string text;
  long col[5] = {0, 0, 0, 0, 0};  // IDL, content, flag word, base, last
  std::string raw;
};

Element Parse(const std::string& e) {
  Element r;
  r.raw = e;
  size_t p = e.find('|');
  r.text = e.substr(0, p);
  for (int k = 0; k < 5 && p != std::string::npos; ++k) {
    size_t q = e.find('|', p + 1);
    std::string piece = e.substr(p + 1, q == std::string::npos ? std::string::npos : q - p - 1);
    char* end = nullptr;
    long v = std::strtol(piece.c_str(), &end, 10);
    if (end == piece.c_str()) break;
    r.col[k] = v;
    p = q;
  }
  return r;
}

// The worlds a world byte holds, one per bit: "monde 4", "mondes 2 et 4".
std::vector<int> Worlds(long byte) {
  std::vector<int> out;
  for (int bit = 1; bit <= 0x80; bit <<= 1)
    if (byte & bit) out.push_back(bit);
  return out;
}

std::string WorldsText(long byte) {
  std::vector<int> w = Worlds(byte);
  if (w.empty()) return "aucun monde";
  std::string out = w.size() == 1 ? "monde " : "mondes ";
  for (size_t i = 0; i < w.size(); ++i)
    out += (i == 0 ? "" : i + 1 == w.size() ? " et " : ", ") + std::to_string(w[i]);
  return out;
}

// "1 résultat", "2 résultats", "aucun résultat".
std::string Results(size_t n, const char* after = "") {
  if (n == 0) return std::string("aucun résultat") + after;
  return std::to_string(n) + (n == 1 ? " résultat" : " résultats") + after;
}

std::string Markers(long flags) {
  std::string m;
  bool forme = flags & kFlagForme, mot = flags & kFlagMot;
  if (forme && mot) m = "forme canonique d'un mot";
  else if (forme) m = "forme canonique";
  else if (mot) m = "un mot";
  else m = "requête entière";
  if (flags & kFlagLocution) m += ", locution";
  return m + ", " + WorldsText((flags >> 20) & 0xFF);
}

// Pads or cuts UTF-8 text to `width` characters.
std::string Column(const std::string& utf8, size_t width) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < utf8.size();) {
    size_t len = 1;
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    if (chars + 1 == width && i + len < utf8.size()) {
      out += "…";
      ++chars;
      break;
    }
    out.append(utf8, i, len);
    i += len;
    ++chars;
  }
  while (chars++ < width) out += ' ';
  return out;
}

// One result as it is shown: its element, label and base name.
struct Row {
  Element e;
  std::string label;  // UTF-8
  std::string base;   // UTF-8
};

// What a request that answers nothing may have meant: for one word, its
// closest words that answer; for several, the request with each word that
// answers nothing alone replaced by its best suggestion. Empty when there
// is nothing to propose.
std::vector<std::string> Propositions(IQXIndexManager5* m, const std::string& typedAnsi,
                                      const std::string& wordsAnsi) {
  const std::vector<std::string> words = Split(wordsAnsi, '/');
  std::vector<std::string> out;
  if (words.size() == 1) {
    for (const Suggestion& s : Suggest(m, words[0], 5, true)) out.push_back(U(s.word));
    return out;
  }
  std::string corrected = typedAnsi;
  bool changed = false;
  for (const std::string& w : words) {
    if (Answers(m, w)) continue;
    std::vector<Suggestion> s = Suggest(m, w, 1, true);
    size_t at = corrected.find(w);
    if (s.empty() || at == std::string::npos) continue;
    corrected.replace(at, w.size(), s[0].word);
    changed = true;
  }
  if (changed) out.push_back(U(corrected));
  return out;
}

void PrintJson(const Analysis& a, size_t total, size_t offset, const std::vector<Row>& rows,
               bool integrale, const std::vector<std::string>& suggestions) {
  std::printf("{\"request\": {\"pivot\": %s, \"words\": %s, \"numbers\": %s, \"operators\": %s, "
              "\"forms\": %s},\n",
              Quoted(a.pivot).c_str(), JsonList(a.words).c_str(), JsonList(a.numbers).c_str(),
              JsonList(a.operators).c_str(), JsonList(a.forms).c_str());
  std::printf(" \"total\": %zu, \"offset\": %zu, \"results\": [", total, offset);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    std::string worlds;
    for (int w : Worlds((r.e.col[2] >> 20) & 0xFF))
      worlds += (worlds.empty() ? "" : ", ") + std::to_string(w);
    if (integrale) {
      std::printf("%s\n  {\"rank\": %zu, \"label\": %s, \"base\": %s, \"base_index\": %ld, "
                  "\"content\": %ld, \"occurrences\": %ld, \"element\": %s}",
                  i ? "," : "", offset + i + 1, Quoted(r.label).c_str(), Quoted(r.base).c_str(),
                  r.e.col[3], r.e.col[1], r.e.col[4], Quoted(U(r.e.raw)).c_str());
      continue;
    }
    std::printf("%s\n  {\"rank\": %zu, \"label\": %s, \"base\": %s, \"base_index\": %ld, "
                "\"idl\": %ld, \"content\": %ld, \"flags\": %ld, \"worlds\": [%s], "
                "\"markers\": %s, \"element\": %s}",
                i ? "," : "", offset + i + 1, Quoted(r.label).c_str(), Quoted(r.base).c_str(),
                r.e.col[3], r.e.col[0], r.e.col[1], r.e.col[2], worlds.c_str(),
                Quoted(Markers(r.e.col[2])).c_str(), Quoted(U(r.e.raw)).c_str());
  }
  std::printf("%s], \"suggestions\": %s}\n", rows.empty() ? "" : "\n ",
              JsonList(suggestions).c_str());
}

int Search(const std::vector<std::string>& args) {
  std::string root = kDefaultRoot, file = "INDEX.CAT", text;
  long world = 0, limit = 20, offset = 0;
  bool haveText = false, raw = false, json = false, integrale = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    if (a == "--integrale") {
      integrale = true;
    } else if (a == "--root" && hasValue) {
      root = args[++i];
    } else if (a == "--file" && hasValue) {
      file = args[++i];
    } else if (a == "--world" && hasValue) {
      if (!ParseNumber(args[++i], 0, 255, &world))
        return UsageError("search", "--world wants a world byte from 0 (every world) to 255");
    } else if (a == "--limit" && hasValue) {
      if (!ParseNumber(args[++i], 0, 1000000, &limit))
        return UsageError("search", "--limit wants a number of rows (0: all)");
    } else if (a == "--offset" && hasValue) {
      if (!ParseNumber(args[++i], 0, 0x7FFFFFFF, &offset))
        return UsageError("search", "--offset wants a number of rows to skip");
    } else if (a == "--raw") {
      raw = true;
    } else if (a == "--json") {
      json = true;
    } else if (!haveText) {
      text = a;
      haveText = true;
    } else {
      return UsageError("search", "one request only: put a request of several words in quotes");
    }
  }
  if (!haveText) return UsageError("search", "search wants the text of a request");
  if (raw && json) return UsageError("search", "--raw and --json exclude each other");
  std::string ansi = qx::text::Utf8ToAnsi(text);
  if (qx::text::AnsiToUtf8(ansi) != text)
    return Fail("the request is not valid UTF-8 or holds a character that Windows-1252 cannot "
                "hold",
                2);
  bool blank = true;
  for (char c : ansi) blank = blank && (c == ' ' || c == '\t');
  if (blank) return Fail("the request is empty", 2);

  Host host;
  Clock::time_point t0 = Clock::now();
  HRESULT hr = host.Start(root, file);
  if (!host.manager()) return 1;
  if (hr != S_OK) return Fail("Load failed: " + WhyLoadFailed(root, file));
  IQXIndexManager5* m = host.manager();
  Clock::time_point t1 = Clock::now();

  Bstr request(qx::com::AnsiToBstr(ansi));
  Bstr pivot, words, values, operators, forms;
  hr = m->AnalyseChaineRecherche(request.b, pivot.out(), words.out(), values.out(),
                                 operators.out(), forms.out());
  if (FAILED(hr)) return Fail("AnalyseChaineRecherche failed: " + HrWords(hr));
  Clock::time_point t2 = Clock::now();
  const Analysis analysis(pivot.ansi(), words.ansi(), values.ansi(), operators.ansi(),
                          forms.ansi());
  const size_t width = json || raw ? 0 : TerminalWidth();
  if (!raw && !json) std::printf("%s\n", analysis.Line(width).c_str());

  qx::com::ComPtr<IQXResult3> list;
  if (integrale) {
    hr = m->RechercheIntegrale(pivot.b, words.b, forms.b, values.b, operators.b,
                               static_cast<BYTE>(world), list.Put());
    if (FAILED(hr)) return Fail("RechercheIntegrale failed: " + HrWords(hr));
  } else {
    hr = m->RechercheMotCle(pivot.b, words.b, forms.b, values.b, operators.b,
                            static_cast<BYTE>(world), list.Put());
    if (FAILED(hr)) return Fail("RechercheMotCle failed: " + HrWords(hr));
  }
  Clock::time_point t3 = Clock::now();
  std::vector<Element> results;
  if (list) {
    LONG n = 0;
    list->GetCount(&n);
    for (LONG i = 0; i < n; ++i) {
      Bstr e;
      if (list->Get(i, e.out()) == S_OK) results.push_back(Parse(e.ansi()));
    }
  }
  // Full-text contents come in content order: the most occurrences first
  // (the last column), contents of equal counts in content order.
  if (integrale)
    std::stable_sort(results.begin(), results.end(),
                     [](const Element& a, const Element& b) { return a.col[4] > b.col[4]; });

  // The page shown: `limit` results from `offset`.
  const size_t first = std::min<size_t>(results.size(), static_cast<size_t>(offset));
  const size_t shown =
      limit == 0 ? results.size() - first : std::min<size_t>(results.size() - first, limit);
  std::vector<Row> rows(shown);
  if (shown > 0) {
    std::string idls, contents;
    std::u16string bases;
    for (size_t i = 0; i < shown; ++i) {
      const Element& e = results[first + i];
      rows[i].e = e;
      idls += std::to_string(e.col[0]) + "|";
      contents += std::to_string(e.col[1]) + "|";
      bases.push_back(static_cast<char16_t>((e.col[3] + 1) & 0xFF));
    }
    Bstr bIdls(qx::com::AnsiToBstr(idls)), bContents(qx::com::AnsiToBstr(contents));
    Bstr bBases(SysAllocStringLen(bases.data(), static_cast<UINT>(bases.size())));
    Bstr out;
    hr = m->SearchListeLibelle(bIdls.b, bContents.b, bBases.b, static_cast<LONG>(shown),
                               out.out());
    if (FAILED(hr)) return Fail("SearchListeLibelle failed: " + HrWords(hr));
    // "label|number|" per result, in order.
    std::vector<std::string> pieces;
    std::string all = out.ansi();
    size_t start = 0;
    for (size_t p; (p = all.find('|', start)) != std::string::npos; start = p + 1)
      pieces.push_back(all.substr(start, p - start));
    for (size_t i = 0; i < shown; ++i) {
      rows[i].label = 2 * i < pieces.size() ? U(pieces[2 * i]) : "?";
      Bstr b;
      m->GetBase(rows[i].e.col[3], b.out());
      rows[i].base = qx::com::BstrToUtf8(b.b);
      if (rows[i].base.empty()) rows[i].base = std::to_string(rows[i].e.col[3]);
    }
  }
  Clock::time_point t4 = Clock::now();

  std::vector<std::string> suggestions;
  if (results.empty() && !raw) suggestions = Propositions(m, ansi, words.ansi());
  if (json) {
    PrintJson(analysis, results.size(), first, rows, integrale, suggestions);
    return 0;
  }
  if (raw) {
    // For scripts: label, tab, element string, per result shown.
    for (const Row& r : rows) std::printf("%s\t%s\n", r.label.c_str(), U(r.e.raw).c_str());
    return 0;
  }
  if (!rows.empty() && integrale) {
    std::printf("%s\n", Cut("  #  " + Column("libellé", 36) + " " + Column("base", 8) + " " +
                                " contenu  occurrences",
                            width)
                            .c_str());
    for (size_t i = 0; i < shown; ++i) {
      const Row& r = rows[i];
      char cols[64];
      std::snprintf(cols, sizeof cols, " %8ld  %ld%s", r.e.col[1], r.e.col[4],
                    r.e.col[4] >= 255 ? " ou plus" : "");
      char rank[16];
      std::snprintf(rank, sizeof rank, "%3zu  ", first + i + 1);
      std::printf("%s\n",
                  Cut(rank + Column(r.label, 36) + " " + Column(r.base, 8) + cols, width).c_str());
    }
  } else if (!rows.empty()) {
    std::printf("%s\n", Cut("  #  " + Column("libellé", 36) + " " + Column("base", 8) + " " +
                                "     IDL  contenu  marques",
                            width)
                            .c_str());
    for (size_t i = 0; i < shown; ++i) {
      const Row& r = rows[i];
      char ids[64];
      std::snprintf(ids, sizeof ids, " %8ld %8ld  ", r.e.col[0], r.e.col[1]);
      char rank[16];
      std::snprintf(rank, sizeof rank, "%3zu  ", first + i + 1);
      std::printf("%s\n", Cut(rank + Column(r.label, 36) + " " + Column(r.base, 8) + ids +
                                  Markers(r.e.col[2]),
                              width)
                              .c_str());
    }
  }
  const size_t after = results.size() - first - shown;
  if (after > 0)
    std::printf("     ... %s (--offset %zu les montre)\n", Results(after, " de plus").c_str(),
                first + shown);
  char timing[160];
  std::snprintf(timing, sizeof timing,
                " en %.1f ms (analyse %.1f ms, recherche %.1f ms, libellés %.1f ms; "
                "ouverture du catalogue %.1f ms)",
                Ms(t1, t4), Ms(t1, t2), Ms(t2, t3), Ms(t3, t4), Ms(t0, t1));
  std::printf("%s\n", Cut(Results(results.size(), timing), width).c_str());
  if (!suggestions.empty())
    std::printf("%s\n",
                Cut("vouliez-vous dire : " + JoinFit(suggestions, 0) + " ?", width).c_str());
  return 0;
}

}  // namespace


}  // namespace qx::tool

int qx::tool::VerbSearch(const std::vector<std::string>& args) { return Search(args); }
