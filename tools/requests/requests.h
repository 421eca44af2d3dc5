// The encyclopedia's requests as its interface makes them, on a loaded index
// manager, for the hosts of this tree: `qxindex search` and `qxindex serve`
// print the same rows because both run them here.
//
// A request is typed text in Windows-1252 (callers convert at their own
// edge: the command line and HTTP speak UTF-8); an answer is UTF-8, ready to
// show. Each kind of search is one entry of Kinds(): the analysed kinds go
// through AnalyseChaineRecherche and then their method with the five
// analysis strings and the world byte; the others call their method with
// the typed text as their own arguments. The labels of the rows shown come
// from SearchListeLibelle, their titles from SearchLibelle, their base names
// from GetBase.
//
// Threads: every function here only calls interface methods of the manager
// it is given and keeps no state, so several threads may run requests on one
// manager at once as far as the manager allows it (docs/catalogue.md).
#pragma once

#include <qx/com.h>
#include <qx/qxindex3.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/bstr_util.h"

namespace qx::requests {

using qx::com::Bstr;

// The kinds of search, as the page and the command line name them.
enum class Kind { kMotCle, kIntegrale, kThematique, kAtlas, kNoms, kMotifs, kMots, kIndex };

// Kinds whose rows are words of the word list: their labels are their
// spellings (SearchGraphie), they have no title.
inline bool WordList(Kind k) { return k == Kind::kMotifs || k == Kind::kMots; }

struct KindInfo {
  Kind kind;
  const char* name;    // "motcle": the API's and the command line's name
  const char* label;   // "mots-clés": the page's French name
  const char* method;  // "RechercheMotCle"
  bool analysed;       // the text goes through AnalyseChaineRecherche first
  const char* help;    // one French line: what to type
};

// Every kind, in the order the page offers them.
const std::vector<KindInfo>& Kinds();
const KindInfo& Info(Kind kind);
// The kind of that name, or null.
const KindInfo* FindKind(std::string_view name);

// Whether the manager answers the kind's method: one harmless call (empty
// or matchless arguments) that does not answer E_NOTIMPL. The manager must
// be loaded, and nothing else may run on it while this runs for the first
// time if the method builds tables on first use.
bool Answers(IQXIndexManager5* manager, Kind kind);

// The analysis of a request, read from the five strings
// AnalyseChaineRecherche gives: the pivot, the words, which of them are
// numbers, the operators between them and the canonical forms (UTF-8).
struct Analysis {
  std::string pivot;
  std::vector<std::string> words, numbers, operators, forms;
};
Analysis ReadAnalysis(const std::string& pivotAnsi, const std::string& wordsAnsi,
                      const std::string& values, const std::string& operatorCodes,
                      const std::string& formsAnsi);

// An element string read by position: its text, then up to five integers
// (docs/records.md: IDL, content, flag word, base, last field).
struct Element {
  std::string text;  // Windows-1252
  long col[5] = {0, 0, 0, 0, 0};
  std::string raw;   // the whole element, Windows-1252
};
Element ParseElement(const std::string& element);

// One result as it is shown (UTF-8).
struct Row {
  Element e;
  long baseIndex = 0;  // the base it is read in: its element's, but for
                       // atlas entries, which name none (kAtlas)
  std::string label;
  std::string title;
  std::string base;  // the base's name, or its number when it has none
};

struct Request {
  Kind kind = Kind::kMotCle;
  std::string text;    // Windows-1252, as typed
  std::string index;   // kIndex: the index searched (Windows-1252)
  int world = 0;       // world byte, 0: every world
  size_t offset = 0;   // rows skipped
  size_t limit = 20;   // rows shown, 0: all
  // Read the rows' titles (SearchLibelle, index "Titre"). A host clears it
  // when the catalogue has no "Titre" (HasIndex): each lookup would show
  // the manager's message about the missing index.
  bool titles = true;
};

// The catalogue's indexes (GetNbIndex, GetIndex), in catalogue order,
// Windows-1252; and whether it lists `name` (letter case ignored).
std::vector<std::string> IndexNames(IQXIndexManager5* manager);
bool HasIndex(IQXIndexManager5* manager, const std::string& nameAnsi);

struct Answer {
  Kind kind = Kind::kMotCle;
  bool analysed = false;  // `analysis` holds the request's analysis
  Analysis analysis;
  size_t total = 0;       // every result
  size_t offset = 0;      // rank - 1 of rows[0] (at most total)
  std::vector<Row> rows;  // the page shown
  // Words proposed when nothing answers (UTF-8): the host fills them
  // (qxindex search does, from the word list; docs/suggestions.md).
  std::vector<std::string> suggestions;
  // Milliseconds of each step: analysis, search, labels (with titles and
  // base names).
  double msAnalysis = 0, msSearch = 0, msLabels = 0;
};

// The base the atlas entries are read in: its identifiers name no base, so
// their labels and titles are those of the base named "ATLAS" (base 0 when
// the catalogue has none).
long AtlasBase(IQXIndexManager5* manager);

// Runs the request. S_OK with *answer filled; S_FALSE when the method gave
// no list at all (kIndex: an index that cannot be loaded); otherwise the
// failing HRESULT. Unless S_OK, *failedMethod names the method and the
// answer is empty.
//
// kIndex (the scan search of one index, Search) has no analysis and no
// label lookup: a row's label is the entry's text; its numbers are the
// element's columns 2 to 4 (docs/query-language.md, "Plain searches").
HRESULT Run(IQXIndexManager5* manager, const Request& request, Answer* answer,
            std::string* failedMethod);

// The alphabetical keyword list around a beginning (SearchKeyword2): up to
// n keywords before the first one that begins with it and n after.
struct Keyword {
  std::string keyword;  // UTF-8
  std::string base;     // the base's name, or its number
  long baseIndex = 0;
  long number = 0;      // the number the method gives beside the keyword
};
struct KeywordPage {
  long indice = 0;  // the table position of keywords[0] (pl_Indice)
  long first = -1;  // the first keyword that begins with the beginning,
                    // letter case and accents ignored; -1: none
  std::vector<Keyword> keywords;
};
HRESULT Keywords(IQXIndexManager5* manager, const std::string& beginningAnsi, long n,
                 KeywordPage* page);
// {"beginning": ..., "indice": ..., "first": ..., "keywords": [{"keyword",
// "base", "base_index", "number"}, ...]}
std::string Json(const std::string& beginningUtf8, const KeywordPage& page);

// An article as the page shows it: its label and title (SearchLibelle),
// its content (the article of that base among SearchSecondaire("KEYWORD",
// IDL)) and, when the manager answers LoadDataStream, the paragraphs of its
// data stream, named "<BASE>_<IDL>" (docs/sample.md).
struct Article {
  long base = 0;
  std::string baseName;  // UTF-8
  long idl = 0;
  long content = -1;     // -1: not found
  std::string label, title;  // UTF-8
  bool textAvailable = false;  // LoadDataStream answered
  std::vector<std::string> paragraphs;  // UTF-8, in stored order
  bool Empty() const { return label.empty() && content < 0 && paragraphs.empty(); }
};
// `titles` as in Request.
HRESULT LoadArticle(IQXIndexManager5* manager, long base, long idl, bool titles,
                    Article* article);
std::string Json(const Article& article);

// Worlds of a world byte, one per bit (1, 2, 4, ...), and in French:
// "monde 4", "mondes 2 et 4", "aucun monde".
std::vector<int> Worlds(long worldByte);
std::string WorldsText(long worldByte);
// The relevance markers of a flag word (docs/records.md), in French:
// "forme canonique, locution, mondes 2 et 4".
std::string Markers(long flags);
// What the name search reads of a flag word, in French: "catégorie 5,
// locution, féminin" (docs/records.md: category byte, locution, feminine,
// both genders).
std::string NameMarks(long flags);
// The markers a row of that kind shows: Markers for the keyword search
// (the one that sets the relevance markers), NameMarks for the names, the
// locution and the worlds for the themes, nothing for the others.
std::string RowMarks(Kind kind, long flags);
// The occurrence count of a full-text row (its last column).
inline long Occurrences(const Row& row) { return row.e.col[4]; }

// The answer as one JSON object (UTF-8, ending with a newline): the kind,
// the analysis, the total, the offset and the rows. docs/qxindex.md and
// docs/serve.md describe it; `qxindex search --json` prints it and
// `qxindex serve` answers it.
std::string Json(const Answer& answer);

// JSON text of a UTF-8 string, quotes included; control bytes escaped.
std::string JsonString(std::string_view utf8);
std::string JsonStrings(const std::vector<std::string>& utf8);

}  // namespace qx::requests
