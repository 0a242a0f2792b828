/*
 * Carries out the table-level work on definitions, indexes and constraints, and moves cursors
 * through the table's records. The field, index, constraint and record managers hold the parts,
 * and the list of open cursors guards deleting and renaming. A step enters at GetRecordBuffer,
 * which takes the database lock, and NavigationStep then picks a neighbour in the index or in
 * stored order, a bitmap row or a search, depending on how the view is restricted. The outcome is
 * kept in the cursor's CurrentRecordID, FirstPosition and LastPosition, from which the next step
 * starts. Row numbers of a restricted view come from its bitmap, so GetRecordCount has to refresh
 * that first.
 */
#include "dbengine/core/CVXTableData.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

#include "dbengine/core/CVXDatabaseData.h"
#include "dbengine/core/CVXRecordBitmap.h"
#include "dbengine/core/CVXRecordBuffer.h"
#include "dbengine/core/CVXSession.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

// Restores a cursor's position when the scope is left by an exception, or
// always unless Keep() was called.
class TPositionGuard {
public:
    explicit TPositionGuard(TCVXCursor& Cursor) : FCursor(Cursor), FSaved(Cursor.SavePosition()) {}
    // Locate and FindKey call Keep() once the new position is complete. AddIndex and
    // FindOrCreateIndex leave it uncalled, so their cursor ends where it began after success as
    // well.
    ~TPositionGuard() {
        if (!FKeep) FCursor.RestorePosition(FSaved);
    }
    TPositionGuard(const TPositionGuard&) = delete;
    TPositionGuard& operator=(const TPositionGuard&) = delete;
    void Keep() { FKeep = true; }

private:
    TCVXCursor& FCursor;
    TCVXCursorPosition FSaved;
    bool FKeep = false;
};

std::string Text(const rtl::String& s) { return rtl::U8(s); }

// The definition generations of all table objects of the process: each
// number is handed out once.
std::uint64_t NextDefinitionGeneration() {
    static std::atomic<std::uint64_t> last{0};
    // fetch_add returns the value before the addition, so the numbers start at 1. Relaxed order
    // still gives distinct numbers, because the increment itself is atomic; it orders no other
    // memory access.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// --- Life ------------------------------------------------------------------------------

TCVXTableData::TCVXTableData(TCVXDatabaseData& DatabaseData)
    : FPageManager(DatabaseData.PageManager()),
      FDatabaseData(DatabaseData),
      FDefinitionGeneration(NextDefinitionGeneration()) {}

// The managers are released in this explicit order, the record manager last, whatever order the
// members are declared in.
TCVXTableData::~TCVXTableData() {
    FFieldManager.reset();
    FIndexManager.reset();
    FConstraintManager.reset();
    FRecordManager.reset();
}

// Takes a number no other table object has been given, so whatever remembered the former
// generation no longer matches.
void TCVXTableData::DefinitionsChanged() { FDefinitionGeneration = NextDefinitionGeneration(); }

// The table has no lock of its own: locking one table locks the whole database, and with it the
// other tables that share it.
void TCVXTableData::Lock() { FDatabaseData.Lock(); }

void TCVXTableData::Unlock() { FDatabaseData.Unlock(); }

// -2 stands for no cursor or no session. It differs from -1, the id a session has before it
// connects.
std::int32_t TCVXTableData::CursorSession(const TCVXCursor* Cursor) const {
    return Cursor && Cursor->Session ? Cursor->Session->SessionID : -2;
}

TCVXBaseRecordManager& TCVXTableData::CheckedRecordManager(std::int32_t NilCode) const {
    if (!FRecordManager) throw ECVXException(NilCode, "Nil pointer occured");
    return *FRecordManager;
}

// --- Managers ------------------------------------------------------------------------

void TCVXTableData::CreateFieldManager(const TCVXFieldDefs& FieldDefs) {
    // The manager is completed aside and installed last, so an exception on the way leaves the
    // former field manager in place.
    auto manager = std::make_unique<TCVXBaseFieldManager>(this);
    manager->FieldDefs().Assign(FieldDefs);
    // Each column gets a fresh object id in place of whatever the given definitions carried. A
    // session's sequence values are keyed by this id, so two columns must not share one.
    for (std::int32_t i = 0; i < manager->FieldDefs().Count(); ++i)
        manager->FieldDefs().GetDef(i).ObjectID = FDatabaseData.GetNewObjectId();
    manager->RecalcFieldOffsets();
    manager->InitLastAutoIncValues();
    FFieldManager = std::move(manager);
}

void TCVXTableData::CreateIndexManager(const TCVXIndexDefs& IndexDefs) {
    auto manager = std::make_unique<TCVXBaseIndexManager>(*this, FTemporaryPageManager);
    manager->CreateIndexDefs(IndexDefs);
    for (std::int32_t i = 0; i < manager->IndexDefs().Count(); ++i)
        manager->IndexDefs().GetDef(i).ObjectID = FDatabaseData.GetNewObjectId();
    // The copies take their ids after the manager made them.
    FIndexManager = std::move(manager);
    // The set of indexes is a different one now, so the generation has to move on, and only after
    // the new manager is in place.
    DefinitionsChanged();
}

void TCVXTableData::CreateConstraintManager(const TCVXConstraintDefs& ConstraintDefs) {
    // The types are checked before anything is built, so an unsupported constraint leaves the
    // present manager untouched. Besides ctFK this refuses the types ordered after ctCheck.
    for (std::int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
        const TCVXConstraintType type = ConstraintDefs.GetDef(i).ConstraintType;
        if (type == ctFK || type > ctCheck) throw ECVXException(30058, "Not implemented yet");
    }
    auto manager = std::make_unique<TCVXBaseConstraintManager>(*this);
    TCVXConstraintDefs& defs = manager->ConstraintDefs();
    defs.Assign(ConstraintDefs);
    const rtl::AnsiString tableName = rtl::UnicodeToAnsi(FTableName);
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
        TCVXConstraintDef& def = defs.GetDef(i);
        def.ObjectID = FDatabaseData.GetNewObjectId();
        // The casts are unchecked: ctNotNull and ctCheck definitions are treated as
        // TCVXConstraintDefNotNull, the remaining ones as TCVXConstraintDefUnique. A type newly
        // admitted by the test above therefore needs its proper branch here too.
        if (def.ConstraintType == ctNotNull || def.ConstraintType == ctCheck)
            static_cast<TCVXConstraintDefNotNull&>(def).SetTableName(tableName);
        else
            static_cast<TCVXConstraintDefUnique&>(def).TableName = tableName.substr(0, kShortStringMax);
    }
    // The manager answers for its definitions while they are linked and named.
    std::swap(FConstraintManager, manager);
    try {
        FConstraintManager->LinkObjectIds();
        FConstraintManager->FillConstraintAutoNames();
    } catch (...) {
        // After the first swap the local variable holds the previous manager. Swapping back
        // reinstates it, and the half-linked new one is destroyed on the way out.
        std::swap(FConstraintManager, manager);
        throw;
    }
}

