/*
 * Turns command words into calls on the index manager, and its answers into rows. Options fills a
 * Common, from which Start brings the manager up; Elements and Split then break a result list into
 * Columns. Labels and Spellings pack those columns into parallel lists for one call and match the
 * answer to the elements by position. Text exchanged with the manager is Windows-1252; U converts
 * it for display, while Spellings leaves it as it came.
 */
#include "tools/qxindex/host_rows.h"

#include <algorithm>
#include <cstdlib>

#include "platform/text/text.h"
#include "tools/qxindex/verbs.h"

namespace qx::tool {

std::string U(const std::string& ansi) { return qx::text::AnsiToUtf8(ansi); }

// The elements of a list (Windows-1252).
std::vector<std::string> Elements(IQXResult3* list) {
  std::vector<std::string> out;
  if (!list) return out;
  // Starting from 0 makes a GetCount that fails without writing give an empty result.
  LONG n = 0;
  list->GetCount(&n);
  for (LONG i = 0; i < n; ++i) {
    // A new Bstr for each turn gives Get an empty place to write. An element whose Get is not S_OK
    // is skipped, so the result can be shorter than the count.
    Bstr e;
    if (list->Get(i, e.out()) == S_OK) out.push_back(e.ansi());
  }
  return out;
}

// Example: "chat|12|34|" gives the text "chat" and the numbers 12, 34, 0, 0, 0. The empty piece
// after the last bar adds no number.
Columns Split(const std::string& e) {
  Columns c;
  size_t p = e.find('|');
  // Without a bar p is npos, so the whole element is the text and the loop does not run.
  c.text = e.substr(0, p);
  while (p != std::string::npos) {
    size_t q = e.find('|', p + 1);
    std::string piece = e.substr(p + 1, q == std::string::npos ? std::string::npos : q - p - 1);
    if (!piece.empty()) c.n.push_back(std::strtol(piece.c_str(), nullptr, 10));
    p = q;
  }
  // This only lengthens the list, so n[0] to n[4] can be read without a test, as Keys does.
  c.n.resize(std::max<size_t>(c.n.size(), 5), 0);
  return c;
}

// Pads UTF-8 text to `width` characters (longer text is kept whole).
std::string Pad(const std::string& utf8, size_t width) {
  size_t chars = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "é" is two bytes
  // but one character, so columns line up where a byte count would fall short.
  for (unsigned char c : utf8) chars += (c & 0xC0) != 0x80;
  return chars >= width ? utf8 : utf8 + std::string(width - chars, ' ');
}

// The result of GetBase is not looked at: a failure that leaves the string empty shows the number,
// like a base without a name.
std::string BaseName(IQXIndexManager5* m, long base) {
  Bstr b;
  m->GetBase(base, b.out());
  std::string name = U(b.ansi());
  return name.empty() ? std::to_string(base) : name;
}

bool ToAnsi(const std::string& utf8, std::string* ansi) {
  *ansi = qx::text::Utf8ToAnsi(utf8);
  // A character lost on the way to Windows-1252 does not come back the same, so the round trip
  // finds it. *ansi is already overwritten when the answer is false.
  return qx::text::AnsiToUtf8(*ansi) == utf8;
}

bool Number(const std::string& s, long lo, long hi, long* v) {
  char* end = nullptr;
  long r = std::strtol(s.c_str(), &end, 10);
  // On refusal *v is left alone, so a default set by the caller survives.
  if (s.empty() || *end || r < lo || r > hi) return false;
  *v = r;
  return true;
}

// Reads --root, --file and the verb's own options (`own`: name -> where
// its value goes; `flags`: name -> set when present); every other word is
// a positional argument. (The verb table has already refused unknown
// options.)
void Options(const std::vector<std::string>& argv,
             std::vector<std::pair<std::string, std::string*>> own,
             std::vector<std::pair<std::string, bool*>> flags, Common* c) {
  // argv[0] is the verb's name and is not an argument.
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    bool hasValue = i + 1 < argv.size();
    bool done = false;
    if (a == "--root" && hasValue) {
      c->root = argv[++i];
      done = true;
    } else if (a == "--file" && hasValue) {
      c->file = argv[++i];
      done = true;
    }
    // The done flag keeps a word from being taken twice. The reference a still names the option
    // after ++i has moved on to its value.
    for (auto& [name, where] : own)
      if (!done && a == name && hasValue) {
        *where = argv[++i];
        done = true;
      }
    for (auto& [name, where] : flags)
      if (!done && a == name) {
        *where = true;
        done = true;
      }
    if (!done) c->args.push_back(a);
  }
}

