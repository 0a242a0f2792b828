/*
 * Keeps whole tables in memory: records in one growing array, pages in a store of fixed-size
 * blocks, and BLOB values in blocks of their own whose pointers lie inside the records. Inserts,
 * updates and deletes run under the database lock, change the record array, keep the indexes and
 * the cursor's bitmap in step, and then apply the changes unless a transaction is open. BLOB
 * ownership rests on FPendingBlobs: a block in that set belongs to a cursor's buffer, and it
 * passes to the stored record when the record is written.
 */
#include "dbengine/memory/CVXMemoryEngine.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "dbengine/core/CVXRecordBitmap.h"
#include "dbengine/core/CVXRecordBuffer.h"
#include "dbengine/core/CVXSession.h"
#include "dbengine/pages/CVXLittleEndian.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"

namespace dbengine {

namespace {

// Size of each page block and of the copies made in and out of it; a saved store with another page
// size is refused.
constexpr std::int32_t kMemoryPageSize = 4096;
// Bytes in front of the value in a BLOB block: the block count (4) and the uncompressed size (8).
// The stored size is not written down but derived from the allocated size, so a block of 52 bytes
// holds 40 bytes of value.
constexpr std::int64_t kBlobBlockHead = 12;
// Bounds the growth step taken from a saved store, because InternalAddPage later adds that step to
// the page count each time it grows.
constexpr std::int32_t kMaxAllocateBy = 4096;  // NumBlocks (32-bit), UncompressedSize (64-bit)

// Bits count from the low end of each byte: N = 10 tests byte 1 with mask 4. There is no range
// check, so the caller keeps N inside the buffer.
bool BitSet(const std::uint8_t* Bits, std::int64_t N) { return (Bits[N / 8] & (1u << (N % 8))) != 0; }
void PutBit(std::uint8_t* Bits, std::int64_t N, bool Value) {
    const auto mask = static_cast<std::uint8_t>(1u << (N % 8));
    if (Value)
        Bits[N / 8] |= mask;
    else
        Bits[N / 8] &= static_cast<std::uint8_t>(~mask);
}

}  // namespace

// --- BLOB descriptor and value stream --------------------------------------------------

void EncodePartialBLOBDescriptor(const TCVXPartialTemporaryBLOBDescriptor& Descriptor, std::uint8_t* Out20) {
    // Fixed layout of 20 bytes: block count at 0, uncompressed size at 4, compressed size at 12.
    // DecodePartialBLOBDescriptor reads the same offsets, so the two must change together.
    StoreLE32(Out20, static_cast<std::uint32_t>(Descriptor.NumBlocks));
    StoreLE64(Out20 + 4, static_cast<std::uint64_t>(Descriptor.UncompressedSize));
    StoreLE64(Out20 + 12, static_cast<std::uint64_t>(Descriptor.CompressedSize));
}

TCVXPartialTemporaryBLOBDescriptor DecodePartialBLOBDescriptor(const std::uint8_t* In20) {
    TCVXPartialTemporaryBLOBDescriptor d;
    d.NumBlocks = static_cast<std::int32_t>(LoadLE32(In20));
    d.UncompressedSize = static_cast<std::int64_t>(LoadLE64(In20 + 4));
    d.CompressedSize = static_cast<std::int64_t>(LoadLE64(In20 + 12));
    return d;
}

TCVXBLOBValueStream::TCVXBLOBValueStream(std::unique_ptr<rtl::TStream> Stored, const TCVXBLOBDescriptor& Descriptor,
                                         bool NewValue, std::int32_t FieldNo, TCVXBLOBOpenMode OpenMode)
    : FStored(std::move(Stored)), FFieldNo(FieldNo), FOpenMode(OpenMode) {
    // FValue works through a reference to *FStored, so FStored is moved in first and must not be
    // replaced while FValue lives.
    FValue = std::make_unique<TCVXCompressedBLOBStream>(*FStored, Descriptor, NewValue, false);
}

TCVXBLOBValueStream::~TCVXBLOBValueStream() {
    FValue.reset();  // it reads and writes through FStored
}

std::int64_t TCVXBLOBValueStream::Read(void* Buffer, std::int64_t Count) { return FValue->Read(Buffer, Count); }

std::int64_t TCVXBLOBValueStream::Write(const void* Buffer, std::int64_t Count) {
    // Marked before the write, so a write that fails halfway still counts as a change.
    // WriteBLOBFieldToRecordBuffer skips a stream that is not marked.
    SetModified(true);
    return FValue->Write(Buffer, Count);
}

std::int64_t TCVXBLOBValueStream::Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) {
    return FValue->Seek(Offset, Origin);
}

void TCVXBLOBValueStream::SetSize(std::int64_t NewSize) {
    // A change of length alone, such as a cut to 0, has to count as a change too, or it would not
    // reach the record.
    SetModified(true);
    FValue->SetSize(NewSize);
}

std::int64_t TCVXBLOBValueStream::Size() { return FValue->Size(); }

// Gives the caller a BLOB value stream whatever kind of stream came in. One that already is a
// value stream is returned as it stands; otherwise its content is copied into a new one. In that
// case the result lives in Scratch, so Scratch must outlive the reference.
TCVXBLOBValueStream& BLOBValueOf(rtl::TStream& BLOBStream, std::unique_ptr<rtl::TStream>& Scratch,
                                 const std::function<std::unique_ptr<rtl::TStream>()>& NewValue) {
    if (auto* own = dynamic_cast<TCVXBLOBValueStream*>(&BLOBStream)) return *own;
    Scratch = NewValue();
    // The cast is unchecked: NewValue has to return a TCVXBLOBValueStream.
    auto& target = static_cast<TCVXBLOBValueStream&>(*Scratch);
    // The whole source counts, wherever the caller left its position; the copy leaves it at the
    // end.
    BLOBStream.Seek(0, rtl::TSeekOrigin::soBeginning);
    std::vector<std::uint8_t> chunk(65536);
    for (;;) {
        const std::int64_t n = BLOBStream.Read(chunk.data(), static_cast<std::int64_t>(chunk.size()));
        if (n <= 0) break;
        if (target.Write(chunk.data(), n) != n) throw ECVXException(10117, "Cannot write BLOB value");
    }
    return target;
}

// --- Record store ---------------------------------------------------------------------------

TCVXMemoryRecordManager::TCVXMemoryRecordManager(std::int32_t aRecordBufferSize, std::int32_t AllocRecordsBy)
    : FAllocRecordsBy(AllocRecordsBy > 0 ? AllocRecordsBy : 1000) {
    if (aRecordBufferSize <= 0) throw ECVXException(10011, "Invalid record size = %d", {aRecordBufferSize});
    RecordBufferSize = aRecordBufferSize;
    // Number of live records for each value of a delete-flag byte, where a set bit means deleted:
    // 0 gives 8, and 5 (two bits set) gives 6. RecNoToIndex and IndexToRecNo use it to pass over
    // eight slots at a time.
    for (int v = 0; v < 256; ++v) FBitsTable[v] = static_cast<std::uint8_t>(8 - std::popcount(static_cast<unsigned>(v)));
}

TCVXMemoryRecordManager::~TCVXMemoryRecordManager() {
    try {
        Empty(SystemSessionID);
    } catch (...) {
    }
}

void TCVXMemoryRecordManager::Empty(std::int32_t SessionID) {
    (void)SessionID;
    // The fields are reset before the memory goes back, so the store already reads as empty if a
    // release throws.
    void* records = FRecordBuffer;
    void* flags = FDeleteFlagBuffer;
    FRecordBuffer = nullptr;
    FDeleteFlagBuffer = nullptr;
    FAllocatedRecordCount = 0;
    RecordCount = 0;
    FFirstRecordID = 0;
    FLastRecordID = 0;
    // Goes up with each change to the records, which lets a record bitmap tell whether it still
    // matches the table.
    ++TableState;
    MemoryManager().FreeAndNillMem(records);
    MemoryManager().FreeAndNillMem(flags);
}