void TCVXTableData::InitCursorRecordSize(TCVXCursor& Cursor) {
    const TCVXFieldDefs* defs = FFieldManager ? &FFieldManager->FieldDefs() : nullptr;
    // Column values begin at the first column's memory offset; what a record buffer holds ahead of
    // them lies below it. For a table without columns the offset is set to 0 before the error is
    // raised, and RecordSize keeps its old value.
    Cursor.FieldValuesOffset = defs && defs->Count() > 0 ? defs->GetDef(0).MemoryOffset : 0;
    if (!defs || defs->Count() == 0) throw ECVXException(10131, "Error creating table - no fields were specified");
    Cursor.RecordSize = defs->GetMemoryRecordBufferSize();
}

void TCVXTableData::ApplyChanges(std::int32_t SessionID, bool InTransaction) {
    // Within a transaction nothing is applied here, so the changes remain for the transaction's
    // own end to settle. CancelChanges follows the same rule.
    if (!InTransaction && FPageManager) FPageManager->ApplyChanges(SessionID);
}

void TCVXTableData::CancelChanges(std::int32_t SessionID, bool InTransaction) {
    if (!InTransaction && FPageManager) FPageManager->CancelChanges(SessionID);
}

// --- The table -----------------------------------------------------------------------

void TCVXTableData::DeleteTable(TCVXCursor* Cursor, bool DesignMode) {
    (void)Cursor;
    // Design mode passes even with open cursors. This level does no more than refuse; it removes
    // nothing itself.
    if (!DesignMode && !FCursorList.empty())
        throw ECVXException(20017, "Cannot delete table '%s'. Table is open by another dataset", {Text(FTableName)});
}

void TCVXTableData::EmptyTable(TCVXCursor* Cursor) {
    // Only the auto-increment values and the index entries are reset at this level; the records
    // are not touched here.
    if (FFieldManager) FFieldManager->InitLastAutoIncValues();
    EmptyAllIndexes(CursorSession(Cursor));
}

void TCVXTableData::RenameTable(const rtl::String& NewTableName, TCVXCursor* Cursor) {
    (void)Cursor;
    // A cursor in the list blocks the rename whoever it belongs to, the caller's own included,
    // since the Cursor argument is not consulted.
    if (!FCursorList.empty())
        throw ECVXException(10150, "Cannot rename table '%s'. Table is open by another dataset", {Text(FTableName)});
    FTableName = NewTableName;
}

// The list holds plain pointers and owns none of them. A cursor has to leave it through CloseTable
// before it is destroyed, because RebuildTemporaryIndexes follows each entry. Opening a cursor
// twice enters it twice, and CloseTable takes out one entry at a time.
void TCVXTableData::OpenTable(TCVXCursor& Cursor) { FCursorList.push_back(&Cursor); }

void TCVXTableData::CloseTable(TCVXCursor& Cursor) {
    const auto it = std::find(FCursorList.begin(), FCursorList.end(), &Cursor);
    if (it != FCursorList.end()) FCursorList.erase(it);
}

void TCVXTableData::RenameField(const rtl::String& FieldName, const rtl::String& NewFieldName) {
    TCVXFieldDefs& defs = FFieldManager->FieldDefs();
    TCVXFieldDef* field = defs.GetFieldDefByName(rtl::UnicodeToAnsi(FieldName));
    if (!field) throw ECVXException(30343, "Field '%s' not found", {Text(FieldName)});
    // Both checks come before the first change, so a refused rename leaves columns and indexes as
    // they were. Renaming a field to its present name is refused as well, because the lookup finds
    // the field itself.
    if (defs.GetFieldDefByName(rtl::UnicodeToAnsi(NewFieldName)))
        throw ECVXException(30344, "Cannot rename field '%s'. Field '%s' already exists",
                            {Text(FieldName), Text(NewFieldName)});
    field->SetName(rtl::UnicodeToAnsi(NewFieldName));
    // The index manager is given the old name along with the new one, so that its definitions keep
    // pointing at the renamed column.
    if (FIndexManager) FIndexManager->RenameField(FieldName, NewFieldName);
    DefinitionsChanged();
}

void TCVXTableData::AddIndex(TCVXIndexDef& IndexDef, TCVXCursor* Cursor) {
    std::unique_ptr<TPositionGuard> guard;
    // The guard sits behind a pointer because there may be no cursor to protect. Where there is
    // one, it returns to its record after the index has been built.
    if (Cursor) guard = std::make_unique<TPositionGuard>(*Cursor);
    FIndexManager->CreateIndex(Cursor, IndexDef);
    // A constraint is derived from a permanent index only, and not when the cursor is temporary.
    // Without a cursor the table counts as permanent.
    if (!IndexDef.Temporary && !(Cursor && Cursor->Temporary) && FConstraintManager)
        FConstraintManager->AddConstraintFromIndex(IndexDef);
}

