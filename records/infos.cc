// Info encodings (docs/records.md, "Infos"). Fixed-width infos are 7-bit
// packed (codec.h), fields in this order:
//
//   CQXInfoArticle         base (1), content (3), IDL (3)        -> 8 bytes
//   CQXInfoSens            + world byte (1)                      -> 10 bytes
//   CQXInfoSensPertinence  + attribute byte (1), category (1)    -> 12 bytes
//   CQXInfoID              id (3)                                -> 4 bytes
//   CQXInfoNULL            value (1)                             -> 2 bytes
//
// CQXInfoChaine:
//   length L   2 bytes   L >> 7, then L & 0x7F (L <= 3072)
//   text       L bytes   every 0xFF byte followed by an extra 0xFE
#include <cstdio>
#include <cstring>
#include <string>

#include "records/codec.h"
#include "records/records.h"

using qx::records::PackedSize;
using qx::records::Pack7;
using qx::records::Unpack7Fixe;

namespace {

constexpr size_t kArticleFields = 7;
constexpr size_t kSensFields = 8;
constexpr size_t kIdFields = 3;
constexpr size_t kNullFields = 1;
static_assert(PackedSize(kArticleFields) == 8 && PackedSize(kSensFields) == 10 &&
                  PackedSize(kIdFields) == 4 &&
                  PackedSize(kNullFields) == 2,
              "packed info sizes are part of the index format");

// A sense record: the sense's 8 field bytes in 10 packed bytes, whose last
// byte has 6 padding bits. The lowest one (bit 0 of the 10th byte) says that
// the sense's relevance follows: its 16 bits (attributes, then category)
// are the 5 other padding bits (relevance bits 15-11, bits 5-1 of the 10th
// byte) and 2 more packed bytes (bits 10-4, then bits 3-0 and 3 zero bits).
// A sense is written without it (10 bytes), a sense with relevance with it
// (12 bytes, the size of the two classes' fields packed together), and each
// class reads both forms: a sense reader skips the relevance, a
// sense-with-relevance reader reads none as 0.
constexpr size_t kSensBytes = 10;
constexpr size_t kSensPertBytes = kSensBytes + 2;
constexpr BYTE kPertinenceSuit = 0x01;

// Unpacks the sense part; *suite tells whether the relevance follows,
// *high holds the relevance's 5 bits kept in the padding.
bool DecodeSens(const BYTE* p, const BYTE* end, BYTE* f, bool* suite, BYTE* high) {
  if (p == nullptr || end < p || static_cast<size_t>(end - p) < kSensBytes) return false;
  BYTE bytes[kSensBytes];
  std::memcpy(bytes, p, kSensBytes);
  const BYTE last = bytes[kSensBytes - 1];
  *suite = (last & kPertinenceSuit) != 0;
  *high = static_cast<BYTE>((last >> 1) & 0x1F);
  if (!*suite && *high != 0) return false;  // padding of a plain sense is zero
  bytes[kSensBytes - 1] = static_cast<BYTE>(last & ~0x3F);
  return qx::records::Unpack7Fixe<kSensFields>(bytes, bytes + kSensBytes, f);
}

// The relevance's 11 low bits in the 2 bytes after the sense; false when
// they are missing or damaged.
bool DecodeSuite(const BYTE* p, const BYTE* end, uint32_t* low) {
  if (end < p || static_cast<size_t>(end - p) < kSensPertBytes) return false;
  const BYTE a = p[kSensBytes], b = p[kSensBytes + 1];
  if ((a & 0x80) != 0 || (b & 0x80) != 0 || (b & 0x07) != 0) return false;
  *low = (static_cast<uint32_t>(a) << 4) | (static_cast<uint32_t>(b) >> 3);
  return true;
}

// The end of a sense record in either form, or null when it is damaged.
const BYTE* FinSens(const BYTE* p, const BYTE* end) {
  BYTE f[kSensFields], high = 0;
  bool suite = false;
  if (!DecodeSens(p, end, f, &suite, &high)) return nullptr;
  if (!suite) return p + kSensBytes;
  uint32_t low = 0;
  return DecodeSuite(p, end, &low) ? p + kSensPertBytes : nullptr;
}

static_assert(sizeof(med) == 3, "a med field is three bytes");

void PutMed(BYTE* out, const med& m) { std::memcpy(out, m.bytes(), 3); }
med GetMed(const BYTE* in) { return med(in[0], in[1], in[2]); }
int32_t I(const med& m) { return static_cast<int32_t>(m); }

int Cmp(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

const BYTE* EndOf(const BYTE* p, const BYTE* end, size_t fields) {
  return qx::records::Packed7Valide(p, end, fields) ? p + PackedSize(fields) : nullptr;
}

// Appends v in decimal ("%d"), without the C library's formatting machinery
// (elements are formatted by the thousand for every answer).
// Writes the decimal digits of v (and its sign) so that they end at `end`
// (room for 11 characters before it); returns where they start.
char* Chiffres(char* end, int32_t v) {
  char* p = end;
  uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) *--p = '-';
  return p;
}

void AppendDecimal(std::string* out, int32_t v) {
  char buf[12];
  char* end = buf + sizeof buf;
  char* p = Chiffres(end, v);
  out->append(p, static_cast<size_t>(end - p));
}

void Element(std::string* out, const std::string& text, int32_t c2, int32_t c3, DWORD c4, int32_t c5,
             int32_t c6) {
  out->clear();
  out->reserve(text.size() + 40);
  out->append(text);
  for (int32_t v : {c2, c3, static_cast<int32_t>(c4), c5, c6}) {
    out->push_back('|');
    AppendDecimal(out, v);
  }
}

std::string Decimal(int32_t v) {
  std::string s;
  AppendDecimal(&s, v);
  return s;
}

}  // namespace

