// The record library: the entries (keys) and infos (payloads) that index
// pages hold, their byte encodings, their orders and matching rules, and the
// result element strings they format. Every encoding, order and field
// meaning is documented byte by byte in docs/records.md.
//
// Common rules of every class:
// - default constructor, copy constructor, copy assignment, and one virtual
//   member, the destructor; no exceptions; text is Windows-1252.
// - Decoding is bounded: InitRef/Init/GetFinEntree/GetFinInfo take the end of
//   the readable bytes and never read at or past it; damaged bytes give
//   false / nullptr and leave the object unchanged.
// - Encode appends the encoded bytes to *out. Encodings keep the page rules:
//   no three consecutive 0xFF bytes, no entry ends with 0xFF, no info begins
//   with 0xFF. Encodings are never longer than GetTailleMaxEntree() /
//   GetTailleMaxInfo().
// - Entry operator==(key): *this is the STORED entry and `key` the searched
//   key; true when the stored entry answers the key (not symmetric).
// - Info comparisons CompareIDContent / CompareIDL return >0 when *this comes
//   first in set order, <0 when the argument comes first, 0 when equal;
//   EstMeilleur and CompareLibelle return only -1, 0 or 1.
#pragma once

#include <qx/com.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/archive.h"
#include "engine/core/med.h"

// ---------------------------------------------------------------------------
// String entry. Two roles:
// - a KEY is built by Init(text) from a search word; a key ending with "*" is
//   a prefix pattern.
// - a STORED entry comes from a page (InitRef) or an archive (>>).
// Between a key and a stored entry, ==, < and > are matching comparisons:
// the stored entries that answer a key form one contiguous run of the order,
// stored < key means "before the run", stored > key "after the run" (so
// key < stored is the same as stored > key). The key side is recognised by
// its role, whichever operand it is. Between two entries of the same role, <
// and > are the total order (text folded of case and accents, then folded of
// case, then raw bytes) and == treats the argument as the key.
//
// Matching of a key: letter case is always ignored. A key without accents
// answers every accented form ("cote": cote, côte, côté, coté); a key with
// accents answers exactly its accents ("côte": côte, CÔTE, not côté); œ æ ß
// answer oe ae ss. A prefix pattern ignores accents and case.
//
// Ownership: after InitRef the entry refers to the page bytes and owns
// nothing; the caller keeps the page alive while the entry is used (the
// engine's prototype entries are re-pointed for each record). Init, >>,
// copies and assignments always own their bytes.
// Like CQXInfoChaine, this class is not exported by the module.
class CQXEntreeChaine {
 public:
  // Longest text of an entry, in bytes. Longer keys are not conformant;
  // Encode writes at most this many bytes of text.
  static constexpr size_t kLongueurMax = 255;

  CQXEntreeChaine();
  CQXEntreeChaine(const CQXEntreeChaine& other);
  CQXEntreeChaine& operator=(const CQXEntreeChaine& other);
  virtual ~CQXEntreeChaine();

  void Init(const char* text);  // builds a key; null is taken as ""
  bool InitRef(const BYTE* p, const BYTE* end);
  // InitRef and GetFinEntree in one decode: the address just past the entry,
  // or null (entry unchanged) when the bytes are damaged.
  const BYTE* InitRefFin(const BYTE* p, const BYTE* end);
  const BYTE* GetFinEntree(const BYTE* p, const BYTE* end) const;
  static WORD GetTailleMaxEntree();

  bool operator==(const CQXEntreeChaine& key) const;
  bool operator<(const CQXEntreeChaine& other) const;
  bool operator>(const CQXEntreeChaine& other) const;

  // False for an empty key, a lone "*", or a text longer than kLongueurMax.
  bool EstConforme() const;
  std::string GetLib() const;  // the text as typed / stored (with its "*")
  void Encode(std::string* out) const;

  bool EstCle() const { return (flags_ & kCle) != 0; }      // built by Init
  bool EstMotif() const { return (flags_ & kMotif) != 0; }  // key ending "*"

 private:
  friend struct EntreeChaineAcces;
  enum : uint8_t { kCle = 1, kMotif = 2, kAccent = 4 };
  void Adopt(std::string encoded, uint8_t flags);

