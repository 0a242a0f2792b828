// Materialisation of an operator into its result table (definition, name,
// fill loop with row limit, filter and DISTINCT, projection, relinking),
// DISTINCT and its push-down into join inputs, the row limit, and the
// requested result order with its sort keys.
//
// Result tables are temporary tables of "TEMP" (or the INTO target). TEMP
// keeps its records in memory up to its budget and spills the rest into files
// encrypted with a key that exists only in memory; with DisableTempFiles it
// never spills. Rows read from an encrypted database therefore never reach a
// plain temporary file.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "dbengine/core/CVXCursor.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXGrouping.h"
#include "dbengine/sql/CVXIndexOrder.h"
#include "dbengine/sql/CVXJoinOperators.h"
#include "dbengine/sql/CVXRelOperators.h"
#include "dbengine/sql/CVXRowKeys.h"
#include "dbengine/sql/CVXStoredArithmetic.h"
#include "dbengine/storage/CVXExactCast.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

namespace {

rtl::String Upper(std::u16string_view s) { return rtl::UpperCaseW(s); }

// The result table a node stores its rows in (every run of a kept query asks).
TCVXResultTable* ResultTableOf(TCVXTable& Table) { return ExactOrDynamicCast<TCVXResultTable>(&Table); }

rtl::String Join(const std::vector<rtl::String>& Items) {
    rtl::String r;
    for (std::size_t i = 0; i < Items.size(); ++i) {
        if (i > 0) r += u';';
        r += Items[i];
    }
    return r;
}

bool ContainsName(const std::vector<rtl::String>& Names, const rtl::String& Name) {
    const rtl::String upper = Upper(Name);
    return std::any_of(Names.begin(), Names.end(), [&](const rtl::String& n) { return rtl::UpperCaseEqualsW(n, upper); });
}

// The column type a result table stores for a link type: auto-increment
// columns become plain columns of their storage type.
TCVXAdvancedFieldType StoredType(TCVXAdvancedFieldType Type) {
    if (Type >= aftAutoInc && Type <= aftAutoIncCardinal) {
        const TCVXAdvancedFieldType plain = BaseToAdvancedFieldType(AdvancedToBaseFieldType(Type));
        return plain == aftUnknown ? aftInteger : plain;
    }
    return Type;
}

// Character and byte columns need a size; a computed text without one gets
// the size a CAST without length has.
std::int32_t StoredSize(TCVXAdvancedFieldType Type, std::int32_t Size) {
    const TCVXBaseFieldType base = AdvancedToBaseFieldType(Type);
    if (IsStringFieldType(base) && !IsBLOBFieldType(base) && Size <= 0) return 4096;
    if ((Type == aftBytes || Type == aftVarBytes) && Size <= 0) return 4096;
    return Size;
}

// A column of the requested order in a result table's memory record.
struct TRowSortColumn {
    std::int32_t FieldNo = 0;  // in the cursor's FieldDefs (its null bit)
    std::int32_t Offset = 0;
    std::int32_t Size = 0;
    TCVXBaseFieldType Type = bftUnknown;
    bool Descending = false;
    bool CaseInsensitive = false;
};

// The requested order as columns of Table's memory record; False when a
// name is not a stored column (the index path then reports it).
bool PlanRowSort(TCVXTable& Table, const rtl::TStringList& Names, const rtl::TStringList& AscDesc,
                 const rtl::TStringList& CaseIns, std::vector<TRowSortColumn>& Columns) {
    const TCVXCursor* c = Table.Handle();
    if (!c) return false;
    Columns.clear();
    for (std::int32_t k = 0; k < Names.Count(); ++k) {
        const std::int32_t no = c->FieldDefs.GetDefNumberByName(rtl::UnicodeToAnsi(Names[k]));
        if (no < 0) return false;
        const TCVXFieldDef& def = c->FieldDefs.GetDef(no);
        TRowSortColumn column;
        column.FieldNo = no;
        column.Offset = def.MemoryOffset;
        column.Size = def.MemoryDataSize;
        column.Type = def.BaseFieldType;
        column.Descending = k < AscDesc.Count() && AscDesc[k] == u"DESC";
        column.CaseInsensitive = k < CaseIns.Count() && CaseIns[k] == u"NO_CASE";
        if (column.Size <= 0 || column.Offset + column.Size > c->RecordBufferSize) return false;
        Columns.push_back(column);
    }
    return !Columns.empty();
}

// Negative when the row A comes before the row B in the order an index of
// these columns gives (NULL first, DESC reversing NULLs too, texts by the
// engine's collation), zero when they tie.
int CompareRows(const std::vector<TRowSortColumn>& Columns, const std::uint8_t* A, const std::uint8_t* B) {
    for (const TRowSortColumn& k : Columns) {
        const bool nullA = IsFieldNull(A, k.FieldNo), nullB = IsFieldNull(B, k.FieldNo);
        int c;
        if (nullA || nullB) {
            c = nullA == nullB ? 0 : (nullA ? -1 : 1);
        } else {
            const std::uint8_t* a = A + k.Offset;
            const std::uint8_t* b = B + k.Offset;
            switch (k.Type) {
                case bftSignedInt32:
                case bftDate:
                case bftTime: {
                    std::int32_t x, y;
                    std::memcpy(&x, a, 4);
                    std::memcpy(&y, b, 4);
                    c = x < y ? -1 : (y < x ? 1 : 0);
                    break;
                }
                case bftSignedInt8:
                case bftSignedInt16:
                case bftSignedInt64:
                case bftUnsignedInt8:
                case bftUnsignedInt16:
                case bftUnsignedInt32: {
                    const std::int64_t x = ReadIntegerField(k.Type, a), y = ReadIntegerField(k.Type, b);
                    c = x < y ? -1 : (y < x ? 1 : 0);
                    break;
                }
                case bftDouble:
                case bftCurrency: {
                    double x, y;
                    std::memcpy(&x, a, 8);
                    std::memcpy(&y, b, 8);
                    c = x < y ? -1 : (y < x ? 1 : 0);
                    break;
                }
                case bftChar:
                case bftVarchar:
                    c = CompareRecordText(a, b, static_cast<std::size_t>(k.Size), k.CaseInsensitive);
                    break;
                default:
                    c = CompareValuesSign(a, b, k.Type, k.Type, false, false, -1, k.CaseInsensitive, 0, k.Size,
                                          k.Size);
                    break;
            }
        }
        if (c != 0) return k.Descending ? -c : c;
    }
    return 0;
}

// Whether a column's values have an order key (OrderKey).
bool HasOrderKey(const TRowSortColumn& Column) {
    switch (Column.Type) {
        case bftSignedInt8:
        case bftSignedInt16:
        case bftSignedInt32:
        case bftSignedInt64:
        case bftUnsignedInt8:
        case bftUnsignedInt16:
        case bftUnsignedInt32:
        case bftDate:
        case bftTime:
        case bftLogical: return true;
        case bftSingle: return Column.Size >= 4;
        case bftDouble:
        case bftCurrency:
        case bftDateTime: return Column.Size >= 8;
        default: return false;
    }
}

// A non-NULL value as an unsigned number in the order CompareRows gives
// it ascending (-0.0 as 0.0: they tie there).
std::uint64_t OrderKey(const TRowSortColumn& Column, const std::uint8_t* Value) {
    constexpr std::uint64_t kSign = std::uint64_t(1) << 63;
    switch (Column.Type) {
        case bftSignedInt32:
        case bftDate:
        case bftTime: {
            std::int32_t v;
            std::memcpy(&v, Value, 4);
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) ^ kSign;
        }
        case bftLogical: {
            std::uint16_t v;
            std::memcpy(&v, Value, 2);
            return v != 0 ? 1 : 0;
        }
        case bftSingle: {
            float v;
            std::memcpy(&v, Value, 4);
            return OrderedDoubleBits(v);
        }
        case bftDouble:
        case bftCurrency: {
            double v;
            std::memcpy(&v, Value, 8);
            return OrderedDoubleBits(v);
        }
        case bftDateTime: {
            TCVXDateTime v;
            std::memcpy(&v, Value, 8);
            return (std::uint64_t(static_cast<std::uint32_t>(v.Date) ^ 0x80000000u) << 32) |
                   (static_cast<std::uint32_t>(v.Time) ^ 0x80000000u);
        }
        default: return static_cast<std::uint64_t>(ReadIntegerField(Column.Type, Value)) ^ kSign;
    }
}

// Whether a column's values have a text prefix key (rtl::AnsiPrimaryPrefix):
// single-byte texts, with the engine's collation.
bool HasTextPrefixKey(const TRowSortColumn& Column) {
    return Column.Type == bftChar || Column.Type == bftVarchar;
}

// Rows into the order of columns of numbers and single-byte texts (each
// HasOrderKey or HasTextPrefixKey): every row's keys are made once, then
// mostly only they are compared, the row's place breaking ties. A column's
// key is a NULL rank and its number: NULL first ascending, last
// descending, the number's bits reversed when descending, as CompareRows
// orders them. A text's key is its prefix key; where two prefix keys are
// equal the texts themselves decide.
void SortRowsByKeys(const std::vector<TRowSortColumn>& Columns, std::vector<std::uint8_t*>& Rows) {
    const std::size_t width = Columns.size();
    std::vector<std::uint64_t> keys(Rows.size() * width);
    std::vector<std::uint8_t> nullRanks(Rows.size() * width);
    std::vector<const std::uint8_t*> ranks(width, nullptr);
    for (std::size_t k = 0; k < width; ++k)
        if (HasTextPrefixKey(Columns[k])) ranks[k] = rtl::AnsiPrimaryRanks(Columns[k].CaseInsensitive);
    for (std::size_t i = 0; i < Rows.size(); ++i)
        for (std::size_t k = 0; k < width; ++k) {
            const TRowSortColumn& column = Columns[k];
            const bool null = IsFieldNull(Rows[i], column.FieldNo);
            const std::uint8_t* value = Rows[i] + column.Offset;
            const std::uint64_t key =
                null ? 0 : (ranks[k] ? rtl::AnsiPrimaryPrefix(ranks[k], value, static_cast<std::size_t>(column.Size)) : OrderKey(column, value));
            keys[i * width + k] = column.Descending ? ~key : key;
            nullRanks[i * width + k] = static_cast<std::uint8_t>(null == column.Descending);
        }
    // Equal prefix keys of two non-NULL texts: the texts decide.
    const auto texts = [&](std::size_t k, std::size_t A, std::size_t B) {
        const TRowSortColumn& column = Columns[k];
        if (!ranks[k] || nullRanks[A * width + k] == static_cast<std::uint8_t>(column.Descending)) return 0;
        ++TCVXAO::ResultRowCompares;
        const int c = CompareRecordText(Rows[A] + column.Offset, Rows[B] + column.Offset,
                                        static_cast<std::size_t>(column.Size), column.CaseInsensitive);
        return column.Descending ? -c : c;
    };
    // The first two columns' ranks and keys go with the row, as they mostly
    // decide (the second where the first ties: a number computed from few
    // values, a text's runs).
    struct TLead {
        std::uint64_t Key0, Key1;
        std::uint32_t Row;
        std::uint8_t Rank0, Rank1;
    };
    std::vector<TLead> order(Rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::size_t at = i * width;
        order[i] = {keys[at], width > 1 ? keys[at + 1] : 0, static_cast<std::uint32_t>(i), nullRanks[at],
                    width > 1 ? nullRanks[at + 1] : std::uint8_t(0)};
    }
    // Without texts no comparison goes back to the rows.
    const auto compare = [&](auto Texts) {
        return [&](const TLead& A, const TLead& B) {
            if (A.Rank0 != B.Rank0) return A.Rank0 < B.Rank0;
            if (A.Key0 != B.Key0) return A.Key0 < B.Key0;
            if constexpr (Texts)
                if (const int c = texts(0, A.Row, B.Row)) return c < 0;
            if (width == 1) return A.Row < B.Row;
            if (A.Rank1 != B.Rank1) return A.Rank1 < B.Rank1;
            if (A.Key1 != B.Key1) return A.Key1 < B.Key1;
            if constexpr (Texts)
                if (const int c = texts(1, A.Row, B.Row)) return c < 0;
            const std::size_t a = A.Row * width, b = B.Row * width;
            for (std::size_t k = 2; k < width; ++k) {
                if (nullRanks[a + k] != nullRanks[b + k]) return nullRanks[a + k] < nullRanks[b + k];
                if (keys[a + k] != keys[b + k]) return keys[a + k] < keys[b + k];
                if constexpr (Texts)
                    if (const int c = texts(k, A.Row, B.Row)) return c < 0;
            }
            return A.Row < B.Row;
        };
    };
    if (std::any_of(ranks.begin(), ranks.end(), [](const std::uint8_t* R) { return R != nullptr; }))
        std::sort(order.begin(), order.end(), compare(std::true_type{}));
    else
        std::sort(order.begin(), order.end(), compare(std::false_type{}));
    std::vector<std::uint8_t*> sorted;
    sorted.reserve(Rows.size());
    for (const TLead& lead : order) sorted.push_back(Rows[lead.Row]);
    Rows.swap(sorted);
}

