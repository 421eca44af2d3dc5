// The index builder. Layouts written (docs/pages.md, docs/index-sources.md):
//
//   page data      entry FF FF FF info, record after record, sorted by entry
//                  then info; pages cut between records
//   page stream    DWORD record count | DWORD S | S bytes of ZIP data
//   "IndexPage"    LONG n | n entries (archive form): first entry of each page
//   "Array"        DWORD count | DWORD S | ZIP of (label NUL, med, med, med)*
//   "ArrayIDL"     DWORD count | DWORD S | ZIP of one 3-byte IDL per entry
//   data stream    ZIP of one archive string array (FLUX2 files)
#include "tools/builder/builder.h"

#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/storage.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "engine/core/archive.h"
#include "engine/core/flux.h"
#include "engine/core/med.h"
#include "platform/text/text.h"
#include "records/records.h"
#include "tools/builder/classes.h"
#include "zip/zipcodec.h"

namespace qx::builder {

namespace {

using qx::com::ComPtr;
using qx::engine::ArchiveWriter;

// PreparePaged doubles its page size until the number of pages is at or below this limit.
constexpr int kMaxPages = 32767;
// The largest value three bytes hold, 16,777,215. Numbers are checked against it before PutMed,
// which keeps just the low 24 bits.
constexpr int64_t kMaxMed = 0xFFFFFF;

// One data line of a source. The number counts from 1 and includes the header, blank lines and
// comments, so messages point at the real place in the file. The columns are still escaped; the
// column parsers undo that.
struct Line {
  int number;
  std::vector<std::string> cols;  // Windows-1252
};

// Collects messages for one source. The count rises even when the caller passed no list, so the
// preparation steps can test count() to decide whether to go on.
class Errors {
 public:
  Errors(const std::string& file, std::vector<std::string>* out) : file_(file), out_(out) {}
  void At(int line, const std::string& message) {
    ++count_;
    // Line 0: the message is about the file as a whole.
    if (out_)
      out_->push_back(file_ + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " +
                      message);
  }
  int count() const { return count_; }

