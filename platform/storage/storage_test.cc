// Round trips, element operations, flags and error codes of the storage
// objects, and the shape of the directory trees written.

#include <gtest/gtest.h>
#include <qx/comptr.h>
#include <qx/storage.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/storage/storage_test_util.h"
#include "tests/support/testsupport.h"

namespace qx::storage_test {

using qx::com::ComPtr;
namespace {

// Builds compound files through the public storage calls, then in many tests releases the root and
// reopens the file to see that the content comes back; several also run ValidateFile on the
// finished file. Expected data is recomputed with Pattern from the same size and seed instead of
// being kept. Assigning nullptr to a ComPtr is a real step here: an element that is still open is
// refused to others, and the file has to be let go before it is reopened. Other tests drive single
// calls into their error cases and compare the exact code returned.
TEST(StorageRoundTrip, NestedStoragesAndStreamSizesSurviveReopen) {
  test::TempDir dir;
  const std::u16string path = U(dir.File("round.cfb"));
  // Sizes around the mini-stream cutoff and the sector size, plus one stream
  // large enough to need DIFAT sectors (over 109 FAT sectors = 6.8 MB).
  const std::vector<size_t> sizes = {0,   1,    63,   64,   65,     511,     512,
                                     513, 4095, 4096, 4097, 100000, 9u << 20};
  {
    // The end of this block drops b, a and root in that order, so the file is complete and free
    // before it is opened again below.
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreateMode, 0, root.Put()), S_OK);
    ComPtr<IStorage> a;
    ASSERT_EQ(root->CreateStorage(u"A", kChildRW, 0, 0, a.Put()), S_OK);
    ComPtr<IStorage> b;
    ASSERT_EQ(a->CreateStorage(u"B", kChildRW, 0, 0, b.Put()), S_OK);
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::u16string name = u"s" + U(std::to_string(sizes[i]));
      // Even indexes go to the root and odd ones to B, two levels down: 4096 bytes (index 9) land
      // in B, the 9 MB stream (index 12) in the root. The index is also the seed, so neighbouring
      // streams differ in content as well as in size.
      PutStream((i % 2 ? b : root).Get(), name, Pattern(sizes[i], unsigned(i)));
    }
    PutStream(a.Get(), u"empty", "");
  }
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()), S_OK);
  ComPtr<IStorage> a = OpenSub(root.Get(), u"A", kChildRead);
  ASSERT_TRUE(a);
  ComPtr<IStorage> b = OpenSub(a.Get(), u"B", kChildRead);
  ASSERT_TRUE(b);
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::u16string name = u"s" + U(std::to_string(sizes[i]));
    std::string got;
    ASSERT_EQ(GetStream((i % 2 ? b : root).Get(), name, &got), S_OK) << sizes[i];
    // EXPECT_TRUE on the comparison keeps a mismatch from printing up to 9 MB of data.
    EXPECT_TRUE(got == Pattern(sizes[i], unsigned(i))) << "size " << sizes[i];
  }
  // Starts non-empty, so a read that leaves its output untouched cannot pass for an empty stream.
  std::string empty = "x";
  EXPECT_EQ(GetStream(a.Get(), u"empty", &empty), S_OK);
  EXPECT_EQ(empty, "");
  b = nullptr;
  a = nullptr;
  root = nullptr;
  std::string why;
  EXPECT_TRUE(ValidateFile(dir.File("round.cfb"), &why)) << why;
  // The 9 MB stream needs more than 109 FAT sectors: the header lists DIFAT sectors.
  const std::string bytes = test::ReadFileOrEmpty(dir.File("round.cfb"));
  // The header keeps its DIFAT sector count at offset 72. The large stream fills 9437184 / 512 =
  // 18432 sectors, and a FAT sector maps 128 of them, so this stream alone takes 144 FAT sectors
  // while the header has room to list 109.
  uint32_t difatSectors = 0;
  memcpy(&difatSectors, bytes.data() + 72, 4);
  EXPECT_GE(difatSectors, 1u);
}

