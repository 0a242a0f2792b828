#pragma once
// The relational operators a query runs as: a tree of TCVXAO nodes (tables,
// joins, unions, table expressions, groupings, top-rows limits). The
// statement layer builds the tree bottom-up, hands each node its filter,
// select list, requested order, row limit and INTO target, then executes the
// root. Executing a node executes its inputs, then materialises it: its rows
// are written into a result table (a TCVXTable, temporary in "TEMP" unless it
// is the INTO target), after which the node is read like that table and its
// inputs are gone.
//
// Columns of a node are field links: each reads its value from exactly one
// source, an expression, a dataset field or a column of an input operator.
// Columns nobody references stay hidden: they are not stored in result
// tables and cannot be read by name.
//
// Expressions read a node's columns through its record view (ExprRecord),
// bound with AssignAO. Conditions reach a node only through SetFilter; a
// table node hands its filter to its table as an SQL filter whose
// ScanExpression is the filter itself, so index-scan planning can take parts
// out of it there.
//
// Ownership: a node owns its inputs, its result table (dropped when
// temporary), its filter, its expression links and its order lists; freeing
// the root frees the tree. A select-list item's ValueExpr belongs to the
// caller until an operator takes it (the item's pointer is then cleared).
//
// Materialisation (CVXMaterialize.cpp): result tables of an encrypted
// database stay in memory or in the encrypted spill store of "TEMP"; they
// never reach a plain temporary file.

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/components/CVXTable.h"
#include "dbengine/sql/CVXExpressions.h"
#include "dbengine/sql/CVXRowKeys.h"
#include "dbengine/storage/CVXArrays.h"
#include "dbengine/storage/CVXTypes.h"
#include "dbengine/storage/CVXVariant.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

class ICVXRecordCondition;
class TCVXAO;
class TCVXStoredComparison;
class TCVXCursor;
class TCVXLocalCursor;

// One item of a select list, a GROUP BY list, a join's column list or a
// CORRESPONDING BY list.
struct TCVXSelectListItem {
    rtl::String TableName;  // qualifier as written, empty when none
    bool AllFields = false;  // a star (of TableName when given)
    rtl::String FieldName;
    bool IsExpression = false;
    bool IsDuplicatedField = false;
    TCVXExpression* ValueExpr = nullptr;  // see the ownership note above
    rtl::String Pseudonym;  // the AS alias, empty when none
};

// A growable list of select-list items (copies; expressions not duplicated).
class TCVXFields {
public:
    void Append(const TCVXSelectListItem& Item) { Items.push_back(Item); }
    std::int32_t ItemCount() const { return static_cast<std::int32_t>(Items.size()); }
    std::vector<TCVXSelectListItem> Items;
};

// One column of an operator.
struct TCVXFieldLink {
    rtl::String FieldName;    // stored name in this operator
    rtl::String DisplayName;  // shown name (alias), empty until the select list sets it
    TCVXAdvancedFieldType FieldType = aftUnknown;
    std::int32_t FieldPrecision = 0;
    std::int32_t FieldSize = 0;
    std::uint8_t BLOBCompressionAlgorithm = 0;
    std::uint8_t BLOBCompressionMode = 0;
    std::int32_t BLOBBlockSize = 102400;
    TCVXAO* AO = nullptr;           // input operator the value comes from (Dataset nil)
    TCVXTable* Dataset = nullptr;   // dataset read directly; not owned
    bool IsHidden = false;
    std::int32_t FieldNo = 0;       // column of AO, or field of Dataset
    bool IsExpression = false;
    bool IsAggregate = false;
    std::unique_ptr<TCVXExpression> Expr;  // owned
};

// The result table of an operator: a table that can show a projection of its
// stored fields (under aliases) and test a record being inserted against its
// unique indexes without raising.
class TCVXResultTable : public TCVXTable {
public:
    TCVXResultTable() { ++Made; }
    // Result tables made on this thread (a measure for tests).
    static inline thread_local std::uint64_t Made = 0;
    // Applied at the next opening; empty lists show every stored field.
    void SetProjection(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AliasList);
    bool HasProjection() const { return FProjected; }
    // False when the record being inserted would break a unique index.
    bool CheckInsertConstraints();
    // The number of index definitions the table's cursor had when it was
    // opened for a query (-1: not kept between runs).
    std::int32_t OpenedIndexCount = -1;

protected:
    std::unique_ptr<TCVXCursor> CreateHandle() override;

private:
    rtl::TStringList FFieldNames, FAliases;
    bool FProjected = false;
};

// The base tables a prepared query keeps open between its runs, so that the
// next run positions them again instead of opening them anew (opening a disk
// table reads its definitions and takes its files and locks each time).
// Kept is only a stored table of a disk database used by this process alone
// (not multi-user), and only when the run left it as a fresh opening would
// be: no index order, range, DISTINCT view, filter or projection, no new
// index. Before anything opens a table exclusively, changes its indexes or
// fields, creates, drops, empties or renames it, every kept table of that
// name is closed (ICVXIdleCursorKeeper); a kept table whose definitions no
// longer match its table's is never used again.
//
// Concurrency: all pools share one lock. Ownership: the pool owns the tables
// it keeps; the query statement owns the pool, operators only point at it.
class TCVXTablePool : public std::enable_shared_from_this<TCVXTablePool> {
public:
    TCVXTablePool();
    ~TCVXTablePool();
    TCVXTablePool(const TCVXTablePool&) = delete;
    TCVXTablePool& operator=(const TCVXTablePool&) = delete;

