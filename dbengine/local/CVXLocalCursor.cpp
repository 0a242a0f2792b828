/*
 * Carries a session's work on one table: opening and closing it, reading and changing records,
 * searching, BLOB streams and batches, mostly by passing each call to the table object in
 * TableData. Opening sets TableData and copies its definitions; closing undoes both. Edit, post,
 * delete and cancel hold the table data lock, take table and record locks only for a disk table in
 * multi-user mode, compare the stored record with the one the user saw, and report refusals in
 * ErrorCode instead of raising. Locks taken by an edit last until its post or cancel, or longer
 * inside a transaction.
 */
#include "dbengine/local/CVXLocalCursor.h"

#include <functional>
#include <typeinfo>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dbengine/core/CVXConstraintManager.h"
#include "dbengine/core/CVXDatabaseData.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXIndexManager.h"
#include "dbengine/core/CVXRecordBitmap.h"
#include "dbengine/core/CVXRecordBuffer.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/disk/CVXDiskTableData.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/memory/CVXTemporaryEngine.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"
#include "dbengine/storage/CVXVariant.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

namespace {

// A plain pointer that nothing here frees, so whoever installs the parser must keep it alive.
// While it is null, filters and locates raise 30040.
ICVXCursorConditionParser* GParser = nullptr;

std::string Text(const rtl::String& s) { return rtl::U8(s); }

// ASCII letters upper-cased, everything else kept.
rtl::String UpperAscii(const rtl::String& s) {
    rtl::String r = s;
    // Subtracting 32 turns u'a' (97) into u'A' (65). Names that differ only in the case of a
    // non-ASCII letter therefore still count as different in RenameTable.
    for (auto& c : r)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return r;
}

// Holds the table object's lock for a scope; Leave / Enter around sleeps.
class TTableDataLock {
public:
    // If LockTableData raises because no table is open, the object was never constructed, its
    // destructor does not run and no unmatched unlock follows.
    explicit TTableDataLock(TCVXLocalCursor& Cursor) : FCursor(Cursor) { FCursor.LockTableData(); }
    ~TTableDataLock() {
        // An exception leaving a destructor would end the program, so an unlock that fails, for
        // example because the table is gone, is swallowed.
        try {
            FCursor.UnlockTableData();
        } catch (...) {
        }
    }
    // A copy would unlock a second time what was locked once.
    TTableDataLock(const TTableDataLock&) = delete;
    TTableDataLock& operator=(const TTableDataLock&) = delete;

private:
    TCVXLocalCursor& FCursor;
};

ICVXCursorConditionParser& Parser() {
    if (!GParser) throw ECVXException(30040, "Conditions need the SQL engine, which is not installed");
    return *GParser;
}

}  // namespace

void SetCursorConditionParser(ICVXCursorConditionParser* Parser) { GParser = Parser; }
ICVXCursorConditionParser* CursorConditionParser() { return GParser; }

namespace {
// Optional, unlike the parser: with no keeper installed, releasing idle cursors simply does
// nothing.
ICVXIdleCursorKeeper* GIdleCursorKeeper = nullptr;
// Called before work that needs the table free of idle cursors: table operations, an exclusive
// open, field renames and index changes.
void ReleaseIdleCursorsOf(const rtl::String& TableName) {
    if (GIdleCursorKeeper) GIdleCursorKeeper->ReleaseIdleCursors(TableName);
}
}  // namespace

void SetIdleCursorKeeper(ICVXIdleCursorKeeper* Keeper) { GIdleCursorKeeper = Keeper; }

// --- TCVXLocalBLOBStream ---------------------------------------------------------------

TCVXLocalBLOBStream::TCVXLocalBLOBStream(std::unique_ptr<rtl::TStream> aTemporaryStream, TCVXLocalCursor* aCursor,
                                         TCVXBLOBOpenMode aOpenMode, std::int32_t aFieldNo)
    : OpenMode(aOpenMode), TemporaryStream(std::move(aTemporaryStream)), FieldNo(aFieldNo), Cursor(aCursor) {}

TCVXLocalBLOBStream::~TCVXLocalBLOBStream() = default;

// Position is taken from the inner stream instead of being advanced by Count, so a short read
// leaves it right: asking for 100 bytes with 30 left moves it by 30.
std::int64_t TCVXLocalBLOBStream::Read(void* Buffer, std::int64_t Count) {
    const std::int64_t n = TemporaryStream->Read(Buffer, Count);
    Position = TemporaryStream->Position();
    return n;
}

// The open mode is checked before the inner stream is touched, so a refused write changes neither
// the data nor the modified mark.
std::int64_t TCVXLocalBLOBStream::Write(const void* Buffer, std::int64_t Count) {
    if (OpenMode == bomRead) throw ECVXException(10115, "Cannot write to read only stream");
    const std::int64_t n = TemporaryStream->Write(Buffer, Count);
    Position = TemporaryStream->Position();
    SetModified(true);
    return n;
}

std::int64_t TCVXLocalBLOBStream::Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) {
    Position = TemporaryStream->Seek(Offset, Origin);
    return Position;
}

// A resize is a change like a write: it needs a mode other than bomRead and marks the stream
// modified.
void TCVXLocalBLOBStream::SetSize(std::int64_t NewSize) {
    if (OpenMode == bomRead) throw ECVXException(10116, "Cannot write to read only stream");
    TemporaryStream->SetSize(NewSize);
    SetModified(true);
}

std::int64_t TCVXLocalBLOBStream::Size() { return TemporaryStream->Size(); }

// --- TCVXLocalCursor: set-up ---------------------------------------------------------------

TCVXLocalCursor::TCVXLocalCursor() { IndexID = -1; }

TCVXLocalCursor::~TCVXLocalCursor() {
    // CloseTable rethrows the first failure of its clean-up, and that must not leave a destructor.
    try {
        if (TableData) CloseTable();
    } catch (...) {
    }
}

// With a local session its database always wins, and a null one raises 20151 even if the cursor
// still has a DatabaseData from before. The result is stored in the cursor because LocksNeeded and
// FreeTableObjectIfUnused read it there.
TCVXDatabaseData& TCVXLocalCursor::SessionDatabase() {
    auto* local = dynamic_cast<TCVXLocalSession*>(Session);
    TCVXDatabaseData* data = local ? local->DatabaseData() : DatabaseData;
    if (!data) throw ECVXException(20151, "Pointer is nil");
    DatabaseData = data;
    return *data;
}

// The caller passes the code, so the number in the error tells which kind of call was made on a
// closed cursor.
TCVXTableData& TCVXLocalCursor::CheckedTable(std::int32_t Code, const char* Message) const {
    if (!TableData) throw ECVXException(Code, Message);
    return *TableData;
}

// Locks between sessions matter only when a database is known, it is open in multi-user mode and
// the table lies on disk. In every other case the change methods skip both the locking and the
// unlocking.
bool TCVXLocalCursor::LocksNeeded() const {
    return DatabaseData && DatabaseData->MultiUser && DiskData() != nullptr;
}

// Must follow each assignment to TableData, as it does in both open methods and in CloseTable;
// otherwise the cached kind of the former table would be used for the new one.
void TCVXLocalCursor::ForgetTableKind() {
    // Another table object may come at the same address.
    FKindOf = nullptr;
    FDiskData = nullptr;
    FTemporaryData = false;
}

void TCVXLocalCursor::NoteTableKind() const {
    // A temporary table (a query's result rows among them) is told by its
    // exact type, which costs less than a search of the class tree (the
    // class is final).
    FTemporaryData = TableData && typeid(*TableData) == typeid(TCVXTemporaryTableData);
    // Null for a closed cursor as well as for a table that is not on disk, since dynamic_cast of a
    // null pointer gives null.
    FDiskData = FTemporaryData ? nullptr : dynamic_cast<TCVXDiskTableData*>(TableData);
    // Keeps the address the two answers above were worked out for.
    FKindOf = TableData;
}

bool TCVXLocalCursor::InTransaction() const { return Session && Session->InTransaction; }
std::int32_t TCVXLocalCursor::SessionID() const { return Session ? Session->SessionID : 0; }
bool TCVXLocalCursor::IsTemporaryTable() const { return Temporary || TemporaryData(); }

