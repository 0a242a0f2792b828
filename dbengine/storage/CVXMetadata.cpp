/*
 * Holds table metadata (fields, indexes, constraints and the lists that own them), copies it
 * between lists and turns it into a byte stream and back. Every stored value goes through small
 * Put and Get helpers carrying a numeric code for that value and direction. The stream has no
 * field tags or names, so a load must read exactly the sequence, widths and conditions its save
 * used. Definitions write their common part first and then their own, and lists write a count
 * ahead of their items. Default values of fields also pass through a replaceable expression engine
 * shared by the whole process.
 */
#include "dbengine/storage/CVXMetadata.h"

#include <algorithm>
#include <type_traits>
#include <typeinfo>

#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXTypesRoutines.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

// --- the null expression engine ---------------------------------------------------

class TNullExpressionEngine : public ICVXExpressionEngine {
public:
    // Answering false here keeps RebuildDefaultExpression from ever asking this engine to parse,
    // so without an installed engine a default value stays a plain value with no expression.
    bool IsDefaultValueExpression(const TCVXVariant&) override { return false; }
    std::unique_ptr<ICVXExpression> ParseDefaultValueExpression(const TCVXVariant&) override { return nullptr; }
};

// The engine is built on the first call, so it is ready even if a definition is created while
// other statics are still being initialised.
TNullExpressionEngine& NullEngine() {
    static TNullExpressionEngine engine;
    return engine;
}
// Returns a reference to the pointer itself, which lets SetExpressionEngine replace it and
// ExpressionEngine read it through one place.
ICVXExpressionEngine*& CurrentEngine() {
    static ICVXExpressionEngine* engine = nullptr;
    return engine;
}

// --- checked fields -----------------------------------------------------------------

template <class T>
void Put(rtl::TStream& s, T v, std::int32_t code) {
    // An enum goes out as its underlying type, so that type fixes the width in the stream. Callers
    // that write Put<std::uint8_t> convert the value first and get one byte whatever the enum is
    // declared as.
    if constexpr (std::is_enum_v<T>) WriteValueChecked(s, static_cast<std::underlying_type_t<T>>(v), code);
    else WriteValueChecked(s, v, code);
}
// Mirror of Put: T alone decides how many bytes are consumed, so it has to match the type used
// when writing. An enum is cast without a range check; callers that need one read the raw byte and
// test it first.
template <class T>
T Get(rtl::TStream& s, std::int32_t code) {
    if constexpr (std::is_enum_v<T>) return static_cast<T>(ReadValueChecked<std::underlying_type_t<T>>(s, code));
    else return ReadValueChecked<T>(s, code);
}
void PutBool(rtl::TStream& s, bool v, std::int32_t code) { Put<std::uint8_t>(s, v ? 1 : 0, code); }
// Any non-zero byte reads as true, though PutBool writes just 0 or 1.
bool GetBool(rtl::TStream& s, std::int32_t code) { return Get<std::uint8_t>(s, code) != 0; }

// Raised when a value was read in full but cannot be right. The code is the one used to read that
// value, so the message points at the same place as a failed read would.
[[noreturn]] void BadStoredValue(std::int32_t code, std::int64_t value) {
    throw ECVXException(code, "Invalid stored value = %d", {value});
}

// Copies at most max bytes; a shorter text is copied whole. Longer names are cut silently rather
// than refused.
rtl::AnsiString Cut(std::string_view s, std::size_t max) { return rtl::AnsiString(s.substr(0, std::min(s.size(), max))); }

// A short string: one length byte L, then L bytes.
void PutShortString(rtl::TStream& s, const rtl::AnsiString& v, std::int32_t lenCode, std::int32_t bytesCode) {
    // The cut comes before the narrowing cast: a length above the limit would otherwise lose its
    // high bits and announce fewer bytes than intended.
    const auto n = static_cast<std::uint8_t>(std::min(v.size(), kShortStringMax));
    Put(s, n, lenCode);
    if (n > 0) WriteStreamChecked(v.data(), n, s, bytesCode);
}
rtl::AnsiString GetShortString(rtl::TStream& s, std::int32_t lenCode, std::int32_t bytesCode) {
    const auto n = Get<std::uint8_t>(s, lenCode);
    rtl::AnsiString v(n, '\0');
    // An empty string is the length byte alone, so nothing more is read; PutShortString skips the
    // write in the same case.
    if (n > 0) ReadStreamChecked(v.data(), n, s, bytesCode);
    return v;
}

// One byte n = L + 1, then n bytes: the length byte L and L characters. L is
// at most 254, so n never wraps to 0.
void PutCountedName1(rtl::TStream& s, const rtl::AnsiString& v, std::int32_t nCode, std::int32_t bytesCode) {
    const std::size_t len = std::min(v.size(), kConstraintColumnNameMax);
    const auto n = static_cast<std::uint8_t>(len + 1);
    Put(s, n, nCode);
    // The length is stored twice, once as n and once inside the counted bytes. "ABC" gives n = 4
    // followed by 3, 'A', 'B', 'C', and an empty name gives n = 1 followed by 0.
    std::string raw(1, static_cast<char>(len));
    raw.append(v, 0, len);
    WriteStreamChecked(raw.data(), n, s, bytesCode);
}
rtl::AnsiString GetCountedName1(rtl::TStream& s, std::int32_t nCode, std::int32_t bytesCode) {
    const auto n = Get<std::uint8_t>(s, nCode);
    // Even an empty name has its length byte, so 0 never comes from PutCountedName1. It must stop
    // here because raw[0] and n - 1 below both need at least one byte.
    if (n == 0) BadStoredValue(nCode, 0);
    std::string raw(n, '\0');
    ReadStreamChecked(raw.data(), n, s, bytesCode);
    // The inner length is held to the bytes really read. With n = 4 and an inner length of 9, the
    // result is the 3 characters present; with an inner length of 2, the last byte is ignored.
    const std::size_t len = std::min<std::size_t>(static_cast<std::uint8_t>(raw[0]), n - 1u);
    return raw.substr(1, len);
}

