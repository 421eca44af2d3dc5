// Query analysis, keyword search and label lookups. The indexes read:
//
//   "FFlechie"  string key (a word)        -> CQXInfoID (lemma identifier)
//   "FCanon"    CQXEntreeID (lemma)        -> CQXInfoChaine (canonical form)
//   "RECH"      string key (a form)        -> CQXInfoChaine
//   "KEYWORD"   string key (word, phrase)  -> CQXInfoSensPertinence
//   "VALEUR"    CQXEntreeValeur (a range)  -> CQXInfoSensPertinence
//   "Libelle", "Titre"  CQXEntreeBaseID    -> CQXInfoChaine (label record)
//
// All are paged indexes of the catalogue, read with CQXIndexDicho on the
// manager's catalogue slot. docs/query-language.md gives the analysis
// strings and how the keyword search combines the per-key sets.
#include "search/search.h"

#include <qx/com.h>
#include <qx/qxindex3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/paged/indexdicho.h"
#include "manager/index_manager.h"
#include "platform/com/bstr_util.h"
#include "platform/ui/msgbox.h"
#include "records/convert.h"
#include "records/records.h"
#include "results/element.h"
#include "results/ensresultat.h"
#include "search/codecs.h"

namespace qx::search {

namespace {

using qx::com::AnsiToBstr;
using qx::com::BstrToAnsi;

using EnsSP = CQXEnsResultat<CQXInfoSensPertinence>;

const char kFormeVide[] = " ";

void Message(const char* text) { MessageBoxA(nullptr, text, "QXIndex3", MB_OK); }

template <class T>
void Set(T* out, T value) {
  if (out) *out = value;
}

CQXEntreeChaine Cle(const std::string& text) {
  CQXEntreeChaine key;
  key.Init(text.c_str());
  return key;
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

// Merges the equal elements of a value set: an article whose several value
// ranges hold the searched number is matched once per range. The full scan
// gives the set in set order, so equal elements are neighbours; one copy
// stays, the one with the greater flag (as Ou does).
void SansDoublons(EnsSP* set) {
  bool repeated = false;
  for (size_t i = 1; i < set->GetSize() && !repeated; ++i)
    repeated = !(set->GetAt(i - 1) < set->GetAt(i));
  if (!repeated) return;
  EnsSP merged;
  merged.Reserve(set->GetSize());
  for (size_t i = 0; i < set->GetSize(); ++i) {
    if (merged.GetSize() > 0 && !(*merged.Dernier() < set->GetAt(i))) {
      size_t last = merged.GetSize() - 1;
      if (set->GetFlag(i) > merged.GetFlag(last)) merged.SetFlag(last, set->GetFlag(i));
      continue;
    }
    merged.Ajoute(set->GetAt(i), set->GetFlag(i));
  }
  set->Vide();
  for (size_t i = 0; i < merged.GetSize(); ++i) set->Ajoute(merged.GetAt(i), merged.GetFlag(i));
}

// A new QXResult3 list holding `strings`, created through COM (SetSize,
// then SetElt in order); null when the class cannot be created.
IQXResult3* NouvelleListe(const std::vector<std::string>& strings) {
  IQXResult3* list = nullptr;
  if (FAILED(CoCreateInstance(CLSID_QXResult3, nullptr, CLSCTX_INPROC_SERVER, IID_IQXResult3,
                              reinterpret_cast<void**>(&list))) ||
      !list)
    return nullptr;
  list->SetSize(static_cast<INT>(strings.size()));
  for (size_t i = 0; i < strings.size(); ++i) {
    BSTR s = AnsiToBstr(strings[i]);
    list->SetElt(static_cast<INT>(i), s);
    SysFreeString(s);
  }
  return list;
}

// Memory bookkeeping of a lookup: the memory in use at its start, plus its
// peak working memory once it ends.
class MemoireOperation {
 public:
  explicit MemoireOperation(IndexManager& m) : m_(m) {
    m_.maxMemoryOperation = m_.GetUsedMemory();
    m_.operationMemory = 0;
  }
  ~MemoireOperation() { m_.maxMemoryOperation += m_.operationMemory; }
  MemoireOperation(const MemoireOperation&) = delete;
  MemoireOperation& operator=(const MemoireOperation&) = delete;

 private:
  IndexManager& m_;
};

}  // namespace

// ---- query analysis --------------------------------------------------------------

void AnalyseRequete(IndexManager& manager, const std::string& request, std::string* pivot,
                    std::vector<std::string>* words, std::vector<WORD>* operators,
                    std::vector<WORD>* values) {
  CQXConvertEntree converter(manager.language);
  converter.Init(request.c_str());
  if (pivot) *pivot = converter.Expression();
  converter.MotsNonVidesEtOperateurs(words, operators, values);
}

bool RechercheFormesCanoniques(IndexManager& manager, const std::vector<std::string>& words,
                               std::vector<std::vector<std::string>>* groups) {
  groups->clear();
  std::vector<CQXEntreeChaine> keys;
  keys.reserve(words.size());
  for (const std::string& w : words) keys.push_back(Cle(w));

  CQXIndexDicho<CQXEntreeChaine, CQXInfoID> flechie(manager.catalogueStorage, manager.dataPath,
                                                    manager.currentFile, "FFlechie");
  CQXIndexDicho<CQXEntreeChaine, CQXInfoID>::ListeEns lemmas;
  if (!flechie.Initialise() || !flechie.Recherche(keys, &lemmas)) {
    Message("Probl\xE8me dans l'ouverture de l'index FFlechie");
    return false;
  }
  bool any = false;
  for (const auto& set : lemmas) any = any || (set && !set->EstVide());
  if (!any) {
    groups->assign(words.size(), std::vector<std::string>{kFormeVide});
    return true;
  }

  CQXIndexDicho<CQXEntreeID, CQXInfoChaine> canon(manager.catalogueStorage, manager.dataPath,
                                                  manager.currentFile, "FCanon");
  std::vector<CQXEntreeID> idKeys;
  std::vector<size_t> idCount(words.size(), 0);
  for (size_t w = 0; w < words.size(); ++w) {
    const auto* set = w < lemmas.size() ? lemmas[w].get() : nullptr;
    for (size_t i = 0; set && i < set->GetSize(); ++i) {
      idKeys.emplace_back(set->GetAt(i).GetID());
      ++idCount[w];
    }
  }
  CQXIndexDicho<CQXEntreeID, CQXInfoChaine>::ListeEns forms;
  if (!canon.Initialise() || !canon.Recherche(idKeys, &forms)) {
    Message("Probl\xE8me dans l'ouverture de l'index FCanon");
    return false;
  }
  size_t k = 0;
  for (size_t w = 0; w < words.size(); ++w) {
    std::vector<std::string> group;
    if (idCount[w] == 0) group.push_back(kFormeVide);
    for (size_t i = 0; i < idCount[w]; ++i, ++k) {
      const auto* set = k < forms.size() ? forms[k].get() : nullptr;
      std::string form = kFormeVide;
      if (set && set->GetSize() == 1) {
        const std::string& canonical = set->GetAt(0).GetChaine();
        // A form that is empty or holds a separator of the form string
        // would shift every later group: it counts as no form.
        if (canonical != words[w] && !canonical.empty() &&
            canonical.find_first_of("/|") == std::string::npos)
          form = canonical;
      }
      group.push_back(std::move(form));
    }
    groups->push_back(std::move(group));
  }
  return true;
}

HRESULT AnalyseChaineRecherche(IndexManager& manager, BSTR request, BSTR* pivot, BSTR* words,
                               BSTR* values, BSTR* operators, BSTR* forms) {
  // One opening of the catalogue for both form indexes (when the manager
  // holds none open); released again when the call ends.
  qx::engine::CatalogueUse catalogue(manager.catalogueStorage, manager.CataloguePath(),
                                     qx::engine::IndexLayout::kCatalogue);
  std::string expression;
  std::vector<std::string> mots;
  std::vector<WORD> ops, vals;
  AnalyseRequete(manager, BstrToAnsi(request), &expression, &mots, &ops, &vals);
  Set(pivot, AnsiToBstr(expression));
  Set(values, AnsiToBstr(EncodeCodes(vals)));
  Set(operators, AnsiToBstr(EncodeCodes(ops)));
  Set(words, AnsiToBstr(EncodeMots(mots, "/")));
  std::vector<std::vector<std::string>> groups;
  std::string encoded;
  if (RechercheFormesCanoniques(manager, mots, &groups)) encoded = EncodeFormes(groups);
  Set(forms, AnsiToBstr(encoded));
  return S_OK;
}

HRESULT ExisteDansRECH(IndexManager& manager, BSTR typedForms, BSTR canonicalForms, LONG* exists) {
  Set<LONG>(exists, 0);
  std::vector<std::vector<std::string>> groups;
  DecodeFormes(BstrToAnsi(typedForms) + BstrToAnsi(canonicalForms), &groups);
  std::vector<CQXEntreeChaine> keys;
  for (const auto& group : groups)
    for (const std::string& form : group)
      if (form != kFormeVide) keys.push_back(Cle(form));

  CQXIndexDicho<CQXEntreeChaine, CQXInfoChaine> rech(manager.catalogueStorage, manager.dataPath,
                                                     manager.currentFile, "RECH");
  CQXIndexDicho<CQXEntreeChaine, CQXInfoChaine>::ListeEns sets;
  if (!rech.Initialise() || !rech.Recherche(keys, &sets)) {
    Message("PbInit Index RECH");
    return S_OK;
  }
  for (const auto& set : sets)
    if (set && !set->EstVide()) Set<LONG>(exists, 1);
  return S_OK;
}

// ---- keyword search ----------------------------------------------------------------
//
// Key list K (string keys, one set R[k] each): the pivot P; each word that
// differs from P; each form other than " " of each word, except the forms
// of a word that follows an except. Value keys: each word of value code 1
// (the first word always, the others when they differ from P). Each word
// and form is paired with the set of its own key (a word equal to P with
// a copy of P's set), so positions never shift.

HRESULT RechercheMotCle(IndexManager& manager, BSTR pivotBstr, BSTR wordsBstr, BSTR formsBstr,
                        BSTR valuesBstr, BSTR operatorsBstr, BYTE world, IQXResult3** result) {
  Set<IQXResult3*>(result, nullptr);
  const std::string pivot = BstrToAnsi(pivotBstr);
  std::vector<std::string> words;
  DecoupeChaine(BstrToAnsi(wordsBstr), "/", &words);
  std::vector<std::vector<std::string>> groups;
  DecodeFormes(BstrToAnsi(formsBstr), &groups);
  std::vector<WORD> values, ops;
  DecodeCodes(BstrToAnsi(valuesBstr), &values);
  DecodeCodes(BstrToAnsi(operatorsBstr), &ops);
  // "Near" is searched as "and" among keywords.
  for (WORD& op : ops)
    if (op == CQXConvertEntree::kPresDe) op = CQXConvertEntree::kEt;

  std::vector<std::string> strings;
  [&] {
    if (pivot.empty()) return;
    const size_t n = words.size();
    auto value = [&](size_t i) -> WORD { return i < values.size() ? values[i] : 0; };
    auto afterSauf = [&](size_t i) {
      return i >= 1 && i - 1 < ops.size() && ops[i - 1] == CQXConvertEntree::kSauf;
    };

    // Keys.
    std::vector<CQXEntreeChaine> keys{Cle(pivot)};
    std::vector<size_t> wordKey(n, 0);  // 0: the word is the pivot
    for (size_t i = 0; i < n; ++i)
      if (words[i] != pivot) {
        wordKey[i] = keys.size();
        keys.push_back(Cle(words[i]));
      }
    const size_t formStart = keys.size();
    std::vector<std::vector<long>> formKey(n);  // per form: key index, or -1 (own set)
    for (size_t i = 0; i < n; ++i) {
      if (i >= groups.size() || groups[i].empty()) {
        formKey[i].push_back(-1);  // no group: the word stands for itself
        continue;
      }
      for (const std::string& form : groups[i]) {
        if (form != kFormeVide && !afterSauf(i)) {
          formKey[i].push_back(static_cast<long>(keys.size()));
          keys.push_back(Cle(form));
        } else {
          formKey[i].push_back(-1);
        }
      }
    }
    const bool hasForms = keys.size() > formStart;
    std::vector<CQXEntreeValeur> valueKeys;
    std::vector<long> valueKey(n, -1);
    for (size_t i = 0; i < n; ++i)
      if (value(i) == CQXConvertEntree::kNombre && (i == 0 || words[i] != pivot)) {
        int32_t v = qx::results::ParseInt(words[i]);
        valueKey[i] = static_cast<long>(valueKeys.size());
        valueKeys.emplace_back(v, v);
      }

    // Lookups, with one opening of the catalogue for both indexes.
    qx::engine::CatalogueUse catalogue(manager.catalogueStorage, manager.CataloguePath(),
                                       qx::engine::IndexLayout::kCatalogue);
    CQXIndexDicho<CQXEntreeChaine, CQXInfoSensPertinence> keyword(
        manager.catalogueStorage, manager.dataPath, manager.currentFile, "KEYWORD");
    CQXIndexDicho<CQXEntreeChaine, CQXInfoSensPertinence>::ListeEns R;
    if (!keyword.Initialise() || !keyword.Recherche(keys, &R)) return;
    R.resize(keys.size());
    for (auto& set : R)
      if (!set) set = std::make_unique<EnsSP>();
    CQXIndexDicho<CQXEntreeValeur, CQXInfoSensPertinence>::ListeEns V;
    if (!valueKeys.empty()) {
      CQXIndexDicho<CQXEntreeValeur, CQXInfoSensPertinence> valeur(
          manager.catalogueStorage, manager.dataPath, manager.currentFile, "VALEUR");
      if (valeur.Initialise()) valeur.RechercheSequentielle(valueKeys, &V);
    }
    V.resize(valueKeys.size());
    for (auto& set : V) {
      if (!set) set = std::make_unique<EnsSP>();
      SansDoublons(set.get());
    }

    const size_t m = R.size();
    Marque(R[0].get(), false, false);
    std::vector<std::unique_ptr<EnsSP>> owned;  // every intermediate set
    auto keep = [&](std::unique_ptr<EnsSP> s) {
      owned.push_back(std::move(s));
      return owned.back().get();
    };
    EnsSP* C = nullptr;
    if (n == 0) {
      C = R[0].get();
    } else if (n == 1) {
      if (m < 2) {
        C = value(0) == CQXConvertEntree::kNombre && valueKey[0] >= 0
                ? keep(Ou(*V[static_cast<size_t>(valueKey[0])], *R[0]))
                : R[0].get();
      } else if (words[0] == pivot) {
        CQXListeEns<CQXInfoSensPertinence> all;
        for (size_t k = 0; k < m; ++k) {
          if (k > 0) Marque(R[k].get(), true, false);
          all.push_back(R[k].get());
        }
        C = keep(OuMultiEnsemble(all));
      } else {
        Marque(R[1].get(), false, true);
        C = keep(Ou(*R[0], *R[1]));
      }
    } else {
      CQXListeEns<CQXInfoSensPertinence> ws(n);
      for (size_t i = 0; i < n; ++i)
        ws[i] = wordKey[i] == 0 ? keep(Copie(*R[0])) : R[wordKey[i]].get();
      for (size_t i = 0; i < n; ++i)
        if (value(i) == CQXConvertEntree::kNombre && valueKey[i] >= 0)
          ws[i] = keep(Ou(*ws[i], *V[static_cast<size_t>(valueKey[i])]));
      bool anyOu = false;
      for (WORD op : ops) anyOu = anyOu || op == CQXConvertEntree::kOu;
      if (!anyOu)
        for (EnsSP* s : ws) Marque(s, false, true);
      auto S = OperationLogiqueMultiEnsemble(ws, ops, static_cast<uint32_t>(manager.proximiteFT));
      if (!hasForms) {
        C = keep(Ou(*S, *R[0]));
      } else {
        std::vector<std::unique_ptr<EnsSP>> unions;
        CQXListeEns<CQXInfoSensPertinence> U;
        for (size_t i = 0; i < n; ++i) {
          CQXListeEns<CQXInfoSensPertinence> L;
          for (long k : formKey[i]) {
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
        auto T = OperationLogiqueMultiEnsemble(U, ops, static_cast<uint32_t>(manager.proximiteFT));
        C = keep(OuMultiEnsemble(CQXListeEns<CQXInfoSensPertinence>{R[0].get(), S.get(), T.get()}));
      }
    }
    C->Affine();
    C->FiltreMonde(world);
    C->FormateResultats(&strings);
  }();
  Set(result, NouvelleListe(strings));
  return S_FALSE;
}

// ---- label lookups -------------------------------------------------------------------

HRESULT SearchLibelle(IndexManager& manager, LONG titre, LONG idl, LONG base, BSTR* label) {
  MemoireOperation memory(manager);
  std::string text;
  CQXIndexDicho<CQXEntreeBaseID, CQXInfoChaine> reader(manager.catalogueStorage, manager.dataPath,
                                                       manager.currentFile,
                                                       titre == 0 ? "Libelle" : "Titre");
  std::vector<CQXEntreeBaseID> keys{CQXEntreeBaseID(static_cast<BYTE>(base), med(idl))};
  CQXIndexDicho<CQXEntreeBaseID, CQXInfoChaine>::ListeEns sets;
  if (!reader.Initialise()) {
    Message("PbInit Index IDL");
  } else if (reader.RecherchePremiere(keys, &sets) && !sets.empty() && sets[0] &&
             !sets[0]->EstVide()) {
    DecodeLibelle(sets[0]->GetAt(0).GetChaine(), idl, &text, false);
  }
  Set(label, AnsiToBstr(text));
  return S_OK;
}

HRESULT SearchListeLibelle(IndexManager& manager, BSTR idlsBstr, BSTR contentsBstr, BSTR basesBstr,
                           LONG count, BSTR* labels) {
  MemoireOperation memory(manager);
  Set<BSTR>(labels, nullptr);
  std::vector<UINT> idls, contents;
  std::vector<WORD> bases;
  DecodeEntiers(BstrToAnsi(idlsBstr), &idls);
  DecodeEntiers(BstrToAnsi(contentsBstr), &contents);
  DecodeCodes(BstrToAnsi(basesBstr), &bases);
  // Never read past the shortest list, whatever count says.
  size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  n = std::min({n, idls.size(), contents.size(), bases.size()});
  std::vector<CQXEntreeBaseID> keys;
  keys.reserve(n);
  for (size_t i = 0; i < n; ++i)
    keys.emplace_back(static_cast<BYTE>(bases[i]), med(static_cast<int32_t>(contents[i])));

  CQXIndexDicho<CQXEntreeBaseID, CQXInfoChaine> reader(manager.catalogueStorage, manager.dataPath,
                                                       manager.currentFile, "Libelle");
  if (!reader.Initialise()) return S_OK;
  CQXIndexDicho<CQXEntreeBaseID, CQXInfoChaine>::ListeEns sets;
  if (!reader.RecherchePremiere(keys, &sets)) {
    Message("PbInit Index IDL");
    return S_OK;
  }
  std::vector<std::string> found;
  std::string answer;
  for (size_t i = 0; i < n; ++i) {
    if (i < sets.size() && sets[i] && !sets[i]->EstVide())
      found.push_back(sets[i]->GetAt(0).GetChaine());
    if (found.size() != i + 1) found.push_back("pas de Libell\xE9");
    std::string item;
    DecodeLibelle(found[i], static_cast<int32_t>(idls[i]), &item, true);
    answer += item;
  }
  Set(labels, AnsiToBstr(answer));
  return S_OK;
}

}  // namespace qx::search
