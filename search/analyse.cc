// Query analysis. The indexes read:
//
//   "FFlechie"  string key (a word)        -> CQXInfoID (lemma identifier)
//   "FCanon"    CQXEntreeID (lemma)        -> CQXInfoChaine (canonical form)
//   "RECH"      string key (a form)        -> CQXInfoChaine
//
// docs/query-language.md gives the analysis strings.
#include "search/analyse.h"

#include "platform/com/bstr_util.h"
#include "records/convert.h"
#include "search/codecs.h"
#include "search/internal.h"

namespace qx::search {

using namespace detail;
using qx::com::AnsiToBstr;
using qx::com::BstrToAnsi;

// Only pivot may be null here; the other three pointers go to the converter unchecked. Init must
// come first, since both later calls read what it parsed.
void AnalyseRequete(IndexManager& manager, const std::string& request, std::string* pivot,
                    std::vector<std::string>* words, std::vector<WORD>* operators,
                    std::vector<WORD>* values) {
  CQXConvertEntree converter(manager.language);
  converter.Init(request.c_str());
  if (pivot) *pivot = converter.Expression();
  converter.MotsNonVidesEtOperateurs(words, operators, values);
}

// Works in two lookups: the words to lemma identifiers, then all identifiers at once to canonical
// forms. idCount remembers how many identifiers each word contributed, so the flat second answer
// can be cut back into one group per word.
bool RechercheFormesCanoniques(IndexManager& manager, const std::vector<std::string>& words,
                               std::vector<std::vector<std::string>>* groups) {
  groups->clear();
  std::vector<CQXEntreeChaine> keys;
  keys.reserve(words.size());
  for (const std::string& w : words) keys.push_back(Cle(w));

  Ensembles<CQXInfoID> lemmas;
  if (!Cherche(manager, names::kFFlechie, keys, &lemmas)) {
    Message("Probl\xE8me dans l'ouverture de l'index FFlechie");
    return false;
  }
  // When no word has a lemma, the function succeeds without opening FCanon, so a request of
  // unknown words raises no message about that index.
  bool any = false;
  for (const auto& set : lemmas) any = any || (set && !set->EstVide());
  if (!any) {
    groups->assign(words.size(), std::vector<std::string>{kFormeVide});
    return true;
  }

  // For words with 2, 0 and 1 lemmas, idKeys holds three identifiers and idCount is {2, 0, 1}.
  std::vector<CQXEntreeID> idKeys;
  std::vector<size_t> idCount(words.size(), 0);
  for (size_t w = 0; w < words.size(); ++w) {
    const auto* set = w < lemmas.size() ? lemmas[w].get() : nullptr;
    for (size_t i = 0; set && i < set->GetSize(); ++i) {
      idKeys.emplace_back(set->GetAt(i).GetID());
      ++idCount[w];
    }
  }
  Ensembles<CQXInfoChaine> forms;
  if (!Cherche(manager, names::kFCanon, idKeys, &forms)) {
    Message("Probl\xE8me dans l'ouverture de l'index FCanon");
    return false;
  }
  // k runs over idKeys across all words and must not restart per word. With counts {2, 0, 1}, the
  // third word reads forms[2].
  size_t k = 0;
  for (size_t w = 0; w < words.size(); ++w) {
    std::vector<std::string> group;
    if (idCount[w] == 0) group.push_back(kFormeVide);
    for (size_t i = 0; i < idCount[w]; ++i, ++k) {
      const auto* set = k < forms.size() ? forms[k].get() : nullptr;
      std::string form = kFormeVide;
      // An identifier with no canonical form, or with several, keeps the blank form. The group
      // still gets one entry per lemma, so its length stays predictable.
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
  // The other four outputs are already written at this point, so a missing form index costs the
  // caller only the canonical forms.
  if (RechercheFormesCanoniques(manager, mots, &groups)) encoded = EncodeFormes(groups);
  Set(forms, AnsiToBstr(encoded));
  return S_OK;
}

HRESULT ExisteDansRECH(IndexManager& manager, BSTR typedForms, BSTR canonicalForms, LONG* exists) {
  Set<LONG>(exists, 0);
  std::vector<std::vector<std::string>> groups;
  // Group limits don't matter here: every form of both strings becomes a key on equal terms,
  // except the blank placeholder.
  DecodeFormes(BstrToAnsi(typedForms) + BstrToAnsi(canonicalForms), &groups);
  std::vector<CQXEntreeChaine> keys;
  for (const auto& group : groups)
    for (const std::string& form : group)
      if (form != kFormeVide) keys.push_back(Cle(form));

  Ensembles<CQXInfoChaine> sets;
  if (!Cherche(manager, names::kRech, keys, &sets)) {
    // The caller sees 0, written at the start, and S_OK; only the message box tells a missing
    // index from an unknown form.
    Message("PbInit Index RECH");
    return S_OK;
  }
  for (const auto& set : sets)
    if (set && !set->EstVide()) Set<LONG>(exists, 1);
  return S_OK;
}

}  // namespace qx::search
