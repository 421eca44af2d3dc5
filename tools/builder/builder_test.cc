// The index builder and the qxindex verbs build, dump and lookup.
#include "tools/builder/builder.h"

#include <gtest/gtest.h>
#include <qx/comptr.h>
#include <qx/storage.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <sstream>

#include "engine/core/archive.h"
#include "engine/paged/indexdicho.h"
#include "platform/text/text.h"
#include "tests/support/testsupport.h"
#include "tools/builder/examine.h"
#include "zip/zipcodec.h"

namespace {

using qx::com::ComPtr;

using qx::test::TempDir;
namespace fs = std::filesystem;

// Exercises the builder from source text to bytes on disk and back: tests write sources into
// folders of their own, build them, then read the result through raw compound-file calls, the
// index reader, Dump and Lookup, or the qxindex program. The tests share one temporary folder and
// one registry, both set up before the first test because building a paged index activates a
// registered component. Folders are handed out by a running number, so tests neither see each
// other's files nor depend on their order. Expected bytes and identifiers are written out by hand,
// so a change of format shows up here.
class BuilderTest : public ::testing::Test {
 protected:
  // The registry has to be replaced before the module is registered, so that the registration
  // lands in the registry the tests use. Without it no paged index could be built, as its
  // directory is compressed through that component.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    qx::test::UseFreshRegistry(*dir_);
    ASSERT_EQ(qx::test::RegisterModule("QXZipUnzip"), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // The counter lives across tests, so a number is used once per run and the folder starts out
  // empty. The checks that nothing was written rely on that. It dereferences dir_, so it can be
  // called only between suite set-up and tear-down.
  static std::string NewDir() {
    static int n = 0;
    std::string d = dir_->path() + "/t" + std::to_string(++n);
    fs::create_directories(d);
    return d;
  }
  // Binary mode keeps line ends and non-ASCII bytes exactly as given. The unnamed stream is
  // destroyed at the end of the statement, so the file is flushed and closed before a build reads
  // it.
  static void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Returns an empty string when the file or the stream cannot be opened, as well as for a stream
  // of no bytes. A comparison with "" therefore passes for an absent stream too.
  static std::string ReadStream(const std::string& file, const char16_t* name) {
    ComPtr<IStorage> root;
    std::string bytes;
    if (FAILED(StgOpenStorage(qx::text::Utf8ToUtf16(file).c_str(), nullptr,
                              STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, root.Put())))
      return bytes;
    ComPtr<IStream> s;
    if (SUCCEEDED(root->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.Put()))) {
      char buf[4096];
      // Reading at the end of a stream still returns a success code, so it is the count of zero
      // that ends the loop.
      ULONG got = 0;
      while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got > 0) bytes.append(buf, got);
    }
    return bytes;
  }
  // Count, and the expanded bytes of a counted ZIP stream ("Array", page).
  static std::string Expanded(const std::string& stream, DWORD* count) {
    // The header is two DWORDs, the entry count and the size of the ZIP data. The size must equal
    // what is left of the stream, so surplus bytes at the end fail the test as well as missing
    // ones. EXPECT is used throughout because the fatal ASSERT macros cannot be used in a function
    // that returns a value.
    qx::engine::ArchiveReader ar(stream.data(), stream.size());
    DWORD s = 0;
    EXPECT_TRUE(ar.ReadDword(count) && ar.ReadDword(&s));
    EXPECT_EQ(s, ar.remaining());
    std::vector<uint8_t> out;
    EXPECT_EQ(qx::zip::Expand(std::span<const uint8_t>(ar.current(), ar.remaining()), &out),
              qx::zip::Status::kOk);
    return std::string(out.begin(), out.end());
  }
  // Static because the suite set-up and tear-down run without any fixture object.
  static TempDir* dir_;
};
TempDir* BuilderTest::dir_ = nullptr;

