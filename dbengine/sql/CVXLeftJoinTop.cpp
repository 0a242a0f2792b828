// TOP n over a chain of LEFT joins (from a table or an inner join of two
// tables), or over an inner join of two tables, ordered first by its
// leftmost table's columns (for an inner join, by either table's, that table
// then put on the left): that table is cut down to its first rows before the
// joins (see TCVXAOJoin::TakeLeadingRowsFirst).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "dbengine/components/CVXDatabase.h"
#include "dbengine/core/CVXCursor.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXRecordBuffer.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXExprNodes.h"
#include "dbengine/sql/CVXGrouping.h"
#include "dbengine/sql/CVXIndexOrder.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/sql/CVXSelect.h"
#include "dbengine/sql/CVXStoredArithmetic.h"
#include "dbengine/sql/CVXSubquery.h"
#include "dbengine/storage/CVXTypesRoutines.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

// Whether Sort, a qualified sort column, is a column of Table (a number,
// date or time; with Texts also a single-byte text) and of no other table
// under Root.
bool SortsByColumnOf(TCVXAO& Root, TCVXAO& Table, const TCVXSortSpecification& Sort, bool Texts = false) {
    if (Sort.TableName.empty()) return false;
    const rtl::String column = rtl::AnsiToUnicode(Sort.ColumnName);
    const rtl::String qualifier = rtl::AnsiToUnicode(Sort.TableName);
    TCVXIntegerArray own;
    if (Table.FieldExists(column, qualifier, false, &own, false, false) != 1 || own.ItemCount() != 1 ||
        Root.FieldExists(column, qualifier, false, nullptr, false, false) != 1)
        return false;
    const TCVXAdvancedFieldType type = Table.FieldLink(own[0]).FieldType;
    const TCVXBaseFieldType base = AdvancedToBaseFieldType(type);
    return KeepsIndexOrder(type) || (Texts && (base == bftChar || base == bftVarchar));
}

// Every row of a join holds the same value in both columns of a join pair:
// each sort of Order on Inner's column InnerNo of its stored table
// InnerTable becomes the same sort on Table's column DrivingColumn, where
// Root sorts by that column.
void SortByDrivingColumn(TCVXAO& Root, TCVXAO& Table, TCVXAO& Inner, const TCVXTable* InnerTable,
                         std::int32_t InnerNo, const rtl::AnsiString& DrivingColumn,
                         std::vector<TCVXSortSpecification>& Order) {
    for (TCVXSortSpecification& sort : Order) {
        TCVXIntegerArray own;
        if (sort.TableName.empty() ||
            Inner.FieldExists(rtl::AnsiToUnicode(sort.ColumnName), rtl::AnsiToUnicode(sort.TableName), false, &own,
                              false, false) != 1 ||
            own.ItemCount() != 1)
            continue;
        const TCVXFieldLink& link = Inner.FieldLink(own[0]);
        if (link.Dataset != InnerTable || link.IsExpression || link.FieldNo != InnerNo) continue;
        const rtl::String& qualifier = Table.TableAlias().empty() ? Table.TableName() : Table.TableAlias();
        TCVXSortSpecification driving{rtl::UnicodeToAnsi(qualifier), DrivingColumn, sort.Descending};
        if (SortsByColumnOf(Root, Table, driving)) sort = driving;
    }
}

// Whether a stored index of Table (a table node) gives its rows in the order
// Leading (columns of Table, see SortsByColumnOf), or in its reverse, as far
// as its first column at least: a walk through it reads the first rows.
bool IndexGivesOrder(TCVXAO& Table, const std::vector<TCVXSortSpecification>& Leading) {
    TCVXTable* dataset = Table.ResultDataset();
    TCVXCursor* c = dataset && dataset->Active() && !dataset->Filtered() ? dataset->Handle() : nullptr;
    if (!c) return false;
    std::vector<std::int32_t> fieldNos;
    std::vector<bool> descending, noCase;
    for (const TCVXSortSpecification& sort : Leading) {
        TCVXIntegerArray own;
        if (Table.FieldExists(rtl::AnsiToUnicode(sort.ColumnName), rtl::AnsiToUnicode(sort.TableName), false, &own,
                              false, false) != 1 ||
            own.ItemCount() != 1)
            return false;
        const TCVXFieldLink& link = Table.FieldLink(own[0]);
        if (link.Dataset != dataset || link.IsExpression) return false;
        fieldNos.push_back(link.FieldNo);
        descending.push_back(sort.Descending);
        noCase.push_back(false);
    }
    rtl::String name;
    std::size_t covered = 0;
    bool backward = false;
    std::int32_t cut = 0;
    return FindOrderIndex(*c, fieldNos, descending, noCase, name, covered, backward, cut);
}

// Whether Table's own filter leaves its walk in an order worth taking: one
// that an index counts to few rows (an IN list or an equality on an
// indexed column) reads about Count / kept of the table before its Count
// rows, or all of it, where the few rows sought by key and sorted cost a
// descent each. The walk pays where the counted rows seeking would read
// cost more than that stretch of the walk. (A range is left out: on the
// order's column the walk starts at its bound and reads only rows it keeps.)
bool WalkInOrderPays(TCVXAO& Table, std::int64_t Count) {
    constexpr double kSeekCost = 4;
    if (!Table.FilterExpr() || !Table.FilterExpr()->Root()) return true;
    const double whole = static_cast<double>(Table.RecordCount());
    const double kept = IndexCountedRows(*Table.FilterExpr(), Table, true);
    if (kept < 0 || whole <= 0) return true;
    const double walked = kept < 1 ? whole : std::min(whole, static_cast<double>(Count) * whole / kept);
    return kept * kSeekCost >= walked;
}

// Whether Order names every column of a unique index of Table (whose NULLs
// count as equal keys: no two rows share its key).
bool OrderNamesUniqueKey(TCVXAO& Root, TCVXAO& Table, const std::vector<TCVXSortSpecification>& Order) {
    TCVXTable* dataset = Table.ResultDataset();
    TCVXCursor* c = dataset && dataset->Active() ? dataset->Handle() : nullptr;
    if (!Table.IsAOTable() || !c) return false;
    for (std::int32_t i = 0; i < c->IndexDefs.Count(); ++i) {
        const TCVXIndexDef& index = c->IndexDefs.GetIndexDef(i);
        if ((!index.Unique && !index.Primary) || index.ColumnCount() == 0) continue;
        bool named = true;
        for (std::int32_t k = 0; named && k < index.ColumnCount(); ++k) {
            const rtl::String name = rtl::UpperCaseW(index.GetIndexColumn(k).FieldName);
            named = std::any_of(Order.begin(), Order.end(), [&](const TCVXSortSpecification& sort) {
                return rtl::UpperCaseW(rtl::AnsiToUnicode(sort.ColumnName)) == name && SortsByColumnOf(Root, Table, sort);
            });
        }
        if (named) return true;
    }
    return false;
}

// Whether Filter (a copy of a filter of Table's rows, bound here to its
// cursor) keeps most rows of a sample of it: the walk then meets a key
// with a partner it keeps soon. A narrow filter pays to read first, the
// join then led by its few rows, as the join does uncut.
// Own: Filter is the table's own filter, whose kept rows the join order may
// have counted already (see TCVXAOTable::KeptRowsEstimate).
bool KeepsMostRows(TCVXAO& Table, TCVXExpression& Filter, bool Own) {
    constexpr std::int32_t kSampled = 16;
    constexpr double kMostRows = 0.25;
    auto* table = dynamic_cast<TCVXAOTable*>(&Table);
    TCVXTable* dataset = table ? table->ResultDataset() : nullptr;
    TCVXCursor* c = dataset && dataset->Active() ? dataset->Handle() : nullptr;
    if (Own && c && table->KeptRowsEstimate() >= 0) {
        const std::int64_t whole = c->GetRecordCount();
        if (whole > 0) return table->KeptRowsEstimate() >= kMostRows * static_cast<double>(whole);
    }
    try {
        return table && table->SampledShare(Filter, kSampled) >= kMostRows;
    } catch (const ECVXException&) {
        return false;
    }
}

}  // namespace

bool TCVXAOJoin::TakeLeadingRowsFirst(const std::vector<TCVXSortSpecification>& Order, std::int64_t Count,
                                      bool TiesLookAlike) {
    if (Count <= 0 || Count > TCVXAOSQLTopRowCount::kMaxKeptRows) return false;
    if (FJoinType == ajtInner)
        return TakeLeadingPartneredRowsFirst(Order, Count, TiesLookAlike) ||
               CutRowsMeetingFilter(Order, Count, TiesLookAlike);
    if (FJoinType == ajtCross) return CutComputedPartnerRows(Order, Count, TiesLookAlike);
    // Down the left inputs of LEFT joins to a plain table: the join above it
    // keeps each of its rows at least once, and so does every join up to here.
    // A WHERE condition on a join would drop rows of the chain; one on the
    // table only narrows the rows it starts from.
    TCVXAOJoin* parent = this;
    bool keysNamed = !TiesLookAlike;
    while (parent->FJoinType == ajtLeftOuter && !parent->FilterExpr()) {
        // (A right table joined by a unique key of its own gives each row one partner at most.)
        if (keysNamed)
            keysNamed = parent->FRightAO && (OrderNamesUniqueKey(*this, *parent->FRightAO, Order) ||
                                             (parent->FFieldsLink && parent->InnerKeyIndexUnique(*parent->FRightAO)));
        auto* next = dynamic_cast<TCVXAOJoin*>(parent->FLeftAO.get());
        if (!next) break;
        parent = next;
    }
    // Every row of an inner join at the chain's foot is kept above it: its
    // own driving table is cut as where it stands alone (a chain of joins on
    // one pair of columns each, or two tables on one pair or more).
    if (parent != this && parent->FJoinType == ajtInner && !parent->FilterExpr())
        return (TiesLookAlike || keysNamed) && (parent->CutPartneredChainRows(*this, Order, Count, TiesLookAlike) ||
                                                parent->TakeLeadingPartneredRowsFirst(Order, Count, TiesLookAlike));
    // So is a join on a key computed from its driving row (a cross join
    // filtered by that equality alone): the LEFT joins above keep each of its rows.
    if (parent != this && parent->FJoinType == ajtCross && parent->FilterExpr())
        return (TiesLookAlike || keysNamed) && parent->CutComputedPartnerRows(Order, Count, TiesLookAlike);
    // So is one whose WHERE part reads both its tables.
    if (parent != this && parent->FJoinType == ajtInner && parent->FilterExpr())
        return (TiesLookAlike || keysNamed) && parent->CutRowsMeetingFilter(Order, Count, TiesLookAlike);
    // So is a LEFT join whose WHERE part drops its rows of NULLs: its rows
    // are those of an inner join whose right table that part filters.
    if (parent->FJoinType == ajtLeftOuter && parent->FilterExpr())
        return ((TiesLookAlike || keysNamed) && parent->CutPartneredChainRows(*this, Order, Count, TiesLookAlike)) ||
               (parent == this && CutRowsMeetingFilter(Order, Count, TiesLookAlike));
    if (parent->FJoinType != ajtLeftOuter || parent->FilterExpr() || !parent->FLeftAO) return false;
    TCVXAO& table = *parent->FLeftAO;
    if (!table.IsAOTable() || table.DistinctApplied() || table.HasSetResultFields()) return false;
    if (!TiesLookAlike && !(keysNamed && OrderNamesUniqueKey(*this, table, Order))) return false;
    // The leading sort columns that are the table's and only its. The cut
    // compares single-byte texts as the sort above compares them (and a
    // unique index of the table keeps a walk through its order in step);
    // a unique key above stays a number's, whose ties no collation decides.
    std::vector<TCVXSortSpecification> leading;
    for (const TCVXSortSpecification& sort : Order) {
        if (!SortsByColumnOf(*this, table, sort, true)) break;
        leading.push_back(sort);
    }
    if (leading.empty()) return false;
    (void)parent->CutLeftTableToLeadingRows(leading, Count);
    return true;
}

