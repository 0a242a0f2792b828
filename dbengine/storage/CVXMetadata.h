#pragma once
// Table metadata: field, index and constraint definitions, the three lists
// that hold them, the record-buffer layout they imply, and their stream form
// (the table's metadata file).
//
// Definitions own no storage; a list owns its definitions and frees them on
// Delete, Clear and SetDef. The stream form is a run of little-endian fields
// without gaps or version marks; every field is read and written through a
// checked transfer that raises that field's own code on a short transfer.
// Stored metadata is outside input: counts and lengths are checked against
// what the stream holds before anything is allocated for them.
//
// Names: `Name` and the names of constraints are short strings, at most 255
// single-byte (Windows-1252) characters; longer text is cut on assignment. The
// NOT NULL and CHECK forms store each of their three names behind one byte
// holding length + 1, so those names are kept to 254 characters: a 255-byte
// name would store a length byte of 0 and make the whole metadata unreadable.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine/storage/CVXTypes.h"
#include "dbengine/storage/CVXVariant.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

class TCVXFieldDefs;
class TCVXIndexDefs;
class TCVXScanSearchCondition;
class TCVXScanSearchConditionArray;

// The longest short string, and the longest name a NOT NULL or CHECK
// definition can store.
constexpr std::size_t kShortStringMax = 255;
constexpr std::size_t kConstraintColumnNameMax = 254;

// --- Expression hooks --------------------------------------------------------
// The storage layer builds and asks expressions of the SQL engine; until that
// engine is linked in, the null hooks answer "no expression" and "nothing to
// add", which is what every default value and filter of the program needs.

// A parsed expression as the storage layer uses it.
class ICVXExpression {
public:
    virtual ~ICVXExpression() = default;
    // Appends the index scan conditions found among the expression's AND-parts
    // (marked as created from expressions).
    virtual void CreateIndexScanConditions(TCVXScanSearchConditionArray& Conditions, TCVXIndexDefs& IndexDefs,
                                           std::int32_t SessionID) = 0;
    // Extends a condition on a multi-column index by one more key column;
    // True when it did.
    virtual bool ExtendMultiFieldIndexCondition(TCVXScanSearchCondition& Condition, TCVXIndexDefs& IndexDefs) = 0;
    // Takes the nodes the chosen conditions came from out of the tree.
    virtual void RemoveExtractedNodes(TCVXScanSearchConditionArray& Conditions, std::int32_t ScanConditionNo,
                                      std::int32_t ScanEndConditionNo) = 0;
    // Gives a node taken out earlier back to the tree.
    virtual void AddNode(void* Node) = 0;
    // Index intervals whose union holds every record the expression accepts,
    // from one AND-part that is an OR or an IN list, each branch over the
    // first column of an index: each interval is an array of one bound or two
    // (a range) on one index.
    // The expression keeps every part, so each record read is still tested
    // whole. False, with Intervals empty, when no part gives such a union.
    virtual bool CreateIndexUnionConditions(TCVXIndexDefs& IndexDefs, std::int32_t SessionID,
                                            std::vector<std::unique_ptr<TCVXScanSearchConditionArray>>& Intervals) {
        (void)IndexDefs;
        (void)SessionID;
        (void)Intervals;
        return false;
    }
    // Whether the intervals the last CreateIndexUnionConditions gave hold
    // exactly the records the expression accepts (the expression is that
    // union's OR or IN list alone, each branch a key equality that decides
    // as the comparison does): a record found in them needs no test. Base: False.
    virtual bool UnionConditionsExact() const { return false; }
    // The expression's value as it stands (a column default's expression reads
    // no fields); nullptr when it has none. The expression keeps ownership.
    virtual TCVXVariant* GetValue(bool TrueFalseNullLogic) {
        (void)TrueFalseNullLogic;
        return nullptr;
    }
};

