// Record decoding: the first byte picks an entry or info class, the rest is
// decoded as a run of records of that class, each followed by its end as
// GetFinEntree / GetFinInfo tells it. Every decoded record must encode
// within its maximum size and keep the page rules, decode again to an equal
// record, and compare consistently with its neighbour (the orders are
// orders: antisymmetric, and == agrees with them).
#include <string>
#include <type_traits>
#include <vector>

#include "fuzz/fuzz.h"
#include "records/records.h"
#include "results/element.h"

namespace {

using qx::fuzz::Require;

// Page rules of an encoding.
void CheckEncoding(const std::string& enc, size_t max, bool entry) {
  Require(enc.size() <= max, "encoding within the maximum size");
  Require(enc.find("\xFF\xFF\xFF") == std::string::npos, "no three 0xFF bytes in a row");
  if (entry)
    Require(enc.empty() || BYTE(enc.back()) != 0xFF, "no entry ends with 0xFF");
  else
    Require(enc.empty() || BYTE(enc.front()) != 0xFF, "no info begins with 0xFF");
}

const BYTE* B(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

// Entries: decode, re-encode, re-decode, compare.
template <class E>
void Entries(const BYTE* p, const BYTE* end) {
  std::vector<E> seen;
  while (p < end && seen.size() < 64) {
    E e;
    const BYTE* fin = e.GetFinEntree(p, end);
    const BYTE* next = e.InitRefFin(p, end);
    Require(fin == next, "InitRefFin ends where GetFinEntree says");
    E again;
    Require(again.InitRef(p, end) == (next != nullptr), "InitRef agrees with InitRefFin");
    if (!next) {
      ++p;  // skip a byte and try again
      continue;
    }
    Require(next > p && next <= end, "an entry ends inside the bytes");
    std::string enc;
    e.Encode(&enc);
    CheckEncoding(enc, E::GetTailleMaxEntree(), true);
    E back;
    Require(back.InitRefFin(B(enc), B(enc) + enc.size()) == B(enc) + enc.size(),
            "an encoded entry decodes whole");
    std::string enc2;
    back.Encode(&enc2);
    Require(enc == enc2, "encode, decode, encode is stable");
    if constexpr (std::is_same_v<E, CQXEntreeValeur>) {
      // An inverted range answers no key, itself included.
      Require((back == e) == (e.GetBorneInf() <= e.GetBorneSup()),
              "a decoded range answers itself");
    } else {
      Require(back == e, "a decoded entry answers itself");
    }
    if constexpr (std::is_same_v<E, CQXEntreeChaine>) {
      // A key typed as the stored text finds the stored entry.
      const std::string lib = e.GetLib();
      CQXEntreeChaine key;
      key.Init(lib.c_str());
      if (key.EstConforme() && lib.find('\0') == std::string::npos &&
          lib.find('*') == std::string::npos)
        Require(e == key && !(e < key) && !(e > key), "the key of a stored text finds it");
    }
    seen.push_back(E(e));  // copies own their bytes
    p = next;
  }
  for (size_t i = 1; i < seen.size(); ++i) {
    const E& a = seen[i - 1];
    const E& b = seen[i];
    if constexpr (requires { a < b; }) {
      Require(!(a < b && b < a), "< is antisymmetric");
      Require((a < b) == (b > a), "< and > mirror");
      // (Between two stored strings == is a match, the argument taken as
      // the key, while < is the total order: the two may differ by accents.)
      if (!std::is_same_v<E, CQXEntreeChaine> && a == b)
        Require(!(a < b) && !(a > b), "equal entries are not ordered");
    } else {
      (void)(a == b);
    }
  }
}

template <class I>
void Infos(const BYTE* p, const BYTE* end) {
  std::vector<I> seen;
  while (p < end && seen.size() < 64) {
    I info;
    const BYTE* fin = info.GetFinInfo(p, end);
    const bool ok = info.Init(p, end);
    Require(ok == (fin != nullptr), "Init agrees with GetFinInfo");
    if (!ok) {
      ++p;
      continue;
    }
    Require(fin > p && fin <= end, "an info ends inside the bytes");
    std::string enc;
    info.Encode(&enc);
    CheckEncoding(enc, I::GetTailleMaxInfo(), false);
    I back;
    Require(back.Init(B(enc), B(enc) + enc.size()) &&
                back.GetFinInfo(B(enc), B(enc) + enc.size()) == B(enc) + enc.size(),
            "an encoded info decodes whole");
    std::string enc2;
    back.Encode(&enc2);
    Require(enc == enc2, "encode, decode, encode is stable");
    if constexpr (requires(std::string * s) { info.GetQXResult(true, s); }) {
      std::string elt;
      info.GetQXResult(true, &elt);
      qx::results::ParseElement(elt);
    }
    seen.push_back(info);
    p = fin;
  }
  for (size_t i = 1; i < seen.size(); ++i) {
    const I& a = seen[i - 1];
    const I& b = seen[i];
    Require(!(a < b && b < a), "< is antisymmetric");
    Require((a < b) == (b > a), "< and > mirror");
    Require((a <= b) == !(b < a), "<= is not >");
    if constexpr (requires { a.CompareIDContent(b); }) {
      const int x = a.CompareIDContent(b), y = b.CompareIDContent(a);
      Require((x > 0) == (y < 0) && (x == 0) == (y == 0), "CompareIDContent mirrors");
      const int u = a.CompareIDL(b), v = b.CompareIDL(a);
      Require((u > 0) == (v < 0) && (u == 0) == (v == 0), "CompareIDL mirrors");
      const int m = a.EstMeilleur(b), n = b.EstMeilleur(a);
      Require(m >= -1 && m <= 1 && (m == 0) == (n == 0), "EstMeilleur is -1, 0 or 1 and mirrors");
      const short l = a.CompareLibelle(b);
      Require(l >= -1 && l <= 1 && l == -b.CompareLibelle(a), "CompareLibelle mirrors");
      a.EstPresDe(b, med(3));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const BYTE* p = data + 1;
  const BYTE* end = data + size;
  switch (data[0] % 10) {
    case 0:
      Entries<CQXEntreeChaine>(p, end);
      break;
    case 1:
      Entries<CQXEntreeID>(p, end);
      break;
    case 2:
      Entries<CQXEntreeValeur>(p, end);
      break;
    case 3:
      Entries<CQXEntreeBaseID>(p, end);
      break;
    case 4:
      Infos<CQXInfoArticle>(p, end);
      break;
    case 5:
      Infos<CQXInfoSens>(p, end);
      break;
    case 6:
      Infos<CQXInfoSensPertinence>(p, end);
      break;
    case 7:
      Infos<CQXInfoID>(p, end);
      break;
    case 8:
      Infos<CQXInfoChaine>(p, end);
      break;
    default:
      Infos<CQXInfoNULL>(p, end);
      break;
  }
  // Archive form of the string entry (the page directory reads entries so).
  qx::engine::ArchiveReader ar(p, size_t(end - p));
  CQXEntreeChaine e;
  while (ar.ok() && !ar.AtEnd()) ar >> e;
  return 0;
}
