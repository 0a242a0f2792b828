/*
 * Gives B-tree tests a table whose rows are raw record buffers, laid out by field definitions, and
 * an index kept in step with it. A test builds a row, inserts it under a generated record id, and
 * the index can fetch it again by that id through the table's reader. The record therefore has to
 * be in the map whenever the index works on its entry: it is stored before the entry is added and
 * erased after the entry is removed.
 */
#pragma once
// A small table for the B-tree tests: field definitions, records kept in a
// map by record id (the index's record reader), and a record index over them
// in an in-memory page store, and a page store that counts its fetches.

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeMemoryStore.h"
#include "dbengine/btree/CVXBTreeRecordIndex.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/SysUtils.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

namespace btreetest {

using namespace dbengine;

// A memory store that counts the pages it hands out.
class TFetchCountingStore : public TCVXBTreeMemoryStore {
public:
    using TCVXBTreeMemoryStore::TCVXBTreeMemoryStore;
    TCVXPage* GetPage(std::int32_t SessionID, std::int32_t PageNo, std::uint16_t PageType,
                      bool SynchronizeAllowed = true) override {
        // Counted before the base call, so a request that throws is counted too.
        ++Fetched;
        return TCVXBTreeMemoryStore::GetPage(SessionID, PageNo, PageType, SynchronizeAllowed);
    }
    std::uint64_t Fetched = 0;
};

struct TColumn {
    const char* Name;
    TCVXBaseFieldType Type;
    std::int32_t Size;
};

class TTable : public ICVXRecordReader {
public:
    explicit TTable(std::vector<TColumn> Columns) {
        for (const TColumn& c : Columns) {
            TCVXFieldDef& f = Fields.AddCreated();
            f.SetName(c.Name);
            f.SetFieldDefDataType(c.Type, c.Size);
        }
        // Offsets depend on all the fields, so this runs after the last one is added; the setters
        // and NewRecord rely on it.
        Fields.RecalcFieldOffsets();
    }

    std::vector<std::uint8_t> NewRecord() const {
        // The buffer starts zeroed: no null bits set, integers 0, texts empty.
        return std::vector<std::uint8_t>(static_cast<std::size_t>(Fields.GetMemoryRecordBufferSize()));
    }
    // Null bits sit at the front of the record, eight fields to a byte: field 10 is bit 2 of byte
    // 1. The setters below don't clear the bit, so a field once marked stays null.
    void SetNull(std::vector<std::uint8_t>& R, int FieldNo) const { R[FieldNo / 8] |= std::uint8_t(1u << (FieldNo % 8)); }
    void SetInt(std::vector<std::uint8_t>& R, int FieldNo, std::int32_t V) const {
        std::memcpy(R.data() + Fields.GetDef(FieldNo).MemoryOffset, &V, 4);
    }
    // Clears the whole field first, so no bytes of a longer earlier text remain, and copies at
    // most MemoryDataSize - 1 bytes to keep a closing zero. Longer text is cut silently.
    void SetText(std::vector<std::uint8_t>& R, int FieldNo, const std::string& V) const {
        const TCVXFieldDef& f = Fields.GetDef(FieldNo);
        std::memset(R.data() + f.MemoryOffset, 0, static_cast<std::size_t>(f.MemoryDataSize));
        std::memcpy(R.data() + f.MemoryOffset, V.data(), std::min<std::size_t>(V.size(), f.MemoryDataSize - 1));
    }
    // One record with an int column 0 and (when the table has it) a text column 1.
    std::vector<std::uint8_t> Row(std::int32_t Key, const std::string& Text = "") const {
        auto r = NewRecord();
        SetInt(r, 0, Key);
        if (Fields.Count() > 1) SetText(r, 1, Text);
        return r;
    }
    std::vector<std::uint8_t> TextRow(const std::string& Text) const {
        auto r = NewRecord();
        SetText(r, 0, Text);
        return r;
    }

    // An unknown id returns false and leaves Buffer untouched; otherwise Buffer must have room for
    // a whole record.
    bool ReadRecord(std::int32_t, const TCVXPageItemID& Id, std::uint8_t* Buffer) override {
        auto it = Records.find(Key(Id));
        if (it == Records.end()) return false;
        std::memcpy(Buffer, it->second.data(), it->second.size());
        return true;
    }
    // Orders ids by page, then item, provided the item number fits 16 bits: page 2, item 5 gives 2
    // * 65536 + 5 = 131077.
    static std::int64_t Key(const TCVXPageItemID& Id) { return (std::int64_t(Id.PageNo) << 16) | Id.PageItemNo; }