// Adds FAllocRecordsBy slots to the record array and the flag bits. With a step of 1000 the first
// call makes room for 1000 records and 125 flag bytes.
void TCVXMemoryRecordManager::Grow() {
    // Worked out in 64 bits, so the limit check sees the true sum before it is narrowed to 32
    // bits.
    const std::int64_t capacity = static_cast<std::int64_t>(FAllocatedRecordCount) + FAllocRecordsBy;
    if (capacity > std::numeric_limits<std::int32_t>::max())
        throw ECVXException(10011, "Too many records: %d", {capacity});
    void* records = FRecordBuffer;
    void* flags = FDeleteFlagBuffer;
    MemoryManager().ReallocMem(records, capacity * RecordBufferSize);
    // Stored at once: the array may have moved, and if the next reallocation throws, the field
    // must already point at the new place. The capacity is raised last, when both buffers are
    // large enough.
    FRecordBuffer = static_cast<std::uint8_t*>(records);
    // New flag bits start as 0, which reads as not deleted although the slot has held no record
    // yet. Scans therefore have to stay between FFirstRecordID and FLastRecordID.
    MemoryManager().ReallocMemAndClearTail(flags, (capacity + 7) / 8);
    FDeleteFlagBuffer = static_cast<std::uint8_t*>(flags);
    FAllocatedRecordCount = static_cast<std::int32_t>(capacity);
}

// The address holds until the next Grow or Empty, since growing may move the array. Index is not
// checked here.
std::uint8_t* TCVXMemoryRecordManager::RecordAt(std::int64_t Index) const {
    return FRecordBuffer + Index * RecordBufferSize;
}

bool TCVXMemoryRecordManager::IsDeleted(std::int64_t Index) const {
    // Slots outside the capacity count as deleted. An unused slot inside it can still read as
    // live, because its flag is clear.
    if (Index < 0 || Index >= FAllocatedRecordCount) return true;
    return BitSet(FDeleteFlagBuffer, Index);
}

// Appends after the last live record and returns the slot number as the PageNo of RecordID. A
// failure, such as no memory for Grow, is reported as false; the count and the RecordID are then
// unchanged.
bool TCVXMemoryRecordManager::AddRecord(std::int32_t SessionID, const std::uint8_t* Buffer, TCVXPageItemID& RecordID) {
    (void)SessionID;
    try {
        // Deleted slots between live records are not reused, but those past the last live one are.
        // With live slots 0, 1 and 4 the new record goes to 5; once 4 is deleted, the next one
        // goes to 2. An empty store starts again at 0.
        const std::int64_t index = RecordCount == 0 ? 0 : static_cast<std::int64_t>(FLastRecordID) + 1;
        while (index >= FAllocatedRecordCount) Grow();
        std::memcpy(RecordAt(index), Buffer, static_cast<std::size_t>(RecordBufferSize));
        // The slot may have held a deleted record before, so its flag must be cleared.
        PutBit(FDeleteFlagBuffer, index, false);
        const auto i = static_cast<std::int32_t>(index);
        if (RecordCount == 0) {
            FFirstRecordID = i;
            FLastRecordID = i;
        } else {
            FFirstRecordID = std::min(FFirstRecordID, i);
            FLastRecordID = std::max(FLastRecordID, i);
        }
        ++RecordCount;
        ++TableState;
        RecordID = {i, 0};
        return true;
    } catch (...) {
        return false;
    }
}

bool TCVXMemoryRecordManager::UpdateRecord(std::int32_t SessionID, const std::uint8_t* Buffer,
                                           const TCVXPageItemID& RecordID) {
    (void)SessionID;
    const std::int64_t index = RecordID.PageNo;
    // The range test has to come with IsDeleted, because unused slots past the last record are not
    // flagged as deleted.
    if (RecordCount == 0 || index < FFirstRecordID || index > FLastRecordID || IsDeleted(index)) return false;
    std::memcpy(RecordAt(index), Buffer, static_cast<std::size_t>(RecordBufferSize));
    ++TableState;
    return true;
}

// Flags the slot and leaves its bytes in place, then pulls the first and last marks in to live
// records. When the last record is deleted and others remain, RecordID is changed to the new last
// one, so a caller that still needs the old ID must pass a copy.
bool TCVXMemoryRecordManager::DeleteRecord(std::int32_t SessionID, TCVXPageItemID& RecordID) {
    (void)SessionID;
    const std::int32_t index = RecordID.PageNo;
    if (RecordCount == 0 || index < FFirstRecordID || index > FLastRecordID || IsDeleted(index)) return false;
    PutBit(FDeleteFlagBuffer, index, true);
    --RecordCount;
    if (RecordCount > 0) {
        if (index == FFirstRecordID) {
            // Stops at a live record, because the count is still above 0 and the first and last
            // marks enclose all live slots. With live slots 2, 5 and 9, deleting 2 moves the first
            // mark to 5.
            std::int32_t i = index + 1;
            while (IsDeleted(i)) ++i;
            FFirstRecordID = i;
        }
        if (index == FLastRecordID) {
            std::int32_t i = index - 1;
            while (IsDeleted(i)) --i;
            FLastRecordID = i;
            RecordID = {i, 0};
        }
    } else {
        FFirstRecordID = 0;
        FLastRecordID = 0;
    }
    // From here on a record number can differ from its slot, so the number conversions have to
    // count flags.
    FNoRecordsDeleted = false;
    ++TableState;
    return true;
}

// Moves from the position in Nav and reads the record found there. Before the first record only a
// step forward gives a record, and after the last only a step back. On success both position flags
// are cleared and RecordID names the record read; otherwise RecordID and the buffer stay as they
// were.
void TCVXMemoryRecordManager::GetRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& Nav) {
    (void)SessionID;
    // Ends the move without a record. The end and the beginning set the position flags to match,
    // while an error leaves them alone.
    auto result = [&](TCVXGetRecordResult r) {
        Nav.GetRecordResult = r;
        if (r == grrEOF) {
            Nav.FirstPosition = false;
            Nav.LastPosition = true;
        } else if (r == grrBOF) {
            Nav.FirstPosition = true;
            Nav.LastPosition = false;
        }
    };
    // An empty store answers with the end for each mode, before the first and last marks are used,
    // as these are 0 then.
    if (RecordCount == 0) return result(grrEOF);
    std::int64_t index = -1;
    if (Nav.FirstPosition) {
        if (Nav.GetRecordMode == grmNext) index = FFirstRecordID;
        else if (Nav.GetRecordMode == grmPrior) return result(grrBOF);
        else return result(grrError);
    } else if (Nav.LastPosition) {
        if (Nav.GetRecordMode == grmPrior) index = FLastRecordID;
        else if (Nav.GetRecordMode == grmNext) return result(grrEOF);
        else return result(grrError);
    } else {
        const std::int64_t i = Nav.RecordID.PageNo;
        switch (Nav.GetRecordMode) {
            case grmCurrent:
                // A record deleted since the position was taken gives an error rather than a move
                // to its neighbour.
                if (i < FFirstRecordID || i > FLastRecordID || IsDeleted(i)) return result(grrError);
                index = i;
                break;
            case grmNext:
                if (i >= static_cast<std::int64_t>(FAllocatedRecordCount) - 1) return result(grrEOF);
                // Starting from a deleted or outlying slot is allowed. With live slots 2, 5 and 9,
                // the next after 5 is 9, the next after 0 is 2, and the next after 9 is the end.
                index = std::max<std::int64_t>(i + 1, FFirstRecordID);
                while (index <= FLastRecordID && IsDeleted(index)) ++index;
                if (index > FLastRecordID) return result(grrEOF);
                break;
            case grmPrior:
                if (i < 1) return result(grrBOF);
                // Mirror of the step forward: with live slots 2, 5 and 9, the one before 9 is 5,
                // and before 2 comes the beginning.
                index = std::min<std::int64_t>(i - 1, FLastRecordID);
                while (index >= FFirstRecordID && IsDeleted(index)) --index;
                if (index < FFirstRecordID) return result(grrBOF);
                break;
        }
    }
    try {
        if (Nav.RecordBuffer)
            std::memcpy(Nav.RecordBuffer, RecordAt(index), static_cast<std::size_t>(RecordBufferSize));
    } catch (...) {
        throw ECVXException(10019, "Error retrieving record");
    }
    Nav.RecordID = {static_cast<std::int32_t>(index), 0};
    Nav.FirstPosition = false;
    Nav.LastPosition = false;
    Nav.GetRecordResult = grrOK;
}

