/*
 * Implements unsigned big-number arithmetic with a fixed, resizable capacity, including modular
 * powers and random numbers. A value is an array of 32-bit limbs, least significant first, also
 * read as little-endian bytes. Free functions work on raw limbs and know nothing of capacity; most
 * methods compute into a scratch buffer and hand it to StoreLimbs, which checks that the result
 * fits and clears the limbs above it. FBits caches the bit length, with -1 meaning unknown, so
 * code that writes limbs directly must reset it. Results that are too big or would be negative
 * raise an exception instead of wrapping.
 */
#include "crypto/HugeCardinal.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace crypto {

namespace {

using TLimb = THugeCardinal::TLimb;
using TLimbs = THugeCardinal::TLimbs;
// Limbs are half the width of std::uint64_t, so a product of two limbs plus two more limbs still
// fits in one 64-bit word.
constexpr int LimbBits = 32;

// Every random bit of a number comes from the library's random stream.
void ReadRandom(void* Buffer, std::size_t Count) {
    TRandomStream::Instance().ReadBuffer(Buffer, static_cast<std::int64_t>(Count));
}

// Returns the limb count without leading zero limbs, and 0 for zero. CmpMag and DivMag rely on
// counts trimmed in this way.
std::size_t Norm(const TLimb* a, std::size_t n) {
    while (n > 0 && a[n - 1] == 0) --n;
    return n;
}

int BitLengthOf(const TLimb* a, std::size_t n) {
    n = Norm(a, n);
    if (n == 0) return 0;
    // Full limbs below the top one count 32 bits each, then the used bits of the top limb are
    // added. The limbs {0, 5} give 32 + 3 = 35.
    return static_cast<int>((n - 1) * LimbBits) + (LimbBits - std::countl_zero(a[n - 1]));
}

// Magnitude comparison of normalised operands: -1, 0 or 1.
int CmpMag(const TLimb* a, std::size_t na, const TLimb* b, std::size_t nb) {
    // With no leading zero limbs, the longer operand is the larger one. Untrimmed counts would
    // make this test wrong.
    if (na != nb) return na < nb ? -1 : 1;
    for (std::size_t i = na; i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// r[0..max(na,nb)] := a + b; r needs max(na, nb) + 1 limbs.
void AddMag(const TLimb* a, std::size_t na, const TLimb* b, std::size_t nb, TLimb* r) {
    // Swaps only the local pointers and counts, so that a is the longer operand and a single loop
    // covers both.
    if (na < nb) {
        std::swap(a, b);
        std::swap(na, nb);
    }
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < na; ++i) {
        const std::uint64_t s = std::uint64_t(a[i]) + (i < nb ? b[i] : 0) + carry;
        r[i] = static_cast<TLimb>(s);
        carry = s >> LimbBits;
    }
    // Written even when the carry is 0, which is why r needs the extra limb. StoreLimbs trims it
    // again.
    r[na] = static_cast<TLimb>(carry);
}

// a[0..na) -= b[0..nb); requires a >= b.
void SubMagInPlace(TLimb* a, std::size_t na, const TLimb* b, std::size_t nb) {
    std::int64_t borrow = 0;
    // Stops as soon as b is used up and no borrow is pending, since the higher limbs of a stay as
    // they are.
    for (std::size_t i = 0; i < na && (i < nb || borrow != 0); ++i) {
        const std::int64_t d = std::int64_t(a[i]) - (i < nb ? b[i] : 0) - borrow;
        // The cast keeps the low 32 bits, which adds 2^32 to a negative difference. Taking {1}
        // from {0, 1} gives 0xFFFFFFFF with a borrow, and the borrow then clears the upper limb.
        a[i] = static_cast<TLimb>(d);
        borrow = d < 0 ? 1 : 0;
    }
}

// r[0..na+nb) := a × b (r zeroed by the caller).
void MulMag(const TLimb* a, std::size_t na, const TLimb* b, std::size_t nb, TLimb* r) {
    for (std::size_t j = 0; j < nb; ++j) {
        // Skipping the row leaves r[j + na] unwritten, which is right only because the caller
        // zeroed r.
        if (b[j] == 0) continue;
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < na; ++i) {
            // Cannot overflow: (2^32 - 1)^2 plus twice (2^32 - 1) is exactly 2^64 - 1.
            const std::uint64_t t = std::uint64_t(a[i]) * b[j] + r[i + j] + carry;
            r[i + j] = static_cast<TLimb>(t);
            carry = t >> LimbBits;
        }
        r[j + na] = static_cast<TLimb>(carry);
    }
}

// Long division (Knuth, TAOCP vol. 2, 4.3.1, algorithm D) of normalised u (m limbs)
// by normalised v (n limbs, n >= 1, m >= n). q receives m - n + 1 limbs when not
// null; r receives n limbs.
void DivMag(const TLimb* u, std::size_t m, const TLimb* v, std::size_t n, TLimb* q, TLimb* r) {
    constexpr std::uint64_t b = std::uint64_t(1) << LimbBits;
    // The general method looks at the top two limbs of the divisor, so a single limb needs its own
    // path. rem stays below v[0], so each quotient digit fits a limb. Dividing {0, 1}, which is
    // 2^32, by 3 gives the digits 0 and 1431655765 with remainder 1.
    if (n == 1) {
        std::uint64_t rem = 0;
        for (std::size_t j = m; j-- > 0;) {
            const std::uint64_t cur = (rem << LimbBits) | u[j];
            if (q) q[j] = static_cast<TLimb>(cur / v[0]);
            rem = cur % v[0];
        }
        r[0] = static_cast<TLimb>(rem);
        return;
    }
    // Shifting both operands left until the divisor's top bit is set leaves the quotient unchanged
    // and keeps the digit estimate close: at most 2 too large.
    const int s = std::countl_zero(v[n - 1]);
    // un has one limb more than u, to take the bits shifted out at the top. Both copies are
    // scratch, so the operands stay untouched.
    TLimbs vn(n), un(m + 1);
    for (std::size_t i = n - 1; i > 0; --i)
        vn[i] = (v[i] << s) | (s ? TLimb(std::uint64_t(v[i - 1]) >> (LimbBits - s)) : 0);
    vn[0] = v[0] << s;
    un[m] = s ? TLimb(std::uint64_t(u[m - 1]) >> (LimbBits - s)) : 0;
    for (std::size_t i = m - 1; i > 0; --i)
        un[i] = (u[i] << s) | (s ? TLimb(std::uint64_t(u[i - 1]) >> (LimbBits - s)) : 0);
    un[0] = u[0] << s;

    for (std::size_t j = m - n + 1; j-- > 0;) {
        // Estimates one quotient digit from the top two limbs of the current remainder and the top
        // limb of the divisor.
        const std::uint64_t num = (std::uint64_t(un[j + n]) << LimbBits) | un[j + n - 1];
        std::uint64_t qhat = num / vn[n - 1];
        std::uint64_t rhat = num % vn[n - 1];
        // Brings the second divisor limb into the estimate. The order of the tests matters: once
        // qhat is known to be below b, its product with a limb fits 64 bits. The loop ends when
        // rhat reaches b, because then the second test can no longer hold and the shift would
        // overflow.
        while (qhat >= b || qhat * vn[n - 2] > ((rhat << LimbBits) | un[j + n - 2])) {
            --qhat;
            rhat += vn[n - 1];
            if (rhat >= b) break;
        }
        std::int64_t t = 0;
        std::uint64_t k = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t p = qhat * vn[i];
            // Subtracts qhat times the divisor limb by limb. t may go negative; its arithmetic
            // right shift then yields a negative number, which the next line turns into a larger
            // k, so k carries both the product's high half and the borrow.
            t = std::int64_t(un[i + j]) - std::int64_t(k) - std::int64_t(p & 0xFFFFFFFFu);
            un[i + j] = static_cast<TLimb>(t);
            k = (p >> LimbBits) - (t >> LimbBits);
        }
        t = std::int64_t(un[j + n]) - std::int64_t(k);
        un[j + n] = static_cast<TLimb>(t);
        // A negative result means qhat was still one too large. The divisor is added back once,
        // and the carry out of the top limb is dropped because it cancels the earlier borrow.
        if (t < 0) {
            --qhat;
            std::uint64_t c = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t s2 = std::uint64_t(un[i + j]) + vn[i] + c;
                un[i + j] = static_cast<TLimb>(s2);
                c = s2 >> LimbBits;
            }
            un[j + n] = static_cast<TLimb>(un[j + n] + c);
        }
        if (q) q[j] = static_cast<TLimb>(qhat);
    }
    // The remainder is still scaled by the shift from the start, so it is moved back right by s
    // bits. Its n limbs are the lowest ones of un.
    for (std::size_t i = 0; i < n; ++i)
        r[i] = (un[i] >> s) | (s ? TLimb(std::uint64_t(un[i + 1]) << (LimbBits - s)) : 0);
}

