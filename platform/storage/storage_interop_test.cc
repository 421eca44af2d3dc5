// Files we write read by other implementations (Debian's python3-olefile
// and libgsf's gsf tool), and files they write read by us, byte for byte.

#include <gtest/gtest.h>
#include <qx/comptr.h>
#include <qx/storage.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/storage/storage_test_util.h"
#include "tests/support/testsupport.h"

namespace qx::storage_test {

using qx::com::ComPtr;
namespace {

// Bitwise CRC-32 with the reflected polynomial, the same checksum as Python's zlib.crc32, so both
// sides can be compared as text. An empty string gives 0, since the final inversion undoes the
// initial value.
uint32_t Crc32(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char ch : s) {
    c ^= ch;
    // The subtraction turns the low bit into a mask: 1 becomes all ones and applies the
    // polynomial, 0 leaves just the shift.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

bool RunCommand(const std::string& cmd, std::string* out) {
  return qx::test::RunShell(cmd, out) == 0;
}

// A Python with olefile, or empty.
std::string PythonWithOlefile() {
  // The import itself is the probe: an interpreter without the module exits with an error and the
  // next one is tried. The fixed path goes first because the python3 found on PATH may be another
  // installation.
  for (const char* py : {"/usr/bin/python3", "python3"}) {
    std::string out;
    if (RunCommand(std::string(py) + " -c 'import olefile' 2>/dev/null", &out)) return py;
  }
  return "";
}

// What the test file holds: path (with "/") -> content.
std::map<std::string, std::string> Sample() {
  // The sizes are chosen around the 4096-byte cutoff: 4095 bytes still belong in the mini stream,
  // 4096 and 4097 in regular sectors. "Big" is 9437184 bytes, or 18432 sectors of 512 bytes; at
  // 128 entries per FAT sector that takes 144 FAT sectors, more than the 109 the header can list,
  // so the file also needs a DIFAT sector.
  return {
      {"Content", Pattern(100, 1)},
      {"Empty", ""},
      {"Edge4095", Pattern(4095, 2)},
      {"Edge4096", Pattern(4096, 3)},
      {"Edge4097", Pattern(4097, 4)},
      {"IndexPrimaire/KEYWORD/Content", Pattern(30, 5)},
      {"IndexPrimaire/KEYWORD/0/Array", Pattern(70000, 6)},
      {"IndexPrimaire/KEYWORD/1/Array", Pattern(3000, 7)},
      {"Big", Pattern(9 << 20, 8)},
      {"Accentué", Pattern(10, 9)},
  };
}

// Builds the file from Sample(), creating storages as paths first need them. The file is closed
// when root goes out of scope, so callers can hand it to another program at once. A failed ASSERT
// leaves only this function; the calling test carries on.
void WriteSample(const std::string& file) {
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(U(file).c_str(), kCreateMode, 0, root.Put()), S_OK);
  for (const auto& [path, data] : Sample()) {
    ComPtr<IStorage> at = root;
    size_t from = 0, slash;
    // Each part before a slash is a storage, the rest is the stream name.
    // "IndexPrimaire/KEYWORD/0/Array" has slashes at 13, 21 and 23, so three storages are entered
    // and "Array" starts at 24.
    while ((slash = path.find('/', from)) != std::string::npos) {
      std::u16string part = U(path.substr(from, slash - from));
      ComPtr<IStorage> next = OpenSub(at.Get(), part, kChildRW);
      if (!next) {
        // Paths share prefixes, so a storage is created only when it can't be opened:
        // "IndexPrimaire" is made for the first path below it and reopened for the others.
        ASSERT_EQ(at->CreateStorage(part.c_str(), kChildRW, 0, 0, next.Put()), S_OK);
      }
      at = std::move(next);
      from = slash + 1;
    }
    PutStream(at.Get(), U(path.substr(from)), data);
  }
}

TEST(StorageInterop, OlefileReadsWhatWeWrite) {
  std::string py = PythonWithOlefile();
  if (py.empty()) GTEST_SKIP() << "python3 with olefile not installed";
  test::TempDir dir;
  const std::string file = dir.File("ours.cfb");
  WriteSample(file);
  const std::string script = dir.File("read.py");
  // The script prints one line per stream: path, length and CRC, separated by tabs. With
  // raise_defects set, olefile throws on structural defects it would otherwise tolerate, which
  // makes the command fail.
  ASSERT_TRUE(test::WriteFile(
      script,
      "import sys, zlib, olefile\n"
      "assert olefile.isOleFile(sys.argv[1])\n"
      "ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)\n"
      "for p in ole.listdir(streams=True, storages=False):\n"
      "    d = ole.openstream(p).read()\n"
      "    name = '/'.join(p)\n"
      "    sys.stdout.buffer.write(('%s\\t%d\\t%08x\\n' % (name, len(d), zlib.crc32(d) & "
      "0xffffffff)).encode('utf-8'))\n"));
  std::string out;
  ASSERT_TRUE(RunCommand(py + " " + script + " " + file, &out)) << out;
  std::string expected;
  std::map<std::string, std::string> lines;
  for (const auto& [path, data] : Sample()) {
    char buf[64];
    // Has to match the script's format exactly; the empty stream gives "Empty", 0 and 00000000.
    snprintf(buf, sizeof buf, "\t%zu\t%08x", data.size(), Crc32(data));
    lines[path] = path + buf;
  }
  std::map<std::string, std::string> got;
  size_t from = 0, nl;
  while ((nl = out.find('\n', from)) != std::string::npos) {
    std::string line = out.substr(from, nl - from);
    got[line.substr(0, line.find('\t'))] = line;
    from = nl + 1;
  }
  // Keyed by path, so the order in which olefile lists the streams doesn't matter, while a missing
  // or an extra stream still fails.
  EXPECT_EQ(got, lines);
}

bool HaveGsf() {
  std::string out;
  return RunCommand("gsf --help >/dev/null 2>&1", &out);
}

TEST(StorageInterop, GsfReadsWhatWeWrite) {
  if (!HaveGsf()) GTEST_SKIP() << "gsf (libgsf-bin) not installed";
  test::TempDir dir;
  const std::string file = dir.File("ours.cfb");
  WriteSample(file);
  // One stream in regular sectors whose last sector holds a single byte (4097 = 8 * 512 + 1), one
  // nested three storages deep, and one small enough for the mini stream.
  for (const char* path : {"Edge4097", "IndexPrimaire/KEYWORD/0/Array", "Content"}) {
    std::string out;
    ASSERT_TRUE(RunCommand("gsf cat " + file + " " + path + " 2>/dev/null", &out)) << path;
    EXPECT_TRUE(out == Sample()[path]) << path;
  }
}

TEST(StorageInterop, WeReadWhatGsfWrites) {
  if (!HaveGsf()) GTEST_SKIP() << "gsf (libgsf-bin) not installed";
  test::TempDir dir;
  const std::string src = dir.File("src");
  std::string out;
  ASSERT_TRUE(RunCommand("mkdir -p " + src + "/sub/deeper", &out));
  const std::map<std::string, std::string> files = {
      {"small", Pattern(10, 1)},       {"mini", Pattern(4095, 2)},
      {"regular", Pattern(4096, 3)},   {"large", Pattern(1 << 20, 4)},
      {"sub/inner", Pattern(5000, 5)}, {"sub/deeper/leaf", Pattern(1, 6)},
  };
  for (const auto& [path, data] : files) ASSERT_TRUE(test::WriteFile(src + "/" + path, data));
  const std::string ole = dir.File("gsf.ole");
  // Runs from inside src so that the entries get relative names; a relative output path would
  // therefore land in src. Naming "sub" brings in its nested files too.
  ASSERT_TRUE(RunCommand(
      "cd " + src + " && gsf createole " + ole + " small mini regular large sub >/dev/null 2>&1",
      &out));

  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(U(ole).c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()), S_OK);
  std::string got;
  for (const char* name : {"small", "mini", "regular", "large"}) {
    ASSERT_EQ(GetStream(root.Get(), U(name), &got), S_OK) << name;
    EXPECT_TRUE(got == files.at(name)) << name;
  }
  ComPtr<IStorage> sub = OpenSub(root.Get(), u"sub", kChildRead);
  ASSERT_TRUE(sub);
  ASSERT_EQ(GetStream(sub.Get(), u"inner", &got), S_OK);
  EXPECT_TRUE(got == files.at("sub/inner"));
  ComPtr<IStorage> deeper = OpenSub(sub.Get(), u"deeper", kChildRead);
  ASSERT_TRUE(deeper);
  ASSERT_EQ(GetStream(deeper.Get(), u"leaf", &got), S_OK);
  EXPECT_EQ(got, files.at("sub/deeper/leaf"));
  deeper = nullptr;
  sub = nullptr;
  root = nullptr;

