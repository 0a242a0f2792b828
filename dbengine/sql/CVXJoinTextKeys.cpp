// Joins on a text column that seek each driving row's text in the inner
// table's index (TCVXAOJoin::FTextSought, see CVXJoinOperators.h).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <typeinfo>

#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

// A stored index led by the single-byte text column FieldNo of the cursor,
// in the order and with the case of a join's comparison (ascending,
// case-sensitive): its entries of one kept prefix stand together. The one
// applied to the cursor where it is such; null where there is none.
const TCVXIndexDef* TextKeyIndex(TCVXCursor& C, std::int32_t FieldNo) {
    const rtl::String column = rtl::UpperCaseW(rtl::AnsiToUnicode(C.FieldDefs.GetDef(FieldNo).Name()));
    const auto fits = [&](const TCVXIndexDef* Def) {
        if (!Def || Def->Temporary || Def->ColumnCount() < 1) return false;
        const TCVXIndexColumn& first = Def->GetIndexColumn(0);
        return !first.Descending && !first.CaseInsensitive && rtl::UpperCaseEqualsW(first.FieldName, column);
    };
    const auto* current =
        C.IsIndexApplied() ? dynamic_cast<const TCVXIndexDef*>(C.IndexDefs.GetDefByObjectId(C.IndexID)) : nullptr;
    if (fits(current)) return current;
    for (std::int32_t i = 0; i < C.IndexDefs.Count(); ++i)
        if (fits(&C.IndexDefs.GetIndexDef(i))) return &C.IndexDefs.GetIndexDef(i);
    return nullptr;
}

}  // namespace

bool TCVXAOJoin::TextKeyShape() {
    if (!FFieldsLink || FFields1.ItemCount() != 1 || FFields2.ItemCount() != 1 ||
        (FJoinType != ajtInner && FJoinType != ajtLeftOuter) || !FLeftAO || !FRightAO || IntegerJoinKeys())
        return false;
    // A CHAR column's values may stand padded; a VARCHAR's are as given.
    return AdvancedToBaseFieldType(FieldLink(FFields1[0]).FieldType) == bftVarchar &&
           AdvancedToBaseFieldType(FieldLink(FFields2[0]).FieldType) == bftVarchar;
}

std::int32_t TCVXAOJoin::InnerTextKeyField(TCVXTable*& Table, TCVXCursor*& Cursor) {
    Table = FRightAO->ResultDataset();
    Cursor = Table && Table->Active() ? Table->Handle() : nullptr;
    if (!Cursor) return -1;
    const TCVXFieldLink& link = FieldLink(FFields2[0]);
    if (link.AO != FRightAO.get() || link.IsExpression || link.Dataset) return -1;
    TCVXTable* dataset = nullptr;
    std::int32_t fieldNo = -1;
    if (!FRightAO->GetFieldDatsetAndFieldNo(link.FieldNo, dataset, fieldNo) || dataset != Table || fieldNo < 0 ||
        fieldNo >= Cursor->FieldDefs.Count())
        return -1;
    const TCVXFieldDef& field = Cursor->FieldDefs.GetDef(fieldNo);
    return field.BaseFieldType == bftVarchar && field.MemoryDataSize > 0 ? fieldNo : -1;
}

bool TCVXAOJoin::CanSeekTextInnerLater(TCVXAO& Driving, TCVXAO& Inner) {
    if (&Inner != FRightAO.get() || !TextKeyShape()) return false;
    if (!IsFilteredTableToSort(&Driving) && !dynamic_cast<TCVXAOJoin*>(&Driving)) return false;
    if (typeid(Inner) != typeid(TCVXAOTable) || !Inner.FilterExpr() || Inner.HasSetResultFields() ||
        Inner.DistinctApplied())
        return false;
    TCVXTable* table = nullptr;
    TCVXCursor* c = nullptr;
    const std::int32_t fieldNo = InnerTextKeyField(table, c);
    const TCVXIndexDef* index = fieldNo >= 0 && !c->IsViewRestricted() ? TextKeyIndex(*c, fieldNo) : nullptr;
    if (!index) return false;
    // (See StartTextSoughtInner: such an index is sought at any count.)
    const std::int32_t kept = index->GetIndexColumn(0).MaxIndexedSize;
    FTextInnerCut = kept > 0 && kept < c->FieldDefs.GetDef(fieldNo).MemoryDataSize;
    return true;
}