    // A kept open table of that session, database and name, handed over;
    // nullptr when there is none.
    std::unique_ptr<TCVXResultTable> Take(const rtl::String& SessionName, const rtl::String& DatabaseName,
                                          const rtl::String& TableName);
    // Keeps Table when it can serve the next run as it is; closes and frees it otherwise.
    void Return(std::unique_ptr<TCVXTable> Table);
    // Closes and frees the kept tables of that name (all of them when empty).
    void Release(const rtl::String& TableName);
    std::size_t KeptCount() const;
    // How many times, in this process, a table some pool kept was about to
    // be dropped, emptied, renamed, opened exclusively or given other fields
    // or indexes: what a statement learned of the tables it gave back to a
    // pool holds while this stays, and while they stayed kept (Return closed
    // none of them: TablesNotKept, in this process, did not move).
    static std::uint64_t DefinitionChanges();
    static std::uint64_t TablesNotKept();

    // A table a kept tree's node holds between its runs (CVXKeptTree.cpp)
    // stays in the node's Holder, lent: the pool counts and closes it as one
    // of its kept tables (Release closes and frees it through Holder, which
    // it empties) except while the node runs. Lend: the table of Holder,
    // left as Return keeps tables, becomes lent between runs (True); one that
    // cannot serve again is closed and freed instead (False, Holder empty).
    // The node's run takes it with TakeBackLent (False when it was released
    // or its definitions changed meanwhile: Holder is then empty) and gives
    // it back with Lend. EndLend ends the lending of a node that goes away:
    // a table between runs goes into the pool, one in use stays in Holder.
    // HeldAlone: no one but the holder reads or moves the table between its
    // runs (an UPDATE's or DELETE's table, never a result anyone reads), so
    // what Lend found of its state still holds while it is open on the
    // cursor Lend saw; only its definitions are checked again.
    // Order: the index the node's run read the table by; a table still read
    // by it otherwise as Lend keeps tables is lent so, and taken back so
    // (the next run that asks the same order need not switch to it again).
    // Projected: so is a table that shows the node's projection.
    bool Lend(std::unique_ptr<TCVXTable>& Holder, const rtl::String& Order = {}, bool Projected = false);
    bool TakeBackLent(std::unique_ptr<TCVXTable>& Holder, bool HeldAlone = false);
    void EndLend(std::unique_ptr<TCVXTable>& Holder);

    // Result tables of earlier runs, emptied and still open, for a later
    // result with the same columns: a run then neither creates, opens nor
    // drops a temporary table per result. Signature names the columns, the
    // session and the spill setting (ResultTableSignature); only temporary
    // tables without indexes, order, filter, range or projection are kept.
    // TakeSpare: an empty open table of that signature, handed over; nullptr
    // when there is none.
    std::unique_ptr<TCVXTable> TakeSpare(const rtl::String& Signature);
    // Empties Table and keeps it for TakeSpare when it can serve as a fresh
    // result table; closes and drops it otherwise.
    void ReturnSpare(const rtl::String& Signature, std::unique_ptr<TCVXTable> Table);
    std::size_t SpareCount() const;
    // Empties an open result table for its next rows (as ReturnSpare does);
    // False when it cannot serve again (closed, not a plain temporary one,
    // open on another cursor than Reader, or the emptying failed).
    static bool EmptySpare(TCVXTable& Table, const TCVXCursor* Reader = nullptr);

    // The name of the Number-th unnamed computed column of a run (from 0):
    // "Expr" and a GUID made at the first run that asks, the same in every
    // later run. So a prepared statement's result tables have the same
    // columns from run to run, and its spares serve again.
    rtl::String ExpressionName(std::size_t Number);

