// Writes the seed corpus of every fuzz target: inputs made with the
// project's own writers (compound files, ZIP blocks, registry files,
// archives, records, element strings) and a few by hand (bitmaps).
// Usage: fuzz_seeds OUT_DIR  (makes OUT_DIR/<target>/seed-NN for each
// target). tools/fuzz.sh --seeds runs it into fuzz/corpus.
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/memory.h>
#include <qx/qxzipunzip.h>
#include <qx/storage.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/core/archive.h"
#include "engine/core/flux.h"
#include "fuzz/fuzz.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "records/records.h"

namespace {

using qx::com::ComPtr;

// Set by main before the first seed is written.
std::string g_out;

// Numbers the seeds of each target from 00 in the order of the calls, so a call inserted earlier
// renames those after it. A plain literal passed as bytes stops at its first NUL; data with NULs
// needs a std::string built with an explicit length.
void Seed(const std::string& target, const std::string& bytes) {
  static std::map<std::string, int> counts;
  const std::string dir = g_out + "/" + target;
  std::filesystem::create_directories(dir);
  char name[32];
  std::snprintf(name, sizeof name, "/seed-%02d", counts[target]++);
  qx::fuzz::Require(qx::fuzz::WriteFile(dir + name, bytes), "writing a seed");
}

// A file that can't be opened gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Makes n bytes of repeatable text. As 5 and 8 share no factor, the index visits all eight words
// before repeating: seed 1 takes words 1, 6, 3, 0, 5, 2, 7, 4. The final resize may cut the last
// word short.
std::string Text(size_t n, int seed) {
  std::string s;
  const char* words[] = {"cheval ",   "chevaux ",   "arc ",  "de ",
                         "triomphe ", "\xE9t\xE9 ", "1789 ", "XIXe "};
  for (size_t i = 0; s.size() < n; ++i) s += words[(i * 5 + seed) % 8];
  s.resize(n);
  return s;
}

void PutStream(IStorage* stg, const char16_t* name, const std::string& data) {
  ComPtr<IStream> s;
  qx::fuzz::Require(SUCCEEDED(stg->CreateStream(
                        name, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, s.Put())),
                    "a seed stream");
  // Empty data still leaves a stream behind, one of zero length.
  if (!data.empty()) s->Write(data.data(), ULONG(data.size()), nullptr);
}

// Compound files: empty, mini streams, a regular stream, nested storages.
void CompoundFiles() {
  const std::string file = qx::fuzz::WorkDir() + "/seed.cfb";
  const std::u16string name = qx::text::Utf8ToUtf16(file);
  // Each shape adds to the one before it: 0 is a bare root and 1 has a 60-byte stream. All four
  // reuse the same path, which STGM_CREATE lets them overwrite.
  for (int shape = 0; shape < 4; ++shape) {
    ComPtr<IStorage> root;
    qx::fuzz::Require(
        SUCCEEDED(StgCreateDocfile(
            name.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, root.Put())),
        "a seed file");
    if (shape >= 1) PutStream(root.Get(), u"Content", Text(60, 1));
    if (shape >= 2) {
      // 4200 bytes is past the format's 4096-byte limit for mini streams, so this one gets regular
      // sectors while the short ones share the mini stream.
      PutStream(root.Get(), u"big", Text(4200, 2));
      ComPtr<IStorage> sub;
      root->CreateStorage(u"KEYWORD", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, sub.Put());
      PutStream(sub.Get(), u"IndexPage", Text(300, 3));
      PutStream(sub.Get(), u"a", "");
    }
    // Thirteen more siblings, "a" to "m", make the root's directory larger. The letter's code is
    // also the length, from 97 to 109 bytes.
    if (shape == 3)
      for (char16_t c = u'a'; c <= u'm'; ++c)
        PutStream(root.Get(), std::u16string(1, c).c_str(), Text(c, c));
    // Releases the root so that the file is complete and no longer held exclusively when ReadAll
    // opens it.
    root = nullptr;
    Seed("cfb", ReadAll(file));
  }
}

// Both blocks are used directly as pointers, without GlobalLock: a GMEM_FIXED handle is the
// address itself, and the output block is read in the same way. The caller owns the output, so
// both are freed here once the bytes are copied.
std::string Zip(IQXZipUnzip* zip, const std::string& data) {
  HGLOBAL in = GlobalAlloc(GMEM_FIXED, data.size());
  if (!data.empty()) std::memcpy(in, data.data(), data.size());
  HGLOBAL out = nullptr;
  DWORD n = 0;
  qx::fuzz::Require(zip->CompressBlock(in, DWORD(data.size()), &out, &n) == S_OK,
                    "compressing a seed");
  std::string z(static_cast<const char*>(out), n);
  GlobalFree(out);
  GlobalFree(in);
  return z;
}

// Needs the component registered first, which main does, as it is created through
// CoCreateInstance.
void ZipBlocks() {
  ComPtr<IQXZipUnzip> zip;
  qx::fuzz::Require(SUCCEEDED(CoCreateInstance(CLSID_QXZipUnzip, nullptr, CLSCTX_INPROC_SERVER,
                                               IID_IQXZipUnzip, zip.PutVoid())),
                    "the component");
  for (const std::string& d : {std::string(), std::string("a"), Text(200, 1), Text(3000, 2)}) {
    const std::string z = Zip(zip.Get(), d);
    Seed("zip", z);
    Seed("zipcodec", z);
  }
  // A local header's signature with nothing after it, so the input ends where the header's fields
  // should begin.
  Seed("zip", "PK\x03\x04");
  qx::engine::ArchiveWriter w;
  w.WriteStringArray({"KEYWORD", "TITRE", "ATLAS"});
  w.WriteWordArray({1, 2, 0xFFFF});
  // The same archive bytes go in plain and then compressed, followed by an empty input and one
  // that stops halfway through the ZIP signature.
  Seed("flux", w.bytes());
  Seed("flux", Zip(zip.Get(), w.bytes()));
  Seed("flux", "");
  Seed("flux", "PK");
}

void RegistryFiles() {
  const std::string file = qx::fuzz::WorkDir() + "/seed.reg";
  // Removes what an earlier run left, so that the seed holds only the keys written below.
  std::filesystem::remove(file);
  // Must come before the first registry call, since the seed is read back from this file.
  setenv("QX_REGISTRY", file.c_str(), 1);
  qx::registry::COXRegistry r;
  qx::fuzz::Require(r.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\QXIndex3", KEY_ALL_ACCESS, true),
                    "a key");
  r.SetValue("INDEX_PATH", "C:\\Orvane\\Index\\");
  r.SetValue("LANGUAGE", "FRA");
  r.SetValue("PROXIMITE_FT", DWORD(5));
  r.Close();
  const BYTE bin[] = {1, 2, 0xFF};
  HKEY k = nullptr;
  RegCreateKeyExW(HKEY_CLASSES_ROOT,
                  u"CLSID\\{9FA65AFD-73FF-11D2-8A0B-00A0C9A0F9F2}\\InprocServer32", 0, nullptr, 0,
                  KEY_ALL_ACCESS, nullptr, &k, nullptr);
  // Sizes are in bytes and include the terminator: 16 characters and a NUL make 17 UTF-16 units,
  // or 34 bytes.
  RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(u"/x/QXZipUnzip.so"), 34);
  RegSetValueExW(k, u"bin", 0, REG_BINARY, bin, sizeof bin);
  // The literal's own terminator serves as the second closing NUL: a, NUL, b, c, NUL, NUL are 6
  // units, or 12 bytes.
  RegSetValueExW(k, u"multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(u"a\0bc\0"), 12);
  RegCloseKey(k);
  Seed("registry", ReadAll(file));
  // Written by hand to cover the older REGEDIT4 form, with CRLF line ends, a single-byte accented
  // string, a dword, a default value and typed hex data.
  Seed("registry",
       "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\A]\r\n\"s\"=\"\xE9t\xE9\"\r\n\"d\"=dword:"
       "0000ff01\r\n"
       "@=hex(2):25,00,00,00\r\n\"q\"=hex(b):01,02,03,04,05,06,07,08\r\n");
  // The newer header with plain LF line ends, a short root name, escaped quotes and backslashes, a
  // deleted value, a deleted key and hex data continued on a second line.
  Seed("registry",
       "Windows Registry Editor Version "
       "5.00\n\n[HKLM\\SOFTWARE\\B]\n\"x\"=\"a\\\\b\\\"c\"\n\"y\"=-\n"
       "[-HKEY_CURRENT_USER\\Gone]\n[HKEY_CURRENT_USER\\C]\n\"l\"=hex:01,\\\n  02\n");
}

// Low byte first: 0x01020304 gives 04 03 02 01. The braces build the string from a list of chars,
// so zero bytes are kept.
std::string Le32(uint32_t v) {
  return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
std::string Le16(uint16_t v) { return std::string{char(v), char(v >> 8)}; }

// A BMP file by hand: information or core header, any depth, either row order.
std::string Bmp(int bits, int w, int h, bool core) {
  const int colours = bits <= 8 ? 1 << bits : 0;
  const int entry = core ? 3 : 4;
  // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3,
  // so 12 bytes.
  const int stride = ((w * bits + 31) / 32) * 4;
  const int rows = h < 0 ? -h : h;
  const int header = core ? 12 : 40;
  const int off = 14 + header + colours * entry;
  std::string f = "BM" + Le32(uint32_t(off + stride * rows)) + Le32(0) + Le32(uint32_t(off));
  if (core) {
    // The core header has 16-bit sizes and no sign for the row order, so it takes the row count.
    f += Le32(12) + Le16(uint16_t(w)) + Le16(uint16_t(rows)) + Le16(1) + Le16(uint16_t(bits));
  } else {
    // Here h keeps its sign: a negative height, stored as its two's complement, marks rows that
    // run from the top down.
    f += Le32(40) + Le32(uint32_t(w)) + Le32(uint32_t(h)) + Le16(1) + Le16(uint16_t(bits)) +
         Le32(0) + Le32(uint32_t(stride * rows)) + Le32(2835) + Le32(2835) + Le32(0) + Le32(0);
  }
  for (int c = 0; c < colours; ++c)
    f += std::string{char(c * 3), char(c * 5), char(c * 7)} + (core ? "" : "\0");
  for (int i = 0; i < stride * rows; ++i) f += char(i * 13);
  return f;
}

void Bitmaps() {
  Seed("bmp", Bmp(1, 9, 3, false));
  // Negative heights, here and in the 32-bit seed, give top-down rows; the others are stored
  // bottom-up.
  Seed("bmp", Bmp(4, 5, -4, false));
  Seed("bmp", Bmp(8, 6, 2, false));
  Seed("bmp", Bmp(24, 3, 3, false));
  Seed("bmp", Bmp(32, 2, -2, false));
  Seed("bmp", Bmp(8, 4, 2, true));
  // Dropping the 14 bytes of the file header leaves data that begins with the 40-byte information
  // header.
  Seed("bmp", Bmp(24, 5, 5, false).substr(14));  // a packed DIB
}

void Archives() {
  qx::engine::ArchiveWriter w;
  w.WriteByte(7);
  w.WriteWord(0x1234);
  w.WriteDword(0xFFFFFFFF);
  w.WriteLong(-5);
  // 70000 doesn't fit in 16 bits, so this count can't be written as a single word.
  w.WriteCount(70000);
  w.WriteString("cheval");
  // 300 characters are more than a one-byte length can tell.
  w.WriteString(std::string(300, 'x'));
  w.WriteStringArray({"a", "", "bc"});
  w.WriteWordArray({1, 2, 3});
  // The ten leading bytes match the writes above: 9 is their number, then comes one code per write
  // in the same order, with 5 twice for the two strings. Adding or moving a write means changing
  // this prefix too. The explicit length keeps its NUL.
  Seed("archive", std::string("\x09\x00\x01\x02\x03\x04\x05\x05\x06\x07", 10) + w.bytes());
  // The long forms of a count and a string, written by hand for short values.
  Seed("archive", std::string("\x02\x04\x05\xFF\xFF\x03\x00\x00\x00\xFF\xFF\xFF\x03\x00\x00\x00"
                              "abc",
                              19));
}

// Puts the selector byte first, then lets each record append its own encoding. A call takes
// records of one class only, since R is deduced from the list.
template <class R>
std::string Encoded(std::initializer_list<R> records, char selector) {
  std::string s(1, selector);
  for (const R& r : records) r.Encode(&s);
  return s;
}

// Each selector from 0 to 9 goes with one record class, so the numbers here must agree with the
// target's. The values include edges such as 0xFFFFFF, the largest in 24 bits, and 255, the
// largest in a byte.
void Records() {
  CQXEntreeChaine a, b, c;
  a.Init("cheval");
  b.Init("c\xF4t\xE9");
  c.Init("arc de triomphe");
  Seed("records", Encoded({a, b, c}, 0));
  Seed("records", Encoded({CQXEntreeID(med(1)), CQXEntreeID(med(0xFFFFFF))}, 1));
  Seed("records", Encoded({CQXEntreeValeur(-5, 7), CQXEntreeValeur(1789, 1789)}, 2));
  Seed("records", Encoded({CQXEntreeBaseID(2, med(7)), CQXEntreeBaseID(255, med(0))}, 3));
  Seed("records",
       Encoded({CQXInfoArticle(1, med(2), med(3)), CQXInfoArticle(1, med(2), med(4))}, 4));
  Seed("records", Encoded({CQXInfoSens(1, med(2), med(3), 5)}, 5));
  Seed("records", Encoded({CQXInfoSensPertinence(1, med(2), med(3), 5, 0x1F, 9)}, 6));
  Seed("records", Encoded({CQXInfoID(med(0x123456)), CQXInfoID(med(5))}, 7));
  Seed("records", Encoded({CQXInfoChaine("Paris"), CQXInfoChaine(std::string(600, '\xFF'))}, 8));
  Seed("records", Encoded({CQXInfoNULL(0), CQXInfoNULL(200)}, 9));
}

void Texts() {
  // Some literals are split because a hex escape takes every hex digit that follows: without the
  // break, the c of "cle" would be read as part of \xE8.
  for (const char* r : {"chevaux et cheval", "l'arc de triomphe", "\"arc de triomphe\" sauf Paris",
                        "cheval ou ane", "guerre pr\xE8s de 1789",
                        "XIXe si\xE8"
                        "cle",
                        "+chat -chien", "cheva*", "a/b|c//d|/", "12|-3|x|"})
    Seed("convert", r);
  // The first four bytes may be NUL, so strlen is applied only after them: "cheval|12|34|0|2|1"
  // has 18 characters, which makes a seed of 22 bytes.
  for (const char* e : {"\x00\x00\x00\x00"
                        "cheval|12|34|0|2|1",
                        "\x05\x00\x00\x00"
                        "|1|10|0|2|0",
                        "\x00\x00\x00\x00"
                        "a||9|1",
                        "\xC8\x00\x00\x00"
                        "2\x03"
                        "100\x07"
                        "200\x07\x03"
                        "7\x07"
                        "8\x07\x03"
                        "Paris\x07"
                        "Lyon",
                        "\x00\x00\x00\x00"
                        "5\x03"
                        "Paris"})
    Seed("element", std::string(e, 4 + std::strlen(e + 4)));
}

// Builds the target's input: a count byte and length-prefixed elements for each list, then the
// operation codes with their arguments.
void ResultLists() {
  auto list = [](std::initializer_list<std::string> elts) {
    std::string s(1, char(elts.size()));
    for (const std::string& e : elts) s += char(e.size()) + e;
    return s;
  };
  // The first two elements here and the first of b have the same numbers, 1|10|0|2|0, and differ
  // only in their text.
  const std::string a = list({"cheval|1|10|0|2|0", "|1|10|0|2|0", "arc|5|3|0|1|1", "b|7|3|0|1|0"});
  const std::string b = list({"x|1|10|0|2|0", "y|9|4|0|1|0", "|2|3|0|1|0"});
  // Codes are the case numbers of the target's switch. The first string is 0 with the 4-byte list
  // "5;3;", a Sort, then 1, an AND. In the third, 0A 09 removes index 9 - 8 = 1 and 0B 05 sets the
  // size to 5 - 4 = 1. The lengths are explicit because two strings begin with a NUL.
  for (const std::string& ops : {std::string("\x00\x04"
                                             "5;3;\x01",
                                             7),
                                 std::string("\x04\x05\x07\x06\x08\x09", 6),
                                 std::string("\x02\x03\x0D\x0A\x09\x0B\x05\x0C\x02\x03zz\x0F", 14),
                                 std::string("\x00\x04"
                                             "1;2;\x00\x03"
                                             "4;9\x0E\x01",
                                             13)})
    Seed("result_list", a + b + ops);
}

// The plain searches (fuzz/plain_fuzz.cc): a method byte, then the
// method's choices: list indexes (a byte below 200 or 240 picks a name or
// number of the target's lists), a raw search string (0, then a
// length-prefixed text) or a query made term by term (1, a shape byte,
// then per term a kind byte and a length-prefixed text after a 0, and the
// operator byte between terms).
void Plain() {
  auto text = [](const std::string& t) { return char(t.size()) + t; };
  // Bytes of a literal, NULs included.
  auto bytes = [](const char* s, size_t n) { return std::string(s, n); };
  // Types: 0 NOMS, 1 ANIMAUX, 2 VALEUR, 3 TITRES, 4 KEYWORD, 5 THEGP,
  // 6 THEGPNATREF, 7 KEYWORD1, 8 RECH, 9 LIENS; bases 0 1 2 -1 3; names
  // MANUEL atlas Dico FILM "".
  auto raw = [&](int method, int type, const std::string& query, int base = 0, int name = 0) {
    // The '\0' after the type announces a raw search string. The base and name bytes are indexes
    // into the lists above, not the values themselves.
    return std::string(1, char(method)) + char(type) + '\0' + text(query) + char(base) + char(name);
  };
  const struct {
    int method, type;
    const char* query;
  } kRaw[] = {
      {0, 0, "arc de triomphe"},     {0, 0, "arc*"},
      {0, 0, "*ette"},               {0, 0, "pomme *"},
      {0, 0, "* pomme"},             {0, 0, "\xA7mer"},
      {0, 0, "ET pomme"},            {0, 0, "pomme\xA4" "de\xA4terre*"},
      {0, 0, "poire OU pomme"},      {0, 0, "pomme OU *pomme"},
      {0, 1, "chat ET chien"},       {0, 1, "chat AND chien OU chat"},
      {0, 1, "*abc"},                {0, 1, "\xA7" "abc OU *bc"},
      {1, 2, "1900\xA4"},           {1, 2, "1789 OU 1920"},
      {1, 3, "le\xA4" "chat*"},     {1, 3, "le chat*"},
      {0, 4, "cheval et chat"},      {0, 4, "cheval sauf chat"},
      {0, 5, "cheval ou monture"},   {0, 6, "cheval"},
      {0, 7, "pays sauf France"},    {0, 2, "1789 est une date"},
      {0, 8, "chevalXY"},            {0, 0, ""},
      {0, 0, "*"},                   {2, 2, "1920"},
  };
  for (const auto& r : kRaw) Seed("plain", raw(r.method, r.type, r.query));
  // Base index 2 is base 2; in the next two seeds, name indexes 2 and 1 pick Dico and atlas.
  Seed("plain", raw(2, 0, "pomme OU poire", 2));
  Seed("plain", raw(3, 0, "*e", 0, 2));
  Seed("plain", raw(3, 1, "chat ET chien", 0, 1));
  // Queries made term by term: "*ette OU \xA7mer", "chat ET chien" (ends a
  // word, then exact), "50\xA4 OU 1600" on "VALEUR".
  Seed("plain", bytes("\x00\x00\x01\x01\x02\x00", 6) + text("ette") + bytes("\x02\x03\x00", 3) + text("mer"));
  // Read in order: method 0, type 1, 1 for a query made by terms, shape 1, then kind 0 and a 0
  // before the first text. Between the texts come the operator, the next kind and another 0.
  Seed("plain", bytes("\x00\x01\x01\x01\x00\x00", 6) + text("chat") + bytes("\x00\x00\x00", 3) + text("chien"));
  Seed("plain", bytes("\x01\x02\x01\x01\x8B\x00\x02\x0D\x00", 9));
  // Keyword paging: texts 0 "el", 1 "\xE9l", 3 "zo"; counts 1 2 3 5 -1.
  for (int m : {4, 6}) {
    Seed("plain", std::string(1, char(m)) + bytes("\x00\x02", 2));
    Seed("plain", std::string(1, char(m)) + bytes("\x01\x01", 2));
    Seed("plain", std::string(1, char(m)) + bytes("\x03\x05", 2));
    // 0xFF lies above the range that picks a listed name, so a typed text follows; the last byte
    // is the count's index, 1, which means 2.
    Seed("plain", std::string(1, char(m)) + "\xFF" + text("emacs") + "\x01");
  }
  Seed("plain", std::string(1, '\x05'));
  // Identifiers: 30, a list "30|5|", the secondary parts of MANUEL,
  // identifiers of NOMS in every base and in DICO, current number 300.
  Seed("plain", bytes("\x07\x00\x00", 3));
  Seed("plain", bytes("\x08\x00\x01\x02\x00\x01", 6));
  // 16777246 is 2^24 + 30, the identifier 30 with a bit set in the top byte.
  Seed("plain", bytes("\x08\x00\x00", 3) + text("30|5|-1|16777246|"));
  Seed("plain", bytes("\x09\x09\x00\x00", 4));
  Seed("plain", bytes("\x0A\x00\x00", 3));
  Seed("plain", bytes("\x0B\x00\x02\x00", 4));
  Seed("plain", bytes("\x0C\x00\x00\x00", 4));
  // Data streams: MANUEL_30, then a name typed.
  Seed("plain", bytes("\x0D\x00", 2));
  Seed("plain", bytes("\x0D\xFF", 2) + text("DICO_30"));
}

// The specialised searches: a method byte, five length-prefixed strings, a
// count and a world byte (fuzz/avancees_fuzz.cc).
void Avancees() {
  // Lays out one input at the fixed positions the target reads. The count goes low byte first, so
  // 9 becomes 09 00 00 00, and the world byte ends it.
  auto input = [](int method, std::initializer_list<std::string> strings, uint32_t count,
                  uint8_t world) {
    std::string s(1, char(method));
    size_t n = 0;
    for (const std::string& t : strings) {
      s += char(t.size()) + t;
      ++n;
    }
    // Strings left out become empty ones, a zero length byte each, so the count still falls after
    // exactly five. input(3, {"1789"}, 0, 0) gives 1 + 5 + 4 + 4 + 1 = 15 bytes.
    for (; n < 5; ++n) s += '\0';
    for (int i = 0; i < 4; ++i) s += char((count >> (8 * i)) & 0xFF);
    return s + char(world);
  };
  Seed("avancees", input(0, {"commune", "commune/", " |/", "\x01", ""}, 0, 2));
  Seed("avancees", input(1, {"Rennes ou Redon", "Rennes/Redon/", "", "\x01\x01", "\x05"}, 0, 0));
  Seed("avancees", input(2, {"XVIIe si\xE8" "cle"}, 0, 0));
  Seed("avancees", input(3, {"1789"}, 0, 0));
  Seed("avancees", input(4, {"re", "", "1|2|0|255"}, 0, 0));
  Seed("avancees", input(4, {"", "on", "3|9|7|7"}, 0, 0));
  Seed("avancees", input(5, {}, 0, 0));
  Seed("avancees", input(6, {"pomme de terre/cheval/xyz", "|0_6"}, 0, 0));
  Seed("avancees", input(7, {"pomme de terre/cheval/xyz"}, 0, 0));
  Seed("avancees", input(8, {"ch*", "|1_1"}, 0, 0));
  Seed("avancees", input(8, {"***********c", ""}, 0, 0));
  Seed("avancees", input(9, {"CHE", "l", "|0_6"}, 0, 0));
  Seed("avancees", input(10, {"1|2|3|9|", "\x04\x04\x04", ""}, 9, 0));
  Seed("avancees", input(11, {"CHEVAUX"}, 0, 0));
  Seed("avancees", input(12, {}, 0, 0));
}

// The paged target makes its index from the bytes: one seed per record
// class pair, with a few records, pages of one to six records and keys.
void PagedIndexes() {
  for (int pair = 0; pair < 10; ++pair) {
    for (int variant = 0; variant < 3; ++variant) {
      std::string s(4, '\0');
      // The other three bytes stay zero, so the Dword, low byte first, equals pair.
      s[0] = static_cast<char>(pair);  // Below(10) of the first Dword
      // The + 1 keeps the first state from being zero, where the xorshift steps below would stay
      // forever. Each of the 30 seeds starts from its own fixed value, so every run writes the
      // same 164 bytes for it.
      uint32_t x = 0x9E3779B9u * static_cast<uint32_t>(pair * 3 + variant + 1);
      for (int i = 0; i < 160; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s.push_back(static_cast<char>(x));
      }
      Seed("paged", s);
    }
  }
}

// Full-text requests as the target reads them: the five analysis strings
// (each a length byte, then its bytes), the base-group mask, the distance.
void FullText() {
  auto text = [](const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; };
  const struct {
    // Rows with two words have one byte in ops, and rows with a single word have none. The fourth
    // analysis string has no field here: the loop below sends it empty.
    const char *pivot, *words, *forms, *ops;
    char mask, distance;
  } requests[] = {
      {"cheval", "cheval/", " |/", "", 0, 5},
      {"chevaux", "chevaux/", "cheval|/", "", 1, 5},
      {"cheval station", "cheval/station/", " |/ |/", "\x07", 0, 5},
      {"cheval nation", "cheval/nation/", "", "\x04", 3, 2},
      {"nation station", "nation/station/", "", "\x05", 2, 0},
      {"cheval station", "cheval/station/", "chevaux|/", "\x06", 0, 9},
      {"*tion", "*tion/", "", "", 0, 5},
      {"*on", "*on/cheval/", " |/ |/", "\x05", 2, 5},
  };
  // The mask and distance are wrapped in one-character strings so that a zero is written as a
  // byte.
  for (const auto& r : requests)
    Seed("fulltext", text(r.pivot) + text(r.words) + text(r.forms) + text("") + text(r.ops) +
                         std::string(1, r.mask) + std::string(1, r.distance));
}

// qxindex serve's parameters: the length limit, the (name, value) pairs,
// then a text, each as the target reads them.
void ServeParams() {
  auto pairs = [](std::initializer_list<std::pair<int, std::string>> named) {
    std::string s(1, char(named.size()));
    // An odd first byte names kNames[byte % 5]: 5, 1, 7, 3, 9 for q, kind,
    // world, offset, limit.
    for (const auto& [name, value] : named)
      s += char(name % 2 ? name : name + 5) + (char(value.size()) + value);
    return s;
  };
  // The leading byte is the length limit, here 20 for the 6 characters of "cheval".
  Seed("serve_params", std::string("\x14") + pairs({{0, "cheval"}, {3, "20"}, {4, "20"}}) + "cheval");
  Seed("serve_params", std::string("\xC8") + pairs({{0, "c\xC3\xB4te"}, {2, "4"}}) + "\xC3\xA9" "cole et c\xC3\xB4te");
  // Two refusals in one seed: "kind" is given twice, and the text, only 3 characters against a
  // limit of 5, has no form in Windows-1252.
  Seed("serve_params", std::string("\x05") + pairs({{1, "motcle"}, {1, "index"}}) + "\xE2\x98\x83 \xF0\x9F\x90\xB4");
  // Holds a NUL, control characters, a stray FF, an overlong form, an encoded surrogate and a
  // sequence cut off at the end. It is an array so that sizeof counts past the NUL; the - 1 drops
  // the terminator.
  static const char kBad[] = "a\0b\x07\xC2\x85\xFF\xC0\xAF\xED\xA0\x80" "caf\xC3";
  Seed("serve_params", std::string("\x10") + pairs({{2, "256"}, {3, "-1"}, {4, "0007"}}) +
                           std::string(kBad, sizeof kBad - 1));
  // The pair's first byte is 0, an even value, so the name is read from the input: "limt", which
  // is not a known parameter. The text has 4 characters against a limit of 3.
  Seed("serve_params", std::string("\x03\x01\x00\x04limt\x01x", 10) + "\xE2\x82\xAC\xC5\x93uf");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT_DIR\n");
    return 2;
  }
  g_out = argv[1];
  // Comes before ZipBlocks, which creates the component. RegistryFiles runs after that and leaves
  // QX_REGISTRY pointing at its own file for the rest of the process.
  qx::fuzz::RegisterZipComponent();
  CompoundFiles();
  ZipBlocks();
  RegistryFiles();
  Bitmaps();
  Archives();
  Records();
  Texts();
  ResultLists();
  FullText();
  Avancees();
  Plain();
  PagedIndexes();
  ServeParams();
  return 0;
}
