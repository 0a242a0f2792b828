/*
 * Implements a dataset with one current record, and the sources and links through which controls
 * and detail datasets follow it. Navigation and editing first settle a pending edit, then call the
 * descendant's Internal methods, resynchronise the record buffers and raise events. These events
 * run from dataset to source to link, and a link turns them into its own hooks. Disabling controls
 * holds most of them back and replaces them with one event at the end. Sources and links register
 * themselves with their owner and must be detached on destruction, which the destructors do in
 * both directions.
 */
#include "platform/data/DB.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace data {

// Entering a search key counts as editing, so UpdateRecord accepts it and links report themselves
// as editing then.
bool IsEditMode(TDataSetState s) { return s == dsEdit || s == dsInsert || s == dsSetKey; }

namespace {
// The local static is built on first use, so a handler can be installed during static
// initialisation elsewhere without depending on its order.
TApplicationExceptionHandler& ExceptionHandler() {
    static TApplicationExceptionHandler handler;
    return handler;
}
}  // namespace

void SetApplicationExceptionHandler(TApplicationExceptionHandler handler) { ExceptionHandler() = std::move(handler); }

// Meant to be called from inside a catch block; with no exception in flight it returns at once.
// Nothing thrown by the installed handler leaves this function.
void ApplicationHandleException() {
    const std::exception_ptr e = std::current_exception();
    if (!e) return;
    try {
        if (ExceptionHandler()) {
            ExceptionHandler()(e);
            return;
        }
        // Nobody installed a handler: the failure is at least told.
        try {
            std::rethrow_exception(e);
        } catch (const rtl::Exception& x) {
            std::cerr << "Unhandled exception: " << x.Message() << "\n";
        } catch (const std::exception& x) {
            std::cerr << "Unhandled exception: " << x.what() << "\n";
        } catch (...) {
            std::cerr << "Unhandled exception\n";
        }
    } catch (...) {
        // The handler is the last stop: what it lets escape is dropped.
    }
}

// --- TDataSet: opening and state ------------------------------------------------------

TDataSet::TDataSet() = default;

// Loops over a copy because SetDataSet(nullptr) removes the source from FDataSources.
TDataSet::~TDataSet() {
    // The descendant has closed (its destructor must); only the links remain.
    for (TDataSource* s : std::vector<TDataSource*>(FDataSources)) s->SetDataSet(nullptr);
}

// Setting the current value again does nothing and raises no events.
void TDataSet::SetActive(bool value) {
    if (value == FActive) return;
    if (value) {
        Fire(BeforeOpen);
        // A failure anywhere in here leaves the dataset closed: CloseCursor releases just what was
        // acquired, and the sources have heard nothing yet, because SetState comes after the first
        // read.
        try {
            OpenCursor(false);
            FActive = true;
            FBOF = true;
            InternalFirst();
            FHasRecord = ReadInto(gmNext);
            FEOF = !FHasRecord;
        } catch (...) {
            FActive = false;
            FHasRecord = false;
            CloseCursor();
            throw;
        }
        SetState(dsBrowse);
        Fire(AfterOpen);
        if (FHasRecord) Fire(AfterScroll);
    } else {
        Fire(BeforeClose);
        // The sources learn of the closing while the buffers still exist; they are freed only in
        // CloseCursor below.
        SetState(dsInactive);
        FActive = false;
        FHasRecord = false;
        FBOF = FEOF = true;
        FInsertReturn.clear();
        CloseCursor();
        Fire(AfterClose);
    }
}

// With infoQuery only the field definitions are loaded: no buffers are allocated and
// FInternalOpened stays false, so the matching CloseCursor will not call InternalClose.
void TDataSet::OpenCursor(bool infoQuery) {
    if (infoQuery) {
        InternalInitFieldDefs();
        return;
    }
    InternalOpen();
    // Set before the buffers are allocated, so a failing allocation still leads to InternalClose,
    // while a failing InternalOpen does not.
    FInternalOpened = true;
    FActiveBuffer = AllocRecordBuffer();
    FTempBuffer = AllocRecordBuffer();
}

