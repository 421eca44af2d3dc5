// Fixed-width entries, 7-bit packed (codec.h; docs/records.md):
//
//   CQXEntreeID      fields: id (3 bytes, high first)            -> 4 bytes
//   CQXEntreeBaseID  fields: base (1), id (3)                    -> 5 bytes
//   CQXEntreeValeur  fields: lower (4, big-endian two's
//                    complement), upper (4, same)                -> 10 bytes
#include <cstring>
#include <string>

#include "records/codec.h"
#include "records/records.h"

using qx::records::PackedSize;
using qx::records::Pack7;
using qx::records::Unpack7Fixe;

namespace {

// Counts of unpacked bytes. At seven bits per packed byte, 3 bytes (24 bits) need 4, 4 bytes (32
// bits) need 5 and 8 bytes (64 bits) need 10.
constexpr size_t kIdFields = 3;
constexpr size_t kBaseIdFields = 4;
constexpr size_t kValeurFields = 8;
static_assert(PackedSize(kIdFields) == 4 && PackedSize(kBaseIdFields) == 5 &&
                  PackedSize(kValeurFields) == 10,
              "packed entry sizes are part of the index format");

void PutMed(BYTE* out, const med& m) { std::memcpy(out, m.bytes(), 3); }
med GetMed(const BYTE* in) { return med(in[0], in[1], in[2]); }

// Goes through uint32_t so that the shifts act on the two's complement bits: -2 becomes FF FF FF
// FE.
void PutLong(BYTE* out, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  out[0] = static_cast<BYTE>(u >> 24);
  out[1] = static_cast<BYTE>(u >> 16);
  out[2] = static_cast<BYTE>(u >> 8);
  out[3] = static_cast<BYTE>(u);
}
int32_t GetLong(const BYTE* in) {
  // Each byte is widened before its shift, because in[0] << 24 as a plain int could reach the sign
  // bit.
  uint32_t u = (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | in[3];
  return static_cast<int32_t>(u);
}

// Checks the packed bytes without decoding them into an entry; null means they are not valid for
// this many fields.
const BYTE* EndOf(const BYTE* p, const BYTE* end, size_t fields) {
  return qx::records::Packed7Valide(p, end, fields) ? p + PackedSize(fields) : nullptr;
}

// Reads one fixed-width entry from an archive: the same bytes as in a page.
template <typename E>
qx::engine::ArchiveReader& ReadFixed(qx::engine::ArchiveReader& ar, E& e, size_t fields) {
  // A reader that has already failed passes through and e keeps its value, so a chain of >> needs
  // one check at its end.
  if (!ar.ok()) return ar;
  size_t n = PackedSize(fields);
  BYTE buf[16];
  // Must precede the decode, which is handed current() + n as its end pointer.
  if (ar.remaining() < n) {
    qx::records::FailArchive(ar);
    return ar;
  }
  // Decodes from the reader's own memory without moving it. The caller's e is assigned only once
  // both the decode and the read have succeeded, so a failure leaves it unchanged.
  E tmp;
  if (!tmp.InitRef(ar.current(), ar.current() + n)) {
    qx::records::FailArchive(ar);
    return ar;
  }
  // ReadBytes is called to move past the entry; the copy in buf is not used. Its 16 bytes cover
  // the largest entry, 10.
  if (ar.ReadBytes(buf, n)) e = tmp;
  return ar;
}

// Writes no length or type tag, so a reader has to extract the same entry types in the same order.
template <typename E>
qx::engine::ArchiveWriter& WriteFixed(qx::engine::ArchiveWriter& ar, const E& e) {
  std::string bytes;
  e.Encode(&bytes);
  ar.WriteBytes(bytes.data(), bytes.size());
  return ar;
}

}  // namespace

// ---- CQXEntreeID -----------------------------------------------------------

CQXEntreeID::CQXEntreeID() = default;
CQXEntreeID::CQXEntreeID(med id) : id_(id) {}
CQXEntreeID::CQXEntreeID(const CQXEntreeID& other) = default;
CQXEntreeID& CQXEntreeID::operator=(const CQXEntreeID& other) = default;
CQXEntreeID::~CQXEntreeID() = default;

// Unpacks into a local buffer first, so id_ keeps its old value when the bytes are refused.
bool CQXEntreeID::InitRef(const BYTE* p, const BYTE* end) {
  BYTE f[kIdFields];
  if (!Unpack7Fixe<kIdFields>(p, end, f)) return false;
  id_ = GetMed(f);
  return true;
}

// The width is fixed, so the end follows from p once the decode has succeeded.
const BYTE* CQXEntreeID::InitRefFin(const BYTE* p, const BYTE* end) {
  return InitRef(p, end) ? p + PackedSize(kIdFields) : nullptr;
}

// Depends on the bytes alone and not on the id held by this object.
const BYTE* CQXEntreeID::GetFinEntree(const BYTE* p, const BYTE* end) const {
  return EndOf(p, end, kIdFields);
}

WORD CQXEntreeID::GetTailleMaxEntree() { return static_cast<WORD>(PackedSize(kIdFields)); }

bool CQXEntreeID::operator==(const CQXEntreeID& key) const { return id_ == key.id_; }
bool CQXEntreeID::operator<(const CQXEntreeID& other) const { return id_ < other.id_; }
bool CQXEntreeID::operator>(const CQXEntreeID& other) const { return id_ > other.id_; }
bool CQXEntreeID::EstConforme() const { return true; }

void CQXEntreeID::Encode(std::string* out) const {
  BYTE f[kIdFields];
  PutMed(f, id_);
  Pack7(f, kIdFields, out);
}

// ---- CQXEntreeValeur -------------------------------------------------------

CQXEntreeValeur::CQXEntreeValeur() = default;
CQXEntreeValeur::CQXEntreeValeur(int32_t lower, int32_t upper) : lower_(lower), upper_(upper) {}
CQXEntreeValeur::CQXEntreeValeur(const CQXEntreeValeur& other) = default;
CQXEntreeValeur& CQXEntreeValeur::operator=(const CQXEntreeValeur& other) = default;
CQXEntreeValeur::~CQXEntreeValeur() = default;

bool CQXEntreeValeur::InitRef(const BYTE* p, const BYTE* end) {
  BYTE f[kValeurFields];
  if (!Unpack7Fixe<kValeurFields>(p, end, f)) return false;
  lower_ = GetLong(f);
  upper_ = GetLong(f + 4);
  return true;
}

const BYTE* CQXEntreeValeur::InitRefFin(const BYTE* p, const BYTE* end) {
  return InitRef(p, end) ? p + PackedSize(kValeurFields) : nullptr;
}

const BYTE* CQXEntreeValeur::GetFinEntree(const BYTE* p, const BYTE* end) const {
  return EndOf(p, end, kValeurFields);
}

WORD CQXEntreeValeur::GetTailleMaxEntree() { return static_cast<WORD>(PackedSize(kValeurFields)); }

// Not an equality: the stored range on the left must contain the key's range, bounds included.
// Stored 10..20 answers key 12..15 but not 5..15, and swapping the operands can change the result.
// A key with its bounds reversed, such as 15..12, matches nothing.
bool CQXEntreeValeur::operator==(const CQXEntreeValeur& key) const {
  return lower_ <= key.lower_ && key.upper_ <= upper_ && key.lower_ <= key.upper_;
}

void CQXEntreeValeur::Encode(std::string* out) const {
  BYTE f[kValeurFields];
  PutLong(f, lower_);
  PutLong(f + 4, upper_);
  Pack7(f, kValeurFields, out);
}

// ---- CQXEntreeBaseID -------------------------------------------------------

CQXEntreeBaseID::CQXEntreeBaseID() = default;
CQXEntreeBaseID::CQXEntreeBaseID(BYTE base, med id) : base_(base), id_(id) {}
CQXEntreeBaseID::CQXEntreeBaseID(const CQXEntreeBaseID& other) = default;
CQXEntreeBaseID& CQXEntreeBaseID::operator=(const CQXEntreeBaseID& other) = default;
CQXEntreeBaseID::~CQXEntreeBaseID() = default;

// The base occupies the first byte and the id the next three; Encode has to fill them in the same
// order.
bool CQXEntreeBaseID::InitRef(const BYTE* p, const BYTE* end) {
  BYTE f[kBaseIdFields];
  if (!Unpack7Fixe<kBaseIdFields>(p, end, f)) return false;
  base_ = f[0];
  id_ = GetMed(f + 1);
  return true;
}

const BYTE* CQXEntreeBaseID::InitRefFin(const BYTE* p, const BYTE* end) {
  return InitRef(p, end) ? p + PackedSize(kBaseIdFields) : nullptr;
}

const BYTE* CQXEntreeBaseID::GetFinEntree(const BYTE* p, const BYTE* end) const {
  return EndOf(p, end, kBaseIdFields);
}

WORD CQXEntreeBaseID::GetTailleMaxEntree() { return static_cast<WORD>(PackedSize(kBaseIdFields)); }

bool CQXEntreeBaseID::operator==(const CQXEntreeBaseID& key) const {
  return base_ == key.base_ && id_ == key.id_;
}
// The base decides first and the id only breaks ties, so (1, 900) comes before (2, 5).
bool CQXEntreeBaseID::operator<(const CQXEntreeBaseID& other) const {
  if (base_ != other.base_) return base_ < other.base_;
  return id_ < other.id_;
}
// Derived from < so that the two cannot drift apart; for equal entries both are false.
bool CQXEntreeBaseID::operator>(const CQXEntreeBaseID& other) const { return other < *this; }

void CQXEntreeBaseID::Encode(std::string* out) const {
  BYTE f[kBaseIdFields];
  f[0] = base_;
  PutMed(f + 1, id_);
  Pack7(f, kBaseIdFields, out);
}

// ---- archives ----------------------------------------------------------------

qx::engine::ArchiveReader& operator>>(qx::engine::ArchiveReader& ar, CQXEntreeID& e) {
  // The field count has to be the one InitRef uses for this type, or the read would advance by a
  // wrong length.
  return ReadFixed(ar, e, kIdFields);
}
qx::engine::ArchiveWriter& operator<<(qx::engine::ArchiveWriter& ar, const CQXEntreeID& e) {
  return WriteFixed(ar, e);
}
qx::engine::ArchiveReader& operator>>(qx::engine::ArchiveReader& ar, CQXEntreeValeur& e) {
  return ReadFixed(ar, e, kValeurFields);
}
qx::engine::ArchiveWriter& operator<<(qx::engine::ArchiveWriter& ar, const CQXEntreeValeur& e) {
  return WriteFixed(ar, e);
}
qx::engine::ArchiveReader& operator>>(qx::engine::ArchiveReader& ar, CQXEntreeBaseID& e) {
  return ReadFixed(ar, e, kBaseIdFields);
}
qx::engine::ArchiveWriter& operator<<(qx::engine::ArchiveWriter& ar, const CQXEntreeBaseID& e) {
  return WriteFixed(ar, e);
}
