#pragma once
// Query statements: a query expression (SELECTs combined by UNION, EXCEPT /
// MINUS and INTERSECT) parsed into a tree whose leaves are SELECT blocks, and
// run as a tree of relational operators. TCVXSQLUnion is the statement the
// processor runs for every query, also for a single SELECT.
//
// The result cursor handed to the caller owns the operator tree it reads, so
// the result table lives exactly as long as the cursor; of a tree kept for
// the next run (CVXKeptTree.cpp) it owns only the result table.
//
// Ownership: the statement owns its query-expression tree; each SELECT block
// owns its FROM references, conditions and select-list expressions until an
// operator takes them.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/sql/CVXRelOperators.h"
#include "dbengine/sql/CVXSQLProcessor.h"

namespace dbengine {

class TCVXSQLUnion;
class TCVXQueryResultCursor;
class TCVXAOUnion;

enum TCVXTableType : std::uint8_t { attTable, attJoinedTable, attSubQuery };

class TCVXTableReference {
public:
    TCVXTableReference();
    ~TCVXTableReference();
    // The current content becomes the left child, RightNode the right one.
    void MakeJoin(std::unique_ptr<TCVXTableReference> RightNode, TCVXJoinType JType, bool IsNatural,
                  std::vector<rtl::String> Fields, std::unique_ptr<TCVXExpression> OnCondition);
    // A copy as parsed (see CVXStatementCopies.cpp), a derived table's query
    // with it; nullptr for one that holds an expression that cannot be copied.
    std::unique_ptr<TCVXTableReference> Copy() const;

