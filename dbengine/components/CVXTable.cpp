/*
 * Opens one database table as a dataset and changes its structure, choice of index, key searches
 * and ranges, mostly by driving a cursor. Structural work runs on a short-lived cursor while a
 * database flag is held; data work runs on the open handle, after any pending edit or key entry
 * has been finished. Searches and ranges share a set of key buffers laid out as a record plus a
 * small header, and FKeyBuffer points at the one being filled. A range is first written to pending
 * buffers, then applied to the cursor and copied to the buffers of the range in effect. A master
 * link feeds the same range path.
 */
#include "dbengine/components/CVXTable.h"

#include <algorithm>
#include <cstring>

#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXTypesRoutines.h"
#include "dbengine/storage/CVXVariant.h"
#include "platform/data/DBConsts.h"
#include "platform/rtl/ByteOrder.h"

namespace dbengine {

namespace {

constexpr std::string_view kMissingTableName = "Missing TableName property";
constexpr std::string_view kNoIndexActive = "No index currently active";
constexpr std::string_view kFieldIndexOutOfRange = "Field index out of range";
constexpr std::string_view kNoIndexField = "Cannot access index field '%s'";

// Key header offsets behind the cursor's KeyOffset.
constexpr int kModified = 0;
constexpr int kExclusive = 1;
// The count is four bytes wide and starts at offset 2 of the header, so it may lie unaligned;
// ReadFieldCount and WriteFieldCount therefore go through memcpy instead of a cast pointer.
constexpr int kFieldCount = 2;

std::int32_t ReadFieldCount(const std::uint8_t* Header) {
    std::int32_t v;
    std::memcpy(&v, Header + kFieldCount, sizeof v);
    return v;
}

void WriteFieldCount(std::uint8_t* Header, std::int32_t Value) { std::memcpy(Header + kFieldCount, &Value, sizeof Value); }

// Cuts control characters as well as blanks, since everything up to the space character counts.
// Text made only of such characters gives an empty string, which the table name tests rely on.
rtl::String Trimmed(const rtl::String& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] <= u' ') ++b;
    while (e > b && s[e - 1] <= u' ') --e;
    return s.substr(b, e - b);
}

// Every column's indexed size: positive, and only character and byte
// columns keep their own; the others (and a missing entry) index 20 bytes.
void NormalizeMaxIndexedSizes(TCVXAdvIndexDefs& Indexes, const TCVXAdvFieldDefs& Fields) {
    // Splits at ';' and ',' alike and keeps empty parts, so that position n of the sizes still
    // belongs to column n: "a;;b" gives three parts, the middle one empty. Even empty text yields
    // one part.
    auto split = [](const rtl::String& Text) {
        std::vector<rtl::String> parts;
        rtl::String cur;
        for (char16_t ch : Text) {
            if (ch == u';' || ch == u',') {
                parts.push_back(Trimmed(cur));
                cur.clear();
            } else {
                cur += ch;
            }
        }
        parts.push_back(Trimmed(cur));
        return parts;
    };
    for (int i = 0; i < Indexes.Count(); ++i) {
        TCVXAdvIndexDef& index = Indexes.Items(i);
        const std::vector<rtl::String> columns = split(index.Fields);
        std::vector<rtl::String> sizes = index.MaxIndexedSizes.empty() ? std::vector<rtl::String>{} : split(index.MaxIndexedSizes);
        // A differing number of entries alone forces a rewrite. The resize then drops surplus
        // sizes and adds empty ones, which read as 0 below and become 20.
        bool changed = sizes.size() != columns.size();
        sizes.resize(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            long size = 0;
            const std::string text = rtl::U8(sizes[c]);
            // Only plain digits, at most eight of them, are converted, so std::stol can neither
            // meet a sign or letter nor overflow. Anything else stays 0 and falls back to 20.
            if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 9)
                size = std::stol(text);
            bool keeps = size > 0;
            // A column that is not among the field definitions is left out of the type test and
            // keeps a positive size.
            if (const TCVXAdvFieldDef* f = Fields.Find(columns[c])) {
                switch (f->DataType) {
                    case aftChar: case aftString: case aftWideChar: case aftWideString:
                    case aftBytes: case aftVarBytes: case aftGuid: break;
                    default: keeps = false;
                }
            }
            // With columns "Name;Id", Name a string and Id a number, the sizes "30;5" end as
            // "30;20": Name keeps its 30, Id is of a type that cannot keep its own 5.
            if (!keeps && sizes[c] != u"20") {
                sizes[c] = u"20";
                changed = true;
            }
        }
        // Without a change the text stays exactly as it was given, separators and blanks included.
        if (!changed) continue;
        rtl::String joined;
        for (std::size_t c = 0; c < sizes.size(); ++c) {
            if (c) joined += u';';
            joined += sizes[c];
        }
        index.MaxIndexedSizes = joined;
    }
}

}  // namespace

// Both callbacks capture this object, so a change in the master reaches MasterChanged and
// MasterDisabled for as long as the table lives.
TCVXTable::TCVXTable(const void* Owner) : TCVXDataSet(Owner) {
    FMasterLink.OnMasterChange = [this] { MasterChanged(); };
    FMasterLink.OnMasterDisable = [this] { MasterDisabled(); };
}

// Closing has to happen here: once the base destructor runs, the members and overrides of this
// class are gone.
TCVXTable::~TCVXTable() { Close(); }

void TCVXTable::SetTableName(const rtl::String& Value) {
    CheckInactive();
    FTableName = Value;
    DataEvent(data::dePropertyChange, nullptr);
}

// Turning the option on also moves the table to the "TEMP" database. Turning it off leaves the
// database name as it is, so the caller must set another one.
void TCVXTable::SetTemporary(bool Value) {
    FTemporary = Value;
    if (Value) SetDatabaseName(u"TEMP");
}

void TCVXTable::CheckTableName() const {
    if (Trimmed(FTableName).empty()) data::DatabaseError(kMissingTableName, Name());
}

// The first rule that fits decides: an in-memory table has no temporary files at all, a table in a
// temporary database follows its own setting, and the rest follow the database's. Without a
// database the answer is false.
bool TCVXTable::TempFilesDisabled() const {
    if (InMemory()) return true;
    if (Database() && Database()->Temporary) return DisableTempFiles;
    return Database() ? Database()->DisableTempFiles : false;
}

