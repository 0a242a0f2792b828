#pragma once
// The leaves and joins of an operator tree.
//
// TCVXAOTable reads one base table through a TCVXTable; its filter goes to
// the table as an SQL filter, so the table skips failing rows while reading
// (and can plan an index range from it: the filter is the condition's
// ScanExpression). A filter made only of columns compared with constants,
// and of number expressions (arithmetic over columns and constants, or
// columns) compared with each other, joined by AND, by OR within a group or
// as an IN list, is answered from the record's bytes (a NULL column, or an
// error the arithmetic would raise, still goes through the expression).
//
// TCVXAOJoin combines two inputs: cross, inner, left, right and full outer
// joins, with join columns from ON/WHERE equalities, USING or NATURAL. With
// join columns both inputs are materialised sorted by them and merged (but
// a table whose filter sets its one whole-number join column equal to a
// constant, so that its rows all have that key, is read as its filter finds
// them); an extra ON condition (JoinCondition) is tested on every pair of
// equal keys.
// The merge remembers the first inner row of each run of equal keys, whatever
// the extra condition answers for it, so every pair that meets the whole ON
// clause is produced. A full outer join works run by run: each left row of a
// run meets every right row of the run, and the right rows no left row
// matched follow the run alone. NULL keys never match.
//
// Inner, left and right joins drive the merge from one input and step
// through the other. With integer join columns a driving row whose key rose
// goes on from the inner row that ended the previous run; equal keys rewind
// to the run's start. An inner input read through an index on its join
// columns jumps to the driving key instead of stepping over lower keys: at
// once when it holds at least eight times the driving rows, else after a few
// steps. The jump tells the length of the run it lands on when the index can
// (the run lies within one leaf page): the run's rows are then taken without
// comparing keys, and the row after it is not read only to end the run. A
// driving key outside the range of the inner column's type is sought as the
// bound it passes.
//
// An inner or left join on one integer column looks its inner rows up in
// memory instead where the merge would have to sort: when the inner table
// (and, for an inner join, the first one) has no index on the join column,
// or when the inner table's filtered rows would be copied and sorted, or (a
// left join) when a whole table drives a whole table no larger than itself,
// which it would otherwise read through its index on the join column, or (an
// inner join) when two whole tables both read differ at least twofold in
// size (the larger is read as stored, not both through their indexes). The
// inner table's rows that pass its filter are read once, their keys and
// bookmarks kept in a hash table, and the driving input is read as it comes,
// each row finding its partners there (in their stored order); a LEFT
// join's ON part on the inner table alone leaves out, in that pass, the rows
// whose stored bytes fail it, where the driving rows are many. Neither
// input is sorted; an inner join of two tables keeps the smaller one's rows.
// A driving table's rows whose key the kept rows lack are not gone to: their
// keys come from one pass over its stored records (its WHERE, if any, judged
// there, where its view holds an eighth of it or more and the inner table
// has a WHERE too).
//
// A filtered driving table read as stored, its keys in no order, whose
// inner or LEFT join reads the inner rows through the inner table's index on
// one integer join column, lists each driving key's run of that index by
// record id (one descent; a repeated key lists it once) and goes to each of
// its rows by id: the inner table's filter and a LEFT join's ON part on it
// are judged on the records' stored bytes as the run is listed, so the rows
// they drop are never gone to.
//
// An inner join whose result reads nothing of one input's rows but its join
// column counts that input's rows per key instead: each driving row then
// gives as many rows as its key counted. The join column it shows reads the
// driving row's join column (the same value and type), so the counted rows
// are never gone to, and their keys come from the counted table's index on
// the join column alone. (A join column of another integer type than the
// driving one is read from the counted table's row: its stored records are
// read once, the first row of each key kept, and the counted input placed on
// it once per driving row.) Two whole tables with an index on their join
// columns are joined so too unless the counted one holds at least eight times
// the other's rows (each driving row then seeks its key in the index instead);
// a table counted from its index alone that a join's result drives, unless it
// holds at least 64 times that result's rows.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "dbengine/sql/CVXRelOperators.h"
#include "dbengine/sql/CVXSQLProcessor.h"
#include "dbengine/storage/CVXScanConditions.h"
#include "platform/data/DB.h"

namespace dbengine {

class TCVXDatabase;
class TCVXTableData;
class TCVXLocalCursor;
class TCVXAOSQLTopRowCount;
class TCVXStoredComparison;

// Integer types whose values compare as plain 64-bit numbers, and such a
// value read in its own type (no conversion): the keys the joins and the
// subqueries look values up by.
bool IsIntegerKeyType(TCVXBaseFieldType t);
std::int64_t IntegerKeyValue(const TCVXVariant& v);


class TCVXAOTable : public TCVXAO {
public:
    // Takes the table (opening it: 10303 when that fails).
    TCVXAOTable(const rtl::String& TableName, const rtl::String& TableAlias, TCVXDatabase* DB,
                std::unique_ptr<TCVXTable> Table);
    ~TCVXAOTable() override;

