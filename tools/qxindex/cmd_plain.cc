// qxindex list INDEX QUERY   the scan search of a non-paged index (Search,
//                            SearchTertiaire, SearchInBaseName)
// qxindex keywords PREFIX    the alphabetical keyword page around PREFIX
//                            (SearchKeyword2)
// qxindex article BASE ID    an article's label, title and text
//                            (SearchLibelle, SearchSecondaire, LoadDataStream)
//
// Each starts a manager as the encyclopedia does (ProgID, RegistryRoot,
// Load) and prints French rows in UTF-8.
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
#include "tools/qxindex/host_rows.h"
#include "tools/qxindex/verbs.h"
#include "tools/requests/requests.h"

namespace qx::tool {
namespace {

namespace rq = qx::requests;

// Runs three commands that question a started manager: scan an index, page through keywords, and
// read one article. They share one path: parse options, convert arguments to Windows-1252, start a
// Host, call the manager, print in UTF-8. List calls the manager's searches itself, choosing by
// base, tertiary or plain search, and splits the rows. Keywords and Article leave the calls to the
// requests helpers and print the structure that comes back, as a table or as JSON. The Host must
// outlive the pointers and lists obtained from it.
int List(const std::vector<std::string>& argv) {
  Common c;
  std::string base, limitText = "50";
  bool tertiary = false, raw = false;
  Options(argv, {{"--base", &base}, {"--limit", &limitText}},
          {{"--tertiary", &tertiary}, {"--raw", &raw}}, &c);
  if (c.args.size() != 2) return UsageError("list", "list wants an index name and a query");
  long limit = 0;
  if (!Number(limitText, 0, 100000000, &limit))
    return UsageError("list", "--limit wants a number of rows (0: all)");
  std::string index, query, baseAnsi;
  if (!ToAnsi(c.args[0], &index) || !ToAnsi(c.args[1], &query) || !ToAnsi(base, &baseAnsi))
    return Fail("the arguments must be text that Windows-1252 can hold", 2);
  Host host;
  if (int r = Start(&host, c)) return r;
  IQXIndexManager5* m = host.manager();
  m->SetJaugeRecherche(0);
  Bstr bIndex(index), bQuery(query), bBase(baseAnsi);
  qx::com::ComPtr<IQXResult3> list;
  HRESULT hr;
  // The base is tested first, so --tertiary has no effect when --base is given too.
  if (!base.empty()) {
    LONG id = -1, n = 0;
    // The base name is put in upper case for the identifier lookup, so "--base abc" asks for
    // "ABC".
    Bstr upper(qx::text::Upper(baseAnsi));
    if (m->GetIDBase(upper.get(), &id) != S_OK) return Fail("no base is named " + base);
    // The index is loaded for this base before the search by base name runs.
    m->LoadIndexBase(bIndex.get(), id, &n);
    hr = m->SearchInBaseName(bIndex.get(), bQuery.get(), bBase.get(), list.Put());
  } else if (tertiary) {
    hr = m->SearchTertiaire(bIndex.get(), bQuery.get(), list.Put());
  } else {
    hr = m->Search(bIndex.get(), bQuery.get(), list.Put());
  }
  if (FAILED(hr)) return Fail("the search failed: " + HrWords(hr));
  // A successful call without a list is taken to mean that the index could not be loaded. That
  // differs from an empty list, which goes on to print "aucune entrée".
  if (!list) return Fail("the index " + c.args[0] + " cannot be loaded (is it in the catalogue?)");
  const std::vector<std::string> elements = Elements(list.Get());
  // Raw output prints the elements unsplit, with no header or total, and ignores --limit.
  if (raw) {
    for (const std::string& e : elements) std::printf("%s\n", U(e).c_str());
    return 0;
  }
  // With 80 entries and the default limit of 50, 50 rows are shown and the line after them
  // announces 30 more.
  const size_t shown = limit == 0 ? elements.size() : std::min<size_t>(elements.size(), limit);
  if (shown > 0)
    std::printf("  #  %s %s %8s %8s %10s\n", Pad("libellé", 40).c_str(), Pad("base", 8).c_str(),
                "n1", "n2", "n3");
  for (size_t i = 0; i < shown; ++i) {
    Columns col = Split(elements[i]);
    std::printf("%3zu  %s %s %8ld %8ld %10ld%s\n", i + 1, Pad(U(col.text), 40).c_str(),
                Pad(BaseName(m, col.n[3]), 8).c_str(), col.n[0], col.n[1], col.n[2],
                col.n[4] == 1 ? "  (liste)" : "");
  }
  if (shown < elements.size())
    std::printf("     ... %zu de plus (--limit 0 les montre tous)\n", elements.size() - shown);
  LONG ms = 0;
  // The time comes from the manager's own measure of the search, not from the time spent printing.
  m->GetTimeToSearch(&ms);
  std::printf("%s en %ld ms\n",
              elements.empty() ? "aucune entrée"
                               : (std::to_string(elements.size()) +
                                  (elements.size() == 1 ? " entrée" : " entrées"))
                                     .c_str(),
              static_cast<long>(ms));
  return 0;
}

// Prints a page of keywords around a beginning. The prefix is checked after conversion and may not
// be empty; --page sets how many keywords are requested.
int Keywords(const std::vector<std::string>& argv) {
  Common c;
  std::string pageText = "10";
  bool json = false;
  Options(argv, {{"--page", &pageText}}, {{"--json", &json}}, &c);
  if (c.args.size() != 1) return UsageError("keywords", "keywords wants the beginning of a word");
  long page = 0;
  if (!Number(pageText, 1, 100000, &page))
    return UsageError("keywords", "--page wants a number of keywords from 1 to 100000");
  std::string prefix;
  if (!ToAnsi(c.args[0], &prefix) || prefix.empty())
    return Fail("the beginning must be text that Windows-1252 can hold", 2);
  Host host;
  if (int r = Start(&host, c)) return r;
  rq::KeywordPage found;
  HRESULT hr = rq::Keywords(host.manager(), prefix, page, &found);
  if (FAILED(hr)) return Fail("SearchKeyword2 failed: " + HrWords(hr));
  // Comes before the empty test, so a JSON reader gets a document even when no keyword was found.
  if (json) {
    std::fputs(rq::Json(c.args[0], found).c_str(), stdout);
    return 0;
  }
  if (found.keywords.empty()) {
    std::printf("aucun mot-clé ne commence par « %s »\n", c.args[0].c_str());
    return 0;
  }
  std::printf("   position  %s %s %8s\n", Pad("mot-clé", 32).c_str(), Pad("base", 8).c_str(),
              "contenu");
  // found.indice is the position of the page's first row and found.first the row to mark. With
  // indice 120 and first 3, rows count up from 120 and "»" stands beside 123.
  for (size_t i = 0; i < found.keywords.size(); ++i) {
    const rq::Keyword& k = found.keywords[i];
    std::printf("%s %8zu  %s %s %8ld\n", static_cast<long>(i) == found.first ? "»" : " ",
                static_cast<size_t>(found.indice) + i, Pad(k.keyword, 32).c_str(),
                Pad(k.base, 8).c_str(), k.number);
  }
  return 0;
}

// Resolves the base name to its identifier, then has LoadArticle gather label, title and text in
// one structure.
int Article(const std::vector<std::string>& argv) {
  Common c;
  bool json = false;
  Options(argv, {}, {{"--json", &json}}, &c);
  if (c.args.size() != 2) return UsageError("article", "article wants a base name and an IDL");
  long idl = 0;
  if (!Number(c.args[1], 0, 0xFFFFFF, &idl))
    return UsageError("article", "the IDL is a number from 0 to 16777215");
  std::string baseAnsi;
  if (!ToAnsi(c.args[0], &baseAnsi)) return Fail("the base name must be Windows-1252 text", 2);
  // Done after the conversion because Upper is given Windows-1252 text, here as in List.
  baseAnsi = qx::text::Upper(baseAnsi);
  Host host;
  if (int r = Start(&host, c)) return r;
  IQXIndexManager5* m = host.manager();
  Bstr bBase(baseAnsi);
  LONG base = -1;
  if (m->GetIDBase(bBase.get(), &base) != S_OK) return Fail("no base is named " + c.args[0]);
  rq::Article a;
  // Whether the manager has the index "Titre" is found out first and passed along with the
  // request.
  HRESULT hr = rq::LoadArticle(m, base, idl, rq::HasIndex(m, "Titre"), &a);
  if (FAILED(hr)) return Fail("reading the article failed: " + HrWords(hr));
  // A successful read can still bring back nothing; that is reported as a missing article, before
  // any output in either format.
  if (a.Empty()) return Fail("no article " + c.args[1] + " in the base " + c.args[0]);
  if (json) {
    std::fputs(rq::Json(a).c_str(), stdout);
    return 0;
  }
  std::printf("base     %s (%ld)\n", a.baseName.c_str(), static_cast<long>(base));
  std::printf("article  %ld", idl);
  // A negative content number means that there is none, so that part of the line is left out.
  if (a.content >= 0) std::printf(", contenu %ld", a.content);
  std::printf("\nlibellé  %s\ntitre    %s\ntexte\n", a.label.c_str(), a.title.c_str());
  if (a.paragraphs.empty()) std::printf("  (aucun texte)\n");
  for (const std::string& p : a.paragraphs) std::printf("  %s\n", p.c_str());
  return 0;
}

}  // namespace

int VerbList(const std::vector<std::string>& args) { return List(args); }
int VerbKeywords(const std::vector<std::string>& args) { return Keywords(args); }
int VerbArticle(const std::vector<std::string>& args) { return Article(args); }

}  // namespace qx::tool
