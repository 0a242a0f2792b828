#include "dbengine/sql/CVXIndexOrder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXRecordBitmap.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXExprNodes.h"
#include "dbengine/sql/CVXExpressions.h"
#include "dbengine/sql/CVXGrouping.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMetadata.h"
#include "dbengine/storage/CVXScanConditions.h"
#include "dbengine/storage/CVXTypesRoutines.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

TCVXFilterRanges FilterRanges(TCVXCursor& Cursor, const rtl::String& IndexName, std::int32_t* EqualColumns) {
    if (EqualColumns) *EqualColumns = 0;
    ICVXRecordCondition* filter = Cursor.SQLFilterExpression;
    ICVXExpression* expression = filter && !filter->IsEmpty() ? filter->ScanExpression() : nullptr;
    if (!expression) return TCVXFilterRanges::None;
    // The conditions the table's search would gather, over every index but
    // the temporary ones (of any session): a walk through a filter only such
    // an index serves is still cut short by its budget.
    TCVXScanSearchConditionArray conditions;
    conditions.AddExpression(expression);
    conditions.CreateIndexScanConditionsFromExpressions(Cursor.IndexDefs, -1);
    const TCVXIndexDef* def = Cursor.IndexDefs.GetIndexDefByName(rtl::UnicodeToAnsi(IndexName));
    bool onIndex = false;
    for (std::int32_t i = 0; i < conditions.Count(); ++i) {
        const TCVXScanSearchCondition& c = conditions.Items(i);
        if (c.Expression) continue;
        if (!def || c.IndexID != def->ObjectID) return TCVXFilterRanges::Other;
        onIndex = true;
        if (EqualColumns && c.Condition == scEqual && !c.PartialCompare)
            *EqualColumns = std::max(*EqualColumns, c.KeyFieldCount);
    }
    std::vector<std::unique_ptr<TCVXScanSearchConditionArray>> intervals;
    if (expression->CreateIndexUnionConditions(Cursor.IndexDefs, -1, intervals)) return TCVXFilterRanges::Other;
    return onIndex ? TCVXFilterRanges::OnIndex : TCVXFilterRanges::None;
}

namespace {

bool IsSingleByteText(TCVXBaseFieldType Type) { return Type == bftChar || Type == bftVarchar; }

// Rows equal on every sort column are impossible when one of them has a
// unique index of its own that tells apart every two values the sort does
// (a unique index holds at most one NULL).
bool SortSettlesTies(TCVXCursor& Cursor, const std::vector<std::int32_t>& FieldNos, const std::vector<bool>& NoCase) {
    for (std::int32_t i = 0; i < Cursor.IndexDefs.Count(); ++i) {
        const TCVXIndexDef& d = Cursor.IndexDefs.GetIndexDef(i);
        if (d.Temporary || !(d.Unique || d.Primary) || d.ColumnCount() != 1) continue;
        const TCVXIndexColumn& column = d.GetIndexColumn(0);
        const std::int32_t no = Cursor.FieldDefs.GetDefNumberByName(rtl::UnicodeToAnsi(column.FieldName));
        for (std::size_t k = 0; k < FieldNos.size(); ++k)
            if (FieldNos[k] == no && (column.CaseInsensitive || !(k < NoCase.size() && NoCase[k]))) return true;
    }
    return false;
}

// The first weights of the 256 single-byte units as a comparison of texts
// weighs them (see TextRunsServe), for an index with case or without.
struct TTextRunWeights {
    std::array<std::uint8_t, 256> Rank{};
    std::array<bool, 256> EndsRun{};
    bool Serves = true;
};

TTextRunWeights MakeTextRunWeights(bool IndexNoCase, bool CompareNoCase) {
    TTextRunWeights w;
    const std::uint8_t* index = rtl::AnsiPrimaryRanks(IndexNoCase);
    const std::uint8_t* compare = rtl::AnsiPrimaryRanks(CompareNoCase);
    for (std::size_t a = 0; a < 256; ++a) {
        w.Rank[a] = compare[a];
        for (std::size_t b = 0; b < 256; ++b) {
            // The index must put a lower first weight of the comparison first.
            if (compare[a] < compare[b] && !(index[a] < index[b])) w.Serves = false;
            // One weight of the comparison, two of the index: the index orders
            // by the byte here, the comparison by the bytes after it.
            if (compare[a] == compare[b] && index[a] != index[b]) w.EndsRun[a] = true;
        }
    }
    return w;
}

const TTextRunWeights& TextRunWeights(bool IndexNoCase, bool CompareNoCase) {
    static const std::array<TTextRunWeights, 4> weights = {MakeTextRunWeights(false, false),
                                                            MakeTextRunWeights(false, true),
                                                            MakeTextRunWeights(true, false),
                                                            MakeTextRunWeights(true, true)};
    return weights[(IndexNoCase ? 2 : 0) + (CompareNoCase ? 1 : 0)];
}

}  // namespace

std::int32_t IndexCutBytes(const TCVXIndexColumn& Column, const TCVXFieldDef& Field) {
    // As the index's keys are made (TCVXRecordKeyRef::Assign): only strings
    // are cut. Keys that keep no byte compare every value by its record.
    const TCVXBaseFieldType type = Field.BaseFieldType;
    const bool wide = type == bftWideChar || type == bftWideVarchar;
    if (!(wide || IsSingleByteText(type))) return 0;
    std::int32_t kept = Column.MaxIndexedSize;
    if (wide) kept &= ~1;
    return kept > 0 && kept < Field.MemoryDataSize ? kept : 0;
}

bool TextRunsServe(bool IndexNoCase, bool CompareNoCase) { return TextRunWeights(IndexNoCase, CompareNoCase).Serves; }

bool SameTextRun(const std::uint8_t* A, const std::uint8_t* B, std::size_t Size, std::size_t RunBytes,
                 bool IndexNoCase, bool CompareNoCase) {
    const TTextRunWeights& w = TextRunWeights(IndexNoCase, CompareNoCase);
    const std::size_t limit = std::min(Size, RunBytes);
    const std::size_t na = strnlen(reinterpret_cast<const char*>(A), limit);
    const std::size_t nb = strnlen(reinterpret_cast<const char*>(B), limit);
    for (std::size_t i = 0;; ++i) {
        if (i == na || i == nb) return na == nb;
        if (w.Rank[A[i]] != w.Rank[B[i]]) return false;
        // One rank, so both bytes end the run's bytes or neither does.
        if (w.EndsRun[A[i]]) return true;
    }
}

bool FindOrderIndex(TCVXCursor& Cursor, const std::vector<std::int32_t>& FieldNos, const std::vector<bool>& Descending,
                    const std::vector<bool>& NoCase, rtl::String& Name, std::size_t& Covered, bool& Backward,
                    std::int32_t& CutBytes, bool TiesInIndexOrder) {
    Covered = 0;
    CutBytes = 0;
    std::vector<rtl::String> names;
    bool texts = false;
    for (const std::int32_t no : FieldNos) {
        if (no < 0 || no >= Cursor.FieldDefs.Count()) return false;
        names.push_back(rtl::UpperCaseW(rtl::AnsiToUnicode(Cursor.FieldDefs.GetDef(no).Name())));
        texts = texts || IsSingleByteText(Cursor.FieldDefs.GetDef(no).BaseFieldType);
    }
    // Equal texts come in the index's order, and the pass keeps them in the
    // order it reads them: only a sort that leaves no two rows tied takes texts.
    const bool settled = texts && (TiesInIndexOrder || SortSettlesTies(Cursor, FieldNos, NoCase));
    for (std::int32_t i = 0; i < Cursor.IndexDefs.Count(); ++i) {
        const TCVXIndexDef& d = Cursor.IndexDefs.GetIndexDef(i);
        if (d.Temporary || d.ColumnCount() == 0) continue;
        std::size_t n = 0;
        std::int32_t cut = 0;
        bool reversed = false;
        for (; n < names.size() && static_cast<std::int32_t>(n) < d.ColumnCount() && cut == 0; ++n) {
            const TCVXIndexColumn& column = d.GetIndexColumn(static_cast<std::int32_t>(n));
            if (rtl::UpperCaseW(column.FieldName) != names[n]) break;
            const bool flipped = column.Descending != Descending[n];
            if (n == 0) reversed = flipped;
            else if (flipped != reversed) break;
            const TCVXFieldDef& field = Cursor.FieldDefs.GetDef(FieldNos[n]);
            if (IsSingleByteText(field.BaseFieldType)) {
                const bool noCase = n < NoCase.size() && NoCase[n];
                if (!settled || column.CaseInsensitive != noCase) break;
                cut = IndexCutBytes(column, field);
            }
        }
        if (n > Covered) {
            Covered = n;
            Backward = reversed;
            Name = rtl::AnsiToUnicode(d.Name());
            CutBytes = cut;
        }
    }
    return Covered > 0;
}

