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
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/com/bstr_util.h"
#include "platform/com/comptr.h"
#include "platform/fs/io.h"
#include "platform/registry/registry.h"
#include "platform/ui/msgbox.h"
#include "tests/support/alloc_fault.h"
#include "tests/support/testsupport.h"
#include "tools/builder/builder.h"

namespace {

namespace fs = std::filesystem;
using qx::com::ComPtr;
using qx::test::AllocKind;

const char kRoot[] = "SOFTWARE\\FaultHostTest";

// Index sources: (file, text). Keyword lines: text, base, idl, content,
// world, attributes, category.
const std::vector<std::pair<std::string, std::string>> kFirst = {
    {"ALL_KEYWORD.IDXDP2",
     "#qxindex paged chaine senspertinence\n"
     "cheval\t0\t1\t1\t1\t0\t1\n"
     "cheval\t0\t2\t2\t1\t0\t1\n"
     "chat\t0\t3\t3\t1\t0\t1\n"
     "arc de triomphe\t0\t4\t4\t2\t4\t2\n"
     "arc\t0\t4\t4\t2\t0\t2\n"},
    {"ALL_Libelle.IDXDP2",
     "#qxindex paged baseid chaine\n"
     "0\t1\t1\\x03Cheval\n0\t2\t2\\x03Poulain\n0\t3\t3\\x03Chat\n0\t4\t4\\x03Arc de triomphe\n"},
    {"ALL_FFlechie.IDXDP2", "#qxindex paged chaine id\nchevaux\t10\ncheval\t10\n"},
    {"ALL_FCanon.IDXDP2", "#qxindex paged id chaine\n10\tcheval\n"},
    {"UN_NOMS.IDXP2", "#qxindex array idl\nLa mer\t1\t2\t3\t4\nMer du Nord\t5\t6\t7\t8\n"},
    {"ALL_TEXTES.FLUX2", "#qxindex flux\nUN_1\tUn cheval.\nUN_1\tDeux chevaux.\n"},
};
const std::vector<std::pair<std::string, std::string>> kSecond = {
    {"DEUX_NOMS.IDXP2", "#qxindex array idl\nLe port\t9\t9\t9\t9\n"},
    {"ALL_RECH.IDXDP2", "#qxindex paged chaine chaine\ncheval\tAnimaux\n"},
};

class FaultHost : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::test::UseFreshRegistry(dir_);
    ASSERT_EQ(qx::test::RegisterModule("QXZipUnzip"), S_OK);
    ASSERT_EQ(qx::test::RegisterModule("QXIndex3"), S_OK);
    qx::registry::COXRegistry root, shared;
    ASSERT_TRUE(root.Open(HKEY_LOCAL_MACHINE, kRoot, KEY_ALL_ACCESS, true));
    for (const char* name : {"INDEX_PATH", "LIVR_INDEX_PATH", "DATA_PATH"}) {
      fs::create_directories(dir_.File(name));
      ASSERT_TRUE(root.SetValue(name, dir_.File(name) + "/"));
    }
    ASSERT_TRUE(root.SetValue("LANGUAGE", std::string("FRANCAIS")));
    ASSERT_TRUE(root.SetValue("PROXIMITE_FT", static_cast<DWORD>(5)));
    ASSERT_TRUE(shared.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared", KEY_ALL_ACCESS, true));
    ASSERT_TRUE(shared.SetValue("GUI_PATH", dir_.path() + "/"));
    ASSERT_TRUE(qx::test::WriteFile(Data() + "Bases.txt", "UN\r\nDEUX\r\nMEDICAL\r\n"));
    qx::ui::SetMessageSink([](void*, const std::string&, const std::string&, UINT) {}, nullptr,
                           nullptr);
  }
  void TearDown() override { qx::ui::SetMessageSink(nullptr, nullptr, nullptr); }

  std::string Data() const { return dir_.File("DATA_PATH") + "/"; }
  std::string Deliveries() const { return dir_.File("LIVR_INDEX_PATH"); }
  std::string Catalogue() const { return Data() + "INDEX.CAT"; }

  void Deliver(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> errors;
    for (const auto& [name, text] : files)
      ASSERT_TRUE(qx::builder::BuildText(name + ".txt", text, Deliveries(), {}, &errors))
          << (errors.empty() ? name : errors[0]);
  }