class ICVXExpressionEngine {
public:
    virtual ~ICVXExpressionEngine() = default;
    // True when a column's default value is an expression to evaluate.
    virtual bool IsDefaultValueExpression(const TCVXVariant& DefaultValue) = 0;
    // Parses the default value's text as a default-value expression.
    virtual std::unique_ptr<ICVXExpression> ParseDefaultValueExpression(const TCVXVariant& DefaultValue) = 0;
};

// The engine in use (the null one until another is installed); not owned.
ICVXExpressionEngine& ExpressionEngine();
void SetExpressionEngine(ICVXExpressionEngine* Engine);  // nullptr: back to the null engine

// --- Definitions ---------------------------------------------------------------

class TCVXMetaObjectDef {
public:
    TCVXMetaObjectDef() = default;
    virtual ~TCVXMetaObjectDef() = default;
    TCVXMetaObjectDef(const TCVXMetaObjectDef&) = delete;
    TCVXMetaObjectDef& operator=(const TCVXMetaObjectDef&) = delete;

    // Copies Name, ObjectID, SchemaName and SchemaID (and what a kind adds).
    virtual void Assign(const TCVXMetaObjectDef& Source);
    virtual void LoadFromStream(rtl::TStream& Stream);
    virtual void SaveToStream(rtl::TStream& Stream) const;

    const rtl::AnsiString& Name() const { return FName; }
    void SetName(std::string_view Value);  // cut to 255 characters

    std::int32_t ObjectID = -1;
    rtl::String SchemaName;  // not stored
    std::int32_t SchemaID = -1;  // not stored

private:
    rtl::AnsiString FName;
};

class TCVXFieldDef : public TCVXMetaObjectDef {
public:
    TCVXFieldDef();
    ~TCVXFieldDef() override;

    // Requires a TCVXFieldDef (std::bad_cast otherwise). FieldNoReference is not copied.
    void Assign(const TCVXMetaObjectDef& Source) override;
    void LoadFromStream(rtl::TStream& Stream) override;
    void SaveToStream(rtl::TStream& Stream) const override;

    // The base type follows from the advanced one (30007 when there is none).
    void SetFieldDefDataType(TCVXAdvancedFieldType AdvancedType, std::int32_t Size);
    // The advanced type is the first one of the base type (30008 when none).
    void SetFieldDefDataType(TCVXBaseFieldType BaseType, std::int32_t Size);
    // Memory size from the type and FieldSize; disk size 6 for BLOB types.
    void RecalcDataSizes();

    const TCVXVariant& DefaultValue() const { return FDefaultValue; }
    // Takes a copy and rebuilds the default expression.
    void SetDefaultValue(const TCVXVariant& Value);
    ICVXExpression* DefaultValueExpr() const { return FDefaultValueExpr.get(); }

    TCVXBaseFieldType BaseFieldType = bftUnknown;
    TCVXAdvancedFieldType AdvancedFieldType = aftUnknown;
    std::int32_t FieldSize = 0;
    std::int32_t DiskDataSize = 0;
    std::int32_t MemoryDataSize = 0;
    std::int32_t DiskOffset = 0;
    std::int32_t MemoryOffset = 0;
    std::int32_t FieldNoReference = 0;
    TCVXCompressionAlgorithm BLOBCompressionAlgorithm = acaNone;
    std::uint8_t BLOBCompressionMode = 0;
    std::int32_t BLOBBlockSize = 102400;
    std::int64_t AutoincIncrement = 1;
    std::int64_t AutoincInitialValue = 0;
    std::int64_t AutoincMinValue = 0;
    std::int64_t AutoincMaxValue = 9223372036854775807LL;
    bool AutoincCycled = false;

private:
    void RebuildDefaultExpression();
    // Held in place: a cursor copies its table's definitions at every open.
    TCVXVariant FDefaultValue;
    std::unique_ptr<ICVXExpression> FDefaultValueExpr;
};

