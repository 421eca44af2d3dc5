// End-to-end: qxindex as the encyclopedia's host — register the modules,
// write an installation's settings, start a manager that merges delivered
// files, and call its methods by name; bad input changes nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry/registry.h"
#include "tests/support/testsupport.h"

namespace {

namespace stdfs = std::filesystem;
using qx::test::Quote;
using qx::test::ReadFileOrEmpty;
using qx::test::TempDir;


struct Result {
  int rc;
  std::string out;
  std::string err;
};

class HostCli : public ::testing::Test {
 protected:
  void SetUp() override { qx::test::UseFreshRegistry(dir_); }

  Result Qx(const std::string& args, const std::string& input = "") {
    std::string tool = qx::test::ToolPath();
    std::string in = dir_.File("cmd.in"), out = dir_.File("cmd.out"), err = dir_.File("cmd.err");
    qx::test::WriteFile(in, input);
    int status = std::system(("cd " + Quote(dir_.path()) + " && " + Quote(tool) + " " + args +
                              " <" + Quote(in) + " >" + Quote(out) + " 2>" + Quote(err))
                                 .c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileOrEmpty(out),
            ReadFileOrEmpty(err)};
  }

  // Registered modules, settings under HKLM\SOFTWARE\Cli, Bases.txt and
  // two delivered index files.
  void Install() {
    ASSERT_EQ(Qx("register").rc, 0);
    Result r =
        Qx("setup --root 'SOFTWARE\\Cli' --index idx --deliveries livr --data data --gui gui "
           "--proximity 7");
    ASSERT_EQ(r.rc, 0) << r.err;
    qx::test::WriteFile(dir_.File("data/Bases.txt"), "MEDICAL\nHISTOIRE\nATLAS\n");
    stdfs::create_directories(dir_.File("src"));
    qx::test::WriteFile(dir_.File("src/ATLAS_KEYWORD.IDXP2.txt"),
                        "#qxindex array\nParis\t1\t2\t3\nLyon\t4\t5\t6\n");
    qx::test::WriteFile(dir_.File("src/ALL_RECH.IDXP2.txt"), "#qxindex array\nRome\t1\t2\t3\n");
    r = Qx("build src livr");
    ASSERT_EQ(r.rc, 0) << r.err;
  }

  std::string Registry() {
    std::string text;
    qx::registry::ExportText("", &text);
    return text;
  }

