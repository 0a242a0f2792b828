/*
 * Checks the SQL expression engine by parsing short texts, evaluating them against one in-memory
 * record and comparing the outcome as plain text. Value expressions go through a lexer, are
 * parsed, bound to the record with AssignCursor and then read with GetValue; filters and locate
 * conditions receive the record while parsing, so they need no separate binding. Aggregates add a
 * stage between binding and reading: Init, then one Accumulate per row. Parse results are compared
 * as a prefix dump of the node tree, and failures by native error code and sometimes by the full
 * message. The fixture's field values are shared by nearly every expected result, so changing one
 * of them shifts many expectations.
 */
#include "dbengine/sql/CVXExpressions.h"

#include <gtest/gtest.h>

#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMetadata.h"
#include "platform/rtl/DateUtils.h"

namespace dbengine {
namespace {

// A record of named fields for expressions to read.
class TFakeRecord : public ICVXExprRecord {
public:
    // Returns the new value so the caller can fill it in the same statement. A field whose value
    // is not set afterwards stays NULL, which is how N and SN are made.
    TCVXVariant& Add(std::u16string name, TCVXAdvancedFieldType type, std::int32_t size = 0) {
        Fields.push_back({std::move(name), type, size, std::make_unique<TCVXVariant>(AdvancedToBaseFieldType(type))});
        return *Fields.back().Value;
    }
    // The name must already have been added: FindField's -1 would turn into a huge index here, and
    // the vector access does not check it.
    TCVXVariant& operator[](std::u16string_view name) {
        return *Fields[static_cast<std::size_t>(FindField(u"", name))].Value;
    }
    std::int32_t FindField(std::u16string_view, std::u16string_view name) const override {
        for (std::size_t i = 0; i < Fields.size(); ++i)
            if (rtl::SameTextAscii(Fields[i].Name, name)) return static_cast<std::int32_t>(i);
        return -1;
    }
    // The lookup with at() makes a bad field number, including -1, throw std::out_of_range instead
    // of reading past the vector.
    TCVXAdvancedFieldType FieldType(std::int32_t no) const override { return Fields.at(no).Type; }
    std::int32_t FieldSize(std::int32_t no) const override { return Fields.at(no).Size; }
    void GetFieldValue(std::int32_t no, TCVXVariant& v) const override { v.Assign(*Fields.at(no).Value, true); }

private:
    struct TField {
        std::u16string Name;
        TCVXAdvancedFieldType Type;
        std::int32_t Size;
        // Held by pointer so that the reference returned by Add stays valid when the vector grows
        // and moves its elements.
        std::unique_ptr<TCVXVariant> Value;
    };
    std::vector<TField> Fields;
};

// Gives each outcome a distinct word: "none" when the expression returned no value object at all,
// "NULL" for an SQL NULL. Logical values are handled before the text conversion so that
// expectations can rely on "true" and "false".
std::string Describe(const TCVXVariant* v) {
    if (!v) return "none";
    if (v->IsNull()) return "NULL";
    if (v->DataType() == bftLogical) return v->AsBoolean() ? "true" : "false";
    return rtl::Utf16ToUtf8(v->AsWideString());
}

// Writes a node as operator(child,child) by recursion, so 2 * 3 + 4 becomes +(*(2,3),4). Text
// constants appear without quotes, which means the constant ab and a field named ab look alike in
// the output.
std::string Dump(const TCVXExprNode& n) {
    if (n.IsConst()) return n.Value.IsNull() ? "NULL" : Describe(&n.Value);
    if (n.IsField()) {
        const auto& f = static_cast<const TCVXExprNodeField&>(n);
        return rtl::Utf16ToUtf8(f.TableName().empty() ? f.FieldName() : f.TableName() + u"." + f.FieldName());
    }
    // A node with doUNDEFINED is a CASE expression; it has no operator text of its own, so it is
    // named here.
    std::string s = n.Operator == doUNDEFINED ? "CASE" : DataOperatorText(n.Operator);
    // Operators without a printable name show their enum number. Expected strings such as op10 for
    // IN or op14 for NOT BETWEEN therefore change if the operator enum is renumbered.
    if (s == "unknown") s = "op" + std::to_string(n.Operator);
    if (n.ChildCount() == 0) return s;
    s += "(";
    for (std::size_t i = 0; i < n.ChildCount(); ++i) s += (i ? "," : "") + Dump(n.Child(i));
    return s + ")";
}

// Pairs an expression with the text Describe must give for it, so a NULL result is written as the
// word NULL.
struct TTextCase {
    std::u16string_view Text;
    std::string Result;
};

// GoogleTest builds a new fixture object for each test, so a test may overwrite fields of Rec, as
// the aggregate test does, without affecting the others.
class CVXExpressionsTest : public ::testing::Test {
protected:
    // Taking the array by reference lets the compiler deduce its length. The expression text is
    // attached to each check because the failing line alone would not tell which case broke.
    template <std::size_t N>
    void ExpectConditions(const TTextCase (&cases)[N]) {
        for (const auto& c : cases) EXPECT_EQ(Condition(c.Text), c.Result) << rtl::Utf16ToUtf8(c.Text);
    }
    template <std::size_t N>
    void ExpectValues(const TTextCase (&cases)[N]) {
        for (const auto& c : cases) EXPECT_EQ(Value(c.Text), c.Result) << rtl::Utf16ToUtf8(c.Text);
    }
    // N and SN are deliberately left without a value and serve as the NULL number and the NULL
    // text. W starts with a non-ASCII letter, so length and case functions are tested on
    // characters rather than bytes.
    void SetUp() override {
        Rec.Add(u"I", aftInteger).SetAsInteger(2);
        Rec.Add(u"N", aftInteger);
        Rec.Add(u"S", aftString, 20).SetAsAnsiString("abc");
        Rec.Add(u"SN", aftString, 20);
        Rec.Add(u"NAME", aftString, 20).SetAsAnsiString("Smith");
        Rec.Add(u"D", aftDate).SetAsTDate(rtl::EncodeDate(2004, 3, 15));
        Rec.Add(u"X", aftDouble).SetAsDouble(1.5);
        Rec.Add(u"B", aftBoolean).SetAsBoolean(true);
        Rec.Add(u"W", aftWideString, 40).SetAsWideString(u"\u0416ar");
    }

