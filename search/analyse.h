// Query analysis: a typed request cut into the five analysis strings the
// host keeps and passes back to the searches (docs/query-language.md), and
// the test of forms against the theme index.
//
// Conventions of every search header of this folder: the functions run on
// the caller's thread and may run on several threads at once over one
// manager; they reach the indexes through the manager's catalogue and free
// every reader, key and result set before they return. BSTR arguments are
// read, never freed (a null BSTR reads as ""). Every BSTR or list handed
// out through an out pointer is new and belongs to the caller
// (SysFreeString / Release). Null out pointers are tolerated: that output is
// simply not written. Nothing here throws except std::bad_alloc, which the
// COM object turns into E_OUTOFMEMORY.
#pragma once

#include <qx/com.h>

#include <string>
#include <vector>

namespace qx::manager {
class IndexManager;
}

namespace qx::search {

using qx::manager::IndexManager;

// Splits a typed request into the pivot expression, the non-empty words,
// the operator codes between consecutive words (3 and, 4 or, 5 except,
// 6 near) and one value code per word, with a converter built from
// manager.language. Always succeeds; the outputs are replaced.
void AnalyseRequete(IndexManager& manager, const std::string& request, std::string* pivot,
                    std::vector<std::string>* words, std::vector<WORD>* operators,
                    std::vector<WORD>* values);

// One group of canonical forms per word, in word order, through "FFlechie"
// (word -> lemma identifiers) and "FCanon" (identifier -> canonical form).
// A form " " stands for "no form differing from the word". False (with a
// message box naming the index) when one of the two indexes cannot be
// opened; *groups is then empty.
bool RechercheFormesCanoniques(IndexManager& manager, const std::vector<std::string>& words,
                               std::vector<std::vector<std::string>>* groups);

// IQXIndexManager3::AnalyseChaineRecherche. Always S_OK; the five outputs
// are always written (the canonical-form string is empty when the form
// indexes cannot be opened).
HRESULT AnalyseChaineRecherche(IndexManager& manager, BSTR request, BSTR* pivot, BSTR* words,
                               BSTR* values, BSTR* operators, BSTR* forms);

// IQXIndexManager3::ExisteDansRECH: *exists = 1 when any form other than
// " " of the two form strings is a key of "RECH", else 0. Always S_OK.
HRESULT ExisteDansRECH(IndexManager& manager, BSTR typedForms, BSTR canonicalForms, LONG* exists);

}  // namespace qx::search
