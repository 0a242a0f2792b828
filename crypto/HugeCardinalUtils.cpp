#include "crypto/HugeCardinalUtils.h"

#include <algorithm>
#include <cstdio>

#include "crypto/CryptoFramework.h"

namespace crypto {

// ---------------------------------------------------------------------------
// Small primes

std::vector<std::uint32_t> ComputeSmallPrimes(int SieveSize, int Count) {
    std::vector<bool> marked(static_cast<std::size_t>(std::max(SieveSize, 0)), false);
    std::vector<std::uint32_t> primes;
    for (int i = 2; i < SieveSize && static_cast<int>(primes.size()) < Count; ++i) {
        if (marked[static_cast<std::size_t>(i)]) continue;
        primes.push_back(static_cast<std::uint32_t>(i));
        for (int j = i * 2; j < SieveSize; j += i) marked[static_cast<std::size_t>(j)] = true;
    }
    if (static_cast<int>(primes.size()) < Count) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "EratosthenesSieveSize value (%d) too small for required number of pre-computed "
                      "small primes (%d primes)",
                      SieveSize, Count);
        throw rtl::Exception(std::string(text));
    }
    return primes;
}

const std::array<std::uint32_t, NumberOfSmallPrimes>& SmallPrimes() {
    static const auto table = [] {
        std::array<std::uint32_t, NumberOfSmallPrimes> t{};
        const auto primes = ComputeSmallPrimes(EratosthenesSieveSize, NumberOfSmallPrimes);
        std::copy(primes.begin(), primes.end(), t.begin());
        return t;
    }();
    return table;
}

