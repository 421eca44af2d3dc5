// The result list's heavy operations on 100k, 300k and 1M elements, with
// the fitted growth (expected n log n at worst), and Sort("5;3;") against
// GNU sort ordering the same lines by the same two numeric columns.
#include <benchmark/benchmark.h>
#include <qx/comptr.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/com/bstr_util.h"
#include "results/qxresult3.h"
#include "tests/support/colliding_keys.h"

namespace {

// Elements as searches produce them: text|IDL|content|flags|base|last, in
// random order, contents drawn from `contents` values over 20 bases.
std::vector<std::string> Elements(size_t n, uint32_t contents, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> v;
  v.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t content = rng() % contents;
    v.push_back("mot-cl\xE9 " + std::to_string(rng() % 100000) + "|" + std::to_string(rng() % 1000000) + "|" +
                std::to_string(content) + "|0|" + std::to_string(rng() % 20) + "|0");
  }
  return v;
}

class BenchList {
 public:
  BenchList() { CQXResult3::CreateInstance(nullptr, IID_IQXResult3, p_.PutVoid()); }
  BenchList(const BenchList&) = delete;
  BenchList& operator=(const BenchList&) = delete;
  IQXResult3* operator->() const { return p_.Get(); }
  IQXResult3* get() const { return p_.Get(); }
  void Fill(const std::vector<std::string>& items) {
    p_->SetSize(0);
    for (const std::string& s : items) {
      BSTR b = qx::com::AnsiToBstr(s);
      p_->AddElt(b);
      SysFreeString(b);
    }
  }
  void Sort(const char* cols) {
    BSTR b = qx::com::AnsiToBstr(cols);
    p_->Sort(b);
    SysFreeString(b);
  }

 private:
  qx::com::ComPtr<IQXResult3> p_;
};

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(100000)->Arg(300000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
}

void BM_Sort53(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<std::string> items = Elements(n, static_cast<uint32_t>(n), 1);
  BenchList list;
  for (auto _ : state) {
    state.PauseTiming();
    list.Fill(items);
    state.ResumeTiming();
    list.Sort("5;3;");
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sort53)->Apply(Sizes);

void BM_SortText(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<std::string> items = Elements(n, static_cast<uint32_t>(n), 2);
  BenchList list;
  for (auto _ : state) {
    state.PauseTiming();
    list.Fill(items);
    state.ResumeTiming();
    list.Sort("1;2;");
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortText)->Apply(Sizes);

// AND of two unsorted lists of n elements sharing about half their contents
// (it sorts both, reads the other through its interface, then merges).
void BM_And(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<std::string> a = Elements(n, static_cast<uint32_t>(n), 3);
  const std::vector<std::string> b = Elements(n, static_cast<uint32_t>(n), 4);
  BenchList mine, other;
  for (auto _ : state) {
    state.PauseTiming();
    mine.Fill(a);
    other.Fill(b);
    state.ResumeTiming();
    mine->AND(other.get());
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_And)->Apply(Sizes);

// SORTEDADD of two sorted lists of n elements each.
void BM_SortedAdd(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  BenchList sortedA, other, mine;
  sortedA.Fill(Elements(n, static_cast<uint32_t>(n), 5));
  sortedA.Sort("5;3;");
  other.Fill(Elements(n, static_cast<uint32_t>(n), 6));
  other.Sort("5;3;");
  for (auto _ : state) {
    state.PauseTiming();
    mine->SetSize(0);
    mine->ADD(sortedA.get());
    state.ResumeTiming();
    mine->SORTEDADD(other.get());
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_SortedAdd)->Apply(Sizes);

// ExcludeDoublonContent on n elements of n/4 contents over 20 bases.
void RunExcludeDoublonContent(benchmark::State& state, const std::vector<std::string>& items) {
  BenchList list;
  for (auto _ : state) {
    state.PauseTiming();
    list.Fill(items);
    state.ResumeTiming();
    list->ExcludeDoublonContent();
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ExcludeDoublonContent(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  RunExcludeDoublonContent(state, Elements(n, static_cast<uint32_t>(n / 4), 7));
}
BENCHMARK(BM_ExcludeDoublonContent)->Apply(Sizes);

// ExcludeDoublonContent on n distinct keys chosen to fall into one slot of
// a table hashed by the 64-bit murmur finaliser alone (keys made with its
// inverse): quadratic with that fixed hash, linear with the seeded one.
void BM_ExcludeDoublonContentCollidingKeys(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<std::string> items;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t key = qx::test::FmixInverse(uint64_t(i) << 21);  // low 21 bits of the hash all 0
    items.push_back("k|" + std::to_string(i) + "|" + std::to_string(qx::test::ContentOfKey(key)) + "|0|" +
                    std::to_string(qx::test::BaseOfKey(key)) + "|0");
  }
  RunExcludeDoublonContent(state, items);
}
BENCHMARK(BM_ExcludeDoublonContentCollidingKeys)->Arg(100000)->Unit(benchmark::kMillisecond);

// GNU sort -t'|' -k5,5n -k3,3n over the same lines as BM_Sort53, from a
// temporary file (process start and file reading included; output to
// /dev/null). Byte locale, so that it compares like the list does.
void BM_GnuSort53(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<std::string> items = Elements(n, static_cast<uint32_t>(n), 1);
  char path[] = "/tmp/qx_results_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  FILE* f = fdopen(fd, "wb");
  for (const std::string& s : items) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fputc('\n', f);
  }
  std::fclose(f);
  const std::string cmd = std::string("LC_ALL=C sort -t'|' -k5,5n -k3,3n -o /dev/null ") + path;
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("sort failed");
      break;
    }
  }
  std::remove(path);
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GnuSort53)->Apply(Sizes)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
