/*
 * Moves a table's structure between three shapes: the platform's field and index lists, the
 * component definitions in the middle, and the engine's field, index and constraint definitions.
 * Each conversion empties its target, walks the source in order and rebuilds the target entry by
 * entry, so positions match unless entries are skipped. On the way to the engine, index
 * definitions have to be built first, because primary-key and unique constraints are derived from
 * them along with the field constraints. Normalizing component fields comes before validating
 * them, since it supplies sizes that validation demands.
 */
#include "dbengine/components/CVXAdvDefs.h"

#include <algorithm>

#include "dbengine/storage/CVXExcept.h"
#include "platform/data/DBConsts.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

// Applies per column in BuildCVXIndexDef when the size list has no usable entry at that column's
// position.
constexpr std::int32_t kDefaultMaxIndexedSize = 20;
// Replaces a block size of zero or less when fields go to the engine, so a definition with
// BLOBBlockSize 0 is stored with 102400.
constexpr std::int32_t kDefaultBLOBBlockSize = 102400;
constexpr std::int32_t kGuidSize = 38;

// Converts first and cuts afterwards, so the limit counts bytes of the ANSI text and not
// characters of the original name. Names written to engine fields, indexes and constraint columns
// all pass through here, which keeps their spellings equal even when a long name is cut.
rtl::AnsiString ShortName(const rtl::String& Name) {
    return rtl::UnicodeToAnsi(Name).substr(0, kShortStringMax);
}

// Folds both sides to upper case on each call, so inside a loop the wanted name is converted again
// for every entry.
bool SameText(const rtl::String& a, const rtl::String& b) { return rtl::UpperCaseW(a) == rtl::UpperCaseW(b); }

// A list of names or sizes: "," counts as ";", then cut at ";".
std::vector<rtl::String> SplitList(const rtl::String& Text) {
    // Works on a copy because the separators are rewritten in place; "A,B;C" becomes "A;B;C"
    // before the split.
    rtl::String t = Text;
    std::replace(t.begin(), t.end(), u',', u';');
    return data::SplitFieldNames(t);
}

// Position plays no part here: a column counts as descending or case-insensitive if its name
// occurs anywhere in the list, in any letter case.
bool InList(const std::vector<rtl::String>& List, const rtl::String& Name) {
    return std::any_of(List.begin(), List.end(), [&](const rtl::String& s) { return SameText(s, Name); });
}

// Puts ";" between items only, so one item gives no separator and an empty list gives an empty
// string. An empty item still keeps its place between two separators.
rtl::String Join(const std::vector<rtl::String>& Items) {
    rtl::String out;
    for (std::size_t i = 0; i < Items.size(); ++i) {
        if (i) out += u';';
        out += Items[i];
    }
    return out;
}

// Together with ToEngineAlgorithm this must list the same pairs. A value added to one enumeration
// but not to both switches falls into the default and turns into "no compression" without an
// error.
TCompressionAlgorithm ToComponentAlgorithm(TCVXCompressionAlgorithm a) {
    switch (a) {
        case acaZLIB: return caZLIB;
        case acaBZIP: return caBZIP;
        case acaPPM: return caPPM;
        default: return caNone;
    }
}

TCVXCompressionAlgorithm ToEngineAlgorithm(TCompressionAlgorithm a) {
    switch (a) {
        case caZLIB: return acaZLIB;
        case caBZIP: return acaBZIP;
        case caPPM: return acaPPM;
        default: return acaNone;
    }
}

// The cast goes between two separate TFieldType enumerations, the engine's and the platform's, and
// maps nothing. Their numeric values therefore have to stay in step, here and in ToAdvancedType.
data::TFieldType ToPlatformType(TCVXAdvancedFieldType t) {
    return static_cast<data::TFieldType>(AdvancedFieldTypeToFieldType(t));
}

TCVXAdvancedFieldType ToAdvancedType(data::TFieldType t) {
    return FieldTypeToAdvancedFieldType(static_cast<TFieldType>(t));
}

bool IsCharBaseType(TCVXBaseFieldType t) {
    return t == bftChar || t == bftWideChar || t == bftVarchar || t == bftWideVarchar;
}

// True when the value's text is empty (a value that has no text form counts as not empty).
bool HasEmptyText(const TCVXVariant& v) {
    try {
        return v.AsWideString().empty();
    } catch (const rtl::Exception&) {
        // Answering false sends such a value on to the cast in NormalizeAdvFieldDefs; answering
        // true would have it cleared to NULL and lost.
        return false;
    }
}

}  // namespace

// --- Field definitions ---------------------------------------------------------------------

