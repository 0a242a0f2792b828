// GROUP BY and aggregates without GROUP BY in one pass over a table's stored
// records (see TCVXAOGroupBy::StoredPassFits): only the bytes of the group
// and aggregated columns are read, no record is converted, no value goes
// through a variant per row, and the groups are found through a hash of
// their whole-number keys (a double key as a number in the doubles'
// order). The groups come out in group-key order (NULL
// first), as the index of that order would give them; a group's row is its
// last stored row (the group columns are all the row can show). A
// single-byte text key takes part as the number of its text among the
// texts the pass has met, which groups equal bytes; the pass gives way to
// the general grouping where the order of texts would make other groups.
// A table's WHERE is judged by the pass itself, on the stored bytes where
// they settle it and on the converted record otherwise, as the table's
// search would judge it; a WHERE an index range serves is left to that range.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>

#include "dbengine/core/CVXCursor.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXExprNodes.h"
#include "dbengine/sql/CVXGrouping.h"
#include "dbengine/sql/CVXIndexOrder.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/sql/CVXSubquery.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

bool IsStoredWholeNumber(TCVXBaseFieldType Type) {
    std::int64_t low = 0, high = 0;
    return GetIntegerTypeRange(Type, low, high);
}

bool IsStoredGroupKey(TCVXBaseFieldType Type) {
    return IsStoredWholeNumber(Type) || Type == bftVarchar || Type == bftDouble;
}

// A double key as a signed number whose order is the doubles' order: -0 is
// 0 (one group, as values they are equal). False for NaN, which the general
// way places.
bool OrderedDoubleKey(const std::uint8_t* Bytes, std::int64_t& Key) {
    double v;
    std::memcpy(&v, Bytes, sizeof v);
    if (std::isnan(v)) return false;
    Key = static_cast<std::int64_t>(OrderedDoubleBits(v) ^ (std::uint64_t(1) << 63));
    return true;
}

// Groups the pass keeps at most (some 40 bytes a group with one aggregate);
// past them it gives way to the other ways of grouping.
constexpr std::size_t kMaxStoredGroups = std::size_t(1) << 22;

// The aggregate nodes of a tree; False when it holds a subquery (whose own
// aggregates are not this grouping's).
bool CollectStoredAggregateNodes(TCVXExprNode& Node, std::vector<TCVXExprNodeAggregated*>& Nodes) {
    if (dynamic_cast<TCVXExprNodeSubquery*>(&Node)) return false;
    if (auto* aggregate = dynamic_cast<TCVXExprNodeAggregated*>(&Node)) {
        Nodes.push_back(aggregate);
        return true;
    }
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (!CollectStoredAggregateNodes(Node.Child(i), Nodes)) return false;
    return true;
}

// The aggregates the pass computes itself: COUNT(*), or COUNT, SUM, AVG,
// MIN and MAX of a plain column of the input, without DISTINCT but for COUNT.
bool IsStoredAggregate(const TCVXExprNodeAggregated& Node) {
    if (Node.distinct && Node.Operator != doCOUNT) return false;
    if (Node.Operator == doCOUNTALL) return true;
    switch (Node.Operator) {
        case doCOUNT:
        case doSUM:
        case doAVG:
        case doMIN:
        case doMAX: break;
        default: return false;
    }
    if (Node.ChildCount() != 1) return false;
    const auto* field = dynamic_cast<const TCVXExprNodeField*>(&Node.Child(0));
    return field && !field->FGetFromParent;
}

// A HAVING that reads aggregates, constants and operators over them only:
// it is judged before the group's row is shown.
bool ReadsAggregatesOnly(const TCVXExprNode& Node) {
    if (dynamic_cast<const TCVXExprNodeAggregated*>(&Node)) return true;
    if (!dynamic_cast<const TCVXExprNodeConst*>(&Node) && !dynamic_cast<const TCVXExprNodeComparison*>(&Node) &&
        !dynamic_cast<const TCVXExprNodeBoolean*>(&Node) && !dynamic_cast<const TCVXExprNodeArithmetic*>(&Node))
        return false;
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (!ReadsAggregatesOnly(Node.Child(i))) return false;
    return true;
}

// The (group, value) pairs a COUNT(DISTINCT) has taken, a value as the
// pass keys it (a text as its number among the pass's texts): open
// addressing, kept at most half full.
class TStoredDistinctPairs {
public:
    // True when the pair is new.
    bool Insert(std::uint32_t Group, std::int64_t Value) {
        if (FSlots.empty()) FSlots.resize(256);
        const std::size_t mask = FSlots.size() - 1;
        std::size_t i = HashOf(Group, Value) & mask;
        for (; FSlots[i].Used; i = (i + 1) & mask)
            if (FSlots[i].Group == Group && FSlots[i].Value == Value) return false;
        FSlots[i] = {Value, Group, true};
        if (++FSize * 2 > FSlots.size()) Grow();
        return true;
    }

private:
    struct TPair {
        std::int64_t Value = 0;
        std::uint32_t Group = 0;
        bool Used = false;
    };
    static std::size_t HashOf(std::uint32_t Group, std::int64_t Value) {
        const auto v = static_cast<std::uint64_t>(Value);
        return static_cast<std::size_t>(((v ^ (v >> 32) ^ (std::uint64_t(Group) << 20)) * 0x9E3779B97F4A7C15ull) >> 24);
    }
    void Grow() {
        std::vector<TPair> bigger(FSlots.size() * 2);
        const std::size_t mask = bigger.size() - 1;
        for (const TPair& p : FSlots) {
            if (!p.Used) continue;
            std::size_t i = HashOf(p.Group, p.Value) & mask;
            while (bigger[i].Used) i = (i + 1) & mask;
            bigger[i] = p;
        }
        FSlots.swap(bigger);
    }
    std::vector<TPair> FSlots;
    std::size_t FSize = 0;
};

// MIN or MAX taking V: the first value, then only a strictly lower (higher)
// one, as the general accumulation keeps the first of equal values.
template <class T>
void TakeStoredExtreme(TCVXDataOperator Op, bool First, T V, T& Into) {
    if (First || (Op == doMIN ? V < Into : V > Into)) Into = V;
}

}  // namespace

namespace {

// Whether Filter holds a whole-number field to the rows of a subquery
// ("field IN (SELECT ...)", see ICVXRecordCondition::KeySetPart) that are
// few against the table, and an index leads with the field: the table's
// search then lists the records of those keys from the index, where a pass
// would read every record. (Asked at a run: it gathers the subquery's rows,
// which the filter keeps for that run.)
bool FewKeysAnIndexLists(TCVXCursor& Cursor, ICVXRecordCondition& Filter) {
    // About the entries a descent reads, as the search weighs a key against a pass.
    constexpr std::int64_t kEntriesPerKey = 64;
    ICVXRecordCondition::TKeySetPart part;
    if (!Filter.KeySetPart(part, false) || part.FieldNo < 0 || part.FieldNo >= Cursor.FieldDefs.Count()) return false;
    const std::u16string field = rtl::AnsiToUnicode(Cursor.FieldDefs.GetDef(part.FieldNo).Name());
    bool indexed = false;
    for (std::int32_t i = 0; i < Cursor.IndexDefs.Count() && !indexed; ++i) {
        const TCVXIndexDef& index = Cursor.IndexDefs.GetIndexDef(i);
        indexed = !index.Temporary && index.ColumnCount() > 0 && rtl::SameUpperCaseW(field, index.GetIndexColumn(0).FieldName);
    }
    // (The stored count: the cursor's own would run its filter to count.)
    auto* local = dynamic_cast<TCVXLocalCursor*>(&Cursor);
    if (!indexed || !local || !local->TableData || !Filter.KeySetPart(part, true)) return false;
    return !part.NullMeets &&
           static_cast<std::int64_t>(part.Keys.size()) * kEntriesPerKey < local->TableData->StoredRecordCount();
}

}  // namespace