int TCVXMemoryRecordManager::CompareRecordID(const TCVXPageItemID& RecordID1, const TCVXPageItemID& RecordID2) {
    // PageNo alone gives the order, as the second part of the IDs made by this store is 0.
    if (RecordID1.PageNo > RecordID2.PageNo) return 1;
    if (RecordID1.PageNo < RecordID2.PageNo) return -1;
    return 0;
}

// Estimates the record number from the slot's place between the first and last marks, without
// counting flags. With slots 10 to 110 and 51 records, slot 60 gives 1 + 50 * 50 / 100 = 26. It
// gives -1 for an empty store or a slot outside the marks.
std::int64_t TCVXMemoryRecordManager::GetApproximateRecNo(std::int32_t SessionID, const TCVXPageItemID& RecordID) {
    (void)SessionID;
    const std::int64_t i = RecordID.PageNo;
    if (RecordCount == 0 || i < FFirstRecordID || i > FLastRecordID) return -1;
    // One record is number 1, and returning here also keeps the division below away from 0.
    if (RecordCount == 1 || FLastRecordID == FFirstRecordID) return 1;
    // Linear between the first (1) and the last live index (the count).
    const std::int64_t n = 1 + (i - FFirstRecordID) * (RecordCount - 1) / (FLastRecordID - FFirstRecordID);
    return std::clamp<std::int64_t>(n, 1, RecordCount);
}

// Turns a record number, counted from 1, into a slot, or gives -1 when the number is out of range.
// With flag byte 5 (slots 0 and 2 deleted), record 3 is slot 4: slots 1, 3 and 4 are the live ones
// up to there.
std::int64_t TCVXMemoryRecordManager::RecNoToIndex(std::int64_t RecNo) const {
    if (RecNo < 1 || RecNo > RecordCount) return -1;
    // Without deletions the slots are filled from 0 with no gaps, so no counting is needed.
    if (FNoRecordsDeleted) return RecNo - 1;
    // Whole bytes by their count of live records, then the bits of the byte
    // that holds the RecNo-th one.
    std::int64_t sum = 0;
    const std::int64_t bytes = (static_cast<std::int64_t>(FAllocatedRecordCount) + 7) / 8;
    for (std::int64_t b = 0; b < bytes; ++b) {
        const std::uint8_t value = FDeleteFlagBuffer[b];
        // The byte is passed over while its live slots still do not reach RecNo; the first byte
        // that reaches it holds the record.
        if (sum + FBitsTable[value] < RecNo) {
            sum += FBitsTable[value];
            continue;
        }
        for (int bit = 0; bit < 8; ++bit) {
            if (value & (1u << bit)) continue;
            if (++sum == RecNo) return b * 8 + bit;
        }
    }
    return -1;
}

// Counts the live slots up to and including Index, the reverse of RecNoToIndex for a live record.
// For a deleted slot it gives the number of the live record before it, or 0 if there is none.
std::int64_t TCVXMemoryRecordManager::IndexToRecNo(std::int64_t Index) const {
    if (Index < 0 || Index >= FAllocatedRecordCount) return -1;
    if (FNoRecordsDeleted) return Index + 1;
    std::int64_t live = 0;
    for (std::int64_t b = 0; b < Index / 8; ++b) live += FBitsTable[FDeleteFlagBuffer[b]];
    // The whole bytes are already counted; this takes the bits from the start of Index's own byte.
    // For Index 20 that is bits 16 to 20.
    for (std::int64_t i = Index / 8 * 8; i <= Index; ++i)
        if (!BitSet(FDeleteFlagBuffer, i)) ++live;
    return live;
}

// --- Page store -------------------------------------------------------------------------------

TCVXMemoryPageManager::TCVXMemoryPageManager() { SetPageGeometry(kMemoryPageSize, 0); }

TCVXMemoryPageManager::~TCVXMemoryPageManager() { FreeDataPtrs(); }

void TCVXMemoryPageManager::FreeDataPtrs() {
    // Each pointer is cleared before its block is released, and a failed release does not keep the
    // remaining blocks from being freed.
    for (std::uint8_t*& p : FDataPtrs) {
        void* block = p;
        p = nullptr;
        try {
            MemoryManager().FreeAndNillMem(block);
        } catch (...) {
        }
    }
    FDataPtrs.clear();
}

bool TCVXMemoryPageManager::IsAllocated(std::int32_t PageNo) const {
    // The range is tested first, so a negative or too high number gives false instead of reaching
    // the bit map.
    return PageNo >= 0 && PageNo < FAllocatedPageMap.BitCount() && FAllocatedPageMap.GetBit(PageNo);
}

// Takes a free page number, growing the map by FAllocateBy when there is none, and hands the page
// out zeroed. The map can run well ahead of FDataPtrs, because a block is allocated when its
// number is first needed.
void TCVXMemoryPageManager::InternalAddPage(TCVXPage& Page) {
    std::int32_t no = -1;
    // A number given up by InternalRemovePage is found here again, and its old block is reused.
    if (!FAllocatedPageMap.FindBit(false, no)) {
        // Both sums below are 32-bit, so the limits are checked before anything is added.
        if (LastAllocatedPageNo == std::numeric_limits<std::int32_t>::max() ||
            FAllocatedPageCount > std::numeric_limits<std::int32_t>::max() - FAllocateBy)
            throw ECVXException(20064, "Invalid page number");
        no = LastAllocatedPageNo + 1;
        if (no >= FAllocatedPageCount) {
            FAllocatedPageCount += FAllocateBy;
            FAllocatedPageMap.SetSize(FAllocatedPageCount);
        }
    }
    if (FAllocatedPageMap.GetBit(no)) throw ECVXException(20037, "Page allocation not released");
    // A page's memory is taken when the page is first handed out, not in
    // steps of FAllocateBy: a small result table (most hold a page or two)
    // would otherwise take and clear 200 KB each time it is made.
    if (no >= static_cast<std::int32_t>(FDataPtrs.size())) {
        const std::size_t length = static_cast<std::size_t>(no) + 1;
        // Numbers skipped on the way get blocks too, so FDataPtrs stays indexed by page number
        // without holes.
        while (FDataPtrs.size() + 1 < length)
            FDataPtrs.push_back(static_cast<std::uint8_t*>(MemoryManager().AllocMem(kMemoryPageSize)));
        // Cleared below.
        FDataPtrs.push_back(static_cast<std::uint8_t*>(MemoryManager().GetMem(kMemoryPageSize)));
    }
    // A reused block still holds the bytes of the page that was removed, so it is cleared here for
    // old and new blocks alike.
    std::memset(FDataPtrs[static_cast<std::size_t>(no)], 0, kMemoryPageSize);
    FAllocatedPageMap.SetBit(no, true);
    ++FPageCount;
    // A reused number may be lower than the highest one handed out, which must not go down.
    LastAllocatedPageNo = std::max(LastAllocatedPageNo, no);
    Page.SetPageNo(no);
    Page.AllocPageBuffer();
}

void TCVXMemoryPageManager::InternalRemovePage(std::int32_t PageNo) {
    // Removing a page that is not in use does nothing, so the page count cannot be lowered twice
    // for one page. The block stays in FDataPtrs for a later InternalAddPage.
    if (!IsAllocated(PageNo)) return;
    --FPageCount;
    FAllocatedPageMap.SetBit(PageNo, false);
}

bool TCVXMemoryPageManager::InternalReadPage(TCVXPage& Page) {
    if (!IsAllocated(Page.PageNo())) throw ECVXException(10392, "Page allocation not released");
    // A buffer the page does not own must not be written over, so the page gets one of its own
    // before the copy.
    if (!Page.PageBuffer() || !Page.OwnBuffer()) Page.AllocPageBuffer();
    std::memcpy(Page.PageBuffer(), FDataPtrs[static_cast<std::size_t>(Page.PageNo())], kMemoryPageSize);
    return true;
}

