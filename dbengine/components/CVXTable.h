#pragma once
// TCVXTable: the dataset component for one named table of a database. Beyond
// the record access of TCVXDataSet it creates, deletes, empties and renames
// its table, chooses the active index by name or by field list and positions
// on a key (SetKey/GotoKey, FindKey, FindNearest).
//
// Key buffers: six per open dataset (0 lookup, 1 range start, 2 range end,
// 3 current range start, 4 current range end, 5 saved copy of the key being
// edited). Each is a record buffer of the cursor's layout followed, at the
// cursor's KeyOffset, by a header: Modified (byte), Exclusive (byte),
// FieldCount (int32; 0 means every column of the index).
//
// Table operations work through a temporary exclusive local cursor bound to
// the database's connection, freed afterwards; they hold the database for
// their duration.

#include <memory>
#include <vector>

#include "dbengine/components/CVXDataSet.h"
#include "dbengine/components/CVXEngineDialogs.h"
#include "dbengine/components/CVXTableTransfer.h"

namespace dbengine {

class TCVXLocalCursor;

// The Before and After events of the table's operation families.
using TCVXDataSetNotifyEvent = data::TDataSetNotifyEvent;

class TCVXTable : public TCVXDataSet {
public:
    enum TKeyIndex : int { kiLookup = 0, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };

    explicit TCVXTable(const void* Owner = nullptr);
    ~TCVXTable() override;

    // --- Properties ---
    const rtl::String& TableName() const { return FTableName; }
    // Inactive only.
    void SetTableName(const rtl::String& Value);
    bool Exclusive = false;
    bool DisableTempFiles = false;
    bool Temporary() const { return FTemporary; }
    // True also names the process-wide temporary database "TEMP".
    void SetTemporary(bool Value);
    bool StoreDefs = false;

    // --- Table operations ---
    void CreateTable();
    void DeleteTable();
    void EmptyTable();
    void RenameTable(const rtl::String& NewTableName);
    // False when DatabaseName is empty or the database has no such table. Any
    // other failure (a wrong password, an unreadable file) is raised: callers
    // create the table when this answers False, and must not do so over a
    // table they only failed to look at.
    bool Exists();

    // The table is opened exclusively for the rename and closed again.
    void RenameField(const rtl::String& FieldName, const rtl::String& NewFieldName);
    // The last auto-increment value this connection gave the field; by its
    // position in Fields or by its name.
    std::int64_t LastAutoincValue(int FieldIndex);
    std::int64_t LastAutoincValue(const rtl::String& FieldName);
    bool IsRecordLocked();

    // --- Indexes ---
    void AddIndex(const rtl::String& Name, const rtl::String& Fields, data::TIndexOptions Options,
                  const rtl::String& DescFields = {}, const rtl::String& CaseInsFields = {});
    void DeleteIndex(const rtl::String& Name);
    void DeleteAllIndexes();

    // --- Index choice ---
    rtl::String IndexName() const { return FFieldsIndex ? rtl::String() : FIndexName; }
    void SetIndexName(const rtl::String& Value);
    rtl::String IndexFieldNames() const { return FFieldsIndex ? FIndexName : rtl::String(); }
    void SetIndexFieldNames(const rtl::String& Value);
    // The field of column Index of the active index.
    data::TField& IndexFields(int Index);
    // Assigns Value's value to the field of column Index.
    void SetIndexFields(int Index, const data::TField& Value);

    // --- For the SQL engine ---
    // The name of an index over the columns (Result), made as a temporary one
    // when the table has none (IsCreated).
    void FindOrCreateIndex(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                           rtl::String& Result, bool& IsCreated, const rtl::TStringList& CaseSensitivityList);
    bool IndexExists(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                     const rtl::TStringList& CaseSensitivityList);
    // Only the first record of each run of equal values of the columns shows;
    // IndexName becomes the index the cursor uses for it.
    void ApplyDistinct(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                       const rtl::TStringList& CaseSensitivityList);
    // Takes the index and distinct column count of DataSet's cursor.
    void ApplyDistinct(TCVXDataSet& DataSet);

