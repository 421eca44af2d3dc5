// Start-up of the index manager: configuration checks, installation of the
// delivered files, the catalogue merge and its failure paths.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "manager/manager_test_util.h"

namespace qx::manager::test {
namespace {

using Merge = Installation;

const char kBases[] = "MEDICAL\nHISTOIRE\nATLAS\nSCIENCES\n";
const char kTwoEntries[] = "#qxindex array\nParis\t1\t2\t3\nLyon\t4\t5\t6\n";
const char kOneEntry[] = "#qxindex array\nRome\t7\t8\t9\n";

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Every placement rule of the merge on one delivery.
TEST_F(Merge, PlacesEachDeliveredFileInTheCatalogue) {
  WriteBases(kBases);
  Deliver("ATLAS_KEYWORD.IDXP2", kTwoEntries);
  Deliver("HISTOIRE_KEYWORD.IDXP2", kOneEntry);
  Deliver("ALL_RECH.IDXP2", kOneEntry);
  Deliver("NOWHERE_KEYWORD_FT.IDXP2", kOneEntry);  // base missing from Bases.txt
  Deliver("ATLAS_LIBELLE.IDXS2", kOneEntry);       // labels with a secondary extension
  Deliver("SCIENCES_SENS.IDXSL2", kOneEntry);
  // A paged file of one base, written by an outside tool.
  ASSERT_EQ(std::system(("cd " + dir_.File("livr") +
                         " && printf 'x' > IndexPage && gsf createole ATLAS_DICO.IDXDP2 IndexPage "
                         ">/dev/null && rm IndexPage")
                            .c_str()),
            0);

  HRESULT hr = E_FAIL;
  auto m = Start(&hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(m->GetStatus(), 100);
  EXPECT_EQ(m->statusTotal.load(), 7);
  EXPECT_EQ(m->baseNames, (std::vector<std::string>{"MEDICAL", "HISTOIRE", "ATLAS", "SCIENCES"}));
  // Index names in the order of the sorted keys INDEX_BASE.EXT.
  EXPECT_EQ(m->indexNames,
            (std::vector<std::string>{"DICO", "KEYWORD", "KEYWORD_FT", "LIBELLE", "RECH", "SENS"}));
  // No MEDICAL_ID file: the merge says so and goes on.
  EXPECT_TRUE(Contains(messages, "Impossible de trouver la base ZZZMEDICAL."));
  m.reset();

  CatalogueReader cat(Catalogue());
  ASSERT_TRUE(cat.ok());
  struct Placement {
    const char* storage;
    bool present;
  } placements[] = {
      {"IndexPrimaire/KEYWORD/2", true},     {"IndexPrimaire/KEYWORD/1", true},
      {"IndexPrimaire/KEYWORD_FT/-1", true}, {"IndexPrimaire/LIBELLE/2", true},
      {"IndexSecondaire/LIBELLE", false},    {"IndexSecondaireListe/SENS/3", true},
      {"IndexPrimaireDicho/DICO/2", true},
  };
  for (const Placement& p : placements)
    EXPECT_EQ(cat.HasStorage(p.storage), p.present) << p.storage;
  EXPECT_TRUE(cat.HasStream("IndexPrimaire/KEYWORD/2", "Array"));
  // ALL: the file's content goes into the index storage itself.
  EXPECT_TRUE(cat.HasStream("IndexPrimaire/RECH", "Array"));
  EXPECT_FALSE(cat.HasStream("IndexPrimaire/RECH", "Content"));
  EXPECT_EQ(cat.BaseNumbers("IndexPrimaire/KEYWORD"), (std::vector<WORD>{2, 1}));
  EXPECT_EQ(cat.BaseNumbers("IndexPrimaire/KEYWORD_FT"), (std::vector<WORD>{0xFFFF}));
  EXPECT_EQ(cat.BaseNumbers("IndexPrimaire/LIBELLE"), (std::vector<WORD>{2}));
  EXPECT_EQ(cat.BaseNumbers("IndexSecondaireListe/SENS"), (std::vector<WORD>{3}));
  // The paged type gets no base-number list.
  EXPECT_TRUE(cat.HasStream("IndexPrimaireDicho/DICO/2", "IndexPage"));
  EXPECT_FALSE(cat.HasStream("IndexPrimaireDicho/DICO", "Content"));

  // The deliveries are installed, upper-cased, and the delivery folder is empty.
  EXPECT_TRUE(Files(dir_.File("livr")).empty());
  EXPECT_EQ(Files(dir_.File("idx")),
            (std::vector<std::string>{"ALL_RECH.IDXP2", "ATLAS_DICO.IDXDP2", "ATLAS_KEYWORD.IDXP2",
                                      "ATLAS_LIBELLE.IDXS2", "HISTOIRE_KEYWORD.IDXP2",
                                      "NOWHERE_KEYWORD_FT.IDXP2", "SCIENCES_SENS.IDXSL2"}));
  EXPECT_EQ(Files(dir_.File("data")), (std::vector<std::string>{"Bases.txt", "INDEX.CAT"}));
}

TEST_F(Merge, HandlesTheMedicalBaseLastForTheIdIndex) {
  WriteBases(kBases);
  Deliver("MEDICAL_ID.IDXP2", kOneEntry);
  Deliver("ATLAS_ID.IDXP2", kOneEntry);
  Deliver("HISTOIRE_ID.IDXP2", kOneEntry);
  HRESULT hr = E_FAIL;
  Start(&hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_FALSE(Contains(messages, "Impossible de trouver la base ZZZMEDICAL."));
  CatalogueReader cat(Catalogue());
  EXPECT_EQ(cat.BaseNumbers("IndexPrimaire/ID"), (std::vector<WORD>{2, 1, 0}));
}

TEST_F(Merge, MergesInstalledFilesWithNewDeliveriesAndOnlyWhenSomethingCame) {
  WriteBases(kBases);
  Deliver("ATLAS_KEYWORD.IDXP2", kTwoEntries);
  HRESULT hr = E_FAIL;
  Start(&hr);
  ASSERT_EQ(hr, S_OK);

  // Nothing delivered: no merge, the catalogue is only read.
  auto quiet = Start(&hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(quiet->GetStatus(), -1);
  EXPECT_EQ(quiet->indexNames, std::vector<std::string>{"KEYWORD"});
  quiet.reset();

  // A new base's file joins the installed one; a redelivered file replaces it.
  Deliver("HISTOIRE_KEYWORD.IDXP2", kOneEntry);
  Deliver("ATLAS_KEYWORD.IDXP2", kOneEntry);
  auto m = Start(&hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(m->GetStatus(), 100);
  LONG n = 0;
  EXPECT_EQ(m->LoadIndex("KEYWORD", &n), S_OK);
  EXPECT_EQ(n, 2);  // one entry from each base
}

TEST_F(Merge, LoadRunsOnceAndNeedsEveryFolder) {
  WriteBases(kBases);
  Deliver("ATLAS_KEYWORD.IDXP2", kTwoEntries);
  HRESULT hr = E_FAIL;
  // No file name: nothing is merged and a later Load may still run.
  auto unnamed = Start(&hr, "");
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_TRUE(unnamed->currentFile.empty());
  EXPECT_EQ(Files(dir_.File("livr")), std::vector<std::string>{"ATLAS_KEYWORD.IDXP2"});
  EXPECT_EQ(unnamed->Load("Index.cat"), S_OK);
  unnamed.reset();

  auto m = Start(&hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(m->Load("Index.cat"), S_FALSE);
  EXPECT_TRUE(Contains(messages, "Non de fichier vide !!!"));
  EXPECT_EQ(m->indexNames, std::vector<std::string>{"KEYWORD"});

  // Without DATA_PATH nothing happens, and a later Load is still possible.
  qx::registry::COXRegistry root;
  ASSERT_TRUE(root.Open(HKEY_LOCAL_MACHINE, kRoot, KEY_ALL_ACCESS));
  ASSERT_TRUE(root.DeleteValue("DATA_PATH"));
  messages.clear();
  auto unset = Start(&hr);
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_TRUE(unset->currentFile.empty());
  EXPECT_TRUE(Contains(messages, "GetValue Fail on DATA_PATH"));

  auto nowhere = std::make_unique<IndexManager>();
  nowhere->registryRoot = "SOFTWARE\\Missing";
  messages.clear();
  EXPECT_EQ(nowhere->Load("Index.cat"), S_FALSE);
  EXPECT_TRUE(Contains(messages, "OpenKey Fail"));
}

TEST_F(Merge, WithoutTheBaseListTheDeliveriesWait) {
  Deliver("ATLAS_KEYWORD.IDXP2", kTwoEntries);
  HRESULT hr = S_OK;
  auto m = Start(&hr);
  EXPECT_EQ(hr, S_FALSE);  // no catalogue either
  EXPECT_TRUE(Contains(messages,
                       "Impossible de charger la liste des bases (bases.txt).\r\n"
                       "La fusion est annul\xC3\xA9"
                       "e."));
  EXPECT_EQ(Files(dir_.File("livr")), std::vector<std::string>{"ATLAS_KEYWORD.IDXP2"});
}

const char kMergeFailure[] =
    " Une erreur est survenue lors de la fusion des index, veuillez lib\xC3\xA9rer de "
    "l\xE2\x80\x99"
    "espace disque, red\xC3\xA9marrer votre PC et relancer Orvane.";

TEST_F(Merge, AFailedCopyKeepsTheOldCatalogueAndTheDeliveries) {
  WriteBases(kBases);
  Deliver("ATLAS_KEYWORD.IDXP2", kTwoEntries);
  HRESULT hr = E_FAIL;
  Start(&hr);
  ASSERT_EQ(hr, S_OK);
  const std::string before = qx::test::ReadFileOrEmpty(Catalogue());

  Deliver("HISTOIRE_KEYWORD.IDXP2", kOneEntry);
  ASSERT_TRUE(qx::test::WriteFile(Deliveries() + "SCIENCES_KEYWORD.IDXP2", "not a compound file"));
  auto m = Start(&hr);
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_TRUE(Contains(messages, kMergeFailure));
  EXPECT_EQ(m->GetStatus(), 66);  // two of the three files were copied
  EXPECT_EQ(qx::test::ReadFileOrEmpty(Catalogue()), before);
  EXPECT_EQ(Files(dir_.File("data")), (std::vector<std::string>{"Bases.txt", "INDEX.CAT"}));
  EXPECT_EQ(Files(dir_.File("livr")),
            (std::vector<std::string>{"HISTOIRE_KEYWORD.IDXP2", "SCIENCES_KEYWORD.IDXP2"}));
  EXPECT_EQ(Files(dir_.File("idx")), std::vector<std::string>{"ATLAS_KEYWORD.IDXP2"});
  // The catalogue of this start is still the old one.
  EXPECT_EQ(m->indexNames, std::vector<std::string>{"KEYWORD"});
  LONG n = 0;
  EXPECT_EQ(m->LoadIndex("KEYWORD", &n), S_OK);
  EXPECT_EQ(n, 2);
}

TEST_F(Merge, AMergeKilledHalfWayIsRunAgainAtTheNextStart) {
  WriteBases(kBases);
  Deliver("ATLAS_KEYWORD.IDXP2", kTwoEntries);
  HRESULT hr = E_FAIL;
  Start(&hr);
  ASSERT_EQ(hr, S_OK);
  const std::string before = qx::test::ReadFileOrEmpty(Catalogue());

  // A delivery large enough for the merge to take a while.
  std::string block(4 << 20, '\0');
  uint32_t seed = 12345;
  for (char& c : block) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  for (int i = 0; i < 40; ++i)
    WriteIndexFile(Deliveries() + "B" + std::to_string(i) + "_BIG.IDXP2", block);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HRESULT childHr = E_FAIL;
    Start(&childHr);
    _exit(0);
  }
  // Kill the merge as soon as its new catalogue has begun.
  const std::string temp = Catalogue() + ".new";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    seen = std::filesystem::exists(temp);
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(seen) << "the merge never started";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the merge ended before it was killed";

  // The old catalogue is whole and the deliveries are still waiting.
  EXPECT_EQ(qx::test::ReadFileOrEmpty(Catalogue()), before);
  EXPECT_EQ(Files(dir_.File("livr")).size(), 40u);

  auto m = Start(&hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(m->GetStatus(), 100);
  EXPECT_EQ(m->indexNames, (std::vector<std::string>{"BIG", "KEYWORD"}));
  EXPECT_TRUE(Files(dir_.File("livr")).empty());
  EXPECT_FALSE(std::filesystem::exists(temp));
}

// Index names are sorted ignoring case as Windows' C runtime does, so "_"
// comes before the letters: KEYWORD_FT before KEYWORDS.
TEST_F(Merge, KeysAreSortedAsTheCRuntimeIgnoresCase) {
  WriteBases(kBases);
  Deliver("ALL_KEYWORDS.IDXP2", kOneEntry);
  Deliver("ALL_KEYWORD_FT.IDXP2", kOneEntry);
  Deliver("ALL_keyword.IDXP2", kOneEntry);
  HRESULT hr = E_FAIL;
  auto m = Start(&hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(m->indexNames, (std::vector<std::string>{"KEYWORD", "KEYWORD_FT", "KEYWORDS"}));
}

// A base missing from Bases.txt is stored under "-1" and listed as the word
// 0xFFFF; loading reads that same storage, as base 255 (the word's low byte).
TEST_F(Merge, AnIndexOfAnUnknownBaseIsMergedAndLoaded) {
  WriteBases(kBases);
  Deliver("NOWHERE_KEYWORD.IDXP2", kTwoEntries);
  Deliver("ATLAS_KEYWORD.IDXP2", kOneEntry);
  HRESULT hr = E_FAIL;
  auto m = Start(&hr);
  ASSERT_EQ(hr, S_OK);
  {
    CatalogueReader cat(Catalogue());
    EXPECT_TRUE(cat.HasStorage("IndexPrimaire/KEYWORD/-1"));
    EXPECT_EQ(cat.BaseNumbers("IndexPrimaire/KEYWORD"), (std::vector<WORD>{2, 0xFFFF}));
  }
  LONG n = 0;
  EXPECT_EQ(m->LoadIndex("KEYWORD", &n), S_OK);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(m->loadedIndexes["KEYWORD"].size(), 2u);
  EXPECT_EQ(m->loadedIndexes["KEYWORD"][1]->base, 255);
}

// Folder settings given without their final separator mean the same
// folders: the next merge still sees every installed index.
TEST_F(Merge, FolderSettingsWithoutTheirSeparatorMeanTheSameFolders) {
  WriteBases(kBases);
  Deliver("ATLAS_KEYWORD.IDXP2", kTwoEntries);
  HRESULT hr = E_FAIL;
  Start(&hr);
  ASSERT_EQ(hr, S_OK);
  qx::registry::COXRegistry root;
  ASSERT_TRUE(root.Open(HKEY_LOCAL_MACHINE, kRoot, KEY_ALL_ACCESS));
  for (const char* name : {"INDEX_PATH", "LIVR_INDEX_PATH", "DATA_PATH"}) {
    std::string folder;
    ASSERT_TRUE(root.GetValue(name, &folder));
    ASSERT_TRUE(root.SetValue(name, folder.substr(0, folder.size() - 1)));
  }
  Deliver("HISTOIRE_RECH.IDXP2", kOneEntry);
  auto m = Start(&hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(m->indexPath, Index());
  EXPECT_EQ(m->indexNames, (std::vector<std::string>{"KEYWORD", "RECH"}));
  EXPECT_EQ(Files(dir_.File("idx")),
            (std::vector<std::string>{"ATLAS_KEYWORD.IDXP2", "HISTOIRE_RECH.IDXP2"}));
}

// Without the ZIP component no catalogue can be written: the merge says so
// and the deliveries wait, the old catalogue untouched (its compressed
// lists cannot be read either until the component is back).
TEST_F(Merge, WithoutTheZipComponentTheDeliveriesWait) {
  WriteBases(kBases);
  Deliver("ATLAS_KEYWORD.IDXP2", kTwoEntries);
  HRESULT hr = E_FAIL;
  Start(&hr);
  ASSERT_EQ(hr, S_OK);
  const std::string before = qx::test::ReadFileOrEmpty(Catalogue());
  Deliver("HISTOIRE_KEYWORD.IDXP2", kOneEntry);
  ASSERT_EQ(qx::test::UnregisterModule("QXZipUnzip"), S_OK);
  CoFreeUnusedLibraries();  // no component alive: the process forgets it
  messages.clear();
  auto m = Start(&hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_TRUE(Contains(messages, "Le composant QXZipUnzip est introuvable : la fusion des index "
                                 "est remise au prochain d\xC3\xA9marrage."));
  EXPECT_FALSE(Contains(messages, kMergeFailure));
  EXPECT_EQ(qx::test::ReadFileOrEmpty(Catalogue()), before);
  EXPECT_EQ(Files(dir_.File("livr")), std::vector<std::string>{"HISTOIRE_KEYWORD.IDXP2"});
}

}  // namespace
}  // namespace qx::manager::test

namespace qx::manager::test {
namespace {

// The strings of a root stream of the catalogue, "|" after each.
std::string RootStream(const std::string& catalogue, const char* name) {
  CatalogueReader reader(catalogue);
  ComPtr<IStorage> root = reader.Open("");
  if (!root) return "<no catalogue>";
  std::string out = "<none>";
  {
    CQXFluxLecture stream(root.Get(), name);
    std::vector<std::string> strings;
    if (auto* ar = stream.GetArchive(); ar && ar->ReadStringArray(&strings)) {
      out.clear();
      for (const std::string& s : strings) out += s + "|";
    }
  }
  return out;
}

// Data streams: a delivery of them alone starts a merge; they stay in the
// index folder for the next merges; a redelivery replaces them; the
// catalogue's own names are never taken.
TEST_F(Merge, DataStreamsGoToTheRootOfTheCatalogue) {
  WriteBases(kBases);
  Deliver("ATLAS_KEYWORD.IDXP2", kTwoEntries);
  HRESULT hr = E_FAIL;
  Start(&hr);
  ASSERT_EQ(hr, S_OK);

  Deliver("ALL_TEXTES.FLUX2", "#qxindex flux\nA\tun\nA\tdeux\nB\ttrois\n");
  auto m = Start(&hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(m->GetStatus(), 100) << "a merge ran";
  m.reset();
  EXPECT_EQ(RootStream(Catalogue(), "A"), "un|deux|");
  EXPECT_EQ(RootStream(Catalogue(), "B"), "trois|");
  EXPECT_TRUE(Contains(Files(Index()), "ALL_TEXTES.FLUX2"));

  // Redelivered, and with an index: the new streams replace the old ones,
  // the other data file's streams come after the indexes.
  Deliver("ALL_TEXTES.FLUX2", "#qxindex flux\nA\tnouveau\n");
  Deliver("ATLAS_KEYWORD.IDXP2", kOneEntry);
  m = Start(&hr);
  EXPECT_EQ(hr, S_OK);
  m.reset();
  EXPECT_EQ(RootStream(Catalogue(), "A"), "nouveau|");
  EXPECT_EQ(RootStream(Catalogue(), "B"), "<none>");
  CatalogueReader reader(Catalogue());
  std::vector<std::string> bases, indexes;
  ASSERT_TRUE(reader.Lists(&bases, &indexes));
  EXPECT_EQ(indexes, std::vector<std::string>{"KEYWORD"}) << "data streams are no index";
}

}  // namespace
}  // namespace qx::manager::test