void TCVXTableData::DeleteIndex(std::int32_t IndexID, TCVXCursor* Cursor) {
    std::int32_t sessionID = -2;
    if (Cursor) {
        // The constraint goes first, while the index definition can still be looked up by its id;
        // DropIndex comes after it.
        const auto* def = static_cast<const TCVXIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID));
        if (def && !def->Temporary && !Cursor->Temporary && FConstraintManager)
            FConstraintManager->DeleteConstraintForIndexID(IndexID);
        sessionID = CursorSession(Cursor);
    }
    FIndexManager->DropIndex(sessionID, IndexID);
}

namespace {
// The three direct BLOB operations below end here. Being noreturn, it tells the compiler that
// control does not come back to them.
[[noreturn]] void NoDirectBlobData() { throw ECVXException(30040, "Not implemented yet"); }
}  // namespace

void TCVXTableData::GetDirectBlobData(TCVXCursor&, std::int32_t, std::uint8_t*, TCVXPartialTemporaryBLOBDescriptor&,
                                      std::uint8_t*&) {
    NoDirectBlobData();
}
void TCVXTableData::SetDirectBlobData(TCVXCursor&, std::int32_t, std::uint8_t*, TCVXPartialTemporaryBLOBDescriptor&,
                                      std::uint8_t*&) {
    NoDirectBlobData();
}
void TCVXTableData::FreeDirectBlobData(TCVXCursor&, std::int32_t, std::uint8_t*, TCVXPartialTemporaryBLOBDescriptor&,
                                       std::uint8_t*&) {
    NoDirectBlobData();
}

void TCVXTableData::ClearBLOBFieldsInRecordBuffer(std::uint8_t* RecordBuffer) {
    // The flag spares tables without BLOB columns the walk over their definitions. A missing field
    // manager counts as having none.
    if (!FFieldManager || !FFieldManager->BlobFieldsPresent()) return;
    const TCVXFieldDefs& defs = FFieldManager->FieldDefs();
    for (std::int32_t i = 0; i < defs.Count(); ++i)
        if (IsBLOBFieldType(defs.GetDef(i).BaseFieldType)) ClearBLOBFieldInRecordBuffer(RecordBuffer, i);
}

void TCVXTableData::Rollback(std::int32_t SessionID) {
    // What the rollback took back may have been a change of definitions.
    DefinitionsChanged();
    RebuildTemporaryIndexes(SessionID);
}

// --- Operations of the base ------------------------------------------------------------

void TCVXTableData::EmptyIndex(std::int32_t IndexID, std::int32_t SessionID) {
    TCVXDatabaseLock lock(FDatabaseData);
    FIndexManager->EmptyIndex(SessionID, IndexID);
}

// Takes the first definition again on each round, since a drop moves the next one to the front.
// The loop ends only because DeleteIndex shortens the list, so a drop has to remove the definition
// or raise.
void TCVXTableData::DeleteAllIndexes(TCVXCursor* Cursor) {
    while (FIndexManager->IndexDefs().Count() > 0) DeleteIndex(FIndexManager->IndexDefs().GetDef(0).ObjectID, Cursor);
}

void TCVXTableData::EmptyAllIndexes(std::int32_t SessionID) {
    if (FIndexManager) FIndexManager->EmptyAllIndexes(SessionID);
}

rtl::String TCVXTableData::FindOrCreateIndex(TCVXCursor& Cursor, const rtl::TStringList& FieldNamesList,
                                             const rtl::TStringList& AscDescList,
                                             const rtl::TStringList& CaseSensitivityList, bool& IsCreated) {
    TCVXDatabaseLock lock(FDatabaseData);
    TPositionGuard guard(Cursor);
    const std::int32_t sessionID = CursorSession(&Cursor);
    const bool inTransaction = Cursor.Session && Cursor.Session->InTransaction;
    // Building an index changes pages in the name of the cursor's session. Outside a transaction
    // they are applied on success and cancelled on failure, including the failure to find the new
    // definition; inside one both calls do nothing.
    try {
        const std::int32_t id =
            FIndexManager->FindOrCreateIndex(Cursor, FieldNamesList, AscDescList, CaseSensitivityList, IsCreated);
        const TCVXMetaObjectDef* def = FIndexManager->IndexDefs().GetDefByObjectId(id);
        if (!def) throw ECVXException(10324, "Cannot find index by ID = %d", {id});
        // The name is converted into a string of its own while the definition is at hand, so the
        // result does not depend on it once the changes are applied.
        const rtl::String name = rtl::AnsiToUnicode(def->Name());
        ApplyChanges(sessionID, inTransaction);
        return name;
    } catch (...) {
        CancelChanges(sessionID, inTransaction);
        throw;
    }
}

bool TCVXTableData::IndexExists(TCVXCursor& Cursor, const rtl::TStringList& FieldNamesList,
                                const rtl::TStringList& AscDescList, const rtl::TStringList& CaseSensitivityList) {
    TCVXDatabaseLock lock(FDatabaseData);
    return FIndexManager->IsIndexExists(FieldNamesList, AscDescList, CaseSensitivityList, CursorSession(&Cursor),
                                        Cursor.FieldDefs);
}

bool TCVXTableData::IsUniqueConstraintFailed(std::int32_t SessionID, std::int32_t IndexID,
                                             const std::uint8_t* NewRecordBuffer, const std::uint8_t* OldRecordBuffer,
                                             bool ToInsert, const TCVXPageItemID& CurrentRecordID) {
    (void)CurrentRecordID;
    // With no records there is no key to collide with, so the index need not be opened.
    if (!FRecordManager || FRecordManager->RecordCount == 0) return false;
    // A key the change leaves as it was cannot be taken by another record.
    if (!ToInsert && OldRecordBuffer && FIndexManager->SameKey(IndexID, OldRecordBuffer, NewRecordBuffer))
        return false;
    // An insert is judged by the new record alone, an update by the old and the new one together.
    // Changing a key from 5 to 7 gets here and asks the index, while an update that leaves it at 5
    // has already returned false.
    TCVXIndex& index = FIndexManager->OpenIndex(IndexID);
    if (ToInsert) return !index.CanInsertRecord(SessionID, NewRecordBuffer);
    return !index.CanUpdateRecord(SessionID, OldRecordBuffer, NewRecordBuffer);
}

