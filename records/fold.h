// Letter folding of Windows-1252 text for the string entries. These tables
// are part of the index format (the folded text is stored in every string
// entry), so they are fixed here and never follow a locale.
//
//   case fold:   one byte -> one byte, upper-case letters to lower case
//                (A-Z, À-Þ except ×, Š Œ Ž Ÿ); every other byte unchanged.
//   full fold:   case fold, then accents removed: one byte -> one or two
//                bytes (é -> e, ç -> c, œ -> oe, æ -> ae, ß -> ss, þ -> th,
//                ÿ -> y, ƒ -> f ...); never produces 0x00 or 0xFF.
#pragma once

#include <qx/com.h>

#include <string>
#include <string_view>

namespace qx::records {

// The tables (fold.cc): lower[b]; full[2b], full[2b+1] (0 when one byte);
// accent[b] = 1 when the full fold of b differs from its case fold.
struct FoldTables {
  BYTE lower[256];
  BYTE full[512];
  BYTE accent[256];
};
extern const FoldTables kFoldTables;

inline BYTE FoldCase(BYTE b) { return kFoldTables.lower[b]; }
// The full fold of one byte: writes one or two bytes to out, returns how many.
inline int FoldFull(BYTE b, BYTE out[2]) {
  out[0] = kFoldTables.full[2 * b];
  out[1] = kFoldTables.full[2 * b + 1];
  return out[1] ? 2 : 1;
}
// True when the full fold of b differs from its case fold (b is accented or
// a ligature).
inline bool HasAccent(BYTE b) { return kFoldTables.accent[b] != 0; }

std::string FoldCaseText(std::string_view text);
std::string FoldFullText(std::string_view text);

// The French order of the string entries, on plain text: full folds first
// ("élan" beside "elan" and "Elfe"), then case folds, then raw bytes
// (unsigned). <0, 0, >0 as strcmp. Nothing is allocated.
int CompareFrench(std::string_view a, std::string_view b);
// Compares only the full folds (the first key of CompareFrench).
int CompareFolded(std::string_view a, std::string_view b);
// True when the full fold of `text` begins with the full fold of `prefix`
// (letter case and accents ignored): the texts that begin so form one run
// of the French order.
bool StartsFolded(std::string_view text, std::string_view prefix);

}  // namespace qx::records