  TempDir dir_;
};

TEST_F(HostCli, SetupWritesAbsoluteFoldersWithTheirFinalSeparator) {
  Install();
  qx::registry::COXRegistry root, shared;
  ASSERT_TRUE(root.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Cli"));
  std::string value;
  ASSERT_TRUE(root.GetValue("INDEX_PATH", &value));
  EXPECT_EQ(value, stdfs::canonical(dir_.path()).string() + "/idx/");
  ASSERT_TRUE(root.GetValue("LIVR_INDEX_PATH", &value));
  EXPECT_EQ(value, stdfs::canonical(dir_.path()).string() + "/livr/");
  ASSERT_TRUE(root.GetValue("LANGUAGE", &value));
  EXPECT_EQ(value, "FRANCAIS");
  DWORD proximity = 0;
  ASSERT_TRUE(root.GetValue("PROXIMITE_FT", &proximity));
  EXPECT_EQ(proximity, 7u);
  ASSERT_TRUE(shared.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared"));
  ASSERT_TRUE(shared.GetValue("GUI_PATH", &value));
  EXPECT_EQ(value, stdfs::canonical(dir_.path()).string() + "/gui/");
}

TEST_F(HostCli, LoadMergesAndListsTheCatalogue) {
  Install();
  Result r = Qx("load --root 'SOFTWARE\\Cli' Index.cat");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out,
            "Load: 0x00000000\nGetStatus: 100\nbases (3):\n  0 MEDICAL\n  1 HISTOIRE\n  2 ATLAS\n"
            "indexes (2):\n  KEYWORD\n  RECH\n");
  EXPECT_TRUE(stdfs::exists(dir_.File("data/INDEX.CAT")));
  EXPECT_TRUE(stdfs::is_empty(dir_.File("livr")));

  // Nothing new delivered: the catalogue is only read.
  r = Qx("load --root 'SOFTWARE\\Cli'");
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("GetStatus: -1\n"), std::string::npos);
}

TEST_F(HostCli, CallAndShellInvokeByName) {
  Install();
  Result r = Qx("call --root 'SOFTWARE\\Cli' GetIDBase ATLAS");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "HRESULT = 0x00000000\nplBase = 2\n");
  // Base names compare exactly.
  r = Qx("call --root 'SOFTWARE\\Cli' GetIDBase atlas");
  EXPECT_EQ(r.out, "HRESULT = 0x00000001\nplBase = -1\n");
  r = Qx("call --root 'SOFTWARE\\Cli' getindex 5");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "HRESULT = 0x00000001\npbstr = (null)\n");

  r = Qx("shell --root 'SOFTWARE\\Cli'",
         "LoadIndex KEYWORD\n"
         "# a comment\n"
         "RegistryRoot\n"
         "GetIDBase 'HISTOIRE'\n"
         "SetJaugeRecherche 2\n");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out,
            "Load = 0x00000000\n"
            "> LoadIndex KEYWORD\nHRESULT = 0x00000000\npl_NbElts = 2\n"
            "> RegistryRoot\nHRESULT = 0x00000000\npVal = SOFTWARE\\Cli\n"
            "> GetIDBase 'HISTOIRE'\nHRESULT = 0x00000000\nplBase = 1\n"
            "> SetJaugeRecherche 2\nHRESULT = 0x00000000\n");
}

TEST_F(HostCli, BadInputIsRefusedAndChangesNothing) {
  Install();
  const std::string before = Registry();
  struct Case {
    const char* args;
    int rc;
    const char* message;
  } cases[] = {
      {"setup --root X --index a --deliveries b --data c", 2, "usage: qxindex setup"},
      {"setup --root X --index a --deliveries b --data c --gui d --proximity x", 2,
       "--proximity wants a number"},
      {"setup --root X --index a --deliveries b --data c --gui d --proximity ''", 2,
       "--proximity wants a number"},
      {"setup --root X --index data/Bases.txt --deliveries b --data c --gui d", 1,
       "not a folder: data/Bases.txt"},
      {"load", 2, "usage: qxindex load"},
      {"call --root 'SOFTWARE\\Cli' NoSuchMethod", 1, "unknown method NoSuchMethod"},
      {"call --root 'SOFTWARE\\Cli' GetIDBase", 2, "GetIDBase takes 1 argument(s), 0 given"},
      {"register extra", 2, "usage: qxindex register"},
  };
  for (const Case& c : cases) {
    Result r = Qx(c.args);
    EXPECT_EQ(r.rc, c.rc) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  EXPECT_EQ(Registry(), before);
  // The calls that were refused did not start a merge either.
  EXPECT_FALSE(stdfs::exists(dir_.File("data/INDEX.CAT")));
  EXPECT_FALSE(stdfs::exists(dir_.File("a")));
}

TEST_F(HostCli, UnregisteredModulesGiveAClearMessage) {
  Result r = Qx("load --root 'SOFTWARE\\Cli'");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("QXIndex3.QXIndexManager3 is not registered (run: qxindex register)"),
            std::string::npos);
  ASSERT_EQ(Qx("register").rc, 0);
  ASSERT_EQ(Qx("unregister").rc, 0);
  std::string text;
  ASSERT_TRUE(qx::registry::ExportText("HKEY_CLASSES_ROOT", &text));
  EXPECT_EQ(text.find("QXIndex3"), std::string::npos);
  EXPECT_EQ(text.find("QXZipUnzip"), std::string::npos);
}

}  // namespace
