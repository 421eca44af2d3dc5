// Spellings and definitions. The indexes read:
//
//   "GRAPHIE"     (base, content)  -> CQXInfoChaine (a label record)
//   "ADRESSE"     string key (word) -> CQXInfoArticle (its content: column 3)
//   "DEFGRAPHIE"  CQXEntreeID (a word's content) -> CQXInfoArticle (definition)
//   "Libelle"     (base, content)  -> CQXInfoChaine (a label record)
//
// The base-and-identifier indexes are read with the first-match scan.
#include "search/graphie.h"

#include <algorithm>
#include <cstdio>

#include "platform/com/bstr_util.h"
#include "platform/text/text.h"
#include "results/element.h"
#include "results/ensresultat.h"
#include "search/codecs.h"
#include "search/internal.h"

namespace qx::search {

using namespace detail;
using qx::com::AnsiToBstr;
using qx::com::BstrToAnsi;

namespace {

constexpr char kSansGraphie[] = "No Graphie";
constexpr char kSeparateur[] = "|_|";

}  // namespace

HRESULT SearchGraphie(IndexManager& manager, BSTR contentsBstr, BSTR basesBstr, LONG count,
                      BSTR* spellings) {
  Set<BSTR>(spellings, nullptr);
  // Never read past the shorter list, whatever the count says.
  const std::vector<CQXEntreeBaseID> keys = ClesEtiquettes(contentsBstr, basesBstr, count);
  Ensembles<CQXInfoChaine> sets;
  if (!ChercheEtiquettes(manager, names::kGraphie, keys, &sets)) return S_OK;
  const size_t n = keys.size();
  Set(spellings, AnsiToBstr(Etiquettes(sets, n, std::vector<int32_t>(n, 0), kSansGraphie)));
  return S_OK;
}

HRESULT SearchDefGraphie(IndexManager& manager, BSTR spellingBstr, BSTR* definitions) {
  Set<BSTR>(definitions, nullptr);
  const std::string word = qx::text::Lower(BstrToAnsi(spellingBstr));
  Ensembles<CQXInfoArticle> words;
  std::vector<std::string> formatted;
  if (Cherche(manager, names::kAdresse, std::vector<CQXEntreeChaine>{Cle(word)}, &words) &&
      !words.empty() && words[0])
    words[0]->FormateResultats(&formatted);
  // Without the word there is no content to look definitions up for.
  if (formatted.empty()) {
    Set(definitions, AnsiToBstr(kSeparateur));
    return S_OK;
  }
  const int32_t content = qx::results::ParseElement(formatted[0]).content;

  Ensembles<CQXInfoArticle> defs;
  std::vector<std::string> elements;
  if (Cherche(manager, names::kDefGraphie, std::vector<CQXEntreeID>{CQXEntreeID(med(content))},
              &defs)) {
    CQXListeEns<CQXInfoArticle> parts;
    for (auto& d : defs) parts.push_back(d.get());
    OuMultiEnsemble(parts)->FormateResultats(&elements);
  }
  std::string part;
  std::vector<CQXEntreeBaseID> keys;
  std::vector<int32_t> selectors;
  for (const std::string& e : elements) {
    const qx::results::ElementColumns c = qx::results::ParseElement(e);
    char item[48];
    std::snprintf(item, sizeof item, "%d_%d_%d|", c.idl, c.content, c.base);
    part += item;
    keys.emplace_back(static_cast<BYTE>(c.base), med(c.content));
    selectors.push_back(c.idl);
  }
  std::string labels;
  CQXIndexDicho<CQXEntreeBaseID, CQXInfoChaine> reader(manager.catalogue(), names::kLibelle);
  Ensembles<CQXInfoChaine> sets;
  if (!keys.empty() && reader.Initialise() && reader.RecherchePremiere(keys, &sets))
    labels = Etiquettes(sets, keys.size(), selectors, kSansLibelle);
  Set(definitions, AnsiToBstr(part + kSeparateur + labels));
  return S_OK;
}

}  // namespace qx::search