TEST(StorageRoundTrip, ManyStreamsEnumerateInNameOrderWithValidTrees) {
  test::TempDir dir;
  const std::u16string path = U(dir.File("many.cfb"));
  std::vector<std::u16string> names;
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreateMode, 0, root.Put()), S_OK);
    // Created in a scrambled order so the tree cannot come out sorted by luck.
    for (int i = 0; i < 300; ++i) {
      // 7919 and 300 have no common factor, so k takes each value from 0 to 299 exactly once, in
      // the order 0, 119, 238, 57 and so on. A repeated k would create the same name twice.
      int k = (i * 7919) % 300;
      // Multiples of 3 get the short prefix: 0 gives x0, 119 gives Stream119. The mixed lengths
      // make the directory order differ from plain alphabetical order.
      std::u16string name = (k % 3 ? u"Stream" : u"x") + U(std::to_string(k));
      names.push_back(name);
      // With sizes from 0 to 299 these streams all stay below the 4096-byte cutoff, so the ones
      // with data are packed into the mini stream.
      PutStream(root.Get(), name, Pattern(size_t(k), unsigned(k)));
    }
  }
  std::string why;
  ASSERT_TRUE(ValidateFile(dir.File("many.cfb"), &why)) << why;

  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()), S_OK);
  std::vector<std::u16string> listed = List(root.Get());
  std::vector<std::u16string> expected = names;
  // This is the sibling order of the compound file format: shorter names first, and upper-cased
  // characters compared only between names of equal length. So x9 comes before x12, and x297
  // before Stream1.
  std::sort(expected.begin(), expected.end(), [](const std::u16string& x, const std::u16string& y) {
    if (x.size() != y.size()) return x.size() < y.size();
    return Upper(x) < Upper(y);
  });
  EXPECT_EQ(listed, expected);
  // These four cover an empty stream, the longest one and both name prefixes.
  for (int k : {0, 1, 150, 299}) {
    std::u16string name = (k % 3 ? u"Stream" : u"x") + U(std::to_string(k));
    std::string got;
    ASSERT_EQ(GetStream(root.Get(), name, &got), S_OK);
    EXPECT_EQ(got, Pattern(size_t(k), unsigned(k)));
  }
}

TEST(StorageRoundTrip, AccentedNamesAndCaseInsensitiveLookup) {
  test::TempDir dir;
  const std::u16string path = U(dir.File("accents.cfb"));
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreateMode, 0, root.Put()), S_OK);
    PutStream(root.Get(), u"été", "summer");
    PutStream(root.Get(), u"Œuvre", "work");
    // A control character is accepted in a name, unlike the slash tried in ModesAndAccessErrors.
    // The hex escape ends before S, which is no hex digit.
    PutStream(root.Get(), u"\x05SummaryInformation", "props");
    ComPtr<IStream> s;
    // Same name but for letter case: the same element.
    EXPECT_EQ(root->CreateStream(u"ÉTÉ", kChildRW, 0, 0, s.Put()), STG_E_FILEALREADYEXISTS);
  }
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()), S_OK);
  std::string got;
  ASSERT_EQ(GetStream(root.Get(), u"ÉTÉ", &got), S_OK);
  EXPECT_EQ(got, "summer");
  // É and é lie 32 code points apart, Œ and œ only one, so a lookup that folds case by a fixed
  // offset would miss one of the two names.
  ASSERT_EQ(GetStream(root.Get(), u"œuvre", &got), S_OK);
  EXPECT_EQ(got, "work");
  std::vector<std::u16string> listed = List(root.Get());
  // Lookup ignores case, but the listing has to give back the spelling used at creation.
  EXPECT_NE(std::find(listed.begin(), listed.end(), u"été"), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), u"Œuvre"), listed.end());
}

TEST(StorageRoundTrip, OpeningForWriteWithoutChangesLeavesTheBytesAlone) {
  test::TempDir dir;
  const std::string file = dir.File("same.cfb");
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(U(file).c_str(), kCreateMode, 0, root.Put()), S_OK);
  PutStream(root.Get(), u"a", Pattern(100, 1));
  PutStream(root.Get(), u"b", Pattern(10000, 2));
  root = nullptr;
  const std::string before = test::ReadFileOrEmpty(file);
  ASSERT_EQ(StgOpenStorage(U(file).c_str(), nullptr, kOpenRW, nullptr, 0, root.Put()), S_OK);
  std::string got;
  ASSERT_EQ(GetStream(root.Get(), u"b", &got), S_OK);
  // With nothing changed, neither this commit nor the release after it may write anything, not
  // even a new time stamp or a reordered table; the byte comparison below would show it.
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  root = nullptr;
  EXPECT_TRUE(test::ReadFileOrEmpty(file) == before);
}