void TCVXMemoryPageManager::InternalWritePage(TCVXPage& Page) {
    if (!IsAllocated(Page.PageNo())) throw ECVXException(10393, "Page allocation not released");
    // A page without a buffer has nothing to write back, and the stored block stays as it is.
    if (Page.PageBuffer())
        std::memcpy(FDataPtrs[static_cast<std::size_t>(Page.PageNo())], Page.PageBuffer(), kMemoryPageSize);
}

// Writes the counters, the map of used pages and then the content of each page, free ones
// included. A store with 50 allocated numbers writes 50 * 4096 = 204800 bytes of pages even if one
// page is in use. LoadFromStream reads the same order.
void TCVXMemoryPageManager::SaveToStream(rtl::TStream& Stream) {
    WriteValueChecked<std::int32_t>(Stream, FAllocatedPageCount, 10362);
    WriteValueChecked<std::int32_t>(Stream, LastAllocatedPageNo, 10363);
    WriteValueChecked<std::int32_t>(Stream, FAllocateBy, 10364);
    WriteValueChecked<std::uint16_t>(Stream, static_cast<std::uint16_t>(FPageSize), 10365);
    WriteValueChecked<std::uint16_t>(Stream, static_cast<std::uint16_t>(FPageHeaderSize), 10366);
    WriteValueChecked<std::int32_t>(Stream, FPageCount, 10367);
    FAllocatedPageMap.SaveToStream(Stream);
    static const std::uint8_t zero[kMemoryPageSize] = {};
    for (std::int32_t i = 0; i < FAllocatedPageCount; ++i) {
        // Numbers that have no block yet are written as zeros, which keeps the page count in the
        // stream equal to FAllocatedPageCount.
        const std::uint8_t* page = i < static_cast<std::int32_t>(FDataPtrs.size()) ? FDataPtrs[static_cast<std::size_t>(i)] : zero;
        WriteStreamChecked(page, kMemoryPageSize, Stream, 10368);
    }
}

// Reads and checks the whole saved store before touching the present one, so a damaged or short
// stream throws and leaves the old pages in place.
void TCVXMemoryPageManager::LoadFromStream(rtl::TStream& Stream) {
    const auto allocated = ReadValueChecked<std::int32_t>(Stream, 10369);
    const auto last = ReadValueChecked<std::int32_t>(Stream, 10370);
    const auto allocateBy = ReadValueChecked<std::int32_t>(Stream, 10371);
    const auto pageSize = ReadValueChecked<std::uint16_t>(Stream, 10372);
    const auto headerSize = ReadValueChecked<std::uint16_t>(Stream, 10373);
    const auto pageCount = ReadValueChecked<std::int32_t>(Stream, 10374);
    // The growth step is the store's own (50); a larger one than kMaxAllocateBy
    // is damage, not a setting.
    if (allocated < 0 || last < -1 || last >= allocated || allocateBy <= 0 ||
        allocateBy > kMaxAllocateBy || pageSize != kMemoryPageSize ||
        headerSize != 0 || pageCount < 0 || pageCount > allocated)
        throw ECVXException(10374, "Invalid memory page store");
    TCVXBitsArray map;
    map.LoadFromStream(Stream);
    // The map has to agree with both counters, since later page checks and the reuse of free
    // numbers rely on it.
    if (map.BitCount() != allocated || map.NonZeroBitCount() != pageCount)
        throw ECVXException(10375, "Invalid memory page store");
    // No page in use may lie past the highest number ever handed out.
    for (std::int32_t i = last + 1; i < allocated; ++i)
        if (map.GetBit(i)) throw ECVXException(10375, "Invalid memory page store");
    // Asked before the pages are allocated, so a damaged count fails here instead of first taking
    // a large amount of memory. The product is formed in 64 bits.
    RequireStreamBytes(Stream, static_cast<std::int64_t>(allocated) * kMemoryPageSize, 10375);
    std::vector<std::uint8_t*> pages;
    try {
        // With the room reserved, push_back cannot throw, so a block just allocated is always in
        // the list that the handler frees.
        pages.reserve(static_cast<std::size_t>(allocated));
        for (std::int32_t i = 0; i < allocated; ++i) {
            pages.push_back(static_cast<std::uint8_t*>(MemoryManager().AllocMem(kMemoryPageSize)));
            ReadStreamChecked(pages.back(), kMemoryPageSize, Stream, 10375);
        }
    } catch (...) {
        for (std::uint8_t* p : pages) {
            void* block = p;
            MemoryManager().FreeAndNillMem(block);
        }
        throw;
    }
    // The point of no return: everything has been read, and pages cached from the old content must
    // be dropped before the blocks change.
    InvalidateSharedCache();
    FreeDataPtrs();
    FDataPtrs = std::move(pages);
    FAllocatedPageCount = allocated;
    LastAllocatedPageNo = last;
    FAllocateBy = allocateBy;
    FPageCount = pageCount;
    // Going through size 0 drops the old bits; the used pages are then marked one by one.
    FAllocatedPageMap.SetSize(0);
    FAllocatedPageMap.SetSize(allocated);
    for (std::int32_t i = 0; i < allocated; ++i)
        if (map.GetBit(i)) FAllocatedPageMap.SetBit(i, true);
}

// --- Table ------------------------------------------------------------------------------------------

TCVXMemoryTableData::TCVXMemoryTableData(TCVXDatabaseData& DatabaseData, std::int32_t AllocRecordsBy)
    : TCVXTableData(DatabaseData),
      FMemoryPageManager(std::make_unique<TCVXMemoryPageManager>()),
      FAllocRecordsBy(AllocRecordsBy) {
    // Both roles point at the one store, so ordinary and temporary pages of the table stay in
    // memory. FMemoryPageManager owns it.
    FPageManager = FMemoryPageManager.get();
    FTemporaryPageManager = FMemoryPageManager.get();
    DisableTempFiles = true;
}

// Empties the table and drops its indexes while the managers still exist, then frees the BLOB
// blocks that were written into cursor buffers but not stored.
TCVXMemoryTableData::~TCVXMemoryTableData() {
    try {
        if (FRecordManager) EmptyTable(nullptr);
        if (FIndexManager) DeleteAllIndexes(nullptr);
        FMemoryPageManager->ApplyChanges(SystemSessionID);
    } catch (...) {
        // A destructor must not raise; the memory goes with the store below.
    }
    for (void* block : FPendingBlobs) {
        void* b = block;
        try {
            MemoryManager().FreeAndNillMem(b);
        } catch (...) {
        }
    }
    FPendingBlobs.clear();
    // The managers use the page store: they go first.
    FIndexManager.reset();
    FRecordManager.reset();
}

std::int32_t TCVXMemoryTableData::SessionOf(const TCVXCursor* Cursor) {
    // Work without a cursor, or with a cursor that has no session, runs under the system session.
    return Cursor && Cursor->Session ? Cursor->Session->SessionID : SystemSessionID;
}

bool TCVXMemoryTableData::InTransaction(const TCVXCursor* Cursor) {
    return Cursor && Cursor->Session && Cursor->Session->InTransaction;
}

void TCVXMemoryTableData::ApplyOutsideTransaction(const TCVXCursor* Cursor) {
    // Inside a transaction the changes wait for its end. Without a cursor nothing happens here, so
    // a caller that may get none has to apply the changes itself, as DeleteIndex does.
    if (Cursor && !InTransaction(Cursor)) ApplyChanges(SessionOf(Cursor), false);
}

TCVXMemoryRecordManager* TCVXMemoryTableData::MemoryRecordManager() const {
    // The unchecked cast holds because CreateRecordManager makes this type. The result is null
    // until that has run.
    return static_cast<TCVXMemoryRecordManager*>(FRecordManager.get());
}

void TCVXMemoryTableData::CreateRecordManager() {
    if (!FFieldManager || FFieldManager->FieldDefs().Count() == 0)
        throw ECVXException(10131, "Error creating table - no fields were specified");
    // The record size comes from the field definitions, so the field manager must be there first.
    FRecordManager = std::make_unique<TCVXMemoryRecordManager>(
        FFieldManager->FieldDefs().GetMemoryRecordBufferSize(), FAllocRecordsBy);
}

