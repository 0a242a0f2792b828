/*
 * Connects a data-set component framework to the engine's cursors: opening attaches a database,
 * obtains a cursor handle and converts its definitions, and later fetches, edits, filters,
 * searches and BLOB accesses become calls on that cursor. The cursor works on the buffer named by
 * its CurrentRecordBuffer and at the position in CurrentRecordID, so methods aim these at the
 * right record first, and many put them back afterwards. Which buffer counts as the current record
 * depends on the dataset state and is decided in GetActiveRecBuf. Record buffers, key buffers and
 * calculated slots take their sizes from the open handle, so they are made after it and let go
 * before it. A second route, the direct rows, writes and shows records while the dataset stays in
 * browse state. BLOB contents pass through streams that belong to the cursor, and closing such a
 * stream is what writes its content back into the record.
 */
#include "dbengine/components/CVXDataSet.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <typeinfo>
#include <utility>

#include "dbengine/components/CVXEngineError.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/memory/CVXMemoryEngine.h"
#include "dbengine/storage/CVXExactCast.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"
#include "dbengine/storage/CVXVariant.h"

namespace dbengine {

namespace {

constexpr std::int32_t kDateDelta = 693594;  // engine day number of 1899-12-30
constexpr double kMSecsPerDay = 86400000.0;
constexpr char kNilPointer[] = "Nil pointer occured";
constexpr std::string_view kOpenDatabase = "Cannot perform this operation on an open database";
constexpr std::string_view kDatabaseNameBlank = "DatabaseName property is blank";

// The text is the same for every caller, so the code is what tells one failed check from another.
// Callers use the pointer right after the check, which relies on this function not returning.
[[noreturn]] void NilPointer(std::int32_t Code) { throw ECVXException(Code, kNilPointer); }

// The states in which SetFieldData takes a value. Browse is not one of them, although direct rows
// are filled in that state: they go through SetFieldValue, which makes no state check.
bool IsDataState(data::TDataSetState s) {
    switch (s) {
        case data::dsEdit:
        case data::dsInsert:
        case data::dsSetKey:
        case data::dsCalcFields:
        case data::dsFilter:
        case data::dsNewValue:
        case data::dsInternalCalc: return true;
        default: return false;
    }
}

bool IsTextType(data::TFieldType t) {
    return t == data::ftString || t == data::ftFixedChar || t == data::ftWideString || t == data::ftFixedWideChar ||
           t == data::ftGuid;
}

bool IsBytesType(data::TFieldType t) { return t == data::ftBytes || t == data::ftVarBytes || data::IsBlobType(t); }

// Value bytes of a calculated slot: texts hold a length and Size UTF-16
// units, byte values a length and Size bytes, everything else 8 bytes.
int CalcValueSize(const data::TField& f) {
    // A field of size 0 still gets room for one unit. SetCalcFieldData cuts values with the same
    // lower limit, so the two must change together or a value could run into the next slot. A text
    // of size 20 needs 4 + 2 * 20 = 44 bytes, byte values of size 20 need 24.
    const int size = std::max(f.Size(), 1);
    if (IsTextType(f.DataType())) return 4 + 2 * size;
    if (IsBytesType(f.DataType())) return 4 + size;
    return 8;
}

bool IsBlobBase(TCVXBaseFieldType t) { return t == bftBlob || t == bftClob || t == bftWideClob; }

}  // namespace

// --- Dates and times ----------------------------------------------------------------------

rtl::TDateTime TCVXDataSet::EngineDateToDateTime(std::int32_t Day) {
    // Engine day 693594 becomes 0.0 and day 693596 becomes 2.0, which is 1900-01-01. Earlier days
    // come out negative.
    return static_cast<double>(Day) - kDateDelta;
}

rtl::TDateTime TCVXDataSet::EngineTimeToDateTime(std::int32_t Milliseconds) {
    // The result is a fraction of a day: 21600000 milliseconds, six hours, become 0.25.
    return static_cast<double>(Milliseconds) / kMSecsPerDay;
}

rtl::TDateTime TCVXDataSet::EngineDateTimeToDateTime(const TCVXDateTime& Value) {
    // Before 1899-12-30 the time of day counts away from zero, as the whole days do.
    const double day = EngineDateToDateTime(Value.Date);
    // Engine day 693593 is -1.0, so with a time of six hours the result is -1 - 0.25 = -1.25.
    // Adding instead would give -0.75, which belongs to another day. Day 0 itself takes the adding
    // branch.
    const double time = EngineTimeToDateTime(Value.Time);
    return day < 0 ? day - time : day + time;
}

std::int32_t TCVXDataSet::DateTimeToEngineDate(rtl::TDateTime Value) { return data::DateTimeToNativeDate(Value); }

std::int32_t TCVXDataSet::DateTimeToEngineTime(rtl::TDateTime Value) { return data::DateTimeToNativeTime(Value); }

TCVXDateTime TCVXDataSet::DateTimeToEngineDateTime(rtl::TDateTime Value) {
    return {DateTimeToEngineDate(Value), DateTimeToEngineTime(Value)};
}

// --- Lifecycle and binding ------------------------------------------------------------------

TCVXDataSet::TCVXDataSet(const void* Owner) : FOwner(Owner) {
    FAdvIndexDefs.OnUpdate = [this] { UpdateIndexDefs(); };
}

// The edit buffer goes first, while the cursor that allocated it may still be there. The spare
// record buffers have outlived their cursor by design and are therefore returned to the memory
// manager directly.
TCVXDataSet::~TCVXDataSet() {
    FreeEditRecordBuffer();
    try {
        Close();
    } catch (...) {
        // Closing in a destructor must not throw; the cursor is released below regardless.
    }
    FOwnedHandle.reset();
    FHandle = nullptr;
    for (std::uint8_t*& spare : FSpareRecordBuffers)
        if (spare) MemoryManager().FreeMem(std::exchange(spare, nullptr));
    if (FDBFlags != 0) {
        // Whatever reasons for holding the database are still recorded, they are folded into bit
        // 0. Clearing that bit then brings the flags to zero, and this is the condition on which
        // SetDBFlag detaches and closes the database.
        FDBFlags = 1;
        try {
            SetDBFlag(0, false);
        } catch (...) {
        }
    }
}

// Assigning the name already set returns before the checks, so it is accepted on an open dataset
// too. A closed dataset can still hold its database through a flag other than dbfOpened, hence the
// separate test of FDatabase. FInMemory is derived from the name here, so the two stay in step.
void TCVXDataSet::SetDatabaseName(const rtl::String& Value) {
    if (Value == FDatabaseName) return;
    CheckInactive();
    if (FDatabase) data::DatabaseError(kOpenDatabase, Name());
    FDatabaseName = Value;
    FInMemory = rtl::SameTextAscii(Value, u"MEMORY");
    DataEvent(data::dePropertyChange, nullptr);
}

void TCVXDataSet::SetSessionName(const rtl::String& Value) {
    CheckInactive();
    FSessionName = Value;
    DataEvent(data::dePropertyChange, nullptr);
}

// Switching on also renames the database, which sets FInMemory once more from the name. Switching
// off changes the flag alone and leaves DatabaseName as it was.
void TCVXDataSet::SetInMemory(bool Value) {
    CheckInactive();
    FInMemory = Value;
    if (Value) SetDatabaseName(u"MEMORY");
}

// Goes from the closest session to the most general: the one of the attached database, the one
// found under SessionName, then the default one. The last lookup has nothing behind it, so a
// default session has to exist.
TCVXSession& TCVXDataSet::DBSession() const {
    if (FDatabase && FDatabase->Session()) return *FDatabase->Session();
    if (TCVXSession* s = Sessions().FindSession(FSessionName)) return *s;
    return *Sessions().FindSession(u"");
}

void TCVXDataSet::GetDatabaseNameList(rtl::TStringList& List) const {
    List.Clear();
    TCVXSession& s = DBSession();
    for (int i = 0; i < s.DatabaseCount(); ++i) List.Add(s.Databases(i).DatabaseName());
}

TCVXDatabase& TCVXDataSet::OpenDatabase() {
    return Sessions().GetSessionByName(FSessionName).OpenDatabase(FDatabaseName, FOwner);
}

void TCVXDataSet::CloseDatabase(TCVXDatabase& Database) {
    TCVXSession* s = Database.Session();
    (s ? *s : DBSession()).CloseDatabase(Database);
}

// Each bit of FDBFlags is one reason to hold the database. The first bit set opens and attaches
// it, and the last one cleared detaches and closes it; setting a set bit or clearing a clear one
// does nothing. During ApplyProjection, for instance, dbfProjection keeps the flags above zero
// while Close clears dbfOpened, so the same database stays attached until Open sets the bit again.
void TCVXDataSet::SetDBFlag(int Flag, bool Value) {
    const auto bit = static_cast<std::uint16_t>(1u << Flag);
    if (Value) {
        if (FDBFlags & bit) return;
        if (FDBFlags == 0) {
            // A database component meant for the named session may still sit in the
            // default one when that session was made after it.
            if (!FSessionName.empty() && !FDatabaseName.empty()) {
                TCVXSession* named = Sessions().FindSession(FSessionName);
                TCVXSession* fallback = Sessions().FindSession(u"");
                if (named && fallback && named != fallback && !named->FindDatabase(FDatabaseName))
                    if (TCVXDatabase* held = fallback->FindDatabase(FDatabaseName)) held->BindToSession();
            }
            TCVXDatabase& db = OpenDatabase();
            FDatabase = &db;
            db.AttachDataSet(*this);
        }
        // The bit is recorded last. If OpenDatabase throws, the flags are still zero and the next
        // attempt goes through the opening again.
        FDBFlags |= bit;
    } else {
        if (!(FDBFlags & bit)) return;
        FDBFlags &= static_cast<std::uint16_t>(~bit);
        if (FDBFlags == 0 && FDatabase) {
            TCVXDatabase* db = FDatabase;
            // The session is found and locked before the detach, because DBSession itself looks at
            // FDatabase. The local db keeps the pointer for CloseDatabase after the member is
            // cleared, and the lock covers both steps until the block ends.
            TCVXSession& session = db->Session() ? *db->Session() : DBSession();
            TCVXSessionLockGuard lock(session);
            db->DetachDataSet(*this);
            FDatabase = nullptr;
            CloseDatabase(*db);
        }
    }
}

// The one check that an open cursor stands behind a call. The code passed in names the calling
// operation in the exception.
TCVXCursor& TCVXDataSet::CheckedHandle(std::int32_t Code) const {
    if (!FHandle) NilPointer(Code);
    return *FHandle;
}

// Turns an error that the cursor has noted in ErrorCode into an exception. It needs an open
// handle. Callers that have something to undo look at ErrorCode themselves and clean up before
// they call this, because it does not return after an error.
void TCVXDataSet::CheckEngineResult() {
    if (FHandle->ErrorCode != 0) CheckEngineError(FHandle->ErrorCode, rtl::U8(FHandle->ErrorMessage));
}

// The cursor may hold the same pointer as its own EditRecordBuffer, so that reference is dropped
// before the memory is given back. With no edit copy present the call does nothing, which lets
// several closing paths call it in turn.
void TCVXDataSet::FreeEditRecordBuffer() {
    if (!FEditRecordBuffer) return;
    if (FHandle) {
        if (FHandle->EditRecordBuffer == FEditRecordBuffer) FHandle->EditRecordBuffer = nullptr;
        FHandle->FreeRecordBuffer(FEditRecordBuffer);
    } else {
        FEditRecordBuffer = nullptr;
    }
}

// --- Opening and closing -----------------------------------------------------------------------

void TCVXDataSet::SetActive(bool Value) {
    // Closing in the middle of an edit or insert cancels it on the cursor first, while the handle
    // and the active buffer still exist. An error that the cursor notes in ErrorCode is not raised
    // here, so it does not stop the closing.
    if (!Value && Active() && FHandle && (State() == data::dsEdit || State() == data::dsInsert)) {
        FHandle->CurrentRecordBuffer = GetActiveRecBuf();
        FHandle->InternalCancel(State() == data::dsInsert);
        FreeEditRecordBuffer();
    }
    data::TDataSet::SetActive(Value);
}

// The cursor comes from one of three places: a handle already set, FExternalHandle, which
// ApplyProjection fills with a cursor owned elsewhere, or CreateHandle, whose result this dataset
// owns. FHandleDefsFresh holds only for a cursor made here and while the base class opens it. It
// tells InternalInitFieldDefs that the definitions need no second reading, and it is cleared on
// both ways out.
void TCVXDataSet::OpenCursor(bool InfoQuery) {
    if (FDatabaseName.empty()) data::DatabaseError(kDatabaseNameBlank, Name());
    SetDBFlag(dbfOpened, true);
    try {
        if (!FHandle && FExternalHandle) {
            FHandle = FExternalHandle;
        } else if (!FHandle) {
            FOwnedHandle = CreateHandle();
            FHandle = FOwnedHandle.get();
            if (!FHandle) throw ECVXException(20001, "Error creating table handle");
            FHandleDefsFresh = true;
        }
        data::TDataSet::OpenCursor(InfoQuery);
        FHandleDefsFresh = false;
    } catch (...) {
        FHandleDefsFresh = false;
        // When only the definitions were asked for, the cursor and the database flag are released
        // here before the error goes on.
        if (InfoQuery) CloseCursor();
        throw;
    }
}

// The base class closes first, since freeing the edit and key buffers goes through FHandle. The
// links from the cursor to this dataset are then cut, because a cursor under projection lives on
// after the close and must not call back through them. The database flag goes last, so an owned
// cursor is released while its database is still attached.
void TCVXDataSet::CloseCursor() {
    data::TDataSet::CloseCursor();
    if (FHandle) {
        FHandle->CurrentRecordBuffer = nullptr;
        FHandle->EditRecordBuffer = nullptr;
        FHandle->KeyBuffer = nullptr;
        FHandle->Dataset = nullptr;
        FHandle->FilterRecord = nullptr;
    }
    FHandle = nullptr;
    FHandleDefsFresh = false;
    if (FOwnedHandle) ReleaseHandle(std::move(FOwnedHandle));
    SetDBFlag(dbfOpened, false);
}

// The order of the steps matters. Definitions come before the index map and the fields, fields
// before the calculated slots that are measured from them, and the slots before RecordBufferSize
// grows, because later record buffers are allocated with the grown size. Key buffers follow, and
// filters come after the range is reset.
void TCVXDataSet::InternalOpen() {
    // Six bytes of record ID and one flag byte, as GetRecord writes them at BookmarkOffset.
    SetBookmarkSize(7);
    InternalInitFieldDefs();
    ComputeIndexFieldMap();
    FreeEditRecordBuffer();
    for (int i = 0; i < FieldDefs().Count(); ++i)
        if (FieldDefs()[i].DataType == data::ftGuid) FieldDefs()[i].Size = 38;
    // Fields that exist before the opening are kept as they are. Otherwise the ones a query put
    // aside at its last close are taken back if ReuseFields accepts them, and only failing that
    // are new ones made. Both kinds are marked as default fields, which is how InternalClose knows
    // that it has to remove them again.
    if (FieldCount() == 0) {
        if (FSpareFields.empty() || !ReuseFields(FSpareFields)) {
            CreateFields();
            if (IsQuery()) ++FieldsMade;
        }
        SetDefaultFields(true);
    }
    FSpareFields.clear();
    BindFields(true);
    FHandle->Dataset = this;
    ComputeCalcSlots();
    FHandle->RecordBufferSize += FCalcFieldsSize;
    // Keys are set on tables only (SetKey, FindKey, ranges): a query has none.
    if (!IsQuery()) AllocKeyBuffers();
    FHandle->ResetRange();
    if (Filtered())
        ActivateFilters();
    else if (OnFilterRecord())
        BindFilterCallback();
    OpenedHook();
}

// Fills FieldDefs and the advanced definitions from the cursor, or takes over those of the last
// opening. The short way needs three things: the handle was announced to be as before, the last
// close kept its definitions, and the dataset's copy still equals the cursor's. Both flags are
// spent by this call whatever the outcome, so an old promise cannot serve a later opening.
void TCVXDataSet::InternalInitFieldDefs() {
    // The last opening's definitions serve again for its handle, as long as
    // nobody changed the dataset's copy of them since.
    const bool asBefore = std::exchange(FHandleAsBefore, false);
    if (std::exchange(FOpeningKept, false) && asBefore && FHandle &&
        SameAsCVXFieldDefs(FHandle->VisibleFieldDefs, FHandle->ConstraintDefs, FieldDefs())) {
        FHandleDefsFresh = false;
        // InternalClose had swapped the advanced definitions into FRestructureFieldDefs; swapping
        // them back saves the conversion. The flag then records that the restructure copy again
        // has to be taken from FAdvFieldDefs.
        FAdvFieldDefs.Swap(FRestructureFieldDefs);
        FRestructureFromOpening = true;
        return;
    }
    FieldDefs().Clear();
    if (!FHandle) return;
    if (IsQuery()) ++FieldDefsConverted;
    // A handle made for this open read them a moment ago; later calls read again.
    if (!std::exchange(FHandleDefsFresh, false)) FHandle->InternalInitFieldDefs();
    CVXFieldDefsToFieldDefs(FHandle->VisibleFieldDefs, FHandle->ConstraintDefs, FieldDefs());
    CVXDefsToAdvFieldDefs(FHandle->VisibleFieldDefs, FHandle->FieldDefs, FHandle->ConstraintDefs, FAdvFieldDefs);
    // A query is never restructured itself: its copy waits until asked for.
    FRestructureFromOpening = IsQuery();
    if (!FRestructureFromOpening) FRestructureFieldDefs.Assign(FAdvFieldDefs);
}

TCVXAdvFieldDefs& TCVXDataSet::RestructureFieldDefs() {
    // Handed out to be changed: no opening takes them as its own again.
    FOpeningKept = false;
    // For a query the copy is made at the first request. The exchange clears the flag, so a second
    // call returns the same definitions with the caller's changes instead of overwriting them.
    if (std::exchange(FRestructureFromOpening, false)) FRestructureFieldDefs.Assign(FAdvFieldDefs);
    return FRestructureFieldDefs;
}

// Undoes InternalOpen. Buffers are freed while the handle still stands, and fields are unbound
// before they are put aside or destroyed. The index map and the calculated slots are emptied
// because they describe this one opening; the next one computes them anew.
void TCVXDataSet::InternalClose() {
    FreeEditRecordBuffer();
    FreeKeyBuffers();
    BindFields(false);
    if (DefaultFields()) {
        // A query opened again (a prepared one at every run) makes the same
        // fields: they wait for its next opening.
        if (IsQuery())
            SetFieldsAside(FSpareFields);
        else
            DestroyFields();
        SetDefaultFields(false);
    }
    // The definitions of this opening stay the ones a restructure starts from.
    if (std::exchange(FRestructureFromOpening, false)) {
        // The swap has to come before FAdvFieldDefs is cleared below: it moves this opening's
        // definitions to safety, and the clearing then hits the older content. FOpeningKept is
        // what allows the next opening of a query to swap them back.
        FRestructureFieldDefs.Swap(FAdvFieldDefs);
        FOpeningKept = IsQuery();
    }
    FAdvFieldDefs.Clear();
    FAdvIndexDefs.Clear();
    FIndexFieldMap.clear();
    FKeySize = 0;
    FCalcSlotOffsets.clear();
    FCalcFieldsSize = 0;
}

// Lays the calculated and lookup fields out one after another, each with a flag byte before its
// value. A text of size 20 takes 1 + 44 = 45 bytes and an integer 1 + 8 = 9, so with these two the
// offsets are 0 and 45 and the records grow by 54 bytes. Fields of other kinds keep the offset -1.
void TCVXDataSet::ComputeCalcSlots() {
    FCalcSlotOffsets.assign(static_cast<std::size_t>(FieldCount()), -1);
    FCalcFieldsSize = 0;
    for (int i = 0; i < FieldCount(); ++i) {
        const data::TField& f = Fields()[i];
        if (f.FieldKind != data::fkCalculated && f.FieldKind != data::fkLookup) continue;
        FCalcSlotOffsets[static_cast<std::size_t>(i)] = FCalcFieldsSize;
        FCalcFieldsSize += 1 + CalcValueSize(f);
    }
}

// Gives the address of the field's flag byte, with the value right behind it. The result is null
// for a closed dataset, a missing buffer, a field without a slot, or a field whose index lies
// beyond those counted at opening.
std::uint8_t* TCVXDataSet::CalcSlot(const data::TField& Field, data::TRecordBuffer Buffer) const {
    const auto i = static_cast<std::size_t>(Field.Index());
    if (!FHandle || !Buffer || i >= FCalcSlotOffsets.size() || FCalcSlotOffsets[i] < 0) return nullptr;
    return Buffer + FHandle->CalculatedFieldsOffset + FCalcSlotOffsets[i];
}

// Reads what SetCalcFieldData wrote; the two must agree on the layout for each type. A zero flag
// byte means NULL and gives false. Values are copied out with memcpy because the flag bytes leave
// them at addresses that need not be aligned for a double or an integer.
bool TCVXDataSet::GetCalcFieldData(const data::TField& Field, data::TRecordBuffer Buffer,
                                   data::TVariant& Value) const {
    const std::uint8_t* slot = CalcSlot(Field, Buffer);
    if (!slot || slot[0] == 0) return false;
    const std::uint8_t* p = slot + 1;
    const data::TFieldType t = Field.DataType();
    if (IsTextType(t) || IsBytesType(t)) {
        std::int32_t len;
        std::memcpy(&len, p, 4);
        if (IsTextType(t)) {
            rtl::String text(static_cast<std::size_t>(len), u'\0');
            std::memcpy(text.data(), p + 4, static_cast<std::size_t>(len) * 2);
            Value = std::move(text);
        } else {
            Value = data::TBytes(p + 4, p + 4 + len);
        }
        return true;
    }
    double d;
    std::int64_t n;
    switch (t) {
        case data::ftBoolean: Value = p[0] != 0; break;
        case data::ftFloat:
        case data::ftCurrency:
        case data::ftBCD:
        case data::ftExtended:
        case data::ftSingle:
        case data::ftFMTBcd:
            std::memcpy(&d, p, 8);
            Value = d;
            break;
        case data::ftDate:
        case data::ftTime:
        case data::ftDateTime:
        case data::ftTimeStamp:
            std::memcpy(&d, p, 8);
            Value = data::TVariant::FromDateTime(d);
            break;
        default:
            std::memcpy(&n, p, 8);
            Value = static_cast<long long>(n);
            break;
    }
    return true;
}

void TCVXDataSet::SetCalcFieldData(const data::TField& Field, data::TRecordBuffer Buffer,
                                   const data::TVariant& Value) {
    std::uint8_t* slot = CalcSlot(Field, Buffer);
    if (!slot) NilPointer(10050);
    // Clearing the whole slot also clears the flag byte, so a null value needs nothing more. It
    // also keeps the tail of a longer earlier value from staying behind a shorter new one.
    std::memset(slot, 0, static_cast<std::size_t>(1 + CalcValueSize(Field)));
    if (Value.IsNull()) return;
    slot[0] = 1;
    std::uint8_t* p = slot + 1;
    const data::TFieldType t = Field.DataType();
    const int size = std::max(Field.Size(), 1);
    if (IsTextType(t)) {
        const rtl::String text = Value.AsString();
        // Text longer than the field is cut, not refused: with size 5, "abcdefg" is stored as
        // length 5 and "abcde". The length counts UTF-16 units, so twice as many bytes are copied.
        const auto len = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), static_cast<std::size_t>(size)));
        std::memcpy(p, &len, 4);
        std::memcpy(p + 4, text.data(), static_cast<std::size_t>(len) * 2);
        return;
    }
    if (IsBytesType(t)) {
        const data::TBytes bytes = Value.AsBytes();
        const auto len = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(size)));
        std::memcpy(p, &len, 4);
        if (len > 0) std::memcpy(p + 4, bytes.data(), static_cast<std::size_t>(len));
        return;
    }
    double d;
    std::int64_t n;
    switch (t) {
        case data::ftBoolean: p[0] = Value.AsBoolean() ? 1 : 0; break;
        case data::ftFloat:
        case data::ftCurrency:
        case data::ftBCD:
        case data::ftExtended:
        case data::ftSingle:
        case data::ftFMTBcd:
            d = Value.AsFloat();
            std::memcpy(p, &d, 8);
            break;
        case data::ftDate:
        case data::ftTime:
        case data::ftDateTime:
        case data::ftTimeStamp:
            d = Value.AsDateTime();
            std::memcpy(p, &d, 8);
            break;
        default:
            n = Value.AsInt64();
            std::memcpy(p, &n, 8);
            break;
    }
}

