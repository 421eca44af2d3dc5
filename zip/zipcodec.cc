// One-member ZIP archives. All numbers little-endian. What the writer makes
// (docs/zip-component.md has the full tables and what the reader accepts):
//
//   offset      size  local file header
//   0           4     "PK\3\4"
//   4           2     version needed 20
//   6           2     flags 0 (no data descriptor, no encryption)
//   8           2     method 8 (deflate)
//   10          2     time 0 (00:00:00)
//   12          2     date 0x0021 (1980-01-01)
//   14          4     CRC-32 of the expanded bytes
//   18          4     compressed size C
//   22          4     expanded size U
//   26          2     name length 8
//   28          2     extra length 0
//   30          8     "data.tmp"
//   38          C     raw deflate stream
//   38+C        46+8  central header "PK\1\2": made by 20, needed 20, the local
//                     header's flags, method, time, date, CRC and sizes, name
//                     length 8, extra 0, comment 0, disk 0, internal 0,
//                     external 0, local header offset 0, then the name
//   92+C        22    end record "PK\5\6": disk 0, CD disk 0, entries 1 and 1,
//                     CD size 54, CD offset 38+C, comment length 0
//
// The reader trusts the central directory when an end record is found and
// checks the local header against it; without an end record it reads the
// local header alone (a streamed archive cut before its directory).
#include "zip/zipcodec.h"

#include <libdeflate.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <new>