TEST(StorageElements, CopyToReplacesStreamsAndMergesStorages) {
  test::TempDir dir;
  ComPtr<IStorage> src;
  ComPtr<IStorage> dst;
  ASSERT_EQ(StgCreateDocfile(U(dir.File("src.cfb")).c_str(), kCreateMode, 0, src.Put()), S_OK);
  ASSERT_EQ(StgCreateDocfile(U(dir.File("dst.cfb")).c_str(), kCreateMode, 0, dst.Put()), S_OK);
  const CLSID cls = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_EQ(src->SetClass(cls), S_OK);
  PutStream(src.Get(), u"Content", Pattern(6000, 1));
  ComPtr<IStorage> sub;
  ASSERT_EQ(src->CreateStorage(u"Sub", kChildRW, 0, 0, sub.Put()), S_OK);
  PutStream(sub.Get(), u"Array", Pattern(300, 2));
  sub = nullptr;

  // Content exists on both sides and is replaced: its 32 bytes sit in the mini stream, while the
  // 6000 that come in need ordinary sectors. Keep exists only in the target and must survive.
  PutStream(dst.Get(), u"Content", "old content, longer than nothing");
  PutStream(dst.Get(), u"Keep", "kept");
  ASSERT_EQ(dst->CreateStorage(u"Sub", kChildRW, 0, 0, sub.Put()), S_OK);
  PutStream(sub.Get(), u"Other", "other");
  sub = nullptr;

  ASSERT_EQ(src->CopyTo(0, nullptr, nullptr, dst.Get()), S_OK);
  std::string got;
  ASSERT_EQ(GetStream(dst.Get(), u"Content", &got), S_OK);
  EXPECT_EQ(got, Pattern(6000, 1));
  ASSERT_EQ(GetStream(dst.Get(), u"Keep", &got), S_OK);
  EXPECT_EQ(got, "kept");
  // Sub exists on both sides, so after the merge it holds Array from the source next to Other from
  // the target.
  sub = OpenSub(dst.Get(), u"Sub", kChildRead);
  ASSERT_TRUE(sub);
  ASSERT_EQ(GetStream(sub.Get(), u"Array", &got), S_OK);
  EXPECT_EQ(got, Pattern(300, 2));
  ASSERT_EQ(GetStream(sub.Get(), u"Other", &got), S_OK);
  EXPECT_EQ(got, "other");
  sub = nullptr;
  STATSTG st;
  // STATFLAG_NONAME leaves the name out, so there is no string to free afterwards.
  ASSERT_EQ(dst->Stat(&st, STATFLAG_NONAME), S_OK);
  // The class id of the source storage travels with the copy.
  EXPECT_EQ(st.clsid, cls);

  // A storage cannot be copied into itself or below itself.
  ASSERT_EQ(src->CreateStorage(u"Inner", kChildRW, 0, 0, sub.Put()), S_OK);
  // Inner is a child of src, so the copy would have to contain its own target and would never come
  // to an end.
  EXPECT_EQ(src->CopyTo(0, nullptr, nullptr, sub.Get()), STG_E_ACCESSDENIED);
  sub = nullptr;
}

TEST(StorageElements, CopyToInsideOneFileAndMoveElementTo) {
  test::TempDir dir;
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(U(dir.File("one.cfb")).c_str(), kCreateMode, 0, root.Put()), S_OK);
  ComPtr<IStorage> a;
  ComPtr<IStorage> b;
  ASSERT_EQ(root->CreateStorage(u"A", kChildRW, 0, 0, a.Put()), S_OK);
  ASSERT_EQ(root->CreateStorage(u"B", kChildRW, 0, 0, b.Put()), S_OK);
  PutStream(a.Get(), u"big", Pattern(20000, 3));
  PutStream(a.Get(), u"small", Pattern(10, 4));
  // Source and target share one file and one set of allocation tables, so sectors are being
  // allocated for B while the 40 sectors of A's big stream are being read.
  ASSERT_EQ(a->CopyTo(0, nullptr, nullptr, b.Get()), S_OK);
  std::string got;
  ASSERT_EQ(GetStream(b.Get(), u"big", &got), S_OK);
  EXPECT_EQ(got, Pattern(20000, 3));

  // The element changes its parent and its name in one call, and the old name must be gone
  // afterwards.
  ASSERT_EQ(a->MoveElementTo(u"small", b.Get(), u"moved", STGMOVE_MOVE), S_OK);
  EXPECT_EQ(GetStream(a.Get(), u"small", &got), STG_E_FILENOTFOUND);
  ASSERT_EQ(GetStream(b.Get(), u"moved", &got), S_OK);
  EXPECT_EQ(got, Pattern(10, 4));
  ASSERT_EQ(a->MoveElementTo(u"big", b.Get(), u"copied", STGMOVE_COPY), S_OK);  // the source stays
  EXPECT_EQ(GetStream(a.Get(), u"big", &got), S_OK);
  // Unlike CopyTo, which replaces a stream of the same name, MoveElementTo refuses a target name
  // that is taken.
  EXPECT_EQ(a->MoveElementTo(u"big", b.Get(), u"copied", STGMOVE_COPY), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(a->MoveElementTo(u"none", b.Get(), u"x", STGMOVE_MOVE), STG_E_FILENOTFOUND);
  a = nullptr;
  b = nullptr;
  root = nullptr;
  std::string why;
  EXPECT_TRUE(ValidateFile(dir.File("one.cfb"), &why)) << why;
}