// Builds a cursor that is set up but not opened, writable and exclusive by default; callers that
// need less change the members before opening it. Database() is dereferenced here, so a database
// must be attached: each caller sets a database flag first.
std::unique_ptr<TCVXLocalCursor> TCVXTable::TemporaryCursor() {
    auto c = std::make_unique<TCVXLocalCursor>();
    c->Session = Database()->Handle();
    c->TableName = FTableName;
    c->InMemory = InMemory();
    c->Temporary = FTemporary;
    c->ReadOnly = false;
    c->Exclusive = true;
    c->DisableTempFiles = TempFilesDisabled();
    return c;
}

template <class F>
void TCVXTable::WithDatabase(F&& Operation) {
    // Holds the database for the length of Operation and lets it go on success and on failure
    // alike. A cursor that Operation creates is local to it and thus destroyed before the flag is
    // cleared, while the session it points to is still held.
    SetDBFlag(dbfTable, true);
    try {
        Operation();
    } catch (...) {
        SetDBFlag(dbfTable, false);
        throw;
    }
    SetDBFlag(dbfTable, false);
}

// Passes when no database is attached. Callers therefore make this test after the flag is set or
// the table is open, not at the start of the method, where Database() might still be null.
void TCVXTable::CheckNotInTransaction(std::int32_t Code, const char* Operation) {
    if (Database() && Database()->InTransaction())
        throw ECVXException(Code, "Cannot perform '%s' operation on a database in transaction", {Operation});
}

void TCVXTable::AddPersistentFieldsToFieldDefs() {
    // With default fields there are no persistent ones whose definitions could be lacking.
    if (DefaultFields()) return;
    for (int i = 0; i < FieldCount(); ++i) {
        data::TField& f = Fields()[i];
        // Only data fields count, and a name already defined is skipped, so the call can be
        // repeated at each creation and opening without doubling entries. An existing definition
        // wins over the persistent field.
        if (f.FieldKind != data::fkData || FieldDefsContain(FieldDefs(), f.FieldName())) continue;
        FieldDefs().Add(f.FieldName(), f.DataType(), f.Size(), f.Required);
    }
}

// --- Table operations --------------------------------------------------------------------------

void TCVXTable::CreateTable() {
    CheckInactive();
    CheckTableName();
    WithDatabase([&] {
        std::unique_ptr<TCVXLocalCursor> c = TemporaryCursor();
        AddPersistentFieldsToFieldDefs();
        // The advanced definitions take precedence. Only when there are none are they derived from
        // FieldDefs; otherwise they are normalized and FieldDefs is rewritten from them, so both
        // lists describe the same columns afterwards.
        if (AdvFieldDefs().Count() == 0) {
            for (int i = 0; i < FieldDefs().Count(); ++i)
                if (FieldDefs()[i].DataType == data::ftGuid) FieldDefs()[i].Size = 38;
            FieldDefsToAdvFieldDefs(FieldDefs(), AdvFieldDefs());
            ValidateAdvFieldDefs(AdvFieldDefs(), FTableName);
        } else {
            NormalizeAdvFieldDefs(AdvFieldDefs());
            ValidateAdvFieldDefs(AdvFieldDefs(), FTableName);
            AdvFieldDefsToFieldDefs(AdvFieldDefs(), FieldDefs());
        }
        // Decided separately from the columns: a table may have advanced field definitions and
        // plain index definitions. Whichever list is the source, both agree after this step.
        if (AdvIndexDefs().Count() == 0)
            IndexDefsToAdvIndexDefs(IndexDefs(), AdvIndexDefs());
        else
            AdvIndexDefsToIndexDefs(AdvIndexDefs(), IndexDefs());
        // Has to come after the advanced field definitions are final, because it looks up each
        // column's type, and before the conversion below, which reads the corrected sizes.
        NormalizeMaxIndexedSizes(AdvIndexDefs(), AdvFieldDefs());
        TCVXIndexDefs indexes;
        TCVXFieldDefs fields;
        TCVXConstraintDefs constraints;
        // The indexes are converted first because the conversion of the fields and constraints is
        // handed the result.
        AdvIndexDefsToCVXIndexDefs(AdvIndexDefs(), FieldDefs(), indexes);
        AdvFieldDefsToCVXDefs(AdvFieldDefs(), indexes, FTemporary, fields, constraints);
        // Tested last before the table is made, when the definition lists have already been
        // brought into line; they stay so when this throws.
        CheckNotInTransaction(20182, "CreateTable");
        c->CreateTable(fields, indexes, constraints);
    });
}

void TCVXTable::DeleteTable() {
    CheckTableName();
    // An open table is closed rather than refused, unlike in CreateTable, EmptyTable and
    // RenameTable.
    if (Active()) Close();
    WithDatabase([&] {
        std::unique_ptr<TCVXLocalCursor> c = TemporaryCursor();
        CheckNotInTransaction(20183, "DeleteTable");
        c->DeleteTable();
    });
}

void TCVXTable::EmptyTable() {
    CheckInactive();
    WithDatabase([&] {
        std::unique_ptr<TCVXLocalCursor> c = TemporaryCursor();
        c->EmptyTable();
    });
}

void TCVXTable::RenameTable(const rtl::String& NewTableName) {
    CheckTableName();
    CheckInactive();
    WithDatabase([&] {
        std::unique_ptr<TCVXLocalCursor> c = TemporaryCursor();
        CheckNotInTransaction(20181, "RenameTable");
        c->RenameTable(NewTableName);
        // The name is read back from the cursor and only after the rename went through, so a
        // failed rename leaves the component on the old name.
        FTableName = c->TableName;
    });
}

// Asks the database without opening the table. An attached database is used as it is; otherwise
// one is opened just for the question and closed again, also when the question throws. With no
// database name the answer is false at once.
bool TCVXTable::Exists() {
    if (DatabaseName().empty()) return false;
    if (Database()) return Database()->TableExists(FTableName);
    TCVXDatabase& db = OpenDatabase();
    bool result = false;
    try {
        result = db.TableExists(FTableName);
    } catch (...) {
        CloseDatabase(db);
        throw;
    }
    CloseDatabase(db);
    return result;
}