// The id is copied byte by byte because BookmarkOffset follows the last field and need not be
// aligned for the structure.
TCVXPageItemID TCVXLocalCursor::BufferRecordID(const std::uint8_t* Buffer) const {
    TCVXPageItemID id;
    std::memcpy(&id, Buffer + BookmarkOffset, sizeof id);
    return id;
}

// Writes the whole bookmark: the record id and, right behind it, one flag byte.
// InternalInitFieldDefs reserves 7 bytes for this after the last field.
void TCVXLocalCursor::SetBufferRecordID(std::uint8_t* Buffer, const TCVXPageItemID& RecordID,
                                        std::uint8_t Flag) const {
    std::memcpy(Buffer + BookmarkOffset, &RecordID, sizeof RecordID);
    Buffer[BookmarkOffset + sizeof RecordID] = Flag;
}

// --- Table operations ------------------------------------------------------------------

void TCVXLocalCursor::CloseAfterTableOperation() {
    // Either sign is enough, so a cursor left half open by a failed operation is closed too.
    if (IsOpen || TableData) CloseTable();
    // CloseTable returns at once when TableData is null, so the flag has to be cleared here for
    // that case.
    IsOpen = false;
}

void TCVXLocalCursor::FreeTableObjectIfUnused(TCVXTableData* Table) {
    if (!Table || !DatabaseData) return;
    // Only the address is compared until the object is known to live: a
    // memory or temporary table object may have freed itself already.
    for (const auto& t : DatabaseData->TableDataList())
        if (t.get() == Table) {
            // A table object is shared by all cursors on its CursorList, so it may go only when
            // that list is empty.
            if (Table->CursorList().empty()) DatabaseData->FreeTableData(Table);
            // Leaves the loop at once, because freeing the table may change the list being walked.
            return;
        }
}

void TCVXLocalCursor::CreateTable(const TCVXFieldDefs& aFieldDefs, const TCVXIndexDefs& aIndexDefs,
                                  const TCVXConstraintDefs& aConstraintDefs) {
    // The cursor is closed again when this returns; the caller opens it separately to use the new
    // table.
    TableOperation([&](TCVXDatabaseData& db) {
        // Creating replaces: a table of the same name, whether the database or the session knows
        // it, is deleted first. DeleteTable is a table operation of its own, so the database lock
        // is taken a second time inside the first.
        if (db.TableExists(TableName) || (Session && Session->TableExists(TableName))) DeleteTable();
        TCVXTableData& table = db.FindOrCreateTableData(*this);
        table.CreateTable(this, aFieldDefs, aIndexDefs, aConstraintDefs);
        // Only a disk table's object is dropped after creation, as an open can make a new one. An
        // object of another kind stays listed, because OpenTableByFieldDefs has to find it with
        // FindTableData.
        if (dynamic_cast<TCVXDiskTableData*>(&table)) FreeTableObjectIfUnused(&table);
    });
}

void TCVXLocalCursor::DeleteTable() {
    TableOperation([&](TCVXDatabaseData& db) {
        TCVXTableData& table = ExistingTable(db, 20132);
        // The session forgets the last auto-increment values of the table's columns.
        if (Session && table.FieldManager()) {
            // This has to happen before the table is deleted, since the column object ids come
            // from its field definitions.
            const TCVXFieldDefs& defs = table.FieldManager()->FieldDefs();
            for (std::int32_t i = 0; i < defs.Count(); ++i) Session->DeleteObject(defs.GetDef(i).ObjectID);
        }
        table.DeleteTable(this, false);
        // A memory or temporary table object frees itself; a disk one is dropped here.
        FreeTableObjectIfUnused(&table);
    });
}

void TCVXLocalCursor::EmptyTable() {
    TableOperation([&](TCVXDatabaseData& db) {
        TCVXTableData& table = ExistingTable(db, 20133);
        table.EmptyTable(this);
        if (dynamic_cast<TCVXDiskTableData*>(&table)) FreeTableObjectIfUnused(&table);
    });
}

void TCVXLocalCursor::RenameTable(const rtl::String& NewTableName) {
    TableOperation([&](TCVXDatabaseData& db) {
        auto exists = [&](const rtl::String& Name) { return Session ? Session->TableExists(Name) : db.TableExists(Name); };
        if (!exists(TableName)) throw ECVXException(20134, "Table '%s' not found", {Text(TableName)});
        // Comparing without ASCII case lets a rename change only the letters' case: from "orders"
        // to "Orders" the new name may already be found as existing, yet it is the same table.
        if (UpperAscii(TableName) != UpperAscii(NewTableName) && exists(NewTableName))
            throw ECVXException(30451, "Table %s already exists", {Text(NewTableName)});
        // The comparison is exact here, so only a name identical in every character is refused.
        if (TableName == NewTableName)
            throw ECVXException(30452, "Cannot rename table '%s' into itself", {Text(TableName)});
        TCVXTableData& table = ExistingTable(db, 20134);
        table.RenameTable(NewTableName, this);
        // Set only after the table accepted the new name; if the rename raises, the cursor keeps
        // the name under which the table still exists.
        TableName = NewTableName;
        if (dynamic_cast<TCVXDiskTableData*>(&table)) FreeTableObjectIfUnused(&table);
    });
}

// The frame around create, delete, empty and rename. Idle cursors are released first, then the
// database lock is held throughout, and the cursor is closed before the operation and again after
// it, on success as on failure. Operation can therefore rely on starting with a closed cursor, and
// callers on ending with one.
void TCVXLocalCursor::TableOperation(const std::function<void(TCVXDatabaseData&)>& Operation) {
    ReleaseIdleCursorsOf(TableName);
    TCVXDatabaseData& db = SessionDatabase();
    TCVXDatabaseLock lock(db);
    CloseAfterTableOperation();
    try {
        Operation(db);
    } catch (...) {
        CloseAfterTableOperation();
        throw;
    }
    CloseAfterTableOperation();
}

// Existence is checked first because FindOrCreateTableData would make an object even for a table
// that does not exist. The caller's code tells which operation missed the table.
TCVXTableData& TCVXLocalCursor::ExistingTable(TCVXDatabaseData& db, std::int32_t NotFoundCode) {
    if (!(Session ? Session->TableExists(TableName) : db.TableExists(TableName)))
        throw ECVXException(NotFoundCode, "Table '%s' not found", {Text(TableName)});
    TCVXTableData* table = db.FindTableData(*this);
    return table ? *table : db.FindOrCreateTableData(*this);
}

// Copies the table's definitions and derives the layout of every record buffer from them. It must
// run after TableData is set and before any buffer is allocated, since the sizes come from here.
void TCVXLocalCursor::InternalInitFieldDefs() {
    TCVXTableData& table = CheckedTable(10260, "Nil pointer occured");
    const TCVXFieldDefs& tableFields = table.FieldManager()->FieldDefs();
    FieldDefs.Assign(tableFields);
    FieldDefs.RecalcFieldOffsets();
    const std::int32_t n = FieldDefs.Count();
    if (n > 0) {
        FieldValuesOffset = FieldDefs.GetDef(0).MemoryOffset;
        const TCVXFieldDef& last = FieldDefs.GetDef(n - 1);
        BookmarkOffset = last.MemoryOffset + last.MemoryDataSize;
    } else {
        // Without fields the buffer consists of the bookmark alone, and the record size comes to
        // 7.
        FieldValuesOffset = 0;
        BookmarkOffset = 0;
    }
    KeyOffset = BookmarkOffset;
    KeyBufferSize = BookmarkOffset + 6;
    // The bookmark follows the last field. With that field at offset 20 and 4 bytes long,
    // BookmarkOffset is 24, bytes 24 to 29 hold the record id, byte 30 the flag, KeyBufferSize is
    // 30 and RecordBufferSize 31.
    RecordSize = RecordBufferSize = CalculatedFieldsOffset = BookmarkOffset + 7;
    // While a projection is being set, the visible fields are the projection's own and must
    // survive a reinitialisation; CloseTable spares them for the same reason.
    if (!SettingProjection) {
        VisibleFieldDefs.Assign(tableFields);
        VisibleFieldDefs.RecalcFieldOffsets();
        // Without a projection each visible field stands for the table field of the same number.
        // Code that receives a visible number goes through FieldNoReference to reach the table's
        // field.
        for (std::int32_t i = 0; i < VisibleFieldDefs.Count(); ++i) VisibleFieldDefs.GetDef(i).FieldNoReference = i;
    }
    if (table.ConstraintManager()) ConstraintDefs.Assign(table.ConstraintManager()->ConstraintDefs());
}

