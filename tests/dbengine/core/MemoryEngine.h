/*
 * Runs the core's table, cursor and index code against maps and vectors held in memory. A change
 * enters through the table object, which writes the record to the record store, passes it on to
 * the index manager, then corrects the cursor's bitmap and applies the session's changes. Reads in
 * physical order walk the record map, while reads in index order work out a rank in a sorted
 * vector and then fetch that entry's record by its id. Session ids do not separate data, and
 * cancelling only adds a log line, so no record is rolled back here. The factory has to be
 * installed before indexes are made and must outlive them, because they keep a reference to its
 * store.
 */
#pragma once
// A small storage engine in memory for the core's tests: a record store
// numbering records 1, 2, 3 ... in insertion order (physical order), an
// ordered in-memory index behind the index factory, a page store that only
// counts what it is asked, and the table and database objects over them.
// Index entries live in the factory's store, keyed by the index's object id,
// so they outlive the index objects, as pages do.

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/CVXCursor.h"
#include "dbengine/core/CVXDatabaseData.h"
#include "dbengine/core/CVXIndex.h"
#include "dbengine/core/CVXRecordBitmap.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/storage/CVXExcept.h"
#include "tests/dbengine/core/CoreTestSupport.h"

namespace coretest {

using namespace dbengine;

class TFakePageStore : public ICVXSessionChanges {
public:
    void ApplyChanges(std::int32_t SessionID) override { Log.push_back("apply " + std::to_string(SessionID)); }
    void CancelChanges(std::int32_t SessionID) override { Log.push_back("cancel " + std::to_string(SessionID)); }
    // Calls in the order they came, as text a test can compare: applying for session 3 adds "apply
    // 3".
    std::vector<std::string> Log;
};

// --- Records ---------------------------------------------------------------------------

class TMemoryRecordManager : public TCVXBaseRecordManager {
public:
    // NextPageNo is left alone, so ids handed out before emptying are not given to later records.
    void Empty(std::int32_t) override {
        Records.clear();
        RecordCount = 0;
        ++TableState;
    }
    // The new id is the next page number with item 0. Numbers only grow and are not reused after a
    // delete, which is what makes the map's key order the insertion order.
    bool AddRecord(std::int32_t, const std::uint8_t* RecordBuffer, TCVXPageItemID& RecordID) override {
        RecordID = {NextPageNo++, 0};
        Records[RecordID.PageNo].assign(RecordBuffer, RecordBuffer + RecordBufferSize);
        ++RecordCount;
        // Successful changes raise TableState and failed ones leave it as it was; KeepBitmap
        // copies the value into the cursor's bitmap.
        ++TableState;
        return true;
    }
    // Replaces the bytes under the same id, so the record keeps its physical place. An unknown id
    // returns false and changes nothing.
    bool UpdateRecord(std::int32_t, const std::uint8_t* RecordBuffer, const TCVXPageItemID& RecordID) override {
        auto it = Records.find(RecordID.PageNo);
        if (it == Records.end()) return false;
        it->second.assign(RecordBuffer, RecordBuffer + RecordBufferSize);
        ++TableState;
        return true;
    }
    bool DeleteRecord(std::int32_t, TCVXPageItemID& RecordID) override {
        if (!Records.erase(RecordID.PageNo)) return false;
        --RecordCount;
        ++TableState;
        return true;
    }
    // Moves by record number, not by iterator, so Next and Prior still work when the current
    // record has been deleted. At either end only the flags and the result change; the id and the
    // buffer keep their old contents.
    void GetRecordBuffer(std::int32_t, TCVXNavigationInfo& Nav) override {
        auto it = Records.end();
        switch (Nav.GetRecordMode) {
            case grmCurrent:
                it = Records.find(Nav.RecordID.PageNo);
                if (it == Records.end()) {
                    Nav.GetRecordResult = grrError;
                    return;
                }
                break;
            case grmNext:
                // upper_bound gives the first number above the current one: with records 1, 2 and
                // 4, Next from 2 or from a deleted 3 reaches 4. FirstPosition means standing
                // before the first record, so Next then starts at the beginning; on an empty store
                // that is already the end and gives grrEOF.
                it = Nav.FirstPosition ? Records.begin()
                     : Nav.LastPosition ? Records.end()
                                        : Records.upper_bound(Nav.RecordID.PageNo);
                if (it == Records.end()) {
                    Nav.FirstPosition = false;
                    Nav.LastPosition = true;
                    Nav.GetRecordResult = grrEOF;
                    return;
                }
                break;
            case grmPrior:
                // Finds the record just after the wanted one, and the decrement below steps back
                // onto it. With records 1, 2 and 4, Prior from a deleted 3 finds 4 and then steps
                // to 2. If the search stops at the beginning there is nothing before it, so the
                // test for grrBOF must come before the decrement.
                it = Nav.LastPosition ? Records.end() : Nav.FirstPosition ? Records.begin()
                                                                           : Records.lower_bound(Nav.RecordID.PageNo);
                if (it == Records.begin()) {
                    Nav.FirstPosition = true;
                    Nav.LastPosition = false;
                    Nav.GetRecordResult = grrBOF;
                    return;
                }
                --it;
                break;
        }
        // A null buffer moves the position without reading. Otherwise the caller's buffer must
        // hold at least RecordBufferSize bytes, the length stored for each record.
        if (Nav.RecordBuffer) std::memcpy(Nav.RecordBuffer, it->second.data(), it->second.size());
        Nav.RecordID = {it->first, 0};
        Nav.FirstPosition = false;
        Nav.LastPosition = false;
        Nav.GetRecordResult = grrOK;
    }
    int CompareRecordID(const TCVXPageItemID& a, const TCVXPageItemID& b) override {
        return a.PageNo < b.PageNo ? -1 : a.PageNo > b.PageNo ? 1 : 0;
    }
    std::int64_t GetApproximateRecNo(std::int32_t, const TCVXPageItemID& RecordID) override {
        // Counts the records with a smaller number, so it is zero-based: with ids 1, 3 and 5, id 3
        // gives 1. InternalGetRecNo counts from one instead.
        return std::distance(Records.begin(), Records.lower_bound(RecordID.PageNo));
    }

