#include "dbengine/sql/CVXSQLStatements.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <span>
#include <typeinfo>
#include <utility>

#include "dbengine/components/CVXDataSet.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXConstraintManager.h"
#include "dbengine/core/CVXDatabaseData.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXSession.h"
#include "dbengine/disk/CVXDiskTableData.h"
#include "dbengine/disk/CVXFileIO.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/memory/CVXMemoryEngine.h"
#include "dbengine/sql/CVXExprNodes.h"
#include "dbengine/sql/CVXGrouping.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/sql/CVXSelect.h"
#include "dbengine/sql/CVXStoredArithmetic.h"
#include "dbengine/sql/CVXSubquery.h"
#include "dbengine/storage/CVXExactCast.h"
#include "dbengine/storage/CVXTypesRoutines.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXTypes.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

constexpr TTokenTypes kNames =
    TokenTypeBit(tktString) | TokenTypeBit(tktQuotedString) | TokenTypeBit(tktBracketedString);
constexpr TTokenTypes kNamesOrWords = kNames | TokenTypeBit(tktReservedWord);

TUpdateRowHook& RowHook() {
    static TUpdateRowHook hook;
    return hook;
}

bool IsSymbol(const TToken& t, std::u16string_view s) { return t.TokenType == tktString && t.Text == s; }

// Whether the stored field name Ansi is Name, ASCII letters compared without
// case (as SameTextAscii over the name's characters), with no copy made: a
// statement looks up its columns by name on every run.
bool IsFieldName(std::string_view Ansi, std::u16string_view Name) {
    if (Ansi.size() != Name.size()) return false;
    for (std::size_t i = 0; i < Ansi.size(); ++i)
        if (rtl::AsciiUpperChar(rtl::AnsiCharOf(static_cast<rtl::Byte>(Ansi[i]))) != rtl::AsciiUpperChar(Name[i]))
            return false;
    return true;
}

// The visible field named Name; -1 when there is none.
std::int32_t VisibleFieldNo(const TCVXFieldDefs& Defs, std::u16string_view Name) {
    for (std::int32_t i = 0; i < Defs.Count(); ++i)
        if (IsFieldName(Defs.GetDef(i).Name(), Name)) return i;
    return -1;
}

// The visible field named Name; 30115 when there is none.
std::int32_t FieldNoByName(TCVXDataSet& DataSet, const rtl::String& Name) {
    const std::int32_t no = VisibleFieldNo(DataSet.Handle()->VisibleFieldDefs, Name);
    if (no < 0) throw ECVXException(30115, "Field '%s' not found", {Name});
    return no;
}

// Whether A and B are the same name, character for character, compared as
// bytes (a kept statement checks its table's names at every run).
bool SameName(const rtl::String& A, const rtl::String& B) {
    return A.size() == B.size() &&
           (A.empty() || std::memcmp(A.data(), B.data(), A.size() * sizeof(char16_t)) == 0);
}

// Holds the table's data lock while it lives.
class TDataLockGuard {
public:
    explicit TDataLockGuard(TCVXCursor& Cursor) : FCursor(Cursor) { FCursor.LockTableData(); }
    ~TDataLockGuard() {
        try {
            FCursor.UnlockTableData();
        } catch (...) {
        }
    }
    TDataLockGuard(const TDataLockGuard&) = delete;
    TDataLockGuard& operator=(const TDataLockGuard&) = delete;

private:
    TCVXCursor& FCursor;
};

// The rows an UPDATE or DELETE changes: the live view SELECT * FROM table
// [alias] WHERE condition gives, built as that query builds it (the table's
// node takes the condition as its filter and hands it to the table, whose
// search plans an index range from it), read to its end before any row
// changes. So a row is changed at most once, wherever its change moves it in
// the index the rows were found through. The view's table then serves as the
// table the rows change in, its filter taken off again; a prepared statement
// keeps it open for its next run as a prepared query does. A condition that
// is a key of a unique index equal to a number is looked up in that index
// without the view, which would find the same row. INSERT ... VALUES takes
// its table from here too (and no view), kept between runs as UPDATE's is.
class TChangedRows {
public:
    // Lent: where the statement keeps its table between runs, lent by the
    // pool (nullptr: the table waits in the pool itself).
    TChangedRows(TCVXDataSet& Query, const TSQLTableReference& Ref, const std::weak_ptr<TCVXTablePool>& Pool,
                 std::unique_ptr<TCVXTable>* Lent = nullptr)
        : FRef(Ref), FDatabase(Query.Database()) {
        // (Named, not copied: a keyed statement comes here at every run.)
        const rtl::String* databaseName = &Query.DatabaseName();
        if (!Ref.DatabaseFileName.empty()) {
            FAccess = std::make_unique<TSQLTableAccess>(Query, Ref, "TEMP_DB");
            databaseName = &FAccess->Table().DatabaseName();
        }
        const bool inMemory = Ref.InMemory || (Ref.DatabaseFileName.empty() && Query.InMemory());
        // A statement run once leaves its table to the connection's next
        // statement instead (lent to none: the statement goes).
        const bool prepared = (Query.DBFlags() & (1u << TCVXDataSet::dbfPrepared)) != 0;
        const std::shared_ptr<TCVXTablePool> pool = prepared ? Pool.lock() : ConnectionTablePool(Query);
        if (!prepared) Lent = nullptr;
        const bool keep = pool && Ref.DatabaseFileName.empty() && !inMemory && Query.Database();
        std::unique_ptr<TCVXResultTable> table;
        // (The pool may close a lent table from another thread: the pointer
        // is read only once the pool gave the table back.)
        // (The table lent to the statement serves no one else between its runs.)
        if (keep && Lent && pool->TakeBackLent(*Lent, true)) {
            TCVXTable& t = **Lent;
            if (SameName(t.SessionName(), Query.SessionName()) && SameName(t.DatabaseName(), *databaseName) &&
                rtl::SameTextAscii(t.TableName(), Ref.TableName)) {
                table.reset(static_cast<TCVXResultTable*>(Lent->release()));
                FTakenBack = true;
            } else {
                pool->EndLend(*Lent);
                pool->Return(std::move(*Lent));
            }
        }
        if (keep && !table) table = pool->Take(Query.SessionName(), *databaseName, Ref.TableName);
        const bool fresh = !table;
        if (fresh) {
            table = std::make_unique<TCVXResultTable>();
            table->SetSessionName(Query.SessionName());
            table->SetDatabaseName(*databaseName);
            if (inMemory) table->SetInMemory(true);
            table->SetTableName(Ref.TableName);
            // Opened here, so that a table that cannot be opened fails with its own error.
            table->Open();
        }
        if (keep) {
            if (fresh && table->Handle()) table->OpenedIndexCount = table->Handle()->IndexDefs.Count();
            FPool = pool;
            FLent = Lent;
        }
        FTable = std::move(table);
    }
    // The table goes back as the view's node gives it back: kept for the
    // next run (a prepared statement: lent to it, or in the pool) or closed.
    // A run that fails keeps nothing: what it cancelled is read anew from
    // the file by the next opening, not taken on from a table open meanwhile.
    ~TChangedRows() {
        if (std::uncaught_exceptions() > FUncaught) {
            // (Nor do the tables of its name the connection keeps: one open
            // would keep the table's state as the failure left it.)
            if (FDatabase)
                if (const std::shared_ptr<void>& kept = FDatabase->KeptForStatements()) {
                    try {
                        static_cast<TCVXTablePool*>(kept.get())->Release(FRef.TableName);
                    } catch (...) {
                    }
                }
            if (FView) FView->SetTablePool({});
            const std::shared_ptr<TCVXTablePool> lentPool = FLent ? FPool.lock() : nullptr;
            FPool.reset();
            if (FLent) {
                if (const std::shared_ptr<TCVXTablePool>& pool = lentPool) {
                    try {
                        pool->EndLend(*FLent);
                    } catch (...) {
                    }
                }
                FLent = nullptr;
            }
        }
        if (FLent) {
            const std::shared_ptr<TCVXTablePool> pool = FPool.lock();
            try {
                if (pool && FTable && !FTable->Temporary()) {
                    *FLent = std::move(FTable);
                    pool->Lend(*FLent);
                    return;
                }
                // The view's node has the table and gives it back itself.
                if (pool) pool->EndLend(*FLent);
            } catch (...) {
            }
        }
        if (!FTable) return;
        std::unique_ptr<TCVXTable> table = std::move(FTable);
        if (!table->Temporary())
            if (const std::shared_ptr<TCVXTablePool> pool = FPool.lock()) {
                try {
                    pool->Return(std::move(table));
                } catch (...) {
                }
                return;
            }
        try {
            table->Close();
        } catch (...) {
        }
    }
    TChangedRows(const TChangedRows&) = delete;
    TChangedRows& operator=(const TChangedRows&) = delete;

    TCVXTable& Table() const { return FView ? *FView->ResultDataset() : *FTable; }

    // Whether the table is the one this statement's last run left lent to
    // it (so its fields are those that run saw: a table whose definitions
    // changed meanwhile is not given back).
    bool TakenBack() const { return FTakenBack; }

    // The rows Where holds for (every row without it), in the view's order.
    // Where's parts move to the view while it runs, then back; a part the
    // table cannot judge fails with 30144 as in a query.
    void Select(TCVXExpression* Where, std::vector<TCVXPageItemID>& Rows) {
        std::vector<TCVXPageItemID>& rows = Rows;
        rows.clear();
        if (KeyedRows(Where, rows)) return;
        // The table's node is made only for a WHERE that needs the view.
        if (!FView) {
            FView = std::make_unique<TCVXAOTable>(FRef.TableName, FRef.Alias, FDatabase, std::move(FTable));
            if (!FPool.expired()) FView->SetTablePool(FPool);
        }
        if (Where && !Where->IsEmpty()) {
            FMovedWhere = true;
            Where->ApplyFilterParts(FView.get(), nullptr, nullptr, true, false);
            if (!Where->IsEmpty()) throw ECVXException(30144, "Search condition is not applicable");
        }
        // The ids come from the table's cursor, not through the dataset's
        // records: each row is read at most once to be judged, and none where
        // an index range settles the condition.
        FView->SetPositionOnExecute(false);
        LockQueryTables(*FView);
        try {
            FView->Execute(true, nullptr, nullptr);
        } catch (...) {
            FView->UnlockTables();
            throw;
        }
        if (!FView->UnlockTables()) throw ECVXException(20227, "Cannot unlock table");
        TCVXTable& t = Table();
        // A column IN (subquery) of whole numbers lists its rows from an index
        // on the column as the view's bitmap is made, which the walk below
        // then reads instead of judging every record.
        ICVXRecordCondition::TKeySetPart part;
        if (ICVXRecordCondition* filter = t.Handle()->SQLFilterExpression; filter && filter->KeySetPart(part, false))
            MarkFilteredRows(FView.get());
        if (!t.Handle()->GetViewRecordIDs(rows)) {
            rows.clear();
            for (t.First(); !t.Eof(); t.Next()) {
                t.GetBookmark(FBookmark);
                TCVXPageItemID id;
                std::memcpy(&id, FBookmark.data(), sizeof id);
                rows.push_back(id);
            }
        }
        t.Handle()->SetSQLFilter(nullptr, nullptr, nullptr);
        // The condition goes back to the statement, which a prepared query runs again.
        if (Where && FView->FilterExpr()) Where->AddAndMoveNodesFromExpression(*FView->FilterExpr());
    }

