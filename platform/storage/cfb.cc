// Compound file engine. Layout of what is written (all little-endian):
//
//   header, offset 0, 512 bytes:
//     0 signature D0 CF 11 E0 A1 B1 1A E1 | 8 CLSID (zero) | 24 minor 0x003E |
//     26 major 3 | 28 byte order FFFE | 30 sector shift 9 | 32 mini shift 6 |
//     34 six zero bytes | 40 directory sectors (0 in version 3) | 44 FAT sectors |
//     48 first directory sector | 52 transaction signature 0 | 56 cutoff 4096 |
//     60 first mini FAT sector | 64 mini FAT sectors | 68 first DIFAT sector |
//     72 DIFAT sectors | 76 first 109 FAT sector numbers (FREESECT when unused)
//   sector n lives at (n + 1) * 512. FAT entries: next sector, ENDOFCHAIN
//   FFFFFFFE, FREESECT FFFFFFFF, FATSECT FFFFFFFD, DIFSECT FFFFFFFC.
//   DIFAT sector: 127 further FAT sector numbers, then the next DIFAT sector.
//   Streams under 4096 bytes live in the mini stream (the root entry's data)
//   in 64-byte mini sectors chained by the mini FAT.
//   Directory entries: see cfb.h. Every storage's children form a balanced
//   binary tree in name order; nodes on its deepest level are red, all others
//   black, which satisfies the red-black rules.

#include "platform/storage/cfb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "platform/fs/io.h"
#include "platform/text/text.h"

namespace qx::cfb {

// Keeps a compound file's allocation tables and directory in memory, reads and writes stream data
// directly at sector offsets, and writes the tables back on a flush. Attach fills the tables, with
// Load for an existing file or InitNew for a new one. A stream access goes from the entry to its
// sector chain, then through MiniIO or ChainIO to ReadRaw or WriteRaw. Resizing changes only the
// in-memory tables and free sets, so table changes reach the disk when Flush runs. A failed write
// sets stickyError_, which makes later writes and flushes fail as well.
static_assert(std::endian::native == std::endian::little, "the format is little-endian");

namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Adjacent writes are gathered up to this size: besides saving system calls,
// large writes leave the page cache in large pages, which makes later reads
// of the file markedly faster.
constexpr size_t kPendingCap = 8 << 20;
// Passed to Walk as the sector count when a chain's length is not known and it must be followed to
// its end marker.
constexpr uint64_t kUnbounded = ~uint64_t(0);
const uint8_t kZeros[4096] = {};

// These helpers copy through memcpy because a field in a byte buffer need not be aligned for its
// type. They do no byte swapping, which is why the assertion above is needed.
uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
void Put16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
void Put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
void Put64(uint8_t* p, uint64_t v) { memcpy(p, &v, 8); }

// Rounds up, so 513 bytes need CeilDiv(513, 512) = 2 sectors and 0 bytes need none. The sum a + b
// - 1 must not overflow.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

// The result is the key of a ChildMap, so names differing only in case are the same child. Lookup,
// insertion and erasure must all go through this function, or an existing child would not be
// found.
std::u16string UpperKey(std::u16string_view name) {
  std::u16string key(name);
  for (char16_t& c : key) c = qx::text::ToUpper(c);
  return key;
}

// Counts 100-nanosecond units from the start of 1601. The constant is the number of seconds
// between 1601 and 1970, so Unix time 0 becomes 116444736000000000.
uint64_t NowFiletime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (uint64_t(ts.tv_sec) + 11644473600ULL) * 10000000ULL + uint64_t(ts.tv_nsec) / 100;
}

HRESULT ErrnoToHr(int err) {
  switch (err) {
    case ENOENT:
      return STG_E_FILENOTFOUND;
    case ENOTDIR:
      return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return STG_E_ACCESSDENIED;
    case EROFS:
      return STG_E_DISKISWRITEPROTECTED;
    case EMFILE:
    case ENFILE:
      return STG_E_TOOMANYOPENFILES;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return STG_E_MEDIUMFULL;
    case ENAMETOOLONG:
      return STG_E_INVALIDNAME;
    case ENOMEM:
      return STG_E_INSUFFICIENTMEMORY;
    case EEXIST:
      return STG_E_FILEALREADYEXISTS;
    default:
      return STG_E_UNKNOWN;
  }
}

// ---- Life ------------------------------------------------------------------

HRESULT File::Attach(int fd, const std::string& path, bool writable, bool createNew,
                     std::shared_ptr<File>* out) {
  // The descriptor belongs to this function from the moment of the call. If the File object cannot
  // be made it is closed here, and after that the destructor of File closes it, so a caller must
  // not close it again after a failure.
  std::unique_ptr<File> owner;
  try {
    owner.reset(new File);  // (its tables allocate as they are made)
  } catch (const std::exception&) {
    close(fd);
    return STG_E_INSUFFICIENTMEMORY;
  }
  File* f = owner.get();
  f->fd_ = fd;  // from here on the file closes the descriptor
  try {
    f->path_ = path;
    f->writable_ = writable;
    struct stat st;
    if (fstat(fd, &st) != 0) return ErrnoToHr(errno);
    f->fileLen_ = uint64_t(st.st_size);
    HRESULT hr;
    // A new file is cut to zero length first and fileLen_ follows, so no old bytes remain that
    // ZeroFill would have to overwrite.
    if (createNew) {
      if (qx::fs::io::Ftruncate(fd, 0) != 0) return ErrnoToHr(errno);
      f->fileLen_ = 0;
      hr = f->InitNew();
    } else {
      hr = f->Load();
    }
    if (FAILED(hr)) {
      // The owner is destroyed on return, and its destructor calls Flush when writable_ is set.
      // Clearing the flag keeps half-loaded tables from being written over the file.
      f->writable_ = false;  // nothing of a failed open is written back
      return hr;
    }
    *out = std::shared_ptr<File>(std::move(owner));  // on failure the owner keeps the file
    return S_OK;
  } catch (const std::exception&) {
    f->writable_ = false;  // nothing of a half-read file is written back
    return STG_E_INSUFFICIENTMEMORY;
  }
}

File::~File() {
  // The order matters: tables and gathered bytes go out while the descriptor is still open, and
  // onClose runs before the file is unlinked or closed. Errors are dropped here, so a caller that
  // needs the result has to call Flush itself.
  if (writable_) Flush();
  FlushPending();
  if (onClose) onClose();
  if (deleteOnRelease && !path_.empty()) unlink(path_.c_str());
  if (fd_ >= 0) close(fd_);
}

// Sets up an empty version 3 file holding just the root entry, then lets Flush allocate and write
// the rest. Sector 0 becomes the FAT and sector 1 the directory, so the new file is (2 + 1) * 512
// = 1536 bytes long.
HRESULT File::InitNew() {
  shift_ = 9;
  sectorSize_ = 512;
  major_ = 3;
  Entry& root = entries_.emplace_back();
  root.name = u"Root Entry";
  root.type = kRoot;
  root.children = std::make_unique<ChildMap>();
  root.treeDirty = true;
  root.start = kEndOfChain;
  miniChainValid_ = true;  // the empty mini stream
  headerDirty_ = true;
  return Flush();
}

// ---- Raw I/O ------------------------------------------------------------------

