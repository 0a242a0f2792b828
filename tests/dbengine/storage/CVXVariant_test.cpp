/*
 * Exercises a typed value that holds a type code, a NULL flag, a byte size and a buffer it owns or
 * links to, together with the free functions that convert and compare raw bytes of a given type.
 * Most tests walk a table whose rows give a way to fill a value, an operation and the expected
 * type, value or error code. Helpers turn a value into something easy to compare: its stream
 * bytes, to show that a failed call changed nothing, or a text with type and content in one
 * string. Failures are checked as numeric codes with a piece of the message, and code 0 stands for
 * a call that raised nothing. A value takes its type from the first write and later writes are
 * converted into it, so the tests start from a fresh value or clear it before they change type.
 */
#include "dbengine/storage/CVXVariant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"
#include "dbengine/storage/CVXTypesRoutines.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

using namespace dbengine;
using namespace storagetest;

namespace {

// Takes a snapshot of type, NULL flag, size and data in one byte vector. Two values with equal
// snapshots agree in everything the stream form holds, so a test can compare before and after a
// failed call without looking at the parts.
std::vector<std::uint8_t> StreamBytes(const TCVXVariant& v) {
    rtl::TMemoryStream s;
    v.SaveToStream(s);
    return s.Bytes();
}

// A stream that takes at most Capacity bytes, to make writes fail at a chosen field.
class TShortStream : public rtl::TStream {
public:
    // The capacity picks the field that fails: a value is written as type, flag, size and data one
    // after the other, so a capacity that ends inside a field makes that field's write come back
    // short.
    explicit TShortStream(std::int64_t capacity) : FCapacity(capacity) {}
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    // Stores nothing and just counts. The return value is the number of bytes accepted, which is
    // less than count once the capacity is reached; with capacity 4 and position 2, a 4-byte write
    // returns 2.
    std::int64_t Write(const void*, std::int64_t count) override {
        const std::int64_t n = std::min(count, FCapacity - FPos);
        FPos += n;
        return n;
    }
    std::int64_t Seek(std::int64_t offset, rtl::TSeekOrigin origin) override {
        if (origin == rtl::TSeekOrigin::soBeginning) FPos = offset;
        else if (origin == rtl::TSeekOrigin::soCurrent) FPos += offset;
        else FPos = FPos + offset;
        return FPos;
    }
    // The capacity stays as the constructor set it, so a request to grow the stream cannot lift
    // the limit under test.
    void SetSize(std::int64_t) override {}

private:
    std::int64_t FCapacity;
    std::int64_t FPos = 0;
};

// Indexed by the numeric value of TCVXBaseFieldType, so the order here must follow the enum
// exactly. A name moved by one place would make ByShortName and Show report the neighbouring type.
const char* const ShortNames[] = {"?", "Char", "WChar", "Varch", "WVarch", "I8", "I16", "I32", "I64",
                                  "U8", "U16", "U32", "Sgl", "Dbl", "Ext", "Date", "Time", "DTime",
                                  "Blob", "Clob", "WClob", "Log", "Cur", "Bytes", "VarBytes", "BFile"};

// Turns a cell of the matrix into a type by its index in ShortNames, with "-" for no common type.
// A misspelt cell records a test failure and the run goes on, so one typing mistake does not hide
// the results of the other cells.
TCVXBaseFieldType ByShortName(const std::string& s) {
    for (int t = 0; t < BaseFieldTypeCount; ++t)
        if (s == ShortNames[t]) return TCVXBaseFieldType(t);
    if (s == "-") return bftUnknown;
    ADD_FAILURE() << "unknown name " << s;
    return bftUnknown;
}

// The result-type matrix: the row is the left operand, the columns (in the
// same order as the rows) the right one; "-" is no common type.
const char* const MatrixRows[] = {
        "Char   Char   WChar  Varch  WVarch Char   Char   Char   Char   Char   Char   Char   Char   Char   Char   Char   Char   Char   Char   WChar  Char   Char  ",
        "WChar  WChar  WChar  WChar  WVarch WChar  WChar  WChar  WChar  WChar  WChar  WChar  WChar  WChar  WChar  WChar  WChar  WChar  WChar  WChar  WChar  WChar ",
        "Varch  Varch  WChar  Varch  WVarch Varch  Varch  Varch  Varch  Varch  Varch  Varch  Varch  Varch  Varch  Varch  Varch  Varch  Varch  WVarch Varch  Varch ",
        "WVarch WVarch WVarch WVarch WVarch WVarch WVarch WVarch WVarch WVarch WVarch WVarch WVarch WVarch WVarch WVarch WVarch WVarch WVarch WVarch WVarch WVarch",
        "I8     Char   WChar  Varch  WVarch I8     I16    I32    I64    I16    U16    U32    Sgl    Dbl    Ext    Date   Time   DTime  -      -      I8     Cur   ",
        "I16    Char   WChar  Varch  WVarch I16    I16    I32    I64    I16    U16    U32    Sgl    Dbl    Ext    Date   Time   DTime  -      -      I16    Cur   ",
        "I32    Char   WChar  Varch  WVarch I32    I32    I32    I64    I32    I32    I64    Sgl    Dbl    Ext    Date   Time   DTime  -      -      I32    Cur   ",
        "I64    Char   WChar  Varch  WVarch I64    I64    I64    I64    I64    I64    I64    Sgl    Dbl    Ext    Date   Time   DTime  -      -      I64    Cur   ",
        "U8     Char   WChar  Varch  WVarch I16    I16    I32    I64    U8     U16    U32    Sgl    Dbl    Ext    Date   Time   DTime  -      -      U8     Cur   ",
        "U16    Char   WChar  Varch  WVarch I32    I32    I32    I64    U16    U16    U32    Sgl    Dbl    Ext    Date   Time   DTime  -      -      U16    Cur   ",
        "U32    Char   WChar  Varch  WVarch I64    I64    I64    I64    U32    U32    U32    Sgl    Dbl    Ext    Date   Time   DTime  -      -      U32    Cur   ",
        "Sgl    Char   WChar  Varch  WVarch Sgl    Sgl    Sgl    Sgl    Sgl    Sgl    Sgl    Sgl    Dbl    Ext    Date   Time   DTime  -      -      Sgl    Cur   ",
        "Dbl    Char   WChar  Varch  WVarch Dbl    Dbl    Dbl    Dbl    Dbl    Dbl    Dbl    Dbl    Dbl    Ext    Date   Time   DTime  -      -      Dbl    Cur   ",
        "Ext    Char   WChar  Varch  WVarch Ext    Ext    Ext    Ext    Ext    Ext    Ext    Ext    Ext    Ext    Date   Time   DTime  -      -      Ext    Cur   ",
        "Date   Char   WChar  Varch  WVarch Date   Date   Date   Date   Date   Date   Date   Date   Date   Date   Date   DTime  DTime  -      -      -      -     ",
        "Time   Char   WChar  Varch  WVarch Time   Time   Time   Time   Time   Time   Time   Time   Time   Time   DTime  Time   DTime  -      -      -      -     ",
        "DTime  Char   WChar  Varch  WVarch DTime  DTime  DTime  DTime  DTime  DTime  DTime  DTime  DTime  DTime  DTime  DTime  DTime  -      -      -      -     ",
        "Clob   Char   WChar  Varch  WVarch -      -      -      -      -      -      -      -      -      -      -      -      -      Char   WChar  -      -     ",
        "WClob  WChar  WChar  WVarch WVarch -      -      -      -      -      -      -      -      -      -      -      -      -      WChar  WChar  -      -     ",
        "Log    Char   WChar  Varch  WVarch I8     I16    I32    I64    U8     U16    U32    Sgl    Dbl    Ext    -      -      -      -      -      Log    -     ",
        "Cur    Char   WChar  Varch  WVarch Cur    Cur    Cur    Cur    Cur    Cur    Cur    Sgl    Dbl    Ext    -      -      -      -      -      -      Cur   ",
};

}  // namespace

// --- Result types ---------------------------------------------------------------

TEST(ResultTypes, ArithmeticMatrixRowByRow) {
    // The table is kept as text and split on blanks, so the padding in the rows is free. The rows
    // are collected before anything is compared, because the first cell of a row also names the
    // column with the same index.
    std::vector<std::vector<std::string>> rows;
    for (const char* line : MatrixRows) {
        std::istringstream in(line);
        std::vector<std::string> cells;
        for (std::string c; in >> c;) cells.push_back(c);
        // One row name and 21 columns. A dropped cell would shift the later columns and compare
        // them with the wrong right operand, so the test stops here instead.
        ASSERT_EQ(cells.size(), 22u) << line;
        rows.push_back(cells);
    }
    ASSERT_EQ(rows.size(), 21u);
    for (const auto& row : rows) {
        const TCVXBaseFieldType left = ByShortName(row[0]);
        for (std::size_t c = 1; c < row.size(); ++c) {
            // Column c belongs to the type named by row c - 1, since cell 0 is the row's own name.
            // In row I8, cell 8 pairs with rows[7], which is I64, and holds I64.
            const TCVXBaseFieldType right = ByShortName(rows[c - 1][0]);
            // The order of the operands matters, so both orders have a cell: I8 with U16 gives
            // U16, while U16 with I8 gives I32.
            EXPECT_EQ(GetCommonBaseFieldType(left, right, false), ByShortName(row[c]))
                << row[0] << " with " << rows[c - 1][0];
        }
    }
}

// Takes the results without the flag as the base and changes the expectation just for a string
// type paired with a date type. Any other pair must come out the same with the flag on or off.
TEST(ResultTypes, DateTimeWinsOnlyBetweenStringsAndDates) {
    for (int l = 0; l < BaseFieldTypeCount; ++l)
        for (int r = 0; r < BaseFieldTypeCount; ++r) {
            const auto lt = TCVXBaseFieldType(l), rt = TCVXBaseFieldType(r);
            TCVXBaseFieldType expected = GetCommonBaseFieldType(lt, rt, false);
            if (IsStringFieldType(lt) && IsDateTimeFieldType(rt)) expected = rt;
            // The date side wins with its own type whichever side it stands on: VARCHAR with TIME
            // gives TIME, and so does TIME with VARCHAR.
            if (IsDateTimeFieldType(lt) && IsStringFieldType(rt)) expected = lt;
            EXPECT_EQ(GetCommonBaseFieldType(lt, rt, true), expected) << ShortNames[l] << " " << ShortNames[r];
        }
}

// Tries each of these types on both sides, once with the date flag off and once with it on. A pair
// of the same type, such as BLOB with BLOB, is included and has no common type either.
TEST(ResultTypes, TypesWithoutArithmeticNeverMeet) {
    for (auto odd : {bftUnknown, bftBlob, bftBytes, bftVarBytes, bftBFile})
        for (int t = 0; t < BaseFieldTypeCount; ++t) {
            EXPECT_EQ(GetCommonBaseFieldType(odd, TCVXBaseFieldType(t), false), bftUnknown);
            EXPECT_EQ(GetCommonBaseFieldType(TCVXBaseFieldType(t), odd, true), bftUnknown);
        }
}

TEST(ResultTypes, ColumnTypesKeepAnOperandsTypeWhenItsStorageWins) {
    // The storage type is settled first and a column type is then chosen for it: the operand whose
    // storage type won keeps its own column type, and if neither matches, a default for that
    // storage type is used. Byte with shortint needs 16 bits, which neither has, so the result is
    // aftSmallint.
    struct { TCVXAdvancedFieldType l, r, expected; } cases[] = {
        {aftAutoInc, aftSmallint, aftAutoInc},      // I32 wins: the left's own column type
        {aftShortint, aftAutoIncSmallint, aftAutoIncSmallint},
        {aftByte, aftShortint, aftSmallint},        // I16: neither operand, first row of I16
        {aftTimeStamp, aftInteger, aftTimeStamp},
        {aftGuid, aftInteger, aftGuid},
        {aftMemo, aftMemo, aftChar},                // two CLOBs meet as CHAR
        {aftBlob, aftInteger, aftUnknown},
        {aftString, aftDate, aftString},
    };
    for (auto c : cases) EXPECT_EQ(GetCommonAdvancedFieldType(c.l, c.r, false), c.expected) << int(c.l) << " " << int(c.r);
    // The same pair as the last row, with the date flag on: the date type now wins where the
    // string type did before.
    EXPECT_EQ(GetCommonAdvancedFieldType(aftString, aftDate, true), aftDate);
}