void TCVXTable::RenameField(const rtl::String& FieldName, const rtl::String& NewFieldName) {
    CheckInactive();
    const bool wasExclusive = Exclusive;
    // The rename works on the opened table and needs it exclusively. The caller's setting is put
    // back on both ways out, and only after Close, so that it governs the next opening and not
    // this one.
    Exclusive = true;
    try {
        Open();
        CheckNotInTransaction(20179, "RenameField");
        Handle()->RenameField(FieldName, NewFieldName);
    } catch (...) {
        Close();
        Exclusive = wasExclusive;
        throw;
    }
    Close();
    Exclusive = wasExclusive;
}

std::int64_t TCVXTable::LastAutoincValue(int FieldIndex) {
    CheckActive();
    // Field numbers start at 1 and the cursor counts its fields from 0, so the field numbered 1 is
    // asked for as 0.
    return Handle()->LastAutoincValue(Fields()[FieldIndex].FieldNo() - 1);
}

std::int64_t TCVXTable::LastAutoincValue(const rtl::String& FieldName) {
    CheckActive();
    return Handle()->LastAutoincValue(FieldByName(FieldName).FieldNo() - 1);
}

bool TCVXTable::IsRecordLocked() {
    if (!Handle() || !Active()) return false;
    data::TRecordBuffer buffer = GetActiveRecBuf();
    if (!buffer) return false;
    // The cursor's test takes no record argument; it works on CurrentRecordBuffer, which must
    // first point at the record the dataset is showing.
    Handle()->CurrentRecordBuffer = buffer;
    return Handle()->IsRecordLocked();
}

// --- Indexes ----------------------------------------------------------------------------------

template <class F>
void TCVXTable::WithIndexCursor(F&& Operation) {
    // Runs Operation on the open handle or, for a closed table, on a cursor opened for this one
    // call. The flag keeps the database attached meanwhile.
    SetDBFlag(dbfIndexList, true);
    try {
        if (Active()) {
            // Pending input is settled and the cursor moved to the dataset's current record before
            // Operation works on the shared handle.
            FinishEdit();
            UpdateCursorPos();
            Operation(*Handle());
        } else {
            CheckTableName();
            std::unique_ptr<TCVXLocalCursor> c = TemporaryCursor();
            // Replaces the exclusive mode TemporaryCursor sets by the table's own choice; AddIndex
            // takes its own table lock on top.
            c->Exclusive = Exclusive;
            c->OpenTableByFieldDefs({}, {}, {});
            c->InternalInitFieldDefs();
            Operation(static_cast<TCVXCursor&>(*c));
        }
    } catch (...) {
        // A failed operation may have changed some of the indexes already, so the list is marked
        // stale here too and UpdateIndexDefs reads it anew.
        IndexDefs().SetUpdated(false);
        SetDBFlag(dbfIndexList, false);
        throw;
    }
    IndexDefs().SetUpdated(false);
    SetDBFlag(dbfIndexList, false);
}

void TCVXTable::AddIndex(const rtl::String& Name, const rtl::String& Fields, data::TIndexOptions Options,
                         const rtl::String& DescFields, const rtl::String& CaseInsFields) {
    // BuildCVXIndexDef resolves the column names against FieldDefs, so a closed table that has
    // none yet loads them first.
    if (!Active() && FieldDefs().Count() == 0) InitFieldDefs();
    WithIndexCursor([&](TCVXCursor& c) {
        if (Name.empty()) throw ECVXException(20046, "Invalid index name '%s'", {""});
        if (Fields.empty()) throw ECVXException(20047, "Cannot find index field '%s'", {""});
        CheckNotInTransaction(20175, "AddIndex");
        TCVXIndexDef def;
        BuildCVXIndexDef(def, Name, Fields, FieldDefs(), {}, CaseInsFields, DescFields, FTemporary, Options);
        c.InternalInitFieldDefs();
        // A table opened in shared mode still has to keep others out while the index is built.
        // When the lock is refused nothing has been changed yet.
        if (!c.LockTable(ltX, 50, 100, false))
            throw ECVXException(20228, "Cannot access table '%s' in exclusive mode. Table is open by another user",
                                {rtl::U8(FTableName)});
        try {
            c.AddIndex(def);
        } catch (...) {
            // The handle may be the one the dataset goes on using, so a lock left behind by a
            // failed build would outlive this call.
            c.UnlockTable(ltX, true);
            throw;
        }
        c.UnlockTable(ltX, true);
    });
}

void TCVXTable::DeleteIndex(const rtl::String& Name) {
    WithIndexCursor([&](TCVXCursor& c) {
        CheckNotInTransaction(20177, "DeleteIndex");
        c.InternalInitFieldDefs();
        c.DeleteIndex(Name);
    });
}

void TCVXTable::DeleteAllIndexes() {
    WithIndexCursor([&](TCVXCursor& c) {
        CheckNotInTransaction(20178, "DeleteAllIndexes");
        c.InternalInitFieldDefs();
        c.DeleteAllIndexes();
    });
}

// --- Opening ------------------------------------------------------------------------------------

