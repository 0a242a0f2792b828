#include "dbengine/sql/CVXGrouping.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <set>
#include <iterator>
#include <utility>

#include "dbengine/core/CVXCursor.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/sql/CVXIndexOrder.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/storage/CVXExactCast.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

rtl::String Upper(std::u16string_view s) { return rtl::UpperCaseW(s); }

// Whether Name is one of the names of a ';'-separated list, without case.
bool NameInList(const rtl::String& Name, std::u16string_view List) {
    const rtl::String name = Upper(Name);
    std::size_t pos = 0;
    while (pos <= List.size()) {
        std::size_t end = List.find(u';', pos);
        if (end == std::u16string_view::npos) end = List.size();
        if (Upper(rtl::Trim(List.substr(pos, end - pos))) == name) return true;
        pos = end + 1;
    }
    return false;
}

// The limit a node hands its input: every row up to the last one the node
// keeps, counted from the first (the node itself skips the rows before
// FirstRowNo).
void HandLimitToInput(TCVXAO& Input, std::int64_t FirstRowNo, std::int64_t TopRowCount) {
    const std::int64_t first = FirstRowNo < 1 ? 1 : FirstRowNo;
    Input.SetTopRowCount(1, TopRowCount < 0 ? TopRowCount : TopRowCount + first - 1);
}

TCVXCompareResult NullsFirst(TCVXCompareResult c) {
    switch (c) {
        case cmprBothNull: return cmprEqual;
        case cmprLeftNull: return cmprLower;
        case cmprRightNull: return cmprGreater;
        default: return c;
    }
}

}  // namespace

// --- Table expression ------------------------------------------------------------------------

TCVXAOTableExpr::TCVXAOTableExpr(std::unique_ptr<TCVXAO> Child) : TCVXAO(std::move(Child), nullptr, {}, {}) {
    FIsMaterialized = false;
    if (!FLeftAO) throw ECVXException(10308, "Nil pointer occured");
    const TCVXIntegerArray& order = FLeftAO->ResultFieldsOrder();
    if (FLeftAO->HasSetResultFields() && order.ItemCount() > 0) {
        FFieldLinks.reserve(static_cast<std::size_t>(order.ItemCount()));
        for (std::int32_t i = 0; i < order.ItemCount(); ++i) AddLeftFieldLink(order[i], true);
    } else {
        FFieldLinks.reserve(static_cast<std::size_t>(FLeftAO->FieldCount()));
        for (std::int32_t i = 0; i < FLeftAO->FieldCount(); ++i) AddLeftFieldLink(i, true);
    }
}

void TCVXAOTableExpr::SetTopRowCount(std::int64_t FirstRowNo, std::int64_t TopRowCount) {
    TCVXAO::SetTopRowCount(FirstRowNo, TopRowCount);
    if (FTopRowCount == TopRowCount && FLeftAO) HandLimitToInput(*FLeftAO, FirstRowNo, TopRowCount);
}

void TCVXAOTableExpr::Execute(bool IsRootAO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor) {
    auto* table = ExactOrDynamicCast<TCVXAOTable>(FLeftAO.get());
    std::unique_ptr<rtl::TStringList> names, ascDesc, caseIns;
    if (table && table->TransferIndexToParentIfNeeded(names, ascDesc, caseIns) && names) {
        // The table is read unsorted; this node's smaller result is sorted instead.
        for (std::int32_t k = 0; k < names->Count(); ++k) {
            rtl::String& name = (*names)[k];
            std::int32_t own = -1, inChild = -1;
            if (!FindFieldInFieldLinks(name, own) && table->FindFieldInFieldLinks(name, inChild) &&
                !table->FieldLink(inChild).DisplayName.empty())
                name = table->FieldLink(inChild).DisplayName;
            if (!FindFieldInFieldLinks(name, own) && table->FindFieldInFieldLinks(name, inChild)) {
                AddLeftFieldLink(inChild, false);
                own = FieldCount() - 1;
            }
            if (own >= 0 && FieldLink(own).IsHidden) {
                // The column is stored so that the result can be sorted by it.
                TCVXIntegerArray unhidden;
                FieldExists(FieldLink(own).FieldName, {}, true, &unhidden, false, false);
                FieldLink(own).IsHidden = false;
            }
        }
        FResultIndexFieldsList = std::move(names);
        FResultIndexAscDescFieldsList = std::move(ascDesc);
        FResultIndexCaseInsFieldsList = std::move(caseIns);
    }
    // This node is materialised right after its input from the input's first
    // row: positioning the table beforehand would plan and run the same
    // filtered search once more.
    if (table) table->SetPositionOnExecute(false);
    TCVXAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
}

void TCVXAOTableExpr::InputsExecuted() {
    // A result written from one pass over the stored records judges the
    // filter there: marking its rows first would walk the table twice.
    if (StoredFillFits()) return;
    MarkFilteredRows(FLeftAO.get());
}

// --- Grouping ----------------------------------------------------------------------------------

TCVXAOGroupBy::TCVXAOGroupBy(std::unique_ptr<TCVXAO> Child, const TCVXFields* FieldList,
                             std::vector<TCVXSelectListItem>& FieldRefs)
    : TCVXAO(std::move(Child), nullptr, {}, {}) {
    FIsMaterialized = false;
    FIsAOGroupBy = true;
    if (!FLeftAO) throw ECVXException(10308, "Nil pointer occured");
    FAllFields = !FieldList || FieldList->ItemCount() == 0;
    for (std::int32_t i = 0; i < FLeftAO->FieldCount(); ++i) {
        const TCVXFieldLink& c = FLeftAO->FieldLink(i);
        TCVXFieldLink link;
        link.AO = FLeftAO.get();
        link.FieldNo = i;
        link.IsHidden = true;
        link.FieldName = c.FieldName;
        link.FieldType = c.FieldType;
        link.FieldSize = c.FieldSize;
        link.FieldPrecision = c.FieldPrecision;
        link.BLOBCompressionAlgorithm = c.BLOBCompressionAlgorithm;
        link.BLOBCompressionMode = c.BLOBCompressionMode;
        link.BLOBBlockSize = c.BLOBBlockSize;
        AppendLink(std::move(link));
    }
    if (FAllFields) return;
    for (std::int32_t i = 0; i < FieldList->ItemCount(); ++i) {
        const TCVXSelectListItem& item = FieldList->Items[static_cast<std::size_t>(i)];
        std::int32_t found = FieldExists(item.FieldName, item.TableName, true, &FFields, false, false);
        if (found == 0) {
            // A select-list alias names the column (not an aggregate's).
            const rtl::String alias = Upper(item.FieldName);
            for (const TCVXSelectListItem& ref : FieldRefs) {
                if (ref.Pseudonym.empty() || Upper(ref.Pseudonym) != alias) continue;
                if (ref.IsExpression && ref.ValueExpr && ref.ValueExpr->IsAggregated()) break;
                if (!ref.FieldName.empty())
                    found = FieldExists(ref.FieldName, ref.TableName, true, &FFields, false, false);
                break;
            }
        }
        if (found == 0 || FFields.ItemCount() == 0)
            throw ECVXException(20245,
                                "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = %d, "
                                "FieldExists = %d",
                                {item.TableName, item.FieldName, i, found});
        if (!FGroupByFields.empty()) FGroupByFields += u';';
        FGroupByFields += FieldLink(FFields[FFields.ItemCount() - 1]).FieldName;
    }
    FLeftAO->SetIndex(FGroupByFields, {}, {});
}

