/*
 * Checks the column type table and its lookups, the type predicates, date and time conversion, SQL
 * date literals, LIKE matching, bit access and generated names. The type tests all lean on one
 * rule: a lookup answers from the first row of SQLFieldTypes that matches, so both the contents
 * and the order of the rows are pinned here. LIKE matching is checked three ways, by listed cases,
 * by comparing single characters with the collation, and by generated patterns run against
 * ReferenceLike, a plain recursive matcher. The tests share no fixture and can run in any order.
 */
#include "dbengine/storage/CVXTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <type_traits>

#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXLikePattern.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/DateUtils.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

using namespace dbengine;
using namespace storagetest;

namespace {

// Chains name to column type to storage type. A name the table lacks becomes aftUnknown and then
// bftUnknown, so a misspelt name in a test shows as a wrong storage type and not as an exception.
TCVXBaseFieldType StorageOf(const char* sqlName) { return AdvancedToBaseFieldType(SQLNameToAdvancedFieldType(sqlName)); }

}  // namespace

// Every value a column type's byte can hold, known or not, maps through the
// first row of the table that names it, as a walk down the rows finds it.
TEST(SQLTypeTable, ColumnTypeLookupsAnswerFromTheFirstRowOfTheType) {
    for (int t = 0; t < 256; ++t) {
        const auto adv = static_cast<TCVXAdvancedFieldType>(t);
        // Stays null when no row carries the value, which is the case for aftUnknown and for bytes
        // past the last enumerator; the lookups must then answer with the unknown types.
        const TSQLFieldType* first = nullptr;
        for (const TSQLFieldType& row : SQLFieldTypes)
            if (row.AdvancedFieldType == adv) {
                first = &row;
                break;
            }
        SCOPED_TRACE(t);
        EXPECT_EQ(AdvancedToBaseFieldType(adv), first ? first->BaseFieldType : bftUnknown);
        EXPECT_EQ(AdvancedFieldTypeToFieldType(adv), first ? first->FieldType : ftUnknown);
    }
}

// The type table is reached only through its lookups, each of which answers
// from the first matching row; so every row must agree with the lookups, and a
// wrong row shows as a wrong answer below.
TEST(SQLTypeTable, EveryRowAgreesWithTheLookups) {
    // Pins the row count, so adding or removing a row means changing this number too. It is an
    // ASSERT because the loop below takes its bound from the same count.
    ASSERT_EQ(SQLFieldTypeCount, 62);
    std::set<int> columnTypes;
    for (int i = 0; i < SQLFieldTypeCount; ++i) {
        const TSQLFieldType& row = SQLFieldTypes[i];
        SCOPED_TRACE(std::to_string(i) + " " + row.SqlName);
        // Names are looked up upper-cased: a row with a lower-case letter or a blank could never be found.
        const std::string name = row.SqlName;
        // The character loop below would pass on an empty name without checking anything, so
        // emptiness is ruled out first.
        ASSERT_FALSE(name.empty());
        for (char c : name) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << name;
        EXPECT_NE(row.AdvancedFieldType, aftUnknown);
        EXPECT_NE(row.BaseFieldType, bftUnknown);
        // One name means one column type, and one column type one storage type,
        // whichever row says so.
        EXPECT_EQ(SQLNameToAdvancedFieldType(name), row.AdvancedFieldType);
        // The lookup stops at the first row of the column type, so a later row naming the same
        // type with another storage type fails here.
        EXPECT_EQ(AdvancedToBaseFieldType(row.AdvancedFieldType), row.BaseFieldType);
        // The dataset type of a row leads to a column type of the same kind.
        const TCVXAdvancedFieldType back = FieldTypeToAdvancedFieldType(row.FieldType);
        // Only the kind is compared, because the way back need not reach the same column type:
        // aftAutoIncLargeint has dataset type ftLargeint, which leads to aftLargeint. Both are
        // numeric, so they pass. The AUTOINC predicate is left out of the list because it would
        // differ for that very pair.
        for (auto kind : {IsBLOBAdvancedFieldType, IsStringAdvancedFieldType, IsWideStringAdvancedFieldType,
                          IsBytesAdvancedFieldType, IsNumericAdvancedFieldType, IsDateTimeAdvancedFieldType})
            EXPECT_EQ(kind(back), kind(row.AdvancedFieldType)) << int(back);
        columnTypes.insert(row.AdvancedFieldType);
    }
    // Every column type has a row, and its own name leads back to it.
    EXPECT_EQ(columnTypes.size(), static_cast<std::size_t>(AdvancedFieldTypeCount - 1));
    // Starts at 1 to pass over aftUnknown, which no row may carry; the same exclusion explains the
    // "- 1" in the size check above.
    for (int t = 1; t < AdvancedFieldTypeCount; ++t)
        EXPECT_EQ(SQLNameToAdvancedFieldType(AdvancedFieldTypeToSQLName(TCVXAdvancedFieldType(t))), t) << t;
    // Every storage type but the external file has a column type, and the two
    // lookups by storage type agree with each other.
    for (int b = 1; b < BaseFieldTypeCount; ++b) {
        const TCVXAdvancedFieldType adv = BaseToAdvancedFieldType(TCVXBaseFieldType(b));
        // Handled apart and skipped, since the ASSERT_NE below would end the whole test on a
        // storage type that has no column type.
        if (b == bftBFile) {
            EXPECT_EQ(adv, aftUnknown);
            EXPECT_EQ(BaseFieldTypeToSQLName(bftBFile), "Unknown");
            continue;
        }
        ASSERT_NE(adv, aftUnknown) << b;
        EXPECT_EQ(AdvancedToBaseFieldType(adv), b);
        EXPECT_EQ(BaseFieldTypeToSQLName(TCVXBaseFieldType(b)), AdvancedFieldTypeToSQLName(adv)) << b;
    }
    // The storage and column predicates agree through the table.
    for (int t = 1; t < AdvancedFieldTypeCount; ++t) {
        const auto adv = TCVXAdvancedFieldType(t);
        const TCVXBaseFieldType base = AdvancedToBaseFieldType(adv);
        SCOPED_TRACE(AdvancedFieldTypeToSQLName(adv));
        // Five predicates exist for both column and storage types, and each pair has to give one
        // answer. A GUID shows the effect: it is stored as bftChar, so aftGuid has to count as a
        // string type.
        EXPECT_EQ(IsBLOBAdvancedFieldType(adv), IsBLOBFieldType(base));
        EXPECT_EQ(IsStringAdvancedFieldType(adv), IsStringFieldType(base));
        EXPECT_EQ(IsWideStringAdvancedFieldType(adv), IsWideStringFieldType(base));
        EXPECT_EQ(IsNumericAdvancedFieldType(adv), IsNumericFieldType(base));
        EXPECT_EQ(IsDateTimeAdvancedFieldType(adv), IsDateTimeFieldType(base));
    }
}

