// Number theory and RSA key generation. Expected values come from Python's
// integers (hugecardinal_fixtures.py, rsa_check.py) and from openssl prime.
#include "crypto/HugeCardinalUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/CryptoFramework.h"
#include "tests/crypto/HugeCardinalTestUtil.h"

using namespace crypto;
using namespace crypto_test;

namespace {

// Wraps a machine integer for the worked examples, where the expected results can be checked by
// hand.
THugeCardinalPtr Small(std::uint64_t v) { return THugeCardinal::CreateSimple(v); }

// Runs rsa_check.py over the given numbers; "ok" when every relation holds.
std::string PythonCheckKey(const std::vector<std::pair<const char*, const THugeCardinal*>>& numbers) {
    // Builds one line per number, its name and then its hexadecimal digits. The script is given
    // /dev/stdin as its file, so the numbers travel through the pipe and need no temporary file.
    std::string text;
    for (auto& [n, x] : numbers) text += std::string(n) + " " + crypto_test::Hex(*x) + "\n";
    auto lines = RunPython(ScriptPath("rsa_check.py"), {"/dev/stdin"}, text);
    return lines.empty() ? "no answer" : lines.front();
}

// Asks the openssl command line whether a number is prime.
bool OpenSslSaysPrime(const THugeCardinal& x) {
    // Only the tool's text is examined, so a run that prints nothing counts as "not prime" and
    // makes the caller's expectation fail.
    const std::string out = vktest::RunCommand({"openssl", "prime", "-hex", crypto_test::Hex(x)}).Out;
    return out.find("is prime") != std::string::npos && out.find("not prime") == std::string::npos;
}

}  // namespace

TEST(NumberTheory, SmallPrimesAreTheFirst200Primes) {
    const auto& primes = SmallPrimes();
    EXPECT_EQ(primes.front(), 2u);
    EXPECT_EQ(primes.back(), 1223u);
    const auto py = RunPython(ScriptPath("hugecardinal_fixtures.py"), {"--small-primes"});
    ASSERT_EQ(py.size(), 1u);
    std::string mine;
    // Joins with single spaces and no trailing one, because the whole line is compared with the
    // script's as text.
    for (auto p : primes) mine += (mine.empty() ? "" : " ") + std::to_string(p);
    EXPECT_EQ(mine, py.front());
}

TEST(NumberTheory, TooSmallSieveRaisesItsText) {
    try {
        // There are only 25 primes below 100, so a sieve of that size cannot supply 200.
        ComputeSmallPrimes(100, 200);
        FAIL() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(),
                     "EratosthenesSieveSize value (100) too small for required number of pre-computed small "
                     "primes (200 primes)");
    }
}

TEST(NumberTheory, GcdLcmAndInverseMatchPython) {
    // Without cases the loop below would pass without checking anything.
    EXPECT_FALSE(Cases("gcd").empty());
    for (const auto& c : Cases("gcd")) {
        auto a = FromHex(c[0]), b = FromHex(c[1]);
        EXPECT_EQ(Hex(*GreatestCommonDivisor(*a, *b)), c[2]) << Where(c);
        // Fresh operands keep this check independent of whatever the gcd call did to a and b.
        auto a2 = FromHex(c[0]), b2 = FromHex(c[1]);
        EXPECT_EQ(AreCoprime(*a2, *b2), c[2] == "1") << Where(c);
    }
    for (const auto& c : Cases("lcm")) {
        auto a = FromHex(c[0]), b = FromHex(c[1]);
        EXPECT_EQ(Hex(*LeastCommonMultiple(*a, *b)), c[2]) << Where(c);
    }
    for (const auto& c : Cases("modinv")) {
        auto a = FromHex(c[0]), m = FromHex(c[1]);
        bool ok = true;
        auto x = ModularInverse(*a, *m, ok);
        // The fixture writes "none" where a and m share a factor, which is when no inverse exists.
        EXPECT_EQ(ok, c[2] != "none") << Where(c);
        if (ok) {
            EXPECT_EQ(crypto_test::Hex(*x), c[2]) << Where(c);
        }

        THugeCardinalPtr X, Y, G;
        bool xPos = false, yPos = false;
        const bool euclid = ExtendedEuclid(*a, *m, X, Y, xPos, yPos, G);
        EXPECT_EQ(euclid, c[2] != "none") << Where(c);
        if (euclid) {
            // X is the inverse up to its sign.
            auto inv = xPos ? X->Clone() : FromHex(Hex(*m));
            // X holds a magnitude and xPos its sign, so a negative coefficient is turned into m -
            // X. For a = 3 and m = 7, 3 * (-2) + 7 * 1 = 1 gives X = 2 with xPos false, and 7 - 2
            // = 5 is the inverse, as 3 * 5 = 15 leaves 1.
            if (!xPos) inv->Subtract(*X);
            EXPECT_EQ(Hex(*inv->Modulo(*m)), c[2]) << Where(c);
        }
    }
}

