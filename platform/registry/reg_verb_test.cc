// Runs the built "qxindex reg" against a registry file of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry/registry.h"
#include "tests/support/testsupport.h"

namespace {

// Drives the built tool as a child process through the shell and judges it from outside by exit
// code, output, error text and the bytes of the registry file. SetUp gives each test a registry of
// its own; the tests then issue commands through Qx, which returns an Outcome and leaves the error
// text in err_ until the next call. The first test also opens the registry in-process through
// COXRegistry, so that tool and library are checked against each other.
struct Outcome {
  int code;
  std::string out;
};

class RegVerbTest : public testing::Test {
 protected:
  void SetUp() override {
    tool_ = qx::test::ToolPath();
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so a tree without the
    // built tool reports skipped tests, not failures.
    if (access(tool_.c_str(), X_OK) != 0) GTEST_SKIP() << "qxindex not built: " << tool_;
    qx::test::UseFreshRegistry(dir_);
  }
  // Runs qxindex with the arguments (already shell-quoted); stderr is kept
  // apart in err_.
  Outcome Qx(const std::string& args) {
    std::string errFile = dir_.File("stderr.txt");
    std::string cmd = "'" + tool_ + "' " + args + " 2>'" + errFile + "'";
    Outcome r{-1, ""};
    r.code = qx::test::RunShell(cmd, &r.out);
    err_ = qx::test::ReadFileOrEmpty(errFile);
    return r;
  }
  std::string RegistryBytes() { return qx::test::ReadFileOrEmpty(dir_.File("registry.reg")); }

  qx::test::TempDir dir_;
  std::string tool_;
  std::string err_;
};

TEST_F(RegVerbTest, SetQueryAndDelete) {
  // The literal is split after \xA7 because a hex escape swallows every hex digit that follows,
  // and the "a" of "ais" is one.
  ASSERT_EQ(Qx("reg set 'HKLM\\SOFTWARE\\Dorvale\\Orvane' LANGUAGE 'Fran\xC3\xA7"
               "ais'")
                .code,
            0)
      << err_;
  ASSERT_EQ(
      Qx("reg set 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Dorvale\\Orvane' PROXIMITE_FT 0x10 --dword").code,
      0)
      << err_;
  // What the tool wrote, the system reads in Windows-1252.
  COXRegistry reg;
  ASSERT_TRUE(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\Orvane"));
  std::string s;
  DWORD d = 0;
  EXPECT_TRUE(reg.GetValue("LANGUAGE", &s));
  // The UTF-8 pair C3 A7 given to the tool comes back as the single byte E7, because COXRegistry
  // hands out ANSI text.
  EXPECT_EQ(s,
            "Fran\xE7"
            "ais");
  EXPECT_TRUE(reg.GetValue("PROXIMITE_FT", &d));
  EXPECT_EQ(d, 16u);
  reg.Close();

  // Root, path and value name are all in lower case here: lookup ignores letter case.
  Outcome r = Qx("reg query 'hklm\\software\\dorvale\\orvane' language");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "Fran\xC3\xA7"
            "ais\n");
  r = Qx("reg query 'HKLM\\SOFTWARE\\Dorvale\\Orvane'");
  EXPECT_NE(r.out.find("PROXIMITE_FT    REG_DWORD    0x10 (16)"), std::string::npos) << r.out;

  EXPECT_EQ(Qx("reg delete 'HKLM\\SOFTWARE\\Dorvale\\Orvane' LANGUAGE").code, 0) << err_;
  EXPECT_EQ(Qx("reg query 'HKLM\\SOFTWARE\\Dorvale\\Orvane' LANGUAGE").code, 1);
  // This key still holds the subkey Orvane, so the verb has to remove a whole subtree.
  EXPECT_EQ(Qx("reg delete 'HKLM\\SOFTWARE\\Dorvale'").code, 0) << err_;
  EXPECT_EQ(Qx("reg query 'HKLM\\SOFTWARE\\Dorvale'").code, 1);
}

TEST_F(RegVerbTest, BadInputChangesNothing) {
  // Gives the file some content first, so that the byte comparison at the end has something to
  // protect.
  ASSERT_EQ(Qx("reg set 'HKLM\\SOFTWARE\\K' V 1").code, 0) << err_;
  std::string before = RegistryBytes();
  std::string bad = dir_.File("bad.reg");
  ASSERT_TRUE(
      qx::test::WriteFile(bad, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\n\"V\"=wrong\n"));
  // In this table 2 goes with refused arguments, such as 4294967296, one more than 32 bits can
  // hold, and 1 with requests that fail later, such as a missing key or file.
  struct Case {
    std::string args;
    int code;
  } cases[] = {
      {"reg", 2},
      {"reg frobnicate", 2},
      {"reg set 'HKLM\\SOFTWARE\\K' V", 2},
      {"reg set 'HKXY\\SOFTWARE\\K' V 2", 2},
      {"reg set 'HKLM\\SOFTWARE\\K' V -1 --dword", 2},
      {"reg set 'HKLM\\SOFTWARE\\K' V 4294967296 --dword", 2},
      {"reg set 'HKLM\\SOFTWARE\\\\K' V 2", 1},
      {"reg delete 'HKLM\\SOFTWARE\\Missing'", 1},
      {"reg delete HKLM", 2},
      {"reg import '" + bad + "'", 1},
      {"reg import '" + dir_.File("none.reg") + "'", 1},
      {"reg export 'HKLM\\SOFTWARE\\Missing'", 1},
  };
  for (const Case& c : cases) {
    Outcome r = Qx(c.args);
    EXPECT_EQ(r.code, c.code) << c.args;
    // One clear line (usage texts aside) starting with the tool's name.
    EXPECT_EQ(err_.rfind("qxindex: ", 0), 0u) << c.args << ": " << err_;
  }
  EXPECT_EQ(RegistryBytes(), before);
}

TEST_F(RegVerbTest, ExportThenImportRestoresTheKey) {
  // The empty name addresses the default value, exported as "@". The data hold a quote mark and a
  // backslash, so both escapes are exercised.
  ASSERT_EQ(Qx("reg set 'HKCU\\Software\\T' '' 'd\xC3\xA9"
               "faut \"q\" \\'")
                .code,
            0)
      << err_;
  ASSERT_EQ(Qx("reg set 'HKCU\\Software\\T\\Sub' N 7 --dword").code, 0) << err_;
  Outcome exported = Qx("reg export 'HKEY_CURRENT_USER\\Software\\T'");
  ASSERT_EQ(exported.code, 0) << err_;
  EXPECT_NE(exported.out.find("@=\"d\xC3\xA9"
                              "faut \\\"q\\\" \\\\\"\n"),
            std::string::npos)
      << exported.out;
  std::string file = dir_.File("t.reg");
  ASSERT_TRUE(qx::test::WriteFile(file, exported.out));
  ASSERT_EQ(Qx("reg delete 'HKCU\\Software\\T'").code, 0) << err_;
  ASSERT_EQ(Qx("reg import '" + file + "'").code, 0) << err_;
  // Comparing text with text also covers the order of values and subkeys, not just their content.
  EXPECT_EQ(Qx("reg export 'HKCU\\Software\\T'").out, exported.out);
}

}  // namespace
