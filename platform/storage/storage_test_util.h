// Helpers of the storage tests: short ways to write and read streams, and an
// independent checker of a compound file's structure (chains, sector
// ownership, name order and red-black colouring of every directory tree).
#pragma once

#include <gtest/gtest.h>
#include <qx/comptr.h>
#include <qx/storage.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/text/text.h"

namespace qx::storage_test {

using qx::com::ComPtr;

inline constexpr DWORD kCreateMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE;
inline constexpr DWORD kOpenRead = STGM_READ | STGM_SHARE_DENY_WRITE;
inline constexpr DWORD kOpenRW = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
inline constexpr DWORD kChildRW = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// Elements inside a storage must be opened share-exclusive even for reading, which is why this
// differs from kOpenRead, the mode for a whole file.
inline constexpr DWORD kChildRead = STGM_READ | STGM_SHARE_EXCLUSIVE;

inline std::u16string U(const std::string& utf8) { return qx::text::Utf8ToUtf16(utf8); }

// Maps unit by unit, so the length never changes; ValidateFile relies on this when it compares
// names by length first.
inline std::u16string Upper(const std::u16string& s) {
  std::u16string r = s;
  for (char16_t& c : r) c = qx::text::ToUpper(c);
  return r;
}

// Deterministic bytes that differ with the seed and the position.
inline std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23 because the low bits of such a generator repeat after a few steps. For
    // one seed, a shorter pattern is a prefix of a longer one.
    s[i] = char(x >> 16);
  }
  return s;
}

