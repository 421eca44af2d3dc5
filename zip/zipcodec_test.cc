// The ZIP codec: round trips, archives of other writers (Info-ZIP zip and
// Python's zipfile, run when installed), hand-made streamed forms, damaged
// input and the cap.
#include "zip/zipcodec.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testsupport.h"

namespace qx::zip {
namespace {

using Bytes = std::vector<uint8_t>;

// The generator is seeded explicitly and std::mt19937 is fixed by the C++ standard, so the same n
// and seed give the same bytes on every run and a failing case can be repeated.
Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

// French-looking text with repeats, as index data compress.
Bytes Text(size_t n) {
  // The count must stay in step with the % 10 below, which picks the index.
  static const char* words[] = {"encyclopédie ", "article ", "index ", "mot-clé ", "sens ",
                                "chronologie ",  "atlas ",   "thème ", "1789 ",    "Paris "};
  std::mt19937 rng(7);
  Bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % 10];
    // char_traits length counts bytes, not letters, so an accented letter stored as several bytes
    // goes in whole.
    b.insert(b.end(), w, w + std::char_traits<char>::length(w));
  }
  // The loop stops at or past n, usually in the middle of a word; cutting back makes the length
  // exact, which tests such as the cap at 4999 and 5000 bytes rely on.
  b.resize(n);
  return b;
}

Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Passes the cap explicitly, so the result does not depend on the process-wide setting that
// ProcessWideSetting changes.
Status ExpandOf(const Bytes& zip, Bytes* out, uint64_t cap = kDefaultMaxExpandedSize) {
  return Expand(std::span<const uint8_t>(zip), cap, out);
}

