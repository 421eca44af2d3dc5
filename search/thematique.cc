// The thematic and atlas searches. The indexes read:
//
//   "RECH"      string key (a word or form) -> CQXInfoChaine (theme string)
//   "RTHEGP"    string key (theme string)   -> CQXInfoSens, or
//                                              CQXInfoSensPertinence when a
//                                              world is asked (one stored
//                                              form serves both)
//   "KEYWORD"   string key -> CQXInfoSensPertinence  (words without themes)
//   "VALEUR"    value key  -> CQXInfoSensPertinence  (numbers among them)
//   "KEYWORD1"  string key -> CQXInfoID (atlas entries)
//
// Key list K: the pivot (when there is one); each word that differs from
// it; each form other than " " of each word, except the forms of a word
// that follows an except. Every word, form and number is paired with the
// set of the key made from it (a word equal to the pivot with the pivot's
// set), so that nothing shifts when a word equals the pivot.
#include "search/thematique.h"

#include "records/convert.h"
#include "results/element.h"
#include "results/ensresultat.h"
#include "search/internal.h"

namespace qx::search {

using namespace detail;

namespace {

using EnsSP = CQXEnsResultat<CQXInfoSensPertinence>;

// What a form of a word stands for besides a key of its own.
constexpr long kLeMot = -1;  // " ": the word's own set
constexpr long kAucun = -2;  // a form after an except: no set

struct Plan {
  std::vector<CQXEntreeChaine> keys;       // K
  std::vector<size_t> wordKey;             // per word: its key
  std::vector<std::vector<long>> formKey;  // per word, per form: its key, kLeMot or kAucun
  bool hasForms = false;                   // some form has a key of its own
  std::vector<CQXEntreeValeur> valueKeys;  // VK
  std::vector<long> valueOfKey;            // per key of K: its value key, or -1
};

Plan Planifie(const Requete& r) {
  Plan p;
  const size_t n = r.words.size();
  const bool pivot = !r.pivot.empty();
  auto number = [&p](const std::string& text) {
    const int32_t v = qx::results::ParseInt(text);
    p.valueOfKey.back() = static_cast<long>(p.valueKeys.size());
    p.valueKeys.emplace_back(v, v);
  };
  if (pivot) {
    p.keys.push_back(Cle(r.pivot));
    p.valueOfKey.push_back(-1);
    if (n >= 1 && r.Value(0) == CQXConvertEntree::kNombre && r.words[0] == r.pivot) number(r.pivot);
  }
  p.wordKey.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (pivot && r.words[i] == r.pivot) continue;
    p.wordKey[i] = p.keys.size();
    p.keys.push_back(Cle(r.words[i]));
    p.valueOfKey.push_back(-1);
    if (r.Value(i) == CQXConvertEntree::kNombre) number(r.words[i]);
  }
  const size_t formStart = p.keys.size();
  p.formKey.resize(n);
  for (size_t i = 0; i < n; ++i) {
    if (i >= r.groups.size() || r.groups[i].empty()) {
      p.formKey[i].push_back(kLeMot);  // no group: the word stands for itself
      continue;
    }
    for (const std::string& form : r.groups[i]) {
      if (form == kFormeVide) {
        p.formKey[i].push_back(kLeMot);
      } else if (r.AfterSauf(i)) {
        p.formKey[i].push_back(kAucun);
      } else {
        p.formKey[i].push_back(static_cast<long>(p.keys.size()));
        p.keys.push_back(Cle(form));
        p.valueOfKey.push_back(-1);
      }
    }
  }
  p.hasForms = p.keys.size() > formStart;
  return p;
}

// A theme set joined with keyword senses: senses stay senses (their
// relevance bytes dropped), senses with relevance stay so.
std::unique_ptr<CQXEnsResultat<CQXInfoSens>> Joint(const CQXEnsResultat<CQXInfoSens>& a,
                                                   const EnsSP& b) {
  return OuInfoSensHetero(a, b);
}
std::unique_ptr<EnsSP> Joint(const EnsSP& a, const EnsSP& b) { return Ou(a, b); }

template <class I>
std::vector<std::string> Thematique(IndexManager& manager, const Requete& r, const Plan& p,
                                    BYTE world) {
  using Ens = CQXEnsResultat<I>;
  std::vector<std::string> strings;
  const size_t n = r.words.size();
  const size_t m = p.keys.size();
  if (n == 0 || m == 0) return strings;

  // Theme strings of every key, in key order.
  Ensembles<CQXInfoChaine> R;
  if (!Cherche(manager, names::kRech, p.keys, &R)) return strings;
  std::vector<CQXEntreeChaine> themes;
  std::vector<size_t> count(m, 0);
  for (size_t k = 0; k < m && k < R.size(); ++k)
    for (size_t i = 0; R[k] && i < R[k]->GetSize(); ++i, ++count[k])
      themes.push_back(Cle(R[k]->GetAt(i).GetChaine()));
  if (themes.empty()) return strings;
  Ensembles<I> senses;
  if (!Cherche(manager, names::kRTheGP, themes, &senses)) return strings;

  // T[k]: the union of the senses of key k's themes.
  Ensembles<I> T(m);
  for (size_t k = 0, cursor = 0; k < m; cursor += count[k], ++k) {
    CQXListeEns<I> parts;
    for (size_t j = cursor; j < cursor + count[k] && j < senses.size(); ++j)
      parts.push_back(senses[j].get());
    T[k] = parts.size() == 1 && parts[0] ? std::move(senses[cursor]) : OuMultiEnsemble(parts);
  }

  // Keys whose themes give nothing take their keyword senses, with their
  // value senses for a number.
  std::vector<size_t> bare;
  std::vector<CQXEntreeChaine> bareKeys;
  for (size_t k = 0; k < m; ++k)
    if (T[k]->EstVide()) {
      bare.push_back(k);
      bareKeys.push_back(p.keys[k]);
    }
  Ensembles<CQXInfoSensPertinence> keywords, values;
  if (!bare.empty() && Cherche(manager, names::kKeyword, bareKeys, &keywords)) {
    if (!p.valueKeys.empty() && Cherche(manager, names::kValeur, p.valueKeys, &values))
      for (auto& v : values)
        if (v) SansDoublons(v.get());
    for (size_t j = 0; j < bare.size() && j < keywords.size(); ++j) {
      if (!keywords[j]) continue;
      const size_t k = bare[j];
      const long v = p.valueOfKey[k];
      std::unique_ptr<EnsSP> withValues;
      if (v >= 0 && static_cast<size_t>(v) < values.size() && values[static_cast<size_t>(v)])
        withValues = Ou(*values[static_cast<size_t>(v)], *keywords[j]);
      T[k] = Joint(*T[k], withValues ? *withValues : *keywords[j]);
    }
  }

  // P: the first key; A: the words with their operators; B: the same with
  // each word's forms in its place.
  const uint32_t distance = static_cast<uint32_t>(manager.proximiteFT);
  CQXListeEns<I> answer{T[0].get()};
  CQXEnsResultatPtr<I> words, forms;
  if (n >= 2) {
    CQXListeEns<I> ws;
    for (size_t i = 0; i < n; ++i) ws.push_back(T[p.wordKey[i]].get());
    words = OperationLogiqueMultiEnsemble(ws, r.ops, distance);
    answer.push_back(words.get());
  }
  std::vector<std::unique_ptr<Ens>> groups;
  if (p.hasForms) {
    CQXListeEns<I> G;
    for (size_t i = 0; i < n; ++i) {
      CQXListeEns<I> parts;
      for (long k : p.formKey[i]) {
        if (k == kLeMot)
          parts.push_back(T[p.wordKey[i]].get());
        else if (k >= 0)
          parts.push_back(T[static_cast<size_t>(k)].get());
      }
      groups.push_back(OuMultiEnsemble(parts));
      G.push_back(groups.back().get());
    }
    forms = OperationLogiqueMultiEnsemble(G, r.ops, distance);
    answer.push_back(forms.get());
  }
  std::unique_ptr<Ens> F = OuMultiEnsemble(answer);
  F->Affine();
  if (world != 0) F->FiltreMonde(world);
  F->FormateResultats(&strings);
  return strings;
}

}  // namespace

