#pragma once
// THugeCardinal: the cipher library's arbitrary-precision unsigned integer, the
// arithmetic under RSA key generation, the RSA primitives and the RSA key stream.
//
// A number has a fixed capacity (bits, a multiple of 8, at least 64) chosen when it
// is made. Operations that would need more room raise an overflow error instead of
// growing, except those that return a new number (the caller owns it). A failed
// operation may leave the number partly changed; callers discard it. The value
// bytes are wiped whenever storage is released. A number belongs to one thread.

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "crypto/StreamUtils.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace crypto {

static_assert(std::endian::native == std::endian::little,
              "the value storage is addressed as little-endian bytes");

// The pool a number hands on to the numbers derived from it. The value storage
// itself is a private wiped buffer of 32-bit words (faster than a byte stream for
// the arithmetic); the pool is kept so that derived numbers and the streams of
// one RSA operation share it.
using TMemoryStreamPoolRef = std::shared_ptr<IMemoryStreamPool>;

enum TCompareResult { rGreaterThan = 0, rEqualTo = 1, rLessThan = 2 };
enum TByteOrder { LittleEndien = 0, BigEndien = 1 };

class THugeCardinal;
// Called during long exponentiations; setting doAbort stops the exponentiation.
using TProgress = std::function<void(THugeCardinal* Sender, std::int64_t BitsProcessed,
                                     std::int64_t TotalBits, bool& doAbort)>;

