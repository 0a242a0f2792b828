#pragma once
// Records of a table in a database file. Records live in fixed-size slots on
// record pages (page type 10, the table id in the page header's ObjectID).
// The page data of a record page is an occupancy bitmap of ceil(M / 8) bytes
// (bit i, byte i div 8, mask 1 shl (i mod 8), set while slot i is used)
// followed by M slots of S bytes, S being the disk record size; M, the slots
// per page, is trunc((D - 1) / (S + 0.125)) for a page data size D, the most
// for which bitmap and slots fit.
//
// TCVXSmallRecordPage is a short-lived view of one record page; every slot
// number it is given is checked against M, so a damaged record id or page
// gives an engine error or a "not found", never a read outside the page.
// TCVXDiskRecordManager is the record store of one table: it places records
// in the lowest free slot of a page with room (through the table's record
// page index), updates and deletes them, walks them in physical order (pages
// ascending, slots ascending) and converts record numbers.
//
// A record id is (record page, slot) and stays the record's for its life;
// the ids of deleted records are given out again. Every page is fetched under
// the caller's session and given back on every path.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "dbengine/btree/CVXBTreePageIndex.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXRecordBuffer.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/disk/CVXPageHold.h"
#include "dbengine/pages/CVXPage.h"

namespace dbengine {

constexpr std::uint16_t RecordPageType = 10;

// Slots per record page: trunc((PageDataSize - 1) / (RecordSize + 0.125)),
// computed exactly in integers.
std::int32_t RecordsPerPage(std::int32_t PageDataSize, std::int32_t DiskRecordSize);

class TCVXSmallRecordPage {
public:
    // 20140 when the bitmap and M slots of RecordBufferSize bytes do not fit.
    TCVXSmallRecordPage(TCVXPage& Page, std::int32_t RecordBufferSize, std::int32_t MaxRecordsOnPage);

    // The lowest free slot; 20141 when the page is full.
    void AddRecord(const std::uint8_t* RecordBuffer, TCVXPageItemID& RecordID);
    // False (nothing changed) when the slot is free or past the page's slots.
    bool UpdateRecord(const std::uint8_t* RecordBuffer, const TCVXPageItemID& RecordID);
    bool DeleteRecord(const TCVXPageItemID& RecordID);
    // Marks a slot freed by DeleteRecord as used again (its bytes stayed).
    void RestoreRecord(const TCVXPageItemID& RecordID);
    bool GetRecordBuffer(const TCVXPageItemID& RecordID, std::uint8_t* RecordBuffer) const;
    // The stored bytes of a used slot in the page itself; nullptr for a free one.
    const std::uint8_t* UsedSlot(const TCVXPageItemID& RecordID) const;
    // The same bytes to be changed where they lie (the caller marks the page
    // dirty once it changed them); nullptr for a free slot.
    std::uint8_t* UsedSlotToChange(const TCVXPageItemID& RecordID);
    bool IsSlotUsed(std::int32_t Slot) const;
    // 20143 / 20144 on a page without records.
    void GetFirstRecordID(TCVXPageItemID& RecordID) const;
    void GetLastRecordID(TCVXPageItemID& RecordID) const;
    // The next (prior) used slot after (before) RecordID.PageItemNo.
    bool GetNextRecordID(TCVXPageItemID& RecordID) const;
    bool GetPriorRecordID(TCVXPageItemID& RecordID) const;
    // The RecNoOnPage-th used slot (0-based); 20146 when the page has fewer.
    void GetRecordID(std::int32_t RecNoOnPage, TCVXPageItemID& RecordID) const;
    // Used slots below RecordID's slot.
    std::int32_t GetRecNoOnPage(const TCVXPageItemID& RecordID) const;
    std::int64_t GetRecordCount() const;

private:
    std::uint8_t* Slot(std::int32_t Index) const;
    void SetUsed(std::int32_t Index, bool Used);
    // Used slots below slot End.
    std::int32_t CountUsedSlots(std::int32_t End) const;

    TCVXPage& LPage;
    std::int32_t FRecordBufferSize;
    std::int32_t FMaxRecordsOnPage;
    std::int32_t FRecordDataOffset;
};

class TCVXDiskRecordManager : public TCVXBaseRecordManager {
public:
    TCVXDiskRecordManager(TCVXPageManager& PageManager, const TCVXBaseFieldManager& FieldManager,
                          std::int32_t TableID);

    // Sizes and M; 20174 when a record does not fit a page. Count and state restart at 0.
    void Init(std::int32_t RecordBufferSize, std::int32_t DiskRecordBufferSize, std::int32_t FieldCount);