// Lists the columns of the current index as visible field numbers, in index order. An index over
// the third and then the first visible field gives 3, 1. With no index name the map stays empty,
// which SetFieldData takes to mean that key values are not limited to index fields. An index name
// that is not among the definitions is an error.
void TCVXDataSet::ComputeIndexFieldMap() {
    FIndexFieldMap.clear();
    FKeySize = 0;
    if (!FHandle || FHandle->IndexName().empty()) return;
    const TCVXIndexDefs& indexes = FHandle->GetIndexDefs();
    const TCVXIndexDef* index = nullptr;
    for (std::int32_t i = 0; i < indexes.Count(); ++i)
        if (rtl::SameTextAscii(rtl::AnsiToUnicode(indexes.GetIndexDef(i).Name()), FHandle->IndexName()))
            index = &indexes.GetIndexDef(i);
    if (!index) throw ECVXException(10325, "Cannot find index %s", {rtl::U8(FHandle->IndexName())});
    const TCVXFieldDefs& fields = FHandle->VisibleFieldDefs;
    for (std::int32_t c = 0; c < index->ColumnCount(); ++c) {
        const rtl::String& name = index->GetIndexColumn(c).FieldName;
        for (std::int32_t f = 0; f < fields.Count(); ++f) {
            if (!rtl::SameTextAscii(rtl::AnsiToUnicode(fields.GetDef(f).Name()), name)) continue;
            // Numbers start at 1 here because they are compared with the FieldNo of the
            // framework's fields. An index column without a visible field adds neither a number
            // nor a size.
            FIndexFieldMap.push_back(static_cast<std::uint16_t>(f + 1));
            FKeySize += fields.GetDef(f).MemoryDataSize;
            break;
        }
    }
}

bool TCVXDataSet::IsIndexField(const data::TField& Field) const {
    if (Field.FieldNo() < 1) return false;
    for (std::uint16_t n : FIndexFieldMap)
        if (n == Field.FieldNo()) return true;
    return false;
}

// Each key buffer is zeroed and then initialised by the cursor. FKeyBuffer starts at the first
// one, so GetActiveRecBuf has a buffer to return as soon as the dataset enters dsSetKey.
void TCVXDataSet::AllocKeyBuffers() {
    for (auto& b : FKeyBuffers) {
        b = FHandle->AllocateKeyRecordBuffer();
        std::memset(b, 0, static_cast<std::size_t>(FHandle->KeyBufferSize));
        FHandle->InternalInitKeyBuffer(b);
    }
    FKeyBuffer = FKeyBuffers[0];
}