    std::map<std::int32_t, std::vector<std::uint8_t>> Records;
    std::int32_t NextPageNo = 1;
};

// --- Index -----------------------------------------------------------------------------

struct TMemoryIndexEntry {
    // A copy of the whole record, not just the indexed columns, so that the field offsets of the
    // definitions work on it directly.
    std::vector<std::uint8_t> Key;
    TCVXPageItemID Id;
};

struct TMemoryIndexStore {
    std::map<std::int32_t, std::vector<TMemoryIndexEntry>> Entries;  // by index object id
    // Counts the calls of RebuildTemporaryIndex for each object id; the first build by CreateIndex
    // is not counted.
    std::map<std::int32_t, int> Rebuilds;
    std::string FailBuildOf;  // an index of this name fails while it is built
};

// A position is a zero-based rank in the sorted entries, and the same number serves as the bit
// number in a bitmap kept in index order. It is not adjusted when entries are added or removed
// before it, so it has to be fetched again after a change. A rank of -1 means no entry.
class TMemoryIndexPosition : public TCVXIndexPosition {
public:
    std::unique_ptr<TCVXIndexPosition> Clone() const override {
        auto p = std::make_unique<TMemoryIndexPosition>();
        p->Rank = Rank;
        return p;
    }
    std::int64_t GetBitmapRecNoByIndexPosition(std::int32_t) const override { return Rank; }
    void FillItemsByBitmapRecNo(std::int64_t BitNo, std::int32_t) override { Rank = BitNo; }
    std::int64_t Rank = -1;
};

class TMemorySearchInfo : public TCVXIndexSearchInfo {
public:
    // The rank of the last hit, from which FindRecord continues.
    std::int64_t Rank = -1;
};

class TMemoryIndex : public TCVXIndex {
public:
    TMemoryIndex(TCVXBaseIndexManager& Manager, TMemoryIndexStore& Store) : TCVXIndex(Manager), FStore(Store) {}