// Copes with a half-opened cursor and with repeated calls. The flag is cleared before
// InternalClose, so an exception from there cannot lead to a second close.
void TDataSet::CloseCursor() {
    FreeBuffers();
    if (FInternalOpened) {
        FInternalOpened = false;
        InternalClose();
    }
}

void TDataSet::FreeBuffers() {
    if (FActiveBuffer) FreeRecordBuffer(FActiveBuffer);
    if (FTempBuffer) FreeRecordBuffer(FTempBuffer);
    FActiveBuffer = FTempBuffer = nullptr;
}

void TDataSet::CheckActive() const {
    if (!FActive) DatabaseError(SDataSetClosed, FName);
}

void TDataSet::CheckInactive() const {
    if (FActive) DatabaseError(SDataSetOpen, FName);
}

void TDataSet::CheckCanModify() const {
    if (!CanModify()) DatabaseError(SDataSetReadOnly, FName);
}

// A real change of state also clears FModified, so each edit starts as unmodified.
void TDataSet::SetState(TDataSetState state) {
    if (FState == state) return;
    FState = state;
    FModified = false;
    DataEvent(deUpdateState, nullptr);
}

// Changes the state without telling anyone: the raised FDisableCount and the entry in
// FTempModified make DataEvent drop what happens meanwhile. Each call needs one RestoreState with
// the returned state, in reverse order when nested.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
    const TDataSetState old = FState;
    FTempModified.push_back(FModified);
    FState = state;
    ++FDisableCount;
    return old;
}

// Brings back the FModified value saved by SetTempState, so fields written in the temporary state
// do not mark the record as changed.
void TDataSet::RestoreState(TDataSetState state) {
    FState = state;
    --FDisableCount;
    if (!FTempModified.empty()) {
        FModified = FTempModified.back();
        FTempModified.pop_back();
    }
}

// --- Navigation -------------------------------------------------------------------------

bool TDataSet::ReadInto(TGetMode mode, bool doCheck) {
    // The record is fetched into the spare buffer and swapped in only on success, so a failed step
    // leaves the current record intact.
    if (GetRecord(FTempBuffer, mode, doCheck) != grOK) return false;
    std::swap(FActiveBuffer, FTempBuffer);
    return true;
}

// Puts the descendant's cursor back on the record shown. It is skipped for a new record, which has
// no position of its own yet.
void TDataSet::UpdateCursorPos() {
    if (FHasRecord && FState != dsInsert && GetBookmarkFlag(FActiveBuffer) == bfCurrent)
        InternalSetToRecord(FActiveBuffer);
}

void TDataSet::First() { MoveToEnd(false); }

void TDataSet::Last() { MoveToEnd(true); }

// Settles a pending edit first; if posting it fails, the exception stops the move.
void TDataSet::MoveToEnd(bool last) {
    CheckBrowseMode();
    Fire(BeforeScroll);
    if (last)
        InternalLast();
    else
        InternalFirst();
    // The cursor is set outside the chosen end, so one step inwards reads the end record. The flag
    // of that end is set in any case, the opposite one only when nothing was read; an empty
    // dataset thus has both.
    FHasRecord = ReadInto(last ? gmPrior : gmNext);
    (last ? FEOF : FBOF) = true;
    (last ? FBOF : FEOF) = !FHasRecord;
    DataEvent(deDataSetChange, nullptr);
    Fire(AfterScroll);
}