// Must run while the handle is still set: a key buffer that exists without a cursor raises an
// error. The cursor's own reference is cleared before the buffer it names is freed.
void TCVXDataSet::FreeKeyBuffers() {
    for (auto& b : FKeyBuffers)
        if (b) {
            if (!FHandle) NilPointer(10281);
            if (FHandle->KeyBuffer == b) FHandle->KeyBuffer = nullptr;
            // The qualified name runs the base class's version even if the cursor's class
            // overrides it.
            FHandle->TCVXCursor::FreeRecordBuffer(b);
        }
    FKeyBuffer = nullptr;
}

// --- Record buffers ------------------------------------------------------------------------------

data::TRecordBuffer TCVXDataSet::AllocRecordBuffer() {
    TCVXCursor& c = CheckedHandle(10052);
    // Spares come from FreeRecordBuffer and may date from an earlier opening with another record
    // layout. Only one of exactly the present size is taken; the others stay where they are, and
    // the cursor allocates a new buffer if none fits.
    for (std::uint8_t*& spare : FSpareRecordBuffers) {
        if (!spare || MemoryManager().GetMemoryBufferSize(spare) != c.RecordBufferSize) continue;
        // As the cursor hands out a new one: zeroed.
        std::uint8_t* buffer = std::exchange(spare, nullptr);
        std::memset(buffer, 0, static_cast<std::size_t>(c.RecordBufferSize));
        return buffer;
    }
    return c.AllocateRecordBuffer();
}

void TCVXDataSet::FreeRecordBuffer(data::TRecordBuffer& Buffer) {
    TCVXCursor& c = CheckedHandle(10053);
    // Done on either path below, because a buffer kept as a spare is just as unfit for the cursor
    // to go on using as one that is freed.
    if (c.CurrentRecordBuffer == Buffer) c.CurrentRecordBuffer = nullptr;
    // A record with BLOB fields goes back to the cursor, which lets go of
    // their cached contents.
    const auto blobs = [&c] {
        for (std::int32_t i = 0; i < c.FieldDefs.Count(); ++i)
            if (IsBLOBFieldType(c.FieldDefs.GetDef(i).BaseFieldType)) return true;
        return false;
    };
    // A query puts the buffer into the first empty spare place and sets the caller's pointer to
    // null. Once the places are taken, further buffers go to the cursor, so the number kept has a
    // fixed limit.
    if (Buffer && IsQuery() && !blobs()) {
        for (std::uint8_t*& spare : FSpareRecordBuffers) {
            if (spare) continue;
            spare = std::exchange(Buffer, nullptr);
            return;
        }
    }
    c.FreeRecordBuffer(Buffer);
}

int TCVXDataSet::RecordSize() const { return CheckedHandle(10055).RecordSize - 7; }

data::TRecordBuffer TCVXDataSet::GetActiveRecBuf() const {
    // Direct rows come before the state, since the dataset stays in browse while they are written
    // and ActiveBuffer would give the record on show. After that the state decides: the filter
    // state reads the record being judged or searched, and the old-value state reads the copy
    // taken by InternalEdit. Other states give null, so callers have to test the result.
    if (FWritingDirectRows) return const_cast<std::uint8_t*>(FDirectRow.data());
    switch (State()) {
        case data::dsBrowse:
        case data::dsEdit:
        case data::dsInsert: return ActiveBuffer();
        case data::dsSetKey: return FKeyBuffer;
        case data::dsCalcFields:
        case data::dsInternalCalc: return CalcBuffer();
        case data::dsFilter: return FFilterBuffer;
        case data::dsOldValue: return FEditRecordBuffer;
        default: return nullptr;
    }
}

void TCVXDataSet::InternalInitRecord(data::TRecordBuffer Buffer) {
    CheckedHandle(10054).InternalInitRecord(Buffer, true);
}

void TCVXDataSet::InitRecord(data::TRecordBuffer Buffer) {
    data::TDataSet::InitRecord(Buffer);
    // A record not yet stored has no ID. This mark goes into the bookmark bytes, so an ID left by
    // the buffer's previous record is not mistaken for its own, and the flag says that the record
    // is an inserted one.
    const TCVXPageItemID none{-1, 0xFFFF};
    SetBookmarkData(Buffer, reinterpret_cast<const std::uint8_t*>(&none));
    SetBookmarkFlag(Buffer, data::bfInserted);
}

// Clears from the start of the calculated part to the end of the buffer. InternalOpen added the
// slots to RecordBufferSize, so the stretch covers each of them and marks them NULL.
void TCVXDataSet::ClearCalcFields(data::TRecordBuffer Buffer) {
    TCVXCursor& c = CheckedHandle(10039);
    if (!Buffer) NilPointer(10040);
    const std::int32_t size = c.RecordBufferSize - c.CalculatedFieldsOffset;
    if (size > 0) std::memset(Buffer + c.CalculatedFieldsOffset, 0, static_cast<std::size_t>(size));
}

data::TGetResult TCVXDataSet::GetRecord(data::TRecordBuffer Buffer, data::TGetMode Mode, bool DoCheck) {
    TCVXCursor& c = CheckedHandle(10041);
    c.CurrentRecordBuffer = Buffer;
    const auto mode = static_cast<TCVXGetRecordMode>(Mode);  // same order: current, next, prior
    switch (c.GetRecordBuffer(mode)) {
        case grrOK:
            // The ID and the flag are stored with the record so that InternalSetToRecord, RecNo
            // and bookmarks can find it later, when the cursor stands elsewhere. The calculated
            // slots are cleared before they are computed, because the buffer may have held another
            // record and a field the program leaves unset must read as NULL.
            std::memcpy(Buffer + c.BookmarkOffset, &c.CurrentRecordID, sizeof c.CurrentRecordID);
            Buffer[c.BookmarkOffset + 6] = data::bfCurrent;
            ClearCalcFields(Buffer);
            GetCalcFields(Buffer);
            return data::grOK;
        case grrBOF: return data::grBOF;
        case grrEOF: return data::grEOF;
        default:
            if (DoCheck) throw ECVXException(10026, "Cannot retrieve record");
            return data::grError;
    }
}

void TCVXDataSet::InternalFirst() { CheckedHandle(10044).InternalFirst(); }

void TCVXDataSet::InternalLast() { CheckedHandle(10045).InternalLast(); }

// --- Bookmarks ----------------------------------------------------------------------------------

void TCVXDataSet::GetBookmarkData(data::TRecordBuffer Buffer, std::uint8_t* Data) {
    TCVXCursor& c = CheckedHandle(10034);
    if (!Buffer || !Data) NilPointer(Buffer ? 10036 : 10035);
    std::memcpy(Data, Buffer + c.BookmarkOffset, 6);
}

void TCVXDataSet::SetBookmarkData(data::TRecordBuffer Buffer, const std::uint8_t* Data) {
    TCVXCursor& c = CheckedHandle(10058);
    if (!Buffer || !Data) NilPointer(10061);
    std::memcpy(Buffer + c.BookmarkOffset, Data, 6);
}

data::TBookmarkFlag TCVXDataSet::GetBookmarkFlag(data::TRecordBuffer Buffer) {
    TCVXCursor& c = CheckedHandle(10059);
    if (!Buffer) NilPointer(10060);
    return static_cast<data::TBookmarkFlag>(Buffer[c.BookmarkOffset + 6]);
}

void TCVXDataSet::SetBookmarkFlag(data::TRecordBuffer Buffer, data::TBookmarkFlag Flag) {
    TCVXCursor& c = CheckedHandle(10057);
    if (!Buffer) NilPointer(10057);
    Buffer[c.BookmarkOffset + 6] = Flag;
}

// Moves the position without reading anything; the record is fetched by a later read. The marks
// for either end are cleared because the cursor now stands at a given record. The ID is copied
// bytewise, so it may lie unaligned inside a record buffer.
void TCVXDataSet::SetCursorRecord(const std::uint8_t* RecordID) {
    std::memcpy(&FHandle->CurrentRecordID, RecordID, sizeof FHandle->CurrentRecordID);
    FHandle->FirstPosition = false;
    FHandle->LastPosition = false;
}

void TCVXDataSet::InternalGotoBookmark(const std::uint8_t* Bookmark) {
    CheckedHandle(10037);
    if (!Bookmark) NilPointer(10038);
    SetCursorRecord(Bookmark);
}

void TCVXDataSet::InternalSetToRecord(data::TRecordBuffer Buffer) {
    TCVXCursor& c = CheckedHandle(10046);
    if (!Buffer) NilPointer(10047);
    SetCursorRecord(Buffer + c.BookmarkOffset);
}

int TCVXDataSet::CompareBookmarks(const data::TBookmark& Bookmark1, const data::TBookmark& Bookmark2) {
    // Empty bookmarks are settled without the cursor, so this part works on a closed dataset as
    // well. Two empty ones are equal, and a filled one sorts before an empty one: comparing filled
    // with empty gives -1, the reverse gives 1.
    if (Bookmark1.empty() || Bookmark2.empty()) {
        if (Bookmark1.empty() && Bookmark2.empty()) return 0;
        return Bookmark2.empty() ? -1 : 1;
    }
    TCVXCursor& c = CheckedHandle(10063);
    TCVXPageItemID a, b;
    std::memcpy(&a, Bookmark1.data(), sizeof a);
    std::memcpy(&b, Bookmark2.data(), sizeof b);
    return c.CompareRecordsOrder(a, b);
}

