/*
 * Keeps a table's index definitions together with the index objects opened on them, and carries
 * record changes into every index. Objects are opened on first use and stay in FOpenIndexList
 * until closed; closing moves FOpenVersion, which makes the key masks remembered in FKeyed stale.
 * Each definition's TableState advances with every record change, so that a temporary index that
 * has fallen behind the table can be recognised and rebuilt. An update takes two calls, before and
 * after the new record is stored, and the first decides which indexes the second may pass over.
 */
#include "dbengine/core/CVXIndexManager.h"

#include <algorithm>

#include "dbengine/core/CVXCursor.h"
#include "dbengine/core/CVXDatabaseData.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXSession.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

// --- TCVXTableRecordsScan -------------------------------------------------------------

TCVXTableRecordsScan::TCVXTableRecordsScan(TCVXBaseRecordManager& RecordManager, std::int32_t SessionID)
    : FRecordManager(RecordManager), FSessionID(SessionID) {
    Restart();
}

void TCVXTableRecordsScan::Restart() {
    // A fresh navigation record also clears the LastPosition mark that Next leaves at the end, so
    // a finished scan can run again.
    FNavigation = TCVXNavigationInfo();
    FNavigation.FirstPosition = true;
}

bool TCVXTableRecordsScan::Next(TCVXPageItemID& RecordID, std::uint8_t* RecordBuffer) {
    // LastPosition serves as the end mark: once a read has failed, later calls answer False
    // without asking the record manager again.
    if (FNavigation.LastPosition) return false;
    FNavigation.GetRecordMode = grmNext;
    // With no index named, the records come in the record manager's own order. This matters
    // because the scan feeds indexes that are still being built.
    FNavigation.IndexID = -1;
    FNavigation.RecordBuffer = RecordBuffer;
    FRecordManager.GetRecordBuffer(FSessionID, FNavigation);
    // Any result but grrOK ends the scan, and RecordID then keeps its former value.
    if (FNavigation.GetRecordResult != grrOK) {
        FNavigation.LastPosition = true;
        return false;
    }
    RecordID = FNavigation.RecordID;
    return true;
}

// --- TCVXBaseIndexManager -------------------------------------------------------------

TCVXBaseIndexManager::TCVXBaseIndexManager(TCVXTableData& TableData, ICVXSessionChanges* TempPageManager)
    : FTableData(TableData),
      FIndexDefs(std::make_unique<TCVXIndexDefs>()),
      FPageManager(TableData.PageManager()),
      FTemporaryPageManager(TempPageManager) {}

TCVXBaseIndexManager::~TCVXBaseIndexManager() {
    // Open indexes go before the definitions they were opened on.
    FOpenIndexList.clear();
}

void TCVXBaseIndexManager::LoadMetadata(rtl::TStream& Stream) {
    FIndexDefs->LoadFromStream(Stream);
    FTableData.DefinitionsChanged();
}

void TCVXBaseIndexManager::SaveMetadata(rtl::TStream& Stream) const { FIndexDefs->SaveToStream(Stream); }

// Only the definitions are copied here; CreateIndexesByIndexDefs builds the indexes from them
// afterwards.
void TCVXBaseIndexManager::CreateIndexDefs(const TCVXIndexDefs& aIndexDefs) { FIndexDefs->Assign(aIndexDefs); }

ICVXSessionChanges* TCVXBaseIndexManager::GetPageManager(const TCVXIndexDef& IndexDef) const {
    return IndexDef.Temporary ? FTemporaryPageManager : FPageManager;
}

std::int32_t TCVXBaseIndexManager::SessionOf(const TCVXCursor* Cursor) const {
    // Index builds may run without a cursor, or with one that has no session; both cases yield -2.
    return Cursor && Cursor->Session ? Cursor->Session->SessionID : -2;
}

TCVXBaseRecordManager& TCVXBaseIndexManager::RecordManager() const {
    TCVXBaseRecordManager* rm = FTableData.RecordManager();
    // Callers receive a reference, so a table without a record manager has to stop here with an
    // exception.
    if (!rm) throw ECVXException(10015, "Nil pointer occured");
    return *rm;
}