    TCVXTableType TableType = attTable;
    TSQLTableReference Ref;  // database file, table, alias, password, MEMORY
    bool NaturalJoin = false;
    TCVXJoinType JoinType = ajtCross;
    std::unique_ptr<TCVXTableReference> LeftTable, RightTable;
    std::vector<rtl::String> UsingFields;
    std::unique_ptr<TCVXExpression> SearchCondition;
    std::unique_ptr<TCVXSQLUnion> SubQuery;
};

class TCVXSQLSelect : public TCVXSQLCommand {
public:
    TCVXSQLSelect(TCVXLexer& Lexer, TCVXDataSet& Query);
    ~TCVXSQLSelect() override;
    void Parse() override;
    void ExecSQL(TCVXDataSet& Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    // The operator tree of the block; AllowNotAppliedConditions is False for
    // the outermost query.
    std::unique_ptr<TCVXAO> BuildAOTree(bool RequestLive, bool AllowNotAppliedConditions, bool& AllApplied);
    // A copy of the block as parsed, to build a tree from while this one
    // stays as it is; nullptr when a part cannot be copied.
    std::unique_ptr<TCVXSQLSelect> Copy() const;
    // Appends the block's expressions (select list, WHERE, HAVING, ON
    // conditions, and those of its derived tables' queries); False when a
    // derived table's query has INTO.
    bool CollectExpressions(std::vector<TCVXExpression*>& Expressions) const;
    // What each build does first to a block from its names alone, done once
    // to a parse that runs again: WHERE parts placed in the FROM tables
    // (PlaceWhereInFromTables) and a sole derived table taken in
    // (MergeSoleDerivedTable, where MayMergeDerivedTable allows it).
    void SettleDerivedTables();

    bool Distinct = false;
    std::int64_t TopRowCount = -1;
    std::int64_t FirstRowNo = -1;
    bool AllFields = false;
    std::vector<TCVXSelectListItem> SelectList;
    std::vector<std::unique_ptr<TCVXTableReference>> FromTables;
    std::unique_ptr<TCVXExpression> SearchCondition;
    TCVXFields GroupByFields;
    bool HasGroupBy = false;
    std::unique_ptr<TCVXExpression> HavingCondition;
    std::vector<TCVXSortSpecification> OrderBy;
    bool HasInto = false;
    TSQLTableReference Into;
    bool IntoImmediate = false;
    // The block is the whole query of a derived table: its rows are read
    // through its operators' links, by the names its select list shows.
    bool IsDerivedTable = false;
    // The block is a whole query that nothing orders after it: it may take
    // its sole derived table's query in (MergeSoleDerivedTable).
    bool MayMergeDerivedTable = false;

private:
    void ParseSelectList();
    void ParseInto();
    std::unique_ptr<TCVXTableReference> ParseTableRef(std::int32_t Code);
    void ParseJoins(TCVXTableReference& Ref);
    // WhereJoins: the WHERE's equalities may become the keys of a join in
    // Ref. Not below the side of an outer join that gives NULL rows: there a
    // key drops input rows the outer join then shows with NULLs, while the
    // WHERE drops the joined rows.
    std::unique_ptr<TCVXAO> BuildReference(TCVXTableReference& Ref, bool& AllApplied, bool WhereJoins = true);
    // Builds the FROM tables into Inputs in the order to join them, when they
    // are three or more base tables joined by inner and comma joins alone, or
    // two whose order may be turned (their ON conditions move to WHERE);
    // False, leaving all as it was, else.
    bool ChooseJoinOrder(std::vector<std::unique_ptr<TCVXAO>>& Inputs);
    // Whether WHERE or ON compares a column of the second of two Tables with
    // constants (a part an index may count) and has a part of the first's.
    bool SecondBoundedFirstFiltered(const std::vector<TCVXTableReference*>& Tables) const;
    // TOP over an order: its walk in the order compares a join's other key
    // columns on the records of the first one's run itself, so the join
    // keeps all its links as keys (see ExtractJoinConditions).
    bool TopOrdered() const { return TopRowCount > 0 && !OrderBy.empty(); }
    // "a, b LEFT JOIN c ON ..." (ON reading b and c alone) becomes
    // "(a JOIN b) LEFT JOIN c ON ...": the same rows, as the outer join's
    // rows for a pair depend on b's row alone, but WHERE's equalities
    // between a and b then join a to b by key, where the comma crossed a
    // with the outer join's whole result.
    void NestCommaBeforeLeftJoin();
    void MoveOnConditionsToWhere(TCVXTableReference& Ref);
    // "b.k IN (...) OR a.id IN (...) AND b.id IN (...)" reads two tables, so
    // no table's index answers it; yet every row it keeps has "b.k IN (...)
    // OR b.id IN (...)". Where each branch of a WHERE OR tests one stored
    // table against constants, that OR of its tests is added to WHERE as the
    // table's own filter (its indexes' union), the whole OR still tested on
    // the joined rows. Not for a table on the side of an outer join that
    // gives NULL rows. The table's filter tests every one of its rows, where
    // the OR might have asked a test on no row at all (an AND stops at its
    // first False, a row may have no partner): only tests that raise on no
    // row are taken, as the column types Inputs (the built FROM inputs) give
    // and the constants' types show.
    // A branch with no test of a table alone may test a whole-number column
    // that a WHERE equality, or one of OnLinks (see CopyOnLinks), sets equal
    // to one of the table's: every kept row holds the same value in both.
    void AddFiltersImpliedByOr(const std::vector<TCVXAO*>& Inputs, const std::vector<TCVXExprNodePtr>& OnLinks = {});
    // Adds "x = c" to WHERE where it sets a column y equal to a constant c
    // and y equals x by a WHERE part or one of OnLinks: each table a value
    // keeps few rows of is then filtered first, by its own index. Only
    // where x and y are stored in one type (whole numbers or texts) and
    // compare alike, and WHERE may filter x's table and already tests a
    // column of it.
    void AddFiltersImpliedByKeyEqualities(const std::vector<TCVXAO*>& Inputs,
                                          const std::vector<TCVXExprNodePtr>& OnLinks = {});
    // Copies of the equalities of two tables' columns in the ON conditions
    // of the inner joins whose rows every row of the FROM holds (taken
    // before the joins are built, which consume them); none where WHERE has
    // no OR and sets no linked column equal to a value (nothing would read
    // them).
    std::vector<TCVXExprNodePtr> CopyOnLinks() const;
    // Turns each outer join under Ref whose NULL-extended rows Rejecting
    // (WHERE, or the ON of an inner join above Ref) drops all (see
    // TCVXExpression::RejectsNullsOf) into an inner join: the same rows, but
    // its WHERE parts can then filter its tables first and the joins can be
    // reordered. All: the qualifiers of every FROM table.
    void InnerJoinsNullsRejected(TCVXTableReference& Ref, const TCVXExpression& Rejecting,
                                 const std::vector<rtl::String>& All);
    // The same for each inner join's ON under Ref and the outer joins below that join.
    void InnerJoinsOnNullsRejected(TCVXTableReference& Ref, const std::vector<rtl::String>& All);
    // Moves the WHERE parts that read the shown plain columns of a derived
    // table under Ref alone into that table's own WHERE, where they drop its
    // rows before they are made and its tables' indexes can answer them.
    // Only where that filters the same rows: not into a derived table that
    // groups, aggregates, takes DISTINCT or TOP rows or combines queries,
    // nor one on the side of an outer join that gives NULL rows. All: the
    // qualifiers of every FROM table.
    void PushWhereIntoDerivedTables(TCVXTableReference& Ref, const std::vector<rtl::String>& All);
    // The same for the ON condition of the join Ref, into a derived table it
    // joins: for an outer join only into the input that gives NULL rows.
    void PushOnIntoDerivedTables(TCVXTableReference& Ref);
    // A block that only shows columns of its one named derived table, with
    // its WHERE all moved into it, becomes that table's own SELECT under the
    // block's column names: its rows are made once instead of twice. Only
    // where the block adds nothing else (no DISTINCT, TOP, grouping, order
    // or INTO) and the derived table's rows are those of its tables as
    // filtered (see FilterableDerivedBlock), each of its columns shown at
    // most once under its own name (a computed one under its alias, none
    // renamed by the block). False, leaving all as it
    // was, for any other block.
    bool MergeSoleDerivedTable();
    // Turns outer joins whose NULL rows WHERE drops into inner ones and moves
    // WHERE parts into derived tables (both from names alone), as each build
    // does first.
    void PlaceWhereInFromTables();
    void FreeExpressions();
    void ReplacePseudonyms(TCVXExpression& Condition);
    void ReplacePseudonymsInJoins(TCVXTableReference& Ref);
    void ReplacePseudonymsInNode(TCVXExprNode& Node);
    TCVXExprNodePtr AliasedItem(const rtl::String& Name);
    // Whether an entry of this block's FROM is listed under Name.
    bool ListsEntryNamed(const rtl::String& Name) const;
    // The first token of each select-list expression (-1 for other items).
    std::vector<std::int32_t> FItemStart;
    // Tables of other database files opened for this block.
    std::vector<std::unique_ptr<TSQLTableAccess>> FAccess;
};

enum TCVXQueryExprType : std::uint8_t { qetSelect, qetUnion, qetExcept, qetIntersect };

class TCVXQueryExprNode {
public:
    TCVXQueryExprNode();
    ~TCVXQueryExprNode();
    void AddNode(TCVXQueryExprType NewType, std::unique_ptr<TCVXQueryExprNode> RightNode, bool bAll,
                 bool bCorresponding, std::vector<rtl::String> ColumnList);
    bool HasInto() const;
    // A copy of the tree as parsed; nullptr when a part cannot be copied.
    std::unique_ptr<TCVXQueryExprNode> Copy() const;
    // Appends the expressions of every block of the tree; False for INTO.
    bool CollectExpressions(std::vector<TCVXExpression*>& Expressions) const;

