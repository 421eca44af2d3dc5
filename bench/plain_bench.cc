// The plain searches against the plain tools they amount to:
//   - the scan search (Search, a term ending a word: a substring test of
//     every label) over an index of at least 100 MB of labels, against
//     `grep -c -F` over the same labels as a text file, one per line; with
//     the parts kept expanded (bIndexDecompresse) and expanded at each
//     search;
//   - SearchKeyword2: the one-time build of the keyword table from the
//     sample's "KEYWORD" parts, and a page once it is built (per-call
//     median over the sample's own keywords).
// The labels are the sample's keywords (QX_SAMPLE_DIR, else
// build/release/sample: run tools/demo.sh first), repeated over bases until
// they hold 100 MB. Figures: docs/query-language.md ("Plain searches").
#include <benchmark/benchmark.h>
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/storage.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_installation.h"
#include "manager/index_manager.h"
#include "platform/com/bstr_util.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"
#include "search/search.h"
#include "tests/support/testsupport.h"
#include "zip/zipcodec.h"

namespace {

using qx::com::ComPtr;
namespace stdfs = std::filesystem;

constexpr size_t kLabelBytes = size_t(100) << 20;
constexpr size_t kPartLabelBytes = size_t(10) << 20;
const char kTerm[] = "cheval";

std::string SampleDir() {
  if (const char* d = std::getenv("QX_SAMPLE_DIR")) return d;
  return std::string(QX_BENCH_SOURCE_DIR) + "/build/release/sample";
}

// The first column of every row of the sample's KEYWORD source (UTF-8 in
// the file, Windows-1252 here).
std::vector<std::string> SampleKeywords() {
  std::ifstream in(SampleDir() + "/sources/ALL_KEYWORD.IDXDP2.txt");
  std::vector<std::string> out;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::string label = line.substr(0, line.find('\t'));
    if (!label.empty() && label.find('\\') == std::string::npos)
      out.push_back(qx::text::Utf8ToAnsi(label));
  }
  return out;
}

std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

void WriteArrayFile(const std::string& path, const std::string& flat, uint32_t count) {
  std::vector<uint8_t> z;
  if (qx::zip::Compress(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(flat.data()),
                                                 flat.size()),
                        1, &z) != qx::zip::Status::kOk)
    std::abort();
  ComPtr<IStorage> root;
  if (StgCreateDocfile(qx::text::Utf8ToUtf16(path).c_str(),
                       STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, root.Put()) != S_OK)
    std::abort();
  ComPtr<IStream> s;
  root->CreateStream(u"Array", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.Put());
  std::string header = Dword(count) + Dword(static_cast<uint32_t>(z.size()));
  s->Write(header.data(), 8, nullptr);
  s->Write(z.data(), static_cast<ULONG>(z.size()), nullptr);
  s = nullptr;
  root->Commit(STGC_DEFAULT);
}

struct Installation : qx::bench::BenchInstallation {
  std::string text;
  std::vector<std::string> keywords;
  size_t labelBytes = 0, entries = 0;

  Installation() {
    keywords = SampleKeywords();
    if (keywords.empty()) return;
    // The big index: the keywords repeated, part after part, up to 100 MB
    // of labels; the same labels one per line in a text file.
    std::string bases;
    std::ofstream plain(dir.File("labels.txt"), std::ios::binary);
    size_t next = 0;
    for (int part = 0; labelBytes < kLabelBytes; ++part) {
      std::string flat;
      uint32_t count = 0;
      size_t partBytes = 0;
      while (partBytes < kPartLabelBytes && labelBytes < kLabelBytes) {
        const std::string& w = keywords[next++ % keywords.size()];
        flat += w;
        flat.push_back('\0');
        const uint32_t n = count & 0xFFFFFF;
        const char nums[9] = {char(n >> 16), char(n >> 8), char(n), 0, 0, 1, 0, 0, 0};
        flat.append(nums, 9);
        partBytes += w.size();
        labelBytes += w.size();
        ++count;
        plain << w << '\n';
      }
      entries += count;
      bases += "B" + std::to_string(part) + "\n";
      WriteArrayFile(deliveries + "B" + std::to_string(part) + "_BIG.IDXP2", flat, count);
    }
    // The sample's own keyword parts for the keyword paging.
    std::string sampleBases = "MANUEL\nATLAS\nDICO\n";
    for (const char* b : {"MANUEL", "ATLAS", "DICO"})
      stdfs::copy_file(SampleDir() + "/delivered/" + b + "_KEYWORD.IDXP2",
                       deliveries + b + "_KEYWORD.IDXP2");
    qx::test::WriteFile(data + "Bases.txt", sampleBases + bases);
    text = dir.File("labels.txt");
    HRESULT hr = E_FAIL;
    Start(&hr);
    if (hr != S_OK) std::abort();
  }

};