bool StoredWalkAllowed(const TCVXAO& Input, TCVXTable& Table, TCVXCursor& Cursor, bool Running) {
    if (Table.Filtered() || Cursor.FilterExpression || Cursor.FilterRecord || Cursor.IsRangeApplied() ||
        Cursor.IsDistinctApplied())
        return false;
    ICVXRecordCondition* filter = Cursor.SQLFilterExpression;
    if (!filter) return !Running || !Input.FilterExpr();
    if (!Input.FilterExpr() || filter->IsEmpty()) return false;
    if (Running && FewKeysAnIndexLists(Cursor, *filter)) return false;
    if (!Running || FilterRanges(Cursor, {}) == TCVXFilterRanges::None) return true;
    // An index range the table's search would not take (IS NOT NULL or a
    // bound that most keys pass) leaves the pass as cheap as the search.
    auto* local = dynamic_cast<TCVXLocalCursor*>(&Cursor);
    return local && local->TableData && local->TableData->SearchReadsEveryRecord(Cursor);
}

std::int64_t TCVXAOGroupBy::TStoredTexts::Number(const std::uint8_t* Data, std::int32_t Size) {
    const std::size_t length = strnlen(reinterpret_cast<const char*>(Data), static_cast<std::size_t>(Size));
    if (length == 0) return -1;
    // Eight bytes a step (the last step's missing bytes as zeros, which no
    // text holds); the top half of the mixed value chooses the slot.
    constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = length * kMix;
    std::size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, Data + at, sizeof word);
        h = (h ^ word) * kMix;
    }
    if (at < length) {
        std::uint64_t word = 0;
        std::memcpy(&word, Data + at, length - at);
        h = (h ^ word) * kMix;
    }
    h ^= h >> 29;
    const auto hash = static_cast<std::uint32_t>((h * kMix) >> 32);
    if (FSlots.empty()) FSlots.resize(1024);
    const std::size_t mask = FSlots.size() - 1;
    std::size_t i = hash & mask;
    for (; FSlots[i].Number != kNoText; i = (i + 1) & mask) {
        if (FSlots[i].Hash != hash) continue;
        const std::size_t number = FSlots[i].Number;
        const std::size_t start = FStarts[number];
        if (FStarts[number + 1] - start == length && std::memcmp(FBytes.data() + start, Data, length) == 0)
            return static_cast<std::int64_t>(number);
    }
    const std::size_t number = Count();
    if (number >= kNoText) return -1;
    FBytes.insert(FBytes.end(), Data, Data + length);
    FStarts.push_back(FBytes.size());
    FLongest = std::max(FLongest, length);
    FSlots[i] = {hash, static_cast<std::uint32_t>(number)};
    if (Count() * 2 > FSlots.size()) Grow();
    return static_cast<std::int64_t>(number);
}

void TCVXAOGroupBy::TStoredTexts::Grow() {
    std::vector<TSlot> bigger(FSlots.size() * 2);
    const std::size_t mask = bigger.size() - 1;
    for (const TSlot& slot : FSlots) {
        if (slot.Number == kNoText) continue;
        std::size_t i = slot.Hash & mask;
        while (bigger[i].Number != kNoText) i = (i + 1) & mask;
        bigger[i] = slot;
    }
    FSlots.swap(bigger);
}

namespace {

// Groups of one key from which on OrderStoredGroups sorts by the keys' bytes.
constexpr std::size_t kRadixSortedGroups = 4096;

// Groups.Order: the groups in group-key order, NULL first, as the index of
// that order would give them; texts already hold their places in it.
template <class TGroups>
void OrderStoredGroups(TGroups& Groups) {
    const std::size_t keyCount = Groups.KeyCount;
    Groups.Order.resize(Groups.LastRows.size());
    if (keyCount == 1) {
        // One key: the keys are sorted beside their group numbers, which
        // spares the comparison two lookups a side (many groups made the
        // sort a third of the grouping).
        struct TKeyed {
            std::uint8_t NotNull;
            std::int64_t Key;
            std::uint32_t Group;
        };
        std::vector<TKeyed> keyed(Groups.Order.size());
        for (std::uint32_t g = 0; g < keyed.size(); ++g)
            keyed[g] = {static_cast<std::uint8_t>(Groups.KeyNulls[g] ? 0 : 1), Groups.Keys[g], g};
        const auto before = [](const TKeyed& A, const TKeyed& B) {
            return A.NotNull != B.NotNull ? A.NotNull < B.NotNull : A.Key < B.Key;
        };
        // Groups read from an ascending index come in order already.
        if (std::is_sorted(keyed.begin(), keyed.end(), before)) {
            for (std::size_t at = 0; at < keyed.size(); ++at) Groups.Order[at] = keyed[at].Group;
            return;
        }
        if (keyed.size() < kRadixSortedGroups) {
            std::sort(keyed.begin(), keyed.end(), before);
            for (std::size_t at = 0; at < keyed.size(); ++at) Groups.Order[at] = keyed[at].Group;
            return;
        }
        // Many groups: their keys (one group a key, so no two tie) are
        // sorted by their bytes, least significant first, passing over the
        // bytes every key shares; the NULL group goes first.
        struct TRadix {
            std::uint64_t Key;
            std::uint32_t Group;
        };
        std::vector<TRadix> from, to;
        from.reserve(keyed.size());
        std::size_t at = 0;
        for (const TKeyed& k : keyed) {
            if (!k.NotNull)
                Groups.Order[at++] = k.Group;
            else
                from.push_back({static_cast<std::uint64_t>(k.Key) ^ (std::uint64_t(1) << 63), k.Group});
        }
        std::uint64_t differing = 0;
        for (const TRadix& r : from) differing |= r.Key ^ from.front().Key;
        to.resize(from.size());
        for (unsigned shift = 0; shift < 64; shift += 8) {
            if (((differing >> shift) & 0xFF) == 0) continue;
            std::size_t counts[257] = {};
            for (const TRadix& r : from) ++counts[((r.Key >> shift) & 0xFF) + 1];
            for (std::size_t b = 1; b < 257; ++b) counts[b] += counts[b - 1];
            for (const TRadix& r : from) to[counts[(r.Key >> shift) & 0xFF]++] = r;
            from.swap(to);
        }
        for (const TRadix& r : from) Groups.Order[at++] = r.Group;
        return;
    }
    std::iota(Groups.Order.begin(), Groups.Order.end(), 0u);
    std::sort(Groups.Order.begin(), Groups.Order.end(), [&](std::uint32_t A, std::uint32_t B) {
        for (std::size_t k = 0; k < keyCount; ++k) {
            const std::size_t a = A * keyCount + k, b = B * keyCount + k;
            if (Groups.KeyNulls[a] != Groups.KeyNulls[b]) return Groups.KeyNulls[a] > Groups.KeyNulls[b];
            if (Groups.Keys[a] != Groups.Keys[b]) return Groups.Keys[a] < Groups.Keys[b];
        }
        return false;
    });
}

}  // namespace