    // A value expression over the record, evaluated with three-valued logic.
    std::string Value(std::u16string_view text, const TCVXSQLParams* params = nullptr) {
        TCVXLexer lexer(text, params, false);
        // The lexer must be moved to its first command before an expression can be parsed from it.
        EXPECT_TRUE(lexer.GetNextCommand());
        TCVXExpression e;
        e.ParseForValueExpression(lexer);
        TToken rest;
        // The value parser stops at the first token it cannot use and does not complain about it.
        // Without this check a text like 1 2 would pass as 1.
        EXPECT_FALSE(lexer.GetCurrentToken(rest)) << rtl::Utf16ToUtf8(text) << " stops at " << rtl::Utf16ToUtf8(rest.Text);
        if (e.IsEmpty()) return "empty";
        // Field names are resolved against the record here, after parsing, so this has to come
        // before GetValue. An empty expression has already returned above.
        e.AssignCursor(&Rec);
        return Describe(e.GetValue(true));
    }
    // A filter condition over the record: "true", "false" or "NULL".
    std::string Condition(std::u16string_view text, bool caseInsensitive = false, bool partialKey = false) {
        TCVXExpression e;
        // The filter parser reads the whole text itself and rejects leftovers, so I = 1 2 raises
        // 30064 and no check for remaining tokens is needed here.
        e.ParseForFilter(&Rec, text, caseInsensitive, partialKey);
        return Describe(e.GetValue(true));
    }
    // Shows the tree as the filter parser leaves it, before evaluation, so rewrites made during
    // parsing are visible.
    std::string Tree(std::u16string_view text, bool partialKey = false) {
        TCVXExpression e;
        e.ParseForFilter(&Rec, text, false, partialKey);
        return Dump(*e.Root());
    }
    std::string ValueTree(std::u16string_view text) {
        TCVXLexer lexer(text, nullptr, false);
        lexer.GetNextCommand();
        TCVXExpression e;
        e.ParseForValueExpression(lexer);
        return e.Root() ? Dump(*e.Root()) : "empty";
    }
    // Runs the callable and turns an engine exception into its native error number; 0 means
    // nothing was thrown. Exceptions of other types pass through and fail the test. The message is
    // written only when an engine exception was caught.
    template <class F>
    static std::int32_t Code(F&& f, std::string* message = nullptr) {
        try {
            f();
        } catch (const ECVXException& e) {
            if (message) *message = e.what();
            return e.NativeError();
        }
        return 0;
    }
    // Value both parses and evaluates, so the code may come from either stage: 7 / 0 parses well
    // and fails only when computed.
    std::int32_t ValueError(std::u16string_view text, std::string* message = nullptr) {
        return Code([&] { Value(text); }, message);
    }
    std::int32_t FilterError(std::u16string_view text, std::string* message = nullptr) {
        return Code([&] { Condition(text); }, message);
    }

