/*
 * Merges two input operators into one row stream for a set operator. The constructor executes both
 * inputs, pairs their columns into two parallel lists of field numbers and, where rows are
 * compared, sets an index on each input; a later Execute may first put a sorted copy in an input's
 * place. InternalFirst rewinds both inputs, then Step moves one or the other by the answer of
 * CompareRows, and ShowLeft points the column links at the input whose row is current. The merge
 * finds its matches only while both inputs deliver rows in the order in which CompareRows ranks
 * them.
 */
#include "dbengine/sql/CVXSetOperators.h"

#include <algorithm>

#include "dbengine/core/CVXCursor.h"
#include "dbengine/sql/CVXExprNodes.h"
#include "dbengine/sql/CVXExpressions.h"
#include "dbengine/sql/CVXGrouping.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

// The fields an input shows, in order.
const TCVXFieldDefs& ShownFields(TCVXAO& Input) {
    // The reference returned lies inside the table's handle, so fetch it again after an input has
    // been replaced.
    TCVXTable* table = Input.ResultDataset();
    if (!table || !table->Handle()) throw ECVXException(10308, "Nil pointer occured");
    return table->Handle()->VisibleFieldDefs;
}

rtl::String NameOf(const TCVXFieldDef& Def) { return rtl::AnsiToUnicode(Def.Name()); }

// Case is ignored and the first match wins: with right columns A and a, a search for either gives
// the lower position. -1 means no column has the name.
std::int32_t FindByName(const TCVXFieldDefs& Defs, const rtl::String& Name) {
    const rtl::String wanted = rtl::UpperCaseW(Name);
    for (std::int32_t i = 0; i < Defs.Count(); ++i)
        if (rtl::UpperCaseW(NameOf(Defs.GetDef(i))) == wanted) return i;
    return -1;
}

// Builds the list form SetIndex and ApplyDistinct are given: a, then b, makes a;b with no
// separator at either end.
void AppendName(rtl::String& Text, const rtl::String& Name) {
    if (!Text.empty()) Text += u';';
    Text += Name;
}

// Whether Node reads the column Column of its own table.
bool FilterReadsColumn(const TCVXExprNode& Node, const rtl::String& Column) {
    if (Node.IsField()) {
        const auto& field = static_cast<const TCVXExprNodeField&>(Node);
        // Only the column name is compared, not the table name. A field taken from the parent
        // query does not count, as it cannot narrow the range read from this table.
        return !field.FGetFromParent && rtl::SameUpperCaseW(field.FieldName(), Column);
    }
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (FilterReadsColumn(Node.Child(i), Column)) return true;
    return false;
}

}  // namespace

void TCVXAOUnion::Execute(bool IsRootAO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor) {
    // The swap comes before the base Execute, so that it finds the sorted copies already standing
    // in FLeftAO and FRightAO.
    SortInputApart(FLeftAO);
    SortInputApart(FRightAO);
    TCVXAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
}

