/*
 * Supplies the parts shared by index implementations: default behaviour for the base index, the
 * switch for the factory that makes index objects, and comparisons of memory records. Base
 * CreateIndex and OpenIndex only keep a private copy of the definition, which GetIndexEntrySize
 * reads later, while FindFirstRecord leaves the search to the virtual FindRecord. A factory must
 * be set before the first index is made, because the fallback one throws. Both record comparisons
 * expect the NULL bits at the start of the buffer and each value at its field's MemoryOffset.
 */
#include "dbengine/core/CVXIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXIndexManager.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXVariant.h"

namespace dbengine {

std::uint64_t ChangedFields(const TCVXFieldDefs& Defs, const std::uint8_t* A, const std::uint8_t* B,
                            std::uint64_t Fields) {
    std::uint64_t changed = 0;
    const std::int32_t count = Defs.Count();
    const auto differs = [&](std::int32_t No) {
        const TCVXFieldDef& def = Defs.GetDef(No);
        const bool null = IsBitSet(No, A);
        // A BLOB is reported before its NULL state counts, so even two NULL BLOBs are changed. In
        // other fields two NULLs are equal, whatever bytes lie under them.
        if (null != IsBitSet(No, B) || IsBLOBFieldType(def.BaseFieldType)) return true;
        if (null) return false;
        const std::uint8_t* a = A + def.MemoryOffset;
        const std::uint8_t* b = B + def.MemoryOffset;
        // The usual key fields are whole numbers: compared as one word each.
        switch (def.MemoryDataSize) {
            case 4: {
                std::uint32_t x, y;
                std::memcpy(&x, a, 4);
                std::memcpy(&y, b, 4);
                return x != y;
            }
            case 8: {
                std::uint64_t x, y;
                std::memcpy(&x, a, 8);
                std::memcpy(&y, b, 8);
                return x != y;
            }
            default:
                return std::memcmp(a, b, static_cast<std::size_t>(def.MemoryDataSize)) != 0;
        }
    };
    // Only the fields asked about are looked at: an update asks about its indexes' few.
    for (std::uint64_t left = Fields & ~FieldMaskBit(63); left != 0; left &= left - 1) {
        const auto no = static_cast<std::int32_t>(std::countr_zero(left));
        if (no < count && differs(no)) changed |= FieldMaskBit(no);
    }
    // One difference among the fields from 63 on settles their shared bit, so the rest need no
    // look.
    if ((Fields & FieldMaskBit(63)) != 0)
        for (std::int32_t no = 63; no < count; ++no)
            if (differs(no)) {
                changed |= FieldMaskBit(no);
                break;
            }
    return changed;
}

TCVXIndex::TCVXIndex(TCVXBaseIndexManager& IndexManager)
    : FIndexDef(std::make_unique<TCVXIndexDef>()), FIndexManager(IndexManager) {}

TCVXIndex::~TCVXIndex() = default;

void TCVXIndex::CreateIndex(TCVXCursor* Cursor, ICVXTableScan& Records, const TCVXIndexDef& aIndexDef) {
    (void)Cursor;
    (void)Records;
    // A caller may pass this index's own definition, which must not be assigned to itself.
    if (&aIndexDef != FIndexDef.get()) FIndexDef->Assign(aIndexDef);
}

void TCVXIndex::OpenIndex(const TCVXIndexDef& aIndexDef) {
    if (&aIndexDef != FIndexDef.get()) FIndexDef->Assign(aIndexDef);
}

bool TCVXIndex::FindFirstRecord(std::int32_t SessionID, const TCVXScanSearchCondition& Condition,
                                TCVXPageItemID& RecordID, TCVXIndexPositionCache* IndexPositionCache,
                                std::int32_t TableState, std::int32_t* EqualRun) {
    (void)IndexPositionCache;
    (void)TableState;
    if (EqualRun) *EqualRun = -1;
    // The search state lives for this call only: restarting forward with no end condition yields
    // the first match, and nothing is kept for a next step.
    std::unique_ptr<TCVXIndexSearchInfo> info = CreateSearchInfo();
    return FindRecord(SessionID, true, true, &Condition, nullptr, nullptr, RecordID, *info);
}

std::int32_t TCVXIndex::GetIndexEntrySize() {
    const TCVXBaseFieldManager* fields = FIndexManager.TableData().FieldManager();
    // The NULL flags are estimated at one bit per column, rounded up to bytes: 3 columns give 6 +
    // 1 = 7, 9 columns give 6 + 2 = 8. A column whose field is not found adds nothing more.
    std::int32_t size = 6 + (FIndexDef->ColumnCount() + 7) / 8;
    for (std::int32_t i = 0; i < FIndexDef->ColumnCount(); ++i) {
        const TCVXIndexColumn& column = FIndexDef->GetIndexColumn(i);
        const TCVXFieldDef* def =
            fields ? fields->FieldDefs().GetFieldDefByName(rtl::UnicodeToAnsi(column.FieldName)) : nullptr;
        if (!def) continue;
        std::int32_t n = def->DiskDataSize;
        // A string of 50 stored bytes indexed to 20 counts 20; a MaxIndexedSize of 0 sets no
        // limit.
        if (IsStringFieldType(def->BaseFieldType) && column.MaxIndexedSize > 0) n = std::min(n, column.MaxIndexedSize);
        size += n;
    }
    return size;
}

namespace {

class TNullIndexFactory : public ICVXIndexFactory {
public:
    std::unique_ptr<TCVXIndex> NewIndex(TCVXBaseIndexManager&, TCVXIndexType) override {
        throw ECVXException(30339, "The method '%s' not overrided in class '%s'",
                            {"NewIndex", "TCVXNullIndexFactory"});
    }
};

ICVXIndexFactory*& CurrentFactory() {
    // Being local to the function, the pointer is ready even when a factory is registered during
    // static initialisation.
    static ICVXIndexFactory* factory = nullptr;
    return factory;
}

}  // namespace

ICVXIndexFactory& IndexFactory() {
    static TNullIndexFactory null;
    ICVXIndexFactory* f = CurrentFactory();
    return f ? *f : null;
}

void SetIndexFactory(ICVXIndexFactory* Factory) { CurrentFactory() = Factory; }

bool SearchConditionHolds(TCVXSearchCondition Condition, int Comparison) {
    // With record key 5 against condition key 7 the comparison is negative, so scLower and
    // scLowerEqual hold.
    switch (Condition) {
        case scEqual: return Comparison == 0;
        case scLower: return Comparison < 0;
        case scGreater: return Comparison > 0;
        case scLowerEqual: return Comparison <= 0;
        case scGreaterEqual: return Comparison >= 0;
        default: return false;
    }
}

int CompareRecordBuffersByIndexDef(const TCVXFieldDefs& FieldDefs, const TCVXIndexDef& IndexDef,
                                   const std::uint8_t* Buffer1, const std::uint8_t* Buffer2,
                                   std::int32_t IndexFieldCount) {
    // Columns are compared from the left and the first difference decides. A count above the
    // column count is cut down, and a count of 0 makes any two buffers equal.
    const std::int32_t n = std::min(IndexFieldCount, IndexDef.ColumnCount());
    for (std::int32_t i = 0; i < n; ++i) {
        const TCVXIndexColumn& column = IndexDef.GetIndexColumn(i);
        const rtl::AnsiString name = rtl::UnicodeToAnsi(column.FieldName);
        const std::int32_t fieldNo = FieldDefs.GetDefNumberByName(name);
        if (fieldNo < 0) throw ECVXException(10323, "Cannot find field %s", {rtl::U8(column.FieldName)});
        const TCVXFieldDef& field = FieldDefs.GetDef(fieldNo);
        const bool caseInsensitive = column.CaseInsensitive && IsStringFieldType(field.BaseFieldType);
        int c = CompareValuesSign(Buffer1 + field.MemoryOffset, Buffer2 + field.MemoryOffset, field.BaseFieldType,
                                  field.BaseFieldType, IsBitSet(fieldNo, Buffer1), IsBitSet(fieldNo, Buffer2), -1,
                                  caseInsensitive);
        // The reversal covers NULLs too: NULL comes first in an ascending column and last in a
        // descending one.
        if (column.Descending) c = -c;
        if (c != 0) return c;
    }
    return 0;
}

}  // namespace dbengine
