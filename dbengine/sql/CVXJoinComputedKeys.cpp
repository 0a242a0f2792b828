// Joins that read their inner rows by a key computed from each driving row
// (TCVXAOJoin::FKeyedInner, see CVXJoinOperators.h).

#include <cstdint>
#include <cstring>
#include <limits>
#include <typeinfo>
#include <utility>

#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/sql/CVXExprNodes.h"
#include "dbengine/sql/CVXExpressions.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/sql/CVXStoredArithmetic.h"
#include "dbengine/sql/CVXSubquery.h"

namespace dbengine {

bool TCVXAOJoin::KeyedInnerComputation(TCVXExprNode& Node) {
    const std::type_info& kind = typeid(Node);
    if (kind == typeid(TCVXExprNodeConst)) {
        const TCVXVariant& value = static_cast<TCVXExprNodeConst&>(Node).Value;
        return value.IsNull() || IsIntegerKeyType(value.DataType());
    }
    if (kind == typeid(TCVXExprNodeField)) {
        const auto& field = static_cast<const TCVXExprNodeField&>(Node);
        if (field.FGetFromParent || field.Record() != &ExprRecord()) return false;
        const std::int32_t no = field.FieldNo();
        if (no < 0 || no >= FieldCount()) return false;
        const TCVXFieldLink& link = FieldLink(no);
        return link.AO == FLeftAO.get() && !link.Dataset && !link.IsExpression && !link.IsAggregate &&
               IsIntegerKeyType(AdvancedToBaseFieldType(link.FieldType)) && IsIntegerKeyType(field.BaseFieldType());
    }
    if (kind != typeid(TCVXExprNodeArithmetic) || Node.ChildCount() == 0) return false;
    switch (Node.Operator) {
        // Whole numbers wrap in their type: never an error.
        case doADD:
        case doMUL: break;
        case doSUB: {
            // A minus sign raises on its type's lowest value: taken over a
            // constant that is not that value (the "- 1" of "a.x - 1").
            if (Node.ChildCount() != 1 || typeid(Node.Child(0)) != typeid(TCVXExprNodeConst)) return false;
            const TCVXVariant& value = static_cast<TCVXExprNodeConst&>(Node.Child(0)).Value;
            if (value.IsNull() || !IsIntegerKeyType(value.DataType())) return false;
            const std::int64_t v = IntegerKeyValue(value);
            if (value.DataType() == bftSignedInt32 && v == std::numeric_limits<std::int32_t>::min()) return false;
            if (value.DataType() == bftSignedInt64 && v == std::numeric_limits<std::int64_t>::min()) return false;
            return true;
        }
        default: return false;
    }
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (!KeyedInnerComputation(Node.Child(i))) return false;
    return true;
}

bool TCVXAOJoin::StartKeyedInner() {
    const bool keyed = StartKeyedInnerOnce();
    // Only such a join tests a cross join's inner filter on its pairs: where
    // it no longer fits, the inner table is read filtered again.
    if (!keyed && FPairFilterTable && FJoinType == ajtCross && !FFieldsLink) ReadInnerFilterOnPairs(false);
    // (A filter tested once on every row at the start is read filtered
    // first again by the next run, as the pairs would read it.)
    FKeyedPairFilter = keyed && FPairFilterTable && !FKeyedInnerKeptGathered;
    return keyed;
}

void TCVXAOJoin::ReadInnerFilterOnPairs(bool OnPairs) {
    auto& inner = static_cast<TCVXAOTable&>(*FRightAO);
    FPairFilterTable = OnPairs ? &inner : nullptr;
    if (inner.FilterCheckedByParent() == OnPairs) return;
    inner.SetFilterCheckedByParent(OnPairs);
    inner.Execute(false, FExecuteParentQueryAO, FExecuteParentCursor);
}

bool TCVXAOJoin::NeverRaises(TCVXExpression* Condition) {
    TCVXExprNode* root = Condition ? Condition->Root() : nullptr;
    return root && NeverRaises(*root);
}

bool TCVXAOJoin::NeverRaises(TCVXExprNode& Node) {
    if (typeid(Node) == typeid(TCVXExprNodeComparison)) return NumberComparison(Node);
    if (typeid(Node) != typeid(TCVXExprNodeBoolean) || Node.ChildCount() == 0) return false;
    switch (Node.Operator) {
        case doNOT:
        case doAND:
        case doOR:
            for (std::size_t i = 0; i < Node.ChildCount(); ++i)
                if (!NeverRaises(Node.Child(i))) return false;
            return true;
        case doISNULL:
        case doISNOTNULL: return OperandKind(Node.Child(0)) != okOther;
        case doBETWEEN:
        case doNOTBETWEEN:
        case doIN:
        case doNOTIN: {
            // Values of one kind compared; a subquery's rows, of a subquery
            // that reads no enclosing row, gathered here as EXISTS runs one.
            bool numbers = false, texts = false;
            for (std::size_t i = 0; i < Node.ChildCount(); ++i) {
                TOperandKind kind = OperandKind(Node.Child(i));
                auto* rows = i == 1 && Node.ChildCount() == 2 ? dynamic_cast<TCVXExprNodeSubquery*>(&Node.Child(1)) : nullptr;
                if (rows && rows->Role() == TCVXExprNodeSubquery::TRole::Set && rows->RunsOnce()) {
                    try {
                        // (Gathered as a membership test gathers them.)
                        bool hasNull = false;
                        if (!rows->IntegerSetKeys(hasNull)) (void)rows->Exists();
                        kind = KindOfType(AdvancedToBaseFieldType(rows->GetDataType()));
                    } catch (const ECVXException&) {
                        return false;
                    }
                }
                if (kind == okOther) return false;
                numbers |= kind == okNumber;
                texts |= kind == okText;
            }
            return !(numbers && texts);
        }
        case doEXISTS: {
            // One that reads no enclosing row runs once: run here, its
            // answer holds for every pair (where it raises, the pairs are
            // left to be tested one by one, which raise it as before).
            // One tied to the pair's row by a column of whole numbers whose
            // inner values are gathered once (here, as its first run would)
            // answers every pair by a lookup, which raises nothing.
            auto* subquery = dynamic_cast<TCVXExprNodeSubquery*>(&Node.Child(0));
            if (!subquery) return false;
            try {
                if (!subquery->RunsOnce()) return subquery->ExistsAnsweredByGatheredKeys();
                (void)subquery->Exists();
            } catch (const ECVXException&) {
                return false;
            }
            return true;
        }
        case doLIKE:
        case doNOTLIKE: {
            // A text against a text pattern, without an escape (which a
            // pattern could misuse).
            if (Node.ChildCount() != 2 || !static_cast<TCVXExprNodeBoolean&>(Node).EscapeStr.empty()) return false;
            const TOperandKind text = OperandKind(Node.Child(0)), pattern = OperandKind(Node.Child(1));
            return (text == okText || text == okNull) && (pattern == okText || pattern == okNull);
        }
        default: return false;
    }
}

bool TCVXAOJoin::StartKeyedInnerOnce() {
    FKeyedInner = false;
    FKeyedInnerValue = nullptr;
    FKeyedInnerFieldNo = -1;
    FKeyedInnerKeyIsFilter = false;
    FKeyedInnerKeyIsOn = false;
    FKeyedInnerUnique = false;
    FKeyedInnerCompiled.reset();
    FKeyedInnerDrivingTable = nullptr;
    FKeyedInnerKeptGathered = false;
    FKeyedInnerKept.clear();
    if (FFieldsLink || !FLeftAO || !FRightAO) return false;
    // A LEFT join's ON part on the inner table alone is tested on each pair
    // too (PairMatches): taken where it cannot raise either.
    if (FInnerOnCondition && !NeverRaises(FInnerOnCondition.get())) return false;
    // The condition every pair is tested with, whole: another part could
    // raise on a pair the run leaves out.
    TCVXExpression* condition = nullptr;
    if (FJoinType == ajtCross && !FJoinCondition)
        condition = FilterExpr();
    else if (FJoinType == ajtLeftOuter)
        condition = FJoinCondition.get();
    if (!condition || !condition->Root()) return false;
    // The equality alone, or as one part of an AND whose other parts never
    // raise (so leaving out the pairs off the key's run raises nothing the
    // pairs would not).
    std::vector<TCVXExprNodeComparison*> equalities;
    TCVXExprNode& root = *condition->Root();
    if (root.Operator == doAND && dynamic_cast<TCVXExprNodeBoolean*>(&root)) {
        for (std::size_t i = 0; i < root.ChildCount(); ++i)
            if (!NeverRaises(root.Child(i))) return false;
        for (std::size_t i = 0; i < root.ChildCount(); ++i)
            if (auto* part = dynamic_cast<TCVXExprNodeComparison*>(&root.Child(i))) equalities.push_back(part);
    } else if (auto* part = dynamic_cast<TCVXExprNodeComparison*>(&root)) {
        equalities.push_back(part);
    }
    // An inner table with a filter of its own (a cross join's part on the
    // inner table alone) is read whole, the filter tested on the rows of
    // each key's run (KeyedInnerNext), not on all its rows for every
    // driving row. Where the filter cannot raise, it is then tested on fewer
    // rows without leaving out an error; where it may (a subquery reading
    // the inner row), it is tested on every inner row once first, and the
    // rows sought are looked up among those it kept.
    if (FRightAO->FilterExpr()) {
        if (FJoinType != ajtCross || typeid(*FRightAO) != typeid(TCVXAOTable) || FRightAO->DistinctApplied() ||
            FRightAO->HasSetResultFields())
            return false;
        const bool neverRaises = NeverRaises(FRightAO->FilterExpr());
        // (Read whole only where an equality may give the key: a column of the
        // inner table against a computation of the driving row.)
        const auto innerColumn = [&](TCVXExprNode& Node) {
            auto* field = dynamic_cast<TCVXExprNodeField*>(&Node);
            if (!field || field->FGetFromParent || field->Record() != &ExprRecord()) return false;
            const std::int32_t no = field->FieldNo();
            return no >= 0 && no < FieldCount() && FieldLink(no).AO == FRightAO.get() && !FieldLink(no).IsExpression;
        };
        bool keyable = false;
        for (TCVXExprNodeComparison* equality : equalities)
            if (equality->Operator == doEQ && equality->ChildCount() == 2)
                for (std::size_t side = 0; side < 2 && !keyable; ++side)
                    keyable = innerColumn(equality->Child(side)) && KeyedInnerComputation(equality->Child(1 - side));
        if (!keyable) return false;
        ReadInnerFilterOnPairs(true);
        if (!neverRaises && !GatherKeyedInnerKept()) return false;
    }
    for (TCVXExprNodeComparison* equality : equalities)
        if (StartKeyedInnerBy(*equality, *condition, condition == FilterExpr() && equalities.front() == &root)) {
            FKeyedInnerKeyIsOn = FJoinType == ajtLeftOuter && condition == FJoinCondition.get() &&
                                 equalities.front() == &root;
            return true;
        }
    return false;
}

TCVXAOJoin::TOperandKind TCVXAOJoin::OperandKind(TCVXExprNode& Node) {
    TCVXBaseFieldType type;
    if (typeid(Node) == typeid(TCVXExprNodeConst)) {
        const TCVXVariant& value = static_cast<TCVXExprNodeConst&>(Node).Value;
        if (value.IsNull()) return okNull;
        type = value.DataType();
    } else if (typeid(Node) == typeid(TCVXExprNodeField)) {
        type = static_cast<TCVXExprNodeField&>(Node).BaseFieldType();
    } else if (KeyedInnerComputation(Node) || WholeNumberArithmetic(Node)) {
        // (Whole-number arithmetic that cannot raise.)
        return okNumber;
    } else if (SameOnEveryPair(Node)) {
        // Worked out once here: the same on every pair, a value that does
        // not raise now raises on none (one that raises leaves the pairs to
        // be tested one by one, which raise it as before).
        try {
            const TCVXVariant& value = Node.GetDataValue();
            if (value.IsNull()) return okNull;
            type = value.DataType();
        } catch (const ECVXException&) {
            return okOther;
        }
    } else {
        return okOther;
    }
    return KindOfType(type);
}

bool TCVXAOJoin::WholeNumberArithmetic(TCVXExprNode& Node) {
    const std::type_info& kind = typeid(Node);
    if (kind == typeid(TCVXExprNodeConst)) {
        const TCVXVariant& value = static_cast<TCVXExprNodeConst&>(Node).Value;
        return value.IsNull() || IsIntegerKeyType(value.DataType());
    }
    if (kind == typeid(TCVXExprNodeField)) return IsIntegerKeyType(static_cast<TCVXExprNodeField&>(Node).BaseFieldType());
    if (kind != typeid(TCVXExprNodeArithmetic) || Node.ChildCount() == 0) return false;
    switch (Node.Operator) {
        // Whole numbers wrap in their type: never an error.
        case doADD:
        case doMUL: break;
        // A minus sign raises on its type's lowest value: taken over a
        // constant only (as KeyedInnerComputation takes it).
        case doSUB: return KeyedInnerComputation(Node);
        default: return false;
    }
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (!WholeNumberArithmetic(Node.Child(i))) return false;
    return true;
}

TCVXAOJoin::TOperandKind TCVXAOJoin::KindOfType(TCVXBaseFieldType Type) {
    if (IsIntegerKeyType(Type) || Type == bftDouble) return okNumber;
    if (Type == bftChar || Type == bftWideChar || Type == bftVarchar || Type == bftWideVarchar) return okText;
    return okOther;
}

bool TCVXAOJoin::SameOnEveryPair(TCVXExprNode& Node) {
    const std::type_info& kind = typeid(Node);
    if (kind == typeid(TCVXExprNodeConst)) return true;
    if (kind == typeid(TCVXExprNodeSubquery)) {
        auto& subquery = static_cast<TCVXExprNodeSubquery&>(Node);
        return subquery.Role() == TCVXExprNodeSubquery::TRole::Value && subquery.RunsOnce();
    }
    if (kind != typeid(TCVXExprNodeArithmetic) || Node.ChildCount() == 0) return false;
    switch (Node.Operator) {
        case doADD:
        case doSUB:
        case doMUL:
        case doDIV: break;
        default: return false;
    }
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (!SameOnEveryPair(Node.Child(i))) return false;
    return true;
}

bool TCVXAOJoin::NumberComparison(TCVXExprNode& Node) {
    if (!IsPlainComparison(Node)) return false;
    // Numbers against numbers, or texts against texts (no conversion between them).
    const TOperandKind left = OperandKind(Node.Child(0)), right = OperandKind(Node.Child(1));
    if (left == okOther || right == okOther) return false;
    return !((left == okNumber && right == okText) || (left == okText && right == okNumber));
}

bool TCVXAOJoin::StartKeyedInnerBy(TCVXExprNodeComparison& Equality, TCVXExpression& Condition, bool KeyIsFilter) {
    TCVXExprNodeComparison* equality = &Equality;
    if (equality->Operator != doEQ || equality->ChildCount() != 2 || equality->FQuantifier != qUNDEFINED)
        return false;
    if (!FRightAO->IsAOTable() || (FRightAO->FilterExpr() && FRightAO.get() != FPairFilterTable) ||
        FRightAO->DistinctApplied())
        return false;
    TCVXTable* table = FRightAO->ResultDataset();
    TCVXCursor* c = table && table->Active() ? table->Handle() : nullptr;
    if (!c || table->Filtered() || c->IsViewRestricted() || !table->IndexFieldNames().empty()) return false;
    for (std::size_t side = 0; side < 2; ++side) {
        auto* field = dynamic_cast<TCVXExprNodeField*>(&equality->Child(side));
        if (!field || field->FGetFromParent || field->Record() != &ExprRecord()) continue;
        const std::int32_t own = field->FieldNo();
        if (own < 0 || own >= FieldCount() || !InnerIntegerKeyField(*FRightAO, own, table, *c)) continue;
        TCVXExprNode& value = equality->Child(1 - side);
        if (!KeyedInnerComputation(value) || !IsIntegerKeyType(AdvancedToBaseFieldType(value.GetDataType())))
            continue;
        TCVXIntegerArray fields;
        fields.Append(own);
        const TCVXIndexDef* index = InnerKeyIndex(*FRightAO, fields);
        TCVXTable* dataset = nullptr;
        std::int32_t fieldNo = -1;
        if (!index || !FRightAO->GetFieldDatsetAndFieldNo(FieldLink(own).FieldNo, dataset, fieldNo) || dataset != table)
            continue;
        // Read before the switch below: it may make the cursor's definitions anew.
        const bool unique = index->ColumnCount() == 1 && (index->Unique || index->Primary);
        const auto* current =
            c->IsIndexApplied() ? dynamic_cast<const TCVXIndexDef*>(c->IndexDefs.GetDefByObjectId(c->IndexID)) : nullptr;
        if (current != index) {
            if (!FKeyedInnerIndexSwitched) FKeyedInnerOldIndex = table->IndexName();
            FKeyedInnerIndexSwitched = true;
            table->SetIndexName(rtl::AnsiToUnicode(index->Name()));
            c = table->Active() ? table->Handle() : nullptr;
            if (!c || !c->IsIndexApplied() || c->IsViewRestricted()) return false;
        }
        FKeyedInnerValue = &value;
        FKeyedInnerFieldNo = fieldNo;
        FKeyedInnerKeyIsFilter = KeyIsFilter;
        FKeyedInnerUnique = unique;
        CompileKeyedInnerValue(value);
        FKeyedInner = true;
        return true;
    }
    return false;
}

void TCVXAOJoin::CompileKeyedInnerValue(TCVXExprNode& Value) {
    // The driving input is a stored table (or its stored result) standing on
    // the driving row, and every column the computation reads is one of that
    // table's, read as stored.
    TCVXAO& driving = *FLeftAO;
    TCVXTable* table = driving.ResultDataset();
    TCVXCursor* cursor = table && table->Active() ? table->Handle() : nullptr;
    if (!cursor || !(driving.IsAOTable() || driving.IsMaterialized())) return;
    const std::function<std::int32_t(const TCVXExprNodeField&)> fieldOf = [&](const TCVXExprNodeField& Field) {
        const std::int32_t no = Field.FieldNo();
        if (Field.FGetFromParent || Field.Record() != &ExprRecord() || no < 0 || no >= FieldCount())
            return std::int32_t(-1);
        const TCVXFieldLink& link = FieldLink(no);
        if (link.AO != &driving || link.IsExpression || link.Dataset) return std::int32_t(-1);
        const TCVXFieldLink& stored = driving.FieldLink(link.FieldNo);
        TCVXTable* dataset = nullptr;
        std::int32_t fieldNo = -1;
        if (stored.Dataset != table || stored.IsExpression ||
            !driving.GetFieldDatsetAndFieldNo(link.FieldNo, dataset, fieldNo) || dataset != table ||
            fieldNo != stored.FieldNo)
            return std::int32_t(-1);
        return fieldNo;
    };
    std::unique_ptr<TCVXStoredComparison> compiled = TCVXStoredComparison::CompileValue(Value, fieldOf, cursor->FieldDefs);
    // Whole numbers only: a DOUBLE key takes the nodes' way.
    if (!compiled || (compiled->ValueKind() != TCVXStoredComparison::TKind::Int32 &&
                      compiled->ValueKind() != TCVXStoredComparison::TKind::Int64))
        return;
    FKeyedInnerCompiled = std::move(compiled);
    FKeyedInnerDrivingTable = table;
}

bool TCVXAOJoin::KeyedInnerKeyFromRecord(bool& Null) {
    if (!FKeyedInnerCompiled) return false;
    const std::uint8_t* record = FKeyedInnerDrivingTable->CurrentRecordBytes();
    if (!record) return false;
    double unused = 0;
    switch (FKeyedInnerCompiled->Value(record, FKeyedInnerKey, unused)) {
        case TCVXStoredComparison::TAnswer::Yes: Null = false; break;
        case TCVXStoredComparison::TAnswer::Null: Null = true; break;
        // Where the nodes would raise, they are asked (and raise).
        default: return false;
    }
    ++ComputedKeysReadFromRecord;
    return true;
}

bool TCVXAOJoin::SeekKeyedInnerRun() {
    ++DrivingRowsSoughtByComputedKey;
    FKeyedInnerWhole = false;
    bool null = false;
    if (KeyedInnerKeyFromRecord(null)) {
        // A NULL equals no row.
        if (null) return false;
    } else {
        const TCVXVariant& value = FKeyedInnerValue->GetDataValue();
        if (value.IsNull()) return false;
        if (!IsIntegerKeyType(value.DataType())) {
            // Not the whole number the types promised: every inner row is a candidate.
            FKeyedInnerWhole = true;
            FRightAO->First();
            return !FRightAO->Eof();
        }
        FKeyedInnerKey = IntegerKeyValue(value);
    }
    TCVXTable& table = *FRightAO->ResultDataset();
    if (FKeyedInnerUnique) {
        const int shown = ShowUniqueKeyedInnerRow(table);
        if (shown >= 0) return shown == 1;
    }
    // A value beyond the column's range is no row's.
    if (!table.FindNearestIntegers(&FKeyedInnerKey, &FKeyedInnerFieldNo, 1)) return false;
    std::int64_t key = 0;
    return !FRightAO->Eof() && table.GetIntegerFieldValue(FKeyedInnerFieldNo, key) && key == FKeyedInnerKey;
}

int TCVXAOJoin::ShowUniqueKeyedInnerRow(TCVXTable& Table) {
    // The inner view is the whole table (a keyed join takes no other), so
    // the record holding the key is the row a search of the view would
    // land on; read by its key, neither the view is searched nor the row
    // read again to settle the dataset on it.
    const TCVXCursor* c = Table.Handle();
    if (!c || FKeyedInnerFieldNo < 0 || FKeyedInnerFieldNo >= c->FieldDefs.Count() || c->IsViewRestricted()) return -1;
    std::int64_t low = 0, high = 0;
    if (!GetIntegerTypeRange(c->FieldDefs.GetDef(FKeyedInnerFieldNo).BaseFieldType, low, high)) return -1;
    // A value beyond the column's range is no row's.
    if (FKeyedInnerKey < low || FKeyedInnerKey > high) return 0;
    int shown = -1;
    if (!FKeyedInnerLookUpRefused) {
        if (!FKeyedInnerLookUp) FKeyedInnerLookUp = std::make_unique<TCVXKeyLookUp>();
        shown = Table.ShowKeyRecord(*FKeyedInnerLookUp, FKeyedInnerFieldNo, FKeyedInnerKey);
        if (shown < 0) FKeyedInnerLookUpRefused = true;
        if (shown == 1) ++UniqueInnerKeysLookedUpKept;
    }
    if (shown < 0) {
        FKeyedInnerKeyValue.SetAsInt64(FKeyedInnerKey);
        shown = Table.ShowKeyRecord(FKeyedInnerFieldNo, FKeyedInnerKeyValue);
    }
    if (shown != 1) return shown;
    ++UniqueInnerRecordsReadByKey;
    std::int64_t key = 0;
    return Table.GetIntegerFieldValue(FKeyedInnerFieldNo, key) && key == FKeyedInnerKey ? 1 : 0;
}

void TCVXAOJoin::StartKeyedInnerRow() {
    FLinkCount = 0;
    FKeyedInnerNullGiven = false;
    FKeyedInnerInRun = SeekKeyedInnerRun();
}

void TCVXAOJoin::KeyedInnerNext() {
    bool step = !FFirstTimeCalled;
    if (FFirstTimeCalled) {
        FFirstTimeCalled = false;
        if (FLeftAO->Eof()) {
            FEof = true;
            return;
        }
        StartKeyedInnerRow();
    }
    for (;;) {
        if (step && FKeyedInnerInRun && FKeyedInnerUnique && !FKeyedInnerWhole) {
            // A unique key's run ends at its one row.
            FKeyedInnerInRun = false;
        } else if (step && FKeyedInnerInRun) {
            ++KeyedRunEndsRead;
            FRightAO->Next();
            std::int64_t key = 0;
            FKeyedInnerInRun = !FRightAO->Eof() &&
                               (FKeyedInnerWhole ||
                                (FRightAO->ResultDataset()->GetIntegerFieldValue(FKeyedInnerFieldNo, key) &&
                                 key == FKeyedInnerKey));
        }
        step = true;
        if (FKeyedInnerInRun) {
            // A cross join's filter tests the pair above it; the inner
            // table's own filter is tested here, on the rows sought.
            if (FJoinType == ajtCross) {
                if (!FPairFilterTable || KeyedInnerRowKept()) return;
                continue;
            }
            // A LEFT join's ON that is the key's equality alone holds on
            // every row of a whole-number key's run: not tested again.
            const bool met = FKeyedInnerKeyIsOn && !FKeyedInnerWhole && !FPairFilterTable && !FInnerOnTest;
            if (met) ++KeyedPairsTakenUntested;
            if (met || PairMatches()) {
                ++FLinkCount;
                return;
            }
            continue;
        }
        if (DrivingRowDone(FKeyedInnerNullGiven)) return;
        StartKeyedInnerRow();
        step = false;
    }
}

bool TCVXAOJoin::GatherKeyedInnerKept() {
    // The pairs read one by one test the filter on every inner row for the
    // first driving row. Tested so here, before a single pair: where no row
    // raises, the rows it keeps are all the keys' runs may give; where one
    // raises, the join is left to the pairs, which raise it as before (or
    // not, without a driving row), in their own order.
    TCVXAO& inner = *FRightAO;
    try {
        for (inner.First(); !inner.Eof(); inner.Next()) {
            if (!FPairFilterTable->CurrentRowMatches()) continue;
            const std::uint64_t id = KeyedInnerRecordID();
            // (A row shown without its record's ID leaves the pairs to be tested.)
            if (id == ~std::uint64_t(0)) {
                FKeyedInnerKept.clear();
                return false;
            }
            FKeyedInnerKept.insert(id);
        }
    } catch (const ECVXException&) {
        FKeyedInnerKept.clear();
        return false;
    }
    FKeyedInnerKeptGathered = true;
    ++KeyedInnerFiltersTestedOnce;
    return true;
}

std::uint64_t TCVXAOJoin::KeyedInnerRecordID() {
    FRightAO->ResultDataset()->GetBookmark(FKeyedInnerBookmark);
    // (The record's ID, then its flag.)
    if (FKeyedInnerBookmark.size() < sizeof(TCVXPageItemID)) return ~std::uint64_t(0);
    TCVXPageItemID id;
    std::memcpy(&id, FKeyedInnerBookmark.data(), sizeof id);
    return (std::uint64_t(std::uint32_t(id.PageNo)) << 16) | id.PageItemNo;
}

bool TCVXAOJoin::KeyedInnerRowKept() {
    if (!FKeyedInnerKeptGathered) return FPairFilterTable->CurrentRowMatches();
    const std::uint64_t id = KeyedInnerRecordID();
    return id != ~std::uint64_t(0) && FKeyedInnerKept.count(id) != 0;
}

}  // namespace dbengine
