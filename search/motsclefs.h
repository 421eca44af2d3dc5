// Keyword paging: the alphabetical list of the keywords of the non-paged
// index "KEYWORD" (all bases but ATLAS, FILM, OEUVRE and QUARTELIA) around
// the first one that begins with a typed text, n before and n after.
// Keywords are in the French order of the record library (accents folded
// first, then letter case, then raw bytes), and "begins with" ignores case
// and accents. Conventions: search/analyse.h.
#pragma once

#include <qx/com.h>
#include <qx/qxindex3.h>

namespace qx::manager {
class IndexManager;
}

namespace qx::search {

using qx::manager::IndexManager;

// IQXIndexManager3::SearchKeyword: read from the index parts at each call
// (they stay expanded). A list of up to n keywords before the first that
// begins with `search`, that one and up to n after it; empty when none
// begins so, or when n <= 0. S_OK; S_FALSE (with an empty list) when
// "KEYWORD" cannot be loaded.
HRESULT SearchKeyword(IndexManager& manager, BSTR search, LONG n, IQXResult3** result);

// IQXIndexManager3::GetNbKeywordToSearch: the number of distinct
// single-word keywords (no space, no "&nbsp;") of the parts listed;
// counted once per manager. S_OK; S_FALSE (and 0) when "KEYWORD" cannot be
// loaded.
HRESULT GetNbKeywordToSearch(IndexManager& manager, LONG* count);

// IQXIndexManager3::SearchKeyword2: the same page from the manager's table
// of those keywords (built at the first call, with the gauge): keywords,
// upper-cased, in *keywords, and "number|base" in *positions (the second
// number of the keyword's first entry, and its base), in parallel;
// *indice the table position of the first one. Empty lists and 0 for an
// empty `search`, n <= 0, or no match. Always S_OK.
HRESULT SearchKeyword2(IndexManager& manager, BSTR search, LONG n, IQXResult3** keywords,
                       LONG* indice, IQXResult3** positions);

}  // namespace qx::search