bool TCVXAOJoin::StartTextSoughtInner() {
    FTextSought = false;
    if (!TextKeyShape()) return false;
    // The ways of reading chosen at Execute stay as they are (but an inner
    // table's filter tested on the pairs, which Execute chose for this way);
    // a join that gives each driving row once (its first pair) stays the merge's.
    if (FLookUpInner || FKeyedInner || FUnsortedDriving || (FPairFilterTable && FPairFilterTable != FRightAO.get()) ||
        FCountedRuns || FListedRuns || DistinctOfDrivingRowsOnly())
        return false;
    if (typeid(*FRightAO) != typeid(TCVXAOTable) || (FRightAO->FilterExpr() && FPairFilterTable != FRightAO.get()) ||
        FRightAO->DistinctApplied() || FRightAO->HasSetResultFields())
        return false;
    TCVXTable* table = nullptr;
    TCVXCursor* c = nullptr;
    const std::int32_t fieldNo = InnerTextKeyField(table, c);
    if (fieldNo < 0 || table->Filtered() || c->IsViewRestricted() || !table->IndexFieldNames().empty()) return false;
    TCVXAO& driving = *FLeftAO;
    std::int64_t drivingRows = 0;
    if (driving.IsMaterialized())
        drivingRows = driving.RecordCount();
    else if (IsKeyedView(driving))
        drivingRows = 1;
    else
        return false;
    const TCVXIndexDef* index = TextKeyIndex(*c, fieldNo);
    if (!index) return false;
    const TCVXFieldDef& field = c->FieldDefs.GetDef(fieldNo);
    const auto* current =
        c->IsIndexApplied() ? dynamic_cast<const TCVXIndexDef*>(c->IndexDefs.GetDefByObjectId(c->IndexID)) : nullptr;
    // As the index's keys are made: a text longer than MaxIndexedSize keeps
    // that many bytes, and keys that keep none order every value by its
    // record alone (one run: no seek gains anything).
    const std::int32_t kept = index->GetIndexColumn(0).MaxIndexedSize;
    const bool cut = kept >= 0 && kept < field.MemoryDataSize;
    if (cut && kept == 0) return false;
    // A seek per driving row against the merge's sort of the driving rows
    // and walk of the whole inner table: it pays where the driving rows,
    // counted already, are fewer than the inner ones (see kTextSparseInner).
    // Through an index that cuts texts, at any count: its runs of one kept
    // prefix come in the order of the prefixes, not of the full texts, so
    // the merge compares such a column by its kept bytes' primary weights
    // only and tests each pair of a run for equal texts (FMergeClassColumn),
    // reading every driving row of a run against all of the run.
    if (!cut && static_cast<std::int64_t>(table->RecordCount()) < kTextSparseInner * drivingRows) return false;
    // Read before the switch below: it may make the cursor's definitions anew.
    const std::int32_t size = field.MemoryDataSize;
    const bool unique = index->ColumnCount() == 1 && (index->Unique || index->Primary);
    if (current != index) {
        const rtl::String old = table->IndexName();
        table->SetIndexName(rtl::AnsiToUnicode(index->Name()));
        c = table->Active() ? table->Handle() : nullptr;
        if (!c || !c->IsIndexApplied() || c->IsViewRestricted()) {
            // The merge reads the inner rows in the order it asked for.
            table->SetIndexName(old);
            return false;
        }
        if (!FKeyedInnerIndexSwitched) FKeyedInnerOldIndex = old;
        FKeyedInnerIndexSwitched = true;
    }
    FTextSoughtFieldNo = fieldNo;
    FTextSoughtSize = size;
    FTextSoughtKept = cut ? kept : 0;
    FTextSoughtUnique = unique;
    // The comparison of each pair reads both values through the links (no
    // whole-number key of an earlier run).
    FIntegerKeys = false;
    FInnerKeyTable = nullptr;
    FInnerKeyFieldNos.clear();
    FDrivingKeyTable = nullptr;
    FDrivingKeyFieldNos.clear();
    FTextSought = true;
    return true;
}

