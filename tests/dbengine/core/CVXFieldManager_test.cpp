/*
 * Checks how a field manager fills records and changes their form: it numbers autoincrement
 * fields, applies default values, and converts records between the memory and disk layouts. The
 * order of calls matters: fields are added, RecalcFieldOffsets lays them out, and
 * InitLastAutoIncValues sets the last values from which numbering goes on. Those last values are
 * shared by all sessions of a table and are stored as a block of their own, while a session also
 * keeps the values it was given. The last tests cover the free functions that move single field
 * values between a caller's variable and a record.
 */
#include "dbengine/core/CVXFieldManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXTypesRoutines.h"
#include "tests/dbengine/core/CoreTestSupport.h"

using namespace dbengine;
using namespace coretest;

namespace {

// --- Auto-increment ------------------------------------------------------------------

struct TAutoincCase {
    const char* Name;
    TCVXAdvancedFieldType Type;
    // Copied to the field definition as they stand. An increment of 0 counts as 1 and a maximum of
    // 0 as none declared; the range of the column's type is a limit besides these.
    std::int64_t Increment, Initial, Min, Max;
    bool Cycled;
    // The values of successive inserts; nullopt marks the insert refused with 20160.
    std::vector<std::optional<std::int64_t>> Expected;
};

constexpr auto Refused = std::nullopt;
constexpr std::int64_t NoMax = 9223372036854775807LL;  // the declared maximum when none is given

class Autoinc : public ::testing::TestWithParam<TAutoincCase> {};

// One manager serves all inserts of a case, so each starts from the last value the previous one
// left. The text field in front makes the autoincrement column field 1, so that field number and
// autoincrement count cannot be confused.
TEST_P(Autoinc, SuccessiveInsertsGetTheValuesOfTheColumnsRule) {
    const TAutoincCase& c = GetParam();
    TCVXBaseFieldManager fm;
    AddField(fm.FieldDefs(), "NAME", aftString, 10);
    TCVXFieldDef& id = AddField(fm.FieldDefs(), "ID", c.Type);
    id.AutoincIncrement = c.Increment;
    id.AutoincInitialValue = c.Initial;
    id.AutoincMinValue = c.Min;
    id.AutoincMaxValue = c.Max;
    id.AutoincCycled = c.Cycled;
    fm.RecalcFieldOffsets();
    // Takes the starting point from AutoincInitialValue, so it must follow the assignments above.
    fm.InitLastAutoIncValues();
    TFakeSession session;

    for (std::size_t i = 0; i < c.Expected.size(); ++i) {
        // A new record with its fields NULL: a number is generated only for a field that is still
        // NULL.
        auto rec = NullRecord(fm.FieldDefs());
        std::string message;
        const std::int32_t code = CodeOf([&] { fm.ApplyAutoincsToRecordBuffer(&session, rec.data()); }, &message);
        if (!c.Expected[i]) {
            EXPECT_EQ(code, 20160) << "insert " << i;
            EXPECT_NE(message.find("Autoinc max value exceeded for field 'ID'"), std::string::npos) << message;
            // Goes on to the next insert, so a case with two refusals shows that the limit holds
            // and numbering does not wrap round after the first.
            continue;
        }
        ASSERT_EQ(code, 0) << "insert " << i << ": " << message;
        ASSERT_FALSE(IsFieldNull(rec.data(), 1));
        // Reads the field at its own width and sign, so one comparison serves the byte column as
        // well as the 64-bit one.
        EXPECT_EQ(ReadIntegerField(id.BaseFieldType, rec.data() + id.MemoryOffset), *c.Expected[i]) << "insert " << i;
    }
}

// The first number is the initial value plus the increment: 10 and 5 give 15. A step past the
// limit is refused whole: 32766 plus 2 is beyond a Smallint, and a byte column with a declared
// maximum of 1000 gives 200 but not 300. A cycled column goes on at its minimum, raised into the
// type's range if need be: after 255 a byte column with minimum -5 restarts at 0. The lambda makes
// the case name part of the test name, so names must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, Autoinc,
    ::testing::Values(
        TAutoincCase{"IncrementZeroCountsByOne", aftAutoInc, 0, 0, 0, NoMax, false, {1, 2, 3}},
        TAutoincCase{"InitialTenIncrementFive", aftAutoInc, 5, 10, 0, NoMax, false, {15, 20, 25}},
        TAutoincCase{"MaxThreeCycled", aftAutoInc, 1, 0, 1, 3, true, {1, 2, 3, 1, 2}},
        TAutoincCase{"MaxThreeNotCycled", aftAutoInc, 1, 0, 1, 3, false, {1, 2, 3, Refused, Refused}},
        TAutoincCase{"MaxZeroMeansNoDeclaredMax", aftAutoIncLargeint, 1000, 0, 0, 0, false, {1000, 2000}},
        // The column's type is a limit of its own: a byte column stops at 255
        // instead of writing 256 as 0 and repeating ids.
        TAutoincCase{"ByteStopsAt255", aftAutoIncByte, 1, 253, 0, NoMax, false, {254, 255, Refused, Refused}},
        TAutoincCase{"ByteCycledRestartsAtMin", aftAutoIncByte, 1, 254, 0, NoMax, true, {255, 0, 1}},
        TAutoincCase{"ShortintStopsAt127", aftAutoIncShortint, 1, 126, 0, NoMax, false, {127, Refused}},
        TAutoincCase{"SmallintStopsAt32767", aftAutoIncSmallint, 2, 32764, 0, NoMax, false, {32766, Refused}},
        TAutoincCase{"WordStopsAt65535", aftAutoIncWord, 1, 65534, 0, NoMax, false, {65535, Refused}},
        TAutoincCase{"IntegerStopsAt2147483647", aftAutoIncInteger, 1, 2147483646, 0, NoMax, false,
                     {2147483647, Refused}},
        TAutoincCase{"CardinalStopsAt4294967295", aftAutoIncCardinal, 1, 4294967294LL, 0, NoMax, false,
                     {4294967295LL, Refused}},
        TAutoincCase{"LargeintStopsAtItsTopWithoutOverflow", aftAutoIncLargeint, 1, NoMax - 1, 0, NoMax, false,
                     {NoMax, Refused, Refused}},
        TAutoincCase{"DeclaredMaxAboveTheTypeLimitDoesNotLiftIt", aftAutoIncByte, 100, 100, 0, 1000, false,
                     {200, Refused}},
        TAutoincCase{"CycledMinBelowTheTypeIsKeptInside", aftAutoIncByte, 1, 255, -5, NoMax, true, {0, 1}},
        TAutoincCase{"NegativeInitialValue", aftAutoIncInteger, 1, -3, 0, NoMax, false, {-2, -1, 0}}),
    [](const ::testing::TestParamInfo<TAutoincCase>& info) { return std::string(info.param.Name); });

