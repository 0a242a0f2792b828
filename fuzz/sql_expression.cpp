// Fuzz target: the SQL lexer and the expression parser over arbitrary text,
// as a filter (search condition) and as a value expression, evaluated over a
// small record. Engine and conversion errors are expected answers; anything
// else (a crash, a sanitizer report, a hang) is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dbengine/sql/CVXExpressions.h"
#include "dbengine/storage/CVXExcept.h"

namespace {

using namespace dbengine;

class TRecord : public ICVXExprRecord {
public:
    TRecord() {
        FInt.SetAsInteger(7);
        FText.SetAsAnsiString("Smith");
    }
    std::int32_t FindField(std::u16string_view, std::u16string_view name) const override {
        if (rtl::SameTextAscii(name, u"a")) return 0;
        if (rtl::SameTextAscii(name, u"s")) return 1;
        if (rtl::SameTextAscii(name, u"n")) return 2;
        return -1;
    }
    TCVXAdvancedFieldType FieldType(std::int32_t no) const override { return no == 1 ? aftString : aftInteger; }
    std::int32_t FieldSize(std::int32_t no) const override { return no == 1 ? 21 : 4; }
    void GetFieldValue(std::int32_t no, TCVXVariant& v) const override {
        if (no == 0) v.Assign(FInt, true);
        else if (no == 1) v.Assign(FText, true);
        else v.Clear(bftSignedInt32);
    }

private:
    TCVXVariant FInt, FText;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::u16string text = rtl::AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(data), size));
    TRecord record;
    try {
        TCVXExpression e;
        e.ParseForFilter(&record, text, size % 2 == 0, size % 3 == 0);
        e.GetValue(true);
        e.GetDataType();
        e.GetDataSize();
    } catch (const rtl::Exception&) {
    }
    try {
        TCVXSQLParams params;
        auto& p = params.AddCreated();
        p.Name = u"p";
        p.SetAsInteger(3);
        params.AddCreated().SetAsAnsiString("x");
        TCVXLexer lexer(text, &params, false);
        while (lexer.GetNextCommand()) {
            TCVXExpression e;
            e.ParseForValueExpression(lexer);
            e.AssignCursor(&record);
            e.GetValue(false);
            e.Init();
            e.Accumulate();
            e.GetValue(true);
        }
        lexer.Test(false, true);
    } catch (const rtl::Exception&) {
    }
    try {
        TCVXVariant v;
        v.SetAsWideString(text);
        IsDefaultValueExpression(v);
    } catch (const rtl::Exception&) {
    }
    return 0;
}