// Four bytes n = L + 1, then n bytes: the length byte L and L characters.
void PutCountedName4(rtl::TStream& s, const rtl::AnsiString& v, std::int32_t nCode, std::int32_t bytesCode) {
    // Same double length as PutCountedName1, but the four-byte count leaves room for a full 255
    // characters, where n is 256 and would not fit in one byte.
    const std::size_t len = std::min(v.size(), kShortStringMax);
    const auto n = static_cast<std::int32_t>(len + 1);
    Put(s, n, nCode);
    std::string raw(1, static_cast<char>(len));
    raw.append(v, 0, len);
    WriteStreamChecked(raw.data(), n, s, bytesCode);
}
rtl::AnsiString GetCountedName4(rtl::TStream& s, std::int32_t nCode, std::int32_t bytesCode) {
    const auto n = Get<std::int32_t>(s, nCode);
    // A length byte and at most 255 characters: anything else is damage, and
    // must not decide how much is allocated.
    if (n < 1 || n > static_cast<std::int32_t>(kShortStringMax) + 1) BadStoredValue(nCode, n);
    std::string raw(static_cast<std::size_t>(n), '\0');
    ReadStreamChecked(raw.data(), n, s, bytesCode);
    // As in GetCountedName1, the smaller of the inner length and n - 1 wins, so the substring
    // stays within what was read.
    const std::size_t len = std::min<std::size_t>(static_cast<std::uint8_t>(raw[0]), static_cast<std::size_t>(n - 1));
    return raw.substr(1, len);
}