TEST(StorageElements, DestroyRenameAndTheirErrors) {
  test::TempDir dir;
  const std::u16string path = U(dir.File("edit.cfb"));
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreateMode, 0, root.Put()), S_OK);
  PutStream(root.Get(), u"one", Pattern(5000, 1));
  PutStream(root.Get(), u"two", Pattern(100, 2));
  ComPtr<IStorage> sub;
  ASSERT_EQ(root->CreateStorage(u"sub", kChildRW, 0, 0, sub.Put()), S_OK);
  PutStream(sub.Get(), u"deep", Pattern(9000, 3));
  sub = nullptr;

  // The refused calls must leave the directory unchanged: one still has its old name when it is
  // renamed two lines further down.
  EXPECT_EQ(root->RenameElement(u"one", u"two"), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(root->RenameElement(u"zero", u"nine"), STG_E_FILENOTFOUND);
  EXPECT_EQ(root->RenameElement(u"one", u"uno"), S_OK);
  EXPECT_EQ(root->DestroyElement(u"nothing"), STG_E_FILENOTFOUND);

  // Open elements, or storages with open elements below, stay put.
  ComPtr<IStream> open;
  ASSERT_EQ(root->OpenStream(u"two", nullptr, kChildRW, 0, open.Put()), S_OK);
  EXPECT_EQ(root->DestroyElement(u"two"), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->RenameElement(u"two", u"deux"), STG_E_ACCESSDENIED);
  open = nullptr;
  sub = OpenSub(root.Get(), u"sub", kChildRW);
  ComPtr<IStream> deep;
  ASSERT_EQ(sub->OpenStream(u"deep", nullptr, kChildRW, 0, deep.Put()), S_OK);
  // Only the stream deep stays open now, so the refusal to destroy sub has to come from a check of
  // what lies below it, not of sub itself.
  sub = nullptr;
  EXPECT_EQ(root->DestroyElement(u"sub"), STG_E_ACCESSDENIED);
  deep = nullptr;

  // Freed sectors are reused: a new stream as large as a destroyed one does
  // not grow the file (the directory and mini FAT exist already).
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(root->DestroyElement(u"sub"), S_OK);
  EXPECT_EQ(root->DestroyElement(u"two"), S_OK);
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  // Measured after the commit, so that the frees are already settled on disk and before is the
  // size the new stream has to fit into.
  long before = FileSize(dir.File("edit.cfb"));
  // 9000 bytes take 18 sectors, exactly what destroying deep along with sub gave back. The 100
  // bytes of two lay in the mini stream and free no ordinary sector of their own.
  PutStream(root.Get(), u"again", Pattern(9000, 5));
  root->Commit(STGC_DEFAULT);
  EXPECT_LE(FileSize(dir.File("edit.cfb")), before);
  root = nullptr;

  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()), S_OK);
  // The three letters of uno sort ahead of the five of again, because length decides before
  // spelling.
  EXPECT_EQ(List(root.Get()), (std::vector<std::u16string>{u"uno", u"again"}));
  std::string got;
  ASSERT_EQ(GetStream(root.Get(), u"uno", &got), S_OK);
  EXPECT_EQ(got, Pattern(5000, 1));
  ASSERT_EQ(GetStream(root.Get(), u"again", &got), S_OK);
  EXPECT_EQ(got, Pattern(9000, 5));
  root = nullptr;
  std::string why;
  EXPECT_TRUE(ValidateFile(dir.File("edit.cfb"), &why)) << why;
}