TEST_F(BuilderTest, BadLinesAreReportedAndNothingIsWritten) {
  const std::string kw = "#qxindex paged chaine senspertinence\n";
  struct Case {
    const char* name;
    std::string text;
    // Compared as a prefix only, so the tail of a message may be reworded without touching the
    // table. The bytes C4 81 are well-formed UTF-8 for a letter that Windows-1252 lacks, and are
    // expected to give the same start of message as a lone E9.
    const char* where;  // expected start of the message
  } cases[] = {
      {"ALL_KEYWORD.IDXDP2.txt", kw + "ok\t1\t2\t3\t4\t5\t6\nbad\t1\t2\n", "ALL_KEYWORD.IDXDP2.txt:3: expected 7"},
      {"ALL_KEYWORD.IDXDP2.txt", kw + "# comment\n\nx\t1\tdeux\t3\t4\t5\t6\n", "ALL_KEYWORD.IDXDP2.txt:4: idl"},
      {"ALL_KEYWORD.IDXDP2.txt", kw + "x\t256\t2\t3\t4\t5\t6\n", "ALL_KEYWORD.IDXDP2.txt:2: base"},
      {"ALL_KEYWORD.IDXDP2.txt", kw + "x\t1\t16777216\t3\t4\t5\t6\n", "ALL_KEYWORD.IDXDP2.txt:2: idl"},
      {"ALL_KEYWORD.IDXDP2.txt", kw + "\xC4\x81tre\t1\t2\t3\t4\t5\t6\n", "ALL_KEYWORD.IDXDP2.txt:2: invalid UTF-8"},
      {"ALL_KEYWORD.IDXDP2.txt", kw + "\xE9t\xE9\t1\t2\t3\t4\t5\t6\n", "ALL_KEYWORD.IDXDP2.txt:2: invalid UTF-8"},
      {"ALL_KEYWORD.IDXDP2.txt", kw + "mai*\t1\t2\t3\t4\t5\t6\n", "ALL_KEYWORD.IDXDP2.txt:2: a stored entry"},
      {"ALL_KEYWORD.IDXDP2.txt", kw + "a\\q\t1\t2\t3\t4\t5\t6\n", "ALL_KEYWORD.IDXDP2.txt:2: bad escape"},
      {"ALL_KEYWORD.IDXDP2.txt", kw + "\t1\t2\t3\t4\t5\t6\n", "ALL_KEYWORD.IDXDP2.txt:2: empty"},
      {"ALL_VALEUR.IDXDP2.txt", "#qxindex paged valeur id\n1950\t1900\t1\n", "ALL_VALEUR.IDXDP2.txt:2: lower bound"},
      {"ALL_KEYWORD.IDXDP2.txt", "a\t1\n", "ALL_KEYWORD.IDXDP2.txt:1: the first line"},
      {"ALL_KEYWORD.IDXDP2.txt", "#qxindex paged chaine nothing\n", "ALL_KEYWORD.IDXDP2.txt:1: unknown classes"},
      {"ATLAS_KEYWORD.IDXDP2.txt", kw, "ATLAS_KEYWORD.IDXDP2.txt: paged indexes"},
      {"KEYWORD.IDXP2.txt", "#qxindex array\n", "KEYWORD.IDXP2.txt: the source name"},
      {"ATLAS_NOMS.IDXP2.txt", "#qxindex array\nParis\t1\t2\n", "ATLAS_NOMS.IDXP2.txt:2: expected 4"},
      {"ATLAS_NOMS.IDXP2.txt", "#qxindex array idl\nParis\t1\t2\t3\n", "ATLAS_NOMS.IDXP2.txt:2: expected 5"},
      {"ATLAS_NOMS.IDXP2.txt", "#qxindex array\nPa\\x00ris\t1\t2\t3\n", "ATLAS_NOMS.IDXP2.txt:2: bad escape or NUL"},
      {"ALL_T.FLUX2.txt", "#qxindex array\n", "ALL_T.FLUX2.txt:1: data streams"},
      {"ALL_T.FLUX2.txt", "#qxindex flux\nA\tb\tc\n", "ALL_T.FLUX2.txt:2: expected 2"},
      {"ALL_T.FLUX2.txt", "#qxindex flux\ncontent\tb\n", "ALL_T.FLUX2.txt:2: \"content\" is a name"},
      {"ALL_T.FLUX2.txt", "#qxindex flux\na/b\tb\n", "ALL_T.FLUX2.txt:2: a stream name"},
      {"ALL_T.FLUX2.txt", "#qxindex flux\n\tb\n", "ALL_T.FLUX2.txt:2: a stream name"},
      {"ALL_T.FLUX2.txt", "#qxindex flux\n0123456789012345678901234567890123\tb\n", "ALL_T.FLUX2.txt:2: a stream name"},
  };
  for (const Case& c : cases) {
    std::string src = NewDir(), out = NewDir();
    Put(src + "/" + c.name, c.text);
    // A sound source lies beside the bad one to show that a single bad file holds back the whole
    // folder. It must add no message of its own, since errors[0] is expected to name the bad file.
    Put(src + "/ALL_GOOD.IDXDP2.txt", "#qxindex paged id article\n5\t1\t2\t3\n");
    std::vector<std::string> errors;
    EXPECT_FALSE(qx::builder::BuildDirectory(src, out, {}, &errors)) << c.name;
    // Fatal, because the next line indexes errors[0].
    ASSERT_FALSE(errors.empty()) << c.text;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(errors[0].rfind(c.where, 0), 0u) << errors[0];
    EXPECT_TRUE(fs::is_empty(out)) << "nothing is written: " << c.text;
  }
}

