// Damaged compound files: every open, walk, read and write either works or
// fails with an error code; never a crash, an out-of-bounds access (the test
// build runs under AddressSanitizer) or an endless loop.

#include <gtest/gtest.h>
#include <qx/comptr.h>
#include <qx/storage.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/storage/storage_test_util.h"
#include "tests/support/testsupport.h"

namespace qx::storage_test {

using qx::com::ComPtr;
namespace {

// Opens the file read-only and walks it; with `write`, also opens it for
// writing, adds and grows streams and releases (which flushes).
void Exercise(const std::string& file, bool write) {
  ComPtr<IStorage> root;
  if (SUCCEEDED(StgOpenStorage(U(file).c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()))) {
    WalkAll(root.Get(), 0);
    root = nullptr;
  }
  if (!write) return;
  if (SUCCEEDED(StgOpenStorage(U(file).c_str(), nullptr, kOpenRW, nullptr, 0, root.Put()))) {
    ComPtr<IStream> s;
    if (SUCCEEDED(root->CreateStream(u"new", kChildRW | STGM_CREATE, 0, 0, s.Put()))) {
      std::string data = Pattern(5000, 1);
      s->Write(data.data(), 100, nullptr);
      s->Write(data.data(), ULONG(data.size()), nullptr);
      s = nullptr;
    }
    if (SUCCEEDED(root->OpenStream(u"mini", nullptr, kChildRW, 0, s.Put()))) {
      s->SetSize(ULARGE_INTEGER{6000});
      s = nullptr;
    }
    root->DestroyElement(u"big");
  }
}

std::string ValidFile(const test::TempDir& dir) {
  const std::string file = dir.File("valid.cfb");
  {  // the file is closed before it is read back
    ComPtr<IStorage> root;
    EXPECT_EQ(StgCreateDocfile(U(file).c_str(), kCreateMode, 0, root.Put()), S_OK);
    PutStream(root.Get(), u"mini", Pattern(200, 1));
    PutStream(root.Get(), u"big", Pattern(5000, 2));
    ComPtr<IStorage> sub;
    EXPECT_EQ(root->CreateStorage(u"sub", kChildRW, 0, 0, sub.Put()), S_OK);
    PutStream(sub.Get(), u"a", Pattern(70, 3));
    PutStream(sub.Get(), u"b", Pattern(600, 4));
    ComPtr<IStorage> subsub;
    EXPECT_EQ(sub->CreateStorage(u"deeper", kChildRW, 0, 0, subsub.Put()), S_OK);
    PutStream(subsub.Get(), u"c", Pattern(4100, 5));
  }
  return test::ReadFileOrEmpty(file);
}

TEST(StorageDamage, TruncatedAtManyOffsets) {
  test::TempDir dir;
  const std::string valid = ValidFile(dir);
  ASSERT_GT(valid.size(), 4096u);
  const std::string file = dir.File("cut.cfb");
  for (size_t len = 0; len < valid.size(); len += (len < 600 ? 7 : 61)) {
    ASSERT_TRUE(test::WriteFile(file, valid.substr(0, len)));
    Exercise(file, len % 3 == 0);
  }
}

TEST(StorageDamage, BitFlipsAtEveryByte) {
  test::TempDir dir;
  const std::string valid = ValidFile(dir);
  const std::string file = dir.File("flip.cfb");
  std::mt19937 rng(12345);
  for (size_t at = 0; at < valid.size(); ++at) {
    std::string bad = valid;
    bad[at] = char(bad[at] ^ (1u << (rng() % 8)));
    ASSERT_TRUE(test::WriteFile(file, bad));
    Exercise(file, at % 5 == 0);
  }
}

TEST(StorageDamage, RandomWordsInTheMetadata) {
  // Replaces 32-bit words of the header, FAT and directory with values that
  // are most likely to hurt: sector numbers just out of range, special
  // markers, huge sizes, self references.
  test::TempDir dir;
  const std::string valid = ValidFile(dir);
  const std::string file = dir.File("word.cfb");
  const uint32_t nasty[] = {0,          1,          2,          3,          0x7F,
                            0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC, 0xFFFFFFFA,
                            0x80000000, 0x7FFFFFFF, 1000,       100000};
  std::mt19937 rng(777);
  for (int round = 0; round < 3000; ++round) {
    std::string bad = valid;
    int words = 1 + int(rng() % 3);
    for (int k = 0; k < words; ++k) {
      // Mostly the header and the first sectors, where the metadata is.
      size_t limit = rng() % 4 ? std::min<size_t>(bad.size(), 2048) : bad.size();
      size_t at = (rng() % (limit / 4)) * 4;
      uint32_t v = nasty[rng() % (sizeof nasty / sizeof nasty[0])];
      memcpy(bad.data() + at, &v, 4);
    }
    ASSERT_TRUE(test::WriteFile(file, bad));
    Exercise(file, round % 4 == 0);
  }
}

TEST(StorageDamage, RandomBytesBehindAValidSignature) {
  test::TempDir dir;
  const std::string file = dir.File("noise.cfb");
  std::mt19937 rng(4242);
  for (int round = 0; round < 300; ++round) {
    std::string bad(512 * (1 + rng() % 12), '\0');
    for (char& c : bad) c = char(rng());
    const unsigned char sig[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0, 0, 0,
                                 0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0,
                                 0x3E, 0,    3,    0,    0xFE, 0xFF, 9,    0,    6, 0};
    memcpy(bad.data(), sig, sizeof sig);
    uint32_t cutoff = 4096, one = 1;
    memcpy(bad.data() + 56, &cutoff, 4);
    if (round % 2) memcpy(bad.data() + 44, &one, 4);
    ASSERT_TRUE(test::WriteFile(file, bad));
    Exercise(file, round % 3 == 0);
  }
}

// Files built to hold one specific fault each.
TEST(StorageDamage, CyclesAreRefused) {
  test::TempDir dir;
  const std::string valid = ValidFile(dir);
  const std::string file = dir.File("cycle.cfb");
  auto u32at = [](const std::string& b, size_t at) {
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
  };
  const uint32_t fatSect = u32at(valid, 76);
  const uint32_t dirSect = u32at(valid, 48);
  const size_t fatAt = size_t(fatSect + 1) * 512;
  const size_t dirAt = size_t(dirSect + 1) * 512;

  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  const Case cases[] = {
      {"directory chain loops onto itself", fatAt + 4 * dirSect, dirSect},
      {"root child points at the root", dirAt + 76, 0},
      {"an entry is its own left sibling", dirAt + 128 + 68, 1},
      {"FAT sector list points past the end", 76, 0x00FFFFFF},
  };
  for (const Case& c : cases) {
    std::string bad = valid;
    memcpy(bad.data() + c.at, &c.value, 4);
    ASSERT_TRUE(test::WriteFile(file, bad));
    ComPtr<IStorage> root;
    HRESULT hr = StgOpenStorage(U(file).c_str(), nullptr, kOpenRead, nullptr, 0, root.Put());
    EXPECT_TRUE(hr == STG_E_DOCFILECORRUPT || hr == STG_E_INVALIDHEADER) << c.what << " " << hr;
  }

  // A stream whose own chain loops: the file opens, the stream does not.
  std::string bad = valid;
  // "big" (5000 bytes) is the first regular stream after the directory.
  ComPtr<IStorage> root;
  ASSERT_TRUE(test::WriteFile(file, valid));
  ASSERT_EQ(StgOpenStorage(U(file).c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()), S_OK);
  STATSTG st;
  ComPtr<IStream> s;
  ASSERT_EQ(root->OpenStream(u"big", nullptr, kChildRead, 0, s.Put()), S_OK);
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  s = nullptr;
  root = nullptr;
  // Find its start sector in the directory and make its second sector point back.
  uint32_t start = 0xFFFFFFFF;
  for (size_t at = dirAt; at < dirAt + 512; at += 128) {
    if (bad[at] == 'b' && bad[at + 2] == 'i' && bad[at + 4] == 'g') start = u32at(bad, at + 116);
  }
  ASSERT_NE(start, 0xFFFFFFFFu);
  uint32_t second = u32at(bad, fatAt + 4 * start);
  memcpy(bad.data() + fatAt + 4 * second, &start, 4);
  ASSERT_TRUE(test::WriteFile(file, bad));
  ASSERT_EQ(StgOpenStorage(U(file).c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()), S_OK);
  EXPECT_EQ(root->OpenStream(u"big", nullptr, kChildRead, 0, s.Put()), STG_E_DOCFILECORRUPT);
}

}  // namespace
}  // namespace qx::storage_test
