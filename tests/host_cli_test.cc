// End-to-end: qxindex as the encyclopedia's host — register the modules,
// write an installation's settings, start a manager that merges delivered
// files, and call its methods by name; bad input changes nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/testsupport.h"

namespace {

namespace stdfs = std::filesystem;
using qx::test::Quote;
using qx::test::ReadFileOrEmpty;
using qx::test::TempDir;

// What one run of the tool leaves behind. `rc` is the exit code, or -1 when the status returned by
// std::system is not a normal exit; no test expects -1, so such a run fails its check. `out` and
// `err` are copies, so a Result stays valid after later runs overwrite the files they came from.
struct Result {
  int rc;
  std::string out;
  std::string err;
};

// gtest builds a new fixture for each TEST_F, so tests share no folder or registry. Inside one
// test the commands run as separate processes and pass state to each other through disk: the
// registry that `register` and `setup` fill, and the installation's folders.
class HostCli : public ::testing::Test {
 protected:
  // Runs before the test body. The registry has to be the same one for this process and for the
  // child tool, because tests write with the tool and then read the result here through
  // qx::registry.
  void SetUp() override { qx::test::UseFreshRegistry(dir_); }

  // `args` goes into the command line unquoted, so the caller does the shell quoting: the single
  // quotes in 'SOFTWARE\\Cli' keep the shell from eating the backslash. The cd makes relative
  // paths such as `livr` or `src` land in the test's own folder.
  Result Qx(const std::string& args, const std::string& input = "") {
    std::string tool = qx::test::ToolPath();
    // The three files are reused by every call, which is why runs within a test must follow one
    // another and not overlap.
    std::string in = dir_.File("cmd.in"), out = dir_.File("cmd.out"), err = dir_.File("cmd.err");
    qx::test::WriteFile(in, input);
    // Standard input comes from a file even when `input` is empty, so a command that reads it
    // meets the end of file and cannot wait for a keyboard. Output goes to files too, hence the
    // gauge test uses another way to give the tool a terminal.
    int status = std::system(("cd " + Quote(dir_.path()) + " && " + Quote(tool) + " " + args +
                              " <" + Quote(in) + " >" + Quote(out) + " 2>" + Quote(err))
                                 .c_str());
    // std::system returns a wait status, not an exit code, and the macros take it apart: a tool
    // that exits with 2 must appear as 2 here to match the tables of expected codes.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileOrEmpty(out),
            ReadFileOrEmpty(err)};
  }

  // Registered modules, settings under HKLM\SOFTWARE\Cli, Bases.txt and
  // two delivered index files.
  void Install() {
    // The ASSERT macros return from the function they stand in, which works only because Install
    // returns void. Registration comes first because a load without it stops with "is not
    // registered".
    ASSERT_EQ(Qx("register").rc, 0);
    // The folders do not exist yet and are given relative to the test's folder; setup makes them.
    // The 7 comes back in the PROXIMITE_FT check and decides which words count as near in the
    // full-text test.
    Result r =
        Qx("setup --root 'SOFTWARE\\Cli' --index idx --deliveries livr --data data --gui gui "
           "--proximity 7");
    ASSERT_EQ(r.rc, 0) << r.err;
    // Written after setup, which makes the `data` folder. The position of a line is the base's
    // number, from 0: MEDICAL 0, HISTOIRE 1, ATLAS 2. Expected results further down depend on this
    // order.
    qx::test::WriteFile(dir_.File("data/Bases.txt"), "MEDICAL\nHISTOIRE\nATLAS\n");
    stdfs::create_directories(dir_.File("src"));
    // The file name carries meaning: ATLAS or ALL before the first underscore, then the index
    // name, KEYWORD or RECH, as the catalogue lists it. The columns are separated by tabs.
    qx::test::WriteFile(dir_.File("src/ATLAS_KEYWORD.IDXP2.txt"),
                        "#qxindex array\nParis\t1\t2\t3\nLyon\t4\t5\t6\n");
    qx::test::WriteFile(dir_.File("src/ALL_RECH.IDXP2.txt"), "#qxindex array\nRome\t1\t2\t3\n");
    // The built files go to the deliveries folder, not to the index folder, so the merge is still
    // to be done when Install returns. The first command that starts a manager does it.
    r = Qx("build src livr");
    ASSERT_EQ(r.rc, 0) << r.err;
  }

  // Exports in the test process, so a comparison before and after some commands covers whatever
  // they wrote to the registry, not just chosen values.
  std::string Registry() {
    std::string text;
    qx::registry::ExportText("", &text);
    return text;
  }

  // Working folder of every command; the installation, the sources and the cmd.* files live under
  // it.
  TempDir dir_;
};