// What the names say: aliases are the same column type, a width in a name is
// the width stored, and an AUTOINC type is stored like the type it counts in.
TEST(SQLTypeTable, NamesMeanWhatTheySay) {
    const std::pair<const char*, const char*> aliases[] = {
        {"FIXEDCHAR", "CHAR"},          {"VARCHAR", "STRING"},        {"VARCHAR2", "STRING"},
        {"FIXEDWIDECHAR", "WIDECHAR"},  {"WIDEVARCHAR", "WIDESTRING"}, {"SHORTINT", "SIGNEDINT8"},
        {"SMALLINT", "SIGNEDINT16"},    {"INTEGER", "SIGNEDINT32"},   {"LARGEINT", "SIGNEDINT64"},
        {"INT64", "SIGNEDINT64"},       {"BYTE", "UNSIGNEDINT8"},     {"WORD", "UNSIGNEDINT16"},
        {"CARDINAL", "UNSIGNEDINT32"},  {"FLOAT", "DOUBLE"},          {"BOOLEAN", "LOGICAL"},
        {"BOOL", "LOGICAL"},            {"BIT", "LOGICAL"},           {"MONEY", "CURRENCY"},
        {"CLOB", "MEMO"},               {"WIDECLOB", "WIDEMEMO"}};
    for (const auto& [alias, name] : aliases) {
        // Without this check a pair of names both absent from the table would compare equal,
        // aftUnknown to aftUnknown, and the alias check would pass.
        EXPECT_NE(SQLNameToAdvancedFieldType(name), aftUnknown) << name;
        EXPECT_EQ(SQLNameToAdvancedFieldType(alias), SQLNameToAdvancedFieldType(name)) << alias;
    }
    // The distinct types that share a storage type.
    EXPECT_NE(SQLNameToAdvancedFieldType("TIMESTAMP"), SQLNameToAdvancedFieldType("DATETIME"));
    EXPECT_NE(SQLNameToAdvancedFieldType("GRAPHIC"), SQLNameToAdvancedFieldType("BLOB"));
    EXPECT_NE(SQLNameToAdvancedFieldType("FORMATTEDMEMO"), SQLNameToAdvancedFieldType("MEMO"));
    // This pair differs in storage as well, bftWideChar against bftWideVarchar, as the list below
    // shows.
    EXPECT_NE(SQLNameToAdvancedFieldType("WIDECHAR"), SQLNameToAdvancedFieldType("WIDESTRING"));

    const std::pair<const char*, TCVXBaseFieldType> storage[] = {
        {"SIGNEDINT8", bftSignedInt8},     {"SIGNEDINT16", bftSignedInt16},   {"SIGNEDINT32", bftSignedInt32},
        {"SIGNEDINT64", bftSignedInt64},   {"UNSIGNEDINT8", bftUnsignedInt8}, {"UNSIGNEDINT16", bftUnsignedInt16},
        {"UNSIGNEDINT32", bftUnsignedInt32}, {"SINGLE", bftSingle},         {"DOUBLE", bftDouble},
        {"EXTENDED", bftExtended},         {"CHAR", bftChar},                 {"STRING", bftVarchar},
        {"WIDECHAR", bftWideChar},         {"WIDESTRING", bftWideVarchar},    {"LOGICAL", bftLogical},
        {"CURRENCY", bftCurrency},         {"DATE", bftDate},                 {"TIME", bftTime},
        {"DATETIME", bftDateTime},         {"TIMESTAMP", bftDateTime},        {"BYTES", bftBytes},
        {"VARBYTES", bftVarBytes},         {"BLOB", bftBlob},                 {"GRAPHIC", bftBlob},
        {"MEMO", bftClob},                 {"FORMATTEDMEMO", bftClob},        {"WIDEMEMO", bftWideClob},
        {"GUID", bftChar}};  // a GUID is kept as its text
    for (const auto& [name, base] : storage) EXPECT_EQ(StorageOf(name), base) << name;

    int autoincs = 0;
    for (int i = 0; i < SQLFieldTypeCount; ++i) {
        const std::string name = SQLFieldTypes[i].SqlName;
        // A starts-with test: a backward search that begins at position 0 can only match at
        // position 0.
        const bool autoinc = name.rfind("AUTOINC", 0) == 0;
        EXPECT_EQ(IsAutoincAdvancedFieldType(SQLFieldTypes[i].AdvancedFieldType), autoinc) << name;
        if (!autoinc) continue;
        ++autoincs;
        // Cutting the seven letters of the prefix leaves the counted type, so "AUTOINCLARGEINT"
        // gives "LARGEINT". The bare "AUTOINC" would leave an empty name, so it is mapped to
        // INTEGER by hand.
        const std::string counted = name == "AUTOINC" ? "INTEGER" : name.substr(7);
        EXPECT_EQ(StorageOf(name.c_str()), StorageOf(counted.c_str())) << name;
    }
    // Keeps the loop from passing without having compared any AUTOINC row, and catches an added or
    // lost one.
    EXPECT_EQ(autoincs, 8);

    // Where a column type has several names, the first is the one it is shown by.
    const std::pair<TCVXAdvancedFieldType, const char*> shownAs[] = {
        {aftChar, "CHAR"},       {aftString, "STRING"},     {aftWideChar, "WIDECHAR"}, {aftWideString, "WIDESTRING"},
        {aftShortint, "SHORTINT"}, {aftSmallint, "SMALLINT"}, {aftInteger, "INTEGER"},  {aftLargeint, "LARGEINT"},
        {aftByte, "BYTE"},       {aftWord, "WORD"},         {aftCardinal, "CARDINAL"}, {aftAutoInc, "AUTOINC"},
        {aftDouble, "FLOAT"},    {aftBoolean, "LOGICAL"},   {aftCurrency, "CURRENCY"}, {aftMemo, "MEMO"},
        {aftWideMemo, "WIDEMEMO"}};
    // These answers depend on row order. aftDouble is shown as FLOAT although DOUBLE names the
    // same type, so moving the DOUBLE row ahead of the FLOAT row would change the displayed name
    // and fail here.
    for (const auto& [adv, name] : shownAs) EXPECT_EQ(AdvancedFieldTypeToSQLName(adv), name) << int(adv);
}

