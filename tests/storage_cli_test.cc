// End-to-end tests of "qxindex storage": files packed by the tool are read
// back by an independent reader (python3-olefile, Python's zipfile), a file
// made by another writer (gsf) is unpacked, and bad input changes nothing.
#include <gtest/gtest.h>
#include <qx/com.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "tests/support/testsupport.h"

namespace {

namespace stdfs = std::filesystem;
using qx::test::Quote;
using qx::test::ReadFileOrEmpty;
using qx::test::TempDir;
using qx::test::WriteFile;

// SetUp skips a test when nothing exists at this path, and Check runs this same interpreter rather
// than whichever python3 comes first in PATH.
const char* kPython = "/usr/bin/python3";


// What one command left behind: its exit code, and the whole of its two output streams, which the
// tests match as text or as raw bytes.
struct Result {
  int rc;
  std::string out;
  std::string err;
};

// Runs a shell command with both streams redirected to files in `dir`, reads them back and deletes
// them, so a later look at the folder doesn't find them. The command is shell text, so callers
// quote their paths. In "cd x && tool" the redirections bind to the last command only. The two
// names are fixed, so calls on one folder must not overlap.
Result Exec(const TempDir& dir, const std::string& command) {
  std::string out = dir.File("cmd.out"), err = dir.File("cmd.err");
  int status = std::system((command + " >" + Quote(out) + " 2>" + Quote(err)).c_str());
  // -1 lies outside the 0 to 255 of exit codes, so a command ended by a signal can't match an
  // expected code.
  Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileOrEmpty(out),
           ReadFileOrEmpty(err)};
  stdfs::remove(out);
  stdfs::remove(err);
  return r;
}

// Only the tool's path is quoted here; `args` goes to the shell as it stands.
Result Qx(const TempDir& dir, const std::string& args) {
  return Exec(dir, Quote(qx::test::ToolPath()) + " " + args);
}

// The same size and seed give the same bytes on every run, since the standard fixes the mt19937
// sequence. A test can therefore rebuild the expected content instead of keeping it, as with
// Bytes(4097, 3) for KEYWORD/2.
std::string Bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Every file of a tree (relative path -> bytes), folders as "path/" -> "".
std::map<std::string, std::string> Tree(const std::string& root) {
  // A map is ordered by path, so two trees compare equal whatever order the file system lists them
  // in.
  std::map<std::string, std::string> t;
  for (auto it = stdfs::recursive_directory_iterator(root);
       it != stdfs::recursive_directory_iterator(); ++it) {
    std::string rel = stdfs::relative(it->path(), root).string();
    // The trailing slash keeps an empty folder distinct from an empty file, both of which map to
    // "".
    if (it->is_directory())
      t[rel + "/"] = "";
    else
      t[rel] = ReadFileOrEmpty(it->path().string());
  }
  return t;
}

// ASSERT_TRUE leaves only this helper when it fails: the test is marked as failed but its caller
// goes on.
void MakeFile(const std::string& path, const std::string& bytes) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  ASSERT_TRUE(WriteFile(path, bytes)) << path;
}

// Checks with olefile that FILE holds exactly the tree of DIR; with
// "zip", that every stream is a ZIP archive whose one member is the file.
const char* kCheckScript = R"PY(
import os, sys, io, zipfile, olefile
cf, src, mode = sys.argv[1], sys.argv[2], sys.argv[3]
ole = olefile.OleFileIO(cf)
want = {}
for base, dirs, files in os.walk(src):
    rel = os.path.relpath(base, src)
    parts = [] if rel == '.' else rel.split(os.sep)
    for d in dirs:
        want[tuple(parts + [d])] = None
    for f in files:
        with open(os.path.join(base, f), 'rb') as h:
            want[tuple(parts + [f])] = h.read()
got = {}
for entry in ole.listdir(streams=True, storages=True):
    t = ole.get_type(entry)
    got[tuple(entry)] = None if t == olefile.STGTY_STORAGE else ole.openstream(entry).read()
if set(got) != set(want):
    print('names differ:', sorted(set(got) ^ set(want))[:5]); sys.exit(1)