TEST_F(BuilderTest, AMissingFolderOrOneWithoutSourcesIsAnError) {
  std::string empty = NewDir(), out = NewDir();
  Put(empty + "/README", "not a source");
  // Two ways to have no source: a folder that does not exist, and one whose only file does not end
  // in ".txt".
  for (const std::string& src : {empty + "/absent", empty}) {
    std::vector<std::string> errors;
    EXPECT_FALSE(qx::builder::BuildDirectory(src, out + "/made", {}, &errors)) << src;
    ASSERT_EQ(errors.size(), 1u) << src;
    EXPECT_EQ(errors[0].rfind(src + ": ", 0), 0u) << errors[0];
    // The output folder must not even be created, so the sources have to be looked for before
    // outDir is made.
    EXPECT_FALSE(fs::exists(out + "/made")) << src;
  }
}

TEST_F(BuilderTest, ArrayStreamsHoldTheFlatEntries) {
  std::string src = NewDir(), out = NewDir();
  Put(src + "/ATLAS_NOMS.IDXP2.txt",
      "#qxindex array idl\nParis\t1\t2\t3\t70000\n\\x01L\xC3\xA9on\t65536\t0\t16777215\t9\n");
  // A header without rows is a valid source. It gives an "Array" stream with a count of 0 rather
  // than an error.
  Put(src + "/ATLAS_RUES.IDXS2.txt", "#qxindex array\n");
  std::vector<std::string> errors;
  // The streamed errors[0] is evaluated only when the assertion fails, so the empty vector is not
  // indexed after a good build.
  ASSERT_TRUE(qx::builder::BuildDirectory(src, out, {}, &errors)) << errors[0];
  DWORD count = 0;
  std::string flat = Expanded(ReadStream(out + "/ATLAS_NOMS.IDXP2", u"Array"), &count);
  EXPECT_EQ(count, 2u);
  // Each entry is label, NUL and three big-endian 3-byte numbers: 5 + 1 + 9 = 15 bytes, 30 for
  // both. The é, two bytes in the source, is stored as the single Windows-1252 byte E9, and 65536
  // becomes 01 00 00. The length is passed explicitly because the data contains NULs.
  EXPECT_EQ(flat, std::string("Paris\0\0\0\1\0\0\2\0\0\3"
                              "\1L\xE9on\0\1\0\0\0\0\0\xFF\xFF\xFF",
                              30));
  std::string idl = Expanded(ReadStream(out + "/ATLAS_NOMS.IDXP2", u"ArrayIDL"), &count);
  EXPECT_EQ(count, 2u);
  // The fifth column goes to its own stream, three bytes per entry in the same order: 70000 is
  // 0x011170, hence 01 11 70, and 9 is 00 00 09.
  EXPECT_EQ(idl, std::string("\x01\x11\x70\0\0\x09", 6));
  EXPECT_EQ(Expanded(ReadStream(out + "/ATLAS_RUES.IDXS2", u"Array"), &count), "");
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ReadStream(out + "/ATLAS_RUES.IDXS2", u"ArrayIDL"), "") << "no ArrayIDL unless asked";
}

