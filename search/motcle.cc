// The keyword search over "KEYWORD" (string key -> CQXInfoSensPertinence)
// and "VALEUR" (value range -> CQXInfoSensPertinence), in three steps: plan
// the keys from the analysed request, look them up, combine the sets.
//
// Key list K (string keys, one set R[k] each): the pivot P; each word that
// differs from P; each form other than " " of each word, except the forms
// of a word that follows an except. Value keys: each word of value code 1
// (the first word always, the others when they differ from P). Each word
// and form is paired with the set of its own key (a word equal to P with
// a copy of P's set), so positions never shift. docs/query-language.md
// tells how the sets are combined.
#include "search/motcle.h"

#include "platform/com/bstr_util.h"
#include "records/convert.h"
#include "results/element.h"
#include "results/ensresultat.h"
#include "search/codecs.h"
#include "search/internal.h"

namespace qx::search {

using namespace detail;

namespace {

using EnsSP = CQXEnsResultat<CQXInfoSensPertinence>;
using ListeSP = CQXListeEns<CQXInfoSensPertinence>;

// The keys of a request and where each word's and form's set will be.
struct Plan {
  std::vector<CQXEntreeChaine> keys;       // K: keys[0] is the pivot
  std::vector<size_t> wordKey;             // per word: its key (0: the word is the pivot)
  std::vector<std::vector<long>> formKey;  // per word, per form: its key, or -1 (the word's own set)
  bool hasForms = false;                   // some form has a key
  std::vector<CQXEntreeValeur> valueKeys;
  std::vector<long> valueKey;  // per word: its value key, or -1
};

Plan Planifie(const Requete& r) {
  Plan p;
  const size_t n = r.words.size();
  p.keys.push_back(Cle(r.pivot));
  p.wordKey.assign(n, 0);
  for (size_t i = 0; i < n; ++i)
    if (r.words[i] != r.pivot) {
      p.wordKey[i] = p.keys.size();
      p.keys.push_back(Cle(r.words[i]));
    }
  const size_t formStart = p.keys.size();
  p.formKey = ClesDesFormes(n, r.groups, r.ops, &p.keys);
  p.hasForms = p.keys.size() > formStart;
  p.valueKey.assign(n, -1);
  for (size_t i = 0; i < n; ++i)
    if (r.Value(i) == CQXConvertEntree::kNombre && (i == 0 || r.words[i] != r.pivot)) {
      int32_t v = qx::results::ParseInt(r.words[i]);
      p.valueKey[i] = static_cast<long>(p.valueKeys.size());
      p.valueKeys.emplace_back(v, v);
    }
  return p;
}

// The keyword sets R (one per key of K) and the value sets V. False when
// "KEYWORD" cannot be read; value sets stay empty when "VALEUR" cannot.
bool Consulte(IndexManager& manager, const Plan& p, Ensembles<CQXInfoSensPertinence>* R,
              Ensembles<CQXInfoSensPertinence>* V) {
  if (!Cherche(manager, names::kKeyword, p.keys, R)) return false;
  R->resize(p.keys.size());
  for (auto& set : *R)
    if (!set) set = std::make_unique<EnsSP>();
  if (!p.valueKeys.empty()) Cherche(manager, names::kValeur, p.valueKeys, V);
  V->resize(p.valueKeys.size());
  for (auto& set : *V) {
    if (!set) set = std::make_unique<EnsSP>();
    SansDoublons(set.get());
  }
  return true;
}

void Marque(EnsSP* set, bool formeCanonique, bool unMot) {
  for (size_t i = 0; i < set->GetSize(); ++i) set->GetAt(i).ForcePertinence(formeCanonique, unMot);
}

std::unique_ptr<EnsSP> Copie(const EnsSP& set) {
  auto copy = std::make_unique<EnsSP>();
  copy->Reserve(set.GetSize());
  for (size_t i = 0; i < set.GetSize(); ++i) copy->Ajoute(set.GetAt(i), set.GetFlag(i));
  return copy;
}

// Combines the sets into the answer C, marking the relevance of every
// element on the way. Intermediate sets go to *owned; C is one of them or
// one of R.
EnsSP* Combine(const Requete& r, const Plan& p, Ensembles<CQXInfoSensPertinence>& R,
               Ensembles<CQXInfoSensPertinence>& V, uint32_t distance,
               std::vector<std::unique_ptr<EnsSP>>* owned) {
  auto keep = [owned](std::unique_ptr<EnsSP> s) {
    owned->push_back(std::move(s));
    return owned->back().get();
  };
  const size_t n = r.words.size();
  const size_t m = R.size();
  Marque(R[0].get(), false, false);
  if (n == 0) return R[0].get();
  if (n == 1) {
    if (m < 2)
      return r.Value(0) == CQXConvertEntree::kNombre && p.valueKey[0] >= 0
                 ? keep(Ou(*V[static_cast<size_t>(p.valueKey[0])], *R[0]))
                 : R[0].get();
    if (r.words[0] == r.pivot) {
      ListeSP all;
      for (size_t k = 0; k < m; ++k) {
        if (k > 0) Marque(R[k].get(), true, false);
        all.push_back(R[k].get());
      }
      return keep(OuMultiEnsemble(all));
    }
    Marque(R[1].get(), false, true);
    return keep(Ou(*R[0], *R[1]));
  }

  // Two words or more: each word's set (with its value matches), combined
  // with the operators; then the same with the forms in place of the words.
  ListeSP ws(n);
  for (size_t i = 0; i < n; ++i)
    ws[i] = p.wordKey[i] == 0 ? keep(Copie(*R[0])) : R[p.wordKey[i]].get();
  for (size_t i = 0; i < n; ++i)
    if (r.Value(i) == CQXConvertEntree::kNombre && p.valueKey[i] >= 0)
      ws[i] = keep(Ou(*ws[i], *V[static_cast<size_t>(p.valueKey[i])]));
  bool anyOu = false;
  for (WORD op : r.ops) anyOu = anyOu || op == CQXConvertEntree::kOu;
  if (!anyOu)
    for (EnsSP* s : ws) Marque(s, false, true);
  auto S = OperationLogiqueMultiEnsemble(ws, r.ops, distance);
  if (!p.hasForms) return keep(Ou(*S, *R[0]));
  std::vector<std::unique_ptr<EnsSP>> unions;
  ListeSP U;
  for (size_t i = 0; i < n; ++i) {
    ListeSP L;
    for (long k : p.formKey[i]) {
      if (k >= 0) {
        EnsSP* f = R[static_cast<size_t>(k)].get();
        Marque(f, true, true);
        L.push_back(f);
      } else {
        L.push_back(ws[i]);
      }
    }
    unions.push_back(OuMultiEnsemble(L));
    U.push_back(unions.back().get());
  }
  auto T = OperationLogiqueMultiEnsemble(U, r.ops, distance);
  return keep(OuMultiEnsemble(ListeSP{R[0].get(), S.get(), T.get()}));
}

}  // namespace

HRESULT RechercheMotCle(IndexManager& manager, BSTR pivotBstr, BSTR wordsBstr, BSTR formsBstr,
                        BSTR valuesBstr, BSTR operatorsBstr, BYTE world, IQXResult3** result) {
  Set<IQXResult3*>(result, nullptr);
  const Requete r = DecodeRequete(pivotBstr, wordsBstr, formsBstr, valuesBstr, operatorsBstr);
  std::vector<std::string> strings;
  if (!r.pivot.empty()) {
    const Plan p = Planifie(r);
    Ensembles<CQXInfoSensPertinence> R, V;
    if (Consulte(manager, p, &R, &V)) {
      std::vector<std::unique_ptr<EnsSP>> owned;
      EnsSP* C = Combine(r, p, R, V, static_cast<uint32_t>(manager.proximiteFT), &owned);
      C->Affine();
      C->FiltreMonde(world);
      C->FormateResultats(&strings);
    }
  }
  Set(result, NouvelleListe(std::move(strings)));
  return S_FALSE;
}

}  // namespace qx::search
