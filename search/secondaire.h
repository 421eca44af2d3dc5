// Identifier lookups: from an article identifier (IDL, 24 bits) to the
// articles filed under it ("Secondaire"), to the entries of a secondary
// index of one base, to the entries of a primary index that carry it
// ("ArrayIDL"), and from a content to the entries of one base that name it.
// An IDL outside 0 ... 16,777,215 identifies nothing. Conventions:
// search/analyse.h.
#pragma once

#include <qx/com.h>
#include <qx/qxindex3.h>

namespace qx::manager {
class IndexManager;
}

namespace qx::search {

using qx::manager::IndexManager;

// IQXIndexManager3::SearchSecondaire: the articles of `idl` in the paged
// index "Secondaire" (pruned, then formatted). S_OK; with a type other than
// "KEYWORD" nothing is done and *result is left as it is.
HRESULT SearchSecondaire(IndexManager& manager, BSTR typeIndex, LONG idl, IQXResult3** result);

// IQXIndexManager3::RechercheListeSecondaire: the same for every
// identifier of the list "n|n|..." (their union). S_OK.
HRESULT RechercheListeSecondaire(IndexManager& manager, BSTR typeIndex, BSTR idls,
                                 IQXResult3** result);

// IQXIndexManager3::SearchSecondaireBase: the entries whose label is `idl`
// in decimal, in the parts of index `typeIndex` of the named base from
// "IndexSecondaire", then "IndexSecondaireListe" (last column 1). S_OK;
// S_FALSE and an empty list when no base has that name.
HRESULT SearchSecondaireBase(IndexManager& manager, BSTR typeIndex, BSTR base, LONG idl,
                             IQXResult3** result);

// IQXIndexManager3::GetIndexFromIDL / GetIndexFromIDLBase: the entries of
// the primary index `typeIndex` whose identifier ("ArrayIDL" of each base)
// is `idl`, in every base or in the named one. S_OK; S_FALSE and an empty
// list when no base has that name.
HRESULT GetIndexFromIDL(IndexManager& manager, BSTR typeIndex, LONG idl, IQXResult3** result);
HRESULT GetIndexFromIDLBase(IndexManager& manager, BSTR typeIndex, LONG idl, IQXResult3** result,
                            BSTR base);

// IQXIndexManager3::SearchByIDCourant: the entries of base `base` of the
// primary index `typeIndex` (loaded for all bases and kept) whose second
// number is `idCourant`. S_OK; S_FALSE and an empty list when it cannot be
// loaded.
HRESULT SearchByIDCourant(IndexManager& manager, BSTR typeIndex, LONG base, LONG idCourant,
                          IQXResult3** result);

}  // namespace qx::search