  std::string own_;          // encoded bytes when owned (else empty)
  const BYTE* ref_ = nullptr;  // start of the encoded bytes (own_ or a page)
  uint32_t fLen_ = 0;        // bytes of the folded text
  uint32_t rLen_ = 0;        // bytes of the escaped raw text
  uint32_t rawLen_ = 0;      // bytes of the raw text
  uint8_t flags_ = 0;        // kCle | kMotif | kAccent
};

// Identifier entry: one med.
class QX_API CQXEntreeID {
 public:
  CQXEntreeID();
  explicit CQXEntreeID(med id);
  CQXEntreeID(const CQXEntreeID& other);
  CQXEntreeID& operator=(const CQXEntreeID& other);
  virtual ~CQXEntreeID();

  bool InitRef(const BYTE* p, const BYTE* end);
  const BYTE* InitRefFin(const BYTE* p, const BYTE* end);  // as CQXEntreeChaine
  const BYTE* GetFinEntree(const BYTE* p, const BYTE* end) const;
  static WORD GetTailleMaxEntree();
  bool operator==(const CQXEntreeID& key) const;  // same identifier
  bool operator<(const CQXEntreeID& other) const;
  bool operator>(const CQXEntreeID& other) const;
  bool EstConforme() const;  // every identifier is searchable: always true
  void Encode(std::string* out) const;
  med GetID() const { return id_; }

 private:
  med id_;
};

// Value entry: a range of 32-bit signed values, lower and upper bound
// included. A stored entry answers a key when the stored range holds the
// key's range (for a value key lower = upper = v: lower <= v <= upper). No
// order: value indexes are scanned whole.
class QX_API CQXEntreeValeur {
 public:
  CQXEntreeValeur();
  CQXEntreeValeur(int32_t lower, int32_t upper);
  CQXEntreeValeur(const CQXEntreeValeur& other);
  CQXEntreeValeur& operator=(const CQXEntreeValeur& other);
  virtual ~CQXEntreeValeur();

  bool InitRef(const BYTE* p, const BYTE* end);
  const BYTE* InitRefFin(const BYTE* p, const BYTE* end);  // as CQXEntreeChaine
  const BYTE* GetFinEntree(const BYTE* p, const BYTE* end) const;
  static WORD GetTailleMaxEntree();
  bool operator==(const CQXEntreeValeur& key) const;
  void Encode(std::string* out) const;
  int32_t GetBorneInf() const { return lower_; }
  int32_t GetBorneSup() const { return upper_; }

 private:
  int32_t lower_ = 0;
  int32_t upper_ = 0;
};

// Base-and-identifier entry (labels, titles, spellings): ordered by base,
// then identifier; == is equality of both.
class QX_API CQXEntreeBaseID {
 public:
  CQXEntreeBaseID();
  CQXEntreeBaseID(BYTE base, med id);
  CQXEntreeBaseID(const CQXEntreeBaseID& other);
  CQXEntreeBaseID& operator=(const CQXEntreeBaseID& other);
  virtual ~CQXEntreeBaseID();

  bool InitRef(const BYTE* p, const BYTE* end);
  const BYTE* InitRefFin(const BYTE* p, const BYTE* end);  // as CQXEntreeChaine
  const BYTE* GetFinEntree(const BYTE* p, const BYTE* end) const;
  static WORD GetTailleMaxEntree();
  bool operator==(const CQXEntreeBaseID& key) const;
  bool operator<(const CQXEntreeBaseID& other) const;
  bool operator>(const CQXEntreeBaseID& other) const;
  void Encode(std::string* out) const;
  BYTE GetBase() const { return base_; }
  med GetID() const { return id_; }

 private:
  BYTE base_ = 0;
  med id_;
};