class AutoincFields : public ::testing::Test {
protected:
    // Field 1 is ID and field 2 is SMALL, a one-byte column. Both are numbered independently of
    // each other.
    void SetUp() override {
        AddField(fm.FieldDefs(), "NAME", aftString, 10);
        AddField(fm.FieldDefs(), "ID", aftAutoIncInteger).ObjectID = 7;
        AddField(fm.FieldDefs(), "SMALL", aftAutoIncShortint).ObjectID = 8;
        fm.RecalcFieldOffsets();
        fm.InitLastAutoIncValues();
    }
    // Numbers one record as an insert would, without storing it anywhere. An Id given is kept;
    // without one the field stays NULL and gets the next number. SMALL is left NULL here, so it
    // moves on with every call, even when ID is given.
    std::vector<std::uint8_t> Insert(std::optional<std::int32_t> Id, TCVXBaseSession* s = nullptr) {
        auto rec = NullRecord(fm.FieldDefs());
        if (Id) SetInt(fm.FieldDefs(), rec.data(), 1, *Id);
        fm.ApplyAutoincsToRecordBuffer(s ? s : &session, rec.data());
        return rec;
    }
    std::int32_t Id(const std::vector<std::uint8_t>& rec) { return GetInt(fm.FieldDefs(), rec.data(), 1); }

    TCVXBaseFieldManager fm;
    TFakeSession session;
};

// The last value is the highest one seen: 100 lifts it, so 101 follows; 50 is written as given but
// leaves it at 101, so 102 follows.
TEST_F(AutoincFields, AnExplicitValueRaisesTheNextOneButALowerValueDoesNotLowerIt) {
    EXPECT_EQ(Id(Insert(std::nullopt)), 1);
    EXPECT_EQ(Id(Insert(100)), 100);
    EXPECT_EQ(Id(Insert(std::nullopt)), 101);
    EXPECT_EQ(Id(Insert(50)), 50);
    EXPECT_EQ(Id(Insert(std::nullopt)), 102);
}

TEST_F(AutoincFields, ANegativeExplicitValueKeepsItsSign) {
    // Read without its sign, -1 would count as 4294967295 and the next id
    // (4294967296) would be written as 0.
    EXPECT_EQ(Id(Insert(-1)), -1);
    // -1 is below the starting value 0, so the last value does not move.
    EXPECT_EQ(fm.LastAutoIncValues()[1], 0);
    EXPECT_EQ(Id(Insert(std::nullopt)), 1);

    auto rec = NullRecord(fm.FieldDefs());
    // SMALL is one byte wide, so its value is put into the record directly and the NULL flag has
    // to be cleared by hand. Otherwise the field would count as empty and be numbered.
    rec[static_cast<std::size_t>(fm.FieldDefs().GetDef(2).MemoryOffset)] = 0xFB;  // -5 as a Shortint
    SetFieldNull(rec.data(), 2, false);
    fm.ApplyAutoincsToRecordBuffer(&session, rec.data());
    // The two inserts above numbered SMALL 1 and 2, and the lower -5 leaves that standing.
    EXPECT_EQ(fm.LastAutoIncValues()[2], 2);  // read without its sign, -5 would have made it 251
}

TEST_F(AutoincFields, AValueGivenIsRecordedInTheSessionThatGotIt) {
    TFakeSession other(1);
    // Both sessions draw from the same sequence, so the first gets 1 and the other 2, and each
    // later reads back its own.
    Insert(std::nullopt, &session);
    Insert(std::nullopt, &other);
    EXPECT_EQ(fm.GetLastAutoinc(&session, 1), 1);
    EXPECT_EQ(fm.GetLastAutoinc(&other, 1), 2);
    // A value the caller supplied counts as the session's last one too, not only a generated one.
    Insert(40, &session);
    EXPECT_EQ(fm.GetLastAutoinc(&session, 1), 40);
    // A session that never got a value reads the table's last value ...
    TFakeSession fresh(2);
    EXPECT_EQ(fm.GetLastAutoinc(&fresh, 1), 40);
    EXPECT_EQ(fm.GetLastAutoinc(&fresh, 0), 0);  // not an autoinc field
    // ... unless it is multi-user.
    TFakeSession multi(3, true);
    std::string message;
    EXPECT_EQ(CodeOf([&] { fm.GetLastAutoinc(&multi, 1); }, &message), 30012);
    EXPECT_NE(message.find("No SequenceLastValue in session for sequence 'ID'. Call GetNextVal first"),
              std::string::npos);
}