// Rows (pointers in the order they came) into the order of Columns; ties
// keep the order they came in, as an index's record ids keep it.
void SortRows(const std::vector<TRowSortColumn>& Columns, std::vector<std::uint8_t*>& Rows) {
    const auto byKeys = [](const TRowSortColumn& Column) { return HasOrderKey(Column) || HasTextPrefixKey(Column); };
    if (!std::all_of(Columns.begin(), Columns.end(), byKeys) || Rows.size() > UINT32_MAX) {
        std::stable_sort(Rows.begin(), Rows.end(), [&](const std::uint8_t* A, const std::uint8_t* B) {
            ++TCVXAO::ResultRowCompares;
            return CompareRows(Columns, A, B) < 0;
        });
        return;
    }
    if (Columns.size() > 1 || !HasOrderKey(Columns.front())) {
        SortRowsByKeys(Columns, Rows);
        return;
    }
    // One column of numbers: its keys are sorted with the row's place as
    // the tie-break, without going back to the rows. NULLs come first, or
    // last when descending, in the order they came.
    const TRowSortColumn& column = Columns.front();
    struct TKeyed {
        std::uint64_t Key;
        std::size_t Row;
    };
    std::vector<TKeyed> keyed;
    std::vector<std::uint8_t*> nulls;
    keyed.reserve(Rows.size());
    for (std::size_t i = 0; i < Rows.size(); ++i) {
        if (IsFieldNull(Rows[i], column.FieldNo)) {
            nulls.push_back(Rows[i]);
            continue;
        }
        const std::uint64_t key = OrderKey(column, Rows[i] + column.Offset);
        keyed.push_back({column.Descending ? ~key : key, i});
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const TKeyed& A, const TKeyed& B) { return A.Key != B.Key ? A.Key < B.Key : A.Row < B.Row; });
    std::vector<std::uint8_t*> sorted;
    sorted.reserve(Rows.size());
    if (!column.Descending) sorted.insert(sorted.end(), nulls.begin(), nulls.end());
    for (const TKeyed& k : keyed) sorted.push_back(Rows[k.Row]);
    if (column.Descending) sorted.insert(sorted.end(), nulls.begin(), nulls.end());
    Rows.swap(sorted);
}

}  // namespace

namespace {

// A DISTINCT column of doubles, which its values' keys decide alone.
bool IsDistinctDoubleKey(const TCVXFieldLink& Link) {
    return AdvancedToBaseFieldType(Link.FieldType) == bftDouble;
}

// A double's DISTINCT key: equal values, and only they, have equal keys
// (-0.0 is 0.0; every NaN is one value).
std::uint64_t DistinctDoubleKey(double Value) {
    if (std::isnan(Value)) return ~std::uint64_t(0);
    return OrderedDoubleBits(Value);
}

// A signature's start: the session and the spill setting.
rtl::String SignatureStart(const rtl::String& SessionName, bool DisableTempFiles) {
    rtl::String s = SessionName;
    s += DisableTempFiles ? u"|nospill" : u"|spill";
    return s;
}

// A column's part of a signature: its name (after its length) and each of
// its numbers as four 16-bit units, so that no two columns share one.
void AppendColumnSignature(rtl::String& Signature, const rtl::String& Name, TCVXAdvancedFieldType DataType,
                           std::int32_t Size, bool Required, std::int64_t Algorithm, std::int64_t Mode,
                           std::int64_t BlockSize) {
    // Seven numbers of four units each besides the name: one allocation at
    // most, the units written into a buffer and appended in one piece.
    Signature.reserve(Signature.size() + Name.size() + 28);
    char16_t units[24];
    const auto put = [&](std::int64_t N, char16_t* To) {
        const auto u = static_cast<std::uint64_t>(N);
        for (int k = 0; k < 4; ++k) To[k] = static_cast<char16_t>((u >> (16 * k)) & 0xFFFF);
    };
    put(static_cast<std::int64_t>(Name.size()), units);
    Signature.append(units, 4);
    Signature += Name;
    char16_t* to = units;
    for (const std::int64_t n : {static_cast<std::int64_t>(DataType), static_cast<std::int64_t>(Size),
                                 static_cast<std::int64_t>(Required), Algorithm, Mode, BlockSize}) {
        put(n, to);
        to += 4;
    }
    Signature.append(units, 24);
}

// The column definition a result table stores for a link.
void DefineResultColumn(TCVXAdvFieldDef& Def, const TCVXFieldLink& Link) {
    Def.Name = Link.FieldName;
    Def.DataType = StoredType(Link.FieldType);
    Def.Size = StoredSize(Def.DataType, Link.FieldSize);
    Def.Required = false;
    Def.BLOBCompressionAlgorithm = static_cast<TCompressionAlgorithm>(Link.BLOBCompressionAlgorithm);
    Def.BLOBCompressionMode = Link.BLOBCompressionMode;
    Def.BLOBBlockSize = Link.BLOBBlockSize;
}

// The signature part of the column DefineResultColumn defines for Link.
void AppendLinkSignature(rtl::String& Signature, const TCVXFieldLink& Link) {
    const TCVXAdvancedFieldType type = StoredType(Link.FieldType);
    AppendColumnSignature(Signature, Link.FieldName, type, StoredSize(type, Link.FieldSize), false,
                          static_cast<TCompressionAlgorithm>(Link.BLOBCompressionAlgorithm), Link.BLOBCompressionMode,
                          Link.BLOBBlockSize);
}

}  // namespace

rtl::String ResultTableSignature(TCVXTable& Table) {
    rtl::String s = SignatureStart(Table.SessionName(), Table.DisableTempFiles);
    for (std::int32_t i = 0; i < Table.AdvFieldDefs().Count(); ++i) {
        const TCVXAdvFieldDef& def = Table.AdvFieldDefs().Items(i);
        AppendColumnSignature(s, def.Name, def.DataType, def.Size, def.Required, def.BLOBCompressionAlgorithm,
                              def.BLOBCompressionMode, def.BLOBBlockSize);
    }
    return s;
}

// --- The result table ----------------------------------------------------------------------

void TCVXResultTable::SetProjection(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AliasList) {
    FFieldNames = FieldNamesList;
    FAliases = AliasList;
    FProjected = FieldNamesList.Count() > 0;
}

std::unique_ptr<TCVXCursor> TCVXResultTable::CreateHandle() {
    std::unique_ptr<TCVXCursor> c = TCVXTable::CreateHandle();
    if (FProjected) {
        c->ApplyProjection(FFieldNames, FAliases);
        c->SettingProjection = true;
    }
    return c;
}

bool TCVXResultTable::CheckInsertConstraints() {
    TCVXCursor* c = Handle();
    if (!c) return true;
    std::uint8_t* saved = c->CurrentRecordBuffer;
    c->CurrentRecordBuffer = GetActiveRecBuf();
    c->EditRecordBuffer = c->CurrentRecordBuffer;
    bool ok = false;
    try {
        ok = c->CheckConstraints(true);
    } catch (...) {
        c->CurrentRecordBuffer = saved;
        throw;
    }
    c->CurrentRecordBuffer = saved;
    return ok;
}

// --- Materialisation ------------------------------------------------------------------------

void TCVXAO::Materialize() {
    if (FIsMaterialized || FReadWhileRunning) return;
    // The node's lists: a kept tree's runs name the same columns in their room.
    rtl::TStringList& names = FResultNames;
    rtl::TStringList& aliases = FResultAliases;
    CreateResultTable(names, aliases);
    // The order names the result table's columns, not the select list's aliases.
    if (HasResultOrder() && !FDistinctApplied) ResolveIndexFieldAliases(names, aliases, *FResultIndexFieldsList);
    // Rows written in the requested order need no index to be read in it.
    if (FillResultTable()) FreeResultIndexLists();
    FinishMaterialization(names, aliases);
}

void TCVXAO::MaterializeNow() {
    FReadWhileRunning = false;
    Materialize();
    if (HasResultOrder()) ApplyResultIndex(true);
}

void TCVXAO::GetRowPlace(TRowPlace& Place) {
    Place.LeftNull = FLeftAONull;
    Place.RightNull = FRightAONull;
    const auto keep = [](TCVXAO* Input, bool Null, data::TBookmark& Into) {
        TCVXTable* table = Input ? Input->ResultDataset() : nullptr;
        if (Null || !table || (table->Eof() && table->Bof()))
            Into.clear();
        else
            table->GetBookmark(Into);
    };
    keep(FLeftAO.get(), FLeftAONull, Place.Left);
    keep(FRightAO.get(), FRightAONull || !RightRowPlaced(), Place.Right);
}

void TCVXAO::GotoRowPlace(const TRowPlace& Place) {
    FLeftAONull = Place.LeftNull;
    FRightAONull = Place.RightNull;
    if (!Place.Left.empty()) FLeftAO->ResultDataset()->GotoBookmark(Place.Left);
    if (!Place.Right.empty()) FRightAO->ResultDataset()->GotoBookmark(Place.Right);
}

void TCVXAO::CreateResultTable(rtl::TStringList& FieldNamesList, rtl::TStringList& AliasList) {
    // A kept tree's node refills the table its last result was handed over
    // in (TakeBackResultTable): the same columns under the same names, which
    // the node's lists (Materialize's, the only caller's) still hold from
    // the run that made that result, its links being as they were. Only
    // where the path below would take that table too.
    if (FKeepsInputs && FRefillTable && !FKeptSignature.empty() && FResultTableName.empty() &&
        !(FTopRowCount >= 0 && HasResultOrder()) && !FDistinctApplied && !FTablePool.expired()) {
        FDistinctByKeys = false;
        FSpareSignature = FKeptSignature;
        FResultDataset = std::move(FRefillTable);
        return;
    }
    // The lists are filled from their start; a text goes into the room of
    // the one it replaces.
    std::vector<rtl::String>& listedNames = FieldNamesList.Items();
    std::vector<rtl::String>& listedAliases = AliasList.Items();
    listedNames.reserve(FFieldLinks.size());
    listedAliases.reserve(FFieldLinks.size());
    std::size_t listed = 0;
    const auto list = [&](const rtl::String& Name, const rtl::String& Alias) {
        if (listed < listedNames.size())
            listedNames[listed] = Name;
        else
            listedNames.push_back(Name);
        if (listed < listedAliases.size())
            listedAliases[listed] = Alias;
        else
            listedAliases.push_back(Alias);
        ++listed;
    };
    // A table needs a column: with nothing referenced (COUNT(*) over a join)
    // the first column is kept so that the rows can still be counted.
    if (FFieldCount > 0 &&
        std::none_of(FFieldLinks.begin(), FFieldLinks.end(), [](const TCVXFieldLink& l) { return !l.IsHidden; }))
        FFieldLinks.front().IsHidden = false;
    if (FResultFieldsOrder.ItemCount() > 0) {
        if (!(FIsRootAO && FResultImmediate)) {
            FResultTableName.clear();
            FResultDatabaseName.clear();
        }
        for (std::int32_t i = 0; i < FResultFieldsOrder.ItemCount(); ++i) {
            const std::int32_t no = FResultFieldsOrder[i];
            const TCVXFieldLink& link = FieldLink(no);
            if (link.IsHidden)
                throw ECVXException(10312,
                                    "Cannot access hidden field: table name = %s, field name = %s, display name = "
                                    "%s, FieldNo = %d",
                                    {FTableName, link.FieldName, link.DisplayName, no});
            if (!link.DisplayName.empty()) list(link.FieldName, link.DisplayName);
        }
    } else {
        static const rtl::String kNoAlias;
        for (const TCVXFieldLink& link : FFieldLinks) {
            if (link.IsHidden) continue;
            list(link.FieldName, kNoAlias);
        }
    }
    listedNames.resize(listed);
    listedAliases.resize(listed);
    const bool topIndex = FTopRowCount >= 0 && HasResultOrder();
    FDistinctByKeys = FDistinctApplied && FResultTableName.empty() && DistinctKeysDecide();
    if (FDistinctByKeys) ++ResultsDistinctByKeys;
    // A prepared query's earlier result of the same columns, emptied, serves
    // again: a temporary table without an index of its own. The node's own
    // table is then never made.
    FSpareSignature.clear();
    if (FResultTableName.empty() && !topIndex && (!FDistinctApplied || FDistinctByKeys)) {
        if (std::shared_ptr<TCVXTablePool> pool = FTablePool.lock()) {
            // The signature the columns will have, found without defining them.
            if (FKeepsInputs && !FKeptSignature.empty()) {
                FSpareSignature = FKeptSignature;
                if (FRefillTable) {
                    FResultDataset = std::move(FRefillTable);
                    return;
                }
            } else {
                FSpareSignature = SignatureStart(ResultSessionName(), FDisableTempFiles);
                for (const TCVXFieldLink& link : FFieldLinks)
                    if (!link.IsHidden) AppendLinkSignature(FSpareSignature, link);
            }
            if (std::unique_ptr<TCVXTable> spare = pool->TakeSpare(FSpareSignature)) {
                FResultDataset = std::move(spare);
                return;
            }
        }
    }
    TCVXTable& table = *ResultDataset();
    table.FieldDefs().Clear();
    table.IndexDefs().Clear();
    table.AdvFieldDefs().Clear();
    table.AdvIndexDefs().Clear();
    // The stored columns: every link that is not hidden, in link order.
    const auto addFields = [&] {
        for (const TCVXFieldLink& link : FFieldLinks)
            if (!link.IsHidden) DefineResultColumn(table.AdvFieldDefs().AddFieldDef(), link);
    };
    const bool defineFirst = topIndex || !FResultTableName.empty();
    if (defineFirst) addFields();
    if (topIndex) {
        const rtl::String index = AddResultIndex(true);
        table.SetIndexName(index);
    }
    if (!FResultTableName.empty()) {
        table.SetTemporary(false);
        table.SetDatabaseName(FResultDatabaseName);
        table.SetTableName(FResultTableName);
        table.SetInMemory(FResultInMemory);
    } else {
        table.SetInMemory(false);
        table.SetTemporary(true);
        table.DisableTempFiles = FDisableTempFiles;
        do {
            table.SetTableName(rtl::Utf8ToUtf16(MakeUniqueName("TEMPORARY_TABLE_")));
        } while (table.Exists());
    }
    if (!defineFirst) addFields();
    if (FDistinctApplied && !FDistinctByKeys)
        table.AdvIndexDefs().Add(rtl::Utf8ToUtf16(MakeUniqueName("TEMPORARY_INDEX_")), FDistinctFields,
                                 data::ixUnique);
    table.CreateTable();
    ++ResultTablesCreated;
    table.Open();
}

