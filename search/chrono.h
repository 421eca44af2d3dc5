// Chronology and dates: whether a typed request is a date, and the
// identifiers filed under a year in "CHRONO". Conventions: search/analyse.h.
#pragma once

#include <qx/com.h>

namespace qx::manager {
class IndexManager;
}

namespace qx::search {

using qx::manager::IndexManager;

// IQXIndexManager3::EstUneDate: *code = the value code the query converter
// (built with manager.language) gives the one word of `request` (1 a
// number, 2 a century, 3 a millennium, 0 a plain word), or 0 when the
// request does not hold exactly one word. Always S_OK.
HRESULT EstUneDate(IndexManager& manager, BSTR request, LONG* code);

// IQXIndexManager3::RechercheChrono: the identifiers "CHRONO" files under
// the number `request` begins with (0 when it begins with none), each
// written "%d|", after locution and duplicate pruning; "" when none is
// filed there or the index cannot be read. Always S_FALSE.
HRESULT RechercheChrono(IndexManager& manager, BSTR request, BSTR* identifiers);

}  // namespace qx::search
