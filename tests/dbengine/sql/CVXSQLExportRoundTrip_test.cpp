// The table component's SQL export run again through this engine's own SQL
// processor (a query component running the script) into another database, a
// MEMORY one and a disk file: the table that comes out has the same field and
// index definitions and the same rows as the one exported. Every column kind
// the export writes, defaults and value limits, every index form, names that
// need quoting, and the export options (structure only, data only into an
// existing table, field names in the inserts, a DROP TABLE first).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/components/CVXTableTransfer.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/sql/CVXSQLStatements.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/data/DBConsts.h"
#include "tests/common/Hex.h"
#include "tests/common/TempDir.h"

namespace dbengine {
namespace {

constexpr char16_t kTable[] = u"my table; DROP TABLE x";

// The source table on a disk file; the copy on MEMORY (false) or on a disk file (true).
class SQLExportRoundTrip : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        InstallBTreeIndexFactory();
        InstallSQLEngine();
        InstallSQLStatementEngine();
        Src = std::make_unique<TCVXDatabase>();
        Src->SetDatabaseName(u"source");
        Src->SetDatabaseFileName((Dir / "source.cvx").u16string());
        Src->CreateDatabase();
        Src->Open();
        Dst = std::make_unique<TCVXDatabase>();
        if (GetParam()) {
            Dst->SetDatabaseName(u"copy");
            Dst->SetDatabaseFileName((Dir / "copy.cvx").u16string());
            Dst->CreateDatabase();
        } else {
            Dst->SetDatabaseName(u"MEMORY");
            Dst->Temporary = true;
        }
        Dst->Open();
        BuildSource();
    }
    void TearDown() override { SetQueryStatementFactory(nullptr); }

    std::unique_ptr<TCVXTable> Table(TCVXDatabase& Db, const std::u16string& Name = kTable) {
        auto t = std::make_unique<TCVXTable>();
        t->SetDatabaseName(Db.DatabaseName());
        if (Db.DatabaseName() == u"MEMORY") t->SetInMemory(true);
        t->SetTableName(Name);
        return t;
    }