// Each pinned value is an anchor for the enumerators before it. Inserting a new one ahead of
// bftBlob, for instance, would move it from 18 to 19 and change the meaning of every number
// already kept.
TEST(SQLTypeTable, EnumerationOrdinalsAreTheStoredValues) {
    EXPECT_EQ(bftSignedInt32, 7);
    EXPECT_EQ(bftBlob, 18);
    EXPECT_EQ(bftBFile, 25);
    EXPECT_EQ(aftAutoInc, 12);
    EXPECT_EQ(aftTimeStamp, 28);
    EXPECT_EQ(aftGuid, 36);
    EXPECT_EQ(ftFixedChar, 23);
    EXPECT_EQ(ftWideMemo, 39);
    EXPECT_EQ(ftSingle, 51);
    EXPECT_EQ(cmprBothNull, 5);
    EXPECT_EQ(scGreaterEqual, 5);
    EXPECT_EQ(ltX, 6);
    EXPECT_EQ(craSquare, 7);
    EXPECT_EQ(acaPPM, 3);
    // A size of 6 leaves no room for padding up to a multiple of 4, so a layout change that adds
    // such padding is caught.
    EXPECT_EQ(sizeof(TCVXPageItemID), 6u);
}

TEST(SQLTypeTable, LookupsTakeTheFirstMatchingRow) {
    // Going from storage to column type loses detail. TIMESTAMP is stored as bftDateTime, yet
    // bftDateTime leads back to aftDateTime; GUID is stored as bftChar, which leads back to
    // aftChar.
    struct { TCVXBaseFieldType base; TCVXAdvancedFieldType adv; } baseToAdv[] = {
        {bftChar, aftChar}, {bftSignedInt32, aftInteger}, {bftDateTime, aftDateTime},
        {bftClob, aftMemo}, {bftBlob, aftBlob}, {bftBFile, aftUnknown}, {bftUnknown, aftUnknown},
        {bftSignedInt8, aftShortint}, {bftUnsignedInt32, aftCardinal}};
    for (auto c : baseToAdv) EXPECT_EQ(BaseToAdvancedFieldType(c.base), c.adv) << int(c.base);

    // Several dataset types fold into one column type: ftBCD joins ftFloat at aftDouble, and
    // ftOraClob goes to aftBlob and not to a memo type.
    struct { TFieldType ft; TCVXAdvancedFieldType adv; } ftToAdv[] = {
        {ftWideString, aftWideChar}, {ftFloat, aftDouble}, {ftBCD, aftDouble},
        {ftParadoxOle, aftBlob}, {ftDBaseOle, aftBlob}, {ftTypedBinary, aftBlob},
        {ftOraBlob, aftBlob}, {ftOraClob, aftBlob}, {ftAutoInc, aftAutoInc},
        {ftLargeint, aftLargeint}, {ftWord, aftWord}, {ftGuid, aftGuid}, {ftFixedChar, aftChar}};
    for (auto c : ftToAdv) EXPECT_EQ(FieldTypeToAdvancedFieldType(c.ft), c.adv) << int(c.ft);

    struct { TCVXAdvancedFieldType adv; const char* name; TFieldType ft; TCVXBaseFieldType base; } advRows[] = {
        {aftDouble, "FLOAT", ftFloat, bftDouble}, {aftBoolean, "LOGICAL", ftBoolean, bftLogical},
        {aftString, "STRING", ftString, bftVarchar}, {aftUnknown, "Unknown", ftUnknown, bftUnknown},
        {aftBlob, "BLOB", ftBlob, bftBlob}, {aftGuid, "GUID", ftGuid, bftChar},
        {aftAutoIncLargeint, "AUTOINCLARGEINT", ftLargeint, bftSignedInt64}};
    // Three lookups are asked about the same column type, so a row whose name is right but whose
    // dataset or storage type is wrong still fails. aftUnknown has to give the unknown answer from
    // each of them without raising.
    for (auto c : advRows) {
        EXPECT_EQ(AdvancedFieldTypeToSQLName(c.adv), c.name);
        EXPECT_EQ(AdvancedFieldTypeToFieldType(c.adv), c.ft);
        EXPECT_EQ(AdvancedToBaseFieldType(c.adv), c.base);
    }

    struct { TCVXBaseFieldType base; const char* name; } baseNames[] = {
        {bftUnknown, "Unknown"}, {bftVarchar, "STRING"}, {bftSignedInt8, "SHORTINT"}, {bftUnsignedInt8, "BYTE"},
        {bftDouble, "FLOAT"},    {bftDateTime, "DATETIME"}, {bftBlob, "BLOB"},     {bftClob, "MEMO"},
        {bftLogical, "LOGICAL"}, {bftBFile, "Unknown"}};
    for (auto c : baseNames) EXPECT_EQ(BaseFieldTypeToSQLName(c.base), c.name) << int(c.base);

    // Letter case is ignored but blanks are not trimmed: "WideClob" is found and "CHAR " is not. A
    // name that is not found gives aftUnknown, unlike an unmapped dataset type, which raises.
    struct { const char* name; TCVXAdvancedFieldType adv; } byName[] = {
        {"varchar2", aftString}, {"WideClob", aftWideMemo}, {"float", aftDouble}, {"bit", aftBoolean},
        {"TimeStamp", aftTimeStamp}, {"NUMBER", aftUnknown}, {"", aftUnknown}, {"CHAR ", aftUnknown}};
    for (auto c : byName) EXPECT_EQ(SQLNameToAdvancedFieldType(c.name), c.adv) << c.name;
}

