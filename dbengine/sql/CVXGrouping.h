#pragma once
// The operators that add no rows of their own to a query: the table
// expression (the select list's computed columns over one input, evaluated
// once per row while materialising), GROUP BY with its aggregates and HAVING,
// and the node that applies TOP after ordering.
//
// Grouping reads its input sorted by the group columns; a second cursor on
// the input's result table runs one row ahead to see where a group ends, so
// no group is buffered. The row a group produces is the group's last input
// row: plain columns show its values, aggregate columns the accumulated ones.
// Without GROUP BY the whole input is one group (one row even when empty).
//
// A table read in its stored order (no index of the group order exists) is
// grouped in one pass instead: every group keeps its key, its own aggregate
// states and its last row, in group-key order, so nothing is copied or
// sorted. The groups, their order, each group's rows in reading order and
// its last row are the ones the sorted read gives. Past kMaxHashedGroups
// groups the pass gives up and the table is read through an index of the
// group order, as above.
//
// Row limits (TOP n, m): a node that takes a limit and hands it to its input
// hands the input the rows up to the last one it needs, from the first: the
// rows before m are skipped once, here, not once per level.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine/sql/CVXRelOperators.h"
#include "dbengine/storage/CVXArrays.h"

namespace dbengine {

// A double as an unsigned number whose order is the doubles' order (-0.0 as
// 0.0: as values they are equal); NaN has no place in it.
inline std::uint64_t OrderedDoubleBits(double Value) {
    constexpr std::uint64_t kSign = std::uint64_t(1) << 63;
    if (Value == 0) Value = 0;
    std::uint64_t bits;
    std::memcpy(&bits, &Value, sizeof bits);
    return (bits & kSign) ? ~bits : bits | kSign;
}

class TCVXAOJoin;

class TCVXAOTableExpr : public TCVXAO {
public:
    explicit TCVXAOTableExpr(std::unique_ptr<TCVXAO> Child);
    // Filtered tables read through a sorted copy (SortFilteredTableApart) on
    // this thread (a measure for tests).
    static inline thread_local std::uint64_t FilteredTablesSortedApart = 0;
    void SetTopRowCount(std::int64_t FirstRowNo, std::int64_t TopRowCount) override;
    void Execute(bool IsRootAO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor) override;

protected:
    void InternalFirst() override { FLeftAO->First(); }
    void InternalNext() override { FLeftAO->Next(); }
    bool InternalGetEof() override { return FLeftAO->Eof(); }
    std::int32_t InternalGetRecordCount() override { return FLeftAO->RecordCount(); }
    // A filtered table read in its stored order marks its matching rows in
    // one pass first, so that each step does not plan its search again.
    void InputsExecuted() override;
};

// A table input with a filter that is to be read in an order (a grouping's
// or a join's) becomes a table expression over it: the matching rows are
// copied and the copy is sorted, instead of the table being read filtered
// through an index of that order, which has to find every row's place in the
// index (slow where many rows share a key). Parent's links to the table
// move to the copy. False when Input is no such table.
bool SortFilteredTableApart(TCVXAO& Parent, std::unique_ptr<TCVXAO>& Input);
// Sort columns whose values compare as an index compares them: numbers,
// dates and times (texts are left out).
bool KeepsIndexOrder(TCVXBaseFieldType Type);
bool KeepsIndexOrder(TCVXAdvancedFieldType Type);
// Group columns whose values a grouping can keep in memory and compare as
// the index of the group order would (every stored type but the long ones).
bool CanGroupInOnePass(TCVXAdvancedFieldType Type);
// Whether Input is a table node SortFilteredTableApart would take apart.
bool IsFilteredTableToSort(const TCVXAO* Input);
// Whether Node gives the same value each time it is read on the same row:
// columns of that row, constants, arithmetic (RAND aside), text functions,
// CAST, CASE and comparisons of such. No subquery, no row number, no clock.
bool SameValueOnEveryRead(TCVXExprNode& Node);
// A filtered table node read in stored order (no index applied) marks its
// matching rows in one pass, so that its steps do not search again each time.
void MarkFilteredRows(TCVXAO* Input);

class TCVXAOGroupBy : public TCVXAO {
public:
    // FieldList: the GROUP BY items (nullptr or empty: the whole input is one
    // group; not owned). FieldRefs: the select list, searched for an alias
    // named in GROUP BY. 20245 for a GROUP BY item that names no column.
    TCVXAOGroupBy(std::unique_ptr<TCVXAO> Child, const TCVXFields* FieldList,
                  std::vector<TCVXSelectListItem>& FieldRefs);
    ~TCVXAOGroupBy() override;