HRESULT File::FlushPending() {
  // With nothing gathered this still reports an earlier write failure, so callers learn of it even
  // when there is no work to do.
  if (pend_.empty()) return stickyError_;
  size_t done = 0;
  while (done < pend_.size()) {
    ssize_t w = qx::fs::io::Pwrite(fd_, pend_.data() + done, pend_.size() - done, off_t(pendOff_ + done));
    if (w < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as a fault, since retrying it could loop forever. Short writes
    // just advance done, and the next pass sends the remainder.
    if (w <= 0) {
      stickyError_ = (w < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
                         ? STG_E_MEDIUMFULL
                         : STG_E_WRITEFAULT;
      break;
    }
    done += size_t(w);
  }
  // The bytes are dropped after a failure too. That loses no chance to recover, because WriteRaw
  // refuses further writes once stickyError_ is set.
  pend_.clear();
  return stickyError_;
}

HRESULT File::ReadRaw(uint64_t off, void* buf, size_t n) {
  // Gathered bytes are not in the file yet, so a read that overlaps them must flush first or it
  // would return old data. Both ranges are half-open: with bytes 1024 to 2048 pending, a read
  // starting at 2048 does not flush.
  if (!pend_.empty() && off < pendOff_ + pend_.size() && pendOff_ < off + n) {
    HRESULT hr = FlushPending();
    if (FAILED(hr)) return hr;
  }
  uint8_t* p = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = qx::fs::io::Pread(fd_, p + done, n - done, off_t(off + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return STG_E_READFAULT;
    if (r == 0) {  // past the end of the file: sectors not yet written read as zeros
      memset(p + done, 0, n - done);
      break;
    }
    done += size_t(r);
  }
  return S_OK;
}

HRESULT File::WriteRaw(uint64_t off, const void* buf, size_t n) {
  // After one failed write the state on disk is unknown, so later ones are refused instead of
  // building tables on top of it.
  if (FAILED(stickyError_)) return stickyError_;
  if (n == 0) return S_OK;
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  // Small writes are gathered; when the buffer cannot grow (out of memory)
  // the bytes go straight to the file instead: this never throws.
  bool buffered = false;
  // Only a write that starts exactly where the gathered bytes end is appended. With 1024 to 1536
  // pending, a write at 1536 joins them, while one at 512 or one that overlaps them flushes first,
  // so writes reach the file in the order they were made.
  if (!pend_.empty() && off == pendOff_ + pend_.size() && pend_.size() + n <= kPendingCap) {
    try {
      pend_.insert(pend_.end(), p, p + n);
      buffered = true;
    } catch (const std::exception&) {
    }
  }
  if (!buffered) {
    HRESULT hr = FlushPending();
    if (FAILED(hr)) return hr;
    // A write of the full cap or more gains nothing from gathering and goes straight to the file
    // below.
    if (n < kPendingCap) {
      try {
        pend_.assign(p, p + n);
        pendOff_ = off;
        buffered = true;
      } catch (const std::exception&) {
        pend_.clear();
      }
    }
  }
  if (!buffered) {
    size_t done = 0;
    while (done < n) {
      ssize_t w = qx::fs::io::Pwrite(fd_, p + done, n - done, off_t(off + done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {  // what is on disk is no longer known: no later write either
        stickyError_ = (w < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
                           ? STG_E_MEDIUMFULL
                           : STG_E_WRITEFAULT;
        return stickyError_;
      }
      done += size_t(w);
    }
  }
  // Counts gathered bytes as well, so this can run ahead of the real file length. ZeroFill and
  // FlushTables depend on it being the logical length.
  fileLen_ = std::max(fileLen_, off + n);
  return S_OK;
}

// ---- Loading ------------------------------------------------------------------

HRESULT File::Load() {
  // The steps depend on one another: the header gives the FAT sector list, the list gives the FAT,
  // and the FAT is needed to walk the directory and mini FAT chains. The entries, the storage
  // trees and the free sets can be built only after those.
  uint8_t h[512];
  // A file too short for the signature, or with different bytes there, is reported as not being a
  // compound file. One that has the signature but is too short for a header gets
  // STG_E_INVALIDHEADER instead.
  if (fileLen_ < 8) return STG_E_FILEALREADYEXISTS;
  HRESULT hr = ReadRaw(0, h, sizeof h);
  if (FAILED(hr)) return hr;
  if (memcmp(h, kSignature, 8) != 0) return STG_E_FILEALREADYEXISTS;
  if (fileLen_ < 512) return STG_E_INVALIDHEADER;
  memcpy(headerImage_, h, sizeof h);
  major_ = Get16(h + 26);
  shift_ = Get16(h + 30);
  if (Get16(h + 28) != 0xFFFE) return STG_E_INVALIDHEADER;
  if (!((major_ == 3 && shift_ == 9) || (major_ == 4 && shift_ == 12))) return STG_E_INVALIDHEADER;
  if (Get16(h + 32) != 6 || Get32(h + 56) != kMiniCutoff) return STG_E_INVALIDHEADER;
  sectorSize_ = 1u << shift_;
  const uint32_t eps = sectorSize_ / 4;

  // The header takes up one whole sector, which is left out of the count, and a partial last
  // sector counts as one. With 512-byte sectors, 1536 bytes hold 2 sectors and 1600 bytes hold 3.
  uint64_t fileSectors = fileLen_ > sectorSize_ ? CeilDiv(fileLen_ - sectorSize_, sectorSize_) : 0;
  fileSectors = std::min<uint64_t>(fileSectors, kMaxRegSect);

  // FAT sector list: the header's 109, then the DIFAT chain.
  const uint32_t numFat = Get32(h + 44);
  // The count comes from the file, so it is compared with the real number of sectors before it
  // sizes any memory. The DIFAT count below is bounded in the same way.
  if (numFat == 0 || numFat > fileSectors) return STG_E_DOCFILECORRUPT;
  fatSects_.reserve(numFat);
  for (uint32_t i = 0; i < kHeaderDifat && fatSects_.size() < numFat; ++i) {
    uint32_t s = Get32(h + 76 + 4 * i);
    if (s >= fileSectors) return STG_E_DOCFILECORRUPT;
    fatSects_.push_back(s);
  }
  uint32_t difat = Get32(h + 68);
  const uint32_t numDifat = Get32(h + 72);
  if (numDifat > fileSectors) return STG_E_DOCFILECORRUPT;
  std::vector<uint8_t> sect(sectorSize_);
  // Ends as soon as numFat numbers are collected. Bounding k by the stated DIFAT count also stops
  // a DIFAT chain that loops.
  for (uint32_t k = 0; fatSects_.size() < numFat; ++k) {
    if (k >= numDifat || difat >= fileSectors) return STG_E_DOCFILECORRUPT;
    hr = ReadRaw(SectorOffset(difat), sect.data(), sectorSize_);
    if (FAILED(hr)) return hr;
    difatSects_.push_back(difat);
    // The last slot of a DIFAT sector is the link to the next one, so it holds eps - 1 FAT sector
    // numbers: 127 with 512-byte sectors and 1023 with 4096-byte sectors.
    for (uint32_t i = 0; i + 1 < eps && fatSects_.size() < numFat; ++i) {
      uint32_t s = Get32(sect.data() + 4 * i);
      if (s >= fileSectors) return STG_E_DOCFILECORRUPT;
      fatSects_.push_back(s);
    }
    difat = Get32(sect.data() + 4 * (eps - 1));
  }

  // The FAT itself, read in runs of adjacent sectors.
  fat_.resize(size_t(numFat) * eps);
  // FAT sectors 5, 6, 7 and 20 take two reads, one for the run of three and one for the last. The
  // position in fat_ follows the list order, not the place on disk.
  for (size_t i = 0; i < fatSects_.size();) {
    size_t run = 1;
    while (i + run < fatSects_.size() && fatSects_[i + run] == fatSects_[i] + run) ++run;
    hr = ReadRaw(SectorOffset(fatSects_[i]), fat_.data() + i * eps, run * sectorSize_);
    if (FAILED(hr)) return hr;
    i += run;
  }
  // A sector counts only if it is in the file and also has a FAT entry. Walk uses this number as
  // its bound, so a chain cannot lead outside either.
  numSectors_ = uint32_t(std::min<uint64_t>(fileSectors, fat_.size()));
  fatDirty_.assign(fatSects_.size(), false);
  // Remembers how many FAT sectors the DIFAT on disk describes. FlushTables rewrites the DIFAT
  // sectors when the count has changed.
  difatWritten_ = fatSects_.size();

  // Directory.
  hr = Walk(Get32(h + 48), false, kUnbounded, &dirChain_);
  if (FAILED(hr)) return hr;
  if (dirChain_.empty()) return STG_E_DOCFILECORRUPT;
  // These are the directory bytes as they stand on disk. FlushTables compares new bytes with them
  // to skip sectors that did not change.
  dirImage_.resize(dirChain_.size() * size_t(sectorSize_));
  for (size_t i = 0; i < dirChain_.size();) {
    size_t run = 1;
    while (i + run < dirChain_.size() && dirChain_[i + run] == dirChain_[i] + run) ++run;
    hr = ReadRaw(SectorOffset(dirChain_[i]), dirImage_.data() + i * sectorSize_, run * sectorSize_);
    if (FAILED(hr)) return hr;
    i += run;
  }

  // Mini FAT.
  const uint32_t firstMiniFat = Get32(h + 60);
  if (firstMiniFat != kEndOfChain && firstMiniFat != kFreeSect && Get32(h + 64) != 0) {
    hr = Walk(firstMiniFat, false, kUnbounded, &miniFatChain_);
    if (FAILED(hr)) return hr;
    miniFat_.resize(miniFatChain_.size() * size_t(eps));
    for (size_t i = 0; i < miniFatChain_.size(); ++i) {
      hr = ReadRaw(SectorOffset(miniFatChain_[i]), miniFat_.data() + i * eps, sectorSize_);
      if (FAILED(hr)) return hr;
    }
  }
  miniFatDirty_.assign(miniFatChain_.size(), false);

  hr = LoadDirectory();
  if (FAILED(hr)) return hr;
  hr = BuildTree();
  if (FAILED(hr)) return hr;

  // The sectors are visited in rising order, so the end of the set is the right hint and each
  // insertion is cheap.
  for (uint32_t s = 0; s < numSectors_; ++s)
    if (fat_[s] == kFreeSect) freeSects_.insert(freeSects_.end(), s);
  // A mini sector needs both room in the mini stream and an entry in the mini FAT, so the smaller
  // count wins. A root size of 1000 bytes gives at most 16. MiniStreamChain may lower this
  // further.
  miniSectors_ =
      uint32_t(std::min<uint64_t>(CeilDiv(entries_[0].size, kMiniSectorSize), miniFat_.size()));
  for (uint32_t m = 0; m < miniSectors_; ++m)
    if (miniFat_[m] == kFreeSect) freeMini_.insert(freeMini_.end(), m);
  if (writable_) {
    hr = CheckOwnership();
    if (FAILED(hr)) return hr;
  }
  headerDirty_ = false;
  return S_OK;
}

// Before anything is written, every sector must have at most one owner: a
// FAT or DIFAT sector, or a place in the directory, mini FAT or mini stream
// chain or in one stream's chain; and no owned sector may be marked free,
// since the allocator hands free sectors out again. Mini sectors likewise,
// among the mini streams. A file that breaks this would have live data or
// structures overwritten by the next allocation, so it is refused for
// writing; read-only opens do not run this check (every read is bounded
// and checked anyway), so such a file can still be read.
HRESULT File::CheckOwnership() {
  // FAT and DIFAT sector numbers were checked against the file length and not against numSectors_,
  // so they can lie above it. The array is widened to cover them, while sectors found by Walk are
  // below numSectors_ anyway.
  uint32_t total = numSectors_;
  for (uint32_t s : fatSects_) total = std::max(total, s + 1);
  for (uint32_t s : difatSects_) total = std::max(total, s + 1);
  std::vector<uint8_t> owned(total, 0);
  auto claim = [&](const std::vector<uint32_t>& sectors) {
    for (uint32_t s : sectors) {
      if (owned[s]) return false;  // claimed twice
      owned[s] = 1;
      if (s < numSectors_ && fat_[s] == kFreeSect) return false;  // claimed while free
    }
    return true;
  };
  if (!claim(fatSects_) || !claim(difatSects_) || !claim(dirChain_) || !claim(miniFatChain_))
    return STG_E_DOCFILECORRUPT;
  HRESULT hr = MiniStreamChain();
  if (FAILED(hr)) return hr;
  if (!claim(entries_[0].chain)) return STG_E_DOCFILECORRUPT;

  // Must come after MiniStreamChain, which can lower miniSectors_. Walk then applies the same
  // lowered bound to the mini chains, so their numbers fit this array.
  std::vector<uint8_t> miniOwned(miniSectors_, 0);
  std::vector<uint32_t> chain;
  // The root was claimed above through the mini stream. BuildTree has already reset the entries no
  // tree reaches, so a leftover chain in one of them does not conflict with a live stream.
  for (size_t i = 1; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.type != kStream || e.size == 0) continue;
    const bool mini = e.size < kMiniCutoff;
    // Only the sectors that the size calls for are walked and claimed: 100 bytes take 2 mini
    // sectors, and 5000 bytes take 10 sectors of 512.
    hr = Walk(e.start, mini, CeilDiv(e.size, mini ? kMiniSectorSize : sectorSize_), &chain);
    if (FAILED(hr)) return hr;
    if (!mini) {
      if (!claim(chain)) return STG_E_DOCFILECORRUPT;
      continue;
    }
    for (uint32_t m : chain) {
      if (miniOwned[m] || miniFat_[m] == kFreeSect) return STG_E_DOCFILECORRUPT;
      miniOwned[m] = 1;
    }
  }
  return S_OK;
}

HRESULT File::LoadDirectory() {
  const size_t count = dirImage_.size() / 128;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* b = dirImage_.data() + i * 128;
    // Unused slots get an entry too, because links between entries are slot numbers and must match
    // the positions in entries_.
    Entry& e = entries_.emplace_back();
    e.type = b[66];
    if (e.type == kUnused) continue;
    if (e.type != kStorage && e.type != kStream && e.type != kRoot) return STG_E_DOCFILECORRUPT;
    // The stored length is in bytes and includes the terminator. A value of 6 means 3 units, of
    // which the loop takes 2. The limit of 64 keeps the reads inside the name field.
    uint16_t nameBytes = Get16(b + 64);
    if (nameBytes == 0 || nameBytes > 64 || nameBytes % 2 != 0) return STG_E_DOCFILECORRUPT;
    for (size_t c = 0; c + 1 < nameBytes / 2u; ++c) {
      char16_t ch = char16_t(Get16(b + 2 * c));
      if (ch == 0) break;
      e.name.push_back(ch);
    }
    e.colour = b[67];
    e.left = Get32(b + 68);
    e.right = Get32(b + 72);
    e.child = Get32(b + 76);
    memcpy(&e.clsid, b + 80, 16);
    e.stateBits = Get32(b + 96);
    e.ctime = Get64(b + 100);
    e.mtime = Get64(b + 108);
    e.start = Get32(b + 116);
    e.size = Get64(b + 120);
    if (major_ == 3) e.size &= 0xFFFFFFFFu;  // version 3 writers may leave junk in the high half
    if (e.type == kStorage) e.size = 0;
  }
  if (entries_.empty() || entries_[0].type != kRoot) return STG_E_DOCFILECORRUPT;
  return S_OK;
}

// Walks every storage's tree from the root, in order, once: each entry may
// be reached only once, so cycles and shared subtrees are refused, and the
// walk is bounded by the entry count.
HRESULT File::BuildTree() {
  const size_t n = entries_.size();
  std::vector<uint8_t> seen(n, 0);
  // Marking the root as seen first means a tree that links back to entry 0 is refused.
  seen[0] = 1;
  entries_[0].children = std::make_unique<ChildMap>();
  std::vector<uint32_t> storages{0};
  // Holds the nodes whose left side is being visited. This explicit stack takes the place of
  // recursion, so a long one-sided tree in a file cannot exhaust the call stack.
  std::vector<uint32_t> path;
  while (!storages.empty()) {
    uint32_t st = storages.back();
    storages.pop_back();
    ChildMap& map = *entries_[st].children;
    uint32_t cur = entries_[st].child;
    path.clear();
    while (cur != kNoStream || !path.empty()) {
      while (cur != kNoStream) {
        if (cur >= n || seen[cur]) return STG_E_DOCFILECORRUPT;
        seen[cur] = 1;
        path.push_back(cur);
        cur = entries_[cur].left;
      }
      cur = path.back();
      path.pop_back();
      Entry& e = entries_[cur];
      if (e.type != kStorage && e.type != kStream) return STG_E_DOCFILECORRUPT;
      // In-order keys arrive sorted in a well-formed tree: the hint makes each insert O(1).
      size_t before = map.size();
      // A tree whose order differs from the map's still loads correctly, only more slowly, because
      // the hint does not affect where the key ends up.
      map.emplace_hint(map.end(), UpperKey(e.name), cur);
      if (map.size() == before) return STG_E_DOCFILECORRUPT;  // two children of one name
      e.parent = st;
      if (e.type == kStorage) {
        e.children = std::make_unique<ChildMap>();
        storages.push_back(cur);
      }
      cur = e.right;
    }
  }
  // Entries no tree reaches are free for reuse.
  for (size_t i = n; i-- > 1;) {
    if (!seen[i]) {
      entries_[i] = Entry();
      freeEntries_.push_back(uint32_t(i));
    }
  }
  return S_OK;
}

// ---- Chains ----------------------------------------------------------------------

HRESULT File::Walk(uint32_t start, bool mini, uint64_t need, std::vector<uint32_t>* out) const {
  // With a known need the walk stops at that many sectors and does not ask for an end marker
  // there, so a longer chain is accepted. A chain that ends too early is refused. With kUnbounded
  // the end marker is required.
  out->clear();
  if (need == 0) return S_OK;
  const std::vector<uint32_t>& table = mini ? miniFat_ : fat_;
  const uint64_t limit = mini ? miniSectors_ : numSectors_;
  // Checked before the reserve below, so a false size in an entry cannot cause a huge allocation.
  if (need != kUnbounded && need > limit) return STG_E_DOCFILECORRUPT;
  if (need != kUnbounded) out->reserve(size_t(need));
  uint32_t s = start;
  bool rising = true;  // a strictly rising chain cannot revisit a sector
  while (s != kEndOfChain && out->size() < need) {
    // A chain longer than the sector count must revisit a sector: a cycle.
    if (s >= limit || s >= table.size() || out->size() >= limit) return STG_E_DOCFILECORRUPT;
    if (!out->empty() && s <= out->back()) rising = false;
    out->push_back(s);
    s = table[s];
  }
  if (need != kUnbounded && out->size() < need) return STG_E_DOCFILECORRUPT;
  // The length bound alone misses a short loop. With need = 3 the chain 7, 3, 7 fits within the
  // limit, but sorting gives 3, 7, 7 and the neighbours match. Rising chains skip this cost.
  if (!rising) {
    std::vector<uint32_t> sorted(*out);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
      return STG_E_DOCFILECORRUPT;  // a loop inside the part we need
  }
  return S_OK;
}

HRESULT File::MiniStreamChain() {
  // The mini stream's chain is kept in the root entry after the first walk. ResizeMini extends
  // that same vector, so it stays valid as the mini stream grows.
  if (miniChainValid_) return S_OK;
  Entry& root = entries_[0];
  HRESULT hr = Walk(root.start, false, CeilDiv(root.size, sectorSize_), &root.chain);
  if (FAILED(hr)) return hr;
  // Mini sectors that the mini stream's sectors do not hold cannot be used.
  miniSectors_ = uint32_t(std::min<uint64_t>(
      miniSectors_, root.chain.size() * uint64_t(sectorSize_ / kMiniSectorSize)));
  miniChainValid_ = true;
  return S_OK;
}

// Fills the cached chain of a stream. The size decides which table the start sector belongs to, so
// this has to run before the size changes. For an empty stream the start sector is ignored.
HRESULT File::LoadChain(uint32_t idx) {
  Entry& e = entries_[idx];
  if (e.chainValid) return S_OK;
  if (e.size == 0) {
    e.chain.clear();
  } else if (e.size < kMiniCutoff) {
    HRESULT hr = MiniStreamChain();
    if (FAILED(hr)) return hr;
    hr = Walk(e.start, true, CeilDiv(e.size, kMiniSectorSize), &e.chain);
    if (FAILED(hr)) return hr;
  } else {
    HRESULT hr = Walk(e.start, false, CeilDiv(e.size, sectorSize_), &e.chain);
    if (FAILED(hr)) return hr;
  }
  e.chainValid = true;
  return S_OK;
}

void File::ReleaseChain(uint32_t idx) {
  Entry& e = entries_[idx];
  if (e.openCount == 0) {
    // Dropping the cache loses nothing, because resizing records the links in the in-memory tables
    // and LoadChain can walk them again. The swap is what gives the memory back; clear alone would
    // keep the capacity.
    e.chainValid = false;
    std::vector<uint32_t>().swap(e.chain);
  }
}

HRESULT File::ChainIO(const std::vector<uint32_t>& chain, uint64_t pos, void* buf, size_t n,
                      bool write) {
  // The whole range is checked up front, so a request that runs past the chain moves no bytes.
  if (pos + n > uint64_t(chain.size()) << shift_) return STG_E_DOCFILECORRUPT;
  uint8_t* p = static_cast<uint8_t*>(buf);
  const uint64_t mask = sectorSize_ - 1;
  while (n > 0) {
    size_t i = size_t(pos >> shift_);
    uint64_t off = pos & mask;
    uint32_t first = chain[i];
    uint64_t len = sectorSize_ - off;
    size_t k = 1;
    // Joins neighbouring sectors into one transfer. With chain 4, 5, 9 and 512-byte sectors, 1000
    // bytes from position 500 become 12 + 512 = 524 bytes from sectors 4 and 5, then 476 bytes
    // from sector 9.
    while (len < n && i + k < chain.size() && chain[i + k] == first + k) {
      len += sectorSize_;
      ++k;
    }
    size_t take = size_t(std::min<uint64_t>(len, n));
    HRESULT hr = write ? WriteRaw(SectorOffset(first) + off, p, take)
                       : ReadRaw(SectorOffset(first) + off, p, take);
    if (FAILED(hr)) return hr;
    p += take;
    pos += take;
    n -= take;
  }
  return S_OK;
}

HRESULT File::MiniIO(const std::vector<uint32_t>& chain, uint64_t pos, void* buf, size_t n,
                     bool write) {
  // Mini sector m lies at byte m * 64 of the mini stream, so the transfer is passed on as a
  // position in the root's chain, which has to be loaded first. With chain 3, 10, position 70 maps
  // to 10 * 64 + 6 = 646, which is offset 134 in the second 512-byte sector.
  HRESULT hr = MiniStreamChain();
  if (FAILED(hr)) return hr;
  if (pos + n > uint64_t(chain.size()) * kMiniSectorSize) return STG_E_DOCFILECORRUPT;
  uint8_t* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    size_t i = size_t(pos / kMiniSectorSize);
    uint64_t off = pos % kMiniSectorSize;
    uint32_t first = chain[i];
    uint64_t len = kMiniSectorSize - off;
    size_t k = 1;
    // A run of mini sectors may cross into another regular sector; ChainIO splits it again where
    // the root's chain is not contiguous.
    while (len < n && i + k < chain.size() && chain[i + k] == first + k) {
      len += kMiniSectorSize;
      ++k;
    }
    size_t take = size_t(std::min<uint64_t>(len, n));
    hr = ChainIO(entries_[0].chain, uint64_t(first) * kMiniSectorSize + off, p, take, write);
    if (FAILED(hr)) return hr;
    p += take;
    pos += take;
    n -= take;
  }
  return S_OK;
}

// ---- Allocation ------------------------------------------------------------------

void File::SetFat(uint32_t s, uint32_t v) {
  fat_[s] = v;
  // One flag covers a whole FAT sector. With 128 entries per sector, a change to entry 300 marks
  // FAT sector 2.
  fatDirty_[s / (sectorSize_ / 4)] = true;
}

void File::SetMiniFat(uint32_t s, uint32_t v) {
  miniFat_[s] = v;
  size_t k = s / (sectorSize_ / 4);
  // The mini FAT grows in memory before it has sectors on disk, so the flag may not exist yet.
  // FlushTables adds the missing flags already set.
  if (k < miniFatDirty_.size()) miniFatDirty_[k] = true;
}

// The table must grow before the sector is marked, since the new sector's entry can be the first
// one it adds. When 128 sectors fill a 128-entry FAT, the new FAT sector is number 128 and
// describes itself.
void File::AddFatSector() {
  uint32_t s = numSectors_++;
  fat_.resize(fat_.size() + sectorSize_ / 4, kFreeSect);
  fatDirty_.push_back(true);
  fatSects_.push_back(s);
  SetFat(s, kFatSect);
  headerDirty_ = true;
}

// Appends `count` sectors at the end of the file as one contiguous run. FAT
// (and DIFAT) sectors needed to describe them are placed before the run, a
// few at a time, so long streams keep long contiguous runs.
HRESULT File::AppendSectors(uint32_t count, uint32_t* first) {
  const uint32_t eps = sectorSize_ / 4;
  uint64_t fatNeeded = CeilDiv(uint64_t(numSectors_) + count + 64, eps - 1);
  // The limit is tested before any table changes, with allowance for FAT and DIFAT sectors, so a
  // refusal here leaves nothing to undo.
  if (uint64_t(numSectors_) + count + fatNeeded + fatNeeded / (eps - 1) + 2 >= kMaxRegSect)
    return STG_E_MEDIUMFULL;
  uint64_t want = 0;
  // Each pass adds at most one FAT or DIFAT sector and then looks again, because such a sector
  // takes up a number and needs a FAT entry of its own.
  for (;;) {
    // The header lists 109 FAT sectors and each 512-byte DIFAT sector 127 more, so the 110th FAT
    // sector calls for the first DIFAT sector. If the FAT has no entry left for that sector, a FAT
    // sector is added before it.
    if (fatSects_.size() > kHeaderDifat + uint64_t(difatSects_.size()) * (eps - 1)) {
      if (fat_.size() <= numSectors_) {
        AddFatSector();
        continue;
      }
      uint32_t d = numSectors_++;
      SetFat(d, kDifSect);
      difatSects_.push_back(d);
      headerDirty_ = true;
      continue;
    }
    if (want > 0) {
      AddFatSector();
      --want;
      continue;
    }
    if (uint64_t(numSectors_) + count <= fat_.size()) break;
    uint64_t deficit = uint64_t(numSectors_) + count - fat_.size();
    // Each new FAT sector spends one entry on itself, hence eps - 1. Adding 200 sectors to an
    // empty file with 512-byte sectors needs CeilDiv(200, 127) = 2 FAT sectors, and the run then
    // starts at sector 2. Growing by at least half the present count makes later interruptions of
    // long runs rarer.
    want = std::max<uint64_t>(CeilDiv(deficit, eps - 1), fatSects_.size() / 2);
  }
  *first = numSectors_;
  // The new sectors are still marked free in the FAT but are not in freeSects_. The caller must
  // link them into a chain or add them to that set, or they are lost to the allocator.
  numSectors_ += count;
  return S_OK;
}

HRESULT File::AllocSector(uint32_t hint, uint32_t* s) {
  // The sector right after the hint is the best choice, since ChainIO can then join the two in one
  // transfer.
  if (hint != kEndOfChain && hint + 1 < numSectors_ && fat_[hint + 1] == kFreeSect) {
    freeSects_.erase(hint + 1);
    *s = hint + 1;
    return S_OK;
  }
  // When the hint is the last sector of the file, appending keeps the chain contiguous, so free
  // sectors elsewhere are passed over.
  if (!freeSects_.empty() && !(hint != kEndOfChain && hint + 1 == numSectors_)) {
    *s = *freeSects_.begin();
    freeSects_.erase(freeSects_.begin());
    return S_OK;
  }
  return AppendSectors(1, s);
}

HRESULT File::ResizeRegular(std::vector<uint32_t>* chain, uint64_t sectors) {
  if (sectors == chain->size()) return S_OK;
  if (sectors < chain->size()) {
    for (size_t i = size_t(sectors); i < chain->size(); ++i) {
      // Freed sectors keep their old bytes, which is why ZeroFill has to overwrite a reused sector
      // when a stream grows.
      SetFat((*chain)[i], kFreeSect);
      freeSects_.insert((*chain)[i]);
    }
    chain->resize(size_t(sectors));
    if (!chain->empty()) SetFat(chain->back(), kEndOfChain);
    return S_OK;
  }
  if (sectors > kMaxRegSect) return STG_E_MEDIUMFULL;
  const size_t old = chain->size();
  // Room for the whole chain is reserved first, so the later additions to the vector need no
  // memory.
  chain->reserve(size_t(sectors));
  HRESULT hr = S_OK;
  while (chain->size() < sectors) {
    uint32_t prev = chain->empty() ? kEndOfChain : chain->back();
    uint64_t add = sectors - chain->size();
    if (freeSects_.empty() || (prev != kEndOfChain && prev + 1 == numSectors_)) {
      uint32_t first;
      hr = AppendSectors(uint32_t(add), &first);
      if (FAILED(hr)) break;
      for (uint32_t j = 0; j < add; ++j) chain->push_back(first + j);
      break;
    }
    uint32_t s;
    hr = AllocSector(prev, &s);
    if (FAILED(hr)) break;
    chain->push_back(s);
  }
  if (FAILED(hr)) {
    // The FAT is not linked until every sector has been obtained, so the sectors taken so far are
    // still marked free there. Putting them back in the set and cutting the chain is enough to
    // undo the growth.
    for (size_t i = old; i < chain->size(); ++i) freeSects_.insert((*chain)[i]);
    chain->resize(old);
    return hr;
  }
  // Starts at the old last sector, whose end marker must become a link to the first new one.
  // Growing 4, 5 by sector 9 sets entry 5 to 9 and then entry 9 to the end marker.
  for (size_t i = old == 0 ? 0 : old - 1; i + 1 < chain->size(); ++i)
    SetFat((*chain)[i], (*chain)[i + 1]);
  SetFat(chain->back(), kEndOfChain);
  return S_OK;
}

HRESULT File::ResizeMini(std::vector<uint32_t>* chain, uint64_t sectors) {
  if (sectors == chain->size()) return S_OK;
  if (sectors < chain->size()) {
    for (size_t i = size_t(sectors); i < chain->size(); ++i) {
      // Only the mini FAT entries are freed. The mini stream itself keeps its size, and the freed
      // mini sectors wait in freeMini_ for reuse.
      SetMiniFat((*chain)[i], kFreeSect);
      freeMini_.insert((*chain)[i]);
    }
    chain->resize(size_t(sectors));
    if (!chain->empty()) SetMiniFat(chain->back(), kEndOfChain);
    return S_OK;
  }
  HRESULT hr = MiniStreamChain();
  if (FAILED(hr)) return hr;
  const size_t old = chain->size();
  uint32_t fresh = 0;  // new mini sectors taken from the end of the mini stream
  while (chain->size() < sectors) {
    if (!freeMini_.empty()) {
      chain->push_back(*freeMini_.begin());
      freeMini_.erase(freeMini_.begin());
    } else {
      chain->push_back(miniSectors_ + fresh++);
    }
  }
  if (fresh > 0) {
    uint64_t total = uint64_t(miniSectors_) + fresh;
    Entry& root = entries_[0];
    // The mini stream must have room before the new mini sectors become official. A total of 10
    // mini sectors is 640 bytes and takes 2 sectors of 512; if the last regular sector still has
    // space, the chain stays as it is.
    hr = ResizeRegular(&root.chain, CeilDiv(total * kMiniSectorSize, sectorSize_));
    if (FAILED(hr)) {
      // Mini sectors numbered miniSectors_ or higher were only planned, and since that count has
      // not moved yet they vanish by themselves. Those below it came from the free set and go
      // back.
      for (size_t i = old; i < chain->size(); ++i)
        if ((*chain)[i] < miniSectors_) freeMini_.insert((*chain)[i]);
      chain->resize(old);
      return hr;
    }
    const uint32_t eps = sectorSize_ / 4;
    if (miniFat_.size() < total) {
      // Grows by whole mini FAT sectors in memory. The sectors that store them are allocated
      // later, in FlushTables.
      size_t grow = size_t(CeilDiv(total - miniFat_.size(), eps)) * eps;
      miniFat_.resize(miniFat_.size() + grow, kFreeSect);
    }
    miniSectors_ = uint32_t(total);
    root.size = total * kMiniSectorSize;
    root.start = root.chain.empty() ? kEndOfChain : root.chain[0];
  }
  for (size_t i = old == 0 ? 0 : old - 1; i + 1 < chain->size(); ++i)
    SetMiniFat((*chain)[i], (*chain)[i + 1]);
  SetMiniFat(chain->back(), kEndOfChain);
  return S_OK;
}

// ---- Stream data ------------------------------------------------------------------

HRESULT File::Read(uint32_t idx, uint64_t pos, void* buf, size_t n, size_t* got) {
  *got = 0;
  Entry& e = entries_[idx];
  // Reading at or past the end is a success that yields no bytes, and a read that crosses the end
  // is shortened to what is there.
  if (pos >= e.size || n == 0) return S_OK;
  n = size_t(std::min<uint64_t>(n, e.size - pos));
  HRESULT hr = LoadChain(idx);
  if (FAILED(hr)) return hr;
  hr = e.size < kMiniCutoff ? MiniIO(e.chain, pos, buf, n, false)
                            : ChainIO(e.chain, pos, buf, n, false);
  if (SUCCEEDED(hr)) *got = n;
  return hr;
}

HRESULT File::Write(uint32_t idx, uint64_t pos, const void* buf, size_t n) {
  changes_.fetch_add(1, std::memory_order_relaxed);
  if (!writable_) return STG_E_ACCESSDENIED;
  if (n == 0) return S_OK;
  Entry& e = entries_[idx];
  const uint64_t old = e.size;
  uint64_t end = pos + n;
  // Catches a position so large that pos + n wraps around, which would otherwise look like a write
  // inside the stream.
  if (end < pos) return STG_E_MEDIUMFULL;
  if (end > old) {
    // Only the gap before pos needs zeros, as the rest is about to be overwritten. Writing 50
    // bytes at 300 into a stream of 100 bytes resizes it to 350 and zeroes bytes 100 to 300.
    HRESULT hr = Resize(idx, end, pos);
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = e.size < kMiniCutoff ? MiniIO(e.chain, pos, const_cast<void*>(buf), n, true)
                                    : ChainIO(e.chain, pos, const_cast<void*>(buf), n, true);
  // A failed write must not leave the stream longer than it was, so the added sectors are given
  // back.
  if (FAILED(hr) && end > old) Resize(idx, old, old);
  return hr;
}

HRESULT File::SetSize(uint32_t idx, uint64_t newSize) {
  changes_.fetch_add(1, std::memory_order_relaxed);
  if (!writable_) return STG_E_ACCESSDENIED;
  return Resize(idx, newSize, newSize);
}

// Changes a stream's size, moving its data between the mini stream and
// regular sectors when the size crosses the cutoff; new bytes up to `zeroTo`
// read as zeros.
HRESULT File::Resize(uint32_t idx, uint64_t newSize, uint64_t zeroTo) {
  // Version 3 streams keep their size in 32 bits and readers take it as signed.
  const uint64_t maxSize = major_ == 3 ? 0x7FFFFFFFu : (uint64_t(kMaxRegSect) << shift_);
  if (newSize > maxSize) return STG_E_MEDIUMFULL;
  // Has to come before the size changes, because the old size says which table the chain is in and
  // how long it is.
  HRESULT hr = LoadChain(idx);
  if (FAILED(hr)) return hr;
  Entry& e = entries_[idx];
  const uint64_t old = e.size;
  if (newSize == old) return S_OK;
  const bool wasMini = old < kMiniCutoff;
  const bool nowMini = newSize < kMiniCutoff;
  if (wasMini == nowMini) {
    hr = nowMini ? ResizeMini(&e.chain, CeilDiv(newSize, kMiniSectorSize))
                 : ResizeRegular(&e.chain, CeilDiv(newSize, sectorSize_));
    if (FAILED(hr)) return hr;
  } else {
    // The stream is under the cutoff on one side of the move, so fewer than 4096 bytes have to be
    // carried over. Growing from 100 to 5000 bytes copies 100 bytes into 10 sectors of 512 and
    // frees 2 mini sectors.
    const uint64_t keep = std::min(old, newSize);
    std::vector<uint8_t> data(static_cast<size_t>(keep));
    std::vector<uint32_t> moved;
    if (wasMini) {
      hr = MiniIO(e.chain, 0, data.data(), data.size(), false);
      // The new chain is allocated and filled before the old one is freed. If any step fails, the
      // entry still refers to its old chain and data.
      if (SUCCEEDED(hr)) hr = ResizeRegular(&moved, CeilDiv(newSize, sectorSize_));
      if (SUCCEEDED(hr)) {
        hr = ChainIO(moved, 0, data.data(), data.size(), true);
        if (FAILED(hr)) ResizeRegular(&moved, 0);
      }
      if (FAILED(hr)) return hr;
      // The result needs no check, because shrinking to nothing does not fail.
      ResizeMini(&e.chain, 0);
    } else {
      hr = ChainIO(e.chain, 0, data.data(), data.size(), false);
      if (SUCCEEDED(hr)) hr = ResizeMini(&moved, CeilDiv(newSize, kMiniSectorSize));
      if (SUCCEEDED(hr)) {
        hr = MiniIO(moved, 0, data.data(), data.size(), true);
        if (FAILED(hr)) ResizeMini(&moved, 0);
      }
      if (FAILED(hr)) return hr;
      ResizeRegular(&e.chain, 0);
    }
    e.chain = std::move(moved);
  }
  e.size = newSize;
  e.start = e.chain.empty() ? kEndOfChain : e.chain[0];
  // Runs after the size and chain are set, since ZeroFill uses the new size to choose between mini
  // and regular sectors.
  if (newSize > old && zeroTo > old) return ZeroFill(idx, old, std::min(zeroTo, newSize));
  return S_OK;
}

HRESULT File::ZeroFill(uint32_t idx, uint64_t from, uint64_t to) {
  Entry& e = entries_[idx];
  if (e.size < kMiniCutoff) {
    // Mini sectors are overwritten without asking whether they were used before. A mini stream is
    // smaller than kZeros, so one pass is enough.
    while (from < to) {
      size_t n = size_t(std::min<uint64_t>(to - from, sizeof kZeros));
      HRESULT hr = MiniIO(e.chain, from, const_cast<uint8_t*>(kZeros), n, true);
      if (FAILED(hr)) return hr;
      from += n;
    }
    return S_OK;
  }
  // Sectors past the end of the file already read as zeros; only reused
  // sectors need writing.
  const uint64_t mask = sectorSize_ - 1;
  while (from < to) {
    uint64_t off = from & mask;
    size_t n = size_t(std::min<uint64_t>(sectorSize_ - off, to - from));
    uint64_t at = SectorOffset(e.chain[size_t(from >> shift_)]) + off;
    // Bytes skipped here stay zero later too: a write further on, or the Ftruncate in FlushTables,
    // leaves a hole that reads as zeros.
    if (at < fileLen_) {
      HRESULT hr = WriteRaw(at, kZeros, n);
      if (FAILED(hr)) return hr;
    }
    from += n;
  }
  return S_OK;
}

// ---- Elements ------------------------------------------------------------------

uint32_t File::Find(uint32_t storage, std::u16string_view name) const {
  const ChildMap* map = entries_[storage].children.get();
  // A stream has no child map, so looking inside one finds nothing.
  if (!map) return kNoStream;
  auto it = map->find(UpperKey(name));
  return it == map->end() ? kNoStream : it->second;
}

void File::Touch(uint32_t storage) {
  changes_.fetch_add(1, std::memory_order_relaxed);
  // The root is left out because SerializeEntry stores times for storages only.
  if (entries_[storage].type == kStorage) entries_[storage].mtime = NowFiletime();
}

HRESULT File::Add(uint32_t storage, std::u16string_view name, uint8_t type, uint32_t* idx) {
  changes_.fetch_add(1, std::memory_order_relaxed);
  if (!writable_) return STG_E_ACCESSDENIED;
  uint32_t i;
  // The name must not already exist in this storage, so callers check with Find first. The map
  // would keep the old child, and the new entry would then be in no tree.
  if (!freeEntries_.empty()) {
    i = freeEntries_.back();
    freeEntries_.pop_back();
    entries_[i] = Entry();
  } else {
    // Entry numbers have to stay below kNoStream, which marks the absence of a link.
    if (entries_.size() >= kNoStream - 1) return STG_E_MEDIUMFULL;
    i = uint32_t(entries_.size());
    entries_.emplace_back();
  }
  Entry& e = entries_[i];
  e.name = std::u16string(name);
  e.type = type;
  e.parent = storage;
  if (type == kStorage) {
    e.children = std::make_unique<ChildMap>();
    e.ctime = e.mtime = NowFiletime();
    e.start = 0;
  } else {
    e.chainValid = true;  // empty
  }
  entries_[storage].children->emplace(UpperKey(name), i);
  entries_[storage].treeDirty = true;
  Touch(storage);
  *idx = i;
  return S_OK;
}

bool File::AnyOpen(uint32_t idx) const {
  // Covers the entry itself and everything below it, however deep, with a work list in place of
  // recursion.
  std::vector<uint32_t> todo{idx};
  while (!todo.empty()) {
    const Entry& e = entries_[todo.back()];
    todo.pop_back();
    if (e.openCount > 0) return true;
    if (e.children)
      for (const auto& [key, child] : *e.children) todo.push_back(child);
  }
  return false;
}

bool File::IsAncestor(uint32_t a, uint32_t b) const {
  // An entry counts as its own ancestor. The step limit ends the loop even if the parent links
  // formed a cycle.
  for (size_t steps = 0; b != kNoStream && steps <= entries_.size(); ++steps) {
    if (a == b) return true;
    b = entries_[b].parent;
  }
  return false;
}

void File::FreeEntryData(uint32_t idx) {
  Entry& e = entries_[idx];
  // The chain must be loaded before it can be freed, because an entry that is not in use may hold
  // only its start sector. The entry's size and start are left as they were; Destroy resets the
  // entry right after.
  if (e.type == kStream && e.size > 0 && SUCCEEDED(LoadChain(idx))) {
    if (e.size < kMiniCutoff)
      ResizeMini(&e.chain, 0);
    else
      ResizeRegular(&e.chain, 0);
  }
  // A damaged chain is left allocated rather than freeing sectors that may
  // belong to another stream.
}

HRESULT File::Destroy(uint32_t storage, uint32_t idx) {
  changes_.fetch_add(1, std::memory_order_relaxed);
  if (!writable_) return STG_E_ACCESSDENIED;
  // The key is made from the entry's name, so this must happen before the entry is reset below.
  // The entry has to be a child of this storage.
  entries_[storage].children->erase(UpperKey(entries_[idx].name));
  entries_[storage].treeDirty = true;
  Touch(storage);
  std::vector<uint32_t> todo{idx};
  while (!todo.empty()) {
    uint32_t i = todo.back();
    todo.pop_back();
    // Children are put on the list before their parent is reset, because the reset destroys the
    // map that names them.
    if (entries_[i].children)
      for (const auto& [key, child] : *entries_[i].children) todo.push_back(child);
    FreeEntryData(i);
    entries_[i] = Entry();
    freeEntries_.push_back(i);
  }
  return S_OK;
}

HRESULT File::Rename(uint32_t storage, uint32_t idx, std::u16string_view newName) {
  changes_.fetch_add(1, std::memory_order_relaxed);
  if (!writable_) return STG_E_ACCESSDENIED;
  ChildMap& map = *entries_[storage].children;
  // The old key goes first so that a change of case works: "abc" and "ABC" share one key, and
  // inserting before erasing would add nothing. A new name held by another child must be ruled out
  // by the caller.
  map.erase(UpperKey(entries_[idx].name));
  map.emplace(UpperKey(newName), idx);
  entries_[idx].name = std::u16string(newName);
  entries_[storage].treeDirty = true;
  Touch(storage);
  return S_OK;
}

// ---- Flush ------------------------------------------------------------------

namespace {
// Makes the middle element the root of each range, so the depths of the two sides differ by at
// most one. With 5 children the root is index 2, its children are 1 and 4, and indices 0 and 3 on
// the deepest level are red. A lone node stays black.
uint32_t BuildBalanced(std::deque<Entry>& entries, const std::vector<uint32_t>& v, size_t lo,
                       size_t hi, int depth, int maxDepth) {
  if (lo >= hi) return kNoStream;
  size_t mid = lo + (hi - lo) / 2;
  Entry& e = entries[v[mid]];
  e.colour = (depth == maxDepth && maxDepth > 0) ? kRed : kBlack;
  e.left = BuildBalanced(entries, v, lo, mid, depth + 1, maxDepth);
  e.right = BuildBalanced(entries, v, mid + 1, hi, depth + 1, maxDepth);
  return v[mid];
}
}  // namespace

void File::RebuildTree(uint32_t storage) {
  Entry& st = entries_[storage];
  std::vector<uint32_t> order;
  order.reserve(st.children->size());
  for (const auto& [key, child] : *st.children) order.push_back(child);
  // The deepest level is the bit width of the count minus one: 5 children have width 3 and reach
  // depth 2, while 3 children reach depth 1.
  int maxDepth = order.empty() ? 0 : int(std::bit_width(order.size())) - 1;
  st.child = BuildBalanced(entries_, order, 0, order.size(), 0, maxDepth);
  st.treeDirty = false;
}

void File::SerializeEntry(uint32_t i, uint8_t* b) const {
  memset(b, 0, 128);
  const Entry& e = entries_[i];
  if (e.type == kUnused) {
    // Zero is a real entry number, so an unused slot has to state the missing links explicitly.
    Put32(b + 68, kNoStream);
    Put32(b + 72, kNoStream);
    Put32(b + 76, kNoStream);
    return;
  }
  size_t n = std::min<size_t>(e.name.size(), kMaxNameChars);
  for (size_t c = 0; c < n; ++c) Put16(b + 2 * c, uint16_t(e.name[c]));
  // The stored length includes the terminator, so two characters give 6, matching what
  // LoadDirectory expects. The terminator itself comes from the memset.
  Put16(b + 64, uint16_t((n + 1) * 2));
  b[66] = e.type;
  // The root entry has no siblings, so its colour and side links are written as fixed values
  // whatever the entry holds.
  b[67] = i == 0 ? uint8_t(kBlack) : e.colour;
  Put32(b + 68, i == 0 ? kNoStream : e.left);
  Put32(b + 72, i == 0 ? kNoStream : e.right);
  Put32(b + 76, e.type == kStream ? kNoStream : e.child);
  if (e.type != kStream) {
    memcpy(b + 80, &e.clsid, 16);
    Put32(b + 96, e.stateBits);
  }
  if (e.type == kStorage) {
    Put64(b + 100, e.ctime);
    Put64(b + 108, e.mtime);
  }
  if (e.type == kStream || e.type == kRoot) {
    Put32(b + 116, e.size == 0 ? kEndOfChain : e.start);
    Put64(b + 120, e.size);
  }
}

HRESULT File::Flush() {
  try {
    return FlushTables();
  } catch (const std::exception&) {
    // An exception can leave the tables partly updated, so the file is blocked for further writing
    // and the error is returned.
    Poison();
    return stickyError_;
  }
}

void File::Poison() {
  // Gathered bytes may belong to the interrupted update and are thrown away. An earlier write
  // error is kept, since it is the first cause.
  pend_.clear();
  if (SUCCEEDED(stickyError_)) stickyError_ = STG_E_INSUFFICIENTMEMORY;
}

HRESULT File::FlushTables() {
  changes_.fetch_add(1, std::memory_order_relaxed);
  if (!writable_) return S_OK;
  if (FAILED(stickyError_)) return stickyError_;
  // The sibling links, colours and child links must be current before the entries are serialized.
  // Storages whose children did not change keep their tree.
  for (uint32_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].children && entries_[i].treeDirty) RebuildTree(i);

  const uint32_t perSect = sectorSize_ / 128;
  const uint32_t eps = sectorSize_ / 4;
  // Allocations first (they may add FAT and DIFAT sectors), then the writes.
  HRESULT hr = S_OK;
  // The directory grows when there are more entries than slots and is not shortened here; removed
  // entries become unused slots.
  if (dirChain_.size() < CeilDiv(entries_.size(), perSect)) {
    size_t had = dirChain_.size();
    hr = ResizeRegular(&dirChain_, CeilDiv(entries_.size(), perSect));
    if (FAILED(hr)) return hr;
    if (had == 0) headerDirty_ = true;
  }
  if (miniChainValid_ && entries_[0].size == 0) entries_[0].start = kEndOfChain;
  const size_t miniFatSects = size_t(CeilDiv(miniFat_.size(), eps));
  if (miniFatChain_.size() < miniFatSects) {
    size_t had = miniFatChain_.size();
    hr = ResizeRegular(&miniFatChain_, miniFatSects);
    if (FAILED(hr)) return hr;
    miniFatDirty_.resize(miniFatChain_.size(), true);
    for (size_t k = had; k < miniFatDirty_.size(); ++k) miniFatDirty_[k] = true;
    headerDirty_ = true;
  }

  // Directory: write the sectors whose bytes changed. Every buffer is made
  // before the first write: an allocation that fails then leaves the file
  // on disk as the last flush left it (see Poison).
  std::vector<uint8_t> image(dirChain_.size() * size_t(sectorSize_));
  std::vector<uint32_t> buf(eps);
  for (uint32_t i = 0; i < image.size() / 128; ++i) {
    if (i < entries_.size()) {
      SerializeEntry(i, image.data() + size_t(i) * 128);
    } else {
      // Slots after the last entry fill up the final directory sector and are written in the same
      // form as unused entries.
      uint8_t* b = image.data() + size_t(i) * 128;
      Put32(b + 68, kNoStream);
      Put32(b + 72, kNoStream);
      Put32(b + 76, kNoStream);
    }
  }
  for (size_t k = 0; k < dirChain_.size(); ++k) {
    size_t at = k * sectorSize_;
    // A sector beyond the previous image has nothing to be compared with and is written in any
    // case.
    if (at + sectorSize_ <= dirImage_.size() &&
        memcmp(image.data() + at, dirImage_.data() + at, sectorSize_) == 0)
      continue;
    hr = WriteRaw(SectorOffset(dirChain_[k]), image.data() + at, sectorSize_);
    if (FAILED(hr)) return hr;
  }
  dirImage_ = std::move(image);

  // Mini FAT.
  for (size_t k = 0; k < miniFatChain_.size(); ++k) {
    if (!miniFatDirty_[k]) continue;
    for (size_t j = 0; j < eps; ++j) buf[j] = k * eps + j < miniFat_.size() ? miniFat_[k * eps + j] : kFreeSect;
    hr = WriteRaw(SectorOffset(miniFatChain_[k]), buf.data(), sectorSize_);
    if (FAILED(hr)) return hr;
    miniFatDirty_[k] = false;
  }

  // DIFAT sectors.
  if (difatWritten_ != fatSects_.size() && !difatSects_.empty()) {
    // All DIFAT sectors are rewritten when the FAT has grown, since a new one also changes the
    // link at the end of the one before it.
    for (size_t k = 0; k < difatSects_.size(); ++k) {
      for (size_t j = 0; j + 1 < eps; ++j) {
        // Position in the full FAT sector list. With 512-byte sectors, the second DIFAT sector
        // starts at 109 + 127 = 236.
        size_t f = kHeaderDifat + k * (eps - 1) + j;
        buf[j] = f < fatSects_.size() ? fatSects_[f] : kFreeSect;
      }
      buf[eps - 1] = k + 1 < difatSects_.size() ? difatSects_[k + 1] : kEndOfChain;
      hr = WriteRaw(SectorOffset(difatSects_[k]), buf.data(), sectorSize_);
      if (FAILED(hr)) return hr;
    }
  }
  difatWritten_ = fatSects_.size();

  // FAT.
  for (size_t k = 0; k < fatSects_.size(); ++k) {
    if (!fatDirty_[k]) continue;
    // Entry k of the list tells where on disk the part of fat_ starting at k * eps belongs.
    // Allocation is finished by now, so these sectors no longer change during the flush.
    hr = WriteRaw(SectorOffset(fatSects_[k]), fat_.data() + k * eps, sectorSize_);
    if (FAILED(hr)) return hr;
    fatDirty_[k] = false;
  }

  // Header.
  uint8_t h[512] = {};
  memcpy(h, kSignature, 8);
  Put16(h + 24, 0x003E);
  Put16(h + 26, major_);
  Put16(h + 28, 0xFFFE);
  Put16(h + 30, uint16_t(shift_));
  Put16(h + 32, 6);
  Put32(h + 40, major_ == 3 ? 0 : uint32_t(dirChain_.size()));
  Put32(h + 44, uint32_t(fatSects_.size()));
  Put32(h + 48, dirChain_[0]);
  Put32(h + 56, kMiniCutoff);
  Put32(h + 60, miniFatChain_.empty() ? kEndOfChain : miniFatChain_[0]);
  Put32(h + 64, uint32_t(miniFatChain_.size()));
  Put32(h + 68, difatSects_.empty() ? kEndOfChain : difatSects_[0]);
  Put32(h + 72, uint32_t(difatSects_.size()));
  for (uint32_t i = 0; i < kHeaderDifat; ++i)
    Put32(h + 76 + 4 * i, i < fatSects_.size() ? fatSects_[i] : kFreeSect);
  // The header is issued after the tables it points to, and only when a change was flagged or its
  // bytes differ from the last known ones.
  if (headerDirty_ || memcmp(h, headerImage_, sizeof h) != 0) {
    hr = WriteRaw(0, h, sizeof h);
    if (FAILED(hr)) return hr;
    memcpy(headerImage_, h, sizeof h);
  }
  headerDirty_ = false;

  hr = FlushPending();
  if (FAILED(hr)) return hr;
  std::vector<uint8_t>().swap(pend_);  // an idle open file holds no write buffer
  // The file ends exactly after its last sector (a version 4 header sector
  // is padded to its full size).
  uint64_t want = (uint64_t(numSectors_) + 1) << shift_;
  // Works in both directions: it cuts off surplus bytes and extends the file over allocated
  // sectors that were not written. Two sectors of 512 bytes give a length of 1536.
  if (fileLen_ != want) {
    if (qx::fs::io::Ftruncate(fd_, off_t(want)) != 0) return ErrnoToHr(errno);
    fileLen_ = want;
  }
  return S_OK;
}

}  // namespace qx::cfb