void TCVXAOUnion::SortInputApart(std::unique_ptr<TCVXAO>& Input) {
    // A filtered table read in the order of its paired columns walks that
    // order's whole index, judging every record, unless its filter reads
    // the first of them (and the index's range answers it): its filtered
    // rows, found as the filter finds them, are copied and sorted instead.
    auto* table = dynamic_cast<TCVXAOTable*>(Input.get());
    // The input stays as it is unless it is a plain table node with a filter and an order, no
    // DISTINCT and no row limit. A TopRowCount of 0 is a limit too; only a negative one passes.
    if (!table || table->LeftAO() || table->RightAO() || !table->FilterExpr() || !table->FilterExpr()->Root() ||
        !table->ResultIndexFieldsList() || table->ResultIndexFieldsList()->Count() == 0 || table->DistinctApplied() ||
        table->TopRowCount() >= 0)
        return;
    // Only the first paired column matters. With the order a;b, a filter on b alone leads to a
    // copy, while one that reads a leaves the table to be read directly.
    if (FilterReadsColumn(*table->FilterExpr()->Root(), (*table->ResultIndexFieldsList())[0])) return;
    // The copy must show the columns the table shows, in their order: only
    // stored columns, each shown.
    const TCVXFieldDefs& shown = ShownFields(*table);
    for (std::int32_t i = 0; i < table->FieldCount(); ++i) {
        const TCVXFieldLink& link = table->FieldLink(i);
        if (link.IsExpression || link.IsAggregate || link.Expr) return;
    }
    // An explicit result list counts when it is set and not empty, otherwise the table's own
    // fields do. With 5 fields listed and 3 shown, some are hidden and the copy would show other
    // columns, so the table is left alone.
    const std::int32_t listed =
        table->HasSetResultFields() && table->ResultFieldsOrder().ItemCount() > 0 ? table->ResultFieldsOrder().ItemCount()
                                                                                 : table->FieldCount();
    if (listed != shown.Count()) return;
    // The table node goes into the copy here; the plain pointer is still used below to hand its
    // order over.
    auto copy = std::make_unique<TCVXAOTableExpr>(std::move(Input));
    // A kept tree's table node stays for the next run, which starts from it.
    if (KeepsInputs()) copy->SetLeftInputKeeper(&FSortedApart[&Input == &FLeftAO ? 0 : 1]);
    table->MoveResultOrderTo(*copy);
    // Made after the tree was given its pool: the copy's table is a spare
    // of an earlier run's copy, not one created and dropped per run.
    copy->SetTablePoolOfTree(TablePool());
    Input = std::move(copy);
    ++InputsSortedApart;
}

bool TCVXAOUnion::UnlockTables() {
    bool ok = TCVXAO::UnlockTables();
    // A failure does not stop the loop: the remaining nodes are still unlocked, and ok only
    // remembers that one failed.
    for (std::unique_ptr<TCVXAO>& apart : FSortedApart)
        if (apart && !apart->UnlockTables()) ok = false;
    return ok;
}

bool TCVXAOUnion::InputsAsBuilt(const TCVXAO& Left, const TCVXAO& Right) {
    // For one side: the built input is in place and its slot must be empty, or it waits in the
    // slot and is moved back over its copy. Otherwise the answer is False.
    const auto back = [](std::unique_ptr<TCVXAO>& Input, std::unique_ptr<TCVXAO>& Apart, const TCVXAO& Built) {
        if (Input.get() == &Built) return !Apart;
        if (Apart.get() != &Built) return false;
        // The copy goes (its table a spare again).
        Input = std::move(Apart);
        return true;
    };
    if (!back(FLeftAO, FSortedApart[0], Left) || !back(FRightAO, FSortedApart[1], Right)) return false;
    // The columns read no input that went.
    ShowLeft(true);
    return true;
}

