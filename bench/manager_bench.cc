// Start-up costs of the index manager against the plain file operations
// they amount to:
//   - the merge of 200 delivered index files (201 MB) into a new catalogue,
//     against copying the same files with cp;
//   - LoadIndex of a 100 MB index (10 parts of 10 MB), against reading the
//     same bytes from one plain file.
// Both sides run hot in the page cache. Figures: docs/module.md.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/storage.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "manager/index_manager.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"
#include "tests/support/testsupport.h"

namespace {

using qx::com::ComPtr;
namespace stdfs = std::filesystem;

constexpr int kMergeFiles = 200;
constexpr size_t kMergeFileBytes = 1u << 20;
constexpr int kLoadParts = 10;
constexpr size_t kLoadPartBytes = 10u << 20;

std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  return s;
}

// An index file: one stream "Array" = count, size, then `payload`.
void WriteIndexFile(const std::string& path, const std::string& payload) {
  ComPtr<IStorage> root;
  std::u16string w = qx::text::Utf8ToUtf16(path);
  if (StgCreateDocfile(w.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                       root.Put()) != S_OK)
    std::abort();
  ComPtr<IStream> s;
  root->CreateStream(u"Array", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.Put());
  uint32_t header[2] = {1000, static_cast<uint32_t>(payload.size())};
  s->Write(header, sizeof header, nullptr);
  s->Write(payload.data(), static_cast<ULONG>(payload.size()), nullptr);
  s = nullptr;
  root->Commit(STGC_DEFAULT);
}

void Quiet(void*, const std::string&, const std::string&, UINT) {}

// One installation with the registry of its own, made once per process.
struct Installation {
  qx::test::TempDir dir;
  std::string sources, index, deliveries, data;

  Installation() {
    qx::test::UseFreshRegistry(dir);
    if (qx::test::RegisterModule("QXZipUnzip") != S_OK) std::abort();
    qx::ui::SetMessageSink(&Quiet, nullptr, nullptr);
    sources = dir.File("src") + "/";
    index = dir.File("idx") + "/";
    deliveries = dir.File("livr") + "/";
    data = dir.File("data") + "/";
    for (const std::string& d : {sources, index, deliveries, data, dir.File("gui")})
      stdfs::create_directories(d);
    qx::registry::COXRegistry root, shared;
    root.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bench", KEY_ALL_ACCESS, true);
    root.SetValue("INDEX_PATH", index);
    root.SetValue("LIVR_INDEX_PATH", deliveries);
    root.SetValue("DATA_PATH", data);
    root.SetValue("LANGUAGE", std::string("FRANCAIS"));
    root.SetValue("PROXIMITE_FT", static_cast<DWORD>(5));
    shared.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared", KEY_ALL_ACCESS, true);
    shared.SetValue("GUI_PATH", dir.File("gui") + "/");
    std::string bases;
    for (int i = 0; i < kMergeFiles; ++i) bases.append("B").append(std::to_string(i)).append("\n");
    qx::test::WriteFile(data + "Bases.txt", bases);
  }

  void Clear(const std::string& folder) {
    for (const auto& e : stdfs::directory_iterator(folder)) stdfs::remove(e.path());
  }

  // Hard links of the sources into the delivery folder: the merge moves
  // them away and the sources stay for the next round.
  void DeliverSources() {
    for (const auto& e : stdfs::directory_iterator(sources))
      stdfs::create_hard_link(e.path(), deliveries + e.path().filename().string());
  }

  std::unique_ptr<qx::manager::IndexManager> Start(HRESULT* hr) {
    auto m = std::make_unique<qx::manager::IndexManager>();
    m->registryRoot = "SOFTWARE\\Bench";
    *hr = m->Load("INDEX.CAT");
    return m;
  }
};

Installation& Setup() {
  static Installation* inst = new Installation();
  return *inst;
}

