// The scan of non-paged index parts (not part of the library's public
// header): the walk over the entries of an expanded part, the small query
// language of the plain searches, and the result builder that tests every
// entry of every part against the query. docs/query-language.md ("Plain
// searches") gives the language; docs/index-sources.md the entry layout.
//
// Expanded part: entries one after the other, nothing between them:
//   label bytes, 0x00, n1 (3 bytes), n2 (3 bytes), n3 (3 bytes)
// numbers most significant byte first. A label not ended inside the block,
// or an entry cut short, ends the walk.
#pragma once

#include <qx/com.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "manager/index_manager.h"

namespace qx::search::detail {

using qx::manager::IndexBaseRecord;
using qx::manager::IndexManager;
using qx::manager::IndexRecordArray;

// One entry of an expanded part. `label` points into the part's block.
struct Entree {
  std::string_view label;
  uint32_t n1 = 0, n2 = 0, n3 = 0;
  uint32_t ordinal = 0;  // 0-based, in stored order
};

// The end (the zero byte) of the label that starts at `pos`, or `size`
// when the block ends first. Labels are short: the end is found eight
// bytes at a time, inline (faster than a call per entry).
inline size_t FinLibelle(const BYTE* data, size_t size, size_t pos) {
  size_t end = pos;
  while (size - end >= 8) {
    uint64_t w;
    std::memcpy(&w, data + end, 8);
    const uint64_t zero = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
    if (zero) return end + static_cast<size_t>(__builtin_ctzll(zero)) / 8;  // first zero byte
    end += 8;
  }
  while (end < size && data[end] != 0) ++end;
  return end;
}

// The entry whose label runs from `pos` to its zero byte at `nul` (the
// caller checked that its three numbers are inside the block).
inline Entree LitEntree(const BYTE* data, size_t pos, size_t nul, uint32_t ordinal) {
  auto med = [data](size_t at) {
    return (uint32_t(data[at]) << 16) | (uint32_t(data[at + 1]) << 8) | uint32_t(data[at + 2]);
  };
  Entree e;
  e.label = std::string_view(reinterpret_cast<const char*>(data + pos), nul - pos);
  e.n1 = med(nul + 1);
  e.n2 = med(nul + 4);
  e.n3 = med(nul + 7);
  e.ordinal = ordinal;
  return e;
}

// Calls visit(const Entree&) for each entry of `size` bytes at `data`, in
// order, until it returns false or the block ends.
template <class Visit>
void ParcourtEntrees(const BYTE* data, size_t size, Visit&& visit) {
  size_t pos = 0;
  uint32_t ordinal = 0;
  while (pos < size) {
    const size_t nul = FinLibelle(data, size, pos);
    if (size - nul < 10) return;
    if (!visit(LitEntree(data, pos, nul, ordinal++))) return;
    pos = nul + 10;
  }
}

// The entry element "%s|%d|%d|%d|%d|%d": label ("|" written "/", so the
// text column never holds the separator), the three numbers, the base and
// 1 for a part of a secondary list index, else 0.
std::string ElementEntree(std::string_view label, uint32_t n1, uint32_t n2, uint32_t n3, int base,
                          bool liste);

// Match modes of a term.
enum class Mode : uint8_t {
  kFinDeMot = 0,  // the term ends a word of the label
  kPrefixe = 1,   // the label begins with the term (case ignored)
  kExact = 2,     // the label is the term (case ignored)
  kMotEntier = 3, // the term is a whole word of the label
};

// A query of the plain searches, read from the search string.
struct RequeteScan {
  std::vector<std::string> terms;  // "¤" already turned into spaces
  std::vector<uint32_t> codes;     // term and operator codes, in input order
  std::vector<Mode> modes;         // one per term
  bool et = false;                 // an AND query (its first operator is ET/AND)
  // Index "VALEUR": one number per term, and whether it is an exact bound.
  bool valeur = false;
  std::vector<int32_t> values;
  std::vector<bool> exact;
};

// Reads a search string (Windows-1252). `valeur`: the index is "VALEUR".
RequeteScan LitRequeteScan(const std::string& search, bool valeur);

// A query of one exact term (the secondary lookups).
RequeteScan RequeteExacte(const std::string& term);

// True when entry label `label` answers term j of q (for "VALEUR": when
// any of the query's values matches).
bool Teste(const RequeteScan& q, size_t j, std::string_view label);

// The result builder: tests every entry of every part against q and gives
// the entry elements of the hits, in order (for an AND query only the hits
// of the first term found by every other term, compared on their first two
// numbers). Parts are expanded on use and let go as the manager's rules
// say; the caller holds manager.tablesMutex. False when a part cannot be
// expanded because the manager has no expansion component. The gauge shows
// when manager.jaugeRecherche is 1.
bool ConstruitResultats(IndexManager& manager, IndexRecordArray& parts, const RequeteScan& q,
                        std::vector<std::string>* elements);

// The scan path of Search, SearchTertiaire and SearchInBase over `parts`:
// parse, build, time (manager.timeToSearch). False as ConstruitResultats.
bool RechercheScan(IndexManager& manager, IndexRecordArray& parts, const std::string& indexName,
                   const std::string& search, std::vector<std::string>* elements);

}  // namespace qx::search::detail
