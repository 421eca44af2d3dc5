// The full-text search against SQLite FTS5 and Xapian, in one run, on the
// same texts and the same 1,000 requests: one word, two words with "et",
// "ou", "sauf" and "près de", word endings ("*tion"). Reports, per kind of
// request and for each engine, the median and 99th-percentile latency, and
// for each engine the index size on disk and the time its index took to
// build; then a few word endings that match thousands of words.
//
// The texts: the corpus file that bench/fulltext_bench.sh makes (the
// sample's texts.txt, then Debian's French help pages, man pages and TeX
// manuals, one "base TAB content TAB text" line per text, UTF-8);
// QX_FT_CORPUS names it, else build/bench-corpus/corpus.txt of the source
// tree. The sample (QX_SAMPLE_DIR, else build/release/sample) gives the
// lexicon ("FFlechie", "FCanon") and the gauge bitmaps of the merge.
//
// Every engine indexes the same words: the texts are cut once with the
// words of the full-text indexes (MotsDuTexte, letter case folded), and
// FTS5 and Xapian are given those words. Ours: the three full-text indexes
// built by the index builder, delivered and merged into a catalogue,
// searched through the COM interface (RechercheIntegrale after
// AnalyseChaineRecherche; both timed, and the search alone). FTS5: one row
// per text with two columns, the words and the words written backwards
// (a word ending is a prefix query on the second), on disk. Xapian: one
// document per text, each word a term with its positions, and the word
// written backwards as a term "R..." (a word ending is a wildcard on
// those), on disk. "près de N" is NEAR(a b, N - 1) in FTS5 (tokens between)
// and a window of N + 1 in Xapian. FTS5 and Xapian give the matching texts;
// ours also counts the occurrences in each and reads the canonical forms.
#include <benchmark/benchmark.h>
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/qxindex3.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xapian.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/bstr_util.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "records/convert.h"
#include "records/fold.h"
#include "tests/support/testsupport.h"
#include "tools/builder/builder.h"

namespace {

using qx::com::ComPtr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kRoot = "SOFTWARE\\Dorvale\\FullTextBench";
constexpr int kDistance = 5;  // PROXIMITE_FT
constexpr size_t kMaxWord = 245;  // Xapian's longest term; our entries take 255

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}
double Micro(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

std::string FromEnv(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}
std::string SampleDir() {
  return FromEnv("QX_SAMPLE_DIR", std::string(QX_BENCH_SOURCE_DIR) + "/build/release/sample");
}
std::string CorpusPath() {
  return FromEnv("QX_FT_CORPUS", std::string(QX_BENCH_SOURCE_DIR) + "/build/bench-corpus/corpus.txt");
}

uint64_t SizeOnDisk(const fs::path& p) {
  std::error_code ec;
  if (fs::is_regular_file(p, ec)) return fs::file_size(p, ec);
  uint64_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(p, ec))
    if (e.is_regular_file(ec)) n += e.file_size(ec);
  return n;
}

// ---- the texts, cut into words once for every engine ----------------------------------

struct Text {
  int base = 0, content = 0;
  std::vector<uint32_t> words;  // vocabulary indexes, in text order (position = index + 1)
};

struct Corpus {
  std::vector<std::string> vocabulary;  // case-folded words, Windows-1252
  std::vector<Text> texts;
  size_t bytes = 0, occurrences = 0;
  double seconds = 0;  // reading and cutting
  std::vector<int> bases;

