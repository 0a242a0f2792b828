// The operator base: construction and ownership, field links, the select
// list, column lookup by name, value access, table opening and locking, and
// Execute. Materialisation lives in CVXMaterialize.cpp.
#include "dbengine/sql/CVXRelOperators.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <typeinfo>
#include <utility>

#include "dbengine/core/CVXCursor.h"
#include "dbengine/core/CVXDatabaseData.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXIndexManager.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/disk/CVXDiskTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/memory/CVXTemporaryEngine.h"
#include "dbengine/storage/CVXExactCast.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

namespace {

rtl::String Upper(std::u16string_view s) { return rtl::UpperCaseW(s); }

// A node's current row as the record expressions read.
class TCVXAORecord : public ICVXExprRecord {
public:
    explicit TCVXAORecord(TCVXAO& AO) : FAO(AO) {}
    std::int32_t FindField(std::u16string_view TableName, std::u16string_view FieldName) const override {
        TCVXIntegerArray found;
        const std::int32_t n = FAO.OwnRowFieldExists(rtl::String(FieldName), rtl::String(TableName), found);
        if (n <= 0 || found.ItemCount() == 0) return -1;
        return found[0];
    }
    TCVXAdvancedFieldType FieldType(std::int32_t FieldNo) const override { return FAO.GetFieldType(FieldNo); }
    std::int32_t FieldSize(std::int32_t FieldNo) const override { return FAO.GetFieldSize(FieldNo); }
    void GetFieldValue(std::int32_t FieldNo, TCVXVariant& Value) const override {
        FAO.GetFieldValue(Value, FieldNo, false, true);
    }
    // A column the operator reads from its table's record (as GetFieldValue
    // reads a link to a dataset), not one through another operator.
    TCVXDataSet* StoredFieldSource(std::int32_t FieldNo, std::int32_t& CursorFieldNo) const override {
        return FAO.StoredFieldSource(FieldNo, CursorFieldNo);
    }

private:
    TCVXAO& FAO;
};

std::string TableNameForMessage(const rtl::String& Name) { return rtl::U8(Name); }

// The pool checks its tables at every run of a kept query.
TCVXLocalCursor* LocalCursorOf(TCVXCursor* Handle) { return ExactOrDynamicCast<TCVXLocalCursor>(Handle); }
TCVXResultTable* ResultTableOf(TCVXTable* Table) { return ExactOrDynamicCast<TCVXResultTable>(Table); }
bool IsDiskTableData(TCVXTableData* Data) { return ExactOrDynamicCast<TCVXDiskTableData>(Data) != nullptr; }

// Every pool of the process, and the keeper that closes their idle tables
// before a table is changed. Never freed: pools may outlive static objects.
//
// Every table created or dropped asks the keeper (a query's temporary result
// tables too, once per run), and a program keeps hundreds of prepared
// queries, each with a pool: the names of the tables kept in any pool are
// counted here, so that a name no pool keeps costs one lookup, not a walk
// over every pool.
class TTablePools : public ICVXIdleCursorKeeper {
public:
    void ReleaseIdleCursors(const rtl::String& TableName) override {
        std::lock_guard<std::recursive_mutex> guard(Lock);
        if (!TableName.empty()) {
            const auto it = KeptNames.find(std::u16string_view(TableName));
            if (it == KeptNames.end() || it->second == 0) return;
        }
        Changes.fetch_add(1, std::memory_order_relaxed);
        for (TCVXTablePool* pool : Pools) pool->Release(TableName);
    }
    // A pool took in / let go of a table of that name (under Lock). A prepared
    // query takes its tables and gives them back at every run: the name is
    // looked up as it is, an upper-cased copy made only for a new entry, and
    // a name no pool keeps any more stays counted as 0 (up to
    // kIdleNamesKept of them), so the next run's return finds its entry.
    void Kept(const rtl::String& TableName) {
        const auto it = KeptNames.find(std::u16string_view(TableName));
        if (it != KeptNames.end())
            ++it->second;
        else
            KeptNames.emplace(rtl::AsciiUpperCase(TableName), 1);
    }
    void Gone(const rtl::String& TableName) {
        const auto it = KeptNames.find(std::u16string_view(TableName));
        if (it != KeptNames.end() && --it->second == 0 && KeptNames.size() > kIdleNamesKept) KeptNames.erase(it);
    }
    static constexpr std::size_t kIdleNamesKept = 256;
    // Calls for a name some pool kept (or for every name), and tables
    // returned to a pool that closed them instead of keeping them.
    std::atomic<std::uint64_t> Changes{0};
    std::atomic<std::uint64_t> NotKept{0};
    std::recursive_mutex Lock;
    std::vector<TCVXTablePool*> Pools;
    // Names hashed and compared as SameTextAscii compares them.
    struct TNameHash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view Name) const {
            std::size_t h = 14695981039346656037ull;
            for (const char16_t c : Name)
                h = (h ^ static_cast<std::size_t>(rtl::AsciiUpperChar(c))) * 1099511628211ull;
            return h;
        }
    };
    struct TNameEqual {
        using is_transparent = void;
        bool operator()(std::u16string_view A, std::u16string_view B) const { return rtl::SameTextAscii(A, B); }
    };
    // Tables kept in all pools by upper-cased name.
    std::unordered_map<rtl::String, std::size_t, TNameHash, TNameEqual> KeptNames;
};

TTablePools& Pools() {
    static TTablePools* pools = [] {
        auto* p = new TTablePools;
        SetIdleCursorKeeper(p);
        return p;
    }();
    return *pools;
}

bool SameDefs(const TCVXMetaObjectDefs& A, const TCVXMetaObjectDefs& B) {
    if (A.Count() != B.Count()) return false;
    for (std::int32_t i = 0; i < A.Count(); ++i)
        if (A.GetDef(i).ObjectID != B.GetDef(i).ObjectID) return false;
    return true;
}

// Whether the cursor's copies of its table's field and index definitions
// are the table's. A cursor found so (Checked) at the table's definition
// generation (Generation) is not walked again while that stays: the copies
// change only with the table's definitions, or are made from them anew.
bool SameDefsAsChecked(const TCVXLocalCursor& C, const TCVXLocalCursor*& Checked, std::uint64_t& Generation) {
    const std::uint64_t now = C.TableData->DefinitionGeneration();
    if (Checked == &C && Generation == now) return true;
    if (!SameDefs(C.FieldDefs, C.TableData->FieldManager()->FieldDefs()) ||
        !SameDefs(C.IndexDefs, C.TableData->IndexManager()->IndexDefs()))
        return false;
    Checked = &C;
    Generation = now;
    return true;
}

// The table's cursor, when the table is as a fresh opening of a kept kind
// would be (but read by the index Order, when one is given and the table
// reads by it, and showing a projection where Projected); nullptr otherwise.
TCVXLocalCursor* PlainCursor(TCVXResultTable& Table, const rtl::String& Order = {}, bool Projected = false) {
    const bool ordered = !Order.empty() && Table.IndexName() == Order && Table.IndexFieldNames().empty();
    if (!Table.Active() || Table.State() != data::dsBrowse || (Table.HasProjection() && !Projected) || Table.Temporary() ||
        Table.InMemory() || Table.Exclusive || (!Table.IndexName().empty() && !ordered) || Table.OpenedIndexCount < 0)
        return nullptr;
    auto* c = LocalCursorOf(Table.Handle());
    if (!c || !c->TableData || !c->DatabaseData || c->DatabaseData->MultiUser || c->Exclusive ||
        c->TableLockedByCursor || !IsDiskTableData(c->TableData))
        return nullptr;
    if ((c->IsIndexApplied() && !ordered) || c->IsDistinctApplied() || c->IsFilterApplied() || c->RangeStartBuffer ||
        c->RangeEndBuffer || c->IndexDefs.Count() != Table.OpenedIndexCount)
        return nullptr;
    return c;
}