TCVXAOSQLTopRowCount& TCVXAOJoin::CutLeftTableToLeadingRows(const std::vector<TCVXSortSpecification>& Leading,
                                                            std::int64_t Count) {
    // Table -> its first rows (in the leading order) -> a copy in the order
    // the join asked of the table.
    std::unique_ptr<TCVXAO> owned = std::move(FLeftAO);
    TCVXAO* const tablePtr = owned.get();
    auto top = std::make_unique<TCVXAOSQLTopRowCount>(std::move(owned));
    TCVXAOSQLTopRowCount& rows = *top;
    auto copy = std::make_unique<TCVXAOTableExpr>(std::move(top));
    tablePtr->MoveResultOrderTo(*copy);
    ApplyOrderBy(*tablePtr, Leading);
    rows.SetTopRowsWithTies(Count);
    for (std::int32_t i = 0; i < FieldCount(); ++i)
        if (FieldLink(i).AO == tablePtr) FieldLink(i).AO = copy.get();
    FLeftAO = std::move(copy);
    FLeadingRowsDrive = true;
    return rows;
}

namespace {

// The inner records whose other join columns hold a driving row's values
// (set per row by TPartnerTest): a NULL equals nothing.
class TOtherKeysEqual : public ICVXRecordCondition {
public:
    std::vector<std::pair<std::int32_t, std::int64_t>> Values;  // field number, value

    bool Matches(const TCVXFieldDefs& FieldDefs, const std::uint8_t* RecordBuffer) override {
        for (const auto& [fieldNo, value] : Values) {
            const TCVXFieldDef& def = FieldDefs.GetDef(fieldNo);
            if (IsFieldNull(RecordBuffer, fieldNo) ||
                ReadIntegerField(def.BaseFieldType, RecordBuffer + def.MemoryOffset) != value)
                return false;
        }
        return true;
    }
};

// The inner records whose text join column holds the driving row's text
// (set per row by TPartnerTest), compared as the join compares two texts:
// for an index that keeps only the first bytes of a text, whose run of one
// kept prefix holds other texts too.
class TTextKeyEqual : public ICVXRecordCondition {
public:
    std::int32_t FieldNo = -1;
    std::string_view Text;

    bool Matches(const TCVXFieldDefs& FieldDefs, const std::uint8_t* RecordBuffer) override {
        if (IsFieldNull(RecordBuffer, FieldNo)) return false;
        const TCVXFieldDef& def = FieldDefs.GetDef(FieldNo);
        const auto* text = reinterpret_cast<const char*>(RecordBuffer + def.MemoryOffset);
        const std::size_t length = strnlen(text, static_cast<std::size_t>(std::max(def.MemoryDataSize, 0)));
        return rtl::CompareTextA(std::string_view(text, length), Text, false) == 0;
    }
};

// Whether a row of the leading table has a partner in the inner table: its
// first join column's value, read from the walked record, looked for in the
// inner table's index led by the inner join column (its entries counted, no
// record read); where the join has more key columns, the records of that
// run are read and their other join columns compared with the row's. The
// inner table is asked through its node at each row, as the node holds it
// at that run.
class TPartnerTest {
public:
    // Keys: (driving field, inner field) of each join column, the one the
    // index leads with first.
    TPartnerTest(TCVXAO& Inner, std::vector<std::pair<std::int32_t, std::int32_t>> Keys, rtl::String IndexName)
        : FInner(Inner), FKeys(std::move(Keys)), FIndexName(std::move(IndexName)) {}

    // A filter of the inner table's rows (a copy, bound to the inner
    // cursor at each run), tested on the records of the key's run; Judge
    // tells whether it can raise on none (where it may, no row is judged: a
    // record left out might have raised).
    void AddInnerFilter(std::unique_ptr<TCVXExpression> Filter, std::function<bool(TCVXExpression&)> Judge) {
        FFilters.push_back(std::move(Filter));
        FJudge = std::move(Judge);
    }

    // For a first key computed from the walked record (its driving field is
    // then not read): the computation for the run about to start; null, no
    // row can be judged.
    void SetComputed(std::shared_ptr<const TCVXStoredComparison> Computed) {
        FComputed = std::move(Computed);
        FComputedKey = true;
    }

    // A table sought by a column of this one's records (a join keyed
    // by it further on): a key's run counts only where one of its
    // records (that meets this table's filters) has a partner there too.
    void AddDependent(std::unique_ptr<TPartnerTest> Test) { FDependents.push_back(std::move(Test)); }

    // 1: the key has a partner; 0: none (or NULL); -1: cannot tell. A null
    // Record starts a new run: the inner table's cursor and index are looked
    // for again (they may have been opened anew since).
    int operator()(TCVXCursor& Driving, const std::uint8_t* Record) {
        if (!Record) {
            FCursor = nullptr;
            for (auto& dependent : FDependents) (void)(*dependent)(Driving, nullptr);
            return 0;
        }
        TCVXTable* table = FInner.ResultDataset();
        auto* inner = dynamic_cast<TCVXLocalCursor*>(table && table->Active() ? table->Handle() : nullptr);
        auto* driving = dynamic_cast<TCVXLocalCursor*>(&Driving);
        if (!inner || !inner->TableData || !driving) return -1;
        // The driving index is being walked: the inner one is not read on the
        // same table meanwhile. Sought by the very column walked, though, the
        // table holds the driving row itself under its key.
        // (A filter of the table is not tested on the walked row itself.)
        if (driving->TableData == inner->TableData)
            return FComputedKey || !FDependents.empty() || !FFilters.empty() ? -1 : SelfPartner(*driving, *inner, Record);
        if (inner != FCursor && !Prepare(*inner)) return -1;
        FOthers.Values.clear();
        for (std::size_t k = 0; k < FKeys.size(); ++k) {
            const auto [drivingNo, innerNo] = FKeys[k];
            std::int64_t key = 0;
            if (k == 0 && FComputedKey) {
                // (Where the nodes would raise, the row is left to them.)
                if (!FComputed) return -1;
                double unused = 0;
                const TCVXStoredComparison::TAnswer answer = FComputed->Value(Record, key, unused);
                if (answer == TCVXStoredComparison::TAnswer::Null) return 0;
                if (answer != TCVXStoredComparison::TAnswer::Yes) return -1;
            } else {
                if (drivingNo < 0 || drivingNo >= Driving.FieldDefs.Count()) return -1;
                const TCVXFieldDef& drivingDef = Driving.FieldDefs.GetDef(drivingNo);
                if (FText) {
                    if (drivingDef.BaseFieldType != bftVarchar) return -1;
                    if (IsFieldNull(Record, drivingNo)) return 0;
                    const int put = PutTextKey(*inner, drivingDef, Record);
                    if (put <= 0) return put;
                    continue;
                }
                if (!IsIntegerKeyType(drivingDef.BaseFieldType)) return -1;
                if (IsFieldNull(Record, drivingNo)) return 0;
                key = ReadIntegerField(drivingDef.BaseFieldType, Record + drivingDef.MemoryOffset);
            }
            const TCVXFieldDef& keyDef = inner->FieldDefs.GetDef(innerNo);
            std::int64_t low = 0, high = 0;
            // A key outside the range of the inner column's type equals none of its values.
            if (!GetIntegerTypeRange(keyDef.BaseFieldType, low, high)) return -1;
            if (key < low || key > high) return 0;
            if (k > 0) {
                FOthers.Values.emplace_back(innerNo, key);
                continue;
            }
            auto* keyRecord = static_cast<std::uint8_t*>(FKey.KeyRecordBuffer);
            if (WriteIntegerField(keyDef.BaseFieldType, keyRecord + keyDef.MemoryOffset, key) != keyDef.MemoryDataSize)
                return -1;
            SetFieldNull(keyRecord, innerNo, false);
        }
        if (FOthers.Values.empty() && FFilterTests.empty() && !FTextCompared && FDependents.empty()) {
            const std::int64_t count = inner->TableData->KeyRunLength(*inner, FKey);
            return count < 0 ? -1 : count > 0 ? 1 : 0;
        }
        FTests.clear();
        if (FTextCompared) FTests.push_back(&FTextEqual);
        if (!FOthers.Values.empty()) FTests.push_back(&FOthers);
        for (const auto& test : FFilterTests) FTests.push_back(test.get());
        std::int64_t count = 0;
        // The records of the run are copied out first: the tables further
        // on are sought once this run's reading is done.
        std::vector<std::vector<std::uint8_t>> records;
        const std::size_t size = static_cast<std::size_t>(std::max(inner->RecordBufferSize, 0));
        const TCVXTableData::TRunRecordVisit visit = [&](const std::uint8_t* Run) {
            records.emplace_back(Run, Run + size);
        };
        try {
            count = inner->TableData->CountKeyRunMatches(*inner, FKey, false, FTests, FRunIDs, nullptr,
                                                         FDependents.empty() ? nullptr : &visit);
        } catch (const ECVXException&) {
            // (The join, run whole, raises it as before.)
            return -1;
        }
        if (count <= 0 || FDependents.empty()) return count < 0 ? -1 : count > 0 ? 1 : 0;
        int answer = 0;
        for (const std::vector<std::uint8_t>& record : records) {
            int one = 1;
            for (auto& dependent : FDependents) {
                const int met = (*dependent)(*inner, record.data());
                if (met == 0) {
                    one = 0;
                    break;
                }
                if (met < 0) one = -1;
            }
            if (one > 0) return 1;
            if (one < 0) answer = -1;
        }
        return answer;
    }

private:
    // The driving row's text (its field Def of Record, not NULL) as the key
    // sought: 1 put, 0 where no inner value can equal it (longer than the
    // inner column holds).
    int PutTextKey(TCVXLocalCursor& Inner, const TCVXFieldDef& Def, const std::uint8_t* Record) {
        const std::int32_t innerNo = FKeys.front().second;
        const TCVXFieldDef& keyDef = Inner.FieldDefs.GetDef(innerNo);
        const auto* text = reinterpret_cast<const char*>(Record + Def.MemoryOffset);
        const std::size_t length = strnlen(text, static_cast<std::size_t>(std::max(Def.MemoryDataSize, 0)));
        if (length > static_cast<std::size_t>(keyDef.MemoryDataSize)) return 0;
        auto* at = static_cast<std::uint8_t*>(FKey.KeyRecordBuffer) + keyDef.MemoryOffset;
        std::memset(at, 0, static_cast<std::size_t>(keyDef.MemoryDataSize));
        if (length > 0) std::memcpy(at, text, length);
        SetFieldNull(static_cast<std::uint8_t*>(FKey.KeyRecordBuffer), innerNo, false);
        FTextEqual.FieldNo = innerNo;
        FTextEqual.Text = std::string_view(text, length);
        // A text shorter than the bytes kept is its whole key: only it
        // stands in its run.
        FTextCompared = FTextKept > 0 && length >= static_cast<std::size_t>(FTextKept);
        return 1;
    }

