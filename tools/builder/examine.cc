// Dump and lookup of index files (qxindex dump, qxindex lookup).
#include "tools/builder/examine.h"

#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/storage.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <span>

#include "engine/core/archive.h"
#include "engine/paged/indexdicho.h"
#include "platform/text/text.h"
#include "records/records.h"
#include "tools/builder/builder.h"
#include "tools/builder/classes.h"
#include "zip/zipcodec.h"

namespace qx::builder {

namespace {

using qx::com::ComPtr;
using qx::engine::IndexLayout;

// Prints index files back as source text and answers key lookups on paged ones, whether the index
// is a delivered file or sits inside a catalogue. Resolve opens the compound file and settles
// layout, paged or flat form, and name. Flat arrays are decoded directly from their streams. For
// paged ones the class names, given or found in the table by index name, are turned into template
// arguments by WithReader, which runs the work on a typed reader. Helpers always write their
// message to a local string, which Dump and Lookup copy out only if the caller passed a pointer.
struct KnownIndex {
  const char* name;
  const char* entry;
  const char* info;
};
// The classes with which the searches read each paged index.
const KnownIndex kKnown[] = {
    {"KEYWORD", "chaine", "senspertinence"},  {"KEYWORD_INVERSE", "chaine", "senspertinence"},
    {"THEGP", "chaine", "senspertinence"},    {"RTHEGP", "chaine", "senspertinence"},
    {"RECH", "chaine", "chaine"},             {"KEYWORD1", "chaine", "id"},
    {"FFLECHIE", "chaine", "id"},             {"ADRESSE", "chaine", "article"},
    {"ADRESSE_INV", "chaine", "article"},     {"SECONDAIRE", "id", "article"},
    {"DEFGRAPHIE", "id", "article"},          {"OCCURRENCE_FT", "id", "article"},
    {"FCANON", "id", "chaine"},               {"VALEUR", "valeur", "senspertinence"},
    {"CHRONO", "valeur", "id"},               {"GRAPHIE", "baseid", "chaine"},
    {"LIBELLE", "baseid", "chaine"},          {"TITRE", "baseid", "chaine"},
};

// Text columns of the source format: escapes for "\", tab, line ends and
// control bytes; then UTF-8.
std::string Escaped(const std::string& ansi) {
  // The text is escaped as Windows-1252 bytes and converted to UTF-8 last. The escapes are plain
  // ASCII and pass through the conversion unchanged: byte 03 gives the four characters \x03, while
  // E9 is left alone here and becomes C3 A9.
  std::string s;
  for (char c : ansi) {
    // Where char is signed, an accented byte such as E9 is negative and would pass the test for
    // being below 0x20. The unsigned copy prevents that.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\') {
      s += "\\\\";
    } else if (c == '\t') {
      s += "\\t";
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\r') {
      s += "\\r";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      // Always two hex digits, so a digit or letter that follows in the text is not taken for part
      // of the escape.
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      s += buf;
    } else {
      s += c;
    }
  }
  return qx::text::AnsiToUtf8(s);
}

std::string N(int64_t v) { return std::to_string(v); }
std::string M(const med& m) { return N(static_cast<int32_t>(m)); }

// These overloads give the columns in the order of the source format, which is what lets a dump be
// built again. Dump calls them for the entry and the info of each pair that has a reader, so a new
// pair needs an overload for both its classes.
std::string Cols(const CQXEntreeChaine& e) { return Escaped(e.GetLib()); }
std::string Cols(const CQXEntreeID& e) { return M(e.GetID()); }
std::string Cols(const CQXEntreeValeur& e) {
  return N(e.GetBorneInf()) + "\t" + N(e.GetBorneSup());
}
std::string Cols(const CQXEntreeBaseID& e) { return N(e.GetBase()) + "\t" + M(e.GetID()); }
std::string Cols(const CQXInfoArticle& i) {
  return N(i.GetBase()) + "\t" + M(i.GetIDL()) + "\t" + M(i.GetIDContent());
}
std::string Cols(const CQXInfoSens& i) {
  // The cast selects the overload of the base class. Without it the call would resolve to this
  // same function and never end.
  return Cols(static_cast<const CQXInfoArticle&>(i)) + "\t" + N(i.GetMonde());
}
std::string Cols(const CQXInfoSensPertinence& i) {
  // Gives six columns by extending the previous overload: base, idl, content, monde, attributs,
  // categorie, for example 2, 7, 70, 1, 0, 0.
  return Cols(static_cast<const CQXInfoSens&>(i)) + "\t" + N(i.GetAttributs()) + "\t" +
         N(i.GetCategorie());
}
std::string Cols(const CQXInfoID& i) { return M(i.GetID()); }
std::string Cols(const CQXInfoChaine& i) { return Escaped(i.GetChaine()); }

// The root of `file` opened for reading (delivered) or read-write (catalogue).
ComPtr<IStorage> OpenRoot(const std::string& file, DWORD mode) {
  // The path arrives as UTF-8. Other readers may have the file open at the same time, but no
  // writer. Failure comes back as a null pointer, and the caller words the message.
  std::u16string w = qx::text::Utf8ToUtf16(file);
  ComPtr<IStorage> root;
  if (FAILED(
          StgOpenStorage(w.c_str(), nullptr, mode | STGM_SHARE_DENY_WRITE, nullptr, 0, root.Put())))
    return nullptr;
  return root;
}

bool HasStream(IStorage* st, const char16_t* name) {
  ComPtr<IStream> s;
  // The stream is opened exclusively but released on return, so it can be opened again afterwards
  // to be read.
  return SUCCEEDED(st->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.Put())) &&
         s;
}