for k, v in want.items():
    g = got[k]
    if v is None:
        if g is not None: print('not a storage:', k); sys.exit(1)
        continue
    if mode == 'zip':
        if g[:2] != b'PK': print('not ZIP data:', k); sys.exit(1)
        z = zipfile.ZipFile(io.BytesIO(g))
        names = z.namelist()
        if len(names) != 1: print('members:', k, names); sys.exit(1)
        g = z.read(names[0])
    if g != v:
        print('bytes differ:', k, len(g), len(v)); sys.exit(1)
print('OK')
)PY";

class StorageCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!stdfs::exists(kPython)) GTEST_SKIP() << "python3 missing";
    ASSERT_TRUE(stdfs::exists(qx::test::ToolPath())) << qx::test::ToolPath();
    // The fresh registry has to be in place before the next line, so that the module is registered
    // there and not in one the tool won't read.
    qx::test::UseFreshRegistry(dir_);  // inherited by the tool
    ASSERT_EQ(qx::test::RegisterModule("QXZipUnzip"), S_OK);
    ASSERT_TRUE(WriteFile(dir_.File("check.py"), kCheckScript));
  }

  // Joins both streams, so success is exactly "OK\n": a Python traceback or warning breaks the
  // comparison and shows up in the failure text. The script treats every mode other than "zip" as
  // a plain comparison.
  std::string Check(const std::string& cf, const std::string& src, const char* mode) {
    Result r = Exec(dir_, std::string(kPython) + " " + Quote(dir_.File("check.py")) + " " +
                              Quote(cf) + " " + Quote(src) + " " + mode);
    return r.out + r.err;
  }

  // The tree of the task: nested folders, empty files and folders, sizes
  // around a sector, a large file, a crowded folder, accented names.
  std::string BigTree() {
    std::string src = dir_.File("src");
    MakeFile(src + "/Content", "racine");
    MakeFile(src + "/vide", "");
    // Compound files keep streams shorter than 4096 bytes in the mini stream and longer ones in
    // ordinary sectors, so 4095 and 4096 fall on either side of that limit and 4097 runs one byte
    // past a multiple of the sector size.
    MakeFile(src + "/IndexPrimaire/KEYWORD/0", Bytes(4095, 1));
    MakeFile(src + "/IndexPrimaire/KEYWORD/1", Bytes(4096, 2));
    MakeFile(src + "/IndexPrimaire/KEYWORD/2", Bytes(4097, 3));
    MakeFile(src + "/IndexPrimaire/KEYWORD/vide", "");
    MakeFile(src + "/a/b/c/d/profond", "fond");
    // With 512-byte sectors the 109 FAT entries of the header reach about 6.8 MiB, so 9 MiB also
    // calls for a DIFAT sector.
    MakeFile(src + "/gros.bin", Bytes(9 * 1024 * 1024, 4));
    // Sizes run from 0 (f0) to 2093 bytes (f299), each with its own seed, so streams swapped
    // between siblings would show.
    for (int i = 0; i < 300; ++i)
      MakeFile(src + "/beaucoup/f" + std::to_string(i), Bytes(i * 7, 100 + i));
    // The literal is split after \xA9 because the "e" that follows is a hex digit and would be
    // read as part of the escape.
    MakeFile(src +
                 "/Donn\xC3\xA9"
                 "es/\xC3\xA9t\xC3\xA9 \xC3\xA0 No\xC3\xABl",
             "accents");
    stdfs::create_directories(src + "/dossier vide");
    return src;
  }

  TempDir dir_;
};

