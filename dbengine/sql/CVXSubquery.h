#pragma once
// Subqueries inside expressions: a SELECT (a whole query expression, possibly
// in parentheses) used as a scalar value, as a row of values (UPDATE's
// SET (a, b) = (SELECT ...)), as the set of IN and of the quantified
// comparisons ALL / ANY / SOME, and under EXISTS.
//
// The node keeps the statement's lexer and the position where its text
// starts; every build of its statement parses that text again (an operator
// tree takes the expressions of the statement it is built from, so a
// statement is built once).
//
// Enclosing rows: a field of the subquery that its own operators do not have
// is looked up in the row of the enclosing query (and from there outwards,
// so two levels up works as well). While the subquery's statement is built or
// run, that row is the innermost TCVXOuterRowScope of the thread. The values
// are read from the enclosing row when a run starts, so the inner statement
// sees one fixed outer row whatever it does with its own tables and cursors;
// nothing of the enclosing cursor is touched.
//
// A subquery that reads no enclosing field runs once and keeps its result; one
// that does (correlated) runs again for every outer row. Its result is copied
// into the node (row count, column count, the first row, and the first column
// of every row for the set roles) and its statement freed at once (in a
// kept query, a plain scalar keeps its tree for the next run: LetGoOfTrees). In a
// prepared query a correlated subquery keeps its base tables open and its
// result table for the next run (a table pool of its own), so that a run per
// outer row neither opens tables nor creates and drops a result table.
//
// A correlated single SELECT whose top node is read in place (a select list
// or the aggregates of one table, see ExecuteForReading) is parsed and built
// once: its tree stays with the node, its tables open, and each later outer
// row only runs its table again with the new outer values (the table plans
// its search anew from them) and reads the top node. A scalar of one column
// over one table whose view the run finds by one descent of a unique index
// (a tie to the enclosing row by such a key) reads that column of the one
// row straight into its value: no copy of the row is kept and no second row
// is looked for. The tree goes when the node is bound again, when a run
// fails, and with the node.
//
// Two shapes avoid that work per outer row:
// - IN over an uncorrelated result whose values are all integers (or NULL)
//   looks an integer value up in the values sorted once, instead of
//   comparing it with every row.
// - EXISTS over one SELECT that reads the enclosing row only through one
//   AND part "inner.col = outer.col" (both qualified, no grouping,
//   aggregate or row limit) runs once without that part, keeping the inner
//   column's integer values: an outer row then exists-tests its own value
//   among them. A NULL never equals, as in the comparison it replaces. A
//   value that is not an integer, on either side, falls back to running the
//   subquery for that row. A single inner table is read in place, its rows
//   never stored in a result table; when the tie was its whole condition the
//   values come straight from the stored records, or, where an ascending
//   index leads with the inner column, by one search per distinct value
//   (while those searches cost less than the read of every record).
//   Where the enclosing rows are few next to the inner table's (the search
//   of the enclosing table's view chose an index range that holds a small
//   share of them) and the inner column has a unique index of its own, each
//   enclosing row seeks its value in that index instead, the inner table's
//   other conditions tested on the one row found; should the rows turn out
//   more than counted, the values are gathered after all. A statement that
//   changes rows always gathers.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine/sql/CVXExprNodes.h"