[[noreturn]] void ListIndexError(std::int64_t index) {
    throw rtl::Exception("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

// Never returns a null engine: with nothing installed, callers get the null engine and need no
// test of their own.
ICVXExpressionEngine& ExpressionEngine() {
    ICVXExpressionEngine* e = CurrentEngine();
    return e ? *e : NullEngine();
}
// The pointer is kept and not owned, so the engine must outlive its use here. Passing null goes
// back to the null engine. Fields that already hold a parsed expression are not parsed again; they
// keep the one made by the earlier engine until their default value is next set or loaded.
void SetExpressionEngine(ICVXExpressionEngine* Engine) { CurrentEngine() = Engine; }

// --- TCVXMetaObjectDef ---------------------------------------------------------

void TCVXMetaObjectDef::SetName(std::string_view Value) { FName = Cut(Value, kShortStringMax); }

// Copies the schema name and id as well, which the stream form of a definition does not carry.
void TCVXMetaObjectDef::Assign(const TCVXMetaObjectDef& Source) {
    FName = Source.FName;
    ObjectID = Source.ObjectID;
    SchemaName = Source.SchemaName;
    SchemaID = Source.SchemaID;
}

// Only the name and the object id are stored. After a load, SchemaName and SchemaID still hold
// what they held before, so whoever needs them must fill them in.
void TCVXMetaObjectDef::SaveToStream(rtl::TStream& Stream) const {
    PutShortString(Stream, FName, 10164, 10165);
    Put(Stream, ObjectID, 10168);
}

void TCVXMetaObjectDef::LoadFromStream(rtl::TStream& Stream) {
    FName = GetShortString(Stream, 10166, 10167);
    ObjectID = Get<std::int32_t>(Stream, 10169);
}

// --- TCVXFieldDef ------------------------------------------------------------------

TCVXFieldDef::TCVXFieldDef() = default;
TCVXFieldDef::~TCVXFieldDef() = default;

// Keeps FDefaultValueExpr in step with FDefaultValue and has to run after every change of the
// value. The old expression is dropped first, so a value that is no expression, or a parse that
// throws, leaves none behind instead of a stale one.
void TCVXFieldDef::RebuildDefaultExpression() {
    FDefaultValueExpr.reset();
    ICVXExpressionEngine& engine = ExpressionEngine();
    if (engine.IsDefaultValueExpression(FDefaultValue))
        FDefaultValueExpr = engine.ParseDefaultValueExpression(FDefaultValue);
}

void TCVXFieldDef::SetDefaultValue(const TCVXVariant& Value) {
    FDefaultValue.Assign(Value, true);
    RebuildDefaultExpression();
}

void TCVXFieldDef::Assign(const TCVXMetaObjectDef& Source) {
    // Every list copy of a cursor's definitions comes here once a field: a
    // definition of exactly this class is taken without the search of the
    // class tree, any other kind as before (a foreign one raises).
    const auto& s = typeid(Source) == typeid(TCVXFieldDef) ? static_cast<const TCVXFieldDef&>(Source)
                                                           : dynamic_cast<const TCVXFieldDef&>(Source);
    TCVXMetaObjectDef::Assign(s);
    BaseFieldType = s.BaseFieldType;
    AdvancedFieldType = s.AdvancedFieldType;
    FieldSize = s.FieldSize;
    DiskDataSize = s.DiskDataSize;
    MemoryDataSize = s.MemoryDataSize;
    DiskOffset = s.DiskOffset;
    MemoryOffset = s.MemoryOffset;
    // Goes through the setter so that the copy parses an expression of its own; the source keeps
    // ownership of the one it has.
    SetDefaultValue(s.FDefaultValue);
    BLOBCompressionAlgorithm = s.BLOBCompressionAlgorithm;
    BLOBCompressionMode = s.BLOBCompressionMode;
    BLOBBlockSize = s.BLOBBlockSize;
    AutoincIncrement = s.AutoincIncrement;
    AutoincInitialValue = s.AutoincInitialValue;
    AutoincMinValue = s.AutoincMinValue;
    AutoincMaxValue = s.AutoincMaxValue;
    AutoincCycled = s.AutoincCycled;
}

// Must run after any change of BaseFieldType or FieldSize. A BLOB field takes 6 bytes in the disk
// record, whatever its size in memory; for other types both sizes are equal. Offsets are not
// touched, so the owning list needs RecalcFieldOffsets afterwards.
void TCVXFieldDef::RecalcDataSizes() {
    MemoryDataSize = GetDataSize(BaseFieldType, FieldSize);
    DiskDataSize = IsBLOBFieldType(BaseFieldType) ? 6 : MemoryDataSize;
}

// The caller gives the advanced type and the base type is derived from it; the other overload goes
// the opposite way. An advanced type without a base type raises before the sizes are recomputed.
void TCVXFieldDef::SetFieldDefDataType(TCVXAdvancedFieldType AdvancedType, std::int32_t Size) {
    AdvancedFieldType = AdvancedType;
    BaseFieldType = AdvancedToBaseFieldType(AdvancedType);
    if (BaseFieldType == bftUnknown)
        throw ECVXException(30007, "Unsupported data type '%s'", {AdvancedFieldTypeToSQLName(AdvancedType)});
    FieldSize = Size;
    RecalcDataSizes();
}

void TCVXFieldDef::SetFieldDefDataType(TCVXBaseFieldType BaseType, std::int32_t Size) {
    BaseFieldType = BaseType;
    FieldSize = Size;
    AdvancedFieldType = BaseToAdvancedFieldType(BaseType);
    if (AdvancedFieldType == aftUnknown)
        throw ECVXException(30008, "Unsupported data type '%s'", {BaseFieldTypeToSQLName(BaseType)});
    RecalcDataSizes();
}

void TCVXFieldDef::SaveToStream(rtl::TStream& Stream) const {
    TCVXMetaObjectDef::SaveToStream(Stream);
    Put<std::uint8_t>(Stream, BaseFieldType, 10170);
    Put<std::uint8_t>(Stream, AdvancedFieldType, 10171);
    Put(Stream, FieldSize, 10172);
    // The BLOB settings are present for BLOB types only. The base type written above tells the
    // loader whether to expect them, so it has to come first in the stream.
    if (IsBLOBFieldType(BaseFieldType)) {
        Put<std::uint8_t>(Stream, BLOBCompressionAlgorithm, 10175);
        Put(Stream, BLOBCompressionMode, 10176);
        Put(Stream, BLOBBlockSize, 10177);
    }
    // The autoincrement values are written for every field, whatever its type, so this part of the
    // layout needs no condition on loading.
    Put(Stream, AutoincIncrement, 30412);
    Put(Stream, AutoincInitialValue, 30413);
    Put(Stream, AutoincMinValue, 30414);
    Put(Stream, AutoincMaxValue, 30415);
    PutBool(Stream, AutoincCycled, 30416);
    FDefaultValue.SaveToStream(Stream);
}

void TCVXFieldDef::LoadFromStream(rtl::TStream& Stream) {
    TCVXMetaObjectDef::LoadFromStream(Stream);
    const auto base = Get<std::uint8_t>(Stream, 10187);
    // Checked before the cast because the type decides whether the BLOB settings follow and how
    // large the field is. A wrong type would shift every later read.
    if (base > bftBFile) BadStoredValue(10187, base);
    BaseFieldType = static_cast<TCVXBaseFieldType>(base);
    AdvancedFieldType = static_cast<TCVXAdvancedFieldType>(Get<std::uint8_t>(Stream, 10188));
    FieldSize = Get<std::int32_t>(Stream, 10189);
    // FieldSize feeds GetDataSize through RecalcDataSizes, so a negative value is stopped before
    // it can reach record sizes and offsets.
    if (FieldSize < 0) BadStoredValue(10189, FieldSize);
    // For other types nothing is read and the three BLOB members keep the values they had.
    if (IsBLOBFieldType(BaseFieldType)) {
        const auto algorithm = Get<std::uint8_t>(Stream, 10192);
        if (algorithm > acaPPM) BadStoredValue(10192, algorithm);
        BLOBCompressionAlgorithm = static_cast<TCVXCompressionAlgorithm>(algorithm);
        BLOBCompressionMode = Get<std::uint8_t>(Stream, 10193);
        BLOBBlockSize = Get<std::int32_t>(Stream, 10194);
    }
    AutoincIncrement = Get<std::int64_t>(Stream, 30407);
    AutoincInitialValue = Get<std::int64_t>(Stream, 30408);
    AutoincMinValue = Get<std::int64_t>(Stream, 30409);
    AutoincMaxValue = Get<std::int64_t>(Stream, 30410);
    AutoincCycled = GetBool(Stream, 30411);
    FDefaultValue.LoadFromStream(Stream);
    // Neither the parsed expression nor the data sizes are in the stream; both are derived again
    // from what was just read. The expression therefore comes from the engine installed at load
    // time.
    RebuildDefaultExpression();
    RecalcDataSizes();
}

// --- TCVXIndexColumn / TCVXIndexDef -----------------------------------------------

void TCVXIndexColumn::SaveToStream(rtl::TStream& Stream) const {
    // Column names are Unicode in memory but are stored as ANSI short strings, so they are
    // converted on the way out and back again in LoadFromStream.
    PutShortString(Stream, rtl::UnicodeToAnsi(FieldName), 10354, 10355);
    PutBool(Stream, Descending, 10356);
    PutBool(Stream, CaseInsensitive, 10357);
    Put(Stream, MaxIndexedSize, 20169);
}

void TCVXIndexColumn::LoadFromStream(rtl::TStream& Stream) {
    FieldName = rtl::AnsiToUnicode(GetShortString(Stream, 10358, 10359));
    Descending = GetBool(Stream, 10360);
    CaseInsensitive = GetBool(Stream, 10361);
    MaxIndexedSize = Get<std::int32_t>(Stream, 20168);
}

void TCVXIndexDef::Assign(const TCVXMetaObjectDef& Source) {
    // A source of another kind raises std::bad_cast here, before any member of this definition has
    // changed.
    const auto& s = dynamic_cast<const TCVXIndexDef&>(Source);
    TCVXMetaObjectDef::Assign(s);
    IndexType = s.IndexType;
    Unique = s.Unique;
    Primary = s.Primary;
    RootPageNo = s.RootPageNo;
    FColumns = s.FColumns;
    Temporary = s.Temporary;
    SessionID = s.SessionID;
    TableState = s.TableState;
    NeedRebuild = s.NeedRebuild;
}

void TCVXIndexDef::SetColumnCount(std::int32_t Value) {
    // Refused before the cast to an unsigned size, where -1 would become an enormous count.
    // Growing adds default columns at the end; shrinking drops the last ones.
    if (Value < 0) ListIndexError(Value);
    FColumns.resize(static_cast<std::size_t>(Value));
}

TCVXIndexColumn& TCVXIndexDef::GetIndexColumn(std::int32_t Index) {
    if (Index < 0 || Index >= ColumnCount()) ListIndexError(Index);
    return FColumns[static_cast<std::size_t>(Index)];
}
const TCVXIndexColumn& TCVXIndexDef::GetIndexColumn(std::int32_t Index) const {
    if (Index < 0 || Index >= ColumnCount()) ListIndexError(Index);
    return FColumns[static_cast<std::size_t>(Index)];
}

// Builds the columns from three parallel lists, entry i of each describing column i. Both length
// checks come before the resize, so a mismatch leaves the index as it was. Column settings are
// overwritten, while the index name, type and flags are untouched.
void TCVXIndexDef::AssignByNames(const rtl::TStringList& FieldNames, const rtl::TStringList& AscDescList,
                                 const rtl::TStringList& CaseSensitivityList) {
    constexpr const char* text = "Error - different list lengths. L1 = %d, L2 = %d";
    if (FieldNames.Count() != AscDescList.Count())
        throw ECVXException(10278, text, {FieldNames.Count(), AscDescList.Count()});
    if (FieldNames.Count() != CaseSensitivityList.Count())
        throw ECVXException(10279, text, {FieldNames.Count(), CaseSensitivityList.Count()});
    SetColumnCount(FieldNames.Count());
    for (std::int32_t i = 0; i < FieldNames.Count(); ++i) {
        TCVXIndexColumn& c = FColumns[static_cast<std::size_t>(i)];
        c.FieldName = FieldNames[i];
        // The comparison is exact: only "DESC" in capitals gives a descending column, and any
        // other text means ascending. "NO_CASE" below works the same way, with case-sensitive as
        // the fallback.
        c.Descending = AscDescList[i] == u"DESC";
        c.CaseInsensitive = CaseSensitivityList[i] == u"NO_CASE";
        c.MaxIndexedSize = 20;
    }
}

void TCVXIndexDef::SaveToStream(rtl::TStream& Stream) const {
    TCVXMetaObjectDef::SaveToStream(Stream);
    Put<std::uint8_t>(Stream, IndexType, 10344);
    PutBool(Stream, Unique, 10345);
    PutBool(Stream, Primary, 10346);
    // The column count precedes the root page number, and the columns themselves follow both.
    // Temporary, SessionID, TableState and NeedRebuild are not stored.
    Put(Stream, ColumnCount(), 10347);
    Put(Stream, RootPageNo, 10348);
    for (const TCVXIndexColumn& c : FColumns) c.SaveToStream(Stream);
}

void TCVXIndexDef::LoadFromStream(rtl::TStream& Stream) {
    TCVXMetaObjectDef::LoadFromStream(Stream);
    IndexType = static_cast<TCVXIndexType>(Get<std::uint8_t>(Stream, 10349));
    Unique = GetBool(Stream, 10350);
    Primary = GetBool(Stream, 10351);
    const auto count = Get<std::int32_t>(Stream, 10352);
    RootPageNo = Get<std::int32_t>(Stream, 10353);
    if (count < 0) BadStoredValue(10352, count);
    // Temporary indexes are left out when an index list is saved, so one that comes from a stream
    // is a permanent one.
    Temporary = false;
    // Columns are made as they are read, so a damaged count costs nothing
    // before the stream runs out (and fails with the field's own code).
    FColumns.clear();
    for (std::int32_t i = 0; i < count; ++i) {
        TCVXIndexColumn c;
        c.LoadFromStream(Stream);
        FColumns.push_back(std::move(c));
    }
}

// --- constraints --------------------------------------------------------------------

void TCVXConstraintDef::Assign(const TCVXMetaObjectDef& Source) {
    TCVXMetaObjectDef::Assign(Source);
    ConstraintType = dynamic_cast<const TCVXConstraintDef&>(Source).ConstraintType;
}

// Cuts at the same limit as PutCountedName1, so a name set here is later stored without losing
// more characters. The table and column setters do likewise.
void TCVXConstraintDefNotNull::SetTableSchemaName(std::string_view Value) {
    FTableSchemaName = Cut(Value, kConstraintColumnNameMax);
}
void TCVXConstraintDefNotNull::SetTableName(std::string_view Value) { FTableName = Cut(Value, kConstraintColumnNameMax); }
void TCVXConstraintDefNotNull::SetColumnName(std::string_view Value) {
    FColumnName = Cut(Value, kConstraintColumnNameMax);
}

// Sets the inherited SchemaName, not FTableSchemaName, which has its own setter. The parameter
// hides the member of the same name, hence the explicit this. The names have different limits: the
// column and table names stop at kConstraintColumnNameMax, the schema name at kShortStringMax.
void TCVXConstraintDefNotNull::SetNames(std::string_view ColumnName, std::string_view TableName,
                                        const rtl::String& SchemaName) {
    SetColumnName(ColumnName);
    SetTableName(TableName);
    this->SchemaName = SchemaName.substr(0, std::min<std::size_t>(SchemaName.size(), kShortStringMax));
}

void TCVXConstraintDefNotNull::Assign(const TCVXMetaObjectDef& Source) {
    const auto& s = dynamic_cast<const TCVXConstraintDefNotNull&>(Source);
    TCVXConstraintDef::Assign(s);
    FTableSchemaName = s.FTableSchemaName;
    TableSchemaObjectID = s.TableSchemaObjectID;
    FTableName = s.FTableName;
    TableObjectID = s.TableObjectID;
    FColumnName = s.FColumnName;
    ColumnObjectID = s.ColumnObjectID;
}

// Common layout of the not-null and check constraints: name and object id, then three ids, then
// three names. The codes come from the caller so that each kind reports its own. The constraint
// type is not written here; the list stores it ahead of the definition.
void TCVXConstraintDefNotNull::SaveNamesAndIds(rtl::TStream& Stream, const TCodes& c) const {
    TCVXMetaObjectDef::SaveToStream(Stream);
    Put(Stream, TableSchemaObjectID, c.SchemaId);
    Put(Stream, TableObjectID, c.TableId);
    Put(Stream, ColumnObjectID, c.ColumnId);
    PutCountedName1(Stream, FTableSchemaName, c.SchemaN, c.SchemaBytes);
    PutCountedName1(Stream, FTableName, c.TableN, c.TableBytes);
    PutCountedName1(Stream, FColumnName, c.ColumnN, c.ColumnBytes);
}

void TCVXConstraintDefNotNull::LoadNamesAndIds(rtl::TStream& Stream, const TCodes& c) {
    TCVXMetaObjectDef::LoadFromStream(Stream);
    TableSchemaObjectID = Get<std::int32_t>(Stream, c.SchemaId);
    TableObjectID = Get<std::int32_t>(Stream, c.TableId);
    ColumnObjectID = Get<std::int32_t>(Stream, c.ColumnId);
    FTableSchemaName = GetCountedName1(Stream, c.SchemaN, c.SchemaBytes);
    FTableName = GetCountedName1(Stream, c.TableN, c.TableBytes);
    FColumnName = GetCountedName1(Stream, c.ColumnN, c.ColumnBytes);
}

void TCVXConstraintDefNotNull::SaveToStream(rtl::TStream& Stream) const {
    // The codes fill TCodes by position, so their order must follow its members. The loader passes
    // a separate set, which tells a failed write from a failed read.
    SaveNamesAndIds(Stream, {10240, 10241, 10242, 10243, 10244, 10245, 10246, 10247, 10248});
}
void TCVXConstraintDefNotNull::LoadFromStream(rtl::TStream& Stream) {
    LoadNamesAndIds(Stream, {10249, 10250, 10251, 10252, 10253, 10254, 10255, 10256, 10257});
}

TCVXConstraintDefCheck::TCVXConstraintDefCheck() { ConstraintType = ctCheck; }
TCVXConstraintDefCheck::~TCVXConstraintDefCheck() = default;

void TCVXConstraintDefCheck::Assign(const TCVXMetaObjectDef& Source) {
    const auto& s = dynamic_cast<const TCVXConstraintDefCheck&>(Source);
    TCVXConstraintDefNotNull::Assign(s);
    FMinValue.Assign(s.FMinValue, true);
    FMaxValue.Assign(s.FMaxValue, true);
}

void TCVXConstraintDefCheck::SaveToStream(rtl::TStream& Stream) const {
    // The shared part is written with this kind's own codes; the two limits follow, minimum first,
    // and LoadFromStream reads them in that order.
    SaveNamesAndIds(Stream, {10227, 10228, 10229, 10221, 10222, 10223, 10224, 10225, 10226});
    FMinValue.SaveToStream(Stream);
    FMaxValue.SaveToStream(Stream);
}
void TCVXConstraintDefCheck::LoadFromStream(rtl::TStream& Stream) {
    LoadNamesAndIds(Stream, {10230, 10231, 10232, 10233, 10234, 10235, 10236, 10237, 10238});
    FMinValue.LoadFromStream(Stream);
    FMaxValue.LoadFromStream(Stream);
}

void TCVXConstraintDefUnique::Assign(const TCVXMetaObjectDef& Source) {
    const auto& s = dynamic_cast<const TCVXConstraintDefUnique&>(Source);
    TCVXConstraintDef::Assign(s);
    Columns = s.Columns;
    TableSchemaName = s.TableSchemaName;
    TableSchemaObjectID = s.TableSchemaObjectID;
    TableName = s.TableName;
    TableObjectID = s.TableObjectID;
    IndexName = s.IndexName;
    IndexObjectID = s.IndexObjectID;
}

// Uses the four-byte name form, unlike the not-null and check constraints, so the two layouts
// cannot be read by each other's loader. The index name and id tie the constraint to its index.
void TCVXConstraintDefUnique::SaveToStream(rtl::TStream& Stream) const {
    TCVXMetaObjectDef::SaveToStream(Stream);
    Put(Stream, TableSchemaObjectID, 30313);
    Put(Stream, TableObjectID, 30314);
    Put(Stream, IndexObjectID, 30318);
    PutCountedName4(Stream, TableSchemaName, 30315, 30316);
    PutCountedName4(Stream, TableName, 30317, 30318);
    PutCountedName4(Stream, IndexName, 30323, 30324);
    // The column count must come right before the columns, as it is all that tells the loader
    // where the definition ends.
    Put(Stream, static_cast<std::int32_t>(Columns.size()), 30319);
    for (const TCVXConstraintColumn& c : Columns) {
        Put(Stream, c.ColumnObjectID, 30320);
        PutCountedName4(Stream, c.ColumnName, 30321, 30322);
    }
}

void TCVXConstraintDefUnique::LoadFromStream(rtl::TStream& Stream) {
    TCVXMetaObjectDef::LoadFromStream(Stream);
    TableSchemaObjectID = Get<std::int32_t>(Stream, 30303);
    TableObjectID = Get<std::int32_t>(Stream, 30304);
    IndexObjectID = Get<std::int32_t>(Stream, 30317);
    TableSchemaName = GetCountedName4(Stream, 30305, 30306);
    TableName = GetCountedName4(Stream, 30307, 30308);
    IndexName = GetCountedName4(Stream, 30321, 30322);
    const auto count = Get<std::int32_t>(Stream, 30309);
    if (count < 0) BadStoredValue(30309, count);
    // Old columns are dropped and new ones are appended one by one as they are read, so the stored
    // count never sizes an allocation by itself.
    Columns.clear();
    for (std::int32_t i = 0; i < count; ++i) {
        TCVXConstraintColumn c;
        c.ColumnObjectID = Get<std::int32_t>(Stream, 30310);
        c.ColumnName = GetCountedName4(Stream, 30311, 30312);
        Columns.push_back(std::move(c));
    }
}

// --- TCVXMetaObjectDefs ---------------------------------------------------------------

void TCVXMetaObjectDefs::InternalAdd(std::unique_ptr<TCVXMetaObjectDef> Def) { FItems.push_back(std::move(Def)); }

// The base list does not know which class its items have. Lists that use InternalAddCreated or the
// base LoadFromStream must override this; otherwise the first item raises.
std::unique_ptr<TCVXMetaObjectDef> TCVXMetaObjectDefs::NewDef() const {
    throw ECVXException(30339, "The method '%s' not overrided in class '%s'",
                        {"InternalAddCreated", "TCVXMetaObjectDefs"});
}

// The list owns the new definition. The reference stays good when the list grows, because only the
// pointers move, but not after the item is deleted, replaced or cleared.
TCVXMetaObjectDef& TCVXMetaObjectDefs::InternalAddCreated() {
    FItems.push_back(NewDef());
    return *FItems.back();
}

// Empties the list before reading, so a failed load does not leave the earlier items in place.
// LoadedItemCount records what the stream announced, which differs from GetCount() while items are
// still being read or if reading stops early.
std::int32_t TCVXMetaObjectDefs::BeginLoad(rtl::TStream& Stream, std::int32_t ReadCode) {
    Clear();
    LoadedItemCount = Get<std::int32_t>(Stream, ReadCode);
    return LoadedItemCount;
}

void TCVXMetaObjectDefs::LoadFromStream(rtl::TStream& Stream) {
    const std::int32_t count = BeginLoad(Stream, 10159);
    for (std::int32_t i = 0; i < count; ++i) {
        // An item joins the list only after it has been read in full, so an exception leaves just
        // the complete ones before it.
        auto d = NewDef();
        d->LoadFromStream(Stream);
        FItems.push_back(std::move(d));
    }
}

void TCVXMetaObjectDefs::SaveToStream(rtl::TStream& Stream) const {
    Put(Stream, GetCount(), 10158);
    for (const auto& d : FItems) d->SaveToStream(Stream);
}

void TCVXMetaObjectDefs::Assign(const TCVXMetaObjectDefs& Source) {
    // Without this test Clear would destroy the very items about to be copied.
    if (&Source == this) return;
    Clear();
    for (const auto& d : Source.FItems) {
        // The search runs over the items copied so far, ignoring case, so "Id" followed by "ID" in
        // the source raises. The list then keeps the items copied before the duplicate; the old
        // content is already gone.
        if (GetDefNumberByName(d->Name()) != -1)
            throw ECVXException(10424, "Duplicate field name %s", {rtl::AnsiToUnicode(d->Name())});
        InternalAddCreated().Assign(*d);
    }
}

void TCVXMetaObjectDefs::Delete(std::int32_t Index) {
    if (Index < 0 || Index >= GetCount()) ListIndexError(Index);
    FItems.erase(FItems.begin() + Index);
}

void TCVXMetaObjectDefs::Insert(std::int32_t Index, std::unique_ptr<TCVXMetaObjectDef> Def) {
    // Index may equal GetCount(), which appends; Delete and SetDef accept existing positions only.
    if (Index < 0 || Index > GetCount()) ListIndexError(Index);
    FItems.insert(FItems.begin() + Index, std::move(Def));
}

// NewIndex is the position the item has once the move is done, counted after its removal. Moving 0
// to 2 in A, B, C, D first leaves B, C, D and then gives B, C, A, D. The last valid NewIndex puts
// the item at the end.
void TCVXMetaObjectDefs::Move(std::int32_t CurIndex, std::int32_t NewIndex) {
    if (CurIndex < 0 || CurIndex >= GetCount()) ListIndexError(CurIndex);
    if (NewIndex < 0 || NewIndex >= GetCount()) ListIndexError(NewIndex);
    auto d = std::move(FItems[static_cast<std::size_t>(CurIndex)]);
    FItems.erase(FItems.begin() + CurIndex);
    FItems.insert(FItems.begin() + NewIndex, std::move(d));
}

void TCVXMetaObjectDefs::Clear() { FItems.clear(); }

void TCVXMetaObjectDefs::IndexError(std::int32_t Index) { ListIndexError(Index); }

// The previous definition at this position is destroyed, so pointers obtained earlier from
// GetDefByName or GetDefByObjectId must not be used after this.
void TCVXMetaObjectDefs::SetDef(std::int32_t Index, std::unique_ptr<TCVXMetaObjectDef> Value) {
    if (Index < 0 || Index >= GetCount()) ListIndexError(Index);
    FItems[static_cast<std::size_t>(Index)] = std::move(Value);
}

std::int32_t TCVXMetaObjectDefs::GetDefNumberByName(std::string_view Name) const {
    // The case mapping keeps every name's length: names of another length
    // are passed over here, without a call per name. A list copy asks this
    // once per definition, so a table's open would otherwise compare every
    // pair of its field names through the call.
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        const rtl::AnsiString& name = FItems[i]->Name();
        if (name.size() == Name.size() && rtl::SameUpperCaseA(name, Name)) return static_cast<std::int32_t>(i);
    }
    return -1;
}

// Returns null when the name is not found. The pointer is still owned by the list and must not be
// deleted by the caller.
TCVXMetaObjectDef* TCVXMetaObjectDefs::GetDefByName(std::string_view Name) const {
    const std::int32_t i = GetDefNumberByName(Name);
    return i < 0 ? nullptr : FItems[static_cast<std::size_t>(i)].get();
}

// Returns the position of the first match, or -1. A position changes with Insert, Move and Delete,
// while the object id does not.
std::int32_t TCVXMetaObjectDefs::GetDefNumberByObjectId(std::int32_t Id) const {
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i]->ObjectID == Id) return static_cast<std::int32_t>(i);
    return -1;
}

