// Plain searches: the entries of one index that match a search string,
// over all bases (Search, SearchTertiaire) or one base (SearchInBase,
// SearchInBaseName), as entry elements "label|n1|n2|n3|base|list"; six
// index names go to the paged readers instead (the keyword path).
// docs/query-language.md ("Plain searches") gives the language of the
// search strings. Conventions: search/analyse.h.
#pragma once

#include <qx/com.h>
#include <qx/qxindex3.h>

#include <string>
#include <vector>

namespace qx::manager {
class IndexManager;
}

namespace qx::search {

using qx::manager::IndexManager;

// IQXIndexManager3::Search. "KEYWORD", "THEGP", "THEGPNATREF", "VALEUR",
// "RECH" and "KEYWORD1" (exact names) are looked up in their paged index:
// S_OK and a list, always. Any other name is scanned in the index loaded
// for all bases from "IndexPrimaire" (loaded on first use and kept): S_OK,
// or S_FALSE and a null *result when it cannot be loaded.
HRESULT Search(IndexManager& manager, BSTR typeIndex, BSTR search, IQXResult3** result);

// IQXIndexManager3::SearchTertiaire: the scan over the index loaded for
// this call from "IndexTertiaire" (then freed). S_OK, or S_FALSE and a null
// *result when it cannot be loaded.
HRESULT SearchTertiaire(IndexManager& manager, BSTR typeIndex, BSTR search, IQXResult3** result);

// IQXIndexManager3::SearchInBase: the scan over the index LoadIndexBase
// loaded for base `base`. S_OK; S_FALSE and an empty list when it was not
// loaded (a base outside 0 ... 255 never is).
HRESULT SearchInBase(IndexManager& manager, BSTR typeIndex, BSTR search, LONG base,
                     IQXResult3** result);

// IQXIndexManager3::SearchInBaseName: SearchInBase with the base whose name
// equals `baseName` ignoring case; S_FALSE and an empty list when no base
// has that name.
HRESULT SearchInBaseName(IndexManager& manager, BSTR typeIndex, BSTR search, BSTR baseName,
                         IQXResult3** result);

// The readers of the keyword path, each over its paged index; true when
// the lookup ran (RechercheValeur: when a record matched). The element
// strings are appended to *out in set order.
//   RechercheExpression: "THEGPNATREF" (reads "THEGP" with senses with
//     relevance), "THEGP" (senses), "KEYWORD1" (identifiers): the words of
//     the request, folded left to right with their operators.
//   RechercheValeur: "VALEUR", the number at the start of the request.
//   RechercheChaine: "RECH", the request without its last two characters.
bool RechercheExpression(IndexManager& manager, const std::string& typeIndex,
                         const std::string& request, std::vector<std::string>* out);
bool RechercheValeur(IndexManager& manager, const std::string& request,
                     std::vector<std::string>* out);
bool RechercheChaine(IndexManager& manager, const std::string& request,
                     std::vector<std::string>* out);

}  // namespace qx::search
