#pragma once
// Field and index definitions of a dataset, and the field-list splitting the
// components share.
//
// A definition list belongs to one dataset (which may be null for a free
// list) and owns its items; pointers to items stay valid until the item is
// removed or the list cleared. Names are matched without regard to case by
// the program's own collation (platform/rtl/Collation.h). Update() asks the
// dataset to read its definitions again when the list is marked stale.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace data {

class TDataSet;

// The dataset framework's field types. The ordinals are the platform's (error
// texts and the engine's type table use them): never reorder.
enum TFieldType : std::uint8_t {
    ftUnknown = 0, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency,
    ftBCD, ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo,
    ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar,
    ftWideString, ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob,
    ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar,
    ftWideMemo, ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint, ftByte, ftExtended,
    ftConnection, ftParams, ftStream, ftTimeStampOffset, ftObject, ftSingle,
};
// "String", "Integer", ...: the type's name without "ft".
const char* FieldTypeName(TFieldType t);
bool IsBlobType(TFieldType t);

// --- Field-list splitting -------------------------------------------------

// The name at pos in a ";"-separated list, trimmed; pos moves past the ";".
// pos is 0-based; at or past the end the result is empty.
rtl::String ExtractFieldName(std::u16string_view fields, std::size_t& pos);
// Every name of a ";"-separated list: inner empty entries kept, a trailing ";"
// ignored, a blank list gives none.
std::vector<rtl::String> SplitFieldNames(std::u16string_view fields);
bool SameFieldName(std::u16string_view a, std::u16string_view b);

// --- Field definitions ----------------------------------------------------

class TFieldDef {
public:
    rtl::String Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    bool Required = false;
    int FieldNo() const { return FFieldNo; }  // 1-based position in its list

private:
    friend class TFieldDefs;
    int FFieldNo = 0;
};

class TFieldDefs {
public:
    explicit TFieldDefs(TDataSet* dataSet = nullptr) : FDataSet(dataSet) {}
    TFieldDefs(const TFieldDefs&) = delete;
    TFieldDefs& operator=(const TFieldDefs&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    TFieldDef& operator[](int i) const { return *FItems.at(static_cast<std::size_t>(i)); }
    TFieldDef& AddFieldDef();
    // Raises "Duplicate field name '%s'" when the name is taken.
    TFieldDef& Add(const rtl::String& name, TFieldType dataType, int size = 0, bool required = false);
    int IndexOf(std::u16string_view name) const;  // -1 when absent
    TFieldDef* FindDef(std::u16string_view name) const;
    // Raises "Field '%s' not found".
    TFieldDef& Find(std::u16string_view name) const;
    void Delete(int i);
    void Clear();
    void Assign(const TFieldDefs& source);

    bool Updated() const { return FUpdated; }
    void SetUpdated(bool v) { FUpdated = v; }
    // Reads the definitions from the dataset unless they are up to date.
    void Update();

private:
    void Renumber();
    TDataSet* FDataSet;
    std::vector<std::unique_ptr<TFieldDef>> FItems;
    bool FUpdated = false;
};

// --- Index definitions ----------------------------------------------------

enum TIndexOption : std::uint8_t {
    ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8, ixExpression = 16, ixNonMaintained = 32,
};
using TIndexOptions = std::uint8_t;  // a set of TIndexOption bits

class TIndexDef {
public:
    rtl::String Name;
    rtl::String Fields;         // "A;B"
    rtl::String DescFields;     // the descending columns among Fields
    rtl::String CaseInsFields;  // the case-insensitive columns among Fields
    TIndexOptions Options = 0;

    bool Has(TIndexOption o) const { return (Options & o) != 0; }
    std::vector<rtl::String> FieldList() const { return SplitFieldNames(Fields); }
    // Whether column `field` sorts descending: named in DescFields, or the
    // descending option with an empty DescFields (every column). Likewise for case.
    bool IsDescending(std::u16string_view field) const;
    bool IsCaseInsensitive(std::u16string_view field) const;
};

class TIndexDefs {
public:
    explicit TIndexDefs(TDataSet* dataSet = nullptr) : FDataSet(dataSet) {}
    TIndexDefs(const TIndexDefs&) = delete;
    TIndexDefs& operator=(const TIndexDefs&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    TIndexDef& operator[](int i) const { return *FItems.at(static_cast<std::size_t>(i)); }
    TIndexDef& AddIndexDef();
    TIndexDef& Add(const rtl::String& name, const rtl::String& fields, TIndexOptions options);
    int IndexOf(std::u16string_view name) const;
    TIndexDef* FindDef(std::u16string_view name) const;
    // Raises "Index '%s' not found".
    TIndexDef& Find(std::u16string_view name) const;
    // The first index whose field list is exactly `fields` (names compared
    // without case), else the first whose leading columns are `fields`; with
    // caseInsensitive only case-insensitive indexes count; expression indexes
    // never do. Null when none. Updates the list first.
    TIndexDef* GetIndexForFields(std::u16string_view fields, bool caseInsensitive);
    // The same, raising "No index for fields '%s'" when there is none.
    TIndexDef& FindIndexForFields(std::u16string_view fields);
    void Delete(int i);
    void Clear();
    void Assign(const TIndexDefs& source);

    bool Updated() const { return FUpdated; }
    void SetUpdated(bool v) { FUpdated = v; }
    // Reads the definitions from the dataset unless they are up to date.
    void Update();

private:
    TDataSet* FDataSet;
    std::vector<std::unique_ptr<TIndexDef>> FItems;
    bool FUpdated = false;
};

}  // namespace data