TEST_F(AutoincFields, FieldNumbersOutsideTheFieldsOrTheValuesAreRefused) {
    // The fixture has fields 0 to 2, so 3 and -1 lie just outside at either end.
    EXPECT_EQ(CodeOf([&] { fm.CalculateNextAutoinc(3); }), 30402);
    EXPECT_EQ(CodeOf([&] { fm.CalculateNextAutoinc(-1); }), 30402);
    // The block is a 4-byte count followed by 8 bytes for each value. Loading it replaces the
    // three last values with a single one.
    std::vector<std::uint8_t> shortList(4 + 8, 0);
    shortList[0] = 1;  // one stored value for three fields
    std::size_t offset = 0;
    fm.LoadMostUpdated(shortList, offset);
    std::string message;
    // Field 2 exists in the definitions but has no last value any more, hence a code other than
    // that for an unknown field.
    EXPECT_EQ(CodeOf([&] { fm.CalculateNextAutoinc(2); }, &message), 30403);
    EXPECT_NE(message.find("Field #2 not found"), std::string::npos);
}

TEST_F(AutoincFields, EmptyingTheTableStartsAgainFromTheInitialValue) {
    Insert(std::nullopt);
    Insert(std::nullopt);
    // Sets the last value back from 2 to the initial 0, so the next insert gives 1 again.
    fm.InitLastAutoIncValues();
    EXPECT_EQ(Id(Insert(std::nullopt)), 1);
}

TEST(FieldManagerMetadata, LoadedFieldsAreLaidOutAndStartFromTheirInitialValues) {
    TCVXBaseFieldManager saved;
    AddField(saved.FieldDefs(), "NAME", aftString, 20);
    AddField(saved.FieldDefs(), "ID", aftAutoIncInteger).AutoincInitialValue = 10;
    TCVXMemoryStream stream;
    saved.SaveMetadata(stream);  // offsets were never computed here
    // Saving leaves the stream at its end; it must be wound back before loading.
    stream.SetPosition(0);
    TCVXBaseFieldManager loaded;
    loaded.LoadMetadata(stream);
    // One byte of null bitmap, then 20 characters and a terminator. As the saved manager never had
    // offsets, this one must come from LoadMetadata itself.
    EXPECT_EQ(loaded.FieldDefs().GetDef(1).MemoryOffset, 1 + 21);
    // Every field has a slot, numbered like the fields, and one that is not an autoincrement holds
    // 0. ID starts from its initial value 10, so its next number is 11.
    EXPECT_EQ(loaded.LastAutoIncValues(), (std::vector<std::int64_t>{0, 10}));
    EXPECT_EQ(loaded.CalculateNextAutoinc(1), 11);
}

// --- Most-updated block ----------------------------------------------------------------

TEST_F(AutoincFields, LastValuesAreStoredAsACountAndLittleEndianValues) {
    Insert(0x01020304);
    // The block starts two bytes into the buffer, so an implementation that ignored the offset
    // would overwrite the 0xEE bytes. Three fields need 4 + 3 * 8 = 28 bytes, and both calls move
    // the offset on to the end, 30.
    std::vector<std::uint8_t> buf(2 + fm.MostUpdatedSize(), 0xEE);
    std::size_t offset = 2;
    fm.SaveMostUpdated(buf, offset);
    EXPECT_EQ(offset, buf.size());
    const std::vector<std::uint8_t> expected = {
        0xEE, 0xEE,                                      // what was before
        3, 0, 0, 0,                                      // count
        0, 0, 0, 0, 0, 0, 0, 0,                          // NAME
        4, 3, 2, 1, 0, 0, 0, 0,                          // ID
        1, 0, 0, 0, 0, 0, 0, 0};                         // SMALL (generated by the insert)
    EXPECT_EQ(buf, expected);

    // This manager has no fields: the number of values comes from the count in the block, not from
    // the definitions.
    TCVXBaseFieldManager other;
    offset = 2;
    other.LoadMostUpdated(buf, offset);
    EXPECT_EQ(offset, buf.size());
    EXPECT_EQ(other.LastAutoIncValues(), fm.LastAutoIncValues());
}

TEST_F(AutoincFields, AShortOrNegativeMostUpdatedBlockIsRefusedAndChangesNothing) {
    Insert(9);
    const auto before = fm.LastAutoIncValues();
    std::vector<std::uint8_t> buf(fm.MostUpdatedSize(), 0);
    std::size_t offset = 0;
    fm.SaveMostUpdated(buf, offset);
    // Tries every length from 0 to 27 of the 28-byte block, so a cut inside the count, inside a
    // value and between two values is covered. The offset must stay where it was.
    for (std::size_t cut = 0; cut < buf.size(); ++cut) {
        std::vector<std::uint8_t> part(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(cut));
        offset = 0;
        EXPECT_EQ(CodeOf([&] { fm.LoadMostUpdated(part, offset); }), 30404) << cut;
        EXPECT_EQ(offset, 0u);
    }
    // A count of -1. It must be refused before it is used as a size.
    std::vector<std::uint8_t> negative = {0xFF, 0xFF, 0xFF, 0xFF};
    offset = 0;
    EXPECT_EQ(CodeOf([&] { fm.LoadMostUpdated(negative, offset); }), 30404);
    EXPECT_EQ(fm.LastAutoIncValues(), before);
    // Saving checks the room as well: one byte too few is refused with the same code as a short
    // block.
    std::vector<std::uint8_t> small(fm.MostUpdatedSize() - 1);
    offset = 0;
    EXPECT_EQ(CodeOf([&] { fm.SaveMostUpdated(small, offset); }), 30404);
}

