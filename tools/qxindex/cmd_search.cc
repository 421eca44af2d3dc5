// qxindex search TEXT [--kind KIND [--index NAME] | --integrale] [--root KEY]
//                     [--file FILE] [--world N] [--offset N] [--limit N]
//                     [--json | --raw]
//
// What the encyclopedia's interface does for a typed request: start a
// manager (ProgID, RegistryRoot, Load), then run the request as
// tools/requests does for every host of this tree (for the keyword search:
// AnalyseChaineRecherche, RechercheMotCle with the five analysis strings,
// SearchListeLibelle for the labels of the results shown). Prints the
// analysis, one row per result (label, base name, article and content
// identifiers, relevance markers) and the time each step took, in UTF-8. On
// a terminal no line is wider than it: long lists are cut with the count of
// what was left out. --json gives the same for scripts, as the JSON object
// qxindex serve answers.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <qx/qxindex3.h>

#include "platform/text/text.h"
#include "tools/qxindex/host.h"
#include "tools/qxindex/suggest.h"
#include "tools/qxindex/verbs.h"
#include "tools/requests/requests.h"

namespace qx::tool {
namespace {

namespace rq = qx::requests;

// The registry root that tools/demo.sh configures.
constexpr const char* kDefaultRoot = "SOFTWARE\\Dorvale\\Encyclopedie";

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

bool ParseNumber(const std::string& s, long lo, long hi, long* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  long r = std::strtol(s.c_str(), &end, 10);
  if (*end || r < lo || r > hi) return false;
  *v = r;
  return true;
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

// The analysis on one line, at most `width` characters (0: no limit). The
// pivot takes at most a quarter of it; the lists share the rest in
// proportion to their lengths, each cut with the count of the items left
// out.
std::string AnalysisLine(const rq::Analysis& a, size_t width) {
  std::vector<std::string> shownWords;
  for (const std::string& w : a.words) {
    bool number = std::find(a.numbers.begin(), a.numbers.end(), w) != a.numbers.end();
    shownWords.push_back(number ? w + " (nombre)" : w);
  }
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"mots", &shownWords}, {"opérateurs", &a.operators}, {"formes canoniques", &a.forms}};
  std::string pivotShown = width ? Cut(a.pivot, std::max<size_t>(width / 4, 10)) : a.pivot;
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

// "1 résultat", "2 résultats", "aucun résultat".
std::string Results(size_t n, const char* after = "") {
  if (n == 0) return std::string("aucun résultat") + after;
  return std::to_string(n) + (n == 1 ? " résultat" : " résultats") + after;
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

// What a request that answers nothing may have meant: for one word, its
// closest words that answer; for several, the request with each word that
// answers nothing alone replaced by its best suggestion. Empty when there
// is nothing to propose.
std::vector<std::string> Propositions(IQXIndexManager5* m, const std::string& typedAnsi,
                                      const rq::Analysis& analysis) {
  std::vector<std::string> words;
  for (const std::string& w : analysis.words) words.push_back(qx::text::Utf8ToAnsi(w));
  std::vector<std::string> out;
  if (words.size() == 1) {
    for (const Suggestion& s : Suggest(m, words[0], 5, true)) out.push_back(qx::text::AnsiToUtf8(s.word));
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
  if (changed) out.push_back(qx::text::AnsiToUtf8(corrected));
  return out;
}

int Search(const std::vector<std::string>& args) {
  std::string root = kDefaultRoot, file = "INDEX.CAT", text, index;
  long world = 0, limit = 20, offset = 0;
  bool haveText = false, raw = false, json = false;
  rq::Request request;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    if (a == "--integrale") {
      request.kind = rq::Kind::kIntegrale;
    } else if (a == "--kind" && hasValue) {
      const rq::KindInfo* kind = rq::FindKind(args[++i]);
      if (!kind) {
        std::string names;
        for (const rq::KindInfo& k : rq::Kinds()) names += std::string(names.empty() ? "" : ", ") + k.name;
        return UsageError("search", "--kind wants one of " + names);
      }
      request.kind = kind->kind;
    } else if (a == "--index" && hasValue) {
      index = args[++i];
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
  if ((request.kind == rq::Kind::kIndex) != !index.empty())
    return UsageError("search", "--index names the index of --kind index, and only of it");
  request.index = qx::text::Utf8ToAnsi(index);
  if (qx::text::AnsiToUtf8(request.index) != index)
    return Fail("the index name is not Windows-1252 text", 2);
  request.text = ansi;
  request.world = static_cast<int>(world);
  request.offset = static_cast<size_t>(offset);
  request.limit = static_cast<size_t>(limit);

  Host host;
  Clock::time_point t0 = Clock::now();
  HRESULT hr = host.Start(root, file);
  if (!host.manager()) return 1;
  if (hr != S_OK) return Fail("Load failed: " + WhyLoadFailed(root, file));
  IQXIndexManager5* m = host.manager();
  Clock::time_point t1 = Clock::now();

  request.titles = rq::HasIndex(m, "Titre");
  rq::Answer answer;
  std::string method;
  hr = rq::Run(m, request, &answer, &method);
  if (hr == S_FALSE)
    return Fail(method + " gave no list: the index " + index +
                " cannot be loaded (is it in the catalogue?)");
  if (FAILED(hr)) return Fail(method + " failed: " + HrWords(hr));
  // Words of the word list for a request that finds nothing (the keyword
  // search's typos).
  if (answer.total == 0 && answer.analysed && !raw &&
      (request.kind == rq::Kind::kMotCle || request.kind == rq::Kind::kIntegrale))
    answer.suggestions = Propositions(m, ansi, answer.analysis);
  if (json) {
    std::fputs(rq::Json(answer).c_str(), stdout);
    return 0;
  }
  if (raw) {
    // For scripts: label, tab, element string, per result shown.
    for (const rq::Row& r : answer.rows)
      std::printf("%s\t%s\n", r.label.c_str(), qx::text::AnsiToUtf8(r.e.raw).c_str());
    return 0;
  }
  const size_t width = TerminalWidth();
  if (answer.analysed) std::printf("%s\n", AnalysisLine(answer.analysis, width).c_str());
  const size_t first = answer.offset, shown = answer.rows.size();
  if (shown > 0 && request.kind == rq::Kind::kIndex) {
    std::printf("%s\n", Cut("  #  " + Column("libellé", 36) + " " + Column("base", 8) +
                                "       n1       n2         n3",
                            width)
                            .c_str());
    for (size_t i = 0; i < shown; ++i) {
      const rq::Row& r = answer.rows[i];
      char numbers[80];
      std::snprintf(numbers, sizeof numbers, " %8ld %8ld %10ld%s", r.e.col[0], r.e.col[1],
                    r.e.col[2], r.e.col[4] == 1 ? "  (liste)" : "");
      char rank[16];
      std::snprintf(rank, sizeof rank, "%3zu  ", first + i + 1);
      std::printf("%s\n",
                  Cut(rank + Column(r.label, 36) + " " + Column(r.base, 8) + numbers, width).c_str());
    }
  } else if (shown > 0 && request.kind == rq::Kind::kIntegrale) {
    std::printf("%s\n", Cut("  #  " + Column("libellé", 36) + " " + Column("base", 8) + " " +
                                " contenu  occurrences",
                            width)
                            .c_str());
    for (size_t i = 0; i < shown; ++i) {
      const rq::Row& r = answer.rows[i];
      char cols[64];
      std::snprintf(cols, sizeof cols, " %8ld  %ld%s", r.e.col[1], rq::Occurrences(r),
                    rq::Occurrences(r) >= 255 ? " ou plus" : "");
      char rank[16];
      std::snprintf(rank, sizeof rank, "%3zu  ", first + i + 1);
      std::printf("%s\n",
                  Cut(rank + Column(r.label, 36) + " " + Column(r.base, 8) + cols, width).c_str());
    }
  } else if (shown > 0) {
    std::printf("%s\n", Cut("  #  " + Column("libellé", 36) + " " + Column("base", 8) + " " +
                                "     IDL  contenu  marques",
                            width)
                            .c_str());
    for (size_t i = 0; i < shown; ++i) {
      const rq::Row& r = answer.rows[i];
      char ids[64];
      std::snprintf(ids, sizeof ids, " %8ld %8ld  ", r.e.col[0], r.e.col[1]);
      char rank[16];
      std::snprintf(rank, sizeof rank, "%3zu  ", first + i + 1);
      std::printf("%s\n", Cut(rank + Column(r.label, 36) + " " + Column(r.base, 8) + ids +
                                  rq::RowMarks(request.kind, r.e.col[2]),
                              width)
                              .c_str());
    }
  }
  const size_t after = answer.total - first - shown;
  if (after > 0)
    std::printf("     ... %s (--offset %zu les montre)\n", Results(after, " de plus").c_str(),
                first + shown);
  char timing[160];
  std::snprintf(timing, sizeof timing,
                " en %.1f ms (analyse %.1f ms, recherche %.1f ms, libellés %.1f ms; "
                "ouverture du catalogue %.1f ms)",
                answer.msAnalysis + answer.msSearch + answer.msLabels, answer.msAnalysis,
                answer.msSearch, answer.msLabels, Ms(t0, t1));
  std::printf("%s\n", Cut(Results(answer.total, timing), width).c_str());
  if (!answer.suggestions.empty())
    std::printf("%s\n",
                Cut("vouliez-vous dire : " + JoinFit(answer.suggestions, 0) + " ?", width).c_str());
  return 0;
}

}  // namespace
}  // namespace qx::tool

int qx::tool::VerbSearch(const std::vector<std::string>& args) { return Search(args); }