    // The select list over the groups (never DISTINCT: one row per group).
    // 20269 for an expression that is no aggregate and reads columns outside
    // the groups; 10341 / 10342 for a plain column that is missing / not a
    // group column.
    void SetResultFields(std::vector<TCVXSelectListItem>& FieldRefs, bool bDistinct) override;
    void Execute(bool IsRootAO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor) override;

    const rtl::String& GroupByFields() const { return FGroupByFields; }
    const TCVXIntegerArray& Fields() const { return FFields; }
    bool AllFields() const { return FAllFields; }
    // For the aggregates of a whole table read in place over an executed
    // filtered table (a subquery's): its rows are marked in one pass when
    // the aggregates read them, unless MIN and MAX come from an index's ends
    // and read none.
    void MarkInputWhenRead() { FMarkInputWhenRead = true; }
    // Groupings counted on an index range's entries (CountIndexedGroups
    // under a WHERE) on this thread: a measure for tests.
    static inline thread_local std::uint64_t RangeCountedGroupings = 0;
    // COUNT(DISTINCT) values counted as the runs of an index's first column
    // on this thread: a measure for tests.
    static inline thread_local std::uint64_t IndexRunDistinctCounts = 0;
    // COUNT(*) of a whole table counted on an index range's entries
    // (CountIndexRangeEntries) on this thread: a measure for tests.
    static inline thread_local std::uint64_t RangeEntryCounts = 0;

protected:
    void InternalFirst() override;
    void InternalNext() override;
    bool InternalGetEof() override { return FEOF; }
    std::int32_t InternalGetRecordCount() override { return FLeftAO->RecordCount(); }
    void PrepareGroupingCursor() override;
    void FreeGroupingCursor() override;

public:
    // Groups the one-pass grouping keeps in memory at most (about 200 bytes
    // a group with one aggregate: some 26 MB at the bound). Whole-number
    // keys are found through a hash of their values, so a pass over as many
    // groups still costs less than building the index of the group order.
    static constexpr std::size_t kMaxHashedGroups = 131072;

private:
    struct TGroup {
        std::unique_ptr<TCVXVariant[]> Keys;
        std::unique_ptr<TCVXAggregateState[]> States;  // one per aggregate node
        data::TBookmark LastRow;
        // The last row of a join read while it runs (its first where the
        // group columns are whole numbers: every row shows the same).
        TCVXAO::TRowPlace LastPlace;
    };
    struct TGroupOrder {
        const TCVXAOGroupBy* Owner;
        bool operator()(const TGroup* A, const TGroup* B) const;
    };
    // Takes the child's order when the child is a table whose group columns
    // can be grouped in one pass.
    void TakeOrderOfTableInput();
    // The one pass; False (nothing kept) when there are too many groups.
    bool BuildGroups();
    // Falls back to reading the table through an index of the group order.
    void SortTableInput();
    void CollectAggregateNodes(TCVXExprNode& Node);
    void SelectGroup(TGroup* Group);
    void ShowGroup();
    void ReleaseGroups();
    int CompareKeyValues(const TCVXVariant* A, const TCVXVariant* B) const;