// Install passes relative names, so this shows that setup resolves them against the folder it runs
// in.
TEST_F(HostCli, SetupWritesAbsoluteFoldersWithTheirFinalSeparator) {
  Install();
  qx::registry::COXRegistry root, shared;
  ASSERT_TRUE(root.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Cli"));
  std::string value;
  ASSERT_TRUE(root.GetValue("INDEX_PATH", &value));
  // canonical() resolves symbolic links, as temporary folders may lie behind one; the plain path
  // could then differ from the one the tool stored. It gives no final slash, so the expected text
  // adds "/idx/" itself.
  EXPECT_EQ(value, stdfs::canonical(dir_.path()).string() + "/idx/");
  ASSERT_TRUE(root.GetValue("LIVR_INDEX_PATH", &value));
  EXPECT_EQ(value, stdfs::canonical(dir_.path()).string() + "/livr/");
  // Install names no language, so this is the default that setup writes.
  ASSERT_TRUE(root.GetValue("LANGUAGE", &value));
  EXPECT_EQ(value, "FRANCAIS");
  DWORD proximity = 0;
  // The overload taking a DWORD reads the value as a number; 7 is what Install gave to
  // --proximity.
  ASSERT_TRUE(root.GetValue("PROXIMITE_FT", &proximity));
  EXPECT_EQ(proximity, 7u);
  // The GUI folder is stored under a key of its own, outside the one named by --root.
  ASSERT_TRUE(shared.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared"));
  ASSERT_TRUE(shared.GetValue("GUI_PATH", &value));
  EXPECT_EQ(value, stdfs::canonical(dir_.path()).string() + "/gui/");
}

TEST_F(HostCli, LoadMergesAndListsTheCatalogue) {
  Install();
  Result r = Qx("load --root 'SOFTWARE\\Cli' Index.cat");
  EXPECT_EQ(r.rc, 0) << r.err;
  // The text is compared whole, so order and counts matter. All three lines of Bases.txt appear as
  // bases though only ATLAS has a delivery of its own, and the ALL file adds an index but no base.
  EXPECT_EQ(r.out,
            "Load: 0x00000000 (S_OK: success)\n"
            "GetStatus: 100 (the merge of the delivered files finished)\n"
            "bases (3):\n  0 MEDICAL\n  1 HISTOIRE\n  2 ATLAS\nindexes (2):\n  KEYWORD\n  RECH\n");
  EXPECT_TRUE(stdfs::exists(dir_.File("data/INDEX.CAT")));
  // The merge consumes the delivered files. This is what makes the second load below find nothing
  // to merge and report -1 instead of 100.
  EXPECT_TRUE(stdfs::is_empty(dir_.File("livr")));

  // Nothing new delivered: the catalogue is only read.
  r = Qx("load --root 'SOFTWARE\\Cli'");
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("GetStatus: -1 (no merge ran: nothing was delivered)\n"), std::string::npos);
}

TEST_F(HostCli, CallAndShellInvokeByName) {
  Install();
  // ATLAS is the third line of Bases.txt, hence 2 when counting from 0. This first call also
  // merges the files that Install left in the deliveries folder.
  Result r = Qx("call --root 'SOFTWARE\\Cli' GetIDBase ATLAS");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "HRESULT = 0x00000000 (S_OK: success)\nplBase = 2\n");
  // Base names compare exactly.
  r = Qx("call --root 'SOFTWARE\\Cli' GetIDBase atlas");
  // S_FALSE is a success code for COM: the call ran and found nothing, and the output parameter is
  // still printed, here as -1.
  EXPECT_EQ(r.out, "HRESULT = 0x00000001 (S_FALSE: done, with nothing to give)\nplBase = -1\n");
  // The method name is typed in lower case and is still found, unlike the base name above. With
  // just two indexes, 5 gives a null string and S_FALSE, and the exit code remains 0.
  r = Qx("call --root 'SOFTWARE\\Cli' getindex 5");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "HRESULT = 0x00000001 (S_FALSE: done, with nothing to give)\npbstr = (null)\n");

  // One process runs all the lines on the same manager. The comment line leaves no trace in the
  // expected output: neither an echo nor a result.
  r = Qx("shell --root 'SOFTWARE\\Cli'",
         "LoadIndex KEYWORD\n"
         "# a comment\n"
         "RegistryRoot\n"
         "GetIDBase 'HISTOIRE'\n"
         "SetJaugeRecherche 2\n");
  EXPECT_EQ(r.rc, 0) << r.err;
  const std::string ok = "HRESULT = 0x00000000 (S_OK: success)\n";
  // substr(10) drops the ten characters "HRESULT = " so that the rest can follow "Load = ". The
  // count of 2 is the two rows, Paris and Lyon, of the delivered KEYWORD file.
  EXPECT_EQ(r.out, "Load = " + ok.substr(10) + "(help lists the methods, quit ends)\n" +
                       "> LoadIndex KEYWORD\n" + ok + "pl_NbElts = 2\n" + "> RegistryRoot\n" + ok +
                       "pVal = SOFTWARE\\Cli\n" + "> GetIDBase 'HISTOIRE'\n" + ok + "plBase = 1\n" +
                       "> SetJaugeRecherche 2\n" + ok);
}

// The shell explains itself: help lists the methods, a unique beginning
// stands for a method, errors name their line in order with the output,
// control bytes are escaped, quit ends.
TEST_F(HostCli, ShellHelpCompletionErrorsAndEscapes) {
  Install();
  // The literal is split after \x07 on purpose: a hex escape takes as many hex digits as follow,
  // so "\x07b" would be read as the single byte 0x7B. RegistryRoot with an argument sets the
  // value, and the next line reads it back.
  Result r = Qx("shell --root 'SOFTWARE\\Cli'",
                "help GetNb\n"
                "GetNbB\n"
                "Searc x\n"
                "Bogus\n"
                "RegistryRoot 'a\x07"
                "b'\n"
                "RegistryRoot\n"
                "quit\n"
                "GetNbBase\n");
  // Two of the lines fail, and the shell still runs those after them; the failure shows in the
  // final exit code even though quit ends the session normally.
  EXPECT_EQ(r.rc, 1);
  const std::string& out = r.out;
  EXPECT_NE(out.find("> help GetNb\n  GetNbBase() -> pl_NbBases\n  GetNbIndex() -> pl_NbElts\n"),
            std::string::npos)
      << out;
  // "GetNbB" fits GetNbBase alone and is run, while the "Searc" tried next begins several methods
  // and is refused. The echo keeps what was typed, not the completed name.
  EXPECT_NE(out.find("> GetNbB\nHRESULT = 0x00000000 (S_OK: success)\npl_NbBases = 3\n"),
            std::string::npos)
      << out;
  // Errors go to standard error with their line, in input order.
  size_t ambiguous = r.err.find("qxindex: line 3: unknown method Searc; \"Searc\" begins ");
  size_t unknown = r.err.find("qxindex: line 4: unknown method Bogus (help lists the methods)");
  EXPECT_NE(ambiguous, std::string::npos) << r.err;
  EXPECT_NE(unknown, std::string::npos) << r.err;
  // The order is compared inside standard error alone. A message that is missing would give npos,
  // which the two checks above report first.
  EXPECT_LT(ambiguous, unknown);
  EXPECT_NE(out.find("> RegistryRoot 'a\\x07b'\n"), std::string::npos) << out;
  EXPECT_NE(out.find("pVal = a\\x07b\n"), std::string::npos) << out;
  // The byte must be escaped in both places where it could come out, the echoed command and the
  // returned value, so the whole output is searched for the raw byte.
  EXPECT_EQ(out.find('\x07'), std::string::npos);
  // Nothing after quit runs.
  EXPECT_EQ(out.find("> GetNbBase\n"), std::string::npos) << out;
}