bool OrderIndexCutsText(TCVXCursor& Cursor, const std::vector<std::int32_t>& FieldNos) {
    for (std::int32_t i = 0; i < Cursor.IndexDefs.Count(); ++i) {
        const TCVXIndexDef& d = Cursor.IndexDefs.GetIndexDef(i);
        if (d.Temporary || d.ColumnCount() < static_cast<std::int32_t>(FieldNos.size())) continue;
        bool leads = true, cuts = false;
        for (std::size_t n = 0; n < FieldNos.size() && leads; ++n) {
            if (FieldNos[n] < 0 || FieldNos[n] >= Cursor.FieldDefs.Count()) return false;
            const TCVXFieldDef& field = Cursor.FieldDefs.GetDef(FieldNos[n]);
            const TCVXIndexColumn& column = d.GetIndexColumn(static_cast<std::int32_t>(n));
            leads = rtl::UpperCaseEqualsW(column.FieldName, rtl::UpperCaseW(rtl::AnsiToUnicode(field.Name())));
            cuts = cuts || (leads && IsSingleByteText(field.BaseFieldType) && IndexCutBytes(column, field) > 0);
        }
        if (leads && cuts) return true;
    }
    return false;
}

namespace {

// Whether Node reads a column of its own table's row.
bool ReadsOwnColumn(const TCVXExprNode& Node) {
    if (Node.IsField()) return !static_cast<const TCVXExprNodeField&>(Node).FGetFromParent;
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (ReadsOwnColumn(Node.Child(i))) return true;
    return false;
}

}  // namespace

bool FilterMaySeekApartFromOrder(TCVXCursor& Cursor, TCVXExpression* Filter, const rtl::String& IndexName) {
    const TCVXExprNode* root = Filter ? Filter->Root() : nullptr;
    if (!root) return false;
    // The leading columns of the other stored indexes, and of the order's own.
    std::vector<rtl::String> leading;
    rtl::String ownLeading;
    const rtl::String own = rtl::UpperCaseW(IndexName);
    for (std::int32_t i = 0; i < Cursor.IndexDefs.Count(); ++i) {
        const TCVXIndexDef& d = Cursor.IndexDefs.GetIndexDef(i);
        if (d.Temporary || d.ColumnCount() == 0) continue;
        if (rtl::UpperCaseW(rtl::AnsiToUnicode(d.Name())) == own)
            ownLeading = rtl::UpperCaseW(d.GetIndexColumn(0).FieldName);
        else
            leading.push_back(rtl::UpperCaseW(d.GetIndexColumn(0).FieldName));
    }
    const auto keysOther = [&](const TCVXExprNode& Part) {
        switch (Part.Operator) {
            case doEQ:
            case doGT:
            case doLT:
            case doGE:
            case doLE:
            case doBETWEEN:
            case doISNULL:
            case doISNOTNULL:
            case doLIKE:
            case doIN: break;
            default: return false;
        }
        // One side a column of the row, the others none.
        const TCVXExprNode* column = nullptr;
        for (std::size_t k = 0; k < Part.ChildCount(); ++k) {
            const TCVXExprNode& child = Part.Child(k);
            if (child.IsField() && !static_cast<const TCVXExprNodeField&>(child).FGetFromParent && !column)
                column = &child;
            else if (ReadsOwnColumn(child))
                return false;
        }
        if (!column) return false;
        const rtl::String name = rtl::UpperCaseW(static_cast<const TCVXExprNodeField*>(column)->FieldName());
        // A set of keys of the order's own index (a list or a subquery's
        // rows) is sought key by key, each a short run: walking the whole
        // index in order would test every entry against the set.
        if (Part.Operator == doIN && name == ownLeading) return true;
        return std::find(leading.begin(), leading.end(), name) != leading.end();
    };
    if (root->Operator == doAND && dynamic_cast<const TCVXExprNodeBoolean*>(root)) {
        for (std::size_t k = 0; k < root->ChildCount(); ++k)
            if (keysOther(root->Child(k))) return true;
        return false;
    }
    return keysOther(*root);
}

bool FindFixedPrefixOrderIndex(TCVXCursor& Cursor, const std::vector<std::int32_t>& FieldNos,
                               const std::vector<bool>& Descending, rtl::String& Name, std::size_t& Covered,
                               bool& Backward) {
    Covered = 0;
    ICVXRecordCondition* filter = Cursor.SQLFilterExpression;
    ICVXExpression* expression = filter && !filter->IsEmpty() ? filter->ScanExpression() : nullptr;
    if (!expression || FieldNos.empty()) return false;
    std::vector<rtl::String> names;
    for (const std::int32_t no : FieldNos) {
        if (no < 0 || no >= Cursor.FieldDefs.Count()) return false;
        names.push_back(rtl::UpperCaseW(rtl::AnsiToUnicode(Cursor.FieldDefs.GetDef(no).Name())));
    }
    TCVXScanSearchConditionArray conditions;
    conditions.AddExpression(expression);
    conditions.CreateIndexScanConditionsFromExpressions(Cursor.IndexDefs, -1);
    for (std::int32_t i = 0; i < conditions.Count(); ++i) {
        const TCVXScanSearchCondition& c = conditions.Items(i);
        if (c.Expression || c.Condition != scEqual || c.PartialCompare || c.KeyFieldCount < 1) continue;
        for (std::int32_t j = 0; j < Cursor.IndexDefs.Count(); ++j) {
            const TCVXIndexDef& d = Cursor.IndexDefs.GetIndexDef(j);
            if (d.ObjectID != c.IndexID || d.Temporary || d.ColumnCount() <= c.KeyFieldCount) continue;
            // Past the fixed columns the entries stand in the order of the
            // next ones, each in the sort's direction or each in the opposite one.
            std::size_t n = 0;
            bool reversed = false;
            for (std::int32_t at = c.KeyFieldCount; n < names.size() && at < d.ColumnCount(); ++n, ++at) {
                const TCVXIndexColumn& column = d.GetIndexColumn(at);
                if (rtl::UpperCaseW(column.FieldName) != names[n]) break;
                const bool flipped = column.Descending != Descending[n];
                if (n == 0) reversed = flipped;
                else if (flipped != reversed) break;
            }
            if (n > Covered) {
                Covered = n;
                Backward = reversed;
                Name = rtl::AnsiToUnicode(d.Name());
            }
        }
    }
    return Covered > 0;
}

