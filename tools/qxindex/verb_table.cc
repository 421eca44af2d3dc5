// The table of qxindex's verbs: everything the command says about each verb.
//
// To add a verb: write its function `int VerbX(const std::vector<std::string>&
// args)` in a cmd_*.cc file, declare it in verbs.h, and add ONE entry below
// (kept in alphabetical order): its name, its function, its synopsis (one
// form per line, without the leading "qxindex "), a one-line summary, a
// description (paragraphs separated by a blank line) and its options
// ({"--name", "VALUE" or nullptr for a flag, "what it does"}, with `true`
// last when the value is written --name=VALUE). Nothing else is needed:
// `qxindex help`, `qxindex help X`, `qxindex X --help`, the check that names
// unknown options and the manual page qxindex.1 are all made from this entry.
// Help texts are English, like every message of the tool (docs/qxindex.md).
#include "tools/qxindex/verbs.h"

namespace qx::tool {

namespace {

// Holds the --root entry shared by the verbs that start a manager, and by setup. Each table entry
// that names kRoot copies this Option, and the copy holds only pointers to string literals, which
// live as long as the program, so a change of wording here reaches every such verb at once. joined
// is left false, so the key is a separate argument: --root KEY. Option has no field for
// "required": that an installation key must be given shows only in a synopsis, where call, load,
// setup and shell write --root KEY without square brackets and article or search write [--root
// KEY].
const Option kRoot = {"--root", "KEY",
                      "the installation's registry key under HKEY_LOCAL_MACHINE, e.g. "
                      "SOFTWARE\\Dorvale\\Encyclopedie"};
// Goes with kRoot in the entries whose synopsis has [--file FILE]. The name in parentheses at the
// end of the help is the default, the same form as "(20; 0: all)" for --limit or "(16384)" for
// --page-size. Option has no default field, so such a value is plain text here and has to be kept
// equal to what the verb's function uses. Verbs that take the file as a plain argument leave kFile
// out: load has [FILE] after its key, and dump and lookup begin with FILE.
const Option kFile = {"--file", "FILE", "the catalogue to load, relative to DATA_PATH (INDEX.CAT)"};
// Used by dump and lookup. The final true sets joined, so name and value form one argument,
// --kind=ENTRY,INFO, as both synopses write it; without it the option would be described as --kind
// VALUE in two arguments. --page-size of build is the only other joined option in the table. The
// value is one string with two parts split by a comma. The verb search has an option of the same
// name with another meaning and form (--kind KIND, not joined), written out in its own entry, so
// kKind must not be put there. The same name can serve both because options belong to a verb.
const Option kKind = {"--kind", "ENTRY,INFO",
                      "the record classes of an index whose name does not tell them "
                      "(chaine, id, valeur, baseid; article, sens, senspertinence, ...)",
                      true};

// Fields are filled by position in the order of struct Verb: name, run, synopsis, summary,
// description, options, then the optional flag. The three texts share one type, so swapping two of
// them still compiles. Neighbouring literals are joined with nothing between them: a wrapped line
// needs its own trailing space, and a forgotten comma merges two fields. In an entry whose options
// are {}, such as zip, that slip can still compile, leaving the description null. In a synopsis
// "\n" starts a new form, so storage has four, while the synopsis of list is wrapped over source
// lines and stays one form. Only call sets the last flag.
const std::vector<Verb> kVerbs = {
    {"article", VerbArticle, "article BASE IDL [--json] [--root KEY] [--file FILE]",
     "an article: label, title and text",
     "Starts a manager and shows article IDL of base BASE (its name, letter case ignored): its "
     "label and title (SearchLibelle), its content (SearchSecondaire) and its text, read from "
     "the data stream BASE_IDL of the catalogue (LoadDataStream), one paragraph per line. The "
     "rows are French. Exits 1 when the base or the article does not exist.",
     {{"--json", nullptr, "the JSON object qxindex serve answers to /api/article"}, kRoot, kFile}},
    {"atlas", VerbAtlas, "atlas TEXT [--base NAME] [--limit N] [--root KEY] [--file FILE]",
     "the atlas entries a request names",
     "Starts a manager, analyses TEXT (AnalyseChaineRecherche) and runs the atlas search "
     "(RechercheAtlas): the entries the index KEYWORD1 files under the request and its words, "
     "combined with the operators typed between them. Prints each entry's identifier, label and "
     "title, read in the base NAME. The rows are French.",
     {{"--base", "NAME", "the base of the atlas entries (ATLAS)"}, {"--limit", "N", "show at most N rows (20; 0: all)"}, kRoot, kFile}},
    {"build", VerbBuild, "build SOURCE_DIR OUT_DIR [--page-size=BYTES]",
     "make delivered index files from index sources",
     "Turns every BASE_INDEX.EXT.txt file of SOURCE_DIR into the delivered index file "
     "BASE_INDEX.EXT in OUT_DIR (made when missing), ready for the catalogue merge. The source "
     "format is in docs/index-sources.md. Writing paged indexes needs the QXZipUnzip module "
     "registered (qxindex register).\n\n"
     "Fails, writing nothing, when SOURCE_DIR is missing, holds no source file, or a source has "
     "an error (each error is shown with its file and line).",
     {{"--page-size", "BYTES", "the page size of paged indexes (16384)", true}}},
    {"call", VerbCall, "call --root KEY [--file FILE] METHOD [ARG...]",
     "invoke one index-manager method by name",
     "Creates an index manager, checks METHOD and its number of arguments against the type "
     "library, loads the catalogue and calls METHOD through IDispatch, the way a script host "
     "does. Arguments are text, converted to the declared types; out values are printed "
     "(strings as text, numbers in decimal, result lists one element per line). The HRESULT is "
     "shown with its meaning.",
     {kRoot, kFile},
     true},
    {"dump", VerbDump, "dump FILE [INDEX] [--kind=ENTRY,INFO]",
     "the records of an index, in source format",
     "Prints the records of a delivered index file, or of one index of a catalogue "
     "(IndexPrimaireDicho/NAME, IndexPrimaire/NAME/BASE), in the index-source format that "
     "qxindex build reads. Without INDEX, lists what FILE holds. A damaged file or index is an "
     "error.",
     {kKind}},
    {"keywords", VerbKeywords, "keywords PREFIX [--page N] [--json] [--root KEY] [--file FILE]",
     "the alphabetical keyword page around a beginning",
     "Starts a manager and shows the keywords of the encyclopedia around the first one that "
     "begins with PREFIX (letter case and accents ignored): up to N before it and N after it "
     "(SearchKeyword2), in the French alphabetical order, with their table positions, bases and "
     "the content of their first entry. The first keyword that begins with PREFIX is marked "
     "with ». The first call builds the keyword table (the gauge shows on a terminal).",
     {{"--page", "N", "how many keywords before and after (10)"},
      {"--json", nullptr, "the JSON object qxindex serve answers to /api/keywords"},
      kRoot,
      kFile}},
    {"list", VerbList,
     "list INDEX QUERY [--base NAME] [--tertiary] [--limit N] [--raw] [--root KEY] [--file FILE]",
     "the entries of an index that match a query (the scan search)",
     "Starts a manager and searches the index INDEX with QUERY (Search; with --base, "
     "SearchInBaseName on that base's part; with --tertiary, SearchTertiaire), then shows one "
     "row per entry: label, base and the entry's three numbers (the article, its content, its "
     "flag word). The query language (phrases, ET/AND, OU/OR, a leading or trailing *, a lone "
     "*, § for a whole word, ¤ for a space inside a term or an exact bound of VALEUR) is in "
     "docs/query-language.md, \"Plain searches\". An empty QUERY lists every entry. Six names "
     "(KEYWORD, THEGP, THEGPNATREF, VALEUR, RECH, KEYWORD1) are searched in their paged "
     "index instead.",
     {{"--base", "NAME", "search the part of one base only"},
      {"--tertiary", nullptr, "search the index of type IndexTertiaire"},
      {"--limit", "N", "show at most N rows (50; 0: all)"},
      {"--raw", nullptr, "one element string per line, for scripts"},
      kRoot,
      kFile}},
    {"load", VerbLoad, "load --root KEY [FILE]",
     "start a manager: merge deliveries, read the catalogue",
     "Creates an index manager for the installation under KEY and loads FILE (INDEX.CAT): new "
     "delivered files are merged into the catalogue first (the gauge shows on a terminal). "
     "Prints the result of Load and the manager's status, both in words, then the catalogue's "
     "bases and indexes. Exits 1 when Load fails.",
     {kRoot}},
    {"lookup", VerbLookup, "lookup FILE INDEX KEY... [--kind=ENTRY,INFO]",
     "multi-key lookup in a paged index",
     "Looks KEY... up in a paged index of a delivered file or of a catalogue with the "
     "dichotomic reader, and prints each key, its element count and its result strings. A "
     "damaged file, index or page is an error, as with dump.",
     {kKind}},
    {"names", VerbNames,
     "names [--begins X] [--ends Y] [--feminine | --masculine] [--locutions | --single] "
     "[--category R[-S]] [--limit N] [--root KEY] [--file FILE]",
     "names by their beginning and ending",
     "Starts a manager and runs the name search (RechercheName): the senses of the keywords "
     "that begin with X and end with Y (letter case and accents ignored; without either, every "
     "keyword), kept by gender, by locution or single word, and by category. Prints the label, "
     "base, identifiers and marks of each. The rows are French.",
     {{"--begins", "X", "the beginning of the names"},
      {"--ends", "Y", "the ending of the names"},
      {"--feminine", nullptr, "feminine names only (and those of both genders)"},
      {"--masculine", nullptr, "names that are not feminine only (and those of both genders)"},
      {"--locutions", nullptr, "names of several words only"},
      {"--single", nullptr, "names of one word only"},
      {"--category", "R[-S]", "a category, or a range of categories, of the senses (0-255)"},
      {"--limit", "N", "show at most N rows (20; 0: all)"}, kRoot, kFile}},
    {"pattern", VerbPattern,
     "pattern PATTERN [--any-length] [--class N] [--limit N] [--root KEY] [--file FILE]",
     "crossword words: letters at fixed positions",
     "Starts a manager and runs the position search (SearchByPosition) of the word list: each "
     "character of PATTERN other than \"*\" is the letter wanted at that position (an "
     "unaccented letter answers its accented forms, letter case is ignored), \"*\" any letter; "
     "the words have as many letters as PATTERN unless --any-length is given. Prints each word "
     "(its spelling, SearchGraphie), class and letter count. Quote the pattern: \"*a***\".",
     {{"--any-length", nullptr, "words of any length"},
      {"--class", "N", "words of class N only (docs/sample.md: 1 noun, 2 verb, ...)"},
      {"--limit", "N", "show at most N rows (20; 0: all)"}, kRoot, kFile}},
    {"reg", VerbReg,
     "reg query KEY [NAME]\n"
     "reg set KEY NAME VALUE [--dword]\n"
     "reg delete KEY [NAME]\n"
     "reg import FILE\n"
     "reg export [KEY]",
     "read and change the registry file",
     "query shows a key (values and subkeys) or one value's data; set writes a string value "
     "(or a 32-bit number with --dword); delete removes a value, or a key with its subkeys; "
     "import applies a .reg file (UTF-16, UTF-8 or REGEDIT4) whole or not at all; export "
     "prints a key, or everything, as .reg text.\n\n"
     "KEY is written as on Windows: HKEY_LOCAL_MACHINE\\SOFTWARE\\... (or HKLM, HKCR, HKCU). "
     "NAME \"\" is the key's default value. The registry file is QX_REGISTRY, else "
     "$XDG_CONFIG_HOME/qxindex/registry.reg; a file that is not a registry file is named as "
     "such.",
     {{"--dword", nullptr, "set: the value is a 32-bit unsigned number (REG_DWORD)"}}},
    {"register", VerbRegister, "register",
     "register the QXZipUnzip and QXIndex3 modules",
     "Calls DllRegisterServer of QXZipUnzip.so and QXIndex3.so, which write their classes, "
     "ProgIDs and type library, with their own paths, into the registry file. The modules are "
     "the ones beside qxindex in a build tree, else those of its installation "
     "(LIBDIR/qxindex3).",
     {}},
    {"search", VerbSearch,
     "search TEXT [--kind KIND [--index NAME] | --integrale] [--root KEY] [--file FILE] "
     "[--world N] [--offset N] [--limit N] [--json | --raw]",
     "a typed request: analysis, then a keyword, full-text or other search, labels",
     "Does what the encyclopedia does for a typed request: starts a manager, analyses TEXT "
     "(AnalyseChaineRecherche), runs the keyword search (RechercheMotCle) and reads the labels "
     "of the results shown (SearchListeLibelle). Prints the analysis and one row per result: "
     "label, base, article and content identifiers, relevance markers and worlds. The request "
     "language is in docs/query-language.md. The rows are the encyclopedia's own view, in "
     "French.\n\n"
     "With --kind integrale the request searches the full text of the contents instead "
     "(RechercheIntegrale): one row per content whose text answers it, with the number of "
     "occurrences found there (255 stands for 255 or more), the most occurrences first. "
     "\"*tion\" searches by word ending; \"près de\" keeps the second word where it lies at "
     "most PROXIMITE_FT words from the first.\n\n"
     "--kind runs another kind of search on the same request (the kinds of qxindex serve): "
     "motcle (the default), integrale (RechercheIntegrale), thematique (RechercheThematique), "
     "atlas (RechercheAtlas), each after the analysis; noms (RechercheName: \"debut\", "
     "\"*fin\" or \"debut*fin\"), motifs (SearchByPosition: one letter or * per "
     "position, words of that many letters), mots (SearchByDebFin: \"debut\", \"*fin\" or "
     "\"debut*fin\") and index (Search of the index --index NAME: the scan search of "
     "docs/query-language.md, \"Plain searches\", one row per entry with its three numbers). A "
     "kind whose method is not built fails with E_NOTIMPL. --integrale is --kind integrale.\n\n"
     "A request of several words goes in quotes. KEY defaults to SOFTWARE\\Dorvale\\Encyclopedie, "
     "the installation tools/demo.sh makes.",
     {{"--kind", "KIND",
       "the kind of search: motcle, integrale, thematique, atlas, noms, motifs, mots, index"},
      {"--index", "NAME", "the index searched by --kind index"},
      {"--integrale", nullptr, "search the full text of the contents (--kind integrale)"},
      kRoot,
      kFile,
      {"--world", "N",
       "a world byte: only the results of the worlds whose bits it holds (4: world 4; 6: "
       "worlds 2 and 4; 0, the default: every world); for the full text, the base groups "
       "(1: bases 0 to 18 and 25; 2: bases 19 to 27 but 25, and 34; 3: both)"},
      {"--offset", "N", "skip the first N results (0)"},
      {"--limit", "N", "show at most N results (20; 0: all)"},
      {"--json", nullptr, "one JSON object for scripts: the analysis, the total and the rows"},
      {"--raw", nullptr, "one line per result: label, a tab, the element string"}}},
    {"serve", VerbServe,
     "serve [--listen HOST:PORT] [--root KEY] [--file FILE] [--threads N] [--log]",
     "the encyclopedia's search in a web page",
     "Starts a manager as the encyclopedia's interface does (ProgID, RegistryRoot, Load) and "
     "serves a search page with its JSON API over HTTP: the kinds of search the engine "
     "answers, the world filter, the rows of a request with paging, the alphabetical keyword "
     "list around the word typed and an article view. The page shows the merge's progress "
     "while Load runs; every method is tried once after Load and the page offers only what "
     "answers. The routes, their parameters and answers are in docs/serve.md.\n\n"
     "The server listens on the loopback address unless told otherwise; a worker pool of "
     "--threads threads answers requests on the one manager. SIGINT (Ctrl-C) or SIGTERM ends "
     "it. KEY defaults to SOFTWARE\\Dorvale\\Encyclopedie, the installation tools/demo.sh "
     "makes.",
     {{"--listen", "HOST:PORT",
       "the address to listen on (127.0.0.1:8080; port 0: any free port, printed at start)"},
      kRoot,
      kFile,
      {"--threads", "N", "worker threads answering requests (8)"},
      {"--log", nullptr, "one line per request on standard error"}}},
    {"setup", VerbSetup,
     "setup --root KEY --index DIR --deliveries DIR --data DIR --gui DIR [--language L] "
     "[--proximity N] [--create]",
     "write an installation's settings",
     "Writes INDEX_PATH, LIVR_INDEX_PATH, DATA_PATH, LANGUAGE and PROXIMITE_FT under "
     "HKEY_LOCAL_MACHINE\\KEY and GUI_PATH under HKEY_LOCAL_MACHINE\\SOFTWARE\\Dorvale\\shared, "
     "each folder absolute with its final '/'. Every folder is checked before anything is "
     "written. A missing folder is made inside an existing folder, or inside the "
     "installation's own new folder (a missing parent that two of the folders share, itself in "
     "an existing folder); any other missing parent is refused unless --create is given, so "
     "that a mistyped path does not grow a tree of folders.",
     {kRoot,
      {"--index", "DIR", "where the catalogue lives (INDEX_PATH)"},
      {"--deliveries", "DIR", "where delivered index files arrive (LIVR_INDEX_PATH)"},
      {"--data", "DIR", "the data folder, with Bases.txt (DATA_PATH)"},
      {"--gui", "DIR", "the folder of the gauge bitmaps (GUI_PATH)"},
      {"--language", "L", "LANGUAGE (FRANCAIS)"},
      {"--proximity", "N", "PROXIMITE_FT, the word distance of \"pres de\" (5)"},
      {"--create", nullptr, "make every missing parent folder"}}},
    {"shell", VerbShell, "shell --root KEY [--file FILE]",
     "one manager, one method call per input line",
     "Starts one manager and reads lines from standard input, each \"METHOD ARG...\" as with "
     "call (quotes keep spaces, \\ escapes). `help` lists the methods with their arguments, "
     "`help PREFIX` those whose names begin with PREFIX, `quit` ends; a line starting with # is "
     "a comment. A unique beginning of a method name stands for the method (GetNbB: "
     "GetNbBase); an ambiguous one is answered with the methods it begins. Control bytes in "
     "the output are shown escaped (\\x07). Every error names its input line, in order with "
     "the output; the exit code is 1 when any call failed.",
     {kRoot, kFile}},
    {"spelling", VerbSpelling, "spelling WORD [--root KEY] [--file FILE]",
     "a word of the word list and its definitions",
     "Starts a manager and shows WORD as the word list stores it (SearchExisteCombi, "
     "SearchGraphie: its spelling, class and letter count), then its definitions "
     "(SearchDefGraphie): the dictionary articles filed under it, with their labels and titles. "
     "A word missing from the list gets the closest words of the list instead. The rows are "
     "French.",
     {kRoot, kFile}},
    {"storage", VerbStorage,
     "storage list FILE\n"
     "storage cat FILE PATH [--expand]\n"
     "storage pack DIR FILE [--compress]\n"
     "storage unpack FILE DIR [--expand]",
     "look into and make compound files",
     "list shows the tree of a compound file with stream sizes; cat writes one stream's bytes "
     "to standard output (PATH uses /); pack makes a compound file from a folder (folders "
     "become storages, files streams); unpack does the reverse. pack and unpack work in a "
     "temporary place and rename it, so a failure changes nothing.",
     {{"--expand", nullptr, "cat, unpack: expand streams written compressed (ZIP blocks)"},
      {"--compress", nullptr, "pack: compress every stream as the stream writer does"}}},
    {"themes", VerbThemes, "themes TEXT [--world N] [--limit N] [--root KEY] [--file FILE]",
     "the senses filed under the themes a request names",
     "Starts a manager, analyses TEXT (AnalyseChaineRecherche) and runs the thematic search "
     "(RechercheThematique): the index RECH turns the request, its words and their canonical "
     "forms into themes, RTHEGP gives the senses filed under them; a word that names no theme "
     "with senses is searched as a keyword. Prints whether the request names themes "
     "(ExisteDansRECH), then the label, base, identifiers and worlds of each sense. The rows are "
     "French.",
     {{"--world", "N",
       "a world byte: only the senses of the worlds whose bits it holds (0, the default: every "
       "world)"},
      {"--limit", "N", "show at most N rows (20; 0: all)"}, kRoot, kFile}},
    {"typelib", VerbTypelib,
     "typelib MODULE\n"
     "typelib --reg {LIBID} [M.m]",
     "show a type library",
     "Prints the interfaces, methods (with DISPIDs and vtable slots) and classes of the type "
     "library embedded in MODULE, or of the registered library LIBID (version 1.0 unless M.m "
     "is given).",
     {{"--reg", "{LIBID}", "the registered library with that identifier"}}},
    {"unregister", VerbUnregister, "unregister", "remove the modules' registration",
     "Calls DllUnregisterServer of QXZipUnzip.so and QXIndex3.so (the same modules as "
     "register).",
     {}},
    {"words", VerbWords,
     "words [--begins X] [--ends Y] [--class N | --length N] [--limit N] [--root KEY] "
     "[--file FILE]",
     "words of the word list by beginning and ending",
     "Starts a manager and runs the search by beginning and ending of the word list "
     "(SearchByDebFin): the words that begin with X and end with Y (letter case and accents "
     "ignored), of one class or one length. Prints each word (its spelling, SearchGraphie), "
     "class and letter count. The rows are French.",
     {{"--begins", "X", "the beginning of the words"},
      {"--ends", "Y", "the ending of the words"},
      {"--class", "N", "words of class N only (docs/sample.md)"},
      {"--length", "N", "words of N letters only"},
      {"--limit", "N", "show at most N rows (20; 0: all)"}, kRoot, kFile}},
    {"year", VerbYear, "year N [--limit N] [--root KEY] [--file FILE]",
     "the articles of a year",
     "Starts a manager, says whether N is a date (EstUneDate) and runs the chronology search "
     "(RechercheChrono): the articles that the index CHRONO files under the year N. Prints the "
     "base, identifier and title of each (chronology identifiers of the sample: base x 2^22 + "
     "IDL, docs/sample.md). The rows are French.",
     {{"--limit", "N", "show at most N rows (20; 0: all)"}, kRoot, kFile}},
    {"zip", VerbZip,
     "zip test FILE\n"
     "zip expand FILE OUT\n"
     "zip compress FILE OUT [LEVEL]",
     "look into and make ZIP blocks",
     "test checks a ZIP block (member, sizes, CRC, expansion); expand writes its expanded "
     "bytes to OUT; compress makes a ZIP block of FILE at LEVEL (0 to 12, 1 by default) as the "
     "QXZipUnzip component does.",
     {}},
};

}  // namespace

// Gives other files their view of the whole table, which the unnamed namespace otherwise keeps to
// this file. The result is a reference to the one constant vector, so nothing is copied, and the
// entries keep their addresses until the program ends. They come in the order written above, so a
// listing made by walking the vector is alphabetical only as long as the entries are. The vector
// is filled during start-up, before main runs; an initialiser of a global object in another file
// must not call this, because the order of such initialisers between files is not fixed.
const std::vector<Verb>& Verbs() { return kVerbs; }

// Finds the entry for a verb name by walking the table from the start, which does not depend on
// the alphabetical order. The pointer returned leads into kVerbs itself: the caller may keep it
// for the life of the program and must not delete it. Through it the caller reaches the function
// to run as well as the texts and options of the same verb. The word "help" has no entry, so
// asking for it gives null, as for an unknown verb, and a caller has to deal with it apart from
// the table.
const Verb* FindVerb(const std::string& name) {
  // The loop variable has to be a reference: with a copy, &v would be the address of a local that
  // is gone after the return. The comparison below is between a std::string and a C string, so it
  // compares characters, not pointers, and needs a non-null name in every entry. It is exact in
  // length and letter case: "reg" finds reg and not register, while "Reg" and "regis" find
  // nothing; the shortened names that shell accepts for methods do not apply to verbs. The first
  // match wins, so a second entry with the same name would appear in Verbs() but could not be
  // reached here.
  for (const Verb& v : kVerbs)
    if (name == v.name) return &v;
  // Reached when no entry has this name, which includes the empty string, since every name in the
  // table has at least one letter. Nothing is printed here, so the caller must test for null
  // before it uses run or any text of the entry, and report the unknown verb itself.
  return nullptr;
}

}  // namespace qx::tool