    // --- Keys ---
    void SetKey();
    void EditKey();
    bool GotoKey();
    void GotoNearest();
    bool FindKey(const std::vector<data::TVariant>& KeyValues);
    void FindNearest(const std::vector<data::TVariant>& KeyValues);
    // FindNearest for the SQL engine's joins: integer values for the first
    // Count columns of the active index, with the positions of those columns
    // in the cursor's FieldDefs (all of integer types); with Exclusive the
    // first row above the key. Nothing goes through the key fields. False,
    // and nothing moved, when a value does not fit its column.
    bool FindNearestIntegers(const std::int64_t* Values, const std::int32_t* FieldNos, int Count,
                             bool Exclusive = false);
    // FindNearest for the SQL engine's joins on a single-byte text: Text
    // (Length bytes, no zero byte among them) as the value of the active
    // index's first column, FieldNo its position in the cursor's FieldDefs;
    // the bytes go into the key as they are, with no conversion on the way.
    // False, and nothing moved, when the column is no single-byte text or
    // Text is longer than it holds.
    bool FindNearestText(std::int32_t FieldNo, const char* Text, std::size_t Length);
    // The integer field FieldNo (a position in the cursor's FieldDefs) of the
    // current record; False when there is none, it is NULL or not an integer
    // (with Null, set True only where an integer field of a record is NULL).
    bool GetIntegerFieldValue(std::int32_t FieldNo, std::int64_t& Value, bool* Null = nullptr) const;
    bool KeyExclusive() const;
    void SetKeyExclusive(bool Value);
    int KeyFieldCount() const;
    void SetKeyFieldCount(int Value);

    // --- Ranges ---
    void SetRangeStart();
    void SetRangeEnd();
    void EditRangeStart();
    void EditRangeEnd();
    void ApplyRange();
    void CancelRange();
    void SetRange(const std::vector<data::TVariant>& StartValues, const std::vector<data::TVariant>& EndValues);

    // --- Master-detail ---
    data::TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
    // "Circular datalinks are not allowed" when Source leads back to this table.
    void SetMasterSource(data::TDataSource* Source);
    const rtl::String& MasterFields() const { return FMasterLink.FieldNames(); }
    void SetMasterFields(const rtl::String& Value) { FMasterLink.SetFieldNames(Value); }
    data::TDataSource* GetDataSource() const override { return FMasterLink.DataSource(); }

    // Reads the index definitions from the open cursor, or while closed from
    // a cursor of its own over an existing table (a table not created yet
    // keeps the definitions given to the component).
    void UpdateIndexDefs() override;

    // Handles this thread made for stored tables (not temporary ones): a
    // measure for tests of tables kept open between runs.
    static inline thread_local std::uint64_t StoredHandlesMade = 0;

protected:
    std::unique_ptr<TCVXCursor> CreateHandle() override;
    void OpenedHook() override;
    // A new record of a detail table starts with the master's values in its
    // index fields; BLOB and CLOB columns with a default get it through a
    // BLOB stream (the engine fills the other defaults).
    void InitRecord(data::TRecordBuffer Buffer) override;
    // Post and Cancel in the key-editing state finish or abandon the key edit.
    void EndKeyEdit(bool Commit) override { PostKeyBuffer(Commit); }

private:
    void CheckTableName() const;
    // A cursor bound to the held database's connection, exclusive, not open.
    std::unique_ptr<TCVXLocalCursor> TemporaryCursor();
    bool TempFilesDisabled() const;
    // Runs Operation on the open cursor (after finishing any edit) or on a
    // temporary one opened over the table, holding the database meanwhile.
    template <class F>
    void WithIndexCursor(F&& Operation);
    void CheckNotInTransaction(std::int32_t Code, const char* Operation);
    // Runs Operation while the database is held for a table operation.
    template <class F>
    void WithDatabase(F&& Operation);
    // Persistent data fields missing from FieldDefs are added to it.
    void AddPersistentFieldsToFieldDefs();
    // Posts a key edit, else finishes a record edit.
    void FinishEdit();
    void SwitchIndex(const rtl::String& Value, bool FieldsIndex);
    rtl::String ResolvedIndexName();

    // Key buffer header.
    std::uint8_t* KeyHeader(std::uint8_t* Buffer) const;
    void SetKeyBuffer(TKeyIndex Index, bool Clear);
    void PostKeyBuffer(bool Commit);
    void FillKeyBuffer(TKeyIndex Index, const std::vector<data::TVariant>& KeyValues);
    void ClearCurrentRange();
    void ResyncAfterSearch(data::TResyncModes Mode);

    // The range of the master's current record over the index fields.
    void MasterChanged();
    void MasterDisabled();
    void ApplyBlobDefaults();

    data::TMasterDataLink FMasterLink{*this};
    rtl::String FTableName;
    rtl::String FIndexName;
    bool FFieldsIndex = false;
    bool FTemporary = false;
    data::TDataSetState FKeyEditState = data::dsInactive;

    // --- copy
    // Copies of the table (CVXTableCopy.cpp) and the five operation families
    // (copy, import, export, restructure, batch move), each with a Before
    // event, a progress event and an After event. Without handlers, and unless
    // the database is silent or the table temporary, the engine's wait form
    // stands in for them.
public:
    enum TOperationFamily : int { ofCopy = 0, ofImport, ofExport, ofRestructure, ofBatchMove };
    TCVXDataSetNotifyEvent BeforeCopy, AfterCopy, BeforeImport, AfterImport, BeforeExport, AfterExport,
        BeforeRestructure, AfterRestructure, BeforeBatchMove, AfterBatchMove;
    TCVXProgressEvent OnCopyProgress, OnImportProgress, OnExportProgress, OnRestructureProgress,
        OnBatchMoveProgress;