    void CreateIndex(TCVXCursor* Cursor, ICVXTableScan& Records, const TCVXIndexDef& aIndexDef) override {
        TCVXIndex::CreateIndex(Cursor, Records, aIndexDef);
        Fill(Records);
        // Thrown only after Fill, so a failed build leaves its entries in the store and RootPageNo
        // unset.
        if (FIndexDef->Name() == FStore.FailBuildOf) throw ECVXException(20000, "Index build failed");
        // Gives each index its own nonzero root number, such as 107 for object id 7; the entries
        // themselves are found by object id.
        FIndexDef->RootPageNo = 100 + FIndexDef->ObjectID;
    }
    void DropIndex(std::int32_t) override { FStore.Entries.erase(FIndexDef->ObjectID); }
    // Keeps the index's slot with no entries in it, where DropIndex removes the slot itself.
    void EmptyIndex(std::int32_t) override { Entries().clear(); }
    void RebuildTemporaryIndex(TCVXCursor&, ICVXTableScan& Records) override {
        ++FStore.Rebuilds[FIndexDef->ObjectID];
        Fill(Records);
    }
    void GetRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& Nav, TCVXIndexPositionCache*,
                         std::int32_t) override {
        // A record that is not in the index has rank -1, and then Next runs to the end and Prior
        // to the beginning. With three entries and the record at rank 2, Next asks for rank 3,
        // which Fetch reports as grrEOF.
        const std::int64_t n = Size(), r = RankOf(Nav.RecordID);
        std::int64_t at;
        if (Nav.GetRecordMode == grmNext)
            at = Nav.FirstPosition ? 0 : Nav.LastPosition ? n : (r < 0 ? n : r + 1);
        else
            at = Nav.LastPosition ? n - 1 : Nav.FirstPosition ? -1 : (r < 0 ? -1 : r - 1);
        Fetch(SessionID, Nav, at);
    }
    void GetClosestRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& Nav, TCVXIndexPositionCache*,
                                std::int32_t) override {
        // Where the gone record's key (still in the buffer) would stand.
        const auto& e = Entries();
        // Ends as the number of entries that sort before the gone record. With keys 10 and 30 and
        // a gone 20 it becomes 1, so Next fetches rank 1 (30) and Prior rank 0 (10).
        // Nav.RecordBuffer must not be null here, and the search has to finish before Fetch
        // overwrites it.
        std::int64_t at = 0;
        while (at < Size() && Before(e[static_cast<std::size_t>(at)], Nav.RecordBuffer, Nav.RecordID)) ++at;
        Fetch(SessionID, Nav, Nav.GetRecordMode == grmNext ? at : at - 1);
    }
    std::unique_ptr<TCVXIndexPosition> CreateIndexPosition() override { return std::make_unique<TMemoryIndexPosition>(); }
    bool GetIndexPosition(std::int32_t, const TCVXPageItemID& RecordID, const std::uint8_t*,
                          TCVXIndexPosition& Position) override {
        // For a record that is not in the index the position is still written, with rank -1, and
        // the result is false.
        static_cast<TMemoryIndexPosition&>(Position).Rank = RankOf(RecordID);
        return RankOf(RecordID) >= 0;
    }
    int CompareRecordPositionsInIndex(const TCVXIndexPosition& a, const TCVXIndexPosition& b) override {
        const auto x = static_cast<const TMemoryIndexPosition&>(a).Rank;
        const auto y = static_cast<const TMemoryIndexPosition&>(b).Rank;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    std::int64_t GetRecNoByRecordID(std::int32_t, const TCVXPageItemID& RecordID, const std::uint8_t*) override {
        const std::int64_t r = RankOf(RecordID);
        return r < 0 ? -1 : r + 1;
    }
    TCVXPageItemID GetRecordIDByRecNo(std::int32_t, std::int64_t RecNo) override {
        // RecNo counts from one. A number outside the entries, 0 included, makes at() throw
        // std::out_of_range.
        return Entries().at(static_cast<std::size_t>(RecNo - 1)).Id;
    }
    // Keeps the first visible entry of each group that agrees in the leading DistinctFieldCount
    // columns. Comparing with the last kept key is enough because the entries are sorted, which
    // puts equal prefixes side by side. With keys A, A, B all visible, bits 0 and 2 stay set; if
    // the first A was already hidden, the second one is kept.
    void ApplyDistinctToRecordBitmap(std::int32_t, TCVXRecordBitmap& Bitmap, std::int32_t DistinctFieldCount) override {
        const std::vector<std::uint8_t>* kept = nullptr;
        for (std::size_t r = 0; r < Entries().size(); ++r) {
            if (!Bitmap.GetBit(static_cast<std::int64_t>(r))) continue;
            const auto& key = Entries()[r].Key;
            if (kept && CompareRecordBuffersByIndex(kept->data(), key.data(), DistinctFieldCount) == 0)
                Bitmap.SetBit(static_cast<std::int64_t>(r), false);
            else
                kept = &key;
        }
    }
    std::unique_ptr<TCVXIndexSearchInfo> CreateSearchInfo() override { return std::make_unique<TMemorySearchInfo>(); }
    // Tests both conditions on every entry it passes until one fits, so it needs no bound to start
    // from. When nothing fits, RecordID and the remembered rank stay as they were.
    bool FindRecord(std::int32_t, bool Restart, bool GoForward, const TCVXScanSearchCondition* Start,
                    const TCVXScanSearchCondition* End, const std::uint8_t*, TCVXPageItemID& RecordID,
                    TCVXIndexSearchInfo& SearchInfo) override {
        auto& info = static_cast<TMemorySearchInfo&>(SearchInfo);
        const std::int64_t step = GoForward ? 1 : -1;
        // Without Restart the scan goes on one step past the last hit. A fresh search info has
        // rank -1, so going forward it begins at 0, but going backward it needs Restart to begin
        // at the last entry.
        for (std::int64_t r = Restart ? (GoForward ? 0 : Size() - 1) : info.Rank + step; r >= 0 && r < Size();
             r += step) {
            const auto& e = Entries()[static_cast<std::size_t>(r)];
            if (Holds(Start, e.Key.data()) && Holds(End, e.Key.data())) {
                info.Rank = r;
                RecordID = e.Id;
                return true;
            }
        }
        return false;
    }
    int CompareRecordBuffersByIndex(const std::uint8_t* a, const std::uint8_t* b, std::int32_t Count) override {
        return CompareRecordBuffersByIndexDef(Fields(), *FIndexDef, a, b, Count);
    }
    int CompareConditions(const TCVXScanSearchCondition& a, const TCVXScanSearchCondition& b) override {
        // Only the leading columns that both conditions have are compared, so a condition on one
        // column can equal one on two.
        return CompareRecordBuffersByIndex(static_cast<const std::uint8_t*>(a.KeyRecordBuffer),
                                           static_cast<const std::uint8_t*>(b.KeyRecordBuffer),
                                           std::min(a.KeyFieldCount, b.KeyFieldCount));
    }
    std::int64_t GetApproxRangeRecordCount(std::int32_t, std::int64_t, const TCVXScanSearchCondition* a,
                                           const TCVXScanSearchCondition* b) override {
        // The count is exact, since every entry is tested; a null condition sets no limit on its
        // side.
        return std::count_if(Entries().begin(), Entries().end(),
                             [&](const auto& e) { return Holds(a, e.Key.data()) && Holds(b, e.Key.data()); });
    }
    bool CanInsertRecord(std::int32_t, const std::uint8_t* RecordBuffer) override {
        // Only unique and primary indexes look for an equal key, over all their columns.
        // InsertRecord does not repeat this test, so it has to be asked beforehand.
        if (!FIndexDef->Unique && !FIndexDef->Primary) return true;
        return std::none_of(Entries().begin(), Entries().end(), [&](const auto& e) {
            return CompareRecordBuffersByIndex(e.Key.data(), RecordBuffer, FIndexDef->ColumnCount()) == 0;
        });
    }
    bool CanUpdateRecord(std::int32_t SessionID, const std::uint8_t* Old, const std::uint8_t* New) override {
        // An unchanged key must pass before the search, because the record's own entry is still in
        // the index and would count as a duplicate.
        return CompareRecordBuffersByIndex(Old, New, FIndexDef->ColumnCount()) == 0 || CanInsertRecord(SessionID, New);
    }
    void InsertRecord(TCVXCursor& Cursor) override { Add(Cursor.CurrentRecordBuffer, Cursor.CurrentRecordID); }
    void DeleteRecord(TCVXCursor& Cursor) override { Remove(Cursor.CurrentRecordID); }
    // Called twice around the store's update: first to take the old entry out, then to add one for
    // the new contents. Removal goes by record id, so the old key is not needed.
    void UpdateRecord(TCVXCursor& Cursor, bool Before) override {
        if (Before)
            Remove(Cursor.CurrentRecordID);
        else
            Add(Cursor.CurrentRecordBuffer, Cursor.CurrentRecordID);
    }
    std::int32_t GetMaxEntriesPerPage() override { return 16; }
    void GetRecordIDByIndexPosition(std::int32_t, const TCVXIndexPosition& Pos, TCVXPageItemID& RecordID) override {
        RecordID = Entries().at(static_cast<std::size_t>(static_cast<const TMemoryIndexPosition&>(Pos).Rank)).Id;
    }

    // Looking up an object id that has no slot creates an empty one, so a dropped or never built
    // index reads as empty. The vector belongs to the factory's store, not to this object.
    std::vector<TMemoryIndexEntry>& Entries() { return FStore.Entries[FIndexDef->ObjectID]; }

private:
    const TCVXFieldDefs& Fields() const { return FIndexManager.TableData().FieldManager()->FieldDefs(); }
    TCVXBaseRecordManager& Records() const { return *FIndexManager.TableData().RecordManager(); }
    std::int64_t Size() { return static_cast<std::int64_t>(Entries().size()); }
    std::int64_t RankOf(const TCVXPageItemID& Id) {
        const auto& e = Entries();
        for (std::size_t i = 0; i < e.size(); ++i)
            if (e[i].Id == Id) return static_cast<std::int64_t>(i);
        return -1;
    }
    // Entry order: the key, then the record id.
    bool Before(const TMemoryIndexEntry& e, const std::uint8_t* Key, const TCVXPageItemID& Id) {
        const int c = CompareRecordBuffersByIndex(e.Key.data(), Key, FIndexDef->ColumnCount());
        // The id breaks ties, so every entry has one definite place: with key 5 under ids 1 and 3,
        // a record with key 5 and id 2 goes between them.
        return c < 0 || (c == 0 && e.Id.PageNo < Id.PageNo);
    }
    // Record must point to at least RecordBufferSize bytes, as the whole record is copied.
    // Inserting at the sorted place keeps the order that ranks, distinct and the closest-record
    // search depend on.
    void Add(const std::uint8_t* Record, const TCVXPageItemID& Id) {
        auto& e = Entries();
        std::size_t at = 0;
        while (at < e.size() && Before(e[at], Record, Id)) ++at;
        e.insert(e.begin() + static_cast<std::ptrdiff_t>(at),
                 {std::vector<std::uint8_t>(Record, Record + Records().RecordBufferSize), Id});
    }
    void Remove(const TCVXPageItemID& Id) {
        auto& e = Entries();
        e.erase(std::remove_if(e.begin(), e.end(), [&](const auto& x) { return x.Id == Id; }), e.end());
    }
    void Fill(ICVXTableScan& Records) {
        // Starts from nothing, so a rebuild replaces the old entries instead of doubling them. The
        // order of the scan does not matter, because Add sorts.
        Entries().clear();
        // The parameter hides the member function of the same name, hence the this pointer.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(this->Records().RecordBufferSize));
        TCVXPageItemID id;
        Records.Restart();
        while (Records.Next(id, buffer.data())) Add(buffer.data(), id);
    }
    // Turns a rank into a record. A rank below 0 gives grrBOF and one past the end grrEOF, leaving
    // the id and the buffer untouched; on an empty index, rank 0 is already past the end.
    void Fetch(std::int32_t SessionID, TCVXNavigationInfo& Nav, std::int64_t At) {
        if (At < 0 || At >= Size()) {
            Nav.FirstPosition = At < 0;
            Nav.LastPosition = At >= 0;
            Nav.GetRecordResult = At < 0 ? grrBOF : grrEOF;
            return;
        }
        // The read runs on a copy in mode grmCurrent, so the caller's mode survives, while the
        // copied buffer pointer still puts the record into the caller's buffer. An entry whose
        // record is gone passes grrError back.
        TCVXNavigationInfo read = Nav;
        read.GetRecordMode = grmCurrent;
        read.RecordID = Entries()[static_cast<std::size_t>(At)].Id;
        Records().GetRecordBuffer(SessionID, read);
        Nav.RecordID = read.RecordID;
        Nav.GetRecordResult = read.GetRecordResult;
        Nav.FirstPosition = false;
        Nav.LastPosition = false;
    }
    bool Holds(const TCVXScanSearchCondition* c, const std::uint8_t* Key) {
        if (!c) return true;
        // The entry's key comes first, so the sign says how the entry stands to the condition;
        // swapping the two would turn "less" into "greater".
        const int x = CompareRecordBuffersByIndex(Key, static_cast<const std::uint8_t*>(c->KeyRecordBuffer),
                                                  c->KeyFieldCount);
        return SearchConditionHolds(c->Condition, x);
    }

    TMemoryIndexStore& FStore;
};