TEST_F(StorageCliTest, PackedTreeReadsBackByteForByteAndUnpacks) {
  std::string src = BigTree();
  std::string cf = dir_.File("out.cf");
  Result pack = Qx(dir_, "storage pack " + Quote(src) + " " + Quote(cf));
  ASSERT_EQ(pack.rc, 0) << pack.err;
  // An independent reader looks at the file before the tool unpacks it, so a mistake shared by the
  // tool's writer and reader can't cancel out.
  EXPECT_EQ(Check(cf, src, "raw"), "OK\n");

  Result unpack = Qx(dir_, "storage unpack " + Quote(cf) + " " + Quote(dir_.File("back")));
  ASSERT_EQ(unpack.rc, 0) << unpack.err;
  // Comparing inside EXPECT_TRUE keeps megabytes of binary data out of the failure message.
  EXPECT_TRUE(Tree(dir_.File("back")) == Tree(src));

  Result list = Qx(dir_, "storage list " + Quote(cf));
  ASSERT_EQ(list.rc, 0) << list.err;
  // Pins the layout: two spaces of indent per level, a slash after a storage, two spaces before a
  // stream's size.
  EXPECT_NE(list.out.find("IndexPrimaire/\n  KEYWORD/\n    0  4095\n    1  4096\n    2  4097\n"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("gros.bin  9437184\n"), std::string::npos);

  // The stream path starts with a slash here and has none in the compressed test; both forms must
  // work.
  Result cat = Qx(dir_, "storage cat " + Quote(cf) + " /IndexPrimaire/KEYWORD/2");
  ASSERT_EQ(cat.rc, 0) << cat.err;
  EXPECT_TRUE(cat.out == Bytes(4097, 3));
}

TEST_F(StorageCliTest, FileMadeByAnotherWriterUnpacksByteForByte) {
  if (std::system("command -v gsf >/dev/null 2>&1") != 0) GTEST_SKIP() << "gsf missing";
  std::string src = dir_.File("gsrc");
  MakeFile(src + "/a.txt", "hello");
  MakeFile(src + "/vide", "");
  MakeFile(src + "/sub/4097", Bytes(4097, 9));
  MakeFile(src + "/sub/deep/big", Bytes(200000, 10));
  std::string ole = dir_.File("g.ole");
  // The cd gives gsf relative names, so a.txt, vide and sub become top-level entries. It runs in
  // the child shell and leaves the test's own working directory alone.
  Result made =
      Exec(dir_, "cd " + Quote(src) + " && gsf createole " + Quote(ole) + " a.txt vide sub");
  ASSERT_EQ(made.rc, 0) << made.err;
  Result unpack = Qx(dir_, "storage unpack " + Quote(ole) + " " + Quote(dir_.File("gback")));
  ASSERT_EQ(unpack.rc, 0) << unpack.err;
  EXPECT_TRUE(Tree(dir_.File("gback")) == Tree(src));
}

TEST_F(StorageCliTest, CompressedStreamsAreZipDataAndExpandToTheOriginals) {
  std::string src = dir_.File("csrc");
  MakeFile(src + "/Content", "racine");
  MakeFile(src + "/vide", "");
  MakeFile(src + "/IndexPrimaire/KEYWORD/4097", Bytes(4097, 5));
  // A long run that compresses well, with a distinct ending so that a truncated expansion is
  // noticed; the Bytes files cover data that hardly compresses.
  MakeFile(src + "/texte", std::string(100000, 'a') + "fin");
  MakeFile(src + "/gros.bin", Bytes(2 * 1024 * 1024, 6));
  std::string cf = dir_.File("zip.cf");
  Result pack = Qx(dir_, "storage pack " + Quote(src) + " " + Quote(cf) + " --compress");
  ASSERT_EQ(pack.rc, 0) << pack.err;
  EXPECT_EQ(Check(cf, src, "zip"), "OK\n");

  Result unpack =
      Qx(dir_, "storage unpack " + Quote(cf) + " " + Quote(dir_.File("cback")) + " --expand");
  ASSERT_EQ(unpack.rc, 0) << unpack.err;
  EXPECT_TRUE(Tree(dir_.File("cback")) == Tree(src));

  Result cat = Qx(dir_, "storage cat " + Quote(cf) + " texte --expand");
  ASSERT_EQ(cat.rc, 0) << cat.err;
  EXPECT_TRUE(cat.out == std::string(100000, 'a') + "fin");
  // Without --expand, cat gives the stored bytes, which start with the ZIP signature.
  Result raw = Qx(dir_, "storage cat " + Quote(cf) + " texte");
  EXPECT_EQ(raw.out.substr(0, 2), "PK");
}

TEST_F(StorageCliTest, BadInputFailsWithOneMessageAndChangesNothing) {
  std::string good = dir_.File("good");
  MakeFile(good + "/x", "x");
  std::string longName = dir_.File("long");
  // 32 characters, one more than a compound file entry name can hold.
  MakeFile(longName + "/" + std::string(32, 'n'), "x");
  std::string clash = dir_.File("clash");
  // Two separate files on a case-sensitive file system, but one and the same name in a compound
  // file, where names are compared without regard to case.
  MakeFile(clash + "/Nom", "1");
  MakeFile(clash + "/NOM", "2");
  // The compound file signature followed by random bytes: the file is recognised by its start and
  // must then be reported as damaged, unlike text.txt, which lacks the signature.
  ASSERT_TRUE(WriteFile(dir_.File("damaged.cf"),
                        std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + Bytes(3000, 7)));
  ASSERT_TRUE(WriteFile(dir_.File("text.txt"), "not a compound file"));
  ASSERT_TRUE(WriteFile(dir_.File("keep.cf"), "previous content"));
  std::string occupied = dir_.File("occupied");
  MakeFile(occupied + "/mine", "mine");

  struct Case {
    std::string args;
    int rc;
    std::string inMessage;
  };
  // Code 2 is for a wrong command line, 1 for input that can't be processed. Two cases also fix
  // the order of checks: --bogus is reported although text.txt is no compound file, and the
  // occupied target is reported before the same bad source.
  const Case cases[] = {
      {"storage", 2, "usage"},
      {"storage frobnicate", 2, "unknown"},
      {"storage list", 2, "usage"},
      {"storage list " + Quote(dir_.File("absent.cf")), 1, "no such file"},
      {"storage list " + Quote(dir_.File("text.txt")), 1, "not a compound file"},
      {"storage list " + Quote(dir_.File("damaged.cf")), 1, "damaged"},
      {"storage cat " + Quote(dir_.File("absent.cf")) + " x", 1, "no such file"},
      {"storage cat " + Quote(dir_.File("text.txt")) + " x --bogus", 2, "unknown option"},
      {"storage unpack " + Quote(dir_.File("damaged.cf")) + " " + Quote(dir_.File("u1")), 1,
       "damaged"},
      {"storage unpack " + Quote(dir_.File("text.txt")) + " " + Quote(occupied), 1,
       "not an empty folder"},
      {"storage pack " + Quote(dir_.File("nodir")) + " " + Quote(dir_.File("keep.cf")), 1,
       "no such folder"},
      {"storage pack " + Quote(longName) + " " + Quote(dir_.File("keep.cf")), 1, "at most 31"},
      {"storage pack " + Quote(clash) + " " + Quote(dir_.File("keep.cf")), 1, "letter case"},
  };
  for (const Case& c : cases) {
    Result r = Qx(dir_, c.args);
    EXPECT_EQ(r.rc, c.rc) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.inMessage), std::string::npos) << c.args << "\n" << r.err;
    // One newline means a message of a single line, with no usage text or second error after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << "\n" << r.err;
  }
  // Three of the packs above named keep.cf as their target and failed, so its old content must
  // still be there.
  EXPECT_EQ(ReadFileOrEmpty(dir_.File("keep.cf")), "previous content");
  EXPECT_FALSE(stdfs::exists(dir_.File("u1")));
  EXPECT_EQ(Tree(occupied).size(), 1u);
  for (const auto& e : stdfs::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();

  // A stream path that is missing, or names a storage.
  std::string cf = dir_.File("ok.cf");
  // The path goes through clash and back up, so it names the good folder and packs normally.
  ASSERT_EQ(Qx(dir_, "storage pack " + Quote(clash + "/../good") + " " + Quote(cf)).rc, 0);
  // Adds the storage "sub" that the two cat calls below need; packing again also shows that an
  // existing target is replaced.
  MakeFile(good + "/sub/y", "y");
  ASSERT_EQ(Qx(dir_, "storage pack " + Quote(good) + " " + Quote(cf)).rc, 0);
  Result missing = Qx(dir_, "storage cat " + Quote(cf) + " sub/z");
  EXPECT_EQ(missing.rc, 1);
  EXPECT_NE(missing.err.find("no stream"), std::string::npos) << missing.err;
  Result storage = Qx(dir_, "storage cat " + Quote(cf) + " sub");
  EXPECT_EQ(storage.rc, 1);
  EXPECT_NE(storage.err.find("is a storage"), std::string::npos) << storage.err;
}

}  // namespace
