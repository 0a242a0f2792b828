/*
 * Stores a table's fixed-size records in database pages and finds them by page and slot. A record
 * page starts with a bitmap of used slots, followed by the slots; TCVXSmallRecordPage works on one
 * such page, and TCVXDiskRecordManager picks the page, converts between memory and disk form and
 * keeps the totals. The manager asks its page index which page has room or comes next, holds the
 * page while it works on it, and makes a view over it. Init must set the record sizes before a
 * view can be made. Adds, updates and deletes raise TableState, by which kept pages and running
 * scans notice that the table changed.
 */
#include "dbengine/disk/CVXDiskRecords.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "dbengine/disk/CVXPageHold.h"
#include "dbengine/pages/CVXLittleEndian.h"
#include "dbengine/pages/CVXPageHeader.h"
#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

namespace {

// The text is the same for all callers, so only the code tells one failed lookup from another.
[[noreturn]] void RecordNotFound(std::int32_t Code) { throw ECVXException(Code, "Record not found"); }

}  // namespace

// How many slots fit in a page's data area when each one costs its record size plus one bitmap
// bit. One byte is set aside first because the bitmap is rounded up to whole bytes. With 4000 data
// bytes and records of 100, 8 * 3999 / 801 gives 39: the bitmap takes 5 bytes and the slots 3900,
// while a 40th slot would need 4005. A result of 0 means that not even one record fits, and Init
// refuses the table on it.
std::int32_t RecordsPerPage(std::int32_t PageDataSize, std::int32_t DiskRecordSize) {
    if (PageDataSize <= 1 || DiskRecordSize <= 0) return 0;
    // (D - 1) / (S + 1/8) = 8 (D - 1) / (8 S + 1)
    return static_cast<std::int32_t>((8 * static_cast<std::int64_t>(PageDataSize - 1)) /
                                     (8 * static_cast<std::int64_t>(DiskRecordSize) + 1));
}

// --- TCVXSmallRecordPage ---------------------------------------------------------

TCVXSmallRecordPage::TCVXSmallRecordPage(TCVXPage& Page, std::int32_t RecordBufferSize,
                                         std::int32_t MaxRecordsOnPage)
    : LPage(Page), FRecordBufferSize(RecordBufferSize), FMaxRecordsOnPage(MaxRecordsOnPage),
      FRecordDataOffset((MaxRecordsOnPage + 7) / 8) {
    // The other methods compute addresses from these sizes without checking them against the page
    // again, so a layout that does not fit must be refused here. The product is taken in 64 bits
    // so that large sizes cannot wrap round and pass.
    if (RecordBufferSize <= 0 || MaxRecordsOnPage <= 0 || !Page.PageBuffer() ||
        FRecordDataOffset + static_cast<std::int64_t>(MaxRecordsOnPage) * RecordBufferSize > Page.PageDataSize())
        throw ECVXException(20140, "Invalid number of records on page");
}

// Plain address arithmetic without a range check: callers must have tested the index, as a rule
// through IsSlotUsed.
std::uint8_t* TCVXSmallRecordPage::Slot(std::int32_t Index) const {
    return LPage.PageData() + FRecordDataOffset + static_cast<std::int64_t>(Index) * FRecordBufferSize;
}

// Slot 10 is bit 2 of bitmap byte 1, mask 0x04. An index outside the page reads as a free slot,
// and the methods that take a RecordID rely on that to turn a bad slot number into "not found"
// instead of reading past the bitmap.
bool TCVXSmallRecordPage::IsSlotUsed(std::int32_t Index) const {
    if (Index < 0 || Index >= FMaxRecordsOnPage) return false;
    return (LPage.PageData()[Index / 8] & (1u << (Index % 8))) != 0;
}

// Changes the bit alone: the range check before it and SetIsDirty after it are the caller's part.
void TCVXSmallRecordPage::SetUsed(std::int32_t Index, bool Used) {
    std::uint8_t& b = LPage.PageData()[Index / 8];
    const std::uint8_t mask = static_cast<std::uint8_t>(1u << (Index % 8));
    b = Used ? static_cast<std::uint8_t>(b | mask) : static_cast<std::uint8_t>(b & ~mask);
}

// Fills the lowest free slot, so slots given back by deletes are used again before higher ones.
// RecordID is written only on success; a full page raises 20141.
void TCVXSmallRecordPage::AddRecord(const std::uint8_t* RecordBuffer, TCVXPageItemID& RecordID) {
    // The first free slot: whole bytes of used slots are passed over at once.
    const std::uint8_t* bits = LPage.PageData();
    // Only bytes that lie wholly within the page's slots are passed over. With 20 slots and two
    // full bytes the loop stops at 16, and slots 16 to 19 are then tested one at a time.
    std::int32_t first = 0;
    while (first + 8 <= FMaxRecordsOnPage && bits[first / 8] == 0xFF) first += 8;
    for (std::int32_t i = first; i < FMaxRecordsOnPage; ++i) {
        if (IsSlotUsed(i)) continue;
        SetUsed(i, true);
        std::memcpy(Slot(i), RecordBuffer, FRecordBufferSize);
        LPage.SetIsDirty(true);
        RecordID = {LPage.PageNo(), static_cast<std::uint16_t>(i)};
        return;
    }
    throw ECVXException(20141, "Cannot add record to page. Page is full");
}

// Overwrites the slot in place, so the record keeps its ID. A free or out-of-range slot gives
// false and leaves the page as it was.
bool TCVXSmallRecordPage::UpdateRecord(const std::uint8_t* RecordBuffer, const TCVXPageItemID& RecordID) {
    if (!IsSlotUsed(RecordID.PageItemNo)) return false;
    std::memcpy(Slot(RecordID.PageItemNo), RecordBuffer, FRecordBufferSize);
    LPage.SetIsDirty(true);
    return true;
}