bool HaveTool(const char* name) {
  // `command -v` exits with 0 only when the shell can resolve the name; both output streams are
  // discarded to keep the test log quiet.
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs a shell command and returns its standard output; false when it fails.
bool RunShell(const std::string& cmd, std::string* out) {
  return qx::test::RunShell(cmd, out) == 0;
}

// ---- Round trips ------------------------------------------------------------

struct RoundTripCase {
  const char* name;
  Bytes data;
};

// Empty and one-byte inputs cover the smallest lengths; text shrinks under deflate while random
// bytes hardly do, so both kinds of stream are exercised at 4 KB and 1 MB.
std::vector<RoundTripCase> RoundTripCases() {
  return {{"empty", {}},
          {"one byte", {'x'}},
          {"4 KB text", Text(4096)},
          {"4 KB random", Random(4096, 1)},
          {"1 MB text", Text(1 << 20)},
          {"1 MB random", Random(1 << 20, 2)}};
}

TEST(ZipCodecRoundTrip, ExpandGivesTheBytesBack) {
  for (const auto& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    // 0 and 12 are the two ends of the accepted range; BadLevelIsRefused tests the values just
    // outside it.
    for (int level : {0, 1, 6, 12}) {
      // Declared inside the loop so that bytes left from one level cannot make the next one pass.
      Bytes zip, back;
      ASSERT_EQ(Compress(c.data, level, &zip), Status::kOk);
      ASSERT_EQ(ExpandOf(zip, &back), Status::kOk);
      EXPECT_EQ(back, c.data);
    }
  }
}

TEST(ZipCodecRoundTrip, HeadersCarrySizesAndCrcWithoutDescriptor) {
  Bytes data = Text(10000), zip;
  ASSERT_EQ(Compress(data, 1, &zip), Status::kOk);
  // The least possible size: a 30-byte local header, the 8-byte name, a central entry of 46 + 8 =
  // 54 bytes and a 22-byte end record. The deflate data comes on top.
  ASSERT_GE(zip.size(), 30u + 8 + 54 + 22);
  EXPECT_EQ(std::string(zip.begin(), zip.begin() + 4), std::string("PK\3\4", 4));
  EXPECT_EQ(zip[6] | (zip[7] << 8), 0) << "no data descriptor bit";
  EXPECT_EQ(zip[8], 8) << "deflate";
  EXPECT_EQ(std::string(zip.begin() + 30, zip.begin() + 38), "data.tmp");
  Member m;
  ASSERT_EQ(Locate(zip, kDefaultMaxExpandedSize, &m), Status::kOk);
  EXPECT_TRUE(m.central_directory);
  EXPECT_EQ(m.expanded_size, data.size());
  // 30 bytes of fixed header plus 8 of name, with no extra field between the name and the data.
  EXPECT_EQ(m.data_offset, 38u);
  EXPECT_EQ(m.crc32, libdeflate_crc32(0, data.data(), data.size()));
  EXPECT_EQ(m.name, "data.tmp");
  // Same bytes, same archive: the writer puts no clock in it.
  Bytes again;
  ASSERT_EQ(Compress(data, 1, &again), Status::kOk);
  EXPECT_EQ(zip, again);
  // End record as the last 22 bytes, pointing at the directory.
  const uint8_t* e = zip.data() + zip.size() - 22;
  EXPECT_EQ(std::string(e, e + 4), std::string("PK\5\6", 4));
  // ZIP fields are little-endian. The top byte is cast first because a plain uint8_t promotes to
  // int, where a shift by 24 could reach the sign bit.
  uint32_t cdOffset = e[16] | (e[17] << 8) | (e[18] << 16) | (static_cast<uint32_t>(e[19]) << 24);
  // The directory starts right behind the member data, which itself starts at 38.
  EXPECT_EQ(cdOffset, 38 + m.compressed_size);
}

TEST(ZipCodecRoundTrip, BadLevelIsRefused) {
  Bytes zip;
  EXPECT_EQ(Compress(Text(10), -1, &zip), Status::kInvalidArgument);
  EXPECT_EQ(Compress(Text(10), 13, &zip), Status::kInvalidArgument);
}

// Threads expanding at once share the spare inflater slot: each must still
// get its own bytes.
TEST(ZipCodecRoundTrip, ConcurrentExpands) {
  // Both vectors are filled completely before the first thread starts; from then on they are only
  // read, so they need no lock.
  std::vector<Bytes> data, zips(6);
  for (int i = 0; i < 6; ++i) {
    // Every input has its own length and content (text of 20000, 22000 and 24000 bytes, random of
    // 3001, 3003 and 3005), so a thread that received another one's output would be noticed.
    data.push_back(i % 2 ? Random(3000 + i, i) : Text(20000 + 1000 * i));
    ASSERT_EQ(Compress(data[i], 1, &zips[i]), Status::kOk);
  }
  // One counter per thread: distinct int elements may be written concurrently without a race. The
  // expectations run on the main thread after the joins.
  std::vector<int> bad(6, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop goes on changing it; everything else is captured by
    // reference and outlives the threads thanks to the joins below.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 200; ++k) {
        // Each thread starts at a different archive, so different sizes are expanded side by side:
        // thread 2 goes 2, 3, 4, 5, 0, 1 and round again.
        int i = (t + k) % 6;
        Bytes out;
        if (ExpandOf(zips[i], &out) != Status::kOk || out != data[i]) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

// ---- Our archives read by other tools -----------------------------------------

TEST(ZipCodecInterop, PythonAndUnzipReadOurArchives) {
  bool python = HaveTool("python3"), unzip = HaveTool("unzip");
  // One tool is enough to run the test; it is skipped only when both are absent.
  if (!python && !unzip) GTEST_SKIP() << "neither python3 nor unzip installed";
  test::TempDir dir;
  for (const auto& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    Bytes zip;
    ASSERT_EQ(Compress(c.data, 1, &zip), Status::kOk);
    std::string file = dir.File("ours.zip");
    ASSERT_TRUE(test::WriteFile(file, std::string(zip.begin(), zip.end())));
    std::string expect(c.data.begin(), c.data.end()), got;
    if (python) {
      // testzip() returns None when the CRC of every member matches, so Python checks the recorded
      // CRC as well as the bytes that are compared below.
      ASSERT_TRUE(
          RunShell("python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                   "assert z.testzip() is None; sys.stdout.buffer.write(z.read('data.tmp'))\" " +
                       file,
                   &got));
      // Compared inside EXPECT_TRUE so that a mismatch reports the length instead of printing up
      // to a megabyte of data.
      EXPECT_TRUE(got == expect) << "python3 read " << got.size() << " bytes";
    }
    if (unzip) {
      ASSERT_TRUE(RunShell("unzip -p " + file + " data.tmp", &got));
      EXPECT_TRUE(got == expect) << "unzip read " << got.size() << " bytes";
    }
  }
}

// ---- Archives of other writers --------------------------------------------------

struct ForeignCase {
  const char* name;
  std::string command;
};

// Runs each command in a temp folder holding "in.bin" (it writes "out.zip")
// and expands what it made, for a text, an empty and a random input.
void ExpandForeign(const std::vector<ForeignCase>& cases) {
  // The ASSERT macros return from the current function, which is why this helper is void; a fatal
  // failure here skips the remaining inputs and commands.
  test::TempDir dir;
  for (const Bytes& data : {Text(100000), Bytes{}, Random(3000, 5)}) {
    ASSERT_TRUE(test::WriteFile(dir.File("in.bin"), std::string(data.begin(), data.end())));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(data.size()) + " bytes");
      // zip adds to or updates an archive that already exists, so the previous output has to go
      // first. It also keeps a stale file from passing as the result of a command that wrote
      // nothing.
      std::remove(dir.File("out.zip").c_str());
      std::string ignored;
      ASSERT_TRUE(RunShell("cd " + dir.path() + " && " + c.command, &ignored)) << c.command;
      std::string zip = test::ReadFileOrEmpty(dir.File("out.zip"));
      Bytes back;
      // Starts as an empty string so that streaming it into the failure message is valid even if
      // it is not set.
      const char* why = "";
      ASSERT_EQ(Expand(FromString(zip), &back, &why), Status::kOk) << why;
      EXPECT_EQ(back, data);
    }
  }
}

TEST(ZipCodecInterop, ArchivesOfInfoZipExpand) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip not installed";
  // The last three commands give "-" for both archive and input, so zip reads standard input and
  // writes standard output. The member is then not called in.bin, which does not matter because
  // Expand takes whatever single member it finds.
  ExpandForeign({
      {"zip file", "zip -q out.zip in.bin"},
      {"zip stored", "zip -q -0 out.zip in.bin"},
      {"zip -9", "zip -q -9 out.zip in.bin"},
      {"zip pipe (zip64 local, zip64 end record)", "zip -q - - < in.bin > out.zip"},
      {"zip pipe without zip64", "zip -q -fz- - - < in.bin > out.zip"},
      {"zip -fd (data descriptor)", "zip -q -fd - - < in.bin > out.zip"},
  });
}

