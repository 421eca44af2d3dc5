// A paged index read through the catalogue object: the fuzz bytes choose
// the record classes (one of the reader's ten pairs), make records of them,
// cut them into pages, damage some page bytes or the directory, and choose
// the keys. The index is written as a delivered file (page directory
// "IndexPage", page streams "1".."n" with their ZIP data) and read with
// every lookup its entry class has — the multi-key lookup, the first-entry
// lookup, the whole-index read, the full scan, the first-match scan, the
// record walk — twice on a catalogue that keeps its pages (the second time
// through the record tables built on reuse) and once on one that keeps
// nothing.
//
// Promises: every lookup answers (never a crash or a read outside a page);
// on a sound index the three readings give the same sets, flags and all,
// every set of a lookup is in set order, and the first entry's payloads
// are among those of the key's whole answer; nothing is left in memory
// once the catalogues are gone.
#include <qx/com.h>
#include <qx/memory.h>
#include <qx/storage.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/core/archive.h"
#include "engine/paged/catalogue.h"
#include "engine/paged/indexdicho.h"
#include "fuzz/fuzz.h"
#include "platform/com/comptr.h"
#include "platform/text/text.h"
#include "zip/zipcodec.h"

namespace {

using qx::com::ComPtr;
using qx::engine::Catalogue;
using qx::engine::IndexLayout;
using qx::fuzz::Input;
using qx::fuzz::Require;

constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Text of a string entry or info: a few letters of a small alphabet, so
// that keys meet stored entries (accents and case included).
std::string Mot(Input& in, size_t max) {
  static const char kLetters[] = "aAbe\xE9\xC9\xE8z \xFF\x03";
  size_t n = 1 + in.Below(static_cast<uint32_t>(max));
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(kLetters[in.Below(sizeof kLetters - 1)]);
  return s;
}

template <class E>
E Entree(Input& in, bool key) {
  if constexpr (std::is_same_v<E, CQXEntreeChaine>) {
    std::string t = Mot(in, 4);
    if (t.back() == ' ') t.back() = 'a';
    if (key && in.Below(4) == 0) t += "*";  // a prefix pattern
    E e;
    e.Init(t.c_str());
    return e;
  } else if constexpr (std::is_same_v<E, CQXEntreeID>) {
    return E(med(static_cast<int32_t>(in.Below(40))));
  } else if constexpr (std::is_same_v<E, CQXEntreeBaseID>) {
    return E(static_cast<BYTE>(in.Below(3)), med(static_cast<int32_t>(in.Below(40))));
  } else {
    int32_t lo = static_cast<int32_t>(in.Below(30)) - 5;
    return key ? E(lo, lo) : E(lo, lo + static_cast<int32_t>(in.Below(8)));
  }
}

template <class I>
I Info(Input& in) {
  BYTE base = static_cast<BYTE>(in.Below(3));
  med idl(static_cast<int32_t>(in.Below(60)));
  med content(static_cast<int32_t>(in.Below(30)));
  if constexpr (std::is_same_v<I, CQXInfoArticle>) {
    return I(base, idl, content);
  } else if constexpr (std::is_same_v<I, CQXInfoSens>) {
    return I(base, idl, content, in.Byte());
  } else if constexpr (std::is_same_v<I, CQXInfoSensPertinence>) {
    return I(base, idl, content, in.Byte(), in.Byte(), in.Byte());
  } else if constexpr (std::is_same_v<I, CQXInfoID>) {
    return I(idl);
  } else {
    return I(Mot(in, 12));
  }
}

template <class E>
bool Avant(const E& a, const E& b) {
  if constexpr (qx::engine::OrderedEntry<E>)
    return a < b;
  else
    return false;  // value entries keep their order
}

template <class E>
std::string Encode(const E& e) {
  std::string s;
  e.Encode(&s);
  return s;
}

// Writes the delivered file: the directory (its count and first entries),
// then each page's record count, size and ZIP data. Some bytes damaged.
template <class E, class I>
bool Ecrit(Input& in, const std::string& path, const std::vector<std::pair<E, I>>& records,
           bool* damaged) {
  *damaged = false;
  std::vector<std::string> pages;
  std::vector<std::string> firsts;
  std::vector<uint32_t> counts;
  const size_t perPage = 1 + in.Below(6);
  for (size_t i = 0; i < records.size(); i += perPage) {
    std::string page;
    for (size_t j = i; j < records.size() && j < i + perPage; ++j) {
      records[j].first.Encode(&page);
      page += "\xFF\xFF\xFF";
      records[j].second.Encode(&page);
    }
    firsts.push_back(Encode(records[i].first));
    pages.push_back(page);
    counts.push_back(static_cast<uint32_t>(std::min(perPage, records.size() - i)));
  }
  // Damage: a few bytes of a page changed before it is compressed.
  for (uint32_t d = in.Below(4); d > 0 && !pages.empty(); --d) {
    std::string& p = pages[in.Below(static_cast<uint32_t>(pages.size()))];
    if (p.empty()) continue;
    char& b = p[in.Below(static_cast<uint32_t>(p.size()))];
    const char was = b;
    b = static_cast<char>(in.Byte());
    *damaged = *damaged || b != was;
  }
  qx::engine::ArchiveWriter dir;
  int32_t n = static_cast<int32_t>(pages.size());
  if (in.Below(8) == 0) {  // a lying count
    int32_t lie = static_cast<int32_t>(in.Below(3)) - 1;
    n += lie;
    *damaged = *damaged || lie != 0;
  }
  dir.WriteLong(n);
  for (const std::string& f : firsts) dir.WriteBytes(f.data(), f.size());

  ComPtr<IStorage> root;
  std::u16string w = qx::text::Utf8ToUtf16(path);
  if (FAILED(StgCreateDocfile(w.c_str(), kCreate, 0, root.Put()))) return false;
  auto put = [&](const std::u16string& name, const std::string& bytes) {
    ComPtr<IStream> s;
    ULONG done = 0;
    return SUCCEEDED(root->CreateStream(name.c_str(), kCreate, 0, 0, s.Put())) &&
           (bytes.empty() ||
            SUCCEEDED(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &done)));
  };
  if (!put(u"IndexPage", dir.bytes())) return false;
  for (size_t k = 0; k < pages.size(); ++k) {
    std::vector<uint8_t> zip;
    qx::zip::Compress(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pages[k].data()),
                                               pages[k].size()),
                      1, &zip);
    qx::engine::ArchiveWriter stream;
    stream.WriteDword(counts[k]);
    stream.WriteDword(static_cast<DWORD>(zip.size()));
    stream.WriteBytes(zip.data(), zip.size());
    if (!put(qx::text::AnsiToUtf16(std::to_string(k + 1)), stream.bytes())) return false;
  }
  return SUCCEEDED(root->Commit(STGC_DEFAULT));
}