TCVXAdvFieldDef::TCVXAdvFieldDef() = default;

TCVXAdvFieldDef::~TCVXAdvFieldDef() = default;

// Copying is written out member by member because the class deletes its copy operations. A member
// added to the class has to be added here too, or list copies will silently leave it at its
// default. ObjectID is copied as well, so the copy still refers to the same engine field.
void TCVXAdvFieldDef::Assign(const TCVXAdvFieldDef& Source) {
    if (&Source == this) return;
    Name = Source.Name;
    ObjectID = Source.ObjectID;
    DataType = Source.DataType;
    Required = Source.Required;
    Size = Source.Size;
    FDefaultValue.Assign(Source.FDefaultValue);
    FMinValue.Assign(Source.FMinValue);
    FMaxValue.Assign(Source.FMaxValue);
    AutoincIncrement = Source.AutoincIncrement;
    AutoincInitialValue = Source.AutoincInitialValue;
    AutoincMinValue = Source.AutoincMinValue;
    AutoincMaxValue = Source.AutoincMaxValue;
    AutoincCycled = Source.AutoincCycled;
    BLOBCompressionAlgorithm = Source.BLOBCompressionAlgorithm;
    BLOBCompressionMode = Source.BLOBCompressionMode;
    BLOBBlockSize = Source.BLOBBlockSize;
}

// The old definition is destroyed, so references obtained from Items for this position become
// invalid. Value must not be null, because Items and Find dereference entries without a check. A
// negative Index becomes a huge unsigned number and makes at() throw std::out_of_range.
void TCVXAdvFieldDefs::SetItems(int Index, std::unique_ptr<TCVXAdvFieldDef> Value) {
    FDefsList.at(static_cast<std::size_t>(Index)) = std::move(Value);
}

// The returned reference survives later additions: the vector may move its pointers when it grows,
// but the definition itself stays where it was allocated. It ends when the entry is deleted,
// replaced or cleared.
TCVXAdvFieldDef& TCVXAdvFieldDefs::AddFieldDef() {
    FDefsList.push_back(std::make_unique<TCVXAdvFieldDef>());
    return *FDefsList.back();
}

// Default value, limits, auto-increment settings and block size keep the defaults of a new
// definition; the caller sets them through the returned reference. Duplicate names are accepted,
// and Find then returns the earliest one.
TCVXAdvFieldDef& TCVXAdvFieldDefs::Add(const rtl::String& Name, TCVXAdvancedFieldType DataType, std::int32_t Size,
                                       bool Required, TCompressionAlgorithm BLOBCompressionAlgorithm,
                                       std::uint8_t BLOBCompressionMode) {
    TCVXAdvFieldDef& d = AddFieldDef();
    d.Name = Name;
    d.DataType = DataType;
    d.Size = Size;
    d.Required = Required;
    d.BLOBCompressionAlgorithm = BLOBCompressionAlgorithm;
    d.BLOBCompressionMode = BLOBCompressionMode;
    return d;
}

void TCVXAdvFieldDefs::DeleteFieldDef(const rtl::String& FieldName) {
    // A single-byte comparison, as the engine names its columns.
    const rtl::AnsiString wanted = rtl::AsciiUpperCase(rtl::UnicodeToAnsi(FieldName));
    for (auto it = FDefsList.begin(); it != FDefsList.end(); ++it)
        if (rtl::AsciiUpperCase(rtl::UnicodeToAnsi((*it)->Name)) == wanted) {
            // Erasing invalidates the iterator, so the search has to end here; a second field of
            // the same name stays in the list.
            FDefsList.erase(it);
            return;
        }
    throw ECVXException(30349, "Field '%s' not found", {FieldName});
}

// Returns a pointer that the list still owns, or nullptr when no name matches. With duplicates the
// first in list order wins.
TCVXAdvFieldDef* TCVXAdvFieldDefs::Find(const rtl::String& Name) const {
    for (const auto& d : FDefsList)
        if (SameText(d->Name, Name)) return d.get();
    return nullptr;
}

void TCVXAdvFieldDefs::Assign(const TCVXAdvFieldDefs& Source) {
    // Without this test, assigning a list to itself would clear the source before anything was
    // copied.
    if (&Source == this) return;
    Clear();
    for (const auto& d : Source.FDefsList) AddFieldDef().Assign(*d);
}

// --- Index definitions ----------------------------------------------------------------------

void TCVXAdvIndexDefs::SetItems(int Index, std::unique_ptr<TCVXAdvIndexDef> Value) {
    FDefsList.at(static_cast<std::size_t>(Index)) = std::move(Value);
}

