// Identifier lookups (search/secondaire.h). Indexes read:
//
//   "Secondaire"                      paged, CQXEntreeID -> CQXInfoArticle
//   IndexSecondaire/<TYPE>/<base>     non-paged parts whose labels are IDLs
//   IndexSecondaireListe/<TYPE>/...   the same, marked 1 in the last column
//   IndexPrimaire/<TYPE>/<base>       "Array" (the entries) and "ArrayIDL":
//       DWORD N, DWORD S, S bytes the QXZipUnzip component expands (its
//       second operation, ExpandBlock) into N identifiers of 3 bytes, the
//       i-th being the IDL of entry i of that base's part
#include "search/secondaire.h"

#include <qx/memory.h>
#include <qx/qxzipunzip.h>
#include <qx/storage.h>

#include <cstring>
#include <mutex>

#include "engine/core/flux.h"
#include "platform/com/bstr_util.h"
#include "platform/com/comptr.h"
#include "search/codecs.h"
#include "search/internal.h"
#include "search/plain_scan.h"

namespace qx::search {

using namespace detail;
using qx::com::BstrToAnsi;
using qx::com::ComPtr;

namespace {

// An ArrayIDL entry has three bytes. A wider value would lose its top byte when cut to them and
// match another identifier: 0x1000001 would be sought as 00 00 01.
constexpr LONG kIdlMax = 0xFFFFFF;
// The 64-bit parameter holds any LONG or UINT exactly, so a negative LONG fails the lower bound
// and a large UINT the upper one.
bool IdlValide(int64_t idl) { return idl >= 0 && idl <= kIdlMax; }

// Structured storage opens child storages and streams only with exclusive sharing, even for
// reading.
constexpr DWORD kReadChild = STGM_READ | STGM_SHARE_EXCLUSIVE;

using LecteurSecondaire = CQXIndexDicho<CQXEntreeID, CQXInfoArticle>;

// The articles of the keys in "Secondaire": their union, pruned, formatted.
std::vector<std::string> Articles(IndexManager& m, const std::vector<CQXEntreeID>& keys) {
  std::vector<std::string> out;
  LecteurSecondaire reader(m.catalogue(), names::kSecondaire);
  // The reader is opened before the keys are looked at, so an index that fails to open is reported
  // even when the key list is empty.
  if (!reader.Initialise()) {
    Message("PbInit Index IDL");
    return out;
  }
  LecteurSecondaire::ListeEns sets;
  if (keys.empty() || !reader.Recherche(keys, &sets) || sets.empty()) return out;
  std::unique_ptr<CQXEnsResultat<CQXInfoArticle>> all;
  // A single set is taken over as it is; several are merged through borrowed pointers, so `sets`
  // must stay alive during the merge.
  if (sets.size() == 1) {
    all = std::move(sets[0]);
  } else {
    CQXListeEns<CQXInfoArticle> list;
    for (auto& s : sets) list.push_back(s.get());
    all = OuMultiEnsemble(list);
  }
  if (!all) return out;
  all->Affine();
  all->FormateResultats(&out);
  return out;
}

void DebutMemoire(IndexManager& m) {
  m.maxMemoryOperation = m.GetUsedMemory();
  m.operationMemory = 0;
}

// Reads the "ArrayIDL" stream of one base storage and appends the ordinals
// of the entries whose identifier is `want` to *ordinals. Nothing for a
// missing stream, a header that lies about the stream's size, or a block
// that does not expand; never reads past the expanded block, whatever N.
void IdentifiantsEgaux(IndexManager& m, IStorage* base, const BYTE want[3],
                       std::vector<uint32_t>* ordinals) {
  ComPtr<IStream> stream;
  if (FAILED(base->OpenStream(qx::manager::Wide(names::kArrayIDL).c_str(), nullptr, kReadChild, 0,
                              stream.Put())))
    return;
  BYTE header[8];
  ULONG got = 0;
  if (FAILED(stream->Read(header, sizeof header, &got)) || got != sizeof header) return;
  uint32_t n = 0, s = 0;
  std::memcpy(&n, header, 4);
  std::memcpy(&s, header + 4, 4);
  // The size is checked before the allocation, so a false S cannot ask for a huge block. With S =
  // 100 the stream must hold at least 108 bytes; the sum is made in 64 bits and cannot wrap.
  STATSTG st{};
  if (s == 0 || FAILED(stream->Stat(&st, STATFLAG_NONAME)) ||
      st.cbSize.QuadPart < 8 + static_cast<ULONGLONG>(s))
    return;
  // For GMEM_FIXED memory the handle is the pointer itself, which is why the stream can read into
  // `in` without a lock.
  HGLOBAL in = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, s);
  if (!in) throw std::bad_alloc();
  ULONG read = 0;
  HGLOBAL out = nullptr;
  // A short read or an absent decompressor leaves `out` null, and that null is the one sign of
  // failure tested after `in` is freed.
  if (SUCCEEDED(stream->Read(in, s, &read)) && read == s && m.decompressor)
    m.decompressor->ExpandBlock(in, &out);
  GlobalFree(in);
  if (!out) return;
  // Both bounds are needed: N may be too large, and GlobalSize may report more than was asked for.
  // With N = 10 and a block of 24 bytes, 8 identifiers are compared.
  const size_t available = GlobalSize(out) / 3;
  const BYTE* p = static_cast<const BYTE*>(GlobalLock(out));
  const size_t count = std::min<size_t>(n, available);
  // Ordinals are appended in ascending order, which the walk in EntreesDeIDL relies on. A failed
  // lock gives a null `p` and no turns.
  for (size_t i = 0; p && i < count; ++i)
    if (p[3 * i] == want[0] && p[3 * i + 1] == want[1] && p[3 * i + 2] == want[2])
      ordinals->push_back(static_cast<uint32_t>(i));
  GlobalUnlock(out);
  GlobalFree(out);
}

// Works in two passes: under WithRoot it collects the matching ordinals of each base, then it
// loads those bases' parts and turns the ordinals into elements. A `filter` of -1 means every
// base.
HRESULT EntreesDeIDL(IndexManager& m, const std::string& type, LONG idl, int filter,
                     IQXResult3** result) {
  std::vector<std::pair<int, std::vector<uint32_t>>> found;  // base, ordinals
  if (IdlValide(idl)) {
    // Identifiers are compared high byte first: 70000 is 0x011170, sought as 01 11 70.
    const BYTE want[3] = {static_cast<BYTE>(idl >> 16), static_cast<BYTE>(idl >> 8),
                          static_cast<BYTE>(idl)};
    m.catalogue().WithRoot([&](IStorage* root) {
      ComPtr<IStorage> typeStorage, index;
      if (FAILED(root->OpenStorage(qx::manager::Wide(names::kIndexPrimaire).c_str(), nullptr,
                                   kReadChild, nullptr, 0, typeStorage.Put())) ||
          FAILED(typeStorage->OpenStorage(qx::manager::Wide(type).c_str(), nullptr, kReadChild,
                                          nullptr, 0, index.Put())))
        return;
      std::vector<WORD> bases;
      {
        // The inner block closes this reader before the base storages are opened. An array that
        // fails partway is dropped whole.
        CQXFluxLecture content(index.Get(), names::kContent);
        if (auto* ar = content.GetArchive())
          if (!ar->ReadWordArray(&bases)) bases.clear();
      }
      for (WORD w : bases) {
        // The word 0xFFFF stands for base -1, whose storage is named "-1" and not "65535".
        const int b = static_cast<int16_t>(w) == -1 ? -1 : w;
        if (filter != -1 && b != filter) continue;
        ComPtr<IStorage> base;
        if (FAILED(index->OpenStorage(qx::manager::Wide(std::to_string(b)).c_str(), nullptr,
                                      kReadChild, nullptr, 0, base.Put())))
          continue;
        std::vector<uint32_t> ordinals;
        IdentifiantsEgaux(m, base.Get(), want, &ordinals);
        if (!ordinals.empty()) found.emplace_back(b, std::move(ordinals));
      }
    });
  }
  std::vector<std::string> elements;
  for (const auto& item : found) {
    const int b = item.first;
    const std::vector<uint32_t>& ordinals = item.second;
    // Base -1 and those above 255 yield no elements, even when their identifiers matched.
    if (b < 0 || b > 255) continue;
    IndexRecordArray parts;  // this call's own, freed at the end
    if (!m.LoadOneBase(names::kIndexPrimaire, type, &parts, b)) continue;
    for (auto& r : parts) {
      if (r->base != b || !m.Expand(*r)) continue;
      const BYTE* data = static_cast<const BYTE*>(GlobalLock(r->expanded));
      size_t next = 0;
      // Entries and ordinals advance together, both ascending. With ordinals 2 and 5, entries 2
      // and 5 are kept; at entry 6 `next` reaches the end and the callback returns false, as
      // nothing is left to find.
      ParcourtEntrees(data, data ? r->expandedSize : 0, [&](const Entree& e) {
        while (next < ordinals.size() && ordinals[next] < e.ordinal) ++next;
        if (next < ordinals.size() && ordinals[next] == e.ordinal)
          elements.push_back(ElementEntree(e.label, e.n1, e.n2, e.n3, b, false));
        return next < ordinals.size();
      });
      if (data) GlobalUnlock(r->expanded);
    }
  }
  m.maxMemoryOperation = m.GetUsedMemory();
  Rend(result, std::move(elements));
  return S_OK;
}

}  // namespace