    // The key sets of a run's DISTINCT, kept emptied with their memory for
    // the next run: memory handed back to the system and taken again is
    // faulted in page by page at every run. TakeKeySet: an empty set, with
    // the room of a kept one if there is one. ReturnKeySet empties Set and
    // keeps it while this pool keeps at most KeySetRoomPerPool bytes and all
    // pools together at most KeySetRoomAllPools; a larger one is freed.
    static constexpr std::size_t KeySetRoomPerPool = std::size_t(16) << 20;
    static constexpr std::size_t KeySetRoomAllPools = std::size_t(64) << 20;
    TCVXRowKeySet TakeKeySet();
    void ReturnKeySet(TCVXRowKeySet Set);
    // The bytes of key set memory kept by this pool, and by all pools.
    std::size_t KeySetRoom() const;
    static std::size_t KeySetRoomOfAllPools();

private:
    struct TSpare {
        rtl::String Signature;
        std::unique_ptr<TCVXTable> Table;
    };
    struct TLent {
        std::unique_ptr<TCVXTable>* Holder;
        TCVXResultTable* Table;
        bool InUse;
        TCVXLocalCursor* Cursor;  // the table's cursor as Lend found it plain
        rtl::String Order;        // the index the table was lent read by (none: stored order)
        bool Projected = false;   // lent showing a projection
        // The table's name, kept here: a holder that let go of the table (or
        // a ReadyToKeep that closed it) leaves Table pointing at freed memory.
        rtl::String Name;
        // The cursor whose copies of the definitions were last found to be
        // its table's, and the table's definition generation then: while
        // it stays, the copies are not walked again.
        const TCVXLocalCursor* DefsCursor = nullptr;
        std::uint64_t DefsGeneration = 0;
    };
    // Keeps the table of Table when it can serve the next run as it is;
    // closes and frees it (Table empty) otherwise.
    static TCVXResultTable* ReadyToKeep(std::unique_ptr<TCVXTable>& Table);
    struct TKeptKeySet {
        TCVXRowKeySet Set;
        std::size_t Room = 0;
    };
    std::vector<std::unique_ptr<TCVXResultTable>> FTables;
    std::vector<TLent> FLent;
    std::vector<TSpare> FSpares;
    std::vector<rtl::String> FExpressionNames;
    std::vector<TKeptKeySet> FKeySets;
    std::size_t FKeySetRoom = 0;
};

// While it lives, the unnamed computed columns of this thread's statement
// take their names from Pool (TCVXTablePool::ExpressionName, counted from 0
// at the scope's start); outside any scope each gets a new "Expr" GUID name.
// Scopes nest: the inner one holds until it ends.
class TCVXExpressionNameScope {
public:
    explicit TCVXExpressionNameScope(TCVXTablePool* Pool);
    ~TCVXExpressionNameScope();
    TCVXExpressionNameScope(const TCVXExpressionNameScope&) = delete;
    TCVXExpressionNameScope& operator=(const TCVXExpressionNameScope&) = delete;

private:
    TCVXTablePool* FPool;
    std::size_t FNext = 0;
    TCVXExpressionNameScope* FOuter;
    friend rtl::String MakeExpressionName();
    friend std::shared_ptr<TCVXTablePool> StatementTablePool();
};

// The name of an unnamed computed column (see TCVXExpressionNameScope).
rtl::String MakeExpressionName();

// The pool of the prepared statement this thread runs (the innermost name
// scope's), or nullptr outside one: a subquery parsed anew at every run of
// the statement keeps its tables there, open from one run to the next.
std::shared_ptr<TCVXTablePool> StatementTablePool();

// The signature a temporary result table with Table's column definitions
// is kept under among a pool's spares (names, types, sizes,
// BLOB settings, session and spill setting).
rtl::String ResultTableSignature(TCVXTable& Table);
// Whether two signatures are the same, compared unit by unit as raw bytes
// (they hold numbers as raw 16-bit units, and a run compares one or two).
bool SameSignature(const rtl::String& A, const rtl::String& B);

// Closes a temporary result table and drops it; a table that cannot be
// dropped goes with the TEMP database.
void DropResultTable(std::unique_ptr<TCVXTable> Table);

// Binds an expression to a node's current row (and, for subqueries, to the
// enclosing query's node and cursor).
void AssignAO(TCVXExpression& Expr, TCVXAO* AO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor);

class TCVXAO {
public:
    // ResultDataset: the node's table (a table node's stored table); when
    // nullptr, a new result table made when first asked for (ResultDataset),
    // or a spare of the pool taken when the node materialises.
    TCVXAO(std::unique_ptr<TCVXAO> LeftAO, std::unique_ptr<TCVXAO> RightAO, const rtl::String& TableName,
           const rtl::String& TableAlias, std::unique_ptr<TCVXTable> ResultDataset = nullptr);
    virtual ~TCVXAO();
    TCVXAO(const TCVXAO&) = delete;
    TCVXAO& operator=(const TCVXAO&) = delete;

