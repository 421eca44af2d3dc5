// CQXIndexDicho<E, I>: reader of one paged index (entry class E, info class
// I of the record library). It finds the pages that can hold each key from
// the page directory, loads each such page once for all keys of a lookup,
// finds the key inside the page by dichotomy over the variable-length
// records, and merges the payloads page after page into one result set per
// key. Layouts: docs/pages.md.
//
// Ownership: the reader owns its page object. It borrows the Catalogue
// (catalogue.h), which must outlive it and from which it takes its index's
// page directory (decoded once, shared) and its pages (expanded once, kept
// in the catalogue's cache, each with a table of its records, so the key's
// place in a page is found by binary search over whole records). Readers
// are made per request; what they read stays in the catalogue. Keys belong
// to the caller; every result set a lookup returns belongs to the caller
// (unique_ptr). Every payload added by a lookup carries flag 1.
//
// A reader is used by one thread at a time; several readers of one
// Catalogue may run on several threads at once.
//
// Damaged data: no decode and no scan ever reads before pageData or at or
// past pageEnd. A page that cannot be loaded or expanded contributes
// nothing; a malformed record met while serving a key on a page makes that
// page contribute nothing to that key (other keys of the page keep what they
// found). A directory that cannot be decoded makes the lookup fail.
//
// Instantiated for the pairs of the instance table (indexdicho.cc). The
// dichotomic operations need an ordered entry class (CQXEntreeChaine,
// CQXEntreeID, CQXEntreeBaseID); CQXEntreeValeur has only the full scan.
//
// Pages without a record table (a page in which a record's end cannot be
// found) are searched the byte-wise way: a dichotomy over the bytes with
// backward separator scans, then a forward walk; the answers are the same
// on a sound page.
#pragma once

#include <qx/com.h>
#include <qx/storage.h>

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/paged/catalogue.h"
#include "engine/paged/pageindex.h"
#include "records/records.h"
#include "results/ensresultat.h"

namespace qx::engine {

template <class E>
concept OrderedEntry = requires(const E& a, const E& b) {
  { a < b } -> std::convertible_to<bool>;
  { a > b } -> std::convertible_to<bool>;
};

// Infos that name an article (a base and a content).
template <class I>
concept ArticleInfo = requires(const I& a) {
  { a.CompareIDContent(a) } -> std::convertible_to<int>;
};

template <class E, class I>
class CQXIndexDicho {
 public:
  typedef CQXEnsResultat<I> Ens;
  typedef std::vector<std::unique_ptr<Ens>> ListeEns;

  // indexName (Windows-1252) names the index in the catalogue.
  CQXIndexDicho(Catalogue& catalogue, const std::string& indexName);
  virtual ~CQXIndexDicho();
  CQXIndexDicho(const CQXIndexDicho&) = delete;
  CQXIndexDicho& operator=(const CQXIndexDicho&) = delete;

  // Creates the empty directory and the page object.
  bool Initialise();
  // Takes the index's directory from the catalogue, read from "IndexPage"
  // and decoded when the catalogue keeps none. False (and an empty
  // directory) when the file, the storages or the stream cannot be opened,
  // when the directory does not decode, or when it announces more than
  // 32,767 pages.
  bool ChargeTablePages();

  // The inclusive range of pages that can hold the key; false (and
  // *first = 1, *last = 0) when the directory is empty.
  bool TrouvePages(const E& key, int16_t* first, int16_t* last) const
    requires OrderedEntry<E>;
  // Dichotomy inside the loaded page: address of an entry that answers the
  // key, or null; *low and *high bound the place of the key.
  const BYTE* RechercheDicho(const E& key, const BYTE** low, const BYTE** high) const
    requires OrderedEntry<E>;
  // The first record of the page that answers the key, or null.
  const BYTE* PremiereEntree(const E& key, const BYTE* low, const BYTE* high,
                             const BYTE* found) const
    requires OrderedEntry<E>;
  // Gathers the payloads of the run of records starting at p that answer
  // the key, one group per stored entry, appended to *groups. With `into`
  // (a key's set so far, not empty), the first stored entry's payloads are
  // appended to `into` instead when they all come after its last payload
  // (*direct is then true): the same set as a group appended to it.
  bool CollecteInfos(const E& key, const BYTE* p, ListeEns* groups, Ens* into = nullptr,
                     bool* direct = nullptr) const
    requires OrderedEntry<E>;

  // Multi-key lookup: *results gets one set per key, in key order. False
  // (and no set) when the directory cannot be read.
  bool Recherche(const std::vector<E>& keys, ListeEns* results)
    requires OrderedEntry<E>;
  // Lookup of one key restricted to `within` (a set in set order; null:
  // nothing left out): *result gets the set Recherche gives the key less
  // every payload whose base and content (CompareIDContent) no element of
  // `within` has, the rest in the same order with the same flags. Every
  // record of the key is still read and checked as Recherche reads it, but
  // the payloads left out are never put in a set, and the key's payloads
  // are put in set order once rather than merged page after page. False
  // (and no set) when the directory cannot be read.
  bool RechercheParmi(const E& key, const Ens* within, std::unique_ptr<Ens>* result)
    requires OrderedEntry<E> && ArticleInfo<I>;
  // Multi-key lookup of one stored entry per key: *results gets one set per
  // key, in key order, holding the payloads of the first stored entry (in
  // index order) that answers the key, gathered over every page its
  // records span; an empty set when no entry answers or the key is not
  // conformant. On an index of one page this is the first group that
  // CollecteInfos gives. False (and no set) when the directory cannot be
  // read.
  bool RecherchePremierGroupe(const std::vector<E>& keys, ListeEns* results)
    requires OrderedEntry<E>;
  // Whole-index read: every payload of every page into slot 0 (the list
  // has max(1, keys.size()) slots). False when the directory cannot be read.
  bool LitTout(const std::vector<E>& keys, ListeEns* results);
  // Full scan: every record of every page is tested against every key
  // (stored entry == key); each match adds its payload to that key's set.
  // Every key gets a set. True when anything matched. The directory it
  // reads stays loaded (GetTablePages()->GetSize() is the page count);
  // *directoryRead (when given) tells whether it could be read.
  bool RechercheSequentielle(const std::vector<E>& keys, ListeEns* results,
                             bool* directoryRead = nullptr);
  // First-match scan over the pages of each key's range: a key takes at
  // most one record per page. Every key gets a set. False when the
  // directory cannot be read.
  bool RecherchePremiere(const std::vector<E>& keys, ListeEns* results)
    requires OrderedEntry<E>;

