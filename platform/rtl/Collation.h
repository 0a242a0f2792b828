#pragma once
// The engine's string order and case mapping: one fixed rule, independent of
// locale, library versions and machine, because B-tree indexes store keys in
// this order on disk. Changing any weight below changes the order of stored
// indexes; treat the table in Collation.cpp as part of the file format.
//
// The rule (UTF-16 code units, no expansions, no ignorable characters):
//   Every unit has a primary weight, a secondary (accent) weight, a tertiary
//   (case) weight and a tie-break unit. Two texts compare by their primary
//   weights unit by unit (a text that is a prefix of the other is lower);
//   when all primaries are equal, the first differing secondary decides, then
//   the first differing tertiary, then the first differing tie-break unit.
//   Primary groups, lowest first: control characters; blanks, punctuation and
//   symbols (by code); the digits 0-9; Latin letters a-z (an accented or
//   capital letter shares its base letter's primary; æ, ð, ß, þ, ł and the
//   like sort right after their base letter); Greek; Cyrillic; every other
//   unit by its code. Accented letters sort after their plain letter; a small
//   letter sorts before its capital. Trailing blanks count.
//   Ignoring case drops the tertiary level and breaks ties on the lower-cased
//   units, so texts that differ only in case compare equal.
// The table covers U+0000-U+04FF (derived once from Unicode 14 character
// data and frozen); units above it sort by code and have no case mapping.
// Single-byte text is Windows-1252 and compares as its UTF-16 form.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/rtl/SysUtils.h"

namespace rtl {

// -1, 0 or 1.
int CompareTextW(std::u16string_view a, std::u16string_view b, bool ignoreCase);
int CompareTextA(std::string_view a, std::string_view b, bool ignoreCase);
// Two single characters compare equal under the rule.
bool SameCharW(char16_t a, char16_t b, bool ignoreCase);
bool SameCharA(char a, char b, bool ignoreCase);

// Per-unit case mapping (one unit in, one unit out; ß stays ß).
char16_t UpperCaseChar(char16_t c);
char16_t LowerCaseChar(char16_t c);
String UpperCaseW(std::u16string_view s);
String LowerCaseW(std::u16string_view s);
// Windows-1252 text: a byte whose mapped case has no Windows-1252 byte stays.
AnsiString UpperCaseA(std::string_view s);
AnsiString LowerCaseA(std::string_view s);
// The first N bytes of S cased where they lie, as UpperCaseA/LowerCaseA would.
void UpperCaseAInPlace(char* s, std::size_t n);
void LowerCaseAInPlace(char* s, std::size_t n);
// UpperCaseW(s) == Upper, without building the copy (Upper is upper-cased already).
bool UpperCaseEqualsW(std::u16string_view s, std::u16string_view Upper);
// UpperCaseW(a) == UpperCaseW(b), without building either copy.
bool SameUpperCaseW(std::u16string_view a, std::u16string_view b);
// UpperCaseA(a) == UpperCaseA(b), without building either copy.
bool SameUpperCaseA(std::string_view a, std::string_view b);

// Rank of each Windows-1252 byte in the case-sensitive order: the number of
// bytes that sort below it (a permutation of 0..255).
const std::uint8_t* AnsiCollationRanks();
// Dense rank (1 and up) of each Windows-1252 byte's primary weight, with or
// without case; bytes that share a primary share a rank. A text's ranks in
// unit order, 0 past its end, order texts as the comparison's first level
// does, so two texts whose ranks differ at some unit compare as those ranks;
// texts whose ranks agree still need CompareTextA.
const std::uint8_t* AnsiPrimaryRanks(bool ignoreCase);
// The first eight units of a single-byte text (ended by a zero byte or by
// size) as their ranks from AnsiPrimaryRanks, the first one highest, 0 past
// the end: two texts whose prefixes differ compare as their prefixes; equal
// prefixes leave the order to CompareTextA.
std::uint64_t AnsiPrimaryPrefix(const std::uint8_t* ranks, const std::uint8_t* text, std::size_t size);

}  // namespace rtl