    // --- Properties ---
    bool IsMaterialized() const { return FIsMaterialized; }
    std::int32_t FieldCount() const { return FFieldCount; }
    std::int32_t RecordCount() { return GetRecordCount(); }
    TCVXTable* ResultDataset() const { return FResultDataset ? FResultDataset.get() : MakeResultDataset(); }
    // The session of the node's table (ResultDataset), read without making it.
    const rtl::String& ResultSessionName() const {
        return FResultDataset ? FResultDataset->SessionName() : FResultSessionName;
    }
    bool Eof() { return GetEof(); }
    const rtl::String& TableAlias() const { return FTableAlias; }
    void SetTableAlias(const rtl::String& Value) { FTableAlias = Value; }
    // Names this node, the top of a derived table, by Alias: from outside,
    // a column qualified by another name is none of its columns (its inner
    // tables' names are its own query's, as an enclosing query's table of
    // the same name is not one of them). A table node keeps its own alias,
    // by which its filter, the derived table's WHERE, reads its records.
    void NameDerivedTable(const rtl::String& Alias) {
        FDerivedAlias = Alias;
        if (!FIsAOTable) FTableAlias = Alias;
        FIsNamedDerivedTable = !Alias.empty();
    }
    const rtl::String& TableName() const { return FTableName; }
    // A table listed with an alias answers to that alias alone where another
    // entry of its FROM is listed under the table's own name: "d." then
    // names that entry, as in FROM d JOIN d e. Elsewhere it answers to its
    // table's name as well (a subquery's own tables still come before those
    // of the query around it).
    void KnowByAliasOnly() { FKnownByAliasOnly = true; }
    // The table name a qualifier may name this node by: none where it
    // answers to its alias alone.
    rtl::String QualifyingTableName() const { return FKnownByAliasOnly ? rtl::String() : FTableName; }
    // Whether a column qualified by Qualifier may be one of this table's
    // (asked for every name a build resolves, at every node: inline).
    bool IsQualifiedBy(const rtl::String& Qualifier) const {
        return (!FKnownByAliasOnly && rtl::SameUpperCaseW(FTableName, Qualifier)) ||
               rtl::SameUpperCaseW(FTableAlias, Qualifier);
    }
    bool IsAOTable() const { return FIsAOTable; }
    bool IsAOGroupBy() const { return FIsAOGroupBy; }
    bool IsRootAO() const { return FIsRootAO; }
    bool HasSetResultFields() const { return FHasSetResultFields; }
    bool DisableTempFiles() const { return FDisableTempFiles; }
    bool DistinctApplied() const { return FDistinctApplied; }
    const rtl::String& DistinctFields() const { return FDistinctFields; }
    std::int64_t TopRowCount() const { return FTopRowCount; }
    std::int64_t FirstRowNo() const { return FFirstRowNo; }
    // A kept tree's TOP node runs again with the row limit it was built with
    // (storing its rows clears the limit).
    void RestoreRowLimit(std::int64_t FirstRowNo, std::int64_t TopRowCount) {
        FFirstRowNo = FirstRowNo;
        FTopRowCount = TopRowCount;
    }
    TCVXAO* LeftAO() const { return FLeftAO.get(); }
    TCVXAO* RightAO() const { return FRightAO.get(); }
    TCVXExpression* FilterExpr() const { return FFilterExpr.get(); }
    const TCVXIntegerArray& ResultFieldsOrder() const { return FResultFieldsOrder; }
    const TCVXFieldLink& FieldLink(std::int32_t FieldNo) const { return FFieldLinks.at(static_cast<std::size_t>(FieldNo)); }
    TCVXFieldLink& FieldLink(std::int32_t FieldNo) { return FFieldLinks.at(static_cast<std::size_t>(FieldNo)); }
    // The requested result order (nullptr when none).
    const rtl::TStringList* ResultIndexFieldsList() const { return FResultIndexFieldsList.get(); }
    const rtl::TStringList* ResultIndexAscDescFieldsList() const { return FResultIndexAscDescFieldsList.get(); }
    const rtl::TStringList* ResultIndexCaseInsFieldsList() const { return FResultIndexCaseInsFieldsList.get(); }
    // The view expressions read this node's current row through.
    ICVXExprRecord& ExprRecord() { return *FExprRecord; }

    // --- Navigation ---
    void First();
    void Next();
    bool GetEof();
    std::int32_t GetRecordCount();

