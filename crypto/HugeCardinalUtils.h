#pragma once
// Number theory for RSA key generation on THugeCardinal: the small-prime table,
// gcd and lcm, a Fermat primality test, trial division, random primes, modular
// inverses, and the routine that makes a complete RSA key with its self-checks.
//
// Every number these routines return is new and owned by the caller. Routines
// documented as using their arguments as work space alter them: pass copies.
// An abort through a progress event is not a failure: the routine reports it
// and returns no numbers.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "crypto/HugeCardinal.h"

namespace crypto {

constexpr int EratosthenesSieveSize = 2000;
constexpr int NumberOfSmallPrimes = 200;

// The first 200 primes, 2 to 1223, built once.
const std::array<std::uint32_t, NumberOfSmallPrimes>& SmallPrimes();
// The first Count primes from a sieve of SieveSize entries; raises rtl::Exception
// "EratosthenesSieveSize value (%d) too small for required number of pre-computed
// small primes (%d primes)" when the sieve holds fewer.
std::vector<std::uint32_t> ComputeSmallPrimes(int SieveSize, int Count);

// Told the running count of prime candidates examined.
using TOnCandidate = std::function<void(int Count)>;

// gcd(A, B); A and B are work space.
THugeCardinalPtr GreatestCommonDivisor(THugeCardinal& A, THugeCardinal& B);
// lcm(A, B); A and B are work space.
THugeCardinalPtr LeastCommonMultiple(THugeCardinal& A, THugeCardinal& B);
// gcd(A, B) = 1; A and B are work space.
bool AreCoprime(THugeCardinal& A, THugeCardinal& B);
// One Fermat test with a random base; N below 4 answers true untested.
bool FermatProbablePrime(const THugeCardinal& N, bool& Aborted, const TProgress& OnProgress = nullptr);
// N is even or divisible by one of the odd small primes (other than N itself).
bool HasSmallFactor(const THugeCardinal& N);
// N is a product of small primes and a cofactor of at most 16 bits.
bool IsSmooth(const THugeCardinal& N);
// A probable prime of Bits bits (top bit set) that is 1, 7, 11, 13, 17, 19, 23 or
// 29 mod 30. False (Prime null) when aborted. Count grows by one per candidate.
bool RandomPrime(int Bits, int Rounds, TMemoryStreamPoolRef Pool, int& Count, THugeCardinalPtr& Prime,
                 const TOnCandidate& OnCandidate = nullptr, const TProgress& OnProgress = nullptr);
// x with x × A mod M = 1 when Ok; the caller owns x also when Ok is false.
THugeCardinalPtr ModularInverse(const THugeCardinal& A, const THugeCardinal& M, bool& Ok);
// Coefficients with A × X + M × Y = G (signs apart); true when G = 1.
bool ExtendedEuclid(const THugeCardinal& A, const THugeCardinal& M, THugeCardinalPtr& X,
                    THugeCardinalPtr& Y, bool& XPositive, bool& YPositive, THugeCardinalPtr& G);

// A complete RSA key of RequiredBitLengthOfN bits. E, when given, is the public
// exponent to use; otherwise it is made from DefaultE. Aborted reports an abort
// through OnProgress (all outputs are then null). The length checks raise
// EAssertionFailed.
void GenerateRSANumbers(int RequiredBitLengthOfN, THugeCardinalPtr& N, THugeCardinalPtr& E, bool& Aborted,
                        int& Count, TMemoryStreamPoolRef Pool, int Rounds, const TOnCandidate& OnCandidate,
                        const TProgress& OnProgress, THugeCardinalPtr& InverseQ,
                        THugeCardinalPtr& ExponentModFactorQ, THugeCardinalPtr& ExponentModFactorP,
                        THugeCardinalPtr& FactorQ, THugeCardinalPtr& FactorP, THugeCardinalPtr& Lambda,
                        THugeCardinalPtr& D, std::uint64_t DefaultE);

// E × D mod Lambda = 1 (when Lambda is given) and a random message survives an
// encryption and decryption. Never raises.
bool CheckRSANumbers(const THugeCardinal& N, const THugeCardinal& E, const THugeCardinal& D,
                     const THugeCardinal* Lambda);
// The Chinese-remainder numbers agree with N, E and D, and both ways of the
// private exponentiation give the same result. Never raises.
bool CheckRSACRTNumbers(const THugeCardinal& N, const THugeCardinal& E, const THugeCardinal& D,
                        const THugeCardinal& InverseQ, const THugeCardinal& ExponentModFactorQ,
                        const THugeCardinal& ExponentModFactorP, const THugeCardinal& FactorQ,
                        const THugeCardinal& FactorP);

}  // namespace crypto
