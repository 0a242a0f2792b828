/*
 * Rows plays the part of the table, and a TBuf is the private copy of one record that the base
 * class holds as an opaque record buffer. GetRecord moves FCur and copies a row into a buffer,
 * field writes change that copy, and InternalPost puts it back into Rows. A buffer and its row are
 * tied by id rather than by index, so the tie holds when rows are inserted or deleted in front of
 * it. Field access goes through StateValues, which picks the stored row, the calc buffer or the
 * active buffer from the dataset's state.
 */
#pragma once
// A dataset over a vector of rows, for driving the framework in tests. Each
// row has a unique id, which is its 4-byte bookmark. The cursor is an index
// into the rows (-1 before the first, Count() after the last). Every event
// and Internal… call is written to Log, in order.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/DB.h"

namespace data::testing {

struct TColumn {
    rtl::String Name;
    TFieldType Type;
    int Size = 0;
    bool Required = false;
};

struct TRow {
    std::int32_t Id = 0;
    std::vector<TVariant> Values;
};

class TTestDataSet : public TDataSet {
public:
    // Takes every listed event for logging, so a test that assigns its own handler to one of them
    // no longer gets that event in Log.
    explicit TTestDataSet(std::vector<TColumn> columns) : FColumns(std::move(columns)) { LogEvents(); }
    // Closes here because the base destructor could no longer reach overrides such as
    // InternalClose.
    ~TTestDataSet() override { Close(); }

    // Appends a stored row; returns its id.
    std::int32_t AddRow(std::vector<TVariant> values) {
        // Ids start at 1, which leaves 0 free to mean "no record".
        Rows.push_back({++FNextId, std::move(values)});
        return Rows.back().Id;
    }
    // The pointer goes into Rows, so it is good only until a row is added or removed.
    const TRow* RowById(std::int32_t id) const {
        for (const TRow& r : Rows)
            if (r.Id == id) return &r;
        return nullptr;
    }
    // The id of the current record (0 when none).
    std::int32_t CurrentId() const { return ActiveBuffer() ? Buf(ActiveBuffer())->Id : 0; }
    std::vector<std::int32_t> Ids() const {
        std::vector<std::int32_t> ids;
        for (const TRow& r : Rows) ids.push_back(r.Id);
        return ids;
    }

    std::vector<TRow> Rows;
    std::vector<std::string> Log;
    bool ReadOnly = false;
    // Makes InternalOpen raise after it has logged its call but before FOpen is set.
    bool FailOpen = false;
    // Raised by InternalPost while set (the row is not stored).
    std::string PostFailure;
    // Rows are filtered only while this and Filtered() are both true and a handler is assigned.
    bool FilterOnRead = false;

    int RecordCount() override { return static_cast<int>(Rows.size()); }
    int RecNo() override {
        // While inserting, the buffer's Id may be that of the neighbour the new row goes in front
        // of, so it gives no record number.
        if (State() == dsInsert || !ActiveBuffer()) return -1;
        const int i = IndexOf(Buf(ActiveBuffer())->Id);
        return i < 0 ? -1 : i + 1;
    }
    // The size is tested first because IdOf reads four bytes unconditionally.
    bool BookmarkValid(const TBookmark& bm) override { return bm.size() == 4 && IndexOf(IdOf(bm.data())) >= 0; }
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
        // Order is by position, not by id: a row inserted at the top has the highest id but
        // compares lowest. An unknown id has index -1 and sorts before every stored row.
        const int ia = IndexOf(IdOf(a.data())), ib = IndexOf(IdOf(b.data()));
        return ia < ib ? -1 : ia > ib ? 1 : 0;
    }
    bool CanModify() const override { return !ReadOnly; }
    using TDataSet::SetState;

protected:
    struct TBuf {
        std::vector<TVariant> Values;
        std::int32_t Id = 0;
        TBookmarkFlag Flag = bfCurrent;
    };
    static TBuf* Buf(TRecordBuffer b) { return reinterpret_cast<TBuf*>(b); }
    static std::int32_t IdOf(const std::uint8_t* bm) {
        std::int32_t id;
        std::memcpy(&id, bm, 4);
        return id;
    }
    int IndexOf(std::int32_t id) const {
        for (std::size_t i = 0; i < Rows.size(); ++i)
            if (Rows[i].Id == id) return static_cast<int>(i);
        return -1;
    }