void TCVXLocalCursor::OpenTableByFieldDefs(const TCVXFieldDefs&, const TCVXIndexDefs&, const TCVXConstraintDefs&) {
    // Opening an open cursor changes nothing. The three definition arguments are not used either;
    // the definitions come from the table itself.
    if (IsOpen) return;
    // Idle cursors on the table would stand in the way of an exclusive open, so they are released
    // before the database lock is taken.
    if (Exclusive) ReleaseIdleCursorsOf(TableName);
    TCVXDatabaseData& db = SessionDatabase();
    TCVXDatabaseLock lock(db);
    TCVXTableData* table = db.FindTableData(*this);
    if (!table) {
        if (!db.PageManager() && !dynamic_cast<TCVXLocalSession*>(Session)) {
            // not a disk database known to the session: fall through to the check below
        }
        const auto* local = dynamic_cast<TCVXLocalSession*>(Session);
        // A new table object may be made only for a disk database. A table of another kind exists
        // only as an object already listed, so not finding it means there is no such table.
        if (!(local && local->DiskDatabase()))
            throw ECVXException(10028, "Table not found, table name = %s", {Text(TableName)});
        table = &db.CreateTableData(*this);
    }
    // Set before OpenTable so that the open itself already sees it.
    table->IsRepairing = IsRepairing;
    try {
        table->OpenTable(*this);
    } catch (...) {
        // TableData is not set yet, so the cursor simply stays closed. The disk table object,
        // perhaps made just above, is freed unless another cursor uses it.
        if (dynamic_cast<TCVXDiskTableData*>(table)) FreeTableObjectIfUnused(table);
        throw;
    }
    TableData = table;
    ForgetTableKind();
    FirstPosition = true;
    LastPosition = false;
    IndexDefs.Assign(table->IndexManager()->IndexDefs());
    BLOBStreams.clear();
    // The bitmap is tied to the table object, so it is built after TableData is set and dropped
    // again in CloseTable.
    RecordBitmap = std::make_unique<TCVXRecordBitmap>(TableData);
    IsOpen = true;
}

void TCVXLocalCursor::OpenTable(TCVXTableData& aTableData) {
    if (IsOpen) return;
    // The table object is given here, so its own database is used and the session is not asked.
    DatabaseData = &aTableData.DatabaseData();
    TCVXDatabaseLock lock(*DatabaseData);
    aTableData.IsRepairing = IsRepairing;
    aTableData.OpenTable(*this);
    TableData = &aTableData;
    ForgetTableKind();
    FirstPosition = true;
    LastPosition = false;
    IndexDefs.Assign(aTableData.IndexManager()->IndexDefs());
    BLOBStreams.clear();
    // Needs TableData, which was set above; without it this raises 10260.
    InternalInitFieldDefs();
    RecordBitmap = std::make_unique<TCVXRecordBitmap>(TableData);
    IsOpen = true;
}

// Closing a closed cursor does nothing. Each clean-up step runs even if an earlier one failed; the
// first failure is kept and rethrown once the cursor is fully closed.
void TCVXLocalCursor::CloseTable() {
    if (!TableData) return;
    TCVXDatabaseData& db = TableData->DatabaseData();
    TCVXDatabaseLock lock(db);
    TCVXTableData* table = TableData;
    std::exception_ptr failure;
    try {
        // The streams go before the table, because closing a stream that writes stores its content
        // into the record buffer through TableData.
        ClearBLOBStreams(false);
    } catch (...) {
        failure = std::current_exception();
    }
    BLOBStreams.clear();
    try {
        table->CloseTable(*this);
    } catch (...) {
        // Only the first failure is kept; a later one is often just its consequence.
        if (!failure) failure = std::current_exception();
    }
    TableData = nullptr;
    ForgetTableKind();
    if (dynamic_cast<TCVXDiskTableData*>(table)) {
        // FreeTableObjectIfUnused searches the list of DatabaseData, so that must be the database
        // this table belongs to.
        DatabaseData = &db;
        FreeTableObjectIfUnused(table);
    }
    RecordBitmap.reset();
    EqualRunWalk.reset();
    FilterExpression.reset();
    FieldDefs.Clear();
    if (!SettingProjection) VisibleFieldDefs.Clear();
    IndexDefs.Clear();
    ConstraintDefs.Clear();
    IsOpen = false;
    // Comes last, so the caller sees the error on a cursor that is already closed and can be
    // opened again.
    if (failure) std::rethrow_exception(failure);
}

// --- Delegations -------------------------------------------------------------------------

void TCVXLocalCursor::LockTableData() { CheckedTable(10260, "Nil pointer occured").Lock(); }
void TCVXLocalCursor::UnlockTableData() { CheckedTable(10261, "Nil pointer occured").Unlock(); }

bool TCVXLocalCursor::LockTable(TCVXLockType LockType, std::int32_t TryCount, std::int32_t Delay,
                                bool AllowXIRWAfterSIRW) {
    CheckedTable(20221, "Pointer is nil");
    TCVXDiskTableData* disk = DiskData();
    // A table that is not on disk has no locks to take, so the request counts as granted.
    // UnlockTable and the two Try methods answer in the same way.
    if (!disk) return true;
    return disk->LockTable(SessionID(), LockType, TryCount, Delay, AllowXIRWAfterSIRW);
}

bool TCVXLocalCursor::UnlockTable(TCVXLockType LockType, bool IgnoreIfNoLock) {
    CheckedTable(20222, "Pointer is nil");
    TCVXDiskTableData* disk = DiskData();
    if (!disk) return true;
    return disk->UnlockTable(SessionID(), LockType, IgnoreIfNoLock);
}

// Asks for the lock once per attempt with no wait inside the lock call and sleeps here instead, so
// the table data lock can be given up meanwhile. With 900 attempts and a delay of 100 ms there are
// 899 sleeps, about 90 seconds in all. Zero attempts give False for a disk table.
bool TCVXLocalCursor::TryTableLock(TCVXLockType LockType, std::int32_t Attempts, std::int32_t Delay,
                                   bool AllowXIRWAfterSIRW, bool LeaveTableData) {
    TCVXDiskTableData* disk = DiskData();
    if (!disk) return true;
    for (std::int32_t attempt = 0; attempt < Attempts; ++attempt) {
        if (disk->LockTable(SessionID(), LockType, 1, 0, AllowXIRWAfterSIRW)) return true;
        // No sleep after the last refusal, since nothing would be tried after it.
        if (attempt + 1 == Attempts) break;
        // Lets other threads use the table during the wait, perhaps the very one that has to
        // release the lock. What the table data lock guards may have changed by the time it is
        // taken again.
        if (LeaveTableData) UnlockTableData();
        Sleeper->Sleep(Delay);
        if (LeaveTableData) LockTableData();
    }
    return false;
}

// Keeps the table data lock during its sleeps, so the waits are kept short: callers pass 15
// attempts at 100 ms, at most 1.4 seconds.
bool TCVXLocalCursor::TryRecordLock(const TCVXPageItemID& RecordID, std::int32_t Attempts, std::int32_t Delay) {
    TCVXDiskTableData* disk = DiskData();
    if (!disk) return true;
    for (std::int32_t attempt = 0; attempt < Attempts; ++attempt) {
        if (disk->LockRecord(SessionID(), RecordID, 1, 0)) return true;
        if (attempt + 1 < Attempts) Sleeper->Sleep(Delay);
    }
    return false;
}

void TCVXLocalCursor::UnlockRecord(const TCVXPageItemID& RecordID) {
    if (TCVXDiskTableData* disk = DiskData()) disk->UnlockRecord(SessionID(), RecordID);
}

