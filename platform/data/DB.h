#pragma once
// TDataSet: the dataset framework the database components stand on, reduced
// to what they use. It keeps the state machine (browse, edit, insert and the
// temporary states), the current-record buffer, the edit verbs with their
// Before/After events, bookmarks and the data events that feed TDataSource
// and its TDataLinks. A descendant supplies the record protocol: the
// Internal… methods, GetRecord and the bookmark accessors of a record buffer.
//
// One active buffer holds the current record; a temporary buffer receives
// reads and is swapped in on success, so a failed move leaves the current
// record as it was. The descendant's cursor is the authority on position:
// before every cursor operation the framework puts the cursor back on the
// active record (InternalSetToRecord), and after a post the cursor must stand
// on the record just written. While the dataset is open the descendant's
// buffers stay allocated; a descendant's destructor must call Close().
//
// Field reads and writes go through GetFieldData/SetFieldData with TVariant
// values of each field's native kind (DBFields.h); the descendant picks the
// buffer by State() (ActiveBuffer, CalcBuffer, or its own filter and key
// buffers) and checks the write states itself. After a write the framework
// raises the field-change event (not in the calc-fields, filter and new-value
// states), which marks the record modified and reaches the data links.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/data/DBConsts.h"
#include "platform/data/DBDefs.h"
#include "platform/data/DBFields.h"
#include "platform/data/DBVariant.h"
#include "platform/rtl/Classes.h"

namespace data {

// Ordinals as the platform's.
enum TDataSetState : std::uint8_t {
    dsInactive = 0, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue,
    dsCurValue, dsBlockRead, dsInternalCalc, dsOpening,
};
bool IsEditMode(TDataSetState s);  // dsEdit, dsInsert, dsSetKey

enum TDataEvent : std::uint8_t {
    deFieldChange = 0, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateRecord,
    deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange, deFocusControl, deParentScroll,
    deConnectChange, deReconcileError, deDisabledStateChange,
};

enum TGetMode : std::uint8_t { gmCurrent = 0, gmNext, gmPrior };
enum TGetResult : std::uint8_t { grOK = 0, grBOF, grEOF, grError };
// Stored in a record buffer beside its bookmark: what the buffer stands for.
enum TBookmarkFlag : std::uint8_t { bfCurrent = 0, bfBOF, bfEOF, bfInserted };
enum TResyncMode : std::uint8_t { rmExact = 1, rmCenter = 2 };
using TResyncModes = std::uint8_t;
enum TDataAction : std::uint8_t { daFail = 0, daAbort, daRetry };
enum TFilterOption : std::uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = std::uint8_t;
enum TLocateOption : std::uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = std::uint8_t;
enum TBlobStreamMode : std::uint8_t { bmRead = 0, bmWrite, bmReadWrite };

using TRecordBuffer = std::uint8_t*;
// BookmarkSize bytes copied out of a record buffer; empty means no bookmark.
using TBookmark = TBytes;

class TDataSet;
class TDataSource;

using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

// The program's handler of an exception that escaped an event handler where
// no caller can take it (a record filter judging a record inside the engine's
// search, a BLOB stream's change notice while it is freed). Without one
// installed its message goes to standard error; the program installs a
// handler that reports it to the user.
using TApplicationExceptionHandler = std::function<void(std::exception_ptr)>;
void SetApplicationExceptionHandler(TApplicationExceptionHandler handler);
// Hands the exception being handled (std::current_exception) to the handler; never throws.
void ApplicationHandleException();

class TDataSet {
public:
    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    const rtl::String& Name() const { return FName; }
    void SetName(const rtl::String& name) { FName = name; }

    // --- Opening and state ---
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Active() const { return FActive; }
    virtual void SetActive(bool value);
    TDataSetState State() const { return FState; }
    bool Modified() const { return FModified; }
    // Raises "Cannot perform this operation on a closed dataset" / "... on an open dataset".
    void CheckActive() const;
    void CheckInactive() const;
    // Enters a state without notifying anyone; RestoreState goes back, modified flag included.
    TDataSetState SetTempState(TDataSetState state);
    void RestoreState(TDataSetState state);