TEST_F(HostCli, BadInputIsRefusedAndChangesNothing) {
  Install();
  // Taken after Install, so the registry holds a valid installation that a refused command could
  // spoil.
  const std::string before = Registry();
  // `args` is shell text for Qx, and `message` needs to appear somewhere in standard error. Code 2
  // goes with a command line that is wrong in itself, and 1 with one that is understood but cannot
  // be carried out. Some rows sit just outside a range: port 65536 is one above the highest port,
  // 0 threads one below the lowest. The last row parses well but names an address reserved for
  // documentation, so it fails at listening, with 1.
  struct Case {
    std::string args;
    int rc;
    std::string message;
  } cases[] = {
      {"setup --root X --index a --deliveries b --data c", 2,
       "setup wants --root, --index, --deliveries, --data and --gui"},
      {"setup --root X --index a --deliveries b --data c --gui d --proximity x", 2,
       "--proximity wants a number"},
      {"setup --root X --index a --deliveries b --data c --gui d --proximity ''", 2,
       "--proximity wants a number"},
      {"setup --root X --index data/Bases.txt --deliveries b --data c --gui d", 1,
       "--index: not a folder: data/Bases.txt"},
      {"setup --root X --index a/b/c --deliveries b --data c --gui d", 1,
       "--index: the folder " + stdfs::canonical(dir_.path()).string() +
           "/a/b of a/b/c does not exist (--create makes it)"},
      {"load", 2, "load wants --root KEY (qxindex help load shows the usage)"},
      {"load --root X --nosuch", 2, "unknown option --nosuch for qxindex load"},
      {"call --root 'SOFTWARE\\Cli' NoSuchMethod", 1, "unknown method NoSuchMethod"},
      {"call --root 'SOFTWARE\\Cli' GetIDBase", 2,
       "GetIDBase takes 1 argument, 0 given: GetIDBase(bstr_Base) -> plBase"},
      {"register extra", 2, "register takes no argument"},
      {"search x --limt 3", 2, "unknown option --limt for qxindex search"},
      {"search x --raw=1", 2, "--raw takes no value"},
      {"search x --raw --json", 2, "--raw and --json exclude each other"},
      {"search x --kind nosuch", 2, "--kind wants one of motcle, integrale"},
      {"search x --kind index", 2, "--index names the index of --kind index, and only of it"},
      {"search x --index ARTICLES", 2, "--index names the index of --kind index"},
      {"serve --listen 8080", 2, "--listen wants HOST:PORT"},
      {"serve --listen 127.0.0.1:65536", 2, "--listen wants HOST:PORT"},
      {"serve --listen :80", 2, "--listen wants HOST:PORT"},
      {"serve --threads 0", 2, "--threads wants a number of workers from 1 to 64"},
      {"serve --listen 203.0.113.1:1", 1, "cannot listen on 203.0.113.1:1"},
  };
  // The rows run one after another on the same installation, with no reset between them; each
  // relies on the earlier ones having changed nothing.
  for (const Case& c : cases) {
    Result r = Qx(c.args);
    EXPECT_EQ(r.rc, c.rc) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  // Compared once after the loop, so a difference tells that some row wrote to the registry but
  // not which one.
  EXPECT_EQ(Registry(), before);
  // The calls that were refused did not start a merge either.
  EXPECT_FALSE(stdfs::exists(dir_.File("data/INDEX.CAT")));
  // `a` is the folder most setup rows ask for first, so its absence shows that arguments are
  // checked before folders are made.
  EXPECT_FALSE(stdfs::exists(dir_.File("a")));
}

// setup makes a missing folder inside an existing one, or inside the
// installation's own new folder; a deeper missing parent needs --create.
TEST_F(HostCli, SetupMakesMissingParentsOnlyWhenAsked) {
  ASSERT_EQ(Qx("register").rc, 0);
  // `inst` does not exist, yet the four folders share it as their parent, so setup makes it
  // without --create.
  Result r =
      Qx("setup --root 'SOFTWARE\\S' --index inst/idx --deliveries inst/livr "
         "--data inst/data --gui inst/gui");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(stdfs::is_directory(dir_.File("inst/idx")));
  // Here both `deep` and `deep/er` are missing, and no other folder of the command is inside them.
  r =
      Qx("setup --root 'SOFTWARE\\S' --index deep/er/idx --deliveries inst/livr "
         "--data inst/data --gui inst/gui");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("deep/er of deep/er/idx does not exist (--create makes it)"),
            std::string::npos)
      << r.err;
  // Not even the first level is left behind by the refusal, which also gives the next run, the
  // same command with --create, a clean start.
  EXPECT_FALSE(stdfs::exists(dir_.File("deep")));
  r =
      Qx("setup --root 'SOFTWARE\\S' --index deep/er/idx --deliveries inst/livr "
         "--data inst/data --gui inst/gui --create");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(stdfs::is_directory(dir_.File("deep/er/idx")));
}

// Every verb explains itself, from the one table: help VERB and VERB --help
// say the same; the manual page has every verb.
TEST_F(HostCli, EveryVerbHasItsHelpAndTheManualHasEveryVerb) {
  Result all = Qx("help");
  ASSERT_EQ(all.rc, 0);
  Result man = Qx("help --man");
  ASSERT_EQ(man.rc, 0);
  // rfind(text, 0) can match at position 0 alone, so comparing with 0 means "starts with".
  EXPECT_EQ(man.out.rfind(".TH QXINDEX 1", 0), 0u);
  std::vector<std::string> verbs;
  // A verb's line is indented by exactly two spaces; a third space marks a continuation and is
  // skipped. The name starts at p + 3, after the newline and two spaces, and ends at the next
  // space: with p = 10 and "load", it runs from 13 to 17, so the length is 17 - 10 - 3 = 4.
  for (size_t p = all.out.find("\n  "); p != std::string::npos; p = all.out.find("\n  ", p + 1))
    if (all.out[p + 3] != ' ')
      verbs.push_back(all.out.substr(p + 3, all.out.find(' ', p + 3) - p - 3));
  // Guards the loop below: if the layout of the help changed and the parsing found no verbs, the
  // loop would pass without checking anything.
  ASSERT_GE(verbs.size(), 14u) << all.out;
  for (const std::string& v : verbs) {
    Result help = Qx("help " + v), dash = Qx(v + " --help");
    EXPECT_EQ(help.rc, 0) << v;
    EXPECT_EQ(help.out.rfind("usage: qxindex " + v, 0), 0u) << help.out;
    EXPECT_EQ(dash.out, help.out) << v;
    // .SS is the manual page macro for a subsection. The newline makes the whole name match, so a
    // verb that merely begins with the same letters does not count.
    EXPECT_NE(man.out.find(".SS " + v + "\n"), std::string::npos) << v;
  }
  Result none = Qx("help nosuch");
  EXPECT_EQ(none.rc, 2);
  EXPECT_NE(none.err.find("no verb \"nosuch\""), std::string::npos);
}

