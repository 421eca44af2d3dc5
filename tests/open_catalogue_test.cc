// The catalogue as hosts share it: one manager keeps its catalogue open
// between calls and serves pages from its cache; the answers are the same
// with the cache on, off or tiny; several managers, threads and processes
// search one installation at once, while a merge waits for the catalogue to
// itself; a host that loads, searches and unloads in a loop holds steady.
//
// The installation is made from index sources with the index builder and
// searched through the module, as the encyclopedia's interface does.
#include <gtest/gtest.h>
#include <qx/com.h>
#include <qx/memory.h>
#include <qx/qxindex3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/bstr_util.h"
#include "platform/com/comptr.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"
#include "tests/support/testsupport.h"
#include "tools/builder/builder.h"

namespace {

using qx::com::ComPtr;
using qx::test::TempDir;

const char kRoot[] = "SOFTWARE\\OpenCatalogueTest";

// Keyword lines: text, base, idl, content, world, attributes, category.
std::string Keywords(int generation) {
  std::string lines = "#qxindex paged chaine senspertinence\n";
  for (int i = 1; i <= 400; ++i) {
    int content = i + 1000 * generation;
    lines += "mot" + std::to_string(i % 37) + "\t0\t" + std::to_string(content) + "\t" +
             std::to_string(content) + "\t1\t0\t0\n";
    lines += "terme" + std::to_string(i % 11) + "\t1\t" + std::to_string(content) + "\t" +
             std::to_string(content) + "\t2\t0\t0\n";
  }
  return lines;
}

std::string Labels(int generation) {
  std::string lines = "#qxindex paged baseid chaine\n";
  for (int i = 1; i <= 400; ++i) {
    int content = i + 1000 * generation;
    for (int base : {0, 1})
      lines += std::to_string(base) + "\t" + std::to_string(content) + "\t" +
               std::to_string(content) + "\\x03label " + std::to_string(content) + "\n";
  }
  return lines;
}

const std::vector<std::string> kRequests = {"mot3",         "mot5 et terme2", "mot7 ou mot8",
                                            "terme1",       "mot1 sauf terme1", "introuvable",
                                            "mot30 terme9", "mot*"};

class OpenCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::test::UseFreshRegistry(dir_);
    ASSERT_EQ(qx::test::RegisterModule("QXZipUnzip"), S_OK);
    ASSERT_EQ(qx::test::RegisterModule("QXIndex3"), S_OK);
    qx::registry::COXRegistry root, shared;
    ASSERT_TRUE(root.Open(HKEY_LOCAL_MACHINE, kRoot, KEY_ALL_ACCESS, true));
    for (const char* name : {"INDEX_PATH", "LIVR_INDEX_PATH", "DATA_PATH"}) {
      std::string folder = dir_.File(name) + "/";
      std::filesystem::create_directories(folder);
      ASSERT_TRUE(root.SetValue(name, folder));
    }
    ASSERT_TRUE(root.SetValue("LANGUAGE", std::string("FRANCAIS")));
    ASSERT_TRUE(root.SetValue("PROXIMITE_FT", static_cast<DWORD>(5)));
    ASSERT_TRUE(shared.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared", KEY_ALL_ACCESS, true));
    ASSERT_TRUE(shared.SetValue("GUI_PATH", dir_.path() + "/"));
    ASSERT_TRUE(qx::test::WriteFile(dir_.File("DATA_PATH") + "/Bases.txt", "UN\r\nDEUX\r\n"));
    // The merge's messages (no MEDICAL base) are not the subject here.
    qx::ui::SetMessageSink([](void*, const std::string&, const std::string&, UINT) {}, nullptr,
                           nullptr);
  }
  void TearDown() override { qx::ui::SetMessageSink(nullptr, nullptr, nullptr); }

