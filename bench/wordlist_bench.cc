// The word-list searches against the scans they replace, on the sample's
// whole word list (wfrench, 346,000 words):
//   - SearchByPosition with 2, 4 and 6 fixed letters of a 7-letter pattern
//     (the letter count filter "0_7"), against `grep -c -E '^ca.a.e.$'`
//     and the like over /usr/share/dict/french;
//   - the name search by ending (RechercheName "tion") over the sample's
//     keywords, against `grep -c 'tion$'` over the same keywords one per
//     line, and the word search by ending (SearchByDebFin "tion") against
//     `grep -c 'tion$'` over the word list.
// The indexes are the sample's (QX_SAMPLE_DIR, else build/release/sample:
// run tools/demo.sh first), installed and merged in a temporary folder.
// Figures: docs/sample.md ("Benchmark").
#include <benchmark/benchmark.h>
#include <qx/com.h>
#include <qx/comptr.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_installation.h"
#include "manager/index_manager.h"
#include "platform/com/bstr_util.h"
#include "search/search.h"

namespace {

using qx::com::ComPtr;
namespace stdfs = std::filesystem;

const char kWordList[] = "/usr/share/dict/french";

std::string SampleDir() {
  if (const char* d = std::getenv("QX_SAMPLE_DIR")) return d;
  return std::string(QX_BENCH_SOURCE_DIR) + "/build/release/sample";
}

// A pattern and the extended regular expression that says the same to grep.
struct Motif {
  const char* pattern;
  const char* regex;
};
const Motif kMotifs[] = {
    {"*a***e*", "^.a...e.$"}, {"ca*a*e*", "^ca.a.e.$"}, {"caba*es", "^caba.es$"}};

struct Installation : qx::bench::BenchInstallation {
  bool ready = false;
  std::string keywords;  // the sample's keywords, one per line (UTF-8)

  Installation() {
    const std::string delivered = SampleDir() + "/delivered/";
    if (!stdfs::exists(delivered + "ALL_ADRESSE.IDXDP2") || !stdfs::exists(kWordList)) return;
    for (const auto& f : stdfs::directory_iterator(delivered)) {
      const std::string name = f.path().filename().string();
      if (name.rfind("ALL_POS_", 0) == 0 || name.rfind("ALL_ADRESSE", 0) == 0 ||
          name.rfind("ALL_KEYWORD", 0) == 0)
        stdfs::copy_file(f.path(), deliveries + name);
    }
    stdfs::copy_file(SampleDir() + "/Bases.txt", data + "Bases.txt");
    // The keyword texts of the name search, one per line, for grep.
    std::ifstream in(SampleDir() + "/sources/ALL_KEYWORD.IDXDP2.txt");
    std::ofstream out(dir.File("keywords.txt"), std::ios::binary);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) out << line.substr(0, line.find('\t')) << '\n';
    keywords = dir.File("keywords.txt");
    HRESULT hr = E_FAIL;
    Start(&hr);
    ready = hr == S_OK;
  }
};

using qx::bench::Count;

Installation& Setup() {
  static Installation* inst = new Installation();
  return *inst;
}

// grep's count for `args` (the file last), run `state` times.
void Grep(benchmark::State& state, const std::string& args) {
  Installation& inst = Setup();
  const std::string out = inst.dir.File("grep.out");
  const std::string command = "LC_ALL=C.UTF-8 grep -c " + args + " > '" + out + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) > 256) state.SkipWithError("grep failed");
  std::ifstream in(out);
  double hits = 0;
  in >> hits;
  state.counters["hits"] = hits;
}

// state.range(0): the number of fixed letters (2, 4 or 6).
const Motif& MotifOf(const benchmark::State& state) { return kMotifs[state.range(0) / 2 - 1]; }

void BM_SearchByPosition(benchmark::State& state) {
  Installation& inst = Setup();
  if (!inst.ready) return state.SkipWithError("no sample: run tools/demo.sh");
  HRESULT hr = E_FAIL;
  auto m = inst.Start(&hr);
  const Motif& motif = MotifOf(state);
  BSTR pattern = qx::com::AnsiToBstr(motif.pattern);
  BSTR option = qx::com::AnsiToBstr("|0_7");
  size_t hits = 0;
  for (auto _ : state) {
    ComPtr<IQXResult3> list;
    qx::search::SearchByPosition(*m, pattern, option, list.Put());
    hits = Count(list);
  }
  SysFreeString(pattern);
  SysFreeString(option);
  state.counters["hits"] = static_cast<double>(hits);
  state.SetLabel(motif.pattern);
}
BENCHMARK(BM_SearchByPosition)
    ->Arg(2)
    ->Arg(4)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_GrepPosition(benchmark::State& state) {
  if (!Setup().ready) return state.SkipWithError("no sample: run tools/demo.sh");
  const Motif& motif = MotifOf(state);
  Grep(state, std::string("-E '") + motif.regex + "' " + kWordList);
  state.SetLabel(motif.regex);
}
BENCHMARK(BM_GrepPosition)->Arg(2)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RechercheNameEnding(benchmark::State& state) {
  Installation& inst = Setup();
  if (!inst.ready) return state.SkipWithError("no sample: run tools/demo.sh");
  HRESULT hr = E_FAIL;
  auto m = inst.Start(&hr);
  BSTR begin = qx::com::AnsiToBstr(""), end = qx::com::AnsiToBstr("tion");
  BSTR criteria = qx::com::AnsiToBstr("3|2|0|255");
  size_t hits = 0;
  for (auto _ : state) {
    ComPtr<IQXResult3> list;
    qx::search::RechercheName(*m, begin, end, criteria, list.Put());
    hits = Count(list);
  }
  SysFreeString(begin);
  SysFreeString(end);
  SysFreeString(criteria);
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_RechercheNameEnding)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrepKeywordsEnding(benchmark::State& state) {
  if (!Setup().ready) return state.SkipWithError("no sample: run tools/demo.sh");
  Grep(state, "'tion$' '" + Setup().keywords + "'");
}
BENCHMARK(BM_GrepKeywordsEnding)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchByDebFinEnding(benchmark::State& state) {
  Installation& inst = Setup();
  if (!inst.ready) return state.SkipWithError("no sample: run tools/demo.sh");
  HRESULT hr = E_FAIL;
  auto m = inst.Start(&hr);
  BSTR begin = qx::com::AnsiToBstr(""), end = qx::com::AnsiToBstr("tion");
  BSTR option = qx::com::AnsiToBstr("");
  size_t hits = 0;
  for (auto _ : state) {
    ComPtr<IQXResult3> list;
    qx::search::SearchByDebFin(*m, begin, end, option, list.Put());
    hits = Count(list);
  }
  SysFreeString(begin);
  SysFreeString(end);
  SysFreeString(option);
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_SearchByDebFinEnding)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrepWordListEnding(benchmark::State& state) {
  if (!Setup().ready) return state.SkipWithError("no sample: run tools/demo.sh");
  Grep(state, std::string("'tion$' ") + kWordList);
}
BENCHMARK(BM_GrepWordListEnding)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