 private:
  std::string file_;
  std::vector<std::string>* out_;
  int count_ = 0;
};

// Takes an optional minus sign and decimal digits only: no plus sign, spaces or lone "-". The
// limit of 12 characters keeps the sum far below the int64_t maximum, so it cannot overflow before
// the range test. *v is written on success only.
bool ParseInt(const std::string& s, int64_t lo, int64_t hi, int64_t* v) {
  if (s.empty() || s.size() > 12) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  int64_t r = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    r = r * 10 + (s[i] - '0');
  }
  if (s[0] == '-') r = -r;
  if (r < lo || r > hi) return false;
  *v = r;
  return true;
}

// Reads column `name` as an integer in [lo, hi].
bool Num(const std::string& col, const char* name, int64_t lo, int64_t hi, int64_t* v,
         std::string* err) {
  if (ParseInt(col, lo, hi, v)) return true;
  *err = std::string(name) + " \"" + qx::text::AnsiToUtf8(col) + "\" is not an integer from " +
         std::to_string(lo) + " to " + std::to_string(hi);
  return false;
}

// Writes the high byte first: 0x012345 becomes 01 23 45.
void PutMed(std::string* out, int64_t v) {
  out->push_back(static_cast<char>((v >> 16) & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
  out->push_back(static_cast<char>(v & 0xFF));
}

// ---- Column parsers, one per record class ------------------------------------------

template <class T>
struct Columns;

// Each specialisation says how many columns its class takes, names them for error messages and
// parses them. PreparePaged hands Parse a pointer to the first of its columns, having checked the
// total count. The primary template has no body, so using a class without a specialisation does
// not compile.
template <>
struct Columns<CQXEntreeChaine> {
  static constexpr int kCount = 1;
  static constexpr const char* kLayout = "text";
  static bool Parse(const std::string* c, CQXEntreeChaine* e, std::string* err) {
    std::string text;
    if (!Unescape(c[0], &text)) {
      *err = "bad escape in the entry text";
      return false;
    }
    // These tests look at the text after Unescape, so an ending written as \x2A is refused just
    // like a plain star.
    if (text.empty()) {
      *err = "empty entry text";
      return false;
    }
    if (text.back() == '*') {
      *err = "a stored entry cannot end with \"*\" (that is a search pattern)";
      return false;
    }
    // Init receives a C string, so a NUL inside the text would silently cut the entry there. It
    // has to be caught before the call.
    if (text.size() > CQXEntreeChaine::kLongueurMax || text.find('\0') != std::string::npos) {
      *err = "entry text longer than " + std::to_string(CQXEntreeChaine::kLongueurMax) +
             " bytes or holding a NUL byte";
      return false;
    }
    e->Init(text.c_str());
    if (!e->EstConforme()) {
      *err = "entry text cannot be encoded";
      return false;
    }
    return true;
  }
};

template <>
struct Columns<CQXEntreeID> {
  static constexpr int kCount = 1;
  static constexpr const char* kLayout = "id";
  static bool Parse(const std::string* c, CQXEntreeID* e, std::string* err) {
    int64_t id;
    if (!Num(c[0], "id", 0, kMaxMed, &id, err)) return false;
    *e = CQXEntreeID(med(static_cast<int32_t>(id)));
    return true;
  }
};

template <>
struct Columns<CQXEntreeValeur> {
  static constexpr int kCount = 2;
  static constexpr const char* kLayout = "lower, upper";
  static bool Parse(const std::string* c, CQXEntreeValeur* e, std::string* err) {
    int64_t lo, hi;
    if (!Num(c[0], "lower", INT32_MIN, INT32_MAX, &lo, err) ||
        !Num(c[1], "upper", INT32_MIN, INT32_MAX, &hi, err))
      return false;
    // Equal bounds pass: they describe a range of one value.
    if (lo > hi) {
      *err = "lower bound above upper bound";
      return false;
    }
    *e = CQXEntreeValeur(static_cast<int32_t>(lo), static_cast<int32_t>(hi));
    return true;
  }
};

template <>
struct Columns<CQXEntreeBaseID> {
  static constexpr int kCount = 2;
  static constexpr const char* kLayout = "base, id";
  static bool Parse(const std::string* c, CQXEntreeBaseID* e, std::string* err) {
    int64_t base, id;
    // The || stops at the first bad column, so err holds the message for that one. The ranges make
    // the narrowing casts below lossless.
    if (!Num(c[0], "base", 0, 255, &base, err) || !Num(c[1], "id", 0, kMaxMed, &id, err))
      return false;
    *e = CQXEntreeBaseID(static_cast<BYTE>(base), med(static_cast<int32_t>(id)));
    return true;
  }
};

template <>
struct Columns<CQXInfoArticle> {
  static constexpr int kCount = 3;
  static constexpr const char* kLayout = "base, idl, content";
  static bool Parse(const std::string* c, CQXInfoArticle* i, std::string* err) {
    int64_t b, idl, content;
    if (!Num(c[0], "base", 0, 255, &b, err) || !Num(c[1], "idl", 0, kMaxMed, &idl, err) ||
        !Num(c[2], "content", 0, kMaxMed, &content, err))
      return false;
    *i = CQXInfoArticle(static_cast<BYTE>(b), med(static_cast<int32_t>(idl)),
                        med(static_cast<int32_t>(content)));
    return true;
  }
};

template <>
struct Columns<CQXInfoSens> {
  static constexpr int kCount = 4;
  static constexpr const char* kLayout = "base, idl, content, world";
  static bool Parse(const std::string* c, CQXInfoSens* i, std::string* err) {
    int64_t b, idl, content, w;
    if (!Num(c[0], "base", 0, 255, &b, err) || !Num(c[1], "idl", 0, kMaxMed, &idl, err) ||
        !Num(c[2], "content", 0, kMaxMed, &content, err) ||
        !Num(c[3], "world", 0, 255, &w, err))
      return false;
    *i = CQXInfoSens(static_cast<BYTE>(b), med(static_cast<int32_t>(idl)),
                     med(static_cast<int32_t>(content)), static_cast<BYTE>(w));
    return true;
  }
};

template <>
struct Columns<CQXInfoSensPertinence> {
  static constexpr int kCount = 6;
  static constexpr const char* kLayout = "base, idl, content, world, attributes, category";
  static bool Parse(const std::string* c, CQXInfoSensPertinence* i, std::string* err) {
    int64_t b, idl, content, w, a, cat;
    if (!Num(c[0], "base", 0, 255, &b, err) || !Num(c[1], "idl", 0, kMaxMed, &idl, err) ||
        !Num(c[2], "content", 0, kMaxMed, &content, err) ||
        !Num(c[3], "world", 0, 255, &w, err) || !Num(c[4], "attributes", 0, 255, &a, err) ||
        !Num(c[5], "category", 0, 255, &cat, err))
      return false;
    *i = CQXInfoSensPertinence(static_cast<BYTE>(b), med(static_cast<int32_t>(idl)),
                               med(static_cast<int32_t>(content)), static_cast<BYTE>(w),
                               static_cast<BYTE>(a), static_cast<BYTE>(cat));
    return true;
  }
};

template <>
struct Columns<CQXInfoID> {
  static constexpr int kCount = 1;
  static constexpr const char* kLayout = "id";
  static bool Parse(const std::string* c, CQXInfoID* i, std::string* err) {
    int64_t id;
    if (!Num(c[0], "id", 0, kMaxMed, &id, err)) return false;
    *i = CQXInfoID(med(static_cast<int32_t>(id)));
    return true;
  }
};

template <>
struct Columns<CQXInfoChaine> {
  static constexpr int kCount = 1;
  static constexpr const char* kLayout = "text";
  static bool Parse(const std::string* c, CQXInfoChaine* i, std::string* err) {
    std::string text;
    if (!Unescape(c[0], &text)) {
      *err = "bad escape in the payload text";
      return false;
    }
    // Empty text passes here, unlike in an entry. Whether its encoding can be stored is decided by
    // the record check in PreparePaged.
    if (text.size() > CQXInfoChaine::kLongueurMax) {
      *err = "payload text longer than " + std::to_string(CQXInfoChaine::kLongueurMax) + " bytes";
      return false;
    }
    *i = CQXInfoChaine(text);
    return true;
  }
};

template <>
struct Columns<CQXInfoNULL> {
  // Even this payload takes a column, so the line needs a value from 0 to 255 for it.
  static constexpr int kCount = 1;
  static constexpr const char* kLayout = "byte";
  static bool Parse(const std::string* c, CQXInfoNULL* i, std::string* err) {
    int64_t v;
    if (!Num(c[0], "byte", 0, 255, &v, err)) return false;
    *i = CQXInfoNULL(static_cast<BYTE>(v));
    return true;
  }
};

// Tells at compile time whether an entry class has operator<. PreparePaged sorts the records only
// when it does.
template <class E>
concept Ordered = requires(const E& a, const E& b) { a < b; };

// Checks that the only runs of three or more 0xFF bytes in a page are the
// separators, each exactly three bytes long, at the offsets recorded.
bool SeparatorsSound(const std::string& page, const std::vector<size_t>& separators) {
  // next is the separator expected to come up next. Runs of one or two FF bytes are ordinary data
  // and are skipped. At the end, next must equal the list's size, or a recorded separator was
  // never met.
  size_t next = 0;
  for (size_t i = 0; i < page.size();) {
    if (static_cast<BYTE>(page[i]) != 0xFF) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < page.size() && static_cast<BYTE>(page[j]) == 0xFF) ++j;
    if (j - i >= 3) {
      // A run of four fails even if it starts at the right place, because a reader could not tell
      // which three bytes separate entry from payload.
      if (j - i != 3 || next >= separators.size() || separators[next] != i) return false;
      ++next;
    }
    i = j;
  }
  return next == separators.size();
}

// Turns the parsed lines into compressed pages and their directory: parse, sort, encode, cut, then
// compress. Errors in lines or single records are gathered over the whole source before giving up;
// an error in a page ends the work at once. On false, *out may be partly filled and must not be
// written.
template <class E, class I>
bool PreparePaged(Errors& errs, const std::vector<Line>& lines, const Options& options,
                  Prepared* out) {
  struct Rec {
    E entry;
    I info;
    int line;
  };
  std::vector<Rec> recs;
  recs.reserve(lines.size());
  // For example, a base-and-id entry with a base, idl, content and world payload needs 2 + 4 = 6
  // columns, and the payload parser starts at column index 2.
  const size_t want = Columns<E>::kCount + Columns<I>::kCount;
  for (const Line& l : lines) {
    if (l.cols.size() != want) {
      errs.At(l.number, "expected " + std::to_string(want) + " tab-separated columns (" +
                            Columns<E>::kLayout + ", " + Columns<I>::kLayout + "), found " +
                            std::to_string(l.cols.size()));
      continue;
    }
    Rec r{E(), I(), l.number};
    std::string err;
    if (!Columns<E>::Parse(&l.cols[0], &r.entry, &err) ||
        !Columns<I>::Parse(&l.cols[Columns<E>::kCount], &r.info, &err)) {
      errs.At(l.number, err);
      continue;
    }
    recs.push_back(std::move(r));
  }
  if (errs.count()) return false;

  // Entry order, then payload order: the lookup gathers payloads in stored
  // order and its results must be in set order. Value entries have no
  // order: they keep the source order (their index is scanned whole).
  if constexpr (Ordered<E>) {
    // Duplicate records are kept, and the stable sort leaves equal ones in source order. Later
    // steps depend on this order: the directory's first entries are taken from the sorted list.
    std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) {
      if (a.entry < b.entry) return true;
      if (b.entry < a.entry) return false;
      return a.info < b.info;
    });
  }