    TCVXQueryExprType NodeType = qetSelect;
    std::unique_ptr<TCVXQueryExprNode> Left, Right;
    bool All = false;
    bool Corresponding = false;
    std::vector<rtl::String> CorrespondingFields;
    std::unique_ptr<TCVXSQLSelect> SelectCommand;
};

class TCVXSQLUnion : public TCVXSQLCommand {
public:
    TCVXSQLUnion(TCVXLexer& Lexer, TCVXDataSet& Query);
    ~TCVXSQLUnion() override;
    void Parse() override;
    void ExecSQL(TCVXDataSet& Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TCVXCursor> TakeResultCursor() override;
    // The cursor of the last run's kept tree, closed by the caller, is kept
    // (its table emptied) for the next run to refill; any other is freed.
    void KeepResultCursor(std::unique_ptr<TCVXCursor> Cursor) override;
    bool ResultCursorAgain() const override { return FCursorAgain; }
    bool IsQueryExpression() const override { return true; }
    // A query without INTO runs again: from then on each
    // run builds its tree from a copy of the parsed form, which stays as
    // parsed (a run whose copy fails builds from the parsed form itself,
    // and the query is parsed again for the next run).
    bool CanRunAgain(std::vector<TCVXExpression*>& Expressions) override;
    bool RunsOnCopies() const override { return FRunOnCopy && !FTakenApart; }
    std::unique_ptr<TCVXAO> BuildAOTree(bool RequestLive, bool AllowNotAppliedConditions, bool& AllApplied);
    // The query of a derived table as parsed, for a copy of the block that
    // holds it; nullptr when a part cannot be copied or the parse was built.
    std::unique_ptr<TCVXSQLUnion> CopyDerivedTable() const;
    // The executed tree (nullptr before ExecSQL and after TakeResultCursor).
    TCVXAO* Result() const { return FResult.get(); }
    // Asked of a run's root node before it runs, by a statement that takes
    // the rows one by one as the root gives them (INSERT ... SELECT): True
    // leaves them unwritten, read from the root's input while the statement
    // goes through them (TCVXAO::SetReadWhileRunning); the tree is not kept.
    std::function<bool(TCVXAO&)> ReadRootWhileRunning;
    // Operator trees the runs of queries built on this thread (a measure for tests).
    static inline thread_local std::uint64_t TreesBuilt = 0;
    // Result cursors the runs of queries made on this thread (a measure for tests).
    static inline thread_local std::uint64_t ResultCursorsMade = 0;

    std::unique_ptr<TCVXQueryExprNode> FRootNode;
    std::vector<TCVXSortSpecification> OrderBy;

private:
    std::unique_ptr<TCVXQueryExprNode> ParseExpression();
    std::unique_ptr<TCVXQueryExprNode> ParseTerm();
    std::unique_ptr<TCVXQueryExprNode> ParsePrimary();
    void ParseSetOptions(bool& All, bool& Corresponding, std::vector<rtl::String>& Columns);
    // The root block of a parse that runs again, settled once
    // (TCVXSQLSelect::SettleDerivedTables) instead of in every copy.
    void SettleDerivedTables();
    std::unique_ptr<TCVXAO> BuildNode(TCVXQueryExprNode& Node, bool RequestLive, bool AllowNotApplied,
                                      bool& AllApplied);
    // Opens, locks and executes the tree, and unlocks it.
    static void RunTree(TCVXAO& AO);
    // A run that works on a copy of the parse may keep its built tree for the
    // next run when the tree is a table node under the node that stores its
    // result, filtered by comparisons of columns with constants joined by
    // AND and OR and showing columns or arithmetic of them, or MIN and MAX
    // of columns and COUNT(*), or an inner or LEFT join by equal columns of
    // two such table nodes, or TOP n of such a table in an order
    // (CVXKeptTree.cpp): then Top is set to keep its inputs, its table
    // nodes, constants and subqueries are noted, and True.
    bool PrepareToKeepTree(TCVXAO& Top);
    // Runs the kept tree with the parameters' new values (its constants as
    // built, those of parameters as in the refreshed parse). False, the tree
    // gone, when its table is no longer the one the pool kept: the run then
    // builds a tree anew.
    bool RunKeptTree();
    // The last run's tree, when it is to run again, set aside for the next
    // run: its result table in a node of its own for the caller.
    // Holder, when given, is the node that held the previous result table
    // (its table taken back) and holds this one's.
    std::unique_ptr<TCVXAO> SetKeptTreeAside(std::unique_ptr<TCVXAO> Holder = nullptr);
    // The cursor given back, reading the table the last run refilled; nullptr
    // when there is none (the cursor given back, if any, is freed).
    std::unique_ptr<TCVXCursor> RefilledResultCursor();
    static std::uint64_t NextResultHandover();
    std::unique_ptr<TCVXAO> FResult;
    // FResult is to run again (PrepareToKeepTree); FKeptTree: such a tree
    // between runs, its result handed over.
    bool FResultKept = false;
    std::unique_ptr<TCVXAO> FKeptTree;
    // The kept tree's table nodes (one, or the two a kept join joins or a
    // kept UNION, INTERSECT or EXCEPT sets together), the join and the input
    // it was built with on its left, the set operator.
    std::vector<TCVXAOTable*> FKeptTables;
    TCVXAOJoin* FKeptJoin = nullptr;
    const TCVXAO* FKeptJoinLeft = nullptr;
    // The kept join reads its inner rows by a key computed from the driving
    // row (TCVXAOJoin::RunsAgainByComputedKey).
    bool FKeptJoinByComputedKey = false;
    TCVXAOUnion* FKeptSetOperator = nullptr;
    // The kept TOP node over the table and the row limit it was built with.
    TCVXAO* FKeptTop = nullptr;
    std::int64_t FKeptTopFirstRowNo = -1;
    std::int64_t FKeptTopRowCount = -1;
    // Lends the kept tree's tables to the pool after a run; False when the
    // tree cannot run again (a table not lent, or a join whose inputs the run
    // changed).
    bool LetGoOfKeptTables();
    // The last handover of a kept tree's result (0: none), the cursor the
    // caller gave back from it, and the table of that cursor the last run
    // refilled (nullptr: none).
    std::uint64_t FHandover = 0;
    std::unique_ptr<TCVXQueryResultCursor> FReturnedCursor;
    TCVXTable* FRefilled = nullptr;
    // The last TakeResultCursor handed FReturnedCursor over again.
    bool FCursorAgain = false;
    // The kept tree's constants, each with the parse's constant of the same
    // parameter (nullptr for a constant written in the text).
    std::vector<std::pair<TCVXExprNodeConst*, TCVXExprNodeConst*>> FKeptConstants;
    // The kept tree's subqueries, run anew at each run (of them, those that
    // stand for a constant), and the count of definition changes
    // (TCVXTablePool::DefinitionChanges) after the last run.
    std::vector<TCVXExprNodeSubquery*> FKeptSubqueries;
    std::vector<TCVXExprNodeSubquery*> FKeptKeySubqueries;
    std::uint64_t FKeptDefinitionChanges = 0;
    // The last run's result may be edited (a live view of one table, or an INTO table).
    bool FLive = false;
    // Runs build from copies (CanRunAgain); the parsed tree was built from
    // and is taken apart.
    bool FRunOnCopy = false;
    bool FTakenApart = false;
    // The copy the last run was built from (its blocks hold the tables of
    // other database files the run opened).
    std::unique_ptr<TCVXQueryExprNode> FRunRoot;
};

// Applies the ORDER BY keys to the top operator of a query: a number
// names a visible column (20243 when there is none).
void ApplyOrderBy(TCVXAO& AO, const std::vector<TCVXSortSpecification>& Specs);

// Query runs lock their tables in up to this many tries, waiting this many
// milliseconds after each failed one.
inline constexpr int kQueryLockAttempts = 900;
inline constexpr int kQueryLockDelay = 100;
// Locks the tables of a tree (LockTables), releasing what one failed try took
// (20226 "Cannot unlock table" when that fails) and waiting before the next;
// 20225 "Table is locked" when no try succeeds.
void LockQueryTables(TCVXAO& AO);
// For tests: the waits between lock tries go to Sleeper (nullptr: the system's).
class ICVXSleeper;
void SetQueryLockSleeper(ICVXSleeper* Sleeper);

// Installs the query statements in the processor (idempotent).
void InstallSelectStatements();

}  // namespace dbengine