const char* const AssignTooBig =
    "Cannot assign THugeCardinal because source is too big and resizing is not allowed.";
const char* const DivideByZero = "THugeCardinal.Divide - division by zero.";

}  // namespace

// ---------------------------------------------------------------------------
// Construction

int THugeCardinal::RoundCapacity(int Bits) {
    // The smallest capacity is 64 bits, also for zero or negative requests, so a small value
    // always fits a new number.
    if (Bits <= 64) return 64;
    // Guards the addition below against signed overflow.
    if (Bits > std::numeric_limits<int>::max() - 7) throw rtl::Exception("THugeCardinal capacity too large.");
    // Rounds up to whole bytes, so 65 becomes 72.
    return (Bits + 7) / 8 * 8;
}

THugeCardinal::THugeCardinal(int MaxBits1, TMemoryStreamPoolRef Pool1) : FPool(std::move(Pool1)) {
    NewStorage(MaxBits1);
}

THugeCardinal::~THugeCardinal() = default;  // the wiping allocator clears the value

void THugeCardinal::NewStorage(int MaxBits1) {
    FMaxBits = RoundCapacity(MaxBits1);
    FBytes = FMaxBits / 8;
    // Limbs are rounded up from bytes: 72 bits are 9 bytes and take 3 limbs. The storage can thus
    // be larger than the capacity, and it is FBytes that limits a value, not the limb count.
    TLimbs fresh((static_cast<std::size_t>(FBytes) + 3) / 4, 0);
    // After the swap, fresh holds the old limbs, and its destructor releases them through the
    // wiping allocator.
    FValue.swap(fresh);
    FBits = 0;
}