bool TCVXAO::FillDistinctFromStoredRecords(TCVXTable& Table) {
    if (!FDistinctByKeys || IsAOJoin() || FRightAO || !FLeftAO || !FLeftAO->IsAOTable() || FFilterExpr ||
        FLeftAO->FilterExpr() || FLeftAO->DistinctApplied() || FTopRowCount >= 0 || FFirstRowNo >= 0 ||
        !Table.Temporary() || !Table.CanWriteDirectRows())
        return false;
    TCVXTable* source = FLeftAO->ResultDataset();
    TCVXCursor* c = source && source->Active() ? source->Handle() : nullptr;
    if (!c || c->IsViewRestricted() || source->Filtered()) return false;
    // Every kept column is a DISTINCT column read from the table.
    std::vector<std::int32_t> fieldNos;
    std::vector<TCVXBaseFieldType> types;
    for (std::int32_t i = 0; i < FFieldCount; ++i) {
        const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(i)];
        if (link.IsHidden) continue;
        if (std::find(FDistinctFieldsMap.begin(), FDistinctFieldsMap.end(), i) == FDistinctFieldsMap.end() ||
            link.AO != FLeftAO.get() || link.FieldNo < 0 || link.FieldNo >= FLeftAO->FieldCount())
            return false;
        const TCVXFieldLink& stored = FLeftAO->FieldLink(link.FieldNo);
        if (stored.Dataset != source) return false;
        const std::int32_t no = c->FieldDefs.GetDefNumberByName(rtl::UnicodeToAnsi(stored.FieldName));
        if (no < 0 || c->FieldDefs.GetDef(no).BaseFieldType != AdvancedToBaseFieldType(link.FieldType)) return false;
        fieldNos.push_back(no);
        types.push_back(c->FieldDefs.GetDef(no).BaseFieldType);
    }
    if (fieldNos.size() != static_cast<std::size_t>(FDistinctFieldCount)) return false;
    // One column's values are sorted out in a block; rows of more columns go
    // through a set of their keys.
    const std::size_t n = fieldNos.size();
    std::vector<std::int64_t> values;
    std::vector<char> nulls;
    // One column led by an index: its keys alone, each value once in order.
    bool nullSeen = false;
    const bool fromIndex = n == 1 && IndexedDistinctWholeNumbers(*c, fieldNos[0], values, nullSeen);
    if (!fromIndex && !ScanStoredWholeNumbers(*c, fieldNos, values, &nulls)) return false;
    if (n == 1) {
        if (!fromIndex) {
            nullSeen = DropNulls(values, nulls);
            SortDistinctWholeNumbers(values);
        }
        nulls.assign(values.size(), 0);
        if (nullSeen) {
            values.push_back(0);
            nulls.push_back(1);
        }
    } else {
        TCVXRowKeySet seen;
        std::string key;
        std::size_t kept = 0;
        for (std::size_t at = 0; at < values.size(); at += n) {
            key.clear();
            for (std::size_t i = at; i < at + n; ++i) {
                key += nulls[i] ? 'N' : 'V';
                if (!nulls[i]) key.append(reinterpret_cast<const char*>(&values[i]), sizeof values[i]);
            }
            if (!seen.Insert(key)) continue;
            std::copy(values.begin() + at, values.begin() + at + n, values.begin() + kept);
            std::copy(nulls.begin() + at, nulls.begin() + at + n, nulls.begin() + kept);
            kept += n;
        }
        values.resize(kept);
        nulls.resize(kept);
    }
    // Where each value goes in the result's record: its columns have the
    // table's types, so the numbers are written as the record keeps them.
    struct TPlace {
        std::int32_t FieldNo = 0, Offset = 0;
    };
    std::vector<TPlace> places;
    if (const TCVXCursor* dest = Table.Handle()) {
        for (std::size_t i = 0; i < n && static_cast<std::int32_t>(i) < dest->VisibleFieldDefs.Count(); ++i) {
            const std::int32_t no = dest->VisibleFieldDefs.GetDef(static_cast<std::int32_t>(i)).FieldNoReference;
            if (no < 0 || no >= dest->FieldDefs.Count()) break;
            const TCVXFieldDef& def = dest->FieldDefs.GetDef(no);
            std::uint8_t probe[8];
            if (def.BaseFieldType != types[i] || def.MemoryDataSize != WriteIntegerField(types[i], probe, 0)) break;
            places.push_back({no, def.MemoryOffset});
        }
    }
    TCVXVariant value;
    std::vector<std::uint8_t> row;
    for (std::size_t at = 0; at < values.size(); at += n) {
        Table.BeginDirectRow();
        if (places.size() == n) {
            // The new record as BeginDirectRow set it up, with the values in.
            row.assign(Table.DirectRow(), Table.DirectRow() + Table.DirectRowSize());
            for (std::size_t i = 0; i < n; ++i) {
                SetFieldNull(row.data(), places[i].FieldNo, nulls[at + i] != 0);
                if (!nulls[at + i]) WriteIntegerField(types[i], row.data() + places[i].Offset, values[at + i]);
            }
            Table.PostDirectRow(row.data());
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (nulls[at + i]) {
                value.SetNull(types[i]);
            } else {
                // A typed write converts to the value's type: start from none.
                value.Clear();
                value.SetAsInt64(values[at + i]);
                value.Cast(types[i]);
            }
            Table.SetFieldValue(value, static_cast<std::int32_t>(i), false);
        }
        Table.PostDirectRow();
    }
    Table.EndDirectRows();
    ResultRowsWritten += values.size() / n;
    return true;
}

namespace {

// Rows of equal size gathered in blocks from the memory manager's pool of
// its largest pooled size; a row never straddles two blocks.
struct TGatheredRows {
    static constexpr std::size_t kBlockBytes = static_cast<std::size_t>(TCVXMemoryManager::MaxPageBlockSize);
    // The first rows go into a small heap block of their own: a pooled block
    // taken for a few rows and given back empties its slab, which is then
    // wiped whole (some 65k instructions a run for a result of a few rows).
    static constexpr std::size_t kFirstBlockBytes = 8192;
    struct TBlock {
        std::uint8_t* Memory = nullptr;
        std::size_t Used = 0;
        std::size_t Capacity = 0;
    };
    std::vector<TBlock> Blocks;
    std::size_t Bytes = 0;

    TGatheredRows() = default;
    TGatheredRows(const TGatheredRows&) = delete;
    TGatheredRows& operator=(const TGatheredRows&) = delete;
    ~TGatheredRows() {
        for (TBlock& b : Blocks)
            if (b.Memory != FFirstBlock.get()) MemoryManager().FreeMem(b.Memory);
    }
    // Room for a row of Size bytes (at most kBlockBytes).
    std::uint8_t* Add(std::size_t Size) {
        if (Blocks.empty() || Blocks.back().Used + Size > Blocks.back().Capacity) {
            TBlock block;
            if (Blocks.empty() && Size <= kFirstBlockBytes) {
                // Not cleared: each row is written whole before it is read.
                FFirstBlock = std::make_unique_for_overwrite<std::uint8_t[]>(kFirstBlockBytes);
                block.Memory = FFirstBlock.get();
                block.Capacity = kFirstBlockBytes;
            } else {
                block.Memory = static_cast<std::uint8_t*>(MemoryManager().GetPageMem(kBlockBytes));
                block.Capacity = kBlockBytes;
            }
            Blocks.push_back(block);
        }
        TBlock& last = Blocks.back();
        std::uint8_t* at = last.Memory + last.Used;
        last.Used += Size;
        Bytes += Size;
        return at;
    }

private:
    std::unique_ptr<std::uint8_t[]> FFirstBlock;
};

// A DISTINCT key's text part: 'N' for NULL (an empty text reads as NULL),
// else 'T', the length and the bytes, so that no two keys run together.
void AppendDistinctTextKey(std::string& Key, std::string_view Text) {
    if (Text.empty()) {
        Key += 'N';
        return;
    }
    const auto size = static_cast<std::uint32_t>(Text.size());
    Key += 'T';
    Key.append(reinterpret_cast<const char*>(&size), sizeof size);
    Key.append(Text.data(), Text.size());
}

}  // namespace

bool TCVXAO::StoredFillFits(bool* ByMarks) const {
    if (ByMarks) *ByMarks = false;
    // An order is kept in the pass only for the few first rows a node above reads.
    const bool ordered = HasResultOrder();
    if (FIsMaterialized || FReadWhileRunning || FDistinctApplied ||
        (ordered && (FOrderedRowLimit <= 0 || FOrderedRowLimit > kMaxOrderedPassRows)) || FFilterExpr ||
        FTopRowCount >= 0 || FFirstRowNo >= 0 || FRightAO || !FLeftAO || typeid(*this) != typeid(TCVXAOTableExpr) ||
        typeid(*FLeftAO) != typeid(TCVXAOTable) || FLeftAO->DistinctApplied() || FLeftAO->HasResultOrder())
        return false;
    // A view of one key is a look-up, not a pass.
    if (static_cast<const TCVXAOTable&>(*FLeftAO).KeyedViewShown()) return false;
    TCVXTable* source = FLeftAO->ResultDataset();
    TCVXCursor* c = source && source->Active() ? source->Handle() : nullptr;
    if (!c || !source->IndexName().empty()) return false;
    // Every shown column is a stored column of the table or arithmetic over them.
    bool shown = false;
    for (const TCVXFieldLink& link : FFieldLinks) {
        if (link.IsHidden) continue;
        if (link.IsExpression && !link.IsAggregate) {
            if (!const_cast<TCVXAO*>(this)->CompileComputedValue(link)) return false;
            shown = true;
            continue;
        }
        if (link.IsExpression || link.IsAggregate || link.Dataset || link.AO != FLeftAO.get() || link.FieldNo < 0 ||
            link.FieldNo >= FLeftAO->FieldCount())
            return false;
        const TCVXFieldLink& stored = FLeftAO->FieldLink(link.FieldNo);
        if (stored.Dataset != source || stored.IsExpression || stored.IsAggregate) return false;
        shown = true;
    }
    // The WHERE is the cursor's SQL filter (not one judged by this node).
    ICVXRecordCondition* filter = c->SQLFilterExpression;
    if (!shown || !StoredWalkAllowed(*FLeftAO, *source, *c, false) || (!filter && FLeftAO->FilterExpr())) return false;
    if (!filter) return true;
    // Whether an index serves the filter (a range, or an IN over a subquery
    // the search answers from an index's keys: then it reads only those
    // records). Before its parameters are bound a filter may offer no range
    // it offers once they are, so a "no" is asked again at every run; a
    // "yes" stays with the node, whose filter keeps its shape from run to
    // run (a change of the table's indexes gives the query a tree anew), so
    // that the look-ups an index serves do not work out their ranges twice.
    if (!FFilterIndexServed) {
        ICVXRecordCondition::TKeySetPart keySet;
        if (!filter->KeySetPart(keySet, false) && FilterRanges(*c, {}) == TCVXFilterRanges::None) return true;
        FFilterIndexServed = true;
    }
    if (!ByMarks) return false;
    *ByMarks = true;
    return true;
}