    // Whether Select moved parts of its Where (to the view and back).
    bool MovedWhere() const { return FMovedWhere; }

    // Makes Row the table's current record.
    void GoTo(const TCVXPageItemID& Row) {
        FBookmark.resize(sizeof Row);
        std::memcpy(FBookmark.data(), &Row, sizeof Row);
        Table().GotoBookmark(FBookmark);
    }

private:
    // The rows of a Where that is a column of the table equal to a whole
    // number the column holds exactly, listed by the table from a unique
    // index on that column without building the view (whose search would
    // take the same range); False when Where is of another kind or the table
    // has no such index.
    bool KeyedRows(TCVXExpression* Where, std::vector<TCVXPageItemID>& Rows) {
        TCVXExprNode* root = Where ? Where->Root() : nullptr;
        const auto* comparison = ExactOrDynamicCast<const TCVXExprNodeComparison>(root);
        if (!comparison || comparison->Operator != doEQ || comparison->FQuantifier != qUNDEFINED ||
            comparison->ChildCount() != 2)
            return false;
        const TCVXExprNode* field = &comparison->Child(0);
        const TCVXExprNode* constant = &comparison->Child(1);
        if (!field->IsField()) std::swap(field, constant);
        if (!field->IsField() || !constant->IsConst()) return false;
        const auto& f = static_cast<const TCVXExprNodeField&>(*field);
        const TCVXVariant& key = static_cast<const TCVXExprNodeConst&>(*constant).Value;
        const rtl::String& qualifier = f.TableName();
        if (f.FGetFromParent || (!qualifier.empty() && !rtl::SameUpperCaseW(qualifier, FRef.TableName) &&
                                 !(!FRef.Alias.empty() && rtl::SameUpperCaseW(qualifier, FRef.Alias))))
            return false;
        TCVXCursor* c = Table().Handle();
        if (!c) return false;
        const std::int32_t no = VisibleFieldNo(c->FieldDefs, f.FieldName());
        if (no < 0 || key.IsNull()) return false;
        const auto whole = [](TCVXBaseFieldType Type) { return Type >= bftSignedInt8 && Type <= bftUnsignedInt32; };
        const TCVXBaseFieldType type = c->FieldDefs.GetDef(no).BaseFieldType;
        if (!whole(type) || !whole(key.DataType()) || !FitsColumnExactly(key, type)) return false;
        // Read under the table's shared lock as the view reads; a table held
        // by another user is left to the view, which waits for it.
        const auto unlock = [c] {
            try {
                return c->UnlockTable(ltS, true);
            } catch (...) {
                return false;
            }
        };
        bool locked = false;
        try {
            locked = c->LockTable(ltS, 2, 20, true);
        } catch (...) {
        }
        if (!locked) return false;
        bool listed = false;
        try {
            listed = c->GetKeyRecordIDs(no, key, Rows);
        } catch (...) {
            unlock();
            throw;
        }
        if (!unlock()) throw ECVXException(20227, "Cannot unlock table");
        return listed;
    }

    const TSQLTableReference& FRef;
    TCVXDatabase* FDatabase;
    std::weak_ptr<TCVXTablePool> FPool;  // set when the table is kept between runs
    std::unique_ptr<TCVXTable>* FLent = nullptr;
    const int FUncaught = std::uncaught_exceptions();
    std::unique_ptr<TSQLTableAccess> FAccess;
    // The table until a node of the view takes it (FView).
    std::unique_ptr<TCVXResultTable> FTable;
    std::unique_ptr<TCVXAOTable> FView;
    data::TBookmark FBookmark;
    bool FMovedWhere = false;
    bool FTakenBack = false;
};

// A statement's list of rows, kept between its runs only while short: the
// room of a statement that changed many rows goes when its run ends.
struct TKeptRows {
    std::vector<TCVXPageItemID>& Rows;
    ~TKeptRows() {
        if (Rows.capacity() > 256) std::vector<TCVXPageItemID>().swap(Rows);
    }
};

// The rows of Changed that Where holds, into Rows, noting in ParseMoved
// whether the condition's nodes moved (they did, for a run that fails on
// the way).
void SelectRows(TChangedRows& Changed, TCVXExpression* Where, bool& ParseMoved, std::vector<TCVXPageItemID>& Rows) {
    const bool moved = ParseMoved;
    ParseMoved = true;
    Changed.Select(Where, Rows);
    ParseMoved = moved || Changed.MovedWhere();
}

// Whether cancelling a batch update takes back what it posted: only disk
// tables keep a batch apart until it ends.
bool BatchCanBeUndone(TCVXCursor& Cursor) {
    auto* local = dynamic_cast<TCVXLocalCursor*>(&Cursor);
    return local && dynamic_cast<TCVXDiskTableData*>(local->TableData) != nullptr;
}

// The rows a statement posted where nothing else could undo them, kept so
// that a failed attempt takes them back (last first) and leaves the table as
// the statement found it: a MEMORY table outside a transaction stores every
// row at once, and its batch has nothing to cancel; inside a transaction no
// batch is begun, and the rows before a refused one would stay in it. Each
// replaced or deleted record is kept as read, so the memory kept follows the
// rows changed. Only tables written directly (no BLOB or calculated field)
// are kept this way, but for rows inserted: those of any table are kept by
// their ids, and taken back by the table's own deletes where it is not
// written directly (a BLOB goes with its record).
class TTakeBack {
public:
    // Keeps nothing.
    TTakeBack() = default;
    // Keeps nothing unless Table is such a table; Inserts: only rows
    // inserted are kept (Inserted), of a table written directly or not.
    explicit TTakeBack(TCVXTable& Table, bool Inserts = false) {
        TCVXDatabase* db = Table.Database();
        auto* local = dynamic_cast<TCVXLocalCursor*>(Table.Handle());
        const bool direct = Table.CanWriteDirectRows();
        if (!local || (!direct && !Inserts) ||
            !((db && db->InTransaction()) || dynamic_cast<TCVXMemoryTableData*>(local->TableData)))
            return;
        FTable = &Table;
        FSize = static_cast<std::size_t>(local->RecordBufferSize);
        FDeletesThroughDataSet = !direct;
    }

    bool Active() const { return FTable != nullptr; }
    // Room for Rows records replaced (with their ids) or deleted, taken at
    // once. One row leaves nothing to take back (a refused row is cancelled
    // itself), so nothing is kept for it.
    void Expect(std::size_t Rows, bool Ids) {
        if (Rows <= 1) FTable = nullptr;
        if (!Active()) return;
        if (Ids) FIds.reserve(Rows);
        FRecords.reserve(Rows * FSize);
    }
    // Before a direct edit of record Id posts: Old, the record as read.
    void Changing(const TCVXPageItemID& Id, const std::uint8_t* Old) {
        FIds.push_back(Id);
        FRecords.insert(FRecords.end(), Old, Old + FSize);
    }
    // After a row is inserted as record Id.
    void Inserted(const TCVXPageItemID& Id) { FIds.push_back(Id); }
    // After a direct delete: the record it deleted.
    void Deleted(const std::uint8_t* Old) { FRecords.insert(FRecords.end(), Old, Old + FSize); }
    // Deleted records kept so far.
    std::size_t DeletedCount() const { return FSize > 0 ? FRecords.size() / FSize : 0; }
    // Puts back the deleted records kept after the first From, last first,
    // and forgets them: rows deleted together that failed part way, which
    // the count of rows posted does not take in. Raises nothing.
    void TakeBackDeletedFrom(std::size_t From) noexcept {
        if (!FIds.empty()) return;
        TCVXTable& t = *FTable;
        std::size_t left = DeletedCount();
        bool writingRows = false;
        try {
            for (; left > From; --left) {
                if (!writingRows) t.BeginDirectRow();
                writingRows = true;
                t.PostDirectRow(FRecords.data() + (left - 1) * FSize);
            }
        } catch (...) {
        }
        try {
            if (writingRows) t.EndDirectRows();
        } catch (...) {
        }
        FRecords.resize(left * FSize);
    }

    // Takes back the first Posted rows kept, last first, and forgets every
    // row kept; returns how many of them stay as posted (a take-back that
    // failed leaves those before it). Raises nothing.
    std::size_t TakeBack(std::size_t Posted) noexcept {
        TCVXTable& t = *FTable;
        std::size_t left = Posted;
        bool writingRows = false;
        try {
            for (; left > 0; --left) {
                const std::size_t k = left - 1;
                if (FIds.empty()) {
                    // A deleted row goes in again, with the values it had.
                    if (!writingRows) t.BeginDirectRow();
                    writingRows = true;
                    t.PostDirectRow(FRecords.data() + k * FSize);
                } else if (FRecords.empty() && FDeletesThroughDataSet) {
                    data::TBookmark bookmark(sizeof(TCVXPageItemID));
                    std::memcpy(bookmark.data(), &FIds[k], sizeof(TCVXPageItemID));
                    t.GotoBookmark(bookmark);
                    t.Delete();
                } else if (FRecords.empty()) {
                    t.DeleteDirect(FIds[k]);
                } else {
                    t.GoToDirect(FIds[k]);
                    t.BeginDirectEdit();
                    std::memcpy(t.DirectEditRow(), FRecords.data() + k * FSize, FSize);
                    t.PostDirectEdit();
                }
            }
        } catch (...) {
            t.CancelDirectEdit();
        }
        try {
            if (writingRows) t.EndDirectRows();
        } catch (...) {
        }
        FIds.clear();
        FRecords.clear();
        return left;
    }

private:
    TCVXTable* FTable = nullptr;
    std::size_t FSize = 0;
    bool FDeletesThroughDataSet = false;  // the inserted rows go by Delete, not DeleteDirect
    std::vector<TCVXPageItemID> FIds;
    std::vector<std::uint8_t> FRecords;
};

// Takes back the first Posted rows of TakeBack when its scope is left by an
// exception, which goes on.
struct TTakeBackOnThrow {
    TTakeBack& TakeBack;
    const std::int64_t& Posted;
    int Uncaught = std::uncaught_exceptions();
    ~TTakeBackOnThrow() {
        if (TakeBack.Active() && std::uncaught_exceptions() > Uncaught)
            TakeBack.TakeBack(static_cast<std::size_t>(Posted));
    }
};

// The integer types a whole number is written into a column of as its bytes
// (TCVXCursor::SetFieldValueOf).
bool IsWholeNumberType(TCVXBaseFieldType Type) { return Type >= bftSignedInt8 && Type <= bftUnsignedInt32; }

// Inserts a record of Target whose fields Fill writes and posts it (a
// failure cancels the record and goes on), kept for TakeBack and counted in
// Inserted.
template <class F>
void InsertRow(TCVXTable& Target, TTakeBack& TakeBack, std::int64_t& Inserted, F&& Fill) {
    Target.Insert();
    try {
        Fill();
        Target.Post();
    } catch (...) {
        Target.Cancel();
        throw;
    }
    if (TakeBack.Active()) TakeBack.Inserted(Target.Handle()->CurrentRecordID);
    ++Inserted;
}