bool TCVXBaseIndexManager::IsIndexExists(const rtl::TStringList& FieldNames, const rtl::TStringList& AscDescList,
                                         const rtl::TStringList& CaseSensitivityList, std::int32_t SessionID,
                                         const TCVXFieldDefs& FieldDefs) const {
    return FIndexDefs->IsIndexExists(&FieldNames, &AscDescList, &CaseSensitivityList, SessionID, &FieldDefs);
}

std::int32_t TCVXBaseIndexManager::FindIndex(const rtl::TStringList& FieldNames, const rtl::TStringList& AscDescList,
                                             const rtl::TStringList& CaseSensitivityList, std::int32_t SessionID,
                                             const TCVXFieldDefs& FieldDefs) const {
    return FIndexDefs->FindIndex(&FieldNames, &AscDescList, &CaseSensitivityList, SessionID, &FieldDefs);
}

std::int32_t TCVXBaseIndexManager::CreateIndex(TCVXCursor* Cursor, TCVXIndexDef& IndexDef) {
    // The new id is written into the caller's definition as well, and the error path below uses it
    // to find the entry to remove.
    IndexDef.ObjectID = FTableData.DatabaseData().GetNewObjectId();
    TCVXIndexDef& stored = FIndexDefs->AddCreated();
    try {
        stored.Assign(IndexDef);
        std::unique_ptr<TCVXIndex> index = IndexFactory().NewIndex(*this, stored.IndexType);
        TCVXTableRecordsScan records(RecordManager(), SessionOf(Cursor));
        index->CreateIndex(Cursor, records, stored);
        // The build works on the index's own copy of the definition, so whatever it set there has
        // to be brought back. The index object itself ends with this block; the first OpenIndex
        // makes another from the stored definition.
        stored.Assign(index->IndexDef());
    } catch (...) {
        // The definitions are as they were: the new one was the last.
        FIndexDefs->Delete(FIndexDefs->GetDefNumberByObjectId(IndexDef.ObjectID));
        throw;
    }
    FTableData.DefinitionsChanged();
    return IndexDef.ObjectID;
}

void TCVXBaseIndexManager::CreateIndexesByIndexDefs(TCVXCursor* Cursor) {
    const std::int32_t sessionID = SessionOf(Cursor);
    for (std::int32_t i = 0; i < FIndexDefs->Count(); ++i) {
        TCVXIndexDef& def = FIndexDefs->GetIndexDef(i);
        std::unique_ptr<TCVXIndex> index = IndexFactory().NewIndex(*this, def.IndexType);
        TCVXTableRecordsScan records(RecordManager(), sessionID);
        // The definitions already stand in the list with their ids, so none is added or removed
        // here. If a build throws, the indexes before it stay built and their definitions stay
        // updated.
        index->CreateIndex(Cursor, records, def);
        def.Assign(index->IndexDef());
        FTableData.DefinitionsChanged();
    }
}

std::int32_t TCVXBaseIndexManager::CreateTemporaryIndex(TCVXCursor& Cursor, const rtl::TStringList& FieldNamesList,
                                                        const rtl::TStringList& AscDescList,
                                                        const rtl::TStringList& CaseSensitivityList) {
    TCVXIndexDef def;
    std::string name;
    do {
        // Names are drawn until one is not yet taken among this table's definitions.
        name = MakeUniqueName("TEMPORARY_INDEX_");
    } while (FIndexDefs->GetDefByName(name));
    def.SetName(name);
    def.Temporary = true;
    def.IndexType = itBTree;
    def.Unique = false;
    def.Primary = false;
    def.AssignByNames(FieldNamesList, AscDescList, CaseSensitivityList);
    def.SessionID = SessionOf(&Cursor);
    // Stamped with the table's present state, the index counts as up to date, and
    // SynchronizeTemporaryIndexes leaves it alone until the two numbers differ.
    def.TableState = RecordManager().TableState;
    ++TemporaryIndexesCreated;
    return CreateIndex(&Cursor, def);
}