// Each failure names its cause: a registry file that is not one, a missing
// installation key or folder, a catalogue that is not a compound file, a
// build without sources, a lookup in a damaged index.
TEST_F(HostCli, FailuresNameTheirCause) {
  Install();
  // Merges first, so that the cases below meet an installation that works and each failure comes
  // from what its own row breaks.
  ASSERT_EQ(Qx("load --root 'SOFTWARE\\Cli'").rc, 0);
  const std::string reg = qx::registry::FilePath();
  // Kept so that the registry file can be put back, since the first row overwrites it.
  const std::string saved = ReadFileOrEmpty(reg);
  stdfs::create_directories(dir_.File("empty"));
  // The folder holds a file, but none that is a source, which tells this case apart from the
  // missing folder.
  qx::test::WriteFile(dir_.File("empty/README"), "no source here");
  struct Case {
    std::string name;
    // The damage to do before the command. It runs inside the loop, after the repairs, and not
    // when the table is built.
    std::function<void()> arrange;
    std::string args;
    std::string message;
  } cases[] = {
      {"not a registry file", [&] { qx::test::WriteFile(reg, "this is not a registry\n"); },
       "load --root 'SOFTWARE\\Cli'", "is not a registry file"},
      {"no installation key", [] {}, "load --root 'SOFTWARE\\Nope'",
       "no key HKEY_LOCAL_MACHINE\\SOFTWARE\\Nope in " + reg},
      {"a folder gone", [&] { stdfs::rename(dir_.File("data"), dir_.File("data.gone")); },
       "load --root 'SOFTWARE\\Cli'", "DATA_PATH is "},
      {"a catalogue that is not one",
       [&] { qx::test::WriteFile(dir_.File("data/INDEX.CAT"), "text"); },
       "search x --root 'SOFTWARE\\Cli'", "is not a compound file"},
      {"build of a missing folder", [] {}, "build nothere out", "nothere: cannot list"},
      {"build of a folder without sources", [] {}, "build empty out", "no index source"},
  };
  for (const Case& c : cases) {
    // Undoes the registry damage of the row before. The folder is moved back next, before
    // arrange(), because the catalogue row writes into `data`. The catalogue itself is not
    // restored, so rows placed after that one cannot count on it; the two build rows do not name
    // the installation.
    qx::test::WriteFile(reg, saved);
    if (stdfs::exists(dir_.File("data.gone")))
      stdfs::rename(dir_.File("data.gone"), dir_.File("data"));
    c.arrange();
    Result r = Qx(c.args);
    EXPECT_EQ(r.rc, 1) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
  }
  // Both failing builds were to write to `out`, and neither may leave it behind.
  EXPECT_FALSE(stdfs::exists(dir_.File("out")));
}

// A lookup in a damaged page fails as dump does, instead of answering that
// the key has no element.
TEST_F(HostCli, LookupInADamagedIndexFails) {
  ASSERT_EQ(Qx("register").rc, 0);
  stdfs::create_directories(dir_.File("src"));
  // One key in one index, so the lookup has to read the page that is damaged further down.
  qx::test::WriteFile(dir_.File("src/ALL_KEYWORD.IDXDP2.txt"),
                      "#qxindex paged chaine senspertinence\ncheval\t0\t10\t10\t1\t0\t0\n");
  ASSERT_EQ(Qx("build src out").rc, 0);
  const std::string file = "out/ALL_KEYWORD.IDXDP2", args = " KEYWORD cheval";
  Result good = Qx("lookup " + file + args);
  EXPECT_EQ(good.rc, 0) << good.err;
  // Key, tab, number of elements. This good answer shows that the later failure comes from the
  // damage and not from the file or the arguments.
  EXPECT_EQ(good.out.rfind("cheval\t1\n", 0), 0u) << good.out;
  // The index is a compound file; unpacking turns its streams into plain files, and u/1 is the
  // page that the error message later calls page 1.
  ASSERT_EQ(Qx("storage unpack " + file + " u").rc, 0);
  std::string page = ReadFileOrEmpty(dir_.File("u/1"));
  // Makes sure that the loop below changes something: at 81 bytes it touches positions 40 to 50.
  ASSERT_GT(page.size(), 80u);
  // Leaves the first 40 and the last 30 bytes alone and damages the middle. XOR with a nonzero
  // value changes every byte it touches, whatever it was. The condition is written as i + 30 <
  // size because size - 30 would wrap round for a shorter page.
  for (size_t i = 40; i + 30 < page.size(); ++i) page[i] ^= 0x5A;
  qx::test::WriteFile(dir_.File("u/1"), page);
  ASSERT_EQ(Qx("storage pack u bad.idx").rc, 0);
  // The option is given once with an equals sign and once with a space; both forms have to be
  // accepted.
  Result dump = Qx("dump bad.idx --kind=chaine,senspertinence");
  Result lookup = Qx("lookup bad.idx KEYWORD cheval --kind chaine,senspertinence");
  // The two commands must agree: a lookup that ended with 0 and no element would hide the damage.
  EXPECT_EQ(dump.rc, 1);
  EXPECT_EQ(lookup.rc, 1) << lookup.out;
  EXPECT_NE(lookup.err.find("page 1 of KEYWORD in bad.idx is damaged or missing"), std::string::npos)
      << lookup.err;
}