  // Every record of every page in stored order (for dump tools); the
  // visitor returns false to stop. False when the directory cannot be read
  // or a page is damaged (the visit stops there).
  bool Parcourt(const std::function<bool(int16_t page, const E&, const I&)>& visit);

  // True when a decoder met a malformed record since the last
  // RechercheDicho (callers driving the page operations themselves read it
  // after CollecteInfos).
  bool Endommagee() const { return damaged_; }

  const CQXTablePages<E>* GetTablePages() const { return directory_.get(); }
  CQXPageIndex<E, I>* GetPage() { return page_.get(); }
  // Loads page k into the page object: the catalogue's copy when it keeps
  // one, else ChargePage and Decompresse, the record table built and the
  // page handed to the catalogue's cache.
  bool ChargeEtDecompresse(int16_t k);

 private:
  // Record stepping inside the loaded page; all bounded by pageEnd.
  const BYTE* InfoApresSeparateur(const BYTE* entry) const;
  const BYTE* EntreeSuivante(const BYTE* entry) const;
  const BYTE* SuivanteDepuis(const BYTE* from) const;
  const BYTE* EntreeDepuisArriere(const BYTE* m, const BYTE* lowBound) const;
  bool Decode(const BYTE* p, E* e) const;
  const BYTE* DecodeFin(const BYTE* p, E* e) const;
  bool DecodeInfo(const BYTE* entry, I* info) const;
  bool DecodeInfoApres(const BYTE* entry, const BYTE* fin, I* info) const;
  void Fusionne(std::unique_ptr<Ens>* slot, std::unique_ptr<Ens> r) const;
  // The walk of CollecteInfos over the run of records from p that answer
  // the key: visit(info, group, run) per record (indexdicho.cc).
  template <class Visit>
  bool Marche(const E& key, const BYTE* p, Visit&& visit) const
    requires OrderedEntry<E>;
  const BYTE* PremierSurLaPage(const E& key) const
    requires OrderedEntry<E>;
  bool ServeKey(const E& key, std::unique_ptr<Ens>* slot) const
    requires OrderedEntry<E>;
  // The page range of each key (first > last when there is none: an empty
  // directory, or a key that is not conformant when `conformes` is set) and
  // the pages of all the ranges, ascending, each once.
  void Plages(const std::vector<E>& keys, bool conformes, std::vector<int16_t>* first,
              std::vector<int16_t>* last, std::vector<int16_t>* pages) const
    requires OrderedEntry<E>;
  // The record table of the loaded page: the start of every record, when
  // every record's end can be found (the page is then searched by binary
  // search over its records). False when it has none.
  bool IndexeLaPage(std::vector<uint32_t>* starts, std::shared_ptr<const void>* entries,
                    size_t* entryBytes) const;
  // With a record table: the first record of the page that answers the key
  // (binary search), or null.
  const BYTE* PremierIndexe(const E& key) const
    requires OrderedEntry<E>;
  bool Indexee() const { return page_->page() && page_->page()->indexed(); }
  size_t MemesEntrees(size_t r, const BYTE* p, size_t length) const;

  std::shared_ptr<const CQXTablePages<E>> directory_;
  std::unique_ptr<CQXPageIndex<E, I>> page_;
  Catalogue& catalogue_;
  std::string indexName_;
  I infoProto_;
  E entreeProto_;
  mutable bool damaged_ = false;  // set by a decoder that met a malformed record
};

// The (entry, info) pairs the reader is compiled for (indexdicho.cc).
template <class E, class I>
inline constexpr bool kReaderInstance = false;
template <>
inline constexpr bool kReaderInstance<CQXEntreeChaine, CQXInfoSensPertinence> = true;
template <>
inline constexpr bool kReaderInstance<CQXEntreeChaine, CQXInfoSens> = true;
template <>
inline constexpr bool kReaderInstance<CQXEntreeChaine, CQXInfoChaine> = true;
template <>
inline constexpr bool kReaderInstance<CQXEntreeChaine, CQXInfoID> = true;
template <>
inline constexpr bool kReaderInstance<CQXEntreeChaine, CQXInfoArticle> = true;
template <>
inline constexpr bool kReaderInstance<CQXEntreeID, CQXInfoArticle> = true;
template <>
inline constexpr bool kReaderInstance<CQXEntreeID, CQXInfoChaine> = true;
template <>
inline constexpr bool kReaderInstance<CQXEntreeValeur, CQXInfoSensPertinence> = true;
template <>
inline constexpr bool kReaderInstance<CQXEntreeValeur, CQXInfoID> = true;
template <>
inline constexpr bool kReaderInstance<CQXEntreeBaseID, CQXInfoChaine> = true;

}  // namespace qx::engine

using qx::engine::CQXIndexDicho;