std::int32_t TCVXBaseIndexManager::FindOrCreateIndex(TCVXCursor& Cursor, const rtl::TStringList& FieldNamesList,
                                                     const rtl::TStringList& AscDescList,
                                                     const rtl::TStringList& CaseSensitivityList, bool& IsCreated) {
    const std::int32_t found =
        FindIndex(FieldNamesList, AscDescList, CaseSensitivityList, SessionOf(&Cursor), Cursor.FieldDefs);
    // An id of -1 means that no index fits the columns, directions and case rules; only then is a
    // temporary one built.
    IsCreated = found == -1;
    return IsCreated ? CreateTemporaryIndex(Cursor, FieldNamesList, AscDescList, CaseSensitivityList) : found;
}

TCVXIndex* TCVXBaseIndexManager::FindOpenIndex(std::int32_t IndexID) const {
    for (const auto& index : FOpenIndexList)
        if (index->IndexDef().ObjectID == IndexID) return index.get();
    return nullptr;
}

TCVXIndex& TCVXBaseIndexManager::OpenIndex(std::int32_t IndexID) {
    // Repeated calls hand out the same object, and the reference stays good until CloseIndex
    // removes it.
    if (TCVXIndex* open = FindOpenIndex(IndexID)) return *open;
    const auto* def = static_cast<const TCVXIndexDef*>(FIndexDefs->GetDefByObjectId(IndexID));
    if (!def) throw ECVXException(20018, "Index not found");
    std::unique_ptr<TCVXIndex> index = IndexFactory().NewIndex(*this, def->IndexType);
    index->OpenIndex(*def);
    // The object joins the list only after it has opened, so a failing open leaves no half-opened
    // index behind.
    FOpenIndexList.push_back(std::move(index));
    return *FOpenIndexList.back();
}

void TCVXBaseIndexManager::CloseIndex(std::int32_t IndexID) {
    const auto it = std::find_if(FOpenIndexList.begin(), FOpenIndexList.end(),
                                 [IndexID](const auto& i) { return i->IndexDef().ObjectID == IndexID; });
    if (it != FOpenIndexList.end()) {
        FOpenIndexList.erase(it);
        // FKeyed holds plain pointers to open indexes. Moving the version makes KeyedIndex,
        // AllKeyFields and SameKey disregard them, the one just destroyed included.
        ++FOpenVersion;
    }
}

void TCVXBaseIndexManager::DropIndex(std::int32_t SessionID, std::int32_t IndexID) {
    // The order matters: OpenIndex needs the definition to find the index, so the definition is
    // deleted last, after the index has released its storage and been closed.
    OpenIndex(IndexID).DropIndex(SessionID);
    CloseIndex(IndexID);
    FIndexDefs->Delete(FIndexDefs->GetDefNumberByObjectId(IndexID));
    FTableData.DefinitionsChanged();
}

void TCVXBaseIndexManager::EmptyIndex(std::int32_t SessionID, std::int32_t IndexID) {
    OpenIndex(IndexID).EmptyIndex(SessionID);
    // Closing discards what the object held about its former contents; the next use opens a new
    // one from the stored definition.
    CloseIndex(IndexID);
}

void TCVXBaseIndexManager::EmptyAllIndexes(std::int32_t SessionID) {
    for (std::int32_t i = 0; i < FIndexDefs->Count(); ++i) EmptyIndex(SessionID, FIndexDefs->GetDef(i).ObjectID);
}