// Finds out by trying to read the record at the bookmark. The read goes into a buffer of its own,
// so the record on show is not overwritten, and the cursor's position and buffer are put back
// whether the read succeeds, fails or throws. A closed dataset or a bookmark under six bytes is
// simply not valid.
bool TCVXDataSet::BookmarkValid(const data::TBookmark& Bookmark) {
    if (!FHandle || Bookmark.size() < 6) return false;
    TCVXCursor& c = *FHandle;
    const TCVXCursorPosition saved = c.SavePosition();
    std::uint8_t* savedBuffer = c.CurrentRecordBuffer;
    std::uint8_t* fresh = c.AllocateRecordBuffer();
    auto restore = [&] {
        // The old buffer is put back before the temporary one is freed, so the cursor is not left
        // pointing at released memory.
        c.CurrentRecordBuffer = savedBuffer;
        c.RestorePosition(saved);
        c.FreeRecordBuffer(fresh);
    };
    bool valid = false;
    try {
        SetCursorRecord(Bookmark.data());
        c.CurrentRecordBuffer = fresh;
        valid = c.GetRecordBuffer(grmCurrent) == grrOK;
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return valid;
}

// --- Counting and numbering ------------------------------------------------------------------------

int TCVXDataSet::RecordCount() {
    if (!Active()) return 0;
    return static_cast<int>(CheckedHandle(10056).RecordCount());
}

// The cursor does not have to stand on the record being shown, so it is moved there by the stored
// ID, asked for the number and moved back. An inserted record has no number yet and gives -1.
// While calculated fields are worked out, the record meant is the one in the calculation buffer.
int TCVXDataSet::RecNo() {
    TCVXCursor& c = CheckedHandle(10043);
    if (State() == data::dsInsert) return -1;
    data::TRecordBuffer buffer = State() == data::dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (!buffer) return -1;
    const TCVXCursorPosition saved = c.SavePosition();
    std::int64_t n = -1;
    try {
        SetCursorRecord(buffer + c.BookmarkOffset);
        n = c.GetRecNo();
    } catch (...) {
        c.RestorePosition(saved);
        throw;
    }
    c.RestorePosition(saved);
    return static_cast<int>(n);
}

// The cursor moves by number on its own, so the dataset's buffers must be filled again around the
// new position with Resync. The scroll events are raised here, the first one before the cursor has
// moved.
void TCVXDataSet::SetRecNo(int Value) {
    TCVXCursor& c = CheckedHandle(10042);
    CheckBrowseMode();
    if (BeforeScroll) BeforeScroll(*this);
    c.SetRecNo(Value);
    Resync(data::rmExact | data::rmCenter);
    if (AfterScroll) AfterScroll(*this);
}

// --- Editing ------------------------------------------------------------------------------------------

void TCVXDataSet::InternalInsert() {
    // A read-only dataset passes through here without an error; the refusal comes from
    // InternalPost. InternalEdit behaves in the same way.
    if (FReadOnly) return;
    TCVXCursor& c = CheckedHandle(10078);
    c.InternalInsert();
    CheckEngineResult();
}

// Keeps a copy of the record as it was before the edit, while the changes go into the active
// buffer. The dataset and the cursor share this one copy: field reads in the old-value state use
// it, and InternalPost hands it to the cursor beside the changed record.
void TCVXDataSet::InternalEdit() {
    if (FReadOnly) return;
    TCVXCursor& c = CheckedHandle(10065);
    data::TRecordBuffer active = ActiveBuffer();
    if (!active) NilPointer(10067);
    FreeEditRecordBuffer();
    FEditRecordBuffer = c.AllocateRecordBuffer();
    std::memcpy(FEditRecordBuffer, active, static_cast<std::size_t>(c.RecordBufferSize));
    c.CurrentRecordBuffer = active;
    c.EditRecordBuffer = FEditRecordBuffer;
    c.InternalEdit();
    // When the cursor refuses the edit, the copy is freed before the error is raised, so no
    // unfinished edit stays behind.
    if (c.ErrorCode != 0) {
        FreeEditRecordBuffer();
        CheckEngineResult();
    }
}

void TCVXDataSet::InternalCancel() {
    TCVXCursor& c = CheckedHandle(10066);
    FreeEditRecordBuffer();
    c.CurrentRecordBuffer = GetActiveRecBuf();
    c.InternalCancel(State() == data::dsInsert);
    CheckEngineResult();
}

// Hands the changed record to the cursor, together with the copy from InternalEdit, or with no old
// record for an insert. If the cursor notes an error, that copy is kept, so a second post or a
// cancel still finds it. The error is raised at the very end, after the state has been put in
// order.
void TCVXDataSet::InternalPost() {
    data::TDataSet::InternalPost();
    if (!Active()) throw ECVXException(10029, "Dataset is not opened");
    if (State() != data::dsEdit && State() != data::dsInsert)
        throw ECVXException(10030, "Dataset is not in insert or edit mode");
    if (FReadOnly) throw ECVXException(10032, "Dataset is in read only mode");
    TCVXCursor& c = CheckedHandle(10048);
    data::TRecordBuffer buffer = GetActiveRecBuf();
    if (!buffer) NilPointer(10048);
    const bool inserting = State() == data::dsInsert;
    c.CurrentRecordBuffer = buffer;
    c.EditRecordBuffer = inserting ? nullptr : FEditRecordBuffer;
    c.InternalPost(inserting);
    if (c.ErrorCode == 0) {
        // An inserted record received its ID from the cursor, so CurrentRecordID already holds it.
        // An edited record is found by the ID in its own bookmark bytes.
        if (!inserting) FreeEditRecordBuffer();
        // The cursor stands on the record just written.
        if (inserting) SetCursorRecord(reinterpret_cast<const std::uint8_t*>(&c.CurrentRecordID));
        else SetCursorRecord(buffer + c.BookmarkOffset);
    }
    CheckEngineResult();
}

void TCVXDataSet::InternalAddRecord(data::TRecordBuffer Buffer, bool Append) {
    (void)Append;
    // Append has no effect on where the record goes. The record is taken from the buffer passed in
    // rather than from GetActiveRecBuf, and it is posted as an insert without an old record.
    if (!Active()) throw ECVXException(10075, "Dataset is not opened");
    if (State() != data::dsInsert) throw ECVXException(10076, "Dataset is not in insert or edit mode");
    if (FReadOnly) throw ECVXException(10077, "Dataset is in read only mode");
    TCVXCursor& c = CheckedHandle(10078);
    c.CurrentRecordBuffer = Buffer;
    c.EditRecordBuffer = nullptr;
    c.InternalPost(true);
    if (c.ErrorCode == 0) SetCursorRecord(reinterpret_cast<const std::uint8_t*>(&c.CurrentRecordID));
    CheckEngineResult();
}

void TCVXDataSet::InternalDelete() {
    if (!Active()) throw ECVXException(10068, "Dataset is not opened");
    if (FReadOnly) throw ECVXException(10069, "Dataset is in read only mode");
    TCVXCursor& c = CheckedHandle(10070);
    data::TRecordBuffer active = ActiveBuffer();
    if (!active) NilPointer(10071);
    c.CurrentRecordBuffer = active;
    c.InternalDelete();
    CheckEngineResult();
}

void TCVXDataSet::InternalRefresh() {
    // The handler is program code whose answers may depend on more than the record, so what the
    // cursor remembers of earlier answers is not used after a refresh.
    if (Active() && FHandle && OnFilterRecord()) FHandle->DisableRecordBitmap();
}

// --- Field data -------------------------------------------------------------------------------------

namespace {

// The stored bytes of a fixed-size field as the value the engine's variant
// converts them to, without building one: rows are read back a field at a
// time. False for every other type, and for a field narrower than its type,
// which take the variant's way.
bool ReadFixedValue(const TCVXFieldDef& Def, const std::uint8_t* Data, data::TVariant& Value) {
    // Refuses a column narrower than the type being read, which would otherwise take in bytes of
    // its neighbour. Copying avoids any demand on the alignment of the column inside the record.
    const auto load = [&](auto& v) {
        if (Def.MemoryDataSize < static_cast<std::int32_t>(sizeof v)) return false;
        std::memcpy(&v, Data, sizeof v);
        return true;
    };
    // Widening keeps the meaning of the stored type: the byte 0xFF gives -1 as a signed and 255 as
    // an unsigned 8-bit value. The argument serves only to name the type; its value is overwritten
    // by the load.
    const auto whole = [&](auto v) {
        if (!load(v)) return false;
        Value = static_cast<long long>(v);
        return true;
    };
    switch (Def.BaseFieldType) {
        case bftSignedInt8: return whole(std::int8_t{});
        case bftSignedInt16: return whole(std::int16_t{});
        case bftSignedInt32: return whole(std::int32_t{});
        case bftSignedInt64: return whole(std::int64_t{});
        case bftUnsignedInt8: return whole(std::uint8_t{});
        case bftUnsignedInt16: return whole(std::uint16_t{});
        case bftUnsignedInt32: return whole(std::uint32_t{});
        case bftSingle: {
            float f;
            if (!load(f)) return false;
            Value = static_cast<double>(f);
            return true;
        }
        case bftDouble:
        case bftCurrency: {
            double d;
            if (!load(d)) return false;
            Value = d;
            return true;
        }
        case bftLogical: {
            std::uint16_t b;
            if (!load(b)) return false;
            Value = b != 0;
            return true;
        }
        case bftDate:
        case bftTime: {
            std::int32_t n;
            if (!load(n)) return false;
            Value = data::TVariant::FromDateTime(Def.BaseFieldType == bftDate ? TCVXDataSet::EngineDateToDateTime(n)
                                                                              : TCVXDataSet::EngineTimeToDateTime(n));
            return true;
        }
        case bftDateTime: {
            TCVXDateTime dt;
            if (!load(dt)) return false;
            Value = data::TVariant::FromDateTime(TCVXDataSet::EngineDateTimeToDateTime(dt));
            return true;
        }
        default: return false;
    }
}

}  // namespace

// Value is reset first, and false means NULL or nothing to read. Calculated fields are read from
// their slots and BLOBs through a stream. Fixed-size stored columns are converted directly, and
// what remains goes through the engine's variant. Field numbers count from 1 here but from 0 in
// the cursor's definitions, hence each subtraction of 1.
bool TCVXDataSet::GetFieldData(const data::TField& Field, data::TVariant& Value) {
    Value = data::TVariant();
    if (!Active() || !FHandle) return false;
    data::TRecordBuffer buffer = GetActiveRecBuf();
    if (!buffer) return false;
    if (Field.FieldKind == data::fkCalculated || Field.FieldKind == data::fkLookup)
        return GetCalcFieldData(Field, buffer, Value);
    if (Field.FieldNo() < 1) return false;
    const TCVXFieldDef& visible = FHandle->VisibleFieldDefs.GetDef(Field.FieldNo() - 1);
    if (IsBlobBase(visible.BaseFieldType)) {
        data::TBytes bytes;
        // An empty BLOB is reported as NULL, the same as one that cannot be opened.
        if (!ReadBlob(Field.FieldNo() - 1, buffer, bytes) || bytes.empty()) return false;
        Value = std::move(bytes);
        return true;
    }
    // The visible definition points to the stored column it shows. A reference outside the stored
    // definitions means that there are no bytes to read in the record, and the cursor has to
    // supply the value itself.
    const std::int32_t no = visible.FieldNoReference;
    const bool stored = no >= 0 && no < FHandle->FieldDefs.Count();
    if (stored) {
        if (IsFieldNull(buffer, no)) return false;
        const TCVXFieldDef& def = FHandle->FieldDefs.GetDef(no);
        if (ReadFixedValue(def, buffer + def.MemoryOffset, Value)) return true;
    }
    TCVXVariant v;
    // The value is read where it lies in the record: it is converted below
    // while the buffer stands, so it needs no copy of its own.
    if (stored) {
        const TCVXFieldDef& def = FHandle->FieldDefs.GetDef(no);
        v.SetData(buffer + def.MemoryOffset, def.MemoryDataSize, def.BaseFieldType, false);
    } else {
        // The cursor works such a value out from its CurrentRecordBuffer, so the buffer is lent to
        // it for the call and the former one returned on both ways out.
        std::uint8_t* saved = std::exchange(FHandle->CurrentRecordBuffer, buffer);
        try {
            FHandle->GetFieldValue(v, Field.FieldNo() - 1, false);
        } catch (...) {
            FHandle->CurrentRecordBuffer = saved;
            throw;
        }
        FHandle->CurrentRecordBuffer = saved;
    }
    if (v.IsNull()) return false;
    switch (v.DataType()) {
        case bftChar:
        case bftVarchar:
        case bftClob: Value = rtl::AnsiToUnicode(v.AsAnsiString()); break;
        case bftWideChar:
        case bftWideVarchar:
        case bftWideClob: Value = v.AsWideString(); break;
        case bftLogical: Value = v.AsBoolean(); break;
        case bftSingle:
        case bftDouble:
        case bftExtended:
        case bftCurrency: Value = v.AsDouble(); break;
        case bftDate: Value = data::TVariant::FromDateTime(EngineDateToDateTime(v.AsCVXDate())); break;
        case bftTime: Value = data::TVariant::FromDateTime(EngineTimeToDateTime(v.AsCVXTime())); break;
        case bftDateTime:
            Value = data::TVariant::FromDateTime(EngineDateTimeToDateTime(v.AsCVXDateTime()));
            break;
        case bftBlob: {
            const auto* p = static_cast<const std::uint8_t*>(v.pData());
            Value = data::TBytes(p, p + v.DataSize());
            break;
        }
        case bftBytes:
        case bftVarBytes: {
            // The record keeps Size + 1 bytes, zero-filled after the value and
            // without its length: BYTES reads back its Size bytes, VARBYTES
            // what comes before the zero fill.
            const std::int32_t size = FHandle->VisibleFieldDefs.GetDef(Field.FieldNo() - 1).FieldSize;
            const auto* p = static_cast<const std::uint8_t*>(v.pData());
            // With a declared size of 5 the record holds 6 bytes, and the clamp takes 5 of them.
            // For BYTES these 5 are the value. For VARBYTES the trailing zeros are dropped as
            // well: 7, 0, 9, 0, 0 reads back as 7, 0, 9, because the zero in the middle is not
            // part of the fill.
            std::size_t n = static_cast<std::size_t>(std::clamp<std::int32_t>(size, 0, v.DataSize()));
            if (v.DataType() == bftVarBytes) {
                while (n > 0 && p[n - 1] == 0) --n;
                if (n == 0) return false;  // no bytes is NULL, as it is when written
            }
            Value = data::TBytes(p, p + n);
            break;
        }
        default: Value = static_cast<long long>(v.AsInt64()); break;
    }
    return true;
}

// A stored column of a fixed kind is NULL exactly when its record says so:
// GetFieldData makes a value of any other (a text too, an empty one included).
// Blobs, byte strings (no bytes read back as NULL) and computed columns take
// the value's way.
bool TCVXDataSet::FieldIsNull(const data::TField& Field) {
    // Answers from the record's null mark alone, without building a value, and must agree with
    // what GetFieldData would report. Cases where the mark is not the whole answer are passed to
    // the base class.
    if (!FHandle || Field.FieldKind != data::fkData || Field.FieldNo() < 1)
        return data::TDataSet::FieldIsNull(Field);
    const data::TRecordBuffer buffer = GetActiveRecBuf();
    if (!buffer) return true;
    const TCVXFieldDef& visible = FHandle->VisibleFieldDefs.GetDef(Field.FieldNo() - 1);
    const std::int32_t no = visible.FieldNoReference;
    if (no < 0 || no >= FHandle->FieldDefs.Count()) return data::TDataSet::FieldIsNull(Field);
    const TCVXBaseFieldType type = FHandle->FieldDefs.GetDef(no).BaseFieldType;
    // Both types are tested because GetFieldData chooses its BLOB route by the visible type, while
    // the bytes are governed by the stored one.
    if (type == bftBytes || type == bftVarBytes || IsBlobBase(type) || IsBlobBase(visible.BaseFieldType))
        return data::TDataSet::FieldIsNull(Field);
    return IsFieldNull(buffer, no);
}

void TCVXDataSet::SetFieldData(data::TField& Field, const data::TVariant& Value) {
    if (!IsDataState(State())) throw ECVXException(10007, "Dataset not in edit or insert mode");
    // Key values may be set only for fields of the current index. When the map is empty there is
    // no such limit, and just the field number is checked.
    if (State() == data::dsSetKey &&
        (Field.FieldNo() < 0 || (!FIndexFieldMap.empty() && !IsIndexField(Field))))
        throw ECVXException(20019, "Field %s is not in the current index", {rtl::U8(Field.DisplayName())});
    TCVXCursor& c = CheckedHandle(10050);
    data::TRecordBuffer buffer = GetActiveRecBuf();
    if (!buffer) NilPointer(10050);
    if (Field.FieldKind == data::fkCalculated || Field.FieldKind == data::fkLookup) {
        SetCalcFieldData(Field, buffer, Value);
        return;
    }
    if (Field.FieldNo() < 1) NilPointer(10050);
    const TCVXFieldDef& def = c.VisibleFieldDefs.GetDef(Field.FieldNo() - 1);
    // A BLOB with content goes through a stream. A null one falls through to the variant below and
    // is stored as NULL like other columns.
    if (IsBlobBase(def.BaseFieldType) && !Value.IsNull()) {
        WriteBlob(Field.FieldNo() - 1, buffer, Value.AsBytes());
        return;
    }
    TCVXVariant v;
    if (Value.IsNull()) {
        v.SetNull(def.BaseFieldType);
    } else {
        switch (def.BaseFieldType) {
            case bftDate: v.SetAsCVXDate(DateTimeToEngineDate(Value.AsDateTime())); break;
            case bftTime: v.SetAsCVXTime(DateTimeToEngineTime(Value.AsDateTime())); break;
            case bftDateTime: v.SetAsCVXDateTime(DateTimeToEngineDateTime(Value.AsDateTime())); break;
            case bftLogical: v.SetAsBoolean(Value.AsBoolean()); break;
            case bftSingle:
            case bftDouble:
            case bftExtended:
            case bftCurrency: v.SetAsDouble(Value.AsFloat()); break;
            case bftChar:
            case bftVarchar:
            case bftClob: v.SetAsAnsiString(rtl::UnicodeToAnsi(Value.AsString())); break;
            case bftWideChar:
            case bftWideVarchar:
            case bftWideClob: v.SetAsWideString(Value.AsString()); break;
            case bftBlob:
            case bftBytes:
            case bftVarBytes: {
                const data::TBytes bytes = Value.AsBytes();
                // The spare byte of the record is no room for one more byte;
                // no bytes is the NULL value, as no characters is for a text.
                if (def.BaseFieldType != bftBlob) {
                    // Checked against the declared size instead of being cut: with a size of 5,
                    // six bytes raise the error even though the record has room for them.
                    if (bytes.size() > static_cast<std::size_t>(std::max(def.FieldSize, 0)))
                        throw ECVXException(20056, "Buffer size exceeded");
                    if (bytes.empty()) {
                        v.SetNull(def.BaseFieldType);
                        break;
                    }
                }
                // The last argument asks for a copy. It is needed because bytes ends with this
                // case, while v is used after the switch.
                v.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()), def.BaseFieldType, true);
                break;
            }
            default: v.SetAsInt64(Value.AsInt64()); break;
        }
    }
    c.SetFieldValue(v, Field.FieldNo() - 1, false, buffer);
}

