/*
 * Splits ";"-separated column lists into names, compares names without regard to case, and fills
 * and searches the field and index definition lists of a dataset. SameFieldName is the one
 * equality test: the name look-ups in the lists, the duplicate check and the index matching all go
 * through it. Both lists load lazily: Update asks the dataset for definitions while the list is
 * marked stale, then sets the mark. The index search calls Update itself, whereas Find looks at
 * the list as it stands.
 */
#include "platform/data/DBDefs.h"

#include "platform/data/DB.h"
#include "platform/data/DBConsts.h"
#include "platform/rtl/Collation.h"

namespace data {

// Indexed by ordinal, so the table must keep the order of TFieldType: ftInteger is 3 and picks
// "Integer". An ordinal past the table reads as "Unknown".
const char* FieldTypeName(TFieldType t) {
    static const char* const kNames[] = {
        "Unknown", "String", "Smallint", "Integer", "Word", "Boolean", "Float", "Currency", "BCD", "Date", "Time",
        "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic", "FmtMemo", "ParadoxOle", "DBaseOle",
        "TypedBinary", "Cursor", "FixedChar", "WideString", "Largeint", "ADT", "Array", "Reference", "DataSet",
        "OraBlob", "OraClob", "Variant", "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd", "FixedWideChar",
        "WideMemo", "OraTimeStamp", "OraInterval", "LongWord", "Shortint", "Byte", "Extended", "Connection",
        "Params", "Stream", "TimeStampOffset", "Object", "Single"};
    return t < std::size(kNames) ? kNames[t] : "Unknown";
}

bool IsBlobType(TFieldType t) {
    switch (t) {
        case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
        case ftTypedBinary: case ftOraBlob: case ftOraClob: case ftWideMemo:
            return true;
        default:
            return false;
    }
}

rtl::String ExtractFieldName(std::u16string_view fields, std::size_t& pos) {
    std::size_t i = pos;
    while (i < fields.size() && fields[i] != u';') ++i;
    // For "A; B" the first call gives "A" and leaves pos at 2; the second trims " B" to "B" and
    // leaves pos at 4, the end.
    rtl::String name = pos < fields.size() ? rtl::Trim(fields.substr(pos, i - pos)) : rtl::String();
    if (i < fields.size()) ++i;
    pos = i;
    return name;
}

std::vector<rtl::String> SplitFieldNames(std::u16string_view fields) {
    std::vector<rtl::String> names;
    // The loop below runs at least once, so a blank list would otherwise give one empty name.
    if (rtl::Trim(fields).empty()) return names;
    std::size_t pos = 0;
    // "A;;B" gives "A", "" and "B"; "A;" ends after "A" because pos has already reached the end.
    do {
        names.push_back(ExtractFieldName(fields, pos));
    } while (pos < fields.size());
    return names;
}

// Names of different lengths never collate equal, and a name is itself: most
// look-ups (fields bound to the definitions they were made from, one a run of
// every open) end on those two tests without the collation's walk.
bool SameFieldName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    return a == b || rtl::CompareTextW(a, b, true) == 0;
}

namespace {

bool InList(std::u16string_view list, std::u16string_view field) {
    for (const rtl::String& n : SplitFieldNames(list))
        if (SameFieldName(n, field)) return true;
    return false;
}

// Whether `wanted` equals `have` (exact) or is its leading part, name by name.
bool FieldListMatches(const std::vector<rtl::String>& wanted, const std::vector<rtl::String>& have, bool exact) {
    // An empty request is refused here, since it would otherwise count as the leading part of
    // every index.
    if (wanted.empty() || wanted.size() > have.size() || (exact && wanted.size() != have.size())) return false;
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (!SameFieldName(wanted[i], have[i])) return false;
    return true;
}

}  // namespace

// --- TFieldDefs -------------------------------------------------------------

TFieldDef& TFieldDefs::Add(const rtl::String& name, TFieldType dataType, int size, bool required) {
    // Tested before the append, so a refused name leaves the list as it was.
    if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {rtl::U8(name)});
    TFieldDef& d = AddFieldDef();
    d.Name = name;
    d.DataType = dataType;
    d.Size = size;
    d.Required = required;
    return d;
}

TFieldDef& TFieldDefs::Find(std::u16string_view name) const {
    TFieldDef* d = FindDef(name);
    if (!d) DatabaseErrorFmt(SFieldNotFound, {rtl::U8(name)});
    return *d;
}

void TFieldDefs::Update() {
    if (!FUpdated && FDataSet) FDataSet->InitFieldDefs();
    // Set after the dataset call, so an exception there leaves the list stale and the next Update
    // tries again.
    FUpdated = true;
}

// Keeps FieldNo equal to list position plus one after an append, a delete or an assignment.
void TFieldDefs::Changed() {
    for (std::size_t i = 0; i < FItems.size(); ++i) FItems[i]->FFieldNo = static_cast<int>(i) + 1;
}

// --- TIndexDef(s) -------------------------------------------------------------

bool TIndexDef::IsDescending(std::u16string_view field) const {
    // A non-blank DescFields overrides the option: with DescFields "B", column A is ascending even
    // if ixDescending is set.
    return InList(DescFields, field) || (Has(ixDescending) && rtl::Trim(DescFields).empty());
}

bool TIndexDef::IsCaseInsensitive(std::u16string_view field) const {
    return InList(CaseInsFields, field) || (Has(ixCaseInsensitive) && rtl::Trim(CaseInsFields).empty());
}

TIndexDef& TIndexDefs::Add(const rtl::String& name, const rtl::String& fields, TIndexOptions options) {
    TIndexDef& d = AddIndexDef();
    d.Name = name;
    d.Fields = fields;
    d.Options = options;
    return d;
}

TIndexDef& TIndexDefs::Find(std::u16string_view name) const {
    TIndexDef* d = FindDef(name);
    if (!d) DatabaseErrorFmt(SIndexNotFound, {rtl::U8(name)});
    return *d;
}

TIndexDef* TIndexDefs::GetIndexForFields(std::u16string_view fields, bool caseInsensitive) {
    Update();
    const std::vector<rtl::String> wanted = SplitFieldNames(fields);
    // The exact pass runs over the whole list first, so a request for "A" prefers a later index on
    // "A" to an earlier one on "A;B".
    for (bool exact : {true, false}) {
        for (const auto& d : FItems) {
            if (d->Has(ixExpression)) continue;
            // The option bit decides here; columns named in CaseInsFields alone do not qualify an
            // index.
            if (caseInsensitive && !d->Has(ixCaseInsensitive)) continue;
            if (FieldListMatches(wanted, d->FieldList(), exact)) return d.get();
        }
    }
    return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(std::u16string_view fields) {
    TIndexDef* d = GetIndexForFields(fields, false);
    if (!d) DatabaseErrorFmt(SNoIndexForFields, {rtl::U8(fields)});
    return *d;
}

void TIndexDefs::Update() {
    if (!FUpdated && FDataSet) FDataSet->UpdateIndexDefs();
    FUpdated = true;
}

}  // namespace data