void TCVXBaseIndexManager::GetRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo,
                                           TCVXIndexPositionCache* IndexPositionCache, std::int32_t TableState) {
    TCVXIndex& index = OpenIndex(NavigationInfo.IndexID);
    if (!NavigationInfo.FirstPosition && !NavigationInfo.LastPosition) {
        // The test for whether the current record still exists runs on a copy, so the caller's
        // read mode and record id survive it. The buffer pointer is shared, though, so a record
        // that is found is read into the caller's buffer.
        TCVXNavigationInfo current = NavigationInfo;
        current.GetRecordMode = grmCurrent;
        RecordManager().GetRecordBuffer(SessionID, current);
        // The record is gone, so its id no longer leads to a place in the index. The search goes
        // on from the key values in the caller's buffer, which must therefore still hold them.
        if (current.GetRecordResult == grrError) {
            index.GetClosestRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
            return;
        }
    }
    index.GetRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
}

void TCVXBaseIndexManager::InsertRecord(TCVXCursor& Cursor) {
    for (std::int32_t i = 0; i < FIndexDefs->Count(); ++i) {
        TCVXIndexDef& def = FIndexDefs->GetIndexDef(i);
        TCVXIndex& index = OpenIndex(def.ObjectID);
        index.InsertRecord(Cursor);
        // The count must keep pace with the table's own: a temporary index whose number differs
        // from the record manager's is rebuilt in full.
        ++def.TableState;
        // An insert can give the index a new root page, known at first only to the index's own
        // copy. Without this step a later open would start from the old root.
        if (index.IndexDef().RootPageNo != def.RootPageNo) def.RootPageNo = index.IndexDef().RootPageNo;
    }
}

void TCVXBaseIndexManager::UpdateRecord(TCVXCursor& Cursor, bool BeforeNewRecordIsStored) {
    const std::int32_t count = FIndexDefs->Count();
    const auto n = static_cast<std::size_t>(count);
    if (BeforeNewRecordIsStored) {
        // Which indexes keep their entry: the stored and the new record are
        // compared once, on the fields the indexes are made of. As a rule an
        // update leaves every key as it was (TKept::All).
        FKept = TKept::Some;
        FKeptRecordID = Cursor.CurrentRecordID;
        // Without both buffers or the field list nothing can be compared, and every index is then
        // treated as changed.
        const bool compared = Cursor.StoredRecordBuffer && Cursor.CurrentRecordBuffer && FTableData.FieldManager();
        const std::uint64_t changed =
            compared ? ChangedFields(FTableData.FieldManager()->FieldDefs(), Cursor.StoredRecordBuffer,
                                     Cursor.CurrentRecordBuffer, AllKeyFields())
                     : 0;
        if (compared && changed == 0) {
            FKept = TKept::All;
        } else {
            FKeptEntries.assign(n, 0);
            // AllKeyFields left every entry of FKeyed current.
            if (compared)
                for (std::size_t i = 0; i < n; ++i) FKeptEntries[i] = (FKeyed[i].Mask & changed) == 0;
        }
    } else if (FKept == TKept::None || !(FKeptRecordID == Cursor.CurrentRecordID) ||
               (FKept == TKept::Some && FKeptEntries.size() != n)) {
        // The decision of the first call is used only for the same record and the same number of
        // indexes. Otherwise no index counts as kept, which costs work but misses no key change.
        FKept = TKept::Some;
        FKeptEntries.assign(n, 0);
    }
    if (FKept == TKept::All) {
        // The indexes are not even opened here, yet their state has to advance, since the table
        // has changed. It moves on the second call only, so one update counts once.
        if (!BeforeNewRecordIsStored)
            for (std::int32_t i = 0; i < count; ++i) ++FIndexDefs->GetIndexDef(i).TableState;
    } else {
        for (std::int32_t i = 0; i < count; ++i) {
            TCVXIndexDef& def = FIndexDefs->GetIndexDef(i);
            if (FKeptEntries[static_cast<std::size_t>(i)]) {
                if (!BeforeNewRecordIsStored) ++def.TableState;
                continue;
            }
            TCVXIndex& index = OpenIndex(def.ObjectID);
            index.UpdateRecord(Cursor, BeforeNewRecordIsStored);
            if (!BeforeNewRecordIsStored) ++def.TableState;
            if (index.IndexDef().RootPageNo != def.RootPageNo) def.RootPageNo = index.IndexDef().RootPageNo;
        }
    }
    // The decision is spent. A second call that comes without a first one finds None and updates
    // every index.
    if (!BeforeNewRecordIsStored) FKept = TKept::None;
}