bool TCVXAOGroupBy::StoredPassFits() const {
    // A table's WHERE is judged by the pass (StoredWalkAllowed); a join's is applied before its rows are written.
    const bool table = FLeftAO && FLeftAO->IsAOTable();
    if (FDistinctApplied || !FLeftAO || FLeftAO->DistinctApplied() ||
        !FLeftAO->ResultDataset() || (!table && !dynamic_cast<const TCVXAOJoin*>(FLeftAO.get())))
        return false;
    for (std::int32_t k = 0; k < FFields.ItemCount(); ++k)
        if (!IsStoredGroupKey(AdvancedToBaseFieldType(FieldLink(FFields[k]).FieldType))) return false;
    std::vector<TCVXExprNodeAggregated*> nodes;
    for (const TCVXFieldLink& link : FFieldLinks)
        if (link.Expr && link.Expr->Root() && !CollectStoredAggregateNodes(*link.Expr->Root(), nodes)) return false;
    if (FFilterExpr && FFilterExpr->Root() && !CollectStoredAggregateNodes(*FFilterExpr->Root(), nodes)) return false;
    return std::all_of(nodes.begin(), nodes.end(),
                       [](const TCVXExprNodeAggregated* n) { return IsStoredAggregate(*n); });
}

void TCVXAOGroupBy::TakeOrderOfJoinInput() {
    auto* join = dynamic_cast<TCVXAOJoin*>(FLeftAO.get());
    if (!join || FFields.ItemCount() == 0 || !StoredPassFits()) return;
    const rtl::TStringList* names = join->ResultIndexFieldsList();
    const rtl::TStringList* ascDesc = join->ResultIndexAscDescFieldsList();
    const rtl::TStringList* caseIns = join->ResultIndexCaseInsFieldsList();
    if (!names || names->Count() == 0 || !ascDesc || !caseIns) return;
    FTakenOrder = std::make_unique<rtl::TStringList>(*names);
    FTakenAscDesc = std::make_unique<rtl::TStringList>(*ascDesc);
    FTakenCase = std::make_unique<rtl::TStringList>(*caseIns);
    join->DropResultOrder();
    FKeyFieldNos.clear();
    FMaterializedInput = true;
    FStoredPass = true;
    FOnePass = true;
}

bool TCVXAOGroupBy::FindInputKeys() {
    FKeyFieldNos.clear();
    TCVXTable* table = FLeftAO->ResultDataset();
    for (std::int32_t k = 0; k < FFields.ItemCount(); ++k) {
        TCVXTable* dataset = nullptr;
        std::int32_t fieldNo = -1;
        if (!FLeftAO->GetFieldDatsetAndFieldNo(FieldLink(FFields[k]).FieldNo, dataset, fieldNo) || !dataset ||
            dataset != table) {
            FKeyFieldNos.clear();
            return false;
        }
        FKeyFieldNos.push_back(fieldNo);
    }
    return true;
}

bool TCVXAOGroupBy::CanScanStoredRecords(TCVXTable& Table) const {
    TCVXCursor* c = Table.Active() ? Table.Handle() : nullptr;
    // The table's WHERE may still be on the cursor from an earlier run.
    if (!c || !FLeftAO || !StoredWalkAllowed(*FLeftAO, Table, *c, false)) return false;
    TStoredWalkFilter filter(*c);
    TCVXGetRecordResult result = grrOK;
    return c->ScanStoredRecords([](const TCVXFieldDefs&, const TCVXPageItemID&, const std::uint8_t*) { return false; },
                                result);
}

bool TCVXAOGroupBy::CollectStoredAggregates(TCVXCursor& Cursor) {
    FStoredAggregates.clear();
    std::vector<TCVXExprNodeAggregated*> nodes;
    for (TCVXFieldLink& link : FFieldLinks)
        if (link.Expr && link.Expr->Root() && !CollectStoredAggregateNodes(*link.Expr->Root(), nodes)) return false;
    if (FFilterExpr && FFilterExpr->Root() && !CollectStoredAggregateNodes(*FFilterExpr->Root(), nodes)) return false;
    TCVXTable* const table = FLeftAO->ResultDataset();
    for (TCVXExprNodeAggregated* node : nodes) {
        if (!IsStoredAggregate(*node)) return false;
        TStoredAggregate a;
        a.Node = node;
        if (node->Operator != doCOUNTALL) {
            // The operand is a column of this node's row or of the input's,
            // which must come straight from the input's table.
            const auto& field = static_cast<const TCVXExprNodeField&>(node->Child(0));
            TCVXAO* owner = field.Record() == &ExprRecord() ? this
                            : field.Record() == &FLeftAO->ExprRecord() ? FLeftAO.get()
                                                                      : nullptr;
            TCVXTable* dataset = nullptr;
            if (!owner || field.FieldNo() < 0 || field.FieldNo() >= owner->FieldCount() ||
                !owner->GetFieldDatsetAndFieldNo(field.FieldNo(), dataset, a.FieldNo) || dataset != table ||
                a.FieldNo < 0 || a.FieldNo >= Cursor.FieldDefs.Count())
                return false;
            const TCVXFieldDef& def = Cursor.FieldDefs.GetDef(a.FieldNo);
            a.Type = def.BaseFieldType;
            a.MemorySize = def.MemoryDataSize;
            // COUNT of a single-byte text reads whether it is NULL or empty,
            // and with DISTINCT the text itself.
            const bool countedText = node->Operator == doCOUNT && a.Type == bftVarchar;
            if (field.BaseFieldType() != a.Type ||
                (!countedText && ((!IsStoredWholeNumber(a.Type) && a.Type != bftDouble) || a.MemorySize > 8)))
                return false;
        }
        FStoredAggregates.push_back(a);
    }
    return true;
}