THugeCardinalPtr THugeCardinal::CreateZero(int MaxBits1, TMemoryStreamPoolRef Pool1) {
    return THugeCardinalPtr(new THugeCardinal(MaxBits1, std::move(Pool1)));
}

THugeCardinalPtr THugeCardinal::CreateSmall(std::uint64_t Value, int MaxBits1,
                                            TMemoryStreamPoolRef Pool1) {
    auto r = CreateZero(MaxBits1, std::move(Pool1));
    if (Value != 0) r->AssignSmall(Value);
    return r;
}

THugeCardinalPtr THugeCardinal::CreateSimple(std::uint64_t Value) { return CreateSmall(Value, 64); }

THugeCardinalPtr THugeCardinal::CreateRandom(int Bits1, int MaxBits1, bool ExactBitLength,
                                             TMemoryStreamPoolRef Pool1) {
    auto r = CreateZero(MaxBits1, std::move(Pool1));
    // A request for more bits than the capacity is cut down instead of raising an overflow: 100
    // bits asked of a 64-bit number give 64.
    r->RandomBits(std::min(r->FMaxBits, Bits1), ExactBitLength);
    return r;
}

THugeCardinalPtr THugeCardinal::CreateAsClone(const THugeCardinal& Master, TMemoryStreamPoolRef Pool1) {
    auto r = CreateZero(Master.FMaxBits, std::move(Pool1));
    // Copying the fields directly keeps the cached length, even when it is unknown, and reproduces
    // a burnt number as a burnt one.
    r->FBytes = Master.FBytes;
    r->FValue = Master.FValue;
    r->FBits = Master.FBits;
    return r;
}

THugeCardinalPtr THugeCardinal::CreateAsSizedClone(int MaxBits1, const THugeCardinal& Master,
                                                   TMemoryStreamPoolRef Pool1) {
    // Compares the rounded capacity, so a request slightly below the value's length can still pass
    // when rounding makes up the difference.
    if (RoundCapacity(MaxBits1) < Master.BitLength())
        throw rtl::Exception("THugeCardinal.CreateAsSizedClone overflow.");
    auto r = CreateZero(MaxBits1, std::move(Pool1));
    r->Assign(Master);
    return r;
}

THugeCardinalPtr THugeCardinal::CreateFromStreamIn(int MaxBits1, TByteOrder ByteOrder,
                                                   rtl::TStream& Stream, TMemoryStreamPoolRef Pool1) {
    auto r = CreateZero(MaxBits1, std::move(Pool1));
    r->AssignFromStreamIn(ByteOrder, Stream);
    return r;
}

THugeCardinalPtr THugeCardinal::Clone() const { return CreateAsClone(*this, FPool); }
THugeCardinalPtr THugeCardinal::CloneSized(int MaxBits1) const {
    return CreateAsSizedClone(MaxBits1, *this, FPool);
}

// ---------------------------------------------------------------------------
// Size and state

std::size_t THugeCardinal::UsedLimbs() const { return Norm(FValue.data(), FValue.size()); }

int THugeCardinal::BitLength() const {
    // Recomputes only when a writer left -1. Although the method is const, it may write the cache,
    // so threads sharing one number need their own locking.
    if (FBits < 0) FBits = BitLengthOf(FValue.data(), FValue.size());
    return FBits;
}

// The length test comes first because a burnt number has no limbs at all, so FValue[0] would be
// out of range.
bool THugeCardinal::isOdd() const { return BitLength() > 0 && (FValue[0] & 1u) != 0; }

std::uint64_t THugeCardinal::ExtractSmall() const {
    std::uint64_t v = 0;
    // Copies the low 8 bytes and silently ignores anything above them, so callers must first know
    // that the value fits 64 bits. A burnt number has no bytes and gives 0.
    std::memcpy(&v, Bytes(), static_cast<std::size_t>(std::min(FBytes, 8)));
    return v;
}

[[noreturn]] void THugeCardinal::Overflow(const char* Error) {
    // Marks the length as unknown before throwing, so that a caller who catches the exception gets
    // it recomputed from the limbs.
    FBits = -1;
    throw rtl::Exception(Error);
}

// The common exit for computed results. The size check comes before the first write, so the old
// value survives a failure. Value must not point into a part of FValue that the copy overwrites;
// the callers pass a scratch buffer or another number's limbs.
void THugeCardinal::StoreLimbs(const TLimb* Value, std::size_t Count, const char* Error) {
    Count = Norm(Value, Count);
    const int bits = BitLengthOf(Value, Count);
    if (bits > FBytes * 8) Overflow(Error);
    std::copy(Value, Value + Count, FValue.begin());
    // Clears what the previous, possibly longer, value left in the upper limbs.
    std::fill(FValue.begin() + static_cast<std::ptrdiff_t>(Count), FValue.end(), 0);
    FBits = bits;
}

