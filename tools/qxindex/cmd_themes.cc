// qxindex themes TEXT   the senses filed under the themes the request names
//                       (AnalyseChaineRecherche, RechercheThematique)
// qxindex atlas TEXT    the atlas entries of the request (RechercheAtlas)
// qxindex year N        the articles of a year (EstUneDate, RechercheChrono)
//
// Each starts a manager as the encyclopedia does and prints French rows in
// UTF-8, with the labels and titles of the articles.
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/qxindex3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "tools/qxindex/host_rows.h"
#include "tools/qxindex/verbs.h"

namespace qx::tool {
namespace {

// Chronology identifiers of the sample: the base above bit 22, the article
// below (docs/sample.md).
constexpr int kChronoBaseShift = 22;

// "1 article", "2 articles", "aucun article".
std::string Count(size_t n, const char* one, const char* many, const char* none) {
  if (n == 0) return none;
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Tests the eight bits 20 to 27 of flags and lists their values, not their positions: 0x00500000
// shifted down by 20 is 5, which prints "1, 4". With none of them set it prints "-".
std::string Worlds(long flags) {
  std::string out;
  for (int bit = 1; bit <= 0x80; bit <<= 1)
    if ((flags >> 20) & bit) out += (out.empty() ? "" : ", ") + std::to_string(bit);
  return out.empty() ? "-" : out;
}

// The first argument 1 asks SearchLibelle for the title; Atlas passes 0 to the same call to get
// the label.
std::string Title(IQXIndexManager5* m, long idl, long base) {
  Bstr t;
  m->SearchLibelle(1, idl, base, t.out());
  return U(t.ansi());
}

// The request as Windows-1252 text, or a usage error.
bool Request(const Common& c, const char* verb, std::string* ansi, int* rc) {
  // A false result means rc is already set. An unquoted request of two words arrives as two
  // arguments and is refused here.
  if (c.args.size() != 1) {
    *rc = UsageError(verb, std::string(verb) +
                               " wants one request (in quotes when it has "
                               "several words)");
    return false;
  }
  // ToAnsi comes first because it fills ansi, which the blank test then reads. An empty request,
  // or one of spaces and tabs alone, is refused.
  if (!ToAnsi(c.args[0], ansi) || ansi->find_first_not_of(" \t") == std::string::npos) {
    *rc = Fail("the request must be text that Windows-1252 can hold, not empty", 2);
    return false;
  }
  return true;
}

// One row per element: rank, label, base, IDL, content, then `extra`.
void PrintArticles(IQXIndexManager5* m, const std::vector<Columns>& shown, size_t total,
                   const char* noun, const char* nouns, const char* none,
                   std::string (*extra)(const Columns&)) {
  if (!shown.empty())
    std::printf("  #  %s %s %8s %8s  %s\n", Pad("libellé", 36).c_str(), Pad("base", 8).c_str(),
                "IDL", "contenu", "mondes");
  // Labels are fetched in one call for the shown rows only, and labels[i] belongs to shown[i].
  std::vector<std::string> labels = Labels(m, shown);
  // Of the columns, n[0] is the IDL, n[1] the content and n[3] the base; n[2] is left to extra.
  for (size_t i = 0; i < shown.size(); ++i)
    std::printf("%3zu  %s %s %8ld %8ld  %s\n", i + 1, Pad(labels[i], 36).c_str(),
                Pad(BaseName(m, shown[i].n[3]), 8).c_str(), shown[i].n[0], shown[i].n[1],
                extra(shown[i]).c_str());
  // total counts the rows before the limit: 57 found with 20 shown prints "... 37 de plus", and
  // the closing count still says 57.
  if (shown.size() < total)
    std::printf("     ... %zu de plus (--limit 0 les montre tous)\n", total - shown.size());
  std::printf("%s\n", Count(total, noun, nouns, none).c_str());
}

int Themes(const std::vector<std::string>& argv) {
  Common c;
  // The defaults stay as text until LimitOption and Number check them, so they pass through the
  // same tests as typed values.
  std::string worldText = "0", limitText = "20";
  Options(argv, {{"--world", &worldText}, {"--limit", &limitText}}, {}, &c);
  std::string ansi;
  long world = 0, limit = 0;
  int rc = 0;
  // The || stops at the first helper that fails, and rc then holds what that helper set.
  if (!Request(c, "themes", &ansi, &rc) || !LimitOption(limitText, "themes", &limit, &rc))
    return rc;
  if (!Number(worldText, 0, 255, &world))
    return UsageError("themes", "--world wants a world byte from 0 (every world) to 255");
  // The host starts only after the arguments have passed, so a usage error does not start a
  // manager. m is borrowed from host and used within its scope.
  Host host;
  if (int r = Start(&host, c)) return r;
  IQXIndexManager5* m = host.manager();
  Analysed a;
  if (HRESULT hr = Analyse(m, ansi, &a); FAILED(hr))
    return Fail("AnalyseChaineRecherche failed: " + HrWords(hr));
  LONG exists = 0;
  // The answer only chooses the line printed below; the search runs either way.
  m->ExisteDansRECH(a.words.get(), a.forms.get(), &exists);
  std::printf("thèmes : %s\n",
              exists ? "la requête nomme des thèmes" : "aucun mot de la requête ne nomme de thème");
  qx::com::ComPtr<IQXResult3> list;
  // Number has limited world to 0 to 255, so the cast to BYTE loses nothing.
  HRESULT hr = m->RechercheThematique(a.pivot.get(), a.words.get(), a.forms.get(), a.values.get(), a.operators.get(),
                                      static_cast<BYTE>(world), list.Put());
  if (FAILED(hr)) return Fail("RechercheThematique failed: " + HrWords(hr));
  std::vector<Columns> all;
  for (const std::string& e : Elements(list.Get())) all.push_back(Split(e));
  // With a limit of 20, 57 elements give 20 rows and 7 give 7; a limit of 0 takes the lot. The
  // complete list is kept for the total.
  std::vector<Columns> shown(
      all.begin(),
      all.begin() + static_cast<std::ptrdiff_t>(limit == 0 ? all.size()
                                                           : std::min<size_t>(all.size(), limit)));
  PrintArticles(m, shown, all.size(), "sens", "sens", "aucun sens",
                [](const Columns& e) { return Worlds(e.n[2]); });
  return 0;
}

int Atlas(const std::vector<std::string>& argv) {
  Common c;
  std::string baseText = "ATLAS", limitText = "20";
  Options(argv, {{"--base", &baseText}, {"--limit", &limitText}}, {}, &c);
  std::string ansi, baseAnsi;
  long limit = 0;
  int rc = 0;
  if (!Request(c, "atlas", &ansi, &rc) || !LimitOption(limitText, "atlas", &limit, &rc)) return rc;
  if (!ToAnsi(baseText, &baseAnsi)) return Fail("the base name must be Windows-1252 text", 2);
  Host host;
  if (int r = Start(&host, c)) return r;
  IQXIndexManager5* m = host.manager();
  // The name is upper-cased before the lookup, so "atlas" and "ATLAS" ask for the same base.
  Bstr baseName(qx::text::Upper(baseAnsi));
  LONG base = -1;
  // Compared with S_OK rather than tested with FAILED, so a success code such as S_FALSE also
  // counts as no such base.
  if (m->GetIDBase(baseName.get(), &base) != S_OK) return Fail("no base is named " + baseText);
  Analysed a;
  if (HRESULT hr = Analyse(m, ansi, &a); FAILED(hr))
    return Fail("AnalyseChaineRecherche failed: " + HrWords(hr));
  qx::com::ComPtr<IQXResult3> list;
  HRESULT hr =
      m->RechercheAtlas(a.pivot.get(), a.words.get(), a.forms.get(), a.values.get(), a.operators.get(), 0, list.Put());
  if (FAILED(hr)) return Fail("RechercheAtlas failed: " + HrWords(hr));
  const std::vector<std::string> ids = Elements(list.Get());
  const size_t shown = limit == 0 ? ids.size() : std::min<size_t>(ids.size(), limit);
  if (shown > 0) std::printf("  #    entrée  %s %s\n", Pad("libellé", 30).c_str(), "titre");
  for (size_t i = 0; i < shown; ++i) {
    // Only the first column of the row is used, as the entry number; the base comes from --base.
    long id = Split(ids[i]).n[0];
    Bstr label;
    m->SearchLibelle(0, id, base, label.out());
    std::printf("%3zu  %8ld  %s %s\n", i + 1, id, Pad(U(label.ansi()), 30).c_str(),
                Title(m, id, base).c_str());
  }
  if (shown < ids.size())
    std::printf("     ... %zu de plus (--limit 0 les montre toutes)\n", ids.size() - shown);
  std::printf("%s\n", Count(ids.size(), "entrée de l'atlas", "entrées de l'atlas",
                            "aucune entrée de l'atlas")
                          .c_str());
  return 0;
}

const char* DateKind(LONG code) {
  switch (code) {
    case 1:
      return "un nombre";
    case 2:
      return "un siècle";
    case 3:
      return "un millénaire";
    // Covers 0, the value code starts with in Year, and any other code not listed.
    default:
      return "pas une date";
  }
}

int Year(const std::vector<std::string>& argv) {
  Common c;
  std::string limitText = "20";
  Options(argv, {{"--limit", &limitText}}, {}, &c);
  std::string ansi;
  long limit = 0;
  int rc = 0;
  if (!Request(c, "year", &ansi, &rc) || !LimitOption(limitText, "year", &limit, &rc)) return rc;
  Host host;
  if (int r = Start(&host, c)) return r;
  IQXIndexManager5* m = host.manager();
  Bstr request(ansi), answer;
  LONG code = 0;
  // The code only shapes the printed line; RechercheChrono runs even when the text is no date.
  m->EstUneDate(request.get(), &code);
  std::printf("« %s » : %s\n", c.args[0].c_str(), DateKind(code));
  HRESULT hr = m->RechercheChrono(request.get(), answer.out());
  if (FAILED(hr)) return Fail("RechercheChrono failed: " + HrWords(hr));
  std::vector<long> ids;
  const std::string all = answer.ansi();
  // A number counts only when a bar follows it: "12|34|" gives 12 and 34, while text after the
  // last bar is dropped and an empty answer gives no rows.
  for (size_t start = 0, p; (p = all.find('|', start)) != std::string::npos; start = p + 1)
    ids.push_back(std::strtol(all.substr(start, p - start).c_str(), nullptr, 10));
  const size_t shown = limit == 0 ? ids.size() : std::min<size_t>(ids.size(), limit);
  if (shown > 0) std::printf("  #  %s %8s  %s\n", Pad("base", 8).c_str(), "IDL", "titre");
  for (size_t i = 0; i < shown; ++i) {
    // The upper bits give the base and the low 22 bits the IDL: 12582919 is 3 * 4194304 + 7, so
    // base 3 and IDL 7.
    const long base = ids[i] >> kChronoBaseShift;
    const long idl = ids[i] & ((1L << kChronoBaseShift) - 1);
    std::printf("%3zu  %s %8ld  %s\n", i + 1, Pad(BaseName(m, base), 8).c_str(), idl,
                Title(m, idl, base).c_str());
  }
  if (shown < ids.size())
    std::printf("     ... %zu de plus (--limit 0 les montre tous)\n", ids.size() - shown);
  std::printf("%s\n", Count(ids.size(), "article", "articles", "aucun article").c_str());
  return 0;
}

}  // namespace

int VerbThemes(const std::vector<std::string>& args) { return Themes(args); }
int VerbAtlas(const std::vector<std::string>& args) { return Atlas(args); }
int VerbYear(const std::vector<std::string>& args) { return Year(args); }

}  // namespace qx::tool