// The autoinc fields are noted once per set of definitions; a table whose
// definitions gain an autoinc field must number it from the next insert on.
TEST(AutoincFieldsNoted, ATableWithoutAutoincLeavesTheRecordAsItIsUntilOneIsAdded) {
    TCVXBaseFieldManager fm;
    AddField(fm.FieldDefs(), "N", aftInteger);
    fm.RecalcFieldOffsets();
    fm.InitLastAutoIncValues();
    TFakeSession session;
    auto rec = NullRecord(fm.FieldDefs());
    const auto untouched = rec;
    fm.ApplyAutoincsToRecordBuffer(&session, rec.data());
    EXPECT_EQ(rec, untouched);  // N stays NULL: an integer is no autoinc

    AddField(fm.FieldDefs(), "ID", aftAutoIncInteger);
    fm.RecalcFieldOffsets();
    // The added field needs both calls: the first gives it a place in the record, the second a
    // last value to count from.
    fm.InitLastAutoIncValues();
    for (const std::int32_t expected : {1, 2}) {
        auto next = NullRecord(fm.FieldDefs());
        fm.ApplyAutoincsToRecordBuffer(&session, next.data());
        EXPECT_TRUE(IsFieldNull(next.data(), 0));
        ASSERT_FALSE(IsFieldNull(next.data(), 1));
        EXPECT_EQ(GetInt(fm.FieldDefs(), next.data(), 1), expected);
    }
}

// A manager filled without InitLastAutoIncValues still finds its autoinc
// fields on the first insert (and refuses as before, having no last values).
TEST(AutoincFieldsNoted, FieldsAddedWithoutANewStartAreStillSeen) {
    TCVXBaseFieldManager fm;
    AddField(fm.FieldDefs(), "ID", aftAutoIncInteger);
    fm.RecalcFieldOffsets();
    TFakeSession session;
    auto rec = NullRecord(fm.FieldDefs());
    // 30403 is the code for a field without a last value. Had the field been overlooked, the call
    // would have returned without an error.
    EXPECT_EQ(CodeOf([&] { fm.ApplyAutoincsToRecordBuffer(&session, rec.data()); }), 30403);
}

// --- Defaults --------------------------------------------------------------------------

TEST(FieldManagerDefaults, DefaultsFillOnlyFieldsThatHaveOne) {
    TFakeExpressionEngine engine;
    // Has to be in place before the first SetDefaultValue, because that is where a default is
    // recognised as an expression. The object removes the engine when it goes out of scope; the
    // TextDefault tests below count on there being none.
    TScopedExpressionEngine scoped(engine);
    TCVXBaseFieldManager fm;
    TCVXFieldDefs& defs = fm.FieldDefs();
    TCVXVariant v;
    v.SetAsInteger(7);
    AddField(defs, "PLAIN", aftInteger).SetDefaultValue(v);
    v.Clear();
    v.SetAsAnsiString("abc");
    AddField(defs, "TEXT", aftString, 5).SetDefaultValue(v);
    v.Clear();
    v.SetAsAnsiString("=42");  // an expression whose value is the text "42"
    AddField(defs, "EXPR", aftInteger).SetDefaultValue(v);
    v.Clear();
    v.SetAsAnsiString("=NULL");  // an expression whose value is NULL
    AddField(defs, "EXPRNULL", aftInteger).SetDefaultValue(v);
    AddField(defs, "NONE", aftInteger);
    v.Clear();
    v.SetAsAnsiString("blob");
    // A BLOB field takes no default from here: it is expected to stay NULL although this one is
    // set.
    AddField(defs, "BLOB", aftBlob).SetDefaultValue(v);
    fm.RecalcFieldOffsets();

    auto rec = NullRecord(defs);
    SetInt(defs, rec.data(), 4, 99);  // what the caller put there stays
    fm.ApplyDefaultValuesToRecordBuffer(nullptr, rec.data());
    EXPECT_EQ(GetInt(defs, rec.data(), 0), 7);
    EXPECT_EQ(GetText(defs, rec.data(), 1), "abc");
    // The expression yields text, which is converted to the field's integer type on the way into
    // the record.
    EXPECT_EQ(GetInt(defs, rec.data(), 2), 42);
    EXPECT_TRUE(IsFieldNull(rec.data(), 3));
    EXPECT_EQ(GetInt(defs, rec.data(), 4), 99);
    EXPECT_TRUE(IsFieldNull(rec.data(), 5));
    // Only EXPR and EXPRNULL reach the engine; the plain values are stored without it.
    EXPECT_EQ(engine.Evaluations, 2);
}