void TCVXBaseIndexManager::CountKeptUpdates(std::int64_t Count) {
    for (std::int32_t i = 0; i < FIndexDefs->Count(); ++i) {
        // Does for Count updates what UpdateRecord does for one that changes no key: only the
        // states move. The caller must be sure that no key field changed, as nothing is compared
        // here.
        TCVXIndexDef& def = FIndexDefs->GetIndexDef(i);
        // In unsigned arithmetic: a state past the type's end wraps.
        def.TableState = static_cast<std::int32_t>(static_cast<std::uint32_t>(def.TableState) +
                                                   static_cast<std::uint32_t>(Count));
    }
}

std::uint64_t TCVXBaseIndexManager::AllKeyFields() {
    const auto n = static_cast<std::size_t>(FIndexDefs->Count());
    // The remembered union holds only while no index has been closed and each position still has
    // the same index id. With no definitions at all the union is 0, so no update touches a key.
    bool known = FAllKeyFieldsKnown && FKeyedVersion == FOpenVersion && FKeyed.size() == n;
    for (std::size_t i = 0; known && i < n; ++i)
        known = FKeyed[i].Index && FKeyed[i].ObjectID == FIndexDefs->GetDef(static_cast<std::int32_t>(i)).ObjectID;
    if (!known) {
        std::uint64_t all = 0;
        // KeyedIndex may open indexes on the way, but opening does not move FOpenVersion, so
        // entries filled earlier in the loop stay valid. The known flag is set after the loop
        // because KeyedIndex clears it.
        for (std::size_t i = 0; i < n; ++i) all |= KeyedIndex(static_cast<std::int32_t>(i)).Mask;
        FAllKeyFields = all;
        FAllKeyFieldsKnown = true;
    }
    return FAllKeyFields;
}

const TCVXBaseIndexManager::TKeyedIndex& TCVXBaseIndexManager::KeyedIndex(std::int32_t DefNo) {
    const auto n = static_cast<std::size_t>(FIndexDefs->Count());
    if (FKeyed.size() != n || FKeyedVersion != FOpenVersion) {
        // A changed count or a closed index discards all entries at once; each is filled again
        // when it is asked for. The returned reference is good only until the next such reset.
        FKeyed.assign(n, TKeyedIndex{});
        FKeyedVersion = FOpenVersion;
        FAllKeyFieldsKnown = false;
    }
    TKeyedIndex& keyed = FKeyed[static_cast<std::size_t>(DefNo)];
    const std::int32_t id = FIndexDefs->GetDef(DefNo).ObjectID;
    // The id is checked as well as the pointer, because a position in the definition list can come
    // to hold a different index.
    if (!keyed.Index || keyed.ObjectID != id) {
        // An index stays where it is while open (the list holds pointers), so
        // only a close (FOpenVersion) makes the remembered ones stale.
        TCVXIndex& index = OpenIndex(id);
        keyed = TKeyedIndex{id, &index, index.KeyFieldMask()};
        FAllKeyFieldsKnown = false;
    }
    return keyed;
}

bool TCVXBaseIndexManager::SameKey(std::int32_t IndexID, const std::uint8_t* A, const std::uint8_t* B) {
    // False here means that equality cannot be shown, so the caller has to treat the keys as
    // different.
    if (!FTableData.FieldManager()) return false;
    std::uint64_t mask = ~std::uint64_t{0};
    bool found = false;
    // A remembered mask spares opening the index. Entries from before the last close are not
    // consulted, since their index may be gone.
    if (FKeyedVersion == FOpenVersion)
        for (const TKeyedIndex& keyed : FKeyed)
            if (keyed.Index && keyed.ObjectID == IndexID) {
                mask = keyed.Mask;
                found = true;
                break;
            }
    if (!found) mask = OpenIndex(IndexID).KeyFieldMask();
    // An index that reports every field as its key never gives True on a table with a BLOB field,
    // because ChangedFields counts BLOBs as changed.
    return ChangedFields(FTableData.FieldManager()->FieldDefs(), A, B, mask) == 0;
}