void TCVXMemoryTableData::CreateConstraintManager(const TCVXConstraintDefs& ConstraintDefs) {
    // All definitions are checked before the base class builds anything, so an unsupported kind
    // does not leave half the constraints in place.
    for (std::int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
        const TCVXConstraintType type = ConstraintDefs.GetDef(i).ConstraintType;
        if (type != ctPK && type != ctUnique && type != ctNotNull && type != ctCheck)
            throw ECVXException(30040, "Not implemented yet");
    }
    TCVXTableData::CreateConstraintManager(ConstraintDefs);
}

void TCVXMemoryTableData::CreateTable(TCVXCursor* Cursor, const TCVXFieldDefs& FieldDefs,
                                      const TCVXIndexDefs& IndexDefs, const TCVXConstraintDefs& ConstraintDefs) {
    TCVXDatabaseLock lock(DatabaseData());
    if (FieldDefs.Count() == 0) throw ECVXException(10025, "Error creating table - no fields were specified");
    if (Cursor) SetTableName(Cursor->TableName);
    // The order matters: the record manager takes its record size from the fields, and the indexes
    // are built last, once the fields, the record manager and the cursor's record size are ready.
    CreateFieldManager(FieldDefs);
    CreateIndexManager(IndexDefs);
    CreateConstraintManager(ConstraintDefs);
    CreateRecordManager();
    if (Cursor) InitCursorRecordSize(*Cursor);
    FIndexManager->CreateIndexesByIndexDefs(Cursor);
    ApplyOutsideTransaction(Cursor);
}

// Runs the base class's deletion and then frees this object, except in design mode while cursors
// are still open.
void TCVXMemoryTableData::DeleteTable(TCVXCursor* Cursor, bool DesignMode) {
    TCVXDatabaseLock lock(DatabaseData());
    TCVXTableData::DeleteTable(Cursor, DesignMode);
    if (DesignMode && !CursorList().empty()) return;
    // Destroys this object, so nothing after it may touch a member. The lock was taken on the
    // database, which lives on.
    DatabaseData().FreeTableData(this);
}

// Frees the BLOB blocks of the live records before the record array goes, as the pointers to them
// are kept in the records. Blocks still pending in a cursor's buffer are not touched.
void TCVXMemoryTableData::EmptyTable(TCVXCursor* Cursor) {
    (void)Cursor;
    TCVXDatabaseLock lock(DatabaseData());
    TCVXTableData::EmptyTable(nullptr);
    TCVXMemoryRecordManager* rm = MemoryRecordManager();
    if (rm && FFieldManager && FFieldManager->BlobFieldsPresent() && rm->RecordCount > 0)
        for (std::int64_t i = rm->FirstRecordID(); i <= rm->LastRecordID(); ++i)
            if (!rm->IsDeleted(i)) FreeStoredBlobs(rm->RecordAt(i));
    if (rm) rm->Empty(SystemSessionID);
    FMemoryPageManager->ApplyChanges(SystemSessionID);
}

void TCVXMemoryTableData::OpenTable(TCVXCursor& Cursor) {
    TCVXDatabaseLock lock(DatabaseData());
    SetTableName(Cursor.TableName);
    TCVXTableData::OpenTable(Cursor);
}

void TCVXMemoryTableData::AddIndex(TCVXIndexDef& IndexDef, TCVXCursor* Cursor) {
    TCVXDatabaseLock lock(DatabaseData());
    TCVXTableData::AddIndex(IndexDef, Cursor);
    ApplyOutsideTransaction(Cursor);
}

void TCVXMemoryTableData::DeleteIndex(std::int32_t IndexID, TCVXCursor* Cursor) {
    TCVXDatabaseLock lock(DatabaseData());
    TCVXTableData::DeleteIndex(IndexID, Cursor);
    // ApplyOutsideTransaction does nothing without a cursor, so that case applies the page changes
    // for the system session.
    if (Cursor)
        ApplyOutsideTransaction(Cursor);
    else
        FMemoryPageManager->ApplyChanges(SystemSessionID);
}

std::int64_t TCVXMemoryTableData::GetRecordBitmapSize(std::int32_t SessionID) {
    (void)SessionID;
    // Bits are record indexes, which run past the count once records are deleted.
    TCVXMemoryRecordManager* rm = MemoryRecordManager();
    if (!rm || rm->RecordCount == 0) return 0;
    // With slots 0 to 9 filled and slot 3 deleted there are 9 records, but slot 9 still needs bit
    // 9, so the size is 10.
    return std::max<std::int64_t>(rm->RecordCount, static_cast<std::int64_t>(rm->LastRecordID()) + 1);
}

std::int64_t TCVXMemoryTableData::RecordIDToBitNo(const TCVXPageItemID& RecordID) { return RecordID.PageNo; }

TCVXPageItemID TCVXMemoryTableData::BitNoToRecordID(std::int64_t BitNo) {
    return {static_cast<std::int32_t>(BitNo), 0};
}

// Reading over the cursor's buffer would lose its pointers to unsaved BLOB blocks, so they are
// collected first and freed once a new record has been read. After any other result they are kept,
// because the buffer may still name them.
TCVXGetRecordResult TCVXMemoryTableData::GetRecordBuffer(TCVXCursor& Cursor, TCVXGetRecordMode GetRecordMode) {
    TCVXDatabaseLock lock(DatabaseData());
    std::vector<void*> pending;
    if (Cursor.CurrentRecordBuffer && !FPendingBlobs.empty())
        for (std::int32_t f : BlobFields())
            if (void* p = BlobPointer(Cursor.CurrentRecordBuffer, f); p && FPendingBlobs.count(p)) pending.push_back(p);
    const TCVXGetRecordResult result = TCVXTableData::GetRecordBuffer(Cursor, GetRecordMode);
    if (result == grrOK) FreeBlocks(pending);
    return result;
}

// --- BLOB values ------------------------------------------------------------------------------------------

std::vector<std::int32_t> TCVXMemoryTableData::BlobFields() const {
    std::vector<std::int32_t> fields;
    if (!FFieldManager) return fields;
    const TCVXFieldDefs& defs = FFieldManager->FieldDefs();
    for (std::int32_t i = 0; i < defs.Count(); ++i)
        if (IsBLOBFieldType(defs.GetDef(i).BaseFieldType)) fields.push_back(i);
    return fields;
}

TCVXMemoryTableData::TBlobSlot TCVXMemoryTableData::BlobPointer(std::uint8_t* RecordBuffer, std::int32_t FieldNo) const {
    // Returns a handle on the pointer inside the record buffer: assigning to it changes the
    // record, not a copy.
    return TBlobSlot(RecordBuffer + FFieldManager->FieldDefs().GetDef(FieldNo).MemoryOffset);
}

void* TCVXMemoryTableData::BlobPointer(const std::uint8_t* RecordBuffer, std::int32_t FieldNo) const {
    void* p = nullptr;
    // Copied byte by byte because the field's offset need not be aligned for a pointer.
    std::memcpy(&p, RecordBuffer + FFieldManager->FieldDefs().GetDef(FieldNo).MemoryOffset, sizeof p);
    return p;
}

// Allocates a BLOB block and fills in its head; the caller copies StoredSize bytes of value behind
// it. The block belongs to the caller until it is put into FPendingBlobs or a stored record.
void* TCVXMemoryTableData::NewBlock(std::int32_t NumBlocks, std::int64_t UncompressedSize, std::int64_t StoredSize) {
    auto* block = static_cast<std::uint8_t*>(MemoryManager().GetMem(StoredSize + kBlobBlockHead));
    StoreLE32(block, static_cast<std::uint32_t>(NumBlocks));
    StoreLE64(block + 4, static_cast<std::uint64_t>(UncompressedSize));
    return block;
}

void TCVXMemoryTableData::FreeBlocks(const std::vector<void*>& Blocks) {
    for (void* block : Blocks) {
        // Taken out of the pending set before the release, so the table's destructor does not free
        // it a second time. Blocks that were not pending pass through unharmed.
        FPendingBlobs.erase(block);
        void* b = block;
        MemoryManager().FreeAndNillMem(b);
    }
}

