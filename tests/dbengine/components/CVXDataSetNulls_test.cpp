// TField::IsNull through the dataset component, on a MEMORY database and on a
// disk file: every kind of column answers as its value does (NULL, an empty
// text, a value; while browsing and while a row is being inserted), and a
// column of a fixed kind answers from its record without making its value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXTable.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/components/ComponentsTestSupport.h"

namespace {

using namespace dbengine;

// A table that counts the values it makes for its fields.
class TCountingTable : public TCVXTable {
public:
    int ValuesMade = 0;

protected:
    bool GetFieldData(const data::TField& Field, data::TVariant& Value) override {
        ++ValuesMade;
        return TCVXTable::GetFieldData(Field, Value);
    }
};

class DataSetNulls : public componenttest::TTableOnBoth {
protected:
    DataSetNulls() : TTableOnBoth("datasetnulls", u"nulls", u"nulls") {}
};

TEST_P(DataSetNulls, IsNullAnswersAsTheValueWithoutMakingIt) {
    struct TColumn {
        const char16_t* Name;
        TCVXAdvancedFieldType Type;
        int Size;
        // Read from the record alone (else the value is made to tell).
        bool FromRecord;
    };
    const TColumn columns[] = {
        {u"S", aftString, 12, true},     {u"W", aftWideString, 12, true}, {u"C", aftChar, 4, true},
        {u"I", aftInteger, 0, true},     {u"L", aftLargeint, 0, true},    {u"U8", aftByte, 0, true},
        {u"F", aftDouble, 0, true},      {u"M", aftCurrency, 0, true},    {u"B", aftBoolean, 0, true},
        {u"D", aftDate, 0, true},        {u"T", aftTime, 0, true},        {u"DT", aftDateTime, 0, true},
        {u"VB", aftVarBytes, 4, false},  {u"BY", aftBytes, 2, false},     {u"ME", aftMemo, 0, false},
        {u"BL", aftBlob, 0, false},
    };
    // Row 0: every column NULL; row 1: zero, false, an empty text and no
    // bytes; row 2: a value in every column.
    const auto fill = [&](TCVXTable& t, int Row) {
        for (const TColumn& c : columns) {
            data::TField& f = t.FieldByName(c.Name);
            if (Row == 0) continue;
            const bool zero = Row == 1;
            switch (c.Type) {
                case aftString:
                case aftWideString:
                case aftChar:
                case aftMemo: f.SetAsString(zero ? u"" : u"ab"); break;
                case aftDouble:
                case aftCurrency: f.SetAsFloat(zero ? 0.0 : 2.5); break;
                case aftBoolean: f.SetAsBoolean(!zero); break;
                case aftDate:
                case aftTime:
                case aftDateTime: f.SetAsDateTime(zero ? 0.0 : 45000.25); break;
                case aftVarBytes:
                case aftBytes:
                case aftBlob: f.SetAsBytes(zero ? data::TBytes{} : data::TBytes{1, 2}); break;
                default: f.SetAsLargeInt(zero ? 0 : 7); break;
            }
        }
    };
    // Each column's IsNull against its value, and the values IsNull made.
    const auto check = [&](TCountingTable& t, const std::string& Where) {
        for (const TColumn& c : columns) {
            SCOPED_TRACE(Where + " " + rtl::UnicodeToAnsi(c.Name));
            const data::TField& f = t.FieldByName(c.Name);
            const bool valueNull = f.Value().IsNull();
            t.ValuesMade = 0;
            EXPECT_EQ(f.IsNull(), valueNull);
            if (c.FromRecord) EXPECT_EQ(t.ValuesMade, 0);
        }
    };

    auto owner = std::make_unique<TCountingTable>();
    TCountingTable& t = *owner;
    t.SetDatabaseName(Db->DatabaseName());
    if (!GetParam()) t.SetInMemory(true);
    t.SetTableName(u"nulls");
    for (const TColumn& c : columns) t.AdvFieldDefs().Add(c.Name, c.Type, c.Size);
    t.CreateTable();
    t.Open();
    for (int row = 0; row < 3; ++row) {
        t.Append();
        check(t, "new row " + std::to_string(row));
        fill(t, row);
        check(t, "filled row " + std::to_string(row));
        t.Post();
    }
    t.First();
    for (int row = 0; row < 3; ++row, t.Next()) {
        ASSERT_FALSE(t.Eof());
        check(t, "stored row " + std::to_string(row));
        if (row == 0)
            for (const TColumn& c : columns) EXPECT_TRUE(t.FieldByName(c.Name).IsNull()) << rtl::UnicodeToAnsi(c.Name);
        if (row == 2)
            for (const TColumn& c : columns) EXPECT_FALSE(t.FieldByName(c.Name).IsNull()) << rtl::UnicodeToAnsi(c.Name);
    }
    EXPECT_TRUE(t.Eof());
    t.Close();
    t.DeleteTable();
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, DataSetNulls, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "Disk" : "Memory"; });

}  // namespace