    // See SortFilteredTableApart below: for a grouping with group columns.
    void SortFilteredTableApart();
    void InitAggregates();
    void AccumulateRow();
    // Every aggregate shown is COUNT(*) and HAVING reads none: the rows need
    // only be counted.
    bool CountsRowsOnly() const;
    void AccumulateGroup();
    // Without GROUP BY and HAVING, when every shown column is MIN or MAX of
    // a whole-number or single-byte text column of the input table that a
    // stored index leads with, or follows columns the WHERE fixes
    // (CVXIndexOrder.cpp): each extreme is the first non-NULL value meeting
    // the WHERE from the right end of that index (of a text, the extreme of
    // the first run, see TextRunsServe), sought through the filter's range
    // on that index or walked up to a budget, and is taken from the record
    // without placing the input on it. False, with nothing accumulated, when
    // it cannot tell.
    bool AccumulateIndexExtremes();
    // Without GROUP BY, WHERE and HAVING, when every shown column is
    // COUNT(DISTINCT c) of a whole-number column c (CVXIndexOrder.cpp): a
    // disk table's stored bytes of c are read in one pass and counted in a
    // bitmap or sorted; another table's index leading with c is walked,
    // counting the changes of c's value. No set of variants is kept. False,
    // having read nothing, for any other shape (or a table without such an
    // index that allows no stored pass).
    bool CountDistinctWholeNumbers();
    // Without GROUP BY and HAVING, when every shown column is COUNT(*) and
    // the WHERE is nothing but a range of a stored index (FilterIsIndexRange)
    // whose first column, a number, date or time, is the only column it
    // reads: the count is the number of the range's entries, no record read
    // (CVXStoredGrouping.cpp). False, with nothing counted, for any other
    // shape, a WHERE that is one equality or holds a subquery (the table's
    // search counts those as cheaply), or where the range holds a NULL key
    // (which the WHERE may turn away).
    bool CountIndexRangeEntries();
    // The pass over the stored records (CVXStoredGrouping.cpp): a table
    // (its WHERE judged by the pass, unless an index range serves it),
    // grouped by whole-number, double and single-byte text columns (or not grouped),
    // whose aggregates are all COUNT(*) or COUNT, SUM, AVG, MIN and MAX of
    // whole-number or double columns of the table, without DISTINCT. Only
    // the bytes of those columns are read, in the order the table stores
    // them; each group keeps its key, one running value per aggregate and
    // its last row. StoredPassFits tells from the shape alone (before the
    // expressions are bound); BuildStoredGroups and AccumulateStoredRecords
    // answer False, with nothing kept, when the table or the bound
    // expressions allow no such pass (or a whole-number SUM leaves 64 bits,
    // or texts would group otherwise than by their bytes).
    bool StoredPassFits() const;
    // A join input whose result the pass can group: the join writes its rows
    // unsorted, and the order is kept for falling back (an index of it on
    // the join's result table, read with a second cursor, as before).
    void TakeOrderOfJoinInput();
    // A join input whose rows the grouping takes while the join runs
    // (TCVXAO::SetReadWhileRunning): no joined row is written to a result
    // table. The groups are kept in memory as for a table read in stored
    // order (BuildGroups), each with the place of a row it shows; past
    // kMaxHashedGroups groups the join writes its rows after all and its
    // result table is grouped as before (see TakeOrderOfJoinInput). Without GROUP BY
    // the rows are counted or accumulated as they come. A derived table that
    // computes columns over one stored table is read so too (its columns
    // worked out from the table's current row, a group's row found again by
    // the table's bookmark) where reading a column twice gives one value.
    void ReadJoinWhileRunning();
    // The aggregates of the whole input over a join read while it runs.
    void AccumulateJoinRows();
    // Where every aggregate over a join read while it runs is COUNT(*), or
    // COUNT or SUM of a whole-number column of its inner table that nothing
    // else reads: those columns are summed per driving key where the join
    // counts its inner rows per key (TCVXAOJoin::SetSummedFields).
    void SumJoinRuns(TCVXAOJoin& Join);
    // The current row of a join read while it runs taken by the aggregates
    // (a row standing for a run with its weight and sums).
    void AccumulateJoinRow();
    // Moves a join read while it runs to its next row that meets its filter.
    void NextJoinRow(bool First);
    // FKeyFieldNos in the join's result table; False when a group column is not stored there.
    bool FindInputKeys();
    // Whether Table's records can be read as stored (its first one is read);
    // the input's WHERE does not count, the pass judges it.
    bool CanScanStoredRecords(TCVXTable& Table) const;
    bool BuildStoredGroups();
    bool AccumulateStoredRecords();
    // The groups' states for the group at FGroupPos, and HAVING when it
    // reads aggregates alone (a group it refuses is passed over unshown).
    bool ShowStoredGroup();
    // The stored groups written straight to the result table: every shown
    // column a group column or an aggregate of the pass, HAVING reading
    // aggregates only, no DISTINCT, order or row limit. No group's row is
    // read again and no value goes through a variant.
    bool FillFromOwnRows(TCVXTable& Table) override;
    void MoveBoth();
    TCVXCompareResult CompareGroupKeys();
    // The child's table filter, handed to the cursor about to move.
    void HandFilterTo(TCVXTable& Table);