// The cursor of a temporary result table that can serve as a fresh one once
// emptied: open by this dataset alone (and Reader, when given: a result
// cursor kept to read it again), in browse state, with no index, order,
// filter, range, DISTINCT view or projection; nullptr otherwise.
TCVXLocalCursor* SpareCursor(TCVXTable& Table, const TCVXCursor* Reader = nullptr) {
    if (!Table.Active() || Table.State() != data::dsBrowse || !Table.Temporary() || Table.InMemory() ||
        Table.Exclusive || !Table.IndexName().empty() || Table.Filtered() || Table.TableName().empty())
        return nullptr;
    if (auto* result = ResultTableOf(&Table); !result || result->HasProjection()) return nullptr;
    auto* c = LocalCursorOf(Table.Handle());
    // A temporary table's data is told by its exact type first (the class is
    // final): the failed search of the class tree cost more than the rest.
    if (!c || !c->TableData || !c->DatabaseData || c->TableData->CursorList().size() != (Reader ? 2u : 1u) ||
        (Reader && std::find(c->TableData->CursorList().begin(), c->TableData->CursorList().end(), Reader) ==
                       c->TableData->CursorList().end()) ||
        (typeid(*c->TableData) != typeid(TCVXTemporaryTableData) && dynamic_cast<TCVXDiskTableData*>(c->TableData)))
        return nullptr;
    if (c->IsIndexApplied() || c->IsDistinctApplied() || c->IsFilterApplied() || c->SQLFilterExpression ||
        c->RangeStartBuffer || c->RangeEndBuffer || c->IndexDefs.Count() != 0 || c->SettingProjection)
        return nullptr;
    return c;
}

constexpr std::size_t kMaxSpares = 8;
// The largest value whose buffer a node keeps from one row to the next.
constexpr std::int32_t kValueKeptBetweenRows = 64;

// Takes the projection off an open table read in stored order, keeping its
// cursor: it shows every stored field again, under its own name, as a fresh
// opening does. False when it cannot.
bool ShowStoredFields(TCVXResultTable& Table) {
    if (!Table.Active() || Table.State() != data::dsBrowse || !Table.IndexName().empty()) return false;
    auto* c = dynamic_cast<TCVXLocalCursor*>(Table.Handle());
    if (!c || !c->TableData || c->FieldDefs.Count() == 0) return false;
    rtl::TStringList names, aliases;
    for (std::int32_t i = 0; i < c->FieldDefs.Count(); ++i) {
        names.Add(rtl::AnsiToUnicode(c->FieldDefs.GetDef(i).Name()));
        aliases.Add(rtl::String());
    }
    try {
        Table.SetProjection({}, {});
        Table.ApplyProjection(names, aliases);
    } catch (...) {
        return false;
    }
    c->SettingProjection = false;
    return true;
}

// Takes the projection off an open temporary result table, keeping its
// cursor; false when the table cannot serve as a spare.
bool Unproject(TCVXResultTable& Table) {
    // An index (a requested order) keeps a table from serving as a spare anyway.
    if (!Table.Temporary() || !Table.Handle() || Table.Handle()->IndexDefs.Count() != 0) return false;
    return ShowStoredFields(Table);
}

void CloseAndFree(std::unique_ptr<TCVXTable> Table) {
    if (!Table) return;
    try {
        Table->Close();
    } catch (...) {
    }
    Table.reset();
}

}  // namespace

namespace {

// The key set memory kept by all pools (under the pools' lock).
std::size_t& KeySetRoomKept() {
    static std::size_t room = 0;
    return room;
}

}  // namespace

// --- Kept tables ----------------------------------------------------------------------------

TCVXTablePool::TCVXTablePool() {
    TTablePools& pools = Pools();
    std::lock_guard<std::recursive_mutex> guard(pools.Lock);
    pools.Pools.push_back(this);
}

TCVXTablePool::~TCVXTablePool() {
    std::vector<TSpare> spares;
    {
        TTablePools& pools = Pools();
        std::lock_guard<std::recursive_mutex> guard(pools.Lock);
        pools.Pools.erase(std::remove(pools.Pools.begin(), pools.Pools.end(), this), pools.Pools.end());
        Release({});
        spares = std::move(FSpares);
        FSpares.clear();
        KeySetRoomKept() -= FKeySetRoom;
        FKeySetRoom = 0;
    }
    for (TSpare& spare : spares) DropResultTable(std::move(spare.Table));
}

std::unique_ptr<TCVXResultTable> TCVXTablePool::Take(const rtl::String& SessionName, const rtl::String& DatabaseName,
                                                     const rtl::String& TableName) {
    std::lock_guard<std::recursive_mutex> guard(Pools().Lock);
    for (std::size_t i = 0; i < FTables.size(); ++i) {
        TCVXResultTable& t = *FTables[i];
        if (t.SessionName() != SessionName || t.DatabaseName() != DatabaseName ||
            !rtl::SameTextAscii(t.TableName(), TableName))
            continue;
        std::unique_ptr<TCVXResultTable> table = std::move(FTables[i]);
        FTables.erase(FTables.begin() + static_cast<std::ptrdiff_t>(i));
        Pools().Gone(table->TableName());
        // The table's definitions may have changed in a way no keeper call saw
        // (another session's connection): such a table is opened anew.
        TCVXLocalCursor* c = PlainCursor(*table);
        if (c && SameDefs(c->FieldDefs, c->TableData->FieldManager()->FieldDefs()) &&
            SameDefs(c->IndexDefs, c->TableData->IndexManager()->IndexDefs()))
            return table;
        CloseAndFree(std::move(table));
        return nullptr;
    }
    return nullptr;
}

