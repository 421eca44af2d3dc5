// Label lookups: the label or title of articles, from "Libelle" and
// "Titre". Conventions: search/analyse.h.
#pragma once

#include <qx/com.h>

namespace qx::manager {
class IndexManager;
}

namespace qx::search {

using qx::manager::IndexManager;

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