TEST(FieldManagerDefaults, AnExpressionWithANullDefaultValueGivesNoDefault) {
    TFakeExpressionEngine engine;
    // Makes the engine accept even this NULL default as an expression, which the check on
    // DefaultValueExpr below confirms.
    engine.AllExpressions = true;
    TScopedExpressionEngine scoped(engine);
    TCVXBaseFieldManager fm;
    TCVXFieldDef& d = AddField(fm.FieldDefs(), "A", aftInteger);
    d.SetDefaultValue(TCVXVariant(bftSignedInt32));
    ASSERT_NE(d.DefaultValueExpr(), nullptr);
    fm.RecalcFieldOffsets();
    auto rec = NullRecord(fm.FieldDefs());
    fm.ApplyDefaultValuesToRecordBuffer(nullptr, rec.data());
    EXPECT_TRUE(IsFieldNull(rec.data(), 0));
    // The NULL default value ends the matter before the expression is evaluated, so the field
    // simply stays NULL.
    EXPECT_EQ(engine.Evaluations, 0);
}

// The text a VARCHAR(Size) field gets from the default, or the code raised.
std::string TextDefault(const char* Default, std::int32_t Size) {
    TCVXBaseFieldManager fm;
    TCVXVariant v;
    v.SetAsAnsiString(Default);
    AddField(fm.FieldDefs(), "A", aftString, Size).SetDefaultValue(v);
    fm.RecalcFieldOffsets();
    auto rec = NullRecord(fm.FieldDefs());
    // The code is caught here so that a test can compare text and failure through one returned
    // string.
    const std::int32_t code = CodeOf([&] { fm.ApplyDefaultValuesToRecordBuffer(nullptr, rec.data()); });
    return code ? "error " + std::to_string(code) : GetText(fm.FieldDefs(), rec.data(), 0);
}

TEST(FieldManagerDefaults, WithoutAnExpressionEngineATextDefaultIsAPlainValue) {
    EXPECT_EQ(TextDefault("=42", 5), "=42");
}

// Six characters for a field of three. A default is refused with the code that SetFieldValue
// raises for a long value, whereas SetRecordFieldData, tested further down, cuts the text.
TEST(FieldManagerDefaults, ADefaultTooLongForItsFieldIsRefused) { EXPECT_EQ(TextDefault("abcdef", 3), "error 20056"); }

// --- Layouts -----------------------------------------------------------------------------

class Layouts : public ::testing::Test {
protected:
    // The BLOB field stands between two others on purpose: it is shorter on disk, so the integer
    // behind it has a different offset in each form.
    void SetUp() override {
        AddField(fm.FieldDefs(), "S", aftString, 20);
        AddField(fm.FieldDefs(), "B", aftBlob);
        AddField(fm.FieldDefs(), "I", aftInteger);
        fm.RecalcFieldOffsets();
    }
    TCVXBaseFieldManager fm;
};

TEST_F(Layouts, DiskAndMemoryFormsConvertFieldByField) {
    const TCVXFieldDefs& defs = fm.FieldDefs();
    // One byte of null bitmap, 20 characters with a terminator, the BLOB field and the integer: 36
    // bytes in memory. On disk the BLOB field takes 6 bytes instead of 10, which makes 32.
    ASSERT_EQ(defs.GetMemoryRecordBufferSize(), 1 + 21 + 10 + 4);
    ASSERT_EQ(defs.GetDiskRecordBufferSize(), 1 + 21 + 6 + 4);
    auto mem = NullRecord(defs);
    SetText(defs, mem.data(), 0, "hello");
    SetInt(defs, mem.data(), 2, -2);
    // Ten different bytes, so the check on the disk form shows which six were kept and in what
    // order.
    for (int i = 0; i < 10; ++i) mem[static_cast<std::size_t>(defs.GetDef(1).MemoryOffset + i)] = static_cast<std::uint8_t>(i + 1);
    SetFieldNull(mem.data(), 1, false);

    std::vector<std::uint8_t> disk(static_cast<std::size_t>(defs.GetDiskRecordBufferSize()), 0xAA);
    fm.MemRecordBufferToDiskRecordBuffer(mem.data(), disk.data());
    // A set bit stands for NULL, and all three fields have values, so the bitmap byte is 0.
    EXPECT_EQ(disk[0], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(disk.data() + 1)), "hello");
    // In the disk form the BLOB field takes bytes 22 to 27 and the integer starts at 28; in memory
    // the integer starts at 32.
    EXPECT_EQ(std::vector<std::uint8_t>(disk.begin() + 22, disk.begin() + 28),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));  // the BLOB's reference only
    std::int32_t i = 0;
    std::memcpy(&i, disk.data() + 28, 4);
    EXPECT_EQ(i, -2);

    // Filled with 0xAA, so the zeros found below must have been written by the conversion and were
    // not there before.
    std::vector<std::uint8_t> back(mem.size(), 0xAA);
    fm.DiskRecordBufferToMemRecordBuffer(disk.data(), back.data());
    // The records count as equal although bytes 7 to 10 of the BLOB field went missing: the
    // comparison leaves the memory-only part out.
    EXPECT_TRUE(fm.CompareRecordBuffers(mem.data(), back.data()));
    // The memory-only bytes of the BLOB field come back zero.
    for (int k = 6; k < 10; ++k) EXPECT_EQ(back[static_cast<std::size_t>(defs.GetDef(1).MemoryOffset + k)], 0);
}