    // Sought in its own table by the very columns it holds: the row is its
    // own partner unless a key is NULL.
    int SelfPartner(TCVXLocalCursor& Driving, TCVXLocalCursor& Inner, const std::uint8_t* Record) const {
        for (const auto& [drivingNo, innerNo] : FKeys)
            if (drivingNo != innerNo || drivingNo < 0 || drivingNo >= Driving.FieldDefs.Count() ||
                innerNo >= Inner.FieldDefs.Count() ||
                Driving.FieldDefs.GetDef(drivingNo).Name() != Inner.FieldDefs.GetDef(innerNo).Name())
                return -1;
        for (const auto& key : FKeys)
            if (IsFieldNull(Record, key.first)) return 0;
        return 1;
    }

    bool Prepare(TCVXLocalCursor& Inner) {
        FCursor = nullptr;
        FFilterTests.clear();
        for (const auto& filter : FFilters) {
            auto* table = dynamic_cast<TCVXAOTable*>(&FInner);
            FFilterTests.push_back(table ? table->RecordTest(*filter) : nullptr);
            if (!FFilterTests.back()) return false;
            try {
                if (!FJudge || !FJudge(*filter)) return false;
            } catch (const ECVXException&) {
                return false;
            }
        }
        // One single-byte text key, or whole numbers.
        FText = FKeys.size() == 1 && !FComputedKey && FKeys.front().second >= 0 &&
                FKeys.front().second < Inner.FieldDefs.Count() &&
                Inner.FieldDefs.GetDef(FKeys.front().second).BaseFieldType == bftVarchar;
        for (const auto& [drivingNo, innerNo] : FKeys)
            if (!FText && (innerNo < 0 || innerNo >= Inner.FieldDefs.Count() ||
                           !IsIntegerKeyType(Inner.FieldDefs.GetDef(innerNo).BaseFieldType)))
                return false;
        const std::int32_t innerNo = FKeys.front().second;
        const TCVXIndexDef* index = Inner.IndexDefs.GetIndexDefByName(rtl::UnicodeToAnsi(FIndexName));
        const TCVXFieldDef& keyDef = Inner.FieldDefs.GetDef(innerNo);
        // (Either direction: only the run of one key is sought.)
        if (!index || index->ColumnCount() < 1 ||
            rtl::UpperCaseW(index->GetIndexColumn(0).FieldName) != rtl::UpperCaseW(rtl::AnsiToUnicode(keyDef.Name())))
            return false;
        // A text's run holds the texts the join finds equal only where the
        // index tells case apart; where its keys keep a text's first bytes
        // only, each record of the run is compared whole (none kept: the run
        // would be the whole table).
        FTextKept = 0;
        FTextCompared = false;
        if (FText) {
            const TCVXIndexColumn& first = index->GetIndexColumn(0);
            if (first.CaseInsensitive || first.MaxIndexedSize == 0) return false;
            if (first.MaxIndexedSize > 0 && first.MaxIndexedSize < keyDef.MemoryDataSize)
                FTextKept = first.MaxIndexedSize;
        }
        FKey.SetZeroKeyRecordBuffer(Inner.RecordBufferSize);
        FKey.Condition = scEqual;
        FKey.IndexID = index->ObjectID;
        FKey.KeyFieldCount = 1;
        FCursor = &Inner;
        return true;
    }

    TCVXAO& FInner;
    const std::vector<std::pair<std::int32_t, std::int32_t>> FKeys;
    const rtl::String FIndexName;
    TCVXLocalCursor* FCursor = nullptr;
    TCVXScanSearchCondition FKey;
    TOtherKeysEqual FOthers;
    bool FText = false;     // the key is a single-byte text
    std::int32_t FTextKept = 0;  // bytes of a text the index keeps where it cuts them, else 0
    bool FTextCompared = false;  // this row's text is compared with each record of its run
    TTextKeyEqual FTextEqual;
    std::vector<TCVXPageItemID> FRunIDs;
    std::shared_ptr<const TCVXStoredComparison> FComputed;
    bool FComputedKey = false;
    std::vector<std::unique_ptr<TCVXExpression>> FFilters;
    std::function<bool(TCVXExpression&)> FJudge;
    std::vector<std::unique_ptr<ICVXRecordCondition>> FFilterTests;
    std::vector<ICVXRecordCondition*> FTests;
    std::vector<std::unique_ptr<TPartnerTest>> FDependents;
};

}  // namespace

bool TCVXAOJoin::TakeLeadingPartneredRowsFirst(const std::vector<TCVXSortSpecification>& Order, std::int64_t Count,
                                               bool TiesLookAlike) {
    if (CutPartneredLeftRows(Order, Count, TiesLookAlike)) return true;
    // An inner join pairs the same rows whichever input drives: the right
    // table leads when its index gives the order, the left one sought by key.
    SwapInputs();
    if (CutPartneredLeftRows(Order, Count, TiesLookAlike)) return true;
    SwapInputs();
    // Only then an inner table with a filter, tested on each key's run.
    return CutPartneredChainRows(*this, Order, Count, TiesLookAlike) ||
           CutPartneredLeftRows(Order, Count, TiesLookAlike, true) ||
           CutLeftChainUnderInnerRows(Order, Count, TiesLookAlike);
}

bool TCVXAOJoin::CutPartneredLeftRows(const std::vector<TCVXSortSpecification>& Order, std::int64_t Count,
                                      bool TiesLookAlike, bool InnerFiltered) {
    // Pairs of whole-number join columns and nothing else: a driving row
    // whose keys some inner row holds gives a row of the join.
    if (FJoinType != ajtInner || FilterExpr() || FJoinCondition || FInnerOnCondition || !FFieldsLink ||
        FFields1.ItemCount() < 1 || FFields2.ItemCount() != FFields1.ItemCount() || !FLeftAO || !FRightAO ||
        !IntegerJoinKeys())
        return false;
    TCVXAO& table = *FLeftAO;
    TCVXAO& inner = *FRightAO;
    if (!table.IsAOTable() || table.DistinctApplied() || table.HasSetResultFields()) return false;
    if (typeid(inner) != typeid(TCVXAOTable) || (inner.FilterExpr() && !InnerFiltered) || inner.DistinctApplied() ||
        inner.HasSetResultFields())
        return false;
    std::unique_ptr<TCVXExpression> innerFilter = inner.FilterExpr() ? inner.FilterExpr()->Copy() : nullptr;
    if (inner.FilterExpr() && !innerFilter) return false;
    const TCVXDatabase* database = static_cast<TCVXAOTable&>(inner).Database();
    if (!database || database->MultiUser) return false;
    const std::size_t keyCount = static_cast<std::size_t>(FFields1.ItemCount());
    std::vector<std::int32_t> drivingNos, innerNos;
    TCVXTable* drivingTable = StoredKeyTable(table, FFields1, drivingNos);
    TCVXTable* innerTable = StoredKeyTable(inner, FFields2, innerNos);
    if (!drivingTable || !innerTable || drivingNos.size() != keyCount || innerNos.size() != keyCount) return false;
    // The partners are looked for in an index led by one of the inner join
    // columns (the first that has one); the other columns are compared on
    // the records of its run.
    const TCVXIndexDef* index = nullptr;
    std::size_t probe = 0;
    for (std::size_t k = 0; !index && k < keyCount; ++k) {
        TCVXIntegerArray one;
        one.Append(FFields2[static_cast<std::int32_t>(k)]);
        if ((index = InnerKeyIndex(inner, one))) probe = k;
    }
    if (!index) return false;
    // A table joined to itself would have its index looked up while it is
    // walked (the test gives way then): the join stays as it is.
    auto* drivingCursor = dynamic_cast<TCVXLocalCursor*>(drivingTable->Active() ? drivingTable->Handle() : nullptr);
    auto* innerCursor = dynamic_cast<TCVXLocalCursor*>(innerTable->Active() ? innerTable->Handle() : nullptr);
    if (!drivingCursor || !innerCursor || !drivingCursor->TableData || drivingCursor->TableData == innerCursor->TableData)
        return false;
    // Every row of the join holds the same value in both columns of a join
    // pair: the inner one in the order counts as the driving one.
    std::vector<TCVXSortSpecification> order = Order;
    const TCVXFieldDefs& drivingDefs = drivingCursor->FieldDefs;
    for (std::size_t k = 0; k < keyCount; ++k)
        if (drivingNos[k] >= 0 && drivingNos[k] < drivingDefs.Count())
            SortByDrivingColumn(*this, table, inner, innerTable, innerNos[k], drivingDefs.GetDef(drivingNos[k]).Name(),
                                order);
    // Rows tied on the whole order would come in another order than the
    // whole join's: only where they look alike, or where there are none.
    // (An inner key column unique on its own leaves a driving row one partner at most.)
    const bool onePartner = InnerKeyIndexUnique(inner) || ((index->Unique || index->Primary) && index->ColumnCount() == 1);
    if (!TiesLookAlike && !(onePartner && OrderNamesUniqueKey(*this, table, order))) return false;
    // (Single-byte texts too: the cut compares them as the sort does.)
    std::vector<TCVXSortSpecification> leading;
    for (const TCVXSortSpecification& sort : order) {
        if (!SortsByColumnOf(*this, table, sort, true)) break;
        leading.push_back(sort);
    }
    // Without an index for that order every row of the table would be read
    // and sorted apart: the join reads the table as it did.
    if (leading.empty() || !IndexGivesOrder(table, leading) || !WalkInOrderPays(table, Count)) return false;
    // (Sampled last: it reads records.)
    if (innerFilter && !KeepsMostRows(inner, *innerFilter, true)) return false;
    TCVXAOSQLTopRowCount& rows = CutLeftTableToLeadingRows(leading, Count);
    std::vector<std::pair<std::int32_t, std::int32_t>> keys = {{drivingNos[probe], innerNos[probe]}};
    for (std::size_t k = 0; k < keyCount; ++k)
        if (k != probe) keys.emplace_back(drivingNos[k], innerNos[k]);
    auto test = std::make_shared<TPartnerTest>(inner, std::move(keys), rtl::AnsiToUnicode(index->Name()));
    if (innerFilter) test->AddInnerFilter(std::move(innerFilter), InnerFilterJudge());
    rows.SetRowTest([test](TCVXCursor& Cursor, const std::uint8_t* Record) { return (*test)(Cursor, Record); });
    return true;
}