// ---------------------------------------------------------------------------
// Assignment

void THugeCardinal::Assign(const THugeCardinal& Source) {
    if (&Source == this) return;
    if (FBytes < Source.ByteLength()) throw rtl::Exception(AssignTooBig);
    StoreLimbs(Source.FValue.data(), Source.UsedLimbs(), AssignTooBig);
}

void THugeCardinal::AssignSmall(std::uint64_t Value) {
    // Only the low 8 bytes are written below, so a longer old value must be cleared first.
    // Anything up to 64 bits is fully overwritten.
    if (BitLength() > 64) Zeroise();
    const int n = std::min(FBytes, 8);
    std::memcpy(Bytes(), &Value, static_cast<std::size_t>(n));
    FBits = -1;
}

void THugeCardinal::AssignFromStreamIn(TByteOrder ByteOrder, rtl::TStream& Stream) {
    const std::int64_t left = std::max<std::int64_t>(0, Stream.Size() - Stream.Position());
    const std::int64_t s = FBytes;
    // Reads to the end of the stream, but at most FBytes bytes become digits. The surplus beyond
    // them must be zero: with 8 bytes of capacity and 10 left, two zero bytes are accepted.
    const std::int64_t k = std::min(left, s);
    std::vector<std::uint8_t> surplus;
    auto readSurplus = [&] {
        surplus.resize(static_cast<std::size_t>(left - s));
        Stream.ReadBuffer(surplus.data(), static_cast<std::int64_t>(surplus.size()));
        return std::all_of(surplus.begin(), surplus.end(), [](std::uint8_t b) { return b == 0; });
    };
    FBits = -1;
    // In big-endian order the surplus is the most significant part and comes first, so it is
    // consumed before the digits. A failure here leaves the limbs as they were.
    if (ByteOrder == BigEndien && left > s && !readSurplus())
        throw rtl::Exception("THugeCardinal.StreamIn overflow.");
    std::vector<std::uint8_t, TWipingAllocator<std::uint8_t>> buf(static_cast<std::size_t>(k));
    Stream.ReadBuffer(buf.data(), k);
    std::fill(FValue.begin(), FValue.end(), 0);
    std::uint8_t* bytes = Bytes();
    // The limbs hold the least significant byte first, so big-endian input is stored back to
    // front.
    for (std::int64_t i = 0; i < k; ++i)
        bytes[ByteOrder == LittleEndien ? i : k - 1 - i] = buf[static_cast<std::size_t>(i)];
    // In little-endian order the surplus follows the digits, so the new value has already been
    // stored when this throws.
    if (ByteOrder == LittleEndien && left > s && !readSurplus())
        throw rtl::Exception("THugeCardinal.StreamIn overflow.");
}

// Exchanges value and capacity without copying limbs. FPool is not exchanged; each number keeps
// its own.
void THugeCardinal::Swap(THugeCardinal& Peer) {
    std::swap(FMaxBits, Peer.FMaxBits);
    std::swap(FBits, Peer.FBits);
    std::swap(FBytes, Peer.FBytes);
    FValue.swap(Peer.FValue);
}

void THugeCardinal::Zeroise() {
    std::fill(FValue.begin(), FValue.end(), 0);
    FBits = 0;
}

void THugeCardinal::Burn() {
    // Clears the limbs while they are still reachable, then gives up the storage. The number then
    // reads as zero and holds no bytes.
    rtl::SecureZero(FValue.data(), FValue.size() * sizeof(TLimb));
    TLimbs().swap(FValue);
    FBytes = 0;
    FBits = 0;
}

void THugeCardinal::Resize(int NewMaxBit1) {
    const int rounded = RoundCapacity(NewMaxBit1);
    if (rounded == FMaxBits) return;
    // Checked before anything is changed, so a failed shrink leaves the number intact.
    if (rounded < BitLength()) throw rtl::Exception("THugeCardinal.Resize overflow");
    TLimbs old;
    // The old limbs must be taken out first, because NewStorage replaces FValue with zeros.
    old.swap(FValue);
    const std::size_t used = Norm(old.data(), old.size());
    NewStorage(rounded);
    StoreLimbs(old.data(), used, "THugeCardinal.Resize overflow");
}

// ---------------------------------------------------------------------------
// Arithmetic on the number itself

void THugeCardinal::Add(const THugeCardinal& Addend) {
    if (Addend.isZero()) return;
    if (isZero()) {
        Assign(Addend);
        return;
    }
    // Increment takes a signed 64-bit value, so the short way is open only below 2^63.
    if (Addend.isSmall() && Addend.ExtractSmall() < (std::uint64_t(1) << 63)) {
        Increment(static_cast<std::int64_t>(Addend.ExtractSmall()));
        return;
    }
    if (FMaxBits < Addend.BitLength()) Overflow("THugeCardinal.Add overflow.");
    const std::size_t na = UsedLimbs(), nb = Addend.UsedLimbs();
    // The sum is built apart from both operands, so a number can be added to itself.
    TLimbs sum(std::max(na, nb) + 1);
    AddMag(FValue.data(), na, Addend.FValue.data(), nb, sum.data());
    StoreLimbs(sum.data(), sum.size(), "THugeCardinal.Add overflow.");
}