// Accepts both slashes and drops empty parts, so "/A//B/" gives A and B. An empty string gives no
// part at all, which Resolve reports as a missing index name.
std::vector<std::string> SplitPath(const std::string& p) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= p.size()) {
    size_t s = p.find_first_of("/\\", start);
    std::string part = p.substr(start, s == std::string::npos ? std::string::npos : s - start);
    if (!part.empty()) parts.push_back(part);
    if (s == std::string::npos) break;
    start = s + 1;
  }
  return parts;
}

// Storage at the path inside root, or null.
ComPtr<IStorage> OpenPath(IStorage* root, const std::vector<std::string>& parts) {
  // An empty path yields the root itself. Otherwise each part is opened inside the storage before
  // it, and the first one missing ends the search with null.
  ComPtr<IStorage> cur(root);
  for (const std::string& part : parts) {
    std::u16string w = qx::text::AnsiToUtf16(part);
    ComPtr<IStorage> next;
    HRESULT hr = cur->OpenStorage(w.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                  next.Put());
    if (FAILED(hr) || !next) return nullptr;
    cur = std::move(next);
  }
  return cur;
}

bool ReadStream(IStorage* st, const char16_t* name, std::string* bytes) {
  ComPtr<IStream> s;
  if (FAILED(st->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.Put())) || !s)
    return false;
  STATSTG stat{};
  bool ok = SUCCEEDED(s->Stat(&stat, STATFLAG_NONAME));
  if (ok) {
    // The size from Stat fixes how much must arrive. A stream that ends sooner makes the function
    // return false instead of handing back a short buffer as complete.
    bytes->resize(static_cast<size_t>(stat.cbSize.QuadPart));
    size_t done = 0;
    while (ok && done < bytes->size()) {
      ULONG got = 0;
      // A single Read may deliver less than asked, hence the loop. Requests are capped at 1 GiB so
      // that the length fits a ULONG, and a read of zero bytes counts as failure, which keeps the
      // loop from spinning.
      ok = SUCCEEDED(s->Read(bytes->data() + done,
                             static_cast<ULONG>(std::min<size_t>(bytes->size() - done, 1u << 30)),
                             &got)) &&
           got > 0;
      done += got;
    }
  }
  return ok;
}

// "Array"-like stream: DWORD count, DWORD size S, S bytes of ZIP data.
bool ExpandCounted(const std::string& stream, DWORD* count, std::vector<uint8_t>* data,
                   std::string* error) {
  qx::engine::ArchiveReader ar(stream.data(), stream.size());
  DWORD s = 0;
  // The announced size is checked against what is left before any byte is used. A smaller size is
  // accepted, and then only the first S bytes are expanded.
  if (!ar.ReadDword(count) || !ar.ReadDword(&s) || s > ar.remaining()) {
    *error = "stream header damaged (count, size)";
    return false;
  }
  const char* why = nullptr;
  // No data means no entries, so the decoder is not called on an empty block.
  if (s == 0) {
    data->clear();
    return true;
  }
  // The decoder may leave no reason behind, and then "damaged" stands in for it.
  if (qx::zip::Expand(std::span<const uint8_t>(ar.current(), s), data, &why) !=
      qx::zip::Status::kOk) {
    *error = std::string("cannot expand the data: ") + (why ? why : "damaged");
    return false;
  }
  return true;
}