HRESULT SearchSecondaire(IndexManager& manager, BSTR typeIndex, LONG idl, IQXResult3** result) {
  // Tested before *result is cleared, because another type must leave it untouched.
  if (BstrToAnsi(typeIndex) != names::kKeyword) return S_OK;
  Set<IQXResult3*>(result, nullptr);
  DebutMemoire(manager);
  std::vector<CQXEntreeID> keys;
  if (IdlValide(idl)) keys.emplace_back(med(static_cast<int32_t>(idl)));
  Rend(result, Articles(manager, keys));
  return S_OK;
}

HRESULT RechercheListeSecondaire(IndexManager& manager, BSTR typeIndex, BSTR idls,
                                 IQXResult3** result) {
  if (BstrToAnsi(typeIndex) != names::kKeyword) return S_OK;
  Set<IQXResult3*>(result, nullptr);
  DebutMemoire(manager);
  std::vector<UINT> values;
  DecodeEntiers(BstrToAnsi(idls), &values);
  std::vector<CQXEntreeID> keys;
  // Values out of range are dropped and the others still searched: "12|16777216|40" gives the keys
  // 12 and 40.
  for (UINT v : values)
    if (IdlValide(v)) keys.emplace_back(med(static_cast<int32_t>(v)));
  Rend(result, Articles(manager, keys));
  return S_OK;
}

