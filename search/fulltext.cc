// The full-text search over "KEYWORD_FT" (word -> word identifiers),
// "KEYWORD_FT_INV" (the words written backwards -> the same identifiers)
// and "OCCURRENCE_FT" (word identifier -> its occurrences: base, content,
// position of the word in the content's text), in four steps: plan the
// keys, find their identifiers, the identifiers' occurrences, combine.
//
// Key list K: every word (written backwards when the pivot begins with
// "*"), then each form other than " " of each word, except the forms of a
// word that follows an except; forms are never written backwards. One
// occurrence set per key (A), the union of its identifiers' sets. The
// words' sets are folded by the operators typed between them (W); the
// same fold over, per word, the union of its forms' sets, where a form
// " " stands for the word itself (F); the answer is Ou(W, F), counted per
// content.
#include "search/fulltext.h"

#include <algorithm>
#include <bit>

#include "platform/com/bstr_util.h"
#include "records/convert.h"
#include "results/ensresultat.h"
#include "search/codecs.h"
#include "search/internal.h"

namespace qx::search {

using namespace detail;
using qx::com::BstrToAnsi;

namespace {

using EnsArt = CQXEnsResultat<CQXInfoArticle>;
using ListeArt = CQXListeEns<CQXInfoArticle>;

struct RequeteIntegrale {
  bool inverse = false;  // search by word ending: the words are written backwards
  std::vector<std::string> words;
  std::vector<std::vector<std::string>> groups;  // canonical forms per word
  std::vector<WORD> ops;                         // operator between words
};

RequeteIntegrale Decode(BSTR pivot, BSTR words, BSTR forms, BSTR operators) {
  RequeteIntegrale r;
  const std::string p = BstrToAnsi(pivot);
  r.inverse = !p.empty() && p[0] == '*';
  DecoupeChaine(BstrToAnsi(words), "/", &r.words);
  if (r.inverse)
    for (std::string& w : r.words) std::reverse(w.begin(), w.end());
  DecodeFormes(BstrToAnsi(forms), &r.groups);
  DecodeCodes(BstrToAnsi(operators), &r.ops);
  return r;
}

// The keys of a request, and for each word's form the key it has (-1: the
// form stands for the word's own set).
struct Plan {
  std::vector<CQXEntreeChaine> keys;       // K: keys[i] is word i
  std::vector<std::vector<long>> formKey;  // per word, per form
  bool hasForms = false;
};

Plan Planifie(const RequeteIntegrale& r) {
  Plan p;
  const size_t n = r.words.size();
  for (const std::string& w : r.words) p.keys.push_back(Cle(w));
  p.formKey = ClesDesFormes(n, r.groups, r.ops, &p.keys);
  p.hasForms = p.keys.size() > n;
  return p;
}

// The union of the occurrence sets of several word identifiers. The sets
// of distinct words share no occurrence, so their union holds every
// element once, in set order: the elements are packed into 64-bit keys
// (base, content, position, then the flag) and sorted by radix. When two
// elements are equal after all (an index holding one occurrence twice),
// OuMultiEnsemble decides which copies stay, as always.
std::unique_ptr<EnsArt> UnionOccurrences(const ListeArt& parts) {
  if (parts.size() < 16) return OuMultiEnsemble(parts);  // the heap is as quick
  size_t total = 0;
  for (const EnsArt* s : parts) total += s ? s->GetSize() : 0;
  std::vector<uint64_t> keys, tmp;
  keys.reserve(total);
  for (const EnsArt* s : parts)
    if (s)
      for (size_t i = 0; i < s->GetSize(); ++i) {
        const CQXInfoArticle& e = s->GetAt(i);
        keys.push_back(static_cast<uint64_t>(e.GetBase()) << 56 |
                       static_cast<uint64_t>(static_cast<int32_t>(e.GetIDContent())) << 32 |
                       static_cast<uint64_t>(static_cast<int32_t>(e.GetIDL())) << 8 | s->GetFlag(i));
      }
  // Least significant digit first, over the bits that differ between keys
  // only (the flag byte, and the base's, are mostly one value): digits of
  // 11 bits for up to a million keys (the counts stay in the first-level
  // cache), 16 bits beyond. The counts of every digit are made in one pass.
  uint64_t ones = 0, zeros = 0;
  for (uint64_t k : keys) {
    ones |= k;
    zeros |= ~k;
  }
  const uint64_t varying = ones & zeros;
  if (varying != 0) {
    const int low = std::countr_zero(varying), high = 64 - std::countl_zero(varying);
    const int bits = keys.size() > (1u << 20) ? 16 : 11;
    const int digits = (high - low + bits - 1) / bits;
    const size_t buckets = size_t{1} << bits;
    const uint64_t mask = buckets - 1;
    std::vector<uint32_t> count(buckets * static_cast<size_t>(digits));
    for (uint64_t k : keys)
      for (int d = 0; d < digits; ++d)
        ++count[static_cast<size_t>(d) * buckets + ((k >> (low + d * bits)) & mask)];
    tmp.resize(keys.size());
    for (int d = 0; d < digits; ++d) {
      const int shift = low + d * bits;
      uint32_t* c = count.data() + static_cast<size_t>(d) * buckets;
      if (c[(keys[0] >> shift) & mask] == keys.size()) continue;  // one value: no pass
      uint32_t sum = 0;
      for (size_t b = 0; b < buckets; ++b) {
        const uint32_t n = c[b];
        c[b] = sum;
        sum += n;
      }
      for (uint64_t k : keys) tmp[c[(k >> shift) & mask]++] = k;
      keys.swap(tmp);
    }
  }
  for (size_t i = 1; i < keys.size(); ++i)
    if (keys[i] >> 8 == keys[i - 1] >> 8) return OuMultiEnsemble(parts);
  auto r = std::make_unique<EnsArt>();
  r->Reserve(keys.size());
  for (uint64_t k : keys)
    r->Ajoute(CQXInfoArticle(static_cast<BYTE>(k >> 56), med(static_cast<int32_t>((k >> 8) & 0xFFFFFF)),
                             med(static_cast<int32_t>((k >> 32) & 0xFFFFFF))),
              static_cast<BYTE>(k));
  return r;
}

uint32_t Id(const CQXInfoID& info) { return static_cast<uint32_t>(static_cast<int32_t>(info.GetID())); }

// One occurrence set per key: the union of the sets of the key's word
// identifiers. The identifiers of all keys are looked up at once in
// "OCCURRENCE_FT"; an identifier that several keys share is looked up once.
// Sets that stand alone are returned through *A pointing into *owned.
bool Occurrences(IndexManager& manager, const RequeteIntegrale& r, const Plan& p, ListeArt* A,
                 std::vector<std::unique_ptr<EnsArt>>* owned) {
  const char* index = r.inverse ? names::kKeywordFTInv : names::kKeywordFT;
  Ensembles<CQXInfoID> ids;
  const size_t m = p.keys.size();
  A->assign(m, nullptr);
  if (!Cherche(manager, index, p.keys, &ids)) ids.clear();
  ids.resize(m);

  // Identifier keys, each once, in identifier order.
  std::vector<uint32_t> all;
  for (const auto& set : ids)
    if (set)
      for (size_t k = 0; k < set->GetSize(); ++k)
        all.push_back(Id(set->GetAt(k)));
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::vector<CQXEntreeID> idKeys;
  idKeys.reserve(all.size());
  for (uint32_t id : all) idKeys.emplace_back(med(static_cast<int32_t>(id)));
  Ensembles<CQXInfoArticle> occ;
  if (!idKeys.empty() && !Cherche(manager, names::kOccurrenceFT, idKeys, &occ)) occ.clear();
  occ.resize(idKeys.size());
  auto setOf = [&](uint32_t id) -> EnsArt* {
    size_t at = static_cast<size_t>(std::lower_bound(all.begin(), all.end(), id) - all.begin());
    if (!occ[at]) occ[at] = std::make_unique<EnsArt>();
    return occ[at].get();
  };

  for (size_t k = 0; k < m; ++k) {
    const size_t c = ids[k] ? ids[k]->GetSize() : 0;
    if (c == 0) {
      owned->push_back(std::make_unique<EnsArt>());
      (*A)[k] = owned->back().get();
    } else if (c == 1) {
      (*A)[k] = setOf(Id(ids[k]->GetAt(0)));
    } else {
      ListeArt parts;
      parts.reserve(c);
      for (size_t j = 0; j < c; ++j) parts.push_back(setOf(Id(ids[k]->GetAt(j))));
      owned->push_back(UnionOccurrences(parts));
      (*A)[k] = owned->back().get();
    }
  }
  for (auto& s : occ)
    if (s) owned->push_back(std::move(s));
  return true;
}

// The answer C before counting: the words' fold W, united with the fold of
// the forms' unions F when the request has forms. Sets made on the way go
// to *owned; C is one of them or one of A.
EnsArt* Combine(const RequeteIntegrale& r, const Plan& p, const ListeArt& A, uint32_t distance,
                std::vector<std::unique_ptr<EnsArt>>* owned) {
  auto keep = [owned](std::unique_ptr<EnsArt> s) {
    owned->push_back(std::move(s));
    return owned->back().get();
  };
  const size_t n = r.words.size();
  ListeArt words(A.begin(), A.begin() + static_cast<std::ptrdiff_t>(n));
  auto W = OperationLogiqueMultiEnsemble(words, r.ops, distance);
  EnsArt* w = W.owns() ? keep(W.release()) : W.get();
  if (!p.hasForms) return w;
  // Per word, the union of its forms' sets (a form without a key: the
  // word's own set); then the same fold as the words'. One word is that
  // union alone: every one of its forms counts.
  std::vector<std::unique_ptr<EnsArt>> unions;
  ListeArt U;
  for (size_t i = 0; i < n; ++i) {
    ListeArt L;
    for (long k : p.formKey[i]) L.push_back(k >= 0 ? A[static_cast<size_t>(k)] : A[i]);
    if (L.size() == 1) {
      U.push_back(L[0]);  // the union of one set is that set: no copy is made
      continue;
    }
    unions.push_back(OuMultiEnsemble(L));
    U.push_back(unions.back().get());
  }
  auto F = OperationLogiqueMultiEnsemble(U, r.ops, distance);
  return keep(Ou(*w, *F));
}

// Bases of the two groups of the base mask.
bool DansGroupes(BYTE base, BYTE mask) {
  if (mask == 0) return true;
  const bool first = base < 19 || base == 25;
  const bool second = (base >= 19 && base <= 27 && base != 25) || base == 34;
  return ((mask & 0x01) && first) || ((mask & 0x02) && second);
}

// The answer's elements: one per run of occurrences of one content (the
// set is in content order), its count the run's length (255 at most), for
// the contents of the selected base groups. The runs are read where they
// lie, so the set is neither compacted nor filtered into a copy first.
void CompteEtFormate(const EnsArt& C, BYTE baseGroups, std::vector<std::string>* strings) {
  const size_t n = C.GetSize();
  std::string s;
  for (size_t i = 0; i < n;) {
    const size_t first = i;
    while (++i < n && C.GetAt(i).CompareIDContent(C.GetAt(first)) == 0) {
    }
    const CQXInfoArticle& e = C.GetAt(first);
    if (!DansGroupes(e.GetBase(), baseGroups)) continue;
    e.GetQXResultFT(static_cast<BYTE>(std::min<size_t>(i - first, 255)), &s);
    strings->push_back(std::move(s));
  }
}

}  // namespace

HRESULT RechercheIntegrale(IndexManager& manager, BSTR pivotBstr, BSTR wordsBstr, BSTR formsBstr,
                           BSTR /*values*/, BSTR operatorsBstr, BYTE baseGroups,
                           IQXResult3** result) {
  if (!result) return S_FALSE;  // no place for the list: nothing to search for
  *result = nullptr;
  const RequeteIntegrale r = Decode(pivotBstr, wordsBstr, formsBstr, operatorsBstr);
  std::vector<std::string> strings;
  if (!r.words.empty()) {
    const Plan p = Planifie(r);
    ListeArt A;
    std::vector<std::unique_ptr<EnsArt>> owned;
    Occurrences(manager, r, p, &A, &owned);
    EnsArt* C = Combine(r, p, A, static_cast<uint32_t>(manager.proximiteFT), &owned);
    CompteEtFormate(*C, baseGroups, &strings);
  }
  *result = NouvelleListe(std::move(strings));
  return S_FALSE;
}

}  // namespace qx::search