    // --- Navigation ---
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    int MoveBy(int distance);
    bool Bof() const { return FBOF; }
    bool Eof() const { return FEOF; }
    bool IsEmpty() const { return !FHasRecord && FState != dsInsert; }
    virtual int RecordCount() { return -1; }
    virtual int RecNo() { return -1; }
    virtual void SetRecNo(int) {}
    // Re-reads the current record: exactly that one (rmExact, "Record not
    // found" when gone), else the record there now, the next or the prior.
    virtual void Resync(TResyncModes mode);
    void Refresh();
    bool Found() const { return FFound; }
    bool FindFirst() { return FindRecord(true, true); }
    bool FindLast() { return FindRecord(true, false); }
    bool FindNext() { return FindRecord(false, true); }
    bool FindPrior() { return FindRecord(false, false); }
    virtual bool Locate(std::u16string_view, const std::vector<TVariant>&, TLocateOptions) { return false; }
    // The values of resultFields (";"-separated) of the record with these key
    // values, without moving; empty when there is none.
    virtual std::vector<TVariant> Lookup(std::u16string_view, const std::vector<TVariant>&, std::u16string_view) {
        return {};
    }

    // --- Editing ---
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();
    // Finishes an edit: posts when modified, else cancels; posts a key edit.
    void CheckBrowseMode();
    // Asks the data links to write their pending edits; raises "Dataset not in
    // edit or insert mode" outside the edit states.
    void UpdateRecord();
    virtual bool CanModify() const { return true; }

    // --- Fields and definitions ---
    TFields& Fields() { return FFields; }
    int FieldCount() const { return FFields.Count(); }
    TField* FindField(std::u16string_view name) const { return FFields.FindField(name); }
    TField& FieldByName(std::u16string_view name) const { return FFields.FieldByName(name); }
    // The fields of a ";"-separated list; raises "Field '%s' not found".
    std::vector<TField*> GetFieldList(std::u16string_view fieldNames) const;
    TFieldDefs& FieldDefs() { return FFieldDefs; }
    // Reads the field definitions, opening the cursor for the question when closed.
    void InitFieldDefs();
    // Hook of TIndexDefs::Update for descendants that keep index definitions.
    virtual void UpdateIndexDefs() {}
    bool DefaultFields() const { return FDefaultFields; }

    // --- Bookmarks ---
    int BookmarkSize() const { return FBookmarkSize; }
    // Empty unless a stored record is current.
    TBookmark GetBookmark();
    // The same into Into, reusing its storage (for callers that keep one bookmark up to date).
    void GetBookmark(TBookmark& Into);
    void GotoBookmark(const TBookmark& bookmark);
    void FreeBookmark(TBookmark& bookmark) { bookmark.clear(); }
    virtual bool BookmarkValid(const TBookmark&) { return false; }
    // <0, 0, >0 in the dataset's order.
    virtual int CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }

    // --- Filters ---
    bool Filtered() const { return FFiltered; }
    virtual void SetFiltered(bool value) { FFiltered = value; }
    const rtl::String& Filter() const { return FFilterText; }
    virtual void SetFilter(const rtl::String& text) { FFilterText = text; }
    TFilterOptions FilterOptions() const { return FFilterOptions; }
    virtual void SetFilterOptions(TFilterOptions options) { FFilterOptions = options; }
    const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
    virtual void SetOnFilterRecord(TFilterRecordEvent handler) { FOnFilterRecord = std::move(handler); }

    // --- BLOBs ---
    // A stream over a BLOB field's value; null where the descendant has none.
    virtual std::unique_ptr<rtl::TStream> CreateBlobStream(TField&, TBlobStreamMode) { return nullptr; }

