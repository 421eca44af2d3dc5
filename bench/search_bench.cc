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
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/qxindex3.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <xapian.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/sample_installation.h"
#include "manager/index_manager.h"
#include "platform/com/bstr_util.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "records/fold.h"
#include "search/search.h"
#include "tests/support/testsupport.h"

namespace {

using qx::com::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr const char* kRoot = "SOFTWARE\\Dorvale\\SearchBench";
constexpr size_t kLabels = 600, kPhrases = 400, kShown = 20;

using qx::bench::SampleSource;

std::vector<std::string> Requests() { return qx::bench::SampleRequests(kLabels, kPhrases); }
std::vector<std::vector<std::string>> Source(const std::string& name) { return SampleSource(name); }

struct Bstr {
  BSTR b = nullptr;
  ~Bstr() { SysFreeString(b); }
  BSTR* out() {
    SysFreeString(b);
    b = nullptr;
    return &b;
  }
};

// The sample installed and merged once (bench/sample_installation.h), with
// the request as the host runs it.
class Installation {
 public:
  Installation() : sample_(kRoot), manager_(sample_.manager()) {}
  bool ready() const { return sample_.ready(); }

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
      ComPtr<IQXResult3> list;
      qx::search::RechercheMotCle(m, pivot.b, w.b, forms.b, values.b, ops.b, 0, list.Put());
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
    ComPtr<IQXResult3> list;
    manager_->RechercheMotCle(pivot.b, w.b, forms.b, values.b, ops.b, 0, list.Put());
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
    list = nullptr;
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
  qx::bench::SampleInstallation sample_;
  IQXIndexManager5* manager_;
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