  // Adding to their file keeps it readable by them.
  ASSERT_EQ(StgOpenStorage(U(ole).c_str(), nullptr, kOpenRW, nullptr, 0, root.Put()), S_OK);
  PutStream(root.Get(), u"added", Pattern(6000, 7));
  // Releasing the root writes the changes out and closes the file, which gsf needs before it reads
  // it.
  root = nullptr;
  ASSERT_TRUE(RunCommand("gsf cat " + ole + " added 2>/dev/null", &out));
  EXPECT_TRUE(out == Pattern(6000, 7));
  // An older stream is read again to show that the addition left its sector chain intact.
  ASSERT_TRUE(RunCommand("gsf cat " + ole + " large 2>/dev/null", &out));
  EXPECT_TRUE(out == files.at("large"));
}

// A version 4 file (4096-byte sectors), built byte by byte: header, FAT in
// sector 0, directory in sector 1, a 5000-byte stream in sectors 2-3, the
// mini stream in sector 4 and the mini FAT in sector 5.
std::string Version4File(const std::string& big, const std::string& small) {
  // The layout is fixed, so the contents must fit it: big needs two sectors (4097 to 8192 bytes),
  // small two 64-byte mini sectors (65 to 128 bytes). Numbers are copied in host byte order, which
  // has to be little-endian.
  const size_t ss = 4096;
  std::string f(ss * 7, '\0');
  auto put16 = [&](size_t at, uint16_t v) { memcpy(&f[at], &v, 2); };
  auto put32 = [&](size_t at, uint32_t v) { memcpy(&f[at], &v, 4); };
  auto put64 = [&](size_t at, uint64_t v) { memcpy(&f[at], &v, 8); };
  const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  memcpy(&f[0], sig, 8);
  put16(24, 0x3E);
  put16(26, 4);
  put16(28, 0xFFFE);
  put16(30, 12);
  put16(32, 6);
  put32(40, 1);  // directory sectors
  put32(44, 1);  // FAT sectors
  put32(48, 1);  // first directory sector
  put32(56, 4096);
  put32(60, 5);  // first mini FAT sector
  put32(64, 1);
  put32(68, 0xFFFFFFFE);
  put32(72, 0);
  put32(76, 0);
  for (int i = 1; i < 109; ++i) put32(76 + 4 * i, 0xFFFFFFFF);
  // The header fills a whole sector here, so sector 0 starts at 4096 and sector 5 at 24576.
  auto sect = [&](uint32_t s) { return size_t(s + 1) * ss; };
  // Indexed by sector: the FAT marks itself, the directory is one sector long, 2 leads to 3 where
  // the big stream ends, and the mini stream and mini FAT take one sector each.
  const uint32_t fat[6] = {0xFFFFFFFD, 0xFFFFFFFE, 3, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE};
  for (uint32_t i = 0; i < 1024; ++i) put32(sect(0) + 4 * i, i < 6 ? fat[i] : 0xFFFFFFFF);
  auto entry = [&](int i, const std::u16string& name, uint8_t type, uint8_t colour, uint32_t left,
                   uint32_t right, uint32_t child, uint32_t start, uint64_t size) {
    size_t at = sect(1) + 128 * size_t(i);
    for (size_t c = 0; c < name.size(); ++c) put16(at + 2 * c, name[c]);
    // The length is in bytes and counts the terminator: "Root Entry" gives 22.
    put16(at + 64, uint16_t((name.size() + 1) * 2));
    f[at + 66] = char(type);
    f[at + 67] = char(colour);
    put32(at + 68, left);
    put32(at + 72, right);
    put32(at + 76, child);
    put32(at + 116, start);
    put64(at + 120, size);
  };
  const uint32_t none = 0xFFFFFFFF;
  // The root entry's start and size describe the mini stream: sector 4, 128 bytes, which is two
  // mini sectors. "Small" is the right sibling of "Big" because shorter names sort first.
  entry(0, u"Root Entry", 5, 1, none, none, 1, 4, 128);
  entry(1, u"Big", 2, 1, none, 2, none, 2, big.size());
  entry(2, u"Small", 2, 0, none, none, none, 0, small.size());
  for (int i = 3; i < 32; ++i) entry(i, u"", 0, 0, none, none, none, 0, 0);
  // entry() stores a length of 2 for an empty name, but an unused entry must have 0.
  for (int i = 3; i < 32; ++i) put16(sect(1) + 128 * size_t(i) + 64, 0);
  memcpy(&f[sect(2)], big.data(), big.size());
  memcpy(&f[sect(4)], small.data(), small.size());
  // Mini sector 0 leads to 1, which ends the chain of "Small".
  put32(sect(5), 1);
  put32(sect(5) + 4, 0xFFFFFFFE);
  for (uint32_t i = 2; i < 1024; ++i) put32(sect(5) + 4 * i, 0xFFFFFFFF);
  return f;
}

TEST(StorageInterop, ReadsAndExtendsVersion4Files) {
  test::TempDir dir;
  const std::string file = dir.File("v4.cfb");
  const std::string big = Pattern(5000, 1), small = Pattern(100, 2);
  ASSERT_TRUE(test::WriteFile(file, Version4File(big, small)));
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(U(file).c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()), S_OK);
  std::string got;
  ASSERT_EQ(GetStream(root.Get(), u"Big", &got), S_OK);
  EXPECT_TRUE(got == big);
  ASSERT_EQ(GetStream(root.Get(), u"Small", &got), S_OK);
  EXPECT_TRUE(got == small);
  root = nullptr;