    std::unique_ptr<TCVXTable> FTempDataset;
    bool FFirstTimeCalled = false;
    bool FAllFields = false;
    bool FMarkInputWhenRead = false;
    TCVXIntegerArray FFields;
    TCVXCompareResult FCompareResult = cmprEqual;
    bool FEOF = false;
    rtl::String FGroupByFields;
    // Where each group column of the child is stored (dataset field, direct access).
    std::vector<std::int32_t> FKeyFieldNos;

    bool FOnePass = false;
    bool FGroupsBuilt = false;
    std::unique_ptr<rtl::TStringList> FTakenOrder, FTakenAscDesc, FTakenCase;
    std::vector<TCVXExprNodeAggregated*> FAggregateNodes;
    std::vector<std::unique_ptr<TGroup>> FGroups;
    std::vector<TGroup*> FOrderedGroups;
    std::size_t FGroupPos = 0;

    // The pass over the stored records (see StoredPassFits).
    struct TStoredAggregate {
        TCVXExprNodeAggregated* Node = nullptr;
        std::int32_t FieldNo = -1;  // in the cursor's FieldDefs; -1 for COUNT(*)
        TCVXBaseFieldType Type = bftUnknown;
        std::int32_t MemorySize = 0;
    };
    struct TStoredValue {
        std::int64_t Count = 0;  // rows (COUNT(*)) or non-NULL values taken
        std::int64_t Whole = 0;  // whole-number SUM, MIN or MAX
        double Float = 0;        // AVG's sum, a double column's SUM, MIN or MAX
    };
    // The texts of a pass's text keys, numbered as they come: their bytes
    // one after another in one buffer, found again through an open-addressing
    // table of (hash, number) kept at most half full. Equal bytes are one
    // text; nothing is allocated per text.
    class TStoredTexts {
    public:
        // The number of the text at Data (up to its first zero within Size
        // bytes); -1 for an empty text, which the general way may read as
        // NULL, and past the numbers the table can hold.
        std::int64_t Number(const std::uint8_t* Data, std::int32_t Size);
        std::size_t Count() const { return FStarts.size() - 1; }
        std::string_view Text(std::size_t Number) const {
            return {FBytes.data() + FStarts[Number], FStarts[Number + 1] - FStarts[Number]};
        }
        std::size_t LongestText() const { return FLongest; }

