// Query analysis, keyword search and label lookups over one index manager.
//
// The COM object CQXIndexManager3 (module/) forwards its methods here with
// its qx::manager::IndexManager. Every function runs on the caller's thread,
// reads the manager's catalogue storage slot, data path, current file and
// language, and frees every reader, key and result set before it returns.
//
// BSTR arguments are read, never freed (a null BSTR reads as ""). Every
// BSTR or list handed out through an out pointer is new and belongs to the
// caller (SysFreeString / Release). Null out pointers are tolerated: the
// corresponding output is simply not written. Nothing here throws.
//
// The five analysis strings exchanged with the host are described in
// docs/query-language.md (and their codecs in search/codecs.h).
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

// ---- query analysis ------------------------------------------------------------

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

// ---- keyword search ------------------------------------------------------------

// IQXIndexManager3::RechercheMotCle: the senses of "KEYWORD" (and "VALEUR"
// for numbers) that answer the analysed request, pruned and kept to the
// world `world`, as a new QXResult3 list in *result (empty when nothing
// matches, *result null only when no list could be created). Always
// S_FALSE.
HRESULT RechercheMotCle(IndexManager& manager, BSTR pivot, BSTR words, BSTR forms, BSTR values,
                        BSTR operators, BYTE world, IQXResult3** result);

// ---- label lookups ---------------------------------------------------------------

// IQXIndexManager3::SearchLibelle: the label ("Libelle", titre == 0) or the
// title ("Titre", titre != 0) of article `idl` of base `base`, or "" when it
// has none. Always S_OK; *label is always written.
HRESULT SearchLibelle(IndexManager& manager, LONG titre, LONG idl, LONG base, BSTR* label);

// IQXIndexManager3::SearchListeLibelle: for i = 0 .. count-1 the label of
// (base i, content i) chosen for article i, as "label|variant|" items
// concatenated in order ("pas de Libellé" for a key without label).
// `idls` and `contents` are "n|n|..." lists, `bases` one character per
// base (code + 1). Always S_OK. *labels is left unwritten when "Libelle"
// cannot be read.
HRESULT SearchListeLibelle(IndexManager& manager, BSTR idls, BSTR contents, BSTR bases, LONG count,
                           BSTR* labels);

}  // namespace qx::search