  void SetCacheKb(DWORD kb) {
    qx::registry::COXRegistry root;
    ASSERT_TRUE(root.Open(HKEY_LOCAL_MACHINE, kRoot, KEY_ALL_ACCESS, true));
    ASSERT_TRUE(root.SetValue("PAGE_CACHE_KB", kb));
  }

  // Delivers the indexes of one generation (small pages: many of them).
  void Deliver(int generation) {
    qx::builder::Options options;
    options.pageSize = 512;
    std::vector<std::string> errors;
    std::string out = dir_.File("LIVR_INDEX_PATH");
    ASSERT_TRUE(qx::builder::BuildText("ALL_KEYWORD.IDXDP2.txt", Keywords(generation), out,
                                       options, &errors));
    ASSERT_TRUE(qx::builder::BuildText("ALL_Libelle.IDXDP2.txt", Labels(generation), out, options,
                                       &errors));
  }
  bool DeliveriesWaiting() const {
    return !std::filesystem::is_empty(dir_.File("LIVR_INDEX_PATH"));
  }

  static ComPtr<IQXIndexManager5> NewManager() {
    ComPtr<IQXIndexManager5> m;
    EXPECT_EQ(CoCreateInstance(CLSID_QXIndexManager3, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IQXIndexManager5, m.PutVoid()),
              S_OK);
    return m;
  }
  static HRESULT Load(IQXIndexManager5* m) {
    BSTR root = qx::com::AnsiToBstr(kRoot);
    m->put_RegistryRoot(root);
    SysFreeString(root);
    ComPtr<IPersistFile> file;
    if (FAILED(m->QueryInterface(IID_IPersistFile, file.PutVoid()))) return E_FAIL;
    return file->Load(u"Index.cat", 0);
  }
  static ComPtr<IQXIndexManager5> Started() {
    ComPtr<IQXIndexManager5> m = NewManager();
    EXPECT_EQ(Load(m.Get()), S_OK);
    return m;
  }

  // What a host shows for a typed request: analysis, keyword search, the
  // labels of the answers; one line per answer.
  static std::string Answer(IQXIndexManager5* m, const std::string& request) {
    BSTR r = qx::com::AnsiToBstr(request);
    BSTR p = nullptr, w = nullptr, v = nullptr, o = nullptr, f = nullptr;
    m->AnalyseChaineRecherche(r, &p, &w, &v, &o, &f);
    ComPtr<IQXResult3> list;
    m->RechercheMotCle(p, w, f, v, o, 0, list.Put());
    std::string text;
    LONG n = 0;
    if (list) list->GetCount(&n);
    std::string idls, contents, bases;
    for (LONG i = 0; i < n; ++i) {
      BSTR e = nullptr;
      list->Get(i, &e);
      std::string element = qx::com::BstrToAnsi(e);
      SysFreeString(e);
      text += element + "\n";
      std::vector<std::string> cols;
      for (size_t at = 0, bar; at <= element.size(); at = bar + 1) {
        bar = element.find('|', at);
        if (bar == std::string::npos) bar = element.size();
        cols.push_back(element.substr(at, bar - at));
      }
      if (cols.size() < 6) continue;
      idls += cols[1] + "|";
      contents += cols[2] + "|";
      bases += static_cast<char>(std::stoi(cols[4]) + 1);
    }
    BSTR bi = qx::com::AnsiToBstr(idls), bc = qx::com::AnsiToBstr(contents),
         bb = qx::com::AnsiToBstr(bases), labels = nullptr;
    m->SearchListeLibelle(bi, bc, bb, n, &labels);
    text += qx::com::BstrToAnsi(labels);
    for (BSTR b : {r, p, w, v, o, f, bi, bc, bb, labels}) SysFreeString(b);
    return text;
  }
  static std::vector<std::string> Answers(IQXIndexManager5* m) {
    std::vector<std::string> all;
    for (const std::string& r : kRequests) all.push_back(Answer(m, r));
    return all;
  }

  TempDir dir_;
};