TCVXMetaObjectDef* TCVXMetaObjectDefs::GetDefByObjectId(std::int32_t Id) const {
    const std::int32_t i = GetDefNumberByObjectId(Id);
    return i < 0 ? nullptr : FItems[static_cast<std::size_t>(i)].get();
}

// --- TCVXFieldDefs --------------------------------------------------------------------

std::unique_ptr<TCVXMetaObjectDef> TCVXFieldDefs::NewDef() const { return std::make_unique<TCVXFieldDef>(); }

// Lays the fields out in list order behind the null bitmap, once for the memory record and once
// for the disk record. With a bitmap of 1 byte and memory sizes 4, 8 and 2, the second field being
// a BLOB, the memory offsets are 1, 5 and 13 and the disk offsets 1, 5 and 11. It relies on the
// data sizes being current and has to be repeated after fields are added, moved or removed.
void TCVXFieldDefs::RecalcFieldOffsets() {
    std::int32_t memory = GetNullBitmapSize(), disk = memory;
    for (std::int32_t i = 0; i < Count(); ++i) {
        TCVXFieldDef& f = GetDef(i);
        f.MemoryOffset = memory;
        f.DiskOffset = disk;
        memory += f.MemoryDataSize;
        disk += f.DiskDataSize;
    }
}