TEST(StorageStreams, SetSizeAcrossTheCutoffKeepsDataAndZeroFills) {
  test::TempDir dir;
  const std::u16string path = U(dir.File("size.cfb"));
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreateMode, 0, root.Put()), S_OK);
  // Reused sectors must not show old bytes: fill and free some first.
  PutStream(root.Get(), u"junk", std::string(20000, '\xAA'));
  PutStream(root.Get(), u"junk2", std::string(3000, '\xBB'));
  ASSERT_EQ(root->DestroyElement(u"junk"), S_OK);
  ASSERT_EQ(root->DestroyElement(u"junk2"), S_OK);

  ComPtr<IStream> s;
  ASSERT_EQ(root->CreateStream(u"s", kChildRW, 0, 0, s.Put()), S_OK);
  const std::string head = Pattern(100, 9);
  ASSERT_EQ(s->Write(head.data(), ULONG(head.size()), nullptr), S_OK);
  // std::string::resize cuts and zero-fills just as SetSize has to, so the model is resized in
  // step and compared after each change.
  std::string model = head;
  // The sizes cross the 4096-byte cutoff both ways: 100 to 5000 leaves the mini stream, 4096 still
  // uses ordinary sectors, 4095 moves back. The cut to 10 and then 0 drops the pattern for good,
  // so from 3000 onwards each byte must read as zero, through 70000 and back to 200.
  for (uint64_t size : {5000ull, 4096ull, 4095ull, 10ull, 0ull, 3000ull, 70000ull, 200ull}) {
    ASSERT_EQ(s->SetSize(ULARGE_INTEGER{size}), S_OK) << size;
    model.resize(size_t(size), '\0');
    EXPECT_EQ(ReadAll(s.Get()), model) << "after SetSize " << size;
  }
  s = nullptr;
  root = nullptr;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()), S_OK);
  std::string got;
  ASSERT_EQ(GetStream(root.Get(), u"s", &got), S_OK);
  EXPECT_EQ(got, model);
}