inline long FileSize(const std::string& path) {
  struct stat st;
  // -1 tells a file that cannot be examined from an empty one, which gives 0.
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

inline std::string ReadAll(IStream* s) {
  std::string out;
  // Errors come back as text in place of the data, so a test comparing contents fails and shows
  // the cause. The stream is left positioned at its end on success.
  if (FAILED(s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr))) return "<seek failed>";
  char buf[65536];
  for (;;) {
    ULONG n = 0;
    if (FAILED(s->Read(buf, sizeof buf, &n))) return "<read failed>";
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

inline void PutStream(IStorage* stg, const std::u16string& name, const std::string& data) {
  ComPtr<IStream> s;
  // STGM_CREATE replaces an element that already has this name, so a repeated call overwrites
  // rather than fails.
  HRESULT hr = stg->CreateStream(name.c_str(), kChildRW | STGM_CREATE, 0, 0, s.Put());
  if (FAILED(hr)) {
    ADD_FAILURE() << "CreateStream " << qx::text::Utf16ToUtf8(name) << " " << std::hex << hr;
    return;
  }
  ULONG w = 0;
  if (!data.empty()) {
    EXPECT_EQ(s->Write(data.data(), ULONG(data.size()), &w), S_OK);
  }
}

inline HRESULT GetStream(IStorage* stg, const std::u16string& name, std::string* out) {
  ComPtr<IStream> s;
  HRESULT hr = stg->OpenStream(name.c_str(), nullptr, kChildRead, 0, s.Put());
  // The result reports only the opening, and `out` stays untouched if that fails. A later read
  // error shows up as ReadAll's marker text together with S_OK.
  if (FAILED(hr)) return hr;
  *out = ReadAll(s.Get());
  return S_OK;
}

inline ComPtr<IStorage> OpenSub(IStorage* stg, const std::u16string& name, DWORD mode) {
  ComPtr<IStorage> sub;
  if (FAILED(stg->OpenStorage(name.c_str(), nullptr, mode, nullptr, 0, sub.Put()))) return nullptr;
  return sub;
}

inline std::vector<std::u16string> List(IStorage* stg) {
  std::vector<std::u16string> names;
  ComPtr<IEnumSTATSTG> e;
  if (FAILED(stg->EnumElements(0, nullptr, 0, e.Put()))) return names;
  STATSTG st[16];
  ULONG n = 0;
  // Next answers S_FALSE when it delivers fewer than 16 entries. SUCCEEDED accepts that, so the
  // last partial batch is kept, and n == 0 ends the loop.
  while (SUCCEEDED(e->Next(16, st, &n)) && n > 0) {
    for (ULONG i = 0; i < n; ++i) {
      names.emplace_back(st[i].pwcsName);
      // The enumerator allocates each name for the caller, who must free it once it is copied.
      CoTaskMemFree(st[i].pwcsName);
    }
  }
  return names;
}

// Walks everything below `stg`: enumerates, opens and reads each element.
inline void WalkAll(IStorage* stg, int depth) {
  // Bounds the recursion, so very deep nesting cannot exhaust the stack.
  if (depth > 40) return;
  ComPtr<IEnumSTATSTG> e;
  if (FAILED(stg->EnumElements(0, nullptr, 0, e.Put()))) return;
  STATSTG st;
  ULONG n = 0;
  while (e->Next(1, &st, &n) == S_OK && n == 1) {
    if (st.type == STGTY_STREAM) {
      ComPtr<IStream> s;
      if (SUCCEEDED(stg->OpenStream(st.pwcsName, nullptr, kChildRead, 0, s.Put()))) {
        char buf[8192];
        ULONG got = 0;
        while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got > 0) {
        }
        s = nullptr;
      }
    } else {
      ComPtr<IStorage> sub = OpenSub(stg, st.pwcsName, kChildRead);
      if (sub) {
        WalkAll(sub.Get(), depth + 1);
      }
    }
    // Freed only here because both branches above open the element by this name.
    CoTaskMemFree(st.pwcsName);
  }
}

// Writes a small file of every kind of element at `file` and returns its
// bytes: "mini" (200 bytes, in the mini stream), "big" (5000 bytes) and the
// storage "sub" holding "a" (70 bytes) and "b" (4500 bytes).
inline std::string MakeSampleFile(const std::string& file) {
  ComPtr<IStorage> root;
  EXPECT_EQ(StgCreateDocfile(U(file).c_str(), kCreateMode, 0, root.Put()), S_OK);
  if (!root) return std::string();
  // The sizes lie on both sides of the 4096-byte limit that ValidateFile applies: 200 bytes take 4
  // mini sectors of 64 bytes, while 5000 bytes take 10 sectors of 512.
  PutStream(root.Get(), u"mini", Pattern(200, 1));
  PutStream(root.Get(), u"big", Pattern(5000, 2));
  ComPtr<IStorage> sub;
  EXPECT_EQ(root->CreateStorage(u"sub", kChildRW, 0, 0, sub.Put()), S_OK);
  if (sub) {
    PutStream(sub.Get(), u"a", Pattern(70, 3));
    PutStream(sub.Get(), u"b", Pattern(4500, 4));
    sub = nullptr;
  }
  // The storages were opened share-exclusive, so both are released, child first, before the file
  // is read back.
  root = nullptr;
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- Structure checker ---------------------------------------------------------

namespace detail {
inline uint32_t U32(const std::string& b, size_t at) {
  uint32_t v = 0;
  // A read past the end gives 0 instead of touching memory outside the buffer. memcpy also allows
  // any alignment.
  if (at + 4 <= b.size()) memcpy(&v, b.data() + at, 4);
  return v;
}
// One decoded 128-byte directory entry. `type` is 1 for a storage, 2 for a stream and 5 for the
// root; `colour` 0 is red. `left`, `right` and `child` are indexes into the directory, with
// 0xFFFFFFFF for none.
struct DirEntry {
  std::u16string name;
  uint8_t type, colour;
  uint32_t left, right, child, start;
  uint64_t size;
};
}  // namespace detail

// True when the version 3 file at `path` is well formed; otherwise `why`
// says what is wrong.
inline bool ValidateFile(const std::string& path, std::string* why) {
  using detail::U32;
  std::ifstream in(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto fail = [&](const std::string& m) {
    *why = m;
    return false;
  };
  // The minimum is the 512-byte header plus one sector. A file that cannot be opened reads as
  // empty and fails here too.
  if (b.size() < 1024 || (b.size() % 512) != 0) return fail("file size not whole sectors");
  // Sector 0 follows the header, so a file of 1024 bytes has one sector, at offset 512.
  const uint32_t nsect = uint32_t(b.size() / 512 - 1);
  auto sector = [&](uint32_t s) { return size_t(s + 1) * 512; };
  // FAT sectors from the header and DIFAT.
  std::vector<uint32_t> fatSects;
  uint32_t numFat = U32(b, 44);
  // The header has room for 109 FAT sector numbers, from offset 76 to its end at 512. Further ones
  // come from the DIFAT sectors, 127 in each, whose last four bytes at 508 link to the next.
  for (uint32_t i = 0; i < 109 && fatSects.size() < numFat; ++i)
    fatSects.push_back(U32(b, 76 + 4 * i));
  uint32_t d = U32(b, 68);
  std::set<uint32_t> difat;
  for (uint32_t k = 0; k < U32(b, 72); ++k) {
    if (d >= nsect) return fail("DIFAT sector out of range");
    difat.insert(d);
    for (uint32_t i = 0; i < 127 && fatSects.size() < numFat; ++i)
      fatSects.push_back(U32(b, sector(d) + 4 * i));
    d = U32(b, sector(d) + 508);
  }
  if (fatSects.size() != numFat) return fail("FAT sector count");
  std::vector<uint32_t> fat;
  for (uint32_t s : fatSects) {
    if (s >= nsect) return fail("FAT sector out of range");
    for (uint32_t i = 0; i < 128; ++i) fat.push_back(U32(b, sector(s) + 4 * i));
  }
  // From here on fat[s] is in range for every s below nsect, which the checks and chain walks
  // below depend on.
  if (fat.size() < nsect) return fail("FAT shorter than the file");
  std::vector<int> owner(nsect, 0);
  for (uint32_t s : fatSects) {
    if (fat[s] != 0xFFFFFFFD) return fail("FAT sector not marked FATSECT");
    owner[s] = 1;
  }
  for (uint32_t s : difat) {
    if (fat[s] != 0xFFFFFFFC) return fail("DIFAT sector not marked DIFSECT");
    owner[s] = 1;
  }
  // Follows a chain to its end mark and claims each sector. Refusing a sector that is already
  // owned catches both two chains sharing it and a chain looping back on itself, so the walk must
  // end. A start equal to the end mark gives an empty chain and succeeds.
  auto chain = [&](uint32_t start, std::vector<uint32_t>* out) {
    out->clear();
    for (uint32_t s = start; s != 0xFFFFFFFE;) {
      if (s >= nsect || owner[s]) return false;
      owner[s] = 1;
      out->push_back(s);
      s = fat[s];
    }
    return true;
  };
  std::vector<uint32_t> dirChain, miniFatChain, miniChain;
  if (!chain(U32(b, 48), &dirChain)) return fail("directory chain");
  if (U32(b, 60) != 0xFFFFFFFE && !chain(U32(b, 60), &miniFatChain)) return fail("mini FAT chain");
  // Without a mini FAT the chain stays empty, so the header must then count 0.
  if (miniFatChain.size() != U32(b, 64)) return fail("mini FAT sector count");
  std::vector<detail::DirEntry> dir;
  for (uint32_t s : dirChain) {
    for (int k = 0; k < 4; ++k) {
      size_t at = sector(s) + 128 * k;
      detail::DirEntry e;
      uint16_t len;
      memcpy(&len, b.data() + at + 64, 2);
      // The stored length is in bytes and includes the terminating zero: "mini" has 10, giving 10
      // / 2 - 1 = 4 units. Testing len >= 2 first keeps the unsigned subtraction from wrapping.
      for (size_t c = 0; len >= 2 && c < len / 2u - 1; ++c) {
        char16_t ch;
        memcpy(&ch, b.data() + at + 2 * c, 2);
        e.name.push_back(ch);
      }
      e.type = uint8_t(b[at + 66]);
      e.colour = uint8_t(b[at + 67]);
      e.left = U32(b, at + 68);
      e.right = U32(b, at + 72);
      e.child = U32(b, at + 76);
      e.start = U32(b, at + 116);
      memcpy(&e.size, b.data() + at + 120, 8);
      dir.push_back(e);
    }
  }
  if (dir.empty() || dir[0].type != 5) return fail("no root entry");
  // The root entry's start and size describe the mini stream, the container of all the 64-byte
  // mini sectors.
  if (dir[0].size > 0 && !chain(dir[0].start, &miniChain)) return fail("mini stream chain");
  std::vector<uint32_t> miniFat;
  for (uint32_t s : miniFatChain)
    for (uint32_t i = 0; i < 128; ++i) miniFat.push_back(U32(b, sector(s) + 4 * i));
  std::vector<int> miniOwner(size_t(dir[0].size / 64), 0);
  std::vector<int> seen(dir.size(), 0);
  auto less = [](const std::u16string& x, const std::u16string& y) {
    // Shorter names sort first whatever their letters, and case is ignored only among equal
    // lengths. In the sample file the order is "big", "sub", "mini".
    if (x.size() != y.size()) return x.size() < y.size();
    return Upper(x) < Upper(y);
  };
  // Returns the black height of the subtree, -1 when broken.
  std::string err;
  // `lo` and `hi` are the exclusive name limits inherited from all ancestors, so an entry
  // misplaced deep in the tree is found even if it fits its parent. They point into `dir`, which
  // must not grow during the walk.
  std::function<int(uint32_t, const std::u16string*, const std::u16string*, bool)> walk =
      [&](uint32_t i, const std::u16string* lo, const std::u16string* hi, bool parentRed) -> int {
    if (i == 0xFFFFFFFF) return 1;
    // The comma expression stores the message and returns -1. `seen` is shared by all the trees,
    // so an entry reachable from two places fails as well.
    if (i >= dir.size() || seen[i]) return err = "tree cycle or bad index", -1;
    seen[i] = 1;
    const detail::DirEntry& e = dir[i];
    if (e.type != 1 && e.type != 2) return err = "bad type in tree", -1;
    // The comparison is strict on both sides, so names differing only in case are rejected as
    // duplicates.
    if ((lo && !less(*lo, e.name)) || (hi && !less(e.name, *hi))) return err = "name order", -1;
    bool red = e.colour == 0;
    if (red && parentRed) return err = "red child of red", -1;
    int l = walk(e.left, lo, &e.name, red);
    int r = walk(e.right, &e.name, hi, red);
    if (l < 0 || r < 0) return -1;
    if (l != r) return err = "unequal black heights", -1;
    if (e.type == 2 && e.size > 0) {
      if (e.size < 4096) {
        uint64_t need = (e.size + 63) / 64, n = 0;
        // The body checks m before the loop step reads miniFat[m]. The post-increment makes a
        // second visit to a mini sector fail, whether from sharing or from a loop.
        for (uint32_t m = e.start; m != 0xFFFFFFFE; m = miniFat[m], ++n)
          if (m >= miniOwner.size() || m >= miniFat.size() || miniOwner[m]++)
            return err = "mini chain", -1;
        // The chain must be exactly as long as the size needs: 70 bytes give (70 + 63) / 64 = 2
        // mini sectors.
        if (n != need) return err = "mini chain length", -1;
      } else {
        std::vector<uint32_t> c;
        if (!chain(e.start, &c) || c.size() != (e.size + 511) / 512)
          return err = "stream chain", -1;
      }
    }
    if (e.type == 1) {
      // The range test only protects the access to `dir`; a bad index is reported by the walk that
      // follows.
      if (e.child != 0xFFFFFFFF && e.child < dir.size() && dir[e.child].colour == 0)
        return err = "red tree root", -1;
      // Each storage has a tree of its own, so its walk starts without name limits, and its black
      // height does not count in the parent's tree.
      if (walk(e.child, nullptr, nullptr, false) < 0) return -1;
    }
    // Only black entries add height. A missing child counts 1, so a black leaf returns 2 and a red
    // one 1.
    return l + (red ? 0 : 1);
  };
  // The root entry is never passed to `walk`, so the colour of its tree's top is checked here.
  if (dir[0].child != 0xFFFFFFFF && dir[0].child < dir.size() && dir[dir[0].child].colour == 0)
    return fail("red root");
  if (walk(dir[0].child, nullptr, nullptr, false) < 0) return fail(err);
  // Must come last: stream chains claim their sectors during the walk. Any sector still unowned
  // has to be marked free, or it has leaked.
  for (uint32_t s = 0; s < nsect; ++s)
    if (!owner[s] && fat[s] != 0xFFFFFFFF) return fail("sector in use but owned by nothing");
  return true;
}

}  // namespace qx::storage_test