// InsertRow through a direct row of Target (CanWriteDirectRows, between
// BeginDirectRow's and EndDirectRows): posted as Post posts it, with the
// same checks and errors, without the insert state or reading it back.
template <class F>
void InsertDirectRow(TCVXTable& Target, TTakeBack& TakeBack, std::int64_t& Inserted, F&& Fill) {
    Target.BeginDirectRow();
    Fill();
    Target.PostDirectInsert();
    if (TakeBack.Active()) TakeBack.Inserted(Target.Handle()->CurrentRecordID);
    ++Inserted;
}

// Runs InsertRows (which counts its rows in Inserted) within one batch of
// Target under its change locks, or as it is within a transaction; a
// failure takes the rows back (TakeBack, for a table that cannot discard its
// batch), cancels the batch and goes on.
void InsertInBatch(TCVXTable& Target, TTakeBack& TakeBack, const std::int64_t& Inserted,
                   const std::function<void()>& InsertRows) {
    TCVXDatabase* db = Target.Database();
    if (db && db->InTransaction()) {
        const TTakeBackOnThrow takeBackOnThrow{TakeBack, Inserted};
        InsertRows();
        return;
    }
    TCVXCursor& c = *Target.Handle();
    LockTableForChange(c, 20224, false);
    const bool exclusive = c.LockTable(ltXIRW, 1, 0, true);
    try {
        c.BeginBatchUpdate();
        InsertRows();
        c.EndBatchUpdate();
    } catch (...) {
        if (TakeBack.Active()) TakeBack.TakeBack(static_cast<std::size_t>(Inserted));
        try {
            c.CancelBatchUpdate();
        } catch (...) {
        }
        if (exclusive) c.UnlockTable(ltXIRW, true);
        c.UnlockTable(ltRW, true);
        throw;
    }
    if (exclusive) c.UnlockTable(ltXIRW, true);
    c.UnlockTable(ltRW, true);
}

// Whether each field number of Table's cursor names the same field among
// its stored and its visible fields (no projection hides or moves one).
bool SameStoredAndVisibleFields(const TCVXTable& Table) {
    const TCVXCursor* c = Table.Handle();
    if (!c) return false;
    const TCVXFieldDefs& visible = c->VisibleFieldDefs;
    if (visible.Count() != c->FieldDefs.Count()) return false;
    for (std::int32_t i = 0; i < visible.Count(); ++i)
        if (visible.GetDef(i).FieldNoReference != i) return false;
    return true;
}

void StoreValueInField(TCVXVariant& v, TCVXDataSet& DataSet, std::int32_t FieldNo);

// The stored column of Stored (its number among the cursor's fields) that
// Field, a node of a select list of Result, reads through the root or its
// input; -1 for any other field.
std::int32_t StoredColumnOf(TCVXAO& Result, TCVXTable& Stored, const TCVXExprNodeField& Field) {
    TCVXAO* input = Result.LeftAO();
    TCVXAO* owner = Field.Record() == &Result.ExprRecord()              ? &Result
                    : input && Field.Record() == &input->ExprRecord() ? input
                                                                        : nullptr;
    TCVXTable* dataset = nullptr;
    std::int32_t no = -1;
    if (!owner || Field.FieldNo() < 0 || Field.FieldNo() >= owner->FieldCount() ||
        !owner->GetFieldDatsetAndFieldNo(Field.FieldNo(), dataset, no) || dataset != &Stored)
        return -1;
    return no;
}

// A column of INSERT ... SELECT that joins a single-byte text column of the
// read table with a constant text (s || 'x', s || :p), as
// PlanJoinedTextInsertColumn plans it.
struct TJoinedText {
    std::int32_t FromFieldNo = -1, FromOffset = 0, FromSize = 0;
    std::string Suffix;  // the constant as single-byte text, as the join takes it
    std::int32_t ToFieldNo = -1, ToOffset = 0, ToSize = 0;
};

// Plans column Column of Result, a select list read while its one stored
// table Stored is read, as a join of a VARCHAR column of Stored and a
// constant text (a literal or a parameter) that goes into visible field
// FieldNo of Target, also a VARCHAR: the joined bytes are then written into
// the target record from the read record's bytes, as the expression joins
// them (the constant, a wide text too, as its single-byte form after the
// column's bytes) and as the value is stored. False, planning nothing, for
// any other column.
bool PlanJoinedTextInsertColumn(TCVXAO& Result, std::int32_t Column, TCVXTable& Stored, TCVXTable& Target,
                                std::int32_t FieldNo, TJoinedText& Plan) {
    if (Column < 0 || Column >= Result.FieldCount() || !Result.LeftAO()) return false;
    const TCVXFieldLink& link = Result.FieldLink(Column);
    const TCVXCursor* from = Stored.Active() ? Stored.Handle() : nullptr;
    const TCVXCursor* into = Target.Handle();
    if (!link.IsExpression || link.IsAggregate || !link.Expr || !link.Expr->Root() || !from || !into ||
        FieldNo < 0 || FieldNo >= into->VisibleFieldDefs.Count())
        return false;
    TCVXExprNode& root = *link.Expr->Root();
    if (typeid(root) != typeid(TCVXExprNodeStringFunction) || root.Operator != doCONCAT || root.ChildCount() != 2 ||
        typeid(root.Child(0)) != typeid(TCVXExprNodeField) || typeid(root.Child(1)) != typeid(TCVXExprNodeConst))
        return false;
    const auto& field = static_cast<const TCVXExprNodeField&>(root.Child(0));
    if (field.FGetFromParent) return false;
    const std::int32_t fromNo = StoredColumnOf(Result, Stored, field);
    if (fromNo < 0 || fromNo >= from->FieldDefs.Count()) return false;
    const TCVXFieldDef& fromDef = from->FieldDefs.GetDef(fromNo);
    const std::int32_t toNo = into->VisibleFieldDefs.GetDef(FieldNo).FieldNoReference;
    if (toNo < 0 || toNo >= into->FieldDefs.Count()) return false;
    const TCVXFieldDef& toDef = into->FieldDefs.GetDef(toNo);
    if (fromDef.BaseFieldType != bftVarchar || toDef.BaseFieldType != bftVarchar || fromDef.MemoryDataSize <= 0 ||
        toDef.MemoryDataSize <= 0)
        return false;
    // The constant as the join takes it after a single-byte text: a
    // single-byte text up to its first zero, a wide one as its single-byte
    // form (one holding a zero character is left to the expression).
    const TCVXVariant& constant = root.Child(1).GetDataValue();
    if (constant.IsNull() || !constant.pData()) return false;
    std::string suffix;
    if (constant.DataType() == bftVarchar || constant.DataType() == bftChar) {
        const auto* p = static_cast<const char*>(constant.pData());
        suffix.assign(p, strnlen(p, static_cast<std::size_t>(std::max(constant.DataSize(), 0))));
    } else if (constant.DataType() == bftWideVarchar || constant.DataType() == bftWideChar) {
        suffix = constant.AsAnsiString();
        if (suffix.find('\0') != std::string::npos) return false;
    } else {
        return false;
    }
    Plan.FromFieldNo = fromNo;
    Plan.FromOffset = fromDef.MemoryOffset;
    Plan.FromSize = fromDef.MemoryDataSize;
    Plan.Suffix = std::move(suffix);
    Plan.ToFieldNo = toNo;
    Plan.ToOffset = toDef.MemoryOffset;
    Plan.ToSize = toDef.MemoryDataSize;
    return true;
}

// Writes a column planned by PlanJoinedTextInsertColumn into Target's direct
// row from Stored's current record; False, having written nothing, where the
// expression's own way must decide: the column NULL or without its ending
// zero, or a joined text too long for the target column (which raises).
bool WriteJoinedTextInsertColumn(const TJoinedText& Plan, TCVXTable& Stored, TCVXTable& Target) {
    if (Stored.Eof() && Stored.Bof()) return false;
    const std::uint8_t* record = Stored.CurrentRecordBytes();
    if (!record || IsFieldNull(record, Plan.FromFieldNo)) return false;
    const std::uint8_t* text = record + Plan.FromOffset;
    const void* end = std::memchr(text, 0, static_cast<std::size_t>(Plan.FromSize));
    if (!end) return false;
    const auto length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - text);
    const std::size_t joined = length + Plan.Suffix.size();
    // (The stored value takes its ending zero too; no characters would be NULL.)
    if (length == 0 || joined + 1 > static_cast<std::size_t>(Plan.ToSize)) return false;
    // (DirectRow is the record the direct row being written fills.)
    auto* row = const_cast<std::uint8_t*>(Target.DirectRow());
    std::uint8_t* to = row + Plan.ToOffset;
    std::memcpy(to, text, length);
    std::memcpy(to + length, Plan.Suffix.data(), Plan.Suffix.size());
    to[joined] = 0;
    SetFieldNull(row, Plan.ToFieldNo, false);
    return true;
}

// Plans column Column of Result, a select list read while its one stored
// table Stored is read, as number arithmetic over Stored's record
// (TCVXStoredComparison::CompileValue), when it is such an expression and
// visible field FieldNo of Target takes the value as its bytes; Plan.Computed
// stays empty otherwise.
template <class TColumn>
void PlanComputedInsertColumn(TCVXAO& Result, std::int32_t Column, TCVXTable& Stored, TCVXTable& Target,
                              std::int32_t FieldNo, TColumn& Plan) {
    if (Column < 0 || Column >= Result.FieldCount() || !Result.LeftAO()) return;
    const TCVXFieldLink& link = Result.FieldLink(Column);
    const TCVXCursor* from = Stored.Active() ? Stored.Handle() : nullptr;
    const TCVXCursor* into = Target.Handle();
    if (!link.IsExpression || link.IsAggregate || !link.Expr || !link.Expr->Root() || !from || !into ||
        FieldNo < 0 || FieldNo >= into->VisibleFieldDefs.Count())
        return;
    const std::function<std::int32_t(const TCVXExprNodeField&)> fieldOf = [&](const TCVXExprNodeField& Field) {
        return StoredColumnOf(Result, Stored, Field);
    };
    std::unique_ptr<TCVXStoredComparison> value =
        TCVXStoredComparison::CompileValue(*link.Expr->Root(), fieldOf, from->FieldDefs);
    if (!value) return;
    const std::int32_t no = into->VisibleFieldDefs.GetDef(FieldNo).FieldNoReference;
    if (no < 0 || no >= into->FieldDefs.Count()) return;
    const TCVXFieldDef& def = into->FieldDefs.GetDef(no);
    const TCVXBaseFieldType type = value->ValueType();
    // A whole number goes into an INTEGER or LARGEINT column (one past an
    // INTEGER's range as the expression's value, which is refused), a DOUBLE
    // into a DOUBLE column.
    const bool whole = type == bftSignedInt32 || type == bftSignedInt64;
    const bool fits = whole ? (def.BaseFieldType == bftSignedInt32 && def.MemoryDataSize == 4) ||
                                  (def.BaseFieldType == bftSignedInt64 && def.MemoryDataSize == 8)
                            : def.BaseFieldType == type && def.MemoryDataSize == 8;
    if (!fits) return;
    Plan.Computed = std::move(value);
    Plan.ComputedFieldNo = no;
    Plan.ComputedOffset = def.MemoryOffset;
    Plan.ComputedType = def.BaseFieldType;
}