bool WalkFilterInIndexOrder(TCVXCursor& Cursor, const rtl::String& Name, bool Backward, std::size_t Wanted,
                            const std::function<bool(const std::uint8_t* Record, const TCVXPageItemID& RecordID)>& Visit) {
    if (Cursor.FilterExpression || Cursor.FilterRecord || Cursor.IsRangeApplied() || Cursor.IsDistinctApplied())
        return false;
    auto* local = dynamic_cast<TCVXLocalCursor*>(&Cursor);
    TCVXTableData* data = local ? local->TableData : nullptr;
    if (!data) return false;
    const std::int64_t records = data->StoredRecordCount();
    const auto budget = [&](std::int64_t Searched, bool Ranged) -> std::int64_t {
        // The pass over every stored record reads one for about a third of
        // what a record read through an index costs (see WalkIndexOrder).
        if (Searched < 0) return std::max(kMinWalkBudget, records / kWalkBudgetShare);
        // Records read through an index range cost the walk what they cost
        // the pass through the range the search chose: a walk that gives way
        // has cost a kFilterWalkShare more than the pass alone, at most.
        const std::int64_t budget = Searched / kFilterWalkShare;
        if (budget < static_cast<std::int64_t>(Wanted)) return -1;
        // Without a range of its own, the rows of the filter lie spread over
        // the walk's index: about Wanted * records / Searched entries are
        // read before the Wanted-th passes. A walk expected to read more
        // than half its budget is not begun.
        if (!Ranged && static_cast<double>(Wanted) * static_cast<double>(records) >
                           static_cast<double>(Searched) * static_cast<double>(budget) / 2)
            return -1;
        return budget;
    };
    if (data->WalkIndexRangeRecords(Cursor, Name, Backward, budget, Visit) != TCVXTableData::TIndexWalk::Ended)
        return false;
    ++FilteredIndexWalksTaken;
    return true;
}

namespace {

// A walk's hold on a cursor: its SQL filter, index, position and record
// buffer are kept, the buffer is swapped for the walk's own record, and all
// are put back when the walk ends, however it ends.
class TCursorWalk {
public:
    explicit TCursorWalk(TCVXCursor& Cursor)
        : FCursor(Cursor),
          FFilter(Cursor.SQLFilterExpression),
          FIndex(Cursor.IndexName()),
          FIndexId(Cursor.IndexID),
          FPosition(Cursor.SavePosition()),
          FRecord(static_cast<std::size_t>(Cursor.RecordSize)),
          FBuffer(std::exchange(Cursor.CurrentRecordBuffer, FRecord.data())) {}
    ~TCursorWalk() {
        FCursor.CurrentRecordBuffer = FBuffer;
        FCursor.SQLFilterExpression = FFilter;
        FCursor.RestoreIndex(FIndex, FIndexId);
        FCursor.RestorePosition(FPosition);
    }
    TCursorWalk(const TCursorWalk&) = delete;
    TCursorWalk& operator=(const TCursorWalk&) = delete;
    std::uint8_t* Record() { return FRecord.data(); }

private:
    TCVXCursor& FCursor;
    ICVXRecordCondition* FFilter;
    rtl::String FIndex;
    std::int32_t FIndexId;
    TCVXCursorPosition FPosition;
    std::vector<std::uint8_t> FRecord;
    std::uint8_t* FBuffer;
};

}  // namespace

bool WalkIndexOrder(TCVXCursor& Cursor, const rtl::String& Name, bool Backward, bool Limited,
                    const std::function<bool(const std::uint8_t* Record, const TCVXPageItemID& RecordID)>& Visit,
                    std::int64_t BudgetShare) {
    if (BudgetShare < 1) BudgetShare = kWalkBudgetShare;
    // Only the SQL filter is taken over; any other restriction of the view is left to the cursor's own steps.
    if (Cursor.FilterExpression || Cursor.FilterRecord || Cursor.IsRangeApplied() || Cursor.IsDistinctApplied())
        return false;
    ICVXRecordCondition* const filter = Cursor.SQLFilterExpression;
    const bool budgeted = Limited || (filter && !filter->IsEmpty());
    // The records are read straight from the index's entries where the
    // table allows it: no step of the cursor per record.
    auto* local = dynamic_cast<TCVXLocalCursor*>(&Cursor);
    if (TCVXTableData* data = local ? local->TableData : nullptr) {
        const std::int64_t budget =
            budgeted ? std::max(kMinWalkBudget, data->StoredRecordCount() / BudgetShare) : -1;
        switch (data->WalkIndexRecords(Cursor, Name, Backward, budget, Visit)) {
            case TCVXTableData::TIndexWalk::Ended: return true;
            case TCVXTableData::TIndexWalk::OverBudget: return false;
            case TCVXTableData::TIndexWalk::Refused: break;
        }
    }
    // The cursor is read as a plain index order: its filter is tested here,
    // so that no step of the cursor searches on past the rows wanted.
    TCursorWalk walk(Cursor);
    std::uint8_t* const record = walk.Record();
    Cursor.SQLFilterExpression = nullptr;
    Cursor.SetIndexName(Name);
    if (!Cursor.IsIndexApplied()) return false;
    std::int64_t budget = -1;
    if (budgeted) budget = std::max(kMinWalkBudget, Cursor.GetRecordCount() / BudgetShare);
    if (Backward)
        Cursor.InternalLast();
    else
        Cursor.InternalFirst();
    for (std::int64_t read = 0;; ++read) {
        if (budget >= 0 && read >= budget) return false;
        const TCVXGetRecordResult got = Cursor.GetRecordBuffer(Backward ? grmPrior : grmNext);
        if (got == grrEOF || got == grrBOF) return true;
        if (got != grrOK) throw ECVXException(10026, "Cannot retrieve record");
        if (filter && !filter->Matches(Cursor.FieldDefs, record)) continue;
        if (!Visit(record, Cursor.CurrentRecordID)) return true;
    }
}

bool FilterIsIndexRange(TCVXCursor& Cursor, const rtl::String& IndexName) {
    ICVXRecordCondition* filter = Cursor.SQLFilterExpression;
    ICVXExpression* expression = filter && !filter->IsEmpty() ? filter->ScanExpression() : nullptr;
    const TCVXIndexDef* def = Cursor.IndexDefs.GetIndexDefByName(rtl::UnicodeToAnsi(IndexName));
    auto* tree = dynamic_cast<TCVXExpression*>(expression);
    TCVXExprNode* root = tree ? tree->Root() : nullptr;
    if (!root || !def) return false;
    TCVXScanSearchConditionArray conditions;
    conditions.AddExpression(expression);
    conditions.CreateIndexScanConditionsFromExpressions(Cursor.IndexDefs, -1);
    // One bound, or a lower and an upper one side by side, as the table's
    // search takes them for a range on its own index.
    std::vector<std::int32_t> bounds;
    for (std::int32_t i = 0; i < conditions.Count(); ++i) {
        const TCVXScanSearchCondition& c = conditions.Items(i);
        if (c.Expression) continue;
        if (c.IndexID != def->ObjectID) return false;
        bounds.push_back(i);
    }
    if (bounds.empty() || bounds.size() > 2 || (bounds.size() == 2 && bounds[1] != bounds[0] + 1)) return false;
    // Every AND-part of the filter gives one of those bounds.
    const auto givesBound = [&](const TCVXExprNode& Part) {
        for (const std::int32_t no : bounds) {
            const TCVXScanSearchCondition& c = conditions.Items(no);
            for (std::size_t j = 0; j < c.ParentExpressions.size() && j < c.ParentExpressionNodes.size(); ++j)
                if (c.ParentExpressions[j] == expression && c.ParentExpressionNodes[j] == &Part) return true;
        }
        return false;
    };
    if (root->Operator == doAND && dynamic_cast<TCVXExprNodeBoolean*>(root)) {
        for (std::size_t k = 0; k < root->ChildCount(); ++k)
            if (!givesBound(root->Child(k))) return false;
    } else if (!givesBound(*root)) {
        return false;
    }
    // A part the search keeps beside its range only turns away NULL keys:
    // a primary or unique index holds at most one.
    if (def->Primary || def->Unique) return true;
    std::int32_t first = bounds[0], second = bounds.size() == 2 ? bounds[1] : -1;
    conditions.RemoveUnusedConditionsCreatedFromExpressions(first, second);
    conditions.ExtractChosenConditionsFromExpressions(first, second);
    const bool settled = filter->IsEmpty();
    conditions.ReturnExtractedConditionsToExpressions(first, second);
    return settled;
}