    // The buffer is a real object with a vector inside, so it must be released through
    // FreeRecordBuffer, which deletes it as a TBuf.
    TRecordBuffer AllocRecordBuffer() override { return reinterpret_cast<TRecordBuffer>(new TBuf); }
    void FreeRecordBuffer(TRecordBuffer& b) override {
        delete Buf(b);
        b = nullptr;
    }
    bool Accepts(int i) {
        if (!FilterOnRead || !Filtered() || !OnFilterRecord()) return true;
        // Must be set before the handler runs, since in dsFilter StateValues reads row FFilterRow.
        FFilterRow = i;
        const TDataSetState saved = SetTempState(dsFilter);
        bool accept = true;
        OnFilterRecord()(*this, accept);
        RestoreState(saved);
        return accept;
    }
    TGetResult GetRecord(TRecordBuffer b, TGetMode mode, bool) override {
        const int n = static_cast<int>(Rows.size());
        if (mode == gmCurrent) {
            if (FCur < 0 || FCur >= n) return FCur < 0 ? grBOF : grEOF;
        } else {
            const int step = mode == gmNext ? 1 : -1;
            // Skips rejected rows in the direction of travel. With three rows, FCur -1 and row 0
            // rejected, gmNext stops at 1.
            int i = FCur + step;
            while (i >= 0 && i < n && !Accepts(i)) i += step;
            // Keeps the cursor at most one step outside the rows: with three rows, repeated gmNext
            // calls at the end leave it at 3, and gmPrior then finds row 2.
            FCur = std::clamp(i, -1, n);
            if (i < 0) return grBOF;
            if (i >= n) return grEOF;
        }
        Buf(b)->Values = Rows[static_cast<std::size_t>(FCur)].Values;
        Buf(b)->Id = Rows[static_cast<std::size_t>(FCur)].Id;
        Buf(b)->Flag = bfCurrent;
        GetCalcFields(b);
        return grOK;
    }
    void InternalOpen() override {
        Log.push_back("InternalOpen");
        if (FailOpen) DatabaseError("cannot open");
        FOpen = true;
        InternalInitFieldDefs();
        // Fields that already exist are kept. Those created here are marked as default, which is
        // how InternalClose knows to destroy them.
        if (FieldCount() == 0) {
            SetDefaultFields(true);
            CreateFields();
        }
        BindFields(true);
        SetBookmarkSize(4);
    }
    void InternalClose() override {
        Log.push_back("InternalClose");
        BindFields(false);
        if (DefaultFields()) DestroyFields();
        SetDefaultFields(false);
        FOpen = false;
    }
    bool IsCursorOpen() const override { return FOpen; }
    void InternalInitFieldDefs() override {
        // Without this, each opening would add the columns again.
        FieldDefs().Clear();
        for (const TColumn& c : FColumns) FieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
    }
    void InternalFirst() override { FCur = -1; }
    void InternalLast() override { FCur = static_cast<int>(Rows.size()); }
    void InternalInitRecord(TRecordBuffer b) override {
        Buf(b)->Values.assign(FColumns.size(), TVariant());
        Buf(b)->Id = 0;
    }
    void InternalEdit() override { Log.push_back("InternalEdit"); }
    void InternalInsert() override { Log.push_back("InternalInsert"); }
    void InternalCancel() override { Log.push_back("InternalCancel"); }
    void InternalPost() override {
        Log.push_back("InternalPost");
        TDataSet::InternalPost();
        // Raised before Rows is touched, and again on each later post until the text is cleared.
        if (!PostFailure.empty()) DatabaseError(PostFailure);
        TBuf* b = Buf(ActiveBuffer());
        if (State() == dsEdit) {
            Rows[static_cast<std::size_t>(IndexOf(b->Id))].Values = b->Values;
            return;
        }
        int at = static_cast<int>(Rows.size());
        if (b->Flag == bfBOF) at = 0;
        // For bfInserted, Id names the row to insert before. With ids 1, 2, 3 and Id 2, the new
        // row gets index 1 and the order becomes 1, 4, 2, 3. An id not found gives -1, raised to
        // 0.
        if (b->Flag == bfInserted) at = std::max(0, IndexOf(b->Id));
        Rows.insert(Rows.begin() + at, TRow{++FNextId, b->Values});
        FCur = at;
    }
    void InternalDelete() override {
        Log.push_back("InternalDelete");
        // FCur stays put and so points at the row that followed, or at Count() if the last row
        // went.
        Rows.erase(Rows.begin() + FCur);
    }
    void InternalGotoBookmark(const std::uint8_t* bm) override {
        const int i = IndexOf(IdOf(bm));
        // A bookmark whose row is gone leaves the cursor after the last row instead of raising.
        FCur = i < 0 ? static_cast<int>(Rows.size()) : i;
    }
    void InternalSetToRecord(TRecordBuffer b) override { InternalGotoBookmark(reinterpret_cast<std::uint8_t*>(&Buf(b)->Id)); }
    void GetBookmarkData(TRecordBuffer b, std::uint8_t* data) override { std::memcpy(data, &Buf(b)->Id, 4); }
    void SetBookmarkData(TRecordBuffer b, const std::uint8_t* data) override { std::memcpy(&Buf(b)->Id, data, 4); }
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer b) override { return Buf(b)->Flag; }
    void SetBookmarkFlag(TRecordBuffer b, TBookmarkFlag f) override { Buf(b)->Flag = f; }
    std::vector<TVariant>* StateValues() {
        switch (State()) {
            // This is the stored row itself, as the filter runs before GetRecord copies anything.
            case dsFilter: return &Rows[static_cast<std::size_t>(FFilterRow)].Values;
            case dsCalcFields: return &Buf(CalcBuffer())->Values;
            default: return ActiveBuffer() ? &Buf(ActiveBuffer())->Values : nullptr;
        }
    }
    bool GetFieldData(const TField& f, TVariant& v) override {
        std::vector<TVariant>* values = StateValues();
        // Field numbers count from 1; a field without one has no slot in Values and reads as null.
        if (!values || f.FieldNo() < 1) return false;
        v = (*values)[static_cast<std::size_t>(f.FieldNo() - 1)];
        return !v.IsNull();
    }
    void SetFieldData(TField& f, const TVariant& v) override {
        // dsFilter is left out, so a filter handler cannot write into a stored row.
        if (State() != dsEdit && State() != dsInsert && State() != dsSetKey && State() != dsCalcFields)
            DatabaseError(SNotEditing, Name());
        (*StateValues())[static_cast<std::size_t>(f.FieldNo() - 1)] = v;
    }

