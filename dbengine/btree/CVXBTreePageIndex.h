#pragma once
// The record-page and BLOB-page indexes of a table: B+-trees whose keys are
// the table's page numbers (signed 32-bit) and whose references are a 16-bit
// fill value per page (records on a record page, bytes taken on a shared BLOB
// page). A page has an entry while its fill value is above 0.
//
// They answer which page has room for one more record or BLOB (only the
// pages of the last and the first leaf are offered), the table's pages in
// page-number order, record numbers across pages (the sum of the fill values
// before a page), and whether the record counts agree with the table's stored
// count.

#include <cstdint>
#include <span>

#include "dbengine/btree/CVXBTree.h"

namespace dbengine {

class TCVXBTreePageIndex {
public:
    explicit TCVXBTreePageIndex(TCVXPageManager& PageManager);
    virtual ~TCVXBTreePageIndex() = default;

    void CreateIndex(std::int32_t SessionID);
    void DropIndex(std::int32_t SessionID);
    void EmptyIndex(std::int32_t SessionID);
    void OpenIndex(std::int32_t RootPageNo) {
        FRootPageNo = RootPageNo;
        ForgetHint();
    }
    std::int32_t RootPageNo() const { return FRootPageNo; }
    void CheckIntegrity(std::int32_t SessionID);

    // Whether a page whose fill value is Value can take Delta more.
    virtual bool CanAddToPage(std::int32_t Value, std::int32_t Delta) = 0;

protected:
    bool FirstPosition(std::int32_t SessionID, TCVXKeyPath& Path);
    bool LastPosition(std::int32_t SessionID, TCVXKeyPath& Path);
    bool NextPosition(std::int32_t SessionID, TCVXKeyPath& Path);
    bool PriorPosition(std::int32_t SessionID, TCVXKeyPath& Path);
    bool FindPage(std::int32_t SessionID, std::int32_t PageNo, TCVXKeyPath& Path);
    // The leaf holding PageNo's entry (its number in EntryNo), found by one
    // descent that hands the leaf back, so the value is read and changed
    // without fetching the leaf twice more; nullptr when PageNo has no entry.
    // RootCode: the error of a missing tree.
    TCVXBTreePageRef FindPageEntry(std::int32_t SessionID, std::int32_t PageNo, std::int32_t RootCode,
                                   std::int32_t& EntryNo);
    std::int32_t ValueAt(std::int32_t SessionID, const TCVXKeyPath& Path);
    void SetValueAt(std::int32_t SessionID, const TCVXKeyPath& Path, std::int32_t Value);
    std::int32_t PageNoAt(std::int32_t SessionID, const TCVXKeyPath& Path);
    // A page with room for Delta more in PageNo (False: none offered). With
    // Counted given, a page found on the remembered last leaf has Delta
    // added to its fill value at once (*Counted True), saving the second
    // look at the leaf AddToPage would take; the caller then must not add it
    // again, and takes it back (RemoveFromPage) should its item not go in.
    bool FindPageWithRoom(std::int32_t SessionID, std::int32_t Delta, std::int32_t& PageNo,
                          bool* Counted = nullptr);
    void AddToPage(std::int32_t SessionID, std::int32_t Delta, std::int32_t PageNo);
    void RemoveFromPage(std::int32_t SessionID, std::int32_t Delta, std::int32_t NewValue, std::int32_t PageNo);

    // The remembered last entry; Valid only for its session and generation.
    struct TRoomHint {
        bool Valid = false;
        std::int32_t SessionID = 0;
        std::uint64_t Generation = 0;
        std::int32_t PageNo = -1;
        std::int32_t LeafPageNo = -1;
        std::int32_t EntryNo = -1;
    };
    bool HintUsable(std::int32_t SessionID) const;
    void ForgetHint() { FRoomHint.Valid = false; }
    // The hinted leaf when it still holds the hinted page as its last entry
    // and has no right neighbour (fill value in Value); nullptr otherwise.
    TCVXBTreePageRef HintedLeaf(std::int32_t SessionID, std::int32_t& Value);