  bool Load(const std::string& path) {
    Clock::time_point t0 = Clock::now();
    std::ifstream in(path);
    if (!in) return false;
    std::unordered_map<std::string, uint32_t> ids;
    std::string line;
    while (std::getline(in, line)) {
      size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1);
      if (b == std::string::npos) continue;
      Text t;
      t.base = std::atoi(line.c_str());
      t.content = std::atoi(line.c_str() + a + 1);
      bytes += line.size() - b - 1;
      for (std::string& w : MotsDuTexte(qx::text::Utf8ToAnsi(line.substr(b + 1)))) {
        w = qx::records::FoldCaseText(w);
        if (w.size() > kMaxWord) w = "x";  // no engine files it; it keeps its place
        auto [it, fresh] = ids.emplace(w, static_cast<uint32_t>(vocabulary.size()));
        if (fresh) vocabulary.push_back(w);
        t.words.push_back(it->second);
      }
      occurrences += t.words.size();
      if (std::find(bases.begin(), bases.end(), t.base) == bases.end()) bases.push_back(t.base);
      texts.push_back(std::move(t));
    }
    seconds = Seconds(t0, Clock::now());
    return !texts.empty();
  }
};

std::string Reversed(const std::string& s) { return std::string(s.rbegin(), s.rend()); }
std::string Utf8(const std::string& ansi) { return qx::text::AnsiToUtf8(ansi); }

// ---- the requests -------------------------------------------------------------------------

enum Kind { kMot, kEt, kOu, kSauf, kPres, kFin, kKinds };
const char* const kKindNames[kKinds] = {"un mot", "et", "ou", "sauf", "près de", "fin de mot"};

struct Request {
  Kind kind;
  std::string typed;     // Windows-1252, as a reader types it
  std::string a, b;      // the words (case folded); for a word ending, the ending
};

// A word a request can hold: letters only, 4 letters or more, and a
// content word of the converter (no stop word, no operator word).
bool Searchable(const std::string& w) {
  if (w.size() < 4) return false;
  for (unsigned char c : w)
    if (!(std::isalpha(c) || c >= 0xC0)) return false;
  CQXConvertEntree conv("FRANCAIS");
  conv.Init(w.c_str());
  std::vector<std::string> words;
  std::vector<WORD> ops, values;
  conv.MotsNonVidesEtOperateurs(&words, &ops, &values);
  return words.size() == 1 && words[0] == w && values[0] == CQXConvertEntree::kMot;
}

// 1,000 requests: 200 of one word, 150 of each operator, 200 word endings.
// The words are taken at evenly spaced places of the texts (so frequent
// words come as often as readers type them); the second word of a pair
// from the same text, after the first: for "près de", one pair in two
// within the distance and the other just beyond it.
std::vector<Request> Requests(const Corpus& c) {
  std::vector<std::pair<size_t, size_t>> places;  // text, index of a searchable word
  std::vector<char> ok(c.vocabulary.size(), -1);
  auto good = [&](uint32_t v) {
    if (ok[v] < 0) ok[v] = Searchable(c.vocabulary[v]);
    return ok[v] == 1;
  };
  const size_t wanted = 1000, step = std::max<size_t>(1, c.occurrences / (wanted * 3));
  size_t seen = 0;
  for (size_t t = 0; t < c.texts.size(); ++t)
    for (size_t i = 0; i < c.texts[t].words.size(); ++i, ++seen)
      if (seen % step == 0 && good(c.texts[t].words[i])) places.emplace_back(t, i);
  std::vector<Request> out;
  size_t next = 0;
  auto word = [&](size_t t, size_t i) { return c.vocabulary[c.texts[t].words[i]]; };
  // The first searchable word of text t in [from, to), other than `not_`.
  auto partner = [&](size_t t, size_t from, size_t to, const std::string& not_) -> std::string {
    for (size_t k = from; k < std::min(to, c.texts[t].words.size()); ++k)
      if (good(c.texts[t].words[k]) && word(t, k) != not_) return word(t, k);
    return "";
  };
  const int counts[kKinds] = {200, 150, 150, 150, 150, 200};
  for (int kind = 0; kind < kKinds; ++kind) {
    for (int made = 0; made < counts[kind] && next < places.size() * 4; ++next) {
      auto [t, i] = places[next % places.size()];
      const std::string a = word(t, i);
      Request r{static_cast<Kind>(kind), "", a, ""};
      switch (kind) {
        case kMot: r.typed = a; break;
        case kEt: case kOu: case kSauf: {
          r.b = partner(t, i + 2, i + 40, a);
          const char* op = kind == kEt ? " et " : kind == kOu ? " ou " : " sauf ";
          r.typed = a + op + r.b;
          break;
        }
        case kPres: {
          r.b = made % 2 ? partner(t, i + 1, i + kDistance + 1, a)
                         : partner(t, i + kDistance + 1, i + 2 * kDistance + 1, a);
          r.typed = a + " pr\xE8s de " + r.b;
          break;
        }
        case kFin: {
          // The last 3, 4 or 5 letters, without accents: "*tion", "*ment".
          std::string f = qx::records::FoldFullText(a);
          size_t len = 3 + made % 3;
          if (f.size() <= len) continue;
          r.a = f.substr(f.size() - len);
          r.typed = "*" + r.a;
          break;
        }
      }
      if (kind != kMot && kind != kFin && r.b.empty()) continue;
      out.push_back(std::move(r));
      ++made;
    }
  }
  return out;
}