namespace qx::zip {
namespace {

constexpr uint32_t kLocalSig = 0x04034b50;         // "PK\3\4"
constexpr uint32_t kCentralSig = 0x02014b50;       // "PK\1\2"
constexpr uint32_t kEndSig = 0x06054b50;           // "PK\5\6"
constexpr uint32_t kZip64EndSig = 0x06064b50;      // "PK\6\6"
constexpr uint32_t kZip64LocatorSig = 0x07064b50;  // "PK\6\7"
constexpr uint32_t kDescriptorSig = 0x08074b50;    // "PK\7\8"

constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kMaxComment = 0xFFFF;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kFlagMaskedHeaders = 0x2000;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;

constexpr uint16_t kVersion = 20;
constexpr uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr uint32_t kZip32Max = 0xFFFFFFFFu;

// No deflate stream expands more than 1032 times (a 258-byte match in two
// bits); an announced size beyond that is a lie, refused before allocating.
constexpr uint64_t kMaxDeflateRatio = 1032;

std::atomic<uint64_t> g_maxExpanded{kDefaultMaxExpandedSize};

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) {
  return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// True when [off, off + len) lies inside `size` bytes, without overflow.
bool Within(uint64_t size, uint64_t off, uint64_t len) { return off <= size && len <= size - off; }

Status Bad(const char** why, Status status, const char* text) {
  if (why) *why = text;
  return status;
}

// The fields of a header that may be saturated (0xFFFFFFFF, or 0xFFFF for
// the disk) and then live in the zip64 extra record, in the record's order.
struct Zip64Fields {
  uint64_t* expanded = nullptr;
  uint64_t* compressed = nullptr;
  uint64_t* offset = nullptr;
  uint32_t* disk = nullptr;
  bool any() const { return expanded || compressed || offset || disk; }
};

// Reads the saturated fields from the zip64 record (id 1) of an extra field.
// False when a saturated field has no value there. Records that run past the
// extra field end the walk (some writers pad the field).
bool ReadZip64(const uint8_t* extra, size_t len, const Zip64Fields& f) {
  if (!f.any()) return true;
  size_t p = 0;
  while (len - p >= 4) {
    uint16_t id = Get16(extra + p);
    size_t sz = Get16(extra + p + 2);
    if (sz > len - p - 4) return false;
    if (id == 1) {
      const uint8_t* q = extra + p + 4;
      size_t left = sz;
      for (uint64_t* field : {f.expanded, f.compressed, f.offset}) {
        if (!field) continue;
        if (left < 8) return false;
        *field = Get64(q);
        q += 8;
        left -= 8;
      }
      if (f.disk) {
        if (left < 4) return false;
        *f.disk = Get32(q);
      }
      return true;
    }
    p += 4 + sz;
  }
  return false;
}

bool HasZip64Record(const uint8_t* extra, size_t len) {
  for (size_t p = 0; len - p >= 4; p += 4 + Get16(extra + p + 2)) {
    if (Get16(extra + p) == 1) return true;
    if (Get16(extra + p + 2) > len - p - 4) return false;
  }
  return false;
}

// Header checks common to both ways of finding the member.
Status CheckMethod(uint16_t flags, uint16_t method, const char** why) {
  if (flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedHeaders))
    return Bad(why, Status::kUnsupported, "encrypted member");
  if (method != kMethodStored && method != kMethodDeflate)
    return Bad(why, Status::kUnsupported, "compression method other than stored or deflate");
  return Status::kOk;
}

Status CheckSizes(const Member& m, uint64_t maxExpanded, const char** why) {
  if (m.method == kMethodStored && m.compressed_size != m.expanded_size)
    return Bad(why, Status::kCorrupt, "stored member with different sizes");
  if (m.method == kMethodDeflate && m.expanded_size / kMaxDeflateRatio > m.compressed_size + 1)
    return Bad(why, Status::kCorrupt, "expanded size impossible for the compressed size");
  if (m.expanded_size > maxExpanded)
    return Bad(why, Status::kTooLarge, "expanded size above the cap");
  if (m.expanded_size > std::numeric_limits<size_t>::max())
    return Bad(why, Status::kTooLarge, "expanded size beyond the address space");
  return Status::kOk;
}

// Position of the end record: the one that ends exactly at the end of the
// bytes, else the last one whose comment fits. npos when none.
constexpr size_t npos = static_cast<size_t>(-1);
size_t FindEndRecord(const uint8_t* d, size_t size) {
  if (size < kEndSize) return npos;
  size_t lowest = size - kEndSize > kMaxComment ? size - kEndSize - kMaxComment : 0;
  size_t fitting = npos;
  for (size_t pos = size - kEndSize;; --pos) {
    if (d[pos] == 'P' && Get32(d + pos) == kEndSig) {
      size_t comment = Get16(d + pos + 20);
      if (comment == size - pos - kEndSize) return pos;
      if (fitting == npos && comment < size - pos - kEndSize) fitting = pos;
    }
    if (pos == lowest) break;
  }
  return fitting;
}

Status LocateCentral(const uint8_t* d, size_t size, size_t end, uint64_t maxExpanded, Member* m,
                     const char** why) {
  uint32_t disk = Get16(d + end + 4);
  uint32_t cdDisk = Get16(d + end + 6);
  uint64_t entriesHere = Get16(d + end + 8);
  uint64_t entries = Get16(d + end + 10);
  uint64_t cdSize = Get32(d + end + 12);
  uint64_t cdOffset = Get32(d + end + 16);
  uint64_t cdLimit = end;  // the directory ends before the end records

  if (end >= kZip64LocatorSize && Get32(d + end - kZip64LocatorSize) == kZip64LocatorSig) {
    const uint8_t* loc = d + end - kZip64LocatorSize;
    uint64_t recordOffset = Get64(loc + 8);
    if (Get32(loc + 4) != 0 || Get32(loc + 16) > 1)
      return Bad(why, Status::kUnsupported, "archive spans several disks");
    if (!Within(end - kZip64LocatorSize, recordOffset, kZip64EndSize))
      return Bad(why, Status::kCorrupt, "zip64 end record outside the archive");
    const uint8_t* rec = d + recordOffset;
    if (Get32(rec) != kZip64EndSig || Get64(rec + 4) < kZip64EndSize - 12)
      return Bad(why, Status::kCorrupt, "bad zip64 end record");
    disk = Get32(rec + 16);
    cdDisk = Get32(rec + 20);
    entriesHere = Get64(rec + 24);
    entries = Get64(rec + 32);
    cdSize = Get64(rec + 40);
    cdOffset = Get64(rec + 48);
    cdLimit = recordOffset;
  } else if (entries == 0xFFFF || cdSize == kZip32Max || cdOffset == kZip32Max) {
    return Bad(why, Status::kCorrupt, "zip64 end record missing");
  }
  if (disk != 0 || cdDisk != 0)
    return Bad(why, Status::kUnsupported, "archive spans several disks");
  if (entries != entriesHere) return Bad(why, Status::kCorrupt, "inconsistent entry counts");
  if (entries == 0) return Bad(why, Status::kCorrupt, "archive without member");
  if (entries > 1) return Bad(why, Status::kUnsupported, "archive with several members");
  if (!Within(cdLimit, cdOffset, cdSize) || cdSize < kCentralSize)
    return Bad(why, Status::kCorrupt, "central directory outside the archive");

  // The central header.
  const uint8_t* c = d + cdOffset;
  if (Get32(c) != kCentralSig) return Bad(why, Status::kCorrupt, "bad central header signature");
  uint16_t flags = Get16(c + 8);
  uint16_t method = Get16(c + 10);
  uint32_t crc = Get32(c + 16);
  uint64_t compressed = Get32(c + 20);
  uint64_t expanded = Get32(c + 24);
  size_t nameLen = Get16(c + 28);
  size_t extraLen = Get16(c + 30);
  size_t commentLen = Get16(c + 32);
  uint32_t diskStart = Get16(c + 34);
  uint64_t localOffset = Get32(c + 42);
  if (kCentralSize + nameLen + extraLen + commentLen > cdSize)
    return Bad(why, Status::kCorrupt, "central header longer than the directory");
  Zip64Fields z;
  if (expanded == kZip32Max) z.expanded = &expanded;
  if (compressed == kZip32Max) z.compressed = &compressed;
  if (localOffset == kZip32Max) z.offset = &localOffset;
  if (diskStart == 0xFFFF) z.disk = &diskStart;
  if (!ReadZip64(c + kCentralSize + nameLen, extraLen, z))
    return Bad(why, Status::kCorrupt, "central zip64 field missing");
  if (diskStart != 0) return Bad(why, Status::kUnsupported, "archive spans several disks");
  if (Status s = CheckMethod(flags, method, why); s != Status::kOk) return s;

  // The local header must precede the directory and agree with it.
  if (!Within(cdOffset, localOffset, kLocalSize))
    return Bad(why, Status::kCorrupt, "local header outside the archive");
  const uint8_t* l = d + localOffset;
  if (Get32(l) != kLocalSig) return Bad(why, Status::kCorrupt, "bad local header signature");
  uint16_t localFlags = Get16(l + 6);
  size_t localNameLen = Get16(l + 26);
  size_t localExtraLen = Get16(l + 28);
  if (Get16(l + 8) != method) return Bad(why, Status::kCorrupt, "local and central methods differ");
  if ((localFlags ^ flags) & (kFlagEncrypted | kFlagStrongEncryption))
    return Bad(why, Status::kCorrupt, "local and central flags differ");
  uint64_t dataOffset = localOffset + kLocalSize + localNameLen + localExtraLen;
  if (dataOffset > cdOffset)
    return Bad(why, Status::kCorrupt, "local header runs into the directory");
  if (localNameLen != nameLen || std::memcmp(l + kLocalSize, c + kCentralSize, nameLen) != 0)
    return Bad(why, Status::kCorrupt, "local and central names differ");
  if (!(localFlags & kFlagDescriptor)) {
    uint32_t localCrc = Get32(l + 14);
    uint64_t localCompressed = Get32(l + 18);
    uint64_t localExpanded = Get32(l + 22);
    Zip64Fields lz;
    if (localExpanded == kZip32Max) lz.expanded = &localExpanded;
    if (localCompressed == kZip32Max) lz.compressed = &localCompressed;
    if (!ReadZip64(l + kLocalSize + localNameLen, localExtraLen, lz))
      return Bad(why, Status::kCorrupt, "local zip64 field missing");
    if (localCrc != crc || localCompressed != compressed || localExpanded != expanded)
      return Bad(why, Status::kCorrupt, "local and central sizes or CRC differ");
  }
  if (!Within(cdOffset, dataOffset, compressed))
    return Bad(why, Status::kCorrupt, "member data run into the directory");

  m->method = method;
  m->flags = flags;
  m->crc32 = crc;
  m->compressed_size = compressed;
  m->expanded_size = expanded;
  m->data_offset = dataOffset;
  m->central_directory = true;
  m->name.assign(reinterpret_cast<const char*>(c + kCentralSize), nameLen);
  (void)size;
  return CheckSizes(*m, maxExpanded, why);
}

// A streamed member with sizes after its data: the data descriptor is the
// first place after the data start that holds a consistent descriptor, with
// or without its signature, with 32-bit or 64-bit sizes. ExpandMember then
// proves it (exact consumed length, expanded length and CRC). A local
// header with zip64 fields announces 64-bit sizes, so those are tried first.
bool FindDescriptor(const uint8_t* d, size_t size, bool zip64, Member* m, uint64_t maxExpanded) {
  const uint64_t start = m->data_offset;
  for (uint64_t q = start; q < size; ++q) {
    const uint64_t length = q - start;
    struct Form {
      size_t skip;  // 4 with the signature
      bool wide;    // 64-bit sizes
    };
    for (Form f : {Form{4, zip64}, Form{4, !zip64}, Form{0, zip64}, Form{0, !zip64}}) {
      size_t need = f.skip + 4 + (f.wide ? 16 : 8);
      if (!Within(size, q, need)) continue;
      const uint8_t* p = d + q;
      if (f.skip && Get32(p) != kDescriptorSig) continue;
      p += f.skip;
      uint64_t compressed = f.wide ? Get64(p + 4) : Get32(p + 4);
      if (compressed != length) continue;
      uint64_t expanded = f.wide ? Get64(p + 12) : Get32(p + 8);
      if (expanded > maxExpanded || expanded / kMaxDeflateRatio > compressed + 1) continue;
      m->crc32 = Get32(p);
      m->compressed_size = compressed;
      m->expanded_size = expanded;
      return true;
    }
  }
  return false;
}

Status LocateLocal(const uint8_t* d, size_t size, uint64_t maxExpanded, Member* m,
                   const char** why) {
  if (size < kLocalSize) return Bad(why, Status::kTruncated, "local header cut short");
  if (Get32(d) != kLocalSig)
    return Bad(why, Status::kCorrupt, "neither an end record nor a local header");
  uint16_t flags = Get16(d + 6);
  uint16_t method = Get16(d + 8);
  size_t nameLen = Get16(d + 26);
  size_t extraLen = Get16(d + 28);
  if (Status s = CheckMethod(flags, method, why); s != Status::kOk) return s;
  if (!Within(size, kLocalSize, nameLen + extraLen))
    return Bad(why, Status::kTruncated, "local header cut short");
  m->method = method;
  m->flags = flags;
  m->data_offset = kLocalSize + nameLen + extraLen;
  m->central_directory = false;
  m->name.assign(reinterpret_cast<const char*>(d + kLocalSize), nameLen);
  if (flags & kFlagDescriptor) {
    if (method != kMethodDeflate)
      return Bad(why, Status::kUnsupported,
                 "stored member with sizes after its data and no directory");
    bool zip64 = Get32(d + 18) == kZip32Max || Get32(d + 22) == kZip32Max ||
                 HasZip64Record(d + kLocalSize + nameLen, extraLen);
    if (!FindDescriptor(d, size, zip64, m, maxExpanded))
      return Bad(why, Status::kTruncated, "no data descriptor after the member data");
  } else {
    m->crc32 = Get32(d + 14);
    m->compressed_size = Get32(d + 18);
    m->expanded_size = Get32(d + 22);
    Zip64Fields z;
    if (m->expanded_size == kZip32Max) z.expanded = &m->expanded_size;
    if (m->compressed_size == kZip32Max) z.compressed = &m->compressed_size;
    if (!ReadZip64(d + kLocalSize + nameLen, extraLen, z))
      return Bad(why, Status::kCorrupt, "local zip64 field missing");
  }
  if (!Within(size, m->data_offset, m->compressed_size))
    return Bad(why, Status::kTruncated, "member data cut short");
  return CheckSizes(*m, maxExpanded, why);
}

// One spare inflater kept between calls, so expanding small blocks does not
// pay an allocation each time; a thread finding the slot empty makes its
// own. The spare is freed when the library is unloaded.
struct SpareDecompressor {
  std::atomic<libdeflate_decompressor*> slot{nullptr};
  ~SpareDecompressor() { libdeflate_free_decompressor(slot.exchange(nullptr)); }
};
SpareDecompressor g_spare;

// The inflater of one call: taken from the spare slot or made, given back
// (or freed when another call refilled the slot first) on every path.
struct Decompressor {
  libdeflate_decompressor* d = Take();
  ~Decompressor() {
    libdeflate_decompressor* empty = nullptr;
    if (d && !g_spare.slot.compare_exchange_strong(empty, d)) libdeflate_free_decompressor(d);
  }
  static libdeflate_decompressor* Take() {
    libdeflate_decompressor* d = g_spare.slot.exchange(nullptr);
    return d ? d : libdeflate_alloc_decompressor();
  }
};
struct Compressor {
  explicit Compressor(int level) : c(libdeflate_alloc_compressor(level)) {}
  ~Compressor() { libdeflate_free_compressor(c); }
  libdeflate_compressor* c;
};

}  // namespace

