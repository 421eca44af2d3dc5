// Encoding and decoding speed of the archive encodings.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/core/archive.h"

namespace {

// Builds n strings of varied length around one Windows-1252 byte above 0x7F: i = 0 gives a 9-byte
// string ending in 0, i = 2 one ending in 15838. The product is an int, so n must stay below
// 271,183 or it overflows; the largest argument used here is 100000.
std::vector<std::string> Words(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back("mot-cl\xE9 " + std::to_string(i * 7919));
  return v;
}

void BM_WriteStringArray(benchmark::State& state) {
  std::vector<std::string> words = Words(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    qx::engine::ArchiveWriter w;
    w.WriteStringArray(words);
    benchmark::DoNotOptimize(w.bytes().data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteStringArray)->Arg(1000)->Arg(100000);

void BM_ReadStringArray(benchmark::State& state) {
  qx::engine::ArchiveWriter w;
  w.WriteStringArray(Words(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // The reader works over the writer's bytes, so w must outlive the loop; out is new each pass,
    // so allocating the strings is timed too.
    qx::engine::ArchiveReader r(w.bytes().data(), w.size());
    std::vector<std::string> out;
    benchmark::DoNotOptimize(r.ReadStringArray(&out));
  }
  // The rate counts encoded bytes, not characters of text.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(w.size()));
}
BENCHMARK(BM_ReadStringArray)->Arg(1000)->Arg(100000);

void BM_ReadWordArray(benchmark::State& state) {
  qx::engine::ArchiveWriter w;
  w.WriteWordArray(std::vector<WORD>(static_cast<size_t>(state.range(0)), 0x1234));
  for (auto _ : state) {
    qx::engine::ArchiveReader r(w.bytes().data(), w.size());
    std::vector<WORD> out;
    benchmark::DoNotOptimize(r.ReadWordArray(&out));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(w.size()));
}
BENCHMARK(BM_ReadWordArray)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