// ---- ours: the three full-text indexes, delivered, merged, searched through COM -------------

struct Bstr {
  BSTR b = nullptr;
  Bstr() = default;
  explicit Bstr(const std::string& ansi) : b(qx::com::AnsiToBstr(ansi)) {}
  ~Bstr() { SysFreeString(b); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR* out() {
    SysFreeString(b);
    b = nullptr;
    return &b;
  }
};

class Ours {
 public:
  bool Build(const Corpus& c) {
    qx::test::UseFreshRegistry(dir_);
    if (qx::test::RegisterModule("QXZipUnzip") != 0 || qx::test::RegisterModule("QXIndex3") != 0)
      return false;
    const std::string sample = SampleDir();
    const std::string idx = dir_.File("index"), livr = dir_.File("livraison"), data = dir_.File("data");
    for (const std::string& d : {idx, livr, data}) fs::create_directories(d);
    std::error_code ec;
    for (const char* f : {"ALL_FFLECHIE.IDXDP2", "ALL_FCANON.IDXDP2"})
      fs::copy_file(sample + "/delivered/" + f, livr + "/" + f, ec);
    if (ec) return false;
    {
      std::ofstream bases(data + "/Bases.txt", std::ios::binary);
      const char* names[] = {"MANUEL", "ATLAS", "DICO", "AIDE", "PAGES_MAN", "MANUELS_TEX"};
      int top = 0;
      for (int b : c.bases) top = std::max(top, b);
      for (int b = 0; b <= top; ++b) bases << (b < 6 ? names[b] : "BASE" + std::to_string(b)) << "\r\n";
    }

    // The sources: identifiers in the words' index order (full fold, then
    // the word), so that a prefix answers neighbouring identifiers.
    Clock::time_point t0 = Clock::now();
    std::vector<uint32_t> order(c.vocabulary.size());
    std::vector<std::string> folded(c.vocabulary.size());
    for (uint32_t v = 0; v < order.size(); ++v) {
      order[v] = v;
      folded[v] = qx::records::FoldFullText(c.vocabulary[v]);
    }
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
      int d = folded[x].compare(folded[y]);
      return d != 0 ? d < 0 : c.vocabulary[x] < c.vocabulary[y];
    });
    std::vector<uint32_t> id(order.size());
    std::string keyword = "#qxindex paged chaine id\n", inverse = keyword;
    for (uint32_t r = 0; r < order.size(); ++r) {
      id[order[r]] = r + 1;
      const std::string& w = c.vocabulary[order[r]];
      keyword += Utf8(w) + "\t" + std::to_string(r + 1) + "\n";
      inverse += Utf8(Reversed(w)) + "\t" + std::to_string(r + 1) + "\n";
    }
    std::string occurrence = "#qxindex paged id article\n";
    occurrence.reserve(c.occurrences * 20);
    char line[64];
    for (const Text& t : c.texts)
      for (size_t p = 0; p < t.words.size(); ++p) {
        int n = std::snprintf(line, sizeof line, "%u\t%d\t%zu\t%d\n", id[t.words[p]], t.base, p + 1,
                              t.content);
        occurrence.append(line, static_cast<size_t>(n));
      }
    std::vector<std::string> errors;
    const qx::builder::Options options;
    for (const auto& [name, text] : {std::pair<const char*, const std::string*>{"KEYWORD_FT", &keyword},
                                     {"KEYWORD_FT_INV", &inverse},
                                     {"OCCURRENCE_FT", &occurrence}}) {
      if (!qx::builder::BuildText(std::string("ALL_") + name + ".IDXDP2.txt", *text, livr, options,
                                  &errors)) {
        std::fprintf(stderr, "build: %s\n", errors.empty() ? name : errors[0].c_str());
        return false;
      }
      indexBytes += SizeOnDisk(livr + "/ALL_" + name + ".IDXDP2");
    }
    buildSeconds = Seconds(t0, Clock::now());