namespace {

// The table node, and the field of its cursor, whose stored column Field of
// Node is, followed through the links of the nodes between (nullptr where a
// node computes it or holds it apart).
TCVXAO* StoredColumnOf(TCVXAO& Node, std::int32_t Field, std::int32_t& FieldNo) {
    TCVXAO* node = &Node;
    std::int32_t no = Field;
    for (;;) {
        if (no < 0 || no >= node->FieldCount()) return nullptr;
        const TCVXFieldLink& link = node->FieldLink(no);
        if (link.IsExpression || link.Expr) return nullptr;
        if (link.Dataset) {
            if (typeid(*node) != typeid(TCVXAOTable) || link.Dataset != node->ResultDataset()) return nullptr;
            FieldNo = link.FieldNo;
            return node;
        }
        if (!link.AO || link.AO == node) return nullptr;
        no = link.FieldNo;
        node = link.AO;
    }
}

// An unfiltered stored table a join seeks its rows in by an index (with
// Filtered, one with a filter of its own too).
bool IsPlainTable(TCVXAO& Node, bool Filtered = false) {
    return typeid(Node) == typeid(TCVXAOTable) && (Filtered || !Node.FilterExpr()) && !Node.DistinctApplied() &&
           !Node.HasSetResultFields();
}

bool IsUniqueKeyIndex(const TCVXIndexDef* Index) {
    return Index && Index->ColumnCount() == 1 && (Index->Unique || Index->Primary);
}

// An index of Table's cursor led by its field FieldNo (not one made for a
// while: it may be gone at a later run), nullptr without one. It is only
// sought for runs of one key, which lie together whichever way it sorts:
// a descending one serves as well (an ascending one is taken first).
const TCVXIndexDef* KeyIndexOf(TCVXAO& Table, std::int32_t FieldNo) {
    TCVXTable* dataset = Table.ResultDataset();
    TCVXCursor* c = dataset && dataset->Active() && !dataset->Filtered() ? dataset->Handle() : nullptr;
    if (!c || FieldNo < 0 || FieldNo >= c->FieldDefs.Count()) return nullptr;
    const rtl::String name = rtl::UpperCaseW(rtl::AnsiToUnicode(c->FieldDefs.GetDef(FieldNo).Name()));
    const TCVXIndexDef* found = nullptr;
    for (std::int32_t i = 0; i < c->IndexDefs.Count(); ++i) {
        const TCVXIndexDef& index = c->IndexDefs.GetIndexDef(i);
        if (index.Temporary || index.ColumnCount() < 1 || rtl::UpperCaseW(index.GetIndexColumn(0).FieldName) != name)
            continue;
        // (Its runs would hold a text's other cases too.)
        if (index.GetIndexColumn(0).CaseInsensitive && c->FieldDefs.GetDef(FieldNo).BaseFieldType == bftVarchar)
            continue;
        // A unique one tells more (at most one partner per key).
        if (!found || (index.ColumnCount() == 1 && (index.Unique || index.Primary)) ||
            (found->GetIndexColumn(0).Descending && !index.GetIndexColumn(0).Descending && !IsUniqueKeyIndex(found)))
            found = &index;
    }
    return found;
}

// The stored field of Table (a table node) that the column Field names,
// where Root names it once and it is Table's (-1 otherwise).
std::int32_t NamedStoredField(TCVXAO& Root, TCVXAO& Table, const TCVXExprNodeField& Field) {
    TCVXIntegerArray own;
    if (Field.FGetFromParent || Root.FieldExists(Field.FieldName(), Field.TableName(), false, nullptr, false, false) != 1 ||
        Table.FieldExists(Field.FieldName(), Field.TableName(), false, &own, false, false) != 1 || own.ItemCount() != 1)
        return -1;
    const TCVXFieldLink& link = Table.FieldLink(own[0]);
    return link.Dataset == Table.ResultDataset() && !link.IsExpression ? link.FieldNo : -1;
}

// Whether Node (a WHERE part over Root, not yet bound to a row) reads only
// Table's columns and holds on no row of NULLs for them: an AND of
// "column IS NOT NULL" and comparisons of a column with a constant that are
// False where the column is NULL.
bool RejectsNullRows(TCVXAO& Root, TCVXAO& Table, TCVXExprNode& Node) {
    if (Node.Operator == doAND && typeid(Node) == typeid(TCVXExprNodeBoolean)) {
        for (std::size_t i = 0; i < Node.ChildCount(); ++i)
            if (!RejectsNullRows(Root, Table, Node.Child(i))) return false;
        return Node.ChildCount() > 0;
    }
    const auto column = [&](TCVXExprNode& Part) {
        auto* field = dynamic_cast<TCVXExprNodeField*>(&Part);
        return field && NamedStoredField(Root, Table, *field) >= 0;
    };
    if (typeid(Node) == typeid(TCVXExprNodeBoolean))
        return Node.Operator == doISNOTNULL && Node.ChildCount() == 1 && column(Node.Child(0));
    if (!IsPlainComparison(Node)) return false;
    for (std::size_t side = 0; side < 2; ++side) {
        auto* constant = dynamic_cast<TCVXExprNodeConst*>(&Node.Child(1 - side));
        if (column(Node.Child(side)) && constant && !constant->Value.IsNull() &&
            static_cast<const TCVXExprNodeComparison&>(Node).FalseWhereNull(side))
            return true;
    }
    return false;
}

TCVXLocalCursor* LocalCursorOf(TCVXAO& Table) {
    TCVXTable* dataset = Table.ResultDataset();
    return dynamic_cast<TCVXLocalCursor*>(dataset && dataset->Active() ? dataset->Handle() : nullptr);
}

}  // namespace

namespace {

// Whether Node, not yet bound to a row, is whole-number arithmetic over
// Table's whole-number columns that cannot raise, as
// TCVXAOJoin::KeyedInnerComputation judges it once bound.
bool ComputedFromWholeNumbers(TCVXAO& Root, TCVXAO& Table, const TCVXFieldDefs& Defs, TCVXExprNode& Node) {
    if (auto* constant = dynamic_cast<TCVXExprNodeConst*>(&Node))
        return constant->Value.IsNull() || IsIntegerKeyType(constant->Value.DataType());
    if (auto* field = dynamic_cast<TCVXExprNodeField*>(&Node)) {
        const std::int32_t no = NamedStoredField(Root, Table, *field);
        return no >= 0 && no < Defs.Count() && IsIntegerKeyType(Defs.GetDef(no).BaseFieldType);
    }
    if (typeid(Node) != typeid(TCVXExprNodeArithmetic) || Node.ChildCount() == 0) return false;
    if (Node.Operator == doSUB) return Node.ChildCount() == 1 && typeid(Node.Child(0)) == typeid(TCVXExprNodeConst);
    if (Node.Operator != doADD && Node.Operator != doMUL) return false;
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (!ComputedFromWholeNumbers(Root, Table, Defs, Node.Child(i))) return false;
    return true;
}

}  // namespace

bool TCVXAOJoin::CutPartneredChainRows(TCVXAO& Root, const std::vector<TCVXSortSpecification>& Order,
                                       std::int64_t Count, bool TiesLookAlike) {
    if (CutPartneredChainRowsAsJoined(Root, Order, Count, TiesLookAlike)) return true;
    // The foot's inner join pairs the same rows whichever of its tables
    // drives: its right one, where the order leads with that one's index.
    TCVXAOJoin* foot = this;
    while (auto* next = dynamic_cast<TCVXAOJoin*>(foot->FLeftAO.get())) foot = next;
    if (foot->FJoinType != ajtInner || foot->FilterExpr() || !foot->FLeftAO || !foot->FRightAO ||
        !foot->FLeftAO->IsAOTable() || !foot->FRightAO->IsAOTable())
        return false;
    foot->SwapInputs();
    if (CutPartneredChainRowsAsJoined(Root, Order, Count, TiesLookAlike)) return true;
    foot->SwapInputs();
    // A table joined to an inner join of two tables drives where the
    // order leads with its index, the two sought after it.
    if (foot == this || FJoinType != ajtInner || FilterExpr() || !FRightAO->IsAOTable() ||
        !dynamic_cast<TCVXAOJoin*>(FLeftAO.get()) || dynamic_cast<TCVXAOJoin*>(FLeftAO->LeftAO()))
        return false;
    SwapInputs();
    if (CutPartneredChainRowsAsJoined(Root, Order, Count, TiesLookAlike)) return true;
    SwapInputs();
    return false;
}

