// Names by their beginning and ending ("KEYWORD", "KEYWORD_INVERSE"), the
// version-5 start-up without a catalogue name, the resident keyword page,
// and the keyword combinations of "ADRESSE". Conventions: search/analyse.h.
#pragma once

#include <qx/com.h>
#include <qx/qxindex3.h>

namespace qx::manager {
class IndexManager;
}

namespace qx::search {

using qx::manager::IndexManager;

// IQXIndexManager4::RechercheName: the senses of the keywords that begin
// with `begin` ("KEYWORD") and end with `end` ("KEYWORD_INVERSE", the
// keywords written backwards), letter case and accents ignored; with both
// empty, every keyword. `criteria` is "P|Q|R|S", tested on the flag word F
// of each element: P 0 not feminine, 1 feminine, 3 either (the "both
// forms" bit always passes); Q 0 single words, 1 locutions, 2 either, any
// other value nothing; R <= category (F & 0xFF) <= S. A criterion missing
// or not a number sets no condition (P 3, Q 2, R 0, S 255). The registry
// configuration is read again first; the indexes come from the catalogue
// the manager loaded, or from DATA_PATH + "INDEX.CAT" when it loaded none
// (read for this call only). Always S_FALSE with a list.
HRESULT RechercheName(IndexManager& manager, BSTR begin, BSTR end, BSTR criteria,
                      IQXResult3** result);

// IQXIndexManager5::Init5: reads the registry configuration; when every
// folder setting and the registry root are set, takes "INDEX.CAT" as the
// catalogue name unless one is set already (then the message box "Non de
// fichier vide !!!", the name unchanged). Always S_FALSE.
HRESULT Init5(IndexManager& manager);

// IQXIndexManager5::ChargeKWCombi / LibereKWCombi: keep (once) and free the
// expanded page 1 of "KEYWORD" as the manager's resident keyword page
// (IndexManager::residentKeywordPage). Nothing is kept when the page
// cannot be read. Always S_FALSE.
HRESULT ChargeKWCombi(IndexManager& manager);
HRESULT LibereKWCombi(IndexManager& manager);

// IQXIndexManager5::SearchExisteCombi: for each combination of `combinations`
// ("a/b/..."), in order, the articles "ADRESSE" files under it (the first
// stored entry that answers it), pruned, kept by the option filter of
// `option` (FiltreOption, search/internal.h), as a new list. Always
// S_FALSE.
HRESULT SearchExisteCombi(IndexManager& manager, BSTR combinations, BSTR option,
                          IQXResult3** result);

// IQXIndexManager5::SearchInterCombi: *count = how many of the combinations
// are keys of "ADRESSE"; *found = their texts, in input order, joined with
// nothing between them. Always S_FALSE.
HRESULT SearchInterCombi(IndexManager& manager, BSTR combinations, LONG* count, BSTR* found);

}  // namespace qx::search