// Adds the sizes up directly instead of taking the last offset, so it is right even before
// RecalcFieldOffsets and for a list without fields, where the bitmap size alone remains.
std::int32_t TCVXFieldDefs::GetMemoryRecordBufferSize() const {
    std::int32_t size = GetNullBitmapSize();
    for (std::int32_t i = 0; i < Count(); ++i) size += GetDef(i).MemoryDataSize;
    return size;
}

std::int32_t TCVXFieldDefs::GetDiskRecordBufferSize() const {
    std::int32_t size = GetNullBitmapSize();
    for (std::int32_t i = 0; i < Count(); ++i) size += GetDef(i).DiskDataSize;
    return size;
}

// --- TCVXIndexDefs ----------------------------------------------------------------------

std::unique_ptr<TCVXMetaObjectDef> TCVXIndexDefs::NewDef() const { return std::make_unique<TCVXIndexDef>(); }

void TCVXIndexDefs::SaveToStream(rtl::TStream& Stream) const {
    std::int32_t stored = 0;
    // The count goes ahead of the items, so the permanent indexes are counted in a first pass. Of
    // three indexes with one temporary, 2 is written and then two definitions; writing 3 would
    // make the loader run past the end of the list.
    for (std::int32_t i = 0; i < Count(); ++i) stored += GetIndexDef(i).Temporary ? 0 : 1;
    Put(Stream, stored, 10343);
    for (std::int32_t i = 0; i < Count(); ++i)
        if (!GetIndexDef(i).Temporary) GetIndexDef(i).SaveToStream(Stream);
}