std::int64_t TCVXTableData::GetRecordCount(TCVXCursor& Cursor) {
    TCVXDatabaseLock lock(FDatabaseData);
    if (Cursor.IsViewRestricted()) {
        // SetRecNo and GetRecNo rely on this refresh: they call GetRecordCount before they read
        // row numbers from the bitmap. A bitmap that is still inactive afterwards counts as no
        // rows.
        RefreshRecordBitmap(Cursor);
        return Cursor.RecordBitmap->Active() ? Cursor.RecordBitmap->GetRecordCount() : 0;
    }
    return InternalGetRecordCount(Cursor);
}

void TCVXTableData::RebuildTemporaryIndexes(std::int32_t SessionID) {
    if (!FIndexManager) return;
    for (TCVXCursor* cursor : FCursorList) {
        // Only cursors of the given session are brought up to date. With -2 these are the cursors
        // that have no session.
        if (CursorSession(cursor) != SessionID) continue;
        bool changed = false;
        FIndexManager->SynchronizeTemporaryIndexes(*cursor, changed);
    }
}

// --- Navigation ------------------------------------------------------------------------

void TCVXBaseRecordManager::ScanForward(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo,
                                        const std::function<bool()>& Visit) {
    // Where the pass begins is decided by the position the caller put into NavigationInfo, which
    // carries it from call to call. When Visit returns false the result is still grrOK, so the
    // caller can tell a stop from the end of the records.
    NavigationInfo.GetRecordMode = grmNext;
    do {
        GetRecordBuffer(SessionID, NavigationInfo);
    } while (NavigationInfo.GetRecordResult == grrOK && Visit());
}

TCVXGetRecordResult TCVXTableData::ReadRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                                              std::uint8_t* Buffer) {
    // The read goes by record id alone and moves no cursor. Buffer must have room for a whole
    // record.
    TCVXNavigationInfo nav;
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = RecordID;
    nav.RecordBuffer = Buffer;
    CheckedRecordManager(10015).GetRecordBuffer(SessionID, nav);
    // Counted whatever the result, unlike the steps in NavigationStep and RangeStep, which count
    // only a record they got.
    ++RecordReads;
    return nav.GetRecordResult;
}

// Finds where a cursor could stand once its record is gone: the next record, otherwise the prior
// one. With records 1, 2 and 3 it gives 3 for 2 and 2 for 3; a lone record has no neighbour. The
// cursor itself makes the steps, reading into Scratch so that the record it shows is not
// overwritten, and gets its position and buffer back on success, failure and exception alike.
bool TCVXTableData::FindNeighbourOfDeleted(TCVXCursor& Cursor, std::uint8_t* Scratch, TCVXPageItemID& Neighbour) {
    const TCVXCursorPosition saved = Cursor.SavePosition();
    std::uint8_t* savedBuffer = Cursor.CurrentRecordBuffer;
    Cursor.CurrentRecordBuffer = Scratch;
    bool found = false;
    try {
        // The qualified name binds the call to this class's own step, so an override in a derived
        // class is not entered.
        if (TCVXTableData::GetRecordBuffer(Cursor, grmNext) == grrOK) {
            found = true;
        } else {
            // The forward step that failed may have marked the cursor as past the end, so the
            // backward step has to start from the saved position.
            Cursor.RestorePosition(saved);
            found = TCVXTableData::GetRecordBuffer(Cursor, grmPrior) == grrOK;
        }
        // Set even when nothing was found; the return value decides whether it means anything.
        Neighbour = Cursor.CurrentRecordID;
    } catch (...) {
        Cursor.RestorePosition(saved);
        Cursor.CurrentRecordBuffer = savedBuffer;
        throw;
    }
    Cursor.RestorePosition(saved);
    Cursor.CurrentRecordBuffer = savedBuffer;
    return found;
}

TCVXGetRecordResult TCVXTableData::GetRecordBuffer(TCVXCursor& Cursor, TCVXGetRecordMode GetRecordMode) {
    TCVXDatabaseLock lock(FDatabaseData);
    // An empty table answers grrEOF in each mode, backward steps included, and the cursor's flags
    // stay as they were.
    if (CheckedRecordManager(10015).RecordCount == 0) return grrEOF;
    if (Cursor.IsDistinctApplied() && GetRecordMode != grmCurrent && !Cursor.FirstPosition && !Cursor.LastPosition) {
        // The key the search of the next distinct value continues from.
        TCVXRecordBuffer distinct(FRecordManager->RecordBufferSize);
        if (ReadRecord(CursorSession(&Cursor), Cursor.CurrentRecordID, distinct.Data()) != grrOK) return grrError;
        // Clears the cursor's pointer when the step returns or raises. It is declared after the
        // buffer and so destroyed before it, which keeps the cursor from pointing at freed memory.
        struct TDistinctBuffer {
            TCVXCursor& C;
            ~TDistinctBuffer() { C.DistinctRecordBuffer = nullptr; }
        } release{Cursor};
        Cursor.DistinctRecordBuffer = distinct.Data();
        return NavigationStep(Cursor, GetRecordMode);
    }
    return NavigationStep(Cursor, GetRecordMode);
}