bool WalkIndexRange(TCVXCursor& Cursor, const rtl::String& Name, bool Backward,
                    const std::function<bool(const std::uint8_t* Record, const TCVXPageItemID& RecordID)>& Visit) {
    if (Cursor.FilterExpression || Cursor.FilterRecord || Cursor.IsRangeApplied() || Cursor.IsDistinctApplied())
        return false;
    // The range read along the index's leaves, the filter's search planned
    // once; a cursor step plans it at every row. The same share of the
    // table's records bounds it.
    auto* local = dynamic_cast<TCVXLocalCursor*>(&Cursor);
    if (TCVXTableData* data = local ? local->TableData : nullptr) {
        const std::int64_t budget = data->StoredRecordCount() / kRangeWalkShare;
        std::int64_t read = 0;
        bool over = false;
        const auto walked = data->WalkIndexRangeRecords(
            Cursor, Name, Backward, [&](std::int64_t, bool) { return budget; },
            [&](const std::uint8_t* Record, const TCVXPageItemID& Id) {
                if (read++ >= budget) {
                    over = true;
                    return false;
                }
                return Visit(Record, Id);
            });
        if (walked == TCVXTableData::TIndexWalk::Ended && !over) {
            ++IndexRangeWalksTaken;
            ++IndexRangeLeafWalks;
            return true;
        }
        // Rows handed over already cannot be taken back by a walk anew.
        if (walked != TCVXTableData::TIndexWalk::Refused || read > 0) return false;
    }
    ICVXRecordCondition* const filter = Cursor.SQLFilterExpression;
    TCursorWalk walk(Cursor);
    std::uint8_t* const record = walk.Record();
    // The table's count, not the view's (counting the filtered view would
    // mark every record first).
    Cursor.SQLFilterExpression = nullptr;
    Cursor.SetIndexName(Name);
    if (!Cursor.IsIndexApplied()) return false;
    const std::int64_t budget = Cursor.GetRecordCount() / kRangeWalkShare;
    Cursor.SQLFilterExpression = filter;
    if (Backward)
        Cursor.InternalLast();
    else
        Cursor.InternalFirst();
    for (std::int64_t read = 0;; ++read) {
        if (read >= budget) return false;
        const TCVXGetRecordResult got = Cursor.GetRecordBuffer(Backward ? grmPrior : grmNext);
        if (got != grrOK && got != grrEOF && got != grrBOF) throw ECVXException(10026, "Cannot retrieve record");
        if (got != grrOK || !Visit(record, Cursor.CurrentRecordID)) {
            ++IndexRangeWalksTaken;
            return true;
        }
    }
}

namespace {

// The letter or digit a byte is, in lower case; 0 for any other byte.
constexpr std::uint8_t FoldedAlnum(std::uint8_t c) {
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c - 'A' + 'a');
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : 0;
}

}  // namespace

int CompareRecordText(const std::uint8_t* A, const std::uint8_t* B, std::size_t Size, bool CaseInsensitive) {
    const auto* a = reinterpret_cast<const char*>(A);
    const auto* b = reinterpret_cast<const char*>(B);
    const std::size_t na = strnlen(a, Size), nb = strnlen(b, Size);
    // Equal leading bytes weigh the same on every level: the rest decides.
    std::size_t p = 0;
    const std::size_t n = std::min(na, nb);
    while (p < n && a[p] == b[p]) ++p;
    if (p == na || p == nb) return na == nb ? 0 : (na < nb ? -1 : 1);
    // Digits, then the letters a-z (either case): a different one of those
    // differs in the first weight, which decides before any later unit.
    const std::uint8_t fa = FoldedAlnum(static_cast<std::uint8_t>(a[p]));
    const std::uint8_t fb = FoldedAlnum(static_cast<std::uint8_t>(b[p]));
    if (fa != 0 && fb != 0 && fa != fb) return fa < fb ? -1 : 1;
    return rtl::CompareTextA(std::string_view(a + p, na - p), std::string_view(b + p, nb - p), CaseInsensitive);
}

// --- TOP n in an index's order ---------------------------------------------------------------

namespace {

// Whether the cursor's filter holds the column leading IndexName to the
// few whole-number keys of a subquery's rows (ICVXRecordCondition::KeySetPart):
// seeking each costs less than the budget of a walk through the index's
// order that tests every entry against them, or the walk would read past
// its budget before the Wanted-th row (about Wanted * records / keys
// entries, each key's run taken as one entry). The table's search then
// marks their records from the index for the pass.
bool FewKeysOfIndex(TCVXCursor& Cursor, const rtl::String& IndexName, std::size_t Wanted) {
    ICVXRecordCondition* filter = Cursor.SQLFilterExpression;
    const TCVXIndexDef* def = Cursor.IndexDefs.GetIndexDefByName(rtl::UnicodeToAnsi(IndexName));
    ICVXRecordCondition::TKeySetPart part;
    if (!filter || !def || def->ColumnCount() == 0 || !filter->KeySetPart(part, false) || part.FieldNo < 0 ||
        part.FieldNo >= Cursor.FieldDefs.Count())
        return false;
    const TCVXFieldDef& field = Cursor.FieldDefs.GetDef(part.FieldNo);
    if (!rtl::SameUpperCaseW(rtl::AnsiToUnicode(field.Name()), def->GetIndexColumn(0).FieldName)) return false;
    auto* local = dynamic_cast<TCVXLocalCursor*>(&Cursor);
    TCVXTableData* data = local ? local->TableData : nullptr;
    if (!data || !filter->KeySetPart(part, true) || part.NullMeets) return false;
    // A descent reads about a leaf's worth of entries (see the table's key set search).
    constexpr std::int64_t kEntriesPerDescent = 64;
    const std::int64_t records = data->StoredRecordCount();
    const std::int64_t budget = std::max(kMinWalkBudget, records / kWalkBudgetShare);
    const auto keys = static_cast<double>(part.Keys.size());
    return keys * kEntriesPerDescent <= static_cast<double>(budget) ||
           static_cast<double>(Wanted) * static_cast<double>(records) > keys * static_cast<double>(budget);
}

}  // namespace