void THugeCardinal::Increment(std::int64_t Addend) {
    if (Addend == 0) return;
    // Negating the lowest 64-bit integer would overflow, so 1 is added before the sign change and
    // again after it. For -5 this is -(-4) + 1 = 5.
    const std::uint64_t mag = Addend > 0 ? static_cast<std::uint64_t>(Addend)
                                         : static_cast<std::uint64_t>(-(Addend + 1)) + 1;
    const TLimb small[2] = {static_cast<TLimb>(mag), static_cast<TLimb>(mag >> 32)};
    const std::size_t ns = Norm(small, 2), na = UsedLimbs();
    if (Addend > 0) {
        TLimbs sum(std::max(na, ns) + 1);
        AddMag(FValue.data(), na, small, ns, sum.data());
        StoreLimbs(sum.data(), sum.size(), "THugeCardinal.Increment overflow.");
    } else {
        // Meets the a >= b condition of SubMagInPlace; a result below zero is reported as
        // overflow.
        if (CmpMag(FValue.data(), na, small, ns) < 0) Overflow("THugeCardinal.Increment overflow.");
        SubMagInPlace(FValue.data(), na, small, ns);
        // The difference may be shorter than the old value by any number of bits, so the length is
        // left to be recomputed.
        FBits = -1;
    }
}

void THugeCardinal::Subtract(const THugeCardinal& Subtractend) {
    // A quick refusal by length; the full comparison below settles operands of equal byte length.
    if (ByteLength() < Subtractend.ByteLength()) Overflow("THugeCardinal.Subtract overflow.");
    const std::size_t na = UsedLimbs(), nb = Subtractend.UsedLimbs();
    if (CmpMag(FValue.data(), na, Subtractend.FValue.data(), nb) < 0)
        Overflow("THugeCardinal.Subtract overflow.");
    SubMagInPlace(FValue.data(), na, Subtractend.FValue.data(), nb);
    FBits = -1;
}

void THugeCardinal::AddMod(const THugeCardinal& Addend, const THugeCardinal& Modulus) {
    // A sum can be one bit longer than its longer operand, so the addition is done in a copy with
    // that room. Two 64-bit numbers need 65 bits, which rounds to 72. Only the reduced result has
    // to fit this number.
    const int need = std::max(BitLength(), Addend.BitLength()) + 1;
    auto sum = FMaxBits < need ? CloneSized(need) : Clone();
    sum->Add(Addend);
    Assign(*sum->Modulo(Modulus));
}

void THugeCardinal::MulSmall(std::uint32_t Factor) {
    if (isZero()) return;
    if (Factor == 0) {
        Zeroise();
        return;
    }
    if (Factor == 1) return;
    // Multiplying by a power of two is a shift; 8 becomes a shift by 3.
    if (std::has_single_bit(Factor) && Factor <= 1024) {
        MulPower2(std::countr_zero(Factor));
        return;
    }
    // The product has at least this many bits, so a certain overflow is refused before
    // multiplying. A full 64-bit value times 3 needs at least 64 + 2 - 1 = 65. Products one bit
    // longer are caught by StoreLimbs.
    if (FMaxBits < BitLength() + (32 - std::countl_zero(Factor)) - 1) Overflow("MulSmall overflow.");
    const std::size_t na = UsedLimbs();
    TLimbs prod(na + 1, 0);
    const TLimb f = Factor;
    MulMag(FValue.data(), na, &f, 1, prod.data());
    StoreLimbs(prod.data(), prod.size(), "MulSmall overflow.");
}

// Positive amounts shift left and raise an overflow when bits would be lost. Negative amounts
// shift right and drop the low bits, so 5 shifted by -1 becomes 2.
void THugeCardinal::MulPower2(int ShiftAmnt) {
    if (ShiftAmnt == 0 || isZero()) return;
    const int bits = BitLength();
    const std::size_t na = UsedLimbs();
    if (ShiftAmnt > 0) {
        if (std::int64_t(bits) + ShiftAmnt > FMaxBits) Overflow("MulPower2 overflow.");
        const std::size_t limbShift = static_cast<std::size_t>(ShiftAmnt) / LimbBits;
        const int bitShift = ShiftAmnt % LimbBits;
        TLimbs r(na + limbShift + 1, 0);
        for (std::size_t i = 0; i < na; ++i) {
            // Widening keeps the bits that cross into the next limb. A shift by 35 moves one whole
            // limb and 3 bits, so the top 3 bits of each limb land one limb higher.
            const std::uint64_t w = std::uint64_t(FValue[i]) << bitShift;
            r[i + limbShift] |= static_cast<TLimb>(w);
            r[i + limbShift + 1] |= static_cast<TLimb>(w >> LimbBits);
        }
        StoreLimbs(r.data(), r.size(), "MulPower2 overflow.");
        return;
    }
    // Widened before negating, since the lowest int has no positive counterpart.
    const std::int64_t shift = -std::int64_t(ShiftAmnt);
    if (shift >= bits) {
        Zeroise();
        return;
    }
    const std::size_t limbShift = static_cast<std::size_t>(shift / LimbBits);
    const int bitShift = static_cast<int>(shift % LimbBits);
    // Works in place from the bottom up: each step reads only limbs at or above the one it writes,
    // so nothing is read after being overwritten.
    for (std::size_t i = 0; i + limbShift < na; ++i) {
        std::uint64_t w = FValue[i + limbShift] >> bitShift;
        if (bitShift && i + limbShift + 1 < na)
            w |= std::uint64_t(FValue[i + limbShift + 1]) << (LimbBits - bitShift);
        FValue[i] = static_cast<TLimb>(w);
    }
    std::fill(FValue.begin() + static_cast<std::ptrdiff_t>(na - limbShift), FValue.end(), 0);
    // Dropping low bits shortens the number by exactly shift bits, so the length stays known.
    FBits = static_cast<int>(bits - shift);
}