const char* StatusText(Status status) {
  switch (status) {
    case Status::kOk:
      return "ok";
    case Status::kNotZip:
      return "not ZIP data";
    case Status::kTruncated:
      return "truncated";
    case Status::kCorrupt:
      return "corrupt";
    case Status::kCrcMismatch:
      return "CRC mismatch";
    case Status::kUnsupported:
      return "unsupported";
    case Status::kTooLarge:
      return "too large";
    case Status::kOutOfMemory:
      return "out of memory";
    case Status::kInvalidArgument:
      return "invalid argument";
  }
  return "unknown";
}

void SetMaxExpandedSize(uint64_t bytes) {
  g_maxExpanded.store(bytes ? bytes : kDefaultMaxExpandedSize, std::memory_order_relaxed);
}
uint64_t MaxExpandedSize() { return g_maxExpanded.load(std::memory_order_relaxed); }

Status Locate(std::span<const uint8_t> zip, uint64_t maxExpanded, Member* member,
              const char** why) {
  if (!member || (!zip.data() && !zip.empty()))
    return Bad(why, Status::kInvalidArgument, "null argument");
  const uint8_t* d = zip.data();
  size_t size = zip.size();
  if (size < 2 || d[0] != 'P' || d[1] != 'K') return Bad(why, Status::kNotZip, "no PK signature");
  size_t end = FindEndRecord(d, size);
  if (end != npos) return LocateCentral(d, size, end, maxExpanded, member, why);
  return LocateLocal(d, size, maxExpanded, member, why);
}