namespace {

// Built at start-up, as the rest of the library expects the table to be ready.
[[maybe_unused]] const auto& SmallPrimesAtStartUp = SmallPrimes();

// A signed number as the inverse computations need it: a magnitude and a sign.
struct TSigned {
    THugeCardinalPtr Mag;
    bool Positive = true;
};

THugeCardinalPtr Sum(const THugeCardinal& A, const THugeCardinal& B) {
    auto r = A.CloneSized(std::max(A.BitLength(), B.BitLength()) + 1);
    r->Add(B);
    return r;
}

THugeCardinalPtr Difference(const THugeCardinal& Larger, const THugeCardinal& Smaller) {
    auto r = Larger.Clone();
    r->Subtract(Smaller);
    return r;
}

// X - Q × Y on signed values.
TSigned MinusProduct(const TSigned& X, const THugeCardinal& Q, const TSigned& Y) {
    auto qy = Q.Multiply(*Y.Mag);
    const bool qyPositive = Y.Positive || qy->isZero();
    TSigned r;
    if (X.Positive == qyPositive) {
        // Same signs: the difference of the magnitudes.
        if (X.Mag->Compare(*qy) != rLessThan) {
            r.Mag = Difference(*X.Mag, *qy);
            r.Positive = X.Positive;
        } else {
            r.Mag = Difference(*qy, *X.Mag);
            r.Positive = !X.Positive;
        }
    } else {
        // Different signs: the magnitudes add up, with the sign of X.
        r.Mag = Sum(*X.Mag, *qy);
        r.Positive = X.Positive;
    }
    if (r.Mag->isZero()) r.Positive = true;
    return r;
}

bool IsOne(const THugeCardinal& X) { return X.CompareSmall(1) == rEqualTo; }

bool ProductModIsOne(const THugeCardinal& A, const THugeCardinal& B, const THugeCardinal& M) {
    if (M.isZero()) return false;
    return IsOne(*A.Multiply(B)->Modulo(M));
}

THugeCardinalPtr MinusOne(const THugeCardinal& X) {
    auto r = X.Clone();
    r->Increment(-1);
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// gcd, lcm

THugeCardinalPtr GreatestCommonDivisor(THugeCardinal& A, THugeCardinal& B) {
    int shift = 0;
    const THugeCardinal* result = nullptr;
    for (;;) {
        if (A.isZero()) {
            result = &B;
            break;
        }
        if (B.isZero()) {
            result = &A;
            break;
        }
        const bool aOdd = A.isOdd(), bOdd = B.isOdd();
        if (!aOdd && !bOdd) {
            A.MulPower2(-1);
            B.MulPower2(-1);
            ++shift;
        } else if (aOdd && !bOdd) {
            B.MulPower2(-1);
        } else if (!aOdd && bOdd) {
            A.MulPower2(-1);
        } else {
            const TCompareResult c = A.Compare(B);
            if (c == rEqualTo) {
                result = &A;
                break;
            }
            THugeCardinal& larger = c == rGreaterThan ? A : B;
            larger.Subtract(c == rGreaterThan ? B : A);
            larger.MulPower2(-1);
        }
    }
    auto g = result->CloneSized(shift + result->BitLength());
    g->MulPower2(shift);
    return g;
}

THugeCardinalPtr LeastCommonMultiple(THugeCardinal& A, THugeCardinal& B) {
    auto product = A.Multiply(B);
    auto g = GreatestCommonDivisor(A, B);
    if (IsOne(*g)) return product;
    THugeCardinalPtr quotient, remainder;
    product->Divide(*g, quotient, remainder);
    CryptoAssert(remainder->isZero(), "function lcm failed.");
    return quotient;
}

bool AreCoprime(THugeCardinal& A, THugeCardinal& B) { return IsOne(*GreatestCommonDivisor(A, B)); }

// ---------------------------------------------------------------------------
// Primality

bool FermatProbablePrime(const THugeCardinal& N, bool& Aborted, const TProgress& OnProgress) {
    Aborted = false;
    if (N.CompareSmall(4) == rLessThan) return true;
    auto a = THugeCardinal::CreateZero(N.BitLength(), N.Pool());
    do {
        a->Random(N);
    } while (a->CompareSmall(2) == rLessThan);
    Aborted = !a->PowerMod(*MinusOne(N), N, OnProgress);
    return IsOne(*a);
}

bool HasSmallFactor(const THugeCardinal& N) {
    if (!N.isOdd()) return true;
    const bool small = N.isSmall();
    const std::uint64_t n = N.ExtractSmall();
    const auto& primes = SmallPrimes();
    for (std::size_t i = 1; i < primes.size(); ++i) {
        if (small && primes[i] >= n) break;
        if (N.ModSmall(primes[i]) == 0) return true;
    }
    return false;
}

bool IsSmooth(const THugeCardinal& N) {
    if (N.isZero()) return true;
    auto cofactor = N.Clone();
    while (!cofactor->isOdd()) cofactor->MulPower2(-1);
    const auto& primes = SmallPrimes();
    for (std::size_t i = 1; i < primes.size(); ++i) {
        const std::uint32_t p = primes[i];
        if (cofactor->CompareSmall(p) != rGreaterThan) break;
        auto prime = THugeCardinal::CreateSmall(p, 64, N.Pool());
        while (cofactor->CompareSmall(p) == rGreaterThan && cofactor->ModSmall(p) == 0) {
            THugeCardinalPtr q, r;
            cofactor->Divide(*prime, q, r);
            cofactor = std::move(q);
        }
    }
    return cofactor->BitLength() <= 16;
}

bool RandomPrime(int Bits, int Rounds, TMemoryStreamPoolRef Pool, int& Count, THugeCardinalPtr& Prime,
                 const TOnCandidate& OnCandidate, const TProgress& OnProgress) {
    static constexpr int Wheel[8] = {6, 4, 2, 4, 2, 2, 6, 2};
    Prime.reset();
    Rounds = std::clamp(Rounds, 1, 20);
    auto candidate = THugeCardinal::CreateRandom(Bits, Bits + 2, true, Pool);
    candidate->Increment(static_cast<std::int64_t>(31 - candidate->ModSmall(30)));
    for (int step = 0;; step = (step + 1) % 8) {
        bool passed = false, aborted = false;
        if (!HasSmallFactor(*candidate)) {
            passed = true;
            for (int round = 0; round < Rounds; ++round) {
                if (!FermatProbablePrime(*candidate, aborted, OnProgress) || aborted) {
                    passed = false;
                    break;
                }
            }
        }
        ++Count;
        if (!aborted && OnCandidate) OnCandidate(Count);
        if (aborted) return false;
        if (passed) {
            Prime = std::move(candidate);
            return true;
        }
        candidate->Increment(Wheel[step]);
    }
}

// ---------------------------------------------------------------------------
// Inverses

THugeCardinalPtr ModularInverse(const THugeCardinal& A, const THugeCardinal& M, bool& Ok) {
    Ok = false;
    auto r0 = M.Clone();
    auto r1 = A.CloneSized(std::max(A.BitLength(), M.BitLength()));
    TSigned x0{THugeCardinal::CreateZero(M.BitLength(), M.Pool()), true};
    TSigned x1{THugeCardinal::CreateSmall(1, M.BitLength(), M.Pool()), true};
    while (r1->CompareSmall(1) == rGreaterThan) {
        THugeCardinalPtr q, r;
        r0->Divide(*r1, q, r);
        r0 = std::move(r1);
        r1 = std::move(r);
        TSigned next = MinusProduct(x0, *q, x1);
        x0 = std::move(x1);
        x1 = std::move(next);
    }
    auto x = std::move(x1.Mag);
    Ok = ProductModIsOne(*x, A, M);
    if (!Ok && x->Compare(M) != rGreaterThan) {
        x = Difference(M, *x);
        Ok = ProductModIsOne(*x, A, M);
    }
    if (!Ok) {
        THugeCardinalPtr X, Y, G;
        bool xPositive = true, yPositive = true;
        const bool euclid = ExtendedEuclid(A, M, X, Y, xPositive, yPositive, G);
        if (!xPositive && X->Compare(M) != rGreaterThan) X = Difference(M, *X);
        x = std::move(X);
        Ok = euclid && ProductModIsOne(*x, A, M);
    }
    return x;
}

bool ExtendedEuclid(const THugeCardinal& A, const THugeCardinal& M, THugeCardinalPtr& X, THugeCardinalPtr& Y,
                    bool& XPositive, bool& YPositive, THugeCardinalPtr& G) {
    const int bits = std::max(A.BitLength(), M.BitLength());
    auto r0 = A.CloneSized(bits);
    auto r1 = M.CloneSized(bits);
    TSigned s0{THugeCardinal::CreateSmall(1, bits, A.Pool()), true};
    TSigned s1{THugeCardinal::CreateZero(bits, A.Pool()), true};
    TSigned t0{THugeCardinal::CreateZero(bits, A.Pool()), true};
    TSigned t1{THugeCardinal::CreateSmall(1, bits, A.Pool()), true};
    while (!r1->isZero()) {
        THugeCardinalPtr q, r;
        r0->Divide(*r1, q, r);
        r0 = std::move(r1);
        r1 = std::move(r);
        TSigned s = MinusProduct(s0, *q, s1);
        s0 = std::move(s1);
        s1 = std::move(s);
        TSigned t = MinusProduct(t0, *q, t1);
        t0 = std::move(t1);
        t1 = std::move(t);
    }
    X = std::move(s0.Mag);
    XPositive = s0.Positive;
    Y = std::move(t0.Mag);
    YPositive = t0.Positive;
    // G := A × X + M × Y, formed with the signs.
    TSigned ax{A.Multiply(*X), XPositive};
    auto one = THugeCardinal::CreateSmall(1, 64, A.Pool());
    TSigned minusMy{M.Multiply(*Y), !YPositive};
    TSigned g = MinusProduct(ax, *one, minusMy);
    G = std::move(g.Mag);
    return g.Positive && IsOne(*G);
}

// ---------------------------------------------------------------------------
// RSA key numbers

bool CheckRSANumbers(const THugeCardinal& N, const THugeCardinal& E, const THugeCardinal& D,
                     const THugeCardinal* Lambda) {
    try {
        if (Lambda && !ProductModIsOne(E, D, *Lambda)) return false;
        auto m = THugeCardinal::CreateZero(N.BitLength(), N.Pool());
        m->Random(N);
        auto c = m->Clone();
        c->PowerMod(E, N);
        c->PowerMod(D, N);
        return c->Compare(*m) == rEqualTo;
    } catch (const std::exception&) {
        return false;
    }
}

bool CheckRSACRTNumbers(const THugeCardinal& N, const THugeCardinal& E, const THugeCardinal& D,
                        const THugeCardinal& InverseQ, const THugeCardinal& ExponentModFactorQ,
                        const THugeCardinal& ExponentModFactorP, const THugeCardinal& FactorQ,
                        const THugeCardinal& FactorP) {
    try {
        auto pm1 = MinusOne(FactorP);
        auto qm1 = MinusOne(FactorQ);
        if (D.Modulo(*pm1)->Compare(ExponentModFactorP) != rEqualTo) return false;
        if (D.Modulo(*qm1)->Compare(ExponentModFactorQ) != rEqualTo) return false;
        bool ok = false;
        auto inverse = ModularInverse(FactorQ, FactorP, ok);
        if (!ok || inverse->Compare(InverseQ) != rEqualTo) return false;
        if (!ProductModIsOne(InverseQ, FactorQ, FactorP)) return false;
        if (FactorP.Multiply(FactorQ)->Compare(N) != rEqualTo) return false;
        auto a = pm1->Clone();
        auto b = qm1->Clone();
        auto lambda = LeastCommonMultiple(*a, *b);
        if (!ProductModIsOne(E, D, *lambda)) return false;

        auto m = THugeCardinal::CreateRandom(N.BitLength(), N.BitLength(), false, N.Pool());
        m->Assign(*m->Modulo(N));
        auto plain = m->Clone();
        auto crt = m->Clone();
        plain->PowerMod(D, N);
        crt->PowerMod_WithChineseRemainderAlgorithm(D, N, &FactorP, &FactorQ, &ExponentModFactorP,
                                                    &ExponentModFactorQ, &InverseQ);
        return plain->Compare(*crt) == rEqualTo;
    } catch (const std::exception&) {
        return false;
    }
}

void GenerateRSANumbers(int RequiredBitLengthOfN, THugeCardinalPtr& N, THugeCardinalPtr& E, bool& Aborted,
                        int& Count, TMemoryStreamPoolRef Pool, int Rounds, const TOnCandidate& OnCandidate,
                        const TProgress& OnProgress, THugeCardinalPtr& InverseQ,
                        THugeCardinalPtr& ExponentModFactorQ, THugeCardinalPtr& ExponentModFactorP,
                        THugeCardinalPtr& FactorQ, THugeCardinalPtr& FactorP, THugeCardinalPtr& Lambda,
                        THugeCardinalPtr& D, std::uint64_t DefaultE) {
    const int L = RequiredBitLengthOfN;
    CryptoAssert(L >= 32, "RequiredBitLengthOfN too small.");
    CryptoAssert(L <= 32768, "RequiredBitLengthOfN absurdly large.");
    CryptoAssert(L - BitLength64(DefaultE) >= 16, "RequiredBitLengthOfN too small for n.");
    const int qBits = L / 2 - 2;
    const int pBits = L - qBits;

    Aborted = false;
    auto clear = [&] {
        for (THugeCardinalPtr* x : {&N, &InverseQ, &ExponentModFactorQ, &ExponentModFactorP, &FactorQ, &FactorP,
                                    &Lambda, &D})
            x->reset();
    };
    clear();
    try {
        for (;;) {
            clear();
            if (!RandomPrime(pBits, Rounds, Pool, Count, FactorP, OnCandidate, OnProgress)) {
                Aborted = true;
                break;
            }
            auto pm1 = MinusOne(*FactorP);
            if (IsSmooth(*pm1)) continue;
            if (!RandomPrime(qBits, Rounds, Pool, Count, FactorQ, OnCandidate, OnProgress)) {
                Aborted = true;
                break;
            }
            auto qm1 = MinusOne(*FactorQ);
            if (IsSmooth(*qm1)) continue;
            {
                auto a = pm1->Clone();
                auto b = qm1->Clone();
                Lambda = LeastCommonMultiple(*a, *b);
            }
            N = FactorP->Multiply(*FactorQ);
            if (L - N->BitLength() >= 16) continue;
            if (!E) E = THugeCardinal::CreateSmall(DefaultE, 64, Pool);
            {
                auto e = E->Clone();
                auto lambda = Lambda->Clone();
                if (!AreCoprime(*e, *lambda)) continue;
            }
            bool ok = false;
            D = ModularInverse(*E, *Lambda, ok);
            if (D->BitLength() < N->BitLength() / 4 + 4) continue;
            if (!CheckRSANumbers(*N, *E, *D, Lambda.get())) continue;
            ExponentModFactorP = D->Modulo(*pm1);
            ExponentModFactorQ = D->Modulo(*qm1);
            InverseQ = ModularInverse(*FactorQ, *FactorP, ok);
            if (CheckRSACRTNumbers(*N, *E, *D, *InverseQ, *ExponentModFactorQ, *ExponentModFactorP, *FactorQ,
                                   *FactorP))
                return;
        }
    } catch (...) {
        clear();
        throw;
    }
    clear();
}

}  // namespace crypto