// Archive form of an entry (page directory "IndexPage"): the same bytes as
// in a page. A damaged entry makes the reader fail (sticky ok() false) and
// leaves the entry unchanged.
QX_API qx::engine::ArchiveReader& operator>>(qx::engine::ArchiveReader& ar, CQXEntreeChaine& e);
QX_API qx::engine::ArchiveWriter& operator<<(qx::engine::ArchiveWriter& ar, const CQXEntreeChaine& e);
QX_API qx::engine::ArchiveReader& operator>>(qx::engine::ArchiveReader& ar, CQXEntreeID& e);
QX_API qx::engine::ArchiveWriter& operator<<(qx::engine::ArchiveWriter& ar, const CQXEntreeID& e);
QX_API qx::engine::ArchiveReader& operator>>(qx::engine::ArchiveReader& ar, CQXEntreeValeur& e);
QX_API qx::engine::ArchiveWriter& operator<<(qx::engine::ArchiveWriter& ar, const CQXEntreeValeur& e);
QX_API qx::engine::ArchiveReader& operator>>(qx::engine::ArchiveReader& ar, CQXEntreeBaseID& e);
QX_API qx::engine::ArchiveWriter& operator<<(qx::engine::ArchiveWriter& ar, const CQXEntreeBaseID& e);

// ---------------------------------------------------------------------------
// Article reference: base number, article identifier (IDL), content
// identifier. Set order: base, then content, then IDL. In the full-text
// occurrence index the IDL field holds the word position of the occurrence
// inside its content (EstPresDe compares it).
//
// Element string written by GetQXResult(flag):
//   IDL|IDL|content|0|base|flag      (flag: 1 or 0)
// and by GetQXResultFT(count) (one full-text hit per content):
//   content|content|content|0|base|count
class QX_API CQXInfoArticle {
 public:
  CQXInfoArticle();
  CQXInfoArticle(BYTE base, med idl, med content) : base_(base), idl_(idl), content_(content) {}
  CQXInfoArticle(const CQXInfoArticle& other) = default;
  CQXInfoArticle& operator=(const CQXInfoArticle& other) = default;
  virtual ~CQXInfoArticle() = default;

  bool Init(const BYTE* p, const BYTE* end);
  const BYTE* GetFinInfo(const BYTE* p, const BYTE* end) const;
  static WORD GetTailleMaxInfo();
  void Encode(std::string* out) const;

  // Set order: base, content, IDL. The comparisons are defined here: the
  // set algebra makes them for every element it merges.
  bool operator<(const CQXInfoArticle& b) const {
    int c = CompareIDContent(b);
    return c ? c > 0 : CompareIDL(b) > 0;
  }
  bool operator>(const CQXInfoArticle& b) const { return b < *this; }
  bool operator<=(const CQXInfoArticle& b) const { return !(b < *this); }
  // Base, content: 1 when *this comes first, -1 when b does, 0 when equal.
  int CompareIDContent(const CQXInfoArticle& b) const {
    if (base_ != b.base_) return base_ < b.base_ ? 1 : -1;
    return Ordre(static_cast<int32_t>(b.content_), static_cast<int32_t>(content_));
  }
  // IDL alone, read the same way.
  int CompareIDL(const CQXInfoArticle& b) const {
    return Ordre(static_cast<int32_t>(b.idl_), static_cast<int32_t>(idl_));
  }
  // The article that comes first in set order is the better one (the main
  // article of a content is its lowest IDL): 1, 0 or -1.
  int EstMeilleur(const CQXInfoArticle& b) const {
    int c = CompareIDContent(b);
    return c ? c : CompareIDL(b);
  }
  short CompareLibelle(const CQXInfoArticle& b) const;  // always 0
  bool EstLocution() const { return false; }
  // Same content and |IDL - b.IDL| <= distance (word positions).
  bool EstPresDe(const CQXInfoArticle& b, const med& distance) const {
    if (CompareIDContent(b) != 0) return false;
    int32_t d = static_cast<int32_t>(idl_) - static_cast<int32_t>(b.idl_);
    return (d < 0 ? -d : d) <= static_cast<int32_t>(distance);
  }
  void GetQXResult(bool flag, std::string* out) const;
  void GetQXResultFT(BYTE count, std::string* out) const;

  BYTE GetBase() const { return base_; }
  med GetIDL() const { return idl_; }
  med GetIDContent() const { return content_; }

 protected:
  // 1 when a > b, -1 when a < b, 0 when equal.
  static int Ordre(int32_t a, int32_t b) { return a > b ? 1 : (a < b ? -1 : 0); }

  BYTE base_ = 0;
  med idl_;
  med content_;
};