// Returns the steps really made, negative for backwards. From row 8 of 10, a distance of 5 reads
// rows 9 and 10, fails on the third step, sets FEOF and returns 2. Reaching row 10 alone does not
// set FEOF; only the failed step does, so a loop that runs until the end still handles the last
// row.
int TDataSet::MoveBy(int distance) {
    CheckBrowseMode();
    int moved = 0;
    if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
        Fire(BeforeScroll);
        UpdateCursorPos();
        FBOF = FEOF = false;
        const TGetMode mode = distance > 0 ? gmNext : gmPrior;
        for (int left = std::abs(distance); left > 0; --left) {
            if (!ReadInto(mode)) {
                (distance > 0 ? FEOF : FBOF) = true;
                break;
            }
            FHasRecord = true;
            ++moved;
        }
        if (moved) DataEvent(deDataSetScroll, &moved);
        Fire(AfterScroll);
    }
    return distance > 0 ? moved : -moved;
}

// With rmExact a vanished record is an error; otherwise the current, next and prior records are
// tried in that order.
void TDataSet::Resync(TResyncModes mode) {
    if (mode & rmExact) {
        if (GetRecord(FTempBuffer, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound, FName);
        std::swap(FActiveBuffer, FTempBuffer);
        FHasRecord = true;
    } else {
        // The record that was current may have left the view (an edit moved it
        // out of a filter or range): then its neighbour is current.
        FHasRecord = ReadInto(gmCurrent, false) || ReadInto(gmNext) || ReadInto(gmPrior);
    }
    // Both flags are cleared when a record was found, even if it is the first or last one; they
    // are set together only when nothing is left.
    FBOF = FEOF = !FHasRecord;
    DataEvent(deDataSetChange, nullptr);
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    Fire(BeforeRefresh);
    UpdateCursorPos();
    InternalRefresh();
    Resync(0);
    Fire(AfterRefresh);
}

// --- Editing -----------------------------------------------------------------------------

void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent) {
    // Runs the operation until it succeeds or the error leaves. The action starts as daFail, so a
    // handler that does not change it lets the exception through; an action other than daFail and
    // daAbort means another try, with no limit on their number. Exceptions that are not
    // EDatabaseError skip the handler.
    for (;;) {
        try {
            operation();
            return;
        } catch (EDatabaseError& e) {
            if (!errorEvent) throw;
            TDataAction action = daFail;
            errorEvent(*this, e, action);
            if (action == daFail) throw;
            if (action == daAbort) Abort();
        }
    }
}

// Does nothing when editing already, and turns into Insert on an empty dataset. The state changes
// only after InternalEdit has succeeded, so a refused edit stays in browse mode.
void TDataSet::Edit() {
    if (FState == dsEdit || FState == dsInsert) return;
    if (!FHasRecord) return Insert();
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeEdit);
    UpdateCursorPos();
    CheckOperation([this] { InternalEdit(); }, OnEditError);
    GetCalcFields(FActiveBuffer);
    SetState(dsEdit);
    DataEvent(deRecordChange, nullptr);
    Fire(AfterEdit);
}

// Shared start of Insert and Append. CheckBrowseMode has to come first, since posting an earlier
// edit may change the current record.
void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeInsert);
    Fire(BeforeScroll);
}

void TDataSet::EndInsertAppend() {
    SetState(dsInsert);
    // If OnNewRecord fails, the new record is dropped and the record remembered in FInsertReturn
    // becomes current again.
    try {
        Fire(OnNewRecord);
    } catch (...) {
        SetState(dsBrowse);
        if (!FInsertReturn.empty()) InternalGotoBookmark(FInsertReturn.data());
        Resync(0);
        throw;
    }
    // Defaults filled in by OnNewRecord do not count as changes, so CheckBrowseMode cancels a new
    // record nobody has touched instead of posting it.
    FModified = false;
    DataEvent(deDataSetChange, nullptr);
    Fire(AfterInsert);
    Fire(AfterScroll);
}