struct TCVXIndexColumn {
    rtl::String FieldName;
    bool Descending = false;
    bool CaseInsensitive = false;
    std::int32_t MaxIndexedSize = 0;  // bytes of a string column the index keeps

    void LoadFromStream(rtl::TStream& Stream);
    void SaveToStream(rtl::TStream& Stream) const;
};

class TCVXIndexDef : public TCVXMetaObjectDef {
public:
    void Assign(const TCVXMetaObjectDef& Source) override;
    void LoadFromStream(rtl::TStream& Stream) override;
    void SaveToStream(rtl::TStream& Stream) const override;

    // Columns named by FieldNames; "DESC" (exactly) descending, "NO_CASE"
    // (exactly) case-insensitive, 20 bytes kept. Lists of other lengths raise
    // 10278 (names against directions) or 10279 (names against cases).
    void AssignByNames(const rtl::TStringList& FieldNames, const rtl::TStringList& AscDescList,
                       const rtl::TStringList& CaseSensitivityList);

    std::int32_t ColumnCount() const { return static_cast<std::int32_t>(FColumns.size()); }
    // New columns are zeroed; surplus ones are freed.
    void SetColumnCount(std::int32_t Value);
    TCVXIndexColumn& GetIndexColumn(std::int32_t Index);  // out of range: rtl::Exception
    const TCVXIndexColumn& GetIndexColumn(std::int32_t Index) const;

    TCVXIndexType IndexType = itBTree;
    bool Unique = false;
    bool Primary = false;
    std::int32_t RootPageNo = -1;
    bool Temporary = false;
    std::int32_t SessionID = -1;
    std::int32_t TableState = 0;
    bool NeedRebuild = false;

private:
    std::vector<TCVXIndexColumn> FColumns;
};

class TCVXConstraintDef : public TCVXMetaObjectDef {
public:
    void Assign(const TCVXMetaObjectDef& Source) override;
    TCVXConstraintType ConstraintType = ctPK;
};

// NOT NULL on one column. Its three names are kept to 254 characters.
class TCVXConstraintDefNotNull : public TCVXConstraintDef {
public:
    TCVXConstraintDefNotNull() { ConstraintType = ctNotNull; }
    void Assign(const TCVXMetaObjectDef& Source) override;
    void LoadFromStream(rtl::TStream& Stream) override;
    void SaveToStream(rtl::TStream& Stream) const override;

    // Sets ColumnName, TableName and the inherited SchemaName.
    void SetNames(std::string_view ColumnName, std::string_view TableName, const rtl::String& SchemaName);
    const rtl::AnsiString& TableSchemaName() const { return FTableSchemaName; }
    const rtl::AnsiString& TableName() const { return FTableName; }
    const rtl::AnsiString& ColumnName() const { return FColumnName; }
    void SetTableSchemaName(std::string_view Value);
    void SetTableName(std::string_view Value);
    void SetColumnName(std::string_view Value);

    std::int32_t TableSchemaObjectID = 0;
    std::int32_t TableObjectID = 0;
    std::int32_t ColumnObjectID = 0;

protected:
    // The stream codes of the kind: object ids, then per name (n, bytes).
    struct TCodes {
        std::int32_t SchemaId, TableId, ColumnId;
        std::int32_t SchemaN, SchemaBytes, TableN, TableBytes, ColumnN, ColumnBytes;
    };
    void SaveNamesAndIds(rtl::TStream& Stream, const TCodes& Codes) const;
    void LoadNamesAndIds(rtl::TStream& Stream, const TCodes& Codes);

private:
    rtl::AnsiString FTableSchemaName, FTableName, FColumnName;
};

// CHECK of one column against MinValue and MaxValue (NULL when not set).
class TCVXConstraintDefCheck : public TCVXConstraintDefNotNull {
public:
    TCVXConstraintDefCheck();
    ~TCVXConstraintDefCheck() override;
    void Assign(const TCVXMetaObjectDef& Source) override;
    void LoadFromStream(rtl::TStream& Stream) override;
    void SaveToStream(rtl::TStream& Stream) const override;