    TFakeRecord Rec;
};

TEST_F(CVXExpressionsTest, ParseTreesFollowTheGrammar) {
    struct TCase {
        std::u16string_view Text;
        std::string Tree;
    } cases[] = {
        {u"I - X + I > 0", ">(+(I,-(X),I),0)"},
        {u"I * X / I > 0", ">(/(*(I,X),I),0)"},
        {u"B OR B OR B", "OR(OR(B,B),B)"},
        {u"B AND B AND B", "AND(B,B,B)"},
        {u"NOT B AND B OR B", "OR(AND(NOT(B),B),B)"},
        {u"B IS NOT FALSE", "B"},
        {u"B IS FALSE", "NOT(B)"},
        {u"B IS UNKNOWN", "IS NULL(B)"},
        {u"(B) IS NOT TRUE", "NOT(B)"},
        {u"S = ''", "IS NULL(S)"},
        {u"'' <> S", "IS NOT NULL(S)"},
        {u"S LIKE 'ab%'", "=(S,ab)"},
        {u"S NOT LIKE 'ab%'", "<>(S,ab)"},
        {u"S LIKE 'a_%'", "LIKE(S,a_%)"},
        {u"S LIKE '%'", "LIKE(S,%)"},
        {u"I IN (1, 2)", "op10(I,1,2)"},
        {u"I IN (1 2)", "op10(I,1,2)"},
        {u"I NOT BETWEEN 1 AND 3", "op14(I,1,3)"},
        {u"S = 'a' + 'b'", "=(S,||(a,b))"},
        {u"S = S + 'b'", "=(S,||(S,b))"},
        {u"S = S + S", "=(S,+(S,S))"},
        {u"D = CURRENT_DATE + 1", "=(D,+(op41,+(1)))"},
        {u"S = DATE '2004-01-01' + 1", "=(S,||(2004-01-01,1))"},
        {u"B AND (B AND B)", "AND(B,B,B)"},
        {u"t.I = 2", "=(t.I,2)"},
        {u"[I] = 2", "=(I,2)"},
    };
    for (const auto& c : cases) EXPECT_EQ(Tree(c.Text), c.Tree) << rtl::Utf16ToUtf8(c.Text);
}

// The largest 32-bit value is already stored in 64 bits, although it would fit: 2147483646 stays
// 32-bit and 2147483647 does not.
TEST_F(CVXExpressionsTest, IntegerLiteralWidth) {
    TCVXLexer lexer(u"2147483646 2147483647", nullptr, false);
    lexer.GetNextCommand();
    TCVXExpression a, b;
    // Both expressions read from the same lexer. The first parse stops after its number and leaves
    // the lexer on the second one, so the order of these two calls matters.
    a.ParseForValueExpression(lexer);
    b.ParseForValueExpression(lexer);
    EXPECT_EQ(a.Root()->Value.DataType(), bftSignedInt32);
    EXPECT_EQ(b.Root()->Value.DataType(), bftSignedInt64);
}

// NULL survives AND and OR unless the other operand decides the result. NOT N is NULL because N
// itself is the operand, yet NOT (N > 1) is true because the comparison has already answered
// false. For LIKE, a NULL value is matched as empty text, whereas a NULL pattern gives NULL.
TEST_F(CVXExpressionsTest, ThreeValuedLogic) {
    const TTextCase cases[] = {
        {u"NULL AND FALSE", "false"}, {u"NULL AND TRUE", "NULL"},  {u"NULL OR TRUE", "true"},
        {u"NULL OR FALSE", "NULL"},   {u"NOT (N > 1)", "true"},     {u"NOT N", "NULL"},
        {u"FALSE AND NULL", "false"}, {u"TRUE OR NULL", "true"},    {u"N IS NULL", "true"},
        {u"N IS NOT NULL", "false"},  {u"N IS UNKNOWN", "true"},    {u"I IN (1, NULL)", "false"},
        {u"N IN (1)", "NULL"},        {u"N NOT IN (1)", "NULL"},    {u"I IN (2, NULL)", "true"},
        {u"N BETWEEN 1 AND 3", "NULL"}, {u"I BETWEEN N AND 3", "NULL"}, {u"SN LIKE '%'", "true"},
        {u"S LIKE SN", "NULL"},       {u"S NOT LIKE SN", "NULL"},
    };
    ExpectConditions(cases);
}

// How NULL is treated depends on the kind of operands, not just on their values. N = NULL is true
// because a field is compared with the word, while NULL = NULL has no field and is false. I > NULL
// is true because 2 ranks above NULL.
TEST_F(CVXExpressionsTest, ComparisonsNeverYieldNull) {
    const TTextCase cases[] = {
        // Field against a number: three-valued, so a NULL makes every comparison False.
        {u"N <> 1", "false"},      {u"N = 1", "false"},       {u"N < 1", "false"},
        // Field against a text constant: two-valued, NULL is below every value.
        {u"SN < 'B'", "true"},     {u"SN <> 'abc'", "true"},  {u"SN = 'abc'", "false"},
        // Field against the NULL word: two-valued, NULL equals NULL.
        {u"N = NULL", "true"},     {u"I = NULL", "false"},    {u"I > NULL", "true"},
        {u"NULL = NULL", "false"}, {u"1 = 1", "true"},        {u"2 > 1.5", "true"},
    };
    ExpectConditions(cases);
}

TEST_F(CVXExpressionsTest, StringComparisonRules) {
    // Equality and LIKE respect case unless the second argument of Condition turns that off, as
    // the next line does.
    EXPECT_EQ(Condition(u"S = 'ABC'"), "false");
    EXPECT_EQ(Condition(u"S = 'ABC'", true), "true");
    EXPECT_EQ(Condition(u"S = 'abc '"), "false");  // trailing blanks count
    EXPECT_EQ(Condition(u"'b' BETWEEN 'A' AND 'C'"), "true");  // BETWEEN ignores case
    EXPECT_EQ(Condition(u"S IN ('ABC')"), "true");             // IN ignores case
    EXPECT_EQ(Condition(u"S LIKE 'A%C'"), "false");
    EXPECT_EQ(Condition(u"S LIKE 'A%C'", true), "true");
    // The escaped % stands for itself, so the pattern is the two characters a%. It does not match
    // abc, but does match the literal a% in the next check.
    EXPECT_EQ(Condition(u"S LIKE 'a!%' ESCAPE '!'"), "false");
    EXPECT_EQ(Condition(u"'a%' LIKE 'a!%' ESCAPE '!'"), "true");
    // With partial keys on, the trailing * makes this a prefix test, and Smith starts with Sm.
    // With them off, the next line compares the * as an ordinary character.
    EXPECT_EQ(Condition(u"NAME = 'Sm*'", false, true), "true");  // partial key: a prefix
    EXPECT_EQ(Condition(u"NAME = 'Sm*'", false, false), "false");
    EXPECT_EQ(Condition(u"NAME LIKE 'Sm%'"), "true");
    // The first letter is typed directly, while SetUp writes it as an escape. The two agree only
    // if the compiler reads this source as UTF-8.
    EXPECT_EQ(Condition(u"W = 'Жar'"), "true");
    std::string message;
    // Columns count from 1, and 19 is where the quoted escape text begins, so the message points
    // at the faulty operand and not at LIKE.
    EXPECT_EQ(FilterError(u"S LIKE 'a' ESCAPE 'xy'", &message), 20294);
    EXPECT_EQ(message,
              "Invalid escape character length (should be a single character) at line 1, column 19 - Native error: 20294");
    // LIKE on integers is an error; the operands are not converted to text.
    EXPECT_EQ(FilterError(u"I LIKE 1"), 30120);
}

// Two integers divide as integers, so 7 / 2 is 3, and one decimal operand is enough to get 3.5. I
// - 5 + 1 guards the order of evaluation: from the left it is 2 - 5 + 1 = -2, whereas grouping 5 +
// 1 first would give -4. Adding 1 to the date field moves it by a day. NULL spreads through + and
// *, but || treats it as empty.
TEST_F(CVXExpressionsTest, Arithmetic) {
    const TTextCase cases[] = {
        {u"7 / 2", "3"},          {u"7.0 / 2", "3.5"},        {u"1 + N", "NULL"},        {u"N + 1", "NULL"},
        {u"N * 2", "NULL"},       {u"'a' || SN", "a"},      {u"'a' || SN || 'b'", "ab"}, {u"-I", "-2"},
        {u"I - 5 + 1", "-2"},       {u"2 * 3 + 4 * 5", "26"},  {u"(1 + 2) * 3", "9"},
        {u"S + S", "abcabc"},     {u"D + 1", "2004-03-16"},
        {u"'x' + 1", "x1"},
    };
    ExpectValues(cases);
    // Division by zero raises the same error for whole and decimal operands; it does not give
    // infinity or NULL.
    EXPECT_EQ(ValueError(u"7 / 0"), 30128);
    EXPECT_EQ(ValueError(u"1.5 / 0"), 30128);
    EXPECT_EQ(ValueError(u"-S"), 30123);
}

// ROUND sends halves to the even neighbour by default, so 2.5 gives 2 and 3.5 gives 4. The
// negative cases separate the modes: for -2.5, HALFUP goes away from zero to -3, HALFDOWN toward
// zero to -2, HALFPOS upward to -2 and HALFNEG downward to -3. Negative digits round left of the
// point, so 1234 with -2 is 1200. The 2.675 case expects 2.68 although the nearest binary double
// lies slightly below the half.
TEST_F(CVXExpressionsTest, MathFunctions) {
    const TTextCase cases[] = {
        {u"ROUND(2.5)", "2"},           {u"ROUND(3.5)", "4"},          {u"ROUND(2.345, 2)", "2.34"},
        {u"ROUND(-2.5, 0, HALFUP)", "-3"}, {u"ROUND(-2.5, 0, HALFDOWN)", "-2"}, {u"ROUND(-2.5, 0, HALFPOS)", "-2"},
        {u"ROUND(-2.5, 0, HALFNEG)", "-3"}, {u"ROUND(2.1, 0, RNDUP)", "3"}, {u"ROUND(-2.1, 0, RNDNEG)", "-3"},
        {u"ROUND(-2.9, 0, RNDDOWN)", "-2"}, {u"ROUND(2.0, 0, RNDPOS)", "2"}, {u"ROUND(1234, -2)", "1200"},
        {u"ROUND(2.675, 2, HALFEVEN)", "2.68"}, {u"CEIL(-1.5)", "-1"}, {u"FLOOR(-1.5)", "-2"},
        {u"SIGN(0)", "0"},              {u"SIGN(-3)", "-1"},           {u"SQR(3)", "9"},
        {u"SQR(1.5)", "2.25"},          {u"ABS(-3)", "3"},             {u"ABS(-2.5)", "2.5"},
        {u"SQRT(16)", "4"},             {u"POWER(2, 10)", "1024"},     {u"EXP(0)", "1"},
        {u"LOG(1)", "0"},               {u"COS(0)", "1"},              {u"SIN(0)", "0"},
        {u"ATAN(0)", "0"},              {u"ASIN(0)", "0"},             {u"ACOS(1)", "0"},
        {u"RAND(1)", "0"},
    };
    ExpectValues(cases);
    // RAND(3) yields 0, 1 or 2. Repeated draws check the range only, not how often each number
    // appears; RAND(1) has a single outcome and can sit in the table above.
    for (int i = 0; i < 20; ++i) {
        const int r = std::stoi(Value(u"RAND(3)"));
        EXPECT_TRUE(r >= 0 && r < 3);
    }
    // Math functions refuse NULL; results that do not fit are errors, not wrapped values.
    EXPECT_EQ(ValueError(u"ABS(N)"), 30016);
    EXPECT_EQ(ValueError(u"ROUND(N)"), 30016);
    // 1e20 is beyond even a signed 64-bit integer, so there is no whole-number result to return.
    EXPECT_EQ(ValueError(u"CEIL(1e20)"), kSQLValueOutOfRange);
    EXPECT_EQ(ValueError(u"ROUND(1e20)"), kSQLValueOutOfRange);
    EXPECT_EQ(ValueError(u"ROUND(1.5, 0, ORDER)"), 30505);
    // These are checked by exception type alone, because the test does not rely on a native error
    // code for failures of the mathematics itself.
    EXPECT_THROW(Value(u"LOG(0)"), rtl::Exception);
    EXPECT_THROW(Value(u"SQRT(-1)"), rtl::Exception);
}

// Positions count from 1, and 0 means not found. Empty results become NULL: SUBSTRING past the
// end, a negative length and TRIM of blanks all show it. A start of 0 acts as 1 without shortening
// the length. TODATE picks its result type from the mask, so a mask with only hours and minutes
// gives a time. A CASE without a matching branch or ELSE is NULL.
TEST_F(CVXExpressionsTest, StringAndDateFunctions) {
    // The expected text for UPPER(W) is split into two literals because A is a hex digit: written
    // together, it would be taken as part of the preceding escape.
    const TTextCase cases[] = {
        {u"LENGTH(NULL)", "0"},         {u"LENGTH(S)", "3"},              {u"LENGTH(123)", "3"},
        {u"LENGTH(W)", "3"},            {u"POS('b', 'abc')", "2"},        {u"POS('B', 'abc')", "0"},
        {u"POSITION('c' IN S)", "3"},   {u"POS(SN, S)", "0"},             {u"POS('a', SN)", "0"},
        {u"SUBSTRING('abcdef' FROM 2 FOR 3)", "bcd"}, {u"SUBSTRING('abc', 2)", "bc"},
        {u"SUBSTRING('abc', 0, 2)", "ab"}, {u"SUBSTRING('abc', 5)", "NULL"}, {u"SUBSTRING('abc', 2, -1)", "NULL"},
        {u"SUBSTRING(W, 2, 1)", "a"},   {u"UPPER(SN)", "NULL"},         {u"UPPER(S)", "ABC"},
        {u"LOWER('AbC')", "abc"},       {u"UPPER(W)", "\xD0\x96""AR"},    {u"TRIM('  a b  ')", "a b"},
        {u"LTRIM('  a ')", "a "},       {u"RTRIM('  a ')", "  a"},        {u"TRIM('   ')", "NULL"},
        {u"'a' || 1 || 2.5", "a12.5"},  {u"TOSTRING(D, 'DD.MM.YYYY')", "15.03.2004"},
        {u"TOSTRING(D FROM 'MON YY')", "Mar 04"}, {u"TOSTRING(SN, 'YYYY')", "NULL"},
        {u"TODATE('15.03.2004', 'DD.MM.YYYY')", "2004-03-15"}, {u"TODATE('07:30', 'HH24:NN')", "07:30:00"},
        {u"EXTRACT(MONTH FROM DATE '2004-03-15')", "3"}, {u"EXTRACT(YEAR FROM D)", "2004"},
        {u"EXTRACT(HOUR FROM TIMESTAMP '2004-03-15 10:11:12')", "10"},
        {u"CAST('abcdef' AS VARCHAR(3))", "abc"}, {u"CAST('12' AS INTEGER) + 1", "13"},
        {u"CAST(NULL AS INTEGER)", "NULL"}, {u"CAST(2.5, VARCHAR)", "2.5"},
        {u"COALESCE(NULL, NULL, 3)", "3"}, {u"COALESCE(N, I)", "2"},
        {u"CASE 'a' WHEN 'A' THEN 1 END", "1"}, {u"CASE NULL WHEN NULL THEN 1 ELSE 2 END", "1"},
        {u"CASE WHEN N > 1 THEN 1 ELSE 2 END", "2"}, {u"CASE WHEN I > 1 THEN 'big' END", "big"},
        {u"CASE I WHEN 1 THEN 'one' END", "NULL"},
    };
    ExpectValues(cases);
    // A NULL position is refused with an error, unlike a NULL text argument, which UPPER simply
    // passes on as NULL.
    EXPECT_EQ(ValueError(u"SUBSTRING('abc', N)"), 30016);
    {
        TCVXLexer lexer(u"MIMETOBIN('YWJj')", nullptr, false);
        lexer.GetNextCommand();
        TCVXExpression e;
        e.ParseForValueExpression(lexer);
        const TCVXVariant* v = e.GetValue(true);
        // The result is binary, so its bytes are compared directly instead of through Describe.
        // ASSERT stops the test here if the type is wrong, before the data pointer is read.
        ASSERT_EQ(v->DataType(), bftBlob);
        EXPECT_EQ(std::string(static_cast<const char*>(v->pData()), v->DataSize()), "abc");
    }
    EXPECT_THROW(Value(u"TODATE('xx', 'DD')"), rtl::EConvertError);
    // CAST without a length keeps 4096 characters.
    const std::string longText(5000, 'x');
    EXPECT_EQ(Value(u"CAST('" + rtl::AnsiToUnicode(longText) + u"' AS VARCHAR)").size(), 4096u);
    // The current time cannot be predicted, so only the length of the text is compared.
    EXPECT_EQ(Value(u"SYSDATE").size(), std::string("2004-03-15 10:11:12").size());
}

// Type and size are asked for without evaluating anything. The expression still has to be bound
// first, because the types and sizes of fields come from the record.
TEST_F(CVXExpressionsTest, TypesAndSizes) {
    auto typeOf = [&](std::u16string_view text) {
        TCVXLexer lexer(text, nullptr, false);
        lexer.GetNextCommand();
        TCVXExpression e;
        e.ParseForValueExpression(lexer);
        e.AssignCursor(&Rec);
        return std::make_pair(e.GetDataType(), e.GetDataSize());
    };
    // Without a digit count ROUND returns an integer; with one, as in the next check, it returns a
    // double.
    EXPECT_EQ(typeOf(u"ROUND(2.5)").first, aftInteger);
    EXPECT_EQ(typeOf(u"ROUND(2.5, 1)").first, aftDouble);
    EXPECT_EQ(typeOf(u"CEIL(X)").first, aftInteger);
    EXPECT_EQ(typeOf(u"SQR(I)").first, aftInteger);
    EXPECT_EQ(typeOf(u"LENGTH(S)").first, aftInteger);
    EXPECT_EQ(typeOf(u"EXTRACT(DAY FROM D)").first, aftWord);
    // The size comes from the mask, which has 10 characters.
    EXPECT_EQ(typeOf(u"TOSTRING(D, 'YYYY-MM-DD')"), std::make_pair(aftString, 10));
    EXPECT_EQ(typeOf(u"TODATE(S, 'HH24:NN')").first, aftTime);
    // 11 is the longest text a 32-bit integer needs: -2147483648 with its sign.
    EXPECT_EQ(typeOf(u"CAST(I AS VARCHAR)"), std::make_pair(aftString, 11));
    EXPECT_EQ(typeOf(u"CAST(I AS VARCHAR(5))"), std::make_pair(aftString, 5));
    // The size is that of the source text, 3, even though at most 2 characters are requested. It
    // is an upper bound, not the length of the result.
    EXPECT_EQ(typeOf(u"SUBSTRING('abc', 1, 2)").second, 3);
    // The declared size of S counts, not its current content: 20 plus the 2 characters of the
    // constant.
    EXPECT_EQ(typeOf(u"S || 'xy'"), std::make_pair(aftString, 22));
    // Sizing wraps operands in casts once; asking again gives the same answer.
    TCVXLexer lexer(u"CASE WHEN B THEN I ELSE X END", nullptr, false);
    lexer.GetNextCommand();
    TCVXExpression e;
    e.ParseForValueExpression(lexer);
    e.AssignCursor(&Rec);
    // The branches are an integer and a double, so the whole CASE takes the wider type, whichever
    // branch is chosen at run time.
    EXPECT_EQ(e.GetDataType(), aftDouble);
    e.GetDataSize();
    // Snapshot taken after the first sizing, since that call may change the tree. Comparing with
    // it after the second call shows that no further casts were added.
    const std::string once = Dump(*e.Root());
    e.GetDataSize();
    EXPECT_EQ(Dump(*e.Root()), once);
    EXPECT_EQ(Describe(e.GetValue(true)), "2");
}

TEST_F(CVXExpressionsTest, Aggregates) {
    // Feeds rows by overwriting the fields of Rec, to which the expression is already bound, and
    // calling Accumulate after each change. Init has to precede the first row and GetValue must
    // follow the last. A row of nullopt leaves both X and I NULL.
    auto run = [&](std::u16string_view text, std::vector<std::optional<double>> rows) {
        TCVXLexer lexer(text, nullptr, false);
        lexer.GetNextCommand();
        TCVXExpression e;
        e.ParseForValueExpression(lexer);
        e.AssignCursor(&Rec);
        EXPECT_TRUE(e.IsAggregated());
        e.Init();
        for (const auto& r : rows) {
            Rec[u"X"].Clear(bftDouble);
            Rec[u"I"].Clear(bftSignedInt32);
            if (r) {
                Rec[u"X"].SetAsDouble(*r);
                Rec[u"I"].SetAsInteger(static_cast<std::int32_t>(*r));
            }
            e.Accumulate();
        }
        return Describe(e.GetValue(true));
    };
    // With nothing but NULL rows SUM and AVG have no value and give NULL, while COUNT(I) gives 0
    // and COUNT(*) still counts the rows.
    EXPECT_EQ(run(u"SUM(I)", {std::nullopt, std::nullopt}), "NULL");
    EXPECT_EQ(run(u"AVG(I)", {std::nullopt}), "NULL");
    EXPECT_EQ(run(u"COUNT(I)", {std::nullopt, std::nullopt}), "0");
    EXPECT_EQ(run(u"COUNT(*)", {std::nullopt, std::nullopt}), "2");
    // The average of integers keeps its fraction: (1 + 2) / 2 is 1.5 here, unlike the / operator
    // on two integers.
    EXPECT_EQ(run(u"AVG(I)", {1, 2}), "1.5");
    EXPECT_EQ(run(u"SUM(I)", {1, std::nullopt, 2}), "3");
    EXPECT_EQ(run(u"MIN(X)", {3, 1.5, std::nullopt, 2}), "1.5");
    // An aggregate may be part of a larger expression; the 1 is added once to the final maximum, 3
    // + 1 = 4, not per row.
    EXPECT_EQ(run(u"MAX(X) + 1", {3, 1.5}), "4");
    EXPECT_EQ(run(u"COUNT(*)", {}), "0");
    // SUM of whole numbers adds up in 64 bits.
    EXPECT_EQ(run(u"SUM(I)", {2000000000, 2000000000}), "4000000000");
    EXPECT_EQ(Code([&] { run(u"SUM(S)", {1}); }), 30132);
    EXPECT_EQ(Code([&] { run(u"AVG(S)", {1}); }), 30133);

    // Same sequence as run, but with text rows in S. Without rows MIN is NULL, where COUNT would
    // be 0.
    auto minOf = [&](std::vector<std::string> texts) {
        TCVXLexer lexer(u"MIN(S)", nullptr, false);
        lexer.GetNextCommand();
        TCVXExpression e;
        e.ParseForValueExpression(lexer);
        e.AssignCursor(&Rec);
        e.Init();
        for (const auto& t : texts) {
            Rec[u"S"].Clear(bftVarchar);
            Rec[u"S"].SetAsAnsiString(t);
            e.Accumulate();
        }
        return Describe(e.GetValue(true));
    };
    EXPECT_EQ(minOf({"b", "A"}), "A");
    EXPECT_EQ(minOf({}), "NULL");
}

// A Code of 0 stands for any error, and an empty Message leaves the wording unchecked. Columns
// count from 1. When an operand is missing at the end, the position of the last token is reported:
// B OR names an empty token at column 3, where OR starts. A filter is a single condition, so a
// semicolon is an unexpected token, and subqueries are refused in this context.
TEST_F(CVXExpressionsTest, ParseErrorsNameTheToken) {
    struct TCase {
        std::u16string_view Text;
        std::int32_t Code;
        std::string Message;
    } cases[] = {
        {u"I = ", 30064, "Unexpected token '=' found at line 1, column 3 - Native error: 30064"},
        {u"= I", 30066, "Boolean expression expected, but '=' found at line 1, column 1 - Native error: 30066"},
        {u"B OR", 30070, "Boolean expression expected, but '' found at line 1, column 3 - Native error: 30070"},
        {u"B AND )", 0, ""},
        {u"B IS NULLX", 30067, "Token 'TRUE, FALSE or UNKNOWN' expected, but 'NULLX' found at line 1, column 6 - Native error: 30067"},
        {u"COUNT(* = 1) = 1", 30073, "Token ')' expected, but '=' found at line 1, column 9 - Native error: 30073"},
        {u"SUM() = 1", 30102, "Argument expected for function 'SUM' at line 1, column 5 - Native error: 30102"},
        {u"CAST(I AS FOO) = 1", 30077, "Cannot convert an expression to specified type: 'Unknown' - Native error: 30077"},
        {u"UPPER(1 = 1) = 1", 30091, ""},
        {u"TODATE(S, S) = 1", 30109, ""},
        {u"ROUND(1, 2, X) = 1", 30505, ""},
        {u"POWER(2 3) = 1", 20267, "comma (\",\") expected but not found at line 1, column 9 - Native error: 20267"},
        {u"EXTRACT(WEEK FROM D) = 1", 20278, ""},
        {u"EXTRACT(ORDER FROM D) = 1", 20279, ""},
        {u"D = DATE 5", 20283, "Date string expected \"YYYY-MM-DD\", but found \"5\" at line 1, column 10 - Native error: 20283"},
        {u"D = DATE '2004'", 20284, ""},
        {u"CASE I WHEN 1 THEN 2 = 1", 30472, ""},
        {u"COALESCE() = 1", 20276, ""},
        {u"I = 1 2", 30064, "Unexpected token '2' found at line 1, column 7 - Native error: 30064"},
        {u"I = 1; I = 2", 30064, ""},
        {u"nope = 1", 30115, "Field 'nope' not found - Native error: 30115"},
        {u"I IN (SELECT I FROM t)", kSQLNotAvailableHere, ""},
        {u"EXISTS (SELECT 1)", kSQLNotAvailableHere, ""},
        {u"I = ANY (SELECT 1)", kSQLNotAvailableHere, ""},
        {u"I = LASTAUTOINC(t, c)", kSQLNotAvailableHere, ""},
        {u"I = :p", 30358, ""},
        {u"", 30119, "Blank SQL command - Native error: 30119"},
    };
    for (const auto& c : cases) {
        std::string message;
        const std::int32_t code = FilterError(c.Text, &message);
        // Any failure will do for this case, so skip the exact comparison after making sure that
        // something was thrown.
        if (c.Code == 0) {
            EXPECT_NE(code, 0) << rtl::Utf16ToUtf8(c.Text);
            continue;
        }
        EXPECT_EQ(code, c.Code) << rtl::Utf16ToUtf8(c.Text) << ": " << message;
        if (!c.Message.empty()) {
            EXPECT_EQ(message, c.Message);
        }
    }
}

// The parser must give up with kSQLTooComplex before its recursion uses up the stack; otherwise
// the whole test process would crash instead of one check failing.
TEST_F(CVXExpressionsTest, DeepNestingIsAnErrorNotAStackOverflow) {
    const std::u16string deep = std::u16string(100000, u'(') + u"1" + std::u16string(100000, u')');
    EXPECT_EQ(FilterError(u"I = " + deep), kSQLTooComplex);
    EXPECT_EQ(ValueError(deep), kSQLTooComplex);
    // No parentheses are needed to get a deep tree: each further factor nests the product one
    // level to the left. The OR chain below grows in the same way.
    std::u16string product = u"I";
    for (int i = 0; i < 10000; ++i) product += u" * I";
    EXPECT_EQ(ValueError(product), kSQLTooComplex);
    std::u16string ors = u"B";
    for (int i = 0; i < 10000; ++i) ors += u" OR B";
    EXPECT_EQ(FilterError(ors), kSQLTooComplex);
    // The CASEs are never closed with END. That does not matter, because the depth limit is
    // reached before the missing END could be noticed.
    std::u16string cases;
    for (int i = 0; i < 200; ++i) cases += u"CASE WHEN B THEN ";
    EXPECT_EQ(ValueError(cases + u"1"), kSQLTooComplex);
    // Nesting people write still parses, and long flat lists are fine.
    const std::u16string some = std::u16string(30, u'(') + u"I" + std::u16string(30, u')');
    EXPECT_EQ(Condition(some + u" = 2"), "true");
    std::u16string sum = u"I";
    for (int i = 0; i < 5000; ++i) sum += u" + 1";
    EXPECT_EQ(Value(sum), "5002");
    // The list runs from 0 to 2999 and contains 2, the value of I.
    std::u16string list = u"I IN (0";
    for (int i = 1; i < 3000; ++i) list += u"," + rtl::IntToStr(i);
    EXPECT_EQ(Condition(list + u")"), "true");
}

// Parameters are handed to the lexer, so their values are already known while parsing. A parameter
// with only a name, like u, reads as NULL.
TEST_F(CVXExpressionsTest, Parameters) {
    TCVXSQLParams params;
    auto& n = params.AddCreated();
    n.Name = u"n";
    n.SetAsInteger(5);
    auto& s = params.AddCreated();
    s.Name = u"s";
    s.SetAsAnsiString("abc");
    auto& e = params.AddCreated();
    e.Name = u"e";
    e.Clear(bftVarchar);
    auto& u = params.AddCreated();
    u.Name = u"u";
    EXPECT_EQ(Value(u":n + 1", &params), "6");
    EXPECT_EQ(Value(u":s || 'd'", &params), "abcd");
    EXPECT_EQ(Value(u":u", &params), "NULL");
    TCVXLexer lexer(u"S = :e", &params, false);
    lexer.GetNextCommand();
    TCVXExpression x;
    x.ParseForBooleanExpression(lexer);
    // The empty text parameter gives the same tree as S = '', a NULL test. The shape of the tree
    // thus depends on the value the parameter had at parse time.
    EXPECT_EQ(Dump(*x.Root()), "IS NULL(S)");
}

// One expression object is reused throughout; each parse replaces the previous condition, so every
// GetResult answers for the call just before it.
TEST_F(CVXExpressionsTest, LocateAndAnyRecordConditions) {
    TCVXExpression e;
    e.ParseForLocate(&Rec, u"N", {TVariantValue::Null()}, false, false, false);
    EXPECT_TRUE(e.GetResult());  // a NULL key finds NULL fields
    // Field names are separated by semicolons and paired with the key values by position. Both
    // pairs must match for the record to be found.
    e.ParseForLocate(&Rec, u"name;i", {TVariantValue::OfAnsi("SMITH"), TVariantValue::OfInteger(varInteger, 2)}, true,
                     true, false);
    EXPECT_TRUE(e.GetResult());
    // The last argument is the sole difference from the next lookup: with it, Sm finds Smith as a
    // prefix; without it, the whole text has to be equal.
    e.ParseForLocate(&Rec, u"NAME", {TVariantValue::OfAnsi("Sm")}, false, false, true);
    EXPECT_TRUE(e.GetResult());
    e.ParseForLocate(&Rec, u"NAME", {TVariantValue::OfAnsi("Sm")}, false, false, false);
    EXPECT_FALSE(e.GetResult());
    // A date key arrives as a floating-point day number and still matches the date field.
    e.ParseForLocate(&Rec, u"D", {TVariantValue::OfFloat(varDouble, rtl::EncodeDate(2004, 3, 15))}, false, false, false);
    EXPECT_TRUE(e.GetResult());
    std::string message;
    // Two names with one value are rejected outright rather than matched on the first field alone.
    // An empty value list fails in the same way below.
    EXPECT_EQ(Code([&] { e.ParseForLocate(&Rec, u"I;S", {TVariantValue::OfInteger(varInteger, 2)}, false, false, false); },
                   &message),
              30112);
    EXPECT_EQ(message, "Count of FieldNames (2) not equal counts of KeyValues (1) - Native error: 30112");
    EXPECT_EQ(Code([&] { e.ParseForLocate(&Rec, u"I;S", {}, true, false, false); }), 30112);

    TCVXVariant v;
    v.SetAsInteger(1);
    e.ParseForIsAnyRecordMatchCondition(&Rec, u"N", doLT, v);
    EXPECT_TRUE(e.GetResult());  // without three-valued logic NULL is below 1
    TCVXExpression empty;
    // An expression that was never parsed has no answer, and GetResult throws instead of returning
    // false. Check IsEmpty first where that can happen.
    EXPECT_EQ(Code([&] { empty.GetResult(); }), 30110);
    EXPECT_TRUE(empty.IsEmpty());
}

// ParseForDefaultValueExpression reports bad text by returning false rather than throwing. The
// whole text must be one expression, so leftovers as in 1 2, a second command, empty text and a
// syntax error are all refused.
TEST_F(CVXExpressionsTest, DefaultValueExpressions) {
    TCVXExpression e;
    EXPECT_TRUE(e.ParseForDefaultValueExpression(u"NOW"));
    EXPECT_TRUE(e.ParseForDefaultValueExpression(u"1+2"));
    EXPECT_FALSE(e.ParseForDefaultValueExpression(u"1 2"));
    EXPECT_FALSE(e.ParseForDefaultValueExpression(u"a;b"));
    EXPECT_FALSE(e.ParseForDefaultValueExpression(u""));
    EXPECT_FALSE(e.ParseForDefaultValueExpression(u"(((("));
    // IsDefaultValueExpression separates text to be computed from text to be stored as it is. It
    // goes further than parsing: 5 and name count as plain values, and 7 / 0 is refused because it
    // cannot be evaluated.
    auto is = [](std::u16string_view text) {
        TCVXVariant v;
        v.SetAsWideString(text);
        return IsDefaultValueExpression(v);
    };
    EXPECT_TRUE(is(u"NOW"));
    EXPECT_TRUE(is(u"CURRENT_DATE"));
    EXPECT_TRUE(is(u"1+2"));
    EXPECT_TRUE(is(u"\"x\""));
    EXPECT_FALSE(is(u"5"));
    EXPECT_FALSE(is(u"name"));
    EXPECT_FALSE(is(u"(name + 1) * 2"));  // needs a record: not a default, and no exception
    EXPECT_FALSE(is(u"7 / 0"));
    TCVXVariant number;
    number.SetAsInteger(5);
    // A value that is not text is already a finished default, and a NULL text holds nothing to
    // parse; both give false.
    EXPECT_FALSE(IsDefaultValueExpression(number));
    EXPECT_FALSE(IsDefaultValueExpression(TCVXVariant(bftVarchar)));
}

TEST_F(CVXExpressionsTest, InstalledEngineServesFieldDefaults) {
    // Installs the engine for the whole process, not just for this test.
    InstallSQLEngine();
    TCVXVariant now;
    now.SetAsAnsiString("NOW");
    EXPECT_TRUE(ExpressionEngine().IsDefaultValueExpression(now));
    EXPECT_NE(ExpressionEngine().ParseDefaultValueExpression(now), nullptr);
    TCVXVariant plain;
    plain.SetAsAnsiString("5");
    EXPECT_FALSE(ExpressionEngine().IsDefaultValueExpression(plain));
    // Removes the engine again so that later tests in the same process do not inherit it.
    // ExpressionEngine() can still be called afterwards, but then no longer recognises NOW as an
    // expression.
    SetExpressionEngine(nullptr);
    EXPECT_FALSE(ExpressionEngine().IsDefaultValueExpression(now));
}

// Where this dialect answers differently from standard SQL on purpose. Keep
// these answers: stored data, filters and existing queries depend on them.
TEST_F(CVXExpressionsTest, DialectDiffersFromStandardSqlOnPurpose) {
    // Only Dialect is asserted. StandardWouldSay is printed when a check fails, to remind the
    // reader that the difference is intended.
    struct TCase {
        std::u16string_view Text;
        std::string Dialect;
        const char* StandardWouldSay;
    } conditions[] = {
        {u"SN <> 'abc'", "true", "NULL: a NULL text field compared with a text constant is two-valued"},
        {u"SN < 'B'", "true", "NULL: NULL sorts below every value there"},
        {u"N = NULL", "true", "NULL: a field compared with the NULL word is two-valued"},
        {u"N <> 1", "false", "NULL: comparisons never yield NULL"},
        {u"NOT (N <> 1)", "true", "NULL"},
        {u"S = ''", "false", "false, but here '' is NULL and the test is S IS NULL"},
        {u"SN = ''", "true", "NULL: the empty text is NULL, the test is SN IS NULL"},
        {u"S = 'abc '", "false", "true: trailing blanks count"},
        {u"'b' BETWEEN 'A' AND 'C'", "true", "false in a case-sensitive collation"},
        {u"S IN ('ABC')", "true", "false in a case-sensitive collation"},
        {u"I IN (1, NULL)", "false", "NULL"},
        {u"SN LIKE '%'", "true", "NULL: a NULL value is matched as ''"},
    };
    for (const auto& c : conditions) EXPECT_EQ(Condition(c.Text), c.Dialect) << rtl::Utf16ToUtf8(c.Text) << " (standard: " << c.StandardWouldSay << ")";
    // The same idea for values. Compare the DATE literal case with D + 1 in the arithmetic test:
    // the date field moves by a day, whereas the literal is joined as text and gives 2004-01-011.
    struct TValueCase {
        std::u16string_view Text;
        std::string Dialect;
        const char* StandardWouldSay;
    } values[] = {
        {u"'a' || SN", "a", "NULL: a NULL part of a concatenation counts as empty"},
        {u"CASE NULL WHEN NULL THEN 1 ELSE 2 END", "1", "2: simple CASE matches NULL with NULL"},
        {u"CASE 'a' WHEN 'A' THEN 1 ELSE 2 END", "1", "2: simple CASE ignores case"},
        {u"ROUND(2.5)", "2", "3 in most engines: halves go to even"},
        {u"ROUND(-2.5)", "-2", "-3 in most engines"},
        {u"7 / 2", "3", "3 (integer division truncates here too)"},
        {u"-7 / 2", "-3", "-3: truncation toward zero"},
        {u"LENGTH(NULL)", "0", "NULL"},
        {u"POS('a', NULL)", "0", "NULL"},
        {u"SUBSTRING('abc', 0, 2)", "ab", "'a': a start below 1 does not shorten the length"},
        {u"CAST(2.9 AS INTEGER)", "2", "3 in engines that round"},
        {u"'x' + 1", "x1", "an error: '+' concatenates when an operand is not numeric"},
        {u"DATE '2004-01-01' + 1", "2004-01-011", "2004-01-02: a DATE literal with '+' concatenates"},
        {u"CEIL(-1.5)", "-1", "-1 as a 32-bit integer"},
    };
    for (const auto& c : values) EXPECT_EQ(Value(c.Text), c.Dialect) << rtl::Utf16ToUtf8(c.Text) << " (standard: " << c.StandardWouldSay << ")";
    EXPECT_EQ(ValueError(u"1 / 0"), 30128);  // an engine error, never NULL or infinity
    EXPECT_EQ(ValueError(u"1.0 / 0"), 30128);
}

}  // namespace
}  // namespace dbengine