// Marks the buffer as bfInserted; Append, and Insert when there is no record to return to, then
// replace that mark.
void TDataSet::InitRecord(TRecordBuffer buffer) {
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::Insert() {
    BeginInsertAppend();
    UpdateCursorPos();
    // Must be taken before InitRecord overwrites the active buffer and before the state becomes
    // dsInsert, in which GetBookmark returns nothing. It serves as the insert position and as the
    // way back for Cancel.
    FInsertReturn = GetBookmark();
    InternalInsert();
    InitRecord(FActiveBuffer);
    if (FInsertReturn.empty())
        SetBookmarkFlag(FActiveBuffer, bfBOF);
    else
        SetBookmarkData(FActiveBuffer, FInsertReturn.data());
    EndInsertAppend();
}

void TDataSet::Append() {
    BeginInsertAppend();
    UpdateCursorPos();
    FInsertReturn = GetBookmark();
    InternalInsert();
    InitRecord(FActiveBuffer);
    // The end mark replaces the position, so FInsertReturn serves here only as the way back.
    SetBookmarkFlag(FActiveBuffer, bfEOF);
    FBOF = false;
    EndInsertAppend();
}

// Asks the links to write what their controls hold into the fields. The event passes even while
// controls are disabled.
void TDataSet::UpdateRecord() {
    if (!IsEditMode(FState)) DatabaseError(SNotEditing, FName);
    DataEvent(deUpdateRecord, nullptr);
}

// Stops at the first empty required field, and asks for the focus before raising so that the user
// lands on it. Read-only fields are passed over, among them the auto-increment fields made by
// CreateFields.
void TDataSet::CheckRequiredFields() {
    for (int i = 0; i < FFields.Count(); ++i) {
        TField& f = FFields[i];
        if (f.Required && !f.ReadOnly && f.FieldKind == fkData && f.IsNull()) {
            DataEvent(deFocusControl, &f);
            DatabaseErrorFmt(SFieldRequired, {rtl::U8(f.DisplayName())});
        }
    }
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

// Raises an error outside the editing states, through UpdateRecord. If InternalPost fails, the
// state and FInsertReturn are kept, so the user can correct the record or still cancel it.
void TDataSet::Post() {
    UpdateRecord();
    if (FState == dsSetKey) return EndKeyEdit(true);
    // UpdateRecord has already checked the state, but the handlers it runs may have ended the edit
    // since.
    if (FState != dsEdit && FState != dsInsert) return;
    // Lets linked details finish their own edits before this record is stored.
    DataEvent(deCheckBrowseMode, nullptr);
    Fire(BeforePost);
    CheckOperation([this] { InternalPost(); }, OnPostError);
    FInsertReturn.clear();
    SetState(dsBrowse);
    // The posted values may have moved the record or taken it out of the view, so it is looked up
    // again.
    Resync(0);
    Fire(AfterPost);
}

void TDataSet::Cancel() {
    if (FState == dsSetKey) return EndKeyEdit(false);
    if (FState != dsEdit && FState != dsInsert) return;
    DataEvent(deCheckBrowseMode, nullptr);
    Fire(BeforeCancel);
    // Remembered now, because SetState below overwrites the state. Only a cancelled insert changes
    // the current record, hence the return to the bookmark and the final AfterScroll.
    const bool wasInsert = FState == dsInsert;
    UpdateCursorPos();
    InternalCancel();
    SetState(dsBrowse);
    if (wasInsert && !FInsertReturn.empty()) InternalGotoBookmark(FInsertReturn.data());
    FInsertReturn.clear();
    Resync(0);
    Fire(AfterCancel);
    if (wasInsert) Fire(AfterScroll);
}

// While a record is being inserted or a key entered, there is nothing stored to delete, so this
// cancels instead. An edit in progress is dropped, not posted. Afterwards Resync picks a remaining
// neighbour as current.
void TDataSet::Delete() {
    CheckActive();
    if (FState == dsInsert || FState == dsSetKey) return Cancel();
    if (!FHasRecord) DatabaseError(SDataSetEmpty, FName);
    DataEvent(deCheckBrowseMode, nullptr);
    Fire(BeforeDelete);
    Fire(BeforeScroll);
    UpdateCursorPos();
    CheckOperation([this] { InternalDelete(); }, OnDeleteError);
    SetState(dsBrowse);
    Resync(0);
    Fire(AfterDelete);
    Fire(AfterScroll);
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode, nullptr);
    switch (FState) {
        case dsEdit:
        case dsInsert:
            // Comes before the test of FModified, because text still waiting in a control sets
            // that flag only when it reaches its field.
            UpdateRecord();
            if (FModified)
                Post();
            else
                Cancel();
            break;
        case dsSetKey: Post(); break;
        default: break;
    }
}

// Runs OnCalcFields in a silent temporary state, so assigning calculated fields neither notifies
// sources nor marks the record as modified. The state is restored on an exception too.
void TDataSet::GetCalcFields(TRecordBuffer buffer) {
    if (!OnCalcFields) return;
    const TDataSetState saved = SetTempState(dsCalcFields);
    FCalcBuffer = buffer;
    try {
        ClearCalcFields(buffer);
        OnCalcFields(*this);
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
}

// --- Fields -----------------------------------------------------------------------------

std::vector<TField*> TDataSet::GetFieldList(std::u16string_view fieldNames) const {
    // Keeps the order of the names. The pointers refer to fields owned by the dataset and must be
    // dropped when its fields are destroyed.
    std::vector<TField*> list;
    for (const rtl::String& n : SplitFieldNames(fieldNames)) list.push_back(&FieldByName(n));
    return list;
}

// Uses the open cursor if there is one. Otherwise it opens in information mode and closes again on
// success and failure alike.
void TDataSet::InitFieldDefs() {
    if (IsCursorOpen()) {
        InternalInitFieldDefs();
        return;
    }
    try {
        OpenCursor(true);
    } catch (...) {
        CloseCursor();
        throw;
    }
    CloseCursor();
}

void TDataSet::CreateFields() {
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        const TFieldDef& d = FFieldDefs[i];
        TField& f = FFields.Add(CreateFieldForType(d.DataType, d.Size, d.Name));
        f.Required = d.Required;
        f.FFieldNo = d.FieldNo();
        // Keeps CheckRequiredFields from demanding a value for such a field.
        if (d.DataType == ftAutoInc) f.ReadOnly = true;
    }
}

void TDataSet::DestroyFields() { FFields.Clear(); }

void TDataSet::SetFieldsAside(std::vector<std::unique_ptr<TField>>& Into) { FFields.TakeAll(Into); }

// Takes over fields set aside earlier instead of creating new ones, but only all together: number,
// order, type, name and size must match the definitions, and the dataset must have no fields yet.
// On a mismatch the spare fields are destroyed and false tells the caller to create new ones.
bool TDataSet::ReuseFields(std::vector<std::unique_ptr<TField>>& Spare) {
    bool same = static_cast<int>(Spare.size()) == FFieldDefs.Count() && FFields.Count() == 0;
    for (int i = 0; same && i < FFieldDefs.Count(); ++i) {
        const TFieldDef& d = FFieldDefs[i];
        const TField& f = *Spare[static_cast<std::size_t>(i)];
        // The same type is the same field class.
        same = f.DataType() == d.DataType && f.FieldName() == d.Name && f.Size() == CreatedFieldSize(d.DataType, d.Size);
    }
    if (!same) {
        Spare.clear();
        return false;
    }
    FFields.Adopt(Spare);
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        const TFieldDef& d = FFieldDefs[i];
        TField& f = FFields[i];
        // The adopted objects still carry settings from their earlier use, so these are reset and
        // the rest taken from the definitions.
        f.DisplayLabel.clear();
        f.FieldKind = fkData;
        f.Required = d.Required;
        f.ReadOnly = d.DataType == ftAutoInc;
        f.Visible = true;
        f.OnChange = nullptr;
        f.FFieldNo = d.FieldNo();
    }
    return true;
}

