// What the verbs that act as a host of the index manager share: the
// options --root and --file, starting the manager, owned BSTRs, the
// elements of a result list and their columns, and French rows in UTF-8.
#pragma once

#include <qx/com.h>
#include <qx/qxindex3.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/com/bstr_util.h"
#include "tools/qxindex/host.h"

namespace qx::tool {

// The registry root that tools/demo.sh configures.
inline constexpr const char* kDefaultRoot = "SOFTWARE\\Dorvale\\Encyclopedie";

using qx::com::Bstr;

// Windows-1252 -> UTF-8.
std::string U(const std::string& ansi);
// UTF-8 -> Windows-1252; false when the text is not UTF-8 or holds a
// character Windows-1252 cannot hold.
bool ToAnsi(const std::string& utf8, std::string* ansi);
// A decimal number from lo to hi, nothing else.
bool Number(const std::string& s, long lo, long hi, long* v);

// The elements of a list (Windows-1252); none for a null list.
std::vector<std::string> Elements(IQXResult3* list);

// Text, then the integer columns of an element (the split reading, at
// least five numbers: IDL, content, flag word, base, last).
struct Columns {
  std::string text;
  std::vector<long> n;
};
Columns Split(const std::string& e);

// Pads UTF-8 text to `width` characters (longer text is kept whole).
std::string Pad(const std::string& utf8, size_t width);
// The name of base `base` (UTF-8), or its number when it has none.
std::string BaseName(IQXIndexManager5* m, long base);

// The options every such verb takes, and its positional arguments.
struct Common {
  std::string root = kDefaultRoot, file = "INDEX.CAT";
  std::vector<std::string> args;
};

// Reads --root, --file and the verb's own options (`own`: name -> where
// its value goes; `flags`: name -> set when present); every other word is
// a positional argument. (The verb table has already refused unknown
// options.)
void Options(const std::vector<std::string>& argv,
             std::vector<std::pair<std::string, std::string*>> own,
             std::vector<std::pair<std::string, bool*>> flags, Common* c);

// The value of --limit (rows shown, 0: all); false after the usage error
// of `verb`, its exit code in *rc.
bool LimitOption(const std::string& text, const char* verb, long* limit, int* rc);

// Starts the manager; 0, or the exit code after the failure was printed.
int Start(Host* host, const Common& c);

// The five analysis strings of a typed request (AnalyseChaineRecherche).
struct Analysed {
  Bstr pivot, words, values, operators, forms;
};
HRESULT Analyse(IQXIndexManager5* m, const std::string& requestAnsi, Analysed* a);

// The texts of "text|number|" items, in order (SearchListeLibelle and
// SearchGraphie answer such lists).
std::vector<std::string> LabelItems(const std::string& answer);
// The labels (UTF-8) of elements, through SearchListeLibelle: one per
// element, "?" when there is none.
std::vector<std::string> Labels(IQXIndexManager5* m, const std::vector<Columns>& elements);
// The stored spellings (Windows-1252) of word-list elements, through
// SearchGraphie: one per element, "" when there is none.
std::vector<std::string> Spellings(IQXIndexManager5* m, const std::vector<Columns>& elements);

}  // namespace qx::tool