// Writes a column planned by PlanComputedInsertColumn into Target's direct
// row from Stored's current record; False, having written nothing, where
// the expression would raise or its whole number lies past an INTEGER
// column's range (the expression's value then raises, or is refused, as it
// goes in).
template <class TColumn>
bool WriteComputedInsertColumn(const TColumn& Plan, TCVXTable& Stored, TCVXTable& Target) {
    if (Stored.Eof() && Stored.Bof()) return false;
    const std::uint8_t* record = Stored.CurrentRecordBytes();
    if (!record) return false;
    std::int64_t whole = 0;
    double real = 0;
    const TCVXStoredComparison::TAnswer answer = Plan.Computed->Value(record, whole, real);
    if (answer == TCVXStoredComparison::TAnswer::Raise) return false;
    const bool isFloat = Plan.Computed->ValueKind() == TCVXStoredComparison::TKind::Float;
    if (answer != TCVXStoredComparison::TAnswer::Null && !isFloat && Plan.ComputedType == bftSignedInt32 &&
        (whole < INT32_MIN || whole > INT32_MAX))
        return false;
    // (DirectRow is the record the direct row being written fills.)
    auto* row = const_cast<std::uint8_t*>(Target.DirectRow());
    SetFieldNull(row, Plan.ComputedFieldNo, answer == TCVXStoredComparison::TAnswer::Null);
    if (answer == TCVXStoredComparison::TAnswer::Null) return true;
    std::uint8_t* to = row + Plan.ComputedOffset;
    if (isFloat)
        std::memcpy(to, &real, sizeof real);
    else
        WriteIntegerField(Plan.ComputedType, to, whole);
    return true;
}

// Writes the rows of the query's result Result (from its first) into Target
// as direct rows, column Columns[i] into visible field Fields[i], each row
// posted as Post posts an inserted record, with the same checks and errors,
// but without the insert state and without reading the record back. A
// column stored in the result table in Target's field type and size goes as
// its bytes; any other as its value, as AssignValueToField writes it.
// Counts the rows in Inserted and keeps them for TakeBack.
void InsertDirectRows(TCVXAO& Result, const std::vector<std::int32_t>& Columns,
                      const std::vector<std::int32_t>& Fields, TCVXTable& Target, TTakeBack& TakeBack,
                      std::int64_t& Inserted) {
    struct TColumn {
        TCVXTable* Dataset = nullptr;  // the result table, when the column is copied as bytes
        TCVXDataSet::TFieldBytesCopy Plan;
        // Number arithmetic over the read table's record, worked out from its
        // bytes, when the column takes the value as its bytes.
        std::unique_ptr<TCVXStoredComparison> Computed;
        std::int32_t ComputedFieldNo = 0, ComputedOffset = 0;
        TCVXBaseFieldType ComputedType = bftUnknown;
        // A text column joined with a constant text, worked out from the bytes.
        bool Joined = false;
        TJoinedText JoinedText;
    };
    std::vector<TColumn> plan(Columns.size());
    // Only a column of the table the rows are read from (the materialised
    // result, or the stored table a query read while running reads): its
    // links may read it through either numbering, which are then the same.
    TCVXTable* stored = Result.IsMaterialized()      ? Result.ResultDataset()
                        : Result.ReadWhileRunning() ? Result.LeftAO()->ResultDataset()
                                                    : nullptr;
    if (stored && SameStoredAndVisibleFields(*stored)) {
        for (std::size_t i = 0; i < Columns.size(); ++i) {
            TCVXTable* dataset = nullptr;
            std::int32_t no = 0;
            if (Result.GetFieldDatsetAndFieldNo(Columns[i], dataset, no) && dataset == stored &&
                stored->PlanFieldBytesCopy(no, true, Target, Fields[i], plan[i].Plan))
                plan[i].Dataset = stored;
            else if (Result.ReadWhileRunning()) {
                PlanComputedInsertColumn(Result, Columns[i], *stored, Target, Fields[i], plan[i]);
                if (!plan[i].Computed)
                    plan[i].Joined =
                        PlanJoinedTextInsertColumn(Result, Columns[i], *stored, Target, Fields[i], plan[i].JoinedText);
            }
        }
    }
    const TCVXDataSet::TDirectRowsEnd end(&Target, false);
    TCVXVariant value;
    for (Result.First(); !Result.Eof(); Result.Next()) {
        Target.BeginDirectRow();
        for (std::size_t i = 0; i < Columns.size(); ++i) {
            const TColumn& column = plan[i];
            if (column.Dataset && !(column.Dataset->Eof() && column.Dataset->Bof()) &&
                column.Dataset->CopyFieldBytes(column.Plan, Target))
                continue;
            if (column.Computed && WriteComputedInsertColumn(column, *stored, Target)) {
                ++TCVXSQLInsert::ValuesComputedFromRecords;
                continue;
            }
            if (column.Joined && WriteJoinedTextInsertColumn(column.JoinedText, *stored, Target)) {
                ++TCVXSQLInsert::TextsJoinedFromRecords;
                continue;
            }
            Result.GetFieldValue(value, Columns[i], true, true);
            StoreValueInField(value, Target, Fields[i]);
        }
        Target.PostDirectInsert();
        if (TakeBack.Active()) TakeBack.Inserted(Target.Handle()->CurrentRecordID);
        ++Inserted;
    }
}

// Whether the rows of Root, the root of an INSERT's query, can go into
// Target as the query reads them, without being gathered first: a select
// list straight over one stored table other than Target, in no order of its
// own, without DISTINCT or a row limit, whose columns and filter read that
// table's current row alone. No subquery: one might read Target and would
// then see the rows going in. Not where another program may change the
// tables meanwhile.
bool RowsGoInAsRead(TCVXAO& Root, TCVXTable& Target) {
    if (typeid(Root) != typeid(TCVXAOTableExpr) || Root.RightAO() || !Root.LeftAO()) return false;
    TCVXAO& table = *Root.LeftAO();
    if (typeid(table) != typeid(TCVXAOTable) || table.LeftAO() || table.RightAO()) return false;
    for (TCVXAO* node : {&Root, &table}) {
        const rtl::TStringList* order = node->ResultIndexFieldsList();
        const TCVXExpression* filter = node->FilterExpr();
        if (node->DistinctApplied() || node->TopRowCount() >= 0 || node->FirstRowNo() >= 0 ||
            (order && order->Count() > 0) || (filter && (!filter->Root() || !SameValueOnEveryRead(*filter->Root()))))
            return false;
    }
    for (std::int32_t i = 0; i < Root.FieldCount(); ++i) {
        const TCVXFieldLink& link = Root.FieldLink(i);
        if (link.IsAggregate) return false;
        if (link.IsExpression && (!link.Expr || !link.Expr->Root() || !SameValueOnEveryRead(*link.Expr->Root())))
            return false;
    }
    const TCVXTable* source = table.ResultDataset();
    const auto* from = source ? dynamic_cast<const TCVXLocalCursor*>(source->Handle()) : nullptr;
    const auto* to = dynamic_cast<const TCVXLocalCursor*>(Target.Handle());
    const auto alone = [](const TCVXLocalCursor* C) {
        return C && C->TableData && C->DatabaseData && !C->DatabaseData->MultiUser;
    };
    return alone(from) && alone(to) && from->TableData != to->TableData;
}

ICVXSleeper*& UpdateSleeper() {
    static ICVXSleeper* sleeper = nullptr;
    return sleeper;
}

void Pause(TCVXCursor& Cursor, std::int32_t Milliseconds) {
    if (UpdateSleeper()) return UpdateSleeper()->Sleep(Milliseconds);
    auto* local = dynamic_cast<TCVXLocalCursor*>(&Cursor);
    (local && local->Sleeper ? *local->Sleeper : SystemSleeper()).Sleep(Milliseconds);
}

// Runs Row(i) for every row under the table's data lock: once within a
// transaction; otherwise in up to Attempts attempts, each under the table
// locks (LockTableForChange, then one try of ltXIRW) and inside a batch
// update; a failed attempt waits 100 ms before the next. Where the batch
// cannot take back what an attempt posted, TakeBack does, if it is active
// (Row keeps in it what it posts). Returns the number of rows changed.
template <class F>
std::int64_t RunRows(TCVXTable& Table, std::size_t Count, int Attempts, TTakeBack& TakeBack, F&& Row) {
    TCVXCursor& c = *Table.Handle();
    TDataLockGuard dataLock(c);
    TCVXDatabase* db = Table.Database();
    if (db && db->InTransaction()) {
        // The transaction goes on after a refused row, without the rows of
        // this statement before it.
        std::int64_t posted = 0;
        const TTakeBackOnThrow takeBackOnThrow{TakeBack, posted};
        try {
            for (std::size_t i = 0; i < Count; ++i) {
                Row(i);
                ++posted;
            }
        } catch (...) {
            if (Table.State() == data::dsEdit || Table.State() == data::dsInsert) Table.Cancel();
            throw;
        }
        return static_cast<std::int64_t>(Count);
    }
    const bool undoable = BatchCanBeUndone(c);
    std::vector<bool> done(Count, false);
    for (int attempt = 1;; ++attempt) {
        bool locked = false, exclusive = false, inBatch = false;
        const auto release = [&] {
            if (exclusive) c.UnlockTable(ltXIRW, true);
            if (locked) c.UnlockTable(ltRW, true);
        };
        // The rows posted in this attempt are the first `posted` of those
        // not done before it, in order: a count says which, where a list of
        // them took a statement of many rows a heap block grown step by step.
        std::size_t posted = 0;
        try {
            LockTableForChange(c, 20223, true);
            locked = true;
            exclusive = c.LockTable(ltXIRW, 1, 0, true);
            c.BeginBatchUpdate();
            inBatch = true;
            for (std::size_t i = 0; i < Count; ++i) {
                if (done[i]) continue;
                if (RowHook()) RowHook()(static_cast<int>(i));
                Row(i);
                ++posted;
            }
            inBatch = false;
            c.EndBatchUpdate();
        } catch (...) {
            if (Table.State() == data::dsEdit || Table.State() == data::dsInsert) Table.Cancel();
            // Taken back under the locks the rows were posted under.
            const std::size_t kept = !undoable && TakeBack.Active() ? TakeBack.TakeBack(posted) : posted;
            if (inBatch) {
                try {
                    c.CancelBatchUpdate();
                } catch (...) {
                }
            }
            try {
                release();
            } catch (...) {
            }
            // What neither the cancel nor TakeBack took back stays done: a
            // retry must not change it again.
            if (!undoable)
                for (std::size_t i = 0, k = 0; i < Count && k < kept; ++i)
                    if (!done[i]) {
                        done[i] = true;
                        ++k;
                    }
            if (attempt >= Attempts) throw;
            Pause(c, kChangeRetryDelay);
            continue;
        }
        release();
        return static_cast<std::int64_t>(Count);
    }
}

}  // namespace