TCVXAOUnion::TCVXAOUnion(std::unique_ptr<TCVXAO> LeftChild, std::unique_ptr<TCVXAO> RightChild,
                         TCVXUnionType UnionType, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor,
                         bool IsCorresponding, bool bDistinct, const TCVXFields* FieldList)
    : TCVXAO(std::move(LeftChild), std::move(RightChild), {}, {}), FUnionType(UnionType) {
    FIsMaterialized = false;
    if (!FLeftAO || !FRightAO) throw ECVXException(10308, "Nil pointer occured");
    FLeftAO->Execute(false, ParentQueryAO, ParentCursor);
    FRightAO->Execute(false, ParentQueryAO, ParentCursor);

    const TCVXFieldDefs& left = ShownFields(*FLeftAO);
    const TCVXFieldDefs& right = ShownFields(*FRightAO);
    // Only UNION ALL does without comparing; INTERSECT ALL and EXCEPT ALL still merge sorted
    // inputs.
    const bool comparesRows = FUnionType != autUnion || bDistinct;
    rtl::String leftNames, rightNames;
    if (!FieldList) {
        // Pairs follow the left input's column order. By position, 3 left columns against 2 right
        // ones give 2 pairs and the third is dropped; by name, a left column with no namesake is
        // dropped.
        for (std::int32_t l = 0; l < left.Count(); ++l) {
            std::int32_t r = -1;
            if (IsCorresponding)
                r = FindByName(right, NameOf(left.GetDef(l)));
            else if (l < right.Count())
                r = l;
            if (r >= 0) AddPair(l, r, comparesRows, leftNames, rightNames);
        }
    } else {
        if (FieldList->ItemCount() == 0)
            throw ECVXException(10337, "Empty field list, item count = %d", {FieldList->ItemCount()});
        // The list's order becomes the order of the result columns and of the sort. A name missing
        // from either input is skipped without an error, unless no pair is left at all.
        for (const TCVXSelectListItem& item : FieldList->Items) {
            const std::int32_t l = FindByName(left, item.FieldName);
            const std::int32_t r = FindByName(right, item.FieldName);
            if (l >= 0 && r >= 0) AddPair(l, r, comparesRows, leftNames, rightNames);
        }
    }
    // This can also happen when columns matched but AddPair turned each of them down for its type.
    if (FFields1.ItemCount() == 0) throw ECVXException(10339, "Empty field list, item count = %d", {0});
    // CompareRows and ShowLeft use one index for both lists, so their lengths must agree.
    if (FFields1.ItemCount() != FFields2.ItemCount())
        throw ECVXException(10338, "Error - different list lengths. L1 = %d, L2 = %d",
                            {FFields1.ItemCount(), FFields2.ItemCount()});
    if (comparesRows) {
        // Executed again, each input is read sorted by its paired columns.
        FLeftAO->SetIndex(leftNames, {}, {});
        FRightAO->SetIndex(rightNames, {}, {});
    }
    // The result's columns carry the left names, so these form the distinct key even where the
    // right names differ.
    if (bDistinct) ApplyDistinct(leftNames);
}

void TCVXAOUnion::AddPair(std::int32_t LeftNo, std::int32_t RightNo, bool ComparesRows, rtl::String& LeftNames,
                          rtl::String& RightNames) {
    const TCVXFieldDef& l = ShownFields(*FLeftAO).GetDef(LeftNo);
    const TCVXFieldDef& r = ShownFields(*FRightAO).GetDef(RightNo);
    // Leaving before anything is appended keeps the links, both number lists, the type flags and
    // both name lists in step.
    if (ComparesRows && (!IsValidCastType(l.AdvancedFieldType) || !IsValidCastType(r.AdvancedFieldType))) return;
    TCVXFieldLink link;
    link.FieldName = NameOf(l);
    link.DisplayName = link.FieldName;
    link.FieldType = l.AdvancedFieldType;
    // The larger size leaves room for a value from either side: 10 and 25 give 25.
    link.FieldSize = std::max(l.FieldSize, r.FieldSize);
    link.BLOBCompressionAlgorithm = static_cast<std::uint8_t>(l.BLOBCompressionAlgorithm);
    link.BLOBCompressionMode = l.BLOBCompressionMode;
    link.BLOBBlockSize = l.BLOBBlockSize;
    // The link starts on the left input. ShowLeft later changes only its dataset and field number;
    // name, type and size stay as set here.
    link.Dataset = FLeftAO->ResultDataset();
    link.FieldNo = LeftNo;
    AppendLink(std::move(link));
    FFields1.Append(LeftNo);
    FFields2.Append(RightNo);
    FPairTypesEqual.push_back(l.AdvancedFieldType == r.AdvancedFieldType);
    AppendName(LeftNames, NameOf(l));
    AppendName(RightNames, NameOf(r));
}

// No row is moved or copied. With FFields1 = 0, 2 and FFields2 = 1, 0, a switch to the right makes
// column 1 read right field 0 instead of left field 2. Call it again after an input was replaced,
// since the links hold that input's dataset pointer.
void TCVXAOUnion::ShowLeft(bool Left) {
    FShowLeft = Left;
    TCVXTable* table = Left ? FLeftAO->ResultDataset() : FRightAO->ResultDataset();
    const TCVXIntegerArray& fields = Left ? FFields1 : FFields2;
    for (std::int32_t i = 0; i < FFieldCount && i < fields.ItemCount(); ++i) {
        TCVXFieldLink& link = FieldLink(i);
        link.Dataset = table;
        link.FieldNo = fields[i];
    }
}