private:
    void LogEvents() {
        // The handlers capture this, so the dataset must stay at its address.
        auto log = [this](const char* name) { return [this, name](TDataSet&) { Log.push_back(name); }; };
        BeforeOpen = log("BeforeOpen"), AfterOpen = log("AfterOpen"), BeforeClose = log("BeforeClose"),
        AfterClose = log("AfterClose"), BeforeInsert = log("BeforeInsert"), AfterInsert = log("AfterInsert"),
        BeforeEdit = log("BeforeEdit"), AfterEdit = log("AfterEdit"), BeforePost = log("BeforePost"),
        AfterPost = log("AfterPost"), BeforeCancel = log("BeforeCancel"), AfterCancel = log("AfterCancel"),
        BeforeDelete = log("BeforeDelete"), AfterDelete = log("AfterDelete"), BeforeScroll = log("BeforeScroll"),
        AfterScroll = log("AfterScroll"), BeforeRefresh = log("BeforeRefresh"), AfterRefresh = log("AfterRefresh"),
        OnNewRecord = log("OnNewRecord");
    }

    std::vector<TColumn> FColumns;
    std::int32_t FNextId = 0;
    int FCur = -1;
    int FFilterRow = 0;
    bool FOpen = false;
};

// The message of what f raises, or "(no error)".
inline std::string MessageOf(const std::function<void()>& f) {
    // Other exception types pass through to the test.
    try {
        f();
    } catch (const rtl::Exception& e) {
        return e.Message();
    }
    return "(no error)";
}

// Columns ID (integer), Name (string 20, required), Born (date), Active (boolean).
inline std::vector<TColumn> PeopleColumns() {
    return {{u"ID", ftInteger}, {u"Name", ftString, 20, true}, {u"Born", ftDate}, {u"Active", ftBoolean}};
}

}  // namespace data::testing