TEST(LayoutRuns, ATrailingBlobAndATableWithoutBlobsConvertWhole) {
    for (const bool blobLast : {true, false}) {
        SCOPED_TRACE(blobLast);
        TCVXBaseFieldManager m;
        AddField(m.FieldDefs(), "I", aftInteger);
        AddField(m.FieldDefs(), "S", aftString, 7);
        if (blobLast) AddField(m.FieldDefs(), "B", aftBlob);
        m.RecalcFieldOffsets();
        const TCVXFieldDefs& defs = m.FieldDefs();
        auto mem = NullRecord(defs);
        SetInt(defs, mem.data(), 0, 77);
        SetText(defs, mem.data(), 1, "abc");
        const std::size_t memSize = static_cast<std::size_t>(defs.GetMemoryRecordBufferSize());
        if (blobLast) {
            const std::size_t at = static_cast<std::size_t>(defs.GetDef(2).MemoryOffset);
            // The field starts at 13, after 1 byte of bitmap, 4 of integer and 8 of text, so each
            // byte gets a value other than zero and a lost one is noticed.
            for (std::size_t k = at; k < memSize; ++k) mem[k] = static_cast<std::uint8_t>(k);
            SetFieldNull(mem.data(), 2, false);
        }
        // Four bytes more than the record needs. They keep 0xAA unless the conversion runs past
        // its end.
        std::vector<std::uint8_t> disk(static_cast<std::size_t>(defs.GetDiskRecordBufferSize()) + 4, 0xAA);
        m.MemRecordBufferToDiskRecordBuffer(mem.data(), disk.data());
        // Nothing written past the disk form.
        EXPECT_EQ(std::vector<std::uint8_t>(disk.end() - 4, disk.end()), std::vector<std::uint8_t>(4, 0xAA));
        std::vector<std::uint8_t> back(memSize + 4, 0xAA);
        m.DiskRecordBufferToMemRecordBuffer(disk.data(), back.data());
        EXPECT_TRUE(m.CompareRecordBuffers(mem.data(), back.data()));
        EXPECT_EQ(std::vector<std::uint8_t>(back.end() - 4, back.end()), std::vector<std::uint8_t>(4, 0xAA));
        if (blobLast) {
            // The memory-only bytes of the last field come back zero.
            const std::size_t at = static_cast<std::size_t>(defs.GetDef(2).MemoryOffset) + 6;
            for (std::size_t k = at; k < memSize; ++k) EXPECT_EQ(back[k], 0) << k;
        } else {
            // Without a BLOB field no byte is memory-only, so the whole record must return
            // unchanged, including what lies behind the text's terminator.
            EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(memSize)), mem);
        }
    }
}

// A record converts by the plan made when its layout was set: the null
// bitmap and each field's stored bytes land at the other layout's offsets and
// every other byte of the target is zero, in layouts with BLOB and memo
// fields first, between and last (runs broken where the two layouts part), in
// both directions; converting makes no plan, and a field added (the layout
// set again) gets a plan of its own.
TEST(LayoutRuns, RecordsConvertByThePlanOfTheirLayout) {
    struct TField {
        TCVXAdvancedFieldType Type;
        std::int32_t Size;
    };
    // The first layout has no field that differs between the forms, so it is one unbroken run. The
    // last has ten fields, more than the bits of a single bitmap byte.
    const std::vector<std::vector<TField>> layouts = {
        {{aftInteger, 0}, {aftString, 30}, {aftDate, 0}},
        {{aftBlob, 0}, {aftString, 5}, {aftInteger, 0}},
        {{aftString, 9}, {aftMemo, 0}, {aftInteger, 0}, {aftBlob, 0}, {aftString, 3}},
        {{aftString, 50}, {aftString, 50}, {aftString, 30}, {aftString, 50}, {aftDate, 0}, {aftString, 50},
         {aftString, 30}, {aftString, 50}, {aftInteger, 0}, {aftBlob, 0}},
    };
    // Field by field, as the layouts define them.
    auto convert = [](const TCVXFieldDefs& defs, const std::vector<std::uint8_t>& from, bool toDisk) {
        // Starts as zeros, and only DiskDataSize bytes are copied per field in either direction,
        // so the memory-only bytes of BLOB and memo fields stay zero, as the manager's own
        // conversion must leave them.
        std::vector<std::uint8_t> to(
            static_cast<std::size_t>(toDisk ? defs.GetDiskRecordBufferSize() : defs.GetMemoryRecordBufferSize()), 0);
        std::memcpy(to.data(), from.data(), static_cast<std::size_t>(defs.GetNullBitmapSize()));
        for (std::int32_t i = 0; i < defs.Count(); ++i) {
            const TCVXFieldDef& d = defs.GetDef(i);
            std::memcpy(to.data() + (toDisk ? d.DiskOffset : d.MemoryOffset),
                        from.data() + (toDisk ? d.MemoryOffset : d.DiskOffset), static_cast<std::size_t>(d.DiskDataSize));
        }
        return to;
    };
    // A fixed seed gives the same records in every run, so a failure can be repeated.
    std::mt19937 random(5);
    for (std::size_t l = 0; l < layouts.size(); ++l) {
        SCOPED_TRACE("layout " + std::to_string(l));
        TCVXBaseFieldManager m;
        for (std::size_t f = 0; f < layouts[l].size(); ++f)
            AddField(m.FieldDefs(), "F" + std::to_string(f), layouts[l][f].Type, layouts[l][f].Size);
        // The second round runs with the BLOB field added at the end of the first, so a manager
        // that kept its old plan would convert by offsets that no longer hold.
        for (int round = 0; round < 2; ++round) {
            // The counter is static and shared by all managers, so only differences between two
            // readings mean anything.
            const std::uint64_t plansBefore = TCVXBaseFieldManager::ConversionPlansMade;
            m.RecalcFieldOffsets();
            EXPECT_EQ(TCVXBaseFieldManager::ConversionPlansMade - plansBefore, 1u);
            const TCVXFieldDefs& defs = m.FieldDefs();
            const std::uint64_t plansMade = TCVXBaseFieldManager::ConversionPlansMade;
            for (int n = 0; n < 20; ++n) {
                std::vector<std::uint8_t> mem(static_cast<std::size_t>(defs.GetMemoryRecordBufferSize()));
                std::vector<std::uint8_t> disk(static_cast<std::size_t>(defs.GetDiskRecordBufferSize()));
                // Random bytes go into the null bitmap too: a conversion copies it as it is and
                // moves a field's bytes even when the field is marked NULL.
                for (std::uint8_t& b : mem) b = static_cast<std::uint8_t>(random());
                for (std::uint8_t& b : disk) b = static_cast<std::uint8_t>(random());
                // One byte more on each side: nothing is written past the record.
                std::vector<std::uint8_t> toDisk(disk.size() + 1, 0xAA), toMemory(mem.size() + 1, 0xAA);
                m.MemRecordBufferToDiskRecordBuffer(mem.data(), toDisk.data());
                m.DiskRecordBufferToMemRecordBuffer(disk.data(), toMemory.data());
                EXPECT_EQ(toDisk.back(), 0xAA);
                EXPECT_EQ(toMemory.back(), 0xAA);
                // The guard byte has done its work and must go before the comparison, as the
                // expected records have the exact size.
                toDisk.pop_back();
                toMemory.pop_back();
                ASSERT_EQ(toDisk, convert(defs, mem, true)) << n;
                ASSERT_EQ(toMemory, convert(defs, disk, false)) << n;
            }
            // The 40 conversions of this round must have used the plan made by RecalcFieldOffsets.
            EXPECT_EQ(TCVXBaseFieldManager::ConversionPlansMade, plansMade) << "records convert without planning";
            AddField(m.FieldDefs(), "Added", round == 0 ? aftBlob : aftString, round == 0 ? 0 : 7);
        }
    }
}

