// Record library hot paths: what the in-page dichotomy and the record walk
// do per probe (decode a string entry in place, compare it with a key) and
// what a lookup does per payload (decode an info).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "records/records.h"

namespace {

const char* kWords[] = {"cote", "C\xF4te", "c\xF4t\xE9", "cot\xE9", "\xE9" "cole", "\x9C" "uvre", "oeuvre",
                        "pomme de terre", "anticonstitutionnellement", "z\xE8" "bre"};

struct Page {
  Page() {
    for (const char* w : kWords) {
      offsets.push_back(bytes.size());
      CQXEntreeChaine e;
      e.Init(w);
      e.Encode(&bytes);
    }
  }
  const BYTE* At(size_t i) const { return reinterpret_cast<const BYTE*>(bytes.data()) + offsets[i]; }
  const BYTE* End() const { return reinterpret_cast<const BYTE*>(bytes.data()) + bytes.size(); }
  std::string bytes;
  std::vector<size_t> offsets;
};

void BM_EntreeChaineInitRef(benchmark::State& state) {
  Page page;
  CQXEntreeChaine e;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(e.InitRef(page.At(i), page.End()));
    i = (i + 1) % page.offsets.size();
  }
}
BENCHMARK(BM_EntreeChaineInitRef);

// One probe: decode the stored entry, then == and < against a key.
void BM_EntreeChaineProbe(benchmark::State& state) {
  Page page;
  CQXEntreeChaine key;
  key.Init(state.range(0) == 0 ? "cote" : (state.range(0) == 1 ? "c\xF4te" : "cot*"));
  CQXEntreeChaine e;
  size_t i = 0;
  for (auto _ : state) {
    e.InitRef(page.At(i), page.End());
    benchmark::DoNotOptimize(e == key);
    benchmark::DoNotOptimize(e < key);
    i = (i + 1) % page.offsets.size();
  }
}
BENCHMARK(BM_EntreeChaineProbe)->Arg(0)->Arg(1)->Arg(2);

void BM_InfoSensPertinenceInit(benchmark::State& state) {
  std::string enc;
  CQXInfoSensPertinence(3, med(123456), med(654321), 1, 0, 7).Encode(&enc);
  const BYTE* p = reinterpret_cast<const BYTE*>(enc.data());
  CQXInfoSensPertinence info;
  for (auto _ : state) benchmark::DoNotOptimize(info.Init(p, p + enc.size()));
}
BENCHMARK(BM_InfoSensPertinenceInit);

void BM_InfoSensPertinenceElement(benchmark::State& state) {
  CQXInfoSensPertinence info(3, med(123456), med(654321), 1, CQXInfoSensPertinence::kAttrLocution, 7);
  std::string s;
  for (auto _ : state) {
    info.GetQXResult(true, &s);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_InfoSensPertinenceElement);

}  // namespace

BENCHMARK_MAIN();