// Installs itself as the index factory for its lifetime.
class TMemoryIndexFactory : public ICVXIndexFactory {
public:
    // Remembers the factory in place before it, and the destructor puts that one back. Nested
    // factories must therefore be destroyed in reverse order.
    TMemoryIndexFactory() : FPrevious(&IndexFactory()) { SetIndexFactory(this); }
    ~TMemoryIndexFactory() override { SetIndexFactory(FPrevious); }
    std::unique_ptr<TCVXIndex> NewIndex(TCVXBaseIndexManager& Manager, TCVXIndexType) override {
        return std::make_unique<TMemoryIndex>(Manager, Store);
    }
    // Shared by all indexes this factory makes and divided only by object id, so those ids must
    // differ among them.
    TMemoryIndexStore Store;

private:
    ICVXIndexFactory* FPrevious;
};

// --- Table and database ---------------------------------------------------------------

class TMemoryTableData : public TCVXTableData {
public:
    explicit TMemoryTableData(TCVXDatabaseData& Database) : TCVXTableData(Database) {
        FTemporaryPageManager = Database.PageManager();
    }
    void CreateRecordManager() override {
        auto rm = std::make_unique<TMemoryRecordManager>();
        // The size comes from the field definitions, so the field manager has to exist first.
        rm->RecordBufferSize = FieldManager()->FieldDefs().GetMemoryRecordBufferSize();
        FRecordManager = std::move(rm);
    }
    void CreateTable(TCVXCursor* Cursor, const TCVXFieldDefs& Fields, const TCVXIndexDefs& Indexes,
                     const TCVXConstraintDefs& Constraints) override {
        // The order matters: the fields give the record size, and the managers for records,
        // indexes and constraints are in place before the indexes are built.
        CreateFieldManager(Fields);
        CreateRecordManager();
        CreateIndexManager(Indexes);
        CreateConstraintManager(Constraints);
        FIndexManager->CreateIndexesByIndexDefs(Cursor);
    }
    std::int64_t GetRecordBitmapSize(std::int32_t) override {
        const auto& r = Store().Records;
        // Bits are record numbers, so the size is the highest number plus one: records 1, 2 and 5
        // need 6 bits, with bit 0 unused and gaps for deleted records. An empty table still gets
        // one bit.
        return r.empty() ? 1 : r.rbegin()->first + 1;
    }
    std::int64_t RecordIDToBitNo(const TCVXPageItemID& RecordID) override { return RecordID.PageNo; }
    TCVXPageItemID BitNoToRecordID(std::int64_t BitNo) override { return {static_cast<std::int32_t>(BitNo), 0}; }
    void WriteBLOBFieldToRecordBuffer(TCVXCursor&, std::int32_t, rtl::TStream&) override {
        throw ECVXException(30037, "Not implemented yet");
    }
    std::unique_ptr<rtl::TStream> InternalCreateBlobStream(TCVXCursor&, bool, std::int32_t, TCVXBLOBOpenMode) override {
        throw ECVXException(30037, "Not implemented yet");
    }
    bool InsertRecord(TCVXCursor& Cursor) override {
        TCVXPageItemID id;
        if (!Store().AddRecord(Session(Cursor), Cursor.CurrentRecordBuffer, id)) return false;
        // The id must be on the cursor before the indexes are told, since they read both the id
        // and the buffer from it.
        Cursor.CurrentRecordID = id;
        Cursor.FirstPosition = Cursor.LastPosition = false;
        IndexManager()->InsertRecord(Cursor);
        KeepBitmap(Cursor, true);
        return true;
    }
    bool DeleteRecord(TCVXCursor& Cursor) override {
        IndexManager()->DeleteRecord(Cursor);
        // The store takes the id by non-const reference, so it gets a copy; the cursor goes on
        // naming the deleted record, which KeepBitmap needs in order to hide it.
        TCVXPageItemID id = Cursor.CurrentRecordID;
        if (!Store().DeleteRecord(Session(Cursor), id)) return false;
        KeepBitmap(Cursor, false);
        return true;
    }
    bool UpdateRecord(TCVXCursor& Cursor) override {
        // The old index entry goes before the store changes and the new one is added after it,
        // both under the same record id.
        IndexManager()->UpdateRecord(Cursor, true);
        if (!Store().UpdateRecord(Session(Cursor), Cursor.CurrentRecordBuffer, Cursor.CurrentRecordID)) return false;
        IndexManager()->UpdateRecord(Cursor, false);
        KeepBitmap(Cursor, true);
        return true;
    }
    void InternalSetRecNo(TCVXCursor& Cursor, std::int64_t RecNo) override {
        auto it = Store().Records.begin();
        // RecNo must lie between 1 and the record count, as the iterator is read without a check.
        // With ids 1, 3 and 7, RecNo 2 selects id 3.
        std::advance(it, RecNo - 1);
        Cursor.CurrentRecordID = {it->first, 0};
    }
    std::int64_t InternalGetRecNo(TCVXCursor& Cursor) override {
        const auto& r = Store().Records;
        const auto it = r.find(Cursor.CurrentRecordID.PageNo);
        // The reverse of InternalSetRecNo: a one-based place in physical order, or -1 if the
        // current record is gone.
        return it == r.end() ? -1 : std::distance(r.begin(), it) + 1;
    }
    std::int64_t InternalGetRecordCount(TCVXCursor&) override { return Store().RecordCount; }

