// The thematic search ("RECH" -> theme strings -> "RTHEGP", with the
// keyword indexes for words that name no theme) and the atlas search
// ("KEYWORD1"). Both take the five analysis strings of
// AnalyseChaineRecherche. Conventions: search/analyse.h.
#pragma once

#include <qx/com.h>
#include <qx/qxindex3.h>

namespace qx::manager {
class IndexManager;
}

namespace qx::search {

using qx::manager::IndexManager;

// IQXIndexManager3::RechercheThematique: the senses filed under the themes
// that the pivot, the words and their canonical forms name ("RECH" gives
// theme strings, "RTHEGP" their senses); a key whose themes give no sense
// takes its "KEYWORD" senses (and its "VALEUR" senses for a number). The
// sets are combined as in the keyword search, pruned, and kept to the
// world `world` (0: every world). An empty list when the request has no
// word, "RECH" or "RTHEGP" cannot be read, or no key names a theme.
// Always S_FALSE.
HRESULT RechercheThematique(IndexManager& manager, BSTR pivot, BSTR words, BSTR forms, BSTR values,
                            BSTR operators, BYTE world, IQXResult3** result);

// IQXIndexManager3::RechercheAtlas: the atlas identifiers "KEYWORD1" files
// under the pivot and the words, the words combined with their operators,
// the pivot's own identifiers added, pruned. `forms`, `values` and `world`
// are not read. An empty list for an empty pivot or an unreadable index.
// Always S_FALSE.
HRESULT RechercheAtlas(IndexManager& manager, BSTR pivot, BSTR words, BSTR forms, BSTR values,
                       BSTR operators, BYTE world, IQXResult3** result);

}  // namespace qx::search