bool TCVXAOJoin::CutPartneredChainRowsAsJoined(TCVXAO& Root, const std::vector<TCVXSortSpecification>& Order,
                                               std::int64_t Count, bool TiesLookAlike) {
    // Down the left inputs of inner joins, each by one pair of whole-number
    // columns and nothing else, to the driving table.
    std::vector<TCVXAOJoin*> levels;
    for (TCVXAOJoin* join = this; join; join = dynamic_cast<TCVXAOJoin*>(join->FLeftAO.get())) {
        // A foot below other joins may be a cross join filtered by the
        // equality of an inner column and a computation of the driving row
        // (see CutComputedPartnerRows).
        if (join != this && join->FJoinType == ajtCross && !join->FFieldsLink && !join->FJoinCondition &&
            !join->FInnerOnCondition && join->FLeftAO && join->FRightAO &&
            !dynamic_cast<TCVXAOJoin*>(join->FLeftAO.get())) {
            levels.push_back(join);
            break;
        }
        // (A LEFT join with a WHERE part is judged below, where its table is known.)
        const bool leftFiltered = join->FJoinType == ajtLeftOuter && join->FilterExpr();
        if ((join->FJoinType != ajtInner && !leftFiltered) || join->FDekart || (join->FilterExpr() && !leftFiltered) ||
            join->FJoinCondition ||
            join->FInnerOnCondition || !join->FFieldsLink || join->FFields1.ItemCount() != 1 ||
            join->FFields2.ItemCount() != 1 || !join->FLeftAO || !join->FRightAO ||
            !(join->IntegerJoinKeys() || join->TextKeyShape()))
            return false;
        levels.push_back(join);
    }
    TCVXAOJoin& foot = *levels.back();
    TCVXAO& table = *foot.FLeftAO;
    if (!table.IsAOTable() || table.DistinctApplied() || table.HasSetResultFields()) return false;
    const bool computedFoot = foot.FJoinType == ajtCross;
    std::int32_t drivingNo = -1;
    if (!computedFoot && StoredColumnOf(foot, foot.FFields1[0], drivingNo) != &table) return false;
    TCVXLocalCursor* drivingCursor = LocalCursorOf(table);
    if (!drivingCursor || !drivingCursor->TableData) return false;
    // Each join seeks in one plain table (its right input, or the first
    // table of a chain of LEFT joins there, which keeps each of that table's
    // rows) by a column equal to the driving key: the driving table's, or
    // one a join below already set equal to it. A driving row then has rows
    // in the whole chain exactly where every such table holds its key.
    // A join may seek by another column of the driving table, or by a
    // column of a table sought before instead, and the right input may be an
    // inner join of two plain tables, the second sought by a column of the
    // first: such a table depends on the records of the one whose column it
    // is sought by (see TPartnerTest::AddDependent).
    struct TSought {
        TCVXAO* Table;
        std::int32_t FieldNo;
        const TCVXIndexDef* Index;
        bool NoTies;  // each driving row meets at most one row of this input, or the order tells them apart
        std::vector<std::unique_ptr<TCVXExpression>> Filters;  // copies of the filters of the table's rows
        int Parent = -1;             // the sought table whose column it is sought by; -1: the driving table
        // (ParentNo -1 with Parent -1: by the foot's computation of the driving row.)
        std::int32_t ParentNo = -1;  // the column of that table (or of the driving one) it is sought by
        TCVXLocalCursor* Cursor = nullptr;
    };
    std::vector<TSought> sought;
    // Columns a join set equal to a column of the driving table, with that column.
    std::vector<std::pair<std::pair<TCVXAO*, std::int32_t>, std::int32_t>> equal = {{{&table, drivingNo}, drivingNo}};
    const auto soughtOf = [&](TCVXAO* Table) {
        for (std::size_t i = 0; i < sought.size(); ++i)
            if (sought[i].Table == Table) return static_cast<int>(i);
        return -1;
    };
    // Checks Table, sought by its field KeyNo, and adds it.
    const auto seek = [&](TCVXAO& Table, std::int32_t KeyNo, int Parent, std::int32_t ParentNo, bool NoTies,
                          std::vector<std::unique_ptr<TCVXExpression>> Filters) {
        const TCVXDatabase* database = static_cast<TCVXAOTable&>(Table).Database();
        TCVXLocalCursor* cursor = LocalCursorOf(Table);
        if (!database || database->MultiUser || !cursor || !cursor->TableData) return false;
        const TCVXIndexDef* index = KeyIndexOf(Table, KeyNo);
        // The same stored table is not sought while the driving one is walked,
        // but by the walked column itself (see TPartnerTest); one sought by
        // another table's records, not in that table either.
        const bool self = cursor->TableData == drivingCursor->TableData;
        if (Parent >= 0 && (self || cursor->TableData == sought[static_cast<std::size_t>(Parent)].Cursor->TableData))
            return false;
        if (self ? KeyNo != ParentNo : !index) return false;
        const bool noTies = NoTies && (IsUniqueKeyIndex(index) || OrderNamesUniqueKey(Root, Table, Order));
        sought.push_back({&Table, KeyNo, index, noTies, std::move(Filters), Parent, ParentNo, cursor});
        if (Parent < 0) equal.push_back({{&Table, KeyNo}, ParentNo});
        return true;
    };
    // The side of the foot's equality that computes the key (see CutComputedPartnerRows).
    std::size_t valueSide = 2;
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        TCVXAOJoin& join = **level;
        if (&join == &foot && computedFoot) {
            TCVXExpression* filter = join.FilterExpr();
            auto* equality = filter && filter->Root() ? dynamic_cast<TCVXExprNodeComparison*>(filter->Root()) : nullptr;
            if (!equality || equality->Operator != doEQ || equality->ChildCount() != 2 ||
                equality->FQuantifier != qUNDEFINED || !IsPlainTable(*join.FRightAO))
                return false;
            TCVXAO& inner = *join.FRightAO;
            TCVXLocalCursor* innerCursor = LocalCursorOf(inner);
            if (!innerCursor) return false;
            std::int32_t keyNo = -1;
            for (std::size_t side = 0; side < 2 && valueSide == 2; ++side) {
                auto* field = dynamic_cast<TCVXExprNodeField*>(&equality->Child(side));
                if (field && (keyNo = NamedStoredField(join, inner, *field)) >= 0 &&
                    keyNo < innerCursor->FieldDefs.Count() &&
                    IsIntegerKeyType(innerCursor->FieldDefs.GetDef(keyNo).BaseFieldType) &&
                    ComputedFromWholeNumbers(join, table, drivingCursor->FieldDefs, equality->Child(1 - side)))
                    valueSide = 1 - side;
            }
            if (valueSide == 2 || !seek(inner, keyNo, -1, -1, true, {})) return false;
            continue;
        }
        std::int32_t leftNo = -1;
        TCVXAO* left = StoredColumnOf(join, join.FFields1[0], leftNo);
        if (!left) return false;
        const auto same = std::find_if(equal.begin(), equal.end(), [&](const auto& e) {
            return e.first == std::make_pair(left, leftNo);
        });
        const int parent = same != equal.end() || left == &table ? -1 : soughtOf(left);
        if (parent < 0 && same == equal.end() && left != &table) return false;
        // (The driving table's column it equals.)
        const std::int32_t sourceNo = same != equal.end() ? same->second : leftNo;
        TCVXAO* first = join.FRightAO.get();
        std::vector<TCVXAO*> joinedOnto;
        while (auto* outer = dynamic_cast<TCVXAOJoin*>(first)) {
            if (outer->FJoinType != ajtLeftOuter || outer->FilterExpr() || !outer->FLeftAO || !outer->FRightAO) break;
            joinedOnto.push_back(outer->FRightAO.get());
            first = outer->FLeftAO.get();
        }
        // An inner join of two plain tables on one pair of columns.
        auto* pair = dynamic_cast<TCVXAOJoin*>(first);
        TCVXAO* second = nullptr;
        std::int32_t firstPairNo = -1, secondPairNo = -1;
        if (pair) {
            if (pair->FJoinType != ajtInner || pair->FDekart || pair->FilterExpr() || pair->FJoinCondition ||
                pair->FInnerOnCondition || !pair->FFieldsLink || pair->FFields1.ItemCount() != 1 ||
                pair->FFields2.ItemCount() != 1 || !pair->FLeftAO || !pair->FRightAO ||
                !(pair->IntegerJoinKeys() || pair->TextKeyShape()) || !IsPlainTable(*pair->FLeftAO, true) ||
                !IsPlainTable(*pair->FRightAO, true))
                return false;
            std::int32_t keyNo = -1;
            first = StoredColumnOf(join, join.FFields2[0], keyNo);
            if (first != pair->FLeftAO.get() && first != pair->FRightAO.get()) return false;
            second = first == pair->FLeftAO.get() ? pair->FRightAO.get() : pair->FLeftAO.get();
            std::int32_t leftPairNo = -1, rightPairNo = -1;
            if (StoredColumnOf(*pair, pair->FFields1[0], leftPairNo) != pair->FLeftAO.get() ||
                StoredColumnOf(*pair, pair->FFields2[0], rightPairNo) != pair->FRightAO.get())
                return false;
            firstPairNo = first == pair->FLeftAO.get() ? leftPairNo : rightPairNo;
            secondPairNo = first == pair->FLeftAO.get() ? rightPairNo : leftPairNo;
        }
        std::int32_t keyNo = -1;
        if (!first || !IsPlainTable(*first, true) || StoredColumnOf(join, join.FFields2[0], keyNo) != first) return false;
        std::vector<std::unique_ptr<TCVXExpression>> filters;
        // A LEFT join whose WHERE part drops its rows of NULLs keeps only
        // the driving rows with a partner that part keeps.
        for (TCVXExpression* filter : {first->FilterExpr(), join.FJoinType == ajtLeftOuter ? join.FilterExpr() : nullptr})
            if (filter && !filters.emplace_back(filter->Copy())) return false;
        if (join.FJoinType == ajtLeftOuter &&
            !(join.FilterExpr() && join.FilterExpr()->Root() && RejectsNullRows(join, *first, *join.FilterExpr()->Root())))
            return false;
        bool noTies = true;
        for (TCVXAO* onto : joinedOnto) noTies = noTies && OrderNamesUniqueKey(Root, *onto, Order);
        if (!seek(*first, keyNo, parent, sourceNo, noTies, std::move(filters))) return false;
        if (second) {
            std::vector<std::unique_ptr<TCVXExpression>> secondFilters;
            if (second->FilterExpr() && !secondFilters.emplace_back(second->FilterExpr()->Copy())) return false;
            if (!seek(*second, secondPairNo, static_cast<int>(sought.size()) - 1, firstPairNo, true,
                      std::move(secondFilters)))
                return false;
        }
    }
    // A sought column in the order holds a driving column's value: it counts as that column.
    std::vector<TCVXSortSpecification> order = Order;
    const rtl::String& qualifier = table.TableAlias().empty() ? table.TableName() : table.TableAlias();
    for (TCVXSortSpecification& sort : order)
        for (const TSought& s : sought) {
            TCVXIntegerArray own;
            if (s.Parent >= 0 || s.ParentNo < 0 || sort.TableName.empty() ||
                s.Table->FieldExists(rtl::AnsiToUnicode(sort.ColumnName), rtl::AnsiToUnicode(sort.TableName), false,
                                     &own, false, false) != 1 ||
                own.ItemCount() != 1)
                continue;
            const TCVXFieldLink& link = s.Table->FieldLink(own[0]);
            if (link.Dataset != s.Table->ResultDataset() || link.IsExpression || link.FieldNo != s.FieldNo) continue;
            TCVXSortSpecification replaced{rtl::UnicodeToAnsi(qualifier),
                                           drivingCursor->FieldDefs.GetDef(s.ParentNo).Name(), sort.Descending};
            if (SortsByColumnOf(Root, table, replaced)) sort = replaced;
            break;
        }
    // Rows tied on the whole order would come in another order than the
    // whole join's: only where they look alike, or where there are none.
    if (!TiesLookAlike &&
        !(OrderNamesUniqueKey(Root, table, order) &&
          std::all_of(sought.begin(), sought.end(), [](const TSought& s) { return s.NoTies; })))
        return false;
    std::vector<TCVXSortSpecification> leading;
    for (const TCVXSortSpecification& sort : order) {
        if (!SortsByColumnOf(Root, table, sort, true)) break;
        leading.push_back(sort);
    }
    if (leading.empty() || !IndexGivesOrder(table, leading) || !WalkInOrderPays(table, Count)) return false;
    // (Sampled last: it reads records.)
    for (const TSought& s : sought)
        for (std::size_t f = 0; f < s.Filters.size(); ++f)
            if (!KeepsMostRows(*s.Table, *s.Filters[f], f == 0 && s.Table->FilterExpr())) return false;
    auto all = std::make_shared<std::vector<std::unique_ptr<TPartnerTest>>>();
    std::vector<TPartnerTest*> tests;
    std::vector<std::unique_ptr<TPartnerTest>> dependents(sought.size());
    for (TSought& s : sought) {
        auto test = std::make_unique<TPartnerTest>(
            *s.Table, std::vector<std::pair<std::int32_t, std::int32_t>>{{s.ParentNo, s.FieldNo}},
            s.Index ? rtl::AnsiToUnicode(s.Index->Name()) : rtl::String());
        for (auto& filter : s.Filters) test->AddInnerFilter(std::move(filter), InnerFilterJudge());
        tests.push_back(test.get());
        if (s.Parent < 0)
            all->push_back(std::move(test));
        else
            dependents[tests.size() - 1] = std::move(test);
    }
    // (Each one's parent came before it.)
    for (std::size_t i = sought.size(); i-- > 0;)
        if (sought[i].Parent >= 0) tests[static_cast<std::size_t>(sought[i].Parent)]->AddDependent(std::move(dependents[i]));
    // (The driving table's node stays below the cut, as the walk reads it.)
    TCVXAO* const drivingTable = &table;
    TCVXAOJoin* const footJoin = &foot;
    TPartnerTest* const computed = computedFoot ? tests.front() : nullptr;
    TCVXAOSQLTopRowCount& rows = foot.CutLeftTableToLeadingRows(leading, Count);
    rows.SetRowTest([all, computed, footJoin, drivingTable, valueSide](TCVXCursor& Cursor, const std::uint8_t* Record) {
        if (!Record) {
            for (auto& test : *all) (void)(*test)(Cursor, nullptr);
            if (computed) computed->SetComputed(footJoin->FootComputation(*drivingTable, valueSide, Cursor));
            return 0;
        }
        int answer = 1;
        for (auto& test : *all) {
            const int one = (*test)(Cursor, Record);
            if (one == 0) return 0;
            if (one < 0) answer = -1;
        }
        return answer;
    });
    return true;
}