    TMemoryRecordManager& Store() const { return static_cast<TMemoryRecordManager&>(*RecordManager()); }

private:
    static std::int32_t Session(const TCVXCursor& c) { return c.Session ? c.Session->SessionID : -2; }
    // The changing cursor's active bitmap follows its own change.
    void KeepBitmap(TCVXCursor& Cursor, bool Stored) {
        // Only the bitmap of the cursor that made the change is touched, and only if active. A
        // stored record that no longer belongs to the view is hidden, just like a deleted one.
        if (Cursor.RecordBitmap && Cursor.RecordBitmap->Active()) {
            if (Stored && IsRecordInView(Cursor))
                Cursor.RecordBitmap->ShowRecord(Cursor.CurrentRecordID);
            else
                Cursor.RecordBitmap->HideRecord(Cursor.CurrentRecordID);
            // The change has just raised the store's counter, so the bitmap takes over the new
            // value together with its corrected bit.
            Cursor.RecordBitmap->SetTableState(Store().TableState);
        }
        // Inside a batch the changes are not applied record by record.
        if (!Cursor.InBatchUpdate) ApplyChanges(Session(Cursor), Cursor.Session && Cursor.Session->InTransaction);
    }
};

class TMemoryDatabaseData : public TCVXDatabaseData {
public:
    // The page store is held by pointer and not owned, so it must outlive the database.
    explicit TMemoryDatabaseData(ICVXSessionChanges* Pages = nullptr) { FPageManager = Pages; }
    TCVXTableData& CreateTableData(TCVXCursor& Cursor) override {
        auto table = std::make_unique<TMemoryTableData>(*this);
        table->SetTableName(Cursor.TableName);
        return AddTableData(std::move(table));
    }
    std::int32_t GetNewObjectId() override {
        TCVXDatabaseLock lock(*this);
        // Numbers start at 1, and the lock is held while the counter moves, so two callers do not
        // get the same id.
        return ++FLastObjectId;
    }

private:
    std::int32_t FLastObjectId = 0;
};