// Frees the blocks a stored record names. The record itself still holds the old pointers
// afterwards, so it must be on its way out or already removed.
void TCVXMemoryTableData::FreeStoredBlobs(const std::uint8_t* StoredRecord) {
    std::vector<void*> blocks;
    for (std::int32_t f : BlobFields())
        if (!IsFieldNull(StoredRecord, f))
            if (void* p = BlobPointer(StoredRecord, f)) blocks.push_back(p);
    FreeBlocks(blocks);
}

// Builds the record to store from a cursor's buffer and settles who owns each BLOB block. Pending
// blocks are listed in Moved, the old record's own block stays, and a block that belongs to
// another stored record is duplicated and listed in Copied. FPendingBlobs is left alone, so the
// caller can still give up; it erases the Moved blocks after the store succeeds and frees the
// Copied ones if it fails.
std::vector<std::uint8_t> TCVXMemoryTableData::StoredForm(const std::uint8_t* Buffer, std::vector<void*>& Moved,
                                                          std::vector<void*>& Copied, const std::uint8_t* OldStored) {
    std::vector<std::uint8_t> stored(Buffer, Buffer + FRecordManager->RecordBufferSize);
    try {
        for (std::int32_t f : BlobFields()) {
            TBlobSlot p = BlobPointer(stored.data(), f);
            if (IsFieldNull(stored.data(), f) || !p) {
                // The pointer and the null flag are brought into line, so a stored field either
                // has both a value and a block or has neither.
                p = nullptr;
                SetFieldNull(stored.data(), f, true);
                continue;
            }
            if (FPendingBlobs.count(p)) {
                Moved.push_back(p);
                continue;
            }
            // The stored record's own block, still named by the buffer, stays.
            if (OldStored && !IsFieldNull(OldStored, f) && BlobPointer(OldStored, f) == p) continue;
            // Two stored records must not share a block, or deleting one would free the value of
            // the other. The copy takes the whole block, head included.
            const std::int64_t size = MemoryManager().GetMemoryBufferSize(p);
            void* copy = MemoryManager().GetMem(size);
            std::memcpy(copy, p, static_cast<std::size_t>(size));
            Copied.push_back(copy);
            p = copy;
        }
    } catch (...) {
        for (void* c : Copied) MemoryManager().FreeMem(c);
        Copied.clear();
        throw;
    }
    return stored;
}

void TCVXMemoryTableData::AdoptStoredBlobs(std::uint8_t* CursorBuffer, const std::uint8_t* StoredRecord) {
    // Makes the buffer name the same blocks as the stored record, including the duplicates made by
    // StoredForm. These blocks are not pending, so a later clear or overwrite of the buffer leaves
    // them to the record.
    for (std::int32_t f : BlobFields()) BlobPointer(CursorBuffer, f) = BlobPointer(StoredRecord, f);
}

// Puts a new value into the cursor's buffer as a pending block; the stored record changes when the
// cursor is inserted or updated. The field is set to null first and becomes non-null when the
// block is complete, so a failed read leaves it null.
void TCVXMemoryTableData::WriteBLOBFieldToRecordBuffer(TCVXCursor& Cursor, std::int32_t FieldNo,
                                                       rtl::TStream& BLOBStream) {
    TCVXDatabaseLock lock(DatabaseData());
    if (!Cursor.CurrentRecordBuffer) throw ECVXException(10118, "Nil pointer occured");
    // A stream that was opened and not changed leaves the field and its block as they are.
    if (auto* stream = dynamic_cast<TCVXStream*>(&BLOBStream); stream && !stream->Modified()) return;
    std::unique_ptr<rtl::TStream> scratch;
    TCVXBLOBValueStream& value = BLOBValueOf(BLOBStream, scratch, [&] {
        return InternalCreateBlobStream(Cursor, false, FieldNo, bomWrite);
    });
    std::uint8_t* buffer = Cursor.CurrentRecordBuffer;
    TBlobSlot p = BlobPointer(buffer, FieldNo);
    // A pending block from an earlier write is replaced and freed. One owned by a stored record is
    // left for UpdateRecord, which frees it once the new value is stored.
    if (!IsFieldNull(buffer, FieldNo) && p && FPendingBlobs.count(p)) FreeBlocks({p});
    p = nullptr;
    SetFieldNull(buffer, FieldNo, true);
    const TCVXBLOBDescriptor& d = value.Value().BLOBDescriptor();
    // An empty value is kept as null, without a block.
    if (value.Value().Size() == 0) return;
    rtl::TStream& stored = value.Stored();
    // The value's own blocks: a cut on a block boundary leaves the cut-off
    // blocks' bytes behind them in the stream.
    const std::int64_t storedSize = value.Value().StoredSize();
    void* block = NewBlock(static_cast<std::int32_t>(d.NumBlocks), d.UncompressedSize, storedSize);
    try {
        stored.Seek(d.StartPosition, rtl::TSeekOrigin::soBeginning);
        ReadStreamChecked(static_cast<std::uint8_t*>(block) + kBlobBlockHead, storedSize, stored, 10117);
    } catch (...) {
        // The block is not in the pending set yet, so nothing else would free it.
        MemoryManager().FreeMem(block);
        throw;
    }
    // From here the buffer owns the block until an insert or update hands it to a record.
    FPendingBlobs.insert(block);
    p = block;
    SetFieldNull(buffer, FieldNo, false);
}

void TCVXMemoryTableData::ClearBLOBFieldInRecordBuffer(std::uint8_t* RecordBuffer, std::int32_t FieldNo) {
    TCVXDatabaseLock lock(DatabaseData());
    // A field that is already null has no block to let go of.
    if (!FFieldManager || !FFieldManager->BlobFieldsPresent() || IsFieldNull(RecordBuffer, FieldNo)) return;
    TBlobSlot p = BlobPointer(RecordBuffer, FieldNo);
    if (!p) throw ECVXException(10118, "Nil pointer occured");
    // A block a stored record owns stays with it; the buffer only lets go.
    if (FPendingBlobs.count(p)) FreeBlocks({p});
    p = nullptr;
    SetFieldNull(RecordBuffer, FieldNo, true);
}

// Opens a BLOB field as a stream over a private copy of its stored bytes. Changes made through the
// stream do not touch the record until WriteBLOBFieldToRecordBuffer takes them over.
std::unique_ptr<rtl::TStream> TCVXMemoryTableData::InternalCreateBlobStream(TCVXCursor& Cursor, bool ToInsert,
                                                                            std::int32_t FieldNo,
                                                                            TCVXBLOBOpenMode OpenMode) {
    (void)ToInsert;
    TCVXDatabaseLock lock(DatabaseData());
    const TCVXFieldDef& def = FFieldManager->FieldDefs().GetDef(FieldNo);
    if (def.BLOBBlockSize == 0) throw ECVXException(10420, "Stream block size = 0 is not allowed");
    auto stored = std::make_unique<TCVXMemoryStream>();
    TCVXBLOBDescriptor d;
    d.BlockSize = def.BLOBBlockSize;
    d.CompressionAlgorithm = def.BLOBCompressionAlgorithm;
    d.CompressionMode = def.BLOBCompressionMode;
    d.StartPosition = 0;
    const std::uint8_t* buffer = Cursor.CurrentRecordBuffer;
    // Opening for writing starts with an empty value even if the field has one, as does a null
    // field or a cursor without a buffer.
    const bool empty = OpenMode == bomWrite || !buffer || IsFieldNull(buffer, FieldNo);
    if (!empty) {
        const void* p = BlobPointer(buffer, FieldNo);
        if (!p) throw ECVXException(10112, "Nil pointer occured");
        const auto* block = static_cast<const std::uint8_t*>(p);
        // The memory manager has to report the size that was asked for, since the length of the
        // value is derived from it: a block of 112 bytes gives 100.
        const std::int64_t storedSize = MemoryManager().GetMemoryBufferSize(p) - kBlobBlockHead;
        d.NumBlocks = static_cast<std::int32_t>(LoadLE32(block));
        d.UncompressedSize = static_cast<std::int64_t>(LoadLE64(block + 4));
        WriteStreamChecked(block + kBlobBlockHead, storedSize, *stored, 10117);
        stored->Seek(0, rtl::TSeekOrigin::soBeginning);
    }
    return std::make_unique<TCVXBLOBValueStream>(std::move(stored), d, empty, FieldNo, OpenMode);
}