  static ComPtr<IQXIndexManager5> NewManager() {
    ComPtr<IQXIndexManager5> m;
    EXPECT_EQ(CoCreateInstance(CLSID_QXIndexManager3, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IQXIndexManager5, m.PutVoid()),
              S_OK);
    BSTR root = qx::com::AnsiToBstr(kRoot);
    m->put_RegistryRoot(root);
    SysFreeString(root);
    return m;
  }
  static HRESULT Load(IQXIndexManager5* m) {
    ComPtr<IPersistFile> file;
    if (FAILED(m->QueryInterface(IID_IPersistFile, file.PutVoid()))) return E_FAIL;
    return file->Load(u"Index.cat", 0);
  }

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
// go.
TEST_F(FaultHost, LoadingAndSearchesRunningOutOfMemoryAnswerAndRecover) {
  Deliver(kFirst);
  const size_t atStart = qx::memory::BlocksHeld();
  ComPtr<IQXIndexManager5> m = NewManager();
  ASSERT_EQ(Load(m.Get()), S_OK);
  IQXIndexManager5* mgr = m.Get();

  // Each operation: its arguments made before the failure is armed, the
  // call alone armed (only the method under test allocates then), its
  // outputs read afterwards.
  struct Outputs {
    BSTR b[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    ComPtr<IQXResult3> list;
    LONG count = -1;
    void Clear() {
      for (BSTR& x : b) {
        SysFreeString(x);
        x = nullptr;
      }
      list = nullptr;
      count = -1;
    }
    std::string Read() const {
      std::string all = std::to_string(count) + ":";
      for (BSTR x : b) all += qx::com::BstrToAnsi(x) + "/";
      LONG n = 0;
      if (list) list->GetCount(&n);
      for (LONG i = 0; i < n; ++i) {
        BSTR e = nullptr;
        list->Get(i, &e);
        all += qx::com::BstrToAnsi(e) + ";";
        SysFreeString(e);
      }
      return all;
    }
  };
  struct Args {
    std::vector<BSTR> in;
    explicit Args(std::initializer_list<const char*> texts) {
      for (const char* t : texts) in.push_back(qx::com::AnsiToBstr(t));
    }
    Args(Args&& other) noexcept : in(std::move(other.in)) { other.in.clear(); }
    Args(const Args&) = delete;
    ~Args() {
      for (BSTR b : in) SysFreeString(b);
    }
    BSTR operator[](size_t i) const { return in[i]; }
  };
  struct Op {
    const char* name;
    Args args;
    std::function<HRESULT(const Args&, Outputs*)> call;
  };
  std::vector<Op> ops;
  ops.reserve(8);
  ops.push_back({"LoadIndex", Args{"NOMS"}, [&](const Args& a, Outputs* o) {
                   HRESULT hr = mgr->LoadIndex(a[0], &o->count);
                   mgr->UnloadIndex(a[0]);
                   return hr;
                 }});
  ops.push_back({"AnalyseChaineRecherche", Args{"chevaux et chat"}, [&](const Args& a, Outputs* o) {
                   return mgr->AnalyseChaineRecherche(a[0], &o->b[0], &o->b[1], &o->b[2], &o->b[3],
                                                      &o->b[4]);
                 }});
  ops.push_back({"RechercheMotCle", Args{"cheval", "cheval/", " |/", "\x01", ""},
                 [&](const Args& a, Outputs* o) {
                   return mgr->RechercheMotCle(a[0], a[1], a[2], a[3], a[4], 0, o->list.Put());
                 }});
  ops.push_back({"SearchListeLibelle", Args{"1|2|3|", "1|2|3|", "\x01\x01\x01"},
                 [&](const Args& a, Outputs* o) {
                   return mgr->SearchListeLibelle(a[0], a[1], a[2], 3, &o->b[0]);
                 }});
  ops.push_back({"Search", Args{"NOMS", "*mer"}, [&](const Args& a, Outputs* o) {
                   return mgr->Search(a[0], a[1], o->list.Put());
                 }});
  ops.push_back({"GetIndexFromIDL", Args{"NOMS"}, [&](const Args& a, Outputs* o) {
                   return mgr->GetIndexFromIDL(a[0], 8, o->list.Put());
                 }});
  ops.push_back({"LoadDataStream", Args{"UN_1"}, [&](const Args& a, Outputs* o) {
                   return mgr->LoadDataStream(a[0], &o->b[0]);
                 }});

  for (Op& op : ops) {
    Outputs out;
    const HRESULT expectedHr = op.call(op.args, &out);
    const std::string expected = out.Read();
    out.Clear();
    op.call(op.args, &out);  // the pages it reads are kept now
    out.Clear();
    ASSERT_NE(expected, "-1://///") << op.name << ": the fixture answers";
    for (AllocKind kind : {AllocKind::kNew, AllocKind::kGlobal}) {
      qx::test::ForEachAllocationFailure([&](uint64_t n) {
        HRESULT hr = E_FAIL;
        bool fired = false;
        {
          qx::test::AllocationFailure fail(kind, n);
          hr = op.call(op.args, &out);
          fired = fail.fired();
        }
        const std::string got = out.Read();
        out.Clear();
        const std::string what = std::string(op.name) +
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
        HRESULT again = op.call(op.args, &out);
        EXPECT_EQ(out.Read(), expected) << what << ": the same call then answers as before";
        EXPECT_EQ(again, expectedHr) << what;
        out.Clear();
        return fired;
      });
    }
  }
  // Nothing but what the manager keeps: once it is gone, no block.
  m = nullptr;
  EXPECT_EQ(qx::memory::BlocksHeld(), atStart);
}

}  // namespace