// In a restricted view the cheap ways come first: the neighbour within a range, a bitmap that
// still holds, a walk from the current record, and last the search that rebuilds the bitmap. Each
// may decline and pass the step on. An unrestricted view, or a re-read of the current record, goes
// straight to the index or the record manager.
TCVXGetRecordResult TCVXTableData::NavigationStep(TCVXCursor& Cursor, TCVXGetRecordMode GetRecordMode) {
    TCVXBaseRecordManager& rm = CheckedRecordManager(10015);
    const std::int32_t sessionID = CursorSession(&Cursor);
    if (GetRecordMode != grmCurrent && Cursor.IsViewRestricted()) {
        const bool forward = GetRecordMode == grmNext;
        // Past the end in the direction of travel there is nothing more.
        if ((forward && Cursor.LastPosition) || (!forward && Cursor.FirstPosition)) return forward ? grrEOF : grrBOF;
        // At either end the cursor stands on no record to step from, so the search starts at the
        // outermost row: a forward step from the first position yields the first row of the view.
        const bool restart = Cursor.FirstPosition || Cursor.LastPosition;
        // RangeStep tests nothing but the range's bounds, so a filter or distinct values rule it
        // out. Its grrError means that it declined, not that the step failed.
        if (!restart && !Cursor.IsFilterApplied() && !Cursor.IsDistinctApplied()) {
            const TCVXGetRecordResult stepped = RangeStep(Cursor, GetRecordMode);
            if (stepped != grrError) return stepped;
        }
        // A bitmap built for the table as it is answers the step alone (the
        // view's rows walked after it was built, as a rule); otherwise the
        // search builds it anew.
        TCVXRecordBitmap& bitmap = CursorBitmap(Cursor);
        TCVXPageItemID found;
        // The bitmap also has to be in the order the cursor moves in: one laid out along an index
        // cannot name the next row by record id, nor the other way round.
        const bool current = rm.RecordCount > 0 && bitmap.Active() && !bitmap.Outdated() &&
                             bitmap.IndexBased() == Cursor.IsIndexApplied();
        // A walk in stored order, or along the run of equal keys its search
        // chose, goes on from the cursor's record without a search of its
        // own, and reads the record it finds once.
        TWalkStep walked = TWalkStep::Declined;
        if (!current && forward && !restart) {
            walked = StoredOrderWalkStep(Cursor, found);
            if (walked == TWalkStep::Declined) walked = EqualRunWalkStep(Cursor, found);
        }
        if (walked != TWalkStep::Declined) {
            Cursor.FirstPosition = false;
            Cursor.LastPosition = walked == TWalkStep::Ended;
            // At the end of a walk CurrentRecordID stays on the last row, and LastPosition alone
            // says that the cursor is past it.
            if (walked == TWalkStep::Ended) return grrEOF;
            Cursor.CurrentRecordID = found;
            return grrOK;
        }
        if (current ? !FindInBitmap(Cursor, bitmap, found, forward, restart)
                    : !FindMatchingRecord(Cursor, nullptr, false, &bitmap, found, forward, restart, nullptr)) {
            Cursor.FirstPosition = !forward;
            Cursor.LastPosition = forward;
            return forward ? grrEOF : grrBOF;
        }
        if (!Cursor.CurrentRecordBuffer) throw ECVXException(10016, "Nil pointer occured");
        const TCVXGetRecordResult result = ReadRecord(sessionID, found, Cursor.CurrentRecordBuffer);
        // The id and the flags change only after a good read, so a record that cannot be read does
        // not move the cursor.
        if (result == grrOK) {
            Cursor.CurrentRecordID = found;
            Cursor.FirstPosition = false;
            Cursor.LastPosition = false;
        }
        return result;
    }

    TCVXNavigationInfo nav;
    nav.GetRecordMode = GetRecordMode;
    nav.IndexID = Cursor.IndexID;
    nav.RecordBuffer = Cursor.CurrentRecordBuffer;
    nav.RecordID = Cursor.CurrentRecordID;
    nav.FirstPosition = Cursor.FirstPosition;
    nav.LastPosition = Cursor.LastPosition;
    if (!nav.RecordBuffer) throw ECVXException(10016, "Nil pointer occured");
    // Re-reading the current record needs only its id, so it goes through the record manager even
    // when an index is set.
    if (nav.IndexID != -1 && GetRecordMode != grmCurrent) {
        if (!FIndexManager) throw ECVXException(10380, "Nil pointer occured");
        StepInIndex(Cursor, nav);
    } else {
        rm.GetRecordBuffer(sessionID, nav);
    }
    if (nav.GetRecordResult == grrOK) ++RecordReads;
    // Other steps of a restricted view have returned above, so this concerns grmCurrent: a record
    // that can be read but has dropped out of the view is reported as grrError.
    if (nav.GetRecordResult == grrOK && Cursor.IsViewRestricted() &&
        !RecordInView(Cursor, Cursor.CurrentRecordBuffer, nav.RecordID))
        nav.GetRecordResult = grrError;
    // Copied back whatever the result, so that a step that ran off an end leaves its flags in the
    // cursor.
    Cursor.CurrentRecordID = nav.RecordID;
    Cursor.FirstPosition = nav.FirstPosition;
    Cursor.LastPosition = nav.LastPosition;
    return nav.GetRecordResult;
}

void TCVXTableData::StepInIndex(TCVXCursor& Cursor, TCVXNavigationInfo& Navigation) {
    const std::int32_t sessionID = CursorSession(&Cursor);
    const std::int32_t state = CheckedRecordManager(10015).TableState;
    // The cursor's last move left its place in the index in the cache. While
    // the table has not changed since (the same table state), the current
    // record is still there and the step starts from that place: the index
    // manager's look at the current record (for a record that is gone) is
    // not needed then.
    if (!Navigation.FirstPosition && !Navigation.LastPosition &&
        Cursor.IndexPositionCache.Matches(Navigation.IndexID, Navigation.RecordID, state)) {
        FIndexManager->OpenIndex(Navigation.IndexID)
            .GetRecordBuffer(sessionID, Navigation, &Cursor.IndexPositionCache, state);
        return;
    }
    FIndexManager->GetRecordBuffer(sessionID, Navigation, &Cursor.IndexPositionCache, state);
}