// ---- CQXInfoArticle --------------------------------------------------------

CQXInfoArticle::CQXInfoArticle() = default;

bool CQXInfoArticle::Init(const BYTE* p, const BYTE* end) {
  BYTE f[kArticleFields];
  if (!Unpack7Fixe<kArticleFields>(p, end, f)) return false;
  base_ = f[0];
  content_ = GetMed(f + 1);
  idl_ = GetMed(f + 4);
  return true;
}

const BYTE* CQXInfoArticle::GetFinInfo(const BYTE* p, const BYTE* end) const {
  return EndOf(p, end, kArticleFields);
}

WORD CQXInfoArticle::GetTailleMaxInfo() { return static_cast<WORD>(PackedSize(kArticleFields)); }

void CQXInfoArticle::Encode(std::string* out) const {
  BYTE f[kArticleFields];
  f[0] = base_;
  PutMed(f + 1, content_);
  PutMed(f + 4, idl_);
  Pack7(f, kArticleFields, out);
}

short CQXInfoArticle::CompareLibelle(const CQXInfoArticle&) const { return 0; }

void CQXInfoArticle::GetQXResult(bool flag, std::string* out) const {
  Element(out, Decimal(I(idl_)), I(idl_), I(content_), 0, base_, flag ? 1 : 0);
}

void CQXInfoArticle::GetQXResultFT(BYTE count, std::string* out) const {
  // The content three times: its digits are written once, and the whole
  // element is made on the stack and copied out in one piece (full-text
  // answers are formatted by the thousand).
  char digits[12];
  char* const dEnd = digits + sizeof digits;
  char* d = Chiffres(dEnd, I(content_));
  const size_t n = static_cast<size_t>(dEnd - d);
  char buf[5 * sizeof digits + 8];
  char* p = buf;
  for (int k = 0; k < 3; ++k) {
    std::memcpy(p, d, n);
    p += n;
    *p++ = '|';
  }
  *p++ = '0';
  *p++ = '|';
  for (int32_t v : {static_cast<int32_t>(base_), static_cast<int32_t>(count)}) {
    d = Chiffres(dEnd, v);
    std::memcpy(p, d, static_cast<size_t>(dEnd - d));
    p += dEnd - d;
    *p++ = '|';
  }
  out->assign(buf, static_cast<size_t>(p - buf - 1));  // without the last '|'
}

// ---- CQXInfoSens -----------------------------------------------------------

CQXInfoSens::CQXInfoSens() = default;
CQXInfoSens::CQXInfoSens(BYTE base, med idl, med content, BYTE monde)
    : CQXInfoArticle(base, idl, content), monde_(monde) {}
CQXInfoSens::CQXInfoSens(const CQXInfoSens& other) = default;
CQXInfoSens& CQXInfoSens::operator=(const CQXInfoSens& other) = default;
CQXInfoSens::~CQXInfoSens() = default;