// Records sorted by entry then payload, pages cut between records, the
// directory holding each page's first entry, the page header its count.
TEST_F(BuilderTest, PagedLayout) {
  std::string src = NewDir(), out = NewDir();
  std::string lines = "#qxindex paged chaine id\n";
  // The identifiers run downwards and the 37 labels repeat, five or six records each, so the
  // builder has to sort by label and then by identifier to pass.
  for (int i = 200; i >= 1; --i)
    lines += "mot" + std::to_string(i % 37) + "\t" + std::to_string(i) + "\n";
  Put(src + "/ALL_KEYWORD1.IDXDP2.txt", lines);
  qx::builder::Options o;
  // Small enough to spread the 200 short records over more than three pages, which is asserted
  // below. With a single page the checks of page boundaries would prove little.
  o.pageSize = 300;
  std::vector<std::string> errors;
  ASSERT_TRUE(qx::builder::BuildDirectory(src, out, o, &errors)) << errors[0];
  qx::engine::Catalogue file(qx::engine::IndexLayout::kDeliveredFile);
  file.SetPath(qx::text::Utf8ToAnsi(out + "/ALL_KEYWORD1.IDXDP2"));
  CQXIndexDicho<CQXEntreeChaine, CQXInfoID> r(file, "KEYWORD1");
  ASSERT_TRUE(r.Initialise());
  std::vector<std::pair<CQXEntreeChaine, int>> records;
  std::vector<int> perPage;
  // Pages are numbered from 1, so 0 makes the very first record open a page count.
  int16_t last = 0;
  ASSERT_TRUE(r.Parcourt([&](int16_t page, const CQXEntreeChaine& e, const CQXInfoID& i) {
    // On a change of page, the first record must equal the directory entry of that page. The
    // directory is indexed from 0, hence page - 1, and equality is expressed as neither side being
    // less than the other.
    if (page != last) {
      EXPECT_FALSE(e < r.GetTablePages()->operator[](page - 1) ||
                   r.GetTablePages()->operator[](page - 1) < e)
          << "page " << page << " starts with its directory entry";
      perPage.push_back(0);
      last = page;
    }
    ++perPage.back();
    CQXEntreeChaine copy;
    copy.Init(e.GetLib().c_str());
    records.emplace_back(copy, int32_t(i.GetID()));
    return true;
  }));
  ASSERT_EQ(records.size(), 200u);
  ASSERT_GT(perPage.size(), 3u);
  for (size_t k = 1; k < records.size(); ++k) {
    ASSERT_FALSE(records[k].first < records[k - 1].first) << k;
    if (!(records[k - 1].first < records[k].first)) {
      // The comparison is strict, so a record written twice would fail as well as one out of
      // order.
      EXPECT_LT(records[k - 1].second, records[k].second) << "payloads in set order";
    }
  }
  for (size_t p = 0; p < perPage.size(); ++p) {
    DWORD count = 0;
    // Page streams are named by number from "1" while perPage starts at 0, hence p + 1. The
    // expanded bytes are not used here, but Expanded still checks the size and the ZIP data of the
    // page.
    std::u16string name = qx::text::AnsiToUtf16(std::to_string(p + 1));
    Expanded(ReadStream(out + "/ALL_KEYWORD1.IDXDP2", name.c_str()), &count);
    EXPECT_EQ(count, static_cast<DWORD>(perPage[p])) << "page " << p + 1;
  }
}