HRESULT RechercheThematique(IndexManager& manager, BSTR pivot, BSTR words, BSTR forms, BSTR values,
                            BSTR operators, BYTE world, IQXResult3** result) {
  Set<IQXResult3*>(result, nullptr);
  const Requete r = DecodeRequete(pivot, words, forms, values, operators);
  const Plan p = Planifie(r);
  std::vector<std::string> strings = world == 0
                                         ? Thematique<CQXInfoSens>(manager, r, p, world)
                                         : Thematique<CQXInfoSensPertinence>(manager, r, p, world);
  Rend(result, std::move(strings));
  return S_FALSE;
}

HRESULT RechercheAtlas(IndexManager& manager, BSTR pivot, BSTR words, BSTR forms, BSTR values,
                       BSTR operators, BYTE, IQXResult3** result) {
  Set<IQXResult3*>(result, nullptr);
  const Requete r = DecodeRequete(pivot, words, forms, values, operators);
  std::vector<std::string> strings;
  if (!r.pivot.empty()) {
    std::vector<CQXEntreeChaine> keys{Cle(r.pivot)};
    std::vector<size_t> wordKey(r.words.size(), 0);
    for (size_t i = 0; i < r.words.size(); ++i)
      if (r.words[i] != r.pivot) {
        wordKey[i] = keys.size();
        keys.push_back(Cle(r.words[i]));
      }
    Ensembles<CQXInfoID> S;
    if (Cherche(manager, names::kKeyword1, keys, &S)) {
      S.resize(keys.size());
      for (auto& s : S)
        if (!s) s = std::make_unique<CQXEnsResultat<CQXInfoID>>();
      const size_t n = r.words.size();
      std::unique_ptr<CQXEnsResultat<CQXInfoID>> joined;
      CQXEnsResultat<CQXInfoID>* F = S[0].get();
      if (n == 1 && keys.size() >= 2) {
        joined = Ou(*S[0], *S[1]);
        F = joined.get();
      } else if (n >= 2) {
        CQXListeEns<CQXInfoID> ws;
        for (size_t i = 0; i < n; ++i) ws.push_back(S[wordKey[i]].get());
        auto acc =
            OperationLogiqueMultiEnsemble(ws, r.ops, static_cast<uint32_t>(manager.proximiteFT));
        joined = Ou(*acc, *S[0]);
        F = joined.get();
      }
      F->Affine();
      F->FormateResultats(&strings);
    }
  }
  Rend(result, std::move(strings));
  return S_FALSE;
}

}  // namespace qx::search