std::shared_ptr<const TCVXStoredComparison> TCVXAOJoin::FootComputation(TCVXAO& Driving, std::size_t ValueSide,
                                                                        TCVXCursor& Cursor) {
    // The computation as the filter's nodes stand bound for this run, where
    // it cannot raise; its columns read on the walked record.
    TCVXExpression* now = FilterExpr();
    auto* equality = now && now->Root() ? dynamic_cast<TCVXExprNodeComparison*>(now->Root()) : nullptr;
    if (!equality || equality->Operator != doEQ || equality->ChildCount() != 2 || ValueSide > 1 ||
        !KeyedInnerComputation(equality->Child(ValueSide)))
        return nullptr;
    const std::function<std::int32_t(const TCVXExprNodeField&)> fieldOf = [&](const TCVXExprNodeField& Field) {
        return NamedStoredField(*this, Driving, Field);
    };
    std::unique_ptr<TCVXStoredComparison> compiled =
        TCVXStoredComparison::CompileValue(equality->Child(ValueSide), fieldOf, Cursor.FieldDefs);
    if (compiled && (compiled->ValueKind() == TCVXStoredComparison::TKind::Int32 ||
                     compiled->ValueKind() == TCVXStoredComparison::TKind::Int64))
        return compiled;
    return nullptr;
}

std::function<bool(TCVXExpression&)> TCVXAOJoin::InnerFilterJudge() {
    return [this](TCVXExpression& Filter) { return NeverRaises(&Filter); };
}

bool TCVXAOJoin::CutComputedPartnerRows(const std::vector<TCVXSortSpecification>& Order, std::int64_t Count,
                                        bool TiesLookAlike) {
    // A cross join whose whole filter is one equality of an inner column
    // and a computation of the driving row: a driving row gives rows where
    // the inner table holds the computed key.
    if (FJoinType != ajtCross || FFieldsLink || FJoinCondition || FInnerOnCondition || !FLeftAO || !FRightAO)
        return false;
    TCVXExpression* filter = FilterExpr();
    auto* equality = filter && filter->Root() ? dynamic_cast<TCVXExprNodeComparison*>(filter->Root()) : nullptr;
    if (!equality || equality->Operator != doEQ || equality->ChildCount() != 2 || equality->FQuantifier != qUNDEFINED)
        return false;
    TCVXAO& table = *FLeftAO;
    TCVXAO& inner = *FRightAO;
    if (!table.IsAOTable() || table.DistinctApplied() || table.HasSetResultFields() || !IsPlainTable(inner))
        return false;
    const TCVXDatabase* database = static_cast<TCVXAOTable&>(inner).Database();
    TCVXLocalCursor* drivingCursor = LocalCursorOf(table);
    TCVXLocalCursor* innerCursor = LocalCursorOf(inner);
    // (A table joined to itself is not sought while it is walked.)
    if (!database || database->MultiUser || !drivingCursor || !innerCursor || !drivingCursor->TableData ||
        !innerCursor->TableData || drivingCursor->TableData == innerCursor->TableData)
        return false;
    // The nodes are bound to the join's row only when it runs: they are
    // judged here by the columns they name, and the computation is compiled
    // at each run (a row is left to the pairs where it no longer compiles).
    std::int32_t keyNo = -1;
    std::size_t valueSide = 2;
    for (std::size_t side = 0; side < 2 && valueSide == 2; ++side) {
        auto* field = dynamic_cast<TCVXExprNodeField*>(&equality->Child(side));
        if (field && (keyNo = NamedStoredField(*this, inner, *field)) >= 0 && keyNo < innerCursor->FieldDefs.Count() &&
            IsIntegerKeyType(innerCursor->FieldDefs.GetDef(keyNo).BaseFieldType) &&
            ComputedFromWholeNumbers(*this, table, drivingCursor->FieldDefs, equality->Child(1 - side)))
            valueSide = 1 - side;
    }
    const TCVXIndexDef* index = valueSide < 2 ? KeyIndexOf(inner, keyNo) : nullptr;
    if (!index) return false;
    // Rows tied on the whole order would come in another order than the
    // whole join's: only where they look alike, or where there are none.
    if (!TiesLookAlike && !(IsUniqueKeyIndex(index) && OrderNamesUniqueKey(*this, table, Order))) return false;
    std::vector<TCVXSortSpecification> leading;
    for (const TCVXSortSpecification& sort : Order) {
        if (!SortsByColumnOf(*this, table, sort, true)) break;
        leading.push_back(sort);
    }
    if (leading.empty() || !IndexGivesOrder(table, leading) || !WalkInOrderPays(table, Count)) return false;
    TCVXAOSQLTopRowCount& rows = CutLeftTableToLeadingRows(leading, Count);
    auto test = std::make_shared<TPartnerTest>(inner, std::vector<std::pair<std::int32_t, std::int32_t>>{{-1, keyNo}},
                                               rtl::AnsiToUnicode(index->Name()));
    // (The driving table's node stays below the cut, as the walk reads it.)
    TCVXAO* const driving = &table;
    rows.SetRowTest([this, test, driving, valueSide](TCVXCursor& Cursor, const std::uint8_t* Record) {
        if (!Record) test->SetComputed(FootComputation(*driving, valueSide, Cursor));
        return (*test)(Cursor, Record);
    });
    return true;
}

bool TCVXAOJoin::CutLeftChainUnderInnerRows(const std::vector<TCVXSortSpecification>& Order, std::int64_t Count,
                                            bool TiesLookAlike) {
    if (FJoinType != ajtInner || FilterExpr() || FDekart || FJoinCondition || FInnerOnCondition || !FFieldsLink ||
        FFields1.ItemCount() != 1 || FFields2.ItemCount() != 1 || !FLeftAO || !FRightAO || !IntegerJoinKeys())
        return false;
    // The LEFT chain on either side: it drives, the other table sought (an
    // inner join pairs the same rows whichever input drives).
    const bool swapped = !dynamic_cast<TCVXAOJoin*>(FLeftAO.get());
    if (swapped) SwapInputs();
    const auto giveUp = [&] {
        if (swapped) SwapInputs();
        return false;
    };
    TCVXAO& sought = *FRightAO;
    if (!IsPlainTable(sought, true)) return giveUp();
    // Down the left inputs of LEFT joins without a WHERE part to their first table.
    std::vector<TCVXAOJoin*> chain;
    TCVXAO* node = FLeftAO.get();
    while (auto* join = dynamic_cast<TCVXAOJoin*>(node)) {
        if (join->FJoinType != ajtLeftOuter || join->FilterExpr() || !join->FLeftAO || !join->FRightAO) return giveUp();
        chain.push_back(join);
        node = join->FLeftAO.get();
    }
    if (chain.empty() || !node->IsAOTable() || node->DistinctApplied() || node->HasSetResultFields()) return giveUp();
    TCVXAO& table = *node;
    std::int32_t drivingNo = -1, soughtNo = -1;
    if (StoredColumnOf(*this, FFields2[0], soughtNo) != &sought || StoredColumnOf(*this, FFields1[0], drivingNo) != &table)
        return giveUp();
    const TCVXDatabase* database = static_cast<TCVXAOTable&>(sought).Database();
    TCVXLocalCursor* drivingCursor = LocalCursorOf(table);
    TCVXLocalCursor* soughtCursor = LocalCursorOf(sought);
    // (A table joined to itself is not sought while it is walked.)
    if (!database || database->MultiUser || !drivingCursor || !soughtCursor || !drivingCursor->TableData ||
        !soughtCursor->TableData || drivingCursor->TableData == soughtCursor->TableData)
        return giveUp();
    const TCVXIndexDef* index = KeyIndexOf(sought, soughtNo);
    if (!index) return giveUp();
    // Rows tied on the whole order would come in another order than the
    // whole join's: only where they look alike, or where there are none
    // (each LEFT join's right table and the sought one give a row one
    // partner at most, or the order tells their rows apart).
    if (!TiesLookAlike) {
        bool noTies = OrderNamesUniqueKey(*this, table, Order) &&
                      (IsUniqueKeyIndex(index) || OrderNamesUniqueKey(*this, sought, Order));
        for (TCVXAOJoin* join : chain)
            noTies = noTies && (OrderNamesUniqueKey(*this, *join->FRightAO, Order) ||
                                (join->FFieldsLink && join->InnerKeyIndexUnique(*join->FRightAO)));
        if (!noTies) return giveUp();
    }
    std::vector<TCVXSortSpecification> leading;
    for (const TCVXSortSpecification& sort : Order) {
        if (!SortsByColumnOf(*this, table, sort, true)) break;
        leading.push_back(sort);
    }
    if (leading.empty() || !IndexGivesOrder(table, leading) || !WalkInOrderPays(table, Count)) return giveUp();
    // (Sampled last: it reads records.)
    std::unique_ptr<TCVXExpression> filter = sought.FilterExpr() ? sought.FilterExpr()->Copy() : nullptr;
    if (sought.FilterExpr() && (!filter || !KeepsMostRows(sought, *filter, true))) return giveUp();
    TCVXAOSQLTopRowCount& rows = chain.back()->CutLeftTableToLeadingRows(leading, Count);
    auto test = std::make_shared<TPartnerTest>(sought, std::vector<std::pair<std::int32_t, std::int32_t>>{{drivingNo, soughtNo}},
                                               rtl::AnsiToUnicode(index->Name()));
    if (filter) test->AddInnerFilter(std::move(filter), InnerFilterJudge());
    rows.SetRowTest([test](TCVXCursor& Cursor, const std::uint8_t* Record) { return (*test)(Cursor, Record); });
    return true;
}

}  // namespace dbengine

