// 1,000 real requests on the sample encyclopedia, as the host runs them:
// AnalyseChaineRecherche, RechercheMotCle, SearchListeLibelle (labels of the
// first 20 results), in one process through the COM interface. Reports the
// median and 99th-percentile latency of a request, and the same word sets
// answered in the same run by SQLite FTS5 over the same keyword-to-article
// pairs (one document per article holding its keywords) and by Xapian over
// the same pairs with each article's label stored in its document (the
// labels of the first 20 matches read back), with the ratios of the
// medians and of the 99th percentiles. Also the page cache's hit rate over
// the requests and the process's peak resident size.
//
// The sample must have been made first (tools/demo.sh, or
// tools/sample/make-sample.sh OUT QXINDEX); QX_SAMPLE_DIR names it, else
// build/release/sample of the source tree. The requests are the labels of the
// sample's articles (600) and phrases of its titles (400), chosen evenly.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <xapian.h>

#include <qx/com.h>
#include <qx/qxindex3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/bstr_util.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "manager/index_manager.h"
#include "records/fold.h"
#include "search/search.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kRoot = "SOFTWARE\\Dorvale\\SearchBench";
constexpr size_t kLabels = 600, kPhrases = 400, kShown = 20;

std::string SampleDir() {
  if (const char* d = std::getenv("QX_SAMPLE_DIR")) return d;
  return std::string(QX_BENCH_SOURCE_DIR) + "/build/release/sample";
}

// Lines of an index source, columns split at tabs, escapes decoded, text
// converted to Windows-1252.
std::vector<std::vector<std::string>> Source(const std::string& name) {
  std::ifstream in(SampleDir() + "/sources/ALL_" + name + ".IDXDP2.txt");
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> cols(1);
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '\t') {
        cols.emplace_back();
      } else if (c == '\\' && i + 1 < line.size()) {
        char n = line[++i];
        if (n == 'x' && i + 2 < line.size()) {
          cols.back().push_back(static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else {
          cols.back().push_back(n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n);
        }
      } else {
        cols.back().push_back(c);
      }
    }
    for (std::string& col : cols) col = qx::text::Utf8ToAnsi(col);
    rows.push_back(std::move(cols));
  }
  return rows;
}

template <class T>
std::vector<T> Evenly(const std::vector<T>& all, size_t n) {
  std::vector<T> out;
  if (all.empty()) return out;
  for (size_t i = 0; i < n; ++i) out.push_back(all[i * all.size() / n]);
  return out;
}

std::vector<std::string> Requests() {
  std::vector<std::string> labels, phrases;
  for (const auto& r : Source("LIBELLE")) {
    if (r.size() < 3) continue;
    const std::string& rec = r[2];
    if (rec.find('\x07') != std::string::npos) continue;  // variants: take single labels
    size_t p = rec.find('\x03');
    if (p != std::string::npos) labels.push_back(rec.substr(p + 1));
  }
  for (const auto& r : Source("TITRE")) {
    if (r.size() < 3 || r[0] == "2") continue;  // dictionary titles are English senses
    std::string t = r[2].substr(r[2].find('\x03') + 1);
    size_t colon = t.find(" : ");
    if (colon != std::string::npos) t = t.substr(colon + 3);
    for (char& c : t)
      if (c == '(' || c == ')' || c == ',') c = ' ';
    phrases.push_back(t);
  }
  std::vector<std::string> out = Evenly(labels, kLabels);
  for (std::string& p : Evenly(phrases, kPhrases)) out.push_back(std::move(p));
  return out;
}

struct Bstr {
  BSTR b = nullptr;
  ~Bstr() { SysFreeString(b); }
  BSTR* out() {
    SysFreeString(b);
    b = nullptr;
    return &b;
  }
};