// Clears the bit and leaves the record's bytes in the slot. RestoreRecord depends on that to bring
// the record back.
bool TCVXSmallRecordPage::DeleteRecord(const TCVXPageItemID& RecordID) {
    if (!IsSlotUsed(RecordID.PageItemNo)) return false;
    SetUsed(RecordID.PageItemNo, false);
    LPage.SetIsDirty(true);
    return true;
}

// Undoes DeleteRecord by setting the bit again. It gives back the old record only as long as
// nothing has written to the slot since the delete.
void TCVXSmallRecordPage::RestoreRecord(const TCVXPageItemID& RecordID) {
    if (RecordID.PageItemNo >= FMaxRecordsOnPage) return;
    SetUsed(RecordID.PageItemNo, true);
    LPage.SetIsDirty(true);
}

bool TCVXSmallRecordPage::GetRecordBuffer(const TCVXPageItemID& RecordID, std::uint8_t* RecordBuffer) const {
    if (!IsSlotUsed(RecordID.PageItemNo)) return false;
    std::memcpy(RecordBuffer, Slot(RecordID.PageItemNo), FRecordBufferSize);
    return true;
}

// Points into the page buffer instead of copying, so the result may be used only while the page
// stays held. Null means that the slot is free or out of range.
const std::uint8_t* TCVXSmallRecordPage::UsedSlot(const TCVXPageItemID& RecordID) const {
    return IsSlotUsed(RecordID.PageItemNo) ? Slot(RecordID.PageItemNo) : nullptr;
}

// Unlike UpdateRecord this does not mark the page dirty; whoever writes through the pointer has to
// do it.
std::uint8_t* TCVXSmallRecordPage::UsedSlotToChange(const TCVXPageItemID& RecordID) {
    return IsSlotUsed(RecordID.PageItemNo) ? Slot(RecordID.PageItemNo) : nullptr;
}

// An empty page is an error here and in GetLastRecordID, not an ordinary answer: a page whose last
// record is deleted leaves the table, so one reached through the index should hold at least one
// record.
void TCVXSmallRecordPage::GetFirstRecordID(TCVXPageItemID& RecordID) const {
    for (std::int32_t i = 0; i < FMaxRecordsOnPage; ++i)
        if (IsSlotUsed(i)) {
            RecordID = {LPage.PageNo(), static_cast<std::uint16_t>(i)};
            return;
        }
    throw ECVXException(20143, "Record not found. PageNo=%d, PageRecordCount=%d",
                        {TCVXFormatArg(LPage.PageNo()), TCVXFormatArg(std::int64_t{0})});
}

void TCVXSmallRecordPage::GetLastRecordID(TCVXPageItemID& RecordID) const {
    for (std::int32_t i = FMaxRecordsOnPage - 1; i >= 0; --i)
        if (IsSlotUsed(i)) {
            RecordID = {LPage.PageNo(), static_cast<std::uint16_t>(i)};
            return;
        }
    RecordNotFound(20144);
}

// The slot started from need not be in use, so a walk can go on from a record that was deleted
// meanwhile. RecordID is left alone when false is returned.
bool TCVXSmallRecordPage::GetNextRecordID(TCVXPageItemID& RecordID) const {
    for (std::int32_t i = RecordID.PageItemNo + 1; i < FMaxRecordsOnPage; ++i)
        if (IsSlotUsed(i)) {
            RecordID = {LPage.PageNo(), static_cast<std::uint16_t>(i)};
            return true;
        }
    return false;
}

bool TCVXSmallRecordPage::GetPriorRecordID(TCVXPageItemID& RecordID) const {
    // A slot number past the page's end is pulled back first: on a page of 39 slots, item 500
    // starts the search at slot 38.
    for (std::int32_t i = std::min<std::int32_t>(RecordID.PageItemNo, FMaxRecordsOnPage) - 1; i >= 0; --i)
        if (IsSlotUsed(i)) {
            RecordID = {LPage.PageNo(), static_cast<std::uint16_t>(i)};
            return true;
        }
    return false;
}

// Finds the used slot that has RecNoOnPage used slots before it, counting from 0; for a used slot
// it is the inverse of GetRecNoOnPage. With bitmap bytes 0x05 and 0x12 and number 3, the first
// byte accounts for two records and leaves 1; in the second, bit 1 is dropped and bit 4 is the
// answer, slot 12.
void TCVXSmallRecordPage::GetRecordID(std::int32_t RecNoOnPage, TCVXPageItemID& RecordID) const {
    // Whole bytes of the bitmap are skipped by their counts, as CountUsedSlots
    // counts; only the byte holding the slot is looked at bit by bit. Bits
    // past the page's slots do not count.
    if (RecNoOnPage < 0) RecordNotFound(20146);
    const std::uint8_t* bits = LPage.PageData();
    std::int32_t left = RecNoOnPage;
    for (std::int32_t b = 0; b * 8 < FMaxRecordsOnPage; ++b) {
        unsigned byte = bits[b];
        // On a page of 39 slots the fifth byte covers slots 32 to 38, so its mask is 0x7F.
        if (FMaxRecordsOnPage - b * 8 < 8) byte &= (1u << (FMaxRecordsOnPage - b * 8)) - 1;
        const std::int32_t used = std::popcount(byte);
        if (left >= used) {
            left -= used;
            continue;
        }
        // left is smaller than the number of set bits here, so the byte cannot run out of bits
        // before left reaches 0.
        for (;; --left) {
            const std::int32_t bit = std::countr_zero(byte);
            if (left == 0) {
                RecordID = {LPage.PageNo(), static_cast<std::uint16_t>(b * 8 + bit)};
                return;
            }
            // Clears the lowest set bit, so the next countr_zero finds the following used slot.
            byte &= byte - 1;
        }
    }
    RecordNotFound(20146);
}