namespace dbengine {

class TCVXAO;
class TCVXAOTable;
class TCVXDataSet;
class TCVXExpression;
class TCVXLexer;
class TCVXSQLUnion;
class TCVXTablePool;

// Subqueries inside subqueries nest at most this deep (30508 beyond).
inline constexpr int MaxSubqueryNesting = 16;

// The row of an enclosing query as the statement of a subquery sees it.
//
// A name is looked up in the enclosing operator once, when the subquery is
// bound (before the enclosing tree runs), and keeps its column from then on:
// by the time the subquery runs, the operators below the enclosing one may be
// materialised and gone, or replaced by sorted copies that no longer know the
// table names (t1.a inside a join's result), so a second lookup by name could
// fail or find another column.
class TCVXOuterRowScope : public ICVXExprRecord {
public:
    explicit TCVXOuterRowScope(ICVXExprRecord* Outer = nullptr) : FOuter(Outer) {}
    // Forgets every field and reads from Outer from now on.
    void Reset(ICVXExprRecord* Outer);
    ICVXExprRecord* Outer() const { return FOuter; }
    // Reads every field found so far from the outer row; while live, a field
    // found for the first time is read at once. (Here, for the callers that
    // ask it once per outer row to have it inline.)
    void Refresh() {
        for (TField& f : FFields) FOuter->GetFieldValue(f.OuterNo, *f.Value);
    }
    void SetLive(bool Live) { FLive = Live; }
    // Some field of the outer row was asked for.
    bool Used() const { return !FFields.empty(); }

    std::int32_t FindField(std::u16string_view TableName, std::u16string_view FieldName) const override;
    TCVXAdvancedFieldType FieldType(std::int32_t FieldNo) const override;
    std::int32_t FieldSize(std::int32_t FieldNo) const override;
    void GetFieldValue(std::int32_t FieldNo, TCVXVariant& Value) const override;
    // The value of field FieldNo as last read (Refresh), without a copy.
    const TCVXVariant& FieldValue(std::int32_t FieldNo) const {
        return *FFields.at(static_cast<std::size_t>(FieldNo)).Value;
    }
    // The number in the outer row of field FieldNo (-1 for no such field).
    std::int32_t OuterFieldNo(std::int32_t FieldNo) const {
        return FieldNo >= 0 && static_cast<std::size_t>(FieldNo) < FFields.size()
                   ? FFields[static_cast<std::size_t>(FieldNo)].OuterNo
                   : -1;
    }

private:
    struct TField {
        std::int32_t OuterNo;
        std::unique_ptr<TCVXVariant> Value;
    };
    // A name asked for (upper-cased) and the field it found.
    struct TName {
        std::u16string TableName, FieldName;
        std::int32_t FieldNo;
    };
    ICVXExprRecord* FOuter;
    bool FLive = false;
    mutable std::vector<TField> FFields;
    mutable std::vector<TName> FNames;
};

// For bounded runs (the fuzz target): this thread may run subquery
// statements Runs more times, then a run fails with 30508; a negative number
// (the default) sets no bound.
void SetSubqueryRunBudget(std::int64_t Runs);

// The columns an executed query shows, in its order (numbers of AO's columns).
std::vector<std::int32_t> VisibleQueryColumns(const TCVXAO& AO);

// The innermost enclosing row of the thread that has a field named so, with
// the field's number there; nullptr (FieldNo -1) when none has it.
ICVXExprRecord* FindFieldInOuterRows(std::u16string_view TableName, std::u16string_view FieldName,
                                     std::int32_t& FieldNo);

// Makes Scope the innermost enclosing row of the thread for its lifetime.
class TCVXOuterRowScopeGuard {
public:
    explicit TCVXOuterRowScopeGuard(TCVXOuterRowScope& Scope);
    ~TCVXOuterRowScopeGuard();
    TCVXOuterRowScopeGuard(const TCVXOuterRowScopeGuard&) = delete;
    TCVXOuterRowScopeGuard& operator=(const TCVXOuterRowScopeGuard&) = delete;
};

// Integer values asked about many times: a bitmap over their range when the
// values lie dense enough in it (at most 64 bits of range per value), else
// the values sorted once and searched.
class TCVXIntegerKeySet {
public:
    // Takes Keys (in any order, repeats allowed).
    void Assign(std::vector<std::int64_t> Keys);
    void Clear();
    bool Contains(std::int64_t Key) const;
    // Appends the values to Keys in ascending order, each once.
    void AppendSorted(std::vector<std::int64_t>& Keys) const;

private:
    bool FDense = false;
    std::int64_t FLow = 0;
    std::uint64_t FRange = 0;  // values FLow .. FLow + FRange - 1 (dense form)
    std::vector<std::uint64_t> FBits;
    std::vector<std::int64_t> FSorted;
};

class TCVXExprNodeSubquery final : public TCVXExprNode {
public:
    // How the enclosing expression uses the result.
    enum class TRole { Value, Row, Set, Exists };
    // Parses the subquery at the lexer's current token (SELECT, or "(" when a
    // parenthesised query expression starts there) and leaves the lexer on
    // the token after it. MustHaveOneField: exactly one column (20246);
    // MustHaveOneRow: exactly one row (20249 none, 20247 several). With
    // KnownEnd (the token after the subquery, from an earlier parse of the
    // same text) the text is not parsed again.
    TCVXExprNodeSubquery(bool MustHaveOneField, bool MustHaveOneRow, TRole Role, TCVXDataSet& Dataset,
                         TCVXLexer& Lexer, std::int32_t KnownEnd = -1);
    ~TCVXExprNodeSubquery() override;
    // A node of the same text that has not run (a prepared query builds each
    // run from a copy of its parse): it parses the text anew when built.
    TCVXExprNodePtr Copy() const override;
    // The tokens of the subquery's text in its command: from FirstTokenNo up
    // to, not including, EndTokenNo (a parameter among them is read by each
    // parse of the text, never by the enclosing statement's).
    std::int32_t CommandNo() const { return FCommandNo; }
    std::int32_t FirstTokenNo() const { return FTokenNo; }
    std::int32_t EndTokenNo() const { return FEndTokenNo; }
    // For the parse of a kept query: parses the text once and keeps that
    // statement, which this node's copies then copy instead of parsing the
    // text; appends the statement's expressions, whose constants the kept
    // query refreshes from the parameters before each run. False (nothing
    // kept) where the statement cannot be copied so: the copies parse the text.
    bool KeepParsedStatement(std::vector<TCVXExpression*>& Expressions);
    // For an enclosing tree that runs again (CVXKeptTree.cpp): LetGoOfTrees
    // frees the trees kept for the next outer row, so that between the
    // enclosing runs their tables wait in the pool like any other; ForgetRuns
    // also forgets the last run's result and what it gathered from the
    // tables (their rows may change before the next run), keeping the
    // binding to the enclosing row. A scalar that reads no enclosing row and
    // whose text is plain (no parameter, no function: its build holds for
    // every run) keeps its tree from one enclosing run to the next, its one
    // table lent to the pool between them like the enclosing tree's tables:
    // the next run executes that tree again instead of copying, building
    // and freeing one. Should the pool not give the table back, the tree goes.
    void LetGoOfTrees();
    void ForgetRuns();