std::unique_ptr<TCVXCursor> TCVXTable::CreateHandle() {
    CheckTableName();
    // Temporary tables are left out of the count.
    if (!FTemporary) ++StoredHandlesMade;
    // The list may describe an earlier opening; clearing the mark makes UpdateIndexDefs read it
    // from the new handle.
    IndexDefs().SetUpdated(false);
    auto c = std::make_unique<TCVXLocalCursor>();
    c->Session = Database()->Handle();
    c->TableName = FTableName;
    c->Exclusive = Exclusive;
    // Either side can make the cursor read-only: the dataset's own setting or the database's.
    c->ReadOnly = ReadOnly() || Database()->ReadOnly;
    c->InMemory = InMemory();
    c->Temporary = FTemporary;
    c->DisableTempFiles = TempFilesDisabled();
    c->IsRepairing = IsRepairing();
    AddPersistentFieldsToFieldDefs();
    TCVXFieldDefs fields;
    TCVXIndexDefs indexes;
    TCVXConstraintDefs constraints;
    // Only temporary and in-memory tables are opened with definitions taken from the component.
    // For others the three lists go to the cursor empty.
    if (FTemporary || InMemory()) {
        // Filled FieldDefs win here and overwrite the advanced ones, the reverse of CreateTable.
        // The advanced definitions serve only when FieldDefs is empty.
        if (FieldDefs().Count() == 0) {
            AdvFieldDefsToFieldDefs(AdvFieldDefs(), FieldDefs());
        } else {
            FieldDefsToAdvFieldDefs(FieldDefs(), AdvFieldDefs());
        }
        if (IndexDefs().Count() > 0) IndexDefsToAdvIndexDefs(IndexDefs(), AdvIndexDefs());
        AdvIndexDefsToCVXIndexDefs(AdvIndexDefs(), FieldDefs(), indexes);
        AdvFieldDefsToCVXDefs(AdvFieldDefs(), indexes, FTemporary, fields, constraints);
    }
    c->OpenTableByFieldDefs(fields, indexes, constraints);
    c->InternalInitFieldDefs();
    // Takes over what the cursor reports after opening, not what was asked of it above.
    SetReadOnly(c->ReadOnly);
    const rtl::String index = [&]() -> rtl::String {
        // FIndexName is either an index name or a list of fields, as FFieldsIndex tells.
        // ResolvedIndexName is not used for the list, because the new cursor is not yet the
        // table's handle and UpdateIndexDefs would not look at it.
        if (!FFieldsIndex) return FIndexName;
        if (FIndexName.empty()) return {};
        // The definitions of the open cursor decide which index serves the fields.
        TCVXAdvIndexDefs adv;
        CVXIndexDefsToAdvIndexDefs(c->GetIndexDefs(), adv);
        data::TIndexDefs defs;
        AdvIndexDefsToIndexDefs(adv, defs);
        // This local list was filled by hand just now, so it is marked as current before it is
        // searched.
        defs.SetUpdated(true);
        return defs.FindIndexForFields(FIndexName).Name;
    }();
    if (!index.empty()) c->SetIndexName(index);
    return c;
}

void TCVXTable::UpdateIndexDefs() {
    // Cheap when the list is current; methods that may change the indexes clear the mark to force
    // the reading below.
    if (IndexDefs().Updated()) return;
    auto take = [&](TCVXCursor& c) {
        CVXIndexDefsToAdvIndexDefs(c.GetIndexDefs(), AdvIndexDefs());
        AdvIndexDefsToIndexDefs(AdvIndexDefs(), IndexDefs());
        // A temporary index (a session's sort order, made by a query) is no
        // part of the table's structure: a restructure does not build it
        // again, and one on a dropped column must not stop the change.
        TCVXAdvIndexDefs& structure = RestructureIndexDefs();
        structure.Assign(AdvIndexDefs());
        // Runs backwards because deleting an entry moves the later ones down; a forward loop would
        // skip the entry after each deleted one.
        for (int i = structure.Count() - 1; i >= 0; --i)
            if (structure.Items(i).Temporary) structure.DeleteIndexDef(structure.Items(i).Name);
        // Set last, so that an exception in the conversion leaves the list marked stale and the
        // next call tries again.
        IndexDefs().SetUpdated(true);
    };
    if (Handle()) {
        take(*Handle());
        return;
    }
    // Without a database or table name, or when the table does not exist, the method returns
    // quietly and the list stays marked stale, so a later call looks again.
    if (DatabaseName().empty() || Trimmed(FTableName).empty()) return;
    WithDatabase([&] {
        if (!Database()->TableExists(FTableName)) return;
        std::unique_ptr<TCVXLocalCursor> c = TemporaryCursor();
        c->Exclusive = Exclusive;
        // Only definitions are read, so write access is not asked for.
        c->ReadOnly = true;
        c->OpenTableByFieldDefs({}, {}, {});
        c->InternalInitFieldDefs();
        take(*c);
    });
}

// --- Index choice ------------------------------------------------------------------------------

rtl::String TCVXTable::ResolvedIndexName() {
    // A plain index name, or none, is returned without touching the index list. Only a field list
    // needs current definitions to find the index that serves it.
    if (!FFieldsIndex || FIndexName.empty()) return FIndexName;
    UpdateIndexDefs();
    return IndexDefs().FindIndexForFields(FIndexName).Name;
}

// Leaves any pending input state: a key being entered is kept as if posted, otherwise the
// dataset's own check settles an edit or insert. Searches, ranges and index changes call it first,
// because they move the cursor or refill the key buffers.
void TCVXTable::FinishEdit() {
    if (State() == data::dsSetKey)
        PostKeyBuffer(true);
    else
        CheckBrowseMode();
}

// Common path of both index properties, which share FIndexName, so setting one replaces the other.
// On a closed table the choice is only stored and CreateHandle applies it. On an open one the
// cursor is switched, and if that fails the name, the kind and the cursor's index all go back.
void TCVXTable::SwitchIndex(const rtl::String& Value, bool FieldsIndex) {
    if (Active()) FinishEdit();
    if (Value == FIndexName && FieldsIndex == FFieldsIndex) return;
    const rtl::String oldValue = FIndexName;
    const bool oldFields = FFieldsIndex;
    FIndexName = Value;
    FFieldsIndex = FieldsIndex;
    if (!Active()) return;
    const rtl::String oldCursorIndex = Handle()->IndexName();
    try {
        // Resolved before the cursor is touched, so a field list that fails to resolve leaves the
        // range alone.
        const rtl::String name = ResolvedIndexName();
        // The cursor must stand on the dataset's record before the order changes, so that the
        // final Resync stays on that record.
        UpdateCursorPos();
        // Range bounds are keys of the old index and mean nothing in the new one, so the record of
        // the range and the cursor's own range are both dropped before the switch.
        ClearCurrentRange();
        Handle()->ResetRange();
        Handle()->SetIndexName(name);
        RecomputeIndexFieldMap();
    } catch (...) {
        FIndexName = oldValue;
        FFieldsIndex = oldFields;
        Handle()->SetIndexName(oldCursorIndex);
        RecomputeIndexFieldMap();
        throw;
    }
    // Outside the try block: once the index has been switched, an error while rereading records
    // does not undo it.
    Resync(0);
}

void TCVXTable::SetIndexName(const rtl::String& Value) { SwitchIndex(Value, false); }

// An empty list is stored with FFieldsIndex false, the same state SetIndexName leaves for an empty
// name, so SwitchIndex sees no difference between the two.
void TCVXTable::SetIndexFieldNames(const rtl::String& Value) { SwitchIndex(Value, !Value.empty()); }