// Connects data fields to columns by name, so their order may differ from that of the definitions.
// A field without a definition raises an error; unbinding sets the numbers to 0. Calculated fields
// are left alone.
void TDataSet::BindFields(bool binding) {
    for (int i = 0; i < FFields.Count(); ++i) {
        TField& f = FFields[i];
        if (f.FieldKind != fkData) continue;
        if (!binding) {
            f.FFieldNo = 0;
            continue;
        }
        const TFieldDef* d = FFieldDefs.FindDef(f.FieldName());
        if (!d) DatabaseErrorFmt(SFieldNotFound, {rtl::U8(f.FieldName())}, FName);
        f.FFieldNo = d->FieldNo();
    }
}

// --- Bookmarks ----------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
    TBookmark bm;
    GetBookmark(bm);
    return bm;
}

// Leaves Into empty when there is no stored current record to name: closed, without a record,
// inserting, or without bookmark support.
void TDataSet::GetBookmark(TBookmark& Into) {
    Into.clear();
    if (FActive && FHasRecord && FState != dsInsert && FBookmarkSize > 0 &&
        GetBookmarkFlag(FActiveBuffer) == bfCurrent) {
        Into.resize(static_cast<std::size_t>(FBookmarkSize));
        GetBookmarkData(FActiveBuffer, Into.data());
    }
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    if (bookmark.empty()) return;
    CheckBrowseMode();
    Fire(BeforeScroll);
    InternalGotoBookmark(bookmark.data());
    // Exact, so a bookmark whose record is gone raises an error instead of settling on a
    // neighbour.
    Resync(rmExact | rmCenter);
    Fire(AfterScroll);
}