    COXRegistry key, shared;
    if (!key.Open(HKEY_LOCAL_MACHINE, kRoot, KEY_ALL_ACCESS, true) ||
        !key.SetValue("INDEX_PATH", idx + "/") || !key.SetValue("LIVR_INDEX_PATH", livr + "/") ||
        !key.SetValue("DATA_PATH", data + "/") || !key.SetValue("LANGUAGE", "FRANCAIS") ||
        !key.SetValue("PROXIMITE_FT", static_cast<DWORD>(kDistance)) ||
        !key.SetValue("PAGE_CACHE_KB", static_cast<DWORD>(kCacheKiB)) ||
        !shared.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared", KEY_ALL_ACCESS, true) ||
        !shared.SetValue("GUI_PATH", sample + "/gui/"))
      return false;
    CoInitialize(nullptr);
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(u"QXIndex3.QXIndexManager3", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQXIndexManager3,
                                manager_.PutVoid())))
      return false;
    Bstr root(kRoot);
    manager_->put_RegistryRoot(root.b);
    ComPtr<IPersistFile> persist;
    if (FAILED(manager_->QueryInterface(IID_IPersistFile, persist.PutVoid()))) return false;
    t0 = Clock::now();
    bool loaded = persist->Load(u"INDEX.CAT", 0) == S_OK;
    mergeSeconds = Seconds(t0, Clock::now());
    persist = nullptr;
    catalogueBytes = SizeOnDisk(data + "/INDEX.CAT");
    return loaded;
  }
  ~Ours() {
    manager_ = nullptr;
    CoUninitialize();
  }

  struct Analysis {
    Bstr pivot, words, values, ops, forms;
  };
  void Analyse(const std::string& typed, Analysis* a) {
    Bstr req(typed);
    manager_->AnalyseChaineRecherche(req.b, a->pivot.out(), a->words.out(), a->values.out(),
                                     a->ops.out(), a->forms.out());
  }
  // The contents answered.
  size_t Search(const Analysis& a) {
    ComPtr<IQXResult3> list;
    manager_->RechercheIntegrale(a.pivot.b, a.words.b, a.forms.b, a.values.b, a.ops.b, 0,
                                 list.Put());
    LONG n = 0;
    if (list) {
      list->GetCount(&n);
      list = nullptr;
    }
    return static_cast<size_t>(n);
  }
  // Every element string of the answer, one a line (for comparing builds).
  void Dump(const Analysis& a, std::FILE* out) {
    IQXResult3* list = nullptr;
    manager_->RechercheIntegrale(a.pivot.b, a.words.b, a.forms.b, a.values.b, a.ops.b, 0, &list);
    LONG n = 0;
    if (list) list->GetCount(&n);
    for (LONG i = 0; i < n; ++i) {
      Bstr e;
      list->Get(i, e.out());
      std::fprintf(out, "%s\n", qx::com::BstrToAnsi(e.b).c_str());
    }
    if (list) list->Release();
  }

  static constexpr DWORD kCacheKiB = 1u << 20;  // 1 GiB: every page stays expanded
  double buildSeconds = 0, mergeSeconds = 0;
  uint64_t indexBytes = 0, catalogueBytes = 0;

 private:
  qx::test::TempDir dir_;
  ComPtr<IQXIndexManager3> manager_;
};