// Finds an index whose leading columns serve the requested ones and returns its object id, not its
// position, or -1. The first match in list order wins, even if a later index has fewer surplus
// columns.
std::int32_t TCVXIndexDefs::FindIndex(const rtl::TStringList* FieldNames, const rtl::TStringList* AscDescList,
                                      const rtl::TStringList* CaseSensitivityList, std::int32_t SessionID,
                                      const TCVXFieldDefs* FieldDefs) const {
    if (!FieldNames) throw ECVXException(10389, "Nil pointer occured");
    if (!AscDescList) throw ECVXException(10390, "Nil pointer occured");
    if (!CaseSensitivityList) throw ECVXException(10391, "Nil pointer occured");
    constexpr const char* text = "Error - different list lengths. L1 = %d, L2 = %d";
    if (FieldNames->Count() != AscDescList->Count())
        throw ECVXException(10276, text, {FieldNames->Count(), AscDescList->Count()});
    if (FieldNames->Count() != CaseSensitivityList->Count())
        throw ECVXException(10277, text, {FieldNames->Count(), CaseSensitivityList->Count()});
    for (std::int32_t k = 0; k < Count(); ++k) {
        const TCVXIndexDef& index = GetIndexDef(k);
        // Only too few columns rule an index out. An index on A, B, C serves a request for A, B,
        // but not one for B, C, since column i is compared with request i.
        if (index.ColumnCount() < FieldNames->Count()) continue;
        // A temporary index is visible only to the session that made it.
        if (index.Temporary && index.SessionID != SessionID) continue;
        bool matches = true;
        for (std::int32_t i = 0; i < FieldNames->Count() && matches; ++i) {
            const TCVXIndexColumn& column = index.GetIndexColumn(i);
            const rtl::String& name = (*FieldNames)[i];
            if (rtl::AsciiUpperCase(name) != rtl::AsciiUpperCase(column.FieldName)) {
                matches = false;
                break;
            }
            const rtl::String& direction = (*AscDescList)[i];
            // Only the exact texts "ASC" and "DESC" put a demand on the direction; with any other
            // text either direction is accepted.
            if (direction == u"ASC" && column.Descending) matches = false;
            if (direction == u"DESC" && !column.Descending) matches = false;
            const rtl::String& sensitivity = (*CaseSensitivityList)[i];
            bool isString = false;
            if (FieldDefs) {
                // Without FieldDefs, or with a name not found in it, the field counts as no string
                // and the "CASE" test below cannot reject the column.
                const TCVXFieldDef* f = FieldDefs->GetFieldDefByName(rtl::UnicodeToAnsi(name));
                isString = f && IsStringFieldType(f->BaseFieldType);
            }
            // "CASE" matters for string fields alone, so a case-insensitive column over a number
            // still matches. "NO_CASE" is stricter and wants a case-insensitive column whatever
            // the field type.
            if (isString && sensitivity == u"CASE" && column.CaseInsensitive) matches = false;
            if (sensitivity == u"NO_CASE" && !column.CaseInsensitive) matches = false;
        }
        if (matches) return index.ObjectID;
    }
    return -1;
}