  ASSERT_EQ(StgOpenStorage(U(file).c_str(), nullptr, kOpenRW, nullptr, 0, root.Put()), S_OK);
  // 300 bytes go into the mini stream, which has to grow past its 128 bytes; the 100000 bytes
  // below take 25 new regular sectors.
  PutStream(root.Get(), u"Added", Pattern(300, 3));
  PutStream(root.Get(), u"AddedBig", Pattern(100000, 4));
  root = nullptr;
  ASSERT_EQ(StgOpenStorage(U(file).c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()), S_OK);
  for (const auto& [name, data] :
       std::map<std::u16string, std::string>{{u"Big", big},
                                             {u"Small", small},
                                             {u"Added", Pattern(300, 3)},
                                             {u"AddedBig", Pattern(100000, 4)}}) {
    ASSERT_EQ(GetStream(root.Get(), name, &got), S_OK);
    EXPECT_TRUE(got == data);
  }
  root = nullptr;

  std::string py = PythonWithOlefile();
  // Returns instead of skipping, since the checks with our own reader have already run.
  if (py.empty()) return;
  std::string out;
  ASSERT_TRUE(RunCommand(py +
                             " -c \"import olefile,sys; o=olefile.OleFileIO(sys.argv[1], "
                             "raise_defects=olefile.DEFECT_INCORRECT); "
                             "print(len(o.openstream('AddedBig').read()))\" " +
                             file,
                         &out))
      << out;
  EXPECT_EQ(out, "100000\n");
}

}  // namespace
}  // namespace qx::storage_test
