// Words of the word list by their letters: by position ("POS_1", "POS_2",
// ...) and by beginning and ending ("ADRESSE", "ADRESSE_INV").
// Conventions: search/analyse.h.
#pragma once

#include <qx/com.h>
#include <qx/qxindex3.h>

namespace qx::manager {
class IndexManager;
}

namespace qx::search {

using qx::manager::IndexManager;

// The longest position a letter pattern is searched at: no stored word is
// longer than an entry text (255 bytes), so no position index lies beyond.
inline constexpr size_t kPositionMax = 255;

// IQXIndexManager5::SearchByPosition: the words that have, at each position
// of `pattern` that is not "*", that character (letter case and, for an
// unaccented letter, accents ignored), as formatted articles kept by the
// option filter of `option` (FiltreOption, search/internal.h). A position
// whose index cannot be opened (or beyond kPositionMax) is left out; a
// pattern with no letter gives an empty list. Always S_FALSE.
HRESULT SearchByPosition(IndexManager& manager, BSTR pattern, BSTR option, IQXResult3** result);

// IQXIndexManager5::SearchByDebFin: the words that begin with `begin` and
// end with `end` (either may be empty, not both), letter case ignored, as
// formatted articles kept by the option filter. Always S_FALSE.
HRESULT SearchByDebFin(IndexManager& manager, BSTR begin, BSTR end, BSTR option,
                       IQXResult3** result);

}  // namespace qx::search