bool TCVXAO::FillFromStoredRecords(TCVXTable& Table) {
    bool byMarks = false;
    if (!Table.Temporary() || !Table.CanWriteDirectRows() || !StoredFillFits(&byMarks)) return false;
    TCVXTable* source = FLeftAO->ResultDataset();
    TCVXCursor* c = source->Handle();
    // A filter an index serves: the view's marks, made when its rows were
    // counted, list the records that meet it; only those are read, each by
    // its id, in the order the row by row way steps them (record ids). Where
    // they are not current or list much of the table, the rows go one by one.
    TStoredWalkFilter filter(*c);
    const TCVXRecordBitmap* marks = byMarks ? filter.SparseMarks() : nullptr;
    auto* local = marks ? dynamic_cast<TCVXLocalCursor*>(c) : nullptr;
    if (byMarks && (!local || !local->TableData)) return false;
    // Each shown column the result holds with the same type and size: its
    // memory form is its stored bytes followed by zeros, as the record's
    // conversion makes it. A computed column is gathered as its NULL flag
    // and its number (eight bytes, a whole number as a 64-bit one).
    struct TColumn {
        TCVXDataSet::TFieldBytesCopy Plan;
        std::int32_t DiskOffset = 0, DiskSize = 0;
        std::unique_ptr<TCVXStoredComparison> Computed;
        std::int32_t ComputedFieldNo = 0, ComputedOffset = 0;
    };
    constexpr std::int32_t kComputedSize = 8;
    std::vector<TColumn> columns;
    const bool directAccess = DirectAccessForDataset();
    for (std::int32_t i = 0, dest = 0; i < FFieldCount; ++i) {
        const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(i)];
        if (link.IsHidden) continue;
        TColumn column;
        if (link.IsExpression) {
            TResultColumnCopy copy;
            copy.Source = i;
            copy.Dest = dest++;
            PlanComputedColumn(copy, Table);
            if (!copy.Computed) return false;
            // A copy of its own, whose fields learn their stored offsets.
            column.Computed = std::make_unique<TCVXStoredComparison>(*copy.Computed);
            column.ComputedFieldNo = copy.ComputedFieldNo;
            column.ComputedOffset = copy.ComputedOffset;
            columns.push_back(std::move(column));
            continue;
        }
        const TCVXFieldLink& stored = FLeftAO->FieldLink(link.FieldNo);
        if (!source->PlanFieldBytesCopy(stored.FieldNo, directAccess, Table, dest++, column.Plan) ||
            column.Plan.SrcCursor != c)
            return false;
        columns.push_back(std::move(column));
    }
    // With an order, the rows are sorted as the row by row way sorts them.
    std::vector<TRowSortColumn> sortColumns;
    const bool ordered = HasResultOrder();
    if (ordered && !PlanRowSort(Table, *FResultIndexFieldsList, *FResultIndexAscDescFieldsList,
                                *FResultIndexCaseInsFieldsList, sortColumns))
        return false;
    // A gathered row's columns into a result record (its room as
    // BeginDirectRow set it up); a NULL column keeps the bytes it has there
    // (as a copied NULL does).
    const auto fillRow = [&](std::uint8_t* Row, const std::uint8_t* From) {
        for (const TColumn& column : columns) {
            const bool null = *From != 0;
            if (column.Computed) {
                SetFieldNull(Row, column.ComputedFieldNo, null);
                if (!null) {
                    std::uint8_t* to = Row + column.ComputedOffset;
                    std::int64_t whole;
                    std::memcpy(&whole, From + 1, sizeof whole);
                    switch (column.Computed->ValueKind()) {
                        case TCVXStoredComparison::TKind::Int32: WriteIntegerField(bftSignedInt32, to, whole); break;
                        case TCVXStoredComparison::TKind::Int64: WriteIntegerField(bftSignedInt64, to, whole); break;
                        default: std::memcpy(to, From + 1, sizeof(double)); break;
                    }
                }
                From += 1 + kComputedSize;
                continue;
            }
            SetFieldNull(Row, column.Plan.DestFieldNo, null);
            if (!null) {
                std::uint8_t* to = Row + column.Plan.DestOffset;
                std::memcpy(to, From + 1, static_cast<std::size_t>(column.DiskSize));
                std::memset(to + column.DiskSize, 0, static_cast<std::size_t>(column.Plan.Size - column.DiskSize));
            }
            From += 1 + column.DiskSize;
        }
    };
    // Ordered: the first `bound` rows of the order are kept as whole result
    // records while the pass goes, as the row by row way keeps them (at
    // twice the bound the rows are sorted and cut back to it; from then on a
    // row at or after the last one kept is dropped, a tie having come later).
    std::vector<std::uint8_t> newRow, candidate, kept;
    std::size_t rowSize = 0, bound = 0, keptRows = 0;
    bool cut = false;
    if (ordered) {
        Table.BeginDirectRow();
        newRow.assign(Table.DirectRow(), Table.DirectRow() + Table.DirectRowSize());
        Table.EndDirectRows(false);
        rowSize = newRow.size();
        bound = static_cast<std::size_t>(FOrderedRowLimit);
        if (rowSize == 0 || 2 * bound > SortInMemoryLimit / rowSize) return false;
        candidate.resize(rowSize);
        kept.reserve(2 * bound * rowSize);
    }
    const auto sortedKept = [&] {
        std::vector<std::uint8_t*> order(keptRows);
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = kept.data() + i * rowSize;
        SortRows(sortColumns, order);
        if (order.size() > bound) order.resize(bound);
        return order;
    };
    const auto cutToBound = [&] {
        std::vector<std::uint8_t> first;
        first.reserve(kept.capacity());
        for (const std::uint8_t* row : sortedKept()) first.insert(first.end(), row, row + rowSize);
        kept.swap(first);
        keptRows = kept.size() / rowSize;
        cut = true;
    };
    // The rows' columns, each as its NULL flag and its stored bytes, gathered
    // while the table is walked and written after the walk (the result's
    // table is not written while the walk holds its table's database).
    // They go into blocks of the memory manager's pooled size, kept between
    // queries, rather than into one growing heap block: a block of megabytes
    // taken and given back at every run moves the heap's limits and slows
    // the statements that run after it.
    std::size_t rowBytes = 0;
    TGatheredRows gathered;
    std::vector<std::uint8_t> scratch;
    bool usable = true;
    const TCVXFieldDefs* preparedFor = nullptr;
    TCVXGetRecordResult result = grrOK;
    const TCVXCursor::TStoredRecordVisit visit =
        [&](const TCVXFieldDefs& Defs, const TCVXPageItemID& Id, const std::uint8_t* Record) {
            if (&Defs != preparedFor) {
                // Nothing is taken before the layout is known to match the cursor's.
                preparedFor = &Defs;
                rowBytes = 0;
                for (TColumn& column : columns) {
                    if (column.Computed) {
                        // Each field the arithmetic reads holds its number's bytes where the memory record does.
                        for (TCVXStoredComparison::TField& f : column.Computed->Fields()) {
                            const TCVXFieldDef* d = f.FieldNo < Defs.Count() ? &Defs.GetDef(f.FieldNo) : nullptr;
                            const std::int32_t size = f.Type == bftDouble || f.Type == bftSignedInt64 ? 8
                                                      : f.Type == bftSignedInt32 || f.Type == bftUnsignedInt32 ? 4
                                                      : f.Type == bftSignedInt16 || f.Type == bftUnsignedInt16 ? 2
                                                                                                               : 1;
                            usable = usable && d && d->BaseFieldType == f.Type && d->MemoryOffset == f.Offset &&
                                     d->DiskDataSize >= size && d->DiskOffset >= Defs.GetNullBitmapSize();
                            if (!usable) return false;
                            f.StoredOffset = d->DiskOffset;
                        }
                        rowBytes += 1 + kComputedSize;
                        continue;
                    }
                    const std::int32_t no = column.Plan.SrcFieldNo;
                    const TCVXFieldDef* d = no < Defs.Count() ? &Defs.GetDef(no) : nullptr;
                    const TCVXFieldDef& memory = c->FieldDefs.GetDef(no);
                    usable = usable && d && d->BaseFieldType == memory.BaseFieldType && d->DiskDataSize > 0 &&
                             d->DiskDataSize <= column.Plan.Size && d->DiskOffset >= Defs.GetNullBitmapSize();
                    if (!usable) return false;
                    column.DiskOffset = d->DiskOffset;
                    column.DiskSize = d->DiskDataSize;
                    rowBytes += 1 + static_cast<std::size_t>(d->DiskDataSize);
                }
                if (gathered.Bytes > 0 || keptRows > 0 || rowBytes > TGatheredRows::kBlockBytes) usable = false;
                if (!usable) return false;
                scratch.resize(rowBytes);
            }
            if (!marks && !filter.Matches(Defs, Id, Record, usable)) return usable;
            // A result too large to gather is left to the row by row way.
            if (!ordered && gathered.Bytes + rowBytes > SortInMemoryLimit) {
                usable = false;
                return false;
            }
            std::uint8_t* const row = ordered ? scratch.data() : gathered.Add(rowBytes);
            std::uint8_t* to = row;
            for (const TColumn& column : columns) {
                if (column.Computed) {
                    std::int64_t whole = 0;
                    double real = 0;
                    const TCVXStoredComparison::TAnswer answer = column.Computed->StoredValue(Record, whole, real);
                    // What raises is left to the expression, which raises it.
                    if (answer == TCVXStoredComparison::TAnswer::Raise) {
                        usable = false;
                        return false;
                    }
                    *to = answer == TCVXStoredComparison::TAnswer::Null ? 1 : 0;
                    if (column.Computed->ValueKind() == TCVXStoredComparison::TKind::Float)
                        std::memcpy(to + 1, &real, sizeof real);
                    else
                        std::memcpy(to + 1, &whole, sizeof whole);
                    to += 1 + kComputedSize;
                    continue;
                }
                *to = IsFieldNull(Record, column.Plan.SrcFieldNo) ? 1 : 0;
                std::memcpy(to + 1, Record + column.DiskOffset, static_cast<std::size_t>(column.DiskSize));
                to += 1 + column.DiskSize;
            }
            if (!ordered) return true;
            std::memcpy(candidate.data(), newRow.data(), rowSize);
            fillRow(candidate.data(), row);
            if (cut && CompareRows(sortColumns, candidate.data(), kept.data() + (bound - 1) * rowSize) >= 0)
                return true;
            kept.insert(kept.end(), candidate.begin(), candidate.end());
            if (++keptRows == 2 * bound) cutToBound();
            return true;
        };
    if (marks) {
        if (!local->TableData->ScanMarkedRecords(*c, *marks, visit) || !usable) return false;
        ++TStoredWalkFilter::MarkedRecordWalks;
    } else {
        if (!c->ScanStoredRecords(visit, result) || !usable) return false;
        if (result != grrEOF && result != grrBOF) throw ECVXException(10026, "Cannot retrieve record");
    }
    TCVXDataSet::TDirectRowsEnd direct;
    std::vector<std::uint8_t> row;
    std::uint64_t written = 0;
    if (ordered) {
        for (std::uint8_t* first : sortedKept()) {
            Table.BeginDirectRow();
            direct.Table = &Table;
            Table.PostDirectRow(first);
            ++written;
        }
    }
    for (const TGatheredRows::TBlock& block : gathered.Blocks) {
        for (std::size_t at = 0; rowBytes > 0 && at < block.Used; at += rowBytes) {
            Table.BeginDirectRow();
            direct.Table = &Table;
            // The new record as BeginDirectRow set it up, with the columns in.
            row.assign(Table.DirectRow(), Table.DirectRow() + Table.DirectRowSize());
            fillRow(row.data(), block.Memory + at);
            Table.PostDirectRow(row.data());
            ++written;
        }
    }
    direct.Table = nullptr;
    // As the row by row way ends a kept tree's fill (see FillResultTable).
    Table.EndDirectRows(!FKeepsInputs);
    ResultRowsWritten += written;
    ++ResultsFromStoredRecords;
    return true;
}

