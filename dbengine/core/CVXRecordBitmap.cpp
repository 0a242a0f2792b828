/*
 * Keeps the set of visible records as numbered bits and turns record ids and index positions into
 * bit numbers and back, so that lookups, counts and navigation become operations on bits. The set
 * bits live in a sorted list until it passes SparseLimit, then in a bitmap, and reads and writes
 * branch on FSparse to use the form in force. Reset starts a new set by emptying it and noting the
 * table state, which Outdated later compares. Activation is separate: filling the set does not
 * make it active.
 */
#include "dbengine/core/CVXRecordBitmap.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "dbengine/core/CVXIndex.h"
#include "dbengine/core/CVXIndexManager.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

namespace {
// Sizes are held as 32-bit integers, so the highest bit number is 2^31 - 2: bit + 1, the size it
// needs, still fits.
constexpr std::int64_t MaxBitCount = std::numeric_limits<std::int32_t>::max();

// BitCount serves only the error text. A bit number beyond the current size passes, since callers
// grow the set to hold it.
std::int32_t CheckedBitNo(std::int64_t BitNo, std::int64_t BitCount) {
    if (BitNo < 0 || BitNo >= MaxBitCount)
        throw ECVXException(10395, "Invalid bit no = %d, number of bits = %d", {BitNo, BitCount});
    return static_cast<std::int32_t>(BitNo);
}
}  // namespace

TCVXRecordBitmap::TCVXRecordBitmap(TCVXTableData* TableData) : FTableData(TableData) {
    if (!TableData) throw ECVXException(10425, "Nil pointer occured");
}

// Compares for any difference, not for a higher state. A table without a record manager counts as
// outdated.
bool TCVXRecordBitmap::Outdated() const {
    const TCVXBaseRecordManager* rm = FTableData->RecordManager();
    return !rm || rm->TableState != FTableState;
}

void TCVXRecordBitmap::SetSize(std::int64_t Value) {
    if (Value < 0 || Value > MaxBitCount)
        throw ECVXException(10395, "Invalid bit no = %d, number of bits = %d", {Value, Size()});
    const auto size = static_cast<std::int32_t>(Value);
    if (!FSparse) {
        FBitmap.SetSize(size);
        return;
    }
    FSparseSize = size;
    // Shrinking must drop the bits cut off, or counts and searches would still find them. With
    // bits 2, 5, 9 and a new size of 5, lower_bound stops at 5 and only 2 remains. Growing erases
    // nothing.
    FSparseBits.erase(std::lower_bound(FSparseBits.begin(), FSparseBits.end(), size), FSparseBits.end());
}

// Sets the bits within the current size only, so the size has to be set beforehand.
void TCVXRecordBitmap::SetAllBits() {
    MakeDense();
    FBitmap.SetAllBits();
}

// Moves the list into the bitmap, sized first so that each bit has its place. Size() reads the
// bitmap once FSparse is false. Only Clear returns to the list.
void TCVXRecordBitmap::MakeDense() {
    if (!FSparse) return;
    FBitmap.SetSize(FSparseSize);
    for (const std::int32_t bit : FSparseBits) FBitmap.SetBit(bit, true);
    FSparse = false;
    FSparseBits.clear();
    FSparseSize = 0;
}

// The state is taken here, before the bits are filled in, so a later change of the table's state
// makes the set outdated.
void TCVXRecordBitmap::Reset(bool IndexBased) {
    Clear();
    FIndexBased = IndexBased;
    const TCVXBaseRecordManager* rm = FTableData->RecordManager();
    FTableState = rm ? rm->TableState : -1;
}

// Leaves FIndexBased and FTableState as they were; Reset is what sets them anew.
void TCVXRecordBitmap::Clear() {
    FActive = false;
    FBitmap.SetSize(0);
    FSparse = true;
    FSparseBits.clear();
    FSparseSize = 0;
}

bool TCVXRecordBitmap::GetBit(std::int64_t BitNo) const {
    if (BitNo < 0 || BitNo >= Size()) return false;
    const auto bit = static_cast<std::int32_t>(BitNo);
    return FSparse ? std::binary_search(FSparseBits.begin(), FSparseBits.end(), bit) : FBitmap.GetBit(bit);
}

// Setting a bit past the end grows the size to bit + 1; clearing one there changes nothing, as it
// already reads as not set.
void TCVXRecordBitmap::SetBit(std::int64_t BitNo, bool Value) {
    const std::int32_t bit = CheckedBitNo(BitNo, Size());
    if (FSparse) {
        if (bit >= FSparseSize) {
            if (!Value) return;
            FSparseSize = bit + 1;
        }
        const auto at = std::lower_bound(FSparseBits.begin(), FSparseBits.end(), bit);
        const bool set = at != FSparseBits.end() && *at == bit;
        if (Value && !set) {
            FSparseBits.insert(at, bit);
            // The insertion that brings the list to 1025 bits turns it into the bitmap.
            if (FSparseBits.size() > SparseLimit) MakeDense();
        } else if (!Value && set) {
            FSparseBits.erase(at);
        }
        return;
    }
    if (bit >= FBitmap.BitCount()) {
        if (!Value) return;
        FBitmap.SetSize(bit + 1);
    }
    FBitmap.SetBit(bit, Value);
}

