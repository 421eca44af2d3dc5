// qxindex search TEXT [--root KEY] [--file FILE] [--world N] [--limit N]
//
// What the encyclopedia's interface does for a typed request: start a
// manager (ProgID, RegistryRoot, Load), AnalyseChaineRecherche, then
// RechercheMotCle with the five analysis strings, then SearchListeLibelle
// for the labels of the results shown. Prints the analysis, one row per
// result (label, base name, article and content identifiers, relevance
// markers) and the time each step took, in UTF-8.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <qx/com.h>
#include <qx/qxindex3.h>

#include "platform/com/bstr_util.h"
#include "platform/text/text.h"
#include "tools/qxindex/host.h"
#include "tools/qxindex/verbs.h"

namespace qx::tool {
namespace {

// The registry root that tools/demo.sh configures.
constexpr const char* kDefaultRoot = "SOFTWARE\\Dorvale\\Encyclopedie";
constexpr const char* kUsage =
    "usage: qxindex search TEXT [--root KEY] [--file FILE] [--world N] [--limit N] [--raw]";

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

// The analysis as a reader wants it: words, operators, numbers, forms.
void PrintAnalysis(const std::string& pivot, const std::string& words, const std::string& values,
                   const std::string& operators, const std::string& forms) {
  std::printf("analyse : pivot « %s »", U(pivot).c_str());
  std::vector<std::string> w = Split(words, '/');
  std::printf(", mots [");
  for (size_t i = 0; i < w.size(); ++i) {
    bool number = i < values.size() && static_cast<signed char>(values[i]) - 1 == 1;
    std::printf("%s%s%s", i ? ", " : "", U(w[i]).c_str(), number ? " (nombre)" : "");
  }
  std::printf("]");
  if (!operators.empty()) {
    std::printf(", opérateurs [");
    for (size_t i = 0; i < operators.size(); ++i)
      std::printf("%s%s", i ? ", " : "",
                  OperatorName(static_cast<signed char>(operators[i]) - 1));
    std::printf("]");
  }
  std::vector<std::string> groups = Split(forms, '/');
  std::string shown;
  for (size_t g = 0; g < groups.size(); ++g)
    for (const std::string& f : Split(groups[g], '|'))
      if (f != " ") shown += (shown.empty() ? "" : ", ") + U(f);
  if (!shown.empty()) std::printf(", formes canoniques [%s]", shown.c_str());
  std::printf("\n");
}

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

std::string Markers(long flags) {
  std::string m;
  bool forme = flags & kFlagForme, mot = flags & kFlagMot;
  if (forme && mot) m = "forme canonique d'un mot";
  else if (forme) m = "forme canonique";
  else if (mot) m = "un mot";
  else m = "requête entière";
  if (flags & kFlagLocution) m += ", locution";
  char buf[32];
  std::snprintf(buf, sizeof buf, ", monde %ld", (flags >> 20) & 0xFF);
  return m + buf;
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

int Search(const std::vector<std::string>& args) {
  std::string root = kDefaultRoot, file = "INDEX.CAT", text;
  long world = 0, limit = 20;
  bool haveText = false, raw = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    if (a == "--root" && hasValue) {
      root = args[++i];
    } else if (a == "--file" && hasValue) {
      file = args[++i];
    } else if (a == "--world" && hasValue) {
      if (!ParseNumber(args[++i], 0, 255, &world))
        return Fail("--world wants a world byte from 0 (every world) to 255", 2);
    } else if (a == "--limit" && hasValue) {
      if (!ParseNumber(args[++i], 0, 1000000, &limit))
        return Fail("--limit wants a number of rows (0: all)", 2);
    } else if (a == "--raw") {
      raw = true;
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      return Fail(kUsage, 2);
    } else if (!haveText) {
      text = a;
      haveText = true;
    } else {
      return Fail(std::string(kUsage) + "\n(put a request of several words in quotes)", 2);
    }
  }
  if (!haveText) return Fail(kUsage, 2);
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
  if (hr != S_OK)
    return Fail("the catalogue " + file + " cannot be opened under HKEY_LOCAL_MACHINE\\" + root +
                " (run tools/demo.sh, or qxindex setup and qxindex load)");
  IQXIndexManager5* m = host.manager();
  Clock::time_point t1 = Clock::now();

  Bstr request(qx::com::AnsiToBstr(ansi));
  Bstr pivot, words, values, operators, forms;
  m->AnalyseChaineRecherche(request.b, pivot.out(), words.out(), values.out(), operators.out(),
                            forms.out());
  Clock::time_point t2 = Clock::now();
  if (!raw)
    PrintAnalysis(pivot.ansi(), words.ansi(), values.ansi(), operators.ansi(), forms.ansi());

  IQXResult3* list = nullptr;
  m->RechercheMotCle(pivot.b, words.b, forms.b, values.b, operators.b, static_cast<BYTE>(world),
                     &list);
  Clock::time_point t3 = Clock::now();
  std::vector<Element> results;
  if (list) {
    LONG n = 0;
    list->GetCount(&n);
    for (LONG i = 0; i < n; ++i) {
      Bstr e;
      if (list->Get(i, e.out()) == S_OK) results.push_back(Parse(e.ansi()));
    }
    list->Release();
  }

  size_t shown = limit == 0 ? results.size() : std::min<size_t>(results.size(), limit);
  std::vector<std::string> labels;
  if (shown > 0) {
    std::string idls, contents;
    std::u16string bases;
    for (size_t i = 0; i < shown; ++i) {
      idls += std::to_string(results[i].col[0]) + "|";
      contents += std::to_string(results[i].col[1]) + "|";
      bases.push_back(static_cast<char16_t>((results[i].col[3] + 1) & 0xFF));
    }
    Bstr bIdls(qx::com::AnsiToBstr(idls)), bContents(qx::com::AnsiToBstr(contents));
    Bstr bBases(SysAllocStringLen(bases.data(), static_cast<UINT>(bases.size())));
    Bstr out;
    m->SearchListeLibelle(bIdls.b, bContents.b, bBases.b, static_cast<LONG>(shown), out.out());
    // "label|number|" per result, in order.
    std::vector<std::string> pieces;
    std::string all = out.ansi();
    size_t start = 0;
    for (size_t p; (p = all.find('|', start)) != std::string::npos; start = p + 1)
      pieces.push_back(all.substr(start, p - start));
    for (size_t i = 0; i + 1 < pieces.size(); i += 2) labels.push_back(pieces[i]);
  }
  Clock::time_point t4 = Clock::now();

  if (raw) {
    // For scripts: label, tab, element string, per result shown.
    for (size_t i = 0; i < shown; ++i)
      std::printf("%s\t%s\n", i < labels.size() ? U(labels[i]).c_str() : "",
                  U(results[i].raw).c_str());
    return 0;
  }
  if (results.empty()) {
    std::printf("aucun résultat\n");
  } else {
    std::printf("  #  %s %s %8s %8s  %s\n", Column("libellé", 36).c_str(),
                Column("base", 8).c_str(), "IDL", "contenu", "marques");
    for (size_t i = 0; i < shown; ++i) {
      const Element& r = results[i];
      BSTR b = nullptr;
      m->GetBase(r.col[3], &b);
      std::string base = qx::com::BstrToUtf8(b);
      SysFreeString(b);
      if (base.empty()) base = std::to_string(r.col[3]);
      std::string label = i < labels.size() ? U(labels[i]) : "?";
      std::printf("%3zu  %s %s %8ld %8ld  %s\n", i + 1, Column(label, 36).c_str(),
                  Column(base, 8).c_str(), r.col[0], r.col[1], Markers(r.col[2]).c_str());
    }
    if (shown < results.size())
      std::printf("     ... %zu résultats de plus (--limit 0 les montre tous)\n",
                  results.size() - shown);
  }
  std::printf("%zu résultat%s en %.1f ms (analyse %.1f ms, recherche %.1f ms, libellés %.1f ms; "
              "ouverture du catalogue %.1f ms)\n",
              results.size(), results.size() > 1 ? "s" : "", Ms(t1, t4), Ms(t1, t2), Ms(t2, t3),
              Ms(t3, t4), Ms(t0, t1));
  return 0;
}

}  // namespace


}  // namespace qx::tool

int qx::tool::VerbSearch(const std::vector<std::string>& args) { return Search(args); }
