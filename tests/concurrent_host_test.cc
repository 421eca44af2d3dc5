// Several index managers on several threads, as hosts run them: each
// thread has its own installation (registry root and folders, made from the
// same delivered files) and runs a start with a merge, loading, every
// search and the unloads, some rounds; then threads share one manager. The
// answers are those of the same sequence run on one thread. Run under
// ThreadSanitizer by tools/check.sh --tsan.
#include <gtest/gtest.h>
#include <qx/com.h>
#include <qx/qxindex3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/bstr_util.h"
#include "platform/com/comptr.h"
#include "platform/registry/registry.h"
#include "platform/ui/msgbox.h"
#include "tests/support/host_searches.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using qx::com::ComPtr;
using qx::test::Installation;

constexpr int kThreads = 4;
constexpr int kRounds = 3;

class ConcurrentHost : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::test::UseFreshRegistry(dir_);
    ASSERT_EQ(qx::test::RegisterModule("QXZipUnzip"), S_OK);
    ASSERT_EQ(qx::test::RegisterModule("QXIndex3"), S_OK);
    // Messages (no catalogue yet at the first start, Init5 on a loaded
    // manager) are not the subject here.
    qx::ui::SetMessageSink([](void*, const std::string&, const std::string&, UINT) {}, nullptr,
                           nullptr);
    // The delivered files, built once; every installation gets copies.
    Installation source(dir_.File("source"), "SOFTWARE\\ConcurrentHost\\source");
    ASSERT_TRUE(source.ok());
    std::string error;
    ASSERT_TRUE(source.Deliver(qx::test::FirstSources(), &error)) << error;
    ASSERT_TRUE(source.Deliver(qx::test::SearchSources(), &error)) << error;
    built_ = source.Deliveries();
  }
  void TearDown() override { qx::ui::SetMessageSink(nullptr, nullptr, nullptr); }

  std::unique_ptr<Installation> NewInstallation(const std::string& name) {
    auto install = std::make_unique<Installation>(dir_.File(name),
                                                  "SOFTWARE\\ConcurrentHost\\" + name);
    EXPECT_TRUE(install->ok()) << name;
    return install;
  }

  // "merged", or the delivered files still waiting.
  static std::string Waiting(const Installation& install) {
    std::string names;
    for (const auto& e : fs::directory_iterator(install.Deliveries()))
      names += " " + e.path().filename().string();
    return names.empty() ? " merged" : " waiting:" + names;
  }

  // What one host does: deliver, start (the start merges), every search,
  // the unloads, every search again; some rounds. One line per answer.
  std::vector<std::string> Sequence(const Installation& install) {
    std::vector<std::string> all;
    std::vector<qx::test::HostOp> ops = qx::test::HostOps();
    for (int round = 0; round < kRounds; ++round) {
      if (!install.DeliverCopies(built_)) {
        all.push_back("delivery failed");
        continue;
      }
      ComPtr<IQXIndexManager5> m = install.NewManager();
      if (!m) {
        all.push_back("no manager");
        continue;
      }
      const HRESULT loaded = qx::test::LoadCatalogue(m.Get());
      all.push_back("Load " + std::to_string(loaded) + Waiting(install));
      for (std::string& a : qx::test::Answers(m.Get(), ops)) all.push_back(std::move(a));
      qx::test::UnloadEverything(m.Get());
      for (std::string& a : qx::test::Answers(m.Get(), ops)) all.push_back(std::move(a));
    }
    return all;
  }

  qx::test::TempDir dir_;
  std::string built_;
};

TEST_F(ConcurrentHost, ManagersOfTheirOwnOnSeveralThreadsAnswerAsOnOne) {
  const std::vector<std::string> reference = Sequence(*NewInstallation("alone"));
  ASSERT_EQ(reference[0], "Load 0 merged");
  std::vector<std::unique_ptr<Installation>> installs;
  for (int t = 0; t < kThreads; ++t) installs.push_back(NewInstallation("t" + std::to_string(t)));
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { got[t] = Sequence(*installs[t]); });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], reference) << "thread " << t;
}

// One manager, every thread running every search (each from another place
// in the table) and the unloads between rounds; a small page cache, so that
// pages are dropped while other threads read them (and the searches that
// read the settings again set its bound again meanwhile).
TEST_F(ConcurrentHost, ThreadsSharingOneManagerAnswerAsOne) {
  std::unique_ptr<Installation> install = NewInstallation("shared");
  {
    qx::registry::COXRegistry key;
    ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, install->root(), KEY_ALL_ACCESS));
    ASSERT_TRUE(key.SetValue("PAGE_CACHE_KB", static_cast<DWORD>(4)));
  }
  ASSERT_TRUE(install->DeliverCopies(built_));
  ComPtr<IQXIndexManager5> m = install->NewManager();
  ASSERT_EQ(qx::test::LoadCatalogue(m.Get()), S_OK);
  std::vector<qx::test::HostOp> ops = qx::test::HostOps();
  const std::vector<std::string> reference = qx::test::Answers(m.Get(), ops);
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::string> firstWrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<qx::test::HostOp> own = qx::test::HostOps();
      const size_t n = own.size();
      for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < n; ++i) {
          const size_t k = (i + static_cast<size_t>(t) * n / kThreads) % n;
          const std::string answer = qx::test::Answer(m.Get(), own[k]);
          // A call that sets and undoes state of its own may meet another
          // thread's: only that it runs is checked.
          if (!own[k].ownState && answer != reference[k] && wrong[t]++ == 0)
            firstWrong[t] = answer + "\n  expected " + reference[k];
        }
        qx::test::UnloadEverything(m.Get());
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(wrong[t], 0) << "thread " << t << ": " << firstWrong[t];
}

}  // namespace
