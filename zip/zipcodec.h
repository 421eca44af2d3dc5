// The ZIP codec of the QXZipUnzip component: one-member ZIP archives in
// memory. The writer makes a local header, a raw deflate stream, a central
// directory and an end record (layout in docs/zip-component.md and at the top
// of zipcodec.cc). The reader takes the archives of common writers (Info-ZIP
// zip, also streamed to a pipe with data descriptors; Python's zipfile, also
// with zip64 fields), checks every header, offset, size, method and the CRC,
// and fails with a Status, never by reading outside the given bytes.
//
// Deflate, inflate and CRC-32 are libdeflate's (whole-buffer). No function
// throws; allocation failure is Status::kOutOfMemory. Every function is
// thread-safe: the only shared state is the process-wide cap, an atomic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qx::zip {

enum class Status : int {
  kOk = 0,
  kNotZip,       // does not begin with "PK"
  kTruncated,    // a header or the data runs past the end of the bytes
  kCorrupt,      // inconsistent headers, bad deflate data
  kCrcMismatch,  // expanded bytes differ from their recorded CRC-32
  kUnsupported,  // encryption, another method, several members, spanning
  kTooLarge,     // announced expanded size above the cap, or input beyond ZIP32
  kOutOfMemory,
  kInvalidArgument,  // null data with a non-zero size, bad level
};

// A short English name for logs and tools ("corrupt", "too large", ...).
const char* StatusText(Status status);

// Name of the single member of every archive the writer makes, blocks and
// files alike, so a compressed block is byte for byte the "data.zip" file
// that compressing a "data.tmp" of the same bytes gives.
inline constexpr char kMemberName[] = "data.tmp";

// The cap on expanded sizes: 1 GiB unless changed. The cap is checked
// against the size announced by the headers before anything is allocated.
inline constexpr uint64_t kDefaultMaxExpandedSize = uint64_t{1} << 30;
// Sets the cap used by the calls that take none (this copy of the library
// only: a module linking the codec has its own). 0 restores the default.
void SetMaxExpandedSize(uint64_t bytes);
uint64_t MaxExpandedSize();

// Where the member of an archive lies and what it expands to.
struct Member {
  uint16_t method = 0;             // 0 stored, 8 deflate
  uint16_t flags = 0;              // general-purpose bits of the central header
  uint32_t crc32 = 0;              // of the expanded bytes
  uint64_t compressed_size = 0;    // bytes of member data
  uint64_t expanded_size = 0;      // bytes once expanded (checked against the cap)
  uint64_t data_offset = 0;        // first byte of the member data in the archive
  bool central_directory = false;  // sizes came from the central directory
  std::string name;                // as stored (8-bit, not converted)
};

// Finds and checks the one member of `zip`: the central directory when an end
// record is present (the local header must agree with it), otherwise the
// local header alone, with the sizes of its data descriptor when general bit
// 3 is set (deflate only). kTooLarge when the member would expand to more than
// maxExpanded bytes. On failure *member holds nothing useful; `why`, when given,
// receives a static text saying what was wrong.
Status Locate(std::span<const uint8_t> zip, uint64_t maxExpanded, Member* member,
              const char** why = nullptr);

// Expands the member found by Locate on the same bytes into out, which holds
// exactly member.expanded_size bytes; checks the length consumed, the length
// produced and the CRC-32. REQUIRES: `member` came from Locate on `zip`.
Status ExpandMember(std::span<const uint8_t> zip, const Member& member, uint8_t* out,
                    const char** why = nullptr);

// Locate + ExpandMember into a vector (resized to the expanded size), with the
// process-wide cap.
Status Expand(std::span<const uint8_t> zip, std::vector<uint8_t>* out, const char** why = nullptr);
Status Expand(std::span<const uint8_t> zip, uint64_t maxExpanded, std::vector<uint8_t>* out,
              const char** why = nullptr);

// Compresses `data` into a one-member archive (member kMemberName, deflate at
// `level` 0 ... 12, sizes and CRC in the local header, no data descriptor,
// fixed date 1980-01-01 00:00) replacing *zip. kTooLarge past 4 GiB - 1 bytes
// (the writer makes no zip64 archives); kInvalidArgument for another level.
Status Compress(std::span<const uint8_t> data, int level, std::vector<uint8_t>* zip);

}  // namespace qx::zip