// Counts the used slots below End, End itself not included. For End = 12 that is all of byte 0 and
// the low four bits of byte 1. End must not exceed the page's slot count, since the bitmap is read
// without a check.
std::int32_t TCVXSmallRecordPage::CountUsedSlots(std::int32_t End) const {
    // Eight slots a byte of the bitmap; a delete counts what is left on its
    // page, so the count is by bytes rather than slot by slot. Bits of the
    // last byte past End do not count.
    const std::uint8_t* bits = LPage.PageData();
    std::int32_t n = 0;
    const std::int32_t whole = End / 8;
    for (std::int32_t b = 0; b < whole; ++b) n += std::popcount(static_cast<unsigned>(bits[b]));
    // When End is a multiple of 8 there is no partial byte, and bits[whole] could already be the
    // first byte of record data, so it is not read.
    if (End % 8 != 0) n += std::popcount(static_cast<unsigned>(bits[whole] & ((1u << (End % 8)) - 1)));
    return n;
}

// The number of used slots before this one, which is the record's zero-based place on the page.
// Whether the slot itself is in use is not tested.
std::int32_t TCVXSmallRecordPage::GetRecNoOnPage(const TCVXPageItemID& RecordID) const {
    return CountUsedSlots(std::min<std::int32_t>(RecordID.PageItemNo, FMaxRecordsOnPage));
}

std::int64_t TCVXSmallRecordPage::GetRecordCount() const { return CountUsedSlots(FMaxRecordsOnPage); }

// --- TCVXDiskRecordManager -------------------------------------------------------

TCVXDiskRecordManager::TCVXDiskRecordManager(TCVXPageManager& PageManager, const TCVXBaseFieldManager& FieldManager,
                                             std::int32_t TableID)
    : FRecordPageIndex(PageManager), LPageManager(PageManager), LFieldManager(FieldManager), FTableID(TableID) {}

// Sets the record layout and starts the table with no records. The size check comes before the
// first assignment, so a record too large for the page leaves the manager as it was.
void TCVXDiskRecordManager::Init(std::int32_t RecordBufferSize, std::int32_t DiskRecordBufferSize,
                                 std::int32_t FieldCount) {
    const std::int32_t m = RecordsPerPage(LPageManager.PageDataSize(), DiskRecordBufferSize);
    if (m <= 0)
        throw ECVXException(20174,
                            "Cannot create table. Record is too large to fit in current database page. Please "
                            "increase page size of database file or decrease record size");
    this->RecordBufferSize = RecordBufferSize;
    FDiskRecordBufferSize = DiskRecordBufferSize;
    FTempDiskRecordBuffer = TCVXRecordBuffer(DiskRecordBufferSize);
    FMaxRecordsOnPage = m;
    // The page index must work with the same slot limit as the pages, or it would offer full pages
    // or pass over pages with room.
    FRecordPageIndex.SetMaxRecordsOnPage(m);
    RecordCount = 0;
    TableState = 0;
    // TableState starts again from 0, so a page kept under an earlier count of 0 could otherwise
    // seem up to date.
    FKeptRecordPage.Page = nullptr;
    FLastAutoIncValues.assign(static_cast<std::size_t>(std::max(FieldCount, 0)), 0);
}

// Each view repeats the constructor's check that bitmap and slots fit this page, and raises 20140
// if they do not.
TCVXSmallRecordPage TCVXDiskRecordManager::View(TCVXPage& Page) const {
    return TCVXSmallRecordPage(Page, FDiskRecordBufferSize, FMaxRecordsOnPage);
}

// Tells whether a fetched page is a record page of this table, by the state, type and object ID in
// its header. With AcceptAnyRecordPage or in repair mode any page passes, so code that must keep
// other tables' pages out in those modes needs its own test, as RebuildRecordPageIndex has.
bool TCVXDiskRecordManager::IsRecordPageValid(const TCVXPage& Page) const {
    if (AcceptAnyRecordPage || (RepairMode && RepairMode())) return true;
    if (!Page.PageBuffer() || Page.PageHeaderSize() < DiskPageHeaderSize) return true;  // a store without headers
    // Three fields of the header, read alone: this runs for every record read.
    const std::uint8_t* header = Page.PageBuffer();
    const std::int32_t state = PageHeaderState(header);
    return state <= 0x7FFFFFFD && state >= 0 && PageHeaderType(header) == RecordPageType &&
           PageHeaderObjectID(header) == FTableID;
}

// Places the record on a page the index offers, or on a new page when it has none with room. Any
// exception is turned into false, unlike in UpdateRecord and DeleteRecord, where exceptions reach
// the caller. RecordID and the totals change only once both the page and the index have the
// record.
bool TCVXDiskRecordManager::AddRecord(std::int32_t SessionID, const std::uint8_t* RecordBuffer,
                                      TCVXPageItemID& RecordID) {
    // The page index counts the record as it offers the page, where it can
    // (one look at its leaf instead of two): until the record is in, that
    // count is taken back on any failure.
    std::int32_t pageNo = -1;
    bool counted = false;
    try {
        bool newPage = false;
        TCVXPage* page = nullptr;
        if (FRecordPageIndex.TakeRoomForNewRecord(SessionID, pageNo, counted)) {
            page = LPageManager.GetPage(SessionID, pageNo, RecordPageType);
        } else {
            page = LPageManager.AddPage(SessionID, RecordPageType);
            newPage = true;
        }
        TCVXPageHold hold(LPageManager, page);
        if (newPage && page->PageHeaderSize() >= DiskPageHeaderSize) {
            TCVXDiskPageHeader h = DecodePageHeader(page->PageBuffer());
            // IsRecordPageValid compares this ID, so without it the new page would be refused as
            // not belonging to the table when it is read.
            h.ObjectID = FTableID;
            EncodePageHeader(h, page->PageBuffer());
        }
        // The buffer is shared by adds and updates. Clearing it keeps bytes of an earlier record
        // from reaching the page wherever the conversion writes nothing.
        std::memset(FTempDiskRecordBuffer.Data(), 0, FDiskRecordBufferSize);
        LFieldManager.MemRecordBufferToDiskRecordBuffer(RecordBuffer, FTempDiskRecordBuffer.Data());
        TCVXSmallRecordPage view = View(*page);
        TCVXPageItemID id;
        view.AddRecord(FTempDiskRecordBuffer.Data(), id);
        if (!counted) {
            try {
                FRecordPageIndex.AddRecord(SessionID, page->PageNo(), 1);
            } catch (...) {
                // The slot goes back, and a page made for this record goes with it.
                view.DeleteRecord(id);
                // The hold is given up before the page is removed. From here on the page number
                // comes from id, as the page pointer must no longer be used.
                hold.Release();
                if (newPage) LPageManager.RemovePage(SessionID, id.PageNo);
                return false;
            }
        }
        ++RecordCount;
        // Makes a page kept by ReadStoredRecordOnly out of date and lets a running
        // ScanStoredForward see that the table changed.
        ++TableState;
        RecordID = id;
        return true;
    } catch (...) {
        // The index counted a record that never got in, so the count goes back. A failure in doing
        // so is swallowed, and the caller still gets false.
        if (counted) {
            try {
                FRecordPageIndex.UncountRecord(SessionID, pageNo);
            } catch (...) {
            }
        }
        return false;
    }
}