TEST_F(Layouts, RecordsCompareOnTheNullBitmapAndTheStoredBytesOnly) {
    const TCVXFieldDefs& defs = fm.FieldDefs();
    auto a = NullRecord(defs);
    SetText(defs, a.data(), 0, "x");
    auto b = a;
    // Byte 8 lies in the four memory-only bytes, 6 to 9, of the BLOB field, so it must not count.
    b[static_cast<std::size_t>(defs.GetDef(1).MemoryOffset + 8)] = 0x55;  // a cached BLOB byte
    EXPECT_TRUE(fm.CompareRecordBuffers(a.data(), b.data()));
    // The integer's bytes are still equal in both records; only its NULL flag differs, and that is
    // enough.
    SetFieldNull(b.data(), 2, false);
    EXPECT_FALSE(fm.CompareRecordBuffers(a.data(), b.data()));
    b = a;
    // Byte 19 lies far behind the terminator of "x". Text fields are compared at full length, so
    // leftovers make equal texts differ; ClearStringFieldsGarbage of the cursor exists for such
    // bytes.
    b[static_cast<std::size_t>(defs.GetDef(0).MemoryOffset + 19)] = 1;
    EXPECT_FALSE(fm.CompareRecordBuffers(a.data(), b.data()));
}

TEST_F(Layouts, ABlobFieldNeedsABlockSize) {
    EXPECT_TRUE(fm.BlobFieldsPresent());
    // The question whether there are BLOB fields also checks their block size, so a mere query can
    // raise. A table without BLOB fields has nothing to check and answers false.
    fm.FieldDefs().GetDef(1).BLOBBlockSize = 0;
    std::string message;
    EXPECT_EQ(CodeOf([&] { fm.BlobFieldsPresent(); }, &message), 10421);
    EXPECT_NE(message.find("BLOB block size should be > 0 for field B"), std::string::npos);
    TCVXBaseFieldManager plain;
    AddField(plain.FieldDefs(), "I", aftInteger);
    EXPECT_FALSE(plain.BlobFieldsPresent());
}

// --- Field access --------------------------------------------------------------------------

class FieldAccess : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests address these fields by their place in this list, from SH as 0 to BL as 7, so
        // a new field belongs at the end.
        for (auto [name, type, size] : std::vector<std::tuple<const char*, TCVXAdvancedFieldType, int>>{
                 {"SH", aftShortint, 0}, {"CA", aftCardinal, 0}, {"SI", aftSingle, 0}, {"EX", aftExtended, 0},
                 {"IN", aftInteger, 0}, {"ST", aftString, 5}, {"WS", aftWideString, 3}, {"BL", aftBlob, 0}})
            AddField(defs, name, type, size);
        defs.RecalcFieldOffsets();
        rec = NullRecord(defs);
    }
    TCVXFieldDefs defs;
    std::vector<std::uint8_t> rec;
};

