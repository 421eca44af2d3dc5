// The index manager as a host meets it when memory or the disk fails: a
// Load with a merge, LoadIndex and every search that answers, each run with
// its 1st, 2nd, ... allocation (operator new, global-memory blocks) or disk
// call failing (docs/fault-injection.md).
//
// Each time: the method answers (E_OUTOFMEMORY, or its documented result),
// never an exception through the interface; nothing leaks (LeakSanitizer in
// the check build, global blocks counted here); the state is not damaged
// (the same call then answers as it did before); and for the merge the
// catalogue left behind is the old one whole (deliveries still waiting) or
// the new one whole, read by the storage layer and, when Python's olefile is
// there, by an outside reader.
#include <gtest/gtest.h>
#include <qx/com.h>
#include <qx/memory.h>
#include <qx/qxindex3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/com/bstr_util.h"
#include "platform/com/comptr.h"
#include "platform/fs/io.h"
#include "platform/registry/registry.h"
#include "platform/ui/msgbox.h"
#include "tests/support/alloc_fault.h"
#include "tests/support/host_searches.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using qx::com::ComPtr;
using qx::test::AllocKind;

const char kRoot[] = "SOFTWARE\\FaultHostTest";

// Index sources: the first delivery (tests/support/host_searches.h), then
// a second one that makes the next start merge.
const qx::test::Sources& kFirst = qx::test::FirstSources();
const qx::test::Sources kSecond = {
    {"DEUX_NOMS.IDXP2", "#qxindex array idl\nLe port\t9\t9\t9\t9\n"},
    {"ALL_RECH.IDXDP2", "#qxindex paged chaine chaine\ncheval\tAnimaux\n"},
};

class FaultHost : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::test::UseFreshRegistry(dir_);
    ASSERT_EQ(qx::test::RegisterModule("QXZipUnzip"), S_OK);
    ASSERT_EQ(qx::test::RegisterModule("QXIndex3"), S_OK);
    install_ = std::make_unique<qx::test::Installation>(dir_.path(), kRoot);
    ASSERT_TRUE(install_->ok());
    qx::ui::SetMessageSink([](void*, const std::string&, const std::string&, UINT) {}, nullptr,
                           nullptr);
  }
  void TearDown() override { qx::ui::SetMessageSink(nullptr, nullptr, nullptr); }

  std::string Data() const { return dir_.File("DATA_PATH") + "/"; }
  std::string Deliveries() const { return dir_.File("LIVR_INDEX_PATH"); }
  std::string Catalogue() const { return Data() + "INDEX.CAT"; }

  void Deliver(const qx::test::Sources& files) {
    std::string error;
    ASSERT_TRUE(install_->Deliver(files, &error)) << error;
  }

  ComPtr<IQXIndexManager5> NewManager() const { return install_->NewManager(); }
  static HRESULT Load(IQXIndexManager5* m) { return qx::test::LoadCatalogue(m); }

  // The catalogue's index list, as the manager reads it ("" when no list).
  static std::string Indexes(IQXIndexManager5* m) {
    LONG n = 0;
    m->GetNbIndex(&n);
    std::string all;
    for (LONG i = 0; i < n; ++i) {
      BSTR s = nullptr;
      m->GetIndex(i, &s);
      all += qx::com::BstrToAnsi(s) + ",";
      SysFreeString(s);
    }
    return all;
  }

  // An outside reader of the catalogue: Python's olefile, when installed
  // (true when it is missing); it must read every stream of the file. Each
  // distinct catalogue is read once: most failed starts leave the same bytes.
  bool OutsideReaderAccepts() {
    const std::string bytes = qx::test::ReadFileOrEmpty(Catalogue());
    if (!checked_.insert(bytes).second) return true;
    if (!olefile_) olefile_ = std::system("python3 -c 'import olefile' >/dev/null 2>&1") == 0 ? 1 : -1;
    if (olefile_ < 0) return true;
    std::string cmd = "python3 -c 'import olefile,sys\n"
                      "o=olefile.OleFileIO(sys.argv[1])\n"
                      "[o.openstream(e).read() for e in o.listdir()]' " +
                      qx::test::Quote(Catalogue()) + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

  // The installation as it stands (index, delivery and data folders), to
  // start every attempt from the same state.
  struct Snapshot {
    fs::path dir;
  };
  Snapshot Take() {
    Snapshot s{fs::path(dir_.File("snapshot"))};
    fs::remove_all(s.dir);
    fs::create_directories(s.dir);
    for (const char* name : {"INDEX_PATH", "LIVR_INDEX_PATH", "DATA_PATH"})
      fs::copy(dir_.File(name), s.dir / name, fs::copy_options::recursive);
    return s;
  }
  void Restore(const Snapshot& s) {
    for (const char* name : {"INDEX_PATH", "LIVR_INDEX_PATH", "DATA_PATH"}) {
      fs::remove_all(dir_.File(name));
      fs::copy(s.dir / name, dir_.File(name), fs::copy_options::recursive);
    }
  }

  // Installs kFirst, then delivers kSecond: a start now merges.
  void OldCatalogueAndNewDeliveries(std::string* oldBytes, std::string* oldIndexes) {
    Deliver(kFirst);
    {
      ComPtr<IQXIndexManager5> m = NewManager();
      ASSERT_EQ(Load(m.Get()), S_OK);
      *oldIndexes = Indexes(m.Get());
    }
    *oldBytes = qx::test::ReadFileOrEmpty(Catalogue());
    Deliver(kSecond);
  }

  bool DeliveriesAllWait() const {
    for (const auto& [name, text] : kSecond)
      if (!fs::exists(Deliveries() + "/" + name)) return false;
    return true;
  }

  // After a failed or finished start: the old catalogue whole with the
  // deliveries waiting, or the new one with the deliveries installed; the
  // next start works.
  void CheckAfterMerge(const std::string& oldBytes, const std::string& oldIndexes,
                       const std::string& what) {
    const bool old = qx::test::ReadFileOrEmpty(Catalogue()) == oldBytes;
    const bool waiting = !fs::is_empty(Deliveries());
    // The old catalogue keeps every delivery waiting; the new one holds them
    // all, and those that could not move in yet wait for the next start.
    EXPECT_TRUE(!old || DeliveriesAllWait()) << what << ": the old catalogue and some delivery gone";
    EXPECT_FALSE(fs::exists(Catalogue() + ".new") && !waiting) << what;
    EXPECT_TRUE(OutsideReaderAccepts()) << what << ": the catalogue is a sound compound file";
    ComPtr<IQXIndexManager5> next = NewManager();
    EXPECT_EQ(Load(next.Get()), S_OK) << what;
    const std::string now = Indexes(next.Get());
    EXPECT_NE(now, oldIndexes) << what << ": the next start merged";
    EXPECT_NE(now.find("RECH"), std::string::npos) << what;
    EXPECT_TRUE(fs::is_empty(Deliveries())) << what;
  }

  qx::test::TempDir dir_;
  std::unique_ptr<qx::test::Installation> install_;  // made once the registry is fresh
  std::set<std::string> checked_;  // catalogues the outside reader accepted
  int olefile_ = 0;                // 1 when olefile is there, -1 when not
};