TEST_F(OpenCatalogue, AnswersAreTheSameWithTheCacheOnOffOrTiny) {
  Deliver(0);
  std::vector<std::string> reference;
  {
    ComPtr<IQXIndexManager5> m = Started();
    reference = Answers(m.Get());
    EXPECT_EQ(Answers(m.Get()), reference) << "served again from the cache";
    LONG used = 0;
    m->GetUsedMemory(&used);
    EXPECT_GT(used, 0) << "the kept pages count in the manager's memory";
  }
  ASSERT_NE(reference[0].find("label"), std::string::npos) << "the fixture answers";
  for (DWORD kb : {0u, 1u, 4u, 100000u}) {
    SetCacheKb(kb);
    ComPtr<IQXIndexManager5> m = Started();
    EXPECT_EQ(Answers(m.Get()), reference) << kb << " KiB";
    EXPECT_EQ(Answers(m.Get()), reference) << kb << " KiB, second round";
    LONG used = -1;
    m->GetUsedMemory(&used);
    if (kb == 0) {
      EXPECT_EQ(used, 0) << "no cache: nothing kept";
    } else {
      EXPECT_LE(used, static_cast<LONG>(kb * 1024));
    }
  }
}

// A manager that holds the catalogue keeps a merge waiting: the deliveries
// stay in the delivery folder and the catalogue keeps answering as before.
// Once no manager holds it, the next start merges, and its answers come
// from the new catalogue only.
TEST_F(OpenCatalogue, AMergeWaitsForReadersAndThenReplacesEverything) {
  Deliver(1);
  ComPtr<IQXIndexManager5> first = Started();
  const std::vector<std::string> before = Answers(first.Get());
  EXPECT_FALSE(DeliveriesWaiting());

  Deliver(2);
  {
    ComPtr<IQXIndexManager5> second = NewManager();
    EXPECT_EQ(Load(second.Get()), S_OK) << "the old catalogue is read";
    EXPECT_TRUE(DeliveriesWaiting()) << "the merge waits while a reader holds the catalogue";
    EXPECT_EQ(Answers(second.Get()), before);
    EXPECT_EQ(Answers(first.Get()), before);
  }
  first = nullptr;

  ComPtr<IQXIndexManager5> third = Started();
  EXPECT_FALSE(DeliveriesWaiting()) << "merged once the catalogue was free";
  std::vector<std::string> after = Answers(third.Get());
  EXPECT_NE(after, before);
  EXPECT_EQ(after[0].find("label 1"), std::string::npos) << "nothing of the old catalogue";
  EXPECT_NE(after[0].find("label 2"), std::string::npos) << after[0];
}

// Two processes search one catalogue at once while a third starts with new
// deliveries: its merge waits, the readers are never disturbed.
TEST_F(OpenCatalogue, TwoProcessesSearchWhileAThirdTriesToMerge) {
  Deliver(1);
  std::vector<std::string> reference;
  {
    ComPtr<IQXIndexManager5> m = Started();
    reference = Answers(m.Get());
  }
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      {
        ComPtr<IQXIndexManager5> m = Started();
        if (Answers(m.Get()) != reference) status = 1;
        char byte = 'r';
        if (write(ready[1], &byte, 1) != 1) status = 2;
        // Keep searching until the parent has tried its merge.
        if (read(go[0], &byte, 1) != 1) status = 3;
        for (int round = 0; round < 3; ++round)
          if (Answers(m.Get()) != reference) status = 4;
      }
      _exit(status);
    }
    children.push_back(pid);
  }
  char byte;
  for (int c = 0; c < 2; ++c) ASSERT_EQ(read(ready[0], &byte, 1), 1);

  Deliver(2);
  {
    ComPtr<IQXIndexManager5> third = NewManager();
    EXPECT_EQ(Load(third.Get()), S_OK);
    EXPECT_TRUE(DeliveriesWaiting()) << "the merge waits for the readers";
    EXPECT_EQ(Answers(third.Get()), reference);
  }
  for (int c = 0; c < 2; ++c) ASSERT_EQ(write(go[1], "g", 1), 1);
  for (pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader process " << status;
  }
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  ComPtr<IQXIndexManager5> later = Started();
  EXPECT_FALSE(DeliveriesWaiting());
}