  // Both vectors run parallel to recs, so they are filled after the sort. entryLen remembers where
  // each separator starts, which spares searching for it when pages are checked.
  std::vector<std::string> encoded(recs.size());
  std::vector<size_t> entryLen(recs.size());
  for (size_t k = 0; k < recs.size(); ++k) {
    std::string& s = encoded[k];
    recs[k].entry.Encode(&s);
    entryLen[k] = s.size();
    size_t infoAt = s.size() + 3;
    s.append("\xFF\xFF\xFF", 3);
    recs[k].info.Encode(&s);
    // The entry must be non-empty and not end in FF, and the payload must be non-empty and not
    // begin with FF; otherwise the separator would grow past three bytes. The two searches make
    // sure that the separator is the first FF FF FF in the record and the last. An entry 41 FF
    // would give 41 FF FF FF FF, with no clear boundary.
    bool sound = entryLen[k] > 0 && static_cast<BYTE>(s[entryLen[k] - 1]) != 0xFF &&
                 s.size() > infoAt && static_cast<BYTE>(s[infoAt]) != 0xFF &&
                 s.find("\xFF\xFF\xFF") == entryLen[k] &&
                 s.find("\xFF\xFF\xFF", entryLen[k] + 1) == std::string::npos;
    if (!sound) errs.At(recs[k].line, "the record's encoding breaks the page rules");
  }
  if (errs.count()) return false;

