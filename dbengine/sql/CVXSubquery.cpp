#include "dbengine/sql/CVXSubquery.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <typeinfo>
#include <utility>

#include "dbengine/components/CVXDataSet.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXGrouping.h"
#include "dbengine/sql/CVXIndexOrder.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/sql/CVXLexer.h"
#include "dbengine/sql/CVXSQLStatements.h"
#include "dbengine/sql/CVXSelect.h"
#include "dbengine/sql/CVXStoredArithmetic.h"
#include "dbengine/storage/CVXExactCast.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXTypesRoutines.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

// The enclosing rows of the subquery statements being built or run on this
// thread, the innermost last.
thread_local std::vector<TCVXOuterRowScope*> tOuterRows;
// Subquery texts being parsed inside each other on this thread.
thread_local int tSubqueryNesting = 0;
// Runs left before 30508 (negative: no bound).
thread_local std::int64_t tRunBudget = -1;
// Records a walk of a table reads in about the time a correlated subquery
// takes to run once for an outer row (a search through an index).
constexpr std::int64_t kRecordsPerRun = 1024;
// Subquery nodes made on this thread (a statement parsed with subqueries inside).
thread_local std::uint64_t tNodesMade = 0;
// Names looked for in the enclosing rows on this thread (a build that asks
// for none reads nothing outside its own tables).
thread_local std::uint64_t tOuterLookups = 0;

// One more subquery run of this thread, or 30508 when the budget is spent.
void TakeRunFromBudget() {
    if (tRunBudget == 0) throw ECVXException(kSQLTooComplex, "Subqueries ran too many times for one statement");
    if (tRunBudget > 0) --tRunBudget;
}

struct TNestingGuard {
    TNestingGuard() {
        if (tSubqueryNesting >= MaxSubqueryNesting)
            throw ECVXException(kSQLTooComplex, "Subqueries are nested deeper than %d levels", {MaxSubqueryNesting});
        ++tSubqueryNesting;
    }
    ~TNestingGuard() { --tSubqueryNesting; }
    TNestingGuard(const TNestingGuard&) = delete;
    TNestingGuard& operator=(const TNestingGuard&) = delete;
};

// Errors that only say a column is not there: the subquery cannot be
// evaluated at that operator (it may be at another one).
bool IsLookupFailure(std::int32_t Code) {
    return Code == 30115 || Code == 30197 || Code == kAOCannotFindField || Code == 30144 || Code == 20244 ||
           Code == 20270;
}

}  // namespace

std::vector<std::int32_t> VisibleQueryColumns(const TCVXAO& AO) {
    std::vector<std::int32_t> columns;
    const TCVXIntegerArray& order = AO.ResultFieldsOrder();
    if (order.ItemCount() > 0) {
        for (std::int32_t i = 0; i < order.ItemCount(); ++i) columns.push_back(order[i]);
    } else {
        for (std::int32_t i = 0; i < AO.FieldCount(); ++i)
            if (!AO.FieldLink(i).IsHidden) columns.push_back(i);
    }
    return columns;
}

namespace {

// Every name a column of a FROM reference may be qualified with (alias and
// table name, upper-cased), through the tables joined in it.
void CollectSubqueryQualifiers(const TCVXTableReference& Ref, std::vector<rtl::String>& Names) {
    if (Ref.LeftTable) CollectSubqueryQualifiers(*Ref.LeftTable, Names);
    if (Ref.RightTable) CollectSubqueryQualifiers(*Ref.RightTable, Names);
    if (!Ref.Ref.Alias.empty()) Names.push_back(rtl::UpperCaseW(Ref.Ref.Alias));
    if (!Ref.Ref.TableName.empty()) Names.push_back(rtl::UpperCaseW(Ref.Ref.TableName));
}

// Value becomes the whole number X in the type Type, written into the buffer
// Value holds when it has that type already (an answer per outer row then
// allocates nothing). A type that is no whole number, or one that cannot
// hold X, takes X as a conversion does.
void SetWholeNumber(TCVXVariant& Value, TCVXBaseFieldType Type, std::int64_t X) {
    std::int64_t low = 0, high = 0;
    if (Value.DataType() != Type || !IsIntegerKeyType(Type) || !GetIntegerTypeRange(Type, low, high) || X < low ||
        X > high) {
        Value.Clear(Type);
        Value.SetAsInt64(X);
        return;
    }
    switch (Type) {
        case bftSignedInt8: Value.SetAsShortint(static_cast<std::int8_t>(X)); break;
        case bftSignedInt16: Value.SetAsSmallint(static_cast<std::int16_t>(X)); break;
        case bftSignedInt32: Value.SetAsInteger(static_cast<std::int32_t>(X)); break;
        case bftUnsignedInt8: Value.SetAsByte(static_cast<std::uint8_t>(X)); break;
        case bftUnsignedInt16: Value.SetAsWord(static_cast<std::uint16_t>(X)); break;
        case bftUnsignedInt32: Value.SetAsCardinal(static_cast<std::uint32_t>(X)); break;
        default: Value.SetAsInt64(X); break;
    }
}

std::unique_ptr<TCVXVariant> CopyOf(const TCVXVariant& Value) {
    auto v = std::make_unique<TCVXVariant>();
    v->Assign(Value, true);
    return v;
}

// The integer columns Names (one or two) of a table read whole and unfiltered, straight
// from its stored records: Visit gets each record's values and which of them
// are NULL (a NULL one's value means nothing). False when the table cannot be walked so or a column is of
// another type (the records visited until then do not count).
template <class TVisit>
bool ScanStoredIntegers(TCVXTable& Table, const std::vector<rtl::String>& Names, const TVisit& Visit) {
    TCVXCursor* c = Table.Active() ? Table.Handle() : nullptr;
    constexpr std::size_t kMost = 2;
    if (!c || Table.Filtered() || Names.empty() || Names.size() > kMost) return false;
    std::array<rtl::AnsiString, kMost> names;
    for (std::size_t k = 0; k < Names.size(); ++k) names[k] = rtl::UnicodeToAnsi(Names[k]);
    const TCVXFieldDefs* preparedFor = nullptr;
    const std::size_t count = Names.size();
    std::array<std::int32_t, kMost> nos{}, offsets{};
    std::array<TCVXBaseFieldType, kMost> types{};
    std::array<std::int64_t, kMost> values{};
    std::array<bool, kMost> nulls{};
    bool usable = true;
    TCVXGetRecordResult result = grrOK;
    const bool walked = c->ScanStoredRecords(
        [&](const TCVXFieldDefs& Defs, const TCVXPageItemID&, const std::uint8_t* Record) {
            if (&Defs != preparedFor) {
                preparedFor = &Defs;
                for (std::size_t k = 0; k < count && usable; ++k) {
                    nos[k] = Defs.GetDefNumberByName(names[k]);
                    const TCVXFieldDef* d = nos[k] >= 0 ? &Defs.GetDef(nos[k]) : nullptr;
                    usable = d && IsIntegerKeyType(d->BaseFieldType) && d->DiskDataSize == d->MemoryDataSize &&
                             d->DiskOffset >= Defs.GetNullBitmapSize();
                    if (usable) {
                        offsets[k] = d->DiskOffset;
                        types[k] = d->BaseFieldType;
                    }
                }
                if (!usable) return false;
            }
            const auto read = [&](std::size_t K) {
                nulls[K] = IsFieldNull(Record, nos[K]);
                if (!nulls[K]) values[K] = ReadIntegerField(types[K], Record + offsets[K]);
            };
            read(0);
            if (count > 1) read(1);
            Visit(values.data(), nulls.data());
            return true;
        },
        result);
    if (!walked || !usable) return false;
    if (result != grrEOF && result != grrBOF) throw ECVXException(10026, "Cannot retrieve record");
    return true;
}

// The table node whose rows a tree shows as they are: the tree itself when
// it is a table, or a table under a select list without a condition of its
// own; nullptr for any other tree.
TCVXAO* TableReadInPlace(TCVXAO& Tree) {
    if (Tree.IsAOTable()) return &Tree;
    if (dynamic_cast<TCVXAOTableExpr*>(&Tree) && !Tree.FilterExpr() && Tree.LeftAO() && Tree.LeftAO()->IsAOTable() &&
        !Tree.RightAO())
        return Tree.LeftAO();
    return nullptr;
}

// Opens the tables of a tree and holds their locks while it lives.
class TLockedTree {
public:
    explicit TLockedTree(TCVXAO& Tree) : FTree(Tree) {
        if (!Tree.OpenTables()) throw ECVXException(kAOCannotOpenTable, "Cannot open the tables of the query");
        LockQueryTables(Tree);
    }
    ~TLockedTree() { (void)FTree.UnlockTables(); }
    TLockedTree(const TLockedTree&) = delete;
    TLockedTree& operator=(const TLockedTree&) = delete;

private:
    TCVXAO& FTree;
};

// A search of an index costs about as much as reading this many stored records.
constexpr std::int64_t kRecordsPerSearch = 64;
// A descent of a unique index for one key, its record read and tested,
// costs about as much as a pass over the stored records spends on this many
// (measured: the two were even with the inner table five times the
// enclosing rows).
constexpr std::int64_t kRecordsPerKeySeek = 8;

// Runs the table node Walked of Tree (TableReadInPlace) for its rows to be read from the first.
TCVXAOTable& ExecuteWalked(TCVXAO& Tree, TCVXAO& Walked) {
    auto& table = static_cast<TCVXAOTable&>(Walked);
    table.SetPositionOnExecute(false);
    table.Execute(&Walked == &Tree, nullptr, nullptr);
    return table;
}

// Whether one pass over the stored records of the cursor's table judges
// its view: the table's WHERE is the cursor's SQL filter and nothing else
// narrows the view, and no index range serves that WHERE (a range reads
// fewer records than the pass).
bool StoredPassJudgesView(TCVXCursor& Cursor) {
    ICVXRecordCondition* condition = Cursor.SQLFilterExpression;
    if (!condition || condition->IsEmpty() || Cursor.FilterExpression || Cursor.FilterRecord ||
        Cursor.IsRangeApplied() || Cursor.IsDistinctApplied() || Cursor.IsIndexApplied())
        return false;
    return FilterRanges(Cursor, {}) == TCVXFilterRanges::None;
}

// The distinct values of the whole-number column FieldName of the unfiltered
// table Data, from an index that leads with the column in ascending order:
// one search per value for the first entry past it, instead of a read of
// every record. Gives up (False, Keys left partly filled) when no such index
// is there, a key is NULL, or the values may be so many that the searches
// would cost more than that read (Steps: at most that many; judged first by
// the span between the index's ends).
bool DistinctKeysFromIndex(TCVXTable& Data, const rtl::String& FieldName, std::int64_t Steps,
                           std::vector<std::int64_t>& Keys) {
    TCVXCursor* c = Data.Active() ? Data.Handle() : nullptr;
    if (!c || Data.Filtered() || c->IsViewRestricted() || Steps <= 0) return false;
    const std::int32_t no = c->FieldDefs.GetDefNumberByName(rtl::UnicodeToAnsi(FieldName));
    if (no < 0 || !IsIntegerKeyType(c->FieldDefs.GetDef(no).BaseFieldType)) return false;
    rtl::String index;
    for (std::int32_t i = 0; i < c->IndexDefs.Count() && index.empty(); ++i) {
        const TCVXIndexDef& d = c->IndexDefs.GetIndexDef(i);
        if (!d.Temporary && d.ColumnCount() > 0 && !d.GetIndexColumn(0).Descending &&
            rtl::SameUpperCaseW(d.GetIndexColumn(0).FieldName, FieldName))
            index = rtl::AnsiToUnicode(d.Name());
    }
    if (index.empty()) return false;
    // Given up, the table goes back to its own order for the read of its records.
    const rtl::String own = Data.IndexName();
    const auto giveUp = [&] {
        Data.SetIndexName(own);
        return false;
    };
    Data.SetIndexName(index);
    data::TField& field = Data.FieldByName(FieldName);
    // The values lie between the index's ends: when there are more whole
    // numbers between them than searches allowed, the values may be too, and
    // the searches are not begun (they would be wasted).
    Data.First();
    if (Data.Eof()) return true;
    if (field.IsNull()) return giveUp();
    const std::int64_t lowest = field.AsLargeInt();
    Data.Last();
    if (static_cast<std::uint64_t>(field.AsLargeInt()) - static_cast<std::uint64_t>(lowest) >=
        static_cast<std::uint64_t>(Steps))
        return giveUp();
    Data.First();
    while (!Data.Eof()) {
        if (field.IsNull() || --Steps < 0) return giveUp();
        const std::int64_t value = field.AsLargeInt();
        if (!Keys.empty() && value <= Keys.back()) break;  // no entry past the last value: the search stayed on it
        Keys.push_back(value);
        Data.SetKey();
        field.SetAsLargeInt(value);
        Data.SetKeyExclusive(true);
        Data.SetKeyFieldCount(1);
        Data.GotoNearest();
    }
    return true;
}

// The integer values of Statement's one shown column, NULLs left out, into
// Keys (FieldName: the column's name in its table); False when a value is
// no integer or the rows have not exactly one column. With HasNull, whether
// a row's value is NULL. A single table, or the select list over one, is
// read in place, without its rows being stored in a result table first:
// its stored records in one pass where that pass can judge its WHERE (on
// the stored bytes where they settle it), else its rows one by one.
bool GatherIntegerColumn(TCVXSQLUnion& Statement, TCVXDataSet& Query, const rtl::String& FieldName,
                         std::vector<std::int64_t>& Keys, bool* HasNull = nullptr, bool DistinctSuffice = false) {
    if (HasNull) *HasNull = false;
    TSQLQueryDatabase database(Query);
    bool applied = true;
    std::unique_ptr<TCVXAO> tree = Statement.BuildAOTree(false, false, applied);
    const std::vector<std::int32_t> columns = VisibleQueryColumns(*tree);
    // A column of another type is not run for nothing.
    if (columns.size() != 1 || !IsIntegerKeyType(AdvancedToBaseFieldType(tree->GetFieldType(columns.front()))))
        return false;
    TCVXAO* walked = TableReadInPlace(*tree);  // nullptr: the tree is run
    TLockedTree locked(*tree);
    if (walked) {
        TCVXAOTable& table = ExecuteWalked(*tree, *walked);
        TCVXTable* data = table.ResultDataset();
        TCVXCursor* c = data && data->Active() ? data->Handle() : nullptr;
        const bool filtered = table.FilterExpr() != nullptr;
        auto* local = dynamic_cast<TCVXLocalCursor*>(c);
        if (DistinctSuffice && local && local->TableData && !filtered &&
            DistinctKeysFromIndex(*data, FieldName, local->TableData->StoredRecordCount() / kRecordsPerSearch, Keys))
            return true;
        Keys.clear();
        if (c && (filtered ? StoredPassJudgesView(*c) : !data->Filtered())) {
            const std::int32_t no = c->FieldDefs.GetDefNumberByName(rtl::UnicodeToAnsi(FieldName));
            std::optional<TStoredWalkFilter> filter;
            if (filtered) filter.emplace(*c);
            std::vector<char> nulls;
            if (no >= 0 && ScanStoredWholeNumbers(*c, {no}, Keys, HasNull ? &nulls : nullptr, nullptr,
                                                  filter ? &*filter : nullptr)) {
                if (HasNull) *HasNull = DropNulls(Keys, nulls);
                return true;
            }
            Keys.clear();
        }
        // A filter marks its rows in one pass first, so that each step does not search again.
        MarkFilteredRows(walked);
    } else {
        tree->Execute(true, nullptr, nullptr);
    }
    TCVXVariant v;
    for (tree->First(); !tree->Eof(); tree->Next()) {
        // Not stored, the select list reads the walked table's current row.
        tree->GetFieldValue(v, columns.front(), true, true);
        if (v.IsNull()) {
            if (HasNull) *HasNull = true;
            continue;
        }
        if (!IsIntegerKeyType(v.DataType())) return false;
        Keys.push_back(IntegerKeyValue(v));
    }
    return true;
}

// Runs a tree whose rows are read once, right after, from its top node: a
// top node that only passes its input's rows on is not stored in a result
// table but read in place, over its executed input (a table); every other
// tree runs whole. In place are a table, the select list over a table, and
// the aggregates of a whole table (no GROUP BY), as long as the top node has
// no condition, DISTINCT, row limit or order of its own. True when the top
// node is read in place (it can then be read again after its table runs again).
bool ExecuteForReading(TCVXAO& Tree) {
    TCVXAO* input = Tree.LeftAO();
    const bool plain = !Tree.FilterExpr() && !Tree.DistinctApplied() && Tree.TopRowCount() < 0 &&
                       Tree.FirstRowNo() < 0 && !Tree.ResultIndexFieldsList() && !Tree.RightAO() && input &&
                       input->IsAOTable();
    auto* grouping = dynamic_cast<TCVXAOGroupBy*>(&Tree);
    if (!plain || !(dynamic_cast<TCVXAOTableExpr*>(&Tree) || (grouping && grouping->AllFields()))) {
        Tree.Execute(true, nullptr, nullptr);
        return false;
    }
    auto& table = static_cast<TCVXAOTable&>(*input);
    // The top node reads the table from its first row itself.
    table.SetPositionOnExecute(false);
    table.Execute(false, nullptr, nullptr);
    // A view found by one descent of a unique index is marked already. The
    // aggregates of the whole table mark it when they read it: MIN and MAX
    // from an index's ends read one entry, where marking the view first
    // would read every row of it.
    if (table.KeyedViewShown()) return true;
    if (grouping)
        grouping->MarkInputWhenRead();
    else
        MarkFilteredRows(input);
    return true;
}

}  // namespace