// Converts the record and writes it over the old one. The page index is not involved, since
// neither the page nor its number of records changes.
bool TCVXDiskRecordManager::UpdateRecord(std::int32_t SessionID, const std::uint8_t* RecordBuffer,
                                         const TCVXPageItemID& RecordID) {
    TCVXPageHold hold(LPageManager, LPageManager.GetPage(SessionID, RecordID.PageNo, RecordPageType));
    std::memset(FTempDiskRecordBuffer.Data(), 0, FDiskRecordBufferSize);
    LFieldManager.MemRecordBufferToDiskRecordBuffer(RecordBuffer, FTempDiskRecordBuffer.Data());
    if (!View(*hold.Get()).UpdateRecord(FTempDiskRecordBuffer.Data(), RecordID)) return false;
    ++TableState;
    return true;
}

// Frees the slot, then tells the index how many records the page has left. A page left with none
// is removed, which keeps pages without records out of navigation.
bool TCVXDiskRecordManager::DeleteRecord(std::int32_t SessionID, TCVXPageItemID& RecordID) {
    TCVXPageHold hold(LPageManager, LPageManager.GetPage(SessionID, RecordID.PageNo, RecordPageType));
    TCVXSmallRecordPage view = View(*hold.Get());
    if (!view.DeleteRecord(RecordID)) return false;
    const std::int64_t left = view.GetRecordCount();
    // The index first: when it refuses, the slot is taken again and nothing changed.
    try {
        FRecordPageIndex.DeleteRecord(SessionID, RecordID.PageNo, static_cast<std::int32_t>(left));
    } catch (...) {
        view.RestoreRecord(RecordID);
        throw;
    }
    --RecordCount;
    ++TableState;
    // As in AddRecord, the hold ends before the page is removed.
    hold.Release();
    if (left == 0) LPageManager.RemovePage(SessionID, RecordID.PageNo);
    return true;
}

// With a null Target it only tells whether the record exists, so navigation can move without
// converting a record.
bool TCVXDiskRecordManager::ReadSlot(const TCVXSmallRecordPage& View, const TCVXPageItemID& RecordID,
                                     std::uint8_t* Target) {
    if (!Target) return View.IsSlotUsed(RecordID.PageItemNo);
    // Converted straight from the page (it stays held meanwhile).
    const std::uint8_t* stored = View.UsedSlot(RecordID);
    if (!stored) return false;
    LFieldManager.DiskRecordBufferToMemRecordBuffer(stored, Target);
    return true;
}

// Clearing both position flags makes the next step start from RecordID and not from an end of the
// table.
void TCVXDiskRecordManager::Found(TCVXNavigationInfo& Info, const TCVXPageItemID& RecordID) {
    Info.RecordID = RecordID;
    Info.GetRecordResult = grrOK;
    Info.FirstPosition = false;
    Info.LastPosition = false;
}

// Goes to the first or last record for GetRecordBuffer. When the index has no pages the answer is
// grrEOF for the first record and grrBOF for the last; a page that was fetched but is not the
// table's record page gives grrError.
void TCVXDiskRecordManager::FirstOrLast(std::int32_t SessionID, TCVXNavigationInfo& Info, bool First) {
    std::int32_t pageNo = -1;
    const bool any = First ? FRecordPageIndex.GetFirstRecordPage(SessionID, pageNo)
                           : FRecordPageIndex.GetLastRecordPage(SessionID, pageNo);
    if (!any) {
        Info.GetRecordResult = First ? grrEOF : grrBOF;
        return;
    }
    TCVXPageHold hold(LPageManager, LPageManager.GetPage(SessionID, pageNo, 255));
    if (!IsRecordPageValid(*hold.Get())) {
        Info.GetRecordResult = grrError;
        return;
    }
    TCVXSmallRecordPage view = View(*hold.Get());
    TCVXPageItemID id;
    if (First)
        view.GetFirstRecordID(id);
    else
        view.GetLastRecordID(id);
    if (!ReadSlot(view, id, Info.RecordBuffer)) RecordNotFound(First ? 20145 : 20147);
    Found(Info, id);
}

TCVXPage* TCVXDiskRecordManager::CurrentPage(std::int32_t SessionID, std::int32_t PageNo) {
    // The current record's page may have been released meanwhile; a page that
    // cannot be read counts as one that is no longer the table's.
    try {
        return LPageManager.GetPage(SessionID, PageNo, 255);
    } catch (const rtl::Exception&) {
        return nullptr;
    }
}

