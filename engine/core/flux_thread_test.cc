// Streams from several threads at once, as several index managers in one
// process use them: each thread writes and reads catalogues of its own
// through the stream writer and opener (a component per operation), and
// every thread reads one shared catalogue opened read-only many times.
#include <gtest/gtest.h>
#include <qx/comptr.h>
#include <qx/storage.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/core/flux.h"
#include "platform/text/text.h"
#include "tests/support/testsupport.h"

namespace {

using qx::com::ComPtr;

constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kRead = STGM_READ | STGM_SHARE_DENY_WRITE;

std::vector<std::string> Names(int seed) {
  std::vector<std::string> v;
  for (int i = 0; i < 50; ++i)
    v.push_back("index " + std::to_string(seed) + "/" + std::to_string(i));
  return v;
}

bool WriteCatalogue(const std::string& path, int seed) {
  ComPtr<IStorage> root;
  if (FAILED(StgCreateDocfile(qx::text::Utf8ToUtf16(path).c_str(), kCreate, 0, root.Put())))
    return false;
  bool ok = true;
  for (const char* stream : {"Content", "Other"}) {
    CQXFluxEcriture w(root.Get(), stream, 64);
    w.GetArchive()->WriteStringArray(Names(seed));
    ok = SUCCEEDED(w.Close()) && ok;
  }
  return ok;
}

bool ReadCatalogue(const std::string& path, int seed) {
  ComPtr<IStorage> root;
  if (FAILED(StgOpenStorage(qx::text::Utf8ToUtf16(path).c_str(), nullptr, kRead, nullptr, 0,
                            root.Put())))
    return false;
  bool ok = true;
  for (const char* stream : {"Content", "Other"}) {
    CQXFluxLecture r(root.Get(), stream);
    std::vector<std::string> got;
    ok = ok && r.GetArchive() && r.GetArchive()->ReadStringArray(&got) && got == Names(seed);
  }
  return ok;
}

TEST(FluxThreads, CataloguesOfTheirOwnAndOneShared) {
  qx::test::TempDir dir;
  qx::test::UseFreshRegistry(dir);
  ASSERT_EQ(qx::test::RegisterModule("QXZipUnzip"), S_OK);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const std::string shared = dir.File("shared.cat");
  ASSERT_TRUE(WriteCatalogue(shared, 0));

  constexpr int kThreads = 6;
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      const std::string own = dir.File("own" + std::to_string(t) + ".cat");
      bool ok = true;
      for (int round = 0; round < 5 && ok; ++round) {
        ok = WriteCatalogue(own, t + 1) && ReadCatalogue(own, t + 1) && ReadCatalogue(shared, 0);
      }
      good[size_t(t)] = ok;
      CoUninitialize();
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(good[size_t(t)]) << "thread " << t;
  CoUninitialize();
}

// One open catalogue shared by the threads, each reading streams of its
// own through it (an element is open in one place at a time), while one
// more thread writes new streams into another storage of the same file.
TEST(FluxThreads, OneOpenFileManyStreams) {
  qx::test::TempDir dir;
  qx::test::UseFreshRegistry(dir);
  ASSERT_EQ(qx::test::RegisterModule("QXZipUnzip"), S_OK);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  constexpr int kThreads = 6;
  ComPtr<IStorage> root;
  ASSERT_EQ(
      StgCreateDocfile(qx::text::Utf8ToUtf16(dir.File("one.cat")).c_str(), kCreate, 0, root.Put()),
      S_OK);
  for (int t = 0; t < kThreads; ++t) {
    CQXFluxEcriture w(root.Get(), ("S" + std::to_string(t)).c_str(), 64);
    w.GetArchive()->WriteStringArray(Names(t));
    ASSERT_EQ(w.Close(), S_OK);
  }
  ComPtr<IStorage> other;
  ASSERT_EQ(root->CreateStorage(u"new", kCreate, 0, 0, other.Put()), S_OK);

  std::vector<int> good(kThreads + 1, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      bool ok = true;
      for (int round = 0; round < 20 && ok; ++round) {
        CQXFluxLecture r(root.Get(), ("S" + std::to_string(t)).c_str());
        std::vector<std::string> got;
        ok = r.GetArchive() && r.GetArchive()->ReadStringArray(&got) && got == Names(t);
      }
      good[size_t(t)] = ok;
    });
  }
  threads.emplace_back([&] {
    bool ok = true;
    for (int i = 0; i < 20 && ok; ++i) {
      CQXFluxEcriture w(other.Get(), ("W" + std::to_string(i)).c_str(), 64);
      w.GetArchive()->WriteStringArray(Names(100 + i));
      ok = SUCCEEDED(w.Close());
    }
    good[kThreads] = ok;
  });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t <= kThreads; ++t) EXPECT_TRUE(good[size_t(t)]) << "thread " << t;
  other = nullptr;
  root = nullptr;
  CoUninitialize();
}

}  // namespace