    // The scalar value: the first row's first column, NULL without rows.
    TCVXVariant& GetDataValue() override;
    // Binds to the enclosing row and resolves the enclosing columns the
    // subquery reads (an operator carries a column up only when asked before it runs).
    void AssignCursor(ICVXExprRecord* Cursor) override;
    // The type and size of the first column.
    TCVXAdvancedFieldType GetDataType() override;
    std::int32_t GetDataSize() override;
    // Whether every enclosing column the subquery reads is a column of AO (or
    // of a query around this one) and all its conditions can be applied.
    bool CanBeAssigned(TCVXAO* AO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor, bool ForHavingClause) override;

    // Runs the subquery for the current outer row and keeps its first row.
    void ResetSubqueryFieldValues();
    // Column FieldNo of that row (NULL values without a row); nullptr beyond the last column.
    TCVXVariant* GetSubqueryFieldValue(std::int32_t FieldNo);
    bool Exists();
    // Whether the statement reads its own tables alone (no column of an
    // enclosing row, no subquery of its own): its rows are the same
    // wherever it is tested. Builds it once to find out, where no build has.
    bool ReadsOwnTablesOnly();
    // An EXISTS tied to the enclosing row by one column's equality: makes
    // its answers ready as its first run would, and tells whether each
    // enclosing row is then answered by a lookup among the inner values
    // gathered once (the enclosing column holds whole numbers), which
    // raises nothing. False where some row would run the statement.
    bool ExistsAnsweredByGatheredKeys();
    // Whether some row's first column equals Value (case-sensitive, a NULL
    // value finds a NULL). An uncorrelated subquery answers an equal value
    // again from the last answer.
    bool IsValueIn(const TCVXVariant& Value);
    // Whether the rows are read and will not be read again: IsValueIn then
    // reads no table, so the value it is given may lie in a row's buffer.
    bool RowsFinal() const { return FHasRun && !FCorrelated; }
    // The set role of a subquery that reads no enclosing row: its rows'
    // integer values (run once, at the first call), HasNull telling whether a
    // row is NULL; nullptr when a row is no integer, or for another subquery.
    const TCVXIntegerKeySet* IntegerSetKeys(bool& HasNull);
    // The set role of a subquery that reads no enclosing row: the bytes of
    // its rows' texts, sorted and each once, when every row that is not NULL
    // holds a VARCHAR (run once, at the first call), HasNull telling whether
    // a row is NULL; nullptr for other rows, or for another subquery. A text
    // equals a row's (as IsValueIn compares them) just when their bytes do.
    const std::vector<std::string>* SetTextBytes(bool& HasNull);
    // Value Operator ALL / ANY (rows' first column); False without rows.
    bool QuantifiedCompare(TCVXDataOperator CompareOperator, TCVXQuantifier Quantifier, const TCVXVariant& Value);