    // --- Data sources ---
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount > 0; }
    // The source this dataset follows (a master or a parameter source); none by default.
    virtual TDataSource* GetDataSource() const { return nullptr; }
    // Whether following `source` would lead back to this dataset.
    bool IsLinkedTo(const TDataSource* source) const;

    // --- Events ---
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
        AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
        AfterScroll, BeforeRefresh, AfterRefresh, OnNewRecord, OnCalcFields;
    TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

protected:
    // --- The record protocol a descendant implements ---
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
    // Reads the record at mode relative to the cursor into buffer and moves
    // the cursor there. With doCheck a failure to read raises.
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    // Fills FieldDefs() from the cursor.
    virtual void InternalInitFieldDefs() = 0;
    // Cursor before the first / after the last record.
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
    virtual void InternalDelete() = 0;
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalCancel() {}
    // Stores the active buffer (its bookmark flag tells where an insert goes:
    // bfInserted before the bookmarked record, bfBOF first, bfEOF last); the
    // base checks the required fields.
    virtual void InternalPost();
    virtual void InternalRefresh() {}
    virtual void InternalGotoBookmark(const std::uint8_t* bookmark) = 0;
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual void GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
    // The field's value in the buffer of the current state; false when NULL or none.
    virtual bool GetFieldData(const TField& field, TVariant& value) = 0;
    // Whether the field is NULL in the buffer of the current state (the
    // dataset is active): as GetFieldData tells, which a descendant may
    // answer without making the value.
    virtual bool FieldIsNull(const TField& field);
    virtual void SetFieldData(TField& field, const TVariant& value) = 0;
    virtual bool FindRecord(bool, bool) { return false; }
    // Post and Cancel in the key-editing state (dsSetKey): the descendant that
    // keeps key buffers finishes (commit) or abandons the key edit.
    virtual void EndKeyEdit(bool commit) { (void)commit; }
    virtual void ClearCalcFields(TRecordBuffer) {}

    // Open and close the cursor: InternalOpen (or, for a field-definition
    // question, InternalInitFieldDefs) and the buffers; InternalClose.
    virtual void OpenCursor(bool infoQuery);
    virtual void CloseCursor();
    // InternalInitRecord, then the inserted flag.
    virtual void InitRecord(TRecordBuffer buffer);
    // Calls OnCalcFields on buffer in the calc-fields state, when assigned.
    void GetCalcFields(TRecordBuffer buffer);

    // --- Helpers for descendants ---
    void CreateFields();   // one default field per field definition
    void DestroyFields();
    // The fields taken out (unbound, the dataset left without fields) for a
    // later ReuseFields.
    void SetFieldsAside(std::vector<std::unique_ptr<TField>>& Into);
    // Spare become the dataset's fields, as CreateFields would make them
    // afresh (their own settings back as made), when they are the fields
    // CreateFields makes for the definitions now (the same names, types and
    // sizes in order); False, the dataset left without fields, otherwise.
    // Spare is empty afterwards.
    bool ReuseFields(std::vector<std::unique_ptr<TField>>& Spare);
    void BindFields(bool binding);  // field numbers from the definitions
    void SetDefaultFields(bool v) { FDefaultFields = v; }
    void SetState(TDataSetState state);
    void SetModified(bool v) { FModified = v; }
    void SetFound(bool v) { FFound = v; }
    void SetBookmarkSize(int size) { FBookmarkSize = size; }
    TRecordBuffer ActiveBuffer() const { return FHasRecord || FState == dsInsert ? FActiveBuffer : nullptr; }
    TRecordBuffer TempBuffer() const { return FTempBuffer; }
    TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
    // Puts the cursor on the active record when that is a stored one.
    void UpdateCursorPos();
    // Runs an Internal… operation, offering its EDatabaseError to the error
    // event: daFail raises it, daAbort aborts silently, daRetry runs it again.
    void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent);
    virtual void DataEvent(TDataEvent event, const void* info);
    void CheckRequiredFields();
    void CheckCanModify() const;