// Moves one step or reads the current record again. FirstPosition means standing before the first
// record and LastPosition after the last; with neither set, RecordID is the current place. If both
// are set, FirstPosition wins. An empty table answers grrEOF in each mode, grmPrior included.
void TCVXDiskRecordManager::GetRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& Info) {
    if (RecordCount == 0) {
        Info.GetRecordResult = grrEOF;
        return;
    }
    if (Info.FirstPosition) {
        if (Info.GetRecordMode == grmCurrent)
            Info.GetRecordResult = grrError;
        else if (Info.GetRecordMode == grmPrior)
            Info.GetRecordResult = grrBOF;
        else
            FirstOrLast(SessionID, Info, true);
        return;
    }
    if (Info.LastPosition) {
        if (Info.GetRecordMode == grmCurrent)
            Info.GetRecordResult = grrError;
        else if (Info.GetRecordMode == grmNext)
            Info.GetRecordResult = grrEOF;
        else
            FirstOrLast(SessionID, Info, false);
        return;
    }
    const TCVXPageItemID current = Info.RecordID;
    if (current.PageNo <= 0) {
        Info.GetRecordResult = grrError;
        return;
    }
    switch (Info.GetRecordMode) {
    case grmCurrent: {
        TCVXPageHold hold(LPageManager, CurrentPage(SessionID, current.PageNo));
        if (!hold.Get() || !IsRecordPageValid(*hold.Get())) {
            Info.GetRecordResult = grrError;
            return;
        }
        TCVXSmallRecordPage view = View(*hold.Get());
        if (ReadSlot(view, current, Info.RecordBuffer))
            Found(Info, current);
        else
            Info.GetRecordResult = grrError;
        return;
    }
    case grmNext: {
        // Set ahead of the page check, so a current page that is gone or no longer the table's
        // ends a forward walk as the end of the table would, not as an error.
        Info.GetRecordResult = grrEOF;
        std::int32_t nextPage = -1;
        {
            TCVXPageHold hold(LPageManager, CurrentPage(SessionID, current.PageNo));
            if (!hold.Get() || !IsRecordPageValid(*hold.Get())) return;
            TCVXSmallRecordPage view = View(*hold.Get());
            TCVXPageItemID id = current;
            if (view.GetNextRecordID(id)) {
                if (!ReadSlot(view, id, Info.RecordBuffer)) RecordNotFound(20145);
                Found(Info, id);
                return;
            }
            // No used slot follows on this page, so the index names the next one. The block then
            // ends the hold on the current page before the next page is fetched.
            if (!FRecordPageIndex.GetNextRecordPage(SessionID, current.PageNo, nextPage)) return;
        }
        TCVXPageHold hold(LPageManager, LPageManager.GetPage(SessionID, nextPage, RecordPageType));
        TCVXSmallRecordPage view = View(*hold.Get());
        TCVXPageItemID id;
        view.GetFirstRecordID(id);
        if (!ReadSlot(view, id, Info.RecordBuffer)) RecordNotFound(20146);
        Found(Info, id);
        return;
    }
    case grmPrior: {
        Info.GetRecordResult = grrError;
        std::int32_t priorPage = -1;
        bool valid = false;
        {
            TCVXPageHold hold(LPageManager, CurrentPage(SessionID, current.PageNo));
            valid = hold.Get() && IsRecordPageValid(*hold.Get());
            if (valid) {
                // From here on running out of records means the beginning of the table; the
                // grrError set above stands only until the page has been checked.
                Info.GetRecordResult = grrBOF;
                TCVXSmallRecordPage view = View(*hold.Get());
                TCVXPageItemID id = current;
                if (view.GetPriorRecordID(id)) {
                    if (!ReadSlot(view, id, Info.RecordBuffer)) RecordNotFound(20147);
                    Found(Info, id);
                    return;
                }
                if (!FRecordPageIndex.GetPriorRecordPage(SessionID, current.PageNo, priorPage)) return;
            }
        }
        if (!valid) {
            // The page is no longer the table's: answer with the table's last record.
            FirstOrLast(SessionID, Info, false);
            return;
        }
        TCVXPageHold hold(LPageManager, LPageManager.GetPage(SessionID, priorPage, RecordPageType));
        TCVXSmallRecordPage view = View(*hold.Get());
        TCVXPageItemID id;
        view.GetLastRecordID(id);
        if (!ReadSlot(view, id, Info.RecordBuffer)) RecordNotFound(20148);
        Found(Info, id);
        return;
    }
    }
}

// Passes the record to Visit in its disk form, straight from the page, without the conversion
// ReadSlot makes. The pointer is good only during the call. False means that there was no such
// record and Visit did not run. While reads are held, the page stays in FHeldPage between calls,
// so a run of records on one page needs a single fetch.
bool TCVXDiskRecordManager::ReadStoredRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                                             const std::function<void(const std::uint8_t*)>& Visit) {
    // As a grmCurrent read finds it; what it would not find is left to it.
    if (RecordCount == 0 || RecordID.PageNo <= 0) return false;
    // A read made while Visit runs (a subquery of the filter that reads this
    // table) must not give back the page Visit is reading: it fetches its own.
    if (FHeldReads > 0 && !FHeldInVisit) {
        // Nothing changes the table while reads are held: the page checked
        // when it was fetched is still the table's record page.
        TCVXPage* held = FHeldPage.Get();
        if (held && held->PageNo() == RecordID.PageNo && FHeldSessionID == SessionID) {
            ++HeldPageReads;
        } else {
            // The old page goes before the new one is fetched. If that fetch or its check fails,
            // no page is held and the next call starts afresh.
            FHeldPage.Release();
            TCVXPageHold hold(LPageManager, CurrentPage(SessionID, RecordID.PageNo));
            if (!hold.Get() || !IsRecordPageValid(*hold.Get())) return false;
            FHeldPage = std::move(hold);
            FHeldSessionID = SessionID;
        }
        const std::uint8_t* stored = View(*FHeldPage.Get()).UsedSlot(RecordID);
        if (!stored) return false;
        // Resets the flag even when Visit throws; left set, it would make later held reads fetch
        // their page each time.
        struct TInVisit {
            bool& Flag;
            ~TInVisit() { Flag = false; }
        } inVisit{FHeldInVisit};
        FHeldInVisit = true;
        Visit(stored);
        return true;
    }
    TCVXPageHold hold(LPageManager, CurrentPage(SessionID, RecordID.PageNo));
    if (!hold.Get() || !IsRecordPageValid(*hold.Get())) return false;
    const std::uint8_t* stored = View(*hold.Get()).UsedSlot(RecordID);
    if (!stored) return false;
    Visit(stored);
    return true;
}