    // --- Parameters ---
    // Takes the filter, or moves its AND-parts into the filter already set.
    void SetFilter(std::unique_ptr<TCVXExpression> FilterExpr);
    // Hands the node's filter over (the node is then read unfiltered).
    std::unique_ptr<TCVXExpression> TakeFilter() { return std::move(FFilterExpr); }
    void SetResultTable(bool InMemory, bool Immediate, const rtl::String& TableName, const rtl::String& DatabaseName);
    virtual void SetTopRowCount(std::int64_t FirstRowNo, std::int64_t TopRowCount);
    // Only the first Count rows of the node's requested order are ever read
    // (a row limit above it, which SetTopRowCount leaves to that node): a
    // result sorted in memory keeps only those. -1: every row.
    void SetOrderedRowLimit(std::int64_t Count) { FOrderedRowLimit = Count; }
    virtual void SetResultFields(std::vector<TCVXSelectListItem>& FieldRefs, bool bDistinct);
    void SetIndex(const rtl::String& IndexFieldNames, const rtl::String& DescFields,
                  const rtl::String& CaseInsensitiveFields);
    void ApplyDistinct(const rtl::String& DistinctFields);
    // Hands the requested result order (if any) to Target, which then sorts in its place.
    void MoveResultOrderTo(TCVXAO& Target);
    // Where the left input goes once this node stored its rows, instead of
    // being freed (nullptr: freed): a kept set operator keeps its table node
    // while a sorted copy of the table's rows stands in its place.
    void SetLeftInputKeeper(std::unique_ptr<TCVXAO>* Keeper) { FLeftInputKeeper = Keeper; }
    // Forgets the requested result order: the node is read as it comes.
    void DropResultOrder() { FreeResultIndexLists(); }
    // A table node gives its table back to Pool when it is freed (if the pool
    // still exists); any other node takes its temporary result table from
    // the pool's spares and gives it back there.
    void SetTablePool(std::weak_ptr<TCVXTablePool> Pool) { FTablePool = std::move(Pool); }
    // The pool SetTablePool gave this node (for a node made while the tree runs).
    const std::weak_ptr<TCVXTablePool>& TablePoolGiven() const { return FTablePool; }
    // SetTablePool on this node and every node below it but table nodes.
    void SetTablePoolOfTree(const std::weak_ptr<TCVXTablePool>& Pool);
    // A parent that takes a node's rows one by one while the node runs (a
    // grouping or a count over a join) turns this on before Execute: the
    // node's rows are then never written to a result table. The node stays
    // unmaterialised, its inputs alive; its rows are read through First,
    // Next, Eof and its columns, and its own filter (FilterExpr) is the
    // reader's to test. MaterializeNow writes them after all.
    void SetReadWhileRunning(bool Value) { FReadWhileRunning = Value; }
    bool ReadWhileRunning() const { return FReadWhileRunning && !FIsMaterialized; }
    void MaterializeNow();
    // Set on a tree's top node before Execute when its result is read only
    // through the cursor the statement hands the caller, which shows the
    // select list over the stored columns itself: the result table is then
    // not projected (nor unprojected when it goes back to the pool as a spare).
    void SetShownByCallersCursor(bool Value) { FShownByCallersCursor = Value; }
    // --- Running again (the kept tree of a prepared query; CVXKeptTree.cpp) ---
    // Set on a tree's top node before Execute: materialising then keeps the
    // node's inputs and its links to them, so that the tree can run again
    // once HandOverResult has taken its result.
    void SetKeepsInputs(bool Value) { FKeepsInputs = Value; }
    bool KeepsInputs() const { return FKeepsInputs; }
    // The materialised result table in a node of its own, which gives it
    // back to the pool's spares (or drops it) when freed; this node is left
    // unmaterialised and without a result table, to run again.
    std::unique_ptr<TCVXAO> HandOverResult(std::unique_ptr<TCVXAO> Holder = nullptr);
    // For a top node that keeps its inputs: the result table Holder (a node
    // HandOverResult made) holds, emptied, is where the next run stores its
    // rows instead of a spare of the pool. The table, or nullptr when Holder
    // has none of this node's columns.
    TCVXTable* TakeBackResultTable(TCVXAO& Holder);
    // Empties the result table this node holds (one HandOverResult made) for
    // its tree's next run, Reader (the caller's cursor) still open on it;
    // False when it cannot serve again.
    bool EmptyResultForRefill(const TCVXCursor& Reader);
    // A table node whose table goes back to a pool when the node is freed.
    bool KeepsTableInPool() const { return FIsAOTable && !FTablePool.expired(); }
    // The current row of a node read while it runs: the places of its
    // inputs' rows (each input a table or materialised) and which input
    // gives NULLs. GotoRowPlace makes that row current again.
    struct TRowPlace {
        data::TBookmark Left, Right;
        bool LeftNull = false, RightNull = false;
    };
    void GetRowPlace(TRowPlace& Place);
    void GotoRowPlace(const TRowPlace& Place);
    // Whole-number column FieldNo of the current row as GetFieldValue would
    // give it, read straight from the record of the table that holds it
    // (Null set for NULL). False when it cannot tell without GetFieldValue.
    bool ReadWholeNumber(std::int32_t FieldNo, std::int64_t& Number, bool& Null);
    // Rows the operators wrote to result tables on this thread (a measure for tests).
    static inline thread_local std::uint64_t ResultRowsWritten = 0;
    // DISTINCT results that found their repeats by the rows' keys, without
    // a unique index (DistinctKeysDecide; on this thread; tests read it).
    static inline thread_local std::uint64_t ResultsDistinctByKeys = 0;
    // Values of those rows taken one by one (as values, or through the
    // dataset's field copy) rather than as planned record bytes on this
    // thread (a measure for tests).
    static inline thread_local std::uint64_t ResultValuesCopied = 0;
    // Results written from one pass over a table's stored records
    // (FillFromStoredRecords) on this thread (a measure for tests).
    static inline thread_local std::uint64_t ResultsFromStoredRecords = 0;
    // Rows a DISTINCT result's unique index was asked about on this thread
    // (a measure for tests; rows the values' keys decide alone add none).
    static inline thread_local std::uint64_t DistinctIndexChecks = 0;
    // Result tables created (not taken as spares or refilled) on this thread
    // (a measure for tests).
    static inline thread_local std::uint64_t ResultTablesCreated = 0;
    // Indexes made on result tables for their order on this thread (a measure for tests).
    static inline thread_local std::uint64_t ResultIndexesMade = 0;
    // Pairs of rows the in-memory sort of results compared value by value on
    // this thread (a measure for tests; rows sorted by their keys add none).
    static inline thread_local std::uint64_t ResultRowCompares = 0;

    // --- Execution ---
    virtual void Execute(bool IsRootAO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor);
    // Never raise on a table's failure: they answer False.
    virtual bool OpenTables();
    virtual bool CloseTables();
    virtual bool LockTables();
    virtual bool UnlockTables();

