// Loading index parts from the catalogue, for all bases and for one base,
// the figures the manager reports about them, and their release.
#include <qx/memory.h>

#include "manager/manager_test_util.h"

namespace qx::manager::test {
namespace {

// Each test builds an installation of four bases with small deliveries, starts a manager on it
// through Ready, then loads, uses or unloads parts and checks the public tables. Anything a test
// adds, a further delivery or a registry value, is written before Ready, because the manager takes
// it in while starting. The expected counts come from SetUp: KEYWORD has two entries in ATLAS and
// one in SCIENCES, while LIBELLE has two in MEDICAL and one in ATLAS. HISTOIRE is left without
// data, so tests can use it as an empty base or fill it.
class Loading : public Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    // A base's number is its position here: MEDICAL 0, HISTOIRE 1, ATLAS 2, SCIENCES 3. Reordering
    // the names breaks the base numbers and keys the tests expect.
    WriteBases("MEDICAL\nHISTOIRE\nATLAS\nSCIENCES\n");
    Deliver("ATLAS_KEYWORD.IDXP2", "#qxindex array\nParis\t1\t2\t3\nLyon\t4\t5\t6\n");
    Deliver("SCIENCES_KEYWORD.IDXP2", "#qxindex array\nAtome\t7\t8\t9\n");
    Deliver("ATLAS_LIBELLE.IDXP2", "#qxindex array\nLabel\t1\t1\t1\n");
    Deliver("MEDICAL_LIBELLE.IDXP2", "#qxindex array\nCoeur\t1\t1\t1\nFoie\t2\t2\t2\n");
  }

  std::unique_ptr<IndexManager> Ready() {
    HRESULT hr = E_FAIL;
    auto m = Start(&hr);
    EXPECT_EQ(hr, S_OK);
    return m;
  }

  // Adds allocator sizes, as GetUsedMemory does, so the two totals can be compared exactly.
  static size_t Blocks(const IndexRecordArray& parts) {
    size_t bytes = 0;
    for (const auto& r : parts) bytes += GlobalSize(r->compressed) + GlobalSize(r->expanded);
    return bytes;
  }
};

TEST_F(Loading, LoadIndexSumsTheBasesOnceAndKeepsThem) {
  auto m = Ready();
  // Starting at -1 shows that the call itself wrote the count, even when that count is 0.
  LONG n = -1;
  EXPECT_EQ(m->LoadIndex("KEYWORD", &n), S_OK);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(m->loadedIndexes.count("KEYWORD"), 1u);
  const IndexRecordArray& parts = m->loadedIndexes["KEYWORD"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]->base, 2);
  EXPECT_EQ(parts[1]->base, 3);
  EXPECT_EQ(parts[0]->kind, 1);
  EXPECT_EQ(parts[0]->typeName, "IndexPrimaire");
  EXPECT_NE(parts[0]->compressed, nullptr);
  // LoadIndex keeps parts compressed; expansion waits for the first BeginUse.
  EXPECT_EQ(parts[0]->expanded, nullptr);
  // The record's address identifies this load: a second read of the catalogue would build a new
  // record.
  const IndexBaseRecord* first = parts[0].get();

  n = -1;
  EXPECT_EQ(m->LoadIndex("KEYWORD", &n), S_OK);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(m->loadedIndexes["KEYWORD"][0].get(), first);  // not read again

  // Names are exact: the catalogue lists "KEYWORD".
  for (const char* unknown : {"keyword", "NOPE", ""}) {
    n = -1;
    EXPECT_EQ(m->LoadIndex(unknown, &n), S_FALSE) << unknown;
    EXPECT_EQ(n, 0);
    // count is used because operator[] would insert the very entry whose absence is checked.
    EXPECT_EQ(m->loadedIndexes.count(unknown), 0u);
  }

  // LIBELLE is loaded for base 0 only.
  EXPECT_EQ(m->LoadIndex("LIBELLE", &n), S_OK);
  // These are MEDICAL's two labels; ATLAS's label would make it 3 if every base were read.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(m->loadedIndexes["LIBELLE"][0]->kind, 2);
  // and UnloadIndex("LIBELLE") empties the label list instead.
  EXPECT_EQ(m->UnloadIndex("LIBELLE"), S_OK);
  // UnloadIndex hands this name to UnloadLibelle, which only makes the catalogue forget its label
  // pages, so the loaded record stays in the table.
  EXPECT_EQ(m->loadedIndexes.count("LIBELLE"), 1u);

  EXPECT_EQ(m->UnloadIndex("KEYWORD"), S_OK);
  EXPECT_EQ(m->UnloadIndex("KEYWORD"), S_FALSE);
  EXPECT_EQ(m->loadedIndexes.count("KEYWORD"), 0u);
}