void LockTableForChange(TCVXCursor& Cursor, std::int32_t Code, bool LeaveTableData) {
    for (int attempt = 0; attempt < kChangeLockAttempts; ++attempt) {
        if (Cursor.LockTable(ltRW, 1, 0, true)) return;
        if (LeaveTableData) Cursor.UnlockTableData();
        Pause(Cursor, kChangeLockDelay);
        if (LeaveTableData) Cursor.LockTableData();
    }
    throw ECVXException(Code, "Table is locked");
}

void SetUpdateRowHook(TUpdateRowHook Hook) { RowHook() = std::move(Hook); }
void SetUpdateSleeper(ICVXSleeper* Sleeper) { UpdateSleeper() = Sleeper; }

// --- The record of a dataset ------------------------------------------------------------------

TDataSetExprRecord::TDataSetExprRecord(TCVXDataSet& DataSet, rtl::String TableName, rtl::String Alias)
    : FDataSet(DataSet), FTableName(std::move(TableName)), FAlias(std::move(Alias)) {}

std::int32_t TDataSetExprRecord::FindField(std::u16string_view TableName, std::u16string_view FieldName) const {
    if (!TableName.empty() && !rtl::SameTextAscii(TableName, FTableName) &&
        !(!FAlias.empty() && rtl::SameTextAscii(TableName, FAlias)))
        return -1;
    if (!FDataSet.Handle()) return -1;
    return VisibleFieldNo(FDataSet.Handle()->VisibleFieldDefs, FieldName);
}

TCVXAdvancedFieldType TDataSetExprRecord::FieldType(std::int32_t FieldNo) const {
    return FDataSet.Handle()->VisibleFieldDefs.GetDef(FieldNo).AdvancedFieldType;
}

std::int32_t TDataSetExprRecord::FieldSize(std::int32_t FieldNo) const {
    return FDataSet.Handle()->VisibleFieldDefs.GetDef(FieldNo).MemoryDataSize;
}

void TDataSetExprRecord::GetFieldValue(std::int32_t FieldNo, TCVXVariant& Value) const {
    FDataSet.GetFieldValue(Value, FieldNo, false);
}

TCVXDataSet* TDataSetExprRecord::StoredFieldSource(std::int32_t FieldNo, std::int32_t& CursorFieldNo) const {
    const TCVXCursor* c = FDataSet.Handle();
    if (!c || FieldNo < 0 || FieldNo >= c->VisibleFieldDefs.Count()) return nullptr;
    const std::int32_t no = c->VisibleFieldDefs.GetDef(FieldNo).FieldNoReference;
    if (no < 0 || no >= c->FieldDefs.Count()) return nullptr;
    CursorFieldNo = no;
    return &FDataSet;
}

namespace {
void StoreValueInField(TCVXVariant& v, TCVXDataSet& DataSet, std::int32_t FieldNo);
}  // namespace

void AssignValueToField(const TCVXVariant* Value, TCVXDataSet& DataSet, std::int32_t FieldNo) {
    if (!Value) throw ECVXException(30359, "Value is Null");
    TCVXVariant v;
    v.Assign(*Value, true);
    StoreValueInField(v, DataSet, FieldNo);
}

namespace {

// AssignValueToField of a value the caller owns and lets go of: it may be
// changed on the way into the field, and no copy of it is made.
void StoreValueInField(TCVXVariant& v, TCVXDataSet& DataSet, std::int32_t FieldNo) {
    const TCVXFieldDef& def = DataSet.Handle()->VisibleFieldDefs.GetDef(FieldNo);
    if (v.IsNull()) {
        v.Clear(def.BaseFieldType);
        DataSet.SetFieldValue(v, FieldNo, false);
        return;
    }
    if (IsBLOBFieldType(def.BaseFieldType)) {
        // A text is stored in the column's kind of text: UTF-16 in a
        // WIDEMEMO, single bytes in a MEMO (a 'text' constant is single-byte,
        // a WIDEMEMO's value wide); a BLOB keeps the text's own form. Other
        // values go in as their bytes.
        const TCVXBaseFieldType from = v.DataType();
        const bool text = v.IsStringDataType() || from == bftClob || from == bftWideClob;
        bool wide = v.IsWideStringDataType() || from == bftWideClob;
        rtl::String wideText;
        std::string ansiText;
        if (from == bftClob)
            ansiText.assign(static_cast<const char*>(v.pData()), static_cast<std::size_t>(v.DataSize()));
        else if (from == bftWideClob)
            wideText.assign(static_cast<const char16_t*>(v.pData()), static_cast<std::size_t>(v.DataSize()) / 2);
        else if (wide)
            wideText = v.AsWideString();
        else if (text)
            ansiText = rtl::UnicodeToAnsi(v.AsWideString());
        if (text && def.BaseFieldType == bftWideClob && !wide) {
            wideText = rtl::AnsiToUnicode(ansiText);
            wide = true;
        } else if (text && def.BaseFieldType == bftClob && wide) {
            ansiText = rtl::UnicodeToAnsi(wideText);
            wide = false;
        }
        TCVXVariant bytes;
        if (text && wide)
            bytes.SetData(wideText.data(), static_cast<std::int32_t>(wideText.size() * 2), def.BaseFieldType, true);
        else if (text)
            bytes.SetData(ansiText.data(), static_cast<std::int32_t>(ansiText.size()), def.BaseFieldType, true);
        else
            bytes.SetData(v.pData(), v.DataSize(), def.BaseFieldType, true);
        if (bytes.DataSize() == 0) bytes.Clear(def.BaseFieldType);
        DataSet.SetFieldValue(bytes, FieldNo, false);
        return;
    }
    if ((def.BaseFieldType == bftBytes || def.BaseFieldType == bftVarBytes) &&
        (v.DataType() == bftBlob || v.DataType() == bftBytes || v.DataType() == bftVarBytes)) {
        // Raw bytes (MimeToBin gives a BLOB value) are the column's bytes as
        // they are; no cast leads into a byte type.
        if (v.DataSize() > def.FieldSize) throw ECVXException(20056, "Buffer size exceeded");
        TCVXVariant bytes;
        if (v.DataSize() > 0)
            bytes.SetData(v.pData(), v.DataSize(), def.BaseFieldType, true);
        else
            bytes.Clear(def.BaseFieldType);
        DataSet.SetFieldValue(bytes, FieldNo, false);
        return;
    }
    DataSet.SetFieldValue(v, FieldNo, false);
}

}  // namespace

// --- INSERT ---------------------------------------------------------------------------------

