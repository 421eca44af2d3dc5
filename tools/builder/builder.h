// The index builder: turns index source texts (docs/index-sources.md) into
// delivered index files BASE_INDEX.EXT, compound files laid out as the
// catalogue merge expects them (docs/pages.md):
//
//   paged (EXT "IDXDP2", BASE "ALL"):  root streams "IndexPage" (written
//     through CQXFluxEcriture, so ZIP data) and "1" ... "n" (4-byte record
//     count, 4-byte size S, S bytes of ZIP data holding the page records)
//   non-paged (IDXP2, IDXS2, IDXSL2, IDXT2): root stream "Array" (4-byte
//     entry count, 4-byte size S, S bytes of ZIP data holding the flat
//     entries label NUL med med med) and, when the header asks for it,
//     "ArrayIDL" (count, size, ZIP data of one 3-byte IDL per entry)
//   data streams (EXT "FLUX2"): one root stream per stream name of the
//     source, each ZIP data holding one archive string array; the merge
//     copies them to the root of the catalogue (docs/catalogue.md)
//
// A source is checked whole before anything is written: every bad line is
// reported as "file:line: message" and no file is written at all. Writing
// the directory of a paged index needs the QXZipUnzip component (COM
// activation through the registry); pages and arrays use the ZIP codec
// directly.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace qx::builder {

// Bytes of page data (records, uncompressed) after which a page is cut.
// docs/pages.md says why (measured by bench/paged_bench.cc).
inline constexpr size_t kDefaultPageSize = 16384;

struct Options {
  size_t pageSize = kDefaultPageSize;
  // libdeflate level of the page and "Array" blocks. 12 expands faster than
  // 6 and makes smaller files (bench/paged_bench.cc, BM_ZipLevel); only
  // building is slower.
  int zipLevel = 12;
};

// One source, checked and encoded, ready to be written.
struct Prepared {
  std::string outputName;  // BASE_INDEX.EXT
  bool paged = false;
  std::string directory;                // paged: archive bytes of "IndexPage"
  std::vector<std::string> pageStreams;  // paged: the bytes of streams "1".."n"
  size_t recordCount = 0;
  std::string array;     // non-paged: bytes of the "Array" stream
  std::string arrayIdl;  // non-paged: bytes of "ArrayIDL" (empty: none)
  bool flux = false;
  std::vector<std::pair<std::string, std::string>> dataStreams;  // flux: name, bytes
};

// Checks and encodes one source text. `fileName` is the source's file name
// (its last path component names the output: "ALL_KEYWORD.IDXDP2.txt"
// gives "ALL_KEYWORD.IDXDP2"). Errors are appended as "file:line: message".
bool Prepare(const std::string& fileName, const std::string& text, const Options& options,
             Prepared* out, std::vector<std::string>* errors);

// Writes a prepared index as the compound file `path` (UTF-8 path; replaced
// if it exists; written under a temporary name and renamed at the end).
bool Write(const Prepared& index, const std::string& path, std::string* error);

// Every "*.txt" source of sourceDir into outDir (created when missing).
// Nothing is written unless every source is sound; a missing folder, or one
// without any source, is an error too.
bool BuildDirectory(const std::string& sourceDir, const std::string& outDir,
                    const Options& options, std::vector<std::string>* errors);

// One source text into outDir/<output name>; for tests and tools.
bool BuildText(const std::string& fileName, const std::string& text, const std::string& outDir,
               const Options& options, std::vector<std::string>* errors);

// Decodes the escapes of a text column (\\ \t \n \r \xHH) of a line that is
// already Windows-1252; false on a bad escape.
bool Unescape(const std::string& column, std::string* out);

}  // namespace qx::builder