// --- Cast matrix -----------------------------------------------------------------

TEST(CastMatrix, OnlyTheListedPairsConvert) {
    // The expected pairs are built from groups of types and not spelled out one by one. Sets of
    // int are used so that the enum values can be loop counters and map keys as well.
    std::set<int> strings = {bftChar, bftWideChar, bftVarchar, bftWideVarchar};
    std::set<int> numbers = {bftSignedInt8, bftSignedInt16, bftSignedInt32, bftSignedInt64, bftUnsignedInt8,
                             bftUnsignedInt16, bftUnsignedInt32, bftSingle, bftDouble, bftExtended};
    std::set<int> dates = {bftDate, bftTime, bftDateTime};
    // Joins whole groups with a few single types into one set of allowed targets; a type named
    // twice counts once.
    auto unite = [](std::initializer_list<std::set<int>> parts, std::initializer_list<int> more) {
        std::set<int> r(more);
        for (const auto& p : parts) r.insert(p.begin(), p.end());
        return r;
    };
    // Key is the source type, value the set of targets it may become. A source without an entry,
    // such as BLOB or BYTES, converts to nothing, not even to itself.
    std::map<int, std::set<int>> listed;
    for (int s : strings) listed[s] = unite({strings, numbers, dates}, {bftBlob, bftLogical, bftCurrency});
    // Both CLOB types convert to whatever CHAR converts to, but neither appears as a target in any
    // set, so the way from text to CLOB is closed.
    listed[bftClob] = listed[bftWideClob] = listed[bftChar];
    for (int s : numbers) listed[s] = unite({strings, numbers, dates}, {bftLogical, bftCurrency});
    // Dates share the target list of the numbers: strings, numbers, dates, Boolean and currency.
    // They do not share the text types' way to BLOB.
    for (int s : dates) listed[s] = listed[bftSignedInt8];
    // Boolean and currency have no date targets, and Boolean does not reach currency, though
    // currency reaches Boolean. The table is therefore not symmetric.
    listed[bftLogical] = unite({strings, numbers}, {bftLogical});
    listed[bftCurrency] = unite({strings, numbers}, {bftLogical, bftCurrency});

    // Sixteen bytes give the converters enough to read for the widest fixed type used here, the
    // 10-byte extended. The content does not matter, since this test is about which pairs are
    // allowed and not about results.
    const std::uint8_t zeros[16] = {};
    for (int s = 0; s < BaseFieldTypeCount; ++s)
        for (int d = 0; d < BaseFieldTypeCount; ++d) {
            const bool yes = listed.count(s) && listed[s].count(d);
            // CanConvertData answers without converting. It and ConvertData have to follow one
            // list, so both are checked against the same expected value for each pair.
            EXPECT_EQ(CanConvertData(TCVXBaseFieldType(s), TCVXBaseFieldType(d)), yes) << ShortNames[s] << "->" << ShortNames[d];
            const int code = CodeOf([&] {
                std::int32_t size = 0;
                void* p = ConvertData(zeros, sizeof zeros, TCVXBaseFieldType(s), size, TCVXBaseFieldType(d));
                // ConvertData hands over a buffer from the memory manager that the caller must
                // free. When it raises, this line is not reached and CodeOf returns the code.
                MemoryManager().FreeMem(p);
            });
            if (!yes) {
                EXPECT_EQ(code, 30052) << ShortNames[s] << "->" << ShortNames[d];
            } else {
                // An allowed pair may still fail on this input with another code, since the bytes
                // need not form a valid text or date. Only 30052, the code for a pair that is
                // never convertible, would be wrong here.
                EXPECT_NE(code, 30052) << ShortNames[s] << "->" << ShortNames[d];
            }
        }
}