void TCVXTablePool::Return(std::unique_ptr<TCVXTable> Table) {
    TCVXResultTable* kept = ReadyToKeep(Table);
    if (!kept) {
        Pools().NotKept.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(Pools().Lock);
    (void)Table.release();
    FTables.emplace_back(kept);
    Pools().Kept(kept->TableName());
}

TCVXResultTable* TCVXTablePool::ReadyToKeep(std::unique_ptr<TCVXTable>& Table) {
    auto* kept = ResultTableOf(Table.get());
    // A run that left the table as a fresh opening (a keyed statement's run
    // does) has it kept as it is: its state is looked at once, not again
    // before and after the mending below.
    if (kept && PlainCursor(*kept) && kept->IndexFieldNames().empty()) return kept;
    // A run that read the table in the order of one of its indexes (a join's
    // inner side, an ORDER BY) leaves it as a fresh opening once it is back
    // in stored order; an index the run made itself still stands in the way.
    if (kept && kept->Active() && kept->State() == data::dsBrowse &&
        (!kept->IndexName().empty() || !kept->IndexFieldNames().empty())) {
        try {
            kept->SetIndexName(rtl::String());
        } catch (...) {
            CloseAndFree(std::move(Table));
            return nullptr;
        }
    }
    // A run that showed some of the table's fields (a TOP or live result
    // reads the table itself) leaves it as a fresh opening once all show.
    if (kept && kept->HasProjection() && !ShowStoredFields(*kept)) {
        CloseAndFree(std::move(Table));
        return nullptr;
    }
    if (kept && PlainCursor(*kept)) return kept;
    CloseAndFree(std::move(Table));
    return nullptr;
}

bool TCVXTablePool::Lend(std::unique_ptr<TCVXTable>& Holder, const rtl::String& Order, bool Projected) {
    // A table still read by the run's index, or showing its projection, is
    // lent as it is: switching it back to stored order and all its fields,
    // and to the index and projection again at the next run, cost more than
    // the rest of a keyed join's run.
    TCVXResultTable* table = nullptr;
    if (!Order.empty() || Projected)
        if (auto* kept = ResultTableOf(Holder.get());
            kept && kept->IndexName() == Order && PlainCursor(*kept, Order, Projected))
            table = kept;
    if (!table) table = ReadyToKeep(Holder);
    std::lock_guard<std::recursive_mutex> guard(Pools().Lock);
    const auto lent = std::find_if(FLent.begin(), FLent.end(), [&](const TLent& l) { return l.Holder == &Holder; });
    if (!table) {
        if (lent != FLent.end()) {
            Pools().Gone(lent->Name);
            FLent.erase(lent);
        }
        return false;
    }
    TCVXLocalCursor* const cursor = LocalCursorOf(table->Handle());
    if (lent != FLent.end() && lent->Table == table) {
        lent->InUse = false;
        lent->Cursor = cursor;
        lent->Order = table->IndexName();
        lent->Projected = table->HasProjection();
        return true;
    }
    if (lent != FLent.end()) {
        Pools().Gone(lent->Name);
        FLent.erase(lent);
    }
    FLent.push_back({&Holder, table, false, cursor, table->IndexName(), table->HasProjection(), table->TableName()});
    Pools().Kept(table->TableName());
    return true;
}

bool TCVXTablePool::TakeBackLent(std::unique_ptr<TCVXTable>& Holder, bool HeldAlone) {
    std::unique_ptr<TCVXTable> gone;
    {
        std::lock_guard<std::recursive_mutex> guard(Pools().Lock);
        const auto lent =
            std::find_if(FLent.begin(), FLent.end(), [&](const TLent& l) { return l.Holder == &Holder; });
        if (lent == FLent.end()) return false;
        // As Take: definitions changed where no keeper call saw it (another
        // session's connection), or the table closed, and it serves no more.
        // (A table held alone is as Lend left it while still open on the
        // cursor Lend found plain.)
        TCVXLocalCursor* c = nullptr;
        if (Holder.get() == lent->Table)
            c = HeldAlone ? (lent->Table->Active() && lent->Cursor && lent->Table->Handle() == lent->Cursor
                                 ? lent->Cursor
                                 : nullptr)
                          : PlainCursor(*lent->Table, lent->Order, lent->Projected);
        if (!lent->InUse && c && SameDefsAsChecked(*c, lent->DefsCursor, lent->DefsGeneration)) {
            lent->InUse = true;
            return true;
        }
        Pools().Gone(lent->Name);
        FLent.erase(lent);
        gone = std::move(Holder);
    }
    CloseAndFree(std::move(gone));
    return false;
}

void TCVXTablePool::EndLend(std::unique_ptr<TCVXTable>& Holder) {
    {
        std::lock_guard<std::recursive_mutex> guard(Pools().Lock);
        const auto lent =
            std::find_if(FLent.begin(), FLent.end(), [&](const TLent& l) { return l.Holder == &Holder; });
        if (lent == FLent.end()) return;
        TCVXResultTable* table = lent->Table;
        const bool idle = !lent->InUse && Holder.get() == table;
        const bool ordered = !lent->Order.empty() || lent->Projected;
        const rtl::String name = lent->Name;
        FLent.erase(lent);
        if (!idle || ordered) Pools().Gone(name);
        if (!idle) return;
        if (!ordered) {
            // Counted already: it goes on as a kept table.
            (void)Holder.release();
            FTables.emplace_back(table);
            return;
        }
    }
    // Lent read by an index or projected: kept as Return keeps tables, in
    // stored order with every field shown.
    Return(std::move(Holder));
}

void TCVXTablePool::Release(const rtl::String& TableName) {
    std::lock_guard<std::recursive_mutex> guard(Pools().Lock);
    std::vector<std::unique_ptr<TCVXTable>> released;
    for (std::size_t i = FTables.size(); i-- > 0;) {
        if (!TableName.empty() && !rtl::SameTextAscii(FTables[i]->TableName(), TableName)) continue;
        Pools().Gone(FTables[i]->TableName());
        released.push_back(std::move(FTables[i]));
        FTables.erase(FTables.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // A lent table in use is left to its run, as a table taken is.
    for (std::size_t i = FLent.size(); i-- > 0;) {
        TLent& lent = FLent[i];
        if (lent.InUse || (!TableName.empty() && !rtl::SameTextAscii(lent.Name, TableName))) continue;
        Pools().Gone(lent.Name);
        if (lent.Holder->get() == lent.Table) released.push_back(std::move(*lent.Holder));
        FLent.erase(FLent.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (auto& table : released) CloseAndFree(std::move(table));
}

std::uint64_t TCVXTablePool::DefinitionChanges() { return Pools().Changes.load(std::memory_order_relaxed); }

std::uint64_t TCVXTablePool::TablesNotKept() { return Pools().NotKept.load(std::memory_order_relaxed); }

std::size_t TCVXTablePool::KeptCount() const {
    std::lock_guard<std::recursive_mutex> guard(Pools().Lock);
    return FTables.size() + static_cast<std::size_t>(std::count_if(
                                FLent.begin(), FLent.end(), [](const TLent& Lent) { return !Lent.InUse; }));
}

std::unique_ptr<TCVXTable> TCVXTablePool::TakeSpare(const rtl::String& Signature) {
    std::unique_ptr<TCVXTable> table;
    {
        std::lock_guard<std::recursive_mutex> guard(Pools().Lock);
        for (std::size_t i = FSpares.size(); i-- > 0;) {
            if (!SameSignature(FSpares[i].Signature, Signature)) continue;
            table = std::move(FSpares[i].Table);
            FSpares.erase(FSpares.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    // Closed meanwhile (its database went): not used again.
    if (!table || SpareCursor(*table)) return table;
    DropResultTable(std::move(table));
    return nullptr;
}

void TCVXTablePool::ReturnSpare(const rtl::String& Signature, std::unique_ptr<TCVXTable> Table) {
    if (!Table) return;
    // Emptied outside the pools' lock: the table takes its database's lock.
    if (Signature.empty() || !EmptySpare(*Table)) {
        DropResultTable(std::move(Table));
        return;
    }
    // A full pool lets its oldest spare go: spares of columns no later run
    // asks for (a one-off query's) must not keep the newest out for good.
    std::unique_ptr<TCVXTable> oldest;
    {
        std::lock_guard<std::recursive_mutex> guard(Pools().Lock);
        if (FSpares.size() >= kMaxSpares) {
            oldest = std::move(FSpares.front().Table);
            FSpares.erase(FSpares.begin());
        }
        FSpares.push_back({Signature, std::move(Table)});
    }
    DropResultTable(std::move(oldest));
}

bool TCVXTablePool::EmptySpare(TCVXTable& Table, const TCVXCursor* Reader) {
    // A projected result (a join's, which stores its join keys too) shows
    // every stored field again, under its own name, as a fresh table does.
    if (auto* result = ResultTableOf(&Table); result && result->HasProjection() && !Unproject(*result))
        return false;
    TCVXLocalCursor* c = SpareCursor(Table, Reader);
    if (!c) return false;
    try {
        c->TableData->EmptyTable(c);
        c->IndexPositionCache.IndexID = -1;
        c->DisableRecordBitmap();
        Table.First();
    } catch (...) {
        return false;
    }
    return true;
}

std::size_t TCVXTablePool::SpareCount() const {
    std::lock_guard<std::recursive_mutex> guard(Pools().Lock);
    return FSpares.size();
}

rtl::String TCVXTablePool::ExpressionName(std::size_t Number) {
    while (FExpressionNames.size() <= Number) FExpressionNames.push_back(rtl::Utf8ToUtf16(MakeUniqueName("Expr")));
    return FExpressionNames[Number];
}

TCVXRowKeySet TCVXTablePool::TakeKeySet() {
    std::lock_guard<std::recursive_mutex> guard(Pools().Lock);
    if (FKeySets.empty()) return {};
    TKeptKeySet kept = std::move(FKeySets.back());
    FKeySets.pop_back();
    FKeySetRoom -= kept.Room;
    KeySetRoomKept() -= kept.Room;
    return std::move(kept.Set);
}

void TCVXTablePool::ReturnKeySet(TCVXRowKeySet Set) {
    const std::size_t room = Set.RoomBytes();
    if (room == 0) return;
    Set.Clear();
    std::lock_guard<std::recursive_mutex> guard(Pools().Lock);
    // Over either bound the set is freed here (its memory goes back).
    if (room > KeySetRoomPerPool - FKeySetRoom || room > KeySetRoomAllPools - KeySetRoomKept()) return;
    FKeySets.push_back({std::move(Set), room});
    FKeySetRoom += room;
    KeySetRoomKept() += room;
}

std::size_t TCVXTablePool::KeySetRoom() const {
    std::lock_guard<std::recursive_mutex> guard(Pools().Lock);
    return FKeySetRoom;
}

std::size_t TCVXTablePool::KeySetRoomOfAllPools() {
    std::lock_guard<std::recursive_mutex> guard(Pools().Lock);
    return KeySetRoomKept();
}

namespace {
thread_local TCVXExpressionNameScope* CurrentNameScope = nullptr;
}  // namespace

TCVXExpressionNameScope::TCVXExpressionNameScope(TCVXTablePool* Pool) : FPool(Pool), FOuter(CurrentNameScope) {
    CurrentNameScope = this;
}

TCVXExpressionNameScope::~TCVXExpressionNameScope() { CurrentNameScope = FOuter; }

rtl::String MakeExpressionName() {
    TCVXExpressionNameScope* scope = CurrentNameScope;
    if (!scope || !scope->FPool) return rtl::Utf8ToUtf16(MakeUniqueName("Expr"));
    return scope->FPool->ExpressionName(scope->FNext++);
}

std::shared_ptr<TCVXTablePool> StatementTablePool() {
    TCVXExpressionNameScope* scope = CurrentNameScope;
    return scope && scope->FPool ? scope->FPool->weak_from_this().lock() : nullptr;
}

bool SameSignature(const rtl::String& A, const rtl::String& B) {
    return A.size() == B.size() && std::memcmp(A.data(), B.data(), A.size() * sizeof(char16_t)) == 0;
}

void DropResultTable(std::unique_ptr<TCVXTable> Table) {
    if (!Table) return;
    try {
        Table->Close();
    } catch (...) {
    }
    if (Table->Temporary() && !Table->TableName().empty()) {
        try {
            Table->DeleteTable();
        } catch (...) {
            // A result table that cannot be dropped goes with the TEMP database.
        }
    }
}

void AssignAO(TCVXExpression& Expr, TCVXAO* AO, TCVXAO* /*ParentQueryAO*/, TCVXCursor* /*ParentCursor*/) {
    // Subqueries (the only readers of the enclosing query's row) are bound by
    // the statement layer; a plain expression reads this node's row.
    Expr.AssignCursor(AO ? &AO->ExprRecord() : nullptr);
}

// --- Construction ---------------------------------------------------------------------------

TCVXAO::TCVXAO(std::unique_ptr<TCVXAO> LeftAO, std::unique_ptr<TCVXAO> RightAO, const rtl::String& TableName,
               const rtl::String& TableAlias, std::unique_ptr<TCVXTable> ResultDataset)
    : FTableName(TableName), FTableAlias(TableAlias), FResultDataset(std::move(ResultDataset)),
      FLeftAO(std::move(LeftAO)), FRightAO(std::move(RightAO)), FExprRecord(std::make_unique<TCVXAORecord>(*this)) {
    for (TCVXAO* input : {FLeftAO.get(), FRightAO.get()})
        if (input && !input->ResultSessionName().empty()) FResultSessionName = input->ResultSessionName();
    if (FResultDataset && !FResultSessionName.empty()) FResultDataset->SetSessionName(FResultSessionName);
    FDisableTempFiles = FLeftAO ? FLeftAO->FDisableTempFiles : false;
    if (FRightAO) FDisableTempFiles = FDisableTempFiles || FRightAO->FDisableTempFiles;
}

TCVXTable* TCVXAO::MakeResultDataset() const {
    FResultDataset = std::make_unique<TCVXResultTable>();
    if (!FResultSessionName.empty()) FResultDataset->SetSessionName(FResultSessionName);
    return FResultDataset.get();
}

TCVXAO::~TCVXAO() {
    if (FIsAOTable && FIsLocked && FResultDataset && FResultDataset->Active() && FResultDataset->Handle()) {
        try {
            FResultDataset->Handle()->UnlockTable(ltS, true);
        } catch (...) {
        }
        FIsLocked = false;
    }
    FFieldLinks.clear();
    if (FIsAOTable && FResultDataset && !FResultDataset->Temporary()) {
        if (std::shared_ptr<TCVXTablePool> pool = FTablePool.lock()) {
            try {
                pool->Return(std::move(FResultDataset));
            } catch (...) {
            }
        }
    }
    // A table goes back to the pool as a spare of its signature where it can;
    // one the pool did not take is dropped.
    const auto giveBackAsSpare = [this](const rtl::String& Signature, std::unique_ptr<TCVXTable>& Table) {
        if (Table && !Signature.empty()) {
            if (std::shared_ptr<TCVXTablePool> pool = FTablePool.lock()) {
                try {
                    pool->ReturnSpare(Signature, std::move(Table));
                } catch (...) {
                }
            }
        }
        DropResultTable(std::move(Table));
    };
    giveBackAsSpare(FSpareSignature, FResultDataset);
    // A refill table no run took: a spare of the kept signature again.
    giveBackAsSpare(FKeptSignature, FRefillTable);
    FLeftAO.reset();
    FRightAO.reset();
}

void TCVXAO::SetTablePoolOfTree(const std::weak_ptr<TCVXTablePool>& Pool) {
    // Table nodes were given the pool (or not) when they were built.
    if (!FIsAOTable) FTablePool = Pool;
    if (FLeftAO) FLeftAO->SetTablePoolOfTree(Pool);
    if (FRightAO) FRightAO->SetTablePoolOfTree(Pool);
}

// --- Navigation -----------------------------------------------------------------------------

void TCVXAO::First() {
    if (FIsMaterialized)
        ResultDataset()->First();
    else
        InternalFirst();
}

void TCVXAO::Next() {
    if (FIsMaterialized)
        ResultDataset()->Next();
    else
        InternalNext();
}

bool TCVXAO::GetEof() { return FIsMaterialized ? ResultDataset()->Eof() : InternalGetEof(); }

std::int32_t TCVXAO::GetRecordCount() {
    return FIsMaterialized ? ResultDataset()->RecordCount() : InternalGetRecordCount();
}

std::int32_t TCVXAO::InternalGetRecordCount() {
    return FIsMaterialized && FResultDataset ? ResultDataset()->RecordCount() : 0;
}

// --- Parameters -----------------------------------------------------------------------------

void TCVXAO::SetFilter(std::unique_ptr<TCVXExpression> FilterExpr) {
    if (!FilterExpr) return;
    if (!FFilterExpr) {
        FFilterExpr = std::move(FilterExpr);
        return;
    }
    FFilterExpr->AddAndMoveNodesFromExpression(*FilterExpr);
}

void TCVXAO::SetResultTable(bool InMemory, bool Immediate, const rtl::String& TableName,
                            const rtl::String& DatabaseName) {
    FResultInMemory = InMemory;
    FResultImmediate = Immediate;
    FResultTableName = TableName;
    FResultDatabaseName = DatabaseName;
}

std::int32_t TCVXAO::AppendLink(TCVXFieldLink&& Link) {
    FFieldLinks.push_back(std::move(Link));
    FFieldCount = static_cast<std::int32_t>(FFieldLinks.size());
    return FFieldCount - 1;
}

void TCVXAO::SetResultFields(std::vector<TCVXSelectListItem>& FieldRefs, bool bDistinct) {
    if (FieldRefs.empty()) {
        FieldExists(u"*", {}, true, &FResultFieldsOrder, false, false);
    } else {
        for (TCVXSelectListItem& item : FieldRefs) {
            if (item.IsExpression && item.ValueExpr && (!item.ValueExpr->IsAggregated() || FIsAOGroupBy)) {
                std::unique_ptr<TCVXExpression> expr(item.ValueExpr);
                item.ValueExpr = nullptr;
                AssignAO(*expr, this, nullptr, nullptr);
                TCVXFieldLink link;
                // An alias may be the stored name of an input column (a
                // repeated column's id_1 beside a join's own id_1).
                link.DisplayName =
                    !item.Pseudonym.empty() ? item.Pseudonym : MakeExpressionName();
                link.FieldName = UniqueFieldName(link.DisplayName);
                link.FieldType = expr->GetDataType();
                link.FieldSize = expr->GetDataSize();
                link.FieldPrecision = expr->GetPrecision();
                link.AO = this;
                link.IsExpression = true;
                link.IsAggregate = expr->IsAggregated();
                const bool aggregate = link.IsAggregate;
                link.Expr = std::move(expr);
                FExpressionsExists = true;
                const rtl::String name = link.FieldName;
                FResultFieldsOrder.Append(AppendLink(std::move(link)));
                if (!FIsAOGroupBy && !aggregate) {
                    item.IsExpression = false;
                    item.FieldName = name;
                }
                continue;
            }
            const rtl::String name = item.AllFields ? rtl::String(u"*") : item.FieldName;
            if (name.empty()) continue;  // an aggregate left to a grouping node above
            const std::int32_t before = FResultFieldsOrder.ItemCount();
            const std::int32_t count = FieldExists(name, item.TableName, true, &FResultFieldsOrder, false, false);
            if (count == 0) throw ECVXException(kAOCannotFindField, "Cannot find field %s", {name});
            if (!item.AllFields) {
                // An ambiguous name keeps the first column found.
                while (FResultFieldsOrder.ItemCount() > before + 1)
                    FResultFieldsOrder.Delete(FResultFieldsOrder.ItemCount() - 1);
                TCVXFieldLink& link = FieldLink(FResultFieldsOrder[FResultFieldsOrder.ItemCount() - 1]);
                link.DisplayName = !item.Pseudonym.empty() ? item.Pseudonym : item.FieldName;
            } else if (count == 1 && !item.Pseudonym.empty()) {
                FieldLink(FResultFieldsOrder[FResultFieldsOrder.ItemCount() - 1]).DisplayName = item.Pseudonym;
            }
        }
    }
    for (std::int32_t i = 0; i < FResultFieldsOrder.ItemCount(); ++i) {
        TCVXFieldLink& link = FieldLink(FResultFieldsOrder[i]);
        if (link.DisplayName.empty()) link.DisplayName = link.FieldName;
    }
    if (bDistinct) {
        rtl::String names;
        for (std::int32_t i = 0; i < FResultFieldsOrder.ItemCount(); ++i) {
            if (i > 0) names += u';';
            names += FieldLink(FResultFieldsOrder[i]).FieldName;
        }
        ApplyDistinct(names);
    }
    FHasSetResultFields = true;
}

// --- Column lookup --------------------------------------------------------------------------

std::int32_t TCVXAO::FieldExists(const rtl::String& FieldName, const rtl::String& TableName, bool Unhide,
                                 TCVXIntegerArray* FieldNumbers, bool UnhideChildrenOnly,
                                 bool ScanOnlyVisibleFields) {
    if (!FIsNamedDerivedTable)
        return LookUpField(FieldName, TableName, Unhide, FieldNumbers, UnhideChildrenOnly, ScanOnlyVisibleFields);
    // From outside, a derived table has the columns its select list shows,
    // under its alias alone.
    if (!TableName.empty() && !rtl::SameUpperCaseW(FDerivedAlias, TableName)) return 0;
    if (FieldName == u"*") return ShownColumns(FieldNumbers);
    return LookUpField(FieldName, DerivedLookUpQualifier(TableName), Unhide, FieldNumbers, UnhideChildrenOnly, true);
}

std::int32_t TCVXAO::ShownColumns(TCVXIntegerArray* FieldNumbers) const {
    // Its select list's columns in their order; none of its inputs' others.
    std::int32_t count = 0;
    const auto take = [&](std::int32_t No) {
        if (FieldNumbers) FieldNumbers->Append(No);
        ++count;
    };
    if (FHasSetResultFields && FResultFieldsOrder.ItemCount() > 0) {
        for (std::int32_t i = 0; i < FResultFieldsOrder.ItemCount(); ++i) take(FResultFieldsOrder[i]);
    } else {
        for (std::int32_t i = 0; i < FFieldCount; ++i)
            if (!FFieldLinks[static_cast<std::size_t>(i)].IsHidden) take(i);
    }
    return count;
}

rtl::String TCVXAO::DerivedLookUpQualifier(const rtl::String& TableName) const {
    // A table node knows itself by its own table's names: its shown columns
    // are its links whatever the qualifier.
    return FIsAOTable ? rtl::String() : TableName;
}

std::int32_t TCVXAO::OwnRowFieldExists(const rtl::String& FieldName, const rtl::String& TableName,
                                       TCVXIntegerArray& FieldNumbers) {
    // A referenced column must be carried up from the inputs: unhide it
    // below this node (this node reads hidden links anyway).
    if (FIsNamedDerivedTable && (TableName.empty() || rtl::SameUpperCaseW(FDerivedAlias, TableName)))
        if (const std::int32_t shown =
                LookUpField(FieldName, DerivedLookUpQualifier(TableName), true, &FieldNumbers, true, true);
            shown > 0)
            return shown;
    return LookUpField(FieldName, TableName, true, &FieldNumbers, true, false);
}

std::int32_t TCVXAO::LookUpField(const rtl::String& FieldName, const rtl::String& TableName, bool Unhide,
                                 TCVXIntegerArray* FieldNumbers, bool UnhideChildrenOnly, bool ScanOnlyVisibleFields) {
    // Names compare as their upper-cased forms would, without making them
    // (a tree's build asks this for every name it resolves, at every node).
    const rtl::String& table = TableName;
    // (Once: a table node's own columns are asked by the same qualifier below.)
    const bool qualified = table.empty() || IsQualifiedBy(table);
    if (FIsAOTable && !qualified) return 0;
    std::int32_t count = 0;
    const bool unhideOwn = Unhide && !UnhideChildrenOnly;
    const auto take = [&](std::int32_t no, bool mayUnhide) {
        if (FieldNumbers) FieldNumbers->Append(no);
        ++count;
        if (mayUnhide) FFieldLinks[static_cast<std::size_t>(no)].IsHidden = false;
    };
    if (FieldName == u"*") {
        TCVXIntegerArray leftList, rightList;
        if (FLeftAO) FLeftAO->FieldExists(FieldName, TableName, Unhide, &leftList, false, false);
        if (FRightAO) FRightAO->FieldExists(FieldName, TableName, Unhide, &rightList, false, false);
        const bool ownExpressions = rtl::SameUpperCaseW(FTableName, table);
        const auto fromInput = [](const TCVXFieldLink& Link, const TCVXAO* Input) {
            return Input && Link.AO == Input && !Link.Dataset && !Link.IsExpression;
        };
        for (int pass = 0; pass < 2; ++pass) {
            TCVXAO* input = pass == 0 ? FLeftAO.get() : FRightAO.get();
            const TCVXIntegerArray& list = pass == 0 ? leftList : rightList;
            // A derived table gives its columns in its select list's order.
            const bool listOrder = input && input->IsNamedDerivedTable();
            for (std::int32_t i = 0; i < FFieldCount; ++i) {
                const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(i)];
                const bool taken = (pass == 0 && (FIsAOTable || (ownExpressions && link.IsExpression))) ||
                                   (!listOrder && fromInput(link, input) && list.IsValueExists(link.FieldNo));
                if (taken) take(i, unhideOwn && !FIsAOGroupBy);
            }
            for (std::int32_t k = 0; listOrder && k < list.ItemCount(); ++k)
                for (std::int32_t i = 0; i < FFieldCount; ++i)
                    if (fromInput(FFieldLinks[static_cast<std::size_t>(i)], input) &&
                        FFieldLinks[static_cast<std::size_t>(i)].FieldNo == list[k]) {
                        take(i, unhideOwn && !FIsAOGroupBy);
                        break;
                    }
        }
        return count;
    }
    const rtl::String& name = FieldName;
    for (TCVXAO* input : {FLeftAO.get(), FRightAO.get()}) {
        if (!input) continue;
        TCVXIntegerArray list;
        input->FieldExists(FieldName, TableName, Unhide, &list, false, false);
        if (list.ItemCount() == 0) continue;
        for (std::int32_t i = 0; i < FFieldCount; ++i) {
            const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(i)];
            if (link.AO != input || link.Dataset || link.IsExpression || !list.IsValueExists(link.FieldNo)) continue;
            if (ScanOnlyVisibleFields && link.IsHidden) continue;
            take(i, unhideOwn);
        }
    }
    if (qualified) {
        for (std::int32_t i = 0; i < FFieldCount; ++i) {
            const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(i)];
            if (ScanOnlyVisibleFields && link.IsHidden) continue;
            if (!rtl::SameUpperCaseW(link.FieldName, name) && !rtl::SameUpperCaseW(link.DisplayName, name)) continue;
            if (FieldNumbers && !FieldNumbers->IsValueExists(i)) {
                take(i, unhideOwn);
            } else if (unhideOwn) {
                FFieldLinks[static_cast<std::size_t>(i)].IsHidden = false;
            }
            break;
        }
    }
    return count;
}

bool TCVXAO::FindFieldInFieldLinks(const rtl::String& FieldName, std::int32_t& FieldNo) const {
    for (std::int32_t i = 0; i < FFieldCount; ++i) {
        const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(i)];
        if (rtl::SameUpperCaseW(link.FieldName, FieldName) || rtl::SameUpperCaseW(link.DisplayName, FieldName)) {
            FieldNo = i;
            return true;
        }
    }
    return false;
}

void TCVXAO::MakeFieldNamesUnique() {
    for (std::int32_t i = 0; i < FFieldCount; ++i) {
        rtl::String name = GetFieldName(i, false);
        if (name.empty()) name = MakeExpressionName();
        FFieldLinks[static_cast<std::size_t>(i)].FieldName = name;
    }
    // Each name is upper-cased once (and again when it changes), not at
    // every comparison: a join of wide tables compares hundreds of pairs.
    std::vector<rtl::String> uppers(static_cast<std::size_t>(std::max<std::int32_t>(FFieldCount, 0)));
    for (std::int32_t i = 0; i < FFieldCount; ++i)
        uppers[static_cast<std::size_t>(i)] = Upper(FFieldLinks[static_cast<std::size_t>(i)].FieldName);
    const auto makeUnique = [&](std::int32_t i) {
        TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(i)];
        rtl::String& upper = uppers[static_cast<std::size_t>(i)];
        const auto taken = [&] {
            for (std::int32_t j = 0; j < i; ++j)
                if (uppers[static_cast<std::size_t>(j)] == upper) return true;
            return false;
        };
        for (int attempt = 1; taken(); ++attempt) {
            link.FieldName += attempt == 1 ? rtl::String(u"_1") : rtl::IntToStr(attempt);
            upper = Upper(link.FieldName);
        }
    };
    for (std::int32_t i = 0; i < FFieldCount; ++i)
        if (FFieldLinks[static_cast<std::size_t>(i)].IsHidden) makeUnique(i);
    for (std::int32_t i = 1; i < FFieldCount; ++i) makeUnique(i);
}

void TCVXAO::CheckFieldNo(std::int32_t FieldNo, std::int32_t Code) const {
    if (FieldNo < 0 || FieldNo >= FFieldCount)
        throw ECVXException(Code, "Invalid field number - FieldNo = %d, FieldCount = %d", {FieldNo, FFieldCount});
}

rtl::String TCVXAO::GetFieldName(std::int32_t FieldNo, bool ApplyOrderBy) {
    CheckFieldNo(FieldNo, 10306);
    const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(FieldNo)];
    if (link.Dataset) {
        if (link.Dataset == FResultDataset.get()) return link.FieldName;
        const TCVXAdvFieldDefs& defs = link.Dataset->AdvFieldDefs();
        if (link.FieldNo >= 0 && link.FieldNo < defs.Count()) return defs.Items(link.FieldNo).Name;
        return link.FieldName;
    }
    if (ApplyOrderBy || !link.AO || link.AO == this) return link.FieldName;
    return link.AO->GetFieldName(link.FieldNo, false);
}

rtl::String TCVXAO::GetFieldNameByColumnName(const rtl::String& ColumnName) const {
    std::int32_t no;
    return FindFieldInFieldLinks(ColumnName, no) ? FFieldLinks[static_cast<std::size_t>(no)].FieldName : rtl::String();
}

rtl::String TCVXAO::GetFieldNameByColumnNo(std::int32_t ColumnNo) const {
    CheckFieldNo(ColumnNo, 10306);
    return FFieldLinks[static_cast<std::size_t>(ColumnNo)].FieldName;
}

rtl::String TCVXAO::GetFieldNameByVisibleNumber(std::int32_t VisibleFieldNo) const {
    if (VisibleFieldNo < 0 || VisibleFieldNo >= FResultFieldsOrder.ItemCount())
        throw ECVXException(20243, "Invalid field number in ORDER BY clause: %d", {VisibleFieldNo + 1});
    return FFieldLinks.at(static_cast<std::size_t>(FResultFieldsOrder[VisibleFieldNo])).DisplayName;
}

std::int32_t TCVXAO::GetFieldNoByVisibleNumber(std::int32_t VisibleFieldNo) const {
    if (FResultFieldsOrder.ItemCount() == 0) return VisibleFieldNo;
    if (VisibleFieldNo < 0 || VisibleFieldNo >= FResultFieldsOrder.ItemCount())
        throw ECVXException(20243, "Invalid field number in ORDER BY clause: %d", {VisibleFieldNo + 1});
    return FResultFieldsOrder[VisibleFieldNo];
}

TCVXAdvancedFieldType TCVXAO::GetFieldType(std::int32_t FieldNo) const {
    CheckFieldNo(FieldNo, 10376);
    return FFieldLinks[static_cast<std::size_t>(FieldNo)].FieldType;
}

std::int32_t TCVXAO::GetFieldSize(std::int32_t FieldNo) const {
    CheckFieldNo(FieldNo, 10377);
    return FFieldLinks[static_cast<std::size_t>(FieldNo)].FieldSize;
}

std::int32_t TCVXAO::GetFieldPrecision(std::int32_t FieldNo) const {
    CheckFieldNo(FieldNo, 10378);
    return FFieldLinks[static_cast<std::size_t>(FieldNo)].FieldPrecision;
}

// --- Values ---------------------------------------------------------------------------------

void TCVXAO::GetFieldValue(TCVXVariant& Value, std::int32_t FieldNo, bool bCopy, bool AccessToHidden) {
    CheckFieldNo(FieldNo, 10307);
    TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(FieldNo)];
    // Value is cleared only where nothing is put into it: a value put into
    // it keeps its own buffer when it is of the same size (a stored column
    // or an expression read for every row takes none and frees none), and a
    // NULL or no value leaves it cleared as before.
    if (!link.Dataset && !link.AO && !link.IsExpression) {
        Value.Clear();
        throw ECVXException(10309, "Invalid field link: table name = %s, FieldNo = %d",
                            {TableNameForMessage(FTableName), FieldNo});
    }
    if (link.IsHidden && !AccessToHidden) {
        Value.Clear();
        throw ECVXException(10310,
                            "Cannot access hidden field: table name = %s, field name = %s, display name = %s, "
                            "FieldNo = %d",
                            {TableNameForMessage(FTableName), link.FieldName, link.DisplayName, FieldNo});
    }
    if (link.IsExpression) {
        TCVXVariant* v = link.Expr ? link.Expr->GetValue(true) : nullptr;
        if (!v || v == &Value) {
            Value.Clear();
            return;
        }
        Value.Assign(*v, true);
        return;
    }
    if (link.Dataset) {
        if (link.Dataset->Eof() && link.Dataset->Bof()) {
            Value.Clear();
            return;
        }
        link.Dataset->GetFieldValue(Value, link.FieldNo, DirectAccessForDataset());
        if (Value.IsNull()) Value.Clear();
        return;
    }
    if ((FLeftAONull && link.AO == FLeftAO.get()) || (FRightAONull && link.AO == FRightAO.get())) {
        Value.Clear();
        return;
    }
    link.AO->GetFieldValue(Value, link.FieldNo, bCopy, AccessToHidden);
}

TCVXTable* TCVXAO::StoredFieldSource(std::int32_t FieldNo, std::int32_t& CursorFieldNo) const {
    // Down the links GetFieldValue follows, through nodes that show their
    // input's row as it stands (a join may show a NULL row in its place, a
    // set operator points its links at one input or the other row by row).
    const TCVXAO* node = this;
    std::int32_t fieldNo = FieldNo;
    for (int depth = 0;; ++depth) {
        if (depth > 64 || fieldNo < 0 || static_cast<std::size_t>(fieldNo) >= node->FFieldLinks.size()) return nullptr;
        const TCVXFieldLink& at = node->FFieldLinks[static_cast<std::size_t>(fieldNo)];
        if (at.IsExpression || node->LinksMoveRowByRow()) return nullptr;
        if (at.Dataset) break;
        if (!at.AO || at.AO == node || node->IsAOJoin()) return nullptr;
        fieldNo = at.FieldNo;
        node = at.AO;
    }
    const TCVXFieldLink& link = node->FFieldLinks[static_cast<std::size_t>(fieldNo)];
    if (!link.Dataset->Handle()) return nullptr;
    // Numbered as GetFieldValue hands the number to the dataset.
    const TCVXCursor& c = *link.Dataset->Handle();
    const bool direct = node->DirectAccessForDataset();
    const TCVXFieldDefs& defs = direct ? c.FieldDefs : c.VisibleFieldDefs;
    if (link.FieldNo < 0 || link.FieldNo >= defs.Count()) return nullptr;
    const std::int32_t no = direct ? link.FieldNo : defs.GetDef(link.FieldNo).FieldNoReference;
    if (no < 0 || no >= c.FieldDefs.Count()) return nullptr;
    CursorFieldNo = no;
    return link.Dataset;
}

bool TCVXAO::GetFieldDatsetAndFieldNo(std::int32_t FieldNo, TCVXTable*& SrcFieldDatset,
                                      std::int32_t& SrcFieldDatasetFieldNo) {
    TCVXAO* node = this;
    std::int32_t no = FieldNo;
    for (;;) {
        node->CheckFieldNo(no, 10307);
        const TCVXFieldLink& link = node->FFieldLinks[static_cast<std::size_t>(no)];
        if (link.Dataset) {
            SrcFieldDatset = link.Dataset;
            SrcFieldDatasetFieldNo = link.FieldNo;
            return true;
        }
        if (link.IsExpression || !link.AO || link.AO == node) return false;
        if ((node->FLeftAONull && link.AO == node->FLeftAO.get()) ||
            (node->FRightAONull && link.AO == node->FRightAO.get()))
            return false;
        no = link.FieldNo;
        node = link.AO;
    }
}

void TCVXAO::CopyFieldValue(std::int32_t SrcFieldNo, std::int32_t DestFieldNo) {
    CheckFieldNo(SrcFieldNo, 10307);
    const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(SrcFieldNo)];
    TCVXTable* source = nullptr;
    std::int32_t sourceNo = 0;
    if (!link.IsHidden && !link.IsExpression && GetFieldDatsetAndFieldNo(SrcFieldNo, source, sourceNo) &&
        !(source->Eof() && source->Bof())) {
        source->CopyFieldValue(sourceNo, DirectAccessForDataset(), ResultDataset(), DestFieldNo);
        return;
    }
    GetFieldValue(FValue, SrcFieldNo, false, true);
    ResultDataset()->SetFieldValue(FValue, DestFieldNo, false);
    // A small value's buffer serves the next row (see GetFieldValue).
    if (FValue.IsDataLinked() || FValue.DataSize() > kValueKeptBetweenRows) FValue.Clear();
}