void THugeCardinal::MultiplyMod(const THugeCardinal& Factor, const THugeCardinal& Modulus) {
    if (isZero()) return;
    const std::size_t nm = Modulus.UsedLimbs();
    if (nm == 0) throw rtl::Exception(DivideByZero);
    const std::size_t na = UsedLimbs(), nb = Factor.UsedLimbs();
    // The full product goes to its own buffer, so Factor may be this same number, as in SquareMod.
    TLimbs prod(na + nb + 1, 0);
    MulMag(FValue.data(), na, Factor.FValue.data(), nb, prod.data());
    const std::size_t np = Norm(prod.data(), prod.size());
    // DivMag needs a dividend with at least as many limbs as the divisor. A shorter product is
    // already below the modulus and is stored as it is.
    if (np < nm) {
        StoreLimbs(prod.data(), np, AssignTooBig);
        return;
    }
    TLimbs rem(nm, 0);
    DivMag(prod.data(), np, Modulus.FValue.data(), nm, nullptr, rem.data());
    // The remainder is below Modulus but must still fit this number's capacity, which should
    // therefore be at least the modulus length.
    StoreLimbs(rem.data(), nm, AssignTooBig);
}

void THugeCardinal::SquareMod(const THugeCardinal& Modulus) {
    if (isZero()) return;
    MultiplyMod(*this, Modulus);
}

void THugeCardinal::ReduceBelow(const THugeCardinal& Modulus) {
    if (Compare(Modulus) != rLessThan) Assign(*Modulo(Modulus));
}

void THugeCardinal::SmallExponent_PowerMod(std::uint64_t Exponent, const THugeCardinal& Modulus) {
    // A zero base stays 0 for any exponent, including 0.
    if (isZero()) return;
    if (Exponent == 0) {
        AssignSmall(1);
        return;
    }
    ReduceBelow(Modulus);
    THugeCardinalPtr acc;
    // Square and multiply from the lowest bit. acc gathers the powers for the 1 bits, and the loop
    // stops at the top bit, whose power is the running square itself. For 13 (1101), acc becomes x
    // and then x^5 while the square reaches x^8, and the last line multiplies them to x^13.
    while (Exponent > 1) {
        if (Exponent & 1u) {
            // The first 1 bit only copies the current power, which saves a multiplication by 1.
            // The copy is below Modulus, so a capacity of the modulus length is enough.
            if (!acc) acc = CloneSized(Modulus.BitLength());
            else acc->MultiplyMod(*this, Modulus);
        }
        SquareMod(Modulus);
        Exponent >>= 1;
    }
    if (acc) MultiplyMod(*acc, Modulus);
}

bool THugeCardinal::PowerMod(const THugeCardinal& Exponent, const THugeCardinal& Modulus,
                             const TProgress& OnProgress) {
    // Short exponents go straight to the 64-bit routine, and OnProgress is not called for them.
    if (Exponent.BitLength() <= 64) {
        SmallExponent_PowerMod(Exponent.ExtractSmall(), Modulus);
        return true;
    }
    ReduceBelow(Modulus);
    // The exponent is consumed by shifting, so a copy is used and the caller's stays intact.
    auto e = Exponent.Clone();
    const std::int64_t total = e->BitLength();
    THugeCardinalPtr acc;
    bool abort = false;
    // Handles the low bits until 64 remain; those then fit ExtractSmall. The squares carry on in
    // this number, so SmallExponent_PowerMod continues from the right power.
    while (e->BitLength() > 64 && !abort) {
        if (e->isOdd()) {
            if (!acc) acc = CloneSized(Modulus.BitLength());
            else acc->MultiplyMod(*this, Modulus);
        }
        e->MulPower2(-1);
        SquareMod(Modulus);
        // Reports how many exponent bits are done. The callback can set abort; the method then
        // returns false and this number holds an intermediate square, not a result.
        if (OnProgress) OnProgress(this, total - e->BitLength(), total, abort);
    }
    if (abort) return false;
    SmallExponent_PowerMod(e->ExtractSmall(), Modulus);
    // Joins the powers of the low bits with the part computed from the remaining 64.
    if (acc) MultiplyMod(*acc, Modulus);
    return true;
}