void TCVXAOUnion::PlanWholeNumbers() {
    // Every plan is reset first, so none from an earlier read survives. A pair left unplanned is
    // compared through its field values.
    FWholeNumbers.assign(static_cast<std::size_t>(FFields1.ItemCount()), TWholeNumberPair{});
    TCVXTable* left = FLeftAO->ResultDataset();
    TCVXTable* right = FRightAO->ResultDataset();
    if (!left || !right) return;
    for (std::int32_t i = 0; i < FFields1.ItemCount(); ++i) {
        TWholeNumberPair& pair = FWholeNumbers[static_cast<std::size_t>(i)];
        // Only integers of any width and sign: a DATE or BOOLEAN planned so
        // reads as a number other values do not compare with alike.
        pair.Planned = left->PlanStoredNumberAt(FFields1[i], pair.Left) &&
                       right->PlanStoredNumberAt(FFields2[i], pair.Right) && IsIntegerKeyType(pair.Left.Type) &&
                       IsIntegerKeyType(pair.Right.Type);
    }
}

// Ranks the current rows column by column and stops at the first difference. Left (3, NULL)
// against right (3, 7) is equal on the first pair and lower on the second, so the left row is
// lower. The answer also stays in FCompareResult, which Step reads after its loop.
TCVXCompareResult TCVXAOUnion::CompareRows() {
    TCVXVariant& l = FCompareLeft;
    TCVXVariant& r = FCompareRight;
    FCompareResult = cmprEqual;
    for (std::int32_t i = 0; i < FFields1.ItemCount(); ++i) {
        TCVXCompareResult c;
        if (static_cast<std::size_t>(i) < FWholeNumbers.size() && FWholeNumbers[static_cast<std::size_t>(i)].Planned) {
            // Two whole numbers compare by value whatever their widths; NULL
            // equals NULL and sorts below every value, as below.
            const TWholeNumberPair& pair = FWholeNumbers[static_cast<std::size_t>(i)];
            std::int64_t a = 0, b = 0;
            bool aNull = false, bNull = false;
            // When either number cannot be read this way, the pair falls through to the comparison
            // by value below.
            if (FLeftAO->ResultDataset()->StoredNumber(pair.Left, a, aNull) &&
                FRightAO->ResultDataset()->StoredNumber(pair.Right, b, bNull)) {
                c = aNull || bNull ? (aNull && bNull ? cmprEqual : aNull ? cmprLower : cmprGreater)
                                   : (a < b ? cmprLower : a > b ? cmprGreater : cmprEqual);
                ++WholeNumbersCompared;
                if (c != cmprEqual) {
                    FCompareResult = c;
                    break;
                }
                continue;
            }
        }
        try {
            FLeftAO->ResultDataset()->GetFieldValue(l, FFields1[i], false);
            FRightAO->ResultDataset()->GetFieldValue(r, FFields2[i], false);
            c = l.Compare(r, true, false, false);
        } catch (const ECVXException& e) {
            throw ECVXException(10335, "Cannot compare values for fields: %s, %s. Error: %s",
                                {FieldLink(i).FieldName,
                                 NameOf(ShownFields(*FRightAO).GetDef(FFields2[i])), e.Message()});
        }
        // The null outcomes become plain order, just as for whole numbers above, so that both ways
        // rank a pair alike and Step needs no null cases.
        if (c == cmprBothNull) c = cmprEqual;
        if (c == cmprLeftNull) c = cmprLower;
        if (c == cmprRightNull) c = cmprGreater;
        if (c != cmprEqual) {
            FCompareResult = c;
            break;
        }
    }
    return FCompareResult;
}

void TCVXAOUnion::InternalFirst() {
    FEof = false;
    FFirstTimeCalled = false;
    FLeftAO->First();
    FRightAO->First();
    // The inputs' datasets as this read finds them (an input sorted apart
    // since the columns were paired reads another).
    if (FUnionType != autUnion || FDistinctApplied) PlanWholeNumbers();
    ShowLeft(true);
    // The left input's first row is already current, so either form of UNION shows it uncompared.
    // Without ALL it may come back from the right input later, and the result's unique index drops
    // it then.
    if (FUnionType == autUnion && !LeftEof()) return;
    // Tells Step that the current rows have not been judged yet, so INTERSECT and EXCEPT must not
    // move the left input before looking at its first row.
    FFirstTimeCalled = true;
    InternalNext();
}

