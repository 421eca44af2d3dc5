// The names of the catalogue: its type storages, the streams the engine
// reads, and every index the searches read, with the record classes they
// are read with (docs/records.md, docs/pages.md). Names are exact and
// case-sensitive, as written to the storage API.
#pragma once

namespace qx::names {

// ---- type storages (level 1 of the catalogue) ----
inline constexpr char kIndexPrimaire[] = "IndexPrimaire";
inline constexpr char kIndexSecondaire[] = "IndexSecondaire";
inline constexpr char kIndexSecondaireListe[] = "IndexSecondaireListe";
inline constexpr char kIndexTertiaire[] = "IndexTertiaire";
inline constexpr char kIndexPrimaireDicho[] = "IndexPrimaireDicho";

// ---- streams ----
inline constexpr char kContent[] = "Content";      // base list / catalogue lists
inline constexpr char kArray[] = "Array";          // one base's part of a non-paged index
inline constexpr char kArrayIDL[] = "ArrayIDL";    // its identifiers
inline constexpr char kIndexPage[] = "IndexPage";  // page directory of a paged index

// ---- paged indexes: entry class -> info class ----
inline constexpr char kKeyword[] = "KEYWORD";                // chaine -> senspertinence
inline constexpr char kKeywordInverse[] = "KEYWORD_INVERSE"; // chaine (reversed) -> senspertinence
inline constexpr char kKeyword1[] = "KEYWORD1";              // chaine -> id (atlas entries)
inline constexpr char kValeur[] = "VALEUR";                  // valeur -> senspertinence
inline constexpr char kFFlechie[] = "FFlechie";              // chaine (inflected form) -> id
inline constexpr char kFCanon[] = "FCanon";                  // id (lemma) -> chaine
inline constexpr char kRech[] = "RECH";                      // chaine (form) -> chaine (theme)
inline constexpr char kTheGP[] = "THEGP";                    // chaine -> sens / senspertinence
inline constexpr char kRTheGP[] = "RTHEGP";                  // chaine (theme) -> sens / senspertinence
inline constexpr char kLibelle[] = "Libelle";                // baseid -> chaine (label record)
inline constexpr char kTitre[] = "Titre";                    // baseid -> chaine (title record)
inline constexpr char kSecondaire[] = "Secondaire";          // id -> article
inline constexpr char kKeywordFT[] = "KEYWORD_FT";           // chaine (word) -> id
inline constexpr char kKeywordFTInv[] = "KEYWORD_FT_INV";    // chaine (reversed word) -> id
inline constexpr char kOccurrenceFT[] = "OCCURRENCE_FT";     // id (word) -> article (occurrence)
inline constexpr char kChrono[] = "CHRONO";                  // valeur -> id
inline constexpr char kAdresse[] = "ADRESSE";                // chaine -> article
inline constexpr char kAdresseInv[] = "ADRESSE_INV";         // chaine (reversed) -> article
inline constexpr char kPositionFormat[] = "POS_%d";          // chaine (a letter) -> article
inline constexpr char kGraphie[] = "GRAPHIE";                // baseid -> chaine (spelling record)
inline constexpr char kDefGraphie[] = "DEFGRAPHIE";          // id -> article

// ---- non-paged indexes with a rule of their own ----
inline constexpr char kLibelleArray[] = "LIBELLE";  // loaded for one base, always under IndexPrimaire

}  // namespace qx::names
