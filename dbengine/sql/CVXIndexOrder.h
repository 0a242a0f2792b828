#pragma once
// Reading a table node's rows in the order of one of its table's indexes and
// stopping early: TOP n with an ORDER BY whose first columns an index leads
// with, and MIN or MAX of an indexed column under a WHERE, need only the
// first rows of that order that meet the filter, not every row.
//
// The walk goes through the table's own cursor with the filter taken off the
// cursor for its duration (so that no step searches ahead on its own) and
// tests each record itself; the cursor's index, filter and position are as
// before when it returns. Number, date and time columns take part (MIN,
// MAX and COUNT(DISTINCT) whole numbers only): their values compare as the
// index compares them, so the rows the walk keeps are the ones a sort of
// every row would put first. Single-byte texts take part in TOP, MIN and
// MAX where the index's order agrees with the comparison run by run
// (TextRunsServe): the walk reads on to the end of the run that settles the
// answer and compares the full texts of that run itself.
//
// A filter the walk tests row by row can reject most rows, and the rows
// tied on the index's columns or the NULLs before a minimum can be most of
// the table; such a walk therefore reads at most a sixteenth of the table's
// records and then gives way to the caller's pass over the stored records. A filter that an index range
// serves is read through that range by the pass, or (for TOP n) walked
// from the range's start on the order's index and within a share of what
// the pass would read (WalkFilterInIndexOrder); every shape the walk does
// not know is left to the pass.

#include <cstdint>
#include <functional>
#include <vector>

#include "dbengine/core/CVXCursor.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

// What index ranges the cursor's SQL filter offers: none (it is judged row
// by row, or there is no filter), ranges on index IndexName alone (with
// EqualColumns: the most leading columns of that index one of its
// equalities fixes), or others.
enum class TCVXFilterRanges : std::uint8_t { None, OnIndex, Other };
TCVXFilterRanges FilterRanges(TCVXCursor& Cursor, const rtl::String& IndexName, std::int32_t* EqualColumns = nullptr);

// A stored, not temporary index whose first columns are the first of
// FieldNos (positions in the cursor's FieldDefs: number, date and time
// columns, or single-byte texts), each in the direction Descending gives,
// or each in the opposite one. Name: the longest such index's name;
// Covered: how many of FieldNos it leads with (at least one); Backward: it
// is read from its last entry. False when there is none.
// A text column counts only where the index orders it as the pass compares
// it (CompareRecordText, without case where NoCase says so: the index's
// case flag is the same) and where rows of equal texts cannot tie on every
// sort column (one of FieldNos has a unique index of its own), so that the
// order among equal texts never matters. An index that keeps only the
// first CutBytes bytes of the text (its keys cut it) covers it as its last
// column: its entries come in the order of the full texts only run by run
// (SameTextRun), and CutBytes says so; 0 otherwise.
// With TiesInIndexOrder the caller takes rows tied on every sort column in
// the index's order (as the table's own read through it would give them),
// and a text counts without a unique index.
bool FindOrderIndex(TCVXCursor& Cursor, const std::vector<std::int32_t>& FieldNos, const std::vector<bool>& Descending,
                    const std::vector<bool>& NoCase, rtl::String& Name, std::size_t& Covered, bool& Backward,
                    std::int32_t& CutBytes, bool TiesInIndexOrder = false);

// Whether a stored index whose first columns are those of FieldNos (in the
// cursor's FieldDefs, in order, in either direction) cuts the texts of one
// of them in its keys: read through such an index the texts that share
// their kept bytes come in another order than in full.
bool OrderIndexCutsText(TCVXCursor& Cursor, const std::vector<std::int32_t>& FieldNos);

// The bytes of a text column's values an index's keys keep when they cut
// them (a value that fills them is settled by its record), else 0.
std::int32_t IndexCutBytes(const TCVXIndexColumn& Column, const TCVXFieldDef& Field);