private:
    friend class TField;
    friend class TDataSource;
    void Fire(const TDataSetNotifyEvent& e) {
        if (e) e(*this);
    }
    void FreeBuffers();
    bool ReadInto(TGetMode mode, bool doCheck = true);
    void MoveToEnd(bool last);  // into the temp buffer; swapped in on success
    void BeginInsertAppend();
    void EndInsertAppend();
    void NotifySources(TDataEvent event, const void* info);

    rtl::String FName;
    TFields FFields{this};
    TFieldDefs FFieldDefs{this};
    std::vector<TDataSource*> FDataSources;
    TDataSetState FState = dsInactive;
    bool FActive = false;
    bool FInternalOpened = false;
    bool FDefaultFields = false;
    bool FModified = false;
    bool FHasRecord = false;
    bool FBOF = true;
    bool FEOF = true;
    bool FFound = false;
    int FBookmarkSize = 0;
    TRecordBuffer FActiveBuffer = nullptr;
    TRecordBuffer FTempBuffer = nullptr;
    TRecordBuffer FCalcBuffer = nullptr;
    TBookmark FInsertReturn;  // the record current when an insert began
    std::vector<bool> FTempModified;
    int FDisableCount = 0;
    TDataSetState FDisableState = dsInactive;
    int FEnableEvent = -1;  // the event owed to the links when controls are enabled again
    bool FFiltered = false;
    rtl::String FFilterText;
    TFilterOptions FFilterOptions = 0;
    TFilterRecordEvent FOnFilterRecord;
};

class TDataLink;

// Connects one dataset to any number of data links and passes its data events on.
class TDataSource {
public:
    TDataSource() = default;
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    TDataSet* DataSet() const { return FDataSet; }
    // Raises "Circular datalinks are not allowed" when the dataset follows this source.
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);
    bool AutoEdit = true;
    // The dataset's state, dsInactive without an enabled dataset.
    TDataSetState State() const { return FState; }
    // Puts the dataset into edit state when AutoEdit allows it.
    void Edit();
    // Whether dataSet, following its own source, leads back to this source.
    bool IsLinkedTo(const TDataSet* dataSet) const;

    std::function<void(TDataSource&)> OnStateChange;
    std::function<void(TDataSource&, TField*)> OnDataChange;
    std::function<void(TDataSource&)> OnUpdateData;

private:
    friend class TDataSet;
    friend class TDataLink;
    void DataEvent(TDataEvent event, const void* info);
    void NotifyLinks(TDataEvent event, const void* info);
    void UpdateState();
    TDataSet* FDataSet = nullptr;
    std::vector<TDataLink*> FDataLinks;
    bool FEnabled = true;
    TDataSetState FState = dsInactive;
};

// The receiving end of a data source: override the notifications you need.
class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }
    bool Active() const { return FActive; }
    bool Editing() const { return FEditing; }
    bool ReadOnly = false;
    // Asks the source to edit (AutoEdit); returns whether the link is editing now.
    bool Edit();
    // Writes the link's pending edit (UpdateData) once.
    void UpdateRecord();

protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int) { DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField*) {}
    virtual void UpdateData() {}
    virtual void FocusControl(TField*) {}

private:
    friend class TDataSource;
    void DataEvent(TDataEvent event, const void* info);
    void UpdateState();
    TDataSource* FDataSource = nullptr;
    bool FActive = false;
    bool FEditing = false;
    bool FUpdating = false;
};

// The link a detail dataset keeps to its master: resolves the master fields
// and reports a change of the master record or the master going away.
class TMasterDataLink : public TDataLink {
public:
    explicit TMasterDataLink(TDataSet& detail) : FDetail(detail) {}
    TDataSet& DetailDataSet() const { return FDetail; }
    const rtl::String& FieldNames() const { return FFieldNames; }
    void SetFieldNames(const rtl::String& names);
    const std::vector<TField*>& Fields() const { return FFields; }
    std::function<void()> OnMasterChange;
    std::function<void()> OnMasterDisable;

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void LayoutChanged() override { ActiveChanged(); }
    void RecordChanged(TField* field) override;

private:
    TDataSet& FDetail;
    rtl::String FFieldNames;
    std::vector<TField*> FFields;
};

}  // namespace data