void TCVXSQLInsert::Parse() {
    if (!NextToken()) EndError(30205);
    if (!IsWord(rwINTO)) TokenExpected(30206, "INTO");
    if (!NextToken()) EndError(30205);
    // A parameter never names the table.
    if (!(kNamesOrWords & TokenTypeBit(Token.TokenType)))
        TokenError(30207, "Table name expected, but '%s' found at line %d, column %d");
    if (IsWord(rwMEMORY)) {
        Table.InMemory = true;
        IntoMemory = true;
        if (!NextToken()) EndError(30205);
        if (!(kNamesOrWords & TokenTypeBit(Token.TokenType)))
            TokenError(30208, "Table name expected, but '%s' found at line %d, column %d");
    }
    Table.TableName = Token.Text;
    if (!NextToken()) EndError(30209);
    if (Token.TokenType == tktDot) {
        if (!NextToken()) EndError(30209);
        if (!(kNames & TokenTypeBit(Token.TokenType)))
            TokenError(30493, "Table name expected, but '%s' found at line %d, column %d");
        Table.DatabaseFileName = Table.TableName;
        Table.TableName = Token.Text;
        if (!NextToken()) EndError(30209);
    }
    if (IsWord(rwPASSWORD)) {
        if (!NextToken()) EndError(30211);
        if (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter)
            TokenError(30210,
                       "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
        Table.Password = NameOf(Token);
        if (!NextToken()) EndError(30211);
    }
    if (Token.TokenType == tktLeftParenthesis) {
        TToken next;
        LLex.LookNextToken(next);
        if (IsReservedWord(next, rwSELECT)) {
            // INSERT INTO t (SELECT ...): the query, and its ")" is required.
            NextToken();
            ParseQuery();
            if (Token.TokenType != tktRightParenthesis)
                throw ECVXException(20256, "Missing symbol ')' at line %d, column %d",
                                    {Token.LineNum, Token.ColumnNum});
            NextToken();
            if (!AtEnd()) TokenError(20260, "End of SQL command expected, but '%s' found at line %d, column %d");
            return;
        }
        // The column list.
        while (true) {
            if (!NextToken()) EndError(30213);
            if (!(kNamesOrWords & TokenTypeBit(Token.TokenType)))
                TokenError(2156, "Field name expected, but '%s' found at line %d, column %d");
            FieldNames.push_back(Token.Text);
            if (!NextToken()) EndError(30213);
            if (Token.TokenType == tktRightParenthesis) break;
            if (Token.TokenType != tktComma)
                TokenError(30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
        }
        if (!NextToken()) EndError(30213);
    }
    if (!IsWord(rwVALUES)) {
        if (Token.TokenType != tktLeftParenthesis && !IsWord(rwSELECT) && Token.TokenType != tktRightParenthesis)
            EndError(30213);
        // [(] SELECT ... [)]
        const bool open = Token.TokenType == tktLeftParenthesis;
        if (open && !NextToken()) EndError(30213);
        ParseQuery();
        if (open && Token.TokenType == tktRightParenthesis) NextToken();
        if (!AtEnd()) TokenError(20260, "End of SQL command expected, but '%s' found at line %d, column %d");
        return;
    }
    if (!NextToken() || Token.TokenType != tktLeftParenthesis)
        TokenError(30214, "'(' symbol expected, but '%s' found at line %d, column %d");
    while (true) {
        std::vector<std::unique_ptr<TCVXExpression>> row;
        while (true) {
            if (!NextToken()) EndError(30203);
            const TToken start = Token;
            auto e = std::make_unique<TCVXExpression>();
            e->ParseForValueExpression(LLex, &LQuery);
            CurrentToken();
            if (e->IsEmpty() || !e->Root()) {
                Token = start;
                TokenError(30357, "Error parsing parameter '%s' at line %d, column %d");
            }
            row.push_back(std::move(e));
            if (AtEnd()) EndError(30203);
            if (Token.TokenType == tktRightParenthesis) break;
            if (Token.TokenType != tktComma) TokenError(30357, "Error parsing parameter '%s' at line %d, column %d");
        }
        // Every row has the width of the column list, or without one the
        // width of the first row: a row of another width would put its
        // values into other columns than the first row's.
        const std::size_t want = !FieldNames.empty() ? FieldNames.size()
                                 : FieldValues.empty() ? row.size()
                                                       : FieldValues.front().size();
        if (row.size() != want)
            throw ECVXException(20259,
                                "Number of field names does not equal the number of field values: %d <> %d. Found "
                                "at line %d, column %d",
                                {want, row.size(), Token.LineNum, Token.ColumnNum});
        FieldValues.push_back(std::move(row));
        NextToken();
        if (Token.TokenType != tktComma) break;
        if (!NextToken() || Token.TokenType != tktLeftParenthesis)
            TokenError(30214, "'(' symbol expected, but '%s' found at line %d, column %d");
    }
    if (!AtEnd()) TokenError(20260, "End of SQL command expected, but '%s' found at line %d, column %d");
}

void EndLendOf(const std::shared_ptr<TCVXTablePool>& Pool, std::unique_ptr<TCVXTable>& Lent);

TCVXSQLInsert::~TCVXSQLInsert() { EndLendOf(TablePool, FLentTable); }

bool TCVXSQLInsert::CanRunAgain(std::vector<TCVXExpression*>& Expressions) {
    if (InternalSelecter) return false;
    for (const auto& row : FieldValues)
        for (const auto& e : row) Expressions.push_back(e.get());
    return true;
}

void TCVXSQLInsert::ParseQuery() {
    if (!IsWord(rwSELECT)) TokenError(30156, "SQL token expected, but '%s' found at line %d, column %d");
    InternalSelecter = std::make_unique<TCVXSQLUnion>(LLex, LQuery);
    InternalSelecter->Parse();
    CurrentToken();
}

void TCVXSQLInsert::ExecSQL(TCVXDataSet& Query, bool IsRoot, bool, bool&) {
    RowsAffected = 0;
    if (InternalSelecter) {
        TSQLTableAccess access(Query, Table, "TEMP_DB");
        TCVXTable& t = access.Table();
        t.Open();
        InsertQueryRows(Query, IsRoot, t);
        return;
    }
    // The table comes as UPDATE's does, without its view: a prepared
    // statement takes the one its last run kept open, so that a run of a
    // one-row INSERT neither reads the table's definitions nor takes the
    // locks an opening takes.
    TChangedRows target(Query, Table, TablePool, &FLentTable);
    TCVXTable& t = target.Table();
    // A refused row takes back the rows before it: several rows go in as one
    // batch of the table (as the rows of a query do), which a MEMORY table
    // cannot discard, so the statement takes its rows back itself. (A row
    // alone that is refused is not stored: nothing is kept for it.)
    TTakeBack takeBack = FieldValues.size() > 1 ? TTakeBack(t, true) : TTakeBack();
    // (Kept between runs: a one-row INSERT run again takes no memory for it.)
    std::vector<std::int32_t>& fields = FFieldNos;
    // A one-row INSERT's field numbers hold for the table its last run kept:
    // a run that takes that table back looks no name up.
    const bool fieldsKnown = FFieldNosFound && target.TakenBack() && FieldValues.size() == 1;
    FFieldNosFound = false;
    // A table without BLOB or calculated fields takes the rows as direct
    // rows: Post would read each record back and step through the insert
    // state, which nothing here looks at.
    const bool direct = t.CanWriteDirectRows();
    const auto insertRows = [&] {
        // (Ended before a failure takes the rows back, which wants the
        // dataset on its own buffers.)
        const TCVXDataSet::TDirectRowsEnd end(direct ? &t : nullptr, false);
        for (const auto& row : FieldValues) {
            if (!fieldsKnown) {
                fields.clear();
                for (std::size_t i = 0; i < row.size(); ++i) {
                    if (FieldNames.size() == row.size())
                        fields.push_back(FieldNoByName(t, FieldNames[i]));
                    else if (static_cast<std::int32_t>(i) < t.Handle()->VisibleFieldDefs.Count())
                        fields.push_back(static_cast<std::int32_t>(i));
                    else
                        throw ECVXException(20259,
                                            "Number of field names does not equal the number of field values: %d <> %d",
                                            {t.Handle()->VisibleFieldDefs.Count(), row.size()});
                }
            }
            FFieldNosFound = FieldValues.size() == 1;
            const auto fill = [&] {
                for (std::size_t i = 0; i < row.size(); ++i) {
                    const TCVXVariant* v = row[i]->GetValue(true);
                    if (!v) {
                        const TCVXFieldDef& def = t.Handle()->VisibleFieldDefs.GetDef(fields[i]);
                        throw ECVXException(30356, "Parameter Value undefined (FieldName='%s', Type='%s')",
                                            {rtl::AnsiToUnicode(def.Name()), AdvancedFieldTypeToSQLName(def.AdvancedFieldType)});
                    }
                    // A whole number goes into a whole-number column as its
                    // bytes, without a copy of the value made first.
                    const TCVXFieldDef& def = t.Handle()->VisibleFieldDefs.GetDef(fields[i]);
                    if (!v->IsNull() && IsWholeNumberType(v->DataType()) && IsWholeNumberType(def.BaseFieldType))
                        t.Handle()->SetFieldValueOf(*v, fields[i], false,
                                                    const_cast<std::uint8_t*>(t.CurrentRecordBytes()));
                    else
                        AssignValueToField(v, t, fields[i]);
                }
            };
            if (direct)
                InsertDirectRow(t, takeBack, RowsAffected, fill);
            else
                InsertRow(t, takeBack, RowsAffected, fill);
        }
    };
    if (FieldValues.size() > 1) {
        InsertInBatch(t, takeBack, RowsAffected, insertRows);
        return;
    }
    const TTakeBackOnThrow takeBackOnThrow{takeBack, RowsAffected};
    insertRows();
}

void TCVXSQLInsert::InsertQueryRows(TCVXDataSet& Query, bool IsRoot, TCVXTable& Target) {
    // The query's rows are all read into its result table before the first
    // row is written, so a query of the target table itself sees none of
    // the new rows. A query that cannot see them (RowsGoInAsRead) gives its
    // rows as it reads them instead: each goes in as it comes.
    bool readOnly = true;
    struct TAskOnce {
        std::function<bool(TCVXAO&)>& Ask;
        ~TAskOnce() { Ask = nullptr; }
    } askOnce{InternalSelecter->ReadRootWhileRunning};
    InternalSelecter->ReadRootWhileRunning = [&Target](TCVXAO& Root) { return RowsGoInAsRead(Root, Target); };
    InternalSelecter->ExecSQL(Query, IsRoot, false, readOnly);
    TCVXAO* result = InternalSelecter->Result();
    if (!result) throw ECVXException(30202, "Value is Null");
    // An order the run gave the root after all wants the rows gathered.
    if (result->ReadWhileRunning()) {
        const rtl::TStringList* order = result->ResultIndexFieldsList();
        if (order && order->Count() > 0) result->MaterializeNow();
    }
    const std::vector<std::int32_t> columns = VisibleQueryColumns(*result);
    const std::int32_t width = static_cast<std::int32_t>(columns.size());
    const std::int32_t targetWidth = Target.Handle()->VisibleFieldDefs.Count();
    // Each column goes into the listed column of its position, or without a
    // list into the table's field of its position: a query of another width
    // is refused rather than written past the list or the table.
    if ((!FieldNames.empty() && width != static_cast<std::int32_t>(FieldNames.size())) ||
        (FieldNames.empty() && width > targetWidth))
        throw ECVXException(20259, "Number of field names does not equal the number of field values: %d <> %d",
                            {FieldNames.empty() ? targetWidth : static_cast<std::int32_t>(FieldNames.size()), width});
    std::vector<std::int32_t> fields;
    for (std::int32_t i = 0; i < width; ++i)
        fields.push_back(FieldNames.empty() ? i : FieldNoByName(Target, FieldNames[static_cast<std::size_t>(i)]));
    TCVXVariant value;
    TTakeBack takeBack(Target, true);
    // A table written directly takes the rows without its insert state: Post
    // would read each record back, which nothing here looks at.
    if (Target.CanWriteDirectRows()) {
        InsertInBatch(Target, takeBack, RowsAffected,
                      [&] { InsertDirectRows(*result, columns, fields, Target, takeBack, RowsAffected); });
        return;
    }
    const auto copyRows = [&] {
        for (result->First(); !result->Eof(); result->Next()) {
            InsertRow(Target, takeBack, RowsAffected, [&] {
                for (std::int32_t i = 0; i < width; ++i) {
                    result->GetFieldValue(value, columns[static_cast<std::size_t>(i)], true, true);
                    AssignValueToField(&value, Target, fields[static_cast<std::size_t>(i)]);
                }
            });
        }
    };
    InsertInBatch(Target, takeBack, RowsAffected, copyRows);
}

// An optional WHERE condition, then the end of the command (20260 for
// anything left over); nullptr without WHERE.
std::unique_ptr<TCVXExpression> TCVXSQLCommand::ParseWhereToEnd() {
    std::unique_ptr<TCVXExpression> where;
    if (IsWord(rwWHERE)) {
        if (!NextToken()) EndError(30161);
        where = std::make_unique<TCVXExpression>();
        where->ParseForBooleanExpression(LLex, &LQuery);
        CurrentToken();
    }
    if (!AtEnd()) TokenError(20260, "End of SQL command expected, but '%s' found at line %d, column %d");
    return where;
}

// --- UPDATE ---------------------------------------------------------------------------------

void TCVXSQLUpdate::Parse() {
    FRecord.reset();
    if (!NextToken()) EndError(30161);
    if (!(kNamesOrWords & TokenTypeBit(Token.TokenType)))
        TokenError(30217, "Table name expected, but '%s' found at line %d, column %d");
    ParseTableReference(Table);
    if (AtEnd()) EndError(30161);
    if (!IsWord(rwSET)) TokenExpected(30220, "SET");
    if (!NextToken()) EndError(30223);
    // A column at the current token; only the table's own name may qualify it.
    const auto columnName = [&] {
        rtl::String column = NameOf(Token);
        TToken next;
        if (LLex.LookNextToken(next) && next.TokenType == tktDot && rtl::SameTextAscii(column, Table.TableName)) {
            NextToken();
            if (!NextToken()) EndError(30223);
            column = NameOf(Token);
        }
        return column;
    };
    if (Token.TokenType == tktLeftParenthesis) {
        // SET (a, b) = (SELECT x, y ...)
        while (true) {
            if (!NextToken()) EndError(30223);
            FieldNames.push_back(columnName());
            if (!NextToken()) EndError(30223);
            if (Token.TokenType != tktComma) break;
        }
        if (Token.TokenType != tktRightParenthesis) TokenExpected(30494, ")");
        if (!NextToken() || !IsSymbol(Token, u"=")) TokenExpected(30495, "=");
        NextToken();
        FieldValuesSubqueryExpr = std::make_unique<TCVXExpression>();
        FieldValuesSubqueryExpr->ParseForRowSubqueryExpression(LQuery, LLex);
        CurrentToken();
        if (FieldValuesSubqueryExpr->IsEmpty()) TokenExpected(30194, "SELECT");
        IsFieldValuesSubquery = true;
        Where = ParseWhereToEnd();
        return;
    }
    while (true) {
        const rtl::String column = columnName();
        if (!NextToken() || !IsSymbol(Token, u"=")) TokenExpected(30221, "=");
        if (!NextToken()) EndError(30223);
        const TToken start = Token;
        auto e = std::make_unique<TCVXExpression>();
        e->ParseForValueExpression(LLex, &LQuery);
        CurrentToken();
        if (!e->Root()) {
            Token = start;
            TokenError(30357, "Error parsing parameter '%s' at line %d, column %d");
        }
        FieldNames.push_back(column);
        FieldValues.push_back(std::move(e));
        if (AtEnd() || IsWord(rwWHERE)) break;
        if (Token.TokenType != tktComma) TokenExpected(30222, ",");
        if (!NextToken()) EndError(30223);
    }
    Where = ParseWhereToEnd();
}

namespace {
// Copies From into To, which owns its bytes afterwards. To keeps its buffer
// where the sizes agree: an UPDATE copies each SET value of every row, and
// the values of one column have one size from row to row.
void KeepValue(TCVXVariant& To, const TCVXVariant& From) {
    if (From.IsNull())
        To.Clear(From.DataType());
    else
        To.SetData(From.pData(), From.DataSize(), From.DataType(), true);
}
}  // namespace

namespace {
// A SET value of the shape f + n or f - n (f an INTEGER column of the
// table, n an integer constant) for an INTEGER column, computed on the bytes
// of the record as read into the record being written, as the expression
// computes it: the sum wraps in 32 bits and a NULL f gives NULL.
struct TStoredIncrement {
    std::int32_t From = -1, To = -1;  // FieldDefs numbers; To < 0: not of that shape
    std::int32_t FromOffset = 0, ToOffset = 0;
    std::int32_t Add = 0;

    void Apply(const std::uint8_t* Old, std::uint8_t* Row) const {
        if (IsFieldNull(Old, From)) {
            SetFieldNull(Row, To, true);
            return;
        }
        std::int32_t v;
        std::memcpy(&v, Old + FromOffset, sizeof v);
        v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + static_cast<std::uint32_t>(Add));
        std::memcpy(Row + ToOffset, &v, sizeof v);
        SetFieldNull(Row, To, false);
    }
};

// The integer constant of Node (a constant, or a negated constant) when it
// is one the sum takes as a 32-bit integer.
bool IncrementConstant(TCVXExprNode& Node, std::int32_t& Value) {
    bool negate = false;
    TCVXExprNode* n = &Node;
    if (dynamic_cast<TCVXExprNodeArithmetic*>(n) && n->Operator == doSUB && n->ChildCount() == 1) {
        negate = true;
        n = &n->Child(0);
    }
    auto* constant = dynamic_cast<TCVXExprNodeConst*>(n);
    if (!constant || constant->Value.IsNull()) return false;
    const TCVXBaseFieldType type = constant->Value.DataType();
    if (type != bftSignedInt32 && type != bftSignedInt16 && type != bftSignedInt8) return false;
    const std::int64_t v = constant->Value.AsInt64();
    // The lowest integer negated raises in the expression: left to it.
    if (v <= INT32_MIN || v > INT32_MAX) return false;
    Value = static_cast<std::int32_t>(negate ? -v : v);
    return true;
}

// The increment Value computes for the visible field Target, if it is one.
TStoredIncrement CompileIncrement(const TCVXExpression& Value, const ICVXExprRecord& Record, const TCVXCursor& Cursor,
                                  std::int32_t Target) {
    TStoredIncrement inc;
    auto* sum = dynamic_cast<TCVXExprNodeArithmetic*>(Value.Root());
    if (!sum || sum->Operator != doADD || sum->ChildCount() != 2) return inc;
    auto* field = dynamic_cast<TCVXExprNodeField*>(&sum->Child(0));
    std::int32_t add = 0;
    if (!field || field->Record() != &Record || field->FGetFromParent || !IncrementConstant(sum->Child(1), add))
        return inc;
    const TCVXFieldDefs& visible = Cursor.VisibleFieldDefs;
    const std::int32_t from = field->FieldNo();
    if (from < 0 || from >= visible.Count() || Target < 0 || Target >= visible.Count()) return inc;
    const std::int32_t fromNo = visible.GetDef(from).FieldNoReference, toNo = visible.GetDef(Target).FieldNoReference;
    if (fromNo < 0 || fromNo >= Cursor.FieldDefs.Count() || toNo < 0 || toNo >= Cursor.FieldDefs.Count()) return inc;
    const TCVXFieldDef& fromDef = Cursor.FieldDefs.GetDef(fromNo);
    const TCVXFieldDef& toDef = Cursor.FieldDefs.GetDef(toNo);
    if (field->BaseFieldType() != bftSignedInt32 || fromDef.BaseFieldType != bftSignedInt32 ||
        toDef.BaseFieldType != bftSignedInt32 || fromDef.MemoryDataSize != 4 || toDef.MemoryDataSize != 4)
        return inc;
    inc.From = fromNo;
    inc.To = toNo;
    inc.FromOffset = fromDef.MemoryOffset;
    inc.ToOffset = toDef.MemoryOffset;
    inc.Add = add;
    return inc;
}
}  // namespace

namespace {
// A SET value that is the same for every row (a constant, a parameter, or
// an expression of them such as -4 or :p * 2) for a whole-number column
// whose bytes fill its slot: the bytes and NULL
// state the first row got, copied into each later row instead of casting
// the value again.
struct TStoredConstant {
    std::int32_t To = -1;  // FieldDefs number; < 0: not of that kind
    std::int32_t Offset = 0, Size = 0;
    bool Null = false;
    std::array<std::uint8_t, 8> Bytes{};

    void Apply(std::uint8_t* Row) const {
        if (!Null) std::memcpy(Row + Offset, Bytes.data(), static_cast<std::size_t>(Size));
        SetFieldNull(Row, To, Null);
    }
};

bool ReadsNoColumn(const TCVXExprNode& Node) {
    if (dynamic_cast<const TCVXExprNodeField*>(&Node)) return false;
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (!ReadsNoColumn(Node.Child(i))) return false;
    return true;
}

// Whether Value, evaluated for the first row, gave what it gives every row:
// it reads no column, and each scalar subquery in it reads no row of the
// table changed (SET f = (SELECT MAX(f) FROM t0) + 1). Such a subquery ran
// once, for the first row, and keeps its value for the statement's run, so
// the first row's bytes are what the expression would give the others.
bool SameForEveryRowOfRun(const TCVXExprNode& Root) {
    return SameForEveryRow(Root) || (ReadsNoColumn(Root) && KeyWhileQueryRuns(Root));
}

// What Value stored into the visible field Target of Row (just written by
// the statement's own path), if Value is the same for every row.
TStoredConstant TakeStoredConstant(const TCVXExpression& Value, const TCVXCursor& Cursor, std::int32_t Target,
                                   const std::uint8_t* Row) {
    TStoredConstant c;
    const TCVXExprNode* root = Value.Root();
    if (!root || !SameForEveryRowOfRun(*root)) return c;
    const TCVXFieldDefs& visible = Cursor.VisibleFieldDefs;
    if (Target < 0 || Target >= visible.Count()) return c;
    const std::int32_t no = visible.GetDef(Target).FieldNoReference;
    if (no < 0 || no >= Cursor.FieldDefs.Count()) return c;
    const TCVXFieldDef& def = Cursor.FieldDefs.GetDef(no);
    const TCVXBaseFieldType type = def.BaseFieldType;
    if (type < bftSignedInt8 || type > bftUnsignedInt32 || def.MemoryDataSize != GetDataSize(type, 0) ||
        def.MemoryDataSize <= 0 || def.MemoryDataSize > static_cast<std::int32_t>(c.Bytes.size()))
        return c;
    c.To = no;
    c.Offset = def.MemoryOffset;
    c.Size = def.MemoryDataSize;
    c.Null = IsFieldNull(Row, no);
    if (!c.Null) std::memcpy(c.Bytes.data(), Row + c.Offset, static_cast<std::size_t>(c.Size));
    return c;
}
}  // namespace

bool TCVXSQLUpdate::CanRunAgain(std::vector<TCVXExpression*>& Expressions) {
    if (IsFieldValuesSubquery) return false;
    for (const auto& e : FieldValues) Expressions.push_back(e.get());
    if (Where) Expressions.push_back(Where.get());
    return true;
}

// A table lent to the statement between its runs goes back to the pool.
void EndLendOf(const std::shared_ptr<TCVXTablePool>& Pool, std::unique_ptr<TCVXTable>& Lent) {
    if (!Pool) return;
    try {
        Pool->EndLend(Lent);
    } catch (...) {
    }
}

TCVXSQLUpdate::~TCVXSQLUpdate() { EndLendOf(TablePool, FLentTable); }

void TCVXSQLUpdate::ExecSQL(TCVXDataSet& Query, bool, bool, bool&) {
    RowsAffected = 0;
    TSQLQueryDatabase database(Query);
    TChangedRows changed(Query, Table, TablePool, &FLentTable);
    TCVXTable& t = changed.Table();
    // The columns, and the columns the SET values read, are looked up by
    // name again only in a table other than the last run's.
    const bool sameTable = changed.TakenBack();
    if (!FRecord || !sameTable) {
        FFieldsFound = false;
        FValuesBound = false;
        FRecord = std::make_unique<TDataSetExprRecord>(t, Table.TableName, Table.Alias);
    }
    TDataSetExprRecord& record = *FRecord;
    // (The lists are the statement's, kept from run to run so that a
    // prepared statement's runs allocate none.)
    std::vector<std::int32_t>& fields = FFields;
    if (!FFieldsFound) {
        fields.clear();
        for (const rtl::String& n : FieldNames) fields.push_back(FieldNoByName(t, n));
        FFieldsFound = true;
    }
    if (FValuesBound) {
        // Bound to this record already: only this run's constants take the
        // types of the columns they meet, as a binding makes them.
        for (auto& e : FieldValues)
            if (e->Root()) e->Root()->AdjustConstTypes();
    } else {
        for (auto& e : FieldValues) e->AssignCursor(&record);
        // A subquery binds its own rows at every run.
        FValuesBound = !FieldValuesSubqueryExpr && std::none_of(FieldValues.begin(), FieldValues.end(), [](const auto& e) {
                           return e->Root() && HoldsSubquery(*e->Root());
                       });
    }
    if (FieldValuesSubqueryExpr) FieldValuesSubqueryExpr->AssignCursor(&record);
    const TKeptRows keptRows{FRows};
    SelectRows(changed, Where.get(), FParseMoved, FRows);
    const std::vector<TCVXPageItemID>& rows = FRows;
    std::vector<TCVXVariant>& values = FValues;
    if (values.size() != fields.size()) values = std::vector<TCVXVariant>(fields.size());
    struct TLetGoOfLongValues {
        std::vector<TCVXVariant>& Values;
        ~TLetGoOfLongValues() {
            if (std::any_of(Values.begin(), Values.end(),
                            [](const TCVXVariant& v) { return v.IsBlobDataType() || v.DataSize() > 64; }))
                Values.clear();
        }
    } letGoOfLongValues{values};
    // A table without BLOB or calculated fields takes the new values into a
    // copy of the record read for the change, which is stored without the
    // edit state and without reading the record again.
    const bool direct = t.CanWriteDirectRows();
    // SET values of the shape f + n, computed on the record's bytes from the
    // second row on (the first goes through the expressions, so whatever they
    // settle on their first run is settled); none found before then.
    std::vector<TStoredIncrement> increments;
    const auto incremented = [&increments](std::size_t f) { return !increments.empty() && increments[f].To >= 0; };
    // SET values the same for every row, stored from the second row on as
    // the first row's bytes (none found before then).
    std::vector<TStoredConstant> constants;
    const auto constant = [&constants](std::size_t f) { return !constants.empty() && constants[f].To >= 0; };
    bool incrementsFound = FieldValuesSubqueryExpr || !direct;
    // (A single row leaves nothing to take back: the table is not asked.)
    TTakeBack takeBack = rows.size() > 1 ? TTakeBack(t) : TTakeBack();
    if (direct) takeBack.Expect(rows.size(), true);
    // A disk table whose SET values are all such sums or such constants of
    // INTEGER columns takes the rows after the first at once, each changed
    // on its stored bytes where the table finds that the change can be made
    // so (storedFrom: the first of the rows so changed); otherwise they go on
    // one by one.
    // (A single row has nothing after it: no cursor is looked into for it.)
    auto* local = direct && !FieldValuesSubqueryExpr && rows.size() > 1 ? dynamic_cast<TCVXLocalCursor*>(t.Handle())
                                                                       : nullptr;
    auto* const disk = local ? dynamic_cast<TCVXDiskTableData*>(local->TableData) : nullptr;
    std::vector<TCVXDiskTableData::TStoredIncrement> stored;
    std::size_t storedFrom = rows.size();
    bool tryStored = false;
    // A row whose new values are the ones it holds (SET status = 'done' run
    // again over a range, most of it done before) is not written: its page
    // would be journaled, written and flushed for nothing. Only where no
    // other process takes record locks (a post of the row would have locked
    // it, and found whether another changed it), on a stored table of a file
    // open for writing, and where the checks a post makes of the new record
    // hold for it; otherwise it is posted as ever, to fail as it would. The
    // row counts as changed all the same.
    auto* const sameCheck = direct ? ExactOrDynamicCast<TCVXLocalCursor>(t.Handle()) : nullptr;
    const bool keepUnchanged =
        sameCheck && !sameCheck->Temporary && !t.ReadOnly() &&
        (ExactOrDynamicCast<TCVXDiskTableData>(sameCheck->TableData) ||
         ExactOrDynamicCast<TCVXMemoryTableData>(sameCheck->TableData)) &&
        sameCheck->DatabaseData && !sameCheck->DatabaseData->MultiUser && !sameCheck->DatabaseData->ReadOnly;
    std::vector<const data::TField*> required;
    if (keepUnchanged)
        for (int f = 0; f < t.Fields().Count(); ++f) {
            const data::TField& field = t.Fields()[f];
            if (field.Required && !field.ReadOnly && field.FieldKind == data::fkData) required.push_back(&field);
        }
    const auto unchanged = [&](std::size_t i) {
        const std::uint8_t* old = t.DirectEditOld();
        if (!old || std::memcmp(old, t.DirectEditRow(), t.DirectRowSize()) != 0) return false;
        if (std::any_of(required.begin(), required.end(), [](const data::TField* f) { return f->IsNull(); }))
            return false;
        TCVXBaseConstraintManager* constraints = sameCheck->TableData->ConstraintManager();
        if (!constraints) return true;
        try {
            // The key is the stored one: the unique indexes hold for it.
            const std::int32_t session = sameCheck->Session ? sameCheck->Session->SessionID : 0;
            return constraints->CheckConstraints(session, t.DirectEditRow(), old, false, rows[i], false, false);
        } catch (...) {
            return false;
        }
    };
    // A whole number for a whole-number column is written into the row
    // without being cast in place: the value kept for the next row keeps its
    // type and size, so taking that row's value allocates nothing (a cast of
    // a 64-bit parameter into an INTEGER column shrank it, and the next row's
    // value took a new buffer and was cast into another). One the column
    // cannot hold goes the usual way, to fail as it does.
    const auto whole = [](TCVXBaseFieldType Type) { return Type >= bftSignedInt8 && Type <= bftUnsignedInt32; };
    const auto wholeInto = [&](std::size_t f) {
        return !values[f].IsNull() && whole(values[f].DataType()) &&
               whole(t.Handle()->VisibleFieldDefs.GetDef(fields[f]).BaseFieldType);
    };
    RowsAffected = RunRows(t, rows.size(), kUpdateAttempts, takeBack, [&](std::size_t i) {
        if (i == 0) {
            // Every attempt starts over.
            storedFrom = rows.size();
            tryStored = disk != nullptr;
        } else if (i >= storedFrom) {
            return;
        } else if (tryStored) {
            tryStored = false;
            stored.clear();
            for (std::size_t f = 0; f < fields.size(); ++f)
                if (incremented(f)) {
                    stored.push_back({increments[f].From, increments[f].To, increments[f].Add});
                } else if (constant(f) && constants[f].Size == 4) {
                    // The first row's bytes, as every later row takes them.
                    TCVXDiskTableData::TStoredIncrement set{-1, constants[f].To, 0, true, constants[f].Null};
                    std::memcpy(&set.Add, constants[f].Bytes.data(), 4);
                    stored.push_back(set);
                }
            if (stored.size() == fields.size() &&
                disk->IncrementStoredRecords(*t.Handle(), std::span(rows).subspan(i), stored)) {
                storedFrom = i;
                return;
            }
        }
        if (direct)
            t.GoToDirect(rows[i]);
        else
            changed.GoTo(rows[i]);
        // Every value is read from the row as it was: SET a = b, b = a swaps.
        if (FieldValuesSubqueryExpr) FieldValuesSubqueryExpr->ResetSubqueryFieldValues();
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (incremented(f) || constant(f)) continue;
            const TCVXVariant* v = FieldValuesSubqueryExpr
                                       ? FieldValuesSubqueryExpr->GetSubqueryFieldValue(static_cast<std::int32_t>(f))
                                       : FieldValues[f]->GetValue(true);
            if (!v) throw ECVXException(30359, "Value is Null");
            KeepValue(values[f], *v);
        }
        if (direct) {
            t.BeginDirectEdit();
            try {
                for (std::size_t f = 0; f < fields.size(); ++f) {
                    if (incremented(f))
                        increments[f].Apply(t.DirectEditOld(), t.DirectEditRow());
                    else if (constant(f))
                        constants[f].Apply(t.DirectEditRow());
                    else if (wholeInto(f))
                        t.Handle()->SetFieldValueOf(values[f], fields[f], false, t.DirectEditRow());
                    else
                        StoreValueInField(values[f], t, fields[f]);
                }
                // Taken from the first row as written, for the rows after it.
                if (!incrementsFound && i + 1 < rows.size()) {
                    constants.resize(fields.size());
                    for (std::size_t f = 0; f < fields.size(); ++f)
                        constants[f] = TakeStoredConstant(*FieldValues[f], *t.Handle(), fields[f], t.DirectEditRow());
                }
            } catch (...) {
                t.CancelDirectEdit();
                throw;
            }
            // Kept for a take-back all the same: it counts the rows posted.
            if (takeBack.Active()) takeBack.Changing(rows[i], t.DirectEditOld());
            if (keepUnchanged && unchanged(i))
                t.CancelDirectEdit();
            else
                t.PostDirectEdit();
            // Compiled for the rows after the first: a single row needs none.
            if (!incrementsFound && i + 1 < rows.size()) {
                incrementsFound = true;
                increments.resize(fields.size());
                for (std::size_t f = 0; f < fields.size(); ++f)
                    increments[f] = CompileIncrement(*FieldValues[f], record, *t.Handle(), fields[f]);
            }
            return;
        }
        t.Edit();
        try {
            for (std::size_t f = 0; f < fields.size(); ++f) AssignValueToField(&values[f], t, fields[f]);
            t.Post();
        } catch (...) {
            t.Cancel();
            throw;
        }
    });
}

