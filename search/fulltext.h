// The full-text search: the contents whose text holds the words of an
// analysed request, with the number of occurrences found in each.
// Conventions: search/analyse.h. The indexes and the combination rules are
// in docs/query-language.md ("The full-text search").
#pragma once

#include <qx/com.h>
#include <qx/qxindex3.h>

namespace qx::manager {
class IndexManager;
}

namespace qx::search {

using qx::manager::IndexManager;

// IQXIndexManager3::RechercheIntegrale: one element per content (base,
// content) whose text answers the request, in content order, its last
// column the number of occurrences found there (at most 255), as a new
// QXResult3 list in *result (empty when nothing matches; *result null
// only when no list could be created). `baseGroups` 0 keeps every base;
// bit 0x01 keeps bases 0 to 18 and 25, bit 0x02 bases 19 to 27 except 25,
// and 34. A pivot beginning with "*" searches by word ending. `values` is
// not read. Always S_FALSE.
HRESULT RechercheIntegrale(IndexManager& manager, BSTR pivot, BSTR words, BSTR forms, BSTR values,
                           BSTR operators, BYTE baseGroups, IQXResult3** result);

}  // namespace qx::search
