// Files whose sectors have two owners, or an owner and a free mark: the
// reader accepts them read-only, and refuses them for writing, where the
// next allocation would overwrite a live structure.
#include <gtest/gtest.h>
#include <qx/comptr.h>
#include <qx/storage.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/storage/storage_test_util.h"
#include "tests/support/testsupport.h"

namespace qx::storage_test {

using qx::com::ComPtr;
namespace {

using detail::U32;

void Put32(std::string* b, size_t at, uint32_t v) { memcpy(b->data() + at, &v, 4); }
size_t SectorAt(uint32_t s) { return size_t(s + 1) * 512; }

// The start sector of the root-level element `name` (version 3, first
// directory sector only: enough for these files).
uint32_t StartOf(const std::string& b, const std::u16string& name) {
  const size_t dir = SectorAt(U32(b, 48));
  for (size_t at = dir; at < dir + 512; at += 128) {
    std::u16string n;
    for (size_t c = 0; c < 32 && b[at + 2 * c]; ++c) n.push_back(char16_t(uint8_t(b[at + 2 * c])));
    if (n == name) return U32(b, at + 116);
  }
  ADD_FAILURE() << "no entry";
  return 0;
}

TEST(StorageOwnership, SharedOrFreeStructuralSectorsAreRefusedForWriting) {
  test::TempDir dir;
  const std::string file = dir.File("f.cfb");
  const std::string valid = MakeSampleFile(file);
  const uint32_t fatSect = U32(valid, 76), dirStart = U32(valid, 48);
  ASSERT_EQ(U32(valid, 44), 1u);           // one FAT sector
  ASSERT_NE(U32(valid, 60), 0xFFFFFFFEu);  // a mini FAT
  struct Case {
    const char* name;
    std::function<void(std::string*)> damage;
    bool miniReadable;  // the mini streams still read as written
  } cases[] = {
      {"the only FAT sector marked free in the FAT",
       [&](std::string* b) { Put32(b, SectorAt(fatSect) + 4 * fatSect, 0xFFFFFFFF); }, true},
      {"directory and mini FAT chains sharing sectors",
       [&](std::string* b) { Put32(b, 60, dirStart); }, false},
      {"directory and mini stream chains sharing a sector",
       [&](std::string* b) { Put32(b, SectorAt(dirStart) + 116, dirStart); }, false},
      {"a stream's chain running into the directory",
       [&](std::string* b) {
         const uint32_t big = StartOf(*b, u"big");
         Put32(b, SectorAt(fatSect) + 4 * big, dirStart);  // big's second sector is the directory
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = valid;
    c.damage(&bad);
    ASSERT_TRUE(test::WriteFile(file, bad));
    ComPtr<IStorage> root;
    EXPECT_EQ(StgOpenStorage(U(file).c_str(), nullptr, kOpenRW, nullptr, 0, root.Put()),
              STG_E_DOCFILECORRUPT);
    root = nullptr;
    EXPECT_EQ(test::ReadFileOrEmpty(file), bad);  // a refused open writes nothing

    // Read-only access still works for what is intact.
    ASSERT_EQ(StgOpenStorage(U(file).c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()), S_OK);
    std::string got;
    if (std::string(c.name).find("stream's chain") == std::string::npos) {
      EXPECT_EQ(GetStream(root.Get(), u"big", &got), S_OK);
      EXPECT_EQ(got, Pattern(5000, 2));
    }
    if (c.miniReadable) {
      EXPECT_EQ(GetStream(root.Get(), u"mini", &got), S_OK);
      EXPECT_EQ(got, Pattern(200, 1));
    }
  }
}

TEST(StorageOwnership, WriteThenReopenRoundTrip) {
  test::TempDir dir;
  const std::string file = dir.File("f.cfb");
  MakeSampleFile(file);
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(U(file).c_str(), nullptr, kOpenRW, nullptr, 0, root.Put()), S_OK);
  PutStream(root.Get(), u"new", Pattern(9000, 5));
  PutStream(root.Get(), u"newmini", Pattern(90, 6));
  ComPtr<IStream> s;
  ASSERT_EQ(root->OpenStream(u"mini", nullptr, kChildRW, 0, s.Put()), S_OK);
  ASSERT_EQ(s->SetSize(ULARGE_INTEGER{6000}), S_OK);  // moves out of the mini stream
  s = nullptr;
  ASSERT_EQ(root->DestroyElement(u"big"), S_OK);
  root = nullptr;

  std::string why;
  EXPECT_TRUE(ValidateFile(file, &why)) << why;
  ASSERT_EQ(StgOpenStorage(U(file).c_str(), nullptr, kOpenRW, nullptr, 0, root.Put()), S_OK);
  std::string got;
  EXPECT_EQ(GetStream(root.Get(), u"new", &got), S_OK);
  EXPECT_EQ(got, Pattern(9000, 5));
  EXPECT_EQ(GetStream(root.Get(), u"newmini", &got), S_OK);
  EXPECT_EQ(got, Pattern(90, 6));
  EXPECT_EQ(GetStream(root.Get(), u"mini", &got), S_OK);
  EXPECT_EQ(got, Pattern(200, 1) + std::string(5800, '\0'));
  ComPtr<IStorage> sub = OpenSub(root.Get(), u"sub", kChildRead);
  ASSERT_TRUE(sub);
  EXPECT_EQ(GetStream(sub.Get(), u"b", &got), S_OK);
  EXPECT_EQ(got, Pattern(4500, 4));
  sub = nullptr;
  EXPECT_EQ(List(root.Get()).size(), 4u);
}

}  // namespace
}  // namespace qx::storage_test