    TCVXVariant& MinValue() { return FMinValue; }
    TCVXVariant& MaxValue() { return FMaxValue; }
    const TCVXVariant& MinValue() const { return FMinValue; }
    const TCVXVariant& MaxValue() const { return FMaxValue; }

private:
    TCVXVariant FMinValue, FMaxValue;
};

struct TCVXConstraintColumn {
    rtl::AnsiString ColumnName;  // at most 255 characters
    std::int32_t ColumnObjectID = 0;
};

class TCVXConstraintDefUnique : public TCVXConstraintDef {
public:
    TCVXConstraintDefUnique() { ConstraintType = ctUnique; }
    void Assign(const TCVXMetaObjectDef& Source) override;
    void LoadFromStream(rtl::TStream& Stream) override;
    void SaveToStream(rtl::TStream& Stream) const override;

    rtl::AnsiString TableSchemaName, TableName, IndexName;  // at most 255 characters each
    std::int32_t TableSchemaObjectID = 0;
    std::int32_t TableObjectID = 0;
    std::int32_t IndexObjectID = 0;
    std::vector<TCVXConstraintColumn> Columns;
};

class TCVXConstraintDefPrimary : public TCVXConstraintDefUnique {
public:
    TCVXConstraintDefPrimary() { ConstraintType = ctPK; }
};

// --- Lists ---------------------------------------------------------------------

class TCVXMetaObjectDefs {
public:
    TCVXMetaObjectDefs() = default;
    virtual ~TCVXMetaObjectDefs() = default;
    TCVXMetaObjectDefs(const TCVXMetaObjectDefs&) = delete;
    TCVXMetaObjectDefs& operator=(const TCVXMetaObjectDefs&) = delete;

    virtual std::int32_t GetCount() const { return static_cast<std::int32_t>(FItems.size()); }
    // Not through GetCount: record layouts loop over their fields per row.
    std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
    // The list owns Def from then on.
    virtual void InternalAdd(std::unique_ptr<TCVXMetaObjectDef> Def);
    // A new, unlisted definition of the list's own kind; the base list raises 30339.
    virtual std::unique_ptr<TCVXMetaObjectDef> NewDef() const;
    // A new definition of the list's own kind, appended.
    TCVXMetaObjectDef& InternalAddCreated();
    // Each definition joins the list only once it was read whole.
    virtual void LoadFromStream(rtl::TStream& Stream);
    virtual void SaveToStream(rtl::TStream& Stream) const;
    // Clears, then copies each definition; a name met twice raises 10424.
    virtual void Assign(const TCVXMetaObjectDefs& Source);
    virtual void Delete(std::int32_t Index);
    virtual void Insert(std::int32_t Index, std::unique_ptr<TCVXMetaObjectDef> Def);
    virtual void Move(std::int32_t CurIndex, std::int32_t NewIndex);
    virtual void Clear();

    // Out of range: rtl::Exception. Inline: record layouts are walked per row.
    TCVXMetaObjectDef& GetDef(std::int32_t Index) const {
        if (Index < 0 || static_cast<std::size_t>(Index) >= FItems.size()) IndexError(Index);
        return *FItems[static_cast<std::size_t>(Index)];
    }
    void SetDef(std::int32_t Index, std::unique_ptr<TCVXMetaObjectDef> Value);  // frees the one replaced
    // By name, both sides upper-cased with the engine's case mapping; -1 / nullptr.
    std::int32_t GetDefNumberByName(std::string_view Name) const;
    TCVXMetaObjectDef* GetDefByName(std::string_view Name) const;
    std::int32_t GetDefNumberByObjectId(std::int32_t Id) const;
    TCVXMetaObjectDef* GetDefByObjectId(std::int32_t Id) const;