    private:
        struct TSlot {
            std::uint32_t Hash = 0;
            std::uint32_t Number = kNoText;
        };
        static constexpr std::uint32_t kNoText = UINT32_MAX;
        void Grow();
        std::vector<char> FBytes;
        std::vector<std::size_t> FStarts{0};  // text n: FBytes[FStarts[n], FStarts[n + 1])
        std::vector<TSlot> FSlots;
        std::size_t FLongest = 0;
    };
    struct TStoredGroups {
        std::size_t KeyCount = 0;
        std::vector<std::int64_t> Keys;     // KeyCount a group
        std::vector<std::uint8_t> KeyNulls; // KeyCount a group
        std::vector<TCVXPageItemID> LastRows;
        std::vector<TStoredValue> Values;   // one per aggregate a group
        std::vector<std::uint32_t> Order;   // groups in group-key order, NULL first
        TStoredTexts Texts;                 // the text keys' texts, by the number the pass gave them
        std::vector<std::uint32_t> TextOfRank;  // a text key's Keys value (its place in text order) to its number
    };
    // Scans Cursor's stored records into Groups (KeyFieldNos empty: one
    // group, also over no rows).
    bool ScanStoredGroups(TCVXCursor& Cursor, const std::vector<std::int32_t>& KeyFieldNos,
                          TStoredGroups& Groups);
    // Groups of one whole-number column with COUNT(*) alone over a whole
    // table, or over a WHERE that is nothing but a range of an index leading
    // with the column (no NULL key in it), counted as the runs of equal keys
    // of that index (of its range): no record is read. False (Groups empty)
    // where no such index serves; the caller then scans the records (reads
    // the range's rows).
    bool CountIndexedGroups(TCVXCursor& Cursor, TStoredGroups& Groups);
    bool CollectStoredAggregates(TCVXCursor& Cursor);
    void PutStoredValues(std::size_t Group);
    bool FStoredPass = false;
    bool FMaterializedInput = false;  // the input is a join, read through its result table
    bool FJoinWhileRunning = false;   // see ReadJoinWhileRunning
    bool FStoredBuilt = false;
    bool FHavingOnAggregates = false;
    // A HAVING that compares one COUNT of the pass with a whole-number
    // constant (within 32 bits), judged on the count as the pass holds it:
    // no aggregate state is set and no expression evaluated per group.
    struct TStoredCountTest {
        bool Used = false;
        std::size_t Aggregate = 0;  // in FStoredAggregates
        TCVXDataOperator Operator = doUNDEFINED;  // count Operator Constant
        std::int64_t Constant = 0;
    };
    TStoredCountTest FStoredCountTest;
    void CompileStoredCountTest();
    bool StoredCountPasses(std::size_t Group) const;
    std::vector<TStoredAggregate> FStoredAggregates;
    // SumJoinRuns' join and its aggregates (Sum: the summed column's place
    // among the join's summed fields; -1 for COUNT(*)).
    struct TRunAggregate {
        TCVXExprNodeAggregated* Node = nullptr;
        std::int32_t Sum = -1;
    };
    TCVXAOJoin* FSummedJoin = nullptr;
    std::vector<TRunAggregate> FRunAggregates;
    // The input of NextJoinRow where it is a join (set at its first row).
    TCVXAOJoin* FKeyedJoinInput = nullptr;
    TStoredGroups FStoredGroups;
    data::TBookmark FStoredBookmark;
};

// TOP over a table read in an order no index of the table gives: instead of
// building that index over the whole table, one pass over the table keeps
// the rows up to the last one wanted, in order (ties in the order of the
// pass), and the node reads those. Only for sort columns of number, date and
// time types and single-byte texts, compared as an index compares them.
class TCVXAOSQLTopRowCount : public TCVXAO {
public:
    explicit TCVXAOSQLTopRowCount(std::unique_ptr<TCVXAO> Child);
    void SetTopRowCount(std::int64_t FirstRowNo, std::int64_t TopRowCount) override;
    // The first Count rows of the table input's order and every later row
    // tied with the Count-th on all the sort columns; the input itself is
    // given no limit. Where the pass cannot take the order, every row is read.
    void SetTopRowsWithTies(std::int64_t Count);
    // Rows the pass keeps at most: past this the table's index is built as before.
    static constexpr std::int64_t kMaxKeptRows = 10000;
    // For the cut of an inner join's driving table (TCVXAOJoin::TakeLeadingRowsFirst):
    // a row the walk in an index's order reads counts among the rows wanted
    // only where Test answers 1 for its record (in the layout of Cursor's
    // fields: it has a partner), and is left out where it answers 0; -1 (it
    // cannot tell) gives the walk up. Where no such walk serves, the pass
    // through the table's cursor asks it of the rows that would be kept;
    // where it cannot tell there, every row of the table is given as the
    // table gives it, none left out. Each collection first hands Test a null
    // Record (it answers 0): what it learned of the tables before is stale.
    using TRowTest = std::function<int(TCVXCursor& Cursor, const std::uint8_t* Record)>;
    void SetRowTest(TRowTest Test) { FRowTest = std::move(Test); }
    // Walks on this thread whose rows a row test chose (tests read it).
    static inline thread_local std::uint64_t RowTestWalks = 0;
    void Execute(bool IsRootAO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor) override;

protected:
    void InternalFirst() override;
    void InternalNext() override;
    bool InternalGetEof() override;
    std::int32_t InternalGetRecordCount() override;

private:
    // A sort column as stored in the table's record buffer.
    struct TSortKey {
        std::int32_t FieldNo = 0;  // in the cursor's FieldDefs (null bit)
        std::int32_t Offset = 0;
        std::int32_t Size = 0;
        TCVXBaseFieldType Type = bftUnknown;
        bool Descending = false;
        bool CaseInsensitive = false;  // texts only
    };
    // The sort columns' bytes of a kept row: per column a NULL flag, then
    // the stored value (zeros for NULL).
    struct TKeptRow {
        std::vector<std::uint8_t> Keys;
        TCVXPageItemID Id;
        data::TBookmark Bookmark;
    };
    // Takes the table input's order when the pass can replace its index.
    void TakeOrderOfTableInput();
    void CollectTopRows();
    // The pass over the records as the table stores them, with no record
    // converted: False, with nothing offered, when the table's cursor or its
    // layout allows no such walk.
    bool CollectFromStoredRecords(TCVXCursor& Cursor, std::vector<std::uint8_t>& Keys,
                                  const std::function<void(const TCVXPageItemID&, const std::uint8_t*)>& Offer);
    // The pass through the cursor's own steps. Offer gets each row's id and,
    // from this pass only, its record in the layout of the cursor's fields
    // (the other hands it nullptr).
    void CollectThroughCursor(TCVXCursor& Cursor, std::vector<std::uint8_t>& Keys,
                              const std::function<void(const TCVXPageItemID&, const std::uint8_t*)>& Offer);
    // Negative when the row whose keys are A comes before the one of B (on
    // the first Columns sort columns).
    int CompareKeys(const std::uint8_t* A, const std::uint8_t* B, std::size_t Columns = SIZE_MAX) const;
    // The pass through an index the sort columns begin with (FWalkIndex),
    // which stops once the rows wanted are known (CVXIndexOrder.cpp); False,
    // with nothing kept, when the filter wants another way or the walk gave way.
    bool CollectInIndexOrder(TCVXCursor& Cursor);
    // Whether the walk, having read the row whose keys are B as the last one
    // wanted, must still read the row A that follows: A ties with B on the
    // Covered sort columns the walked index leads with (where the tied rows
    // are wanted), or the last of those is a text whose first CutBytes bytes
    // the index keeps (0: none cut) and A's and B's are of one run, which the
    // index may give in another order than the sort's.
    bool SameWalkRun(const std::uint8_t* A, const std::uint8_t* B, std::size_t Covered, std::int32_t CutBytes) const;
    // The rows to keep before ties: up to the last one wanted.
    std::size_t KeptRowCount() const;
    // The kept rows' bookmarks, from their record ids.
    void KeepBookmarks();
    void ShowKeptRow();

    // See SetRowTest; FPassAll: this run gives every row of the table.
    TRowTest FRowTest;
    bool FPassAll = false;
    bool FKeepTopRows = false;
    bool FKeepTies = false;
    std::int64_t FTiesCount = 0;  // given to SetTopRowsWithTies
    bool FCollected = false;
    std::vector<std::int32_t> FSortFieldNos;  // stored fields of the table
    std::vector<bool> FSortDescending;
    std::vector<bool> FSortNoCase;
    std::vector<TSortKey> FSortKeys;
    std::size_t FKeyBytes = 0;
    std::vector<TKeptRow> FKeptRows;
    std::size_t FKeptPos = 0;
    rtl::String FWalkIndex;
    bool FWalkBackward = false;
    std::size_t FWalkCovered = 0;  // sort columns the index leads with
    // The bytes the index keeps of its last covered column, a text its keys
    // cut (FindOrderIndex), else 0: the walk's order is then the sort's
    // only run by run of that text (SameWalkRun).
    std::int32_t FWalkCutBytes = 0;
};

}  // namespace dbengine