std::int32_t TCVXAO::StoredFieldOf(const TCVXExprNodeField& Field) {
    TCVXTable* source = FLeftAO ? FLeftAO->ResultDataset() : nullptr;
    TCVXAO* owner = Field.Record() == &ExprRecord()                       ? this
                    : FLeftAO && Field.Record() == &FLeftAO->ExprRecord() ? FLeftAO.get()
                                                                          : nullptr;
    TCVXTable* dataset = nullptr;
    std::int32_t no = -1;
    if (!source || !owner || Field.FieldNo() < 0 || Field.FieldNo() >= owner->FieldCount() ||
        !owner->GetFieldDatsetAndFieldNo(Field.FieldNo(), dataset, no) || dataset != source)
        return -1;
    return no;
}

bool TCVXAO::FillDistinctCutTextsFromStoredRecords(TCVXTable& Table) {
    if (!FDistinctApplied || FDistinctByKeys || typeid(*this) != typeid(TCVXAOTableExpr) || FRightAO || !FLeftAO ||
        typeid(*FLeftAO) != typeid(TCVXAOTable) || FFilterExpr || FLeftAO->FilterExpr() || FLeftAO->DistinctApplied() ||
        FLeftAO->HasResultOrder() || HasResultOrder() || FTopRowCount >= 0 || FFirstRowNo >= 0 || FReadWhileRunning ||
        !Table.Temporary() || !ResultTableOf(Table))
        return false;
    TCVXTable* source = FLeftAO->ResultDataset();
    TCVXCursor* c = source && source->Active() ? source->Handle() : nullptr;
    if (!c || c->SQLFilterExpression || c->IsViewRestricted() || source->Filtered() || !source->IndexName().empty() ||
        !StoredWalkAllowed(*FLeftAO, *source, *c, false))
        return false;
    // Every shown column is a DISTINCT column cutting a single-byte text
    // column of the table at constant places.
    struct TCut {
        std::int32_t FieldNo = 0;
        std::int64_t Start = 0, Length = 0;
        std::int32_t DiskOffset = 0, DiskSize = 0;
    };
    std::vector<TCut> cuts;
    for (std::int32_t i = 0; i < FFieldCount; ++i) {
        const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(i)];
        if (link.IsHidden) continue;
        if (std::find(FDistinctFieldsMap.begin(), FDistinctFieldsMap.end(), i) == FDistinctFieldsMap.end() ||
            !link.IsExpression || link.IsAggregate || !link.Expr || !link.Expr->Root() ||
            AdvancedToBaseFieldType(link.FieldType) != bftVarchar)
            return false;
        TCVXExprNode& node = *link.Expr->Root();
        if (!dynamic_cast<TCVXExprNodeStringFunction*>(&node) || node.Operator != doSUBSTRING || node.ChildCount() != 3)
            return false;
        auto* field = dynamic_cast<TCVXExprNodeField*>(&node.Child(0));
        auto* start = dynamic_cast<TCVXExprNodeConst*>(&node.Child(1));
        auto* length = dynamic_cast<TCVXExprNodeConst*>(&node.Child(2));
        if (!field || field->FGetFromParent || !start || !length || start->Value.IsNull() || length->Value.IsNull() ||
            start->Value.DataType() != bftSignedInt32 || length->Value.DataType() != bftSignedInt32)
            return false;
        const std::int32_t no = StoredFieldOf(*field);
        if (no < 0 || no >= c->FieldDefs.Count() || c->FieldDefs.GetDef(no).BaseFieldType != bftVarchar ||
            field->BaseFieldType() != bftVarchar)
            return false;
        cuts.push_back({no, start->Value.AsInteger(), length->Value.AsInteger()});
    }
    if (cuts.empty() || cuts.size() != static_cast<std::size_t>(FDistinctFieldCount)) return false;
    // The first row of each set of equal cuts, in the order the rows are
    // read: its key ('N' for NULL, an empty cut being NULL, else 'T', the
    // length and the bytes) marks its repeats, and its cuts are kept
    // (lengths and bytes, one after another).
    TCVXRowKeySet seen;
    std::string key, firsts;
    std::vector<std::string_view> parts(cuts.size());
    bool usable = true;
    const TCVXFieldDefs* preparedFor = nullptr;
    TCVXGetRecordResult result = grrOK;
    const bool walked = c->ScanStoredRecords(
        [&](const TCVXFieldDefs& Defs, const TCVXPageItemID&, const std::uint8_t* Record) {
            if (&Defs != preparedFor) {
                preparedFor = &Defs;
                for (TCut& cut : cuts) {
                    const TCVXFieldDef* d = cut.FieldNo < Defs.Count() ? &Defs.GetDef(cut.FieldNo) : nullptr;
                    usable = usable && d && d->BaseFieldType == bftVarchar && d->DiskDataSize > 0 &&
                             d->DiskOffset >= Defs.GetNullBitmapSize();
                    if (!usable) return false;
                    cut.DiskOffset = d->DiskOffset;
                    cut.DiskSize = d->DiskDataSize;
                }
            }
            key.clear();
            for (std::size_t k = 0; k < cuts.size(); ++k) {
                const TCut& cut = cuts[k];
                std::string_view part;
                if (!IsFieldNull(Record, cut.FieldNo)) {
                    // As SUBSTRING cuts a text: characters [Start, Start + Length)
                    // counted from 1, a start below 1 counting as 1.
                    const char* text = reinterpret_cast<const char*>(Record + cut.DiskOffset);
                    const auto size = static_cast<std::int64_t>(strnlen(text, static_cast<std::size_t>(cut.DiskSize)));
                    const std::int64_t from = cut.Start < 1 ? 1 : cut.Start;
                    if (cut.Length >= 0 && from <= size)
                        part = std::string_view(text + from - 1,
                                                static_cast<std::size_t>(std::min(cut.Length, size - from + 1)));
                }
                parts[k] = part;
                AppendDistinctTextKey(key, part);
            }
            if (seen.Insert(key)) firsts += key;
            return true;
        },
        result);
    if (!walked || !usable) return false;
    if (result != grrEOF && result != grrBOF) throw ECVXException(10026, "Cannot retrieve record");
    // Each first row goes to the result as the row by row way writes it: its
    // unique index has the last word.
    auto* resultTable = ResultTableOf(Table);
    TCVXVariant value;
    std::int64_t stored = 0;
    for (std::size_t at = 0; at < firsts.size();) {
        Table.Insert();
        for (std::int32_t k = 0; k < static_cast<std::int32_t>(cuts.size()); ++k) {
            if (firsts[at++] == 'N') {
                value.Clear(bftVarchar);
            } else {
                std::uint32_t n;
                std::memcpy(&n, firsts.data() + at, sizeof n);
                at += sizeof n;
                value.Clear(bftVarchar);
                value.SetAsAnsiString(std::string_view(firsts.data() + at, n));
                at += n;
            }
            Table.SetFieldValue(value, k, false);
        }
        ++DistinctIndexChecks;
        if (resultTable->CheckInsertConstraints()) {
            Table.Post();
            ++stored;
        } else {
            Table.Cancel();
        }
    }
    ResultRowsWritten += static_cast<std::uint64_t>(stored);
    ++ResultsFromStoredRecords;
    return true;
}

bool TCVXAO::ReadWholeNumber(std::int32_t FieldNo, std::int64_t& Number, bool& Null) {
    TCVXAO* node = this;
    std::int32_t no = FieldNo;
    for (;;) {
        if (no < 0 || no >= node->FFieldCount) return false;
        const TCVXFieldLink& link = node->FFieldLinks[static_cast<std::size_t>(no)];
        if (link.IsExpression || link.IsAggregate) return false;
        if (link.Dataset) {
            if (!node->DirectAccessForDataset()) return false;
            if (link.Dataset->Eof() && link.Dataset->Bof()) {
                Null = true;
                return true;
            }
            // A NULL, or no whole number: GetFieldValue tells.
            if (!link.Dataset->GetIntegerFieldValue(link.FieldNo, Number)) return false;
            Null = false;
            return true;
        }
        if (!link.AO || link.AO == node) return false;
        if ((node->FLeftAONull && link.AO == node->FLeftAO.get()) ||
            (node->FRightAONull && link.AO == node->FRightAO.get())) {
            Null = true;
            return true;
        }
        no = link.FieldNo;
        node = link.AO;
    }
}

std::unique_ptr<TCVXStoredComparison> TCVXAO::CompileComputedValue(const TCVXFieldLink& Link) {
    // A select list over one table (a grouping's expressions read its groups' rows: left as they are).
    if (typeid(*this) != typeid(TCVXAOTableExpr) || !FLeftAO) return nullptr;
    TCVXTable* source = FLeftAO->ResultDataset();
    const TCVXCursor* from = source && source->Active() ? source->Handle() : nullptr;
    if (!Link.IsExpression || Link.IsAggregate || !Link.Expr || !Link.Expr->Root() || !from) return nullptr;
    // The field a node reads: a stored column of the input table, through this node or the input.
    const std::function<std::int32_t(const TCVXExprNodeField&)> fieldOf = [&](const TCVXExprNodeField& Field) {
        return StoredFieldOf(Field);
    };
    return TCVXStoredComparison::CompileValue(*Link.Expr->Root(), fieldOf, from->FieldDefs);
}

void TCVXAO::PlanComputedColumn(TResultColumnCopy& Copy, TCVXTable& Table) {
    Copy.Computed.reset();
    const TCVXCursor* into = Table.Handle();
    if (!into || Copy.Dest >= into->VisibleFieldDefs.Count()) return;
    std::unique_ptr<TCVXStoredComparison> value =
        CompileComputedValue(FFieldLinks[static_cast<std::size_t>(Copy.Source)]);
    if (!value) return;
    // The result column holds the value's own type, as the expression gives it.
    const std::int32_t no = into->VisibleFieldDefs.GetDef(Copy.Dest).FieldNoReference;
    if (no < 0 || no >= into->FieldDefs.Count()) return;
    const TCVXFieldDef& def = into->FieldDefs.GetDef(no);
    const TCVXBaseFieldType type = value->ValueType();
    if (def.BaseFieldType != type || def.MemoryDataSize != (type == bftSignedInt32 ? 4 : 8)) return;
    Copy.Computed = std::move(value);
    Copy.ComputedFrom = FLeftAO->ResultDataset()->Handle();
    Copy.ComputedInto = into;
    Copy.ComputedFieldNo = no;
    Copy.ComputedOffset = def.MemoryOffset;
}

bool TCVXAO::WriteComputedColumn(const TResultColumnCopy& Copy, TCVXTable& Table) {
    TCVXTable* source = FLeftAO->ResultDataset();
    if (!source || source->Handle() != Copy.ComputedFrom || Table.Handle() != Copy.ComputedInto ||
        (source->Eof() && source->Bof()))
        return false;
    const std::uint8_t* record = source->CurrentRecordBytes();
    if (!record) return false;
    std::int64_t whole = 0;
    double real = 0;
    const TCVXStoredComparison::TAnswer answer = Copy.Computed->Value(record, whole, real);
    // What raises is left to the expression, which raises it.
    if (answer == TCVXStoredComparison::TAnswer::Raise) return false;
    // The row being written (DirectRow is the record the direct row fills).
    auto* row = const_cast<std::uint8_t*>(Table.DirectRow());
    SetFieldNull(row, Copy.ComputedFieldNo, answer == TCVXStoredComparison::TAnswer::Null);
    if (answer == TCVXStoredComparison::TAnswer::Null) return true;
    std::uint8_t* to = row + Copy.ComputedOffset;
    switch (Copy.Computed->ValueKind()) {
        case TCVXStoredComparison::TKind::Int32: WriteIntegerField(bftSignedInt32, to, whole); break;
        case TCVXStoredComparison::TKind::Int64: WriteIntegerField(bftSignedInt64, to, whole); break;
        default: std::memcpy(to, &real, sizeof real); break;
    }
    return true;
}