HRESULT SearchSecondaireBase(IndexManager& manager, BSTR typeIndex, BSTR baseName, LONG idl,
                             IQXResult3** result) {
  Set<IQXResult3*>(result, nullptr);
  const int32_t base = manager.FindBaseNoCase(BstrToAnsi(baseName));
  if (base < 0) {
    Rend(result, {});
    return S_FALSE;
  }
  const std::string type = BstrToAnsi(typeIndex);
  // Labels are decimal text, so the number is sought as an exact string, with no range check.
  const RequeteScan q = RequeteExacte(std::to_string(idl));
  std::vector<std::string> elements;
  for (const char* storage : {names::kIndexSecondaire, names::kIndexSecondaireListe}) {
    IndexRecordArray parts;  // this call's own, freed at the end
    if (!manager.LoadOneBase(storage, type, &parts, base) || parts.empty()) continue;
    std::vector<std::string> hits;
    ConstruitResultats(manager, parts, q, &hits);
    for (std::string& h : hits) elements.push_back(std::move(h));
  }
  Rend(result, std::move(elements));
  return S_OK;
}

HRESULT GetIndexFromIDL(IndexManager& manager, BSTR typeIndex, LONG idl, IQXResult3** result) {
  Set<IQXResult3*>(result, nullptr);
  return EntreesDeIDL(manager, BstrToAnsi(typeIndex), idl, -1, result);
}

HRESULT GetIndexFromIDLBase(IndexManager& manager, BSTR typeIndex, LONG idl, IQXResult3** result,
                            BSTR baseName) {
  Set<IQXResult3*>(result, nullptr);
  const int32_t base = manager.FindBaseNoCase(BstrToAnsi(baseName));
  // This return also keeps a negative base from reaching EntreesDeIDL, where -1 would select every
  // base.
  if (base < 0) {
    Rend(result, {});
    return S_FALSE;
  }
  return EntreesDeIDL(manager, BstrToAnsi(typeIndex), idl, base, result);
}

HRESULT SearchByIDCourant(IndexManager& manager, BSTR typeIndex, LONG base, LONG idCourant,
                          IQXResult3** result) {
  Set<IQXResult3*>(result, nullptr);
  const std::string type = BstrToAnsi(typeIndex);
  std::vector<std::string> elements;
  HRESULT hr = S_OK;
  {
    // Held through the load and the walk, since the table and its parts, expanded in place, are
    // shared between calls.
    std::lock_guard<std::recursive_mutex> lock(manager.tablesMutex);
    auto it = manager.loadedIndexes.find(type);
    if (it == manager.loadedIndexes.end()) {
      // Filled apart and moved into the table only on success, so a failed load leaves no entry
      // and the next call tries again.
      IndexRecordArray parts;
      if (manager.LoadAllBases(names::kIndexPrimaire, type, &parts))
        it = manager.loadedIndexes.emplace(type, std::move(parts)).first;
      else
        hr = S_FALSE;
    }
    // After a failed load `it` is still end() and must not be dereferenced.
    if (hr == S_OK) {
      for (auto& r : it->second) {
        if (static_cast<LONG>(r->base) != base) continue;
        // Expanded here, the part stays expanded.
        if (!manager.Expand(*r)) continue;
        const BYTE* data = static_cast<const BYTE*>(GlobalLock(r->expanded));
        if (!data) continue;
        // Returns true throughout, because several entries may carry the same second number.
        ParcourtEntrees(data, r->expandedSize, [&](const Entree& e) {
          if (static_cast<LONG>(e.n2) == idCourant)
            elements.push_back(ElementEntree(e.label, e.n1, e.n2, e.n3, static_cast<int>(base),
                                             false));
          return true;
        });
        GlobalUnlock(r->expanded);
      }
    }
  }
  Rend(result, std::move(elements));
  // S_FALSE tells of a failed load only; a base without parts gives S_OK and an empty list.
  return hr;
}

}  // namespace qx::search