void TCVXLocalCursor::RenameField(const rtl::String& FieldName, const rtl::String& NewFieldName) {
    ReleaseIdleCursorsOf(TableName);
    CheckedTable(10260, "Nil pointer occured").RenameField(FieldName, NewFieldName);
}

// Fills the buffer only up to BookmarkOffset; the bookmark behind it is left as it was. With a
// null bitmap of 2 bytes and BookmarkOffset 24, bytes 0 and 1 become 0xFF, which makes every field
// null, and bytes 2 to 23 become 0.
void TCVXLocalCursor::InternalInitRecord(std::uint8_t* RecordBuffer, bool InsertMode) {
    const std::int32_t nullBytes = FieldDefs.GetNullBitmapSize();
    std::memset(RecordBuffer, 0xFF, static_cast<std::size_t>(nullBytes));
    if (BookmarkOffset > nullBytes)
        std::memset(RecordBuffer + nullBytes, 0, static_cast<std::size_t>(BookmarkOffset - nullBytes));
    // Defaults come after the clearing, which would otherwise wipe them, and only for a record
    // about to be inserted.
    if (InsertMode && !Temporary && TableData && TableData->FieldManager())
        TableData->FieldManager()->ApplyDefaultValuesToRecordBuffer(Session, RecordBuffer);
}

// The cursor works with its own copies of the definitions, which go stale when an index is added
// or removed.
void TCVXLocalCursor::RefreshDefinitions() {
    if (!TableData) return;
    IndexDefs.Assign(TableData->IndexManager()->IndexDefs());
    if (TableData->ConstraintManager()) ConstraintDefs.Assign(TableData->ConstraintManager()->ConstraintDefs());
}

TCVXIndexDefs& TCVXLocalCursor::GetIndexDefs() {
    // Copied afresh on each call, because another cursor may have changed the table's indexes. The
    // reference returned is to the cursor's copy, which the next call overwrites.
    if (TableData && TableData->IndexManager()) IndexDefs.Assign(TableData->IndexManager()->IndexDefs());
    return IndexDefs;
}

void TCVXLocalCursor::AddIndex(TCVXIndexDef& IndexDef) {
    ReleaseIdleCursorsOf(TableName);
    TCVXTableData& table = CheckedTable(10260, "Nil pointer occured");
    // The name is looked up in the cursor's copy of the definitions; RefreshDefinitions below
    // keeps that copy current for the next call.
    if (IndexDefs.GetIndexDefByName(IndexDef.Name()))
        throw ECVXException(20022, "Cannot create index '%s'. Index already exists", {IndexDef.Name()});
    table.AddIndex(IndexDef, this);
    RefreshDefinitions();
}

void TCVXLocalCursor::DeleteIndex(const rtl::String& Name) {
    ReleaseIdleCursorsOf(TableName);
    TCVXTableData& table = CheckedTable(10260, "Nil pointer occured");
    const TCVXIndexDef* def = IndexDefs.GetIndexDefByName(rtl::UnicodeToAnsi(Name));
    if (!def) throw ECVXException(20021, "Cannot delete index '%s'. Index not found", {Text(Name)});
    // The table deletes by object id, so the name is resolved first, and an unknown name raises
    // 20021 before anything changes.
    table.DeleteIndex(def->ObjectID, this);
    RefreshDefinitions();
}

void TCVXLocalCursor::DeleteAllIndexes() {
    ReleaseIdleCursorsOf(TableName);
    CheckedTable(10260, "Nil pointer occured").DeleteAllIndexes(this);
    RefreshDefinitions();
}

// Turns names shown by a projection into the table's own, as indexes are built on table fields. If
// the table field "Id" is shown as "Code" and no table field is called "Code", then "Code" becomes
// "Id".
void TCVXLocalCursor::ReplaceNamesByTableFields(rtl::TStringList& Names) const {
    for (std::int32_t i = 0; i < Names.Count(); ++i) {
        const rtl::AnsiString name = rtl::UnicodeToAnsi(Names[i]);
        // A table field of that name takes precedence over a visible one, so the name stays.
        if (FieldDefs.GetFieldDefByName(name)) continue;
        const TCVXFieldDef* visible = VisibleFieldDefs.GetFieldDefByName(name);
        // A name that matches no visible field, or one without a valid reference, is left as it is
        // for the table to deal with.
        if (visible && visible->FieldNoReference >= 0 && visible->FieldNoReference < FieldDefs.Count())
            Names[i] = rtl::AnsiToUnicode(FieldDefs.GetDef(visible->FieldNoReference).Name());
    }
}

rtl::String TCVXLocalCursor::FindOrCreateIndex(const rtl::TStringList& FieldNamesList,
                                               const rtl::TStringList& AscDescList,
                                               const rtl::TStringList& CaseSensitivityList, bool& IsCreated) {
    TCVXTableData& table = CheckedTable(10260, "Nil pointer occured");
    // The caller's list is constant, so the names are replaced in a copy.
    rtl::TStringList names = FieldNamesList;
    ReplaceNamesByTableFields(names);
    rtl::String result = table.FindOrCreateIndex(*this, names, AscDescList, CaseSensitivityList, IsCreated);
    // The call may have created an index, so the cursor's copy is renewed whether or not it did.
    IndexDefs.Assign(table.IndexManager()->IndexDefs());
    return result;
}

bool TCVXLocalCursor::IndexExists(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                                  const rtl::TStringList& CaseSensitivityList) {
    TCVXTableData& table = CheckedTable(10260, "Nil pointer occured");
    rtl::TStringList names = FieldNamesList;
    ReplaceNamesByTableFields(names);
    return table.IndexExists(*this, names, AscDescList, CaseSensitivityList);
}

// Tries the cheapest way first: a null, then a plain copy of bytes, then a direct transfer of BLOB
// data, and last a conversion through a variant. It changes only the destination cursor's current
// buffer.
void TCVXLocalCursor::CopyFieldValue(std::int32_t SrcFieldNo, bool DirectAccess, std::int32_t DestFieldNo,
                                     TCVXCursor& DestCursor) {
    // DirectAccess decides how SrcFieldNo is counted: as a table field number or as a visible one.
    // DestFieldNo is always a visible number.
    const TCVXFieldDefs& srcDefs = DirectAccess ? FieldDefs : VisibleFieldDefs;
    if (SrcFieldNo < 0 || SrcFieldNo >= srcDefs.Count())
        throw ECVXException(10501, "Invalid field number - FieldNo = %d, FieldCount = %d",
                            {SrcFieldNo, srcDefs.Count()});
    if (DestFieldNo < 0 || DestFieldNo >= DestCursor.VisibleFieldDefs.Count())
        throw ECVXException(10502, "Invalid field number - FieldNo = %d, FieldCount = %d",
                            {DestFieldNo, DestCursor.VisibleFieldDefs.Count()});
    const std::int32_t srcNo = DirectAccess ? SrcFieldNo : srcDefs.GetDef(SrcFieldNo).FieldNoReference;
    const std::int32_t destNo = DestCursor.VisibleFieldDefs.GetDef(DestFieldNo).FieldNoReference;
    const TCVXFieldDef& src = FieldDefs.GetDef(srcNo);
    const TCVXFieldDef& dest = DestCursor.FieldDefs.GetDef(destNo);
    std::uint8_t* destBuffer = DestCursor.CurrentRecordBuffer;
    // Nulls are settled first, so the ways below can assume that there is a value.
    if (IsFieldNull(CurrentRecordBuffer, srcNo)) {
        SetFieldNull(destBuffer, destNo, true);
        return;
    }
    // Bytes can be copied only when type and size both agree. Two fields of one type with sizes 21
    // and 31 go through the variant, as a raw copy could run past the smaller one.
    if (src.BaseFieldType == dest.BaseFieldType && !IsBLOBFieldType(src.BaseFieldType) &&
        src.MemoryDataSize == dest.MemoryDataSize) {
        SetFieldNull(destBuffer, destNo, false);
        std::memcpy(destBuffer + dest.MemoryOffset, CurrentRecordBuffer + src.MemoryOffset,
                    static_cast<std::size_t>(src.MemoryDataSize));
        return;
    }
    // The direct way needs both tables, so it serves only when the destination is a local cursor
    // too and both are open. Other BLOB copies go through the variant below.
    auto* destLocal = dynamic_cast<TCVXLocalCursor*>(&DestCursor);
    if (IsBLOBFieldType(src.BaseFieldType) && destLocal && destLocal->TableData && TableData) {
        TCVXPartialTemporaryBLOBDescriptor descriptor;
        std::uint8_t* data = nullptr;
        TableData->GetDirectBlobData(*this, srcNo, CurrentRecordBuffer, descriptor, data);
        try {
            destLocal->TableData->SetDirectBlobData(DestCursor, destNo, destBuffer, descriptor, data);
        } catch (...) {
            // The source table handed out the data and has to take it back, on failure as on
            // success.
            TableData->FreeDirectBlobData(*this, srcNo, CurrentRecordBuffer, descriptor, data);
            throw;
        }
        TableData->FreeDirectBlobData(*this, srcNo, CurrentRecordBuffer, descriptor, data);
        return;
    }
    TCVXVariant value;
    // srcNo is already a table field number, hence direct access. DestFieldNo is still a visible
    // number, hence none on the other side.
    GetFieldValue(value, srcNo, true);
    DestCursor.SetFieldValue(value, DestFieldNo, false);
}

