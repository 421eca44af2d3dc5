// The requests of tools/requests/requests.h: the calls a host makes for each
// kind of search, the rows they give and their JSON form.
#include "tools/requests/requests.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <qx/comptr.h>

#include "platform/com/bstr_util.h"
#include "platform/text/text.h"
#include "records/fold.h"

namespace qx::requests {
namespace {

// Flag word of a sense (column 4 of its element): locution and the two
// relevance markers, the world byte in bits 20-27.
constexpr long kFlagLocution = 0x100;
constexpr long kFlagForme = 0x200;
constexpr long kFlagMot = 0x400;
constexpr long kFlagFeminine = 0x10000;
constexpr long kFlagBothGenders = 0x20000;

// The name criteria that keep every name: any gender (3), single words and
// locutions (2), every category byte (0 to 255).
constexpr const char* kEveryName = "3|2|0|255";

using Clock = std::chrono::steady_clock;

// Fractional milliseconds, so a step shorter than one still shows a value; the steady clock keeps
// the span right when the system time is changed.
double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string U(const std::string& ansi) { return qx::text::AnsiToUtf8(ansi); }

// Empty pieces are dropped: "a//b/" split at '/' gives a and b. Callers that need a piece's
// position to mean something must not use it where a piece can be empty; Run cuts its labels by
// hand for that reason.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  // `start` may equal the size, after a trailing separator or for an empty string: the piece found
  // is then empty and skipped, and the next start ends the loop.
  while (start <= s.size()) {
    size_t p = s.find(sep, start);
    if (p == std::string::npos) p = s.size();
    if (p > start) out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
  return out;
}

// `code` is the operator byte less one, as ReadAnalysis passes it: byte 4 of the string arrives
// here as 3, "et".
const char* OperatorName(int code) {
  switch (code) {
    case 3: return "et";
    case 4: return "ou";
    case 5: return "sauf";
    case 6: return "près de";
    default: return "?";
  }
}

// `analysed` picks the path a kind takes in Run and Answers. The method name is text, used to
// report a failure; the call itself is chosen in CallAnalysed, CallDirect or CallIndex, so a new
// kind needs its case there as well as its entry here.
const std::vector<KindInfo> kKinds = {
    {Kind::kMotCle, "motcle", "mots-clés", "RechercheMotCle", true,
     "des mots, avec et, ou, sauf, près de"},
    {Kind::kIntegrale, "integrale", "texte intégral", "RechercheIntegrale", true,
     "des mots du texte des articles ; *fin cherche une fin de mot"},
    {Kind::kThematique, "thematique", "thèmes", "RechercheThematique", true,
     "des mots qui nomment des thèmes"},
    {Kind::kAtlas, "atlas", "atlas", "RechercheAtlas", true, "des noms de lieux"},
    {Kind::kNoms, "noms", "noms", "RechercheName", false,
     "le début d'un nom, *sa fin, ou début*fin"},
    {Kind::kMotifs, "motifs", "motifs", "SearchByPosition", false,
     "un mot, * pour une lettre quelconque : c*e*al"},
    {Kind::kMots, "mots", "début et fin de mots", "SearchByDebFin", false,
     "le début d'un mot, *sa fin, ou début*fin"},
    {Kind::kIndex, "index", "dans un index", "Search", false,
     "une entrée de l'index choisi ; mot* : commence par, *fin, §mot entier, ET, OU"},
};

// The method of an analysed kind, with the five analysis strings.
HRESULT CallAnalysed(IQXIndexManager5* m, Kind kind, BSTR pivot, BSTR words, BSTR forms,
                     BSTR values, BSTR operators, BYTE world, IQXResult3** list) {
  // The forms come third here, whereas AnalyseChaineRecherche gives them last. All five strings
  // have the same type, so the compiler accepts them in a wrong order.
  switch (kind) {
    case Kind::kMotCle:
      return m->RechercheMotCle(pivot, words, forms, values, operators, world, list);
    case Kind::kIntegrale:
      return m->RechercheIntegrale(pivot, words, forms, values, operators, world, list);
    case Kind::kThematique:
      return m->RechercheThematique(pivot, words, forms, values, operators, world, list);
    case Kind::kAtlas:
      return m->RechercheAtlas(pivot, words, forms, values, operators, world, list);
    default:
      return E_INVALIDARG;
  }
}

// The method of a kind that takes the typed text as its own arguments.
HRESULT CallDirect(IQXIndexManager5* m, Kind kind, const std::string& text,
                   IQXResult3** list) {
  // "début", "*fin" or "début*fin": the text before the first star is the
  // beginning, the text after it the ending.
  const size_t star = text.find('*');
  // Without a star, substr takes the whole text as the beginning and the ending is empty. "c*al"
  // gives "c" and "al"; in "a*b*c" the second star stays in the ending, "b*c".
  Bstr begin(qx::com::AnsiToBstr(text.substr(0, star)));
  Bstr end(qx::com::AnsiToBstr(star == std::string::npos ? "" : text.substr(star + 1)));
  if (kind == Kind::kNoms) {
    Bstr criteria(qx::com::AnsiToBstr(kEveryName));
    return m->RechercheName(begin.get(), end.get(), criteria.get(), list);
  }
  if (kind == Kind::kMots) {
    Bstr option(qx::com::AnsiToBstr(""));
    return m->SearchByDebFin(begin.get(), end.get(), option.get(), list);
  }
  if (kind == Kind::kMotifs) {
    // Words of as many letters as the pattern has positions: the option
    // "|0_N" keeps the elements whose identifier has N in its low byte,
    // where the word list keeps a word's length.
    Bstr pattern(qx::com::AnsiToBstr(text));
    // The text is Windows-1252, one byte per letter, so its size is the number of positions, stars
    // included: "c*e*al" gives "|0_6". With UTF-8 text an accented letter would count twice.
    Bstr option(qx::com::AnsiToBstr("|0_" + std::to_string(text.size())));
    return m->SearchByPosition(pattern.get(), option.get(), list);
  }
  // The analysed kinds and kIndex have their own calls; reaching this with one of them is an error
  // of the caller.
  return E_INVALIDARG;
}

// A search of the index `index` (Search).
HRESULT CallIndex(IQXIndexManager5* m, const std::string& index, const std::string& text,
                  IQXResult3** list) {
  Bstr name(qx::com::AnsiToBstr(index)), query(qx::com::AnsiToBstr(text));
  return m->Search(name.get(), query.get(), list);
}


// The name of a base, or its number when it has none (GetBase).
std::string BaseName(IQXIndexManager5* m, long base) {
  // The name alone decides, not the result of GetBase: when none is given, base 7 shows as "7", so
  // a row has something to show as its base.
  Bstr name;
  m->GetBase(base, name.out());
  std::string utf8 = name.utf8();
  return utf8.empty() ? std::to_string(base) : utf8;
}

// Which fields follow the base depends on the kind, so a reader of the JSON must look at the
// answer's kind first. The comma goes before every row but the first, which is why rows must be
// appended in order from 0.
void AppendRow(std::string* out, const Answer& a, size_t i) {
  const Row& r = a.rows[i];
  char head[64];
  // Ranks count from 1 over the whole result, not the page: with offset 20, the first row shown
  // has rank 21. The fixed text and a 64-bit number fit the buffer with room to spare.
  std::snprintf(head, sizeof head, "%s\n  {\"rank\": %zu, ", i ? "," : "", a.offset + i + 1);
  *out += head;
  *out += "\"label\": " + JsonString(r.label);
  // Word-list rows have no title: the word is its own label.
  if (!WordList(a.kind)) *out += ", \"title\": " + JsonString(r.title);
  *out += ", \"base\": " + JsonString(r.base) + ", \"base_index\": " + std::to_string(r.baseIndex);
  // col[0] to col[2] are the entry's numbers and col[4] tells whether it is a list; col[3], the
  // base, is already written above as base_index.
  if (a.kind == Kind::kIndex) {
    // An entry of the index searched: its three numbers.
    *out += ", \"numbers\": [" + std::to_string(r.e.col[0]) + ", " + std::to_string(r.e.col[1]) +
            ", " + std::to_string(r.e.col[2]) + "], \"list\": " +
            (r.e.col[4] == 1 ? "true" : "false");
  } else if (a.kind == Kind::kIntegrale) {
    // A full-text hit stands for its content (docs/records.md).
    *out += ", \"content\": " + std::to_string(r.e.col[1]) +
            ", \"occurrences\": " + std::to_string(Occurrences(r));
  } else {
    *out += ", \"idl\": " + std::to_string(r.e.col[0]) +
            ", \"content\": " + std::to_string(r.e.col[1]);
    // Word-list rows end with their two numbers. For the others the worlds are spelled out from
    // the flag word: 0x600000 shifted by 20 leaves 6, worlds 2 and 4.
    if (!WordList(a.kind)) {
      std::string worlds;
      for (int w : Worlds((r.e.col[2] >> 20) & 0xFF))
        worlds += (worlds.empty() ? "" : ", ") + std::to_string(w);
      *out += ", \"flags\": " + std::to_string(r.e.col[2]) + ", \"worlds\": [" + worlds +
              "], \"markers\": " + JsonString(RowMarks(a.kind, r.e.col[2]));
    }
  }
  *out += ", \"element\": " + JsonString(U(r.e.raw)) + "}";
}

}  // namespace


const std::vector<KindInfo>& Kinds() { return kKinds; }

// Gives a reference in every case, so callers need no null check; a kind absent from the table
// gets the first entry.
const KindInfo& Info(Kind kind) {
  for (const KindInfo& k : kKinds)
    if (k.kind == kind) return k;
  return kKinds.front();
}

// The comparison is exact, letter case included. The pointer leads into the static table: callers
// never free it and may keep it.
const KindInfo* FindKind(std::string_view name) {
  for (const KindInfo& k : kKinds)
    if (name == k.name) return &k;
  return nullptr;
}

// The arguments are chosen per kind so that the call costs little and finds nothing. The list it
// may give is released when `list` goes out of scope.
bool Answers(IQXIndexManager5* m, Kind kind) {
  qx::com::ComPtr<IQXResult3> list;
  HRESULT hr;
  if (Info(kind).analysed) {
    Bstr empty(qx::com::AnsiToBstr(""));
    // One empty string serves for all five arguments; `empty` owns it and must outlive the call.
    BSTR e = empty.get();
    hr = CallAnalysed(m, kind, e, e, e, e, e, 0, list.Put());
  } else if (kind == Kind::kNoms) {
    // A beginning no name has, and criteria that keep nothing: a lookup of
    // one key, not a read of the whole index.
    Bstr begin(qx::com::AnsiToBstr("zzzzzzzzzzzz")), end(qx::com::AnsiToBstr(""));
    Bstr criteria(qx::com::AnsiToBstr("3|3|0|0"));
    hr = m->RechercheName(begin.get(), end.get(), criteria.get(), list.Put());
  } else if (kind == Kind::kIndex) {
    // No index of that name: no list, at once.
    hr = CallIndex(m, "", "", list.Put());
  } else {
    // A star alone: a pattern that names no letter (motifs), neither a
    // beginning nor an ending (mots); an empty list at once.
    hr = CallDirect(m, kind, "*", list.Put());
  }
  // Any other result counts as an answer, failures included: the question is whether the method
  // exists, not whether this call succeeded.
  return hr != E_NOTIMPL;
}

// The strings run in parallel: byte i of `values` describes word i of `wordsAnsi`. The result is
// for display; Run hands the method the original strings, not this reading of them.
Analysis ReadAnalysis(const std::string& pivotAnsi, const std::string& wordsAnsi,
                      const std::string& values, const std::string& operatorCodes,
                      const std::string& formsAnsi) {
  Analysis a;
  a.pivot = U(pivotAnsi);
  std::vector<std::string> w = Split(wordsAnsi, '/');
  // A value byte is stored one higher than its meaning, so byte 2 means 1, a number. Such a word
  // goes in both lists: `numbers` repeats part of `words` and does not replace it. A `values`
  // shorter than the words leaves the rest as plain words.
  for (size_t i = 0; i < w.size(); ++i) {
    a.words.push_back(U(w[i]));
    if (i < values.size() && static_cast<signed char>(values[i]) - 1 == 1)
      a.numbers.push_back(U(w[i]));
  }
  // The operator bytes are stored one higher too: byte 5 becomes 4, "ou". The signed cast gives
  // the same reading whether char is signed or not on the platform.
  for (char c : operatorCodes) a.operators.push_back(OperatorName(static_cast<signed char>(c) - 1));
  // Words are separated by '/', the forms of one word by '|', and a lone space stands for no form:
  // "va|aller/ /mer" gives va, aller, mer. The grouping by word is not kept.
  for (const std::string& group : Split(formsAnsi, '/'))
    for (const std::string& f : Split(group, '|'))
      if (f != " ") a.forms.push_back(U(f));
  return a;
}

// "mer|12|34|5|0|7" gives the text "mer" and the columns 12, 34, 5, 0, 7. Columns the element
// lacks stay 0, so a short element cannot be told from one with zeros except by `raw`.
Element ParseElement(const std::string& e) {
  Element r;
  r.raw = e;
  size_t p = e.find('|');
  r.text = e.substr(0, p);
  // Each turn reads the piece after the bar at p, then moves p to the next bar. An element without
  // a bar skips the loop and is all text; a sixth number is ignored.
  for (int k = 0; k < 5 && p != std::string::npos; ++k) {
    size_t q = e.find('|', p + 1);
    std::string piece = e.substr(p + 1, q == std::string::npos ? std::string::npos : q - p - 1);
    char* end = nullptr;
    long v = std::strtol(piece.c_str(), &end, 10);
    // The first piece that does not start with a number ends the reading, an empty one included:
    // columns after it are not filled, even if they are numeric.
    if (end == piece.c_str()) break;
    r.col[k] = v;
    p = q;
  }
  return r;
}

// The order is analysis, search, page, labels. Labels, titles and base names cost calls to the
// manager, so they are read for the page shown only, after sorting and cutting.
HRESULT Run(IQXIndexManager5* m, const Request& request, Answer* answer,
            std::string* failedMethod) {
  *answer = Answer();
  answer->kind = request.kind;
  const KindInfo& info = Info(request.kind);
  Clock::time_point t0 = Clock::now();
  qx::com::ComPtr<IQXResult3> list;
  HRESULT hr;
  // Kinds without an analysis leave t1 at t0, so they report 0 ms for it and the search is timed
  // from the start.
  Clock::time_point t1 = t0;
  if (info.analysed) {
    Bstr text(qx::com::AnsiToBstr(request.text));
    Bstr pivot, words, values, operators, forms;
    hr = m->AnalyseChaineRecherche(text.get(), pivot.out(), words.out(), values.out(),
                                   operators.out(), forms.out());
    if (FAILED(hr)) {
      *failedMethod = "AnalyseChaineRecherche";
      return hr;
    }
    t1 = Clock::now();
    answer->analysed = true;
    answer->analysis = ReadAnalysis(pivot.ansi(), words.ansi(), values.ansi(), operators.ansi(),
                                    forms.ansi());
    // The method gets the strings just as the analysis gave them, still owned by the Bstr
    // variables above. The world is cut to its low byte.
    hr = CallAnalysed(m, request.kind, pivot.get(), words.get(), forms.get(), values.get(),
                      operators.get(), static_cast<BYTE>(request.world), list.Put());
  } else if (request.kind == Kind::kIndex) {
    hr = CallIndex(m, request.index, request.text, list.Put());
    // S_FALSE is a success code: callers must compare with S_OK, since SUCCEEDED would accept this
    // answer without a list.
    if (SUCCEEDED(hr) && !list) {
      *failedMethod = info.method;
      return S_FALSE;
    }
  } else {
    hr = CallDirect(m, request.kind, request.text, list.Put());
  }
  if (FAILED(hr)) {
    *failedMethod = info.method;
    return hr;
  }
  Clock::time_point t2 = Clock::now();
  std::vector<Element> results;
  // For the other kinds a missing list counts as no result, and the answer is S_OK with a total of
  // 0.
  if (list) {
    LONG n = 0;
    list->GetCount(&n);
    for (LONG i = 0; i < n; ++i) {
      Bstr e;
      // An element that cannot be read is left out, so `results`, and the total taken from it, may
      // be smaller than the list's count.
      if (list->Get(i, e.out()) == S_OK) results.push_back(ParseElement(e.ansi()));
    }
  }

  // Full-text contents come in content order: the most occurrences first
  // (the last column), contents of equal counts in content order.
  if (request.kind == Kind::kIntegrale)
    std::stable_sort(results.begin(), results.end(),
                     [](const Element& a, const Element& b) { return a.col[4] > b.col[4]; });

  // The page shown: `limit` results from `offset`.
  const size_t first = std::min(results.size(), request.offset);
  const size_t shown = request.limit == 0 ? results.size() - first
                                          : std::min(results.size() - first, request.limit);
  answer->total = results.size();
  answer->offset = first;
  answer->rows.resize(shown);
  // Both branches need at least one row: an empty page makes no further call to the manager.
  if (shown > 0 && request.kind == Kind::kIndex) {
    // Entries: their own text is the label.
    for (size_t i = 0; i < shown; ++i) {
      Row& row = answer->rows[i];
      row.e = results[first + i];
      row.baseIndex = row.e.col[3];
      row.label = U(row.e.text);
      if (request.titles) {
        Bstr title;
        // The first argument selects the title; LoadArticle passes 0 there for the label. The
        // result is not checked, so a title that fails does not fail the page.
        m->SearchLibelle(1, row.e.col[0], row.baseIndex, title.out());
        row.title = title.utf8();
      }
      row.base = BaseName(m, row.baseIndex);
    }
  } else if (shown > 0) {
    // Looked up once for the whole page. AtlasBase never gives a negative number, so -1 can stand
    // for "use the base of the element".
    const long atlas = request.kind == Kind::kAtlas ? AtlasBase(m) : -1;
    std::string idls, contents;
    std::u16string bases;
    for (size_t i = 0; i < shown; ++i) {
      Row& row = answer->rows[i];
      row.e = results[first + i];
      row.baseIndex = atlas >= 0 ? atlas : row.e.col[3];
      // The three strings describe the rows in parallel, one item per row in page order; leaving a
      // row out of one of them would shift the labels of those after it.
      idls += std::to_string(row.e.col[0]) + "|";
      contents += std::to_string(row.e.col[1]) + "|";
      // One character per row, the base plus one: bases 0 and 3 become characters 1 and 4, so base
      // 0 is not a zero character.
      bases.push_back(static_cast<char16_t>((row.baseIndex + 1) & 0xFF));
    }
    Bstr bIdls(qx::com::AnsiToBstr(idls)), bContents(qx::com::AnsiToBstr(contents));
    // Made from the counted characters and not through AnsiToBstr, because they hold numbers, not
    // text in a code page.
    Bstr bBases(SysAllocStringLen(bases.data(), static_cast<UINT>(bases.size())));
    Bstr labels;
    const bool words = WordList(request.kind);
    // Word-list rows are looked up by content alone; the others need the IDL as well. Both calls
    // give their labels in the same form, so the reading below serves for both.
    hr = words ? m->SearchGraphie(bContents.get(), bBases.get(), static_cast<LONG>(shown),
                                  labels.out())
               : m->SearchListeLibelle(bIdls.get(), bContents.get(), bBases.get(),
                                       static_cast<LONG>(shown), labels.out());
    if (FAILED(hr)) {
      *failedMethod = words ? "SearchGraphie" : "SearchListeLibelle";
      *answer = Answer();
      return hr;
    }
    // "label|number|" per result, in order.
    std::vector<std::string> pieces;
    // Empty pieces are kept here, unlike in Split: two pieces belong to each row, and a dropped
    // one would give the following rows the wrong label.
    std::string all = labels.ansi();
    size_t start = 0;
    for (size_t p; (p = all.find('|', start)) != std::string::npos; start = p + 1)
      pieces.push_back(all.substr(start, p - start));
    for (size_t i = 0; i < shown; ++i) {
      Row& row = answer->rows[i];
      // From "mer|12|eau|15|", row 0 takes piece 0, "mer", and row 1 piece 2, "eau". A string with
      // too few pieces gives "?" to the rows left over.
      row.label = 2 * i < pieces.size() ? U(pieces[2 * i]) : "?";
      // A word the list has no spelling for.
      if (words && row.label == "No Graphie") row.label.clear();
      if (request.titles && !words) {
        Bstr title;
        m->SearchLibelle(1, row.e.col[0], row.baseIndex, title.out());
        row.title = title.utf8();
      }
      row.base = BaseName(m, row.baseIndex);
    }
  }
  Clock::time_point t3 = Clock::now();
  answer->msAnalysis = Ms(t0, t1);
  answer->msSearch = Ms(t1, t2);
  answer->msLabels = Ms(t2, t3);
  return S_OK;
}

// Walks two lists in step: item i of `positions` belongs to item i of `words`. Either list may be
// missing; without `words` the page is empty and the result still S_OK.
HRESULT Keywords(IQXIndexManager5* m, const std::string& beginningAnsi, long n,
                 KeywordPage* page) {
  *page = KeywordPage();
  Bstr beginning(qx::com::AnsiToBstr(beginningAnsi));
  qx::com::ComPtr<IQXResult3> words, positions;
  LONG indice = 0;
  HRESULT hr = m->SearchKeyword2(beginning.get(), n, words.Put(), &indice, positions.Put());
  if (FAILED(hr)) return hr;
  page->indice = indice;
  LONG count = 0;
  if (words) words->GetCount(&count);
  for (LONG i = 0; i < count; ++i) {
    Bstr word, position;
    if (words->Get(i, word.out()) != S_OK) continue;
    Keyword k;
    k.keyword = word.utf8();
    // The second list holds "number|base" beside each keyword.
    if (positions && positions->Get(i, position.out()) == S_OK) {
      std::string p = position.ansi();
      // strtol stops at the bar, so "57|2" gives number 57 here and base 2 from the part after it.
      // Without a bar the base stays 0.
      k.number = std::strtol(p.c_str(), nullptr, 10);
      size_t bar = p.find('|');
      if (bar != std::string::npos) k.baseIndex = std::strtol(p.c_str() + bar + 1, nullptr, 10);
    }
    k.base = BaseName(m, k.baseIndex);
    // Set once, by the first match, and before the keyword is added, so the size is its place in
    // `keywords`. The list's own index would be off after a skipped element. The comparison works
    // on the Windows-1252 text, not on k.keyword.
    if (page->first < 0 && qx::records::StartsFolded(word.ansi(), beginningAnsi))
      page->first = static_cast<long>(page->keywords.size());
    page->keywords.push_back(std::move(k));
  }
  return S_OK;
}

// `first` is written as it is, -1 included, so a reader must test it before using it as an index
// into the keywords.
std::string Json(const std::string& beginningUtf8, const KeywordPage& page) {
  std::string out = "{\"beginning\": " + JsonString(beginningUtf8) +
                    ", \"indice\": " + std::to_string(page.indice) +
                    ", \"first\": " + std::to_string(page.first) + ", \"keywords\": [";
  for (size_t i = 0; i < page.keywords.size(); ++i) {
    const Keyword& k = page.keywords[i];
    out += std::string(i ? "," : "") + "\n  {\"keyword\": " + JsonString(k.keyword) +
           ", \"base\": " + JsonString(k.base) +
           ", \"base_index\": " + std::to_string(k.baseIndex) +
           ", \"number\": " + std::to_string(k.number) + "}";
  }
  out += page.keywords.empty() ? "]}\n" : "\n ]}\n";
  return out;
}

std::vector<std::string> IndexNames(IQXIndexManager5* m) {
  std::vector<std::string> out;
  LONG n = 0;
  m->GetNbIndex(&n);
  for (LONG i = 0; i < n; ++i) {
    Bstr name;
    m->GetIndex(i, name.out());
    out.push_back(name.ansi());
  }
  return out;
}

// Reads all the names from the manager at each call; a host that asks often can keep the answer
// for as long as its catalogue stays the same.
bool HasIndex(IQXIndexManager5* m, const std::string& nameAnsi) {
  for (const std::string& name : IndexNames(m))
    if (qx::text::EqualNoCase(name, nameAnsi)) return true;
  return false;
}

// Only the label, the title and a stream that fails otherwise than by E_NOTIMPL fail the call. A
// missing content leaves -1, and a manager without LoadDataStream still gives S_OK with label and
// title.
HRESULT LoadArticle(IQXIndexManager5* m, long base, long idl, bool titles, Article* article) {
  *article = Article();
  article->base = base;
  article->idl = idl;
  article->baseName = BaseName(m, base);
  Bstr label, title, text;
  // 0 asks for the label, 1 below for the title. Both are copied to the article only once both
  // have been read.
  HRESULT hr = m->SearchLibelle(0, idl, base, label.out());
  if (FAILED(hr)) return hr;
  if (titles) {
    hr = m->SearchLibelle(1, idl, base, title.out());
    if (FAILED(hr)) return hr;
  }
  article->label = label.utf8();
  article->title = title.utf8();
  Bstr keyword(qx::com::AnsiToBstr("KEYWORD"));
  qx::com::ComPtr<IQXResult3> articles;
  hr = m->SearchSecondaire(keyword.get(), idl, articles.Put());
  if (hr == S_OK && articles) {
    LONG n = 0;
    articles->GetCount(&n);
    for (LONG i = 0; i < n; ++i) {
      Bstr e;
      if (articles->Get(i, e.out()) != S_OK) continue;
      Element el = ParseElement(e.ansi());
      // The same IDL can occur in several bases, so the element's base must match. The loop runs
      // on to the end: of several matches the last one counts.
      if (el.col[3] == base) article->content = el.col[1];
    }
  }
  Bstr baseName;
  m->GetBase(base, baseName.out());
  // The name is asked for again because the stream's name needs it in Windows-1252, without
  // BaseName's conversion or its number in place of a missing name: base ATLAS and IDL 12 give
  // "ATLAS_12".
  Bstr stream(qx::com::AnsiToBstr(baseName.ansi() + "_" + std::to_string(idl)));
  hr = m->LoadDataStream(stream.get(), text.out());
  // Not an error: textAvailable stays false, which tells a host that the text cannot be had, as
  // against an article whose stream is empty.
  if (hr == E_NOTIMPL) return S_OK;
  if (FAILED(hr)) return hr;
  article->textAvailable = true;
  // Every string of the stream followed by "|".
  std::string all = text.ansi();
  // A paragraph ends at its bar, and empty ones are kept: "Un||Deux|" gives three, the second
  // empty. Text after the last bar is not taken.
  size_t start = 0;
  for (size_t p; (p = all.find('|', start)) != std::string::npos; start = p + 1)
    article->paragraphs.push_back(U(all.substr(start, p - start)));
  return S_OK;
}

std::string Json(const Article& a) {
  return "{\"base\": " + JsonString(a.baseName) + ", \"base_index\": " + std::to_string(a.base) +
         ", \"idl\": " + std::to_string(a.idl) + ", \"content\": " + std::to_string(a.content) +
         ", \"label\": " + JsonString(a.label) +
         ", \"title\": " + JsonString(a.title) +
         ", \"text_available\": " + (a.textAvailable ? "true" : "false") +
         ", \"paragraphs\": " + JsonStrings(a.paragraphs) + "}\n";
}

// Gives the value of each bit set, not its position: 6 gives 2 and 4. Only the low eight bits are
// looked at, lowest first.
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
  // The last of several is joined by " et ", those between by a comma: 7 gives "mondes 1, 2 et 4".
  for (size_t i = 0; i < w.size(); ++i)
    out += (i == 0 ? "" : i + 1 == w.size() ? " et " : ", ") + std::to_string(w[i]);
  return out;
}