// Unpacks both streams before printing anything, so a damaged header or ZIP block leaves the
// output untouched. An entry cut short is found only while printing, after the rows before it have
// gone out.
bool DumpArray(IStorage* st, std::ostream& out, std::string* error) {
  std::string raw, rawIdl;
  if (!ReadStream(st, u"Array", &raw)) {
    *error = "no stream \"Array\"";
    return false;
  }
  DWORD count = 0, countIdl = 0;
  std::vector<uint8_t> flat, idls;
  if (!ExpandCounted(raw, &count, &flat, error)) return false;
  // The IDL stream is optional, and its presence decides both the "idl" word of the header line
  // and the fifth column.
  bool withIdl = ReadStream(st, u"ArrayIDL", &rawIdl);
  if (withIdl && !ExpandCounted(rawIdl, &countIdl, &idls, error)) return false;
  out << "#qxindex array" << (withIdl ? " idl" : "") << "\n";
  size_t pos = 0, n = 0;
  while (pos < flat.size()) {
    size_t z = pos;
    while (z < flat.size() && flat[z] != 0) ++z;
    // An entry needs its NUL and nine bytes of numbers after the label. For "Paris" at 0 the NUL
    // is at 5, so 15 bytes are needed and the next entry starts at 15. When no NUL is found, z
    // equals the size and the same test rejects the entry.
    if (z + 10 > flat.size()) {
      *error = "entry " + std::to_string(n) + " runs past the end of the data";
      return false;
    }
    std::string label(reinterpret_cast<const char*>(&flat[pos]), z - pos);
    out << Escaped(label);
    for (int k = 0; k < 3; ++k) {
      const uint8_t* m = &flat[z + 1 + 3 * k];
      // Each number is three bytes, highest first: 01 00 00 prints as 65536.
      out << "\t" << (m[0] << 16 | m[1] << 8 | m[2]);
    }
    if (withIdl) {
      // Entry n has its IDL at bytes 3n to 3n + 2. When that stream is too short, a "?" fills the
      // column and the dump goes on.
      if (3 * n + 3 <= idls.size())
        out << "\t" << (idls[3 * n] << 16 | idls[3 * n + 1] << 8 | idls[3 * n + 2]);
      else
        out << "\t?";
    }
    out << "\n";
    pos = z + 10;
    ++n;
  }
  // A wrong count in the header is noted as a comment line and does not fail the dump, since the
  // entries themselves were readable.
  if (n != count) out << "# the header announces " << count << " entries, found " << n << "\n";
  return true;
}

// Runs fn<E, I>() for a pair the reader is compiled for.
template <class Fn>
bool WithReader(const IndexKind& kind, Fn&& fn, std::string* error) {
  // Two things can be missing: the names may be unknown, or the pair may be known but have no
  // reader. Each flag records one of them. When both are set, a false result comes from fn itself.
  bool known = false, instance = false;
  bool ok = WithClasses(
      kind.entry, kind.info,
      [&]<class E, class I>() -> bool {
        // The condition is decided at compile time, so fn is not instantiated for pairs without a
        // reader. With four entry and six info classes, WithClasses would otherwise require all 24
        // to compile.
        if constexpr (qx::engine::kReaderInstance<E, I>) {
          instance = true;
          return fn.template operator()<E, I>();
        } else {
          return false;
        }
      },
      &known);
  if (!known || !instance) {
    if (error && error->empty())
      *error = "no paged reader for the classes \"" + kind.entry + " " + kind.info + "\"";
    return false;
  }
  return ok;
}

struct Target {
  // Owns the open file. The catalogue objects in Dump and Lookup are handed its raw pointer, so
  // the Target has to outlive them.
  ComPtr<IStorage> root;
  IndexLayout layout = IndexLayout::kCatalogue;
  bool paged = true;
  std::string indexName;          // paged: name inside IndexPrimaireDicho
  std::vector<std::string> path;  // non-paged in a catalogue: storage path
};