bool THugeCardinal::PowerMod_WithChineseRemainderAlgorithm(
    const THugeCardinal& Exponent, const THugeCardinal& Modulus, const THugeCardinal* FactorP,
    const THugeCardinal* FactorQ, const THugeCardinal* ExponentModFactorP,
    const THugeCardinal* ExponentModFactorQ, const THugeCardinal* InverseQ, const TProgress& OnProgress) {
    // With any of the five values absent, the plain method is used. Otherwise Exponent and Modulus
    // are not read, and the result is right only if the factors multiply to Modulus and the other
    // three values belong to them.
    if (!FactorP || !FactorQ || !ExponentModFactorP || !ExponentModFactorQ || !InverseQ)
        return PowerMod(Exponent, Modulus, OnProgress);
    auto m2 = Clone();
    // Two powers with half-size moduli replace one full-size power. OnProgress starts from the
    // beginning for the second one, and an abort in either leaves this number without a usable
    // result.
    if (!PowerMod(*ExponentModFactorP, *FactorP, OnProgress)) return false;
    if (!m2->PowerMod(*ExponentModFactorQ, *FactorQ, OnProgress)) return false;
    // m2 < q, which is below p for the keys generated here; a stored key may have
    // its factors the other way round, so the difference is taken modulo p.
    auto m2ModP = m2->Compare(*FactorP) == rLessThan ? m2->Clone() : m2->Modulo(*FactorP);
    // Numbers here cannot be negative, so p is added first when the difference would be. With p =
    // 7, q = 5, inverse 3, base 4 and exponent 5, the powers are 2 and 4: 2 + 7 - 4 = 5, 5 * 3 mod
    // 7 = 1, and 1 * 5 + 4 = 9, which is 4^5 mod 35.
    if (Compare(*m2ModP) == rLessThan) {
        // The sum needs one bit more than p. If that does not fit, the value moves into wider
        // storage, and this number keeps the larger capacity.
        if (FMaxBits <= std::max(BitLength(), FactorP->BitLength())) {
            auto wider = CloneSized(std::max(BitLength(), FactorP->BitLength()) + 1);
            Swap(*wider);
        }
        Add(*FactorP);
    }
    Subtract(*m2ModP);
    MultiplyMod(*InverseQ, *FactorP);
    // Multiplying by q and adding m2 gives a number with the right remainder for both factors, and
    // below p * q, so no further reduction is needed.
    auto product = Multiply(*FactorQ);
    product->Add(*m2);
    Assign(*product);
    return true;
}

void THugeCardinal::Random(const THugeCardinal& UpperBound) {
    if (UpperBound.isZero()) return;
    // Draws again until the value is below the bound; taking a remainder instead would favour
    // small values. The bound has its top bit set, so at least half of the possible draws succeed.
    // For a bound of 5, three bits are drawn and 5, 6 and 7 are rejected. A zero bound leaves the
    // number unchanged.
    do {
        RandomBits(UpperBound.BitLength(), false);
    } while (Compare(UpperBound) != rLessThan);
}

void THugeCardinal::RandomBits(int BitsOfRandom, bool ExactBitLength) {
    if (BitsOfRandom <= 0) return;
    const int n = (BitsOfRandom + 7) / 8;
    if (n > FBytes) Overflow("THugeCardinal.RandomBits overflow.");
    std::fill(FValue.begin(), FValue.end(), 0);
    std::uint8_t* bytes = Bytes();
    ReadRandom(bytes, static_cast<std::size_t>(n));
    // The top byte keeps 1 to 8 bits. For 13 bits, two bytes are read, the upper one is masked
    // with 0x1F, and its top bit is 0x10.
    const int topBits = BitsOfRandom - 8 * (n - 1);
    bytes[n - 1] &= static_cast<std::uint8_t>((1u << topBits) - 1);
    const std::uint8_t topBit = static_cast<std::uint8_t>(1u << (topBits - 1));
    if (ExactBitLength) bytes[n - 1] |= topBit;
    // The length is known only if the highest requested bit is set; otherwise it has to be counted
    // later.
    FBits = (bytes[n - 1] & topBit) ? BitsOfRandom : -1;
}

// ---------------------------------------------------------------------------
// New numbers

THugeCardinalPtr THugeCardinal::Multiply(const THugeCardinal& Factor) const {
    // Sized for the longest possible product with 32 bits to spare, so storing it below cannot
    // overflow.
    auto r = CreateZero(BitLength() + Factor.BitLength() + 32, FPool);
    const std::size_t na = UsedLimbs(), nb = Factor.UsedLimbs();
    if (na == 0 || nb == 0) return r;
    TLimbs prod(na + nb, 0);
    MulMag(FValue.data(), na, Factor.FValue.data(), nb, prod.data());
    r->StoreLimbs(prod.data(), prod.size(), "THugeCardinal.Add overflow.");
    return r;
}