TEST_F(Loading, NothingLoadsBeforeTheCatalogueIs) {
  IndexManager m;
  LONG n = -1;
  EXPECT_EQ(m.LoadIndex("KEYWORD", &n), S_FALSE);
  EXPECT_EQ(n, 0);
  // Base 2 is a valid number, so the refusal comes from the empty currentFile and not from the
  // range check.
  EXPECT_EQ(m.LoadIndexBase("KEYWORD", 2, &n), S_FALSE);
  EXPECT_TRUE(m.loadedIndexes.empty());
  EXPECT_TRUE(m.loadedBaseIndexes.empty());
}

TEST_F(Loading, LoadIndexBaseKeepsOneExpandedPartUnderNamePlusDigit) {
  auto m = Ready();
  LONG n = -1;
  EXPECT_EQ(m->LoadIndexBase("KEYWORD", 3, &n), S_OK);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(m->loadedBaseIndexes.count("KEYWORD3"), 1u);
  const IndexBaseRecord& part = *m->loadedBaseIndexes["KEYWORD3"][0];
  EXPECT_EQ(part.compressed, nullptr);
  ASSERT_NE(part.expanded, nullptr);
  EXPECT_EQ(GlobalSize(part.expanded), part.expandedSize);
  // The equality holds because the compressed block was freed after expansion and nothing else is
  // held.
  EXPECT_EQ(m->GetUsedMemory(), static_cast<int32_t>(part.expandedSize));

  n = -1;
  EXPECT_EQ(m->LoadIndexBase("KEYWORD", 3, &n), S_OK);
  // A repeated load returns early with S_OK and leaves the count at 0; only the call that really
  // loads the part sums its elements.
  EXPECT_EQ(n, 0);
  // A base without data stores nothing; the two tables stay apart.
  EXPECT_EQ(m->LoadIndexBase("KEYWORD", 1, &n), S_FALSE);
  // The missing storage of base 1 counts as a successful read with no parts, which LoadIndexBase
  // turns into S_FALSE before storing anything.
  EXPECT_EQ(m->loadedBaseIndexes.count("KEYWORD1"), 0u);
  EXPECT_EQ(m->UnloadIndex("KEYWORD"), S_FALSE);
  EXPECT_EQ(m->UnloadIndexBase("KEYWORD", 2), S_FALSE);
  EXPECT_EQ(m->UnloadIndexBase("KEYWORD", 3), S_OK);
  EXPECT_TRUE(m->loadedBaseIndexes.empty());
  EXPECT_EQ(m->GetUsedMemory(), 0);

  // The key is the name and the character 48 + base.
  EXPECT_EQ(IndexManager::BaseKey("KEYWORD", 12), "KEYWORD<");
}