// An installation of the sample in a temporary folder, merged once.
class Installation {
 public:
  Installation() {
    qx::test::UseFreshRegistry(dir_);
    if (qx::test::RegisterModule("QXZipUnzip") != 0 || qx::test::RegisterModule("QXIndex3") != 0)
      return;
    std::string sample = SampleDir();
    std::string idx = dir_.File("index"), livr = dir_.File("livraison"), data = dir_.File("data");
    for (const std::string& d : {idx, livr, data}) fs::create_directories(d);
    std::error_code ec;
    fs::copy_file(sample + "/Bases.txt", data + "/Bases.txt", ec);
    if (ec) return;
    for (const auto& e : fs::directory_iterator(sample + "/delivered", ec))
      fs::copy_file(e.path(), livr + "/" + e.path().filename().string(), ec);
    COXRegistry key, shared;
    if (!key.Open(HKEY_LOCAL_MACHINE, kRoot, KEY_ALL_ACCESS, true) ||
        !key.SetValue("INDEX_PATH", idx + "/") || !key.SetValue("LIVR_INDEX_PATH", livr + "/") ||
        !key.SetValue("DATA_PATH", data + "/") || !key.SetValue("LANGUAGE", "FRANCAIS") ||
        !key.SetValue("PROXIMITE_FT", static_cast<DWORD>(5)) ||
        !shared.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared", KEY_ALL_ACCESS, true) ||
        !shared.SetValue("GUI_PATH", sample + "/gui/"))
      return;
    CoInitialize(nullptr);
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(u"QXIndex3.QXIndexManager3", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQXIndexManager3,
                                reinterpret_cast<void**>(&manager_))))
      return;
    BSTR root = qx::com::AnsiToBstr(kRoot);
    manager_->put_RegistryRoot(root);
    SysFreeString(root);
    IPersistFile* persist = nullptr;
    if (FAILED(manager_->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))))
      return;
    ready_ = persist->Load(u"INDEX.CAT", 0) == S_OK;
    persist->Release();
  }
  ~Installation() {
    if (manager_) manager_->Release();
    CoUninitialize();
  }
  bool ready() const { return ready_; }

  // The page cache's hit rate over the requests, run once more on a
  // manager of this program's own (the module's manager is reached through
  // its interface only), with the same settings.
  double HitRate(const std::vector<std::string>& requests) {
    qx::manager::IndexManager m;
    m.registryRoot = kRoot;
    if (m.Load("INDEX.CAT") != S_OK) return 0;
    for (const std::string& r : requests) {
      Bstr req, pivot, w, values, ops, forms;
      req.b = qx::com::AnsiToBstr(r);
      qx::search::AnalyseChaineRecherche(m, req.b, pivot.out(), w.out(), values.out(), ops.out(),
                                         forms.out());
      IQXResult3* list = nullptr;
      qx::search::RechercheMotCle(m, pivot.b, w.b, forms.b, values.b, ops.b, 0, &list);
      if (list) list->Release();
    }
    auto& s = m.catalogue().stats();
    double all = static_cast<double>(s.pageHits + s.pageMisses);
    return all > 0 ? 100.0 * static_cast<double>(s.pageHits) / all : 0;
  }

  // One request as the host runs it; the words of its analysis go to *words,
  // the time of each step (analysis, keyword search, labels, in
  // microseconds) to steps[0..2] when given.
  size_t Run(const std::string& request, std::vector<std::string>* words,
             double* steps = nullptr) {
    Bstr req, pivot, w, values, ops, forms;
    req.b = qx::com::AnsiToBstr(request);
    Clock::time_point t0 = Clock::now();
    manager_->AnalyseChaineRecherche(req.b, pivot.out(), w.out(), values.out(), ops.out(),
                                     forms.out());
    Clock::time_point t1 = Clock::now();
    IQXResult3* list = nullptr;
    manager_->RechercheMotCle(pivot.b, w.b, forms.b, values.b, ops.b, 0, &list);
    Clock::time_point t2 = Clock::now();
    LONG n = 0;
    if (list) list->GetCount(&n);
    std::string idls, contents;
    std::u16string bases;
    for (LONG i = 0; i < n && static_cast<size_t>(i) < kShown; ++i) {
      Bstr e;
      list->Get(i, e.out());
      std::string s = qx::com::BstrToAnsi(e.b);
      long col[4] = {0, 0, 0, 0};
      size_t p = s.find('|');
      for (int k = 0; k < 4 && p != std::string::npos; ++k) {
        col[k] = std::strtol(s.c_str() + p + 1, nullptr, 10);
        p = s.find('|', p + 1);
      }
      idls += std::to_string(col[0]) + "|";
      contents += std::to_string(col[1]) + "|";
      bases.push_back(static_cast<char16_t>((col[3] + 1) & 0xFF));
    }
    if (!bases.empty()) {
      Bstr bi, bc, bb, labels;
      bi.b = qx::com::AnsiToBstr(idls);
      bc.b = qx::com::AnsiToBstr(contents);
      bb.b = SysAllocStringLen(bases.data(), static_cast<UINT>(bases.size()));
      manager_->SearchListeLibelle(bi.b, bc.b, bb.b, static_cast<LONG>(bases.size()),
                                   labels.out());
    }
    if (steps) {
      Clock::time_point t3 = Clock::now();
      steps[0] = std::chrono::duration<double, std::micro>(t1 - t0).count();
      steps[1] = std::chrono::duration<double, std::micro>(t2 - t1).count();
      steps[2] = std::chrono::duration<double, std::micro>(t3 - t2).count();
    }
    if (list) list->Release();
    if (words) {
      words->clear();
      std::string all = qx::com::BstrToAnsi(w.b);
      size_t start = 0;
      for (size_t p; (p = all.find('/', start)) != std::string::npos; start = p + 1)
        if (p > start) words->push_back(all.substr(start, p - start));
    }
    return static_cast<size_t>(n);
  }

 private:
  qx::test::TempDir dir_;
  IQXIndexManager3* manager_ = nullptr;
  bool ready_ = false;
};