// Runs of an index on a single-byte text column, for a comparison of the
// full texts (CompareRecordText without case or with it: CompareNoCase)
// through an index whose keys compare with IndexNoCase and keep the first
// RunBytes bytes of each text: the texts whose kept bytes agree unit by
// unit on their first weight (as the comparison weighs them) form a run.
// The runs come in the index in the comparison's order, each run whole; the
// texts inside a run may come in another order (a cut key orders them by
// the later weights of its kept bytes, before the bytes past the cut; an
// index with case apart orders by the first weights with case). A byte
// whose first weight the comparison shares with a byte the index weighs
// apart ends the run's bytes. False when the index's first weights do not
// order texts as the comparison's do: no run serves then.
bool TextRunsServe(bool IndexNoCase, bool CompareNoCase);
// Whether the texts A and B (each at most Size bytes, ended by its first
// zero byte) fall in one run (see TextRunsServe, which must hold).
bool SameTextRun(const std::uint8_t* A, const std::uint8_t* B, std::size_t Size, std::size_t RunBytes,
                 bool IndexNoCase, bool CompareNoCase);

class TCVXExpression;

// Whether Filter (the WHERE of a table node, read before it is bound to the
// node's cursor: its shape alone) has an AND-part that compares a column
// leading another stored index of the cursor's table than IndexName with
// values of no column of the row, or that holds the column leading
// IndexName itself IN a list or a subquery's rows: a part the table's search
// may read through index ranges apart from IndexName's order.
bool FilterMaySeekApartFromOrder(TCVXCursor& Cursor, TCVXExpression* Filter, const rtl::String& IndexName);

// An index whose first columns equalities of the cursor's SQL filter fix
// (each an AND-part the table's search can take as a key) and whose next
// columns are the first of FieldNos, each in the direction Descending gives
// or each in the opposite one: its entries of the fixed key stand in that
// order. Name, Covered and Backward as FindOrderIndex gives them, for the
// index that covers most; False when there is none.
bool FindFixedPrefixOrderIndex(TCVXCursor& Cursor, const std::vector<std::int32_t>& FieldNos,
                               const std::vector<bool>& Descending, rtl::String& Name, std::size_t& Covered,
                               bool& Backward);

// Reads the records of index Name in its order (from its last entry with
// Backward), through the range the cursor's SQL filter bounds on it where
// it bounds one (TCVXTableData::WalkIndexRangeRecords), tests each against
// the whole filter and hands each that meets it to Visit until Visit
// answers False or the index (range) ends: True then. The walk may read a
// kFilterWalkShare of the records the table's own search reads for the
// filter through the range it chooses (a sixteenth of the table, at least
// kMinWalkBudget, where that search reads every record); without a range
// of its own on the index it is not begun when Wanted rows, spread as the
// filter's rows are over the table, are not expected within half of that.
// False when it gave way or was not begun (Visit may have been handed
// rows), and when the view has a range, DISTINCT or a dataset filter, or is
// no local table's.
bool WalkFilterInIndexOrder(TCVXCursor& Cursor, const rtl::String& Name, bool Backward, std::size_t Wanted,
                            const std::function<bool(const std::uint8_t* Record, const TCVXPageItemID& RecordID)>& Visit);
// Walks of WalkFilterInIndexOrder that gave their rows (tests read it).
inline thread_local std::uint64_t FilteredIndexWalksTaken = 0;

// Reads the records of index Name from its first entry (its last when
// Backward) and hands each one that meets the cursor's SQL filter, in the
// memory layout of the cursor's FieldDefs, to Visit until Visit answers
// False or the index ends: straight from the index's entries where the
// table allows it (TCVXTableData::WalkIndexRecords), else by the cursor's steps. True then; False when it read its budget of
// the table's records (at least kMinWalkBudget) first, behind a filter or,
// with Limited, always; and, having read nothing, when the view has a range,
// DISTINCT or a dataset filter, or there is no such index. The table's
// records divided by BudgetShare (0: kWalkBudgetShare) are that budget: a
// caller whose way round the walk costs more than one pass over the table
// gives a smaller divisor, so that the walk reads more before it gives way.
bool WalkIndexOrder(TCVXCursor& Cursor, const rtl::String& Name, bool Backward, bool Limited,
                    const std::function<bool(const std::uint8_t* Record, const TCVXPageItemID& RecordID)>& Visit,
                    std::int64_t BudgetShare = 0);