TEST(ZipCodecInterop, ArchivesOfPythonExpand) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 not installed";
  // The double quote opened here is left open: each entry that starts with py must close it at its
  // end. The unseekable case writes its own command because a Python class statement cannot follow
  // a semicolon and needs real line breaks.
  const std::string py = "python3 -c \"import zipfile,sys; d=open('in.bin','rb').read(); ";
  ExpandForeign({
      {"python deflate",
       py +
           "z=zipfile.ZipFile('out.zip','w',zipfile.ZIP_DEFLATED); z.writestr('m',d); z.close()\""},
      {"python stored",
       py + "z=zipfile.ZipFile('out.zip','w',zipfile.ZIP_STORED); z.writestr('m',d); z.close()\""},
      {"python zip64 local sizes",
       py + "z=zipfile.ZipFile('out.zip','w',zipfile.ZIP_DEFLATED); "
            "f=z.open('m','w',force_zip64=True); f.write(d); f.close(); z.close()\""},
      {"python unseekable (descriptor with signature)",
       "python3 -c \"import zipfile,io; d=open('in.bin','rb').read(); w=open('out.zip','wb')\n"
       "class U(io.RawIOBase):\n"
       "  def writable(self): return True\n"
       "  def write(self, b): return w.write(b)\n"
       "  def seekable(self): return False\n"
       "z=zipfile.ZipFile(U(),'w',zipfile.ZIP_DEFLATED); z.writestr('m',d); z.close(); "
       "w.close()\""},
  });
}

// ---- Hand-made archives: descriptors, streamed forms, odd headers -------------