// Hands out the stored, still compressed bytes of a field as a copy that the caller releases with
// FreeDirectBlobData. A null field gives a zeroed descriptor and no data.
void TCVXMemoryTableData::GetDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                                            TCVXPartialTemporaryBLOBDescriptor& Descriptor, std::uint8_t*& BlobData) {
    (void)Cursor;
    TCVXDatabaseLock lock(DatabaseData());
    Descriptor = {};
    BlobData = nullptr;
    if (IsFieldNull(RecordBuffer, FieldNo)) return;
    const void* p = BlobPointer(RecordBuffer, FieldNo);
    if (!p) throw ECVXException(10511, "Nil pointer occured");
    const auto* block = static_cast<const std::uint8_t*>(p);
    Descriptor.NumBlocks = static_cast<std::int32_t>(LoadLE32(block));
    Descriptor.UncompressedSize = static_cast<std::int64_t>(LoadLE64(block + 4));
    Descriptor.CompressedSize = MemoryManager().GetMemoryBufferSize(p) - kBlobBlockHead;
    // A block with a head and nothing behind it returns the descriptor without data.
    if (Descriptor.CompressedSize <= 0) return;
    BlobData = static_cast<std::uint8_t*>(MemoryManager().GetMem(Descriptor.CompressedSize));
    std::memcpy(BlobData, block + kBlobBlockHead, static_cast<std::size_t>(Descriptor.CompressedSize));
}

// The counterpart of GetDirectBlobData: wraps the given compressed bytes in a pending block
// without compressing them again. BlobData is copied and stays with the caller. Without data the
// field ends up null.
void TCVXMemoryTableData::SetDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                                            TCVXPartialTemporaryBLOBDescriptor& Descriptor,
                                            std::uint8_t*& BlobData) {
    (void)Cursor;
    TCVXDatabaseLock lock(DatabaseData());
    TBlobSlot p = BlobPointer(RecordBuffer, FieldNo);
    if (!IsFieldNull(RecordBuffer, FieldNo) && p && FPendingBlobs.count(p)) FreeBlocks({p});
    p = nullptr;
    SetFieldNull(RecordBuffer, FieldNo, true);
    if (Descriptor.CompressedSize <= 0 || !BlobData) return;
    void* block = NewBlock(Descriptor.NumBlocks, Descriptor.UncompressedSize, Descriptor.CompressedSize);
    std::memcpy(static_cast<std::uint8_t*>(block) + kBlobBlockHead, BlobData,
                static_cast<std::size_t>(Descriptor.CompressedSize));
    FPendingBlobs.insert(block);
    p = block;
    SetFieldNull(RecordBuffer, FieldNo, false);
}

void TCVXMemoryTableData::FreeDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                                             TCVXPartialTemporaryBLOBDescriptor& Descriptor,
                                             std::uint8_t*& BlobData) {
    (void)Cursor;
    (void)FieldNo;
    (void)RecordBuffer;
    (void)Descriptor;
    if (!BlobData) return;
    MemoryManager().FreeMem(BlobData);
    // Cleared so that a second call finds nothing to free.
    BlobData = nullptr;
}

// --- Record changes -----------------------------------------------------------------------------------

namespace {
// Brings the cursor's active bitmap in line with its current record. CurrentRecordID and the
// buffer must already describe the new state, so it runs after the record has been stored.
void KeepInBitmap(TCVXTableData& Table, TCVXCursor& Cursor) {
    if (!Cursor.RecordBitmap || !Cursor.RecordBitmap->Active()) return;
    if (Table.IsRecordInView(Cursor))
        Cursor.RecordBitmap->ShowRecord(Cursor.CurrentRecordID);
    else
        Cursor.RecordBitmap->HideRecord(Cursor.CurrentRecordID);
}
}  // namespace

// Stores the cursor's buffer as a new record, then enters it in the bitmap and the indexes. If
// either of these throws, for instance on a duplicate key, the record, the block ownership, the
// buffer and the position are put back as they were.
bool TCVXMemoryTableData::InsertRecord(TCVXCursor& Cursor) {
    TCVXDatabaseLock lock(DatabaseData());
    if (!FRecordManager) throw ECVXException(10010, "Nil pointer occured");
    if (!Cursor.CurrentRecordBuffer) throw ECVXException(10018, "Nil pointer occured");
    std::vector<void*> moved, copied;
    const std::vector<std::uint8_t> stored = StoredForm(Cursor.CurrentRecordBuffer, moved, copied);
    TCVXPageItemID id;
    if (!FRecordManager->AddRecord(SessionOf(&Cursor), stored.data(), id)) {
        // The record was not stored: the duplicates go, while the moved blocks are still pending
        // and stay with the buffer.
        FreeBlocks(copied);
        return false;
    }
    // The stored record now owns these blocks.
    for (void* m : moved) FPendingBlobs.erase(m);
    std::vector<std::uint8_t> before(Cursor.CurrentRecordBuffer,
                                     Cursor.CurrentRecordBuffer + FRecordManager->RecordBufferSize);
    const TCVXCursorPosition position = Cursor.SavePosition();
    AdoptStoredBlobs(Cursor.CurrentRecordBuffer, stored.data());
    // Set before the bitmap and the indexes are updated, as both take the record's ID from the
    // cursor.
    Cursor.CurrentRecordID = id;
    try {
        KeepInBitmap(*this, Cursor);
        FIndexManager->InsertRecord(Cursor);
    } catch (...) {
        // No record without its index entries: the record goes again, the
        // buffer keeps the values (and blocks) it came with.
        TCVXPageItemID gone = id;
        // Given a copy, because DeleteRecord may change the ID to the new last record, while the
        // bitmap below needs the inserted one.
        FRecordManager->DeleteRecord(SessionOf(&Cursor), gone);
        if (Cursor.RecordBitmap && Cursor.RecordBitmap->Active()) Cursor.RecordBitmap->HideRecord(id);
        // The moved blocks become pending again, since the buffer is once more their owner.
        for (void* m : moved) FPendingBlobs.insert(m);
        FreeBlocks(copied);
        std::memcpy(Cursor.CurrentRecordBuffer, before.data(), before.size());
        Cursor.RestorePosition(position);
        // Inside a transaction the session may have earlier changes waiting, so a cancel here
        // would drop them as well.
        if (!InTransaction(&Cursor)) CancelChanges(SessionOf(&Cursor), false);
        throw;
    }
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
    ApplyOutsideTransaction(&Cursor);
    return true;
}