bool TCVXAOSQLTopRowCount::CollectInIndexOrder(TCVXCursor& Cursor) {
    if (Cursor.IsRangeApplied() || Cursor.IsDistinctApplied()) return false;
    const std::size_t keep = KeptRowCount();
    if (keep == 0) return false;
    rtl::String index = FWalkIndex;
    std::size_t covered = FWalkCovered;
    bool backward = FWalkBackward;
    TCVXFilterRanges ranges = FilterRanges(Cursor, index);
    // An index whose first columns the filter's equalities fix, and whose
    // next ones order as the sort columns, holds the rows wanted side by
    // side in the sort's order: (a, b) for a = 1 ORDER BY b. (A filter of
    // the walk's index alone has no equality on another one.)
    if (ranges == TCVXFilterRanges::Other) {
        std::vector<std::int32_t> sortNos;
        std::vector<bool> sortDescending;
        for (const TSortKey& k : FSortKeys) {
            if (!KeepsIndexOrder(k.Type)) break;
            sortNos.push_back(k.FieldNo);
            sortDescending.push_back(k.Descending);
        }
        rtl::String fixed;
        std::size_t fixedCovered = 0;
        bool fixedBackward = false;
        if (FindFixedPrefixOrderIndex(Cursor, sortNos, sortDescending, fixed, fixedCovered, fixedBackward) &&
            fixedCovered >= covered && fixed != index) {
            index = fixed;
            covered = fixedCovered;
            backward = fixedBackward;
            ranges = FilterRanges(Cursor, index);
        }
    }
    // A filter whose every part is a range of the walk's own index, with the
    // index ordering by every sort column, is read through that range in the
    // index's order: the rows wanted are its first ones. Any other filter an
    // index serves is walked through the walk's index (through its range
    // where the filter bounds one) and tested row by row, while that reads
    // few enough of the records the table's search would read for it. An
    // index whose keys cut its last text column orders whole runs only.
    if (ranges == TCVXFilterRanges::None && FewKeysOfIndex(Cursor, index, keep)) return false;
    const std::int32_t cutBytes = index == FWalkIndex ? FWalkCutBytes : 0;
    const bool whole = covered >= FSortKeys.size() && cutBytes == 0;
    const bool throughRange = ranges == TCVXFilterRanges::OnIndex && whole && FilterIsIndexRange(Cursor, index);
    // The rows walked: their keys side by side (FKeyBytes each) and their
    // ids; only the rows kept become kept rows, at the end.
    std::vector<std::uint8_t> walkedKeys;
    std::vector<TCVXPageItemID> walkedIds;
    const std::size_t keyBytes = FKeyBytes;
    const auto keyOf = [&](std::size_t Row) { return walkedKeys.data() + Row * keyBytes; };
    walkedKeys.reserve(std::min<std::size_t>(keep, 1024) * 2 * keyBytes);
    // The bytes of the index's columns in a key: rows whose bytes agree there
    // tie on them (most rows past the count do) without a comparison of
    // values. Not where the keys cut a text, whose runs are judged apart.
    std::size_t coveredBytes = 0;
    for (std::size_t i = 0; i < covered && i < FSortKeys.size() && cutBytes == 0; ++i)
        coveredBytes += 1 + static_cast<std::size_t>(FSortKeys[i].Size);
    // Past the count the walk reads the rows tied with the last one on the
    // index's columns, which can be most of the table: it is limited unless
    // the index orders by every sort column.
    // A row its test leaves out (SetRowTest) is passed over as though the
    // filter had; one it cannot judge ends the walk, which then gives way.
    bool testFailed = false;
    const auto take = [&](const std::uint8_t* Record, const TCVXPageItemID& Id) {
        const std::size_t row = walkedIds.size();
        walkedKeys.resize((row + 1) * keyBytes);
        std::uint8_t* at = keyOf(row);
        for (const TSortKey& k : FSortKeys) {
            const bool isNull = IsFieldNull(Record, k.FieldNo);
            at[0] = isNull ? 1 : 0;
            if (isNull)
                std::memset(at + 1, 0, static_cast<std::size_t>(k.Size));
            else
                std::memcpy(at + 1, Record + k.Offset, static_cast<std::size_t>(k.Size));
            at += 1 + k.Size;
        }
        // Past the row that completes the count, only rows that tie with it on
        // the index's columns can still sort before it.
        if (row >= keep && !(coveredBytes > 0 && std::memcmp(keyOf(row), keyOf(keep - 1), coveredBytes) == 0) &&
            !SameWalkRun(keyOf(row), keyOf(keep - 1), covered, cutBytes)) {
            walkedKeys.resize(row * keyBytes);
            return false;
        }
        if (FRowTest) {
            const int counts = FRowTest(Cursor, Record);
            if (counts <= 0) {
                walkedKeys.resize(row * keyBytes);
                testFailed = counts < 0;
                return !testFailed;
            }
        }
        walkedIds.push_back(Id);
        // Rows tied with the last one counted are kept: the walk goes on to the first that differs.
        return FKeepTies || !(whole && walkedIds.size() >= keep);
    };
    bool walked = false;
    if (throughRange)
        walked = WalkIndexRange(Cursor, index, backward, take);
    else if (ranges == TCVXFilterRanges::None)
        walked = WalkIndexOrder(Cursor, index, backward, !whole, take,
                                FRowTest ? kPartneredWalkShare : kWalkBudgetShare);
    else
        walked = WalkFilterInIndexOrder(Cursor, index, backward, keep, take);
    if (!walked || testFailed) return false;
    // The index's order on its columns stays; the later sort columns order
    // each run of equal ones, and rows equal on every column keep the walk's
    // order. Their places are sorted, and only as far as the rows kept.
    std::vector<std::uint32_t> order(walkedIds.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    if (!whole && order.size() > 1) {
        const auto before = [&](std::uint32_t A, std::uint32_t B) {
            const int c = CompareKeys(keyOf(A), keyOf(B));
            return c != 0 ? c < 0 : A < B;
        };
        if (FKeepTies || keep >= order.size())
            std::sort(order.begin(), order.end(), before);
        else
            std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(), before);
    }
    std::size_t kept = std::min(order.size(), keep);
    while (FKeepTies && kept < order.size() && CompareKeys(keyOf(order[kept]), keyOf(order[keep - 1])) == 0) ++kept;
    std::vector<TKeptRow> rows(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        rows[i].Keys.assign(keyOf(order[i]), keyOf(order[i]) + keyBytes);
        rows[i].Id = walkedIds[order[i]];
    }
    FKeptRows = std::move(rows);
    return true;
}

bool TCVXAOSQLTopRowCount::SameWalkRun(const std::uint8_t* A, const std::uint8_t* B, std::size_t Covered,
                                       std::int32_t CutBytes) const {
    if (CutBytes == 0 || Covered == 0 || Covered > FSortKeys.size()) return CompareKeys(A, B, Covered) == 0;
    if (CompareKeys(A, B, Covered - 1) != 0) return false;
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < Covered; ++i) at += 1 + static_cast<std::size_t>(FSortKeys[i].Size);
    const TSortKey& k = FSortKeys[Covered - 1];
    // NULL, or a text shorter than the cut (whole in its key), is ordered
    // against any other as in full: only its equals can follow it, and
    // where they tie on every sort column (and no ties are kept) the walk
    // need not read them.
    const bool tiesWanted = FKeepTies || Covered < FSortKeys.size();
    if (A[at] != 0 || B[at] != 0) return tiesWanted && A[at] != 0 && B[at] != 0;
    const auto size = static_cast<std::size_t>(k.Size);
    if (strnlen(reinterpret_cast<const char*>(B + at + 1), size) < static_cast<std::size_t>(CutBytes))
        return tiesWanted && CompareRecordText(A + at + 1, B + at + 1, size, k.CaseInsensitive) == 0;
    return SameTextRun(A + at + 1, B + at + 1, size, static_cast<std::size_t>(CutBytes), k.CaseInsensitive,
                       k.CaseInsensitive);
}

TCVXExprNodeAggregated* ColumnAggregate(const TCVXFieldLink& Link, TCVXCursor& Cursor, std::int32_t& FieldNo,
                                        rtl::String& Name) {
    if (!Link.IsAggregate || !Link.Expr) return nullptr;
    auto* aggregate = dynamic_cast<TCVXExprNodeAggregated*>(Link.Expr->Root());
    if (!aggregate || aggregate->ChildCount() != 1) return nullptr;
    const auto* field = dynamic_cast<const TCVXExprNodeField*>(&aggregate->Child(0));
    if (!field || field->FGetFromParent) return nullptr;
    FieldNo = Cursor.FieldDefs.GetDefNumberByName(rtl::UnicodeToAnsi(field->FieldName()));
    if (FieldNo < 0) return nullptr;
    Name = rtl::UpperCaseW(rtl::AnsiToUnicode(Cursor.FieldDefs.GetDef(FieldNo).Name()));
    return aggregate;
}

TCVXExprNodeAggregated* WholeNumberAggregate(const TCVXFieldLink& Link, TCVXCursor& Cursor, std::int32_t& FieldNo,
                                             rtl::String& Name) {
    TCVXExprNodeAggregated* aggregate = ColumnAggregate(Link, Cursor, FieldNo, Name);
    if (!aggregate) return nullptr;
    std::int64_t low = 0, high = 0;
    if (!GetIntegerTypeRange(Cursor.FieldDefs.GetDef(FieldNo).BaseFieldType, low, high)) return nullptr;
    return aggregate;
}

