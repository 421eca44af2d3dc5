#include "platform/fs/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

using qx::test::TempDir;
using qx::test::WriteFile;

class FsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dir_.File("Index").c_str(), 0777), 0);
    ASSERT_TRUE(WriteFile(dir_.File("Index/ATLAS_KEYWORD.IDXP2"), "a"));
    ASSERT_TRUE(WriteFile(dir_.File("Index/all_rech.idxp2"), "b"));
    ASSERT_TRUE(WriteFile(dir_.File("Index/Notes.txt"), "c"));
    ASSERT_TRUE(WriteFile(dir_.File("Index/\xC3\xA9t\xC3\xA9.IDXS2"), "d"));  // "été" in UTF-8
    ASSERT_EQ(mkdir(dir_.File("Index/sub.IDXP2").c_str(), 0777), 0);  // a folder, never listed
  }
  std::string P(const std::string& rel) { return dir_.path() + "/" + rel; }
  TempDir dir_;
};

TEST_F(FsTest, ResolveFindsEveryComponentIgnoringCase) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {P("INDEX\\atlas_keyword.idxp2"), P("Index/ATLAS_KEYWORD.IDXP2")},
      {P("index//ALL_RECH.IDXP2"), P("Index/all_rech.idxp2")},
      {P("Index\\\\\\notes.TXT"), P("Index/Notes.txt")},
      // Accented letters match across case too.
      {P("index\\\xC3\x89T\xC3\x89.idxs2"), P("Index/\xC3\xA9t\xC3\xA9.IDXS2")},
      // From the first missing component on, the text is kept as given.
      {P("INDEX\\New\\File.x"), P("Index/New/File.x")},
      {P("Missing\\INDEX"), P("Missing/INDEX")},
      {P("Index\\"), P("Index/")},
  };
  for (const Case& c : cases) EXPECT_EQ(qx::fs::Resolve(c.in), c.out) << c.in;

  // Backslashes alone make an absolute Linux path; a relative path stays
  // relative to the current folder.
  std::string back = dir_.path();
  for (char& ch : back)
    if (ch == '/') ch = '\\';
  EXPECT_EQ(qx::fs::Resolve(back + "\\INDEX\\notes.txt"), P("Index/Notes.txt"));
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  EXPECT_EQ(qx::fs::Resolve("index\\notes.txt"), "Index/Notes.txt");
  EXPECT_TRUE(qx::fs::IsFile("INDEX\\NOTES.TXT"));
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(FsTest, ExactSpellingWinsOverOtherCaseMatches) {
  ASSERT_TRUE(WriteFile(P("Index/notes.txt"), "lower"));
  EXPECT_EQ(qx::fs::Resolve(P("Index/notes.txt")), P("Index/notes.txt"));
  EXPECT_EQ(qx::fs::Resolve(P("Index/Notes.txt")), P("Index/Notes.txt"));
  // No exact match: the first in byte order ("Notes" < "notes").
  EXPECT_EQ(qx::fs::Resolve(P("Index/NOTES.TXT")), P("Index/Notes.txt"));
}

TEST_F(FsTest, KindsOfEntries) {
  EXPECT_TRUE(qx::fs::Exists(P("index")));
  EXPECT_TRUE(qx::fs::IsDirectory(P("INDEX")));
  EXPECT_FALSE(qx::fs::IsFile(P("INDEX")));
  EXPECT_TRUE(qx::fs::IsFile(P("index\\notes.txt")));
  EXPECT_FALSE(qx::fs::IsDirectory(P("index\\notes.txt")));
  EXPECT_FALSE(qx::fs::Exists(P("index\\none")));
  EXPECT_FALSE(qx::fs::Exists(""));
  EXPECT_TRUE(qx::fs::CreateDirectories(P("INDEX\\a\\b\\c")));
  EXPECT_TRUE(qx::fs::IsDirectory(P("Index/a/b/c")));
  EXPECT_TRUE(qx::fs::CreateDirectories(P("index\\A")));  // existing one, other case
  EXPECT_FALSE(qx::fs::CreateDirectories(P("index\\notes.txt\\x")));
}

