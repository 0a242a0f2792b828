/*
 * Stores statement parameters and moves their values between sets. Every value written through
 * SetValue or the typed setters passes one rule: a type already set stays, an unknown one is
 * filled in, and the parameter becomes bound. TParams searches its list in order, so with
 * duplicate names the first one wins.
 */
#include "platform/data/DBParams.h"

#include "platform/data/DBConsts.h"

namespace data {

void TParam::SetValue(const TVariant& v) {
    // Indexed by the variant's kind, so the order must follow TVarType: an integer has kind 2 and
    // gives ftLargeint. Null gives ftUnknown, leaving the type open for a later value.
    static constexpr TFieldType kTypeOfKind[] = {ftUnknown, ftBoolean, ftLargeint, ftFloat,
                                                 ftDateTime, ftString, ftBlob};
    if (DataType == ftUnknown) DataType = kTypeOfKind[v.VarType()];
    FValue = v;
    Bound = true;
}

void TParam::Assign(TFieldType type, TVariant v) {
    if (DataType == ftUnknown) DataType = type;
    FValue = std::move(v);
    Bound = true;
}

TParam& TParams::CreateParam(TFieldType dataType, const rtl::String& name, TParamType paramType) {
    auto p = std::make_unique<TParam>();
    p->Name = name;
    p->DataType = dataType;
    p->ParamType = paramType;
    FItems.push_back(std::move(p));
    return *FItems.back();
}

TParam* TParams::FindParam(std::u16string_view name) const {
    for (const auto& p : FItems)
        if (SameFieldName(p->Name, name)) return p.get();
    return nullptr;
}

TParam& TParams::ParamByName(std::u16string_view name) const {
    TParam* p = FindParam(name);
    if (!p) DatabaseErrorFmt(SParameterNotFound, {rtl::U8(name)});
    return *p;
}

void TParams::Assign(const TParams& source) {
    // Clear would otherwise empty the very list about to be copied.
    if (&source == this) return;
    Clear();
    for (const auto& p : source.FItems) FItems.push_back(std::make_unique<TParam>(*p));
}

void TParams::AssignValues(const TParams& source) {
    for (const auto& s : source.FItems)
        if (TParam* p = FindParam(s->Name)) {
            // Set before SetValue, which then finds the type known and keeps it.
            p->DataType = s->DataType;
            p->Bound = s->Bound;
            if (s->IsNull())
                p->Clear();
            else
                p->SetValue(s->Value());
        }
}

}  // namespace data