data::TField& TCVXTable::IndexFields(int Index) {
    if (Index < 0 || Index >= IndexFieldCount()) data::DatabaseError(kFieldIndexOutOfRange, Name());
    // The map gives the field number of each index position. The lookup after it can still find
    // nothing, when the dataset has no field object for that column.
    const int no = IndexFieldMap().at(static_cast<std::size_t>(Index));
    data::TField* f = Fields().FieldByNumber(no);
    if (!f) data::DatabaseErrorFmt(kNoIndexField, {std::to_string(no)}, Name());
    return *f;
}

void TCVXTable::SetIndexFields(int Index, const data::TField& Value) { IndexFields(Index).SetValue(Value.Value()); }

// --- Indexes for the SQL engine --------------------------------------------------------------

void TCVXTable::FindOrCreateIndex(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                                  rtl::String& Result, bool& IsCreated, const rtl::TStringList& CaseSensitivityList) {
    CheckActive();
    IsCreated = false;
    Result = Handle()->FindOrCreateIndex(FieldNamesList, AscDescList, CaseSensitivityList, IsCreated);
    // A list that was read before the new index existed is out of date.
    if (IsCreated) IndexDefs().SetUpdated(false);
}

bool TCVXTable::IndexExists(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                            const rtl::TStringList& CaseSensitivityList) {
    if (!Handle()) throw ECVXException(10381, "Nil pointer occured");
    return Handle()->IndexExists(FieldNamesList, AscDescList, CaseSensitivityList);
}

void TCVXTable::ApplyDistinct(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                              const rtl::TStringList& CaseSensitivityList) {
    CheckActive();
    FinishEdit();
    Handle()->ApplyDistinct(FieldNamesList, AscDescList, CaseSensitivityList);
    IndexDefs().SetUpdated(false);
    // The cursor may have moved to another index to find the distinct records. The table takes
    // over that name, as a name and not a field list, and rebuilds its field map to match.
    FIndexName = Handle()->IndexName();
    FFieldsIndex = false;
    RecomputeIndexFieldMap();
}

// Copies the distinct state of another dataset instead of working it out: the index name and the
// number of leading fields. The cursor of this table must know an index of that name.
void TCVXTable::ApplyDistinct(TCVXDataSet& DataSet) {
    CheckActive();
    if (!DataSet.Handle()) throw ECVXException(10381, "Nil pointer occured");
    TCVXCursor& c = *Handle();
    c.SetIndexName(DataSet.Handle()->IndexName());
    c.DistinctFieldCount = DataSet.Handle()->DistinctFieldCount;
    c.DisableRecordBitmap();
    FIndexName = c.IndexName();
    FFieldsIndex = false;
    RecomputeIndexFieldMap();
}

// --- Keys ---------------------------------------------------------------------------------------

std::uint8_t* TCVXTable::KeyHeader(std::uint8_t* Buffer) const { return Buffer + Handle()->KeyOffset; }

// Starts key entry in one of the buffers. FinishEdit comes first, as it may still have to post the
// previous key through FKeyBuffer before the pointer moves on.
void TCVXTable::SetKeyBuffer(TKeyIndex Index, bool Clear) {
    FinishEdit();
    FKeyBuffer = FKeyBuffers[static_cast<std::size_t>(Index)];
    // Saved before the clearing, so that PostKeyBuffer(false) brings back the old key even after
    // SetKey emptied it.
    std::memcpy(FKeyBuffers[kiSave], FKeyBuffer, static_cast<std::size_t>(Handle()->KeyBufferSize));
    if (Clear) Handle()->InternalInitKeyBuffer(FKeyBuffer);
    SetState(data::dsSetKey);
    // The mark kept in the header carries over, so EditKey on a key filled earlier still counts as
    // modified when nothing more is typed.
    SetModified(KeyHeader(FKeyBuffer)[kModified] != 0);
    DataEvent(data::deDataSetChange, nullptr);
}

// Ends key entry. With Commit the buffer stays and its header notes whether anything was set;
// without it the copy SetKeyBuffer made is restored, header included.
void TCVXTable::PostKeyBuffer(bool Commit) {
    // Sent while the state is still dsSetKey and the buffer is neither committed nor restored.
    DataEvent(data::deCheckBrowseMode, nullptr);
    if (Commit)
        KeyHeader(FKeyBuffer)[kModified] = Modified() ? 1 : 0;
    else
        std::memcpy(FKeyBuffer, FKeyBuffers[kiSave], static_cast<std::size_t>(Handle()->KeyBufferSize));
    SetState(data::dsBrowse);
    DataEvent(data::deDataSetChange, nullptr);
}

void TCVXTable::SetKey() {
    CheckActive();
    SetKeyBuffer(kiLookup, true);
}

void TCVXTable::EditKey() {
    CheckActive();
    SetKeyBuffer(kiLookup, false);
}

bool TCVXTable::KeyExclusive() const {
    if (State() != data::dsSetKey) data::DatabaseError(data::SNotEditing, Name());
    return FKeyBuffer[Handle()->KeyOffset + kExclusive] != 0;
}

void TCVXTable::SetKeyExclusive(bool Value) {
    if (State() != data::dsSetKey) data::DatabaseError(data::SNotEditing, Name());
    KeyHeader(FKeyBuffer)[kExclusive] = Value ? 1 : 0;
}

int TCVXTable::KeyFieldCount() const {
    if (State() != data::dsSetKey) data::DatabaseError(data::SNotEditing, Name());
    // A count of 0 stands for all fields of the index; GotoKey, GotoNearest and ApplyRange replace
    // it when they use the key.
    return ReadFieldCount(FKeyBuffer + Handle()->KeyOffset);
}

void TCVXTable::SetKeyFieldCount(int Value) {
    if (State() != data::dsSetKey) data::DatabaseError(data::SNotEditing, Name());
    WriteFieldCount(KeyHeader(FKeyBuffer), Value);
}

void TCVXTable::ResyncAfterSearch(data::TResyncModes Mode) {
    TCVXCursor& c = *Handle();
    // The shared lock covers the rereading of the records around the found one. It is not a
    // condition: without it the Resync goes ahead, and only a lock really gained is released.
    const bool locked = c.LockTable(ltS, 900, 100, true);
    try {
        Resync(Mode);
    } catch (...) {
        if (locked) c.UnlockTable(ltS, true);
        throw;
    }
    if (locked) c.UnlockTable(ltS, true);
}

