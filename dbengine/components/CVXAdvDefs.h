#pragma once
// A table's structure in the components' own rich form (TCVXAdvFieldDefs,
// TCVXAdvIndexDefs: engine column types, defaults, value limits,
// auto-increment settings, BLOB compression, per-column index options), and
// the routines that turn it into, and back from, the dataset framework's
// TFieldDefs/TIndexDefs and the engine's metadata definitions, including the
// constraints derived from "required" flags, value limits and primary or
// unique indexes.
//
// Lists own their definitions. A conversion clears its target first; when it
// raises, the target holds what was converted up to the failure.
//
// What the engine stores (constraint names "C_PK$col..."/"C_Unique$col...",
// the 20-byte default of an index column, the 102400-byte BLOB block, GUID
// size 38) is the file format: it must not change.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/storage/CVXMetadata.h"
#include "dbengine/storage/CVXTypes.h"
#include "dbengine/storage/CVXVariant.h"
#include "platform/data/DBDefs.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

enum TCompressionAlgorithm : std::uint8_t { caNone = 0, caZLIB, caBZIP, caPPM };

class TCVXAdvFieldDef {
public:
    TCVXAdvFieldDef();
    ~TCVXAdvFieldDef();
    TCVXAdvFieldDef(const TCVXAdvFieldDef&) = delete;
    TCVXAdvFieldDef& operator=(const TCVXAdvFieldDef&) = delete;
    // Copies every field, the three values by value.
    void Assign(const TCVXAdvFieldDef& Source);

    rtl::String Name;
    std::int32_t ObjectID = -1;
    TCVXAdvancedFieldType DataType = aftUnknown;
    bool Required = false;
    std::int32_t Size = 0;
    TCVXVariant& DefaultValue() const { return FDefaultValue; }
    TCVXVariant& MinValue() const { return FMinValue; }
    TCVXVariant& MaxValue() const { return FMaxValue; }
    std::int64_t AutoincIncrement = 1;
    std::int64_t AutoincInitialValue = 0;
    std::int64_t AutoincMinValue = 0;
    std::int64_t AutoincMaxValue = 9223372036854775807LL;
    bool AutoincCycled = false;
    TCompressionAlgorithm BLOBCompressionAlgorithm = caNone;
    std::uint8_t BLOBCompressionMode = 0;  // level 1..9
    std::int32_t BLOBBlockSize = 102400;

private:
    // Held in place (a dataset converts its cursor's definitions at every
    // open); the accessors above hand them out from a const definition.
    mutable TCVXVariant FDefaultValue, FMinValue, FMaxValue;
};

class TCVXAdvFieldDefs {
public:
    TCVXAdvFieldDefs() = default;
    TCVXAdvFieldDefs(const TCVXAdvFieldDefs&) = delete;
    TCVXAdvFieldDefs& operator=(const TCVXAdvFieldDefs&) = delete;

    int Count() const { return static_cast<int>(FDefsList.size()); }
    TCVXAdvFieldDef& Items(int Index) const { return *FDefsList.at(static_cast<std::size_t>(Index)); }
    // Replaces (and frees) the definition at Index.
    void SetItems(int Index, std::unique_ptr<TCVXAdvFieldDef> Value);
    TCVXAdvFieldDef& AddFieldDef();
    TCVXAdvFieldDef& Add(const rtl::String& Name, TCVXAdvancedFieldType DataType, std::int32_t Size = 0,
                         bool Required = false, TCompressionAlgorithm BLOBCompressionAlgorithm = caNone,
                         std::uint8_t BLOBCompressionMode = 0);
    // The first whose name matches without regard to case; else 30349.
    void DeleteFieldDef(const rtl::String& FieldName);
    TCVXAdvFieldDef* Find(const rtl::String& Name) const;
    void Clear() { FDefsList.clear(); }
    void Assign(const TCVXAdvFieldDefs& Source);
    void Swap(TCVXAdvFieldDefs& Other) noexcept { FDefsList.swap(Other.FDefsList); }

private:
    std::vector<std::unique_ptr<TCVXAdvFieldDef>> FDefsList;
};

class TCVXAdvIndexDef {
public:
    void Assign(const TCVXAdvIndexDef& Source) { *this = Source; }

    rtl::String Name;
    rtl::String Fields;           // ";"-separated column names
    rtl::String DescFields;       // the descending columns
    rtl::String CaseInsFields;    // the case-insensitive columns
    data::TIndexOptions Options = 0;
    rtl::String MaxIndexedSizes;  // ";"-separated decimal sizes, empty entries allowed
    bool Temporary = false;
};

class TCVXAdvIndexDefs {
public:
    TCVXAdvIndexDefs() = default;
    TCVXAdvIndexDefs(const TCVXAdvIndexDefs&) = delete;
    TCVXAdvIndexDefs& operator=(const TCVXAdvIndexDefs&) = delete;