TEST(SQLTypeTable, EveryColumnTypeHasAStorageType) {
    for (int t = 1; t < AdvancedFieldTypeCount; ++t)
        EXPECT_NE(AdvancedToBaseFieldType(TCVXAdvancedFieldType(t)), bftUnknown) << t;
}

TEST(SQLTypeTable, FieldTypesWithoutARowRaise30289WithTheirOrdinal) {
    const TFieldType refused[] = {ftUnknown, ftCursor, ftADT, ftArray, ftReference, ftDataSet,
                                  ftVariant, ftInterface, ftIDispatch, ftFMTBcd, ftFixedWideChar,
                                  ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint, ftByte,
                                  ftExtended, ftConnection, ftParams, ftStream, ftTimeStampOffset,
                                  ftObject, ftSingle};
    std::set<int> refusedSet;
    for (TFieldType ft : refused) {
        // Remembered so that the loop after this one can test the complement: a dataset type
        // either raises here or must convert there.
        refusedSet.insert(ft);
        try {
            // Only the exception matters here, so the result is dropped. Reaching the next line
            // means nothing was thrown, and that is reported as a failure for this ordinal while
            // the loop goes on.
            FieldTypeToAdvancedFieldType(ft);
            ADD_FAILURE() << "no error for " << int(ft);
        } catch (const ECVXException& e) {
            EXPECT_EQ(e.NativeError(), 30289);
            // The closing quote is part of the searched text, so the ordinal has to match in full:
            // for ordinal 5, a message holding '51' would not satisfy the search.
            EXPECT_NE(std::string(e.what()).find("Unknown DataType: '" + std::to_string(int(ft)) + "'"),
                      std::string::npos)
                << e.what();
        }
    }
    // Walks all ordinals below FieldTypeCount, so a dataset type added without a row in the table
    // fails here until it is given one or listed as refused.
    for (int ft = 0; ft < FieldTypeCount; ++ft)
        if (!refusedSet.count(ft)) {
            EXPECT_NO_THROW(FieldTypeToAdvancedFieldType(TFieldType(ft))) << ft;
        }
}

TEST(TypePredicates, AreTrueForExactlyTheListedTypes) {
    using BasePred = bool (*)(TCVXBaseFieldType);
    // Each predicate is tried on every storage type, so a wrong yes fails as surely as a wrong no.
    // Some types are easy to misplace: bftBFile is not a BLOB type, and bftLogical is not numeric.
    struct { const char* name; BasePred pred; std::set<int> yes; } basePreds[] = {
        {"IsBLOBFieldType", IsBLOBFieldType, {bftBlob, bftClob, bftWideClob}},
        {"IsStringFieldType", IsStringFieldType, {bftChar, bftWideChar, bftVarchar, bftWideVarchar}},
        {"IsWideStringFieldType", IsWideStringFieldType, {bftWideChar, bftWideVarchar}},
        {"IsNumericFieldType", IsNumericFieldType,
         {bftSignedInt8, bftSignedInt16, bftSignedInt32, bftSignedInt64, bftUnsignedInt8, bftUnsignedInt16,
          bftUnsignedInt32, bftSingle, bftDouble, bftExtended, bftCurrency}},
        {"IsDateTimeFieldType", IsDateTimeFieldType, {bftDate, bftTime, bftDateTime}}};
    for (auto& p : basePreds)
        for (int t = 0; t < BaseFieldTypeCount; ++t)
            EXPECT_EQ(p.pred(TCVXBaseFieldType(t)), p.yes.count(t) == 1) << p.name << " " << t;

    using AdvPred = bool (*)(TCVXAdvancedFieldType);
    std::set<int> autoinc, validCast;
    // Relies on the AUTOINC types having consecutive ordinals. An unrelated type inserted between
    // the two ends would be expected to count as AUTOINC.
    for (int t = aftAutoInc; t <= aftAutoIncCardinal; ++t) autoinc.insert(t);
    for (int t = 1; t < AdvancedFieldTypeCount; ++t) validCast.insert(t);
    // Casting is allowed to everything except these five; memo types stay castable although they
    // are BLOB types.
    for (int t : {aftBytes, aftVarBytes, aftBlob, aftGraphic, aftGuid}) validCast.erase(t);
    std::set<int> numeric;
    // The range runs from the first plain integer type through the last AUTOINC type, so AUTOINC
    // columns count as numeric. The floating-point and currency types lie outside the range and
    // are added one by one.
    for (int t = aftShortint; t <= aftAutoIncCardinal; ++t) numeric.insert(t);
    for (int t : {aftSingle, aftDouble, aftExtended, aftCurrency}) numeric.insert(t);
    // IsStringOrBytesAdvancedFieldType is not the union of the string and bytes predicates:
    // aftGuid counts as a string type but is left out of the combined one. Code that swaps one
    // form for the other would change how GUID columns are treated.
    struct { const char* name; AdvPred pred; std::set<int> yes; } advPreds[] = {
        {"IsBLOBAdvancedFieldType", IsBLOBAdvancedFieldType,
         {aftBlob, aftGraphic, aftMemo, aftFormattedMemo, aftWideMemo}},
        {"IsStringAdvancedFieldType", IsStringAdvancedFieldType,
         {aftChar, aftString, aftWideChar, aftWideString, aftGuid}},
        {"IsWideStringAdvancedFieldType", IsWideStringAdvancedFieldType, {aftWideChar, aftWideString}},
        {"IsBytesAdvancedFieldType", IsBytesAdvancedFieldType, {aftBytes, aftVarBytes}},
        {"IsAutoincAdvancedFieldType", IsAutoincAdvancedFieldType, autoinc},
        {"IsNumericAdvancedFieldType", IsNumericAdvancedFieldType, numeric},
        {"IsDateTimeAdvancedFieldType", IsDateTimeAdvancedFieldType, {aftDate, aftTime, aftDateTime, aftTimeStamp}},
        {"IsStringOrBytesAdvancedFieldType", IsStringOrBytesAdvancedFieldType,
         {aftChar, aftString, aftWideChar, aftWideString, aftBytes, aftVarBytes}},
        {"IsValidCastType", IsValidCastType, validCast}};
    for (auto& p : advPreds)
        for (int t = 0; t < AdvancedFieldTypeCount; ++t)
            EXPECT_EQ(p.pred(TCVXAdvancedFieldType(t)), p.yes.count(t) == 1) << p.name << " " << t;
}