    // --- Columns ---
    std::int32_t FieldExists(const rtl::String& FieldName, const rtl::String& TableName, bool Unhide,
                             TCVXIntegerArray* FieldNumbers, bool UnhideChildrenOnly, bool ScanOnlyVisibleFields);
    // FieldExists as this node's own expressions read its row: a derived
    // table's shown columns first, then its inner names.
    std::int32_t OwnRowFieldExists(const rtl::String& FieldName, const rtl::String& TableName,
                                   TCVXIntegerArray& FieldNumbers);
    bool IsNamedDerivedTable() const { return FIsNamedDerivedTable; }
    void MakeFieldNamesUnique();
    // Name, or Name_1, Name_12, ... : the first that no link has as its FieldName.
    rtl::String UniqueFieldName(const rtl::String& Name) const;
    bool FindFieldInFieldLinks(const rtl::String& FieldName, std::int32_t& FieldNo) const;
    rtl::String GetFieldName(std::int32_t FieldNo, bool ApplyOrderBy);
    rtl::String GetFieldNameByColumnName(const rtl::String& ColumnName) const;
    rtl::String GetFieldNameByColumnNo(std::int32_t ColumnNo) const;
    rtl::String GetFieldNameByVisibleNumber(std::int32_t VisibleFieldNo) const;
    std::int32_t GetFieldNoByVisibleNumber(std::int32_t VisibleFieldNo) const;
    TCVXAdvancedFieldType GetFieldType(std::int32_t FieldNo) const;
    std::int32_t GetFieldSize(std::int32_t FieldNo) const;
    std::int32_t GetFieldPrecision(std::int32_t FieldNo) const;
    void GetFieldValue(TCVXVariant& Value, std::int32_t FieldNo, bool bCopy, bool AccessToHidden);
    void CopyFieldValue(std::int32_t SrcFieldNo, std::int32_t DestFieldNo);
    bool GetFieldDatsetAndFieldNo(std::int32_t FieldNo, TCVXTable*& SrcFieldDatset,
                                  std::int32_t& SrcFieldDatasetFieldNo);
    // Where GetFieldValue reads column FieldNo from this node's own link to a
    // dataset (not through another node, not computed): that dataset, with
    // the column's position among its cursor's FieldDefs; nullptr otherwise.
    TCVXTable* StoredFieldSource(std::int32_t FieldNo, std::int32_t& CursorFieldNo) const;

    // --- Sort keys (text form <-> three lists) ---
    static void ParseSortSpec(const rtl::String& IndexFieldNames, const rtl::String& DescFields,
                              const rtl::String& CaseInsensitiveFields, rtl::TStringList& FieldNamesList,
                              rtl::TStringList& AscDescList, rtl::TStringList& CaseInsList);
    static void FormatSortSpec(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                               const rtl::TStringList& CaseInsList, rtl::String& IndexFieldNames,
                               rtl::String& DescFields, rtl::String& CaseInsFields);

protected:
    virtual void InternalFirst() {}
    virtual void InternalNext() {}
    virtual bool InternalGetEof() { return false; }
    virtual std::int32_t InternalGetRecordCount();
    virtual bool IsAOJoin() const { return false; }
    // Whether the right input stands on the row the node gives while it runs
    // (False where a join only counts that input's rows and never goes to
    // them): only then is its place part of the node's row place.
    virtual bool RightRowPlaced() const { return true; }
    // A join's ON clause beyond its join columns: it reads input columns the
    // join need not show.
    virtual bool HasJoinCondition() const { return false; }
    // Inner and full outer joins answer True: Execute puts the smaller input on the left.
    virtual bool SwapInputsBySize() { return false; }
    virtual void SwapInputs();
    // A grouping node makes its second cursor here (with OpenGroupingCursor)
    // once its input is executed, and frees it after materialising.
    virtual void PrepareGroupingCursor() {}
    // Called once the inputs are executed, just before materialising.
    virtual void InputsExecuted() {}
    virtual void FreeGroupingCursor() {}
    // A second, read-only cursor over the left input's result table, reading
    // it as that table does (its DISTINCT, else its index); 10304 when it
    // cannot be opened.
    std::unique_ptr<TCVXTable> OpenGroupingCursor();
    // Union nodes read their inputs without direct access when root or without select list.
    virtual bool DirectAccessForDataset() const { return true; }
    // Whether the column FieldNo, pointed at one input or another row by row
    // (a union's), has the same stored type in every input it reads.
    virtual bool ColumnTypeSameInEveryInput(std::int32_t) const { return false; }
    // The node points its links at one input or another row by row (a union's).
    virtual bool LinksMoveRowByRow() const { return false; }

    void AddLeftFieldLink(std::int32_t LeftFieldNo, bool SkipHidden);
    std::int32_t AppendLink(TCVXFieldLink&& Link);
    void CheckFieldNo(std::int32_t FieldNo, std::int32_t Code) const;