namespace dbengine {

namespace {

// One row of a join of two tables as a WHERE part reads it, made of a
// driving record and one inner record, without the join running: the
// driving cursor's fields are numbered first, then the inner one's. With
// no inner record, the inner columns read NULL (a LEFT join's row of NULLs).
class TJoinedPairRow : public ICVXExprRecord {
public:
    struct TSide {
        TCVXAO* Table = nullptr;  // answers to the qualifiers of its columns
        TCVXCursor* Cursor = nullptr;
        const std::uint8_t* Record = nullptr;
    };
    TSide Sides[2];

    // An unqualified name that both tables hold is none of theirs here:
    // the WHERE names none such (see PairColumnsOnly).
    std::int32_t FindField(std::u16string_view TableName, std::u16string_view FieldName) const override {
        std::int32_t found = -1, base = 0;
        for (const TSide& side : Sides) {
            if (!side.Cursor) return -1;
            const TCVXFieldDefs& defs = side.Cursor->FieldDefs;
            if (TableName.empty() || side.Table->IsQualifiedBy(rtl::String(TableName)))
                for (std::int32_t i = 0; i < defs.Count(); ++i)
                    if (rtl::SameUpperCaseW(rtl::AnsiToUnicode(defs.GetDef(i).Name()), FieldName)) {
                        if (found >= 0) return -1;
                        found = base + i;
                    }
            base += defs.Count();
        }
        return found;
    }
    TCVXAdvancedFieldType FieldType(std::int32_t FieldNo) const override {
        const TSide& side = SideOf(FieldNo);
        return side.Cursor->FieldDefs.GetDef(FieldNo).AdvancedFieldType;
    }
    std::int32_t FieldSize(std::int32_t FieldNo) const override {
        const TSide& side = SideOf(FieldNo);
        return side.Cursor->FieldDefs.GetDef(FieldNo).FieldSize;
    }
    void GetFieldValue(std::int32_t FieldNo, TCVXVariant& Value) const override {
        const TSide& side = SideOf(FieldNo);
        const TCVXFieldDef& def = side.Cursor->FieldDefs.GetDef(FieldNo);
        if (!side.Record) {
            Value.SetNull(def.BaseFieldType);
            return;
        }
        // (The pair's test gives way: the join reads such a column itself.)
        if (IsBLOBFieldType(def.BaseFieldType)) throw ECVXException(20162, "Cannot read BLOB field value");
        std::uint8_t* const saved = side.Cursor->CurrentRecordBuffer;
        side.Cursor->CurrentRecordBuffer = const_cast<std::uint8_t*>(side.Record);
        try {
            side.Cursor->GetFieldValue(Value, FieldNo, true);
        } catch (...) {
            side.Cursor->CurrentRecordBuffer = saved;
            throw;
        }
        side.Cursor->CurrentRecordBuffer = saved;
    }

private:
    // The side of FieldNo, made a number among that side's fields.
    const TSide& SideOf(std::int32_t& FieldNo) const {
        const std::int32_t first = Sides[0].Cursor->FieldDefs.Count();
        if (FieldNo < first) return Sides[0];
        FieldNo -= first;
        return Sides[1];
    }
};

// Whether every column Node reads (outside its subqueries, which bind their
// own) is a stored column of Driving or of Inner, named once under Root.
bool PairColumnsOnly(TCVXAO& Root, TCVXAO& Driving, TCVXAO& Inner, TCVXExprNode& Node) {
    if (typeid(Node) == typeid(TCVXExprNodeSubquery)) return true;
    if (auto* field = dynamic_cast<TCVXExprNodeField*>(&Node))
        return NamedStoredField(Root, Driving, *field) >= 0 || NamedStoredField(Root, Inner, *field) >= 0;
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (!PairColumnsOnly(Root, Driving, Inner, Node.Child(i))) return false;
    return true;
}

// Whether Node reads a column of Inner's stored table (outside subqueries).
bool ReadsColumnOf(TCVXAO& Root, TCVXAO& Inner, TCVXExprNode& Node) {
    if (auto* field = dynamic_cast<TCVXExprNodeField*>(&Node)) return NamedStoredField(Root, Inner, *field) >= 0;
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (ReadsColumnOf(Root, Inner, Node.Child(i))) return true;
    return false;
}

// Whether a row of the driving table gives a row of the join that meets the
// join's WHERE part: its key's run in the inner table's index (the records
// that meet the inner table's own filter) is read, and the part tested on
// the driving record paired with each of them, or with NULLs where a LEFT
// join finds none. The part and the inner filter are copies, bound at each
// run (a null Record) to the cursors as the nodes then hold them.
class TPairFilterTest {
public:
    TPairFilterTest(TCVXAO& Driving, TCVXAO& Inner, std::int32_t DrivingNo, std::int32_t InnerNo,
                    rtl::String IndexName, std::unique_ptr<TCVXExpression> Where,
                    std::unique_ptr<TCVXExpression> InnerFilter, std::function<bool(TCVXExpression&)> Judge,
                    bool NullRow)
        : FDriving(Driving), FInner(Inner), FDrivingNo(DrivingNo), FInnerNo(InnerNo), FIndexName(std::move(IndexName)),
          FWhere(std::move(Where)), FInnerFilter(std::move(InnerFilter)), FJudge(std::move(Judge)), FNullRow(NullRow) {}

    // The pairs a run tests at most, of a join of tables of Records rows at
    // most (the larger one's: a small table driving a large one may have
    // many partners to each row). A pair tested costs a few times a row the
    // join makes: where the walk gives way, the pairs it tested should have
    // cost a tenth of the join or so (but a small join is walked a little
    // further).
    static std::int64_t Budget(std::int64_t Records) {
        constexpr std::int64_t kShare = 32, kLeast = 256;
        return std::max<std::int64_t>(kLeast, Records / kShare);
    }

    // 1: some row of the driving row meets the part; 0: none; -1: cannot tell.
    int operator()(TCVXCursor& Driving, const std::uint8_t* Record) {
        if (!Record) {
            FTested = 0;
            if (FCarryBinding) FCarryBinding = false;
            else {
                FInnerCursor = nullptr;
                FBound = nullptr;
            }
            return 0;
        }
        TCVXTable* table = FInner.ResultDataset();
        auto* inner = dynamic_cast<TCVXLocalCursor*>(table && table->Active() ? table->Handle() : nullptr);
        if (!inner || !inner->TableData) return -1;
        if ((inner != FInnerCursor || &Driving != FBound) && !Prepare(Driving, *inner)) return -1;
        FPartners.clear();
        const TCVXFieldDef& drivingDef = Driving.FieldDefs.GetDef(FDrivingNo);
        if (!IsFieldNull(Record, FDrivingNo)) {
            const std::int64_t key = ReadIntegerField(drivingDef.BaseFieldType, Record + drivingDef.MemoryOffset);
            const TCVXFieldDef& keyDef = inner->FieldDefs.GetDef(FInnerNo);
            std::int64_t low = 0, high = 0;
            if (!GetIntegerTypeRange(keyDef.BaseFieldType, low, high)) return -1;
            if (key >= low && key <= high) {
                auto* keyRecord = static_cast<std::uint8_t*>(FKey.KeyRecordBuffer);
                if (WriteIntegerField(keyDef.BaseFieldType, keyRecord + keyDef.MemoryOffset, key) !=
                    keyDef.MemoryDataSize)
                    return -1;
                SetFieldNull(keyRecord, FInnerNo, false);
                // The run's records are copied out: the part may run
                // subqueries, which read tables of their own, once it is read.
                const std::size_t size = static_cast<std::size_t>(std::max(inner->RecordBufferSize, 0));
                const TCVXTableData::TRunRecordVisit visit = [&](const std::uint8_t* Run) {
                    FPartners.emplace_back(Run, Run + size);
                };
                try {
                    if (inner->TableData->CountKeyRunMatches(*inner, FKey, false, FTests, FRunIDs, nullptr, &visit) < 0)
                        return -1;
                } catch (const rtl::Exception&) {
                    return -1;
                }
            }
        }
        // A part that pairs seldom meet makes the walk test many: past its
        // budget the join is made whole, as without the cut.
        FTested += static_cast<std::int64_t>(FPartners.empty() ? (FNullRow ? 1 : 0) : FPartners.size());
        if (FTested > FBudget) return -1;
        FRow.Sides[0].Record = Record;
        try {
            for (const std::vector<std::uint8_t>& partner : FPartners) {
                FRow.Sides[1].Record = partner.data();
                if (FWhere->GetResult()) return 1;
            }
            if (FPartners.empty() && FNullRow) {
                FRow.Sides[1].Record = nullptr;
                if (FWhere->GetResult()) return 1;
            }
        } catch (const rtl::Exception&) {
            // (The join, made whole, raises it as before.)
            return -1;
        }
        return 0;
    }

    // The walk that follows the sample in the same run starts from the part
    // as the sample bound it (binding it costs the WHERE's subqueries built
    // anew); a later run binds it again.
    void KeepBindingForWalk() {
        FTested = 0;
        FCarryBinding = FInnerCursor != nullptr;
    }

private:
    bool Prepare(TCVXCursor& Driving, TCVXLocalCursor& Inner) {
        FInnerCursor = nullptr;
        FBound = nullptr;
        FTests.clear();
        FFilterTest.reset();
        if (FDrivingNo < 0 || FDrivingNo >= Driving.FieldDefs.Count() || FInnerNo < 0 ||
            FInnerNo >= Inner.FieldDefs.Count() || !IsIntegerKeyType(Driving.FieldDefs.GetDef(FDrivingNo).BaseFieldType) ||
            !IsIntegerKeyType(Inner.FieldDefs.GetDef(FInnerNo).BaseFieldType))
            return false;
        const TCVXIndexDef* index = Inner.IndexDefs.GetIndexDefByName(rtl::UnicodeToAnsi(FIndexName));
        if (!index || index->ColumnCount() < 1 ||
            !rtl::SameUpperCaseW(index->GetIndexColumn(0).FieldName,
                                 rtl::AnsiToUnicode(Inner.FieldDefs.GetDef(FInnerNo).Name())))
            return false;
        if (!Inner.TableData->CountsKeyRuns(Inner)) return false;
        try {
            if (FInnerFilter) {
                // (A record of the run it leaves out might have raised in the join.)
                auto* table = dynamic_cast<TCVXAOTable*>(&FInner);
                FFilterTest = table ? table->RecordTest(*FInnerFilter) : nullptr;
                if (!FFilterTest || !FJudge || !FJudge(*FInnerFilter)) return false;
                FTests.push_back(FFilterTest.get());
            }
            FRow.Sides[0] = {&FDriving, &Driving, nullptr};
            FRow.Sides[1] = {&FInner, &Inner, nullptr};
            FWhere->AssignCursor(&FRow);
            ++TCVXAOJoin::PairTestsBound;
        } catch (const rtl::Exception&) {
            return false;
        }
        FKey.SetZeroKeyRecordBuffer(Inner.RecordBufferSize);
        FKey.Condition = scEqual;
        FKey.IndexID = index->ObjectID;
        FKey.KeyFieldCount = 1;
        FBudget = Budget(std::max(Driving.GetRecordCount(), Inner.GetRecordCount()));
        FInnerCursor = &Inner;
        FBound = &Driving;
        return true;
    }