TEST(EngineDates, DayNumbersCountFromYearOne) {
    // Reference day numbers: Python's datetime.date.toordinal(), which also
    // counts 0001-01-01 as day 1 in the proleptic Gregorian calendar.
    struct { int y, m, d; std::int32_t day; } cases[] = {
        {1, 1, 1, 1}, {1899, 12, 30, 693594}, {1900, 1, 1, 693596}, {1900, 3, 1, 693655},
        {2000, 2, 29, 730179}, {2017, 3, 5, 736393}, {9999, 12, 31, 3652059}, {1600, 2, 29, 584082},
        {1752, 9, 14, 639797}};
    // The day number is the TDateTime day plus 693594, the number of 1899-12-30. 1900-01-01 is
    // TDateTime 2 and so day 693596. The 59 days from there to 1900-03-01 show that 1900 is no
    // leap year, while 1600-02-29 must exist.
    for (auto c : cases) {
        const TDateTime dt = rtl::EncodeDate(c.y, c.m, c.d);
        EXPECT_EQ(TDateToCVXDate(dt), c.day) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(CVXDateToTDate(c.day), dt);
        int y, m, d;
        rtl::DecodeDate(dt, y, m, d);
        // Packs the three parts into one number, 2017-03-05 becoming 20170305, so a single
        // comparison covers them all.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    }
    EXPECT_EQ(TDateToCVXDate(0.0), 693594);
    // A fraction of .75 would carry into the next day if it were rounded; the same day is expected
    // because the fraction is cut off.
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(TDateToCVXDate(i + 0.75), 693594 + i);
}

TEST(EngineDates, TimesRoundHalvesToEvenAndRoundTripBefore1899) {
    // A time is milliseconds since midnight, so half a day is 43200000. The whole days of 10.5 are
    // dropped.
    EXPECT_EQ(TTimeToCVXTime(0.5), 43200000);
    EXPECT_EQ(TTimeToCVXTime(10.5), 43200000);
    // 86400000 = 84375 * 2^10, so these fractions give exact halves.
    EXPECT_EQ(TTimeToCVXTime(1.0 / 2048), 42188);  // 42187.5
    // This case tells the rounding rules apart: rounding halves up would give 126563, whereas
    // 126562 is the even neighbour. The case before it, 42187.5, gives 42188 under either rule.
    EXPECT_EQ(TTimeToCVXTime(3.0 / 2048), 126562);  // 126562.5
    EXPECT_EQ(CVXTimeToTTime(43200000), 0.5);
    EXPECT_EQ(CVXTimeToTTime(MSecsPerDay), 0.0);  // only the fraction

    const TCVXDateTime noon{693594, 43200000};
    EXPECT_EQ(CVXDateTimeToTDateTime(noon), 0.5);
    EXPECT_EQ(TDateTimeToCVXDateTime(0.5), noon);

    // Before 1899-12-30 the fraction, and so the time part, is negative.
    const TCVXDateTime early = TDateTimeToCVXDateTime(-1.25);
    EXPECT_EQ(early.Date, 693593);
    EXPECT_EQ(early.Time, -21600000);
    EXPECT_EQ(CVXDateTimeToTDateTime(early), -1.25);
    // Rounding to a millisecond can move a value by about 5.8e-9 of a day, and a whole millisecond
    // is about 1.16e-8, so this tolerance admits the rounding but not an error of one millisecond.
    // The first value lies before year 1 and gives a negative day number, which must survive the
    // round trip.
    for (double v : {-700000.125, -0.75, 0.0, 12345.678, 2958465.5})
        EXPECT_NEAR(CVXDateTimeToTDateTime(TDateTimeToCVXDateTime(v)), v, 1e-8) << v;

    // A date joined with a time of day keeps that time on either side of
    // 1899-12-30; a time-only value (the no-date day) is the time alone.
    for (const std::int32_t day : {693593, 693594, 693595, 1, NullDate}) {
        // The time is positive here even for days before 1899-12-30, where a TDateTime counts its
        // fraction away from zero. Day 693593 at 07:30 has to become -1.3125; plain addition would
        // give -0.6875, which reads as 16:30 on the following day.
        const TDateTime joined = CVXDateTimeToTDateTime({day, 27000000});  // 07:30
        EXPECT_EQ(rtl::TimeOf(joined), 0.3125) << day;
        // NullDate stands for no date, so it contributes day 0.0 and is not converted as a day
        // number.
        EXPECT_EQ(rtl::DateOf(joined), day == NullDate ? 0.0 : CVXDateToTDate(day)) << day;
    }
}

// The limit applies to the 64-bit day count, not to the 32-bit result. In the last case adding the
// bias back gives 4294967296 + 5, which fits in 64 bits and keeps 5 as its low half.
TEST(EngineDates, DayCountOutsideSixtyFourBitsRaises) {
    EXPECT_THROW(TDateToCVXDate(1e300), rtl::EConvertError);
    EXPECT_THROW(TDateToCVXDate(std::nan("")), rtl::EConvertError);
    // Inside 64 bits only the low 32 bits are kept.
    EXPECT_EQ(TDateToCVXDate(4294967296.0 - DateDelta + 5), 5);
}

TEST(SQLLiterals, AcceptAndRefuseByDigitGroups) {
    // The digit groups must be 4, 2 and 2 long, parted by single separators. One further character
    // after the day is accepted, whatever it is, as "2017-03-05 " and "2017.03.05x" show; two are
    // refused.
    struct { const char* text; bool ok; int y, m, d; } dates[] = {
        {"2017-03-05", true, 2017, 3, 5},  {"2017/03/05", true, 2017, 3, 5},
        {"2017-03-05 ", true, 2017, 3, 5}, {"2017.03.05x", true, 2017, 3, 5},
        {"2017-3-05", false, 0, 0, 0},     {"17-03-05", false, 0, 0, 0},
        {"2017-03-05  ", false, 0, 0, 0},  {"2017-03-05 12:00:00", false, 0, 0, 0},
        {"2017-03", false, 0, 0, 0},       {"", false, 0, 0, 0},
        {"20170305", false, 0, 0, 0},      {"2017--03-05", false, 0, 0, 0}};
    for (auto c : dates) {
        TDateTime v = -1;
        EXPECT_EQ(TryParseSQLDate(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, rtl::EncodeDate(c.y, c.m, c.d)) << c.text;
        }
    }
    TDateTime v;
    // A text of the wrong shape returns false, but one of the right shape with an impossible month
    // or day raises. Callers that try several literal forms in turn have to be ready for both.
    EXPECT_THROW(TryParseSQLDate("2017-13-05", v), rtl::EConvertError);
    EXPECT_THROW(TryParseSQLDate("2017-02-30", v), rtl::EConvertError);

    ASSERT_TRUE(TryParseSQLTime("12:30:45", v));
    // 12:30:45 is 45045 seconds, so 45045000 milliseconds, the same time part the timestamp below
    // must give.
    EXPECT_EQ(TTimeToCVXTime(v), (12 * 3600 + 30 * 60 + 45) * 1000);
    EXPECT_TRUE(TryParseSQLTime("00:00:00 ", v));
    EXPECT_FALSE(TryParseSQLTime("12:30", v));
    EXPECT_FALSE(TryParseSQLTime("1:30:45", v));
    // Seconds are required but fractions of a second are not accepted, whereas 24:00:00 has the
    // right shape and fails on its range by raising.
    EXPECT_FALSE(TryParseSQLTime("12:30:45.000", v));
    EXPECT_THROW(TryParseSQLTime("24:00:00", v), rtl::EConvertError);

    ASSERT_TRUE(TryParseSQLTimestamp("2017-03-05 12:30:45", v));
    const TCVXDateTime dt = TDateTimeToCVXDateTime(v);
    EXPECT_EQ(dt.Date, 736393);
    EXPECT_EQ(dt.Time, 45045000);
    // Both halves must be present, and the time half must include seconds; a bare date is not
    // taken as midnight.
    EXPECT_FALSE(TryParseSQLTimestamp("2017-03-05", v));
    EXPECT_FALSE(TryParseSQLTimestamp("2017-03-05 12:30", v));
    // The "T" form goes through TryParseSQLDateTime. The date is day -1 and 18:00 is 0.75, counted
    // away from zero, hence -1.75 and not -0.25.
    ASSERT_TRUE(TryParseSQLDateTime("1899-12-29T18:00:00", v));
    EXPECT_EQ(v, -1.75);
}

TEST(LikePattern, FollowsTheMatcherSteps) {
    // A "%" matches empty text only when it is all that is left of the pattern. So "" matches "%"
    // but not "%%", and "a" fails "a%%" because the text runs out with two signs remaining. An
    // escape at the end of the pattern has nothing to make literal and matches nothing, not even
    // itself.
    struct { const char* text; const char* pattern; bool escape; bool ci; bool match; } cases[] = {
        {"abc", "a%", false, false, true},   {"abc", "%c", false, false, true},
        {"", "%", false, false, true},       {"", "%%", false, false, false},
        {"a", "a%%", false, false, false},   {"abc", "a_c", false, false, true},
        {"abc", "a_", false, false, false},  {"ABC", "a_c", false, true, true},
        {"ABC", "a_c", false, false, false}, {"50%", "50!%", true, false, true},
        {"500", "50!%", true, false, false}, {"a_b", "a!_b", true, false, true},
        {"axb", "a!_b", true, false, false}, {"ab!", "ab!", true, false, false},
        {"ab", "ab!", true, false, false},   {"ab!", "ab!!", true, false, true},
        {"abc", "%b%", false, false, true},  {"abc", "%x%", false, false, false},
        {"abc", "abc", false, false, true},  {"abc", "ab", false, false, false},
        {"ab", "abc", false, false, false},  {"abc", "%%c", false, false, true},
        {"\xC9t\xE9", "\xE9T_", false, true, true},  // Windows-1252 É/é fold
        {"\xC9t\xE9", "et_", false, true, false},    // accents count
    };
    for (auto c : cases) {
        EXPECT_EQ(MatchLikePatternA(c.text, c.pattern, c.escape, '!', c.ci), c.match)
            << "'" << c.text << "' LIKE '" << c.pattern << "'";
        // The same cases run through the 16-bit matcher, which has to agree with the byte matcher
        // on each of them.
        EXPECT_EQ(MatchLikePatternW(rtl::AnsiToUnicode(c.text), rtl::AnsiToUnicode(c.pattern), c.escape, u'!', c.ci),
                  c.match)
            << "wide '" << c.text << "' LIKE '" << c.pattern << "'";
    }
    EXPECT_TRUE(MatchLikePatternW(u"\u0416\u0443\u043a", u"\u0436%", false, u'!', true));
}

TEST(LikePattern, ManyPercentSignsStayFast) {
    // With no "b" in the text, a matcher that backtracks through every "%" would try on the order
    // of 10^24 ways to place the eight letters. No time limit is set, so a return to such matching
    // shows as a test that does not finish. The second check proves that the quick answer is not
    // simply a refusal.
    const std::string text(4000, 'a');
    EXPECT_FALSE(MatchLikePatternA(text, "%a%a%a%a%a%a%a%a%b", false, 0, false));
    EXPECT_TRUE(MatchLikePatternA(text + "b", "%a%a%a%a%a%a%a%a%b", false, 0, false));
}

// Two single characters match exactly when the collation calls them equal:
// every pair of Windows-1252 bytes, and every pair of the units the collation
// table covers (U+0000-U+04FF). A unit from U+0500 on equals, under the
// collation, only itself and a unit whose lower-case form it is (ignoring
// case the collation breaks ties on the lower-cased unit), so those pairs
// are tried for every unit of the table, and a sample of units above.
TEST(LikePattern, SingleCharactersMatchAsTheCollationCallsThemEqual) {
    for (const bool ci : {false, true}) {
        SCOPED_TRACE(ci ? "ignoring case" : "with case");
        // Starts at 1 because a zero ends a text or pattern and so cannot be tried as a character.
        // Where the byte is \x01 itself, the pattern is the escape followed by itself, which is a
        // literal \x01.
        for (int a = 1; a < 256; ++a) {
            // An escape makes every byte a literal, "%" and "_" too.
            const std::string pattern{'\x01', static_cast<char>(a)};
            const TCVXLikePattern<char> like(pattern, true, '\x01', ci);
            for (int b = 1; b < 256; ++b)
                ASSERT_EQ(like.Matches(std::string(1, static_cast<char>(b))),
                          rtl::SameCharA(static_cast<char>(a), static_cast<char>(b), ci))
                    << a << " " << b;
        }
        // An ASSERT inside a lambda leaves only the lambda, so a failed pair is reported and the
        // surrounding loops carry on. Zero units are passed over because zero ends a text.
        const auto check = [&](char16_t a, char16_t b) {
            if (a == 0 || b == 0) return;
            const char16_t pattern[] = {u'\x01', a};
            const TCVXLikePattern<char16_t> like(std::u16string_view(pattern, 2), true, u'\x01', ci);
            ASSERT_EQ(like.Matches(std::u16string_view(&b, 1)), rtl::SameCharW(a, b, ci)) << int(a) << " " << int(b);
        };
        for (char16_t a = 1; a < 0x500; ++a) {
            const char16_t pattern[] = {u'\x01', a};
            // Built once per first unit and reused for all 1279 second units, which keeps about
            // 1.6 million pairs per case setting affordable.
            const TCVXLikePattern<char16_t> like(std::u16string_view(pattern, 2), true, u'\x01', ci);
            for (char16_t b = 1; b < 0x500; ++b)
                ASSERT_EQ(like.Matches(std::u16string_view(&b, 1)), rtl::SameCharW(a, b, ci)) << int(a) << " " << int(b);
            for (const char16_t b : {rtl::LowerCaseChar(a), rtl::UpperCaseChar(a)}) {
                // Tried in both orders, since the pattern side and the text side take different
                // paths through the matcher and equality has to hold either way.
                check(a, b);
                check(b, a);
            }
        }
        // The counter is 32 bits wide because a char16_t would wrap at 0xFFFF and the loop would
        // never end. The odd step samples even and odd units alike.
        for (std::uint32_t a = 0x500; a <= 0xFFFF; a += 97) {
            // Neighbours at distance 1 and 0x20 are tried because upper and lower case often lie
            // that far apart. Sums past 0xFFFF are dropped by the check below, before the cast
            // could cut them to another unit.
            for (const std::uint32_t b : {a, a - 1, a + 1, a + 0x20, a ^ 1u})
                if (b <= 0xFFFF) check(static_cast<char16_t>(a), static_cast<char16_t>(b));
        }
    }
}

// A run between "%" signs is searched for only where the text holds a byte
// that folds to the run's first unit: every byte the collation calls equal
// to that unit must be among them, after other bytes too.
TEST(LikePattern, ARunBetweenPercentSignsIsFoundAtEveryByteEqualToItsFirstUnit) {
    for (const bool ci : {false, true}) {
        SCOPED_TRACE(ci ? "ignoring case" : "with case");
        for (int a = 1; a < 256; ++a) {
            const std::string pattern{'%', '\x01', static_cast<char>(a), '#', '%'};
            const TCVXLikePattern<char> like(pattern, true, '\x01', ci);
            for (int b = 1; b < 256; ++b) {
                // The filler must not equal the run's first character. With '$' as both, and '#'
                // as the byte under test, the text "$$##$" would contain "$#" and match although
                // '$' and '#' are not equal.
                const char filler = rtl::SameCharA(static_cast<char>(a), '$', ci) ? '&' : '$';
                // Two fillers come before the tested byte, so the search has to pass over other
                // bytes to reach it, and the trailing filler is left for the last "%".
                const std::string text{filler, filler, static_cast<char>(b), '#', filler};
                ASSERT_EQ(like.Matches(text), rtl::SameCharA(static_cast<char>(a), static_cast<char>(b), ci))
                    << a << " " << b;
            }
        }
    }
}

namespace {

// The matching steps, one character at a time through the collation, with
// no shortcut: the oracle the pattern reader is held against.
template <class Char>
bool ReferenceLike(std::basic_string_view<Char> t, std::basic_string_view<Char> p, bool esc, Char e, bool ci) {
    const auto same = [&](Char a, Char b) {
        // Picks the byte or the 16-bit collation by character size, at compile time, so that one
        // matcher serves as reference for both.
        if constexpr (sizeof(Char) == 1)
            return rtl::SameCharA(a, b, ci);
        else
            return rtl::SameCharW(a, b, ci);
    };
    // This must come before the test for empty text: it is what lets a lone "%" match "", while
    // "%%" falls through to the next line and fails.
    if (p.size() == 1 && p[0] == Char('%')) return true;
    if (t.empty()) return p.empty();
    if (p.empty()) return false;
    if (p[0] == Char('%')) {
        // Tries each non-empty tail of the text against the rest of the pattern. The empty tail
        // needs no try: if the rest is "%", the first tail already matches. The cost grows steeply
        // with each "%", so this suits only the short generated texts.
        for (std::size_t i = 0; i < t.size(); ++i)
            if (ReferenceLike(t.substr(i), p.substr(1), esc, e, ci)) return true;
        return false;
    }
    if (p[0] == Char('_')) return ReferenceLike(t.substr(1), p.substr(1), esc, e, ci);
    // Counts the pattern units consumed: one for a plain character, two for an escaped one. In
    // "50!%" with "!" as escape, the third step takes "%" as the literal and moves on by two.
    std::size_t used = 1;
    Char literal = p[0];
    if (esc && p[0] == e) {
        // An escape with nothing after it fails the match whatever the text holds.
        if (p.size() < 2) return false;
        literal = p[1];
        used = 2;
    }
    return same(t[0], literal) && ReferenceLike(t.substr(1), p.substr(used), esc, e, ci);
}

}  // namespace

// Generated texts and patterns of "%", "_", the escape, letters that fold
// (a/A, é/É in Windows-1252 and as wide units, Cyrillic ж/Ж) and a zero that
// ends either text, against the steps taken one by one.
TEST(LikePattern, GeneratedPatternsMatchAsTheStepsDo) {
    // A fixed seed makes a failure repeatable. mt19937 yields the same sequence on every platform,
    // and taking remainders avoids the standard distributions, whose results may differ between
    // libraries.
    std::mt19937 r(2044);
    // The zero is appended as a character because one inside the literal would end the string when
    // it is built.
    const std::string ansi = std::string("aAb%_!\xE9\xC9") + '\0';
    const std::u16string wide = std::u16string(u"aAb%_!\u00E9\u00C9\u0436\u0416") + u'\0';
    const auto text = [&](const auto& alphabet, std::size_t max) {
        std::decay_t<decltype(alphabet)> s;
        // The length is drawn first, from 0 to max, so empty texts and empty patterns occur too.
        for (std::size_t n = r() % (max + 1); n > 0; --n) s.push_back(alphabet[r() % alphabet.size()]);
        return s;
    };
    int matched = 0;
    for (int i = 0; i < 3000; ++i) {
        const bool esc = r() % 2, ci = r() % 2;
        // In the byte pair only the pattern can contain a zero; in the wide pair below either side
        // can.
        const std::string t = text(std::string("aAb%_!\xE9\xC9"), 7), p = text(ansi, 6);
        // ReferenceLike gives zero no special meaning, so both sides are cut before it sees them.
        // Where there is no zero, find returns npos and substr keeps the whole text.
        const std::string_view tz = std::string_view(t).substr(0, t.find('\0')),
                               pz = std::string_view(p).substr(0, p.find('\0'));
        const bool want = ReferenceLike<char>(tz, pz, esc, '!', ci);
        // Counts matches of the byte pair only. The limits after the loop are 5% and 95% of the
        // 3000 rounds, so a generator that yields nearly all matches or nearly all misses is
        // noticed.
        matched += want;
        ASSERT_EQ(MatchLikePatternA(t, p, esc, '!', ci), want) << "'" << t << "' LIKE '" << p << "' " << esc << ci;
        // A text already cut at its zero, as a stored field is.
        ASSERT_EQ(TCVXLikePattern<char>(p, esc, '!', ci).MatchesWhole(tz), want) << "'" << tz << "' LIKE '" << p << "'";
        const std::u16string wt = text(wide, 7), wp = text(wide, 6);
        const std::u16string_view wtz = std::u16string_view(wt).substr(0, wt.find(u'\0')),
                                  wpz = std::u16string_view(wp).substr(0, wp.find(u'\0'));
        ASSERT_EQ(MatchLikePatternW(wt, wp, esc, u'!', ci), ReferenceLike<char16_t>(wtz, wpz, esc, u'!', ci))
            << rtl::U8(wt) << " LIKE " << rtl::U8(wp) << " " << esc << ci;
    }
    // Enough of both answers to mean something.
    EXPECT_GT(matched, 150);
    EXPECT_LT(matched, 2850);
}

// One pattern object serves many texts (a scan keeps it per statement).
TEST(LikePattern, OnePatternServesManyTexts) {
    const TCVXLikePattern<char> like("%ab_c%d", false, 0, true);
    // The first "%" passes over "xx", "AB" matches "ab" ignoring case, "_" takes the "x", "C"
    // matches, and the second "%" takes "yy" ahead of the final "d".
    EXPECT_TRUE(like.Matches("xxABxCyyd"));
    EXPECT_TRUE(like.Matches("abzcd"));
    EXPECT_FALSE(like.Matches("abzc"));
    // The "_" uses up the only "c", leaving none for the literal "c" that follows it.
    EXPECT_FALSE(like.Matches("abcd"));
    // With escaping off the escape character plays no part, so a different one still counts as the
    // same pattern. A change in case handling, as on the next line, makes it a different one.
    EXPECT_TRUE(like.Is("%ab_c%d", false, 'x', true));
    EXPECT_FALSE(like.Is("%ab_c%d", false, 0, false));
}

TEST(Bits, LeastSignificantBitFirst) {
    std::uint8_t buf[3] = {0, 0, 0};
    // Bit n lies in byte n / 8 under the mask 1 << (n % 8): bit 9 is byte 1 with mask 0x02, and
    // bit 23 is byte 2 with mask 0x80.
    SetBit(true, 0, buf);
    SetBit(true, 9, buf);
    SetBit(true, 23, buf);
    EXPECT_EQ(buf[0], 0x01);
    EXPECT_EQ(buf[1], 0x02);
    EXPECT_EQ(buf[2], 0x80);
    EXPECT_TRUE(IsBitSet(9, buf));
    EXPECT_FALSE(IsBitSet(8, buf));
    // Clearing has to take away this one bit only; its byte held nothing else, so it goes back to
    // zero.
    SetBit(false, 9, buf);
    EXPECT_EQ(buf[1], 0x00);
}

TEST(UniqueNames, PrefixPlusBracedGuid) {
    const std::string a = MakeUniqueName("TEMPORARY_INDEX_");
    const std::string b = MakeUniqueName("TEMPORARY_INDEX_");
    // 16 is the length of the prefix, and 38 is the 36 characters of a GUID plus two braces. It is
    // an ASSERT because the lines below read fixed positions up to index 40.
    ASSERT_EQ(a.size(), 16u + 38u);
    EXPECT_EQ(a.substr(0, 17), "TEMPORARY_INDEX_{");
    EXPECT_EQ(a.back(), '}');
    // Counted from the opening brace, the groups of 8, 4, 4, 4 and 12 digits put the dashes at
    // offsets 9, 14, 19 and 24.
    for (std::size_t i : {16u + 9u, 16u + 14u, 16u + 19u, 16u + 24u}) EXPECT_EQ(a[i], '-');
    EXPECT_NE(a, b);
}
