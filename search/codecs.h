// Text encodings of the analysis strings exchanged with the host, and of
// the integer and code lists of the label lookups. All strings are 8-bit
// (Windows-1252); the functions are pure and never fail.
//
//   words      w1 "/" w2 "/" ...                 (EncodeMots with "/")
//   codes      one byte per 16-bit code: (code & 0xFF) + 1, modulo 256
//   forms      per word: f1 "|" f2 "|" ... "/"   (a form " " = no form)
//   integers   "%d|" per value
//
// Decoders append to their output (they do not clear it) and drop empty
// pieces, so "a//b" and "a/b/" both give the pieces a and b.
#pragma once

#include <qx/com.h>

#include <string>
#include <string_view>
#include <vector>

namespace qx::search {

// Each string followed by `separator`.
std::string EncodeMots(const std::vector<std::string>& words, std::string_view separator);
// Splits at any byte of `separators`; empty pieces are dropped.
void DecoupeChaine(std::string_view text, std::string_view separators,
                   std::vector<std::string>* pieces);
// One byte per code: its low byte plus 1.
std::string EncodeCodes(const std::vector<WORD>& codes);
// One code per byte: the byte read as a signed char, minus 1 (0x01 -> 0,
// 0x80 -> 0xFF7F): codes 0 to 126 come back unchanged after EncodeCodes.
void DecodeCodes(std::string_view text, std::vector<WORD>* codes);
// Per group: each form followed by "|", then "/".
std::string EncodeFormes(const std::vector<std::vector<std::string>>& groups);
// Split at "/" into groups, each split at "|" into forms (empty pieces
// dropped at both levels: "//" makes no group, "|/" one group without
// forms).
void DecodeFormes(std::string_view text, std::vector<std::vector<std::string>>* groups);
// Split at "|", each piece read as a decimal integer as atoi reads it
// (leading blanks, sign, digits; no digit reads 0).
void DecodeEntiers(std::string_view text, std::vector<UINT>* values);
// Each value formatted "%d|" (so values above 2^31 - 1 print negative).
std::string EncodeEntiers(const std::vector<UINT>& values);

}  // namespace qx::search