rtl::String TCVXAO::UniqueFieldName(const rtl::String& Name) const {
    // Asked for every column of every node built: compared without an upper-cased copy.
    const auto taken = [&](const rtl::String& Candidate) {
        return std::any_of(FFieldLinks.begin(), FFieldLinks.end(),
                           [&](const TCVXFieldLink& l) { return rtl::SameUpperCaseW(l.FieldName, Candidate); });
    };
    rtl::String name = Name;
    for (int attempt = 1; taken(name); ++attempt) name += attempt == 1 ? rtl::String(u"_1") : rtl::IntToStr(attempt);
    return name;
}

void TCVXAO::AddLeftFieldLink(std::int32_t LeftFieldNo, bool SkipHidden) {
    const TCVXFieldLink& left = FLeftAO->FieldLink(LeftFieldNo);
    if (SkipHidden && FLeftAO->HasSetResultFields() && left.IsHidden) return;
    TCVXFieldLink link;
    link.AO = FLeftAO.get();
    link.FieldNo = LeftFieldNo;
    link.IsHidden = left.IsHidden;
    // A select list may show two columns under one name (a.id, b.id): the
    // stored name is made unique, the shown name stays.
    const rtl::String& shown =
        FLeftAO->HasSetResultFields() && !left.DisplayName.empty() ? left.DisplayName : left.FieldName;
    link.FieldName = UniqueFieldName(shown);
    if (link.FieldName != shown) link.DisplayName = shown;
    link.FieldType = left.FieldType;
    link.FieldSize = left.FieldSize;
    link.FieldPrecision = left.FieldPrecision;
    link.BLOBCompressionAlgorithm = left.BLOBCompressionAlgorithm;
    link.BLOBCompressionMode = left.BLOBCompressionMode;
    link.BLOBBlockSize = left.BLOBBlockSize;
    AppendLink(std::move(link));
}