// With bIndexDecompresse 0 a use frees the expanded copy; with 1 it stays.
TEST_F(Loading, ExpandedDataStayOnlyWhenTheSettingSaysSo) {
  for (DWORD keep : {0u, 1u}) {
    SCOPED_TRACE(keep);
    qx::registry::COXRegistry shared;
    ASSERT_TRUE(shared.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\Shared", KEY_ALL_ACCESS, true));
    // Set before Ready, since the setting is read once, in the manager's constructor.
    ASSERT_TRUE(shared.SetValue("bIndexDecompresse", keep));
    auto m = Ready();
    EXPECT_EQ(m->keepExpanded, static_cast<int32_t>(keep));
    LONG n = 0;
    ASSERT_EQ(m->LoadIndex("KEYWORD", &n), S_OK);
    IndexRecordArray& parts = m->loadedIndexes["KEYWORD"];
    const int32_t compressedOnly = m->GetUsedMemory();
    EXPECT_EQ(compressedOnly, static_cast<int32_t>(Blocks(parts)));
    EXPECT_GT(compressedOnly, 0);

    IndexBaseRecord& part = *parts[0];
    const BYTE* bytes = m->BeginUse(part);
    ASSERT_NE(bytes, nullptr);
    // The flat entries: label NUL then three 3-byte numbers.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes)), "Paris");
    // "Paris" takes 6 + 9 = 15 bytes and "Lyon", one letter shorter, 5 + 9 = 14, which gives 29.
    EXPECT_EQ(part.expandedSize, 2u * (6 + 9) - 1u);
    m->EndUse(part);
    if (keep) {
      ASSERT_NE(part.expanded, nullptr);
      EXPECT_EQ(m->GetUsedMemory(),
                compressedOnly + static_cast<int32_t>(GlobalSize(part.expanded)));
    } else {
      EXPECT_EQ(part.expanded, nullptr);
      EXPECT_EQ(m->GetUsedMemory(), compressedOnly);
    }
  }
}

TEST_F(Loading, TheManagerFreesEveryBlockItHolds) {
  // Counted before the manager exists, and compared after the inner scope has destroyed it.
  const size_t before = qx::memory::BlocksHeld();
  {
    auto m = Ready();
    LONG n = 0;
    ASSERT_EQ(m->LoadIndex("KEYWORD", &n), S_OK);
    // The same base is now held twice, compressed in one table and expanded in the other, so both
    // ways of owning a block are covered.
    ASSERT_EQ(m->LoadIndexBase("KEYWORD", 2, &n), S_OK);
    ASSERT_EQ(m->LoadIndex("LIBELLE", &n), S_OK);
    IndexBaseRecord& part = *m->loadedIndexes["KEYWORD"][1];
    ASSERT_NE(m->BeginUse(part), nullptr);
    // EndUse reads the flag when it is called, so changing it between the two calls is enough to
    // leave this record owning both blocks.
    m->keepExpanded = 1;  // leave that copy expanded for the destructor
    m->EndUse(part);
    EXPECT_GT(qx::memory::BlocksHeld(), before);
  }
  EXPECT_EQ(qx::memory::BlocksHeld(), before);
}

// A part written by outside tools: the ZIP block by Python's zipfile, the
// compound file by gsf.
TEST_F(Loading, ExpandsAPartMadeByOtherTools) {
  // The script writes the layout ReadBaseRecord expects: element count 1, block size, then the
  // block, both numbers little-endian. The flat entry is 5 bytes of text with its zero and three
  // 3-byte numbers, 14 bytes in all.
  const std::string script = R"(
import io, struct, zipfile
flat = b"Nice\0\x00\x00\x01\x00\x00\x02\x00\x00\x03"
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("data.tmp", flat)
block = buf.getvalue()
open("Array", "wb").write(struct.pack("<II", 1, len(block)) + block)
)";
  ASSERT_TRUE(qx::test::WriteFile(dir_.File("make.py"), script));
  // The steps are chained, so a failure in any of them, a missing tool included, gives a nonzero
  // status and stops the test here.
  ASSERT_EQ(std::system(("cd " + dir_.File("livr") + " && /usr/bin/python3 ../make.py && " +
                         "gsf createole HISTOIRE_KEYWORD.IDXP2 Array >/dev/null && rm Array")
                            .c_str()),
            0);
  auto m = Ready();
  LONG n = 0;
  ASSERT_EQ(m->LoadIndex("KEYWORD", &n), S_OK);
  EXPECT_EQ(n, 4);
  IndexRecordArray& parts = m->loadedIndexes["KEYWORD"];
  ASSERT_EQ(parts.size(), 3u);
  IndexBaseRecord* histoire = nullptr;
  for (auto& r : parts)
    if (r->base == 1) histoire = r.get();
  ASSERT_NE(histoire, nullptr);
  const BYTE* bytes = m->BeginUse(*histoire);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(histoire->expandedSize, 14u);
  // The length is given explicitly because the data contain zero bytes, at which a plain string
  // conversion would stop.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 14),
            std::string("Nice\0\0\0\x01\0\0\x02\0\0\x03", 14));
  m->EndUse(*histoire);
}

// A damaged "Array" whose header claims more bytes than the stream holds.
TEST_F(Loading, ALyingPartHeaderIsSkipped) {
  // Only the 8 header bytes exist. Byte 5 is the second byte of the size, so 0x10 there means
  // 0x1000, and the stream would need 8 + 4096 = 4104 bytes to be accepted.
  std::string array(8, '\0');
  array[0] = 5;
  array[5] = 0x10;  // 4096 bytes claimed, none present
  WriteIndexFile(Deliveries() + "HISTOIRE_KEYWORD.IDXP2", array);
  auto m = Ready();
  LONG n = 0;
  // Damage is not a read failure: the part is dropped, its claimed 5 elements are not added, and
  // the other two bases still load.
  EXPECT_EQ(m->LoadIndex("KEYWORD", &n), S_OK);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(m->loadedIndexes["KEYWORD"].size(), 2u);
}

}  // namespace
}  // namespace qx::manager::test
