/*
 * Implements three resizable arrays: 32-bit integers, compressed-block headers kept beside their
 * stream positions, and bits with a running count of those set. Appending, inserting and loading
 * all go through SetSize, which checks the size and makes room before anything is written. The
 * first two arrays share one allocation plan, while the bit array manages a raw buffer from the
 * memory manager. Its methods keep two rules between them: bits past the count in the last byte
 * are clear, and the set-bit counter matches the buffer. The position lookups and searches rely on
 * both.
 */
#include "dbengine/storage/CVXArrays.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"

namespace dbengine {
namespace {

[[noreturn]] void ListIndexError(std::int64_t index) {
    throw rtl::Exception("List index out of bounds (" + std::to_string(index) + ")");
}

constexpr const char* kInvalidBitNo = "Invalid bit no = %d, number of bits = %d";

// The allocation policy of the growable arrays. Growing past the allocation
// adds AllocBy slots (or exactly NewSize when that is more), AllocBy doubling
// each time up to the maximum; shrinking below the count gives the slots back
// only when more than DeAllocBy would be spare, DeAllocBy doubling likewise.
enum class TAllocStep { Kept, Grown, Shrunk };

// Only the numbers are updated here; the caller must bring its storage into line with them.
// ItemCount must still be the old count, since shrinking is recognised by comparing against it.
template <class N>
TAllocStep PlanAllocation(N NewSize, N ItemCount, N& AllocItemCount, N& AllocBy, N& DeAllocBy, N MaxAllocBy) {
    if (NewSize > AllocItemCount) {
        // The step doubles before it is used: with 10 slots allocated, AllocBy 10 and a maximum of
        // 100, asking for 11 raises AllocBy to 20 and the allocation to 30.
        AllocBy = std::min(AllocBy * 2, MaxAllocBy);
        AllocItemCount = AllocItemCount + AllocBy > NewSize ? AllocItemCount + AllocBy : NewSize;
        return TAllocStep::Grown;
    }
    // With 100 slots allocated, 90 in use and DeAllocBy 10, a new size of 85 would leave 15 spare,
    // so the allocation drops to 85 and DeAllocBy becomes 20.
    if (NewSize < ItemCount && AllocItemCount - NewSize > DeAllocBy) {
        DeAllocBy = std::min(DeAllocBy * 2, MaxAllocBy);
        AllocItemCount = NewSize;
        return TAllocStep::Shrunk;
    }
    return TAllocStep::Kept;
}

}  // namespace

// --- TCVXIntegerArray ----------------------------------------------------------

TCVXIntegerArray::TCVXIntegerArray(std::int32_t Size, std::int32_t DefaultAllocBy,
                                   std::int32_t MaximumAllocBy)
    : FAllocBy(std::max(DefaultAllocBy, 1)),
      FDeAllocBy(std::max(DefaultAllocBy, 1)),
      FMaxAllocBy(std::max(MaximumAllocBy, 1)) {
    // The steps were raised to at least 1 beforehand, because a step of zero would stay zero
    // however often it doubled.
    SetSize(Size);
}

void TCVXIntegerArray::SetSize(std::int32_t NewSize) {
    if (NewSize < 0) ListIndexError(NewSize);
    // Size zero bypasses the plan and releases everything, but the grown steps are kept for the
    // next use.
    if (NewSize == 0) {
        FItems.clear();
        FItems.shrink_to_fit();
        FAllocItemCount = 0;
        FItemCount = 0;
        return;
    }
    switch (PlanAllocation(NewSize, FItemCount, FAllocItemCount, FAllocBy, FDeAllocBy, FMaxAllocBy)) {
        case TAllocStep::Grown:
            // The vector is as long as the allocation, not the count, so slots from FItemCount
            // onwards are spare and loops must stop at FItemCount.
            FItems.resize(static_cast<std::size_t>(FAllocItemCount), 0);
            break;
        case TAllocStep::Shrunk:
            FItems.resize(static_cast<std::size_t>(NewSize));
            FItems.shrink_to_fit();
            break;
        // Spare slots are not cleared when they come into use; Append and Insert fill the slot
        // they gain themselves.
        case TAllocStep::Kept:
            break;
    }
    FItemCount = NewSize;
}

void TCVXIntegerArray::Assign(const TCVXIntegerArray& Source) {
    if (&Source == this) return;
    FItems = Source.FItems;
    FItemCount = Source.FItemCount;
    FAllocItemCount = Source.FAllocItemCount;
    FAllocBy = Source.FAllocBy;
    FDeAllocBy = Source.FDeAllocBy;
    FMaxAllocBy = Source.FMaxAllocBy;
}

void TCVXIntegerArray::Append(std::int32_t Value) {
    SetSize(FItemCount + 1);
    FItems[static_cast<std::size_t>(FItemCount - 1)] = Value;
}

void TCVXIntegerArray::Insert(std::int32_t ItemNo, std::int32_t Value) {
    // Only a negative position is refused. One at or past the end appends, and in an empty array
    // any other position lands in slot 0.
    if (ItemNo < 0) ListIndexError(ItemNo);
    SetSize(FItemCount + 1);
    if (FItemCount == 1) {
        FItems[0] = Value;
    } else if (ItemNo >= FItemCount - 1) {
        FItems[static_cast<std::size_t>(FItemCount - 1)] = Value;
    } else {
        // FItemCount already includes the new slot. The ranges overlap, so the move runs from the
        // back: inserting 9 at 1 into 5, 6, 7 shifts 6 and 7 up one, giving 5, 9, 6, 7.
        std::move_backward(FItems.begin() + ItemNo, FItems.begin() + FItemCount - 1,
                           FItems.begin() + FItemCount);
        FItems[static_cast<std::size_t>(ItemNo)] = Value;
    }
}

void TCVXIntegerArray::Delete(std::int32_t ItemNo) {
    if (ItemNo < 0 || ItemNo >= FItemCount) ListIndexError(ItemNo);
    std::move(FItems.begin() + ItemNo + 1, FItems.begin() + FItemCount, FItems.begin() + ItemNo);
    // Just the count drops; the allocation stays as it was, ready for the next Append.
    --FItemCount;
}

std::int32_t TCVXIntegerArray::IndexOf(std::int32_t Value) const {
    for (std::int32_t i = 0; i < FItemCount; ++i)
        if (FItems[static_cast<std::size_t>(i)] == Value) return i;
    return -1;
}

// The reference points into the vector, so it must not be kept across a call that may reallocate,
// such as Append.
std::int32_t& TCVXIntegerArray::operator[](std::int32_t ItemNo) {
    if (ItemNo < 0 || ItemNo >= FItemCount) ListIndexError(ItemNo);
    return FItems[static_cast<std::size_t>(ItemNo)];
}

std::int32_t TCVXIntegerArray::operator[](std::int32_t ItemNo) const {
    if (ItemNo < 0 || ItemNo >= FItemCount) ListIndexError(ItemNo);
    return FItems[static_cast<std::size_t>(ItemNo)];
}

// --- TCVXCompressedStreamBlockHeadersArray -------------------------------------

void TCVXCompressedStreamBlockHeadersArray::SetSize(std::int64_t NewSize) {
    if (NewSize < 0) ListIndexError(NewSize);
    if (NewSize == 0) {
        FItems.clear();
        FItems.shrink_to_fit();
        FPositions.clear();
        FPositions.shrink_to_fit();
        FAllocItemCount = 0;
        FItemCount = 0;
        return;
    }
    // The result is not needed here: both vectors are sized to the count itself, and the planned
    // allocation is applied as reserved capacity below. The call must come before FItemCount
    // changes.
    PlanAllocation(NewSize, FItemCount, FAllocItemCount, FAllocBy, FDeAllocBy, FMaxAllocBy);
    // Entries between the old and the new count start zeroed.
    FItems.resize(static_cast<std::size_t>(NewSize));
    FPositions.resize(static_cast<std::size_t>(NewSize), 0);
    for (std::int64_t i = FItemCount; i < NewSize; ++i) {
        FItems[static_cast<std::size_t>(i)] = TCVXCompressedStreamBlockHeader{};
        FPositions[static_cast<std::size_t>(i)] = 0;
    }
    FItems.reserve(static_cast<std::size_t>(FAllocItemCount));
    FPositions.reserve(static_cast<std::size_t>(FAllocItemCount));
    FItemCount = NewSize;
}

void TCVXCompressedStreamBlockHeadersArray::AppendItem(const TCVXCompressedStreamBlockHeader& Value,
                                                       std::int64_t Pos) {
    SetSize(FItemCount + 1);
    FItems[static_cast<std::size_t>(FItemCount - 1)] = Value;
    FPositions[static_cast<std::size_t>(FItemCount - 1)] = Pos;
}

// Binary search for the last entry starting at or before Pos, so positions must have been appended
// in ascending order. With positions 0, 100 and 250, Pos 120 finds 250 as the first greater one
// and returns index 1. Zero is also the answer for an empty array or a Pos before the first entry,
// so the caller must tell these apart.
std::int64_t TCVXCompressedStreamBlockHeadersArray::FindPosition(std::int64_t Pos) const {
    if (FItemCount == 0 || Pos < FPositions[0]) return 0;
    const auto end = FPositions.begin() + FItemCount;
    const auto it = std::upper_bound(FPositions.begin(), end, Pos);
    return (it - FPositions.begin()) - 1;
}

// --- TCVXBitsArray --------------------------------------------------------------

namespace {

// The set bits of every byte value, made once for all arrays (record bitmaps
// are made for every cursor and every temporary table).
struct TBitsCountTable {
    std::uint8_t Count[256];
    constexpr TBitsCountTable() : Count{} {
        for (unsigned v = 0; v < 256; ++v) {
            unsigned n = 0;
            for (unsigned b = v; b != 0; b >>= 1) n += b & 1;
            Count[v] = static_cast<std::uint8_t>(n);
        }
    }
};
constexpr TBitsCountTable kBitsCount;

}  // namespace

TCVXBitsArray::TCVXBitsArray() = default;

TCVXBitsArray::~TCVXBitsArray() {
    void* p = FBits;
    if (p) MemoryManager().FreeMem(p);
}

// Counts the set bits among the first Bits bits only. For 19, bytes 0 and 1 go through the table
// and bits 16 to 18 are tested singly; for a multiple of 8 the following byte is not read.
std::int32_t TCVXBitsArray::CountBits(std::int32_t Bits) const {
    std::int32_t n = 0;
    const std::int32_t whole = Bits / 8;
    for (std::int32_t i = 0; i < whole; ++i) n += kBitsCount.Count[FBits[i]];
    for (std::int32_t b = whole * 8; b < Bits; ++b) n += (FBits[b / 8] >> (b % 8)) & 1;
    return n;
}

// Bits past the count in the last byte stay clear, so that a later growth does
// not bring back bits that were cut away, and the set-bit count stays exact.
void TCVXBitsArray::ClearPadding() {
    // With 11 bits the remainder is 3 and the mask 0x07, which keeps bits 8 to 10 of byte 1. A
    // multiple of 8 has no partly used byte, and the index would point past the used ones.
    if (FBitCount % 8 != 0) FBits[FBitCount / 8] &= static_cast<std::uint8_t>((1u << (FBitCount % 8)) - 1);
}

void TCVXBitsArray::SetSize(std::int32_t Value) {
    if (Value < 0) throw ECVXException(10395, kInvalidBitNo, {Value, FBitCount});
    if (Value == 0) {
        void* p = FBits;
        if (p) MemoryManager().FreeAndNillMem(p);
        FBits = nullptr;
        FCapacity = 0;
        FBitCount = 0;
        FNonZeroBitCount = 0;
        return;
    }
    // Widened to 64 bits so that adding 7 cannot overflow for counts near the 32-bit limit.
    const std::int32_t bytes = static_cast<std::int32_t>((static_cast<std::int64_t>(Value) + 7) / 8);
    if (bytes > FCapacity) {
        // Grown by half again at least: an array that grows one bit at a time
        // (a record bitmap being filled) is copied a few times, not once per bit.
        const std::int32_t capacity =
            static_cast<std::int32_t>(std::max<std::int64_t>(bytes, FCapacity + std::int64_t(FCapacity) / 2));
        // Growing leaves FNonZeroBitCount alone, so the bytes gained have to be zero.
        void* p = FBits;
        if (!p)
            p = MemoryManager().AllocMem(capacity);
        else
            MemoryManager().ReallocMemAndClearTail(p, capacity);
        FBits = static_cast<std::uint8_t*>(p);
        FCapacity = capacity;
    }
    const std::int32_t old = FBitCount;
    // Must be taken before FBitCount changes, as it describes the old extent.
    const std::int32_t oldBytes = ByteCount();
    FBitCount = Value;
    if (Value < old) {
        // Shrinking keeps the buffer but wipes what was cut. Going from 20 bits to 11 zeroes byte
        // 2, masks byte 1 down to three bits, then recounts.
        if (oldBytes > bytes) std::memset(FBits + bytes, 0, static_cast<std::size_t>(oldBytes - bytes));
        ClearPadding();
        FNonZeroBitCount = CountBits(Value);
    }
}

bool TCVXBitsArray::GetBit(std::int32_t BitNo) const {
    if (BitNo < 0 || BitNo >= FBitCount) throw ECVXException(10394, kInvalidBitNo, {BitNo, FBitCount});
    // Bit 0 is the lowest bit of byte 0, so bit 10 is bit 2 of byte 1.
    return (FBits[BitNo / 8] >> (BitNo % 8)) & 1;
}

void TCVXBitsArray::SetBit(std::int32_t BitNo, bool Value) {
    if (BitNo < 0 || BitNo >= FBitCount) throw ECVXException(10395, kInvalidBitNo, {BitNo, FBitCount});
    const std::uint8_t mask = static_cast<std::uint8_t>(1u << (BitNo % 8));
    std::uint8_t& byte = FBits[BitNo / 8];
    const bool was = (byte & mask) != 0;
    // Writing the value already present must not move the set-bit counter.
    if (was == Value) return;
    if (Value) {
        byte |= mask;
        ++FNonZeroBitCount;
    } else {
        byte &= static_cast<std::uint8_t>(~mask);
        --FNonZeroBitCount;
    }
}

void TCVXBitsArray::SetAllBits() {
    if (FBitCount == 0) return;
    std::memset(FBits, 0xFF, static_cast<std::size_t>(ByteCount()));
    // The fill also set the unused bits of the last byte.
    ClearPadding();
    FNonZeroBitCount = FBitCount;
}

bool TCVXBitsArray::FindBit(bool Value, std::int32_t& BitNo) const {
    for (std::int32_t i = 0; i < FBitCount; ++i) {
        // A full byte holding only the opposite value is skipped: 7 here plus the loop's own
        // increment makes 8. BitNo is left untouched if nothing matches.
        if ((i % 8) == 0 && i + 8 <= FBitCount && FBits[i / 8] == (Value ? 0x00 : 0xFF)) {
            i += 7;
            continue;
        }
        if ((((FBits[i / 8] >> (i % 8)) & 1) != 0) == Value) {
            BitNo = i;
            return true;
        }
    }
    return false;
}

bool TCVXBitsArray::Find(bool Restart, bool GoForward, std::int32_t CurBitNo,
                         std::int32_t& FoundBitNo) const {
    // Finds the nearest set bit strictly after or before CurBitNo, or starts from the matching end
    // on Restart. An empty array fails the range check below either way.
    const std::int32_t i = Restart ? (GoForward ? 0 : FBitCount - 1) : CurBitNo + (GoForward ? 1 : -1);
    if (i < 0 || i >= FBitCount) return false;
    // A filter's bitmap is mostly empty: empty stretches are passed eight bytes at a time.
    constexpr bool kWords = std::endian::native == std::endian::little;
    const std::int32_t bytes = ByteCount();
    std::int32_t byte = i / 8;
    if (GoForward) {
        const auto at = [&](std::int32_t bit) {
            if (bit >= FBitCount) return false;  // unused bits of the last byte
            FoundBitNo = bit;
            return true;
        };
        // The shift drops bits below i. From i = 10 with byte 1 equal to 0x30, it leaves 0x0C,
        // whose two trailing zeros give bit 12.
        if (const unsigned b = FBits[byte] >> (i % 8)) return at(i + std::countr_zero(b));
        ++byte;
        // Only on a little-endian machine does the lowest bit of the loaded word belong to the
        // lowest bit number; elsewhere the byte loop does all the work. The copy avoids an
        // unaligned read.
        if constexpr (kWords) {
            for (; byte + 8 <= bytes; byte += 8) {
                std::uint64_t w;
                std::memcpy(&w, FBits + byte, 8);
                if (w) return at(byte * 8 + std::countr_zero(w));
            }
        }
        for (; byte < bytes; ++byte)
            if (FBits[byte]) return at(byte * 8 + std::countr_zero(static_cast<unsigned>(FBits[byte])));
        return false;
    }
    // The mask keeps bits up to and including i. From i = 10 it is 0x07, so a byte 1 of 0x0B
    // becomes 0x03, whose width of 2 gives bit 9.
    if (const unsigned b = FBits[byte] & ((2u << (i % 8)) - 1)) {
        FoundBitNo = byte * 8 + std::bit_width(b) - 1;
        return true;
    }
    --byte;
    if constexpr (kWords) {
        // Each word ends at the current byte and reaches back seven more, so fewer than eight
        // remaining bytes fall to the loop below.
        for (; byte >= 7; byte -= 8) {
            std::uint64_t w;
            std::memcpy(&w, FBits + byte - 7, 8);
            if (w) {
                FoundBitNo = (byte - 7) * 8 + static_cast<std::int32_t>(std::bit_width(w)) - 1;
                return true;
            }
        }
    }
    for (; byte >= 0; --byte)
        if (FBits[byte]) {
            FoundBitNo = byte * 8 + std::bit_width(static_cast<unsigned>(FBits[byte])) - 1;
            return true;
        }
    return false;
}

// Turns a zero-based rank among the set bits into a bit number. With bytes 0x05 and 0x12, position
// 3 passes the two bits of byte 0, then bit 9, and returns 12.
std::int32_t TCVXBitsArray::GetBitNoByBitPosition(std::int32_t BitPosition) const {
    if (BitPosition < 0 || BitPosition >= FNonZeroBitCount)
        throw ECVXException(10428, kInvalidBitNo, {BitPosition, FNonZeroBitCount});
    if (FNonZeroBitCount == FBitCount) return BitPosition;
    std::int32_t remaining = BitPosition;
    const std::int32_t bytes = ByteCount();
    for (std::int32_t i = 0; i < bytes; ++i) {
        const std::int32_t inByte = kBitsCount.Count[FBits[i]];
        // Whole bytes are counted, the last one included, which is right only while its unused
        // bits are clear.
        if (remaining >= inByte) {
            remaining -= inByte;
            continue;
        }
        for (int b = 0; b < 8; ++b) {
            if ((FBits[i] >> b) & 1) {
                if (remaining == 0) return i * 8 + b;
                --remaining;
            }
        }
    }
    // Only reachable when the count disagrees with the bits.
    throw ECVXException(10428, kInvalidBitNo, {BitPosition, FNonZeroBitCount});
}

std::int32_t TCVXBitsArray::GetBitPositionByBitNo(std::int32_t BitNo) const {
    if (BitNo < 0 || BitNo >= FBitCount) throw ECVXException(10429, kInvalidBitNo, {BitNo, FBitCount});
    if (FNonZeroBitCount == FBitCount) return BitNo;
    // The inverse lookup: in bytes 0x05 and 0x12, bit 9 has three set bits up to and including
    // itself, so its position is 2. A clear bit yields the position of the nearest set bit below
    // it, or -1 if there is none.
    return CountBits(BitNo + 1) - 1;
}

// Writes the bit count, the set-bit count and then the used bytes, without spare capacity;
// LoadFromStream must read in the same order.
void TCVXBitsArray::SaveToStream(rtl::TStream& Stream) const {
    WriteValueChecked(Stream, FBitCount, 10398);
    WriteValueChecked(Stream, FNonZeroBitCount, 10427);
    if (FBitCount > 0) {
        if (!FBits) throw ECVXException(10399, "Nil pointer occured");
        WriteStreamChecked(FBits, ByteCount(), Stream, 10400);
    }
}

void TCVXBitsArray::LoadFromStream(rtl::TStream& Stream) {
    const auto count = ReadValueChecked<std::int32_t>(Stream, 10401);
    ReadValueChecked<std::int32_t>(Stream, 10426);  // recounted below rather than trusted
    if (count < 0) throw ECVXException(10401, kInvalidBitNo, {count, FBitCount});
    const std::int64_t bytes = (static_cast<std::int64_t>(count) + 7) / 8;
    // Stored data that cannot hold its own count: fail before allocating.
    RequireStreamBytes(Stream, bytes, 10402);
    // Reached only after the checks above, so a refused count leaves the old contents alone.
    // Emptying first also keeps old bits out of the new buffer.
    SetSize(0);
    if (count == 0) return;
    SetSize(count);
    ReadStreamChecked(FBits, bytes, Stream, 10402);
    // Stored unused bits may be set, so they are cleared before the lookups can meet them.
    ClearPadding();
    FNonZeroBitCount = CountBits(count);
}


}  // namespace dbengine