    // Materialisation (CVXMaterialize.cpp).
    void Materialize();
    void CreateResultTable(rtl::TStringList& FieldNamesList, rtl::TStringList& AliasList);
    // True when the rows were written in the requested order (sorted in memory).
    bool FillResultTable();
    void FinishMaterialization(rtl::TStringList& FieldNamesList, rtl::TStringList& AliasList);
    void ResolveIndexFieldAliases(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AliasList,
                                  rtl::TStringList& IndexFieldsList) const;
    void ApplyDistinctToTable();
    // True when the DISTINCT columns are all stored whole numbers read from
    // a table: equal values then have equal bytes and the other way round,
    // so the keys of the rows alone find the repeats (no unique index).
    bool DistinctKeysDecide() const;
    // A plain SELECT of one table (its WHERE on the table alone, no
    // DISTINCT or row limit of its own) showing stored columns and number
    // arithmetic over them (PlanComputedColumn): the rows gathered in one
    // pass over the table's stored records, the WHERE judged there as the
    // table's search judges it, and written to Table. With a requested
    // order only when a node above reads the first FOrderedRowLimit rows
    // alone (at most kMaxOrderedPassRows): those are kept as the pass goes
    // and written sorted. False, having written nothing, for any other
    // shape, a table that allows no such pass, or a value the arithmetic
    // would raise an error for (the row by row way raises it).
    bool FillFromStoredRecords(TCVXTable& Table);
    static constexpr std::int64_t kMaxOrderedPassRows = 10000;
    // The shape FillFromStoredRecords takes, as far as the node and its
    // executed input tell (the result table may still decline it). With
    // ByMarks, a filter an index serves fits too (ByMarks set): the fill
    // then reads only the records the view's marks list.
    bool StoredFillFits(bool* ByMarks = nullptr) const;
    // SELECT DISTINCT of whole-number columns of one table without a filter:
    // the distinct rows gathered in one pass over the stored records (only
    // the columns' bytes read) and written to Table. False, having written
    // nothing, for any other shape or a table that allows no such pass.
    bool FillDistinctFromStoredRecords(TCVXTable& Table);
    // SELECT DISTINCT of SUBSTRINGs (constant start and length) of
    // single-byte text columns of one table without a filter: the cuts made
    // from the stored records' bytes in one pass, the first row of each set
    // of equal cuts kept in the order the rows are read, and those written
    // to Table as the row by row way writes them (its unique index asked).
    // False, having written nothing, for any other shape or a table that
    // allows no such pass.
    bool FillDistinctCutTextsFromStoredRecords(TCVXTable& Table);
    // The field of the input table's cursor a node of this node's
    // expressions reads (through this node or its input); -1 for any other.
    std::int32_t StoredFieldOf(const TCVXExprNodeField& Field);
    // A node whose rows are worked out before they are read (a grouping's
    // groups from the stored records) writes them to Table itself, each
    // value put into the record as it stands. False, having written
    // nothing, where the node reads its rows the general way.
    virtual bool FillFromOwnRows(TCVXTable&) { return false; }
    rtl::String AddResultIndex(bool AsDefinition);
    void ApplyResultIndex(bool FreeLists);
    void CreateResultIndexLists(bool Clear);
    void FreeResultIndexLists();
    bool HasResultOrder() const { return FResultIndexFieldsList && FResultIndexFieldsList->Count() > 0; }

public:
    // Bytes of rows a result sorts in memory at most; a larger result is
    // read through an index of its order. A setting for tests.
    static inline std::size_t SortInMemoryLimit = std::size_t(64) << 20;

protected:

    bool FIsRootAO = false;
    // A derived table's star: its shown columns (FieldExists' count and numbers).
    std::int32_t ShownColumns(TCVXIntegerArray* FieldNumbers) const;
    // The qualifier a derived table's lookup of its shown columns passes on
    // for TableName, its alias or none.
    rtl::String DerivedLookUpQualifier(const rtl::String& TableName) const;
    // FieldExists without a derived table's limits.
    std::int32_t LookUpField(const rtl::String& FieldName, const rtl::String& TableName, bool Unhide,
                             TCVXIntegerArray* FieldNumbers, bool UnhideChildrenOnly, bool ScanOnlyVisibleFields);
    bool FIsAOTable = false;
    bool FKnownByAliasOnly = false;
    bool FIsNamedDerivedTable = false;  // NameDerivedTable
    rtl::String FDerivedAlias;
    bool FIsAOGroupBy = false;
    std::unique_ptr<TCVXExpression> FFilterExpr;
    std::int64_t FTopRowCount = -1;
    std::int64_t FFirstRowNo = -1;
    // See SetOrderedRowLimit.
    std::int64_t FOrderedRowLimit = -1;
    bool FHasSetResultFields = false;
    rtl::String FResultTableName;
    bool FResultInMemory = false;
    bool FResultImmediate = false;
    rtl::String FResultDatabaseName;
    rtl::String FTableName;
    rtl::String FTableAlias;
    bool FIsMaterialized = true;
    // Made when first asked for: see ResultDataset.
    mutable std::unique_ptr<TCVXTable> FResultDataset;
    TCVXIntegerArray FResultFieldsOrder;
    std::int32_t FFieldCount = 0;
    bool FLeftAONull = false;
    bool FRightAONull = false;
    bool FDistinctApplied = false;
    rtl::String FDistinctFields;
    std::int32_t FDistinctFieldCount = 0;
    std::vector<std::int32_t> FDistinctFieldsMap;
    // The result table of a DISTINCT has no unique index: the fill finds the
    // repeats by the rows' keys alone (see DistinctKeysDecide).
    bool FDistinctByKeys = false;
    bool FReadWhileRunning = false;
    // An index served the node's filter at an earlier run (StoredFillFits).
    mutable bool FFilterIndexServed = false;
    std::unique_ptr<rtl::TStringList> FResultIndexFieldsList;
    std::unique_ptr<rtl::TStringList> FResultIndexAscDescFieldsList;
    std::unique_ptr<rtl::TStringList> FResultIndexCaseInsFieldsList;
    bool FExpressionsExists = false;
    bool FIsLocked = false;
    bool FDisableTempFiles = false;
    TCVXVariant FValue{bftUnknown};
    std::vector<TCVXFieldLink> FFieldLinks;
    std::unique_ptr<TCVXAO> FLeftAO;
    std::unique_ptr<TCVXAO> FRightAO;

