// Reading index files for people: the records of a delivered index file or
// of an index inside a catalogue, and the multi-key lookup on a paged index.
// Used by `qxindex dump` and `qxindex lookup`. Output is UTF-8 text; the
// records come out in the source format of docs/index-sources.md, so a dump
// of a delivered file can be built again.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qx::builder {

// Record classes of a paged index: entry "chaine" | "id" | "valeur" |
// "baseid", info "article" | "sens" | "senspertinence" | "id" | "chaine" |
// "null" (the header words of the sources).
struct IndexKind {
  std::string entry;
  std::string info;
};

// The classes that the system reads a paged index with, from its name
// ("KEYWORD" -> chaine senspertinence, "VALEUR" -> valeur senspertinence,
// ...). False for a name it does not know.
bool KindOfIndex(const std::string& indexName, IndexKind* kind);

// Parses "ENTRY,INFO" (the --kind option).
bool ParseKind(const std::string& text, IndexKind* kind);

// Writes every record of `file` (UTF-8 path). `index`:
// - a delivered file: empty, or the index name (it chooses the classes of a
//   paged file; the file name BASE_INDEX.EXT is used when empty);
// - a catalogue: "IndexPrimaireDicho/NAME" (or just "NAME"), or
//   "IndexPrimaire/NAME/BASE" for any non-paged type.
// `kind` (entry empty: from the name) overrides the classes. False, with a
// message in *error, when the file or the index cannot be read.
bool Dump(const std::string& file, const std::string& index, const IndexKind& kind,
          std::ostream& out, std::string* error);

// Looks every key up (UTF-8 text; numbers for identifier entries, "V" for a
// value, "BASE,ID" for base-and-identifier entries) in the paged index
// `index` of `file` and writes, for each key, the line "key<TAB>count" and
// one line per element: a tab, then the GetQXResult string.
bool Lookup(const std::string& file, const std::string& index, const IndexKind& kind,
            const std::vector<std::string>& keys, std::ostream& out, std::string* error);

}  // namespace qx::builder