// --- Tables ---------------------------------------------------------------------------------

bool TCVXAO::OpenTables() {
    if (FIsAOTable) {
        try {
            ResultDataset()->Open();
            return true;
        } catch (...) {
            try {
                ResultDataset()->Close();
            } catch (...) {
            }
            return false;
        }
    }
    bool ok = FLeftAO ? FLeftAO->OpenTables() : true;
    if (ok && FRightAO) ok = FRightAO->OpenTables();
    return ok;
}

bool TCVXAO::CloseTables() {
    if (FIsAOTable) {
        try {
            ResultDataset()->Close();
            return true;
        } catch (...) {
            return false;
        }
    }
    bool ok = FLeftAO ? FLeftAO->CloseTables() : true;
    if (ok && FRightAO) ok = FRightAO->CloseTables();
    return ok;
}

bool TCVXAO::LockTables() {
    if (FIsAOTable) {
        if (!ResultDataset()->Active() || !ResultDataset()->Handle()) return false;
        try {
            FIsLocked = ResultDataset()->Handle()->LockTable(ltS, 2, 20, true);
        } catch (...) {
            FIsLocked = false;
        }
        return FIsLocked;
    }
    bool ok = FLeftAO ? FLeftAO->LockTables() : true;
    if (ok && FRightAO) ok = FRightAO->LockTables();
    return ok;
}