bool CQXInfoSens::Init(const BYTE* p, const BYTE* end) {
  BYTE f[kSensFields], high = 0;
  bool suite = false;
  uint32_t low = 0;
  if (!DecodeSens(p, end, f, &suite, &high)) return false;
  if (suite && !DecodeSuite(p, end, &low)) return false;
  base_ = f[0];
  content_ = GetMed(f + 1);
  idl_ = GetMed(f + 4);
  monde_ = f[7];
  return true;
}

const BYTE* CQXInfoSens::GetFinInfo(const BYTE* p, const BYTE* end) const { return FinSens(p, end); }

// A sense reader may meet a record with relevance.
WORD CQXInfoSens::GetTailleMaxInfo() { return static_cast<WORD>(kSensPertBytes); }

void CQXInfoSens::Encode(std::string* out) const {
  BYTE f[kSensFields];
  f[0] = base_;
  PutMed(f + 1, content_);
  PutMed(f + 4, idl_);
  f[7] = monde_;
  Pack7(f, kSensFields, out);
}

// Set order: base, content, IDL, world byte.
bool CQXInfoSens::operator<(const CQXInfoSens& b) const {
  if (CQXInfoArticle::operator<(b)) return true;
  if (b.CQXInfoArticle::operator<(*this)) return false;
  return monde_ < b.monde_;
}
bool CQXInfoSens::operator>(const CQXInfoSens& b) const { return b < *this; }
bool CQXInfoSens::operator<=(const CQXInfoSens& b) const { return !(b < *this); }

bool CQXInfoSens::CompareMonde(BYTE world) const { return world == 0 || (monde_ & world) != 0; }

void CQXInfoSens::GetQXResult(bool flag, std::string* out) const {
  Element(out, Decimal(I(idl_)), I(idl_), I(content_), MotFlagsMonde(), base_, flag ? 1 : 0);
}

// ---- CQXInfoSensPertinence -------------------------------------------------

CQXInfoSensPertinence::CQXInfoSensPertinence() = default;
CQXInfoSensPertinence::CQXInfoSensPertinence(BYTE base, med idl, med content, BYTE monde, BYTE attributs,
                                             BYTE categorie)
    : CQXInfoSens(base, idl, content, monde), attributs_(attributs), categorie_(categorie) {}
CQXInfoSensPertinence::CQXInfoSensPertinence(const CQXInfoSensPertinence& other) = default;
CQXInfoSensPertinence& CQXInfoSensPertinence::operator=(const CQXInfoSensPertinence& other) = default;
CQXInfoSensPertinence::~CQXInfoSensPertinence() = default;

bool CQXInfoSensPertinence::Init(const BYTE* p, const BYTE* end) {
  BYTE f[kSensFields], high = 0;
  bool suite = false;
  uint32_t low = 0;
  if (!DecodeSens(p, end, f, &suite, &high)) return false;
  if (suite && !DecodeSuite(p, end, &low)) return false;
  const uint32_t relevance = (static_cast<uint32_t>(high) << 11) | low;
  base_ = f[0];
  content_ = GetMed(f + 1);
  idl_ = GetMed(f + 4);
  monde_ = f[7];
  attributs_ = static_cast<BYTE>(relevance >> 8);
  categorie_ = static_cast<BYTE>(relevance);
  return true;
}

const BYTE* CQXInfoSensPertinence::GetFinInfo(const BYTE* p, const BYTE* end) const {
  return FinSens(p, end);
}

WORD CQXInfoSensPertinence::GetTailleMaxInfo() { return static_cast<WORD>(kSensPertBytes); }

void CQXInfoSensPertinence::Encode(std::string* out) const {
  const size_t at = out->size();
  CQXInfoSens::Encode(out);
  const uint32_t relevance = (static_cast<uint32_t>(attributs_) << 8) | categorie_;
  char& last = (*out)[at + kSensBytes - 1];
  last = static_cast<char>(static_cast<BYTE>(last) | kPertinenceSuit | ((relevance >> 11) << 1));
  out->push_back(static_cast<char>((relevance >> 4) & 0x7F));
  out->push_back(static_cast<char>((relevance & 0x0F) << 3));
}