    TCVXFieldDefs Fields;
    std::map<std::int64_t, std::vector<std::uint8_t>> Records;
};

// A scan bound on the first KeyFieldCount columns, its values in Record.
inline void SetBound(TCVXScanSearchCondition& Bound, TCVXSearchCondition Condition,
                     const std::vector<std::uint8_t>& Record, std::int32_t KeyFieldCount = 1) {
    Bound.Condition = Condition;
    Bound.KeyFieldCount = KeyFieldCount;
    Bound.SetKeyRecordBuffer(Record.data(), static_cast<std::int32_t>(Record.size()));
}

// An index definition over named columns.
inline std::unique_ptr<TCVXIndexDef> MakeIndexDef(std::initializer_list<TCVXIndexColumn> Columns,
                                                  bool Unique = false) {
    auto def = std::make_unique<TCVXIndexDef>();
    def->ObjectID = 7;
    def->Unique = Unique;
    def->SetColumnCount(static_cast<std::int32_t>(Columns.size()));
    int i = 0;
    // List order is key order: the first column given is the leading one.
    for (const TCVXIndexColumn& c : Columns) def->GetIndexColumn(i++) = c;
    return def;
}

// A MaxIndexedSize below the text's length makes a cut key: 6 on a 30 character column keeps 6,
// and longer texts can then share one key.
inline TCVXIndexColumn Col(const char* Name, std::int32_t MaxIndexedSize = 20, bool Descending = false,
                           bool CaseInsensitive = false) {
    TCVXIndexColumn c;
    c.FieldName = rtl::AnsiToUnicode(Name);
    c.MaxIndexedSize = MaxIndexedSize;
    c.Descending = Descending;
    c.CaseInsensitive = CaseInsensitive;
    return c;
}

// A table, its store and one record index; records are added to both.
struct TIndexedTable {
    TIndexedTable(std::vector<TColumn> Columns, std::unique_ptr<TCVXIndexDef> Def, std::int32_t PageSize = 4096)
        : Table(std::move(Columns)), Store(PageSize), Index(Store, Table.Fields, Table), DefHolder(std::move(Def)),
          IndexDef(*DefHolder) {
        Index.CreateIndex(SessionID, IndexDef);
    }
    TCVXPageItemID Insert(const std::vector<std::uint8_t>& Record) {
        const TCVXPageItemID id{NextPage, NextItem};
        // Items run from 0 to 49, so the 51st insert gets page 2, item 0. Ids are not reused after
        // a delete.
        if (++NextItem == 50) {
            NextItem = 0;
            ++NextPage;
        }
        // Stored first, so that the reader can find the new record while the index places its
        // entry.
        Table.Records[TTable::Key(id)] = Record;
        Index.InsertRecord(SessionID, id, Record.data());
        return id;
    }
    // Id must belong to a record still in the table. Its bytes are needed to find the entry, hence
    // the erase comes last.
    void Delete(const TCVXPageItemID& Id) {
        auto it = Table.Records.find(TTable::Key(Id));
        Index.DeleteRecord(SessionID, Id, it->second.data());
        Table.Records.erase(it);
    }
    // Record ids in index order, by stepping from the first entry.
    std::vector<TCVXPageItemID> Scan(bool Forward = true) {
        std::vector<TCVXPageItemID> ids;
        TCVXNavigationInfo nav;
        // The start flag is set once; the same nav is then passed to each call, which carries the
        // position from one step to the next.
        nav.GetRecordMode = Forward ? grmNext : grmPrior;
        (Forward ? nav.FirstPosition : nav.LastPosition) = true;
        auto buffer = Table.NewRecord();
        nav.RecordBuffer = buffer.data();
        for (;;) {
            Index.GetRecordBuffer(SessionID, nav, nullptr, 0);
            // Any result but grrOK ends the walk, so an empty index gives an empty list.
            if (nav.GetRecordResult != grrOK) break;
            ids.push_back(nav.RecordID);
        }
        return ids;
    }

    // Members are initialized in this order: Index takes Table and Store, and IndexDef refers into
    // DefHolder, so each must stay below what it uses.
    std::int32_t SessionID = 0;
    TTable Table;
    TCVXBTreeMemoryStore Store;
    TCVXBTreeRecordIndex Index;
    std::unique_ptr<TCVXIndexDef> DefHolder;
    TCVXIndexDef& IndexDef;
    // The id the next Insert hands out. A test that fills the table by other means sets both
    // fields itself to keep ids distinct.
    std::int32_t NextPage = 1;
    std::uint16_t NextItem = 0;
};

}  // namespace btreetest