TEST_F(FieldAccess, ValuesCrossInTheDatasetLayersFormats) {
    // A Shortint crosses as an int16 although the record holds one byte: -1 is stored as 0xFF and
    // must come back with its sign.
    const std::int16_t sh = -1;
    SetRecordFieldData(0, defs, &sh, rec.data());
    EXPECT_EQ(rec[static_cast<std::size_t>(defs.GetDef(0).MemoryOffset)], 0xFF);
    std::int16_t shOut = 0;
    ASSERT_TRUE(GetRecordFieldData(0, defs, &shOut, rec.data()));
    EXPECT_EQ(shOut, -1);

    const std::int64_t ca = 0x1FFFFFFFFLL;  // only the low 32 bits are stored
    SetRecordFieldData(1, defs, &ca, rec.data());
    // Starts at -1 so that all eight bytes have to be written: a Cardinal crosses as an int64 and
    // comes back as 4294967295, not as -1.
    std::int64_t caOut = -1;
    ASSERT_TRUE(GetRecordFieldData(1, defs, &caOut, rec.data()));
    EXPECT_EQ(caOut, 0xFFFFFFFFLL);

    // Single and Extended fields both cross as double. The two numbers are exact in binary, so the
    // comparisons need no tolerance.
    const double si = 1.5, ex = -2.25;
    SetRecordFieldData(2, defs, &si, rec.data());
    SetRecordFieldData(3, defs, &ex, rec.data());
    double out = 0;
    ASSERT_TRUE(GetRecordFieldData(2, defs, &out, rec.data()));
    EXPECT_EQ(out, 1.5);
    float stored;
    std::memcpy(&stored, rec.data() + defs.GetDef(2).MemoryOffset, 4);
    EXPECT_EQ(stored, 1.5f);
    ASSERT_TRUE(GetRecordFieldData(3, defs, &out, rec.data()));
    EXPECT_EQ(out, -2.25);
    // Reads the stored bytes without GetRecordFieldData, so two errors that cancel each other in
    // writing and reading would be found.
    EXPECT_EQ(static_cast<double>(ExtendedToLongDouble(rec.data() + defs.GetDef(3).MemoryOffset)), -2.25);

    const std::int32_t in = 123456;
    SetRecordFieldData(4, defs, &in, rec.data());
    std::int32_t inOut = 0;
    ASSERT_TRUE(GetRecordFieldData(4, defs, &inOut, rec.data()));
    EXPECT_EQ(inOut, 123456);
}

TEST_F(FieldAccess, AnEmptyTextStoresNullAndReadsAsFalse) {
    SetRecordFieldData(5, defs, "ab", rec.data());
    char text[6] = {};
    ASSERT_TRUE(GetRecordFieldData(5, defs, text, rec.data()));
    EXPECT_STREQ(text, "ab");
    // After this an empty text and NULL cannot be told apart: reading returns false for both.
    SetRecordFieldData(5, defs, "", rec.data());
    EXPECT_FALSE(GetRecordFieldData(5, defs, text, rec.data()));
    // A null destination only asks whether the field has a value. It is false here because of the
    // empty text, and true for the wide text below.
    EXPECT_FALSE(GetRecordFieldData(5, defs, nullptr, rec.data()));

    const char16_t wide[] = u"xy";
    SetRecordFieldData(6, defs, wide, rec.data());
    EXPECT_TRUE(GetRecordFieldData(6, defs, nullptr, rec.data()));
    SetRecordFieldData(6, defs, u"", rec.data());
    EXPECT_TRUE(IsFieldNull(rec.data(), 6));

    // A null source sets the field to NULL.
    SetRecordFieldData(4, defs, nullptr, rec.data());
    EXPECT_TRUE(IsFieldNull(rec.data(), 4));
}

TEST_F(FieldAccess, ATextLongerThanItsFieldIsCutAndTerminated) {
    SetRecordFieldData(5, defs, "abcdefgh", rec.data());
    // Five characters and the terminator, the most that a field of this size can return.
    char text[6] = {};
    ASSERT_TRUE(GetRecordFieldData(5, defs, text, rec.data()));
    EXPECT_STREQ(text, "abcde");
}

TEST_F(FieldAccess, ABlobFieldCopiesNothingAndBadArgumentsRaise) {
    // With a value in the field the call returns true, yet the caller's buffer keeps its 0x77: the
    // result tells only that the BLOB is not NULL.
    SetFieldNull(rec.data(), 7, false);
    std::uint8_t probe[10];
    std::memset(probe, 0x77, sizeof probe);
    EXPECT_TRUE(GetRecordFieldData(7, defs, probe, rec.data()));
    EXPECT_EQ(probe[0], 0x77);

    std::string message;
    // There are eight fields, so 8 is the first number too high. Reading and writing have
    // different codes for a bad number.
    EXPECT_EQ(CodeOf([&] { GetRecordFieldData(8, defs, probe, rec.data()); }, &message), 10000);
    EXPECT_NE(message.find("Invalid field number - FieldNo = 8, FieldCount = 8"), std::string::npos);
    EXPECT_EQ(CodeOf([&] { SetRecordFieldData(-1, defs, probe, rec.data()); }), 10004);
    EXPECT_EQ(CodeOf([&] { GetRecordFieldData(0, defs, probe, nullptr); }), 10003);
    EXPECT_EQ(CodeOf([&] { BuffersEqual(nullptr, probe, 1); }), 10122);
    EXPECT_EQ(CodeOf([&] { BuffersEqual(probe, nullptr, 1); }), 10123);
    // The texts differ only in the fourth byte, so a length of 3 finds them equal and a length of
    // 4 does not.
    EXPECT_TRUE(BuffersEqual("abcX", "abcY", 3));
    EXPECT_FALSE(BuffersEqual("abcX", "abcY", 4));
}

}  // namespace