bool TCVXAO::FillResultTable() {
    TCVXTable& table = *ResultDataset();
    // (The pass over the stored records writes an ordered result sorted.)
    if (FillFromStoredRecords(table)) return HasResultOrder();
    if (FillDistinctFromStoredRecords(table) || FillDistinctCutTextsFromStoredRecords(table) || FillFromOwnRows(table))
        return false;
    std::vector<std::unique_ptr<TCVXVariant>> previous;
    if (FDistinctApplied) {
        for (std::int32_t i = 0; i < FDistinctFieldCount; ++i) previous.push_back(std::make_unique<TCVXVariant>());
    } else {
        FDistinctFieldCount = 0;
        FDistinctByKeys = false;
    }
    auto* resultTable = ResultTableOf(table);
    // A temporary result without DISTINCT takes its rows straight through its
    // cursor: nobody else has it open, and no row can be refused.
    // The rows of a requested order are gathered here and written sorted
    // (kept before `direct`, which lets go of the last one posted first).
    std::vector<std::uint8_t> gathered;
    TCVXDataSet::TDirectRowsEnd direct;
    if (table.Temporary() && (!FDistinctApplied || FDistinctByKeys) && table.CanWriteDirectRows()) direct.Table = &table;
    // Sorted in memory (up to SortInMemoryLimit bytes of rows): a temporary
    // result written row by row, without DISTINCT or a row limit (those take
    // an index as they go).
    std::vector<TRowSortColumn> sortColumns;
    bool sortRows = direct.Table && HasResultOrder() && FTopRowCount < 0 &&
                    PlanRowSort(table, *FResultIndexFieldsList, *FResultIndexAscDescFieldsList,
                                *FResultIndexCaseInsFieldsList, sortColumns);
    std::size_t rowSize = 0;
    // With a row limit (FOrderedRowLimit) only the rows that can still be
    // among the first ones are gathered: at twice the limit the rows are
    // sorted and cut back to it, and from then on a row that sorts at or
    // after the last one kept is dropped at once (a tie came later, so it
    // comes after it). Decided at the first row, when twice the limit of
    // rows fits in SortInMemoryLimit: nothing dropped needs stopSorting.
    std::size_t bound = 0;  // rows kept at most; 0: every row
    std::size_t gatheredRows = 0;
    bool cut = false;  // the last kept row is the one to beat
    const auto cutToBound = [&] {
        std::vector<std::uint8_t*> order(gatheredRows);
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = gathered.data() + i * rowSize;
        SortRows(sortColumns, order);
        std::vector<std::uint8_t> kept;
        kept.reserve(gathered.capacity());
        for (std::size_t i = 0; i < bound && i < order.size(); ++i) kept.insert(kept.end(), order[i], order[i] + rowSize);
        gathered.swap(kept);
        gatheredRows = std::min(bound, order.size());
        cut = true;
    };
    // Posts the gathered rows in the order they came and writes on unsorted:
    // too many for memory, the table's index sorts them as before.
    const auto stopSorting = [&] {
        for (std::size_t at = 0; at < gathered.size(); at += rowSize) table.PostDirectRow(gathered.data() + at);
        gathered = {};
        sortRows = false;
    };
    // Where each kept column of a join comes from, found once: a stored
    // column of a table (through at most one input, whose NULL side is
    // checked per row), else the general copy. (A union points its columns
    // at one input or the other row by row, so it always takes the general copy.)
    // (The plan's lists are the node's: a kept tree's runs reuse their room.)
    using TStoredCopy = TResultColumnCopy;
    // A node over one table node (not a union, which repoints its columns)
    // reads a plain column from that table's current record on every row.
    const bool overOneTable = !IsAOJoin() && !FRightAO && FLeftAO && FLeftAO->IsAOTable();
    std::vector<TStoredCopy>& copies = FFillCopies;
    const bool directAccess = DirectAccessForDataset();
    // The byte copies from one table through one input go together: they
    // share the NULL-side test and the record buffers. A step is a group
    // (Group >= 0) or a single column copy.
    using TBytesGroup = TResultBytesGroup;
    // The groups of this call are the first FFillGroupCount (the others wait
    // with their room for a later call).
    std::vector<TBytesGroup>& groups = FFillGroups;
    std::vector<TResultCopyStep>& steps = FFillSteps;
    // Where the shown column Link (the node's column Source) is read from:
    // its stored table (through the input it comes by), or no table for the
    // general copy.
    const auto sourceOf = [&](const TCVXFieldLink& Link, std::int32_t Source, std::int32_t Dest) {
        TStoredCopy copy;
        copy.Source = Source;
        copy.Dest = Dest;
        if (IsAOJoin() && !Link.IsExpression) {
            if (Link.Dataset) {
                copy.Dataset = Link.Dataset;
                copy.DatasetFieldNo = Link.FieldNo;
            } else if (Link.AO && Link.AO != this && Link.FieldNo >= 0 && Link.FieldNo < Link.AO->FieldCount()) {
                const TCVXFieldLink& inner = Link.AO->FieldLink(Link.FieldNo);
                if (inner.Dataset) {
                    copy.Dataset = inner.Dataset;
                    copy.DatasetFieldNo = inner.FieldNo;
                    copy.Input = Link.AO;
                }
            }
        } else if (overOneTable && !Link.IsExpression && !Link.IsAggregate && !Link.Dataset &&
                   Link.AO == FLeftAO.get() && Link.FieldNo >= 0 && Link.FieldNo < FLeftAO->FieldCount()) {
            const TCVXFieldLink& stored = FLeftAO->FieldLink(Link.FieldNo);
            if (stored.Dataset && !stored.IsExpression) {
                copy.Dataset = stored.Dataset;
                copy.DatasetFieldNo = stored.FieldNo;
                copy.Input = FLeftAO.get();
            }
        }
        return copy;
    };
    // A kept tree's node reads the same table into the same result table at
    // every run (the objects the last run had, their columns unchanged while
    // they stay open: CVXKeptTree.cpp), and its links stay as they are: the
    // last run's plan holds while every column comes from where it came then
    // and every column it copies as bytes finds the two cursors it was worked
    // out for. Any other column planned as a value is planned again. (A join
    // whose run reads an input through a sorted copy points its links at
    // the copy: the table below still stands on the last record it gave.)
    const auto lastPlanHolds = [&] {
        if (!FKeepsInputs || copies.empty() || steps.empty()) return false;
        const TCVXCursor* dest = table.Handle();
        std::size_t at = 0;
        for (std::int32_t i = 0; i < FFieldCount; ++i) {
            const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(i)];
            if (link.IsHidden) continue;
            if (at == copies.size()) return false;
            const TStoredCopy& copy = copies[at];
            const TStoredCopy now = sourceOf(link, i, static_cast<std::int32_t>(at));
            ++at;
            if (copy.Source != now.Source || copy.Dest != now.Dest || copy.Dataset != now.Dataset ||
                copy.DatasetFieldNo != now.DatasetFieldNo || copy.Input != now.Input)
                return false;
            if (copy.Dataset && !(copy.Bytes && copy.Dataset->Handle() == copy.Plan.SrcCursor &&
                                  dest == copy.Plan.DestCursor))
                return false;
        }
        return at == copies.size();
    };
    if (!lastPlanHolds()) {
        copies.clear();
        copies.reserve(static_cast<std::size_t>(std::max(FFieldCount, 0)));
        for (std::int32_t i = 0, dest = 0; i < FFieldCount; ++i) {
            const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(i)];
            if (link.IsHidden) continue;
            copies.push_back(sourceOf(link, i, dest++));
        }
        for (TStoredCopy& copy : copies)
            if (copy.Dataset)
                copy.Bytes = copy.Dataset->PlanFieldBytesCopy(copy.DatasetFieldNo, directAccess, table, copy.Dest,
                                                              copy.Plan);
        FFillGroupCount = 0;
        steps.clear();
        steps.reserve(copies.size());
        for (std::size_t i = 0; i < copies.size(); ++i) {
            const TStoredCopy& copy = copies[i];
            if (!copy.Dataset || !copy.Bytes) {
                steps.push_back({-1, i});
                continue;
            }
            const auto used = groups.begin() + static_cast<std::ptrdiff_t>(FFillGroupCount);
            auto group = std::find_if(groups.begin(), used, [&](const TBytesGroup& g) {
                return g.Dataset == copy.Dataset && g.Input == copy.Input &&
                       g.Plans.front().SrcCursor == copy.Plan.SrcCursor &&
                       g.Plans.front().DestCursor == copy.Plan.DestCursor;
            });
            if (group == used) {
                steps.push_back({static_cast<std::ptrdiff_t>(FFillGroupCount), 0});
                if (FFillGroupCount == groups.size()) groups.emplace_back();
                group = groups.begin() + static_cast<std::ptrdiff_t>(FFillGroupCount++);
                group->Dataset = copy.Dataset;
                group->Input = copy.Input;
                group->Plans.clear();
                group->Members.clear();
                // Room for every column left, so that a group grows in one step.
                group->Plans.reserve(copies.size() - i);
                group->Members.reserve(copies.size() - i);
            }
            group->Plans.push_back(copy.Plan);
            group->Members.push_back(i);
        }
    }
    // Worked out again at every call, also where the plan above holds: a
    // kept tree's next run may bring other constants (parameters, or the
    // literals of another statement text).
    if (overOneTable && direct.Table)
        for (TStoredCopy& copy : copies)
            if (!copy.Dataset) PlanComputedColumn(copy, table);
    // A column read straight from a table, unless its input gives NULLs for this row.
    const auto readsTable = [&](TCVXTable* Dataset, const TCVXAO* Input) {
        return Dataset && !(Input == FLeftAO.get() && FLeftAONull) && !(Input == FRightAO.get() && FRightAONull) &&
               !(Dataset->Eof() && Dataset->Bof());
    };
    // An input that gives NULLs for this row (GetFieldValue then reads NULL from it).
    const auto nullInput = [&](const TCVXAO* Input) {
        return Input && ((Input == FLeftAO.get() && FLeftAONull) || (Input == FRightAO.get() && FRightAONull));
    };
    // A DISTINCT column read as bytes from a table's record: its key is made
    // of those bytes (a single-byte text up to its end). A join's column goes
    // by the plan of its copy; a table node's column straight from its table
    // is planned for its key alone. No dataset: the column is read as a value.
    std::vector<TStoredCopy> keyPlans(static_cast<std::size_t>(std::max(FDistinctFieldCount, 0)));
    std::vector<TCVXBaseFieldType> keyTypes(keyPlans.size(), bftUnknown);
    for (std::size_t k = 0; k < keyPlans.size(); ++k) {
        const std::int32_t no = FDistinctFieldsMap[k];
        const auto copy =
            std::find_if(copies.begin(), copies.end(), [&](const TStoredCopy& c) { return c.Source == no; });
        if (copy == copies.end()) continue;
        const TStoredCopy& plan = *copy;
        if (!plan.Dataset || !plan.Bytes || !plan.Plan.SrcCursor) continue;
        keyPlans[k] = plan;
        keyTypes[k] = plan.Plan.SrcCursor->FieldDefs.GetDef(plan.Plan.SrcFieldNo).BaseFieldType;
    }
    // The record column Column's key is read from, nullptr when it is read as
    // a value (not planned, its input gives NULLs for this row, or the cursor
    // is not the planned one).
    const auto keyRecord = [&](std::int32_t Column) -> const std::uint8_t* {
        const TStoredCopy& plan = keyPlans[static_cast<std::size_t>(Column)];
        if (!readsTable(plan.Dataset, plan.Input) || plan.Dataset->Handle() != plan.Plan.SrcCursor) return nullptr;
        return plan.Dataset->CurrentRecordBytes();
    };
    TCVXVariant value;
    // The DISTINCT columns of doubles (FDistinctByKeys): their keys are the
    // values' order bits, which make -0.0 and 0.0 one value.
    std::vector<char> doubleKeys(keyPlans.size(), 0);
    if (FDistinctByKeys)
        for (std::size_t k = 0; k < keyPlans.size(); ++k)
            doubleKeys[k] = IsDistinctDoubleKey(FFieldLinks[static_cast<std::size_t>(FDistinctFieldsMap[k])]);
    // The key of a whole-number or double DISTINCT column (FDistinctByKeys):
    // 'N' for NULL, else 'V' and the number.
    // Single-byte text DISTINCT columns (FDistinctByKeys over one table).
    std::vector<char> textKeys(keyPlans.size(), 0);
    if (FDistinctByKeys)
        for (std::size_t k = 0; k < keyPlans.size(); ++k)
            textKeys[k] = AdvancedToBaseFieldType(
                              FFieldLinks[static_cast<std::size_t>(FDistinctFieldsMap[k])].FieldType) == bftVarchar;
    rtl::AnsiString textValue;
    const auto appendWholeNumberKey = [&](std::int32_t Column, std::string& Key) {
        const std::int32_t no = FDistinctFieldsMap[static_cast<std::size_t>(Column)];
        const TCVXDataSet::TFieldBytesCopy& plan = keyPlans[static_cast<std::size_t>(Column)].Plan;
        std::int64_t number = 0;
        bool null = false;
        if (textKeys[static_cast<std::size_t>(Column)]) {
            std::string_view bytes;
            const std::uint8_t* record =
                keyTypes[static_cast<std::size_t>(Column)] == bftVarchar ? keyRecord(Column) : nullptr;
            if (record) {
                null = IsFieldNull(record, plan.SrcFieldNo);
                const char* p = reinterpret_cast<const char*>(record + plan.SrcOffset);
                if (!null) bytes = std::string_view(p, strnlen(p, static_cast<std::size_t>(plan.Size)));
            } else {
                GetFieldValue(value, no, false, true);
                null = value.IsNull();
                if (!null) {
                    textValue = value.AsAnsiString();
                    bytes = std::string_view(textValue.data(), textValue.size());
                }
            }
            AppendDistinctTextKey(Key, null ? std::string_view() : bytes);
            return;
        }
        if (doubleKeys[static_cast<std::size_t>(Column)]) {
            double real = 0;
            const std::uint8_t* record =
                keyTypes[static_cast<std::size_t>(Column)] == bftDouble ? keyRecord(Column) : nullptr;
            if (record) {
                null = IsFieldNull(record, plan.SrcFieldNo);
                if (!null) std::memcpy(&real, record + plan.SrcOffset, sizeof real);
            } else {
                GetFieldValue(value, no, false, true);
                null = value.IsNull();
                if (!null) real = value.AsDouble();
            }
            Key += null ? 'N' : 'V';
            if (null) return;
            const std::uint64_t bits = DistinctDoubleKey(real);
            Key.append(reinterpret_cast<const char*>(&bits), sizeof bits);
            return;
        }
        if (const std::uint8_t* record = keyRecord(Column)) {
            null = IsFieldNull(record, plan.SrcFieldNo);
            if (!null) number = ReadIntegerField(keyTypes[static_cast<std::size_t>(Column)], record + plan.SrcOffset);
        } else if (!ReadWholeNumber(no, number, null)) {
            GetFieldValue(value, no, false, true);
            null = value.IsNull();
            if (!null) number = value.AsInt64();
        }
        Key += null ? 'N' : 'V';
        if (!null) Key.append(reinterpret_cast<const char*>(&number), sizeof number);
    };
    bool havePrevious = false;
    // DISTINCT rows already stored, by the bytes of their values: a row whose
    // values have exactly those bytes is a repeat without asking the unique
    // index (any other row still goes to the index, which alone decides,
    // whatever its comparison of texts or numbers). Not for BLOB values,
    // whose bytes in a record are not the value. Where the keys decide
    // alone (FDistinctByKeys), a key not stored yet is a new row.
    // Its memory is the query's from one run to the next (TakeKeySet).
    const std::shared_ptr<TCVXTablePool> keyPool = FDistinctFieldCount > 0 ? FTablePool.lock() : nullptr;
    struct TKeptKeys {
        TCVXTablePool* Pool = nullptr;
        TCVXRowKeySet Set;
        ~TKeptKeys() {
            try {
                if (Pool) Pool->ReturnKeySet(std::move(Set));
            } catch (...) {
            }
        }
    } keptKeys{keyPool.get(), keyPool ? keyPool->TakeKeySet() : TCVXRowKeySet()};
    TCVXRowKeySet& storedKeys = keptKeys.Set;
    bool keyRepeats = FDistinctFieldCount > 0;
    std::string key;
    std::int64_t stored = 0;
    std::int64_t counter = 0;
    // A join whose DISTINCT reads its driving input alone passes over the
    // driving rows whose values were taken (see SetDrivingRowTaken).
    struct TDrivingRowsTaken {
        TCVXAOJoin* Join = nullptr;
        ~TDrivingRowsTaken() {
            if (Join) Join->SetDrivingRowTaken({});
        }
    } drivingRowsTaken;
    std::string drivingKey;
    if (FDistinctByKeys && FTopRowCount < 0 && FFirstRowNo < 0 && !FFilterExpr)
        if ((drivingRowsTaken.Join = dynamic_cast<TCVXAOJoin*>(this)))
            drivingRowsTaken.Join->SetDrivingRowTaken([&] {
                drivingKey.clear();
                for (std::int32_t i = 0; i < FDistinctFieldCount; ++i) appendWholeNumberKey(i, drivingKey);
                return storedKeys.Contains(drivingKey);
            });
    // The columns of a table whose view is one key of a unique index (a kept
    // look-up by key): its one row stored, the table is not asked for another.
    const auto* keyedInput = typeid(*this) == typeid(TCVXAOTableExpr) && !FRightAO && FLeftAO &&
                                     typeid(*FLeftAO) == typeid(TCVXAOTable)
                                 ? static_cast<const TCVXAOTable*>(FLeftAO.get())
                                 : nullptr;
    const bool oneRowAtMost = keyedInput && keyedInput->KeyedViewShown();
    // A join read by a computed key tells the pairs its seek already tested.
    const auto* keyedJoin = FFilterExpr && IsAOJoin() ? dynamic_cast<const TCVXAOJoin*>(this) : nullptr;
    for (First(); !Eof();) {
        ++counter;
        if (FTopRowCount >= 0 && stored >= FTopRowCount) break;
        if (FFirstRowNo >= 0 && counter < FFirstRowNo) {
            Next();
            continue;
        }
        if (keyedJoin && keyedJoin->PairMeetsFilter()) {
            ++TCVXAOJoin::KeyedPairsTakenUntested;
        } else if (FFilterExpr && !FFilterExpr->GetResult()) {
            Next();
            continue;
        }
        if (FDistinctFieldCount > 0) {
            bool allEqual = true;
            // Some column went by its bytes: the values of the row before are not all at hand.
            bool byBytes = false;
            key.clear();
            for (std::int32_t i = 0; i < FDistinctFieldCount; ++i) {
                if (FDistinctByKeys) {
                    appendWholeNumberKey(i, key);
                    continue;
                }
                const std::int32_t no = FDistinctFieldsMap[static_cast<std::size_t>(i)];
                const TCVXDataSet::TFieldBytesCopy& plan = keyPlans[static_cast<std::size_t>(i)].Plan;
                const std::uint8_t* record = keyRecord(i);
                if (record && keyRepeats) {
                    // 'N' for NULL (equal to any other NULL), else 'B', the
                    // length and the bytes; equal bytes are an equal value.
                    byBytes = true;
                    if (IsFieldNull(record, plan.SrcFieldNo)) {
                        key += 'N';
                        continue;
                    }
                    const char* bytes = reinterpret_cast<const char*>(record + plan.SrcOffset);
                    const TCVXBaseFieldType type = keyTypes[static_cast<std::size_t>(i)];
                    const auto size = static_cast<std::uint32_t>(
                        type == bftChar || type == bftVarchar
                            ? strnlen(bytes, static_cast<std::size_t>(plan.Size))
                            : static_cast<std::size_t>(plan.Size));
                    key += 'B';
                    key.append(reinterpret_cast<const char*>(&size), sizeof size);
                    key.append(bytes, size);
                    continue;
                }
                GetFieldValue(value, no, false, true);
                if (value.Compare(*previous[static_cast<std::size_t>(i)], false, false, false) != cmprEqual)
                    allEqual = false;
                previous[static_cast<std::size_t>(i)]->Assign(value, true);
                if (!keyRepeats) continue;
                if (value.IsBlobDataType()) {
                    keyRepeats = false;
                    storedKeys.Clear();
                    continue;
                }
                if (value.IsNull()) {
                    key += 'N';
                    continue;
                }
                // 'V', the value's type, its size and its bytes.
                key += 'V';
                key += static_cast<char>(value.DataType());
                const std::int32_t size = value.DataSize();
                key.append(reinterpret_cast<const char*>(&size), sizeof size);
                key.append(static_cast<const char*>(value.pData()), static_cast<std::size_t>(size));
            }
            // The row read just before is the same: a repeat (NULL equals NULL here).
            if (allEqual && havePrevious && !byBytes && !FDistinctByKeys) {
                Next();
                continue;
            }
            havePrevious = !byBytes;
            if (keyRepeats && !storedKeys.Insert(key)) {
                Next();
                continue;
            }
        }
        const auto copyField = [&](const TStoredCopy& copy, bool fromTable) {
            if (fromTable && copy.Bytes && copy.Dataset->CopyFieldBytes(copy.Plan, table)) return;
            ++ResultValuesCopied;
            if (fromTable) {
                copy.Dataset->CopyFieldValue(copy.DatasetFieldNo, directAccess, &table, copy.Dest);
                return;
            }
            CopyFieldValue(copy.Source, copy.Dest);
        };
        const auto copyFields = [&] {
            for (const TResultCopyStep& step : steps) {
                if (step.Group < 0) {
                    const TStoredCopy& copy = copies[step.Copy];
                    if (copy.Computed && direct.Table && WriteComputedColumn(copy, table)) continue;
                    copyField(copy, readsTable(copy.Dataset, copy.Input));
                    continue;
                }
                const TBytesGroup& group = groups[static_cast<std::size_t>(step.Group)];
                const bool fromTable = readsTable(group.Dataset, group.Input);
                if (fromTable && group.Dataset->CopyFieldsBytes(group.Plans.data(), group.Plans.size(), table))
                    continue;
                // An outer join's row without a partner: every column of that
                // input is NULL, which needs no value read and converted.
                if (!fromTable && nullInput(group.Input) && table.SetPlannedNulls(group.Plans.data(), group.Plans.size()))
                    continue;
                for (const std::size_t member : group.Members) copyField(copies[member], fromTable);
            }
        };
        if (direct.Table) {
            table.BeginDirectRow();
            copyFields();
            if (sortRows) {
                if (rowSize == 0) {
                    rowSize = table.DirectRowSize();
                    if (FOrderedRowLimit > 0 && rowSize > 0 &&
                        static_cast<std::uint64_t>(FOrderedRowLimit) <= SortInMemoryLimit / rowSize / 2) {
                        bound = static_cast<std::size_t>(FOrderedRowLimit);
                        gathered.reserve(2 * bound * rowSize);
                    }
                }
                if (bound == 0 && gathered.size() + rowSize > SortInMemoryLimit) stopSorting();
            }
            if (sortRows && bound > 0 && cut &&
                CompareRows(sortColumns, table.DirectRow(), gathered.data() + (bound - 1) * rowSize) >= 0) {
                Next();
                continue;
            }
            if (sortRows) {
                gathered.insert(gathered.end(), table.DirectRow(), table.DirectRow() + rowSize);
                if (++gatheredRows == 2 * bound) cutToBound();
            } else {
                table.PostDirectRow();
            }
            ++stored;
            if (oneRowAtMost) break;
            Next();
            continue;
        }
        table.Insert();
        copyFields();
        if (FDistinctFieldCount > 0 && resultTable) ++DistinctIndexChecks;
        if (FDistinctFieldCount == 0 || !resultTable || resultTable->CheckInsertConstraints()) {
            table.Post();
            ++stored;
        } else {
            table.Cancel();
        }
        if (oneRowAtMost) break;
        Next();
    }
    if (sortRows && rowSize > 0) {
        std::vector<std::uint8_t*> order(gathered.size() / rowSize);
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = gathered.data() + i * rowSize;
        SortRows(sortColumns, order);
        if (bound > 0 && order.size() > bound) order.resize(bound);
        for (std::uint8_t* row : order) table.PostDirectRow(row);
    }
    if (direct.Table) {
        direct.Table = nullptr;
        // A kept tree's result is read by the caller's cursor alone, which
        // reads the table afresh, and the table is emptied (and positioned)
        // before this dataset fills it again: its first row is not read here.
        table.EndDirectRows(!FKeepsInputs);
    }
    if (FTopRowCount >= 0) FTopRowCount = -1;
    ResultRowsWritten += static_cast<std::uint64_t>(stored);
    return sortRows;
}