TEST(NumberTheory, WorkedExamples) {
    struct GcdCase {
        std::uint64_t a, b, gcd, lcm;
    };
    for (auto c : std::vector<GcdCase>{{12, 18, 6, 36}, {0, 5, 5, 0}, {4, 6, 2, 12}, {17, 17, 17, 17}, {1, 9, 1, 9}}) {
        auto a = Small(c.a), b = Small(c.b);
        EXPECT_EQ(GreatestCommonDivisor(*a, *b)->ExtractSmall(), c.gcd) << c.a << "," << c.b;
        // The lcm is compared for nonzero pairs only; the row with 0 checks just its gcd.
        if (c.a && c.b) {
            auto a2 = Small(c.a), b2 = Small(c.b);
            EXPECT_EQ(LeastCommonMultiple(*a2, *b2)->ExtractSmall(), c.lcm) << c.a << "," << c.b;
        }
    }
    bool ok = false;
    EXPECT_EQ(ModularInverse(*Small(3), *Small(7), ok)->ExtractSmall(), 5u);
    EXPECT_TRUE(ok);
    // 6 and 9 share the factor 3, so there is no inverse. ok is still true from the call before,
    // which proves that a failure clears it.
    ModularInverse(*Small(6), *Small(9), ok);
    EXPECT_FALSE(ok);

    // 0 and 1 pass as "probably prime" along with 2 and 3, so a caller that can meet such values
    // must exclude them itself. aborted starts true to show that the function resets it.
    for (std::uint64_t v : {0, 1, 2, 3}) {
        bool aborted = true;
        EXPECT_TRUE(FermatProbablePrime(*Small(v), aborted)) << v;
        EXPECT_FALSE(aborted);
    }

    struct FactorCase {
        std::uint64_t n;
        bool hasSmallFactor;
    };
    // The odd table primes 3 and 1223 do not count as having a small factor, but 2 does, like
    // other even numbers. 1229 is the first prime beyond the table: 1223 * 1229 is caught through
    // 1223, while 1229 * 1231 slips through.
    for (auto c : std::vector<FactorCase>{
             {3, false}, {1223, false}, {1229, false}, {9, true}, {2, true}, {1024, true}, {1223ull * 1229, true},
             {1229ull * 1231, false}}) {
        EXPECT_EQ(HasSmallFactor(*Small(c.n)), c.hasSmallFactor) << c.n;
    }
    struct SmoothCase {
        std::uint64_t n;
        bool smooth;
    };
    // What matters is the part left once the table primes are divided out, not the largest prime
    // factor. A remainder of 65521 still passes and 65537 does not. 1229 * 1231 * 1237 has only
    // modest factors, but none is in the table, so about 1.87 billion remains and it fails.
    for (auto c : std::vector<SmoothCase>{{(1ull << 20) * 3, true},
                                          {2 * 65521ull, true},
                                          {2 * 65537ull, false},
                                          {3ull * 5 * 7 * 1223 * 1223 * 1223, true},
                                          {1229ull * 1231 * 1237, false}}) {
        EXPECT_EQ(IsSmooth(*Small(c.n)), c.smooth) << c.n;
    }
}

TEST(NumberTheory, FermatTellsPrimesFromComposites) {
    // 2^127 - 1 and 2^521 - 1 are Mersenne primes; the composites have no small factor.
    auto m127 = FromHex(std::string("7") + std::string(31, 'F'));
    // A leading 1 and 130 digits of four bits give 521 one bits.
    auto m521 = FromHex(std::string("1") + std::string(130, 'F'));
    bool aborted = false;
    EXPECT_TRUE(FermatProbablePrime(*m127, aborted));
    EXPECT_TRUE(FermatProbablePrime(*m521, aborted));
    auto composite = m127->Multiply(*m521);
    EXPECT_FALSE(FermatProbablePrime(*composite, aborted));
    // Both factors are far beyond the table, so the rejection above is the work of the Fermat test
    // and not of trial division.
    EXPECT_FALSE(HasSmallFactor(*composite));
    EXPECT_FALSE(aborted);

    // An abort through the exponentiation progress is reported.
    (void)FermatProbablePrime(*m521, aborted,
                              [](THugeCardinal*, std::int64_t, std::int64_t, bool& stop) { stop = true; });
    // The callback's stop flag has to travel out through aborted. The return value is discarded,
    // as an interrupted test says nothing about the number.
    EXPECT_TRUE(aborted);
}