void SetSubqueryRunBudget(std::int64_t Runs) { tRunBudget = Runs; }

ICVXExprRecord* FindFieldInOuterRows(std::u16string_view TableName, std::u16string_view FieldName,
                                     std::int32_t& FieldNo) {
    ++tOuterLookups;
    for (auto it = tOuterRows.rbegin(); it != tOuterRows.rend(); ++it) {
        const std::int32_t no = (*it)->FindField(TableName, FieldName);
        if (no >= 0) {
            FieldNo = no;
            return *it;
        }
    }
    FieldNo = -1;
    return nullptr;
}

// --- The enclosing row -----------------------------------------------------------------------

void TCVXOuterRowScope::Reset(ICVXExprRecord* Outer) {
    FOuter = Outer;
    FFields.clear();
    FNames.clear();
}

std::int32_t TCVXOuterRowScope::FindField(std::u16string_view TableName, std::u16string_view FieldName) const {
    if (!FOuter) return -1;
    std::u16string table = rtl::UpperCaseW(TableName), field = rtl::UpperCaseW(FieldName);
    for (const TName& n : FNames)
        if (n.TableName == table && n.FieldName == field) return n.FieldNo;
    const std::int32_t outerNo = FOuter->FindField(TableName, FieldName);
    if (outerNo < 0) return -1;
    std::int32_t no = -1;
    for (std::size_t i = 0; i < FFields.size() && no < 0; ++i)
        if (FFields[i].OuterNo == outerNo) no = static_cast<std::int32_t>(i);
    if (no < 0) {
        TField f{outerNo, std::make_unique<TCVXVariant>()};
        if (FLive) FOuter->GetFieldValue(outerNo, *f.Value);
        FFields.push_back(std::move(f));
        no = static_cast<std::int32_t>(FFields.size() - 1);
    }
    FNames.push_back({std::move(table), std::move(field), no});
    return no;
}

TCVXAdvancedFieldType TCVXOuterRowScope::FieldType(std::int32_t FieldNo) const {
    return FOuter->FieldType(FFields.at(static_cast<std::size_t>(FieldNo)).OuterNo);
}

std::int32_t TCVXOuterRowScope::FieldSize(std::int32_t FieldNo) const {
    return FOuter->FieldSize(FFields.at(static_cast<std::size_t>(FieldNo)).OuterNo);
}

void TCVXOuterRowScope::GetFieldValue(std::int32_t FieldNo, TCVXVariant& Value) const {
    Value.Assign(*FFields.at(static_cast<std::size_t>(FieldNo)).Value, true);
}

TCVXOuterRowScopeGuard::TCVXOuterRowScopeGuard(TCVXOuterRowScope& Scope) { tOuterRows.push_back(&Scope); }
TCVXOuterRowScopeGuard::~TCVXOuterRowScopeGuard() { tOuterRows.pop_back(); }

// --- Integer key sets -------------------------------------------------------------------------

void TCVXIntegerKeySet::Clear() {
    FDense = false;
    FLow = 0;
    FRange = 0;
    FBits.clear();
    FSorted.clear();
}

void TCVXIntegerKeySet::Assign(std::vector<std::int64_t> Keys) {
    Clear();
    if (Keys.empty()) return;
    const auto [low, high] = std::minmax_element(Keys.begin(), Keys.end());
    // The difference of two int64 values fits an unsigned 64-bit number.
    const std::uint64_t span = static_cast<std::uint64_t>(*high) - static_cast<std::uint64_t>(*low);
    if (span / 64 <= Keys.size()) {
        FDense = true;
        FLow = *low;
        FRange = span + 1;
        FBits.assign(static_cast<std::size_t>(span / 64 + 1), 0);
        for (const std::int64_t k : Keys) {
            const std::uint64_t at = static_cast<std::uint64_t>(k) - static_cast<std::uint64_t>(FLow);
            FBits[static_cast<std::size_t>(at / 64)] |= std::uint64_t{1} << (at % 64);
        }
        return;
    }
    std::sort(Keys.begin(), Keys.end());
    Keys.erase(std::unique(Keys.begin(), Keys.end()), Keys.end());
    FSorted = std::move(Keys);
}

bool TCVXIntegerKeySet::Contains(std::int64_t Key) const {
    if (!FDense) return std::binary_search(FSorted.begin(), FSorted.end(), Key);
    if (Key < FLow) return false;
    const std::uint64_t at = static_cast<std::uint64_t>(Key) - static_cast<std::uint64_t>(FLow);
    return at < FRange && (FBits[static_cast<std::size_t>(at / 64)] >> (at % 64) & 1) != 0;
}

void TCVXIntegerKeySet::AppendSorted(std::vector<std::int64_t>& Keys) const {
    if (!FDense) {
        Keys.insert(Keys.end(), FSorted.begin(), FSorted.end());
        return;
    }
    for (std::size_t word = 0; word < FBits.size(); ++word)
        for (std::uint64_t bits = FBits[word]; bits != 0; bits &= bits - 1) {
            const std::uint64_t at = word * 64 + static_cast<std::uint64_t>(std::countr_zero(bits));
            Keys.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(FLow) + at));
        }
}

// --- The node ------------------------------------------------------------------------------------

TCVXExprNodeSubquery::TCVXExprNodeSubquery(bool MustHaveOneField, bool MustHaveOneRow, TRole Role,
                                           TCVXDataSet& Dataset, TCVXLexer& Lexer, std::int32_t KnownEnd)
    : TCVXExprNode(doUNDEFINED),
      FMustHaveOneField(MustHaveOneField),
      FMustHaveOneRow(MustHaveOneRow),
      FRole(Role),
      LDataset(Dataset),
      LLexer(Lexer),
      FCommandNo(Lexer.CurrentCommandNo()),
      FTokenNo(Lexer.GetCurrentTokenNo()) {
    ++tNodesMade;
    if (KnownEnd >= 0) {
        Lexer.SetCurrentTokenNo(KnownEnd);
        FEndTokenNo = KnownEnd;
        return;
    }
    TNestingGuard nesting;
    TCVXSQLUnion statement(Lexer, Dataset);
    statement.Parse();
    FEndTokenNo = Lexer.GetCurrentTokenNo();
}

TCVXExprNodeSubquery::TCVXExprNodeSubquery(const TCVXExprNodeSubquery& Parsed)
    : TCVXExprNode(doUNDEFINED),
      FMustHaveOneField(Parsed.FMustHaveOneField),
      FMustHaveOneRow(Parsed.FMustHaveOneRow),
      FRole(Parsed.FRole),
      LDataset(Parsed.LDataset),
      LLexer(Parsed.LLexer),
      FCommandNo(Parsed.FCommandNo),
      FTokenNo(Parsed.FTokenNo),
      FEndTokenNo(Parsed.FEndTokenNo) {
    ++tNodesMade;
}

TCVXExprNodePtr TCVXExprNodeSubquery::Copy() const {
    // The text is where it was: the copy parses it at its first build, with
    // the parameters' values of that run, and keeps nothing of this node's
    // runs (it shares the statement parsed once, which no run changes).
    if (FEndTokenNo < 0) return nullptr;
    auto copy = std::unique_ptr<TCVXExprNodeSubquery>(new TCVXExprNodeSubquery(*this));
    copy->FParsedOnce = FParsedOnce;
    return CopiedWith(std::move(copy));
}

bool TCVXExprNodeSubquery::KeepParsedStatement(std::vector<TCVXExpression*>& Expressions) {
    FParsedOnce.reset();
    std::shared_ptr<TCVXSQLUnion> statement;
    try {
        statement = ParseText();
    } catch (const ECVXException&) {
        return false;  // each build parses the text, and meets the error there
    }
    // Only a statement whose every part copies, and whose expressions are all
    // known (no INTO), has each of its constants refreshed at every run.
    std::vector<TCVXExpression*> expressions;
    if (!statement->FRootNode || !statement->FRootNode->CollectExpressions(expressions) ||
        !statement->CopyDerivedTable())
        return false;
    FParsedOnce = std::move(statement);
    Expressions.insert(Expressions.end(), expressions.begin(), expressions.end());
    return true;
}

