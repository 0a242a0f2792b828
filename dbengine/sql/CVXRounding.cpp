#include "dbengine/sql/CVXRounding.h"

#include <cmath>
#include <cstdlib>

namespace dbengine {

long double RoundDecimal(std::int32_t Digits, std::int32_t Mode, long double Value) {
    return RoundDecimalWithTolerance(Digits, Mode, RoundTolerance, Value);
}

long double RoundDecimalWithTolerance(std::int32_t Digits, std::int32_t Mode, long double Tolerance,
                                      long double Value) {
    if (!std::isfinite(Value) || Mode < 1 || Mode > 9) return Value;
    // The power of ten by repeated multiplication; past 10^4932 it is
    // infinite anyway, so the loop stops there instead of running 2^31 times.
    long double p = 1;
    const std::int64_t magnitude = std::llabs(static_cast<long long>(Digits));
    for (std::int64_t i = 0; i < magnitude && std::isfinite(p); ++i) p *= 10;
    // Places beyond the range of the type: nothing to round, or nothing left
    // (n x infinity would be NaN).
    if (!std::isfinite(p)) return Digits > 0 ? Value : std::copysign(0.0L, Value);
    long double y, e;
    if (Digits >= 0) {
        y = Value * p;
        e = std::fabs(Value * Tolerance) * p;
    } else {
        y = Value / p;
        e = std::fabs(Value * Tolerance) / p;
    }
    auto R = [](long double t) { return std::nearbyint(t); };  // halves to even
    long double n;
    switch (Mode) {
        case 1: {
            const long double a = R(y - e), b = R(y + e);
            n = std::fmod(a, 2.0L) != 0 ? b : a;
            break;
        }
        case 2: n = R(y + e); break;
        case 3: n = R(y - e); break;
        case 4: n = R(std::fabs(y) - e); break;
        case 5: n = R(std::fabs(y) + e); break;
        case 6: n = R(y + e - 0.5L); break;
        case 7: n = R(y - e + 0.5L); break;
        case 8: n = R(std::fabs(y) + e - 0.5L); break;
        default: n = R(std::fabs(y) - e + 0.5L); break;
    }
    long double r = Digits >= 0 ? n / p : n * p;
    if (Value < 0 && (Mode == 4 || Mode == 5 || Mode == 8 || Mode == 9)) r = -r;
    return r;
}

}  // namespace dbengine