// --- Data events and sources ------------------------------------------------------------

void TDataSet::DataEvent(TDataEvent event, const void* info) {
    // Recorded before the test for disabled controls, so changes made meanwhile are still posted.
    // Calculated fields do not count.
    if (event == deFieldChange) {
        const auto* f = static_cast<const TField*>(info);
        if (f->FieldKind == fkData || f->FieldKind == fkInternalCalc) FModified = true;
    }
    if (FDisableCount > 0) {
        // Temporary states say nothing; disabled controls are owed one event.
        if (!FTempModified.empty()) return;
        // A layout change outranks a data change and is not replaced by a later one, since only
        // one event is delivered when the controls come back.
        if (event == deLayoutChange || event == deFieldListChange)
            FEnableEvent = deLayoutChange;
        else if (event != deUpdateState && event != deCheckBrowseMode && event != deUpdateRecord &&
                 event != deFocusControl && FEnableEvent != deLayoutChange)
            FEnableEvent = deDataSetChange;
        // These two pass even when disabled, because pending input and detail edits must be
        // settled before the record changes.
        if (event != deCheckBrowseMode && event != deUpdateRecord) return;
    }
    NotifySources(event, info);
}

bool TDataSet::FieldIsNull(const TField& field) {
    TVariant v;
    return !GetFieldData(field, v) || v.IsNull();
}

void TDataSet::NotifySources(TDataEvent event, const void* info) {
    // Every step of a scroll comes here; most datasets have no source to tell.
    if (FDataSources.empty()) return;
    // Works on a copy, since a handler may attach or detach sources during the loop.
    for (TDataSource* s : std::vector<TDataSource*>(FDataSources)) s->DataEvent(event, info);
}

// Calls nest. The outermost one notes the state and clears the owed event; -1 stands for none.
void TDataSet::DisableControls() {
    if (FDisableCount == 0) {
        FDisableState = FState;
        FEnableEvent = -1;
    }
    ++FDisableCount;
}