    void BuildSource() {
        auto t = Table(*Src);
        t->AdvFieldDefs().Add(u"Id", aftInteger, 0, true);
        TCVXAdvFieldDef& name = t->AdvFieldDefs().Add(u"Name", aftString, 40);
        name.DefaultValue().SetAsWideString(u"it's; new\r\n");
        t->AdvFieldDefs().Add(u"Wide", aftWideString, 20);
        TCVXAdvFieldDef& qty = t->AdvFieldDefs().Add(u"Qty", aftSmallint);
        qty.DefaultValue().SetAsSmallint(3);
        qty.MinValue().SetAsSmallint(-1);
        qty.MaxValue().SetAsSmallint(99);
        t->AdvFieldDefs().Add(u"Big", aftLargeint);
        TCVXAdvFieldDef& amount = t->AdvFieldDefs().Add(u"Amount", aftDouble);
        amount.MinValue().SetAsDouble(-1000.5);
        amount.DefaultValue().SetAsDouble(1.5);
        TCVXAdvFieldDef& ok = t->AdvFieldDefs().Add(u"Ok", aftBoolean);
        ok.DefaultValue().SetAsBoolean(true);
        TCVXAdvFieldDef& born = t->AdvFieldDefs().Add(u"Born", aftDate);
        born.DefaultValue().SetAsTDate(rtl::EncodeDate(2000, 1, 2));
        TCVXAdvFieldDef& big = t->AdvFieldDefs().Find(u"Big") ? *t->AdvFieldDefs().Find(u"Big") : amount;
        big.MinValue().SetAsInt64(-9223372036854775807LL - 1);
        born.MinValue().SetAsTDate(rtl::EncodeDate(900, 1, 1));
        born.MaxValue().SetAsTDate(rtl::EncodeDate(2999, 12, 31));
        t->AdvFieldDefs().Add(u"At", aftTime);
        t->AdvFieldDefs().Add(u"Stamp", aftTimeStamp);
        t->AdvFieldDefs().Add(u"When", aftDateTime);
        t->AdvFieldDefs().Add(u"Memo", aftMemo);
        t->AdvFieldDefs().Add(u"Pic", aftBlob);
        t->AdvFieldDefs().Add(u"Raw", aftBytes, 4);
        t->AdvFieldDefs().Add(u"VRaw", aftVarBytes, 6);
        t->AdvFieldDefs().Add(u"it's", aftString, 10);
        t->AdvFieldDefs().Add(u"select", aftInteger);
        t->AdvIndexDefs().Add(u"pk", u"Id", data::ixPrimary);
        t->AdvIndexDefs().Add(u"uName", u"Name", data::ixUnique | data::ixCaseInsensitive);
        t->AdvIndexDefs().Add(u"byQty", u"Qty;Big", 0, false, u"Qty", u"");
        t->AdvIndexDefs().Add(u"a;b", u"it's;select", 0, false, u"", u"it's");
        t->CreateTable();
        t->Open();
        Row(*t, 1, [](TCVXTable& r) {
            r.FieldByName(u"Name").SetAsString(u"O'Neil; DROP TABLE t; --");
            r.FieldByName(u"Wide").SetAsString(u"Gr\u00FC\u00DFe \u4E2D");
            r.FieldByName(u"Qty").SetAsInteger(-1);
            r.FieldByName(u"Big").SetValue(data::TVariant(9007199254740993LL));
            r.FieldByName(u"Amount").SetAsFloat(-0.25);
            r.FieldByName(u"Ok").SetAsBoolean(true);
            r.FieldByName(u"Born").SetAsDateTime(rtl::EncodeDate(2024, 2, 29));
            r.FieldByName(u"At").SetAsDateTime(rtl::EncodeTime(7, 8, 9, 0));
            r.FieldByName(u"Stamp").SetAsDateTime(rtl::EncodeDateTime(2001, 12, 31, 23, 59, 58, 0));
            r.FieldByName(u"When").SetAsDateTime(rtl::EncodeDateTime(1970, 1, 1, 0, 0, 0, 0));
            r.FieldByName(u"Memo").SetAsString(u"line\r\nbreak; 'quoted' \"dq\"");
            r.FieldByName(u"Pic").SetAsBytes(data::TBytes{0xFF, 0xFE, 0x00, 0x27, 0x3B});
            r.FieldByName(u"Raw").SetAsBytes(data::TBytes{'f', 'o', 0, 0xFF});
            r.FieldByName(u"VRaw").SetAsBytes(data::TBytes{'a', 0, 'b'});
            r.FieldByName(u"it's").SetAsString(u"x');--");
            r.FieldByName(u"select").SetAsInteger(2147483647);
        });
        Row(*t, 2, [](TCVXTable& r) {
            r.FieldByName(u"Name").SetAsString(u"second");
            r.FieldByName(u"Qty").SetAsInteger(99);
            r.FieldByName(u"Big").SetValue(data::TVariant(-9223372036854775807LL - 1));
            r.FieldByName(u"Amount").SetAsFloat(1e300);
            r.FieldByName(u"Ok").SetAsBoolean(false);
            r.FieldByName(u"Born").SetAsDateTime(rtl::EncodeDate(987, 6, 5));
            r.FieldByName(u"At").SetAsDateTime(rtl::EncodeTime(23, 59, 59, 0));
            r.FieldByName(u"Stamp").SetAsDateTime(rtl::EncodeDateTime(1899, 12, 30, 0, 0, 1, 0));
            r.FieldByName(u"Raw").SetAsBytes(data::TBytes{'f', 'o'});
            r.FieldByName(u"VRaw").SetAsBytes(data::TBytes{'f', 'o'});
            r.FieldByName(u"select").SetAsInteger(-2147483647 - 1);
        });
        // Only the key: every other column NULL.
        Row(*t, 3, [](TCVXTable&) {});
        t->Close();
    }
    template <class F>
    void Row(TCVXTable& t, int Id, F&& Set) {
        t.Append();
        t.FieldByName(u"Id").SetAsInteger(Id);
        Set(t);
        t.Post();
    }