    int Count() const { return static_cast<int>(FDefsList.size()); }
    TCVXAdvIndexDef& Items(int Index) const { return *FDefsList.at(static_cast<std::size_t>(Index)); }
    void SetItems(int Index, std::unique_ptr<TCVXAdvIndexDef> Value);
    TCVXAdvIndexDef& AddIndexDef();
    TCVXAdvIndexDef& Add(const rtl::String& Name, const rtl::String& Fields, data::TIndexOptions Options = 0,
                         bool Temporary = false, const rtl::String& DescFields = {},
                         const rtl::String& CaseInsFields = {}, const rtl::String& MaxIndexedSizes = {});
    // The first whose name matches without regard to case; else 20190.
    void DeleteIndexDef(const rtl::String& IndexName);
    TCVXAdvIndexDef* Find(const rtl::String& Name) const;
    void Clear() { FDefsList.clear(); }
    // Asks the dataset (through OnUpdate) to read its index definitions again.
    void Update() {
        if (OnUpdate) OnUpdate();
    }
    // Clears and copies; with SkipTemporaryIndexes a temporary definition, or
    // one whose upper-cased name contains "TEMPORARY", is left out.
    void Assign(const TCVXAdvIndexDefs& Source, bool SkipTemporaryIndexes = false);

    std::function<void()> OnUpdate;

private:
    std::vector<std::unique_ptr<TCVXAdvIndexDef>> FDefsList;
};

// --- Conversions ------------------------------------------------------------------------

// Name (at most 255 characters) and the advanced type of the platform type
// ("Unknown DataType: '%s'" for a type without one) with the size.
void FieldDefsToCVXFieldDefs(const data::TFieldDefs& FieldDefs, TCVXFieldDefs& CVXFieldDefs);
void FieldDefsToAdvFieldDefs(const data::TFieldDefs& FieldDefs, TCVXAdvFieldDefs& AdvFieldDefs);
void AdvFieldDefsToFieldDefs(const TCVXAdvFieldDefs& AdvFieldDefs, data::TFieldDefs& FieldDefs);
// Engine fields, then (unless Temporary) NOT NULL for required fields and
// CHECK for value limits, then a primary-key or unique constraint per index.
void AdvFieldDefsToCVXDefs(const TCVXAdvFieldDefs& AdvFieldDefs, const TCVXIndexDefs& CVXIndexDefs, bool Temporary,
                           TCVXFieldDefs& CVXFieldDefs, TCVXConstraintDefs& CVXConstraintDefs);
// 30032 / 30031 when a NOT NULL / CHECK names no field; 30039 for another kind.
void CVXDefsToAdvFieldDefs(const TCVXFieldDefs& VisibleFieldDefs, const TCVXFieldDefs& AllFieldDefs,
                           const TCVXConstraintDefs& ConstraintDefs, TCVXAdvFieldDefs& AdvFieldDefs);
// A NOT NULL marks its field required, unless the field is an auto-increment one.
void CVXFieldDefsToFieldDefs(const TCVXFieldDefs& CVXFieldDefs, const TCVXConstraintDefs& ConstraintDefs,
                             data::TFieldDefs& FieldDefs);
// Whether FieldDefs are what CVXFieldDefsToFieldDefs makes of the engine's
// definitions without constraints (False whenever there are constraints).
bool SameAsCVXFieldDefs(const TCVXFieldDefs& CVXFieldDefs, const TCVXConstraintDefs& ConstraintDefs,
                        const data::TFieldDefs& FieldDefs);
void IndexDefsToAdvIndexDefs(const data::TIndexDefs& IndexDefs, TCVXAdvIndexDefs& AdvIndexDefs);
void AdvIndexDefsToIndexDefs(const TCVXAdvIndexDefs& AdvIndexDefs, data::TIndexDefs& IndexDefs);
void AdvIndexDefsToCVXIndexDefs(const TCVXAdvIndexDefs& AdvIndexDefs, const data::TFieldDefs& FieldDefs,
                                TCVXIndexDefs& CVXIndexDefs);
void CVXIndexDefsToAdvIndexDefs(const TCVXIndexDefs& CVXIndexDefs, TCVXAdvIndexDefs& AdvIndexDefs);

// One engine index definition: 20048 for an empty name, 20049 for an empty
// field list, 20050 for a column that is not a field. Lists may use "," or
// ";"; a column is descending when named in DescFields, or with the
// descending option and an empty DescFields (likewise case); its indexed size
// is its entry of MaxIndexedSizes, or 20 when that is missing or empty.
void BuildCVXIndexDef(TCVXIndexDef& Def, const rtl::String& Name, const rtl::String& Fields,
                      const data::TFieldDefs& FieldDefs, const rtl::String& MaxIndexedSizes,
                      const rtl::String& CaseInsFields, const rtl::String& DescFields, bool Temporary,
                      data::TIndexOptions Options);

// A primary-key (primary index) or unique (unique index) constraint named
// "C_PK"/"C_Unique" + "$column" per column (cut at 255); nullptr and nothing
// added for another index.
TCVXConstraintDef* AddConstraintForIndexDef(const TCVXIndexDef& IndexDef, TCVXConstraintDefs& ConstraintDefs);

// Before a table is created from component definitions: empty defaults and
// limits become NULL of the column's base type, the others are cast to it
// (expression defaults stay text); sizes only for character and byte columns;
// GUID columns 38.
void NormalizeAdvFieldDefs(TCVXAdvFieldDefs& AdvFieldDefs);
// 30499 for a missing name, 30453 for a string or bytes column without size,
// 20257 for a compressed BLOB column whose level is not 1..9.
void ValidateAdvFieldDefs(const TCVXAdvFieldDefs& AdvFieldDefs, const rtl::String& TableName);
// Names compared upper-cased.
bool FieldDefsContain(const data::TFieldDefs& FieldDefs, const rtl::String& Name);

}  // namespace dbengine