// A surplus call is ignored. After 100 single steps with disabled controls the sources receive one
// deDataSetChange. A changed state is told first; if the dataset was or is inactive, no data event
// follows it.
void TDataSet::EnableControls() {
    if (FDisableCount == 0 || --FDisableCount > 0) return;
    if (FDisableState != FState) NotifySources(deUpdateState, nullptr);
    if (FDisableState != dsInactive && FState != dsInactive && FEnableEvent >= 0)
        NotifySources(static_cast<TDataEvent>(FEnableEvent), nullptr);
    FEnableEvent = -1;
}

// Follows the chain from a source to its dataset, from there to that dataset's own master source,
// and so on. It ends because SetDataSet refuses to close a ring.
bool TDataSet::IsLinkedTo(const TDataSource* source) const {
    while (source) {
        const TDataSet* ds = source->DataSet();
        if (!ds) break;
        if (ds == this) return true;
        source = ds->GetDataSource();
    }
    return false;
}

// --- TDataSource ---------------------------------------------------------------------------

TDataSource::~TDataSource() {
    // Loops over a copy because each link removes itself from FDataLinks.
    for (TDataLink* l : std::vector<TDataLink*>(FDataLinks)) l->SetDataSource(nullptr);
    SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == FDataSet) return;
    // Tested before anything is changed, so a refused dataset leaves the old connection in place.
    if (IsLinkedTo(dataSet)) DatabaseError(SCircularDataLink);
    if (FDataSet) {
        auto& v = FDataSet->FDataSources;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    FDataSet = dataSet;
    if (FDataSet) FDataSet->FDataSources.push_back(this);
    UpdateState();
}

void TDataSource::SetEnabled(bool v) {
    FEnabled = v;
    UpdateState();
}

// A disabled source, or one without a dataset, counts as inactive. Links are told before
// OnStateChange, and OnDataChange follows only when the source becomes active, since data then
// appears for the first time; a step from browsing to editing does not raise it.
void TDataSource::UpdateState() {
    const TDataSetState s = FEnabled && FDataSet ? FDataSet->State() : dsInactive;
    if (s == FState) return;
    const bool activeChanged = (s == dsInactive) != (FState == dsInactive);
    FState = s;
    NotifyLinks(deUpdateState, nullptr);
    if (OnStateChange) OnStateChange(*this);
    if (activeChanged && s != dsInactive && OnDataChange) OnDataChange(*this, nullptr);
}

// dsBrowse implies that a dataset is set, because UpdateState gives dsInactive without one.
void TDataSource::Edit() {
    if (AutoEdit && FState == dsBrowse) FDataSet->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
    while (dataSet) {
        const TDataSource* source = dataSet->GetDataSource();
        if (!source) break;
        if (source == this) return true;
        dataSet = source->FDataSet;
    }
    return false;
}

void TDataSource::DataEvent(TDataEvent event, const void* info) {
    if (event == deUpdateState) return UpdateState();
    if (FState == dsInactive) return;
    NotifyLinks(event, info);
    switch (event) {
        case deFieldChange:
        case deRecordChange:
        case deDataSetChange:
        case deDataSetScroll:
        case deLayoutChange:
            // Only deFieldChange carries a field; for a scroll info points to a number, so the
            // handler gets null then.
            if (OnDataChange)
                OnDataChange(*this, event == deFieldChange ? static_cast<TField*>(const_cast<void*>(info)) : nullptr);
            break;
        case deUpdateRecord:
            if (OnUpdateData) OnUpdateData(*this);
            break;
        default: break;
    }
}

void TDataSource::NotifyLinks(TDataEvent event, const void* info) {
    for (TDataLink* l : std::vector<TDataLink*>(FDataLinks)) l->DataEvent(event, info);
}

// --- TDataLink -------------------------------------------------------------------------------