    std::string Export(TCVXDatabase& Db, const TCVXExportToSqlOptions& o, const std::u16string& Name = kTable) {
        auto t = Table(Db, Name);
        t->ExportToSqlOptions().Assign(o);
        return rtl::U8(t->ExportToSQL());
    }
    // The definitions as the export states them, BLOB settings included.
    std::string Structure(TCVXDatabase& Db) {
        TCVXExportToSqlOptions o;
        o.AddDropTable = false;
        o.BlobSettings = true;
        return Export(Db, o);
    }
    // Every row as "v1|v2|..." in key order (NULL "-", bytes in hex).
    std::vector<std::string> Rows(TCVXDatabase& Db) {
        auto t = Table(Db);
        t->Open();
        std::vector<std::string> rows;
        for (t->First(); !t->Eof(); t->Next()) {
            std::string row;
            for (int i = 0; i < t->FieldCount(); ++i) {
                const data::TField& f = t->Fields()[i];
                row += i ? "|" : "";
                if (f.IsNull()) {
                    row += "-";
                } else if (f.DataType() == data::ftBytes || f.DataType() == data::ftVarBytes ||
                           f.DataType() == data::ftBlob) {
                    const data::TBytes b = f.AsBytes();
                    row += "x" + vktest::ToHex(b.data(), b.size());
                } else {
                    row += rtl::U8(f.AsString());
                }
            }
            rows.push_back(row);
        }
        t->Close();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    void Run(const std::string& Script) {
        TCVXQuery q;
        q.SetDatabaseName(Dst->DatabaseName());
        q.SetSQL(rtl::W(Script));
        q.ExecSQL();
    }
    void ExpectSameTable() {
        EXPECT_EQ(Structure(*Dst), Structure(*Src));
        EXPECT_EQ(Rows(*Dst), Rows(*Src));
        EXPECT_EQ(Rows(*Dst).size(), 3u);
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"sqlexportroundtrip"};
    std::unique_ptr<TCVXDatabase> Src, Dst;
};

TEST_P(SQLExportRoundTrip, StructureAndDataMakeTheSameTable) {
    struct TCase {
        const char* Name;
        bool FieldNames;
        bool BlobSettings;
    } const cases[] = {
        {"values in column order", false, false},
        {"field names in the inserts", true, false},
        {"with BLOB settings", true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCVXExportToSqlOptions o;
        o.AddDropTable = false;
        o.Data = true;
        o.FieldNamesInInserts = c.FieldNames;
        o.BlobSettings = c.BlobSettings;
        const std::string script = Export(*Src, o);
        ASSERT_NO_THROW(Run(script)) << script;
        ExpectSameTable();
        Table(*Dst)->DeleteTable();
    }
}

// The forms this engine used to refuse or read back otherwise, in the script
// the round trip above runs.
TEST_P(SQLExportRoundTrip, ScriptCarriesTheAwkwardForms) {
    TCVXExportToSqlOptions o;
    o.Data = true;
    const std::string script = Export(*Src, o);
    for (const char* form : {"MINVALUE -1 MAXVALUE 99", "MINVALUE -9223372036854775808", "MINVALUE -1000.5",
                             "DEFAULT 'it''s; new\r\n'", "DEFAULT '2000-01-02'", "(-9223372036854775807 - 1)",
                             "MimeToBin('Zm8A/w==')", "MimeToBin('YQBi')", "MimeToBin('Zm8AAA==')"})
        EXPECT_NE(script.find(form), std::string::npos) << form;
}

// The copy exported and run again is still the same table: nothing (quotes
// around a text default, say) grows from one generation to the next.
TEST_P(SQLExportRoundTrip, TheCopysExportMakesTheSameTableAgain) {
    TCVXExportToSqlOptions o;
    o.AddDropTable = false;
    o.Data = true;
    o.BlobSettings = true;
    ASSERT_NO_THROW(Run(Export(*Src, o)));
    const std::string second = Export(*Dst, o);
    EXPECT_EQ(second, Export(*Src, o));
    Table(*Dst)->DeleteTable();
    ASSERT_NO_THROW(Run(second));
    ExpectSameTable();
}

TEST_P(SQLExportRoundTrip, StructureOnlyThenDataOnlyIntoTheExistingTable) {
    TCVXExportToSqlOptions o;
    o.AddDropTable = false;
    o.BlobSettings = true;
    ASSERT_NO_THROW(Run(Export(*Src, o)));
    EXPECT_EQ(Structure(*Dst), Structure(*Src));
    EXPECT_TRUE(Rows(*Dst).empty());

    o.Structure = false;
    o.Data = true;
    const std::string data = Export(*Src, o);
    EXPECT_EQ(data.find("CREATE"), std::string::npos);
    ASSERT_NO_THROW(Run(data)) << data;
    ExpectSameTable();
}

TEST_P(SQLExportRoundTrip, AddDropTableReplacesAnOlderTable) {
    {
        auto old = Table(*Dst);
        old->AdvFieldDefs().Add(u"Old", aftString, 5);
        old->CreateTable();
        old->Open();
        old->Append();
        old->FieldByName(u"Old").SetAsString(u"stale");
        old->Post();
        old->Close();
    }
    TCVXExportToSqlOptions o;
    o.Data = true;
    o.BlobSettings = true;
    const std::string script = Export(*Src, o);
    ASSERT_EQ(script.rfind("DROP TABLE ", 0), 0u);
    ASSERT_NO_THROW(Run(script)) << script;
    ExpectSameTable();
    // Run twice: the script replaces its own result.
    ASSERT_NO_THROW(Run(script));
    ExpectSameTable();
}

// What the script needs of CREATE TABLE and INSERT, statement by statement:
// the definition or rows the statement leaves, or the error it fails with.
TEST_P(SQLExportRoundTrip, StatementsTheScriptNeeds) {
    struct TCase {
        const char* Sql;
        std::int32_t Code;     // 0: runs
        const char* Expected;  // in the export of table "a" (structure and data)
    } const cases[] = {
        {"CREATE TABLE a (q INTEGER MINVALUE -5 MAXVALUE +7)", 0, "q INTEGER MINVALUE -5 MAXVALUE 7"},
        {"CREATE TABLE a (f FLOAT MINVALUE -2.5 MAXVALUE 1E3)", 0, "f FLOAT MINVALUE -2.5 MAXVALUE 1000"},
        {"CREATE TABLE a (q LARGEINT MAXVALUE -9223372036854775808)", 0, "MAXVALUE -9223372036854775808"},
        {"CREATE TABLE a (q INTEGER MINVALUE -)", 30291, ""},
        {"CREATE TABLE a (q INTEGER MINVALUE - 'x')", 30291, ""},
        // A quoted bound takes the column's type when the table is created.
        {"CREATE TABLE a (d DATE MINVALUE '0900-01-01' MAXVALUE '2999-12-31')", 0,
         "d DATE MINVALUE '0900-01-01' MAXVALUE '2999-12-31'"},
        {"CREATE TABLE a (q INTEGER MINVALUE 'x')", 30248, ""},
        {"CREATE TABLE a (q LARGEINT MINVALUE -9223372036854775809)", 30291, ""},
        {"CREATE TABLE a (s VARCHAR(5) DEFAULT 'a\"b')", 0, "s VARCHAR(5) DEFAULT 'a\"b'"},
        // Raw bytes go into byte columns as they are; no more than the column holds.
        // Today's behaviour: the record keeps no length for VARBYTES, so its
        // trailing zero bytes do not come back (only zero bytes read as NULL).
        {"CREATE TABLE a (r BYTES(3), v VARBYTES(3)); INSERT INTO a VALUES (MimeToBin('Zm9v'), MimeToBin('AA=='))", 0,
         "values (MimeToBin('Zm9v'), NULL)"},
        {"CREATE TABLE a (r BYTES(3), v VARBYTES(3)); INSERT INTO a VALUES (MimeToBin('Zg=='), MimeToBin('YQBi'))", 0,
         "values (MimeToBin('ZgAA'), MimeToBin('YQBi'))"},
        {"CREATE TABLE a (r BYTES(3), v VARBYTES(3)); INSERT INTO a VALUES (MimeToBin(''), NULL)", 0,
         "values (NULL, NULL)"},
        {"CREATE TABLE a (r BYTES(3)); INSERT INTO a VALUES (MimeToBin('Zm9vYg=='))", 20056, ""},
        {"CREATE TABLE a (v VARBYTES(3)); INSERT INTO a VALUES (MimeToBin('Zm9vYg=='))", 20056, ""},
    };
    TCVXExportToSqlOptions o;
    o.AddDropTable = false;
    o.Data = true;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        std::int32_t code = 0;
        try {
            Run(c.Sql);
        } catch (const ECVXException& e) {
            code = e.NativeError();
        }
        EXPECT_EQ(code, c.Code);
        auto a = Table(*Dst, u"a");
        if (!a->Exists()) continue;
        if (c.Code == 0) EXPECT_NE(Export(*Dst, o, u"a").find(c.Expected), std::string::npos) << Export(*Dst, o, u"a");
        if (c.Code != 0) EXPECT_EQ(Export(*Dst, o, u"a").find("INSERT"), std::string::npos) << "no row left behind";
        a->DeleteTable();
    }
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, SQLExportRoundTrip, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "Disk" : "Memory"; });

}  // namespace
}  // namespace dbengine