// Same ownership as for fields: the list owns the object, and the reference stays valid while
// further definitions are added.
TCVXAdvIndexDef& TCVXAdvIndexDefs::AddIndexDef() {
    FDefsList.push_back(std::make_unique<TCVXAdvIndexDef>());
    return *FDefsList.back();
}

// Stores the lists as given, without checking column names or sizes. Errors in them surface only
// when BuildCVXIndexDef parses the definition.
TCVXAdvIndexDef& TCVXAdvIndexDefs::Add(const rtl::String& Name, const rtl::String& Fields,
                                       data::TIndexOptions Options, bool Temporary, const rtl::String& DescFields,
                                       const rtl::String& CaseInsFields, const rtl::String& MaxIndexedSizes) {
    TCVXAdvIndexDef& d = AddIndexDef();
    d.Name = Name;
    d.Fields = Fields;
    d.Options = Options;
    d.Temporary = Temporary;
    d.DescFields = DescFields;
    d.CaseInsFields = CaseInsFields;
    d.MaxIndexedSizes = MaxIndexedSizes;
    return d;
}

void TCVXAdvIndexDefs::DeleteIndexDef(const rtl::String& IndexName) {
    for (auto it = FDefsList.begin(); it != FDefsList.end(); ++it)
        if (SameText((*it)->Name, IndexName)) {
            FDefsList.erase(it);
            return;
        }
    throw ECVXException(20190, "Index '%s' not found", {IndexName});
}

TCVXAdvIndexDef* TCVXAdvIndexDefs::Find(const rtl::String& Name) const {
    for (const auto& d : FDefsList)
        if (SameText(d->Name, Name)) return d.get();
    return nullptr;
}

// OnUpdate is left alone, so the target keeps its own link to its dataset. Skipped definitions
// close up the order: if the second of three is temporary, the third arrives at index 1.
void TCVXAdvIndexDefs::Assign(const TCVXAdvIndexDefs& Source, bool SkipTemporaryIndexes) {
    if (&Source == this) return;
    Clear();
    for (const auto& d : Source.FDefsList) {
        if (SkipTemporaryIndexes &&
            (d->Temporary || rtl::UpperCaseW(d->Name).find(u"TEMPORARY") != rtl::String::npos))
            continue;
        AddIndexDef().Assign(*d);
    }
}

// --- Conversions ------------------------------------------------------------------------------

void FieldDefsToCVXFieldDefs(const data::TFieldDefs& FieldDefs, TCVXFieldDefs& CVXFieldDefs) {
    CVXFieldDefs.Clear();
    for (int i = 0; i < FieldDefs.Count(); ++i) {
        const data::TFieldDef& src = FieldDefs[i];
        TCVXFieldDef& d = CVXFieldDefs.AddCreated();
        d.SetName(ShortName(src.Name));
        d.SetFieldDefDataType(ToAdvancedType(src.DataType), src.Size);
    }
}

// Only the four properties a platform field has are filled in; compression, limits and
// auto-increment settings stay at their defaults. Names are kept whole here and are cut only on
// the way to the engine.
void FieldDefsToAdvFieldDefs(const data::TFieldDefs& FieldDefs, TCVXAdvFieldDefs& AdvFieldDefs) {
    AdvFieldDefs.Clear();
    for (int i = 0; i < FieldDefs.Count(); ++i) {
        const data::TFieldDef& src = FieldDefs[i];
        AdvFieldDefs.Add(src.Name, ToAdvancedType(src.DataType), src.Size, src.Required);
    }
}

// Loses whatever the platform form cannot hold, such as defaults, limits and compression, so going
// there and back through FieldDefsToAdvFieldDefs does not restore the original definition.
void AdvFieldDefsToFieldDefs(const TCVXAdvFieldDefs& AdvFieldDefs, data::TFieldDefs& FieldDefs) {
    FieldDefs.Clear();
    for (int i = 0; i < AdvFieldDefs.Count(); ++i) {
        const TCVXAdvFieldDef& src = AdvFieldDefs.Items(i);
        FieldDefs.Add(src.Name, ToPlatformType(src.DataType), src.Size, src.Required);
    }
}