bool TCVXAO::UnlockTables() {
    if (FIsAOTable) {
        if (!FIsLocked) return true;
        if (!ResultDataset()->Active() || !ResultDataset()->Handle()) return false;
        bool ok = false;
        try {
            ok = ResultDataset()->Handle()->UnlockTable(ltS, true);
        } catch (...) {
            ok = false;
        }
        FIsLocked = !ok;
        return ok;
    }
    bool ok = FLeftAO ? FLeftAO->UnlockTables() : true;
    if (ok && FRightAO) ok = FRightAO->UnlockTables();
    return ok;
}

// --- Execution ------------------------------------------------------------------------------

std::unique_ptr<TCVXTable> TCVXAO::OpenGroupingCursor() {
    TCVXTable& source = *FLeftAO->ResultDataset();
    auto cursor = std::make_unique<TCVXTable>();
    cursor->SetSessionName(source.SessionName());
    cursor->SetTemporary(source.Temporary());
    cursor->SetDatabaseName(source.DatabaseName());
    cursor->SetTableName(source.TableName());
    cursor->SetInMemory(source.InMemory());
    cursor->SetReadOnly(true);
    try {
        cursor->Open();
    } catch (const rtl::Exception&) {
        throw ECVXException(kAOCannotOpenTable, "Cannot open table %s, InMemory = %d",
                            {source.TableName(), source.InMemory() ? 1 : 0});
    }
    TCVXCursor* from = source.Handle();
    TCVXCursor* to = cursor->Handle();
    if (from && to && from->IsDistinctApplied()) {
        // The same distinct view: the same index, delivering rows that differ in its columns.
        to->SetIndexName(from->IndexName());
        to->DistinctFieldCount = from->DistinctFieldCount;
        to->DisableRecordBitmap();
        cursor->First();
    } else if (!source.IndexName().empty()) {
        cursor->SetIndexName(source.IndexName());
    }
    return cursor;
}