int Start(Host* host, const Common& c) {
  HRESULT hr = host->Start(c.root, c.file);
  // Host::Start has already printed why there is no manager, so a second message would only repeat
  // it.
  if (!host->manager()) return 1;
  // Only S_OK counts as loaded; S_FALSE, though a success code, is reported as a failure too.
  if (hr != S_OK) return Fail("Load failed: " + WhyLoadFailed(c.root, c.file));
  return 0;
}

bool LimitOption(const std::string& text, const char* verb, long* limit, int* rc) {
  if (Number(text, 0, 100000000, limit)) return true;
  *rc = UsageError(verb, "--limit wants a number of rows (0: all)");
  return false;
}

HRESULT Analyse(IQXIndexManager5* m, const std::string& requestAnsi, Analysed* a) {
  Bstr request(requestAnsi);
  // The output order here is pivot, words, values, operators, forms. RechercheMotCle takes forms
  // before values, and as all are BSTRs the compiler cannot catch a swap.
  return m->AnalyseChaineRecherche(request.get(), a->pivot.out(), a->words.out(), a->values.out(),
                                   a->operators.out(), a->forms.out());
}

// Example: "chat|3|chien|7|" is cut into chat, 3, chien, 7, and the even positions give chat and
// chien. Text after the last bar is dropped.
std::vector<std::string> LabelItems(const std::string& answer) {
  std::vector<std::string> pieces, items;
  size_t start = 0;
  for (size_t p; (p = answer.find('|', start)) != std::string::npos; start = p + 1)
    pieces.push_back(answer.substr(start, p - start));
  for (size_t i = 0; i < pieces.size(); i += 2) items.push_back(pieces[i]);
  return items;
}

namespace {

// The lists of identifiers, contents and base codes of elements.
struct Keys {
  // The lists run in parallel: entry i of each one belongs to element i, so they must be filled
  // together.
  std::string idls, contents;
  std::u16string bases;
  explicit Keys(const std::vector<Columns>& elements) {
    for (const Columns& e : elements) {
      idls += std::to_string(e.n[0]) + "|";
      contents += std::to_string(e.n[1]) + "|";
      // Each base takes one UTF-16 unit holding its number plus one: base 0 is sent as 1, base 4
      // as 5.
      bases.push_back(static_cast<char16_t>((e.n[3] + 1) & 0xFF));
    }
  }
  // The length is passed explicitly, so a zero unit would not cut the string short. The caller
  // owns the result; Labels and Spellings give it to a Bstr.
  BSTR Bases() const { return SysAllocStringLen(bases.data(), static_cast<UINT>(bases.size())); }
};

}  // namespace

std::vector<std::string> Labels(IQXIndexManager5* m, const std::vector<Columns>& elements) {
  // Elements that the answer does not reach keep this mark.
  std::vector<std::string> out(elements.size(), "?");
  if (elements.empty()) return out;
  Keys k(elements);
  Bstr idls(k.idls), contents(k.contents), bases(k.Bases()), answer;
  m->SearchListeLibelle(idls.get(), contents.get(), bases.get(), static_cast<LONG>(elements.size()),
                        answer.out());
  std::vector<std::string> items = LabelItems(answer.ansi());
  for (size_t i = 0; i < out.size() && i < items.size(); ++i) out[i] = U(items[i]);
  return out;
}

std::vector<std::string> Spellings(IQXIndexManager5* m, const std::vector<Columns>& elements) {
  std::vector<std::string> out(elements.size());
  if (elements.empty()) return out;
  Keys k(elements);
  Bstr contents(k.contents), bases(k.Bases()), answer;
  m->SearchGraphie(contents.get(), bases.get(), static_cast<LONG>(elements.size()), answer.out());
  std::vector<std::string> items = LabelItems(answer.ansi());
  // "No Graphie" is the manager's word for a missing spelling; such an element keeps its empty
  // string, so positions still match.
  for (size_t i = 0; i < out.size() && i < items.size(); ++i)
    if (items[i] != "No Graphie") out[i] = items[i];
  return out;
}

}  // namespace qx::tool
