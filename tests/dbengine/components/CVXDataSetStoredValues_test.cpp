// Columns read straight from the current record (PlanStoredNumber and
// StoredNumber, StoredTexts), on a MEMORY database and on a disk file: each
// whole-number type at its ends, DATE on both sides of the date origin,
// BOOLEAN and NULL read as the field's own value gives them; text columns read at once as
// one at a time; other types are not planned, and a closed table reads
// nothing.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXTable.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/components/ComponentsTestSupport.h"

namespace {

using namespace dbengine;

// Checks that values read straight from the current record match what the fields return, on a
// memory table and on a disk table. Columns are planned once while the table is open, and the
// plans are then reused for every row. Numbers are compared with both the field and the value
// originally written; texts are read together, then singly, and both compared with the field. At
// the end the same plans are used on the closed table, where reading has to fail.
class DataSetStoredValues : public componenttest::TTableOnBoth {
protected:
    DataSetStoredValues() : TTableOnBoth("datasetstored", u"stored", u"vals") {}
};

TEST_P(DataSetStoredValues, NumbersAndTextsReadAsTheFieldsGiveThem) {
    struct TColumn {
        const char16_t* Name;
        TCVXAdvancedFieldType Type;
        std::vector<std::optional<std::int64_t>> Values;  // one per row; nullopt: NULL
    };
    const std::optional<std::int64_t> null;
    // Each list holds four entries, one for each row, and the loops index it without a check.
    // BOOLEAN has its NULL in the third row and the others in the fourth, so no row is NULL
    // throughout.
    const TColumn columns[] = {
        {u"I8", aftShortint, {INT8_MIN, INT8_MAX, -1, null}},
        {u"I16", aftSmallint, {INT16_MIN, INT16_MAX, 0, null}},
        {u"I32", aftInteger, {INT32_MIN, INT32_MAX, -7, null}},
        {u"I64", aftLargeint, {INT64_MIN + 1, INT64_MAX, 1, null}},
        {u"U8", aftByte, {0, UINT8_MAX, 128, null}},
        {u"U16", aftWord, {0, UINT16_MAX, 32768, null}},
        {u"U32", aftCardinal, {0, UINT32_MAX, 2147483648LL, null}},
        // Days from the date origin (1899-12-30).
        {u"D", aftDate, {-36522, 0, 45000, null}},
        {u"B", aftBoolean, {1, 0, null, 1}},
    };
    // Indexed by row, then by column S1 or S2. The entries cover NULL, an empty text, characters
    // beyond ASCII, and "12345678", which fills the eight places of S2.
    const std::optional<std::string> texts[][2] = {
        {"Abc", std::nullopt}, {std::nullopt, "x"}, {"\xE9t\xE9", "12345678"}, {"", "y"}};
    constexpr std::size_t Rows = 4;

    auto t = Table();
    for (const TColumn& c : columns) t->AdvFieldDefs().Add(c.Name, c.Type);
    t->AdvFieldDefs().Add(u"S1", aftString, 10);
    t->AdvFieldDefs().Add(u"S2", aftString, 8);
    t->AdvFieldDefs().Add(u"F", aftDouble);
    t->CreateTable();
    t->Open();
    for (std::size_t r = 0; r < Rows; ++r) {
        t->Append();
        for (const TColumn& c : columns) {
            data::TField& f = t->FieldByName(c.Name);
            // Skipping the assignment is what makes the column NULL in this row.
            if (!c.Values[r]) continue;
            if (c.Type == aftDate) f.SetAsDateTime(static_cast<double>(*c.Values[r]));
            else if (c.Type == aftBoolean) f.SetAsBoolean(*c.Values[r] != 0);
            else f.SetAsLargeInt(*c.Values[r]);
        }
        for (int k = 0; k < 2; ++k)
            if (texts[r][k]) t->FieldByName(k == 0 ? u"S1" : u"S2").SetAsString(rtl::AnsiToUnicode(*texts[r][k]));
        t->Post();
    }

    std::vector<TCVXDataSet::TStoredNumber> numbers;
    // Plans are collected in the order of the columns, so numbers[k] belongs to columns[k] in the
    // reading loop.
    for (const TColumn& c : columns) {
        TCVXDataSet::TStoredNumber n;
        ASSERT_TRUE(t->PlanStoredNumber(t->FieldByName(c.Name), n)) << rtl::UnicodeToAnsi(c.Name);
        numbers.push_back(n);
    }
    TCVXDataSet::TStoredNumber none;
    EXPECT_FALSE(t->PlanStoredNumber(t->FieldByName(u"F"), none)) << "a DOUBLE column";
    EXPECT_FALSE(t->PlanStoredNumber(t->FieldByName(u"S1"), none)) << "a text column";
    std::array<TCVXDataSet::TStoredText, 2> planned;
    ASSERT_TRUE(t->PlanStoredText(t->FieldByName(u"S1"), planned[0]));
    ASSERT_TRUE(t->PlanStoredText(t->FieldByName(u"S2"), planned[1]));

    t->First();
    for (std::size_t r = 0; r < Rows; ++r, t->Next()) {
        ASSERT_FALSE(t->Eof());
        for (std::size_t k = 0; k < numbers.size(); ++k) {
            const TColumn& c = columns[k];
            SCOPED_TRACE(rtl::UnicodeToAnsi(c.Name) + " row " + std::to_string(r));
            // Starts at a value that no column holds, so a read that reports success without
            // filling it in would fail the comparison.
            std::int64_t value = -99;
            bool isNull = false;
            ASSERT_TRUE(t->StoredNumber(numbers[k], value, isNull));
            const data::TField& f = t->FieldByName(c.Name);
            ASSERT_EQ(isNull, f.IsNull());
            EXPECT_EQ(isNull, !c.Values[r].has_value());
            if (isNull) continue;
            if (c.Type == aftDate) {
                // The stored number is in the engine's own day count, so it is converted before
                // the comparison. The value written, such as -36522 for a day before the origin,
                // is compared with the field instead.
                EXPECT_EQ(TCVXDataSet::EngineDateToDateTime(static_cast<std::int32_t>(value)), f.AsDateTime());
                EXPECT_EQ(static_cast<double>(*c.Values[r]), f.AsDateTime());
            } else if (c.Type == aftBoolean) {
                EXPECT_EQ(value, f.AsBoolean() ? 1 : 0);
                EXPECT_EQ(value, *c.Values[r]);
            } else {
                EXPECT_EQ(value, f.AsLargeInt());
                EXPECT_EQ(value, *c.Values[r]);
            }
        }
        std::array<std::string_view, 2> together;
        // Reads both columns in one call; the results follow the order of the plans.
        ASSERT_TRUE(t->StoredTexts(planned.data(), planned.size(), together.data()));
        for (std::size_t k = 0; k < 2; ++k) {
            std::string_view alone;
            bool isNull = false;
            ASSERT_TRUE(t->StoredText(planned[k], alone, isNull));
            EXPECT_EQ(together[k], alone) << r << " " << k;
            // A NULL text and an empty one both come out as an empty view here, so this comparison
            // does not tell them apart.
            EXPECT_EQ(together[k], rtl::UnicodeToAnsi(t->FieldByName(k == 0 ? u"S1" : u"S2").AsString())) << r;
        }
    }

    // A closed table reads nothing.
    t->Close();
    // The plan was valid while the table was open; closing the table is what makes the read return
    // false.
    std::int64_t value = 0;
    bool isNull = false;
    EXPECT_FALSE(t->StoredNumber(numbers[0], value, isNull));
    std::array<std::string_view, 2> together;
    EXPECT_FALSE(t->StoredTexts(planned.data(), planned.size(), together.data()));
    t->DeleteTable();
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, DataSetStoredValues, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "Disk" : "Memory"; });

}  // namespace