// One manager used from several threads at once answers what it answers
// from one; so do several managers of one installation.
TEST_F(OpenCatalogue, SeveralThreadsShareOneManagerOrOneInstallation) {
  Deliver(0);
  SetCacheKb(8);  // small: evictions while other threads read
  ComPtr<IQXIndexManager5> shared = Started();
  const std::vector<std::string> reference = Answers(shared.Get());
  ComPtr<IQXIndexManager5> other = Started();
  std::vector<int> wrong(6, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      IQXIndexManager5* m = t % 3 == 2 ? other.Get() : shared.Get();
      for (int round = 0; round < 15; ++round)
        for (size_t i = 0; i < kRequests.size(); ++i) {
          size_t k = (i + static_cast<size_t>(t)) % kRequests.size();
          if (Answer(m, kRequests[k]) != reference[k]) ++wrong[static_cast<size_t>(t)];
        }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
}

// A host that searches, unloads and searches again holds steady: the cache
// is bounded, unloading lets its pages go, nothing accumulates.
TEST_F(OpenCatalogue, LoadSearchUnloadLoopHoldsSteadyMemory) {
  Deliver(0);
  ComPtr<IQXIndexManager5> m = Started();
  BSTR keyword = qx::com::AnsiToBstr("KEYWORD");
  size_t blocks = 0;
  LONG used = 0;
  for (int round = 0; round < 30; ++round) {
    Answers(m.Get());
    LONG now = 0;
    m->GetUsedMemory(&now);
    if (round == 1) {
      blocks = qx::memory::BlocksHeld();
      used = now;
    } else if (round > 1) {
      EXPECT_EQ(now, used) << "round " << round;
      EXPECT_EQ(qx::memory::BlocksHeld(), blocks) << "round " << round;
    }
    m->UnloadIndex(keyword);
    m->UnloadLibelle();
    m->GetUsedMemory(&now);
    EXPECT_EQ(now, 0) << "everything let go, round " << round;
  }
  SysFreeString(keyword);
}

// A host unloads the indexes by the names the catalogue lists (GetIndex),
// which are the delivered files' names upper-cased ("FFLECHIE"), while a
// search names its index its own way ("FFlechie"); names inside a compound
// file match ignoring letter case, and so does the unload: every page goes.
TEST_F(OpenCatalogue, UnloadingByTheListedNamesLetsEveryPageGo) {
  Deliver(0);
  std::vector<std::string> errors;
  const std::string out = dir_.File("LIVR_INDEX_PATH");
  ASSERT_TRUE(qx::builder::BuildText("ALL_FFlechie.IDXDP2.txt",
                                     "#qxindex paged chaine id\nmots\t1\n", out, {}, &errors));
  ASSERT_TRUE(qx::builder::BuildText("ALL_FCanon.IDXDP2.txt", "#qxindex paged id chaine\n1\tmot3\n",
                                     out, {}, &errors));
  ComPtr<IQXIndexManager5> m = Started();
  EXPECT_NE(Answer(m.Get(), "mots").find("label"), std::string::npos) << "the form is found";
  LONG used = 0, n = 0;
  m->GetNbIndex(&n);
  std::string listed;
  for (LONG i = 0; i < n; ++i) {
    BSTR name = nullptr;
    ASSERT_EQ(m->GetIndex(i, &name), S_OK);
    listed += qx::com::BstrToAnsi(name) + " ";
    m->UnloadIndex(name);
    SysFreeString(name);
  }
  m->GetUsedMemory(&used);
  EXPECT_EQ(used, 0) << "kept after unloading " << listed;
}

}  // namespace