// Looks for a record equal to the lookup key in its first KeyFieldCount fields. It works on
// whatever kiLookup holds, so SetKey or FillKeyBuffer has to have filled it.
bool TCVXTable::GotoKey() {
    FinishEdit();
    if (BeforeScroll) BeforeScroll(*this);
    TCVXCursor& c = *Handle();
    std::uint8_t* key = FKeyBuffers[kiLookup];
    const std::int32_t count = ReadFieldCount(KeyHeader(key));
    c.KeyBuffer = key;
    c.KeyFieldCount = count == 0 ? IndexFieldCount() : count;
    // A miss returns without a Resync, so the dataset keeps showing its records; BeforeScroll has
    // run by then, AfterScroll does not.
    if (!c.FindKey(scEqual)) return false;
    ResyncAfterSearch(data::rmExact | data::rmCenter);
    if (AfterScroll) AfterScroll(*this);
    return true;
}

void TCVXTable::GotoNearest() {
    FinishEdit();
    TCVXCursor& c = *Handle();
    std::uint8_t* key = FKeyBuffers[kiLookup];
    const std::int32_t count = ReadFieldCount(KeyHeader(key));
    c.KeyBuffer = key;
    c.KeyFieldCount = count == 0 ? IndexFieldCount() : count;
    // With ascending keys 10, 20 and 30, a search for 20 stops on 20, or on 30 when the key is
    // exclusive. A search for 35 finds nothing and Last shows 30.
    const bool found = c.FindKey(KeyHeader(key)[kExclusive] ? scGreater : scGreaterEqual);
    if (!found) {
        Last();
        return;
    }
    ResyncAfterSearch(data::rmCenter);
}

// Fills a key buffer through the field objects. FKeyBuffer and the state are redirected for the
// time of the call so that SetValue writes into this key and not into a record; both are put back
// on either way out.
void TCVXTable::FillKeyBuffer(TKeyIndex Index, const std::vector<data::TVariant>& KeyValues) {
    if (IndexFieldCount() == 0) data::DatabaseError(kNoIndexActive, Name());
    std::uint8_t* key = FKeyBuffers[static_cast<std::size_t>(Index)];
    std::uint8_t* saved = FKeyBuffer;
    const data::TDataSetState state = SetTempState(data::dsSetKey);
    FKeyBuffer = key;
    try {
        Handle()->InternalInitKeyBuffer(key);
        // Values are matched to the index fields by position. Two values for an index of three
        // fields set the first two and store a count of 2, which makes a partial key.
        const std::size_t n = std::min<std::size_t>(KeyValues.size(), static_cast<std::size_t>(IndexFieldCount()));
        for (std::size_t i = 0; i < n; ++i) IndexFields(static_cast<int>(i)).SetValue(KeyValues[i]);
        WriteFieldCount(KeyHeader(key), static_cast<std::int32_t>(KeyValues.size()));
        KeyHeader(key)[kModified] = Modified() ? 1 : 0;
    } catch (...) {
        RestoreState(state);
        FKeyBuffer = saved;
        throw;
    }
    RestoreState(state);
    FKeyBuffer = saved;
}

bool TCVXTable::FindKey(const std::vector<data::TVariant>& KeyValues) {
    // A key entry still open has to be posted before the lookup buffer is refilled; GotoKey's own
    // FinishEdit would come too late and write its mark into the new key.
    FinishEdit();
    FillKeyBuffer(kiLookup, KeyValues);
    return GotoKey();
}

void TCVXTable::FindNearest(const std::vector<data::TVariant>& KeyValues) {
    FinishEdit();
    FillKeyBuffer(kiLookup, KeyValues);
    GotoNearest();
}

// Does what FindNearest does but writes the numbers straight into the key buffer. False means the
// fields or values do not suit this way and no search was made; true means only that it was made,
// since GotoNearest ends on the last record when nothing fits. The field numbers count from 0 and
// are not compared with the index here, so the caller has to pass its leading fields in order.
bool TCVXTable::FindNearestIntegers(const std::int64_t* Values, const std::int32_t* FieldNos, int Count,
                                    bool Exclusive) {
    FinishEdit();
    if (IndexFieldCount() == 0) data::DatabaseError(kNoIndexActive, Name());
    TCVXCursor& c = *Handle();
    // Every pair is checked before the buffer is touched, so a refusal leaves the previous lookup
    // key whole.
    for (int i = 0; i < Count; ++i) {
        if (FieldNos[i] < 0 || FieldNos[i] >= c.FieldDefs.Count()) return false;
        const TCVXFieldDef& def = c.FieldDefs.GetDef(FieldNos[i]);
        std::int64_t low = 0, high = 0;
        // The stores below keep only the low bytes: without this test 300 in a one-byte field
        // would turn into 44 and the search would land on the wrong record.
        if (!GetIntegerTypeRange(def.BaseFieldType, low, high) || Values[i] < low || Values[i] > high) return false;
        if (def.MemoryDataSize != GetDataSize(def.BaseFieldType, 0)) return false;
    }
    std::uint8_t* key = FKeyBuffers[kiLookup];
    c.InternalInitKeyBuffer(key);
    for (int i = 0; i < Count; ++i) {
        const TCVXFieldDef& def = c.FieldDefs.GetDef(FieldNos[i]);
        // The unsigned form keeps the bit pattern of negative numbers, so the low bytes are right
        // at each width: -2 in a two-byte field is stored as FE FF.
        const auto v = static_cast<std::uint64_t>(Values[i]);
        std::uint8_t* at = key + def.MemoryOffset;
        switch (def.MemoryDataSize) {
            case 1: at[0] = static_cast<std::uint8_t>(v); break;
            case 2: rtl::StoreLE16(at, static_cast<std::uint16_t>(v)); break;
            case 8: rtl::StoreLE64(at, v); break;
            default: rtl::StoreLE32(at, static_cast<std::uint32_t>(v)); break;
        }
        // The field objects are bypassed, so the null mark has to be cleared by hand along with
        // writing the bytes.
        SetFieldNull(key, FieldNos[i], false);
    }
    WriteFieldCount(KeyHeader(key), Count);
    KeyHeader(key)[kModified] = Count > 0 ? 1 : 0;
    // Header values are set last and read by GotoNearest: the count limits the comparison to these
    // fields, and the exclusive byte chooses between "greater" and "greater or equal".
    KeyHeader(key)[kExclusive] = Exclusive ? 1 : 0;
    GotoNearest();
    return true;
}