void THugeCardinal::Divide(const THugeCardinal& Divisor, THugeCardinalPtr& Quotient,
                           THugeCardinalPtr& Remainder) const {
    const std::size_t nv = Divisor.UsedLimbs();
    if (nv == 0) throw rtl::Exception(DivideByZero);
    // Both results are built in locals and handed over at the end, so an exception leaves the
    // caller's pointers as they were.
    auto q = CreateZero(std::max(BitLength(), Divisor.BitLength()), FPool);
    // The remainder starts as a copy of this number, which is already the answer when the divisor
    // has more limbs. The quotient then stays zero.
    auto r = CloneSized(BitLength());
    const std::size_t nu = UsedLimbs();
    if (nu >= nv) {
        TLimbs qq(nu - nv + 1, 0), rr(nv, 0);
        DivMag(FValue.data(), nu, Divisor.FValue.data(), nv, qq.data(), rr.data());
        q->StoreLimbs(qq.data(), qq.size(), "THugeCardinal.Divide overflow.");
        r->StoreLimbs(rr.data(), rr.size(), "THugeCardinal.Divide overflow.");
    }
    Quotient = std::move(q);
    Remainder = std::move(r);
}

THugeCardinalPtr THugeCardinal::Modulo(const THugeCardinal& Modulus) const {
    const std::size_t nv = Modulus.UsedLimbs();
    if (nv == 0) throw rtl::Exception(DivideByZero);
    auto r = CloneSized(BitLength());
    const std::size_t nu = UsedLimbs();
    // With fewer limbs than the modulus the value is already reduced, and the copy is returned as
    // it is.
    if (nu >= nv) {
        TLimbs rr(nv, 0);
        DivMag(FValue.data(), nu, Modulus.FValue.data(), nv, nullptr, rr.data());
        r->StoreLimbs(rr.data(), rr.size(), "THugeCardinal.Divide overflow.");
    }
    return r;
}

// ---------------------------------------------------------------------------
// Comparison

TCompareResult THugeCardinal::Compare(const THugeCardinal& Reference) const {
    // Trimmed limb counts make the comparison depend on the values only, so numbers of different
    // capacity can be compared.
    const int c = CmpMag(FValue.data(), UsedLimbs(), Reference.FValue.data(), Reference.UsedLimbs());
    return c > 0 ? rGreaterThan : (c == 0 ? rEqualTo : rLessThan);
}

TCompareResult THugeCardinal::CompareSmall(std::uint64_t Reference) const {
    // Must come before ExtractSmall, which would cut off the higher bits.
    if (BitLength() > 64) return rGreaterThan;
    const std::uint64_t v = ExtractSmall();
    return v > Reference ? rGreaterThan : (v == Reference ? rEqualTo : rLessThan);
}

std::uint64_t THugeCardinal::ModSmall(std::uint64_t Modulus) const {
    // Any number modulo 1 is 0, and a modulus of 0 also returns 0 rather than dividing by zero.
    if (Modulus < 2) return 0;
    // The remainder can take up 64 bits and is shifted by another 32 for each limb, so 128-bit
    // arithmetic is needed.
    unsigned __int128 rem = 0;
    for (std::size_t i = UsedLimbs(); i-- > 0;) rem = ((rem << LimbBits) | FValue[i]) % Modulus;
    return static_cast<std::uint64_t>(rem);
}

// ---------------------------------------------------------------------------
// Output

void THugeCardinal::StreamOut(TByteOrder ByteOrder, rtl::TStream& Stream, int SizeToOutput) const {
    // A negative size means the full capacity. A size of 0 writes nothing, whatever the value.
    if (SizeToOutput < 0) SizeToOutput = FBytes;
    if (SizeToOutput == 0) return;
    if (SizeToOutput < ByteLength()) throw rtl::Exception("THugeCardinal.StreamOut overflow.");
    const int k = std::min(SizeToOutput, FBytes);
    std::vector<std::uint8_t, TWipingAllocator<std::uint8_t>> out(static_cast<std::size_t>(SizeToOutput), 0);
    const std::uint8_t* bytes = Bytes();
    // Bytes beyond the capacity stay zero and pad the most significant side. The value 0x0102 in 4
    // bytes is 00 00 01 02 in big-endian order and 02 01 00 00 in little-endian.
    for (int i = 0; i < k; ++i) {
        if (ByteOrder == LittleEndien) out[static_cast<std::size_t>(i)] = bytes[i];
        else out[static_cast<std::size_t>(SizeToOutput - 1 - i)] = bytes[i];
    }
    Stream.WriteBuffer(out.data(), SizeToOutput);
}

rtl::String THugeCardinal::AsHexString() const {
    static const char16_t Digits[] = u"0123456789ABCDEF";
    rtl::String s;
    const std::uint8_t* bytes = Bytes();
    for (int i = ByteLength(); i-- > 0;) {
        s += Digits[bytes[i] >> 4];
        s += Digits[bytes[i] & 15];
    }
    // The top byte is not zero, so at most one leading 0 digit can occur: 0x0ABC gives 0ABC and
    // then ABC. Zero has no bytes and leaves s empty, which the next line turns into a single 0.
    const std::size_t start = (!s.empty() && s[0] == u'0') ? 1 : 0;
    if (start == s.size()) return u"0";
    return s.substr(start);
}

}  // namespace crypto