    void Empty(std::int32_t SessionID) override;
    // False when the record could not be stored; a failure after the slot was
    // taken gives the slot back and leaves the counters as they were.
    bool AddRecord(std::int32_t SessionID, const std::uint8_t* RecordBuffer, TCVXPageItemID& RecordID) override;
    bool UpdateRecord(std::int32_t SessionID, const std::uint8_t* RecordBuffer,
                      const TCVXPageItemID& RecordID) override;
    bool DeleteRecord(std::int32_t SessionID, TCVXPageItemID& RecordID) override;
    // What a change of ChangeStoredRecords did to a record: nothing, and the
    // walk stops before it (scStop); changed it (scChanged); or found it
    // holding its new values already, left as stored (scKept).
    enum TStoredChange { scStop, scChanged, scKept };
    // Hands each record of Rows, in their order, to Change as stored (disk
    // form) for it to change in place, the record's size kept: consecutive
    // records of one page take the page once instead of once a record.
    // Stops before a record that is not stored (a free slot, a page that is
    // not this table's record page) or that Change stops at; returns how many
    // records it handed over. Each changed one is counted in TableState as
    // UpdateRecord counts it and its page marked dirty; a kept one neither
    // (a page of kept records only is not written).
    // Change(std::size_t Row, std::uint8_t* Stored) -> TStoredChange, called
    // in place (a change of every row of a statement: no call through a
    // pointer).
    template <class F>
    std::size_t ChangeStoredRecords(std::int32_t SessionID, std::span<const TCVXPageItemID> Rows, F&& Change) {
        std::size_t done = 0;
        while (done < Rows.size()) {
            const std::int32_t pageNo = Rows[done].PageNo;
            if (pageNo <= 0) break;
            TCVXPageHold hold(LPageManager, LPageManager.GetPage(SessionID, pageNo, RecordPageType));
            if (!IsRecordPageValid(*hold.Get())) break;
            TCVXSmallRecordPage view = View(*hold.Get());
            for (; done < Rows.size() && Rows[done].PageNo == pageNo; ++done) {
                std::uint8_t* stored = view.UsedSlotToChange(Rows[done]);
                if (!stored) return done;
                const TStoredChange change = Change(done, stored);
                if (change == scStop) return done;
                if (change == scKept) continue;
                hold->SetIsDirty(true);
                ++TableState;
            }
        }
        return done;
    }
    // Deletes the records of Rows in their order, each handed first (memory
    // form, in Scratch, of the cursor's record size) to Before(std::size_t
    // Row, std::uint8_t* Record) while it still stands, for its index entries
    // to go; then its slot is freed and it is counted as DeleteRecord counts
    // it. Consecutive records of one page take the page once, and the page
    // index learns the page's new count once for them (an emptied page is
    // given back as DeleteRecord gives it). Stops before a record that is
    // not stored; returns how many records it deleted. A throw of Before
    // leaves the records before it deleted and the page index right for them.
    // Without Scratch the record is not read: Before gets nullptr.
    template <class F>
    std::size_t DeleteStoredRecords(std::int32_t SessionID, std::span<const TCVXPageItemID> Rows,
                                    std::uint8_t* Scratch, F&& Before) {
        std::size_t done = 0;
        while (done < Rows.size()) {
            const std::int32_t pageNo = Rows[done].PageNo;
            if (pageNo <= 0) break;
            TCVXPageHold hold(LPageManager, LPageManager.GetPage(SessionID, pageNo, RecordPageType));
            if (!IsRecordPageValid(*hold.Get())) break;
            TCVXSmallRecordPage view = View(*hold.Get());
            std::size_t freed = 0;
            bool stop = false;
            const auto countPage = [&] {
                const std::int64_t left = view.GetRecordCount();
                FRecordPageIndex.DeleteRecord(SessionID, pageNo, static_cast<std::int32_t>(left));
                return left;
            };
            try {
                for (; done < Rows.size() && Rows[done].PageNo == pageNo; ++done) {
                    const std::uint8_t* stored = view.UsedSlot(Rows[done]);
                    if (!stored) {
                        stop = true;
                        break;
                    }
                    if (Scratch) LFieldManager.DiskRecordBufferToMemRecordBuffer(stored, Scratch);
                    Before(done, Scratch);
                    view.DeleteRecord(Rows[done]);
                    ++freed;
                    --RecordCount;
                    ++TableState;
                }
            } catch (...) {
                if (freed > 0) {
                    try {
                        countPage();
                    } catch (...) {
                    }
                }
                throw;
            }
            if (freed > 0) {
                const std::int64_t left = countPage();
                hold.Release();
                if (left == 0) LPageManager.RemovePage(SessionID, pageNo);
            }
            if (stop) break;
        }
        return done;
    }
    void GetRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo) override;
    // A page's used slots are handed over in one walk of its occupancy bits,
    // straight from the page held in the cache (decrypted when it was read).
    bool ReadStoredRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                          const std::function<void(const std::uint8_t* StoredRecord)>& Visit) override;
    // The page is kept (not held: the cache may still let it go) with the
    // table's state and the page manager's generations; a read that finds
    // them all as they were reads the kept page without a fetch or a check.
    bool ReadStoredRecordOnly(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                              const std::function<void(const std::uint8_t* StoredRecord)>& Visit) override;
    // Reads of ReadStoredRecordOnly served by the page it kept from the read before.
    std::int64_t KeptPageReads = 0;
    bool ScanStoredForward(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo,
                           const std::function<bool(const std::uint8_t* StoredRecord)>& Visit) override;
    int CompareRecordID(const TCVXPageItemID& RecordID1, const TCVXPageItemID& RecordID2) override;
    std::int64_t GetApproximateRecNo(std::int32_t SessionID, const TCVXPageItemID& RecordID) override;
    // Only when the record's page is in memory already (it is never read for
    // this); otherwise the answer comes from the page store (PageAhead).
    TCVXReadAhead PrefetchRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID) override;
    // The records' pages, through the page store's ReadPagesAhead.
    void ReadRecordsAhead(std::int32_t SessionID, const TCVXPageItemID* RecordIDs, std::size_t Count) override;
    // The held page is the last one ReadStoredRecord read, of the session
    // that read it; it goes back when the last EndHeldReads comes.
    void BeginHeldReads() override { ++FHeldReads; }
    void EndHeldReads() override;
    // Reads of ReadStoredRecord served by the page it held from the read before.
    std::int64_t HeldPageReads = 0;

    // The record page index's root, 4 bytes little-endian.
    void LoadMetadata(rtl::TStream& Stream);
    void SaveMetadata(rtl::TStream& Stream) const;
    // TableState (32-bit) then the record count's low 32 bits at Offset;
    // Offset moves by 8. 20164 when the buffer is too short.
    void LoadMostUpdated(std::span<const std::uint8_t> Buf, std::size_t& Offset);
    void SaveMostUpdated(std::span<std::uint8_t> Buf, std::size_t& Offset) const;

    void CreateRecordPageIndex();
    void Delete(std::int32_t SessionID);
    // 1-based record numbers in physical order.
    void SetRecNo(std::int32_t SessionID, TCVXPageItemID& RecordID, std::int64_t RecNo);
    // SetRecNo's record ids for many numbers (ascending, each in 1..count),
    // found in one walk over the record page index.
    void RecordIDsAtRecNos(std::int32_t SessionID, std::span<const std::int64_t> RecNos,
                           std::span<TCVXPageItemID> RecordIDs);
    std::int64_t GetRecNo(std::int32_t SessionID, const TCVXPageItemID& RecordID);
    // A new page index from every record page of the table that the page
    // manager gives back (IsPageUsed decides which page numbers to try).
    void RebuildRecordPageIndex(std::int32_t SessionID, const std::function<bool(std::int32_t)>& IsPageUsed);
    void ValidateRecordPageIndex(std::int32_t SessionID);

    std::int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
    std::int32_t DiskRecordBufferSize() const { return FDiskRecordBufferSize; }
    std::int32_t TableID() const { return FTableID; }
    TCVXBTreeRecordPageIndex& RecordPageIndex() { return FRecordPageIndex; }
    // A file older than 2.99: a record page is taken as it is.
    bool AcceptAnyRecordPage = false;
    // Asked at every check of a record page: True while the database is in
    // repair mode, when a record page is taken as it is too.
    std::function<bool()> RepairMode;