// --- A table with an open cursor ----------------------------------------------------------

// Builds a memory table from definitions and opens a cursor on it; records are
// written through small setters on a record buffer.
class TTableFixture {
public:
    TTableFixture() : db(&pages) {}

    TMemoryTableData& Create(const TCVXFieldDefs& Fields, const TCVXIndexDefs& Indexes = TCVXIndexDefs(),
                             const TCVXConstraintDefs& Constraints = TCVXConstraintDefs(),
                             const std::string& Name = "T") {
        cursor.TableName = rtl::W(Name);
        cursor.Session = &session;
        // The cast holds because CreateTableData of this database makes only TMemoryTableData
        // objects; the database keeps ownership.
        table = static_cast<TMemoryTableData*>(&db.FindOrCreateTableData(cursor));
        table->CreateTable(&cursor, Fields, Indexes, Constraints);
        table->OpenTable(cursor);
        cursor.FieldDefs.Assign(table->FieldManager()->FieldDefs());
        cursor.IndexDefs.Assign(table->IndexManager()->IndexDefs());
        table->InitCursorRecordSize(cursor);
        // The bookmark starts right after the record. With a record size of 20 it lies at offset
        // 20, the record buffer has 27 bytes and the key buffer 26.
        cursor.BookmarkOffset = cursor.RecordSize;
        cursor.RecordBufferSize = cursor.RecordSize + 7;
        cursor.KeyBufferSize = cursor.RecordSize + 6;
        current.assign(static_cast<std::size_t>(cursor.RecordBufferSize), 0);
        key.assign(static_cast<std::size_t>(cursor.KeyBufferSize), 0);
        // The cursor points into these vectors, so they must not be resized while it is in use.
        cursor.CurrentRecordBuffer = current.data();
        cursor.KeyBuffer = key.data();
        // Drops what creating and opening the table logged, so a test sees only its own calls.
        pages.Log.clear();
        return *table;
    }
    const TCVXFieldDefs& Fields() const { return table->FieldManager()->FieldDefs(); }
    // A record with every field NULL, then filled by Fill.
    std::vector<std::uint8_t> Record(const std::function<void(std::uint8_t*)>& Fill) const {
        // The extra bytes bring the record to exactly RecordBufferSize, the size of the current
        // buffer it is copied into. Fields that Fill does not set stay NULL.
        auto r = NullRecord(Fields(), cursor.RecordBufferSize - Fields().GetMemoryRecordBufferSize());
        Fill(r.data());
        return r;
    }
    // Writes through the cursor's own buffer and returns the new record's id, which has to be read
    // before the saved position is restored.
    TCVXPageItemID Insert(const std::function<void(std::uint8_t*)>& Fill) {
        const auto saved = cursor.SavePosition();
        auto r = Record(Fill);
        std::memcpy(current.data(), r.data(), r.size());
        table->InsertRecord(cursor);
        const TCVXPageItemID id = cursor.CurrentRecordID;
        cursor.RestorePosition(saved);
        return id;
    }
    void UseIndex(const std::string& Name) { cursor.SetIndexName(rtl::W(Name)); }