// Like ReadStoredRecord, but between calls it remembers the last page without holding it. The
// remembered pointer may be used only if page, session, TableState and both page manager
// generations match, the manager is not in multi-user mode and the page is not in use by another
// session. If one of these fails, the page is fetched and checked again.
bool TCVXDiskRecordManager::ReadStoredRecordOnly(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                                                 const std::function<void(const std::uint8_t*)>& Visit) {
    if (RecordCount == 0 || RecordID.PageNo <= 0) return false;
    const TKeptRecordPage& k = FKeptRecordPage;
    // Every change of the table's records raises TableState, and a page that
    // may have left the session's view or its buffer moves a generation: while
    // none moved, the page checked when it was kept is still the table's.
    if (k.Page && k.PageNo == RecordID.PageNo && k.SessionID == SessionID && k.TableState == TableState &&
        k.Generation == LPageManager.ChangeGeneration() && k.Residency == LPageManager.ResidencyGeneration() &&
        !LPageManager.MultiUser() && !(k.Page->UseCount() > 0 && k.Page->SessionID() != SessionID)) {
        const std::uint8_t* stored = View(*k.Page).UsedSlot(RecordID);
        if (!stored) return false;
        ++KeptPageReads;
        Visit(stored);
        return true;
    }
    // Forgotten before the fetch, so a read that fails leaves no page remembered.
    FKeptRecordPage.Page = nullptr;
    TCVXPageHold hold(LPageManager, CurrentPage(SessionID, RecordID.PageNo));
    if (!hold.Get() || !IsRecordPageValid(*hold.Get())) return false;
    const std::uint8_t* stored = View(*hold.Get()).UsedSlot(RecordID);
    if (!stored) return false;
    if (!LPageManager.MultiUser()) {
        hold->SetKept();
        // The state is taken down before Visit runs. If Visit changes the table, TableState moves
        // on and the entry no longer matches at the next read.
        FKeptRecordPage = {hold.Get(),
                           RecordID.PageNo,
                           SessionID,
                           TableState,
                           LPageManager.ChangeGeneration(),
                           LPageManager.ResidencyGeneration()};
    }
    Visit(stored);
    return true;
}

// Held reads nest: with two begun, the first call leaves the page held and the second releases it.
// A call with none begun does nothing.
void TCVXDiskRecordManager::EndHeldReads() {
    if (FHeldReads > 0 && --FHeldReads == 0) FHeldPage.Release();
}

// Walks forward from the position in Info and gives Visit each record in disk form until it
// returns false. The function itself returns true however the walk ends; Info.GetRecordResult
// tells how: grrOK when Visit stopped it, with Info on that record, grrEOF at the end, grrError
// for a bad position or first page. The outer loop takes up a position, the inner one goes from
// page to page under it.
bool TCVXDiskRecordManager::ScanStoredForward(std::int32_t SessionID, TCVXNavigationInfo& Info,
                                              const std::function<bool(const std::uint8_t*)>& Visit) {
    // Positions, pages and errors as grmNext steps of GetRecordBuffer meet them.
    Info.GetRecordMode = grmNext;
    for (;;) {
        if (RecordCount == 0 || (!Info.FirstPosition && Info.LastPosition)) {
            Info.GetRecordResult = grrEOF;
            return true;
        }
        std::int32_t pageNo = -1;
        std::int32_t after = -1;  // the walk starts past this slot
        TCVXPageHold hold(LPageManager, nullptr);
        if (Info.FirstPosition) {
            if (!FRecordPageIndex.GetFirstRecordPage(SessionID, pageNo)) {
                Info.GetRecordResult = grrEOF;
                return true;
            }
            hold = TCVXPageHold(LPageManager, LPageManager.GetPage(SessionID, pageNo, 255));
            if (!IsRecordPageValid(*hold.Get())) {
                Info.GetRecordResult = grrError;
                return true;
            }
            // A first page without records raises as the first step would.
            TCVXPageItemID first;
            View(*hold.Get()).GetFirstRecordID(first);
        } else {
            pageNo = Info.RecordID.PageNo;
            after = Info.RecordID.PageItemNo;
            if (pageNo <= 0) {
                Info.GetRecordResult = grrError;
                return true;
            }
            hold = TCVXPageHold(LPageManager, CurrentPage(SessionID, pageNo));
            Info.GetRecordResult = grrEOF;
            if (!hold.Get() || !IsRecordPageValid(*hold.Get())) return true;
        }
        // Should Visit change the table, the walk takes its place again from
        // the record it stands on.
        const std::int32_t state = TableState;
        bool changed = false;
        for (;;) {
            View(*hold.Get());  // checks that the bitmap and the slots fit the page
            const std::uint8_t* used = hold->PageData();
            // Must be the same offset as FRecordDataOffset in TCVXSmallRecordPage: 39 slots give a
            // bitmap of 5 bytes.
            const std::uint8_t* slots = used + (FMaxRecordsOnPage + 7) / 8;
            for (std::int32_t slot = after + 1; slot < FMaxRecordsOnPage; ++slot) {
                const std::uint8_t bits = used[slot >> 3];
                if ((bits & (1u << (slot & 7))) == 0) {
                    // At slot 16 with an empty byte, slot becomes 23 and the loop's own step makes
                    // it 24. The jump is made only from the start of a byte, as from the middle it
                    // would pass over slots of the next one.
                    if ((slot & 7) == 0 && bits == 0) slot += 7;  // eight free slots at once
                    continue;
                }
                // Info is set before Visit runs, so Visit sees the current record's ID and the
                // walk can be resumed from it.
                Found(Info, {pageNo, static_cast<std::uint16_t>(slot)});
                if (!Visit(slots + static_cast<std::ptrdiff_t>(slot) * FDiskRecordBufferSize)) return true;
                if (TableState != state) {
                    changed = true;
                    break;
                }
            }
            if (changed) break;
            std::int32_t next = -1;
            if (!FRecordPageIndex.GetNextRecordPage(SessionID, pageNo, next)) {
                Info.GetRecordResult = grrEOF;
                return true;
            }
            hold = TCVXPageHold(LPageManager, LPageManager.GetPage(SessionID, next, RecordPageType));
            TCVXPageItemID first;
            // Comes before the validity check because a grmNext step also reads the first record
            // without one; a page without records raises 20143 here as it does there.
            View(*hold.Get()).GetFirstRecordID(first);
            if (!IsRecordPageValid(*hold.Get())) {
                // A step reads the first record of such a page and goes no further.
                Found(Info, first);
                if (Visit(View(*hold.Get()).UsedSlot(first))) Info.GetRecordResult = grrEOF;
                return true;
            }
            pageNo = next;
            after = -1;
        }
    }
}