void TCVXLocalCursor::FreeRecordBuffer(std::uint8_t*& Buffer) {
    if (!Buffer) return;
    // BLOB data cached for this buffer is reached through it, so it must be released before the
    // base class takes the buffer away.
    if (TableData) TableData->ClearBlobsCacheInRecordBuffer(Buffer);
    TCVXCursor::FreeRecordBuffer(Buffer);
}

std::int64_t TCVXLocalCursor::GetRecordCount() {
    return CheckedTable(10260, "Nil pointer occured").GetRecordCount(*this);
}

TCVXGetRecordResult TCVXLocalCursor::GetRecordBuffer(TCVXGetRecordMode GetRecordMode) {
    // Every table's GetRecordBuffer holds the database's lock while it reads;
    // a step takes it once, not twice.
    const TCVXGetRecordResult result =
        CheckedTable(10260, "Nil pointer occured").GetRecordBuffer(*this, GetRecordMode);
    // The record's id goes to the bookmark of the cursor's buffer.
    if (result == grrOK && CurrentRecordBuffer)
        std::memcpy(CurrentRecordBuffer + BookmarkOffset, &CurrentRecordID, sizeof CurrentRecordID);
    return result;
}

// Without an open table this and the next three methods answer False, where the other delegations
// raise 10260.
bool TCVXLocalCursor::ScanIndexKeys(const rtl::String& IndexName, const TCVXIndex::TKeyVisit& Visit,
                                    bool Backward) {
    return TableData && TableData->ScanIndexKeys(*this, IndexName, Visit, Backward);
}

bool TCVXLocalCursor::ScanIndexEntries(const rtl::String& IndexName, const TCVXIndex::TEntryVisit& Visit) {
    return TableData && TableData->ScanIndexEntries(*this, IndexName, Visit);
}

bool TCVXLocalCursor::CountIndexKeysWanted(const rtl::String& IndexName, const std::vector<std::int64_t>& Wanted,
                                           const TCVXIndex::TWantedKeyVisit& Visit) {
    return TableData && TableData->CountIndexKeysWanted(*this, IndexName, Wanted, Visit);
}

bool TCVXLocalCursor::ScanStoredRecords(const TStoredRecordVisit& Visit, TCVXGetRecordResult& Result) {
    return TableData && TableData->ScanStoredRecords(*this, Visit, Result);
}

bool TCVXLocalCursor::GetViewRecordIDs(std::vector<TCVXPageItemID>& RecordIDs) {
    return CheckedTable(10260, "Nil pointer occured").GetViewRecordIDs(*this, RecordIDs);
}

bool TCVXLocalCursor::GetKeyRecordIDs(std::int32_t FieldNo, const TCVXVariant& Key,
                                      std::vector<TCVXPageItemID>& RecordIDs) {
    return CheckedTable(10260, "Nil pointer occured").GetKeyRecordIDs(*this, FieldNo, Key, RecordIDs);
}

bool TCVXLocalCursor::ShowKeyRecords(std::int32_t FieldNo, const TCVXVariant& Key) {
    return CheckedTable(10260, "Nil pointer occured").ShowKeyRecords(*this, FieldNo, Key);
}

int TCVXLocalCursor::ReadKeyRecord(std::int32_t FieldNo, const TCVXVariant& Key, std::uint8_t* Record) {
    const int read = CheckedTable(10260, "Nil pointer occured").ReadKeyRecord(*this, FieldNo, Key, Record);
    // The record's id goes to the bookmark of the buffer, as a step leaves it.
    if (read == 1) std::memcpy(Record + BookmarkOffset, &CurrentRecordID, sizeof CurrentRecordID);
    return read;
}

// Made for reading many keys of one field: the caller keeps LookUp between calls, and the
// preparation is repeated only when the cursor, the table or the field differs from the one it was
// made for. Returns -1 when the table cannot prepare such a look-up.
int TCVXLocalCursor::ReadKeyRecord(TCVXKeyLookUp& LookUp, std::int32_t FieldNo, std::int64_t Key,
                                   std::uint8_t* Record) {
    TCVXTableData& table = CheckedTable(10260, "Nil pointer occured");
    if ((LookUp.Cursor != this || LookUp.Table != &table || LookUp.FieldNo != FieldNo) &&
        !table.PrepareKeyLookUp(*this, FieldNo, LookUp))
        return -1;
    const int read = table.ReadKeyRecord(*this, LookUp, Key, Record);
    if (read == 1) std::memcpy(Record + BookmarkOffset, &CurrentRecordID, sizeof CurrentRecordID);
    return read;
}

void TCVXLocalCursor::SetRecNo(std::int64_t RecNo) { CheckedTable(10260, "Nil pointer occured").SetRecNo(*this, RecNo); }
bool TCVXLocalCursor::RecordIDsAtRecNos(std::span<const std::int64_t> RecNos, std::vector<TCVXPageItemID>& RecordIDs) {
    return CheckedTable(10260, "Nil pointer occured").RecordIDsAtRecNos(*this, RecNos, RecordIDs);
}
std::int64_t TCVXLocalCursor::GetRecNo() { return CheckedTable(10260, "Nil pointer occured").GetRecNo(*this); }

// Gives -1, 0 or 1. With an index set, the index columns decide and equal keys fall back to the
// record ids; without one, or if its definition is gone, the ids decide alone. Ids on page 7 with
// items 2 and 5 give -1.
int TCVXLocalCursor::CompareRecordsOrder(const TCVXPageItemID& RecordID1, const TCVXPageItemID& RecordID2) {
    if (IndexID != -1 && TableData) {
        const TCVXIndexDef* def =
            static_cast<const TCVXIndexDef*>(TableData->IndexManager()->IndexDefs().GetDefByObjectId(IndexID));
        if (def) {
            // Reading the two records moves the cursor, so its position and its buffer pointer are
            // both saved here and put back on every way out, exceptions included.
            const TCVXCursorPosition saved = SavePosition();
            std::uint8_t* savedCurrent = CurrentRecordBuffer;
            TCVXRecordBuffer b1(RecordBufferSize), b2(RecordBufferSize);
            std::memset(b1.Data(), 0, static_cast<std::size_t>(RecordBufferSize));
            std::memset(b2.Data(), 0, static_cast<std::size_t>(RecordBufferSize));
            auto read = [&](const TCVXPageItemID& Id, std::uint8_t* Buffer) {
                CurrentRecordBuffer = Buffer;
                CurrentRecordID = Id;
                FirstPosition = LastPosition = false;
                TCVXNavigationInfo info;
                info.GetRecordMode = grmCurrent;
                info.RecordID = Id;
                info.RecordBuffer = Buffer;
                // Reads by record id straight from the record manager, so the cursor's order plays
                // no part in finding the record.
                TableData->RecordManager()->GetRecordBuffer(SessionID(), info);
                return info.GetRecordResult == grrOK;
            };
            int result = 0;
            bool decided = false;
            try {
                if (!read(RecordID1, b1.Data())) {
                    // A record that cannot be read sorts before the other one; if neither can be
                    // read, the first is the one that counts.
                    result = -1;
                    decided = true;
                } else if (!read(RecordID2, b2.Data())) {
                    result = 1;
                    decided = true;
                } else {
                    result = CompareRecordBuffersByIndexDef(FieldDefs, *def, b1.Data(), b2.Data(),
                                                            static_cast<std::int32_t>(def->ColumnCount()));
                    decided = result != 0;
                }
            } catch (...) {
                CurrentRecordBuffer = savedCurrent;
                RestorePosition(saved);
                throw;
            }
            CurrentRecordBuffer = savedCurrent;
            RestorePosition(saved);
            if (decided) return result < 0 ? -1 : 1;
        }
    }
    if (RecordID1.PageNo != RecordID2.PageNo) return RecordID1.PageNo < RecordID2.PageNo ? -1 : 1;
    if (RecordID1.PageItemNo != RecordID2.PageItemNo) return RecordID1.PageItemNo < RecordID2.PageItemNo ? -1 : 1;
    return 0;
}