// Everything a lookup answered, written down so that readings compare.
template <class Ens>
void Note(const std::vector<std::unique_ptr<Ens>>& sets, bool ordered, std::string* out) {
  // (ordered: the caller wants set order checked; only on a sound index)
  for (const auto& set : sets) {
    *out += "[";
    for (size_t i = 0; set && i < set->GetSize(); ++i) {
      if (ordered && i > 0) Require(!(set->GetAt(i) < set->GetAt(i - 1)), "a set in set order");
      std::string e;
      set->GetAt(i).GetQXResult(set->GetFlag(i) != 0, &e);
      *out += e + std::to_string(set->GetFlag(i)) + ";";
    }
    *out += "]";
  }
}

template <class E, class I>
std::string Lit(Catalogue& cat, const std::vector<E>& keys, bool sound) {
  using Reader = CQXIndexDicho<E, I>;
  std::string out;
  Reader r(cat, "FUZZ");
  if (!r.Initialise()) return "no reader";
  typename Reader::ListeEns sets;
  if constexpr (qx::engine::OrderedEntry<E>) {
    out += r.Recherche(keys, &sets) ? "R" : "r";
    Note(sets, sound, &out);
    out += r.RecherchePremiere(keys, &sets) ? "P" : "p";
    Note(sets, false, &out);
    // The first stored entry of each key: a part of the key's whole answer.
    typename Reader::ListeEns all, first;
    const bool read = r.Recherche(keys, &all);
    out += r.RecherchePremierGroupe(keys, &first) ? "G" : "g";
    Note(first, sound, &out);
    for (size_t k = 0; sound && read && k < first.size() && k < all.size(); ++k)
      for (size_t i = 0; first[k] && i < first[k]->GetSize(); ++i) {
        bool in = false;
        for (size_t j = 0; all[k] && j < all[k]->GetSize() && !in; ++j)
          in = !(first[k]->GetAt(i) < all[k]->GetAt(j)) && !(all[k]->GetAt(j) < first[k]->GetAt(i));
        Require(in, "the first entry's payloads are among the key's");
      }
    if constexpr (qx::engine::ArticleInfo<I>) {
      // Each key restricted to the contents of the first key's answer: the
      // key's whole answer less the payloads of other contents, same order
      // and flags.
      const typename Reader::Ens* within = read && !all.empty() ? all[0].get() : nullptr;
      for (size_t k = 0; k < keys.size(); ++k) {
        std::unique_ptr<typename Reader::Ens> part;
        out += r.RechercheParmi(keys[k], within, &part) ? "M" : "m";
        typename Reader::ListeEns one;
        if (part) one.push_back(std::move(part));
        Note(one, sound, &out);
        if (!sound || !read || k >= all.size() || one.empty()) continue;
        typename Reader::ListeEns expected;
        expected.push_back(std::make_unique<typename Reader::Ens>());
        for (size_t i = 0; all[k] && i < all[k]->GetSize(); ++i) {
          bool kept = within == nullptr;
          for (size_t j = 0; within && j < within->GetSize() && !kept; ++j)
            kept = all[k]->GetAt(i).CompareIDContent(within->GetAt(j)) == 0;
          if (kept) expected[0]->Ajoute(all[k]->GetAt(i), all[k]->GetFlag(i));
        }
        std::string got, want;
        Note(one, false, &got);
        Note(expected, false, &want);
        Require(got == want, "a restricted lookup is the whole answer less the other contents");
      }
    }
  } else {
    bool read = false;
    out += r.RechercheSequentielle(keys, &sets, &read) ? "S" : "s";
    out += read ? "+" : "-";
    Note(sets, sound, &out);
  }
  out += r.LitTout(keys, &sets) ? "T" : "t";
  Note(sets, sound, &out);
  size_t walked = 0;
  out += r.Parcourt([&](int16_t, const E&, const I&) { return ++walked < 10000; }) ? "W" : "w";
  out += std::to_string(walked);
  return out;
}