TCVXGetRecordResult TCVXTableData::RangeStep(TCVXCursor& Cursor, TCVXGetRecordMode GetRecordMode) {
    // A range on the cursor's index holds records that follow one another in
    // the index: from a record that can be read, the neighbour in the index
    // is the next record of the view unless it lies past the far bound (the
    // end of the view). A neighbour before the near bound (the cursor stood
    // outside the range) or a current record that cannot be read is left to
    // the search (grrError here); the cursor is not moved then.
    TCVXBaseRecordManager& rm = CheckedRecordManager(10015);
    const std::int32_t sessionID = CursorSession(&Cursor);
    if (!Cursor.CurrentRecordBuffer) throw ECVXException(10016, "Nil pointer occured");
    // Shows that the record to step from still exists; if it is gone, its neighbour cannot be
    // trusted to be the next row.
    if (ReadRecord(sessionID, Cursor.CurrentRecordID, Cursor.CurrentRecordBuffer) != grrOK) return grrError;
    const bool forward = GetRecordMode == grmNext;
    TCVXNavigationInfo nav;
    nav.GetRecordMode = GetRecordMode;
    nav.IndexID = Cursor.IndexID;
    nav.RecordBuffer = Cursor.CurrentRecordBuffer;
    nav.RecordID = Cursor.CurrentRecordID;
    if (Cursor.IsIndexApplied()) {
        if (!FIndexManager) throw ECVXException(10380, "Nil pointer occured");
        StepInIndex(Cursor, nav);
    } else {
        rm.GetRecordBuffer(sessionID, nav);
    }
    if (nav.GetRecordResult == grrOK) ++RecordReads;
    bool pastEnd = nav.GetRecordResult == grrEOF || nav.GetRecordResult == grrBOF;
    if (!pastEnd && nav.GetRecordResult != grrOK) return grrError;
    if (!pastEnd && Cursor.IsIndexApplied()) {
        TCVXIndex& index = FIndexManager->OpenIndex(Cursor.IndexID);
        // A missing start buffer leaves the range open on that side. The comparison covers only
        // the key fields the bound was given. With a start of 10, a record with key 10 gives 0,
        // which lies before an exclusive start but inside an inclusive one.
        const auto beforeStart = [&] {
            if (!Cursor.RangeStartBuffer) return false;
            const int c = index.CompareRecordBuffersByIndex(Cursor.CurrentRecordBuffer, Cursor.RangeStartBuffer,
                                                            Cursor.RangeStartKeyFieldCount);
            return Cursor.RangeStartExclusive ? c <= 0 : c < 0;
        };
        const auto afterEnd = [&] {
            if (!Cursor.RangeEndBuffer) return false;
            const int c = index.CompareRecordBuffersByIndex(Cursor.CurrentRecordBuffer, Cursor.RangeEndBuffer,
                                                            Cursor.RangeEndKeyFieldCount);
            return Cursor.RangeEndExclusive ? c >= 0 : c > 0;
        };
        // With a range from 10 to 20 and the cursor on 3, the neighbour 5 is still short of the
        // range and the first row in it may be far off, so the search takes over.
        if (forward ? beforeStart() : afterEnd()) return grrError;
        pastEnd = forward ? afterEnd() : beforeStart();
    }
    // With the range 10 to 20 inclusive and keys 20 and 25, a forward step from 20 reads 25, finds
    // it past the bound and ends here. The record id stays on 20.
    if (pastEnd) {
        Cursor.FirstPosition = !forward;
        Cursor.LastPosition = forward;
        return forward ? grrEOF : grrBOF;
    }
    Cursor.CurrentRecordID = nav.RecordID;
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
    return grrOK;
}

bool TCVXTableData::Locate(TCVXCursor& Cursor, ICVXRecordCondition* SearchExpression) {
    if (!SearchExpression) throw ECVXException(10272, "Nil pointer occured");
    TCVXDatabaseLock lock(FDatabaseData);
    TPositionGuard guard(Cursor);
    TCVXPageItemID found;
    // The search runs forward from the start of the view, not from the current record, so
    // repeating it finds the same first match.
    if (!FindMatchingRecord(Cursor, SearchExpression, false, nullptr, found, true, true, nullptr)) return false;
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
    Cursor.CurrentRecordID = found;
    // The position has to be set before this call, because a grmCurrent read goes by
    // CurrentRecordID.
    GetRecordBuffer(Cursor, grmCurrent);
    guard.Keep();
    return true;
}

bool TCVXTableData::FindKey(TCVXCursor& Cursor, TCVXSearchCondition SearchCondition) {
    TCVXDatabaseLock lock(FDatabaseData);
    // Cleared before the search, so that one that finds nothing leaves no run from an earlier key
    // behind.
    Cursor.FoundKeyRun = -1;
    TPositionGuard guard(Cursor);
    TCVXScanSearchCondition key(true);
    key.Condition = SearchCondition;
    key.KeyFieldCount = Cursor.KeyFieldCount;
    key.KeyRecordBuffer = Cursor.KeyBuffer;
    key.KeyRecordBufferSize = Cursor.KeyBufferSize;
    key.IndexID = Cursor.IndexID;
    TCVXPageItemID found;
    if (Cursor.IndexID != -1 && FIndexManager && !Cursor.IsViewRestricted()) {
        // With nothing but the key to meet, the search would take the key's
        // range on the cursor's own index and stop at its first entry: that
        // entry is asked for at once, and the cursor's position cache keeps
        // its place for the steps that follow.
        TCVXBaseRecordManager& rm = CheckedRecordManager(10015);
        if (rm.RecordCount == 0) return false;
        std::int32_t run = -1;
        // A run of equal keys is asked for only when the first entry found can equal the key. For
        // the other conditions, scGreater for instance, FoundKeyRun stays -1.
        const bool equalKeys = SearchCondition == scEqual || SearchCondition == scGreaterEqual;
        ++IndexKeySearches;
        if (!FIndexManager->OpenIndex(Cursor.IndexID)
                 .FindFirstRecord(CursorSession(&Cursor), key, found, &Cursor.IndexPositionCache, rm.TableState,
                                  equalKeys ? &run : nullptr))
            return false;
        Cursor.FoundKeyRun = run;
    } else if (!FindMatchingRecord(Cursor, nullptr, false, nullptr, found, true, true, &key)) {
        return false;
    }
    // Only the position is set. Unlike Locate, this does not load the record into the cursor's
    // buffer afterwards.
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
    Cursor.CurrentRecordID = found;
    guard.Keep();
    return true;
}