// Asks the processor to load the record's memory ahead of a read, if its page is in memory;
// otherwise the page manager answers for the page. Nothing is held or checked, so the later read
// must still go through the usual methods. An ID that cannot name a slot has nothing to wait for
// and counts as InMemory.
TCVXReadAhead TCVXDiskRecordManager::PrefetchRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID) {
    if (RecordID.PageNo <= 0 || RecordID.PageItemNo >= FMaxRecordsOnPage || FDiskRecordBufferSize <= 0)
        return TCVXReadAhead::InMemory;
    const std::uint8_t* page = LPageManager.PeekPageBuffer(SessionID, RecordID.PageNo);
    if (!page) return LPageManager.PageAhead(RecordID.PageNo);
    // What a read touches: the header (checked first), the slot's byte of the
    // occupancy bitmap and the slot itself. Record pages are met in no order,
    // so without this every read waits for memory.
    const std::uint8_t* data = page + LPageManager.PageHeaderSize();
    const std::uint8_t* slot =
        data + (FMaxRecordsOnPage + 7) / 8 + static_cast<std::int64_t>(RecordID.PageItemNo) * FDiskRecordBufferSize;
    __builtin_prefetch(page);
    __builtin_prefetch(data + RecordID.PageItemNo / 8);
    for (std::int32_t at = 0; at < FDiskRecordBufferSize; at += 64) __builtin_prefetch(slot + at);
    // Steps of 64 can miss the end of a slot that does not start on a cache line. A 100-byte slot
    // starting 40 bytes into a line is touched at 40 and 104, but its last byte, at 139, lies in a
    // third line.
    __builtin_prefetch(slot + FDiskRecordBufferSize - 1);
    return TCVXReadAhead::InMemory;
}

// Passes on the pages of the first IDs, up to MaxPagesAhead; IDs without a valid page number are
// skipped and do not use up the limit. Repeated pages are not filtered out here.
void TCVXDiskRecordManager::ReadRecordsAhead(std::int32_t SessionID, const TCVXPageItemID* RecordIDs,
                                             std::size_t Count) {
    std::int32_t pages[TCVXPageManager::MaxPagesAhead];
    std::size_t n = 0;
    for (std::size_t i = 0; i < Count && n < TCVXPageManager::MaxPagesAhead; ++i)
        if (RecordIDs[i].PageNo > 0) pages[n++] = RecordIDs[i].PageNo;
    if (n > 0) LPageManager.ReadPagesAhead(SessionID, pages, n);
}

// The page decides first and the slot only within one page, so page 3 slot 9 comes before page 4
// slot 0.
int TCVXDiskRecordManager::CompareRecordID(const TCVXPageItemID& RecordID1, const TCVXPageItemID& RecordID2) {
    if (RecordID1.PageNo != RecordID2.PageNo) return RecordID1.PageNo < RecordID2.PageNo ? -1 : 1;
    if (RecordID1.PageItemNo != RecordID2.PageItemNo) return RecordID1.PageItemNo < RecordID2.PageItemNo ? -1 : 1;
    return 0;
}

// Looks nothing up: whatever the record, the answer is the middle of the table, 500 for 1000
// records. GetRecNo finds the real number at the cost of a page fetch and an index lookup.
std::int64_t TCVXDiskRecordManager::GetApproximateRecNo(std::int32_t, const TCVXPageItemID&) {
    return RecordCount / 2;
}

// The metadata is just the root page number of the record page index, four bytes in little-endian
// order, as SaveMetadata writes it.
void TCVXDiskRecordManager::LoadMetadata(rtl::TStream& Stream) {
    std::uint8_t b[4];
    if (Stream.Read(b, 4) != 4) throw ECVXException(20164, "Invalid table header data");
    FRecordPageIndex.OpenIndex(static_cast<std::int32_t>(LoadLE32(b)));
}

void TCVXDiskRecordManager::SaveMetadata(rtl::TStream& Stream) const {
    std::uint8_t b[4];
    StoreLE32(b, static_cast<std::uint32_t>(FRecordPageIndex.RootPageNo()));
    if (Stream.Write(b, 4) != 4) throw ECVXException(20164, "Invalid table header data");
}

// Reads TableState and then RecordCount, four bytes each, in the order SaveMostUpdated writes
// them, and moves Offset past them.
void TCVXDiskRecordManager::LoadMostUpdated(std::span<const std::uint8_t> Buf, std::size_t& Offset) {
    // Offset is compared with the size first because the subtraction is unsigned: past the end it
    // would wrap to a huge number and pass the test.
    if (Offset > Buf.size() || Buf.size() - Offset < 8) throw ECVXException(20164, "Invalid table header data");
    TableState = static_cast<std::int32_t>(LoadLE32(Buf.data() + Offset));
    // The state read in may happen to equal the one the page was kept under, so comparing the two
    // would not be enough to drop it.
    FKeptRecordPage.Page = nullptr;
    RecordCount = static_cast<std::int64_t>(LoadLE32(Buf.data() + Offset + 4));
    Offset += 8;
}