    TCVXAO& FDriving;
    TCVXAO& FInner;
    const std::int32_t FDrivingNo, FInnerNo;
    const rtl::String FIndexName;
    std::unique_ptr<TCVXExpression> FWhere;
    std::unique_ptr<TCVXExpression> FInnerFilter;
    std::function<bool(TCVXExpression&)> FJudge;
    const bool FNullRow;  // a LEFT join: a driving row without partners gives its row of NULLs
    TCVXLocalCursor* FInnerCursor = nullptr;  // prepared for (null: not yet this run)
    TCVXCursor* FBound = nullptr;             // the driving cursor the part is bound with
    TJoinedPairRow FRow;
    TCVXScanSearchCondition FKey;
    std::unique_ptr<ICVXRecordCondition> FFilterTest;
    std::vector<ICVXRecordCondition*> FTests;
    std::vector<TCVXPageItemID> FRunIDs;
    std::vector<std::vector<std::uint8_t>> FPartners;
    std::int64_t FTested = 0, FBudget = 0;  // pairs tested this run, and at most
    bool FCarryBinding = false;             // see KeepBindingForWalk
};

// Whether the pairs of Samples records of the driving table (Cursor's,
// spread evenly over it in stored order) meet Test too seldom for a walk
// that tests Budget pairs at most to find Count rows: true only where every
// record judged could be tested and too few met it. The sampling stops as
// soon as enough have met it that the records left could not change that,
// and every eighth record is read first, so that a WHERE that most pairs
// meet costs a few records read rather than the whole sample. The cursor is
// left where it stood, and Test is readied for the walk of this run.
bool PairsMeetTooSeldom(TCVXCursor& Cursor, TPairFilterTest& Test, std::int64_t Samples, std::int64_t Budget,
                        std::int64_t Count) {
    if (Cursor.IsViewRestricted() || Cursor.IsIndexApplied()) return false;
    const std::int64_t count = Cursor.GetRecordCount();
    if (count <= 0 || Samples <= 0) return false;
    const std::int64_t n = std::min(Samples, count);
    constexpr std::int64_t kFirstRoundStep = 8;
    const TCVXCursorPosition saved = Cursor.SavePosition();
    std::uint8_t* const savedBuffer = Cursor.CurrentRecordBuffer;
    TCVXRecordBuffer buffer(Cursor.RecordBufferSize);
    std::int64_t kept = 0, judged = 0;
    bool decided = false;
    (void)Test(Cursor, nullptr);
    try {
        for (int round = 0; round < 2 && !decided; ++round) {
            std::vector<std::int64_t> numbers;
            for (std::int64_t k = 0; k < n; ++k)
                if ((k % kFirstRoundStep == 0) == (round == 0)) numbers.push_back(1 + (2 * k + 1) * count / (2 * n));
            if (numbers.empty()) continue;
            std::vector<TCVXPageItemID> ids;
            const bool found = Cursor.RecordIDsAtRecNos(numbers, ids);
            for (std::size_t k = 0; k < numbers.size(); ++k) {
                if (found)
                    Cursor.RestorePosition({false, false, ids[k]});
                else
                    Cursor.SetRecNo(numbers[k]);
                Cursor.CurrentRecordBuffer = buffer.Data();
                const bool read = Cursor.GetRecordBuffer(grmCurrent) == grrOK;
                Cursor.CurrentRecordBuffer = savedBuffer;
                ++TCVXAOJoin::PairRecordsSampled;
                if (!read) continue;
                const int answer = Test(Cursor, buffer.Data());
                if (answer < 0) {
                    judged = 0;
                    decided = true;
                    break;
                }
                ++judged;
                kept += answer;
                // (The share can only be above kept / n whatever the rest give.)
                if (kept * Budget > Count * n) {
                    judged = 0;
                    decided = true;
                    break;
                }
            }
        }
    } catch (const rtl::Exception&) {
        judged = 0;
    }
    Cursor.CurrentRecordBuffer = savedBuffer;
    Cursor.RestorePosition(saved);
    Test.KeepBindingForWalk();
    return judged > 0 && static_cast<double>(kept) / static_cast<double>(judged) * static_cast<double>(Budget) <
                             static_cast<double>(Count);
}

}  // namespace

bool TCVXAOJoin::CutRowsMeetingFilter(const std::vector<TCVXSortSpecification>& Order, std::int64_t Count,
                                      bool TiesLookAlike) {
    if (CutRowsMeetingFilterAsJoined(Order, Count, TiesLookAlike)) return true;
    // An inner join pairs the same rows whichever table drives.
    if (FJoinType != ajtInner) return false;
    SwapInputs();
    if (CutRowsMeetingFilterAsJoined(Order, Count, TiesLookAlike)) return true;
    SwapInputs();
    return false;
}

bool TCVXAOJoin::CutRowsMeetingFilterAsJoined(const std::vector<TCVXSortSpecification>& Order, std::int64_t Count,
                                              bool TiesLookAlike) {
    if ((FJoinType != ajtInner && FJoinType != ajtLeftOuter) || FDekart || !FFieldsLink || FJoinCondition ||
        FInnerOnCondition || FFields1.ItemCount() != 1 || FFields2.ItemCount() != 1 || !FLeftAO || !FRightAO ||
        !IntegerJoinKeys())
        return false;
    TCVXExpression* where = FilterExpr();
    if (!where || !where->Root() || where->IsEmpty()) return false;
    TCVXAO& table = *FLeftAO;
    TCVXAO& inner = *FRightAO;
    if (!table.IsAOTable() || table.DistinctApplied() || table.HasSetResultFields() || !IsPlainTable(inner, true))
        return false;
    // (A LEFT join's inner table filtered by its ON part is left as it is.)
    if (FJoinType == ajtLeftOuter && inner.FilterExpr()) return false;
    const TCVXDatabase* database = static_cast<TCVXAOTable&>(inner).Database();
    if (!database || database->MultiUser) return false;
    std::int32_t drivingNo = -1, innerNo = -1;
    if (StoredColumnOf(*this, FFields1[0], drivingNo) != &table || StoredColumnOf(*this, FFields2[0], innerNo) != &inner)
        return false;
    TCVXLocalCursor* drivingCursor = LocalCursorOf(table);
    TCVXLocalCursor* innerCursor = LocalCursorOf(inner);
    // (A table joined to itself is not sought while it is walked.)
    if (!drivingCursor || !innerCursor || !drivingCursor->TableData || !innerCursor->TableData ||
        drivingCursor->TableData == innerCursor->TableData || drivingNo >= drivingCursor->FieldDefs.Count())
        return false;
    const TCVXIndexDef* index = KeyIndexOf(inner, innerNo);
    // (A WHERE of the driving row alone is its table's to judge, as the
    // other cuts do, not the pairs'.)
    if (!index || !PairColumnsOnly(*this, table, inner, *where->Root()) ||
        !ReadsColumnOf(*this, inner, *where->Root()))
        return false;
    // Every row of an inner join holds the driving key in the inner key
    // column too: that column in the order counts as the driving one.
    std::vector<TCVXSortSpecification> order = Order;
    if (FJoinType == ajtInner)
        SortByDrivingColumn(*this, table, inner, inner.ResultDataset(), innerNo,
                            drivingCursor->FieldDefs.GetDef(drivingNo).Name(), order);
    // Rows tied on the whole order would come in another order than the
    // whole join's: only where they look alike, or where there are none.
    if (!TiesLookAlike && !(IsUniqueKeyIndex(index) && OrderNamesUniqueKey(*this, table, order))) return false;
    std::vector<TCVXSortSpecification> leading;
    for (const TCVXSortSpecification& sort : order) {
        if (!SortsByColumnOf(*this, table, sort, true)) break;
        leading.push_back(sort);
    }
    if (leading.empty() || !IndexGivesOrder(table, leading) || !WalkInOrderPays(table, Count)) return false;
    // An inner filter that keeps few rows (one the WHERE's parts imply,
    // say) pays to read first, the join then led by its few rows, as the
    // join does uncut; the walk judges the driving table's own filter.
    // (Sampled last: it reads records.)
    if (inner.FilterExpr() && !KeepsMostRows(inner, *inner.FilterExpr(), true)) return false;
    std::unique_ptr<TCVXExpression> whereCopy = where->Copy();
    std::unique_ptr<TCVXExpression> innerFilter = inner.FilterExpr() ? inner.FilterExpr()->Copy() : nullptr;
    if (!whereCopy || (inner.FilterExpr() && !innerFilter)) return false;
    auto test = std::make_shared<TPairFilterTest>(table, inner, drivingNo, innerNo, rtl::AnsiToUnicode(index->Name()),
                                                  std::move(whereCopy), std::move(innerFilter), InnerFilterJudge(),
                                                  FJoinType == ajtLeftOuter);
    // A WHERE that few pairs meet would have the walk give way, and the
    // whole table then goes through the cut: a large table's pairs are
    // sampled first, and where those met would not give the rows wanted
    // within the walk's budget, the join stays as it is.
    constexpr std::int64_t kSampledPairs = 32, kSampledTableRows = 2048;
    const std::int64_t records = drivingCursor->GetRecordCount();
    if (records >= kSampledTableRows) {
        const std::int64_t budget = test->Budget(std::max(records, innerCursor->GetRecordCount()));
        if (PairsMeetTooSeldom(*drivingCursor, *test, kSampledPairs, budget, Count)) return false;
    }
    TCVXAOSQLTopRowCount& rows = CutLeftTableToLeadingRows(leading, Count);
    rows.SetRowTest([test](TCVXCursor& Cursor, const std::uint8_t* Record) { return (*test)(Cursor, Record); });
    return true;
}

}  // namespace dbengine