// An allocator that overwrites every block with zeros before giving it back, so
// intermediate values of private-key arithmetic never linger in freed memory.
template <class T>
struct TWipingAllocator {
    using value_type = T;
    TWipingAllocator() = default;
    template <class U> TWipingAllocator(const TWipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept {
        rtl::SecureZero(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U> bool operator==(const TWipingAllocator<U>&) const noexcept { return true; }
};

using THugeCardinalPtr = std::unique_ptr<THugeCardinal>;

class THugeCardinal {
public:
    using TLimb = std::uint32_t;
    using TLimbs = std::vector<TLimb, TWipingAllocator<TLimb>>;

    // --- Construction (every constructor takes the pool the number keeps) ---
    static THugeCardinalPtr CreateZero(int MaxBits1, TMemoryStreamPoolRef Pool1 = nullptr);
    static THugeCardinalPtr CreateSmall(std::uint64_t Value, int MaxBits1,
                                        TMemoryStreamPoolRef Pool1 = nullptr);
    static THugeCardinalPtr CreateSimple(std::uint64_t Value);
    // A random number of min(capacity, Bits1) bits; with ExactBitLength its top bit is set.
    static THugeCardinalPtr CreateRandom(int Bits1, int MaxBits1, bool ExactBitLength,
                                         TMemoryStreamPoolRef Pool1 = nullptr);
    static THugeCardinalPtr CreateAsClone(const THugeCardinal& Master,
                                          TMemoryStreamPoolRef Pool1 = nullptr);
    // Raises "THugeCardinal.CreateAsSizedClone overflow." when Master does not fit.
    static THugeCardinalPtr CreateAsSizedClone(int MaxBits1, const THugeCardinal& Master,
                                               TMemoryStreamPoolRef Pool1 = nullptr);
    // Reads the bytes left in Stream (see AssignFromStreamIn).
    static THugeCardinalPtr CreateFromStreamIn(int MaxBits1, TByteOrder ByteOrder,
                                               rtl::TStream& Stream,
                                               TMemoryStreamPoolRef Pool1 = nullptr);
    THugeCardinalPtr Clone() const;
    THugeCardinalPtr CloneSized(int MaxBits1) const;

    ~THugeCardinal();
    THugeCardinal(const THugeCardinal&) = delete;
    THugeCardinal& operator=(const THugeCardinal&) = delete;

    // --- Size and state ---
    int BitLength() const;
    int MaxBits() const { return FMaxBits; }
    int CapacityInBits() const { return FBytes * 8; }
    bool isZero() const { return BitLength() == 0; }
    bool isOdd() const;
    bool isSmall() const { return BitLength() <= 64; }
    // The lowest 8 bytes, whatever the length of the value.
    std::uint64_t ExtractSmall() const;
    const TMemoryStreamPoolRef& Pool() const { return FPool; }

    // --- Assignment ---
    // Raises "Cannot assign THugeCardinal because source is too big and resizing is
    // not allowed." when Source's value bytes exceed this storage.
    void Assign(const THugeCardinal& Source);
    void AssignSmall(std::uint64_t Value);
    // Reads every byte left in Stream; surplus bytes must be zero
    // ("THugeCardinal.StreamIn overflow.").
    void AssignFromStreamIn(TByteOrder ByteOrder, rtl::TStream& Stream);
    // Exchanges capacity, bit length and storage; the pools stay.
    void Swap(THugeCardinal& Peer);
    void Zeroise();
    // Wipes and drops the storage: afterwards the number is only fit for destruction.
    void Burn();
    // Raises "THugeCardinal.Resize overflow" when the value does not fit.
    void Resize(int NewMaxBit1);

    // --- Arithmetic on the number itself ---
    void Add(const THugeCardinal& Addend);
    void Increment(std::int64_t Addend);
    void Subtract(const THugeCardinal& Subtractend);
    void AddMod(const THugeCardinal& Addend, const THugeCardinal& Modulus);
    void MulSmall(std::uint32_t Factor);
    // Positive shifts left (overflow raises before any change), negative right.
    void MulPower2(int ShiftAmnt);
    void MultiplyMod(const THugeCardinal& Factor, const THugeCardinal& Modulus);
    void SquareMod(const THugeCardinal& Modulus);
    // 0 to any power stays 0 here; any other number to the power 0 is 1.
    void SmallExponent_PowerMod(std::uint64_t Exponent, const THugeCardinal& Modulus);
    // False when OnProgress aborted; the number then holds an intermediate value.
    bool PowerMod(const THugeCardinal& Exponent, const THugeCardinal& Modulus,
                  const TProgress& OnProgress = nullptr);
    // Falls back to PowerMod when FactorP or FactorQ is missing.
    bool PowerMod_WithChineseRemainderAlgorithm(
        const THugeCardinal& Exponent, const THugeCardinal& Modulus, const THugeCardinal* FactorP,
        const THugeCardinal* FactorQ, const THugeCardinal* ExponentModFactorP,
        const THugeCardinal* ExponentModFactorQ, const THugeCardinal* InverseQ,
        const TProgress& OnProgress = nullptr);
    // A uniform random value below UpperBound (nothing for a zero bound).
    void Random(const THugeCardinal& UpperBound);
    void RandomBits(int BitsOfRandom, bool ExactBitLength);

    // --- Arithmetic that makes new numbers (owned by the caller) ---
    THugeCardinalPtr Multiply(const THugeCardinal& Factor) const;
    // The divisor must not be zero ("THugeCardinal.Divide - division by zero.").
    THugeCardinalPtr Modulo(const THugeCardinal& Modulus) const;
    void Divide(const THugeCardinal& Divisor, THugeCardinalPtr& Quotient,
                THugeCardinalPtr& Remainder) const;

    // --- Comparison and small results ---
    TCompareResult Compare(const THugeCardinal& Reference) const;
    TCompareResult CompareSmall(std::uint64_t Reference) const;
    std::uint64_t ModSmall(std::uint64_t Modulus) const;

    // --- Output ---
    // SizeToOutput < 0 means the storage size; raises "THugeCardinal.StreamOut
    // overflow." when the value needs more bytes than SizeToOutput.
    void StreamOut(TByteOrder ByteOrder, rtl::TStream& Stream, int SizeToOutput = -1) const;
    rtl::String AsHexString() const;

private:
    THugeCardinal(int MaxBits1, TMemoryStreamPoolRef Pool1);
    static int RoundCapacity(int Bits);
    void NewStorage(int MaxBits1);
    std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(FValue.data()); }
    const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(FValue.data()); }
    int ByteLength() const { return (BitLength() + 7) / 8; }
    std::size_t UsedLimbs() const;
    // Stores a normalised magnitude; raises Error (bit length marked unknown) when
    // it does not fit the storage.
    void StoreLimbs(const TLimb* Value, std::size_t Count, const char* Error);
    [[noreturn]] void Overflow(const char* Error);
    void ReduceBelow(const THugeCardinal& Modulus);

    int FMaxBits = 64;
    mutable int FBits = 0;
    int FBytes = 8;       // storage size in bytes (0 after Burn)
    TLimbs FValue;        // little-endian limbs; bytes beyond FBytes stay zero
    TMemoryStreamPoolRef FPool;
};

}  // namespace crypto