// --- BLOB contents through the cursor's BLOB streams ------------------------------------------------

bool TCVXDataSet::ReadBlob(std::int32_t FieldNo, data::TRecordBuffer Buffer, data::TBytes& Bytes) {
    // Needs an open handle and a field number counted from 0 among the visible fields. The result
    // says whether there was a stream at all, so an empty BLOB gives true with no bytes. The
    // stream belongs to the cursor: it is closed through InternalCloseBLOB on success and on
    // error, and not deleted here.
    TCVXCursor& c = *FHandle;
    std::uint8_t* saved = std::exchange(c.CurrentRecordBuffer, Buffer);
    bool read = false;
    try {
        rtl::TStream* s = c.InternalCreateBlobStream(State() == data::dsInsert, State() == data::dsEdit, FieldNo,
                                                     bomRead, true);
        if (s) {
            try {
                Bytes.resize(static_cast<std::size_t>(s->Size()));
                s->Seek(0, rtl::TSeekOrigin::soBeginning);
                std::int64_t got = 0;
                // One read may deliver less than was asked for, so reading goes on until
                // everything is there or nothing more comes. Bytes is then cut to what really
                // arrived; if 10 bytes were announced and 7 came, 7 remain.
                while (got < static_cast<std::int64_t>(Bytes.size())) {
                    const std::int64_t n = s->Read(Bytes.data() + got, static_cast<std::int64_t>(Bytes.size()) - got);
                    if (n <= 0) break;
                    got += n;
                }
                Bytes.resize(static_cast<std::size_t>(got));
            } catch (...) {
                c.InternalCloseBLOB(FieldNo);
                throw;
            }
            c.InternalCloseBLOB(FieldNo);
            read = true;
        }
    } catch (...) {
        c.CurrentRecordBuffer = saved;
        throw;
    }
    c.CurrentRecordBuffer = saved;
    return read;
}

// Replaces the whole content of the BLOB in the given record. Closing the stream is part of the
// writing, so it has to happen while CurrentRecordBuffer still names Buffer; only then is the
// former buffer put back.
void TCVXDataSet::WriteBlob(std::int32_t FieldNo, data::TRecordBuffer Buffer, const data::TBytes& Bytes) {
    TCVXCursor& c = *FHandle;
    std::uint8_t* saved = std::exchange(c.CurrentRecordBuffer, Buffer);
    try {
        rtl::TStream* s = c.InternalCreateBlobStream(State() == data::dsInsert, State() == data::dsEdit, FieldNo,
                                                     bomWrite, true);
        if (!s) throw ECVXException(10050, kNilPointer);
        try {
            // Dropping the old content first keeps the end of a longer old value from staying
            // behind a shorter new one. With empty Bytes this alone is the result.
            s->SetSize(0);
            if (!Bytes.empty()) s->Write(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
        } catch (...) {
            c.InternalCloseBLOB(FieldNo);
            throw;
        }
        c.InternalCloseBLOB(FieldNo);  // writes the content back into the record buffer
    } catch (...) {
        c.CurrentRecordBuffer = saved;
        throw;
    }
    c.CurrentRecordBuffer = saved;
}

// --- Value-level access -------------------------------------------------------------------------------

std::int32_t TCVXDataSet::VisibleFieldNo(std::int32_t FieldNo, bool DirectAccess) const {
    // With direct access a number counts stored columns, but BLOB streams are opened by visible
    // number. If visible field 0 shows stored column 4, then 4 translates to 0. A stored column
    // that is not shown gives -1.
    if (!DirectAccess) return FieldNo;
    const TCVXFieldDefs& visible = FHandle->VisibleFieldDefs;
    for (std::int32_t i = 0; i < visible.Count(); ++i)
        if (visible.GetDef(i).FieldNoReference == FieldNo) return i;
    return -1;
}

// Works with engine variants and numbers counted from 0, unlike GetFieldData. DirectAccess chooses
// between the stored columns and the visible ones. A BLOB is read through its stream; other values
// are read by the cursor from the active record, which is lent to it for the call.
void TCVXDataSet::GetFieldValue(TCVXVariant& Value, std::int32_t FieldNo, bool DirectAccess) {
    TCVXCursor& c = CheckedHandle(10315);
    data::TRecordBuffer buffer = GetActiveRecBuf();
    const TCVXFieldDefs& defs = DirectAccess ? c.FieldDefs : c.VisibleFieldDefs;
    if (FieldNo >= 0 && FieldNo < defs.Count() && IsBlobBase(defs.GetDef(FieldNo).BaseFieldType)) {
        const TCVXBaseFieldType type = defs.GetDef(FieldNo).BaseFieldType;
        // Set first, so a BLOB that is empty, not visible or cannot be opened comes back as NULL
        // of its type.
        Value.SetNull(type);
        const std::int32_t visibleNo = VisibleFieldNo(FieldNo, DirectAccess);
        data::TBytes bytes;
        if (buffer && visibleNo >= 0 && ReadBlob(visibleNo, buffer, bytes) && !bytes.empty())
            Value.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()), type, true);
        return;
    }
    std::uint8_t* saved = std::exchange(c.CurrentRecordBuffer, buffer);
    try {
        c.GetFieldValue(Value, FieldNo, DirectAccess);
    } catch (...) {
        c.CurrentRecordBuffer = saved;
        throw;
    }
    c.CurrentRecordBuffer = saved;
}

// Does not look at the dataset state, so it can fill a direct row while the dataset is in browse:
// GetActiveRecBuf leads to that row then. A BLOB with content is written through its stream and so
// has to be a visible field. A null BLOB goes the ordinary way.
void TCVXDataSet::SetFieldValue(TCVXVariant& Value, std::int32_t FieldNo, bool DirectAccess) {
    TCVXCursor& c = CheckedHandle(10316);
    data::TRecordBuffer buffer = GetActiveRecBuf();
    if (!buffer) NilPointer(10316);
    const TCVXFieldDefs& defs = DirectAccess ? c.FieldDefs : c.VisibleFieldDefs;
    if (!Value.IsNull() && FieldNo >= 0 && FieldNo < defs.Count() && IsBlobBase(defs.GetDef(FieldNo).BaseFieldType)) {
        const std::int32_t visibleNo = VisibleFieldNo(FieldNo, DirectAccess);
        if (visibleNo < 0) NilPointer(10316);
        const auto* p = static_cast<const std::uint8_t*>(Value.pData());
        WriteBlob(visibleNo, buffer, data::TBytes(p, p + Value.DataSize()));
        return;
    }
    c.SetFieldValue(Value, FieldNo, DirectAccess, buffer);
}

void TCVXDataSet::CopyFieldValue(std::int32_t SrcFieldNo, bool UseDirectFieldAccess, TCVXDataSet* DestDataset,
                                 std::int32_t DestFieldNo) {
    TCVXCursor& c = CheckedHandle(10500);
    if (!DestDataset) NilPointer(10503);
    if (!DestDataset->FHandle) NilPointer(10504);
    // Each cursor is pointed at the active record of its own dataset. Both remain so after the
    // copy.
    c.CurrentRecordBuffer = GetActiveRecBuf();
    DestDataset->FHandle->CurrentRecordBuffer = DestDataset->GetActiveRecBuf();
    c.CopyFieldValue(SrcFieldNo, UseDirectFieldAccess, DestFieldNo, *DestDataset->FHandle);
}

// Works out once where a column lies in the source and destination records, so that its bytes can
// be copied for many rows without looking up definitions again. It agrees only if both columns are
// stored, have the same type and size, and are not BLOBs; on false the caller has to use
// CopyFieldValue. The field numbers belong to the plan because null marks are found by number, not
// by offset. The cursors are noted because the offsets hold for them alone.
bool TCVXDataSet::PlanFieldBytesCopy(std::int32_t SrcFieldNo, bool UseDirectFieldAccess,
                                     const TCVXDataSet& DestDataset, std::int32_t DestFieldNo,
                                     TFieldBytesCopy& Copy) const {
    // Only the local cursor's copy is known to be a byte copy for equal columns
    // (a kept query plans its columns at every run).
    if (!FHandle || !DestDataset.FHandle || !ExactOrDynamicCast<const TCVXLocalCursor>(FHandle)) return false;
    const TCVXCursor& src = *FHandle;
    const TCVXCursor& dest = *DestDataset.FHandle;
    const TCVXFieldDefs& srcDefs = UseDirectFieldAccess ? src.FieldDefs : src.VisibleFieldDefs;
    if (SrcFieldNo < 0 || SrcFieldNo >= srcDefs.Count()) return false;
    if (DestFieldNo < 0 || DestFieldNo >= dest.VisibleFieldDefs.Count()) return false;
    // With direct access the source number already names a stored column. Otherwise it names a
    // visible one and is led to the stored column by its reference, as the destination always is.
    const std::int32_t srcNo = UseDirectFieldAccess ? SrcFieldNo : srcDefs.GetDef(SrcFieldNo).FieldNoReference;
    const std::int32_t destNo = dest.VisibleFieldDefs.GetDef(DestFieldNo).FieldNoReference;
    if (srcNo < 0 || srcNo >= src.FieldDefs.Count() || destNo < 0 || destNo >= dest.FieldDefs.Count()) return false;
    const TCVXFieldDef& s = src.FieldDefs.GetDef(srcNo);
    const TCVXFieldDef& d = dest.FieldDefs.GetDef(destNo);
    if (s.BaseFieldType != d.BaseFieldType || IsBLOBFieldType(s.BaseFieldType) ||
        s.MemoryDataSize != d.MemoryDataSize || s.MemoryDataSize < 0)
        return false;
    Copy.SrcFieldNo = srcNo;
    Copy.SrcOffset = s.MemoryOffset;
    Copy.DestFieldNo = destNo;
    Copy.DestOffset = d.MemoryOffset;
    Copy.Size = s.MemoryDataSize;
    Copy.SrcCursor = FHandle;
    Copy.DestCursor = DestDataset.FHandle;
    return true;
}

// Tells where the bytes of a narrow text column lie in each record. Wide texts, BLOBs, calculated
// fields and columns without stored bytes are refused, and the caller then has to read the value
// through the field. Offset and size are meant for records of the noted cursor.
bool TCVXDataSet::PlanStoredText(const data::TField& Field, TStoredText& Text) const {
    if (!FHandle || Field.DataSet() != this || Field.FieldKind != data::fkData || Field.FieldNo() < 1) return false;
    const TCVXFieldDefs& visible = FHandle->VisibleFieldDefs;
    if (Field.FieldNo() > visible.Count()) return false;
    const TCVXFieldDef& shown = visible.GetDef(Field.FieldNo() - 1);
    const std::int32_t no = shown.FieldNoReference;
    if (IsBlobBase(shown.BaseFieldType) || no < 0 || no >= FHandle->FieldDefs.Count()) return false;
    const TCVXFieldDef& def = FHandle->FieldDefs.GetDef(no);
    if ((def.BaseFieldType != bftChar && def.BaseFieldType != bftVarchar) || def.MemoryDataSize < 0) return false;
    Text.FieldNo = no;
    Text.Offset = def.MemoryOffset;
    Text.Size = def.MemoryDataSize;
    Text.Cursor = FHandle;
    return true;
}

// The same plan starting from a field object. The field must be a stored one of this very dataset,
// and its number, counted from 1, becomes the visible number counted from 0.
bool TCVXDataSet::PlanStoredNumber(const data::TField& Field, TStoredNumber& Number) const {
    if (!FHandle || Field.DataSet() != this || Field.FieldKind != data::fkData || Field.FieldNo() < 1) return false;
    return PlanStoredNumberAt(Field.FieldNo() - 1, Number);
}

// A plan is checked once here, so that the reads after it need no look at the definitions. It
// covers whole numbers, logicals and dates; floating-point, time and date-time columns are
// refused.
bool TCVXDataSet::PlanStoredNumberAt(std::int32_t VisibleNo, TStoredNumber& Number) const {
    if (!FHandle || VisibleNo < 0) return false;
    const TCVXFieldDefs& visible = FHandle->VisibleFieldDefs;
    if (VisibleNo >= visible.Count()) return false;
    const std::int32_t no = visible.GetDef(VisibleNo).FieldNoReference;
    if (no < 0 || no >= FHandle->FieldDefs.Count()) return false;
    const TCVXFieldDef& def = FHandle->FieldDefs.GetDef(no);
    std::int32_t width = 0;
    switch (def.BaseFieldType) {
        case bftSignedInt8:
        case bftUnsignedInt8: width = 1; break;
        case bftSignedInt16:
        case bftUnsignedInt16:
        case bftLogical: width = 2; break;
        case bftSignedInt32:
        case bftUnsignedInt32:
        case bftDate: width = 4; break;
        case bftSignedInt64: width = 8; break;
        default: return false;
    }
    // A wider column is accepted, a narrower one is not, since reading the full width would reach
    // into the bytes behind it.
    if (def.MemoryDataSize < width) return false;
    Number.FieldNo = no;
    Number.Offset = def.MemoryOffset;
    Number.Type = def.BaseFieldType;
    Number.Cursor = FHandle;
    return true;
}