TEST(StorageStreams, SeekReadWriteAtTheEnd) {
  test::TempDir dir;
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(U(dir.File("seek.cfb")).c_str(), kCreateMode, 0, root.Put()), S_OK);
  ComPtr<IStream> s;
  ASSERT_EQ(root->CreateStream(u"s", kChildRW, 0, 0, s.Put()), S_OK);
  ASSERT_EQ(s->Write("abcdef", 6, nullptr), S_OK);
  ULARGE_INTEGER pos;
  // The stream has 6 bytes, so two back from the end is position 4, with ef left to read.
  ASSERT_EQ(s->Seek(LARGE_INTEGER{-2}, STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 4u);
  char buf[16] = {};
  // Starts at 99 so that a Read which fails to set the count is noticed.
  ULONG n = 99;
  EXPECT_EQ(s->Read(buf, 10, &n), S_OK);  // short read at the end is not an error
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(s->Read(buf, 10, &n), S_OK);
  EXPECT_EQ(n, 0u);
  // The position is 6 here, so going back 7 would land before the start of the stream.
  EXPECT_EQ(s->Seek(LARGE_INTEGER{-7}, STREAM_SEEK_CUR, &pos), STG_E_INVALIDFUNCTION);
  // 7 is none of the three seek origins.
  EXPECT_EQ(s->Seek(LARGE_INTEGER{0}, 7, &pos), STG_E_INVALIDFUNCTION);
  // Writing past the end leaves a zero gap.
  ASSERT_EQ(s->Seek(LARGE_INTEGER{10}, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(s->Write("Z", 1, nullptr), S_OK);
  // The length is passed because a string made from the literal alone would stop at the first zero
  // byte. Bytes 6 to 9 are the gap and Z stands at 10, which makes 11.
  EXPECT_EQ(ReadAll(s.Get()), std::string("abcdef\0\0\0\0Z", 11));
  STATSTG st;
  ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 11u);
  EXPECT_EQ(std::u16string(st.pwcsName), u"s");
  // The caller owns the name that Stat returns and frees it with CoTaskMemFree.
  CoTaskMemFree(st.pwcsName);
  // A clone has its own position on the same data.
  ComPtr<IStream> c;
  ASSERT_EQ(s->Clone(c.Put()), S_OK);
  ASSERT_EQ(c->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(c->Write("A", 1, nullptr), S_OK);
  // The byte written through the clone shows up in s at once, with no commit or reopen in between.
  EXPECT_EQ(ReadAll(s.Get()).substr(0, 2), "Ab");
  c = nullptr;
  EXPECT_EQ(s->LockRegion(ULARGE_INTEGER{0}, ULARGE_INTEGER{1}, 0), STG_E_INVALIDFUNCTION);
}

TEST(StorageStreams, StreamCopyToAnotherStream) {
  test::TempDir dir;
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(U(dir.File("copy.cfb")).c_str(), kCreateMode, 0, root.Put()), S_OK);
  PutStream(root.Get(), u"from", Pattern(3 << 20, 7));
  ComPtr<IStream> from;
  ComPtr<IStream> to;
  ASSERT_EQ(root->OpenStream(u"from", nullptr, kChildRead, 0, from.Put()), S_OK);
  ASSERT_EQ(root->CreateStream(u"to", kChildRW, 0, 0, to.Put()), S_OK);
  ULARGE_INTEGER r, w;
  // The largest possible count means copy to the end: the call still succeeds, and r and w report
  // the 3145728 bytes really read and written.
  ASSERT_EQ(from->CopyTo(to.Get(), ULARGE_INTEGER{~0ull}, &r, &w), S_OK);
  EXPECT_EQ(r.QuadPart, uint64_t(3 << 20));
  EXPECT_EQ(w.QuadPart, uint64_t(3 << 20));
  EXPECT_EQ(ReadAll(to.Get()), Pattern(3 << 20, 7));
}

TEST(StorageFlags, ModesAndAccessErrors) {
  test::TempDir dir;
  const std::u16string path = U(dir.File("flags.cfb"));
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreateMode, 0, root.Put()), S_OK);
  PutStream(root.Get(), u"s", "data");
  ComPtr<IStream> s;
  ComPtr<IStorage> g;
  // got holds the result of a call made while the table is being filled. Brace initialisers run in
  // order, so the calls are made from top to bottom before the loop compares the first of them.
  struct Case {
    const char* what;
    HRESULT got;
    HRESULT want;
  };
  // s and g serve as out pointers for many rows. That works because each call is expected to fail:
  // nothing stays open, and t is never created for a later row to trip over.
  std::vector<Case> cases = {
      {"stream not exclusive",
       root->OpenStream(u"s", nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, 0, s.Put()),
       STG_E_INVALIDFLAG},
      {"storage not exclusive",
       root->CreateStorage(u"g", STGM_READWRITE | STGM_SHARE_DENY_NONE, 0, 0, g.Put()),
       STG_E_INVALIDFLAG},
      {"transacted stream", root->CreateStream(u"t", kChildRW | STGM_TRANSACTED, 0, 0, s.Put()),
       STG_E_INVALIDFLAG},
      {"bad access bits", root->CreateStream(u"t", STGM_SHARE_EXCLUSIVE | 3, 0, 0, s.Put()),
       STG_E_INVALIDFLAG},
      {"exists", root->CreateStream(u"s", kChildRW, 0, 0, s.Put()), STG_E_FILEALREADYEXISTS},
      {"missing stream", root->OpenStream(u"nope", nullptr, kChildRead, 0, s.Put()),
       STG_E_FILENOTFOUND},
      {"stream opened as storage",
       root->OpenStorage(u"s", nullptr, kChildRead, nullptr, 0, g.Put()), STG_E_FILENOTFOUND},
      {"name too long",
       root->CreateStream(u"0123456789012345678901234567890123", kChildRW, 0, 0, s.Put()),
       STG_E_INVALIDNAME},
      {"illegal character", root->CreateStream(u"a/b", kChildRW, 0, 0, s.Put()), STG_E_INVALIDNAME},
      {"empty name", root->CreateStream(u"", kChildRW, 0, 0, s.Put()), STG_E_INVALIDNAME},
      {"null name", root->CreateStream(nullptr, kChildRW, 0, 0, s.Put()), STG_E_INVALIDPOINTER},
      {"null out", root->CreateStream(u"t", kChildRW, 0, 0, nullptr), STG_E_INVALIDPOINTER},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // An element already open is refused; after release it opens again.
  ComPtr<IStream> first;
  ASSERT_EQ(root->OpenStream(u"s", nullptr, kChildRead, 0, first.Put()), S_OK);
  // Two readers are refused as well, since child elements can only be opened exclusively.
  EXPECT_EQ(root->OpenStream(u"s", nullptr, kChildRead, 0, s.Put()), STG_E_ACCESSDENIED);
  // STGM_CREATE does not replace a stream that someone still holds.
  EXPECT_EQ(root->CreateStream(u"s", kChildRW | STGM_CREATE, 0, 0, s.Put()), STG_E_ACCESSDENIED);
  // A stream opened for reading refuses writes.
  EXPECT_EQ(first->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
  EXPECT_EQ(first->SetSize(ULARGE_INTEGER{0}), STG_E_ACCESSDENIED);
  first = nullptr;
  // STGM_CREATE replaces.
  ASSERT_EQ(root->CreateStream(u"s", kChildRW | STGM_CREATE, 0, 0, s.Put()), S_OK);
  // Reading nothing shows that the four bytes of data went with the old stream, rather than the
  // old stream merely being opened.
  EXPECT_EQ(ReadAll(s.Get()), "");
  s = nullptr;
  root = nullptr;

  // A read-only root refuses every change.
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()), S_OK);
  // The mode passed is the one that works on a writable root, so the refusal comes from the root's
  // own access mode.
  EXPECT_EQ(root->CreateStream(u"n", kChildRW, 0, 0, s.Put()), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->OpenStream(u"s", nullptr, kChildRW, 0, s.Put()), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->DestroyElement(u"s"), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->RenameElement(u"s", u"r"), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->SetClass(GUID_NULL), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->SetStateBits(1, 1), STG_E_ACCESSDENIED);
}