void MakeMergeSources(Installation& inst) {
  static bool made = false;
  if (made) return;
  inst.Clear(inst.sources);
  for (int i = 0; i < kMergeFiles; ++i)
    WriteIndexFile(inst.sources + "B" + std::to_string(i) + "_KEYWORD.IDXP2",
                   Bytes(kMergeFileBytes, i + 1));
  made = true;
}

size_t FolderBytes(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : stdfs::directory_iterator(folder)) n += e.file_size();
  return n;
}

void BM_Merge200Files(benchmark::State& state) {
  Installation& inst = Setup();
  MakeMergeSources(inst);
  for (auto _ : state) {
    state.PauseTiming();
    inst.Clear(inst.index);
    inst.Clear(inst.deliveries);
    stdfs::remove(inst.data + "INDEX.CAT");
    inst.DeliverSources();
    state.ResumeTiming();
    HRESULT hr = E_FAIL;
    auto m = inst.Start(&hr);
    if (hr != S_OK || m->GetStatus() != 100) state.SkipWithError("merge failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(FolderBytes(inst.sources)));
}

// state.range(0) = 1: the copies are then made durable with sync, as the
// merge makes its moves durable.
void BM_CopySameFilesWithCp(benchmark::State& state) {
  Installation& inst = Setup();
  MakeMergeSources(inst);
  const std::string target = inst.dir.File("copy");
  std::string command = "cp -r '" + inst.sources + ".' '" + target + "'";
  if (state.range(0)) command += " && sync '" + target + "'/* '" + target + "'";
  for (auto _ : state) {
    state.PauseTiming();
    stdfs::remove_all(target);
    stdfs::create_directories(target);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(FolderBytes(inst.sources)));
}

// A catalogue holding the index BIGINDEX: 10 parts of 10 MB, and the same
// 100 MB in one plain file.
void MakeLoadCatalogue(Installation& inst) {
  static bool made = false;
  if (made) return;
  inst.Clear(inst.index);
  inst.Clear(inst.deliveries);
  std::string plain;
  for (int i = 0; i < kLoadParts; ++i) {
    std::string part = Bytes(kLoadPartBytes, 1000 + i);
    WriteIndexFile(inst.deliveries + "B" + std::to_string(i) + "_BIGINDEX.IDXP2", part);
    plain += part;
  }
  HRESULT hr = E_FAIL;
  inst.Start(&hr);
  if (hr != S_OK) std::abort();
  qx::test::WriteFile(inst.dir.File("plain.bin"), plain);
  made = true;
}

void BM_LoadIndex100MB(benchmark::State& state) {
  Installation& inst = Setup();
  MakeLoadCatalogue(inst);
  for (auto _ : state) {
    state.PauseTiming();
    HRESULT hr = E_FAIL;
    auto m = inst.Start(&hr);
    state.ResumeTiming();
    LONG n = 0;
    if (hr != S_OK || m->LoadIndex("BIGINDEX", &n) != S_OK || n != 1000 * kLoadParts)
      state.SkipWithError("LoadIndex failed");
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLoadParts *
                          static_cast<int64_t>(kLoadPartBytes));
}

void BM_ReadSameBytesFromPlainFile(benchmark::State& state) {
  Installation& inst = Setup();
  MakeLoadCatalogue(inst);
  const std::string path = inst.dir.File("plain.bin");
  const size_t size = kLoadParts * kLoadPartBytes;
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY);
    // A new buffer each round, as LoadIndex allocates new blocks.
    std::unique_ptr<char[]> buffer(new char[size]());
    size_t done = 0;
    while (done < size) {
      ssize_t got = read(fd, buffer.get() + done, size - done);
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    close(fd);
    benchmark::DoNotOptimize(buffer.get());
    if (done != size) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// Wall-clock time: cp works in a child process and the merge waits on the disk.
BENCHMARK(BM_Merge200Files)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CopySameFilesWithCp)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_LoadIndex100MB)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_ReadSameBytesFromPlainFile)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