// CVXIndexDefs must already hold the finished engine indexes, normally the result of
// AdvIndexDefsToCVXIndexDefs, because the key constraints are read from them at the end. ObjectID
// is not passed on; the new constraints refer to their columns by name.
void AdvFieldDefsToCVXDefs(const TCVXAdvFieldDefs& AdvFieldDefs, const TCVXIndexDefs& CVXIndexDefs, bool Temporary,
                           TCVXFieldDefs& CVXFieldDefs, TCVXConstraintDefs& CVXConstraintDefs) {
    CVXFieldDefs.Clear();
    CVXConstraintDefs.Clear();
    for (int i = 0; i < AdvFieldDefs.Count(); ++i) {
        const TCVXAdvFieldDef& src = AdvFieldDefs.Items(i);
        const rtl::AnsiString name = ShortName(src.Name);
        TCVXFieldDef& d = CVXFieldDefs.AddCreated();
        d.SetName(name);
        d.SetFieldDefDataType(src.DataType, src.Size);
        d.BLOBCompressionAlgorithm = ToEngineAlgorithm(src.BLOBCompressionAlgorithm);
        d.BLOBCompressionMode = src.BLOBCompressionMode;
        d.BLOBBlockSize = src.BLOBBlockSize <= 0 ? kDefaultBLOBBlockSize : src.BLOBBlockSize;
        d.AutoincIncrement = src.AutoincIncrement;
        d.AutoincInitialValue = src.AutoincInitialValue;
        d.AutoincMinValue = src.AutoincMinValue;
        d.AutoincMaxValue = src.AutoincMaxValue;
        d.AutoincCycled = src.AutoincCycled;
        d.SetDefaultValue(src.DefaultValue());
        // Leaves out only NOT NULL and CHECK for this field. The loop over the indexes below still
        // runs for a temporary table, so its primary and unique indexes do get their constraints.
        if (Temporary) continue;
        if (src.Required) CVXConstraintDefs.AddNotNull().SetColumnName(name);
        // One limit is enough to need a constraint, and a single CHECK carries both. With a
        // minimum of 1 and no maximum, the CHECK holds 1 and a null maximum.
        if (!src.MinValue().IsNull() || !src.MaxValue().IsNull()) {
            TCVXConstraintDefCheck& check = CVXConstraintDefs.AddCheck();
            check.SetColumnName(name);
            check.MinValue().Assign(src.MinValue());
            check.MaxValue().Assign(src.MaxValue());
        }
    }
    for (std::int32_t i = 0; i < CVXIndexDefs.Count(); ++i)
        AddConstraintForIndexDef(CVXIndexDefs.GetIndexDef(i), CVXConstraintDefs);
}

// Runs in two passes: the fields are copied with their object ids, then each constraint is folded
// back into the field it names. The second pass finds its targets by ObjectID, so the ids have to
// be set in the first.
void CVXDefsToAdvFieldDefs(const TCVXFieldDefs& VisibleFieldDefs, const TCVXFieldDefs& AllFieldDefs,
                           const TCVXConstraintDefs& ConstraintDefs, TCVXAdvFieldDefs& AdvFieldDefs) {
    AdvFieldDefs.Clear();
    for (std::int32_t i = 0; i < VisibleFieldDefs.Count(); ++i) {
        const TCVXFieldDef& src = VisibleFieldDefs.GetDef(i);
        TCVXAdvFieldDef& d = AdvFieldDefs.AddFieldDef();
        d.Name = rtl::AnsiToUnicode(src.Name());
        d.ObjectID = src.ObjectID;
        d.DataType = src.AdvancedFieldType;
        // A GUID column reports size 0 in component form, and NormalizeAdvFieldDefs puts the
        // stored 38 back before a table is created.
        d.Size = src.AdvancedFieldType == aftGuid ? 0 : src.FieldSize;
        d.AutoincIncrement = src.AutoincIncrement;
        d.AutoincInitialValue = src.AutoincInitialValue;
        d.AutoincMinValue = src.AutoincMinValue;
        d.AutoincMaxValue = src.AutoincMaxValue;
        d.AutoincCycled = src.AutoincCycled;
        d.BLOBCompressionAlgorithm = ToComponentAlgorithm(src.BLOBCompressionAlgorithm);
        d.BLOBCompressionMode = src.BLOBCompressionMode;
        d.BLOBBlockSize = src.BLOBBlockSize;
        d.DefaultValue().Assign(src.DefaultValue());
    }
    // The component definition of a visible field, by the engine field's object id.
    auto visibleDef = [&](std::int32_t ObjectID) -> TCVXAdvFieldDef* {
        // A field that exists in the table but is not among the visible ones gives nullptr, and
        // the caller then leaves its constraint out.
        if (!VisibleFieldDefs.GetDefByObjectId(ObjectID)) return nullptr;
        for (int i = 0; i < AdvFieldDefs.Count(); ++i)
            if (AdvFieldDefs.Items(i).ObjectID == ObjectID) return &AdvFieldDefs.Items(i);
        return nullptr;
    };
    for (std::int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
        const TCVXConstraintDef& c = ConstraintDefs.GetDef(i);
        switch (c.ConstraintType) {
            // Nothing to copy: component fields have no key property, and keys are described by
            // the Unique and Primary flags of the indexes.
            case ctPK:
            case ctUnique: break;
            case ctNotNull: {
                const auto& n = dynamic_cast<const TCVXConstraintDefNotNull&>(c);
                // Checked against all fields, not just the visible ones, to tell a hidden column
                // from a missing one. If object id 7 is in AllFieldDefs but not visible, the
                // constraint is skipped; if it is in neither, the constraint refers to nothing and
                // this raises.
                if (!AllFieldDefs.GetDefByObjectId(n.ColumnObjectID))
                    throw ECVXException(30032, "Field #%d not found", {n.ColumnObjectID});
                if (TCVXAdvFieldDef* d = visibleDef(n.ColumnObjectID)) d->Required = true;
                break;
            }
            case ctCheck: {
                const auto& k = dynamic_cast<const TCVXConstraintDefCheck&>(c);
                if (!AllFieldDefs.GetDefByObjectId(k.ColumnObjectID))
                    throw ECVXException(30031, "Field #%d not found", {k.ColumnObjectID});
                // Both limits are overwritten together, so if a column has several CHECK
                // constraints the last one in the list determines its minimum and maximum.
                if (TCVXAdvFieldDef* d = visibleDef(k.ColumnObjectID)) {
                    d->MinValue().Assign(k.MinValue());
                    d->MaxValue().Assign(k.MaxValue());
                }
                break;
            }
            // An unfamiliar kind stops the conversion, since skipping it would hand out
            // definitions that silently lack a rule of the table.
            default: throw ECVXException(30039, "Not implemented yet");
        }
    }
}

