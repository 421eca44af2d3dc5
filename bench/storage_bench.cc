// Compound file speed: reading and writing a 64 MB stream against the same
// bytes in a plain file, and opening plus enumerating storages with many
// streams (which must grow linearly with the stream count).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <qx/comptr.h>
#include <qx/storage.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/text/text.h"

namespace {

using qx::com::ComPtr;

constexpr size_t kBig = 64u << 20;
// kBig is exactly 64 of these chunks, so the transfer loops need no shorter last piece.
constexpr size_t kChunk = 1u << 20;
// STGM_CREATE replaces an existing file, which lets the timed loops create the same path again on
// every iteration.
constexpr DWORD kCreate = STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE;
constexpr DWORD kChild = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// An empty TMPDIR counts as unset: both give /tmp/qx-storage-bench-<name>.
std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/qx-storage-bench-" + name;
}

std::u16string U(const std::string& s) { return qx::text::Utf8ToUtf16(s); }

// Built on the first call and shared afterwards. The fixed seed gives the same bytes on every run;
// each byte comes from bits 16 to 23 because the low bits of such a generator repeat quickly. The
// first x is 0x41C67EA6, so the first byte is 0xC6.
const std::vector<char>& Data() {
  static std::vector<char> data = [] {
    std::vector<char> d(kBig);
    uint32_t x = 1;
    for (char& c : d) c = char((x = x * 1103515245u + 12345u) >> 16);
    return d;
  }();
  return data;
}

// The mode has no STGM_TRANSACTED, so no Commit is needed. The stream is declared after the root
// and is therefore released before it.
void WriteCompound(const std::string& path) {
  ComPtr<IStorage> root;
  if (StgCreateDocfile(U(path).c_str(), kCreate, 0, root.Put()) != S_OK) std::abort();
  ComPtr<IStream> s;
  root->CreateStream(u"Big", kChild, 0, 0, s.Put());
  for (size_t at = 0; at < kBig; at += kChunk) s->Write(Data().data() + at, kChunk, nullptr);
}

void BM_PlainFileRead64MB(benchmark::State& state) {
  const std::string path = TempPath("plain");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (write(fd, Data().data(), kBig) != ssize_t(kBig)) std::abort();
  std::vector<char> buf(kChunk);
  // pread takes its offset explicitly, so each iteration starts at byte 0 without a seek.
  for (auto _ : state) {
    for (size_t at = 0; at < kBig; at += kChunk)
      benchmark::DoNotOptimize(pread(fd, buf.data(), kChunk, off_t(at)));
  }
  close(fd);
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBig));
}
BENCHMARK(BM_PlainFileRead64MB)->Unit(benchmark::kMillisecond);

void BM_StreamRead64MB(benchmark::State& state) {
  const std::string path = TempPath("read.cfb");
  WriteCompound(path);
  ComPtr<IStorage> root;
  StgOpenStorage(U(path).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                 root.Put());
  std::vector<char> buf(kChunk);
  // The storage is opened once, outside the timing. Reopening the stream puts its position back at
  // 0, so its opening is part of the figure.
  for (auto _ : state) {
    ComPtr<IStream> s;
    root->OpenStream(u"Big", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.Put());
    ULONG n = 0;
    for (size_t at = 0; at < kBig; at += kChunk) s->Read(buf.data(), kChunk, &n);
  }
  // Lets go of the storage before its file is removed.
  root = nullptr;
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBig));
}
BENCHMARK(BM_StreamRead64MB)->Unit(benchmark::kMillisecond);

void BM_PlainFileWrite64MB(benchmark::State& state) {
  const std::string path = TempPath("plainw");
  // Opening, truncating and closing are timed, as creation and release are in BM_StreamWrite64MB.
  // Nothing forces the data to disk.
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    for (size_t at = 0; at < kBig; at += kChunk)
      benchmark::DoNotOptimize(write(fd, Data().data() + at, kChunk));
    close(fd);
  }
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBig));
}
BENCHMARK(BM_PlainFileWrite64MB)->Unit(benchmark::kMillisecond);

void BM_StreamWrite64MB(benchmark::State& state) {
  const std::string path = TempPath("write.cfb");
  for (auto _ : state) WriteCompound(path);
  unlink(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBig));
}
BENCHMARK(BM_StreamWrite64MB)->Unit(benchmark::kMillisecond);

// Files with N small streams in the root, made once per N.
const std::string& ManyFile(int n) {
  // The library may call a benchmark several times while it settles the iteration count, so the
  // files are kept by size. Map nodes do not move, so returned references survive later
  // insertions.
  static std::map<int, std::string> made;
  auto it = made.find(n);
  if (it != made.end()) return it->second;
  std::string path = TempPath("many" + std::to_string(n) + ".cfb");
  ComPtr<IStorage> root;
  if (StgCreateDocfile(U(path).c_str(), kCreate, 0, root.Put()) != S_OK) std::abort();
  for (int i = 0; i < n; ++i) {
    ComPtr<IStream> s;
    std::u16string name = U("Stream" + std::to_string(i));
    root->CreateStream(name.c_str(), kChild, 0, 0, s.Put());
    s->Write(&i, sizeof i, nullptr);
  }
  return made[n] = path;
}

// Each stream is released before the next is created, and the root at the end of the iteration, so
// the timing covers closing too.
void BM_CreateManyStreams(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string path = TempPath("create.cfb");
  for (auto _ : state) {
    ComPtr<IStorage> root;
    StgCreateDocfile(U(path).c_str(), kCreate, 0, root.Put());
    for (int i = 0; i < n; ++i) {
      ComPtr<IStream> s;
      std::u16string name = U("Stream" + std::to_string(i));
      root->CreateStream(name.c_str(), kChild, 0, 0, s.Put());
      s->Write(&i, sizeof i, nullptr);
    }
  }
  unlink(path.c_str());
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
// The sizes double, so linear growth shows as a steady items-per-second figure.
BENCHMARK(BM_CreateManyStreams)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_OpenAndEnumerate(benchmark::State& state) {
  const int n = int(state.range(0));
  // Makes the file, if needed, before the timing starts.
  const std::u16string path = U(ManyFile(n));
  for (auto _ : state) {
    ComPtr<IStorage> root;
    StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                   root.Put());
    ComPtr<IEnumSTATSTG> e;
    root->EnumElements(0, nullptr, 0, e.Put());
    STATSTG st[64];
    ULONG got = 0, total = 0;
    // A partly filled last batch returns S_FALSE, which SUCCEEDED accepts. With 25000 streams, 390
    // full batches are followed by one of 40, then an empty one ends the loop.
    while (SUCCEEDED(e->Next(64, st, &got)) && got > 0) {
      // The enumerator allocates each name, and the caller has to free it.
      for (ULONG k = 0; k < got; ++k) CoTaskMemFree(st[k].pwcsName);
      total += got;
    }
    // A listing that misses or repeats streams would make the timing meaningless.
    if (total != ULONG(n)) std::abort();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_OpenAndEnumerate)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