    std::shared_ptr<TCVXTablePool> TablePool() const { return FTablePool.lock(); }

private:
    TCVXTable* MakeResultDataset() const;
    // The session a result table made later takes (its inputs').
    rtl::String FResultSessionName;
    std::unique_ptr<ICVXExprRecord> FExprRecord;
    std::weak_ptr<TCVXTablePool> FTablePool;
    // Set when the result table came from, or may go back to, the pool's spares.
    rtl::String FSpareSignature;
    // A kept tree's top node: the signature its result had at the last run
    // (its columns stay the same from run to run), else empty.
    rtl::String FKeptSignature;
    // See SetKeepsInputs.
    bool FKeepsInputs = false;
    bool FShownByCallersCursor = false;
    // See SetLeftInputKeeper.
    std::unique_ptr<TCVXAO>* FLeftInputKeeper = nullptr;
    // See TakeBackResultTable: taken by the next CreateResultTable.
    std::unique_ptr<TCVXTable> FRefillTable;
    // FillResultTable's plan of the columns it copies, worked out at each
    // call; its lists stay with the node so that a kept tree's next run
    // finds their room (see CVXMaterialize.cpp).
    struct TResultColumnCopy {
        std::int32_t Source = 0, Dest = 0;
        TCVXTable* Dataset = nullptr;
        std::int32_t DatasetFieldNo = 0;
        const TCVXAO* Input = nullptr;
        // Set when the column goes over as plain bytes.
        bool Bytes = false;
        TCVXDataSet::TFieldBytesCopy Plan;
        // An expression worked out from the bytes of the one input table's
        // memory record, for the two cursors it was planned for, and where
        // its value goes in the result's record.
        std::shared_ptr<const TCVXStoredComparison> Computed;
        const TCVXCursor* ComputedFrom = nullptr;
        const TCVXCursor* ComputedInto = nullptr;
        std::int32_t ComputedFieldNo = 0, ComputedOffset = 0;
    };
    struct TResultBytesGroup {
        TCVXTable* Dataset = nullptr;
        const TCVXAO* Input = nullptr;
        std::vector<TCVXDataSet::TFieldBytesCopy> Plans;
        std::vector<std::size_t> Members;
    };
    struct TResultCopyStep {
        std::ptrdiff_t Group = -1;
        std::size_t Copy = 0;
    };
    std::vector<TResultColumnCopy> FFillCopies;
    std::vector<TResultBytesGroup> FFillGroups;  // the first FFillGroupCount are this call's
    std::size_t FFillGroupCount = 0;
    std::vector<TResultCopyStep> FFillSteps;
    // Plans Copy's column as an expression over the stored columns of the
    // one input table worked out from the bytes of its memory record
    // (CVXStoredArithmetic.h), when the result column holds the value's own
    // type; Copy.Computed stays empty otherwise.
    void PlanComputedColumn(TResultColumnCopy& Copy, TCVXTable& Table);
    // Link's expression compiled over the stored columns of the one input
    // table (the first half of PlanComputedColumn); nullptr where it is not such arithmetic.
    std::unique_ptr<TCVXStoredComparison> CompileComputedValue(const TCVXFieldLink& Link);
    // Writes a planned column into Table's direct row from the input's
    // current record; False, having written nothing, where the cursors are
    // not the planned ones or the expression would raise.
    bool WriteComputedColumn(const TResultColumnCopy& Copy, TCVXTable& Table);
    // Materialize's names and aliases of the result's columns and the
    // stored position of each link, kept as those lists are.
    rtl::TStringList FResultNames, FResultAliases;
    std::vector<std::int32_t> FStoredNos;
};

// Whether a pass may walk Table's stored records, Input's table: its view is
// restricted by nothing but Input's WHERE (which the pass then judges
// itself). When Running (Input executed), that WHERE is the cursor's SQL
// filter and offers no index range (the table's search would read only the
// records in it); before, the cursor may hold it from an earlier run, or not yet.
bool StoredWalkAllowed(const TCVXAO& Input, TCVXTable& Table, TCVXCursor& Cursor, bool Running);

// Codes of this module.
inline constexpr std::int32_t kAOCannotOpenTable = 10304;
inline constexpr std::int32_t kAOCannotFindField = 10305;

}  // namespace dbengine