// --- MIN and MAX from the ends of an index -----------------------------------------------

namespace {

// MIN and MAX compare texts without case (TCVXExprNodeAggregated).
constexpr bool kExtremesNoCase = true;

// MIN (MAX with Max) of a single-byte text column from the first run of
// index Index (from its last entry with Backward) whose records meet the
// cursor's filter (see TextRunsServe), through the filter's range on the
// index with Seek: the run is read whole and its full texts compared as MIN
// and MAX compare them; Result gets the extreme, and stays as it is when
// every value is NULL. False when the walk gave way, or when two texts of
// the run tie as the extreme but differ (in case): MIN and MAX then answer
// the one the table gives first, which only the pass knows.
bool TextExtreme(TCVXCursor& Cursor, const rtl::String& Index, bool Backward, bool Seek, bool Max,
                 std::int32_t FieldNo, std::int32_t RunBytes, bool IndexNoCase, TCVXVariant& Result) {
    const TCVXFieldDef& def = Cursor.FieldDefs.GetDef(FieldNo);
    const auto size = static_cast<std::size_t>(def.MemoryDataSize);
    std::vector<std::uint8_t> run, best;
    bool tied = false;
    const auto text = [&](const std::uint8_t* Field) {
        return std::string_view(reinterpret_cast<const char*>(Field), strnlen(reinterpret_cast<const char*>(Field), size));
    };
    const auto take = [&](const std::uint8_t* Record, const TCVXPageItemID&) {
        if (IsFieldNull(Record, FieldNo)) return true;
        const std::uint8_t* field = Record + def.MemoryOffset;
        if (run.empty()) {
            run.assign(field, field + size);
            best = run;
            return true;
        }
        if (!SameTextRun(run.data(), field, size, static_cast<std::size_t>(RunBytes), IndexNoCase, kExtremesNoCase))
            return false;
        int order = rtl::CompareTextA(text(field), text(best.data()), kExtremesNoCase);
        if (Max) order = -order;
        if (order < 0) {
            best.assign(field, field + size);
            tied = false;
        } else if (order == 0 && text(field) != text(best.data())) {
            tied = true;
        }
        return true;
    };
    const bool walked =
        Seek ? WalkIndexRange(Cursor, Index, Backward, take) : WalkIndexOrder(Cursor, Index, Backward, true, take);
    if (!walked || tied) return false;
    // No run: every value NULL, or no row at all.
    if (best.empty()) return true;
    Result.Clear(def.BaseFieldType);
    Result.SetData(best.data(), StoredValueSize(def.BaseFieldType, best.data(), def.MemoryDataSize), def.BaseFieldType,
                   true);
    return true;
}

}  // namespace