  // Cut pages; grow the page size when the 32,767-page limit would be passed.
  size_t pageSize = std::max<size_t>(options.pageSize, 1);
  std::vector<size_t> starts;  // index of the first record of each page
  // Each pass cuts all records again from the start with the current page size. The loop ends
  // because a page that keeps doubling finally holds enough records to bring the count under the
  // limit.
  for (;;) {
    starts.clear();
    size_t cur = 0;
    for (size_t k = 0; k < encoded.size(); ++k) {
      // The size counts uncompressed bytes. With a limit of 100 and records of 40 bytes, two fit
      // (80) and the third would make 120, so it opens a new page. A record longer than the limit
      // is not split: it gets a page of its own.
      if (starts.empty() || cur + encoded[k].size() > pageSize) {
        starts.push_back(k);
        cur = 0;
      }
      cur += encoded[k].size();
    }
    if (starts.size() <= static_cast<size_t>(kMaxPages)) break;
    pageSize *= 2;
  }

  // The directory and the page streams are built in the same loop, so directory entry p always
  // describes pageStreams[p]. A source without records gives a directory with count 0 and no page
  // streams.
  ArchiveWriter dir;
  dir.WriteLong(static_cast<int32_t>(starts.size()));
  out->pageStreams.clear();
  for (size_t p = 0; p < starts.size(); ++p) {
    size_t from = starts[p];
    // The page ends where the next one starts; the last page runs to the end of the records.
    size_t to = p + 1 < starts.size() ? starts[p + 1] : encoded.size();
    dir << recs[from].entry;
    std::string page;
    std::vector<size_t> seps;
    for (size_t k = from; k < to; ++k) {
      // The offset is taken before the record is appended: the page's length so far plus the
      // entry's length is where its separator begins.
      seps.push_back(page.size() + entryLen[k]);
      page += encoded[k];
    }
    // Records that are sound alone can still clash where they meet. A payload ending in FF FF
    // followed by an entry starting with FF makes a run of three that is not a separator, and only
    // the assembled page shows it.
    if (!SeparatorsSound(page, seps)) {
      errs.At(recs[from].line, "records of this page form a false separator (0xFF run)");
      return false;
    }
    std::vector<uint8_t> zipped;
    qx::zip::Status st = qx::zip::Compress(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(page.data()), page.size()),
        options.zipLevel, &zipped);
    if (st != qx::zip::Status::kOk) {
      errs.At(recs[from].line, std::string("page compression failed: ") +
                                   qx::zip::StatusText(st));
      return false;
    }
    ArchiveWriter s;
    // The record count comes before the compressed size, and both stand outside the compressed
    // data, so they can be read without unpacking the page.
    s.WriteDword(static_cast<DWORD>(to - from));
    s.WriteDword(static_cast<DWORD>(zipped.size()));
    s.WriteBytes(zipped.data(), zipped.size());
    out->pageStreams.push_back(std::move(s.bytes()));
  }
  out->directory = std::move(dir.bytes());
  out->recordCount = recs.size();
  out->paged = true;
  return true;
}

// Wraps one block in the count, size and data layout of the array streams. *stream is touched only
// when compression succeeds. The result holds at least the two DWORDs, so it is never empty, even
// for a count of 0; Write relies on that.
bool Zipped(const std::string& flat, DWORD count, int level, std::string* stream) {
  std::vector<uint8_t> zipped;
  if (qx::zip::Compress(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(flat.data()), flat.size()),
          level, &zipped) != qx::zip::Status::kOk)
    return false;
  ArchiveWriter s;
  s.WriteDword(count);
  s.WriteDword(static_cast<DWORD>(zipped.size()));
  s.WriteBytes(zipped.data(), zipped.size());
  *stream = std::move(s.bytes());
  return true;
}