// ---- SQLite FTS5 ---------------------------------------------------------------------------------

class Fts {
 public:
  bool Build(const Corpus& c, const std::string& path) {
    path_ = path;
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return false;
    Clock::time_point t0 = Clock::now();
    // Hyphens and apostrophes belong to words, as in ours.
    if (!Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-1048576;") ||
        !Exec("CREATE VIRTUAL TABLE ft USING fts5(w, r, tokenize = "
              "\"unicode61 remove_diacritics 2 tokenchars '''-'\")"))
      return false;
    Exec("BEGIN");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO ft(rowid, w, r) VALUES(?, ?, ?)", -1, &ins, nullptr);
    std::vector<std::string> utf8(c.vocabulary.size()), reversed(c.vocabulary.size());
    for (size_t v = 0; v < c.vocabulary.size(); ++v) {
      utf8[v] = Utf8(c.vocabulary[v]);
      reversed[v] = Utf8(Reversed(c.vocabulary[v]));
    }
    std::string w, r;
    for (size_t t = 0; t < c.texts.size(); ++t) {
      w.clear();
      r.clear();
      for (uint32_t v : c.texts[t].words) {
        w += utf8[v];
        w += ' ';
        r += reversed[v];
        r += ' ';
      }
      sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(t + 1));
      sqlite3_bind_text(ins, 2, w.data(), static_cast<int>(w.size()), SQLITE_STATIC);
      sqlite3_bind_text(ins, 3, r.data(), static_cast<int>(r.size()), SQLITE_STATIC);
      if (sqlite3_step(ins) != SQLITE_DONE) return false;
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Exec("COMMIT");
    Exec("INSERT INTO ft(ft) VALUES('optimize')");
    buildSeconds = Seconds(t0, Clock::now());
    sqlite3_close(db_);
    db_ = nullptr;
    bytes = SizeOnDisk(path);
    // Queries run on the database opened again, its pages read once.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
    Exec("PRAGMA cache_size=-1048576");
    return sqlite3_prepare_v2(db_, "SELECT rowid FROM ft WHERE ft MATCH ?", -1, &query_, nullptr) ==
           SQLITE_OK;
  }
  ~Fts() {
    sqlite3_finalize(query_);
    sqlite3_close(db_);
  }

  static std::string Quote(const std::string& ansi) {
    std::string out = "\"";
    for (char ch : Utf8(ansi)) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return out + "\"";
  }
  static std::string Match(const Request& r) {
    switch (r.kind) {
      case kMot: return "w : " + Quote(r.a);
      case kEt: return "w : (" + Quote(r.a) + " AND " + Quote(r.b) + ")";
      case kOu: return "w : (" + Quote(r.a) + " OR " + Quote(r.b) + ")";
      case kSauf: return "w : (" + Quote(r.a) + " NOT " + Quote(r.b) + ")";
      case kPres:
        return "w : NEAR(" + Quote(r.a) + " " + Quote(r.b) + ", " + std::to_string(kDistance - 1) + ")";
      default: return "r : " + Quote(Reversed(r.a)) + " *";
    }
  }
  size_t Run(const std::string& match) {
    sqlite3_bind_text(query_, 1, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
    size_t n = 0;
    while (sqlite3_step(query_) == SQLITE_ROW) ++n;
    sqlite3_reset(query_);
    return n;
  }

  double buildSeconds = 0;
  uint64_t bytes = 0;

 private:
  bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* query_ = nullptr;
};

// ---- Xapian ----------------------------------------------------------------------------------------

class Xap {
 public:
  bool Build(const Corpus& c, const std::string& path) {
    Clock::time_point t0 = Clock::now();
    {
      Xapian::WritableDatabase db(path, Xapian::DB_CREATE_OR_OVERWRITE);
      std::vector<std::string> term(c.vocabulary.size()), reversed(c.vocabulary.size());
      for (size_t v = 0; v < c.vocabulary.size(); ++v) {
        std::string f = qx::records::FoldFullText(c.vocabulary[v]);
        term[v] = Utf8(f);
        reversed[v] = "R" + Utf8(Reversed(f));
        if (term[v].size() > kMaxWord) term[v] = reversed[v] = "";
      }
      for (const Text& t : c.texts) {
        Xapian::Document doc;
        for (size_t p = 0; p < t.words.size(); ++p) {
          if (term[t.words[p]].empty()) continue;
          doc.add_posting(term[t.words[p]], static_cast<Xapian::termpos>(p + 1));
          doc.add_boolean_term(reversed[t.words[p]]);
        }
        db.add_document(doc);
      }
      db.commit();
    }
    buildSeconds = Seconds(t0, Clock::now());
    bytes = SizeOnDisk(path);
    db_ = Xapian::Database(path);
    enquire_ = std::make_unique<Xapian::Enquire>(db_);
    enquire_->set_weighting_scheme(Xapian::BoolWeight());
    enquire_->set_docid_order(Xapian::Enquire::ASCENDING);
    return true;
  }