// The search verb's output for people and for scripts: worlds one by one,
// French plurals, pages with --offset, JSON, and no line wider than the
// terminal however long the request.
TEST_F(HostCli, SearchShowsWorldsPluralsPagesJsonAndFitsTheTerminal) {
  ASSERT_EQ(Qx("register").rc, 0);
  ASSERT_EQ(Qx("setup --root 'SOFTWARE\\Q' --index i/idx --deliveries i/livr --data i/data "
               "--gui i/gui")
                .rc,
            0);
  qx::test::WriteFile(dir_.File("i/data/Bases.txt"), "ANIMAUX\n");
  stdfs::create_directories(dir_.File("src"));
  // The number after the two equal ids is a set of bits for the worlds: 6 = 2 + 4 is shown as
  // "mondes 2 et 4", and 4 as world 4 alone.
  qx::test::WriteFile(dir_.File("src/ALL_KEYWORD.IDXDP2.txt"),
                      "#qxindex paged chaine senspertinence\n"
                      "cheval\t0\t10\t10\t6\t0\t0\ncheval\t0\t11\t11\t4\t0\t0\n"
                      "jument\t0\t12\t12\t1\t0\t0\n");
  // The doubled backslash puts the four characters \x03 in the source file, not the byte itself.
  // They stand between the id and the label.
  qx::test::WriteFile(dir_.File("src/ALL_LIBELLE.IDXDP2.txt"),
                      "#qxindex paged baseid chaine\n0\t10\t10\\x03Cheval\n"
                      "0\t11\t11\\x03Poulain\n0\t12\t12\\x03Jument\n");
  ASSERT_EQ(Qx("build src i/livr").rc, 0);
  const std::string root = " --root 'SOFTWARE\\Q'";

  Result one = Qx("search jument" + root);
  EXPECT_EQ(one.rc, 0) << one.err;
  EXPECT_NE(one.out.find("\n1 résultat en "), std::string::npos) << one.out;
  // The limit cuts what is shown, not what is counted: one result is printed, one is announced as
  // remaining, and the total still says 2.
  Result two = Qx("search cheval --limit 1" + root);
  EXPECT_NE(two.out.find("Cheval"), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("mondes 2 et 4\n"), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("... 1 résultat de plus (--offset 1 les montre)"), std::string::npos)
      << two.out;
  EXPECT_NE(two.out.find("\n2 résultats en "), std::string::npos) << two.out;
  Result none = Qx("search zebre" + root);
  EXPECT_NE(none.out.find("\naucun résultat en "), std::string::npos) << none.out;

  // The offset counts from 0 and the rank from 1, so offset 1 gives the second result, with rank 2
  // in the full list and not 1 in the page.
  Result json = Qx("search cheval --json --offset=1 --limit 1" + root);
  EXPECT_EQ(json.rc, 0) << json.err;
  EXPECT_NE(json.out.find("\"words\": [\"cheval\"]"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"total\": 2, \"offset\": 1"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("{\"rank\": 2, \"label\": \"Poulain\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"worlds\": [4]"), std::string::npos) << json.out;
  // The comparison is case-sensitive: the label "Cheval" of the skipped first result must be
  // absent, while the searched word "cheval" is rightly there.
  EXPECT_EQ(json.out.find("Cheval"), std::string::npos) << json.out;

  std::string longRequest;
  // Forty times 14 characters make a request of 560, far wider than the 60 columns set below.
  for (int i = 0; i < 40; ++i) longRequest += "cheval jument ";
  // Output that is not a terminal is not cut; with COLUMNS every line fits.
  unsetenv("COLUMNS");
  Result wide = Qx("search '" + longRequest + "'" + root);
  EXPECT_NE(wide.out.find("cheval, jument, cheval"), std::string::npos) << wide.out;
  // The child process inherits the environment of this one, so setting the variable here reaches
  // the tool. It is removed right after the run so that later commands and tests do not see it.
  setenv("COLUMNS", "60", 1);
  Result fit = Qx("search '" + longRequest + "'" + root);
  unsetenv("COLUMNS");
  // Shows that the list was really shortened with a mark; otherwise the width check could pass on
  // output that lacked the request.
  EXPECT_NE(fit.out.find("(+"), std::string::npos) << fit.out;
  size_t start = 0;
  for (size_t p; (p = fit.out.find('\n', start)) != std::string::npos; start = p + 1) {
    std::string line = fit.out.substr(start, p - start);
    size_t chars = 0;
    // Counts characters, not bytes: in UTF-8 the bytes after the first of a character have the
    // form 10xxxxxx and are left out. "résultat" has 9 bytes but counts as 8.
    for (unsigned char c : line) chars += (c & 0xC0) != 0x80;
    EXPECT_LE(chars, 60u) << line;
  }
}

// On a terminal the merge gauge keeps its line open; a message of the
// manager during the merge (here: a delivered base missing from Bases.txt)
// clears that line first and stands on its own line.
TEST_F(HostCli, ManagerMessagesNeverLandInTheGaugeLine) {
  std::string unused;
  // Qx sends output to a file, where there is no terminal, so this test depends on an external
  // command and is skipped where it is absent.
  if (qx::test::RunShell("command -v script >/dev/null", &unused) != 0)
    GTEST_SKIP() << "script (util-linux) runs the command on a terminal";
  Install();
  // ZOO is not in Bases.txt, which is what makes the manager send a message during the merge. The
  // build after it must come before any load, while the deliveries are still waiting.
  qx::test::WriteFile(dir_.File("src/ZOO_KEYWORD.IDXP2.txt"), "#qxindex array\nLion\t1\t2\t3\n");
  ASSERT_EQ(Qx("build src livr").rc, 0);
  std::string out;
  // Two levels of quoting for two shells: the inner one protects the tool's path in the shell that
  // script starts, the outer one passes the whole command as one argument. With -e script returns
  // the command's own exit code, so the check for 0 is about the load; /dev/null takes the
  // recording.
  std::string cmd = "cd " + Quote(dir_.path()) + " && script -qec " +
                    Quote(Quote(qx::test::ToolPath()) + " load --root 'SOFTWARE\\Cli'") +
                    " /dev/null";
  ASSERT_EQ(qx::test::RunShell(cmd, &out), 0) << out;
  size_t message = out.find("QXIndex3: ");
  // Without a first message the loop below would not run at all and the test would prove nothing.
  ASSERT_NE(message, std::string::npos) << out;
  for (; message != std::string::npos; message = out.find("QXIndex3: ", message + 1)) {
    // Either the very start of a line, or a line cleared with "\r ESC [K".
    bool lineStart = message == 0 || out[message - 1] == '\n';
    // The four bytes are carriage return, escape, "[" and "K": back to the first column, then
    // erase to the end of the line. The test on `message` keeps the subtraction from going below
    // 0.
    bool cleared = message >= 4 && out.compare(message - 4, 4, "\r\x1b[K") == 0;
    EXPECT_TRUE(lineStart || cleared) << out.substr(message < 60 ? 0 : message - 60, 120);
  }
}

TEST_F(HostCli, UnregisteredModulesGiveAClearMessage) {
  // The installation key does not exist either, so the message also shows that registration is
  // checked before the settings.
  Result r = Qx("load --root 'SOFTWARE\\Cli'");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("QXIndex3.QXIndexManager3 is not registered in " + qx::registry::FilePath() +
                       " (run: qxindex register)"),
            std::string::npos)
      << r.err;
  ASSERT_EQ(Qx("register").rc, 0);
  ASSERT_EQ(Qx("unregister").rc, 0);
  std::string text;
  // The export has to succeed, since a failed one could leave the text empty and the two searches
  // below would pass for the wrong reason.
  ASSERT_TRUE(qx::registry::ExportText("HKEY_CLASSES_ROOT", &text));
  EXPECT_EQ(text.find("QXIndex3"), std::string::npos);
  EXPECT_EQ(text.find("QXZipUnzip"), std::string::npos);
}

}  // namespace