// Builds the unpaged form. Entries stay in source order, with no sorting. The IDLs go to a block
// of their own in the same order, so the entry at position k and the three bytes at 3 * k belong
// together.
bool PrepareArray(Errors& errs, const std::vector<Line>& lines, bool withIdl,
                  const Options& options, Prepared* out) {
  std::string flat, idls;
  DWORD count = 0;
  const size_t want = withIdl ? 5 : 4;
  for (const Line& l : lines) {
    if (l.cols.size() != want) {
      errs.At(l.number, "expected " + std::to_string(want) +
                            " tab-separated columns (label, n1, n2, n3" +
                            (withIdl ? ", idl)" : ")") + ", found " +
                            std::to_string(l.cols.size()));
      continue;
    }
    std::string label, err;
    // The label is stored with a NUL as its end mark, so a NUL inside it would shift the reading
    // of everything after it.
    if (!Unescape(l.cols[0], &label) || label.find('\0') != std::string::npos) {
      errs.At(l.number, "bad escape or NUL byte in the label");
      continue;
    }
    int64_t n[4] = {0, 0, 0, 0};
    bool ok = true;
    static const char* names[] = {"n1", "n2", "n3", "idl"};
    // Stops at the first bad number, so err describes that one. Without the idl column, n[3] stays
    // 0 and is not used.
    for (size_t k = 1; k < want && ok; ++k)
      ok = Num(l.cols[k], names[k - 1], 0, kMaxMed, &n[k - 1], &err);
    if (!ok) {
      errs.At(l.number, err);
      continue;
    }
    // Nothing is appended until the whole line has passed, which keeps flat, idls and count in
    // step. Label "AB" with 1, 2, 258 gives 41 42 00, then 00 00 01, 00 00 02 and 00 01 02.
    flat += label;
    flat.push_back('\0');
    for (int k = 0; k < 3; ++k) PutMed(&flat, n[k]);
    if (withIdl) PutMed(&idls, n[3]);
    ++count;
  }
  if (errs.count()) return false;
  if (!Zipped(flat, count, options.zipLevel, &out->array) ||
      (withIdl && !Zipped(idls, count, options.zipLevel, &out->arrayIdl))) {
    errs.At(0, "compression failed");
    return false;
  }
  out->paged = false;
  out->recordCount = count;
  return true;
}

// Kept in upper case because Prepare compares them with the upper-cased name.
const char* const kExtensions[] = {"IDXP2", "IDXS2", "IDXSL2", "IDXT2", "IDXDP2", "FLUX2"};

// Names a data stream may not take at the root of the catalogue: its lists
// and its type storages (compound-file names ignore letter case).
const char* const kReservedNames[] = {"Content",         "IndexPrimaire",  "IndexSecondaire",
                                      "IndexSecondaireListe", "IndexTertiaire",
                                      "IndexPrimaireDicho"};

// Data streams: "name TAB string" lines; a stream's strings in line order,
// streams in the order of their first line.
bool PrepareFlux(Errors& errs, const std::vector<Line>& lines, const Options& options,
                 Prepared* out) {
  // Parallel vectors: strings[k] holds the strings of the stream names[k].
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> strings;
  for (const Line& l : lines) {
    if (l.cols.size() != 2) {
      errs.At(l.number, "expected 2 tab-separated columns (stream name, string), found " +
                            std::to_string(l.cols.size()));
      continue;
    }
    std::string name, text;
    if (!Unescape(l.cols[0], &name) || !Unescape(l.cols[1], &text)) {
      errs.At(l.number, "bad escape");
      continue;
    }
    bool reserved = false;
    for (const char* r : kReservedNames) reserved = reserved || qx::text::EqualNoCase(name, r);
    // The explicit length of 5 puts the NUL into the set of forbidden characters; built from the
    // literal alone, the set would end before it.
    if (name.empty() || name.size() > 31 || name.find_first_of(std::string("/\\:!\0", 5)) !=
                                                std::string::npos) {
      errs.At(l.number, "a stream name has 1 to 31 characters, none of / \\ : ! or NUL");
      continue;
    }
    if (reserved) {
      errs.At(l.number, "\"" + name + "\" is a name of the catalogue itself");
      continue;
    }
    // Names differing only in case would collide in the compound file, so they share one stream.
    // Lines for "Notes" and "NOTES" go together under the spelling seen first.
    size_t k = 0;
    while (k < names.size() && !qx::text::EqualNoCase(names[k], name)) ++k;
    if (k == names.size()) {
      names.push_back(name);
      strings.emplace_back();
    }
    strings[k].push_back(std::move(text));
  }
  if (errs.count()) return false;
  for (size_t k = 0; k < names.size(); ++k) {
    ArchiveWriter ar;
    ar.WriteStringArray(strings[k]);
    std::vector<uint8_t> zipped;
    const std::string& flat = ar.bytes();
    if (qx::zip::Compress(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(flat.data()),
                                                   flat.size()),
                          options.zipLevel, &zipped) != qx::zip::Status::kOk) {
      errs.At(0, "compression failed");
      return false;
    }
    out->dataStreams.emplace_back(names[k], std::string(zipped.begin(), zipped.end()));
  }
  out->flux = true;
  // Counts strings over all the streams, one for each accepted line.
  out->recordCount = lines.size();
  return true;
}