TCVXAOGroupBy::~TCVXAOGroupBy() { FreeGroupingCursor(); }

void TCVXAOGroupBy::SetResultFields(std::vector<TCVXSelectListItem>& FieldRefs, bool /*bDistinct*/) {
    TCVXAO::SetResultFields(FieldRefs, false);
    if (FieldRefs.empty()) return;
    // A column an expression reads is a group column when it names one of
    // them, or when it is found among the input's columns as one of them:
    // the input of a join renames a second column of the same name (k_1).
    const TCVXGroupFieldTest isGroupField = [this](const TCVXExprNodeField& Field) {
        if (NameInList(Field.FieldName(), FGroupByFields)) return true;
        TCVXIntegerArray found;
        FieldExists(Field.FieldName(), Field.TableName(), false, &found, false, false);
        if (found.ItemCount() == 0) return false;
        for (std::int32_t k = 0; k < found.ItemCount(); ++k)
            if (!FFields.IsValueExists(found[k])) return false;
        return true;
    };
    for (std::int32_t i = 0; i < FFieldCount; ++i) {
        const TCVXFieldLink& link = FieldLink(i);
        if (!link.IsExpression || link.IsHidden || !link.Expr) continue;
        if (!link.Expr->CanBeUsedInGroupBy(isGroupField))
            throw ECVXException(20269,
                                "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. "
                                "Possibly expression is not aggregate, but it uses fields not included into group "
                                "fields",
                                {link.FieldName, link.DisplayName});
    }
    for (const TCVXSelectListItem& item : FieldRefs) {
        if (item.IsExpression) continue;
        const rtl::String name = item.AllFields ? rtl::String(u"*") : item.FieldName;
        if (name.empty()) continue;
        TCVXIntegerArray found;
        FieldExists(name, item.TableName, false, &found, false, false);
        if (found.ItemCount() == 0)
            throw ECVXException(10341, "Cannot find field %s in table %s", {name, item.TableName});
        for (std::int32_t k = 0; k < found.ItemCount(); ++k) {
            if (FFields.IsValueExists(found[k])) continue;
            throw ECVXException(10342,
                                "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', "
                                "FieldNo = %d, Found field name = '%s'",
                                {item.TableName, name, found[k], FieldLink(found[k]).FieldName});
        }
    }
}

void TCVXAOGroupBy::Execute(bool IsRootAO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor) {
    ReleaseGroups();
    FGroupsBuilt = false;
    FStoredBuilt = false;
    FStoredGroups = TStoredGroups{};
    TakeOrderOfTableInput();
    if (!FOnePass) SortFilteredTableApart();
    ReadJoinWhileRunning();
    // An aggregate of the whole table places its input on the first row
    // when it reads it (InternalFirst): placing it on execution too would
    // search a filtered table for that row twice.
    // Groups kept in memory are built from the input's first row on (or
    // from an index's entries, reading no row): placed on execution, a
    // table behind a WHERE would be searched for a row no one reads.
    if (FAllFields || FOnePass)
        if (auto* table = dynamic_cast<TCVXAOTable*>(FLeftAO.get())) table->SetPositionOnExecute(false);
    TCVXAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
}

bool CanGroupInOnePass(TCVXAdvancedFieldType Type) {
    const TCVXBaseFieldType base = AdvancedToBaseFieldType(Type);
    return base != bftUnknown && !IsBLOBFieldType(base);
}

namespace {

// Groups by whole-number key: open addressing with linear probing in a
// power-of-two table kept at most half full (std::unordered_map's node per
// entry made the lookup most of the pass's time).
class TIntegerGroupIndex {
public:
    TIntegerGroupIndex() : FSlots(64) {}
    template <class TGroupPtr>
    TGroupPtr* Find(std::int64_t Key) const {
        for (std::size_t i = Slot(Key);; i = (i + 1) & (FSlots.size() - 1)) {
            const TSlot& s = FSlots[i];
            if (!s.Group) return nullptr;
            if (s.Key == Key) return static_cast<TGroupPtr*>(s.Group);
        }
    }
    void Add(std::int64_t Key, void* Group) {
        if ((FCount + 1) * 2 > FSlots.size()) Grow();
        Place(Key, Group);
        ++FCount;
    }

private:
    struct TSlot {
        std::int64_t Key = 0;
        void* Group = nullptr;
    };
    std::size_t Slot(std::int64_t Key) const {
        // Fibonacci hashing spreads keys that step by a common stride.
        return static_cast<std::size_t>((static_cast<std::uint64_t>(Key) * 0x9E3779B97F4A7C15ull) >> 20) &
               (FSlots.size() - 1);
    }
    void Place(std::int64_t Key, void* Group) {
        std::size_t i = Slot(Key);
        while (FSlots[i].Group) i = (i + 1) & (FSlots.size() - 1);
        FSlots[i] = {Key, Group};
    }
    void Grow() {
        std::vector<TSlot> old(FSlots.size() * 2);
        old.swap(FSlots);
        for (const TSlot& s : old)
            if (s.Group) Place(s.Key, s.Group);
    }
    std::vector<TSlot> FSlots;
    std::size_t FCount = 0;
};

}  // namespace

void TCVXAOGroupBy::TakeOrderOfTableInput() {
    FOnePass = false;
    FStoredPass = false;
    FMaterializedInput = false;
    if (FAllFields || FDistinctApplied) return;
    auto* table = dynamic_cast<TCVXAOTable*>(FLeftAO.get());
    if (!table) {
        TakeOrderOfJoinInput();
        return;
    }
    if (table->DistinctApplied() || !table->ResultDataset()) return;
    std::vector<std::int32_t> keyFieldNos;
    for (std::int32_t k = 0; k < FFields.ItemCount(); ++k) {
        TCVXTable* dataset = nullptr;
        std::int32_t fieldNo = -1;
        if (!FLeftAO->GetFieldDatsetAndFieldNo(FieldLink(FFields[k]).FieldNo, dataset, fieldNo) ||
            dataset != table->ResultDataset() || !CanGroupInOnePass(FieldLink(FFields[k]).FieldType))
            return;
        keyFieldNos.push_back(fieldNo);
    }
    // Only a table without an index of the group order hands the order over:
    // an existing index is read as it stands, unless the pass over the
    // stored records can group the table (which costs less than reading
    // every record through the index); the order is kept for falling back.
    FStoredPass = StoredPassFits();
    if (!table->TransferIndexToParentIfNeeded(FTakenOrder, FTakenAscDesc, FTakenCase) || !FTakenOrder) {
        const rtl::TStringList* names = table->ResultIndexFieldsList();
        const rtl::TStringList* ascDesc = table->ResultIndexAscDescFieldsList();
        const rtl::TStringList* caseIns = table->ResultIndexCaseInsFieldsList();
        if (!FStoredPass || !names || names->Count() == 0 || !ascDesc || !caseIns ||
            !table->ResultDataset()->IndexName().empty() || !CanScanStoredRecords(*table->ResultDataset())) {
            FStoredPass = false;
            return;
        }
        FTakenOrder = std::make_unique<rtl::TStringList>(*names);
        FTakenAscDesc = std::make_unique<rtl::TStringList>(*ascDesc);
        FTakenCase = std::make_unique<rtl::TStringList>(*caseIns);
        table->DropResultOrder();
    }
    FKeyFieldNos = std::move(keyFieldNos);
    FOnePass = true;
}