struct TCVXExprNodeSubquery::TKeptTree {
    // Freed in reverse: the tree first, then its statement and database.
    std::unique_ptr<TSQLQueryDatabase> Database;
    std::unique_ptr<TCVXSQLUnion> Statement;
    std::unique_ptr<TCVXAO> Tree;
    // For a select list over one table: the table, read in place, and the
    // list's one column (nullptr and -1 for other trees, or more columns):
    // a scalar answer is read from that column straight into the node's value.
    TCVXAOTable* Table = nullptr;
    std::int32_t Column = -1;
    // The one table of a tree kept from one enclosing run to the next
    // (LetGoOfTrees); nullptr for a tree kept for one enclosing run only.
    TCVXAOTable* AcrossRunsTable = nullptr;
    // Where a run of the table found its view by one descent of a unique
    // index, its whole filter being its column KeyField equal to KeyValue (a
    // column of the enclosing row or a constant; nullptr until such a run):
    // the next runs read the key's record straight into the table's current
    // record, with no view made and no search planned. The column is asked
    // for its cursor at each run: the filter binds it anew whenever the
    // table runs.
    const TCVXExprNodeField* KeyField = nullptr;
    TCVXExprNode* KeyValue = nullptr;
    // The shown expression as arithmetic on the numbers of the key's record
    // (TCVXStoredComparison::CompileValue over the cursor ArithmeticCursor),
    // used once a row showed it gives the nodes' answer (ArithmeticChecked);
    // nullptr where it cannot be read so.
    std::unique_ptr<TCVXStoredComparison> Arithmetic;
    const TCVXCursor* ArithmeticCursor = nullptr;
    bool ArithmeticChecked = false;
    std::int32_t KeyReads = 0;
    // The shown column where it is a fixed-size number of the table (not an
    // expression): its field ColumnFieldNo and type in the cursor
    // ColumnCursor, checked once a row read it as ReadKeptColumn does
    // (NoteStoredColumn); the lookup below then reads it from the key's
    // stored record at ColumnStoredOffset.
    const TCVXCursor* ColumnCursor = nullptr;
    std::int32_t ColumnFieldNo = -1;
    TCVXBaseFieldType ColumnType = bftUnknown;
    std::int32_t ColumnStoredOffset = -1;
    bool ColumnChecked = false;
    // Once the arithmetic is checked: the key's record looked up through a
    // lookup made ready once for the table's cursor (on the table data
    // LookUpData) and the arithmetic worked out on its stored
    // form (RunKeyLookUp), its fields' stored offsets set for the stored
    // field definitions LookUpStoredDefs at the table's definition
    // generation LookUpStoredGeneration. LookUpRefused: not tried again
    // on this tree (no such index, no stored form, a field stored otherwise).
    std::unique_ptr<TCVXKeyLookUp> LookUp;
    TCVXTableData* LookUpData = nullptr;
    const TCVXFieldDefs* LookUpStoredDefs = nullptr;
    std::uint64_t LookUpStoredGeneration = 0;
    bool LookUpRefused = false;
    // Where the lookup's key is a whole-number field of the enclosing row
    // and that row is a dataset's record (OuterKeyRecord, the scope's outer
    // row when found): the key read straight from the record as OuterKey
    // plans it for OuterKeySet's cursor, the scope not read for the row at
    // all. OuterKeyTried: looked for once on this tree.
    const ICVXExprRecord* OuterKeyRecord = nullptr;
    const TCVXDataSet* OuterKeySet = nullptr;
    TCVXDataSet::TStoredNumber OuterKey;
    bool OuterKeyTried = false;
    // RunCountedKey's search key (on the index CountKey.IndexID of the cursor
    // CountCursor) and the ids it lists meanwhile; CountRefused: the tree
    // cannot be counted so, not asked again.
    TCVXScanSearchCondition CountKey;
    const TCVXCursor* CountCursor = nullptr;
    std::vector<TCVXPageItemID> CountScratch;
    bool CountRefused = false;
};

struct TCVXExprNodeSubquery::TExistsSeek {
    // Freed in reverse: the tree first, then its statement and database.
    std::unique_ptr<TSQLQueryDatabase> Database;
    std::unique_ptr<TCVXSQLUnion> Statement;
    std::unique_ptr<TCVXAO> Tree;
    // The inner table's cursor and data, the tied column (its place in the
    // cursor's FieldDefs, its type and that type's range), the search of its
    // unique index for one value and the table's other conditions, bound to
    // the cursor's fields.
    TCVXCursor* Cursor = nullptr;
    TCVXTableData* Data = nullptr;
    std::int32_t FieldNo = -1;
    TCVXBaseFieldType Type = bftUnknown;
    std::int64_t Low = 0, High = 0;
    TCVXScanSearchCondition Key;
    std::vector<ICVXRecordCondition*> Tests;
    std::vector<TCVXPageItemID> Scratch;
    // Descents left before they have cost a gathering of every inner value:
    // past them the enclosing rows were more than counted, and the values
    // are gathered after all.
    std::int64_t SeeksLeft = 0;
};

TCVXExprNodeSubquery::~TCVXExprNodeSubquery() = default;

void TCVXExprNodeSubquery::DropKeptTree() {
    // The seeking tree holds its table open too; it is made again when asked.
    if (FExistsSeek) {
        FExistsSeek.reset();
        FExistsKeysTried = false;
    }
    FKept.reset();
    FProbed.reset();
}

std::unique_ptr<TCVXSQLUnion> TCVXExprNodeSubquery::ParseText() {
    struct TRestore {
        TCVXLexer& L;
        std::int32_t Command, Token;
        ~TRestore() {
            L.SetCurrentCommandNo(Command);
            L.SetCurrentTokenNo(Token);
        }
    } restore{LLexer, LLexer.CurrentCommandNo(), LLexer.GetCurrentTokenNo()};
    ++TextParses;
    TNestingGuard nesting;
    LLexer.SetCurrentCommandNo(FCommandNo);
    LLexer.SetCurrentTokenNo(FTokenNo);
    auto statement = std::make_unique<TCVXSQLUnion>(LLexer, LDataset);
    statement->Parse();
    return statement;
}

std::unique_ptr<TCVXSQLUnion> TCVXExprNodeSubquery::Reparse() {
    // A probed tree no run took gives its tables back to the pool first:
    // the statement parsed here may want them.
    FProbed.reset();
    // A kept query's subquery starts from a copy of its statement as parsed
    // once (its constants given the run's parameter values by the processor).
    std::unique_ptr<TCVXSQLUnion> statement = FParsedOnce ? FParsedOnce->CopyDerivedTable() : nullptr;
    if (statement)
        ++ParsedStatementCopies;
    else
        statement = ParseText();
    // A subquery that runs once per outer row keeps its base tables open and
    // its result table for the next run, as a prepared query does between its
    // runs; so does any subquery of a prepared query, which is built to learn
    // its type and built again to run at each run of the query (its tables
    // were opened, their definitions read, and closed each time).
    // In a prepared query that pool is the query's own where it can be had:
    // the subquery is parsed anew at each run, and its tables then stay open
    // from run to run as the query's do, not opened and closed each time.
    const bool prepared = (LDataset.DBFlags() & (1u << TCVXDataSet::dbfPrepared)) != 0;
    if (FCorrelated || prepared) {
        if (!FTablePool && prepared) FTablePool = StatementTablePool();
        if (!FTablePool) FTablePool = std::make_shared<TCVXTablePool>();
        statement->TablePool = FTablePool;
    }
    return statement;
}

bool TCVXExprNodeSubquery::Probe(TCVXOuterRowScope* Scope) {
    if (FSelfContained) return FSelfContainedApplied;
    const std::uint64_t madeBefore = tNodesMade, lookupsBefore = tOuterLookups;
    std::unique_ptr<TCVXSQLUnion> statement = Reparse();
    std::unique_ptr<TCVXOuterRowScopeGuard> guard;
    if (Scope) guard = std::make_unique<TCVXOuterRowScopeGuard>(*Scope);
    bool applied = true;
    std::unique_ptr<TCVXAO> tree = statement->BuildAOTree(false, true, applied);
    const std::vector<std::int32_t> columns = VisibleQueryColumns(*tree);
    if (!columns.empty()) {
        FType = tree->GetFieldType(columns.front());
        FSize = tree->GetFieldSize(columns.front());
        FTypeKnown = true;
    }
    // A build that looked for no name outside its own tables (and holds no
    // subquery of its own, which might) comes out the same over any
    // enclosing row: later probes answer from this one.
    const bool ownNodesOnly = tNodesMade == madeBefore;
    const bool selfContained = ownNodesOnly && tOuterLookups == lookupsBefore;
    if (FTypeKnown && selfContained) {
        FSelfContained = true;
        FSelfContainedApplied = applied;
    }
    // The tree is what the first run would build again (the same text over
    // the same enclosing row, every condition applied): that run takes it.
    // Not while a statement changes rows (the run may come after some
    // changed), and not over a scope that goes with this call.
    const bool changing = (LDataset.DBFlags() & (1u << TCVXDataSet::dbfExecute)) != 0;
    FProbed.reset();
    if (applied && ownNodesOnly && !changing && (selfContained || Scope == &FScope)) {
        FProbed = std::make_unique<TProbedTree>();
        FProbed->Statement = std::move(statement);
        FProbed->Tree = std::move(tree);
    }
    return applied;
}

void TCVXExprNodeSubquery::Clear() {
    FHasRun = false;
    FRunFailure = nullptr;
    FRowCount = 0;
    FColumnCount = 0;
    FFirstRow.clear();
    FFirstColumn.clear();
    FPriorResultInitialized = false;
    FSetKeysBuilt = false;
    FSetKeysGathered = false;
    FSetTextsBuilt = false;
    FSetTexts.clear();
    FSetBytesBuilt = false;
    FSetBytes.clear();
}

void TCVXExprNodeSubquery::ForgetGatheredKeys() {
    FExistsSeek.reset();
    FExistsKeysTried = false;
    FExistsKeysUsable = false;
    FExistsKeys.Clear();
    FValueKeysTried = false;
    FValueKeysUsable = false;
    FValueKeysNextTry = 0;
    ClearValueKeys();
}

void TCVXExprNodeSubquery::LetGoOfTrees() {
    std::unique_ptr<TKeptTree> kept;
    if (FKept && FKept->AcrossRunsTable && FKept->AcrossRunsTable->LetGoOfTable()) kept = std::move(FKept);
    DropKeptTree();
    FKept = std::move(kept);
}

void TCVXExprNodeSubquery::ForgetRuns() {
    // The keys gathered below pay for the runs of one enclosing run, as they
    // are gathered again at the next.
    FEarlierRunCount = FRunCount;
    // A table the pool closed meanwhile (its definitions changed, another
    // statement wanted it) leaves its node empty: that tree goes.
    std::unique_ptr<TKeptTree> kept;
    if (FKept && FKept->AcrossRunsTable && FKept->AcrossRunsTable->TakeBackTable()) {
        kept = std::move(FKept);
        kept->AcrossRunsTable->BackToStateAsBuilt();
    }
    DropKeptTree();
    Clear();
    ForgetGatheredKeys();
    FKept = std::move(kept);
}

bool TCVXExprNodeSubquery::TextIsPlain() const {
    if (FTextPlain < 0) FTextPlain = TextIsPlainNow() ? 1 : 0;
    return FTextPlain == 1;
}