Status ExpandMember(std::span<const uint8_t> zip, const Member& member, uint8_t* out,
                    const char** why) {
  if (!Within(zip.size(), member.data_offset, member.compressed_size))
    return Bad(why, Status::kInvalidArgument, "member outside the given bytes");
  if (!out && member.expanded_size) return Bad(why, Status::kInvalidArgument, "null output");
  const uint8_t* in = zip.data() + member.data_offset;
  const size_t inSize = static_cast<size_t>(member.compressed_size);
  const size_t outSize = static_cast<size_t>(member.expanded_size);
  uint8_t dummy = 0;
  if (!out) out = &dummy;
  if (member.method == kMethodStored) {
    if (inSize != outSize) return Bad(why, Status::kCorrupt, "stored member with different sizes");
    if (outSize) std::memcpy(out, in, outSize);
  } else if (member.method == kMethodDeflate) {
    Decompressor dec;
    if (!dec.d) return Bad(why, Status::kOutOfMemory, "no memory for the inflater");
    size_t used = 0, made = 0;
    libdeflate_result r =
        libdeflate_deflate_decompress_ex(dec.d, in, inSize, out, outSize, &used, &made);
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE)
      return Bad(why, Status::kCorrupt, "member expands past its announced size");
    if (r != LIBDEFLATE_SUCCESS) return Bad(why, Status::kCorrupt, "bad deflate data");
    if (made != outSize)
      return Bad(why, Status::kCorrupt, "member expands short of its announced size");
    if (used != inSize)
      return Bad(why, Status::kCorrupt, "deflate stream ends before the member data");
  } else {
    return Bad(why, Status::kUnsupported, "compression method other than stored or deflate");
  }
  if (libdeflate_crc32(0, out, outSize) != member.crc32)
    return Bad(why, Status::kCrcMismatch, "CRC-32 mismatch");
  return Status::kOk;
}