struct Craft {
  // Build deflates the data for 8 and copies it unchanged for any other value, writing the number
  // itself into both headers.
  uint16_t method = 8;
  // Written unchanged to both headers. Only bit 3 alters the layout; a value of 1 merely marks the
  // member as encrypted, while its data stays in the clear.
  uint16_t flags = 0;       // 8: sizes after the data
  bool signature = true;    // descriptor signature "PK\7\8"
  // Makes the descriptor 20 bytes instead of 12, not counting the signature. Build does not tie it
  // to zip64Local, so a case that wants a consistent zip64 archive sets both.
  bool wide = false;        // 64-bit descriptor sizes
  bool central = true;      // central directory and end record
  bool zip64Local = false;  // local sizes 0xFFFFFFFF with a zip64 extra record
  // Each member repeats the same data under its own one-letter name: a, b and so on.
  int members = 1;
};

// Appends the low n bytes of v, lowest first, as ZIP stores numbers: 0x04034b50 with n = 4 becomes
// 50 4b 03 04, that is "PK\3\4". n may be at most 8, the width of v.
void Put(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes Deflate(const Bytes& data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  // The bound is the worst case for this length, so the compressor cannot run out of room; the
  // next line shrinks the buffer to the size really written.
  Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// Writes an archive field by field without using Compress, so the reader is tested against forms
// the writer does not make. Local headers and data go to z while the central entries gather in cd,
// which is appended once all members are in place.
Bytes Build(const Bytes& data, const Craft& k) {
  Bytes body = k.method == 8 ? Deflate(data) : data;
  uint32_t crc = libdeflate_crc32(0, data.data(), data.size());
  bool after = k.flags & 8;
  Bytes z, cd;
  for (int i = 0; i < k.members; ++i) {
    // Taken before the header is written, since the central entry must point at the first byte of
    // its local header.
    uint64_t offset = z.size();
    Put(z, 0x04034b50, 4);
    // Version needed to extract: 4.5 for zip64 fields, otherwise 2.0.
    Put(z, k.zip64Local ? 45 : 20, 2);
    Put(z, k.flags, 2);
    Put(z, k.method, 2);
    Put(z, 0, 4);
    Put(z, after ? 0 : crc, 4);
    // zip64Local takes precedence over the descriptor bit: with both set, these fields hold
    // 0xFFFFFFFF and the zeros go into the extra record instead.
    Put(z, k.zip64Local ? 0xFFFFFFFF : after ? 0 : body.size(), 4);
    Put(z, k.zip64Local ? 0xFFFFFFFF : after ? 0 : data.size(), 4);
    Put(z, 1, 2);
    // The extra record is 2 bytes of id, 2 of length and two 8-byte sizes, 20 in all.
    Put(z, k.zip64Local ? 20 : 0, 2);
    z.push_back('a' + i);
    if (k.zip64Local) {
      // Id 1 is the zip64 record, with 16 bytes of payload. It gives the expanded size first and
      // then the compressed one, the reverse of the order in the fixed header.
      Put(z, 1, 2);
      Put(z, 16, 2);
      Put(z, after ? 0 : data.size(), 8);
      Put(z, after ? 0 : body.size(), 8);
    }
    z.insert(z.end(), body.begin(), body.end());
    // The descriptor follows the data directly: optional signature, CRC, compressed size, expanded
    // size.
    if (after) {
      if (k.signature) Put(z, 0x08074b50, 4);
      Put(z, crc, 4);
      Put(z, body.size(), k.wide ? 8 : 4);
      Put(z, data.size(), k.wide ? 8 : 4);
    }
    // The central entry carries the real CRC and sizes even when the local header has zeros or
    // 0xFFFFFFFF. It takes 46 bytes plus a one-letter name, 47 in all, a figure that
    // UnknownMethodIsUnsupported counts on.
    Put(cd, 0x02014b50, 4);
    Put(cd, 20, 2);
    Put(cd, 20, 2);
    Put(cd, k.flags, 2);
    Put(cd, k.method, 2);
    Put(cd, 0, 4);
    Put(cd, crc, 4);
    Put(cd, body.size(), 4);
    Put(cd, data.size(), 4);
    Put(cd, 1, 2);
    // These zeros are, in order, the extra length, comment length, disk number, internal
    // attributes and, in 4 bytes, external attributes.
    Put(cd, 0, 2);
    Put(cd, 0, 2);
    Put(cd, 0, 2);
    Put(cd, 0, 2);
    Put(cd, 0, 4);
    Put(cd, offset, 4);
    cd.push_back('a' + i);
  }
  if (!k.central) return z;
  // Must be read before cd is appended, or the end record would point past the directory.
  uint64_t cdOffset = z.size();
  z.insert(z.end(), cd.begin(), cd.end());
  Put(z, 0x06054b50, 4);
  // Two 2-byte disk numbers written as one zero; the entry count then appears twice, for this disk
  // and for the whole archive.
  Put(z, 0, 4);
  Put(z, k.members, 2);
  Put(z, k.members, 2);
  Put(z, cd.size(), 4);
  Put(z, cdOffset, 4);
  Put(z, 0, 2);
  return z;
}

TEST(ZipCodecReader, HandMadeForms) {
  const Bytes data = Text(20000);
  struct Case {
    const char* name;
    Craft craft;
    Status expect;
  };
  // The designated initializers must name the fields in the order Craft declares them, so
  // reordering Craft breaks this table. The stored, streamed form without a directory is refused
  // because its size is written only after the data and raw bytes, unlike a deflate stream, do not
  // mark their own end.
  const std::vector<Case> cases = {
      {"plain", {}, Status::kOk},
      {"descriptor with signature", {.flags = 8}, Status::kOk},
      {"descriptor without signature", {.flags = 8, .signature = false}, Status::kOk},
      {"64-bit descriptor", {.flags = 8, .wide = true, .zip64Local = true}, Status::kOk},
      {"streamed, no directory, signature", {.flags = 8, .central = false}, Status::kOk},
      {"streamed, no directory, no signature",
       {.flags = 8, .signature = false, .central = false},
       Status::kOk},
      {"streamed, no directory, 64-bit",
       {.flags = 8, .wide = true, .central = false, .zip64Local = true},
       Status::kOk},
      {"no directory, sizes in the header", {.central = false}, Status::kOk},
      {"zip64 local sizes", {.zip64Local = true}, Status::kOk},
      {"stored", {.method = 0}, Status::kOk},
      {"stored, streamed, no directory",
       {.method = 0, .flags = 8, .central = false},
       Status::kUnsupported},
      {"encrypted", {.flags = 1}, Status::kUnsupported},
      {"two members", {.members = 2}, Status::kUnsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes zip = Build(data, c.craft), back;
    const char* why = "";
    ASSERT_EQ(Expand(zip, &back, &why), c.expect) << why;
    if (c.expect == Status::kOk) {
      EXPECT_EQ(back, data);
    }
  }
}

TEST(ZipCodecReader, CommentAndTrailingBytes) {
  const Bytes data = Text(5000);
  Bytes zip, out;
  ASSERT_EQ(Compress(data, 1, &zip), Status::kOk);
  Bytes commented = zip;
  // The last two bytes of the end record hold the comment length, low byte first; 5 matches the
  // "hello" appended next.
  commented[commented.size() - 2] = 5;  // comment length
  commented.insert(commented.end(), {'h', 'e', 'l', 'l', 'o'});
  Bytes padded = zip;  // a block larger than its archive, zero-filled
  // Unlike the comment, these 100 bytes are announced nowhere, so the end record is neither at the
  // end of the input nor followed by the length it states.
  padded.resize(zip.size() + 100, 0);
  for (const Bytes& z : {commented, padded}) {
    ASSERT_EQ(ExpandOf(z, &out), Status::kOk);
    EXPECT_EQ(out, data);
  }
}

TEST(ZipCodecReader, RefusesWhatIsNotZip) {
  Bytes out;
  // The last entry is a well-formed 22-byte end record of an archive with no members: valid ZIP,
  // but with nothing to expand.
  for (const std::string& s :
       {std::string(), std::string("P"), std::string("pk\3\4xxxxxxxx"), std::string("PZ\3\4"),
        std::string("PK"), std::string("PK\5\6") + std::string(18, '\0')}) {
    SCOPED_TRACE(s.size());
    // Only failure is required here, since the inputs go wrong in different ways; the exact status
    // is pinned once, after the loop.
    EXPECT_NE(ExpandOf(FromString(s), &out), Status::kOk);
    EXPECT_TRUE(out.empty());
  }
  EXPECT_EQ(ExpandOf(FromString("pk\3\4"), &out), Status::kNotZip);
}

TEST(ZipCodecReader, UnknownMethodIsUnsupported) {
  Bytes zip = Build(Text(100), {.method = 0});
  zip[8] = 12;                          // bzip2 in the local header
  // 22 bytes of end record and 47 of central entry back from the end, then 10 to the method field.
  // Here the archive has 200 bytes, the entry starts at 131 and the method lies at 141. Both
  // headers must change, or they would disagree with each other, which is a different error.
  zip[zip.size() - 22 - 47 + 10] = 12;  // and in the central one
  Bytes out;
  EXPECT_EQ(ExpandOf(zip, &out), Status::kUnsupported);
}

// ---- Damaged input ------------------------------------------------------------

// Every damage must end in a failure or in exactly the original bytes: a
// damaged part that nothing reads (a date, a lost end record with a sound
// local header) may still expand, but never to other bytes.
void ExpectFailsOrOriginal(const Bytes& zip, const Bytes& data, const std::string& what) {
  Bytes back;
  // The low cap of 1 MiB has damaged size fields refused rather than answered with a huge buffer.
  Status s = ExpandOf(zip, &back, 1 << 20);
  if (s == Status::kOk) {
    EXPECT_TRUE(back == data) << what << " expanded to other bytes";
  } else {
    // back starts empty, so this shows that a failed call leaves no partial output behind.
    EXPECT_TRUE(back.empty()) << what;
  }
}

std::vector<std::pair<std::string, Bytes>> DamageFixtures(const Bytes& data) {
  // Compress returns its archive through a pointer, hence the lambda called on the spot.
  return {{"ours",
           [&] {
             Bytes z;
             Compress(data, 1, &z);
             return z;
           }()},
          {"streamed with descriptor", Build(data, {.flags = 8, .signature = false})},
          {"zip64 local", Build(data, {.zip64Local = true})},
          {"no directory", Build(data, {.flags = 8, .central = false})}};
}

TEST(ZipCodecDamage, TruncationAtEveryLength) {
  const Bytes data = Text(3000);
  for (const auto& [name, zip] : DamageFixtures(data)) {
    // Located on the intact archive, to learn where the member data ends before any cutting.
    Member m;
    ASSERT_EQ(Locate(zip, kDefaultMaxExpandedSize, &m), Status::kOk) << name;
    for (size_t n = 0; n < zip.size(); ++n) {
      Bytes cut(zip.begin(), zip.begin() + n);
      ExpectFailsOrOriginal(cut, data, name + " cut at " + std::to_string(n));
      // A cut before the end of the data has lost part of the stream and must fail. A later cut
      // costs only descriptor or directory bytes, so the weaker check above is all that holds for
      // it.
      if (n < m.data_offset + m.compressed_size) {
        Bytes back;
        EXPECT_NE(ExpandOf(cut, &back), Status::kOk) << name << " cut inside the data at " << n;
      }
    }
  }
}

TEST(ZipCodecDamage, EveryBitFlipped) {
  const Bytes data = Text(1500);
  for (const auto& [name, zip] : DamageFixtures(data)) {
    for (size_t i = 0; i < zip.size(); ++i) {
      for (int bit = 0; bit < 8; ++bit) {
        // A fresh copy for each flip, so exactly one bit differs from the sound archive.
        Bytes bad = zip;
        bad[i] ^= static_cast<uint8_t>(1 << bit);
        ExpectFailsOrOriginal(bad, data,
                              name + " byte " + std::to_string(i) + " bit " + std::to_string(bit));
      }
    }
  }
}

TEST(ZipCodecDamage, SizeFieldsSetToExtremes) {
  const Bytes data = Text(3000);
  Bytes zip;
  ASSERT_EQ(Compress(data, 1, &zip), Status::kOk);
  // The central entry starts 22 + 54 bytes before the end; 54 is 46 plus the 8 letters of the
  // member name. The offsets below count from there, from the start for the local header, and back
  // from the end for the end record.
  const size_t central = zip.size() - 22 - 54;
  // (offset, width) of the size fields of both headers and of the end record.
  const std::vector<std::pair<size_t, int>> fields = {{18, 4},
                                                      {22, 4},
                                                      {26, 2},
                                                      {28, 2},
                                                      {central + 20, 4},
                                                      {central + 24, 4},
                                                      {central + 28, 2},
                                                      {central + 30, 2},
                                                      {central + 32, 2},
                                                      {central + 42, 4},
                                                      {zip.size() - 10, 4},
                                                      {zip.size() - 6, 4},
                                                      {zip.size() - 2, 2}};
  for (auto [off, width] : fields) {
    // Zero, one, the largest signed 32-bit value, and the two highest unsigned ones, of which
    // 0xFFFFFFFF is also the zip64 marker.
    for (uint32_t v : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
      Bytes bad = zip;
      // A 2-byte field receives only the low half of v, so 0x7FFFFFFF becomes 0xFFFF. Some writes
      // change nothing, such as 0 into an extra length that is already 0, and those must still
      // expand.
      for (int i = 0; i < width; ++i) bad[off + i] = static_cast<uint8_t>(v >> (8 * i));
      ExpectFailsOrOriginal(bad, data,
                            "field at " + std::to_string(off) + " = " + std::to_string(v));
    }
  }
}

TEST(ZipCodecDamage, RandomBytesAfterPK) {
  for (uint32_t seed = 0; seed < 2000; ++seed) {
    // Lengths run from 1 to 300, and the fixed seeds make every run try the same 2000 inputs.
    Bytes junk = Random(1 + seed % 300, seed);
    junk[0] = 'P';
    if (junk.size() > 1) junk[1] = 'K';
    // Odd seeds get the full local header signature, which takes them past a check of the first
    // four bytes; even seeds usually stop at "PK".
    if (junk.size() > 3 && seed % 2) {
      junk[2] = 3;
      junk[3] = 4;
    }
    Bytes out;
    EXPECT_NE(ExpandOf(junk, &out), Status::kOk) << "seed " << seed;
  }
}

// ---- The cap ----------------------------------------------------------------------

TEST(ZipCodecCap, AnnouncedSizeIsCheckedBeforeExpanding) {
  const Bytes data = Text(4097);
  Bytes zip;
  ASSERT_EQ(Compress(data, 1, &zip), Status::kOk);
  Member m;
  // One byte under the expanded size is refused and the exact size accepted, so the cap is
  // inclusive.
  EXPECT_EQ(Locate(zip, 4096, &m), Status::kTooLarge);
  EXPECT_EQ(Locate(zip, 4097, &m), Status::kOk);

  // A header that announces 2 GiB behind a few bytes of data is refused
  // without any allocation being tried, whatever the cap.
  Bytes lie = zip;
  const size_t central = lie.size() - 22 - 54;
  // The expanded size lies at 22 in the local header and at 24 in the central entry. Both get the
  // same value, 0x80000000 with its low byte first, so the refusal cannot come from the two
  // headers disagreeing.
  for (size_t off : {size_t{22}, central + 24}) {
    lie[off] = 0;
    lie[off + 1] = 0;
    lie[off + 2] = 0;
    lie[off + 3] = 0x80;
  }
  // With the largest possible cap kTooLarge is ruled out, so the announced size has to be rejected
  // for what it is next to the data.
  EXPECT_EQ(Locate(lie, UINT64_MAX, &m), Status::kCorrupt);
}

TEST(ZipCodecCap, ProcessWideSetting) {
  const Bytes data = Text(5000);
  Bytes zip, out;
  ASSERT_EQ(Compress(data, 1, &zip), Status::kOk);
  // Holds only if no earlier test in the process left another cap set.
  EXPECT_EQ(MaxExpandedSize(), kDefaultMaxExpandedSize);
  SetMaxExpandedSize(4999);
  // The overload without a cap argument is the one that reads the process-wide value.
  EXPECT_EQ(Expand(zip, &out), Status::kTooLarge);
  EXPECT_TRUE(out.empty());
  SetMaxExpandedSize(5000);
  EXPECT_EQ(Expand(zip, &out), Status::kOk);
  // Puts the default back for the tests that follow. After the first SetMaxExpandedSize only
  // EXPECT macros are used, which do not return early, so a failure above still reaches this line.
  SetMaxExpandedSize(0);
  EXPECT_EQ(MaxExpandedSize(), kDefaultMaxExpandedSize);
}

}  // namespace
}  // namespace qx::zip