// Adds every field as not required and then raises the flag from the NOT NULL constraints.
// SameAsCVXFieldDefs repeats the type and size rules used here, so a change to either function has
// to be made in both.
void CVXFieldDefsToFieldDefs(const TCVXFieldDefs& CVXFieldDefs, const TCVXConstraintDefs& ConstraintDefs,
                             data::TFieldDefs& FieldDefs) {
    FieldDefs.Clear();
    for (std::int32_t i = 0; i < CVXFieldDefs.Count(); ++i) {
        const TCVXFieldDef& src = CVXFieldDefs.GetDef(i);
        // Only string and byte columns report a size. A string column of 30 gives 30, while an
        // integer or GUID column gives 0 whatever its FieldSize says.
        const bool sized = IsStringOrBytesAdvancedFieldType(src.AdvancedFieldType) && src.AdvancedFieldType != aftGuid;
        FieldDefs.Add(rtl::AnsiToUnicode(src.Name()), ToPlatformType(src.AdvancedFieldType),
                      sized ? src.FieldSize : 0, false);
    }
    for (std::int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
        const TCVXConstraintDef& c = ConstraintDefs.GetDef(i);
        if (c.ConstraintType != ctNotNull) continue;
        const auto& n = dynamic_cast<const TCVXConstraintDefNotNull&>(c);
        const TCVXMetaObjectDef* field = CVXFieldDefs.GetDefByObjectId(n.ColumnObjectID);
        // Falls back to the column name when the object id finds nothing. If neither matches, the
        // constraint is passed over, whereas CVXDefsToAdvFieldDefs raises for a column it cannot
        // find.
        if (!field) field = CVXFieldDefs.GetDefByName(n.ColumnName());
        if (!field) continue;
        // Platform definitions hold no object ids, so the entry is looked up by the same converted
        // name it was added with above.
        data::TFieldDef* def = FieldDefs.FindDef(rtl::AnsiToUnicode(field->Name()));
        if (def && def->DataType != data::ftAutoInc) def->Required = true;
    }
}