int TCVXAOJoin::TextRunPlace() {
    const std::uint8_t* record = FRightAO->ResultDataset()->CurrentRecordBytes();
    const TCVXCursor* c = FRightAO->ResultDataset()->Handle();
    if (!record || !c) return -1;
    // NULLs stand first in the index.
    if (IsFieldNull(record, FTextSoughtFieldNo)) return -1;
    const TCVXFieldDef& field = c->FieldDefs.GetDef(FTextSoughtFieldNo);
    const auto* text = reinterpret_cast<const char*>(record + field.MemoryOffset);
    std::size_t length = strnlen(text, static_cast<std::size_t>(FTextSoughtSize));
    if (FTextSoughtKept > 0) length = std::min(length, static_cast<std::size_t>(FTextSoughtKept));
    // As the index compares the kept bytes of two keys.
    return rtl::CompareTextA(std::string_view(text, length), FTextSoughtPrefix, false);
}

bool TCVXAOJoin::SeekTextRun() {
    ++DrivingRowsSoughtByText;
    FTextSoughtWhole = false;
    ForgetDrivingKey();
    const TCVXVariant& value = *DrivingKey(false).front();
    // A NULL equals no row.
    if (value.IsNull()) return false;
    const auto* text = value.DataType() == bftVarchar ? static_cast<const char*>(value.pData()) : nullptr;
    bool sought = false;
    if (text) {
        std::size_t length = strnlen(text, static_cast<std::size_t>(std::max(value.DataSize(), 0)));
        if (FTextSoughtKept > 0) length = std::min(length, static_cast<std::size_t>(FTextSoughtKept));
        FTextSoughtKeptWhole = FTextSoughtKept == 0 || length < static_cast<std::size_t>(FTextSoughtKept);
        FTextSoughtPrefix.assign(text, length);
        sought = FRightAO->ResultDataset()->FindNearestText(FTextSoughtFieldNo, text, length);
    }
    if (!sought) {
        // Not a text the index can be asked for: every inner row is a candidate.
        FTextSoughtWhole = true;
        FRightAO->First();
        return !FRightAO->Eof();
    }
    // The search lands on the run's first entry; entries below the driving
    // text's kept bytes (where it found none at or above them, the last
    // one) are stepped over.
    for (; !FRightAO->Eof(); FRightAO->Next()) {
        ++TextRunRowsRead;
        const int place = TextRunPlace();
        if (place == 0) return true;
        if (place > 0) return false;
    }
    return false;
}

void TCVXAOJoin::TextSoughtNext() {
    bool step = !FFirstTimeCalled;
    const auto start = [&] {
        FLinkCount = 0;
        FTextSoughtNullGiven = false;
        FTextSoughtInRun = SeekTextRun();
    };
    if (FFirstTimeCalled) {
        FFirstTimeCalled = false;
        if (FLeftAO->Eof()) {
            FEof = true;
            return;
        }
        start();
    }
    for (;;) {
        if (step && FTextSoughtInRun && FTextSoughtUnique && FTextSoughtKeptWhole && !FTextSoughtWhole) {
            FTextSoughtInRun = false;
        } else if (step && FTextSoughtInRun) {
            FRightAO->Next();
            ++TextRunRowsRead;
            FTextSoughtInRun = !FRightAO->Eof() && (FTextSoughtWhole || TextRunPlace() == 0);
        }
        step = true;
        if (FTextSoughtInRun) {
            // Entries of one kept prefix may hold other texts: each pair is
            // tested with the join's own comparison, as the merge tests it.
            CompareDrivenKeys(false);
            if (PairMatches()) {
                ++FLinkCount;
                return;
            }
            continue;
        }
        if (DrivingRowDone(FTextSoughtNullGiven)) return;
        start();
        step = false;
    }
}

}  // namespace dbengine