private:
    TCVXSmallRecordPage View(TCVXPage& Page) const;
    bool IsRecordPageValid(const TCVXPage& Page) const;
    // The page of the current record in navigation, any type; nullptr when it cannot be read.
    TCVXPage* CurrentPage(std::int32_t SessionID, std::int32_t PageNo);
    // Reads slot RecordID of Page into the request's buffer (memory form).
    bool ReadSlot(const TCVXSmallRecordPage& View, const TCVXPageItemID& RecordID, std::uint8_t* Target);
    void FirstOrLast(std::int32_t SessionID, TCVXNavigationInfo& Info, bool First);
    void Found(TCVXNavigationInfo& Info, const TCVXPageItemID& RecordID);

    TCVXBTreeRecordPageIndex FRecordPageIndex;
    TCVXPageManager& LPageManager;
    const TCVXBaseFieldManager& LFieldManager;
    std::int32_t FTableID;
    std::int32_t FMaxRecordsOnPage = 0;
    std::vector<std::int64_t> FLastAutoIncValues;
    std::int32_t FDiskRecordBufferSize = 0;
    TCVXRecordBuffer FTempDiskRecordBuffer;
    std::int32_t FHeldReads = 0;
    TCVXPageHold FHeldPage{LPageManager, nullptr};
    std::int32_t FHeldSessionID = -1;
    bool FHeldInVisit = false;
    // ReadStoredRecordOnly's last page, valid while nothing it was kept
    // with has moved (see TCVXPageManager::ResidencyGeneration).
    struct TKeptRecordPage {
        TCVXPage* Page = nullptr;
        std::int32_t PageNo = -1;
        std::int32_t SessionID = -1;
        std::int32_t TableState = 0;
        std::uint64_t Generation = 0;
        std::uint64_t Residency = 0;
    };
    TKeptRecordPage FKeptRecordPage;
};

}  // namespace dbengine