    std::int32_t LoadedItemCount = 0;

protected:
    [[noreturn]] static void IndexError(std::int32_t Index);
    // Reads the count of a list (code ReadCode) and clears the list.
    std::int32_t BeginLoad(rtl::TStream& Stream, std::int32_t ReadCode);
    std::vector<std::unique_ptr<TCVXMetaObjectDef>> FItems;
};

class TCVXFieldDefs : public TCVXMetaObjectDefs {
public:
    std::unique_ptr<TCVXMetaObjectDef> NewDef() const override;
    // Gives every field its offsets after the null bitmap, in list order.
    virtual void RecalcFieldOffsets();

    TCVXFieldDef& AddCreated() { return static_cast<TCVXFieldDef&>(InternalAddCreated()); }
    TCVXFieldDef& GetDef(std::int32_t Index) const {
        return static_cast<TCVXFieldDef&>(TCVXMetaObjectDefs::GetDef(Index));
    }
    TCVXFieldDef* GetFieldDefByName(std::string_view Name) const {
        return static_cast<TCVXFieldDef*>(GetDefByName(Name));
    }
    // ceil(Count / 8) bytes of null bitmap plus every field's size.
    std::int32_t GetNullBitmapSize() const { return (Count() + 7) / 8; }
    std::int32_t GetMemoryRecordBufferSize() const;
    std::int32_t GetDiskRecordBufferSize() const;
};

class TCVXIndexDefs : public TCVXMetaObjectDefs {
public:
    std::unique_ptr<TCVXMetaObjectDef> NewDef() const override;
    // Temporary indexes are never written.
    void SaveToStream(rtl::TStream& Stream) const override;
    virtual TCVXIndexDef& GetIndexDef(std::int32_t Index) const {
        return static_cast<TCVXIndexDef&>(GetDef(Index));
    }
    virtual void SetIndexDef(std::int32_t Index, std::unique_ptr<TCVXIndexDef> Value) { SetDef(Index, std::move(Value)); }

    TCVXIndexDef& AddCreated() { return static_cast<TCVXIndexDef&>(InternalAddCreated()); }
    TCVXIndexDef* GetIndexDefByName(std::string_view Name) const {
        return static_cast<TCVXIndexDef*>(GetDefByName(Name));
    }
    // The object id of the first index whose leading columns match the names
    // (ASCII case-insensitively), directions ("ASC"/"DESC", else either) and
    // cases ("CASE" for string columns, "NO_CASE" for every column, else
    // either); -1 when none. Another session's temporary index is skipped.
    // A missing list raises 10389/10390/10391; lengths that differ 10276/10277.
    std::int32_t FindIndex(const rtl::TStringList* FieldNames, const rtl::TStringList* AscDescList,
                           const rtl::TStringList* CaseSensitivityList, std::int32_t SessionID,
                           const TCVXFieldDefs* FieldDefs) const;
    bool IsIndexExists(const rtl::TStringList* FieldNames, const rtl::TStringList* AscDescList,
                       const rtl::TStringList* CaseSensitivityList, std::int32_t SessionID,
                       const TCVXFieldDefs* FieldDefs) const {
        return FindIndex(FieldNames, AscDescList, CaseSensitivityList, SessionID, FieldDefs) != -1;
    }
};

class TCVXConstraintDefs : public TCVXMetaObjectDefs {
public:
    void LoadFromStream(rtl::TStream& Stream) override;
    void SaveToStream(rtl::TStream& Stream) const override;
    // Copies by kind; a foreign-key definition raises 30035.
    void Assign(const TCVXMetaObjectDefs& Source) override;

    TCVXConstraintDefNotNull& AddNotNull();
    TCVXConstraintDefCheck& AddCheck();
    TCVXConstraintDefPrimary& AddPK();
    TCVXConstraintDefUnique& AddUnique();
    TCVXConstraintDef& GetDef(std::int32_t Index) const {
        return static_cast<TCVXConstraintDef&>(TCVXMetaObjectDefs::GetDef(Index));
    }
};

}  // namespace dbengine
