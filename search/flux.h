// Data streams: named lists of strings stored at the root of the catalogue
// beside the indexes (docs/catalogue.md, "Data streams"). Conventions:
// search/analyse.h.
#pragma once

#include <qx/com.h>

namespace qx::manager {
class IndexManager;
}

namespace qx::search {

using qx::manager::IndexManager;

// IQXIndexManager4::LoadDataStream: every string of the root stream
// `name` (its bytes expanded first when they are ZIP data), each followed
// by "|"; "" when the stream is missing or damaged. Reads the registry
// configuration again first. Once Load has opened the catalogue the stream
// is read through the manager's open catalogue; before, from DATA_PATH +
// "index.cat", opened for this call only (read-only, other readers let
// in). Always S_OK; *data is always written.
HRESULT LoadDataStream(IndexManager& manager, BSTR name, BSTR* data);

}  // namespace qx::search
