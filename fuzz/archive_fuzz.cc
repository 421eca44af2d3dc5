// Archive encodings: the first bytes choose a sequence of reads (numbers,
// counts, strings, string and word arrays), the rest is read by them. A
// failed read must leave its output and position alone and make every
// later read fail; what was read, written again, must read back the same.
#include <string>
#include <vector>

#include "engine/core/archive.h"
#include "fuzz/fuzz.h"

using qx::engine::ArchiveReader;
using qx::engine::ArchiveWriter;

namespace {

// One value and the kind of read that gave it. Kinds 0 to 4 use number, 5 text, 6 strings and 7
// words; the other members keep their defaults, so Same can compare them all whatever the kind.
struct Item {
  int kind;
  DWORD number = 0;
  std::string text;
  std::vector<std::string> strings;
  std::vector<WORD> words;
};

// One read of `kind`; false when it failed.
bool ReadOne(ArchiveReader& ar, int kind, Item* item) {
  item->kind = kind;
  switch (kind) {
    case 0: {
      // The variable starts with a marker value, as in the cases below: after a failed read the
      // marker must still be there.
      BYTE v = 0x5A;
      bool ok = ar.ReadByte(&v);
      qx::fuzz::Require(ok || v == 0x5A, "byte untouched");
      item->number = v;
      return ok;
    }
    case 1: {
      WORD v = 0x5A5A;
      bool ok = ar.ReadWord(&v);
      qx::fuzz::Require(ok || v == 0x5A5A, "word untouched");
      item->number = v;
      return ok;
    }
    case 2: {
      DWORD v = 0x5A5A5A5A;
      bool ok = ar.ReadDword(&v);
      qx::fuzz::Require(ok || v == 0x5A5A5A5A, "dword untouched");
      item->number = v;
      return ok;
    }
    case 3: {
      int32_t v = 7;
      bool ok = ar.ReadLong(&v);
      qx::fuzz::Require(ok || v == 7, "long untouched");
      // The sign survives the unsigned field: -1 is kept as 0xFFFFFFFF and WriteOne casts it back
      // to -1.
      item->number = DWORD(v);
      return ok;
    }
    case 4: {
      DWORD v = 9;
      bool ok = ar.ReadCount(&v);
      qx::fuzz::Require(ok || v == 9, "count untouched");
      item->number = v;
      return ok;
    }
    case 5: {
      std::string s = "keep";
      bool ok = ar.ReadString(&s);
      qx::fuzz::Require(ok || s == "keep", "string untouched");
      item->text = s;
      return ok;
    }
    case 6: {
      // The array starts with one element and the read is expected to append to it. A failed read
      // must leave that single element; taking it off afterwards leaves just what was read.
      std::vector<std::string> a{"x"};
      bool ok = ar.ReadStringArray(&a);
      qx::fuzz::Require(ok || a.size() == 1, "string array untouched");
      a.erase(a.begin());
      item->strings = a;
      return ok;
    }
    // Kind 7, the last one the input can choose; the same append rule as for strings applies.
    default: {
      std::vector<WORD> a{1};
      bool ok = ar.ReadWordArray(&a);
      qx::fuzz::Require(ok || a.size() == 1, "word array untouched");
      a.erase(a.begin());
      item->words = a;
      return ok;
    }
  }
}

// The cases must mirror those of ReadOne, kind by kind, or the second read would decode another
// encoding.
void WriteOne(ArchiveWriter& w, const Item& item) {
  switch (item.kind) {
    case 0:
      w.WriteByte(BYTE(item.number));
      break;
    case 1:
      w.WriteWord(WORD(item.number));
      break;
    case 2:
      w.WriteDword(item.number);
      break;
    case 3:
      w.WriteLong(int32_t(item.number));
      break;
    case 4:
      w.WriteCount(item.number);
      break;
    case 5:
      w.WriteString(item.text);
      break;
    case 6:
      w.WriteStringArray(item.strings);
      break;
    default:
      w.WriteWordArray(item.words);
      break;
  }
}

bool Same(const Item& a, const Item& b) {
  return a.number == b.number && a.text == b.text && a.strings == b.strings && a.words == b.words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::Input in(data, size);
  std::vector<int> kinds;
  // At most 23 reads, each of kind 0 to 7: a first byte of 30 gives 30 % 24 = 6 reads, and the
  // next six bytes choose their kinds.
  for (int n = in.Byte() % 24; n > 0; --n) kinds.push_back(in.Byte() % 8);
  const std::string rest = in.Rest();

  ArchiveReader ar(rest.data(), rest.size());
  std::vector<Item> items;
  for (int kind : kinds) {
    // State before the read, for comparison afterwards.
    const size_t before = ar.position();
    const bool wasOk = ar.ok();
    Item item;
    if (!ReadOne(ar, kind, &item)) {
      qx::fuzz::Require(ar.position() == before && !ar.ok(), "a failed read stays put and sticks");
      // The loop goes on after a failure on purpose: the remaining reads meet a reader already in
      // error, and wasOk below catches one that succeeds.
      continue;
    }
    qx::fuzz::Require(wasOk && ar.ok() && ar.position() >= before,
                      "a read succeeds only on a good reader");
    items.push_back(item);
  }
  qx::fuzz::Require(ar.position() + ar.remaining() == rest.size(), "position within the data");

  ArchiveWriter w;
  for (const Item& item : items) WriteOne(w, item);
  // The reader works on the writer's bytes, so w must stay alive and unchanged until the end.
  ArchiveReader back(w.bytes().data(), w.size());
  for (const Item& item : items) {
    Item again;
    // Same runs only if the read succeeded. Values are compared, not bytes, so an encoding that
    // differs from the input passes as long as it reads back equal.
    qx::fuzz::Require(ReadOne(back, item.kind, &again) && Same(item, again),
                      "written values read back");
  }
  // Bytes left here would mean that a write produced more than its matching read consumes.
  qx::fuzz::Require(back.AtEnd(), "nothing left after the values");
  return 0;
}