    void Execute(bool IsRootAO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor) override;
    void SetResultFields(std::vector<TCVXSelectListItem>& FieldRefs, bool bDistinct) override;
    // Hands a requested order the table has no index for to the caller (who
    // sorts its smaller result instead); True when it did.
    bool TransferIndexToParentIfNeeded(std::unique_ptr<rtl::TStringList>& FieldNamesList,
                                       std::unique_ptr<rtl::TStringList>& AscDescList,
                                       std::unique_ptr<rtl::TStringList>& CaseSensitivityList);
    TCVXDatabase* Database() const { return FDatabase; }
    // A parent that reads the table from its first row itself (and may mark
    // the filtered rows in one pass first) turns this off, so that Execute
    // does not search for the first matching row in vain.
    void SetPositionOnExecute(bool Value) { FPositionOnExecute = Value; }
    // Set before Execute by a join that tests this table's filter on the rows
    // it pairs (CurrentRowMatches) instead of the table skipping rows: the
    // table is then read whole through its index on the join columns, so the
    // join can seek in it instead of sorting a filtered copy.
    void SetFilterCheckedByParent(bool Value) { FFilterCheckedByParent = Value; }
    bool FilterCheckedByParent() const { return FFilterCheckedByParent; }
    // The filter a parent tests on the rows it pairs (nullptr without one).
    ICVXRecordCondition* ParentCheckedFilter() const {
        return FFilterCheckedByParent ? FTableFilter.get() : nullptr;
    }
    // Whether the current row meets the table's filter (True without one).
    bool CurrentRowMatches();
    // Rows CurrentRowMatches tested against a filter on this thread (a measure for tests).
    static inline thread_local std::uint64_t RowsTestedForParent = 0;
    // Set before SetResultFields by a parent that reads this table only
    // through its field links (by stored position) and shows its own result
    // table: the table then keeps showing its stored fields, so that the
    // select list does not reopen it under a projection for each run (nor
    // a kept table again without one when it goes back to its pool).
    void SetReadThroughLinksOnly(bool Value) { FReadThroughLinksOnly = Value; }
    // Between the runs of a kept tree (CVXKeptTree.cpp) the table is lent
    // to the node by the pool, which closes it as a freed node's kept table
    // (so whatever changes the table's definitions closes it):
    // LetGoOfTable lets it go with the run's filter unbound (False, keeping
    // it, for a node without a pool), TakeBackTable takes it again (False
    // when the pool closed it: the node is then without a table and must
    // not run).
    bool LetGoOfTable();
    bool TakeBackTable();
    // A kept set operator's input shows only the columns it pairs: its table
    // is lent with that projection, which the next run reads as it is.
    void SetLentProjected(bool Value) { FLentProjected = Value; }
    // A kept tree's join or union (CVXKeptTree.cpp) runs again from its
    // table nodes as they were built: its run drops the order it asked of
    // them and may set their reading for itself. NoteStateAsBuilt keeps that
    // order and those settings before the first run; BackToStateAsBuilt
    // gives them back before each later one.
    void NoteStateAsBuilt();
    void BackToStateAsBuilt();
    // Set by a kept tree (CVXKeptTree.cpp) whose filter is one column equal
    // to a constant, and by a correlated subquery, whose filter may equal the
    // column to a column of the enclosing row instead: where the column
    // holds whole numbers, the value fits it exactly and a unique index on
    // the column alone holds it, each run finds the table's view by one
    // descent of that index (TCVXCursor::ShowKeyRecords) instead of planning
    // a search from the filter.
    void SetKeyedView(bool Value) { FKeyedView = Value; }
    // The last Execute found the view so: the node gives one row at most (a
    // unique index holds a whole number once), and a reader that has its
    // row need not ask for another.
    bool KeyedViewShown() const { return FKeyedViewShown; }
    // Set by a kept set operator (CVXKeptTree.cpp) on a keyed input whose
    // rows it reads in an order: a view found by the key holds one row at
    // most, so the table is then read in stored order, and switched to the
    // order's index only where the key finds no view.
    void SetKeyedViewInAnyOrder(bool Value) { FKeyedViewInAnyOrder = Value; }
    // Whether Filter's root is one column of this table equal to a constant,
    // a column of the enclosing row or an expression of those that keeps its
    // value while the query runs (either side first): Field is then
    // that column and Value the other side. The shape a keyed view takes.
    static bool KeyEquality(TCVXExpression* Filter, const TCVXExprNodeField*& Field, TCVXExprNode*& Value);
    // Value's key for a keyed view's column of type Type: set where the
    // column holds whole numbers and the value is NULL (which equals no
    // record) or a whole number the column holds exactly (their index keys
    // then equal just where the numbers do); nullptr otherwise, and where
    // computing the value raises.
    static const TCVXVariant* ExactKeyOf(TCVXExprNode& Value, TCVXBaseFieldType Type);
    // Filter objects the table nodes on this thread made (a measure for tests).
    static inline thread_local std::uint64_t FiltersMade = 0;
    // Views the table nodes on this thread found by one descent (SetKeyedView).
    static inline thread_local std::uint64_t KeyedViews = 0;
    // Runs of kept joins' table nodes on this thread that found their table
    // read by the index of their order as lent (no switch of the index).
    static inline thread_local std::uint64_t OrdersKept = 0;
    // Runs of table nodes on this thread whose keyed view stood for the
    // order asked (SetKeyedViewInAnyOrder).
    static inline thread_local std::uint64_t OrdersLeftForKey = 0;
    // The share of the table's records that meet Filter (a condition over
    // this table's columns alone, bound here to its cursor), judged on at
    // most Samples records spread evenly over the table in its stored order,
    // always the same ones for the same records; the cursor is left where it
    // stood. -1 where the table cannot be read so (a restricted view, an
    // index order, an empty table) or the condition fails on a record.
    double SampledShare(TCVXExpression& Filter, std::int32_t Samples);
    // A test of Filter (a condition over this table's columns alone, which
    // must outlive the test) on memory records of the table's cursor, bound
    // to that cursor now; nullptr without an open cursor.
    std::unique_ptr<ICVXRecordCondition> RecordTest(TCVXExpression& Filter);
    // Records SampledShare read on this thread (a measure for tests).
    static inline thread_local std::uint64_t RecordsSampled = 0;
    // The rows the table's filter keeps as the join order counted or
    // measured them (negative: not known); a join weighs its reading by it.
    void SetKeptRowsEstimate(double Rows) { FKeptRowsEstimate = Rows; }
    double KeptRowsEstimate() const { return FKeptRowsEstimate; }

private:
    TCVXDatabase* FDatabase;
    double FKeptRowsEstimate = -1;
    bool FPositionOnExecute = true;
    bool FReadThroughLinksOnly = false;
    bool FFilterCheckedByParent = false;
    bool FKeyedView = false;
    bool FKeyedViewShown = false;
    bool FKeyedViewInAnyOrder = false;
    // The keyed view's value reads a column of the enclosing row (ShowKeyedView);
    // the last run showed such a view, its filter bound without a parent query.
    bool FKeyedValueOuter = false;
    bool FKeyedByOuterRow = false;
    std::unique_ptr<ICVXRecordCondition> FTableFilter;
    // The keyed view of SetKeyedView on the cursor the filter is bound to;
    // False where the filter or the table is of another kind.
    bool ShowKeyedView(TCVXCursor& Cursor);
    // The pool counts the table as lent (see LetGoOfTable); it is let go
    // between runs (FLetGo) or in use.
    bool FLent = false;
    bool FLetGo = false;
    // See NoteStateAsBuilt (nullptr before it).
    struct TStateAsBuilt {
        bool Ordered = false;
        rtl::TStringList OrderFields, OrderDesc, OrderCaseInsensitive;
        bool PositionOnExecute = true;
        bool FilterCheckedByParent = false;
    };
    std::unique_ptr<TStateAsBuilt> FStateAsBuilt;
    // The order as built, given to the table by an index at this run
    // (ApplyOrderOfRun; empty otherwise): the table is lent read by it.
    rtl::String FOrderIndexApplied;
    // The index the table was taken back read by (TakeBackTable).
    rtl::String FOrderIndexLentBy;
    // The table is lent showing the projection the node gave it (SetLentProjected).
    bool FLentProjected = false;
    // ApplyResultIndex, or for a kept join's table taken back read by the
    // index of its order as built, that index kept; a table taken back so
    // whose run asks no order (or another) goes back to stored order first.
    void ApplyOrderOfRun();
};

// The most rows of Input (a table) that Filter keeps as an index counts
// them: the fewest any one AND part of it keeps, counted from the entries
// of an index leading with the column it tests (CVXConditionPlacement.cpp);
// -1 where no part can be counted so. Keys: only parts that hold the
// column to values (an equality, an IN list), not ranges.
double IndexCountedRows(const TCVXExpression& Filter, TCVXAO& Input, bool Keys = false);

enum TCVXJoinType : std::uint8_t { ajtCross, ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter };

class TCVXAOJoin : public TCVXAO {
public:
    // Takes both inputs and the condition; FieldList1/FieldList2 (both given,
    // or both nullptr for cross and NATURAL joins) stay the caller's.
    TCVXAOJoin(std::unique_ptr<TCVXAO> LeftChild, std::unique_ptr<TCVXAO> RightChild, TCVXJoinType JoinType,
               bool IsNatural, const TCVXFields* FieldList1, const TCVXFields* FieldList2,
               std::unique_ptr<TCVXExpression> JoinCondition);
    ~TCVXAOJoin() override;