namespace {

// A planned number's value in record; 0 for NULL.
std::int64_t StoredNumberIn(const TCVXDataSet::TStoredNumber& Number, const std::uint8_t* record) {
    // NULL is given as 0 and cannot be told from a stored 0 by the result. A caller that needs the
    // difference uses StoredNumber, which reports it separately.
    if (IsFieldNull(record, Number.FieldNo)) return 0;
    const std::uint8_t* at = record + Number.Offset;
    switch (Number.Type) {
        case bftDate:
        // A date comes out as its engine day number. The bytes 0x2C, 0x01, 0x00, 0x00 give 0x2C +
        // 0x01 * 256 = 300, and 0xFF four times gives -1 after the cast to a signed value.
        case bftSignedInt32:
            // The usual width read in line; the bytes are little-endian as ReadIntegerField reads them.
            return static_cast<std::int32_t>(std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 |
                                             std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24);
        case bftLogical: return ReadIntegerField(bftUnsignedInt16, at) != 0 ? 1 : 0;
        default: return ReadIntegerField(Number.Type, at);
    }
}

}  // namespace

// The plan is used only with the cursor it was made for. After the dataset has been opened on
// another one, this returns false and the number has to be planned again. Value and Null are set
// only when the result is true.
bool TCVXDataSet::StoredNumber(const TStoredNumber& Number, std::int64_t& Value, bool& Null) const {
    if (!FHandle || FHandle != Number.Cursor) return false;
    const std::uint8_t* record = GetActiveRecBuf();
    if (!record) return false;
    Null = IsFieldNull(record, Number.FieldNo);
    Value = StoredNumberIn(Number, record);
    return true;
}

// Reads several planned numbers from one record, fetching the active buffer just once. If an entry
// belongs to another cursor, the result is false, but the values before it have already been
// written, so the caller must then disregard the whole array.
bool TCVXDataSet::StoredNumbers(const TStoredNumber* Numbers, std::size_t Count, std::int64_t* Values) const {
    if (Count == 0) return true;
    if (!FHandle) return false;
    const std::uint8_t* record = GetActiveRecBuf();
    if (!record) return false;
    for (std::size_t k = 0; k < Count; ++k) {
        if (Numbers[k].Cursor != FHandle) return false;
        Values[k] = StoredNumberIn(Numbers[k], record);
    }
    return true;
}

bool TCVXDataSet::IsDistinctApplied() const { return CheckedHandle(10326).IsDistinctApplied(); }

// To be asked before BeginDirectRow, which does not repeat these tests. Calculated fields and BLOB
// columns rule the direct way out: a row here is a plain block of bytes, with no slots to compute
// and no streams to write back.
bool TCVXDataSet::CanWriteDirectRows() const {
    if (!Active() || State() != data::dsBrowse || FReadOnly || !FHandle || FCalcFieldsSize > 0) return false;
    const TCVXFieldDefs& defs = FHandle->FieldDefs;
    for (std::int32_t i = 0; i < defs.Count(); ++i)
        if (IsBlobBase(defs.GetDef(i).BaseFieldType)) return false;
    return true;
}

// Starts a new row in FDirectRow and switches GetActiveRecBuf over to it, while the dataset stays
// in browse. The first row is initialised by the cursor. Later rows are copied from the template
// if there is one and its size still fits the record; otherwise each row is initialised anew.
void TCVXDataSet::BeginDirectRow() {
    TCVXCursor& c = CheckedHandle(10048);
    const auto size = static_cast<std::size_t>(c.RecordBufferSize);
    if (FWritingDirectRows && FDirectRowTemplate.size() == size && FDirectRow.size() == size) {
        std::memcpy(FDirectRow.data(), FDirectRowTemplate.data(), size);
        return;
    }
    FDirectRow.assign(size, 0);
    c.InternalInitRecord(FDirectRow.data(), true);
    FWritingDirectRows = true;
    // A temporary table's new record has no defaults to work out: every row
    // starts as this first one did.
    FDirectRowTemplate.clear();
    // The exact class is compared, so a class derived from the local cursor, which may initialise
    // its records differently, gets no template.
    if (c.Temporary && typeid(c) == typeid(TCVXLocalCursor)) FDirectRowTemplate = FDirectRow;
}

void TCVXDataSet::PostDirectRow() { PostDirectRow(FDirectRow.data()); }

// Posts a record as an insert, and the buffer may be the caller's own instead of FDirectRow.
// Required fields are not checked here; PostDirectInsert does that first. Direct writing stays on
// afterwards, so BeginDirectRow can start the next row at once.
void TCVXDataSet::PostDirectRow(std::uint8_t* Record) {
    if (!FWritingDirectRows) throw ECVXException(10030, "Dataset is not in insert or edit mode");
    TCVXCursor& c = CheckedHandle(10048);
    c.CurrentRecordBuffer = Record;
    c.EditRecordBuffer = nullptr;
    c.InternalPost(true);
    CheckEngineResult();
}

// A direct edit in progress is refused, because posting it here would add a second record instead
// of changing the first. The check of the required fields sees the new row, since field reads lead
// to FDirectRow during direct writing.
void TCVXDataSet::PostDirectInsert() {
    if (!FWritingDirectRows || FEditingDirectRow) throw ECVXException(10030, "Dataset is not in insert or edit mode");
    CheckRequiredFields();
    PostDirectRow(FDirectRow.data());
}

// Copies the record on show into FDirectRow, and field access then reaches the copy. The active
// buffer keeps the old values, which PostDirectEdit needs as the record before the change. The
// edit ends with PostDirectEdit or CancelDirectEdit, and the dataset must be in browse when it
// starts.
void TCVXDataSet::BeginDirectEdit() {
    TCVXCursor& c = CheckedHandle(10065);
    data::TRecordBuffer current = ActiveBuffer();
    if (FWritingDirectRows || State() != data::dsBrowse || !current) NilPointer(10067);
    const auto* from = static_cast<const std::uint8_t*>(current);
    FDirectRow.assign(from, from + c.RecordBufferSize);
    FWritingDirectRows = true;
    FEditingDirectRow = true;
}

// Shows the record with the given ID by replacing the content of the active buffer, without
// filling the dataset's other buffers again. Where that is not possible, or the record cannot be
// read, it falls back to GotoBookmark.
void TCVXDataSet::GoToDirect(const TCVXPageItemID& RecordID) {
    TCVXCursor& c = CheckedHandle(10037);
    data::TRecordBuffer current = ActiveBuffer();
    const auto moveByBookmark = [&] {
        data::TBookmark bookmark(sizeof RecordID);
        std::memcpy(bookmark.data(), &RecordID, sizeof RecordID);
        GotoBookmark(bookmark);
    };
    // No record to stand in for yet: the whole move of GotoBookmark.
    if (!current || FWritingDirectRows || State() != data::dsBrowse) return moveByBookmark();
    const auto size = static_cast<std::size_t>(c.RecordBufferSize);
    // The record is read into a buffer of its own and copied over the active one only after it has
    // arrived complete. If the read fails or throws, the record on show is unchanged and the
    // cursor is sent back to it.
    FDirectRead.resize(size);
    SetCursorRecord(reinterpret_cast<const std::uint8_t*>(&RecordID));
    data::TGetResult read = data::grError;
    try {
        read = GetRecord(FDirectRead.data(), data::gmCurrent, true);
    } catch (...) {
        SetCursorRecord(current + c.BookmarkOffset);
        throw;
    }
    if (read != data::grOK) {
        // Not there: the move of GotoBookmark, which says so as it always has.
        SetCursorRecord(current + c.BookmarkOffset);
        return moveByBookmark();
    }
    std::memcpy(current, FDirectRead.data(), size);
}

bool TCVXDataSet::ShowRecordCopy(const std::uint8_t* Record) {
    // Shows a record that the caller already holds, without reading it again. Record must be a
    // full buffer of this cursor, RecordBufferSize bytes with a filled bookmark, because the
    // position is taken from it. False means that nothing was changed and the caller has to move
    // in the usual way.
    if (!FHandle || !Record || FCalcFieldsSize > 0 || FWritingDirectRows || State() != data::dsBrowse || Eof() ||
        Bof())
        return false;
    data::TRecordBuffer current = ActiveBuffer();
    if (!current) return false;
    TCVXCursor& c = *FHandle;
    const TCVXFieldDefs& defs = c.FieldDefs;
    for (std::int32_t i = 0; i < defs.Count(); ++i)
        if (IsBlobBase(defs.GetDef(i).BaseFieldType)) return false;
    SetCursorRecord(Record + c.BookmarkOffset);
    std::memcpy(current, Record, static_cast<std::size_t>(c.RecordBufferSize));
    c.CurrentRecordBuffer = current;
    return true;
}

// Has Read fetch a record by key straight into the active buffer. The result is -1 if the state of
// the dataset or its columns do not allow this; otherwise it is what Read returned, and 1 means
// the record is now shown. In that case Read must have left CurrentRecordID at the record, because
// the bookmark is taken from there. On other results and on exceptions the cursor gets its former
// buffer back.
template <typename TRead>
int TCVXDataSet::ShowReadKeyRecord(TRead&& Read) {
    if (!FHandle || FCalcFieldsSize > 0 || FWritingDirectRows || State() != data::dsBrowse || Eof()) return -1;
    data::TRecordBuffer current = ActiveBuffer();
    if (!current) return -1;
    TCVXCursor& c = *FHandle;
    const TCVXFieldDefs& defs = c.FieldDefs;
    for (std::int32_t i = 0; i < defs.Count(); ++i)
        if (IsBlobBase(defs.GetDef(i).BaseFieldType)) return -1;
    std::uint8_t* const before = c.CurrentRecordBuffer;
    c.CurrentRecordBuffer = current;
    int read = -1;
    try {
        read = Read(c, current);
    } catch (...) {
        c.CurrentRecordBuffer = before;
        throw;
    }
    if (read != 1) {
        c.CurrentRecordBuffer = before;
        return read;
    }
    // As GetRecord leaves a buffer it read.
    std::memcpy(current + c.BookmarkOffset, &c.CurrentRecordID, sizeof c.CurrentRecordID);
    current[c.BookmarkOffset + 6] = data::bfCurrent;
    return 1;
}

int TCVXDataSet::ShowKeyRecord(std::int32_t FieldNo, const TCVXVariant& Key) {
    return ShowReadKeyRecord(
        [&](TCVXCursor& C, std::uint8_t* Record) { return C.ReadKeyRecord(FieldNo, Key, Record); });
}

int TCVXDataSet::ShowKeyRecord(TCVXKeyLookUp& LookUp, std::int32_t FieldNo, std::int64_t Key) {
    return ShowReadKeyRecord(
        [&](TCVXCursor& C, std::uint8_t* Record) { return C.ReadKeyRecord(LookUp, FieldNo, Key, Record); });
}

std::size_t TCVXDataSet::RecordBufferSize() const {
    return FHandle && FHandle->RecordBufferSize > 0 ? static_cast<std::size_t>(FHandle->RecordBufferSize) : 0;
}

// Ends a direct edit without touching the record on show, since the changes were made in the copy.
// Rows being inserted directly are not affected: they are ended by EndDirectRows.
void TCVXDataSet::CancelDirectEdit() {
    if (!FEditingDirectRow) return;
    FEditingDirectRow = false;
    FWritingDirectRows = false;
}

// Stores the copy from BeginDirectEdit over the record on show. The cursor first begins an edit
// with the old record as its current buffer and then posts with the copy as current and the old
// record as edit buffer. Whatever the outcome, the direct edit is over when this returns or
// throws, unless one of the first two checks refused it.
void TCVXDataSet::PostDirectEdit() {
    if (!FEditingDirectRow) throw ECVXException(10030, "Dataset is not in insert or edit mode");
    if (FReadOnly) throw ECVXException(10032, "Dataset is in read only mode");
    TCVXCursor& c = CheckedHandle(10048);
    // Its destructor runs on each way out from here, exceptions included. Without it the cursor
    // would keep ChangeOfStoredRecord and a pointer to the old record, and GetActiveRecBuf would
    // go on returning the copy.
    struct TEnd {
        TCVXDataSet& D;
        TCVXCursor& C;
        ~TEnd() {
            C.ChangeOfStoredRecord = false;
            C.EditRecordBuffer = nullptr;
            D.CancelDirectEdit();
        }
    } end{*this, c};
    CheckRequiredFields();
    data::TRecordBuffer old = ActiveBuffer();
    if (!old) NilPointer(10067);
    // The edit and the post of Edit and Post, on the record read just now.
    c.ChangeOfStoredRecord = true;
    c.CurrentRecordBuffer = old;
    c.EditRecordBuffer = nullptr;
    c.InternalEdit();
    CheckEngineResult();
    c.CurrentRecordBuffer = FDirectRow.data();
    c.EditRecordBuffer = old;
    c.InternalPost(false);
    if (c.ErrorCode != 0) {
        // As Cancel after a failed Post: what the post kept (its record lock) goes.
        const std::int32_t code = c.ErrorCode;
        // The cancel may set an error state of its own, so the code and message of the failed post
        // are saved and put back. The caller then learns why the post failed, not how the cancel
        // went.
        const rtl::String message = c.ErrorMessage;
        try {
            c.InternalCancel(false);
        } catch (...) {
        }
        c.ErrorCode = code;
        c.ErrorMessage = message;
        CheckEngineResult();
    }
    // Only after a successful post does the record on show take the new values. The copy also
    // holds the bookmark of the old record, so the position set next is that of the same record.
    std::memcpy(old, FDirectRow.data(), FDirectRow.size());
    SetCursorRecord(old + c.BookmarkOffset);
}