bool Resolve(const std::string& file, const std::string& index, Target* t, std::string* error) {
  ComPtr<IStorage> probe = OpenRoot(file, STGM_READ);
  if (!probe) {
    *error = "cannot open the compound file " + file;
    return false;
  }
  // Upper-cased so that the name drawn from a lower-case file name has the same form as the known
  // index names.
  std::string name = qx::text::Upper(std::filesystem::path(file).filename().string());
  // A delivered file is recognised by the streams in its root, not by its extension. Anything else
  // that opens as a compound file is treated as a catalogue.
  if (HasStream(probe.Get(), u"IndexPage") || HasStream(probe.Get(), u"Array")) {
    t->paged = HasStream(probe.Get(), u"IndexPage");
    t->root = std::move(probe);
    t->layout = IndexLayout::kDeliveredFile;
    if (!index.empty()) {
      t->indexName = index;
    } else {
      // BASE_INDEX.EXT: the index name lies between the first underscore
      // and the last dot.
      size_t us = name.find('_'), dot = name.rfind('.');
      // The first underscore ends the base and later ones belong to the index:
      // ALL_KEYWORD_INVERSE.IDXDP2 has us = 3 and dot = 19, which gives the 15 characters
      // KEYWORD_INVERSE. A name without that shape is used whole.
      t->indexName = us != std::string::npos && dot != std::string::npos && dot > us
                         ? name.substr(us + 1, dot - us - 1)
                         : name;
    }
    return true;
  }
  probe = nullptr;
  t->root = OpenRoot(file, STGM_READ);
  if (!t->root) {
    *error = "cannot open the catalogue " + file + " for reading";
    return false;
  }
  t->layout = IndexLayout::kCatalogue;
  std::vector<std::string> parts = SplitPath(qx::text::Utf8ToAnsi(index));
  if (parts.empty()) {
    *error = "name the index of the catalogue: IndexPrimaireDicho/NAME or IndexPrimaire/NAME/BASE";
    return false;
  }
  // A bare name, or a name under IndexPrimaireDicho, means a paged index. Any other path is kept
  // whole for a flat array, such as IndexPrimaire/NOMS/0.
  if (parts.size() == 1 || (parts.size() == 2 && parts[0] == "IndexPrimaireDicho")) {
    t->paged = true;
    t->indexName = parts.back();
  } else {
    t->paged = false;
    t->path = parts;
  }
  return true;
}

bool ChooseKind(const Target& t, const IndexKind& given, IndexKind* kind, std::string* error) {
  // Classes given by the caller win over the table, so an index of any name can be read. The entry
  // name alone tells whether they were given.
  if (!given.entry.empty()) {
    *kind = given;
    return true;
  }
  if (KindOfIndex(t.indexName, kind)) return true;
  *error = "unknown index \"" + qx::text::AnsiToUtf8(t.indexName) +
           "\": give its classes with --kind=ENTRY,INFO";
  return false;
}

// Turns one key from the command line into an entry of the reader's class, or returns false when
// it has the wrong form or range. Text keys are always accepted, wildcards included. The final
// branch serves the base and identifier pair, so a new entry class needs a branch before it.
template <class E>
bool ParseKey(const std::string& text, E* key) {
  int64_t a = 0, b = 0;
  auto num = [](const std::string& s, int64_t* v) {
    char* end = nullptr;
    long long r = std::strtoll(s.c_str(), &end, 10);
    // strtoll returns 0 for an empty string without complaint, so that case is refused by name. A
    // leftover character refuses "12x". A number too large is clamped to the limit of long long,
    // which the range checks of the callers then reject.
    if (s.empty() || *end) return false;
    *v = r;
    return true;
  };
  if constexpr (std::is_same_v<E, CQXEntreeChaine>) {
    key->Init(qx::text::Utf8ToAnsi(text).c_str());
    return true;
  } else if constexpr (std::is_same_v<E, CQXEntreeID>) {
    // Identifiers are stored in three bytes, hence the upper limit of 16777215.
    if (!num(text, &a) || a < 0 || a > 0xFFFFFF) return false;
    *key = CQXEntreeID(med(static_cast<int32_t>(a)));
    return true;
  } else if constexpr (std::is_same_v<E, CQXEntreeValeur>) {
    // A single value is searched as an interval with equal bounds: 1920 becomes 1920 to 1920,
    // which an entry 1900 to 1950 answers.
    if (!num(text, &a) || a < INT32_MIN || a > INT32_MAX) return false;
    *key = CQXEntreeValeur(static_cast<int32_t>(a), static_cast<int32_t>(a));
    return true;
  } else {
    // The form is BASE,ID: "1,100" gives base 1 and identifier 100. A second comma would be left
    // over in the second number and is refused there.
    size_t c = text.find(',');
    if (c == std::string::npos || !num(text.substr(0, c), &a) || !num(text.substr(c + 1), &b) ||
        a < 0 || a > 255 || b < 0 || b > 0xFFFFFF)
      return false;
    *key = CQXEntreeBaseID(static_cast<BYTE>(a), med(static_cast<int32_t>(b)));
    return true;
  }
}

}  // namespace