// Answers without building a second list, so a caller can keep definitions that already match.
// Order matters: field i is compared with definition i, and the same fields in another order count
// as different.
bool SameAsCVXFieldDefs(const TCVXFieldDefs& CVXFieldDefs, const TCVXConstraintDefs& ConstraintDefs,
                        const data::TFieldDefs& FieldDefs) {
    // Any constraint at all gives false, even one that would leave the platform fields unchanged;
    // that costs a rebuild at worst and never reports a wrong match.
    if (ConstraintDefs.Count() != 0 || FieldDefs.Count() != CVXFieldDefs.Count()) return false;
    for (std::int32_t i = 0; i < CVXFieldDefs.Count(); ++i) {
        const TCVXFieldDef& src = CVXFieldDefs.GetDef(i);
        const data::TFieldDef& def = FieldDefs[i];
        const bool sized = IsStringOrBytesAdvancedFieldType(src.AdvancedFieldType) && src.AdvancedFieldType != aftGuid;
        if (def.DataType != ToPlatformType(src.AdvancedFieldType) || def.Size != (sized ? src.FieldSize : 0) ||
            def.Required)
            return false;
        // ASCII names, the usual ones, compared without converting them.
        const rtl::AnsiString& name = src.Name();
        // Different lengths do not settle it, because a converted name may have fewer characters
        // than bytes. The loop is then skipped and the full conversion below decides.
        bool same = name.size() == def.Name.size();
        for (std::size_t c = 0; same && c < name.size(); ++c) {
            const auto unit = static_cast<unsigned char>(name[c]);
            // From 0x80 up the character depends on the code page, so comparing single units would
            // mean nothing and the whole name is converted.
            if (unit >= 0x80) {
                same = rtl::AnsiToUnicode(name) == def.Name;
                break;
            }
            same = unit == def.Name[c];
        }
        // A mismatch in the quick comparison is confirmed on the converted name before giving up.
        // Letter case counts: "ID" and "Id" are different here, unlike in Find.
        if (!same && rtl::AnsiToUnicode(name) != def.Name) return false;
    }
    return true;
}

// MaxIndexedSizes stays empty and Temporary false, as nothing is read for them from the platform
// form. BuildCVXIndexDef then gives each column the default indexed size.
void IndexDefsToAdvIndexDefs(const data::TIndexDefs& IndexDefs, TCVXAdvIndexDefs& AdvIndexDefs) {
    AdvIndexDefs.Clear();
    for (int i = 0; i < IndexDefs.Count(); ++i) {
        const data::TIndexDef& src = IndexDefs[i];
        TCVXAdvIndexDef& d = AdvIndexDefs.AddIndexDef();
        d.Name = src.Name;
        d.Fields = src.Fields;
        d.DescFields = src.DescFields;
        d.CaseInsFields = src.CaseInsFields;
        d.Options = src.Options;
    }
}

void AdvIndexDefsToIndexDefs(const TCVXAdvIndexDefs& AdvIndexDefs, data::TIndexDefs& IndexDefs) {
    IndexDefs.Clear();
    for (int i = 0; i < AdvIndexDefs.Count(); ++i) {
        const TCVXAdvIndexDef& src = AdvIndexDefs.Items(i);
        data::TIndexDef& d = IndexDefs.AddIndexDef();
        d.Name = src.Name;
        d.Fields = src.Fields;
        d.DescFields = src.DescFields;
        d.CaseInsFields = src.CaseInsFields;
        d.Options = src.Options;
        // The option flags speak for the whole index, so they are added only if the column list
        // covers all of Fields. The lists are compared as text: with Fields "A;B", DescFields
        // "a;b" sets ixDescending, but "B;A" or "B" does not. Flags already in the source options
        // are kept.
        const rtl::String fields = rtl::UpperCaseW(rtl::Trim(src.Fields));
        if (rtl::UpperCaseW(rtl::Trim(src.DescFields)) == fields) d.Options |= data::ixDescending;
        if (rtl::UpperCaseW(rtl::Trim(src.CaseInsFields)) == fields) d.Options |= data::ixCaseInsensitive;
    }
}