void TCVXDiskRecordManager::SaveMostUpdated(std::span<std::uint8_t> Buf, std::size_t& Offset) const {
    if (Offset > Buf.size() || Buf.size() - Offset < 8) throw ECVXException(20164, "Invalid table header data");
    StoreLE32(Buf.data() + Offset, static_cast<std::uint32_t>(TableState));
    StoreLE32(Buf.data() + Offset + 4, static_cast<std::uint32_t>(RecordCount));
    Offset += 8;
}

void TCVXDiskRecordManager::CreateRecordPageIndex() { FRecordPageIndex.CreateIndex(SystemSessionID); }

// Removes the table's record pages and then empties the index. The index must stay whole during
// the loop, since it is what finds the page after the one just removed.
void TCVXDiskRecordManager::Empty(std::int32_t SessionID) {
    std::int32_t pageNo = -1;
    if (FRecordPageIndex.GetFirstRecordPage(SessionID, pageNo)) {
        do
            LPageManager.RemovePage(SessionID, pageNo);
        while (FRecordPageIndex.GetNextRecordPage(SessionID, pageNo, pageNo));
    }
    TableState = 0;
    FKeptRecordPage.Page = nullptr;
    FRecordPageIndex.EmptyIndex(SessionID);
    RecordCount = 0;
}

// The record pages go first, as they can be found only through the index that is dropped after
// them.
void TCVXDiskRecordManager::Delete(std::int32_t SessionID) {
    Empty(SessionID);
    FRecordPageIndex.DropIndex(SessionID);
}

// Record numbers start at 1 for callers and at 0 in the page index and on the page, hence the
// RecNo - 1 here and the + 1 in GetRecNo.
void TCVXDiskRecordManager::SetRecNo(std::int32_t SessionID, TCVXPageItemID& RecordID, std::int64_t RecNo) {
    std::int32_t pageNo = -1;
    std::int32_t onPage = 0;
    FRecordPageIndex.GetRecordByRecNo(SessionID, RecNo - 1, pageNo, onPage);
    TCVXPageHold hold(LPageManager, LPageManager.GetPage(SessionID, pageNo, RecordPageType));
    View(*hold.Get()).GetRecordID(onPage, RecordID);
}

// SetRecNo for many numbers at once, the results in the order of RecNos. Only neighbours on the
// same page share a fetch: numbers on pages 5, 5, 7, 5 take three, so sorted numbers cost least.
void TCVXDiskRecordManager::RecordIDsAtRecNos(std::int32_t SessionID, std::span<const std::int64_t> RecNos,
                                              std::span<TCVXPageItemID> RecordIDs) {
    if (RecordIDs.size() < RecNos.size()) throw ECVXException(20113, "Cannot set RecNo greater than RecordCount");
    std::vector<std::int64_t> fromZero(RecNos.begin(), RecNos.end());
    for (std::int64_t& n : fromZero) --n;
    std::vector<std::int32_t> pageNos(RecNos.size()), onPage(RecNos.size());
    FRecordPageIndex.GetRecordsByRecNos(SessionID, fromZero, pageNos, onPage);
    for (std::size_t i = 0; i < RecNos.size();) {
        // Numbers on one page are read from one fetch of it.
        TCVXPageHold hold(LPageManager, LPageManager.GetPage(SessionID, pageNos[i], RecordPageType));
        const TCVXSmallRecordPage view = View(*hold.Get());
        const std::int32_t pageNo = pageNos[i];
        for (; i < RecNos.size() && pageNos[i] == pageNo; ++i) view.GetRecordID(onPage[i], RecordIDs[i]);
    }
}

// Adds the record's place on its page to what the index counts before that page. The page is
// released before the index is searched.
std::int64_t TCVXDiskRecordManager::GetRecNo(std::int32_t SessionID, const TCVXPageItemID& RecordID) {
    std::int32_t onPage = 0;
    {
        TCVXPageHold hold(LPageManager, LPageManager.GetPage(SessionID, RecordID.PageNo, RecordPageType));
        onPage = View(*hold.Get()).GetRecNoOnPage(RecordID);
    }
    std::int64_t recNo = 0;
    FRecordPageIndex.GetRecNoByRecord(SessionID, RecordID.PageNo, onPage, recNo);
    return recNo + 1;
}

// Builds the index and RecordCount anew by going through the database's pages from number 1 and
// taking those that hold this table's records. IsPageUsed, if given, can rule a page out before it
// is fetched.
void TCVXDiskRecordManager::RebuildRecordPageIndex(std::int32_t SessionID,
                                                   const std::function<bool(std::int32_t)>& IsPageUsed) {
    FRecordPageIndex.CreateIndex(SessionID);
    RecordCount = 0;
    const std::int32_t count = LPageManager.GetPageCount();
    for (std::int32_t no = 1; no < count; ++no) {
        try {
            if (IsPageUsed && !IsPageUsed(no)) continue;
            TCVXPageHold hold(LPageManager, LPageManager.GetPage(SessionID, no, RecordPageType));
            // Tested apart from IsRecordPageValid, which lets any page through in repair mode;
            // without this, records of other tables would be counted as this table's.
            if (hold->PageHeaderSize() >= DiskPageHeaderSize &&
                DecodePageHeader(hold->PageBuffer()).ObjectID != FTableID)
                continue;
            if (!IsRecordPageValid(*hold.Get())) continue;
            const std::int64_t n = View(*hold.Get()).GetRecordCount();
            // Pages without records stay out of the index, because navigation raises an error when
            // it meets one.
            if (n <= 0) continue;
            FRecordPageIndex.AddRecord(SessionID, no, static_cast<std::int32_t>(n));
            // Added only after the index took the page, so a page skipped by an exception is not
            // in the total either.
            RecordCount += n;
        } catch (const rtl::Exception&) {
            // A page that cannot be read as one of this table's record pages is skipped.
        }
    }
}

void TCVXDiskRecordManager::ValidateRecordPageIndex(std::int32_t SessionID) {
    FRecordPageIndex.Validate(SessionID, RecordCount);
}

}  // namespace dbengine
