#pragma once
// The index manager of one table: its index definitions (stored ones and the
// temporary indexes sessions make for themselves, which are never stored),
// the index objects open on them, and the upkeep of every index on each
// record insert, update and delete.
//
// Index objects come from the registered index factory and are opened on
// demand; building one reads the table's records through a scan of the record
// manager. Every change made through the manager raises each definition's
// table state by one, as the record manager raises its own, so a temporary
// index whose state differs from the record manager's was missed by a change
// made elsewhere and is rebuilt before its next use.
//
// Ownership: the manager owns the definitions and the open index objects; the
// table object owns the manager; the page stores are not owned.

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/CVXIndex.h"
#include "dbengine/storage/CVXSessionChanges.h"
#include "dbengine/storage/CVXMetadata.h"
#include "platform/rtl/Classes.h"

namespace dbengine {

class TCVXBaseRecordManager;
class TCVXCursor;
class TCVXTableData;

// The records of a table in physical order, read through its record manager.
class TCVXTableRecordsScan : public ICVXTableScan {
public:
    TCVXTableRecordsScan(TCVXBaseRecordManager& RecordManager, std::int32_t SessionID);
    std::int32_t SessionID() const override { return FSessionID; }
    void Restart() override;
    bool Next(TCVXPageItemID& RecordID, std::uint8_t* RecordBuffer) override;

private:
    TCVXBaseRecordManager& FRecordManager;
    std::int32_t FSessionID;
    TCVXNavigationInfo FNavigation;
};

class TCVXBaseIndexManager {
public:
    // TempPageManager holds the pages of temporary indexes.
    TCVXBaseIndexManager(TCVXTableData& TableData, ICVXSessionChanges* TempPageManager);
    virtual ~TCVXBaseIndexManager();
    TCVXBaseIndexManager(const TCVXBaseIndexManager&) = delete;
    TCVXBaseIndexManager& operator=(const TCVXBaseIndexManager&) = delete;

    // Temporary indexes created (each over the whole table) on this thread: a measure for tests.
    static inline thread_local std::uint64_t TemporaryIndexesCreated = 0;

    virtual void LoadMetadata(rtl::TStream& Stream);
    virtual void SaveMetadata(rtl::TStream& Stream) const;
    // The definitions become a copy of aIndexDefs.
    virtual void CreateIndexDefs(const TCVXIndexDefs& aIndexDefs);

    // The temporary page store for a temporary index, else the table's.
    ICVXSessionChanges* GetPageManager(const TCVXIndexDef& IndexDef) const;

    bool IsIndexExists(const rtl::TStringList& FieldNames, const rtl::TStringList& AscDescList,
                       const rtl::TStringList& CaseSensitivityList, std::int32_t SessionID,
                       const TCVXFieldDefs& FieldDefs) const;
    // The object id of an index fitting the columns for the session, or -1.
    std::int32_t FindIndex(const rtl::TStringList& FieldNames, const rtl::TStringList& AscDescList,
                           const rtl::TStringList& CaseSensitivityList, std::int32_t SessionID,
                           const TCVXFieldDefs& FieldDefs) const;

    // Gives IndexDef a new object id, keeps a copy and builds the index; the
    // built index's values (its root page among them) go into the kept
    // definition. A failed build leaves no definition. Returns the index id.
    std::int32_t CreateIndex(TCVXCursor* Cursor, TCVXIndexDef& IndexDef);
    // Every defined index, in definition order (a new table's indexes).
    void CreateIndexesByIndexDefs(TCVXCursor* Cursor);
    // A temporary index of the cursor's session over the columns, named
    // "TEMPORARY_INDEX_" and a unique suffix.
    std::int32_t CreateTemporaryIndex(TCVXCursor& Cursor, const rtl::TStringList& FieldNamesList,
                                      const rtl::TStringList& AscDescList,
                                      const rtl::TStringList& CaseSensitivityList);
    std::int32_t FindOrCreateIndex(TCVXCursor& Cursor, const rtl::TStringList& FieldNamesList,
                                   const rtl::TStringList& AscDescList, const rtl::TStringList& CaseSensitivityList,
                                   bool& IsCreated);