// Replaces the cursor's current record. The index manager is called twice, before and after the
// record changes, and in between the BLOB blocks change hands: new ones pass to the record, and
// those no longer used are freed.
bool TCVXMemoryTableData::UpdateRecord(TCVXCursor& Cursor) {
    TCVXDatabaseLock lock(DatabaseData());
    if (!FRecordManager) throw ECVXException(10014, "Nil pointer occured");
    if (!Cursor.CurrentRecordBuffer) throw ECVXException(10017, "Nil pointer occured");
    const std::int32_t session = SessionOf(&Cursor);
    // The blocks the stored record owns now: those the new values do not keep are freed.
    TCVXRecordBuffer old(FRecordManager->RecordBufferSize);
    TCVXNavigationInfo read;
    read.GetRecordMode = grmCurrent;
    read.RecordID = Cursor.CurrentRecordID;
    read.RecordBuffer = old.Data();
    FRecordManager->GetRecordBuffer(session, read);
    if (read.GetRecordResult != grrOK) return false;
    // The indexes take their old keys from the record just read.
    struct TStoredGuard {
        TCVXCursor& C;
        const std::uint8_t* Was;
        // Runs on each way out, including a throw, because the buffer of the old record goes when
        // this method ends.
        ~TStoredGuard() { C.StoredRecordBuffer = Was; }
    } guard{Cursor, Cursor.StoredRecordBuffer};
    Cursor.StoredRecordBuffer = old.Data();
    FIndexManager->UpdateRecord(Cursor, true);
    std::vector<void*> moved, copied;
    const std::vector<std::uint8_t> stored = StoredForm(Cursor.CurrentRecordBuffer, moved, copied, old.Data());
    if (!FRecordManager->UpdateRecord(session, stored.data(), Cursor.CurrentRecordID)) {
        FreeBlocks(copied);
        return false;
    }
    // The update went through, so the record takes over the blocks that came from the buffer.
    for (void* m : moved) FPendingBlobs.erase(m);
    std::vector<void*> dropped;
    for (std::int32_t f : BlobFields()) {
        void* was = IsFieldNull(old.Data(), f) ? nullptr : static_cast<void*>(BlobPointer(old.Data(), f));
        void* now = IsFieldNull(stored.data(), f) ? nullptr : static_cast<void*>(BlobPointer(stored.data(), f));
        // If the old record had block A and the buffer brings block B, A is dropped; if the buffer
        // still names A, it stays; if the field is now null, A is dropped too.
        if (was && was != now) dropped.push_back(was);
    }
    FreeBlocks(dropped);
    AdoptStoredBlobs(Cursor.CurrentRecordBuffer, stored.data());
    FIndexManager->UpdateRecord(Cursor, false);
    KeepInBitmap(*this, Cursor);
    ApplyOutsideTransaction(&Cursor);
    return true;
}

// Removes the cursor's current record with its index entries and BLOB blocks, and moves the cursor
// to a neighbour. The record is first read into scratch, because its key and block pointers are
// still needed once it is gone.
bool TCVXMemoryTableData::DeleteRecord(TCVXCursor& Cursor) {
    TCVXDatabaseLock lock(DatabaseData());
    if (!FRecordManager) throw ECVXException(10013, "Nil pointer occured");
    const std::int32_t session = SessionOf(&Cursor);
    // Blocks written into the cursor's buffer and never stored go with the record.
    std::vector<void*> pending;
    if (Cursor.CurrentRecordBuffer)
        for (std::int32_t f : BlobFields())
            if (void* p = BlobPointer(Cursor.CurrentRecordBuffer, f); p && FPendingBlobs.count(p)) pending.push_back(p);
    // Where the cursor stands afterwards: the next record, else the prior one, else the start.
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(std::max(Cursor.RecordBufferSize,
                                                                         FRecordManager->RecordBufferSize)));
    bool hasNeighbour = false;
    TCVXPageItemID neighbour;
    // Looked up before the deletion, while the record still has its place in the order.
    if (!Cursor.ChangeOfStoredRecord) hasNeighbour = FindNeighbourOfDeleted(Cursor, scratch.data(), neighbour);

    TCVXNavigationInfo read;
    read.GetRecordMode = grmCurrent;
    read.RecordID = Cursor.CurrentRecordID;
    read.RecordBuffer = scratch.data();
    FRecordManager->GetRecordBuffer(session, read);
    if (read.GetRecordResult != grrOK) return false;
    // Remembered so that the bitmap can be compared with the table as it was before this deletion.
    const std::int32_t state = FRecordManager->TableState;
    FIndexManager->DeleteRecord(Cursor);
    // A copy, since the record manager may change the ID it is given; the cursor keeps the deleted
    // record's ID for the bitmap.
    TCVXPageItemID id = Cursor.CurrentRecordID;
    if (!FRecordManager->DeleteRecord(session, id)) return false;
    // The blocks go after the record has been removed, so no stored record names freed memory.
    FreeStoredBlobs(scratch.data());
    FreeBlocks(pending);
    if (Cursor.CurrentRecordBuffer)
        for (std::int32_t f : BlobFields()) {
            // The buffer may still name blocks that were just freed, so its BLOB fields are set to
            // null.
            BlobPointer(Cursor.CurrentRecordBuffer, f) = nullptr;
            SetFieldNull(Cursor.CurrentRecordBuffer, f, true);
        }
    if (Cursor.RecordBitmap && Cursor.RecordBitmap->Active()) {
        Cursor.RecordBitmap->HideRecord(Cursor.CurrentRecordID);
        // A bitmap that was up to date stays so with this one record hidden, and it is moved on to
        // the new table state. One that was already behind, or that belongs to a distinct view,
        // keeps its old state.
        if (Cursor.RecordBitmap->TableState() == state && !Cursor.IsDistinctApplied())
            Cursor.RecordBitmap->SetTableState(FRecordManager->TableState);
    }
    if (hasNeighbour) {
        Cursor.FirstPosition = false;
        Cursor.LastPosition = false;
        Cursor.CurrentRecordID = neighbour;
    } else {
        Cursor.FirstPosition = true;
        Cursor.LastPosition = false;
    }
    ApplyOutsideTransaction(&Cursor);
    return true;
}

// --- Record numbers -------------------------------------------------------------------------------------

void TCVXMemoryTableData::InternalSetRecNo(TCVXCursor& Cursor, std::int64_t RecNo) {
    TCVXMemoryRecordManager* rm = MemoryRecordManager();
    if (!rm) throw ECVXException(10074, "Nil pointer occured");
    const std::int64_t index = rm->RecNoToIndex(RecNo);
    // A number outside 1 to the record count leaves the cursor where it is.
    if (index < 0) return;
    Cursor.CurrentRecordID = {static_cast<std::int32_t>(index), 0};
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
}

std::int64_t TCVXMemoryTableData::InternalGetRecNo(TCVXCursor& Cursor) {
    TCVXMemoryRecordManager* rm = MemoryRecordManager();
    if (!rm) throw ECVXException(10033, "Nil pointer occured");
    // Gives -1 when the cursor's slot lies outside the allocated ones.
    return rm->IndexToRecNo(Cursor.CurrentRecordID.PageNo);
}

std::int64_t TCVXMemoryTableData::InternalGetRecordCount(TCVXCursor& Cursor) {
    (void)Cursor;
    if (!FRecordManager) throw ECVXException(10009, "Nil pointer occured");
    return FRecordManager->RecordCount;
}

std::int64_t TCVXMemoryTableData::LastAutoincValue(std::int32_t FieldNo, TCVXBaseSession* Session) {
    // Before the fields have been created there is no counter, and the answer is 0.
    return FFieldManager ? FFieldManager->GetLastAutoinc(Session, FieldNo) : 0;
}

// --- Database ------------------------------------------------------------------------------------

TCVXMemoryDatabaseData::TCVXMemoryDatabaseData() { DatabaseName = u"MEMORY"; }

// Deletes the tables from the front of the list until none is left. Each pass takes the front
// table out one way or the other, so a table that throws cannot keep the loop going for ever.
TCVXMemoryDatabaseData::~TCVXMemoryDatabaseData() {
    while (!TableDataList().empty()) {
        TCVXTableData* table = TableDataList().front().get();
        try {
            table->DeleteTable(nullptr, false);
        } catch (...) {
        }
        // DeleteTable frees it; one that refused (cursors still open) goes here.
        if (!TableDataList().empty() && TableDataList().front().get() == table) FreeTableData(table);
    }
}

void TCVXMemoryDatabaseData::ConnectSession(TCVXBaseSession& Session) {
    // Any ID the session already has is set to 0 before the base class connects it.
    Session.SessionID = 0;
    TCVXDatabaseData::ConnectSession(Session);
}

TCVXTableData& TCVXMemoryDatabaseData::CreateTableData(TCVXCursor& Cursor) {
    TCVXDatabaseLock lock(*this);
    // The record store of a table made here grows by 1000 records at a time.
    auto table = std::make_unique<TCVXMemoryTableData>(*this, 1000);
    table->SetTableName(Cursor.TableName);
    return AddTableData(std::move(table));
}

std::int32_t TCVXMemoryDatabaseData::GetNewObjectId() {
    TCVXDatabaseLock lock(*this);
    // Raised under the lock and then returned, so two callers do not get the same number.
    return ++FLastObjectID;
}

}  // namespace dbengine