// Deletes a record by its ID, without it having to be the one on show. The dataset's buffers are
// not filled again here, so the caller has to move or refresh before relying on them.
void TCVXDataSet::DeleteDirect(const TCVXPageItemID& RecordID) {
    if (!Active()) throw ECVXException(10068, "Dataset is not opened");
    if (FReadOnly) throw ECVXException(10069, "Dataset is in read only mode");
    if (FWritingDirectRows || State() != data::dsBrowse) NilPointer(10071);
    TCVXCursor& c = CheckedHandle(10070);
    // FDirectRow serves as the place to read the record into. This is why the call is refused
    // while direct rows are being written: it would overwrite the row in progress.
    FDirectRow.assign(static_cast<std::size_t>(c.RecordBufferSize), 0);
    SetCursorRecord(reinterpret_cast<const std::uint8_t*>(&RecordID));
    if (GetRecord(FDirectRow.data(), data::gmCurrent, true) != data::grOK)
        throw ECVXException(10026, "Cannot retrieve record");
    struct TEnd {
        TCVXCursor& C;
        ~TEnd() { C.ChangeOfStoredRecord = false; }
    } end{c};
    c.ChangeOfStoredRecord = true;
    c.CurrentRecordBuffer = FDirectRow.data();
    c.InternalDelete();
    CheckEngineResult();
}

// Returns the dataset to normal after direct inserts. The cursor's reference is cleared because it
// may still name the direct row. MoveToFirst then makes the dataset read its records again from
// the start; without it the buffers still show what they held before the rows were added.
void TCVXDataSet::EndDirectRows(bool MoveToFirst) {
    if (!FWritingDirectRows) return;
    FWritingDirectRows = false;
    FDirectRow.clear();
    FDirectRowTemplate.clear();
    if (FHandle) FHandle->CurrentRecordBuffer = nullptr;
    if (MoveToFirst) First();
}

}  // namespace dbengine

namespace dbengine {

namespace {

// A value of the framework as the engine's variant.
void ToEngineValue(const data::TVariant& Value, TCVXVariant& Result) {
    switch (Value.VarType()) {
        case data::varNull: Result.SetNull(); break;
        case data::varBoolean: Result.SetAsBoolean(Value.AsBoolean()); break;
        case data::varInteger: {
            const std::int64_t n = Value.AsInt64();
            // A number that fits goes over as a 32-bit integer and a larger one as a 64-bit one:
            // 2147483647 takes the first way, 2147483648 the second.
            if (n >= INT32_MIN && n <= INT32_MAX)
                Result.SetAsInteger(static_cast<std::int32_t>(n));
            else
                Result.SetAsInt64(n);
            break;
        }
        case data::varFloat: Result.SetAsDouble(Value.AsFloat()); break;
        case data::varDateTime: Result.SetAsTDateTime(Value.AsDateTime()); break;
        case data::varString: Result.SetAsWideString(Value.AsString()); break;
        case data::varBytes: {
            const data::TBytes bytes = Value.AsBytes();
            Result.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()), bftBlob, true);
            break;
        }
    }
}

TCVXBLOBOpenMode EngineBlobMode(data::TBlobStreamMode Mode) {
    switch (Mode) {
        case data::bmWrite: return bomWrite;
        case data::bmReadWrite: return bomReadWrite;
        default: return bomRead;
    }
}

// A record buffer of the cursor, freed when the guard goes.
class TScratchBuffer {
public:
    // The cursor is held by reference and must outlive the guard, so a dataset may not be closed
    // while one is in use. Copying is disabled because two guards would free the same buffer.
    explicit TScratchBuffer(TCVXCursor& Cursor) : FCursor(Cursor), FBuffer(Cursor.AllocateRecordBuffer()) {}
    ~TScratchBuffer() { FCursor.TCVXCursor::FreeRecordBuffer(FBuffer); }
    TScratchBuffer(const TScratchBuffer&) = delete;
    TScratchBuffer& operator=(const TScratchBuffer&) = delete;
    std::uint8_t* Data() const { return FBuffer; }

private:
    TCVXCursor& FCursor;
    std::uint8_t* FBuffer;
};

}  // namespace

// --- Filters ------------------------------------------------------------------------------------------

bool TCVXDataSet::RecordFilter(const std::uint8_t* RecordBuffer) {
    // Called by the cursor for each record it considers. With neither Filtered nor a running
    // FindRecord, or without a handler, the record is accepted. A handler that throws before it
    // has set accept leaves it at true, so the record then passes.
    if (!(Filtered() || FFinding) || !OnFilterRecord()) return true;
    bool accept = true;
    // In the filter state, field reads lead to FFilterBuffer, so the handler sees the record being
    // judged and not the one on show. The former values are kept and put back, because the handler
    // may run inside a search that has set them itself.
    const data::TDataSetState state = SetTempState(data::dsFilter);
    std::uint8_t* saved = std::exchange(FFilterBuffer, const_cast<std::uint8_t*>(RecordBuffer));
    const bool wasJudging = std::exchange(FInRecordFilter, true);
    try {
        OnFilterRecord()(*this, accept);
    } catch (...) {
        // The search that asked cannot take it: the program's handler reports
        // it and the record is judged by what the handler had decided so far.
        data::ApplicationHandleException();
    }
    FInRecordFilter = wasJudging;
    FFilterBuffer = saved;
    RestoreState(state);
    return accept;
}

data::TBookmark TCVXDataSet::FilterBookmark() const {
    data::TBookmark bookmark;
    // The buffer alone is not proof that a handler is running, since LocateRecord and Lookup set
    // FFilterBuffer too; the flag is. Outside a handler the bookmark is empty. Inside, its first
    // six bytes are the record ID and the rest stays zero.
    if (!FInRecordFilter || !FFilterBuffer || !FHandle || BookmarkSize() <= 0) return bookmark;
    bookmark.assign(static_cast<std::size_t>(BookmarkSize()), 0);
    std::memcpy(bookmark.data(), FFilterBuffer + FHandle->BookmarkOffset, std::min<std::size_t>(6, bookmark.size()));
    return bookmark;
}

void TCVXDataSet::BindFilterCallback() {
    TCVXCursor& c = *FHandle;
    c.Dataset = this;
    // While Filtered is off (and no FindRecord runs) the handler would accept
    // every record: the cursor gets no callback then, so that its view stays
    // plain and navigation steps through the index instead of searching for
    // each record.
    if (OnFilterRecord() && (Filtered() || FFinding))
        c.FilterRecord = [this](const std::uint8_t* RecordBuffer, void*) { return RecordFilter(RecordBuffer); };
    else
        c.FilterRecord = nullptr;
    // The bitmap may rest on the filter that was in force before, so it is given up whenever the
    // binding is renewed.
    c.DisableRecordBitmap();
}

void TCVXDataSet::ActivateFilters() {
    // Sets up both kinds of filter: the text is parsed by the cursor, and the handler is bound as
    // a callback. The option is named for forbidding partial comparison while the cursor's
    // argument allows it, hence the inverted test.
    TCVXCursor& c = CheckedHandle(10269);
    if (!Filter().empty())
        c.ActivateFilters(Filter(), (FilterOptions() & data::foCaseInsensitive) != 0,
                          (FilterOptions() & data::foNoPartialCompare) == 0);
    else
        c.DeactivateFilters();
    BindFilterCallback();
}

void TCVXDataSet::DeactivateFilters() { CheckedHandle(10270).DeactivateFilters(); }

// On an open dataset the cursor is changed before the stored value, so a filter text that fails to
// parse throws while Filtered still has its old value. On a closed one the value is only stored,
// and InternalOpen applies it. Switching on goes to the first record, switching off reads again
// around the current one.
void TCVXDataSet::SetFiltered(bool Value) {
    if (!Active()) {
        data::TDataSet::SetFiltered(Value);
        return;
    }
    CheckedHandle(10267);
    CheckBrowseMode();
    if (Value != Filtered()) {
        if (Value)
            ActivateFilters();
        else
            DeactivateFilters();
        data::TDataSet::SetFiltered(Value);
        // The callback follows the stored value: set when on, gone when off.
        BindFilterCallback();
    }
    if (Value)
        First();
    else
        Refresh();
}

// On a closed dataset, or with Filtered off, the text is only stored and not parsed, so a mistake
// in it shows up when the filter is switched on or the dataset opened. With the filter on it takes
// effect at once, and the dataset moves to the first record.
void TCVXDataSet::SetFilter(const rtl::String& Text) {
    if (!Active()) {
        data::TDataSet::SetFilter(Text);
        return;
    }
    CheckedHandle(10266);
    CheckBrowseMode();
    const rtl::String old = Filter();
    data::TDataSet::SetFilter(Text);
    if (!Filtered()) return;
    try {
        ActivateFilters();
    } catch (...) {
        // A text the parser refuses leaves the filter that was in force.
        data::TDataSet::SetFilter(old);
        try {
            ActivateFilters();
        } catch (...) {
        }
        throw;
    }
    First();
}

void TCVXDataSet::SetFilterOptions(data::TFilterOptions Options) {
    if (!Active()) {
        data::TDataSet::SetFilterOptions(Options);
        return;
    }
    CheckedHandle(10266);
    CheckBrowseMode();
    data::TDataSet::SetFilterOptions(Options);
    if (!Filtered()) return;
    ActivateFilters();
    First();
}

// Exchanging one handler for another needs no new binding, because RecordFilter asks for the
// present handler at each record. The cursor has to be told only when a handler appears or
// disappears.
void TCVXDataSet::SetOnFilterRecord(data::TFilterRecordEvent Handler) {
    if (!Active()) {
        data::TDataSet::SetOnFilterRecord(std::move(Handler));
        return;
    }
    CheckedHandle(10275);
    CheckBrowseMode();
    const bool wasAssigned = static_cast<bool>(OnFilterRecord());
    data::TDataSet::SetOnFilterRecord(std::move(Handler));
    if (wasAssigned != static_cast<bool>(OnFilterRecord())) {
        if (Filtered()) {
            ActivateFilters();
        } else {
            DeactivateFilters();
            BindFilterCallback();
        }
    }
    if (Filtered()) First();
}

void TCVXDataSet::SetSQLFilter(ICVXRecordCondition* FilterExpr, void* ParentQueryAO, TCVXCursor* ParentCursor) {
    CheckedHandle(10300).SetSQLFilter(FilterExpr, ParentQueryAO, ParentCursor);
}

// Looks for the next or prior record that passes the filter, even while Filtered is off. FFinding
// then makes BindFilterCallback and RecordFilter behave as if it were on, and the filter is taken
// away again after the search. Restart begins at the end of the data the direction starts from;
// otherwise the search goes on from the current record. If nothing is found, the dataset's buffers
// are left alone.
bool TCVXDataSet::FindRecord(bool Restart, bool GoForward) {
    TCVXCursor& c = CheckedHandle(10268);
    CheckBrowseMode();
    if (BeforeScroll) BeforeScroll(*this);
    SetFound(false);
    UpdateCursorPos();
    const bool forThisSearch = !Filtered();
    auto endSearch = [&] {
        if (!forThisSearch) return;
        FFinding = false;
        DeactivateFilters();
        BindFilterCallback();
    };
    data::TGetResult result = data::grError;
    try {
        if (forThisSearch) {
            FFinding = true;
            ActivateFilters();
        }
        TScratchBuffer buffer(c);
        if (GoForward) {
            if (Restart) InternalFirst();
            result = GetRecord(buffer.Data(), data::gmNext, false);
        } else {
            if (Restart) InternalLast();
            result = GetRecord(buffer.Data(), data::gmPrior, false);
        }
    } catch (...) {
        // The flag is cleared before the callback is bound again, or the handler would stay in
        // force. Errors from this tidying are dropped so that the one from the search reaches the
        // caller.
        FFinding = false;
        if (forThisSearch) {
            try {
                DeactivateFilters();
                BindFilterCallback();
            } catch (...) {
            }
        }
        throw;
    }
    endSearch();
    if (result == data::grOK) {
        Resync(data::rmExact | data::rmCenter);
        SetFound(true);
        if (AfterScroll) AfterScroll(*this);
    }
    return Found();
}

// --- Locate and Lookup ------------------------------------------------------------------------------------

bool TCVXDataSet::LocateRecord(std::u16string_view KeyFields, const std::vector<data::TVariant>& KeyValues,
                               data::TLocateOptions Options, std::uint8_t* Buffer) {
    // Searches with the cursor and leaves the record found in Buffer, with the cursor standing on
    // it. The dataset's own buffers are not moved: Locate does that afterwards, and Lookup leaves
    // them as they are. Any edit in progress is settled first by CheckBrowseMode.
    if (!FHandle) throw ECVXException(10271, "Cannot perform LOCATE on a closed dataset");
    TCVXCursor& c = *FHandle;
    CheckBrowseMode();
    UpdateCursorPos();
    // Each value lives in its own allocation, so the pointers collected in keys stay good while
    // this vector grows. Holding the variants by value would move them at a reallocation.
    std::vector<std::unique_ptr<TCVXVariant>> values;
    std::vector<const TCVXVariant*> keys;
    for (const data::TVariant& v : KeyValues) {
        values.push_back(std::make_unique<TCVXVariant>());
        ToEngineValue(v, *values.back());
        keys.push_back(values.back().get());
    }
    // During the search, field reads have to reach the record being tested, so state and filter
    // buffer point at Buffer. They are put back in reverse order on both ways out.
    const data::TDataSetState state = SetTempState(data::dsFilter);
    std::uint8_t* savedFilter = std::exchange(FFilterBuffer, Buffer);
    std::uint8_t* savedCurrent = std::exchange(c.CurrentRecordBuffer, Buffer);
    bool found = false;
    try {
        found = c.Locate(rtl::String(KeyFields), keys, (Options & data::loCaseInsensitive) != 0,
                         (Options & data::loPartialKey) != 0);
    } catch (...) {
        c.CurrentRecordBuffer = savedCurrent;
        FFilterBuffer = savedFilter;
        RestoreState(state);
        throw;
    }
    c.CurrentRecordBuffer = savedCurrent;
    FFilterBuffer = savedFilter;
    RestoreState(state);
    return found;
}