void TCVXAO::SwapInputs() { std::swap(FLeftAO, FRightAO); }

void TCVXAO::Execute(bool IsRootAO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor) {
    FIsRootAO = IsRootAO;
    if (!FIsAOTable && FFilterExpr) AssignAO(*FFilterExpr, this, ParentQueryAO, ParentCursor);
    if (FLeftAO) FLeftAO->Execute(false, ParentQueryAO, ParentCursor);
    if (FRightAO) FRightAO->Execute(false, ParentQueryAO, ParentCursor);
    if (FLeftAO && FRightAO && SwapInputsBySize() && FRightAO->RecordCount() < FLeftAO->RecordCount()) SwapInputs();
    PrepareGroupingCursor();
    // (A join reads its inputs in join-column order for the merge: never re-sorted here.)
    if (FTopRowCount > 0 && HasResultOrder() && !IsAOJoin() && FLeftAO && FLeftAO->ResultDataset() &&
        FLeftAO->ResultDataset()->Active() && FLeftAO->ResultDataset()->Handle()) {
        bool created = false;
        const rtl::String index = FLeftAO->ResultDataset()->Handle()->FindOrCreateIndex(
            *FResultIndexFieldsList, *FResultIndexAscDescFieldsList, *FResultIndexCaseInsFieldsList, created);
        FLeftAO->ResultDataset()->SetIndexName(index);
    }
    InputsExecuted();
    if (FLeftAO || FRightAO) Materialize();
    if (HasResultOrder()) ApplyResultIndex(true);
}

}  // namespace dbengine