TEST_F(BuilderTest, DumpGivesBackTheSource) {
  std::string src = NewDir(), out = NewDir(), again = NewDir(), out2 = NewDir();
  // The first text holds a control byte and accented letters, the second a tab and a backslash, so
  // the escapes are exercised in both directions. The rows are also given out of order, base 1
  // before base 0.
  Put(src + "/ALL_LIBELLE.IDXDP2.txt",
      "#qxindex paged baseid chaine\n1\t100\tParis\\x03\xC3\xA9t\xC3\xA9\n0\t3\ta\\tb\\\\c\n");
  Put(src + "/ATLAS_NOMS.IDXP2.txt", "#qxindex array idl\nLa mer\t1\t2\t3\t4\n");
  std::vector<std::string> errors;
  ASSERT_TRUE(qx::builder::BuildDirectory(src, out, {}, &errors));
  for (const char* f : {"ALL_LIBELLE.IDXDP2", "ATLAS_NOMS.IDXP2"}) {
    std::ostringstream d1;
    std::string err;
    ASSERT_TRUE(qx::builder::Dump(out + "/" + f, "", {}, d1, &err)) << err;
    std::string text = d1.str();
    // The dump becomes a source under the same BASE_INDEX.EXT name, since the builder takes the
    // output name from the file name. Its "# page" lines are read as comments.
    Put(again + "/" + f + ".txt", text);
    ASSERT_TRUE(qx::builder::BuildDirectory(again, out2, {}, &errors)) << text;
    std::ostringstream d2;
    ASSERT_TRUE(qx::builder::Dump(out2 + "/" + f, "", {}, d2, &err)) << err;
    // Two dumps are compared, not a dump with the source, because the builder sorts the rows and
    // the dump adds page lines.
    EXPECT_EQ(d1.str(), d2.str());
    // Removed so that the next round builds from its own source only.
    fs::remove(again + "/" + f + ".txt");
  }
}