// --- TCVXConstraintDefs ------------------------------------------------------------------

TCVXConstraintDefNotNull& TCVXConstraintDefs::AddNotNull() {
    FItems.push_back(std::make_unique<TCVXConstraintDefNotNull>());
    return static_cast<TCVXConstraintDefNotNull&>(*FItems.back());
}
TCVXConstraintDefCheck& TCVXConstraintDefs::AddCheck() {
    FItems.push_back(std::make_unique<TCVXConstraintDefCheck>());
    return static_cast<TCVXConstraintDefCheck&>(*FItems.back());
}
TCVXConstraintDefPrimary& TCVXConstraintDefs::AddPK() {
    FItems.push_back(std::make_unique<TCVXConstraintDefPrimary>());
    return static_cast<TCVXConstraintDefPrimary&>(*FItems.back());
}
TCVXConstraintDefUnique& TCVXConstraintDefs::AddUnique() {
    FItems.push_back(std::make_unique<TCVXConstraintDefUnique>());
    return static_cast<TCVXConstraintDefUnique&>(*FItems.back());
}

// The stored ConstraintType picks the class to create, and the virtual Assign then copies the
// members of that kind. Unlike the base list, names are not compared, so equal constraint names
// are accepted. An unknown type raises with the constraints before it already copied.
void TCVXConstraintDefs::Assign(const TCVXMetaObjectDefs& Source) {
    if (&Source == this) return;
    Clear();
    for (std::int32_t i = 0; i < Source.Count(); ++i) {
        const auto& d = dynamic_cast<const TCVXConstraintDef&>(Source.GetDef(i));
        switch (d.ConstraintType) {
            case ctPK: AddPK().Assign(d); break;
            case ctUnique: AddUnique().Assign(d); break;
            case ctNotNull: AddNotNull().Assign(d); break;
            case ctCheck: AddCheck().Assign(d); break;
            default: throw ECVXException(30035, "Not implemented yet");
        }
    }
}