using qx::bench::Count;

Installation& Setup() {
  static Installation* inst = new Installation();
  return *inst;
}

// state.range(0) = 1: parts kept expanded between searches.
void BM_ScanSearch100MB(benchmark::State& state) {
  Installation& inst = Setup();
  if (inst.keywords.empty()) return state.SkipWithError("no sample: run tools/demo.sh");
  HRESULT hr = E_FAIL;
  auto m = inst.Start(&hr);
  m->keepExpanded = static_cast<int32_t>(state.range(0));
  BSTR type = qx::com::AnsiToBstr("BIG");
  BSTR query = qx::com::AnsiToBstr(std::string("*") + kTerm);
  size_t hits = 0;
  for (auto _ : state) {
    ComPtr<IQXResult3> list;
    qx::search::Search(*m, type, query, list.Put());
    hits = Count(list);
  }
  SysFreeString(type);
  SysFreeString(query);
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["MB"] = static_cast<double>(inst.labelBytes) / (1 << 20);
  state.counters["entries"] = static_cast<double>(inst.entries);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(inst.labelBytes));
}
BENCHMARK(BM_ScanSearch100MB)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrepCountSameLabels(benchmark::State& state) {
  Installation& inst = Setup();
  if (inst.keywords.empty()) return state.SkipWithError("no sample: run tools/demo.sh");
  const std::string command = std::string("grep -c -F ") + kTerm + " '" + inst.text + "' > '" +
                              inst.dir.File("grep.out") + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) > 256) state.SkipWithError("grep failed");
  std::ifstream in(inst.dir.File("grep.out"));
  double hits = 0;
  in >> hits;
  state.counters["hits"] = hits;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(inst.labelBytes));
}
BENCHMARK(BM_GrepCountSameLabels)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first SearchKeyword2 of a manager: LoadIndex, count, copy, sort.
void BM_KeywordTableBuild(benchmark::State& state) {
  Installation& inst = Setup();
  if (inst.keywords.empty()) return state.SkipWithError("no sample: run tools/demo.sh");
  BSTR prefix = qx::com::AnsiToBstr("a");
  LONG count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    HRESULT hr = E_FAIL;
    auto m = inst.Start(&hr);
    state.ResumeTiming();
    ComPtr<IQXResult3> a, b;
    LONG indice = 0;
    qx::search::SearchKeyword2(*m, prefix, 10, a.Put(), &indice, b.Put());
    count = m->keywordCount;
    Count(a);
    Count(b);
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
  }
  SysFreeString(prefix);
  state.counters["keywords"] = static_cast<double>(count);
}
BENCHMARK(BM_KeywordTableBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// A page of 10 before and 10 after, the table built; the prefixes are the
// sample's keywords (the first three letters of every 50th), one per call.
void BM_KeywordPage(benchmark::State& state) {
  Installation& inst = Setup();
  if (inst.keywords.empty()) return state.SkipWithError("no sample: run tools/demo.sh");
  HRESULT hr = E_FAIL;
  auto m = inst.Start(&hr);
  std::vector<BSTR> prefixes;
  for (size_t k = 0; k < inst.keywords.size(); k += 50)
    prefixes.push_back(qx::com::AnsiToBstr(inst.keywords[k].substr(0, 3)));
  ComPtr<IQXResult3> a, b;
  LONG indice = 0;
  qx::search::SearchKeyword2(*m, prefixes[0], 10, a.Put(), &indice, b.Put());  // builds the table
  Count(a);
  Count(b);
  std::vector<double> us;
  size_t k = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    qx::search::SearchKeyword2(*m, prefixes[k++ % prefixes.size()], 10, a.Put(), &indice, b.Put());
    Count(a);
    Count(b);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                     .count());
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us.empty() ? 0 : us[us.size() / 2];
  state.counters["p99_us"] = us.empty() ? 0 : us[us.size() * 99 / 100];
  for (BSTR p : prefixes) SysFreeString(p);
}
BENCHMARK(BM_KeywordPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