    TRole Role() const { return FRole; }
    bool Correlated() const { return FCorrelated; }
    // Bound to its enclosing row and reading none of it: the statement runs
    // at most once per binding and its result (or its failure) holds for
    // every row.
    bool RunsOnce() const { return FBound && !FCorrelated; }
    // How many times the statement ran (for tests of the run-once rule).
    std::int32_t RunCount() const { return FRunCount; }
    // How many times a tree was built to run the statement (for tests of the build-once rule).
    std::int32_t BuildCount() const { return FBuildCount; }
    // Runs on this thread answered from the record of their key alone,
    // with no view made (RunKeyRecord; a measure for tests).
    static inline thread_local std::uint64_t KeyRecordRuns = 0;
    // Runs on this thread whose value was worked out from the numbers of
    // the key's record, with no expression node read (a measure for tests).
    static inline thread_local std::uint64_t KeptArithmeticRuns = 0;
    // Runs on this thread answered through the lookup made ready once
    // (RunKeyLookUp), from the key's stored record (a measure for tests).
    static inline thread_local std::uint64_t StoredKeyLookUps = 0;
    // Of those, runs whose key was read straight from the enclosing row's
    // record, the row not read otherwise (a measure for tests).
    static inline thread_local std::uint64_t OuterRecordKeys = 0;
    // Subquery texts parsed again on this thread for a build or a run (a
    // measure for tests: a probe's tree that serves the run saves one).
    static inline thread_local std::uint64_t TextParses = 0;
    // Statements copied on this thread from a subquery's statement parsed
    // once (KeepParsedStatement) for a build or a run, where the text would
    // have been parsed (a measure for tests).
    static inline thread_local std::uint64_t ParsedStatementCopies = 0;
    // Runs on this thread answered by counting the entries of an index
    // equal to the key, no record read (RunCountedKey; a measure for tests).
    static inline thread_local std::uint64_t CountedKeyRuns = 0;
    // EXISTS answered on this thread by one descent of the inner table's
    // unique index for the enclosing row's value (SeekExists; a measure for tests).
    static inline thread_local std::uint64_t ExistsKeySeeks = 0;
    // Runs on this thread that executed a tree kept from an earlier run of
    // the enclosing query (LetGoOfTrees; a measure for tests).
    static inline thread_local std::uint64_t TreesKeptAcrossRuns = 0;

private:
    // Copy's node: Parsed's text and roles, nothing of its runs.
    explicit TCVXExprNodeSubquery(const TCVXExprNodeSubquery& Parsed);
    // The subquery's text parsed into a new statement; the lexer position is kept.
    std::unique_ptr<TCVXSQLUnion> ParseText();
    // A new statement for a build or a run: a copy of the statement parsed
    // once (KeepParsedStatement), else the text parsed anew.
    std::unique_ptr<TCVXSQLUnion> Reparse();
    // Whether the text, as tokens, holds only names, literals, operators and
    // the words of a plain aggregate query: what a build makes of it holds
    // for every run (no parameter's value, no function's, no clock's).
    bool TextIsPlain() const;
    bool TextIsPlainNow() const;
    // Builds the statement's tree over the enclosing row Scope (not run);
    // answers whether every condition could be applied.
    bool Probe(TCVXOuterRowScope* Scope);
    void Run();
    // Run's step for a scalar over a kept tree of one shown column read in
    // place: the tree runs again, and a view of one row at most (found by
    // one descent of a unique index) answers straight into Value
    // (FKeptValueRead); any other view is read as ReadResult reads it.
    // Kept: the kept tree, its tables locked by the caller.
    void RunKeptValue(TCVXAO& Kept);
    // RunKeptValue's run of a table whose last view was found by its key
    // (FKept's KeyField): the key's record read straight into the table's
    // current record, FRowCount set; False (nothing read) where the key or
    // the table cannot be read so, the table then being run as always.
    bool RunKeyRecord(TCVXAOTable& Table);
    // RunKeptValue's run of a table whose last view was found by its key,
    // once its shown expression's arithmetic is checked (CheckKeptArithmetic):
    // the key's record looked up through a lookup made ready once for the
    // table (TCVXTableData::PrepareKeyLookUp), the arithmetic worked out on
    // its stored form straight into Value, nothing read into the table's
    // current record. False (nothing read) where it cannot be answered so
    // (the key no whole number in the column's range, the nodes to raise, the
    // lookup refused): RunKeyRecord's way then. ScopeRead: the enclosing
    // row's values were read into the scope for this run; without them only
    // a key read straight from the enclosing record is looked up.
    bool RunKeyLookUp(TCVXAOTable& Table, bool ScopeRead);
    // Run's step for a kept COUNT(*) of one table whose whole WHERE is a
    // whole-number column equal to a value of the enclosing row (or a
    // constant), where an ascending stored index leads with that column:
    // the entries of the index equal to the value are counted, no view made
    // and no record read. False (nothing run) for another tree, a value the
    // column does not hold exactly, or a table that cannot count so; the
    // tree then runs as always.
    bool RunCountedKey(TCVXAO& Kept);
    // The kept lookup reads its key straight from the enclosing row's
    // record: a run may leave the scope unread until the lookup declines.
    bool KeyReadFromOuterRecord() const;
    // RunKeptValue's read of its one shown column where that is a column
    // of the table (not an expression): straight from the table's dataset
    // into Value (False, nothing read, for another column).
    bool ReadKeptColumn(TCVXAO& Kept);
    // RunKeptValue's record for its shown expression where a run read the
    // key's record and the expression is arithmetic on that record's numbers
    // (compiled at the first such run on the table's cursor); nullptr otherwise.
    const std::uint8_t* KeyRecordOfArithmetic(TCVXAO& Kept, TCVXExprNode& Expr);
    // After ReadKeptColumn read the shown column from the key's record just
    // read: where it is a fixed-size number of the table and Value holds its
    // bytes in that record, RunKeyLookUp may read it from the stored record.
    void NoteStoredColumn(TCVXAO& Kept);
    // Keeps the compiled arithmetic once it gives the value the nodes just
    // gave on Record, drops it where it does not.
    void CheckKeptArithmetic(const std::uint8_t* Record);
    // Reads the result of the run from its top node into the fields below.
    void ReadResult(TCVXAO& Result);
    void Clear();
    void DropKeptTree();
    // The EXISTS shape above: runs the subquery once without its correlated
    // equality and keeps the inner values (False when the shape does not fit).
    bool BuildExistsKeys();
    // The EXISTS shape where the inner table is one table whose tied column
    // (whole numbers) has a unique index of its own, and the enclosing rows
    // are few next to the inner ones, as the search of the enclosing table's
    // view counted its index range: the inner table is made ready once, its
    // other conditions bound to its cursor, and each enclosing row's value
    // is looked up by one descent of that index (SeekExists). False (nothing
    // kept) where the shape, the count or the table does not allow it: the
    // values are then gathered as BuildExistsKeys does.
    bool PrepareExistsSeek();
    // 1 when an inner row holds the current enclosing row's value and meets
    // the other conditions, 0 when none does; -1 for a value that is no
    // whole number (the subquery then runs for that row).
    int SeekExists();
    // The scalar shape: MIN / MAX of an integer column or COUNT(*) of one
    // table whose whole WHERE is its tie to the enclosing row, gathered by
    // key in one walk of the table's stored records (False when the shape
    // does not fit, or the table is still too large for the runs so far:
    // then FValueKeysTried stays False); ValueFromKeys answers the current outer row from them
    // (False for an outer value that is no integer).
    bool BuildValueKeys();
    bool ValueFromKeys();
    // Keeps the integer values of the set role once per run (False when a value is not one).
    bool SortSetKeys();
    // Sorts the set role's distinct texts once per run (False when its values
    // are not all texts of one type): a text of that type is then looked up
    // by halving instead of being compared with every row.
    bool SortSetTexts();
    // The set role of a subquery that reads no enclosing row, one column of
    // one table (no grouping, aggregate or row limit): its integer values
    // gathered straight into FSetKeys without its rows being kept (False,
    // with nothing kept, for another shape or a value that is no integer).
    bool GatherSetKeys();