// Def is filled step by step, so a raise part way leaves it incomplete and the caller should
// discard it. Sizes are matched to columns by position, while the descending and case-insensitive
// lists are matched by name.
void BuildCVXIndexDef(TCVXIndexDef& Def, const rtl::String& Name, const rtl::String& Fields,
                      const data::TFieldDefs& FieldDefs, const rtl::String& MaxIndexedSizes,
                      const rtl::String& CaseInsFields, const rtl::String& DescFields, bool Temporary,
                      data::TIndexOptions Options) {
    if (Name.empty()) throw ECVXException(20048, "Invalid index name '%s'", {std::string()});
    if (Fields.empty()) throw ECVXException(20049, "Cannot find index field '%s'", {std::string()});
    Def.SetName(ShortName(Name));
    Def.IndexType = itBTree;
    Def.Unique = (Options & data::ixUnique) != 0;
    Def.Primary = (Options & data::ixPrimary) != 0;
    Def.Temporary = Temporary;
    const std::vector<rtl::String> fields = SplitList(Fields);
    const std::vector<rtl::String> sizes = SplitList(MaxIndexedSizes);
    const std::vector<rtl::String> caseIns = SplitList(CaseInsFields);
    const std::vector<rtl::String> desc = SplitList(DescFields);
    // The columns have to exist before the loop, which fetches each one by index and fills it in
    // place.
    Def.SetColumnCount(static_cast<std::int32_t>(fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (FieldDefs.IndexOf(fields[i]) < 0)
            throw ECVXException(20050, "Cannot find index field '%s'", {fields[i]});
        TCVXIndexColumn& column = Def.GetIndexColumn(static_cast<std::int32_t>(i));
        column.FieldName = fields[i];
        // A non-empty list overrides the option. With Fields "A;B" and ixDescending set,
        // DescFields "B" makes only B descending, while an empty DescFields makes both descending.
        // The case-insensitive setting follows the same rule.
        column.Descending = InList(desc, fields[i]) || ((Options & data::ixDescending) && desc.empty());
        column.CaseInsensitive =
            InList(caseIns, fields[i]) || ((Options & data::ixCaseInsensitive) && caseIns.empty());
        column.MaxIndexedSize = kDefaultMaxIndexedSize;
        // A list shorter than the columns is fine: Fields "Name;City" with sizes "30" gives Name
        // 30 and leaves City at 20. Entries beyond the last column are ignored.
        if (i < sizes.size() && !rtl::Trim(sizes[i]).empty()) {
            try {
                column.MaxIndexedSize = static_cast<std::int32_t>(rtl::StrToInt(sizes[i]));
            } catch (const rtl::Exception&) {
                // Turns the conversion failure into a database error that quotes the offending
                // entry.
                data::DatabaseErrorFmt("'%s' is not a valid integer value", {rtl::U8(sizes[i])});
            }
        }
    }
}

void AdvIndexDefsToCVXIndexDefs(const TCVXAdvIndexDefs& AdvIndexDefs, const data::TFieldDefs& FieldDefs,
                                TCVXIndexDefs& CVXIndexDefs) {
    CVXIndexDefs.Clear();
    for (int i = 0; i < AdvIndexDefs.Count(); ++i) {
        const TCVXAdvIndexDef& src = AdvIndexDefs.Items(i);
        // Built outside the list and added only when complete, so a definition that raises is
        // freed and never appears in CVXIndexDefs; those added before it remain.
        auto def = std::make_unique<TCVXIndexDef>();
        BuildCVXIndexDef(*def, src.Name, src.Fields, FieldDefs, src.MaxIndexedSizes, src.CaseInsFields,
                         src.DescFields, src.Temporary, src.Options);
        CVXIndexDefs.InternalAdd(std::move(def));
    }
}

// Direction and case sensitivity come back as column lists, not as options, which also describes
// indexes that mix directions. BuildCVXIndexDef reads these lists back to the same column
// settings.
void CVXIndexDefsToAdvIndexDefs(const TCVXIndexDefs& CVXIndexDefs, TCVXAdvIndexDefs& AdvIndexDefs) {
    AdvIndexDefs.Clear();
    for (std::int32_t i = 0; i < CVXIndexDefs.Count(); ++i) {
        const TCVXIndexDef& src = CVXIndexDefs.GetIndexDef(i);
        std::vector<rtl::String> fields, desc, caseIns, sizes;
        for (std::int32_t c = 0; c < src.ColumnCount(); ++c) {
            const TCVXIndexColumn& column = src.GetIndexColumn(c);
            fields.push_back(column.FieldName);
            if (column.Descending) desc.push_back(column.FieldName);
            if (column.CaseInsensitive) caseIns.push_back(column.FieldName);
            // Every column contributes a size, the default included, so the entries keep the
            // positions of the field list: columns of 30 and 20 give "30;20".
            sizes.push_back(rtl::Utf8ToUtf16(std::to_string(column.MaxIndexedSize)));
        }
        TCVXAdvIndexDef& d = AdvIndexDefs.AddIndexDef();
        d.Name = rtl::AnsiToUnicode(src.Name());
        d.Fields = Join(fields);
        d.DescFields = Join(desc);
        d.CaseInsFields = Join(caseIns);
        d.MaxIndexedSizes = Join(sizes);
        d.Options = static_cast<data::TIndexOptions>((src.Unique ? data::ixUnique : 0) |
                                                     (src.Primary ? data::ixPrimary : 0));
        d.Temporary = src.Temporary;
    }
}

// An index that is both primary and unique gets just the primary-key constraint, because Primary
// is tested first. The returned pointer refers to a constraint held by ConstraintDefs and must not
// be freed.
TCVXConstraintDef* AddConstraintForIndexDef(const TCVXIndexDef& IndexDef, TCVXConstraintDefs& ConstraintDefs) {
    TCVXConstraintDefUnique* def;
    rtl::AnsiString name;
    if (IndexDef.Primary) {
        def = &ConstraintDefs.AddPK();
        name = "C_PK";
    } else if (IndexDef.Unique) {
        def = &ConstraintDefs.AddUnique();
        name = "C_Unique";
    } else {
        return nullptr;
    }
    // Ties the constraint to its index by name, so the index needs its final name before this
    // call.
    def->IndexName = IndexDef.Name();
    for (std::int32_t i = 0; i < IndexDef.ColumnCount(); ++i) {
        TCVXConstraintColumn column;
        column.ColumnName = ShortName(IndexDef.GetIndexColumn(i).FieldName);
        // The name grows in column order: a primary index on ID and Line gives "C_PK$ID$Line".
        // Only this combined name is cut below; the entries in Columns keep their own names.
        name += "$" + column.ColumnName;
        def->Columns.push_back(std::move(column));
    }
    def->SetName(name.substr(0, kShortStringMax));
    return def;
}

// Changes the definitions in place. Clearing takes the base type even for a limit that is already
// null, so that the NULL is of the column's type; a default that is null from the start is left
// untouched.
void NormalizeAdvFieldDefs(TCVXAdvFieldDefs& AdvFieldDefs) {
    for (int i = 0; i < AdvFieldDefs.Count(); ++i) {
        TCVXAdvFieldDef& d = AdvFieldDefs.Items(i);
        const TCVXBaseFieldType base = AdvancedToBaseFieldType(d.DataType);
        TCVXVariant& def = d.DefaultValue();
        if (!def.IsNull()) {
            // Emptiness is tested before casting, because empty text is to mean "no value" and
            // could not be cast to, say, a number. An expression is left uncast, since it yields a
            // value only when evaluated.
            if (HasEmptyText(def))
                def.Clear(base);
            else if (!ExpressionEngine().IsDefaultValueExpression(def))
                def.Cast(base);
        }
        for (TCVXVariant* limit : {&d.MinValue(), &d.MaxValue()}) {
            if (limit->IsNull() || HasEmptyText(*limit))
                limit->Clear(base);
            else
                limit->Cast(base);
        }
        if (d.Size != 0 && !IsCharBaseType(base) && base != bftBytes && base != bftVarBytes) d.Size = 0;
        // Comes after the reset above, so the result is 38 whatever size was given and whatever
        // base type a GUID has.
        if (d.DataType == aftGuid) d.Size = kGuidSize;
    }
}

// Expects normalized definitions: a GUID column read from the engine has size 0 and would raise
// 30453 until NormalizeAdvFieldDefs has set it to 38. Stops at the first offending field and
// changes nothing. The field number in the missing-name message counts from 0.
void ValidateAdvFieldDefs(const TCVXAdvFieldDefs& AdvFieldDefs, const rtl::String& TableName) {
    for (int i = 0; i < AdvFieldDefs.Count(); ++i) {
        const TCVXAdvFieldDef& d = AdvFieldDefs.Items(i);
        if (d.Name.empty())
            throw ECVXException(30499, "Missing field name. FieldNo=%d, table '%s'", {i, TableName});
        const TCVXAdvancedFieldType t = d.DataType;
        const bool sized = t == aftChar || t == aftString || t == aftWideChar || t == aftWideString ||
                           t == aftGuid || t == aftBytes || t == aftVarBytes;
        if (sized && d.Size <= 0)
            throw ECVXException(30453, "Cannot create table '%s' with field: %s %s(%d)",
                                {TableName, d.Name, BaseFieldTypeToSQLName(AdvancedToBaseFieldType(t)), d.Size});
        const bool blob = t == aftBlob || t == aftGraphic || t == aftMemo || t == aftFormattedMemo || t == aftWideMemo;
        // The level matters only when an algorithm is chosen; with caNone the default level 0
        // passes. Selecting caZLIB and leaving the level at 0 raises.
        if (blob && d.BLOBCompressionAlgorithm != caNone && (d.BLOBCompressionMode == 0 || d.BLOBCompressionMode > 9))
            throw ECVXException(20257,
                                "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot "
                                "create table '%s'",
                                {d.Name, TableName});
    }
}

// Upper-cases the wanted name once, ahead of the loop. An empty list gives false.
bool FieldDefsContain(const data::TFieldDefs& FieldDefs, const rtl::String& Name) {
    const rtl::String wanted = rtl::UpperCaseW(Name);
    for (int i = 0; i < FieldDefs.Count(); ++i)
        if (rtl::UpperCaseW(FieldDefs[i].Name) == wanted) return true;
    return false;
}

}  // namespace dbengine