// Neither relevance bit set means the whole request matched. For example 0x600300 has the forme
// bit, the locution bit and world byte 6: "forme canonique, locution, mondes 2 et 4".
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

// The low byte is the category and the other bits add to it: 0x10105 gives "catégorie 5, locution,
// féminin".
std::string NameMarks(long flags) {
  std::string m = "catégorie " + std::to_string(flags & 0xFF);
  if (flags & kFlagLocution) m += ", locution";
  if (flags & kFlagFeminine) m += ", féminin";
  if (flags & kFlagBothGenders) m += ", les deux genres";
  return m;
}

// The same flag word is read differently for each kind, so the kind must be the one that produced
// the row. For a theme, 0x400100 gives "locution, monde 4".
std::string RowMarks(Kind kind, long flags) {
  switch (kind) {
    case Kind::kMotCle:
      return Markers(flags);
    case Kind::kNoms:
      return NameMarks(flags);
    case Kind::kThematique:
      return std::string(flags & kFlagLocution ? "locution, " : "") +
             WorldsText((flags >> 20) & 0xFF);
    default:
      return "";
  }
}

long AtlasBase(IQXIndexManager5* m) {
  Bstr name(qx::com::AnsiToBstr("ATLAS"));
  LONG base = -1;
  // Starting from -1 also catches a call that succeeds without setting a base. Falling back to 0
  // keeps the result usable as a base, which Run relies on to tell the atlas from other kinds.
  if (m->GetIDBase(name.get(), &base) != S_OK || base < 0) return 0;
  return base;
}

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string JsonStrings(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + JsonString(items[i]);
  return out + "]";
}

// "request" is null for the kinds without an analysis, so a reader must test it before looking for
// the words. The total counts every result, the list only the page; a page past the end gives an
// empty list with the true total.
std::string Json(const Answer& a) {
  std::string out = "{\"kind\": " + JsonString(Info(a.kind).name) + ", \"request\": ";
  if (a.analysed) {
    const Analysis& an = a.analysis;
    out += "{\"pivot\": " + JsonString(an.pivot) + ", \"words\": " + JsonStrings(an.words) +
           ", \"numbers\": " + JsonStrings(an.numbers) +
           ", \"operators\": " + JsonStrings(an.operators) +
           ", \"forms\": " + JsonStrings(an.forms) + "}";
  } else {
    out += "null";
  }
  out += ",\n \"total\": " + std::to_string(a.total) + ", \"offset\": " +
         std::to_string(a.offset) + ", \"results\": [";
  for (size_t i = 0; i < a.rows.size(); ++i) AppendRow(&out, a, i);
  out += a.rows.empty() ? "]" : "\n ]";
  out += ", \"suggestions\": " + JsonStrings(a.suggestions) + "}\n";
  return out;
}

}  // namespace qx::requests