// Only the position flags change here and in InternalLast; no record is read.
void TCVXLocalCursor::InternalFirst() {
    FirstPosition = true;
    LastPosition = false;
}

void TCVXLocalCursor::InternalLast() {
    FirstPosition = false;
    LastPosition = true;
}

// Reads the record at CurrentRecordID as now stored into Buffer, without touching the user's
// buffer. The table reads into CurrentRecordBuffer, so that pointer is swapped for the call and
// restored on every way out. The caller must clear the BLOB cache of Buffer before letting it go.
bool TCVXLocalCursor::ReReadCurrent(std::uint8_t* Buffer) {
    // Leftover bytes in a fresh buffer could otherwise be taken for field content.
    std::memset(Buffer, 0, static_cast<std::size_t>(RecordBufferSize));
    std::uint8_t* current = std::exchange(CurrentRecordBuffer, Buffer);
    TCVXGetRecordResult result = grrError;
    try {
        result = TableData->GetRecordBuffer(*this, grmCurrent);
    } catch (...) {
        CurrentRecordBuffer = current;
        throw;
    }
    CurrentRecordBuffer = current;
    std::memcpy(Buffer + BookmarkOffset, &CurrentRecordID, sizeof CurrentRecordID);
    return result == grrOK;
}

// --- Record changes ----------------------------------------------------------------------

void TCVXLocalCursor::InternalEdit() {
    // On success both the table lock and the record lock stay held until InternalPost or
    // InternalCancel. On refusal ErrorCode tells why: -9 temporary table, -13 table lock, -12
    // record lock, -6 record not readable, -4 record changed since the user read it, -8 an
    // exception.
    TTableDataLock lock(*this);
    ErrorCode = 0;
    ErrorMessage.clear();
    if (IsTemporaryTable()) {
        ErrorCode = -9;
        return;
    }
    const bool locks = LocksNeeded();
    // In a transaction the edit takes XIRW, which post and cancel leave in place. Outside one it
    // takes SIRW, which both of them release.
    const TCVXLockType lockType = InTransaction() ? ltXIRW : ltSIRW;
    if (locks) {
        if (!TryTableLock(lockType, 900, 100, true, false)) {
            ErrorCode = -13;
            return;
        }
        if (!TryRecordLock(CurrentRecordID, 15, 100)) {
            // The table lock was already granted, so it is given back before reporting that the
            // record is taken.
            UnlockTable(lockType, true);
            ErrorCode = -12;
            return;
        }
    }
    try {
        // Only other sessions can have changed the record unseen, so without locks the check is
        // left to InternalPost.
        if (locks) {
            TCVXRecordBuffer stored(RecordBufferSize);
            if (!ReReadCurrent(stored.Data()))
                ErrorCode = -6;
            else if (!TableData->FieldManager()->CompareRecordBuffers(stored.Data(), CurrentRecordBuffer))
                ErrorCode = -4;
            // The temporary buffer is about to go, and BLOB data cached for it would go astray.
            TableData->ClearBlobsCacheInRecordBuffer(stored.Data());
        }
    } catch (const rtl::Exception& e) {
        ErrorCode = -8;
        ErrorMessage = rtl::AnsiToUnicode(e.Message());
    }
    // A refused edit is followed by neither post nor cancel, so both locks are released here.
    if (ErrorCode != 0 && locks) {
        UnlockRecord(CurrentRecordID);
        UnlockTable(lockType, true);
    }
}

void TCVXLocalCursor::InternalPost(bool ToInsert) {
    // The order is fixed: table lock, autoinc values, constraints, BLOB content, the write itself,
    // then the unlocking. Each step relies on the one before.
    TTableDataLock lock(*this);
    ErrorCode = 0;
    ErrorMessage.clear();
    const bool locks = LocksNeeded();
    const bool inTransaction = InTransaction();
    const TCVXLockType lockType = inTransaction ? ltXIRW : ltRW;
    // The table data lock is left while sleeping, so other threads can finish their work. 2250
    // attempts at 40 ms again give about 90 seconds.
    if (locks && !TryTableLock(lockType, 2250, 40, false, true)) {
        ErrorCode = -13;
        return;
    }
    TCVXDiskTableData* const disk = DiskData();
    const bool temporary = Temporary || TemporaryData();
    try {
        bool checked = true;
        try {
            if (ToInsert) {
                // Another process may have used autoinc values meanwhile, so the stored state is
                // read before new ones are drawn.
                if (disk) disk->RefreshMostUpdated(SessionID());
                TableData->FieldManager()->ApplyAutoincsToRecordBuffer(Session, CurrentRecordBuffer);
            }
            // Checked after the autoinc values are set, so the constraints see the record as it
            // will be stored.
            if (!temporary && TableData->ConstraintManager())
                TableData->ConstraintManager()->CheckConstraints(SessionID(), CurrentRecordBuffer, EditRecordBuffer,
                                                                 ToInsert, CurrentRecordID, true, true);
        } catch (const rtl::Exception& e) {
            ErrorCode = -8;
            ErrorMessage = rtl::AnsiToUnicode(e.Message());
            // Nothing has been written at this point; the write is skipped and ErrorCode -8 lets
            // the user correct the record and post again.
            checked = false;
        }
        if (checked) {
            // Closing the streams that write puts their content into the record buffer, which must
            // be complete before the record is stored.
            if (!BLOBStreams.empty()) ClearBLOBStreams(true);
            if (ToInsert) {
                // A temporary table needs no second turn of the database lock this post holds.
                const bool inserted = TemporaryData()
                                          ? static_cast<TCVXTemporaryTableData*>(TableData)->InsertRecordLocked(*this)
                                          : TableData->InsertRecord(*this);
                if (!inserted)
                    ErrorCode = -1;
                else
                    SetBufferRecordID(CurrentRecordBuffer, CurrentRecordID, 3);
            } else {
                // The bookmark in the buffer names the record being edited; CurrentRecordID may
                // have moved since.
                CurrentRecordID = BufferRecordID(CurrentRecordBuffer);
                TCVXRecordBuffer stored;
                // The indexes take their old keys from the record as stored,
                // whatever way it was had; it is given back in every case.
                struct TStoredGuard {
                    TCVXLocalCursor& C;
                    TCVXRecordBuffer& Stored;
                    // Runs before stored is destroyed, because guard is declared after it, so the
                    // buffer is still valid. It also keeps StoredRecordBuffer from pointing at
                    // freed memory.
                    ~TStoredGuard() {
                        C.StoredRecordBuffer = nullptr;
                        if (Stored.Data()) C.TableData->ClearBlobsCacheInRecordBuffer(Stored.Data());
                    }
                } guard{*this, stored};
                bool same = false;
                // If the caller states that the record is unchanged and no other session can
                // interfere, the buffer saved at the start of the edit stands in for the stored
                // record and a read is spared.
                if (ChangeOfStoredRecord && !locks && EditRecordBuffer) {
                    same = true;
                    StoredRecordBuffer = EditRecordBuffer;
                } else {
                    stored = TCVXRecordBuffer(RecordBufferSize);
                    if (!ReReadCurrent(stored.Data()))
                        ErrorCode = -6;
                    else if (!EditRecordBuffer ||
                             TableData->FieldManager()->CompareRecordBuffers(stored.Data(), EditRecordBuffer))
                        same = true;
                    else
                        ErrorCode = -4;
                    StoredRecordBuffer = stored.Data();
                }
                // The table data lock this post holds is the database's lock.
                if (same && !(disk ? disk->UpdateRecordLocked(*this) : TableData->UpdateRecord(*this)))
                    ErrorCode = -2;
            }
        }
    } catch (const rtl::Exception& e) {
        // A code already set is more exact than the general -1 or -2 and is kept.
        if (ErrorCode == 0) ErrorCode = ToInsert ? -1 : -2;
        ErrorMessage = rtl::AnsiToUnicode(e.Message());
    }
    // An insert that stopped after taking its autoinc values leaves them
    // counted in memory only; the next one reads the stored ones again.
    if (ToInsert && ErrorCode != 0 && disk) disk->ForgetMostUpdated();
    if (locks) {
        // Releases what InternalEdit took. After -8 both locks stay, as the user is still editing
        // and may post again or cancel. In a transaction SIRW was not taken, so its absence is
        // ignored.
        if (!ToInsert && ErrorCode != -8) {
            UnlockRecord(CurrentRecordID);
            UnlockTable(ltSIRW, true);
        }
        // A transaction keeps its XIRW lock after the post; only the RW lock of a single post ends
        // here.
        if (!inTransaction) UnlockTable(ltRW, true);
    }
}