void TCVXAOUnion::InternalNext() {
    // On the first call Step runs even at the end, as it still has to choose the side shown. The
    // flag is cleared only afterwards because Step reads it.
    if (InternalGetEof() && !FFirstTimeCalled) return;
    Step();
    FFirstTimeCalled = false;
}

void TCVXAOUnion::Step() {
    const bool all = !FDistinctApplied;
    switch (FUnionType) {
        case autUnion:
            if (all) {
                if (FShowLeft) {
                    FLeftAO->Next();
                    // The right input has stood on its first row since InternalFirst, so switching
                    // sides shows that row without a Next that would skip it.
                    if (LeftEof() && !RightEof()) ShowLeft(false);
                } else {
                    FRightAO->Next();
                }
                break;
            }
            // Only the side just shown moves on; the other side's row has not been delivered yet
            // and waits.
            if (FShowLeft ? !LeftEof() : !RightEof()) (FShowLeft ? FLeftAO : FRightAO)->Next();
            // With one input finished there is nothing to compare, and the other's remaining rows
            // are shown as they come.
            if (LeftEof() || RightEof()) {
                ShowLeft(!LeftEof());
                break;
            }
            // Right rows equal to the left row are passed over, and the left row stands for them.
            // Left 1, 3 and right 1, 2, 3 give 1, 1, 2, 3: the first left row was shown
            // uncompared, so the right 1 still follows, while the right 3 is skipped here.
            while (CompareRows() == cmprEqual) {
                FRightAO->Next();
                if (RightEof()) break;
            }
            // If the right input ran out in the loop, FCompareResult still says equal, so the end
            // must be tested as well to show the left row.
            ShowLeft(RightEof() || FCompareResult == cmprLower);
            break;
        case autIntersect:
            ShowLeft(true);
            if (!FFirstTimeCalled) FLeftAO->Next();
            // The lower side moves until the rows match. Left 1, 3, 5 and right 3, 4: 1 is passed,
            // 3 is shown, then 5 drives the right input to its end.
            while (!LeftEof()) {
                if (RightEof()) {
                    // InternalGetEof does not look at the right input's position for INTERSECT, so
                    // its end must be recorded here while left rows remain.
                    FEof = true;
                    break;
                }
                const TCVXCompareResult c = CompareRows();
                if (c == cmprEqual) break;
                if (c == cmprLower) {
                    FLeftAO->Next();
                } else {
                    FRightAO->Next();
                }
            }
            break;
        case autExcept:
            ShowLeft(true);
            if (!FFirstTimeCalled) FLeftAO->Next();
            // Looks for a left row with no equal on the right. Left 1, 2, 4 and right 2, 3: 1 is
            // lower and shown, 2 is equal and passed, and 4 is shown once the right input has
            // ended.
            while (!LeftEof()) {
                if (RightEof()) break;
                const TCVXCompareResult c = CompareRows();
                if (c == cmprEqual) {
                    FLeftAO->Next();
                } else if (c == cmprLower) {
                    // In sorted order, later right rows are no lower than this one, so no equal
                    // can follow and the left row belongs to the result.
                    break;
                } else {
                    FRightAO->Next();
                }
            }
            break;
        default:
            throw ECVXException(10336, "Invalid union type = %d", {static_cast<int>(FUnionType)});
    }
}

bool TCVXAOUnion::InternalGetEof() {
    if (FEof) return true;
    switch (FUnionType) {
        case autIntersect:
            // An empty right input means no match is possible, whatever the left holds.
            if (FRightAO->RecordCount() == 0) return true;
            return LeftEof();
        case autExcept: return LeftEof();
        default: return LeftEof() && RightEof();
    }
}

std::int32_t TCVXAOUnion::InternalGetRecordCount() {
    // Until the result is stored, 0 means the count is not known, not that there are no rows.
    return FIsMaterialized && FResultDataset ? FResultDataset->RecordCount() : 0;
}

}  // namespace dbengine