    void Execute(bool IsRootAO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor) override;
    // The first Count rows of this chain of LEFT joins in the order Order,
    // which leads with columns of the chain's leftmost table (qualified by
    // its name or alias; numbers, dates and times): every row of that table
    // gives at least one row of the chain, so those rows all come from the
    // table's first Count rows in the order of these leading columns and the
    // rows tied with the Count-th on them. The table is cut down to those
    // before it is joined (CVXLeftJoinTop.cpp). A filter of that table
    // narrows its rows first; a filter on a join of the chain, or an inner
    // join on the way down, leaves the chain as it is (False, nothing changed),
    // as does an order that does not lead with such columns. The chain's
    // rows then come in another order before they are sorted, so rows tied on
    // the whole order may come in another order too: only where such rows
    // show the same values (TiesLookAlike: every shown column is sorted by)
    // or where there are none (the order names all the columns of a unique
    // index of every table of the chain).
    // An inner join of two tables by one whole-number column, its inner
    // table unfiltered with an index led by that column, is cut so too, but
    // a row of the leading table counts among the Count only where that
    // index holds its key: the table is walked in an index's order (without
    // an index for the leading columns the join stays as it is) and the
    // walk stops once Count rows with partners, and the rows tied with the
    // last of them, are known (where the walk gives way, a pass over the
    // table keeps them). There are no ties where the order names a
    // unique key of the leading table and the inner index is unique.
    // So is an inner or LEFT join of two tables whose WHERE part reads both
    // (also under LEFT joins of other tables): a leading row counts only
    // where that part holds on one of its rows (see CutRowsMeetingFilter).
    bool TakeLeadingRowsFirst(const std::vector<TCVXSortSpecification>& Order, std::int64_t Count,
                              bool TiesLookAlike);
    // While a DISTINCT of the driving input's columns alone is gathered
    // (FFirstPairOnly): Taken answers whether the current driving row's
    // values were taken already, and such a row is passed over without a
    // look at the inner input (an outer join gives no row of NULLs for it
    // either: that would be a repeat too). Empty: every row is joined.
    void SetDrivingRowTaken(std::function<bool()> Taken) { FDrivingRowTaken = std::move(Taken); }
    // Set by a parent that only counts this join's rows, reading none of its
    // columns: the counted inner rows need not be gone to (see FCountedRuns).
    void SetRowsOnlyCounted(bool Value) { FRowsOnlyCounted = Value; }
    // Set by a parent that reads the join's columns FieldNos (of its inner
    // table, whole numbers) only through COUNT and SUM and takes each row
    // with the weight RunRows says: where the inner rows are counted per
    // driving key (FCountedRuns), a key then gives one row that stands for
    // all its inner rows, with the counts and sums of those columns over
    // them (RunSum, in the order of FieldNos). Empty: every row is one row.
    void SetSummedFields(std::vector<std::int32_t> FieldNos) { FSummedFields = std::move(FieldNos); }
    // The counts and sums of a summed column over the current row's inner rows.
    struct TRunSum {
        std::int64_t Count = 0;  // rows where the column is not NULL
        std::int64_t Sum = 0;
    };
    // Whether the rows now given stand for runs (see SetSummedFields).
    bool RowsSummed() const { return FRunsSummed; }
    // The rows the current one stands for (1 for a LEFT join's row of NULLs).
    std::int64_t RunRows() const { return FRightAONull ? 1 : FRunLastCount; }
    // Summed column I of the current row (no rows taken for a row of NULLs).
    TRunSum RunSum(std::size_t I) const { return FRightAONull ? TRunSum{} : FRunLastSums[I]; }
    // For a parent that only counts the rows (SetRowsOnlyCounted), read
    // while the join runs: where the current row is one of a driving key's
    // counted inner rows, the rows of that key still to come are passed
    // over and their number returned (0 elsewhere), so that the next row is
    // the next driving row's first. Where the driving rows' keys were all
    // read already (see FDrivingKeysInOrder), the rows of every driving row
    // after the current one are passed over too, and the join is then at
    // its end.
    std::int64_t PassCountedRows();
    // The parts of a LEFT join's ON condition that read only its right input,
    // a table: each pair tests them on the table's record (from its bytes
    // where TCVXAOTable's filters can), before the rest of the condition.
    // The joins are planned as for an unfiltered table.
    void SetInnerOnCondition(std::unique_ptr<TCVXExpression> Condition);
    // Whether a kept tree may run this join again from its state as built
    // (CVXKeptTree.cpp): an inner or LEFT join by equal columns alone, no
    // other condition, nothing a parent set for its own reading.
    bool RunsAgainAsBuilt() const;
    // Whether a kept tree may run this join again as built: a cross join
    // whose filter is one equality of a column with +, - and * of columns
    // and constants (the shape a run may read by a key computed from the
    // driving row), its inner input unfiltered, nothing else asked of it.
    // Whether the run read it so is known after it: LastRunSoughtUniqueKey.
    bool RunsAgainByComputedKey() const;
    // Whether the last run read its inner rows by such a key, one row of a
    // unique index for each driving row (the run a kept tree is kept after).
    bool LastRunSoughtUniqueKey() const {
        return FKeyedInner && FKeyedInnerUnique && FKeyedInnerKeyIsFilter && FPairFilterTable == nullptr;
    }
    // Puts Left back as the left input where a run swapped the inputs.
    void InputsAsBuilt(const TCVXAO& Left);
    bool OuterJoin() const { return FOuterJoin; }
    TCVXJoinType JoinType() const { return FJoinType; }
    bool FieldsLink() const { return FFieldsLink; }
    const TCVXIntegerArray& Fields1() const { return FFields1; }
    const TCVXIntegerArray& Fields2() const { return FFields2; }
    // Driving keys read as values through the operator links rather than as
    // integers from a stored table's record (on this thread; tests read it).
    static inline thread_local std::uint64_t DrivingKeysReadAsValues = 0;
    // Inner keys a merge compared as values rather than as whole numbers
    // read from the stored table or result (on this thread; tests read it).
    static inline thread_local std::uint64_t InnerKeysComparedAsValues = 0;
    // Driving rows whose rows PassCountedRows summed from their kept keys,
    // never read again (on this thread; tests read it).
    static inline thread_local std::uint64_t DrivingRowsCountedFromKeys = 0;
    // Passes that read a driving table's keys for the wanted inner keys from
    // its stored records, not row by row (on this thread; tests read it).
    static inline thread_local std::uint64_t DrivingKeysReadFromStoredRecords = 0;
    // Kept inner rows a lookup made current from the copy of their record
    // kept at their first visit, not read again (on this thread; tests read it).
    static inline thread_local std::uint64_t InnerRowsShownFromCopies = 0;
    // Driving rows whose inner rows were sought by a key computed from the
    // driving row (see FKeyedInner; on this thread; tests read it).
    static inline thread_local std::uint64_t DrivingRowsSoughtByComputedKey = 0;
    // Of those, the keys computed from the driving record's bytes (see
    // FKeyedInnerCompiled; on this thread; tests read it).
    static inline thread_local std::uint64_t ComputedKeysReadFromRecord = 0;
    // Of those, the keys of a unique inner index whose record was read by
    // its key straight into the inner row shown, without a search of the
    // inner view (on this thread; tests read it).
    static inline thread_local std::uint64_t UniqueInnerRecordsReadByKey = 0;
    // Of those, the records found through the index lookup the join keeps
    // from one driving row to the next (FKeyedInnerLookUp; on this thread;
    // tests read it).
    static inline thread_local std::uint64_t UniqueInnerKeysLookedUpKept = 0;
    // Steps of the inner input along a computed key's run, the step that
    // finds its end included (a unique index's run ends at its one row
    // without one; on this thread; tests read it).
    static inline thread_local std::uint64_t KeyedRunEndsRead = 0;
    // Pairs of such a join given without their condition tested again (see
    // PairMeetsFilter, and FKeyedInnerKeyIsOn for a LEFT join's ON; on this
    // thread; tests read it).
    static inline thread_local std::uint64_t KeyedPairsTakenUntested = 0;
    // Runs of such a join whose inner table's filter, one that may raise, was
    // tested on every inner row once before the keys were sought (see
    // GatherKeyedInnerKept; on this thread; tests read it).
    static inline thread_local std::uint64_t KeyedInnerFiltersTestedOnce = 0;
    // Driving rows whose inner rows were sought through the inner table's
    // index on a text join column (see FTextSought; on this thread; tests read it).
    static inline thread_local std::uint64_t DrivingRowsSoughtByText = 0;
    // Inner rows such a seek read: the run of index entries that share the
    // driving text's kept bytes, the entry that ends it included (on this
    // thread; tests read it).
    static inline thread_local std::uint64_t TextRunRowsRead = 0;
    // Merges that compared a text column by its kept bytes' primary weights
    // (see FMergeClassColumn; on this thread; tests read it).
    static inline thread_local std::uint64_t MergesByTextClass = 0;
    // Driving records a TOP's walk over pairs read to sample its WHERE before
    // it walks, and the times that WHERE was bound to the pair it tests (its
    // subqueries built each time; on this thread; tests read them).
    static inline thread_local std::uint64_t PairRecordsSampled = 0;
    static inline thread_local std::uint64_t PairTestsBound = 0;
    // The pair the join stands on is known to meet the join's filter: a cross
    // join read by a computed key whose filter is that key's equality alone
    // stands only on inner rows whose whole-number key equals the driving
    // row's computed one (a value of no whole number reads every inner row,
    // and those are tested).
    bool PairMeetsFilter() const {
        return FKeyedInner && FKeyedInnerKeyIsFilter && FKeyedInnerInRun && !FKeyedInnerWhole && !FEof;
    }

protected:
    void InternalFirst() override;
    void InternalNext() override;
    bool InternalGetEof() override;
    std::int32_t InternalGetRecordCount() override;
    bool IsAOJoin() const override { return true; }
    // Counted inner rows are never gone to (the inner input stands anywhere,
    // on a row its filter may not even keep).
    bool RightRowPlaced() const override { return !FLookUpCounts || FLookUpPlaces; }
    bool HasJoinCondition() const override { return FJoinCondition != nullptr || FInnerOnCondition != nullptr; }
    // Not with an unsorted driving input: it must stay the driving one.
    bool SwapInputsBySize() override {
        return !FUnsortedDriving && !FLookUpInner && (FJoinType == ajtInner || FJoinType == ajtFullOuter);
    }
    void InputsExecuted() override;
    void SwapInputs() override;
    void CompareJoinFields();
    // CompareJoinFields for the inner, left and right joins: the driving
    // row's key is read once per driving row (DrivingKey), only the inner
    // row's key on every step.
    void CompareDrivenKeys(bool RightDriven);
    const std::vector<std::unique_ptr<TCVXVariant>>& DrivingKey(bool RightDriven);
    // The merge reads each input in the order it comes in: an index's, or
    // a sort's in memory. An index that cuts a text column keeps its first
    // bytes (see CVXBTreeKeys.h), and its entries go by those bytes before
    // the whole values; the text order weighs every unit's primary weight
    // before case, so two long texts whose kept bytes differ in case come in
    // the order of that case, not of their whole texts ("qq..qQa" after
    // "qq..qqz" where 20 bytes are kept), while a sort in memory gives the
    // whole texts' order. Both orders, and those of any index keeping as
    // many bytes or more, go by the primary weights of the first kept bytes
    // first. So where an input comes through an index that cuts a join
    // column, the merge compares that column by those weights alone (the
    // columns after it not at all), and each pair of such a run is tested
    // for equal whole values (WholeKeysEqual). FMergeClassColumn: that
    // column (-1: none, every column compared whole); FMergeClassKept: the
    // fewest bytes an input's index keeps of it.
    std::int32_t FMergeClassColumn = -1;
    std::int32_t FMergeClassKept = 0;
    void ChooseMergeTextOrder();
    // The bytes that the index Input is read through keeps of its join
    // column Fields[I] (0: whole values, or no index), the longest text that
    // column holds. False where it cannot tell.
    bool InputTextCut(TCVXAO& Input, const TCVXIntegerArray& Fields, std::int32_t I, std::int32_t& Cut,
                      std::int32_t& Longest);
    // Two texts' order by the primary weights of their first FMergeClassKept
    // bytes; True where both are texts (else Order is not set).
    bool CompareTextClass(const TCVXVariant& A, const TCVXVariant& B, int& Order) const;
    // The join columns from FMergeClassColumn on hold equal values in both inputs' rows.
    bool WholeKeysEqual();

private:
    bool PairMatches();
    // Whether Input is a table whose filter sets its one join column
    // (Fields, a whole number) equal to a constant: all its rows then have
    // one key.
    bool FilterFixesJoinKey(const TCVXAO& Input, const TCVXIntegerArray& Fields);
    // The merge's reading of a filtered table in key order: through a sorted
    // copy (SortFilteredTableApart), or as it comes where FilterFixesJoinKey.
    void SortInputApart(std::unique_ptr<TCVXAO>& Input, const TCVXIntegerArray& Fields);
    void SaveBookmark(TCVXAO& Input, data::TBookmark& Bookmark);
    void CrossNext();
    void DrivenNext();
    void FullOuterNext();
    // Full outer join: collects the right rows whose key equals the left row's.
    void StartRun();
    // Whether the inner input of an inner or one-sided outer join can jump to
    // a key: an unrestricted table read through an ascending index whose
    // first columns are the join columns, all of integer types.
    const TCVXFieldDef* InnerIntegerKeyField(TCVXAO& Inner, std::int32_t Own, const TCVXTable* Table, const TCVXCursor& C);
    bool CanSeekInner(TCVXAO& Inner, const TCVXIntegerArray& InnerFields);
    // Moves the inner input to its first row with a key not below the driving
    // row's (False when the driving key has a NULL).
    bool SeekInner(bool RightDriven, TCVXAO& Inner);
    // Whether every join column on both sides is of an integer type (their
    // order is then the plain numeric one on both inputs and in comparisons).
    bool IntegerJoinKeys() const;
    // The table an input's join columns are stored in, as they are (their
    // field numbers there in FieldNos), or nullptr when one is computed or
    // read through another table.
    TCVXTable* StoredKeyTable(TCVXAO& Input, const TCVXIntegerArray& Fields, std::vector<std::int32_t>& FieldNos);
    // FDrivingIntegerKey for the driving row, once per row (read from the
    // stored bytes where it can be): False when a column is NULL or not an integer.
    bool ReadDrivingKey(bool RightDriven);
    // Whether a column of the driving row's key is NULL (the row then pairs with no inner row).
    bool DrivingKeyHasNull(bool RightDriven);
    // The driving input moved: its key is read again when asked for.
    void ForgetDrivingKey();
    // Keeps the driving row's key (False when a column is NULL or not an integer).
    bool KeepDrivingKey(bool RightDriven);
    // Whether the driving row's key lies above the one KeepDrivingKey kept.
    bool DrivingKeyRose(bool RightDriven);
    // Whether the driving row's key is the one KeepDrivingKey kept.
    bool DrivingKeySame(bool RightDriven);
    // Whether Driving, a filtered table that the merge would copy and sort,
    // can be read as it is stored instead: every driving row then seeks its
    // key in Inner (but keys that follow one another, found by going on
    // through Inner's index), a table read through its index on the integer
    // join columns, and is no larger than Inner before filtering.
    bool CanDriveUnsorted(TCVXAO& Driving, TCVXAO& Inner);
    // Whether an inner join of a whole table (left) that no ascending index
    // orders by the join column, a merge having to index all its rows
    // first, with a filtered table (right) that keeps few rows is better
    // driven by the filtered one: each of its rows then finds its partners
    // through an index that lists a key's run, or looked up in memory.
    bool FilteredRightDrives();
    // Driving rows that seek their partners one by one each cost a seek or a
    // lookup, several times a row of a pass: they pay where the table sought
    // holds this many times as many rows as they reach.
    static constexpr std::int64_t kSeekingDrivingFactor = 5;
    // The same for a filtered left table larger than the right one, which an
    // index on the join column (either way) can seek, its filter tested on
    // the rows sought: where the right table's filter keeps few rows and no
    // index counts the left's own as few.
    bool FewRightRowsDriveFilteredLeft();
    // Whether Inner is the right input, indexed on the key only descending,
    // whose rows of a key the join can count or list through that index for
    // each row of Driving at less cost than reading its keys once.
    bool RunsReadInner(const TCVXAO& Inner, TCVXAO& Driving);
    // Whether Driving, a filtered table, keeps so few of its rows that
    // InnerRows (a filtered inner table's, before filtering) are at least
    // Factor times the inner rows they reach through the inner table's index
    // (InnerUnique: one at most; else as many per driving row as the whole
    // tables' sizes give): the kept rows as the join order counted or
    // measured them, else as an index counts a part of the filter, else
    // judged on a sample of its records (taken only against an inner table
    // large enough for the pass over it to cost more than the sample).
    bool FewDrivingRowsKept(TCVXAO& Driving, std::int64_t Factor, std::int64_t InnerRows, bool InnerUnique);
    // Whether Inner's index on the join columns holds each key once.
    bool InnerKeyIndexUnique(TCVXAO& Inner);
    // For such a driving table (the left input) against a filtered inner
    // table, once the driving table has run its filter: its rows go to their
    // keys' runs in the inner table (listed by id, see FListedRuns, or
    // sought where they cannot be), unless the join reads nothing of the
    // inner rows and the filter kept many of the driving table's
    // WholeDriving rows: the inner table's filtered rows are then counted
    // per key in memory (see the note at the top).
    void ChooseInnerReading(std::int64_t WholeDriving);
    // Whether Inner, a filtered table, can be read whole through an
    // ascending index on the integer join columns InnerFields, its filter
    // tested on each pair instead (an inner or outer join's inner side: a
    // pair then counts only when the inner row meets the filter, which is
    // what filtering it first gives).
    bool CanFilterInnerOnPairs(TCVXAO& Inner, const TCVXIntegerArray& InnerFields);
    // (Execute also asks it of the inner table of an inner or left join that
    // another join's result drives: that result, once made, is counted, and
    // the inner table is sought when it holds at least eight times as many
    // rows; else its filtered rows are sorted apart as usual.)
    // Whether Inner, a table, has an ascending index whose first columns are
    // the integer join columns InnerFields.
    bool InnerKeyIndexExists(TCVXAO& Inner, const TCVXIntegerArray& InnerFields);
    // That index (nullptr without one).
    const TCVXIndexDef* InnerKeyIndex(TCVXAO& Inner, const TCVXIntegerArray& InnerFields,
                                      bool DescendingToo = false);
    // The index that lists or counts the inner rows of one key (the runs of
    // equal entries, see CountInnerRun and ListInnerRun): that ascending
    // index, or one whose first column is the key descending (its equal
    // entries lie together all the same; a merge cannot walk it).
    const TCVXIndexDef* InnerKeyRunIndex() { return InnerKeyIndex(*FRightAO, FFields2, FFields2.ItemCount() == 1); }
    // Whether the join could find its inner rows in memory (see the note at
    // the top): an inner or left join on one integer column, the inner input
    // a table, the driving one a table, a join or a table's leading rows
    // (see TakeLeadingRowsFirst).
    bool CanLookUpInner();
    // Whether the driving input is a whole table at least as large as the whole inner one.
    bool LargerTableDrives();
    // Whether both inputs are tables and the inner one holds no more rows
    // than the driving one, filters not counted (asked before they apply).
    bool WholeInnerNoLarger();
    // The keys and bookmarks of an inner table's rows (those its WHERE keeps,
    // where they are only counted) read in one pass over its stored records,
    // the key alone from each record's bytes (False, nothing kept, where the
    // table allows no such pass).
    bool KeepStoredInnerKeys();
    // Whether the one pass over the inner table's stored records may judge
    // its WHERE (on Cursor) itself, and pays against reading the records of
    // the index range that WHERE offers (ViewMarked: against going to the
    // rows of the view its filter marked already).
    bool StoredPassJudgesFilter(TCVXCursor& Cursor, bool ViewMarked = false);
    // Whether that pass pays to drop the inner rows that the part of a LEFT
    // join's ON on the inner table alone fails (InnerRows: the table's), for
    // the driving rows it would save a jump to their partners.
    bool InnerOnPartPaysInPass(std::int64_t InnerRows);
    // Whether an inner join of two unfiltered tables pays to count one
    // table's rows per key (see the note at the top), that table's rows unread.
    bool CountedLookUpPays();
    // Whether this is an inner join of two unfiltered tables (both open,
    // Left and Right then their datasets) that the lookups can take.
    bool TwoWholeTables(TCVXTable*& Left, TCVXTable*& Right);
    // Whether an inner join of two unfiltered tables, both read, pays to
    // keep the smaller one's rows for lookups and read the larger one as
    // stored, each row going to its partners by bookmark, instead of
    // walking both through their indexes on the join columns.
    bool WholeTablesLookUpPays();
    // Whether an inner join that looks its inner rows up counts the left
    // input's rows instead of the right one's: the one whose rows are unread
    // (the larger where both are), else the smaller table.
    bool CountsLeftInput();
    // The kept inner rows as one entry per key: its row count and the first
    // row's bookmark, linked into the hash table (FLookUpCounts).
    void CountLookUpKeys();
    // Whether this join shows a column of the inner input.
    bool InnerColumnShown() const;
    // The inner keys (no bookmarks) read from the inner table's index on
    // the join column alone, its records untouched (False, nothing kept,
    // where it has none that can give its keys).
    bool KeepIndexedInnerKeys(TCVXCursor& Cursor);
    // Finds the driving key among the counted ones (FLookUpAt at its bucket):
    // its rows to give, the inner input placed on its first row where shown.
    void TakeCountedKey();
    // The bucket of a key in the hash table of FLookUpHeads.
    static std::size_t LookUpBucket(std::int64_t Key, int Shift) {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(Key) * 0x9E3779B97F4A7C15ull) >> Shift);
    }
    // Reads the inner table's keys and bookmarks, then positions on the first pair.
    void LookUpFirst();
    void LookUpNext();
    // The inner rows of the driving row's key (none for a NULL key).
    void LookUpDrivingKey();
    // The current inner row's key; False when it is NULL.
    bool InnerRowKey(std::int64_t& Key);
    // The place (from 1) of the row kept for the lookups with the key; 0 where none has it.
    std::uint32_t LookUpPlace(std::int64_t Key) const;
    // Makes kept inner row Row (its place less 1) current in Table: at its
    // first visit by its bookmark, its record buffer then copied (up to
    // kMaxLookUpCopyBytes for all rows), at later visits from that copy.
    // A driving key met again, or many driving rows for few inner ones,
    // read each inner record once instead of at every visit.
    void GoToLookUpRow(TCVXTable& Table, std::size_t Row);
    static constexpr std::size_t kMaxLookUpCopyBytes = std::size_t(16) << 20;
    // An inner join that looks up the rows of an unfiltered table drives
    // only the rows whose key the kept rows hold: their ids gathered in one
    // pass over the driving table's stored records, reading the key alone
    // (False, nothing gathered, where the table allows no such pass).
    bool GatherMatchedDrivingRows();
    // Moves the driving input to its first (First) or next row; False past its last.
    bool NextDrivingRow(bool First);
    // Where a join's stored result drives the counts of a table many times
    // its size, the distinct driving keys in ascending order, read in one
    // pass over the result's stored records (FWantedInnerKeys; False, none
    // kept, where that does not pay or the result allows no such pass): the
    // inner keys outside them are never looked up and are not kept.
    bool GatherWantedInnerKeys();
    // The stored result and its key column (FieldNo) that GatherWantedInnerKeys
    // would read, or null where it would keep none (whatever the lookups' kind).
    TCVXTable* WantedKeysTable(std::int32_t& FieldNo);
    // GatherWantedInnerKeys' pass for a driving table (Driving, its key
    // column FieldNo) over its stored records instead of its rows; false
    // where they cannot be read so, nothing kept.
    bool WantedKeysFromStoredRecords(TCVXTable& Driving, std::int32_t FieldNo, bool KeepOrder);
    // Whether an inner key is among FWantedInnerKeys; FWantedAt follows the
    // inner keys, which come in ascending order from the index (one that
    // comes lower is found by a binary search).
    bool InnerKeyWanted(std::int64_t Key);
    // KeepIndexedInnerKeys for FWantedInnerKeys alone: the index's entries
    // of each wanted key counted, the leaves between wanted keys far apart
    // skipped (False, nothing kept, where no keys are wanted or the index
    // cannot count them).
    bool KeepWantedIndexedInnerKeys(TCVXCursor& Cursor, const rtl::String& IndexName);
    // Whether a join that shows nothing of its inner table, a filtered one
    // (by its WHERE or by its part of a LEFT join's ON) with an index on the
    // integer join column alone, can count each driving key's inner rows
    // that the filters keep instead of going to them (see FCountedRuns).
    bool CanCountInnerRuns();
    // Makes the join count them: the inner rows are looked up by key, the
    // inner table read in record order, its filter left to the counting.
    void CountInnerRunsInstead();
    // What counting and listing runs share: the inner rows looked up by key,
    // the inner table read in record order, its filter left to the runs.
    void LookUpInnerByRuns();
    // The inner rows of Key that the filters keep, counted from the key's
    // run in the inner index (FCountedRuns).
    std::uint32_t CountInnerRun(std::int64_t Key);
    // FLookUpRowsLeft for the driving key, the inner input placed on its
    // first counted row where a column of it is shown (FLookUpPlaces).
    void TakeCountedRun();
    // Readies the counting once the inputs run (False where the inner table
    // cannot count runs: the lookups then go to the inner rows instead).
    bool StartCountedRuns();
    // The search record of a key's run in Index of the inner table, which
    // counting and listing runs fill with each driving key (FRunKey).
    void ReadyRunKey(TCVXLocalCursor& Cursor, const TCVXIndexDef& Index);
    // Whether a driving table read as stored (see CanDriveUnsorted) can go
    // to its inner rows by the record ids of each key's run in the inner
    // table's index on the join column (see FListedRuns): an inner or LEFT
    // join on one integer column that reads the inner rows.
    bool CanListInnerRuns();
    // Makes the join do so: the inner rows are looked up by key, the inner
    // table read in record order, its filter tested on the pairs.
    void ListInnerRunsInstead();
    // Readies the listing once the inputs run (False where the inner table
    // cannot list runs: the lookups then keep the inner keys instead).
    bool StartListedRuns();
    // The record ids of the inner run of the driving key (FRunIDs).
    void ListInnerRun(std::int64_t Key);

    bool FDekart = false;
    bool FOuterJoin = false;
    bool FInnerJoin = false;
    TCVXJoinType FJoinType;
    TCVXIntegerArray FFields1;
    TCVXIntegerArray FFields2;
    std::unique_ptr<TCVXExpression> FJoinCondition;
    TCVXCompareResult FCompareResult = cmprEqual;
    bool FFirstTimeCalled = true;
    bool FEof = false;
    data::TBookmark FRightBeginBookmark;
    std::int32_t FLinkCount = 0;
    bool FFieldsLink = false;
    // The rewind point of the current driving row is the first inner row of
    // its run of equal keys.
    bool FRunStartSaved = false;
    // Inner rows below the driving key are jumped over instead of read one by
    // one once a few have been stepped over (decided at the first row).
    bool FSeekInner = false;
    // The inner input is much larger than the driving one (or the driving
    // one is a table's keyed view, one row at most): a driving key's rows are
    // far apart, so a key below the driving one is jumped over at once.
    bool FSeekAtOnce = false;
    // With integer join keys, a driving row whose key rose continues from the
    // inner row that ended the previous run instead of rewinding to its start
    // (every inner row before it lies below the new key).
    bool FIntegerKeys = false;
    // The driving input is read in no key order (see CanDriveUnsorted): a
    // driving row with a new key seeks it (or reads the inner input from its
    // first row when it cannot seek), but where it rose above the key of the
    // row before and the inner input stands just past that key's rows (see
    // GoOnFromRun); one with the key of the row before rewinds to that
    // key's run.
    bool FUnsortedDriving = false;
    // A DISTINCT of the driving input's whole-number columns alone: one
    // pairing inner row shows a driving row as well as all of them, so the
    // driving input moves on after the first (see DistinctOfDrivingRowsOnly).
    bool FFirstPairOnly = false;
    std::function<bool()> FDrivingRowTaken;
    // The driving input is the copy of a table's leading rows TakeLeadingRowsFirst made.
    bool FLeadingRowsDrive = false;
    // TakeLeadingRowsFirst for an inner join (see there).
    bool TakeLeadingPartneredRowsFirst(const std::vector<TCVXSortSpecification>& Order, std::int64_t Count,
                                       bool TiesLookAlike);
    // That cut with the left input driving (False, the join untouched, where it cannot).
    // InnerFiltered: an inner table with a filter of its own is taken too,
    // its filter tested on the records of each key's run.
    bool CutPartneredLeftRows(const std::vector<TCVXSortSpecification>& Order, std::int64_t Count, bool TiesLookAlike,
                              bool InnerFiltered = false);
    // That cut for an inner join of a chain of LEFT joins (each row of its
    // first table kept at least once) and a table sought by a key of that
    // first table, which the order leads with: the chain becomes the left
    // input and its first table drives, its rows counted where the other
    // table holds their key (and, filtered, keeps a record of it); False,
    // the join untouched, where it cannot.
    bool CutLeftChainUnderInnerRows(const std::vector<TCVXSortSpecification>& Order, std::int64_t Count,
                                    bool TiesLookAlike);
    // That cut for a chain of inner joins down the left inputs from this
    // one, each seeking one table (or the first of a LEFT chain, or of an
    // inner join of two tables) by a column equal to the driving key or by
    // a column of a table sought before; Root: the node the order's columns
    // are named in (False, the joins untouched, where it cannot). An inner
    // join at the chain's foot is tried either way round.
    bool CutPartneredChainRows(TCVXAO& Root, const std::vector<TCVXSortSpecification>& Order, std::int64_t Count,
                               bool TiesLookAlike);
    // For a cross join filtered by an equality whose side ValueSide
    // computes a key from Driving's row: that computation compiled for this
    // run against Cursor's records (null where it may raise or is no whole number).
    std::shared_ptr<const TCVXStoredComparison> FootComputation(TCVXAO& Driving, std::size_t ValueSide, TCVXCursor& Cursor);
    // That cut with the foot's left table driving.
    bool CutPartneredChainRowsAsJoined(TCVXAO& Root, const std::vector<TCVXSortSpecification>& Order,
                                       std::int64_t Count, bool TiesLookAlike);
    // Whether a copy of an inner table's filter, bound to that table's
    // record, raises on no record (see NeverRaises).
    std::function<bool(TCVXExpression&)> InnerFilterJudge();
    // That cut for a cross join filtered by the equality of an inner column
    // and a computation of the driving row that cannot raise (False, the
    // join untouched, where it cannot).
    bool CutComputedPartnerRows(const std::vector<TCVXSortSpecification>& Order, std::int64_t Count,
                                bool TiesLookAlike);
    // That cut for an inner or LEFT join of two tables by one pair of
    // whole-number columns whose WHERE part (the join's filter) reads both
    // tables: a driving row counts only where one of its partners (its row
    // of NULLs, for a LEFT join's row without any) meets that part, which
    // is tested on each pair as the walk finds it. An inner join is tried
    // either way round (False, the join untouched, where it cannot).
    bool CutRowsMeetingFilter(const std::vector<TCVXSortSpecification>& Order, std::int64_t Count,
                              bool TiesLookAlike);
    bool CutRowsMeetingFilterAsJoined(const std::vector<TCVXSortSpecification>& Order, std::int64_t Count,
                                      bool TiesLookAlike);
    // Puts the left input, a table, under a node that keeps its first Count
    // rows in the order Leading (and the rows tied with the Count-th), read
    // through a copy in the order the join asked of the table; the node.
    TCVXAOSQLTopRowCount& CutLeftTableToLeadingRows(const std::vector<TCVXSortSpecification>& Leading,
                                                    std::int64_t Count);
    // See SetInnerOnCondition: the condition, and its test bound to the right table's cursor.
    std::unique_ptr<TCVXExpression> FInnerOnCondition;
    std::unique_ptr<ICVXRecordCondition> FInnerOnTest;
    bool InnerOnMatches();
    // A join without column pairs (a cross join under its filter, or a LEFT
    // join by its ON) whose whole condition is "inner column = a computation
    // of the driving row's columns and of constants", all whole numbers, the
    // inner input an unfiltered table with an index led by that column: each
    // driving row computes its key and reads only that key's run of the
    // index instead of the whole inner table. The condition is still tested
    // on every pair; the run holds every pair it can accept. Only
    // computations that cannot raise are taken (+ and * wrap; a minus sign
    // over a constant only), so a driving row met by no inner row computes
    // nothing the pairs would not have computed without an error.
    bool FKeyedInner = false;
    TCVXExprNode* FKeyedInnerValue = nullptr;
    // The inner column's place in the inner table's FieldDefs.
    std::int32_t FKeyedInnerFieldNo = -1;
    std::int64_t FKeyedInnerKey = 0;
    // The inner input stands on a row of the driving key's run.
    bool FKeyedInnerInRun = false;
    // A LEFT join's driving row without partners was produced with NULLs.
    bool FKeyedInnerNullGiven = false;
    // The driving row's value came as no whole number: its run is the whole inner table.
    bool FKeyedInnerWhole = false;
    // The key's equality is the join's whole filter (a cross join's WHERE or ON).
    bool FKeyedInnerKeyIsFilter = false;
    // The key's equality is a LEFT join's whole ON (but for a part on the
    // inner table alone, FInnerOnTest, which is still tested).
    bool FKeyedInnerKeyIsOn = false;
    // The inner index is unique on the key column alone: a run holds one row
    // at most, so the row after it is never read to end the run.
    bool FKeyedInnerUnique = false;
    // The key of a unique inner index as the record read by its key takes it
    // (kept: its buffer serves every driving row).
    TCVXVariant FKeyedInnerKeyValue;
    // The unique index's lookup kept from one driving row to the next
    // (TCVXDataSet::ShowKeyRecord through a TCVXKeyLookUp); once it does not
    // serve, the rows are shown by the key's value as before.
    std::unique_ptr<TCVXKeyLookUp> FKeyedInnerLookUp;
    bool FKeyedInnerLookUpRefused = false;
    // The computation compiled over the driving table's memory record (its
    // columns all that table's, as stored): the key read from the record's
    // bytes, not through the nodes and the operator links. Null: the nodes.
    std::shared_ptr<const TCVXStoredComparison> FKeyedInnerCompiled;
    TCVXTable* FKeyedInnerDrivingTable = nullptr;
    // The inner table's index before the run switched it to the key's (given back at the next Execute).
    bool FKeyedInnerIndexSwitched = false;
    rtl::String FKeyedInnerOldIndex;
    // The inner rows (their record IDs) that meet the inner table's filter,
    // tested on every row once at the run's start where the filter may raise
    // (FKeyedInnerKeptGathered): the rows sought are looked up here.
    std::unordered_set<std::uint64_t> FKeyedInnerKept;
    bool FKeyedInnerKeptGathered = false;
    data::TBookmark FKeyedInnerBookmark;
    // Tests the inner table's filter on every inner row, keeping those it
    // holds on; False (nothing kept) where it raised on one.
    bool GatherKeyedInnerKept();
    // Whether the inner row the key's run stands on meets the inner filter.
    bool KeyedInnerRowKept();
    std::uint64_t KeyedInnerRecordID();
    // Whether the join has that shape now (the computation's types are
    // those of this run's values); sets the fields above and the inner index.
    bool StartKeyedInner();
    bool StartKeyedInnerOnce();
    // The last run read the inner table whole, its filter tested on the rows
    // the keys sought (FPairFilterTable): the next Execute reads it so at once.
    bool FKeyedPairFilter = false;
    // Execute's enclosing query and cursor, for the inner table's Execute again.
    TCVXAO* FExecuteParentQueryAO = nullptr;
    TCVXCursor* FExecuteParentCursor = nullptr;
    // Reads the inner table whole, its filter tested on the pairs
    // (OnPairs), or filtered as usual: executing it again where it was read
    // the other way.
    void ReadInnerFilterOnPairs(bool OnPairs);
    // Whether Condition raises on no row (False without a condition): see
    // NeverRaises(Node).
    bool NeverRaises(TCVXExpression* Condition);
    // Whether Node raises on no row: NumberComparisons, NULL tests, BETWEEN
    // and IN lists of operands of one kind, LIKE of texts without an escape,
    // EXISTS and IN over subqueries that read no enclosing row, joined by
    // AND, OR and NOT. Such subqueries, and values the same on every pair,
    // are run here once (they would run once anyway).
    bool NeverRaises(TCVXExprNode& Node);
    // An operand as the tests above take it: a NULL constant, a number or a
    // text (a column or a constant; a number also a computation
    // KeyedInnerComputation takes), or anything else.
    enum TOperandKind { okNull, okNumber, okText, okOther };
    TOperandKind OperandKind(TCVXExprNode& Node);
    static TOperandKind KindOfType(TCVXBaseFieldType Type);
    // Whether Node is whole-number arithmetic that cannot raise over
    // whole-number columns of any row and constants (a minus sign over a
    // constant only, as KeyedInnerComputation takes it).
    bool WholeNumberArithmetic(TCVXExprNode& Node);
    // Whether Node gives one value on every pair: constants, and arithmetic
    // over them and over scalar subqueries that read no enclosing row.
    static bool SameOnEveryPair(TCVXExprNode& Node);
    // StartKeyedInner for one equality of Condition (KeyIsFilter: it is the
    // join's whole filter).
    bool StartKeyedInnerBy(TCVXExprNodeComparison& Equality, TCVXExpression& Condition, bool KeyIsFilter);
    // Whether Node compares two operands that are number columns, number
    // constants (or NULL) or a computation KeyedInnerComputation takes: a
    // test that never raises.
    bool NumberComparison(TCVXExprNode& Node);
    // Whether Node computes from the driving input's columns, whole-number
    // constants and whole-number arithmetic that cannot raise.
    bool KeyedInnerComputation(TCVXExprNode& Node);
    // Sets FKeyedInnerCompiled (or leaves it null) for the computation Value.
    void CompileKeyedInnerValue(TCVXExprNode& Value);
    // The driving row's key into FKeyedInnerKey (Null: the computation gave
    // NULL) from the driving record's bytes; False where that cannot answer.
    bool KeyedInnerKeyFromRecord(bool& Null);
    // Places the inner input on the first row of the driving row's key (False: none has it).
    bool SeekKeyedInnerRun();
    // For a unique inner index: 1 when the inner input shows the record of
    // FKeyedInnerKey, read by one descent of that index, 0 when no record
    // holds it, -1 when the inner table cannot show it so (nothing done).
    int ShowUniqueKeyedInnerRow(TCVXTable& Table);
    // A driving row's start: no pair given yet, its run sought.
    void StartKeyedInnerRow();
    void KeyedInnerNext();
    // The first row of a join whose inner rows are sought for each driving
    // row, Next giving each row (KeyedInnerNext, TextSoughtNext).
    void FirstSoughtRow(void (TCVXAOJoin::*Next)());
    // At the end of a driving row's partners: a LEFT join's row without a
    // partner comes once with NULLs (NullGiven set), else the driving input
    // moves on. True where the caller gives that row or the end; False where
    // the next driving row's partners are to be sought.
    bool DrivingRowDone(bool& NullGiven);
    // An inner or LEFT join on one pair of VARCHAR columns, its driving rows
    // a stored result counted already and fewer than the inner table's (at
    // any count where the index below cuts texts, whose runs the merge
    // walks whole per driving row, see FMergeClassColumn), the inner input a whole table (its filter, if any,
    // tested on the pairs) with a stored, ascending, case-sensitive index
    // led by its column: each driving row seeks its text in that index
    // instead of the merge reading the inner table from its start. An index may keep only the first bytes of a text
    // (its keys cut it), and entries that share those bytes need not come in
    // the order of their full texts; a driving text's equals all share them
    // with it, so each row walks the run of entries whose kept bytes are its
    // own and tests every one with the join's comparison. The rows given are
    // those the merge gives, in the driving input's order.
    bool FTextSought = false;
    // The inner column's place in the inner table's FieldDefs, its memory
    // size, and the bytes of a text the index keeps (0: all of them).
    std::int32_t FTextSoughtFieldNo = -1;
    std::int32_t FTextSoughtSize = 0;
    std::int32_t FTextSoughtKept = 0;
    // The driving text's bytes the index keeps (the seek key and the run's mark).
    std::string FTextSoughtPrefix;
    // The inner input stands on a row of the driving text's run.
    bool FTextSoughtInRun = false;
    // The driving value came as no text: its run is the whole inner table.
    bool FTextSoughtWhole = false;
    // The index is unique on the column alone: a run of a text that the
    // index keeps whole holds one entry at most, and ends there without the
    // entry after it read.
    bool FTextSoughtUnique = false;
    bool FTextSoughtKeptWhole = false;
    // A LEFT join's driving row without partners was given with NULLs.
    bool FTextSoughtNullGiven = false;
    // The inner table is that many times the driving rows or more. The merge
    // sorts the driving rows and walks the whole inner table: against a
    // unique index of 10,000 texts, 5,000 driving rows sought took two
    // thirds of its time, 1,200 two fifths.
    static constexpr std::int64_t kTextSparseInner = 2;
    // One pair of VARCHAR columns joined, inner or LEFT.
    bool TextKeyShape();
    // The inner join column's place in the FieldDefs of the inner input's
    // table (Table, Cursor), a stored VARCHAR; -1 where it is none.
    std::int32_t InnerTextKeyField(TCVXTable*& Table, TCVXCursor*& Cursor);
    // Whether a filtered inner table may be read whole, its filter tested
    // on the pairs, for the seeks of a driving input that turns out small
    // (a filtered table's sorted copy or a join's result, counted once made).
    // (FTextInnerCut: the inner index cuts texts, so that it is read so
    // whatever the driving rows' count.)
    bool CanSeekTextInnerLater(TCVXAO& Driving, TCVXAO& Inner);
    bool FTextInnerCut = false;
    // Whether the join has that shape now; sets the fields above and the inner index.
    bool StartTextSoughtInner();
    // Places the inner input on the first entry of the driving row's run (False: the run is empty).
    bool SeekTextRun();
    // Where the inner row's kept bytes stand against FTextSoughtPrefix, as
    // the index compares them: -1 below (a NULL too), 0 in its run, 1 above.
    int TextRunPlace();
    void TextSoughtNext();
    bool DistinctOfDrivingRowsOnly() const;
    // Input is a table whose view its key found in a unique index (one row at most).
    static bool IsKeyedView(const TCVXAO& Input);
    // An inner join whose result reads nothing of the inner row but its join
    // columns: every row of a run the index counted gives the same result
    // row, so the inner input stays on the run's first row instead of reading
    // the others (see InnerRowsUnread). Only where every new driving key is
    // sought anyway, so no later step starts from the run's first row.
    bool FRunRowsUnread = false;
    bool InnerRowsUnread(const TCVXAO& Inner, const TCVXIntegerArray& InnerFields) const;
    // The inner table whose filter PairMatches tests (see CanFilterInnerOnPairs).
    TCVXAOTable* FPairFilterTable = nullptr;
    std::vector<std::int64_t> FDrivingKey;
    TCVXVariant FKeyValue;
    // The current driving row's key, once read (cleared whenever the driving input moves).
    std::vector<std::unique_ptr<TCVXVariant>> FDrivingValues;
    bool FDrivingValuesRead = false;
    // An inner base table's join columns are read straight from its dataset
    // (into one value whose buffer is reused), not through the operator links.
    TCVXTable* FInnerKeyTable = nullptr;
    std::vector<std::int32_t> FInnerKeyFieldNos;
    // With integer join keys the driving row's key as integers (kept with
    // FDrivingValues; FDrivingIntegers False when a value is NULL), compared
    // with the inner table's record bytes and sought without key fields.
    std::vector<std::int64_t> FDrivingIntegerKey;
    bool FDrivingIntegers = false;
    bool FDrivingKeyRead = false;
    // The driving input's stored table and join columns when it is read as stored.
    TCVXTable* FDrivingKeyTable = nullptr;
    std::vector<std::int32_t> FDrivingKeyFieldNos;
    std::vector<std::int64_t> FSeekKey;
    // The length of the inner run of equal keys whose first row
    // FRightBeginBookmark holds, when the index told it at the seek that
    // found the run (-1: unknown). Rows of a known run are not compared
    // again, and the row after its last is not read only to end it.
    std::int32_t FRunLength = -1;
    // Rows of the current known run after the inner row (-1: none known).
    std::int32_t FRunLeft = -1;
    // The run length the row the inner input just landed on starts, when
    // known: set by a seek and by a rewind to a known run's first row.
    std::int32_t FLandedRun = -1;
    // The inner input stands on the last row of a known run, not read past
    // (the next row lies above the run's key).
    bool FOnKnownRunEnd = false;
    // Where the inner input stands once an unsorted driving row is done:
    // on the first inner row above its key (compared, so read), on the
    // last row of its known run, or nowhere known (see GoOnFromRun).
    enum class TInnerStand : std::uint8_t { Unknown, AboveKey, RunEnd };
    TInnerStand InnerStandAfterRun(bool RightDriven, TCVXAO& Inner) const;
    // An unsorted driving row whose key rose above the previous one's goes
    // on from where the inner input stands instead of seeking its key:
    // every inner row before it lies below the new key. On the first row
    // above the previous key it stays where that row lies above the new key
    // too, or holds it while the keys go on one by one (this one and the
    // few before each followed the one before); on a known run's last row
    // it then steps once (no inner key lies between the two). False where
    // it seeks.
    bool GoOnFromRun(bool RightDriven, TCVXAO& Inner, TInnerStand Stand);
    // Whether the driving row's single key is the one KeepDrivingKey kept plus one.
    bool DrivingKeyFollows(bool RightDriven);
    // The driving rows in a row, up to the last one, whose key followed the
    // one before (see GoOnFromRun).
    std::int32_t FFollowingKeys = 0;

    // The inner rows kept for lookups by key, in a hash table: row r (in
    // reading order) has key FLookUpKeys[r] and its bookmark at r times
    // FLookUpBookmarkSize in FLookUpBookmarks; FLookUpHeads holds per bucket
    // 1 + its first row, FLookUpChain per row 1 + the next row in its bucket
    // (0 ends a chain).
    bool FLookUpInner = false;
    std::vector<std::int64_t> FLookUpKeys;
    std::vector<std::uint32_t> FLookUpChain;
    std::vector<std::uint32_t> FLookUpHeads;
    int FLookUpShift = 64;
    std::vector<std::uint8_t> FLookUpBookmarks;
    std::size_t FLookUpBookmarkSize = 0;
    data::TBookmark FLookUpBookmark;
    // The record copies of GoToLookUpRow: per kept row 1 + its copy's
    // place in FLookUpCopies (0: none yet), empty where no copies are kept.
    std::vector<std::uint32_t> FLookUpCopyAt;
    std::vector<std::uint8_t> FLookUpCopies;
    std::size_t FLookUpCopySize = 0;
    // The chain of the current driving row's key still to walk (1 + a row, 0: none).
    std::uint32_t FLookUpAt = 0;
    std::int64_t FLookUpKey = 0;
    // A left join's driving row without partners was produced with NULLs.
    bool FLookUpNullGiven = false;
    // The inner rows are counted per key (see CountLookUpKeys): FLookUpKeys
    // holds each key once, FLookUpRowCounts its rows; FLookUpRowsLeft the
    // rows of the driving key still to give; FLookUpPlaces where a column of
    // the inner input is shown (the inner input goes to the key's first row).
    bool FLookUpCounts = false;
    bool FLookUpPlaces = false;
    // While the inner rows are counted, the inner join columns this join
    // shows read the driving row's join columns instead (equal on every row
    // of an inner join, and of the same type): the links as they were.
    struct TInnerKeyLink {
        std::int32_t No = 0;
        TCVXAO* AO = nullptr;
        std::int32_t FieldNo = 0;
    };
    std::vector<TInnerKeyLink> FInnerKeyLinks;
    // Points the inner join columns at the driving ones where their types
    // match (False, nothing changed, where one does not).
    bool ShowDrivingKeys();
    // Whether every inner join column can read the driving one (same type, stored columns of the inputs).
    bool DrivingKeysCanShow();
    // Whether an inner join would count the unfiltered inner table's rows
    // from its index on the join column alone, never going to them.
    bool CountedFromIndex();
    void RestoreInnerKeyLinks();
    std::vector<std::uint32_t> FLookUpRowCounts;
    // See GatherWantedInnerKeys.
    bool FInnerKeysWanted = false;
    std::vector<std::int64_t> FWantedInnerKeys;
    std::size_t FWantedAt = 0;
    // Where only the join's rows are counted (FRowsOnlyCounted) from counts
    // kept per key (FLookUpRowCounts), the key of each driving row in the
    // order the driving input gives them, as GatherWantedInnerKeys read them
    // (FDrivingKeyNull: 1 for a NULL key): the count of the rows still to
    // come is then summed from them, the driving input not read again.
    bool FDrivingKeysKept = false;
    std::vector<std::int64_t> FDrivingKeysInOrder;
    std::vector<char> FDrivingKeyNull;
    // The current driving row's place in the driving input (NextDrivingRow).
    std::size_t FDrivingRowNo = 0;
    // The rows kept for the key by CountLookUpKeys (0 where none).
    std::uint32_t CountedRowsOfKey(std::int64_t Key) const;
    // The inner rows are counted per driving key (FLookUpCounts) from the
    // run of the key's entries in the inner table's index on the join
    // column, found by one descent, each record of the run judged by the
    // inner filters on its stored bytes: no hash table of the inner table,
    // no inner row gone to (a LEFT join gives a row of NULLs for a key that
    // counts none). Keys that rise are looked for near the last one's leaf. The key condition, the filters, and the last key counted.
    bool FCountedRuns = false;
    bool FRowsOnlyCounted = false;
    TCVXScanSearchCondition FRunKey;
    std::vector<ICVXRecordCondition*> FRunTests;
    TCVXTableData* FRunTable = nullptr;
    bool FRunKnown = false;
    std::int64_t FRunLastKey = 0;
    std::uint32_t FRunLastCount = 0;
    TCVXPageItemID FRunFirst{-1, 0};
    // The inner rows of each driving key are the records of the key's run
    // in the inner table's index on the join column, their ids listed by one
    // descent (near the last key's leaf where the keys rise): the driving
    // row then goes to each of them by its id, instead of a seek that places
    // the inner table on the run's first row and a step through the index
    // (through every layer of the table) to each row after it. FRunIDs
    // holds the driving key's run, FRunAt the next of them to go to
    // (counting runs keeps each run's ids there meanwhile).
    bool FListedRuns = false;
    std::vector<TCVXPageItemID> FRunIDs;
    std::size_t FRunAt = 0;
    std::int64_t FRunListedKey = 0;
    bool FRunListed = false;
    // The inner filters (FRunTests) are judged as the runs are listed: the
    // pairs do not test them again.
    bool FInnerTestsJudged = false;
    // The listings in a row, up to the last one, whose key rose.
    std::int32_t FRisingKeys = 0;
    data::TBookmark FRunBookmark;
    // SetSummedFields' columns, whether the rows stand for runs, the inner
    // cursor's fields of those columns and their sums for the last key.
    std::vector<std::int32_t> FSummedFields;
    bool FRunsSummed = false;
    std::vector<std::int32_t> FRunSumFieldNos;
    std::vector<TRunSum> FRunLastSums;
    // Whether join column FieldNo is one of SetSummedFields'.
    bool IsSummedField(std::int32_t FieldNo) const;
    // Whether the summed columns are whole-number columns of the inner
    // table, their fields then in FRunSumFieldNos (of Cursor, the inner one).
    bool FindRunSumFields(TCVXCursor& Cursor);
    std::uint32_t FLookUpRowsLeft = 0;
    // The driving rows GatherMatchedDrivingRows kept, and the current one.
    bool FMatchedDrivingOnly = false;
    std::vector<TCVXPageItemID> FMatchedDriving;
    std::size_t FMatchedDrivingAt = 0;
    data::TBookmark FMatchedDrivingBookmark;

    // Full outer join state.
    enum class TFullState : std::uint8_t { Merge, InRun, RunLeftovers };
    enum class TAdvance : std::uint8_t { None, Left, Right };
    TFullState FFullState = TFullState::Merge;
    TAdvance FPendingAdvance = TAdvance::None;
    std::vector<data::TBookmark> FRunRight;
    std::vector<bool> FRunMatched;
    std::size_t FRunPos = 0;
    bool FRunLeftMatched = false;
};

}  // namespace dbengine
