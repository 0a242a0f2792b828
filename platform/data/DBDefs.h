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

// --- Definition lists ------------------------------------------------------

// What the field and index definition lists share: owned items with a Name,
// found without regard to case, and the "up to date" mark.
template <class TDef>
class TDefList {
public:
    TDefList(const TDefList&) = delete;
    TDefList& operator=(const TDefList&) = delete;
    virtual ~TDefList() = default;

    int Count() const { return static_cast<int>(FItems.size()); }
    TDef& operator[](int i) const { return *FItems.at(static_cast<std::size_t>(i)); }
    int IndexOf(std::u16string_view name) const {  // -1 when absent
        for (std::size_t i = 0; i < FItems.size(); ++i)
            if (SameFieldName(FItems[i]->Name, name)) return static_cast<int>(i);
        return -1;
    }
    TDef* FindDef(std::u16string_view name) const {
        const int i = IndexOf(name);
        return i < 0 ? nullptr : FItems[static_cast<std::size_t>(i)].get();
    }
    void Delete(int i) {
        FItems.erase(FItems.begin() + i);
        Changed();
    }
    void Clear() { FItems.clear(); }
    void Assign(const TDefList& source) {
        if (&source == this) return;
        FItems.clear();
        for (const auto& d : source.FItems) FItems.push_back(std::make_unique<TDef>(*d));
        Changed();
    }
    bool Updated() const { return FUpdated; }
    void SetUpdated(bool v) { FUpdated = v; }

protected:
    explicit TDefList(TDataSet* dataSet) : FDataSet(dataSet) {}
    TDef& Append() {
        FItems.push_back(std::make_unique<TDef>());
        Changed();
        return *FItems.back();
    }
    virtual void Changed() {}
    TDataSet* FDataSet;
    std::vector<std::unique_ptr<TDef>> FItems;
    bool FUpdated = false;
};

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

class TFieldDefs : public TDefList<TFieldDef> {
public:
    explicit TFieldDefs(TDataSet* dataSet = nullptr) : TDefList(dataSet) {}

    TFieldDef& AddFieldDef() { return Append(); }
    // Raises "Duplicate field name '%s'" when the name is taken.
    TFieldDef& Add(const rtl::String& name, TFieldType dataType, int size = 0, bool required = false);
    // Raises "Field '%s' not found".
    TFieldDef& Find(std::u16string_view name) const;
    // Reads the definitions from the dataset unless they are up to date.
    void Update();

protected:
    void Changed() override;  // renumbers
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

class TIndexDefs : public TDefList<TIndexDef> {
public:
    explicit TIndexDefs(TDataSet* dataSet = nullptr) : TDefList(dataSet) {}

    TIndexDef& AddIndexDef() { return Append(); }
    TIndexDef& Add(const rtl::String& name, const rtl::String& fields, TIndexOptions options);
    // Raises "Index '%s' not found".
    TIndexDef& Find(std::u16string_view name) const;
    // The first index whose field list is exactly `fields` (names compared
    // without case), else the first whose leading columns are `fields`; with
    // caseInsensitive only case-insensitive indexes count; expression indexes
    // never do. Null when none. Updates the list first.
    TIndexDef* GetIndexForFields(std::u16string_view fields, bool caseInsensitive);
    // The same, raising "No index for fields '%s'" when there is none.
    TIndexDef& FindIndexForFields(std::u16string_view fields);
    // Reads the definitions from the dataset unless they are up to date.
    void Update();
};

}  // namespace data