  static std::string Term(const std::string& ansi) { return Utf8(qx::records::FoldFullText(ansi)); }
  static Xapian::Query QueryOf(const Request& r) {
    using Q = Xapian::Query;
    Q a(Term(r.a)), b(r.b.empty() ? Q() : Q(Term(r.b)));
    switch (r.kind) {
      case kMot: return a;
      case kEt: return Q(Q::OP_AND, a, b);
      case kOu: return Q(Q::OP_OR, a, b);
      case kSauf: return Q(Q::OP_AND_NOT, a, b);
      case kPres: {
        Q parts[] = {a, b};
        return Q(Q::OP_NEAR, parts, parts + 2, kDistance + 1);
      }
      default: return Q(Q::OP_WILDCARD, "R" + Utf8(Reversed(r.a)));
    }
  }
  size_t Run(const Request& r) {
    enquire_->set_query(QueryOf(r));
    Xapian::MSet m = enquire_->get_mset(0, db_.get_doccount());
    return m.size();
  }

  double buildSeconds = 0;
  uint64_t bytes = 0;

 private:
  Xapian::Database db_;
  std::unique_ptr<Xapian::Enquire> enquire_;
};

// ---- the run ------------------------------------------------------------------------------------------

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

__attribute__((noinline)) void ProfileMark() { asm volatile(""); }

void BM_FullText(benchmark::State& state) {
  static Corpus* corpus = nullptr;
  static Ours* ours = nullptr;
  static Fts* fts = nullptr;
  static Xap* xap = nullptr;
  static qx::test::TempDir* dir = nullptr;
  if (!corpus) {
    corpus = new Corpus;
    if (!corpus->Load(CorpusPath())) {
      state.SkipWithError("the corpus is missing: run bash bench/fulltext_bench.sh (or set QX_FT_CORPUS)");
      return;
    }
    dir = new qx::test::TempDir;
    ours = new Ours;
    if (!ours->Build(*corpus)) {
      state.SkipWithError("our index could not be built (is the sample made? QX_SAMPLE_DIR)");
      return;
    }
    fts = new Fts;
    if (!fts->Build(*corpus, dir->File("fts5.db"))) {
      state.SkipWithError("FTS5 could not build its index");
      return;
    }
    xap = new Xap;
    xap->Build(*corpus, dir->File("xapian"));
  }
  static const std::vector<Request> requests = Requests(*corpus);

  // The analysis strings once; FTS5's MATCH texts and Xapian's queries are
  // made inside each timed call, as ours analyses inside its own.
  std::vector<Ours::Analysis> analyses(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) ours->Analyse(requests[i].typed, &analyses[i]);
  std::vector<size_t> oursN(requests.size()), ftsN(requests.size()), xapN(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {  // warm up: every page read once
    oursN[i] = ours->Search(analyses[i]);
    ftsN[i] = fts->Run(Fts::Match(requests[i]));
    xapN[i] = xap->Run(requests[i]);
  }

  // QX_FT_ANSWERS=FILE: our answers to every request, written to FILE (the
  // request, then its elements), to compare two builds byte for byte.
  if (const char* path = std::getenv("QX_FT_ANSWERS")) {
    if (std::FILE* out = std::fopen(path, "w")) {
      for (size_t i = 0; i < requests.size(); ++i) {
        std::fprintf(out, "== %s\n", requests[i].typed.c_str());
        ours->Dump(analyses[i], out);
      }
      std::fclose(out);
    }
  }

  // QX_FT_PROFILE=S: our searches alone, over and over for S seconds (for a
  // profiler attached meanwhile), then the run goes on.
  if (const char* p = std::getenv("QX_FT_PROFILE")) {
    std::fprintf(stderr, "profiling: our searches alone for %s s, pid %d\n", p, getpid());
    Clock::time_point end = Clock::now() + std::chrono::seconds(std::atoi(p));
    const char* kind = std::getenv("QX_FT_KIND");  // only the requests of that kind (0 to 5)
    while (Clock::now() < end)
      for (size_t i = 0; i < requests.size(); ++i)
        if (!kind || requests[i].kind == std::atoi(kind))
          benchmark::DoNotOptimize(ours->Search(analyses[i]));
  }

  ProfileMark();
  std::vector<double> lat[3][kKinds], whole[kKinds];  // ours, fts, xapian
  for (auto _ : state) {
    for (size_t i = 0; i < requests.size(); ++i) {
      const Request& r = requests[i];
      Clock::time_point a = Clock::now();
      benchmark::DoNotOptimize(ours->Search(analyses[i]));
      Clock::time_point b = Clock::now();
      lat[0][r.kind].push_back(Micro(a, b));
      a = Clock::now();
      Ours::Analysis fresh;
      ours->Analyse(r.typed, &fresh);
      benchmark::DoNotOptimize(ours->Search(fresh));
      b = Clock::now();
      whole[r.kind].push_back(Micro(a, b));
      a = Clock::now();
      benchmark::DoNotOptimize(fts->Run(Fts::Match(r)));
      b = Clock::now();
      lat[1][r.kind].push_back(Micro(a, b));
      a = Clock::now();
      benchmark::DoNotOptimize(xap->Run(r));
      b = Clock::now();
      lat[2][r.kind].push_back(Micro(a, b));
    }
  }

  std::vector<double> all[3], allWhole;
  std::printf("\n%zu texts, %.1f MB of text, %zu words (%zu distinct); cut in %.1f s\n",
              corpus->texts.size(), static_cast<double>(corpus->bytes) / 1e6, corpus->occurrences,
              corpus->vocabulary.size(), corpus->seconds);
  std::printf("%-11s %5s | %9s %9s %9s | %9s %9s | %9s %9s | %6s %6s\n", "kind", "n", "ours med",
              "p99", "+analyse", "fts5 med", "p99", "xapian", "p99", "/fts5", "/xap");
  for (int k = 0; k < kKinds; ++k) {
    double m0 = Percentile(lat[0][k], 0.5), m1 = Percentile(lat[1][k], 0.5), m2 = Percentile(lat[2][k], 0.5);
    std::printf("%-11s %5zu | %9.1f %9.1f %9.1f | %9.1f %9.1f | %9.1f %9.1f | %6.2f %6.2f\n",
                kKindNames[k], lat[0][k].size() / state.iterations(), m0, Percentile(lat[0][k], 0.99),
                Percentile(whole[k], 0.5), m1, Percentile(lat[1][k], 0.99), m2,
                Percentile(lat[2][k], 0.99), m1 > 0 ? m0 / m1 : 0, m2 > 0 ? m0 / m2 : 0);
    for (int e = 0; e < 3; ++e) all[e].insert(all[e].end(), lat[e][k].begin(), lat[e][k].end());
    allWhole.insert(allWhole.end(), whole[k].begin(), whole[k].end());
    const char* tag[kKinds] = {"mot", "et", "ou", "sauf", "pres", "fin"};
    state.counters[std::string(tag[k]) + "_ours_med_us"] = m0;
    state.counters[std::string(tag[k]) + "_fts5_med_us"] = m1;
    state.counters[std::string(tag[k]) + "_xapian_med_us"] = m2;
  }
  std::printf("%-11s %5zu | %9.1f %9.1f %9.1f | %9.1f %9.1f | %9.1f %9.1f |\n", "all",
              all[0].size() / state.iterations(), Percentile(all[0], 0.5), Percentile(all[0], 0.99),
              Percentile(allWhole, 0.5), Percentile(all[1], 0.5), Percentile(all[1], 0.99),
              Percentile(all[2], 0.5), Percentile(all[2], 0.99));
  std::printf("(microseconds; \"+analyse\": AnalyseChaineRecherche then RechercheIntegrale)\n");

  size_t sameFts = 0, sameXap = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    sameFts += oursN[i] == ftsN[i];
    sameXap += oursN[i] == xapN[i];
  }
  std::printf("texts answered: the same count as FTS5 for %zu requests, as Xapian for %zu, of %zu\n",
              sameFts, sameXap, requests.size());
  std::printf("build: ours %.1f s (sources and index files) + %.1f s (merge); FTS5 %.1f s; Xapian %.1f s\n",
              ours->buildSeconds, ours->mergeSeconds, fts->buildSeconds, xap->buildSeconds);
  std::printf("on disk: ours %.1f MiB (the three delivered files; catalogue %.1f MiB with the lexicon); "
              "FTS5 %.1f MiB; Xapian %.1f MiB\n",
              static_cast<double>(ours->indexBytes) / 1048576.0,
              static_cast<double>(ours->catalogueBytes) / 1048576.0,
              static_cast<double>(fts->bytes) / 1048576.0, static_cast<double>(xap->bytes) / 1048576.0);

  // Word endings that match thousands of words.
  std::printf("\nword endings: words matched, texts answered, latency (ms) ours / FTS5 / Xapian\n");
  for (const char* ending : {"tion", "ment", "ique", "es", "s", "e"}) {
    size_t words = 0;
    for (const std::string& v : corpus->vocabulary) {
      std::string f = qx::records::FoldFullText(v);
      words += f.size() >= std::strlen(ending) && f.compare(f.size() - std::strlen(ending),
                                                            std::string::npos, ending) == 0;
    }
    Request r{kFin, std::string("*") + ending, ending, ""};
    Ours::Analysis a;
    ours->Analyse(r.typed, &a);
    double t[3] = {1e30, 1e30, 1e30};
    size_t n = 0;
    for (int rep = 0; rep < 3; ++rep) {
      Clock::time_point x = Clock::now();
      n = ours->Search(a);
      Clock::time_point y = Clock::now();
      fts->Run(Fts::Match(r));
      Clock::time_point z = Clock::now();
      xap->Run(r);
      Clock::time_point w = Clock::now();
      t[0] = std::min(t[0], Micro(x, y) / 1000);
      t[1] = std::min(t[1], Micro(y, z) / 1000);
      t[2] = std::min(t[2], Micro(z, w) / 1000);
    }
    std::printf("  *%-5s %7zu words %6zu texts   %8.2f %8.2f %8.2f\n", ending, words, n, t[0], t[1], t[2]);
  }
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0) std::printf("load average %.1f %.1f %.1f\n", load[0], load[1], load[2]);

  state.counters["ours_med_us"] = Percentile(all[0], 0.5);
  state.counters["ours_p99_us"] = Percentile(all[0], 0.99);
  state.counters["fts5_med_us"] = Percentile(all[1], 0.5);
  state.counters["xapian_med_us"] = Percentile(all[2], 0.5);
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_FullText)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