void CQXInfoSensPertinence::ForcePertinence(bool formeCanonique, bool unMot) {
  attributs_ = static_cast<BYTE>((attributs_ & ~(kAttrForme | kAttrMot)) | (formeCanonique ? kAttrForme : 0) |
                                 (unMot ? kAttrMot : 0));
}

int CQXInfoSensPertinence::Rang() const {
  return ((attributs_ & kAttrForme) ? 2 : 0) + ((attributs_ & kAttrMot) ? 1 : 0);
}

int CQXInfoSensPertinence::EstMeilleur(const CQXInfoSensPertinence& b) const {
  if (CompareIDContent(b) != 0 || CompareIDL(b) != 0) return CQXInfoArticle::EstMeilleur(b);
  int ra = Rang(), rb = b.Rang();
  return ra < rb ? 1 : (ra > rb ? -1 : 0);
}

short CQXInfoSensPertinence::CompareLibelle(const CQXInfoSensPertinence& b) const {
  int ra = Rang(), rb = b.Rang();
  return static_cast<short>(ra > rb ? 1 : (ra < rb ? -1 : 0));
}

DWORD CQXInfoSensPertinence::GetMotFlags() const {
  DWORD f = categorie_;
  if (attributs_ & kAttrLocution) f |= kFlagLocution;
  if (attributs_ & kAttrForme) f |= kFlagForme;
  if (attributs_ & kAttrMot) f |= kFlagMot;
  if (attributs_ & kAttrFeminin) f |= kFlagFeminin;
  if (attributs_ & kAttrDeux) f |= kFlagDeux;
  return f | MotFlagsMonde();
}

void CQXInfoSensPertinence::GetQXResult(bool flag, std::string* out) const {
  Element(out, Decimal(I(idl_)), I(idl_), I(content_), GetMotFlags(), base_, flag ? 1 : 0);
}

// ---- CQXInfoID -------------------------------------------------------------

CQXInfoID::CQXInfoID() = default;
CQXInfoID::CQXInfoID(med id) : id_(id) {}
CQXInfoID::CQXInfoID(const CQXInfoID& other) = default;
CQXInfoID& CQXInfoID::operator=(const CQXInfoID& other) = default;
CQXInfoID::~CQXInfoID() = default;

bool CQXInfoID::Init(const BYTE* p, const BYTE* end) {
  BYTE f[kIdFields];
  if (!Unpack7Fixe<kIdFields>(p, end, f)) return false;
  id_ = GetMed(f);
  return true;
}

const BYTE* CQXInfoID::GetFinInfo(const BYTE* p, const BYTE* end) const { return EndOf(p, end, kIdFields); }
WORD CQXInfoID::GetTailleMaxInfo() { return static_cast<WORD>(PackedSize(kIdFields)); }

void CQXInfoID::Encode(std::string* out) const {
  BYTE f[kIdFields];
  PutMed(f, id_);
  Pack7(f, kIdFields, out);
}

bool CQXInfoID::operator<(const CQXInfoID& b) const { return id_ < b.id_; }
bool CQXInfoID::operator>(const CQXInfoID& b) const { return id_ > b.id_; }
bool CQXInfoID::operator<=(const CQXInfoID& b) const { return id_ <= b.id_; }
int CQXInfoID::CompareIDContent(const CQXInfoID& b) const { return -Cmp(I(id_), I(b.id_)); }
int CQXInfoID::CompareIDL(const CQXInfoID& b) const { return -Cmp(I(id_), I(b.id_)); }
int CQXInfoID::EstMeilleur(const CQXInfoID& b) const { return -Cmp(I(id_), I(b.id_)); }
short CQXInfoID::CompareLibelle(const CQXInfoID&) const { return 0; }
bool CQXInfoID::EstPresDe(const CQXInfoID& b, const med&) const { return id_ == b.id_; }

void CQXInfoID::GetQXResult(bool flag, std::string* out) const {
  Element(out, Decimal(I(id_)), I(id_), I(id_), 0, 0, flag ? 1 : 0);
}

// ---- CQXInfoChaine ---------------------------------------------------------

CQXInfoChaine::CQXInfoChaine() = default;
CQXInfoChaine::CQXInfoChaine(const std::string& text) : text_(text) {}
CQXInfoChaine::CQXInfoChaine(const CQXInfoChaine& other) = default;
CQXInfoChaine& CQXInfoChaine::operator=(const CQXInfoChaine& other) = default;
CQXInfoChaine::~CQXInfoChaine() = default;