TEST_F(FsTest, ListFilesByPattern) {
  std::string folder = P("INDEX\\");
  struct Case {
    std::string pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"*.IDXP2", {"all_rech.idxp2", "ATLAS_KEYWORD.IDXP2"}},
      {"*.idxs2", {"\xC3\xA9t\xC3\xA9.IDXS2"}},
      {"*.IDXSL2", {}},
      {"atlas_*.*", {"ATLAS_KEYWORD.IDXP2"}},
      {"?otes.txt", {"Notes.txt"}},
      {"??tes.txt", {"Notes.txt"}},
      {"?tes.txt", {}},
      {"*", {"all_rech.idxp2", "ATLAS_KEYWORD.IDXP2", "Notes.txt", "\xC3\xA9t\xC3\xA9.IDXS2"}},
      {"*.*", {"all_rech.idxp2", "ATLAS_KEYWORD.IDXP2", "Notes.txt", "\xC3\xA9t\xC3\xA9.IDXS2"}},
      {"*K*Y*", {"ATLAS_KEYWORD.IDXP2"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want;
    for (const std::string& n : c.names) want.push_back(folder + n);
    EXPECT_EQ(qx::fs::ListFiles(folder + c.pattern), want) << c.pattern;
  }
  EXPECT_TRUE(qx::fs::ListFiles(P("Nowhere\\*.*")).empty());
}

TEST_F(FsTest, MoveFile) {
  ASSERT_EQ(mkdir(P("Livr").c_str(), 0777), 0);
  ASSERT_TRUE(WriteFile(P("Livr/NEW_ID.IDXP2"), "new"));
  EXPECT_TRUE(qx::fs::MoveFile(P("livr\\new_id.idxp2"), P("Index\\\\NEW_ID.IDXP2")));
  EXPECT_EQ(qx::test::ReadFileOrEmpty(P("Index/NEW_ID.IDXP2")), "new");
  EXPECT_FALSE(qx::fs::Exists(P("Livr/NEW_ID.IDXP2")));
  // The target exists (in another case): nothing moves.
  ASSERT_TRUE(WriteFile(P("Livr/notes.TXT"), "other"));
  EXPECT_FALSE(qx::fs::MoveFile(P("Livr/notes.TXT"), P("Index/NOTES.txt")));
  EXPECT_EQ(qx::test::ReadFileOrEmpty(P("Index/Notes.txt")), "c");
  EXPECT_TRUE(qx::fs::Exists(P("Livr/notes.TXT")));
  EXPECT_FALSE(qx::fs::MoveFile(P("Livr/none"), P("Index/none")));
  // A change of letter case only is a rename of the file itself.
  EXPECT_TRUE(qx::fs::MoveFile(P("Index/Notes.txt"), P("Index/NOTES.TXT")));
  EXPECT_EQ(qx::test::ReadFileOrEmpty(P("Index/NOTES.TXT")), "c");
  EXPECT_TRUE(qx::fs::ListFiles(P("Index/Notes.txt")).size() == 1);
}

// Moving across file systems copies, syncs and deletes. /dev/shm is a tmpfs
// on most Linux systems; the test is skipped where it is the same device.
TEST_F(FsTest, MoveFileAcrossFileSystems) {
  struct stat a, b;
  if (stat("/dev/shm", &b) != 0 || stat(dir_.path().c_str(), &a) != 0 || a.st_dev == b.st_dev ||
      access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second file system";
  std::string other = "/dev/shm/qxfs-" + std::to_string(getpid()) + ".bin";
  std::string payload(300000, 'x');
  ASSERT_TRUE(WriteFile(other, payload));
  chmod(other.c_str(), 0640);
  EXPECT_TRUE(qx::fs::MoveFile(other, P("INDEX\\moved.bin")));
  EXPECT_EQ(qx::test::ReadFileOrEmpty(P("Index/moved.bin")), payload);
  EXPECT_NE(access(other.c_str(), F_OK), 0);
  struct stat st;
  ASSERT_EQ(stat(P("Index/moved.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Back again onto an existing name: refused, both files intact.
  ASSERT_TRUE(WriteFile(other, "keep"));
  EXPECT_FALSE(qx::fs::MoveFile(P("index\\MOVED.BIN"), other));
  EXPECT_EQ(qx::test::ReadFileOrEmpty(other), "keep");
  unlink(other.c_str());
}

TEST_F(FsTest, ReadLinesAndFiles) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"ATLAS\r\nMEDICAL\r\n", {"ATLAS", "MEDICAL"}},
      {"a\nb", {"a", "b"}},
      {"a\r\n\r\n\nb\r\n", {"a", "", "", "b"}},
      {"\n", {""}},
      {"x\ry\r\n", {"x\ry"}},  // a lone CR is not a line end
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(P("Bases.txt"), c.bytes));
    std::vector<std::string> lines = {"stale"};
    ASSERT_TRUE(qx::fs::ReadLines(P("BASES.TXT"), &lines));
    EXPECT_EQ(lines, c.lines) << c.bytes;
  }
  std::vector<std::string> lines;
  EXPECT_FALSE(qx::fs::ReadLines(P("none.txt"), &lines));
  std::string bytes;
  EXPECT_FALSE(qx::fs::ReadFile(P("index"), &bytes));  // a folder
  ASSERT_TRUE(WriteFile(P("bin"), std::string("\0\x01\xFF", 3)));
  EXPECT_TRUE(qx::fs::ReadFile(P("BIN"), &bytes));
  EXPECT_EQ(bytes, std::string("\0\x01\xFF", 3));
}

TEST_F(FsTest, WriteFileAtomicReplacesAndLeavesNoTemporary) {
  EXPECT_TRUE(qx::fs::WriteFileAtomic(P("INDEX\\notes.txt"), "replaced"));
  EXPECT_EQ(qx::test::ReadFileOrEmpty(P("Index/Notes.txt")), "replaced");
  EXPECT_TRUE(qx::fs::WriteFileAtomic(P("index\\fresh.txt"), ""));
  EXPECT_TRUE(qx::fs::IsFile(P("Index/fresh.txt")));
  EXPECT_FALSE(qx::fs::WriteFileAtomic(P("NoFolder\\x.txt"), "x"));
  std::vector<std::string> all = qx::fs::ListFiles(P("Index\\.*"));
  EXPECT_TRUE(all.empty()) << all.front();  // no ".name.tmp-..." left behind
  EXPECT_TRUE(qx::fs::DeleteFile(P("INDEX\\FRESH.TXT")));
  EXPECT_FALSE(qx::fs::DeleteFile(P("INDEX\\FRESH.TXT")));
  EXPECT_FALSE(qx::fs::DeleteFile(P("index")));  // folders are not files
}

}  // namespace