// Whether the cursor's SQL filter is nothing but one range of index
// IndexName (a bound, or a lower and an upper one): every record of that
// range meets it, but for NULL keys the search may still turn away (at most
// one, or none where the range takes the whole filter out).
bool FilterIsIndexRange(TCVXCursor& Cursor, const rtl::String& IndexName);

// Reads the records of the range the cursor's SQL filter gives on index
// Name, from its first entry (its last when Backward), along the index's
// leaves (or, where the table refuses that walk, through the cursor's own
// steps, each seeking within the range), and hands each to Visit, in the
// memory layout of the cursor's FieldDefs, until Visit answers False or the
// range ends: True then. False when it read a kRangeWalkShare of the table's
// records first (the sort of the filtered rows costs less past that), and,
// having read nothing, when the view has a range,
// DISTINCT or a dataset filter. The cursor's index, filter and position are
// as before when it returns.
bool WalkIndexRange(TCVXCursor& Cursor, const rtl::String& Name, bool Backward,
                    const std::function<bool(const std::uint8_t* Record, const TCVXPageItemID& RecordID)>& Visit);
// Walks of WalkIndexRange that gave their rows, and of those the ones that
// read the range along the index's leaves (tests read them).
inline thread_local std::uint64_t IndexRangeWalksTaken = 0;
inline thread_local std::uint64_t IndexRangeLeafWalks = 0;

struct TCVXFieldLink;
class TCVXExprNodeAggregated;

// The aggregate a select-list entry computes over one plain column of the
// cursor's table; FieldNo and Name (upper case) say which column. Null for
// any other entry.
TCVXExprNodeAggregated* ColumnAggregate(const TCVXFieldLink& Link, TCVXCursor& Cursor, std::int32_t& FieldNo,
                                        rtl::String& Name);
// The same when the column holds whole numbers (equal keys are then equal
// values whichever record holds them). Null for any other entry.
TCVXExprNodeAggregated* WholeNumberAggregate(const TCVXFieldLink& Link, TCVXCursor& Cursor, std::int32_t& FieldNo,
                                             rtl::String& Name);

// Two single-byte texts of records (each at most Size bytes, ended by its
// first zero byte) in the order an index of that column gives them: the
// engine's collation, without case when CaseInsensitive. -1, 0 or 1.
int CompareRecordText(const std::uint8_t* A, const std::uint8_t* B, std::size_t Size, bool CaseInsensitive);

class TCVXBaseFieldManager;

// The cursor's SQL filter, taken off its view while a pass walks the
// stored records (they are judged by the pass) and handed back after, also
// when the walk raises.
class TStoredWalkFilter {
public:
    explicit TStoredWalkFilter(TCVXCursor& Cursor);
    // A condition of the caller's on the cursor's records instead, one the
    // cursor's view does not apply (such as the part of a join's ON that
    // reads only this table): the pass drops only the records whose stored
    // bytes settle that they fail it, and keeps the others, untested, for
    // the caller to test where it needs them (so a test that would raise
    // raises only there).
    TStoredWalkFilter(TCVXCursor& Cursor, ICVXRecordCondition& Condition);
    ~TStoredWalkFilter();
    TStoredWalkFilter(const TStoredWalkFilter&) = delete;
    TStoredWalkFilter& operator=(const TStoredWalkFilter&) = delete;