// The keyword-to-article pairs of "KEYWORD" as an FTS5 table: one document
// per article, its keywords as text, accents folded by the tokenizer.
class Fts {
 public:
  Fts() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) return;
    if (sqlite3_exec(db_,
                     "CREATE VIRTUAL TABLE kw USING fts5(words, tokenize="
                     "'unicode61 remove_diacritics 2')",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
      return;
    std::vector<std::pair<std::string, std::string>> pairs;  // article, keyword
    for (const auto& r : Source("KEYWORD"))
      if (r.size() >= 4) pairs.emplace_back(r[1] + "," + r[3] + "," + r[2], r[0]);
    std::sort(pairs.begin(), pairs.end());
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO kw(words) VALUES(?)", -1, &ins, nullptr);
    for (size_t i = 0; i < pairs.size();) {
      std::string doc;
      size_t j = i;
      for (; j < pairs.size() && pairs[j].first == pairs[i].first; ++j)
        doc += qx::text::AnsiToUtf8(pairs[j].second) + " ; ";
      sqlite3_bind_text(ins, 1, doc.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
      i = j;
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    ready_ = sqlite3_prepare_v2(db_, "SELECT rowid FROM kw WHERE kw MATCH ?", -1, &query_,
                                nullptr) == SQLITE_OK;
  }
  ~Fts() {
    sqlite3_finalize(query_);
    sqlite3_close(db_);
  }
  bool ready() const { return ready_; }

  // Every word as a quoted token, joined by AND.
  size_t Run(const std::vector<std::string>& words) {
    std::string q;
    for (const std::string& w : words) {
      std::string u = qx::text::AnsiToUtf8(w);
      std::string quoted;
      for (char c : u) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      q += (q.empty() ? "\"" : " AND \"") + quoted + "\"";
    }
    if (q.empty()) return 0;
    sqlite3_bind_text(query_, 1, q.c_str(), -1, SQLITE_TRANSIENT);
    size_t n = 0;
    while (sqlite3_step(query_) == SQLITE_ROW) ++n;
    sqlite3_reset(query_);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* query_ = nullptr;
  bool ready_ = false;
};

// The same pairs in an in-memory Xapian database: one document per article,
// its keywords' words as terms (folded of case and accents, as FTS5's
// tokenizer does), its label as the document's data.
class Xap {
 public:
  Xap() : db_(std::string(), Xapian::DB_BACKEND_INMEMORY) {
    std::map<std::string, std::string> labels;  // "base,content" -> label
    for (const auto& r : Source("LIBELLE")) {
      if (r.size() < 3) continue;
      size_t p = r[2].rfind('\x03');
      labels[r[0] + "," + r[1]] = qx::text::AnsiToUtf8(p == std::string::npos ? r[2] : r[2].substr(p + 1));
    }
    std::vector<std::pair<std::string, std::string>> pairs;  // article, keyword
    for (const auto& r : Source("KEYWORD"))
      if (r.size() >= 4) pairs.emplace_back(r[1] + "," + r[3] + "," + r[2], r[0]);
    std::sort(pairs.begin(), pairs.end());
    for (size_t i = 0; i < pairs.size();) {
      Xapian::Document doc;
      size_t j = i;
      for (; j < pairs.size() && pairs[j].first == pairs[i].first; ++j)
        for (const std::string& t : Terms(pairs[j].second)) doc.add_boolean_term(t);
      const std::string& article = pairs[i].first;
      auto it = labels.find(article.substr(0, article.rfind(',')));
      doc.set_data(it == labels.end() ? std::string() : it->second);
      db_.add_document(doc);
      i = j;
    }
    db_.commit();
    enquire_ = std::make_unique<Xapian::Enquire>(db_);
  }

  // Words of a text, folded, as terms.
  static std::vector<std::string> Terms(const std::string& ansi) {
    std::vector<std::string> out;
    std::string word;
    std::string folded = qx::records::FoldFullText(ansi);
    for (size_t i = 0; i <= folded.size(); ++i) {
      unsigned char c = i < folded.size() ? static_cast<unsigned char>(folded[i]) : ' ';
      if (std::isalnum(c) || c >= 0x80) {
        word.push_back(static_cast<char>(c));
      } else if (!word.empty()) {
        out.push_back(qx::text::AnsiToUtf8(word));
        word.clear();
      }
    }
    return out;
  }

  // Every word's terms joined by AND; the labels of the first matches read.
  size_t Run(const std::vector<std::string>& words) {
    std::vector<Xapian::Query> parts;
    for (const std::string& w : words)
      for (const std::string& t : Terms(w)) parts.emplace_back(t);
    if (parts.empty()) return 0;
    enquire_->set_query(Xapian::Query(Xapian::Query::OP_AND, parts.begin(), parts.end()));
    enquire_->set_weighting_scheme(Xapian::BoolWeight());
    Xapian::MSet m = enquire_->get_mset(0, kShown);
    size_t chars = 0;
    for (auto it = m.begin(); it != m.end(); ++it) chars += it.get_document().get_data().size();
    benchmark::DoNotOptimize(chars);
    return m.size();
  }

 private:
  Xapian::WritableDatabase db_;
  std::unique_ptr<Xapian::Enquire> enquire_;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t k = static_cast<size_t>(p * (v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

__attribute__((noinline)) void ProfileMark() { asm volatile(""); }

void BM_ThousandRequests(benchmark::State& state) {
  static Installation* inst = new Installation;
  static Fts* fts = new Fts;
  static Xap* xap = new Xap;
  static std::vector<std::string> requests = Requests();
  if (!inst->ready() || requests.empty()) {
    state.SkipWithError("the sample is missing: run tools/demo.sh (or set QX_SAMPLE_DIR)");
    return;
  }
  std::vector<std::vector<std::string>> words(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) inst->Run(requests[i], &words[i]);  // warm up

  ProfileMark();
  std::vector<double> ours, theirs, xapian, analysis, keyword, labels;
  size_t answered = 0, ftsAnswered = 0, xapAnswered = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < requests.size(); ++i) {
      Clock::time_point a = Clock::now();
      double steps[3];
      answered += inst->Run(requests[i], nullptr, steps) > 0;
      Clock::time_point b = Clock::now();
      analysis.push_back(steps[0]);
      keyword.push_back(steps[1]);
      labels.push_back(steps[2]);
      ours.push_back(std::chrono::duration<double, std::micro>(b - a).count());
      if (fts->ready()) {
        a = Clock::now();
        ftsAnswered += fts->Run(words[i]) > 0;
        b = Clock::now();
        theirs.push_back(std::chrono::duration<double, std::micro>(b - a).count());
      }
      a = Clock::now();
      xapAnswered += xap->Run(words[i]) > 0;
      b = Clock::now();
      xapian.push_back(std::chrono::duration<double, std::micro>(b - a).count());
    }
  }
  double median = Percentile(ours, 0.5);
  state.counters["requests"] = static_cast<double>(requests.size());
  state.counters["answered_%"] = 100.0 * answered / std::max<size_t>(ours.size(), 1);
  state.counters["median_us"] = median;
  state.counters["p99_us"] = Percentile(ours, 0.99);
  state.counters["analysis_median_us"] = Percentile(analysis, 0.5);
  state.counters["keyword_median_us"] = Percentile(keyword, 0.5);
  state.counters["labels_median_us"] = Percentile(labels, 0.5);
  if (fts->ready()) {
    double ftsMedian = Percentile(theirs, 0.5);
    state.counters["fts5_answered_%"] = 100.0 * ftsAnswered / std::max<size_t>(theirs.size(), 1);
    state.counters["fts5_median_us"] = ftsMedian;
    state.counters["fts5_p99_us"] = Percentile(theirs, 0.99);
    state.counters["median_ratio"] = ftsMedian > 0 ? median / ftsMedian : 0;
    state.counters["p99_ratio"] = Percentile(theirs, 0.99) > 0
                                      ? Percentile(ours, 0.99) / Percentile(theirs, 0.99)
                                      : 0;
    // The keyword search alone against FTS5 (both without analysis and labels).
    state.counters["keyword_ratio"] = ftsMedian > 0 ? Percentile(keyword, 0.5) / ftsMedian : 0;
  }
  double xapMedian = Percentile(xapian, 0.5);
  state.counters["xapian_answered_%"] = 100.0 * xapAnswered / std::max<size_t>(xapian.size(), 1);
  state.counters["xapian_median_us"] = xapMedian;
  state.counters["xapian_p99_us"] = Percentile(xapian, 0.99);
  state.counters["xapian_median_ratio"] = xapMedian > 0 ? median / xapMedian : 0;
  state.counters["xapian_p99_ratio"] = Percentile(xapian, 0.99) > 0
                                           ? Percentile(ours, 0.99) / Percentile(xapian, 0.99)
                                           : 0;
  state.counters["cache_hit_%"] = inst->HitRate(requests);
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ThousandRequests)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