    bool FMustHaveOneField, FMustHaveOneRow;
    TRole FRole;
    TCVXDataSet& LDataset;
    TCVXLexer& LLexer;
    std::int32_t FCommandNo, FTokenNo;
    std::int32_t FEndTokenNo = -1;
    // The statement parsed once (KeepParsedStatement), shared with the copies.
    std::shared_ptr<TCVXSQLUnion> FParsedOnce;
    TCVXOuterRowScope FScope;
    bool FBound = false;
    bool FCorrelated = false;
    bool FHasRun = false;
    // The error of a run that reads no enclosing row: asked again, the node
    // raises it without running the statement again (a key computed before
    // the rows are read may have met it first). Forgotten with the result.
    std::exception_ptr FRunFailure;
    std::int32_t FRunCount = 0;
    // A probe's build looked for no name in the enclosing rows and the
    // statement holds no subquery: it reads nothing but its own tables, and
    // later probes answer FSelfContainedApplied without building again.
    bool FSelfContained = false;
    bool FSelfContainedApplied = false;
    // Type and size of the first column, once known.
    bool FTypeKnown = false;
    TCVXAdvancedFieldType FType = aftUnknown;
    std::int32_t FSize = 0;
    // The result of the last run.
    std::int32_t FRowCount = 0;
    std::int32_t FColumnCount = 0;
    std::vector<std::unique_ptr<TCVXVariant>> FFirstRow;
    std::vector<std::unique_ptr<TCVXVariant>> FFirstColumn;  // Set role only
    // The field values handed out by GetSubqueryFieldValue.
    std::vector<std::unique_ptr<TCVXVariant>> FFieldValues;
    // The set role's integer values (FSetKeysBuilt: tried this run).
    bool FSetKeysBuilt = false;
    bool FSetKeysUsable = false;
    bool FSetHasNull = false;
    // FSetKeys were gathered by GatherSetKeys: the rows were not kept.
    bool FSetKeysGathered = false;
    TCVXIntegerKeySet FSetKeys;
    // The set role's texts, sorted and distinct (FSetTextsBuilt: tried this run).
    bool FSetTextsBuilt = false;
    bool FSetTextsUsable = false;
    bool FSetTextsHaveNull = false;
    TCVXBaseFieldType FSetTextType = bftUnknown;
    std::vector<const TCVXVariant*> FSetTexts;
    // The set role's VARCHAR bytes (FSetBytesBuilt: tried this run).
    bool FSetBytesBuilt = false;
    bool FSetBytesUsable = false;
    bool FSetBytesHaveNull = false;
    std::vector<std::string> FSetBytes;
    // The EXISTS shape: tried once per binding; the enclosing column (in
    // FScope) and the inner column's values, sorted.
    bool FExistsKeysTried = false;
    bool FExistsKeysUsable = false;
    std::int32_t FExistsOuterNo = -1;
    TCVXIntegerKeySet FExistsKeys;
    // The same shape over few enclosing rows: each looks its value up in the
    // inner table's unique index instead (see PrepareExistsSeek); nullptr
    // while the values are gathered, or the subquery runs as written.
    struct TExistsSeek;
    std::unique_ptr<TExistsSeek> FExistsSeek;
    // The scalar shape: tried once per binding; the aggregate, the enclosing
    // column (in FScope) and each inner key's answer.
    struct TKeyValue {
        std::int64_t Value = 0;
        bool IsNull = true;
    };
    bool FValueKeysTried = false;
    bool FValueKeysUsable = false;
    // FRunCount before this run of an enclosing tree that runs again
    // (ForgetRuns): the tries count this run's runs alone.
    std::int32_t FEarlierRunCount = 0;
    std::int32_t FValueKeysNextTry = 0;
    TCVXDataOperator FValueOperator = doUNDEFINED;
    std::int32_t FValueOuterNo = -1;
    // The answers by key: by position from FValueLow when the keys lie
    // dense, else FValueAnswers beside the keys sorted in FValueKeys.
    std::int64_t FValueLow = 0;
    std::vector<TKeyValue> FValueDense;
    std::vector<std::int64_t> FValueKeys;
    std::vector<TKeyValue> FValueAnswers;
    const TKeyValue* KeyAnswer(std::int64_t Key) const;
    void ClearValueKeys();
    // Forgets the keys of EXISTS and of the scalar shape gathered from the
    // tables, and whether gathering them paid.
    void ForgetGatheredKeys();
    // The tables a correlated subquery keeps between its runs (used when the
    // enclosing query is prepared); made at the first run that reads the outer row.
    std::shared_ptr<TCVXTablePool> FTablePool;
    // The statement, tree and database of a correlated subquery read in place,
    // kept between its runs (declared after the pool: freed before it).
    struct TKeptTree;
    std::unique_ptr<TKeptTree> FKept;
    // The statement and tree the last probe built, for the run that follows
    // it (the tree freed first); dropped with a new binding.
    struct TProbedTree {
        std::unique_ptr<TCVXSQLUnion> Statement;
        std::unique_ptr<TCVXAO> Tree;
    };
    std::unique_ptr<TProbedTree> FProbed;
    std::int32_t FBuildCount = 0;
    // The last run answered into Value itself (RunKeptValue).
    bool FKeptValueRead = false;
    // TextIsPlain's answer once asked (-1: not yet): the text never changes.
    mutable std::int8_t FTextPlain = -1;
    // Membership cache of an uncorrelated subquery.
    TCVXVariant FPriorValueToCheck{bftUnknown};
    bool FPriorResult = false;
    bool FPriorResultInitialized = false;
};

// Whether the tree under Node holds a subquery anywhere.
bool HoldsSubquery(const TCVXExprNode& Node);
// Whether every subquery in Node is a value that reads no enclosing row and
// runs once for the query's run (TCVXExprNodeSubquery::RunsOnce): as
// constant as a parameter while the query runs.
bool SubqueriesRunOnce(const TCVXExprNode& Node);

}  // namespace dbengine
