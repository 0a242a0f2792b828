#pragma once
// Decimal rounding behind the SQL function ROUND: a floating-point number
// rounded to a number of decimal digits under one of nine modes, with a small
// relative tolerance so that a value whose binary form lies just beside a
// decimal half (2.675 is 2.67499999...) rounds as the decimal half does.
//
// Modes: 0 none, 1 HALFEVEN, 2 HALFPOS, 3 HALFNEG, 4 HALFDOWN, 5 HALFUP,
// 6 RNDNEG, 7 RNDPOS, 8 RNDDOWN, 9 RNDUP. A value that is not finite, mode 0
// and any mode outside 1-9 return the value unchanged; a digit count whose
// power of ten overflows returns the value (positive) or a zero (negative).

#include <bit>
#include <cstdint>

namespace dbengine {

// The relative tolerance ROUND uses (bit pattern 3CC3C0000001E5ED, 5.4817e-16).
inline const double RoundTolerance = std::bit_cast<double>(std::uint64_t{0x3CC3C0000001E5EDull});

long double RoundDecimal(std::int32_t Digits, std::int32_t Mode, long double Value);
long double RoundDecimalWithTolerance(std::int32_t Digits, std::int32_t Mode, long double Tolerance,
                                      long double Value);

}  // namespace dbengine