// --- Record numbers ----------------------------------------------------------------------

void TCVXTableData::SetRecNo(TCVXCursor& Cursor, std::int64_t RecNo) {
    TCVXDatabaseLock lock(FDatabaseData);
    // GetRecordCount takes the database lock a second time under the one held here, so the lock
    // must allow nesting. It also refreshes the bitmap the restricted branches read.
    const std::int64_t count = GetRecordCount(Cursor);
    if (count == 0) return;
    // Numbers outside the view go to its nearest end: with 10 rows, 0 becomes 1 and 99 becomes 10.
    // The count is at least 1 here, as clamp needs its bounds in order.
    RecNo = std::clamp<std::int64_t>(RecNo, 1, count);
    const std::int32_t sessionID = CursorSession(&Cursor);
    const bool restricted = Cursor.IsViewRestricted();
    TCVXPageItemID id = Cursor.CurrentRecordID;
    if (Cursor.IsIndexApplied()) {
        TCVXIndex& index = FIndexManager->OpenIndex(Cursor.IndexID);
        if (restricted) {
            // The bitmap turns the row number into a place in the index, and the index turns that
            // place into the record id.
            std::unique_ptr<TCVXIndexPosition> pos = index.CreateIndexPosition();
            Cursor.RecordBitmap->GetIndexPosByRecNo(Cursor.IndexID, RecNo, *pos);
            index.GetRecordIDByIndexPosition(sessionID, *pos, id);
        } else {
            id = index.GetRecordIDByRecNo(sessionID, RecNo);
        }
    } else if (restricted) {
        id = Cursor.RecordBitmap->GetRecordIDByRecNo(RecNo);
    } else {
        Cursor.FirstPosition = false;
        Cursor.LastPosition = false;
        // InternalSetRecNo positions the cursor itself, so this branch returns without assigning
        // an id.
        InternalSetRecNo(Cursor, RecNo);
        return;
    }
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
    Cursor.CurrentRecordID = id;
}

bool TCVXTableData::RecordIDsAtRecNos(TCVXCursor& Cursor, std::span<const std::int64_t> RecNos,
                                      std::vector<TCVXPageItemID>& RecordIDs) {
    TCVXDatabaseLock lock(FDatabaseData);
    RecordIDs.clear();
    // Row numbers can be resolved in bulk only in stored order over the whole table. On this and
    // the other false results the list is left empty.
    if (Cursor.IsIndexApplied() || Cursor.IsViewRestricted()) return false;
    const std::int64_t count = GetRecordCount(Cursor);
    if (count == 0) return false;
    std::vector<std::int64_t> numbers(RecNos.begin(), RecNos.end());
    for (std::int64_t& n : numbers) n = std::clamp<std::int64_t>(n, 1, count);
    // The order is tested after clamping: with 10 records, 12 and 11 both become 10 and pass,
    // while 3 followed by 2 is refused.
    if (!std::is_sorted(numbers.begin(), numbers.end())) return false;
    RecordIDs.resize(numbers.size());
    InternalRecordIDsAtRecNos(Cursor, numbers, RecordIDs);
    return true;
}

void TCVXTableData::InternalRecordIDsAtRecNos(TCVXCursor& Cursor, std::span<const std::int64_t> RecNos,
                                              std::span<TCVXPageItemID> RecordIDs) {
    // Moves the cursor to each number in turn and notes its id, then puts the cursor back, also
    // when a step raises. The shorter of the two spans limits the loop.
    const TCVXCursorPosition saved = Cursor.SavePosition();
    try {
        for (std::size_t i = 0; i < RecNos.size() && i < RecordIDs.size(); ++i) {
            InternalSetRecNo(Cursor, RecNos[i]);
            RecordIDs[i] = Cursor.CurrentRecordID;
        }
    } catch (...) {
        Cursor.RestorePosition(saved);
        throw;
    }
    Cursor.RestorePosition(saved);
}

std::int64_t TCVXTableData::GetRecNo(TCVXCursor& Cursor) {
    TCVXDatabaseLock lock(FDatabaseData);
    // -1 means no row number. It is also the answer for an empty view, for a record that can no
    // longer be read and for one without a place in the index.
    if (Cursor.FirstPosition || Cursor.LastPosition) return -1;
    if (GetRecordCount(Cursor) == 0) return -1;  // brings a restricted view's bitmap up to date
    const std::int32_t sessionID = CursorSession(&Cursor);
    const bool restricted = Cursor.IsViewRestricted();
    if (Cursor.IsIndexApplied()) {
        // The index locates a record by its key as well as its id, so the record is read first,
        // into a scratch buffer that leaves the cursor's own untouched.
        TCVXRecordBuffer scratch(CheckedRecordManager(10015).RecordBufferSize);
        if (ReadRecord(sessionID, Cursor.CurrentRecordID, scratch.Data()) != grrOK) return -1;
        TCVXIndex& index = FIndexManager->OpenIndex(Cursor.IndexID);
        if (!restricted) return index.GetRecNoByRecordID(sessionID, Cursor.CurrentRecordID, scratch.Data());
        std::unique_ptr<TCVXIndexPosition> pos = index.CreateIndexPosition();
        if (!index.GetIndexPosition(sessionID, Cursor.CurrentRecordID, scratch.Data(), *pos)) return -1;
        return Cursor.RecordBitmap->GetRecNoByIndexPos(Cursor.IndexID, *pos);
    }
    if (restricted) return Cursor.RecordBitmap->GetRecNoByRecordID(Cursor.CurrentRecordID);
    return InternalGetRecNo(Cursor);
}