int TCVXAOGroupBy::CompareKeyValues(const TCVXVariant* A, const TCVXVariant* B) const {
    for (std::size_t k = 0; k < FKeyFieldNos.size(); ++k) {
        // NULL equals NULL and sorts first, as in the index of the group order.
        const TCVXCompareResult c = A[k].Compare(B[k], false, false, false);
        if (c != cmprEqual) return c == cmprLower ? -1 : 1;
    }
    return 0;
}

bool TCVXAOGroupBy::TGroupOrder::operator()(const TGroup* A, const TGroup* B) const {
    return Owner->CompareKeyValues(A->Keys.get(), B->Keys.get()) < 0;
}

void TCVXAOGroupBy::CollectAggregateNodes(TCVXExprNode& Node) {
    if (auto* aggregate = dynamic_cast<TCVXExprNodeAggregated*>(&Node)) FAggregateNodes.push_back(aggregate);
    for (std::size_t i = 0; i < Node.ChildCount(); ++i) CollectAggregateNodes(Node.Child(i));
}

void TCVXAOGroupBy::SelectGroup(TGroup* Group) {
    for (std::size_t i = 0; i < FAggregateNodes.size(); ++i)
        FAggregateNodes[i]->UseState(Group ? &Group->States[i] : nullptr);
}

void TCVXAOGroupBy::ReleaseGroups() {
    // The nodes are alive while this node has inputs (its links are cleared
    // only after the last row was read).
    if (FLeftAO) SelectGroup(nullptr);
    FAggregateNodes.clear();
    FOrderedGroups.clear();
    FGroups.clear();
    FGroupPos = 0;
}