// Opens the index if it is not open yet. Both directions of the conversion between positions and
// bit numbers must use this same value to match.
std::int32_t TCVXRecordBitmap::MaxEntriesPerPage(std::int32_t IndexID) const {
    return FTableData->IndexManager()->OpenIndex(IndexID).GetMaxEntriesPerPage();
}

std::int64_t TCVXRecordBitmap::BitNoOfRecord(const TCVXPageItemID& RecordID) const {
    return FTableData->RecordIDToBitNo(RecordID);
}

std::int64_t TCVXRecordBitmap::BitNoOfIndexPos(std::int32_t IndexID, const TCVXIndexPosition& IndexPos) const {
    return IndexPos.GetBitmapRecNoByIndexPosition(MaxEntriesPerPage(IndexID));
}

// Counts the set bits before BitNo and adds 1, whether or not BitNo itself is set. With bits 2, 5,
// 9, bit 5 gives 2, and the unset bit 6 gives 3.
std::int64_t TCVXRecordBitmap::RecNoOfBit(std::int64_t BitNo) const {
    if (BitNo < 0 || BitNo >= Size()) return -1;
    const auto bit = static_cast<std::int32_t>(BitNo);
    if (FSparse) return std::lower_bound(FSparseBits.begin(), FSparseBits.end(), bit) - FSparseBits.begin() + 1;
    // GetBitPositionByBitNo counts the set bits up to and including the bit.
    const std::int64_t before = FBitmap.GetBitPositionByBitNo(bit) + 1 - (FBitmap.GetBit(bit) ? 1 : 0);
    return before + 1;
}

std::int64_t TCVXRecordBitmap::GetRecNoByRecordID(const TCVXPageItemID& RecordID) const {
    return RecNoOfBit(BitNoOfRecord(RecordID));
}

std::int64_t TCVXRecordBitmap::GetRecNoByIndexPos(std::int32_t IndexID, const TCVXIndexPosition& IndexPos) const {
    return RecNoOfBit(BitNoOfIndexPos(IndexID, IndexPos));
}

// The inverse of RecNoOfBit for set bits: with bits 2, 5, 9, record number 2 gives bit 5. The list
// needs its own range check because the vector access has none.
std::int32_t TCVXRecordBitmap::BitOfRecNo(std::int64_t RecNo) const {
    if (!FSparse) return FBitmap.GetBitNoByBitPosition(static_cast<std::int32_t>(RecNo - 1));
    if (RecNo < 1 || RecNo > GetRecordCount())
        throw ECVXException(10428, "Invalid bit no = %d, number of bits = %d", {RecNo - 1, GetRecordCount()});
    return FSparseBits[static_cast<std::size_t>(RecNo - 1)];
}

TCVXPageItemID TCVXRecordBitmap::GetRecordIDByRecNo(std::int64_t RecNo) const {
    const std::int32_t bit = BitOfRecNo(RecNo);
    return FTableData->BitNoToRecordID(bit);
}

void TCVXRecordBitmap::GetIndexPosByRecNo(std::int32_t IndexID, std::int64_t RecNo, TCVXIndexPosition& IndexPos) const {
    const std::int32_t bit = BitOfRecNo(RecNo);
    IndexPos.FillItemsByBitmapRecNo(bit, MaxEntriesPerPage(IndexID));
}

bool TCVXRecordBitmap::IsRecordVisible(const TCVXPageItemID& RecordID) const {
    return GetBit(BitNoOfRecord(RecordID));
}

bool TCVXRecordBitmap::IsRecordVisible(std::int32_t IndexID, const TCVXIndexPosition& IndexPos) const {
    return GetBit(BitNoOfIndexPos(IndexID, IndexPos));
}

// Clearing also makes the set inactive, and it stays index based until the next Reset.
void TCVXRecordBitmap::SetRecord(const TCVXPageItemID& RecordID, bool Visible) {
    if (FIndexBased) {
        Clear();
        return;
    }
    SetBit(BitNoOfRecord(RecordID), Visible);
}