void TCVXConstraintDefs::SaveToStream(rtl::TStream& Stream) const {
    Put(Stream, GetCount(), 10158);
    for (std::int32_t i = 0; i < Count(); ++i) {
        const TCVXConstraintDef& d = GetDef(i);
        // The type byte stands in front of its definition because the loader must know which class
        // to create before it can read the rest.
        Put<std::uint8_t>(Stream, d.ConstraintType, 10219);
        d.SaveToStream(Stream);
    }
}

void TCVXConstraintDefs::LoadFromStream(rtl::TStream& Stream) {
    const std::int32_t count = BeginLoad(Stream, 10159);
    for (std::int32_t i = 0; i < count; ++i) {
        const auto type = Get<std::uint8_t>(Stream, 10220);
        TCVXConstraintDef* d = nullptr;
        switch (type) {
            case ctPK: d = &AddPK(); break;
            case ctUnique: d = &AddUnique(); break;
            case ctNotNull: d = &AddNotNull(); break;
            case ctCheck: d = &AddCheck(); break;
            // The layout carries no length for a definition, so one of unknown type cannot be
            // skipped and the load has to stop.
            default: throw ECVXException(30316, "Unknown Constraint Type: '%d'", {static_cast<int>(type)});
        }
        d->LoadFromStream(Stream);  // already in the list, as the definitions read before it
    }
}

}  // namespace dbengine