bool TCVXExprNodeSubquery::TextIsPlainNow() const {
    const std::vector<TSQLCommand>& commands = LLexer.Commands();
    if (FCommandNo < 0 || static_cast<std::size_t>(FCommandNo) >= commands.size()) return false;
    const std::vector<TToken>& tokens = commands[static_cast<std::size_t>(FCommandNo)].Tokens;
    if (FTokenNo < 0 || FEndTokenNo < FTokenNo || static_cast<std::size_t>(FEndTokenNo) > tokens.size()) return false;
    for (std::int32_t i = FTokenNo; i < FEndTokenNo; ++i) {
        const TToken& token = tokens[static_cast<std::size_t>(i)];
        const TToken* next = i + 1 < FEndTokenNo ? &tokens[static_cast<std::size_t>(i) + 1] : nullptr;
        switch (token.TokenType) {
            case tktParameter:
                return false;
            case tktReservedWord:
                switch (token.ReservedWord) {
                    case rwSELECT: case rwFROM: case rwWHERE: case rwAND: case rwOR: case rwNOT: case rwIS:
                    case rwNULL: case rwMIN: case rwMAX: case rwCOUNT: case rwSUM: case rwAVG: case rwBETWEEN:
                    case rwAS:
                        break;
                    default:
                        return false;
                }
                break;
            case tktString:
            case tktQuotedString:
            case tktBracketedString:
                // A name called with arguments is a function.
                if (next && next->TokenType == tktLeftParenthesis) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

void TCVXExprNodeSubquery::AssignCursor(ICVXExprRecord* Cursor) {
    // A probed tree bound to the old row goes; a self-contained one holds
    // for any, as does a tree kept across enclosing runs (it reads no row).
    if (!FKept || !FKept->AcrossRunsTable) FKept.reset();
    if (!FSelfContained) FProbed.reset();
    FScope.Reset(Cursor);
    FBound = Cursor != nullptr;
    // The same condition is bound again to each cursor that reads with it (a
    // grouping hands its input's filter to the cursor it moves): a result
    // that reads no enclosing row holds for all of them, for the whole statement.
    if ((FHasRun || FSetKeysGathered) && !FCorrelated) return;
    Clear();
    ForgetGatheredKeys();
    // Asking for the enclosing columns now makes the enclosing operators
    // carry them; it also tells whether the subquery reads any (a
    // self-contained one asks for none, so needs no build for that).
    if (!FSelfContained) Probe(FBound ? &FScope : nullptr);
    FCorrelated = FScope.Used();
}

bool TCVXExprNodeSubquery::CanBeAssigned(TCVXAO* AO, TCVXAO* /*ParentQueryAO*/, TCVXCursor* /*ParentCursor*/,
                                         bool /*ForHavingClause*/) {
    TCVXOuterRowScope scope(AO ? &AO->ExprRecord() : nullptr);
    try {
        return Probe(AO ? &scope : nullptr);
    } catch (const ECVXException& e) {
        if (IsLookupFailure(e.NativeError())) return false;
        throw;
    }
}

bool TCVXExprNodeSubquery::ReadsOwnTablesOnly() {
    if (!FSelfContained) try {
            Probe(nullptr);
        } catch (const ECVXException& e) {
            if (!IsLookupFailure(e.NativeError())) throw;
        }
    return FSelfContained;
}

void TCVXExprNodeSubquery::Run() {
    if (FHasRun && !FCorrelated) return;
    TakeRunFromBudget();
    Clear();
    // Declared before the unlocking below, so freed after it.
    std::unique_ptr<TSQLQueryDatabase> database;
    std::unique_ptr<TCVXSQLUnion> statement;
    std::unique_ptr<TCVXAO> tree;
    struct TUnlock {
        TCVXAO* Tree = nullptr;
        ~TUnlock() {
            if (Tree) (void)Tree->UnlockTables();
        }
    } unlock;
    std::optional<TCVXOuterRowScopeGuard> guard;
    // A kept lookup whose key is read straight from the enclosing record
    // reads nothing else of that row: the scope is read only if it declines.
    const bool scopeRead = !FBound || !KeyReadFromOuterRecord();
    if (FBound) {
        if (scopeRead) FScope.Refresh();
        FScope.SetLive(true);
        guard.emplace(FScope);
    }
    // The enclosing row stays in reach while the rows are read: a node read
    // in place tests its conditions then.
    struct TNotLive {
        TCVXOuterRowScope& S;
        ~TNotLive() { S.SetLive(false); }
    } notLive{FScope};
    if (FKept) {
        // The kept tree runs its table again with the outer row's values just read.
        try {
            TCVXAO& kept = *FKept->Tree;
            LockQueryTables(kept);
            unlock.Tree = &kept;
            if (!scopeRead && RunKeyLookUp(*FKept->Table, false)) return;
            if (!scopeRead) FScope.Refresh();
            if (FRole == TRole::Value && RunCountedKey(kept)) return;
            if (FRole == TRole::Value && FKept->Column >= 0 && FKept->Table) {
                RunKeptValue(kept);
            } else {
                if (FKept->AcrossRunsTable) ++TreesKeptAcrossRuns;
                (void)ExecuteForReading(kept);
                ++FRunCount;
                ReadResult(kept);
            }
        } catch (...) {
            if (unlock.Tree) (void)unlock.Tree->UnlockTables();
            unlock.Tree = nullptr;
            DropKeptTree();
            throw;
        }
        return;
    }
    // The tree of the last probe, where it still fits: built from a statement
    // with the table pool this run would give it, holding no subquery.
    std::unique_ptr<TProbedTree> probed = std::move(FProbed);
    const bool wantsPool = FCorrelated || (LDataset.DBFlags() & (1u << TCVXDataSet::dbfPrepared)) != 0;
    if (probed && (probed->Statement->TablePool != nullptr) != wantsPool) probed.reset();
    const std::uint64_t madeBefore = tNodesMade;
    statement = probed ? std::move(probed->Statement) : Reparse();
    // A subquery inside this one may read a row further out, through this
    // node's enclosing row: it must not keep its result beyond this run.
    const bool nested = tNodesMade != madeBefore;
    const TCVXQueryExprNode* node = statement->FRootNode.get();
    // A single SELECT is built and read here, its top node in place where it
    // can be (see ExecuteForReading); anything else runs as a statement.
    const bool own = node && node->NodeType == qetSelect && node->SelectCommand && !node->SelectCommand->HasInto;
    bool inPlace = false;
    TCVXAO* result = nullptr;
    if (probed && !own) {
        // Run as a statement, the text is built anew.
        probed.reset();
        statement = Reparse();
    }
    if (own) {
        database = std::make_unique<TSQLQueryDatabase>(LDataset);
        bool applied = true;
        tree = probed ? std::move(probed->Tree) : statement->BuildAOTree(false, false, applied);
        probed.reset();
        ++FBuildCount;
        if (statement->TablePool && (LDataset.DBFlags() & (1u << TCVXDataSet::dbfPrepared)) != 0)
            tree->SetTablePoolOfTree(statement->TablePool);
        if (!tree->OpenTables()) throw ECVXException(kAOCannotOpenTable, "Cannot open the tables of the query");
        LockQueryTables(*tree);
        unlock.Tree = tree.get();
        // A table that applies an order or DISTINCT of its own as it runs is not run twice.
        const TCVXAO* input = tree->LeftAO();
        const bool again = input && !input->DistinctApplied() && !input->ResultIndexFieldsList();
        // A correlated run finds its rows by the enclosing row's key, where
        // a unique index on the column it is tied to holds that key.
        if (auto* table = FCorrelated ? dynamic_cast<TCVXAOTable*>(tree->LeftAO()) : nullptr) table->SetKeyedView(true);
        inPlace = ExecuteForReading(*tree) && again;
        result = tree.get();
    } else {
        bool readOnly = true;
        // Only read here, and copied at once: the tree is built as for a copy.
        statement->ExecSQL(LDataset, true, false, readOnly);
        ++FBuildCount;
        result = statement->Result();
    }
    ++FRunCount;
    if (FScope.Used()) FCorrelated = true;
    if (!result) throw ECVXException(30202, "Value is Null");
    ReadResult(*result);
    // A tree read in place runs again for the next outer row as it stands.
    if (inPlace && FCorrelated && FBound && !nested) {
        (void)tree->UnlockTables();
        unlock.Tree = nullptr;
        FKept = std::make_unique<TKeptTree>();
        FKept->Database = std::move(database);
        FKept->Statement = std::move(statement);
        FKept->Tree = std::move(tree);
        TCVXAO* input = FKept->Tree->LeftAO();
        const std::vector<std::int32_t> columns = VisibleQueryColumns(*FKept->Tree);
        if (input && input->IsAOTable() && columns.size() == 1 && dynamic_cast<TCVXAOTableExpr*>(FKept->Tree.get())) {
            FKept->Table = static_cast<TCVXAOTable*>(input);
            FKept->Column = columns.front();
        }
    } else if (inPlace && !FCorrelated && !nested && FRole == TRole::Value && FBound &&
               (LDataset.DBFlags() & (1u << TCVXDataSet::dbfPrepared)) != 0 &&
               (LDataset.DBFlags() & (1u << TCVXDataSet::dbfExecute)) == 0 && tree->LeftAO() &&
               tree->LeftAO()->IsAOTable() && !tree->RightAO() &&
               (dynamic_cast<TCVXAOTableExpr*>(tree.get()) || dynamic_cast<TCVXAOGroupBy*>(tree.get())) &&
               TextIsPlain()) {
        // Run again at the enclosing query's next run (LetGoOfTrees), as it stands.
        (void)tree->UnlockTables();
        unlock.Tree = nullptr;
        FKept = std::make_unique<TKeptTree>();
        FKept->AcrossRunsTable = static_cast<TCVXAOTable*>(tree->LeftAO());
        FKept->Database = std::move(database);
        FKept->Statement = std::move(statement);
        FKept->Tree = std::move(tree);
    }
}

bool TCVXExprNodeSubquery::RunKeyRecord(TCVXAOTable& Table) {
    TKeptTree& kept = *FKept;
    TCVXTable* dataset = Table.ResultDataset();
    TCVXCursor* cursor = dataset && dataset->Active() ? dataset->Handle() : nullptr;
    // The column as the table's last run bound it: on the cursor shown now.
    if (!cursor || kept.KeyField->TableCursor() != cursor) return false;
    const std::int32_t no = kept.KeyField->TableFieldNo();
    if (no < 0 || no >= cursor->FieldDefs.Count()) return false;
    // A NULL key equals no record. A value the column does not hold exactly
    // (a fraction, a number beyond its range, a text) is left to the search.
    const TCVXVariant* key = TCVXAOTable::ExactKeyOf(*kept.KeyValue, cursor->FieldDefs.GetDef(no).BaseFieldType);
    if (!key) return false;
    int shown = 0;
    if (!key->IsNull()) {
        shown = dataset->ShowKeyRecord(no, *key);
        if (shown < 0) return false;
    }
    ++FRunCount;
    ++KeyRecordRuns;
    FRowCount = shown;
    return true;
}

bool TCVXExprNodeSubquery::RunCountedKey(TCVXAO& Kept) {
    TKeptTree& kept = *FKept;
    if (kept.CountRefused) return false;
    const auto refuse = [&] {
        kept.CountRefused = true;
        return false;
    };
    // COUNT(*) alone over the whole of one table read in place (the tree was
    // kept so: no HAVING, DISTINCT, order or row limit of its own).
    const auto* grouping = dynamic_cast<const TCVXAOGroupBy*>(&Kept);
    TCVXAO* input = Kept.LeftAO();
    if (!grouping || !grouping->AllFields() || Kept.FilterExpr() || !input || !input->IsAOTable() || !FTypeKnown ||
        VisibleQueryColumns(Kept).size() != 1)
        return refuse();
    bool counts = false;
    for (std::int32_t i = 0; i < Kept.FieldCount(); ++i) {
        const TCVXFieldLink& link = Kept.FieldLink(i);
        if (!link.IsAggregate) continue;
        if (!link.Expr || !link.Expr->IsAggregatedCountAll()) return refuse();
        counts = true;
    }
    if (!counts) return refuse();
    auto& table = static_cast<TCVXAOTable&>(*input);
    const TCVXExprNodeField* field = nullptr;
    TCVXExprNode* value = nullptr;
    if (!TCVXAOTable::KeyEquality(table.FilterExpr(), field, value)) return refuse();
    TCVXTable* dataset = table.ResultDataset();
    TCVXCursor* c = dataset && dataset->Active() ? dataset->Handle() : nullptr;
    // The column as the table's last run bound it: on the cursor shown now
    // (else the table runs, and binds it again).
    if (!c || field->TableCursor() != c) return false;
    const std::int32_t no = field->TableFieldNo();
    auto* const local = ExactOrDynamicCast<TCVXLocalCursor>(c);
    TCVXTableData* const data = local ? local->TableData : nullptr;
    if (no < 0 || no >= c->FieldDefs.Count() || !data || !data->CountsKeyRuns(*c) || c->FilterExpression ||
        c->FilterRecord || c->IsRangeApplied() || c->IsDistinctApplied() || c->IsIndexApplied())
        return refuse();
    if (kept.CountCursor != c) {
        const rtl::String name = rtl::UpperCaseW(rtl::AnsiToUnicode(c->FieldDefs.GetDef(no).Name()));
        const TCVXIndexDef* index = nullptr;
        for (std::int32_t i = 0; i < c->IndexDefs.Count() && !index; ++i) {
            const TCVXIndexDef& def = c->IndexDefs.GetIndexDef(i);
            if (!def.Temporary && def.ColumnCount() > 0 && !def.GetIndexColumn(0).Descending &&
                rtl::UpperCaseW(def.GetIndexColumn(0).FieldName) == name)
                index = &def;
        }
        if (!index) return refuse();
        kept.CountKey.SetZeroKeyRecordBuffer(c->RecordBufferSize);
        kept.CountKey.Condition = scEqual;
        kept.CountKey.IndexID = index->ObjectID;
        kept.CountKey.KeyFieldCount = 1;
        kept.CountCursor = c;
    }
    // A NULL equals no record; a value the column does not hold exactly (a
    // fraction, a number beyond its range, a text) is left to the search.
    const TCVXVariant* key = TCVXAOTable::ExactKeyOf(*value, c->FieldDefs.GetDef(no).BaseFieldType);
    if (!key) return false;
    std::int64_t count = 0;
    if (!key->IsNull()) {
        auto* keyRecord = static_cast<std::uint8_t*>(kept.CountKey.KeyRecordBuffer);
        TCVXVariant copy;
        copy.Assign(*key, true);
        c->SetFieldValue(copy, no, true, keyRecord);
        count = data->CountKeyRunMatches(*c, kept.CountKey, false, {}, kept.CountScratch);
        if (count < 0) return refuse();
    }
    ++FRunCount;
    ++CountedKeyRuns;
    FRowCount = 1;
    FColumnCount = 1;
    SetWholeNumber(Value, AdvancedToBaseFieldType(FType), count);
    FHasRun = true;
    FKeptValueRead = true;
    return true;
}

bool TCVXExprNodeSubquery::ReadKeptColumn(TCVXAO& Kept) {
    TCVXTable* source = nullptr;
    std::int32_t no = -1;
    if (!Kept.GetFieldDatsetAndFieldNo(FKept->Column, source, no) || !source || !source->Handle() ||
        (source->Eof() && source->Bof()))
        return false;
    const TCVXFieldDefs& defs = source->Handle()->FieldDefs;
    if (no < 0 || no >= defs.Count()) return false;
    // Into the buffer of the last row's value where the type is the same,
    // as a column node reads it; the table node reads its fields in place.
    const TCVXBaseFieldType type = defs.GetDef(no).BaseFieldType;
    if (Value.DataType() == type && !Value.IsDataLinked())
        Value.SetNull();
    else
        Value.Clear();
    source->GetFieldValue(Value, no, true);
    return true;
}

void TCVXExprNodeSubquery::NoteStoredColumn(TCVXAO& Kept) {
    TKeptTree& kept = *FKept;
    TCVXTable* dataset = kept.Table->ResultDataset();
    const TCVXCursor* cursor = dataset ? dataset->Handle() : nullptr;
    if (!cursor || (kept.ColumnChecked && cursor == kept.ColumnCursor) || kept.Arithmetic) return;
    // Not before the tree's second read of a key's record, as for arithmetic.
    if (++kept.KeyReads < 2 || Value.IsNull() || !cursor->CurrentRecordBuffer) return;
    kept.ColumnCursor = cursor;
    kept.ColumnChecked = false;
    kept.LookUpStoredDefs = nullptr;
    TCVXTable* source = nullptr;
    std::int32_t no = -1;
    if (!Kept.GetFieldDatsetAndFieldNo(FKept->Column, source, no) || source != dataset || no < 0 ||
        no >= cursor->FieldDefs.Count())
        return;
    // A fixed-size number, read into Value as its bytes in the record.
    const TCVXFieldDef& def = cursor->FieldDefs.GetDef(no);
    const TCVXBaseFieldType type = def.BaseFieldType;
    const bool number = (type >= bftSignedInt8 && type <= bftUnsignedInt32) || type == bftSignedInt64 ||
                        type == bftDouble;
    const std::int32_t size = number ? dbengine::GetDataSize(type, 0) : 0;
    if (!number || size <= 0 || size > 8 || def.MemoryDataSize < size || Value.DataType() != type ||
        Value.DataSize() != size || !Value.pData() ||
        std::memcmp(Value.pData(), cursor->CurrentRecordBuffer + def.MemoryOffset, static_cast<std::size_t>(size)) != 0)
        return;
    kept.ColumnFieldNo = no;
    kept.ColumnType = type;
    kept.ColumnChecked = true;
}

const std::uint8_t* TCVXExprNodeSubquery::KeyRecordOfArithmetic(TCVXAO& Kept, TCVXExprNode& Expr) {
    TKeptTree& kept = *FKept;
    TCVXTable* dataset = kept.Table->ResultDataset();
    const TCVXCursor* cursor = dataset ? dataset->Handle() : nullptr;
    if (!cursor || !cursor->CurrentRecordBuffer) return nullptr;
    // Not before the tree's second read of a key's record: a tree that
    // lives for one outer row (made again for each) is not worth compiling for.
    if (++kept.KeyReads < 2) return nullptr;
    if (cursor != kept.ArithmeticCursor) {
        // Compiled once for each cursor the table runs on; a shape that
        // cannot be read so is not tried again on it. The expression reads
        // the top node's columns: those that are the table's fields are read
        // from its record.
        kept.ArithmeticCursor = cursor;
        kept.ArithmeticChecked = false;
        const std::function<std::int32_t(const TCVXExprNodeField&)> fieldOf = [&](const TCVXExprNodeField& Field) {
            TCVXTable* source = nullptr;
            std::int32_t no = -1;
            if (Field.Record() != &Kept.ExprRecord() || Field.FieldNo() < 0 || Field.FieldNo() >= Kept.FieldCount() ||
                !Kept.GetFieldDatsetAndFieldNo(Field.FieldNo(), source, no) || source != dataset)
                return std::int32_t(-1);
            return no;
        };
        kept.Arithmetic = TCVXStoredComparison::CompileValue(Expr, fieldOf, cursor->FieldDefs);
        // Its fields' stored offsets are not set yet.
        kept.LookUpStoredDefs = nullptr;
        }
    return kept.Arithmetic ? cursor->CurrentRecordBuffer : nullptr;
}

void TCVXExprNodeSubquery::CheckKeptArithmetic(const std::uint8_t* Record) {
    // Taken once a row with a value gives the nodes' type and value (a NULL
    // answer tells nothing of the type: the next row checks again).
    if (Value.IsNull()) return;
    TCVXVariant v;
    const bool same = FKept->Arithmetic->ValueOf(Record, v) && !v.IsNull() && v.DataType() == Value.DataType() &&
                      v.DataSize() == Value.DataSize() &&
                      std::memcmp(v.pData(), Value.pData(), static_cast<std::size_t>(v.DataSize())) == 0;
    if (same)
        FKept->ArithmeticChecked = true;
    else
        FKept->Arithmetic.reset();
}

bool TCVXExprNodeSubquery::KeyReadFromOuterRecord() const {
    return FKept && FKept->OuterKeySet && FKept->KeyField && FKept->Table && FKept->Column >= 0 &&
           FRole == TRole::Value && FKept->OuterKeyRecord == FScope.Outer() && !FKept->LookUpRefused;
}

bool TCVXExprNodeSubquery::RunKeyLookUp(TCVXAOTable& Table, bool ScopeRead) {
    TKeptTree& kept = *FKept;
    if (kept.LookUpRefused) return false;
    // The shown value: the checked arithmetic, else the checked column.
    const bool byColumn = !kept.Arithmetic;
    if (byColumn ? !kept.ColumnChecked : !kept.ArithmeticChecked) return false;
    TCVXTable* dataset = Table.ResultDataset();
    TCVXCursor* cursor = dataset && dataset->Active() ? dataset->Handle() : nullptr;
    // The cursor the arithmetic was compiled and checked on (or the column
    // checked on), as the table's last run bound the key column.
    if (!cursor || cursor != (byColumn ? kept.ColumnCursor : kept.ArithmeticCursor) ||
        kept.KeyField->TableCursor() != cursor)
        return false;
    const std::int32_t no = kept.KeyField->TableFieldNo();
    // Asked each row: the table's cursor may have been opened anew on other table data.
    auto* const local = ExactOrDynamicCast<TCVXLocalCursor>(cursor);
    TCVXTableData* const data = local ? local->TableData : nullptr;
    if (!kept.LookUp || kept.LookUp->Cursor != cursor || kept.LookUp->FieldNo != no || data != kept.LookUpData) {
        kept.LookUpStoredDefs = nullptr;
        kept.LookUpData = data;
        if (!kept.LookUp) kept.LookUp = std::make_unique<TCVXKeyLookUp>();
        if (!data || !data->PrepareKeyLookUp(*cursor, no, *kept.LookUp)) {
            kept.LookUpRefused = true;
            kept.LookUp.reset();
            return false;
        }
    }
    // The enclosing row's value as the filter's key node gives it: read
    // straight from the enclosing dataset's record where the node is a
    // whole-number field of it, else from the scope as the run read it.
    std::int64_t value = 0;
    bool keyNull = false;
    const bool direct = kept.OuterKeySet && kept.OuterKeyRecord == FScope.Outer() &&
                        kept.OuterKeySet->StoredNumber(kept.OuterKey, value, keyNull);
    if (!direct) {
        // Not read so from now on: the scope's way serves.
        kept.OuterKeySet = nullptr;
        if (!ScopeRead) return false;
        const TCVXExprNode& keyNode = *kept.KeyValue;
        const TCVXVariant* key = nullptr;
        if (keyNode.IsConst()) {
            key = &static_cast<const TCVXExprNodeConst&>(keyNode).Value;
        } else if (keyNode.IsField() && static_cast<const TCVXExprNodeField&>(keyNode).Record() == &FScope) {
            const std::int32_t scopeNo = static_cast<const TCVXExprNodeField&>(keyNode).FieldNo();
            key = &FScope.FieldValue(scopeNo);
            if (!kept.OuterKeyTried) {
                kept.OuterKeyTried = true;
                // A whole number the lookup takes (not a DATE or BOOLEAN, which it leaves).
                const auto* record = dynamic_cast<const TDataSetExprRecord*>(FScope.Outer());
                if (record && record->DataSet().PlanStoredNumberAt(FScope.OuterFieldNo(scopeNo), kept.OuterKey) &&
                    kept.OuterKey.Type >= bftSignedInt8 && kept.OuterKey.Type <= bftUnsignedInt32) {
                    kept.OuterKeyRecord = record;
                    kept.OuterKeySet = &record->DataSet();
                }
            }
        } else {
            key = &kept.KeyValue->GetDataValue();
        }
        const TCVXBaseFieldType from = key->DataType();
        keyNull = key->IsNull();
        if (!keyNull) {
            if (from < bftSignedInt8 || from > bftUnsignedInt32 || !key->pData() ||
                key->DataSize() < dbengine::GetDataSize(from, 0))
                return false;
            value = ReadIntegerField(from, static_cast<const std::uint8_t*>(key->pData()));
        }
    }
    // A NULL equals no record; a value that is no whole number, or lies
    // beyond the column's range, goes the way of RunKeyRecord.
    bool found = false;
    TCVXStoredComparison::TAnswer answer = TCVXStoredComparison::TAnswer::Null;
    std::int64_t whole = 0;
    double real = 0;
    // The shown column's bytes, where it is read from the stored record.
    std::uint8_t bytes[8] = {};
    if (!keyNull) {
        if (value < kept.LookUp->KeyLow || value > kept.LookUp->KeyHigh) return false;
        // Each field the arithmetic reads holds its number's bytes where the
        // memory record does (the store's own form): told in full for a new
        // layout, and again only after the table's definitions changed.
        const TCVXBaseFieldManager* fields = kept.LookUpData->FieldManager();
        if (!fields) return false;
        const TCVXFieldDefs& defs = fields->FieldDefs();
        const std::uint64_t generation = kept.LookUpData->DefinitionGeneration();
        bool usable = true;
        if ((&defs != kept.LookUpStoredDefs || generation != kept.LookUpStoredGeneration) && byColumn) {
            // The column holds its number's bytes where the memory record does.
            const std::int32_t no = kept.ColumnFieldNo;
            const TCVXFieldDef* d = no >= 0 && no < defs.Count() ? &defs.GetDef(no) : nullptr;
            const std::int32_t size = dbengine::GetDataSize(kept.ColumnType, 0);
            usable = d && no < cursor->FieldDefs.Count() && d->BaseFieldType == kept.ColumnType &&
                     d->MemoryOffset == cursor->FieldDefs.GetDef(no).MemoryOffset && size > 0 &&
                     d->DiskDataSize >= size && d->DiskOffset >= defs.GetNullBitmapSize();
            kept.ColumnStoredOffset = usable ? d->DiskOffset : -1;
            kept.LookUpStoredDefs = usable ? &defs : nullptr;
            kept.LookUpStoredGeneration = generation;
        } else if (&defs != kept.LookUpStoredDefs || generation != kept.LookUpStoredGeneration) {
            for (TCVXStoredComparison::TField& f : kept.Arithmetic->Fields()) {
                const TCVXFieldDef* d =
                    f.FieldNo >= 0 && f.FieldNo < defs.Count() ? &defs.GetDef(f.FieldNo) : nullptr;
                if (!d || d->BaseFieldType != f.Type || d->MemoryOffset != f.Offset) {
                    usable = false;
                } else {
                    const std::int32_t size = dbengine::GetDataSize(f.Type, 0);
                    usable = size > 0 && d->DiskDataSize >= size && d->DiskOffset >= defs.GetNullBitmapSize();
                    f.StoredOffset = d->DiskOffset;
                }
                if (!usable) break;
            }
            kept.LookUpStoredDefs = usable ? &defs : nullptr;
            kept.LookUpStoredGeneration = generation;
        }
        const auto visit = [&](const std::uint8_t* Stored) {
            if (!byColumn) {
                answer = kept.Arithmetic->StoredValue(Stored, whole, real);
            } else if (IsFieldNull(Stored, kept.ColumnFieldNo)) {
                answer = TCVXStoredComparison::TAnswer::Null;
            } else {
                answer = TCVXStoredComparison::TAnswer::Yes;
                std::memcpy(bytes, Stored + kept.ColumnStoredOffset,
                            static_cast<std::size_t>(dbengine::GetDataSize(kept.ColumnType, 0)));
            }
        };
        // By reference: no heap for the visit of each row.
        const int read = usable ? kept.LookUpData->VisitKeyRecord(*cursor, *kept.LookUp, value, std::cref(visit)) : -1;
        if (read < 0) {
            // The index went or the store keeps no stored form: the usual way from now on.
            kept.LookUpRefused = true;
            kept.LookUp.reset();
            kept.LookUpStoredDefs = nullptr;
            return false;
        }
        found = read == 1;
        // Where the nodes raise, they are asked (and raise) as before.
        if (found && answer == TCVXStoredComparison::TAnswer::Raise) return false;
    }
    ++FRunCount;
    ++KeyRecordRuns;
    ++StoredKeyLookUps;
    if (direct) ++OuterRecordKeys;
    if (!found) {
        FRowCount = 0;
        if (FMustHaveOneRow) throw ECVXException(20249, "Subquery must have one row, but it contains 0 rows");
        const TCVXBaseFieldType type = FTypeKnown ? AdvancedToBaseFieldType(FType) : bftUnknown;
        if (Value.DataType() == type)
            Value.SetNull(type);
        else
            Value.Clear(type);
    } else if (byColumn) {
        FRowCount = 1;
        // As ReadKeptColumn reads it: into the last row's buffer where it holds the type.
        const TCVXBaseFieldType type = kept.ColumnType;
        if (Value.DataType() != type || Value.IsDataLinked()) Value.Clear(type);
        if (answer == TCVXStoredComparison::TAnswer::Null)
            Value.SetNull(type);
        else
            Value.SetData(bytes, dbengine::GetDataSize(type, 0), type, true);
    } else {
        ++KeptArithmeticRuns;
        FRowCount = 1;
        // Into the last row's buffer where it holds the type, as ValueOf writes it.
        const TCVXBaseFieldType type = kept.Arithmetic->ValueType();
        if (Value.DataType() != type || Value.IsDataLinked()) Value.Clear(type);
        if (answer == TCVXStoredComparison::TAnswer::Null) {
            Value.SetNull(type);
        } else if (type == bftSignedInt32) {
            const auto i32 = static_cast<std::int32_t>(whole);
            // Into the buffer the last answer left, with no conversion looked for.
            if (Value.pData() && Value.DataSize() == static_cast<std::int32_t>(sizeof i32))
                Value.SetData(&i32, static_cast<std::int32_t>(sizeof i32), type, true);
            else
                Value.SetAsInteger(i32);
        } else if (type == bftSignedInt64) {
            Value.SetAsInt64(whole);
        } else {
            Value.SetAsDouble(real);
        }
    }
    FColumnCount = 1;
    FHasRun = true;
    FKeptValueRead = true;
    return true;
}

void TCVXExprNodeSubquery::RunKeptValue(TCVXAO& Kept) {
    // The top node reads its table in place (the kept tree was read so
    // when it was kept): only the table runs again.
    TCVXAOTable& table = *FKept->Table;
    if (FKept->KeyField && RunKeyLookUp(table, true)) return;
    const bool keyRead = FKept->KeyField && RunKeyRecord(table);
    if (!keyRead) {
        table.SetPositionOnExecute(false);
        table.Execute(false, nullptr, nullptr);
        if (!table.KeyedViewShown()) MarkFilteredRows(&table);
        ++FRunCount;
        // A view found by one descent of a unique index holds one row at
        // most: its row (or none) is the answer, read straight into the
        // value, with no copy kept and no look for a second row.
        if (!table.KeyedViewShown()) {
            FKept->KeyField = nullptr;
            ReadResult(Kept);
            FKeptValueRead = false;
            return;
        }
        Kept.First();
        FRowCount = Kept.Eof() ? 0 : 1;
        if (!FKept->KeyField) (void)TCVXAOTable::KeyEquality(table.FilterExpr(), FKept->KeyField, FKept->KeyValue);
    }
    if (FRowCount == 0) {
        if (FMustHaveOneRow) throw ECVXException(20249, "Subquery must have one row, but it contains 0 rows");
        const TCVXBaseFieldType type = FTypeKnown ? AdvancedToBaseFieldType(FType) : bftUnknown;
        if (Value.DataType() == type)
            Value.SetNull(type);  // the buffer stays for the next row's answer
        else
            Value.Clear(type);
    } else if (const TCVXFieldLink& link = Kept.FieldLink(FKept->Column); link.IsExpression && link.Expr) {
        TCVXExprNode* root = link.Expr->Root();
        const std::uint8_t* record = keyRead && root ? KeyRecordOfArithmetic(Kept, *root) : nullptr;
        if (record && FKept->ArithmeticChecked && FKept->Arithmetic->ValueOf(record, Value)) {
            ++KeptArithmeticRuns;
        } else {
            // As the node's GetFieldValue reads it, into a buffer kept from row to row.
            if (TCVXVariant* v = link.Expr->GetValue(true))
                Value.Assign(*v, true);
            else
                Value.Clear();
            if (record && !FKept->ArithmeticChecked) CheckKeptArithmetic(record);
        }
    } else if (!ReadKeptColumn(Kept)) {
        Kept.GetFieldValue(Value, FKept->Column, true, true);
    } else if (keyRead) {
        NoteStoredColumn(Kept);
    }
    FColumnCount = 1;
    FHasRun = true;
    FKeptValueRead = true;
}

void TCVXExprNodeSubquery::ReadResult(TCVXAO& Result) {
    TCVXAO* result = &Result;
    const std::vector<std::int32_t> columns = VisibleQueryColumns(*result);
    FColumnCount = static_cast<std::int32_t>(columns.size());
    if (FMustHaveOneField && FColumnCount != 1)
        throw ECVXException(20246, "Subquery must have only one result field, but subquery's FieldCount=%d",
                            {FColumnCount});
    TCVXVariant v;
    for (result->First(); !result->Eof(); result->Next()) {
        if (FRowCount == 0)
            for (std::int32_t c : columns) {
                result->GetFieldValue(v, c, true, true);
                FFirstRow.push_back(CopyOf(v));
            }
        ++FRowCount;
        if (FRole == TRole::Set) {
            if (columns.empty()) break;
            result->GetFieldValue(v, columns.front(), true, true);
            FFirstColumn.push_back(CopyOf(v));
        } else if (!FMustHaveOneRow || FRowCount > 1) {
            break;  // the first row is all that is read (and whether there is a second)
        }
    }
    if (FMustHaveOneRow) {
        if (FRowCount == 0) throw ECVXException(20249, "Subquery must have one row, but it contains 0 rows");
        if (FRowCount > 1) throw ECVXException(20247, "Subquery must have only one row");
    }
    if (!columns.empty() && !FTypeKnown) {
        FType = result->GetFieldType(columns.front());
        FSize = result->GetFieldSize(columns.front());
        FTypeKnown = true;
    }
    FHasRun = true;
}

TCVXVariant& TCVXExprNodeSubquery::GetDataValue() {
    // Not while a statement changes rows: a later row's answer may read the rows changed before it.
    const bool changing = (LDataset.DBFlags() & (1u << TCVXDataSet::dbfExecute)) != 0;
    if (FRole == TRole::Value && FCorrelated && FBound && !changing) {
        // Tried at the first run and again as the runs double, until it
        // fits, does not fit, or the table is read as often as it would be.
        const std::int32_t runs = FRunCount - FEarlierRunCount;
        if (!FValueKeysTried && runs >= FValueKeysNextTry) {
            FValueKeysNextTry = runs * 2 + 1;
            FValueKeysUsable = BuildValueKeys();
        }
        if (FValueKeysUsable && ValueFromKeys()) return Value;
    }
    FKeptValueRead = false;
    if (FRunFailure) std::rethrow_exception(FRunFailure);
    try {
        Run();
    } catch (const ECVXException& e) {
        if (RunsOnce()) FRunFailure = std::make_exception_ptr(e);
        throw;
    }
    if (FKeptValueRead) return Value;
    if (FRowCount > 0 && !FFirstRow.empty())
        Value.Assign(*FFirstRow.front(), true);
    else
        Value.Clear(FTypeKnown ? AdvancedToBaseFieldType(FType) : bftUnknown);
    return Value;
}

void TCVXExprNodeSubquery::ResetSubqueryFieldValues() {
    Run();
    FFieldValues.resize(static_cast<std::size_t>(FColumnCount));
    for (std::size_t i = 0; i < FFieldValues.size(); ++i) {
        if (!FFieldValues[i]) FFieldValues[i] = std::make_unique<TCVXVariant>();
        if (FRowCount > 0 && i < FFirstRow.size())
            FFieldValues[i]->Assign(*FFirstRow[i], true);
        else
            FFieldValues[i]->Clear();
    }
}

TCVXVariant* TCVXExprNodeSubquery::GetSubqueryFieldValue(std::int32_t FieldNo) {
    if (FieldNo < 0 || FieldNo >= static_cast<std::int32_t>(FFieldValues.size())) return nullptr;
    return FFieldValues[static_cast<std::size_t>(FieldNo)].get();
}

namespace {

// The one AND part of Select's WHERE that ties it to the enclosing row,
// "inner.col = outer.col" either way round (both qualified): Root is the
// WHERE's root, Part the part's number among its AND parts (0 when the root
// is the tie), InnerSide the side of the inner column. False when there is
// no such part, or more than one (one column's values cannot answer two).
bool FindOuterTie(TCVXSQLSelect& Select, TCVXExprNode*& Root, std::size_t& Part, std::size_t& InnerSide) {
    std::vector<rtl::String> inner;
    for (const auto& ref : Select.FromTables) CollectSubqueryQualifiers(*ref, inner);
    const auto isInner = [&](const rtl::String& Qualifier) {
        return std::find(inner.begin(), inner.end(), rtl::UpperCaseW(Qualifier)) != inner.end();
    };
    TCVXExpression& where = *Select.SearchCondition;
    where.MoveAndNodesToRoot();
    Root = where.Root();
    const bool conjunction = Root->Operator == doAND;
    const std::size_t parts = conjunction ? Root->ChildCount() : 1;
    Part = parts;
    for (std::size_t k = 0; k < parts; ++k) {
        TCVXExprNode& part = conjunction ? Root->Child(k) : *Root;
        if (part.Operator != doEQ || part.ChildCount() != 2) continue;
        auto* a = dynamic_cast<TCVXExprNodeField*>(&part.Child(0));
        auto* b = dynamic_cast<TCVXExprNodeField*>(&part.Child(1));
        if (!a || !b || a->TableName().empty() || b->TableName().empty()) continue;
        const bool aInner = isInner(a->TableName()), bInner = isInner(b->TableName());
        if (aInner == bInner) continue;
        if (Part < parts) return false;
        Part = k;
        InnerSide = aInner ? 0 : 1;
    }
    return Part < parts;
}

// A SELECT without grouping, row limit or INTO: its rows are those of its
// FROM that meet its WHERE.
bool UngroupedUnlimited(const TCVXSQLSelect& Select) {
    return !Select.HasGroupBy && !Select.HavingCondition && Select.TopRowCount < 0 && Select.FirstRowNo < 0 &&
           !Select.HasInto;
}

// The one SELECT of Statement where its rows are those of its FROM that
// meet its WHERE, and it has a WHERE and no aggregate among its columns
// (UngroupedUnlimited); nullptr for any other statement.
TCVXSQLSelect* FilteredRowsSelect(TCVXSQLUnion& Statement) {
    TCVXQueryExprNode* node = Statement.FRootNode.get();
    if (!node || node->NodeType != qetSelect || !node->SelectCommand) return nullptr;
    TCVXSQLSelect& select = *node->SelectCommand;
    if (!UngroupedUnlimited(select) || !select.SearchCondition || select.SearchCondition->IsEmpty()) return nullptr;
    for (const TCVXSelectListItem& item : select.SelectList)
        if (item.ValueExpr && item.ValueExpr->IsAggregated()) return nullptr;
    return &select;
}

// Makes Field (of the inner table) the one column Select shows.
void SelectOnly(TCVXSQLSelect& Select, const TCVXExprNodeField& Field) {
    TCVXSelectListItem item;
    item.TableName = Field.TableName();
    item.FieldName = Field.FieldName();
    for (TCVXSelectListItem& old : Select.SelectList) delete old.ValueExpr;
    Select.SelectList.assign(1, item);
    Select.AllFields = false;
}

// The tie to the enclosing row (FindOuterTie) taken out of Select: its
// inner column becomes the one column shown, and the tie's place among the
// WHERE's AND parts goes to that column's IS NOT NULL (a WHERE that was the
// tie alone goes). InnerName: that column; OuterNo: the enclosing column's
// number in Scope; Conjunction: the WHERE keeps other parts. False, Select
// unchanged, without such a tie or where Scope has no such column.
bool TakeOutOuterTie(TCVXSQLSelect& Select, const TCVXOuterRowScope& Scope, rtl::String& InnerName,
                     std::int32_t& OuterNo, bool& Conjunction) {
    TCVXExprNode* root = nullptr;
    std::size_t found = 0, innerSide = 0;
    if (!FindOuterTie(Select, root, found, innerSide)) return false;
    Conjunction = root->Operator == doAND;
    TCVXExprNode& part = Conjunction ? root->Child(found) : *root;
    const auto& innerField = static_cast<const TCVXExprNodeField&>(part.Child(innerSide));
    const auto& outerField = static_cast<const TCVXExprNodeField&>(part.Child(1 - innerSide));
    OuterNo = Scope.FindField(outerField.TableName(), outerField.FieldName());
    if (OuterNo < 0) return false;
    InnerName = innerField.FieldName();
    SelectOnly(Select, innerField);
    if (Conjunction) {
        auto notNull = std::make_unique<TCVXExprNodeBoolean>(doISNOTNULL, true);
        notNull->AddChild(part.ReleaseChild(innerSide));
        root->ReplaceChild(found, std::move(notNull));
    } else {
        Select.SearchCondition.reset();
    }
    return true;
}

}  // namespace

bool TCVXExprNodeSubquery::BuildExistsKeys() {
    std::unique_ptr<TCVXSQLUnion> statement = Reparse();
    // Grouping, aggregates and row limits make the rows depend on the part
    // taken out; without a WHERE there is no such part.
    TCVXSQLSelect* const filtered = FilteredRowsSelect(*statement);
    if (!filtered) return false;
    TCVXSQLSelect& select = *filtered;
    // The equality keeps exactly the rows whose inner value is not NULL (and
    // then equals the outer one): those rows, with their inner values, are
    // the answer. The gathering leaves NULLs out, so a tie that was the whole
    // condition leaves none, and the table is read unfiltered.
    rtl::String innerName;
    std::int32_t outerNo = -1;
    bool conjunction = false;
    if (!TakeOutOuterTie(select, FScope, innerName, outerNo, conjunction)) return false;

    TakeRunFromBudget();
    // Bound to the enclosing row, but never reading it: a part left that
    // still reads it shows in Used(), and the shape does not fit.
    TCVXOuterRowScope scope(FScope.Outer());
    std::vector<std::int64_t> keys;
    bool gathered = false;
    try {
        TCVXOuterRowScopeGuard guard(scope);
        // Only whether a value is among them is asked: each once will do.
        gathered = GatherIntegerColumn(*statement, LDataset, innerName, keys, nullptr, !conjunction);
    } catch (const ECVXException&) {
        return false;  // the rewritten text cannot run: the subquery runs as written
    }
    if (!gathered || scope.Used()) return false;
    FExistsKeys.Assign(std::move(keys));
    FExistsOuterNo = outerNo;
    ++FRunCount;
    return true;
}

bool TCVXExprNodeSubquery::PrepareExistsSeek() {
    // A statement that changes rows answers from the inner rows as they
    // stood when it began (gathered once), never from rows it changed since.
    if ((LDataset.DBFlags() & (1u << TCVXDataSet::dbfExecute)) != 0) return false;
    // The enclosing rows: those the search of the enclosing table's view
    // meets in the index range it chose (nothing counted, no seeking: that
    // search may meet every record).
    const TCVXCursor* outer = FScope.Outer() ? FScope.Outer()->TableCursor() : nullptr;
    const double outerRows = outer ? static_cast<double>(outer->SearchedRangeRecords) : -1;
    if (outerRows < 0) return false;
    std::unique_ptr<TCVXSQLUnion> statement = Reparse();
    TCVXSQLSelect* const filtered = FilteredRowsSelect(*statement);
    if (!filtered || filtered->Distinct || filtered->FromTables.size() != 1 ||
        filtered->FromTables.front()->TableType != attTable)
        return false;
    TCVXSQLSelect& select = *filtered;
    // The tie becomes the descent: the table keeps its other conditions (the
    // tie's place taken by its inner column's IS NOT NULL, which every row
    // the descent finds meets).
    rtl::String innerName;
    std::int32_t outerNo = -1;
    bool conjunction = false;
    if (!TakeOutOuterTie(select, FScope, innerName, outerNo, conjunction)) return false;

    TakeRunFromBudget();
    auto seek = std::make_unique<TExistsSeek>();
    seek->Database = std::make_unique<TSQLQueryDatabase>(LDataset);
    // Bound to the enclosing row, but never reading it: a condition left
    // that still reads it shows in Used(), and the shape does not fit.
    TCVXOuterRowScope scope(FScope.Outer());
    try {
        TCVXOuterRowScopeGuard guard(scope);
        bool applied = true;
        seek->Tree = statement->BuildAOTree(false, false, applied);
        TCVXAO* walked = TableReadInPlace(*seek->Tree);
        if (!applied || !walked || walked->DistinctApplied() || walked->ResultIndexFieldsList()) return false;
        auto& table = static_cast<TCVXAOTable&>(*walked);
        // Its conditions bound to its cursor's fields, tested on the rows the
        // descent finds; no view is made of them.
        table.SetFilterCheckedByParent(true);
        TLockedTree locked(*seek->Tree);
        (void)ExecuteWalked(*seek->Tree, *walked);
        if (scope.Used()) return false;
        TCVXTable* data = table.ResultDataset();
        TCVXCursor* c = data && data->Active() ? data->Handle() : nullptr;
        auto* local = ExactOrDynamicCast<TCVXLocalCursor>(c);
        TCVXTableData* tableData = local ? local->TableData : nullptr;
        if (!tableData || data->Filtered() || !tableData->CountsKeyRuns(*c) || c->FilterExpression ||
            c->FilterRecord || c->IsRangeApplied() || c->IsDistinctApplied())
            return false;
        const std::int32_t no = c->FieldDefs.GetDefNumberByName(rtl::UnicodeToAnsi(innerName));
        if (no < 0 || no >= c->FieldDefs.Count()) return false;
        const TCVXBaseFieldType type = c->FieldDefs.GetDef(no).BaseFieldType;
        if (!IsIntegerKeyType(type) || !GetIntegerTypeRange(type, seek->Low, seek->High)) return false;
        // A unique index of the column alone: one descent finds its one row.
        const TCVXIndexDef* index = nullptr;
        for (std::int32_t i = 0; i < c->IndexDefs.Count() && !index; ++i) {
            const TCVXIndexDef& d = c->IndexDefs.GetIndexDef(i);
            if (!d.Temporary && (d.Unique || d.Primary) && d.ColumnCount() == 1 && !d.GetIndexColumn(0).Descending &&
                rtl::SameUpperCaseW(d.GetIndexColumn(0).FieldName, innerName))
                index = &d;
        }
        if (!index) return false;
        // The descents pay while they cost less than a read of every record.
        const std::int64_t innerRows = tableData->StoredRecordCount();
        if (outerRows * static_cast<double>(kRecordsPerKeySeek) >= static_cast<double>(innerRows)) return false;
        seek->SeeksLeft = innerRows / kRecordsPerKeySeek;
        seek->Cursor = c;
        seek->Data = tableData;
        seek->FieldNo = no;
        seek->Type = type;
        seek->Key.SetZeroKeyRecordBuffer(c->RecordBufferSize);
        seek->Key.Condition = scEqual;
        seek->Key.IndexID = index->ObjectID;
        seek->Key.KeyFieldCount = 1;
        if (ICVXRecordCondition* filter = table.ParentCheckedFilter(); filter && !filter->IsEmpty())
            seek->Tests.push_back(filter);
    } catch (const ECVXException&) {
        return false;  // the rewritten text cannot run: the values are gathered, or the subquery runs as written
    }
    seek->Statement = std::move(statement);
    FExistsSeek = std::move(seek);
    FExistsOuterNo = outerNo;
    return true;
}

int TCVXExprNodeSubquery::SeekExists() {
    TExistsSeek& seek = *FExistsSeek;
    FScope.Refresh();
    const TCVXVariant& outer = FScope.FieldValue(FExistsOuterNo);
    // A NULL never equals, as in the comparison the descent replaces.
    if (outer.IsNull()) return 0;
    if (!IsIntegerKeyType(outer.DataType())) return -1;
    const std::int64_t value = IntegerKeyValue(outer);
    TakeRunFromBudget();
    ++FRunCount;
    ++ExistsKeySeeks;
    --seek.SeeksLeft;
    // A value beyond the column's type equals none of its values.
    if (value < seek.Low || value > seek.High) return 0;
    TCVXCursor& c = *seek.Cursor;
    const TCVXFieldDef& def = c.FieldDefs.GetDef(seek.FieldNo);
    auto* keyRecord = static_cast<std::uint8_t*>(seek.Key.KeyRecordBuffer);
    std::uint8_t bytes[8];
    const std::int32_t width = WriteIntegerField(seek.Type, bytes, value);
    if (width > 0 && width == def.MemoryDataSize) {
        std::memcpy(keyRecord + def.MemoryOffset, bytes, static_cast<std::size_t>(width));
        SetFieldNull(keyRecord, seek.FieldNo, false);
    } else {
        TCVXVariant key;
        key.SetAsInt64(value);
        c.SetFieldValue(key, seek.FieldNo, true, keyRecord);
    }
    std::int64_t count = -1;
    {
        struct TUnlock {
            TCVXAO& Tree;
            ~TUnlock() { (void)Tree.UnlockTables(); }
        };
        LockQueryTables(*seek.Tree);
        const TUnlock unlock{*seek.Tree};
        count = seek.Data->CountKeyRunMatches(c, seek.Key, false, seek.Tests, seek.Scratch);
    }
    if (count < 0) {
        // The table no longer counts so: the subquery runs as written from now on.
        FExistsSeek.reset();
        return -1;
    }
    return count > 0 ? 1 : 0;
}

bool TCVXExprNodeSubquery::BuildValueKeys() {
    FValueKeysTried = true;
    std::unique_ptr<TCVXSQLUnion> statement = Reparse();
    TCVXQueryExprNode* node = statement->FRootNode.get();
    if (!node || node->NodeType != qetSelect || !node->SelectCommand) return false;
    TCVXSQLSelect& select = *node->SelectCommand;
    if (!UngroupedUnlimited(select) || select.Distinct || !select.SearchCondition || select.SearchCondition->IsEmpty() ||
        select.FromTables.size() != 1 || select.FromTables.front()->TableType != attTable ||
        select.SelectList.size() != 1 || !select.SelectList.front().ValueExpr)
        return false;
    // The one column: MIN or MAX of a column, or COUNT(*).
    const auto* aggregate = dynamic_cast<const TCVXExprNodeAggregated*>(select.SelectList.front().ValueExpr->Root());
    if (!aggregate) return false;
    rtl::String valueName;
    if (aggregate->Operator == doMIN || aggregate->Operator == doMAX) {
        const auto* column = aggregate->ChildCount() == 1
                                 ? dynamic_cast<const TCVXExprNodeField*>(&aggregate->Child(0))
                                 : nullptr;
        if (!column) return false;
        std::vector<rtl::String> inner;
        CollectSubqueryQualifiers(*select.FromTables.front(), inner);
        if (!column->TableName().empty() &&
            std::find(inner.begin(), inner.end(), rtl::UpperCaseW(column->TableName())) == inner.end())
            return false;
        valueName = column->FieldName();
    } else if (aggregate->Operator != doCOUNTALL) {
        return false;
    }
    FValueOperator = aggregate->Operator;
    // The tie must be the whole condition: each key's rows are then all its rows.
    TCVXExprNode* root = nullptr;
    std::size_t found = 0, innerSide = 0;
    if (!FindOuterTie(select, root, found, innerSide) || root->Operator == doAND) return false;
    const auto& innerField = static_cast<const TCVXExprNodeField&>(root->Child(innerSide));
    const auto& outerField = static_cast<const TCVXExprNodeField&>(root->Child(1 - innerSide));
    const std::int32_t outerNo = FScope.FindField(outerField.TableName(), outerField.FieldName());
    if (outerNo < 0) return false;
    std::vector<rtl::String> names{innerField.FieldName()};
    if (!valueName.empty()) names.push_back(valueName);
    SelectOnly(select, innerField);
    select.SearchCondition.reset();

    TakeRunFromBudget();
    TCVXOuterRowScope scope(FScope.Outer());
    ClearValueKeys();
    struct TRow {
        std::int64_t Key, Value;
        bool IsNull;
    };
    std::vector<TRow> rows;
    bool gathered = false;
    try {
        TCVXOuterRowScopeGuard guard(scope);
        TSQLQueryDatabase database(LDataset);
        bool applied = true;
        std::unique_ptr<TCVXAO> tree = statement->BuildAOTree(false, false, applied);
        TCVXAO* walked = TableReadInPlace(*tree);
        if (!walked) return false;
        TLockedTree locked(*tree);
        TCVXAOTable& table = ExecuteWalked(*tree, *walked);
        // A run for one outer row seeks a few rows; the walk reads all of
        // them: it pays once the runs so far have cost about as much.
        const std::int64_t tableRows = table.ResultDataset() ? table.ResultDataset()->RecordCount() : -1;
        if (tableRows < 0 || tableRows > static_cast<std::int64_t>(FRunCount - FEarlierRunCount + 1) * kRecordsPerRun) {
            FValueKeysTried = false;
            // Each try parses, builds and opens the table anew: the next is
            // not made before the runs reach the count this table pays at.
            if (tableRows > 0)
                FValueKeysNextTry = static_cast<std::int32_t>(std::min<std::int64_t>(
                    std::numeric_limits<std::int32_t>::max(),
                    std::max<std::int64_t>(FValueKeysNextTry, (tableRows + kRecordsPerRun - 1) / kRecordsPerRun - 1)));
            return false;
        }
        // Each non-NULL key with its row's value (NULL keys never equal).
        rows.reserve(static_cast<std::size_t>(std::max(0, table.ResultDataset()->RecordCount())));
        gathered = !table.FilterExpr() &&
                   ScanStoredIntegers(*table.ResultDataset(), names, [&](const std::int64_t* Values, const bool* Nulls) {
                       if (!Nulls[0])
                           rows.push_back({Values[0], names.size() > 1 ? Values[1] : 0, names.size() > 1 && Nulls[1]});
                   });
    } catch (const ECVXException&) {
        return false;  // the rewritten text cannot run: the subquery runs as written
    }
    if (!gathered || scope.Used()) return false;
    // Each key's answer: COUNT(*) counts its rows, MIN / MAX keep their
    // extreme non-NULL value (NULL when there is none). Keys dense in their
    // range are answered by position, others from the keys sorted.
    const bool counting = names.size() == 1, max = FValueOperator == doMAX;
    const auto take = [&](TKeyValue& Answer, const TRow& Row) {
        if (counting) {
            ++Answer.Value;
        } else if (!Row.IsNull) {
            if (Answer.IsNull || (max ? Row.Value > Answer.Value : Row.Value < Answer.Value)) Answer.Value = Row.Value;
            Answer.IsNull = false;
        }
    };
    if (!rows.empty()) {
        const auto [low, high] = std::minmax_element(rows.begin(), rows.end(),
                                                     [](const TRow& A, const TRow& B) { return A.Key < B.Key; });
        const std::uint64_t span = static_cast<std::uint64_t>(high->Key) - static_cast<std::uint64_t>(low->Key);
        if (span <= 4 * static_cast<std::uint64_t>(rows.size()) + 1024) {
            FValueLow = low->Key;
            FValueDense.assign(static_cast<std::size_t>(span + 1), TKeyValue{});
            for (const TRow& r : rows)
                take(FValueDense[static_cast<std::size_t>(static_cast<std::uint64_t>(r.Key) -
                                                          static_cast<std::uint64_t>(FValueLow))],
                     r);
        } else {
            std::sort(rows.begin(), rows.end(), [](const TRow& A, const TRow& B) { return A.Key < B.Key; });
            for (const TRow& r : rows) {
                if (FValueKeys.empty() || FValueKeys.back() != r.Key) {
                    FValueKeys.push_back(r.Key);
                    FValueAnswers.emplace_back();
                }
                take(FValueAnswers.back(), r);
            }
        }
    }
    FValueOuterNo = outerNo;
    ++FRunCount;
    return true;
}

bool TCVXExprNodeSubquery::ValueFromKeys() {
    FScope.Refresh();
    const TCVXVariant& outer = FScope.FieldValue(FValueOuterNo);
    if (!outer.IsNull() && !IsIntegerKeyType(outer.DataType())) return false;
    // The type of the column as built (the probe of the binding knows it).
    if (!FTypeKnown) return false;
    const TCVXBaseFieldType type = AdvancedToBaseFieldType(FType);
    const TKeyValue* answer = outer.IsNull() ? nullptr : KeyAnswer(IntegerKeyValue(outer));
    // No rows: COUNT(*) is 0, MIN and MAX are NULL.
    if (FValueOperator == doCOUNTALL)
        SetWholeNumber(Value, type, answer ? answer->Value : 0);
    else if (answer && !answer->IsNull)
        SetWholeNumber(Value, type, answer->Value);
    else if (Value.DataType() == type)
        Value.SetNull(type);  // the buffer stays for the next row's answer
    else
        Value.Clear(type);
    return true;
}

const TCVXExprNodeSubquery::TKeyValue* TCVXExprNodeSubquery::KeyAnswer(std::int64_t Key) const {
    if (!FValueDense.empty()) {
        if (Key < FValueLow) return nullptr;
        const std::uint64_t at = static_cast<std::uint64_t>(Key) - static_cast<std::uint64_t>(FValueLow);
        return at < FValueDense.size() ? &FValueDense[static_cast<std::size_t>(at)] : nullptr;
    }
    const auto it = std::lower_bound(FValueKeys.begin(), FValueKeys.end(), Key);
    if (it == FValueKeys.end() || *it != Key) return nullptr;
    return &FValueAnswers[static_cast<std::size_t>(it - FValueKeys.begin())];
}

void TCVXExprNodeSubquery::ClearValueKeys() {
    FValueDense.clear();
    FValueKeys.clear();
    FValueAnswers.clear();
}

bool TCVXExprNodeSubquery::ExistsAnsweredByGatheredKeys() {
    if (FRole != TRole::Exists || !FCorrelated || !FBound) return false;
    if (!FExistsKeysTried) {
        FExistsKeysTried = true;
        if (!PrepareExistsSeek()) FExistsKeysUsable = BuildExistsKeys();
    }
    // (A seek tests the inner table's other conditions on each row it finds.)
    if (FExistsSeek || !FExistsKeysUsable || FExistsOuterNo < 0) return false;
    return IsIntegerKeyType(AdvancedToBaseFieldType(FScope.FieldType(FExistsOuterNo)));
}

bool TCVXExprNodeSubquery::Exists() {
    if (FRole == TRole::Exists && FCorrelated && FBound) {
        if (!FExistsKeysTried) {
            FExistsKeysTried = true;
            if (!PrepareExistsSeek()) FExistsKeysUsable = BuildExistsKeys();
        }
        if (FExistsSeek && FExistsSeek->SeeksLeft <= 0) {
            FExistsSeek.reset();
            FExistsKeysUsable = BuildExistsKeys();
        }
        if (FExistsSeek) {
            const int found = SeekExists();
            if (found >= 0) return found > 0;
        } else if (FExistsKeysUsable) {
            FScope.Refresh();
            const TCVXVariant& outer = FScope.FieldValue(FExistsOuterNo);
            if (outer.IsNull()) return false;
            if (IsIntegerKeyType(outer.DataType()))
                return FExistsKeys.Contains(IntegerKeyValue(outer));
        }
    }
    Run();
    return FRowCount > 0;
}

bool TCVXExprNodeSubquery::SortSetKeys() {
    FSetKeys.Clear();
    FSetHasNull = false;
    std::vector<std::int64_t> keys;
    keys.reserve(FFirstColumn.size());
    for (const auto& v : FFirstColumn) {
        if (v->IsNull()) {
            FSetHasNull = true;
            continue;
        }
        if (!IsIntegerKeyType(v->DataType())) return false;
        keys.push_back(IntegerKeyValue(*v));
    }
    FSetKeys.Assign(std::move(keys));
    return true;
}

bool TCVXExprNodeSubquery::SortSetTexts() {
    FSetTexts.clear();
    FSetTextsHaveNull = false;
    FSetTextType = bftUnknown;
    for (const auto& v : FFirstColumn) {
        if (v->IsNull()) {
            FSetTextsHaveNull = true;
            continue;
        }
        if (!IsStringFieldType(v->DataType())) return false;
        if (FSetTextType == bftUnknown) FSetTextType = v->DataType();
        if (v->DataType() != FSetTextType) return false;
        FSetTexts.push_back(v.get());
    }
    // The order of the comparison the rows are matched with; stable_sort
    // stays within the list whatever the collation answers.
    const auto lower = [](const TCVXVariant* A, const TCVXVariant* B) {
        return A->Compare(*B, false, false, false) == cmprLower;
    };
    std::stable_sort(FSetTexts.begin(), FSetTexts.end(), lower);
    FSetTexts.erase(std::unique(FSetTexts.begin(), FSetTexts.end(),
                                [](const TCVXVariant* A, const TCVXVariant* B) {
                                    return A->Compare(*B, false, false, false) == cmprEqual;
                                }),
                    FSetTexts.end());
    return true;
}

bool TCVXExprNodeSubquery::GatherSetKeys() {
    std::unique_ptr<TCVXSQLUnion> statement = Reparse();
    TCVXQueryExprNode* node = statement->FRootNode.get();
    if (!node || node->NodeType != qetSelect || !node->SelectCommand) return false;
    TCVXSQLSelect& select = *node->SelectCommand;
    // DISTINCT and an order leave the set as it is; grouping, aggregates and row limits do not.
    if (!UngroupedUnlimited(select) || select.AllFields || select.SelectList.size() != 1 || select.FromTables.size() != 1 ||
        select.FromTables.front()->TableType != attTable)
        return false;
    const TCVXSelectListItem& item = select.SelectList.front();
    if (item.ValueExpr || item.IsExpression || item.AllFields || item.FieldName.empty()) return false;
    const rtl::String name = item.FieldName;
    // Bound to the enclosing row, but never reading it (a subquery that
    // reads it is correlated: Used() tells, and the keys are not kept).
    TCVXOuterRowScope scope(FScope.Outer());
    std::vector<std::int64_t> keys;
    bool hasNull = false, gathered = false;
    try {
        TCVXOuterRowScopeGuard guard(scope);
        gathered = GatherIntegerColumn(*statement, LDataset, name, keys, &hasNull);
    } catch (const ECVXException&) {
        return false;  // the subquery runs as written and raises there
    }
    if (!gathered || scope.Used()) return false;
    TakeRunFromBudget();
    ++FRunCount;
    FSetKeys.Assign(std::move(keys));
    FSetHasNull = hasNull;
    FSetKeysGathered = true;
    return true;
}

const TCVXIntegerKeySet* TCVXExprNodeSubquery::IntegerSetKeys(bool& HasNull) {
    if (FRole != TRole::Set || FCorrelated) return nullptr;
    if (!FHasRun && !FSetKeysBuilt && GatherSetKeys()) {
        FSetKeysBuilt = true;
        FSetKeysUsable = true;
    }
    if (!FSetKeysGathered) {
        Run();
        if (FCorrelated) return nullptr;
        if (!FSetKeysBuilt) {
            FSetKeysBuilt = true;
            FSetKeysUsable = SortSetKeys();
        }
    }
    HasNull = FSetHasNull;
    return FSetKeysUsable ? &FSetKeys : nullptr;
}

const std::vector<std::string>* TCVXExprNodeSubquery::SetTextBytes(bool& HasNull) {
    if (FRole != TRole::Set || FCorrelated || FSetKeysGathered) return nullptr;
    Run();
    if (FCorrelated) return nullptr;
    if (!FSetBytesBuilt) {
        FSetBytesBuilt = true;
        FSetBytesUsable = true;
        FSetBytesHaveNull = false;
        FSetBytes.clear();
        for (const auto& v : FFirstColumn) {
            if (v->IsNull()) {
                FSetBytesHaveNull = true;
            } else if (v->DataType() != bftVarchar) {
                FSetBytesUsable = false;
                FSetBytes.clear();
                break;
            } else {
                FSetBytes.push_back(v->AsAnsiString());
            }
        }
        std::sort(FSetBytes.begin(), FSetBytes.end());
        FSetBytes.erase(std::unique(FSetBytes.begin(), FSetBytes.end()), FSetBytes.end());
    }
    HasNull = FSetBytesHaveNull;
    return FSetBytesUsable ? &FSetBytes : nullptr;
}

bool TCVXExprNodeSubquery::IsValueIn(const TCVXVariant& Value) {
    // A NULL value finds a NULL row, as the comparison below has it.
    bool hasNull = false;
    if (FRole == TRole::Set && !FCorrelated && (Value.IsNull() || IsIntegerKeyType(Value.DataType())))
        if (const TCVXIntegerKeySet* keys = IntegerSetKeys(hasNull))
            return Value.IsNull() ? hasNull : keys->Contains(IntegerKeyValue(Value));
    Run();
    if (!FCorrelated && FPriorResultInitialized && FPriorValueToCheck.Compare(Value, false, false, false) == cmprEqual)
        return FPriorResult;
    if (!FCorrelated) {
        if (!FSetKeysBuilt) {
            FSetKeysBuilt = true;
            FSetKeysUsable = SortSetKeys();
        }
        // A NULL value finds a NULL row, as the comparison below has it.
        if (FSetKeysUsable && Value.IsNull()) return FSetHasNull;
        if (FSetKeysUsable && IsIntegerKeyType(Value.DataType()))
            return FSetKeys.Contains(IntegerKeyValue(Value));
        if (!FSetKeysUsable && !FSetTextsBuilt) {
            FSetTextsBuilt = true;
            FSetTextsUsable = SortSetTexts();
        }
        if (!FSetKeysUsable && FSetTextsUsable) {
            if (Value.IsNull()) return FSetTextsHaveNull;
            if (Value.DataType() == FSetTextType) {
                const auto at = std::lower_bound(FSetTexts.begin(), FSetTexts.end(), &Value,
                                                 [](const TCVXVariant* A, const TCVXVariant* B) {
                                                     return A->Compare(*B, false, false, false) == cmprLower;
                                                 });
                return at != FSetTexts.end() && (*at)->Compare(Value, false, false, false) == cmprEqual;
            }
        }
    }
    bool found = false;
    for (const auto& v : FFirstColumn)
        if (v->Compare(Value, false, false, false) == cmprEqual) {
            found = true;
            break;
        }
    if (!FCorrelated) {
        FPriorValueToCheck.Assign(Value, true);
        FPriorResult = found;
        FPriorResultInitialized = true;
    }
    return found;
}

bool TCVXExprNodeSubquery::QuantifiedCompare(TCVXDataOperator CompareOperator, TCVXQuantifier Quantifier,
                                             const TCVXVariant& Value) {
    Run();
    if (FRowCount == 0) return false;
    TCVXDataOperator op = MirrorCompareOperator(CompareOperator);
    if (Quantifier == qALL) op = NegateCompareOperator(op);
    if (op == doUNDEFINED) throw ECVXException(30117, "Unknown operator: '%s'", {DataOperatorText(CompareOperator)});
    bool any = false;
    for (const auto& v : FFirstColumn) {
        // The row's column on the left, the value on the right, NULL below
        // every value and equal to NULL.
        const TCVXCompareResult c = v->Compare(Value, false, false, false);
        bool match = false;
        switch (op) {
            case doEQ: match = c == cmprEqual; break;
            case doNE: match = c != cmprEqual; break;
            case doGT: match = c == cmprGreater; break;
            case doLT: match = c == cmprLower; break;
            case doGE: match = c == cmprEqual || c == cmprGreater; break;
            case doLE: match = c == cmprEqual || c == cmprLower; break;
            default: break;
        }
        if (match) {
            any = true;
            break;
        }
    }
    return Quantifier == qALL ? !any : any;
}

TCVXAdvancedFieldType TCVXExprNodeSubquery::GetDataType() {
    if (!FTypeKnown) Probe(FBound ? &FScope : nullptr);
    if (!FTypeKnown) throw ECVXException(30284, "Cannot determine expression type");
    return FType;
}

std::int32_t TCVXExprNodeSubquery::GetDataSize() {
    if (!FTypeKnown) Probe(FBound ? &FScope : nullptr);
    return FSize;
}

bool HoldsSubquery(const TCVXExprNode& Node) {
    // (The class is final: its exact type tells it.)
    if (typeid(Node) == typeid(TCVXExprNodeSubquery)) return true;
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (HoldsSubquery(Node.Child(i))) return true;
    return false;
}

bool SubqueriesRunOnce(const TCVXExprNode& Node) {
    if (typeid(Node) == typeid(TCVXExprNodeSubquery)) {
        const auto& subquery = static_cast<const TCVXExprNodeSubquery&>(Node);
        return subquery.Role() == TCVXExprNodeSubquery::TRole::Value && subquery.RunsOnce();
    }
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (!SubqueriesRunOnce(Node.Child(i))) return false;
    return true;
}

}  // namespace dbengine