TEST(StorageFlags, RootOpenErrors) {
  test::TempDir dir;
  const std::string file = dir.File("root.cfb");
  ComPtr<IStorage> root;
  EXPECT_EQ(StgOpenStorage(U(file).c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()),
            STG_E_FILENOTFOUND);
  // A missing directory on the way gets another code than a missing file in an existing directory.
  EXPECT_EQ(StgOpenStorage(U(dir.File("no/such/dir.cfb")).c_str(), nullptr, kOpenRead, nullptr, 0,
                           root.Put()),
            STG_E_PATHNOTFOUND);
  EXPECT_EQ(StgIsStorageFile(U(file).c_str()), STG_E_FILENOTFOUND);
  ASSERT_EQ(StgCreateDocfile(U(file).c_str(), kCreateMode, 0, root.Put()), S_OK);
  root = nullptr;
  EXPECT_EQ(StgIsStorageFile(U(file).c_str()), S_OK);
  // Without STGM_CREATE an existing file is kept and the call fails.
  EXPECT_EQ(StgCreateDocfile(U(file).c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, root.Put()),
            STG_E_FILEALREADYEXISTS);
  // Creating needs write access, so a read-only mode is turned down as a bad flag.
  EXPECT_EQ(StgCreateDocfile(U(file).c_str(), STGM_READ | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0,
                             root.Put()),
            STG_E_INVALIDFLAG);
  // The access modes are values, not independent bits: STGM_WRITE is 1 and STGM_READWRITE is 2,
  // and together they give 3, which is no mode.
  EXPECT_EQ(
      StgOpenStorage(U(file).c_str(), nullptr, STGM_READWRITE | STGM_WRITE, nullptr, 0, root.Put()),
      STG_E_INVALIDFLAG);
  // Letter case and backslashes of Windows paths find the file.
  std::string winPath = dir.path() + "\\ROOT.CFB";
  ASSERT_EQ(StgOpenStorage(U(winPath).c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()), S_OK);
  root = nullptr;

  ASSERT_TRUE(test::WriteFile(dir.File("plain.txt"), "just some text, not a compound file"));
  // S_FALSE counts as success for SUCCEEDED, so a caller has to compare with S_OK to learn that
  // the file is a compound file.
  EXPECT_EQ(StgIsStorageFile(U(dir.File("plain.txt")).c_str()), S_FALSE);
  // Despite its name, this code is the answer for an existing file that is not a compound file.
  EXPECT_EQ(
      StgOpenStorage(U(dir.File("plain.txt")).c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()),
      STG_E_FILEALREADYEXISTS);
  // STGM_CREATE replaces whatever was there.
  ASSERT_EQ(StgCreateDocfile(U(dir.File("plain.txt")).c_str(), kCreateMode, 0, root.Put()), S_OK);
  root = nullptr;
  EXPECT_EQ(StgIsStorageFile(U(dir.File("plain.txt")).c_str()), S_OK);
}

TEST(StorageFlags, TransactedRootsWorkAsDirect) {
  test::TempDir dir;
  const std::u16string path = U(dir.File("tx.cfb"));
  ComPtr<IStorage> root;
  // Storages take STGM_TRANSACTED, while streams reject it, but nothing is held back: the stream
  // below reaches the file without a Commit.
  ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreateMode | STGM_TRANSACTED, 0, root.Put()), S_OK);
  ComPtr<IStorage> sub;
  ASSERT_EQ(root->CreateStorage(u"sub", kChildRW | STGM_TRANSACTED, 0, 0, sub.Put()), S_OK);
  PutStream(sub.Get(), u"s", "kept without commit");
  // Revert reports success and undoes nothing; the stream written just before is still read back
  // after the reopen.
  EXPECT_EQ(sub->Revert(), S_OK);
  sub = nullptr;
  root = nullptr;
  ASSERT_EQ(
      StgOpenStorage(path.c_str(), nullptr, kOpenRead | STGM_TRANSACTED, nullptr, 0, root.Put()),
      S_OK);
  sub = OpenSub(root.Get(), u"sub", kChildRead);
  ASSERT_TRUE(sub);
  std::string got;
  ASSERT_EQ(GetStream(sub.Get(), u"s", &got), S_OK);
  EXPECT_EQ(got, "kept without commit");
}