Status Expand(std::span<const uint8_t> zip, uint64_t maxExpanded, std::vector<uint8_t>* out,
              const char** why) {
  if (!out) return Bad(why, Status::kInvalidArgument, "null output");
  out->clear();
  Member m;
  if (Status s = Locate(zip, maxExpanded, &m, why); s != Status::kOk) return s;
  try {
    out->resize(static_cast<size_t>(m.expanded_size));
  } catch (const std::bad_alloc&) {
    return Bad(why, Status::kOutOfMemory, "no memory for the expanded bytes");
  }
  Status s = ExpandMember(zip, m, out->data(), why);
  if (s != Status::kOk) out->clear();
  return s;
}

Status Expand(std::span<const uint8_t> zip, std::vector<uint8_t>* out, const char** why) {
  return Expand(zip, MaxExpandedSize(), out, why);
}

Status Compress(std::span<const uint8_t> data, int level, std::vector<uint8_t>* zip) {
  if (!zip || (!data.data() && !data.empty())) return Status::kInvalidArgument;
  if (level < 0 || level > 12) return Status::kInvalidArgument;
  if (data.size() >= kZip32Max) return Status::kTooLarge;
  Compressor comp(level);
  if (!comp.c) return Status::kOutOfMemory;
  const size_t nameLen = sizeof kMemberName - 1;
  const size_t head = kLocalSize + nameLen;
  const size_t tail = kCentralSize + nameLen + kEndSize;
  size_t bound = libdeflate_deflate_compress_bound(comp.c, data.size());
  try {
    zip->assign(head + bound + tail, 0);
  } catch (const std::bad_alloc&) {
    return Status::kOutOfMemory;
  }
  uint8_t dummy = 0;
  const void* in = data.empty() ? &dummy : data.data();
  size_t compressed =
      libdeflate_deflate_compress(comp.c, in, data.size(), zip->data() + head, bound);
  if (compressed == 0) return Status::kOutOfMemory;  // cannot happen with the bound
  const uint64_t cdOffset = head + compressed;
  if (cdOffset + tail >= kZip32Max) return Status::kTooLarge;
  const uint32_t crc = libdeflate_crc32(0, in, data.size());

  uint8_t* l = zip->data();
  Put32(l, kLocalSig);
  Put16(l + 4, kVersion);
  Put16(l + 6, 0);
  Put16(l + 8, kMethodDeflate);
  Put16(l + 10, 0);
  Put16(l + 12, kDosDate);
  Put32(l + 14, crc);
  Put32(l + 18, static_cast<uint32_t>(compressed));
  Put32(l + 22, static_cast<uint32_t>(data.size()));
  Put16(l + 26, static_cast<uint16_t>(nameLen));
  Put16(l + 28, 0);
  std::memcpy(l + kLocalSize, kMemberName, nameLen);

  uint8_t* c = l + cdOffset;
  Put32(c, kCentralSig);
  Put16(c + 4, kVersion);  // made by: MS-DOS host, version 2.0
  Put16(c + 6, kVersion);
  std::memcpy(c + 8, l + 6, 24);  // flags, method, time, date, CRC, sizes, name length
  Put16(c + 30, 0);               // extra
  Put16(c + 32, 0);               // comment
  Put16(c + 34, 0);               // disk
  Put16(c + 36, 0);               // internal attributes
  Put32(c + 38, 0);               // external attributes
  Put32(c + 42, 0);               // local header offset
  std::memcpy(c + kCentralSize, kMemberName, nameLen);

  uint8_t* e = c + kCentralSize + nameLen;
  Put32(e, kEndSig);
  Put16(e + 4, 0);
  Put16(e + 6, 0);
  Put16(e + 8, 1);
  Put16(e + 10, 1);
  Put32(e + 12, static_cast<uint32_t>(kCentralSize + nameLen));
  Put32(e + 16, static_cast<uint32_t>(cdOffset));
  Put16(e + 20, 0);
  zip->resize(cdOffset + tail);
  return Status::kOk;
}

}  // namespace qx::zip
