// Spellings: the stored spelling of contents ("GRAPHIE"), and the
// definitions of a typed spelling ("ADRESSE", "DEFGRAPHIE", "Libelle").
// Conventions: search/analyse.h.
#pragma once

#include <qx/com.h>

namespace qx::manager {
class IndexManager;
}

namespace qx::search {

using qx::manager::IndexManager;

// IQXIndexManager5::SearchGraphie: for the first `count` contents of the
// lists `contents` ("%d|" each) and `bases` (one code each, base + 1), in
// order, the spelling "GRAPHIE" stores for (base, content), reduced to
// "label|number|" (the placeholder "No Graphie" for a content without
// one). The count is clamped to the shorter list. *spellings is null when
// "GRAPHIE" cannot be read (with the message box "PbInit Index IDL" when
// its page directory cannot). Always S_OK.
HRESULT SearchGraphie(IndexManager& manager, BSTR contents, BSTR bases, LONG count,
                      BSTR* spellings);

// IQXIndexManager5::SearchDefGraphie: the definitions of the word `spelling`
// (letter case ignored): "ADRESSE" gives the word's content W, "DEFGRAPHIE"
// the definitions filed under W, "Libelle" their labels. The answer is
// "IDL_content_base|" per definition, "|_|", then "label|number|" per
// definition in the same order ("pas de Libellé" for one without a label);
// "|_|" alone when the word or its definitions are not found. Always S_OK.
HRESULT SearchDefGraphie(IndexManager& manager, BSTR spelling, BSTR* definitions);

}  // namespace qx::search