    TRoomHint FRoomHint;
    std::int32_t FRootPageNo = -1;
    TCVXPageKeyRef FKeyRef;
    TCVXPageManager& LPageManager;
    TCVXBTree FTree;
};

class TCVXBTreeRecordPageIndex : public TCVXBTreePageIndex {
public:
    using TCVXBTreePageIndex::TCVXBTreePageIndex;
    bool CanAddToPage(std::int32_t Value, std::int32_t) override { return Value < FMaxRecordsOnPage; }

    bool FindPageForNewRecord(std::int32_t SessionID, std::int32_t& PageNo) {
        return FindPageWithRoom(SessionID, 1, PageNo);
    }
    // As FindPageForNewRecord; Counted: the record is already counted on
    // PageNo (see FindPageWithRoom), else AddRecord counts it.
    bool TakeRoomForNewRecord(std::int32_t SessionID, std::int32_t& PageNo, bool& Counted) {
        Counted = false;
        return FindPageWithRoom(SessionID, 1, PageNo, &Counted);
    }
    // Takes back a record counted on PageNo whose record did not go in.
    void UncountRecord(std::int32_t SessionID, std::int32_t PageNo) { RemoveFromPage(SessionID, 1, -1, PageNo); }
    void AddRecord(std::int32_t SessionID, std::int32_t PageNo, std::int32_t AddCount) {
        AddToPage(SessionID, AddCount, PageNo);
    }
    void DeleteRecord(std::int32_t SessionID, std::int32_t PageNo, std::int32_t NewItemCount) {
        RemoveFromPage(SessionID, 1, NewItemCount, PageNo);
    }
    bool GetFirstRecordPage(std::int32_t SessionID, std::int32_t& PageNo);
    bool GetLastRecordPage(std::int32_t SessionID, std::int32_t& PageNo);
    bool GetNextRecordPage(std::int32_t SessionID, std::int32_t CurrentPageNo, std::int32_t& NextPageNo);
    bool GetPriorRecordPage(std::int32_t SessionID, std::int32_t CurrentPageNo, std::int32_t& PriorPageNo);
    // RecNo is 0-based in page-number order.
    void GetRecordByRecNo(std::int32_t SessionID, std::int64_t RecNo, std::int32_t& PageNo,
                          std::int32_t& RecNoOnPage);
    // GetRecordByRecNo for many numbers (0-based, ascending, each below the
    // table's count) in one walk over the leaves: PageNos[i] and
    // RecNosOnPage[i] answer RecNos[i]. 20113 when a number is past the end.
    void GetRecordsByRecNos(std::int32_t SessionID, std::span<const std::int64_t> RecNos,
                            std::span<std::int32_t> PageNos, std::span<std::int32_t> RecNosOnPage);
    void GetRecNoByRecord(std::int32_t SessionID, std::int32_t PageNo, std::int32_t RecNoOnPage,
                          std::int64_t& RecNo);
    // 20292 when the fill values do not add up to StoredRecordCount.
    void Validate(std::int32_t SessionID, std::int64_t StoredRecordCount);

    std::int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
    void SetMaxRecordsOnPage(std::int32_t Value) { FMaxRecordsOnPage = Value; }

private:
    std::int32_t FMaxRecordsOnPage = 0;
};

class TCVXBTreeBlobPageIndex : public TCVXBTreePageIndex {
public:
    using TCVXBTreePageIndex::TCVXBTreePageIndex;
    // Strictly below the page data size less the page's 2-byte item count.
    bool CanAddToPage(std::int32_t Value, std::int32_t Delta) override {
        return Value + Delta < LPageManager.PageDataSize() - 2;
    }
    bool FindPageForNewBlob(std::int32_t SessionID, std::int32_t BlobSize, std::int32_t& PageNo) {
        return FindPageWithRoom(SessionID, BlobSize, PageNo);
    }
    void AddBlob(std::int32_t SessionID, std::int32_t BlobSize, std::int32_t PageNo) {
        AddToPage(SessionID, BlobSize, PageNo);
    }
    void DeleteBlob(std::int32_t SessionID, std::int32_t BlobSize, std::int32_t PageNo) {
        RemoveFromPage(SessionID, BlobSize, -1, PageNo);
    }
    // -1 when the page is not in the index.
    std::int32_t GetBlobPageAllocatedSpace(std::int32_t SessionID, std::int32_t PageNo);
};

}  // namespace dbengine