// The plain searches, the keyword paging, the identifier lookups and the
// data streams answer by name (IDispatch), and the verbs that use them go
// through the interface's table.
TEST_F(HostCli, PlainSearchesKeywordsAndArticles) {
  // Stands outside the unnamed namespace but in the same source file, so HostCli is still visible.
  Install();
  // The `idl` format has one more column at the end, and that is the number GetIndexFromIDL looks
  // for: 8 gives Pau.
  qx::test::WriteFile(dir_.File("src/HISTOIRE_NOMS.IDXP2.txt"),
                      "#qxindex array idl\nParis\t7\t70\t0\t7\nPau\t8\t80\t0\t8\n");
  qx::test::WriteFile(dir_.File("src/HISTOIRE_KEYWORD.IDXP2.txt"),
                      "#qxindex array\nparis\t7\t70\t0\npau\t8\t80\t0\npoitiers\t9\t90\t0\n");
  // Two rows with the same key form one data stream; LoadDataStream returns the pieces in order,
  // each followed by "|".
  qx::test::WriteFile(dir_.File("src/ALL_TEXTES.FLUX2.txt"),
                      "#qxindex flux\nHISTOIRE_7\tLa capitale.\nHISTOIRE_7\tSur la Seine.\n");
  // `src` still holds Install's sources, so the whole set is built again. It happens before the
  // first call, so a single merge takes everything.
  ASSERT_EQ(Qx("build src livr").rc, 0);
  const std::string ok = "HRESULT = 0x00000000 (S_OK: success)\n";
  // The quotes keep the shell from expanding the star. In a result row such as Paris|7|70|0|1|0
  // the fifth field is the base, 1 for HISTOIRE.
  Result r = Qx("call --root 'SOFTWARE\\Cli' Search NOMS 'Pa*'");
  EXPECT_EQ(r.out, ok + "ppResult = (2 elements)\nParis|7|70|0|1|0\nPau|8|80|0|1|0\n") << r.err;
  // The answer is a stretch of the keyword list around the word, not a filter: paris comes before
  // pau, and poitiers does not begin with it.
  r = Qx("call --root 'SOFTWARE\\Cli' SearchKeyword pau 1");
  EXPECT_EQ(r.out, ok + "ppResult = (3 elements)\nparis\npau\npoitiers\n") << r.err;
  r = Qx("call --root 'SOFTWARE\\Cli' GetIndexFromIDL NOMS 8");
  EXPECT_EQ(r.out, ok + "ppResult = (1 elements)\nPau|8|80|0|1|0\n") << r.err;
  r = Qx("call --root 'SOFTWARE\\Cli' LoadDataStream HISTOIRE_7");
  EXPECT_EQ(r.out, ok + "ListData = La capitale.|Sur la Seine.|\n") << r.err;

  // Every method of the family answers by name, none E_NOTIMPL.
  r = Qx("shell --root 'SOFTWARE\\Cli'",
         "SearchTertiaire NOMS x\nLoadIndexBase NOMS 1\nSearchInBase NOMS Pau 1\n"
         "SearchInBaseName NOMS Pau histoire\nGetNbKeywordToSearch\nSearchKeyword2 pa 1\n"
         "SearchSecondaire KEYWORD 7\nRechercheListeSecondaire KEYWORD 7|8|\n"
         "SearchSecondaireBase NOMS HISTOIRE 7\nGetIndexFromIDLBase NOMS 7 HISTOIRE\n"
         "SearchByIDCourant NOMS 1 70\n");
  EXPECT_EQ(r.rc, 0) << r.err;
  // 0x80004001 is E_NOTIMPL. Searching the whole output covers all the lines at once, including
  // those whose results are not checked below.
  EXPECT_EQ(r.out.find("0x80004001"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("> SearchInBase NOMS Pau 1\n" + ok + "ppResult = (1 elements)\nPau|8|80|0|1|0"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("pl_NbKeyword = 3"), std::string::npos) << r.out;
  // The arguments are base 1 and 70, the second number of the Paris row.
  EXPECT_NE(r.out.find("> SearchByIDCourant NOMS 1 70\n" + ok + "ppResult = (1 elements)\nParis"),
            std::string::npos)
      << r.out;

  r = Qx("list --root 'SOFTWARE\\Cli' NOMS Paris");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("  1  Paris "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 entrée en "), std::string::npos) << r.out;
  r = Qx("keywords --root 'SOFTWARE\\Cli' po --page 1");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("» "), std::string::npos) << r.out;
  // The source has the keyword in lower case; this verb shows it in capitals.
  EXPECT_NE(r.out.find("POITIERS"), std::string::npos) << r.out;
  // The base is given in lower case and accepted, although GetIDBase compares names exactly.
  r = Qx("article --root 'SOFTWARE\\Cli' histoire 7");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("texte\n  La capitale.\n  Sur la Seine.\n"), std::string::npos) << r.out;
  // An unknown base, and below it an unknown index, are failures with code 1, not empty answers
  // with 0.
  r = Qx("article --root 'SOFTWARE\\Cli' nulle 7");
  EXPECT_EQ(r.rc, 1);
  r = Qx("list --root 'SOFTWARE\\Cli' ABSENT x");
  EXPECT_EQ(r.rc, 1);
}

// The full-text search answers by name (IDispatch) and through
// qxindex search --integrale, with the installation's PROXIMITE_FT (7).
TEST_F(HostCli, FullTextByNameAndThroughSearch) {
  Install();
  qx::test::WriteFile(dir_.File("src/ALL_KEYWORD_FT.IDXDP2.txt"),
                      "#qxindex paged chaine id\nstation\t1\nnation\t2\n");
  // Each word is spelled backwards and keeps its number, so an ending such as "tion" can be looked
  // up as the beginning "noit". Both files must change together.
  qx::test::WriteFile(dir_.File("src/ALL_KEYWORD_FT_INV.IDXDP2.txt"),
                      "#qxindex paged chaine id\nnoitats\t1\nnoitan\t2\n");
  // station at 3 and 20 of content 7; nation at 10 of content 7 (7 words
  // from the first station) and at 30 of content 8.
  qx::test::WriteFile(dir_.File("src/ALL_OCCURRENCE_FT.IDXDP2.txt"),
                      "#qxindex paged id article\n1\t1\t3\t7\n1\t1\t20\t7\n2\t1\t10\t7\n2\t1\t30\t8\n");
  ASSERT_EQ(Qx("build src livr").rc, 0);
  // The last field counts occurrences: station stands at 3 and 20 of content 7, so 2.
  Result r = Qx("call --root 'SOFTWARE\\Cli' RechercheIntegrale station station/ '' '' '' 0");
  EXPECT_EQ(r.out, "HRESULT = 0x00000001 (S_FALSE: done, with nothing to give)\n"
                   "pResult = (1 elements)\n7|7|7|0|1|2\n")
      << r.err;
  r = Qx("search --root 'SOFTWARE\\Cli' --integrale '*tion' --raw");
  EXPECT_EQ(r.rc, 0) << r.err;
  // The pattern covers both words: content 7 has station twice and nation once, which makes 3;
  // content 8 has one nation and comes after it.
  EXPECT_NE(r.out.find("\t7|7|7|0|1|3\n"), std::string::npos) << r.out;
  EXPECT_LT(r.out.find("|3\n"), r.out.find("\t8|8|8|0|1|1\n")) << "the most occurrences first";
  r = Qx("search --root 'SOFTWARE\\Cli' --integrale 'station près de nation' --raw");
  EXPECT_EQ(r.rc, 0) << r.err;
  // The limit is 7 and is inclusive: 10 - 3 = 7 counts, 20 - 10 = 10 does not, so one occurrence
  // remains. Content 8 has no station and drops out.
  EXPECT_NE(r.out.find("\t7|7|7|0|1|1\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\t8|"), std::string::npos) << r.out;
  r = Qx("search --root 'SOFTWARE\\Cli' --integrale 'station près de nation'");
  EXPECT_NE(r.out.find("contenu  occurrences"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 résultat en "), std::string::npos) << r.out;
}

// The specialised searches answer by name (IDispatch), and their verbs go
// through the interface's table: themes, the atlas, the chronology, names,
// words by letters, spellings, and the suggestions of a search that finds
// nothing.
TEST_F(HostCli, SpecialisedSearchesAndTheirVerbs) {
  Install();
  // Adds MOTS as base 3, the number that the word rows below use. It replaces Install's list
  // before any manager has read it.
  qx::test::WriteFile(dir_.File("data/Bases.txt"), "MEDICAL\nHISTOIRE\nATLAS\nMOTS\n");
  // Each pair is an index name and the text that follows "#qxindex paged ", so the first line of
  // each text completes the header. The sources refer to each other: the inverse ones repeat the
  // same numbers with the word reversed, and Libelle and Titre give the texts of the base and
  // article numbers used elsewhere. A changed number has to be changed in all of them.
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"KEYWORD", "chaine senspertinence\nRennes\t2\t5\t5\t2\t0\t7\nRedon\t2\t6\t6\t2\t8\t7\n"
                  "cheval\t1\t9\t9\t4\t0\t1\n"},
      {"KEYWORD_INVERSE", "chaine senspertinence\nsenneR\t2\t5\t5\t2\t0\t7\n"
                          "nodeR\t2\t6\t6\t2\t8\t7\nlavehc\t1\t9\t9\t4\t0\t1\n"},
      {"FFlechie", "chaine id\nchevaux\t1\ncheval\t1\n"},
      {"FCanon", "id chaine\n1\tcheval\n"},
      {"RECH", "chaine chaine\ncommune\tATLAS.COMMUNE\n"},
      {"RTHEGP", "chaine senspertinence\nATLAS.COMMUNE\t2\t5\t5\t2\t0\t7\n"
                 "ATLAS.COMMUNE\t2\t6\t6\t2\t0\t7\n"},
      {"KEYWORD1", "chaine id\nRennes\t5\nRedon\t6\ncommune\t5\ncommune\t6\n"},
      {"CHRONO", "valeur id\n1990\t1990\t8388613\n"},  // ATLAS (2 << 22), article 5
      {"ADRESSE", "chaine article\ncheval\t3\t262\t1\nchevaux\t3\t263\t2\nchenal\t3\t262\t3\n"},
      {"ADRESSE_INV", "chaine article\nlavehc\t3\t262\t1\nxuavehc\t3\t263\t2\nlanehc\t3\t262\t3\n"},
      {"GRAPHIE", "baseid chaine\n3\t1\t262\\x03cheval\n3\t2\t263\\x03chevaux\n"
                  "3\t3\t262\\x03chenal\n"},
      {"DEFGRAPHIE", "id article\n1\t1\t9\t9\n2\t1\t9\t9\n"},
      {"Libelle", "baseid chaine\n1\t9\t9\\x03cheval\n2\t5\t5\\x03Rennes\n2\t6\t6\\x03Redon\n"},
      {"Titre", "baseid chaine\n1\t9\t9\\x03cheval (nom) : horse\n2\t5\t5\\x03Rennes (commune)\n"
                "2\t6\t6\\x03Redon (commune)\n"},
  };
  for (const auto& [name, text] : sources)
    qx::test::WriteFile(dir_.File("src/ALL_" + name + ".IDXDP2.txt"), "#qxindex paged " + text);
  const char* words[] = {"cheval", "chevaux", "chenal"};
  // One index for each letter position, up to the 7 letters of chevaux. Position 4 holds v, v and
  // n, which tells chenal from the others; position 7 holds just the x of chevaux.
  for (int pos = 1; pos <= 7; ++pos) {
    std::string text = "#qxindex paged chaine article\n";
    for (int w = 0; w < 3; ++w) {
      std::string word = words[w];
      // Skips words that are too short for the position. The cast avoids comparing a signed with
      // an unsigned number. The numbers 262 and 263 written for each word must equal those in
      // ADRESSE and GRAPHIE.
      if (static_cast<int>(word.size()) >= pos)
        text += word.substr(pos - 1, 1) + "\t3\t" + (w == 1 ? "263" : "262") + "\t" +
                std::to_string(w + 1) + "\n";
    }
    qx::test::WriteFile(dir_.File("src/ALL_POS_" + std::to_string(pos) + ".IDXDP2.txt"), text);
  }
  ASSERT_EQ(Qx("build src livr").rc, 0);
  const std::string root = " --root 'SOFTWARE\\Cli'";

  // The control bytes are real arguments and reach the shell as typed; its echo escapes them, so
  // the expected text has \\x01. The pattern ch**a* has six letters, so cheval and chenal fit and
  // chevaux, with seven, does not.
  Result r = Qx("shell" + root,
                "RechercheChrono 1990\nEstUneDate 1990\nSearchByPosition ch**a* |0_6\n"
                "SearchByDebFin CHE l ''\nSearchGraphie 1|2| \x04\x04 9\nSearchDefGraphie CHEVAUX\n"
                "SearchExisteCombi cheval/xyz |0_6\nSearchInterCombi cheval/xyz/chenal\n"
                "RechercheName re '' 3|2|0|255\nRechercheName '' on 1|2|0|255\nInit5\n"
                "ChargeKWCombi\nLibereKWCombi\n"
                "RechercheThematique commune commune/ ' |/' \x01 '' 2\n"
                "RechercheAtlas Rennes Rennes/ '' \x01 '' 0\n");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out.find("0x80004001"), std::string::npos) << r.out;
  // Each text is looked for separately. Those that begin with "> " include the echoed command,
  // which ties the result to that command and not to another with the same answer.
  for (const char* want :
       {"a_tResultat = 8388613|", "a_bEstUneDate = 1",
        "> SearchByPosition ch**a* |0_6\nHRESULT = 0x00000001 (S_FALSE: done, with nothing to "
        "give)\npResult = (2 elements)\n262|262|1|0|3|1\n262|262|3|0|3|1",
        "pResult = (2 elements)\n262|262|1|0|3|1\n262|262|3|0|3|1",
        "a_pbstrtstrListeLibelle = cheval|262|chevaux|263|",
        "a_pbstrListDefGraphie = 9_9_1||_|cheval|9|", "lNbCombiOk = 2",
        "bstrListCombiOk = chevalchenal",
        "> RechercheName re '' 3|2|0|255\nHRESULT = 0x00000001 (S_FALSE: done, with nothing to "
        "give)\npResult = (2 elements)",
        "> RechercheName '' on 1|2|0|255\nHRESULT = 0x00000001 (S_FALSE: done, with nothing to "
        "give)\npResult = (1 elements)\n6|6|6|2162695|2|1",
        "> RechercheThematique commune commune/ ' |/' \\x01 '' 2\nHRESULT = 0x00000001 (S_FALSE: "
        "done, with nothing to give)\npResult = (2 elements)\n5|5|5|2097159|2|1\n6|6|6|2097159|2|1",
        "> RechercheAtlas Rennes Rennes/ '' \\x01 '' 0\nHRESULT = 0x00000001 (S_FALSE: done, with "
        "nothing to give)\npResult = (1 elements)\n5|5|5|0|0|1"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;

  r = Qx("themes commune" + root);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("  1  Rennes "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 sens"), std::string::npos) << r.out;
  r = Qx("atlas commune" + root);
  EXPECT_NE(r.out.find("Redon (commune)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 entrées de l'atlas"), std::string::npos) << r.out;
  r = Qx("year 1990" + root);
  EXPECT_NE(r.out.find("« 1990 » : un nombre"), std::string::npos) << r.out;
  // The year row holds 8388613 = 2 * 4194304 + 5: base 2 is ATLAS and the article is 5, whose
  // title comes from the Titre source.
  EXPECT_NE(r.out.find("ATLAS           5  Rennes (commune)"), std::string::npos) << r.out;
  // The ending is given in capitals and still finds Redon. Its KEYWORD row differs from that of
  // Rennes in the 8 before the final 7, shown as feminine and category 7.
  r = Qx("names --ends ON --feminine" + root);
  EXPECT_NE(r.out.find("Redon"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("catégorie 7, féminin"), std::string::npos) << r.out;
  r = Qx("pattern 'che*a*'" + root);
  EXPECT_NE(r.out.find("motif « che*a* » : 6 lettres"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  1  cheval "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  2  chenal "), std::string::npos) << r.out;
  r = Qx("words --begins che --length 7" + root);
  EXPECT_NE(r.out.find("  1  chevaux                      nom                7"),
            std::string::npos)
      << r.out;
  r = Qx("spelling chevaux" + root);
  EXPECT_NE(r.out.find("mot      chevaux (nom, 7 lettres"), std::string::npos) << r.out;
  // The DEFGRAPHIE rows send both cheval and chevaux to article 9 of base 1, so a search for the
  // plural leads to the article of the singular.
  EXPECT_NE(r.out.find("  cheval (HISTOIRE 9) : cheval (nom) : horse"), std::string::npos)
      << r.out;
  // The request lacks one letter and matches nothing, which is what brings out the suggestion; the
  // JSON form below must carry the same word.
  r = Qx("search chevl" + root);
  EXPECT_NE(r.out.find("aucun résultat"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("vouliez-vous dire : cheval ?"), std::string::npos) << r.out;
  r = Qx("search chevl --json" + root);
  EXPECT_NE(r.out.find("\"suggestions\": [\"cheval\"]"), std::string::npos) << r.out;
  // Missing arguments, options that exclude each other and a category out of range are errors of
  // usage, so they give 2 even though the installation is in order.
  for (const char* bad : {"pattern", "words", "names --feminine --masculine",
                          "words --begins a --class 1 --length 2", "names --category 300"}) {
    r = Qx(std::string(bad) + root);
    EXPECT_EQ(r.rc, 2) << bad << "\n" << r.out << r.err;
  }
}