void TCVXAO::FinishMaterialization(rtl::TStringList& FieldNamesList, rtl::TStringList& AliasList) {
    TCVXTable& table = *ResultDataset();
    if (HasResultOrder() && !FDistinctApplied) {
        const rtl::String index = AddResultIndex(false);
        table.SetIndexName(index);
    }
    // The stored position of every column that is kept (wanted only where
    // the links are pointed at the table below).
    std::vector<std::int32_t>& storedNo = FStoredNos;
    if (!FKeepsInputs) storedNo.assign(FFieldLinks.size(), -1);
    std::int32_t next = 0;
    for (std::size_t i = 0; i < FFieldLinks.size(); ++i) {
        if (FFieldLinks[i].IsHidden) continue;
        if (!FKeepsInputs) storedNo[i] = next;
        ++next;
    }
    // The table shows the projection: selected columns under their names.
    bool identity = FieldNamesList.Count() == next;
    for (std::int32_t i = 0; identity && i < FieldNamesList.Count(); ++i)
        identity = rtl::SameUpperCaseW(FieldNamesList[i], table.AdvFieldDefs().Items(i).Name) &&
                   (AliasList[i].empty() || AliasList[i] == FieldNamesList[i]);
    // A kept tree's top node stores rows only for the caller's cursor, which
    // shows the select list over the stored columns itself
    // (TakeResultCursor): its table stays unprojected, so that emptying it
    // for the next run need not take a projection off again. So does the top
    // node of any tree whose statement hands its result only to that cursor.
    const bool readByCallerAlone =
        (FKeepsInputs || FShownByCallersCursor) && FIsRootAO && table.Temporary() && !FSpareSignature.empty();
    if (auto* result = ResultTableOf(table); result && !identity && FieldNamesList.Count() > 0 && !readByCallerAlone) {
        result->SetProjection(FieldNamesList, AliasList);
        if (table.Temporary() && !FSpareSignature.empty()) {
            // A result table that may serve the next run as a spare keeps its
            // cursor: only the dataset is reopened over the projected fields.
            result->ApplyProjection(FieldNamesList, AliasList);
            // As a cursor opened with the projection: it survives the
            // cursor reading its definitions again.
            table.Handle()->SettingProjection = true;
        } else {
            const rtl::String index = table.IndexName();
            table.Close();
            table.SetIndexName(index);
            table.Open();
        }
    }
    // A top node kept for the next run goes on reading its inputs, which
    // stay with it, through its links.
    if (FKeepsInputs) {
        FIsMaterialized = true;
        FreeGroupingCursor();
        return;
    }
    const auto relink = [&](std::int32_t no) {
        TCVXFieldLink& link = FieldLink(no);
        link.AO = nullptr;
        link.Expr.reset();
        link.IsExpression = false;
        link.IsAggregate = false;
        link.Dataset = &table;
        // Values are read by stored position (direct access), so a projection
        // that reorders the columns still reads the right field.
        link.FieldNo = storedNo[static_cast<std::size_t>(no)];
    };
    if (FIsRootAO && FResultFieldsOrder.ItemCount() > 0) {
        for (std::int32_t j = 0; j < FResultFieldsOrder.ItemCount(); ++j) {
            const std::int32_t no = FResultFieldsOrder[j];
            const TCVXFieldLink& link = FieldLink(no);
            if (link.IsHidden)
                throw ECVXException(10314,
                                    "Cannot access hidden field: table name = %s, field name = %s, display name = "
                                    "%s, FieldNo = %d",
                                    {FTableName, link.FieldName, link.DisplayName, no});
            relink(no);
        }
    } else {
        for (std::int32_t i = 0; i < FFieldCount; ++i)
            if (!FFieldLinks[static_cast<std::size_t>(i)].IsHidden) relink(i);
    }
    FIsMaterialized = true;
    FreeGroupingCursor();
    if (FLeftInputKeeper) *FLeftInputKeeper = std::move(FLeftAO);
    FLeftAO.reset();
    FRightAO.reset();
}