// The counterpart of FindNearestIntegers for one single-byte text field, with the same meaning of
// true and false. The search is never exclusive, so it stops on the text itself or the next one
// after it.
bool TCVXTable::FindNearestText(std::int32_t FieldNo, const char* Text, std::size_t Length) {
    FinishEdit();
    if (IndexFieldCount() == 0) data::DatabaseError(kNoIndexActive, Name());
    TCVXCursor& c = *Handle();
    if (FieldNo < 0 || FieldNo >= c.FieldDefs.Count()) return false;
    const TCVXFieldDef& def = c.FieldDefs.GetDef(FieldNo);
    // Wide text is refused because the bytes are copied as they come, and text longer than the
    // field because it would run into whatever follows in the buffer.
    if ((def.BaseFieldType != bftVarchar && def.BaseFieldType != bftChar) || def.MemoryDataSize <= 0 ||
        Length > static_cast<std::size_t>(def.MemoryDataSize))
        return false;
    std::uint8_t* key = FKeyBuffers[kiLookup];
    c.InternalInitKeyBuffer(key);
    std::uint8_t* at = key + def.MemoryOffset;
    // The rest of the field must be zero, or bytes beyond a short text could take part in
    // comparisons.
    std::memset(at, 0, static_cast<std::size_t>(def.MemoryDataSize));
    // With length 0 the pointer is not used and may be null; the key is then an empty text, not
    // NULL.
    if (Length != 0) std::memcpy(at, Text, Length);
    SetFieldNull(key, FieldNo, false);
    WriteFieldCount(KeyHeader(key), 1);
    KeyHeader(key)[kModified] = 1;
    KeyHeader(key)[kExclusive] = 0;
    GotoNearest();
    return true;
}

// Reads a whole number from the active record without a field object. False covers both a NULL and
// a field or record that cannot be read this way; the optional Null tells them apart. Value is
// written only when the result is true.
bool TCVXTable::GetIntegerFieldValue(std::int32_t FieldNo, std::int64_t& Value, bool* Null) const {
    if (Null) *Null = false;
    const TCVXCursor* c = Handle();
    const data::TRecordBuffer buffer = GetActiveRecBuf();
    if (!c || !buffer || FieldNo < 0 || FieldNo >= c->FieldDefs.Count()) return false;
    const TCVXFieldDef& def = c->FieldDefs.GetDef(FieldNo);
    std::int64_t low = 0, high = 0;
    if (!GetIntegerTypeRange(def.BaseFieldType, low, high)) return false;
    if (IsFieldNull(buffer, FieldNo)) {
        if (Null) *Null = true;
        return false;
    }
    Value = ReadIntegerField(def.BaseFieldType, buffer + def.MemoryOffset);
    return true;
}

// --- Ranges -------------------------------------------------------------------------------------

void TCVXTable::SetRangeStart() {
    CheckActive();
    // Changes the pending bound only. The cursor keeps the range it has until ApplyRange is
    // called.
    SetKeyBuffer(kiRangeStart, true);
}

void TCVXTable::SetRangeEnd() {
    CheckActive();
    SetKeyBuffer(kiRangeEnd, true);
}

void TCVXTable::EditRangeStart() {
    CheckActive();
    SetKeyBuffer(kiRangeStart, false);
}

void TCVXTable::EditRangeEnd() {
    CheckActive();
    SetKeyBuffer(kiRangeEnd, false);
}

// Empties the record of the range in effect, which ApplyRange and CancelRange consult. The
// cursor's own range is not touched, so callers also call ResetRange.
void TCVXTable::ClearCurrentRange() {
    for (TKeyIndex i : {kiCurRangeStart, kiCurRangeEnd}) {
        std::uint8_t* b = FKeyBuffers[static_cast<std::size_t>(i)];
        // ApplyRange compares these buffers byte by byte over their full size, so nothing of an
        // old bound may remain, wherever it lies.
        std::memset(b, 0, static_cast<std::size_t>(Handle()->KeyBufferSize));
        Handle()->InternalInitKeyBuffer(b);
    }
}

void TCVXTable::ApplyRange() {
    CheckActive();
    FinishEdit();
    TCVXCursor& c = *Handle();
    const auto size = static_cast<std::size_t>(c.KeyBufferSize);
    std::uint8_t* start = FKeyBuffers[kiRangeStart];
    std::uint8_t* end = FKeyBuffers[kiRangeEnd];
    // What a longer value left behind a string must not make equal bounds differ.
    for (TKeyIndex i : {kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd})
        c.ClearStringFieldsGarbage(FKeyBuffers[static_cast<std::size_t>(i)]);
    // The same bounds as those in effect leave the cursor and the current record alone. The
    // comparison includes the header, so a change of the exclusive byte or the field count alone
    // still applies the range again.
    if (std::memcmp(start, FKeyBuffers[kiCurRangeStart], size) == 0 &&
        std::memcmp(end, FKeyBuffers[kiCurRangeEnd], size) == 0)
        return;
    const std::int32_t startCount = ReadFieldCount(KeyHeader(start));
    const std::int32_t endCount = ReadFieldCount(KeyHeader(end));
    c.ApplyRange(start, end, startCount == 0 ? IndexFieldCount() : startCount,
                 endCount == 0 ? IndexFieldCount() : endCount, KeyHeader(start)[kExclusive] != 0,
                 KeyHeader(end)[kExclusive] != 0);
    // Copied only after the cursor accepted the range; if it throws, these buffers still describe
    // the previous one.
    std::memcpy(FKeyBuffers[kiCurRangeStart], start, size);
    std::memcpy(FKeyBuffers[kiCurRangeEnd], end, size);
    const bool locked = c.LockTable(ltS, 900, 100, true);
    try {
        First();
    } catch (...) {
        if (locked) c.UnlockTable(ltS, true);
        throw;
    }
    if (locked) c.UnlockTable(ltS, true);
}