    TCVXIndex* FindOpenIndex(std::int32_t IndexID) const;
    // The open object, opened now when needed; 20018 when no definition has the id.
    TCVXIndex& OpenIndex(std::int32_t IndexID);
    void CloseIndex(std::int32_t IndexID);
    // Releases the index's pages and deletes its definition.
    void DropIndex(std::int32_t SessionID, std::int32_t IndexID);
    void EmptyIndex(std::int32_t SessionID, std::int32_t IndexID);
    void EmptyAllIndexes(std::int32_t SessionID);

    // Navigation in index order from a record: when the current record is gone
    // from the store, from where its key would stand.
    void GetRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo,
                         TCVXIndexPositionCache* IndexPositionCache, std::int32_t TableState);

    void InsertRecord(TCVXCursor& Cursor);
    // Called once before and once after the new record is stored. Where the
    // cursor has the stored record (StoredRecordBuffer), an index none of
    // whose key fields the change touches (same NULL flags and bytes) is
    // left out of both calls: its entry stays as it is.
    void UpdateRecord(TCVXCursor& Cursor, bool BeforeNewRecordIsStored);
    // Whether the key of index IndexID is the same in the memory records A
    // and B by its fields' NULL flags and bytes (False does not say it differs
    // by the index's own comparison).
    bool SameKey(std::int32_t IndexID, const std::uint8_t* A, const std::uint8_t* B);
    // Whether no index's key is made of a field of Fields (a field mask):
    // a change of those fields alone leaves every entry as it is.
    bool KeysExclude(std::uint64_t Fields) { return (AllKeyFields() & Fields) == 0; }
    // Counts Count updated records that kept every key in each index's table
    // state, as UpdateRecord counts them one record at a time.
    void CountKeptUpdates(std::int64_t Count);
    // Removes the entries by the stored values of the cursor's current record
    // (read into its current record buffer); nothing when it is gone already.
    void DeleteRecord(TCVXCursor& Cursor);

    // Rebuilds every temporary index whose table state differs from the
    // record manager's; not re-entered while it runs.
    void SynchronizeTemporaryIndexes(TCVXCursor& Cursor, bool& IsChanged);
    // Index columns naming FieldName (compared in lower case) take NewFieldName.
    void RenameField(const rtl::String& FieldName, const rtl::String& NewFieldName);

    TCVXIndexDefs& IndexDefs() const { return *FIndexDefs; }
    TCVXTableData& TableData() const { return FTableData; }
    ICVXSessionChanges* PageManager() const { return FPageManager; }
    ICVXSessionChanges* TemporaryPageManager() const { return FTemporaryPageManager; }

private:
    std::int32_t SessionOf(const TCVXCursor* Cursor) const;
    TCVXBaseRecordManager& RecordManager() const;
    // An open index of a definition and the fields its keys are made of.
    struct TKeyedIndex {
        std::int32_t ObjectID = -1;
        TCVXIndex* Index = nullptr;
        std::uint64_t Mask = ~std::uint64_t{0};
    };
    // Definition DefNo's, its index opened when needed.
    const TKeyedIndex& KeyedIndex(std::int32_t DefNo);
    // The fields of every index's key (the masks of all KeyedIndex, each
    // definition's entry of FKeyed current afterwards); worked out again
    // only when an entry of FKeyed changed or went stale.
    std::uint64_t AllKeyFields();

    TCVXTableData& FTableData;
    std::unique_ptr<TCVXIndexDefs> FIndexDefs;
    std::vector<std::unique_ptr<TCVXIndex>> FOpenIndexList;
    ICVXSessionChanges* FPageManager;
    ICVXSessionChanges* FTemporaryPageManager;
    bool FSynchronizingTemporaryIndexes = false;
    // For the record FKeptRecordID between the two calls of UpdateRecord:
    // which indexes keep their key, every one (All) or those whose entry of
    // FKeptEntries (by definition number) is set (Some).
    enum class TKept { None, Some, All };
    TKept FKept = TKept::None;
    std::vector<char> FKeptEntries;
    TCVXPageItemID FKeptRecordID;
    std::uint64_t FAllKeyFields = 0;
    bool FAllKeyFieldsKnown = false;
    // By definition number, valid while no index closed since (FOpenVersion).
    std::vector<TKeyedIndex> FKeyed;
    std::uint64_t FOpenVersion = 0, FKeyedVersion = 0;
};

}  // namespace dbengine