bool TCVXAOGroupBy::BuildGroups() {
    ReleaseGroups();
    FGroupsBuilt = true;
    for (TCVXFieldLink& link : FFieldLinks)
        if (link.IsAggregate && link.Expr && link.Expr->Root()) CollectAggregateNodes(*link.Expr->Root());
    if (FFilterExpr && FFilterExpr->Root()) CollectAggregateNodes(*FFilterExpr->Root());
    // A join read while it runs gives its group columns as its own columns,
    // and its rows' places; any other input is read through its table.
    const bool running = FJoinWhileRunning;
    TCVXTable* const table = running ? nullptr : FLeftAO->ResultDataset();
    // A filter marks its rows in one pass first (see TCVXAOTableExpr::InputsExecuted).
    if (!running && FLeftAO->FilterExpr()) (void)FLeftAO->RecordCount();
    const std::size_t keyCount = FKeyFieldNos.size();
    TGroup probe;
    probe.Keys = std::make_unique<TCVXVariant[]>(keyCount);
    // Groups of a whole-number key are found by their value and sorted by it
    // once at the end; any other key (NULL too) is kept in the group order.
    std::set<TGroup*, TGroupOrder> order(TGroupOrder{this});
    TIntegerGroupIndex integerGroups;
    std::vector<std::pair<std::int64_t, TGroup*>> byInteger;
    // Groups of one DOUBLE key, found by the key's bits (-0 as 0; NaN goes
    // through the group order) and sorted by value at the end.
    TIntegerGroupIndex doubleGroups;
    std::vector<std::pair<double, TGroup*>> byDouble;
    // The bits are mixed (one to one) first: the index hashes the low bits of
    // a key, and round values such as 12.5 leave them zero.
    const auto doubleBits = [](double Value) {
        if (Value == 0) Value = 0;
        std::uint64_t x = std::bit_cast<std::uint64_t>(Value);
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return static_cast<std::int64_t>(x ^ (x >> 31));
    };
    TGroup* last = nullptr;
    const auto step = [&](bool First) {
        if (running)
            NextJoinRow(First);
        else if (First)
            FLeftAO->First();
        else
            FLeftAO->Next();
    };
    // A join's one whole-number key is read straight from its stored record
    // where it can be: the group of a key met before is found by the number
    // alone, and only a new key is read as a value.
    const TCVXBaseFieldType keyType =
        keyCount == 1 ? AdvancedToBaseFieldType(FieldLink(FFields[0]).FieldType) : bftUnknown;
    const bool wholeKey = running && keyType >= bftSignedInt8 && keyType <= bftUnsignedInt32;
    std::int64_t lastNumber = 0;
    bool lastByNumber = false;
    // Whole-number keys are equal only where their values are: any row of a
    // group shows what its last row shows, so a join's group keeps the place
    // of its first row alone.
    bool firstPlaceShows = running;
    for (std::int32_t k = 0; k < FFields.ItemCount(); ++k) {
        std::int64_t low = 0, high = 0;
        const TCVXBaseFieldType type = AdvancedToBaseFieldType(FieldLink(FFields[k]).FieldType);
        firstPlaceShows = firstPlaceShows && GetIntegerTypeRange(type, low, high);
    }
    // The row joins Group (Created: as its first row): its aggregates take
    // it, and it is the group's last row so far.
    const auto take = [&](TGroup* Group, bool Created) {
        if (Group != last) SelectGroup(Group);
        last = Group;
        if (running)
            AccumulateJoinRow();
        else
            AccumulateRow();
        if (!running)
            table->GetBookmark(Group->LastRow);
        else if (Created || !firstPlaceShows)
            FLeftAO->GetRowPlace(Group->LastPlace);
    };
    for (step(true); !FLeftAO->Eof(); step(false)) {
        std::int64_t number = 0;
        bool null = false;
        const bool byNumber = wholeKey && FLeftAO->ReadWholeNumber(FKeyFieldNos[0], number, null) && !null;
        TGroup* known = nullptr;
        if (byNumber)
            known = lastByNumber && last && number == lastNumber ? last : integerGroups.Find<TGroup>(number);
        lastByNumber = byNumber;
        lastNumber = number;
        if (known) {
            take(known, false);
            continue;
        }
        for (std::size_t k = 0; k < keyCount; ++k) {
            try {
                if (running)
                    FLeftAO->GetFieldValue(probe.Keys[k], FKeyFieldNos[k], true, true);
                else
                    table->GetFieldValue(probe.Keys[k], FKeyFieldNos[k], true);
            } catch (const ECVXException& e) {
                const rtl::String& name = FieldLink(FFields[static_cast<std::int32_t>(k)]).FieldName;
                throw ECVXException(10340, "Cannot compare values for fields: %s, %s. Error: %s",
                                    {name, name, e.Message()});
            }
        }
        TGroup* group = last;
        bool created = false;
        // One whole-number key (the common GROUP BY a code or a year) is
        // looked up by its value; every other key through the group order.
        const bool integerKey = keyCount == 1 && !probe.Keys[0].IsNull() &&
                                probe.Keys[0].DataType() >= bftSignedInt8 &&
                                probe.Keys[0].DataType() <= bftUnsignedInt32;
        const bool doubleKey = keyCount == 1 && !probe.Keys[0].IsNull() && probe.Keys[0].DataType() == bftDouble &&
                               !std::isnan(probe.Keys[0].AsDouble());
        if (!group || CompareKeyValues(probe.Keys.get(), group->Keys.get()) != 0) {
            TGroup* const byValue = integerKey  ? integerGroups.Find<TGroup>(probe.Keys[0].AsInt64())
                                    : doubleKey ? doubleGroups.Find<TGroup>(doubleBits(probe.Keys[0].AsDouble()))
                                                : nullptr;
            const auto found = integerKey || doubleKey ? order.end() : order.find(&probe);
            if (byValue) {
                group = byValue;
            } else if (found != order.end()) {
                group = *found;
            } else {
                if (FGroups.size() >= kMaxHashedGroups) {
                    ReleaseGroups();
                    return false;
                }
                auto fresh = std::make_unique<TGroup>();
                fresh->Keys = std::make_unique<TCVXVariant[]>(keyCount);
                for (std::size_t k = 0; k < keyCount; ++k) fresh->Keys[k].Assign(probe.Keys[k], true);
                fresh->States = std::make_unique<TCVXAggregateState[]>(FAggregateNodes.size());
                group = fresh.get();
                FGroups.push_back(std::move(fresh));
                created = true;
                if (integerKey) {
                    integerGroups.Add(probe.Keys[0].AsInt64(), group);
                    byInteger.emplace_back(probe.Keys[0].AsInt64(), group);
                } else if (doubleKey) {
                    doubleGroups.Add(doubleBits(probe.Keys[0].AsDouble()), group);
                    byDouble.emplace_back(probe.Keys[0].AsDouble(), group);
                } else {
                    order.insert(group);
                }
                SelectGroup(group);
                InitAggregates();
            }
        }
        take(group, created);
    }
    // The integer keys in their order, merged with the others (NULL first),
    // as the group order compares them.
    std::sort(byInteger.begin(), byInteger.end(),
              [](const auto& A, const auto& B) { return A.first < B.first; });
    std::vector<TGroup*> hashed;
    hashed.reserve(byInteger.size() + byDouble.size());
    for (const auto& entry : byInteger) hashed.push_back(entry.second);
    if (!byDouble.empty()) {
        std::sort(byDouble.begin(), byDouble.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
        std::vector<TGroup*> doubles, merged;
        doubles.reserve(byDouble.size());
        for (const auto& entry : byDouble) doubles.push_back(entry.second);
        merged.reserve(hashed.size() + doubles.size());
        std::merge(hashed.begin(), hashed.end(), doubles.begin(), doubles.end(), std::back_inserter(merged),
                   TGroupOrder{this});
        hashed.swap(merged);
    }
    FOrderedGroups.clear();
    FOrderedGroups.reserve(FGroups.size());
    auto other = order.begin();
    for (TGroup* group : hashed) {
        while (other != order.end() && TGroupOrder{this}(*other, group)) FOrderedGroups.push_back(*other++);
        FOrderedGroups.push_back(group);
    }
    FOrderedGroups.insert(FOrderedGroups.end(), other, order.end());
    return true;
}

void TCVXAOGroupBy::SortTableInput() {
    // The table is read through an index of the group order, with a second
    // cursor on the same index.
    FOnePass = false;
    TCVXTable& table = *FLeftAO->ResultDataset();
    TCVXCursor* c = table.Handle();
    if (!c) throw ECVXException(10308, "Nil pointer occured");
    bool created = false;
    const rtl::String index = c->FindOrCreateIndex(*FTakenOrder, *FTakenAscDesc, *FTakenCase, created);
    table.SetIndexName(index);
    PrepareGroupingCursor();
}

void TCVXAOGroupBy::ShowGroup() {
    if (FStoredBuilt) {
        FEOF = !ShowStoredGroup();
        return;
    }
    if (FGroupPos >= FOrderedGroups.size()) {
        FEOF = true;
        SelectGroup(nullptr);
        return;
    }
    TGroup* group = FOrderedGroups[FGroupPos];
    if (FJoinWhileRunning)
        FLeftAO->GotoRowPlace(group->LastPlace);
    else
        FLeftAO->ResultDataset()->GotoBookmark(group->LastRow);
    SelectGroup(group);
}

void TCVXAOGroupBy::SortFilteredTableApart() {
    if (!FAllFields) dbengine::SortFilteredTableApart(*this, FLeftAO);
}

bool IsFilteredTableToSort(const TCVXAO* Input) {
    return Input && Input->IsAOTable() && Input->FilterExpr() && !Input->HasSetResultFields() &&
           Input->ResultIndexFieldsList() && Input->ResultIndexFieldsList()->Count() > 0 && !Input->DistinctApplied();
}

void MarkFilteredRows(TCVXAO* Input) {
    if (!Input || !Input->IsAOTable() || !Input->FilterExpr()) return;
    TCVXTable* table = Input->ResultDataset();
    TCVXCursor* c = table && table->Active() ? table->Handle() : nullptr;
    if (c && !c->IsIndexApplied()) (void)Input->RecordCount();
}

bool SortFilteredTableApart(TCVXAO& Parent, std::unique_ptr<TCVXAO>& Input) {
    TCVXAO* table = Input.get();
    if (!IsFilteredTableToSort(table)) return false;
    auto copy = std::make_unique<TCVXAOTableExpr>(std::move(Input));
    // Without a select list of its own the table's columns come over one to
    // one, in the table's order: a link to column i of the table reads column i of the copy.
    table->MoveResultOrderTo(*copy);
    // Made after the tree was given its pool: the copy's table is a spare
    // of an earlier run's copy, not one created and dropped per run.
    copy->SetTablePoolOfTree(Parent.TablePoolGiven());
    ++TCVXAOTableExpr::FilteredTablesSortedApart;
    for (std::int32_t i = 0; i < Parent.FieldCount(); ++i)
        if (Parent.FieldLink(i).AO == table) Parent.FieldLink(i).AO = copy.get();
    Input = std::move(copy);
    return true;
}

void TCVXAOGroupBy::PrepareGroupingCursor() {
    FreeGroupingCursor();
    if (FAllFields || !FLeftAO || FOnePass) return;
    TCVXTable* source = FLeftAO->ResultDataset();
    if (!source) throw ECVXException(10308, "Nil pointer occured");
    // Where each group column is stored in the input's table.
    FKeyFieldNos.clear();
    for (std::int32_t k = 0; k < FFields.ItemCount(); ++k) {
        TCVXTable* dataset = nullptr;
        std::int32_t fieldNo = -1;
        if (!FLeftAO->GetFieldDatsetAndFieldNo(FieldLink(FFields[k]).FieldNo, dataset, fieldNo) || dataset != source)
            throw ECVXException(10340, "Cannot compare values for fields: %s, %s. Error: %s",
                                {FieldLink(FFields[k]).FieldName, FieldLink(FFields[k]).FieldName,
                                 "the group column is not stored"});
        FKeyFieldNos.push_back(fieldNo);
    }
    // Read as the input's table reads (its DISTINCT view, else its index).
    std::unique_ptr<TCVXTable> second = OpenGroupingCursor();
    FTempDataset = std::move(second);
}

void TCVXAOGroupBy::FreeGroupingCursor() {
    if (!FTempDataset) return;
    try {
        if (FTempDataset->Handle()) FTempDataset->Handle()->SetSQLFilter(nullptr, nullptr, nullptr);
        FTempDataset->Close();
    } catch (...) {
    }
    FTempDataset.reset();
}

void TCVXAOGroupBy::HandFilterTo(TCVXTable& Table) {
    if (!FLeftAO || !FLeftAO->IsAOTable() || !FLeftAO->FilterExpr()) return;
    TCVXCursor* child = FLeftAO->ResultDataset() ? FLeftAO->ResultDataset()->Handle() : nullptr;
    if (!child || !child->SQLFilterExpression || !Table.Handle()) return;
    Table.Handle()->SetSQLFilter(child->SQLFilterExpression, nullptr, nullptr);
}

void TCVXAOGroupBy::InitAggregates() {
    for (TCVXFieldLink& link : FFieldLinks)
        if (link.IsAggregate && link.Expr) link.Expr->Init();
    if (FFilterExpr) FFilterExpr->Init();
}

void TCVXAOGroupBy::AccumulateRow() {
    for (TCVXFieldLink& link : FFieldLinks)
        if (link.IsAggregate && link.Expr) link.Expr->Accumulate();
    if (FFilterExpr) FFilterExpr->Accumulate();
}

bool TCVXAOGroupBy::CountsRowsOnly() const {
    bool countAll = false;
    for (const TCVXFieldLink& link : FFieldLinks) {
        if (!link.IsAggregate || !link.Expr) continue;
        countAll = link.Expr->IsAggregatedCountAll();
        if (!countAll) break;
    }
    // HAVING over aggregates needs the rows read: the count alone does not feed it.
    return countAll && !(FFilterExpr && FFilterExpr->IsAggregated());
}

void TCVXAOGroupBy::MoveBoth() {
    if (FLeftAO->ResultDataset()) HandFilterTo(*FLeftAO->ResultDataset());
    FLeftAO->Next();
    if (FTempDataset) {
        HandFilterTo(*FTempDataset);
        FTempDataset->Next();
    }
}

TCVXCompareResult TCVXAOGroupBy::CompareGroupKeys() {
    // The second cursor past the end: the child's row ends its group.
    if (!FTempDataset || FTempDataset->Eof()) return FCompareResult = cmprLower;
    TCVXVariant a, b;
    FCompareResult = cmprEqual;
    for (std::int32_t k = 0; k < FFields.ItemCount(); ++k) {
        const TCVXFieldLink& link = FieldLink(FFields[k]);
        TCVXCompareResult c;
        try {
            FLeftAO->GetFieldValue(a, link.FieldNo, false, true);
            FTempDataset->GetFieldValue(b, FKeyFieldNos[static_cast<std::size_t>(k)], true);
            c = NullsFirst(a.Compare(b, true, false, false));
        } catch (const ECVXException& e) {
            throw ECVXException(10340, "Cannot compare values for fields: %s, %s. Error: %s",
                                {link.FieldName, link.FieldName, e.Message()});
        }
        if (c != cmprEqual) {
            FCompareResult = c;
            break;
        }
    }
    return FCompareResult;
}

void TCVXAOGroupBy::AccumulateGroup() {
    for (;;) {
        const TCVXCompareResult c = CompareGroupKeys();
        AccumulateRow();
        if (c != cmprEqual) break;
        MoveBoth();
        if (FLeftAO->Eof()) break;
    }
}

void TCVXAOGroupBy::InternalFirst() {
    FEOF = false;
    if (FOnePass && !FGroupsBuilt && FJoinWhileRunning && !BuildGroups()) {
        // Too many groups: the join writes its rows after all, which are
        // grouped as a join's result table is (below).
        FJoinWhileRunning = false;
        // Its rows are each one row again.
        if (FSummedJoin) FSummedJoin->SetSummedFields({});
        FSummedJoin = nullptr;
        FLeftAO->MaterializeNow();
        FGroupsBuilt = false;
        FMaterializedInput = true;
        FStoredPass = StoredPassFits();
    }
    if (FOnePass && !FGroupsBuilt) {
        // A join's columns are found in its result table once it is written.
        const bool keys = !FMaterializedInput || FindInputKeys();
        if (!(keys && FStoredPass && BuildStoredGroups()) && !(keys && BuildGroups())) SortTableInput();
    }
    if (FOnePass) {
        FGroupPos = 0;
        ShowGroup();
        return;
    }
    if (FLeftAO->ResultDataset()) HandFilterTo(*FLeftAO->ResultDataset());
    // An aggregate of the whole table places its input in InternalNext.
    if (!FAllFields) FLeftAO->First();
    if (!FAllFields && FTempDataset) {
        HandFilterTo(*FTempDataset);
        FTempDataset->First();
        FEOF = FTempDataset->Eof();
    }
    FFirstTimeCalled = true;
    InternalNext();
}

void TCVXAOGroupBy::InternalNext() {
    if (FOnePass) {
        if (FGroupPos < (FStoredBuilt ? FStoredGroups.Order.size() : FOrderedGroups.size())) ++FGroupPos;
        ShowGroup();
        return;
    }
    if (FAllFields) {
        if (!FFirstTimeCalled) {
            FEOF = true;
            return;
        }
        FFirstTimeCalled = false;
        if (FJoinWhileRunning) {
            AccumulateJoinRows();
            return;
        }
        // MIN and MAX read from an index's ends, and a count of an index
        // range's entries, need no placed input: placing it would search a
        // filtered table for its first row.
        if (AccumulateIndexExtremes() || CountIndexRangeEntries()) return;
        // Each step over an unmarked filtered table would search it again.
        if (FMarkInputWhenRead) MarkFilteredRows(FLeftAO.get());
        // A filtered table counted before it is placed marks its view in the
        // count (by its index where one serves), and is then placed on the
        // view's first row: placed first, it would search its records one by
        // one up to the first that meets the filter.
        const bool countFirst = FLeftAO->IsAOTable() && CountsRowsOnly();
        const std::int32_t counted = countFirst ? FLeftAO->RecordCount() : 0;
        FLeftAO->First();
        if (CountsRowsOnly()) {
            const std::int32_t n = countFirst ? counted : FLeftAO->RecordCount();
            for (TCVXFieldLink& link : FFieldLinks)
                if (link.IsAggregate && link.Expr) link.Expr->SetCountAll(n);
            return;
        }
        if (CountDistinctWholeNumbers() || AccumulateStoredRecords()) return;
        InitAggregates();
        for (; !FLeftAO->Eof(); FLeftAO->Next()) AccumulateRow();
        FLeftAO->First();
        return;
    }
    if (FFirstTimeCalled) {
        FFirstTimeCalled = false;
        InitAggregates();
        if (FLeftAO->Eof()) {
            FEOF = true;
            return;
        }
        HandFilterTo(*FTempDataset);
        FTempDataset->Next();
        if (FTempDataset->Eof()) {
            AccumulateRow();
            return;
        }
        AccumulateGroup();
        return;
    }
    MoveBoth();
    InitAggregates();
    if (FLeftAO->Eof()) {
        FEOF = true;
        return;
    }
    AccumulateGroup();
}

// --- TOP after ordering ----------------------------------------------------------------------

TCVXAOSQLTopRowCount::TCVXAOSQLTopRowCount(std::unique_ptr<TCVXAO> Child) : TCVXAO(std::move(Child), nullptr, {}, {}) {
    FIsMaterialized = false;
    if (!FLeftAO) throw ECVXException(10308, "Nil pointer occured");
    const TCVXIntegerArray& order = FLeftAO->ResultFieldsOrder();
    if (FLeftAO->HasSetResultFields() && order.ItemCount() > 0) {
        FFieldLinks.reserve(static_cast<std::size_t>(order.ItemCount()));
        for (std::int32_t i = 0; i < order.ItemCount(); ++i) AddLeftFieldLink(order[i], true);
    } else {
        FFieldLinks.reserve(static_cast<std::size_t>(FLeftAO->FieldCount()));
        for (std::int32_t i = 0; i < FLeftAO->FieldCount(); ++i) AddLeftFieldLink(i, true);
    }
}

void TCVXAOSQLTopRowCount::SetTopRowCount(std::int64_t FirstRowNo, std::int64_t TopRowCount) {
    TCVXAO::SetTopRowCount(FirstRowNo, TopRowCount);
    if (!FLeftAO) return;
    HandLimitToInput(*FLeftAO, FirstRowNo, TopRowCount);
    // An ordered input gives its rows in that order: this node reads its first ones only.
    if (FTopRowCount == TopRowCount && TopRowCount >= 0)
        FLeftAO->SetOrderedRowLimit((FirstRowNo < 1 ? 1 : FirstRowNo) - 1 + TopRowCount);
}

std::size_t TCVXAOSQLTopRowCount::KeptRowCount() const {
    const std::int64_t first = FFirstRowNo < 1 ? 1 : FFirstRowNo;
    return static_cast<std::size_t>(FKeepTies ? FTiesCount : first - 1 + FTopRowCount);
}

void TCVXAOSQLTopRowCount::SetTopRowsWithTies(std::int64_t Count) {
    FKeepTies = true;
    FTiesCount = Count;
    FFirstRowNo = 1;
}

bool KeepsIndexOrder(TCVXAdvancedFieldType Type) { return KeepsIndexOrder(AdvancedToBaseFieldType(Type)); }

bool KeepsIndexOrder(TCVXBaseFieldType Type) {
    switch (Type) {
        case bftSignedInt8:
        case bftSignedInt16:
        case bftSignedInt32:
        case bftSignedInt64:
        case bftUnsignedInt8:
        case bftUnsignedInt16:
        case bftUnsignedInt32:
        case bftSingle:
        case bftDouble:
        case bftExtended:
        case bftDate:
        case bftTime:
        case bftDateTime:
        case bftCurrency: return true;
        default: return false;
    }
}

namespace {

// Single-byte texts, compared in the pass as an index of the same columns
// compares them (CompareRecordText).
bool IsPassText(TCVXAdvancedFieldType Type) {
    const TCVXBaseFieldType base = AdvancedToBaseFieldType(Type);
    return base == bftChar || base == bftVarchar;
}


}  // namespace

void TCVXAOSQLTopRowCount::TakeOrderOfTableInput() {
    FKeepTopRows = false;
    FWalkIndex.clear();
    FWalkCovered = 0;
    FWalkCutBytes = 0;
    auto* table = dynamic_cast<TCVXAOTable*>(FLeftAO.get());
    if (!table || FTopRowCount <= 0 || FDistinctApplied || HasResultOrder() || table->DistinctApplied()) return;
    const std::int64_t first = FFirstRowNo < 1 ? 1 : FFirstRowNo;
    if (FTopRowCount > kMaxKeptRows || first - 1 + FTopRowCount > kMaxKeptRows) return;
    const rtl::TStringList* names = table->ResultIndexFieldsList();
    const rtl::TStringList* ascDesc = table->ResultIndexAscDescFieldsList();
    const rtl::TStringList* caseIns = table->ResultIndexCaseInsFieldsList();
    if (!names || names->Count() == 0 || !ascDesc || ascDesc->Count() != names->Count()) return;
    std::vector<std::int32_t> fieldNos;
    std::vector<bool> descending, noCase;
    for (std::int32_t k = 0; k < names->Count(); ++k) {
        std::int32_t no = -1;
        if (!table->FindFieldInFieldLinks((*names)[k], no)) return;
        const TCVXFieldLink& link = table->FieldLink(no);
        const bool text = IsPassText(link.FieldType);
        if (link.Dataset != table->ResultDataset() || !(text || KeepsIndexOrder(link.FieldType))) return;
        fieldNos.push_back(link.FieldNo);
        descending.push_back((*ascDesc)[k] == u"DESC");
        noCase.push_back(text && caseIns && k < caseIns->Count() && (*caseIns)[k] == u"NO_CASE");
    }
    // The table reads unsorted (it hands its order over only when it has no
    // index for it; with ties kept the pass, or the walk through that index,
    // always serves). Nor does an index whose keys cut a text sort column
    // serve: it orders texts that share their kept bytes otherwise than in
    // full. The walk through it reads such runs whole, and gives tied rows
    // in its order, as the table would.
    std::unique_ptr<rtl::TStringList> taken, takenAscDesc, takenCase;
    const bool handedOver = table->TransferIndexToParentIfNeeded(taken, takenAscDesc, takenCase) && taken;
    TCVXCursor* const c = table->ResultDataset()->Handle();
    // With ties kept the table's order never served: tied rows come as the pass reads them.
    const bool cutOrder = !handedOver && !FKeepTies && c && OrderIndexCutsText(*c, fieldNos);
    // An index the sort columns begin with can be walked and left early (a
    // text column where the index orders it as the pass compares it).
    std::size_t covered = 0;
    bool backward = false;
    std::int32_t cut = 0;
    if (c && !table->ResultDataset()->Filtered())
        if (FindOrderIndex(*c, fieldNos, descending, noCase, FWalkIndex, covered, backward, cut, cutOrder)) {
            FWalkCovered = covered;
            FWalkBackward = backward;
            FWalkCutBytes = cut;
        }
    if (!handedOver) {
        // A table read in its index's order through another index's range
        // places every record of that range in the order first: this node's
        // walk reads the order's first rows instead. One whose filter holds
        // the order's column to a set of keys walks the whole index, each
        // entry tested against the set, when the set keeps fewer rows than
        // the count: this node finds the few rows and sorts them.
        if (!FKeepTies && !cutOrder &&
            !(c && !FWalkIndex.empty() && FilterMaySeekApartFromOrder(*c, table->FilterExpr(), FWalkIndex))) {
            FWalkIndex.clear();
            FWalkCovered = 0;
            FWalkCutBytes = 0;
            return;
        }
        table->DropResultOrder();
    }
    FSortFieldNos = std::move(fieldNos);
    FSortDescending = std::move(descending);
    FSortNoCase = std::move(noCase);
    FKeepTopRows = true;
}

void TCVXAOSQLTopRowCount::Execute(bool IsRootAO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor) {
    // Rows tied at the last one are known only to the pass (without it every
    // row is read): the pass counts them, and no count limits this node's result.
    if (FKeepTies) FTopRowCount = FTiesCount;
    TakeOrderOfTableInput();
    if (FKeepTies) FTopRowCount = -1;
    // A table input is read from its first row by this node's fill (or at
    // the rows it keeps): positioning it beforehand would search it once more.
    if (auto* table = dynamic_cast<TCVXAOTable*>(FLeftAO.get())) table->SetPositionOnExecute(false);
    FCollected = false;
    FPassAll = false;
    FKeptRows.clear();
    TCVXAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
    FKeptRows.clear();
}

int TCVXAOSQLTopRowCount::CompareKeys(const std::uint8_t* A, const std::uint8_t* B, std::size_t Columns) const {
    for (std::size_t i = 0; i < FSortKeys.size() && i < Columns; ++i) {
        const TSortKey& k = FSortKeys[i];
        // NULL sorts below every value and equals NULL, as in an index.
        int c;
        if (A[0] != 0 || B[0] != 0) {
            c = A[0] != 0 ? (B[0] != 0 ? 0 : -1) : 1;
        } else if ((k.Type == bftDouble || k.Type == bftCurrency) && k.Size >= 8) {
            // The general comparison's order for these types, without its dispatch.
            double a, b;
            std::memcpy(&a, A + 1, 8);
            std::memcpy(&b, B + 1, 8);
            c = a < b ? -1 : (b < a ? 1 : 0);
        } else if ((k.Type == bftSignedInt32 || k.Type == bftDate || k.Type == bftTime) && k.Size >= 4) {
            std::int32_t a, b;
            std::memcpy(&a, A + 1, 4);
            std::memcpy(&b, B + 1, 4);
            c = a < b ? -1 : (b < a ? 1 : 0);
        } else if (k.Type == bftChar || k.Type == bftVarchar) {
            c = CompareRecordText(A + 1, B + 1, static_cast<std::size_t>(k.Size), k.CaseInsensitive);
        } else {
            c = CompareValuesSign(A + 1, B + 1, k.Type, k.Type, false, false, -1, false, 0, k.Size, k.Size);
        }
        if (c != 0) return k.Descending ? -c : c;
        A += 1 + k.Size;
        B += 1 + k.Size;
    }
    return 0;
}

// The keys as the memory record holds them: a stored field's bytes are the
// first bytes of its memory form, the rest are zeros (see the field manager's
// conversion), and the null bitmap leads both forms.
bool TCVXAOSQLTopRowCount::CollectFromStoredRecords(
    TCVXCursor& Cursor, std::vector<std::uint8_t>& Keys,
    const std::function<void(const TCVXPageItemID&, const std::uint8_t*)>& Offer) {
    struct TStoredKey {
        std::int32_t Offset, Size;
    };
    std::vector<TStoredKey> stored;
    const TCVXFieldDefs* preparedFor = nullptr;
    bool usable = true;
    TCVXGetRecordResult result = grrOK;
    const bool walked = Cursor.ScanStoredRecords(
        [&](const TCVXFieldDefs& Defs, const TCVXPageItemID& Id, const std::uint8_t* Record) {
            if (&Defs != preparedFor) {
                // Nothing is offered before the layout is known to match the cursor's.
                preparedFor = &Defs;
                stored.clear();
                for (const TSortKey& k : FSortKeys) {
                    const TCVXFieldDef* d = k.FieldNo < Defs.Count() ? &Defs.GetDef(k.FieldNo) : nullptr;
                    usable = usable && d && d->BaseFieldType == k.Type && d->MemoryOffset == k.Offset &&
                             d->MemoryDataSize == k.Size && d->DiskDataSize > 0 && d->DiskDataSize <= k.Size &&
                             d->DiskOffset >= Defs.GetNullBitmapSize();
                    if (usable) stored.push_back({d->DiskOffset, d->DiskDataSize});
                }
                if (!usable) return false;
            }
            std::uint8_t* at = Keys.data();
            for (std::size_t i = 0; i < FSortKeys.size(); ++i) {
                const TSortKey& k = FSortKeys[i];
                const bool isNull = IsFieldNull(Record, k.FieldNo);
                at[0] = isNull ? 1 : 0;
                const std::size_t copied = isNull ? 0 : static_cast<std::size_t>(stored[i].Size);
                if (copied > 0) std::memcpy(at + 1, Record + stored[i].Offset, copied);
                std::memset(at + 1 + copied, 0, static_cast<std::size_t>(k.Size) - copied);
                at += 1 + k.Size;
            }
            Offer(Id, nullptr);
            return true;
        },
        result);
    if (!walked || !usable) return false;
    if (result != grrEOF && result != grrBOF) throw ECVXException(10026, "Cannot retrieve record");
    return true;
}

// The pass walks the table's cursor itself, into a buffer of its own (the
// rows go through the same filter and order as the dataset's); the dataset
// is moved only to the rows kept.
void TCVXAOSQLTopRowCount::CollectThroughCursor(
    TCVXCursor& Cursor, std::vector<std::uint8_t>& Keys,
    const std::function<void(const TCVXPageItemID&, const std::uint8_t*)>& Offer) {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(Cursor.RecordSize));
    const TCVXCursorPosition saved = Cursor.SavePosition();
    std::uint8_t* const savedBuffer = std::exchange(Cursor.CurrentRecordBuffer, record.data());
    struct TRestore {
        TCVXCursor& Cursor;
        TCVXCursorPosition Position;
        std::uint8_t* Buffer;
        ~TRestore() {
            Cursor.CurrentRecordBuffer = Buffer;
            Cursor.RestorePosition(Position);
        }
    } restore{Cursor, saved, savedBuffer};
    Cursor.InternalFirst();
    for (;;) {
        const TCVXGetRecordResult got = Cursor.GetRecordBuffer(grmNext);
        if (got == grrEOF || got == grrBOF) break;
        if (got != grrOK) throw ECVXException(10026, "Cannot retrieve record");
        std::uint8_t* at = Keys.data();
        for (const TSortKey& k : FSortKeys) {
            const bool isNull = IsFieldNull(record.data(), k.FieldNo);
            at[0] = isNull ? 1 : 0;
            if (isNull)
                std::memset(at + 1, 0, static_cast<std::size_t>(k.Size));
            else
                std::memcpy(at + 1, record.data() + k.Offset, static_cast<std::size_t>(k.Size));
            at += 1 + k.Size;
        }
        Offer(Cursor.CurrentRecordID, record.data());
    }
}

