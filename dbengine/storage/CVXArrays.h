#pragma once
// Small containers that the engine's table, index and compression code share:
// a growable integer array, the block list of a compressed BLOB stream, a bit
// array that keeps the count of its set bits, and a cursor's cached index
// position. They know nothing of table definitions, so the byte-level code
// (compression, values) can use them; the index scan conditions, which do,
// are in CVXScanConditions.
//
// The arrays grow by a step that doubles up to a maximum, so repeated appends
// reallocate rarely. Bits and key buffers come from the engine's memory
// manager. Each container owns what it holds; copying is explicit (Assign).

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXTypes.h"
#include "platform/rtl/Classes.h"

namespace dbengine {

// Growable array of signed 32-bit values. Positions out of range are caller
// errors and raise rtl::Exception ("List index out of bounds (%d)").
class TCVXIntegerArray {
public:
    explicit TCVXIntegerArray(std::int32_t Size = 0, std::int32_t DefaultAllocBy = 10,
                              std::int32_t MaximumAllocBy = 100);

    // Growing doubles the step (up to MaxAllocBy) and takes at least that many
    // slots; shrinking releases slots only when more than deAllocBy are spare.
    void SetSize(std::int32_t NewSize);
    void Assign(const TCVXIntegerArray& Source);
    void Append(std::int32_t Value);
    void Insert(std::int32_t ItemNo, std::int32_t Value);
    void Delete(std::int32_t ItemNo);  // the slots stay allocated
    bool IsValueExists(std::int32_t Value) const { return IndexOf(Value) >= 0; }
    std::int32_t IndexOf(std::int32_t Value) const;  // first position or -1

    std::int32_t& operator[](std::int32_t ItemNo);
    std::int32_t operator[](std::int32_t ItemNo) const;
    std::int32_t ItemCount() const { return FItemCount; }
    std::int32_t AllocItemCount() const { return FAllocItemCount; }
    std::int32_t AllocBy() const { return FAllocBy; }
    std::int32_t DeAllocBy() const { return FDeAllocBy; }
    std::int32_t MaxAllocBy() const { return FMaxAllocBy; }

private:
    std::vector<std::int32_t> FItems;  // AllocItemCount slots
    std::int32_t FItemCount = 0;
    std::int32_t FAllocItemCount = 0;
    std::int32_t FAllocBy = 10;
    std::int32_t FDeAllocBy = 10;
    std::int32_t FMaxAllocBy = 100;
};

// The block list of a compressed BLOB stream: per block its 20-byte header and
// where that header lies in the underlying stream (ascending positions).
class TCVXCompressedStreamBlockHeadersArray {
public:
    TCVXCompressedStreamBlockHeadersArray() = default;

    // Both arrays follow NewSize; added entries are zero; 0 frees both.
    void SetSize(std::int64_t NewSize);
    void AppendItem(const TCVXCompressedStreamBlockHeader& Value, std::int64_t Pos);
    // The last block whose header lies at or before Pos; 0 when empty or Pos is
    // before the first header.
    std::int64_t FindPosition(std::int64_t Pos) const;

    std::int64_t ItemCount() const { return FItemCount; }
    std::int64_t AllocItemCount() const { return FAllocItemCount; }
    std::int64_t AllocBy() const { return FAllocBy; }
    // Index must be below ItemCount (not checked: callers iterate the count).
    TCVXCompressedStreamBlockHeader& Items(std::int64_t Index) { return FItems[static_cast<std::size_t>(Index)]; }
    std::int64_t& Positions(std::int64_t Index) { return FPositions[static_cast<std::size_t>(Index)]; }

private:
    std::vector<TCVXCompressedStreamBlockHeader> FItems;
    std::vector<std::int64_t> FPositions;
    std::int64_t FItemCount = 0;
    std::int64_t FAllocItemCount = 0;
    std::int64_t FAllocBy = 10;
    std::int64_t FDeAllocBy = 10;
    std::int64_t FMaxAllocBy = 10000;
};

// A bit array (least significant bit first) that keeps the number of its set
// bits, so rank and select questions skip whole bytes. Bits past the count in
// the last byte are always clear. The storage comes from the memory manager.
class TCVXBitsArray {
public:
    TCVXBitsArray();
    ~TCVXBitsArray();
    TCVXBitsArray(const TCVXBitsArray&) = delete;
    TCVXBitsArray& operator=(const TCVXBitsArray&) = delete;