TEST(StorageFlags, StatClassStateBitsAndTimes) {
  test::TempDir dir;
  const std::u16string path = U(dir.File("stat.cfb"));
  const CLSID cls = {0xCAFEBABE, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  FILETIME when = {0x12345678, 0x01D00000};
  {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreateMode, 0, root.Put()), S_OK);
    ComPtr<IStorage> sub;
    ASSERT_EQ(root->CreateStorage(u"sub", kChildRW, 0, 0, sub.Put()), S_OK);
    ASSERT_EQ(sub->SetClass(cls), S_OK);
    // The second argument is a mask of the bits to change. 0xF0F0 under 0xFF00 gives 0xF000, and
    // the low bits keep their initial zeros, which is the value expected after the reopen.
    ASSERT_EQ(sub->SetStateBits(0xF0F0, 0xFF00), S_OK);
    sub = nullptr;
    // The times are creation, access and modification, and null leaves one as it is. They are set
    // through the parent, by element name, after sub has been released.
    ASSERT_EQ(root->SetElementTimes(u"sub", &when, nullptr, &when), S_OK);
    EXPECT_EQ(root->SetElementTimes(u"none", &when, nullptr, &when), STG_E_FILENOTFOUND);
  }
  ComPtr<IStorage> root;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()), S_OK);
  ComPtr<IEnumSTATSTG> e;
  ASSERT_EQ(root->EnumElements(0, nullptr, 0, e.Put()), S_OK);
  STATSTG st[2];
  ULONG n = 0;
  // Two entries are asked for and one exists, so Next returns S_FALSE with n at 1, and only st[0]
  // may be used.
  EXPECT_EQ(e->Next(2, st, &n), S_FALSE);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(std::u16string(st[0].pwcsName), u"sub");
  EXPECT_EQ(st[0].type, DWORD(STGTY_STORAGE));
  EXPECT_EQ(st[0].clsid, cls);
  EXPECT_EQ(st[0].grfStateBits, 0xF000u);
  EXPECT_EQ(st[0].mtime.dwLowDateTime, when.dwLowDateTime);
  EXPECT_EQ(st[0].ctime.dwHighDateTime, when.dwHighDateTime);
  CoTaskMemFree(st[0].pwcsName);
  // The count may be null only when a single entry is asked for; with two, the caller could not
  // tell how many were filled.
  EXPECT_EQ(e->Next(2, st, nullptr), STG_E_INVALIDPARAMETER);
  e = nullptr;
  STATSTG rs;
  ASSERT_EQ(root->Stat(&rs, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(rs.type, DWORD(STGTY_STORAGE));
  // A root storage reports its file path as its name, so the test looks for the file name within
  // it.
  EXPECT_NE(std::u16string(rs.pwcsName).find(u"stat.cfb"), std::u16string::npos);
  CoTaskMemFree(rs.pwcsName);
}

TEST(StorageFlags, DeleteOnReleaseAndTemporaryFiles) {
  test::TempDir dir;
  const std::string file = dir.File("gone.cfb");
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(U(file).c_str(), kCreateMode | STGM_DELETEONRELEASE, 0, root.Put()),
            S_OK);
  PutStream(root.Get(), u"x", "y");
  // FileSize gives -1 for a missing file, so this shows that the file exists for as long as the
  // root is held.
  EXPECT_GE(FileSize(file), 0);
  root = nullptr;
  EXPECT_EQ(FileSize(file), -1);
  // With a null name the call picks a temporary file of its own, which the test reaches only
  // through root.
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreateMode, 0, root.Put()), S_OK);
  PutStream(root.Get(), u"x", Pattern(10000, 1));
  std::string got;
  ASSERT_EQ(GetStream(root.Get(), u"x", &got), S_OK);
  EXPECT_EQ(got, Pattern(10000, 1));
}

}  // namespace
}  // namespace qx::storage_test