// Case does not matter in the name, and *kind is left as it was when nothing matches.
bool KindOfIndex(const std::string& indexName, IndexKind* kind) {
  for (const KnownIndex& k : kKnown)
    if (qx::text::EqualNoCase(indexName, k.name)) {
      *kind = IndexKind{k.entry, k.info};
      return true;
    }
  return false;
}

bool ParseKind(const std::string& text, IndexKind* kind) {
  size_t c = text.find(',');
  if (c == std::string::npos) return false;
  IndexKind k{text.substr(0, c), text.substr(c + 1)};
  bool known = false;
  // Called with a function that does nothing, only to learn whether both names exist. A pair that
  // exists but has no reader passes here and is refused later by WithReader.
  WithClasses(k.entry, k.info, []<class E, class I>() { return true; }, &known);
  if (!known) return false;
  *kind = k;
  return true;
}

bool Dump(const std::string& file, const std::string& index, const IndexKind& given,
          std::ostream& out, std::string* error) {
  // Messages are collected here because the helpers write to their error pointer unconditionally,
  // while the caller's may be null.
  std::string err;
  Target t;
  if (!Resolve(file, index, &t, &err)) {
    if (error) *error = err;
    return false;
  }
  if (!t.paged) {
    // In a delivered file the streams lie in the root itself; in a catalogue they lie in the
    // storage named by the path.
    ComPtr<IStorage> st =
        t.layout == IndexLayout::kDeliveredFile ? t.root : OpenPath(t.root.Get(), t.path);
    if (!st) {
      if (error) *error = "no storage " + index + " in " + file;
      return false;
    }
    bool ok = DumpArray(st.Get(), out, &err);
    if (!ok && error) *error = err;
    return ok;
  }
  IndexKind kind;
  if (!ChooseKind(t, given, &kind, &err)) {
    if (error) *error = err;
    return false;
  }
  bool ok = WithReader(
      kind,
      [&]<class E, class I>() -> bool {
        // The reader works on the root already opened by Resolve. The catalogue is declared before
        // the reader and so is destroyed after it.
        qx::engine::Catalogue catalogue(t.layout);
        catalogue.UseRoot(t.root.Get());
        CQXIndexDicho<E, I> reader(catalogue, t.indexName);
        if (!reader.Initialise()) return false;
        out << "#qxindex paged " << kind.entry << " " << kind.info << "\n";
        int16_t last = 0;
        bool walked = reader.Parcourt([&](int16_t page, const E& e, const I& i) {
          // Page numbers start at 1, so the first record also prints a page line. The line is a
          // comment in the source format, and a dump can therefore be built as it is.
          if (page != last) {
            out << "# page " << page << "\n";
            last = page;
          }
          out << Cols(e) << "\t" << Cols(i) << "\n";
          return true;
        });
        // Rows are printed while the pages are walked, so those before the damage have already
        // been written when this is reported.
        if (!walked) err = "the page directory or a page of " + file + " is damaged or missing";
        return walked;
      },
      &err);
  if (!ok && error) *error = err;
  return ok;
}

