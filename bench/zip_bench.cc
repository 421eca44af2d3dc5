// Expanding one-member ZIP blocks through the codec (locate the member, check
// its headers, inflate, CRC-32) against libdeflate's bare inflate of the same
// deflate stream into the same buffer. Blocks of 4 KB to 1 MB of real text
// (word lists and licence texts of the system), compressed at level 1 as the
// stream writer does. BM_ExpandRatio times both in the same iterations and
// reports ratio = raw time / codec time (1.0: the codec costs nothing more).
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zip/zipcodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Text files of the system, concatenated, repeated up to `n` bytes.
const Bytes& Corpus() {
  static const Bytes corpus = [] {
    std::string all;
    for (const char* dir : {"/usr/share/dict", "/usr/share/common-licenses"}) {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        all += s.str();
        if (all.size() > (4u << 20)) break;
      }
    }
    if (all.empty()) all = "Aucun texte trouvé ; un texte de remplacement répété. ";
    while (all.size() < (1u << 20)) all += all;
    return Bytes(all.begin(), all.end());
  }();
  return corpus;
}

struct Fixture {
  Bytes zip;
  qx::zip::Member member;
  Bytes out;
};

Fixture Make(size_t n) {
  Fixture f;
  const Bytes& c = Corpus();
  Bytes data(c.begin(), c.begin() + static_cast<long>(n));
  qx::zip::Compress(data, 1, &f.zip);
  qx::zip::Locate(f.zip, qx::zip::kDefaultMaxExpandedSize, &f.member);
  f.out.resize(n);
  return f;
}

bool CodecExpand(Fixture& f) {
  qx::zip::Member m;
  if (qx::zip::Locate(f.zip, qx::zip::kDefaultMaxExpandedSize, &m) != qx::zip::Status::kOk)
    return false;
  return qx::zip::ExpandMember(f.zip, m, f.out.data()) == qx::zip::Status::kOk;
}

bool RawInflate(libdeflate_decompressor* d, Fixture& f) {
  return libdeflate_deflate_decompress(d, f.zip.data() + f.member.data_offset,
                                       f.member.compressed_size, f.out.data(), f.out.size(),
                                       nullptr) == LIBDEFLATE_SUCCESS;
}

void BM_CodecExpand(benchmark::State& state) {
  Fixture f = Make(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    if (!CodecExpand(f)) state.SkipWithError("expand failed");
    benchmark::DoNotOptimize(f.out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RawInflate(benchmark::State& state) {
  Fixture f = Make(static_cast<size_t>(state.range(0)));
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    if (!RawInflate(d, f)) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(f.out.data());
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ExpandRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Fixture f = Make(static_cast<size_t>(state.range(0)));
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  Clock::duration codec{}, raw{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    bool a = CodecExpand(f);
    auto t1 = Clock::now();
    bool b = RawInflate(d, f);
    auto t2 = Clock::now();
    if (!a || !b) state.SkipWithError("expand failed");
    codec += t1 - t0;
    raw += t2 - t1;
    benchmark::DoNotOptimize(f.out.data());
  }
  libdeflate_free_decompressor(d);
  const double n = static_cast<double>(state.iterations());
  state.counters["codec_us"] = std::chrono::duration<double, std::micro>(codec).count() / n;
  state.counters["raw_us"] = std::chrono::duration<double, std::micro>(raw).count() / n;
  state.counters["ratio"] = static_cast<double>(raw.count()) / static_cast<double>(codec.count());
  state.counters["zip_bytes"] = static_cast<double>(f.zip.size());
}

#define QX_ZIP_SIZES RangeMultiplier(4)->Range(4 << 10, 1 << 20)
BENCHMARK(BM_CodecExpand)->QX_ZIP_SIZES;
BENCHMARK(BM_RawInflate)->QX_ZIP_SIZES;
BENCHMARK(BM_ExpandRatio)->QX_ZIP_SIZES;

}  // namespace

BENCHMARK_MAIN();