void TCVXAOSQLTopRowCount::CollectTopRows() {
    FCollected = true;
    FKeptRows.clear();
    TCVXTable& table = *FLeftAO->ResultDataset();
    TCVXCursor* cursor = table.Handle();
    if (!cursor) throw ECVXException(10308, "Nil pointer occured");
    // The sort columns are read straight from the record buffer (fixed-size
    // types and texts, see KeepsIndexOrder and IsPassText).
    FSortKeys.clear();
    FKeyBytes = 0;
    for (std::size_t k = 0; k < FSortFieldNos.size(); ++k) {
        const std::int32_t no = FSortFieldNos[k];
        if (no < 0 || no >= cursor->FieldDefs.Count())
            throw ECVXException(10317, "Invalid field number: %d", {no});
        const TCVXFieldDef& def = cursor->FieldDefs.GetDef(no);
        FSortKeys.push_back(
            {no, def.MemoryOffset, def.MemoryDataSize, def.BaseFieldType, FSortDescending[k], FSortNoCase[k]});
        FKeyBytes += 1 + static_cast<std::size_t>(def.MemoryDataSize);
    }
    if (FRowTest) (void)FRowTest(*cursor, nullptr);
    if (!FWalkIndex.empty() && CollectInIndexOrder(*cursor)) {
        if (FRowTest) ++RowTestWalks;
        KeepBookmarks();
        return;
    }
    // A filter marks its rows in one pass first (see TCVXAOTableExpr::InputsExecuted).
    if (FLeftAO->FilterExpr()) (void)FLeftAO->RecordCount();
    const std::size_t keep = KeptRowCount();
    std::vector<std::uint8_t> keys(FKeyBytes);
    // A row test is asked only of the rows that would be kept (it needs the
    // record as the cursor lays it out: the pass through the cursor then).
    bool untested = false;
    // Takes the row whose keys are in `keys` when it belongs among the kept ones.
    const auto offer = [&](const TCVXPageItemID& Id, const std::uint8_t* Record) {
        // A row equal to the last kept one comes after it (ties keep the reading
        // order); with ties kept it stays while it equals the keep-th row.
        if (FKeepTies && keep > 0 && FKeptRows.size() >= keep) {
            if (CompareKeys(keys.data(), FKeptRows[keep - 1].Keys.data()) > 0) return;
        } else if (FKeptRows.size() >= keep && CompareKeys(keys.data(), FKeptRows.back().Keys.data()) >= 0) {
            return;
        }
        if (FRowTest) {
            const int counts = Record && !untested ? FRowTest(*cursor, Record) : -1;
            untested = untested || counts < 0;
            if (counts <= 0) return;
        }
        const auto pos = std::upper_bound(FKeptRows.begin(), FKeptRows.end(), keys,
                                          [&](const std::vector<std::uint8_t>& k, const TKeptRow& r) {
                                              return CompareKeys(k.data(), r.Keys.data()) < 0;
                                          });
        TKeptRow row;
        row.Keys = keys;
        row.Id = Id;
        FKeptRows.insert(pos, std::move(row));
        if (FKeepTies) {
            while (FKeptRows.size() > keep && CompareKeys(FKeptRows.back().Keys.data(), FKeptRows[keep - 1].Keys.data()) > 0)
                FKeptRows.pop_back();
        } else if (FKeptRows.size() > keep) {
            FKeptRows.pop_back();
        }
    };
    if (FRowTest || !CollectFromStoredRecords(*cursor, keys, offer)) CollectThroughCursor(*cursor, keys, offer);
    // A row the test could not judge may have had a partner: every row is given.
    if (untested) {
        FKeptRows.clear();
        FPassAll = true;
        return;
    }
    KeepBookmarks();
}