// The tools read indexes inside a catalogue too: the paged one under
// IndexPrimaireDicho/NAME, a non-paged one under IndexPrimaire/NAME/BASE.
TEST_F(BuilderTest, DumpAndLookupInACatalogue) {
  std::string src = NewDir(), out = NewDir();
  Put(src + "/ALL_RECH.IDXDP2.txt", "#qxindex paged chaine chaine\nrose\tla rose\nlys\tle lys\n");
  Put(src + "/ATLAS_NOMS.IDXP2.txt", "#qxindex array\nParis\t1\t2\t3\n");
  std::vector<std::string> errors;
  ASSERT_TRUE(qx::builder::BuildDirectory(src, out, {}, &errors));
  std::string cat = out + "/CATALOGUE.CAT";
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(qx::text::Utf8ToUtf16(cat).c_str(),
                             STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, root.Put()),
            S_OK);
  // Copies a delivered file into nested storages of the catalogue. An ASSERT inside the lambda
  // returns from the lambda alone, so after a failure the test goes on to the next statement.
  auto copy = [&](const std::string& file, std::vector<const char16_t*> path) {
    ComPtr<IStorage> from;
    ASSERT_EQ(StgOpenStorage(qx::text::Utf8ToUtf16(out + "/" + file).c_str(), nullptr,
                             STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, from.Put()),
              S_OK);
    ComPtr<IStorage> cur = root;
    for (const char16_t* name : path) {
      ComPtr<IStorage> next;
      // STGM_CREATE replaces an element of the same name. Two calls sharing a first path component
      // would make the second wipe out the first, so each call here has its own.
      ASSERT_EQ(cur->CreateStorage(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                   next.Put()),
                S_OK);
      cur = std::move(next);
    }
    EXPECT_EQ(from->CopyTo(0, nullptr, nullptr, cur.Get()), S_OK);
  };
  copy("ALL_RECH.IDXDP2", {u"IndexPrimaireDicho", u"RECH"});
  copy("ATLAS_NOMS.IDXP2", {u"IndexPrimaire", u"NOMS", u"0"});
  // The catalogue was opened for exclusive writing and must be released before Dump and Lookup can
  // open it.
  root = nullptr;

  std::ostringstream paged, flat, found;
  std::string err;
  ASSERT_TRUE(qx::builder::Dump(cat, "IndexPrimaireDicho/RECH", {}, paged, &err)) << err;
  EXPECT_EQ(paged.str(), "#qxindex paged chaine chaine\n# page 1\nlys\tle lys\nrose\tla rose\n");
  ASSERT_TRUE(qx::builder::Dump(cat, "IndexPrimaire/NOMS/0", {}, flat, &err)) << err;
  EXPECT_EQ(flat.str(), "#qxindex array\nParis\t1\t2\t3\n");
  // "ROSE" must find the entry "rose", yet the answer repeats the key as it was typed. A key
  // without answers still gets its line, with a count of 0.
  ASSERT_TRUE(qx::builder::Lookup(cat, "RECH", {}, {"ROSE", "tulipe"}, found, &err)) << err;
  EXPECT_EQ(found.str().rfind("ROSE\t1\n\tla rose|", 0), 0u) << found.str();
  EXPECT_NE(found.str().find("tulipe\t0\n"), std::string::npos) << found.str();
  EXPECT_FALSE(qx::builder::Dump(cat, "IndexPrimaire/NOMS/7", {}, flat, &err));
  // ABSENT is not among the known index names and no classes are given, so this fails before any
  // page is read.
  EXPECT_FALSE(qx::builder::Lookup(cat, "ABSENT", {}, {"x"}, found, &err));
}

// ---- The qxindex verbs -------------------------------------------------------------

struct CmdResult {
  // Exit status of the program, or -1 when it could not be started or did not end by a normal
  // exit.
  int code;
  std::string out;
};