    // New bits are clear; shrinking recounts the set bits that remain.
    void SetSize(std::int32_t Value);
    bool GetBit(std::int32_t BitNo) const;            // 10394 out of range
    void SetBit(std::int32_t BitNo, bool Value);      // 10395 out of range
    void SetAllBits();
    // The first bit from 0 equal to Value.
    bool FindBit(bool Value, std::int32_t& BitNo) const;
    // The first set bit from the start (Restart) or after CurBitNo, forward or
    // backward.
    bool Find(bool Restart, bool GoForward, std::int32_t CurBitNo, std::int32_t& FoundBitNo) const;
    // The bit number of the set bit of rank BitPosition (0 = first); 10428
    // unless BitPosition is below the set-bit count.
    std::int32_t GetBitNoByBitPosition(std::int32_t BitPosition) const;
    // The rank of BitNo: set bits at or before it, minus one; 10429 out of range.
    std::int32_t GetBitPositionByBitNo(std::int32_t BitNo) const;

    // Bit count (10398 / 10401), set-bit count (10427 / 10426), the bytes
    // (10400 / 10402). Loading checks the sizes against the stream before it
    // allocates, and counts the set bits itself.
    void LoadFromStream(rtl::TStream& Stream);
    void SaveToStream(rtl::TStream& Stream) const;

    std::int32_t BitCount() const { return FBitCount; }
    std::int32_t NonZeroBitCount() const { return FNonZeroBitCount; }
    const std::uint8_t* Bits() const { return FBits; }

private:
    std::int32_t ByteCount() const { return (FBitCount + 7) / 8; }
    std::int32_t CountBits(std::int32_t Bits) const;
    void ClearPadding();
    std::uint8_t* FBits = nullptr;
    // Bytes allocated; those past ByteCount() are kept clear.
    std::int32_t FCapacity = 0;
    std::int32_t FBitCount = 0;
    std::int32_t FNonZeroBitCount = 0;
};


// A cursor's last position in an index (one per cursor). TKeyPath is the
// B-tree's index position (TCVXKeyPath), which the cache owns; it must be
// default-constructible and have Assign(const TKeyPath&). Moving to the next
// or previous record may start from the cached path instead of searching the
// record again only while the cache matches the index, the record and the
// table state.
template <class TKeyPath>
class TCVXIndexPositionCacheOf {
public:
    TCVXIndexPositionCacheOf() : Position(std::make_unique<TKeyPath>()) {}
    TCVXIndexPositionCacheOf(const TCVXIndexPositionCacheOf&) = delete;
    TCVXIndexPositionCacheOf& operator=(const TCVXIndexPositionCacheOf&) = delete;

    bool Matches(std::int32_t AIndexID, const TCVXPageItemID& ARecordID, std::int32_t ATableState) const {
        return IndexID == AIndexID && TableState == ATableState && RecordID.PageNo == ARecordID.PageNo &&
               RecordID.PageItemNo == ARecordID.PageItemNo;
    }
    // After every successful move.
    void Store(std::int32_t AIndexID, std::int32_t ATableState, const TCVXPageItemID& ARecordID,
               const TKeyPath& APosition) {
        IndexID = AIndexID;
        TableState = ATableState;
        RecordID = ARecordID;
        Position->Assign(APosition);
    }

    std::unique_ptr<TKeyPath> Position;
    std::int32_t IndexID = -1;
    TCVXPageItemID RecordID{-1, 0};
    std::int32_t TableState = -1;
};

}  // namespace dbengine