void TCVXBaseIndexManager::DeleteRecord(TCVXCursor& Cursor) {
    // The keys to remove are the stored record's: read into the cursor's
    // buffer unless that buffer is the stored record already.
    if (!Cursor.StoredRecordBuffer || Cursor.StoredRecordBuffer != Cursor.CurrentRecordBuffer) {
        TCVXNavigationInfo stored;
        stored.GetRecordMode = grmCurrent;
        stored.RecordID = Cursor.CurrentRecordID;
        stored.RecordBuffer = Cursor.CurrentRecordBuffer;
        // This overwrites the cursor's buffer, so values edited there but not stored are lost. The
        // record must still be in the store at this point.
        RecordManager().GetRecordBuffer(SessionOf(&Cursor), stored);
        // If the record cannot be read there are no keys to look for: no index is touched and no
        // state advances.
        if (stored.GetRecordResult == grrError) return;
    }
    for (std::int32_t i = 0; i < FIndexDefs->Count(); ++i) {
        TCVXIndexDef& def = FIndexDefs->GetIndexDef(i);
        OpenIndex(def.ObjectID).DeleteRecord(Cursor);
        ++def.TableState;
    }
}

void TCVXBaseIndexManager::SynchronizeTemporaryIndexes(TCVXCursor& Cursor, bool& IsChanged) {
    IsChanged = false;
    // A rebuild reads the table and could lead back here; the nested call returns at once with
    // IsChanged False. The guard clears the flag even when a rebuild throws.
    if (FSynchronizingTemporaryIndexes) return;
    struct TGuard {
        bool& Flag;
        explicit TGuard(bool& f) : Flag(f) { Flag = true; }
        ~TGuard() { Flag = false; }
    } guard(FSynchronizingTemporaryIndexes);
    const std::int32_t tableState = RecordManager().TableState;
    for (std::int32_t i = 0; i < FIndexDefs->Count(); ++i) {
        TCVXIndexDef& def = FIndexDefs->GetIndexDef(i);
        // Any difference counts, not just a lower number: an index stamped 7 on a table at state 9
        // is rebuilt and then stamped 9. Permanent indexes are never rebuilt here.
        if (!def.Temporary || def.TableState == tableState) continue;
        TCVXTableRecordsScan records(RecordManager(), SessionOf(&Cursor));
        OpenIndex(def.ObjectID).RebuildTemporaryIndex(Cursor, records);
        // The stamp comes after the rebuild, so an index whose rebuild threw still counts as
        // outdated and is tried again on the next call.
        def.TableState = tableState;
        IsChanged = true;
    }
}

void TCVXBaseIndexManager::RenameField(const rtl::String& FieldName, const rtl::String& NewFieldName) {
    // Field names are matched without regard to case, so both sides are lowered before the
    // comparison.
    const rtl::String lower = rtl::LowerCaseW(FieldName);
    for (std::int32_t i = 0; i < FIndexDefs->Count(); ++i) {
        TCVXIndexDef& def = FIndexDefs->GetIndexDef(i);
        for (std::int32_t c = 0; c < def.ColumnCount(); ++c) {
            TCVXIndexColumn& column = def.GetIndexColumn(c);
            if (rtl::LowerCaseW(column.FieldName) == lower) column.FieldName = NewFieldName;
        }
        // An open index keeps its own copy of the definition.
        if (TCVXIndex* open = FindOpenIndex(def.ObjectID))
            for (std::int32_t c = 0; c < open->IndexDef().ColumnCount(); ++c)
                open->IndexDef().GetIndexColumn(c).FieldName = def.GetIndexColumn(c).FieldName;
    }
}

}  // namespace dbengine