bool TCVXDataSet::Locate(std::u16string_view KeyFields, const std::vector<data::TVariant>& KeyValues,
                         data::TLocateOptions Options) {
    if (BeforeScroll) BeforeScroll(*this);
    if (!FHandle) throw ECVXException(10271, "Cannot perform LOCATE on a closed dataset");
    bool found;
    {
        // The inner block frees the search buffer before Resync reads records into the dataset's
        // buffers.
        TScratchBuffer buffer(*FHandle);
        found = LocateRecord(KeyFields, KeyValues, Options, buffer.Data());
    }
    if (!found) return false;
    Resync(data::rmExact | data::rmCenter);
    if (AfterScroll) AfterScroll(*this);
    return true;
}

std::vector<data::TVariant> TCVXDataSet::Lookup(std::u16string_view KeyFields,
                                                const std::vector<data::TVariant>& KeyValues,
                                                std::u16string_view ResultFields) {
    // Returns the values of ResultFields from the record found, in the order they are listed, or
    // an empty vector if there is none. The record stays in a buffer of its own, so the one on
    // show does not change and no scroll events are raised.
    std::vector<data::TVariant> result;
    if (!FHandle) throw ECVXException(10271, "Cannot perform LOCATE on a closed dataset");
    TCVXCursor& c = *FHandle;
    TScratchBuffer buffer(c);
    if (!LocateRecord(KeyFields, KeyValues, 0, buffer.Data())) return result;
    // Completes the buffer as GetRecord does, with ID and flag, and then has the calculated fields
    // worked out, so that these can be asked for as results too.
    std::memcpy(buffer.Data() + c.BookmarkOffset, &c.CurrentRecordID, sizeof c.CurrentRecordID);
    buffer.Data()[c.BookmarkOffset + 6] = data::bfCurrent;
    GetCalcFields(buffer.Data());
    const std::vector<data::TField*> fields = GetFieldList(ResultFields);
    // The filter state makes the fields read from the search buffer. In browse state, Value would
    // return the data of the record on show.
    const data::TDataSetState state = SetTempState(data::dsFilter);
    std::uint8_t* saved = std::exchange(FFilterBuffer, buffer.Data());
    try {
        for (data::TField* f : fields) result.push_back(f->Value());
    } catch (...) {
        FFilterBuffer = saved;
        RestoreState(state);
        throw;
    }
    FFilterBuffer = saved;
    RestoreState(state);
    return result;
}

// --- Projection -------------------------------------------------------------------------------------------

void TCVXDataSet::ApplyProjection(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AliasList) {
    // Limits the cursor to the listed fields and reopens the dataset on that same cursor, so that
    // its fields are built from the new definitions. CreateHandle is not called on the way, unless
    // the reopening fails.
    TCVXCursor& c = CheckedHandle(10320);
    c.ApplyProjection(FieldNamesList, AliasList);
    ++ProjectionsApplied;
    c.SettingProjection = true;
    c.FirstPosition = true;
    c.LastPosition = false;
    // The database stays held while the dataset closes and reopens, so the
    // cursor's connection outlives the reopening.
    SetDBFlag(dbfProjection, true);
    // Ownership is moved to a local, or CloseCursor would release the cursor during Close.
    // FExternalHandle then makes OpenCursor take the same cursor up again instead of creating one.
    std::unique_ptr<TCVXCursor> owned = std::move(FOwnedHandle);
    FExternalHandle = &c;
    try {
        Close();
        Open();
    } catch (...) {
        FExternalHandle = nullptr;
        c.SettingProjection = false;
        // The projected cursor is given up for good: references to it go before it is destroyed.
        // The dataset then tries to open once more with a new handle, and whether that works or
        // not, the first error is the one passed on. The projection flag is cleared last, so the
        // database is held throughout.
        if (FHandle == &c) FHandle = nullptr;
        owned.reset();
        try {
            if (!Active()) Open();
        } catch (...) {
        }
        SetDBFlag(dbfProjection, false);
        throw;
    }
    FExternalHandle = nullptr;
    if (Database()) c.Session = Database()->Handle();
    c.SettingProjection = false;
    // Only now does the dataset own the cursor again, so that the next close releases it.
    FOwnedHandle = std::move(owned);
    SetDBFlag(dbfProjection, false);
}

// --- BLOB streams ------------------------------------------------------------------------------------------

rtl::TStream* TCVXDataSet::OpenBlobStream(data::TField& Field, data::TBlobStreamMode Mode) {
    // Opens the cursor's stream for a BLOB of the active record. The cursor is moved to that
    // record only for the opening, and its position and buffer are put back on both ways out. The
    // stream stays the cursor's property and is ended with CloseBlob. The result may be null,
    // which callers have to expect. Without an active buffer it is opened as for a record being
    // inserted.
    TCVXCursor& c = CheckedHandle(10108);
    if (Mode != data::bmRead && State() != data::dsEdit && State() != data::dsInsert)
        throw ECVXException(10111, "Dataset not in edit or insert mode");
    data::TRecordBuffer buffer = GetActiveRecBuf();
    std::uint8_t* savedBuffer = std::exchange(c.CurrentRecordBuffer, buffer);
    const TCVXCursorPosition savedPosition = c.SavePosition();
    rtl::TStream* stream = nullptr;
    try {
        if (buffer) {
            SetCursorRecord(buffer + c.BookmarkOffset);
            stream = c.InternalCreateBlobStream(State() == data::dsInsert, State() == data::dsEdit,
                                                Field.FieldNo() - 1, EngineBlobMode(Mode), true);
        } else {
            stream = c.InternalCreateBlobStream(true, false, Field.FieldNo() - 1, EngineBlobMode(Mode), true);
        }
    } catch (...) {
        c.RestorePosition(savedPosition);
        c.CurrentRecordBuffer = savedBuffer;
        throw;
    }
    c.RestorePosition(savedPosition);
    c.CurrentRecordBuffer = savedBuffer;
    return stream;
}

void TCVXDataSet::CloseBlob(data::TField& Field) {
    TCVXCursor& c = CheckedHandle(10108);
    // Closing may write the content back into the record, so the cursor must have the active
    // record as its buffer during the call.
    std::uint8_t* saved = std::exchange(c.CurrentRecordBuffer, GetActiveRecBuf());
    try {
        c.InternalCloseBLOB(Field.FieldNo() - 1);
    } catch (...) {
        c.CurrentRecordBuffer = saved;
        throw;
    }
    c.CurrentRecordBuffer = saved;
}

void TCVXDataSet::BlobFieldChanged(data::TField& Field) { DataEvent(data::deFieldChange, &Field); }

// The stream is returned even if it could not be opened; it then has size 0 and reads nothing. A
// stream for writing is refused on a read-only dataset before anything is opened.
std::unique_ptr<rtl::TStream> TCVXDataSet::CreateBlobStream(data::TField& Field, data::TBlobStreamMode Mode) {
    if (Mode != data::bmRead && FReadOnly) throw ECVXException(10107, "Dataset is in read only mode");
    auto stream = std::make_unique<TCVXBLOBStream>(Field, Mode);
    // A record another session changed or removed may have no value to open:
    // reading the record again shows what there is now.
    if (!stream->Opened() && !FIsRefreshing && State() == data::dsBrowse) {
        // Refreshing can lead to another BLOB being opened. The flag keeps that one from starting
        // a refresh in turn, and it is cleared on an exception too, so later calls can refresh
        // again.
        FIsRefreshing = true;
        try {
            Refresh();
        } catch (...) {
            FIsRefreshing = false;
            throw;
        }
        FIsRefreshing = false;
    }
    return stream;
}

// --- TCVXBLOBStream ------------------------------------------------------------------------------------------

TCVXBLOBStream::TCVXBLOBStream(data::TField& Field, data::TBlobStreamMode Mode)
    : FField(&Field), FDataSet(dynamic_cast<TCVXDataSet*>(Field.DataSet())) {
    if (!FDataSet) NilPointer(10108);
    if (Mode != data::bmRead && FDataSet->ReadOnly()) throw ECVXException(10106, "Dataset is in read only mode");
    // The field is looked up again by name, so the stream holds the one that the dataset itself
    // gives for that name.
    FField = &FDataSet->FieldByName(Field.FieldName());
    FBLOBStream = FDataSet->OpenBlobStream(*FField, Mode);
    if (!FBLOBStream) return;
    if (auto* engine = dynamic_cast<TCVXStream*>(FBLOBStream)) SetBlockSize(engine->BlockSize());
    // The local engine stream gets a pointer back to this object. It has to be cleared before this
    // object goes, which CloseEngineStream and Release both do.
    if (auto* local = dynamic_cast<TCVXLocalBLOBStream*>(FBLOBStream)) local->UserBLOBStream = this;
    // Write mode starts from an empty value: at the beginning the position is 0, so cutting at the
    // position removes the old content.
    if (Mode == data::bmWrite) Truncate();
}

// Closing writes the content back and can fail, but a destructor must not throw, so the error goes
// to the application's handler. After Release there is nothing left to close.
TCVXBLOBStream::~TCVXBLOBStream() {
    if (!FBLOBStream) return;
    try {
        CloseEngineStream(true);
    } catch (...) {
        data::ApplicationHandleException();
    }
}

// Ends the engine's stream through the dataset, which has the content written into the record.
// Whether it was modified is asked first, since the engine stream cannot be used after closing.
// FBLOBStream is cleared before the close, so a call that comes back here meanwhile finds no
// stream. Notify is false from Release, and no field change is reported then.
void TCVXBLOBStream::CloseEngineStream(bool Notify) {
    auto* engine = dynamic_cast<TCVXStream*>(FBLOBStream);
    const bool modified = engine && engine->Modified();
    if (auto* local = dynamic_cast<TCVXLocalBLOBStream*>(FBLOBStream)) local->UserBLOBStream = nullptr;
    FBLOBStream = nullptr;
    FDataSet->CloseBlob(*FField);
    if (!modified || !Notify) return;
    try {
        FDataSet->BlobFieldChanged(*FField);
    } catch (...) {
        data::ApplicationHandleException();
    }
}

// Lets the dataset detach a stream that the program still holds. The object itself remains usable:
// reads and writes give 0 from then on, and its destructor does nothing.
void TCVXBLOBStream::Release() {
    if (!FBLOBStream) return;
    // Posting writes the value into the record through CloseBlob; cancelling
    // and closing only let go of the stream.
    const bool writesBack = FDataSet->Active() && FDataSet->Handle() &&
                            (FDataSet->State() == data::dsEdit || FDataSet->State() == data::dsInsert);
    if (writesBack) {
        CloseEngineStream(false);
        return;
    }
    if (auto* local = dynamic_cast<TCVXLocalBLOBStream*>(FBLOBStream)) local->UserBLOBStream = nullptr;
    FBLOBStream = nullptr;
}

std::int64_t TCVXBLOBStream::Read(void* Buffer, std::int64_t Count) {
    return FBLOBStream ? FBLOBStream->Read(Buffer, Count) : 0;
}

// The modified mark is set only if something was written. CloseEngineStream relies on it to decide
// whether to report a change of the field.
std::int64_t TCVXBLOBStream::Write(const void* Buffer, std::int64_t Count) {
    if (!FBLOBStream) return 0;
    const std::int64_t n = FBLOBStream->Write(Buffer, Count);
    if (n > 0)
        if (auto* engine = dynamic_cast<TCVXStream*>(FBLOBStream)) engine->SetModified(true);
    return n;
}

std::int64_t TCVXBLOBStream::Seek(std::int64_t Offset, rtl::TSeekOrigin Origin) {
    return FBLOBStream ? FBLOBStream->Seek(Offset, Origin) : 0;
}

void TCVXBLOBStream::SetSize(std::int64_t NewSize) {
    if (!FBLOBStream) return;
    FBLOBStream->SetSize(NewSize);
    // The change counts only if the engine stream really took the new size.
    if (FBLOBStream->Size() == NewSize)
        if (auto* engine = dynamic_cast<TCVXStream*>(FBLOBStream)) engine->SetModified(true);
}

std::int64_t TCVXBLOBStream::Size() { return FBLOBStream ? FBLOBStream->Size() : 0; }

void TCVXBLOBStream::Truncate() { SetSize(Position()); }

std::int64_t TCVXBLOBStream::GetCompressedSize() {
    // A local stream may be just a shell around the stream that holds the value, so that inner one
    // is examined. Values in memory and compressed streams know their compressed size; for other
    // kinds the plain size is the answer, and without a stream it is 0.
    if (!FBLOBStream) return 0;
    auto* local = dynamic_cast<TCVXLocalBLOBStream*>(FBLOBStream);
    rtl::TStream* value = local ? local->TemporaryStream.get() : FBLOBStream;
    if (auto* memory = dynamic_cast<TCVXBLOBValueStream*>(value)) return memory->Value().CompressedSize();
    if (auto* compressed = dynamic_cast<TCVXCompressedBLOBStream*>(value)) return compressed->CompressedSize();
    return value->Size();
}

}  // namespace dbengine