void TCVXAOSQLTopRowCount::KeepBookmarks() {
    TCVXTable& table = *FLeftAO->ResultDataset();
    // A dataset bookmark is the record id (six bytes) at the start.
    for (TKeptRow& row : FKeptRows) {
        row.Bookmark.assign(static_cast<std::size_t>(std::max(table.BookmarkSize(), 6)), 0);
        std::memcpy(row.Bookmark.data(), &row.Id, sizeof row.Id);
    }
}

void TCVXAOSQLTopRowCount::ShowKeptRow() {
    if (FKeptPos < FKeptRows.size()) FLeftAO->ResultDataset()->GotoBookmark(FKeptRows[FKeptPos].Bookmark);
}

void TCVXAOSQLTopRowCount::InternalFirst() {
    if (FKeepTopRows && !FCollected) CollectTopRows();
    if (!FKeepTopRows || FPassAll) {
        FLeftAO->First();
        return;
    }
    FKeptPos = 0;
    ShowKeptRow();
}

void TCVXAOSQLTopRowCount::InternalNext() {
    if (!FKeepTopRows || FPassAll) {
        FLeftAO->Next();
        return;
    }
    if (FKeptPos < FKeptRows.size()) ++FKeptPos;
    ShowKeptRow();
}

bool TCVXAOSQLTopRowCount::InternalGetEof() {
    if (!FKeepTopRows || FPassAll) return FLeftAO->Eof();
    return FKeptPos >= FKeptRows.size();
}

std::int32_t TCVXAOSQLTopRowCount::InternalGetRecordCount() {
    if (FKeepTopRows && !FCollected) CollectTopRows();
    if (!FKeepTopRows || FPassAll) return FLeftAO->RecordCount();
    return static_cast<std::int32_t>(FKeptRows.size());
}

}  // namespace dbengine