TEST(NumberTheory, RandomPrimesAreOpenSslPrimesOnTheWheel) {
    int count = 0, reported = 0;
    // The sizes run from tiny numbers to several machine words, with 64 and 65 on either side of a
    // 64-bit boundary.
    for (int bits : {4, 5, 16, 64, 65, 256}) {
        THugeCardinalPtr prime;
        ASSERT_TRUE(RandomPrime(bits, 5, nullptr, count, prime, [&](int n) { reported = n; }));
        ASSERT_TRUE(prime);
        // Only a lower bound is checked, so a prime longer than requested would also be accepted.
        EXPECT_GE(prime->BitLength(), bits) << "top bit " << bits - 1 << " must be set";
        // The eight residues listed are those that share no factor with 30 = 2 * 3 * 5. A prime
        // above 5 must leave one of them; the smallest four-bit prime, 11, leaves 11.
        const std::uint64_t r = prime->ModSmall(30);
        EXPECT_TRUE(r == 1 || r == 7 || r == 11 || r == 13 || r == 17 || r == 19 || r == 23 || r == 29) << r;
        EXPECT_TRUE(OpenSslSaysPrime(*prime)) << Hex(*prime);
    }
    EXPECT_GE(count, 6);
    EXPECT_EQ(reported, count);

    // The pointer starts out filled, so the null check afterwards proves that an aborted search
    // clears it.
    THugeCardinalPtr prime = Small(1);
    EXPECT_FALSE(RandomPrime(256, 5, nullptr, count, prime, nullptr,
                             [](THugeCardinal*, std::int64_t, std::int64_t, bool& stop) { stop = true; }));
    EXPECT_FALSE(prime);
}

TEST(NumberTheory, GeneratedKeysPassTheirChecksAndPython) {
    for (int bits : {512, 1024}) {
        THugeCardinalPtr n, e, inverseQ, dq, dp, q, p, lambda, d;
        bool aborted = true;
        int count = 0;
        GenerateRSANumbers(bits, n, e, aborted, count, NewMemoryStreamPool(), 5, nullptr, nullptr, inverseQ, dq, dp,
                           q, p, lambda, d, 65537);
        ASSERT_FALSE(aborted);
        ASSERT_TRUE(n && e && d && p && q && dp && dq && inverseQ && lambda);
        // Multiplying two numbers can fall one bit short of the sum of their lengths, hence the
        // allowance of one bit.
        EXPECT_GE(n->BitLength(), bits - 1);
        EXPECT_LE(n->BitLength(), bits);
        EXPECT_EQ(e->CompareSmall(65537), rEqualTo);
        // The split is uneven and p is the longer factor: for 512 bits, q has at least 254 bits
        // and p at least 512 - 254 = 258.
        EXPECT_GE(p->BitLength(), bits - (bits / 2 - 2));
        EXPECT_GE(q->BitLength(), bits / 2 - 2);
        EXPECT_GT(count, 0);
        EXPECT_TRUE(CheckRSANumbers(*n, *e, *d, lambda.get()));
        EXPECT_TRUE(CheckRSACRTNumbers(*n, *e, *d, *inverseQ, *dq, *dp, *q, *p));
        EXPECT_EQ(PythonCheckKey({{"n", n.get()}, {"e", e.get()}, {"d", d.get()}, {"p", p.get()}, {"q", q.get()},
                                  {"dp", dp.get()}, {"dq", dq.get()}, {"qinv", inverseQ.get()}}),
                  "ok")
            << bits;

        // Each damaged number is caught by the checks.
        auto badD = d->Clone();
        // d is odd, being invertible modulo the even lambda. Adding 2 keeps it odd, so the damage
        // must be found through the relation between e and d and not by parity.
        badD->Increment(2);
        EXPECT_FALSE(CheckRSANumbers(*n, *e, *badD, lambda.get()));
        // lambda is optional; without it the check must still notice the wrong exponent.
        EXPECT_FALSE(CheckRSANumbers(*n, *e, *badD, nullptr));
        EXPECT_FALSE(CheckRSACRTNumbers(*n, *e, *badD, *inverseQ, *dq, *dp, *q, *p));
        auto badQinv = inverseQ->Clone();
        // q * (inverseQ + 1) leaves 1 + q modulo p instead of 1, so the coefficient no longer
        // fits.
        badQinv->Increment(1);
        EXPECT_FALSE(CheckRSACRTNumbers(*n, *e, *d, *badQinv, *dq, *dp, *q, *p));
        auto badDp = dp->Clone();
        badDp->Increment(1);
        EXPECT_FALSE(CheckRSACRTNumbers(*n, *e, *d, *inverseQ, *dq, *badDp, *q, *p));
    }
}