    TFakePageStore pages;
    // Declared before the database so that it is destroyed after it: the tables' indexes refer to
    // this factory's store.
    TMemoryIndexFactory factory;
    TMemoryDatabaseData db;
    TFakeSession session;
    TCVXCursor cursor;
    TMemoryTableData* table = nullptr;
    std::vector<std::uint8_t> current, key;
};

// The fields ID INTEGER and NAME VARCHAR(10).
inline void AddIdNameFields(TCVXFieldDefs& Fields) {
    AddField(Fields, "ID", aftInteger);
    AddField(Fields, "NAME", aftString, 10);
}

// An index definition over columns named in Names (";" separated), ascending,
// case-sensitive.
inline TCVXIndexDef& AddIndexDef(TCVXIndexDefs& Defs, const std::string& Name, const std::string& Columns,
                                 bool Unique = false, bool Primary = false) {
    TCVXIndexDef& d = Defs.AddCreated();
    d.SetName(Name);
    rtl::TStringList names, dirs, cases;
    std::size_t start = 0;
    // For "ID;NAME" the first pass takes "ID" and moves start to 3, the second finds no separator,
    // takes "NAME" up to 7 and ends the loop with start at 8. Each name gets its own direction and
    // case entry, which keeps the three lists equally long. Spaces are not trimmed, and a trailing
    // ";" adds an empty name.
    while (start <= Columns.size()) {
        const std::size_t end = std::min(Columns.find(';', start), Columns.size());
        names.Add(rtl::W(Columns.substr(start, end - start)));
        dirs.Add(u"ASC");
        cases.Add(u"CASE");
        start = end + 1;
    }
    d.AssignByNames(names, dirs, cases);
    d.Unique = Unique;
    d.Primary = Primary;
    return d;
}

}  // namespace coretest
