// The keyword search: the senses of "KEYWORD" (and "VALEUR" for numbers)
// that answer an analysed request. Conventions: search/analyse.h.
#pragma once

#include <qx/com.h>
#include <qx/qxindex3.h>

namespace qx::manager {
class IndexManager;
}

namespace qx::search {

using qx::manager::IndexManager;

// IQXIndexManager3::RechercheMotCle: the senses that answer the analysed
// request, pruned and kept to the world `world`, as a new QXResult3 list in
// *result (empty when nothing matches, *result null only when no list
// could be created). Always S_FALSE.
HRESULT RechercheMotCle(IndexManager& manager, BSTR pivot, BSTR words, BSTR forms, BSTR values,
                        BSTR operators, BYTE world, IQXResult3** result);

}  // namespace qx::search