void TCVXLocalCursor::InternalDelete() {
    TTableDataLock lock(*this);
    ErrorCode = 0;
    ErrorMessage.clear();
    const bool locks = LocksNeeded();
    const bool inTransaction = InTransaction();
    const TCVXLockType lockType = inTransaction ? ltXIRW : ltRW;
    // Taken from the buffer the user sees and kept in a local, so the same record is locked,
    // deleted and unlocked whatever happens to CurrentRecordID in between.
    const TCVXPageItemID recordID = BufferRecordID(CurrentRecordBuffer);
    if (locks) {
        if (!TryTableLock(lockType, 900, 100, false, true)) {
            ErrorCode = -13;
            return;
        }
        if (!TryRecordLock(recordID, 15, 100)) {
            UnlockTable(lockType, true);
            ErrorCode = -12;
            return;
        }
    }
    if (IsTemporaryTable()) {
        ErrorCode = -10;
    } else {
        try {
            CurrentRecordID = recordID;
            bool same = false;
            // As in InternalPost, a record known to be unchanged is not read again; here the
            // current buffer itself serves as the stored one.
            if (ChangeOfStoredRecord && !locks) {
                same = true;
                StoredRecordBuffer = CurrentRecordBuffer;
            } else {
                TCVXRecordBuffer stored(RecordBufferSize);
                if (!ReReadCurrent(stored.Data()))
                    ErrorCode = -7;
                else if (TableData->FieldManager()->CompareRecordBuffers(stored.Data(), CurrentRecordBuffer))
                    same = true;
                else
                    ErrorCode = -5;
                // The comparison is done, and the BLOB cache of the buffer must go before the
                // buffer does.
                TableData->ClearBlobsCacheInRecordBuffer(stored.Data());
            }
            struct TStoredGuard {
                TCVXLocalCursor& C;
                // StoredRecordBuffer is valid only during this delete, so it is reset even when
                // DeleteRecord raises.
                ~TStoredGuard() { C.StoredRecordBuffer = nullptr; }
            } guard{*this};
            // Reached with same unset, the record is left alone and ErrorCode already says whether
            // it was unreadable (-7) or changed (-5).
            if (same && !TableData->DeleteRecord(*this)) ErrorCode = -3;
        } catch (const rtl::Exception& e) {
            if (ErrorCode == 0) ErrorCode = -3;
            ErrorMessage = rtl::AnsiToUnicode(e.Message());
        }
    }
    if (locks) {
        // The record lock was taken for this delete alone and is released whatever the outcome; a
        // transaction's XIRW stays.
        UnlockRecord(recordID);
        if (!inTransaction) UnlockTable(lockType, true);
    }
}

void TCVXLocalCursor::InternalCancel(bool ToInsert) {
    TTableDataLock lock(*this);
    ErrorCode = 0;
    // Closing a stream that writes still stores its content in the buffer, so the streams go first
    // and the modified BLOB fields are cleared after them. The other way round, cancelled content
    // would return to the buffer.
    ClearBLOBStreams(true);
    if (auto* disk = dynamic_cast<TCVXDiskTableData*>(TableData))
        disk->ClearModifiedBLOBFieldsInRecordBuffer(CurrentRecordBuffer);
    // An insert holds no locks before its post, so there is nothing to release; an edit gives back
    // what InternalEdit took.
    if (ToInsert) {
        TableData->ClearBLOBFieldsInRecordBuffer(CurrentRecordBuffer);
    } else if (LocksNeeded()) {
        UnlockRecord(CurrentRecordID);
        if (!InTransaction()) UnlockTable(ltSIRW, true);
    }
}

bool TCVXLocalCursor::IsRecordLocked() {
    TTableDataLock lock(*this);
    // Has a side effect: the cursor's current record becomes the one named in the buffer.
    CurrentRecordID = BufferRecordID(CurrentRecordBuffer);
    auto* disk = dynamic_cast<TCVXDiskTableData*>(TableData);
    if (!disk) return false;
    return disk->IsRecordLocked(SessionID(), CurrentRecordID);
}

bool TCVXLocalCursor::CheckConstraints(bool ToInsert) {
    TCVXTableData& table = CheckedTable(10260, "Nil pointer occured");
    // A table without a constraint manager has nothing to violate, so the record passes.
    if (!table.ConstraintManager()) return true;
    return table.ConstraintManager()->CheckConstraints(SessionID(), CurrentRecordBuffer, EditRecordBuffer, ToInsert,
                                                       CurrentRecordID, false, true);
}

// --- Views and searches --------------------------------------------------------------------

void TCVXLocalCursor::ApplyDistinct(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                                    const rtl::TStringList& CaseSensitivityList) {
    TTableDataLock lock(*this);
    bool created = false;
    // An index over the chosen fields puts equal values next to each other, so duplicates can be
    // told by comparing neighbours on the first DistinctFieldCount columns. The index is created
    // if none fits.
    SetIndexName(FindOrCreateIndex(FieldNamesList, AscDescList, CaseSensitivityList, created));
    DistinctFieldCount = FieldNamesList.Count();
    DisableRecordBitmap();
}

void TCVXLocalCursor::ActivateFilters(const rtl::String& FilterText, bool CaseInsensitive, bool PartialKey) {
    // Dropped before parsing, so text that fails to parse leaves the cursor without a filter
    // instead of with the old one.
    FilterExpression.reset();
    FilterExpression = Parser().ParseForFilter(*this, FilterText, CaseInsensitive, PartialKey);
    DisableRecordBitmap();
}

void TCVXLocalCursor::DeactivateFilters() {
    FilterExpression.reset();
    DisableRecordBitmap();
}

bool TCVXLocalCursor::Locate(const rtl::String& KeyFields, const std::vector<const TCVXVariant*>& KeyValues,
                             bool CaseInsensitive, bool PartialKey) {
    TCVXTableData& table = CheckedTable(10260, "Nil pointer occured");
    // The table gets only a plain pointer, so the condition is held here until Locate has
    // returned.
    auto condition = Parser().ParseForLocate(*this, KeyFields, KeyValues, CaseInsensitive, PartialKey);
    return table.Locate(*this, condition.get());
}

bool TCVXLocalCursor::IsAnyRecordMatchCondition(const rtl::String& FieldName, TCVXDataOperator Operator,
                                                const TCVXVariant& Value) {
    TCVXTableData& table = CheckedTable(10260, "Nil pointer occured");
    // Answered by a Locate with a condition on one field, so whatever Locate does to the cursor's
    // position happens here too.
    auto condition = Parser().ParseForIsAnyRecordMatchCondition(*this, FieldName, Operator, Value);
    return table.Locate(*this, condition.get());
}