void TCVXRecordBitmap::ShowRecords(const TCVXPageItemID* RecordIDs, std::size_t Count) {
    if (Count == 0) return;
    if (FIndexBased) {
        Clear();
        return;
    }
    // Duplicates and records already shown count too, so the bitmap may be chosen for fewer
    // distinct bits than the limit. With 1000 bits kept, 24 more records stay in the list and 25
    // do not.
    if (!FSparse || FSparseBits.size() + Count > SparseLimit) {
        // More than the list holds: the bits go straight into the bitmap,
        // grown once to the highest (all checked first, so that a bit out of
        // range shows none).
        std::vector<std::int32_t> bits(Count);
        std::int32_t highest = -1;
        for (std::size_t i = 0; i < Count; ++i) {
            bits[i] = CheckedBitNo(BitNoOfRecord(RecordIDs[i]), Size());
            highest = std::max(highest, bits[i]);
        }
        MakeDense();
        if (highest >= FBitmap.BitCount()) FBitmap.SetSize(highest + 1);
        for (const std::int32_t bit : bits) FBitmap.SetBit(bit, true);
        return;
    }
    // Appended behind the list, sorted there and merged with it.
    const std::size_t kept = FSparseBits.size();
    FSparseBits.reserve(kept + Count);
    try {
        for (std::size_t i = 0; i < Count; ++i)
            FSparseBits.push_back(CheckedBitNo(BitNoOfRecord(RecordIDs[i]), Size()));
    } catch (...) {
        // The appended numbers are unsorted, and every binary search relies on the order, so a
        // failure cuts the list back to its former length.
        FSparseBits.resize(kept);
        throw;
    }
    const auto added = FSparseBits.begin() + static_cast<std::ptrdiff_t>(kept);
    std::sort(added, FSparseBits.end());
    std::inplace_merge(FSparseBits.begin(), added, FSparseBits.end());
    // Only neighbours are compared, hence the merge first. Bits 2, 9 with 9, 4 added become 2, 4,
    // 9, 9 and then 2, 4, 9.
    FSparseBits.erase(std::unique(FSparseBits.begin(), FSparseBits.end()), FSparseBits.end());
    FSparseSize = std::max(FSparseSize, FSparseBits.back() + 1);
    if (FSparseBits.size() > SparseLimit) MakeDense();
}

void TCVXRecordBitmap::SetIndexPos(std::int32_t IndexID, const TCVXIndexPosition& IndexPos, bool Visible) {
    SetBit(BitNoOfIndexPos(IndexID, IndexPos), Visible);
}

// The current bit need not be set, and is never itself the result unless the search restarts.
// FoundBitNo is left alone when nothing is found.
bool TCVXRecordBitmap::FindBit(bool Restart, bool GoForward, std::int64_t CurBitNo, std::int64_t& FoundBitNo) const {
    if (Size() == 0) return false;
    // A current bit past the end searches backward from the last one.
    if (!Restart && CurBitNo >= Size()) {
        if (GoForward) return false;
        Restart = true;
    }
    // Mirrors the case above: from before the first bit, a forward search begins at the start and
    // a backward one finds nothing.
    if (!Restart && CurBitNo < 0) {
        if (!GoForward) return false;
        Restart = true;
    }
    if (FSparse) {
        // Past the current bit forward, before it backward.
        const auto& bits = FSparseBits;
        if (Restart) {
            if (bits.empty()) return false;
            FoundBitNo = GoForward ? bits.front() : bits.back();
            return true;
        }
        if (GoForward) {
            const auto at = std::upper_bound(bits.begin(), bits.end(), CurBitNo);
            if (at == bits.end()) return false;
            FoundBitNo = *at;
            return true;
        }
        // lower_bound gives the first bit not below the current one, so the entry before it is the
        // nearest lower. With bits 2, 5, 9, going back from 5 finds 2 and from 6 finds 5.
        const auto at = std::lower_bound(bits.begin(), bits.end(), CurBitNo);
        if (at == bits.begin()) return false;
        FoundBitNo = *(at - 1);
        return true;
    }
    std::int32_t found = 0;
    // The cast loses nothing: the checks above leave CurBitNo between 0 and Size() - 1 unless
    // restarting.
    if (!FBitmap.Find(Restart, GoForward, static_cast<std::int32_t>(Restart ? 0 : CurBitNo), found)) return false;
    FoundBitNo = found;
    return true;
}

// CurRecordID is not converted with Restart, so it need not name a record then.
bool TCVXRecordBitmap::FindRecord(bool Restart, bool GoForward, const TCVXPageItemID& CurRecordID,
                                  TCVXPageItemID& FoundRecordID) const {
    std::int64_t found = 0;
    if (!FindBit(Restart, GoForward, Restart ? 0 : BitNoOfRecord(CurRecordID), found)) return false;
    FoundRecordID = FTableData->BitNoToRecordID(found);
    return true;
}

bool TCVXRecordBitmap::FindRecord(bool Restart, bool GoForward, const TCVXIndexPosition* CurIndexPos,
                                  TCVXIndexPosition& FoundRecordIndexPos, std::int32_t IndexID) const {
    // Without a current position the search starts from the first or last visible record, as with
    // Restart.
    const bool restart = Restart || !CurIndexPos;
    std::int64_t found = 0;
    if (!FindBit(restart, GoForward, restart ? 0 : BitNoOfIndexPos(IndexID, *CurIndexPos), found)) return false;
    FoundRecordIndexPos.FillItemsByBitmapRecNo(found, MaxEntriesPerPage(IndexID));
    return true;
}

}  // namespace dbengine