// Sense: an article reference and its world bits (bit i set: the sense
// belongs to world i + 1). Set order: base, content, IDL, world byte.
// Element: IDL|IDL|content|flagword|base|flag, flagword = world << 20.
class QX_API CQXInfoSens : public CQXInfoArticle {
 public:
  CQXInfoSens();
  CQXInfoSens(BYTE base, med idl, med content, BYTE monde);
  CQXInfoSens(const CQXInfoSens& other);
  CQXInfoSens& operator=(const CQXInfoSens& other);
  ~CQXInfoSens() override;

  bool Init(const BYTE* p, const BYTE* end);
  const BYTE* GetFinInfo(const BYTE* p, const BYTE* end) const;
  static WORD GetTailleMaxInfo();
  void Encode(std::string* out) const;

  bool operator<(const CQXInfoSens& b) const;
  bool operator>(const CQXInfoSens& b) const;
  bool operator<=(const CQXInfoSens& b) const;
  // True (kept) when world is 0 (every world) or shares a bit with the
  // sense's world byte.
  bool CompareMonde(BYTE world) const;
  void GetQXResult(bool flag, std::string* out) const;
  BYTE GetMonde() const { return monde_; }

 protected:
  DWORD MotFlagsMonde() const { return DWORD(monde_) << 20; }
  BYTE monde_ = 0;
};

// Sense with relevance: a sense, an attribute byte and a category byte.
// Attribute bits (kAttr*): the two relevance markers set by ForcePertinence,
// and three stored attributes (locution, feminine form, both forms).
// Set order: that of CQXInfoSens (the markers never split a sense in two).
// Element: IDL|IDL|content|flagword|base|flag with the flag word
//   bits 0-7  category        bit 8 (0x100) locution
//   bit 9     marker "canonical form"      bit 10 marker "one word"
//   bit 16 (0x10000) feminine  bit 17 (0x20000) both forms
//   bits 20-27 world byte
class QX_API CQXInfoSensPertinence : public CQXInfoSens {
 public:
  enum : BYTE {
    kAttrForme = 0x01,     // found through a canonical form
    kAttrMot = 0x02,       // found through one word, not the whole request
    kAttrLocution = 0x04,  // the sense's headword is a multi-word expression
    kAttrFeminin = 0x08,   // feminine form
    kAttrDeux = 0x10,      // valid as both forms
  };
  enum : DWORD {
    kFlagLocution = 0x100,
    kFlagForme = 0x200,
    kFlagMot = 0x400,
    kFlagFeminin = 0x10000,
    kFlagDeux = 0x20000,
  };

  CQXInfoSensPertinence();
  CQXInfoSensPertinence(BYTE base, med idl, med content, BYTE monde, BYTE attributs, BYTE categorie);
  CQXInfoSensPertinence(const CQXInfoSensPertinence& other);
  CQXInfoSensPertinence& operator=(const CQXInfoSensPertinence& other);
  ~CQXInfoSensPertinence() override;

  bool Init(const BYTE* p, const BYTE* end);
  const BYTE* GetFinInfo(const BYTE* p, const BYTE* end) const;
  static WORD GetTailleMaxInfo();
  void Encode(std::string* out) const;

  // Sets the two markers: formeCanonique -> kAttrForme, unMot -> kAttrMot.
  void ForcePertinence(bool formeCanonique, bool unMot);
  // Same article: the fewer markers the better (whole request, then one
  // word, then a form of the request, then a form of one word); different
  // articles: as CQXInfoArticle. 1, 0 or -1.
  int EstMeilleur(const CQXInfoSensPertinence& b) const;
  bool EstLocution() const { return (attributs_ & kAttrLocution) != 0; }
  // 1 when *this was matched less closely than b (more markers), -1 when
  // more closely, 0 when alike.
  short CompareLibelle(const CQXInfoSensPertinence& b) const;
  void GetQXResult(bool flag, std::string* out) const;

  BYTE GetAttributs() const { return attributs_; }
  BYTE GetCategorie() const { return categorie_; }
  DWORD GetMotFlags() const;  // the flag word of column 4

 private:
  int Rang() const;  // 0 whole request ... 3 form of one word
  BYTE attributs_ = 0;
  BYTE categorie_ = 0;
};