void TCVXTable::CancelRange() {
    CheckActive();
    FinishEdit();
    UpdateCursorPos();
    TCVXCursor& c = *Handle();
    // Neither bound in effect holds a value, so no records were hidden through these buffers: the
    // cursor is reset and the rows on display are not read again.
    if (KeyHeader(FKeyBuffers[kiCurRangeStart])[kModified] == 0 &&
        KeyHeader(FKeyBuffers[kiCurRangeEnd])[kModified] == 0) {
        c.ResetRange();
        return;
    }
    // Asked while the range still holds, since dropping it can bring records back and change the
    // answer.
    const bool hadRecord = !IsEmpty();
    ClearCurrentRange();
    c.ResetRange();
    // An empty range leaves no record to stay on: start from the first one.
    if (hadRecord) {
        ResyncAfterSearch(0);
        return;
    }
    const bool locked = c.LockTable(ltS, 900, 100, true);
    try {
        First();
    } catch (...) {
        if (locked) c.UnlockTable(ltS, true);
        throw;
    }
    if (locked) c.UnlockTable(ltS, true);
}

void TCVXTable::SetRange(const std::vector<data::TVariant>& StartValues, const std::vector<data::TVariant>& EndValues) {
    CheckActive();
    FinishEdit();
    // Both pending bounds are refilled before ApplyRange runs, so the cursor never sees a new
    // start with an old end.
    FillKeyBuffer(kiRangeStart, StartValues);
    FillKeyBuffer(kiRangeEnd, EndValues);
    ApplyRange();
}

// --- Master-detail ----------------------------------------------------------------------------

void TCVXTable::SetMasterSource(data::TDataSource* Source) {
    // Refuses a source that leads back to this table, as each change would then set off the next.
    // A null source detaches the table.
    if (Source && IsLinkedTo(Source)) data::DatabaseError(data::SCircularDataLink, Name());
    FMasterLink.SetDataSource(Source);
}

void TCVXTable::OpenedHook() {
    // MasterChanged returns at once on a closed table, so a master that was active earlier has had
    // no effect yet; its range is set here.
    if (FMasterLink.Active() && !FMasterLink.Fields().empty()) MasterChanged();
}

// Limits the table to the records that match the master: start and end of the range are the same
// key. With a master value of 7 in one linked field, only records with 7 in the first index field
// remain. An unchanged master key ends in ApplyRange's comparison without moving anything.
void TCVXTable::MasterChanged() {
    if (!Active()) return;
    FinishEdit();
    const std::vector<data::TField*>& master = FMasterLink.Fields();
    std::vector<data::TVariant> values;
    values.reserve(master.size());
    for (data::TField* f : master) values.push_back(f->Value());
    FillKeyBuffer(kiRangeStart, values);
    // Set regardless of what the values were, because CancelRange takes a range with both marks at
    // 0 for no range at all. The copy below passes the mark on to the end bound.
    KeyHeader(FKeyBuffers[kiRangeStart])[kModified] = 1;
    std::memcpy(FKeyBuffers[kiRangeEnd], FKeyBuffers[kiRangeStart], static_cast<std::size_t>(Handle()->KeyBufferSize));
    ApplyRange();
}

void TCVXTable::InitRecord(data::TRecordBuffer Buffer) {
    TCVXDataSet::InitRecord(Buffer);
    const std::vector<data::TField*>& master = FMasterLink.Fields();
    const bool fromMaster = FMasterLink.Active() && !master.empty() && IndexFieldCount() > 0;
    const data::TDataSetState state = SetTempState(data::dsInsert);
    try {
        if (fromMaster) {
            // Paired by position, not by name: with two linked master fields and an index of
            // three, the first two index fields receive values. The new record thereby falls into
            // the detail range on show.
            const std::size_t n = std::min(master.size(), static_cast<std::size_t>(IndexFieldCount()));
            for (std::size_t i = 0; i < n; ++i) IndexFields(static_cast<int>(i)).SetValue(master[i]->Value());
        }
        ApplyBlobDefaults();
    } catch (...) {
        RestoreState(state);
        throw;
    }
    RestoreState(state);
}

void TCVXTable::ApplyBlobDefaults() {
    TCVXCursor& c = *Handle();
    for (std::int32_t i = 0; i < c.VisibleFieldDefs.Count(); ++i) {
        // The visible list and the full list are numbered differently: the default is found
        // through this reference, but the field object through the visible position plus 1.
        const std::int32_t no = c.VisibleFieldDefs.GetDef(i).FieldNoReference;
        if (no < 0 || no >= c.FieldDefs.Count()) continue;
        const TCVXFieldDef& def = c.FieldDefs.GetDef(no);
        if (!IsBLOBFieldType(def.BaseFieldType) || def.DefaultValue().IsNull()) continue;
        data::TField* field = Fields().FieldByNumber(i + 1);
        if (!field) continue;
        // An expression default is evaluated; when that fails its text stands.
        TCVXVariant value;
        // The stored default is the starting value. A result of the expression replaces it only
        // when it is not NULL, and an exception leaves it in place, so a failing default does not
        // stop the insert.
        value.Assign(def.DefaultValue(), true);
        if (ICVXExpression* e = def.DefaultValueExpr()) {
            try {
                if (const TCVXVariant* v = e->GetValue(true); v && !v->IsNull()) value.Assign(*v, true);
            } catch (const std::exception&) {
            }
        }
        // A value of a BLOB type is taken as it is stored; text in the
        // column's own form (UTF-16 for a wide CLOB, single-byte otherwise).
        data::TBytes bytes;
        // Non-text values are taken byte for byte too. A null pointer or a size of 0 leaves the
        // bytes empty.
        if (IsBLOBFieldType(value.DataType()) || !value.IsStringDataType()) {
            const auto* p = static_cast<const std::uint8_t*>(value.pData());
            if (p && value.DataSize() > 0) bytes.assign(p, p + value.DataSize());
        } else if (def.BaseFieldType == bftWideClob) {
            const rtl::String text = value.AsWideString();
            const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
            // The length is counted in bytes, two for each UTF-16 unit: "ab" becomes four bytes,
            // with no terminator.
            bytes.assign(p, p + text.size() * sizeof(char16_t));
        } else {
            const rtl::AnsiString text = value.AsAnsiString();
            bytes.assign(text.begin(), text.end());
        }
        // Local to the loop, so each stream is closed before the next column's is opened. An empty
        // default opens the stream but writes nothing.
        TCVXBLOBStream stream(*field, data::bmWrite);
        if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
}

// Without a master the detail range has no source, so the table goes back to showing all its
// records.
void TCVXTable::MasterDisabled() {
    if (Active()) CancelRange();
}

}  // namespace dbengine