bool TCVXAOGroupBy::ScanStoredGroups(TCVXCursor& Cursor, const std::vector<std::int32_t>& KeyFieldNos,
                                     TStoredGroups& Groups) {
    struct TColumn {
        std::int32_t FieldNo = -1, Offset = 0, Size = 0;
        TCVXBaseFieldType Type = bftUnknown;
    };
    const std::size_t keyCount = KeyFieldNos.size();
    const std::size_t aggregateCount = FStoredAggregates.size();
    Groups = TStoredGroups{};
    Groups.KeyCount = keyCount;
    std::vector<TColumn> keys(keyCount), values(aggregateCount);
    for (std::size_t k = 0; k < keyCount; ++k) {
        const std::int32_t no = KeyFieldNos[k];
        if (no < 0 || no >= Cursor.FieldDefs.Count() || !IsStoredGroupKey(Cursor.FieldDefs.GetDef(no).BaseFieldType))
            return false;
        keys[k].FieldNo = no;
        keys[k].Type = Cursor.FieldDefs.GetDef(no).BaseFieldType;
    }
    for (std::size_t a = 0; a < aggregateCount; ++a) {
        values[a].FieldNo = FStoredAggregates[a].FieldNo;
        values[a].Type = FStoredAggregates[a].Type;
    }
    // Where the stored form holds a column: its first bytes are those of the
    // memory form (the rest are zeros), after the null bitmap.
    const auto place = [&](const TCVXFieldDefs& Defs, TColumn& Column) {
        if (Column.FieldNo < 0) return true;
        const TCVXFieldDef& memory = Cursor.FieldDefs.GetDef(Column.FieldNo);
        const TCVXFieldDef* d = Column.FieldNo < Defs.Count() ? &Defs.GetDef(Column.FieldNo) : nullptr;
        // A text: its bytes up to the first zero, within the stored size.
        const bool text = Column.Type == bftVarchar;
        if (!d || d->BaseFieldType != Column.Type || d->DiskDataSize <= 0 || (!text && d->DiskDataSize > 8) ||
            d->DiskDataSize > memory.MemoryDataSize || d->DiskOffset < Defs.GetNullBitmapSize() ||
            (Column.Type == bftDouble && d->DiskDataSize != 8))
            return false;
        Column.Offset = d->DiskOffset;
        Column.Size = d->DiskDataSize;
        return true;
    };
    const auto whole = [](const TColumn& Column, const std::uint8_t* Record) {
        std::uint8_t bytes[8] = {};
        std::memcpy(bytes, Record + Column.Offset, static_cast<std::size_t>(Column.Size));
        return ReadIntegerField(Column.Type, bytes);
    };
    TStoredTexts texts;
    // The pairs each COUNT(DISTINCT) has taken (none for the other aggregates).
    std::vector<TStoredDistinctPairs> distinctPairs(aggregateCount);
    // Open addressing over group numbers, kept at most half full.
    constexpr std::uint32_t kEmpty = UINT32_MAX;
    std::vector<std::uint32_t> slots(keyCount > 0 ? 1024 : 0, kEmpty);
    std::vector<std::int64_t> key(keyCount);
    std::vector<std::uint8_t> keyNulls(keyCount);
    const auto hashOf = [&](const std::int64_t* Key, const std::uint8_t* Nulls) {
        std::uint64_t h = 0;
        for (std::size_t k = 0; k < keyCount; ++k) {
            // The high half is folded into the low one, which alone reaches
            // the slot bits: a double key's bits differ mostly up there (a
            // whole number below 2^32 hashes as it did).
            const auto v = static_cast<std::uint64_t>(Key[k]);
            h = (h ^ ((v ^ (v >> 32)) + Nulls[k])) * 0x9E3779B97F4A7C15ull;
        }
        return static_cast<std::size_t>(h >> 24);
    };
    const auto sameKey = [&](std::uint32_t Group) {
        const std::size_t at = Group * keyCount;
        for (std::size_t k = 0; k < keyCount; ++k)
            if (Groups.KeyNulls[at + k] != keyNulls[k] || Groups.Keys[at + k] != key[k]) return false;
        return true;
    };
    const auto newGroup = [&] {
        const auto group = static_cast<std::uint32_t>(Groups.LastRows.size());
        if (keyCount == 1) {
            Groups.Keys.push_back(key[0]);
            Groups.KeyNulls.push_back(keyNulls[0]);
        } else {
            Groups.Keys.insert(Groups.Keys.end(), key.begin(), key.end());
            Groups.KeyNulls.insert(Groups.KeyNulls.end(), keyNulls.begin(), keyNulls.end());
        }
        Groups.LastRows.emplace_back();
        Groups.Values.resize(Groups.Values.size() + aggregateCount);
        return group;
    };
    const auto grow = [&] {
        std::vector<std::uint32_t> bigger(slots.size() * 2, kEmpty);
        const std::size_t mask = bigger.size() - 1;
        for (std::uint32_t g = 0; g < Groups.LastRows.size(); ++g) {
            std::size_t i = hashOf(&Groups.Keys[g * keyCount], &Groups.KeyNulls[g * keyCount]) & mask;
            while (bigger[i] != kEmpty) i = (i + 1) & mask;
            bigger[i] = g;
        }
        slots.swap(bigger);
    };
    if (keyCount == 0) newGroup();  // the whole input is one group, also when empty
    // One text key: a text's number finds its group straight away (the NULL
    // group kept aside), with no hash of the group keys.
    const bool byTextNumber = keyCount == 1 && keys[0].Type == bftVarchar;
    std::vector<std::uint32_t> groupOfText;
    std::uint32_t nullGroup = kEmpty;
    std::uint32_t last = kEmpty;
    bool usable = true;
    TStoredWalkFilter filter(Cursor);
    const TCVXFieldDefs* preparedFor = nullptr;
    TCVXGetRecordResult result = grrOK;
    const bool walked = Cursor.ScanStoredRecords(
        [&](const TCVXFieldDefs& Defs, const TCVXPageItemID& Id, const std::uint8_t* Record) {
            if (&Defs != preparedFor) {
                // Nothing is taken before the layout is known to match the cursor's.
                preparedFor = &Defs;
                for (TColumn& c : keys) usable = usable && place(Defs, c);
                for (TColumn& c : values) usable = usable && place(Defs, c);
                if (!usable) return false;
            }
            if (!filter.Matches(Defs, Record, usable)) return usable;
            std::uint32_t group = 0;
            if (keyCount > 0) {
                for (std::size_t k = 0; k < keyCount; ++k) {
                    keyNulls[k] = IsFieldNull(Record, keys[k].FieldNo) ? 1 : 0;
                    if (keys[k].Type == bftDouble) {
                        key[k] = 0;
                        if (!keyNulls[k] && !OrderedDoubleKey(Record + keys[k].Offset, key[k])) {
                            usable = false;
                            return false;
                        }
                        continue;
                    }
                    if (keys[k].Type != bftVarchar) {
                        key[k] = keyNulls[k] ? 0 : whole(keys[k], Record);
                        continue;
                    }
                    key[k] = keyNulls[k] ? 0 : texts.Number(Record + keys[k].Offset, keys[k].Size);
                    if (key[k] < 0) {
                        usable = false;
                        return false;
                    }
                }
                if (byTextNumber) {
                    std::uint32_t* found = &nullGroup;
                    if (!keyNulls[0]) {
                        const auto number = static_cast<std::size_t>(key[0]);
                        if (number >= groupOfText.size())
                            groupOfText.resize(std::max<std::size_t>(number + 1, groupOfText.size() * 2), kEmpty);
                        found = &groupOfText[number];
                    }
                    if (*found == kEmpty) {
                        if (Groups.LastRows.size() >= kMaxStoredGroups) {
                            usable = false;
                            return false;
                        }
                        *found = newGroup();
                    }
                    group = *found;
                } else if (last != kEmpty && sameKey(last)) {
                    // Rows of a group often lie together.
                    group = last;
                } else {
                    const std::size_t mask = slots.size() - 1;
                    std::size_t i = hashOf(key.data(), keyNulls.data()) & mask;
                    while (slots[i] != kEmpty && !sameKey(slots[i])) i = (i + 1) & mask;
                    if (slots[i] != kEmpty) {
                        group = slots[i];
                    } else {
                        if (Groups.LastRows.size() >= kMaxStoredGroups) {
                            usable = false;
                            return false;
                        }
                        group = newGroup();
                        slots[i] = group;
                        if (Groups.LastRows.size() * 2 > slots.size()) grow();
                    }
                    last = group;
                }
            }
            Groups.LastRows[group] = Id;
            TStoredValue* value = Groups.Values.data() + group * aggregateCount;
            for (std::size_t a = 0; a < aggregateCount; ++a, ++value) {
                const TColumn& c = values[a];
                const TCVXDataOperator op = FStoredAggregates[a].Node->Operator;
                if (op == doCOUNTALL) {
                    ++value->Count;
                    continue;
                }
                if (IsFieldNull(Record, c.FieldNo)) continue;
                if (op == doCOUNT && (c.Type == bftVarchar || FStoredAggregates[a].Node->distinct)) {
                    // An empty text, which the general way may read as NULL, is left to it.
                    std::int64_t taken = 0;
                    if (c.Type == bftVarchar) {
                        if (Record[c.Offset] == 0) {
                            usable = false;
                            return false;
                        }
                        if (FStoredAggregates[a].Node->distinct) {
                            taken = texts.Number(Record + c.Offset, c.Size);
                            if (taken < 0) {
                                usable = false;
                                return false;
                            }
                        }
                    } else if (c.Type == bftDouble) {
                        // NaN is left to the general way.
                        if (!OrderedDoubleKey(Record + c.Offset, taken)) {
                            usable = false;
                            return false;
                        }
                    } else {
                        taken = whole(c, Record);
                    }
                    if (FStoredAggregates[a].Node->distinct && !distinctPairs[a].Insert(group, taken)) continue;
                    ++value->Count;
                    continue;
                }
                const bool first = value->Count++ == 0;
                if (op == doCOUNT) continue;
                if (c.Type == bftDouble) {
                    double v;
                    std::memcpy(&v, Record + c.Offset, sizeof v);
                    if (op == doSUM || op == doAVG)
                        value->Float = first ? v : value->Float + v;
                    else
                        TakeStoredExtreme(op, first, v, value->Float);
                    continue;
                }
                const std::int64_t v = whole(c, Record);
                switch (op) {
                    case doAVG:
                        value->Float = first ? static_cast<double>(v) : value->Float + static_cast<double>(v);
                        break;
                    case doSUM:
                        // A sum past 64 bits is left to the general way and its error.
                        if (first)
                            value->Whole = v;
                        else if (__builtin_add_overflow(value->Whole, v, &value->Whole))
                            usable = false;
                        break;
                    default: TakeStoredExtreme(op, first, v, value->Whole); break;
                }
                if (!usable) return false;
            }
            return true;
        },
        result);
    if (!walked || !usable) {
        Groups = TStoredGroups{};
        return false;
    }
    if (result != grrEOF && result != grrBOF) throw ECVXException(10026, "Cannot retrieve record");
    // Texts in the order the general grouping compares them (with case);
    // two different texts that order as equal would be one group there.
    const std::size_t textCount = texts.Count();
    if (textCount > 0) {
        // Mostly the texts' first eight primary ranks decide; the collation
        // only where those agree. The prefixes are sorted beside the texts'
        // numbers, so a comparison reads no other memory.
        struct TRankedText {
            std::uint64_t Prefix;
            std::uint32_t Number;
        };
        const std::uint8_t* ranks = rtl::AnsiPrimaryRanks(false);
        std::vector<TRankedText> byText(textCount);
        for (std::size_t i = 0; i < textCount; ++i) {
            const std::string_view text = texts.Text(i);
            byText[i] = {rtl::AnsiPrimaryPrefix(ranks, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                         static_cast<std::uint32_t>(i)};
        }
        const auto compare = [&](const TRankedText& A, const TRankedText& B) {
            if (A.Prefix != B.Prefix) return A.Prefix < B.Prefix ? -1 : 1;
            return rtl::CompareTextA(texts.Text(A.Number), texts.Text(B.Number), false);
        };
        std::sort(byText.begin(), byText.end(),
                  [&](const TRankedText& A, const TRankedText& B) { return compare(A, B) < 0; });
        std::vector<std::uint32_t> textRanks(textCount);
        Groups.TextOfRank.resize(textCount);
        for (std::size_t i = 0; i < textCount; ++i) {
            if (i > 0 && byText[i - 1].Prefix == byText[i].Prefix && compare(byText[i - 1], byText[i]) == 0) {
                Groups = TStoredGroups{};
                return false;
            }
            textRanks[byText[i].Number] = static_cast<std::uint32_t>(i);
            Groups.TextOfRank[i] = byText[i].Number;
        }
        // A text key's number becomes its text's place in that order.
        for (std::size_t k = 0; k < keyCount; ++k) {
            if (keys[k].Type != bftVarchar) continue;
            for (std::size_t at = k; at < Groups.Keys.size(); at += keyCount)
                if (!Groups.KeyNulls[at]) Groups.Keys[at] = textRanks[static_cast<std::size_t>(Groups.Keys[at])];
        }
        // Kept for writing the groups' rows without reading them again.
        Groups.Texts = std::move(texts);
    }
    if (byTextNumber) {
        // The groups' keys are their texts' places in text order already:
        // the NULL group, then the groups in that order, without a sort.
        Groups.Order.clear();
        Groups.Order.reserve(Groups.LastRows.size());
        if (nullGroup != kEmpty) Groups.Order.push_back(nullGroup);
        for (const std::uint32_t number : Groups.TextOfRank)
            if (number < groupOfText.size() && groupOfText[number] != kEmpty)
                Groups.Order.push_back(groupOfText[number]);
        return true;
    }
    OrderStoredGroups(Groups);
    return true;
}

bool TCVXAOGroupBy::CountIndexedGroups(TCVXCursor& Cursor, TStoredGroups& Groups) {
    Groups = TStoredGroups{};
    // A WHERE is taken only where it is nothing but a range of the index
    // read (FilterIsIndexRange): the range's entries are its rows.
    const bool filtered = Cursor.SQLFilterExpression && !Cursor.SQLFilterExpression->IsEmpty();
    if (FKeyFieldNos.size() != 1 || FStoredAggregates.empty() || !FLeftAO->IsAOTable() ||
        (filtered != (FLeftAO->FilterExpr() != nullptr)))
        return false;
    auto* const local = filtered ? dynamic_cast<TCVXLocalCursor*>(&Cursor) : nullptr;
    if (filtered && !(local && local->TableData)) return false;
    for (const TStoredAggregate& a : FStoredAggregates)
        if (a.Node->Operator != doCOUNTALL) return false;
    const std::int32_t fieldNo = FKeyFieldNos.front();
    if (fieldNo < 0 || fieldNo >= Cursor.FieldDefs.Count()) return false;
    const TCVXBaseFieldType type = Cursor.FieldDefs.GetDef(fieldNo).BaseFieldType;
    if (!IsStoredWholeNumber(type)) return false;
    for (std::int32_t i = 0; i < Cursor.IndexDefs.Count(); ++i) {
        const TCVXIndexDef& d = Cursor.IndexDefs.GetIndexDef(i);
        if (d.Temporary || d.ColumnCount() == 0 ||
            Cursor.FieldDefs.GetDefNumberByName(rtl::UnicodeToAnsi(d.GetIndexColumn(0).FieldName)) != fieldNo)
            continue;
        // A key starts with its null flag and the column's memory value, so
        // a whole number is never cut and equal values are neighbours.
        // A run goes on while the key's bytes stay those of its first key.
        const std::size_t keySize = 1 + static_cast<std::size_t>(Cursor.FieldDefs.GetDef(fieldNo).MemoryDataSize);
        if (keySize > 9) return false;
        const rtl::String name = rtl::AnsiToUnicode(d.Name());
        if (filtered && !FilterIsIndexRange(Cursor, name)) continue;
        std::uint8_t runKey[9] = {};
        std::vector<std::int64_t> counts;
        Groups.KeyCount = 1;
        // A NULL key in a range is a row the filter's search may turn away:
        // the range's rows are then read.
        bool nullInRange = false;
        const auto count = [&](const std::uint8_t* Key, const TCVXPageItemID& Id) {
                const std::uint8_t null = Key[0] != 0 ? 1 : 0;
                if (null && filtered) {
                    nullInRange = true;
                    return false;
                }
                if (!counts.empty() && (null ? runKey[0] != 0 : std::memcmp(runKey, Key, keySize) == 0)) {
                    ++counts.back();
                } else {
                    std::memcpy(runKey, Key, keySize);
                    const std::int64_t value = null ? 0 : ReadIntegerField(type, Key + 1);
                    Groups.Keys.push_back(value);
                    Groups.KeyNulls.push_back(null);
                    Groups.LastRows.emplace_back();
                    counts.push_back(1);
                }
                // The group's row only shows its key, which each of its rows holds.
                Groups.LastRows.back() = Id;
                return true;
            };
        const bool scanned =
            filtered ? local->TableData->WalkIndexRangeEntries(Cursor, name, false, count) ==
                           TCVXTableData::TIndexWalk::Ended
                     : Cursor.ScanIndexEntries(name, count);
        if (!scanned || nullInRange) {
            Groups = TStoredGroups{};
            if (filtered) return false;
            continue;
        }
        if (filtered) ++RangeCountedGroupings;
        OrderStoredGroups(Groups);
        // A key met in two runs would be two groups: the index is not in
        // the order its keys were read in, and the records are scanned instead.
        for (std::size_t at = 1; at < Groups.Order.size(); ++at) {
            const std::uint32_t a = Groups.Order[at - 1], b = Groups.Order[at];
            if (Groups.KeyNulls[a] == Groups.KeyNulls[b] && Groups.Keys[a] == Groups.Keys[b]) {
                Groups = TStoredGroups{};
                return false;
            }
        }
        const std::size_t aggregateCount = FStoredAggregates.size();
        Groups.Values.resize(counts.size() * aggregateCount);
        for (std::size_t g = 0; g < counts.size(); ++g)
            for (std::size_t a = 0; a < aggregateCount; ++a) Groups.Values[g * aggregateCount + a].Count = counts[g];
        return true;
    }
    return false;
}

namespace {

// Whether every column Node reads of its own row is FieldNo of Cursor (a
// column of the enclosing query is a constant here).
bool ReadsOnlyColumn(const TCVXExprNode& Node, const TCVXCursor& Cursor, std::int32_t FieldNo) {
    if (Node.IsField()) {
        const auto& field = static_cast<const TCVXExprNodeField&>(Node);
        return field.FGetFromParent || (field.TableCursor() == &Cursor && field.TableFieldNo() == FieldNo);
    }
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (!ReadsOnlyColumn(Node.Child(i), Cursor, FieldNo)) return false;
    return true;
}

}  // namespace

bool TCVXAOGroupBy::CountIndexRangeEntries() {
    if (!FAllFields || FFilterExpr || !FLeftAO || !FLeftAO->IsAOTable() || !FLeftAO->FilterExpr()) return false;
    // A hidden column shows nothing: the input need not be placed for it.
    for (const TCVXFieldLink& link : FFieldLinks)
        if (!link.IsHidden && (!link.IsAggregate || !link.Expr || !link.Expr->IsAggregatedCountAll())) return false;
    TCVXTable* table = FLeftAO->ResultDataset();
    TCVXCursor* c = table && table->Active() ? table->Handle() : nullptr;
    auto* const local = dynamic_cast<TCVXLocalCursor*>(c);
    if (!local || !local->TableData || !c->SQLFilterExpression || c->SQLFilterExpression->IsEmpty()) return false;
    auto* const tree = dynamic_cast<TCVXExpression*>(c->SQLFilterExpression->ScanExpression());
    // The table's search counts an equality's run from one descent without
    // reading its records: there the search answers as cheaply. A subquery
    // that reads the row, or runs again, gives no bound of one range.
    if (!tree || !tree->Root() || tree->Root()->Operator == doEQ || !SubqueriesRunOnce(*tree->Root())) return false;
    for (std::int32_t i = 0; i < c->IndexDefs.Count(); ++i) {
        const TCVXIndexDef& d = c->IndexDefs.GetIndexDef(i);
        if (d.Temporary || d.ColumnCount() == 0) continue;
        // A key's first byte is its first column's null flag; a cut text
        // could hold keys the WHERE's text turns away, so texts are left
        // to the table's search. The WHERE reading another column (even one
        // the index holds) would need the other columns' null flags judged.
        const std::int32_t fieldNo =
            c->FieldDefs.GetDefNumberByName(rtl::UnicodeToAnsi(d.GetIndexColumn(0).FieldName));
        if (fieldNo < 0 || fieldNo >= c->FieldDefs.Count() ||
            !KeepsIndexOrder(c->FieldDefs.GetDef(fieldNo).BaseFieldType) || !ReadsOnlyColumn(*tree->Root(), *c, fieldNo))
            continue;
        const rtl::String name = rtl::AnsiToUnicode(d.Name());
        if (!FilterIsIndexRange(*c, name)) continue;
        std::int64_t entries = 0;
        bool nullInRange = false;
        const auto walked = local->TableData->WalkIndexRangeEntries(
            *c, name, false, [&](const std::uint8_t* Key, const TCVXPageItemID&) {
                if (Key[0] != 0) {
                    nullInRange = true;
                    return false;
                }
                ++entries;
                return true;
            });
        // The count a COUNT(*) holds: past it the rows are counted as usual.
        if (walked != TCVXTableData::TIndexWalk::Ended || nullInRange || entries > INT32_MAX) return false;
        for (TCVXFieldLink& link : FFieldLinks)
            if (link.IsAggregate && link.Expr) link.Expr->SetCountAll(static_cast<std::int32_t>(entries));
        ++RangeEntryCounts;
        return true;
    }
    return false;
}

void TCVXAOGroupBy::PutStoredValues(std::size_t Group) {
    const TStoredValue* value = FStoredGroups.Values.data() + Group * FStoredAggregates.size();
    for (const TStoredAggregate& a : FStoredAggregates) {
        const TStoredValue& v = *value++;
        TCVXAggregateState& s = a.Node->State();
        switch (a.Node->Operator) {
            case doCOUNTALL:
            case doCOUNT: s.Count = static_cast<std::int32_t>(v.Count); break;
            // A copied value of the size the state holds already goes into
            // its buffer: nothing is allocated per group shown.
            case doAVG:
                s.Count = static_cast<std::int32_t>(v.Count);
                if (v.Count > 0)
                    s.AvgSum.SetData(&v.Float, sizeof v.Float, bftDouble, true);
                else
                    s.AvgSum.Clear(bftUnknown);
                break;
            default:
                if (v.Count == 0) {
                    s.Result.Clear(bftUnknown);
                } else if (a.Type == bftDouble) {
                    s.Result.SetData(&v.Float, sizeof v.Float, bftDouble, true);
                } else if (a.Node->Operator == doSUM) {
                    // Whole numbers add up in 64 bits, the width SUM declares.
                    s.Result.SetData(&v.Whole, sizeof v.Whole, bftSignedInt64, true);
                } else {
                    // The column's own type, as the memory record holds it.
                    std::uint8_t bytes[8] = {};
                    std::memcpy(bytes, &v.Whole, static_cast<std::size_t>(a.MemorySize));
                    s.Result.SetData(bytes, a.MemorySize, a.Type, true);
                }
                break;
        }
    }
}

bool TCVXAOGroupBy::BuildStoredGroups() {
    FStoredBuilt = false;
    FStoredGroups = TStoredGroups{};
    FStoredCountTest = TStoredCountTest{};
    TCVXTable* table = FLeftAO->ResultDataset();
    TCVXCursor* c = table && table->Active() ? table->Handle() : nullptr;
    if (!c) return false;
    // A WHERE an index range serves is left to the search, unless it is
    // nothing but that range: its groups are then counted on its entries.
    // (Whether the pass may judge the WHERE is asked only when the counting
    // does not answer: it may weigh the WHERE's index ranges.)
    if (!StoredWalkAllowed(*FLeftAO, *table, *c, false) || !CollectStoredAggregates(*c)) return false;
    ReleaseGroups();
    if (!CountIndexedGroups(*c, FStoredGroups) &&
        !(StoredWalkAllowed(*FLeftAO, *table, *c, true) && ScanStoredGroups(*c, FKeyFieldNos, FStoredGroups)))
        return false;
    FHavingOnAggregates = FFilterExpr && FFilterExpr->Root() && ReadsAggregatesOnly(*FFilterExpr->Root());
    CompileStoredCountTest();
    FGroupsBuilt = true;
    FStoredBuilt = true;
    return true;
}

void TCVXAOGroupBy::CompileStoredCountTest() {
    FStoredCountTest = TStoredCountTest{};
    auto* comparison = FHavingOnAggregates ? dynamic_cast<TCVXExprNodeComparison*>(FFilterExpr->Root()) : nullptr;
    if (!comparison || comparison->FQuantifier != qUNDEFINED || comparison->ChildCount() != 2) return;
    TCVXDataOperator op = comparison->Operator;
    TCVXExprNode* counted = &comparison->Child(0);
    auto* constant = dynamic_cast<TCVXExprNodeConst*>(&comparison->Child(1));
    if (!constant) {
        // The constant on the left: the count's side of the comparison mirrored.
        counted = &comparison->Child(1);
        constant = dynamic_cast<TCVXExprNodeConst*>(&comparison->Child(0));
        op = MirrorCompareOperator(op);
    }
    if (!constant || MirrorCompareOperator(op) == doUNDEFINED) return;
    const TCVXVariant& value = constant->GetDataValue();
    std::int64_t low = 0, high = 0;
    if (value.IsNull() || !GetIntegerTypeRange(value.DataType(), low, high)) return;
    const std::int64_t number = value.AsInt64();
    if (number < INT32_MIN || number > INT32_MAX) return;
    for (std::size_t a = 0; a < FStoredAggregates.size(); ++a) {
        const TCVXExprNodeAggregated* node = FStoredAggregates[a].Node;
        if (node != counted || (node->Operator != doCOUNT && node->Operator != doCOUNTALL)) continue;
        FStoredCountTest = {true, a, op, number};
        return;
    }
}

bool TCVXAOGroupBy::StoredCountPasses(std::size_t Group) const {
    // The count as its aggregate's state would hold it.
    const std::int64_t count = static_cast<std::int32_t>(
        FStoredGroups.Values[Group * FStoredAggregates.size() + FStoredCountTest.Aggregate].Count);
    const std::int64_t constant = FStoredCountTest.Constant;
    switch (FStoredCountTest.Operator) {
        case doEQ: return count == constant;
        case doNE: return count != constant;
        case doLT: return count < constant;
        case doLE: return count <= constant;
        case doGT: return count > constant;
        case doGE: return count >= constant;
        default: return false;
    }
}

bool TCVXAOGroupBy::AccumulateStoredRecords() {
    if (!StoredPassFits()) return false;
    TCVXTable* table = FLeftAO->ResultDataset();
    TCVXCursor* c = table->Active() ? table->Handle() : nullptr;
    if (!c || !StoredWalkAllowed(*FLeftAO, *table, *c, true) || !CollectStoredAggregates(*c) ||
        FStoredAggregates.empty())
        return false;
    if (!ScanStoredGroups(*c, {}, FStoredGroups)) return false;
    InitAggregates();
    PutStoredValues(0);
    FStoredGroups = TStoredGroups{};
    return true;
}

bool TCVXAOGroupBy::FillFromOwnRows(TCVXTable& Table) {
    if (!FOnePass || !FStoredPass || FGroupsBuilt || FJoinWhileRunning || FMaterializedInput || FDistinctApplied ||
        FTopRowCount >= 0 || FFirstRowNo >= 0 || HasResultOrder() || !Table.Temporary() || !Table.CanWriteDirectRows())
        return false;
    if (FFilterExpr && !(FFilterExpr->Root() && ReadsAggregatesOnly(*FFilterExpr->Root()))) return false;
    TCVXTable* source = FLeftAO->ResultDataset();
    const TCVXCursor* from = source && source->Active() ? source->Handle() : nullptr;
    const TCVXCursor* dest = Table.Handle();
    if (!from || !dest) return false;
    if (!BuildStoredGroups()) {
        // The general way groups the table otherwise, without trying this pass again.
        FStoredPass = false;
        return false;
    }
    // From here on a refusal leaves the groups built for the general way to show.
    struct TOut {
        std::int32_t FieldNo = 0, Offset = 0, Size = 0;
        TCVXBaseFieldType Type = bftUnknown;
        std::int32_t Key = -1;        // the group column shown, or
        std::int32_t Aggregate = -1;  // the aggregate of the pass shown
    };
    std::vector<TOut> outs;
    std::int32_t shown = 0;
    for (std::int32_t i = 0; i < FFieldCount; ++i) {
        const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(i)];
        if (link.IsHidden) continue;
        if (shown >= dest->VisibleFieldDefs.Count()) return false;
        TOut out;
        out.FieldNo = dest->VisibleFieldDefs.GetDef(shown++).FieldNoReference;
        if (out.FieldNo < 0 || out.FieldNo >= dest->FieldDefs.Count()) return false;
        const TCVXFieldDef& def = dest->FieldDefs.GetDef(out.FieldNo);
        out.Offset = def.MemoryOffset;
        out.Size = def.MemoryDataSize;
        out.Type = def.BaseFieldType;
        if (link.IsAggregate) {
            const TCVXExprNode* root = link.Expr ? link.Expr->Root() : nullptr;
            for (std::size_t a = 0; a < FStoredAggregates.size(); ++a)
                if (FStoredAggregates[a].Node == root) out.Aggregate = static_cast<std::int32_t>(a);
            if (out.Aggregate < 0) return false;
            const TStoredAggregate& a = FStoredAggregates[static_cast<std::size_t>(out.Aggregate)];
            // The column has the type of the aggregate's value, written as that value's bytes.
            TCVXBaseFieldType type = a.Type;
            std::int32_t size = a.MemorySize;
            switch (a.Node->Operator) {
                case doCOUNT:
                case doCOUNTALL: type = bftSignedInt32, size = 4; break;
                case doAVG: type = bftDouble, size = 8; break;
                case doSUM: type = a.Type == bftDouble ? bftDouble : bftSignedInt64, size = 8; break;
                default: break;
            }
            if (out.Type != type || out.Size != size) return false;
        } else {
            TCVXTable* dataset = nullptr;
            std::int32_t no = -1;
            if (link.IsExpression || !GetFieldDatsetAndFieldNo(i, dataset, no) || dataset != source || no < 0 ||
                no >= from->FieldDefs.Count())
                return false;
            for (std::size_t k = 0; k < FKeyFieldNos.size(); ++k)
                if (FKeyFieldNos[k] == no) out.Key = static_cast<std::int32_t>(k);
            const TCVXFieldDef& stored = from->FieldDefs.GetDef(no);
            if (out.Key < 0 || stored.BaseFieldType != out.Type || stored.MemoryDataSize != out.Size ||
                (out.Type != bftVarchar && out.Size > 8))
                return false;
        }
        outs.push_back(out);
    }
    const std::size_t keyCount = FStoredGroups.KeyCount;
    const std::size_t aggregateCount = FStoredAggregates.size();
    // What the rows would show otherwise and these bytes cannot: a DOUBLE
    // key 0 stands for 0 and -0 (the group's last row tells which), and a
    // sum past the DOUBLE range is left to the average's own division.
    for (const TOut& out : outs) {
        if (out.Key >= 0 && out.Type == bftDouble)
            for (std::size_t g = 0; g < FStoredGroups.LastRows.size(); ++g)
                if (!FStoredGroups.KeyNulls[g * keyCount + out.Key] && FStoredGroups.Keys[g * keyCount + out.Key] == 0)
                    return false;
        if (out.Aggregate >= 0 && FStoredAggregates[static_cast<std::size_t>(out.Aggregate)].Node->Operator == doAVG)
            for (std::size_t g = 0; g < FStoredGroups.LastRows.size(); ++g)
                if (!std::isfinite(FStoredGroups.Values[g * aggregateCount + out.Aggregate].Float)) return false;
        if (out.Key >= 0 && out.Type == bftVarchar &&
            FStoredGroups.Texts.LongestText() > static_cast<std::size_t>(out.Size))
            return false;
    }
    TCVXDataSet::TDirectRowsEnd direct;
    std::vector<std::uint8_t> row;
    std::uint64_t written = 0;
    for (const std::uint32_t g : FStoredGroups.Order) {
        if (FStoredCountTest.Used) {
            if (!StoredCountPasses(g)) continue;
        } else if (FHavingOnAggregates) {
            PutStoredValues(g);
            if (!FFilterExpr->GetResult()) continue;
        }
        Table.BeginDirectRow();
        direct.Table = &Table;
        row.assign(Table.DirectRow(), Table.DirectRow() + Table.DirectRowSize());
        const std::int64_t* keys = FStoredGroups.Keys.data() + g * keyCount;
        const std::uint8_t* keyNulls = FStoredGroups.KeyNulls.data() + g * keyCount;
        const TStoredValue* values = FStoredGroups.Values.data() + g * aggregateCount;
        for (const TOut& out : outs) {
            std::uint8_t* to = row.data() + out.Offset;
            if (out.Key >= 0) {
                const bool null = keyNulls[out.Key] != 0;
                // A NULL keeps the bytes the new record has there, as a copied NULL does.
                SetFieldNull(row.data(), out.FieldNo, null);
                if (null) continue;
                const std::int64_t key = keys[out.Key];
                if (out.Type == bftVarchar) {
                    const std::string_view text =
                        FStoredGroups.Texts.Text(FStoredGroups.TextOfRank[static_cast<std::size_t>(key)]);
                    std::memcpy(to, text.data(), text.size());
                    std::memset(to + text.size(), 0, static_cast<std::size_t>(out.Size) - text.size());
                } else if (out.Type == bftDouble) {
                    // Back from the order's bits (see OrderedDoubleKey).
                    constexpr std::uint64_t kSign = std::uint64_t(1) << 63;
                    const std::uint64_t ordered = static_cast<std::uint64_t>(key) ^ kSign;
                    const std::uint64_t bits = (ordered & kSign) ? ordered & ~kSign : ~ordered;
                    std::memcpy(to, &bits, sizeof bits);
                } else {
                    WriteIntegerField(out.Type, to, key);
                }
                continue;
            }
            const TStoredValue& v = values[out.Aggregate];
            const TCVXDataOperator op = FStoredAggregates[static_cast<std::size_t>(out.Aggregate)].Node->Operator;
            if (op == doCOUNT || op == doCOUNTALL) {
                SetFieldNull(row.data(), out.FieldNo, false);
                // The count as the aggregate's state holds it.
                WriteIntegerField(bftSignedInt32, to, static_cast<std::int32_t>(v.Count));
                continue;
            }
            SetFieldNull(row.data(), out.FieldNo, v.Count == 0);
            if (v.Count == 0) continue;
            if (op == doAVG) {
                const double average = v.Float / static_cast<double>(v.Count);
                std::memcpy(to, &average, sizeof average);
            } else if (out.Type == bftDouble) {
                std::memcpy(to, &v.Float, sizeof v.Float);
            } else {
                WriteIntegerField(out.Type, to, v.Whole);
            }
        }
        Table.PostDirectRow(row.data());
        ++written;
    }
    direct.Table = nullptr;
    Table.EndDirectRows(!KeepsInputs());
    FGroupPos = FStoredGroups.Order.size();
    FEOF = true;
    ResultRowsWritten += written;
    return true;
}

bool TCVXAOGroupBy::ShowStoredGroup() {
    const std::vector<std::uint32_t>& order = FStoredGroups.Order;
    for (; FGroupPos < order.size(); ++FGroupPos) {
        PutStoredValues(order[FGroupPos]);
        if (FHavingOnAggregates && !FFilterExpr->GetResult()) continue;
        TCVXTable& table = *FLeftAO->ResultDataset();
        // A dataset bookmark is the record id (six bytes) at the start.
        FStoredBookmark.assign(static_cast<std::size_t>(std::max(table.BookmarkSize(), 6)), 0);
        const TCVXPageItemID& row = FStoredGroups.LastRows[order[FGroupPos]];
        std::memcpy(FStoredBookmark.data(), &row, sizeof row);
        table.GotoBookmark(FStoredBookmark);
        return true;
    }
    return false;
}

}  // namespace dbengine