TDataLink::~TDataLink() {
    // Removed from the list directly and not through SetDataSource, which would call overridable
    // hooks while the object is being destroyed.
    if (FDataSource) {
        auto& v = FDataSource->FDataLinks;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
}

void TDataLink::SetDataSource(TDataSource* source) {
    if (source == FDataSource) return;
    if (FDataSource) {
        auto& v = FDataSource->FDataLinks;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    FDataSource = source;
    if (FDataSource) FDataSource->FDataLinks.push_back(this);
    UpdateState();
}

// Each flag is stored before its hook runs, so the hook sees the new value, and a hook runs only
// on a real change. A read-only link does not become editing even when the dataset does.
void TDataLink::UpdateState() {
    const TDataSetState s = FDataSource ? FDataSource->State() : dsInactive;
    const bool active = s != dsInactive;
    if (active != FActive) {
        FActive = active;
        ActiveChanged();
    }
    const bool editing = IsEditMode(s) && !ReadOnly;
    if (editing != FEditing) {
        FEditing = editing;
        EditingChanged();
    }
}

// The answer is known only after the call: the dataset's new state comes back through the source
// to UpdateState, which sets FEditing. Without AutoEdit nothing happens and the old value is
// returned.
bool TDataLink::Edit() {
    if (!ReadOnly && FDataSource) FDataSource->Edit();
    return FEditing;
}

// FUpdating stops the link from reacting to its own write: a field set in UpdateData sends
// deFieldChange back here, and reloading the control in the middle of it would disturb the
// transfer.
void TDataLink::UpdateRecord() {
    FUpdating = true;
    try {
        UpdateData();
    } catch (...) {
        FUpdating = false;
        throw;
    }
    FUpdating = false;
}

void TDataLink::DataEvent(TDataEvent event, const void* info) {
    // Holds a field only for deFieldChange and deFocusControl, so no other case may use it.
    TField* field = static_cast<TField*>(const_cast<void*>(info));
    switch (event) {
        case deUpdateState: UpdateState(); break;
        case deFieldChange:
        case deRecordChange:
            if (!FUpdating) RecordChanged(event == deFieldChange ? field : nullptr);
            break;
        case deDataSetChange: DataSetChanged(); break;
        case deDataSetScroll: DataSetScrolled(info ? *static_cast<const int*>(info) : 0); break;
        case deLayoutChange: LayoutChanged(); break;
        case deUpdateRecord: UpdateRecord(); break;
        case deCheckBrowseMode: CheckBrowseMode(); break;
        case deFocusControl: FocusControl(field); break;
        default: break;
    }
}

// --- TMasterDataLink ---------------------------------------------------------------------------

void TMasterDataLink::SetFieldNames(const rtl::String& names) {
    if (names == FFieldNames) return;
    FFieldNames = names;
    ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
    // Cleared first, because the old pointers may belong to a dataset that has closed or been
    // replaced. If a name cannot be resolved, the list stays empty and the exception goes on.
    FFields.clear();
    if (Active()) {
        try {
            FFields = DataSet()->GetFieldList(FFieldNames);
        } catch (...) {
            FFields.clear();
            throw;
        }
    }
    if (!FDetail.Active()) return;
    // The detail follows the master only while the master is active and at least one field is
    // linked; otherwise it is told that the link is off.
    if (Active() && !FFields.empty()) {
        if (OnMasterChange) OnMasterChange();
    } else if (OnMasterDisable) {
        OnMasterDisable();
    }
}

// Passes the master's request on, so an unfinished detail edit is settled before the master record
// changes.
void TMasterDataLink::CheckBrowseMode() {
    if (FDetail.Active()) FDetail.CheckBrowseMode();
}

// A null field stands for the whole record. A change to a field that is not among the linked ones
// leaves the detail as it is, and key entry in the master is ignored.
void TMasterDataLink::RecordChanged(TField* field) {
    if (DataSource()->State() == dsSetKey || !FDetail.Active() || FFields.empty()) return;
    if (field && std::find(FFields.begin(), FFields.end(), field) == FFields.end()) return;
    if (OnMasterChange) OnMasterChange();
}

}  // namespace data