// --- DELETE ---------------------------------------------------------------------------------

void TCVXSQLDelete::Parse() {
    if (AtEnd()) EndError(30224);
    if (!NextToken()) EndError(30224);
    if (!IsWord(rwFROM)) TokenExpected(30184, "FROM");
    if (!NextToken()) EndError(30161);
    ParseTableReference(Table);
    Where = ParseWhereToEnd();
}

bool TCVXSQLDelete::CanRunAgain(std::vector<TCVXExpression*>& Expressions) {
    if (Where) Expressions.push_back(Where.get());
    return true;
}

TCVXSQLDelete::~TCVXSQLDelete() { EndLendOf(TablePool, FLentTable); }

void TCVXSQLDelete::ExecSQL(TCVXDataSet& Query, bool, bool, bool&) {
    RowsAffected = 0;
    TSQLQueryDatabase database(Query);
    TChangedRows changed(Query, Table, TablePool, &FLentTable);
    TCVXTable& t = changed.Table();
    const TKeptRows keptRows{FRows};
    SelectRows(changed, Where.get(), FParseMoved, FRows);
    const std::vector<TCVXPageItemID>& rows = FRows;
    // Without BLOB or calculated fields a row is read once and deleted as
    // read, the cursor left to be positioned anew.
    const bool direct = t.CanWriteDirectRows();
    // (A single row leaves nothing to take back: the table is not asked.)
    TTakeBack takeBack = rows.size() > 1 ? TTakeBack(t) : TTakeBack();
    if (direct) takeBack.Expect(rows.size(), false);
    // The rows after the first of a disk table go at once, each read from
    // its page as it is deleted (storedTo: the end of the rows so deleted).
    // Outside a transaction the batch takes back a failure whole; within one
    // the records are kept for a take-back as the row by row delete keeps
    // them, and those of a failure part way are put back here.
    auto* const local = direct && rows.size() > 1 ? ExactOrDynamicCast<TCVXLocalCursor>(t.Handle()) : nullptr;
    auto* const disk = local ? ExactOrDynamicCast<TCVXDiskTableData>(local->TableData) : nullptr;
    std::size_t storedTo = 0;
    std::function<void(const std::uint8_t*)> keepDeleted;
    if (disk && takeBack.Active()) keepDeleted = [&takeBack](const std::uint8_t* Record) { takeBack.Deleted(Record); };
    RowsAffected = RunRows(t, rows.size(), 1, takeBack, [&](std::size_t i) {
        if (i == 0) {
            storedTo = 0;
        } else if (i < storedTo) {
            return;
        } else if (i == 1 && disk) {
            const std::size_t keptBefore = takeBack.DeletedCount();
            try {
                storedTo = 1 + disk->DeleteStoredRecords(*t.Handle(), std::span(rows).subspan(1), keepDeleted);
            } catch (...) {
                if (takeBack.Active()) takeBack.TakeBackDeletedFrom(keptBefore);
                throw;
            }
            if (storedTo > 1) return;
        }
        if (direct) {
            t.DeleteDirect(rows[i]);
            if (takeBack.Active()) takeBack.Deleted(t.DirectRow());
            return;
        }
        changed.GoTo(rows[i]);
        t.Delete();
    });
}

}  // namespace dbengine