template <class E, class I>
void Run(Input& in) {
  std::vector<std::pair<E, I>> records;
  for (uint32_t n = in.Below(40); n > 0; --n) records.emplace_back(Entree<E>(in, false), Info<I>(in));
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return Avant(a.first, b.first) || (!Avant(b.first, a.first) && a.second < b.second);
  });
  std::vector<E> keys;
  for (uint32_t n = 1 + in.Below(5); n > 0; --n) keys.push_back(Entree<E>(in, true));
  const std::string path = qx::fuzz::WorkDir() + "/ALL_FUZZ.IDXDP2";
  bool damaged = false;
  if (!Ecrit<E, I>(in, path, records, &damaged)) return;

  const size_t blocks = qx::memory::BlocksHeld();
  {
    Catalogue kept(IndexLayout::kDeliveredFile), none(IndexLayout::kDeliveredFile);
    kept.SetPath(qx::text::Utf8ToAnsi(path));
    none.SetPath(qx::text::Utf8ToAnsi(path));
    none.SetCacheLimit(0);
    const bool sound = !damaged;
    const std::string first = Lit<E, I>(kept, keys, sound);
    const std::string again = Lit<E, I>(kept, keys, sound);  // through the record tables
    const std::string kept3 = Lit<E, I>(kept, keys, sound);
    const std::string fresh = Lit<E, I>(none, keys, sound);
    if (sound) {
      Require(again == first, "the record tables give the same answers");
      Require(kept3 == first, "kept pages give the same answers");
      Require(fresh == first, "a catalogue keeping nothing gives the same answers");
    }
  }
  Require(qx::memory::BlocksHeld() == blocks, "no page left once the catalogues are gone");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qx::fuzz::RegisterZipComponent();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  switch (in.Below(10)) {
    case 0: Run<CQXEntreeChaine, CQXInfoSensPertinence>(in); break;
    case 1: Run<CQXEntreeChaine, CQXInfoSens>(in); break;
    case 2: Run<CQXEntreeChaine, CQXInfoChaine>(in); break;
    case 3: Run<CQXEntreeChaine, CQXInfoID>(in); break;
    case 4: Run<CQXEntreeChaine, CQXInfoArticle>(in); break;
    case 5: Run<CQXEntreeID, CQXInfoArticle>(in); break;
    case 6: Run<CQXEntreeID, CQXInfoChaine>(in); break;
    case 7: Run<CQXEntreeValeur, CQXInfoSensPertinence>(in); break;
    case 8: Run<CQXEntreeValeur, CQXInfoID>(in); break;
    default: Run<CQXEntreeBaseID, CQXInfoChaine>(in); break;
  }
  return 0;
}