    // Copies the table with its records into NewTableName of the database file
    // DestDatabaseFileName (opened with DestDatabasePassword), of the
    // in-memory database ("MEMORY"), or, with no file name, of its own
    // database. Tolerated errors (IgnoreErrors) go to Log and make the result
    // False, as does a progress handler that answers Continue = False. A table
    // is never copied onto itself (30447).
    bool CopyTable(const rtl::String& NewTableName, rtl::String& Log, int MaxProgress, int MinProgress,
                   bool CopyIndexes, bool OverwriteExistingTable, bool IgnoreErrors,
                   const rtl::String& DestDatabasePassword, const rtl::String& DestDatabaseFileName, bool& Continue);
    // Progress 0 to 100, indexes copied, no overwrite, errors not ignored.
    bool CopyTable(const rtl::String& NewTableName, const rtl::String& DestDatabaseFileName,
                   const rtl::String& DestDatabasePassword);

    // Opening for a repair copy: the engine rebuilds a damaged record page
    // index while opening.
    bool IsRepairing() const { return FIsRepairing; }
    void SetRepairing(bool Value) { FIsRepairing = Value; }

    // The steps of an operation family: Before calls the family's Before
    // event or puts up the wait form; Progress calls the progress event or
    // moves the wait form's bar and answers Continue = not aborted; After
    // calls the After event or closes the wait form.
    void FamilyBefore(TOperationFamily Family);
    void FamilyProgress(TOperationFamily Family, int PercentDone, bool& Continue);
    void FamilyAfter(TOperationFamily Family);

private:
    bool FamilySilent() const;
    std::unique_ptr<ICVXWaitForm> FWaitForm;
    bool FIsRepairing = false;
    // --- end of copy

    // --- transfer
    // Import, export, batch move, restructuring and the SQL export
    // (CVXTableTransfer.cpp). Each copies records through CopyRecords and
    // reports through its operation family.
public:
    // A procedure of the caller that creates the destination table of ExportTable.
    using TCVXCreateTableProc = std::function<void()>;

    TCVXExportToSqlOptions& ExportToSqlOptions() { return FExportToSqlOptions; }

    // Makes this (inactive) table from SourceTable's structure and copies its
    // records. A TCVXDataSet source gives its own definitions (temporary
    // indexes left out); any other gives its FieldDefs and the index
    // definitions IndexDefs (an index without fields is logged and skipped;
    // the first unnamed one becomes "idxPrimaryKey"). True when nothing was
    // logged.
    bool ImportTable(data::TDataSet& SourceTable, rtl::String& Log, const data::TIndexDefs* IndexDefs);
    bool ImportTable(data::TDataSet& SourceTable);
    // Gives DestinationTable this table's structure, lets CreateTablePointer
    // create it and copies the records into it. True when nothing was logged.
    bool ExportTable(data::TDataSet& DestinationTable, const TCVXCreateTableProc& CreateTablePointer,
                     rtl::String& Log);
    bool ExportTable(data::TDataSet& DestinationTable, const TCVXCreateTableProc& CreateTablePointer);
    // Moves the records of SourceTableOrQuery into this table, equal records
    // identified by the index DstTableIndexNameToIdentifyEqualRecords (else
    // the first primary index, else one on the common fields). A record that
    // cannot be inserted is cancelled and the move goes on; with SkippedLog
    // each such record adds "Record #n skipped: <error>" and CR LF to it.
    void BatchMove(data::TDataSet& SourceTableOrQuery, TCVXBatchMoveType MoveType,
                   const rtl::String& DstTableIndexNameToIdentifyEqualRecords, rtl::String* SkippedLog = nullptr);
    // Rebuilds this (inactive) table with RestructureFieldDefs and
    // RestructureIndexDefs, carrying the records over by field object id (a
    // renamed column keeps its values). False when something was logged or
    // the user stopped; the table is then as it was.
    bool RestructureTable(rtl::String& Log);
    bool RestructureTable();
    // The (inactive) table as an SQL script as ExportToSqlOptions says: into
    // Stream in Windows-1252, into the file FileName (replaced atomically: an
    // old file stays whole until the new one is complete), or as text.
    void ExportToSQL(rtl::TStream& Stream);
    void ExportToSQL(const rtl::String& FileName);
    rtl::String ExportToSQL();

private:
    rtl::String SQLScript();
    TCVXExportToSqlOptions FExportToSqlOptions;
    // --- end of transfer
};


}  // namespace dbengine