// Every write, sync and rename of a merge failing in turn (a full disk; a
// write that fails tears it, half written).
TEST_F(FaultHost, AMergeMeetingAFailingDiskLeavesOneWholeCatalogue) {
  std::string oldBytes, oldIndexes;
  OldCatalogueAndNewDeliveries(&oldBytes, &oldIndexes);
  const Snapshot start = Take();
  using qx::fs::io::Op;
  for (Op op : {Op::kWrite, Op::kSync, Op::kRename}) {
    for (uint64_t n = 1;; ++n) {
      Restore(start);
      HRESULT hr = E_FAIL;
      bool fired = false;
      {
        ComPtr<IQXIndexManager5> m = NewManager();
        qx::fs::io::ScopedFault fault({op, n, ENOSPC, false, op == Op::kWrite});
        hr = Load(m.Get());
        fired = fault.fired();
      }
      if (!fired) break;
      const std::string what = "op " + std::to_string(int(op)) + " call " + std::to_string(n);
      EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << what;
      CheckAfterMerge(oldBytes, oldIndexes, what);
      ASSERT_LT(n, 2000u) << "the merge never ran to its end";
    }
  }
}

// The same merge with its 1st, 2nd, ... allocation failing, of each kind.
// (Every allocation of a small merge: a few thousand starts.)
TEST_F(FaultHost, AMergeRunningOutOfMemoryLeavesOneWholeCatalogue) {
  std::string oldBytes, oldIndexes;
  OldCatalogueAndNewDeliveries(&oldBytes, &oldIndexes);
  const Snapshot start = Take();
  for (AllocKind kind : {AllocKind::kGlobal, AllocKind::kNew}) {
    int failures = qx::test::ForEachAllocationFailure([&](uint64_t n) {
      Restore(start);
      const size_t blocks = qx::memory::BlocksHeld();
      HRESULT hr = E_FAIL;
      bool fired = false;
      {
        ComPtr<IQXIndexManager5> m = NewManager();
        {
          qx::test::AllocationFailure fail(kind, n);
          hr = Load(m.Get());
          fired = fail.fired();
        }
      }
      EXPECT_EQ(qx::memory::BlocksHeld(), blocks) << "a block left by a failed start, n " << n;
      if (!fired) return false;
      const std::string what = std::string(kind == AllocKind::kNew ? "new" : "block") + " " +
                               std::to_string(n);
      EXPECT_TRUE(hr == S_OK || hr == S_FALSE || hr == E_OUTOFMEMORY) << what;
      CheckAfterMerge(oldBytes, oldIndexes, what);
      return true;
    });
    EXPECT_GT(failures, 0);
  }
}