bool TCVXTableData::ScanStoredRecords(TCVXCursor& Cursor, const TCVXCursor::TStoredRecordVisit& Visit,
                                      TCVXGetRecordResult& Result) {
    if (Cursor.IsViewRestricted() || Cursor.IsIndexApplied() || !FFieldManager) return false;
    TCVXDatabaseLock lock(FDatabaseData);
    TCVXBaseRecordManager& rm = CheckedRecordManager(10015);
    const TCVXFieldDefs& stored = FFieldManager->FieldDefs();
    TCVXNavigationInfo nav;
    nav.IndexID = -1;
    // Starts the pass ahead of the first record, independent of where the cursor stands; the
    // cursor is not moved.
    nav.FirstPosition = true;
    nav.LastPosition = false;
    if (!rm.ScanStoredForward(CursorSession(&Cursor), nav, [&](const std::uint8_t* Record) {
            ++RecordReads;
            ++StoredWalkReads;
            // The id comes from nav, captured by reference, so it must already name the record
            // being visited when the callback runs.
            return Visit(stored, nav.RecordID, Record);
        }))
        return false;
    Result = nav.GetRecordResult;
    return true;
}

bool TCVXTableData::ScanMarkedRecords(TCVXCursor& Cursor, const TCVXRecordBitmap& Marks,
                                      const TCVXCursor::TStoredRecordVisit& Visit) {
    // Bits in record-id order are the stored pass's order (record pages by
    // page number, slots within a page).
    if (!Marks.Active() || Marks.IndexBased() || Marks.Outdated() || !FFieldManager) return false;
    TCVXDatabaseLock lock(FDatabaseData);
    TCVXBaseRecordManager& rm = CheckedRecordManager(10015);
    const TCVXFieldDefs& stored = FFieldManager->FieldDefs();
    const std::int32_t sessionID = CursorSession(&Cursor);
    // Marked records lie in page order: each page is fetched once for its run.
    TCVXHeldRecordReads held(rm);
    TCVXPageItemID at{-1, 0}, next{-1, 0};
    bool goOn = true, first = true;
    const auto visit = [&](const std::uint8_t* Record) {
        ++RecordReads;
        ++StoredWalkReads;
        goOn = Visit(stored, at, Record);
    };
    // Only the first lookup starts from the beginning; later ones go on from the record just
    // visited. goOn is tested ahead of the lookup, so a Visit that returned false ends the scan
    // without another search, and the result is still true.
    for (bool restart = true; goOn && Marks.FindRecord(restart, true, at, next); restart = false) {
        at = next;
        // By reference: the lambda's captures exceed std::function's inline room.
        if (!rm.ReadStoredRecord(sessionID, at, std::cref(visit))) {
            // Until a record has been visited, false can still leave the work to another way.
            // Later the visitor has already seen rows, and starting over would deliver them twice,
            // so an error is raised.
            if (first) return false;
            throw ECVXException(10026, "Cannot retrieve record");
        }
        first = false;
    }
    return true;
}

// Common entry of the index scans below: finds a permanent index by name and runs Use on it with
// the database lock held throughout. False for a restricted view, no index manager, an unknown
// name or a temporary index; otherwise the answer is Use's own.
template <class F>
bool TCVXTableData::WithStoredIndex(TCVXCursor& Cursor, const rtl::String& IndexName, F&& Use) {
    if (Cursor.IsViewRestricted() || !FIndexManager) return false;
    TCVXDatabaseLock lock(FDatabaseData);
    const TCVXIndexDef* def = FIndexManager->IndexDefs().GetIndexDefByName(rtl::UnicodeToAnsi(IndexName));
    if (!def || def->Temporary) return false;
    return Use(FIndexManager->OpenIndex(def->ObjectID), CursorSession(&Cursor));
}

bool TCVXTableData::ScanIndexKeys(TCVXCursor& Cursor, const rtl::String& IndexName,
                                  const TCVXIndex::TKeyVisit& Visit, bool Backward) {
    // False from ScanKeys is passed on unchanged, so the caller cannot tell it from an index that
    // could not be used. The other scans behave alike.
    return WithStoredIndex(Cursor, IndexName, [&](TCVXIndex& Index, std::int32_t SessionID) {
        return Index.ScanKeys(SessionID, Visit, Backward);
    });
}

bool TCVXTableData::WalkIndexLeadingRuns(TCVXCursor& Cursor, const rtl::String& IndexName, std::size_t ColumnBytes,
                                         const TCVXIndex::TKeyVisit& Visit) {
    // Another process's changes would show only through the cursor's steps.
    if (FDatabaseData.MultiUser) return false;
    return WithStoredIndex(Cursor, IndexName, [&](TCVXIndex& Index, std::int32_t SessionID) {
        return Index.WalkLeadingRuns(SessionID, ColumnBytes, Visit);
    });
}

bool TCVXTableData::ScanIndexEntries(TCVXCursor& Cursor, const rtl::String& IndexName,
                                     const TCVXIndex::TEntryVisit& Visit) {
    return WithStoredIndex(Cursor, IndexName, [&](TCVXIndex& Index, std::int32_t SessionID) {
        return Index.ScanEntries(SessionID, Visit);
    });
}

bool TCVXTableData::CountIndexKeysWanted(TCVXCursor& Cursor, const rtl::String& IndexName,
                                         const std::vector<std::int64_t>& Wanted,
                                         const TCVXIndex::TWantedKeyVisit& Visit) {
    return WithStoredIndex(Cursor, IndexName, [&](TCVXIndex& Index, std::int32_t SessionID) {
        return Index.CountWantedKeys(SessionID, Wanted, Visit);
    });
}

}  // namespace dbengine