    // Whether the stored record meets the filter, as the table's search
    // answers it: from the stored bytes where they settle it, else on the
    // record converted to the cursor's layout (which also raises what the
    // filter raises). False when there is no field manager to convert with.
    bool Matches(const TCVXFieldDefs& Defs, const std::uint8_t* Record, bool& Usable);
    // The same for the stored record RecordID, answered by the cursor's view
    // where that is already marked (see FMarks).
    bool Matches(const TCVXFieldDefs& Defs, const TCVXPageItemID& RecordID, const std::uint8_t* Record,
                 bool& Usable);

    // The marks of the cursor's view where they answer the filter (see
    // FMarks) and show few enough of the table's records that reading
    // each marked record by its id costs less than the pass over all of
    // them; else nullptr.
    const TCVXRecordBitmap* SparseMarks() const;

    // Records answered by the marks of a view instead of the filter's test (tests read it).
    static inline thread_local std::uint64_t RecordsAnsweredByMarks = 0;
    // Passes that read only the marked records by their ids (tests read it).
    static inline thread_local std::uint64_t MarkedRecordWalks = 0;

private:
    TCVXCursor& FCursor;
    ICVXRecordCondition* const FFilter;
    // The cursor's record-id marks of its view, when they were made for the
    // table as it is and nothing but the filter narrows the view: a record's
    // mark then is the filter's answer (the count of a view that a join asks
    // before its pass makes them), a bit read instead of the test.
    const TCVXRecordBitmap* FMarks = nullptr;
    // The caller's condition: the cursor's filter stays as it is, and a
    // record its stored bytes do not settle is kept.
    const bool FSettledOnly = false;
    const TCVXBaseFieldManager* FFields = nullptr;
    std::vector<std::uint8_t> FMemory;
};

// One pass over the records the cursor's table stores, in physical order
// (TCVXCursor::ScanStoredRecords), reading only the whole-number fields
// FieldNos (positions in the cursor's FieldDefs) from their stored bytes:
// Values gets each record's values one record after another (a NULL as 0,
// its entry of Nulls 1; without Nulls, one field only, whose NULLs are left
// out; with RecordIDs, the id of the record of each value kept). False when
// the table allows no such pass or a field is stored as no whole number of
// its type: the caller then reads the records otherwise. With Filter, only
// the records that meet it are taken (where its marks show few of the
// table's records, only those are read, by their ids, in the same order).
bool ScanStoredWholeNumbers(TCVXCursor& Cursor, const std::vector<std::int32_t>& FieldNos,
                            std::vector<std::int64_t>& Values, std::vector<char>* Nulls,
                            std::vector<TCVXPageItemID>* RecordIDs = nullptr, TStoredWalkFilter* Filter = nullptr);

// Keeps the Values whose entry of Nulls is 0, in their order; True when one was dropped.
bool DropNulls(std::vector<std::int64_t>& Values, const std::vector<char>& Nulls);

// Values in ascending order, each once: marked in a bitmap of their span
// when that is at most eight bits a value, else sorted.
void SortDistinctWholeNumbers(std::vector<std::int64_t>& Values);

// The distinct non-NULL values of a whole-number field in ascending order,
// read from the keys of a stored index that leads with the field, its
// records untouched; NullSeen tells whether a key is NULL. False when no
// such index can give its keys: the caller then reads the records.
bool IndexedDistinctWholeNumbers(TCVXCursor& Cursor, std::int32_t FieldNo, std::vector<std::int64_t>& Values,
                                 bool& NullSeen);

inline constexpr std::int64_t kWalkBudgetShare = 16;  // a sixteenth
// Of a walk that counts only the rows with partners in a join's inner table
// (TCVXAOSQLTopRowCount::SetRowTest): the way round it is a pass over the
// table that also looks up the partners of the rows it would keep.
inline constexpr std::int64_t kPartneredWalkShare = 4;
inline constexpr std::int64_t kMinWalkBudget = 1024;
inline constexpr std::int64_t kRangeWalkShare = 64;  // of WalkIndexRange
inline constexpr std::int64_t kFilterWalkShare = 2;  // of WalkFilterInIndexOrder

}  // namespace dbengine