bool TCVXAOGroupBy::AccumulateIndexExtremes() {
    if (FFilterExpr || !FLeftAO || !FLeftAO->IsAOTable() || FLeftAO->DistinctApplied()) return false;
    TCVXTable* table = FLeftAO->ResultDataset();
    TCVXCursor* c = table && table->Active() ? table->Handle() : nullptr;
    if (!c || c->IsRangeApplied() || c->IsDistinctApplied() || table->Filtered()) return false;
    struct TExtreme {
        rtl::String Index;
        bool Backward;        // read from the index's last entry
        bool Seek;            // through the filter's range on the index
        bool Leading;         // the index's first column
        std::int32_t FieldNo;
        TCVXExprNodeAggregated* Node;
        bool Text = false;          // a single-byte text, its run read whole (TextExtreme)
        bool IndexNoCase = false;   // the index compares the text without case
        std::int32_t RunBytes = 0;  // bytes of the text its runs agree on
    };
    std::vector<TExtreme> extremes;
    for (const TCVXFieldLink& link : FFieldLinks) {
        if (link.IsHidden) continue;
        // MIN and MAX keep the first of equal values: equal whole numbers are
        // the same number whichever comes first; texts equal but for case are
        // not, and TextExtreme settles them or gives up.
        std::int32_t fieldNo = -1;
        rtl::String name;
        TCVXExprNodeAggregated* aggregate = ColumnAggregate(link, *c, fieldNo, name);
        if (!aggregate || (aggregate->Operator != doMIN && aggregate->Operator != doMAX)) return false;
        const TCVXFieldDef& field = c->FieldDefs.GetDef(fieldNo);
        std::int64_t low = 0, high = 0;
        const bool text = IsSingleByteText(field.BaseFieldType);
        if (!text && !GetIntegerTypeRange(field.BaseFieldType, low, high)) return false;
        const bool max = aggregate->Operator == doMAX;
        // An index that leads with the column, or whose earlier columns the
        // filter fixes by equalities: its first matching non-NULL entry in
        // value order holds the extreme (of a text: its first run).
        bool found = false;
        for (std::int32_t i = 0; i < c->IndexDefs.Count() && !found; ++i) {
            const TCVXIndexDef& d = c->IndexDefs.GetIndexDef(i);
            if (d.Temporary) continue;
            for (std::int32_t j = 0; j < d.ColumnCount(); ++j) {
                const TCVXIndexColumn& column = d.GetIndexColumn(j);
                if (!rtl::UpperCaseEqualsW(column.FieldName, name)) continue;
                if (text && !TextRunsServe(column.CaseInsensitive, kExtremesNoCase)) break;
                const rtl::String index = rtl::AnsiToUnicode(d.Name());
                std::int32_t equal = 0;
                const TCVXFilterRanges ranges = FilterRanges(*c, index, &equal);
                if (ranges == TCVXFilterRanges::Other || (j > 0 && equal < j)) break;
                TExtreme e{index, column.Descending != max, ranges == TCVXFilterRanges::OnIndex, j == 0, fieldNo,
                           aggregate};
                if (text) {
                    const std::int32_t cut = IndexCutBytes(column, field);
                    e.Text = true;
                    e.IndexNoCase = column.CaseInsensitive;
                    e.RunBytes = cut > 0 ? cut : field.MemoryDataSize;
                }
                extremes.push_back(std::move(e));
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    if (extremes.empty()) return false;
    const rtl::String kept = table->IndexName();
    InitAggregates();
    // A walk leaves the table where it stood; a seek moves it.
    bool moved = false;
    const auto giveUp = [&] {
        table->SetIndexName(kept);
        InitAggregates();
        if (moved) FLeftAO->First();
        return false;
    };
    for (const TExtreme& e : extremes) {
        if (e.Text) {
            if (!TextExtreme(*c, e.Index, e.Backward, e.Seek, e.Node->Operator == doMAX, e.FieldNo, e.RunBytes,
                             e.IndexNoCase, e.Node->State().Result))
                return giveUp();
            continue;
        }
        std::int64_t value = 0;
        if (e.Seek) {
            // The table's own search seeks the range and skips what fails the rest of the filter.
            moved = true;
            table->SetIndexName(e.Index);
            if (e.Backward) {
                table->Last();
                while (!table->Bof() && !table->GetIntegerFieldValue(e.FieldNo, value)) table->Prior();
                if (table->Bof()) continue;
            } else {
                table->First();
                while (!table->Eof() && !table->GetIntegerFieldValue(e.FieldNo, value)) table->Next();
                if (table->Eof()) continue;
            }
            AccumulateRow();
            table->SetIndexName(kept);
            continue;
        }
        // The walk's first non-NULL value is the aggregate's, taken from the
        // record as the column's own type: the table is not placed on it.
        const TCVXFieldDef& def = c->FieldDefs.GetDef(e.FieldNo);
        TCVXVariant& result = e.Node->State().Result;
        // Without a filter, the first non-NULL key of an index leading with
        // the column holds the same value: read from the index pages alone
        // (a whole number is never cut in a key: its null flag, then its
        // memory value).
        if (e.Leading && c->ScanIndexKeys(
                             e.Index,
                             [&](const std::uint8_t* Key) {
                                 if (Key[0] != 0) return true;
                                 result.Clear(def.BaseFieldType);
                                 result.SetData(Key + 1, StoredValueSize(def.BaseFieldType, Key + 1, def.MemoryDataSize),
                                                def.BaseFieldType, true);
                                 return false;
                             },
                             e.Backward))
            continue;
        const auto take = [&](const std::uint8_t* Record, const TCVXPageItemID&) {
            if (IsFieldNull(Record, e.FieldNo)) return true;
            const std::uint8_t* field = Record + def.MemoryOffset;
            result.Clear(def.BaseFieldType);
            result.SetData(field, StoredValueSize(def.BaseFieldType, field, def.MemoryDataSize), def.BaseFieldType,
                           true);
            return false;
        };
        if (!WalkIndexOrder(*c, e.Index, e.Backward, true, take)) return giveUp();
    }
    // The one row is complete: nothing reads the input's position again
    // (placing it on its first row would search a filtered table).
    table->SetIndexName(kept);
    return true;
}

// --- Whole numbers from the stored records; COUNT(DISTINCT c) -------------------------------

TStoredWalkFilter::TStoredWalkFilter(TCVXCursor& Cursor) : FCursor(Cursor), FFilter(Cursor.SQLFilterExpression) {
    // Marks by index position, or of a view a range, DISTINCT or another
    // filter narrows too, answer something else than the filter.
    const TCVXRecordBitmap* marks = Cursor.RecordBitmap.get();
    if (FFilter && !FFilter->IsEmpty() && marks && marks->Active() && !marks->IndexBased() && !marks->Outdated() &&
        !Cursor.FilterExpression && !Cursor.FilterRecord && !Cursor.IsRangeApplied() &&
        !Cursor.IsDistinctApplied() && !Cursor.IsIndexApplied())
        FMarks = marks;
    Cursor.SQLFilterExpression = nullptr;
}

TStoredWalkFilter::TStoredWalkFilter(TCVXCursor& Cursor, ICVXRecordCondition& Condition)
    : FCursor(Cursor), FFilter(&Condition), FSettledOnly(true) {}

TStoredWalkFilter::~TStoredWalkFilter() {
    if (!FSettledOnly) FCursor.SQLFilterExpression = FFilter;
}

bool TStoredWalkFilter::Matches(const TCVXFieldDefs& Defs, const std::uint8_t* Record, bool& Usable) {
    if (!FFilter) return true;
    using TAnswer = ICVXRecordCondition::TStoredAnswer;
    const TAnswer answer = FFilter->MatchesStored(Defs, Record);
    if (answer != TAnswer::Convert) return answer == TAnswer::Yes;
    if (FSettledOnly) return true;
    if (!FFields) {
        const auto* local = dynamic_cast<const TCVXLocalCursor*>(&FCursor);
        FFields = local && local->TableData ? local->TableData->FieldManager() : nullptr;
        if (!FFields || &FFields->FieldDefs() != &Defs) {
            Usable = false;
            return false;
        }
        FMemory.assign(static_cast<std::size_t>(std::max(FCursor.RecordBufferSize, Defs.GetMemoryRecordBufferSize())),
                       0);
    }
    FFields->DiskRecordBufferToMemRecordBuffer(Record, FMemory.data());
    return FFilter->Matches(Defs, FMemory.data());
}

bool TStoredWalkFilter::Matches(const TCVXFieldDefs& Defs, const TCVXPageItemID& RecordID,
                                const std::uint8_t* Record, bool& Usable) {
    if (!FMarks) return Matches(Defs, Record, Usable);
    ++RecordsAnsweredByMarks;
    return FMarks->IsRecordVisible(RecordID);
}

const TCVXRecordBitmap* TStoredWalkFilter::SparseMarks() const {
    if (!FMarks || !FMarks->Dense()) return FMarks;
    // A marked record found and read by its id costs about what the pass
    // spends on three of the records it steps over (~500 instructions
    // against ~160: it judges each by its mark).
    constexpr std::int64_t kStepsPerRead = 3;
    const auto* local = dynamic_cast<const TCVXLocalCursor*>(&FCursor);
    const TCVXBaseRecordManager* records = local && local->TableData ? local->TableData->RecordManager() : nullptr;
    return records && FMarks->GetRecordCount() * kStepsPerRead <= records->RecordCount ? FMarks : nullptr;
}

bool ScanStoredWholeNumbers(TCVXCursor& Cursor, const std::vector<std::int32_t>& FieldNos,
                            std::vector<std::int64_t>& Values, std::vector<char>* Nulls,
                            std::vector<TCVXPageItemID>* RecordIDs, TStoredWalkFilter* Filter) {
    Values.clear();
    if (Nulls) Nulls->clear();
    if (RecordIDs) RecordIDs->clear();
    const std::size_t n = FieldNos.size();
    if (!Nulls && n != 1) return false;
    std::vector<TCVXBaseFieldType> types(n);
    std::int64_t low = 0, high = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (FieldNos[i] < 0 || FieldNos[i] >= Cursor.FieldDefs.Count()) return false;
        types[i] = Cursor.FieldDefs.GetDef(FieldNos[i]).BaseFieldType;
        if (!GetIntegerTypeRange(types[i], low, high)) return false;
    }
    std::vector<std::int32_t> offsets(n), sizes(n);
    const TCVXFieldDefs* preparedFor = nullptr;
    bool usable = true;
    TCVXGetRecordResult result = grrOK;
    // A view that shows few of the table's records, marked already: only
    // those are read, each by its id (they all meet the filter).
    const TCVXRecordBitmap* marks = Filter ? Filter->SparseMarks() : nullptr;
    auto* local = marks ? dynamic_cast<TCVXLocalCursor*>(&Cursor) : nullptr;
    if (!local || !local->TableData) marks = nullptr;
    const TCVXCursor::TStoredRecordVisit visit =
        [&](const TCVXFieldDefs& Defs, const TCVXPageItemID& RecordID, const std::uint8_t* Record) {
            if (&Defs != preparedFor) {
                preparedFor = &Defs;
                for (std::size_t i = 0; i < n && usable; ++i) {
                    const std::int32_t no = FieldNos[i];
                    const TCVXFieldDef* d = no < Defs.Count() ? &Defs.GetDef(no) : nullptr;
                    // A stored whole number is the first bytes of its memory form, the rest zeros.
                    usable = d && d->BaseFieldType == types[i] && d->DiskDataSize > 0 && d->DiskDataSize <= 8 &&
                             d->DiskOffset >= Defs.GetNullBitmapSize();
                    if (usable) {
                        offsets[i] = d->DiskOffset;
                        sizes[i] = d->DiskDataSize;
                    }
                }
                if (!usable) return false;
            }
            if (Filter && !marks && !Filter->Matches(Defs, RecordID, Record, usable)) return usable;
            for (std::size_t i = 0; i < n; ++i) {
                const bool null = IsFieldNull(Record, FieldNos[i]);
                if (!Nulls) {
                    if (null) continue;
                } else {
                    Nulls->push_back(null ? 1 : 0);
                }
                std::uint8_t bytes[8] = {};
                if (!null) std::memcpy(bytes, Record + offsets[i], static_cast<std::size_t>(sizes[i]));
                Values.push_back(null ? 0 : ReadIntegerField(types[i], bytes));
                if (RecordIDs && i == 0) RecordIDs->push_back(RecordID);
            }
            return true;
        };
    if (marks && local->TableData->ScanMarkedRecords(Cursor, *marks, visit)) {
        ++TStoredWalkFilter::MarkedRecordWalks;
        return usable;
    }
    marks = nullptr;
    Values.clear();
    if (Nulls) Nulls->clear();
    if (RecordIDs) RecordIDs->clear();
    if (!Cursor.ScanStoredRecords(visit, result) || !usable) return false;
    if (result != grrEOF && result != grrBOF) throw ECVXException(10026, "Cannot retrieve record");
    return true;
}

bool DropNulls(std::vector<std::int64_t>& Values, const std::vector<char>& Nulls) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < Values.size(); ++i)
        if (!Nulls[i]) Values[kept++] = Values[i];
    const bool dropped = kept < Values.size();
    Values.resize(kept);
    return dropped;
}