// The command goes through the shell, so callers must quote what the shell would expand, such as
// 'mais*'. Error output is merged into the same text, which lets tests look for messages whichever
// stream carries them.
CmdResult Qxindex(const std::string& args) {
  const char* dir = std::getenv("QX_MODULE_DIR");
  std::string cmd = std::string(dir ? dir : ".") + "/qxindex " + args + " 2>&1";
  CmdResult r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // Called once the output has been read to its end. The result is a wait status, not an exit
  // code, and has to be decoded with the W macros.
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST_F(BuilderTest, BuildThenLookupFromTheCommandLine) {
  std::string src = NewDir(), out = NewDir();
  std::string kw = "#qxindex paged chaine senspertinence\n";
  // The position in this list is the content identifier, counted from 1: école is 1, côte is 4,
  // CÔTE is 8, zèbre is 12. The expected lists below refer to these numbers, so inserting a word
  // shifts them.
  const char* words[] = {"école", "Ecole", "écoles", "côte", "côté", "coté", "cote", "CÔTE",
                         "maison", "maisonnette", "maïs", "zèbre"};
  int content = 1;
  for (const char* w : words) {
    std::string c = std::to_string(content++);
    kw += std::string(w) + "\t1\t" + c + "\t" + c + "\t1\t0\t0\n";
  }
  Put(src + "/ALL_KEYWORD.IDXDP2.txt", kw);
  Put(src + "/ALL_VALEUR.IDXDP2.txt",
      "#qxindex paged valeur senspertinence\n1900\t1950\t2\t7\t70\t1\t0\t0\n"
      "1789\t1789\t2\t8\t80\t1\t0\t0\n");
  // Pages of 64 bytes cut the twelve keyword records into several pages, so the lookups work
  // across page boundaries.
  CmdResult b = Qxindex("build " + src + " " + out + " --page-size=64");
  ASSERT_EQ(b.code, 0) << b.out;

  // Content identifiers answered by each key (third column of the elements).
  auto contents = [](const std::string& output) {
    std::map<std::string, std::vector<int>> m;
    std::istringstream in(output);
    std::string line, key;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      if (line[0] != '\t') {
        key = line.substr(0, line.find('\t'));
        // Creates an empty list, so a key without answers appears in the map too.
        m[key];
        continue;
      }
      std::vector<std::string> cols;
      std::stringstream ls(line.substr(1));
      std::string c;
      while (std::getline(ls, c, '|')) cols.push_back(c);
      // The element columns are base, idl and content, so index 2 is the content identifier. A
      // line with fewer columns makes at() throw, which fails the test.
      m[key].push_back(std::stoi(cols.at(2)));
    }
    return m;
  };
  CmdResult l = Qxindex("lookup " + out + "/ALL_KEYWORD.IDXDP2 KEYWORD ecole école cote côte 'mais*' "
                  "ZEBRE absent");
  ASSERT_EQ(l.code, 0) << l.out;
  auto m = contents(l.out);
  // A key without accents matches accented and plain spellings, so both 1 and 2 answer. The
  // plural, 3, does not, since there is no wildcard.
  EXPECT_EQ(m["ecole"], (std::vector<int>{1, 2})) << l.out;
  EXPECT_EQ(m["école"], (std::vector<int>{1})) << l.out;
  EXPECT_EQ(m["cote"], (std::vector<int>{4, 5, 6, 7, 8})) << l.out;
  // An accent in the key must be matched while case is ignored: côte takes 4 and CÔTE, 8, but
  // leaves côté, coté and cote.
  EXPECT_EQ(m["côte"], (std::vector<int>{4, 8})) << l.out;
  // The star matches any ending, and the folding of accents still applies: maison, maisonnette and
  // maïs.
  EXPECT_EQ(m["mais*"], (std::vector<int>{9, 10, 11})) << l.out;
  EXPECT_EQ(m["ZEBRE"], (std::vector<int>{12})) << l.out;
  EXPECT_TRUE(m["absent"].empty()) << l.out;

  // 1920 falls inside the stored interval 1900 to 1950, 1789 meets an interval whose two bounds
  // are equal, and 1500 lies in none.
  CmdResult v = Qxindex("lookup " + out + "/ALL_VALEUR.IDXDP2 VALEUR 1920 1789 1500");
  ASSERT_EQ(v.code, 0) << v.out;
  auto mv = contents(v.out);
  EXPECT_EQ(mv["1920"], (std::vector<int>{70}));
  EXPECT_EQ(mv["1789"], (std::vector<int>{80}));
  EXPECT_TRUE(mv["1500"].empty());

  CmdResult d = Qxindex("dump " + out + "/ALL_VALEUR.IDXDP2");
  ASSERT_EQ(d.code, 0) << d.out;
  EXPECT_NE(d.out.find("1900\t1950\t2\t7\t70\t1\t0\t0\n"), std::string::npos) << d.out;

  std::string bad = NewDir(), badOut = NewDir();
  Put(bad + "/ALL_KEYWORD.IDXDP2.txt", "#qxindex paged chaine senspertinence\nx\t1\n");
  CmdResult e = Qxindex("build " + bad + " " + badOut);
  EXPECT_NE(e.code, 0);
  EXPECT_NE(e.out.find("ALL_KEYWORD.IDXDP2.txt:2:"), std::string::npos) << e.out;
  EXPECT_TRUE(fs::is_empty(badOut));
}

}  // namespace