// Loading and every search that answers, each with its 1st, 2nd, ...
// allocation failing: a failure result or the usual answer, the same call
// then answering as before, no block left once the manager's pages are let
// go. Each call is failed twice over: with what it reads already kept by
// the manager (its pages, loaded parts), and with everything let go before
// (it reads the catalogue again, and must not keep what it could not read
// whole).
TEST_F(FaultHost, LoadingAndSearchesRunningOutOfMemoryAnswerAndRecover) {
  Deliver(kFirst);
  Deliver(qx::test::SearchSources());
  const size_t atStart = qx::memory::BlocksHeld();
  ComPtr<IQXIndexManager5> m = NewManager();
  ASSERT_EQ(Load(m.Get()), S_OK);
  IQXIndexManager5* mgr = m.Get();

  // Each operation: its arguments made before the failure is armed, the
  // call alone armed (only the method under test allocates then), its
  // outputs read afterwards.
  std::vector<qx::test::HostOp> ops = qx::test::HostOps();
  for (qx::test::HostOp& op : ops) {
    qx::test::Outputs out;
    const HRESULT expectedHr = op.call(mgr, op.args, &out);
    const std::string expected = out.Read();
    out.Clear();
    ASSERT_NE(expected, qx::test::Outputs().Read()) << op.name << ": the fixture answers";
    for (bool cold : {false, true}) {
      for (AllocKind kind : {AllocKind::kNew, AllocKind::kGlobal}) {
        qx::test::ForEachAllocationFailure([&](uint64_t n) {
          if (cold) {
            qx::test::UnloadEverything(mgr);
          } else {
            op.call(mgr, op.args, &out);  // the pages it reads are kept now
            out.Clear();
          }
          HRESULT hr = E_FAIL;
          bool fired = false;
          {
            qx::test::AllocationFailure fail(kind, n);
            hr = op.call(mgr, op.args, &out);
            fired = fail.fired();
          }
          const std::string got = out.Read();
          out.Clear();
          const std::string what = std::string(op.name) + (cold ? " cold" : " kept") +
                                   (kind == AllocKind::kNew ? " new " : " block ") +
                                   std::to_string(n);
          if (fired) {
            // The method's own failure result (S_FALSE for the loaders), or
            // running out of memory.
            EXPECT_TRUE(hr == expectedHr || hr == S_FALSE || hr == E_OUTOFMEMORY)
                << what << " answered " << hr;
          } else {
            EXPECT_EQ(got, expected) << what;
          }
          HRESULT again = op.call(mgr, op.args, &out);
          EXPECT_EQ(out.Read(), expected) << what << ": the same call then answers as before";
          EXPECT_EQ(again, expectedHr) << what;
          out.Clear();
          return fired;
        });
      }
    }
  }
  // Nothing but what the manager keeps: once it is gone, no block.
  ops.clear();
  m = nullptr;
  EXPECT_EQ(qx::memory::BlocksHeld(), atStart);
}

// Loading and every search with each disk call of each kind failing in
// turn (a read error; searches only read, but a kind that occurs is failed
// too). Before each attempt the manager lets go of every page and part it
// keeps, so the call reads the catalogue again: a failure result or the
// usual answer, and then, with the disk back, the same call answers as
// before (nothing read wrong was kept).
TEST_F(FaultHost, LoadingAndSearchesMeetingAFailingDiskAnswerAndRecover) {
  Deliver(kFirst);
  Deliver(qx::test::SearchSources());
  ComPtr<IQXIndexManager5> m = NewManager();
  ASSERT_EQ(Load(m.Get()), S_OK);
  IQXIndexManager5* mgr = m.Get();
  using qx::fs::io::Op;
  std::vector<qx::test::HostOp> ops = qx::test::HostOps();
  uint64_t failed = 0;
  for (qx::test::HostOp& op : ops) {
    qx::test::Outputs out;
    qx::test::UnloadEverything(mgr);
    const HRESULT expectedHr = op.call(mgr, op.args, &out);
    const std::string expected = out.Read();
    out.Clear();
    for (Op kind : {Op::kRead, Op::kWrite, Op::kSync, Op::kRename}) {
      for (uint64_t n = 1;; ++n) {
        qx::test::UnloadEverything(mgr);
        HRESULT hr = E_FAIL;
        bool fired = false;
        {
          qx::fs::io::ScopedFault fault({kind, n, EIO});
          hr = op.call(mgr, op.args, &out);
          fired = fault.fired();
        }
        const std::string got = out.Read();
        out.Clear();
        if (!fired) {
          EXPECT_EQ(got, expected) << op.name << ": the whole call without a fault";
          break;
        }
        ++failed;
        const std::string what = std::string(op.name) + " op " + std::to_string(int(kind)) +
                                 " call " + std::to_string(n);
        EXPECT_TRUE(hr == expectedHr || hr == S_FALSE || FAILED(hr)) << what << " answered " << hr;
        HRESULT again = op.call(mgr, op.args, &out);
        EXPECT_EQ(out.Read(), expected) << what << ": the same call then answers as before";
        EXPECT_EQ(again, expectedHr) << what;
        out.Clear();
        ASSERT_LT(n, 5000u) << what << ": the call never ran to its end";
      }
    }
  }
  EXPECT_GT(failed, 0u) << "the searches read the disk";
}

}  // namespace