void TCVXAO::ResolveIndexFieldAliases(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AliasList,
                                      rtl::TStringList& IndexFieldsList) const {
    // A name a column is stored under means that column, whatever another
    // column is shown as: the table also stores columns the select list does
    // not show (a join's m.id kept as id_1 for the order, beside a repeated
    // d.id shown as id_1).
    const auto stored = [&](const rtl::String& UpperName) {
        for (const TCVXFieldLink& link : FFieldLinks)
            if (!link.IsHidden && rtl::UpperCaseEqualsW(link.FieldName, UpperName)) return true;
        for (std::int32_t i = 0; i < FieldNamesList.Count(); ++i)
            if (rtl::UpperCaseEqualsW(FieldNamesList[i], UpperName)) return true;
        return false;
    };
    for (std::int32_t i = 0; i < AliasList.Count() && i < FieldNamesList.Count(); ++i) {
        const rtl::String alias = Upper(AliasList[i]);
        if (alias.empty() || stored(alias)) continue;
        for (std::int32_t k = 0; k < IndexFieldsList.Count(); ++k)
            if (rtl::UpperCaseEqualsW(IndexFieldsList[k], alias)) IndexFieldsList[k] = FieldNamesList[i];
    }
}

// --- Row limit and DISTINCT -----------------------------------------------------------------

void TCVXAO::SetTopRowCount(std::int64_t FirstRowNo, std::int64_t TopRowCount) {
    if (FDistinctApplied || HasResultOrder()) return;
    FTopRowCount = TopRowCount;
    FFirstRowNo = FirstRowNo < 0 ? 1 : FirstRowNo;
}

void TCVXAO::ApplyDistinct(const rtl::String& DistinctFields) {
    const std::vector<rtl::String> names = SplitNameList(DistinctFields);
    FDistinctApplied = !names.empty();
    if (names.empty()) return;
    FDistinctFields = DistinctFields;
    FDistinctFieldCount = static_cast<std::int32_t>(names.size());
    FDistinctFieldsMap.assign(names.size(), 0);
    for (std::size_t k = 0; k < names.size(); ++k) {
        for (std::int32_t i = 0; i < FFieldCount; ++i) {
            if (rtl::UpperCaseEqualsW(FFieldLinks[static_cast<std::size_t>(i)].FieldName, names[k])) {
                FDistinctFieldsMap[k] = i;
                break;
            }
        }
    }
    // DISTINCT on a join shrinks its inputs first, unless a filter or an
    // outer join's ON clause still needs rows the inputs would drop, or a
    // computed column reads input columns the join does not show (rows that
    // differ only there are not repeats).
    if (!IsAOJoin() || FFilterExpr || HasJoinCondition() || FExpressionsExists) return;
    for (TCVXAO* input : {FLeftAO.get(), FRightAO.get()}) {
        if (!input || input->IsAOTable()) continue;
        std::vector<rtl::String> shown;
        for (const TCVXFieldLink& link : FFieldLinks)
            if (link.AO == input && !link.Dataset && !link.IsExpression && !link.IsHidden)
                shown.push_back(input->FieldLink(link.FieldNo).FieldName);
        if (!shown.empty()) input->ApplyDistinct(Join(shown));
    }
}

void TCVXAO::ApplyDistinctToTable() {
    rtl::TStringList names, ascDesc, caseIns;
    if (FResultIndexFieldsList) {
        names = *FResultIndexFieldsList;
        ascDesc = *FResultIndexAscDescFieldsList;
        caseIns = *FResultIndexCaseInsFieldsList;
    }
    std::vector<rtl::String> present(names.Items().begin(), names.Items().end());
    for (const rtl::String& name : SplitNameList(FDistinctFields)) {
        if (ContainsName(present, name)) continue;
        present.push_back(name);
        names.Add(name);
        ascDesc.Add(u"ASC");
        caseIns.Add(u"CASE");
    }
    TCVXCursor* c = ResultDataset()->Handle();
    if (!c) throw ECVXException(10308, "Nil pointer occured");
    c->ApplyDistinct(names, ascDesc, caseIns);
    ResultDataset()->SetIndexName(c->IndexName());
}

bool TCVXAO::DistinctKeysDecide() const {
    if (FDistinctFieldCount <= 0 || FDistinctFieldsMap.size() != static_cast<std::size_t>(FDistinctFieldCount))
        return false;
    for (const std::int32_t no : FDistinctFieldsMap) {
        if (no < 0 || no >= FFieldCount) return false;
        const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(no)];
        if (link.IsExpression || link.IsAggregate) return false;
        // The stored field the value comes from: a join's own link to a
        // table, or the link of a table or join input. A union's links move
        // between its inputs: taken where both inputs store the column in
        // its type (a number of another type would be keyed as it reads,
        // not as the result stores it).
        const TCVXFieldLink* source = nullptr;
        if (link.Dataset) {
            if (IsAOJoin() || ColumnTypeSameInEveryInput(no)) source = &link;
        } else if (link.AO && link.AO != this && (link.AO->IsAOTable() || link.AO->IsAOJoin()) &&
                   link.FieldNo >= 0 && link.FieldNo < link.AO->FieldCount()) {
            source = &link.AO->FieldLink(link.FieldNo);
        }
        if (!source || !source->Dataset || source->IsExpression || source->IsAggregate) return false;
        std::int64_t low = 0, high = 0;
        // A single-byte text of one table: equal texts are equal bytes (the
        // order breaks every tie on the characters themselves).
        const bool text = AdvancedToBaseFieldType(source->FieldType) == bftVarchar && !IsAOJoin() && !FRightAO &&
                          link.AO && link.AO->IsAOTable();
        if (source->FieldType != link.FieldType ||
            !(GetIntegerTypeRange(AdvancedToBaseFieldType(source->FieldType), low, high) || IsDistinctDoubleKey(link) ||
              text))
            return false;
    }
    return true;
}

// --- Result order ---------------------------------------------------------------------------

void TCVXAO::SetIndex(const rtl::String& IndexFieldNames, const rtl::String& DescFields,
                      const rtl::String& CaseInsensitiveFields) {
    FreeResultIndexLists();
    CreateResultIndexLists(false);
    ParseSortSpec(IndexFieldNames, DescFields, CaseInsensitiveFields, *FResultIndexFieldsList,
                  *FResultIndexAscDescFieldsList, *FResultIndexCaseInsFieldsList);
    if (FDistinctApplied) ApplyDistinct(FDistinctFields);
}

void TCVXAO::MoveResultOrderTo(TCVXAO& Target) {
    if (!HasResultOrder()) return;
    Target.FResultIndexFieldsList = std::move(FResultIndexFieldsList);
    Target.FResultIndexAscDescFieldsList = std::move(FResultIndexAscDescFieldsList);
    Target.FResultIndexCaseInsFieldsList = std::move(FResultIndexCaseInsFieldsList);
    FreeResultIndexLists();
}

void TCVXAO::ParseSortSpec(const rtl::String& IndexFieldNames, const rtl::String& DescFields,
                           const rtl::String& CaseInsensitiveFields, rtl::TStringList& FieldNamesList,
                           rtl::TStringList& AscDescList, rtl::TStringList& CaseInsList) {
    FieldNamesList.Clear();
    AscDescList.Clear();
    CaseInsList.Clear();
    const std::vector<rtl::String> desc = SplitNameList(DescFields);
    const std::vector<rtl::String> caseIns = SplitNameList(CaseInsensitiveFields);
    for (const rtl::String& name : SplitNameList(IndexFieldNames)) {
        FieldNamesList.Add(name);
        AscDescList.Add(ContainsName(desc, name) ? u"DESC" : u"ASC");
        CaseInsList.Add(ContainsName(caseIns, name) ? u"NO_CASE" : u"CASE");
    }
}

void TCVXAO::FormatSortSpec(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                            const rtl::TStringList& CaseInsList, rtl::String& IndexFieldNames,
                            rtl::String& DescFields, rtl::String& CaseInsFields) {
    std::vector<rtl::String> all, desc, caseIns;
    for (std::int32_t i = 0; i < FieldNamesList.Count(); ++i) {
        all.push_back(FieldNamesList[i]);
        if (i < AscDescList.Count() && AscDescList[i] == u"DESC") desc.push_back(FieldNamesList[i]);
        if (i < CaseInsList.Count() && CaseInsList[i] == u"NO_CASE") caseIns.push_back(FieldNamesList[i]);
    }
    IndexFieldNames = Join(all);
    DescFields = Join(desc);
    CaseInsFields = Join(caseIns);
}

rtl::String TCVXAO::AddResultIndex(bool AsDefinition) {
    rtl::String fields, desc, caseIns;
    FormatSortSpec(*FResultIndexFieldsList, *FResultIndexAscDescFieldsList, *FResultIndexCaseInsFieldsList, fields,
                   desc, caseIns);
    const rtl::String name = rtl::Utf8ToUtf16(MakeUniqueName("TEMPORARY_INDEX_"));
    if (AsDefinition)
        ResultDataset()->AdvIndexDefs().Add(name, fields, 0, false, desc, caseIns);
    else
        ResultDataset()->AddIndex(name, fields, 0, desc, caseIns);
    return name;
}

void TCVXAO::ApplyResultIndex(bool FreeLists) {
    TCVXTable* const table = ResultDataset();
    if (HasResultOrder() && table->IndexName().empty() && table->Handle()) {
        bool created = false;
        const rtl::String index = table->Handle()->FindOrCreateIndex(
            *FResultIndexFieldsList, *FResultIndexAscDescFieldsList, *FResultIndexCaseInsFieldsList, created);
        if (created) ++ResultIndexesMade;
        table->SetIndexName(index);
        if (FreeLists) FreeResultIndexLists();
    }
}

void TCVXAO::CreateResultIndexLists(bool Clear) {
    for (auto* list : {&FResultIndexFieldsList, &FResultIndexAscDescFieldsList, &FResultIndexCaseInsFieldsList}) {
        if (!*list)
            *list = std::make_unique<rtl::TStringList>();
        else if (Clear)
            (*list)->Clear();
    }
}

void TCVXAO::FreeResultIndexLists() {
    FResultIndexFieldsList.reset();
    FResultIndexAscDescFieldsList.reset();
    FResultIndexCaseInsFieldsList.reset();
}

}  // namespace dbengine