TEST(NumberTheory, KeyGenerationAbortsCleanly) {
    THugeCardinalPtr n, e, inverseQ, dq, dp, q, p, lambda, d;
    bool aborted = false;
    int count = 0;
    GenerateRSANumbers(512, n, e, aborted, count, nullptr, 5, nullptr,
                       [](THugeCardinal*, std::int64_t, std::int64_t, bool& stop) { stop = true; }, inverseQ, dq,
                       dp, q, p, lambda, d, 65537);
    EXPECT_TRUE(aborted);
    // After an abort these eight outputs must be null, so that no caller takes up half a key. e is
    // left out of the condition.
    EXPECT_FALSE(n || d || p || q || dp || dq || inverseQ || lambda);
}

TEST(NumberTheory, KeyLengthAssertions) {
    struct Case {
        int bits;
        std::uint64_t e;
        const char* text;
    };
    // The first two rows lie just outside the general limits. The third has an acceptable length
    // of 32 bits but too large an exponent for it, so the message depends on both arguments.
    for (auto c : std::vector<Case>{{31, 3, "RequiredBitLengthOfN too small."},
                                    {32769, 65537, "RequiredBitLengthOfN absurdly large."},
                                    {32, 65537, "RequiredBitLengthOfN too small for n."}}) {
        THugeCardinalPtr n, e, inverseQ, dq, dp, q, p, lambda, d;
        bool aborted = false;
        int count = 0;
        try {
            GenerateRSANumbers(c.bits, n, e, aborted, count, nullptr, 5, nullptr, nullptr, inverseQ, dq, dp, q, p,
                               lambda, d, c.e);
            ADD_FAILURE() << c.bits << ": no exception";
        } catch (const EAssertionFailed& ex) {
            // The three refusals share one exception type, so only the text shows which check
            // fired.
            EXPECT_STREQ(ex.what(), c.text);
        }
    }
}

TEST(NumberTheory, CrtPowerWorksWithFactorsInEitherOrder) {
    // Stored keys may list the smaller prime first; the CRT result must not depend on it.
    THugeCardinalPtr n, e, inverseQ, dq, dp, q, p, lambda, d;
    bool aborted = false;
    int count = 0;
    GenerateRSANumbers(512, n, e, aborted, count, nullptr, 5, nullptr, nullptr, inverseQ, dq, dp, q, p, lambda, d,
                       65537);
    ASSERT_FALSE(aborted);
    bool ok = false;
    // Swapping the factors also changes the coefficient: it is now the inverse of p modulo q, and
    // inverseQ would give wrong results.
    auto inverseP = ModularInverse(*p, *q, ok);  // the roles of p and q swapped
    ASSERT_TRUE(ok);
    // Several random values are tried because the recombination step depends on the residues. With
    // a first factor of 5 and a second of 11, residues 1 and 10 differ by -9, and adding 5 once
    // still leaves -4. Larger first factors never meet this.
    for (int i = 0; i < 20; ++i) {
        auto m = THugeCardinal::CreateZero(n->BitLength());
        m->Random(*n);
        // PowerMod overwrites the number it is called on, so both computations start from their
        // own clone of m.
        auto plain = m->Clone();
        plain->PowerMod(*d, *n);
        auto swapped = m->Clone();
        // The exponents move with their factors: dq belongs to q, now first, and dp to p.
        ASSERT_TRUE(swapped->PowerMod_WithChineseRemainderAlgorithm(*d, *n, q.get(), p.get(), dq.get(), dp.get(),
                                                                    inverseP.get()));
        EXPECT_EQ(swapped->Compare(*plain), rEqualTo);
    }
}