void SortDistinctWholeNumbers(std::vector<std::int64_t>& Values) {
    if (Values.empty()) return;
    const auto [low, high] = std::minmax_element(Values.begin(), Values.end());
    const std::int64_t base = *low;
    const std::uint64_t span = static_cast<std::uint64_t>(*high) - static_cast<std::uint64_t>(base);
    if (span / 8 <= Values.size()) {
        std::vector<bool> seen(span + 1);
        for (const std::int64_t v : Values) seen[static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(base)] = true;
        Values.clear();
        for (std::uint64_t at = 0; at <= span; ++at)
            if (seen[at]) Values.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(base) + at));
        return;
    }
    std::sort(Values.begin(), Values.end());
    Values.erase(std::unique(Values.begin(), Values.end()), Values.end());
}

bool IndexedDistinctWholeNumbers(TCVXCursor& Cursor, std::int32_t FieldNo, std::vector<std::int64_t>& Values,
                                 bool& NullSeen) {
    Values.clear();
    NullSeen = false;
    if (FieldNo < 0 || FieldNo >= Cursor.FieldDefs.Count()) return false;
    const TCVXBaseFieldType type = Cursor.FieldDefs.GetDef(FieldNo).BaseFieldType;
    std::int64_t low = 0, high = 0;
    if (!GetIntegerTypeRange(type, low, high)) return false;
    // A whole number is never cut in a key: the key of an index leading with
    // the field starts with its null flag and its memory value, and equal
    // values are neighbours in the index's order.
    for (std::int32_t i = 0; i < Cursor.IndexDefs.Count(); ++i) {
        const TCVXIndexDef& d = Cursor.IndexDefs.GetIndexDef(i);
        if (d.Temporary || d.ColumnCount() == 0) continue;
        const TCVXIndexColumn& column = d.GetIndexColumn(0);
        if (Cursor.FieldDefs.GetDefNumberByName(rtl::UnicodeToAnsi(column.FieldName)) != FieldNo) continue;
        const bool scanned = Cursor.ScanIndexKeys(rtl::AnsiToUnicode(d.Name()), [&](const std::uint8_t* Key) {
            if (Key[0] != 0) {
                NullSeen = true;
                return true;
            }
            const std::int64_t value = ReadIntegerField(type, Key + 1);
            if (Values.empty() || value != Values.back()) Values.push_back(value);
            return true;
        });
        if (!scanned) {
            Values.clear();
            NullSeen = false;
            continue;
        }
        if (column.Descending) std::reverse(Values.begin(), Values.end());
        if (!std::is_sorted(Values.begin(), Values.end())) SortDistinctWholeNumbers(Values);
        return true;
    }
    return false;
}

namespace {

// The number of distinct non-NULL values of a whole-number field over the
// records as the table stores them: one pass in physical order reads only
// the field's bytes, then the values are counted (SortDistinctWholeNumbers).
// -1 when the table allows no such pass (the index is walked instead).
std::int64_t CountStoredDistinct(TCVXCursor& Cursor, std::int32_t FieldNo) {
    std::vector<std::int64_t> values;
    if (!ScanStoredWholeNumbers(Cursor, {FieldNo}, values, nullptr)) return -1;
    SortDistinctWholeNumbers(values);
    return static_cast<std::int64_t>(values.size());
}

// The number of distinct non-NULL values of a whole-number field, counted
// as the runs of equal first columns of the stored index Index that leads
// with it: equal values are neighbours in any index's order, and a run's
// entries are passed over on their leaf, not read one by one. -1 where the
// index cannot be walked so.
std::int64_t CountIndexRuns(TCVXCursor& Cursor, const rtl::String& Index, std::int32_t FieldNo) {
    auto* local = dynamic_cast<TCVXLocalCursor*>(&Cursor);
    if (Index.empty() || !local || !local->TableData) return -1;
    // A whole number is never cut in a key: its null flag and memory value.
    const auto columnBytes = 1 + static_cast<std::size_t>(Cursor.FieldDefs.GetDef(FieldNo).MemoryDataSize);
    std::int64_t runs = 0;
    if (!local->TableData->WalkIndexLeadingRuns(Cursor, Index, columnBytes, [&](const std::uint8_t* Key) {
            if (Key[0] == 0) ++runs;
            return true;
        }))
        return -1;
    return runs;
}

}  // namespace

bool TCVXAOGroupBy::CountDistinctWholeNumbers() {
    if (FFilterExpr || !FLeftAO || !FLeftAO->IsAOTable() || FLeftAO->FilterExpr() || FLeftAO->DistinctApplied())
        return false;
    TCVXTable* table = FLeftAO->ResultDataset();
    TCVXCursor* c = table && table->Active() ? table->Handle() : nullptr;
    if (!c || c->IsViewRestricted() || table->Filtered()) return false;
    struct TCounted {
        TCVXExprNodeAggregated* Node;
        rtl::String Index;
        std::int32_t FieldNo;
    };
    std::vector<TCounted> counted;
    for (TCVXFieldLink& link : FFieldLinks) {
        if (link.IsHidden) continue;
        // Equal whole numbers are equal keys and the other way round, so a
        // change of key is a new value; texts and fractions are not walked.
        std::int32_t fieldNo = -1;
        rtl::String name;
        TCVXExprNodeAggregated* aggregate = WholeNumberAggregate(link, *c, fieldNo, name);
        if (!aggregate || aggregate->Operator != doCOUNT || !aggregate->distinct) return false;
        rtl::String index;
        for (std::int32_t i = 0; i < c->IndexDefs.Count() && index.empty(); ++i) {
            const TCVXIndexDef& d = c->IndexDefs.GetIndexDef(i);
            if (!d.Temporary && d.ColumnCount() > 0 && rtl::UpperCaseW(d.GetIndexColumn(0).FieldName) == name)
                index = rtl::AnsiToUnicode(d.Name());
        }
        // Without an index the stored pass alone counts (it may decline).
        counted.push_back({aggregate, index, fieldNo});
    }
    if (counted.empty()) return false;
    InitAggregates();
    for (const TCounted& e : counted) {
        // The index's runs first: its leaves hold the values far closer
        // together than the records do.
        std::int64_t count = CountIndexRuns(*c, e.Index, e.FieldNo);
        if (count >= 0) ++IndexRunDistinctCounts;
        if (count < 0) count = CountStoredDistinct(*c, e.FieldNo);
        if (count >= 0) {
            e.Node->SetCountAll(static_cast<std::int32_t>(count));
            continue;
        }
        if (e.Index.empty()) {
            InitAggregates();
            return false;
        }
        const TCVXFieldDef& def = c->FieldDefs.GetDef(e.FieldNo);
        const std::int32_t offset = def.MemoryOffset;
        const TCVXBaseFieldType type = def.BaseFieldType;
        std::int64_t changes = 0, last = 0;
        const bool walked = WalkIndexOrder(*c, e.Index, false, false, [&](const std::uint8_t* Record, const TCVXPageItemID&) {
            if (IsFieldNull(Record, e.FieldNo)) return true;
            const std::int64_t value = ReadIntegerField(type, Record + offset);
            if (changes == 0 || value != last) ++changes;
            last = value;
            return true;
        });
        if (!walked) {
            InitAggregates();
            return false;
        }
        e.Node->SetCountAll(static_cast<std::int32_t>(changes));
    }
    return true;
}

}  // namespace dbengine