// Identifier payload (lemma, word, atlas entry, chronology identifier).
// Element: id|id|id|0|0|flag.
class QX_API CQXInfoID {
 public:
  CQXInfoID();
  explicit CQXInfoID(med id);
  CQXInfoID(const CQXInfoID& other);
  CQXInfoID& operator=(const CQXInfoID& other);
  virtual ~CQXInfoID();

  bool Init(const BYTE* p, const BYTE* end);
  const BYTE* GetFinInfo(const BYTE* p, const BYTE* end) const;
  static WORD GetTailleMaxInfo();
  void Encode(std::string* out) const;

  bool operator<(const CQXInfoID& b) const;
  bool operator>(const CQXInfoID& b) const;
  bool operator<=(const CQXInfoID& b) const;
  int CompareIDContent(const CQXInfoID& b) const;  // by identifier
  int CompareIDL(const CQXInfoID& b) const;        // by identifier
  int EstMeilleur(const CQXInfoID& b) const;       // first in order is better
  short CompareLibelle(const CQXInfoID& b) const;  // always 0
  bool EstLocution() const { return false; }
  bool EstPresDe(const CQXInfoID& b, const med& distance) const;  // same id
  void GetQXResult(bool flag, std::string* out) const;
  med GetID() const { return id_; }

 private:
  med id_;
};

// String payload (labels, themes, canonical forms). Set order: unsigned
// bytes. Element: text|0|0|0|0|flag, the text cut to 255 bytes, every "|"
// written as "/", an empty text written as "-".
class CQXInfoChaine {
 public:
  static constexpr size_t kLongueurMax = 3072;  // bytes; Encode cuts longer

  CQXInfoChaine();
  explicit CQXInfoChaine(const std::string& text);
  CQXInfoChaine(const CQXInfoChaine& other);
  CQXInfoChaine& operator=(const CQXInfoChaine& other);
  virtual ~CQXInfoChaine();

  bool Init(const BYTE* p, const BYTE* end);
  const BYTE* GetFinInfo(const BYTE* p, const BYTE* end) const;
  static WORD GetTailleMaxInfo();
  void Encode(std::string* out) const;

  bool operator<(const CQXInfoChaine& b) const;
  bool operator>(const CQXInfoChaine& b) const;
  bool operator<=(const CQXInfoChaine& b) const;
  void GetQXResult(bool flag, std::string* out) const;
  const std::string& GetChaine() const { return text_; }

 private:
  std::string text_;
};

// Empty payload of key-only indexes: one byte.
class QX_API CQXInfoNULL {
 public:
  CQXInfoNULL();
  explicit CQXInfoNULL(BYTE value);
  CQXInfoNULL(const CQXInfoNULL& other);
  CQXInfoNULL& operator=(const CQXInfoNULL& other);
  virtual ~CQXInfoNULL();

  bool Init(const BYTE* p, const BYTE* end);
  const BYTE* GetFinInfo(const BYTE* p, const BYTE* end) const;
  static WORD GetTailleMaxInfo();
  void Encode(std::string* out) const;
  bool operator<(const CQXInfoNULL& b) const { return value_ < b.value_; }
  bool operator>(const CQXInfoNULL& b) const { return value_ > b.value_; }
  bool operator<=(const CQXInfoNULL& b) const { return value_ <= b.value_; }
  BYTE GetValeur() const { return value_; }

 private:
  BYTE value_ = 0;
};

// A counted statistic: two 32-bit values and a text. Plain value class.
class QX_API CQXStatistique {
 public:
  CQXStatistique();
  CQXStatistique(int32_t valeur1, int32_t valeur2, const std::string& texte);
  CQXStatistique(const CQXStatistique& other);
  CQXStatistique& operator=(const CQXStatistique& other);
  virtual ~CQXStatistique();

  int32_t GetValeur1() const { return valeur1_; }
  int32_t GetValeur2() const { return valeur2_; }
  const std::string& GetTexte() const { return texte_; }
  void SetValeur1(int32_t v) { valeur1_ = v; }
  void SetValeur2(int32_t v) { valeur2_ = v; }
  void SetTexte(const std::string& t) { texte_ = t; }

 private:
  int32_t valeur1_ = 0;
  int32_t valeur2_ = 0;
  std::string texte_;
};