TEST(CastMatrix, ConversionsByRule) {
    // One conversion: set fills an empty value and so also fixes the source type, to is the target
    // of the cast, and check reads the result in the target type.
    struct TCase {
        const char* name;
        std::function<void(TCVXVariant&)> set;
        TCVXBaseFieldType to;
        std::function<void(const TCVXVariant&)> check;
    };
    // Narrowing keeps the low bytes: 300 is 256 + 44, so U8 holds 44. Dates count days, with
    // 736393 for 2017-03-05, and times count milliseconds: 12:30:45 is 45045 seconds, so 45045000.
    // A number cast to a time is cut to a whole number and taken modulo a day of 86400000 ms:
    // 90000000.9 leaves 3600000. A date-time cast to a double counts the days and adds the time as
    // a fraction, so noon on day 693594 gives 693594.5, and NullDate adds no days.
    const TCase cases[] = {
        {"I32 300 -> U8 keeps the low byte", [](auto& v) { v.SetAsInteger(300); }, bftUnsignedInt8,
         [](auto& v) { EXPECT_EQ(v.AsByte(), 44); }},
        {"I32 -1 -> U16", [](auto& v) { v.SetAsInteger(-1); }, bftUnsignedInt16, [](auto& v) { EXPECT_EQ(v.AsWord(), 65535); }},
        {"I64 2^32+5 -> I32", [](auto& v) { v.SetAsInt64(0x100000005LL); }, bftSignedInt32, [](auto& v) { EXPECT_EQ(v.AsInteger(), 5); }},
        {"I64 2^32+5 -> Date", [](auto& v) { v.SetAsInt64(0x100000005LL); }, bftDate, [](auto& v) { EXPECT_EQ(v.AsCVXDate(), 5); }},
        {"U32 max -> I64 zero-extends", [](auto& v) { v.SetAsCardinal(4294967295u); }, bftSignedInt64,
         [](auto& v) { EXPECT_EQ(v.AsInt64(), 4294967295LL); }},
        {"I8 -1 -> U32 sign-extends", [](auto& v) { v.SetAsShortint(-1); }, bftUnsignedInt32,
         [](auto& v) { EXPECT_EQ(v.AsCardinal(), 4294967295u); }},
        {"U32 -> text unsigned", [](auto& v) { v.SetAsCardinal(4000000000u); }, bftVarchar,
         [](auto& v) { EXPECT_EQ(v.AsAnsiString(), "4000000000"); }},
        {"I32 -> wide text", [](auto& v) { v.SetAsInteger(-42); }, bftWideChar, [](auto& v) { EXPECT_EQ(v.AsWideString(), u"-42"); }},
        {"' TRUE' -> False", [](auto& v) { v.SetAsAnsiString(" TRUE"); }, bftLogical, [](auto& v) { EXPECT_FALSE(v.AsBoolean()); }},
        {"'true' -> True", [](auto& v) { v.SetAsAnsiString("true"); }, bftLogical, [](auto& v) { EXPECT_TRUE(v.AsBoolean()); }},
        {"'1' -> True", [](auto& v) { v.SetAsWideString(u"1"); }, bftLogical, [](auto& v) { EXPECT_TRUE(v.AsBoolean()); }},
        {"'yes' -> False", [](auto& v) { v.SetAsAnsiString("yes"); }, bftLogical, [](auto& v) { EXPECT_FALSE(v.AsBoolean()); }},
        {"'12' -> I32", [](auto& v) { v.SetAsAnsiString("12"); }, bftSignedInt32, [](auto& v) { EXPECT_EQ(v.AsInteger(), 12); }},
        {"'300' -> I8 keeps the low byte", [](auto& v) { v.SetAsAnsiString("300"); }, bftSignedInt8, [](auto& v) { EXPECT_EQ(v.AsShortint(), 44); }},
        {"'9000000000' -> I64", [](auto& v) { v.SetAsAnsiString("9000000000"); }, bftSignedInt64,
         [](auto& v) { EXPECT_EQ(v.AsInt64(), 9000000000LL); }},
        {"'2.5' -> Double", [](auto& v) { v.SetAsAnsiString("2.5"); }, bftDouble, [](auto& v) { EXPECT_EQ(v.AsDouble(), 2.5); }},
        {"'-1.25E2' -> Extended", [](auto& v) { v.SetAsWideString(u"-1.25E2"); }, bftExtended,
         [](auto& v) { EXPECT_EQ(v.AsExtended(), -125.0L); }},
        {"'12.34567' -> Currency", [](auto& v) { v.SetAsAnsiString("12.34567"); }, bftCurrency,
         [](auto& v) { EXPECT_DOUBLE_EQ(v.AsCurrency(), 12.3457); }},
        {"'2017-03-05' -> Date", [](auto& v) { v.SetAsAnsiString("2017-03-05"); }, bftDate, [](auto& v) { EXPECT_EQ(v.AsCVXDate(), 736393); }},
        {"'2017-03-05 12:30:45' -> Date drops the time", [](auto& v) { v.SetAsAnsiString("2017-03-05 12:30:45"); }, bftDate,
         [](auto& v) { EXPECT_EQ(v.AsCVXDate(), 736393); }},
        {"'2017-03-05 12:30:45' -> DateTime", [](auto& v) { v.SetAsAnsiString("2017-03-05 12:30:45"); }, bftDateTime,
         [](auto& v) { EXPECT_EQ(v.AsCVXDateTime(), (TCVXDateTime{736393, 45045000})); }},
        {"wide '2017-3-5' -> Date by the text form", [](auto& v) { v.SetAsWideString(u"2017-3-5"); }, bftDate,
         [](auto& v) { EXPECT_EQ(v.AsCVXDate(), 736393); }},
        {"'12:30:45' -> Time", [](auto& v) { v.SetAsAnsiString("12:30:45"); }, bftTime, [](auto& v) { EXPECT_EQ(v.AsCVXTime(), 45045000); }},
        {"'ab' -> Blob keeps the terminator", [](auto& v) { v.SetAsAnsiString("ab"); }, bftBlob,
         [](auto& v) { ASSERT_EQ(v.DataSize(), 3); EXPECT_EQ(std::memcmp(v.pData(), "ab", 3), 0); }},
        {"wide 'ab' -> Blob", [](auto& v) { v.SetAsWideString(u"ab"); }, bftBlob, [](auto& v) { EXPECT_EQ(v.DataSize(), 6); }},
        {"Date -> Time is the day mod 86400000", [](auto& v) { v.SetAsCVXDate(100000000); }, bftTime,
         [](auto& v) { EXPECT_EQ(v.AsCVXTime(), 13600000); }},
        {"Time -> DateTime gets NullDate", [](auto& v) { v.SetAsCVXTime(5000); }, bftDateTime,
         [](auto& v) { EXPECT_EQ(v.AsCVXDateTime(), (TCVXDateTime{NullDate, 5000})); }},
        {"I32 -> DateTime", [](auto& v) { v.SetAsInteger(7); }, bftDateTime, [](auto& v) { EXPECT_EQ(v.AsCVXDateTime(), (TCVXDateTime{7, 0})); }},
        {"Time -> Date is its milliseconds", [](auto& v) { v.SetAsCVXTime(5000); }, bftDate, [](auto& v) { EXPECT_EQ(v.AsCVXDate(), 5000); }},
        {"DateTime noon -> Double", [](auto& v) { v.SetAsCVXDateTime({693594, 43200000}); }, bftDouble,
         [](auto& v) { EXPECT_EQ(v.AsDouble(), 693594.5); }},
        {"DateTime NullDate -> Double", [](auto& v) { v.SetAsCVXDateTime({NullDate, 43200000}); }, bftDouble,
         [](auto& v) { EXPECT_EQ(v.AsDouble(), 0.5); }},
        {"DateTime -> Currency rounds to 4 decimals", [](auto& v) { v.SetAsCVXDateTime({1, 1}); }, bftCurrency,
         [](auto& v) { EXPECT_DOUBLE_EQ(v.AsCurrency(), 1.0); }},
        {"DateTime -> I16 takes the date", [](auto& v) { v.SetAsCVXDateTime({70000, 5}); }, bftSignedInt16,
         [](auto& v) { EXPECT_EQ(v.AsSmallint(), static_cast<std::int16_t>(70000)); }},
        {"DateTime -> text", [](auto& v) { v.SetAsCVXDateTime({736393, 45045000}); }, bftVarchar,
         [](auto& v) { EXPECT_EQ(v.AsAnsiString(), "2017-03-05 12:30:45"); }},
        {"DateTime at midnight -> text without time", [](auto& v) { v.SetAsCVXDateTime({736393, 0}); }, bftWideVarchar,
         [](auto& v) { EXPECT_EQ(v.AsWideString(), u"2017-03-05"); }},
        {"DateTime {NullDate, 0} -> empty text", [](auto& v) { v.SetAsCVXDateTime({NullDate, 0}); }, bftVarchar,
         [](auto& v) { EXPECT_TRUE(v.IsNull() || v.AsAnsiString().empty()); EXPECT_EQ(v.StrLen() <= 0, true); }},
        {"DateTime {NullDate, 0} -> False", [](auto& v) { v.SetAsCVXDateTime({NullDate, 0}); }, bftLogical,
         [](auto& v) { EXPECT_FALSE(v.AsBoolean()); }},
        {"Double 1.5 -> DateTime", [](auto& v) { v.SetAsDouble(1.5); }, bftDateTime,
         [](auto& v) { EXPECT_EQ(v.AsCVXDateTime(), (TCVXDateTime{1, 43200000})); }},
        {"Double -2.7 -> I32 truncates", [](auto& v) { v.SetAsDouble(-2.7); }, bftSignedInt32, [](auto& v) { EXPECT_EQ(v.AsInteger(), -2); }},
        {"Double 90000000.9 -> Time", [](auto& v) { v.SetAsDouble(90000000.9); }, bftTime, [](auto& v) { EXPECT_EQ(v.AsCVXTime(), 3600000); }},
        {"Double 1E20 -> text", [](auto& v) { v.SetAsDouble(1e20); }, bftVarchar, [](auto& v) { EXPECT_EQ(v.AsAnsiString(), "1E20"); }},
        {"Double 0.1 -> text", [](auto& v) { v.SetAsDouble(0.1); }, bftVarchar, [](auto& v) { EXPECT_EQ(v.AsAnsiString(), "0.1"); }},
        {"Double 1.5E-7 -> text", [](auto& v) { v.SetAsDouble(1.5e-7); }, bftVarchar, [](auto& v) { EXPECT_EQ(v.AsAnsiString(), "1.5E-7"); }},
        {"Double 0 -> False", [](auto& v) { v.SetAsDouble(0); }, bftLogical, [](auto& v) { EXPECT_FALSE(v.AsBoolean()); }},
        {"Date NullDate -> empty text", [](auto& v) { v.SetAsCVXDate(NullDate); }, bftVarchar, [](auto& v) { EXPECT_EQ(v.AsAnsiString(), ""); }},
        {"Date NullDate -> False", [](auto& v) { v.SetAsCVXDate(NullDate); }, bftLogical, [](auto& v) { EXPECT_FALSE(v.AsBoolean()); }},
        {"Date 0 -> True", [](auto& v) { v.SetAsCVXDate(0); }, bftLogical, [](auto& v) { EXPECT_TRUE(v.AsBoolean()); }},
        {"Date -> text", [](auto& v) { v.SetAsCVXDate(693594); }, bftVarchar, [](auto& v) { EXPECT_EQ(v.AsAnsiString(), "1899-12-30"); }},
        {"Time 0 -> empty text", [](auto& v) { v.SetAsCVXTime(0); }, bftWideVarchar, [](auto& v) { EXPECT_EQ(v.AsWideString(), u""); }},
        {"Time -> text", [](auto& v) { v.SetAsCVXTime(45045000); }, bftVarchar, [](auto& v) { EXPECT_EQ(v.AsAnsiString(), "12:30:45"); }},
        {"Logical -> text", [](auto& v) { v.SetAsBoolean(true); }, bftVarchar, [](auto& v) { EXPECT_EQ(v.AsAnsiString(), "True"); }},
        {"Logical False -> wide text", [](auto& v) { v.SetAsBoolean(false); }, bftWideChar, [](auto& v) { EXPECT_EQ(v.AsWideString(), u"False"); }},
        {"Logical -> I32", [](auto& v) { v.SetAsBoolean(true); }, bftSignedInt32, [](auto& v) { EXPECT_EQ(v.AsInteger(), 1); }},
        {"Logical -> Double", [](auto& v) { v.SetAsBoolean(true); }, bftDouble, [](auto& v) { EXPECT_EQ(v.AsDouble(), 1.0); }},
        {"Currency -> text rounded", [](auto& v) { v.SetAsCurrency(12.34567); }, bftVarchar, [](auto& v) { EXPECT_EQ(v.AsAnsiString(), "12.3457"); }},
        {"Currency -> text without zeros", [](auto& v) { v.SetAsCurrency(-12.5); }, bftVarchar, [](auto& v) { EXPECT_EQ(v.AsAnsiString(), "-12.5"); }},
        {"Currency -> I32 truncates", [](auto& v) { v.SetAsCurrency(-12.9); }, bftSignedInt32, [](auto& v) { EXPECT_EQ(v.AsInteger(), -12); }},
        {"Currency -> Double same bytes", [](auto& v) { v.SetAsCurrency(0.1); }, bftDouble, [](auto& v) { EXPECT_EQ(v.AsDouble(), 0.1); }},
        {"'1E999' -> Extended", [](auto& v) { v.SetAsAnsiString("1E999"); }, bftExtended,
         [](auto& v) { EXPECT_GT(v.AsExtended(), 1e998L); }},
        {"Extended -> Single rounds", [](auto& v) { v.SetAsExtended(0.1L); }, bftSingle, [](auto& v) { EXPECT_EQ(v.AsSingle(), 0.1f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new value for each row, because a value that already had a type would convert what set
        // writes into it and the cast would start from the wrong type.
        TCVXVariant v;
        c.set(v);
        v.Cast(c.to);
        // The type is checked before the content, since the readers convert and could give the
        // right number from a value that was never cast.
        EXPECT_EQ(v.DataType(), c.to);
        c.check(v);
    }
}

// Every whole number at the limits of every whole-number type, cast into
// every other: the same type and bytes as the general conversion gives
// (which keeps the low bytes of a number the type cannot hold); a number the
// narrower type holds is rewritten in the buffer the value owns, and a value
// linked to another's buffer leaves that buffer as it was.
TEST(CastMatrix, WholeNumbersBetweenWholeNumberTypesAsTheConversionGives) {
    // Three ways are compared for each pair: ConvertData gives the expected bytes, Cast on a value
    // with its own buffer may work in place, and Cast on a linked value must not touch the memory
    // it links to.
    const TCVXBaseFieldType types[] = {bftSignedInt8,   bftSignedInt16,   bftSignedInt32,  bftSignedInt64,
                                       bftUnsignedInt8, bftUnsignedInt16, bftUnsignedInt32};
    // Beside small numbers and the 64-bit limits, the list has two numbers just beyond 32 bits:
    // 4294967296 has four zero low bytes, and -4294967297 has low bytes that read as -1.
    std::vector<std::int64_t> numbers = {0, 1, -1, 2, 4294967296LL, -4294967297LL, std::numeric_limits<std::int64_t>::max(),
                                         std::numeric_limits<std::int64_t>::min()};
    // Adds both ends of each type's range and the numbers one step inside and one step outside,
    // where a wrong range check would show. Numbers that come up twice are simply tried twice.
    for (TCVXBaseFieldType t : types) {
        std::int64_t low = 0, high = 0;
        ASSERT_TRUE(GetIntegerTypeRange(t, low, high));
        for (std::int64_t n : {low, high}) {
            numbers.push_back(n);
            // The two conditions keep n - 1 and n + 1 inside 64 bits, since signed overflow is
            // undefined in C++.
            if (n > std::numeric_limits<std::int64_t>::min()) numbers.push_back(n - 1);
            if (n < std::numeric_limits<std::int64_t>::max()) numbers.push_back(n + 1);
        }
    }
    int inPlace = 0;
    for (TCVXBaseFieldType from : types) {
        std::int64_t low = 0, high = 0;
        GetIntegerTypeRange(from, low, high);
        for (std::int64_t n : numbers) {
            // Skips numbers the source type cannot hold, so the cast that builds the source loses
            // nothing and n stays the true value for the range check further down.
            if (n < low || n > high) continue;
            TCVXVariant source;
            source.SetAsInt64(n);
            source.Cast(from);
            // A copy of the bytes and not a pointer to them, so that a change made through the
            // linked value can be seen afterwards.
            const std::vector<std::uint8_t> sourceBytes(static_cast<std::uint8_t*>(source.pData()),
                                                        static_cast<std::uint8_t*>(source.pData()) + source.DataSize());
            for (TCVXBaseFieldType to : types) {
                SCOPED_TRACE(std::string(BaseFieldTypeToSQLName(from)) + " " + std::to_string(n) + " -> " +
                             BaseFieldTypeToSQLName(to));
                std::int32_t size = 0;
                // The general conversion sets the expected result, also for numbers the target
                // cannot hold: there its low bytes are kept. The buffer is copied into want and
                // freed at once, before anything can end the loop early.
                void* expected = ConvertData(source.pData(), source.DataSize(), from, size, to);
                const std::vector<std::uint8_t> want(static_cast<std::uint8_t*>(expected),
                                                     static_cast<std::uint8_t*>(expected) + size);
                MemoryManager().FreeMem(expected);
                TCVXVariant v;
                // A copy with its own buffer; its address is noted so that the test can tell a
                // rewrite in place from a new allocation.
                v.Assign(source, true);
                const void* before = v.pData();
                v.Cast(to);
                ASSERT_EQ(v.DataType(), to);
                ASSERT_EQ(v.DataSize(), size);
                EXPECT_EQ(std::vector<std::uint8_t>(static_cast<std::uint8_t*>(v.pData()),
                                                    static_cast<std::uint8_t*>(v.pData()) + v.DataSize()),
                          want);
                std::int64_t toLow = 0, toHigh = 0;
                GetIntegerTypeRange(to, toLow, toHigh);
                // The buffer must stay the same when the types differ, the number fits and the
                // target is not wider. I32 5 to U8 qualifies; U8 200 to I8 does not, because 200
                // is above 127 although both take one byte.
                if (to != from && n >= toLow && n <= toHigh && size <= source.DataSize()) {
                    EXPECT_EQ(v.pData(), before);
                    ++inPlace;
                }
                TCVXVariant linked;
                // Linked to the source's buffer. The cast has to give the same bytes as before but
                // in memory of its own, and the comparison with sourceBytes shows a write that
                // went through the link.
                linked.Assign(source, false);
                linked.Cast(to);
                EXPECT_EQ(std::vector<std::uint8_t>(static_cast<std::uint8_t*>(linked.pData()),
                                                    static_cast<std::uint8_t*>(linked.pData()) + linked.DataSize()),
                          want);
                EXPECT_EQ(std::vector<std::uint8_t>(static_cast<std::uint8_t*>(source.pData()),
                                                    static_cast<std::uint8_t*>(source.pData()) + source.DataSize()),
                          sourceBytes);
            }
        }
    }
    // Guards the condition above: if the range or size check ever stopped matching, the test of
    // the buffer address would be skipped without a sound.
    EXPECT_GT(inPlace, 100);
}

TEST(CastMatrix, FailuresRaise30051WithTheTypeNamesAndLeaveTheValue) {
    // Each row is a pair the cast matrix allows, with content that does not fit the target. from
    // and toName are the SQL names expected in the message, so STRING is what a VARCHAR source is
    // called there and WIDESTRING a wide one.
    struct { const char* name; std::function<void(TCVXVariant&)> set; TCVXBaseFieldType to; const char* from; const char* toName; } cases[] = {
        {"'abc' -> INTEGER", [](auto& v) { v.SetAsAnsiString("abc"); }, bftSignedInt32, "STRING", "INTEGER"},
        {"'4294967295' -> CARDINAL uses a 32-bit parse", [](auto& v) { v.SetAsAnsiString("4294967295"); }, bftUnsignedInt32, "STRING", "CARDINAL"},
        {"' 12' -> INTEGER (blanks)", [](auto& v) { v.SetAsAnsiString(" 12"); }, bftSignedInt32, "STRING", "INTEGER"},
        {"'1,5' -> FLOAT", [](auto& v) { v.SetAsAnsiString("1,5"); }, bftDouble, "STRING", "FLOAT"},
        {"'2017-13-05' -> DATE", [](auto& v) { v.SetAsAnsiString("2017-13-05"); }, bftDate, "STRING", "DATE"},
        {"'noon' -> TIME", [](auto& v) { v.SetAsWideString(u"noon"); }, bftTime, "WIDESTRING", "TIME"},
        {"'1E999' -> FLOAT overflows", [](auto& v) { v.SetAsAnsiString("1E999"); }, bftDouble, "STRING", "FLOAT"},
        {"1E30 -> INTEGER", [](auto& v) { v.SetAsDouble(1e30); }, bftSignedInt32, "FLOAT", "INTEGER"},
        {"'1E30' -> CURRENCY out of range", [](auto& v) { v.SetAsAnsiString("1E30"); }, bftCurrency, "STRING", "CURRENCY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCVXVariant v;
        c.set(v);
        // Taken before the cast and compared after it: a failed cast must leave type, NULL flag,
        // size and data alone, so the caller can go on with the old value.
        const auto before = StreamBytes(v);
        std::string msg;
        EXPECT_EQ(CodeOf([&] { v.Cast(c.to); }, &msg), 30051);
        EXPECT_NE(msg.find(std::string("Cannot cast from '") + c.from + "' to '" + c.toName + "'"), std::string::npos) << msg;
        EXPECT_EQ(StreamBytes(v), before);  // unchanged
    }
    std::string msg;
    TCVXVariant logical;
    logical.SetAsBoolean(true);
    // A pair outside the matrix fails with 30052 whatever the value is, while the rows above fail
    // with 30051 because of their content. The wording of the message is the same, so the code is
    // what tells them apart.
    EXPECT_EQ(CodeOf([&] { logical.Cast(bftDate); }, &msg), 30052);
    EXPECT_NE(msg.find("Cannot cast from 'LOGICAL' to 'DATE'"), std::string::npos) << msg;
}

TEST(CastMatrix, Clob64BitParseIsA32BitParse) {
    const char text[] = "2147483648";
    TCVXVariant v;
    // The text is 2 to the power 31, one more than a signed 32-bit number holds. The size 10
    // counts the digits without the terminator, as a CLOB carries its length and not an end mark.
    v.SetData(text, 10, bftClob, true);
    EXPECT_EQ(CodeOf([&] { v.Cast(bftSignedInt64); }), 30051);
    v.SetData("2147483647", 10, bftClob, true);
    v.Cast(bftSignedInt64);
    EXPECT_EQ(v.AsInt64(), 2147483647);
    // The same digits as VARCHAR do convert, so the narrower limit belongs to the CLOB source and
    // not to the 64-bit target.
    TCVXVariant s;
    s.SetAsAnsiString(text);
    s.Cast(bftSignedInt64);
    EXPECT_EQ(s.AsInt64(), 2147483648LL);
}

TEST(CastMatrix, ClobToStringKeepsAllItsBytes) {
    const char bytes[] = {'a', 0, 'b'};
    TCVXVariant v;
    // Three bytes with a zero in the middle, to tell a copy by size from a copy that stops at the
    // first zero.
    v.SetData(bytes, 3, bftClob, true);
    std::int32_t size = 0;
    void* p = ConvertData(v.pData(), v.DataSize(), bftClob, size, bftVarchar);
    // Three bytes of data and one terminator added by the conversion.
    EXPECT_EQ(size, 4);
    EXPECT_EQ(std::memcmp(p, "a\0b\0", 4), 0);
    MemoryManager().FreeMem(p);
    v.Cast(bftWideVarchar);  // other targets stop at the first zero
    EXPECT_EQ(v.AsWideString(), u"a");
}

// --- Mends -------------------------------------------------------------------------

TEST(VariantMends, ClobConversionsReadOnlyTheirData) {
    // Exactly three bytes, no terminator: the sanitizer build catches any read past them.
    auto buf = std::make_unique<char[]>(3);
    std::memcpy(buf.get(), "abc", 3);
    TCVXVariant v;
    // Linked and not copied, so the reads below go to the three-byte allocation itself; a copy
    // could have room behind the data and hide a read that goes too far.
    v.SetData(buf.get(), 3, bftClob, false);
    EXPECT_EQ(v.AsWideString(), u"abc");
    EXPECT_EQ(v.AsAnsiString(), "abc");
    TCVXVariant text;
    text.SetAsAnsiString("abc");
    // Compared from both sides, because the CLOB is bounded by its size on the left as well as on
    // the right.
    EXPECT_EQ(v.Compare(text, false, false, false), cmprEqual);
    EXPECT_EQ(text.Compare(v, false, false, false), cmprEqual);
    auto wide = std::make_unique<char16_t[]>(2);
    wide[0] = u'x';
    wide[1] = u'y';
    TCVXVariant w;
    // The size counts bytes and not characters: two 16-bit units are 4 bytes.
    w.SetData(wide.get(), 4, bftWideClob, false);
    EXPECT_EQ(w.AsWideString(), u"xy");
    w.Cast(bftBlob);
    // Two characters and a wide terminator, 3 units of 2 bytes. The terminator is added on the way
    // to the BLOB, as the source had none.
    EXPECT_EQ(w.DataSize(), 6);
    // Without a size a CLOB cannot be read safely: refused, not read to a zero.
    EXPECT_EQ(CodeOf([&] { MemoryManager().FreeMem(ConvertData(buf.get(), -1, bftClob, bftWideVarchar)); }), 30051);
}

TEST(VariantMends, UnterminatedTextIsReadUpToItsSize) {
    auto buf = std::make_unique<char[]>(2);
    std::memcpy(buf.get(), "hi", 2);
    TCVXVariant v;
    // Size 2 covers just the two letters, so there is no terminator to stop at and the reader has
    // to stop at the size. A terminator inside the size would end the text earlier.
    v.SetData(buf.get(), 2, bftVarchar, false);
    EXPECT_EQ(v.AsAnsiString(), "hi");
    EXPECT_EQ(v.AsWideString(), u"hi");
    v.Cast(bftWideChar);
    EXPECT_EQ(v.AsWideString(), u"hi");
}

TEST(VariantMends, CastOfLinkedClobCopiesInsteadOfResizing) {
    // The Z stands for the next field of a record. A cast that added its terminator in place would
    // overwrite it.
    std::array<char, 4> record = {'a', 'b', 'c', 'Z'};
    TCVXVariant v;
    v.SetData(record.data(), 3, bftClob, false);
    ASSERT_TRUE(v.IsDataLinked());
    v.Cast(bftVarchar);
    // A CLOB needs one byte more to become VARCHAR. That byte does not belong to the value when it
    // is linked, so the cast must move to a buffer of its own and drop the link.
    EXPECT_FALSE(v.IsDataLinked());
    EXPECT_NE(v.pData(), static_cast<void*>(record.data()));
    EXPECT_EQ(v.DataSize(), 4);
    EXPECT_EQ(static_cast<const char*>(v.pData())[3], 0);
    EXPECT_EQ(v.AsAnsiString(), "abc");
    EXPECT_EQ(record[3], 'Z');  // the foreign memory is untouched

    TCVXVariant owned;  // an own buffer grows in place of a copy
    owned.SetData("abc", 3, bftClob, true);
    owned.Cast(bftVarchar);
    EXPECT_EQ(owned.DataSize(), 4);
    // Asks the memory manager for the size of the allocation, so that the extra byte is known to
    // be really allocated and not just counted in DataSize.
    EXPECT_EQ(MemoryManager().GetMemoryBufferSize(owned.pData()), 4);
}

// --- Accessors ----------------------------------------------------------------------

TEST(VariantAccessors, EmptyTextIsNullAndNullReads) {
    TCVXVariant v;
    // Writing an empty text gives NULL, yet the value still takes its type from the write and
    // becomes VARCHAR.
    v.SetAsAnsiString("");
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.DataType(), bftVarchar);
    // Text readers return an empty text for NULL, while the number, Boolean and date readers below
    // raise 30016. Code that reads numbers therefore has to ask IsNull first.
    EXPECT_EQ(v.AsAnsiString(), "");
    EXPECT_EQ(v.AsWideString(), u"");
    std::string msg;
    EXPECT_EQ(CodeOf([&] { (void)v.AsInteger(); }, &msg), 30016);
    EXPECT_NE(msg.find("Value is Null"), std::string::npos);
    for (auto read : std::initializer_list<std::function<void()>>{
             [&] { (void)v.AsDouble(); }, [&] { (void)v.AsBoolean(); }, [&] { (void)v.AsTDate(); },
             [&] { (void)v.AsTTime(); }, [&] { (void)v.AsExtended(); }, [&] { (void)v.AsCVXDateTime(); }})
        EXPECT_EQ(CodeOf(read), 30016);
    TCVXVariant w(bftWideVarchar);
    w.SetAsWideString(u"");
    EXPECT_TRUE(w.IsNull());
}

TEST(VariantAccessors, TypeIsStickyOnceSet) {
    // The type is given at construction and stays: writes in another type are converted into it,
    // so the text "12" ends as the integer 12.
    TCVXVariant v(bftSignedInt32);
    v.SetAsAnsiString("12");
    EXPECT_EQ(v.DataType(), bftSignedInt32);
    EXPECT_EQ(v.AsInteger(), 12);
    std::string msg;
    EXPECT_EQ(CodeOf([&] { v.SetAsAnsiString("abc"); }, &msg), 30051);
    EXPECT_NE(msg.find("'STRING' to 'INTEGER'"), std::string::npos) << msg;
    // A write that cannot be converted leaves NULL with the type kept. Cast behaves differently:
    // when it fails, the old value remains.
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.DataType(), bftSignedInt32);

    TCVXVariant u;
    u.SetAsDouble(1.5);
    EXPECT_EQ(u.DataType(), bftDouble);
    EXPECT_EQ(u.DataSize(), 8);
    u.SetAsInteger(3);  // converted into the double
    EXPECT_EQ(u.DataType(), bftDouble);
    EXPECT_EQ(u.AsDouble(), 3.0);

    TCVXVariant s(bftVarchar);
    s.SetAsInteger(-7);
    EXPECT_EQ(s.AsAnsiString(), "-7");
    // The minus sign, the digit and the terminator.
    EXPECT_EQ(s.DataSize(), 3);
}

TEST(VariantAccessors, SameTypeWriteReusesTheBuffer) {
    TCVXVariant v;
    v.SetAsInteger(1);
    void* p = v.pData();
    // SetNull sets the state but keeps the buffer, so a later write of the same size needs no
    // allocation. Code that fills one value row after row depends on this.
    v.SetNull();
    EXPECT_TRUE(v.IsNull());
    v.SetAsInteger(2);
    EXPECT_EQ(v.pData(), p);
    EXPECT_EQ(v.AsInteger(), 2);
}

TEST(VariantAccessors, AWriteOverALinkedValueLeavesTheBytesItLinksTo) {
    // A value linked to another's bytes (a record's, as a rule) takes a
    // buffer of its own when written, in every fixed-width type.
    struct TCase {
        // Type is just the label in the trace, Set writes a number in the type under test and Get
        // reads it back as a 64-bit integer, so that one loop serves types of different width.
        const char* Type;
        std::function<void(TCVXVariant&, int)> Set;
        std::function<std::int64_t(const TCVXVariant&)> Get;
    };
    const TCase cases[] = {
        {"INTEGER", [](TCVXVariant& v, int n) { v.SetAsInteger(n); }, [](const TCVXVariant& v) { return v.AsInteger(); }},
        {"LARGEINT", [](TCVXVariant& v, int n) { v.SetAsInt64(n); }, [](const TCVXVariant& v) { return v.AsInt64(); }},
        {"SMALLINT", [](TCVXVariant& v, int n) { v.SetAsSmallint(static_cast<std::int16_t>(n)); },
         [](const TCVXVariant& v) { return std::int64_t{v.AsSmallint()}; }},
        {"DOUBLE", [](TCVXVariant& v, int n) { v.SetAsDouble(n); },
         [](const TCVXVariant& v) { return static_cast<std::int64_t>(v.AsDouble()); }},
        {"LOGICAL", [](TCVXVariant& v, int n) { v.SetAsBoolean(n != 0); },
         [](const TCVXVariant& v) { return std::int64_t{v.AsBoolean()}; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Type);
        TCVXVariant source, linked;
        c.Set(source, 1);
        linked.Assign(source, false);
        ASSERT_TRUE(linked.IsDataLinked());
        // Writes 0 through the linked value where the source holds 1. Had the write reused the
        // current buffer, as it does for an owned one, the source would read 0 as well.
        c.Set(linked, 0);
        EXPECT_EQ(c.Get(source), 1);
        EXPECT_EQ(c.Get(linked), 0);
        EXPECT_FALSE(linked.IsDataLinked());
        EXPECT_NE(linked.pData(), source.pData());
    }
}

TEST(VariantAccessors, EveryAccessorRoundTripsInItsOwnType) {
    TCVXVariant v;
    // Clear without a type ends each step, because the type would otherwise stay and the next
    // setter would convert into it instead of showing its own type.
    v.SetAsShortint(-5); EXPECT_EQ(v.AsShortint(), -5); EXPECT_EQ(v.DataType(), bftSignedInt8); v.Clear();
    v.SetAsSmallint(-300); EXPECT_EQ(v.AsSmallint(), -300); EXPECT_EQ(v.DataType(), bftSignedInt16); v.Clear();
    v.SetAsInt64(-5000000000LL); EXPECT_EQ(v.AsInt64(), -5000000000LL); v.Clear();
    v.SetAsByte(250); EXPECT_EQ(v.AsByte(), 250); v.Clear();
    v.SetAsWord(65000); EXPECT_EQ(v.AsWord(), 65000); v.Clear();
    v.SetAsLongWord(4000000000u); EXPECT_EQ(v.AsCardinal(), 4000000000u); EXPECT_EQ(v.DataType(), bftUnsignedInt32); v.Clear();
    v.SetAsSingle(0.25f); EXPECT_EQ(v.AsSingle(), 0.25f); v.Clear();
    v.SetAsExtended(1.5L); EXPECT_EQ(v.AsExtended(), 1.5L); EXPECT_EQ(v.DataSize(), 10);
    const std::uint8_t ext15[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F};  // 1.5 in x87 extended
    EXPECT_EQ(std::memcmp(v.pData(), ext15, 10), 0); v.Clear();
    // True is stored as 16 bits all set and not as 1, which matters to code that compares the raw
    // bytes.
    v.SetAsLogical(true); EXPECT_TRUE(v.AsLogical()); EXPECT_EQ(*static_cast<std::uint16_t*>(v.pData()), 0xFFFF); v.Clear();
    v.SetAsCurrency(1.25); EXPECT_EQ(v.AsCurrency(), 1.25); EXPECT_EQ(v.DataType(), bftCurrency); v.Clear();
    // The fraction of the day is dropped: with 0.75 added, the value still reads back as the whole
    // day.
    v.SetAsTDate(rtl::EncodeDate(2017, 3, 5) + 0.75); EXPECT_EQ(v.AsCVXDate(), 736393); EXPECT_EQ(v.AsTDate(), rtl::EncodeDate(2017, 3, 5)); v.Clear();
    // Half a day is 43200000 of the 86400000 milliseconds.
    v.SetAsTTime(0.5); EXPECT_EQ(v.AsCVXTime(), 43200000); EXPECT_EQ(v.AsTTime(), 0.5); v.Clear();
    // The whole part and the fraction both keep the sign: -1 day from 693594 is 693593, and -0.25
    // of a day is -21600000 ms. The time part of a date-time can thus be negative.
    v.SetAsTDateTime(-1.25); EXPECT_EQ(v.AsCVXDateTime(), (TCVXDateTime{693593, -21600000})); EXPECT_EQ(v.AsTDateTime(), -1.25); v.Clear();
    // Two characters and the terminator take 6 bytes. Reading as ANSI puts a question mark for the
    // letter the code page lacks, so that way loses data without raising.
    v.SetAsWideString(u"\u0416x"); EXPECT_EQ(v.AsWideString(), u"\u0416x"); EXPECT_EQ(v.DataSize(), 6); EXPECT_EQ(v.AsAnsiString(), "?x");
    // Any non-zero 16-bit value is True.
    const std::uint16_t one = 1;
    v.SetData(&one, 2, bftLogical, true);
    EXPECT_TRUE(v.AsBoolean());
}

TEST(VariantAccessors, StrLenAndCopyDataToAddress) {
    // n is a typed NULL and i is not a text; both give -1 for the length, which sets them apart
    // from a text of length 0.
    TCVXVariant a, w, n(bftVarchar), i;
    a.SetAsAnsiString("abc");
    w.SetAsWideString(u"abc");
    i.SetAsInteger(1);
    EXPECT_EQ(a.StrLen(), 3);
    // StrLen counts characters without the terminator, DataSize counts bytes with it: 3 and 4 for
    // the ANSI text, 3 and 8 for the wide one.
    EXPECT_EQ(a.DataSize(), 4);
    EXPECT_EQ(w.StrLen(), 3);
    EXPECT_EQ(w.DataSize(), 8);
    EXPECT_EQ(n.StrLen(), -1);
    EXPECT_EQ(i.StrLen(), -1);

    char out[8] = {};
    // A NULL value copies nothing and says so by returning false; it does not raise.
    EXPECT_FALSE(n.CopyDataToAddress(out, -1));
    // The second argument is the room at the address. The text needs 4 bytes with its terminator,
    // so 3 raise 20056 instead of cutting the text short.
    EXPECT_EQ(CodeOf([&] { a.CopyDataToAddress(out, 3); }), 20056);
    EXPECT_TRUE(a.CopyDataToAddress(out, 4));
    EXPECT_STREQ(out, "abc");
    TCVXVariant empty;
    // One byte, the terminator alone, given as data. It is treated like NULL here: nothing to
    // copy, result false.
    empty.SetData("", 1, bftVarchar, true);
    EXPECT_FALSE(empty.CopyDataToAddress(out, -1));
}

TEST(VariantAccessors, AssignCopiesOrLinksAndSetDataTypeNeverRaises) {
    TCVXVariant src, copy, link;
    src.SetAsAnsiString("hello");
    copy.Assign(src, true);
    // A link shares the source's buffer, so the source has to outlive it and must not be written
    // or cleared while the link is read.
    link.Assign(src, false);
    EXPECT_NE(copy.pData(), src.pData());
    EXPECT_EQ(link.pData(), src.pData());
    EXPECT_TRUE(link.IsDataLinked());
    link.Clear();  // a linked buffer is not freed (the sanitizers would see a double free)
    EXPECT_EQ(src.AsAnsiString(), "hello");
    EXPECT_EQ(copy.AsAnsiString(), "hello");

    TCVXVariant t;
    t.SetAsAnsiString("abc");
    // Where Cast would raise 30051, SetDataType drops a value it cannot convert: the result is
    // NULL in the new type.
    t.SetDataType(bftSignedInt32);
    EXPECT_TRUE(t.IsNull());
    EXPECT_EQ(t.DataType(), bftSignedInt32);
    // The type is now INTEGER, so this text is converted to the number 41, which the change to
    // double then keeps.
    t.SetAsAnsiString("41");
    t.SetDataType(bftDouble);
    EXPECT_EQ(t.AsDouble(), 41.0);
    TCVXVariant nul(bftVarchar);
    // With no data to convert, just the type changes.
    nul.SetDataType(bftDate);
    EXPECT_EQ(nul.DataType(), bftDate);
    EXPECT_TRUE(nul.IsNull());
}

TEST(VariantAccessors, SetDataFromItsOwnBuffer) {
    TCVXVariant v;
    v.SetAsAnsiString("hello");
    // The source pointer is the value's own buffer. Freeing or resizing that buffer before the
    // copy would leave the source pointer dangling.
    v.SetData(v.pData(), v.DataSize(), bftVarchar, true);  // same size: kept in place
    EXPECT_EQ(v.AsAnsiString(), "hello");
    // Offset 3 of "hello" is "lo" with its terminator, 3 bytes, so source and target overlap and
    // the size shrinks at the same time.
    v.SetData(static_cast<char*>(v.pData()) + 3, 3, bftVarchar, true);  // a part of it: copied first
    EXPECT_EQ(v.AsAnsiString(), "lo");
    EXPECT_EQ(v.DataSize(), 3);
}

TEST(VariantAccessors, ReduceWideTextWhenTheCodePageHoldsIt) {
    TCVXVariant v;
    // The euro sign is above 0xFF in Unicode but has a place in the code page, byte 0x80. The test
    // for reducing must therefore go through the code page and not look at the size of the
    // character number.
    v.SetAsWideString(u"abc\u20ac");
    v.TryToReduceWideStringToAnsiString();
    EXPECT_EQ(v.DataType(), bftVarchar);
    EXPECT_EQ(v.AsAnsiString(), "abc\x80");
    TCVXVariant k;
    k.SetAsWideString(u"\u0416");
    k.TryToReduceWideStringToAnsiString();
    // A letter without a place in the code page keeps the whole text wide, since converting it
    // would lose the letter.
    EXPECT_EQ(k.DataType(), bftWideVarchar);
    TCVXVariant c;
    // A fixed wide CHAR is reduced to VARCHAR, not to CHAR. The 6 bytes are two characters and the
    // terminator.
    c.SetData(u"ab", 6, bftWideChar, true);
    c.TryToReduceWideStringToAnsiString();
    EXPECT_EQ(c.DataType(), bftVarchar);
}

TEST(VariantAccessors, PlatformVariantsByTypeCode) {
    // in is the platform value, type the field type it sets and back the type code read out again.
    // The way back is not always the same code: single and currency both return as varDouble, and
    // Boolean, date and whole numbers keep their own.
    struct { TVariantValue in; TCVXBaseFieldType type; std::uint16_t back; } cases[] = {
        {TVariantValue::OfInteger(varSmallint, -3), bftSignedInt16, varSmallint},
        {TVariantValue::OfInteger(varInteger, 7), bftSignedInt32, varInteger},
        {TVariantValue::OfFloat(varSingle, 0.5), bftSingle, varDouble},
        {TVariantValue::OfFloat(varDouble, 2.5), bftDouble, varDouble},
        {TVariantValue::OfFloat(varCurrency, 2.5), bftCurrency, varDouble},
        {TVariantValue::OfFloat(varDate, 0.5), bftDateTime, varDate},
        {TVariantValue::OfWide(u"x"), bftWideVarchar, varOleStr},
        {TVariantValue::OfBoolean(true), bftLogical, varBoolean},
        {TVariantValue::OfInteger(varShortInt, -1), bftSignedInt8, varShortInt},
        {TVariantValue::OfInteger(varByte, 200), bftUnsignedInt8, varByte},
        {TVariantValue::OfInteger(varWord, 60000), bftUnsignedInt16, varWord},
        {TVariantValue::OfInteger(varLongWord, 4000000000LL), bftUnsignedInt32, varLongWord},
        {TVariantValue::OfInteger(varInt64, -9), bftSignedInt64, varInt64},
        {TVariantValue::OfAnsi("s"), bftVarchar, varString},
    };
    for (const auto& c : cases) {
        // Starts without a type, so SetAsVariant chooses it from the type code. A value that had
        // one would convert instead.
        TCVXVariant v;
        v.SetAsVariant(c.in);
        EXPECT_EQ(v.DataType(), c.type) << c.in.VType;
        const TVariantValue out = v.AsVariant();
        EXPECT_EQ(out.VType, c.back) << c.in.VType;
        // Pins the number for the varInteger row at 7, and the next line the fraction for the
        // varDate row at 0.5. What the loop checks for each row is the pair of type codes.
        EXPECT_EQ(out.Integer, c.in.VType == varInteger ? 7 : out.Integer);
        EXPECT_EQ(out.Float, c.in.VType == varDate ? 0.5 : out.Float);
    }
    TCVXVariant v;
    v.SetAsInteger(5);
    // A platform NULL clears the integer written before it, and the value then reads back as
    // varNull.
    v.SetAsVariant(TVariantValue::Null());
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.AsVariant().VType, varNull);
    std::string msg;
    // Code 30113 belongs to a type code that cannot be written into a value, while 30114 further
    // down belongs to a field type that cannot be read out as a platform value.
    EXPECT_EQ(CodeOf([&] { v.SetAsVariant(TVariantValue::Of(9)); }, &msg), 30113);
    EXPECT_NE(msg.find("Unsupported Variant Type 9"), std::string::npos);
    TCVXVariant blob;  // raw bytes, zeros included
    // The explicit size 3 carries the zero in the middle. The string read back is built with a
    // length too, since a plain literal would end at that zero.
    blob.SetData("a\0b", 3, bftBlob, true);
    EXPECT_EQ(blob.AsVariant().VType, varString);
    EXPECT_EQ(blob.AsVariant().Ansi, std::string("a\0b", 3));
    TCVXVariant clob;
    clob.SetData("abc", 3, bftClob, true);
    EXPECT_EQ(CodeOf([&] { clob.AsVariant(); }, &msg), 30114);
    EXPECT_NE(msg.find("Unsupported Variant Type MEMO"), std::string::npos);
}

// --- Stream form ---------------------------------------------------------------------

TEST(VariantStream, KnownBytes) {
    TCVXVariant nullInt(bftSignedInt32), one, ab;
    one.SetAsInteger(1);
    ab.SetAsAnsiString("ab");
    // The form is one byte of type, one byte of NULL flag, then for a value that is not NULL four
    // bytes of size with the low byte first, and the data. A NULL ends after the flag, so it takes
    // two bytes whatever its type.
    EXPECT_EQ(StreamBytes(nullInt), (std::vector<std::uint8_t>{0x07, 0xFF}));
    EXPECT_EQ(StreamBytes(one), (std::vector<std::uint8_t>{0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(StreamBytes(ab), (std::vector<std::uint8_t>{0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x00}));

    for (TCVXVariant* v : {&nullInt, &one, &ab}) {
        rtl::TMemoryStream s;
        v->SaveToStream(s);
        s.SetPosition(0);
        TCVXVariant back;
        // Gives the target another type and a value first. If loading did not clear it, the
        // integer or text would be converted to a double and the type check would fail.
        back.SetAsDouble(9);  // loading first clears
        back.LoadFromStream(s);
        EXPECT_EQ(back.DataType(), v->DataType());
        EXPECT_EQ(back.IsNull(), v->IsNull());
        EXPECT_EQ(StreamBytes(back), StreamBytes(*v));
        // Loading must stop exactly at the end of the value, because values written one after the
        // other are read back from the same stream.
        EXPECT_EQ(s.Position(), s.Size());
    }
}

TEST(VariantStream, TruncatedStreamRaisesTheFieldsCodeAtItsPosition) {
    // The stream form of the integer 1: type at offset 0, flag at 1, size at 2 to 5 and data at 6
    // to 9. The cases cut it at or inside each of these fields.
    const std::vector<std::uint8_t> full = {0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    // Each field has its own code, and the position in the message is where the field starts, not
    // where the stream ended. With 5 bytes, the size field starts at 2 and finds 3 of its 4 bytes,
    // so the message says position 2 and 3 bytes read.
    struct { std::size_t length; int code; const char* text; } cases[] = {
        {0, 10183, "Position = 0, Stream size = 0, Block size = 1, Bytes Read = 0"},
        {1, 10184, "Position = 1, Stream size = 1, Block size = 1, Bytes Read = 0"},
        {2, 10185, "Position = 2, Stream size = 2, Block size = 4, Bytes Read = 0"},
        {5, 10185, "Position = 2, Stream size = 5, Block size = 4, Bytes Read = 3"},
        {6, 10186, "Position = 6, Stream size = 6, Block size = 4, Bytes Read = 0"},
        {9, 10186, "Position = 6, Stream size = 9, Block size = 4, Bytes Read = 3"},
    };
    for (auto c : cases) {
        rtl::TMemoryStream s;
        s.Assign(full.data(), c.length);
        TCVXVariant v;
        std::string msg;
        EXPECT_EQ(CodeOf([&] { v.LoadFromStream(s); }, &msg), c.code) << c.length;
        EXPECT_NE(msg.find(std::string("Cannot read from stream. ") + c.text), std::string::npos) << msg;
        // A failed load leaves NULL and not a value with some of its fields filled.
        EXPECT_TRUE(v.IsNull());
    }
}

TEST(VariantStream, ShortWritesRaiseTheFieldsCode) {
    TCVXVariant one;
    one.SetAsInteger(1);
    // The same field offsets as for reading: capacity 0 fails at the type, 1 at the flag, 4 after
    // two bytes of the size and 9 after three bytes of the data. A short count from the stream
    // must be noticed at the field where it happens.
    struct { std::int64_t capacity; int code; } cases[] = {{0, 10179}, {1, 10180}, {4, 10181}, {9, 10182}};
    for (auto c : cases) {
        TShortStream s(c.capacity);
        std::string msg;
        EXPECT_EQ(CodeOf([&] { one.SaveToStream(s); }, &msg), c.code) << c.capacity;
        EXPECT_NE(msg.find("Cannot write to stream."), std::string::npos) << msg;
    }
}

TEST(VariantStream, RefusesWhatNoValueCanBe) {
    // Here the bytes are present but contradict each other. A size is checked against the type
    // before the data is read: an INTEGER must have 4 bytes, so 3 fails with the code of the size
    // field although three bytes follow.
    struct { std::vector<std::uint8_t> bytes; int code; } cases[] = {
        {{26, 0x00}, 10183},                                      // no such type
        {{0x07, 0x00, 0x03, 0, 0, 0, 1, 2, 3}, 10185},            // an integer of 3 bytes
        {{0x07, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 10185},            // negative size
        {{0x00, 0x00, 0x01, 0, 0, 0, 0}, 10185},                  // data for bftUnknown
        {{0x03, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}, 10186},       // 2 GB announced, 1 byte there
        {{0x03, 0x00, 0x00, 0x00, 0x00, 0x00}, 30286},            // zero-size data
    };
    for (const auto& c : cases) {
        rtl::TMemoryStream s;
        s.Assign(c.bytes.data(), c.bytes.size());
        TCVXVariant v;
        EXPECT_EQ(CodeOf([&] { v.LoadFromStream(s); }), c.code);
        EXPECT_TRUE(v.IsNull());
    }
    // A NULL flag of any non-zero value ends the value after two bytes.
    const std::uint8_t nullFlag[] = {0x0D, 0x01, 0xAA};
    rtl::TMemoryStream s;
    s.Assign(nullFlag, 3);
    TCVXVariant v;
    v.LoadFromStream(s);
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.DataType(), bftDouble);
    // The third byte is left unread, so the next value in the stream would start there.
    EXPECT_EQ(s.Position(), 2);
}

// --- Arithmetic -------------------------------------------------------------------------

namespace {
// A recipe for an operand and not the value itself, so that a table row can be built once and
// turned into a fresh value when its case runs.
struct TOperand {
    TCVXBaseFieldType type;
    std::function<void(TCVXVariant&)> set;  // nullptr: NULL
};
// These builders capture their argument by value, so the recipe stays valid in the table. The text
// builders keep just the pointer, which is enough for string literals because they live as long as
// the program.
TOperand I32(std::int32_t v) { return {bftSignedInt32, [v](auto& x) { x.SetAsInteger(v); }}; }
TOperand U8(std::uint8_t v) { return {bftUnsignedInt8, [v](auto& x) { x.SetAsByte(v); }}; }
TOperand I8(std::int8_t v) { return {bftSignedInt8, [v](auto& x) { x.SetAsShortint(v); }}; }
TOperand U16(std::uint16_t v) { return {bftUnsignedInt16, [v](auto& x) { x.SetAsWord(v); }}; }
TOperand U32(std::uint32_t v) { return {bftUnsignedInt32, [v](auto& x) { x.SetAsCardinal(v); }}; }
TOperand I64(std::int64_t v) { return {bftSignedInt64, [v](auto& x) { x.SetAsInt64(v); }}; }
TOperand Dbl(double v) { return {bftDouble, [v](auto& x) { x.SetAsDouble(v); }}; }
TOperand Str(const char* v) { return {bftVarchar, [v](auto& x) { x.SetAsAnsiString(v); }}; }
TOperand WStr(const char16_t* v) { return {bftWideVarchar, [v](auto& x) { x.SetAsWideString(v); }}; }
TOperand Log(bool v) { return {bftLogical, [v](auto& x) { x.SetAsBoolean(v); }}; }
TOperand DT(std::int32_t d, std::int32_t t) { return {bftDateTime, [d, t](auto& x) { x.SetAsCVXDateTime({d, t}); }}; }
TOperand Dat(std::int32_t d) { return {bftDate, [d](auto& x) { x.SetAsCVXDate(d); }}; }
TOperand Tim(std::int32_t t) { return {bftTime, [t](auto& x) { x.SetAsCVXTime(t); }}; }
// A NULL still has a type, and the type takes part in the result: NULL INTEGER and NULL VARCHAR
// behave differently in an addition.
TOperand Null(TCVXBaseFieldType t) { return {t, nullptr}; }

// Clear with the type comes first, so that a NULL operand has its type too. The setter then writes
// in the same type and nothing is converted.
void Make(TCVXVariant& v, const TOperand& o) {
    v.Clear(o.type);
    if (o.set) o.set(v);
}

// The value as text for comparing results: "NULL:<type>" or "<type>:<text>".
std::string Show(const TCVXVariant& v) {
    if (v.IsNull()) return std::string("NULL:") + ShortNames[v.DataType()];
    // Date-times are shown by their two raw numbers. As text, midnight would lose its time and
    // NullDate with time 0 would be empty, so different values could look alike.
    if (v.DataType() == bftDateTime) {
        const auto dt = v.AsCVXDateTime();
        return "DTime:" + std::to_string(dt.Date) + "/" + std::to_string(dt.Time);
    }
    // AsInteger gives the day number of a date and the milliseconds of a time. A time of 90000000,
    // more than a day, can be shown this way.
    if (v.DataType() == bftDate || v.DataType() == bftTime)
        return std::string(ShortNames[v.DataType()]) + ":" + std::to_string(v.AsInteger());
    if (v.DataType() == bftLogical) return v.AsBoolean() ? "Log:True" : "Log:False";
    // The type name goes in front, so one comparison checks the result type along with the value:
    // "I32:-1" and "I64:-1" are different results.
    return std::string(ShortNames[v.DataType()]) + ":" + v.AsAnsiString();
}
}  // namespace

TEST(VariantArithmetic, ResultsWrapAndFollowTheResultType) {
    using Op = void (TCVXVariant::*)(const TCVXVariant&);
    // Pointers to the member functions let one loop run all four operators. Each changes the left
    // operand in place and takes the right one as const.
    const Op add = &TCVXVariant::Add, sub = &TCVXVariant::Sub, mul = &TCVXVariant::Mul, div = &TCVXVariant::Division;
    // Integers wrap in the result type: U8 200 + 100 is 300 and leaves 44, U8 5 - 10 is -5 and
    // gives 251, and 2 to the power 62 times 4 leaves 0 in 64 bits. A date-time sum carries a full
    // day: 72000000 + 18000000 ms is 90000000, one day and 3600000 over, so day 10 + 1 becomes 12.
    // A difference borrows nothing, so its time part can be negative: 3600000 - 7200000 stays at
    // -3600000.
    struct { const char* name; TOperand l; Op op; TOperand r; std::string expected; } cases[] = {
        {"I32 max + 1 wraps", I32(2147483647), add, I32(1), "I32:-2147483648"},
        {"U8 200 + 100 wraps", U8(200), add, U8(100), "U8:44"},
        {"U8 5 - 10 wraps", U8(5), sub, U8(10), "U8:251"},
        {"I8 100 * 3 keeps the low byte", I8(100), mul, I8(3), "I8:44"},
        {"I8 + U16 gives U16", I8(100), add, U16(1), "U16:101"},
        {"U16 + I8 gives I32", U16(1), add, I8(-2), "I32:-1"},
        {"U32 + I32 gives I64", U32(4000000000u), add, I32(1), "I64:4000000001"},
        {"U32 unsigned division", U32(4294967295u), div, U32(2), "U32:2147483647"},
        {"I32 division truncates toward zero", I32(-7), div, I32(2), "I32:-3"},
        {"I64 product wraps", I64(4611686018427387904LL), mul, I64(4), "I64:0"},
        {"I32 + Double gives Double", I32(1), add, Dbl(0.5), "Dbl:1.5"},
        {"Double / I32", Dbl(1), div, I32(4), "Dbl:0.25"},
        {"text + integer concatenates", Str("ab"), add, I32(12), "Varch:ab12"},
        {"integer + text concatenates", I32(12), add, Str("ab"), "Varch:12ab"},
        {"wide + ANSI", WStr(u"x"), add, Str("y"), "WVarch:xy"},
        {"ANSI + NULL keeps the text", Str("ab"), add, Null(bftVarchar), "Varch:ab"},
        {"NULL text + text takes it", Null(bftVarchar), add, Str("cd"), "Varch:cd"},
        {"NULL wide text + ANSI takes its type", Null(bftWideVarchar), add, Str("cd"), "Varch:cd"},
        {"1 + NULL is NULL", I32(1), add, Null(bftSignedInt32), "NULL:I32"},
        {"NULL + 1 is NULL", Null(bftSignedInt32), add, I32(1), "NULL:I32"},
        {"text - NULL is NULL", Str("ab"), sub, Null(bftVarchar), "NULL:Varch"},
        {"NULL * 2 is NULL", Null(bftDouble), mul, I32(2), "NULL:Dbl"},
        {"5 / NULL is NULL", I32(5), div, Null(bftSignedInt32), "NULL:I32"},
        {"date-times carry a whole day", DT(10, 72000000), add, DT(1, 18000000), "DTime:12/3600000"},
        {"date-times subtract part by part", DT(10, 3600000), sub, DT(1, 7200000), "DTime:9/-3600000"},
        {"date-times multiply part by part", DT(3, 2), mul, DT(2, 5), "DTime:6/10"},
        {"time sums do not wrap to a day", Tim(80000000), add, Tim(10000000), "Time:90000000"},
        {"date + integer", Dat(736393), add, I32(1), "Date:736394"},
        {"date + time gives a date-time", Dat(5), add, Tim(7), "DTime:5/7"},
        {"time + date gives a date-time", Tim(7), add, Dat(5), "DTime:5/7"},
        {"date-time - time", DT(5, 10), sub, Tim(7), "DTime:5/3"},
        {"Boolean addition is OR", Log(false), add, Log(true), "Log:True"},
        {"Boolean subtraction is OR", Log(true), sub, Log(true), "Log:True"},
        {"Boolean division is OR", Log(false), div, Log(false), "Log:False"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCVXVariant l, r;
        Make(l, c.l);
        Make(r, c.r);
        (l.*c.op)(r);
        // The left operand holds the result, so its type may have changed: date plus time turns a
        // date into a date-time. NULL on either side gives NULL, except in a text addition, where
        // the side that has text is kept.
        EXPECT_EQ(Show(l), c.expected);
    }
}

TEST(VariantArithmetic, FailuresRaiseTheirCodes) {
    using Op = void (TCVXVariant::*)(const TCVXVariant&);
    // code is the expected error and text a part of its message. The row with code 0 expects no
    // error, because an integer plus a text is joined as text; its empty text is found in any
    // message. The smallest 32-bit number is written as -2147483647 - 1, since 2147483648 is not
    // an int literal. A date-time is divided part by part, so a right operand whose time is 0
    // counts as division by zero even though its day is 2.
    struct { const char* name; TOperand l; Op op; TOperand r; int code; const char* text; } cases[] = {
        {"text - text", Str("a"), &TCVXVariant::Sub, Str("b"), 30125, "Not numeric argument in numeric operator '-'"},
        {"text * text", WStr(u"a"), &TCVXVariant::Mul, Str("b"), 30126, "operator '*'"},
        {"text / number", Str("a"), &TCVXVariant::Division, I32(1), 30127, "operator '/'"},
        {"integer / 0", I32(1), &TCVXVariant::Division, I32(0), 30128, "Division error: Division by zero"},
        {"I32 min / -1", I32(-2147483647 - 1), &TCVXVariant::Division, I32(-1), 30128, "Division error: Integer overflow"},
        {"double / 0", Dbl(1), &TCVXVariant::Division, Dbl(0), 30128, "Division error: Floating point division by zero"},
        {"date-time with time 0 / date-time", DT(4, 0), &TCVXVariant::Division, DT(2, 0), 30128, "Division by zero"},
        {"integer + unconvertible text", I32(1), &TCVXVariant::Add, Str("x"), 0, ""},
        {"Boolean + date has no common type", Log(true), &TCVXVariant::Add, Dat(1), 30052, "Cannot cast from 'LOGICAL' to 'Unknown'"},
        {"date - text has a string result", Dat(1), &TCVXVariant::Sub, Str("1"), 30125, "operator '-'"},
        {"double + text that is not a number", Dbl(1), &TCVXVariant::Mul, Str("x"), 30126, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCVXVariant l, r;
        Make(l, c.l);
        Make(r, c.r);
        std::string msg;
        EXPECT_EQ(CodeOf([&] { (l.*c.op)(r); }, &msg), c.code);
        EXPECT_NE(msg.find(c.text), std::string::npos) << msg;
    }
    // The right operand is converted after the left one was cast.
    TCVXVariant l, r;
    l.SetAsInteger(1);
    r.SetAsDouble(1e300);
    r.Cast(bftVarchar);
    TCVXVariant big;
    big.SetAsAnsiString("x");
    TCVXVariant left;
    left.SetAsDouble(2);
    // The double takes the text type of the result first, so 2 becomes "2" and the other text is
    // added behind it. A text that is no number is therefore no error in an addition, while the
    // other three operators raise on it.
    EXPECT_EQ(CodeOf([&] { left.Add(big); }), 0);  // text result: concatenation
    EXPECT_EQ(left.AsAnsiString(), "2x");
}

// Single-byte texts joined: each operand is read up to its terminator or
// its size, whatever lies past it, and neither operand's bytes change (a
// text joined to itself, a left operand linked to another value's bytes);
// a value joined row after row holds each row's text alone.
TEST(VariantArithmetic, TextJoinsReadEachOperandAsItWas) {
    // Raw bytes and an explicit size, so that a row can hold a text without a terminator or with
    // bytes behind it, which SetAsAnsiString could not make from a plain text.
    struct TBytes {
        const char* Data;
        std::int32_t Size;
        TCVXBaseFieldType Type;
    };
    struct {
        const char* name;
        TBytes l, r;
        std::string expected;
    } cases[] = {
        {"text + text", {"name-01", 8, bftVarchar}, {"-r", 3, bftVarchar}, "Varch:name-01-r"},
        {"text + CHAR", {"q", 2, bftVarchar}, {"xy\0zz", 5, bftChar}, "Varch:qxy"},
        {"bytes past the left terminator", {"ab\0cd", 5, bftVarchar}, {"e", 2, bftVarchar}, "Varch:abe"},
        {"unterminated operands", {"abc", 3, bftVarchar}, {"def", 2, bftVarchar}, "Varch:abcde"},
        {"an empty left text", {"\0", 1, bftVarchar}, {"z", 2, bftVarchar}, "Varch:z"},
        {"two empty texts give NULL", {"\0", 1, bftVarchar}, {"\0\0", 2, bftVarchar}, "NULL:Varch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCVXVariant l, r;
        // Copied into the value, so the joining works on a buffer of exactly the given size. With
        // "def" and size 2 the text is "de", and "xy", a zero and "zz" with size 5 reads as "xy".
        l.SetData(c.l.Data, c.l.Size, c.l.Type, true);
        r.SetData(c.r.Data, c.r.Size, c.r.Type, true);
        l.Add(r);
        EXPECT_EQ(Show(l), c.expected);
        // The expected string starts with "Varch:", 6 characters, and the data has one terminator:
        // "Varch:qxy" has 9 characters, so the size must be 9 - 6 + 1 = 4. Bytes behind an
        // operand's terminator must not be counted in the result.
        if (!l.IsNull()) EXPECT_EQ(l.DataSize(), static_cast<std::int32_t>(c.expected.size() - 6 + 1));
        EXPECT_EQ(r.DataSize(), c.r.Size);
    }
    TCVXVariant self;
    self.SetAsAnsiString("ab");
    // Both operands are the same object, so the buffer that grows is also the one being read. The
    // length and bytes of the right side must survive the growth.
    self.Add(self);
    EXPECT_EQ(Show(self), "Varch:abab");
    TCVXVariant owner, linked, bang;
    owner.SetAsAnsiString("left");
    bang.SetAsAnsiString("!");
    // The left operand borrows its bytes here. Joining needs more room and must take it in a new
    // buffer, leaving the owner's text as it was.
    linked.Assign(owner, false);
    linked.Add(bang);
    EXPECT_EQ(Show(linked), "Varch:left!");
    EXPECT_EQ(Show(owner), "Varch:left");
    // Row after row into one value, its texts of several lengths.
    TCVXVariant value, prefix, field;
    prefix.SetAsAnsiString("r");
    // The lengths go up and down on purpose: a short text after a long one would show leftovers if
    // the size or the terminator were not set anew.
    for (const char* s : {"name-00000001-07919", "n", "a-much-longer-text-than-the-first-one", "xy"}) {
        field.SetAsAnsiString(s);
        // Copies the prefix back in before each join, since Add changed the value in the previous
        // round and would otherwise go on adding to it.
        value.Assign(prefix, true);
        value.Add(field);
        EXPECT_EQ(Show(value), std::string("Varch:r") + s);
    }
}

TEST(VariantArithmetic, InvertValue) {
    // Unsigned types are negated modulo their range: U8 5 gives 256 - 5 = 251. I8 -128 would be
    // 128, which does not fit, and wraps back to -128. For Boolean the inversion is a logical NOT,
    // and a date has its day number negated.
    struct { const char* name; TOperand v; std::string expected; } cases[] = {
        {"U8 5", U8(5), "U8:251"},
        {"U16 1", U16(1), "U16:65535"},
        {"U32 1", U32(1), "U32:4294967295"},
        {"I8 -128 wraps", I8(-128), "I8:-128"},
        {"I32", I32(7), "I32:-7"},
        {"I64", I64(-9), "I64:9"},
        {"double", Dbl(2.5), "Dbl:-2.5"},
        {"date", Dat(736393), "Date:-736393"},
        {"Boolean", Log(true), "Log:False"},
        {"NULL stays NULL", Null(bftSignedInt32), "NULL:I32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCVXVariant v;
        Make(v, c.v);
        v.InvertValue();
        EXPECT_EQ(Show(v), c.expected);
    }
    TCVXVariant t, s, minInt;
    // Time is refused although a date is accepted, so the rule is by type and not by whether the
    // value is stored as a number.
    t.SetAsCVXTime(5);
    std::string msg;
    EXPECT_EQ(CodeOf([&] { t.InvertValue(); }, &msg), 30123);
    EXPECT_NE(msg.find("Cannot invert value with not numeric type 'TIME'"), std::string::npos);
    s.SetAsAnsiString("a");
    EXPECT_EQ(CodeOf([&] { s.InvertValue(); }), 30123);
    // The smallest 32-bit integer has no positive counterpart. Unlike the I8 row above, which
    // wraps, this type raises, and the test looks for the exception class and not for a code.
    minInt.SetAsInteger(-2147483647 - 1);
    EXPECT_THROW(minInt.InvertValue(), EIntOverflow);
}

// --- Comparison --------------------------------------------------------------------------

TEST(VariantCompare, ResultsAndNullRules) {
    // plain and tfn are the results with Compare's second argument off and on. Without it NULL is
    // below any value and equal to another NULL; with it the result says which side was NULL. ci
    // ignores case, and partial accepts the right text as a prefix of the left. Day 736603 is
    // 2017-10-01, one day after the text's date, so it is greater, while a text comparison would
    // put "2017-10-01" below "2017-9-30". Integer 10 against text '9' is compared as text, and '1'
    // is below '9'.
    struct { const char* name; TOperand l; TOperand r; bool ci, partial; TCVXCompareResult plain, tfn; } cases[] = {
        {"NULL vs NULL", Null(bftSignedInt32), Null(bftVarchar), false, false, cmprEqual, cmprBothNull},
        {"NULL vs 5", Null(bftSignedInt32), I32(5), false, false, cmprLower, cmprLeftNull},
        {"5 vs NULL", I32(5), Null(bftSignedInt32), false, false, cmprGreater, cmprRightNull},
        {"prefix with PartialKey", Str("abcdef"), Str("abc"), false, true, cmprEqual, cmprEqual},
        {"prefix without PartialKey", Str("abcdef"), Str("abc"), false, false, cmprGreater, cmprGreater},
        {"case-insensitive", Str("abc"), Str("ABC"), true, false, cmprEqual, cmprEqual},
        {"case counts", Str("abc"), Str("ABC"), false, false, cmprLower, cmprLower},
        {"trailing blanks count", Str("abc"), Str("abc "), false, false, cmprLower, cmprLower},
        {"wide texts", WStr(u"\u00e9t\u00e9"), WStr(u"ETE"), true, false, cmprGreater, cmprGreater},
        {"integer 5 vs text '5' as text", I32(5), Str("5"), false, false, cmprEqual, cmprEqual},
        {"integer 10 vs text '9' as text", I32(10), Str("9"), false, false, cmprLower, cmprLower},
        {"date vs text compared as dates", Dat(736603), Str("2017-9-30"), false, false, cmprGreater, cmprGreater},
        {"date vs SQL date text", Dat(736389), Str("2017-03-01"), false, false, cmprEqual, cmprEqual},
        {"U32 vs negative I32 as I64", U32(4000000000u), I32(-1), false, false, cmprGreater, cmprGreater},
        {"U8 vs I8", U8(200), I8(-1), false, false, cmprGreater, cmprGreater},
        // Integers of different types compare by value, also where the common type is unsigned.
        {"negative I8 vs U16 by value", I8(-1), U16(5), false, false, cmprLower, cmprLower},
        {"negative I8 vs U32 by value", I8(-100), U32(4000000000u), false, false, cmprLower, cmprLower},
        {"U16 vs negative I64", U16(0), I64(-1), false, false, cmprGreater, cmprGreater},
        {"date-times by date then time", DT(5, 1), DT(4, 99999999), false, false, cmprGreater, cmprGreater},
        {"negative times", DT(5, -10), DT(5, 0), false, false, cmprLower, cmprLower},
        {"False below True", Log(false), Log(true), false, false, cmprLower, cmprLower},
        {"double vs integer", Dbl(2.5), I32(2), false, false, cmprGreater, cmprGreater},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCVXVariant l, r;
        Make(l, c.l);
        Make(r, c.r);
        EXPECT_EQ(l.Compare(r, false, c.ci, c.partial), c.plain);
        // Rows without a NULL expect the same result in both modes, which shows that the mode
        // changes just the NULL cases.
        EXPECT_EQ(l.Compare(r, true, c.ci, c.partial), c.tfn);
    }
}

TEST(VariantCompare, IncompatibleTypesAndBadBuffers) {
    // Code 30044 is for two types that have no common type, whatever their values. Code 30051 is
    // for types that can meet but whose text could not be converted, so it depends on the content.
    struct { const char* name; TOperand l; TOperand r; int code; const char* text; } cases[] = {
        {"Boolean vs date", Log(true), Dat(1), 30044, "Cannot compare Incompatible DataTypes: 'LOGICAL' and 'DATE'"},
        {"currency vs time", {bftCurrency, [](auto& x) { x.SetAsCurrency(1); }}, Tim(1), 30044, "'CURRENCY' and 'TIME'"},
        {"text vs unparsable date", Str("soon"), Dat(1), 30051, "Cannot cast from 'STRING' to 'DATE'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCVXVariant l, r;
        Make(l, c.l);
        Make(r, c.r);
        std::string msg;
        EXPECT_EQ(CodeOf([&] { l.Compare(r, false, false, false); }, &msg), c.code);
        EXPECT_NE(msg.find(c.text), std::string::npos) << msg;
    }
    TCVXVariant clob, i, blob1, blob2;
    clob.SetData("12", 2, bftClob, true);
    i.SetAsInteger(12);
    // A CLOB and a number have no common type, even when the text is a number equal to the other
    // side.
    EXPECT_EQ(CodeOf([&] { clob.Compare(i, false, false, false); }), 30044);
    blob1.SetData("a", 1, bftBlob, true);
    blob2.SetData("a", 1, bftBlob, true);
    std::string msg;
    // Two BLOBs are of the same type, yet there is no order defined for it. This is reported as an
    // unknown type, 30047, and not as a mismatch.
    EXPECT_EQ(CodeOf([&] { blob1.Compare(blob2, false, false, false); }, &msg), 30047);
    EXPECT_NE(msg.find("Unknown DataType: 'BLOB'"), std::string::npos);
    const std::int32_t five = 5;
    // A null data pointer on one side, with neither NULL flag set, is reported with 30140 before
    // anything is read through it.
    EXPECT_EQ(CodeOf([&] { CompareValues(&five, nullptr, bftSignedInt32, bftSignedInt32, false, false, -1, false); }), 30140);
}

TEST(VariantCompare, SignFormAndTwoClobs) {
    const std::int32_t a = 1, b = 2;
    // Gives the result as -1, 0 or 1. The two Booleans after the types say that the left or right
    // value is NULL.
    EXPECT_EQ(CompareValuesSign(&a, &b, bftSignedInt32, bftSignedInt32, false, false, -1, false), -1);
    EXPECT_EQ(CompareValuesSign(&b, &a, bftSignedInt32, bftSignedInt32, false, false, -1, false), 1);
    EXPECT_EQ(CompareValuesSign(&a, &a, bftSignedInt32, bftSignedInt32, false, false, -1, false), 0);
    EXPECT_EQ(CompareValuesSign(&a, &b, bftSignedInt32, bftSignedInt32, true, false, -1, false), -1);
    // The NULL flags win over the data: 1 is below 2, but with the right side marked NULL the
    // result is 1, as NULL is lowest.
    EXPECT_EQ(CompareValuesSign(&a, &b, bftSignedInt32, bftSignedInt32, false, true, -1, false), 1);
    // Two NULLs are equal although the pointers lead to different numbers.
    EXPECT_EQ(CompareValuesSign(&a, &b, bftSignedInt32, bftSignedInt32, true, true, -1, false), 0);
    // Two CLOBs meet as CHAR text, bounded by their sizes.
    EXPECT_EQ(CompareValues("abcX", "abdY", bftClob, bftClob, false, false, -1, false, 0, 3, 3), cmprLower);
    // The last two arguments are the sizes, 3 bytes each. The texts differ at the fourth
    // character, which is outside both sizes, so they compare as equal.
    EXPECT_EQ(CompareValues("abcX", "abcY", bftClob, bftClob, false, false, -1, false, 0, 3, 3), cmprEqual);
}

// A text written into the buffer a value kept from its last text leaves
// the value SetAsWideString leaves: type, NULL flag, size and bytes, or the
// same failure. Values of both text types, of another size, of a number
// type, without a buffer and linked to outside memory meet texts of plain
// letters, of letters some code pages lack, with a zero inside, and empty.
TEST(VariantAccessors, WideTextIntoTheOwnBufferAsSetAsWideString) {
    // Static, so the captureless lambda below can name it and the linked value can point to it for
    // as long as the test runs.
    static char linked[] = "abc";
    // Each start prepares a value as it might be left by earlier use. SetNull after a write keeps
    // the buffer, so "varchar of three" has 4 bytes ready, and the rows without it show a value
    // that still holds its text or never had a buffer.
    const std::vector<std::pair<const char*, std::function<void(TCVXVariant&)>>> starts = {
        {"varchar of three", [](TCVXVariant& v) { v.Clear(bftVarchar); v.SetAsAnsiString("abc"); v.SetNull(); }},
        {"wide varchar of three",
         [](TCVXVariant& v) { v.Clear(bftWideVarchar); v.SetAsWideString(u"abc"); v.SetNull(); }},
        {"varchar of six", [](TCVXVariant& v) { v.Clear(bftVarchar); v.SetAsAnsiString("abcdef"); v.SetNull(); }},
        {"varchar holding its text", [](TCVXVariant& v) { v.Clear(bftVarchar); v.SetAsAnsiString("abc"); }},
        {"varchar without a buffer", [](TCVXVariant& v) { v.Clear(bftVarchar); }},
        {"integer", [](TCVXVariant& v) { v.Clear(bftSignedInt32); v.SetAsInteger(123); v.SetNull(); }},
        {"char of three", [](TCVXVariant& v) { v.Clear(bftChar); v.SetAsAnsiString("abc"); v.SetNull(); }},
        {"linked varchar", [](TCVXVariant& v) { v.SetData(linked, 4, bftVarchar, false); v.SetNull(); }},
        {"unknown type", [](TCVXVariant& v) { v.Clear(); }},
    };
    // Against a buffer of 4 bytes, the plain texts of three letters fit exactly, while "xy" and
    // the empty text are of another size. The text with a zero inside is built with a length,
    // since a literal alone would end there.
    const std::u16string texts[] = {u"xyz", u"x\u00e9z", u"x\u20acz", u"x\u4e2dz", std::u16string(u"x\0z", 3),
                                    u"",    u"xy",       u"123",      u"\u007f\u0001~"};
    for (const auto& [name, start] : starts)
        for (const std::u16string& text : texts) {
            SCOPED_TRACE(std::string(name) + " / " + rtl::Utf16ToUtf8(text));
            // Two values with the same history, one for each setter. SetAsWideString is the
            // reference, so no expected results are written down for the combinations.
            TCVXVariant own, plain;
            start(own);
            start(plain);
            // Zero is left out on purpose: a zero inside would end the text early once it is
            // stored with a terminator, so such a text must take the general way.
            const bool ascii = std::all_of(text.begin(), text.end(), [](char16_t c) { return c > 0 && c < 0x80; });
            const void* buffer = own.pData();
            // The conditions for writing in place: plain letters, which take one byte each in the
            // code page, an owned VARCHAR buffer, and a size equal to the letters plus the
            // terminator. "xyz" needs 4 bytes and fits after "abc" but not after "abcdef", whose
            // buffer has 7.
            const bool reused = ascii && buffer && !own.IsDataLinked() && own.DataType() == bftVarchar &&
                                own.DataSize() == static_cast<std::int32_t>(text.size() + 1);
            std::string ownError, plainError;
            // The errors are collected as texts and compared, because some combinations are meant
            // to fail, such as letters written into an INTEGER. Both setters must then raise the
            // same message and leave the same state.
            CodeOf([&] { own.SetAsWideStringInOwnBuffer(text); }, &ownError);
            CodeOf([&] { plain.SetAsWideString(text); }, &plainError);
            EXPECT_EQ(ownError, plainError);
            EXPECT_EQ(own.DataType(), plain.DataType());
            EXPECT_EQ(own.IsNull(), plain.IsNull());
            EXPECT_EQ(own.DataSize(), plain.DataSize());
            // The bytes are compared only when both values have data of the same size. A
            // difference in size or NULL flag was already reported above, and memcmp would then
            // read past the shorter buffer.
            if (!own.IsNull() && !plain.IsNull() && own.DataSize() == plain.DataSize())
                EXPECT_EQ(std::memcmp(own.pData(), plain.pData(), static_cast<std::size_t>(own.DataSize())), 0);
            // Equal results alone would also come from the ordinary setter, so the unchanged
            // address is what shows that the buffer was really used again.
            if (reused) EXPECT_EQ(own.pData(), buffer);
        }
}