// Empty columns are kept, so a missing value shows up as a parse error and does not shift the
// columns after it: "a", tab, tab, "b" gives three columns. An empty string gives one empty
// column.
std::vector<std::string> SplitTabs(const std::string& s) {
  std::vector<std::string> cols;
  size_t start = 0;
  for (;;) {
    size_t t = s.find('\t', start);
    cols.push_back(s.substr(start, t == std::string::npos ? std::string::npos : t - start));
    if (t == std::string::npos) break;
    start = t + 1;
  }
  return cols;
}

// Used for the header alone, where any run of blanks separates two words.
std::vector<std::string> SplitSpaces(const std::string& s) {
  std::vector<std::string> words;
  std::istringstream in(s);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

}  // namespace

// Undoes \\, \t, \n, \r and \xHH. An unknown escape, a lone backslash at the end or a short or bad
// hex pair gives false, and *out then holds just the part already converted. Columns are split
// before this runs, so an escaped tab stays inside its column.
bool Unescape(const std::string& column, std::string* out) {
  out->clear();
  for (size_t i = 0; i < column.size(); ++i) {
    char c = column[i];
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (++i >= column.size()) return false;
    switch (column[i]) {
      case '\\': out->push_back('\\'); break;
      case 't': out->push_back('\t'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 'x': {
        auto hex = [](char h) -> int {
          if (h >= '0' && h <= '9') return h - '0';
          if (h >= 'a' && h <= 'f') return h - 'a' + 10;
          if (h >= 'A' && h <= 'F') return h - 'A' + 10;
          return -1;
        };
        // i stands on the x here, so both digits must lie at i + 1 and i + 2. After \x41 has added
        // "A", i moves onto the last digit and the loop steps past it.
        if (i + 2 >= column.size()) return false;
        int hi = hex(column[i + 1]);
        int lo = hex(column[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

// Checks one source and fills *out in memory without touching the disk. The file name decides
// which form is built, and the header on the first line must agree with it. *out is reset first,
// so nothing from an earlier call remains.
bool Prepare(const std::string& fileName, const std::string& text, const Options& options,
             Prepared* out, std::vector<std::string>* errors) {
  std::string base = std::filesystem::path(fileName).filename().string();
  Errors errs(base, errors);
  *out = Prepared();
  // The output name: the source name without ".txt", BASE_INDEX.EXT.
  std::string name = base;
  if (name.size() > 4 && qx::text::EqualNoCase(name.substr(name.size() - 4), ".txt"))
    name.resize(name.size() - 4);
  name = qx::text::Upper(name);
  // The base ends at the first underscore and the extension begins after the last dot.
  // "all_mots.idxdp2.txt" becomes ALL_MOTS.IDXDP2 with us = 3 and dot = 8. "UN_.IDXP2" has us = 2
  // and dot = 3, which leaves no index name, so it is refused.
  size_t us = name.find('_'), dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  bool extKnown = std::find_if(std::begin(kExtensions), std::end(kExtensions),
                               [&](const char* e) { return ext == e; }) != std::end(kExtensions);
  if (us == std::string::npos || us == 0 || dot == std::string::npos || dot <= us + 1 ||
      !extKnown) {
    errs.At(0, "the source name must be BASE_INDEX.EXT.txt with EXT one of IDXP2, IDXS2, "
               "IDXSL2, IDXT2, IDXDP2, FLUX2");
    return false;
  }
  out->outputName = name;

  // Lines: UTF-8 in the file, Windows-1252 inside.
  std::vector<Line> lines;
  std::vector<std::string> header;
  int number = 0;
  size_t pos = 0;
  // Accepts LF and CRLF line ends. A newline at the very end of the text does not produce an extra
  // empty line.
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string raw = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    // A UTF-8 byte order mark would otherwise become part of the header's first word and make it
    // unrecognisable.
    if (number == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
    std::string ansi = qx::text::Utf8ToAnsi(raw);
    // Converting back and comparing finds any loss: whatever Windows-1252 cannot hold does not
    // return as the same bytes.
    if (qx::text::AnsiToUtf8(ansi) != raw) {
      errs.At(number, "invalid UTF-8 or a character that Windows-1252 cannot hold");
      continue;
    }
    if (number == 1) {
      header = SplitSpaces(ansi);
      continue;
    }
    // The test is made on the raw line, so data whose first column begins with "#" has to write it
    // as \x23.
    if (ansi.empty() || ansi[0] == '#') continue;
    lines.push_back(Line{number, SplitTabs(ansi)});
  }
  if (header.empty() || header[0] != "#qxindex") {
    errs.At(1, "the first line must be the header \"#qxindex paged ENTRY INFO\" or "
               "\"#qxindex array [idl]\"");
    return false;
  }
  // Bad characters are reported for every line first; the form-specific steps then start only from
  // a complete set of lines.
  if (errs.count()) return false;

  if (ext == "FLUX2") {
    if (header.size() != 2 || header[1] != "flux") {
      errs.At(1, "data streams (FLUX2) need the header \"#qxindex flux\"");
      return false;
    }
    return PrepareFlux(errs, lines, options, out) && errs.count() == 0;
  }
  bool paged = ext == "IDXDP2";
  if (paged) {
    if (name.substr(0, us) != "ALL") {
      errs.At(0, "paged indexes are delivered for all bases at once: name them ALL_INDEX.IDXDP2");
      return false;
    }
    if (header.size() != 4 || header[1] != "paged") {
      errs.At(1, "a paged index (IDXDP2) needs the header \"#qxindex paged ENTRY INFO\"");
      return false;
    }
    bool known = false;
    // WithClasses picks the C++ types for the two header words and runs the lambda with them.
    // known separates unrecognised names from a preparation that failed, which has already
    // reported its own errors.
    bool ok = WithClasses(
        header[2], header[3],
        [&]<class E, class I>() { return PreparePaged<E, I>(errs, lines, options, out); }, &known);
    if (!known) {
      errs.At(1, "unknown classes \"" + header[2] + " " + header[3] +
                     "\" (entries: chaine id valeur baseid; infos: article sens senspertinence "
                     "id chaine null)");
      return false;
    }
    return ok && errs.count() == 0;
  }
  // A third word other than "idl" is refused below, so a misspelt option does not quietly build an
  // array without IDLs.
  bool withIdl = header.size() == 3 && header[2] == "idl";
  if (header.size() < 2 || header[1] != "array" || (header.size() == 3 && !withIdl) ||
      header.size() > 3) {
    errs.At(1, "a non-paged index needs the header \"#qxindex array\" or \"#qxindex array idl\"");
    return false;
  }
  return PrepareArray(errs, lines, withIdl, options, out) && errs.count() == 0;
}

namespace {

// Creates or replaces one stream under the root and writes all the bytes. Empty input leaves an
// empty stream and counts as success.
bool WriteStream(IStorage* root, const std::string& name, const std::string& bytes) {
  std::u16string w = qx::text::AnsiToUtf16(name);
  ComPtr<IStream> s;
  if (FAILED(root->CreateStream(w.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                0, s.Put())) ||
      !s)
    return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    // Write takes a ULONG length and may accept less than it was offered, so the data goes in
    // pieces of at most 1 GiB and done advances by what was really taken.
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(bytes.size() - done, 1u << 30));
    ULONG put = 0;
    // Requiring progress stops the loop from spinning when a call succeeds but writes nothing.
    ok = SUCCEEDED(s->Write(bytes.data() + done, chunk, &put)) && put > 0;
    done += put;
  }
  return ok;
}

}  // namespace

// Builds the compound file under a temporary name and renames it at the end, so a failure on the
// way leaves any earlier file at path untouched.
bool Write(const Prepared& index, const std::string& path, std::string* error) {
  std::string tmp = path + ".tmp";
  std::u16string wtmp = qx::text::Utf8ToUtf16(tmp);
  ComPtr<IStorage> root;
  HRESULT hr = StgCreateDocfile(wtmp.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                0, root.Put());
  if (FAILED(hr) || !root) {
    if (error) *error = "cannot create " + tmp;
    return false;
  }
  bool ok = true;
  std::string what;
  if (index.paged) {
    CQXFluxEcriture dir(root.Get(), "IndexPage", 4096);
    dir.GetArchive()->WriteBytes(index.directory.data(), index.directory.size());
    // Closed explicitly because this result is what tells whether the directory was written; the
    // pages are not attempted if it failed.
    if (FAILED(dir.Close())) {
      ok = false;
      what = "cannot write IndexPage (is the QXZipUnzip component registered?)";
    }
    // Stream names count from 1: page 0 of the directory is stream "1".
    for (size_t k = 0; ok && k < index.pageStreams.size(); ++k)
      if (!WriteStream(root.Get(), std::to_string(k + 1), index.pageStreams[k])) {
        ok = false;
        what = "cannot write page stream " + std::to_string(k + 1);
      }
  } else if (index.flux) {
    for (const auto& [name, bytes] : index.dataStreams)
      if (ok && !WriteStream(root.Get(), name, bytes)) {
        ok = false;
        what = "cannot write the data stream " + name;
      }
  } else {
    // An empty arrayIdl means the source had no idl column. With the column but no lines it still
    // holds its count and size, so the stream is written.
    ok = WriteStream(root.Get(), "Array", index.array) &&
         (index.arrayIdl.empty() || WriteStream(root.Get(), "ArrayIDL", index.arrayIdl));
    if (!ok) what = "cannot write the Array streams";
  }
  if (ok && FAILED(root->Commit(STGC_DEFAULT))) {
    ok = false;
    what = "cannot commit the file";
  }
  root.Reset();  // the file is closed before it is renamed or removed
  std::error_code ec;
  if (ok) {
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
      ok = false;
      what = "cannot rename " + tmp + ": " + ec.message();
    }
  }
  if (!ok) {
    // Runs after any failure, including a failed rename. Its own result is ignored, because what
    // already holds the error to report.
    std::filesystem::remove(tmp, ec);
    if (error) *error = path + ": " + what;
  }
  return ok;
}

// Works in two passes: every source is prepared in memory, and files are written only if all of
// them passed. One run therefore reports the errors of all sources, and a bad source leaves the
// output folder as it was.
bool BuildDirectory(const std::string& sourceDir, const std::string& outDir,
                    const Options& options, std::vector<std::string>* errors) {
  std::error_code ec;
  std::vector<std::filesystem::path> sources;
  for (const auto& de : std::filesystem::directory_iterator(sourceDir, ec)) {
    if (!de.is_regular_file()) continue;
    std::string n = de.path().filename().string();
    if (n.size() > 4 && qx::text::EqualNoCase(n.substr(n.size() - 4), ".txt"))
      sources.push_back(de.path());
  }
  if (ec) {
    if (errors) errors->push_back(sourceDir + ": cannot list the folder: " + ec.message());
    return false;
  }
  // An empty delivery is a mistake (a wrong folder), never an index build.
  if (sources.empty()) {
    if (errors) errors->push_back(sourceDir + ": no index source (*.txt) in the folder");
    return false;
  }
  // Directory listing order is unspecified; sorting makes the order of messages and writes
  // repeatable.
  std::sort(sources.begin(), sources.end());
  std::vector<Prepared> prepared;
  bool ok = true;
  for (const auto& src : sources) {
    std::ifstream in(src, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // A file that could not be opened has its fail bit set without the end-of-file bit.
    if (!in && !in.eof()) {
      if (errors) errors->push_back(src.string() + ": cannot read");
      ok = false;
      continue;
    }
    Prepared p;
    if (!Prepare(src.filename().string(), ss.str(), options, &p, errors)) {
      ok = false;
      continue;
    }
    // Output names are upper-cased, so un_mots.idxp2.txt and UN_MOTS.IDXP2.txt collide here
    // although the file system may hold both. Without the check, the later one would replace the
    // earlier one's output.
    for (const Prepared& q : prepared)
      if (q.outputName == p.outputName) {
        if (errors)
          errors->push_back(src.filename().string() + ": a second source for " + p.outputName);
        ok = false;
      }
    prepared.push_back(std::move(p));
  }
  if (!ok) return false;
  // The result is not tested here: if the folder is missing, the first Write fails and reports it.
  std::filesystem::create_directories(outDir, ec);
  for (const Prepared& p : prepared) {
    std::string err;
    if (!Write(p, (std::filesystem::path(outDir) / p.outputName).string(), &err)) {
      if (errors) errors->push_back(err);
      return false;
    }
  }
  return true;
}

// The same two steps for a single source already in memory. The file name still matters, since
// Prepare takes the form and the output name from it.
bool BuildText(const std::string& fileName, const std::string& text, const std::string& outDir,
               const Options& options, std::vector<std::string>* errors) {
  Prepared p;
  if (!Prepare(fileName, text, options, &p, errors)) return false;
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  std::string err;
  if (!Write(p, (std::filesystem::path(outDir) / p.outputName).string(), &err)) {
    if (errors) errors->push_back(err);
    return false;
  }
  return true;
}

}  // namespace qx::builder