namespace {

// Decodes the string info at p; returns its end, or nullptr.
const BYTE* ParseChaineInfo(const BYTE* p, const BYTE* end, std::string* text) {
  if (p == nullptr || end == nullptr || end - p < 2) return nullptr;
  if ((p[0] | p[1]) & 0x80) return nullptr;
  size_t len = (size_t(p[0]) << 7) | p[1];
  if (len > CQXInfoChaine::kLongueurMax) return nullptr;
  const BYTE* q = p + 2;
  if (text) {
    text->clear();
    text->reserve(len);
  }
  for (size_t i = 0; i < len; ++i) {
    if (q >= end) return nullptr;
    BYTE b = *q++;
    if (b == 0xFF) {
      if (q >= end || *q != 0xFE) return nullptr;
      ++q;
    }
    if (text) text->push_back(static_cast<char>(b));
  }
  return q;
}

}  // namespace

bool CQXInfoChaine::Init(const BYTE* p, const BYTE* end) {
  std::string text;
  if (!ParseChaineInfo(p, end, &text)) return false;
  text_.swap(text);
  return true;
}

const BYTE* CQXInfoChaine::GetFinInfo(const BYTE* p, const BYTE* end) const {
  return ParseChaineInfo(p, end, nullptr);
}

WORD CQXInfoChaine::GetTailleMaxInfo() { return static_cast<WORD>(2 + 2 * kLongueurMax); }

void CQXInfoChaine::Encode(std::string* out) const {
  size_t len = text_.size() < kLongueurMax ? text_.size() : kLongueurMax;
  out->push_back(static_cast<char>(len >> 7));
  out->push_back(static_cast<char>(len & 0x7F));
  for (size_t i = 0; i < len; ++i) {
    out->push_back(text_[i]);
    if (static_cast<BYTE>(text_[i]) == 0xFF) out->push_back(static_cast<char>(0xFE));
  }
}

bool CQXInfoChaine::operator<(const CQXInfoChaine& b) const { return text_.compare(b.text_) < 0; }
bool CQXInfoChaine::operator>(const CQXInfoChaine& b) const { return text_.compare(b.text_) > 0; }
bool CQXInfoChaine::operator<=(const CQXInfoChaine& b) const { return text_.compare(b.text_) <= 0; }

void CQXInfoChaine::GetQXResult(bool flag, std::string* out) const {
  std::string text = text_.substr(0, 255);
  for (char& c : text)
    if (c == '|') c = '/';
  if (text.empty()) text = "-";
  Element(out, text, 0, 0, 0, 0, flag ? 1 : 0);
}

// ---- CQXInfoNULL -----------------------------------------------------------

CQXInfoNULL::CQXInfoNULL() = default;
CQXInfoNULL::CQXInfoNULL(BYTE value) : value_(value) {}
CQXInfoNULL::CQXInfoNULL(const CQXInfoNULL& other) = default;
CQXInfoNULL& CQXInfoNULL::operator=(const CQXInfoNULL& other) = default;
CQXInfoNULL::~CQXInfoNULL() = default;

bool CQXInfoNULL::Init(const BYTE* p, const BYTE* end) {
  BYTE f[kNullFields];
  if (!Unpack7Fixe<kNullFields>(p, end, f)) return false;
  value_ = f[0];
  return true;
}
const BYTE* CQXInfoNULL::GetFinInfo(const BYTE* p, const BYTE* end) const { return EndOf(p, end, kNullFields); }
WORD CQXInfoNULL::GetTailleMaxInfo() { return static_cast<WORD>(PackedSize(kNullFields)); }
void CQXInfoNULL::Encode(std::string* out) const { Pack7(&value_, kNullFields, out); }

// ---- CQXStatistique --------------------------------------------------------

CQXStatistique::CQXStatistique() = default;
CQXStatistique::CQXStatistique(int32_t valeur1, int32_t valeur2, const std::string& texte)
    : valeur1_(valeur1), valeur2_(valeur2), texte_(texte) {}
CQXStatistique::CQXStatistique(const CQXStatistique& other) = default;
CQXStatistique& CQXStatistique::operator=(const CQXStatistique& other) = default;
CQXStatistique::~CQXStatistique() = default;