bool TCVXLocalCursor::FindKey(TCVXSearchCondition SearchCondition) {
    return CheckedTable(10260, "Nil pointer occured").FindKey(*this, SearchCondition);
}

std::int64_t TCVXLocalCursor::LastAutoincValue(std::int32_t FieldNo) {
    return CheckedTable(10260, "Nil pointer occured").LastAutoincValue(FieldNo, Session);
}

// --- BLOB streams --------------------------------------------------------------------------

rtl::TStream* TCVXLocalCursor::InternalCreateBlobStream(bool ToInsert, bool ToEdit, std::int32_t FieldNo,
                                                        TCVXBLOBOpenMode OpenMode, bool CanDoGetRecordBuffer) {
    // Returns null when the table lock is refused, the record can no longer be read or the table
    // gives no stream; a bad field number or a second writer raises.
    TTableDataLock lock(*this);
    if (LocksNeeded()) {
        if (!LockTable(ltS, 2250, 40, true)) return nullptr;
        bool readable = true;
        try {
            // The record is read again only for plain browsing with no stream open yet. During an
            // insert or edit the buffer holds the user's changes, which a read would overwrite.
            if (!(ToInsert || ToEdit || !CanDoGetRecordBuffer || !BLOBStreams.empty())) {
                // The test read must not move the cursor, so its position is put back.
                const TCVXCursorPosition saved = SavePosition();
                readable = TableData->GetRecordBuffer(*this, grmCurrent) == grrOK;
                RestorePosition(saved);
            }
        } catch (...) {
            UnlockTable(ltS, true);
            throw;
        }
        // The S lock covers only the check above and is not kept for the life of the stream.
        UnlockTable(ltS, true);
        if (!readable) return nullptr;
    }
    if (FieldNo < 0 || FieldNo >= VisibleFieldDefs.Count())
        throw ECVXException(10110, "Invalid field number - FieldNo = %d, FieldCount = %d",
                            {FieldNo, VisibleFieldDefs.Count()});
    const std::int32_t tableFieldNo = VisibleFieldDefs.GetDef(FieldNo).FieldNoReference;
    if (OpenMode == bomWrite || OpenMode == bomReadWrite) {
        // Writers of the field on every cursor of this session over the table.
        for (TCVXCursor* other : TableData->CursorList()) {
            // This cursor is always examined, others only when they belong to the same session.
            // Two writers of one field would overwrite each other's content when closed; readers
            // do not count.
            if (other != this && other->Session != Session) continue;
            for (const auto& s : other->BLOBStreams) {
                if (!s) throw ECVXException(10114, "Nil pointer occured");
                const auto* blob = dynamic_cast<const TCVXLocalBLOBStream*>(s.get());
                if (blob && blob->FieldNo == tableFieldNo && blob->Writes())
                    throw ECVXException(10115, "BLOB field already opened. FieldNo = %d, FieldName = %s",
                                        {FieldNo, FieldDefs.GetDef(tableFieldNo).Name()});
            }
        }
    }
    std::unique_ptr<rtl::TStream> inner = TableData->InternalCreateBlobStream(*this, ToInsert, tableFieldNo, OpenMode);
    if (!inner) return nullptr;
    auto stream = std::make_unique<TCVXLocalBLOBStream>(std::move(inner), this, OpenMode, tableFieldNo);
    // The cursor's list owns the stream; the caller gets a plain pointer that is valid until the
    // field is closed.
    rtl::TStream* result = stream.get();
    BLOBStreams.push_back(std::move(stream));
    return result;
}

void TCVXLocalCursor::InternalCloseBLOB(std::int32_t FieldNo) {
    TTableDataLock lock(*this);
    if (FieldNo < 0 || FieldNo >= VisibleFieldDefs.Count())
        throw ECVXException(10118, "Invalid field number - FieldNo = %d, FieldCount = %d",
                            {FieldNo, VisibleFieldDefs.Count()});
    const std::int32_t tableFieldNo = VisibleFieldDefs.GetDef(FieldNo).FieldNoReference;
    // Closes every stream open on the field, as several readers may share it. The index advances
    // only past entries that stay, since an erase moves the next one into the same place.
    for (std::size_t i = 0; i < BLOBStreams.size();) {
        if (!BLOBStreams[i]) throw ECVXException(10120, "Nil pointer occured");
        auto* blob = dynamic_cast<TCVXLocalBLOBStream*>(BLOBStreams[i].get());
        if (!blob || blob->FieldNo != tableFieldNo) {
            ++i;
            continue;
        }
        if (blob->Writes()) {
            // The user may have left the stream anywhere, and the whole content has to be stored.
            blob->TemporaryStream->Seek(0, rtl::TSeekOrigin::soBeginning);
            TableData->WriteBLOBFieldToRecordBuffer(*this, tableFieldNo, *blob->TemporaryStream);
        } else if (!blob->Modified() && dynamic_cast<TCVXDiskTableData*>(TableData)) {
            TableData->ClearBLOBFieldInRecordBuffer(CurrentRecordBuffer, tableFieldNo);
        }
        ICVXUserBLOBStream* user = std::exchange(blob->UserBLOBStream, nullptr);
        // Moved out before the erase, so the stream is destroyed at the end of the pass, when the
        // list is already consistent.
        auto owned = std::move(BLOBStreams[i]);
        BLOBStreams.erase(BLOBStreams.begin() + static_cast<std::ptrdiff_t>(i));
        (void)user;  // the wrapper is being freed by its owner (that is how we got here)
    }
}

// Closes streams by releasing the wrapper the user holds. With WriteOnly, readers stay open;
// entries without a wrapper are left in the list in either case.
void TCVXLocalCursor::ClearBLOBStreams(bool WriteOnly) {
    std::size_t i = 0;
    while (i < BLOBStreams.size()) {
        if (!BLOBStreams[i]) throw ECVXException(10121, "Nil pointer occured");
        auto* blob = dynamic_cast<TCVXLocalBLOBStream*>(BLOBStreams[i].get());
        if (!blob || (WriteOnly && !blob->Writes())) {
            ++i;
            continue;
        }
        if (blob->UserBLOBStream) {
            // Freeing the wrapper closes the field (InternalCloseBLOB), which
            // removes the entry: look at the same position again.
            ICVXUserBLOBStream* user = blob->UserBLOBStream;
            const std::size_t before = BLOBStreams.size();
            user->Release();
            // If the release did not remove the entry, the pointer is cleared and the entry passed
            // over; otherwise the loop would release the same wrapper for ever.
            if (BLOBStreams.size() == before && i < BLOBStreams.size() && BLOBStreams[i].get() == blob) {
                blob->UserBLOBStream = nullptr;
                ++i;
            }
            continue;
        }
        ++i;
    }
}

// --- Batch updates -------------------------------------------------------------------------

void TCVXLocalCursor::BeginBatchUpdate() {
    // Inside a transaction all three batch calls do nothing, as the transaction decides when the
    // changes are applied or dropped.
    if (InTransaction()) return;
    if (auto* disk = dynamic_cast<TCVXDiskTableData*>(TableData)) disk->ForgetBatchBlobFields();
    InBatchUpdate = true;
}

void TCVXLocalCursor::EndBatchUpdate() {
    if (InTransaction() || !InBatchUpdate) return;
    if (auto* disk = dynamic_cast<TCVXDiskTableData*>(TableData)) {
        disk->ForgetBatchBlobFields();
        disk->ApplyChanges(SessionID(), false);
    }
    // Cleared only after the changes were applied: if that raises, the batch still counts as open
    // and can be ended again or cancelled.
    InBatchUpdate = false;
}

void TCVXLocalCursor::CancelBatchUpdate() {
    // Without a batch begun earlier there is nothing to drop, so a stray call does no harm to
    // other pending changes.
    if (InTransaction() || !InBatchUpdate) return;
    if (auto* disk = dynamic_cast<TCVXDiskTableData*>(TableData)) {
        disk->ForgetBatchBlobFields();
        disk->CancelChanges(SessionID(), false);
    }
    InBatchUpdate = false;
}

}  // namespace dbengine