bool Lookup(const std::string& file, const std::string& index, const IndexKind& given,
            const std::vector<std::string>& keys, std::ostream& out, std::string* error) {
  std::string err;
  Target t;
  if (!Resolve(file, index, &t, &err)) {
    if (error) *error = err;
    return false;
  }
  if (!t.paged) {
    if (error) *error = "lookup reads paged indexes only";
    return false;
  }
  IndexKind kind;
  if (!ChooseKind(t, given, &kind, &err)) {
    if (error) *error = err;
    return false;
  }
  bool ok = WithReader(
      kind,
      [&]<class E, class I>() -> bool {
        std::vector<E> list;
        for (const std::string& k : keys) {
          E e;
          // All keys are parsed before the index is read, and one bad key fails the whole lookup.
          // The list keeps the order of keys, which the printing below depends on.
          if (!ParseKey(k, &e)) {
            err = "bad key \"" + k + "\" for " + kind.entry + " entries";
            return false;
          }
          list.push_back(e);
        }
        qx::engine::Catalogue catalogue(t.layout);
        catalogue.UseRoot(t.root.Get());
        CQXIndexDicho<E, I> reader(catalogue, t.indexName);
        if (!reader.Initialise()) return false;
        typename CQXIndexDicho<E, I>::ListeEns sets;
        bool ran;
        // The search differs by entry class: intervals are scanned sequentially, with success
        // reported through the last argument, base and identifier pairs use RecherchePremiere, and
        // the others use Recherche. All three fill one set per key.
        if constexpr (std::is_same_v<E, CQXEntreeValeur>) {
          reader.RechercheSequentielle(list, &sets, &ran);
        } else if constexpr (std::is_same_v<E, CQXEntreeBaseID>) {
          ran = reader.RecherchePremiere(list, &sets);
        } else {
          ran = reader.Recherche(list, &sets);
        }
        if (!ran) {
          err = "cannot read the page directory of " + qx::text::AnsiToUtf8(t.indexName);
          return false;
        }
        // The search passes over a page that does not load or decode, which
        // would read as "no answer": every page the keys reach must load, or
        // the lookup fails as dump does.
        std::vector<int16_t> pages;
        // For ordered entries only the pages that TrouvePages gives for each key are checked.
        // Intervals are excluded even if ordered, since their search is sequential, and have every
        // page checked.
        if constexpr (qx::engine::OrderedEntry<E> && !std::is_same_v<E, CQXEntreeValeur>) {
          for (const E& key : list) {
            int16_t first = 1, last = 0;
            reader.TrouvePages(key, &first, &last);
            // The range includes both ends, and the starting values 1 and 0 make it empty. The k >
            // 0 test stops the loop if last is 32767, where the increment would wrap to a negative
            // number.
            for (int16_t k = first; k <= last && k > 0; ++k) pages.push_back(k);
          }
        } else {
          // The directory has one entry per page, so its size is also the number of the last page.
          int16_t count = static_cast<int16_t>(reader.GetTablePages()->GetSize());
          for (int16_t k = 1; k <= count; ++k) pages.push_back(k);
        }
        for (int16_t k : pages)
          if (!reader.ChargeEtDecompresse(k)) {
            err = "page " + std::to_string(k) + " of " + qx::text::AnsiToUtf8(t.indexName) +
                  " in " + file + " is damaged or missing";
            return false;
          }
        if (reader.Endommagee()) {
          err = "a record of " + qx::text::AnsiToUtf8(t.indexName) + " in " + file +
                " is damaged";
          return false;
        }
        // Printing starts only after every check has passed, so a failed lookup writes nothing to
        // out. Set k answers key k, and the key is shown as typed with its count, even when that
        // is 0.
        for (size_t k = 0; k < keys.size(); ++k) {
          const auto& set = *sets[k];
          out << keys[k] << "\t" << set.GetSize() << "\n";
          std::string s;
          for (size_t i = 0; i < set.GetSize(); ++i) {
            // The string is reused for each element and emptied first, so one answer cannot carry
            // over into the next.
            s.clear();
            set.GetAt(i).GetQXResult(set.GetFlag(i) != 0, &s);
            out << "\t" << qx::text::AnsiToUtf8(s) << "\n";
          }
        }
        return true;
      },
      &err);
  if (!ok && error) *error = err;
  return ok;
}

}  // namespace qx::builder
